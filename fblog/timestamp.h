#pragma once
// Readable times for the log printer: a text of a whole number is read as
// seconds or milliseconds since 1970 (whichever lies nearer to now) and
// written as an ISO 8601 UTC time with milliseconds.
//
//   fblog::TryConvertTimestampToReadable("1700000000");  // "2023-11-14T22:13:20.000Z"
//   fblog::TryConvertTimestampToReadable("1.7e+09");     // "1.7e+09", unchanged
#include <chrono>
#include <string>
#include <string_view>

namespace fblog {

// Any text that is not a base-10 signed 64-bit integer ("+" or "-" and
// digits only, in range) is returned unchanged; so is the empty text.
std::string TryConvertTimestampToReadable(std::string_view text);
// The same, measured against `now` instead of the clock.
std::string TryConvertTimestampToReadable(std::string_view text,
                                          std::chrono::system_clock::time_point now);

}  // namespace fblog
