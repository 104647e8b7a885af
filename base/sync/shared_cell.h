#pragma once
// `SharedCell<T>`: a shared_ptr replaced whole by writers and copied whole by
// readers, like std::atomic<std::shared_ptr<T>>, behind a short mutex that
// is held only to copy or swap the pointer. (The standard library's atomic
// shared_ptr hides its lock in a pointer bit that ThreadSanitizer cannot
// see.) The old value is released after the lock, so a destructor never
// runs under it.
//
//   base::SharedCell<Screen> screen;
//   screen.store(std::make_shared<Screen>());
//   if (std::shared_ptr<Screen> s = screen.load()) s->Show();
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

template <typename T>
class SharedCell {
 public:
  SharedCell() = default;
  explicit SharedCell(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  std::shared_ptr<T> load(std::memory_order = std::memory_order_seq_cst) const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(std::shared_ptr<T> value, std::memory_order = std::memory_order_seq_cst) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
    return value;
  }
  // Replaces the value with `desired` when it is still `expected` (the same
  // pointer); otherwise loads the current value into `expected`.
  bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    // What either outcome lets go of: the cell's old value, or the one
    // `expected` held, which may have been its last holder.
    std::shared_ptr<T> old;
    {
      std::lock_guard lock(mu_);
      if (value_ != expected) {
        old = std::exchange(expected, value_);
        return false;
      }
      old = std::exchange(value_, std::move(desired));
    }
    return true;
  }
  bool compare_exchange_weak(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    return compare_exchange_strong(expected, std::move(desired));
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;  // guarded by mu_
};

}  // namespace base
