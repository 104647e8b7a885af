#pragma once
// `BoundedQueue<T>` and `Mailbox<T>`: queues that hand values from one thread
// to another (the place where Go would use a channel that carries values).
//
// A queue is a cheap shared handle: copies share one queue, so a task can
// capture it by value. Push blocks while the queue is full, Pop while it is
// empty; both give up with ctx.Err() when the context ends. After Close,
// pushes fail and pops drain what is left, then fail with ErrQueueClosed.
// A Mailbox is a queue whose capacity defaults to unbounded. Operations are
// const because they act on the shared queue, not on the handle.
//
// A queue may have a resume level below its capacity: a Push that found the
// queue full then waits until the values have gone down to that level, not
// just until one left. A producer that outruns its consumer so wakes once
// per (capacity - level) values instead of once per value; only a full
// queue makes a Push wait either way.
//
//   base::BoundedQueue<Job> jobs(64);
//   base::Go("worker", [jobs, ctx] {
//     while (base::Result<Job> job = jobs.Pop(ctx)) Run(*job);  // ends on close or cancel
//   });
//   TRY(jobs.Push(ctx, Job{...}));
//   jobs.Close();
//
// Lock order: the queue's lock is a leaf; it is released before subscribing
// to or unsubscribing from a context.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/queue_ring_internal.h"
#include "base/queue/queue_wait_internal.h"

namespace base {

inline const Error& ErrQueueClosed = Error::Sentinel("queue closed");
inline const Error& ErrQueueFull = Error::Sentinel("queue full");
inline const Error& ErrQueueEmpty = Error::Sentinel("queue empty");

// A queue of values whose move cannot throw keeps up to this many bytes of
// slots between bursts; past them it gives room back as it drains.
inline constexpr size_t kQueueKeptBytes = internal::kQueueRingKeptBytes;

template <typename T>
class BoundedQueue {
 public:
  static constexpr size_t kUnbounded = 0;

  // A queue that holds at most `capacity` values; kUnbounded (0) sets no limit.
  explicit BoundedQueue(size_t capacity) : BoundedQueue(capacity, capacity) {}
  // A queue whose full Push waits until at most `resume_at` values are left
  // (clamped below the capacity; `capacity` itself means one free place).
  BoundedQueue(size_t capacity, size_t resume_at)
      : state_(std::make_shared<State>(
            capacity, capacity == kUnbounded ? 0 : std::min(resume_at, capacity - 1))) {}

  // Appends `value`, waiting for room. Fails with ctx.Err() when the context is
  // done (checked first, even if there is room) and with ErrQueueClosed once
  // the queue is closed. On failure the value is dropped.
  Result<void> Push(const Context& ctx, T value) const;
  // Removes the oldest value, waiting for one. Fails with ctx.Err() when the
  // context is done (checked first), and with ErrQueueClosed once the queue is
  // closed and empty.
  Result<T> Pop(const Context& ctx) const;

  // Without waiting: ErrQueueFull or ErrQueueClosed (the value is dropped).
  Result<void> TryPush(T value) const;
  // Without waiting: ErrQueueEmpty, or ErrQueueClosed once closed and empty.
  Result<T> TryPop() const;

  // Refuses further pushes and wakes every waiter. True when this call closed it.
  bool Close() const;
  bool IsClosed() const;
  size_t Size() const;
  size_t Capacity() const { return state_->capacity; }
  size_t ResumeAt() const { return state_->resume_at; }
  // Callers asleep in Push or Pop at this moment (for diagnostics and tests
  // that must know a caller is blocked before waking it).
  size_t Waiting() const;

  // Identity: both handles share one queue.
  bool operator==(const BoundedQueue& other) const { return state_ == other.state_; }

 private:
  struct State : internal::QueueWaitState {
    State(size_t capacity, size_t resume_at) : capacity(capacity), resume_at(resume_at) {}
    const size_t capacity;
    const size_t resume_at;  // a full Push waits down to this many values
    // Guarded by mu. A ring keeps its room between bursts; it needs a move
    // that cannot throw.
    std::conditional_t<std::is_nothrow_move_constructible_v<T>, internal::QueueRing<T>,
                       std::deque<T>>
        items;
    bool closed = false;  // guarded by mu

    bool Full() const { return capacity != kUnbounded && items.size() >= capacity; }
    // After a value left: wakes the pushes waiting for room once the
    // values are down to the resume level (all of them: each checks again).
    void Left() {
      if (capacity == kUnbounded) return;
      if (resume_at + 1 == capacity) {
        not_full.notify_one();
      } else if (items.size() <= resume_at) {
        not_full.notify_all();
      }
    }
  };

  // Shared by every copy of the handle; context callbacks hold it weakly.
  std::shared_ptr<State> state_;
};

// A queue that is unbounded unless given a capacity.
template <typename T>
class Mailbox : public BoundedQueue<T> {
 public:
  explicit Mailbox(size_t capacity = BoundedQueue<T>::kUnbounded) : BoundedQueue<T>(capacity) {}
};

template <typename T>
Result<void> BoundedQueue<T>::Push(const Context& ctx, T value) const {
  internal::WakeOnDone wake;  // unsubscribes after the lock is released
  std::unique_lock lock(state_->mu);
  bool waited = false;  // then the values must be down to the resume level
  while (true) {
    if (Error err = ctx.Err()) {
      state_->not_full.notify_one();  // pass on a wake this waiter may have taken
      return err;
    }
    if (state_->closed) return ErrQueueClosed;
    if (!state_->Full() && (!waited || state_->items.size() <= state_->resume_at)) break;
    if (wake.Subscribe(ctx, state_, lock)) continue;  // the lock was dropped meanwhile
    ++state_->waiting;
    state_->not_full.wait(lock);
    --state_->waiting;
    waited = true;
  }
  state_->items.push_back(std::move(value));
  state_->not_empty.notify_one();
  return Ok();
}

template <typename T>
Result<T> BoundedQueue<T>::Pop(const Context& ctx) const {
  internal::WakeOnDone wake;  // unsubscribes after the lock is released
  std::unique_lock lock(state_->mu);
  while (true) {
    if (Error err = ctx.Err()) {
      state_->not_empty.notify_one();  // pass on a wake this waiter may have taken
      return err;
    }
    if (!state_->items.empty()) break;
    if (state_->closed) return ErrQueueClosed;
    if (wake.Subscribe(ctx, state_, lock)) continue;  // the lock was dropped meanwhile
    ++state_->waiting;
    state_->not_empty.wait(lock);
    --state_->waiting;
  }
  T value = std::move(state_->items.front());
  state_->items.pop_front();
  state_->Left();
  return value;
}

template <typename T>
Result<void> BoundedQueue<T>::TryPush(T value) const {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return ErrQueueClosed;
  if (state_->Full()) return ErrQueueFull;
  state_->items.push_back(std::move(value));
  state_->not_empty.notify_one();
  return Ok();
}

template <typename T>
Result<T> BoundedQueue<T>::TryPop() const {
  std::lock_guard lock(state_->mu);
  if (state_->items.empty()) return state_->closed ? ErrQueueClosed : ErrQueueEmpty;
  T value = std::move(state_->items.front());
  state_->items.pop_front();
  state_->Left();
  return value;
}

template <typename T>
bool BoundedQueue<T>::Close() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    state_->closed = true;
  }
  state_->not_empty.notify_all();
  state_->not_full.notify_all();
  return true;
}

template <typename T>
bool BoundedQueue<T>::IsClosed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

template <typename T>
size_t BoundedQueue<T>::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiting;
}

template <typename T>
size_t BoundedQueue<T>::Size() const {
  std::lock_guard lock(state_->mu);
  return state_->items.size();
}

}  // namespace base
