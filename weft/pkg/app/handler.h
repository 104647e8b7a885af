#pragma once
// Callables whose identity is their code, not their captures. Re-rendering a
// page builds new closures; two closures made from the same lambda
// expression (or the same function) are "the same handler" whatever they
// captured, and a closure of another expression is not. The identity is the
// callable's type, plus the address for plain function pointers (whose type
// is shared by every function of one signature).
//
//   weft::app::EventHandler a = [n = 1](Context&, Event&) {};
//   a.SameCode(b);  // true when b came from the same lambda expression
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace weft::app {

template <typename... Args>
class Handler {
 public:
  Handler() = default;
  Handler(std::nullptr_t) {}  // NOLINT: "no handler"
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, Handler> && std::is_invocable_v<F&, Args...>)
      Handler(F&& function)  // NOLINT: any callable converts
  {
    using D = std::decay_t<F>;
    if constexpr (std::is_pointer_v<D>) {
      const D pointer = function;  // a function named directly is never null
      if (pointer == nullptr) return;
      code_type_ = &typeid(D);
      code_address_ = reinterpret_cast<const void*>(pointer);
    } else if constexpr (std::is_same_v<D, std::function<void(Args...)>>) {
      if (!function) return;
      code_type_ = &function.target_type();
      using Pointer = void (*)(Args...);
      if (const Pointer* pointer = function.template target<Pointer>()) {
        code_address_ = reinterpret_cast<const void*>(*pointer);
      }
    } else {
      code_type_ = &typeid(D);
    }
    function_ = std::forward<F>(function);
  }

  explicit operator bool() const { return static_cast<bool>(function_); }
  void operator()(Args... args) const { function_(std::forward<Args>(args)...); }

  // Both run the same code (see above). Empty handlers share no code.
  bool SameCode(const Handler& other) const {
    return code_type_ != nullptr && other.code_type_ != nullptr &&
           *code_type_ == *other.code_type_ && code_address_ == other.code_address_;
  }
  // A text naming the code, stable for the life of the process.
  std::string CodeId() const {
    if (code_type_ == nullptr) return "nil";
    std::string id = code_type_->name();
    if (code_address_ != nullptr) {
      id += '@';
      id += std::to_string(reinterpret_cast<uintptr_t>(code_address_));
    }
    return id;
  }

 private:
  std::function<void(Args...)> function_;
  const std::type_info* code_type_ = nullptr;
  const void* code_address_ = nullptr;
};

}  // namespace weft::app
