#pragma once
// Terminal colours: the terminal's own default colour, the 256 palette
// entries and 24-bit colours, one 32-bit value each (a cell style holds
// three of them).
//
//   screen::Color red = screen::GetColor("red");            // #ff0000
//   screen::Color mine = screen::NewRGBColor(0x12, 0x34, 0x56);
//   screen::Color tint = screen::PaletteColor(208);
//   auto [r, g, b] = red.RGB();
//
// The default colour (value 0) means "whatever the terminal uses". A colour
// with the special flag is no colour at all; callers use one as a marker
// ("not chosen") and only ever compare it.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace grille::screen {

class Color {
 public:
  // Flags above the 24 bits of a value.
  static constexpr uint64_t kValid = uint64_t{1} << 24;
  static constexpr uint64_t kIsRGB = uint64_t{1} << 25;
  static constexpr uint64_t kSpecial = uint64_t{1} << 26;

  constexpr Color() = default;
  static constexpr Color FromBits(uint64_t bits) {
    Color color;
    color.bits_ = static_cast<uint32_t>(bits);
    return color;
  }

  constexpr uint64_t Bits() const { return bits_; }
  constexpr bool IsDefault() const { return bits_ == 0; }
  constexpr bool Valid() const { return (bits_ & kValid) != 0; }
  constexpr bool IsRGB() const { return (bits_ & kIsRGB) != 0; }
  constexpr bool IsSpecial() const { return (bits_ & kSpecial) != 0; }
  // The palette index of a palette colour (0..255).
  constexpr int Index() const { return static_cast<int>(bits_ & 0xff); }
  // The 24-bit value of an RGB colour; the palette's value for a palette
  // colour; 0 otherwise.
  uint32_t Hex() const;
  std::tuple<int, int, int> RGB() const;
  // "#rrggbb" for colours with a value, "default" for the default colour.
  std::string String() const;

  constexpr bool operator==(const Color&) const = default;

 private:
  uint32_t bits_ = 0;
};
static_assert(sizeof(Color) == 4);

inline constexpr Color ColorDefault{};

constexpr Color PaletteColor(int index) {
  return Color::FromBits(Color::kValid | static_cast<uint64_t>(index & 0xff));
}
constexpr Color NewRGBColor(int r, int g, int b) {
  return Color::FromBits(Color::kValid | Color::kIsRGB | (static_cast<uint64_t>(r & 0xff) << 16) |
                         (static_cast<uint64_t>(g & 0xff) << 8) | static_cast<uint64_t>(b & 0xff));
}
constexpr Color NewHexColor(uint32_t hex) {
  return NewRGBColor((hex >> 16) & 0xff, (hex >> 8) & 0xff, hex & 0xff);
}
// A special colour: no terminal colour equals it.
constexpr Color SpecialColor(int number) {
  return Color::FromBits(Color::kSpecial | static_cast<uint64_t>(number & 0xffff));
}

// The colour of a lower-case CSS colour name (exact, case-sensitive), else
// of "#" and six hexadecimal digits, else the default colour.
Color GetColor(std::string_view name);

// The CIE L* lightness of a 24-bit sRGB value against the D65 white
// point, on a 0..1 scale (0 black, 1 white).
double Lightness(uint32_t hex);

// The 24-bit value of palette entry `index` (xterm's palette).
uint32_t PaletteHex(int index);
// The palette index (16..255) nearest to a 24-bit value.
int NearestPaletteIndex(uint32_t hex);

}  // namespace grille::screen
