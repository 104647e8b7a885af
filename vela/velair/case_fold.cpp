// Unicode simple case folding of names, from the generated table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text/utf8.h"
#include "vela/velair/case_fold_table.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair {

char32_t FoldRune(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(base::LowerAscii(static_cast<char>(c)));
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
      out += base::LowerAscii(text[i]);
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

namespace internal {

namespace case_fold_detail {

// FNV-1a over the folded bytes, each step one multiplication.
constexpr uint64_t kFoldHashPrime = 0x100000001b3ULL;

}  // namespace case_fold_detail

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: any byte with its high bit set is not ASCII.
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

uint64_t FoldHash(std::string_view text, uint64_t seed) {
  uint64_t h = seed;
  if (IsAscii(text)) {
    for (char c : text)
      h = (h ^ static_cast<unsigned char>(base::LowerAscii(c))) * case_fold_detail::kFoldHashPrime;
    return h;
  }
  for (char c : FoldString(text))
    h = (h ^ static_cast<unsigned char>(c)) * case_fold_detail::kFoldHashPrime;
  return h;
}

bool FoldEqual(std::string_view a, std::string_view b) {
  if (!IsAscii(a) || !IsAscii(b)) return FoldString(a) == FoldString(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (base::LowerAscii(a[i]) != base::LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace internal

}  // namespace vela::velair
