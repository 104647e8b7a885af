/*
 * Pins the limits, the exact error texts, the ex-to-pixel rounding and the markup that typesetting
 * gives. The validation and size tables call their functions directly and start no script engine;
 * the other tests go through Render or Measure and run MathJax. The last test also needs a node
 * program to run, because it compares the embedded engine's replies with those of a peer script.
 * Error texts are compared in full in most places, so rewording a message means changing it here
 * too.
 */
#include "vela/v2azoraduva/r2iraza/r2iraza.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::r2iraza {
namespace {

// Balanced groups around one letter; the deepest point is exactly the given depth, so 128 and 129
// sit on either side of the limit.
std::string Nested(int depth) { return std::string(depth, '{') + "x" + std::string(depth, '}'); }

TEST(Latex, ValidateInputLimitsAndScan) {
  struct Case {
    std::string name, text, error;  // empty error: valid
  };
  // Most scan cases start with 128 open braces, which is exactly the limit. One more brace that
  // counts gives the depth 129 error, and one that is escaped or commented out leaves the input
  // valid. Two cases break two rules at once to fix the order of the checks: length, then
  // encoding, then nesting.
  std::vector<Case> cases = {
      {"4096 bytes", std::string(4096, 'x'), ""},
      {"4097 bytes", std::string(4097, 'x'), "latex input is 4097 bytes, exceeding limit 4096"},
      {"over-long before UTF-8", std::string(4096, 'x') + "\xff",
       "latex input is 4097 bytes, exceeding limit 4096"},
      {"invalid UTF-8", "x\xff", "latex input must be valid UTF-8"},
      {"invalid UTF-8 before nesting", Nested(129) + "\xff", "latex input must be valid UTF-8"},
      {"128 groups", Nested(128), ""},
      {"129 groups", Nested(129), "latex group nesting depth 129 exceeds limit 128"},
      {"open groups at the end", std::string(128, '{'), ""},
      {"brace after one backslash", std::string(128, '{') + "\\{", ""},
      {"brace after three backslashes", std::string(128, '{') + "\\\\\\{", ""},
      {"brace after two backslashes", std::string(128, '{') + "\\\\{",
       "latex group nesting depth 129 exceeds limit 128"},
      {"brace in a comment", std::string(128, '{') + "% {", ""},
      {"comment ends at line feed", std::string(128, '{') + "% x\n{",
       "latex group nesting depth 129 exceeds limit 128"},
      {"comment ends at carriage return", std::string(128, '{') + "%\r{",
       "latex group nesting depth 129 exceeds limit 128"},
      {"escaped percent starts no comment", std::string(128, '{') + "\\% {",
       "latex group nesting depth 129 exceeds limit 128"},
      {"extra closing braces", "}}{" + std::string(127, '{'), ""},
      {"extra closing braces then 128", "}}{" + std::string(128, '{'),
       "latex group nesting depth 129 exceeds limit 128"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<void> got = ValidateInput(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(Latex, SvgSizeIsExTimesEightRoundedUp) {
  struct Case {
    std::string markup;
    Size want;
  };
  // The products before rounding are 81.6 and 18.096, 8 and 0, then 24 and 0.008. The first case
  // has an ex length inside style that must not be picked up; the last has single quotes, swapped
  // attributes and an inner width that must be ignored.
  for (const Case& c : std::initializer_list<Case>{
           {R"(<svg style="a: -1ex;" width="10.2ex" height="2.262ex">)", {82, 19}},
           {R"(<svg width="1ex" height="0ex"/>)", {8, 0}},
           {R"(<svg height='0.001ex' width='3ex'><g width="99ex"/></svg>)", {24, 1}},
       }) {
    SCOPED_TRACE(c.markup);
    base::Result<Size> got = internal::SvgSizeInPixels(c.markup);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // In turn: no width, a width without digits, a number too large for a double, a unit other than
  // ex, an outer element without a size, no tag, and a tag cut off before its attributes.
  for (std::string_view bad :
       {R"(<svg height="1ex">)", R"(<svg width="wide" height="1ex">)",
        R"(<svg width="1e400ex" height="1ex">)", R"(<svg width="2px" height="1ex">)",
        R"(<g><svg width="1ex" height="1ex"/></g>)", "", "<svg"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::SvgSizeInPixels(bad).ok());
  }
}

TEST(Latex, RenderGivesSvgAndRefusesUnsafeLinks) {
  base::Result<std::string> svg = Render("x^2 + \\frac{a}{b}");
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // markup begins with the svg tag.
  EXPECT_EQ(svg->rfind("<svg", 0), 0u);
  EXPECT_NE(svg->find("width=\""), std::string::npos);

  // The formula must still render, with just the link dropped. The mixed-case scheme shows that
  // the filter does not depend on letter case.
  for (std::string_view tex : {"\\href{javascript:alert(1)}{x}", "\\href{JavaScript:alert(1)}{x}",
                               "\\href{data:text/html,x}{x}", "\\href{file:///etc/passwd}{x}"}) {
    SCOPED_TRACE(tex);
    svg = Render(tex);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    EXPECT_EQ(svg->find("href"), std::string::npos) << *svg;
  }
  // The counterpart to the loop above: an https link survives, so the missing href there comes
  // from the filter and not from links being lost altogether.
  svg = Render("\\href{https://example.com/}{x}");
  ASSERT_TRUE(svg.ok());
  EXPECT_NE(svg->find("href=\"https://example.com/\""), std::string::npos) << *svg;
}

// The safe filter keeps MathJax's unit class (the SVG importer needs it
// for the micro sign) and still drops every other class TeX asks for.
TEST(Latex, RenderKeepsTheUnitClassAndDropsOtherClasses) {
  base::Result<std::string> svg = Render("5\\,\\micro\\mathrm{m}");
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  EXPECT_NE(svg->find("MathML-Unit"), std::string::npos) << *svg;
  // The unit class is kept only as an exact name: these cases put another class beside it, or
  // lengthen it at the end or at the front.
  for (std::string_view tex : {"\\class{evil}{x}", "\\class{MathML-Unit evil}{x}",
                               "\\class{MathML-Units}{x}", "\\class{xMathML-Unit}{x}"}) {
    SCOPED_TRACE(tex);
    svg = Render(tex);
    ASSERT_TRUE(svg.ok()) << svg.error().Message();
    EXPECT_EQ(svg->find("evil"), std::string::npos) << *svg;
    EXPECT_EQ(svg->find("MathML-Units"), std::string::npos) << *svg;
    EXPECT_EQ(svg->find("xMathML"), std::string::npos) << *svg;
  }
}

TEST(Latex, TypesettingErrorsCarryThePrefixAndTheCause) {
  base::Result<std::string> svg = Render("\\undefinedmacro");
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error().Message(),
            "latex failed to parse: Undefined control sequence \\undefinedmacro");
  // The cause is kept as an error of its own, without the prefix, so callers can read MathJax's
  // message alone.
  ASSERT_EQ(svg.error().Causes().size(), 1u);
  EXPECT_EQ(svg.error().Causes()[0].Message(), "Undefined control sequence \\undefinedmacro");

  // An unclosed group passes ValidateInput, since depth 1 is within the limit, so this error has
  // to come from typesetting and carry the prefix.
  base::Result<Size> size = Measure("{");
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().Message().rfind("latex failed to parse: ", 0), 0u);

  // Limit errors come without the prefix, before any typesetting.
  svg = Render(Nested(129));
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error().Message(), "latex group nesting depth 129 exceeds limit 128");
  size = Measure(std::string(4097, 'x'));
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().Message(), "latex input is 4097 bytes, exceeding limit 4096");
  // A formula that expands without end stops with an error.
  svg = Render("\\def\\a{\\a\\a}\\a");
  EXPECT_FALSE(svg.ok());
}

TEST(Latex, MeasureReadsTheRenderedSize) {
  // Measure must agree with the size read from Render's markup for the same formula. The checks
  // against zero keep two empty sizes from passing as equal.
  base::Result<std::string> svg = Render("\\sum_{i=1}^n i^2");
  ASSERT_TRUE(svg.ok());
  base::Result<Size> want = internal::SvgSizeInPixels(*svg);
  ASSERT_TRUE(want.ok());
  base::Result<Size> got = Measure("\\sum_{i=1}^n i^2");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, *want);
  EXPECT_GT(got->width, 0);
  EXPECT_GT(got->height, 0);
}

TEST(Latex, EachThreadTypesetsOnItsOwn) {
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<std::string> results(3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([i, &results] {
      base::Result<std::string> svg = Render("x_" + std::to_string(i));
      results[i] = svg.ok() ? *svg : svg.error().Message();
    });
  }
  // Joining comes before the reads below, which would otherwise race with the writes.
  for (std::thread& thread : threads) thread.join();
  base::Result<std::string> here = Render("x_1");
  ASSERT_TRUE(here.ok());
  // The main thread's markup must equal that of another thread's engine for the same formula. The
  // next check shows that different formulas gave different results.
  EXPECT_EQ(results[1], *here);
  EXPECT_NE(results[0], results[1]);
}

// The same MathJax set-up under node gives the same markup as the embedded
// engine, byte for byte, and the same errors.
TEST(Latex, SvgEqualsNodeTypesettingTheSameFormulas) {
  // The list mixes formulas that typeset with ones expected to fail, such as the undefined macro
  // and the dangling superscript, so both kinds of reply are compared.
  std::vector<std::string> formulas = {
      "x",
      "x^2 + y^2 = z^2",
      "\\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}",
      "\\int_0^\\infty e^{-x^2} dx = \\frac{\\sqrt{\\pi}}{2}",
      "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
      "\\begin{aligned} f(x) &= (x+1)^2 \\\\ &= x^2 + 2x + 1 \\end{aligned}",
      "\\mathbb{R} \\to \\mathcal{C}, \\alpha\\beta\\gamma",
      "\\ce{H2O + CO2 -> H2CO3}",
      "\\color{red}{x} \\cancel{y}",
      "\\text{héllo} \\; ✓",
      "\\href{javascript:alert(1)}{x}",
      "\\href{https://example.com}{link}",
      "\\undefinedmacro",
      "x^",
      "}",
  };
  base::TempDir dir("latex_peer");
  std::string input = (dir.path() / "formulas.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // node opens it.
  std::ofstream(input) << nlohmann::json(formulas).dump();
  base::ProgramResult run = base::RunProgram(
      {"node", std::string(VELA_R2IRAZA_JS_DIR) + "/../tests/typeset_peer.js", input});
  // Checked before parsing, so a failed run shows its own output instead of a JSON exception.
  ASSERT_EQ(run.status, 0) << run.error << run.out;
  const std::string& output = run.out;
  nlohmann::json replies = nlohmann::json::parse(output);
  // Replies are matched to formulas by position, so the counts must agree before indexing.
  ASSERT_EQ(replies.size(), formulas.size());
  for (size_t i = 0; i < formulas.size(); ++i) {
    SCOPED_TRACE(formulas[i]);
    base::Result<std::string> ours = Render(formulas[i]);
    if (replies[i].contains("svg")) {
      ASSERT_TRUE(ours.ok()) << ours.error().Message();
      EXPECT_EQ(*ours, replies[i]["svg"].get<std::string>());
    } else {
      // The peer reports MathJax's bare message, so the prefix is added before comparing.
      ASSERT_FALSE(ours.ok());
      EXPECT_EQ(ours.error().Message(),
                "latex failed to parse: " + replies[i]["error"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace vela::r2iraza
