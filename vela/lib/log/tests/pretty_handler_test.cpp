/*
 * Checks the coloured single-line format and how the pretty handler relies on the handler it
 * wraps. The format cases call FormatLine directly with a fixed time and time zone, and the others
 * go through Handle, Enabled and the deriving methods. The inner handler decides levels and takes
 * over bound attributes and groups, while the printed line shows just what the record itself
 * carries.
 */
#include "vela/lib/log/pretty_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <mutex>

#include "base/slog/text_handler.h"
#include "base/timex/tests/scoped_time_zone.h"
#include "vela/lib/log/level_handler.h"
#include "vela/lib/panic/panic.h"

namespace vela::log {
namespace {

using namespace std::chrono_literals;
using base::slog::Level;

// 2026-12-15 09:05:03.700 UTC.
const std::chrono::system_clock::time_point kMorning =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 9h + 5min + 3s + 700ms;

using base::ScopedTimeZone;

// Discards its text: the tests need a valid inner handler, not its output.
std::shared_ptr<base::slog::Handler> QuietText() {
  return base::slog::NewTextHandler([](std::string_view) { return base::Error(); });
}

TEST(PrettyHandler, WritesTheDocumentedExampleLine) {
  // The time is printed in local time, so the zone must be set before formatting. The object needs
  // a name, since an unnamed temporary would be destroyed before the next statement.
  ScopedTimeZone zone("UTC0");
  // Fractions of a second are cut, not rounded: 09:05:03.700 prints as 09:05:03. INFO is padded to
  // five characters so that messages line up.
  EXPECT_EQ(PrettyHandler::FormatLine(
                base::slog::Record{kMorning, base::slog::kLevelInfo, "done", {{"count", 3}}}),
            "\033[2m2026-12-15T09:05:03Z\033[0m \033[32mINFO \033[0m done count=3\n");
}

TEST(PrettyHandler, ColoursAndNamesEachLevel) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    Level level;
    std::string_view want;  // between the time and the message
  };
  // A level between the named ones prints as the named level below it plus the difference, without
  // a colour: 12 is Error (8) plus 4. Below Debug (-4) the difference turns negative, so -6 prints
  // as DEBUG-2.
  for (const Case& c : std::initializer_list<Case>{
           {base::slog::kLevelDebug, "\033[36mDEBUG\033[0m"},
           {base::slog::kLevelInfo, "\033[32mINFO \033[0m"},
           {base::slog::kLevelWarn, "\033[33mWARN \033[0m"},
           {base::slog::kLevelError, "\033[31mERROR\033[0m"},
           {Level(2), "\033[0mINFO+2\033[0m"},
           {Level(12), "\033[0mERROR+4\033[0m"},
           {Level(-6), "\033[0mDEBUG-2\033[0m"},
       }) {
    SCOPED_TRACE(c.level.String());
    EXPECT_EQ(PrettyHandler::FormatLine(base::slog::Record{kMorning, c.level, "m", {}}),
              "\033[2m2026-12-15T09:05:03Z\033[0m " + std::string(c.want) + " m\n");
  }
}

TEST(PrettyHandler, TimeCarriesTheLocalOffset) {
  // In this POSIX notation the sign is reversed: CET-1 lies one hour east of UTC, so 09:05:03
  // becomes 10:05:03+01:00.
  ScopedTimeZone zone("CET-1");
  EXPECT_EQ(
      PrettyHandler::FormatLine(base::slog::Record{kMorning, base::slog::kLevelInfo, "m", {}}),
      "\033[2m2026-12-15T10:05:03+01:00\033[0m \033[32mINFO \033[0m m\n");
}

TEST(PrettyHandler, WritesOnlyTheRecordsAttributesInTextForm) {
  ScopedTimeZone zone("UTC0");
  std::vector<std::string> lines;
  std::mutex mu;
  // The write function captures `lines` and `mu` by reference; both are declared before the
  // handler and so outlive it.
  auto pretty = std::make_shared<PrettyHandler>(QuietText(), [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    return base::Error();
  });
  // Neither the bound attribute nor the group name may appear in the line below.
  auto derived = pretty->WithAttrs({{"bound", 1}})->WithGroup("g");
  ASSERT_TRUE(
      derived
          ->Handle(base::Background(), base::slog::Record{kMorning,
                                                          base::slog::kLevelWarn,
                                                          "layout grid",
                                                          {{"name", "two words"},
                                                           base::slog::Duration("took", 1500ms),
                                                           base::slog::Group("box", {{"w", 3}})}})
          .IsNil());
  // Values with spaces stay unquoted, the 1500 ms duration prints as 1.5s, and a group is written
  // in brackets under its own key.
  EXPECT_EQ(lines, std::vector<std::string>{"\033[2m2026-12-15T09:05:03Z\033[0m \033[33mWARN "
                                            "\033[0m layout grid name=two words took=1.5s "
                                            "box=[w=3]\n"});
}

TEST(PrettyHandler, InnerHandlerDecidesLevelsAndCarriesDerivedHandlers) {
  auto inner = NewLevelHandler(base::slog::kLevelWarn, QuietText());
  auto pretty = NewPrettyHandler(inner);
  EXPECT_FALSE(pretty->Enabled(base::Background(), base::slog::kLevelInfo));
  EXPECT_TRUE(pretty->Enabled(base::Background(), base::slog::kLevelWarn));
  for (const std::shared_ptr<base::slog::Handler>& derived :
       {pretty->WithAttrs({{"a", 1}}), pretty->WithGroup("g")}) {
    auto derived_pretty = std::dynamic_pointer_cast<PrettyHandler>(derived);
    ASSERT_NE(derived_pretty, nullptr);
    auto derived_level = std::dynamic_pointer_cast<LevelHandler>(derived_pretty->Handler());
    ASSERT_NE(derived_level, nullptr);
    // A different object shows that the call was handed on to the inner handler, and the check
    // after it that the Warn threshold survived.
    EXPECT_NE(derived_level, inner);
    EXPECT_FALSE(derived_pretty->Enabled(base::Background(), base::slog::kLevelInfo));
  }
}

TEST(PrettyHandler, WriteFailuresAreIgnored) {
  // The write function fails on purpose; Handle must still report success, so a failing output
  // does not reach the code that logs.
  PrettyHandler pretty(QuietText(), [](std::string_view) { return base::Error::New("disk full"); });
  EXPECT_TRUE(
      pretty
          .Handle(base::Background(), base::slog::Record{kMorning, base::slog::kLevelInfo, "m", {}})
          .IsNil());
}

TEST(PrettyHandler, NullInnerHandlerIsAProgrammingError) {
  EXPECT_THROW(NewPrettyHandler(nullptr), panic::InvariantViolation);
}

}  // namespace
}  // namespace vela::log
