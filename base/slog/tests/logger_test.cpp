/*
 * Checks what a Logger passes on to its handler, what it holds back, and how the default logger
 * behaves, including during process exit. Tests that look at output collect JSON lines through a
 * LineCollector and parse them; the filtering test uses a handler that counts calls instead. The
 * default logger is shared by the whole process, so the test that replaces it puts the old one
 * back, and the exit test runs in a child process.
 */
#include "base/slog/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/signal/signal.h"
#include "base/slog/json_handler.h"
#include "base/slog/tests/test_sink.h"
#include "base/timex/rfc3339.h"

namespace base::slog {
namespace {

using nlohmann::json;

// Counts what reaches it; enabled from info upward.
class CountingHandler final : public Handler {
 public:
  bool Enabled(const base::Context&, slog::Level level) const override {
    return level >= kLevelInfo;
  }
  base::Error Handle(const base::Context&, const Record& record) const override {
    ++handled;
    last_level = record.level.Value();
    return base::Error::New("sink is full");  // the logger must carry on
  }
  // Null is enough here because no test derives from a logger with this handler; With or WithGroup
  // with a non-empty argument would throw from the Logger constructor.
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override { return nullptr; }
  std::shared_ptr<Handler> WithGroup(std::string) const override { return nullptr; }

  mutable std::atomic<int> handled{0};
  mutable std::atomic<int> last_level{-100};
};

json Parse(const std::string& line) { return json::parse(line); }

TEST(Logger, LevelMethodsMakeRecordsWithTimeLevelMessageAndAttributes) {
  testing::LineCollector lines;
  // Debug is let through so that all five calls below, the first at debug, leave a line.
  Logger logger(NewJsonHandler(lines.AsSink(), {.level = kLevelDebug}));
  auto before = std::chrono::system_clock::now();
  logger.Debug("d", {Int("n", 1)});
  logger.Info("i");
  logger.Warn(base::Background(), "w");
  logger.Error("e", {{"k", "v"}});
  logger.Log(base::Background(), Level(2), "custom");
  std::vector<std::string> got = lines.Lines();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(Parse(got[0])["level"], "DEBUG");
  EXPECT_EQ(Parse(got[0])["n"], 1);
  EXPECT_EQ(Parse(got[1])["msg"], "i");
  EXPECT_EQ(Parse(got[2])["level"], "WARN");
  EXPECT_EQ(Parse(got[3])["k"], "v");
  EXPECT_EQ(Parse(got[4])["level"], "INFO+2");
  // Stamped when logged, to the nanosecond.
  auto after = std::chrono::system_clock::now();
  base::Result<base::OffsetTime> stamp =
      base::ParseRfc3339(Parse(got[0])["time"].get<std::string>());
  ASSERT_TRUE(stamp.ok()) << got[0];
  // This holds only if the printed time keeps the clock's full precision: a stamp cut to
  // milliseconds could fall before the earlier reading.
  EXPECT_LE(before, stamp->time);
  EXPECT_LE(stamp->time, after);
}

TEST(Logger, DisabledLevelsNeverReachTheHandlerAndErrorsAreDropped) {
  auto counting = std::make_shared<CountingHandler>();
  Logger logger(counting);
  logger.Debug("filtered");
  // CountingHandler's Handle doesn't look at the level, so a count of zero shows that Log asked
  // Enabled first.
  EXPECT_EQ(counting->handled, 0);
  EXPECT_FALSE(logger.Enabled(base::Background(), kLevelDebug));
  logger.Warn("kept");
  EXPECT_EQ(counting->handled, 1);
  EXPECT_EQ(counting->last_level, kLevelWarn.Value());
}

TEST(Logger, WithAndWithGroupDeriveWithoutChangingTheOriginal) {
  testing::LineCollector lines;
  Logger base_logger(NewJsonHandler(lines.AsSink()));
  // id is bound before the group opens and stays at the top level; path and the record's status
  // come after it and land inside req.
  Logger derived = base_logger.With({{"id", 7}}).WithGroup("req").With({{"path", "/x"}});
  derived.Info("served", {{"status", 200}});
  base_logger.Info("plain");
  std::vector<std::string> got = lines.Lines();
  ASSERT_EQ(got.size(), 2u);
  json first = Parse(got[0]);
  EXPECT_EQ(first["id"], 7);
  EXPECT_EQ(first["req"], (json{{"path", "/x"}, {"status", 200}}));
  json second = Parse(got[1]);
  EXPECT_FALSE(second.contains("id"));
  EXPECT_FALSE(second.contains("req"));
}

TEST(Logger, EmptyWithAndGroupKeepTheSameHandler) {
  Logger logger(NewJsonHandler(testing::LineCollector().AsSink()));
  EXPECT_EQ(logger.With({}).Handler(), logger.Handler());
  EXPECT_EQ(logger.WithGroup("").Handler(), logger.Handler());
  EXPECT_NE(logger.WithGroup("g").Handler(), logger.Handler());
}

TEST(Logger, NullHandlerIsAProgrammingError) {
  EXPECT_THROW(Logger(nullptr), std::invalid_argument);
}

TEST(Logger, DefaultCanBeReplaced) {
  Logger original = Default();
  EXPECT_NE(std::dynamic_pointer_cast<TextHandler>(original.Handler()), nullptr);
  testing::LineCollector lines;
  SetDefault(Logger(NewJsonHandler(lines.AsSink())));
  Default().Info("through the default");
  // Restored before the assertions, as a failed ASSERT leaves the test at once and the default
  // would keep a sink pointing to the dead collector.
  SetDefault(original);
  ASSERT_EQ(lines.Lines().size(), 1u);
  EXPECT_EQ(Parse(lines.Lines()[0])["msg"], "through the default");
  EXPECT_EQ(Default().Handler(), original.Handler());
}

namespace logger_test_detail {

std::atomic<bool> exiting{false};
Signal* logged_past_exit = nullptr;  // the death test child's; never destroyed

// Runs after the default logger's own exit work (it is registered before
// that logger is made) and waits until the logging thread has gone on past
// it.
void WaitForLogsPastExit() {
  // Must be set before waiting: the logging thread starts counting, and so closes the signal, only
  // once it sees this.
  exiting.store(true);
  (void)logged_past_exit->WaitFor(std::chrono::seconds(5));
}

}  // namespace logger_test_detail

// A thread still logging through the default logger while the process exits
// must find it whole (under the sanitizers a destroyed one is a use after
// free).
TEST(LoggerDeathTest, DefaultOutlivesExitWhileDetachedThreadsUseIt) {
  using namespace logger_test_detail;
  // A fresh process, not a fork, so the exit is this test's alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        logged_past_exit = new Signal();
        std::atexit(WaitForLogsPastExit);
        Signal started;
        std::thread([started] {
          // Counts the calls made after exit began; the signal closes on the 1000th.
          int after_exit = 0;
          for (int i = 0;; ++i) {
            Default().Debug("below the default level: nothing is written");
            // By now the default logger exists, so its construction comes after the atexit
            // registration and before std::exit.
            if (i == 100) started.Close();
            if (exiting.load() && ++after_exit == 1000) logged_past_exit->Close();
          }
        }).detach();
        started.Wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base::slog
