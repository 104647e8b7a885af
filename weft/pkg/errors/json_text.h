#pragma once
// JSON text pieces written with the JSON writer's standard settings: strings
// with "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced by
// U+FFFD, and numbers in their shortest form. Shared by the error encoder
// and weft's other JSON output.
//
//   std::string out;
//   weft::errors::AppendJsonString(out, "a<b");  // "a\u003cb" with quotes
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace weft::errors {

void AppendJsonString(std::string& out, std::string_view text);
// Fails for NaN and infinities, which JSON cannot hold.
base::Result<void> AppendJsonFloat(std::string& out, double value);
void AppendJsonInt(std::string& out, int64_t value);
void AppendJsonUint(std::string& out, uint64_t value);

}  // namespace weft::errors
