#include "base/timex/fast_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace base {
namespace fast_clock_test {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// Readings stay within a microsecond of steady_clock, before the rate is
// known, after it, and across the windows that measure it again; a duration
// timed by both agrees to the microsecond.
TEST(FastSteadyClock, AgreesWithTheSteadyClockToTheMicrosecond) {
  FastSteadyClock clock(100ms);
  auto check = [&](int count) {
    for (int i = 0; i < count; ++i) {
      steady_clock::time_point before = steady_clock::now();
      steady_clock::time_point read = clock.Now();
      steady_clock::time_point after = steady_clock::now();
      ASSERT_GE(read, before - 1us) << i;
      ASSERT_LE(read, after + 1us) << i;
    }
  };
  check(100);
  // The window passes while it is read (a reading may end it).
  for (auto end = steady_clock::now() + 30s; !clock.Calibrated() && steady_clock::now() < end;) {
    (void)clock.Now();
  }
  if (!clock.Calibrated()) GTEST_SKIP() << "no invariant time-stamp counter here";
  check(1000);
  // Several windows later, readings still follow the steady clock.
  for (auto end = steady_clock::now() + 250ms; steady_clock::now() < end;) check(100);
  struct Case {
    std::chrono::microseconds spin;
  };
  // The last spans a window's end.
  for (const Case& c : std::initializer_list<Case>{{0us}, {50us}, {2ms}, {30ms}}) {
    SCOPED_TRACE(c.spin.count());
    // Steady readings on both sides of each fast one: the fast duration
    // lies between the inner and the outer steady ones, whatever the
    // scheduler did in between.
    steady_clock::time_point outer_start = steady_clock::now();
    steady_clock::time_point fast_start = clock.Now();
    steady_clock::time_point inner_start = steady_clock::now();
    while (steady_clock::now() - inner_start < c.spin) {
    }
    steady_clock::time_point inner_end = steady_clock::now();
    steady_clock::time_point fast_end = clock.Now();
    steady_clock::time_point outer_end = steady_clock::now();
    EXPECT_GE(fast_end - fast_start, (inner_end - inner_start) - 1us);
    EXPECT_LE(fast_end - fast_start, (outer_end - outer_start) + 1us);
  }
}

TEST(FastSteadyClock, ReadingsNeverGoBackOnOneThread) {
  FastSteadyClock clock(5ms);
  steady_clock::time_point last = clock.Now();
  for (auto end = steady_clock::now() + 30ms; steady_clock::now() < end;) {
    steady_clock::time_point read = clock.Now();
    // Crossing from steady_clock to the counter may step back by the
    // calibration's error, well under a microsecond.
    ASSERT_GE(read, last - 1us);
    last = std::max(last, read);
  }
  EXPECT_GT(FastSteadyNow().time_since_epoch().count(), 0);
}

// Threads read while others measure the rate again (windows of 2 ms): every
// reading stays between the steady readings around it.
TEST(FastSteadyClock, ThreadsReadWhileTheRateIsMeasuredAgain) {
  FastSteadyClock clock(2ms);
  std::atomic<int> outside{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (auto end = steady_clock::now() + 40ms; steady_clock::now() < end;) {
        steady_clock::time_point before = steady_clock::now();
        steady_clock::time_point read = clock.Now();
        steady_clock::time_point after = steady_clock::now();
        if (read < before - 1us || read > after + 1us) outside.fetch_add(1);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(outside.load(), 0);
}

using std::chrono::system_clock;

// A system clock the test can set: the real one moved by `shift`.
std::atomic<int64_t> shift_ns{0};
int64_t ShiftedSystemNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             system_clock::now().time_since_epoch())
             .count() +
         shift_ns.load();
}

// Readings lie between the system readings around them, to 1 ms, before the
// steady clock is calibrated and after it, across windows that sample the
// offset again.
TEST(FastSystemClock, AgreesWithTheSystemClockToAMillisecond) {
  FastSteadyClock steady(20ms);
  FastSystemClock clock(steady, 5ms);
  int outside = 0;
  for (auto end = steady_clock::now() + 100ms; steady_clock::now() < end;) {
    system_clock::time_point before = system_clock::now();
    system_clock::time_point read = clock.Now();
    system_clock::time_point after = system_clock::now();
    if (read < before - 1ms || read > after + 1ms) ++outside;
  }
  EXPECT_EQ(outside, 0);
  // The process's clock too.
  system_clock::time_point before = system_clock::now();
  system_clock::time_point read = FastSystemNow();
  system_clock::time_point after = system_clock::now();
  EXPECT_GE(read, before - 1ms);
  EXPECT_LE(read, after + 1ms);
}

// A system clock set forward or back shows in the first reading after the
// window in which it was set; a reading inside that window may still show
// the old offset, and stays in step with the steady clock meanwhile.
TEST(FastSystemClock, AChangeOfTheSystemClockShowsWithinTheNextWindow) {
  FastSteadyClock steady(20ms);
  constexpr auto kWindow = 10ms;
  FastSystemClock clock(steady, kWindow, &ShiftedSystemNs);
  struct Case {
    std::chrono::nanoseconds shift;
  };
  for (const Case& c : std::initializer_list<Case>{{1h}, {-1h}, {-5ms}, {0ns}}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.shift).count());
    shift_ns.store(c.shift.count());
    // One window and a little more, read all through it.
    steady_clock::time_point set_at = steady_clock::now();
    while (steady_clock::now() - set_at < kWindow + 2ms) (void)clock.Now();
    system_clock::time_point read = clock.Now();
    system_clock::time_point want = system_clock::now() + c.shift;
    EXPECT_LE(read, want + 1ms);
    EXPECT_GE(read, want - 1ms);
  }
  shift_ns.store(0);
}

// Readings on one thread never step back by more than the sampling's slack
// (with the steady clock's calibration and the sampling's own error), so a span timed by
// two of them never ends before it began.
TEST(FastSystemClock, ReadingsNeverStepBackWhileTheClockIsNotSet) {
  FastSteadyClock steady(5ms);
  FastSystemClock clock(steady, 1ms);
  system_clock::time_point last = clock.Now();
  system_clock::duration worst{0};
  for (auto end = steady_clock::now() + 30ms; steady_clock::now() < end;) {
    system_clock::time_point read = clock.Now();
    worst = std::max(worst, last - read);
    last = std::max(last, read);
  }
  EXPECT_LE(worst, FastSystemClock::kOffsetSlack + 2us);
}

}  // namespace fast_clock_test
}  // namespace base
