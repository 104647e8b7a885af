/*
 * Reads attribute text back into Attribute values and checks the errors for text that is not just
 * attributes. ParseAttributes accepts what RenderAttributes writes, so one test sends values
 * through both. Failures come back as a Result, unlike the raising Attr.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vela/lib/svg/markup.h"

namespace vela::svg {
namespace {

// Joins names and values in their stored order, so one string comparison checks count, order,
// names and resolved values together.
std::string Names(const std::vector<Attribute>& attributes) {
  std::string out;
  for (const Attribute& attribute : attributes) {
    out += *attribute.Name() + "=" + attribute.Value() + ";";
  }
  return out;
}

TEST(ParseAttributes, ReadsNamesAndResolvedValues) {
  struct Case {
    std::string_view in, want;
  };
  // Blank text is valid and gives an empty list. Either kind of quote works, references are
  // resolved to their characters, and Fill and fill count as different names.
  for (const Case& c :
       std::initializer_list<Case>{{"", ""},
                                   {"  \t\n ", ""},
                                   {R"(fill="red")", "fill=red;"},
                                   {R"(xlink:href='#a' x="1")", "xlink:href=#a;x=1;"},
                                   {R"(title="a &amp; b")", "title=a & b;"},
                                   {R"(t="&#x41;&lt;&#39;")", "t=A<';"},
                                   {R"(Fill="a" fill="b")", "Fill=a;fill=b;"}}) {
    SCOPED_TRACE(c.in);
    base::Result<std::vector<Attribute>> got = ParseAttributes(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Names(*got), c.want);
  }
}

TEST(ParseAttributes, RoundTripsRenderedAttributes) {
  // The line feed and tab return unchanged because rendering writes them as character references;
  // raw ones would be read back as spaces. The second attribute shows that an empty value is kept.
  std::vector<Attribute> attributes{Attr("a", "x\ny\t\"z\" <&> it's"), Attr("b", "")};
  base::Result<std::vector<Attribute>> got = ParseAttributes(RenderAttributes(attributes));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(Names(*got), Names(attributes));
}

TEST(ParseAttributes, Errors) {
  struct Case {
    std::string_view in;
    std::string want;  // the whole message, or its start when it ends in ": "
  };
  // Text that closes the start tag and goes on with content is said to contain markup; text that
  // ends the element itself, by a slash or an end tag, is said to have trailing markup. The onx
  // case has two errors and reports the bad name, which comes first.
  for (const Case& c : std::initializer_list<Case>{
           {R"(onclick="x")", "invalid SVG attribute name \"onclick\""},
           {R"(a="1" xlink:onload="x")", "invalid SVG attribute name \"xlink:onload\""},
           {R"(a="1" a="2")", "duplicate SVG attribute \"a\""},
           {R"(onx="1" a="2" a="3")", "invalid SVG attribute name \"onx\""},
           {R"(a="1"><g></g>)", "SVG attribute fragment contains markup"},
           {R"(a="1">text)", "SVG attribute fragment contains markup"},
           {R"(a="1"><!-- c -->)", "SVG attribute fragment contains markup"},
           {R"(a="1"/><g>)", "SVG attribute fragment contains trailing markup"},
           {R"(a="1"/>)", "SVG attribute fragment contains trailing markup"},
           {R"(a="1"></vela><!-- c --)", "SVG attribute fragment contains trailing markup"},
           {"disabled", "invalid SVG attributes: "},
           {"a=1", "invalid SVG attributes: "},
           {R"(a="&bogus;")", "invalid SVG attributes: "},
           {R"(a="<")", "invalid SVG attributes: "},
           {R"(a="1"><!-- c)", "invalid SVG attributes: "}}) {
    SCOPED_TRACE(c.in);
    base::Result<std::vector<Attribute>> got = ParseAttributes(c.in);
    ASSERT_FALSE(got.ok());
    // For malformed XML just the start of the message is fixed, and the detail must be attached as
    // exactly one cause.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
      EXPECT_EQ(got.error().Causes().size(), 1u);
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(ParseAttributes, RefusesTextOverTheLimit) {
  // The text is well formed and four bytes over the limit, for the name, the equals sign and two
  // quotes, so size is the sole reason to refuse it.
  std::string text = "a=\"" + std::string(kMaxAttributeTextBytes, 'x') + "\"";
  base::Result<std::vector<Attribute>> got = ParseAttributes(text);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Message().starts_with("invalid SVG attributes: "))
      << got.error().Message();
}

}  // namespace
}  // namespace vela::svg
