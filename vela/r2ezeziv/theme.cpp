/*
 * Turns theme colour codes into palette colours, lays a diagram's overrides over a palette, and
 * tells which paints can be seen in a set of themes. ResolveThemeColor looks a code up through
 * PaletteEntry, and PaintVisibleIn repeats that for its themes until one hides the paint.
 * Overrides are written into the Theme itself, so apply them before resolving against it or
 * copying it into a predicate.
 */
#include "vela/r2ezeziv/theme.h"

#include <memory>
#include <unordered_map>

#include "vela/lib/color/color.h"

namespace vela::r2ezeziv {
namespace {

// The palette entry of a code; null for texts that are no code.
const std::string* PaletteEntry(std::string_view code, const ColorPalette& p) {
  const Neutral& n = p.neutrals;
  struct Entry {
    std::string_view code;
    const std::string* color;
  };
  // Holds addresses, so a lookup copies no colour; the returned pointer is good only while the
  // palette lives.
  const Entry entries[] = {{"N1", &n.n1},   {"N2", &n.n2},   {"N3", &n.n3},   {"N4", &n.n4},
                           {"N5", &n.n5},   {"N6", &n.n6},   {"N7", &n.n7},   {"B1", &p.b1},
                           {"B2", &p.b2},   {"B3", &p.b3},   {"B4", &p.b4},   {"B5", &p.b5},
                           {"B6", &p.b6},   {"AA2", &p.aa2}, {"AA4", &p.aa4}, {"AA5", &p.aa5},
                           {"AB4", &p.ab4}, {"AB5", &p.ab5}};
  for (const Entry& entry : entries) {
    if (entry.code == code) return entry.color;
  }
  return nullptr;
}

}  // namespace

void Theme::ApplyOverrides(const v2irizoz::ThemeOverrides* overrides) {
  if (overrides == nullptr) return;
  auto apply = [](std::string& color, const std::optional<std::string>& value) {
    // A present but empty override still replaces the colour.
    if (value) color = *value;
  };
  Neutral& n = colors.neutrals;
  apply(n.n1, overrides->n1);
  apply(n.n2, overrides->n2);
  apply(n.n3, overrides->n3);
  apply(n.n4, overrides->n4);
  apply(n.n5, overrides->n5);
  apply(n.n6, overrides->n6);
  apply(n.n7, overrides->n7);
  apply(colors.b1, overrides->b1);
  apply(colors.b2, overrides->b2);
  apply(colors.b3, overrides->b3);
  apply(colors.b4, overrides->b4);
  apply(colors.b5, overrides->b5);
  apply(colors.b6, overrides->b6);
  apply(colors.aa2, overrides->aa2);
  apply(colors.aa4, overrides->aa4);
  apply(colors.aa5, overrides->aa5);
  apply(colors.ab4, overrides->ab4);
  apply(colors.ab5, overrides->ab5);
}

std::string ResolveThemeColor(std::string_view text, const Theme& theme) {
  if (!color::IsThemeColor(text)) return std::string(text);
  const std::string* entry = PaletteEntry(text, theme.colors);
  // A text that passes IsThemeColor but has no palette entry also comes back unchanged.
  return entry != nullptr ? *entry : std::string(text);
}

std::pair<std::string, std::string> ShapeTheme(const v2irizoz::Shape& shape) {
  if (shape.type == "sql_table" || shape.type == "class") return {shape.stroke, shape.fill};
  return {shape.fill, shape.stroke};
}

std::function<bool(std::string_view)> PaintVisibleIn(std::vector<Theme> themes) {
  // Shared by the copies of the predicate; not guarded.
  auto answers = std::make_shared<std::unordered_map<std::string, bool>>();
  // The predicate keeps its own themes: overrides applied to the caller's themes later do not
  // reach it.
  auto held = std::make_shared<const std::vector<Theme>>(std::move(themes));
  return [answers, held](std::string_view paint) {
    std::string key(paint);
    if (auto found = answers->find(key); found != answers->end()) return found->second;
    // With no themes at all, a code counts as visible.
    bool visible = true;
    if (color::IsThemeColor(paint)) {
      for (const Theme& theme : *held) {
        if (!color::PaintVisibleThroughout(ResolveThemeColor(paint, theme))) {
          visible = false;
          break;
        }
      }
    } else {
      // A literal paint looks the same in all themes, so one test is enough.
      visible = color::PaintVisibleThroughout(paint);
    }
    answers->emplace(std::move(key), visible);
    return visible;
  };
}

}  // namespace vela::r2ezeziv
