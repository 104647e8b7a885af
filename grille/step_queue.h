#pragma once
// `StepQueue`: the application's queue of pending events or updates. It
// holds kStepQueueCapacity items for callers outside the serialised path
// (they wait while it is full); callers on the serialised path never wait,
// since the task that empties the queue waits for their own step: their
// items go past the capacity, in order with everything else.
//
// One task empties the queue (Pop has one caller at a time). It sleeps on
// a SleepWord while the queue is empty, and a push wakes it only then: a
// push that finds it working costs no wake-up call at all.
//
// Lock order: State::mu is a leaf; the context callbacks take it alone.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "grille/sleep_word.h"

namespace grille {

inline constexpr size_t kStepQueueCapacity = 100;

template <typename T>
class StepQueue {
 public:
  StepQueue() = default;
  ~StepQueue() { watch_.Cancel(); }
  StepQueue(const StepQueue&) = delete;
  StepQueue& operator=(const StepQueue&) = delete;

  // Waits while full unless `may_wait` is false; false when `ctx` ended.
  bool Push(T item, bool may_wait, const base::Context& ctx) {
    CancelOnExit room_watch;
    std::unique_lock lock(state_->mu);
    if (may_wait && state_->items.size() >= kStepQueueCapacity) {
      // Registered without the lock (the callback may run at once), and
      // only for a context that can end.
      lock.unlock();
      if (ctx.CanBeDone()) room_watch.subscription = WakeRoomWaitersOnEnd(ctx);
      lock.lock();
      ++state_->room_waiters;
      state_->not_full.wait(lock,
                            [&] { return state_->items.size() < kStepQueueCapacity || ctx.Err(); });
      --state_->room_waiters;
      if (ctx.Err()) return false;
    }
    state_->items.push_back(std::move(item));
    const bool wake = state_->popper.TakeSleeper();
    lock.unlock();
    if (wake) state_->popper.Wake();
    return true;
  }

  // The next item; none once `ctx` ended. One caller at a time.
  std::optional<T> Pop(const base::Context& ctx) {
    Watch(ctx);
    std::unique_lock lock(state_->mu);
    while (true) {
      if (ctx.Err()) return std::nullopt;
      if (!state_->items.empty()) break;
      state_->popper.MarkAsleep();
      lock.unlock();
      state_->popper.Sleep();
      lock.lock();
    }
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    if (state_->room_waiters > 0 && state_->items.size() < kStepQueueCapacity) {
      state_->not_full.notify_one();
    }
    return item;
  }

  size_t Size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }
  // For tests: whether the popping task sleeps (or is about to), how many
  // times it found the queue empty and slept, and how many times a push or
  // the context's end woke it.
  bool PopperAsleep() const {
    std::lock_guard lock(state_->mu);
    return state_->popper.MarkedAsleep();
  }
  uint64_t PopperSleeps() const { return state_->popper.Sleeps(); }
  uint64_t PopperWakes() const { return state_->popper.Wakes(); }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable not_full;
    std::deque<T> items;   // guarded by mu
    int room_waiters = 0;  // guarded by mu: pushes waiting on not_full
    SleepWord popper;      // marked and taken under mu
  };

  // Cancels its registration once the caller let go of the queue's lock
  // (declared before the lock, it goes after it).
  struct CancelOnExit {
    base::Subscription subscription;
    ~CancelOnExit() { subscription.Cancel(); }
  };

  base::Subscription WakeRoomWaitersOnEnd(const base::Context& ctx) {
    return ctx.Done().OnClose([weak = std::weak_ptr<State>(state_)] {
      if (std::shared_ptr<State> s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->not_full.notify_all();
      }
    });
  }

  // Wakes the popping task when `ctx` ends. The loop that empties the queue
  // passes the same context every time, so the callback is registered once
  // for it (not on every Pop), without the lock held: it may run at once.
  void Watch(const base::Context& ctx) {
    if (!ctx.CanBeDone()) return;
    base::Signal done = ctx.Done();
    if (watched_ && *watched_ == done) return;
    watch_.Cancel();
    watched_ = done;
    watch_ = done.OnClose([weak = std::weak_ptr<State>(state_)] {
      if (std::shared_ptr<State> s = weak.lock()) {
        bool wake;
        {
          std::lock_guard lock(s->mu);
          wake = s->popper.TakeSleeper();
        }
        if (wake) s->popper.Wake();
      }
    });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  // The popping task's own: the context whose end wakes it, and that
  // registration.
  std::optional<base::Signal> watched_;
  base::Subscription watch_;
};

}  // namespace grille
