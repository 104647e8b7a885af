#include "morvex/pkg/telemetry/dbg/hook_lock.h"

namespace morvex::telemetry::dbg {

void HookLock::LockContended() {
  for (int spins = 0; spins < kHookLockSpins; ++spins) {
    if (try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock lock(sleep_mx_);
  // Counted before the look under sleep_mx_: a release that sees the count
  // wakes this waiter, one that does not is made up for by the nap.
  sleepers_.fetch_add(1);
  while (held_.exchange(true, std::memory_order_acquire)) woken_.wait_for(lock, kHookLockNap);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void HookLock::WakeOne() {
  // After the waiter's look at held_ or before it: taking sleep_mx_ orders
  // this wake against it, so a waiter that looked before the release is
  // already waiting here and hears it.
  { std::lock_guard lock(sleep_mx_); }
  woken_.notify_one();
}

}  // namespace morvex::telemetry::dbg
