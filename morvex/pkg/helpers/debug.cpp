/*
 * Decides how a machine logs and whether it reports to a debugger. EnvSetting looks a key up in a
 * process-wide table before the real environment; MachDebugEnv gathers the keys and hands them to
 * MachDebug, which sets the level and then, given an address, the switches, the feed and the
 * health check in that order. The table and the feed slot each have their own mutex, and a feed
 * must be installed before a machine asks for a debugger. SlogToMachLog carries structured log
 * lines into a machine's log.
 */
#include "morvex/pkg/helpers/debug.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/process/child_env.h"
#include "base/task/task.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/helpers/wait.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {
namespace {

struct EnvSettings {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> values;  // guarded by mu
};

EnvSettings& Settings() {
  // Never deleted, so threads that still run while static objects are destroyed can go on using
  // the table.
  static EnvSettings* settings = new EnvSettings();  // used until exit
  return *settings;
}

// Only emptiness counts, not the content: SM_LOG_STEPS=0 is set and turns steps on.
bool EnvSet(const char* key) { return !EnvSetting(key).empty(); }

std::string EnvText(const char* key) { return EnvSetting(key); }

struct DebugFeedSlot {
  std::mutex mu;
  DebugFeedFn feed;  // guarded by mu
};

DebugFeedSlot& FeedSlot() {
  static DebugFeedSlot* slot = new DebugFeedSlot();  // used until exit
  return *slot;
}

DebugFeedFn CurrentFeed() {
  DebugFeedSlot& slot = FeedSlot();
  std::lock_guard lock(slot.mu);
  // Returns a copy, so MachDebug calls the feed without the lock and a slow feed does not block
  // SetDebugFeed.
  return slot.feed;
}

void EnableSwitches(machine::SemLogger& logger, const machine::SemConfig& config) {
  // Switches that are off stay as they were; `full` is not a switch here.
  if (config.steps) logger.EnableSteps(true);
  if (config.graph) logger.EnableGraph(true);
  if (config.can) logger.EnableCan(true);
  if (config.queued) logger.EnableQueued(true);
  if (config.state_ctx) logger.EnableStateCtx(true);
  if (config.when) logger.EnableWhen(true);
  if (config.args) logger.EnableArgs(true);
}

}  // namespace

void SetEnvSetting(std::string_view key, std::string_view value) {
  EnvSettings& settings = Settings();
  // Held through SetChildEnv too, so two threads setting one key leave the same value in the table
  // and in the child environment.
  std::lock_guard lock(settings.mu);
  settings.values[std::string(key)] = std::string(value);
  // Programs started from now on see it too.
  base::SetChildEnv(key, value);
}

std::string EnvSetting(std::string_view key) {
  {
    EnvSettings& settings = Settings();
    std::lock_guard lock(settings.mu);
    auto found = settings.values.find(key);
    if (found != settings.values.end()) return found->second;
  }
  const char* value = std::getenv(std::string(key).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void ClearEnvSetting(std::string_view key) {
  EnvSettings& settings = Settings();
  std::lock_guard lock(settings.mu);
  if (auto found = settings.values.find(key); found != settings.values.end()) {
    settings.values.erase(found);
  }
  base::ClearChildEnv(key);
}

ScopedEnvSetting::ScopedEnvSetting(std::string key, std::optional<std::string_view> value)
    : key_(std::move(key)) {
  EnvSettings& settings = Settings();
  // One lock covers saving the old setting and writing the new one, so no other thread's change
  // slips in between.
  std::lock_guard lock(settings.mu);
  auto found = settings.values.find(key_);
  if (found != settings.values.end()) {
    // Saves only a setting, never the environment's value. For a key found just in the
    // environment, previous_ stays none and the destructor clears the key instead of setting it.
    previous_ = found->second;
    if (value) {
      found->second = std::string(*value);
    } else {
      settings.values.erase(found);
    }
  } else if (value) {
    settings.values.emplace(key_, std::string(*value));
  }
  if (value) {
    base::SetChildEnv(key_, *value);
  } else {
    base::ClearChildEnv(key_);
  }
}

// Nested scopes for one key must end in reverse order, as local variables do, or an outer value is
// put back while an inner scope still runs.
ScopedEnvSetting::~ScopedEnvSetting() {
  if (previous_) {
    SetEnvSetting(key_, *previous_);
  } else {
    ClearEnvSetting(key_);
  }
}

void SetDebugFeed(DebugFeedFn feed) {
  DebugFeedSlot& slot = FeedSlot();
  std::lock_guard lock(slot.mu);
  slot.feed = std::move(feed);
}

machine::SemConfig SemConfigEnv(bool full) {
  if (full || EnvSet("SM_LOG_FULL")) {
    return machine::SemConfig{.full = false,
                              .steps = true,
                              .graph = true,
                              .can = true,
                              .queued = true,
                              .args = true,
                              .when = true,
                              .state_ctx = true};
  }
  return machine::SemConfig{.steps = EnvSet("SM_LOG_STEPS"),
                            .graph = EnvSet("SM_LOG_GRAPH"),
                            .can = EnvSet("SM_LOG_CHECKS"),
                            .queued = EnvSet("SM_LOG_QUEUED"),
                            .args = EnvSet("SM_LOG_ARGS"),
                            .when = EnvSet("SM_LOG_WHEN"),
                            .state_ctx = EnvSet("SM_LOG_STATE_CTX")};
}

base::Error MachDebugEnv(const std::shared_ptr<machine::Api>& mach) {
  machine::LogLevel level{utils::EnvLogLevel("SM_LOG")};
  return MachDebug(mach, EnvText("SM_DBG_ADDR"), level, EnvSet("SM_LOG_PRINT"),
                   SemConfigEnv(false));
}

base::Error MachDebug(const std::shared_ptr<machine::Api>& mach, std::string addr,
                      machine::LogLevel level, bool print, const machine::SemConfig& config) {
  if (addr == "1") addr = std::string(kDefaultDbgAddr);
  // Comes before the logger is touched, so a test runner's machines keep their level and log
  // function.
  if (EnvSet("SM_TEST_RUNNER") || !mach) return {};

  // Level and printing.
  machine::SemLogger& logger = mach->SemLogger();
  if (print) {
    logger.SetLevel(level);
  } else {
    logger.SetEmpty(level);
  }
  // Without an address `config` has no effect: SM_LOG_STEPS alone switches nothing on.
  if (addr.empty()) return {};

  // Details, the debugger feed, the health check.
  EnableSwitches(logger, config);
  DebugFeedFn feed = CurrentFeed();
  if (!feed) return base::Errorf("%w: %s", ErrNoDebugFeed, addr);
  // On failure the level and switches set above stay, but no health check starts.
  if (base::Error err = feed(mach, addr)) return err;
  if (EnvSet("SM_HEALTHCHECK")) Healthcheck(mach);
  return {};
}

void Healthcheck(const std::shared_ptr<machine::Api>& mach) {
  const std::string& state = states::BasicStates.Healthcheck;
  if (!mach || !mach->Has1(state)) return;
  // Holds the machine until its context ends, which disposal makes sure of.
  base::Go("healthcheck", [mach, state] {
    // The wait precedes each addition, so the first comes one interval after the start.
    base::Context ctx = mach->Context();
    while (Wait(ctx, kHealthcheckInterval)) mach->Add1(state);
  });
}

base::slog::HandlerOptions MachLogTextOpts() {
  base::slog::HandlerOptions options;
  options.replace_attr = [](const std::vector<std::string>&, base::slog::Attr attr) {
    if (attr.key == base::slog::kTimeKey || attr.key == base::slog::kLevelKey) {
      return base::slog::Attr();
    }
    return attr;
  };
  return options;
}

size_t SlogToMachLog::Write(std::string_view text) const {
  // Measured before the prefix goes: for "msg=hello n=1" the log gets "hello n=1" and the caller
  // 13.
  size_t taken = text.size();
  // Matches only at the very start, which relies on time and level not being written first;
  // MachLogTextOpts drops both.
  if (text.size() > 3 && text.substr(0, 4) == "msg=") text.remove_prefix(4);
  // The text is data, never a template.
  if (mach) mach->Log("%s", machine::MakeLogValues(std::string(text)));
  return taken;
}

base::slog::Sink SlogToMachLog::AsSink() const {
  // The copy shares ownership of the machine, so the sink outlives this object and keeps the
  // machine alive.
  SlogToMachLog writer = *this;
  return [writer](std::string_view line) -> base::Error {
    // The sink gets each line with its line feed, which the log would show
    // as a trailing space.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    writer.Write(line);
    return {};
  };
}

}  // namespace morvex::helpers
