/*
 * Runs whole prompt calls through a real agent against fake HTTP providers and checks what they
 * leave behind: the answer, the history, the prompt files, the database rows, the log and the
 * ticks of the request states. A test fills the configuration, calls Start, then Activate, since
 * Exec refuses a prompt whose state is inactive, and then executes. The agent works on the
 * fixture's own configuration, so changes made to a provider at run time can be read back from it.
 * Later tests add threads to check cancellation, closing the database and sharing of providers.
 * Rows are read by the separate sqlite3 program, so they show what was really committed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/testing/run_program.h"
#include "morvex/pkg/helpers/debug.h"
#include "vantic/agent.h"
#include "vantic/prompt/prompt.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"

namespace vantic::prompt {
namespace {

namespace mm = morvex::machine;
using nlohmann::json;
using shaper::testing::FakeProvider;
using shaper::testing::FakeReply;

// An agent with one addition, a point inside its database access where a test can stop it. Both
// bases come from the agent framework; Init is given the object itself as its AgentAPI.
struct PromptExecAgent : AgentBase, AgentAPI {
  using AgentBase::AgentBase;
  mm::S HistoryStates() override { return {states::AgentBaseStates.Prompt}; }
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  // With `hold_db` set, a caller that has the database held open closes
  // `db_held` and waits for `db_release` before it goes on.
  base::Result<void> WithDBBase(
      const std::function<base::Result<void>(base::SqlDb&)>& fn) override {
    // The pause sits inside the function handed to the base class, so it happens while the base
    // has the database open for this caller. Pausing before the call would prove nothing about a
    // close that comes meanwhile.
    return AgentBase::WithDBBase([&](base::SqlDb& db) -> base::Result<void> {
      if (hold_db) {
        db_held.Close();
        db_release.Wait();
      }
      return fn(db);
    });
  }
  // Atomic because the test's thread switches it while the thread that runs the prompt reads it.
  std::atomic<bool> hold_db{false};
  base::Signal db_held, db_release;
  LARIMO_METHODS(PromptExecAgent, LARIMO_INHERIT(AgentBase))
};

// The field tag sets the JSON name, so PromptExecParams{"q1"} is sent and saved as
// {"question":"q1"}. The tests compare against that exact text.
struct PromptExecParams {
  std::string question;
  LARIMO_RECORD(PromptExecParams, "prompttest.Params", LARIMO_FIELD(question, R"(json:"question")"))
};

// The type a reply is decoded into; a fake provider answers with {"text":"hi"} to fill it.
struct PromptExecAnswer {
  std::string text;
  LARIMO_RECORD(PromptExecAnswer, "prompttest.Answer", LARIMO_FIELD(text, R"(json:"text")"))
};

// Gives each test its own directory, configuration and agent. The agent isn't started in SetUp,
// because the providers' addresses are known after the fakes have started and must be in cfg_
// before Start.
class PromptExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    root_ = dir_.path();
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = root_ + "/agent";
    cfg_.Agent.Log.Level = base::slog::kLevelDebug;
  }
  // Copes with a test that never started an agent, and is also called in the middle of a table
  // test to begin a new case. The agent is stopped before it is released, with a time limit so
  // that a stuck stop can't hang the run.
  void TearDown() override {
    if (agent_) {
      agent_->Stop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
      agent_.reset();
    }
    fixture::ClearSmSettings();
  }

  // Brings up an agent with one state more than the base schema. The state is named "Asking", and
  // the test prompts are bound to it. An address is passed in for Gemini, while the OpenAI entries
  // carry their own.
  void Start(const std::string& gemini_url = "") {
    mm::Schema schema = states::AgentBaseSchema;
    mm::S names = states::AgentBaseStates.Names();
    // The state has to be added to the schema and to the list of names, as the machine is built
    // from both.
    schema["Asking"] = mm::State{};
    names.push_back("Asking");
    agent_ = std::make_shared<PromptExecAgent>(base::Background(), names, schema);
    if (!gemini_url.empty()) agent_->SetGeminiBaseURL(gemini_url);
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups,
                      states::AgentBaseStates));
    // Taken before Start, so the signal covers databases that become ready while Start is still
    // running.
    base::Signal ready = agent_->Mach()->When(
        {states::AgentBaseStates.BaseDBReady, states::AgentBaseStates.HistoryDBReady});
    agent_->Start();
    ASSERT_TRUE(fixture::WaitSignal(ready));
  }

  // Activates the prompts' state and waits for it.
  void Activate() {
    // The signal is taken before the state is added, so the change can't slip by between the two
    // lines.
    base::Signal on = agent_->Mach()->When({"Asking"});
    agent_->Mach()->Add1("Asking");
    ASSERT_TRUE(fixture::WaitSignal(on));
  }
  // Called before ticks of the request states are compared, so that changes still queued on the
  // machine are counted.
  void Settle() { fixture::Settle(*agent_->Mach(), states::AgentBaseStates.Mock); }

  shared::ConfigAIOpenAI Entry(const std::string& url, const std::string& name) {
    return fixture::FakeOpenAIEntry(url, name);
  }

  // Rows of the prompts table, through the sqlite3 program.
  json Rows() {
    // Sorted by id, so the index of a row is the order in which the tries were saved.
    return fixture::SqliteRows(cfg_.Agent.Dir + "/vantic.sqlite",
                               "select state, history_len, system, cache, response, usage, "
                               "h_time_taken from prompts order by id");
  }

  std::string LogText() { return fixture::ReadFile(agent_->Path()); }

  // The agent is given a pointer to cfg_ and writes below dir_. Members are destroyed in reverse
  // order, so agent_, declared last, goes before the things it uses.
  fixture::AgentTempDir dir_{"prompt"};
  std::string root_;
  shared::Config cfg_ = shared::DefaultConfig();
  std::shared_ptr<PromptExecAgent> agent_;
};

// The first provider refuses the key, and the same call must still succeed through the second one.
// The failure then has to last beyond that call, for other prompts of the agent too.
TEST_F(PromptExecTest, FailingProviderIsDisabledAndTheNextAnswers) {
  auto bad = MUST(FakeProvider::Start());
  auto good = MUST(FakeProvider::Start());
  bad->Push(FakeReply::Json(R"({"error":{"message":"bad key"}})", 401));
  good->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"hi"})", 3, 2)));
  good->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"again"})", 3, 2)));
  cfg_.AI.OpenAI = {Entry(bad->Url(), "one"), Entry(good->Url(), "two")};
  // Puts "one" ahead in the ranking, so that the failing provider is certain to be tried first.
  cfg_.AI.OpenAI[0].Priority = 1;
  Start();
  Activate();
  uint64_t requesting = agent_->Mach()->Tick(states::AgentBaseStates.RequestingAI);

  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "You answer.", "", "");
  auto got = p.Exec(nullptr, PromptExecParams{"q1"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Result.text, "hi");
  EXPECT_EQ(got->Usage.Provider, "two");
  // The fake reports 3 and 2 tokens, and the total is their sum.
  EXPECT_EQ(got->Usage.TotalTokens, 5);
  EXPECT_EQ(bad->Requests().size(), 1u);
  // Read from the test's own configuration, which shows that the disabling is recorded on the
  // shared entry and not on a copy.
  EXPECT_TRUE(cfg_.AI.OpenAI[0].DisabledUntil > std::chrono::system_clock::now());
  std::string log = LogText();
  EXPECT_NE(log.find("Disabling AI"), std::string::npos);
  EXPECT_NE(log.find("1h0m0s"), std::string::npos);

  // A second prompt skips the disabled provider too.
  Prompt<PromptExecParams, PromptExecAnswer> other(agent_.get(), "Asking", "", "", "");
  auto again = other.Exec(nullptr, PromptExecParams{"q2"});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Result.text, "again");
  EXPECT_EQ(bad->Requests().size(), 1u);

  std::filesystem::path dir = std::filesystem::path(cfg_.Agent.Dir) / "prompts";
  // The files are named after the state, so the second prompt has overwritten those of the first:
  // they hold "q2" and "again". The request is saved compact, the result indented with tabs.
  EXPECT_EQ(fixture::ReadFile(dir / "Asking.prompt.json"), R"({"question":"q2"})");
  EXPECT_EQ(fixture::ReadFile(dir / "Asking.result.json"), "{\n\t\"text\": \"again\"\n}");
  // Holds the default conditions because the second prompt was made with empty ones; the "You
  // answer." of the first is no longer there.
  EXPECT_EQ(fixture::ReadFile(dir / "Asking.sys.md"),
            std::string("# IDENTITY and PURPOSE\n\n") + std::string(kDefaultConditions));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Asking.sys.md").c_str(), &st), 0);
  // Readable and writable by the owner and by nobody else, since the files hold the contents of
  // prompts.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One request and one answer, although two providers were tried. A failed try leaves nothing in
  // the history.
  EXPECT_EQ(p.Msgs.size(), 2u);
  Settle();
  EXPECT_GT(agent_->Mach()->Tick(states::AgentBaseStates.RequestingAI), requesting);

  // Rows: one per try; only successes hold a response and a time.
  json rows;
  // The response may reach the database after Exec has returned, so the rows are polled, for about
  // five seconds at most (100 times 50 ms).
  for (int i = 0; i < 100; ++i) {
    rows = Rows();
    if (rows.size() == 3 && !rows[2]["response"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The refused try, the answer "hi" and the answer "again".
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["history_len"], 0);
  EXPECT_EQ(rows[0]["system"], p.GenSysPrompt());
  EXPECT_TRUE(rows[0]["cache"].is_null());
  EXPECT_TRUE(rows[0]["response"].is_null());
  EXPECT_TRUE(rows[0]["h_time_taken"].is_null());
  EXPECT_EQ(rows[1]["response"], "{\n\t\"text\": \"hi\"\n}");
  EXPECT_FALSE(rows[1]["usage"].is_null());
  // Relies on the fake answering quickly enough for the time to be written as zero seconds.
  EXPECT_EQ(rows[1]["h_time_taken"], "0s");
}

TEST_F(PromptExecTest, ProviderWhoseDisablingRanOutIsNotTriedAgainInTheSameCall) {
  // Both providers fail in a way that disables them, and while one answers,
  // the other's disabling runs out (set back here): the call tries each once
  // and ends with the last failure instead of going round between them.
  auto one = MUST(FakeProvider::Start());
  auto two = MUST(FakeProvider::Start());
  cfg_.AI.OpenAI = {Entry(one->Url(), "one"), Entry(two->Url(), "two")};
  cfg_.AI.OpenAI[0].Priority = 1;
  Start();
  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 2u);
  // Atomic because the two responders run while the fakes serve requests, away from the test's
  // thread.
  std::atomic<int> requests{0};
  constexpr int kMaxRequests = 8;  // ends a call that does go round
  // Makes the responder for one provider, which enables the other one and then fails. The client
  // is captured by reference, so the list in ais has to stay alive while the fakes can still be
  // called.
  auto fail_and_enable = [&requests](AIClient& other) {
    return [&requests, &other](const base::RecordedRequest&) -> std::optional<FakeReply> {
      if (++requests < kMaxRequests) {
        // The run-time fields of an entry are shared with the prompt that is choosing a provider
        // at the same time, so they are written under the common lock.
        std::lock_guard lock(ProviderLock());
        // An empty time lies in the past, which makes the provider count as enabled again.
        other.Cfg()->DisabledUntil = {};
      }
      return FakeReply::Json(R"({"error":{"message":"bad key"}})", 401);
    };
  };
  // The order that follows: "one" goes first by priority, fails and is disabled. Then "two" is
  // asked, clears the disabling of "one", and fails as well. Now "one" is enabled again but has
  // already been tried in this call, so the call ends with the error of "two".
  one->SetResponder(fail_and_enable(*ais[1]));
  two->SetResponder(fail_and_enable(*ais[0]));
  Activate();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  auto got = p.Exec(nullptr, PromptExecParams{"q"});
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("bad key"), std::string::npos) << got.error().Message();
  EXPECT_EQ(one->Requests().size(), 1u);
  EXPECT_EQ(two->Requests().size(), 1u);
}

// Numbers outside the range of int are clamped instead of wrapped. The largest unsigned 64-bit
// value is a case of its own, because read as signed it would turn into -1. A number given as a
// string, broken JSON and an empty text count as 0.
TEST(PromptExec, CachedPromptTokensAreReadWithinTheBoundsOfInt) {
  struct Case {
    std::string details;
    int want;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0},
           {R"({"cached_tokens":5})", 5},
           {R"({"cached_tokens":99999999999})", INT_MAX},
           {R"({"cached_tokens":-99999999999})", INT_MIN},
           {R"({"cached_tokens":18446744073709551615})", INT_MAX},
           {R"({"cached_tokens":"5"})", 0},
           {"not json", 0},
       }) {
    SCOPED_TRACE(c.details);
    EXPECT_EQ(CachedPromptTokens(c.details), c.want);
  }
}

// Three ways to fail without a request to any provider, each with its own message. They also
// differ in how far Exec gets, which the ticks show.
TEST_F(PromptExecTest, NoProviderAndInactiveStateFailClearly) {
  Start();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  mm::Machine& mach = *agent_->Mach();
  uint64_t requesting = mach.Tick(states::AgentBaseStates.RequestingAI);
  uint64_t requested = mach.Tick(states::AgentBaseStates.RequestedAI);
  auto inactive = p.Exec(nullptr, PromptExecParams{"q"});
  ASSERT_FALSE(inactive.ok());
  EXPECT_EQ(inactive.error().Message(), "prompt state not active");
  // An inactive state is refused before the request begins, so RequestingAI must not have moved.
  EXPECT_EQ(mach.Tick(states::AgentBaseStates.RequestingAI), requesting);

  Activate();
  auto none = p.Exec(nullptr, PromptExecParams{"q"});
  ASSERT_FALSE(none.ok());
  Settle();
  EXPECT_TRUE(base::Is(none.error(), shared::ErrAI));
  EXPECT_EQ(none.error().Message(), "AI error: no providers for Asking");
  EXPECT_GT(mach.Tick(states::AgentBaseStates.RequestingAI), requesting);
  // Here the request had begun, so its end has to be reported too, although no provider was ever
  // asked. Exactly one RequestedAI belongs to this call.
  EXPECT_EQ(mach.Tick(states::AgentBaseStates.RequestedAI) - requested, 1u);

  // An empty state name is told apart from a state that exists but is inactive.
  Prompt<PromptExecParams, PromptExecAnswer> unbound(agent_.get(), "", "", "", "");
  auto unassigned = unbound.Exec(nullptr, PromptExecParams{"q"});
  ASSERT_FALSE(unassigned.ok());
  EXPECT_EQ(unassigned.error().Message(), "prompt state not assigned");
}

TEST_F(PromptExecTest, Gemini503IsRetriedThenSucceeds) {
  auto fake = MUST(FakeProvider::Start());
  fake->Push(FakeReply::Json(R"({"error":{"code":503}})", 503));
  fake->Push(FakeReply::Json(R"({"error":{"code":503}})", 503));
  fake->Push(FakeReply::Json(fixture::GeminiAnswer(R"({"text":"ok"})")));
  shared::ConfigAIGemini gemini;
  gemini.Key = "g";
  gemini.Model = "m-gemini";
  // Counts attempts in all, not repeats after the first. Two 503 replies and the answer use up
  // exactly three.
  gemini.Retries = 3;
  cfg_.AI.Gemini = {gemini};
  Start(fake->Url() + "/v1beta");
  Activate();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  auto got = p.Exec(nullptr, PromptExecParams{"q"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Result.text, "ok");
  EXPECT_EQ(got->Usage.Model, "m-gemini");
  // Empty because the Gemini entry was given no name; the model is what identifies it in the
  // usage.
  EXPECT_EQ(got->Usage.Provider, "");
  EXPECT_EQ(fake->Requests().size(), 3u);
  EXPECT_EQ(p.LastModel, "m-gemini");
}

// Covers failures that end the call without blaming the provider. A disabled provider would block
// later prompts for an hour, which is wrong for a passing overload or a request that is too long.
TEST_F(PromptExecTest, ProviderThatStaysEnabledEndsExecWithItsError) {
  struct Case {
    std::string name;
    bool gemini;
    int retries;
    int status;
    std::string body;
    size_t want_requests;
    std::string want_text;
  };
  const std::vector<Case> cases = {
      {"gemini keeps answering 503", true, 2, 503, R"({"error":{"code":503}})", 2, "503"},
      {"prompt is too long", false, 3, 400, R"({"error":{"message":"prompt is too long"}})", 1,
       "prompt is too long"},
      {"retries below one make one attempt", true, 0, 503, R"({"error":{"code":503}})", 1, "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh agent, so the fixture is run through by hand. The old agent has to
    // be gone before cfg_ is replaced, because it still points to it, and SetUp then fills in the
    // directory and ID again.
    TearDown();
    cfg_ = shared::DefaultConfig();
    SetUp();
    auto fake = MUST(FakeProvider::Start());
    // More replies than a case should use, so that a surplus attempt gets a normal reply and shows
    // up in the request count.
    for (int i = 0; i < 5; ++i) fake->Push(FakeReply::Json(c.body, c.status));
    if (c.gemini) {
      shared::ConfigAIGemini gemini;
      gemini.Key = "g";
      gemini.Model = "m-gemini";
      cfg_.AI.Gemini = {gemini};
    } else {
      cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
    }
    Start(c.gemini ? fake->Url() + "/v1beta" : "");
    // The agent fills an empty Retries with 3; set the case's value after.
    agent_->AIs()[0]->Cfg()->Retries = c.retries;
    Activate();
    Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
    auto got = p.Exec(nullptr, PromptExecParams{"q"});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find(c.want_text), std::string::npos) << got.error().Message();
    EXPECT_EQ(fake->Requests().size(), c.want_requests);
    EXPECT_TRUE(agent_->AIs()[0]->Cfg()->IsEnabled());
  }
}

// Three calls on one prompt, the last with cached records, to show what counts as history: 0
// messages, then 2, then 6. The six are two earlier exchanges of two messages each plus the two
// cached records.
TEST_F(PromptExecTest, RowsCountHistoryAndCacheAndWriteTheCacheFile) {
  auto fake = MUST(FakeProvider::Start());
  for (int i = 0; i < 3; ++i) {
    fake->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"a"})", 3, 2)));
  }
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "C", "", "");
  ASSERT_TRUE(p.Exec(nullptr, PromptExecParams{"1"}).ok());
  ASSERT_TRUE(p.Exec(nullptr, PromptExecParams{"2"}).ok());
  std::vector<std::shared_ptr<PromptExecParams>> cache = {
      std::make_shared<PromptExecParams>(PromptExecParams{"c1"}),
      std::make_shared<PromptExecParams>(PromptExecParams{"c2"})};
  ASSERT_TRUE(p.Exec(nullptr, PromptExecParams{"3"}, cache).ok());
  json rows;
  for (int i = 0; i < 100; ++i) {
    rows = Rows();
    if (rows.size() == 3 && !rows[2]["response"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["history_len"], 0);
  EXPECT_EQ(rows[0]["system"], "# IDENTITY and PURPOSE\n\nC");
  EXPECT_EQ(rows[1]["history_len"], 2);
  // A call that continues a conversation saves an empty system text; the full text is in the row
  // that began it.
  EXPECT_EQ(rows[1]["system"], "");
  EXPECT_EQ(rows[2]["history_len"], 6);
  EXPECT_EQ(rows[2]["cache"], R"([{"question":"c1"},{"question":"c2"}])");
  std::filesystem::path dir = std::filesystem::path(cfg_.Agent.Dir) / "prompts";
  EXPECT_EQ(fixture::ReadFile(dir / "Asking.cache.json"),
            R"([{"question":"c1"},{"question":"c2"}])");
  // The last request carried the history, the cached records, then the request.
  json last = json::parse(fake->Requests().back().body);
  // One system message, four of history, two cached records and the request make eight. The cached
  // records therefore start at index 5, and the request is last at index 7.
  ASSERT_EQ(last["messages"].size(), 8u);
  EXPECT_EQ(last["messages"][5]["content"], R"({"question":"c1"})");
  EXPECT_EQ(last["messages"][7]["content"], R"({"question":"3"})");
}

// The third reply must stay unused: a failure in the second run ends the series, and the answer of
// the first isn't returned either.
TEST_F(PromptExecTest, ExecMultiStopsAtTheFirstError) {
  auto fake = MUST(FakeProvider::Start());
  fake->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"a"})", 3, 2)));
  fake->Push(FakeReply::Json(R"({"error":{"message":"bad key"}})", 401));
  fake->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"c"})", 3, 2)));
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  // Zero runs are a success with an empty list, while a negative number is an error. Neither sends
  // a request, as the count at the end confirms.
  auto none = p.ExecMulti(nullptr, 0, PromptExecParams{"q"});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(p.ExecMulti(nullptr, -1, PromptExecParams{"q"}).ok());
  auto got = p.ExecMulti(nullptr, 3, PromptExecParams{"q"});
  ASSERT_FALSE(got.ok());
  // The 401 disables the only provider, and the search for another one then finds none. So the
  // call reports the failed search and not the refused key.
  EXPECT_EQ(got.error().Message(), "AI error: no providers for Asking");
  EXPECT_EQ(fake->Requests().size(), 2u);
}

// An exception from the provider call must not leave Exec. It is turned into an AI error, and
// RequestedAI is still set, so the agent doesn't go on waiting for a request that has ended.
TEST_F(PromptExecTest, PanicBelowExecBecomesAnErrorAfterRequestedAI) {
  auto fake = MUST(FakeProvider::Start());
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  mm::Machine& mach = *agent_->Mach();
  uint64_t requested = mach.Tick(states::AgentBaseStates.RequestedAI);
  PromptEngine p(agent_.get(), "Asking", "", "", "");
  // ExecJson takes the provider call as a parameter, which lets the test throw from the deepest
  // point. The fake server is needed just so that a provider can be chosen.
  ProviderCall boom = [](const base::Context&, const AIClient&, const shaper::Conversation&,
                         const std::string&) -> ProviderReply { throw std::runtime_error("boom"); };
  auto got = p.ExecJson(nullptr, "{}", {}, {}, boom);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), shared::ErrAI));
  EXPECT_EQ(got.error().Message(), "AI error: provider panic: boom");
  Settle();
  EXPECT_GT(mach.Tick(states::AgentBaseStates.RequestedAI), requested);
}

}  // namespace
}  // namespace vantic::prompt

namespace vantic::prompt {
namespace {

// The state ends while its request waits for the provider: the call ends
// with the context's error, RequestedAI balances RequestingAI, the row stays
// without an answer, and the history and result file get nothing.
TEST_F(PromptExecTest, StateDeactivatedDuringTheRequestEndsTheCall) {
  auto fake = MUST(FakeProvider::Start());
  FakeReply stall;
  // The reply never comes, so the call is sure to be waiting when the state is removed.
  stall.stall = true;
  fake->Push(stall);
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  mm::Machine& mach = *agent_->Mach();
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  // Starts out as an error, so a thread that never assigns it can't pass for a success.
  base::Result<PromptAnswer<PromptExecAnswer>> got = base::Errorf("not run");
  base::Signal done;
  std::thread call([&] {
    got = p.Exec(nullptr, PromptExecParams{"q"});
    done.Close();
  });
  // Waits up to 30 seconds for the request to arrive. Removing the state earlier would test the
  // check before the request, not the cancellation during it.
  for (int i = 0; i < 3000 && fake->Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fake->Requests().size(), 1u);
  // Ending the state cancels the context under which the request runs, and that wakes the waiting
  // call.
  mach.Remove1("Asking");
  ASSERT_TRUE(fixture::WaitSignal(done));
  call.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().Message();
  Settle();
  EXPECT_EQ(mach.Tick(states::AgentBaseStates.RequestingAI),
            mach.Tick(states::AgentBaseStates.RequestedAI));
  EXPECT_TRUE(mach.Not1(states::AgentBaseStates.Requesting));
  EXPECT_TRUE(p.Msgs.empty());
  // A cancellation says nothing about the provider, so it must stay available.
  EXPECT_TRUE(cfg_.AI.OpenAI[0].IsEnabled());
  json rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["response"].is_null());
  std::filesystem::path dir = std::filesystem::path(cfg_.Agent.Dir) / "prompts";
  // The request file is written before the provider is asked and the result file after it answers,
  // so a cancelled call leaves just the first.
  EXPECT_TRUE(std::filesystem::exists(dir / "Asking.prompt.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Asking.result.json"));
}

// The prompt's row is written while the database is held open: a close
// that comes meanwhile waits for it, and the row is there.
TEST_F(PromptExecTest, SavingThePromptRowHoldsTheDatabaseAgainstAClose) {
  auto fake = MUST(FakeProvider::Start());
  fake->Push(FakeReply::Json(fixture::OpenAICompletion(R"({"text":"hi"})")));
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  mm::Machine& mach = *agent_->Mach();
  // Switched on after Start, so that the agent's own work on the database at start-up isn't caught
  // by the pause.
  agent_->hold_db = true;
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  base::Result<PromptAnswer<PromptExecAnswer>> got = base::Errorf("not run");
  std::thread call([&] { got = p.Exec(nullptr, PromptExecParams{"held"}); });
  // On failure the prompt's thread is released and joined before the test gives up, because
  // destroying a thread that is still joinable ends the program.
  if (!fixture::WaitSignal(agent_->db_held)) {
    agent_->db_release.Close();
    call.join();
    FAIL() << "the row was saved without holding the database open";
  }
  // Cleared before the release, so that later uses of the database, such as saving the answer, run
  // through without stopping.
  agent_->hold_db = false;
  base::Signal closed = mach.WhenNot1(states::AgentBaseStates.BaseDBReady);
  // Runs on a thread of its own, because the removal may have to wait for the held database, which
  // this thread has yet to release.
  std::thread closer([&] { mach.Remove1(states::AgentBaseStates.BaseDBReady); });
  agent_->db_release.Close();
  call.join();
  closer.join();
  ASSERT_TRUE(fixture::WaitSignal(closed)) << mach.StringAll();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Result.text, "hi");
  // A row that couldn't be saved would be reported in the log under this name.
  EXPECT_EQ(LogText().find("saveDB"), std::string::npos);
  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT request FROM prompts ORDER BY id"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "{\"question\":\"held\"}\n");
}

// A provider call that ends with a cancellation while the prompt's state is
// still active (a shaper's own context) neither retries nor disables the
// provider; the next call goes to it again.
TEST_F(PromptExecTest, CallEndedByCancellationLeavesTheProviderEnabled) {
  auto fake = MUST(FakeProvider::Start());
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  // Leaves room for repeats, so that a wrongly retried cancellation would show as more than one
  // call.
  agent_->AIs()[0]->Cfg()->Retries = 3;
  Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
  // A cancelled context and one past its deadline are treated alike.
  for (const base::Error* cause : {&base::ErrCanceled, &base::ErrDeadlineExceeded}) {
    SCOPED_TRACE(cause->Message());
    int calls = 0;
    auto cancelled = [&](const base::Context&, const AIClient&, const shaper::Conversation&,
                         const std::string&) {
      ++calls;
      // The cause is wrapped, so it has to be recognised through the outer error and still be
      // found in what ExecJson returns.
      return ProviderReply{.error = base::Errorf("stream reader: %w", *cause)};
    };
    auto got = p.ExecJson(nullptr, R"({"question":"q"})", {}, {}, cancelled);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), *cause)) << got.error().Message();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cfg_.AI.OpenAI[0].IsEnabled());
    EXPECT_EQ(LogText().find("Disabling AI"), std::string::npos);
  }
  int calls = 0;
  // Answers without any server. It is reached at all because the two cancellations before it left
  // the only provider enabled.
  auto answered = [&](const base::Context&, const AIClient& ai, const shaper::Conversation&,
                      const std::string&) {
    ++calls;
    ProviderReply reply;
    reply.result_json = R"({"text":"ok"})";
    reply.usage.Provider = ai.Provider();
    return reply;
  };
  auto got = p.ExecJson(nullptr, R"({"question":"q"})", {}, {}, answered);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got->result_json, R"({"text":"ok"})");
}

// Prompts of one agent run at once on two providers: every call succeeds,
// the calls are counted on the shared entries, and one prompt used by
// several threads at once keeps a whole history.
TEST_F(PromptExecTest, ConcurrentPromptsShareTheProviders) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 3;
  std::vector<std::unique_ptr<FakeProvider>> fakes;
  for (const char* name : {"one", "two"}) {
    fakes.push_back(MUST(FakeProvider::Start()));
    // A responder instead of queued replies, because the threads decide which provider gets how
    // many requests.
    fakes.back()->SetResponder([](const shaper::testing::RecordedRequest&) {
      return FakeReply::Json(fixture::OpenAICompletion(R"({"text":"a"})", 3, 2));
    });
    cfg_.AI.OpenAI.push_back(Entry(fakes.back()->Url(), name));
  }
  Start();
  Activate();
  Prompt<PromptExecParams, PromptExecAnswer> shared_prompt(agent_.get(), "Asking", "", "", "");
  shared_prompt.AddDoc(shared::Document("Doc", {"x"}));
  std::atomic<int> failures{0};
  std::mutex errors_mu;
  std::string errors;
  // Collects failures from the threads and leaves the verdict to the main thread after the joins.
  // The text needs a lock, while the counter is atomic.
  auto check = [&](const base::Result<PromptAnswer<PromptExecAnswer>>& got) {
    if (got.ok()) return;
    ++failures;
    std::lock_guard lock(errors_mu);
    errors += got.error().Message() + "\n";
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Prompt<PromptExecParams, PromptExecAnswer> own(agent_.get(), "Asking", "", "", "");
      for (int i = 0; i < kCalls; ++i) {
        // A new prompt chooses by calls; a used one keeps its provider.
        check(own.Exec(nullptr, PromptExecParams{"own"}));
        check(shared_prompt.Exec(nullptr, PromptExecParams{"shared"}));
        // Replaces the document under the same title while other threads may be building their
        // system text from it.
        shared_prompt.AddDoc(shared::Document("Doc", {std::to_string(t)}));
        // After the first call the private prompt forgets its provider, so its second call chooses
        // by the number of calls once more.
        if (i == 0) own.HistClean();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << errors;
  int calls = 0;
  for (const std::shared_ptr<AIClient>& ai : agent_->AIs()) calls += ProviderCalls(*ai);
  // Four threads make three rounds of two calls, 24 in all. A count lost between threads would
  // make the sum smaller.
  EXPECT_EQ(calls, 2 * kThreads * kCalls);
  EXPECT_EQ(fakes[0]->Requests().size() + fakes[1]->Requests().size(),
            size_t{2 * kThreads * kCalls});
  // Also 24, but for another reason: the shared prompt has 12 calls with two messages each. That
  // is below the cut at 100, so nothing may be missing.
  EXPECT_EQ(shared_prompt.Msgs.size(), size_t{2 * kThreads * kCalls});
  Settle();
  EXPECT_EQ(agent_->Mach()->Tick(states::AgentBaseStates.RequestingAI),
            agent_->Mach()->Tick(states::AgentBaseStates.RequestedAI));
}

// Configuration updates copy the provider entries with their run-time
// fields while prompts on other threads count their calls on them.
TEST_F(PromptExecTest, ConfigurationUpdatesDuringCallsKeepTheCounts) {
  auto fake = MUST(FakeProvider::Start());
  fake->SetResponder([](const shaper::testing::RecordedRequest&) {
    return FakeReply::Json(fixture::OpenAICompletion(R"({"text":"a"})", 3, 2));
  });
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  Activate();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Each thread makes a bounded number of calls: the update's Add1 drains
  // the machine's queue on this thread, and callers that kept queueing
  // without end could keep it draining (slow under sanitizers) forever.
  constexpr int kMaxCallsPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMaxCallsPerThread && !stop; ++i) {
        // A new prompt for each call has no remembered provider, so every round goes through the
        // choice and reads the entries that are being copied.
        Prompt<PromptExecParams, PromptExecAnswer> p(agent_.get(), "Asking", "", "", "");
        if (!p.Exec(nullptr, PromptExecParams{"q"}).ok()) ++failures;
      }
    });
  }
  mm::Machine& mach = *agent_->Mach();
  for (int i = 0; i < 3; ++i) {
    auto update = std::make_shared<shared::ConfigAI>();
    update->OpenAI = {Entry(fake->Url(), "more" + std::to_string(i))};
    // Taken before Add1, which may handle the update on this very thread; taken afterwards, it
    // could miss the ticks it waits for.
    base::Signal done = mach.WhenTicks(states::AgentBaseStates.ConfigUpdate, 2);
    mach.Add1(states::AgentBaseStates.ConfigUpdate,
              mm::Pass(shared::AConfigUpdate{.ConfigAI = update}));
    ASSERT_TRUE(fixture::WaitSignal(done));
  }
  // Lets the callers finish early once the updates are done. They are joined before the failures
  // are read.
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The first entry and three added ones: an update with a new name extends the list and doesn't
  // replace it.
  EXPECT_EQ(agent_->AIs().size(), 4u);
}

// The prompts made without history send the same conversation twice apart
// from the request; one with a history length of 1 still keeps it.
TEST_F(PromptExecTest, PromptsWithoutHistoryRepeatTheirConversation) {
  struct Case {
    const PromptTexts* texts;
    size_t added;  // messages the second call has beyond the first
  };
  // The first four entries have a history length of 0. The last has 1, so its second call also
  // carries the first request and its answer, two messages.
  const Case cases[] = {{&kPromptOrienting, 0},
                        {&kPromptCheckingMenuRefs, 0},
                        {&kPromptConfigTest, 0},
                        {&kPromptHushpostChecking, 0},
                        {&kPromptPagloomStructuringContent, 2}};
  auto fake = MUST(FakeProvider::Start());
  fake->SetResponder([](const shaper::testing::RecordedRequest&) {
    return FakeReply::Json(fixture::OpenAICompletion(R"({"text":"a"})", 3, 2));
  });
  cfg_.AI.OpenAI = {Entry(fake->Url(), "one")};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.texts->State));
    auto p = NewPrompt<PromptExecParams, PromptExecAnswer>(agent_.get(), *c.texts);
    // The bound states are not in this agent's schema: the calls skip the
    // state check, as the page prompts do.
    PromptOpts opts{.SkipState = true};
    // The fake keeps the requests of all cases, so those of the current one are found from this
    // offset.
    size_t before = fake->Requests().size();
    ASSERT_TRUE(p->Exec(nullptr, PromptExecParams{"one"}, {}, opts).ok());
    ASSERT_TRUE(p->Exec(nullptr, PromptExecParams{"two"}, {}, opts).ok());
    std::vector<shaper::testing::RecordedRequest> requests = fake->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    json first = json::parse(requests[before].body)["messages"];
    json second = json::parse(requests[before + 1].body)["messages"];
    ASSERT_EQ(second.size(), first.size() + c.added);
    EXPECT_EQ(first.back()["content"], R"({"question":"one"})");
    EXPECT_EQ(second.back()["content"], R"({"question":"two"})");
    if (c.added == 0) {
      // The request is the last message and differs by design. With it removed, the rest, system
      // text included, must be identical.
      first.erase(first.end() - 1);
      second.erase(second.end() - 1);
      EXPECT_EQ(first, second);
    }
  }
}

}  // namespace
}  // namespace vantic::prompt
