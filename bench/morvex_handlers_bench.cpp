// Machine engine at scale: many machines with bound handlers, each called
// once, then disposed. Counters: the peak number of threads of the process
// while it runs (`threads`), and the heap (`bytes_per_machine`) and
// resident memory (`rss_bytes_per_machine`) each live machine adds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/machine.h"

namespace {

using morvex::machine::Event;
using morvex::machine::Machine;
using morvex::machine::Result;
using morvex::machine::Schema;

// Threads of this process now (from /proc/self/status).
int ProcessThreads() {
  // Matches the label at the start of a line, and stoi skips the blank after it. An unreadable
  // file gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// Resident bytes now (from /proc/self/statm).
size_t ResidentBytes() {
  // The first two fields are total and resident size in pages. With 4096-byte pages, 1000 resident
  // pages are 4096000 bytes.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Samples the thread count every millisecond until stopped; its own thread
// is not counted.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (!stop_.load()) {
            int now = ProcessThreads() - 1;
            // Only the sampler writes the peak, so a separate load and store lose nothing. A burst
            // shorter than the sampling pause can go unseen.
            if (now > peak_.load()) peak_.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // Has to be called exactly once before destruction: a second join throws, and destroying a
  // thread that was not joined ends the program.
  int Stop() {
    stop_.store(true);
    sampler_.join();
    return peak_.load();
  }

 private:
  // The flags are declared before the thread so that they are initialised when it starts to use
  // them.
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread sampler_;
};

// One object is bound to all the machines, so the count is atomic. Relaxed order is enough for a
// plain total that guards no other data.
struct OneHandler {
  std::atomic<int64_t> calls{0};
  void AEnter(Event*) { calls.fetch_add(1, std::memory_order_relaxed); }
  LARIMO_METHODS(OneHandler, LARIMO_METHOD(AEnter))
};

void BM_MachinesWithHandlers(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  Schema schema{{"A", {}}, {"B", {}}};
  OneHandler handler;
  int peak_threads = 0;
  double heap_per_machine = 0;
  double rss_per_machine = 0;
  bool all_executed = true;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double create_ms = 0, call_ms = 0, dispose_ms = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    // Started before the baselines are read, so the sampler's own memory falls outside the
    // per-machine figures.
    ThreadPeak peak;
    size_t heap_before = mallinfo2().uordblks;
    size_t rss_before = ResidentBytes();
    std::vector<std::shared_ptr<Machine>> machines;
    // The pointer array is allocated after the baselines, so it counts as part of what each
    // machine adds.
    machines.reserve(count);
    for (size_t i = 0; i < count; i++) {
      machines.push_back(Machine::New(base::Background(), schema));
      (void)machines.back()->HandlersBind(&handler);
    }
    Clock::time_point created = Clock::now();
    for (const std::shared_ptr<Machine>& mach : machines) {
      // After one call that is not executed, the short circuit leaves out the remaining Add1
      // calls, and the run is reported as an error below.
      all_executed = all_executed && mach->Add1("A") == Result::kExecuted;
    }
    Clock::time_point called = Clock::now();
    // Read after the calls and before any disposal, so the figures are for live machines whose
    // handler has already run.
    heap_per_machine = static_cast<double>(mallinfo2().uordblks - heap_before) / count;
    rss_per_machine = static_cast<double>(ResidentBytes() - rss_before) / count;
    // Every machine is told to dispose before the first wait, so the disposals may overlap instead
    // of running strictly one by one.
    for (const std::shared_ptr<Machine>& mach : machines) mach->Dispose();
    for (const std::shared_ptr<Machine>& mach : machines) mach->WhenDisposed().Wait();
    machines.clear();
    Clock::time_point disposed = Clock::now();
    // Stopped after the machines are released, so the peak spans creation, calls and disposal.
    peak_threads = peak.Stop();
    create_ms = ms(created - start);
    call_ms = ms(called - created);
    dispose_ms = ms(disposed - called);
  }
  // Checks both sides: each Add1 reported execution, and the handler ran once per machine and
  // iteration, 20000 times for the registered run.
  if (!all_executed || handler.calls.load() != static_cast<int64_t>(count * state.iterations())) {
    state.SkipWithError("a handler call was lost");
  }
  state.counters["threads"] = peak_threads;
  state.counters["bytes_per_machine"] = heap_per_machine;
  state.counters["rss_bytes_per_machine"] = rss_per_machine;
  state.counters["create_ms"] = create_ms;
  state.counters["call_ms"] = call_ms;
  state.counters["dispose_ms"] = dispose_ms;
}
// A single iteration, so the counters, which keep the last iteration's values, describe the whole
// run.
BENCHMARK(BM_MachinesWithHandlers)
    ->Arg(20000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
