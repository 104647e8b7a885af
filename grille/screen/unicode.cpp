#include "grille/screen/unicode.h"

#include <utf8proc.h>

#include "base/text/utf8.h"

namespace grille::screen {

int RuneWidth(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return 0;
  if (rune < 0x300) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
}

namespace internal {

void NextGrapheme(std::string_view text, Grapheme* out) {
  // Two ASCII characters always have a cluster break between them, except
  // CR LF: the common case needs no decoding and no break tables.
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80 && (text.size() == 1 || (static_cast<unsigned char>(text[1]) < 0x80 &&
                                           !(lead == '\r' && text[1] == '\n')))) {
    out->main = lead;
    out->comb.clear();
    out->size = 1;
    out->width = RuneWidth(lead);
    return;
  }
  base::DecodedRune first = base::DecodeRune(text);
  out->main = first.rune;
  out->comb.clear();
  size_t pos = first.width;
  int width = RuneWidth(first.rune);
  utf8proc_int32_t state = 0;
  char32_t previous = first.rune;
  // Joined emoji and variation selectors keep the first rune's width,
  // except that U+FE0F asks for the wide emoji presentation.
  while (pos < text.size()) {
    base::DecodedRune next = base::DecodeRune(text.substr(pos));
    if (!next.valid && previous != base::kRuneError) {
      // An invalid byte starts its own cluster.
      break;
    }
    if (!next.valid) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.rune), &state)) {
      break;
    }
    out->comb.push_back(next.rune);
    if (width == 0) width = RuneWidth(next.rune);
    if (next.rune == 0xFE0F && width == 1) width = 2;
    previous = next.rune;
    pos += next.width;
  }
  out->size = pos;
  out->width = width;
}

}  // namespace internal

int StringWidth(std::string_view text) {
  int width = 0;
  ForEachGrapheme(text, [&](const Grapheme& g) {
    width += g.width;
    return false;
  });
  return width;
}

}  // namespace grille::screen
