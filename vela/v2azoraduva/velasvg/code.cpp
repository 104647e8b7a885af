// Code blocks: written twice, once per colour scheme, one text element per
// line with the highlighter's token styles as tspans.
#include <map>
#include <optional>

#include "base/format/format.h"
#include "vela/internal/highlight/highlight.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {
namespace code_detail {

// Writes a code block as SVG text, with both colour schemes going into the output so that the
// group's class can decide which one shows. WriteCode runs the passes in table order, tokenises on
// the first and reuses the tokens on the second, looking up colours in that pass's style. A shape,
// when given, adds a background rectangle and an inset around the lines.
struct CodePass {
  std::string_view style;
  std::string_view group_class;
};

constexpr CodePass kPasses[] = {{"github", "light-code"}, {"catppuccin-mocha", "dark-code"}};

}  // namespace code_detail

// Writes the low 24 bits as six lowercase hex digits, highest first, keeping leading zeros:
// 0x00ff0a gives "#00ff0a".
std::string HexColor(uint32_t rgb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(rgb >> shift) & 15];
  return out;
}

base::Error WriteCode(ObjectWriter& writer, std::string_view language, std::string_view code,
                      int64_t font_size, const geo::Point& top_left, const v2irizoz::Shape* shape,
                      const r2ezeziv::Theme* inline_theme) {
  using namespace code_detail;
  // One token stream serves both passes: tokenising takes no options.
  std::optional<std::vector<std::vector<highlight::Token>>> lines;
  for (const CodePass& pass : kPasses) {
    const highlight::Style* style = highlight::FindStyle(pass.style);
    if (style == nullptr) return base::Errorf("code snippet style \"github\" not found");
    if (!lines) {
      base::Result<std::vector<std::vector<highlight::Token>>> tokens =
          highlight::TokenizeLines(language, code);
      // On the first pass this comes before anything is written, so a tokeniser error leaves the
      // writer untouched.
      if (!tokens.ok()) return tokens.error();
      lines = std::move(*tokens);
    }
    std::map<int, std::string> table = highlight::StyleToSVG(*style);
    std::string size_style =
        font_size == 16 ? std::string() : base::Sprintf(" style=\"font-size:%v\"", font_size);
    writer.Write(base::Sprintf("<g transform=\"translate(%s %s)\" class=\"%s\"%s>",
                               svg::FormatFloat(top_left.x), svg::FormatFloat(top_left.y),
                               pass.group_class, size_style));
    // Holds the end tags for the groups open so far; the shape branch opens a second group and
    // must extend it to match.
    std::string closing = "</g>";
    if (shape != nullptr) {
      r2ezeziv::ThemableElement rect("rect", inline_theme);
      rect.width = static_cast<double>(shape->width);
      rect.height = static_cast<double>(shape->height);
      rect.stroke = shape->stroke;
      rect.class_name = "shape";
      // The background comes from the pass's own style, so the light and dark copies differ in
      // fill as well as in token colours.
      rect.style = base::Sprintf("fill:%s;stroke-width:%s;", HexColor(style->background),
                                 svg::FormatFloat(v2irizoz::RenderedStrokeWidth(*shape)));
      writer.Element(rect);
      // The code starts half a font size in from the shape's corner: 8 on both axes for size 16.
      std::string inset = svg::FormatFloat(static_cast<double>(shape->font_size) * 0.5);
      writer.Write(base::Sprintf("<g transform=\"translate(%s %s)\">", inset, inset));
      closing = "</g></g>";
    }
    for (size_t j = 0; j < lines->size(); ++j) {
      std::string line = base::Sprintf("<text class=\"text-mono\" x=\"0\" y=\"%sem\">",
                                       svg::FormatFloat(1 + 1.3 * static_cast<double>(j)));
      for (const highlight::Token& token : (*lines)[j]) {
        std::string escaped = EscapeCodeText(token.text);
        std::string attributes = highlight::StyleAttr(table, token.type);
        // A token type without styling goes in as bare text, which saves a tspan.
        if (attributes.empty()) {
          line += escaped;
        } else {
          line += base::Sprintf("<tspan %s>%s</tspan>", attributes, escaped);
        }
      }
      line += "</text>";
      writer.Write(line);
    }
    writer.Write(closing);
  }
  return {};
}

}  // namespace vela::velasvg
