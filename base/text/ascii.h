#pragma once
// ASCII letter case, for keywords, names and header fields whose other
// bytes (UTF-8 included) are compared as they stand.
//
//   base::LowerAscii('Q');                          // 'q'
//   base::LowerAscii('\xc3');                       // '\xc3': only A-Z change
//   base::LowerAscii("Content-Type");               // "content-type"
//   base::EqualFoldAscii("currentColor", "CURRENTCOLOR");  // true
#include <string>
#include <string_view>

namespace base {

// An ASCII letter lower-cased; every other byte as it is.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII letters lower-cased.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Whether `a` and `b` are equal once their ASCII letters are lower-cased.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace base
