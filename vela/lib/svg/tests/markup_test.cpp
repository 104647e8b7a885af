/*
 * Pins the exact text that the SVG markup writers produce and the exact message of each refusal
 * tested. Misuse by the program, such as a bad name, a duplicate attribute or a non-finite number,
 * raises an InvariantViolation, which PanicMessage turns into a string to compare. Input that may
 * fail at run time, as in ParseLocalIRI and ScaledDimensions, gives back a Result with an error
 * instead. Most tests walk a table of cases, and SCOPED_TRACE names the case that failed.
 */
#include "vela/lib/svg/markup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

#include "vela/lib/panic/panic.h"

namespace vela::svg {
namespace {

// The message of the InvariantViolation that `action` raises, or "" if none.
template <typename F>
std::string PanicMessage(F action) {
  // Another type of exception is not caught here and fails the test. An action that raises nothing
  // gives an empty string, which matches none of the expected messages, so a check that stops
  // firing shows up as a mismatch.
  try {
    action();
  } catch (const panic::InvariantViolation& violation) {
    return violation.what();
  }
  return "";
}

TEST(Names, ElementNames) {
  struct Case {
    std::string_view name;
    bool want;
  };
  // A name may have one colon with a non-empty part on both sides, which rules out a:b:c, :a and
  // a:. A digit cannot come first, and the last case shows that letters outside ASCII are refused.
  // Script and SCRIPT are well formed but refused whatever their case.
  for (const Case& c : std::initializer_list<Case>{{"g", true},
                                                   {"svg:rect", true},
                                                   {"svg:script", true},
                                                   {"_x.y-z", true},
                                                   {"Script", false},
                                                   {"SCRIPT", false},
                                                   {"1g", false},
                                                   {"a:b:c", false},
                                                   {":a", false},
                                                   {"a:", false},
                                                   {"", false},
                                                   {"g\xC3\xA9", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsElementName(c.name), c.want);
  }
}

TEST(Names, AttributeNamesRefuseEventHandlers) {
  struct Case {
    std::string_view name;
    bool want;
  };
  // The handler test looks at the part after the prefix and ignores case, so xlink:onclick and
  // ONCLICK both fail. The two letters on are enough to be refused, while o and opacity pass. The
  // last case fails for its space, not for its start.
  for (const Case& c : std::initializer_list<Case>{{"onload", false},
                                                   {"ONCLICK", false},
                                                   {"xlink:onclick", false},
                                                   {"on", false},
                                                   {"opacity", true},
                                                   {"o", true},
                                                   {"xlink:href", true},
                                                   {"a b", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAttributeName(c.name), c.want);
  }
}

TEST(Attributes, RenderWritesEscapedValuesInOrder) {
  // Fill and fill can stand together because names are compared with case. The apostrophe stays as
  // it is since values are written between double quotes, whereas a double quote would end the
  // value and is escaped.
  std::vector<Attribute> attributes{Attr("Fill", "a\"b"), Attr("fill", "it's <ok>"),
                                    IntAttr("x", -3), FloatAttr("y", 2.5)};
  EXPECT_EQ(RenderAttributes(attributes),
            " Fill=\"a&#34;b\" fill=\"it's &lt;ok&gt;\" x=\"-3\" y=\"2.5\"");
  // Each attribute brings its own leading space, so an empty list adds nothing and a tag without
  // attributes has no stray gap.
  EXPECT_EQ(RenderAttributes({}), "");
}

// Older SVG readers know just xlink:href and newer ones prefer href, so the value is written under
// both. The two names differ, which lets the pair pass the duplicate check.
TEST(Attributes, HrefComesFirstThenXlinkHref) {
  EXPECT_EQ(RenderAttributes(HrefAttributes("#a")), " href=\"#a\" xlink:href=\"#a\"");
}

TEST(Attributes, ProgrammingErrorsRaise) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string want;
  };
  double nan = std::numeric_limits<double>::quiet_NaN();
  // The default-made Attribute and ID can be constructed but raise once they are rendered or read.
  // Duplicates are found by RenderAttributes, since a single Attr call cannot see its neighbours.
  for (const Case& c : std::initializer_list<Case>{
           {"event attribute", [] { Attr("onclick", "x"); },
            "invalid SVG attribute name \"onclick\""},
           {"non-finite", [&] { FloatAttr("width", nan); }, "non-finite SVG attribute \"width\""},
           {"infinite", [] { FloatAttr("x", INFINITY); }, "non-finite SVG attribute \"x\""},
           {"duplicate",
            [] {
              RenderAttributes(std::vector{Attr("fill", "a"), Attr("fill", "b")});
            },
            "duplicate SVG attribute \"fill\""},
           {"zero value", [] { RenderAttributes(std::vector{Attribute()}); },
            "invalid zero-value SVG attribute"},
           {"script element", [] { OpenElement("Script"); }, "invalid SVG element name \"Script\""},
           {"bad close", [] { CloseElement("a:b:c"); }, "invalid SVG element name \"a:b:c\""},
           {"bad id", [] { LiteralID("a b"); }, "invalid SVG id \"a b\""},
           {"zero id", [] { ID().String(); }, "invalid zero-value SVG id"},
           {"bad affix", [] { ScopedID("p ", "x", ""); }, "invalid SVG id prefix or suffix"},
           {"bad markup", [] { TrustedFragment("a\x01"); },
            "invalid UTF-8 or character in XML value"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PanicMessage(c.action), c.want);
  }
}

// Name reports the zero value through its Result, whereas RenderAttributes raises with the same
// text, so a caller can test an attribute without catching anything.
TEST(Attributes, NameOfAZeroValueAttributeIsAnError) {
  EXPECT_EQ(*Attr("fill", "red").Name(), "fill");
  base::Result<std::string> name = Attribute().Name();
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().Message(), "invalid zero-value SVG attribute");
}

// The forms differ in their last characters: EmptyElement puts a space before the slash and
// CompactEmptyElement does not. Output is compared byte for byte, so the two cannot be swapped.
TEST(Elements, TagForms) {
  EXPECT_EQ(OpenElement("g", {Attr("id", "a")}), "<g id=\"a\">");
  EXPECT_EQ(EmptyElement("rect", {IntAttr("x", 1)}), "<rect x=\"1\" />");
  EXPECT_EQ(CompactEmptyElement("rect", {IntAttr("x", 1)}), "<rect x=\"1\"/>");
  EXPECT_EQ(CloseElement("svg:g"), "</svg:g>");
  EXPECT_EQ(OpenElement("g"), "<g>");
}

TEST(Elements, AppendTagWritesBorrowedAttributesAsOpenElementDoes) {
  Attribute made = Attr("xlink:href", "#a");
  std::string value = "a<b & \"c\"";
  std::string out = "<g>";
  // The output starts with existing text to show that AppendTag adds to the string and does not
  // replace it. Views mix freely with a View of a made Attribute, and the result must match
  // OpenElement byte for byte, including the escaping of value.
  AppendTag(out, "<", "text", {AttributeView("x", "1"), View(made), AttributeView("class", value)},
            ">");
  EXPECT_EQ(out, "<g>" + OpenElement("text", {Attr("x", "1"), made, Attr("class", value)}));
  out.clear();
  AppendTag(out, "<", "rect", {}, " />");
  EXPECT_EQ(out, "<rect />");

  struct Case {
    const char* name;
    std::function<void()> action;
    std::string want;
  };
  // Duplicates are found among plain views as well as between a view and a made attribute. A
  // zero-value Attribute already raises in View, while a zero AttributeView gets as far as
  // AppendTag before it raises.
  for (const Case& c : std::initializer_list<Case>{
           {"duplicate",
            [] {
              std::string text;
              AppendTag(text, "<", "g", {AttributeView("fill", "a"), AttributeView("fill", "b")},
                        ">");
            },
            "duplicate SVG attribute \"fill\""},
           {"duplicate of a made attribute",
            [&] {
              std::string text;
              AppendTag(text, "<", "a", {View(made), AttributeView("xlink:href", "b")}, ">");
            },
            "duplicate SVG attribute \"xlink:href\""},
           {"zero value", [] { View(Attribute()); }, "invalid zero-value SVG attribute"},
           {"zero view",
            [] {
              std::string text;
              AppendTag(text, "<", "g", {AttributeView()}, ">");
            },
            "invalid zero-value SVG attribute"},
           {"script element",
            [] {
              std::string text;
              AppendTag(text, "<", "script", {}, ">");
            },
            "invalid SVG element name \"script\""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PanicMessage(c.action), c.want);
  }
  // Names are checked when the program is compiled.
  static_assert(AttributeName("stroke-width").View() == "stroke-width");
  // These run in the compiler, so IsAttributeName has to stay constexpr, and a wrong answer stops
  // the build before a test can run.
  static_assert(name_detail::IsAttributeName("xlink:href"));
  static_assert(!name_detail::IsAttributeName("onload") && !name_detail::IsAttributeName("ON"));
  static_assert(!name_detail::IsAttributeName("a b") && !name_detail::IsAttributeName("1x"));
}

// The last argument becomes the top of the viewBox. Since the viewBox has the same size as the
// viewport, nothing is scaled: content at y = 5 appears at y = 20, a shift of 15, and x stays at
// 10.
TEST(Elements, ClippedViewport) {
  EXPECT_EQ(OpenClippedViewport(10, 20, 30.5, 40, 5),
            "<svg x=\"10\" y=\"20\" width=\"30.5\" height=\"40\" viewBox=\"10 5 30.5 40\" "
            "overflow=\"hidden\">");
}

TEST(Ids, ScopedIDEncodesUnsafeBodies) {
  struct Case {
    std::string_view prefix, body, suffix, want;
  };
  // A body that can stand in an id is kept, as with abc. Others become velae- plus their Base32
  // form, so a b gives MEQGE. A body that already starts with velae- is encoded too; otherwise a
  // literal velae-MEQGE would collide with the encoded a b. Prefix and suffix are never encoded: a
  // bad one raises, as the programming error cases show.
  for (const Case& c : std::initializer_list<Case>{{"p-", "abc", "", "p-abc"},
                                                   {"p-", "a b", "-s", "p-velae-MEQGE-s"},
                                                   {"p-", "", "", "p-velae-"},
                                                   {"", "velae-x", "", "velae-OZSWYYLFFV4A"},
                                                   {"", "x<y", "", "velae-PA6HS"}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ScopedID(c.prefix, c.body, c.suffix).String(), c.want);
  }
}

// Five bits go into a character, so n bytes need 8n / 5 characters, rounded up: one byte gives 2
// and six give 10. For f, the bits 01100 110 are filled up with zeros to 01100 11000, which reads
// MY. Padding would add equals signs, which an XML name cannot hold.
TEST(Ids, SVGIDIsUnpaddedBase32) {
  struct Case {
    std::string_view in, want;
  };
  // RFC 4648 test vectors without the padding.
  for (const Case& c : std::initializer_list<Case>{{"", ""},
                                                   {"f", "MY"},
                                                   {"fo", "MZXQ"},
                                                   {"foo", "MZXW6"},
                                                   {"foob", "MZXW6YQ"},
                                                   {"fooba", "MZXW6YTB"},
                                                   {"foobar", "MZXW6YTBOI"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SVGID(c.in), c.want);
  }
}

TEST(Ids, LocalIRIRoundTrips) {
  EXPECT_EQ(LocalIRI(LiteralID("a:b")), "url(#a:b)");
  EXPECT_EQ(ParseLocalIRI("url(#a)")->String(), "a");
  // No white space is allowed inside the brackets, and the id must be non-empty and valid. A bad
  // id comes back as an error that quotes the whole input, whereas LiteralID raises for the same a
  // b.
  for (std::string_view bad : {"url(#)", "url( #a)", "url(#a b)", "url(#a", "#a", ""}) {
    SCOPED_TRACE(bad);
    base::Result<ID> id = ParseLocalIRI(bad);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Message(), "invalid SVG local IRI \"" + std::string(bad) + "\"");
  }
}

TEST(Text, EscapeTextAndAttribute) {
  struct Case {
    std::string_view in, text, attribute;
  };
  // Text and attribute output differ just in the apostrophe. Tab, line feed and carriage return
  // become character references, because an XML parser would otherwise normalise them. Existing
  // references are not recognised, so escaping twice changes the text again. A malformed sequence
  // gives one U+FFFD for each byte, two for the cut-short one and three for the surrogate, while
  // U+FFFE is well encoded and gives one.
  for (const Case& c : std::initializer_list<Case>{
           {"a<b & 'c'", "a&lt;b &amp; &#39;c&#39;", "a&lt;b &amp; 'c'"},
           {"\"\t\n\r", "&#34;&#x9;&#xA;&#xD;", "&#34;&#x9;&#xA;&#xD;"},
           {"&#39;", "&amp;#39;", "&amp;#39;"},
           {"\x01", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
           {"a\xFF"
            "b",
            "a\xEF\xBF\xBD"
            "b",
            "a\xEF\xBF\xBD"
            "b"},
           {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
           {"\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},                      // U+FFFE
           {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
           {"h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80",
            "h\xC3\xA9 \xF0\x9F\x98\x80"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeText(c.in), c.text);
    EXPECT_EQ(EscapeAttribute(c.in), c.attribute);
  }
}

TEST(Text, ValidXMLString) {
  struct Case {
    std::string_view in;
    bool want;
  };
  // These are the inputs that the escaping functions would replace, but here they are reported and
  // not repaired. The last case is an overlong two-byte form of a slash, which is not valid UTF-8.
  for (const Case& c : std::initializer_list<Case>{{"", true},
                                                   {"\t", true},
                                                   {"<g>ok</g>", true},
                                                   {"\x01", false},
                                                   {"\xEF\xBF\xBE", false},
                                                   {"\xFF", false},
                                                   {"\xC0\xAF", false}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ValidXMLString(c.in), c.want);
  }
}

TEST(Text, FragmentsJoinEscapedAndTrustedContent) {
  // Text escapes its input, TrustedFragment keeps its tags as they are, and an empty Fragment adds
  // nothing to the joined value.
  Fragment joined = Join({Text("a<b"), TrustedFragment("<tspan>x</tspan>"), Fragment()});
  EXPECT_EQ(joined.Value(), "a&lt;b<tspan>x</tspan>");
  EXPECT_TRUE(Fragment().Empty());
}

TEST(Numbers, FormatFloat) {
  struct Case {
    double in;
    std::string_view want;
  };
  // Values are rounded to six decimals and trailing zeros are dropped, but just those after the
  // point, so 1e20 keeps its twenty zeros. The sign survives rounding to zero, which is why
  // -0.0000001 gives -0. Non-finite values are formatted here and not refused; FloatAttr and
  // FloatText do the refusing.
  for (const Case& c :
       std::initializer_list<Case>{{0, "0"},
                                   {-0.0, "-0"},
                                   {2.5, "2.5"},
                                   {1.0 / 3, "0.333333"},
                                   {0.1234567, "0.123457"},
                                   {0.0000001, "0"},
                                   {-0.0000001, "-0"},
                                   {-42, "-42"},
                                   {1e20, "100000000000000000000"},
                                   {-9223372036854775808.0, "-9223372036854775808"},
                                   {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                   {INFINITY, "+Inf"},
                                   {-INFINITY, "-Inf"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
}

TEST(Numbers, AppendFloatAndIntAppendTheSameDigits) {
  // The largest finite double has 309 integer digits.
  const std::string max_digits =
      "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
      "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
      "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
      "738177180919299881250404026184124858368";
  struct Case {
    double in;
    std::string want;
  };
  // With sign, point and six decimals the negative maximum can take 1 + 309 + 1 + 6 = 317
  // characters, so these cases catch a buffer sized for everyday numbers.
  for (const Case& c :
       std::initializer_list<Case>{{0, "0"},
                                   {-0.0, "-0"},
                                   {12.5, "12.5"},
                                   {-1.0 / 3, "-0.333333"},
                                   {std::numeric_limits<double>::max(), max_digits},
                                   {-std::numeric_limits<double>::max(), "-" + max_digits},
                                   {INFINITY, "+Inf"}}) {
    SCOPED_TRACE(c.in);
    std::string out = "x=";
    AppendFloat(out, c.in);
    EXPECT_EQ(out, "x=" + c.want);
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
  std::string out;
  // The lowest int64_t has no positive counterpart in its type, so a writer that simply negates
  // the value would overflow.
  AppendInt(out, std::numeric_limits<int64_t>::min());
  out += ' ';
  AppendInt(out, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 9223372036854775807");
  EXPECT_EQ(FloatText("x", 2.25), "2.25");
  EXPECT_EQ(PanicMessage([] { FloatText("width", NAN); }), "non-finite SVG attribute \"width\"");
}

TEST(Numbers, ScaledDimensions) {
  // The result starts with a space so that it can follow an element name directly, and no scale
  // gives an empty string, not an error. Fractions round up: 10 times 0.33 is 3.3 and becomes 4.
  EXPECT_EQ(*ScaledDimensions(100, 50, 1.5), " width=\"150\" height=\"75\"");
  EXPECT_EQ(*ScaledDimensions(10, 10, 0.33), " width=\"4\" height=\"4\"");
  EXPECT_EQ(*ScaledDimensions(10, 10, std::nullopt), "");
  struct Case {
    int64_t width;
    double scale;
    std::string want;
  };
  // The last case overflows, as four times the largest int64_t does not fit. Messages quote the
  // scale, also where the width is the negative value.
  for (const Case& c : std::initializer_list<Case>{
           {10, 0, "SVG scale 0 produces invalid dimensions"},
           {10, -2, "SVG scale -2 produces invalid dimensions"},
           {10, std::numeric_limits<double>::quiet_NaN(),
            "SVG scale NaN produces invalid dimensions"},
           {-10, 1, "SVG scale 1 produces invalid dimensions"},
           {std::numeric_limits<int64_t>::max(), 4, "SVG scale 4 produces invalid dimensions"}}) {
    SCOPED_TRACE(c.want);
    base::Result<std::string> got = ScaledDimensions(c.width, 10, c.scale);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Numbers, UnderlineClips) {
  // CSS inset lists top, right, bottom and left. At 0.25 the left clip cuts 75% from the right and
  // the right clip cuts 25% from the left, so they meet without overlap. The -100% values push the
  // other edges outwards, so nothing is cut there.
  UnderlineClipPair clips = UnderlineClips(0.25);
  EXPECT_EQ(clips.left, "inset(-100% 75% -100% -100%) fill-box");
  EXPECT_EQ(clips.right, "inset(-100% -100% -100% 25%) fill-box");
}

}  // namespace
}  // namespace vela::svg
