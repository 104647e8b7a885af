#pragma once
// The message printer for English texts shown to users: printf-style
// templates (format.h) whose integers print with digit grouping.
//
//   std::string n = base::EnglishPrinter.Sprintf("%v tokens", 1234567);  // "1,234,567 tokens"
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/format/format.h"

namespace base {

// An integer that prints with English digit grouping (1,234,567).
struct GroupedInteger {
  int64_t value = 0;
  bool is_unsigned = false;
  uint64_t unsigned_value = 0;
  void FormatTo(std::string& out, FormatSpec spec) const;
  static std::string FormatName() { return "int"; }
};

namespace english_internal {
template <typename T>
decltype(auto) Grouped(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>) {
    if constexpr (std::is_signed_v<V>) {
      return GroupedInteger{static_cast<int64_t>(value), false, 0};
    } else {
      return GroupedInteger{0, true, static_cast<uint64_t>(value)};
    }
  } else {
    return (value);
  }
}
}  // namespace english_internal

// The shared printer for English: printf-style templates whose integers print
// with digit grouping. Stateless, so any thread may use it.
struct EnglishPrinterType {
  template <typename... Args>
  std::string Sprintf(std::string_view tmpl, const Args&... args) const {
    return base::Sprintf(tmpl, english_internal::Grouped(args)...);
  }
};
inline constexpr EnglishPrinterType EnglishPrinter{};

}  // namespace base
