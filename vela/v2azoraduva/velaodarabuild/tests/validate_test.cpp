/*
 * Checks which boards the build refuses and the exact message it gives. Each table row pairs a
 * small edit with the expected text; the loop applies the edit to a fresh shape or connection,
 * places it on a board and sends that through BuildError. Successful builds are reported as "ok",
 * so accepted and refused inputs share one table. Many rows sit in pairs on either side of a
 * limit, or show which of two problems is reported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace validate_test {

using testing::Board;
using testing::Line;
using testing::Rectangle;

// Folds the build result into one string, the error message or "ok", so that a row needs just one
// expected value. The document itself is dropped; these tests look at acceptance, not at what was
// built.
std::string BuildError(const v2irizoz::Diagram& board, const Options& options = {}) {
  base::Result<velaodara::Document> doc = Build(nullptr, &board, options);
  return doc.ok() ? std::string("ok") : doc.error().Message();
}

TEST(SceneValidate, ShapeNumbers) {
  struct Case {
    std::function<void(v2irizoz::Shape&)> set;
    std::string want;
  };
  // Base for the position rows, which start ever further from the integer limit. At max - 50 the
  // shape's dimension no longer fits; max - 100 is reported for the stroke width instead; max -
  // 103 with a shadow is reported for the effect bounds.
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The offset is added to the stroke width: 0 - 0.5 is negative and refused, while 3 - 0.99 =
  // 2.01 passes. An offset of 1 is refused even on a width of 3, because it must stay below a
  // whole pixel. The dash check sees the sum too: width 17 passes with dash 1, but 17 + 0.6 = 17.6
  // fails just as 18 does.
  for (const Case& c : std::vector<Case>{
           {[](auto& s) { s.width = -1; },
            "scene: shape \"a\" field \"width\" has invalid value -1: must be non-negative"},
           {[](auto& s) { s.outline_progress = 1.5; },
            "scene: shape \"a\" outlineProgress must be finite and within [0,1]"},
           {[](auto& s) { s.stroke_width = 0, s.stroke_width_offset = -0.5; },
            "scene: shape \"a\" field \"strokeWidthOffset\" has invalid value -0.5: must be "
            "subpixel and keep stroke width in range"},
           {[](auto& s) { s.stroke_width = 0, s.stroke_width_offset = 0.5; }, "ok"},
           {[](auto& s) { s.stroke_width = 3, s.stroke_width_offset = -0.99; }, "ok"},
           {[](auto& s) { s.stroke_width = 3, s.stroke_width_offset = 1; },
            "scene: shape \"a\" field \"strokeWidthOffset\" has invalid value 1: must be subpixel "
            "and keep stroke width in range"},
           {[](auto& s) { s.stroke_width = 17, s.stroke_dash = 1; }, "ok"},
           {[](auto& s) { s.stroke_width = 17, s.stroke_width_offset = 0.6, s.stroke_dash = 1; },
            "scene: shape \"a\" field \"strokeDash\" has invalid value 1: must produce finite "
            "non-negative dash lengths with strokeWidth"},
           {[](auto& s) { s.stroke_width = 18, s.stroke_dash = 1; },
            "scene: shape \"a\" field \"strokeDash\" has invalid value 1: must produce finite "
            "non-negative dash lengths with strokeWidth"},
           {[](auto& s) { s.opacity = 2; },
            "scene: shape \"a\" field \"opacity\" has invalid value 2: must be finite and within "
            "[0,1]"},
           {[](auto& s) { s.label_height = -1; },
            "scene: shape \"a\" field \"labelHeight\" has invalid value -1: must be non-negative"},
           {[max](auto& s) { s.pos.x = max - 50; },
            "scene: shape \"a\" field \"pos.x\" has invalid value 9223372036854775757: must fit "
            "raster bounds arithmetic with its dimension"},
           {[max](auto& s) { s.pos.x = max - 100; },
            "scene: shape \"a\" field \"pos.x\" has invalid value 9223372036854775707: must fit "
            "raster bounds arithmetic with strokeWidth"},
           {[](auto& s) { s.pos.y = std::numeric_limits<int64_t>::min(); },
            "scene: shape \"a\" field \"pos.y\" has invalid value -9223372036854775808: must fit "
            "raster bounds arithmetic with strokeWidth"},
           {[max](auto& s) { s.shadow = true, s.pos.x = max - 103; },
            "scene: shape \"a\" field \"pos.x\" has invalid value 9223372036854775704: must fit "
            "raster effect bounds arithmetic"},
       }) {
    // A new rectangle for each row keeps one edit from leaking into the next, so the reported
    // field is the one the row changed.
    v2irizoz::Shape shape = Rectangle("a", 0, 0);
    c.set(shape);
    SCOPED_TRACE(c.want);
    EXPECT_EQ(BuildError(Board({shape})), c.want);
  }
}

TEST(SceneValidate, ShapeFeatures) {
  struct Case {
    std::function<void(v2irizoz::Shape&)> set;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {[](auto& s) {
              s.type = "image";
              // Being fully transparent does not excuse an image shape from having an icon.
              s.opacity = 0;
            },
            "scene: shape \"a\" field \"icon\" must identify an image source for an image shape"},
           {[](auto& s) {
              s.icon = v2irizoz::URL{};
              // With zero opacity an icon passes although no resolver is configured; the next row
              // leaves the opacity alone and is refused for the lack of one.
              s.opacity = 0;
            },
            "ok"},
           {[](auto& s) {
              s.icon = v2irizoz::URL{};
              // A valid position, so the build gets as far as asking for a resolver.
              s.icon_position = "INSIDE_TOP_LEFT";
            },
            "scene: shape \"a\" uses unsupported image/icon asset without a configured resolver"},
           {[](auto& s) {
              s.icon = v2irizoz::URL{};
              // No resolver is configured here either, yet the position is what gets reported.
              // Connection labels accept this same value, as a later test shows, but icons do not.
              s.icon_position = "UNLOCKED_TOP";
            },
            "scene: shape \"a\" field \"iconPosition\" has invalid value UNLOCKED_TOP: must "
            "identify a supported icon position"},
           {[](auto& s) {
              s.language = "go";
              s.label = "x";
              s.font_size = 33554432;
            },
            "scene: shape \"a\" field \"fontSize\" has invalid value 33554432: must fit raster "
            "font scaling"},
           {[](auto& s) {
              s.language = "go";
              // One byte over the limit of 1048576. The message carries the length rather than the
              // label, so it stays short.
              s.label = std::string(1048577, 'x');
              s.font_size = 1;
            },
            "scene: shape \"a\" field \"label\" has invalid value 1048577: code source bytes must "
            "not exceed 1048576"},
           {[](auto& s) {
              s.type = "class";
              // A class shape cannot also carry a code language; the font size below is positive
              // so that it does not fail first.
              s.language = "go";
              s.label = "x";
              s.font_size = 12;
            },
            "scene: shape \"a\" uses unsupported label language go on a structured shape"},
           {[](auto& s) {
              s.type = "class";
              s.label = "x";
              // Zero is refused here because there is text to draw; the next row sets the same
              // size without a label and builds.
              s.font_size = 0;
            },
            "scene: shape \"a\" field \"fontSize\" has invalid value 0: must be positive for a "
            "structured shape with text"},
           {[](auto& s) {
              s.type = "class";
              s.font_size = 0;
              s.height = 10;
            },
            "ok"},
           {[](auto& s) { s.tooltip_position = "top-left"; },
            "scene: shape \"a\" field \"tooltipPosition\" has invalid value top-left: requires a "
            "non-empty tooltip"},
           {[](auto& s) {
              s.three_dee = true;
              s.type = "oval";
            },
            "scene: shape \"a\" uses unsupported 3d for shape type oval"},
           {[](auto& s) {
              s.three_dee = true;
              // Combined with 3d, a double border is accepted at width 5, below the minimum of 10
              // that the next row runs into with the border alone.
              s.double_border = true;
              s.width = 5;
            },
            "ok"},
           {[](auto& s) {
              s.double_border = true;
              // One below the minimum of 10 for a double border without 3d.
              s.width = 9;
            },
            "scene: shape \"a\" field \"width\" has invalid value 9: must be at least 10 for "
            "double border"},
           {[](auto& s) {
              s.multiple = true;
              s.type = "text";
            },
            "scene: shape \"a\" uses unsupported multiple for shape type text"},
           {[](auto& s) { s.fill_pattern = "stripes"; },
            "scene: shape \"a\" field \"fillPattern\" has invalid value stripes: must be one of "
            "none, dots, lines, grain, or paper"},
       }) {
    v2irizoz::Shape shape = Rectangle("a", 0, 0);
    c.set(shape);
    SCOPED_TRACE(c.want);
    EXPECT_EQ(BuildError(Board({shape})), c.want);
  }
}

TEST(SceneValidate, Connections) {
  struct Case {
    std::function<void(v2irizoz::Connection&)> set;
    std::string want;
  };
  // Builds a route of newly allocated points from coordinate pairs, so rows can state their
  // geometry inline.
  auto points = [](std::vector<std::pair<double, double>> list) {
    geo::Route route;
    for (auto [x, y] : list) route.push_back(geo::NewPoint(x, y));
    return route;
  };
  // Rows that do not replace the route edit the second point of the two-point line made in the
  // loop. Infinity and 1e19 fail differently: the latter is finite but above the largest 64-bit
  // integer, about 9.22e18. Arrowhead names are matched by case, so "Arrow" is unsupported, and an
  // empty name is refused too, leaving a message that ends in a space.
  for (const Case& c : std::vector<Case>{
           {[&](auto& k) {
              k.route = points({{0, 0}});
            },
            "scene: connection \"c\" field \"route\" has invalid value 1: must contain at least "
            "two points"},
           {[&](auto& k) {
              // Two equal points satisfy the count, and a zero-length route is accepted as long as
              // no arrowhead needs a direction.
              k.route = points({{0, 0}, {0, 0}});
            },
            "ok"},
           {[&](auto& k) {
              // The same route fails once it has a destination arrowhead, since coinciding points
              // give no tangent to aim it along.
              k.route = points({{0, 0}, {0, 0}}), k.dst_arrow = "arrow";
            },
            "scene: connection \"c\" field \"route\" must have a non-zero destination arrowhead "
            "tangent"},
           {[&](auto& k) {
              // Four points are 1 + 3 * 1, one cubic segment: a start, two controls and an end.
              // The five in the next row leave one point over.
              k.is_curve = true, k.route = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
            },
            "ok"},
           {[&](auto& k) {
              k.is_curve = true, k.route = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
            },
            "scene: connection \"c\" field \"route\" has invalid value 5: must contain 1+3n "
            "points for a cubic connection"},
           {[&](auto& k) { k.route[1] = nullptr; },
            "scene: connection \"c\" field \"route[1]\" must not be nil"},
           {[&](auto& k) { k.route[1]->x = std::numeric_limits<double>::infinity(); },
            "scene: connection \"c\" field \"route[1].x\" has invalid value +Inf: must be finite"},
           {[&](auto& k) { k.route[1]->x = 1e19; },
            "scene: connection \"c\" field \"route[1].x\" has invalid value 1e+19: must fit "
            "raster integer bounds arithmetic"},
           {[&](auto& k) { k.tooltip = "t"; },
            "scene: connection \"c\" uses unsupported link/tooltip metadata without a label (the "
            "box-only link representation cannot encode route hit geometry)"},
           {[&](auto& k) { k.label = "l", k.label_position = "OUTSIDE_LEFT_TOP"; },
            "scene: connection \"c\" field \"labelPosition\" has invalid value OUTSIDE_LEFT_TOP: "
            "must identify a connection label position"},
           {[&](auto& k) {
              // The position and font size are valid, so the label's unset dimensions, 0x0, are
              // what is reported.
              k.label = "l", k.label_position = "INSIDE_MIDDLE_CENTER", k.font_size = 12;
            },
            "scene: connection \"c\" field \"labelDimensions\" has invalid value 0x0: must be "
            "positive for a connection with a label"},
           {[&](auto& k) {
              // A markdown label builds without the dimensions that the plain label above was
              // refused for.
              k.label = "**l**", k.language = "markdown", k.label_position = "UNLOCKED_TOP";
            },
            "ok"},
           {[&](auto& k) { k.dst_arrow = "Arrow"; },
            "scene: connection \"c\" uses unsupported arrowhead Arrow"},
           {[&](auto& k) { k.src_arrow = ""; },
            "scene: connection \"c\" uses unsupported arrowhead "},
           {[&](auto& k) { k.animated = true, k.stroke_width = 0; }, "ok"},
       }) {
    v2irizoz::Connection connection = Line("c", {{0, 0}, {100, 0}});
    c.set(connection);
    SCOPED_TRACE(c.want);
    // The rectangle is left unedited, so an error can be put down to the connection.
    EXPECT_EQ(BuildError(Board({Rectangle("a", 0, 0)}, {connection})), c.want);
  }
}

}  // namespace validate_test
}  // namespace vela::velaodarabuild
