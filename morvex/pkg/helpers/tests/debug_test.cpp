#include "morvex/pkg/helpers/debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {
namespace {

using machine::LogLevel;
using machine::Machine;

// Sets or unsets environment keys for one test, restoring them afterwards.
// A process-wide setting of a key would hide its environment value, so each
// key's setting is cleared for the test too.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [key, value] : values) {
      settings_.push_back(std::make_unique<ScopedEnvSetting>(key, std::nullopt));
      const char* old = std::getenv(key);
      saved_.push_back({key, old ? std::optional<std::string>(old) : std::nullopt});
      if (value == nullptr) {
        unsetenv(key);
      } else {
        setenv(key, value, 1);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [key, old] : saved_) {
      if (old) {
        setenv(key, old->c_str(), 1);
      } else {
        unsetenv(key);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::vector<std::unique_ptr<ScopedEnvSetting>> settings_;
};

constexpr std::initializer_list<std::pair<const char*, const char*>> kClean = {
    {"SM_TEST_RUNNER", nullptr}, {"SM_DBG_ADDR", nullptr},   {"SM_LOG", nullptr},
    {"SM_LOG_PRINT", nullptr},   {"SM_LOG_FULL", nullptr},   {"SM_LOG_STEPS", nullptr},
    {"SM_LOG_GRAPH", nullptr},   {"SM_LOG_CHECKS", nullptr}, {"SM_LOG_QUEUED", nullptr},
    {"SM_LOG_ARGS", nullptr},    {"SM_HEALTHCHECK", nullptr}};

std::shared_ptr<Machine> NewMachine() {
  return Machine::New(base::Background(), states::BasicSchema, machine::Opts{.id = "dbg"});
}

TEST(EnvSetting, ScopedSettingsPutBackWhatWasThereAndClearingLetsTheEnvironmentThrough) {
  constexpr const char* kKey = "MORVEX_HELPERS_TEST_SETTING";
  ScopedEnv env({{kKey, "env"}});
  EXPECT_EQ(EnvSetting(kKey), "env");
  {
    ScopedEnvSetting empty(kKey, "");
    EXPECT_EQ(EnvSetting(kKey), "");  // an empty setting hides the environment
    {
      ScopedEnvSetting inner(kKey, "inner");
      EXPECT_EQ(EnvSetting(kKey), "inner");
    }
    EXPECT_EQ(EnvSetting(kKey), "");
    {
      ScopedEnvSetting cleared(kKey, std::nullopt);
      EXPECT_EQ(EnvSetting(kKey), "env");
    }
    EXPECT_EQ(EnvSetting(kKey), "");
  }
  EXPECT_EQ(EnvSetting(kKey), "env");
  SetEnvSetting(kKey, "set");
  ClearEnvSetting(kKey);
  EXPECT_EQ(EnvSetting(kKey), "env");
  ClearEnvSetting(kKey);  // nothing to clear
  EXPECT_EQ(EnvSetting(kKey), "env");
}

TEST(SemConfigEnv, FullTurnsOnEverySwitchButFull) {
  ScopedEnv clean(kClean);
  machine::SemConfig none = SemConfigEnv();
  EXPECT_FALSE(none.steps || none.graph || none.can || none.queued || none.args);
  for (bool by_env : {false, true}) {
    ScopedEnv full({{"SM_LOG_FULL", by_env ? "1" : nullptr}});
    machine::SemConfig config = SemConfigEnv(!by_env);
    EXPECT_FALSE(config.full);
    EXPECT_TRUE(config.steps && config.graph && config.can && config.queued && config.args &&
                config.when && config.state_ctx);
  }
  ScopedEnv checks({{"SM_LOG_CHECKS", "1"}});
  machine::SemConfig config = SemConfigEnv();
  EXPECT_TRUE(config.can);
  EXPECT_FALSE(config.steps);
}

TEST(MachDebugEnv, SetsTheLevelAndRecordsWithoutPrinting) {
  ScopedEnv clean(kClean);
  ScopedEnv level({{"SM_LOG", "2"}});
  auto mach = NewMachine();
  EXPECT_TRUE(MachDebugEnv(mach).IsNil());
  EXPECT_EQ(mach->SemLogger().Level(), LogLevel::kChanges);
  EXPECT_TRUE(static_cast<bool>(mach->SemLogger().Logger()));  // the empty writer
  EXPECT_TRUE(mach->Tracers().empty());
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(MachDebugEnv, PrintKeepsTheDefaultWriterAndUnsetLevelIsZero) {
  ScopedEnv clean(kClean);
  ScopedEnv print({{"SM_LOG_PRINT", "1"}});
  auto mach = NewMachine();
  mach->SemLogger().SetLevel(LogLevel::kChanges);
  EXPECT_TRUE(MachDebugEnv(mach).IsNil());
  EXPECT_EQ(mach->SemLogger().Level(), LogLevel::kNothing);
  EXPECT_FALSE(static_cast<bool>(mach->SemLogger().Logger()));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(MachDebugEnv, TestRunnerLeavesTheMachineAlone) {
  ScopedEnv clean(kClean);
  ScopedEnv env({{"SM_TEST_RUNNER", "1"}, {"SM_DBG_ADDR", "1"}, {"SM_LOG", "4"}});
  auto mach = NewMachine();
  mach->SemLogger().SetLevel(LogLevel::kChanges);
  EXPECT_TRUE(MachDebugEnv(mach).IsNil());
  EXPECT_EQ(mach->SemLogger().Level(), LogLevel::kChanges);
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(MachDebug, AnAddressEnablesSwitchesAndConnectsTheFeed) {
  ScopedEnv clean(kClean);
  std::string connected;
  SetDebugFeed([&connected](const std::shared_ptr<machine::Api>& mach, const std::string& addr) {
    connected = mach->Id() + "@" + addr;
    return base::Error();
  });
  auto mach = NewMachine();
  base::Error err =
      MachDebug(mach, "1", LogLevel::kOps, false, machine::SemConfig{.steps = true, .can = true});
  EXPECT_TRUE(err.IsNil());
  EXPECT_EQ(connected, "dbg@127.0.0.1:6831");
  EXPECT_TRUE(mach->SemLogger().IsSteps());
  EXPECT_TRUE(mach->SemLogger().IsCan());
  EXPECT_FALSE(mach->SemLogger().IsGraph());

  SetDebugFeed(nullptr);
  EXPECT_TRUE(base::Is(MachDebug(mach, "127.0.0.1:1", LogLevel::kOps, false, {}), ErrNoDebugFeed));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(SlogToMachLog, DropsTheMessageKeyAndTakesEveryByte) {
  auto mach = NewMachine();
  std::vector<std::string> lines;
  std::mutex mu;
  mach->SemLogger().SetLevel(LogLevel::kExternal);
  mach->SemLogger().SetLogger(
      [&](LogLevel, std::string_view tmpl, const machine::LogValues& values) {
        std::lock_guard lock(mu);
        lines.push_back(machine::SprintfValues(tmpl, values));
      });
  SlogToMachLog writer{mach};
  EXPECT_EQ(writer.Write("msg=hello a=1"), 13u);
  EXPECT_EQ(writer.Write("msg"), 3u);
  EXPECT_EQ(writer.Write("100%d"), 5u);
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("hello a=1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("msg="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("msg"), std::string::npos);
  EXPECT_NE(lines[2].find("100%d"), std::string::npos) << lines[2];  // text, not a template
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(Healthcheck, StartsATaskOnlyWithTheStateAndItEndsWithTheMachine) {
  // Without the state nothing is started: nothing else holds the machine.
  auto plain = Machine::New(base::Background(), machine::Schema{{"A", {}}});
  std::shared_ptr<machine::Api> plain_api = plain;
  long before = plain.use_count();
  Healthcheck(plain_api);
  EXPECT_EQ(plain.use_count(), before);
  plain->Dispose();
  plain->WhenDisposed().Wait();

  // With it, a task holds the machine until the machine's context ends.
  const std::string& state = states::BasicStates.Healthcheck;
  auto checked = Machine::New(base::Background(), machine::Schema{{"A", {}}, {state, {}}});
  std::shared_ptr<machine::Api> checked_api = checked;
  before = checked.use_count();
  Healthcheck(checked_api);
  EXPECT_GT(checked.use_count(), before);
  checked->Dispose();
  checked->WhenDisposed().Wait();
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checked.use_count() > before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(checked.use_count(), before) << "the task outlived the machine";
}

}  // namespace
}  // namespace morvex::helpers
