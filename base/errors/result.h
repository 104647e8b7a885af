#pragma once
// `Result<T>`: a value or an `Error`, and the TRY / MUST macros.
//
//   Result<Schema> LoadSchema(const std::string& path) {
//     std::string text = TRY(ReadFile(path));
//     Schema schema = TRY(ParseSchema(text));
//     TRY(schema.Verify());  // a Result<void>
//     return schema;
//   }
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    assert(error_ && "a failed Result needs an error");
  }
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result<T>>)
      Result(U&& value)
      : value_(std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  T& operator*() & { return Checked(); }
  const T& operator*() const& { return const_cast<Result*>(this)->Checked(); }
  T&& operator*() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &const_cast<Result*>(this)->Checked(); }
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  T& Checked() {
    if (!value_) {
      std::fprintf(stderr, "base::Result: value of a failed result: %s\n",
                   error_.Message().c_str());
      std::abort();
    }
    return *value_;
  }
  std::optional<T> value_;
  Error error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: empty error means success

  bool ok() const { return error_.IsNil(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  void operator*() const {}

 private:
  Error error_;
};

inline Result<void> Ok() { return Result<void>(); }

namespace internal {
[[noreturn]] void MustFailed(const char* expression, const Error& error, const char* file,
                             int line);
}  // namespace internal

}  // namespace base

// Evaluates a Result; returns its error from the enclosing function, or
// yields its value.
#define TRY(expression)                                               \
  ({                                                                  \
    auto&& try_result_ = (expression);                                \
    if (!try_result_.ok()) return ::base::Error(try_result_.error()); \
    *std::move(try_result_);                                          \
  })

// Evaluates a Result that cannot fail here; aborts with its text if it does.
#define MUST(expression)                                                                   \
  ({                                                                                       \
    auto&& must_result_ = (expression);                                                    \
    if (!must_result_.ok())                                                                \
      ::base::internal::MustFailed(#expression, must_result_.error(), __FILE__, __LINE__); \
    *std::move(must_result_);                                                              \
  })
