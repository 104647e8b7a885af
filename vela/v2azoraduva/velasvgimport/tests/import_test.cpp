/*
 * Runs whole SVG documents through ImportNodeWithOptions and checks the scene tree, the metrics
 * and the exact error texts. Most tests wrap a fragment with Svg and either walk the returned
 * nodes or compare the string from Outcome. The refusal table covers elements, viewports, styles,
 * stylesheets, references and metadata, while the other tests cover what an accepted document
 * turns into. Limits start from Generous() and are then lowered to the smallest value that still
 * passes, or to one that just fails. Metrics are compared with counts worked out by hand, so a
 * change in how nodes or path commands are emitted shows up there too.
 */
#include "vela/v2azoraduva/velasvgimport/import.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace import_test {

using import_testing::Generous;
using import_testing::OutcomeText;

namespace vo = velaodara;

constexpr std::string_view kNs = R"(xmlns="http://www.w3.org/2000/svg")";

// `attrs` replaces the default size rather than adding to it, so a root without width and height
// can be tested by leaving them out.
std::string Svg(std::string_view body, std::string_view attrs = R"(width="10" height="10")") {
  return "<svg " + std::string(kNs) + " " + std::string(attrs) + ">" + std::string(body) + "</svg>";
}

// `color` is the value for currentColor at the root; when it is absent the importer uses its own
// default.
base::Result<Result> Import(std::string_view document, Limits limits = Generous(),
                            std::optional<vo::Color> color = std::nullopt) {
  return ImportNodeWithOptions(base::Background(), "a.svg", document, color, limits);
}

// Gives "ok" or the error text. The usual "velasvgimport: a.svg: " in front is left out, which is
// why tests that care about the prefix read Message() directly.
std::string Outcome(std::string_view document, Limits limits = Generous()) {
  base::Result<Result> r = Import(document, limits);
  return OutcomeText(r, "a.svg");
}

// at() throws on a missing child, so a wrong tree fails the test instead of reading past the
// vector. The reference points into `r`, which has to stay alive while it is used.
const vo::Node& Child(const Result& r, size_t i) { return *r.root->children.at(i); }

// Fixes the order of the first checks: cancellation, then the limits themselves, then the size,
// and only then the document.
TEST(SvgImport, LimitsAndSizeAreCheckedFirst) {
  Limits limits = Generous();
  // A negative limit and, below, a zero one are both refused, and neither is taken to mean "no
  // limit". The two fields differ, so the check is not tied to one of them.
  limits.max_decoded_raster_bytes = -1;
  EXPECT_EQ(Outcome(Svg(""), limits), "velasvgimport: all import limits must be positive");
  limits = Generous();
  limits.max_use_depth = 0;
  EXPECT_EQ(Outcome(Svg(""), limits), "velasvgimport: all import limits must be positive");
  limits = Generous();
  EXPECT_EQ(Outcome(Svg(""), limits), "ok");

  std::string document = Svg("");
  // A document exactly as long as the limit is accepted; the limit is the largest size allowed.
  limits.max_bytes = static_cast<int64_t>(document.size());
  EXPECT_EQ(Outcome(document, limits), "ok");
  // The three bytes of the byte order mark count against the size limit, so the same document is
  // now 3 bytes over.
  std::string with_bom = "\xEF\xBB\xBF" + document;
  EXPECT_EQ(Outcome(with_bom, limits),
            "velasvgimport: a.svg is " + std::to_string(with_bom.size()) +
                " bytes, exceeding limit " + std::to_string(document.size()));
  // With room for the mark the import succeeds, and source_bytes then reports the length without
  // it. The limit sees the raw input, the metric the document itself.
  limits.max_bytes += 3;
  base::Result<Result> r = Import(with_bom, limits);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->metrics.source_bytes, static_cast<int64_t>(document.size()));
  EXPECT_EQ(Outcome("\xEF\xBB\xBF"), "document has no root <svg> element");

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // An invalid limit is set on purpose: the result must still be the cancellation, which shows
  // that the context is looked at before the limits.
  limits.max_depth = 0;
  base::Result<Result> cancelled = ImportNodeWithOptions(ctx, "a.svg", document, {}, limits);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

// Source names end up in error messages, so parts that can carry private data are removed: user
// information, query and fragment, the content of a data URI, and everything after the scheme in
// an opaque URI.
TEST(SvgImport, SourceNamesAreRedacted) {
  struct Case {
    std::string in, want;
  };
  // Schemes are matched without regard to case and printed in lower case. Surrounding blanks are
  // trimmed, and a name made only of blanks becomes "SVG asset". Names that are too long or cannot
  // be parsed are replaced by a fixed placeholder instead of being echoed.
  for (const Case& c : std::initializer_list<Case>{
           {"", "SVG asset"},
           {"  \t", "SVG asset"},
           {std::string(4097, 'a'), "<oversized source locator>"},
           {"DATA:image/svg+xml,<svg/>", "data URI"},
           {"icons/a.svg?v=2#top", "icons/a.svg"},
           {"https://user:pw@example.com/a.svg?x=1#f", "https://example.com/a.svg"},
           {"HTTPS://example.com/a.svg?", "https://example.com/a.svg"},
           {"mailto:someone@example.com", "mailto:<redacted>"},
           {"urn:isbn:123", "urn:<redacted>"},
           {"//", "<malformed network-path reference>"},
           {"http://a b/", "<malformed URI>"},
           {" image:unavailable ", "image:<redacted>"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactImportSource(c.in), c.want);
  }
  // The same redaction has to reach real errors. An unknown root element makes the import fail,
  // and the message must show the name without its credentials, query and fragment.
  base::Result<Result> r = ImportNodeWithOptions(
      base::Background(), "https://u:p@h.example/x.svg?q#f", "<x/>", {}, Generous());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "velasvgimport: https://h.example/x.svg: unknown element <x>");
}

// Each row is a document refused for one reason. The whole message is compared, so rewording an
// error in the importer means changing its row here.
TEST(SvgImport, DocumentsAreRefusedWithTheirMessages) {
  // `name` is used only to label a failing row; the document and the wanted text are what is
  // tested.
  struct Case {
    std::string name, document, want;
  };
  // Some rows sit next to a boundary: a 65-character attribute name is not echoed, 129 blanks are
  // too long for preserveAspectRatio although a short blank value counts as the default, and a
  // font size of 32768 is one above the maximum. "M0 0 L" is six bytes long, so path byte 6 is its
  // end, where a number is missing. A lone "M5 5" after a drawn line is a zero-length subpath of
  // its own. That check also reaches paths in defs that nothing draws, and paths whose stroke
  // comes only from the <use>.
  for (
      const Case& c : std::initializer_list<Case>{
          // Element compilation.
          {"circle rx", Svg(R"(<circle rx="1"/>)"),
           "element <circle> has unsupported attribute \"rx\""},
          {"path with g", Svg("<path d=\"M0 0L1 1\"><g/></path>"),
           "element <path> cannot contain child elements"},
          {"root transform", Svg("", R"~(width="1" height="1" transform="scale(2)")~"),
           "root <svg> transform is unsupported because its outer transform order and origin "
           "cannot be "
           "represented"},
          {"nested version", Svg(R"(<svg version="1.1" viewBox="0 0 1 1" width="1" height="1"/>)"),
           "nested <svg> version is unsupported"},
          {"nested transform",
           Svg(R"~(<svg transform="scale(2)" viewBox="0 0 1 1" width="1" height="1"/>)~"),
           "nested <svg> transform is unsupported"},
          {"nested clip none",
           Svg(R"(<svg clip-path="none" viewBox="0 0 1 1" width="1" height="1"/>)"),
           "nested <svg> clip-path is unsupported because the viewport clip is already active"},
          {"long attribute", Svg("<g " + std::string(65, 'a') + "=\"1\"/>"),
           "element <g> has unsupported attribute \"<oversized-name>\""},
          {"title attribute", Svg(R"(<title class="a"/>)"),
           "element <title> has unsupported attribute \"class\""},
          {"stop property", Svg(R"(<rect stop-color="red"/>)"),
           "element <rect> has unsupported style property \"stop-color\""},
          {"defs clip", Svg(R"(<defs clip-path="none"/>)"),
           "element <defs> cannot carry clip-path because it is not an emitted element"},
          // Viewports.
          {"no size", "<svg " + std::string(kNs) + "/>", "root <svg> requires width or viewBox"},
          {"width only", Svg("", R"(width="1")"), "root <svg> requires height or viewBox"},
          {"viewBox three", Svg("", R"(viewBox="0 0 10")"),
           "root <svg> viewBox must contain four finite unitless numbers"},
          {"viewBox five", Svg("", R"(viewBox="0 0 10 10 5")"),
           "root <svg> viewBox must contain four finite unitless numbers"},
          {"viewBox zero", Svg("", R"(viewBox="0 0 0 10")"),
           "root <svg> viewBox width and height must be positive"},
          {"percent width", Svg("", R"(width="50%" height="1")"),
           "element <svg> has invalid width: percentages are unsupported"},
          {"zero width", Svg("", R"(width="0" height="1")"),
           "root <svg> viewport width and height must be positive"},
          {"extra aspect",
           Svg("", R"(width="1" height="1" preserveAspectRatio="xMidYMid meet extra")"),
           "root <svg> has malformed preserveAspectRatio"},
          {"lower aspect", Svg("", R"(width="1" height="1" preserveAspectRatio="xmidymid")"),
           "root <svg> has unsupported preserveAspectRatio alignment"},
          {"defer", Svg("", R"(width="1" height="1" preserveAspectRatio="defer xMidYMid")"),
           "root <svg> preserveAspectRatio defer is unsupported"},
          {"bad fit", Svg("", R"(width="1" height="1" preserveAspectRatio="none stretch")"),
           "root <svg> has unsupported preserveAspectRatio fit"},
          {"long aspect",
           Svg("",
               "width=\"1\" height=\"1\" preserveAspectRatio=\"" + std::string(129, ' ') + "\""),
           "root <svg> preserveAspectRatio is too long"},
          {"nested no viewBox", Svg(R"(<svg width="1" height="1"/>)"),
           "nested <svg> requires an explicit viewBox"},
          {"nested no size", Svg(R"(<svg viewBox="0 0 1 1" width="1"/>)"),
           "nested <svg> requires explicit width and height"},
          {"root version", Svg("", R"(width="1" height="1" version="2.0")"),
           "root <svg> has unsupported version"},
          {"root x", Svg("", R"(width="1" height="1" x="1")"),
           "root <svg> x must be a zero absolute length"},
          {"root y percent", Svg("", R"(width="1" height="1" y="0%")"),
           "root <svg> y must be a zero absolute length"},
          // Shapes.
          {"negative width", Svg(R"(<rect width="-1"/>)"),
           "element <rect> has invalid width: must not be negative"},
          {"percent width rect", Svg(R"(<rect width="50%"/>)"),
           "element <rect> has invalid width: percentages are unsupported"},
          {"odd points", Svg(R"(<polyline points="1 2 3"/>)"),
           "element <polyline> has invalid points: expected complete coordinate pairs"},
          {"unit points", Svg(R"(<polyline points="1px 2"/>)"),
           "element <polyline> has invalid points: expected finite unitless coordinates"},
          {"path error", Svg(R"(<path d="M0 0 L"/>)"),
           "velasvgimport: a.svg path byte 6: expected a finite number"},
          // Style cascade.
          {"purplish", Svg(R"(<rect fill="purplish"/>)"),
           "element <rect> has invalid fill: unsupported solid color"},
          {"inline braces", Svg(R"(<rect style="fill:{red}"/>)"),
           "element <rect> has unsupported inline CSS syntax"},
          {"inline comment", Svg(R"(<rect style="fill:red/**/"/>)"),
           "element <rect> has unsupported inline CSS syntax"},
          {"inline no name", Svg(R"(<rect style=":red"/>)"),
           "element <rect> has malformed inline style"},
          {"inline no value", Svg(R"(<rect style="fill:"/>)"),
           "element <rect> has malformed inline style"},
          {"inline no colon", Svg(R"(<rect style="fill red"/>)"),
           "element <rect> has malformed inline style"},
          {"inline digit", Svg(R"(<rect style="fill1:red"/>)"),
           "element <rect> has malformed inline style"},
          {"inline unknown", Svg(R"(<rect style="fill-colour:red"/>)"),
           "element <rect> has unsupported style property \"fill-colour\""},
          {"inline transform", Svg(R"~(<rect style="transform:scale(2)"/>)~"),
           "element <rect> has unsupported CSS transform; use the transform presentation "
           "attribute"},
          {"inline important", Svg(R"(<rect style="fill:red !IMPORTANT"/>)"),
           "element <rect> uses unsupported !important"},
          {"vertical-align child", Svg(R"(<rect style="vertical-align:-0.5ex"/>)"),
           "element <rect> has unsupported vertical-align outside the root <svg>"},
          {"vertical-align bad", Svg("", R"(width="1" height="1" style="vertical-align:1px")"),
           "root <svg> has invalid MathJax vertical-align: expected a finite ex length"},
          {"overflow case", Svg(R"(<rect id="r"/><use href="#r" overflow="VISIBLE"/>)"),
           "element <use> supports only overflow=\"visible\""},
          {"overflow on rect", Svg(R"(<rect overflow="visible"/>)"),
           "element <rect> has invalid overflow: only overflow=\"visible\" on <use> or <image> is "
           "supported"},
          {"font size", Svg(R"(<g font-size="32768"/>)"),
           "element <g> has invalid font-size: expected a finite absolute length between 0 and "
           "32767px"},
          {"font size percent", Svg(R"(<g font-size="50%"/>)"),
           "element <g> has invalid font-size: expected a finite absolute length between 0 and "
           "32767px"},
          {"linecap", Svg(R"(<g stroke-linecap="pointy"/>)"),
           "element <g> has invalid stroke-linecap: unsupported value"},
          {"miter", Svg(R"(<g stroke-miterlimit="0.5"/>)"),
           "element <g> has invalid stroke-miterlimit: must be at least 1"},
          {"stroke width", Svg(R"(<g stroke-width="-1"/>)"),
           "element <g> has invalid stroke-width: must not be negative"},
          {"opacity", Svg(R"(<g opacity="2"/>)"),
           "element <g> has invalid opacity: must be in [0,1]"},
          {"fill opacity", Svg(R"(<g fill-opacity="50%"/>)"),
           "element <g> has invalid fill-opacity: percentages are unsupported"},
          {"blend", Svg(R"(<g mix-blend-mode="multiply"/>)"),
           "element <g> has invalid mix-blend-mode: only normal blending is supported"},
          {"vector effect", Svg(R"(<g vector-effect="non-scaling-stroke"/>)"),
           "element <g> has invalid vector-effect: only none is supported"},
          {"isolation", Svg(R"(<g isolation="x"/>)"),
           "element <g> has invalid isolation: expected auto or isolate"},
          {"enable-background commas", Svg(R"(<g enable-background="new 0,0,10,10"/>)"),
           "element <g> has invalid enable-background: only whitespace-separated enable-background "
           "coordinates "
           "are supported"},
          {"enable-background zero", Svg(R"(<g enable-background="new 0 0 0 10"/>)"),
           "element <g> has invalid enable-background: enable-background width and height must be "
           "positive"},
          {"clip reference", Svg(R"~(<g clip-path="url(#a) none"/>)~"),
           "element <g> has invalid clip-path: requires one local url(#id) reference; external, "
           "quoted, and "
           "fallback URLs are forbidden"},
          {"clip unknown", Svg(R"~(<g clip-path="url(#nope)"/>)~"),
           "element <g> has invalid clip-path: references an unknown local id"},
          {"mixed dashes", Svg(R"(<g stroke-dasharray="0 5"/>)"),
           "element <g> has invalid stroke-dasharray: mixed zero-length dash entries are "
           "unsupported"},
          // Stylesheets.
          {"style attribute", Svg(R"(<style media="x"/>)"),
           "element <style> has unsupported attribute \"media\""},
          {"style type", Svg(R"(<style type="text/less"/>)"),
           "element <style> has unsupported type"},
          {"empty style type", Svg(R"(<style type=""/>)"), "element <style> has unsupported type"},
          {"rule element selector", Svg("<style>rect{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule id selector", Svg("<style>#id{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule compound", Svg("<style>.a.b{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule descendant", Svg("<style>.a .b{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule hover", Svg("<style>.a:hover{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule digit", Svg("<style>.1a{fill:red}</style>"), "unsupported stylesheet selector"},
          {"rule stray comma", Svg("<style>.a,{fill:red}</style>"),
           "unsupported stylesheet selector"},
          {"rule media", Svg("<style>@media print{.a{fill:red}}</style>"),
           "CSS at-rules in <style> are unsupported"},
          {"rule comment", Svg("<style>.a{fill:red/* x */}</style>"),
           "CSS comments in <style> are unsupported"},
          {"extra brace", Svg("<style>.a{fill:red}}</style>"),
           "malformed stylesheet: unexpected closing brace"},
          {"open block", Svg("<style>.a{fill:red</style>"),
           "malformed stylesheet: unterminated declaration block"},
          {"no block", Svg("<style>.a fill:red</style>"),
           "malformed stylesheet: missing declaration block"},
          {"nested block", Svg("<style>.a{.b{}}</style>"),
           "malformed stylesheet declaration block"},
          {"selector brace", Svg("<style>.a}{</style>"), "malformed stylesheet selector"},
          {"rule important", Svg("<style>.a{fill:red !important}</style>"),
           "unsupported !important in <style>"},
          {"rule bang", Svg("<style>.a{font-family:a!b}</style>"),
           "unsupported !important in <style>"},
          {"rule vertical-align", Svg("<style>.a{vertical-align:1ex}</style>"),
           "unsupported stylesheet property \"vertical-align\""},
          {"rule transform", Svg("<style>.a{transform:none}</style>"),
           "unsupported stylesheet transform; use the transform presentation attribute"},
          {"rule malformed", Svg("<style>.a{fill}</style>"), "malformed stylesheet declaration"},
          {"rule bad value", Svg("<style>.a{fill:purplish}</style>"),
           "element <style> has invalid fill: unsupported solid color"},
          {"rule mixed stop", Svg("<style>.a,.b{fill:red;stop-color:red}</style>"),
           "stylesheet rule .a, .b mixes stop-only and rendering properties"},
          // Use references.
          {"use no href", Svg("<use/>"), "element <use> is missing href"},
          {"use external", Svg(R"(<use href="other.svg#a"/>)"),
           "element <use> href must be one local #id reference; external references are forbidden"},
          {"use unknown", Svg(R"(<use href="#a"/>)"),
           "element <use> references an unknown local id"},
          {"use ambiguous", Svg(R"(<rect id="a"/><rect id="a"/><use href="#a"/>)"),
           "element <use> references an ambiguous local id"},
          {"use defs", Svg(R"(<defs id="d"/><use href="#d"/>)"),
           "element <use> references unsupported <defs> resource"},
          {"use self", Svg(R"(<use id="u" href="#u"/>)"), "local <use> reference cycle detected"},
          {"use cycle", Svg(R"(<g id="a"><use href="#a"/></g>)"),
           "local <use> reference cycle detected"},
          {"degenerate cap", Svg(R"(<line stroke="red" stroke-linecap="round"/>)"),
           "element <line> has a zero-length open stroked subpath with unsupported round or square "
           "linecap"},
          {"degenerate lone move",
           Svg(R"(<path stroke="red" stroke-linecap="round" d="M0 0 L10 0 M5 5"/>)"),
           "element <path> has a zero-length open stroked subpath with unsupported round or square "
           "linecap"},
          {"degenerate point",
           Svg(R"(<polyline stroke="red" stroke-linecap="square" points="1 1"/>)"),
           "element <polyline> has a zero-length open stroked subpath with unsupported round or "
           "square linecap"},
          {"degenerate in defs",
           Svg(R"(<defs><path stroke="red" stroke-linecap="round" d="M0 0 L 0 0"/></defs>)"),
           "element <path> has a zero-length open stroked subpath with unsupported round or square "
           "linecap"},
          {"degenerate through use",
           Svg(R"(<defs><path id="p" d="M1 1 L1 1"/></defs><use href="#p" stroke="red" stroke-linecap="round"/>)"),
           "element <path> has a zero-length open stroked subpath with unsupported round or square "
           "linecap"},
          // Metadata.
          {"empty metadata", Svg("<metadata/>"),
           "element <metadata> must contain exactly one <rdf:RDF>"},
          {"metadata in g", Svg(R"(<g><metadata/></g>)"),
           "non-rendering element <metadata> must be a direct child of the root <svg>"},
      }) {
    // Names the row in a failure report, since all rows share the one comparison below.
    SCOPED_TRACE(c.name);
    // The path error row keeps its full prefix, because there the source name is followed by a
    // byte position and not by a colon.
    EXPECT_EQ(Outcome(c.document), c.want);
  }
}

// Follows width, height, viewBox and preserveAspectRatio into the four result fields that describe
// the root viewport.
TEST(SvgImport, RootViewportFillsTheResult) {
  struct Case {
    std::string attrs;
    vo::Box view_box;
    double width, height;
    // Six numbers: x scale, two zeros for the absent skew, y scale, then the x and y translation.
    vo::Matrix transform;
  };
  // A missing size follows from the viewBox ratio: 20 by 10 with width 40 gives height 40 * 10 /
  // 20 = 20. The default fits the smaller scale and centers: 100 by 50 in 100 by 100 has scale 1
  // and y offset (100 - 50) / 2 = 25. With slice the larger scale 2 is taken, and with none each
  // axis has its own. One inch is 96 pixels, so the last row scales by 0.96, making the content 48
  // high with an offset of 24.
  for (const Case& c : std::initializer_list<Case>{
           {R"(width="100" height="50")", {0, 0, 100, 50}, 100, 50, {1, 0, 0, 1, 0, 0}},
           {R"(viewBox="0 0 20 10")", {0, 0, 20, 10}, 20, 10, {1, 0, 0, 1, 0, 0}},
           {R"(viewBox="0,0,20,10" width="40")", {0, 0, 20, 10}, 40, 20, {2, 0, 0, 2, 0, 0}},
           {R"(viewBox="0 0 20 10" height="5")", {0, 0, 20, 10}, 10, 5, {0.5, 0, 0, 0.5, 0, 0}},
           {R"(viewBox="0 0 100 50" width="100" height="100")",
            {0, 0, 100, 50},
            100,
            100,
            {1, 0, 0, 1, 0, 25}},
           {R"(viewBox="0 0 100 50" width="100" height="100" preserveAspectRatio="xMinYMin slice")",
            {0, 0, 100, 50},
            100,
            100,
            {2, 0, 0, 2, 0, 0}},
           {R"(viewBox="0 0 100 50" width="100" height="100" preserveAspectRatio="none")",
            {0, 0, 100, 50},
            100,
            100,
            {1, 0, 0, 2, 0, 0}},
           {R"(viewBox="0 0 100 50" width="1in" height="1in" preserveAspectRatio="  ")",
            {0, 0, 100, 50},
            96,
            96,
            {0.96, 0, 0, 0.96, 0, 24}},
       }) {
    SCOPED_TRACE(c.attrs);
    base::Result<Result> r = Import(Svg("", c.attrs));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->view_box, c.view_box);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    // The numbers are compared exactly, without a tolerance, so the importer has to arrive at
    // these very doubles.
    EXPECT_EQ(r->viewport_transform, c.transform);
  }
}

// Content in <defs> is not drawn, so nothing is left to emit. The root node must exist all the
// same, because callers read `root` without expecting null, and it still carries the id of the
// <svg>.
TEST(SvgImport, EmptyRootStillGivesANode) {
  base::Result<Result> r = Import(
      Svg("<defs><rect width=\"1\" height=\"1\"/></defs>", R"(id="top" width="1" height="1")"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_NE(r->root, nullptr);
  EXPECT_EQ(r->root->id, "top");
  EXPECT_TRUE(r->root->children.empty());
  EXPECT_TRUE(r->assets.empty());
}

// One element can be drawn several times, so the ids in a copy get a prefix from the <use> that
// made it. That keeps the copies of one id apart within the scene.
TEST(SvgImport, UseExpansionPrefixesIds) {
  base::Result<Result> r = Import(Svg(
      R"(<defs><rect id="r" width="1" height="1"/>)"
      R"(<g id="g"><use id="inner" href="#r"/></g></defs>)"
      R"~(<use id="outer" href="#g"/><use href="#r"/><use href="#r" x="10" y="5" transform="rotate(90)"/>)~"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->root->children.size(), 3u);
  const vo::Node& outer = Child(*r, 0);
  EXPECT_EQ(outer.id, "outer");
  const vo::Node& g = *outer.children.at(0);
  EXPECT_EQ(g.id, "outer/g");
  const vo::Node& inner = *g.children.at(0);
  // Only <use> elements add to the prefix. The group between them does not, so this is outer/inner
  // and not outer/g/inner; a nested use then adds a further part, giving outer/inner/r.
  EXPECT_EQ(inner.id, "outer/inner");
  EXPECT_EQ(inner.children.at(0)->id, "outer/inner/r");
  // A <use> without an id leaves its own node unnamed, but its content still needs a distinct
  // prefix, so a numbered one is made up: @use3 and @use4 for the last two of the four.
  EXPECT_EQ(Child(*r, 1).id, "");
  EXPECT_EQ(Child(*r, 1).children.at(0)->id, "@use3/r");
  EXPECT_EQ(Child(*r, 2).children.at(0)->id, "@use4/r");
  // x and y are applied inside the transform attribute: the origin first moves to (10, 5), and
  // rotating by 90 degrees maps (x, y) to (-y, x), which gives (-5, 10). In the other order the
  // result would be (10, 5). The tolerance is for the cosine of 90 degrees, which is not exactly
  // zero in doubles.
  vo::Point p = Child(*r, 2).Transform().Point({0, 0});
  EXPECT_NEAR(p.x, -5, 1e-12);
  EXPECT_NEAR(p.y, 10, 1e-12);
  // The outer use, the inner one reached through it, and the two uses of the rect.
  EXPECT_EQ(r->metrics.expanded_use_instances, 4);
}

// A small document can grow without bound through <use>, so depth, number of expansions and number
// of nodes each have a limit. Each limit is tested with a document that just fits and one that
// goes a single step further.
TEST(SvgImport, UseLimitsAreChargedBeforeTheWork) {
  Limits limits = Generous();
  limits.max_use_depth = 1;
  EXPECT_EQ(Outcome(Svg(R"(<rect id="r" width="1" height="1"/><use href="#r"/>)"), limits), "ok");
  // The use of the group is depth 1, and the use inside that group is depth 2.
  EXPECT_EQ(
      Outcome(
          Svg(R"(<rect id="r" width="1" height="1"/><g id="g"><use href="#r"/></g><use href="#g"/>)"),
          limits),
      "local <use> expansion depth exceeds limit 1");
  limits = Generous();
  // Expansions are counted on their own here: with limit 2 both uses fit, and with limit 1 the
  // second one fails, even though the document declares just one id.
  limits.max_resources = 2;
  EXPECT_EQ(Outcome(Svg(R"(<rect id="r" width="1" height="1"/><use href="#r"/><use href="#r"/>)"),
                    limits),
            "ok");
  limits.max_resources = 1;
  EXPECT_EQ(Outcome(Svg(R"(<rect id="r" width="1" height="1"/><use href="#r"/><use href="#r"/>)"),
                    limits),
            "expanded local-use resource count exceeds limit 1");
  limits = Generous();
  // The node count is separate from the tag count: a <use> gives a node for itself and one for the
  // copied rect, next to the root and the original rect.
  limits.max_elements = 3;  // three start tags, but four nodes
  EXPECT_EQ(Outcome(Svg(R"(<rect width="1" height="1"/><rect width="1" height="1"/>)"), limits),
            "ok");
  EXPECT_EQ(Outcome(Svg(R"(<rect id="r" width="1" height="1"/><use href="#r"/>)"), limits),
            "emitted element count exceeds limit 3");
}

// A nested <svg> becomes two nodes. The outer one holds the position and the clip, the inner one
// the viewBox mapping. Keeping them apart lets the clip be stated in viewport units, before the
// scale applies.
TEST(SvgImport, NestedViewportsAreTranslatedAndClipped) {
  base::Result<Result> r = Import(Svg(
      R"(<svg x="5" y="7" width="10" height="20" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const vo::Node& outer = Child(*r, 0);
  EXPECT_EQ(outer.Transform(), vo::Translate(5, 7));
  ASSERT_NE(outer.Clip(), nullptr);
  // The clip is a rectangle written as a path: a move, three lines and a close. Command 2 is the
  // corner opposite the start, so it equals the viewport size (10, 20) without the translation.
  ASSERT_EQ(outer.Clip()->path.commands.size(), 5u);
  EXPECT_EQ(outer.Clip()->path.commands[2].p1, (vo::Point{10, 20}));
  const vo::Node& inner = *outer.children.at(0);
  // The unit viewBox fits into 10 by 20 at scale 10 and leaves 10 units of height, half of which
  // goes above the content.
  EXPECT_EQ(inner.Transform(), (vo::Matrix{10, 0, 0, 10, 0, 5}));
  // The root, the two viewport nodes and the rect.
  EXPECT_EQ(r->metrics.emitted_elements, 4);
  // All five belong to the clip path; the rect stays a rect primitive and adds no path commands.
  EXPECT_EQ(r->metrics.emitted_path_commands, 5);
}

// One document covers the order of precedence (attribute, then class rule, then inline style) and,
// in its groups, what children inherit. The rect without a fill and the one without width emit
// nothing, which leaves seven children.
TEST(SvgImport, CascadeOrderAndInheritance) {
  base::Result<Result> r = Import(Svg(
      R"(<style>.a{fill:blue}.b{fill:lime}</style>)"
      R"(<rect class="a" fill="red" width="1" height="1"/>)"
      R"(<rect class="a b" fill="red" width="1" height="1"/>)"
      R"(<rect class="a" style="FILL:yellow;;" width="1" height="1"/>)"
      R"(<g opacity="0.5" fill-opacity="0.5" color="red"><rect fill="currentColor" width="1" height="1"/></g>)"
      R"(<g fill="currentColor"><rect color="blue" width="1" height="1"/></g>)"
      R"(<g visibility="hidden"><rect width="1" height="1"/><rect visibility="visible" width="1" height="1"/></g>)"
      R"(<rect fill="none" width="1" height="1"/><rect width="0" height="1"/>)"
      R"(<g stroke="red" stroke-dasharray="5 3"><path stroke-dasharray="inherit" d="M0 0 L1 1"/></g>)"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // std::get throws if the node is not a rect or its fill is not a solid color, so a wrong kind of
  // node fails the test as well.
  auto fill = [](const vo::Node& n) {
    return std::get<vo::SolidPaint>(std::get<vo::Rect>(n.primitive).fill).color;
  };
  ASSERT_EQ(r->root->children.size(), 7u);
  // The class rule beats the fill attribute. In the next rect both rules match and the later one,
  // lime, wins; in the third the inline style beats the class. That style also shows that property
  // names ignore case and that empty declarations between semicolons are skipped.
  EXPECT_EQ(fill(Child(*r, 0)), (vo::Color{0, 0, 255, 255}));
  EXPECT_EQ(fill(Child(*r, 1)), (vo::Color{0, 255, 0, 255}));
  EXPECT_EQ(fill(Child(*r, 2)), (vo::Color{255, 255, 0, 255}));
  const vo::Node& faded = Child(*r, 3);
  // Opacity applies to the group as a whole and is not inherited, so the child keeps 1; applied to
  // both, the group would fade twice.
  EXPECT_EQ(faded.opacity, 0.5);
  EXPECT_EQ(faded.children.at(0)->opacity, 1);
  // fill-opacity is inherited and goes into the alpha of the paint: 255 * 0.5 = 127.5, rounded to
  // 128. The red comes from the group's color through currentColor.
  EXPECT_EQ(fill(*faded.children.at(0)), (vo::Color{255, 0, 0, 128}));
  // currentColor is inherited as a keyword and not as a finished color, so the rect resolves it
  // with its own blue.
  EXPECT_EQ(fill(*Child(*r, 4).children.at(0)), (vo::Color{0, 0, 255, 255}));
  // A child can turn visibility back on inside a hidden group, so the group stays, with just that
  // one child.
  ASSERT_EQ(Child(*r, 5).children.size(), 1u);
  const vo::Path& dashed = std::get<vo::Path>(Child(*r, 6).children.at(0)->primitive);
  // An explicit inherit takes the dash pattern of the parent.
  EXPECT_EQ(dashed.stroke->dashes, (std::vector<double>{5, 3}));
}

// The host can supply the color that currentColor stands for at the root; without one it is opaque
// black and not transparent.
TEST(SvgImport, CurrentColorDefaultsToOpaqueBlack) {
  std::string document = Svg(R"(<rect fill="currentColor" width="1" height="1"/>)");
  auto color = [](const base::Result<Result>& r) {
    return std::get<vo::SolidPaint>(std::get<vo::Rect>(r->root->children.at(0)->primitive).fill)
        .color;
  };
  EXPECT_EQ(color(Import(document)), (vo::Color{0, 0, 0, 255}));
  EXPECT_EQ(color(Import(document, Generous(), vo::Color{1, 2, 3, 255})),
            (vo::Color{1, 2, 3, 255}));
}

// Follows each basic shape into its primitive, with the defaults and automatic values on the way.
// Nine shapes go in and seven nodes come out: the path that only moves and the circle without a
// radius draw nothing.
TEST(SvgImport, ShapesBecomePrimitives) {
  base::Result<Result> r =
      Import(Svg(R"(<rect width="10" height="4" rx="3"/>)"
                 R"(<rect width="10" height="10" rx="auto" ry="2"/>)"
                 R"(<ellipse rx="5"/><circle r="2" cx="1"/>)"
                 R"(<polygon points="0,0 10,0 10,10"/><polyline points="1-2 3-4" stroke="red"/>)"
                 R"(<line x2="5" stroke="red" fill="red"/><path d="M0 0 M5 5"/><circle/>)"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->root->children.size(), 7u);
  const vo::Rect& a = std::get<vo::Rect>(Child(*r, 0).primitive);
  // ry is absent and takes the value of rx, 3, but is then limited to half the height of 4, so 2
  // remains. rx is below half the width and stays 3.
  EXPECT_EQ(a.radius_x, 3);
  EXPECT_EQ(a.radius_y, 2);
  const vo::Rect& b = std::get<vo::Rect>(Child(*r, 1).primitive);
  // The opposite case: rx="auto" takes its value from ry.
  EXPECT_EQ(b.radius_x, 2);
  EXPECT_EQ(b.radius_y, 2);
  const vo::Ellipse& e = std::get<vo::Ellipse>(Child(*r, 2).primitive);
  // An ellipse with only rx given is a circle, since the missing radius copies the other one.
  EXPECT_EQ(e.radius_y, 5);
  const vo::Path& polygon = std::get<vo::Path>(Child(*r, 4).primitive);
  // Three points and the close command. A polyline with the same points would end without the
  // close.
  EXPECT_EQ(polygon.commands.size(), 4u);
  EXPECT_EQ(polygon.commands.back().kind, vo::PathCommandKind::kPathClose);
  const vo::Path& polyline = std::get<vo::Path>(Child(*r, 5).primitive);
  // A minus sign also separates numbers, so "3-4" is the pair 3 and -4.
  EXPECT_EQ(polyline.commands[1].p1, (vo::Point{3, -4}));
  const vo::Path& line = std::get<vo::Path>(Child(*r, 6).primitive);
  // A line has no inside, so its fill is dropped even though the attribute sets one.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(line.fill));
  // 4 polygon + 2 polyline + 2 line + 2 for the path that only moves.
  EXPECT_EQ(r->metrics.parsed_path_commands, 10);
  // The two moves of the undrawn path are parsed and charged, but never reach the scene, hence 10
  // against 8.
  EXPECT_EQ(r->metrics.emitted_path_commands, 8);
}

// Strokes are compared by pointer, not by value: equal solid strokes must be the very same object
// in the scene.
TEST(SvgImport, EqualSolidStrokesShareOneSceneStroke) {
  base::Result<Result> r = Import(Svg(
      R"~(<style>.s{stroke:red;stroke-width:2}</style>)~"
      R"~(<defs><linearGradient id="g"><stop/><stop offset="1" stop-color="red"/></linearGradient></defs>)~"
      R"~(<path class="s" d="M0 0 L1 1"/><path class="s" d="M0 0 L2 2"/>)~"
      R"~(<path stroke="#f00" stroke-width="2" d="M0 0 L3 3"/>)~"
      R"~(<path class="s" style="stroke-width:3" d="M0 0 L1 1"/>)~"
      R"~(<path class="s" stroke-dasharray="1 1" stroke-dashoffset="-0" d="M0 0 L1 1"/>)~"
      R"~(<path class="s" stroke-dasharray="1 1" stroke-dashoffset="0" d="M0 0 L1 1"/>)~"
      R"~(<path class="s" stroke-dasharray="1 2" d="M0 0 L1 1"/>)~"
      R"~(<path stroke="url(#g)" d="M0 0 L1 1"/><path stroke="url(#g)" d="M0 0 L1 1"/>)~"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::vector<const vo::Stroke*> strokes;
  for (const vo::NodePtr& child : r->root->children) {
    // The loop collects direct children of the root that are paths, in document order, so the
    // indexes below match the order of the <path> elements above.
    if (const auto* path = std::get_if<vo::Path>(&child->primitive)) {
      ASSERT_NE(path->stroke, nullptr);
      strokes.push_back(path->stroke.get());
    }
  }
  ASSERT_EQ(strokes.size(), 9u);
  // The class, a second path of it and the same stroke from attributes
  // (the class rule outranks attributes, so the differences are inline).
  EXPECT_EQ(strokes[0], strokes[1]);
  // The class says red and the attribute says #f00. Both become the same color and width, so
  // sharing depends on the computed stroke and not on how it was written.
  EXPECT_EQ(strokes[0], strokes[2]);
  // Another width, an offset of -0 against 0, another dash pattern: each
  // its own stroke; gradient strokes are never shared.
  for (size_t i = 3; i < strokes.size(); ++i) {
    // In C++ -0.0 == 0.0 is true, so an ordinary comparison of offsets would merge strokes 4 and
    // 5. They have to stay separate, which means the lookup must tell the two zeros apart.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(strokes[i], strokes[j]) << i << " " << j;
  }
  EXPECT_EQ(strokes[4]->dashes, (std::vector<double>{1, 1}));
  EXPECT_EQ(strokes[6]->dashes, (std::vector<double>{1, 2}));
  // The inline width replaces only the 2 from the class; this stroke still exists because the
  // class sets its color.
  EXPECT_EQ(strokes[3]->width, 3);
}

TEST(SvgImport, InstantiatedLeavesKeepClassesAndCommandsWithOrWithoutUse) {
  // Without use the walk moves a leaf's commands and classes into its node;
  // with use the same element is instantiated twice and must stay whole.
  for (std::string_view use : {"", R"(<use href="#p"/>)"}) {
    // The only difference between the two runs is the trailing <use>; the path itself is the same,
    // so any difference in its node comes from how the leaf was handled.
    base::Result<Result> r = Import(
        Svg(R"(<style>.k{fill:blue}</style><path id="p" class="k x" d="M0 0 L4 0 L4 4 z"/>)" +
            std::string(use)));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::vector<const vo::Node*> paths{r->root->children.at(0).get()};
    // The copy is one level deeper, as the child of the node made for the <use>.
    if (!use.empty()) paths.push_back(r->root->children.at(1)->children.at(0).get());
    for (const vo::Node* node : paths) {
      // Class x has no rule in the stylesheet and is kept all the same; the list mirrors the
      // attribute, not the rules that matched.
      EXPECT_EQ(node->Classes(), (std::vector<std::string>{"k", "x"})) << use;
      const vo::Path& path = std::get<vo::Path>(node->primitive);
      // A move, two lines and a close. An element emptied by an earlier instantiation would show
      // up here with fewer.
      EXPECT_EQ(path.commands.size(), 4u) << use;
      EXPECT_EQ(std::get<vo::SolidPaint>(path.fill).color, (vo::Color{0, 0, 255, 255})) << use;
    }
  }
}

// The limits apply to the whole document and not to one element, and the message prints the
// configured value.
TEST(SvgImport, BudgetsPrintTheirLimits) {
  Limits limits = Generous();
  // Three groups with one function each: every group is harmless alone, and the third pushes the
  // sum to 3.
  limits.max_transform_functions = 2;
  EXPECT_EQ(
      Outcome(
          Svg(R"~(<g transform="scale(1)"/><g transform="scale(1)"/><g transform="scale(1)"/>)~"),
          limits),
      "transform function count exceeds limit 2");
  limits = Generous();
  // The path uses two commands and the line needs two more, which makes 4. The polygon below needs
  // 4 by itself, three points and a close, and is reported as an error in its points attribute.
  limits.max_path_commands = 3;
  EXPECT_EQ(Outcome(Svg(R"(<path d="M0 0 L1 1"/><line/>)"), limits),
            "element <line> makes path command count exceed limit 3");
  EXPECT_EQ(Outcome(Svg(R"(<polygon points="0 0 1 1 2 2"/>)"), limits),
            "element <polygon> has invalid points: path command count exceeds limit 3");
}

// Numbers that are finite in the document can overflow once they are transformed: 1e308 * 1e10 is
// beyond the largest double, about 1.8e308, and becomes infinity. Such a scene is refused instead
// of being returned.
TEST(SvgImport, NonFiniteBoundsAreRefused) {
  EXPECT_EQ(Outcome(Svg(R"~(<rect width="1e308" height="1" transform="scale(1e10)"/>)~")),
            "imported scene has invalid or non-finite visual bounds");
  std::string d = "M0 0";
  // Puts the bad coordinate at the end of a long path, after the move and 300 ordinary lines. It
  // is caught only if the bounds cover every command, and 1e308 * 10 already overflows.
  for (int i = 0; i < 300; ++i) d += " L1 1";
  d += " L1e308 1";
  EXPECT_EQ(Outcome(Svg("<path d=\"" + d + "\" transform=\"scale(10)\"/>")),
            "imported scene has invalid or non-finite visual bounds");
}

// Drawing programs save their own elements, attributes and metadata along with the picture. Those
// have to disappear without changing the result, so the document is compared with a plain one that
// draws the same thing.
TEST(SvgImport, EditorDocumentImportsLikeAPlainOne) {
  std::string editor = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:cc="http://creativecommons.org/ns#" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
  xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
  width="20" height="20" version="1.1" sodipodi:docname="a.svg" inkscape:version="1.2">
  <sodipodi:namedview id="nv" pagecolor="#ffffff" inkscape:zoom="1"/>
  <metadata id="m"><rdf:RDF><cc:Work rdf:about=""><dc:format> image/svg+xml </dc:format>
    <dc:type rdf:resource="http://purl.org/dc/dcmitype/StillImage"/><dc:title>t</dc:title></cc:Work></rdf:RDF></metadata>
  <g inkscape:groupmode="layer" inkscape:label="Layer 1" enable-background="new 0 0 10 10">
    <path d="M0 0 L10 10" stroke="red" sodipodi:nodetypes="cc" inkscape:connector-curvature="0"/>
  </g>
</svg>)";
  std::string plain =
      Svg(R"(<g><path d="M0 0 L10 10" stroke="red"/></g>)", R"(width="20" height="20")");
  base::Result<Result> a = Import(editor);
  base::Result<Result> b = Import(plain);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  // One child is left: the view settings and the metadata emit no nodes.
  ASSERT_EQ(a->root->children.size(), 1u);
  const vo::Path& pa = std::get<vo::Path>(a->root->children[0]->children.at(0)->primitive);
  const vo::Path& pb = std::get<vo::Path>(b->root->children[0]->children.at(0)->primitive);
  // Only the number of path commands is compared, which is enough to show that the foreign
  // attributes on the path did no harm.
  EXPECT_EQ(pa.commands.size(), pb.commands.size());
  // Metadata is dropped from the scene but still checked. A repeated title is refused, and so is a
  // format other than image/svg+xml, which the first document passes with blanks around it.
  EXPECT_EQ(
      Outcome(Svg(
          R"(<metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cc="http://creativecommons.org/ns#" xmlns:dc="http://purl.org/dc/elements/1.1/"><cc:Work><dc:title/><dc:title/></cc:Work></rdf:RDF></metadata>)")),
      "element <cc:Work> contains duplicate <dc:title>");
  EXPECT_EQ(
      Outcome(Svg(
          R"(<metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cc="http://creativecommons.org/ns#" xmlns:dc="http://purl.org/dc/elements/1.1/"><cc:Work><dc:format>image/png</dc:format></cc:Work></rdf:RDF></metadata>)")),
      "element <dc:format> has unsupported metadata text");
}

// Covers the ways in which content can vanish: display="none" on the <use>, display="none" on the
// element it refers to, and a zero size. A node for a <use> with nothing inside is dropped as
// well, whereas an empty <g> is kept.
TEST(SvgImport, HiddenAndEmptyContentEmitsNothing) {
  base::Result<Result> r = Import(Svg(
      R"~(<defs><rect id="r" width="1" height="1"/><rect id="h" width="1" height="1" display="none"/></defs>)~"
      R"~(<use href="#r" display="none"/><use href="#h"/><rect width="0" height="1"/><g/>)~"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Only the empty group draws: the root node and the group.
  ASSERT_EQ(r->root->children.size(), 1u);
  EXPECT_TRUE(r->root->children[0]->children.empty());
  EXPECT_EQ(r->metrics.emitted_elements, 2);
  // Neither <use> leaves a node, yet one is counted, so the metric tells how often an expansion
  // was done and not how many are visible.
  EXPECT_EQ(r->metrics.expanded_use_instances, 1);
}

// Releasing a tree node by node through nested destructors takes a stack frame or more for each
// level, and at 300000 levels that can exhaust the stack. The test passes only if release, like
// the import itself, copes with this depth.
TEST(SvgImportSlow, DeepTreesAreReleasedWithoutDeepRecursion) {
  constexpr int kDepth = 300000;
  std::string body;
  for (int i = 0; i < kDepth; ++i) body += "<g>";
  body += R"(<rect width="1" height="1"/>)";
  for (int i = 0; i < kDepth; ++i) body += "</g>";
  Limits limits = Generous();
  // The root and the rect come on top of the groups, so both the depth and the number of elements
  // are kDepth + 2.
  limits.max_depth = kDepth + 2;
  limits.max_elements = kDepth + 2;
  // The group tags alone take 7 bytes for each level, 2.1 million in all, which fits in these 4
  // MiB.
  limits.max_bytes = 4 << 20;
  {
    base::Result<Result> r = Import(Svg(body), limits);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->metrics.emitted_elements, kDepth + 2);
  }  // released here
  // A failure after a deep subtree was built releases it too: the second
  // expansion is over the limit.
  limits.max_elements = kDepth + 5;
  // The first <use> takes up the whole allowance. The second fails when the deep groups, which
  // come earlier in the document, have already been built, so the error path has to release them.
  limits.max_resources = 1;
  base::Result<Result> failed = Import(
      Svg(body + R"(<rect id="r" width="1" height="1"/><use href="#r"/><use href="#r"/>)"), limits);
  ASSERT_FALSE(failed.ok());
  // The full message is read here, with the program and source name that Outcome leaves out.
  EXPECT_EQ(failed.error().Message(),
            "velasvgimport: a.svg: expanded local-use resource count exceeds limit 1");
}

}  // namespace import_test
}  // namespace vela::velasvgimport
