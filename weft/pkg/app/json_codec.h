#pragma once
// JSON for the values that weft stores and persists (storages, persisted
// states, encryption input): the system's codec in base/json/codec.h, under
// the names weft code uses. See that header for the kinds and rules.
//
//   base::Result<std::string> json = weft::app::EncodeJson(std::vector<int>{1, 2});
//   std::vector<int> back;
//   TRY(weft::app::DecodeJson(*json, &back));
#include <chrono>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/codec.h"
#include "base/text/base64.h"

namespace weft::app {

// A point in time. The default value (the clock's epoch) stands for "no time
// at all", written as "0001-01-01T00:00:00Z" and read back as the default.
using TimePoint = std::chrono::system_clock::time_point;

using base::DecodeBase64;
using base::DecodeJson;
using base::EncodeBase64;
using base::EncodeJson;
using base::JsonDocument;
using base::JsonNode;
using base::JsonWriter;
using base::kMaxJsonDepth;
using base::RawJson;

// "2006-01-02T15:04:05.999999999Z" in UTC, fractional seconds only when they
// are not zero.
inline std::string FormatRfc3339(TimePoint time) { return base::FormatJsonTime(time); }
inline base::Result<TimePoint> ParseRfc3339(std::string_view text) {
  return base::ParseJsonTime(text);
}

namespace internal {

// The codec's kind tests, for code that asks whether a type has a JSON form.
template <typename T>
using IsVector = base::json_internal::IsList<T>;
template <typename T>
using IsStringMap = base::json_internal::IsStringMap<T>;
template <typename T>
using IsOptionalValue = base::json_internal::IsOptional<T>;

}  // namespace internal

}  // namespace weft::app
