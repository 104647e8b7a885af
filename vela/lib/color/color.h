#pragma once
// Colour texts of the diagram pipeline: CSS colours ("red", "#0D32B2",
// "rgb(0, 0, 0)"), the eighteen theme colour codes ("N1", "B4", "AA2", ...)
// that stand for a colour of the active theme, and CSS gradients
// ("linear-gradient(to right, red, blue)"). Recognises and validates them,
// darkens and classifies colours by luminance, interpolates, decides whether
// a paint is visible everywhere, parses gradients and writes them as SVG
// paint servers with ids derived from their text.
//
//   auto [rgba, ok] = color::ParseRGBA("#ff000080");      // {255, 0, 0, 128}
//   std::string darker = TRY(color::Darken("#ff0000"));   // "#cc0000"
//   color::Gradient g = TRY(color::ParseGradient("linear-gradient(red, blue)"));
//   std::string defs = color::GradientToSVG(g);
//
// Every operation is a pure function and may run on any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/color/css_color.h"
#include "vela/lib/color/named_colors.h"

namespace vela::color {

// Four 8-bit channels; alpha 255 is opaque.
struct RGBA8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const RGBA8&, const RGBA8&) = default;
};

// A CSS colour with each channel clamped to 0..1, times 255, rounded half
// up; all zero and false when the text is no CSS colour.
std::pair<RGBA8, bool> ParseRGBA(std::string_view text);

// "#rrggbb" (opaque result) or "#rrggbbaa" between two colours at fraction t.
std::string InterpolateHex(RGBA8 from, RGBA8 to, double t);

// One of N1-N7, B1-B6, AA2, AA4, AA5, AB4, AB5 (case-sensitive, exact).
bool IsThemeColor(std::string_view text);
// Whether the text is "linear-gradient(...)" or "radial-gradient(...)".
bool IsGradient(std::string_view text);
// Whether the text is a fill reference url('#grad-<40 hex digits>').
bool IsGradientReference(std::string_view text);

// Whether the paint leaves no fully transparent stretch; texts that do not
// parse count as visible, "" and "none" do not.
bool PaintVisibleThroughout(std::string_view paint);

// The next darker theme code, or the CSS colour with 0.1 less lightness as
// "#rrggbb"; the parser's error for other texts.
base::Result<std::string> Darken(std::string_view text);
base::Result<std::string> DarkenCSS(std::string_view text);

// 0.299 r + 0.587 g + 0.114 b with channels in 0..1.
base::Result<double> Luminance(std::string_view text);
// "bright", "normal", "dark" or "darker"; gradient references are "normal".
base::Result<std::string> LuminanceCategory(std::string_view text);

// A gradient whose every stop colour parses, a named colour (any case), or a
// three- or six-digit hex colour.
bool ValidColor(std::string_view text);

struct ColorStop {
  std::string color;     // as written, possibly a colour function
  std::string position;  // canonical number or percentage; empty for none

  // The stop's position as a fraction 0..1 for drawing, never below the
  // previous stop's.
  base::Result<double> Offset(int index, int count, double previous) const;
  friend bool operator==(const ColorStop&, const ColorStop&) = default;
};

struct Gradient {
  std::string type;       // "linear" or "radial"
  std::string direction;  // "to right", "45deg", "circle", ... or empty
  std::vector<ColorStop> color_stops;
  std::string id;  // "grad-" + SHA-1 of the trimmed text
};

// Gradient texts longer than this are refused: no drawn gradient needs
// more, and parsing stays bounded.
inline constexpr size_t kMaxGradientTextBytes = 64 * 1024;

base::Result<Gradient> ParseGradient(std::string_view text);

// The SVG paint-server element of the gradient; empty for an unknown type.
std::string GradientToSVG(const Gradient& gradient);
std::string LinearGradientToSVG(const Gradient& gradient);
std::string RadialGradientToSVG(const Gradient& gradient);

struct GradientVector {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  friend bool operator==(const GradientVector&, const GradientVector&) = default;
};

// The gradient line as fractions of the box (y downward) and the last error
// met while reading the direction (the coordinates are set either way).
std::pair<GradientVector, base::Error> LinearGradientVector(std::string_view direction);

// "grad-" + the SHA-1 of the text in lower-case hex.
std::string UniqueGradientID(std::string_view text);

// Chunks of gradient parameters split at top-level commas.
std::vector<std::string> SplitParams(std::string_view text);
// "50.0%" -> "50%", "2000000" -> "2e+06"; "must be a finite number or
// percentage" otherwise.
base::Result<std::string> CanonicalGradientStopPosition(std::string_view text);

}  // namespace vela::color
