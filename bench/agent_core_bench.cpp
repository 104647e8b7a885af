// The application agent's handlers at work, each beside its floor in the
// same run:
// - BM_AgentAnyState: 10,000 transitions of the agent machine with every
//   handler record bound (the agent's, the browser layer's, Hushpost's, the
//   clock service's), beside BM_EmptyAnyStateSameSchema: a machine of the
//   same schema, options, log level and active states with one empty
//   AnyState. Each transition adds Healthcheck, which asks no story check,
//   so the difference is the agent's AnyState and the other bindings'
//   lookups. Both count the allocations per transition (every thread's).
// - BM_AgentPromptToMove: a user's prompt on a started agent until the
//   orienting step's move is active (OrientingMove), beside
//   BM_BarePromptSameFake: the orienting prompt's Exec alone against the
//   same fake provider, which answers at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "bot/agent.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent_llm/queries.h"
#include "vantic/db/db.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shared/services.h"

// Allocations made by operator new on any thread.
namespace agent_core_bench_detail {
std::atomic<int64_t> allocations{0};
}  // namespace agent_core_bench_detail

void* operator new(std::size_t size) {
  agent_core_bench_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace mm = morvex::machine;
constexpr int kTransitions = 10000;

// A private directory removed when the object goes.
struct BenchDir {
  std::string path;
  BenchDir() {
    char pattern[] = "/tmp/larimo-bench-agent-core-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The configuration of a bench agent: nothing listens, nothing is saved.
std::shared_ptr<bot::Config> BenchConfig(const std::string& dir) {
  auto cfg = std::make_shared<bot::Config>(bot::ConfigDefault());
  cfg->Agent.Dir = dir + "/agent";
  cfg->Web.Addr = "-1";
  cfg->Web.LogPort = -1;
  cfg->Web.DBPort = -1;
  cfg->TUI.PortSSH = -1;
  cfg->TUI.PortWeb = -1;
  cfg->Larimo.UserBrowserAddr = "127.0.0.1:1";
  return cfg;
}

std::shared_ptr<bot::Agent> MakeAgent(const std::shared_ptr<bot::Config>& cfg) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<std::shared_ptr<bot::Agent>> agent = bot::NewAgent(ctx, cancel, cfg);
  if (!agent.ok()) std::abort();
  return *agent;
}

void StopAgent(bot::Agent& agent) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  agent.Stop(ctx);
  cancel();
}

// 10,000 Healthcheck transitions on `mach`; the allocations per transition.
void RunTransitions(benchmark::State& state, mm::Machine& mach) {
  const int64_t before = agent_core_bench_detail::allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < kTransitions; ++i) (void)mach.Add1(bot::states::RimoStates.Healthcheck);
  }
  state.SetItemsProcessed(state.iterations() * kTransitions);
  state.counters["allocations_per_transition"] =
      static_cast<double>(agent_core_bench_detail::allocations.load() - before) /
      static_cast<double>(state.iterations() * kTransitions);
}

void BM_AgentAnyState(benchmark::State& state) {
  BenchDir dir;
  std::shared_ptr<bot::Agent> agent = MakeAgent(BenchConfig(dir.path));
  RunTransitions(state, *agent->Mach());
  StopAgent(*agent);
}
BENCHMARK(BM_AgentAnyState)->Unit(benchmark::kMillisecond);

// The agent machine's schema and state order, with nothing but this.
struct EmptyAnyState {
  void AnyState(mm::Event*) {}
  // Run as the agent's AnyState is run, on the transition's thread.
  static constexpr std::string_view kQuickHandlers[] = {"AnyState"};
  LARIMO_METHODS(EmptyAnyState, LARIMO_METHOD(AnyState))
};

void BM_EmptyAnyStateSameSchema(benchmark::State& state) {
  // The states a new agent's machine holds, read from one.
  mm::S active;
  {
    BenchDir dir;
    std::shared_ptr<bot::Agent> agent = MakeAgent(BenchConfig(dir.path));
    active = agent->Mach()->ActiveStates();
    StopAgent(*agent);
  }
  EmptyAnyState record;
  // Made as the agent's machine is made.
  mm::Opts opts;
  opts.dont_log_id = true;
  base::Result<std::shared_ptr<mm::Machine>> made =
      mm::Machine::NewCommon(base::Background(), "bench-empty", bot::states::RimoSchema,
                             bot::states::RimoStates.Names(), &opts, mm::HandlerRecord(&record));
  if (!made.ok()) std::abort();
  std::shared_ptr<mm::Machine> mach = *made;
  vantic::shared::MachTelemetry(mach, nullptr);
  (void)mach->Add(active);
  if (mach->ActiveStates() != active) std::abort();
  RunTransitions(state, *mach);
  mach->Dispose();
  mach->WhenHandlersEnded().Wait();
}
BENCHMARK(BM_EmptyAnyStateSameSchema)->Unit(benchmark::kMillisecond);

// ---- a prompt until its move ----

// Whether `signal` closed within 30 seconds: a run that goes wrong ends
// with an error instead of waiting for ever.
bool WaitBounded(const base::Signal& signal) {
  base::WaitAny(base::Background(), std::chrono::steady_clock::now() + std::chrono::seconds(30),
                {signal});
  return signal.IsClosed();
}

// A started agent whose character is stored and whose only provider is a
// fake that answers every orienting request at once with a move to
// TestDone (certainty 0.9).
struct PromptWorld {
  BenchDir dir;
  std::unique_ptr<vantic::shaper::testing::FakeProvider> fake;
  std::shared_ptr<bot::Config> cfg;
  std::shared_ptr<bot::Agent> agent;

  PromptWorld() {
    fake = std::move(*vantic::shaper::testing::FakeProvider::Start());
    const std::string move =
        nlohmann::json{{"Move", "TestDone"}, {"Reasoning", "asked"}, {"Certainty", 0.9}}.dump();
    // The providers' test a second after the start passes, so no provider
    // is ever backed off; every other request is the orienting one.
    fake->SetResponder([move](const vantic::shaper::testing::RecordedRequest& request)
                           -> std::optional<vantic::shaper::testing::FakeReply> {
      const bool config_test = request.body.find("ResultConfigTest") != std::string::npos;
      return vantic::shaper::testing::FakeReply::Json(vantic::shaper::testing::OpenAICompletion(
          config_test ? std::string(R"({"Ok":true})") : move, 3, 2));
    });
    cfg = BenchConfig(dir.path);
    vantic::shared::ConfigAIOpenAI entry;
    entry.URL = fake->Url() + "/v1";
    entry.Key = "k";
    entry.Name = "fake";
    entry.Model = "m";
    cfg->AI.OpenAI.push_back(entry);
    // The character is restored, not generated.
    std::filesystem::create_directories(cfg->Agent.Dir);
    auto db = std::move(*vantic::db::OpenMigrated(cfg->Agent.Dir + "/vantic.sqlite"));
    vantic::agent_llm::Queries queries(db.get());
    if (!queries.AddCharacter(base::Background(), R"({"Name":"Ann","Year":1900})").ok()) {
      std::abort();
    }
    db.reset();
    agent = MakeAgent(cfg);
    mm::Machine& mach = *agent->Mach();
    base::Signal ready = mach.When1(bot::states::RimoStates.ResourcesReady);
    agent->Start();
    if (!WaitBounded(ready)) std::abort();
  }
  ~PromptWorld() { StopAgent(*agent); }
};

void BM_AgentPromptToMove(benchmark::State& state) {
  PromptWorld world;
  mm::Machine& mach = *world.agent->Mach();
  int n = 0;
  for (auto _ : state) {
    base::Signal moved = mach.WhenTicks(bot::states::RimoStates.OrientingMove, 1);
    (void)mach.Add1(bot::states::RimoStates.Prompt,
                    mm::Pass(vantic::shared::APrompt{.Prompt = "move on " + std::to_string(n++)}));
    if (!WaitBounded(moved)) {
      state.SkipWithError("no OrientingMove within 30 s");
      break;
    }
    state.PauseTiming();
    // The move is carried out and OrientingMove ends before the next prompt.
    const bool ended = WaitBounded(mach.WhenNot1(bot::states::RimoStates.OrientingMove));
    state.ResumeTiming();
    if (!ended) {
      state.SkipWithError("OrientingMove still active after 30 s");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentPromptToMove)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePromptSameFake(benchmark::State& state) {
  PromptWorld world;
  int n = 0;
  for (auto _ : state) {
    vantic::agent_llm::ParamsOrienting params;
    params.Prompt = "move on " + std::to_string(n++);
    params.MovesStories = {{"TestDone", ""}};
    base::Result<vantic::prompt::PromptAnswer<vantic::agent_llm::ResultOrienting>> got =
        world.agent->POrienting->Exec(nullptr, params, {}, {.SkipState = true});
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePromptSameFake)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
