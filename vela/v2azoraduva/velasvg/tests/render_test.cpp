/*
 * Renders small hand-made boards through Render and checks the SVG text, the error messages and
 * the internal helpers. Most cases start from Board, change one field or option, and go through
 * MustRender when success is expected or straight to Render when a refusal is. Expectations are
 * matched as exact substrings, so attribute order and spacing count as part of the output. Where
 * text matching is not enough, xmllint judges well-formedness and Python recomputes the hash.
 */
#include "vela/v2azoraduva/velasvg/render.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {
namespace render_test {

v2irizoz::Shape Box(std::string id, int64_t x, int64_t y) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = 100;
  s.height = 50;
  s.opacity = 1;
  s.fill = "B6";
  s.stroke = "B1";
  return s;
}

// The second box ends at 200 + 100 and 100 + 50, so the shapes cover (0,0) to (300,150). The
// expected view boxes and padding limits below are derived from that size and need new numbers if
// a box moves.
v2irizoz::Diagram Board() {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{Box("a", 0, 0), Box("b", 200, 100)};
  board.connections.emplace();
  board.root.fill = "N7";
  board.root.opacity = 1;
  return board;
}

// Reports a failure without stopping the test and returns an empty string, so the searches that
// follow fail too instead of reading a missing value.
std::string MustRender(const v2irizoz::Diagram& board, const RenderOpts* opts) {
  base::Result<std::string> svg = Render(&board, opts);
  EXPECT_TRUE(svg.ok()) << (svg.ok() ? "" : svg.error().Message());
  return svg.ok() ? *svg : std::string();
}

// The inner svg's view box, "left top width height".
std::string InnerViewBox(std::string_view svg) {
  // Starts at the class with the generated hash, which passes over the outer svg's own view box.
  // It therefore works only for output rendered without a master id.
  size_t inner = svg.find("class=\"vela-");
  size_t at = svg.find("viewBox=\"", inner);
  // Skips the nine characters of viewBox=" to reach the first number.
  at += 9;
  return std::string(svg.substr(at, svg.find('"', at) - at));
}

TEST(SvgRender, DefaultsWithoutOptions) {
  std::string svg = MustRender(Board(), nullptr);
  // The prefix stops at the opening quote of the version, whose value is not fixed here.
  EXPECT_TRUE(
      svg.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><svg "
                      "xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" data-vela-version=\""))
      << svg.substr(0, 200);
  // The outer box starts at the origin, while the inner one keeps board coordinates. Both measure
  // 300 + 200 by 150 + 200.
  EXPECT_NE(svg.find("preserveAspectRatio=\"xMinYMin meet\" viewBox=\"0 0 500 350\">"),
            std::string::npos);
  // Padding 100 around (0,0)-(300,150), then the background's own growth.
  EXPECT_EQ(InnerViewBox(svg), "-100 -100 500 350");
  EXPECT_TRUE(svg.ends_with("</svg></svg>"));
  EXPECT_EQ(svg.find("@media"), std::string::npos);
  EXPECT_NE(svg.find(DefaultStylesheet()), std::string::npos);
}

TEST(SvgRender, ZeroPadGrowsByTheRootStroke) {
  struct Case {
    int64_t stroke_width;
    bool double_border;
    std::string want;
  };
  // The view box grows by two half strokes on each side, with halves rounded up. Width 3 has a
  // half of 2, so it grows by 4 and becomes 300 + 8 = 308 wide. A double border needs more room: 5
  // on each side at width 0, and 9 instead of 2 at width 2.
  for (const Case& c : std::initializer_list<Case>{
           {0, false, "0 0 300 150"},
           {2, false, "-2 -2 304 154"},
           {3, false, "-4 -4 308 158"},
           {2, true, "-9 -9 318 168"},
           {0, true, "-5 -5 310 160"},
       }) {
    SCOPED_TRACE(c.stroke_width);
    v2irizoz::Diagram board = Board();
    board.root.stroke_width = c.stroke_width;
    board.root.stroke = "B1";
    board.root.double_border = c.double_border;
    RenderOpts opts;
    opts.pad = 0;
    std::string svg = MustRender(board, &opts);
    EXPECT_EQ(InnerViewBox(svg), c.want);
    // The background rectangle is the box grown by one half stroke.
    int64_t half = (c.stroke_width + 1) / 2;
    std::string rect = base::Sprintf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", -half,
                                     -half, 300 + 2 * half, 150 + 2 * half);
    EXPECT_NE(svg.find(rect), std::string::npos) << svg.substr(0, 600);
    // The second, transparent rectangle belongs to the double border and must be absent without
    // it.
    EXPECT_EQ(svg.find("fill=\"transparent\"") != std::string::npos, c.double_border);
  }
}

TEST(SvgRender, PaddingLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t pad;
    bool ok;
  };
  // The height of 150 sets the lower limit: -75 on both sides leaves exactly 0, which is allowed,
  // and -76 leaves -2. At the top, twice kMax / 2 plus the board's size no longer fits in 64 bits,
  // while twice kMax / 4 does.
  for (const Case& c : std::initializer_list<Case>{{-10, true},
                                                   {-75, true},
                                                   {-76, false},
                                                   {kMax / 2, false},
                                                   {kMax / 4, true},
                                                   {std::numeric_limits<int64_t>::min(), false},
                                                   {kMax, false}}) {
    SCOPED_TRACE(c.pad);
    RenderOpts opts;
    opts.pad = c.pad;
    v2irizoz::Diagram board = Board();
    base::Result<std::string> svg = Render(&board, &opts);
    if (c.ok) {
      EXPECT_TRUE(svg.ok()) << svg.error().Message();
    } else {
      ASSERT_FALSE(svg.ok());
      EXPECT_EQ(svg.error().Message(),
                base::Sprintf("padding %d produces invalid SVG dimensions", c.pad));
    }
  }
}

// With a master id the result is a group to be placed in another document, so a plain board brings
// neither style sheet nor fonts.
TEST(SvgRender, MasterIDMakesAFragment) {
  RenderOpts opts;
  opts.master_id = "m";
  std::string svg = MustRender(Board(), &opts);
  EXPECT_TRUE(svg.starts_with("<g class=\"m \" width=")) << svg.substr(0, 80);
  EXPECT_TRUE(svg.ends_with("</g>"));
  EXPECT_EQ(svg.find("<style"), std::string::npos);
  EXPECT_EQ(svg.find("@font-face"), std::string::npos);

  v2irizoz::Diagram patterned = Board();
  // A root pattern still needs its definition and overlay rule in the fragment, with the master id
  // as the suffix of the pattern's id.
  patterned.root.fill_pattern = "dots";
  svg = MustRender(patterned, &opts);
  EXPECT_NE(svg.find("<pattern id=\"dots-m\""), std::string::npos);
  EXPECT_NE(svg.find(".dots-overlay {\n\tfill: url(#dots-m);"), std::string::npos);
}

TEST(SvgRender, MasterIDMustBeAnSVGID) {
  // Quotes, spaces, braces and angle brackets would end an attribute, split the class or break a
  // CSS selector, so the id is refused instead of being escaped.
  for (std::string_view bad : {"a\"b", "a b", "x{}", "<m>", "a'b"}) {
    SCOPED_TRACE(bad);
    RenderOpts opts;
    opts.master_id = std::string(bad);
    v2irizoz::Diagram board = Board();
    base::Result<std::string> svg = Render(&board, &opts);
    ASSERT_FALSE(svg.ok());
    EXPECT_EQ(svg.error().Message(), base::Sprintf("invalid MasterID %s", base::Quote(bad)));
  }
}

TEST(SvgRender, NoneFillPatternOnTheRoot) {
  v2irizoz::Diagram board = Board();
  // The pattern name is matched without regard to case and written in lower case. The overlay rule
  // is still emitted, but no pattern is defined for it.
  board.root.fill_pattern = "NONE";
  std::string svg = MustRender(board, nullptr);
  EXPECT_NE(svg.find("<style type=\"text/css\"><![CDATA[\n.none-overlay {\n\tfill: "
                     "url(#none-vela-"),
            std::string::npos);
  EXPECT_EQ(svg.find("<defs><pattern"), std::string::npos);
}

// Each case spoils one thing in a valid board, so the message can come from one check alone. It
// must name the shape by id, or the root or override, together with the rejected value.
TEST(SvgRender, ChecksBeforeDrawing) {
  struct Case {
    std::function<void(v2irizoz::Diagram&, RenderOpts&)> change;
    std::string want;
  };
  // Links are compared after ignoring case and leading space, as the second row shows, while
  // paints are case sensitive: "None" and "n1" are refused although "none" and "N1" pass. Scale
  // has to be above zero.
  for (const Case& c : std::vector<Case>{
           {[](auto&b, auto&) { (*b.shapes)[0].link = "javascript:alert(1)"; },
            "shape \"a\" uses an unsafe link URL scheme"},
           {[](auto&b, auto&) { (*b.shapes)[1].link = " jAvAsCrIpT:x"; },
            "shape \"b\" uses an unsafe link URL scheme"},
           {[](auto&b, auto&) { (*b.shapes)[0].fill = "None"; },
            "shape \"a\" fill uses unsupported paint \"None\""},
           {[](auto&b, auto&) { (*b.shapes)[0].stroke = "n1"; },
            "shape \"a\" stroke uses unsupported paint \"n1\""},
           {[](auto&b, auto&) { (*b.shapes)[0].fill_pattern = "stripes"; },
            "shape \"a\" fill pattern uses unsupported value \"stripes\""},
           {[](auto&b, auto&) { b.root.fill = "NONE"; },
            "root fill uses unsupported paint \"NONE\""},
           {[](auto&, auto&o) {
              o.theme_overrides.emplace();
              o.theme_overrides->b2 = "#abcd";
            },
            "theme override B2 uses unsupported color \"#abcd\""},
           {[](auto&, auto&o) {
              o.dark_theme_overrides.emplace();
              o.dark_theme_overrides->n1 = "N1";
            },
            "dark theme override N1 uses unsupported color \"N1\""},
           {[](auto&, auto&o) { o.scale = 0; }, "SVG scale 0 produces invalid dimensions"},
           {[](auto&, auto&o) { o.scale = -1; }, "SVG scale -1 produces invalid dimensions"},
       }) {
    SCOPED_TRACE(c.want);
    v2irizoz::Diagram board = Board();
    RenderOpts opts;
    c.change(board, opts);
    base::Result<std::string> svg = Render(&board, &opts);
    ASSERT_FALSE(svg.ok());
    EXPECT_EQ(svg.error().Message(), c.want);
  }
  // A null board gives an error result, not a crash.
  EXPECT_EQ(Render(nullptr, nullptr).error().Message(), "render target is nil");
}

// The counterpart of the refusals above. The pattern is set to upper-case DOTS each time, so a
// pattern name in that form must pass alongside each paint, including the empty one.
TEST(SvgRender, PaintsThatPass) {
  for (std::string_view paint : {"", "none", "N1", "AB5", "RebeccaPurple", "#abc", "#A0B1C2",
                                 "linear-gradient(red, blue)", "transparent"}) {
    SCOPED_TRACE(paint);
    v2irizoz::Diagram board = Board();
    (*board.shapes)[0].fill = std::string(paint);
    (*board.shapes)[0].fill_pattern = "DOTS";
    EXPECT_TRUE(Render(&board, nullptr).ok());
  }
}

TEST(SvgRender, DarkThemeLeavesColoursToTheSheet) {
  RenderOpts opts;
  opts.dark_theme_id = 200;
  std::string svg = MustRender(Board(), &opts);
  // The dark colours sit behind a media query, and the light render below shows that the query
  // appears just when a dark theme is chosen.
  EXPECT_NE(svg.find("@media screen and (prefers-color-scheme:dark){"), std::string::npos);
  // The background carries its class but no inline colour.
  EXPECT_NE(svg.find("class=\" fill-N7\""), std::string::npos) << svg.substr(0, 800);
  std::string light = MustRender(Board(), nullptr);
  EXPECT_EQ(light.find("@media"), std::string::npos);
}

TEST(SvgRender, ScaleAndCentre) {
  RenderOpts opts;
  opts.scale = 0.5;
  opts.center = true;
  opts.omit_version = true;
  opts.no_xml_tag = true;
  std::string svg = MustRender(Board(), &opts);
  // The scale applies to the outer size, 500 * 0.5 = 250 and 350 * 0.5 = 175, while the view box
  // keeps its units. Centring turns xMinYMin into xMidYMid. The double space stands where the
  // version attribute would be.
  EXPECT_TRUE(svg.starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"  "
      "preserveAspectRatio=\"xMidYMid meet\" viewBox=\"0 0 500 350\" width=\"250\" "
      "height=\"175\">"))
      << svg.substr(0, 300);
}

TEST(SvgRender, DocumentIsWellFormed) {
  // Both modes are parsed because the dark theme adds its own style rules to the document.
  for (bool dark : {false, true}) {
    RenderOpts opts;
    if (dark) opts.dark_theme_id = 201;
    std::string svg = MustRender(Board(), &opts);
    base::ProgramOptions options;
    options.input = svg;
    // The parser's messages are captured so that a failure shows where the document broke.
    options.stderr_to = base::StderrTo::kCapture;
    base::ProgramResult run = base::RunProgram({"xmllint", "--noout", "-"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

// The grain and paper patterns are the built-in textures with the diagram
// hash in every id they define or refer to; the document stays well formed.
TEST(SvgRender, GrainAndPaperDefineTheBuiltInTextures) {
  for (std::string_view name : {"grain", "paper"}) {
    SCOPED_TRACE(name);
    RenderOpts opts;
    // A fixed master id gives the pattern ids a known suffix to search for.
    opts.master_id = "m";
    v2irizoz::Diagram patterned = Board();
    patterned.root.fill_pattern = std::string(name);
    std::string svg = MustRender(patterned, &opts);
    EXPECT_NE(svg.find(base::Sprintf("<pattern id=\"%s-m\"", name)), std::string::npos);
    EXPECT_NE(svg.find(base::Sprintf(".%s-overlay {\n\tfill: url(#%s-m);", name, name)),
              std::string::npos);
    // This is the placeholder for the hash inside the texture source, and a leftover one would
    // mean that an id was not filled in.
    EXPECT_EQ(svg.find("%[1]s"), std::string::npos);
    // Without the master id the same board renders as a whole document, which the parser needs.
    opts.master_id.clear();
    svg = MustRender(patterned, &opts);
    base::ProgramOptions options;
    options.input = svg;
    options.stderr_to = base::StderrTo::kCapture;
    base::ProgramResult run = base::RunProgram({"xmllint", "--noout", "-"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST(SvgRender, BoardsFromJSON) {
  v2irizoz::Diagram board;
  ASSERT_TRUE(base::DecodeJson(R"({"name":"j","shapes":[{"id":"x","type":"rectangle",
      "pos":{"x":10,"y":20},"width":30,"height":40,"opacity":1,"strokeWidth":0,
      "fill":"B5","stroke":"B1"}],"connections":[],"root":{"fill":"N7","opacity":1}})",
                               &board)
                  .ok());
  RenderOpts opts;
  ASSERT_TRUE(base::DecodeJson(R"({"pad":0,"themeID":1})", &opts).ok());
  std::string svg = MustRender(board, &opts);
  // With zero padding and no root stroke the view box is the one shape's own box, so all four
  // numbers come directly from the JSON.
  EXPECT_EQ(InnerViewBox(svg), "10 20 30 40");
}

TEST(SvgRender, HashIsFNV1aWithSuffix) {
  for (std::string_view text : {"", "a", "vela-123", "connection (a -> b)[0]"}) {
    SCOPED_TRACE(text);
    base::ProgramOptions options;
    options.input = std::string(text);
    // Python works the hash out independently: for each byte it does the exclusive or first, then
    // multiplies and keeps 32 bits. The suffix is hashed after the text, so even an empty text
    // runs through seven bytes. Printing without a newline allows a direct comparison.
    base::ProgramResult run =
        base::RunProgram({"/usr/bin/python3", "-c",
                          "import sys\nh=2166136261\nfor b in sys.stdin.buffer.read()+b'vebrund':\n"
                          " h=((h^b)*16777619)&0xffffffff\nprint(h,end='')"},
                         options);
    // Without a successful run the output is no reference value, so the test stops here.
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(Hash(text), run.out);
  }
}

TEST(SvgRender, DefaultStylesheetIsFixed) {
  // A change to the sheet that alters its length has to be made here on purpose as well.
  EXPECT_EQ(DefaultStylesheet().size(), 198u);
  EXPECT_TRUE(UsesDefaultStylesheet());
}

// The document searches look for a text's rarest byte first; every
// placement must still be found.
TEST(SvgRender, ContainsFindsTextAnywhere) {
  struct Case {
    std::string_view text, needle;
    bool want;
  };
  // The rows put the needle at the start, at the end and after a near miss, as in "x-overla
  // -overlay", where the search must go on after a failed candidate. An empty needle is found and
  // one longer than the text is not. The closing bracket keeps url(#vela-1) from matching inside
  // url(#vela-12).
  for (const Case& c : std::initializer_list<Case>{{"abc", "", true},
                                                   {"", "a", false},
                                                   {"ab", "abc", false},
                                                   {"-overlay dots", "-overlay", true},
                                                   {"dots -overlay", "-overlay", true},
                                                   {"x-overla -overlay", "-overlay", true},
                                                   {"-overla", "-overlay", false},
                                                   {"url(#vela-1)", "url(#vela-1)", true},
                                                   {"url(#vela-12)", "url(#vela-1)", false},
                                                   {"(url(#vela-1))", "url(#vela-1)", true},
                                                   {"url(#vela-2)", "url(#vela-1)", false},
                                                   {"bbb", "b", true}}) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.needle));
    EXPECT_EQ(Contains(c.text, c.needle), c.want);
  }
}

}  // namespace render_test
}  // namespace vela::velasvg
