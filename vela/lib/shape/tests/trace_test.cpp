// TraceToShapeBorder: where an edge really meets a shape's outline.
#include <gtest/gtest.h>

#include <random>

#include "vela/internal/geomath/geomath.h"
#include "vela/lib/shape/kind_internal.h"
#include "vela/lib/shape/shape.h"

namespace vela::shape {
namespace {

geo::BoxRef Box(double x, double y, double w, double h) {
  return geo::NewBox(geo::NewPoint(x, y), w, h);
}

TEST(Trace, RectangularAndUnnamedShapesGiveTheBorderPointItself) {
  for (std::string_view type : {"Square", "Text", "hexagon", ""}) {
    SCOPED_TRACE(type);
    Shape shape = NewShape(type, Box(0, 0, 100, 60));
    geo::PointRef border = geo::NewPoint(0.3, 15.7);
    EXPECT_EQ(TraceToShapeBorder(shape, border, geo::Point{-50, 15}), border);
    EXPECT_TRUE(border->Equals(geo::Point{0.3, 15.7}));
  }
}

TEST(Trace, HexagonSideIsMetInside) {
  Shape hexagon = NewShape(kHexagonType, Box(0, 0, 100, 60));
  geo::PointRef border = geo::NewPoint(0, 15);
  geo::PointRef traced = TraceToShapeBorder(hexagon, border, geo::Point{-50, 15});
  // Half-way down the side from (25, 0) to (0, 30); the x offset -12.5 rounds
  // away from zero.
  EXPECT_TRUE(traced->Equals(geo::Point{12, 15})) << traced->ToString();
  EXPECT_NE(traced, border);
}

TEST(Trace, CircleIsMetOnItsEllipse) {
  Shape circle = NewShape(kCircleType, Box(0, 0, 100, 100));
  geo::PointRef traced = TraceToShapeBorder(circle, geo::NewPoint(0, 0), geo::Point{-50, -50});
  double at = 50 - 50 / std::sqrt(2.0);
  EXPECT_TRUE(traced->Equals(geo::Point{std::round(at), std::round(at)})) << traced->ToString();
}

TEST(Trace, MissingTheOutlineGivesTheBorderPointRounded) {
  Shape hexagon = NewShape(kHexagonType, Box(0, 0, 100, 60));
  // Along the top side, outside the hexagon's corners.
  geo::PointRef border = geo::NewPoint(0.6, -0.2);
  geo::PointRef traced = TraceToShapeBorder(hexagon, border, geo::Point{-50, -0.2});
  EXPECT_NE(traced, border);
  EXPECT_TRUE(traced->Equals(geo::Point{1, 0})) << traced->ToString();
  // The border point itself was rounded to single precision.
  EXPECT_EQ(border->x, static_cast<double>(0.6f));
}

TEST(Trace, NoDirectionGivesTheBorderPointRounded) {
  for (std::string_view type : {kHexagonType, kCircleType, kC4PersonType}) {
    SCOPED_TRACE(type);
    Shape shape = NewShape(type, Box(0, 0, 100, 60));
    geo::PointRef border = geo::NewPoint(10.4, 0);
    geo::PointRef traced = TraceToShapeBorder(shape, border, geo::Point{10.4, 0});
    EXPECT_TRUE(traced->Equals(geo::Point{10, 0})) << traced->ToString();
  }
}

// The tracer (outline routines run through BorderTracer, and the
// allocation-free perimeter traces) must give exactly what intersecting the
// pieces of Perimeter() gives.
TEST(Trace, TracerAgreesWithThePerimeterPieces) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> size(20, 300);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const ShapeKind& kind : Kinds()) {
    if (kind.rectangular) continue;
    for (int i = 0; i < 300; ++i) {
      double x = size(random) - 150, y = size(random) - 150, w = size(random), h = size(random);
      Shape shape = NewShape(kind.type, Box(x, y, w, h));
      // An approach from outside towards a point inside the box.
      geo::Point target{x + w * unit(random), y + h * unit(random)};
      double angle = 2 * 3.14159265358979 * unit(random);
      geo::Point previous{target.x + 400 * std::cos(angle), target.y + 400 * std::sin(angle)};
      geomath::Crossing hit =
          geomath::FirstBoxIntersection(x, y, w, h, previous.x, previous.y, target.x, target.y);
      if (!hit.found) continue;
      geo::Point border_fast{hit.x, hit.y};
      geo::Point border_reference{hit.x, hit.y};
      geo::Point fast = TraceToShapeBorderPoint(shape, border_fast, previous);
      geo::Point reference = TraceWithPerimeter(shape, border_reference, previous);
      ASSERT_TRUE(fast.Equals(reference))
          << kind.type << " box " << x << " " << y << " " << w << " " << h << " from "
          << previous.ToString() << " at " << border_fast.ToString() << ": " << fast.ToString()
          << " vs " << reference.ToString();
    }
  }
}

}  // namespace
}  // namespace vela::shape
