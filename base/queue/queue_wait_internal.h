#pragma once
// What a blocked queue operation needs to notice that its context ended
// without polling. Private to base/queue.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context/context.h"
#include "base/signal/signal.h"

namespace base::internal {

// The non-template part of a queue's state.
struct QueueWaitState {
  std::mutex mu;
  std::condition_variable not_empty;  // a value arrived, the queue closed, or a context ended
  std::condition_variable not_full;   // a value left, the queue closed, or a context ended
  size_t waiting = 0;                 // callers asleep in Push or Pop; guarded by mu

  // Wakes one sleeper on `wakes`. A sleeper checks the queue and starts to
  // wait under mu, so taking mu first (and letting it go at once) orders
  // this wake after its last check: it cannot be lost between the two.
  void WakeOne(std::condition_variable& wakes) {
    { std::lock_guard lock(mu); }
    wakes.notify_one();
  }
  // Wakes every sleeper on both sides, the same way.
  void WakeAll() {
    { std::lock_guard lock(mu); }
    not_empty.notify_all();
    not_full.notify_all();
  }
};

// Wakes a queue's waiters when a waiting operation's context ends. Subscribes
// lazily, on the first wait, and unsubscribes when destroyed.
class WakeOnDone {
 public:
  WakeOnDone() = default;
  ~WakeOnDone() { subscription_.Cancel(); }
  WakeOnDone(const WakeOnDone&) = delete;
  WakeOnDone& operator=(const WakeOnDone&) = delete;

  // On the first call, subscribes to ctx.Done(), releasing `lock` meanwhile
  // (the callback takes the same lock), and returns true: the caller must
  // check its conditions again. Later calls return false.
  bool Subscribe(const Context& ctx, const std::shared_ptr<QueueWaitState>& state,
                 std::unique_lock<std::mutex>& lock);

 private:
  bool subscribed_ = false;
  Subscription subscription_;
};

}  // namespace base::internal
