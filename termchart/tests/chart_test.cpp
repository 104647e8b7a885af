/*
 * Draws charts into a simulated screen and compares the runes and colours read back with expected
 * rows; the arithmetic helpers are checked by value. Each test or table case sets up its own
 * screen, so no cells carry over. An error tests false when there is none, hence ASSERT_FALSE
 * around calls that must succeed. With the default offset of 3 the axis stands in column 2 and the
 * data starts in column 3, where n values fill n - 1 columns, one for each neighbouring pair.
 */
#include "termchart/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "grille/screen/sim_screen.h"

namespace termchart {
namespace {

using grille::screen::SimulationScreen;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The runes of row y from column x0 up to (not including) x1.
std::string Row(const SimulationScreen& s, int y, int x0, int x1) {
  std::string out;
  for (int x = x0; x < x1; ++x) base::AppendRune(out, s.GetContent(x, y).main);
  return out;
}

// Every row of the screen, trailing blanks cut.
std::vector<std::string> Rows(const SimulationScreen& s) {
  std::vector<std::string> rows;
  auto [w, h] = s.Size();
  for (int y = 0; y < h; ++y) {
    std::string row = Row(s, y, 0, w);
    // On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(LineChart, GlyphsOfTheSeriesAndTheAxis) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> series;
    std::vector<Option> options;
    int x;                           // where the chart is drawn
    int x0, x1;                      // the columns compared
    std::vector<std::string> lines;  // rows 0, 1, ... over those columns
  };
  std::vector<Case> cases = {
      {"rising 0 1 2 at height 2", {{0, 1, 2}}, {Height(2)}, 0, 2, 6, {"┤ ╭ ", "┤╭╯ ", "┼╯  "}},
      {"equal values", {{5, 5, 5}}, {}, 0, 2, 6, {"┼── ", "    "}},
      {"falling pair", {{2, 0}}, {Height(2)}, 0, 2, 5, {"┼╮ ", "┤│ ", "┤╰ "}},
      {"gaps", {{1, kNaN, 1}}, {}, 0, 2, 6, {"┼╴╶ "}},
      {"infinity is a gap", {{1, kInf, 1}}, {}, 0, 2, 6, {"┼╴╶ "}},
      {"height 4 with the bottom row hidden",
       {{0, 10}},
       {Height(4), HideAxisX(true)},
       0,
       2,
       4,
       {"┤╭", "┤│", "┤│", "┤│", "┤│", "  "}},
      {"hidden value axis puts the first value at x",
       {{0, 1, 2}},
       {Height(2), HideAxisY(true)},
       1,
       0,
       3,
       {"  ╭", " ╭╯", " ╯ "}},
      {"shorter series under a width get gap tails",
       {{0, 1, 2, 3}, {3, 2}},
       {Height(3), Width(4)},
       0,
       2,
       7,
       {"┼╮ ╭ ", "┤╰╴╯ ", "┤╭╯  ", "┼╯   "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulationScreen s(20, 8);
    ASSERT_FALSE(s.Init());
    ASSERT_FALSE(PlotManyToScreen(s, c.x, 0, c.series, c.options));
    for (size_t y = 0; y < c.lines.size(); ++y) {
      EXPECT_EQ(Row(s, static_cast<int>(y), c.x0, c.x1), c.lines[y]) << "row " << y;
    }
  }
}

// Equal values give zero rows, so the plot has a single line, and hiding the bottom row leaves
// none to write.
TEST(LineChart, NothingIsWrittenForAFlatLineWithoutItsBottomRow) {
  SimulationScreen s(20, 4);
  ASSERT_FALSE(s.Init());
  ASSERT_FALSE(
      PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{5, 5, 5}}, {HideAxisX(true)}));
  EXPECT_TRUE(Rows(s).empty());
}

// Hiding the axis moves x from 5 to 2, but the three offset columns are still written, as blanks
// over columns 2 to 4. The fill character shows which cells were touched.
TEST(LineChart, HiddenAxisWritesTheOffsetColumnsAsBlanksLeftOfX) {
  SimulationScreen s(12, 3);
  ASSERT_FALSE(s.Init());
  s.Fill(U'x', {});
  ASSERT_FALSE(PlotManyToScreen(s, 5, 0, std::vector<std::vector<double>>{{0, 1, 2}},
                                {Height(2), HideAxisY(true)}));
  EXPECT_EQ(Row(s, 0, 0, 8), "xx    ╭x");
  EXPECT_EQ(Row(s, 1, 0, 8), "xx   ╭╯x");
  // A row is written only up to its last cell that is not blank, so column 6 keeps its fill here.
  EXPECT_EQ(Row(s, 2, 0, 8), "xx   ╯xx");
  for (const std::string& row : Rows(s)) {
    EXPECT_EQ(row.find("┤"), std::string::npos);
    EXPECT_EQ(row.find("┼"), std::string::npos);
  }
}

// Both series have one pair, spanning all three lines of column 3. The middle stroke is the same
// for either, so there only the colour tells which was drawn last.
TEST(LineChart, LaterSeriesWinSharedCellsWithTheirColour) {
  const Color red = grille::screen::PaletteColor(9);
  const Color blue = grille::screen::PaletteColor(12);
  SimulationScreen s(10, 3);
  ASSERT_FALSE(s.Init());
  ASSERT_FALSE(PlotManyToScreen(s, 3, 0, std::vector<std::vector<double>>{{0, 2}, {2, 0}},
                                {Height(2), HideAxisY(true), SeriesColors({red, blue})}));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(s.GetContent(3, y).style.fg, blue) << y;
  }
  EXPECT_EQ(Row(s, 0, 3, 4), "╮");
  EXPECT_EQ(Row(s, 1, 3, 4), "│");
  EXPECT_EQ(Row(s, 2, 3, 4), "╰");
}

TEST(LineChart, InterpolationKeepsTheEndsAndFillsLinearly) {
  struct Case {
    std::vector<double> in;
    int count;
    std::vector<double> want;
  };
  // For {1, 5} and count 3 the middle position is 1 * 1 / 2 = 0.5, giving 1 + 4 * 0.5 = 3. Counts
  // 1 and 2 skip the loop and return just the two ends, which drops the 10 of {0, 10, 0}.
  for (const Case& c : std::initializer_list<Case>{
           {{0, 3, 6, 9}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
           {{1, 5}, 3, {1, 3, 5}},
           {{4}, 3, {4, 4, 4}},
           {{1, 2, 3}, 1, {1, 3}},
           {{0, 10, 0}, 2, {0, 0}},
       }) {
    EXPECT_EQ(MUST(InterpolateArray(c.in, c.count)), c.want);
  }
  EXPECT_TRUE(Is(InterpolateArray({}, 3).error(), ErrEmptySlice));
  // A chart with Width 10 over 4 values draws 9 pairs.
  SimulationScreen s(20, 12);
  ASSERT_FALSE(s.Init());
  ASSERT_FALSE(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{0, 3, 6, 9}},
                                {Height(9), Width(10)}));
  int drawn = 0;  // data columns start right of the axis in column 2
  for (int x = 3; x < 20; ++x) {
    // Stops at the first drawn cell, so a column with a tall stroke counts once.
    for (int y = 0; y < 12; ++y) {
      if (s.GetContent(x, y).main != U' ') {
        ++drawn;
        break;
      }
    }
  }
  EXPECT_EQ(drawn, 9);
}

TEST(LineChart, ArithmeticHelpers) {
  EXPECT_EQ(Round(2.5), 3);
  EXPECT_EQ(Round(-2.5), -3);
  EXPECT_TRUE(std::isnan(Round(kNaN)));
  struct HeightCase {
    double interval;
    int height;
  };
  // 0.12 is 1.2 times its power of ten, 0.1, and goes up to 2, while 7.9 is cut to 7.
  for (const HeightCase& c : std::initializer_list<HeightCase>{
           {0.15, 2}, {0.05, 5}, {0.5, 5}, {0.12, 2}, {0.4, 4}, {1, 1}, {7.9, 7}, {0, 1}}) {
    EXPECT_EQ(CalculateHeight(c.interval), c.height) << c.interval;
  }
  auto [lo, hi] = MUST(MinMax(std::vector<double>{3, kNaN, -1, 2}));
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 3);
  // Without a number the bounds keep their crossed starting values; the layout reads minimum >
  // maximum as nothing to draw.
  auto [none_lo, none_hi] = MUST(MinMax(std::vector<double>{kNaN}));
  EXPECT_EQ(none_lo, kInf);
  EXPECT_EQ(none_hi, -kInf);
  EXPECT_EQ(MinMax({}).error().Message(), "Empty slice");
}

TEST(LineChart, LabelDecimalsFollowTheMagnitude) {
  struct Case {
    std::vector<double> series;
    std::string top_label;
  };
  // The base precision is 2. For 0.05 the logarithm is about -1.3, which adds one decimal; for 0.1
  // it is exactly -1, which adds none; above 2, as for 500, the decimals go. The leading blank
  // comes from formatting one column wider than the longest label.
  for (const Case& c : std::initializer_list<Case>{
           {{0, 0.05}, " 0.050"}, {{0, 500}, " 500"}, {{0, 2}, " 2.00"}, {{0, 0.1}, " 0.10"}}) {
    SimulationScreen s(40, 600);
    ASSERT_FALSE(s.Init());
    ASSERT_FALSE(
        PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{c.series}, {Offset(10)}));
    // The label ends just left of the axis in column 9.
    std::string row = Row(s, 0, 0, 10);
    EXPECT_EQ(row, std::string(9 - c.top_label.size(), ' ') + c.top_label + "┤") << row;
  }
}

TEST(LineChart, CaptionAndLegendsGoBelowThePlot) {
  SimulationScreen s(40, 8);
  ASSERT_FALSE(s.Init());
  ASSERT_FALSE(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{0, 1}, {1, 0}},
                                {Height(1), Caption("cap"), SeriesLegends({"a", "bb"}),
                                 SeriesColors({grille::screen::PaletteColor(9)})}));
  // rows 0 and 1 are the plot; the caption on row 2, legends on row 4.
  // max width: "1.00" (4); the caption starts at 3 + 4.
  EXPECT_EQ(Rows(s)[2], "       cap");
  // The caption and the legends are both wider than the two values, so neither is centred and both
  // start at column 7. The second legend has no entry in SeriesColors and takes the default
  // colour.
  EXPECT_EQ(Rows(s)[4], "       ■ a   ■ bb");
  EXPECT_EQ(s.GetContent(7, 4).style.fg, grille::screen::PaletteColor(9));
}

TEST(LineChart, InputWithoutNumbersDrawsNothingAndEmptySeriesAreRefused) {
  SimulationScreen s(20, 4);
  ASSERT_FALSE(s.Init());
  EXPECT_FALSE(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{}));
  EXPECT_FALSE(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{kNaN, kNaN}}));
  EXPECT_FALSE(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{kInf}}));
  // The empty series is found during layout, before any cell is written, so the valid first series
  // is not drawn either.
  base::Error empty = PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{{1, 2}, {}});
  EXPECT_TRUE(Is(empty, ErrEmptySlice));
  EXPECT_EQ(empty.Message(), "Empty slice");
  EXPECT_TRUE(Rows(s).empty());
}

TEST(LineChart, RangesBeyondThePlotLimitAreRefused) {
  SimulationScreen s(20, 4);
  ASSERT_FALSE(s.Init());
  // The derived height is capped at 4194304 rows, so the scaled values stay in range and it is the
  // cell count that refuses these: about 4.2 million lines times 5 columns (two values and the
  // offset) exceed kMaxPlotCells.
  for (const std::vector<double>& series : std::vector<std::vector<double>>{
           {0, 1e8}, {-1e300, 1e300}, {0, std::numeric_limits<double>::max()}}) {
    EXPECT_TRUE(
        Is(PlotManyToScreen(s, 0, 0, std::vector<std::vector<double>>{series}), ErrChartTooLarge));
  }
  EXPECT_TRUE(Rows(s).empty());
}

}  // namespace
}  // namespace termchart
