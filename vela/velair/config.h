#pragma once
// Number readers of diagram settings (`vars.vela-config`).
#include <cstdint>
#include <optional>
#include <string_view>

namespace vela::velair {

// A signed decimal 64-bit integer: optional "+" or "-", digits only.
std::optional<int64_t> ParseConfigInt(std::string_view text);
// A 64-bit float: decimal or hexadecimal notation, "Inf", "Infinity" and
// "NaN" in any case, optional sign; out-of-range values are refused.
std::optional<double> ParseConfigFloat(std::string_view text);

}  // namespace vela::velair
