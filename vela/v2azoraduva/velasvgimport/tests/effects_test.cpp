/*
 * Checks how blur filters and masks are turned into node structure, and which forms of them are
 * refused. A filtered element becomes a wrapper node clipped to the filter region around a child
 * that holds the blur, and a masked element carries a separate node tree as its mask. Regions that
 * come out empty, or a mask that is not displayed, hide the element through zero opacity and raise
 * no error. Each test imports a small document and inspects the last top-level node or the outcome
 * text.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace effects_test {

using import_testing::Generous;
using import_testing::OutcomeText;

namespace vo = velaodara;

// The root is 200 by 100, and the rects in the tests give their own sizes, so the expected regions
// follow from the rects.
std::string Svg(std::string_view body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">)~" +
         std::string(body) + "</svg>";
}

// The limits are a parameter because the last check lowers the command limit while the rest run
// with generous ones.
base::Result<Result> Import(std::string_view body, Limits limits = Generous()) {
  return ImportNodeWithOptions(base::Background(), "e.svg", Svg(body), {}, limits);
}

std::string Outcome(std::string_view body, Limits limits = Generous()) {
  base::Result<Result> r = Import(body, limits);
  return OutcomeText(r, "e.svg");
}

// The returned reference points into r, so r must outlive it, and the root must have at least one
// child.
const vo::Node& Last(const Result& r) { return *r.root->children.back(); }

// The region clip has to lie outside the blur, so that it cuts the blurred result. That is why two
// nodes are needed where the document has one element.
TEST(SvgEffects, BlurWrapsTheNodeInItsRegion) {
  base::Result<Result> r = Import(
      R"~(<filter id="f"><feGaussianBlur stdDeviation="2"/></filter>)~"
      R"~(<rect id="box" x="10" y="10" width="100" height="50" opacity="0.5" filter="url(#f)"/>)~");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const vo::Node& wrapper = Last(*r);
  // The id and opacity belong to the wrapper alone. Keeping opacity 0.5 on the child as well would
  // fade the content to 0.25, and keeping the id would give two nodes the same one.
  EXPECT_EQ(wrapper.id, "box");
  EXPECT_EQ(wrapper.opacity, 0.5);
  ASSERT_NE(wrapper.Clip(), nullptr);
  // The default region reaches 10% beyond the box on each side. For the box at 10,10 of 100 by 50
  // it starts at 10 - 10 = 0 and 10 - 5 = 5 and measures 120 by 60, the far corner checked next.
  EXPECT_EQ(wrapper.Clip()->transform, vo::Translate(0, 5));
  EXPECT_EQ(wrapper.Clip()->path.commands[2].p1, (vo::Point{120, 60}));
  const vo::Node& node = *wrapper.children.at(0);
  EXPECT_EQ(node.id, "");
  EXPECT_EQ(node.opacity, 1);
  ASSERT_EQ(node.Filters().size(), 1u);
  const auto& blur = std::get<vo::GaussianBlur>(node.Filters()[0]);
  // With no color-interpolation-filters given, the blur works in linear RGB, which is the SVG
  // default.
  EXPECT_TRUE(blur.linear_rgb);
  EXPECT_EQ(blur.sigma_x, 2);
  EXPECT_EQ(blur.sigma_y, 2);
}

TEST(SvgEffects, BlurDeviationsAndColourSpaces) {
  // Returns the blur by value, as the imported tree is gone once the lambda ends. Child 0 of the
  // last node is used because the wrapper itself holds no filter.
  auto blur_of = [](std::string_view filter) {
    base::Result<Result> r =
        Import(std::string(filter) +
               R"~(<rect x="10" y="10" width="100" height="50" filter="url(#f)"/>)~");
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return std::get<vo::GaussianBlur>(Last(*r).children.at(0)->Filters().at(0));
  };
  // With bounding-box units the deviation is a fraction of each side: 0.1 x 100 = 10 across and
  // 0.1 x 50 = 5 down, so one number gives two different sigmas.
  vo::GaussianBlur box = blur_of(
      R"~(<filter id="f" primitiveUnits="objectBoundingBox"><feGaussianBlur stdDeviation="0.1"/></filter>)~");
  EXPECT_EQ(box.sigma_x, 10);
  EXPECT_EQ(box.sigma_y, 5);
  // Two numbers are taken as horizontal and then vertical.
  vo::GaussianBlur two =
      blur_of(R"~(<filter id="f"><feGaussianBlur stdDeviation="3 1"/></filter>)~");
  EXPECT_EQ(two.sigma_x, 3);
  EXPECT_EQ(two.sigma_y, 1);
  // The setting on the blur element wins over the one on the filter around it; the next check sets
  // it on the blur alone.
  EXPECT_TRUE(
      blur_of(
          R"~(<filter id="f" color-interpolation-filters="sRGB"><feGaussianBlur color-interpolation-filters="linearRGB"/></filter>)~")
          .linear_rgb);
  EXPECT_FALSE(
      blur_of(R"~(<filter id="f"><feGaussianBlur color-interpolation-filters="sRGB"/></filter>)~")
          .linear_rgb);
}

TEST(SvgEffects, EmptyRegionsHideWithoutError) {
  // A region of zero width shows nothing, so the node stays in the tree with opacity 0 and no blur
  // is attached.
  base::Result<Result> r = Import(R"~(<filter id="f" width="0"><feGaussianBlur/></filter>)~"
                                  R"~(<rect width="10" height="10" filter="url(#f)"/>)~");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Last(*r).opacity, 0);
  EXPECT_TRUE(Last(*r).Filters().empty());
  // The group has no content and so no bounding box for the mask region to be measured from; it is
  // hidden in the same way.
  base::Result<Result> empty =
      Import(R"~(<mask id="m"><rect width="1" height="1" fill="white"/></mask>)~"
             R"~(<g mask="url(#m)"/>)~");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(Last(*empty).opacity, 0);
  // A mask with display none hides the element as well, unlike the mask without content in the
  // next test, which is kept as a real mask.
  base::Result<Result> hidden =
      Import(R"~(<mask id="m" display="none"><rect width="1" height="1"/></mask>)~"
             R"~(<rect width="10" height="10" mask="url(#m)"/>)~");
  ASSERT_TRUE(hidden.ok()) << hidden.error().Message();
  EXPECT_EQ(Last(*hidden).opacity, 0);
}

TEST(SvgEffects, MasksCarryTheirContent) {
  base::Result<Result> r = Import(
      R"~(<g fill="blue"><mask id="m" maskContentUnits="objectBoundingBox" mask-type="alpha">)~"
      R"~(<rect width="0.5" height="0.5"/></mask></g>)~"
      R"~(<rect x="10" y="20" width="100" height="50" mask="url(#m)"/>)~");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const vo::Node& node = Last(*r);
  ASSERT_NE(node.Mask(), nullptr);
  EXPECT_EQ(node.Mask()->type, vo::MaskType::kMaskAlpha);
  const vo::Node& mask_root = *node.Mask()->root;
  // The clip sits on the mask's root and the bounding-box matrix on the child below it, so the
  // matrix does not scale the clip.
  ASSERT_NE(mask_root.Clip(), nullptr);
  const vo::Node& content = *mask_root.children.at(0);
  // Bounding-box content units map the unit square onto the element: scale by 100 and 50, then
  // move to 10,20. The mask's rect of 0.5 by 0.5 therefore covers 50 by 25.
  EXPECT_EQ(content.Transform(), (vo::Matrix{100, 0, 0, 50, 10, 20}));
  const vo::Node& rect = *content.children.at(0);
  // The content inherits from the mask's own ancestors: blue.
  EXPECT_EQ(std::get<vo::SolidPaint>(std::get<vo::Rect>(rect.primitive).fill).color,
            (vo::Color{0, 0, 255, 255}));
  // An empty mask is still attached, and without a mask-type it works by luminance.
  base::Result<Result> luminance =
      Import(R"~(<mask id="m"/><rect width="10" height="10" mask="url(#m)"/>)~");
  ASSERT_TRUE(luminance.ok()) << luminance.error().Message();
  ASSERT_NE(Last(*luminance).Mask(), nullptr);
  EXPECT_EQ(Last(*luminance).Mask()->type, vo::MaskType::kMaskLuminance);
}

// Filters and masks are checked even when nothing refers to them, as in the first cases. A mask
// that refers to itself gets the same message as one that uses another mask, and mask-type is
// compared with its letter case.
TEST(SvgEffects, RefusalsGiveTheirMessages) {
  struct Case {
    std::string name, body, want;
  };
  for (
      const Case& c : std::initializer_list<Case>{
          {"three deviations", R"~(<filter><feGaussianBlur stdDeviation="1 2 3"/></filter>)~",
           "feGaussianBlur requires one or two deviations"},
          {"negative deviation", R"~(<filter><feGaussianBlur stdDeviation="-1"/></filter>)~",
           "feGaussianBlur requires nonnegative finite deviations"},
          {"two blurs", R"~(<filter><feGaussianBlur/><feGaussianBlur/></filter>)~",
           "element <filter> supports one feGaussianBlur of SourceGraphic"},
          {"source alpha", R"~(<filter><feGaussianBlur in="SourceAlpha"/></filter>)~",
           "element <feGaussianBlur> supports only SourceGraphic"},
          {"auto space",
           R"~(<filter color-interpolation-filters="auto"><feGaussianBlur/></filter>)~",
           "unsupported color-interpolation-filters on <filter>"},
          {"negative width", R"~(<filter width="-1"><feGaussianBlur/></filter>)~",
           "element <filter> has negative region dimensions"},
          {"filter class", R"~(<filter class="a"><feGaussianBlur/></filter>)~",
           "element <filter> has unsupported attribute \"class\""},
          {"blur outside", R"~(<g><feGaussianBlur/></g>)~",
           "<feGaussianBlur> must be a leaf inside a filter"},
          {"filter in rect", R"~(<mask><filter><feGaussianBlur/></filter></mask>)~",
           "element <filter> must be inside <svg>, <g> or <defs>"},
          {"bad units", R"~(<filter filterUnits="user"><feGaussianBlur/></filter>)~",
           "element <filter> has invalid filterUnits: expected objectBoundingBox or "
           "userSpaceOnUse"},
          {"capital alpha", R"~(<mask mask-type="Alpha"/>)~",
           "element <mask> has unsupported mask-type"},
          {"nested mask",
           R"~(<mask id="a"><rect width="1" height="1"/></mask><mask id="b"><rect width="1" height="1" mask="url(#a)"/></mask>)~"
           R"~(<rect width="10" height="10" mask="url(#b)"/>)~",
           "nested mask references are unsupported"},
          {"mask on mask",
           R"~(<mask id="a" mask="url(#a)"/><rect width="10" height="10" mask="url(#a)"/>)~",
           "nested mask references are unsupported"},
          {"mask not filter", R"~(<mask id="a"/><rect filter="url(#a)"/>)~",
           "element <rect> has invalid filter: local id does not name a <filter> resource"},
      }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.body), c.want);
  }
  // The rect is not drawn from path commands, so the charge comes from the clip for the filter
  // region. A rectangular clip needs more than 4 commands, which makes the import fail.
  Limits limits = Generous();
  limits.max_path_commands = 4;
  EXPECT_EQ(
      Outcome(
          R"~(<filter id="f"><feGaussianBlur/></filter><rect width="10" height="10" filter="url(#f)"/>)~",
          limits),
      "emitted path command count exceeds limit 4");
}

}  // namespace effects_test
}  // namespace vela::velasvgimport
