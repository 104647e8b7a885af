/*
 * Checks node shapes through their public interface: name lookup, snap points, port numbers, table
 * columns and label tiers. Cases build a shape on a box of known size and compare its answers with
 * values worked out by hand. The expected numbers tie the parts together, since port numbers
 * follow from the lengths of the side lists and those of a table follow from its column count.
 * Column counts are therefore set before ports or points are read.
 */
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/shape.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vela/lib/panic/panic.h"

namespace vela::nodeshape {
namespace {

using geo::Orientation;
using geo::RelativePoint;
using Side = std::vector<RelativePoint>;

// The kind must be a name that New accepts: the expectation only records a failure, and the
// dereference below it still runs. ASSERT_TRUE is not usable here because the function returns a
// value.
Shape Make(std::string_view kind, double w, double h, double x = 0, double y = 0) {
  std::optional<Shape> shape = New(kind, geo::NewBox(geo::NewPoint(x, y), w, h));
  EXPECT_TRUE(shape.has_value()) << kind;
  return *shape;
}

// Copies the span into a vector, because spans have no equality operator and the copy no longer
// depends on the table's lifetime.
Side SideOf(const SnapPointTable& table, int side) {
  return Side(table.sides[side].begin(), table.sides[side].end());
}

// Besides rejecting near misses, this takes each code through String, New and kind() and expects
// the same code back, so the name table and the enumeration must keep the same order.
TEST(NodeShape, NewTakesExactKindNames) {
  geo::BoxRef box = geo::NewBox(geo::NewPoint(0, 0), 10, 10);
  EXPECT_FALSE(New("square", box).has_value());
  EXPECT_FALSE(New("Rectangle", box).has_value());
  std::optional<Shape> empty = New("", box);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind(), Kind::kSquare);
  EXPECT_EQ(empty->GetType(), "Square");
  EXPECT_EQ(empty->GetBox(), box);  // bound to the caller's box
  for (int code = 0; code < kKindCount; ++code) {
    Kind kind = static_cast<Kind>(code);
    std::optional<Shape> shape = New(String(kind), box);
    ASSERT_TRUE(shape.has_value()) << code;
    EXPECT_EQ(shape->kind(), kind);
    EXPECT_EQ(shape->GetType(), String(kind));
    // Every kind's port lists match its snap-point lists.
    SnapPointTable table = shape->SnapPointPercentages();
    // The Table reached by this loop has no columns yet, so its left and right lists hold a single
    // point each.
    EXPECT_EQ(table.sides[kSideTop].size(), shape->PortIndices(Orientation::kTop).size());
    EXPECT_EQ(table.sides[kSideLeft].size(), shape->PortIndices(Orientation::kLeft).size());
    EXPECT_EQ(table.sides[kSideBottom].size(), shape->PortIndices(Orientation::kBottom).size());
    EXPECT_EQ(table.sides[kSideRight].size(), shape->PortIndices(Orientation::kRight).size());
  }
  // 23 is the first code past Image, which is 22. The cast is well defined because the enumeration
  // has a fixed underlying type.
  EXPECT_EQ(String(static_cast<Kind>(23)), "");
  EXPECT_EQ(String(Kind::kC4Person), "C4Person");
}

// NewSquare is New("") without the optional: the same kind, outline and
// box, so a new node's shape is the same either way.
TEST(NodeShape, NewSquareIsTheEmptyName) {
  // Both shapes are built on this one box, so any difference in padding or path data must come
  // from the way they were made.
  geo::BoxRef box = geo::NewBox(geo::NewPoint(3, 4), 30, 20);
  Shape square = NewSquare(box);
  std::optional<Shape> named = New("", box);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(square.kind(), named->kind());
  EXPECT_EQ(square.GetType(), named->GetType());
  EXPECT_EQ(square.GetBox(), box);
  EXPECT_EQ(square.IsRectangular(), named->IsRectangular());
  EXPECT_EQ(square.GetDefaultPadding(), named->GetDefaultPadding());
  EXPECT_EQ(square.NumColumns(), 0);
  EXPECT_EQ(square.PortIndices(Orientation::kLeft), named->PortIndices(Orientation::kLeft));
  EXPECT_EQ(square.GetSVGPathData(), named->GetSVGPathData());
}

// Covers the kinds without a fixed table, except Document and Table, which have their own
// expectations in the next two tests.
TEST(NodeShape, ComputedSnapPoints) {
  struct Case {
    std::string_view kind;
    double w, h;
    Side top, left, bottom, right;
  };
  // Computed fractions are cut to three decimals, not rounded. Step's top edge at 100 wide ends at
  // 0.65, so its quarter point 0.1625 becomes 0.162 and its three-quarter point 0.4875 becomes
  // 0.487. Callout's body ends at 0.55 of the height, so the first side point is 0.25 * 0.55 =
  // 0.1375, cut to 0.137. Lengths vary too: Step has one right point and Callout has four bottom
  // points.
  for (const Case& c :
       std::initializer_list<Case>{{"Parallelogram",
                                    100,
                                    66,
                                    {{0.445, 0}, {0.63, 0}, {0.815, 0}},
                                    {{0.195, 0.25}, {0.13, 0.5}, {0.065, 0.75}},
                                    {{0.185, 1}, {0.37, 1}, {0.554, 1}},
                                    {{0.935, 0.25}, {0.87, 0.5}, {0.804, 0.75}}},
                                   {"Step",
                                    100,
                                    66,
                                    {{0.162, 0}, {0.325, 0}, {0.487, 0}},
                                    {{0.175, 0.25}, {0.35, 0.5}, {0.175, 0.75}},
                                    {{0.162, 1}, {0.325, 1}, {0.487, 1}},
                                    {{1, 0.5}}},
                                   {"Callout",
                                    160,
                                    100,
                                    {{0.25, 0}, {0.5, 0}, {0.75, 0}},
                                    {{0, 0.137}, {0, 0.275}, {0, 0.412}},
                                    {{0.165, 0.55}, {0.33, 0.55}, {0.5, 1}, {0.843, 0.55}},
                                    {{1, 0.137}, {1, 0.275}, {1, 0.412}}},
                                   {"Cylinder",
                                    100,
                                    66,
                                    {{0.231, 0.045}, {0.5, 0}, {0.768, 0.045}},
                                    {{0, 0.431}, {0, 0.5}, {0, 0.568}},
                                    {{0.231, 0.954}, {0.5, 1}, {0.768, 0.954}},
                                    {{1, 0.431}, {1, 0.5}, {1, 0.568}}},
                                   {"Queue",
                                    100,
                                    66,
                                    {{0.37, 0}, {0.5, 0}, {0.63, 0}},
                                    {{0.03, 0.231}, {0, 0.5}, {0.03, 0.768}},
                                    {{0.37, 1}, {0.5, 1}, {0.63, 1}},
                                    {{0.97, 0.231}, {1, 0.5}, {0.97, 0.768}}},
                                   {"Package",
                                    160,
                                    100,
                                    {{0.165, 0}, {0.33, 0}, {0.75, 0.34}},
                                    {{0, 0.505}, {0, 0.669}, {0, 0.835}},
                                    {{0.25, 1}, {0.5, 1}, {0.75, 1}},
                                    {{1, 0.505}, {1, 0.669}, {1, 0.835}}},
                                   {"StoredData",
                                    100,
                                    66,
                                    {{0.362, 0}, {0.575, 0}, {0.787, 0}},
                                    {{0.059, 0.163}, {0, 0.5}, {0.059, 0.836}},
                                    {{0.362, 1}, {0.575, 1}, {0.787, 1}},
                                    {{0.909, 0.163}, {0.85, 0.5}, {0.909, 0.836}}}}) {
    SCOPED_TRACE(c.kind);
    // The temporary shape is gone after this statement, but the table stays usable because
    // computed points live in the table's own storage.
    SnapPointTable table = Make(c.kind, c.w, c.h).SnapPointPercentages();
    EXPECT_EQ(SideOf(table, kSideTop), c.top);
    EXPECT_EQ(SideOf(table, kSideLeft), c.left);
    EXPECT_EQ(SideOf(table, kSideBottom), c.bottom);
    EXPECT_EQ(SideOf(table, kSideRight), c.right);
  }
}

TEST(NodeShape, ComputedSnapPointsFollowTheBox) {
  // The last bit of the curve evaluation decides the cut.
  EXPECT_EQ(SideOf(Make("Document", 100, 66).SnapPointPercentages(), kSideBottom),
            (Side{{0.25, 0.999}, {0.5, 0.861}, {0.75, 0.722}}));
  // The same quarter point comes out as 0.999 on the 100 by 66 box and 1.0 on this one, so a
  // result computed for one box cannot be reused for another.
  EXPECT_EQ(SideOf(Make("Document", 30, 20).SnapPointPercentages(), kSideBottom)[0],
            (RelativePoint{0.25, 1.0}));
  // Below 48 high, a cylinder's side points all sit at half height.
  EXPECT_EQ(SideOf(Make("Cylinder", 100, 40).SnapPointPercentages(), kSideLeft),
            (Side{{0, 0.5}, {0, 0.5}, {0, 0.5}}));
  // Below 60 wide, a callout's fourth bottom point is at the right edge.
  EXPECT_EQ(SideOf(Make("Callout", 50, 100).SnapPointPercentages(), kSideBottom)[3].x_percentage,
            1);
  // A resized box gives other points: the table is computed per call.
  geo::BoxRef box = geo::NewBox(geo::NewPoint(0, 0), 100, 66);
  Shape step = *New("Step", box);
  // The shape shares this box, so the write reaches it without a new call to New. The point's
  // inset stays 35 units while the width shrinks: 35 / 100 = 0.35 before, 35 / 40 = 0.875 now.
  box->width = 40;
  EXPECT_EQ(SideOf(step.SnapPointPercentages(), kSideLeft)[1], (RelativePoint{0.875, 0.5}));
}

// The header takes one row of the same height as a column, so column i of n is centred at (i +
// 1.5) / (n + 1). With two columns this gives 1.5 / 3 = 0.5 and 2.5 / 3 = 0.8333, cut to 0.833.
// Without columns, one point remains at half height.
TEST(NodeShape, TableColumnHeights) {
  struct Case {
    int64_t columns;
    std::vector<double> heights;
  };
  for (const Case& c : std::initializer_list<Case>{{0, {0.5}},
                                                   {1, {0.75}},
                                                   {2, {0.5, 0.833}},
                                                   {3, {0.375, 0.625, 0.875}},
                                                   {5, {0.25, 0.416, 0.583, 0.75, 0.916}}}) {
    SCOPED_TRACE(c.columns);
    Shape table = Make("Table", 200, 100);
    table.SetNumColumns(c.columns);
    SnapPointTable points = table.SnapPointPercentages();
    // The sizes are asserted, not just expected, because the loop below indexes both lists by the
    // expected length.
    ASSERT_EQ(points.sides[kSideLeft].size(), c.heights.size());
    ASSERT_EQ(points.sides[kSideRight].size(), c.heights.size());
    for (size_t i = 0; i < c.heights.size(); ++i) {
      EXPECT_EQ(points.sides[kSideLeft][i], (RelativePoint{0, c.heights[i]}));
      EXPECT_EQ(points.sides[kSideRight][i], (RelativePoint{1, c.heights[i]}));
    }
  }
}

// Numbers run on from side to side: a Square has 0 to 2 on top, 3 to 5 left, 6 to 8 at the bottom
// and 9 to 11 right.
TEST(NodeShape, PortNumbering) {
  Shape square = Make("Square", 10, 10);
  EXPECT_EQ(square.PortIndices(Orientation::kTopRight), (std::vector<int32_t>{0, 1, 2, 9, 10, 11}));
  // A corner lists its top or bottom side first, so the whole result need not ascend: here the
  // bottom ports 6 to 8 precede the left ports 3 to 5.
  EXPECT_EQ(square.PortIndices(Orientation::kBottomLeft), (std::vector<int32_t>{6, 7, 8, 3, 4, 5}));
  EXPECT_TRUE(square.PortIndices(Orientation::kNone).empty());
  EXPECT_EQ(square.CenterPortIndex(Orientation::kLeft), 4);
  EXPECT_EQ(square.CenterPortIndex(Orientation::kTopLeft), -1);
  // Only centre ports are paired, top with bottom (1 and 7) and left with right (4 and 10).
  EXPECT_EQ(*square.MirroredPortIndices(),
            (std::map<int32_t, int32_t>{{1, 7}, {7, 1}, {4, 10}, {10, 4}}));

  Shape table = Make("Table", 10, 10);
  // Four columns give four ports on each vertical side: top 0 to 2, left 3 to 6, bottom 7 to 9,
  // right 10 to 13.
  table.SetNumColumns(4);
  EXPECT_EQ(table.PortIndices(Orientation::kRight), (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(table.CenterPortIndex(Orientation::kLeft), -1);
  EXPECT_FALSE(table.MirroredPortIndices().has_value());
  EXPECT_TRUE(table.CenterPortIndices().empty());

  Shape package = Make("Package", 10, 10);
  EXPECT_EQ(package.CenterPortIndex(Orientation::kTop), 1);
  // Package has port 0 as an extra centre ahead of the four side centres, so those must be read
  // from the end of the list, not from its start.
  EXPECT_EQ(package.CenterPortIndices(), (std::vector<int32_t>{0, 1, 4, 7, 10}));
  Shape step = Make("Step", 10, 10);
  // Step's single right port is also that side's centre.
  EXPECT_EQ(step.CenterPortIndex(Orientation::kRight), 9);
  EXPECT_EQ(step.PortIndices(Orientation::kRight), (std::vector<int32_t>{9}));
  Shape c4 = Make("C4Person", 10, 10);
  // The single top port takes number 0, which moves the left side to 1 to 3 and the bottom to 4 to
  // 6, with its centre at 5.
  EXPECT_EQ(c4.PortIndices(Orientation::kLeft), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(c4.CenterPortIndex(Orientation::kBottom), 5);
}

TEST(NodeShape, NumColumnsOnlyForTables) {
  Shape circle = Make("Circle", 10, 10);
  // The call is ignored without an error, so callers need not check the kind first.
  circle.SetNumColumns(3);
  EXPECT_EQ(NumColumns(circle), 0);
  Shape table = Make("Table", 10, 10);
  SetNumColumns(table, 3);
  EXPECT_EQ(NumColumns(table), 3);
  // A negative count replaces the earlier 3 with 0; it does not leave the old count in place.
  table.SetNumColumns(-2);
  EXPECT_EQ(NumColumns(table), 0);
}

TEST(NodeShape, TableColumnPorts) {
  // The offset origin shows that ports are absolute: the right edge is at 10 + 200 = 210.
  Shape table = Make("Table", 200, 100, 10, 20);
  table.SetNumColumns(3);
  PortValue right = TableColumnPortValue(table, Orientation::kRight, 1);
  EXPECT_TRUE(right.found);
  EXPECT_EQ(right.x, 210);
  EXPECT_EQ(right.y, 83);  // 0.625 of 100 rounds half away to 63
  PortValue left = TableColumnPortValue(table, Orientation::kLeft, 1);
  EXPECT_EQ(left.x, 10);
  EXPECT_EQ(left.y, 83);
  EXPECT_FALSE(TableColumnPortValue(table, Orientation::kTop, 1).found);
  EXPECT_FALSE(TableColumnPortValue(Make("Square", 10, 10), Orientation::kLeft, 0).found);
  // Nine ports come before the right side (three each on top, left and bottom), so column 1 is 9 +
  // 1 = 10. On the left, column 2 is 3 + 2 = 5.
  EXPECT_EQ(TablePortIndex(table, Orientation::kRight, 1), (std::pair<int32_t, bool>{10, true}));
  EXPECT_EQ(TablePortIndex(table, Orientation::kLeft, 2), (std::pair<int32_t, bool>{5, true}));
  EXPECT_EQ(TablePortIndex(table, Orientation::kBottom, 2), (std::pair<int32_t, bool>{0, false}));
  // Three columns allow indices 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(TableColumnPortValue(table, Orientation::kRight, 3), panic::InvariantViolation);
  // For a table the column is checked before the side: Top alone would give not found, but the bad
  // column still throws.
  EXPECT_THROW(TablePortIndex(table, Orientation::kTop, -1), panic::InvariantViolation);
  Shape no_columns = Make("Table", 200, 100);
  // A table without columns still accepts column 0, which stands for its single port at half
  // height, 0.5 * 100 = 50. Column 1 is already out of range.
  EXPECT_EQ(TableColumnPortValue(no_columns, Orientation::kRight, 0).y, 50);
  EXPECT_THROW(TableColumnPortValue(no_columns, Orientation::kRight, 1), panic::InvariantViolation);
}

TEST(NodeShape, LabelPreferences) {
  Shape square = Make("Square", 10, 10);
  EXPECT_TRUE(square.LabelPositionPreferences(0).Has(label::kOutsideTopCenter));
  EXPECT_TRUE(square.LabelPositionPreferences(0).Has(label::kInsideMiddleCenter));
  EXPECT_FALSE(square.LabelPositionPreferences(0).Has(label::kInsideMiddleLeft));
  EXPECT_TRUE(square.LabelPositionPreferences(1).Has(label::kInsideMiddleLeft));
  // Tier 3 is a valid tier that is empty for Square, while tier 4 lies outside the range; both
  // give the same empty set.
  EXPECT_EQ(square.LabelPositionPreferences(3), LabelSet{});
  EXPECT_EQ(square.LabelPositionPreferences(4), LabelSet{});
  // 64 is the first code past the last bit. Has must reject it before shifting, as shifting a
  // 64-bit value by 64 is undefined.
  EXPECT_FALSE(square.LabelPositionPreferences(0).Has(64));
  Shape person = Make("Person", 10, 10);
  // Compares the whole set, so a second position added to this tier would fail here, unlike with
  // the Has checks.
  EXPECT_EQ(person.LabelPositionPreferences(0),
            (LabelSet{uint64_t{1} << label::kOutsideBottomCenter}));
  Shape image = Make("Image", 10, 10);
  EXPECT_TRUE(image.LabelPositionPreferences(2).Has(label::kOutsideBottomRight));
  // Every tier of a kind is disjoint from the others.
  for (int code = 0; code < kKindCount; ++code) {
    Shape shape = Make(String(static_cast<Kind>(code)), 10, 10);
    // Collects the positions of the tiers visited so far; a bit shared with the current tier would
    // give that position two ranks.
    uint64_t seen = 0;
    for (int tier = 0; tier < 4; ++tier) {
      uint64_t bits = shape.LabelPositionPreferences(tier).bits;
      EXPECT_EQ(seen & bits, 0u) << code;
      seen |= bits;
    }
  }
}

}  // namespace
}  // namespace vela::nodeshape
