#pragma once
// Handler records and maps as a machine binds them: `BindOpts`, the function
// types of map handlers, and `HandlerRecord`, a type-erased pointer to a
// handler record whose methods are found by name.
//
//   struct Handlers {
//     bool ReadyEnter(Event* e) { return Allowed(e->args); }  // negotiation
//     void ReadyState(Event* e) { Start(e); }                 // final
//     LARIMO_METHODS(Handlers, LARIMO_METHOD(ReadyEnter), LARIMO_METHOD(ReadyState))
//   };
//   Handlers handlers;  // must outlive its binding
//   base::Result<std::string> id = mach->HandlersBind(&handlers);
//
// A method takes the handler's `Event*` and returns nothing (yes), a bool
// (yes or no) or an `S` (the called states to keep); anything else counts as
// no. Methods come first; then, for records described with LARIMO_RECORD,
// fields holding a std::function of one of these shapes. Lookups are made by
// the machine when a transition dispatches a name, and cached per binding.
//
// A record may name the methods that return at once: they read the event and
// the machine, queue mutations, start tasks and log a line, but never wait
// (no network or disk I/O beyond a log line, no lock held for long, no wait
// on a signal or on the machine itself):
//
//   static constexpr std::string_view kQuickHandlers[] = {"ReadyEnter"};
//
// The machine runs those on the thread of the transition instead of handing
// them to a handler thread; their timeout, panics and the machine's end are
// handled as for every handler once they return. A listed method that does
// wait holds up the transition (and whoever drains the queue) meanwhile.
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/record/record.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

// Options of one binding.
struct BindOpts {
  std::string id;                  // requested binding id; empty: the engine makes one up
  std::string method_prefix_trim;  // kept with the binding; no lookup reads it
  // Only handler names that begin with this are offered, without it.
  std::string state_prefix;
};

using HandlerNegotiation = std::function<bool(Event* event)>;
using HandlerNegotiationPartial = std::function<S(Event* event)>;
using HandlerFinal = std::function<void(Event* event)>;

// What one call of a found handler returned.
struct HandlerAnswer {
  bool returned = false;  // the handler returned a value (false: nothing, a yes)
  std::optional<bool> ret_bool;
  std::optional<S> ret_states;
};
using HandlerMethod = std::function<HandlerAnswer(Event* event)>;

namespace internal {

template <typename R>
HandlerAnswer AnswerOf(R&& value) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, bool>) {
    return HandlerAnswer{.returned = true, .ret_bool = value};
  } else if constexpr (std::is_convertible_v<V, S>) {
    return HandlerAnswer{.returned = true, .ret_states = S(std::forward<R>(value))};
  } else {
    return HandlerAnswer{.returned = true};  // another value: a no
  }
}

// A call of `callable` (a member pointer of H or of a base, or a
// std::function field) with the event.
template <typename H, typename Callable>
HandlerMethod MakeHandlerCall(H* record, Callable callable, std::string_view name) {
  if constexpr (std::is_invocable_v<Callable, H*, Event*>) {
    using R = std::invoke_result_t<Callable, H*, Event*>;
    return [record, callable](Event* event) -> HandlerAnswer {
      if constexpr (std::is_void_v<R>) {
        std::invoke(callable, record, event);
        return HandlerAnswer{};
      } else {
        return AnswerOf(std::invoke(callable, record, event));
      }
    };
  } else {
    std::string text = "handler " + std::string(name) + " cannot take an event";
    return [text](Event*) -> HandlerAnswer { throw Panic(text); };
  }
}

template <typename F>
HandlerMethod MakeFieldCall(const F& field) {
  if constexpr (std::is_invocable_v<const F&, Event*>) {
    using R = std::invoke_result_t<const F&, Event*>;
    const F* target = &field;  // the record outlives its binding
    return [target](Event* event) -> HandlerAnswer {
      if constexpr (std::is_void_v<R>) {
        (*target)(event);
        return HandlerAnswer{};
      } else {
        return AnswerOf((*target)(event));
      }
    };
  } else {
    return nullptr;
  }
}

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename Signature>
struct IsStdFunction<std::function<Signature>> : std::true_type {};

template <typename T>
inline constexpr bool kIsRecord = base::HasMethodTable<T> || base::DescribedRecord<T>;
template <typename T>
struct IsSharedRecord : std::false_type {};
template <typename T>
struct IsSharedRecord<std::shared_ptr<T>> : std::bool_constant<kIsRecord<T>> {};

}  // namespace internal

// A pointer to a handler record, or none. Records list their methods with
// LARIMO_METHODS; a record given by raw pointer must outlive the binding and
// every call of it, one that ran past its timeout included. A record given
// as a shared_ptr is held by the binding and by each call the machine makes,
// so dropping it while bound, or while a call still runs, is safe.
class HandlerRecord {
 public:
  // No record: binding it fails.
  HandlerRecord() = default;
  HandlerRecord(std::nullptr_t) {}  // NOLINT: binding it fails

  template <typename H>
  requires(base::HasMethodTable<H> || base::DescribedRecord<H>) HandlerRecord(H* record)  // NOLINT
  {
    if (record == nullptr) return;
    address_ = record;
    if constexpr (requires { std::size(H::kQuickHandlers); }) {
      quick_ = [](std::string_view name) {
        for (std::string_view quick : H::kQuickHandlers) {
          if (quick == name) return true;
        }
        return false;
      };
    }
    find_ = [record](std::string_view name) -> std::optional<HandlerMethod> {
      std::optional<HandlerMethod> found;
      if constexpr (base::HasMethodTable<H>) {
        base::ForEachMethod<H>([&](std::string_view method, auto pointer) {
          if (!found && method == name) found = internal::MakeHandlerCall(record, pointer, name);
        });
      }
      if constexpr (base::DescribedRecord<H>) {
        if (!found) {
          base::ForEachFlatField(*record, [&](const base::FieldInfo& info, const auto& field) {
            using F = std::remove_cvref_t<decltype(field)>;
            if constexpr (internal::IsStdFunction<F>::value) {
              if (!found && info.name == name && field) {
                if (HandlerMethod call = internal::MakeFieldCall(field)) found = std::move(call);
              }
            }
          });
        }
      }
      return found;
    };
    names_ = [record] {
      std::vector<std::string> names;
      if constexpr (base::HasMethodTable<H>) {
        base::ForEachMethod<H>([&](std::string_view method, auto) { names.emplace_back(method); });
      }
      if constexpr (base::DescribedRecord<H>) {
        base::ForEachFlatField(*record, [&](const base::FieldInfo& info, const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (internal::IsStdFunction<F>::value) names.emplace_back(info.name);
        });
      }
      return names;
    };
  }

  template <typename H>
  requires(base::HasMethodTable<H> || base::DescribedRecord<H>)
      HandlerRecord(std::shared_ptr<H> record)  // NOLINT
      : HandlerRecord(record.get()) {
    if (!record) return;
    std::shared_ptr<const void> owner = std::move(record);
    find_ = [find = std::move(find_),
             owner](std::string_view name) -> std::optional<HandlerMethod> {
      std::optional<HandlerMethod> found = find(name);
      if (!found) return found;
      return HandlerMethod(
          [method = std::move(*found), owner](Event* event) { return method(event); });
    };
  }

  // Anything else (a record by value, a map, a pointer to a record without
  // a method table) is no handler record: binding it fails.
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, HandlerRecord> &&
           !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t> &&
           !internal::IsSharedRecord<std::remove_cvref_t<T>>::value &&
           !(std::is_pointer_v<T> &&
             (base::HasMethodTable<std::remove_pointer_t<T>> ||
              base::DescribedRecord<std::remove_pointer_t<T>>))) explicit HandlerRecord(const T&) {}

  bool Valid() const { return static_cast<bool>(find_); }
  const void* Address() const { return address_; }
  // The method (else the function field) named `name`; not cached here.
  std::optional<HandlerMethod> Find(std::string_view name) const {
    if (!find_) return std::nullopt;
    return find_(name);
  }
  // Every name Find may answer: the methods, then the function fields
  // (set or not), an overridden method as often as its tables list it.
  std::vector<std::string> Names() const {
    if (!names_) return {};
    return names_();
  }
  // Whether the record lists `name` among its kQuickHandlers.
  bool IsQuick(std::string_view name) const { return quick_ != nullptr && quick_(name); }

 private:
  const void* address_ = nullptr;
  std::function<std::optional<HandlerMethod>(std::string_view)> find_;
  std::function<std::vector<std::string>()> names_;
  bool (*quick_)(std::string_view) = nullptr;
};

}  // namespace morvex::machine
