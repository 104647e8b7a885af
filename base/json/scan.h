#pragma once
// JSON tokens for the small hand-written JSON readers that keep raw text or
// document order (the log printer's line reader, the DevTools frame
// decoder): the body of a string and the text of a number.
//
//   size_t pos = 1;  // just past the opening quote
//   std::string text;
//   TRY(base::ReadJsonString(R"("a\u00e9")", pos, text));  // text "aé", pos 9
//   pos = 0;
//   std::string_view number = TRY(base::ScanJsonNumber("-1.5e3,", pos));  // "-1.5e3"
//
// Escapes are resolved; a \u high surrogate pairs with a directly following
// \u low surrogate, and an unpaired one reads as U+FFFD, as does every byte
// that is not part of valid UTF-8, so the text read is always valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace base {

// Reads from `pos` (just after the opening quote) through the closing quote,
// appending the text to `out` and leaving `pos` after the quote. Errors
// (a control character, a bad escape, the end of input) match
// ErrJsonSyntax (codec.h) and name the byte offset; `pos` is then at the
// offending byte.
Result<void> ReadJsonString(std::string_view in, size_t& pos, std::string& out);

// The JSON number starting at `pos` (its grammar: optional minus, integer
// without leading zeros, optional fraction and exponent), leaving `pos`
// after it. Errors match ErrJsonSyntax.
Result<std::string_view> ScanJsonNumber(std::string_view in, size_t& pos);

// The deepest nesting of arrays and objects in a JSON text, brackets inside
// strings (escapes included) not counted: a check of untrusted text before
// any of it is parsed.
int JsonNestingDepth(std::string_view text);

}  // namespace base
