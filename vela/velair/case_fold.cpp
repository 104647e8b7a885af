// Unicode simple case folding of names, from the generated table.
#include <algorithm>
#include <string>

#include "base/text/utf8.h"
#include "vela/velair/case_fold_table.h"
#include "vela/velair/velair.h"

namespace vela::velair {

char32_t FoldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const auto* begin = casefold::kPairs;
  const auto* end = casefold::kPairs + casefold::kCount;
  const auto* it =
      std::lower_bound(begin, end, static_cast<uint32_t>(c),
                       [](const uint32_t(&pair)[2], uint32_t v) { return pair[0] < v; });
  return (it != end && (*it)[0] == c) ? static_cast<char32_t>((*it)[1]) : c;
}

std::string FoldString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>((b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (!r.valid) {
      out += text[i];  // an invalid byte stays itself: no two names merge
      ++i;
      continue;
    }
    base::AppendRune(out, FoldRune(r.rune));
    i += r.width;
  }
  return out;
}

}  // namespace vela::velair
