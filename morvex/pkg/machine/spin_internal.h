#pragma once
// Brief busy waits of the handler hand-over, which give the CPU away every
// few microseconds. A thread that has just woken another one often shares
// its CPU with it: the woken thread was placed there because the waker is
// about to wait. Spinning without a pause would keep it off that CPU until
// the spin ends (measured: a woken drainer ran only after the worker's
// whole 100 µs of spinning). Giving the CPU away lets it run at once, and
// costs a fraction of a microsecond when nothing else waits for the CPU.
//
//   bool got = SpinWhile([&] { return !flag.load(); }, std::chrono::microseconds(30));
#include <sched.h>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace morvex::machine::internal {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Spins while `waiting()` holds, for at most `limit`; answers whether the
// wait ended before the limit. The clock is read, and the CPU given away,
// every `kSpinsPerYield` rounds (a few microseconds).
template <typename Waiting>
bool SpinWhile(Waiting waiting, std::chrono::steady_clock::duration limit) {
  constexpr int kSpinsPerYield = 16;
  using Clock = std::chrono::steady_clock;
  Clock::time_point until = Clock::now() + limit;
  for (int i = 1; waiting(); i++) {
    if (i % kSpinsPerYield == 0) {
      if (Clock::now() > until) return false;
      sched_yield();
    }
    CpuRelax();
  }
  return true;
}

}  // namespace morvex::machine::internal
