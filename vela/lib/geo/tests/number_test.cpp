/*
 * Checks the small numeric helpers beneath the geometry code: tolerant comparison, rounding,
 * truncation, distance and unit normals, and also the orientation codes and the vector type. Many
 * expectations are exact rather than approximate, since the results have to be reproducible to the
 * last bit. NaN, signed zeros and values outside the named codes are covered next to the ordinary
 * ones.
 */
#include "vela/lib/geo/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/vector.h"

namespace vela::geo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Optimised whatever the build type: g++ 12's straight-line vectoriser folds
// this pair of round trips into nothing unless vela/ turns it off.
__attribute__((noinline, optimize("O2"))) void RoundBothInPlace(double* xy) {
  xy[0] = static_cast<double>(static_cast<float>(xy[0]));
  xy[1] = static_cast<double>(static_cast<float>(xy[1]));
}

TEST(Number, BothCoordinatesRoundToSinglePrecisionInOptimisedCode) {
  // Reading the inputs through volatile keeps the compiler from working out the result in advance,
  // so the rounding really happens at run time.
  volatile double x = 0.1;
  volatile double y = 0.2;
  double xy[2] = {x, y};
  RoundBothInPlace(xy);
  // 0.1 and 0.2 have no exact binary form, so their single-precision values differ from the
  // doubles. A skipped round trip would therefore show up.
  EXPECT_EQ(xy[0], static_cast<double>(0.1f));
  EXPECT_EQ(xy[1], static_cast<double>(0.2f));
}

TEST(Number, EuclideanDistanceIsExactOnAxisParallelPairs) {
  EXPECT_EQ(EuclideanDistance(1e-300, 7, 1e-300, 3), 4);
  // When one coordinate matches, the result must be the plain absolute difference; squaring it and
  // taking the root could change the last bit.
  EXPECT_EQ(EuclideanDistance(0.1, 0.3, 0.7, 0.3), std::fabs(0.1 - 0.7));
  EXPECT_EQ(EuclideanDistance(0, 0, 3, 4), 5);
}

TEST(Number, PrecisionCompareUsesAStrictTolerance) {
  struct Case {
    double a, b;
    int want;
  };
  // A difference of 5e-5 counts as equal and one of 2e-4 does not. NaN against 0 yields 1, so a
  // NaN is reported as greater, not as equal.
  for (const Case& c : std::initializer_list<Case>{
           {1, 1.00005, 0}, {1, 1.0002, -1}, {1.0002, 1, 1}, {kNaN, 0, 1}, {0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(PrecisionCompare(c.a, c.b, kPrecision), c.want);
  }
}

TEST(Number, SignOfNaNIsZero) {
  EXPECT_EQ(Sign(-0.5), -1);
  EXPECT_EQ(Sign(2), 1);
  EXPECT_EQ(Sign(-0.0), 0);
  EXPECT_EQ(Sign(kNaN), 0);
}

TEST(Number, TruncateDecimalsCutsTowardZero) {
  // Three decimals are kept and the rest is cut off. Rounding down instead would turn -1.23456
  // into -1.235.
  EXPECT_EQ(TruncateDecimals(-1.23456), -1.234);
  EXPECT_EQ(TruncateDecimals(1.9999), 1.999);
  EXPECT_EQ(TruncateDecimals(kNaN), 0);
}

TEST(Number, RoundHalfAwayAndFloat32) {
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(0.4999), 0);
  EXPECT_EQ(RoundFloat32(0.1), static_cast<double>(0.1f));
}

// RoundHalfAway is std::round bit for bit, signed zeros and NaN included.
TEST(Number, RoundHalfAwayIsStdRound) {
  // Values where the shortcut floor(v + 0.5) goes wrong. 0.49999999999999994 plus 0.5 rounds to 1,
  // though the right answer is 0. 4503599627370497 is an odd whole number above 2^52, where adding
  // 0.5 rounds to the next even number. 4503599627370495.5 is the largest double that still has a
  // fraction.
  std::vector<double> values = {0.5,
                                -0.5,
                                -0.3,
                                -0.0,
                                0.49999999999999994,
                                -0.49999999999999994,
                                4503599627370495.5,
                                -4503599627370495.5,
                                4503599627370497.0,
                                1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::denorm_min(),
                                kNaN};
  std::mt19937_64 random(3);
  for (int i = 0; i < 100000; ++i) {
    // Random bit patterns reach all exponents, including infinities and NaN, but few of them fall
    // where rounding matters.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    // Adds values with a useful mix of whole and fractional bits: a 53-bit integer, which a double
    // holds exactly, divided by 2^0 up to 2^59, with alternating sign.
    values.push_back(std::ldexp(static_cast<double>(bits >> 11), -(static_cast<int>(i % 60))) *
                     (i % 2 ? 1 : -1));
  }
  for (double v : values) {
    double got = RoundHalfAway(v);
    double want = std::round(v);
    // NaN is unequal even to itself, so it cannot go through the equality check below.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << v;
      continue;
    }
    ASSERT_EQ(got, want) << std::hexfloat << v;
    // 0.0 == -0.0 holds, so the sign needs its own check: -0.3 must round to -0.0.
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << std::hexfloat << v;
  }
}

// The direction (x, y) becomes (-y, x) at length 1: (10, 0) gives (0, 1) and (0, 5) gives (-1, 0).
TEST(Number, UnitNormalTurnsAQuarter) {
  UnitNormal normal = GetUnitNormalVector(0, 0, 10, 0);
  EXPECT_EQ(normal.x, 0);
  EXPECT_EQ(normal.y, 1);
  normal = GetUnitNormalVector(0, 0, 0, 5);
  EXPECT_EQ(normal.x, -1);
  EXPECT_EQ(normal.y, 0);
}

TEST(Orientation, TextAndOppositeFollowTheCodes) {
  struct Case {
    Orientation in;
    std::string_view text;
    Orientation opposite;
  };
  // The last row uses a code without a name: its text is empty and its opposite is the code
  // itself.
  for (const Case& c : std::initializer_list<Case>{
           {Orientation::kTopLeft, "TopLeft", Orientation::kBottomRight},
           {Orientation::kTopRight, "TopRight", Orientation::kBottomLeft},
           {Orientation::kBottomLeft, "BottomLeft", Orientation::kTopRight},
           {Orientation::kBottomRight, "BottomRight", Orientation::kTopLeft},
           {Orientation::kTop, "Top", Orientation::kBottom},
           {Orientation::kRight, "Right", Orientation::kLeft},
           {Orientation::kBottom, "Bottom", Orientation::kTop},
           {Orientation::kLeft, "Left", Orientation::kRight},
           {Orientation::kNone, "", Orientation::kNone},
           {static_cast<Orientation>(12), "", static_cast<Orientation>(12)}}) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(ToString(c.in), c.text);
    EXPECT_EQ(GetOpposite(c.in), c.opposite);
  }
}

TEST(Orientation, GroupsAndAxes) {
  EXPECT_TRUE(IsDiagonal(Orientation::kBottomRight));
  EXPECT_FALSE(IsDiagonal(Orientation::kTop));
  EXPECT_TRUE(IsHorizontal(Orientation::kLeft));
  EXPECT_FALSE(IsHorizontal(Orientation::kTopLeft));
  EXPECT_TRUE(IsVertical(Orientation::kBottom));
  EXPECT_TRUE(SameSide(Orientation::kTopLeft, Orientation::kBottomLeft));  // both left
  EXPECT_TRUE(SameSide(Orientation::kTop, Orientation::kTopRight));
  EXPECT_FALSE(SameSide(Orientation::kTop, Orientation::kBottom));
  // kNone lies on no side, so it does not even share one with itself.
  EXPECT_FALSE(SameSide(Orientation::kNone, Orientation::kNone));
}

TEST(Vector, OperationsWorkComponentwise) {
  Vector v{3, 4};
  EXPECT_EQ(v.Length(), 5);
  EXPECT_EQ(v.Add(Vector{1, 1}), (Vector{4, 5}));
  EXPECT_EQ(v.Minus(Vector{1, 1}), (Vector{2, 3}));
  EXPECT_EQ(v.Multiply(2), (Vector{6, 8}));
  // 0.6000000000000001 is what 3 * (1 / 5) gives in doubles, while 3 / 5 gives 0.6. The exact
  // comparison thus fixes that the vector is scaled by the reciprocal of its length.
  EXPECT_EQ(v.Unit(), (Vector{0.6000000000000001, 0.8}));
  // The length grows from 5 to 10 in the same direction, which doubles both components.
  Vector longer = v.AddLength(5);
  EXPECT_NEAR(longer[0], 6, 1e-12);
  EXPECT_NEAR(longer[1], 8, 1e-12);
  // The angle is rounded to single precision before the conversion to degrees, so the result is
  // slightly above 90.
  EXPECT_EQ(Vector({0, 1}).Degrees(),
            static_cast<double>(static_cast<float>(M_PI / 2)) * 180 / M_PI);
}

TEST(Vector, ReverseFlipsZeroToNegativeZero) {
  Vector reversed = Vector{0, 2}.Reverse();
  EXPECT_EQ(reversed[1], -2);
  // Equality cannot tell -0.0 from 0.0, so the sign bit is read directly. Subtracting from zero
  // instead of negating would give a positive zero.
  EXPECT_TRUE(std::signbit(reversed[0]));
}

TEST(Vector, ZeroVectorHasNoUnit) {
  Vector unit = Vector{0, 0}.Unit();
  // A zero length leads to a division by zero, so the caller has to rule out zero vectors before
  // using the result.
  EXPECT_FALSE(std::isfinite(unit[0]));
}

}  // namespace
}  // namespace vela::geo
