/*
 * Checks which SVG document type declarations are accepted. The SVG 1.1 and 1.0 directives are the
 * accepted base, and the refused cases mostly alter one detail of them.
 * ParseSupportedExternalDoctype is tried on a bare directive (second argument false) and on a
 * whole declaration with its brackets (true), while the other two functions look for the
 * declaration in the prolog of a document.
 */
#include "vela/lib/svg/doctype.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vela::svg {
namespace {

constexpr std::string_view kSvg11 =
    R"(DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd')";
constexpr std::string_view kSvg10 =
    R"(DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.0//EN" "http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd")";

std::string Declaration(std::string_view directive) { return "<!" + std::string(directive) + ">"; }

TEST(Doctype, DirectiveAloneAcceptsOnlyTheTwoPairs) {
  struct Case {
    const char* name;
    std::string directive;
    bool want;
  };
  std::string mixed =
      R"(DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.0//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd")";
  std::string svg11(kSvg11);
  // substr(7) drops DOCTYPE and substr(11) drops DOCTYPE svg, so one word changes and the rest
  // stays valid. The too-long case adds nothing but white space, which is accepted in small
  // amounts, so length alone refuses it.
  for (
      const Case& c : std::initializer_list<Case>{
          {"SVG 1.1", svg11, true},
          {"SVG 1.0", std::string(kSvg10), true},
          {"trailing white space", svg11 + " \n\t", true},
          {"trailing text", svg11 + " x", false},
          {"mixed identifiers", mixed, false},
          {"internal subset", svg11 + " [<!ENTITY x \"y\">]", false},
          {"lower-case keyword", "doctype" + svg11.substr(7), false},
          {"upper-case root", "DOCTYPE SVG" + svg11.substr(11), false},
          {"missing space",
           "DOCTYPE svg PUBLIC\"-//W3C//DTD SVG 1.1//EN\" "
           "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'",
           false},
          {"system id off by one",
           R"(DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg12.dtd')",
           false},
          {"system only",
           R"(DOCTYPE svg SYSTEM 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd')", false},
          {"unterminated quote", R"(DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" 'http)", false},
          {"too long", svg11 + std::string(kMaxDoctypeBytes, ' '), false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSupportedExternalDoctype(c.directive, false).accepted, c.want);
  }
}

TEST(Doctype, PrologMayHoldBomDeclarationCommentsAndInstructions) {
  std::string document = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n" +
                         Declaration(kSvg11) + "\n<svg/>";
  EXPECT_TRUE(HasSupportedExternalDoctypeInProlog(document));
  EXPECT_TRUE(IsSupportedExternalDoctype(document, kSvg11));
}

TEST(Doctype, PrologRefusals) {
  struct Case {
    const char* name;
    std::string document;
  };
  std::string declaration = Declaration(kSvg11);
  // The unterminated comment and instruction swallow a declaration that would be accepted by
  // itself. In the bracket case the directive has 95 bytes, so after 200 spaces the closing
  // bracket is byte 2 + 95 + 200 + 1 = 298.
  for (const Case& c : std::initializer_list<Case>{
           {"after the root", "<svg>" + declaration + "</svg>"},
           {"unterminated comment", "<!-- x " + declaration},
           {"unterminated instruction", "<?xml " + declaration},
           {"past the examined bytes", std::string(20000, ' ') + declaration},
           {"closing bracket past 256 bytes",
            "<!" + std::string(kSvg11) + std::string(200, ' ') + ">"},
           {"empty", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(HasSupportedExternalDoctypeInProlog(c.document));
  }
}

TEST(Doctype, DeclarationFillingTheLimitExactlyIsAccepted) {
  std::string declaration = Declaration(kSvg11);
  std::string padded =
      "<!" + std::string(kSvg11) + std::string(kMaxDoctypeBytes - declaration.size(), ' ') + ">";
  ASSERT_EQ(padded.size(), kMaxDoctypeBytes);
  DoctypeParse parse = ParseSupportedExternalDoctype(padded, true);
  EXPECT_TRUE(parse.accepted);
  // The end offset lies one past the closing bracket, so here it equals the size of the input.
  EXPECT_EQ(parse.end, kMaxDoctypeBytes);
}

// Both conditions must hold. The first call has an accepted directive but a document without a
// declaration; the second has an accepted declaration in the document but a directive that lacks
// its identifiers.
TEST(Doctype, DirectiveMustAlsoBeInTheProlog) {
  EXPECT_FALSE(IsSupportedExternalDoctype("<svg/>", kSvg11));
  EXPECT_FALSE(IsSupportedExternalDoctype(Declaration(kSvg11), "DOCTYPE svg"));
}

}  // namespace
}  // namespace vela::svg
