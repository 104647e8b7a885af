/*
 * Turns colour texts and paints into 8-bit channels, darker shades, luminance classes, and answers
 * on validity and visibility. ParseCSSColor reads the numbers and may return channels outside
 * 0..1, so the functions here clamp before they round or weigh them. Gradients take a separate
 * path: IsGradient tests the outer shape, then ParseGradient yields stops whose colours go back
 * through the CSS parser. Darken looks up theme codes before it tries CSS. No mutable state is
 * shared.
 */
#include "vela/lib/color/color.h"

#include <openssl/sha.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "vela/lib/geo/number.h"

namespace vela::color {
namespace {

// Compiled once at start-up, matched against whole texts, read-only after.
const RE2& GradientPattern() {
  // The dot does not match a newline under RE2's default options, so a gradient broken over lines
  // does not match; nor do empty parentheses.
  static const RE2 pattern(R"(^(linear|radial)-gradient\((.+)\)$)");
  return pattern;
}
const RE2& GradientReferencePattern() {
  // Same form as UniqueGradientID writes: lower case, two digits for each of the 20 SHA-1 bytes.
  // Change both together.
  static const RE2 pattern(R"(^url\('#grad-[a-f0-9]{40}'\)$)");
  return pattern;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#" and exactly three or six hexadecimal digits of either case.
bool IsHexColor(std::string_view text) {
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A channel in 0..1 as 0..255, rounded half up.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::floor(Clamp01(v) * 255 + 0.5)); }

// Half away from zero, then reduced to 8 bits.
uint8_t Byte(double v) {
  return static_cast<uint8_t>(geo::TruncateToInt64(geo::RoundHalfAway(v)) & 0xFF);
}

std::string Hex2(uint8_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[v >> 4], kDigits[v & 15]};
}

}  // namespace

std::pair<RGBA8, bool> ParseRGBA(std::string_view text) {
  base::Result<FloatColor> parsed = ParseCSSColor(text);
  if (!parsed.ok()) return {RGBA8{}, false};
  return {RGBA8{Channel(parsed->r), Channel(parsed->g), Channel(parsed->b), Channel(parsed->a)},
          true};
}

// Colour is weighted by alpha, so a fully transparent end adds no tint. From {255, 0, 0, 255} to
// {0, 0, 255, 0} at t = 0.5, alpha is 127.5 and fraction is 0.5 * 0 / 127.5 = 0, giving
// "#ff000080". With t in 0..1 fraction stays in 0..1 too; Byte would wrap, not clamp, a channel
// above 255.
std::string InterpolateHex(RGBA8 from, RGBA8 to, double t) {
  double a1 = from.a, a2 = to.a;
  double alpha = a1 + (a2 - a1) * t;
  double fraction = t;
  if (a1 != a2 && alpha > 0) fraction = t * a2 / alpha;
  auto mix = [&](double c1, double c2) { return Byte(c1 + (c2 - c1) * fraction); };
  uint8_t r = mix(from.r, to.r), g = mix(from.g, to.g), b = mix(from.b, to.b);
  uint8_t a = Byte(alpha);
  std::string out = "#" + Hex2(r) + Hex2(g) + Hex2(b);
  if (a != 255) out += Hex2(a);
  return out;
}

// The pattern "^(N[1-7]|B[1-6]|AA[245]|AB[45])$", spelled out: every themed
// element and class asks, so it is worth not running a regular expression.
bool IsThemeColor(std::string_view text) {
  auto in = [](char c, char low, char high) { return c >= low && c <= high; };
  if (text.size() == 2) {
    return (text[0] == 'N' && in(text[1], '1', '7')) || (text[0] == 'B' && in(text[1], '1', '6'));
  }
  if (text.size() != 3 || text[0] != 'A') return false;
  char digit = text[2];
  if (text[1] == 'A') return digit == '2' || digit == '4' || digit == '5';
  if (text[1] == 'B') return digit == '4' || digit == '5';
  return false;
}

bool IsGradient(std::string_view text) {
  // Most paints are plain colours: the prefix rules them out without the
  // regular expression.
  if (!text.starts_with("linear-gradient(") && !text.starts_with("radial-gradient(")) return false;
  return RE2::FullMatch(text, GradientPattern());
}

bool IsGradientReference(std::string_view text) {
  return RE2::FullMatch(text, GradientReferencePattern());
}

bool PaintVisibleThroughout(std::string_view paint) {
  std::string lower(paint);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (paint.empty() || lower == "none") return false;
  if (IsGradient(paint)) {
    base::Result<Gradient> gradient = ParseGradient(paint);
    if (!gradient.ok()) return true;
    // Starting as transparent at offset 0 makes a transparent first stop further in count as a
    // hole from the start.
    bool previous_transparent = true;
    double previous_offset = 0;
    int count = static_cast<int>(gradient->color_stops.size());
    for (int i = 0; i < count; ++i) {
      const ColorStop& stop = gradient->color_stops[i];
      auto [rgba, ok] = ParseRGBA(stop.color);
      if (!ok) return true;
      base::Result<double> offset = stop.Offset(i, count, previous_offset);
      if (!offset.ok()) return true;
      bool transparent = rgba.a == 0;
      // A single transparent point is no stretch: it takes two neighbouring transparent stops at
      // different offsets, or a transparent last stop short of 1. Alphas 0, 255, 0 at offsets 0,
      // 0.5, 1 count as visible.
      if (transparent && ((previous_transparent && *offset > previous_offset) ||
                          (i == count - 1 && *offset < 1))) {
        return false;
      }
      previous_transparent = transparent;
      previous_offset = *offset;
    }
    return true;
  }
  auto [rgba, ok] = ParseRGBA(paint);
  if (!ok) return true;
  return rgba.a > 0;
}

base::Result<std::string> Darken(std::string_view text) {
  struct Step {
    std::string_view code, darker;
  };
  // B1, N1, AA2, AB4 and AB5 map to themselves, so darkening them again changes nothing. The match
  // is exact: "b2" goes on to the CSS parser.
  static constexpr Step kSteps[] = {
      {"B1", "B1"},   {"B2", "B1"},   {"B3", "B2"},   {"B4", "B3"},   {"B5", "B4"},   {"B6", "B5"},
      {"AA2", "AA2"}, {"AA4", "AA2"}, {"AA5", "AA4"}, {"AB4", "AB4"}, {"AB5", "AB5"}, {"N1", "N1"},
      {"N2", "N1"},   {"N3", "N2"},   {"N4", "N3"},   {"N5", "N4"},   {"N6", "N5"},   {"N7", "N6"}};
  for (const Step& step : kSteps) {
    if (step.code == text) return std::string(step.darker);
  }
  return DarkenCSS(text);
}

base::Result<std::string> DarkenCSS(std::string_view text) {
  FloatColor c = TRY(ParseCSSColor(text));
  HSL hsl = RGBToHSL(Clamp01(c.r), Clamp01(c.g), Clamp01(c.b));
  // Lightness may fall below 0 here; Channel clamps the result, so "#000000" stays "#000000".
  // Alpha is dropped.
  FloatColor darker = HSLToRGB(hsl.h, hsl.s, hsl.l - 0.1);
  return "#" + Hex2(Channel(darker.r)) + Hex2(Channel(darker.g)) + Hex2(Channel(darker.b));
}

base::Result<double> Luminance(std::string_view text) {
  FloatColor c = TRY(ParseCSSColor(text));
  return 0.299 * Clamp01(c.r) + 0.587 * Clamp01(c.g) + 0.114 * Clamp01(c.b);
}

base::Result<std::string> LuminanceCategory(std::string_view text) {
  if (IsGradientReference(text)) return std::string("normal");
  double l = TRY(Luminance(text));
  // Bounds are inclusive and tested from the top. "#ff0000" weighs 0.299 and is just "darker";
  // "#00ff00" weighs 0.587 and is "normal". Alpha plays no part.
  if (l >= 0.88) return std::string("bright");
  if (l >= 0.55) return std::string("normal");
  if (l >= 0.3) return std::string("dark");
  return std::string("darker");
}

bool ValidColor(std::string_view text) {
  if (IsGradient(text)) {
    base::Result<Gradient> gradient = ParseGradient(text);
    if (!gradient.ok()) return false;
    for (const ColorStop& stop : gradient->color_stops) {
      // Stops may use any form the parser takes, such as rgb() or eight hex digits; the hex check
      // below allows three or six.
      if (!ParseCSSColor(stop.color).ok()) return false;
    }
    return true;
  }
  // No name starts with "#".
  if (!text.empty() && text[0] == '#') return IsHexColor(text);
  return IsNamedColorAnyCase(text);
}

std::string UniqueGradientID(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out = "grad-";
  for (unsigned char b : digest) out += Hex2(b);
  return out;
}

}  // namespace vela::color
