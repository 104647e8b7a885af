#pragma once
// Mutation arguments: the argument map `A`, typed argument records stored in
// it under their index keys, the library's own records (`AException`,
// `ACheck`), and the args mappers that turn a map into short key/value texts
// for log lines and tracers.
//
//   struct ARpc : machine::ArgsBase {            // a package's base record
//     std::string ArgsPrefix() const { return "rpc"; }
//   };
//   struct AConnect : ARpc {                      // one state's arguments
//     std::string ArgsState() const { return "Connect"; }
//     std::string addr;
//     LARIMO_RECORD(AConnect, "rpc.AConnect", LARIMO_EMBED(ARpc),
//                   LARIMO_FIELD(addr, R"(log:"addr")"))
//   };
//   A args = Pass(AConnect{.addr = "127.0.0.1:80"});  // key "rpc__Connect"
//   auto [connect, ok] = ParseArgsCheck<AConnect>(args);
//
// A record is stored by value, or by std::shared_ptr when its holder must see
// later writes (ACheck). Only fields with a `log` tag ever reach a log line.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/record/record.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

struct Event;
struct Step;
class Transition;

// The arguments of a mutation. Filled before a mutation call; the library
// only reads it afterwards.
using A = std::map<std::string, base::Any, std::less<>>;

// What every typed argument record answers: its package's key prefix and
// the state it belongs to.
template <typename T>
concept ArgsApi = requires(const T& record) {
  { record.ArgsPrefix() } -> std::convertible_to<std::string>;
  { record.ArgsState() } -> std::convertible_to<std::string>;
};

// The base of every typed record. A package's base record derives from it and
// hides ArgsPrefix with its own prefix.
struct ArgsBase {
  // The default prefix: 10 hex digits of the MD5 of the stack line of the
  // function that asks for it (one stack capture per call).
  std::string ArgsPrefix() const;
  std::string ArgsState() const { return "Any"; }
  // A copy of the base part only.
  ArgsBase Clone() const { return ArgsBase{}; }

  LARIMO_RECORD(ArgsBase, "machine.ArgsBase")
};

// The library's own base record: prefix "_sm".
struct Args : ArgsBase {
  std::string ArgsPrefix() const { return "_sm"; }

  LARIMO_RECORD(Args, "machine.Args", LARIMO_EMBED(ArgsBase))
};

// The record's key in an argument map: prefix, "__", state. Kept out of line
// so that the default prefix, which names the function asking for it, is the
// same for every caller of a record type.
template <ArgsApi T>
[[gnu::noinline]] std::string ArgIndex(const T& record) {
  std::string index = record.ArgsPrefix();
  index += "__";
  index += record.ArgsState();
  return index;
}
template <ArgsApi T>
std::string ArgIndex(const std::shared_ptr<T>& record) {
  return record ? ArgIndex(*record) : ArgIndex(T{});
}

// Details of a failure that unwound out of a handler.
struct ExceptionArgsPanic {
  S called_states;  // the called states of the mutation whose handler failed
  S states_before;  // the states active before that transition
  std::shared_ptr<Transition> transition;
  std::shared_ptr<Step> last_step;  // left empty by the engine
  std::string stack_trace;          // left empty by the engine
};

// The arguments of the Exception state.
struct AException : Args {
  std::string ArgsState() const { return "Exception"; }

  base::Error err;
  std::string err_trace;                      // where the error was raised or the failure caught
  std::shared_ptr<ExceptionArgsPanic> panic;  // set for a failure caught in a handler
  std::string fn;
  S target_states;
  S called_states;
  Time time_before;
  Time time_after;
  std::shared_ptr<Event> event;

  // `panic` and `event` are left out: they never reach logs.
  LARIMO_RECORD(AException, "machine.AException", LARIMO_EMBED(Args),
                LARIMO_FIELD(err, R"(log:"err")"), LARIMO_FIELD(err_trace),
                LARIMO_FIELD(fn, R"(log:"fn")"), LARIMO_FIELD(target_states),
                LARIMO_FIELD(called_states), LARIMO_FIELD(time_before), LARIMO_FIELD(time_after))
};

// The arguments of a check mutation. Store it by pointer to read the answer:
// the engine writes `canceled`, then closes `check_done`.
struct ACheck : Args {
  base::Signal check_done;
  // True when the checked transition was accepted (the engine's wording).
  bool canceled = false;

  LARIMO_RECORD(ACheck, "machine.ACheck", LARIMO_EMBED(Args), LARIMO_FIELD(canceled))
};

// Turns an argument map into short texts by key for logs and tracers; no map
// at all when it shows nothing by design.
using LogArgsMapperFn =
    std::function<std::optional<std::map<std::string, std::string>>(const A& args)>;

// Plain keys the default mapper shows, in this order.
inline const std::vector<std::string> kLogArgs = {"name", "id",   "port", "addr",
                                                  "err",  "path", "url",  "uri"};
// Longest shown value, in bytes.
inline constexpr int kLogArgsMaxLen = 20;

// The default mapper: the listed plain keys, values printed with "%v" and cut
// to `max_len` bytes. With no names it returns no map.
LogArgsMapperFn NewLogArgsMapper(int max_len, std::vector<std::string> names);

// " (a=1 b=2)" with keys in byte order; empty for no map or an empty one.
std::string MutationFormatArgs(const std::optional<std::map<std::string, std::string>>& args);

// The mapper many machines install: for every typed record in the map (by
// value or by pointer), each `log`-tagged field that is not its type's zero
// value (a value with a String() method counts as zero when that is empty),
// under its log key, as short text (line breaks become spaces; cut to
// kLogArgsMaxLen bytes; list elements to half that). Never fails. Records
// are found when stored through Pass or registered with RegisterArgsRecord.
std::optional<std::map<std::string, std::string>> LogArgsMapper(const A& args);

namespace internal {

// Adds the log texts of the record held in `value` to `out`.
using ArgsLogFn = void (*)(const base::Any& value, std::map<std::string, std::string>& out);
void RegisterArgsLog(const std::type_info& type, ArgsLogFn log);

std::string CutLogValue(std::string text, size_t max_len);

template <typename V>
std::optional<std::string> RenderLogValue(const V& value, size_t max_len);

template <typename V>
std::optional<std::string> RenderLogList(const V& list, size_t max_len) {
  if (list.empty()) return std::nullopt;
  std::string out;
  for (const auto& element : list) {
    std::optional<std::string> text = RenderLogValue(element, max_len / 2);
    if (!out.empty()) out += ", ";
    out += text ? CutLogValue(*text, max_len / 2) : std::string();
  }
  return out;
}

template <typename V>
std::optional<std::string> RenderLogValue(const V& value, size_t max_len) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (value.empty()) return std::nullopt;
    return value;
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!value) return std::nullopt;
    return std::string("true");
  } else if constexpr (std::is_arithmetic_v<V>) {
    if (value == 0) return std::nullopt;
    return base::Sprint(value);
  } else if constexpr (std::is_same_v<V, base::Error>) {
    if (!value) return std::nullopt;
    return value.Message();
  } else if constexpr (base::internal::IsSmartPointer<V>::value || std::is_pointer_v<V>) {
    if (value == nullptr) return std::nullopt;
    return RenderLogValue(*value, max_len);
  } else if constexpr (base::internal::IsOptional<V>::value) {
    if (!value) return std::nullopt;
    return RenderLogValue(*value, max_len);
  } else if constexpr (requires {
                         typename V::value_type;
                         value.empty();
                         value.begin();
                       } &&
                       !base::internal::MapLike<V>) {
    return RenderLogList(value, max_len);
  } else if constexpr (requires {
                         { value.String() } -> std::convertible_to<std::string>;
                       }) {
    // A value with a text of its own (an enumeration record, a result).
    std::string text = value.String();
    if (text.empty()) return std::nullopt;
    return text;
  } else {
    return std::nullopt;  // a type the mapper cannot render
  }
}

template <typename T>
void LogFieldsOf(const T& record, std::map<std::string, std::string>& out) {
  base::ForEachFlatField(record, [&](const base::FieldInfo& info, const auto& field) {
    std::string_view key = base::TagName(info.tag.Get("log"));
    if (key.empty()) return;
    std::optional<std::string> text = RenderLogValue(field, static_cast<size_t>(kLogArgsMaxLen));
    if (!text) return;
    out.emplace(std::string(key), CutLogValue(std::move(*text), kLogArgsMaxLen));
  });
}

template <typename T>
void LogValueFields(const base::Any& value, std::map<std::string, std::string>& out) {
  if (const T* record = value.Get<T>()) LogFieldsOf(*record, out);
}

template <typename T>
void LogPointerFields(const base::Any& value, std::map<std::string, std::string>& out) {
  if (const std::shared_ptr<T>* record = value.Get<std::shared_ptr<T>>()) {
    if (*record) LogFieldsOf(**record, out);
  }
}

}  // namespace internal

// Lets LogArgsMapper find records of type T (by value and by pointer) that
// were put into a map without Pass. Idempotent.
template <typename T>
void RegisterArgsRecord() {
  static const bool registered = [] {
    if constexpr (base::DescribedRecord<T>) {
      internal::RegisterArgsLog(typeid(T), &internal::LogValueFields<T>);
      internal::RegisterArgsLog(typeid(std::shared_ptr<T>), &internal::LogPointerFields<T>);
    }
    return true;
  }();
  (void)registered;
}

namespace internal {
template <typename T>
struct PassedType {
  using Type = T;
};
template <typename T>
struct PassedType<std::shared_ptr<T>> {
  using Type = T;
};
}  // namespace internal

// A new map holding each record under its ArgIndex, as given (a pointer
// stays a pointer); a later record with the same key wins.
template <typename... Records>
A Pass(const Records&... records) {
  A args;
  (
      [&] {
        RegisterArgsRecord<typename internal::PassedType<Records>::Type>();
        args.insert_or_assign(ArgIndex(records), base::Any(records));
      }(),
      ...);
  return args;
}

// A new map with every entry of every map, later maps winning.
template <typename... Maps>
A PassMerge(const Maps&... maps) {
  A args;
  (
      [&] {
        for (const auto& [key, value] : static_cast<const A&>(maps)) {
          args.insert_or_assign(key, value);
        }
      }(),
      ...);
  return args;
}

// The record of type T stored under T's index key: the stored pointer itself
// (shared with the map's holder), or a copy of a record stored by value, and
// true; else a fresh zero record and false. Never an empty pointer.
template <ArgsApi T>
std::pair<std::shared_ptr<T>, bool> ParseArgsCheck(const A& args) {
  auto zero = std::make_shared<T>();
  auto found = args.find(ArgIndex(*zero));
  if (found == args.end()) return {zero, false};
  if (const std::shared_ptr<T>* pointer = found->second.template Get<std::shared_ptr<T>>()) {
    if (*pointer) return {*pointer, true};
    return {zero, false};
  }
  if (const T* value = found->second.template Get<T>()) return {std::make_shared<T>(*value), true};
  return {zero, false};
}

}  // namespace morvex::machine
