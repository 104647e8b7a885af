#include "base/timex/fast_clock.h"

#include <algorithm>
#include <fstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define LARIMO_HAS_TSC 1
#endif

namespace base {

namespace fast_clock_detail {

// Whether the time-stamp counter runs at one rate in every power state and
// on every core (CPUID 0x80000007, EDX bit 8).
bool InvariantCounter() {
#ifdef LARIMO_HAS_TSC
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000007) return false;
  if (!__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 8)) != 0;
#else
  return false;
#endif
}

// Whether the kernel keeps its own clocks on the counter: it does only when
// it found the counter in step on every core (a counter it distrusts is
// never used here either).
bool KernelTrustsCounter() {
  std::ifstream file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string source;
  return file && std::getline(file, source) && source == "tsc";
}

uint64_t Counter() {
#ifdef LARIMO_HAS_TSC
  return __rdtsc();
#else
  return 0;
#endif
}

// A counter reading taken between two steady readings further apart than
// this is not used to measure the rate.
constexpr std::chrono::nanoseconds kMeasureGap{400};
constexpr int kMeasureAttempts = 3;
// After attempts that all failed, the next comes this part of a window later.
constexpr int64_t kRetriesPerWindow = 16;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace fast_clock_detail

FastSteadyClock::FastSteadyClock(std::chrono::nanoseconds window)
    : window_(window),
      usable_(fast_clock_detail::InvariantCounter() && fast_clock_detail::KernelTrustsCounter()) {}

std::chrono::steady_clock::time_point FastSteadyClock::Now() {
  uint64_t sequence = sequence_.load(std::memory_order_acquire);
  if (sequence >= 2 && sequence % 2 == 0) {
    uint64_t counter = fast_clock_detail::Counter();
    // Acquire loads: the second look at the sequence cannot move before
    // them.
    int64_t at_ns = at_ns_.load(std::memory_order_acquire);
    uint64_t counter_at = counter_at_.load(std::memory_order_acquire);
    uint64_t scale = scale_.load(std::memory_order_acquire);
    uint64_t due = due_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == sequence && counter < due) {
      // Signed: another core's counter may be a little behind the anchor.
      auto ticks = static_cast<int64_t>(counter - counter_at);
      auto scaled =
          static_cast<int64_t>((static_cast<__int128>(ticks) * static_cast<__int128>(scale)) >> 32);
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at_ns + scaled));
    }
  }
  if (!usable_) return std::chrono::steady_clock::now();
  // Within a window with no rate yet: one steady reading, as plain as
  // steady_clock's own.
  int64_t window_end = window_end_ns_.load(std::memory_order_relaxed);
  if (window_end != 0 && sequence < 2) {
    int64_t now_ns = fast_clock_detail::SteadyNs();
    if (now_ns < window_end)
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns));
  }
  return Measure();
}

std::chrono::steady_clock::time_point FastSteadyClock::Measure() {
  using fast_clock_detail::Counter;
  using fast_clock_detail::SteadyNs;
  // The counter between two steady readings, so its moment is known to
  // within their gap; a wide gap (the thread was preempted between them)
  // says nothing and is tried again, or left to a later reading.
  int64_t before = 0, after = 0;
  uint64_t counter = 0;
  for (int attempt = 0; attempt < fast_clock_detail::kMeasureAttempts; ++attempt) {
    before = SteadyNs();
    counter = Counter();
    after = SteadyNs();
    if (after - before <= fast_clock_detail::kMeasureGap.count()) break;
  }
  int64_t now_ns = before + (after - before) / 2;
  std::chrono::steady_clock::time_point now{std::chrono::nanoseconds(after)};
  if (measuring_.exchange(true, std::memory_order_acquire)) return now;
  if (after - before > fast_clock_detail::kMeasureGap.count()) {
    // Readings keep the rate in force (or steady_clock) a while before the
    // next try, so a clock slow to read costs no more than steady_clock.
    int64_t retry_ns = std::max<int64_t>(window_.count() / fast_clock_detail::kRetriesPerWindow, 1);
    uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    if (sequence >= 2) {
      uint64_t scale = std::max<uint64_t>(scale_.load(std::memory_order_relaxed), 1);
      auto retry_ticks =
          static_cast<uint64_t>((static_cast<unsigned __int128>(retry_ns) << 32) / scale);
      sequence_.fetch_add(1, std::memory_order_acq_rel);
      due_.store(counter + retry_ticks, std::memory_order_release);
      sequence_.store(sequence + 2, std::memory_order_release);
    } else {
      window_end_ns_.store(after + retry_ns, std::memory_order_relaxed);
    }
    measuring_.store(false, std::memory_order_release);
    return now;
  }
  if (!started_ || counter <= start_counter_) {
    started_ = true;
    start_ns_ = now_ns;
    start_counter_ = counter;
    window_end_ns_.store(now_ns + window_.count(), std::memory_order_relaxed);
  } else if (now_ns - start_ns_ >= window_.count()) {
    // scale = elapsed ns / elapsed ticks, in 1/2^32 ns; the next window
    // starts here, and this rate holds through it.
    auto elapsed_ns = static_cast<unsigned __int128>(now_ns - start_ns_);
    uint64_t ticks = counter - start_counter_;
    auto scale = static_cast<uint64_t>((elapsed_ns << 32) / ticks);
    uint64_t window_ticks = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(window_.count()) * ticks) / elapsed_ns);
    // Odd first (the acquire keeps the field stores after it), even again
    // once they are all written.
    uint64_t sequence = sequence_.fetch_add(1, std::memory_order_acq_rel);
    at_ns_.store(now_ns, std::memory_order_release);
    counter_at_.store(counter, std::memory_order_release);
    scale_.store(scale, std::memory_order_release);
    due_.store(counter + window_ticks, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
    start_ns_ = now_ns;
    start_counter_ = counter;
  }
  measuring_.store(false, std::memory_order_release);
  return now;
}

namespace fast_clock_detail {

FastSteadyClock& ProcessSteadyClock() {
  // Never destroyed: threads still running at exit may read it.
  static FastSteadyClock* clock = new FastSteadyClock();
  return *clock;
}

int64_t SystemNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Ns(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// A system reading between two fast steady readings further apart than this
// (the thread was preempted) is not taken, except as the first.
constexpr std::chrono::nanoseconds kSampleGap{2000};
constexpr int kSampleAttempts = 3;
// After a sample that was not taken, the next comes this part of a window
// later.
constexpr int64_t kResamplesPerWindow = 16;

}  // namespace fast_clock_detail

std::chrono::steady_clock::time_point FastSteadyNow() {
  return fast_clock_detail::ProcessSteadyClock().Now();
}

FastSystemClock::FastSystemClock(FastSteadyClock& steady, std::chrono::nanoseconds window,
                                 SystemNs system)
    : steady_(steady),
      window_(window),
      system_(system != nullptr ? system : &fast_clock_detail::SystemNs) {
  Sample(fast_clock_detail::Ns(steady_.Now()), true);
}

std::chrono::system_clock::time_point FastSystemClock::Now() {
  int64_t steady_ns = fast_clock_detail::Ns(steady_.Now());
  if (steady_ns >= due_ns_.load(std::memory_order_relaxed)) Sample(steady_ns, false);
  // Relaxed: the offset is one value, whole in every reading.
  int64_t offset = offset_ns_.load(std::memory_order_relaxed);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(steady_ns + offset)));
}

void FastSystemClock::Sample(int64_t steady_ns, bool first) {
  using fast_clock_detail::Ns;
  if (sampling_.exchange(true, std::memory_order_acquire)) return;
  int64_t before = 0, system = 0, after = 0;
  for (int attempt = 0; attempt < fast_clock_detail::kSampleAttempts; ++attempt) {
    before = Ns(steady_.Now());
    system = system_();
    after = Ns(steady_.Now());
    if (after - before <= fast_clock_detail::kSampleGap.count()) break;
  }
  int64_t next = window_.count();
  if (first || after - before <= fast_clock_detail::kSampleGap.count()) {
    int64_t offset = system - (before + (after - before) / 2);
    int64_t held = offset_ns_.load(std::memory_order_relaxed);
    if (first || offset - held > kOffsetSlack.count() || held - offset > kOffsetSlack.count()) {
      offset_ns_.store(offset, std::memory_order_relaxed);
    }
  } else {
    next = std::max<int64_t>(next / fast_clock_detail::kResamplesPerWindow, 1);
  }
  due_ns_.store(steady_ns + next, std::memory_order_relaxed);
  sampling_.store(false, std::memory_order_release);
}

std::chrono::system_clock::time_point FastSystemNow() {
  // Never destroyed, as the steady clock under it.
  static FastSystemClock* clock = new FastSystemClock(fast_clock_detail::ProcessSteadyClock());
  return clock->Now();
}

}  // namespace base
