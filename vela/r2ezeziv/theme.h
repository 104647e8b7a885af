#pragma once
// Themes: the colours of the eighteen theme colour codes (N1-N7, B1-B6, AA2,
// AA4, AA5, AB4, AB5) and a few style flags, the diagram's palette
// overrides, code resolution, and whether a paint stays visible in every
// theme of a render.
//
//   r2ezeziv::Theme theme = catalogue_theme;  // a copy
//   theme.ApplyOverrides(config.theme_overrides ? &*config.theme_overrides : nullptr);
//   std::string fill = r2ezeziv::ResolveThemeColor("B6", theme);  // "#F7F8FE"
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record/record.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::r2ezeziv {

struct Neutral {
  std::string n1, n2, n3, n4, n5, n6, n7;
  friend bool operator==(const Neutral&, const Neutral&) = default;
  LARIMO_RECORD(Neutral, "r2ezeziv.Neutral", LARIMO_FIELD(n1, R"(json:"n1")"),
                LARIMO_FIELD(n2, R"(json:"n2")"), LARIMO_FIELD(n3, R"(json:"n3")"),
                LARIMO_FIELD(n4, R"(json:"n4")"), LARIMO_FIELD(n5, R"(json:"n5")"),
                LARIMO_FIELD(n6, R"(json:"n6")"), LARIMO_FIELD(n7, R"(json:"n7")"))
};

// CSS colour texts as stored; never validated here.
struct ColorPalette {
  Neutral neutrals;
  std::string b1, b2, b3, b4, b5, b6;
  std::string aa2, aa4, aa5, ab4, ab5;
  friend bool operator==(const ColorPalette&, const ColorPalette&) = default;
  LARIMO_RECORD(ColorPalette, "r2ezeziv.ColorPalette", LARIMO_FIELD(neutrals, R"(json:"neutrals")"),
                LARIMO_FIELD(b1, R"(json:"b1")"), LARIMO_FIELD(b2, R"(json:"b2")"),
                LARIMO_FIELD(b3, R"(json:"b3")"), LARIMO_FIELD(b4, R"(json:"b4")"),
                LARIMO_FIELD(b5, R"(json:"b5")"), LARIMO_FIELD(b6, R"(json:"b6")"),
                LARIMO_FIELD(aa2, R"(json:"aa2")"), LARIMO_FIELD(aa4, R"(json:"aa4")"),
                LARIMO_FIELD(aa5, R"(json:"aa5")"), LARIMO_FIELD(ab4, R"(json:"ab4")"),
                LARIMO_FIELD(ab5, R"(json:"ab5")"))
};

// Drawing-style flags read by the renderers.
struct SpecialRules {
  bool mono = false;
  bool no_corner_radius = false;
  bool outer_container_double_border = false;
  bool container_dots = false;
  bool caps_lock = false;
  bool c4 = false;
  bool all_paper = false;
  friend bool operator==(const SpecialRules&, const SpecialRules&) = default;
  LARIMO_RECORD(SpecialRules, "r2ezeziv.SpecialRules", LARIMO_FIELD(mono, R"(json:"mono")"),
                LARIMO_FIELD(no_corner_radius, R"(json:"noCornerRadius")"),
                LARIMO_FIELD(outer_container_double_border, R"(json:"outerContainerDoubleBorder")"),
                LARIMO_FIELD(container_dots, R"(json:"containerDots")"),
                LARIMO_FIELD(caps_lock, R"(json:"capsLock")"), LARIMO_FIELD(c4, R"(json:"c4")"),
                LARIMO_FIELD(all_paper, R"(json:"allPaper")"))
};

struct Theme {
  int64_t id = 0;
  std::string name;
  ColorPalette colors;
  SpecialRules special_rules;

  // 200 <= id <= 299.
  bool IsDark() const { return id >= 200 && id <= 299; }
  // Every present override replaces the colour of its code; null changes
  // nothing.
  void ApplyOverrides(const v2irizoz::ThemeOverrides* overrides);

  friend bool operator==(const Theme&, const Theme&) = default;
  LARIMO_RECORD(Theme, "r2ezeziv.Theme", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(name, R"(json:"name")"), LARIMO_FIELD(colors, R"(json:"colors")"),
                LARIMO_FIELD(special_rules, R"(json:"specialRules")"))
};

// The palette colour of a theme code; any other text unchanged.
std::string ResolveThemeColor(std::string_view text, const Theme& theme);

// (fill, stroke) of a shape: swapped for "sql_table" and "class" shapes.
std::pair<std::string, std::string> ShapeTheme(const v2irizoz::Shape& shape);

// Whether a paint is visible throughout in every given theme; remembers its
// answers, so one predicate belongs to one thread.
std::function<bool(std::string_view)> PaintVisibleIn(std::vector<Theme> themes);

}  // namespace vela::r2ezeziv
