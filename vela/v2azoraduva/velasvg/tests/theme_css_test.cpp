/*
 * Builds theme stylesheets and compares exact pieces of their text, then prunes them against small
 * XML snippets and checks which rules survive. Most cases start from the sheet of theme 0, with or
 * without a dark sheet appended, and pass it on to PruneThemeCSS. The comparisons are byte for
 * byte, whitespace included, so a change in the layout of the generated CSS fails here even if a
 * browser would read it the same way. The last cases call the class and selector helpers directly,
 * on names and a hand-written sheet.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2azoraduva/velasvg/tests/text_search.h"

namespace vela::velasvg {
namespace theme_css_test {

constexpr std::string_view kHash = "vela-1";

// A failed build is recorded as a test failure and yields an empty string, so the caller's later
// checks run on empty text instead of reading a missing value.
std::string Sheet(std::optional<int64_t> dark = std::nullopt) {
  base::Result<std::string> sheet = ThemeCSS(kHash, 0, dark, nullptr, nullptr);
  EXPECT_TRUE(sheet.ok());
  return sheet.ok() ? *sheet : std::string();
}

using testing::Has;

TEST(ThemeCSS, OneThemeHasEveryRule) {
  std::string sheet = Sheet();
  EXPECT_TRUE(sheet.starts_with("\n\t\t.vela-1 .fill-N1{fill:#0A0F25;}")) << sheet.substr(0, 60);
  EXPECT_TRUE(Has(sheet, "\n\t\t.vela-1 .color-AB5{color:"));
  EXPECT_TRUE(Has(sheet, ".appendix text.text{fill:#0A0F25}"));
  EXPECT_TRUE(Has(sheet, ".md{--color-fg-default:#0A0F25;"));
  EXPECT_TRUE(Has(sheet, "--color-danger-fg:red;}"));
  EXPECT_TRUE(
      Has(sheet, ".sketch-overlay-B1{fill:url(#streaks-darker-vela-1);mix-blend-mode:lighten}"));
  EXPECT_TRUE(sheet.ends_with(".light-code{display: block}.dark-code{display: none}"));
  // Only the property rules begin with a newline and two tabs; the appendix, markdown, overlay and
  // code rules follow without a break. The count is therefore 4 properties times 18 codes, 72.
  size_t rules = 0;
  for (size_t at = sheet.find("\n\t\t."); at != std::string::npos;
       at = sheet.find("\n\t\t.", at + 1)) {
    ++rules;
  }
  EXPECT_EQ(rules, 72u);
}

TEST(ThemeCSS, DarkRangeDecidesTheCodeDisplay) {
  struct Case {
    int64_t id;
    bool dark;
  };
  // Both ends of the dark range and the number just outside each end.
  for (const Case& c :
       std::initializer_list<Case>{{200, true}, {299, true}, {199, false}, {300, false}}) {
    SCOPED_TRACE(c.id);
    // Themes outside the catalogue have no colours; give them all.
    v2irizoz::ThemeOverrides all;
    // The pointers refer to const fields, but the object itself is not const, so writing through
    // the cast is well defined.
    for (auto& [name, field] : OverrideFields(all)) {
      const_cast<std::optional<std::string>*>(field)->emplace("#123456");
    }
    // Calls the single-sheet builder directly, so the result is the bare sheet with the code rules
    // at its very end and no media block around it.
    base::Result<std::string> sheet = SingleThemeRulesets(kHash, c.id, &all);
    ASSERT_TRUE(sheet.ok()) << sheet.error().Message();
    EXPECT_EQ(sheet->ends_with(".light-code{display: none}.dark-code{display: block}"), c.dark);
    EXPECT_EQ(sheet->ends_with(".light-code{display: block}.dark-code{display: none}"), !c.dark);
  }
}

TEST(ThemeCSS, DarkSheetInAMediaBlock) {
  std::string sheet = Sheet(200);
  size_t media = sheet.find("@media screen and (prefers-color-scheme:dark){");
  ASSERT_NE(media, std::string::npos);
  // The first closing brace ends the last dark rule, the second ends the media block.
  EXPECT_TRUE(sheet.ends_with(".dark-code{display: block}}"));
}

TEST(ThemeCSS, UnknownThemeAndBadOverridesFail) {
  // With no overrides to reject, the failure comes from the overlay rules, which cannot compute a
  // brightness for a theme without colours.
  EXPECT_FALSE(ThemeCSS(kHash, 12345, std::nullopt, nullptr, nullptr).ok());
  v2irizoz::ThemeOverrides current;
  current.n3 = "currentcolor";
  EXPECT_FALSE(ThemeCSS(kHash, 0, std::nullopt, &current, nullptr).ok());
  v2irizoz::ThemeOverrides bad;
  bad.aa4 = "";
  base::Result<std::string> sheet = ThemeCSS(kHash, 0, 200, nullptr, &bad);
  ASSERT_FALSE(sheet.ok());
  // The message must name the dark side and the field, and quote the value even when it is empty.
  EXPECT_EQ(sheet.error().Message(), "dark theme override AA4 uses unsupported color \"\"");
}

TEST(ThemeCSS, PruningKeepsWhatIsUsed) {
  std::string sheet = Sheet();
  std::string pruned = PruneThemeCSS(
      sheet, {R"(<rect class="fill-N1 text"/><g class="Fill-N2 fill-N8"></g>)"}, true);
  // The snippet holds four class names and only fill-N1 counts: text is no theme class, the
  // capital in Fill-N2 breaks the prefix, and N8 is no palette code. The stroke-B2 rule stays
  // although the snippet never mentions it.
  EXPECT_TRUE(Has(pruned, "\n\t\t.vela-1 .fill-N1{fill:"));
  EXPECT_TRUE(Has(pruned, "\n\t\t.vela-1 .stroke-B2{stroke:"));
  EXPECT_TRUE(Has(pruned, ".appendix text.text{fill:"));
  EXPECT_FALSE(Has(pruned, ".fill-N2{"));
  EXPECT_FALSE(Has(pruned, ".stroke-N1{"));
  EXPECT_FALSE(Has(pruned, ".sketch-overlay-"));
  EXPECT_FALSE(Has(pruned, ".md{"));
  EXPECT_FALSE(Has(pruned, "-code{"));
  // Removing a rule also removes the line break and tabs before it, so the two kept rules follow
  // each other without blank lines.
  EXPECT_EQ(pruned,
            "\n\t\t.vela-1 .fill-N1{fill:#0A0F25;}\n\t\t.vela-1 .stroke-B2{stroke:#0D32B2;}"
            ".appendix text.text{fill:#0A0F25}");
}

// Each snippet alone makes pruning give up and return the sheet unchanged. The last two fail as
// XML: an entity that XML does not predefine, and an element left open.
TEST(ThemeCSS, PruningStopsOnAnythingScriptLike) {
  std::string sheet = Sheet();
  for (std::string_view text : {
           R"x(<rect onclick="x()" class="fill-N1"/>)x",
           R"(<animate attributeName=" Class " to="fill-N2"/>)",
           R"(<use href="other.svg#x"/>)",
           R"(<use xlink:href="other.svg#x"/>)",
           R"x(<a href=" JavaScript:alert(1)"><text/></a>)x",
           R"(<script>1</script>)",
           R"(<text>&nbsp;</text>)",
           R"(<g>)",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PruneThemeCSS(sheet, {text}, true), sheet);
  }
  // A reference within the same document is accepted, so pruning goes ahead.
  EXPECT_NE(PruneThemeCSS(sheet, {R"(<use href="#x"/>)"}, true), sheet);
  // An empty sheet returns before the texts are scanned, so the unclosed element does not matter
  // here.
  EXPECT_EQ(PruneThemeCSS("", {"<g>"}, true), "");
}

TEST(ThemeCSS, CustomStylesheetKeepsMarkdownAndCodeRules) {
  std::string pruned = PruneThemeCSS(Sheet(), {"<g/>"}, false);
  EXPECT_TRUE(Has(pruned, ".md{"));
  EXPECT_TRUE(Has(pruned, ".light-code{display: block}.dark-code{display: none}"));
  EXPECT_FALSE(Has(pruned, ".fill-N1{"));
}

TEST(ThemeCSS, PruningInsideTheDarkBlock) {
  // Pruning has to step into the media block, remove rules there, and leave the block's own
  // opening and closing braces in place.
  std::string pruned = PruneThemeCSS(Sheet(200), {R"(<g class="fill-B4"/>)"}, true);
  EXPECT_TRUE(Has(pruned, "@media screen and (prefers-color-scheme:dark){\n\t\t.vela-1 .fill-B4{"));
  EXPECT_TRUE(pruned.ends_with("}"));
  size_t fills = 0;
  for (size_t at = pruned.find(".fill-B4{"); at != std::string::npos;
       at = pruned.find(".fill-B4{", at + 1)) {
    ++fills;
  }
  // One rule from the light sheet and one from the dark sheet.
  EXPECT_EQ(fills, 2u);
}

TEST(ThemeCSS, PaletteClasses) {
  struct Case {
    std::string_view name;
    bool palette;
  };
  for (const Case& c : std::initializer_list<Case>{{"fill-N1", true},
                                                   {"stroke-AB5", true},
                                                   {"background-color-B3", true},
                                                   {"color-AA2", true},
                                                   {"sketch-overlay-N7", true},
                                                   {"fill-N8", false},
                                                   {"Fill-N1", false},
                                                   {"fill-n1", false},
                                                   {"md", false},
                                                   {"fill-", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPaletteClass(c.name), c.palette);
  }
  EXPECT_TRUE(IsThemeClass("md"));
  EXPECT_TRUE(IsThemeClass("dark-code"));
  EXPECT_FALSE(IsThemeClass("text"));
}

TEST(ThemeCSS, RuleSelectors) {
  std::string_view sheet = "x .a .fill-N1{} .md{} .plain{} .fill-N1{} .b .fill-x{}";
  // The second argument is the position of the rule's opening brace. The start is 2, the dot of
  // the ancestor .a, not 5, the dot of .fill-N1, so that a cut takes the whole selector.
  ThemeRule fill = ThemeRuleSelector(sheet, sheet.find('{'));
  EXPECT_TRUE(fill.removable);
  EXPECT_EQ(fill.start, 2u);
  EXPECT_EQ(fill.class_name, "fill-N1");
  EXPECT_TRUE(ThemeRuleSelector(sheet, sheet.find(".md{") + 3).removable);
  EXPECT_FALSE(ThemeRuleSelector(sheet, sheet.find(".plain{") + 6).removable);
  // A property-code rule without an ancestor class stays.
  EXPECT_FALSE(ThemeRuleSelector(sheet, sheet.rfind(" .fill-N1{}") + 9).removable);
  EXPECT_FALSE(ThemeRuleSelector(sheet, sheet.find(".fill-x{") + 7).removable);
  EXPECT_EQ(BlendMode("bright"), "darken");
  EXPECT_EQ(BlendMode("darker"), "lighten");
}

}  // namespace theme_css_test
}  // namespace vela::velasvg
