#include "grille/term-quoma/screen.h"

#include <gtest/gtest.h>

#include "grille/term-quoma/grid_html.h"

namespace grille::term_quoma {
namespace {

TEST(TermScreen, EmptyOptionsGiveTheDefaults) {
  auto screen = MUST(NewScreen(base::Background(), {}));
  EXPECT_EQ(screen->Size(), std::make_pair(80, 25));
  EXPECT_EQ(screen->FontSize(), 14);
  EXPECT_EQ(screen->FontFamily(), kDefaultFontFamily);
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Fg), "#D4D4D4");
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Bg), "#101014");
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Cursor), "#56B6C2");
  EXPECT_EQ(screen->Title(), "quoma");
  EXPECT_EQ(screen->Debounce(), std::chrono::milliseconds(20));
  screen->Fini();
}

}  // namespace
}  // namespace grille::term_quoma
