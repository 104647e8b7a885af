#pragma once
// Times as RFC 3339 texts ("2006-01-02T15:04:05.999999999+07:00"), both ways,
// in the forms of Go's time.RFC3339 and time.RFC3339Nano.
//
//   auto now = std::chrono::system_clock::now();
//   std::string stamp = base::FormatRfc3339Nano(now, std::chrono::hours(2));
//   base::OffsetTime parsed = TRY(base::ParseRfc3339(stamp));  // same instant, +02:00
//
// The time is an instant (a system_clock time_point, nanoseconds since the
// Unix epoch: 1677-09-21 to 2262-04-11) and the offset says how far the
// written local time is ahead of UTC; a zero offset is written "Z".
#include <chrono>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

static_assert(std::is_same_v<std::chrono::system_clock::duration, std::chrono::nanoseconds>,
              "times are kept to the nanosecond");

// Wrapped by every ParseRfc3339 error.
inline const Error& ErrInvalidTime = Error::Sentinel("invalid RFC 3339 time");

// Longer texts are rejected; a time with nine fraction digits and an offset
// takes 35 bytes.
inline constexpr size_t kMaxTimeTextBytes = 64;

// An instant and the UTC offset it is written with.
struct OffsetTime {
  std::chrono::system_clock::time_point time;
  std::chrono::minutes utc_offset{0};

  bool operator==(const OffsetTime&) const = default;
};

// "2006-01-02T15:04:05Z07:00": whole seconds, the fraction dropped (not rounded).
// `utc_offset` must lie within ±23:59.
std::string FormatRfc3339(std::chrono::system_clock::time_point time,
                          std::chrono::minutes utc_offset = {});
// "2006-01-02T15:04:05.999999999Z07:00": the fraction to the nanosecond with
// trailing zeros removed, and no '.' when it is zero.
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point time,
                              std::chrono::minutes utc_offset = {});

// The local time zone's offset from UTC at that instant, cut to the minute
// (offsets with seconds, such as old local mean times, lose them).
std::chrono::minutes LocalUtcOffset(std::chrono::system_clock::time_point time);

// Reads either form: any number of fraction digits (beyond nine are ignored),
// "T" and "Z" in either case, "Z" or ±hh:mm. Dates and times are checked
// (month, day of that month, hour, minute, second below 60, offset below 24h).
Result<OffsetTime> ParseRfc3339(std::string_view text);

}  // namespace base
