/*
 * Runs a concrete agent of the LLM layer against a fake provider and checks what it asks, keeps,
 * stores and says. StartAgent builds the schema and the agent, calls Init and Start, and waits for
 * the wanted states; the agent's requests then reach Answer, which tells the prompts apart by
 * their system text and picks a reply. Atomic switches in the fixture make chosen replies
 * oversized, stalled or failing. The fake records each request, so tests count asks and read their
 * parameters. The AgentLLMRecords tests need no provider and cover limits, formatting, encoding
 * and the RPC path.
 */
#include "vantic/agent_llm/agent_llm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/objstream/objstream.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "vantic/agent_llm/states/agent_llm_states.h"
#include "vantic/db/db.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/tests/agent_fixture.h"

namespace vantic::agent_llm {
namespace {

namespace mm = morvex::machine;
using nlohmann::json;
using shaper::testing::FakeProvider;
using shaper::testing::FakeReply;
using shaper::testing::RecordedRequest;

// A concrete agent on the LLM layer: one story, one workflow move, two
// phrases, and stories activated by StoryChanged as the application does.
struct LLMTestAgent : AgentLLM, AgentAPI, ChildAPI {
  using AgentLLM::AgentLLM;
  mm::S HistoryStates() override { return {states::AgentLLMStates.Prompt}; }
  // Left empty because the test's states and schema go in through the constructor, in StartAgent.
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  // StepDone is also tagged as a trigger in StartAgent, so an orienting prompt offers it twice:
  // here with a description, and among the stories with an empty one.
  std::map<std::string, std::string> OrientingMoves() override {
    return {{"StepDone", "the work is done"}};
  }
  std::shared_ptr<shared::Story> Story(const std::string& state) override {
    // Other states have no story, even those whose names begin with Story. StoryBringsItsNeed is
    // such a state and is still expected among the offered moves.
    if (state != "StoryNews" && state != "StoryManual" && state != "StoryNeedsReady") {
      return nullptr;
    }
    auto story = std::make_shared<shared::Story>();
    story->State = state;
    story->Desc = "about " + state;
    return story;
  }
  ParamsGenResources LLMResources() override { return phrases; }
  std::shared_ptr<mm::Api> MachMem() override { return mem; }

  void StoryChangedState(Event* e) {
    // ok is tested before args is used in the loop condition, so an event without these arguments
    // changes nothing.
    auto [args, ok] = mm::ParseArgsCheck<shared::AStoryChanged>(e->args);
    for (size_t i = 0; ok && i < args->StatesList.size(); ++i) {
      // The two lists are paired by index, and a state beyond the end of ActivateList counts as
      // one to deactivate: states {A, B} with {true} add A and remove B.
      if (i < args->ActivateList.size() && args->ActivateList[i]) {
        Mach()->EvAdd1(e, args->StatesList[i]);
      } else {
        Mach()->EvRemove1(e, args->StatesList[i]);
      }
    }
  }
  void UIMsgState(Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<shared::AUIMsg>(e->args);
    // Messages without a body are ignored, since the line below reads through the pointer.
    if (!ok || !args->Msg) return;
    std::lock_guard lock(msgs_mu);
    // Stored as "sender: text", for example "assistant: Hello Di", which is the form the tests
    // compare.
    msgs.push_back(args->Msg->From.Value + ": " + args->Msg->Text);
  }
  std::vector<std::string> Said() {
    // Returns a copy made under the lock, so a test can search it while the agent goes on adding
    // messages.
    std::lock_guard lock(msgs_mu);
    return msgs;
  }
  LARIMO_METHODS(LLMTestAgent, LARIMO_METHOD(StoryChangedState), LARIMO_METHOD(UIMsgState),
                 LARIMO_INHERIT(AgentLLM))

  std::mutex msgs_mu;
  std::vector<std::string> msgs;     // guarded by msgs_mu
  std::shared_ptr<mm::Machine> mem;  // the memory machine, when a test gives one
  // A test may change these through the tweak of StartAgent, before Init. "Hi" has a placeholder,
  // so it also shows that arguments reach the format text.
  ParamsGenResources phrases{.Phrases = {{"CharacterReady", "Ready?"}, {"Hi", "Hello %s"}}};
};

// What each prompt of the layer is asked, told apart by its system prompt.
enum class LLMAsk { kConfig, kCharacter, kPhrases, kOrienting, kMenu, kOther };

LLMAsk AskOf(const RecordedRequest& request) {
  // With exceptions turned off, a malformed body parses to a discarded value. That is not an
  // object, so it ends as kOther instead of throwing inside the responder.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || body["messages"].empty()) {
    return LLMAsk::kOther;
  }
  // The first message carries the system prompt. The phrases searched for below must stay in step
  // with the prompts' wording, or a request falls through to kOther.
  std::string system = body["messages"][0].value("content", "");
  if (system.find("Reply OK.") != std::string::npos) return LLMAsk::kConfig;
  if (system.find("generating a character") != std::string::npos) return LLMAsk::kCharacter;
  if (system.find("text and speech database") != std::string::npos) return LLMAsk::kPhrases;
  if (system.find("text matcher") != std::string::npos) return LLMAsk::kOrienting;
  if (system.find("natural language processor") != std::string::npos) return LLMAsk::kMenu;
  return LLMAsk::kOther;
}

// The request's parameter record: its last message.
json ParamsOf(const RecordedRequest& request) {
  // Parses the body again in the same way as AskOf, but reads the last message where AskOf reads
  // the first.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || body["messages"].empty()) return {};
  return json::parse(body["messages"].back().value("content", "{}"), nullptr, false);
}

class AgentLLMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = dir_.path() + "/agent";
    cfg_.Agent.Log.Level = base::slog::kLevelDebug;
    fake_ = MUST(FakeProvider::Start());
    // The responder captures the fixture and reads its switches, so the fake has to go before the
    // fixture's members do; TearDown resets it explicitly.
    fake_->SetResponder([this](const RecordedRequest& request) { return Answer(request); });
    // The provider entry needs the fake's URL, so the fake is started before the configuration is
    // completed.
    cfg_.AI.OpenAI = {fixture::FakeOpenAIEntry(fake_->Url(), "one")};
  }
  void TearDown() override {
    // Taken before StopAgent drops the fixture's own reference. Once that is gone, the weak
    // pointer tells whether a task still holds the agent.
    std::weak_ptr<LLMTestAgent> agent = agent_;
    StopAgent();
    // A stalled request ends when the fake goes; the task that sent it holds
    // the agent and reads the configuration until it returns, so the
    // configuration must outlive it.
    fake_.reset();
    // Polls for at most 500 times 10 ms, about five seconds, and leaves as soon as the last
    // reference is gone.
    for (int i = 0; i < 500 && !agent.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(agent.expired()) << "an agent task outlived the test";
    fixture::ClearSmSettings();
  }

  // The fake's answers; an orienting prompt holding "maybe" gets a low
  // certainty, and the first `stall_orienting` orienting requests get no
  // answer until their caller goes away.
  std::optional<FakeReply> Answer(const RecordedRequest& request) {
    switch (AskOf(request)) {
      case LLMAsk::kConfig:
        return FakeReply::Json(fixture::OpenAICompletion(R"({"Ok":true})"));
      case LLMAsk::kCharacter:
        // fetch_sub returns the value before the subtraction. Set to 1, the first ask sees 1 and
        // gets the oversized reply, and the next sees 0 and gets the normal one; later asks go
        // negative and stay normal.
        if (runaway_character_.fetch_sub(1) > 0) {
          // One byte over the limit is enough: 16384 + 1 = 16385 bytes of description. The name
          // "Ran" lets a test see that nothing of this reply was kept.
          return FakeReply::Json(fixture::OpenAICompletion(json{
              {"Description", std::string(kMaxReplyTextBytes + 1, 'x')},
              {"Name", "Ran"}}.dump()));
        }
        // Checked on each ask, unlike the counters, so generation stays stalled for as long as the
        // flag is set.
        if (stall_character_) {
          FakeReply stall;
          stall.stall = true;
          return stall;
        }
        return FakeReply::Json(fixture::OpenAICompletion(
            R"({"Description":"calm","Profession":"Engineer","Year":1950,"Name":"Ada"})"));
      case LLMAsk::kPhrases:
        if (runaway_phrases_.fetch_sub(1) > 0) {
          json variants = json::array();
          // The loop runs up to and including the limit, so it makes 17 variants where 16 are
          // allowed.
          for (size_t i = 0; i <= kMaxPhraseVariants; ++i) variants.push_back("Hello %s");
          return FakeReply::Json(
              fixture::OpenAICompletion(json{{"Phrases", {{"Hi", variants}}}}.dump()));
        }
        return FakeReply::Json(fixture::OpenAICompletion(
            R"({"Phrases":{"CharacterReady":["Ready?"],"Hi":["Hello %s"]}})"));
      case LLMAsk::kOrienting: {
        // Counts down as the runaway counters do: with 2, the first two orienting asks stall and
        // the third is answered.
        if (stall_orienting_.fetch_sub(1) > 0) {
          FakeReply stall;
          stall.stall = true;
          return stall;
        }
        std::string prompt = ParamsOf(request).value("Prompt", "");
        // The two values lie on either side of the default threshold of 0.8, so "maybe" is dropped
        // and other prompts are kept unless a test sets its own threshold.
        double certainty = prompt.find("maybe") != std::string::npos ? 0.5 : 0.9;
        // "move X" answers X; anything else answers StoryNews.
        std::string move = prompt.starts_with("move ") ? prompt.substr(5) : "StoryNews";
        return FakeReply::Json(fixture::OpenAICompletion(
            json{{"Move", move}, {"Reasoning", "asked"}, {"Certainty", certainty}}.dump()));
      }
      case LLMAsk::kMenu: {
        // Comes before the prompt is looked at, so the failure hits each menu ask whatever its
        // text.
        if (fail_menu_) return FakeReply::Json(R"({"error":{"message":"down"}})", 500);
        // "reply X" is answered with the text X as it stands.
        if (std::string prompt = ParamsOf(request).value("Prompt", "");
            prompt.starts_with("reply ")) {
          return FakeReply::Json(fixture::OpenAICompletion(prompt.substr(6)));
        }
        // "nothing" refers to no choice: -1.
        bool none = ParamsOf(request).value("Prompt", "").find("nothing") != std::string::npos;
        return FakeReply::Json(
            fixture::OpenAICompletion(none ? R"({"RefIndex":-1})" : R"({"RefIndex":1})"));
      }
      // A request that no prompt of the layer explains gets no reply from here.
      case LLMAsk::kOther:
        break;
    }
    return std::nullopt;
  }

  // Counts requests as they arrived, stalled and failed ones included. The fake outlives
  // StopAgent, so the count runs on across agents started within one test.
  size_t Asked(LLMAsk ask) {
    size_t n = 0;
    for (const RecordedRequest& request : fake_->Requests()) n += AskOf(request) == ask;
    return n;
  }
  // Keeps the order of arrival, so index 0 is the first ask of that kind.
  std::vector<json> AskedParams(LLMAsk ask) {
    std::vector<json> out;
    for (const RecordedRequest& request : fake_->Requests()) {
      if (AskOf(request) == ask) out.push_back(ParamsOf(request));
    }
    return out;
  }

  using Tweak = std::function<void(LLMTestAgent&, AgentLLMDeps&)>;
  // Brings up a fresh agent in the fixture's directory and returns once the states in `wait` are
  // active. A threshold of 0 selects the layer's default. A second call in one test finds the
  // database the first one left, which is how the restore tests work.
  void StartAgent(float threshold = 0, const Tweak& tweak = {},
                  const mm::S& wait = {states::AgentLLMStates.ResourcesReady,
                                       states::AgentLLMStates.ConfigValid}) {
    // A copy, because AgentLLMSchema is shared by the whole process and must not gain the test's
    // states.
    mm::Schema schema = states::AgentLLMSchema;
    mm::S names = states::AgentLLMStates.Names();
    for (const char* extra :
         {"StoryNews", "StoryManual", "StoryNeedsReady", "StepDone", "StoryBringsItsNeed",
          "Brought", "StoryBringsAnUnmetNeed", "BroughtNeedsReady"}) {
      // The machine takes the names and the schema separately, so an extra state has to be put
      // into both.
      names.push_back(extra);
      schema[extra] = mm::State{};
    }
    // The manual tag is what is expected to keep this story out of the moves offered to the model.
    schema["StoryManual"].tags = std::vector<std::string>{"manual"};
    schema["StoryNeedsReady"].require = mm::S{states::AgentLLMStates.Ready};
    // Needs what it adds itself, as the Hushpost story does.
    schema["StoryBringsItsNeed"].require = mm::S{"Brought"};
    // The requirement is met by the state's own add relation, so the story can be added although
    // Brought is not active beforehand.
    schema["StoryBringsItsNeed"].add = mm::S{"Brought"};
    schema["StoryBringsAnUnmetNeed"].require = mm::S{"BroughtNeedsReady"};
    schema["StoryBringsAnUnmetNeed"].add = mm::S{"BroughtNeedsReady"};
    // Here the state that the story brings along has an unmet need of its own, so the story can't
    // be added either.
    schema["BroughtNeedsReady"].require = mm::S{states::AgentLLMStates.Ready};
    schema["StepDone"].tags = std::vector<std::string>{"trigger"};
    agent_ = std::make_shared<LLMTestAgent>(base::Background(), names, schema);
    // The markup in the first choice is there to show that tags are removed before a choice is
    // compared, sent or returned.
    agent_->OfferList = {"[red]Alpha[-]", "Beta"};
    AgentLLMDeps deps;
    deps.PromptGenCharacter = NewPromptGenCharacter(agent_.get());
    deps.PromptGenResources = NewPromptGenResources(agent_.get());
    deps.PromptOrienting = NewPromptOrienting(agent_.get());
    deps.OrientingMoveThreshold = threshold;
    // Runs after the dependencies are filled and before Init takes them, so a tweak can change the
    // agent as well as its dependencies.
    if (tweak) tweak(*agent_, deps);
    // The agent gets a pointer to cfg_ and uses it for as long as it runs, so the fixture must
    // keep the configuration alive until the last task ends.
    MUST(agent_->Init(agent_.get(), &cfg_, std::move(deps), states::AgentLLMGroups,
                      states::AgentLLMStates));
    // Created before Start, so that no activation during the startup can pass unseen.
    base::Signal ready = agent_->Mach()->When(wait);
    agent_->Start();
    ASSERT_TRUE(fixture::WaitSignal(ready)) << agent_->Mach()->StringAll();
  }
  void StopAgent() {
    // Makes a second call harmless: TearDown calls this even when the test has already stopped its
    // agent.
    if (!agent_) return;
    agent_->Stop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
    agent_.reset();
  }

  // Adds Orienting with the prompt and waits until its task removed it.
  std::shared_ptr<ResultOrienting> Orient(const std::string& prompt) {
    mm::Machine& mach = *agent_->Mach();
    // Two ticks are one activation and one removal. The signal is made before the add; otherwise a
    // fast task could finish both ticks first and the wait would be for a further round.
    base::Signal done = mach.WhenTicks(states::AgentLLMStates.Orienting, 2);
    mach.Add1(states::AgentLLMStates.Orienting, mm::Pass(shared::APrompt{.Prompt = prompt}));
    EXPECT_TRUE(fixture::WaitSignal(done)) << mach.StringAll();
    // Takes the result out, so the next call can't mistake it for its own. Null means that the
    // reply was dropped.
    return agent_->MoveOrienting.exchange(nullptr);
  }

  // Asks for a menu reference and returns the one answer.
  // Whether adding `state` activates it, once the queue ran.
  bool Activates(const std::string& state, mm::A args = {}) {
    mm::Machine& mach = *agent_->Mach();
    // Drains work queued earlier, so that its effects are not counted as those of this add.
    fixture::Settle(mach, states::AgentLLMStates.Mock);
    const uint64_t before = mach.Tick(state);
    mm::Result r = mach.Add1(state, std::move(args));
    // A refusal that is known at once needs no waiting. Otherwise the add may be queued, so the
    // outcome is read after the queue has settled.
    if (r == mm::Result::kCanceled) return false;
    fixture::Settle(mach, states::AgentLLMStates.Mock);
    // Compares ticks and not the active state, because a state such as OrientingMove can be added
    // and removed again before this line runs.
    return mach.Tick(state) != before;
  }

  std::shared_ptr<shared::OfferRef> MenuRef(const std::string& prompt, bool check_llm,
                                            std::vector<std::string> choices = {}) {
    auto reply = std::make_shared<shared::OfferRefChannel>(1);
    agent_->Mach()->Add1(states::AgentLLMStates.CheckingMenuRefs,
                         mm::Pass(shared::ACheckingMenuRefs{.RetOfferRef = reply,
                                                            .CheckLLM = check_llm,
                                                            .Prompt = prompt,
                                                            .Choices = std::move(choices)}));
    base::Result<std::shared_ptr<shared::OfferRef>> got =
        reply->Pop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
    // A timeout fails the test here, while a null reference that did arrive is a valid answer
    // meaning no choice. Callers see null in both cases.
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : nullptr;
  }

  // Members are destroyed in reverse order, so the directory, declared first, is removed after the
  // agent and the fake are gone.
  fixture::AgentTempDir dir_{"agent-llm"};
  shared::Config cfg_ = shared::DefaultConfig();
  std::unique_ptr<FakeProvider> fake_;
  // The switches are atomic because the responder reads them while requests arrive, as the test
  // body may be changing them.
  std::atomic<int> stall_orienting_{0};
  // The first this many character and phrase asks get a reply over a limit.
  std::atomic<int> runaway_character_{0};
  std::atomic<int> runaway_phrases_{0};
  std::atomic<bool> stall_character_{false};
  std::atomic<bool> fail_menu_{false};
  std::shared_ptr<LLMTestAgent> agent_;
};

TEST_F(AgentLLMTest, StartValidatesTheConfigurationAndGeneratesCharacterAndPhrases) {
  StartAgent();
  EXPECT_NE(fixture::ReadFile(agent_->Path()).find("hello received"), std::string::npos);
  std::shared_ptr<ResultGenCharacter> character = agent_->Character.load();
  ASSERT_NE(character, nullptr);
  EXPECT_EQ(character->Name, "Ada");
  // "Hi" has a single generated variant, "Hello %s", so the result is fixed.
  EXPECT_EQ(agent_->Phrase("Hi", "Bo"), "Hello Bo");
  // An unknown key gives an empty text from Phrase, but an error naming the key from OutputPhrase.
  EXPECT_EQ(agent_->Phrase("Missing"), "");
  base::Result<void> missing = agent_->OutputPhrase("Missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "phrase not found: Missing");
  EXPECT_FLOAT_EQ(agent_->OrientingThreshold(), 0.8f);
  // The narrator line comes through queued messages, so the queue must settle before the lines are
  // read.
  fixture::Settle(*agent_->Mach(), states::AgentLLMStates.Mock);
  std::vector<std::string> said = agent_->Said();
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "narrator: Your host will be Ada from 1950. Profession: Engineer."),
            said.end());
  // The phrases come after the character: no "CharacterReady" phrase yet.
  EXPECT_EQ(std::find(said.begin(), said.end(), "assistant: Ready?"), said.end());
  MUST(agent_->OutputPhrase("Hi", "Di"));
  fixture::Settle(*agent_->Mach(), states::AgentLLMStates.Mock);
  EXPECT_EQ(agent_->Said().back(), "assistant: Hello Di");

  // The generated character was asked once, with a year in range, and it
  // became a document of the phrase and orienting prompts.
  std::vector<json> asked = AskedParams(LLMAsk::kCharacter);
  // Exactly one ask also shows that the first reply was accepted without another try.
  ASSERT_EQ(asked.size(), 1u);
  int64_t year = asked[0].value("CharacterYear", int64_t{0});
  EXPECT_GE(year, 1900);
  EXPECT_LE(year, 2019);
  EXPECT_FALSE(asked[0].value("CharacterProfession", "").empty());
  const std::string yaml = "description: calm\nprofession: Engineer\nyear: 1950\nname: Ada\n";
  // Last in the system prompt, so without its final newline.
  const std::string system = agent_->POrienting->GenSysPrompt();
  EXPECT_TRUE(system.ends_with("# EXTRA INFORMATION AND CONTEXT\n\n## Character\n\n" +
                               yaml.substr(0, yaml.size() - 1)))
      << system;
  std::shared_ptr<shared::Document> doc = agent_->DocCharacter.load();
  ASSERT_NE(doc, nullptr);
  // The document keeps the final newline that the system prompt loses, so the whole YAML text is
  // expected here.
  EXPECT_EQ(doc->Parts(), std::vector<std::string>{yaml});

  // Both tables hold what was generated.
  json characters = fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                                        "select result from characters order by id");
  ASSERT_EQ(characters.size(), 1u) << characters.dump();
  EXPECT_EQ(json::parse(characters[0]["result"].get<std::string>())["Name"], "Ada");
  json resources = fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                                       "select key, value from resources order by id");
  // Each variant has its own row. Ordering by id shows the order of insertion, which is the order
  // of the phrase keys.
  EXPECT_EQ(resources, json::parse(R"([{"key":"CharacterReady","value":"Ready?"},
                                      {"key":"Hi","value":"Hello %s"}])"));
}

TEST_F(AgentLLMTest, OrientingTurnsTextIntoAStoryMove) {
  StartAgent();
  std::shared_ptr<ResultOrienting> move = Orient("start news");
  ASSERT_NE(move, nullptr);
  // The certainty of 0.9 passes the default threshold and is printed with two decimals.
  EXPECT_EQ(move->String(), "StoryNews@0.90");

  // What the prompt was offered: stories that can be added now, trigger
  // states, and the agent's workflow moves.
  std::vector<json> asked = AskedParams(LLMAsk::kOrienting);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["Prompt"], "start news");
  EXPECT_EQ(asked[0]["MovesWorkflow"], json::parse(R"({"StepDone":"the work is done"})"));
  const json& stories = asked[0]["MovesStories"];
  // The fallback "-" tells a missing move from one offered with an empty description, which is
  // what StepDone has here.
  EXPECT_EQ(stories.value("StoryNews", "-"), "about StoryNews");
  EXPECT_EQ(stories.value("StepDone", "-"), "");
  // Each exclusion has its own cause: a manual tag, an unmet requirement on Ready, or an added
  // state with an unmet requirement. StoryChanged and StoryAction are base states that only share
  // the prefix.
  EXPECT_FALSE(stories.contains("StoryManual"));
  EXPECT_FALSE(stories.contains("StoryNeedsReady"));
  EXPECT_TRUE(stories.contains("StoryBringsItsNeed"));
  EXPECT_FALSE(stories.contains("StoryBringsAnUnmetNeed"));
  EXPECT_FALSE(stories.contains("StoryChanged"));
  EXPECT_FALSE(stories.contains("StoryAction"));

  mm::Machine& mach = *agent_->Mach();
  base::Signal news = mach.When1("StoryNews");
  // OrientingMove is expected to remove itself once the move is passed on, so the wait is for its
  // activation and its removal.
  base::Signal gone = mach.WhenTicks(states::AgentLLMStates.OrientingMove, 2);
  mach.Add1(states::AgentLLMStates.OrientingMove, mm::Pass(AOrientingMove{.Move = move}));
  ASSERT_TRUE(fixture::WaitSignal(news)) << mach.StringAll();
  ASSERT_TRUE(fixture::WaitSignal(gone)) << mach.StringAll();
  EXPECT_TRUE(mach.Not1(states::AgentLLMStates.OrientingMove));

  // Without a move the state is refused.
  EXPECT_FALSE(Activates(states::AgentLLMStates.OrientingMove, mm::Pass(AOrientingMove{})));
}

// The model's answer is kept only when it names a move the prompt offered:
// a reply naming another state of either machine is dropped.
TEST_F(AgentLLMTest, OnlyOfferedMovesAreKept) {
  // MemNote exists on the memory machine alone and Exception on both, so the cases below cover
  // real state names that were never offered.
  mm::Schema mem_schema{{"Exception", mm::State{.multi = true}}, {"MemNote", mm::State{}}};
  std::shared_ptr<mm::Machine> mem = MUST(mm::Machine::NewCommon(
      base::Background(), "llm-mem", mem_schema, mm::S{"Exception", "MemNote"}));
  StartAgent(0, [&mem](LLMTestAgent& agent, AgentLLMDeps&) { agent.mem = mem; });
  struct Case {
    const char* move;
    bool kept;
  };
  for (const Case& c :
       {Case{"StoryNews", true}, Case{"StepDone", true}, Case{"StoryBringsItsNeed", true},
        Case{"Exception", false}, Case{"StoryManual", false}, Case{"MemNote", false},
        Case{"NoSuchState", false}, Case{"", false}}) {
    SCOPED_TRACE(c.move);
    // The fake gives these replies a certainty of 0.9, above the default threshold, so a dropped
    // move was dropped for its name and not for a low certainty.
    std::shared_ptr<ResultOrienting> move = Orient(std::string("move ") + c.move);
    ASSERT_EQ(move != nullptr, c.kept);
    // For a dropped move the pointer is null, so the name is compared only when one was kept.
    if (c.kept) {
      EXPECT_EQ(move->Move, c.move);
    }
  }
}

TEST_F(AgentLLMTest, MovesPreferMemoryThenStoryThenAgentState) {
  mm::Schema mem_schema{
      {"Exception", mm::State{.multi = true}}, {"StepDone", mm::State{}}, {"MemNote", mm::State{}}};
  std::shared_ptr<mm::Machine> mem = MUST(mm::Machine::NewCommon(
      base::Background(), "llm-mem", mem_schema, mm::S{"Exception", "StepDone", "MemNote"}));
  StartAgent(0, [&mem](LLMTestAgent& agent, AgentLLMDeps&) { agent.mem = mem; });
  mm::Machine& mach = *agent_->Mach();
  struct Case {
    const char* move;
    bool on_mem;    // the memory machine took it
    bool on_agent;  // the agent's machine took it
  };
  // StepDone is on both machines: the memory machine wins.
  for (const Case& c : {Case{"MemNote", true, false}, Case{"StepDone", true, false},
                        Case{"StoryNews", false, true}, Case{"NoSuchState", false, false}}) {
    SCOPED_TRACE(c.move);
    base::Signal gone = mach.WhenTicks(states::AgentLLMStates.OrientingMove, 2);
    // Adds the state directly with a ready result, so the routing is tested without an orienting
    // call and without its check of offered moves.
    mach.Add1(states::AgentLLMStates.OrientingMove,
              mm::Pass(AOrientingMove{.Move = std::make_shared<ResultOrienting>(
                                          ResultOrienting{.Move = c.move, .Certainty = 1})}));
    ASSERT_TRUE(fixture::WaitSignal(gone)) << mach.StringAll();
    // The handler may only have queued the target state by the time OrientingMove is gone, so the
    // queue is drained before either machine is read.
    fixture::Settle(mach, states::AgentLLMStates.Mock);
    // Has1 goes first because some of these names are missing from one machine or from both.
    EXPECT_EQ(mem->Has1(c.move) && mem->Is1(c.move), c.on_mem);
    EXPECT_EQ(mach.Has1(c.move) && mach.Is1(c.move), c.on_agent);
  }
  EXPECT_TRUE(mach.Not1("StepDone"));
  // The agent holds the memory machine, so it is stopped and released before that machine is
  // disposed of.
  agent_->Stop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
  agent_.reset();
  mem->DisposeForce();
}

TEST_F(AgentLLMTest, OrientingBelowTheThresholdKeepsNothing) {
  struct Case {
    float threshold;
    const char* prompt;  // "maybe" answers 0.5, others 0.9
    bool kept;
  };
  // Covers both sides of the comparison. A certainty equal to the threshold is kept (0.5 at 0.5
  // and 0.9 at 0.9), 0.5 falls below the default 0.8, and 0.9 falls below 0.95.
  for (const Case& c : {Case{0, "maybe news", false}, Case{0.5f, "maybe news", true},
                        Case{0.95f, "start news", false}, Case{0.9f, "start news", true}}) {
    SCOPED_TRACE(c.threshold);
    // Each case needs its own agent, because the threshold is handed over in the dependencies at
    // Init.
    StartAgent(c.threshold);
    EXPECT_FLOAT_EQ(agent_->OrientingThreshold(), c.threshold == 0 ? 0.8f : c.threshold);
    EXPECT_EQ(Orient(c.prompt) != nullptr, c.kept);
    // A low certainty is an ordinary outcome and must not raise the AI error state.
    EXPECT_TRUE(agent_->Mach()->Not1(states::AgentLLMStates.ErrAI));
    StopAgent();
  }
}

TEST_F(AgentLLMTest, OverlappingOrientingKeepsOnlyTheNewestActivation) {
  StartAgent();
  // The first two activations hang at the provider and the third is answered, so a kept move can
  // only come from the newest one.
  stall_orienting_ = 2;
  mm::Machine& mach = *agent_->Mach();
  // Each activation's call reaches the provider before the next one comes
  // (two adds in a row would be one queued mutation).
  for (size_t want : {size_t{1}, size_t{2}}) {
    mach.Add1(states::AgentLLMStates.Orienting, mm::Pass(shared::APrompt{.Prompt = "start news"}));
    // Waits up to about 30 seconds for the request to be recorded; the assertion after the loop
    // reports a request that never came.
    for (int i = 0; i < 3000 && Asked(LLMAsk::kOrienting) < want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Asked(LLMAsk::kOrienting), want);
  }
  // Orienting is still active from the stalled calls at this point, so the signal can fire only
  // when the state ends.
  base::Signal ended = mach.WhenNot1(states::AgentLLMStates.Orienting);
  mach.Add1(states::AgentLLMStates.Orienting, mm::Pass(shared::APrompt{.Prompt = "start news"}));
  ASSERT_TRUE(fixture::WaitSignal(ended)) << mach.StringAll();
  std::shared_ptr<ResultOrienting> move = agent_->MoveOrienting.exchange(nullptr);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->Move, "StoryNews");
  // The superseded calls end without a reply, and that must not be reported as an AI failure.
  EXPECT_TRUE(mach.Not1(states::AgentLLMStates.ErrAI));
}

TEST_F(AgentLLMTest, MenuReferencesAnswerByNumberOrThroughTheLLM) {
  StartAgent();
  struct Case {
    const char* prompt;
    bool check_llm;
    int index;  // -1: no answer
    const char* text;
    size_t llm_calls;  // menu prompts asked so far
  };
  // llm_calls is a running total, so the order of the rows matters. Numbers are typed from 1 and
  // answered from 0: "2." gives index 1, while "0" and "3" lie outside the two offers. "nothing"
  // gets -1 on each try and uses up all attempts, hence 1 + kLLMAttempts.
  const Case cases[] = {
      {"2.", true, 1, "Beta", 0},
      {"1", false, 0, "Alpha", 0},
      {"0", false, -1, "", 0},
      {"3", false, -1, "", 0},
      {"the second one", false, -1, "", 0},
      {"the second one", true, 1, "Beta", 1},
      {"nothing", true, -1, "", 1 + kLLMAttempts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    std::shared_ptr<shared::OfferRef> ref = MenuRef(c.prompt, c.check_llm);
    if (c.index < 0) {
      EXPECT_EQ(ref, nullptr);
    } else {
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(ref->Index, c.index);
      EXPECT_EQ(ref->Text, c.text);
    }
    // Also shows that a typed number is settled without the model, even when the request allows
    // asking it.
    EXPECT_EQ(Asked(LLMAsk::kMenu), c.llm_calls);
  }
  // The request's own choices win over the offer list.
  std::shared_ptr<shared::OfferRef> ref = MenuRef("1", false, {"[b]One[/b] x", "Two"});
  ASSERT_NE(ref, nullptr);
  // The choice comes back without its tags, and the text after them is kept.
  EXPECT_EQ(ref->Text, "One x");
  EXPECT_NE(fixture::ReadFile(agent_->Path()).find("retires reached"), std::string::npos);
  std::vector<json> asked = AskedParams(LLMAsk::kMenu);
  ASSERT_EQ(asked.size(), 1u + kLLMAttempts);
  // The choices were cleaned before they were sent, so the model sees "Alpha" and not the markup.
  EXPECT_EQ(asked[0], json::parse(R"({"Choices":["Alpha","Beta"],"Prompt":"the second one"})"));
}

// A reply that names no index refers to no choice: each is asked again
// and the request ends with no answer, never with the first choice.
TEST_F(AgentLLMTest, MenuReplyWithoutAnIndexIsNoReference) {
  StartAgent();
  size_t asked = 0;
  // Covers an empty object, a null reply, a null member, a wrongly named member, and an object of
  // another shape inside plain text.
  for (const char* reply : {"{}", "null", R"({"RefIndex":null})", R"({"Index":1})",
                            R"(I cannot tell. {"Reason":"none"})"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(MenuRef(std::string("reply ") + reply, true), nullptr);
    // The count grows by kLLMAttempts for each reply, which proves that each one was retried to
    // the end and not taken as index 0.
    asked += kLLMAttempts;
    EXPECT_EQ(Asked(LLMAsk::kMenu), asked);
  }
  // A reply that does name one still answers.
  std::shared_ptr<shared::OfferRef> ref = MenuRef(R"(reply {"RefIndex":0})", true);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Index, 0);
  EXPECT_EQ(ref->Text, "Alpha");
}

TEST_F(AgentLLMTest, FailingMenuCallsStillAnswerOnce) {
  StartAgent();
  fail_menu_ = true;
  mm::Machine& mach = *agent_->Mach();
  // Created before the request is sent, because the exception can come and go before the answer
  // has been read.
  base::Signal exception = mach.When1(states::AgentLLMStates.Exception);
  auto reply = std::make_shared<shared::OfferRefChannel>(1);
  mach.Add1(states::AgentLLMStates.CheckingMenuRefs,
            mm::Pass(shared::ACheckingMenuRefs{
                .RetOfferRef = reply, .CheckLLM = true, .Prompt = "the second one"}));
  base::Result<std::shared_ptr<shared::OfferRef>> got =
      reply->Pop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
  ASSERT_TRUE(got.ok());
  // The caller is answered with null even though the provider failed, so whoever waits on the
  // channel is not left hanging.
  EXPECT_EQ(*got, nullptr);
  EXPECT_TRUE(fixture::WaitSignal(exception));
  // The provider failed once and was disabled; the other tries found none.
  EXPECT_EQ(Asked(LLMAsk::kMenu), 1u);
  EXPECT_NE(fixture::ReadFile(agent_->Path()).find("retires reached"), std::string::npos);
  // Late work could still send a second answer, so the queue is settled before the channel is
  // looked at again.
  fixture::Settle(mach, states::AgentLLMStates.Mock);
  EXPECT_FALSE(reply->TryPop().ok());  // nothing more arrives
}

TEST_F(AgentLLMTest, SecondRunRestoresTheCharacterAndPhrasesWithoutAsking) {
  StartAgent();
  StopAgent();
  ASSERT_EQ(Asked(LLMAsk::kCharacter), 1u);
  ASSERT_EQ(Asked(LLMAsk::kPhrases), 1u);
  // The new agent uses the same directory and the same fake. Counts that stay at 1 show that the
  // character and phrases came from the database.
  StartAgent();
  EXPECT_EQ(Asked(LLMAsk::kCharacter), 1u);
  EXPECT_EQ(Asked(LLMAsk::kPhrases), 1u);
  ASSERT_NE(agent_->Character.load(), nullptr);
  EXPECT_EQ(agent_->Character.load()->Name, "Ada");
  EXPECT_EQ(agent_->Phrase("Hi", "Cy"), "Hello Cy");
}

// A reply over a limit is asked again and nothing of it is kept: not the
// runaway character's name, not a row of the phrase variants.
TEST_F(AgentLLMTest, RunawayCharacterAndPhrasesAreAskedAgainAndNeverStored) {
  // Set before StartAgent, because both asks happen while the agent starts.
  runaway_character_ = 1;
  runaway_phrases_ = 1;
  StartAgent();
  // Two asks each: the oversized reply and the one that replaced it.
  ASSERT_EQ(Asked(LLMAsk::kCharacter), 2u);
  ASSERT_EQ(Asked(LLMAsk::kPhrases), 2u);
  // The repeated request carries the validation error back to the model, so its body must name the
  // field, the size found and the limit: 16385 bytes against 16384, or 17 entries against 16.
  for (const RecordedRequest& request : fake_->Requests()) {
    if (AskOf(request) == LLMAsk::kCharacter &&
        request.body.find("Validation failed") != std::string::npos) {
      EXPECT_NE(request.body.find("Description is 16385 bytes, more than 16384"),
                std::string::npos);
    }
    if (AskOf(request) == LLMAsk::kPhrases &&
        request.body.find("Validation failed") != std::string::npos) {
      EXPECT_NE(request.body.find("Phrases[Hi] has 17 entries, more than 16"), std::string::npos);
    }
  }
  ASSERT_NE(agent_->Character.load(), nullptr);
  EXPECT_EQ(agent_->Character.load()->Name, "Ada");
  json characters = fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                                        "select count(*) as n from characters");
  EXPECT_EQ(characters, json::parse(R"([{"n":1}])"));
  json resources = fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                                       "select key, value from resources order by id");
  EXPECT_EQ(resources, json::parse(R"([{"key":"CharacterReady","value":"Ready?"},
                                      {"key":"Hi","value":"Hello %s"}])"));
  EXPECT_EQ(agent_->Phrase("Hi", "Bo"), "Hello Bo");
}

TEST_F(AgentLLMTest, StoredRowsRestoreNewestCharacterAndVariantsInOrder) {
  {
    // The agent has not run yet, so its directory must be made before a database can be opened in
    // it.
    std::filesystem::create_directories(cfg_.Agent.Dir);
    db::Opened opened = MUST(db::Open(cfg_.Agent.Dir + "/vantic.sqlite"));
    Queries q(opened.db.get());
    base::Context ctx = base::Background();
    MUST(q.AddCharacter(ctx, R"({"Description":"","Profession":"P","Year":1901,"Name":"Old"})"));
    MUST(q.AddCharacter(ctx, R"({"Description":"","Profession":"P","Year":1902,"Name":"New"})"));
    // The rows for "a" are split by one for "b", so the restore has to group by key and still keep
    // the order of rows within a key: x before z.
    for (auto [key, value] : {std::pair{"a", "x"}, std::pair{"b", "y"}, std::pair{"a", "z"}}) {
      MUST(q.AddResource(ctx, {.Key = key, .Value = value}));
    }
  }
  StartAgent();
  EXPECT_EQ(Asked(LLMAsk::kCharacter), 0u);
  EXPECT_EQ(Asked(LLMAsk::kPhrases), 0u);
  ASSERT_NE(agent_->Character.load(), nullptr);
  // Both rows are valid, and the one added last wins.
  EXPECT_EQ(agent_->Character.load()->Name, "New");
  std::shared_ptr<ResultGenResources> resources = agent_->Resources.load();
  ASSERT_NE(resources, nullptr);
  using Variants = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(resources->Phrases, (Variants{{"a", {"x", "z"}}, {"b", {"y"}}}));

  // Phrases are refused while loaded; wiping the tables keeps them loaded.
  mm::Machine& mach = *agent_->Mach();
  EXPECT_FALSE(Activates(states::AgentLLMStates.GenResources));
  agent_->MemoryWipe(base::Background(), nullptr);
  // The wipe clears the tables only, and the phrases in memory remain usable.
  EXPECT_NE(agent_->Resources.load(), nullptr);
  EXPECT_EQ(fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                                "select (select count(*) from characters) + "
                                "(select count(*) from resources) as n"),
            json::parse(R"([{"n":0}])"));

  // Without ResourcesReady the phrases are dropped; the restore finds the
  // wiped table empty and GenResources, accepted now, generates them anew.
  base::Signal ready = mach.WhenTicks(states::AgentLLMStates.ResourcesReady, 2);
  // The two awaited ticks are this removal and the later return of the state, so the wait ends
  // only after the phrases have been generated again.
  mach.Remove1(states::AgentLLMStates.ResourcesReady);
  ASSERT_TRUE(fixture::WaitSignal(ready)) << mach.StringAll();
  // This is the provider's first phrase ask in the test, since the start used the stored rows.
  EXPECT_EQ(Asked(LLMAsk::kPhrases), 1u);
  EXPECT_EQ(agent_->Phrase("Hi", "Ed"), "Hello Ed");
}

TEST_F(AgentLLMTest, EmptyCharacterRowAndNoPhrasesGenerateWithoutPhraseCall) {
  {
    std::filesystem::create_directories(cfg_.Agent.Dir);
    db::Opened opened = MUST(db::Open(cfg_.Agent.Dir + "/vantic.sqlite"));
    // An empty text is stored where a character's JSON belongs. The restore must treat it as no
    // character, which leads to the one ask expected below.
    MUST(Queries(opened.db.get()).AddCharacter(base::Background(), ""));
  }
  // An agent with no phrases reaches ResourcesReady without asking.
  StartAgent(0, [](LLMTestAgent& agent, AgentLLMDeps& deps) {
    // With no source phrases there is nothing to send to the model. ResourcesReady is still
    // reached, and Resources stays null.
    agent.phrases.Phrases.clear();
    deps.CharacterReadyMsg = "   ";
  });
  EXPECT_EQ(Asked(LLMAsk::kCharacter), 1u);
  EXPECT_EQ(Asked(LLMAsk::kPhrases), 0u);
  EXPECT_EQ(agent_->Resources.load(), nullptr);
  EXPECT_EQ(agent_->Phrase("Hi", "x"), "");
  // A blank narrator message outputs no narrator line.
  fixture::Settle(*agent_->Mach(), states::AgentLLMStates.Mock);
  for (const std::string& line : agent_->Said()) EXPECT_FALSE(line.starts_with("narrator:"));
}

TEST_F(AgentLLMTest, ValidationRunsForTenTicksAfterEachConfigurationUpdate) {
  StartAgent();
  mm::Machine& mach = *agent_->Mach();
  fixture::Settle(mach, states::AgentLLMStates.Mock);
  // One activation and one removal happened during the start. An even tick means that the state is
  // inactive.
  ASSERT_EQ(mach.Tick(states::AgentLLMStates.ConfigValidating), 2u);
  EXPECT_TRUE(agent_->ConfigValidatingEnter(nullptr));
  // Each removal lets the automatic state come back while its tick is at
  // most 10 above the last update's (0 here): it comes back at 4, 6, 8
  // and 10, and not at 12.
  mach.Add1(states::AgentLLMStates.ConfigValidating);
  fixture::Settle(mach, states::AgentLLMStates.Mock);
  // The add takes the tick from 2 to 3. Each removal then makes it even and the automatic return
  // makes it odd again: 3 to 4 to 5, and so on up to 11. After the removal at 12 it stays off,
  // which ends the loop.
  std::vector<uint64_t> ticks;
  for (int i = 0; i < 10 && mach.Is1(states::AgentLLMStates.ConfigValidating); ++i) {
    mach.Remove1(states::AgentLLMStates.ConfigValidating);
    fixture::Settle(mach, states::AgentLLMStates.Mock);
    ticks.push_back(mach.Tick(states::AgentLLMStates.ConfigValidating));
  }
  EXPECT_EQ(ticks, (std::vector<uint64_t>{5, 7, 9, 11, 12}));
  EXPECT_FALSE(agent_->ConfigValidatingEnter(nullptr));
  // None of these returns reached the provider, so the count is still that of the first
  // validation.
  EXPECT_EQ(Asked(LLMAsk::kConfig), 1u);

  // An update records the tick: the state validates again, once.
  ASSERT_TRUE(mach.Not1(states::AgentLLMStates.ConfigValid));
  base::Signal valid = mach.When1(states::AgentLLMStates.ConfigValid);
  // ConfigValid is inactive at this point, so the signal above can fire only through the
  // validation that this update brings about.
  mach.Add1(states::AgentLLMStates.ConfigUpdate,
            mm::Pass(shared::AConfigUpdate{.ConfigAI = std::make_shared<shared::ConfigAI>()}));
  ASSERT_TRUE(fixture::WaitSignal(valid)) << mach.StringAll();
  EXPECT_TRUE(mach.Is1(states::AgentLLMStates.ConfigValid));
  EXPECT_EQ(Asked(LLMAsk::kConfig), 2u);
}

TEST_F(AgentLLMTest, ConfigurationUpdateStopsCharacterGeneration) {
  stall_character_ = true;
  // ResourcesReady can't be waited for, because the phrases need a character and its generation
  // hangs.
  StartAgent(0, {}, {states::AgentLLMStates.GenCharacter, states::AgentLLMStates.ConfigValid});
  mm::Machine& mach = *agent_->Mach();
  // The update must arrive while the request is under way; without this wait it could come before
  // the call was made.
  for (int i = 0; i < 3000 && Asked(LLMAsk::kCharacter) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Asked(LLMAsk::kCharacter), 1u);
  base::Signal stopped = mach.WhenNot1(states::AgentLLMStates.GenCharacter);
  mach.Add1(states::AgentLLMStates.ConfigUpdate,
            mm::Pass(shared::AConfigUpdate{.ConfigAI = std::make_shared<shared::ConfigAI>()}));
  ASSERT_TRUE(fixture::WaitSignal(stopped)) << mach.StringAll();
  fixture::Settle(mach, states::AgentLLMStates.Mock);
  // The cancelled generation must leave no trace: no character, no ready state and no AI error.
  EXPECT_EQ(agent_->Character.load(), nullptr);
  EXPECT_TRUE(mach.Not1(states::AgentLLMStates.CharacterReady));
  EXPECT_TRUE(mach.Not1(states::AgentLLMStates.ErrAI));
}

TEST(AgentLLMRecords, InitRefusesMissingPrompts) {
  fixture::AgentTempDir dir("agent-llm-deps");
  shared::Config cfg = shared::DefaultConfig();
  cfg.Agent.Dir = dir.path();
  auto agent = std::make_shared<LLMTestAgent>(base::Background(), states::AgentLLMStates.Names(),
                                              states::AgentLLMSchema);
  AgentLLMDeps deps;
  // Only the first prompt is given. The orienting prompt is missing too, but the error names the
  // first one found missing.
  deps.PromptGenCharacter = NewPromptGenCharacter(agent.get());
  base::Result<void> got = agent->Init(agent.get(), &cfg, std::move(deps), states::AgentLLMGroups,
                                       states::AgentLLMStates);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "LLM agent: no PromptGenResources");
  // The refusal comes before the machine is made, so a failed Init leaves none behind.
  EXPECT_EQ(agent->Mach(), nullptr);
}

TEST(AgentLLMRecords, PhraseFormatsItsOnlyVariantSafely) {
  LLMTestAgent agent(base::Background(), states::AgentLLMStates.Names(), states::AgentLLMSchema);
  EXPECT_EQ(agent.Phrase("Hi", "Bo"), "");  // nothing loaded
  // Stores the phrases directly, without Init or a machine. No phrase has more than one variant,
  // so the results don't depend on which one is picked.
  agent.Resources.store(std::make_shared<ResultGenResources>(ResultGenResources{
      .Phrases = {{"Hi", {"Hello %s"}}, {"Count", {"%d items"}}, {"None", {}}}}));
  EXPECT_EQ(agent.Phrase("Hi", "Bo"), "Hello Bo");
  // A missing argument is printed as a marker in the text and is not read from anywhere, so a
  // phrase with too many placeholders stays harmless.
  EXPECT_EQ(agent.Phrase("Hi"), "Hello %!s(MISSING)");
  EXPECT_EQ(agent.Phrase("Count", 3), "3 items");
  // A key with an empty variant list behaves like an unknown key.
  EXPECT_EQ(agent.Phrase("None"), "");
  EXPECT_EQ(agent.Phrase("Other", 1), "");
}

// Each limit takes a reply at the limit and refuses one byte (or entry)
// more, naming the field.
TEST(AgentLLMRecords, RepliesOverALimitAreRefused) {
  const std::string text(kMaxReplyTextBytes, 'x');
  const std::string over(kMaxReplyTextBytes + 1, 'x');
  // Builds keys k0, k1 and so on with equal variants. The map is sorted, so k0 is the first key
  // that Validate meets.
  auto phrases = [](size_t keys, size_t variants, const std::string& variant) {
    ResultGenResources out;
    for (size_t k = 0; k < keys; ++k) {
      out.Phrases["k" + std::to_string(k)] = std::vector<std::string>(variants, variant);
    }
    return out;
  };
  // `got` is computed when the table is built, and `refused` is a part of the message that must
  // appear in the error.
  struct Case {
    std::string name;
    base::Result<void> got;
    std::string refused;  // empty: accepted
  };
  // Counts are checked before the entries they cover. With each variant oversized, the error names
  // the first one, Phrases[k0][0], because validation stops there.
  const Case cases[] = {
      {"character at limit", ResultGenCharacter{text, text, 1950, text}.Validate(), ""},
      {"description over", ResultGenCharacter{.Description = over}.Validate(),
       "Description is 16385 bytes"},
      {"profession over", ResultGenCharacter{.Profession = over}.Validate(), "Profession"},
      {"name over", ResultGenCharacter{.Name = over}.Validate(), "Name"},
      {"phrases at limit", phrases(kMaxPhraseKeys, kMaxPhraseVariants, "v").Validate(), ""},
      {"too many keys", phrases(kMaxPhraseKeys + 1, 1, "v").Validate(),
       "Phrases has 257 entries, more than 256"},
      {"too many variants", phrases(1, kMaxPhraseVariants + 1, "v").Validate(),
       "Phrases[k0] has 17 entries"},
      {"variant at limit", phrases(1, 1, text).Validate(), ""},
      {"variant over", phrases(2, 3, over).Validate(), "Phrases[k0][0] is 16385 bytes"},
      {"key over", ResultGenResources{.Phrases = {{over, {"v"}}}}.Validate(), "a key of Phrases"},
      {"orienting at limit", ResultOrienting{text, text, 0.9f}.Validate(), ""},
      {"move over", ResultOrienting{.Move = over}.Validate(), "Move"},
      {"reasoning over", ResultOrienting{.Move = "M", .Reasoning = over}.Validate(), "Reasoning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused.empty()) {
      EXPECT_TRUE(c.got.ok()) << c.got.error().Message();
      // An accepted case has no error to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(c.got.ok());
    // Callers can recognise a limit by the wrapped sentinel, whatever field the message names.
    EXPECT_TRUE(base::Is(c.got.error(), ErrReplyOverLimit)) << c.got.error().Message();
    EXPECT_NE(c.got.error().Message().find(c.refused), std::string::npos)
        << c.got.error().Message();
  }
}

TEST(AgentLLMRecords, ChoicesLoseTheirTags) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A tag runs from an opening bracket to the next closing one, so "a[b[c]d" loses "[b[c]" and
  // gives "ad". A bracket that is never closed is ordinary text and stays.
  for (const Case& c :
       {Case{"[red]Alpha[-]", "Alpha"}, Case{"plain", "plain"}, Case{"a[b[c]d", "ad"},
        Case{"open [ only", "open [ only"}, Case{"[]x[::b]", "x"}, Case{"", ""}}) {
    EXPECT_EQ(CleanChoice(c.in), c.want) << c.in;
  }
}

TEST(AgentLLMRecords, OrientingResultPrintsMoveAndCertainty) {
  EXPECT_EQ((ResultOrienting{.Move = "M", .Certainty = 0.856f}).String(), "M@0.86");
  // An empty move still prints the separator.
  EXPECT_EQ((ResultOrienting{.Move = "", .Certainty = 1}).String(), "@1.00");
}

TEST(AgentLLMRecords, OrientingMoveCrossesTheObjectStream) {
  MUST(RegisterArgTypes());
  // The second call must succeed too, since several users in one process may each register the
  // records.
  MUST(RegisterArgTypes());
  AOrientingMove move;
  move.Move = std::make_shared<ResultOrienting>(
      ResultOrienting{.Move = "StoryNews", .Reasoning = "asked", .Certainty = 0.5f});
  mm::A args = mm::Pass(move);
  // The key joins the prefix from Args with the state name from AOrientingMove.
  ASSERT_EQ(args.count("vanticllm__OrientingMove"), 1u);

  // The second value has a null Move, which must come back as null and not as an empty result.
  for (const AOrientingMove& sent : {move, AOrientingMove{}}) {
    base::ObjEncoder encoder;
    std::string bytes;
    MUST(encoder.Encode(base::Any(sent), bytes));
    base::SpanSource source(bytes);
    base::ObjDecoder decoder(source);
    base::Any back;
    MUST(decoder.Decode(back));
    const AOrientingMove* got = back.Get<AOrientingMove>();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Move != nullptr, sent.Move != nullptr);
    if (sent.Move) {
      EXPECT_EQ(*got->Move, *sent.Move);
    }
  }
}

}  // namespace
}  // namespace vantic::agent_llm

namespace vantic::agent_llm {
namespace {

// Receives OrientingMove on a machine served over mRPC.
struct AgentLLMRpcSink {
  std::mutex mu;
  std::shared_ptr<ResultOrienting> got;  // guarded by mu
  base::Signal arrived;
  void OrientingMoveState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<AOrientingMove>(e->args);
    {
      std::lock_guard lock(mu);
      // Stored under the lock and before the signal closes, so a test that waited for the signal
      // finds the result in place. Arguments of another type leave it null.
      if (ok) got = args->Move;
    }
    arrived.Close();
  }
  LARIMO_METHODS(AgentLLMRpcSink, LARIMO_METHOD(OrientingMoveState))
};

TEST(AgentLLMRecords, OrientingMoveCrossesAnRpcConnection) {
  MUST(RegisterArgTypes());
  AgentLLMRpcSink sink;  // outlives the machine it is bound to
  mm::Schema schema{{"Exception", mm::State{.multi = true}}, {"OrientingMove", mm::State{}}};
  std::shared_ptr<mm::Machine> source = MUST(mm::Machine::NewCommon(
      base::Background(), "llm-rpc-source", schema, mm::S{"Exception", "OrientingMove"}));
  // Port 0 lets the system choose a free port, so parallel runs don't collide; the client asks the
  // server for the address it got.
  auto server =
      MUST(morvex::rpc::Server::New(base::Background(), "127.0.0.1:0", "llm-rpc", source, nullptr));
  // Handlers come after the server: it asks more of a machine that has them.
  MUST(source->HandlersBind(&sink));
  server->Start(nullptr);
  // The client is made only once the server is ready, so that its first connection has something
  // to reach.
  ASSERT_TRUE(fixture::WaitSignal(server->mach->When1(morvex::rpc::states::ServerStates.RpcReady)));
  auto client = MUST(
      morvex::rpc::Client::New(base::Background(), server->Addr(), "llm-cli", nullptr, nullptr));
  client->Start(nullptr);
  ASSERT_TRUE(fixture::WaitSignal(client->mach->When1(morvex::rpc::states::ClientStates.Ready)));

  ResultOrienting sent{.Move = "StoryNews", .Reasoning = "asked", .Certainty = 0.75f};
  // The state is added on the client's copy of the machine, while the handler runs on the source
  // machine behind the server. The record therefore has to be encoded and decoded on the way.
  client->NetMach()->Add1(
      "OrientingMove", mm::Pass(AOrientingMove{.Move = std::make_shared<ResultOrienting>(sent)}));
  EXPECT_TRUE(fixture::WaitSignal(sink.arrived));
  {
    std::lock_guard lock(sink.mu);
    ASSERT_NE(sink.got, nullptr);
    // Compares the whole record, so the reasoning and certainty must cross as well as the move.
    EXPECT_EQ(*sink.got, sent);
  }
  // Shut down from the outside in: the client, then the server that uses the machine, then the
  // machine itself.
  client->Stop(nullptr, nullptr, true);
  server->Stop(nullptr, true);
  source->DisposeForce();
}

}  // namespace
}  // namespace vantic::agent_llm
