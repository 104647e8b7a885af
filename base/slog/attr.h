#pragma once
// `Attr`: a key and a value attached to a log record.
//
//   logger.Info("saved", {{"file", path}, {"bytes", size}, slog::Duration("took", took)});
//   slog::Group("request", {{"method", "GET"}, {"status", 200}})
//
// Values are kept in a base::Any in a few canonical types, so that handlers
// need to know only those: text as std::string, signed integers as int64_t,
// unsigned ones as uint64_t, floating point as double, durations as
// std::chrono::nanoseconds, system_clock times at that clock's precision,
// and groups as std::vector<Attr>. Anything else is kept as it is and
// printed through the formatter.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/format/format.h"

namespace base::slog {

struct Attr;

namespace internal {

template <typename T>
struct IsDuration : std::false_type {};
template <typename Rep, typename Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <typename T>
struct IsSystemTime : std::false_type {};
template <typename Duration>
struct IsSystemTime<std::chrono::time_point<std::chrono::system_clock, Duration>> : std::true_type {
};

// The value in its canonical type (see above).
template <typename T>
base::Any CanonicalValue(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, base::Any>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
    if (value == nullptr) return base::Any();
    return std::string(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, char>) {
    return value;
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return static_cast<double>(value);
  } else if constexpr (IsDuration<V>::value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(value);
  } else if constexpr (IsSystemTime<V>::value) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(value);
  } else {
    return base::Any(std::forward<T>(value));
  }
}

}  // namespace internal

struct Attr {
  std::string key;
  base::Any value;

  Attr() = default;
  template <typename T>
  Attr(std::string key_text, T&& value_of_any_type)
      : key(std::move(key_text)),
        value(internal::CanonicalValue(std::forward<T>(value_of_any_type))) {}

  // The group's attributes when the value is a group, else null.
  const std::vector<Attr>* GroupAttrs() const { return value.Get<std::vector<Attr>>(); }

  // "key=value", the value in its text form (ValueText).
  std::string String() const;

  friend bool operator==(const Attr&, const Attr&) = default;
};

// Makers that name the kind at the call site.
Attr String(std::string key, std::string value);
Attr Int(std::string key, int64_t value);
Attr Int64(std::string key, int64_t value);
Attr Uint64(std::string key, uint64_t value);
Attr Float64(std::string key, double value);
Attr Bool(std::string key, bool value);
Attr Time(std::string key, std::chrono::system_clock::time_point value);
Attr Duration(std::string key, std::chrono::nanoseconds value);
// A group: its attributes print as "key.a=1" in text and as a nested object
// in JSON. A group with an empty key adds its attributes to the enclosing
// level; an empty group is left out.
Attr Group(std::string key, std::vector<Attr> attrs);

// A value's text form, as attribute values print in messages and in
// Attr::String: text as it stands, numbers in their shortest form,
// durations as "1.5s", times in RFC 3339 with nanoseconds and the local
// offset, groups as "[a=1 b=x]", errors as their message, anything else
// through the formatter ("<nil>" when empty).
std::string ValueText(const base::Any& value);

}  // namespace base::slog
