#pragma once
// `Style`: how one terminal cell looks (foreground, background, attributes).
//
//   screen::Style s = screen::Style{}.Foreground(screen::GetColor("yellow")).Bold(true);
//   bool bold = (s.attrs & screen::kAttrBold) != 0;
#include <cstdint>

#include "grille/screen/color.h"

namespace grille::screen {

using AttrMask = uint16_t;
inline constexpr AttrMask kAttrBold = 1;
inline constexpr AttrMask kAttrBlink = 2;
inline constexpr AttrMask kAttrReverse = 4;
inline constexpr AttrMask kAttrUnderline = 8;
inline constexpr AttrMask kAttrDim = 16;
inline constexpr AttrMask kAttrItalic = 32;
inline constexpr AttrMask kAttrStrikeThrough = 64;
inline constexpr AttrMask kAttrAll = 127;

struct Style {
  Color fg;
  Color bg;
  AttrMask attrs = 0;

  constexpr bool operator==(const Style&) const = default;

  constexpr Style Foreground(Color color) const {
    Style s = *this;
    s.fg = color;
    return s;
  }
  constexpr Style Background(Color color) const {
    Style s = *this;
    s.bg = color;
    return s;
  }
  constexpr Style Attributes(AttrMask mask) const {
    Style s = *this;
    s.attrs = mask & kAttrAll;
    return s;
  }
  constexpr Style With(AttrMask flag, bool on) const {
    Style s = *this;
    s.attrs = on ? (s.attrs | flag) : (s.attrs & ~flag);
    return s;
  }
  constexpr Style Bold(bool on) const { return With(kAttrBold, on); }
  constexpr Style Blink(bool on) const { return With(kAttrBlink, on); }
  constexpr Style Reverse(bool on) const { return With(kAttrReverse, on); }
  constexpr Style Underline(bool on) const { return With(kAttrUnderline, on); }
  constexpr Style Dim(bool on) const { return With(kAttrDim, on); }
  constexpr Style Italic(bool on) const { return With(kAttrItalic, on); }
  constexpr Style StrikeThrough(bool on) const { return With(kAttrStrikeThrough, on); }
};

inline constexpr Style StyleDefault{};

}  // namespace grille::screen
