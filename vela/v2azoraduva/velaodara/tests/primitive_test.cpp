/*
 * Checks the bounds of each primitive kind under a matrix: the geometry itself, the margin a
 * stroke adds, and the errors for bad input. Results stay wrapped until a helper unpacks them,
 * which lets one call be tested for a box, for an error message, or for success with an invalid
 * box, meaning nothing is drawn.
 */
#include "vela/v2azoraduva/velaodara/primitive.h"

#include <gtest/gtest.h>

#include <limits>

namespace vela::velaodara {
namespace {

constexpr double kPrimitiveNaN = std::numeric_limits<double>::quiet_NaN();
const Paint kRed = SolidPaint{{255, 0, 0, 255}};

void ExpectBounds(const base::Result<Bounds>& got, double x0, double y0, double x1, double y1) {
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_TRUE(got->valid);
  EXPECT_NEAR(got->min.x, x0, 1e-9);
  EXPECT_NEAR(got->min.y, y0, 1e-9);
  EXPECT_NEAR(got->max.x, x1, 1e-9);
  EXPECT_NEAR(got->max.y, y1, 1e-9);
}

// Success reads as "ok", so an unexpected success shows up as a plain string mismatch.
std::string ErrorOf(const base::Result<Bounds>& got) {
  return got.ok() ? "ok" : got.error().Message();
}

// The default miter limit of 0 is passed on as it is; the miter case below relies on how the
// bounds code reads it.
StrokePtr MakeStroke(double width, LineCap cap, LineJoin join, double miter = 0) {
  return std::make_shared<Stroke>(
      Stroke{.paint = kRed, .width = width, .cap = cap, .join = join, .miter_limit = miter});
}

// The same NaN matrix is an error as soon as there is a real primitive, even a rectangle with an
// empty box.
TEST(PrimitiveBounds, NullPrimitiveIgnoresTheMatrix) {
  Matrix bad{kPrimitiveNaN, 0, 0, 1, 0, 0};
  EXPECT_FALSE(PrimitiveBounds(Primitive(), bad)->valid);
  EXPECT_EQ(ErrorOf(PrimitiveBounds(Rect{.fill = kRed}, bad)),
            "velaodara: non-finite primitive transform");
}

// A quarter turn maps (x, y) to (-y, x), so the 10 by 5 box lands on x -5 to 0 and y 0 to 10.
TEST(PrimitiveBounds, RectangleWithStrokeMargins) {
  ExpectBounds(PrimitiveBounds(Rect{.box = {0, 0, 10, 5}, .fill = kRed}, Rotate(kPi / 2)), -5, 0, 0,
               10);
  struct Case {
    LineCap cap;
    LineJoin join;
    double margin;
  };
  // Half the width of 2 is 1, the margin for a round join. A square cap raises it to sqrt(2), even
  // on a closed rectangle, and a miter join to 4, so a limit of 0 acts as 4.
  for (const Case& c : std::initializer_list<Case>{
           {LineCap::kCapButt, LineJoin::kJoinRound, 1},
           {LineCap::kCapSquare, LineJoin::kJoinRound, 1.4142135623730951},
           {LineCap::kCapButt, LineJoin::kJoinMiter, 4},
       }) {
    SCOPED_TRACE(c.margin);
    Rect rect{.box = {0, 0, 10, 5}, .stroke = MakeStroke(2, c.cap, c.join)};
    ExpectBounds(PrimitiveBounds(rect, Identity()), -c.margin, -c.margin, 10 + c.margin,
                 5 + c.margin);
  }
}

TEST(PrimitiveBounds, InvisibleStrokesAndValidationOrder) {
  EXPECT_FALSE(
      PrimitiveBounds(Rect{.box = {0, 0, 10, 5}, .stroke = MakeStroke(0, {}, {})}, Identity())
          ->valid);
  auto no_paint = std::make_shared<Stroke>(Stroke{.width = 2});
  EXPECT_FALSE(Visible(no_paint));
  // Neither rectangle has a fill or stroke, yet both are refused: a rectangle's geometry is
  // validated whether or not it is painted, unlike a path's.
  EXPECT_EQ(ErrorOf(PrimitiveBounds(Rect{.box = {0, 0, 10, 5}, .radius_x = -1}, Identity())),
            "velaodara: rectangle: invalid corner radius");
  EXPECT_EQ(ErrorOf(PrimitiveBounds(Rect{.box = {0, 0, -1, 5}}, Identity())),
            "velaodara: rectangle: negative box size");
  // Paths are examined only when painted.
  Path bad{.commands = {LineTo({1, 1})}};
  EXPECT_FALSE(PrimitiveBounds(bad, Identity())->valid);
  bad.stroke = MakeStroke(1, {}, LineJoin::kJoinRound);
  EXPECT_EQ(ErrorOf(PrimitiveBounds(bad, Identity())),
            "velaodara: path command 0: line before move");
  // Painted and well formed, but a lone move draws nothing, so the result is a success with an
  // invalid box.
  EXPECT_FALSE(PrimitiveBounds(Path{.commands = {MoveTo({})}, .fill = kRed}, Identity())->valid);
}

TEST(PrimitiveBounds, EllipseExtentIsExact) {
  ExpectBounds(
      PrimitiveBounds(Ellipse{.radius_x = 10, .radius_y = 5, .fill = kRed}, Rotate(kPi / 2)), -5,
      -10, 5, 10);
  EXPECT_EQ(ErrorOf(PrimitiveBounds(Ellipse{.radius_x = -1}, Identity())),
            "velaodara: ellipse: invalid geometry");
}

// Valid run ink is used without looking at the glyphs, so the NaN position goes unnoticed until
// the ink is reset. Without run ink, glyph boxes are shifted by glyph position and run origin: x
// from 10 + 3 + 0 = 13 to 10 + 3 + 4 = 17, y from 20 - 5 = 15 to 20 + 1 = 21.
TEST(PrimitiveBounds, TextUsesRunInkBeforeGlyphs) {
  TextRun run{.font = {.size = 12}, .fill = kRed};
  run.ink = NewBounds(0, -8, 20, 2);
  run.glyphs = {Glyph{.position = {kPrimitiveNaN, 0}}};
  ExpectBounds(PrimitiveBounds(run, Identity()), 0, -8, 20, 2);
  run.ink = Bounds();
  EXPECT_EQ(ErrorOf(PrimitiveBounds(run, Identity())), "velaodara: text: invalid glyph geometry");
  run.glyphs = {Glyph{.empty = true}};
  EXPECT_EQ(ErrorOf(PrimitiveBounds(run, Identity())),
            "velaodara: text: missing ink or glyph bounds");
  run.glyphs = {Glyph{.ink = NewBounds(0, -5, 4, 1), .position = {3, 0}}};
  run.origin = {10, 20};
  ExpectBounds(PrimitiveBounds(run, Identity()), 13, 15, 17, 21);
}

TEST(PrimitiveBounds, ImageChecksAssetThenBox) {
  EXPECT_EQ(ErrorOf(PrimitiveBounds(Image{.box = {0, 0, 1, 1}}, Identity())),
            "velaodara: image: empty asset ID");
  EXPECT_EQ(
      ErrorOf(PrimitiveBounds(Image{.asset = "a", .box = {0, 0, kPrimitiveNaN, 1}}, Identity())),
      "velaodara: image: non-finite box");
  // A box of zero size is still valid and yields a single point, not an invalid box.
  ExpectBounds(PrimitiveBounds(Image{.asset = "a", .box = {3, 4, 0, 0}}, Identity()), 3, 4, 3, 4);
}

}  // namespace
}  // namespace vela::velaodara
