/*
 * Checks the size limits of a grid and the lookups that relate an object to the grids around it.
 * The limits are tested as plain numbers, with no graph involved. The lookups run on a small tree
 * built by hand, in which one grid is nested inside another. Both tests walk a table of cases and
 * trace the current row, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>

#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace {

TEST(VelaGraphGrid, CapacityWithinTheLimits) {
  struct Case {
    int64_t rows, columns;
    int64_t cells;  // -1: refused with `message`
    std::string message;
  };
  // The side limit is reported independently of the cell limit: 10001 by 1 has only 10001 cells,
  // yet is refused for its side. Both limits are inclusive, so 10000 by 100 passes with exactly
  // 1000000 cells.
  for (const Case& c : std::initializer_list<Case>{
           {0, 5, -1, "grid dimensions must be positive, got 0 by 5"},
           {5, -1, -1, "grid dimensions must be positive, got 5 by -1"},
           {10001, 1, -1, "grid dimensions 10001 by 1 exceed the maximum of 10000 rows or columns"},
           {1, 10001, -1, "grid dimensions 1 by 10001 exceed the maximum of 10000 rows or columns"},
           {1000, 1000, 1000000, ""},
           {1000, 1001, -1, "grid dimensions 1000 by 1001 exceed the limit of 1000000 cells"},
           {1001, 1000, -1, "grid dimensions 1001 by 1000 exceed the limit of 1000000 cells"},
           {10000, 100, 1000000, ""},
           {10000, 101, -1, "grid dimensions 10000 by 101 exceed the limit of 1000000 cells"},
           {1, 1, 1, ""},
       }) {
    SCOPED_TRACE(std::to_string(c.rows) + " by " + std::to_string(c.columns));
    auto cells = GridCapacity(c.rows, c.columns);
    if (c.cells < 0) {
      ASSERT_FALSE(cells.ok());
      EXPECT_EQ(cells.error().Message(), c.message);
    } else {
      ASSERT_TRUE(cells.ok()) << cells.error().Message();
      EXPECT_EQ(*cells, c.cells);
    }
  }
}

// Grids are found around an object: the nearest, the outermost, and the
// cell on the way up.
TEST(VelaGraphGrid, GridsAroundAnObject) {
  auto g = NewGraph();
  Object* outer = g->root->NewObject("outer");
  // Rows alone make a grid here, and columns alone do so for `inner`.
  outer->MutableAttributes().grid_rows = Scalar{.value = "2"};
  Object* inner = outer->NewObject("inner");
  inner->MutableAttributes().grid_columns = Scalar{.value = "3"};
  Object* cell = inner->NewObject("cell");
  Object* deep = cell->NewObject("deep");
  Object* plain = g->root->NewObject("plain");
  struct Case {
    const char* name;
    Object* of;
    Object *closest_grid, *closest_cell, *top_grid;
  };
  // A grid counts as its own closest grid. `inner` is also a cell, being a direct child of
  // `outer`, while `outer` has no grid above it and so no cell.
  for (const Case& c : std::initializer_list<Case>{
           {"deep", deep, inner, cell, outer},
           {"cell", cell, inner, cell, outer},
           {"inner grid", inner, inner, inner, outer},
           {"outer grid", outer, outer, nullptr, outer},
           {"plain", plain, nullptr, nullptr, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.of->ClosestGridDiagram(), c.closest_grid);
    EXPECT_EQ(c.of->ClosestGridCell(), c.closest_cell);
    EXPECT_EQ(c.of->TopGridDiagram(), c.top_grid);
  }
  EXPECT_TRUE(inner->IsGridDiagram());
  EXPECT_FALSE(cell->IsGridDiagram());
}

}  // namespace
}  // namespace vela::velagraph
