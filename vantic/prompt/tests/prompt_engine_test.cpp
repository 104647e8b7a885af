/*
 * Checks the parts of the prompt engine that need no running agent: building the system text,
 * trimming the history, choosing a provider, judging errors and validating file names. Engines are
 * made with a null agent, and providers are bare entries built in memory, so nothing here reaches
 * a network or a disk. Most tests run a table of cases under SCOPED_TRACE, so a failure names its
 * case. Time is passed in as a value, which lets the disabling of a provider run out without
 * waiting.
 */
#include "vantic/prompt/prompt_engine.h"

#include <gtest/gtest.h>

#include "base/format/format.h"
#include "vantic/shaper/core/conversation.h"
#include "vantic/shaper/transport/transport.h"

namespace vantic::prompt {
namespace {

// The smallest tool that AddTool accepts: it contributes a document to the system text and has no
// state machine behind it.
class PromptEngineTestTool : public shared::ToolApi {
 public:
  explicit PromptEngineTestTool(shared::Document doc) : doc_(std::move(doc)) {}
  shared::Document Document() override { return doc_; }
  std::shared_ptr<morvex::machine::Api> Mach() override { return nullptr; }
  void SetMach(std::shared_ptr<morvex::machine::Api>) override {}

 private:
  shared::Document doc_;
};

// One expected system text, written out in full so that the empty lines between sections are
// checked too.
struct SysCase {
  std::string name;
  std::string conditions, steps, result;
  std::vector<shared::Document> docs;
  std::vector<shared::Document> tools;
  std::string want;
};

// Sections are parted by one empty line, and each absent section leaves one newline more. With
// steps and result both missing, four newlines stand between "C" and the extra information instead
// of two. The second part of a document goes on a new line, indented by four spaces.
TEST(PromptEngineSys, SystemTextJoinsSectionsAndDocuments) {
  const std::vector<SysCase> cases = {
      {"conditions and steps",
       "C",
       "S",
       "",
       {},
       {},
       "# IDENTITY and PURPOSE\n\nC\n\n# INTERNAL ASSISTANT STEPS\n\nS"},
      {"all three",
       "C",
       "S",
       "R",
       {},
       {},
       "# IDENTITY and PURPOSE\n\nC\n\n# INTERNAL ASSISTANT STEPS\n\nS\n\n"
       "# OUTPUT INSTRUCTIONS\n\nR"},
      {"absent steps leave one more empty line",
       "C",
       "",
       "R",
       {},
       {},
       "# IDENTITY and PURPOSE\n\nC\n\n\n# OUTPUT INSTRUCTIONS\n\nR"},
      {"document with two parts",
       "C",
       "S",
       "R",
       {shared::Document("T", {"A", "B"})},
       {},
       "# IDENTITY and PURPOSE\n\nC\n\n# INTERNAL ASSISTANT STEPS\n\nS\n\n"
       "# OUTPUT INSTRUCTIONS\n\nR\n\n# EXTRA INFORMATION AND CONTEXT\n\n## T\n\nA\n    B"},
      {"empty document and empty tool add nothing",
       "C",
       "",
       "",
       {shared::Document("E")},
       {shared::Document("F")},
       "# IDENTITY and PURPOSE\n\nC"},
      {"tools come before documents",
       "C",
       "",
       "",
       {shared::Document("Doc", {"d"})},
       {shared::Document("Tool", {"t"})},
       "# IDENTITY and PURPOSE\n\nC\n\n\n\n# EXTRA INFORMATION AND CONTEXT\n\n"
       "## Tool\n\nt\n\n## Doc\n\nd"},
      {"percent signs are text",
       "100% %s %w",
       "",
       "",
       {},
       {},
       "# IDENTITY and PURPOSE\n\n100% %s %w"},
  };
  for (const SysCase& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEngine p(nullptr, "S1", c.conditions, c.steps, c.result);
    for (const shared::Document& d : c.docs) p.AddDoc(d);
    // Tools are added after the documents, yet the expected text has them first, so the order
    // comes from GenSysPrompt and not from the order of the calls.
    for (const shared::Document& d : c.tools) {
      p.AddTool(std::make_shared<PromptEngineTestTool>(d));
    }
    EXPECT_EQ(p.GenSysPrompt(), c.want);
  }
}

TEST(PromptEngineSys, EmptyConditionsGetTheDefaultAndAllEmptyGivesNoSystemMessage) {
  PromptEngine p(nullptr, "S1", "", "", "");
  // The default is put in by the constructor, not by GenSysPrompt. Clearing the field afterwards
  // therefore leaves it empty, which is how the test reaches a prompt without any text.
  EXPECT_EQ(p.Conditions, kDefaultConditions);
  p.Conditions.clear();
  p.AddDoc(shared::Document("Empty"));
  EXPECT_EQ(p.GenSysPrompt(), "");
  auto [conversation, system] = p.Conversation();
  EXPECT_EQ(system, "");
  // An empty system text adds no message at all, rather than one with empty content.
  EXPECT_EQ(conversation->Length(), 0u);
}

// The title acts as the key of a document. Adding one again under the same title updates it in
// place of listing both.
TEST(PromptEngineSys, DocumentWithSameTitleReplacesTheEarlierOne) {
  PromptEngine p(nullptr, "S1", "C", "", "");
  p.AddDoc(shared::Document("T", {"old"}));
  p.AddDoc(shared::Document("T", {"new"}));
  EXPECT_EQ(p.GenSysPrompt(),
            "# IDENTITY and PURPOSE\n\nC\n\n\n\n"
            "# EXTRA INFORMATION AND CONTEXT\n\n## T\n\nnew");
}

struct HistCase {
  std::string name;
  int history_msg_len;
  size_t entries;
  size_t want_kept;
};

// The number kept is the smaller of the entries held and the larger of 100 and HistoryMsgLen. So
// 150 entries with a limit of 10 leave 100, and with a limit of 120 they leave 120.
TEST(PromptEngineConversation, HistoryKeepsTheNewestHundredAtLeast) {
  const std::vector<HistCase> cases = {
      {"short history kept whole", 10, 7, 7},
      {"150 entries cut to the newest 100", 10, 150, 100},
      {"no appending still sends what is held", 0, 30, 30},
      {"a longer limit than 100 counts", 120, 150, 120},
      {"exactly the limit", 10, 100, 100},
  };
  for (const HistCase& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEngine p(nullptr, "S1", "C", "", "");
    p.HistoryMsgLen = c.history_msg_len;
    for (size_t i = 0; i < c.entries; ++i) {
      p.Msgs.push_back(std::make_shared<PromptMsg>(
          PromptMsg{i % 2 == 0 ? "user" : "assistant", base::Sprintf("m%d", i)}));
    }
    auto [conversation, system] = p.Conversation();
    // Conversation trims the prompt's own history, not just the copy it sends, so the dropped
    // messages are gone for later calls as well.
    ASSERT_EQ(p.Msgs.size(), c.want_kept);
    const std::vector<shaper::Message>& msgs = conversation->GetMessages();
    // One more than the history, for the system message at the front.
    ASSERT_EQ(msgs.size(), c.want_kept + 1);
    EXPECT_EQ(msgs[0].role, "system");
    EXPECT_EQ(msgs[0].Content, system);
    // With 150 entries and 100 kept, the first survivor is number 50: "m50", from the user because
    // the number is even. This shows that the oldest messages are the ones dropped.
    size_t first = c.entries - c.want_kept;
    EXPECT_EQ(msgs[1].Content, base::Sprintf("m%d", first));
    EXPECT_EQ(msgs[1].role, first % 2 == 0 ? "user" : "assistant");
    EXPECT_EQ(msgs.back().Content, base::Sprintf("m%d", c.entries - 1));
  }
}

// The provider has to be forgotten together with the messages; otherwise the next choice would
// still favour it over the ranking.
TEST(PromptEngineConversation, HistCleanEmptiesHistoryAndForgetsProvider) {
  PromptEngine p(nullptr, "S1", "C", "", "");
  p.Msgs.push_back(std::make_shared<PromptMsg>(PromptMsg{"user", "x"}));
  p.SetLastClient(std::make_shared<AIClient>());
  p.HistClean();
  EXPECT_TRUE(p.Msgs.empty());
  EXPECT_EQ(p.LastClient(), nullptr);
}

// Owns the entries that its clients point to. They sit behind unique_ptr because the clients hold
// raw pointers, which must stay valid when the vector grows or moves.
struct PromptEngineTestProviders {
  std::vector<std::unique_ptr<shared::ConfigAIOpenAI>> cfgs;
  std::vector<std::shared_ptr<AIClient>> list;

  shared::ConfigAIOpenAI& Add(std::string name, int priority, int calls,
                              std::vector<std::string> tags = {}) {
    auto cfg = std::make_unique<shared::ConfigAIOpenAI>();
    cfg->Name = std::move(name);
    cfg->Key = "k";
    cfg->Priority = priority;
    cfg->Calls = calls;
    cfg->Tags = std::move(tags);
    auto ai = std::make_shared<AIClient>();
    ai->OpenAI = std::make_shared<OpenAIClient>();
    ai->OpenAI->Cfg = cfg.get();
    list.push_back(ai);
    cfgs.push_back(std::move(cfg));
    return *cfgs.back();
  }
};

// The tuple holds name, priority, calls and tags, in that order.
struct PickCase {
  std::string name;
  std::vector<std::tuple<std::string, int, int, std::vector<std::string>>> providers;
  PromptOpts opts;
  std::string want;  // empty: no provider qualifies
};

// Tags filter first, then priority ranks, then the lower call count, then the place in the list.
// In the first case "b" wins with priority 5 despite its nine calls against none. In the tag case
// "a" has priority 9 but lacks tag "b", so it is out before ranking.
TEST(PromptEngineProviders, ChoiceFollowsTagsPriorityAndCalls) {
  const std::vector<PickCase> cases = {
      {"higher priority wins", {{"a", 0, 0, {}}, {"b", 5, 9, {}}}, {}, "b"},
      {"equal priority: fewer calls", {{"a", 1, 3, {}}, {"b", 1, 2, {}}}, {}, "b"},
      {"equal in both: list order", {{"a", 1, 2, {}}, {"b", 1, 2, {}}}, {}, "a"},
      {"required tags all present",
       {{"a", 9, 0, {"a"}}, {"b", 0, 0, {"a", "b"}}},
       {{"a", "b"}, {}, false, ""},
       "b"},
      {"no tags skip", {{"a", 9, 0, {"a", "b"}}, {"b", 0, 0, {"a"}}}, {{}, {"b"}, false, ""}, "b"},
      {"tags are case-sensitive", {{"a", 0, 0, {"A"}}}, {{"a"}, {}, false, ""}, ""},
      {"empty list", {}, {}, ""},
  };
  auto now = std::chrono::system_clock::now();
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    PromptEngineTestProviders ps;
    for (const auto& [name, priority, calls, tags] : c.providers) {
      ps.Add(name, priority, calls, tags);
    }
    base::Result<std::shared_ptr<AIClient>> got = PickProvider(ps.list, nullptr, c.opts, "St", now);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.error(), shared::ErrAI));
      EXPECT_EQ(got.error().Message(), "AI error: no providers for St");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ((*got)->Provider(), c.want);
    }
  }
}

TEST(PromptEngineProviders, DisabledProviderIsSkippedUntilItsTimeAndLastClientComesFirst) {
  PromptEngineTestProviders ps;
  ps.Add("a", 9, 0);
  ps.Add("b", 0, 0, {"x"});
  auto now = std::chrono::system_clock::now();
  // The remembered provider goes first whatever the tags ask.
  auto got = PickProvider(ps.list, ps.list[1], PromptOpts{{"nope"}, {}, false, ""}, "St", now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Provider(), "b");
  // Disabling stores a time up to which the provider is passed over. From here "a" loses to "b" in
  // spite of its priority of 9.
  ProviderDisable(*ps.list[0], now + std::chrono::hours(1));
  got = PickProvider(ps.list, nullptr, {}, "St", now);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Provider(), "b");
  ProviderDisable(*ps.list[1], now + std::chrono::hours(1));
  // Being the remembered provider overrides tags and ranking, but not a disabling that is still in
  // force.
  got = PickProvider(ps.list, ps.list[1], {}, "St", now);
  EXPECT_FALSE(got.ok());
  // Asking with a time two hours ahead is enough to bring both back, since nothing has to reset
  // them. With both enabled, priority decides again.
  got = PickProvider(ps.list, nullptr, {}, "St", now + std::chrono::hours(2));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Provider(), "a");
  ProviderCountCall(*ps.list[0]);
  EXPECT_EQ(ProviderCalls(*ps.list[0]), 1);
}

// The second argument tells whether the provider is Gemini. It matters for the 503, while the
// handshake timeout counts for any provider and is known by its text, as that error carries no
// payload.
TEST(PromptEngineProviders, OnlyGemini503AndTlsTimeoutsAreTransient) {
  // Wrapped once more on purpose: the status must be found through the outer error.
  base::Error api503 = base::Errorf(
      "ai: %w", base::Error::WithPayload("provider API error: 503", shaper::ApiError{503, "busy"},
                                         {shaper::ErrHttpStatus}));
  base::Error api401 =
      base::Error::WithPayload("provider API error: 401", shaper::ApiError{401, "no"}, {});
  base::Error tls = base::Errorf("post: net/http: TLS handshake timeout");
  EXPECT_TRUE(IsTransient(api503, true));
  EXPECT_FALSE(IsTransient(api503, false));
  EXPECT_FALSE(IsTransient(api401, true));
  EXPECT_TRUE(IsTransient(tls, false));
  EXPECT_TRUE(IsTransient(tls, true));
  EXPECT_FALSE(IsTransient(base::Error(), true));
  EXPECT_FALSE(IsTransient(base::Errorf("prompt is too long"), true));
}

TEST(PromptEngineFiles, FileStemRejectsPathsAndDots) {
  EXPECT_EQ(*PromptFileStem("Orienting"), "Orienting");
  // The last name is built with an explicit length, because a plain literal would end at the NUL
  // and become the valid name "a". Two dots are refused inside a name as well, as in "x..y".
  for (const std::string& bad :
       std::vector<std::string>{"", "a/b", "a\\b", "..", "x..y", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PromptFileStem(bad).ok());
  }
}

}  // namespace
}  // namespace vantic::prompt
