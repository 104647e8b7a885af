/*
 * Pins how font use is worked out from SVG markup and then turned into embedded font faces.
 * ScanFontCorporaAndClasses reads a fragment and gives back the characters drawn under each font
 * class, together with the set of style classes seen. RestrictFontCorpora checks those corpora
 * against the diagram's own text, and EmbedFonts appends the resulting faces and helper rules to
 * an output string. A missing result means the markup could not be accounted for, so the cases
 * separate a failed scan from one that loses just its class set.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {
namespace font_embed_test {

TEST(FontScan, CorporaFromMarkup) {
  struct Case {
    std::string_view fragment;
    // An empty optional expects the whole scan to fail, which differs from a scan that succeeds
    // with no text.
    std::optional<FontCorpora> want;
  };
  // Nested tspan text joins its parent, so a and b become "ab", while title text is left out. A
  // class on an enclosing group is inherited, and "text-bold text" counts as text-bold. Text with
  // no font class, an inline font choice, a style element, a doctype, the nbsp entity, a foreign
  // namespace or an unclosed tag each make the scan give up.
  for (const Case& c : std::initializer_list<Case>{
           {R"(<text class="text">a<tspan>b</tspan></text>)", FontCorpora{{"text", "ab"}}},
           {R"(<text>a</text>)", std::nullopt},
           {R"(<text class="text"><title>x</title>y</text>)", FontCorpora{{"text", "y"}}},
           {R"(<text class="text-bold text">a</text>)", FontCorpora{{"text-bold", "a"}}},
           {R"(<g class="text-mono"><text>z</text></g>)", FontCorpora{{"text-mono", "z"}}},
           {R"(<text class="text"><rect/></text>)", std::nullopt},
           {R"(<g onclick="x"/>)", std::nullopt},
           {R"(<style>a{}</style>)", std::nullopt},
           {R"(<!DOCTYPE svg><g/>)", std::nullopt},
           {R"(<text class="text" font-family="x">a</text>)", std::nullopt},
           {R"(<text class="text" style="font: 12px x">a</text>)", std::nullopt},
           {R"(<text class="text" style="fill: red; font-weight: bold">a</text>)",
            FontCorpora{{"text", "a"}}},
           {R"(<text class="text">&amp;&nbsp;</text>)", std::nullopt},
           {R"(<x:g xmlns:x="urn:other"/>)", std::nullopt},
           {R"(<g>)", std::nullopt},
       }) {
    SCOPED_TRACE(c.fragment);
    std::optional<ScanResult> scan = ScanFontCorporaAndClasses(c.fragment, true);
    // Asserting that both sides agree makes it valid to dereference c.want below whenever the scan
    // has a value.
    ASSERT_EQ(scan.has_value(), c.want.has_value());
    if (scan) {
      EXPECT_EQ(scan->corpora, *c.want);
    }
  }
  // With the second argument false there is no result, even for an empty group without attributes.
  EXPECT_FALSE(ScanFontCorporaAndClasses("<g/>", false));
}

TEST(FontScan, UnsafeAttributesOnlyDropTheClassSet) {
  // The scan itself survives each of these. Compare ONCLICK here with the lower-case onclick
  // above, which fails the scan outright. The last fragment joins two class names with a UTF-8
  // no-break space instead of an ASCII separator.
  for (std::string_view fragment :
       {R"(<g ONCLICK="x" class="fill-N1"/>)", R"(<a href="javascript:x"><g/></a>)",
        "<g class=\"fill-N1\xc2\xa0stroke-B1\"/>"}) {
    SCOPED_TRACE(fragment);
    std::optional<ScanResult> scan = ScanFontCorporaAndClasses(fragment, true);
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->classes);
  }
  // A tab separates md from dark-code and must split them like a space. The class x is absent from
  // the expected set, so unknown names are dropped without losing the others.
  std::optional<ScanResult> scan =
      ScanFontCorporaAndClasses(R"(<g class="fill-N1 md	dark-code x"/>)", true);
  ASSERT_TRUE(scan && scan->classes);
  EXPECT_EQ(*scan->classes, (ClassSet{"dark-code", "fill-N1", "md"}));
}

TEST(FontScan, StyleSafety) {
  // Empty declarations are harmless, so "" and " ; ;" pass. A declaration without a colon, a
  // backslash, a url() value, a property that affects the glyphs drawn, or an upper-case spelling
  // of one is refused.
  for (auto [style, safe] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"fill: red; font-weight: bold", true},
           {"", true},
           {" ; ;", true},
           {"font: 12px x", false},
           {"fill: url(/a)", false},
           {"FONT-VARIANT-CAPS: small-caps", false},
           {"text-transform:upper", false},
           {"fill", false},
           {"a\\b:c", false}}) {
    SCOPED_TRACE(style);
    EXPECT_EQ(FontCorpusStyleSafe(style), safe);
  }
}

TEST(FontEmbed, CorporaChooseFaces) {
  std::string out;
  // The text "ab" is plain ASCII, so the corpora decide: text-bold has characters and gets a face,
  // while the regular face has none and is left out.
  EmbedFonts(out, "h", "<strong>", std::nullopt, std::nullopt, "ab",
             FontCorpora{{"text-bold", "a"}});
  EXPECT_NE(out.find(".h .text-bold {\n\tfont-family: \"h-font-bold\";\n}\n@font-face {\n\t"
                     "font-family: h-font-bold;\n\tsrc: url(\"data:application/font-woff;base64,"),
            std::string::npos);
  EXPECT_EQ(out.find("h-font-regular"), std::string::npos);
  EXPECT_TRUE(out.starts_with("<style type=\"text/css\"><![CDATA["));
  EXPECT_TRUE(out.ends_with("]]></style>"));

  // With nothing to embed the output must stay untouched, without even an empty style element.
  std::string none;
  EmbedFonts(none, "h", "<rect/>", std::nullopt, std::nullopt, "", FontCorpora{});
  EXPECT_EQ(none, "");

  // Trigger mode when the diagram text is not plain ASCII.
  std::string triggered;
  // The corpora name just text-bold, yet that face must be missing: the regular and italic faces
  // come from the class names found in the markup.
  EmbedFonts(triggered, "h", "class=\"text\" text-italic", std::nullopt, std::nullopt,
             "caf\xc3\xa9", FontCorpora{{"text-bold", "a"}});
  EXPECT_NE(triggered.find("h-font-regular"), std::string::npos);
  EXPECT_NE(triggered.find("h-font-italic"), std::string::npos);
  EXPECT_EQ(triggered.find("h-font-bold"), std::string::npos);
}

TEST(FontEmbed, RestrictingCorpora) {
  // "Q" does not occur in the diagram text, so the regular corpus widens to the full text "abc\n".
  // "ab" is covered by it and stays as it is.
  std::optional<FontCorpora> restricted =
      RestrictFontCorpora(FontCorpora{{"text", "Q"}, {"text-bold", "ab"}}, "abc\n");
  ASSERT_TRUE(restricted);
  EXPECT_EQ(*restricted, (FontCorpora{{"text", "abc\n"}, {"text-bold", "ab"}}));
  // A DEL character in the text, or corpora that were already missing, gives no restricted result.
  EXPECT_FALSE(RestrictFontCorpora(FontCorpora{{"text", "a"}}, "a\x7f"));
  EXPECT_FALSE(RestrictFontCorpora(std::nullopt, "a"));
}

TEST(FontEmbed, AuxiliaryRules) {
  std::string out;
  // The markup here is bare class names, enough to bring in the matching rules although no font is
  // embedded. The hash "h" scopes the selectors and ends the gradient id.
  EmbedFonts(out, "h", "animated-connection text-link sketch-overlay-dark", std::nullopt,
             std::nullopt, "", FontCorpora{});
  EXPECT_NE(out.find("@keyframes dashdraw"), std::string::npos);
  EXPECT_NE(out.find("\t.h .animated-connection {"), std::string::npos);
  EXPECT_NE(out.find(".text-link:visited {\n\tfill: purple;\n}"), std::string::npos);
  EXPECT_NE(out.find("fill: url(#streaks-dark-h);\n\tmix-blend-mode: overlay;"), std::string::npos);
}

TEST(FontEmbed, MarkdownTextJoinsTheCorpus) {
  std::string out;
  EmbedFonts(out, "h", "class=\"md\" <text class=\"md-text x\">Z&amp;</text>", std::nullopt,
             std::nullopt, "a", FontCorpora{{"text", "a&Z"}});
  // "&" and "Z" reached the corpus, so the regular face keeps its own text.
  EXPECT_NE(out.find("h-font-regular"), std::string::npos);
  // An md class counts even with a trailing space inside the attribute. A text-bold class does not
  // trigger the regular face when a text corpus exists, but a missing text corpus does, even with
  // empty markup.
  EXPECT_TRUE(RegularFaceTriggered(FontCorpora{{"text", "a"}}, "class=\"md \""));
  EXPECT_FALSE(RegularFaceTriggered(FontCorpora{{"text", "a"}}, "class=\"text-bold\""));
  EXPECT_TRUE(RegularFaceTriggered(FontCorpora{{"text-bold", "a"}}, ""));
}

}  // namespace font_embed_test
}  // namespace vela::velasvg
