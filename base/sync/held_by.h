#pragma once
// `HeldBy`: whether a shared_ptr's object has exactly `holders` owners, all
// of them the calling thread's, so that it may change the object (reuse a
// record nobody else can see any more) without a lock.
//
//   if (base::HeldBy(spare, 1)) Reset(*spare);  // else leave it to its readers
//
// The count is read relaxed; the acquire fence after it orders this
// thread's later writes after every former holder's last reads (each gave
// its reference back with a release decrement of that count), at no
// read-modify-write of its own. ThreadSanitizer does not model fences, so
// there the count is read through a copy's increment and decrement
// instead, which it sees. The caller must know that no other thread can
// take a new reference meanwhile (it holds every remaining one, or the
// lock that guards the others).
#include <atomic>
#include <memory>

namespace base {

namespace held_by_detail {
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif
}  // namespace held_by_detail

template <typename T>
bool HeldBy(const std::shared_ptr<T>& held, long holders) {
  if (held == nullptr || held.use_count() != holders) return false;
  if constexpr (held_by_detail::kThreadSanitizer) {
    std::shared_ptr<T> sync = held;
    return sync.use_count() == holders + 1;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace base
