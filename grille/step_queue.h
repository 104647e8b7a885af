#pragma once
// `StepQueue`: the application's queue of pending events or updates. It
// holds kStepQueueCapacity items for callers outside the serialised path
// (they wait while it is full); callers on the serialised path never wait,
// since the task that empties the queue waits for their own step: their
// items go past the capacity, in order with everything else.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context/context.h"
#include "base/signal/signal.h"

namespace grille {

inline constexpr size_t kStepQueueCapacity = 100;

template <typename T>
class StepQueue {
 public:
  // Waits while full unless `may_wait` is false; false when `ctx` ended.
  bool Push(T item, bool may_wait, const base::Context& ctx) {
    if (may_wait) {
      Waker waker(state_, ctx);
      std::unique_lock lock(state_->mu);
      state_->not_full.wait(lock,
                            [&] { return state_->items.size() < kStepQueueCapacity || ctx.Err(); });
      if (ctx.Err()) return false;
      state_->items.push_back(std::move(item));
    } else {
      std::lock_guard lock(state_->mu);
      state_->items.push_back(std::move(item));
    }
    state_->not_empty.notify_one();
    return true;
  }

  // The next item; none once `ctx` ended.
  std::optional<T> Pop(const base::Context& ctx) {
    Waker waker(state_, ctx);
    std::unique_lock lock(state_->mu);
    state_->not_empty.wait(lock, [&] { return !state_->items.empty() || ctx.Err(); });
    if (ctx.Err()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->not_full.notify_one();
    return item;
  }

  size_t Size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::deque<T> items;  // guarded by mu
  };

  // Wakes the waiters when the context ends; registered without the lock
  // held (a callback may run at once), removed again on scope exit.
  class Waker {
   public:
    Waker(const std::shared_ptr<State>& state, const base::Context& ctx)
        : subscription_(ctx.Done().OnClose([weak = std::weak_ptr<State>(state)] {
            if (auto s = weak.lock()) {
              std::lock_guard lock(s->mu);
              s->not_full.notify_all();
              s->not_empty.notify_all();
            }
          })) {}
    ~Waker() { subscription_.Cancel(); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

   private:
    base::Subscription subscription_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace grille
