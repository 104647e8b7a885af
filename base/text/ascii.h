#pragma once
// ASCII letter case, for keywords and names whose other bytes (UTF-8
// included) are compared as they stand.
//
//   base::LowerAscii('Q');  // 'q'
//   base::LowerAscii('\xc3');  // '\xc3': only A-Z change
namespace base {

// An ASCII letter lower-cased; every other byte as it is.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace base
