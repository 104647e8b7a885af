// Clock reads on hot paths: the fast steady and wall clocks beside the
// standard clocks they stand in for. The fast clocks are calibrated first,
// as they are a second into a process's life.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "base/timex/fast_clock.h"

namespace {

void Calibrate() {
  static const bool calibrated = [] {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < end;) {
      (void)base::FastSteadyNow();
      (void)base::FastSystemNow();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }();
  (void)calibrated;
}

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

void BM_FastSteadyNow(benchmark::State& state) {
  Calibrate();
  for (auto _ : state) benchmark::DoNotOptimize(base::FastSteadyNow());
}
BENCHMARK(BM_FastSteadyNow);

void BM_SystemClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(BM_SystemClockNow);

void BM_FastSystemNow(benchmark::State& state) {
  Calibrate();
  for (auto _ : state) benchmark::DoNotOptimize(base::FastSystemNow());
}
BENCHMARK(BM_FastSystemNow);

}  // namespace

BENCHMARK_MAIN();
