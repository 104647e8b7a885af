/*
 * Checks the theme lookups against known numbers, names and error texts, then walks both lists to
 * check their sizes, their dark or light numbering and each palette colour. The expected values
 * repeat catalogue entries, so renaming, renumbering or adding a theme means changing them here
 * too.
 */
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"

#include <gtest/gtest.h>

#include "vela/lib/color/color.h"

namespace vela::z2udaduzudizeza {
namespace {

TEST(ThemeCatalogue, ResolveByNumberAndName) {
  struct Case {
    std::string_view text;
    int64_t id;
    std::string_view name;
  };
  // Covers the routes through Resolve: plain and signed numbers, dashes for blanks, and names in
  // other cases. "c4" must reach the name search, since it does not start with a digit.
  for (const Case& c :
       std::initializer_list<Case>{{"0", 0, "Neutral Default"},
                                   {"200", 200, "Dark Mauve"},
                                   {"+4", 4, "Cool Classics"},
                                   {"dark-mauve", 200, "Dark Mauve"},
                                   {"DARK MAUVE", 200, "Dark Mauve"},
                                   {"flagship-brindlecove", 3, "Flagship Brindlecove"},
                                   {"terminal-grayscale", 301, "Terminal Grayscale"},
                                   {"c4", 303, "C4"}}) {
    SCOPED_TRACE(c.text);
    base::Result<r2ezeziv::Theme> theme = Resolve(c.text);
    // Stops the test on failure, because the next lines read the value of the result.
    ASSERT_TRUE(theme.ok()) << theme.error().Message();
    EXPECT_EQ(theme->id, c.id);
    EXPECT_EQ(theme->name, c.name);
  }
  EXPECT_TRUE(Resolve("dark-mauve")->IsDark());
  EXPECT_EQ(Resolve("terminal-grayscale")->colors.neutrals.n4, "#FFFFFF");
  EXPECT_EQ(Resolve("terminal-grayscale")->colors.neutrals.n5, "#FFFFFF");
  struct Bad {
    std::string_view text, error;
  };
  // 2 is a gap in the light numbering, so it parses as a number yet names no theme. The leading
  // blank and the empty text show that names are compared untrimmed.
  for (const Bad& c : std::initializer_list<Bad>{
           {"2", "2 is not a valid theme ID"},
           {" Dark Mauve",
            "unknown theme \" Dark Mauve\" (run 'vela themes' to list available themes)"},
           {"", "unknown theme \"\" (run 'vela themes' to list available themes)"}}) {
    base::Result<r2ezeziv::Theme> theme = Resolve(c.text);
    ASSERT_FALSE(theme.ok());
    EXPECT_EQ(theme.error().Message(), c.error);
  }
}

TEST(ThemeCatalogue, FindByNumber) {
  // A miss equals a default Theme, whose id is 0, not 999.
  EXPECT_EQ(Find(999), r2ezeziv::Theme{});
  EXPECT_EQ(Find(201).name, "Dark Flagship Brindlecove");
  EXPECT_TRUE(Find(300).special_rules.caps_lock);
  EXPECT_TRUE(Find(302).special_rules.all_paper);
  EXPECT_FALSE(Find(302).special_rules.mono);
  // The colour keeps its mixed case, because palette texts are stored as written.
  EXPECT_EQ(Find(200).colors.b1, "#CBA6f7");
  EXPECT_EQ(Find(303).colors.b1, "#073b6f");
}

TEST(ThemeCatalogue, EveryPaletteColourParses) {
  EXPECT_EQ(LightCatalog().size(), 18u);
  EXPECT_EQ(DarkCatalog().size(), 2u);
  for (const auto* list : {&LightCatalog(), &DarkCatalog()}) {
    for (const r2ezeziv::Theme& theme : *list) {
      // Ties the number range behind IsDark to the list that holds the theme.
      EXPECT_EQ(theme.IsDark(), list == &DarkCatalog()) << theme.name;
      const auto& p = theme.colors;
      const auto& n = p.neutrals;
      for (const std::string* c :
           {&n.n1, &n.n2, &n.n3, &n.n4, &n.n5, &n.n6, &n.n7, &p.b1, &p.b2, &p.b3, &p.b4, &p.b5,
            &p.b6, &p.aa2, &p.aa4, &p.aa5, &p.ab4, &p.ab5}) {
        auto [rgba, ok] = color::ParseRGBA(*c);
        EXPECT_TRUE(ok) << theme.name << " " << *c;
        // Palette colours must be fully opaque.
        EXPECT_EQ(rgba.a, 255);
        EXPECT_TRUE(color::ValidColor(*c)) << *c;
      }
    }
  }
}

}  // namespace
}  // namespace vela::z2udaduzudizeza
