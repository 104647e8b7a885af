// An agent's cold start: Init and Start on an empty directory until
// BaseDBReady and HistoryDBReady, beside the floor of the same work done
// directly (creating the same machine, opening and migrating the same
// SQLite file). The ratio of the two is the framework's own cost. The idle
// agent's resident memory is reported as a counter, and init_ms the part
// of the start spent in Init. Both are dominated by disk syncs, whose
// latency swings with other load: for the ratio, interleave them
// (--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/db/db.h"
#include "vantic/states/agent_states.h"

namespace {

namespace mm = morvex::machine;

struct BenchAgent : vantic::AgentBase, vantic::AgentAPI {
  using AgentBase::AgentBase;
  mm::S HistoryStates() override { return {vantic::states::AgentBaseStates.Prompt}; }
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  LARIMO_METHODS(BenchAgent, LARIMO_INHERIT(vantic::AgentBase))
};

std::string BenchTempDir() {
  char pattern[] = "/tmp/larimo-bench-agent-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

// Resident set size in kB, from /proc.
double ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

void WaitOrAbort(const base::Signal& signal) {
  base::WaitAny(base::Background(), std::chrono::steady_clock::now() + std::chrono::seconds(30),
                {signal});
  if (!signal.IsClosed()) std::abort();
}

void BM_AgentColdStart(benchmark::State& state) {
  std::string root = BenchTempDir();
  int run = 0;
  double rss_idle_kb = 0;
  double init_seconds = 0;  // the part of the start taken by Init
  for (auto _ : state) {
    vantic::shared::Config cfg = vantic::shared::DefaultConfig();
    cfg.Agent.ID = "bench";
    cfg.Agent.Dir = root + "/a" + std::to_string(run++);
    auto init_start = std::chrono::steady_clock::now();
    auto agent =
        std::make_shared<BenchAgent>(base::Background(), vantic::states::AgentBaseStates.Names(),
                                     vantic::states::AgentBaseSchema);
    if (!agent
             ->Init(agent.get(), &cfg, nullptr, vantic::states::AgentBaseGroups,
                    vantic::states::AgentBaseStates)
             .ok()) {
      state.SkipWithError("init failed");
      break;
    }
    init_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - init_start).count();
    base::Signal ready = agent->Mach()->When({vantic::states::AgentBaseStates.BaseDBReady,
                                              vantic::states::AgentBaseStates.HistoryDBReady});
    agent->Start();
    WaitOrAbort(ready);
    state.PauseTiming();
    rss_idle_kb = ResidentKb();
    agent->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
    agent.reset();
    state.ResumeTiming();
  }
  state.counters["idle_rss_kb"] = rss_idle_kb;
  state.counters["init_ms"] = run > 0 ? init_seconds * 1e3 / run : 0;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AgentColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MachineAndSqliteFloor(benchmark::State& state) {
  std::string root = BenchTempDir();
  int run = 0;
  for (auto _ : state) {
    std::string dir = root + "/f" + std::to_string(run++);
    std::filesystem::create_directories(dir);
    mm::Opts opts;
    opts.dont_log_id = true;
    auto mach = mm::Machine::NewCommon(base::Background(), "bench", vantic::states::AgentBaseSchema,
                                       vantic::states::AgentBaseStates.Names(), &opts);
    if (!mach.ok()) {
      state.SkipWithError("machine failed");
      break;
    }
    auto opened = vantic::db::OpenMigrated(dir + "/vantic.sqlite");
    if (!opened.ok()) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened->get());
    state.PauseTiming();
    // Closing, like the agent's Stop, is not part of the start-up.
    opened->reset();
    (*mach)->DisposeForce();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_MachineAndSqliteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
