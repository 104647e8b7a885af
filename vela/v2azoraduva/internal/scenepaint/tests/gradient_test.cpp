/*
 * Checks how CSS gradient texts become scene paints: the end points of linear gradients, the
 * offsets of their stops, the fixed geometry of radial ones, and the texts that are refused. Each
 * case goes through Gradient alone and reads the result back as the expected paint type.
 */
#include "vela/v2azoraduva/internal/scenepaint/gradient.h"

#include <gtest/gtest.h>

namespace vela::scenepaint {
namespace {

TEST(SceneGradient, LinearVectors) {
  struct Case {
    std::string text;
    velaodara::Point start, end;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"linear-gradient(90deg, red, blue)", {0.5, 0.5}, {1, 0.5}},
                                   {"linear-gradient(to right, red, blue)", {0, 0.5}, {1, 0.5}},
                                   {"linear-gradient(red, blue)", {0, 0}, {0, 1}}}) {
    SCOPED_TRACE(c.text);
    base::Result<velaodara::Paint> paint = Gradient(c.text);
    ASSERT_TRUE(paint.ok()) << paint.error().Message();
    const auto& linear = velaodara::PaintAs<velaodara::LinearGradient>(*paint);
    EXPECT_NEAR(linear.start.x, c.start.x, 1e-12);
    EXPECT_NEAR(linear.start.y, c.start.y, 1e-12);
    EXPECT_NEAR(linear.end.x, c.end.x, 1e-12);
    EXPECT_NEAR(linear.end.y, c.end.y, 1e-12);
    EXPECT_EQ(linear.units, velaodara::PaintUnits::kUnitsObjectBoundingBox);
    ASSERT_EQ(linear.stops.size(), 2u);
    EXPECT_EQ(linear.stops[0].color, (velaodara::Color{255, 0, 0, 255}));
    EXPECT_EQ(linear.stops[1].color, (velaodara::Color{0, 0, 255, 255}));
  }
}

TEST(SceneGradient, StopOffsets) {
  struct Case {
    std::string text;
    std::vector<double> offsets;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"linear-gradient(red 80%, blue 20%)", {0.8, 0.8}},
                                   {"linear-gradient(red, green, blue)", {0, 0.5, 1}},
                                   {"linear-gradient(red 150%, blue)", {1, 1}}}) {
    SCOPED_TRACE(c.text);
    base::Result<velaodara::Paint> paint = Gradient(c.text);
    ASSERT_TRUE(paint.ok()) << paint.error().Message();
    const auto& stops = velaodara::PaintAs<velaodara::LinearGradient>(*paint).stops;
    ASSERT_EQ(stops.size(), c.offsets.size());
    for (size_t i = 0; i < stops.size(); ++i) EXPECT_DOUBLE_EQ(stops[i].offset, c.offsets[i]);
  }
}

TEST(SceneGradient, RadialIgnoresItsShape) {
  base::Result<velaodara::Paint> a = Gradient("radial-gradient(circle, red, blue)");
  base::Result<velaodara::Paint> b = Gradient("radial-gradient(red, blue)");
  // Both results must hold a paint before they are dereferenced below.
  ASSERT_TRUE(a.ok() && b.ok());
  const auto& ra = velaodara::PaintAs<velaodara::RadialGradient>(*a);
  const auto& rb = velaodara::PaintAs<velaodara::RadialGradient>(*b);
  EXPECT_EQ(ra.center, rb.center);
  EXPECT_EQ(ra.center, (velaodara::Point{0.5, 0.5}));
  EXPECT_EQ(ra.radius, 0.5);
  EXPECT_EQ(ra.focal, (velaodara::Point{0.5, 0.5}));
  EXPECT_EQ(ra.stops.size(), rb.stops.size());
}

TEST(SceneGradient, Errors) {
  base::Result<velaodara::Paint> theme = Gradient("linear-gradient(to right, B1, red)");
  ASSERT_FALSE(theme.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording of the cause open.
  EXPECT_EQ(theme.error().Message().rfind("stop 0 color \"B1\": ", 0), 0u)
      << theme.error().Message();
  // Both stops are valid here, so the failure comes from the direction.
  EXPECT_FALSE(Gradient("linear-gradient(to nowhere, red, blue)").ok());
}

}  // namespace
}  // namespace vela::scenepaint
