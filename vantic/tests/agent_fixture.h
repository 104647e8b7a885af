#pragma once
// Test helpers shared by the agent, prompt and LLM-layer tests: provider
// answers for the fake provider, waiting on signals and on a machine's
// queue, a private temporary directory, file and database reads, and the
// clean-up of the process-wide SM_ settings an agent sets.
//
//   vantic::fixture::AgentTempDir dir("agent");
//   fake->Push(FakeReply::Json(vantic::fixture::OpenAICompletion(R"({"text":"hi"})")));
//   ASSERT_TRUE(vantic::fixture::WaitSignal(mach->When1("Ready")));
//   vantic::fixture::Settle(*mach);  // the mutations queued so far ran
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "base/signal/signal.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "morvex/pkg/machine/testing/wait_ran.h"
#include "vantic/agent.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shared/config.h"
#include "vantic/states/agent_states.h"

namespace vantic::fixture {

// How long a test waits for anything before it fails.
inline constexpr std::chrono::seconds kFixtureWait{30};

// The framework's test agent: the base agent with the base schema, keeping
// the history of Prompt (unless a test sets other states before Start).
struct TestAgent : AgentBase, AgentAPI {
  using AgentBase::AgentBase;
  morvex::machine::S HistoryStates() override { return history_states; }
  morvex::machine::S history_states{states::AgentBaseStates.Prompt};
  std::pair<morvex::machine::Schema, morvex::machine::S> MachSchema() override { return {}; }
  LARIMO_METHODS(TestAgent, LARIMO_INHERIT(AgentBase))
};

// An OpenAI-compatible chat completion whose message holds `content`.
using vantic::shaper::testing::OpenAICompletion;

// A Gemini GenerateContent answer with one text part; with usage counts
// unless `usage` is false.
inline std::string GeminiAnswer(std::string_view text, bool usage = true) {
  using nlohmann::json;
  json answer = {
      {"candidates",
       json::array({{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}}})}};
  if (usage) {
    answer["usageMetadata"] = {
        {"promptTokenCount", 1}, {"candidatesTokenCount", 1}, {"totalTokenCount", 2}};
  }
  return answer.dump();
}

// Whether the signal closed within kFixtureWait.
inline bool WaitSignal(const base::Signal& signal) {
  base::WaitAny(base::Background(), std::chrono::steady_clock::now() + kFixtureWait, {signal});
  return signal.IsClosed();
}

using morvex::machine::testing::EvalPatiently;
using morvex::machine::testing::WaitRan;

// Waits until the mutations queued so far, the handlers' included, ran: a
// mutation of this thread runs at once only on an empty queue, else it is
// queued behind them. `toggle` is a state nothing else uses (it is added
// and removed again).
inline void Settle(morvex::machine::Machine& mach, const std::string& toggle = "Mock") {
  for (bool add : {true, false}) {
    morvex::machine::Result r = add ? mach.Add1(toggle) : mach.Remove1(toggle);
    if (r >= morvex::machine::Result::kQueued) {
      ASSERT_TRUE(WaitSignal(mach.WhenQueue(r)));
    }
  }
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows of a query as JSON, read by the sqlite3 program (a peer that is
// not this program's SQLite layer).
inline nlohmann::json SqliteRows(const std::string& db_path, const std::string& sql) {
  // The agent may be writing: wait for its lock instead of reading nothing.
  std::string out =
      base::RunProgram({"sqlite3", "-json", "-cmd", ".timeout 10000", db_path, sql}).out;
  return out.empty() ? nlohmann::json::array() : nlohmann::json::parse(out);
}

// A directory under /tmp made for one test and removed with everything in
// it afterwards.
class AgentTempDir {
 public:
  explicit AgentTempDir(std::string_view tag) {
    std::string pattern = "/tmp/larimo-" + std::string(tag) + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~AgentTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  AgentTempDir(const AgentTempDir&) = delete;
  AgentTempDir& operator=(const AgentTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The SM_ settings are process-wide: a test leaves none to the next.
inline void ClearSmSettings() {
  for (const char* key : {"SM_DBG_ADDR", "SM_LOG_FULL", "SM_LOG_PRINT", "SM_RPC_DBG",
                          "SM_RPC_LOG_CLIENT", "SM_RPC_LOG_SERVER", "SM_HEALTHCHECK"}) {
    morvex::helpers::SetEnvSetting(key, "");
  }
}

// An OpenAI-compatible provider entry for a fake at `url`, named `name`
// with the model "m-<name>".
inline shared::ConfigAIOpenAI FakeOpenAIEntry(const std::string& url, const std::string& name) {
  shared::ConfigAIOpenAI entry;
  entry.URL = url + "/v1";
  entry.Key = "k";
  entry.Name = name;
  entry.Model = "m-" + name;
  return entry;
}

}  // namespace vantic::fixture
