/*
 * Checks how SVG panels are stacked into one document and how their sizes are read. ParseDimension
 * reads one length, GetDimensions settles a panel's size from its width, height and view box, and
 * MergeSvgs crops the panels and places each below the one before. In these tests the first panel
 * loses 260 at the bottom, a middle one 200 in all and the last of several 100 at the top. The
 * outer height is the sum of the full heights less 200 per join, so it differs from the sum of
 * what is shown.
 */
#include "morvex/tools/visualizer/stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/format/format.h"

namespace morvex::tools::visualizer {
namespace {

// A panel of the given size whose inner markup names it.
std::string Panel(std::string_view width, std::string_view height, std::string_view inner) {
  // The view box repeats width and height and starts at 0 0, so a shifted origin or a lower height
  // in the output comes from cropping alone.
  return base::Sprintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" viewBox=\"0 0 %s "
      "%s\">%s</svg>",
      width, height, width, height, inner);
}

TEST(ParseDimension, ReadsNumbersAndPixels) {
  struct Case {
    std::string_view in;
    double want;
  };
  // Outer blanks are dropped, then a px suffix, and the rest must be a number as a whole or the
  // result is 0. So 12.5px gives 12.5, while "4 px" leaves a blank behind the 4 and gives 0, as
  // 100% does.
  for (const Case& c : std::initializer_list<Case>{{"100", 100},
                                                   {" 12.5px ", 12.5},
                                                   {"px", 0},
                                                   {"1e3", 1000},
                                                   {"", 0},
                                                   {"100%", 0},
                                                   {"-4", -4},
                                                   {"+4", 4},
                                                   {"4 px", 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseDimension(c.in), c.want);
  }
}

TEST(GetDimensions, FallsBackToTheViewBox) {
  struct Case {
    Svg svg;
    double w, h;
  };
  // The view box replaces both sizes at once: width 100% with height 20 gives 30 by 40, not 30 by
  // 20. It is split at whitespace only, so 0,0,30,40 is one field and supplies no size, and a
  // field that is not a number counts as 0. With too few fields the sizes already read stay, here
  // 5 and 0.
  for (const Case& c : std::initializer_list<Case>{
           {{.Width = "10", .Height = "20", .ViewBox = "0 0 30 40"}, 10, 20},
           {{.Width = "100%", .Height = "20", .ViewBox = "0 0 30 40"}, 30, 40},
           {{.Width = "10", .Height = "", .ViewBox = " 1 2\t30 \n40 "}, 30, 40},
           {{.Width = "", .Height = "", .ViewBox = "0,0,30,40"}, 0, 0},
           {{.Width = "", .Height = "", .ViewBox = "0 0 x 40"}, 0, 40},
           {{.Width = "5", .Height = "0", .ViewBox = "0 0"}, 5, 0}}) {
    SCOPED_TRACE(c.svg.ViewBox);
    // No row expects -1, so a size that GetDimensions fails to write is noticed.
    double w = -1, h = -1;
    GetDimensions(c.svg, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(MergeSvgs, NoInputGivesAnEmptyDocument) {
  // Empty strings are skipped, so two of them give the same document as no input at all.
  for (const std::vector<std::string>& inputs :
       std::initializer_list<std::vector<std::string>>{{}, {"", ""}}) {
    base::Result<std::string> merged = MergeSvgs(base::Background(), inputs);
    ASSERT_TRUE(merged.ok()) << merged.error().Message();
    EXPECT_EQ(*merged,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 0 0\" width=\"0\" "
              "height=\"0\">\n</svg>");
  }
}

TEST(MergeSvgs, OnePanelIsCroppedAtTheBottom) {
  base::Result<std::string> merged = MergeSvgs(base::Background(), {Panel("80", "500", "<g/>")});
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  // Of the height of 500, 260 is cut at the bottom and 240 stays visible, while the outer document
  // keeps the full 500.
  EXPECT_EQ(*merged,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 80 500\" width=\"80\" "
            "height=\"500\">\n"
            "  <svg y=\"0\" width=\"80\" height=\"240\" viewBox=\"0 0 80 240\">\n<g/>\n  </svg>\n"
            "</svg>");
}

TEST(MergeSvgs, TwoPanelsShareTheirJoin) {
  // The empty string in the middle is not a panel and adds no join, so 200 is taken off once. The
  // second panel loses 100 at the top: its view box starts at y 100 and is 300 high.
  base::Result<std::string> merged =
      MergeSvgs(base::Background(),
                {Panel("80", "500", "<g id=\"a\"/>"), "", Panel("120", "400", "<g id=\"b\"/>")});
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  // Outer height 500 + 400 - 200, not the shown 240 + 300; the widest wins.
  EXPECT_EQ(
      *merged,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 120 700\" width=\"120\" "
      "height=\"700\">\n"
      "  <svg y=\"0\" width=\"80\" height=\"240\" viewBox=\"0 0 80 240\">\n<g id=\"a\"/>\n  "
      "</svg>\n"
      "  <svg y=\"240\" width=\"120\" height=\"300\" viewBox=\"0 100 120 300\">\n<g id=\"b\"/>\n"
      "  </svg>\n"
      "</svg>");
}

TEST(MergeSvgs, MiddlePanelsAreCroppedOnBothSidesAndShortOnesCollapse) {
  // A middle panel starts at y 100 and loses 200 in height. The one of 150 would come to -50 and
  // is held at 0, so the next panel starts at the same y of 240. That one shows 999800, which puts
  // the last panel at 240 + 999800 = 1000040. The outer height is 1001050 - 3 × 200 = 1000450.
  base::Result<std::string> merged =
      MergeSvgs(base::Background(), {Panel("10", "500", ""), Panel("10", "150", ""),
                                     Panel("10", "1000000", ""), Panel("10", "400", "")});
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  EXPECT_NE(merged->find("  <svg y=\"240\" width=\"10\" height=\"0\" viewBox=\"0 100 10 0\">"),
            std::string::npos)
      << *merged;
  EXPECT_NE(
      merged->find("  <svg y=\"240\" width=\"10\" height=\"999800\" viewBox=\"0 100 10 999800\">"),
      std::string::npos)
      << *merged;
  // Numbers come out with six significant digits, in exponent form from a million up, so 1000040
  // reads 1.00004e+06.
  EXPECT_NE(merged->find("  <svg y=\"1.00004e+06\" width=\"10\" height=\"300\""), std::string::npos)
      << *merged;
  EXPECT_NE(merged->find("viewBox=\"0 0 10 1.00045e+06\" width=\"10\" height=\"1.00045e+06\""),
            std::string::npos)
      << *merged;
}

TEST(MergeSvgs, ViewBoxForms) {
  struct Case {
    std::string svg, want_panel;
  };
  // The cut of 260 is taken from the panel's height and from the view box's height separately: 400
  // with a view box of 300 gives 140 and 40. The origin and width of the view box are kept. In the
  // first row the size stays 0 by 0, yet the view box still reads as 5 6 300 400 and is cropped to
  // 140. A view box without numbers counts like none.
  for (const Case& c : std::initializer_list<Case>{
           // Commas scan as blanks, but cannot supply the missing size.
           {"<svg width=\"0\" viewBox=\"5,6,300,400\"><g/></svg>",
            "<svg y=\"0\" width=\"0\" height=\"0\" viewBox=\"5 6 300 140\">"},
           {"<svg width=\"100%\" viewBox=\"0 0 300 400\"/>",
            "<svg y=\"0\" width=\"300\" height=\"140\" viewBox=\"0 0 300 140\">"},
           // No view box: the panel's own size.
           {"<svg width=\"30px\" height=\"400\"/>",
            "<svg y=\"0\" width=\"30\" height=\"140\" viewBox=\"0 0 30 140\">"},
           {"<svg width=\"30\" height=\"400\" viewBox=\"a b c d\"/>",
            "<svg y=\"0\" width=\"30\" height=\"140\" viewBox=\"0 0 30 140\">"},
           {"<svg width=\"30\" height=\"400\" viewBox=\"0.5 -2 2.5e-05 300\"/>",
            "<svg y=\"0\" width=\"30\" height=\"140\" viewBox=\"0.5 -2 2.5e-05 40\">"}}) {
    SCOPED_TRACE(c.svg);
    base::Result<std::string> merged = MergeSvgs(base::Background(), {c.svg});
    ASSERT_TRUE(merged.ok()) << merged.error().Message();
    EXPECT_NE(merged->find(c.want_panel), std::string::npos) << *merged;
  }
}

TEST(MergeSvgs, InnerMarkupIsKeptByteForByte) {
  // Holds what parsing and printing again could easily change: double blanks in an attribute,
  // single quotes, character references, CDATA, a comment and a processing instruction.
  std::string inner =
      "\n  <!-- a comment --><g class=\"a  b\" style='x'><text>&lt;&amp;&#x41;</text><![CDATA[ "
      "<raw> ]]>"
      "<?pi data?><foo:bar xmlns:foo=\"urn:x\"/></g>\n";
  base::Result<std::string> merged =
      MergeSvgs(base::Background(),
                {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink="
                 "\"http://www.w3.org/1999/xlink\" class=\"drop\" width=\"1\" height=\"1\">" +
                 inner + "<use xlink:href=\"#x\"/></svg>\n"});
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  // A line break is added after the inner markup, ahead of the panel's closing tag.
  EXPECT_NE(merged->find(inner + "<use xlink:href=\"#x\"/>\n  </svg>"), std::string::npos)
      << *merged;
  // The root's class is not carried over to the panel.
  EXPECT_EQ(merged->find("drop"), std::string::npos);
  // The root's xlink declaration travels with its panel, so the output stays
  // well-formed with namespaces.
  EXPECT_NE(merged->find("xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"), std::string::npos);
  EXPECT_TRUE(ParseSvgRoot(*merged).ok());
}

TEST(MergeSvgs, RefusesWhatDoesNotDecode) {
  // Covers unclosed and crossed tags, a wrong root, plain text, a second root and an entity
  // declared in a document type. The bad text follows a valid panel, so a single bad input has to
  // fail the whole merge.
  for (std::string_view bad :
       {"<svg width=\"1\">", "<html><svg/></html>", "not xml", "<svg/><svg/>",
        "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg>&a;</svg>", "<svg><g></svg>"}) {
    SCOPED_TRACE(bad);
    base::Result<std::string> merged =
        MergeSvgs(base::Background(), {Panel("1", "1", ""), std::string(bad)});
    ASSERT_FALSE(merged.ok());
    EXPECT_TRUE(merged.error().Message().starts_with("failed to parse svg: "))
        << merged.error().Message();
  }
  // A well-formed document with the wrong root gets an error that names both the expected and the
  // actual element.
  base::Result<std::string> merged = MergeSvgs(base::Background(), {"<html/>"});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().Message(),
            "failed to parse svg: expected element type <svg> but have <html>");
}

TEST(MergeSvgs, AnyNamespaceOfTheRootIsAccepted) {
  // The local name svg is what makes the root acceptable, whatever its prefix is bound to. The
  // inner s:g keeps its prefix as written.
  base::Result<std::string> merged =
      MergeSvgs(base::Background(),
                {"<s:svg xmlns:s=\"urn:other\" width=\"4\" height=\"300\"><s:g/></s:svg>"});
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  EXPECT_NE(merged->find("<s:g/>"), std::string::npos);
}

TEST(MergeSvgs, ManyPanelsKeepTheirOrder) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i)
    inputs.push_back(Panel("10", "400", base::Sprintf("<g id=\"p%d\"/>", i)));
  base::Result<std::string> merged = MergeSvgs(base::Background(), inputs);
  ASSERT_TRUE(merged.ok()) << merged.error().Message();
  size_t at = 0;
  // The text searched for includes the closing quote, so p1 is not found in p10. Positions must
  // grow strictly, and the first one is above 0 because the outer tag comes before it.
  for (int i = 0; i < 40; ++i) {
    size_t next = merged->find(base::Sprintf("<g id=\"p%d\"/>", i));
    ASSERT_NE(next, std::string::npos);
    EXPECT_GT(next, at);
    at = next;
  }
  EXPECT_NE(merged->find("height=\"8200\">\n"), std::string::npos);  // 40 × 400 − 39 × 200
}

TEST(MergeSvgs, ACancelledContextStopsTheMerge) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The panel itself is valid and the context is already cancelled when the merge starts, so the
  // error can come only from the cancellation.
  cancel();
  EXPECT_FALSE(MergeSvgs(ctx, {Panel("1", "1", "")}).ok());
}

}  // namespace
}  // namespace morvex::tools::visualizer
