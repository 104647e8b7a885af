// The target diagram with the real text stack: the built-in font families
// that the program registers at start-up, and tooltips measured as Markdown
// with them.
#include <gtest/gtest.h>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/v2irizoz/validate.h"

namespace vela::v2irizoz {
namespace {

std::string TargetMessage(const Diagram& board) {
  base::Error err = ValidateRenderTarget(&board);
  return err ? err.Message() : "";
}

TEST(TargetWithText, BuiltInFamiliesPassTheFontCheck) {
  Diagram board;
  for (const v2udura::FontFamily& family : v2udura::BuiltinFontFamilies()) {
    SCOPED_TRACE(family);
    board.font_family = family;
    board.mono_font_family = family;
    EXPECT_EQ(TargetMessage(board), "");
  }
  // Family names are exact: a keyword or another case is not a family.
  struct Case {
    std::string family, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"sourcesanspro",
            "render target root.monoFontFamily \"sourcesanspro\" is not a registered font family"},
           {"mono", "render target root.monoFontFamily \"mono\" is not a registered font family"},
           {"SourceCodePro ",
            "render target root.monoFontFamily \"SourceCodePro \" is not a registered font "
            "family"},
       }) {
    board.font_family = "SourceSansPro";
    board.mono_font_family = c.family;
    EXPECT_EQ(TargetMessage(board), c.want);
  }
}

// Restores the estimate when a test ends.
struct MeasurerScope {
  MeasurerScope() { textmeasure::InstallMarkdownMeasurer(); }
  ~MeasurerScope() { SetMarkdownMeasurer(nullptr); }
};

TEST(TargetWithText, BoundingBoxesHoldTooltipsMeasuredWithTheChosenFamily) {
  auto ruler = textmeasure::Ruler::New();
  ASSERT_TRUE(ruler.ok()) << ruler.error().Message();
  constexpr std::string_view kTooltip = "**Wide** tooltip with `code` in it";
  auto measure = [&](const v2udura::FontFamily& family) {
    auto size = textmeasure::MeasureMarkdown(kTooltip, **ruler, family, "SourceCodePro", 16);
    EXPECT_TRUE(size.ok()) << size.error().Message();
    return size.ok() ? *size : std::pair<int64_t, int64_t>{};
  };
  auto [sans_w, sans_h] = measure("SourceSansPro");
  auto [mono_w, mono_h] = measure("SourceCodePro");
  ASSERT_GT(sans_w, 100);
  ASSERT_NE(sans_w, mono_w);

  MeasurerScope scope;
  Diagram board;
  Shape s;
  s.id = "a";
  s.type = "rectangle";
  s.pos = {0, 0};
  s.width = 100;
  s.height = 50;
  s.tooltip = std::string(kTooltip);
  s.tooltip_position = "bottom-left";
  board.shapes = std::vector<Shape>{s};
  struct Case {
    std::string keyword;
    int64_t width, height;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", sans_w, sans_h}, {"DEFAULT", sans_w, sans_h}, {"Mono", mono_w, mono_h}}) {
    SCOPED_TRACE(c.keyword);
    (*board.shapes)[0].font_family = c.keyword;
    // Below the shape at the tooltip gap, with 20 pixels of padding.
    EXPECT_EQ(BoundingBox(board), (IntBounds{0, 0, c.width + 20, 50 + 10 + c.height + 20}));
  }
  // The board's own families replace the defaults.
  (*board.shapes)[0].font_family = "";
  board.font_family = "SourceCodePro";
  auto tooltip =
      CalculateTooltipBounds(board.font_family, board.mono_font_family, (*board.shapes)[0]);
  EXPECT_EQ(tooltip.x2 - tooltip.x1, mono_w + 20);
}

}  // namespace
}  // namespace vela::v2irizoz
