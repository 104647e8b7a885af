// SVG text: positioned text shaped with the built-in faces into outlines,
// and the frozen micro sign of MathJax output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"
#include "vela/v2azoraduva/velasvgimport/tests/peer_testing.h"

namespace vela::velasvgimport {
namespace text_test {

using import_testing::Generous;
using import_testing::OutcomeText;

namespace vo = velaodara;

constexpr std::string_view kTextNs = R"(xmlns="http://www.w3.org/2000/svg")";

// The body is pasted in as markup without escaping, so callers pass elements and must escape any
// literal text themselves.
std::string TextSvg(std::string_view body) {
  return "<svg " + std::string(kTextNs) + R"( width="100" height="50">)" + std::string(body) +
         "</svg>";
}

base::Result<Result> ImportText(std::string_view document, Limits limits = Generous()) {
  return ImportNodeWithOptions(base::Background(), "t.svg", document, std::nullopt, limits);
}

// Hands OutcomeText the same name that ImportText gives the document; the outcomes expected below
// carry no file name.
std::string TextOutcome(std::string_view document, Limits limits = Generous()) {
  base::Result<Result> r = ImportText(document, limits);
  return OutcomeText(r, "t.svg");
}

// The path commands of every node of the tree, in document order.
vo::PathCommands Outlines(const Result& r) {
  vo::PathCommands out;
  // An explicit stack walks the tree without recursion. Transforms on the nodes are not applied,
  // so the points come out exactly as each path stores them.
  std::vector<const vo::Node*> stack{r.root.get()};
  while (!stack.empty()) {
    const vo::Node* node = stack.back();
    stack.pop_back();
    if (const auto* path = std::get_if<vo::Path>(&node->primitive)) {
      out.insert(out.end(), path->commands.begin(), path->commands.end());
    }
    // Children are pushed last to first so that the first one is popped next, which gives document
    // order. Counting down to 1 and indexing with i - 1 keeps the unsigned counter from wrapping
    // below zero.
    for (size_t i = node->children.size(); i > 0; --i) stack.push_back(node->children[i - 1].get());
  }
  return out;
}

// A failed import is recorded as a test failure and yields an empty list, so the caller carries
// on. Two failed imports would compare as equal, but the test has failed by then.
vo::PathCommands TextOutlines(std::string_view body) {
  base::Result<Result> r = ImportText(TextSvg(body));
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? Outlines(*r) : vo::PathCommands{};
}

// Compares for exact equality, with no tolerance, so it suits text laid out by the same steps at
// the same position. All three points count for every kind of command.
bool SameCommands(const vo::PathCommands& a, const vo::PathCommands& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].p1.x != b[i].p1.x || a[i].p1.y != b[i].p1.y ||
        a[i].p2.x != b[i].p2.x || a[i].p2.y != b[i].p2.y || a[i].p3.x != b[i].p3.x ||
        a[i].p3.y != b[i].p3.y) {
      return false;
    }
  }
  return true;
}

// Reads only p1 of each command, so the result ranks two outlines by reach but is no bounding box.
// An empty list gives -1e300, which makes a comparison against missing text easy to misread.
double MaxX(const vo::PathCommands& commands) {
  double x = -1e300;
  for (const vo::PathCommand& c : commands) x = std::max(x, c.p1.x);
  return x;
}

TEST(SvgText, PositionedTextRefusals) {
  struct Case {
    std::string body, want;
  };
  // An empty x counts as no position at all, and 1e999 overflows a double and is refused as not
  // finite. The two accepted cases show what does not count as mixed content: blanks around a
  // positioned span, and title or desc children.
  std::vector<Case> cases = {
      {R"(<text><tspan x="1">a</tspan></text>)",
       "a <tspan> must be an explicitly positioned child of <text>"},
      {R"(<text><tspan x="" y="1">a</tspan></text>)",
       "a <tspan> must be an explicitly positioned child of <text>"},
      {R"(<g><tspan x="1" y="1">a</tspan></g>)",
       "a <tspan> must be an explicitly positioned child of <text>"},
      {R"(<text>Hi<tspan x="1" y="1">a</tspan></text>)",
       "mixed or flowing SVG text is unsupported"},
      // Element compilation's child rule answers before the text check.
      {R"(<text><tspan x="1" y="1"><tspan x="1" y="1">a</tspan></tspan></text>)",
       "element <tspan> cannot contain child elements"},
      {R"(<text><g/></text>)", "mixed or flowing SVG text is unsupported"},
      {R"(<text x="1e999">a</text>)",
       "element <text> has invalid x: expected a finite unitless number or px length"},
      {"<text>\n  <tspan x=\"1\" y=\"20\">a</tspan> <title>t</title>\n</text>", "ok"},
      {R"(<text><desc>d</desc>Hi</text>)", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(TextOutcome(TextSvg(c.body)), c.want);
  }
}

TEST(SvgText, TextBecomesOutlinesAtItsPosition) {
  vo::PathCommands hi = TextOutlines(R"(<text x="10" y="30" font-size="20">Hi</text>)");
  ASSERT_FALSE(hi.empty());
  EXPECT_EQ(hi.front().kind, vo::PathCommandKind::kPathMove);
  EXPECT_EQ(hi.back().kind, vo::PathCommandKind::kPathClose);
  for (const vo::PathCommand& c : hi) {
    // A close command only returns to the start of its contour, so its point is left out of the
    // bounds.
    if (c.kind == vo::PathCommandKind::kPathClose) continue;
    // The position is already part of the stored points: x starts at the 10 given in the markup.
    // SVG y grows downwards, so the baseline at 30 is the largest y the letters may reach.
    EXPECT_GE(c.p1.x, 10);
    EXPECT_LT(c.p1.x, 40);
    EXPECT_GT(c.p1.y, 10);  // cap height of 20 px type above the baseline
    EXPECT_LE(c.p1.y, 30);
  }
  vo::PathCommands moved = TextOutlines(R"(<text x="15" y="30" font-size="20">Hi</text>)");
  ASSERT_EQ(moved.size(), hi.size());
  // Only x changed, from 10 to 15, so the first point must move by 5.
  EXPECT_NEAR(moved[0].p1.x - hi[0].p1.x, 5, 1e-9);
  // Spans place their own text; the outer text's blank characters draw nothing.
  vo::PathCommands spans = TextOutlines(
      R"(<text> <tspan x="10" y="30" font-size="20">H</tspan><tspan x="60" y="30" font-size="20">H</tspan> </text>)");
  vo::PathCommands one = TextOutlines(R"(<text x="10" y="30" font-size="20">H</text>)");
  // The exact doubling shows that the blanks around the spans add no commands. It also has to hold
  // before the next line, which uses one.size() as the index of the second H's first command; the
  // two letters start 60 - 10 = 50 apart.
  ASSERT_EQ(spans.size(), 2 * one.size());
  EXPECT_NEAR(spans[one.size()].p1.x - spans[0].p1.x, 50, 1e-9);
}

TEST(SvgText, WhiteSpaceCollapsesUnlessPreserved) {
  vo::PathCommands plain = TextOutlines(R"(<text y="20">a b</text>)");
  // Blanks at both ends vanish and the run of space, tab and newline between the letters shrinks
  // to one space, leaving the same outline as "a b".
  EXPECT_TRUE(SameCommands(TextOutlines("<text y=\"20\">  a \t\n  b  </text>"), plain));
  // The attribute sits on the group, so this also checks that the text inherits it. The second
  // space is kept and pushes the b further right.
  vo::PathCommands preserved =
      TextOutlines(R"(<g xml:space="preserve"><text y="20">a  b</text></g>)");
  EXPECT_GT(MaxX(preserved), MaxX(plain));
  // Under preserve a tab turns into one space and is not merged, so a tab and a space equal the
  // two spaces above.
  EXPECT_TRUE(
      SameCommands(TextOutlines("<text xml:space=\"preserve\" y=\"20\">a\t b</text>"), preserved));
  // Spaces alone: a path geometry without commands, so no node.
  base::Result<Result> spaces = ImportText(TextSvg(R"(<text xml:space="preserve">   </text>)"));
  ASSERT_TRUE(spaces.ok()) << spaces.error().Message();
  EXPECT_TRUE(Outlines(*spaces).empty());
}

TEST(SvgText, FontFamilyChoosesABuiltInFace) {
  auto with = [](std::string_view family) {
    return TextOutlines(R"(<text y="20" font-family=")" + std::string(family) + R"(">Ag</text>)");
  };
  vo::PathCommands sans = with("sans-serif");
  vo::PathCommands mono = with("monospace");
  vo::PathCommands hand = with("cursive");
  // The three faces must differ from one another first; otherwise the equalities below would hold
  // whichever face was picked.
  EXPECT_FALSE(SameCommands(sans, mono));
  EXPECT_FALSE(SameCommands(sans, hand));
  EXPECT_FALSE(SameCommands(mono, hand));
  EXPECT_TRUE(SameCommands(with("'Fira Code', monospace"), mono));
  // An unknown family falls back to the sans face, the same one used when the attribute is absent,
  // and not to the handwritten one despite its name.
  EXPECT_TRUE(SameCommands(with("'Comic Sans'"), sans));
  EXPECT_TRUE(SameCommands(with(" 'Source Code Pro' "), mono));
  EXPECT_TRUE(SameCommands(with("HandDrawn"), hand));
  EXPECT_TRUE(SameCommands(TextOutlines(R"(<text y="20">Ag</text>)"), sans));
}

TEST(SvgText, HiddenOrUnsizedTextDrawsNothingAndCostsNothing) {
  for (std::string_view body :
       {R"(<text font-size="0">abc</text>)", R"(<text font-size="0.001">abc</text>)",
        R"(<text visibility="hidden">abc</text>)", "<text/>"}) {
    SCOPED_TRACE(body);
    Limits limits = Generous();
    // With room for a single command, any outline drawn for abc would be refused. The body appears
    // twice, so a charge of one command for each text would be caught as well.
    limits.max_path_commands = 1;
    base::Result<Result> r = ImportText(TextSvg(std::string(body) + std::string(body)), limits);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_TRUE(Outlines(*r).empty());
    EXPECT_EQ(r->metrics.emitted_path_commands, 0);
  }
}

TEST(SvgText, ShapingAndOutlinesStayWithinThePathCommandLimit) {
  Limits limits = Generous();
  limits.max_path_commands = 4;
  // Five characters against a limit of 4 are stopped by the shaper itself. Only the prefix is
  // compared, because the rest of the message comes from the shaper.
  std::string shaping = TextOutcome(TextSvg("<text>abcde</text>"), limits);
  EXPECT_TRUE(shaping.starts_with("SVG text shaping: ")) << shaping;
  // The four preserved spaces draw nothing but use up the whole allowance of 4, so the following a
  // has none left. Shaping is thus charged across all text in the document, not for each element
  // alone.
  EXPECT_EQ(TextOutcome(TextSvg(R"(<text xml:space="preserve">    </text><text>a</text>)"), limits),
            "text shaping exceeds import budget");
  // "l" is one contour of a handful of commands; "abcd" needs more than 4.
  EXPECT_EQ(TextOutcome(TextSvg("<text>abcd</text>"), limits),
            "glyph outlines exceed import path command limit");
  // The command count is measured, not written down, so the test survives a change to the glyph. A
  // limit of exactly that count passes and one less fails, which makes the limit inclusive.
  size_t l = TextOutlines("<text>l</text>").size();
  limits.max_path_commands = static_cast<int64_t>(l);
  EXPECT_EQ(TextOutcome(TextSvg("<text>l</text>"), limits), "ok");
  limits.max_path_commands = static_cast<int64_t>(l) - 1;
  EXPECT_EQ(TextOutcome(TextSvg("<text>l</text>"), limits),
            "glyph outlines exceed import path command limit");
  // Each instance of text reached twice is shaped and charged again.
  limits.max_path_commands = static_cast<int64_t>(2 * l);
  // The text is drawn once in place and once through use, for 2 * l commands. The limit is set to
  // just that, so the import passes only if nothing is charged more than once per instance.
  base::Result<Result> twice =
      ImportText(TextSvg(R"(<text id="t">l</text><use href="#t" x="5"/>)"), limits);
  ASSERT_TRUE(twice.ok()) << twice.error().Message();
  EXPECT_EQ(twice->metrics.emitted_path_commands, static_cast<int64_t>(2 * l));
}

// A MathJax rendering of a formula whose only text is the micro sign, with
// its parts replaceable for the refusal cases.
struct MathJaxDoc {
  std::string root_style = "vertical-align: -0.05ex;";
  std::string view_box = "0 -443 456 637";
  // The raw strings here use a ~ delimiter because the markup contains a parenthesis followed by a
  // quote, which would end a plain raw string. The leading space belongs to the value: Text()
  // appends it straight after the class attribute, so clearing the field leaves valid markup.
  std::string unit_transform = R"~( transform="translate(10,0)")~";
  std::string text_attrs =
      R"~(data-variant="normal" transform="scale(1,-1)" font-size="884px" font-family="serif")~";
  // The UTF-8 bytes of U+00B5, the micro sign.
  std::string micro = "\xC2\xB5";
  // Markup placed inside the math group, just ahead of the unit group.
  std::string extra_math;

  // The outer group flips the y axis and the text's own scale(1,-1) flips it back, so the sign
  // stands upright. The default fields form a document that imports; each refusal case changes one
  // of them, so the message can be traced to that change.
  std::string Text() const {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="1.032ex" height="1.441ex" role="img" )"
           R"(focusable="false" style=")" +
           root_style + R"(" viewBox=")" + view_box +
           R"("><g stroke="currentColor" fill="currentColor" stroke-width="0" )"
           R"~(transform="scale(1,-1)"><g data-mml-node="math">)~" +
           extra_math + R"(<g data-mml-node="mi" class="MathML-Unit")" + unit_transform +
           "><text " + text_attrs + ">" + micro + "</text></g></g></g></svg>";
  }
};

TEST(SvgText, FrozenMathJaxMicroSignBecomesItsOutline) {
  base::Result<Result> r = ImportText(MathJaxDoc().Text());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  vo::PathCommands outline = Outlines(*r);
  // Must stop the test on a mismatch, since the lines below index up to 15.
  ASSERT_EQ(outline.size(), 16u);
  EXPECT_EQ(outline[0].kind, vo::PathCommandKind::kPathMove);
  EXPECT_EQ(outline[0].p1.x, 56);
  EXPECT_EQ(outline[0].p1.y, -360);
  // Checks p3, not p1 as for the move, because a cubic carries two control points and then its end
  // point.
  EXPECT_EQ(outline[11].kind, vo::PathCommandKind::kPathCubic);
  EXPECT_EQ(outline[11].p3.x, 210);
  EXPECT_EQ(outline[11].p3.y, 76);
  EXPECT_EQ(outline[15].kind, vo::PathCommandKind::kPathClose);
  EXPECT_EQ(r->metrics.emitted_path_commands, 16);

  Limits limits = Generous();
  // The sign costs its 16 commands: a limit of 16 passes and 15 is refused. The message differs
  // from the one for shaped text, because this outline does not go through the shaper's limits.
  limits.max_path_commands = 16;
  EXPECT_EQ(TextOutcome(MathJaxDoc().Text(), limits), "ok");
  limits.max_path_commands = 15;
  EXPECT_EQ(TextOutcome(MathJaxDoc().Text(), limits),
            "emitted path command count exceeds limit 15");
}

TEST(SvgText, FrozenMathJaxRefusals) {
  struct Case {
    std::string name;
    MathJaxDoc doc;
    std::string want;
  };
  // Changes a fresh default document and returns it by value, so no case can leak into another.
  // The parameter is auto because every lambda has its own type.
  auto with = [](auto change) {
    MathJaxDoc d;
    change(d);
    return d;
  };
  // The Greek letter mu (U+03BC) looks like the micro sign but is a different character and is
  // refused, as is a leading space: the content must be the sign alone. For placement, no
  // transform or a horizontal translate of zero or more passes, and a one-number translate means y
  // is 0. The root is recognised by a view box starting at x = 0 and a style of one vertical-align
  // declaration, with or without its semicolon.
  std::vector<Case> cases = {
      {"greek mu", with([](MathJaxDoc& d) { d.micro = "\xCE\xBC"; }),
       "frozen MathJax <text> fallback supports only one U+00B5 micro sign"},
      {"spaced", with([](MathJaxDoc& d) { d.micro = " \xC2\xB5"; }),
       "frozen MathJax <text> fallback supports only one U+00B5 micro sign"},
      {"child", with([](MathJaxDoc& d) { d.micro = "<title>x</title>"; }),
       "frozen MathJax <text> fallback cannot contain child elements"},
      {"size without unit", with([](MathJaxDoc& d) {
         // The same attributes as the default with only px removed, so nothing else can cause the
         // refusal.
         d.text_attrs =
             R"~(data-variant="normal" transform="scale(1,-1)" font-size="884" font-family="serif")~";
       }),
       "frozen MathJax <text> fallback must use scale(1,-1), 884px, and serif"},
      {"extra attribute", with([](MathJaxDoc& d) { d.text_attrs += R"( x="1")"; }),
       "frozen MathJax <text> fallback has unsupported layout or presentation attributes"},
      {"other variant", with([](MathJaxDoc& d) {
         d.text_attrs =
             R"~(data-variant="bold" transform="scale(1,-1)" font-size="884px" font-family="serif")~";
       }),
       "frozen MathJax <text> fallback must declare data-variant=\"normal\""},
      {"negative placement",
       with([](MathJaxDoc& d) { d.unit_transform = R"~( transform="translate(-5,0)")~"; }),
       "frozen MathJax unit group has unsupported placement transform"},
      {"vertical placement",
       with([](MathJaxDoc& d) { d.unit_transform = R"~( transform="translate(10,2)")~"; }),
       "frozen MathJax unit group has unsupported placement transform"},
      {"scaled placement",
       with([](MathJaxDoc& d) { d.unit_transform = R"~( transform="scale(1)")~"; }),
       "frozen MathJax unit group has unsupported placement transform"},
      {"one-number placement",
       with([](MathJaxDoc& d) { d.unit_transform = R"~( transform="translate(10)")~"; }), "ok"},
      {"no placement", with([](MathJaxDoc& d) { d.unit_transform.clear(); }), "ok"},
      {"view box off zero", with([](MathJaxDoc& d) { d.view_box = "1 -443 456 637"; }),
       "painted <text> is supported only inside a verified frozen MathJax root"},
      {"second declaration",
       with([](MathJaxDoc& d) { d.root_style = "vertical-align: -0.05ex; color: red"; }),
       "painted <text> is supported only inside a verified frozen MathJax root"},
      {"no semicolon", with([](MathJaxDoc& d) { d.root_style = " vertical-align: -0.05ex "; }),
       "ok"},
      {"second unit", with([](MathJaxDoc& d) { d.extra_math = R"(<g data-mml-node="mo"/>)"; }),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOutcome(c.doc.Text()), c.want);
  }
  // Text elsewhere in a MathJax document, or a tspan on that route.
  MathJaxDoc d;
  std::string beside = d.Text();
  // A length of 0 makes this an insertion. The search text must match what Text() writes to the
  // letter, since replace throws when find returns npos. The inserted text is valid in itself and
  // the root is genuine; only its place, outside a unit group, is wrong.
  beside.replace(beside.find("<g data-mml-node=\"math\">"), 0,
                 "<text " + d.text_attrs + ">\xC2\xB5</text>");
  EXPECT_EQ(TextOutcome(beside),
            "painted <text> is supported only inside a verified frozen MathJax root");
  // The data-variant attribute sends even a tspan down the MathJax route, which then refuses the
  // element type.
  EXPECT_EQ(TextOutcome(TextSvg(R"(<text><tspan x="1" y="1" data-variant="x">a</tspan></text>)")),
            "internal MathJax text validation on a non-text element");
  // That attribute alone takes ordinary text off the shaping route. Transform, size and family are
  // missing too, yet the message is about the content, so the content is checked before them.
  EXPECT_EQ(TextOutcome(TextSvg(R"(<text data-variant="normal">a</text>)")),
            "frozen MathJax <text> fallback supports only one U+00B5 micro sign");
  // Everything about the text element itself is right here, so the check falls through to the
  // missing MathJax root.
  EXPECT_EQ(TextOutcome(TextSvg("<text " + d.text_attrs + ">\xC2\xB5</text>")),
            "painted <text> is supported only inside a verified frozen MathJax root");
  std::string painted_unit = d.Text();
  // The inserted attribute ends in a space to keep it apart from class. Paint on the unit group is
  // enough for it to stop counting as one.
  painted_unit.replace(painted_unit.find("class=\"MathML-Unit\""), 0, R"(fill-opacity="0.5" )");
  EXPECT_EQ(TextOutcome(painted_unit),
            "frozen MathJax <text> fallback must be the sole child of an mi.MathML-Unit group");
}

// Files typeset by npm mathjax-full with a micro sign kept as text.
TEST(SvgText, MathJaxFilesWithTheMicroSignImport) {
  std::string dir = base::SourceFileDir(__FILE__, "vela") + "/testdata/mathjax/";
  struct Case {
    std::string file;
    size_t at_least;
  };
  // 16 is the size of the micro sign's outline alone, as tested above; the second file must add at
  // least one command for the letter beside it.
  for (const Case& c : std::vector<Case>{{"micro.svg", 16}, {"micrometre.svg", 17}}) {
    SCOPED_TRACE(c.file);
    std::ifstream in(dir + c.file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened reads as empty text, so this reports it here instead of as a
    // puzzling import error.
    ASSERT_FALSE(text.str().empty());
    base::Result<Result> r = ImportText(text.str());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_GE(Outlines(*r).size(), c.at_least);
    EXPECT_GT(r->width, 0);
  }
}

// The micro sign stays text in a unit group whose class the typesetter's
// safe filter must keep.
TEST(SvgText, MathJaxOutputOfOurTypesetterImports) {
  // The first three formulas have no micro sign and cover ordinary output; the others have it
  // alone, next to a letter, and twice in one document.
  for (std::string_view formula : {"x^2 + 1", "\\frac{a}{b}", "\\sqrt{\\alpha}", "\\micro",
                                   "5\\,\\micro\\mathrm{m}", "\\micro + \\micro"}) {
    SCOPED_TRACE(formula);
    base::Result<std::string> svg = r2iraza::Render(formula);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    base::Result<Result> r = ImportText(*svg);
    // Prints the whole SVG on failure, as the markup is generated and exists in no file to look
    // up.
    ASSERT_TRUE(r.ok()) << r.error().Message() << "\n" << *svg;
    EXPECT_FALSE(Outlines(*r).empty());
  }
}

// rsvg-convert draws the same files with our faces, shown to it by a
// private fontconfig file that knows only them and turns hinting off; only
// edge pixels may differ.
TEST(SvgTextPeer, PositionedTextRendersLikeRsvgWithOurFonts) {
  using namespace peer_testing;
  if (!HaveTool("rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing (scripts/deps)";
  base::TempDir dir("svg_text_peer");
  std::string ttf = base::SourceFileDir(__FILE__, "vela") + "/../../v2udura/ttf/node_modules/";
  std::filesystem::create_directories(dir.path() / "fonts");
  for (std::string_view font : {"source-sans-pro/TTF/SourceSansPro-Regular.ttf",
                                "source-code-pro/TTF/SourceCodePro-Regular.ttf"}) {
    std::filesystem::path from = std::filesystem::path(ttf + std::string(font));
    // Names the missing font and stops, where copy_file would throw.
    ASSERT_TRUE(std::filesystem::exists(from)) << from;
    std::filesystem::copy_file(from, dir.path() / "fonts" / from.filename());
  }
  std::filesystem::path config = dir.path() / "fonts.conf";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // rsvg-convert reads the file. Keeping the cache inside the temporary directory avoids sharing
  // one with the rest of the system.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>"
                        << (dir.path() / "fonts").string() << "</dir>\n  <cachedir>"
                        << (dir.path() / "cache").string()
                        << "</cachedir>\n"
                           "  <match target=\"font\"><edit name=\"hinting\" mode=\"assign\">"
                           "<bool>false</bool></edit></match>\n</fontconfig>\n";
  std::filesystem::path data = TestData() / "../testdata/text";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    // The stem also names both PNG files, so samples need distinct stems. Every entry in the
    // directory is taken as a sample, with no filter on its extension.
    std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ++files;
    base::Result<Result> imported = ImportNodeWithOptions(
        base::Background(), name, ReadFile(entry.path()), std::nullopt, Generous());
    ASSERT_TRUE(imported.ok()) << imported.error().Message();
    base::Result<Frame> ours = RenderImport(*imported);
    ASSERT_TRUE(ours.ok()) << ours.error().Message();
    std::string theirs_path = (dir.path() / (name + "_rsvg.png")).string();
    // Setting the variable through env limits it to this one process.
    ASSERT_EQ(RunCommand({"env", "FONTCONFIG_FILE=" + config.string(), "rsvg-convert",
                          entry.path().string(), "-o", theirs_path}),
              0);
    base::Result<Frame> theirs = r2avovur::tools::ReadPng(theirs_path);
    ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
    // Sizes must agree before the frames are compared pixel by pixel.
    ASSERT_EQ(ours->Width(), theirs->Width());
    ASSERT_EQ(ours->Height(), theirs->Height());
    EXPECT_TRUE(r2avovur::tools::WritePng((dir.path() / (name + ".png")).string(), *ours).ok());
    FrameComparison c = CompareFrames(*ours, *theirs, 5);
    // No interior pixel may differ, however few they are.
    EXPECT_EQ(c.interior, 0) << c.differing << " differing, worst " << c.worst << " at "
                             << c.worst_x << "," << c.worst_y << "; see " << dir.path();
    // Up to 3% of all pixels may differ, for example 150 in a 100 by 50 frame. The multiplication
    // has to come first, since 3 / 100 on its own is 0 in integer arithmetic.
    EXPECT_LE(c.differing, ours->Width() * ours->Height() * 3 / 100)
        << "worst " << c.worst << " at " << c.worst_x << "," << c.worst_y << "; see " << dir.path();
  }
  // Catches an empty or incomplete sample directory, which the loop would otherwise pass in
  // silence. Adding a sample means raising this number.
  EXPECT_EQ(files, 3);
  if (HasFailure()) dir.Keep();
}

}  // namespace text_test
}  // namespace vela::velasvgimport
