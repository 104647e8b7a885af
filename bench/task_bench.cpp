// Starting a task until its work runs: base::Go (a parked thread of its
// cache when there is one) beside a new std::thread for the same work, in
// one program so the ratio comes from one run.
//   BM_GoStart / BM_StdThreadStart   what starting a task costs
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/task/task.h"

namespace {

// The work both start: it tells the starter that it ran. The starter spins
// for it, so the figure is the start alone, not a wake-up of the starter.
struct Ran {
  std::atomic<bool> flag{false};
  void Wait() {
    while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
    flag.store(false, std::memory_order_relaxed);
  }
};

void BM_GoStart(benchmark::State& state) {
  Ran ran;
  for (auto _ : state) {
    base::Go("bench-go", [&ran] { ran.flag.store(true, std::memory_order_release); });
    ran.Wait();
  }
}
BENCHMARK(BM_GoStart)->UseRealTime();

void BM_StdThreadStart(benchmark::State& state) {
  Ran ran;
  for (auto _ : state) {
    std::thread([&ran] { ran.flag.store(true, std::memory_order_release); }).detach();
    ran.Wait();
  }
}
BENCHMARK(BM_StdThreadStart)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
