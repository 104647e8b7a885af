#pragma once
// HookLock: the lock of the feed tracer's hooks. One exchange takes it and
// one store gives it back, where a mutex's release is a second
// read-modify-write: the hooks take it twice a transition on the machine's
// thread, and each read-modify-write there waits for the stores before it
// (the outbox entry just written) to leave the core.
//
// A holder may wait under it for a full outbox up to the send deadline
// (seconds), so a waiter spins only briefly, then sleeps until a release
// wakes it. The release does not order its store before its look at the
// sleepers (that would cost the fence it saves), so it can miss a waiter
// that is just going to sleep: every sleep is therefore a nap of at most
// kHookLockNap, after which the sleeper looks at the lock again. A missed
// wake costs that waiter at most one nap; the lock is never lost.
//
//   HookLock mx;
//   { std::lock_guard lock(mx); ... }
//
// Not recursive and not fair. A leaf: nothing else is locked while a thread
// waits for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvex::telemetry::dbg {

// Looks at a held lock before a waiter sleeps: the hooks hold it well
// under a microsecond unless the outbox is full.
inline constexpr int kHookLockSpins = 100;
// The longest sleep of a waiter between two looks at the lock.
inline constexpr auto kHookLockNap = std::chrono::milliseconds(1);

class HookLock {
 public:
  HookLock() = default;
  HookLock(const HookLock&) = delete;
  HookLock& operator=(const HookLock&) = delete;

  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  bool try_lock() {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() {
    held_.store(false, std::memory_order_release);
    if (sleepers_.load(std::memory_order_relaxed) != 0) WakeOne();
  }

  // Waiters asleep at this moment, for tests.
  int32_t Sleepers() const { return sleepers_.load(); }

 private:
  void LockContended();
  void WakeOne();

  std::atomic<bool> held_{false};
  std::atomic<int32_t> sleepers_{0};
  // Only for sleeping and waking: a sleeper looks at held_ under it before
  // it waits, and a wake takes it before it notifies.
  std::mutex sleep_mx_;
  std::condition_variable woken_;
};

}  // namespace morvex::telemetry::dbg
