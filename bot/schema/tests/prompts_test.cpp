/*
 * Checks the prompt constructors and the base stories, first as plain objects and then against a
 * fake model provider. The table tests build prompts with a null agent and compare their settings
 * and system text with expected values. The run tests go through SchemaPromptRunTest: a test sets
 * up replies on the fake, calls Start to bring up an agent that talks to it, then runs Exec and
 * looks at the requests, the result and the files under the agent's directory. The fake must be
 * running before Start, which puts its URL into the configuration.
 */
#include "bot/schema/prompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "bot/schema/field_docs.h"
#include "bot/schema/states.h"
#include "bot/schema/stories.h"
#include "vantic/agent.h"
#include "vantic/prompt/prompt_texts.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"

namespace bot::schema {
namespace prompts_test {

namespace mm = morvex::machine;
using vantic::shaper::testing::FakeProvider;
using vantic::shaper::testing::FakeReply;

// Title and text come back as the heading and paragraph of the literal that the first test
// compares with, so a change here needs the same change there.
const vantic::shared::Document kJQueryApi("jQuery API", {"Only the most important jQuery API "
                                                         "methods are available."});

TEST(SchemaPrompts, SevenPromptsCarryTheirSettings) {
  // The two reasoning values differ, so a constructor that reads the wrong one fails the
  // comparison.
  PagePromptSettings page{.MachId = "page-1",
                          .FieldDocs = MUST(FieldDocs()),
                          .JQueryApi = kJQueryApi,
                          .StructuringReasoning = "high",
                          .MergingReasoning = "low"};
  struct Case {
    std::shared_ptr<vantic::prompt::PromptEngine> prompt;
    const vantic::prompt::PromptTexts& texts;
    std::string state;
    int history;
    bool page;
    bool jquery;
    std::string reasoning;
  };
  // Rows are built without an agent, since the settings and the system text need none. The page
  // rows share one settings object, so a false `jquery` there means the prompt was given the
  // document and still must not end with it.
  const Case cases[] = {
      {NewPromptHushpostChecking(nullptr), vantic::prompt::kPromptHushpostChecking,
       RimoStates.HushpostChecking, 0, false, false, ""},
      {NewPromptPagloomIdentifyingContent(nullptr, page),
       vantic::prompt::kPromptPagloomIdentifyingContent, PagloomPageStates.IdentifyingContent, 10,
       true, false, ""},
      {NewPromptPagloomGeneratingPreview(nullptr, page),
       vantic::prompt::kPromptPagloomGeneratingPreview, PagloomPageStates.GeneratingPreview, 10,
       true, false, ""},
      {NewPromptPagloomGeneratingTransformation(nullptr, page),
       vantic::prompt::kPromptPagloomGeneratingTransformation,
       PagloomPageStates.GeneratingTransformation, 4, true, true, ""},
      {NewPromptPagloomStructuringContent(nullptr, page),
       vantic::prompt::kPromptPagloomStructuringContent, PagloomPageStates.StructuringContent, 1,
       true, true, "high"},
      {NewPromptPagloomMergingContent(nullptr, page), vantic::prompt::kPromptPagloomMergingContent,
       PagloomPageStates.MergingContent, 10, true, false, "low"},
      {NewPromptPagloomGeneratingFeed(nullptr, page), vantic::prompt::kPromptPagloomGeneratingFeed,
       PagloomPageStates.GeneratingFeed, 4, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(c.prompt->State, c.state);
    EXPECT_EQ(c.prompt->State, c.texts.State);  // the texts name the same state
    EXPECT_EQ(c.prompt->HistoryMsgLen, c.history);
    // The Hushpost prompt takes no page settings, so its machine id and field docs must stay
    // empty.
    EXPECT_EQ(c.prompt->MachId, c.page ? "page-1" : "");
    EXPECT_EQ(c.prompt->FieldDocs.empty(), !c.page);
    EXPECT_EQ(c.prompt->Reasoning, c.reasoning);
    std::string system = c.prompt->GenSysPrompt();
    EXPECT_EQ(system.starts_with("# IDENTITY and PURPOSE\n\n"), true);
    const std::string doc =
        "# EXTRA INFORMATION AND CONTEXT\n\n## jQuery API\n\nOnly the most important jQuery API "
        "methods are available.";
    // Comparing with the flag tests both directions. Where the document is expected, it has to be
    // the very last thing in the system text.
    EXPECT_EQ(system.ends_with(doc), c.jquery) << system;
  }
  // Without the document the script writers get no extra context.
  auto feed = NewPromptPagloomGeneratingFeed(nullptr, PagePromptSettings{});
  EXPECT_EQ(feed->GenSysPrompt().find("EXTRA INFORMATION"), std::string::npos);
}

TEST(SchemaStories, ThreeBaseStories) {
  struct Case {
    vantic::shared::Story story;
    std::string state, title;
    mm::S is, not_;
  };
  // Empty trigger lists are compared too, so a story that gains a trigger state fails here;
  // StoryHushpost has none on either side.
  for (const Case& c : std::initializer_list<Case>{
           {StoryWakingUp(), "StoryWakingUp", "Waking Up", {}, {"Ready"}},
           {StoryPagloom(), "StoryPagloom", "Ulvane Browser", {"Connected"}, {}},
           {StoryHushpost(), "StoryHushpost", "Mastodon Muter", {}, {}}}) {
    EXPECT_EQ(c.story.State, c.state);
    EXPECT_EQ(c.story.Title, c.title);
    EXPECT_FALSE(c.story.Desc.empty());
    EXPECT_EQ(c.story.Agent.Trigger.is, c.is);
    EXPECT_EQ(c.story.Agent.Trigger.not_, c.not_);
    EXPECT_TRUE(c.story.Memory.Trigger.IsEmpty());
    EXPECT_TRUE(c.story.Actions.empty());
  }
  EXPECT_EQ(StoryHushpost().Desc, "Read latest mastodon posts and mute non-english ones.");
}

// ---- against a provider ----

struct SchemaPromptAgent : vantic::AgentBase, vantic::AgentAPI {
  using AgentBase::AgentBase;
  mm::S HistoryStates() override { return {vantic::states::AgentBaseStates.Prompt}; }
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  LARIMO_METHODS(SchemaPromptAgent, LARIMO_INHERIT(AgentBase))
};

class SchemaPromptRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = dir_.path() + "/agent";
  }
  // gtest runs this even after a fatal failure in SetUp, when there is no agent yet, hence the
  // null check. The agent is stopped and released before the settings are cleared.
  void TearDown() override {
    if (agent_) {
      agent_->Stop(base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait).ctx);
      agent_.reset();
    }
    vantic::fixture::ClearSmSettings();
  }

  // An agent whose one provider is `fake`, with `retries` re-asks.
  void Start(const FakeProvider& fake, int retries) {
    cfg_.AI.OpenAI = {vantic::fixture::FakeOpenAIEntry(fake.Url(), "fake")};
    // Retries counts the asks after the first: a value of 1 allows two requests, as the runaway
    // test verifies.
    cfg_.AI.OpenAI[0].Retries = retries;
    const auto& ss = vantic::states::AgentBaseStates;
    agent_ = std::make_shared<SchemaPromptAgent>(base::Background(), ss.Names(),
                                                 vantic::states::AgentBaseSchema);
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, vantic::states::AgentBaseGroups, ss));
    // The signal is taken before the agent starts, so the wait covers start-up from its beginning.
    base::Signal ready = agent_->Mach()->When({ss.BaseDBReady, ss.HistoryDBReady});
    agent_->Start();
    ASSERT_TRUE(vantic::fixture::WaitSignal(ready));
  }

  std::filesystem::path PromptsDir() const {
    return std::filesystem::path(cfg_.Agent.Dir) / "prompts";
  }

  // Members are destroyed in reverse order: the agent goes before the configuration it was given
  // by pointer, and the directory goes last.
  vantic::fixture::AgentTempDir dir_{"schema-prompts"};
  vantic::shared::Config cfg_ = vantic::shared::DefaultConfig();
  std::shared_ptr<SchemaPromptAgent> agent_;
};

std::string RunawayScript() {
  // One byte past the limit, 262144 + 1 = 262145, which is the smallest script that gets refused.
  return nlohmann::json{{"JsFunc", std::string(kMaxScriptBytes + 1, 'x')}}.dump();
}

// The model is asked again after a reply over a limit, told why.
TEST_F(SchemaPromptRunTest, ReplyOverALimitIsAskedAgain) {
  auto fake = MUST(FakeProvider::Start());
  // Replies are served in the order they are pushed: the oversized one first, then one that
  // passes.
  fake->Push(FakeReply::Json(vantic::fixture::OpenAICompletion(RunawayScript())));
  fake->Push(FakeReply::Json(
      vantic::fixture::OpenAICompletion(R"({"JsFunc":"function extract() { return {} }"})")));
  // Three re-asks are allowed but one is enough; the two recorded requests show that asking stops
  // at the first acceptable reply.
  Start(*fake, 3);
  auto prompt = NewPromptPagloomStructuringContent(agent_.get(), {.MachId = "page-1"});
  auto got = prompt->Exec(nullptr, ParamsPagloomStructuringContent{.Markup = "<p>x</p>"}, {},
                          {.SkipState = true});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Result.JsFunc, "function extract() { return {} }");
  std::vector<vantic::shaper::testing::RecordedRequest> requests = fake->Requests();
  // Fatal on a mismatch, because the next check indexes the second request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("Validation failed: LLM reply over a limit: JsFunc is 262145 "
                                  "bytes, more than 262144"),
            std::string::npos);
}

// A model that keeps running away gets nothing stored: no result file, no
// history, and the call fails with the limit's error.
TEST_F(SchemaPromptRunTest, RunawayReplyLeavesNothingBehind) {
  auto fake = MUST(FakeProvider::Start());
  // A responder gives the same oversized answer to each request, so re-asking cannot succeed and
  // the retries run out.
  fake->SetResponder([](const vantic::shaper::testing::RecordedRequest&) {
    return FakeReply::Json(vantic::fixture::OpenAICompletion(RunawayScript()));
  });
  Start(*fake, 1);
  auto prompt = NewPromptPagloomStructuringContent(agent_.get(), {.MachId = "page-1"});
  auto got = prompt->Exec(nullptr, ParamsPagloomStructuringContent{.Markup = "<p>x</p>"}, {},
                          {.SkipState = true});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(fake->Requests().size(), 2u);  // the first ask and one re-ask
  // The prompt file shows that the run did write to this directory, which gives the missing result
  // file below its meaning.
  EXPECT_TRUE(std::filesystem::exists(PromptsDir() / "StructuringContent.prompt.json"));
  EXPECT_FALSE(std::filesystem::exists(PromptsDir() / "StructuringContent.result.json"));
  EXPECT_TRUE(prompt->Msgs.empty());
}

}  // namespace prompts_test
}  // namespace bot::schema
