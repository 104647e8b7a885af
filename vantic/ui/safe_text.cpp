#include "vantic/ui/safe_text.h"

#include "base/text/utf8.h"
#include "grille/tags.h"

namespace vantic::ui {
namespace safe_text_detail {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;
constexpr char32_t kCsi = 0x9B;  // C1 forms of ESC [, ESC ], ESC P, ...
constexpr char32_t kSt = 0x9C;
constexpr char32_t kOsc = 0x9D;
constexpr char32_t kDcs = 0x90;
constexpr char32_t kSos = 0x98;
constexpr char32_t kPm = 0x9E;
constexpr char32_t kApc = 0x9F;

// Reads one rune at `pos`, moving past it.
char32_t Next(std::string_view text, size_t& pos) {
  base::DecodedRune r = base::DecodeRune(text.substr(pos));
  pos += r.width == 0 ? 1 : r.width;
  return r.valid ? r.rune : base::kRuneError;
}

// Skips a control sequence's parameters, intermediates and final byte.
// A byte that cannot be part of it ends the sequence and stays text.
void SkipCsi(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c <= 0x3F) {
      ++pos;
    } else {
      if (c >= 0x40 && c <= 0x7E) ++pos;
      return;
    }
  }
}

// Skips a string (OSC, DCS, SOS, PM, APC) up to its terminator: BEL,
// ESC \ or ST. An unterminated string runs to the end of the text.
void SkipString(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    char32_t r = Next(text, pos);
    if (r == kBel || r == kSt) return;
    if (r == kEsc) {
      if (pos < text.size() && text[pos] == '\\') ++pos;
      return;
    }
  }
}

// Skips what follows an ESC.
void SkipEscape(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return;
  unsigned char c = static_cast<unsigned char>(text[pos]);
  switch (c) {
    case '[':
      ++pos;
      SkipCsi(text, pos);
      return;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      ++pos;
      SkipString(text, pos);
      return;
    default:
      break;
  }
  // nF escapes: intermediates, then one final byte.
  while (pos < text.size() && text[pos] >= 0x20 && text[pos] <= 0x2F) ++pos;
  if (pos < text.size() && text[pos] >= 0x30 && text[pos] <= 0x7E) ++pos;
}

}  // namespace safe_text_detail

std::string StripControls(std::string_view text) {
  using namespace safe_text_detail;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t r = Next(text, pos);
    if (r == kEsc) {
      SkipEscape(text, pos);
    } else if (r == kCsi) {
      SkipCsi(text, pos);
    } else if (r == kOsc || r == kDcs || r == kSos || r == kPm || r == kApc) {
      SkipString(text, pos);
    } else if (r == '\n' || r == '\t') {
      out += static_cast<char>(r);
    } else if (r == '\r') {
      if (pos >= text.size() || text[pos] != '\n') out += '\n';
    } else if (r < 0x20 || (r >= 0x7F && r < 0xA0)) {
      // another control character: dropped
    } else {
      base::AppendRune(out, r);
    }
  }
  return out;
}

std::string SafeTagText(std::string_view text) { return grille::Escape(StripControls(text)); }

}  // namespace vantic::ui
