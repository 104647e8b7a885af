// One typed prompt call against a local fake provider that answers at once,
// beside its two floors measured in the same run: a bare POST of the same
// body to the same fake, and one insert-and-commit into the same prompts
// table. Exec minus the bare POST is the engine's own cost (state check,
// marks, row, prompt files, history).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/db/db.h"
#include "vantic/prompt/prompt.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shaper/transport/transport.h"
#include "vantic/states/agent_states.h"

namespace {

namespace mm = morvex::machine;
using vantic::shaper::testing::FakeProvider;
using vantic::shaper::testing::FakeReply;

// The smallest agent that can run a prompt. It adds no schema of its own here, because
// PromptBenchWorld passes the extended one to the constructor.
struct PromptBenchAgent : vantic::AgentBase, vantic::AgentAPI {
  using AgentBase::AgentBase;
  mm::S HistoryStates() override { return {vantic::states::AgentBaseStates.Prompt}; }
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  LARIMO_METHODS(PromptBenchAgent, LARIMO_INHERIT(vantic::AgentBase))
};

// With the question "hello" this is {"question":"hello"} in JSON, the text that BM_BarePost and
// BM_SqliteInsertCommit write out by hand.
struct PromptBenchParams {
  std::string question;
  LARIMO_RECORD(PromptBenchParams, "promptbench.Params",
                LARIMO_FIELD(question, R"(json:"question")"))
};

struct PromptBenchAnswer {
  std::string text;
  LARIMO_RECORD(PromptBenchAnswer, "promptbench.Answer", LARIMO_FIELD(text, R"(json:"text")"))
};

// The reply the fake provider gives to each call. The message content is itself JSON held in a
// string, so the answer is decoded in two steps: first the completion, then {"text":"hi"} into
// PromptBenchAnswer.
std::string PromptBenchCompletion() {
  using nlohmann::json;
  return json{{"id", "c1"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "m"},
              {"choices",
               json::array({{{"index", 0},
                             {"message", {{"role", "assistant"}, {"content", R"({"text":"hi"})"}}},
                             {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}}
      .dump();
}

// One agent with one fake provider, its prompt state active.
struct PromptBenchWorld {
  std::string root;
  vantic::shared::Config cfg = vantic::shared::DefaultConfig();
  std::unique_ptr<FakeProvider> fake;
  std::shared_ptr<PromptBenchAgent> agent;

  // Returns only when both databases are ready and Asking is active, so none of this start-up
  // falls into a timed loop.
  PromptBenchWorld() {
    char pattern[] = "/tmp/larimo-bench-prompt-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    // The provider starts before the config is filled in, because the entry's URL is built from
    // its address.
    fake = std::move(*FakeProvider::Start());
    cfg.Agent.ID = "bench";
    cfg.Agent.Dir = root + "/agent";
    vantic::shared::ConfigAIOpenAI entry;
    entry.URL = fake->Url() + "/v1";
    entry.Key = "k";
    entry.Model = "m";
    cfg.AI.OpenAI = {entry};
    mm::Schema schema = vantic::states::AgentBaseSchema;
    mm::S names = vantic::states::AgentBaseStates.Names();
    // The new state goes into both the schema and the list of names, which are handed to the agent
    // together. BM_PromptExec ties its prompt to the state by this same name.
    schema["Asking"] = mm::State{};
    names.push_back("Asking");
    agent = std::make_shared<PromptBenchAgent>(base::Background(), names, schema);
    if (!agent
             ->Init(agent.get(), &cfg, nullptr, vantic::states::AgentBaseGroups,
                    vantic::states::AgentBaseStates)
             .ok()) {
      std::abort();
    }
    // Asked for before Start, so the wait is already in place however quickly the databases come
    // up.
    base::Signal ready = agent->Mach()->When({vantic::states::AgentBaseStates.BaseDBReady,
                                              vantic::states::AgentBaseStates.HistoryDBReady});
    agent->Start();
    ready.Wait();
    base::Signal on = agent->Mach()->When({"Asking"});
    agent->Mach()->Add1("Asking");
    on.Wait();
  }
  // The agent is stopped first, with up to 30 seconds to finish, while the provider and the
  // directory it uses still exist. The directory goes last, once the agent has been released.
  ~PromptBenchWorld() {
    agent->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
    agent.reset();
    fake.reset();
    std::filesystem::remove_all(root);
  }
};

void BM_PromptExec(benchmark::State& state) {
  PromptBenchWorld world;
  vantic::prompt::Prompt<PromptBenchParams, PromptBenchAnswer> p(world.agent.get(), "Asking",
                                                                 "You answer.", "", "");
  p.HistoryMsgLen = 0;
  const std::string reply = PromptBenchCompletion();
  for (auto _ : state) {
    // Each call uses up one reply, so one is queued per iteration with the clock stopped.
    // BM_BarePost pauses in the same way, so the cost of pausing weighs on both and largely drops
    // out of their difference.
    state.PauseTiming();
    world.fake->Push(FakeReply::Json(reply));
    state.ResumeTiming();
    auto got = p.Exec(nullptr, PromptBenchParams{"hello"});
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
  }
}
BENCHMARK(BM_PromptExec)->Unit(benchmark::kMicrosecond);

// Builds the whole world though it posts only to the fake, so the idle agent is present here as it
// is in BM_PromptExec.
void BM_BarePost(benchmark::State& state) {
  PromptBenchWorld world;
  const std::string reply = PromptBenchCompletion();
  vantic::shaper::PostRequest post;
  // The config entry ends at /v1; here the rest of the path is written out, as no engine adds it.
  post.url = world.fake->Url() + "/v1/chat/completions";
  post.headers = {{"Authorization", "Bearer k"}};
  // The user content is JSON inside a JSON string, hence the escaped quotes. Model and key match
  // the config entry, so a change to the prompt text, the parameters or that entry has to be
  // repeated here.
  post.body =
      R"({"model":"m","messages":[{"role":"system","content":"# IDENTITY and PURPOSE\n\nYou answer."},{"role":"user","content":"{\"question\":\"hello\"}"}]})";
  for (auto _ : state) {
    state.PauseTiming();
    world.fake->Push(FakeReply::Json(reply));
    state.ResumeTiming();
    auto got = vantic::shaper::PostJson(base::Background(), post, {});
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
  }
}
BENCHMARK(BM_BarePost)->Unit(benchmark::kMicrosecond);

void BM_SqliteInsertCommit(benchmark::State& state) {
  PromptBenchWorld world;
  auto queries = world.agent->QueriesBase();
  // Two cases are caught: the lookup failing, and it succeeding with a null pointer. Returning
  // before the loop is allowed once the benchmark is marked as skipped.
  if (!queries.ok() || *queries == nullptr) {
    state.SkipWithError("no base database");
    return;
  }
  // Filled once with the texts of the benchmarked prompt; only the creation time changes between
  // inserts.
  vantic::db::AddPromptParams row;
  row.Agent = "bench";
  row.State = "Asking";
  row.System = "# IDENTITY and PURPOSE\n\nYou answer.";
  row.Request = R"({"question":"hello"})";
  // No row is deleted between iterations, so the table grows by one with each insert until the
  // world removes its directory.
  for (auto _ : state) {
    row.CreatedAt = std::chrono::system_clock::now();
    auto got = (*queries)->AddPrompt(base::Background(), row);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
  }
}
BENCHMARK(BM_SqliteInsertCommit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
