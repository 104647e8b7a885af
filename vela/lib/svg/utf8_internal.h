#pragma once
// UTF-8 decoding and quoting shared by the SVG package's files.
#include <cstddef>
#include <string>
#include <string_view>

namespace vela::svg::internal {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;  // kReplacement for an invalid sequence
  size_t width;   // bytes consumed; 1 for an invalid sequence
  bool valid;
};

// Decodes the character at the start of `text` (not empty). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
Decoded DecodeRune(std::string_view text);

void AppendRune(std::string& out, char32_t rune);

bool IsXMLCharacter(char32_t rune);

// The text as a double-quoted literal with backslash escapes: \" \\ \a \b \f
// \n \r \t \v, \xNN for other control bytes and invalid bytes, \uNNNN and
// \UNNNNNNNN for characters that do not print.
std::string Quote(std::string_view text);

}  // namespace vela::svg::internal
