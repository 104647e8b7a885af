#pragma once
// The system's one formatter for its own texts: a printf-style subset with a
// default text form for values of any type, and errors that wrap errors.
//
//   std::string line = base::Sprintf("[queue:%s] %s", type, states);
//   base::Error err = base::Errorf("%w: %s", ErrSchema, name);  // wraps ErrSchema
//   base::Println("ready", 3);                                  // "ready 3\n"
//
// Directives: "%%", then flags ("+" shows record field names, "-" pads on the
// right; " ", "#", "0" are accepted and ignored), a width (pads d, s and v
// with spaces, counting code points), a precision (read and ignored) and a
// verb. Every verb prints the value's default form, except that v and s use
// an error's text or a `String()` member, s prints byte lists as text, and w
// wraps an error. Missing, extra and wrong-typed values print as
// "%!v(MISSING)", "%!(EXTRA int=5)" and "%!w(int=5)"; formatting never fails.
//
// Default forms: <nil>; true/false; decimal integers; shortest round-trip
// floats (1e+06, 123456, 1e-05, +Inf, NaN); (1-2i); text as is; [a b];
// map[k:v] sorted by key; {1 x} or {A:1 B:x} for described records;
// &{...} for pointers to lists, maps and records, 0x... for other pointers.
//
// Never pass outside text (configuration, LLM output, network data) as the
// template: use "%s".
#include <algorithm>
#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/errors/error.h"
#include "base/record/record.h"

namespace base {

struct FormatSpec {
  char verb = 'v';
  bool plus = false;
};

// A value's default text, appended to `out`. Overload `FormatTo` for a type
// by giving it a member `void FormatTo(std::string& out, FormatSpec) const`
// (an Any does) or a `std::string String() const`.
template <typename T>
void FormatValue(std::string& out, const T& value, FormatSpec spec);

// The name of T as it appears in "%!(EXTRA int=5)": Go-like spellings for
// the built-in kinds (int, int64, uint8, float64, string, bool, []T,
// map[K]V, *T), a described record's own name, else "T.FormatName()".
template <typename T>
std::string TypeName();

// Shortest decimal that reads back as the same value, written plainly when
// the decimal exponent is in [-4, 5] and as d.ddde±XX otherwise.
std::string FormatFloat(double value);
std::string FormatFloat32(float value);

// Fixed point with exactly `precision` decimals, correctly rounded (half to
// even on the exact binary value, as printf's "%.*f"); a negative precision
// gives the fewest decimals that read back as the same value. NaN, +Inf and
// -Inf as those words. A plain function: Sprintf's %f is not affected.
//   FormatFixed(2.5, 0) == "2", FormatFixed(0.1, 3) == "0.100"
std::string FormatFixed(double value, int precision);

// The text padded with spaces to `width` code points.
std::string Pad(std::string text, int width, bool left_justify);

namespace internal {

// One argument of a formatting call, erased to what the formatter needs.
struct FormatArg {
  const void* value;
  void (*format)(std::string& out, const void* value, FormatSpec spec);
  std::string (*type_name)(const void* value);
  const Error* error;  // set when the argument is an Error
  bool is_nil;         // no value at all (a null pointer, an empty Error, ...)
  bool is_string;
};

struct Formatted {
  std::string text;
  std::vector<Error> wrapped;
};

Formatted FormatString(std::string_view tmpl, std::span<const FormatArg> args);
Error MakeError(Formatted formatted);
std::string SprintArgs(std::span<const FormatArg> args, bool spaces_between_all);
void WriteLine(std::string line);

// A text type of a package's own (an id held in a compact form) that reads
// as a std::string_view and declares `using FormatsAsString = void;`: it
// then prints, spaces, sorts and is named exactly as a std::string.
template <typename T>
concept DeclaresString = requires {
  typename T::FormatsAsString;
}
&&std::is_convertible_v<const T&, std::string_view>;

template <typename T>
struct IsStringLike
    : std::bool_constant<std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                         DeclaresString<T>> {};

template <size_t N>
struct IsStringLike<char[N]> : std::true_type {};
template <size_t N>
struct IsStringLike<const char[N]> : std::true_type {};

template <typename T>
inline constexpr bool kIsStringLike = IsStringLike<std::remove_cvref_t<T>>::value;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsSmartPointer : std::false_type {};
template <typename T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <typename T, typename D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

template <typename T>
struct IsComplex : std::false_type {};
template <typename T>
struct IsComplex<std::complex<T>> : std::true_type {};

template <typename T>
struct IsDuration : std::false_type {};
template <typename Rep, typename Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <typename T>
struct IsFunction : std::false_type {};
template <typename T>
struct IsFunction<std::function<T>> : std::true_type {};

template <typename T>
concept MapLike = requires(const T& map) {
  typename T::key_type;
  typename T::mapped_type;
  map.begin()->first;
  map.begin()->second;
};

template <typename T>
concept RangeLike = !kIsStringLike<T> && !MapLike<T> && requires(const T& range) {
  std::begin(range);
  std::end(range);
};

template <typename T>
concept HasFormatTo = requires(const T& value, std::string& out, FormatSpec spec) {
  value.FormatTo(out, spec);
};

template <typename T>
concept HasString = requires(const T& value) {
  { value.String() } -> std::convertible_to<std::string>;
};

template <typename T>
concept HasFormatName = requires {
  { T::FormatName() } -> std::convertible_to<std::string>;
};

// Whether a pointer to T prints as "&" and T's text.
template <typename T>
inline constexpr bool kPrintsBehindAmpersand = RangeLike<T> || MapLike<T> || DescribedRecord<T>;

void AppendAddress(std::string& out, const void* address);
void AppendSigned(std::string& out, int64_t value);
void AppendUnsigned(std::string& out, uint64_t value);
void AppendComplex(std::string& out, double real, double imaginary);
// Durations print as "1h2m0.5s", the form of base::FormatDuration.
void AppendDuration(std::string& out, std::chrono::nanoseconds duration);

template <typename Key, typename Value>
void FormatMap(std::string& out, const std::vector<std::pair<const Key*, const Value*>>& entries,
               FormatSpec spec);

template <typename T>
bool IsNilValue(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Error>) {
    return value.IsNil();
  } else if constexpr (std::is_pointer_v<V> && !kIsStringLike<V>) {
    return value == nullptr;
  } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
    return false;
  } else if constexpr (IsSmartPointer<V>::value) {
    return value == nullptr;
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return true;
  } else if constexpr (requires { value.IsNil(); }) {
    return value.IsNil();
  } else {
    return false;
  }
}

template <typename T>
void FormatThunk(std::string& out, const void* value, FormatSpec spec) {
  FormatValue(out, *static_cast<const T*>(value), spec);
}

// A box (an Any) names the type it holds.
template <typename T>
std::string TypeNameThunk(const void* value) {
  if constexpr (requires(const T& v) {
                  { v.TypeName() } -> std::convertible_to<std::string>;
                }) {
    return static_cast<const T*>(value)->TypeName();
  } else {
    return TypeName<T>();
  }
}

template <typename T>
FormatArg MakeArg(const T& value) {
  using V = std::remove_cvref_t<T>;
  FormatArg arg{&value,  &FormatThunk<V>,   &TypeNameThunk<V>,
                nullptr, IsNilValue(value), kIsStringLike<V>};
  if constexpr (std::is_same_v<V, Error>) arg.error = &value;
  return arg;
}

}  // namespace internal

// Whether FormatValue accepts T (checked at compile time; an unsupported
// type is a compile error in Sprintf and friends).
template <typename T>
constexpr bool IsFormattable() {
  using V = std::remove_cvref_t<T>;
  using namespace internal;
  if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, Error> || HasFormatTo<V> ||
                HasString<V> || std::is_arithmetic_v<V> || std::is_enum_v<V> ||
                IsComplex<V>::value || kIsStringLike<V> || DescribedRecord<V> ||
                IsFunction<V>::value) {
    return true;
  } else if constexpr (IsOptional<V>::value) {
    return IsFormattable<typename V::value_type>();
  } else if constexpr (std::is_pointer_v<V>) {
    return true;
  } else if constexpr (IsSmartPointer<V>::value) {
    return true;
  } else if constexpr (MapLike<V>) {
    return IsFormattable<typename V::key_type>() && IsFormattable<typename V::mapped_type>();
  } else if constexpr (RangeLike<V>) {
    return IsFormattable<decltype(*std::begin(std::declval<const V&>()))>();
  } else {
    return false;
  }
}

template <typename T>
void FormatValue(std::string& out, const T& value, FormatSpec spec) {
  using V = std::remove_cvref_t<T>;
  using namespace internal;
  if constexpr (HasString<V> && !std::is_same_v<V, Error>) {
    if (spec.verb == 'v' || spec.verb == 's') {
      out += value.String();
      return;
    }
  }
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (std::is_same_v<V, Error>) {
    out += value.Message();
  } else if constexpr (HasFormatTo<V>) {
    value.FormatTo(out, spec);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, char>) {
    out += value;
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    AppendSigned(out, value);
  } else if constexpr (std::is_integral_v<V>) {
    AppendUnsigned(out, value);
  } else if constexpr (std::is_enum_v<V>) {
    FormatValue(out, static_cast<std::underlying_type_t<V>>(value), spec);
  } else if constexpr (std::is_same_v<V, float>) {
    out += FormatFloat32(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    out += FormatFloat(static_cast<double>(value));
  } else if constexpr (IsDuration<V>::value) {
    AppendDuration(out, std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (IsComplex<V>::value) {
    AppendComplex(out, static_cast<double>(value.real()), static_cast<double>(value.imag()));
  } else if constexpr (kIsStringLike<V>) {
    out += std::string_view(value);  // a char array holds a terminated literal
  } else if constexpr (IsOptional<V>::value) {
    if (value) {
      FormatValue(out, *value, spec);
    } else {
      out += "<nil>";
    }
  } else if constexpr (std::is_pointer_v<V> || IsSmartPointer<V>::value) {
    if (value == nullptr) {
      out += "<nil>";
    } else {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<decltype(&*value)>>;
      if constexpr (std::is_void_v<Pointee> || std::is_function_v<Pointee>) {
        AppendAddress(out, reinterpret_cast<const void*>(&*value));
      } else if constexpr (kPrintsBehindAmpersand<Pointee>) {
        out += '&';
        FormatValue(out, *value, spec);
      } else {
        AppendAddress(out, static_cast<const void*>(&*value));
      }
    }
  } else if constexpr (IsFunction<V>::value) {
    AppendAddress(out, static_cast<const void*>(&value));
  } else if constexpr (MapLike<V>) {
    std::vector<std::pair<const typename V::key_type*, const typename V::mapped_type*>> entries;
    entries.reserve(value.size());
    for (const auto& [key, mapped] : value) entries.emplace_back(&key, &mapped);
    FormatMap(out, entries, spec);
  } else if constexpr (RangeLike<V>) {
    using Element = std::decay_t<decltype(*std::begin(value))>;
    if constexpr (std::is_same_v<Element, uint8_t>) {
      if (spec.verb == 's') {
        for (uint8_t byte : value) out += static_cast<char>(byte);
        return;
      }
    }
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ' ';
      first = false;
      FormatValue(out, element, spec);
    }
    out += ']';
  } else if constexpr (DescribedRecord<V>) {
    out += '{';
    bool first = true;
    ForEachField(value, [&](const FieldInfo& info, const auto& field) {
      if (!first) out += ' ';
      first = false;
      if (spec.plus) {
        out += info.name;
        out += ':';
      }
      FormatValue(out, field, spec);
    });
    out += '}';
  } else if constexpr (HasString<V>) {
    out += value.String();
  } else {
    static_assert(sizeof(V) == 0,
                  "this type cannot be formatted: give it String(), FormatTo() or a record "
                  "description");
  }
}

namespace internal {

// Keys sort numerically for numbers, by bytes for text, and by their
// default text for anything else; the sort is stable.
template <typename Key, typename Value>
void FormatMap(std::string& out, const std::vector<std::pair<const Key*, const Value*>>& entries,
               FormatSpec spec) {
  std::vector<std::pair<const Key*, const Value*>> sorted = entries;
  if constexpr (std::is_arithmetic_v<Key>) {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
  } else if constexpr (kIsStringLike<Key>) {
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return std::string_view(*a.first) < std::string_view(*b.first);
    });
  } else {
    std::vector<std::pair<std::string, size_t>> texts;
    texts.reserve(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      std::string text;
      FormatValue(text, *sorted[i].first, FormatSpec{'v', false});
      texts.emplace_back(std::move(text), i);
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const Key*, const Value*>> reordered;
    reordered.reserve(sorted.size());
    for (const auto& [text, index] : texts) reordered.push_back(sorted[index]);
    sorted = std::move(reordered);
  }
  out += "map[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ' ';
    FormatValue(out, *sorted[i].first, spec);
    out += ':';
    FormatValue(out, *sorted[i].second, spec);
  }
  out += ']';
}

}  // namespace internal

template <typename T>
std::string TypeName() {
  using V = std::remove_cvref_t<T>;
  using namespace internal;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_same_v<V, Error>) {
    return "error";
  } else if constexpr (HasFormatName<V>) {
    return std::string(V::FormatName());
  } else if constexpr (DescribedRecord<V>) {
    return std::string(V::RecordName());
  } else if constexpr (std::is_same_v<V, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<V, char>) {
    return "char";
  } else if constexpr (std::is_integral_v<V>) {
    constexpr bool is_signed = std::is_signed_v<V>;
    std::string name = is_signed ? "int" : "uint";
    if constexpr (std::is_same_v<V, int> || std::is_same_v<V, unsigned>) return name;
    return name + std::to_string(sizeof(V) * 8);
  } else if constexpr (std::is_same_v<V, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<V>) {
    return "float64";
  } else if constexpr (IsDuration<V>::value) {
    return "time.Duration";
  } else if constexpr (IsComplex<V>::value) {
    return std::is_same_v<typename V::value_type, float> ? "complex64" : "complex128";
  } else if constexpr (kIsStringLike<V>) {
    return "string";
  } else if constexpr (IsOptional<V>::value) {
    return "*" + TypeName<typename V::value_type>();
  } else if constexpr (std::is_pointer_v<V>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<V>>;
    if constexpr (std::is_void_v<Pointee> || std::is_function_v<Pointee>) {
      return "unsafe.Pointer";
    } else {
      return "*" + TypeName<Pointee>();
    }
  } else if constexpr (IsSmartPointer<V>::value) {
    return "*" + TypeName<typename V::element_type>();
  } else if constexpr (IsFunction<V>::value) {
    return "func";
  } else if constexpr (MapLike<V>) {
    return "map[" + TypeName<typename V::key_type>() + "]" + TypeName<typename V::mapped_type>();
  } else if constexpr (RangeLike<V>) {
    return "[]" + TypeName<std::decay_t<decltype(*std::begin(std::declval<const V&>()))>>();
  } else {
    return "unknown";
  }
}

// The template's text; wrapped errors are dropped.
template <typename... Args>
std::string Sprintf(std::string_view tmpl, const Args&... args) {
  const std::array<internal::FormatArg, sizeof...(Args)> erased{internal::MakeArg(args)...};
  return internal::FormatString(tmpl, erased).text;
}

// An error with the formatted text; "%w" directives wrap their errors, so
// `Is` matches them.
template <typename... Args>
Error Errorf(std::string_view tmpl, const Args&... args) {
  const std::array<internal::FormatArg, sizeof...(Args)> erased{internal::MakeArg(args)...};
  return internal::MakeError(internal::FormatString(tmpl, erased));
}

// Each value's default form, with a space between two neighbours when
// neither is text.
template <typename... Args>
std::string Sprint(const Args&... args) {
  const std::array<internal::FormatArg, sizeof...(Args)> erased{internal::MakeArg(args)...};
  return internal::SprintArgs(erased, false);
}

// Each value's default form, spaces between all, and a line feed; written to
// standard output in one write.
template <typename... Args>
void Println(const Args&... args) {
  const std::array<internal::FormatArg, sizeof...(Args)> erased{internal::MakeArg(args)...};
  std::string line = internal::SprintArgs(erased, true);
  line += '\n';
  internal::WriteLine(std::move(line));
}

}  // namespace base
