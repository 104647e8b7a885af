// Machine engine: mutation throughput without and with handlers (against a
// bare condition-variable ping-pong, the cost of two thread hand-offs, and
// the published statechart interpreter's toggle under node), eight threads
// on one machine, and the memory of idle machines.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"

// Allocations made by operator new on the calling thread (a plain
// thread-local count: no contention in the threaded benchmarks). Aligned
// forms are not counted; the machine uses none.
namespace morvex_machine_bench_detail {
thread_local int64_t allocations = 0;
}  // namespace morvex_machine_bench_detail

void* operator new(std::size_t size) {
  morvex_machine_bench_detail::allocations++;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using morvex::machine::Event;
using morvex::machine::Machine;
using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

// 30 states; a few relations so the resolver has work.
Schema ThirtyStates() {
  Schema schema;
  for (int i = 0; i < 30; i++) {
    State state;
    if (i % 5 == 1) state.require = S{"S0"};
    if (i % 7 == 3) state.after = S{"S2"};
    schema.emplace("S" + std::to_string(i), std::move(state));
  }
  return schema;
}

void BM_ToggleNoHandlers(benchmark::State& state) {
  auto mach = Machine::New(base::Background(), ThirtyStates());
  (void)mach->Add1("S2");
  int64_t allocations_before = morvex_machine_bench_detail::allocations;
  for (auto _ : state) {
    (void)mach->Add1("S3");
    (void)mach->Remove1("S3");
  }
  state.SetItemsProcessed(state.iterations() * 2);
  // Steady state: a machine without handlers or tracers allocates nothing
  // per mutation (the first few mutations size its records).
  state.counters["allocations_per_item"] =
      static_cast<double>(morvex_machine_bench_detail::allocations - allocations_before) /
      static_cast<double>(state.iterations() * 2);
}
BENCHMARK(BM_ToggleNoHandlers);

// The peer of BM_ToggleNoHandlers: XState 5's toggle actor under node (the
// package comes from bench/js's lock file). Each iteration is one child
// that times its own sends after a warm-up of as many, so node's start and
// JIT warm-up are left out; its `items_per_second` (one send is one
// transition) reads beside ours.
void BM_XStateToggleNode(benchmark::State& state) {
  constexpr int64_t kSends = 200000;
  const std::string dir = std::string(LARIMO_SOURCE_DIR) + "/bench/js";
  for (auto _ : state) {
    base::ProgramResult run =
        base::RunProgram({"node", dir + "/xstate_toggle.mjs", std::to_string(kSends)},
                         {.dir = dir, .stderr_to = base::StderrTo::kCapture});
    int64_t elapsed_ns = 0;
    const char* end = run.out.data() + run.out.size();
    if (run.status != 0 || std::from_chars(run.out.data(), end, elapsed_ns).ec != std::errc() ||
        elapsed_ns <= 0) {
      state.SkipWithError(
          ("the xstate peer failed (run scripts/deps): " + run.error + run.err).c_str());
      return;
    }
    state.SetIterationTime(static_cast<double>(elapsed_ns) / 1e9);
  }
  state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_XStateToggleNode)->UseManualTime()->Unit(benchmark::kMillisecond);

struct EnterAndState {
  std::atomic<int64_t> calls{0};
  bool S3Enter(Event*) {
    calls.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void S3State(Event*) { calls.fetch_add(1, std::memory_order_relaxed); }
  LARIMO_METHODS(EnterAndState, LARIMO_METHOD(S3Enter), LARIMO_METHOD(S3State))
};

// Voluntary context switches of the whole process so far: each is a thread
// going to sleep, so each costs a wake-up (a hand-off) later.
int64_t VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// `handler_calls` is the time per handler call; `sleeps_per_call` counts
// the threads that went to sleep per call (a call that needs a wake-up
// each way shows 2).
void BM_ToggleWithHandlers(benchmark::State& state) {
  auto mach = Machine::New(base::Background(), ThirtyStates());
  EnterAndState handlers;
  (void)mach->HandlersBind(&handlers);
  (void)mach->Add1("S2");
  int64_t calls_before = handlers.calls.load();
  int64_t sleeps_before = VoluntarySwitches();
  for (auto _ : state) {
    (void)mach->Add1("S3");
    (void)mach->Remove1("S3");
  }
  int64_t sleeps = VoluntarySwitches() - sleeps_before;
  int64_t calls = handlers.calls.load() - calls_before;
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["handler_calls"] =
      benchmark::Counter(static_cast<double>(handlers.calls.load()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["sleeps_per_call"] =
      static_cast<double>(sleeps) / static_cast<double>(std::max<int64_t>(1, calls));
}
BENCHMARK(BM_ToggleWithHandlers)->UseRealTime();

// One round trip: two thread hand-offs over a mutex and condition variables.
void BM_CondVarPingPong(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable to_peer, to_main;
  int64_t sent = 0, answered = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock lock(mu);
    while (true) {
      to_peer.wait(lock, [&] { return stop || sent > answered; });
      if (stop) return;
      answered = sent;
      to_main.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mu);
    sent++;
    to_peer.notify_one();
    to_main.wait(lock, [&] { return answered == sent; });
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  to_peer.notify_one();
  peer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

std::shared_ptr<Machine> shared_machine;

// Callers answered with a queue tick do not wait, so the queue fills and
// the rest are refused (canceled): `canceled_share` says how many.
void BM_EightThreadsOneMachine(benchmark::State& state) {
  if (state.thread_index() == 0) shared_machine = Machine::New(base::Background(), ThirtyStates());
  std::string mine = "S" + std::to_string(10 + state.thread_index());
  int64_t canceled = 0;
  for (auto _ : state) {
    canceled += shared_machine->Add1(mine) == morvex::machine::Result::kCanceled ? 1 : 0;
    canceled += shared_machine->Remove1(mine) == morvex::machine::Result::kCanceled ? 1 : 0;
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["canceled_share"] =
      benchmark::Counter(static_cast<double>(canceled) /
                             static_cast<double>(std::max<int64_t>(1, state.iterations() * 2)),
                         benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) shared_machine.reset();
}
BENCHMARK(BM_EightThreadsOneMachine)->Threads(8)->UseRealTime();

void BM_IdleMachinesMemory(benchmark::State& state) {
  Schema schema = ThirtyStates();
  for (auto _ : state) {
    state.PauseTiming();
    size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    std::vector<std::shared_ptr<Machine>> machines;
    machines.reserve(1000);
    for (int i = 0; i < 1000; i++) machines.push_back(Machine::New(base::Background(), schema));
    state.PauseTiming();
    size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_machine"] = static_cast<double>(after - before) / 1000.0;
    machines.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IdleMachinesMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
