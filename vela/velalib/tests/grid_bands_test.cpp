// Inserted and removed grid rows and columns: survivors make room, the band
// pops in at the end, or pops out before the gap closes.
#include <gtest/gtest.h>

#include "vela/velalib/grid_motion_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace grid_bands_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;

// Builds grids of 100 by 100 cells, hands the boards before and after a step to NewGridMotion, and
// checks which ids land in bands and with which kind: 1 for an inserted band, 2 for a removed one.
// SampleGridBand turns a kind and a time into slide progress, scale and opacity, and the frames of
// SampleGridMotion have to agree with it. Cells are placed by column and row, so an id can keep
// its cell while the place changes.
v2irizoz::Shape At(std::string id, int64_t col, int64_t row) {
  return Cell(std::move(id), 100 * col, 100 * row, 100, 100);
}

// NewGridMotion takes the tree as a raw pointer, so the Step that owns it has to be alive during
// the call.
struct Step {
  v2irizoz::Diagram board;
  std::shared_ptr<velagraph::Graph> tree;
};

Step Grid(std::vector<v2irizoz::Shape> cells, int64_t width, int64_t height) {
  std::vector<std::string> ids{"g"};
  std::vector<v2irizoz::Shape> shapes{Cell("g", 0, 0, width, height)};
  for (v2irizoz::Shape& c : cells) {
    // The id has to be copied before the next statement moves the cell away.
    ids.push_back(c.id);
    shapes.push_back(std::move(c));
  }
  return {Board(std::move(shapes)), Tree(ids, {"g"})};
}

TEST(VelaGridBands, MiddleRowInserted) {
  Step before =
      Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.c", 0, 1), At("g.d", 1, 1)}, 200, 200);
  Step after = Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.e", 0, 1), At("g.f", 1, 1),
                     At("g.c", 0, 2), At("g.d", 1, 2)},
                    200, 300);
  auto m = NewGridMotion(before.board, after.board, before.tree.get(), after.tree.get());
  ASSERT_NE(m, nullptr);
  // g.a and g.b keep their places and are absent. g.c and g.d slide from y 100 to y 200 and carry
  // the same kind as the new cells and the grid itself.
  std::map<std::string, int, std::less<>> want{
      {"g", 1}, {"g.c", 1}, {"g.d", 1}, {"g.e", 1}, {"g.f", 1}};
  EXPECT_EQ(m->bands, want);
  // The same step backwards removes the band.
  auto back = NewGridMotion(after.board, before.board, after.tree.get(), before.tree.get());
  ASSERT_NE(back, nullptr);
  for (auto& [id, kind] : want) kind = 2;
  EXPECT_EQ(back->bands, want);
  // The lower row slides down first; the new row pops in at the end.
  v2irizoz::Diagram frame = SampleGridMotion(*m, after.board, 500, 1000);
  for (const v2irizoz::Shape& s : *frame.shapes) {
    EXPECT_NE(s.id, "g.e");  // pops over 780-1000 ms
    if (s.id == "g.c") {
      EXPECT_EQ(s.pos.y, GridLerpInt(100, 200, SampleGridBand(1, 500, 1000).progress));
    }
  }
}

// A motion is still made in these cases; just the band is refused.
TEST(VelaGridBands, NoBand) {
  struct Case {
    const char* name;
    Step before;
    Step after;
  } cases[] = {
      {"one column gains a row", Grid({At("g.a", 0, 0), At("g.c", 0, 1)}, 100, 200),
       Grid({At("g.a", 0, 0), At("g.e", 0, 1), At("g.f", 0, 2), At("g.c", 0, 3)}, 100, 400)},
      {"a survivor changes its column",
       Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.c", 0, 1), At("g.d", 1, 1)}, 200, 200),
       Grid({At("g.b", 0, 0), At("g.a", 1, 0), At("g.e", 0, 1), At("g.f", 1, 1), At("g.c", 0, 2),
             At("g.d", 1, 2)},
            200, 300)},
      {"the row is appended",
       Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.c", 0, 1), At("g.d", 1, 1)}, 200, 200),
       Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.c", 0, 1), At("g.d", 1, 1), At("g.e", 0, 2),
             At("g.f", 1, 2)},
            200, 300)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewGridMotion(c.before.board, c.after.board, c.before.tree.get(), c.after.tree.get());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->bands.empty());
  }
  // The new row's cells were on the board before, outside the grid.
  Step before =
      Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.c", 0, 1), At("g.d", 1, 1)}, 200, 200);
  // Added to the board alone: the tree made by Grid does not list them. They stand at x 400, past
  // the grid's width of 200.
  before.board.shapes->push_back(Cell("g.e", 400, 0));
  before.board.shapes->push_back(Cell("g.f", 400, 100));
  Step after = Grid({At("g.a", 0, 0), At("g.b", 1, 0), At("g.e", 0, 1), At("g.f", 1, 1),
                     At("g.c", 0, 2), At("g.d", 1, 2)},
                    200, 300);
  auto m = NewGridMotion(before.board, after.board, before.tree.get(), after.tree.get());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->bands.empty());
}

// An insertion slides from 0 and pops from 300 - 150 = 150, so at 94 the slide is at 94 / 188 =
// 0.5. A removal pops out first and slides from 300 - 188 = 112, so at 206 it is at (206 - 112) /
// 188 = 0.5.
TEST(VelaGridBands, Timing) {
  // D = 300: pop window 150 ms, slide 188 ms.
  struct Case {
    int kind;
    int64_t t;
    double progress, scale, opacity;
  } cases[] = {
      {1, 0, 0, 0.4, 0},   {1, 94, 0.5, 0.4, 0}, {1, 150, GridEase(150.0 / 188), 0.4, 0},
      {1, 300, 1, 1, 1},   {2, 0, 0, 1, 1},      {2, 206, 0.5, 0.4, 0},
      {2, 300, 1, 0.4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " at " << c.t);
    GridBandSample s = SampleGridBand(c.kind, c.t, 300);
    EXPECT_DOUBLE_EQ(s.progress, c.progress);
    EXPECT_DOUBLE_EQ(s.scale, c.scale);
    EXPECT_DOUBLE_EQ(s.opacity, c.opacity);
  }
  // The pop of an inserted band runs over 150-300 ms.
  EXPECT_GT(SampleGridBand(1, 151, 300).opacity, 0);
}

}  // namespace grid_bands_test
}  // namespace vela::velalib::internal
