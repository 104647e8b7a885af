// Cells that open into a nested grid or close back: the motion narrows to
// the fold window, the caption slides, the contents appear clipped.
#include <gtest/gtest.h>

#include "vela/velalib/grid_motion_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace grid_folds_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;

// A board whose grid g has a cell g.a that opens: it grows from 100 by 60 to 300 by 200 and gains
// g.a.x and g.a.y, while g.b is pushed from x 110 to 310. The trees must agree: g.a is a grid in
// the open tree but not in the closed one. Swapping both pairs gives the closing motion.
struct Opening {
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 500, 300), Cell("g.a", 0, 0), Cell("g.b", 110, 0)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 500, 300), Cell("g.a", 0, 0, 300, 200), Cell("g.a.x", 10, 40),
             Cell("g.a.y", 150, 40), Cell("g.b", 310, 0)});
  std::shared_ptr<velagraph::Graph> closed = Tree({"g", "g.a", "g.b"}, {"g"});
  std::shared_ptr<velagraph::Graph> open =
      Tree({"g", "g.a", "g.a.x", "g.a.y", "g.b"}, {"g", "g.a"});
};

TEST(VelaGridFolds, OpeningFoldTiming) {
  Opening f;
  auto m = NewGridMotion(f.before, f.after, f.closed.get(), f.open.get());
  ASSERT_NE(m, nullptr);
  const GridMotionDetail& d = *m->detail;
  ASSERT_EQ(d.folds.size(), 1u);
  EXPECT_TRUE(d.folds.at("g.a").opening);
  EXPECT_EQ(d.fold_start, 0);
  EXPECT_EQ(d.fold_end, 0.72);
  // x is already covered by the closed cell's reach: it starts at the middle.
  EXPECT_DOUBLE_EQ(d.details.at("g.a.x").reveal_start, 0.36);
  // The cell widens from 100 to 300, so y waits until the growth reaches 253, just past its right
  // edge at 150 + 100 = 250. That is 153 / 200 = 0.765 of the fold window, or about 0.551 of the
  // whole motion.
  EXPECT_DOUBLE_EQ(d.details.at("g.a.y").reveal_start, 0.72 * (253.0 - 100) / 200);
  // The motion is done at 72 %.
  v2irizoz::Diagram frame = SampleGridMotion(*m, f.after, 720, 1000);
  EXPECT_EQ(frame.shapes->at(1).width, 300);
  // Closing the cell again: contents go first, the cell shrinks from 28 %.
  auto back = NewGridMotion(f.after, f.before, f.open.get(), f.closed.get());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->detail->folds.at("g.a").opening);
  EXPECT_EQ(back->detail->fold_start, 0.28);
  EXPECT_EQ(back->detail->fold_end, 1);
  EXPECT_EQ(SampleGridMotion(*back, f.before, 280, 1000).shapes->at(1).width, 300);
}

// Each row breaks one condition for a fold and keeps the others: g.a must be a grid on the next
// board, be a rectangle and end up larger than it was.
TEST(VelaGridFolds, NoFold) {
  struct Case {
    const char* name;
    std::vector<std::string> grids;
    std::string type;
    int64_t open_width;
  } cases[] = {
      {"gains children but is no grid", {"g"}, "rectangle", 300},
      {"not a plain rectangle", {"g", "g.a"}, "oval", 300},
      {"does not grow", {"g", "g.a"}, "rectangle", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2irizoz::Shape closed = Cell("g.a", 0, 0);
    v2irizoz::Shape open = Cell("g.a", 0, 0, c.open_width, 60);
    closed.type = open.type = c.type;
    v2irizoz::Diagram before = Board({Cell("g", 0, 0, 500, 300), closed, Cell("g.b", 110, 0)});
    v2irizoz::Diagram after = Board(
        {Cell("g", 0, 0, 500, 300), open, Cell("g.a.x", 10, 10, 10, 10), Cell("g.b", 310, 0)});
    auto prev = Tree({"g", "g.a", "g.b"}, {"g"});
    auto next = Tree({"g", "g.a", "g.a.x", "g.b"}, c.grids);
    auto m = NewGridMotion(before, after, prev.get(), next.get());
    // g.b slides from 110 to 310 in each row, so a plan exists even without a fold and the checks
    // below read a real, empty fold map.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->detail->folds.empty());
    EXPECT_EQ(m->detail->fold_end, 1);
  }
}

TEST(VelaGridFolds, Caption) {
  v2irizoz::Shape closed = Cell("g.a", 0, 0, 100, 60);
  v2irizoz::Shape open = Cell("g.a", 0, 0, 300, 200);
  closed.label_position = "INSIDE_MIDDLE_CENTER";
  open.label_position = "INSIDE_TOP_LEFT";
  // The fold refers to closed and open by pointer, so the edits in the loop reach it without
  // building it again.
  GridFold fold{&closed, &open, true};
  struct Case {
    const char* name;
    std::string language;
    bool icon;
    std::string open_position;
    double l;
    // Halfway between (40, 19.5) and (5, 5) lies (22.5, 12.25), which rounds to (23, 12). Rows
    // with no point must leave the field unset.
    std::optional<v2irizoz::Point> top_left;
    std::string position;
  } cases[] = {
      // Closed: (50 - 10, 30 - 10.5) = (40, 19.5); open: (5, 5).
      {"slides", "", false, "INSIDE_TOP_LEFT", 0.5, v2irizoz::Point{23, 12}, "frame"},
      {"starts closed", "", false, "INSIDE_TOP_LEFT", 0, std::nullopt, "INSIDE_MIDDLE_CENTER"},
      {"ends open", "", false, "INSIDE_TOP_LEFT", 1, std::nullopt, "INSIDE_TOP_LEFT"},
      {"markdown label", "markdown", false, "INSIDE_TOP_LEFT", 0.5, std::nullopt, "frame"},
      {"icon", "", true, "INSIDE_TOP_LEFT", 0.5, std::nullopt, "frame"},
      {"outside position", "", false, "OUTSIDE_TOP_LEFT", 0.5, std::nullopt, "frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed.language = c.language;
    open.label_position = c.open_position;
    v2irizoz::Shape frame = open;
    // The marker shows whether the position was written: at l = 0 and 1 Caption puts the closed or
    // open cell's own position there, in between it leaves the field alone.
    frame.label_position = "frame";
    if (c.icon) frame.icon.emplace();
    fold.Caption(frame, c.l);
    EXPECT_EQ(frame.motion_label_top_left, c.top_left);
    EXPECT_EQ(frame.label_position, c.position);
  }
}

TEST(VelaGridFolds, ContentsAreClippedToTheCellsInnerBox) {
  v2irizoz::Shape closed = Cell("g.a", 0, 0, 2, 2);
  v2irizoz::Shape open = Cell("g.a", 0, 0, 102, 102);
  v2irizoz::Shape child = Cell("g.a.x", 10, 10, 20, 20);
  GridFold fold{&closed, &open, true};
  GridFoldDetail detail{&fold, &child, 0};
  struct Case {
    double l;
    double want;
    // At l = 0.5 the cell is 2 + 0.5 * 100 = 52 wide, and a border of 1 on each side leaves a clip
    // of 50 starting at (1, 1). At l = 0 the same sum leaves 2 - 2 = 0.
    std::optional<v2irizoz::MotionClip> clip;
  } cases[] = {
      {0, 0, std::nullopt},                           // no 1-unit inner box yet
      {0.01, 1, v2irizoz::MotionClip{{1, 1}, 1, 1}},  // 3 wide, border 1
      {0.5, 1, v2irizoz::MotionClip{{1, 1}, 50, 50}},
      {1, 1, std::nullopt},  // open: no clip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l);
    v2irizoz::Shape frame = child;
    EXPECT_EQ(detail.Sample(0.5, c.l, frame), c.want);
    EXPECT_EQ(frame.motion_clip, c.clip);
  }
  // Before its reveal starts the shape is hidden and left alone.
  GridFoldDetail late{&fold, &child, 0.6};
  v2irizoz::Shape frame = child;
  EXPECT_EQ(late.Sample(0.5, 0.5, frame), 0);
  // Comparing the whole shape shows that no clip is written either.
  EXPECT_EQ(frame, child);
}

}  // namespace grid_folds_test
}  // namespace vela::velalib::internal
