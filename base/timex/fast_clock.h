#pragma once
// A cheaper reading of the steady clock for durations timed on hot paths:
// the processor's time-stamp counter, turned into steady_clock time by a
// rate measured against steady_clock itself. A reading costs the counter
// alone (about a third of a steady_clock read here); the difference of two
// readings is the elapsed time to well under a microsecond.
//
//   std::chrono::steady_clock::time_point start = base::FastSteadyNow();
//   Work();
//   auto took = base::FastSteadyNow() - start;
//
// The rate is measured again over every window (one reading per window
// pays a steady_clock read for it), so readings follow steady_clock as it
// is slewed and stay within a microsecond of it. Until the first window has
// passed, and where the counter does not run at one rate on every core (or
// the kernel does not keep its clocks on it), a reading is
// steady_clock::now() itself.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace base {

class FastSteadyClock {
 public:
  // The window over which the rate is measured.
  static constexpr std::chrono::milliseconds kWindow{1000};

  explicit FastSteadyClock(std::chrono::nanoseconds window = kWindow);
  FastSteadyClock(const FastSteadyClock&) = delete;
  FastSteadyClock& operator=(const FastSteadyClock&) = delete;

  std::chrono::steady_clock::time_point Now();
  // Whether readings come from the counter yet.
  bool Calibrated() const { return sequence_.load(std::memory_order_acquire) >= 2; }

 private:
  // Reads the steady clock, measures the rate over the window that ended
  // and publishes it, when no other thread is doing so.
  std::chrono::steady_clock::time_point Measure();

  const std::chrono::nanoseconds window_;
  const bool usable_;  // the counter is invariant
  // The rate in force: steady time = at_ns + (counter - counter_at) * scale
  // / 2^32 ns, until the counter passes due. A seqlock: sequence_ is odd
  // while the fields change, and 0 before the first rate.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<int64_t> at_ns_{0};
  std::atomic<uint64_t> counter_at_{0};
  std::atomic<uint64_t> scale_{0};
  std::atomic<uint64_t> due_{0};
  // Until the first rate: when the first window ends, in steady ns (0: no
  // window yet).
  std::atomic<int64_t> window_end_ns_{0};
  // The writer's: the window's start (a steady reading and the counter
  // between its two halves); measuring_ admits one writer at a time.
  std::atomic<bool> measuring_{false};
  int64_t start_ns_ = 0;        // written and read under measuring_
  uint64_t start_counter_ = 0;  // written and read under measuring_
  bool started_ = false;        // written and read under measuring_
};

// The process's clock.
std::chrono::steady_clock::time_point FastSteadyNow();

// Wall-clock time for stamps taken on hot paths: a fast steady reading plus
// the system clock's offset from it, sampled again once a window. Both
// clocks are slewed alike, so the offset moves only when the system clock
// is set; such a change shows from the first reading after the window in
// which it happened. Readings agree with system_clock to a few
// microseconds otherwise.
//
//   std::chrono::system_clock::time_point stamp = base::FastSystemNow();
class FastSystemClock {
 public:
  // The system clock, in nanoseconds since the epoch.
  using SystemNs = int64_t (*)();
  // An offset sampled within this of the one in force is noise of the
  // sampling, not a change of the system clock, and is not taken: readings
  // then never step back by it.
  static constexpr std::chrono::nanoseconds kOffsetSlack{2000};

  // `system`: none for system_clock (tests pass a clock they can set).
  explicit FastSystemClock(FastSteadyClock& steady,
                           std::chrono::nanoseconds window = FastSteadyClock::kWindow,
                           SystemNs system = nullptr);
  FastSystemClock(const FastSystemClock&) = delete;
  FastSystemClock& operator=(const FastSystemClock&) = delete;

  std::chrono::system_clock::time_point Now();

 private:
  // Samples the offset at a steady reading of `steady_ns`, when no other
  // thread is doing so; `first` takes any sample.
  void Sample(int64_t steady_ns, bool first);

  FastSteadyClock& steady_;
  const std::chrono::nanoseconds window_;
  const SystemNs system_;
  std::atomic<int64_t> offset_ns_{0};  // system minus fast steady time
  std::atomic<int64_t> due_ns_{0};     // the fast steady time of the next sample
  std::atomic<bool> sampling_{false};  // admits one sampler at a time
};

// The process's wall clock, over FastSteadyNow's clock.
std::chrono::system_clock::time_point FastSystemNow();

}  // namespace base
