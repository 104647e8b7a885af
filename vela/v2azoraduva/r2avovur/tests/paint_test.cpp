/*
 * Checks how paint descriptions are validated and turned into prepared paints, and which colour
 * those give at a point. Most tests go through Prepare, which supplies no animated colour and no
 * pattern, and then look at the prepared kind, the solid colour, the result of ColorAt or the
 * error text. The helpers for stops, spread and interpolation are also called directly. The last
 * test covers the matrix inverse, whose result has two layers: an error for unusable numbers, and
 * an empty optional for a matrix that has no inverse.
 */
#include "vela/v2azoraduva/r2avovur/paint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vela/v2azoraduva/velaodara/exact_matrix.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

const Color kRedC{255, 0, 0, 255};
const Color kBlueC{0, 0, 255, 255};
// Both sides are non-zero, because a gradient measured against the box is refused when either is
// zero.
const Box kBox{0, 0, 10, 10};

// Success becomes the text "ok", so an unexpected success reads as a plain string mismatch instead
// of an access to a missing error.
std::string ErrorOf(const base::Result<PreparedPaintPtr>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

base::Result<PreparedPaintPtr> Prepare(const Paint& p, const Matrix& m = Identity()) {
  return PrepareAnimatedPaintWithPattern(p, std::nullopt, nullptr, kBox, m);
}

TEST(Paint, DegenerateGradientsBecomeSolid) {
  // Start and end are both left at their defaults and coincide, so there is no direction to
  // interpolate along and the last stop's colour fills everything.
  auto same = Prepare(LinearGradient{.stops = {{0, kRedC}, {1, kBlueC}}});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)->kind, PreparedPaintKind::kSolid);
  EXPECT_EQ((*same)->solid, kBlueC);
  // A lone stop gives its colour everywhere, whatever its offset.
  auto single = Prepare(RadialGradient{.radius = 1, .stops = {{0.5, kRedC}}});
  EXPECT_EQ((*single)->solid, kRedC);
  auto coincide = Prepare(RadialGradient{.center = {1, 1},
                                         .radius = 2,
                                         .focal = {1, 1},
                                         .focal_radius = 2,
                                         .stops = {{0, kRedC}, {1, kBlueC}}});
  // Two identical circles define no gradient parameter at any point, so the answer is no colour at
  // all, not the last stop's.
  EXPECT_FALSE((*coincide)->ColorAt(0.5, 0.5).has_value());
}

TEST(Paint, StopsNormalise) {
  // An offset below the one before it is raised to match: 0.2 becomes 0.5. The two stops then form
  // a hard edge, where the later stop wins at exactly 0.5 and the earlier one holds just below it.
  auto stops = NormalizeGradientStops({{0.5, kRedC}, {0.2, kBlueC}});
  EXPECT_EQ((*stops)[1].offset, 0.5);
  EXPECT_EQ(InterpolateGradientStops(*stops, 0.5), kBlueC);
  EXPECT_EQ(InterpolateGradientStops(*stops, 0.4999), kRedC);
  // Offsets are clamped to 0..1: -1 becomes 0 and 2 becomes 1.
  auto clamped = NormalizeGradientStops({{-1, kRedC}, {2, kBlueC}});
  EXPECT_EQ((*clamped)[0].offset, 0);
  EXPECT_EQ((*clamped)[1].offset, 1);
  // The message counts stops from zero, so the third one is stop 2.
  EXPECT_EQ(ErrorOf(Prepare(LinearGradient{
                .end = {1, 0}, .stops = {{0, kRedC}, {1, kRedC}, {std::nan(""), kRedC}}})),
            "linear gradient: gradient stop 2 has non-finite offset");
}

TEST(Paint, ValidationMessages) {
  LinearGradient spread{.end = {1, 0}, .stops = {{0, kRedC}, {1, kBlueC}}};
  spread.spread = static_cast<SpreadMethod>(3);
  EXPECT_EQ(ErrorOf(Prepare(spread)), "linear gradient has invalid spread method 3");
  LinearGradient units{.end = {1, 0}, .stops = {{0, kRedC}}};
  units.units = static_cast<PaintUnits>(2);
  EXPECT_EQ(ErrorOf(Prepare(units)), "linear gradient: invalid paint units 2");
  // The units are left at their default, which measures against the bounding box; a box 0 wide and
  // 5 high cannot be mapped onto.
  auto flat = PrepareAnimatedPaintWithPattern(RadialGradient{.radius = 1, .stops = {{0, kRedC}}},
                                              std::nullopt, nullptr, {0, 0, 0, 5}, Identity());
  EXPECT_EQ(ErrorOf(flat), "radial gradient: object bounding box has zero width or height");
  // Scaling x by 0 flattens the plane onto a line, so device points cannot be mapped back into
  // gradient space.
  LinearGradient singular{
      .end = {1, 0}, .stops = {{0, kRedC}, {1, kBlueC}}, .transform = Scale(0, 1)};
  EXPECT_EQ(ErrorOf(Prepare(singular)), "linear gradient: singular gradient transform");
  EXPECT_EQ(ErrorOf(PrepareAnimatedPaintWithPattern(Paint(), kRedC, nullptr, kBox, Identity())),
            "color animation targets missing paint");
  // This gradient also has the invalid spread method set above, yet the animation error is the one
  // reported: that check comes first.
  EXPECT_EQ(ErrorOf(PrepareAnimatedPaintWithPattern(spread, kRedC, nullptr, kBox, Identity())),
            "color animation targets non-solid paint");
  EXPECT_EQ(ErrorOf(Prepare(PatternPaint{})), "unsupported pattern paint without render preflight");
  auto animated =
      PrepareAnimatedPaintWithPattern(SolidPaint{kRedC}, kBlueC, nullptr, kBox, Identity());
  // The animated blue replaces the paint's own red.
  EXPECT_EQ((*animated)->solid, kBlueC);
}

TEST(Paint, SpreadAndLerp) {
  struct Case {
    SpreadMethod spread;
    double t, want;
  };
  // Reflect folds with period 2: 1.25 gives 2 - 1.25 = 0.75, and 2.5 gives 2.5 - 2 = 0.5. Repeat
  // keeps the fraction in [0, 1), so 1 wraps to 0 and -0.25 becomes 0.75. Pad clamps. The expected
  // values are exact in binary, so plain equality holds.
  for (const Case& c : std::initializer_list<Case>{{SpreadMethod::kSpreadReflect, -0.25, 0.25},
                                                   {SpreadMethod::kSpreadReflect, 1.25, 0.75},
                                                   {SpreadMethod::kSpreadReflect, 2.5, 0.5},
                                                   {SpreadMethod::kSpreadRepeat, 1, 0},
                                                   {SpreadMethod::kSpreadRepeat, -0.25, 0.75},
                                                   {SpreadMethod::kSpreadPad, 1.7, 1}}) {
    EXPECT_EQ(SpreadParameter(c.spread, c.t), c.want);
  }
  // Halfway is 127.5 in each channel, which rounds up to 128.
  EXPECT_EQ(LerpNRGBA({0, 0, 0, 0}, {255, 255, 255, 255}, 0.5), (Color{128, 128, 128, 128}));
  // Here colour is weighted by alpha: the transparent black end adds nothing to the hue, so the
  // result stays white and only its alpha halves.
  Color half = LerpCOLRv1Color({255, 255, 255, 255}, {0, 0, 0, 0}, 0.5);
  EXPECT_EQ(half, (Color{255, 255, 255, 128}));
}

TEST(Paint, LinearKindsGiveTheGeneralParameter) {
  LinearGradient g{.start = {0, 0},
                   .end = {10, 0},
                   .stops = {{0, kRedC}, {1, kBlueC}},
                   .units = PaintUnits::kUnitsUserSpaceOnUse};
  auto straight = Prepare(g);
  EXPECT_EQ((*straight)->kind, PreparedPaintKind::kLinearXOnly);
  // A 30 degree turn makes the parameter depend on y as well as x, so the x-only kind no longer
  // applies.
  auto rotated = Prepare(g, Rotate(kPi / 6));
  EXPECT_EQ((*rotated)->kind, PreparedPaintKind::kAxisLinearX);
  for (const PreparedPaintPtr& p : {*straight, *rotated}) {
    // The copy keeps the prepared numbers and changes only the kind, which sends ColorAt through
    // the general formula on the same data. The specialised kinds must match it exactly, not just
    // closely.
    PreparedPaint general = *p;
    general.kind = PreparedPaintKind::kLinear;
    // x reaches 11, past the unrotated gradient's end at 10, so padding is compared too.
    for (double x = 0.5; x < 12; x += 1.5) {
      for (double y = 0.5; y < 12; y += 2.5) {
        EXPECT_EQ(p->ColorAt(x, y), general.ColorAt(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(Paint, RadialOutsideTheConeIsUnpainted) {
  RadialGradient g{.center = {0, 0},
                   .radius = 1,
                   .focal = {5, 0},
                   .focal_radius = 0.5,
                   .stops = {{0, kRedC}, {1, kBlueC}},
                   .units = PaintUnits::kUnitsUserSpaceOnUse};
  for (SpreadMethod s :
       {SpreadMethod::kSpreadPad, SpreadMethod::kSpreadReflect, SpreadMethod::kSpreadRepeat}) {
    g.spread = s;
    auto p = Prepare(g);
    // The circles are 5 apart with radii 0.5 and 1, so neither contains the other and they sweep
    // out a cone. No circle of the family passes through (5, 8), which leaves no parameter for any
    // spread method to bring into range.
    EXPECT_FALSE((*p)->ColorAt(5, 8).has_value());
  }
  // Tangent cone with repeat: the average colour.
  RadialGradient tangent{.center = {0, 0},
                         .radius = 2,
                         .focal = {1, 0},
                         .focal_radius = 1,
                         .stops = {{0, kRedC}, {1, kBlueC}},
                         .units = PaintUnits::kUnitsUserSpaceOnUse,
                         .spread = SpreadMethod::kSpreadRepeat};
  auto p = Prepare(tangent);
  // The centres are 1 apart and the radii differ by 1, so the circles touch at (2, 0). The point
  // (5, 0) sampled below lies beyond that contact.
  ASSERT_TRUE((*p)->gradient.radial_tangent);
  EXPECT_EQ((*p)->ColorAt(5, 0), AverageGradientColor((*p)->gradient.stops));
}

TEST(ExactMatrix, FallsBackToRationalInverse) {
  auto simple = velaodara::FiniteAffineInverse(Scale(2, 4));
  ASSERT_TRUE(simple.ok());
  // The first star unwraps the result and the second the optional inside it.
  EXPECT_EQ(**simple, (Matrix{0.5, 0, 0, 0.25, 0, 0}));
  // The float determinant underflows to 0; the exact one does not.
  auto tiny = velaodara::FiniteAffineInverse(Scale(1e-200, 1e-200));
  ASSERT_TRUE(tiny.ok());
  ASSERT_TRUE(tiny->has_value());
  // The determinant 1e-400 is far below the smallest double, so only exact arithmetic can tell
  // this matrix from a singular one.
  EXPECT_DOUBLE_EQ((*tiny)->a, 1e200);
  EXPECT_DOUBLE_EQ((*tiny)->d, 1e200);
  // A finite floating-point inverse is kept, imprecise as it may be.
  auto subnormal = velaodara::FiniteAffineInverse(Matrix{1e-160, 0, 0, 1e-160, 0, 0});
  // The determinant 1e-320 is subnormal and has few significant bits left, so dividing by it
  // misses 1e160. The exact path is not taken here because the result is still finite.
  EXPECT_NE((*subnormal)->a, 1e160);
  // The exact inverse would hold 1e310, above the largest double of about 1.8e308, so an error is
  // returned and not an infinity.
  EXPECT_EQ(velaodara::FiniteAffineInverse(Matrix{1e-310, 0, 0, 1, 0, 0}).error().Message(),
            "inverse is outside the finite numeric domain");
  // A singular matrix is a successful result with no value, unlike the NaN below, which is an
  // error.
  EXPECT_FALSE(velaodara::FiniteAffineInverse(Scale(0, 1))->has_value());
  EXPECT_EQ(velaodara::FiniteAffineInverse(Matrix{std::nan(""), 0, 0, 1, 0, 0}).error().Message(),
            "non-finite transform");
}

}  // namespace
}  // namespace vela::r2avovur
