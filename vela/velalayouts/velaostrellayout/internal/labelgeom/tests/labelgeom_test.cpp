/*
 * Compares each answer with a direct call to the renderer, so a change in the renderer's rules
 * moves both sides together. Only the order of the two ends along the route is checked by number.
 */
#include "vela/velalayouts/velaostrellayout/internal/labelgeom/labelgeom.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::labelgeom {
namespace {

TEST(LabelGeom, IconSizeIsTheRenderersIcon) {
  geo::Box box{geo::NewPoint(0, 0), 200, 100};
  for (label::Position p : {label::kOutsideTopLeft, label::kInsideMiddleCenter,
                            label::kBorderTopCenter, label::kUnset}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(IconSize(box, p), static_cast<double>(v2irizoz::GetIconSize(box, label::String(p))));
  }
}

TEST(LabelGeom, ArrowheadLabelSitsAtItsEnd) {
  geo::Route route = {geo::NewPoint(0, 0), geo::NewPoint(100, 0)};
  geo::PointRef source = ArrowheadTopLeft(route, false, "triangle", "none", std::nullopt, 20, 10);
  geo::PointRef target = ArrowheadTopLeft(route, true, "triangle", "none", std::nullopt, 20, 10);
  ASSERT_TRUE(source && target);
  // The route runs from x 0 to 100, so 50 is its middle and each label must start on its own side.
  EXPECT_LT(source->x, 50);
  EXPECT_GT(target->x, 50);
  // The same as the renderer's answer for the equivalent connection.
  v2irizoz::Connection c;
  c.src_arrow = "triangle";
  c.dst_arrow = "none";
  // The calls above leave the stroke width out, so this match also proves that an absent width
  // means 2. Font, opacity and border radius are not set here, and the positions still agree.
  c.stroke_width = 2;
  c.route = route;
  c.dst_label = v2irizoz::Text{};
  c.dst_label->label_width = 20;
  c.dst_label->label_height = 10;
  EXPECT_TRUE(geo::Equals(target, v2irizoz::GetArrowheadLabelPosition(c, true)));
  // Sizes are cut toward zero.
  EXPECT_TRUE(geo::Equals(
      ArrowheadTopLeft(route, true, "triangle", "none", std::nullopt, 20.9, 10.9), target));
}

}  // namespace
}  // namespace vela::labelgeom
