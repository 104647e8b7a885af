// The agent log under load: JSON lines from 8 threads through the rotating
// writer, beside the same bytes written pre-formatted through the same
// writer (the ratio is the cost of building lines), and a trace call with
// Verbose off, which must neither allocate nor take a lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <new>

#include "vantic/agent_log.h"
#include "vantic/rotating_writer.h"

namespace {

std::atomic<uint64_t> allocations{0};

std::string TempDir() {
  char pattern[] = "/tmp/larimo-bench-log-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

struct Fixture {
  std::string dir = TempDir();
  vantic::AgentLog log;
  std::unique_ptr<vantic::RotatingWriter> raw;
  std::string line;

  Fixture() {
    vantic::shared::Config cfg = vantic::shared::DefaultConfig();
    cfg.Agent.ID = "bench";
    cfg.Agent.Dir = dir + "/agent";
    if (!log.Start(cfg).ok()) std::abort();
    raw = std::move(*vantic::RotatingWriter::Open(dir + "/raw/raw.jsonl"));
    line =
        "{\"time\":\"2026-12-17T09:05:03.250000000Z\",\"level\":\"INFO\",\"msg\":\"page loaded\","
        "\"url\":\"https://shop.example/items?page=2\",\"bytes\":123456}\n";
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_LogLines8Threads(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    f.log.Log("page loaded", "url", "https://shop.example/items?page=2", "bytes", 123456);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines8Threads)->Threads(8)->UseRealTime();

void BM_WritePreformatted8Threads(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (!f.raw->Write(f.line).ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePreformatted8Threads)->Threads(8)->UseRealTime();

void BM_TraceOff(benchmark::State& state) {
  Fixture& f = Shared();
  uint64_t before = allocations.load();
  for (auto _ : state) {
    f.log.LogTrace("step", "n", 3, "state", "Ready");
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TraceOff);

}  // namespace

// Counts allocations for BM_TraceOff's allocs_per_call.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

BENCHMARK_MAIN();
