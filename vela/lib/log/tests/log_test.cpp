/*
 * Checks how a logger travels in a context: With stores it, From and Debug look it up, and without
 * one they warn and fall back to the default logger. Stored loggers write JSON lines into a
 * Collected, while the default logger's output is seen by capturing standard output. A capture
 * therefore has to start before the call that may print.
 */
#include "vela/lib/log/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/slog/json_handler.h"

namespace vela::log {
namespace {

struct Collected {
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
};

// The write function keeps a reference to `out`, so `out` must outlive the last use of the logger
// and of contexts that carry it.
base::slog::Logger CollectingLogger(Collected& out, base::slog::Level level) {
  return base::slog::Logger(base::slog::NewJsonHandler(
      [&out](std::string_view line) {
        std::lock_guard lock(out.mu);
        // The view is copied into a string of its own, so the text stays readable after the write
        // function returns.
        out.lines.emplace_back(line);
        return base::Error();
      },
      {.level = level}));
}

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  // The search resumes one character further on, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Log, WithStoresTheLoggerThatFromAndDebugUse) {
  Collected out;
  base::slog::Logger logger = CollectingLogger(out, base::slog::kLevelDebug);
  base::Context ctx = With(base::Background(), logger);
  EXPECT_EQ(From(ctx).Handler(), logger.Handler());

  testing::internal::CaptureStdout();
  Debug(ctx, "layout nested", {{"depth", 2}});
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "");  // no warning: the context has its logger
  // This has to stop the test on failure, because the next step reads the first element.
  ASSERT_EQ(out.lines.size(), 1u);
  nlohmann::json line = nlohmann::json::parse(out.lines[0]);
  EXPECT_EQ(line["level"], "DEBUG");
  EXPECT_EQ(line["msg"], "layout nested");
  EXPECT_EQ(line["depth"], 2);
}

TEST(Log, DerivedContextsKeepTheLoggerAndTheNearestOneWins) {
  Collected first;
  Collected second;
  base::Context outer = With(base::Background(), CollectingLogger(first, base::slog::kLevelDebug));
  auto [child, cancel] = base::WithCancel(outer);
  Debug(child, "from child");
  // The inner With hides the outer logger for this call only, so each collector ends up with
  // exactly one line.
  Debug(With(child, CollectingLogger(second, base::slog::kLevelDebug)), "from inner");
  cancel();
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 1u);
}

TEST(Log, DebugWithoutALoggerPrintsOneWarningWithTheStack) {
  testing::internal::CaptureStdout();
  Debug(base::Background(), "layout sequence");
  std::string printed = testing::internal::GetCapturedStdout();
  // One record: the warning; the debug message is below the default level.
  EXPECT_EQ(CountOf(printed, "\033[2m"), 1u) << printed;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(printed.rfind("\033[2m", 0), 0u) << printed;
  EXPECT_NE(printed.find(" \033[33mWARN \033[0m context carries no logger; store one with log.With "
                         "stack=thread "),
            std::string::npos)
      << printed;
  // The stack is taken during the lookup, so it names From even though the test called Debug.
  EXPECT_NE(printed.find("vela::log::From"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("layout sequence"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("logger=default"), std::string::npos) << printed;  // bound, not printed
  EXPECT_EQ(printed.back(), '\n');
}

TEST(Log, FromWithoutALoggerGivesTheDefaultLogger) {
  // From prints its warning here as well; it is captured and thrown away to keep it out of the
  // test output.
  testing::internal::CaptureStdout();
  base::slog::Logger logger = From(base::Background());
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(logger.Handler(), DefaultLogger().Handler());
}

TEST(Log, DefaultLoggerIsPrettyOverAnInfoLevelHandlerOverText) {
  // The chain is unwrapped from the outside in, and each ASSERT guards the pointer that the next
  // step dereferences.
  auto pretty = std::dynamic_pointer_cast<PrettyHandler>(DefaultLogger().Handler());
  ASSERT_NE(pretty, nullptr);
  auto level = std::dynamic_pointer_cast<LevelHandler>(pretty->Handler());
  ASSERT_NE(level, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<base::slog::TextHandler>(level->Handler()), nullptr);
  // The question is put to the outermost handler, so the answer shows that the Info threshold
  // further in takes effect through it.
  EXPECT_FALSE(DefaultLogger().Enabled(base::Background(), base::slog::kLevelDebug));
  EXPECT_TRUE(DefaultLogger().Enabled(base::Background(), base::slog::kLevelInfo));
}

}  // namespace
}  // namespace vela::log
