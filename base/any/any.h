#pragma once
// `Any`: an immutable value of any type, as argument maps, attributes and
// payloads hold them. Copies share the value. It prints through the
// formatter (an empty Any prints "<nil>"), compares by type and value, and
// answers its stable type name.
//
//   base::Any value = std::string("x");
//   if (const std::string* text = value.Get<std::string>()) { ... }
//   base::Sprintf("%v", value);  // "x"
//
// Types that cross a process register a stable name once:
//   base::RegisterAnyType<MyArgs>();          // name from the record description
//   base::FindAnyType("machine.ACheck");      // -> registration or null
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "base/errors/result.h"
#include "base/format/format.h"

namespace base {

class Any {
 public:
  Any() = default;
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Any>)
      Any(T&& value)  // NOLINT: implicit, as a box of any value
      : holder_(std::make_shared<const Holder<std::remove_cvref_t<T>>>(std::forward<T>(value))) {}

  bool has_value() const { return holder_ != nullptr; }
  bool IsNil() const { return holder_ == nullptr; }

  // The value when it is exactly a T, else null.
  template <typename T>
  const T* Get() const {
    if (!holder_ || holder_->Type() != typeid(T)) return nullptr;
    return &static_cast<const Holder<T>*>(holder_.get())->value;
  }
  template <typename T>
  bool Is() const {
    return Get<T>() != nullptr;
  }

  // typeid(void) when empty.
  const std::type_info& Type() const { return holder_ ? holder_->Type() : typeid(void); }
  // The formatter's name of the held type; "<nil>" when empty.
  std::string TypeName() const { return holder_ ? holder_->Name() : "<nil>"; }

  void FormatTo(std::string& out, FormatSpec spec) const {
    if (holder_) {
      holder_->Format(out, spec);
    } else {
      out += "<nil>";
    }
  }

  // Equal when both are empty, or both hold the same type and the values
  // compare equal; values of a type without == are equal only to themselves.
  friend bool operator==(const Any& a, const Any& b) {
    if (a.holder_ == b.holder_) return true;
    if (!a.holder_ || !b.holder_ || a.holder_->Type() != b.holder_->Type()) return false;
    return a.holder_->Equals(*b.holder_);
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual const std::type_info& Type() const = 0;
    virtual std::string Name() const = 0;
    virtual void Format(std::string& out, FormatSpec spec) const = 0;
    virtual bool Equals(const HolderBase& other) const = 0;  // same type guaranteed
  };
  template <typename T>
  struct Holder final : HolderBase {
    template <typename U>
    explicit Holder(U&& v) : value(std::forward<U>(v)) {}
    const std::type_info& Type() const override { return typeid(T); }
    std::string Name() const override { return base::TypeName<T>(); }
    void Format(std::string& out, FormatSpec spec) const override {
      if constexpr (IsFormattable<T>()) {
        FormatValue(out, value, spec);
      } else {
        out += '<' + base::TypeName<T>() + '>';  // a type with no text form
      }
    }
    bool Equals(const HolderBase& other) const override {
      if constexpr (std::equality_comparable<T>) {
        return value == static_cast<const Holder&>(other).value;
      } else {
        return this == &other;
      }
    }
    T value;
  };

  // Shared by every copy; never changed after creation.
  std::shared_ptr<const HolderBase> holder_;
};

// A registered type: its stable name and a maker of its zero value. Codecs
// that carry values across a process (the object stream) key on the name.
struct AnyType {
  std::string name;
  const std::type_info* type = nullptr;
  Any (*make_zero)() = nullptr;
};

// Registers T under `name` (default: the formatter's type name). Registering
// the same type again is a no-op; a name taken by another type is an error.
Result<void> RegisterAnyType(const AnyType& type);
template <typename T>
Result<void> RegisterAnyType(std::string name = base::TypeName<T>()) {
  static_assert(std::is_default_constructible_v<T>, "registered types need a zero value");
  return RegisterAnyType(AnyType{std::move(name), &typeid(T), [] { return Any(T{}); }});
}
// The registration with this name or of this type; null when there is none.
const AnyType* FindAnyType(std::string_view name);
const AnyType* FindAnyType(const std::type_info& type);

}  // namespace base
