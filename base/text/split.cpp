/*
 * Walks from separator to separator, cutting views without copying any text.
 */
#include "base/text/split.h"

namespace base {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t from = 0;;) {
    size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      // After a trailing separator `from` equals the size, which gives the final empty piece.
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace base
