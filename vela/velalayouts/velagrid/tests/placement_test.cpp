/*
 * Checks how a grid is read from its settings and how its cells end up sized and placed. Apart
 * from the table of position runs, the tests build a board from source text and work at one of two
 * levels: NewGridDiagram, with LayoutEvenly after it, gives the bare grid model, and PlaceCells
 * runs the whole placement. On success PlaceCells holds a callable, and the tests read final boxes
 * only after calling it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velagrid/grid.h"
#include "vela/velalayouts/velagrid/grid_internal.h"

namespace vela::velagrid {
namespace placement_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

// Rows and columns as given, grown to hold every cell in the direction
// written first.
TEST(VelaGridPlacement, Dimensions) {
  struct Case {
    std::string grid;
    int cells;
    int64_t rows, columns;
    bool row_directed;
  };
  // The count written first is the one that grows. With 2 by 2 and 7 cells, rows become 4, since 3
  // * 2 = 6 is too few; written the other way round, columns become 4. A lone count drops to the
  // number of cells, 3 rows becoming 2 for 2 cells, and the undeclared one stays 0.
  for (const Case& c : std::initializer_list<Case>{
           {"grid-rows: 3", 2, 2, 0, true},
           {"grid-columns: 5", 3, 0, 3, false},
           {"grid-rows: 2; grid-columns: 2", 7, 4, 2, true},
           {"grid-columns: 2; grid-rows: 2", 7, 2, 4, false},
           {"grid-rows: 2; grid-columns: 3", 5, 2, 3, true},
       }) {
    SCOPED_TRACE(c.grid);
    std::string text = "g: {" + c.grid + "\n";
    for (int i = 0; i < c.cells; ++i) text += "c" + std::to_string(i) + "\n";
    auto g = SizedBoard(text + "}\n");
    ASSERT_NE(g, nullptr);
    auto gd = internal::NewGridDiagram(Find(*g, {"g"}));
    ASSERT_TRUE(gd.ok()) << gd.error().Message();
    EXPECT_EQ(gd->rows, c.rows);
    EXPECT_EQ(gd->columns, c.columns);
    EXPECT_EQ(gd->row_directed, c.row_directed);
  }
}

TEST(VelaGridPlacement, BadDimensions) {
  // One board serves the whole table. Bad values are written straight into the attributes, so the
  // errors come from NewGridDiagram and not from reading the source text.
  auto g = SizedBoard("g: {grid-rows: 2; a}\n");
  velagraph::Object* grid = Find(*g, {"g"});
  struct Case {
    std::string rows, columns, want;
  };
  // 1000 by 1001 passes the limit of 10000 on each count but makes 1001000 cells, so it reaches
  // the check on the product.
  for (const Case& c : std::initializer_list<Case>{
           {"0", "", "invalid grid-rows \"0\""},
           {"x", "", "invalid grid-rows \"x\""},
           {"10001", "", "grid-rows 10001 exceeds the maximum of 10000"},
           {"", "-3", "invalid grid-columns \"-3\""},
           {"1000", "1001", "grid dimensions 1000 by 1001 exceed the limit of 1000000 cells"},
           {"2", "gap", "grid gap 1000000000 is outside 0 to 1000000"},
       }) {
    SCOPED_TRACE(c.want);
    // Clearing the settings keeps one case from failing on another's value, such as 10001 rows
    // still set when the columns are "-3".
    grid->MutableAttributes().grid_rows.reset();
    grid->MutableAttributes().grid_columns.reset();
    if (!c.rows.empty()) grid->MutableAttributes().grid_rows = velagraph::Scalar{c.rows};
    grid->MutableAttributes().grid_gap.reset();
    // The word gap in the columns field is a marker, not a count.
    if (c.columns == "gap") {
      grid->MutableAttributes().grid_gap = velagraph::Scalar{"1000000000"};
    } else if (!c.columns.empty()) {
      grid->MutableAttributes().grid_columns = velagraph::Scalar{c.columns};
    }
    auto gd = internal::NewGridDiagram(grid);
    ASSERT_FALSE(gd.ok());
    EXPECT_EQ(gd.error().Message(), c.want);
  }
}

// Cells get default label and icon positions before they are arranged.
TEST(VelaGridPlacement, CellDefaults) {
  auto g = SizedBoard(
      "grid-rows: 1\n"
      "i: {icon: https://x.test/i.png}\n"
      "p: {shape: person}\n"
      "m: {shape: image; icon: https://x.test/i.png}\n"
      "t: {shape: text}\n"
      "r\n");
  auto done = PlaceCells(layout_test_support::QuietContext(), *g, nullptr);
  ASSERT_TRUE(done.ok()) << done.error().Message();
  (*done)({});
  // The icon takes the middle, so the label of i goes to the top; r has no icon and its label gets
  // the middle.
  EXPECT_EQ(Find(*g, {"i"})->icon_position(), std::optional<std::string>("INSIDE_MIDDLE_CENTER"));
  EXPECT_EQ(Find(*g, {"i"})->label_position(), std::optional<std::string>("INSIDE_TOP_CENTER"));
  EXPECT_EQ(Find(*g, {"p"})->label_position(), std::optional<std::string>("OUTSIDE_BOTTOM_CENTER"));
  EXPECT_EQ(Find(*g, {"m"})->label_position(), std::optional<std::string>("OUTSIDE_BOTTOM_CENTER"));
  EXPECT_FALSE(Find(*g, {"t"})->label_position().has_value());
  EXPECT_EQ(Find(*g, {"r"})->label_position(), std::optional<std::string>("INSIDE_MIDDLE_CENTER"));
}

// The even arrangement: rows as tall as their tallest cell, columns as
// wide as their widest; gaps count the declared rows and columns.
TEST(VelaGridPlacement, EvenArrangement) {
  // Four cells in a 3 by 3 grid: a, b and c fill the first row, d starts the second and the third
  // stays empty.
  auto g = SizedBoard(
      "g: \"\" {grid-rows: 3; grid-columns: 3\n"
      "a: \"\" {width: 100; height: 50}\nb: \"\" {width: 50; height: 80}\n"
      "c: \"\" {width: 60; height: 60}\nd: \"\" {shape: circle; width: 30}\n}\n");
  velagraph::Object* grid = Find(*g, {"g"});
  auto gd = internal::NewGridDiagram(grid);
  ASSERT_TRUE(gd.ok());
  gd->LayoutEvenly();
  EXPECT_EQ(gd->width, 100 + 50 + 60 + 2 * 40);
  // The empty third row adds no height but its gap still counts: 80 from b, 30 from d and two gaps
  // of 40 make 190.
  EXPECT_EQ(gd->height, 80 + 30 + 2 * 40);
  EXPECT_EQ(Find(*g, {"g", "b"})->box()->top_left->ToString(), "(140, 0)");
  EXPECT_EQ(Find(*g, {"g", "d"})->box()->top_left->ToString(), "(0, 120)");
  // Every cell took its slot's size.
  EXPECT_EQ(Find(*g, {"g", "a"})->box()->height, 80);
  // LayoutEvenly alone stretches even the circle, from 30 to its column's 100; the round shape
  // comes back only through PlaceCells.
  EXPECT_EQ(Find(*g, {"g", "d"})->box()->width, 100);
}

// A circle in a stretched slot goes back to a circle, centred.
TEST(VelaGridPlacement, AspectRatioKept) {
  auto g = SizedBoard(
      "grid-columns: 1\n"
      "wide: \"\" {width: 300; height: 40}\n"
      "round: \"\" {shape: circle; width: 40; height: 40}\n");
  auto done = PlaceCells(layout_test_support::QuietContext(), *g, nullptr);
  ASSERT_TRUE(done.ok());
  (*done)({});
  velagraph::Object* round = Find(*g, {"round"});
  velagraph::Object* wide = Find(*g, {"wide"});
  EXPECT_EQ(round->box()->width, 40);
  EXPECT_EQ(round->box()->height, 40);
  // (300 - 40) / 2 = 130, measured from wide so that the grid's own position doesn't matter.
  EXPECT_EQ(round->box()->top_left->x - wide->box()->top_left->x, 130);
}

// A position's run is the one its name begins with, for every value and a
// few without a name.
TEST(VelaGridPlacement, PositionRunsFollowTheNames) {
  struct Prefix {
    std::string_view name;
    internal::Run run;
  };
  using internal::Run;
  // No entry is the beginning of another, so at most one matches a name and the order of the table
  // doesn't matter.
  const Prefix prefixes[] = {
      {"OUTSIDE_TOP_", Run::kOutsideTop},     {"OUTSIDE_LEFT_", Run::kOutsideLeft},
      {"OUTSIDE_RIGHT_", Run::kOutsideRight}, {"OUTSIDE_BOTTOM_", Run::kOutsideBottom},
      {"INSIDE_TOP_", Run::kInsideTop},       {"INSIDE_MIDDLE_", Run::kInsideMiddle},
      {"INSIDE_BOTTOM_", Run::kInsideBottom}, {"BORDER_TOP_", Run::kBorderTop},
      {"BORDER_LEFT_", Run::kBorderLeft},     {"BORDER_RIGHT_", Run::kBorderRight},
      {"BORDER_BOTTOM_", Run::kBorderBottom},
  };
  for (int p = -3; p <= label::kUnlockedBottom + 3; ++p) {
    const auto position = static_cast<label::Position>(p);
    const std::string_view name = label::String(position);
    SCOPED_TRACE(std::to_string(p) + " " + std::string(name));
    Run want = Run::kNone;
    for (const Prefix& prefix : prefixes) {
      // substr cuts a name shorter than the prefix without throwing, so an empty name matches
      // nothing and want stays kNone.
      if (name.substr(0, prefix.name.size()) == prefix.name) want = prefix.run;
    }
    EXPECT_EQ(internal::RunOf(position), want);
  }
}

// Without gap settings the container is padded 60 on every side; with a
// zero grid-gap only its label takes room.
TEST(VelaGridPlacement, ContainerPadding) {
  for (bool gap : {false, true}) {
    SCOPED_TRACE(gap);
    auto g = SizedBoard(std::string("grid-rows: 1\n") + (gap ? "grid-gap: 0\n" : "") +
                        "a: \"\" {width: 100; height: 100}\n");
    auto done = PlaceCells(layout_test_support::QuietContext(), *g, nullptr);
    ASSERT_TRUE(done.ok());
    (*done)({});
    // One cell of 100 plus 60 on both sides gives 220. The container has no label here, so a zero
    // gap leaves just the cell.
    EXPECT_EQ(g->root->box()->width, gap ? 100 : 220);
    EXPECT_EQ(g->root->box()->height, gap ? 100 : 220);
  }
}

}  // namespace placement_test
}  // namespace vela::velagrid

namespace vela::velagrid {
namespace placement_test {

// A cell's self-loop gets room: the next cell moves past the loop; a grid
// of one cell routes its loops with nothing moved.
TEST(VelaGridPlacement, LoopsGetRoom) {
  auto g = SizedBoard(
      "grid-rows: 1\na: \"\" {width: 100; height: 100}\nb: \"\" {width: 100; height: 100}\n"
      "a -> a\na -> a\na -> a\n");
  auto done = PlaceCells(layout_test_support::QuietContext(), *g, nullptr);
  ASSERT_TRUE(done.ok());
  (*done)({});
  velagraph::Object* b = Find(*g, {"b"});
  double loop_right = 0;  // the third loop runs 56 right of a, past the gap of 40
  for (const auto& p : g->edges[2]->route()) loop_right = std::max(loop_right, p->x);
  // Loops step out by 16 from 24, so the third is 24 + 2 * 16 = 56 beyond a's width of 100.
  EXPECT_EQ(loop_right - Find(*g, {"a"})->box()->top_left->x, 156);
  // With the plain gap b would start at 140, inside the loop.
  EXPECT_GE(b->box()->top_left->x, loop_right);
  auto one = SizedBoard("grid-rows: 1\na: \"\" {width: 100; height: 100}\na -> a\na -> a\n");
  auto one_done = PlaceCells(layout_test_support::QuietContext(), *one, nullptr);
  ASSERT_TRUE(one_done.ok());
  // The callable isn't called here: with a single cell the loops already have routes when
  // PlaceCells returns.
  EXPECT_EQ(one->edges[0]->route().size(), 4u);
  EXPECT_EQ(one->edges[1]->route()[1]->x - one->edges[0]->route()[1]->x, 16);
}

}  // namespace placement_test
}  // namespace vela::velagrid
