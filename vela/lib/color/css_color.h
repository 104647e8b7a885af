#pragma once
// A bounded CSS colour parser (CSS Color Level 4 syntax) and the RGB-HSL
// conversion: named colours, "transparent", hexadecimal forms of 3, 4, 6 and
// 8 digits, and the functions rgb(a), hsl(a), hwb, lab, lch, oklab, oklch and
// color() in their comma and space forms, with "none" for a missing
// component. Colours of other spaces are converted to sRGB and are not
// clipped here: callers clamp the channels.
//
//   base::Result<color::FloatColor> c = color::ParseCSSColor("hsl(120 100% 25% / 50%)");
//   // c->r == 0, c->g == 0.5, c->b == 0, c->a == 0.5
#include <cstdint>
#include <string_view>

#include "base/errors/result.h"

namespace vela::color {

// Colour texts longer than this are refused unread: no colour needs more,
// and the parser's work stays bounded.
inline constexpr size_t kMaxColorTextBytes = 512;

// Channels in 0..1 for colours inside the sRGB gamut; alpha in 0..1.
struct FloatColor {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
};

// Hue in degrees [0, 360), saturation and lightness in 0..1.
struct HSL {
  double h = 0;
  double s = 0;
  double l = 0;
};

// Fails with "invalid CSS color %q" (the text quoted).
base::Result<FloatColor> ParseCSSColor(std::string_view text);

HSL RGBToHSL(double r, double g, double b);
// (r, g, b) in 0..1 for s and l in 0..1; the hue is taken modulo 360.
FloatColor HSLToRGB(double h, double s, double l);

}  // namespace vela::color
