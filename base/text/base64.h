#pragma once
// Bytes as standard Base64 text (RFC 4648, alphabet A-Z a-z 0-9 + /, padded
// with '=' to a multiple of four), both ways.
//
//   std::string text = base::EncodeBase64("foo");         // "Zm9v"
//   std::string bytes = TRY(base::DecodeBase64("Zm8="));  // "fo"
//
// Decoding skips '\r' and '\n' anywhere in the text, so wrapped lines read
// back; any other character outside the alphabet, missing or misplaced
// padding, and a length that is not a multiple of four are errors.
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Wrapped by every DecodeBase64 error; the text names the offending input
// byte.
inline const Error& ErrInvalidBase64 = Error::Sentinel("illegal base64 data");

std::string EncodeBase64(std::string_view bytes);
Result<std::string> DecodeBase64(std::string_view text);
// The strict canonical form only: no line breaks or other characters
// skipped, a length that is a multiple of four, and the unused bits of a
// padded last group zero, so that every byte string has exactly one text.
// Appends to `out`, which keeps what it held before on failure too.
Result<void> DecodeBase64CanonicalInto(std::string_view text, std::string& out);

}  // namespace base
