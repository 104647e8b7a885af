#pragma once
// Durations as texts, in the form Go's time.Duration uses ("1h0m0s", "1.5s",
// "300ms"), both ways.
//
//   std::string text = base::FormatDuration(std::chrono::seconds(90));  // "1m30s"
//   std::chrono::nanoseconds timeout = TRY(base::ParseDuration("1m30s"));
//
// FormatDuration: "0s" for zero; below one second a single unit with the
// needed decimals ("1.5ms", "2µs", "100ns"); otherwise hours, minutes and
// seconds, leading zero units omitted ("1h0m0s", "2m3.5s", "45s"); "-" before
// negative durations.
//
// ParseDuration: an optional sign, then one or more decimal numbers, each with
// an optional fraction and a unit: ns, us (or µs, μs), ms, s, m, h. "0"
// alone is accepted without a unit. Results beyond ±292 years are rejected.
#include <chrono>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Wrapped by every ParseDuration error.
inline const Error& ErrInvalidDuration = Error::Sentinel("invalid duration");

// Longer texts are rejected: the longest formatted duration is 25 bytes.
inline constexpr size_t kMaxDurationTextBytes = 64;

std::string FormatDuration(std::chrono::nanoseconds duration);
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace base
