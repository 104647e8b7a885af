#pragma once
// The agent's own tests: an agent over the base schema in a private
// directory, stopped and removed after each test.
//
//   TEST_F(AgentTest, StopRunsDisposal) {
//     InitAgent();
//     StartAndWaitReady();
//     ...
//   }
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vantic/agent.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"

namespace vantic::agenttest {

namespace mm = morvex::machine;
using nlohmann::json;

using fixture::TestAgent;
using fixture::WaitSignal;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larimo-agent-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = root_ + "/tmp-rimo";
    cfg_.Agent.Log.Level = base::slog::kLevelDebug;
  }
  void TearDown() override {
    if (agent_) {
      agent_->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
      agent_.reset();
    }
    fixture::ClearSmSettings();
    std::filesystem::remove_all(root_);
  }

  // An agent over the base schema and `extra` states.
  std::shared_ptr<TestAgent> MakeAgent(const mm::S& extra = {}) {
    mm::Schema schema = states::AgentBaseSchema;
    mm::S names = states::AgentBaseStates.Names();
    for (const std::string& name : extra) {
      schema[name] = mm::State{};
      names.push_back(name);
    }
    return std::make_shared<TestAgent>(base::Background(), names, schema);
  }
  void InitAgent(const mm::S& extra = {}) {
    agent_ = MakeAgent(extra);
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups,
                      states::AgentBaseStates));
  }
  void StartAndWaitReady() {
    base::Signal ready = agent_->Mach()->When(
        {states::AgentBaseStates.BaseDBReady, states::AgentBaseStates.HistoryDBReady});
    agent_->Start();
    ASSERT_TRUE(WaitSignal(ready)) << agent_->Mach()->StringAll();
  }
  std::vector<json> LogLines() {
    std::ifstream in(agent_->Path());
    std::vector<json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
  }
  // Waits until the mutations queued so far, the handlers' included, ran:
  // a mutation of this thread runs at once only on an empty queue, else it
  // is queued behind them. (Mock toggles on and off.)
  void Settle() { fixture::Settle(*agent_->Mach(), states::AgentBaseStates.Mock); }

  // Whether adding `state` activated it (its tick moved), once run.
  bool Activates(const std::string& state, mm::A args) {
    mm::Machine& mach = *agent_->Mach();
    Settle();
    uint64_t before = mach.Tick(state);
    mm::Result r = mach.Add1(state, std::move(args));
    if (r == mm::Result::kCanceled) return false;
    if (r >= mm::Result::kQueued) Settle();
    return mach.Tick(state) != before;
  }

  std::string root_;
  shared::Config cfg_ = shared::DefaultConfig();
  std::shared_ptr<TestAgent> agent_;
};

}  // namespace vantic::agenttest
