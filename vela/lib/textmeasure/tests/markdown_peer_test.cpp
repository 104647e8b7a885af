// Differential tests against peers: hb-shape for the ruler's advances and
// ink boxes, cmark-gfm for the Markdown renderer, xmllint and rsvg-convert
// for the SVG fragment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/quote.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace vela::textmeasure {
namespace {

// Reads the bytes unchanged, because font files pass through here as well as text. A file that
// can't be opened gives an empty string instead of an error, so the caller has to notice; the spec
// test does so by demanding a minimum number of examples.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The width MeasurePrecise gives for glyphs placed as hb-shape places them
// (26.6 units, y up), after the whole-pixel rounding of the glyph tables.
double ExpectedWidth(const nlohmann::json& glyphs, double ascent, double descent) {
  // The pen, the glyph boxes and the union l, b, r, t are all in pixels; the 26.6 values are
  // divided by 64 as they are read.
  double pen = 0;
  bool have = false;
  double l = 0, b = 0, r = 0, t = 0;
  for (const auto& g : glyphs) {
    // Each edge moves outward to a whole pixel. With xb 70 and w 500 the ink runs from 1.09 to
    // 8.91 pixels, so the box runs from 1 to 9.
    double x0 = std::floor(g["xb"].get<double>() / 64);
    double x1 = std::ceil((g["xb"].get<double>() + g["w"].get<double>()) / 64);
    // With y pointing up, yb is the top edge and h is negative for a glyph with ink, so yb + h is
    // the bottom. That is why the sum is floored and yb alone is raised.
    double y0 = std::floor((g["yb"].get<double>() + g["h"].get<double>()) / 64);
    double y1 = std::ceil(g["yb"].get<double>() / 64);
    double at = pen + g["dx"].get<double>() / 64;
    double rl = at + x0, rr = at + x1, rb = y0, rt = y1;
    // A glyph with ink takes the full ascent and descent as its height. One without ink, such as a
    // space, keeps its box of zero area, which the union below depends on.
    if ((rr - rl) * (rt - rb) != 0) {
      rb = -descent;
      rt = ascent;
    }
    // A union that still has no area is replaced, not extended, so leading spaces add no width. A
    // space after ink does count: with ink from 0 to 9 and the pen at 10, r grows to 10.
    bool area = have && (r - l) * (t - b) != 0;
    if (!area) {
      l = rl, r = rr, b = rb, t = rt;
    } else {
      l = std::min(l, rl), r = std::max(r, rr), b = std::min(b, rb), t = std::max(t, rt);
    }
    have = true;
    pen += g["ax"].get<double>() / 64;
  }
  return r - l;
}

// Compares two widths for every font file, pixel size and string: the sum of advances, and the ink
// width rebuilt by ExpectedWidth from the same hb-shape output.
TEST(RulerPeer, LatinAdvancesAndInkBoxesMatchHbShape) {
  testing::EnsureBuiltinFonts();
  auto ruler = MUST(Ruler::New());
  const std::vector<std::string> strings = {"Hello World",
                                            "The quick brown fox jumps over the lazy dog",
                                            "0123456789",
                                            "AVATAR Wolf, (a+b)*c=d; e/f",
                                            "\u00c0\u00c9\u00ee\u00f5\u00fc \u00df\u00e6",
                                            "lllljjjj"};
  base::TempDir dir("ruler_peer");
  std::string lines_path = (dir.path() / "lines.txt").string();
  {
    // The inner block closes the stream, so the lines are on disk before hb-shape opens the file.
    std::ofstream out(lines_path);
    for (const auto& s : strings) out << s << "\n";
  }
  for (const testing::TestFontFile& file : testing::TestFontFiles()) {
    // hb-shape's fallback shaper does not kern; a face with a legacy kern
    // table is compared with the OpenType shaper, which applies that table
    // (the faces that have one have no GSUB or GPOS).
    auto kern = ParseLegacyKern(ReadFile(file.path));
    ASSERT_TRUE(kern.ok());
    std::string shaper = kern->empty() ? "--shapers=fallback" : "--shapers=ot";
    for (int px = 8; px <= 72; ++px) {
      SCOPED_TRACE(std::string(file.family) + " " + file.style + " " + std::to_string(px));
      Font font = v2udura::MakeFont(file.family, px, file.style);
      // A font size of 64 * px makes hb-shape report in 26.6 units: at 16 px it is given 1024, and
      // dividing its numbers by 64 gives pixels. One run shapes all the strings, which saves a
      // process for each string at each size.
      auto run = base::RunProgram({"hb-shape", shaper, "--font-funcs=ft",
                                   "--font-size=" + std::to_string(64 * px), "--show-extents",
                                   "--output-format=json", "--no-glyph-names", file.path,
                                   "--text-file=" + lines_path});
      ASSERT_EQ(run.status, 0);
      std::istringstream lines(run.out);
      std::string line;
      auto metrics = ruler->AtlasMetrics(font);
      for (const auto& s : strings) {
        // The output holds one JSON array per input line in the same order, so reading in step
        // with the strings pairs them up. Missing output stops the test here, before an old line
        // could be parsed again.
        ASSERT_TRUE(std::getline(lines, line));
        nlohmann::json glyphs = nlohmann::json::parse(line);
        double advance = 0;
        for (const auto& g : glyphs) advance += g["ax"].get<double>() / 64;
        // A missing advance turns into -1 and fails the comparison, where reading an empty
        // optional would be undefined.
        EXPECT_DOUBLE_EQ(ruler->MeasureFontAdvance(font, s).value_or(-1), advance) << s;
        EXPECT_DOUBLE_EQ(ruler->MeasurePrecise(font, s).first,
                         ExpectedWidth(glyphs, metrics.ascent, metrics.descent))
            << s;
      }
    }
  }
}

// One example of the CommonMark spec: its position in the file, counted from 1, and its Markdown
// half. The expected HTML is not kept, because the tests compare with a program or a second parser
// instead.
struct SpecExample {
  int number = 0;
  std::string markdown;
};

// Scans the spec line by line with two flags: inside is set between the opening and closing fence,
// and markdown is set until the line that holds a single dot. Lines outside an example, and the
// HTML after the dot, are dropped.
std::vector<SpecExample> SpecExamples() {
  std::string spec =
      ReadFile(testing::SourceDir() +
               "/vela/lib/textmeasure/tests/js/node_modules/commonmark-spec/spec.txt");
  std::vector<SpecExample> examples;
  // A fence has to match the whole line, so the shorter code fences that occur within examples are
  // read as their text.
  const std::string fence = "````````````````````````````````";
  std::istringstream in(spec);
  std::string line;
  bool inside = false, markdown = false;
  SpecExample current;
  while (std::getline(in, line)) {
    if (!inside && line == fence + " example") {
      inside = markdown = true;
      current = SpecExample{static_cast<int>(examples.size()) + 1, ""};
      continue;
    }
    if (!inside) continue;
    if (line == fence) {
      inside = false;
      // An example is stored at its closing fence, so one cut off by the end of the file is left
      // out.
      examples.push_back(current);
      continue;
    }
    // Only the first dot line separates the halves; after it markdown is false, and a later one is
    // skipped with the HTML.
    if (markdown && line == ".") {
      markdown = false;
      continue;
    }
    if (!markdown) continue;
    // The example file writes tabs as arrows.
    for (size_t at; (at = line.find("\u2192")) != std::string::npos;) line.replace(at, 3, "\t");
    // Puts back the newline that getline removed, so an example consisting of one blank line
    // becomes "\n" and not an empty document.
    current.markdown += line + "\n";
  }
  return examples;
}

// Renders each example with cmark-gfm and with RenderMarkdown and compares the HTML byte for byte.
TEST(MarkdownPeer, RenderMatchesCmarkGfmOnTheSpecExamples) {
  std::vector<SpecExample> examples = SpecExamples();
  // An unreadable spec file yields no examples, and the loop below would then pass without
  // checking anything.
  ASSERT_GT(examples.size(), 600u);
  base::TempDir dir("markdown_peer");
  std::string path = (dir.path() / "example.md").string();
  int checked = 0;
  for (const SpecExample& example : examples) {
    SCOPED_TRACE("example " + std::to_string(example.number));
    {
      // Opening the file again truncates it, so nothing of a longer earlier example remains, and
      // the end of the block flushes it before cmark-gfm starts.
      std::ofstream out(path, std::ios::binary);
      out << example.markdown;
    }
    // The --unsafe option keeps raw HTML and all link targets in the peer's output; without it
    // cmark-gfm would replace them and the texts would differ.
    auto peer =
        base::RunProgram({"cmark-gfm", "--unsafe", "-e", "table", "-e", "strikethrough", path});
    ASSERT_EQ(peer.status, 0);
    auto ours = RenderMarkdown(example.markdown);
    ASSERT_TRUE(ours.ok());
    // The peer's HTML goes through SanitizeLinks first, because RenderMarkdown's result is
    // expected to have its links treated that way already.
    EXPECT_EQ(*ours, SanitizeLinks(peer.out)) << example.markdown;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(examples.size()));
}

// ParseRenderedHtml may decline a document by returning nothing. Where it does answer, its tree
// has to dump the same as the one from the full ParseHtmlDocument.
TEST(MarkdownRender, RenderedHtmlReadsDirectlyIntoTheParsersTree) {
  std::vector<std::string> documents;
  for (const SpecExample& example : SpecExamples()) documents.push_back(example.markdown);
  // The CommonMark spec has no tables or strikethrough, so this document adds them, along with
  // column alignment and a link title.
  documents.push_back("| a | b |\n|:-|-:|\n| ~~x~~ | y |\n\n- [z](/u \"t\")\n");
  int direct = 0;
  for (const std::string& markdown : documents) {
    auto rendered = RenderMarkdownDetailed(markdown);
    ASSERT_TRUE(rendered.ok());
    // Raw HTML from the author can hold markup that the renderer itself would not write, so those
    // documents are left out of the comparison.
    if (rendered->raw_html) continue;
    auto parsed = ParseRenderedHtml(rendered->html);
    if (!parsed) continue;
    ++direct;
    auto full = MUST(ParseHtmlDocument(rendered->html));
    EXPECT_EQ(DumpHtmlTree(parsed->document), DumpHtmlTree(full.document)) << markdown;
  }
  // Both skips above pass silently; this bound fails the test if the direct reader starts to
  // decline most documents.
  EXPECT_GT(direct, 400);
}

TEST(MarkdownRender, HrefAmpersandsAreEscapedOnce) {
  struct Case {
    std::string_view in, want;
  };
  // A bare ampersand and an existing &amp; both end as &amp;, while another entity such as &lt;
  // has its ampersand escaped again. Only href values change: the title's ampersand stays, and a
  // value spelled TEMP_AMP comes back as it was.
  for (const Case& c : std::initializer_list<Case>{
           {R"(<a href="?a=1&b=2">x</a>)", R"(<a href="?a=1&amp;b=2">x</a>)"},
           {R"(<a href="?a=1&amp;b=2">x</a>)", R"(<a href="?a=1&amp;b=2">x</a>)"},
           {R"(<a href="&lt;">x</a>)", R"(<a href="&amp;lt;">x</a>)"},
           {R"(<a title="&" href="TEMP_AMP">x</a>)", R"(<a title="&" href="TEMP_AMP">x</a>)"},
           {"no links & more", "no links & more"}}) {
    EXPECT_EQ(SanitizeLinks(c.in), c.want) << c.in;
  }
  auto html = RenderMarkdown("<span>raw</span>");
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(*html, "<p><span>raw</span></p>\n");
  std::string wide;
  // The limit is 1000 columns, so both rows get 1005. The delimiter row must have as many cells as
  // the header, or the text would be a paragraph and not a table.
  for (int i = 0; i < kMaxMarkdownTableColumns + 5; ++i) wide += "|a";
  wide += "|\n";
  for (int i = 0; i < kMaxMarkdownTableColumns + 5; ++i) wide += "|-";
  wide += "|\n";
  // The quote marker nests the table, so the limit has to hold for tables inside other blocks too.
  auto too_wide = RenderMarkdown("> " + wide);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_THAT(too_wide.error().Message(), ::testing::HasSubstr("wider than the limit of 1000"));
  EXPECT_TRUE(RenderMarkdown("| a | b |\n| :-- | --: |\n| 1 | 2 |").ok());
  // A long run of dashes without pipes must not be mistaken for the delimiter row of a wide table.
  EXPECT_TRUE(RenderMarkdown(std::string(5000, '-') + "\n").ok());
  auto too_long = RenderMarkdown(std::string(kMaxMarkdownBytes + 1, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_THAT(too_long.error().Message(), ::testing::HasSubstr("longer than the limit"));
}

TEST(MarkdownLinks, DangerousLinksAreFoundThroughEveryEncoding) {
  struct Case {
    std::string_view link;
    bool dangerous;
  };
  // The refused cases need decoding before the scheme shows: &#106; and %6A are both j, and %253A
  // takes two passes, first to %3A and then to a colon. Of the data links only the PNG and JPEG
  // ones pass; SVG, which can carry script, is refused.
  for (const Case& c : std::initializer_list<Case>{
           {"javascript:alert(1)", true},
           {"JavaScript:alert(1)", true},
           {"&#106;avascript:alert(1)", true},
           {"%6Aavascript:alert(1)", true},
           {"javascript%253Aalert(1)", true},
           {"java\tscript:alert(1)", true},
           {"java script:alert(1)", true},
           {"  javascript:alert(1)  ", true},
           {"vbscript:msgbox", true},
           {"file:///etc/passwd", true},
           {"data:text/html,<script>", true},
           {"data:image/svg+xml;base64,AAAA", true},
           {"data:image/png;base64,AAAA", false},
           {"DATA:IMAGE/JPEG;base64,AAAA", false},
           {"#section", false},
           {"/absolute/path", false},
           {"mailto:someone@example.com", false},
           {"https://example.com/?a=1&b=2", false},
           {"relative/page.html", false},
       }) {
    EXPECT_EQ(IsDangerousLink(c.link), c.dangerous) << c.link;
    // SafeMarkdownLink must return an empty string for exactly the links in this table that
    // IsDangerousLink reports.
    EXPECT_EQ(SafeMarkdownLink(c.link).empty(), c.dangerous) << c.link;
  }
  // Still changing after eight passes, with no scheme: refused.
  std::string nested = "%";
  // Each round puts another 25 after the percent sign: %25, then %2525, up to nine of them. One
  // decoding pass removes one, so after eight passes %2541 is left and a further pass would still
  // change it.
  for (int i = 0; i < 9; ++i) nested = "%25" + nested.substr(1);
  EXPECT_TRUE(IsDangerousLink(nested + "41"));
  EXPECT_EQ(SafeMarkdownLink("  https://a.example  "), "https://a.example");
  EXPECT_EQ(SafeMarkdownLink("   "), "");
}

// Links read as written must be judged as the full normalisation judges
// them: random links of scheme letters, escapes, spaces, controls and
// non-ASCII bytes against a reference that always normalises.
TEST(MarkdownLinks, LinksReadAsWrittenAreJudgedAsNormalisedOnes) {
  // Normalises every link, with no shortcut, and counts one that does not settle (ok is false) as
  // dangerous.
  auto reference = [](std::string_view link) {
    auto [n, ok] = NormalizeLinkForSafety(link);
    if (!ok) return true;
    // Only the text is lowered, so prefixes must be given in lower case. The cast matters because
    // pieces such as \xff can be negative as char, and passing such a value to tolower is
    // undefined.
    auto starts = [&](std::string_view text, std::string_view prefix) {
      if (text.size() < prefix.size()) return false;
      for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
      }
      return true;
    };
    // Image data is decided before the general data: check, which would refuse all of it. The 11
    // is the length of "data:image/".
    if (starts(n, "data:image/")) {
      std::string_view rest = std::string_view(n).substr(11);
      return !(starts(rest, "png;") || starts(rest, "gif;") || starts(rest, "jpeg;") ||
               starts(rest, "webp;"));
    }
    return starts(n, "javascript:") || starts(n, "vbscript:") || starts(n, "file:") ||
           starts(n, "data:");
  };
  // Some pieces are harmless alone and form a scheme only when joined, such as "java", "script"
  // and ":".
  const std::vector<std::string> pieces = {
      "javascript:", "JavaScript:",  "data:", "data:image/", "png;",  "svg", "file:",  "vbscript:",
      "https://",    "x.test/",      "a",     ":",           "/",     "#",   "&#106;", "&amp;",
      "%6A",         "%25",          "%",     "&",           " ",     "\t",  "\x01",   "\x7f",
      "\xc2\xa0",    "\xe2\x80\x83", "\xff",  "java",        "script"};
  // The fixed seed and the plain remainder, used instead of a library distribution, give the same
  // links on every run and platform.
  std::mt19937 random(64);
  int plain = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string link;
    const int count = static_cast<int>(random() % 6);
    for (int k = 0; k < count; ++k) link += pieces[random() % pieces.size()];
    SCOPED_TRACE(base::Quote(link));
    // A link said to normalise to itself must come out of the full normalisation unchanged and
    // settled; that is what permits judging it as written.
    if (NormalizesToItself(link)) {
      ++plain;
      EXPECT_EQ(NormalizeLinkForSafety(link), std::make_pair(link, true));
    }
    ASSERT_EQ(IsDangerousLink(link), reference(link));
  }
  EXPECT_GT(plain, 1000);  // the plain path was taken often
}

TEST(MarkdownSvg, ClassesFillsAndNumbersFollowTheRoleTables) {
  MarkdownLayout empty;
  EXPECT_EQ(empty.SVG({}), "<g class=\"md md-native\"></g>");
  MarkdownLayout layout;
  layout.width = 200;
  MarkdownPrimitive run;
  run.kind = "text";
  run.text = "a<b";
  run.font = "bold";
  run.fill_role = "accent";
  run.font_size = 12;
  // Three decimals would print this as "-0.000"; the expected attribute has no minus sign.
  run.x = -0.0001;
  layout.primitives.push_back(run);
  MarkdownPrimitive rect;
  rect.kind = "rect";
  // An unknown role paints with "none" and raises no error. The stroke width alone adds no stroke
  // attribute after the fill.
  rect.fill_role = "no-such-role";
  rect.stroke_width = 2;
  layout.primitives.push_back(rect);
  std::string svg = layout.SVG({});
  EXPECT_THAT(svg, ::testing::HasSubstr(
                       "<text x=\"0.000\" y=\"0.000\" class=\"md-text text-bold md-color-accent\" "
                       "fill=\"var(--color-accent-fg, currentColor)\" font-size=\"12.000\" "
                       "xml:space=\"preserve\">a&lt;b</text>"));
  EXPECT_THAT(svg, ::testing::HasSubstr("rx=\"0.000\" fill=\"none\"/>"));
  MarkdownSVGOptions options;
  // The override replaces the role's class and its fill, while the md-text and text-bold classes
  // stay.
  options.role_paint["accent"] = {"mine", "red"};
  EXPECT_THAT(layout.SVG(options),
              ::testing::HasSubstr("class=\"md-text text-bold mine\" fill=\"red\""));
  EXPECT_EQ(MdFloat(12), "12.000");
  EXPECT_EQ(MdFloat(0.25), "0.250");
  EXPECT_EQ(MdFloat(-0.0001), "0.000");
}

TEST(MarkdownSvg, UnderlineSweepsAcrossTheLabel) {
  MarkdownLayout layout;
  layout.width = 200;
  for (double x : {0.0, 100.0, 50.0}) {
    MarkdownPrimitive run;
    run.kind = "text";
    run.text = "r";
    run.x = x;
    run.width = 100;
    layout.primitives.push_back(run);
  }
  // At progress 0.5 the sweep has reached x = 100 of the 200 wide label. The run from 0 to 100 is
  // passed, the one from 100 to 200 is not begun, and the one from 50 to 150 is at (100 - 50) /
  // 100 = 0.5.
  EXPECT_EQ(layout.RunUnderlineProgress(0.5, layout.primitives[0]), 1);
  EXPECT_EQ(layout.RunUnderlineProgress(0.5, layout.primitives[1]), 0);
  EXPECT_EQ(layout.RunUnderlineProgress(0.5, layout.primitives[2]), 0.5);
  MarkdownSVGOptions options;
  options.underline_progress = 0.5;
  std::string svg = layout.SVG(options);
  size_t texts = 0;
  for (size_t at = 0; (at = svg.find("<text", at)) != std::string::npos; ++at) ++texts;
  // One text element more than there are runs; only the third run is partly swept at this
  // progress.
  EXPECT_EQ(texts, 4u);
  EXPECT_THAT(svg, ::testing::HasSubstr("aria-hidden=\"true\""));
  // Progress is cleared so that the plain underline flag is tested by itself. Both decorations
  // must share one attribute, since XML forbids repeating an attribute on an element.
  options.underline_progress.reset();
  options.underline = true;
  layout.primitives[0].decoration = "line-through";
  EXPECT_THAT(layout.SVG(options),
              ::testing::HasSubstr("text-decoration=\"underline line-through\""));
}

TEST(MarkdownSvg, ADocumentBecomesValidSvgWithoutScriptLinks) {
  testing::EnsureBuiltinFonts();
  auto ruler = MUST(Ruler::New());
  const std::string document =
      "# Heading one\n\n## Heading two\n\nSome *text* with `code` and ~~gone~~ words, a "
      "[bad link](javascript:alert(1)), a [hidden one](jav&#x61;script:alert(2)) and a "
      "[good one](https://example.com/?a=1&b=2 \"Title\").\n\n"
      "| Name | Value |\n|:-----|------:|\n| a | 1 |\n| b & c | 22 |\n\n"
      "- one\n  - nested\n    - deeper\n- two\n\n1. first\n2. second\n\n"
      "> quoted **text**\n\n---\n\n```cpp\nint main() {\n\treturn 0;\n}\n```\n";
  auto layout = LayoutMarkdown(document, *ruler, std::nullopt, std::nullopt, 16);
  ASSERT_TRUE(layout.ok()) << layout.error().Message();
  std::string group = (*layout)->SVG({});
  // No visible text in the document contains this word, so searching the whole group finds it only
  // if a link target got through, including the one spelled with &#x61;.
  EXPECT_EQ(group.find("javascript"), std::string::npos);
  EXPECT_THAT(group, ::testing::HasSubstr("href=\"https://example.com/?a=1&amp;b=2\""));
  EXPECT_THAT(group, ::testing::HasSubstr("<title>Title</title>"));
  base::TempDir dir("markdown_svg");
  std::string path = (dir.path() / "doc.svg").string();
  {
    // The layout gives only a group, so the test supplies the root element. Both namespaces are
    // declared there because xmllint reports an undeclared prefix as an error.
    std::ofstream out(path);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        << "width=\"" << (*layout)->width << "\" height=\"" << (*layout)->height << "\">" << group
        << "</svg>\n";
  }
  // Without a schema xmllint checks only that the XML is well formed; rsvg-convert then shows that
  // a renderer accepts it.
  EXPECT_EQ(base::RunProgram({"xmllint", "--noout", path}).status, 0);
  EXPECT_EQ(
      base::RunProgram({"rsvg-convert", "-o", (dir.path() / "doc.png").string(), path}).status, 0);
  EXPECT_GT(std::filesystem::file_size(dir.path() / "doc.png"), 0u);
}

}  // namespace
}  // namespace vela::textmeasure
