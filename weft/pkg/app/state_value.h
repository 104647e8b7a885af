#pragma once
// `StateValue` and `Receiver`: the two ends of a shared state. A state holds
// a value of any type; readers name a variable of their own (the receiver)
// into which the value is copied.
//
//   int count = 0;
//   weft::app::Receiver receiver(&count);
//   TRY(receiver.Store(weft::app::StateValue::Of(3)));  // count == 3
//
// The copy rule (`Receiver::Store`): no value sets the variable to the zero
// value of its type; a value that is a reference (a pointer or shared_ptr) is
// followed once; then the types must be exactly equal, and the variable gets
// a copy. The copy is shallow in the sense that a state set to a pointer
// shares the pointed-to variable with its setter until it is read.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "weft/pkg/app/json_codec.h"

namespace weft::app {

namespace internal {

template <typename T>
struct PointeeOf {
  using Type = void;
};
template <typename T>
struct PointeeOf<T*> {
  using Type = T;
};
template <typename T>
struct PointeeOf<std::shared_ptr<T>> {
  using Type = T;
};

// Whether T has a JSON form (json_codec.h); answered without instantiating
// the codec, so values without one can still be held by a state.
template <typename T>
constexpr bool HasJsonForm();

template <typename Tuple>
struct FieldsHaveJsonForm;
template <typename... Fields>
struct FieldsHaveJsonForm<std::tuple<Fields...>> {
  static constexpr bool value = (HasJsonForm<typename Fields::Type>() && ...);
};

template <typename T>
constexpr bool HasJsonForm() {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, TimePoint> || std::is_same_v<T, RawJson>) {
    return true;
  } else if constexpr (IsOptionalValue<T>::value || IsVector<T>::value) {
    return HasJsonForm<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return HasJsonForm<typename T::mapped_type>();
  } else if constexpr (base::DescribedRecord<T>) {
    return FieldsHaveJsonForm<decltype(T::RecordFields())>::value;
  } else {
    return false;
  }
}

template <typename T>
base::Result<std::string> JsonOf(const T& value) {
  if constexpr (HasJsonForm<T>()) {
    return EncodeJson(value);
  } else {
    return base::Errorf("json: unsupported type: %s", base::TypeName<T>());
  }
}

}  // namespace internal

class StateValue {
 public:
  // No value.
  StateValue() = default;

  template <typename T>
  static StateValue Of(T value) {
    using Pointee = typename internal::PointeeOf<T>::Type;
    StateValue out;
    if constexpr (std::is_void_v<Pointee>) {
      out.box_ = base::Any(std::move(value));
      out.ops_ = &kOps<T, false>;
    } else {
      if (value == nullptr) return out;  // a null reference holds no value
      out.box_ = base::Any(std::move(value));
      out.ops_ = &kOps<T, true>;
    }
    return out;
  }

  bool IsNil() const { return ops_ == nullptr; }
  // The type of the value after following a reference once.
  const std::type_info& Type() const { return ops_ ? ops_->type() : typeid(void); }
  std::string TypeName() const { return ops_ ? ops_->type_name() : "<nil>"; }
  // The value after following a reference once; null for no value.
  const void* Data() const { return ops_ ? ops_->data(box_) : nullptr; }
  // The JSON text of the value ("null" for no value).
  base::Result<std::string> ToJson() const {
    return ops_ ? ops_->json(box_) : base::Result<std::string>(std::string("null"));
  }
  const base::Any& Box() const { return box_; }

 private:
  struct Ops {
    const std::type_info& (*type)();
    std::string (*type_name)();
    const void* (*data)(const base::Any&);
    base::Result<std::string> (*json)(const base::Any&);
  };
  template <typename T, bool kReference>
  static constexpr Ops kOps = {
      [](void) -> const std::type_info& {
        if constexpr (kReference) {
          return typeid(typename internal::PointeeOf<T>::Type);
        } else {
          return typeid(T);
        }
      },
      [] {
        if constexpr (kReference) {
          return base::TypeName<typename internal::PointeeOf<T>::Type>();
        } else {
          return base::TypeName<T>();
        }
      },
      [](const base::Any& box) -> const void* {
        if constexpr (kReference) {
          return &**box.Get<T>();
        } else {
          return box.Get<T>();
        }
      },
      [](const base::Any& box) -> base::Result<std::string> {
        if constexpr (kReference) {
          return internal::JsonOf(**box.Get<T>());
        } else {
          return internal::JsonOf(*box.Get<T>());
        }
      },
  };

  base::Any box_;             // immutable and shared by copies
  const Ops* ops_ = nullptr;  // null for no value
};

class Receiver {
 public:
  // No variable: every store fails with "receiver is not a pointer".
  Receiver() = default;
  template <typename T>
  Receiver(T* target)  // NOLINT: implicit, as readers pass &variable
      : target_(target), ops_(target ? &kOps<T> : nullptr) {}

  bool IsNil() const { return ops_ == nullptr; }
  void* Target() const { return target_; }
  const std::type_info& Type() const { return ops_ ? ops_->type() : typeid(void); }
  // The receiver's own type, a reference: "*int".
  std::string TypeName() const { return ops_ ? ops_->type_name() : "<nil>"; }

  // The copy rule above. Failures: "receiver is not a pointer", and "value
  // and receiver are not of the same type" (tags "value-type" and
  // "receiver-type").
  base::Result<void> Store(const StateValue& value) const;
  // Decodes JSON into the variable; decoding accepts any type the text fits.
  base::Result<void> DecodeJson(std::string_view json) const;

 private:
  struct Ops {
    const std::type_info& (*type)();
    std::string (*type_name)();
    void (*zero)(void* target);
    void (*assign)(void* target, const void* value);
    base::Result<void> (*decode)(void* target, std::string_view json);
  };
  template <typename T>
  static constexpr Ops kOps = {
      [](void) -> const std::type_info& { return typeid(T); },
      [] { return base::TypeName<T*>(); },
      [](void* target) {
        if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
          *static_cast<T*>(target) = T{};
        }
      },
      [](void* target, const void* value) {
        if constexpr (std::is_copy_assignable_v<T>) {
          *static_cast<T*>(target) = *static_cast<const T*>(value);
        }
      },
      [](void* target, std::string_view json) -> base::Result<void> {
        if constexpr (internal::HasJsonForm<T>()) {
          return weft::app::DecodeJson(json, static_cast<T*>(target));
        } else {
          return base::Errorf("json: unsupported type: %s", base::TypeName<T>());
        }
      },
  };

  void* target_ = nullptr;  // not owned: the reader's variable outlives its observer
  const Ops* ops_ = nullptr;
};

}  // namespace weft::app
