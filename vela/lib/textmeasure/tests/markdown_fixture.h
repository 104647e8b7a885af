#pragma once
// What the Markdown layout and paint tests share: a ruler over the built-in
// fonts with a helper that lays Markdown out, and a painter drawing inline
// content into a layout of its own with the body text context.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/errors/result.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace vela::textmeasure::testing {

class MarkdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureBuiltinFonts();
    ruler = MUST(Ruler::New());
  }
  // The layout of `text`; an empty one (and a failed expectation) when
  // laying out fails.
  std::shared_ptr<MarkdownLayout> Layout(std::string_view text, int64_t size = 16) {
    auto layout = LayoutMarkdown(text, *ruler, std::nullopt, std::nullopt, size);
    EXPECT_TRUE(layout.ok()) << layout.error().Message();
    return layout.ok() ? *layout : std::make_shared<MarkdownLayout>();
  }
  std::unique_ptr<Ruler> ruler;
};

// Regular body text at 16 px in the built-in sans and mono families.
inline PaintContext BodyPaintContext() {
  PaintContext ctx;
  ctx.font_family = "SourceSansPro";
  ctx.mono_font_family = "SourceCodePro";
  ctx.font_size = 16;
  ctx.font_style = "regular";
  return ctx;
}

// A painter with the layout and measure cache it draws into.
struct PaintTarget {
  explicit PaintTarget(Ruler& ruler) : painter(ruler, layout, cache) {}
  PaintTarget(const PaintTarget&) = delete;
  PaintTarget& operator=(const PaintTarget&) = delete;

  MarkdownLayout layout;
  MeasureCache cache;
  MarkdownPainter painter;
};

}  // namespace vela::textmeasure::testing
