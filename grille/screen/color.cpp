#include "grille/screen/color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/text/css_colors.h"

namespace grille::screen {
namespace {

// xterm's sixteen system colours.
constexpr std::array<uint32_t, 16> kSystemColors{
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

// The six levels of each channel of the colour cube (entries 16..231).
constexpr std::array<uint32_t, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t PaletteHex(int index) {
  index &= 0xff;
  if (index < 16) return kSystemColors[index];
  if (index >= 232) {
    uint32_t level = 8 + 10 * static_cast<uint32_t>(index - 232);
    return (level << 16) | (level << 8) | level;
  }
  int cube = index - 16;
  return (kCubeLevels[cube / 36] << 16) | (kCubeLevels[(cube / 6) % 6] << 8) |
         kCubeLevels[cube % 6];
}

// The colour cube's entries are the product of one level per channel, and
// the distance is a sum of one term per channel, so the nearest entry takes
// each channel's nearest level; the grey ramp is searched in full. Ties go
// to the lower index, as a search of 16..255 in order would give.
int NearestPaletteIndex(uint32_t hex) {
  int r = (hex >> 16) & 0xff, g = (hex >> 8) & 0xff, b = hex & 0xff;
  auto cube_step = [](int value) {
    auto gap = [value](int step) { return std::abs(value - static_cast<int>(kCubeLevels[step])); };
    int best = 0;
    for (int step = 1; step < 6; ++step) {
      if (gap(step) < gap(best)) best = step;
    }
    return best;
  };
  auto distance = [&](uint32_t p) {
    long dr = r - static_cast<int>((p >> 16) & 0xff);
    long dg = g - static_cast<int>((p >> 8) & 0xff);
    long db = b - static_cast<int>(p & 0xff);
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
  };
  int best = 16 + 36 * cube_step(r) + 6 * cube_step(g) + cube_step(b);
  long best_distance = distance(PaletteHex(best));
  for (int index = 232; index < 256; ++index) {
    long d = distance(PaletteHex(index));
    if (d < best_distance) {
      best_distance = d;
      best = index;
    }
  }
  return best;
}

uint32_t Color::Hex() const {
  if (!Valid()) return 0;
  if (IsRGB()) return static_cast<uint32_t>(bits_ & 0xffffff);
  return PaletteHex(Index());
}

std::tuple<int, int, int> Color::RGB() const {
  uint32_t hex = Hex();
  return {static_cast<int>((hex >> 16) & 0xff), static_cast<int>((hex >> 8) & 0xff),
          static_cast<int>(hex & 0xff)};
}

std::string Color::String() const {
  if (!Valid()) return IsSpecial() ? "special" : "default";
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", Hex());
  return text;
}

Color GetColor(std::string_view name) {
  if (std::optional<uint32_t> rgb = base::CssColorRgb(name)) return NewHexColor(*rgb);
  if (name.size() == 7 && name[0] == '#') {
    uint32_t hex = 0;
    for (size_t i = 1; i < 7; ++i) {
      int digit = HexDigit(name[i]);
      if (digit < 0) return ColorDefault;
      hex = hex * 16 + static_cast<uint32_t>(digit);
    }
    return NewHexColor(hex);
  }
  return ColorDefault;
}

double Lightness(uint32_t hex) {
  auto linear = [](uint32_t channel) {
    double v = static_cast<double>(channel & 0xff) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  double r = linear(hex >> 16), g = linear(hex >> 8), b = linear(hex);
  // Only Y matters for L*; its white point value is 1.0.
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  double f = y > kEpsilon ? std::cbrt(y) : (kKappa * y + 16.0) / 116.0;
  return 1.16 * f - 0.16;
}

}  // namespace grille::screen
