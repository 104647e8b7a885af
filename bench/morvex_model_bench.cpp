/*
 * Times schema parsing and three operations on tick lists: After, Equal and Is. Inputs are built
 * before each timed loop, so their cost stays out of the result, and DoNotOptimize keeps the
 * compiler from dropping the unused results.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/time.h"

namespace {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;
using morvex::machine::Time;

// 100 states, each requiring, adding, removing and coming after a few
// neighbours, with one unknown name per state for the parser to repair.
Schema HundredStates() {
  Schema schema;
  // Adding 100 before the modulo keeps neighbours below zero in range: name(-2) gives State98,
  // while name(103) wraps to State3.
  auto name = [](int i) { return "State" + std::to_string((i + 100) % 100); };
  for (int i = 0; i < 100; ++i) {
    State state;
    state.multi = i % 7 == 0;
    state.require = S{name(i - 1)};
    state.add = S{name(i + 1), name(i + 2)};
    state.remove = S{name(i + 3), name(i + 4), name(i), "Unknown"};
    state.after = S{name(i - 2)};
    schema.emplace(name(i), std::move(state));
  }
  return schema;
}

void BM_SchemaParse100(benchmark::State& state) {
  Schema schema = HundredStates();
  for (auto _ : state) {
    auto parsed = schema.Parse();
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_SchemaParse100);

// Consecutive values from start: Ticks(3, 10) holds 10, 11, 12.
Time Ticks(int count, uint64_t start) {
  Time ticks;
  for (int i = 0; i < count; ++i) ticks.push_back(start + static_cast<uint64_t>(i));
  return ticks;
}

void BM_TimeAfter(benchmark::State& state) {
  Time later = Ticks(static_cast<int>(state.range(0)), 10);
  // Same length as later and 5 behind it at every index: 5, 6, 7 against 10, 11, 12.
  Time earlier = Ticks(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) benchmark::DoNotOptimize(later.After(false, earlier));
}
BENCHMARK(BM_TimeAfter)->Arg(10)->Arg(100);

void BM_TimeEqual(benchmark::State& state) {
  Time first = Ticks(static_cast<int>(state.range(0)), 1);
  Time second = first;
  for (auto _ : state) benchmark::DoNotOptimize(first.Equal(true, second));
}
BENCHMARK(BM_TimeEqual)->Arg(10)->Arg(100);

void BM_TimeIs(benchmark::State& state) {
  Time ticks = Ticks(100, 1);
  // Positions must stay below the 100 ticks; counting from 1 makes the ticks there 1, 3, 5, 41 and
  // 99, none zero.
  std::vector<int> positions{0, 2, 4, 40, 98};
  for (auto _ : state) benchmark::DoNotOptimize(ticks.Is(positions));
}
BENCHMARK(BM_TimeIs);

}  // namespace
BENCHMARK_MAIN();
