/*
 * Checks the plane geometry helpers: min and max, affine matrices, bounds, box validation and the
 * fitting of a source box into a destination. Expected values are worked out by hand and compared
 * exactly where the arithmetic is exact, with a tolerance where rotations bring in rounding.
 * Several cases pin down edge behaviour, such as NaN, empty bounds and which error is reported
 * first.
 */
#include "vela/v2azoraduva/velaodara/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void ExpectNear(Point got, Point want) {
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
}

TEST(Geometry, MinMaxFollowTheInfinityNaNAndSignedZeroRule) {
  // An infinity that already decides the result beats NaN; against an ordinary number NaN wins.
  EXPECT_EQ(Min(-kInf, kNaN), -kInf);
  EXPECT_EQ(Max(kNaN, kInf), kInf);
  EXPECT_TRUE(std::isnan(Min(1, kNaN)));
  // 0.0 == -0.0 is true, so the sign bit has to be read.
  EXPECT_TRUE(std::signbit(Min(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(Max(-0.0, 0.0)));
}

TEST(Geometry, MatrixProductAppliesRightFirst) {
  // Scaling first takes (1,1) to (2,2) and then to (12,2); translating first gives (11,1) and then
  // (22,2).
  EXPECT_EQ(Translate(10, 0).Mul(Scale(2, 2)).Point({1, 1}), (Point{12, 2}));
  EXPECT_EQ(Scale(2, 2).Mul(Translate(10, 0)).Point({1, 1}), (Point{22, 2}));
  ExpectNear(RotateAround(kPi / 2, 1, 1).Point({2, 1}), {1, 2});
}

TEST(Geometry, InverseFailsOnlyOnSingularDeterminant) {
  // A NaN determinant is reported as singular, just like a zero one.
  for (Matrix m : {Scale(0, 1), Matrix{kNaN, 0, 0, 1, 0, 0}}) {
    base::Result<Matrix> inv = m.Inverse();
    ASSERT_FALSE(inv.ok());
    EXPECT_EQ(inv.error().Message(), "velaodara: singular transform");
  }
  // The determinant is 2*3 - 1*1 = 5, and (3,4) maps to (15,22) before the inverse brings it back.
  Matrix m{2, 1, 1, 3, 5, 7};
  Matrix inv = *m.Inverse();
  ExpectNear(inv.Point(m.Point({3, 4})), {3, 4});
}

TEST(Geometry, MaxScaleIsTheLargestSingularValue) {
  EXPECT_DOUBLE_EQ(Scale(3, -2).MaxScale(), 3);
  EXPECT_EQ(Matrix{}.MaxScale(), 0);
  EXPECT_NEAR(Rotate(0.7).MaxScale(), 1, 1e-15);
  // An infinite entry must give infinity, not NaN.
  EXPECT_EQ((Matrix{1, 0, kInf, 1, 0, 0}).MaxScale(), kInf);
  EXPECT_DOUBLE_EQ(Scale(1e300, 1e300).MaxScale(), 1e300);  // no overflow on squares
}

TEST(Geometry, BoundsOperations) {
  // The corners come unsorted; the result takes the smaller and larger value per axis.
  Bounds b = NewBounds(5, 1, 2, 4);
  EXPECT_EQ(b, (Bounds{{2, 1}, {5, 4}, true}));
  EXPECT_FALSE(Bounds().Union(Bounds()).valid);
  Bounds unit = NewBounds(0, 0, 1, 1);
  // Boxes that share an edge meet in a valid strip of zero width, while a gap gives invalid
  // bounds.
  EXPECT_EQ(unit.Intersect(NewBounds(1, 0, 2, 1)), (Bounds{{1, 0}, {1, 1}, true}));
  EXPECT_FALSE(unit.Intersect(NewBounds(1.5, 0, 2, 1)).valid);
  Bounds two = NewBounds(0, 0, 2, 2);
  // Taking 1.5 off both sides of a width of 2 would put min at 1.5 and max at 0.5, so the result
  // is the empty bounds. Taking off 1 leaves width 0, which is still valid.
  EXPECT_EQ(two.Expand(-1.5, 0), Bounds());
  EXPECT_EQ(two.Expand(-1, 0), (Bounds{{1, 0}, {1, 2}, true}));
  EXPECT_FALSE(Bounds().Expand(5, 5).valid);
  EXPECT_EQ(Bounds().Include({3, 4}), (Bounds{{3, 4}, {3, 4}, true}));
  EXPECT_FALSE(Bounds().Include({3, 4}).Include({kNaN, 0}).IsFinite());
  // The unit square turned by 45 degrees reaches from -0.707 to 0.707 in x and up to 1.414 in y.
  Bounds rotated = unit.Transform(Rotate(kPi / 4));
  EXPECT_NEAR(rotated.min.x, -0.70710678, 1e-8);
  EXPECT_NEAR(rotated.max.y, 1.41421356, 1e-8);
  // Coordinates are set but valid is false, so Box and Width must ignore them.
  Bounds odd{{1, 2}, {7, 9}, false};
  EXPECT_EQ(odd.Box(), Box());
  EXPECT_EQ(odd.Width(), 0);
}

TEST(Geometry, ValidateBoxMessages) {
  EXPECT_TRUE(ValidateBox({0, 0, 0, 0}).ok());
  EXPECT_EQ(ValidateBox({0, 0, -1, 5}).error().Message(), "negative box size");
  // The box is both non-finite and negative; the finite check comes first.
  EXPECT_EQ(ValidateBox({kNaN, 0, -1, 5}).error().Message(), "non-finite box");
}

TEST(Geometry, AspectRatioMatrixPlacesTheSource) {
  struct Case {
    AspectAlign align;
    AspectFit fit;
    Matrix want;
  };
  // The scales are 200/100 = 2 and 200/50 = 4. Meet takes 2, leaving 100 units of height, half of
  // it above. Slice takes 4, so the width of 400 overhangs by 100 on either side. With no
  // alignment each axis keeps its own scale and the fit has no effect.
  for (const Case& c : std::initializer_list<Case>{
           {AspectAlign::kAlignXMidYMid, AspectFit::kFitMeet, {2, 0, 0, 2, 0, 50}},
           {AspectAlign::kAlignXMidYMid, AspectFit::kFitSlice, {4, 0, 0, 4, -100, 0}},
           {AspectAlign::kAlignNone, AspectFit::kFitSlice, {2, 0, 0, 4, 0, 0}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.align) * 10 + static_cast<int>(c.fit));
    base::Result<Matrix> m = AspectRatioMatrix({0, 0, 100, 50}, {0, 0, 200, 200}, c.align, c.fit);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    EXPECT_EQ(*m, c.want);
  }
}

TEST(Geometry, AspectRatioMatrixChecksInOrder) {
  // Both boxes are bad here, so the message shows that the source is checked before the
  // destination.
  EXPECT_EQ(
      AspectRatioMatrix({0, 0, 0, 10}, {0, 0, -1, 1}, AspectAlign::kAlignNone, AspectFit::kFitMeet)
          .error()
          .Message(),
      "velaodara: aspect-ratio source box must have finite positive dimensions");
  EXPECT_EQ(
      AspectRatioMatrix({0, 0, 1, 1}, {0, 0, -1, 1}, AspectAlign::kAlignNone, AspectFit::kFitMeet)
          .error()
          .Message(),
      "velaodara: aspect-ratio destination box must have finite non-negative dimensions");
  EXPECT_EQ(AspectRatioMatrix({0, 0, 1, 1}, {0, 0, 1, 1}, static_cast<AspectAlign>(10),
                              AspectFit::kFitMeet)
                .error()
                .Message(),
            "velaodara: invalid aspect-ratio policy align=10 fit=0");
  // Both boxes pass their own checks, but 1e300 / 1e-300 exceeds double range.
  EXPECT_EQ(AspectRatioMatrix({0, 0, 1e-300, 1}, {0, 0, 1e300, 1}, AspectAlign::kAlignNone,
                              AspectFit::kFitMeet)
                .error()
                .Message(),
            "velaodara: aspect-ratio scale is non-finite");
}

}  // namespace
}  // namespace vela::velaodara
