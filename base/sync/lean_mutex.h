#pragma once
// `LeanMutex`: a mutex for a hot path where the lock is rarely contended.
// An uncontended lock is one compare-and-swap and its unlock one exchange,
// both inline, where std::mutex makes two calls into the C library that
// check the mutex's kind first. A contended lock sleeps on the lock's word
// (std::atomic wait: a futex on Linux) until the holder lets it go, so a
// holder may wait for long (on a full queue, say) without its waiters
// spinning. Meets Lockable, for std::lock_guard and std::unique_lock; not
// recursive. As with any mutex, destroying it while held is an error.
//
//   base::LeanMutex mu;
//   {
//     std::lock_guard lock(mu);
//     ...
//   }
#include <atomic>
#include <cstdint>

namespace base {

class LeanMutex {
 public:
  LeanMutex() = default;
  LeanMutex(const LeanMutex&) = delete;
  LeanMutex& operator=(const LeanMutex&) = delete;

  void lock() {
    if (!try_lock()) LockContended();
  }
  bool try_lock() {
    uint32_t free = kFree;
    return state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;     // held, and nobody sleeps on it
  static constexpr uint32_t kContended = 2;  // held, and someone may sleep on it

  // Marks the lock contended and sleeps until it is let go. Taken here, it
  // stays marked, so its unlock wakes the next sleeper (perhaps for
  // nothing, which costs that one wake).
  [[gnu::noinline]] void LockContended() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
      state_.wait(kContended, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> state_{kFree};
};

}  // namespace base
