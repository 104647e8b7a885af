#pragma once
// `Signal`: a close-once event that any number of threads can wait for, and
// `WaitAny`, which waits for the first of several signals, a context or a
// deadline (the place where Go would `select`).
//
// A Signal is a cheap shared handle: copies share one event, and two handles
// are equal when they share it. Closing is final and idempotent. Waiting never
// polls: waiters sleep on a condition variable, and callbacks added with
// OnClose run once, on the thread that closes the signal.
//
//   base::Signal loaded;
//   base::Go("loader", [loaded] { Load(); loaded.Close(); });
//   base::WaitResult r = base::WaitAny(ctx, base::kNoDeadline, {loaded, stopped});
//   if (r.reason == base::WaitReason::kContextDone) return ctx.Err();
//   if (r.index == 0) UseLoaded();
//
// Whatever a thread wrote before Close() is visible to a thread that has seen
// the signal closed (through IsClosed, a wait, or a callback).
//
// Lock order: a signal's lock is a leaf. It is never held while callbacks run,
// so a callback may close, wait for or subscribe to any signal, this one too.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>

namespace base {

class Subscription;

class Signal {
 public:
  // A new, open signal.
  Signal();

  // The shared signal that is closed from the start.
  static Signal Closed();

  // Closes the signal, wakes every waiter and runs the callbacks in the order
  // they were added. True when this call closed it, false when it already was.
  bool Close() const;
  bool IsClosed() const;

  // Blocks until the signal is closed.
  void Wait() const;
  // Block until the signal is closed or the time is reached; true when closed.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

  // Runs `callback` once when the signal closes, on the closing thread; at once
  // on this thread if it is already closed. The callback must not throw (an
  // escaping exception terminates the process) and should be short: it runs
  // on someone else's thread, possibly the shared deadline timer.
  Subscription OnClose(std::function<void()> callback) const;
  // Callbacks registered and not yet run or cancelled (for tests and leak checks).
  size_t PendingCallbacks() const;

  // Identity: both handles share one event.
  bool operator==(const Signal& other) const { return state_ == other.state_; }

 private:
  friend class Subscription;
  struct State;
  explicit Signal(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Shared by every copy of the handle and by subscriptions (weakly).
  std::shared_ptr<State> state_;
};

// Registration of an OnClose callback. Dropping it keeps the callback
// registered; call Cancel to remove it.
class Subscription {
 public:
  Subscription() = default;  // registered nowhere

  // Removes the callback if it has not started. True when removed: it will
  // never run. False when it already ran, is running now on another thread
  // (Cancel does not wait for it), or was never registered.
  bool Cancel();

 private:
  friend class Signal;
  Subscription(std::weak_ptr<Signal::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::weak_ptr<Signal::State> state_;  // does not keep the signal alive
  uint64_t id_ = 0;
};

// Why WaitAny returned.
enum class WaitReason {
  kSignal,       // signals[index] is closed
  kContextDone,  // the context is cancelled or past its deadline; see ctx.Err()
  kDeadline,     // the deadline passed first
};

struct WaitResult {
  WaitReason reason = WaitReason::kSignal;
  size_t index = 0;  // meaningful only for kSignal

  bool operator==(const WaitResult&) const = default;
};

// A deadline that never comes.
inline constexpr std::chrono::steady_clock::time_point kNoDeadline =
    std::chrono::steady_clock::time_point::max();

namespace internal {
WaitResult WaitAnyOf(const Signal& done, std::chrono::steady_clock::time_point deadline,
                     std::span<const Signal> signals);
}  // namespace internal

// Anything cancellable that reports it through a Signal (base::Context).
template <typename T>
concept HasDoneSignal = requires(const T& context) {
  { context.Done() } -> std::convertible_to<Signal>;
};

// Waits until the context is done, one of `signals` is closed, or `deadline`
// passes, whichever comes first. When several hold at once, the context wins,
// then the signal with the lowest index; the deadline is reported only when
// nothing else holds. Returns at once if something already holds.
template <HasDoneSignal Ctx>
WaitResult WaitAny(const Ctx& ctx, std::chrono::steady_clock::time_point deadline,
                   std::span<const Signal> signals) {
  return internal::WaitAnyOf(ctx.Done(), deadline, signals);
}

template <HasDoneSignal Ctx>
WaitResult WaitAny(const Ctx& ctx, std::chrono::steady_clock::time_point deadline,
                   std::initializer_list<Signal> signals) {
  return internal::WaitAnyOf(ctx.Done(), deadline, std::span(signals.begin(), signals.size()));
}

}  // namespace base
