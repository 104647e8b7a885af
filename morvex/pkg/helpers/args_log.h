#pragma once
// Typed argument records in log lines: the fields that a record marks with
// a `log` tag become short printable texts under that tag.
//
//   struct AConnect : ARpc {
//     std::string ArgsState() const { return "Connect"; }
//     std::string addr;
//     std::vector<std::string> peers;
//     LARIMO_RECORD(AConnect, "rpc.AConnect", LARIMO_EMBED(ARpc),
//                   LARIMO_FIELD(addr, R"(log:"addr")"), LARIMO_FIELD(peers, R"(log:"peers")"))
//   };
//   ArgsToLogMap(AConnect{.addr = "127.0.0.1:80", .peers = {"a", "b"}});
//   // {addr: "127.0.0.1:80", peers: "\"a\", \"b\""}
//   mach->SemLogger().SetArgsMapper(helpers::LogArgsMapper);
//
// Texts by field type (a field holding its type's zero value adds nothing):
// integers in decimal; texts as they are; true as "true"; durations as
// duration texts; lists of booleans or integers as items separated by one
// space; lists of texts, and lists of values with a `String()` member, as a
// quoted list ("a", "b" ... (2 more)); other values with a `String()` member
// (also behind a pointer) and errors as that text. Newlines become spaces
// and a text longer than the maximum is cut to it, ending in "...". Lengths
// count bytes, so a cut can split a multi-byte character.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/format/format.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/args.h"

namespace morvex::helpers {

// Log tag to printable value.
using LogMap = std::map<std::string, std::string>;

// Default longest value, in bytes; half of it is the longest list item and
// the most list items shown.
inline constexpr int kLogArgsMaxLen = machine::kLogArgsMaxLen;

namespace internal {

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct Pointee {
  using Type = void;
};
template <typename T>
struct Pointee<T*> {
  using Type = T;
};
template <typename T>
struct Pointee<std::shared_ptr<T>> {
  using Type = T;
};
template <typename T, typename D>
struct Pointee<std::unique_ptr<T, D>> {
  using Type = T;
};
template <typename T>
struct Pointee<std::optional<T>> {
  using Type = T;
};
template <typename T>
inline constexpr bool kIsPointer = !std::is_void_v<typename Pointee<T>::Type>;

template <typename T>
concept HasStringMethod = requires(const T& value) {
  { value.String() } -> std::convertible_to<std::string>;
};

template <typename T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <typename T>
concept ListLike = !std::is_same_v<T, std::string> && !MapLike<T> && requires(const T& list) {
  typename T::value_type;
  list.begin();
  list.end();
  list.size();
};

template <typename T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Cuts to `max_len` bytes, the last three "..." when max_len > 4.
std::string CutText(std::string text, size_t max_len);
void ReplaceNewlines(std::string& text);
// " ... (<count> more)".
std::string MoreSuffix(size_t count);

// The text of a value shown through its String() member (or an error's
// text), following a pointer; none for a null pointer or another type.
template <typename V>
std::optional<std::string> StringerText(const V& value) {
  if constexpr (std::is_same_v<V, base::Error>) {
    if (!value) return std::nullopt;
    return value.Message();
  } else if constexpr (kIsPointer<V>) {
    using P = typename Pointee<V>::Type;
    if constexpr (HasStringMethod<P> || std::is_same_v<P, base::Error>) {
      if (!value) return std::nullopt;
      return StringerText(*value);
    } else {
      return std::nullopt;
    }
  } else if constexpr (HasStringMethod<V>) {
    return std::string(value.String());
  } else {
    return std::nullopt;
  }
}

template <typename L>
std::optional<std::string> QuotedList(const L& list, size_t max_len) {
  using Item = typename L::value_type;
  constexpr bool kTexts = std::is_same_v<Item, std::string>;
  if (list.size() == 0) return std::nullopt;
  const size_t half = max_len / 2;
  const size_t count = list.size();
  std::string out;
  bool shown = false;
  size_t position = 0;
  for (const Item& item : list) {
    std::optional<std::string> text;
    if constexpr (kTexts) {
      text = item;
    } else {
      text = StringerText(item);
      if (!text || text->empty()) {
        ++position;
        continue;
      }
    }
    if (position >= half) {
      out += MoreSuffix(count - position);
      shown = true;
      break;
    }
    if (shown) out += ", ";
    out += '"';
    out += CutText(std::move(*text), half);
    out += '"';
    shown = true;
    ++position;
  }
  if (!shown) return std::nullopt;
  return out;
}

template <typename L>
std::string JoinedNumbers(const L& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ' ';
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(item)>, bool>) {
      out += item ? "true" : "false";
    } else {
      out += base::Sprint(item);
    }
  }
  return out;
}

struct LogText {
  std::string text;
  bool quoted = false;  // a quoted list: cut item by item, never as a whole
};

std::string DurationText(std::chrono::nanoseconds duration);

template <typename V>
std::optional<LogText> FieldLogText(const V& value, size_t max_len) {
  if constexpr (std::is_same_v<V, bool>) {
    if (!value) return std::nullopt;
    return LogText{"true"};
  } else if constexpr (kIsInteger<V>) {
    if (value == 0) return std::nullopt;
    return LogText{base::Sprint(value)};
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (value.empty()) return std::nullopt;
    return LogText{value};
  } else if constexpr (IsDuration<V>::value) {
    if (value == V::zero()) return std::nullopt;
    return LogText{DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(value))};
  } else if constexpr (ListLike<V>) {
    using Item = typename V::value_type;
    if constexpr (std::is_same_v<Item, bool> || kIsInteger<Item>) {
      if (value.size() == 0) return std::nullopt;
      return LogText{JoinedNumbers(value)};
    } else {
      std::optional<std::string> text = QuotedList(value, max_len);
      if (!text) return std::nullopt;
      return LogText{std::move(*text), true};
    }
  } else {
    std::optional<std::string> text = StringerText(value);
    if (!text || text->empty()) return std::nullopt;
    return LogText{std::move(*text)};
  }
}

template <typename R>
void RecordLogFields(const R& record, size_t max_len, LogMap& out) {
  base::ForEachFlatField(record, [&](const base::FieldInfo& info, const auto& field) {
    std::string key(base::TagName(info.tag.Get("log")));
    if (key.empty()) return;
    std::optional<LogText> text = FieldLogText(field, max_len);
    if (!text) return;
    ReplaceNewlines(text->text);
    if (!text->quoted) text->text = CutText(std::move(text->text), max_len);
    out.insert_or_assign(std::move(key), std::move(text->text));
  });
}

size_t EffectiveMaxLen(int max_len);

// Walks the record held by an Any (by value or by std::shared_ptr).
using AnyLogFn = void (*)(const base::Any& value, size_t max_len, LogMap& out);
void RegisterAnyLog(const std::type_info& type, AnyLogFn log);
AnyLogFn FindAnyLog(const std::type_info& type);

template <typename T>
void AnyValueLog(const base::Any& value, size_t max_len, LogMap& out) {
  if (const T* record = value.Get<T>()) RecordLogFields(*record, max_len, out);
}
template <typename T>
void AnyPointerLog(const base::Any& value, size_t max_len, LogMap& out) {
  if (const std::shared_ptr<T>* record = value.Get<std::shared_ptr<T>>()) {
    if (*record) RecordLogFields(**record, max_len, out);
  }
}

}  // namespace internal

// Lets LogArgs find records of type T in argument maps (by value and by
// std::shared_ptr), and registers T with the machine's own mapper too.
// Idempotent; records read by ArgsUnmarshal are registered by it.
template <base::DescribedRecord T>
void RegisterArgsType() {
  static const bool registered = [] {
    internal::RegisterAnyLog(typeid(T), &internal::AnyValueLog<T>);
    internal::RegisterAnyLog(typeid(std::shared_ptr<T>), &internal::AnyPointerLog<T>);
    machine::RegisterArgsRecord<T>();
    return true;
  }();
  (void)registered;
}

// The log map of one record, or of the record behind one pointer; empty for
// anything that is not a described record. `max_len` 0 means kLogArgsMaxLen.
template <typename T>
LogMap ArgsToLogMap(const T& value, int max_len = 0) {
  const size_t limit = internal::EffectiveMaxLen(max_len);
  LogMap out;
  if constexpr (std::is_same_v<T, base::Any>) {
    if (internal::AnyLogFn log = internal::FindAnyLog(value.Type())) log(value, limit, out);
  } else if constexpr (internal::kIsPointer<T>) {
    using P = typename internal::Pointee<T>::Type;
    if constexpr (base::DescribedRecord<P>) {
      if (value) internal::RecordLogFields(*value, limit, out);
    }
  } else if constexpr (base::DescribedRecord<T>) {
    internal::RecordLogFields(value, limit, out);
  }
  return out;
}

// The log maps of every value of `args` merged (keys of `args` play no part;
// plain values add nothing). Records must be registered (RegisterArgsType)
// to be found; records that only the machine's mapper knows (stored through
// machine::Pass) are shown the way that mapper shows them.
LogMap LogArgs(const machine::A& args, int max_len = 0);

// LogArgs with the default length, in the shape of machine::LogArgsMapperFn.
std::optional<LogMap> LogArgsMapper(const machine::A& args);

}  // namespace morvex::helpers
