#pragma once
// `Style`: how one terminal cell looks: foreground, background, attributes,
// the underline's style and colour, and the target of a link.
//
//   screen::Style s = screen::Style{}.Foreground(screen::GetColor("yellow")).Bold(true);
//   bool bold = (s.attrs & screen::kAttrBold) != 0;
//   screen::Style link = s.Underline(screen::UnderlineStyle::kCurly)
//                            .UnderlineColor(screen::PaletteColor(9))
//                            .Link("https://example.com/");
//
// Link targets are interned: a style holds a pointer to the one copy of its
// target, so styles stay small, cheap to copy and compared as values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// How an underline is drawn (SGR 4:n). kNone with the underline attribute
// set draws the plain (solid) line.
enum class UnderlineStyle : uint8_t { kNone, kSolid, kDouble, kCurly, kDotted, kDashed };

// Longest link target kept; a longer one gives no link (terminals cut
// OSC 8 targets near 2 KiB, and cells must not carry unbounded text).
inline constexpr size_t kMaxLinkBytes = 2048;
// Distinct link targets interned in the process; past it new targets give
// no link (the text still shows), so text full of ever new links cannot
// grow the table without end.
inline constexpr size_t kMaxLinkTargets = 1 << 16;

// The interned copy of `target`, or null when the target is empty, longer
// than kMaxLinkBytes, holds a byte outside printable ASCII (it is written
// inside an escape sequence: control bytes would end it early), or the
// table is full. Thread-safe; interned targets live as long as the process.
const std::string* InternLink(std::string_view target);

struct Style {
  Color fg;
  Color bg;
  Color underline_color;  // the default colour: the text's own
  AttrMask attrs = 0;
  UnderlineStyle underline = UnderlineStyle::kNone;
  const std::string* link = nullptr;  // interned target (InternLink); null: no link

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
  // Exactly the attributes of `mask`; the underline's style, colour and
  // the link stay.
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
  // On: the solid underline and the underline attribute; off: neither.
  constexpr Style Underline(bool on) const {
    return Underline(on ? UnderlineStyle::kSolid : UnderlineStyle::kNone);
  }
  // An underline of `style`; kNone clears the underline attribute too.
  constexpr Style Underline(UnderlineStyle style) const {
    Style s = With(kAttrUnderline, style != UnderlineStyle::kNone);
    s.underline = style;
    return s;
  }
  constexpr Style UnderlineColor(Color color) const {
    Style s = *this;
    s.underline_color = color;
    return s;
  }
  constexpr Style Dim(bool on) const { return With(kAttrDim, on); }
  constexpr Style Italic(bool on) const { return With(kAttrItalic, on); }
  constexpr Style StrikeThrough(bool on) const { return With(kAttrStrikeThrough, on); }
  // A link to `target` (see InternLink for the targets refused); an empty
  // target removes the link.
  Style Link(std::string_view target) const {
    Style s = *this;
    s.link = InternLink(target);
    return s;
  }
  // The link target, "" when none.
  std::string_view LinkTarget() const { return link ? std::string_view(*link) : ""; }
  // The underline as drawn: none without the underline attribute, solid
  // when the attribute is set with no style of its own.
  constexpr UnderlineStyle DrawnUnderline() const {
    if ((attrs & kAttrUnderline) == 0) return UnderlineStyle::kNone;
    return underline == UnderlineStyle::kNone ? UnderlineStyle::kSolid : underline;
  }
};

inline constexpr Style StyleDefault{};

}  // namespace grille::screen
