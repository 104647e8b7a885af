#pragma once
// Number and boolean readers of diagram settings (`vars.vela-config`) and
// of style values.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vela::velair {

// A signed decimal 64-bit integer: optional "+" or "-", digits only.
std::optional<int64_t> ParseConfigInt(std::string_view text);
// A boolean: "1", "t", "T", "TRUE", "true", "True" and their "0", "f",
// "F", "FALSE", "false", "False" counterparts, nothing else.
std::optional<bool> ParseConfigBool(std::string_view text);
// A 64-bit float: decimal or hexadecimal notation, "Inf", "Infinity" and
// "NaN" in any case, optional sign; out-of-range values are refused.
std::optional<double> ParseConfigFloat(std::string_view text);

}  // namespace vela::velair
