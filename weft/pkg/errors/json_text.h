#pragma once
// JSON text pieces written with the JSON writer's standard settings: strings
// quoted with "<", ">", "&", U+2028 and U+2029 escaped and invalid UTF-8
// replaced by U+FFFD, and numbers in their shortest form. Forwards to
// base/json/escape.h; shared by the error encoder and weft's other JSON
// output.
//
//   std::string out;
//   weft::errors::AppendJsonString(out, "a<b");  // "a\u003cb" with quotes
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/escape.h"

namespace weft::errors {

// The quoted JSON string of `text`.
inline void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  base::AppendJsonString(out, text, base::kHtmlSafeJson);
  out += '"';
}

// Fails for NaN and infinities, which JSON cannot hold. A float is written
// to float precision.
using base::AppendJsonFloat;
using base::AppendJsonInt;
using base::AppendJsonUint;

}  // namespace weft::errors
