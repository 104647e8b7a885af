/*
 * Checks how gradient elements become paints and which gradient or paint reference markup is
 * refused. Accepted forms are read back from the fill of a rect that refers to the gradient, so
 * defaults, stop clean-up and opacity are tested through a full import. Refused forms are compared
 * by message, and many of them are never referred to, which shows that gradients are validated on
 * their own. The test of a transform's inverse calls the helper directly with numbers at the edge
 * of the double range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace gradient_test {

using import_testing::Generous;
using import_testing::OutcomeText;

// The default size of 200 by 100 matters to the user-space defaults below, which are percentages
// of it.
std::string Svg(std::string_view body, std::string_view attrs = R"~(width="200" height="100")~") {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" )~" + std::string(attrs) + ">" +
         std::string(body) + "</svg>";
}

// Takes a complete document, so callers wrap their body with Svg first.
std::string Outcome(std::string_view document) {
  base::Result<Result> r =
      ImportNodeWithOptions(base::Background(), "g.svg", document, {}, Generous());
  return OutcomeText(r, "g.svg");
}

// The fill of the first rect drawn with `gradient` (a gradient element with
// id "g") under the given fill-opacity.
vo::Paint FillOf(std::string_view gradient, std::string_view fill_opacity = "1") {
  // The gradient must have the id g, since the rect's fill refers to it by that name. The rect is
  // the first child of the root, because the gradient in defs adds no node of its own.
  base::Result<Result> r = ImportNodeWithOptions(
      base::Background(), "g.svg",
      Svg(std::string("<defs>") + std::string(gradient) +
          "</defs><rect width=\"10\" height=\"10\" " + "fill=\"url(#g)\" fill-opacity=\"" +
          std::string(fill_opacity) + "\"/>"),
      {}, Generous());
  EXPECT_TRUE(r.ok()) << r.error().Message();
  // A failed import has been reported just above; the default paint merely lets the caller carry
  // on.
  if (!r.ok() || r->root->children.empty()) return vo::Paint();
  return std::get<vo::Rect>(r->root->children[0]->primitive).fill;
}

TEST(SvgGradient, DefaultsOfLinearAndRadial) {
  // The first stop has neither offset nor colour and must come out opaque black. The paint is kept
  // in a local so that what the reference below points to stays alive.
  vo::Paint linear = FillOf(
      R"~(<linearGradient id="g"><stop/><stop offset="1" stop-color="red"/></linearGradient>)~");
  const auto& l = (*vo::PaintIf<vo::LinearGradient>(linear));
  EXPECT_EQ(l.start, (vo::Point{0, 0}));
  // The default vector runs from 0,0 to 1,0 in bounding-box units, that is from left to right
  // across the shape.
  EXPECT_EQ(l.end, (vo::Point{1, 0}));
  EXPECT_EQ(l.units, vo::PaintUnits::kUnitsObjectBoundingBox);
  EXPECT_EQ(l.spread, vo::SpreadMethod::kSpreadPad);
  EXPECT_EQ(l.transform, vo::Identity());
  ASSERT_EQ(l.stops.size(), 2u);
  EXPECT_EQ(l.stops[0].color, (vo::Color{0, 0, 0, 255}));
  EXPECT_EQ(l.stops[1].color, (vo::Color{255, 0, 0, 255}));

  // With no attributes the centre, focal point and radius are all half of the box, and the focal
  // radius is zero.
  vo::Paint radial = FillOf(R"~(<radialGradient id="g"><stop/></radialGradient>)~");
  const auto& r = (*vo::PaintIf<vo::RadialGradient>(radial));
  EXPECT_EQ(r.center, (vo::Point{0.5, 0.5}));
  EXPECT_EQ(r.focal, (vo::Point{0.5, 0.5}));
  EXPECT_EQ(r.radius, 0.5);
  EXPECT_EQ(r.focal_radius, 0);

  // In user space the 50% defaults are taken from the 200 by 100 viewport. The centre is 100,50,
  // and the radius is half of sqrt((200 x 200 + 100 x 100) / 2) = 158.11, about 79.06.
  vo::Paint user =
      FillOf(R"~(<radialGradient id="g" gradientUnits="userSpaceOnUse"><stop/></radialGradient>)~");
  const auto& u = (*vo::PaintIf<vo::RadialGradient>(user));
  EXPECT_EQ(u.center, (vo::Point{100, 50}));
  EXPECT_NEAR(u.radius, 79.05694150420949, 1e-12);

  // Without an fx the focal point follows the centre, so cx alone moves both to 0.3.
  vo::Paint focal_paint = FillOf(R"~(<radialGradient id="g" cx="30%"><stop/></radialGradient>)~");
  const auto& focal = (*vo::PaintIf<vo::RadialGradient>(focal_paint));
  EXPECT_EQ(focal.focal.x, 0.3);
  // The dependence runs one way: fx moves the focal point and leaves the centre at its default of
  // 0.5.
  vo::Paint centre_paint = FillOf(R"~(<radialGradient id="g" fx="0.2"><stop/></radialGradient>)~");
  const auto& centre = (*vo::PaintIf<vo::RadialGradient>(centre_paint));
  EXPECT_EQ(centre.center.x, 0.5);
  EXPECT_EQ(centre.focal.x, 0.2);
}

// Offsets are first clamped to the range 0 to 1 and then raised to at least the previous stop's
// offset. Here 150% becomes 1, and since no later stop may lie before it, the ones given as -5,
// 0.6 and 0.3 end at 1 too.
TEST(SvgGradient, StopsAreClampedOrderedAndFaded) {
  vo::Paint l_paint = FillOf(
      R"~(<linearGradient id="g"><stop offset="150%"/><stop offset="-5"/><stop offset="0.6"/><stop offset="0.3"/>)~"
      R"~(<stop offset=".5" stop-color="rgb(255 0 0 / 0.5)" stop-opacity="0.5"/><stop stop-opacity="0.5"/></linearGradient>)~",
      "0.5");
  const auto& l = (*vo::PaintIf<vo::LinearGradient>(l_paint));
  ASSERT_EQ(l.stops.size(), 6u);
  EXPECT_EQ(l.stops[0].offset, 1);
  EXPECT_EQ(l.stops[1].offset, 1);
  EXPECT_EQ(l.stops[3].offset, 1);
  // The fill-opacity given to FillOf is folded into the alpha of the stops, which is the last
  // factor in these sums.
  EXPECT_EQ(l.stops[4].color.a, 32);  // 128 x 0.5 = 64, then x 0.5
  EXPECT_EQ(l.stops[5].color.a, 64);  // 255 x 0.5 = 127.5 -> 128, then 64
  // Starting below 1 shows the ordering apart from the clamping: 0.3 is raised to the 0.6 before
  // it, not to 1.
  vo::Paint ordered_paint = FillOf(
      R"~(<linearGradient id="g"><stop offset="0.6"/><stop offset="0.3"/></linearGradient>)~");
  const auto& ordered = (*vo::PaintIf<vo::LinearGradient>(ordered_paint));
  EXPECT_EQ(ordered.stops[1].offset, 0.6);
  // A gradient without stops is no error; the fill holds the empty alternative and paints nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(FillOf(R"~(<linearGradient id="g"/>)~")));
}

// The reference cases share one message for a fallback colour, capitals, quotes, another file and
// an id starting with a digit, as none of these has the form url(#id). An id of the right form
// that is missing or names something else gets a message of its own.
TEST(SvgGradient, RefusalsGiveTheirMessages) {
  struct Case {
    std::string name, body, want;
  };
  // Style rules are checked without an element that uses them, as the rule with the bad stop-color
  // shows. A valid stop-color rule is refused only once its class is put on a rect.
  for (const Case& c : std::initializer_list<Case>{
           {"stop under svg", "<stop/>", "element <stop> is only supported inside a gradient"},
           {"gradient in g child", R"~(<linearGradient id="g"><g/></linearGradient>)~",
            "element <linearGradient> has unsupported child <g>"},
           {"stop with child", R"~(<linearGradient><stop><title/></stop></linearGradient>)~",
            "element <stop> cannot contain child elements"},
           {"gradient class", R"~(<linearGradient class="a"/>)~",
            "element <linearGradient> has unsupported attribute \"class\""},
           {"stop id", R"~(<linearGradient><stop id="s"/></linearGradient>)~",
            "element <stop> has unsupported attribute \"id\""},
           {"units", R"~(<linearGradient gradientUnits="userspaceonuse"/>)~",
            "element <linearGradient> has invalid gradientUnits"},
           {"spread", R"~(<linearGradient spreadMethod="mirror"/>)~",
            "element <linearGradient> has invalid spreadMethod"},
           {"px in bbox", R"~(<linearGradient x1="10px"/>)~",
            "element <linearGradient> has invalid x1: expected a finite unitless number or px "
            "length"},
           {"space before percent", R"~(<linearGradient x1="50 %"/>)~",
            "element <linearGradient> has invalid x1: percentage sign must follow its number"},
           {"negative r", R"~(<radialGradient r="-1"/>)~",
            "element <radialGradient> has a negative radius"},
           {"negative fr", R"~(<radialGradient fr="-10%"/>)~",
            "element <radialGradient> has a negative radius"},
           {"empty transform", R"~(<linearGradient gradientTransform="  "/>)~",
            "element <linearGradient> has an empty gradientTransform"},
           {"singular transform", R"~(<linearGradient gradientTransform="scale(0)"/>)~",
            "element <linearGradient> has a singular or unrepresentable gradientTransform"},
           {"overflowing inverse", R"~(<linearGradient gradientTransform="scale(1e-310)"/>)~",
            "element <linearGradient> has a singular or unrepresentable gradientTransform"},
           {"offset space percent", R"~(<linearGradient><stop offset="50 %"/></linearGradient>)~",
            "element <stop> has invalid offset: percentage sign must follow its number"},
           {"stop fill", R"~(<linearGradient><stop style="fill:red"/></linearGradient>)~",
            "element <stop> has unsupported style property \"fill\""},
           {"stop inherit", R"~(<linearGradient><stop stop-color="inherit"/></linearGradient>)~",
            "element <stop> has invalid stop-color: only an explicit solid color is supported"},
           {"stop opacity inherit",
            R"~(<linearGradient><stop style="stop-opacity:inherit"/></linearGradient>)~",
            "element <stop> has invalid stop-opacity: inheritance is unsupported"},
           {"stop-only rule bad", R"~(<style>.s{stop-color:nope}</style>)~",
            "element <stop> has invalid stop-color: unsupported solid color"},
           {"stop-only class on rect", R"~(<style>.s{stop-color:red}</style><rect class="s"/>)~",
            "element <rect> has unsupported style property \"stop-color\""},
           {"fallback", R"~(<rect fill="url(#g) red"/>)~",
            "element <rect> has invalid fill: paint servers require one local url(#id) reference; "
            "external "
            "references and fallbacks are forbidden"},
           {"capitals", R"~(<rect fill="URL(#g)"/>)~",
            "element <rect> has invalid fill: paint servers require one local url(#id) reference; "
            "external "
            "references and fallbacks are forbidden"},
           {"quoted", R"~(<rect fill="url('#g')"/>)~",
            "element <rect> has invalid fill: paint servers require one local url(#id) reference; "
            "external "
            "references and fallbacks are forbidden"},
           {"other file", R"~(<rect fill="url(a.svg#g)"/>)~",
            "element <rect> has invalid fill: paint servers require one local url(#id) reference; "
            "external "
            "references and fallbacks are forbidden"},
           {"digit id", R"~(<rect fill="url(#1g)"/>)~",
            "element <rect> has invalid fill: paint servers require one local url(#id) reference; "
            "external "
            "references and fallbacks are forbidden"},
           {"unknown", R"~(<rect fill="url(#g)"/>)~",
            "element <rect> has invalid fill: paint server references an unknown local id"},
           {"not gradient", R"~(<rect id="g" fill="url(#g)"/>)~",
            "element <rect> has invalid fill: paint server local id does not name a supported "
            "gradient"},
       }) {
    // Tells the failing case apart from the others that run through the same expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(Svg(c.body)), c.want);
  }
  // The determinant, 1e-200 squared, underflows to zero in a double, yet the inverse has entries
  // of 1e200 and is finite. A plain test for a zero determinant would wrongly refuse this
  // transform.
  EXPECT_EQ(Outcome(Svg(R"~(<linearGradient gradientTransform="scale(1e-200)"/>)~")), "ok");
  // A px length is allowed in user space, while the table above refuses the same x1 under the
  // default bounding-box units.
  EXPECT_EQ(Outcome(Svg(R"~(<linearGradient x1="10px" gradientUnits="userSpaceOnUse"/>)~")), "ok");
  // Only a negative radius is refused; zero is accepted.
  EXPECT_EQ(Outcome(Svg(R"~(<radialGradient r="0"/>)~")), "ok");
}

// The helper has to judge by whether the inverse itself fits in a double, not by the size of the
// determinant.
TEST(SvgGradient, ExactInverseJudgesTinyDeterminants) {
  EXPECT_TRUE(AffineInverseIsFinite({1e-200, 0, 0, 1e-200, 0, 0}));
  // The inverse would need entries of 1e310, beyond the largest double of about 1.8e308.
  EXPECT_FALSE(AffineInverseIsFinite({1e-310, 0, 0, 1e-310, 0, 0}));
  // The determinant is 1 x 4 - 2 x 2 = 0, so this matrix has no inverse although its entries are
  // ordinary numbers.
  EXPECT_FALSE(AffineInverseIsFinite({1, 2, 2, 4, 0, 0}));
  // The linear part is the identity, so the refusal comes from the NaN in the translation alone.
  EXPECT_FALSE(AffineInverseIsFinite({1, 0, 0, 1, std::nan(""), 0}));
  EXPECT_TRUE(AffineInverseIsFinite({2, 0, 0, 2, 5, 5}));
}

// The four coordinates are all different, so reading one attribute in place of another would show
// up in the points.
TEST(SvgGradient, LaterGradientsAndTransformsAreRead) {
  vo::Paint l_paint = FillOf(
      R"~(<linearGradient id="g" x1="1" y1="2" x2="3" y2="4" spreadMethod="reflect" gradientTransform="rotate(90)"><stop/></linearGradient>)~");
  const auto& l = (*vo::PaintIf<vo::LinearGradient>(l_paint));
  EXPECT_EQ(l.start, (vo::Point{1, 2}));
  EXPECT_EQ(l.end, (vo::Point{3, 4}));
  EXPECT_EQ(l.spread, vo::SpreadMethod::kSpreadReflect);
  // The b entry is the sine of 90 degrees, compared with a small tolerance because the angle
  // passes through a rounded value in radians.
  EXPECT_NEAR(l.transform.b, 1, 1e-15);
}

}  // namespace gradient_test
}  // namespace vela::velasvgimport
