/*
 * Trims by decoding forward twice: the first loop drops leading white space, the second finds
 * where the last character to keep ends. The result is a view into the caller's text.
 */
#include "base/text/trim.h"

#include "base/text/utf8.h"

namespace base {

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid || !IsWhiteSpace(decoded.rune)) break;
    text.remove_prefix(decoded.width);
  }
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    DecodedRune decoded = DecodeRune(text.substr(at));
    at += decoded.width;
    // White space inside the text is kept, because a later character moves `end` past it: "a b "
    // ends at 3.
    if (!decoded.valid || !IsWhiteSpace(decoded.rune)) end = at;
  }
  return text.substr(0, end);
}

}  // namespace base
