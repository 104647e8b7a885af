/*
 * Runs an agent against fake AI providers and checks its client list, its logging, its
 * configuration updates and the handlers of its state machine. Settings go into cfg_ first,
 * because Init builds the provider clients from it; tests that also need a base URL or a gateway
 * origin make the agent by hand, set these and then call Init. The handler tests start the agent,
 * add states to its machine and call Settle before they look at the outcome, since adding a state
 * may only queue the work. What was logged is read back from the agent's JSON log and matched
 * field by field.
 */
#include "vantic/agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/http/client.h"
#include "base/rpc/conn.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/tests/agent_test_fixture.h"

namespace vantic::agenttest {
namespace {

using shaper::testing::FakeProvider;
using shaper::testing::FakeReply;

// The structured answer that both kinds of client decode into. The fakes reply with {"text":"hi"},
// so the json tag has to stay "text" for the field to come back as "hi".
struct AnswerRecord {
  std::string text;
  LARIMO_RECORD(AnswerRecord, "agenttest.Answer", LARIMO_FIELD(text, R"(json:"text")"))
};

using fixture::GeminiAnswer;
using fixture::OpenAICompletion;

// Retries left at 0 count as unset: Init replaces them with its default of 3, while a given number
// such as 5 stays.
shared::ConfigAIOpenAI OpenAIEntry(std::string url, std::string key, int retries = 0) {
  shared::ConfigAIOpenAI entry;
  entry.URL = std::move(url);
  entry.Key = std::move(key);
  entry.Model = "m-openai";
  entry.Retries = retries;
  return entry;
}

// ---- provider clients ----

TEST_F(AgentTest, ClientListHoldsUsableOpenAIEntriesThenGemini) {
  auto fake1 = MUST(FakeProvider::Start());
  auto fake2 = MUST(FakeProvider::Start());
  auto fake_gemini = MUST(FakeProvider::Start());
  // Of these four entries only 0 and 3 are usable: entry 1 is disabled and has no URL, entry 2 has
  // no key.
  cfg_.AI.OpenAI = {OpenAIEntry(fake1->Url() + "/v1", "k1"), OpenAIEntry("", "k-disabled"),
                    OpenAIEntry(fake2->Url() + "/v1", ""),
                    OpenAIEntry(fake2->Url() + "/v1", "k2", 5)};
  cfg_.AI.OpenAI[1].Disabled = true;
  shared::ConfigAIGemini gemini;
  gemini.Key = "g";
  gemini.Model = "m-gemini";
  // The entry without a key comes first on purpose: the one Gemini client must then refer to index
  // 1, which shows that skipped entries do not shift the mapping.
  shared::ConfigAIGemini keyless;
  cfg_.AI.Gemini = {keyless, gemini};
  agent_ = MakeAgent();
  // Has to come before Init, which creates the Gemini client.
  agent_->SetGeminiBaseURL(fake_gemini->Url() + "/v1beta");
  MUST(
      agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, states::AgentBaseStates));

  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 3u);
  EXPECT_TRUE(ais[0]->OpenAI && !ais[0]->Gemini);
  EXPECT_TRUE(ais[1]->OpenAI && !ais[1]->Gemini);
  EXPECT_TRUE(ais[2]->Gemini && !ais[2]->OpenAI);
  // Compares addresses, not contents: a client refers to the entry inside cfg_ itself, so a change
  // to the entry is seen by the client and the other way round. Clients 0, 1 and 2 belong to
  // OpenAI entries 0 and 3 and Gemini entry 1.
  EXPECT_EQ(ais[0]->Cfg(), &cfg_.AI.OpenAI[0]);
  EXPECT_EQ(ais[1]->Cfg(), &cfg_.AI.OpenAI[3]);
  EXPECT_EQ(ais[2]->Cfg(), &cfg_.AI.Gemini[1]);
  EXPECT_EQ(ais[2]->Model(), "m-gemini");

  struct Case {
    size_t index;
    int retries;
    std::string api, provider;
  };
  // Init writes its defaults back into the configuration entries. Client 0 was given 0 retries and
  // ends with 3, client 1 keeps its 5. Without a name, an OpenAI client is labelled by its URL and
  // a Gemini client by "gemini".
  for (const Case& c : std::initializer_list<Case>{{0, 3, "openai", fake1->Url() + "/v1"},
                                                   {1, 5, "openai", fake2->Url() + "/v1"},
                                                   {2, 3, "gemini", "gemini"}}) {
    SCOPED_TRACE(c.index);
    shared::ConfigAICommon* entry = ais[c.index]->Cfg();
    EXPECT_EQ(entry->Retries, c.retries);
    EXPECT_EQ(entry->FallbackTimeout, std::chrono::hours(1));
    EXPECT_EQ(entry->API, c.api);
    EXPECT_EQ(ais[c.index]->Provider(), c.provider);
  }
  // The retry count must also have reached the underlying client, not just the configuration
  // entry.
  EXPECT_EQ(ais[0]->OpenAI->C->MaxRetries(), 3);
  EXPECT_EQ(ais[1]->OpenAI->C->MaxRetries(), 5);
  EXPECT_EQ(ais[0]->OpenAI->C->Mode(), "json_schema_mode");
  // A named entry is labelled by its name.
  cfg_.AI.OpenAI[0].Name = "primary";
  // The name was set after Init, so the label is worked out at each call from the live entry and
  // not stored when the client is made.
  EXPECT_EQ(ais[0]->Provider(), "primary");
}

TEST_F(AgentTest, AProviderURLsPasswordReachesNeitherTheLogNorTheProviderName) {
  auto fake = MUST(FakeProvider::Start());
  std::string url = fake->Url() + "/v1";
  std::string with_password = url;
  with_password.insert(with_password.find("://") + 3, "user:hunter2@");
  cfg_.AI.OpenAI = {OpenAIEntry(with_password, "k1")};
  InitAgent();
  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 1u);
  EXPECT_EQ(ais[0]->Provider(), url);
  // Guards against an empty pass: without it the loop would also succeed on a log that never
  // mentions the provider.
  bool logged = false;
  for (const json& line : LogLines()) {
    // Searches the whole serialized line, so the password is found in whichever field it might
    // turn up.
    EXPECT_EQ(line.dump().find("hunter2"), std::string::npos) << line.dump();
    if (line.value("msg", "") == "using OpenAI") {
      logged = true;
      EXPECT_EQ(line.value("base", ""), url);
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(AgentTest, AgentWithoutUsableProvidersHasNoClients) {
  // An entry with neither URL nor key is skipped, which leaves the list empty.
  cfg_.AI.OpenAI = {OpenAIEntry("", "")};
  InitAgent();
  EXPECT_TRUE(agent_->AIs().empty());
}

TEST_F(AgentTest, GatewayHeadersGoOnlyToTheGatewayOrigin) {
  auto gateway = MUST(FakeProvider::Start());
  auto other = MUST(FakeProvider::Start());
  // The other URL holds the gateway's origin only as text in its path.
  cfg_.AI.OpenAI = {OpenAIEntry(gateway->Url() + "/zen/v1", "k1"),
                    OpenAIEntry(other->Url() + "/" + gateway->Url() + "/v1", "k2")};
  agent_ = MakeAgent();
  // Set before Init, so that the clients are built knowing which origin gets the extra headers.
  agent_->SetGatewayOrigin(gateway->Url());
  MUST(
      agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, states::AgentBaseStates));
  // The gateway's request is compared with this same ID further down; checking its length first
  // keeps two empty strings from passing as a match.
  ASSERT_EQ(cfg_.SessionID.size(), 16u);

  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 2u);
  // One reply is queued for each server before the requests go out, as each server gets exactly
  // one request.
  for (const auto& fake : {gateway.get(), other.get()}) {
    fake->Push(FakeReply::Json(OpenAICompletion(R"({"text":"hi"})")));
  }
  for (const auto& ai : ais) {
    shaper::openai::ChatRequest request;
    request.model = ai->Model();
    request.messages.push_back({.role = "user", .content = "hello"});
    AnswerRecord answer;
    // Decodes the reply's content into the record as well as returning the result, so the error is
    // checked before the answer is read.
    shaper::openai::CompletionResult got =
        ai->OpenAI->C->CreateChatCompletion(base::Background(), request, &answer);
    ASSERT_FALSE(got.error) << got.error.Message();
    EXPECT_EQ(answer.text, "hi");
  }
  ASSERT_EQ(gateway->Requests().size(), 1u);
  ASSERT_EQ(other->Requests().size(), 1u);
  const base::http::Headers sent = gateway->Requests()[0].headers;
  EXPECT_EQ(sent.Get("x-opencode-session").value_or(""), cfg_.SessionID);
  EXPECT_EQ(sent.Get("user-agent").value_or(""), "rimo/0.1");
  const base::http::Headers plain = other->Requests()[0].headers;
  EXPECT_FALSE(plain.Get("x-opencode-session").has_value());
  // Only a difference is asked for: another user agent and none at all both pass.
  EXPECT_NE(plain.Get("user-agent").value_or(""), "rimo/0.1");
}

TEST_F(AgentTest, LoggerRulesFollowTheAISwitchAndVerbose) {
  struct Case {
    bool ai, verbose;
    bool openai_logged, openai_trace, gemini_logged;
  };
  // OpenAI lines need both switches and then include trace lines, Gemini lines need just the AI
  // switch, and Verbose alone logs neither.
  for (const Case& c : std::initializer_list<Case>{{false, false, false, false, false},
                                                   {true, false, false, false, true},
                                                   {false, true, false, false, false},
                                                   {true, true, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "ai=" << c.ai << " verbose=" << c.verbose);
    // Rebuilds the fixture for each row, so that the agent and settings of one row do not carry
    // over into the next.
    TearDown();
    SetUp();
    auto fake = MUST(FakeProvider::Start());
    auto fake_gemini = MUST(FakeProvider::Start());
    cfg_.AI.OpenAI = {OpenAIEntry(fake->Url() + "/v1", "k1")};
    shared::ConfigAIGemini gemini;
    gemini.Key = "g";
    gemini.Model = "m-gemini";
    cfg_.AI.Gemini = {gemini};
    cfg_.Agent.Log.AI = c.ai;
    cfg_.Debug.Verbose = c.verbose;
    agent_ = MakeAgent();
    agent_->SetGeminiBaseURL(fake_gemini->Url() + "/v1beta");
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups,
                      states::AgentBaseStates));
    std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
    ASSERT_EQ(ais.size(), 2u);

    fake->Push(FakeReply::Json(OpenAICompletion(R"({"text":"hi"})")));
    shaper::openai::ChatRequest request;
    request.model = "m";
    request.messages.push_back({.role = "user", .content = "hello"});
    AnswerRecord answer;
    ASSERT_FALSE(
        ais[0]->OpenAI->C->CreateChatCompletion(base::Background(), request, &answer).error);
    bool openai_logged = false, openai_trace = false, gemini_logged = false;
    for (const json& line : LogLines()) {
      if (line.value("provider", "") == "OpenAI") {
        openai_logged = true;
        EXPECT_EQ(line.value("ai", false), true);
        // One trace line is enough; the other OpenAI lines of the same call may go without the
        // flag.
        openai_trace = openai_trace || line.value("trace", false);
      }
    }

    fake_gemini->Push(FakeReply::Json(GeminiAnswer(R"({"text":"hi"})")));
    shaper::google::GoogleRequest grequest;
    grequest.Model = "m-gemini";
    grequest.Contents.push_back({.role = "user", .parts = {{.text = "hello"}}});
    ASSERT_FALSE(
        ais[1]->Gemini->C->CreateChatCompletion(base::Background(), grequest, &answer).error);
    for (const json& line : LogLines()) {
      // The log still holds the lines of the OpenAI call above, so those are left out by name, and
      // a line with some other provider counts as Gemini's.
      if (line.contains("provider") && line.value("provider", "") != "OpenAI") {
        gemini_logged = true;
        EXPECT_EQ(line.value("ai", false), true);
        EXPECT_FALSE(line.contains("trace"));
      }
    }
    EXPECT_EQ(openai_logged, c.openai_logged);
    EXPECT_EQ(openai_trace, c.openai_trace);
    EXPECT_EQ(gemini_logged, c.gemini_logged);
    // Keys never reach the log.
    std::ifstream in(agent_->Path());
    std::stringstream text;
    text << in.rdbuf();
    // Looks for the key with its JSON quotes, as a whole value; the bare two letters could turn up
    // by chance inside other text.
    EXPECT_EQ(text.str().find("\"k1\""), std::string::npos);
  }
}

TEST_F(AgentTest, ConfigUpdateAppendsProvidersAndClearsErrorStates) {
  auto fake = MUST(FakeProvider::Start());
  // Both entries use one server and differ only in their path, which is enough to tell them apart
  // in the order check below. No request is sent.
  cfg_.AI.OpenAI = {OpenAIEntry(fake->Url() + "/a", "k1"), OpenAIEntry(fake->Url() + "/b", "k2")};
  InitAgent();
  StartAndWaitReady();
  agent_->Mach()->Add1(states::AgentBaseStates.UIMode);
  // Keeps the old clients alive across the update, to check afterwards that they still reach a
  // valid entry.
  std::vector<std::shared_ptr<AIClient>> before = agent_->AIs();
  cfg_.AI.OpenAI[0].Calls = 7;  // a run-time field the update keeps
  mm::Machine& mach = *agent_->Mach();
  // Raises the states that the update is expected to clear, together with the error state added
  // next.
  mach.Add({states::AgentBaseStates.Exception, states::AgentBaseStates.InputPending,
            states::AgentBaseStates.Mock});
  mach.AddErrState(states::AgentBaseStates.ErrAI, base::Errorf("earlier"));

  auto update = std::make_shared<shared::ConfigAI>();
  update->OpenAI = {OpenAIEntry(fake->Url() + "/c", "k3")};
  // Subscribed before the update is added: the tick could otherwise come and go before anyone
  // waits for it.
  base::Signal cleaned = mach.WhenTicks(states::AgentBaseStates.UICleanOutput, 1);
  mach.Add1(states::AgentBaseStates.ConfigUpdate,
            mm::Pass(shared::AConfigUpdate{.ConfigAI = update}));
  ASSERT_TRUE(WaitSignal(cleaned));
  // The tick may come while the update is still being worked through; this lets the rest of the
  // queue finish before the results are read.
  Settle();

  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(cfg_.AI.OpenAI.size(), 3u);
  ASSERT_EQ(ais.size(), 3u);
  std::vector<std::string> urls;
  for (const auto& ai : ais) {
    ASSERT_TRUE(ai->OpenAI);
    urls.push_back(ai->Cfg()->URL);
  }
  EXPECT_EQ(urls,
            (std::vector<std::string>{fake->Url() + "/a", fake->Url() + "/b", fake->Url() + "/c"}));
  // The entry list grew from two to three, and the first client must still lead to an entry with
  // its run-time count.
  EXPECT_EQ(ais[0]->Cfg()->Calls, 7);
  EXPECT_EQ(ais[2]->Cfg()->Retries, 0);  // added entries skip the defaults
  // Clients copied before the update still reach their (retired) entries.
  EXPECT_EQ(before[0]->Cfg()->URL, fake->Url() + "/a");
  // ConfigUpdate is in the list too: it has to drop by itself when done, so that a later update
  // can activate it again.
  for (const std::string& state :
       {states::AgentBaseStates.ErrAI, states::AgentBaseStates.Exception,
        states::AgentBaseStates.InputPending, states::AgentBaseStates.Mock,
        states::AgentBaseStates.ConfigUpdate}) {
    EXPECT_FALSE(mach.Is1(state)) << state;
  }
  // An update without providers is refused by the guard.
  EXPECT_FALSE(Activates(states::AgentBaseStates.ConfigUpdate, mm::Pass(shared::AConfigUpdate{})));
}

TEST_F(AgentTest, AIsCopiesWhileConfigUpdatesReplaceTheList) {
  // Nothing needs to listen at this address, as the test only builds clients and never sends a
  // request.
  cfg_.AI.OpenAI = {OpenAIEntry("http://127.0.0.1:9/v1", "k1")};
  InitAgent();
  std::atomic<bool> stop{false};
  // Walks the list over and over while updates replace it. This works only because AIs() hands out
  // a list of its own, which an update cannot change during the loop.
  std::thread reader([&] {
    while (!stop.load()) {
      for (const auto& ai : agent_->AIs()) EXPECT_TRUE(ai->OpenAI);
    }
  });
  mm::Machine& mach = *agent_->Mach();
  for (int i = 0; i < 20; ++i) {
    auto update = std::make_shared<shared::ConfigAI>();
    update->OpenAI = {OpenAIEntry("http://127.0.0.1:9/v1", "k")};
    mach.Add1(states::AgentBaseStates.ConfigUpdate,
              mm::Pass(shared::AConfigUpdate{.ConfigAI = update}));
  }
  // Lets all updates finish while the reader is still running, so that reads and replacements
  // overlap until the end.
  Settle();
  stop = true;
  reader.join();
  // One client from Init plus one for each of the 20 updates: none was lost or merged with another
  // in the queue.
  EXPECT_EQ(agent_->AIs().size(), 21u);
}

TEST_F(AgentTest, VerboseWithoutDebuggerSetsTheRpcLogKeysOnly) {
  cfg_.Debug.Verbose = true;
  InitAgent();
  for (const char* key : {"SM_RPC_LOG_CLIENT", "SM_RPC_LOG_SERVER", "SM_HEALTHCHECK"}) {
    EXPECT_EQ(morvex::helpers::EnvSetting(key), "1") << key;
  }
}

TEST_F(AgentTest, RpcLogKeysSetAfterStartUpReachNewClientsAndServers) {
  InitAgent();
  // Set once threads run, through the guarded setting only; the process
  // environment may say either (an empty setting reads as unset).
  for (const char* value : {"", "1"}) {
    // Must come before the two New calls below, as the switch is looked at when a client or server
    // is made. Neither is started here.
    morvex::helpers::SetEnvSetting("SM_RPC_LOG_CLIENT", value);
    morvex::helpers::SetEnvSetting("SM_RPC_LOG_SERVER", value);
    auto server = MUST(morvex::rpc::Server::New(base::Background(), "127.0.0.1:0", "keys",
                                                agent_->Mach(), nullptr));
    auto client =
        MUST(morvex::rpc::Client::New(base::Background(), "127.0.0.1:1", "keys", nullptr, nullptr));
    EXPECT_EQ(server->log_enabled, *value != '\0') << value;
    EXPECT_EQ(client->log_enabled, *value != '\0') << value;
    // Ends both machines before the next value is tried.
    server->mach->DisposeForce();
    client->mach->DisposeForce();
  }
}

TEST_F(AgentTest, SecondConfigurationKeepsTheFirstLogLevel) {
  InitAgent();
  shared::Config second = cfg_;
  // If this level were taken over, the debug line written below would be dropped and not found in
  // the log.
  second.Agent.Log.Level = base::slog::kLevelError;
  MUST(agent_->SetConfigBase(&second));
  agent_->LogDebug("still-debug");
  bool found = false;
  for (const json& line : LogLines()) found = found || line.value("msg", "") == "still-debug";
  EXPECT_TRUE(found);
  // Gives the agent the fixture's configuration back, because the agent outlives this test body
  // and `second` does not.
  MUST(agent_->SetConfigBase(&cfg_));
}

// ---- handlers ----

TEST_F(AgentTest, RequestingFollowsTheRequestTicks) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  struct Step {
    std::string state;
    bool requesting;
  };
  // Requesting stays on while more AI requests were begun than finished. Two begin, so the first
  // RequestedAI leaves one open and the state on; the second brings the counts level and turns it
  // off.
  for (const Step& step :
       std::initializer_list<Step>{{states::AgentBaseStates.RequestingAI, true},
                                   {states::AgentBaseStates.RequestingAI, true},
                                   {states::AgentBaseStates.RequestedAI, true},
                                   {states::AgentBaseStates.RequestedAI, false},
                                   {states::AgentBaseStates.RequestingTool, true},
                                   {states::AgentBaseStates.RequestedTool, true}}) {
    SCOPED_TRACE(step.state);
    mach.Add1(step.state);
    Settle();
    EXPECT_EQ(mach.Is1(states::AgentBaseStates.Requesting), step.requesting);
  }
}

TEST_F(AgentTest, MenuReferencesAnswerTheEntryOrNone) {
  InitAgent();
  StartAndWaitReady();
  agent_->OfferList = {"Alpha", "Beta"};
  EXPECT_EQ(agent_->BuildOffer(), "1. Alpha\n2. Beta\n");
  mm::Machine& mach = *agent_->Mach();
  struct Case {
    std::string reply;
    int index;  // -1: none
    std::string text;
  };
  // Replies count from 1 and the index from 0, so "2." gives index 1, "Beta". A trailing dot and
  // surrounding blanks are ignored; 0 and 3 lie outside the two offers and match nothing.
  for (const Case& c : std::initializer_list<Case>{{"2.", 1, "Beta"},
                                                   {" 1\n", 0, "Alpha"},
                                                   {"0", -1, ""},
                                                   {"3", -1, ""},
                                                   {"none", -1, ""}}) {
    SCOPED_TRACE(c.reply);
    auto channel = std::make_shared<shared::OfferRefChannel>(1);
    mach.Add1(states::AgentBaseStates.CheckingMenuRefs,
              mm::Pass(shared::ACheckingMenuRefs{.RetOfferRef = channel, .Prompt = c.reply}));
    Settle();
    base::Result<std::shared_ptr<shared::OfferRef>> got = channel->TryPop();
    // A reply that matches nothing is still answered, with a null reference, so the asker can tell
    // "none" from "not answered yet".
    ASSERT_TRUE(got.ok());
    if (c.index < 0) {
      EXPECT_EQ(*got, nullptr);
    } else {
      ASSERT_NE(*got, nullptr);
      EXPECT_EQ((*got)->Index, c.index);
      EXPECT_EQ((*got)->Text, c.text);
    }
  }
  // A full channel does not hold up the handler thread.
  auto full = std::make_shared<shared::OfferRefChannel>(1);
  // Takes up the only slot, so the handler finds no room for its answer.
  MUST(full->TryPush(nullptr));
  mach.Add1(states::AgentBaseStates.CheckingMenuRefs,
            mm::Pass(shared::ACheckingMenuRefs{.RetOfferRef = full, .Prompt = "1"}));
  // Queued behind the check: it gets its turn only if the handler gives up on the full channel
  // instead of waiting for room.
  mach.Add1(states::AgentBaseStates.Resume);
  Settle();
  // Without offers, or without a reply channel, the guard refuses.
  EXPECT_FALSE(Activates(states::AgentBaseStates.CheckingMenuRefs,
                         mm::Pass(shared::ACheckingMenuRefs{.Prompt = "1"})));
  agent_->OfferList.clear();
  EXPECT_EQ(agent_->BuildOffer(), "");
}

TEST_F(AgentTest, PromptsAndInterruptionsReachTheChat) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  std::vector<std::shared_ptr<shared::Msg>> msgs;
  // The handler below may run on another thread than the test, so both sides take this lock to
  // touch the list.
  std::mutex msgs_mu;
  MUST(mach.HandlersBindMaps({}, {{"UIMsgState", [&](mm::Event* e) {
                                     auto [args, ok] = mm::ParseArgsCheck<shared::AUIMsg>(e->args);
                                     std::lock_guard lock(msgs_mu);
                                     msgs.push_back(args->Msg);
                                   }}}));
  EXPECT_FALSE(Activates(states::AgentBaseStates.Prompt, mm::Pass(shared::APrompt{.Prompt = ""})));
  mach.Add1(states::AgentBaseStates.Prompt, mm::Pass(shared::APrompt{.Prompt = "hello"}));
  Settle();
  // The prompt is kept here until an interruption empties it, which the rows below check.
  EXPECT_EQ(agent_->UserInput, "hello");
  struct Case {
    bool by_timeout;
    std::string line;
  };
  for (const Case& c : std::initializer_list<Case>{{true, "Interrupted by a timeout"},
                                                   {false, "Interrupted by the user"}}) {
    // An interruption drops Prompt and its text, so each row needs a new prompt to interrupt.
    mach.Add1(states::AgentBaseStates.Prompt, mm::Pass(shared::APrompt{.Prompt = "again"}));
    mach.Add1(states::AgentBaseStates.Interrupted,
              mm::Pass(shared::AInterrupted{.IntByTimeout = c.by_timeout}));
    Settle();
    EXPECT_FALSE(mach.Is1(states::AgentBaseStates.Prompt));
    EXPECT_EQ(agent_->UserInput, "");
    std::lock_guard lock(msgs_mu);
    ASSERT_FALSE(msgs.empty());
    // The prompt itself was posted first, as "again", so the system's line is the last one.
    EXPECT_EQ(msgs.back()->Text, c.line);
    EXPECT_EQ(msgs.back()->From, shared::FromSystem);
    // Cleared so that the next row activates the state afresh.
    mach.Remove1(states::AgentBaseStates.Interrupted);
  }
  std::lock_guard lock(msgs_mu);
  EXPECT_EQ(msgs[0]->Text, "hello");
  EXPECT_EQ(msgs[0]->From, shared::FromUser);
  // A default time point is the clock's epoch, so this shows that the message was stamped when it
  // was made.
  EXPECT_NE(msgs[0]->CreatedAt, std::chrono::system_clock::time_point());
  EXPECT_FALSE(Activates(states::AgentBaseStates.UIMsg, mm::Pass(shared::AUIMsg{})));
}

TEST_F(AgentTest, StoriesRespectTheirDisablingState) {
  // A story and its disabling state are paired by name alone: "StoryNews" goes with
  // "StoryDisableNews", and "StoryOther" has no partner.
  InitAgent({"StoryNews", "StoryDisableNews", "StoryOther"});
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  EXPECT_FALSE(agent_->IsStoryDisabled("StoryNews"));
  EXPECT_FALSE(agent_->IsStoryDisabled("StoryOther"));  // no disabling state
  mach.Add1("StoryDisableNews");
  Settle();
  EXPECT_TRUE(agent_->IsStoryDisabled("StoryNews"));
  // The name is accepted without its "Story" prefix as well.
  EXPECT_TRUE(agent_->IsStoryDisabled("News"));

  Settle();
  // Taken after the queue has settled, so that a change still under way is not counted against the
  // refused activation below.
  uint64_t changed = mach.Tick(states::AgentBaseStates.StoryChanged);
  EXPECT_EQ(agent_->StoryActivate(nullptr, "StoryNews"), mm::Result::kCanceled);
  EXPECT_EQ(mach.Tick(states::AgentBaseStates.StoryChanged), changed);
  // Disabling blocks only activation: the story can still be deactivated, and that counts as a
  // change and raises the tick.
  EXPECT_NE(agent_->StoryDeactivate(nullptr, "StoryNews"), mm::Result::kCanceled);
  Settle();
  EXPECT_GT(mach.Tick(states::AgentBaseStates.StoryChanged), changed);
  EXPECT_NE(agent_->StoryActivate(nullptr, "StoryOther"), mm::Result::kCanceled);
}

}  // namespace
}  // namespace vantic::agenttest
