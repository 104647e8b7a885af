/*
 * Checks positions, ranges, path handles and errors by value: expected positions are brace-built
 * in the order line, column, byte, so one equality covers the three fields. Text forms run both
 * ways, with the output of MarshalText fed back to UnmarshalText and several error messages
 * matched in full. The SourcePath tests depend on the order in which handles are copied and
 * dropped, since they ask whether a text outlives the handle it was copied from.
 */
#include "vela/velaast/position.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/format/format.h"

namespace vela::velaast {
namespace {

TEST(Position, PrintsOneBasedAndDebugZeroBased) {
  Position p{3, 7, 40};
  EXPECT_EQ(p.String(), "4:8");
  EXPECT_EQ(p.Debug(), "3:7:40");
  EXPECT_EQ(Position{}.String(), "1:1");
}

TEST(Position, AdvanceCountsBytesOrUtf16Units) {
  struct Case {
    char32_t c;
    Units units;
    int64_t width;
  };
  // U+1F600 lies above 0xFFFF, so UTF-16 needs a surrogate pair (2 units) where UTF-8 needs 4
  // bytes; U+00E9 is 1 unit but 2 bytes.
  for (const Case& c : std::initializer_list<Case>{{U'a', Units::kUtf8, 1},
                                                   {0xE9, Units::kUtf8, 2},
                                                   {0xE9, Units::kUtf16, 1},
                                                   {0x20AC, Units::kUtf8, 3},
                                                   {0x1F600, Units::kUtf8, 4},
                                                   {0x1F600, Units::kUtf16, 2}}) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    Position p = Position{0, 5, 5}.Advance(c.c, c.units);
    // Column and byte both grow by the width in the chosen units, so in UTF-16 mode the byte field
    // counts units too: U+00E9 moves 5 to 6, not 7.
    EXPECT_EQ(p, (Position{0, 5 + c.width, 5 + c.width}));
    EXPECT_EQ(p.Subtract(c.c, c.units), (Position{0, 5, 5}));
  }
}

TEST(Position, AdvanceOverLineFeedStartsNextLine) {
  EXPECT_EQ((Position{3, 7, 40}.Advance(U'\n', Units::kUtf8)), (Position{4, 0, 41}));
  // Stepping back over a line feed would need the length of the previous line, which a Position
  // does not hold, so Subtract throws.
  EXPECT_THROW((Position{3, 7, 40}.Subtract(U'\n', Units::kUtf8)), std::logic_error);
}

TEST(Position, AdvanceStringDecodesInvalidBytesAsReplacement) {
  // One invalid byte is one U+FFFD, three bytes wide in byte mode.
  EXPECT_EQ(Position{}.AdvanceString("a\xff", Units::kUtf8), (Position{0, 4, 4}));
  // Traced: 'a' gives 0:1:1, the line feed 1:0:2, then "bc" 1:2:4. The column restarts while the
  // byte offset runs on.
  EXPECT_EQ(Position{}.AdvanceString("a\nbc", Units::kUtf8), (Position{1, 2, 4}));
}

TEST(Position, BeforeUsesBytesWhenKnown) {
  // The lines alone would say the opposite (5 against 1); the byte offsets 10 and 12 decide.
  EXPECT_TRUE((Position{5, 0, 10}.Before(Position{1, 0, 12})));
  EXPECT_FALSE((Position{1, 0, 12}.Before(Position{5, 0, 10})));
  EXPECT_TRUE((Position{1, 9, -1}.Before(Position{2, 0, 3})));
  EXPECT_TRUE((Position{1, 1, -1}.Before(Position{1, 2, 3})));
  // The order is strict: a position is not before itself.
  EXPECT_FALSE((Position{1, 1, 1}.Before(Position{1, 1, 1})));
}

TEST(Range, TextFormsRoundTrip) {
  // The path contains both separators of the text form, a comma and a dash, so splitting at the
  // first of either would cut the path short.
  Range r{"dir/a-b,c.vela", {1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(r.String(), "dir/a-b,c.vela:2:3");
  EXPECT_EQ(r.MarshalText(), "dir/a-b,c.vela,1:2:3-4:5:6");
  Range back;
  ASSERT_TRUE(back.UnmarshalText(r.MarshalText()).ok());
  EXPECT_EQ(back, r);
  // With an empty path the leading colon goes too.
  EXPECT_EQ((Range{"", {}, {}}).String(), "1:1");
  // The paths differ here, yet the answer follows from the start positions.
  EXPECT_TRUE(r.Before(Range{"", {9, 9, 9}, {}}));
  EXPECT_FALSE(r.OneLine());
}

TEST(Range, UnmarshalSyntheticFileRange) {
  Range r;
  // An empty path is valid as long as its comma is there.
  ASSERT_TRUE(r.UnmarshalText(",0:0:0-1:0:0").ok());
  EXPECT_EQ(r, (Range{"", {0, 0, 0}, {1, 0, 0}}));
}

TEST(Range, UnmarshalFailuresNameTheirCause) {
  struct Case {
    std::string_view in, want;
  };
  // The outer message quotes the whole input and the inner one just the failing field. "abc" lacks
  // both separators but reports the End field, so the dash is looked for before the comma.
  for (const Case& c : std::initializer_list<Case>{
           {"a,1:2-3:4:5", R"(failed to unmarshal Range from "a,1:2-3:4:5": )"
                           R"(failed to unmarshal Position from "1:2": expected three fields)"},
           {"abc", R"(failed to unmarshal Range from "abc": missing End field)"},
           {"a-b", R"(failed to unmarshal Range from "a-b": missing Start field)"}}) {
    SCOPED_TRACE(c.in);
    Range r;
    base::Result<void> read = r.UnmarshalText(c.in);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), c.want);
  }
  // Positions hold 32 bits a field: larger values are refused, not cut.
  for (std::string_view text : {"1:1073741824:3", "1:2:-1073741824", "99999999999:0:0"}) {
    SCOPED_TRACE(text);
    // 1073741824 is 2^30, one more than kMaxPositionValue; the same magnitude is refused when
    // negative, in whichever field it stands.
    Position big;
    base::Result<void> read = big.UnmarshalText(text);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().Message().find("out of range"), std::string::npos);
  }
  Position most;
  ASSERT_TRUE(most.UnmarshalText("1073741823:-1:1073741823").ok());
  EXPECT_EQ(most, (Position{kMaxPositionValue, -1, kMaxPositionValue}));
  EXPECT_EQ(most.Debug(), "1073741823:-1:1073741823");
  Position p;
  base::Result<void> read = p.UnmarshalText("1:x:3");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(p.line, 1);  // fields before the bad one keep their value
}

TEST(SourcePath, PathsMadeAndReleasedOnManyThreadsKeepTheirOwnText) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads
    // still run; the counter is shared, hence atomic.
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 50; ++round) {
        std::vector<SourcePath> paths;
        for (int i = 0; i < 100; ++i)
          paths.emplace_back(base::Sprintf("t%d/r%d/%d.vela", t, round, i));
        std::vector<SourcePath> copies = paths;
        paths.clear();  // the copies now hold the only references
        for (int i = 0; i < 100; ++i) {
          if (copies[i] != base::Sprintf("t%d/r%d/%d.vela", t, round, i)) ++wrong;
        }
      }
    });
  }
  // Joining comes before the counter is read, so the total is final; destroying a joinable
  // std::thread would also end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Released slots serve new paths; thousands live at once span several
  // slot chunks.
  std::vector<SourcePath> many;
  for (int i = 0; i < 5000; ++i) many.emplace_back(base::Sprintf("many/%d.vela", i));
  for (int i = 0; i < 5000; ++i) {
    if (many[i] != base::Sprintf("many/%d.vela", i)) ++wrong;
  }
  EXPECT_EQ(wrong.load(), 0);
  SourcePath again("again.vela");
  EXPECT_EQ(again, "again.vela");
  // Four bytes leave no room for the text itself, so a handle has to refer to it elsewhere.
  EXPECT_EQ(sizeof(SourcePath), 4u);
}

TEST(SourcePath, CopiesShareTheTextAndBorrowedHandlesCountAgainWhenCopied) {
  // Held in an optional so that the test can destroy the owner at a chosen moment.
  std::optional<SourcePath> owner(std::in_place, std::string(40, 'p'));
  SourcePath borrowed;
  borrowed.BorrowFrom(*owner);
  EXPECT_EQ(borrowed, *owner);
  EXPECT_EQ(borrowed.view().data(), owner->view().data());  // one text
  SourcePath copied = borrowed;
  SourcePath moved = std::move(borrowed);
  EXPECT_EQ(borrowed, *owner);  // moving a borrowed handle copies it
  // The owner goes first and borrowed is replaced right after, without being read in between. From
  // then on copied and moved alone keep the text alive.
  owner.reset();
  borrowed = SourcePath();
  // The copies hold the text on their own.
  EXPECT_EQ(copied, std::string(40, 'p'));
  EXPECT_EQ(moved, std::string(40, 'p'));
  SourcePath empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_LT(SourcePath("a"), SourcePath("b"));
}

TEST(Error, HashesAndOrdersByEveryField) {
  Error a{Range{"f", {1, 2, 3}, {1, 4, 5}}, "f:2:3: bad"};
  Error b = a;
  // The two errors differ in this one number, 6 against 5. That must be enough to keep both in the
  // set, while the second a is dropped as a duplicate.
  b.range.end.byte = 6;
  std::unordered_set<Error> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b);
  EXPECT_EQ(a.String(), "f:2:3: bad");
}

}  // namespace
}  // namespace vela::velaast
