#include "fblog/visible_text.h"

#include "base/text/utf8.h"

namespace fblog {
namespace visible_text_detail {

// Whether the byte can start something that is not copied as it is: a
// control, or a byte of a multi-byte sequence (checked by decoding).
bool Special(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f; }

void AppendEscape(std::string& out, char32_t rune) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(rune >> 4) & 0xf];
  out += kHex[rune & 0xf];
}

}  // namespace visible_text_detail

void AppendVisibleText(std::string& out, std::string_view text) {
  using namespace visible_text_detail;
  size_t pos = 0;
  while (pos < text.size()) {
    // Plain runs are copied in one piece.
    size_t run = pos;
    while (run < text.size() && !Special(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + pos, run - pos);
    pos = run;
    if (pos >= text.size()) return;
    base::DecodedRune rune = base::DecodeRune(text.substr(pos));
    if (!rune.valid) {
      base::AppendRune(out, base::kRuneError);
    } else if (rune.rune < 0x20 || (rune.rune >= 0x7f && rune.rune <= 0x9f)) {
      AppendEscape(out, rune.rune);
    } else {
      out.append(text.data() + pos, rune.width);
    }
    pos += rune.width;
  }
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendVisibleText(out, text);
  return out;
}

}  // namespace fblog
