#pragma once
// UTF-8 decoding and encoding, as Go's unicode/utf8 does it.
//
//   base::DecodedRune first = base::DecodeRune("é!");  // U+00E9, width 2, valid
//   std::string text;
//   base::AppendRune(text, U'→');                       // "\xE2\x86\x92"
//   bool ok = base::ValidUtf8(text);
//
// Overlong forms, surrogate halves (U+D800 to U+DFFF) and values above
// U+10FFFF are invalid. An invalid or cut-off sequence decodes as one byte
// of U+FFFD, so a decoding loop always moves forward.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;  // U+FFFD REPLACEMENT CHARACTER
inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr size_t kMaxRuneBytes = 4;

struct DecodedRune {
  char32_t rune;  // kRuneError when !valid
  size_t width;   // bytes taken: 1 for an invalid sequence, 0 for empty text
  bool valid;     // false for invalid bytes and for empty text; a correctly
                  // encoded U+FFFD is valid

  bool operator==(const DecodedRune&) const = default;
};

namespace utf8_internal {
// DecodeRune and AppendRune past their inline ASCII paths.
DecodedRune DecodeRuneOutOfLine(std::string_view text);
void AppendRuneOutOfLine(std::string& out, char32_t rune);
}  // namespace utf8_internal

// The character at the start of `text`. ASCII is decoded inline: scanners
// call this once per character, and most of their input is ASCII.
inline DecodedRune DecodeRune(std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x80) {
    return {static_cast<unsigned char>(text[0]), 1, true};
  }
  return utf8_internal::DecodeRuneOutOfLine(text);
}

// Whether the value is a Unicode scalar value (not a surrogate half, not above
// kMaxRune): what AppendRune encodes as itself.
bool ValidRune(char32_t rune);

// Appends the encoding of `rune`; a value that is not ValidRune appends
// U+FFFD.
inline void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
    return;
  }
  utf8_internal::AppendRuneOutOfLine(out, rune);
}
std::string EncodeRune(char32_t rune);

// Whether the whole text is well-formed UTF-8.
bool ValidUtf8(std::string_view text);
// The text with each byte that is not part of a well-formed character
// replaced by U+FFFD; a valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// Whether the character has the Unicode White_Space property. U+FEFF (the
// byte order mark, which JavaScript's \s matches) is not White_Space.
bool IsWhiteSpace(char32_t rune);
// Whether the text is empty or only White_Space characters; invalid UTF-8 is
// not blank. The one meaning of a blank text node for the DOM diff emitter,
// the live pages' structure hashes and their browser client.
bool IsBlank(std::string_view text);

}  // namespace base
