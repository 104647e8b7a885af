#include "base/signal/signal.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace base {

struct Signal::State {
  std::mutex mu;
  std::condition_variable closed_cv;  // notified once, on close
  // Set once, under mu, before callbacks run. The release store publishes
  // what the closing thread wrote before Close(); readers load with acquire.
  std::atomic<bool> closed{false};
  uint64_t next_id = 1;                                 // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu; empty once closed
};

namespace {

// A callback that throws is a programming error with no one to report to: the
// closing thread did not ask for it. noexcept turns it into a clean terminate.
void RunCallback(const std::function<void()>& callback) noexcept { callback(); }

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  if (timeout >= kNoDeadline - now) return kNoDeadline;
  return now + timeout;
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

Signal Signal::Closed() {
  // Never destroyed, so threads still running during exit can copy it.
  static const Signal& closed = *[] {
    auto* signal = new Signal();
    signal->Close();
    return signal;
  }();
  return closed;
}

bool Signal::Close() const {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed.load(std::memory_order_relaxed)) return false;
    state_->closed.store(true, std::memory_order_release);
    callbacks.swap(state_->callbacks);
    // Notified under the lock: a waiter may destroy the last handle as soon
    // as it returns, so nothing of the state is touched after the unlock.
    state_->closed_cv.notify_all();
  }
  for (auto& [id, callback] : callbacks) RunCallback(callback);
  return true;
}

bool Signal::IsClosed() const { return state_->closed.load(std::memory_order_acquire); }

void Signal::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->closed_cv.wait(lock, [this] { return IsClosed(); });
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(DeadlineAfter(timeout));
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  if (deadline == kNoDeadline) {
    Wait();
    return true;
  }
  std::unique_lock lock(state_->mu);
  return state_->closed_cv.wait_until(lock, deadline, [this] { return IsClosed(); });
}

Subscription Signal::OnClose(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->closed.load(std::memory_order_relaxed)) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Subscription(state_, id);
    }
  }
  RunCallback(callback);
  return Subscription();
}

size_t Signal::PendingCallbacks() const {
  std::lock_guard lock(state_->mu);
  return state_->callbacks.size();
}

bool Subscription::Cancel() {
  std::shared_ptr<Signal::State> state = state_.lock();
  state_.reset();
  if (!state) return false;
  std::function<void()> removed;  // destroyed after the lock is released
  std::lock_guard lock(state->mu);
  auto it = state->callbacks.find(id_);
  if (it == state->callbacks.end()) return false;
  removed = std::move(it->second);
  state->callbacks.erase(it);
  return true;
}

namespace internal {
namespace {

// What the waiting thread sleeps on. Shared with the callbacks, which may
// still run after WaitAnyOf has returned.
struct Waker {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;  // guarded by mu
};

std::optional<WaitResult> Ready(const Signal& done, std::span<const Signal> signals) {
  if (done.IsClosed()) return WaitResult{WaitReason::kContextDone, 0};
  for (size_t i = 0; i < signals.size(); ++i) {
    if (signals[i].IsClosed()) return WaitResult{WaitReason::kSignal, i};
  }
  return std::nullopt;
}

}  // namespace

WaitResult WaitAnyOf(const Signal& done, std::chrono::steady_clock::time_point deadline,
                     std::span<const Signal> signals) {
  if (std::optional<WaitResult> ready = Ready(done, signals)) return *ready;
  if (deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline) {
    return WaitResult{WaitReason::kDeadline, 0};
  }

  // Sleep until any of them closes.
  auto waker = std::make_shared<Waker>();
  auto wake = [waker] {
    {
      std::lock_guard lock(waker->mu);
      waker->woken = true;
    }
    waker->cv.notify_all();
  };
  std::vector<Subscription> subscriptions;
  subscriptions.reserve(signals.size() + 1);
  subscriptions.push_back(done.OnClose(wake));
  for (const Signal& signal : signals) subscriptions.push_back(signal.OnClose(wake));
  {
    std::unique_lock lock(waker->mu);
    if (deadline == kNoDeadline) {
      waker->cv.wait(lock, [&] { return waker->woken; });
    } else {
      waker->cv.wait_until(lock, deadline, [&] { return waker->woken; });
    }
  }
  for (Subscription& subscription : subscriptions) subscription.Cancel();

  if (std::optional<WaitResult> ready = Ready(done, signals)) return *ready;
  return WaitResult{WaitReason::kDeadline, 0};
}

}  // namespace internal
}  // namespace base
