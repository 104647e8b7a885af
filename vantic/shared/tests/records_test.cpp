#include "vantic/shared/records.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "base/any/any.h"
#include "base/objstream/objstream.h"
#include "base/slog/json_handler.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"

namespace vantic::shared {
namespace {

TEST(Records, TextFormsAndStoryChecks) {
  Msg msg{FromUser, "hi", {}};
  EXPECT_EQ(msg.String(), "hi");
  Story story;
  story.Title = "Shop";
  story.Desc = "buy things";
  EXPECT_EQ(story.String(), "Shop: buy things");
  EXPECT_EQ(static_cast<const StoryInfo&>(story).String(), "Shop");
  EXPECT_TRUE(story.Check());
  story.CanActivate = [](const Story& s) { return s.Title == "Other"; };
  EXPECT_FALSE(story.Check());
  Action action;
  action.Label = "Go";
  Story copy = story.New({action});
  ASSERT_EQ(copy.Actions.size(), 1u);
  EXPECT_EQ(copy.Actions[0].String(), "Go");
  EXPECT_TRUE(story.Actions.empty());
  EXPECT_EQ(ParseRole("system"), FromSystem);
  EXPECT_FALSE(ParseRole("narrator").has_value());
  EXPECT_EQ(Roles().front(), FromAssistant);
}

struct FakePrompt : PromptApi {
  std::vector<Document> docs;
  void AddDoc(const Document& doc) override { docs.push_back(doc); }
  void AddTool(std::shared_ptr<ToolApi>) override {}
  std::pair<std::shared_ptr<vantic::shaper::Conversation>, std::string> Conversation() override {
    return {};
  }
  std::string GenSysPrompt() override { return ""; }
  void HistClean() override {}
};

TEST(Records, DocumentsCollectPartsAndReachPrompts) {
  Document doc("Page");
  doc.AddPart("a", "b", std::string("c"));
  EXPECT_EQ(doc.Parts(), (std::vector<std::string>{"a", "b", "c"}));
  Document clone = doc.Clone();
  doc.Clear();
  EXPECT_TRUE(doc.Parts().empty());
  EXPECT_EQ(doc.Title(), "Page");
  EXPECT_EQ(clone.Parts().size(), 3u);
  FakePrompt first, second;
  clone.AddToPrompts(first, second);
  ASSERT_EQ(second.docs.size(), 1u);
  EXPECT_EQ(second.docs[0].Parts()[2], "c");
}

TEST(Records, UsageCountsCachedTokensOnTop) {
  struct Case {
    int prompt, cached, completion, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {100, 20, 30, 150},
           // A provider's counts: the total stops at the bounds of int.
           {INT_MAX, 0, 1, INT_MAX},
           {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
           {INT_MIN, -1, 0, INT_MIN},
       }) {
    SCOPED_TRACE(c.prompt);
    PromptUsage usage{
        .PromptTokens = c.prompt, .PromptTokensCached = c.cached, .CompletionTokens = c.completion};
    usage.Compute();
    EXPECT_EQ(usage.TotalTokens, c.want);
  }
}

TEST(Records, ArgumentsSitUnderTheirKeysAndRegisterOnce) {
  morvex::machine::A args = morvex::machine::Pass(APrompt{.Prompt = "x"}, ARequestingAI{});
  EXPECT_TRUE(args.count("vantic__Prompt"));
  EXPECT_TRUE(args.count("vantic__Any"));
  EXPECT_EQ(ARequestingAI{}.State(), "RequestingAI");
  EXPECT_EQ(ARequestingTool{}.State(), "RequestingTool");
  MUST(RegisterArgTypes());
  MUST(RegisterArgTypes());
  const base::AnyType* found = base::FindAnyType("vantic/shared.APrompt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found->type, typeid(APrompt));
  for (const char* name : {"vantic/shared.AStoryAction", "vantic/shared.AUIRenderStories",
                           "vantic/shared.AUIMsg", "vantic/shared.AInterrupted",
                           "vantic/shared.AConfigUpdate", "vantic/shared.AUIRenderClock"}) {
    EXPECT_NE(base::FindAnyType(name), nullptr) << name;
  }
  EXPECT_EQ(base::FindAnyType("vantic/shared.ASSHConn"), nullptr);
}

TEST(Records, ProviderKeysNeverReachArgumentLogs) {
  auto ai = std::make_shared<ConfigAI>();
  ConfigAIOpenAI entry;
  entry.Key = "sk-secret";
  ai->OpenAI = {entry};
  morvex::machine::A args =
      morvex::machine::Pass(AConfigUpdate{.ConfigAI = ai}, APrompt{.Prompt = "p"});
  MUST(RegisterArgTypes());
  auto mapped = morvex::machine::LogArgsMapper(args);
  ASSERT_TRUE(mapped.has_value());
  for (const auto& [key, value] : *mapped) {
    EXPECT_EQ(value.find("sk-secret"), std::string::npos) << key;
  }
  std::string printed = base::Sprintf("%v %+v", args, AConfigUpdate{.ConfigAI = ai});
  EXPECT_EQ(printed.find("sk-secret"), std::string::npos) << printed;
  EXPECT_NE(printed.find("<set>"), std::string::npos) << printed;
}

TEST(Services, SpDedentsAndFormatsOnlyWithValues) {
  EXPECT_EQ(Sp("\n\t\tone\n\t\t  two\n\t\t"), "one\n  two\n");
  EXPECT_EQ(Sp("\n  keep %s\n"), "keep %s");
  EXPECT_EQ(Sp("\n    hello %s, %d\n", "you", 3), "hello you, 3");
  EXPECT_EQ(Dedent("  a\n\tb"), "  a\n\tb");
  EXPECT_EQ(Dedent("  a\n   \n  b"), "a\n\nb");
}

TEST(Services, NumRefReadsMenuNumbers) {
  struct Case {
    const char* text;
    int64_t want;
  };
  for (const Case& c : {Case{" 2.\n", 2}, Case{"3.", 3}, Case{"abc", -1}, Case{"", -1},
                        Case{"-1", -1}, Case{"\t+7 ", 7}, Case{"1 2", -1}}) {
    EXPECT_EQ(NumRef(c.text), c.want) << c.text;
  }
}

TEST(Services, UrlWithoutUserInfoDropsOnlyTheUserInformation) {
  struct Case {
    std::string_view url, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://user:secret@api.example/v1", "https://api.example/v1"},
           {"http://token@127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"http://a@b:c@host/v1?x=y", "http://host/v1?x=y"},
           {"https://api.example/v1/@user", "https://api.example/v1/@user"},
           {"https://api.example/v1?mail=a@b", "https://api.example/v1?mail=a@b"},
           {"https://api.example/v1#a@b", "https://api.example/v1#a@b"},
           {"https://api.example", "https://api.example"},
           {"openai", "openai"},
           {"", ""}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlWithoutUserInfo(c.url), c.want);
  }
}

TEST(Services, SmallHelpers) {
  EXPECT_EQ(EnglishNumber(1234567), "1,234,567");
  EXPECT_EQ(EnglishNumber(-1000), "-1,000");
  EXPECT_EQ(EnglishNumber(999), "999");
  EXPECT_EQ(StripBrackets("[red]Buy[-] now"), "Buy now");
  EXPECT_EQ(Map(std::vector<int>{1, 2}, [](int v) { return v * 2; }), (std::vector<int>{2, 4}));
  EXPECT_TRUE(Map(std::vector<int>{}, [](int v) { return v; }).empty());
  EXPECT_FALSE(GetVersion().empty());
  EXPECT_FALSE(IsWsl());
  EXPECT_EQ(ValEncs().size(), 4u);
  EXPECT_EQ(ValEncs()[3].value, "txt");
}

}  // namespace
}  // namespace vantic::shared

namespace vantic::shared {
namespace {

TEST(Services, ErrorStatesWrapTheCauseUnderTheirSentinels) {
  auto mach = morvex::machine::Machine::New(base::Background(), states::AgentBaseSchema);
  EXPECT_EQ(AddErrDB(nullptr, *mach, base::Error()), morvex::machine::Result{0});
  EXPECT_FALSE(mach->Is1("ErrDB"));
  base::Error cause = base::Errorf("disk full");
  AddErrDB(nullptr, *mach, cause);
  EXPECT_TRUE(mach->Is1("ErrDB"));
  EXPECT_TRUE(mach->Is1("Exception"));
  AddErrAI(nullptr, *mach, base::Errorf("quota"));
  EXPECT_TRUE(mach->Is1("ErrAI"));
  base::Error wrapped = base::Errorf("%w: %w", ErrDB, cause);
  EXPECT_EQ(wrapped.Message(), "DB error: disk full");
  EXPECT_TRUE(base::Is(wrapped, ErrDB));
  EXPECT_TRUE(base::Is(wrapped, cause));

  setenv("SM_TEST_RUNNER", "1", 1);  // the environment set-up would reset the level
  MachTelemetry(mach);
  unsetenv("SM_TEST_RUNNER");
  EXPECT_EQ(mach->SemLogger().Level(), morvex::machine::LogLevel::kChanges);
  mach->DisposeForce();
}

TEST(Services, SlogWriterLogsOneRecordPerWrite) {
  std::vector<std::string> lines;
  std::mutex mu;
  auto handler = base::slog::NewJsonHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
        return base::Error();
      },
      {.level = base::slog::kLevelDebug});
  SlogWriter writer(base::slog::Logger(handler), base::slog::kLevelInfo);
  EXPECT_EQ(writer.Write("debugger started\n"), 17u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"INFO\",\"msg\":\"debugger started\"}"), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace vantic::shared

namespace vantic::shared {
namespace {

struct AnyHolder {
  std::vector<base::Any> values;
  LARIMO_RECORD(AnyHolder, "test.AnyHolder", LARIMO_FIELD(values))
};

TEST(Records, RegisteredArgumentsCrossTheObjectStream) {
  MUST(RegisterArgTypes());
  AUIRenderStories stories;
  StoryInfo info;
  info.State = "Shopping";
  info.Tick = 3;
  info.Title = "Shop";
  stories.Stories = {info};
  ActionInfo action;
  action.ID = "buy";
  action.Value = 2;
  stories.Actions = {action};
  AnyHolder holder{{AStoryAction{.ID = "a1"}, APrompt{.Prompt = "hello"},
                    AInterrupted{.IntByTimeout = true}, AUIRenderClock{.ClockDiff = {{1, 2}, {3}}},
                    stories}};
  base::ObjEncoder encoder;
  std::string bytes;
  MUST(encoder.Encode(holder, bytes));
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  AnyHolder back;
  MUST(decoder.Decode(back));
  ASSERT_EQ(back.values.size(), 5u);
  EXPECT_EQ(back.values[0].Get<AStoryAction>()->ID, "a1");
  EXPECT_EQ(back.values[1].Get<APrompt>()->Prompt, "hello");
  EXPECT_TRUE(back.values[2].Get<AInterrupted>()->IntByTimeout);
  EXPECT_EQ(back.values[3].Get<AUIRenderClock>()->ClockDiff,
            (std::vector<std::vector<int>>{{1, 2}, {3}}));
  const AUIRenderStories* decoded = back.values[4].Get<AUIRenderStories>();
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->Stories.size(), 1u);
  EXPECT_EQ(decoded->Stories[0].Title, "Shop");
  EXPECT_EQ(decoded->Stories[0].Tick, 3u);
  EXPECT_EQ(decoded->Actions[0].Value, 2);
}

}  // namespace
}  // namespace vantic::shared

namespace vantic::shared {
namespace {

TEST(Services, OpenURLPassesTheURLAsOneArgumentToTheOpener) {
  char pattern[] = "/tmp/larimo-open-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  {
    std::ofstream script(dir + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << dir << "/args\"\n";
  }
  std::filesystem::permissions(dir + "/xdg-open", std::filesystem::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir + ":" + old_path).c_str(), 1);
  std::string url = "https://a.test/?q=$(touch " + dir + "/x);`touch " + dir + "/y` 'a b'";
  base::Result<void> opened = OpenURL(url);
  setenv("PATH", old_path.c_str(), 1);
  MUST(opened);
  std::ifstream in(dir + "/args");
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "1|" + url);
  EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/y"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantic::shared
