/*
 * Checks the fixed snap points that FixedSnapPoints looks up by kind. The tests cover which kinds
 * get no entry at all, which ones share the square's entry, how many points lie on each side, and
 * a few exact coordinates.
 */
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/snap_points.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vela::nodeshape {
namespace {

using geo::RelativePoint;

// A null result is how the lookup says that a kind has no fixed entry, so callers have to test for
// it. The last value is kKindCount itself cast to a Kind, which must give null as well.
TEST(SnapPoints, KindsWithComputedPointsHaveNoFixedEntry) {
  for (Kind kind : {Kind::kParallelogram, Kind::kDocument, Kind::kCylinder, Kind::kQueue,
                    Kind::kPackage, Kind::kStep, Kind::kCallout, Kind::kStoredData, Kind::kTable,
                    static_cast<Kind>(kKindCount)}) {
    EXPECT_EQ(FixedSnapPoints(kind), nullptr) << static_cast<int>(kind);
  }
}

TEST(SnapPoints, SquareLikeKindsShareTheSquaresPoints) {
  const SnapPoints* square = FixedSnapPoints(Kind::kSquare);
  ASSERT_NE(square, nullptr);
  for (Kind kind : {Kind::kRealSquare, Kind::kPage, Kind::kCircle, Kind::kClass, Kind::kText,
                    Kind::kCode, Kind::kImage}) {
    // Compares addresses, not coordinates: an equal copy of the square's entry would fail here.
    EXPECT_EQ(FixedSnapPoints(kind), square) << static_cast<int>(kind);
  }
  EXPECT_EQ(square->top[0], (RelativePoint{0.25, 0}));
  EXPECT_EQ(square->right[2], (RelativePoint{1, 0.75}));
}

TEST(SnapPoints, PortCountsPerSide) {
  // The counts run top, left, bottom, right, so {1, 3, 3, 3} for kC4Person means one point on top
  // and three on each other side.
  struct Case {
    Kind kind;
    size_t top, left, bottom, right;
  };
  for (const Case& c : std::initializer_list<Case>{{Kind::kDiamond, 1, 1, 1, 1},
                                                   {Kind::kCloud, 3, 2, 3, 2},
                                                   {Kind::kPerson, 3, 2, 3, 2},
                                                   {Kind::kC4Person, 1, 3, 3, 3},
                                                   {Kind::kOval, 3, 3, 3, 3},
                                                   {Kind::kHexagon, 3, 3, 3, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const SnapPoints* points = FixedSnapPoints(c.kind);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->top.size(), c.top);
    EXPECT_EQ(points->left.size(), c.left);
    EXPECT_EQ(points->bottom.size(), c.bottom);
    EXPECT_EQ(points->right.size(), c.right);
  }
}

TEST(SnapPoints, WorkedValues) {
  // Points are fractions of the shape's box, with y growing downward: {0.5, 1} is the middle of
  // the bottom side.
  const SnapPoints& diamond = *FixedSnapPoints(Kind::kDiamond);
  EXPECT_EQ(diamond.top[0], (RelativePoint{0.5, 0}));
  EXPECT_EQ(diamond.left[0], (RelativePoint{0, 0.5}));
  EXPECT_EQ(diamond.bottom[0], (RelativePoint{0.5, 1}));
  EXPECT_EQ(diamond.right[0], (RelativePoint{1, 0.5}));
  const SnapPoints& person = *FixedSnapPoints(Kind::kPerson);
  EXPECT_EQ(person.top[0], (RelativePoint{0.21, 0.122}));  // on the shoulder
  EXPECT_EQ(person.top[1], (RelativePoint{0.5, 0}));
  EXPECT_EQ(FixedSnapPoints(Kind::kCloud)->left[1], (RelativePoint{0.066, 0.935}));
  EXPECT_EQ(FixedSnapPoints(Kind::kHexagon)->right[0], (RelativePoint{0.875, 0.25}));
  EXPECT_EQ(FixedSnapPoints(Kind::kOval)->bottom[2], (RelativePoint{0.75, 0.934}));
}

}  // namespace
}  // namespace vela::nodeshape
