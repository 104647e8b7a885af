/*
 * Reads one CSS colour text into gamma-encoded sRGB channels and an alpha, and converts between
 * RGB and HSL. ParseCSSColor trims and lower-cases the text, then tries hex digits, a function,
 * "transparent" and a colour name in that order; the helpers compare in lower case and rely on
 * this. A function's arguments run through Tokenize, Split and Alpha before the code for its name
 * converts the three components. Failure inside is an empty optional, which ParseCSSColor turns
 * into an error. Colour channels may lie outside 0..1, so callers clamp them.
 */
#include "vela/lib/color/css_color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "vela/lib/color/named_colors.h"

namespace vela::color {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A function takes at most four components and three separators; more
// tokens than this are refused before they are looked at.
constexpr size_t kMaxTokens = 16;

base::Error Invalid(std::string_view text) {
  return base::Errorf("invalid CSS color %s", base::Quote(text));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = base::LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One component of a colour function.
struct Token {
  enum Kind { kNumber, kPercent, kAngle, kNone, kComma, kSlash } kind = kNumber;
  double value = 0;  // a number, a percentage (0..100) or an angle in degrees
};

// A CSS number: sign, digits with an optional fraction, optional exponent.
std::optional<size_t> ScanNumber(std::string_view s, size_t at, double* value) {
  size_t i = at;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits may stand on either side of the point: ".5" passes, "." and "+" do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is scanned ahead and taken only when digits follow. Otherwise the "e" is left
    // for Tokenize as a unit letter: "1em" scans as 1, and "em" is then refused.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exponent_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exponent_digits;
    if (exponent_digits > 0) i = j;
  }
  std::string_view number = s.substr(at, i - at);
  // std::from_chars takes a leading minus but no plus.
  if (number[0] == '+') number.remove_prefix(1);
  double parsed = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: keep the sign, the value is clamped anyway.
    parsed = number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  *value = parsed;
  return i;
}

// The arguments of a colour function, lower-cased, as tokens.
std::optional<std::vector<Token>> Tokenize(std::string_view s) {
  // Order and count are not checked here: "1,,/" gives four tokens, which Split refuses. Empty
  // input gives an empty list, refused there too.
  std::vector<Token> tokens;
  size_t i = 0;
  while (true) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size()) break;
    if (tokens.size() >= kMaxTokens) return std::nullopt;
    char c = s[i];
    if (c == ',') {
      tokens.push_back({Token::kComma});
      ++i;
      continue;
    }
    if (c == '/') {
      tokens.push_back({Token::kSlash});
      ++i;
      continue;
    }
    // The letter after the word needs no test here: "nonesuch" leaves "s" and fails the separator
    // check at the end of the loop.
    if (s.substr(i, 4) == "none") {
      tokens.push_back({Token::kNone});
      i += 4;
    } else {
      Token token;
      std::optional<size_t> end = ScanNumber(s, i, &token.value);
      if (!end) return std::nullopt;
      i = *end;
      size_t unit_start = i;
      while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == '%')) ++i;
      std::string_view unit = s.substr(unit_start, i - unit_start);
      if (unit.empty()) {
        token.kind = Token::kNumber;
      } else if (unit == "%") {
        token.kind = Token::kPercent;
      } else if (unit == "deg") {
        token.kind = Token::kAngle;
      } else if (unit == "rad") {
        // Angles are stored in degrees, so 0.5turn and 200grad both become 180.
        token.kind = Token::kAngle, token.value = token.value * 180 / kPi;
      } else if (unit == "grad") {
        token.kind = Token::kAngle, token.value = token.value * 0.9;
      } else if (unit == "turn") {
        token.kind = Token::kAngle, token.value = token.value * 360;
      } else {
        return std::nullopt;
      }
      tokens.push_back(token);
    }
    // Components must be separated.
    if (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '/') return std::nullopt;
  }
  return tokens;
}

// Components of a function after the separators are checked.
struct Components {
  std::array<Token, 3> c;
  // Empty when none was written, which Alpha reads as opaque.
  std::optional<Token> alpha;
  // True for the comma syntax. Rgb and Hsl then apply stricter rules; the other functions refuse
  // it.
  bool legacy = false;
};

// One comma anywhere selects the legacy form, so "1, 2 3" is refused rather than read as a
// mixture. Kinds of values are left to the later steps: an angle passes here even where a plain
// number is needed.
std::optional<Components> Split(const std::vector<Token>& tokens) {
  Components out;
  bool commas = std::any_of(tokens.begin(), tokens.end(),
                            [](const Token& t) { return t.kind == Token::kComma; });
  auto is_value = [](const Token& t) { return t.kind != Token::kComma && t.kind != Token::kSlash; };
  if (commas) {
    // v , v , v [, a]: no slash and no "none".
    if (tokens.size() != 5 && tokens.size() != 7) return std::nullopt;
    for (size_t i = 0; i < tokens.size(); ++i) {
      bool want_comma = i % 2 == 1;
      // Commas must sit at exactly the odd indices. A slash at an even index passes this test,
      // hence the next one.
      if (want_comma != (tokens[i].kind == Token::kComma)) return std::nullopt;
      if (tokens[i].kind == Token::kSlash || tokens[i].kind == Token::kNone) return std::nullopt;
    }
    out.c = {tokens[0], tokens[2], tokens[4]};
    if (tokens.size() == 7) out.alpha = tokens[6];
    out.legacy = true;
    return out;
  }
  if (tokens.size() != 3 && tokens.size() != 5) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (!is_value(tokens[i])) return std::nullopt;
  }
  out.c = {tokens[0], tokens[1], tokens[2]};
  if (tokens.size() == 5) {
    if (tokens[3].kind != Token::kSlash || !is_value(tokens[4])) return std::nullopt;
    out.alpha = tokens[4];
  }
  return out;
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Alpha: a number or a percentage, clamped to 0..1; "none" is 0.
std::optional<double> Alpha(const std::optional<Token>& token) {
  if (!token) return 1;
  switch (token->kind) {
    case Token::kNumber:
      return Clamp01(token->value);
    case Token::kPercent:
      return Clamp01(token->value / 100);
    case Token::kNone:
      return 0;
    default:
      return std::nullopt;
  }
}

// A number, or a percentage of `percent_scale`; "none" is 0; angles fail.
std::optional<double> Scaled(const Token& t, double percent_scale) {
  switch (t.kind) {
    case Token::kNumber:
      return t.value;
    case Token::kPercent:
      return t.value / 100 * percent_scale;
    case Token::kNone:
      return 0;
    default:
      return std::nullopt;
  }
}

// A hue in degrees: a number or an angle; "none" is 0.
std::optional<double> Hue(const Token& t) {
  switch (t.kind) {
    case Token::kNumber:
    case Token::kAngle:
      // Not reduced to 0..360 here: HSLToRGB wraps it, and cosine and sine repeat by themselves.
      return t.value;
    case Token::kNone:
      return 0;
    default:
      return std::nullopt;
  }
}

double SrgbFromLinear(double c) {
  // The curve is mirrored around zero. Colours from wider spaces can reach negative channels, and
  // std::pow of a negative base with a fractional exponent is NaN, which ParseCSSColor would
  // refuse.
  double a = std::fabs(c);
  if (a > 0.0031308) return std::copysign(1.055 * std::pow(a, 1 / 2.4) - 0.055, c);
  return 12.92 * c;
}

// Undoes SrgbFromLinear, mirrored in the same way; display-p3 shares this curve.
double LinearFromSrgb(double c) {
  double a = std::fabs(c);
  if (a <= 0.04045) return c / 12.92;
  return std::copysign(std::pow((a + 0.055) / 1.055, 2.4), c);
}

using Matrix = std::array<std::array<double, 3>, 3>;

std::array<double, 3> Multiply(const Matrix& m, const std::array<double, 3>& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

constexpr Matrix kXyzD65ToLinearSrgb = {
    {{3.2409699419045226, -1.537383177570094, -0.4986107602930034},
     {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
     {0.05563007969699366, -0.20397695888897652, 1.0569715142428786}}};
// Needed for Lab, prophoto-rgb and xyz-d50, whose XYZ is relative to the D50 white, while the sRGB
// matrix expects D65.
constexpr Matrix kD50ToD65 = {{{0.9554734527042182, -0.023098536874261423, 0.0632593086610217},
                               {-0.028369706963208136, 1.0099954580058226, 0.021041398966943008},
                               {0.012314001688319899, -0.020507696433477912, 1.3303659366080753}}};
// In each matrix from linear RGB to XYZ the middle row sums to 1, so white (1, 1, 1) gets Y = 1: a
// quick check when editing digits.
constexpr Matrix kLinearP3ToXyz = {{{0.4865709486482162, 0.26566769316909306, 0.1982172852343625},
                                    {0.2289745640697488, 0.6917385218365064, 0.079286914093745},
                                    {0, 0.04511338185890264, 1.043944368900976}}};
constexpr Matrix kLinearA98ToXyz = {
    {{0.5766690429101305, 0.1855582379065463, 0.1882286462349947},
     {0.29734497525053605, 0.6273635662554661, 0.07529145849399788},
     {0.02703136138641234, 0.07068885253582723, 0.9913375368376388}}};
constexpr Matrix kLinearProphotoToXyzD50 = {
    {{0.7977604896723027, 0.13518583717574031, 0.0313493495815248},
     {0.2880711282292934, 0.7118432178101014, 0.00008565396060525902},
     {0, 0, 0.8251046025104601}}};
constexpr Matrix kLinear2020ToXyz = {{{0.6369580483012914, 0.14461690358620832, 0.1688809751641721},
                                      {0.2627002120112671, 0.6779980715188708, 0.05930171646986196},
                                      {0, 0.028072693049087428, 1.060985057710791}}};

FloatColor FromXyzD65(const std::array<double, 3>& xyz, double alpha) {
  std::array<double, 3> lin = Multiply(kXyzD65ToLinearSrgb, xyz);
  return {SrgbFromLinear(lin[0]), SrgbFromLinear(lin[1]), SrgbFromLinear(lin[2]), alpha};
}

FloatColor FromXyzD50(const std::array<double, 3>& xyz, double alpha) {
  return FromXyzD65(Multiply(kD50ToD65, xyz), alpha);
}

// Expects lightness in 0..100. Lab 100, 0, 0 gives f0 = f1 = f2 = 1, hence the D50 white itself,
// which ends as sRGB white.
FloatColor FromLab(double l, double a, double b, double alpha) {
  constexpr double kKappa = 24389.0 / 27;
  constexpr double kEpsilon = 216.0 / 24389;
  constexpr std::array<double, 3> kWhiteD50 = {0.3457 / 0.3585, 1, (1 - 0.3457 - 0.3585) / 0.3585};
  double f1 = (l + 16) / 116;
  double f0 = a / 500 + f1;
  double f2 = f1 - b / 200;
  double x = f0 * f0 * f0 > kEpsilon ? f0 * f0 * f0 : (116 * f0 - 16) / kKappa;
  // kKappa * kEpsilon is 8. Both branches meet there: (24 / 116)^3 and 8 / 903.3 are about
  // 0.00886, so the curve has no jump.
  double y = l > kKappa * kEpsilon ? f1 * f1 * f1 : l / kKappa;
  double z = f2 * f2 * f2 > kEpsilon ? f2 * f2 * f2 : (116 * f2 - 16) / kKappa;
  return FromXyzD50({x * kWhiteD50[0], y * kWhiteD50[1], z * kWhiteD50[2]}, alpha);
}

// Goes straight to linear sRGB without XYZ. Expects lightness in 0..1; with a = b = 0 the three
// cubes are equal and each output row sums to about 1, so l = 1 gives white.
FloatColor FromOklab(double l, double a, double b, double alpha) {
  double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
  double lc = l_ * l_ * l_, mc = m_ * m_ * m_, sc = s_ * s_ * s_;
  double r = 4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc;
  double g = -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc;
  double bl = -0.0041960863 * lc - 0.7034186147 * mc + 1.7076147010 * sc;
  return {SrgbFromLinear(r), SrgbFromLinear(g), SrgbFromLinear(bl), alpha};
}

std::optional<FloatColor> Rgb(const Components& c, double alpha) {
  std::array<double, 3> v{};
  if (c.legacy) {
    // All numbers or all percentages.
    Token::Kind kind = c.c[0].kind;
    // Legacy "10%, 20, 30" is refused; "10% 20 30" is accepted, each value scaled by its own kind.
    for (const Token& t : c.c) {
      if (t.kind != kind) return std::nullopt;
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    std::optional<double> x = Scaled(c.c[i], 255);
    if (!x) return std::nullopt;
    // Left unclamped: rgb(300 0 0) yields a red of about 1.18.
    v[i] = *x / 255;
  }
  return FloatColor{v[0], v[1], v[2], alpha};
}

std::optional<FloatColor> Hsl(const Components& c, double alpha) {
  std::optional<double> h = Hue(c.c[0]);
  if (!h) return std::nullopt;
  // The comma form demands percentages; the space form also takes bare numbers, so hsl(0 100 50)
  // equals hsl(0 100% 50%).
  if (c.legacy && (c.c[1].kind != Token::kPercent || c.c[2].kind != Token::kPercent)) {
    return std::nullopt;
  }
  std::optional<double> s = Scaled(c.c[1], 100);
  std::optional<double> l = Scaled(c.c[2], 100);
  if (!s || !l) return std::nullopt;
  FloatColor rgb = HSLToRGB(*h, Clamp01(*s / 100), Clamp01(*l / 100));
  rgb.a = alpha;
  return rgb;
}

std::optional<FloatColor> Hwb(const Components& c, double alpha) {
  std::optional<double> h = Hue(c.c[0]);
  std::optional<double> w = Scaled(c.c[1], 100);
  std::optional<double> k = Scaled(c.c[2], 100);
  if (!h || !w || !k || c.legacy) return std::nullopt;
  double white = Clamp01(*w / 100);
  double black = Clamp01(*k / 100);
  // White and black that fill the colour leave no hue: 100% and 100% give a gray of 0.5. Returning
  // here also keeps scale below above zero.
  if (white + black >= 1) {
    double gray = white / (white + black);
    return FloatColor{gray, gray, gray, alpha};
  }
  FloatColor pure = HSLToRGB(*h, 1, 0.5);
  double scale = 1 - white - black;
  // For hwb(120 20% 40%) pure is (0, 1, 0) and scale is 0.4, giving (0.2, 0.6, 0.2).
  return FloatColor{pure.r * scale + white, pure.g * scale + white, pure.b * scale + white, alpha};
}

// The first word, ended by whitespace, names the colour space; the rest is tokenized like other
// arguments. Most RGB spaces then undo their transfer curve, multiply to XYZ and convert to sRGB.
// An unknown name is refused at the very end, after its components were read.
std::optional<FloatColor> ColorFunction(std::string_view inner, std::string_view text) {
  size_t i = 0;
  while (i < inner.size() && IsSpace(inner[i])) ++i;
  size_t start = i;
  while (i < inner.size() && !IsSpace(inner[i])) ++i;
  std::string_view space = inner.substr(start, i - start);
  std::optional<std::vector<Token>> tokens = Tokenize(inner.substr(i));
  if (!tokens) return std::nullopt;
  std::optional<Components> c = Split(*tokens);
  if (!c || c->legacy) return std::nullopt;
  std::optional<double> alpha = Alpha(c->alpha);
  if (!alpha) return std::nullopt;
  std::array<double, 3> v{};
  for (size_t k = 0; k < 3; ++k) {
    std::optional<double> x = Scaled(c->c[k], 1);
    if (!x) return std::nullopt;
    v[k] = *x;
  }
  auto linear = [&](double (*transfer)(double)) {
    return std::array<double, 3>{transfer(v[0]), transfer(v[1]), transfer(v[2])};
  };
  if (space == "srgb") return FloatColor{v[0], v[1], v[2], *alpha};
  if (space == "srgb-linear") {
    return FloatColor{SrgbFromLinear(v[0]), SrgbFromLinear(v[1]), SrgbFromLinear(v[2]), *alpha};
  }
  if (space == "display-p3") {
    return FromXyzD65(Multiply(kLinearP3ToXyz, linear(LinearFromSrgb)), *alpha);
  }
  if (space == "a98-rgb") {
    auto a98 = [](double x) { return std::copysign(std::pow(std::fabs(x), 563.0 / 256), x); };
    return FromXyzD65(Multiply(kLinearA98ToXyz, {a98(v[0]), a98(v[1]), a98(v[2])}), *alpha);
  }
  if (space == "prophoto-rgb") {
    auto prophoto = [](double x) {
      double a = std::fabs(x);
      // At the limit 16 / 512 both branches give 2^-9, so the curve is continuous.
      return a <= 16.0 / 512 ? x / 16 : std::copysign(std::pow(a, 1.8), x);
    };
    return FromXyzD50(
        Multiply(kLinearProphotoToXyzD50, {prophoto(v[0]), prophoto(v[1]), prophoto(v[2])}),
        *alpha);
  }
  if (space == "rec2020") {
    auto rec = [](double x) {
      constexpr double kAlpha = 1.09929682680944;
      constexpr double kBeta = 0.018053968510807;
      double a = std::fabs(x);
      // The limit is about 0.0812 on the encoded side, where both branches give about kBeta.
      if (a < kBeta * 4.5) return x / 4.5;
      return std::copysign(std::pow((a + kAlpha - 1) / kAlpha, 1 / 0.45), x);
    };
    return FromXyzD65(Multiply(kLinear2020ToXyz, {rec(v[0]), rec(v[1]), rec(v[2])}), *alpha);
  }
  if (space == "xyz" || space == "xyz-d65") return FromXyzD65(v, *alpha);
  if (space == "xyz-d50") return FromXyzD50(v, *alpha);
  (void)text;
  return std::nullopt;
}

std::optional<FloatColor> Function(std::string_view name, std::string_view inner,
                                   std::string_view text) {
  // Must come before Tokenize, which would refuse the leading colour-space name.
  if (name == "color") return ColorFunction(inner, text);
  std::optional<std::vector<Token>> tokens = Tokenize(inner);
  if (!tokens) return std::nullopt;
  std::optional<Components> c = Split(*tokens);
  if (!c) return std::nullopt;
  std::optional<double> alpha = Alpha(c->alpha);
  if (!alpha) return std::nullopt;
  if (name == "rgb" || name == "rgba") return Rgb(*c, *alpha);
  if (name == "hsl" || name == "hsla") return Hsl(*c, *alpha);
  if (name == "hwb") return Hwb(*c, *alpha);
  // The names below know just the space-separated form.
  if (c->legacy) return std::nullopt;
  if (name == "lab" || name == "lch") {
    std::optional<double> l = Scaled(c->c[0], 100);
    if (!l) return std::nullopt;
    double lightness = std::clamp(*l, 0.0, 100.0);
    if (name == "lab") {
      std::optional<double> a = Scaled(c->c[1], 125);
      std::optional<double> b = Scaled(c->c[2], 125);
      if (!a || !b) return std::nullopt;
      return FromLab(lightness, *a, *b, *alpha);
    }
    std::optional<double> chroma = Scaled(c->c[1], 150);
    std::optional<double> h = Hue(c->c[2]);
    if (!chroma || !h) return std::nullopt;
    // A negative chroma becomes 0; left alone it would turn the hue by 180 degrees.
    double cr = std::max(0.0, *chroma);
    // Hue 90 puts practically all chroma on the third Lab component. An infinite hue makes the
    // cosine NaN, so ParseCSSColor refuses the colour.
    double rad = *h * kPi / 180;
    return FromLab(lightness, cr * std::cos(rad), cr * std::sin(rad), *alpha);
  }
  if (name == "oklab" || name == "oklch") {
    std::optional<double> l = Scaled(c->c[0], 1);
    if (!l) return std::nullopt;
    // Same path as lab and lch with other ranges: lightness runs 0..1, and 100% means 0.4 for a, b
    // and chroma.
    double lightness = std::clamp(*l, 0.0, 1.0);
    if (name == "oklab") {
      std::optional<double> a = Scaled(c->c[1], 0.4);
      std::optional<double> b = Scaled(c->c[2], 0.4);
      if (!a || !b) return std::nullopt;
      return FromOklab(lightness, *a, *b, *alpha);
    }
    std::optional<double> chroma = Scaled(c->c[1], 0.4);
    std::optional<double> h = Hue(c->c[2]);
    if (!chroma || !h) return std::nullopt;
    double cr = std::max(0.0, *chroma);
    double rad = *h * kPi / 180;
    return FromOklab(lightness, cr * std::cos(rad), cr * std::sin(rad), *alpha);
  }
  return std::nullopt;
}

std::optional<FloatColor> Hex(std::string_view digits) {
  // Tested first because it also keeps the loop within the eight slots of v.
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
    return std::nullopt;
  }
  std::array<int, 8> v{};
  for (size_t i = 0; i < digits.size(); ++i) {
    v[i] = HexDigit(digits[i]);
    if (v[i] < 0) return std::nullopt;
  }
  switch (digits.size()) {
    case 3:
    case 4: {
      // Doubling a hex digit is times 17: 8 becomes 0x88 = 136.
      double a = digits.size() == 4 ? (v[3] * 17) / 255.0 : 1;
      return FloatColor{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0, a};
    }
    case 6:
    case 8: {
      double a = digits.size() == 8 ? (v[6] * 16 + v[7]) / 255.0 : 1;
      return FloatColor{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0,
                        (v[4] * 16 + v[5]) / 255.0, a};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

base::Result<FloatColor> ParseCSSColor(std::string_view text) {
  // Tested before the text is copied; the error quotes just the first 32 bytes so that it stays
  // short.
  if (text.size() > kMaxColorTextBytes) return Invalid(text.substr(0, 32));
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  std::string s = base::LowerAscii(text.substr(begin, end - begin));
  if (s.empty()) return Invalid(text);
  std::optional<FloatColor> color;
  if (s[0] == '#') {
    color = Hex(std::string_view(s).substr(1));
  } else if (size_t open = s.find('('); open != std::string::npos) {
    // A function must end in ")", otherwise color stays empty and the text is refused. With both
    // parentheses present the size is at least open + 2, so the length of inner cannot wrap.
    if (s.back() == ')') {
      std::string_view name = std::string_view(s).substr(0, open);
      std::string_view inner = std::string_view(s).substr(open + 1, s.size() - open - 2);
      color = Function(name, inner, text);
    }
  } else if (s == "transparent") {
    color = FloatColor{0, 0, 0, 0};
  } else if (std::optional<uint32_t> rgb = NamedColorRGB(s)) {
    // The packed value holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; a named
    // colour is opaque.
    color = FloatColor{((*rgb >> 16) & 0xFF) / 255.0, ((*rgb >> 8) & 0xFF) / 255.0,
                       (*rgb & 0xFF) / 255.0, 1};
  }
  if (!color) return Invalid(text);
  // Infinite channels may pass, since clamping handles them; NaN would slip through Clamp01 into
  // an integer cast.
  if (std::isnan(color->r) || std::isnan(color->g) || std::isnan(color->b) ||
      std::isnan(color->a)) {
    return Invalid(text);
  }
  return *color;
}

// Expects channels in 0..1, which DarkenCSS ensures by clamping. Once d is nonzero, neither
// divisor for s can be zero: max is at most 1 and min lies below it.
HSL RGBToHSL(double r, double g, double b) {
  double max = std::max({r, g, b});
  double min = std::min({r, g, b});
  double l = (max + min) / 2;
  double d = max - min;
  if (d == 0) return {0, 0, l};
  double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  double h;
  if (max == r) {
    // Adding 6 keeps the hue from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, hence 330
    // degrees.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (max == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h * 60, s, l};
}

FloatColor HSLToRGB(double h, double s, double l) {
  // fmod keeps the sign, so -120 becomes 240 by the addition below. An infinite hue gives NaN and
  // ends as 0, so hsl() accepts it.
  double hue = std::fmod(h, 360);
  if (hue < 0) hue += 360;
  if (!std::isfinite(hue)) hue = 0;
  double a = s * std::min(l, 1 - l);
  // The channels share one wave, each shifted by its n. At hue 120 with s = 1 and l = 0.5, k is 4,
  // 0 and 8 for n = 0, 8 and 4, giving (0, 1, 0).
  auto f = [&](double n) {
    double k = std::fmod(n + hue / 30, 12);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {f(0), f(8), f(4), 1};
}

}  // namespace vela::color
