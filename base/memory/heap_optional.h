#pragma once
// An optional value kept on the heap: one pointer in its record, null when
// absent. For records with many optional fields that are mostly absent and
// made and copied by the thousand (a diagram object's attributes, with some
// thirty optional values of 48 bytes each), where std::optional would make
// every record as large as all its fields present.
//
//   base::HeapOptional<Scalar> fill;        // 8 bytes, absent
//   fill = Scalar{.value = "red"};          // one heap block
//   if (fill.has_value()) Use(fill->value);
//   fill.reset();
//
// The interface is std::optional's for what such fields need: presence,
// access, emplace, reset, value_or, assignment from a value, from nullopt
// and from a std::optional, comparison with nullopt and, where T compares,
// with another optional. Copies are deep; a move takes the block along and
// leaves the source absent. A value keeps its address while it is present:
// assigning or emplacing over it writes into its block; after a reset a new
// value has a new block.
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace base {

template <typename T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}  // NOLINT: implicit, as std::optional
  HeapOptional(const T& value) : value_(std::make_unique<T>(value)) {}        // NOLINT
  HeapOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  HeapOptional(const std::optional<T>& other)  // NOLINT: implicit, as a copy
      : value_(other.has_value() ? std::make_unique<T>(*other) : nullptr) {}
  HeapOptional(const HeapOptional& other)
      : value_(other.value_ == nullptr ? nullptr : std::make_unique<T>(*other.value_)) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) Assign(other.value_.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  HeapOptional& operator=(const T& value) {
    Assign(&value);
    return *this;
  }
  HeapOptional& operator=(T&& value) {
    if (value_ != nullptr) {
      *value_ = std::move(value);
    } else {
      value_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& other) {
    Assign(other.has_value() ? &*other : nullptr);
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

  // As std::optional's: only on a present value.
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }
  T& value() {
    if (value_ == nullptr) throw std::bad_optional_access();
    return *value_;
  }
  const T& value() const {
    if (value_ == nullptr) throw std::bad_optional_access();
    return *value_;
  }
  template <typename U>
  T value_or(U&& fallback) const {
    return value_ != nullptr ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

  // Into the block there is, as std::optional's keeps its place.
  template <typename... Args>
  T& emplace(Args&&... args) {
    if (value_ != nullptr) {
      *value_ = T(std::forward<Args>(args)...);
    } else {
      value_ = std::make_unique<T>(std::forward<Args>(args)...);
    }
    return *value_;
  }
  void reset() noexcept { value_.reset(); }

  // The value as a std::optional (a copy).
  std::optional<T> ToOptional() const {
    return value_ == nullptr ? std::nullopt : std::optional<T>(*value_);
  }

  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept {
    return a.value_ == nullptr;
  }
  template <typename U = T>
  friend auto operator==(const HeapOptional& a, const HeapOptional& b)
      -> decltype(std::declval<const U&>() == std::declval<const U&>()) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }

 private:
  // Copies into the block there is, or a new one; null makes it absent.
  void Assign(const T* value) {
    if (value == nullptr) {
      value_.reset();
    } else if (value_ != nullptr) {
      *value_ = *value;
    } else {
      value_ = std::make_unique<T>(*value);
    }
  }

  std::unique_ptr<T> value_;
};

}  // namespace base
