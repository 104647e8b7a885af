// The handlers of prompts and stories on a real agent machine: story checks
// after transitions, the request limit, short and numeric prompts,
// interruptions, story actions, waking up, and a prompt oriented by a fake
// LLM provider into the Hushpost story.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "bot/story_rules.h"
#include "bot/tests/agent_fixture.h"
#include "morvex/pkg/helpers/state_loop.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/machine/transition.h"
#include "vantic/shaper/testing/fake_provider.h"

namespace bot {
namespace agent_prompts_test {

namespace mm = morvex::machine;
using fixture::AgentWorld;
using vantic::fixture::Settle;
using vantic::fixture::WaitSignal;

bool Said(Agent& agent, std::string_view text, std::string_view from) {
  for (const auto& msg : agent.Msgs()) {
    if (msg->Text == text && msg->From.Value == from) return true;
  }
  return false;
}

// An agent started with a stored character, its resources restored: no
// LLM is asked and nothing changes on its own afterwards.
class CalmAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.StoreCharacter());
    ASSERT_TRUE(world_.Make());
    base::Signal resources = world_.Mach().When1(states::RimoStates.ResourcesReady);
    world_.agent->Start();
    ASSERT_TRUE(WaitSignal(resources));
    Settle(world_.Mach(), states::RimoStates.Test);
  }
  // Adds the prompt and waits for its transition; then removes it again.
  // With `pending`, input is pending before it: no orienting step (and no
  // LLM request) follows. Whether the prompt was taken.
  bool Prompt(const std::string& text, bool pending = false) {
    mm::Machine& mach = world_.Mach();
    if (pending) mach.Add1(states::RimoStates.InputPending);
    const uint64_t before = mach.Tick(states::RimoStates.Prompt);
    mach.Add1(states::RimoStates.Prompt, mm::Pass(vantic::shared::APrompt{.Prompt = text}));
    Settle(mach, states::RimoStates.Test);
    const bool taken = mach.Tick(states::RimoStates.Prompt) != before;
    mach.Remove1(states::RimoStates.Prompt);
    Settle(mach, states::RimoStates.Test);
    return taken;
  }

  AgentWorld world_;
};

// ---- story checks after transitions ----

// Which transitions asked for a story check: the source transition of every
// queued add of CheckStories, beside each transition's called states.
class CheckSources : public mm::TracerNoOp {
 public:
  CheckSources() { id = "test.checks"; }
  void TransitionEnd(const std::shared_ptr<mm::Transition>& tx) override {
    std::lock_guard lock(mu_);
    called_[tx->id] = tx->CalledStates();
  }
  void MutationQueued(mm::Api& mach, const std::shared_ptr<mm::Mutation>& mutation) override {
    if (mutation->type != mm::MutationType::kAdd || !mutation->source) return;
    const int check = mach.Index1(states::RimoStates.CheckStories);
    if (std::find(mutation->called.begin(), mutation->called.end(), check) ==
        mutation->called.end()) {
      return;
    }
    std::lock_guard lock(mu_);
    sources_.push_back(mutation->source->tx_id);
  }
  // The called states of the transitions that asked for a check.
  std::vector<mm::S> Askers() {
    std::lock_guard lock(mu_);
    std::vector<mm::S> out;
    for (const std::string& tx : sources_) {
      if (auto found = called_.find(tx); found != called_.end()) out.push_back(found->second);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, mm::S> called_;  // guarded by mu_
  std::vector<std::string> sources_;     // guarded by mu_
};

TEST_F(CalmAgent, HeartbeatsAskNoStoryCheckOtherChangesDo) {
  mm::Machine& mach = world_.Mach();
  auto tracer = std::make_shared<CheckSources>();
  ASSERT_TRUE(mach.BindTracer(tracer).ok());
  for (int i = 0; i < 3; ++i) {
    mach.Remove1(states::RimoStates.Heartbeat);
    mach.Add1(states::RimoStates.Heartbeat);
    mach.Add1(states::RimoStates.Healthcheck);
  }
  auto sidebar_asked = [&] {
    for (const mm::S& called : tracer->Askers()) {
      if (called == mm::S{states::RimoStates.UiSidebarExpanded}) return true;
    }
    return false;
  };
  // A change asks only when no check is queued yet: one that another
  // transition of a busy machine queued meanwhile stands in for it, so the
  // sidebar is toggled until one of its changes asks.
  for (int round = 0; round < 5 && !sidebar_asked(); ++round) {
    mach.Remove1(states::RimoStates.UiSidebarExpanded);
    mach.Add1(states::RimoStates.UiSidebarExpanded);
    Settle(mach, states::RimoStates.Heartbeat);
    // A busy machine may still be on its way to the sidebar's check.
    for (int i = 0; i < 100 && !sidebar_asked(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const mm::S& called : tracer->Askers()) {
    SCOPED_TRACE(::testing::PrintToString(static_cast<const std::vector<std::string>&>(called)));
    EXPECT_NE(called, mm::S{states::RimoStates.Heartbeat});
    EXPECT_NE(called, mm::S{states::RimoStates.Healthcheck});
  }
  EXPECT_TRUE(sidebar_asked());
  EXPECT_FALSE(mach.DetachTracer("test.checks"));
}

// ---- prompts ----

TEST_F(CalmAgent, RequestsUpToTheLimitRunOneMoreIsRefused) {
  world_.cfg->AI.ReqLimit = 2;
  mm::Machine& mach = world_.Mach();
  ASSERT_EQ(mach.Tick(states::RimoStates.RequestingAI), 0u);
  mach.Add1(states::RimoStates.RequestingAI);
  Settle(mach, states::RimoStates.Test);
  mach.Remove1(states::RimoStates.RequestingAI);
  Settle(mach, states::RimoStates.Test);
  ASSERT_EQ(mach.Tick(states::RimoStates.RequestingAI), 2u);
  Prompt("within the limit", true);
  EXPECT_TRUE(Said(*world_.agent, "within the limit", "user"));
  mach.Add1(states::RimoStates.RequestingAI);
  Settle(mach, states::RimoStates.Test);
  ASSERT_EQ(mach.Tick(states::RimoStates.RequestingAI), 3u);
  Prompt("one too many", true);
  EXPECT_FALSE(Said(*world_.agent, "one too many", "user"));
  EXPECT_TRUE(Said(*world_.agent, "The limit of 2 LLM requests has been reached.", "assistant"));
  EXPECT_TRUE(world_.agent->UserInput.empty());
}

TEST_F(CalmAgent, ShortPromptsPassOnlyAsNumbers) {
  world_.cfg->Larimo.MinPromptLen = 10;
  struct Case {
    std::string prompt;
    bool accepted;
  };
  for (const Case& c : std::initializer_list<Case>{{"3", true},
                                                   {"2.", true},
                                                   {" 7\n", true},
                                                   {"ab", false},
                                                   {"", false},
                                                   {"a long enough prompt", true}}) {
    SCOPED_TRACE(c.prompt);
    EXPECT_EQ(Prompt(c.prompt), c.accepted);
  }
}

TEST_F(CalmAgent, APromptWhileInterruptedAsksToResume) {
  mm::Machine& mach = world_.Mach();
  mach.Add1(states::RimoStates.Interrupted);
  Settle(mach, states::RimoStates.Test);
  Prompt("are you there");
  EXPECT_FALSE(Said(*world_.agent, "are you there", "user"));
  EXPECT_TRUE(Said(*world_.agent, "The session is interrupted: resume it to go on.", "assistant"));
}

// ---- interruptions and waking up ----

TEST_F(CalmAgent, InterruptingTheWakingUpSaysSoOthersDoNot) {
  mm::Machine& mach = world_.Mach();
  ASSERT_TRUE(mach.Is1(states::RimoStates.StoryWakingUp));
  mach.Add1(states::RimoStates.Interrupted);
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(mach.Is1(states::RimoStates.StoryWakingUp));
  EXPECT_TRUE(Said(*world_.agent, "not waking up", "assistant"));
  EXPECT_TRUE(Said(*world_.agent, "Interrupted by the user", "system"));
}

TEST(AgentPrompts, InterruptingAnotherStoryIsNoWakingUp) {
  AgentWorld world;
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  ASSERT_TRUE(world.StartToReady());
  mm::Machine& mach = world.Mach();
  // Ready ends the waking up; the Pagloom story follows the connection.
  ASSERT_TRUE(WaitSignal(mach.WhenNot1(states::RimoStates.StoryWakingUp)));
  ASSERT_TRUE(WaitSignal(mach.When1(states::RimoStates.StoryPagloom)));
  mach.Add1(states::RimoStates.Interrupted);
  Settle(mach, states::RimoStates.Test);
  EXPECT_TRUE(Said(*world.agent, "Interrupted by the user", "system"));
  EXPECT_FALSE(Said(*world.agent, "not waking up", "assistant"));
}

TEST(AgentPrompts, WakingUpRenewsTheLoopGuardAndGreets) {
  AgentWorld world;
  world.cfg->Larimo.SessionTimeout = std::chrono::minutes(10);
  world.clock.Watch(std::chrono::minutes(10));
  world.clock.Instant(kDBReadyDelay);
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  ASSERT_TRUE(world.StartToReady());
  // The session times out: the guard ends and Loop is refused.
  world.clock.Next().fire.Close();
  ASSERT_TRUE(WaitSignal(mach.WhenNot1(states::RimoStates.Loop)));
  Settle(mach, states::RimoStates.Test);
  // The loop's task ends the guard on its own thread: Loop may be gone (and
  // the queue settled) before that thread gets there on a busy machine.
  std::shared_ptr<morvex::helpers::StateLoop> guard = world.agent->LoopGuard();
  for (int i = 0; i < 3000 && !guard->Ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(guard->Ended());
  // Waking up again renews it, and greets once the store is ready.
  mach.Add1(states::RimoStates.Resume);
  base::Signal message = mach.WhenTicks(states::RimoStates.UIMsg, 1);
  mach.Add1(states::RimoStates.StoryWakingUp);
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(world.agent->LoopGuard()->Ended());
  base::Signal loop = mach.When1(states::RimoStates.Loop);
  mach.Add1(states::RimoStates.Loop);
  EXPECT_TRUE(WaitSignal(loop));
  // Messages come one by one: until the greeting is among them.
  for (int i = 0; i < 10 && !Said(*world.agent, "...", "assistant"); ++i) {
    ASSERT_TRUE(WaitSignal(message));
    message = mach.WhenTicks(states::RimoStates.UIMsg, 1);
  }
  EXPECT_TRUE(Said(*world.agent, "...", "assistant"));
}

// ---- story rules ----

TEST(StoryRules, TriggersOfOneOrBothActors) {
  auto agent = mm::Machine::New(base::Background(), mm::Schema{{"A", {}}, {"B", {}}});
  auto memory = mm::Machine::New(base::Background(), mm::Schema{{"M", {}}});
  agent->Add1("A");
  struct Case {
    const char* name;
    mm::S agent_is, memory_is;
    std::optional<bool> want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"none", {}, {}, std::nullopt},
                                   {"agent holds", {"A"}, {}, true},
                                   {"agent fails", {"B"}, {}, false},
                                   {"memory alone holds", {}, {"M"}, false},
                                   {"both hold", {"A"}, {}, true},
                                   {"agent holds, memory fails", {"A"}, {"M"}, false}}) {
    SCOPED_TRACE(c.name);
    vantic::shared::Story story;
    story.Agent.Mach = agent;
    story.Memory.Mach = memory;
    story.Agent.Trigger.is = c.agent_is;
    story.Memory.Trigger.is = c.memory_is;
    EXPECT_EQ(StoryTriggerAnswer(story), c.want);
  }
  memory->Add1("M");
  vantic::shared::Story memory_only;
  memory_only.Memory.Mach = memory;
  memory_only.Memory.Trigger.is = mm::S{"M"};
  EXPECT_EQ(StoryTriggerAnswer(memory_only), std::optional<bool>(true));
  vantic::shared::Story both = memory_only;
  both.Agent.Mach = agent;
  both.Agent.Trigger.not_ = mm::S{"A"};
  EXPECT_EQ(StoryTriggerAnswer(both), std::optional<bool>(false));
  agent->Dispose();
  memory->Dispose();
}

TEST(StoryRules, ALaterStoryWinsADuplicateActionId) {
  auto story = [](std::vector<std::pair<std::string, std::string>> actions) {
    auto made = std::make_shared<vantic::shared::Story>();
    for (auto& [id, label] : actions) made->Actions.push_back({.ID = id, .Label = label});
    return made;
  };
  std::map<std::string, std::shared_ptr<vantic::shared::Story>> stories{
      {"StoryA", story({{"x", "a-first"}, {"x", "a-second"}, {"y", "a-y"}})},
      {"StoryB", story({{"x", "b"}})},
      {"StoryC", story({{"x", "c-not-shown"}})}};
  std::vector<std::string> order{"StoryA", "StoryB"};
  EXPECT_EQ(FindStoryAction(order, stories, "x")->Label, "b");
  EXPECT_EQ(FindStoryAction(order, stories, "y")->Label, "a-y");
  EXPECT_EQ(FindStoryAction({"StoryA"}, stories, "x")->Label, "a-first");
  EXPECT_EQ(FindStoryAction(order, stories, "z"), nullptr);
}

TEST_F(CalmAgent, StoryActionsRunByIdAndUnknownOnesAreErrors) {
  mm::Machine& mach = world_.Mach();
  std::string disable;
  for (const auto& action : world_.agent->Actions()) {
    if (action.Label == "Disable Hushpost flow") disable = action.ID;
  }
  ASSERT_FALSE(disable.empty());
  base::Signal disabled = mach.When1(states::RimoStates.StoryDisableHushpost);
  mach.Add1(states::RimoStates.StoryAction, mm::Pass(vantic::shared::AStoryAction{.ID = disable}));
  EXPECT_TRUE(WaitSignal(disabled));
  // An empty id is refused.
  const uint64_t actions = mach.Tick(states::RimoStates.StoryAction);
  mach.Add1(states::RimoStates.StoryAction, mm::Pass(vantic::shared::AStoryAction{}));
  Settle(mach, states::RimoStates.Test);
  EXPECT_EQ(mach.Tick(states::RimoStates.StoryAction), actions);
  base::Signal failed = mach.WhenErr();
  mach.Add1(states::RimoStates.StoryAction,
            mm::Pass(vantic::shared::AStoryAction{.ID = "nosuchid"}));
  ASSERT_TRUE(WaitSignal(failed));
  EXPECT_EQ(mach.Err().Message(), "action not found: nosuchid");
}

TEST_F(CalmAgent, ADisabledStoryIsNotChanged) {
  mm::Machine& mach = world_.Mach();
  mach.Add1(states::RimoStates.StoryDisablePagloom);
  mach.Add1(states::RimoStates.Connected);
  Settle(mach, states::RimoStates.Test);
  // Asked to activate it by hand, the change task leaves it.
  mach.Add(mm::S{states::RimoStates.StoryChanged},
           mm::Pass(vantic::shared::AStoryChanged{.StatesList = {states::RimoStates.StoryPagloom},
                                                  .ActivateList = {true}}));
  Settle(mach, states::RimoStates.Test);
  EXPECT_FALSE(mach.Is1(states::RimoStates.StoryPagloom));
}

// ---- orienting with an LLM ----

TEST(AgentPrompts, APromptOrientedIntoTheHushpostStoryActivatesIt) {
  using vantic::shaper::testing::FakeProvider;
  using vantic::shaper::testing::FakeReply;
  std::unique_ptr<FakeProvider> fake = MUST(FakeProvider::Start());
  // The orienting prompt offers the stories; only it is answered.
  fake->SetResponder(
      [](const vantic::shaper::testing::RecordedRequest& request) -> std::optional<FakeReply> {
        if (request.body.find("StoryHushpost") == std::string::npos) return std::nullopt;
        return FakeReply::Json(vantic::fixture::OpenAICompletion(nlohmann::json{
            {"Move", "StoryHushpost"},
            {"Reasoning", "muting asked"},
            {"Certainty", 0.9}}.dump()));
      });
  AgentWorld world;
  world.cfg->AI.OpenAI.push_back(vantic::fixture::FakeOpenAIEntry(fake->Url(), "fake"));
  ASSERT_TRUE(world.StoreCharacter());
  ASSERT_TRUE(world.Make());
  mm::Machine& mach = world.Mach();
  ASSERT_TRUE(world.StartToReady());
  base::Signal story = mach.When1(states::RimoStates.StoryHushpost);
  mach.Add1(states::RimoStates.Prompt,
            mm::Pass(vantic::shared::APrompt{.Prompt = "mute the foreign posts"}));
  ASSERT_TRUE(WaitSignal(story)) << mach.StringAll();
  EXPECT_TRUE(mach.Is1(states::RimoStates.HushpostStart));
  EXPECT_TRUE(Said(*world.agent, "mute the foreign posts", "user"));
}

}  // namespace agent_prompts_test
}  // namespace bot
