#pragma once
// Writing text as JSON strings, and the HTML-safe escapes that Go's
// encoding/json applies by default; numbers in the JSON writer's forms.
//
//   std::string body = base::EscapeJsonString("a<b\n", base::kHtmlSafeJson);
//   // body == R"(a\u003cb\n)"
//   std::string page_json = base::EscapeSerializedJson(value.dump(), base::kHtmlSafeJson);
//   TRY(base::AppendJsonFloat(body, 1e-7));  // appends "1e-7"
//
// Escapes always made: '"' and '\' are backslashed; \b \f \n \r \t get their
// short forms and other bytes below 0x20 become \u00XX (lower-case hex); each
// byte that is not part of valid UTF-8 becomes \ufffd. Everything else, DEL
// and valid non-ASCII included, is copied as it stands.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

struct JsonEscapeOptions {
  bool html = false;             // '<' '>' '&' as \u003c \u003e \u0026
  bool line_separators = false;  // U+2028 U+2029 as \u2028 \u2029
};

// Both escapes, as Go's encoding/json makes them by default: the output can
// sit inside an HTML <script> element or a JavaScript string.
inline constexpr JsonEscapeOptions kHtmlSafeJson{.html = true, .line_separators = true};

// The body of the JSON string for `text`, without the surrounding quotes.
std::string EscapeJsonString(std::string_view text, JsonEscapeOptions options = {});
// The same, appended to `out`.
void AppendJsonString(std::string& out, std::string_view text, JsonEscapeOptions options = {});
// The full JSON string for `text`, quotes included.
std::string QuoteJsonString(std::string_view text, JsonEscapeOptions options = {});

// Applies the escapes chosen in `options` to an already serialised JSON text
// (for example nlohmann's dump()). In valid JSON these characters occur only
// inside strings, where the escapes mean the same, so no parsing is needed.
// The other escapes are left as the serialiser made them.
std::string EscapeSerializedJson(std::string_view json, JsonEscapeOptions options);

// Wrapped by the errors for values that JSON cannot hold (NaN, infinities).
inline const Error& ErrUnsupportedJsonValue = Error::Sentinel("json: unsupported value");

// The shortest text that reads back as the same number: plain digits for
// magnitudes in [1e-6, 1e21) and zero, else the exponent form with at least
// one exponent digit ("1e+21", "1e-7"). A float is written to float
// precision (0.1f is "0.1"). NaN and infinities append nothing and fail.
Result<void> AppendJsonFloat(std::string& out, double value);
Result<void> AppendJsonFloat(std::string& out, float value);
void AppendJsonInt(std::string& out, int64_t value);
void AppendJsonUint(std::string& out, uint64_t value);

}  // namespace base
