// libFuzzer target: Markdown text through layout and SVG. Every input either
// lays out or gives an error; the SVG of a layout never carries a script
// link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vela/lib/textmeasure/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vela::textmeasure::Ruler* ruler = [] {
    auto made = vela::textmeasure::Ruler::New();
    if (!made.ok()) std::abort();
    return made->release();  // lives for the fuzzing process
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t font_size = size > 0 ? 8 + data[0] % 40 : 16;
  auto layout =
      vela::textmeasure::LayoutMarkdown(text, *ruler, std::nullopt, std::nullopt, font_size);
  if (!layout.ok()) return 0;
  std::string svg = (*layout)->SVG({});
  if (svg.find("href=\"javascript:") != std::string::npos) std::abort();
  vela::textmeasure::MarkdownSVGOptions options;
  options.underline_progress = 0.5;
  (*layout)->SVG(options);
  return 0;
}
