#pragma once
// Decoding of HTML character references (`&amp;`, `&#38;`, `&#x26;`) as the
// HTML standard decodes them in text content.
//
//   std::string href = vela::htmlentity::Unescape("a&amp;b&#x3C;");  // "a&b<"
//
// Anything that is not a valid reference stays as written; there are no
// errors. Pure functions: any thread may call them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vela::htmlentity {

// The text with its character references replaced by the characters they
// stand for. A text without "&" comes back as the very same string (moved,
// never copied).
std::string Unescape(std::string text);

namespace internal {
// Each takes the output so far and the rest of the text, which starts at the
// "&", appends what the reference stands for and returns the number of input
// bytes it consumed (at least 1).
size_t AppendNumeric(std::string& out, std::string_view rest);
size_t AppendNamed(std::string& out, std::string_view rest);
size_t AppendCodePoint(std::string& out, std::string_view rest, uint32_t value, size_t consumed);
}  // namespace internal

}  // namespace vela::htmlentity
