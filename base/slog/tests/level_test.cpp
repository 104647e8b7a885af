/*
 * Checks how a level is named, how levels compare and how a Leveler finds its level, through plain
 * calls with no handler involved.
 */
#include "base/slog/level.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>

namespace base::slog {
namespace {

TEST(SlogLevel, NamesLevelsAndDistancesFromTheNamedOnes) {
  struct Case {
    int value;
    std::string_view want;
  };
  // The name is the highest named level not above the value, plus the distance: 7 is WARN (4) plus
  // 3. Below DEBUG the distance is negative, so -6 gives DEBUG-2. The two limits show that the
  // subtraction doesn't overflow: INT_MIN is -2147483648, and taking away -4 leaves -2147483644.
  for (const Case& c : std::initializer_list<Case>{{-4, "DEBUG"},
                                                   {0, "INFO"},
                                                   {4, "WARN"},
                                                   {8, "ERROR"},
                                                   {2, "INFO+2"},
                                                   {-1, "DEBUG+3"},
                                                   {7, "WARN+3"},
                                                   {12, "ERROR+4"},
                                                   {-6, "DEBUG-2"},
                                                   {INT_MAX, "ERROR+2147483639"},
                                                   {INT_MIN, "DEBUG-2147483644"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Level(c.value).String(), c.want);
  }
}

TEST(SlogLevel, OrdersBySeverity) {
  EXPECT_LT(kLevelDebug, kLevelInfo);
  EXPECT_LT(kLevelInfo, Level(2));
  EXPECT_LT(Level(2), kLevelWarn);
  EXPECT_LT(kLevelWarn, kLevelError);
  EXPECT_EQ(Level(), kLevelInfo);
}

TEST(SlogLevel, LevelerReadsAFixedLevelOrTheCurrentValueOfAVar) {
  EXPECT_EQ(Leveler().Level(), kLevelInfo);
  EXPECT_EQ(Leveler(kLevelWarn).Level(), kLevelWarn);
  // A null LevelVar falls back to info instead of being dereferenced.
  EXPECT_EQ(Leveler(std::shared_ptr<LevelVar>()).Level(), kLevelInfo);

  auto var = std::make_shared<LevelVar>(kLevelDebug);
  Leveler live = var;
  EXPECT_EQ(live.Level(), kLevelDebug);
  // live shares var, so the change shows without making a new Leveler.
  var->Set(kLevelError);
  EXPECT_EQ(live.Level(), kLevelError);
  EXPECT_EQ(var->String(), "LevelVar(ERROR)");
}

}  // namespace
}  // namespace base::slog
