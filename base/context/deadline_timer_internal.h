#pragma once
// One thread that runs callbacks at given times, shared by every context
// deadline so that a deadline costs a map entry, not a thread. Private to
// base/context.
//
// Lock order: mu_ is a leaf; it is never held while a callback runs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace base::internal {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  // Names one scheduled callback; the time is part of the key.
  struct Handle {
    Clock::time_point when;
    uint64_t id = 0;
  };

  DeadlineTimer() = default;
  // Stops the thread; callbacks still scheduled never run.
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // The process-wide timer used by contexts. It is never destroyed, so
  // threads still running at exit may schedule and cancel on it.
  static DeadlineTimer& Shared();

  // Runs `callback` on the timer thread at `when` or soon after (at once if it
  // has passed). Callbacks run one at a time, so they must be short and must
  // not throw.
  Handle Schedule(Clock::time_point when, std::function<void()> callback);
  // True when the callback was removed before it started.
  bool Cancel(const Handle& handle);

  // Callbacks waiting for their time (for tests).
  size_t Pending();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable changed_;  // an entry was added, or stopping_ was set
  // Ordered by time, then by scheduling order.
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> entries_;  // mu_
  uint64_t next_id_ = 1;   // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  // The time the thread sleeps until (max while it sleeps without one). An
  // entry due later needs no wake-up: the thread looks at the map again
  // when it wakes, so a deadline made and cancelled per call costs no
  // thread switch. Guarded by mu_.
  Clock::time_point sleeps_until_ = Clock::time_point::max();
  std::thread thread_;  // started by the first Schedule; guarded by mu_
};

}  // namespace base::internal
