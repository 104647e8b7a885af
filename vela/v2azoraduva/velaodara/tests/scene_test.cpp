#include "vela/v2azoraduva/velaodara/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vela::velaodara {
namespace {

TEST(Scene, ConstructorsFillTheDocumentedDefaults) {
  NodePtr group = NewNode();
  EXPECT_EQ(group->transform, Identity());
  EXPECT_EQ(group->opacity, 1);
  EXPECT_EQ(group->blend, BlendMode::kBlendNormal);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(group->primitive));
  auto doc = NewDocument({0, 0, 300, 200}, group);
  EXPECT_EQ(doc->logical_width, 300);
  EXPECT_EQ(doc->logical_height, 200);
  EXPECT_EQ(doc->viewport_fit, ViewportFit::kViewportStretch);
  EXPECT_TRUE(doc->assets.empty());
  PathCommand arc = ArcTo(1, 2, 0.5, true, false, {3, 4});
  EXPECT_EQ(arc.p1, (Point{3, 4}));
  EXPECT_EQ(arc.p2, Point());
  EXPECT_EQ(arc.p3, Point());
  PathCommand close = ClosePath();
  EXPECT_EQ(close.kind, PathCommandKind::kPathClose);
  EXPECT_EQ(close.p1, Point());
  EXPECT_EQ(ColorValue({1, 2, 3, 4}).kind, AnimationValueKind::kValueColor);
}

TEST(Scene, UnderlineFraction) {
  struct Case {
    bool flag;
    std::optional<double> progress;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{{false, 1.7, 1},
                                                   {true, -0.2, 0},
                                                   {true, std::nullopt, 1},
                                                   {false, std::nullopt, 0},
                                                   {false, 0.25, 0.25},
                                                   {true, 0.25, 0.25}}) {
    EXPECT_EQ(UnderlineFraction(c.flag, c.progress), c.want);
  }
  EXPECT_TRUE(std::isnan(UnderlineFraction(true, std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace vela::velaodara
