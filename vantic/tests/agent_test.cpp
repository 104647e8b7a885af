#include "vantic/agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/http/client.h"
#include "base/rpc/conn.h"
#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/scoped_env.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "vantic/db/db.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"

namespace vantic {
namespace {

namespace mm = morvex::machine;
using nlohmann::json;
using shaper::testing::FakeProvider;
using shaper::testing::FakeReply;
const auto& ss = states::AgentBaseStates;

using fixture::TestAgent;

struct AnswerRecord {
  std::string text;
  LARIMO_RECORD(AnswerRecord, "agenttest.Answer", LARIMO_FIELD(text, R"(json:"text")"))
};

using fixture::GeminiAnswer;
using fixture::OpenAICompletion;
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
    mm::S names = ss.Names();
    for (const std::string& name : extra) {
      schema[name] = mm::State{};
      names.push_back(name);
    }
    return std::make_shared<TestAgent>(base::Background(), names, schema);
  }
  void InitAgent(const mm::S& extra = {}) {
    agent_ = MakeAgent(extra);
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, ss));
  }
  void StartAndWaitReady() {
    base::Signal ready = agent_->Mach()->When({ss.BaseDBReady, ss.HistoryDBReady});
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
  void Settle() { fixture::Settle(*agent_->Mach(), ss.Mock); }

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
  cfg_.AI.OpenAI = {OpenAIEntry(fake1->Url() + "/v1", "k1"), OpenAIEntry("", "k-disabled"),
                    OpenAIEntry(fake2->Url() + "/v1", ""),
                    OpenAIEntry(fake2->Url() + "/v1", "k2", 5)};
  cfg_.AI.OpenAI[1].Disabled = true;
  shared::ConfigAIGemini gemini;
  gemini.Key = "g";
  gemini.Model = "m-gemini";
  shared::ConfigAIGemini keyless;
  cfg_.AI.Gemini = {keyless, gemini};
  agent_ = MakeAgent();
  agent_->SetGeminiBaseURL(fake_gemini->Url() + "/v1beta");
  MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, ss));

  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 3u);
  EXPECT_TRUE(ais[0]->OpenAI && !ais[0]->Gemini);
  EXPECT_TRUE(ais[1]->OpenAI && !ais[1]->Gemini);
  EXPECT_TRUE(ais[2]->Gemini && !ais[2]->OpenAI);
  EXPECT_EQ(ais[0]->Cfg(), &cfg_.AI.OpenAI[0]);
  EXPECT_EQ(ais[1]->Cfg(), &cfg_.AI.OpenAI[3]);
  EXPECT_EQ(ais[2]->Cfg(), &cfg_.AI.Gemini[1]);
  EXPECT_EQ(ais[2]->Model(), "m-gemini");

  struct Case {
    size_t index;
    int retries;
    std::string api, provider;
  };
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
  EXPECT_EQ(ais[0]->OpenAI->C->MaxRetries(), 3);
  EXPECT_EQ(ais[1]->OpenAI->C->MaxRetries(), 5);
  EXPECT_EQ(ais[0]->OpenAI->C->Mode(), "json_schema_mode");
  // A named entry is labelled by its name.
  cfg_.AI.OpenAI[0].Name = "primary";
  EXPECT_EQ(ais[0]->Provider(), "primary");
}

TEST_F(AgentTest, AgentWithoutUsableProvidersHasNoClients) {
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
  agent_->SetGatewayOrigin(gateway->Url());
  MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, ss));
  ASSERT_EQ(cfg_.SessionID.size(), 16u);

  std::vector<std::shared_ptr<AIClient>> ais = agent_->AIs();
  ASSERT_EQ(ais.size(), 2u);
  for (const auto& fake : {gateway.get(), other.get()}) {
    fake->Push(FakeReply::Json(OpenAICompletion(R"({"text":"hi"})")));
  }
  for (const auto& ai : ais) {
    shaper::openai::ChatRequest request;
    request.model = ai->Model();
    request.messages.push_back({.role = "user", .content = "hello"});
    AnswerRecord answer;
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
  EXPECT_NE(plain.Get("user-agent").value_or(""), "rimo/0.1");
}

TEST_F(AgentTest, LoggerRulesFollowTheAISwitchAndVerbose) {
  struct Case {
    bool ai, verbose;
    bool openai_logged, openai_trace, gemini_logged;
  };
  for (const Case& c : std::initializer_list<Case>{{false, false, false, false, false},
                                                   {true, false, false, false, true},
                                                   {false, true, false, false, false},
                                                   {true, true, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "ai=" << c.ai << " verbose=" << c.verbose);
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
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups, ss));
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
    EXPECT_EQ(text.str().find("\"k1\""), std::string::npos);
  }
}

TEST_F(AgentTest, ConfigUpdateAppendsProvidersAndClearsErrorStates) {
  auto fake = MUST(FakeProvider::Start());
  cfg_.AI.OpenAI = {OpenAIEntry(fake->Url() + "/a", "k1"), OpenAIEntry(fake->Url() + "/b", "k2")};
  InitAgent();
  StartAndWaitReady();
  agent_->Mach()->Add1(ss.UIMode);
  std::vector<std::shared_ptr<AIClient>> before = agent_->AIs();
  cfg_.AI.OpenAI[0].Calls = 7;  // a run-time field the update keeps
  mm::Machine& mach = *agent_->Mach();
  mach.Add({ss.Exception, ss.InputPending, ss.Mock});
  mach.AddErrState(ss.ErrAI, base::Errorf("earlier"));

  auto update = std::make_shared<shared::ConfigAI>();
  update->OpenAI = {OpenAIEntry(fake->Url() + "/c", "k3")};
  base::Signal cleaned = mach.WhenTicks(ss.UICleanOutput, 1);
  mach.Add1(ss.ConfigUpdate, mm::Pass(shared::AConfigUpdate{.ConfigAI = update}));
  ASSERT_TRUE(WaitSignal(cleaned));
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
  EXPECT_EQ(ais[0]->Cfg()->Calls, 7);
  EXPECT_EQ(ais[2]->Cfg()->Retries, 0);  // added entries skip the defaults
  // Clients copied before the update still reach their (retired) entries.
  EXPECT_EQ(before[0]->Cfg()->URL, fake->Url() + "/a");
  for (const std::string& state :
       {ss.ErrAI, ss.Exception, ss.InputPending, ss.Mock, ss.ConfigUpdate}) {
    EXPECT_FALSE(mach.Is1(state)) << state;
  }
  // An update without providers is refused by the guard.
  EXPECT_FALSE(Activates(ss.ConfigUpdate, mm::Pass(shared::AConfigUpdate{})));
}

TEST_F(AgentTest, AIsCopiesWhileConfigUpdatesReplaceTheList) {
  cfg_.AI.OpenAI = {OpenAIEntry("http://127.0.0.1:9/v1", "k1")};
  InitAgent();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      for (const auto& ai : agent_->AIs()) EXPECT_TRUE(ai->OpenAI);
    }
  });
  mm::Machine& mach = *agent_->Mach();
  for (int i = 0; i < 20; ++i) {
    auto update = std::make_shared<shared::ConfigAI>();
    update->OpenAI = {OpenAIEntry("http://127.0.0.1:9/v1", "k")};
    mach.Add1(ss.ConfigUpdate, mm::Pass(shared::AConfigUpdate{.ConfigAI = update}));
  }
  Settle();
  stop = true;
  reader.join();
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
    morvex::helpers::SetEnvSetting("SM_RPC_LOG_CLIENT", value);
    morvex::helpers::SetEnvSetting("SM_RPC_LOG_SERVER", value);
    auto server = MUST(morvex::rpc::Server::New(base::Background(), "127.0.0.1:0", "keys",
                                                agent_->Mach(), nullptr));
    auto client =
        MUST(morvex::rpc::Client::New(base::Background(), "127.0.0.1:1", "keys", nullptr, nullptr));
    EXPECT_EQ(server->log_enabled, *value != '\0') << value;
    EXPECT_EQ(client->log_enabled, *value != '\0') << value;
    server->mach->DisposeForce();
    client->mach->DisposeForce();
  }
}

TEST_F(AgentTest, SecondConfigurationKeepsTheFirstLogLevel) {
  InitAgent();
  shared::Config second = cfg_;
  second.Agent.Log.Level = base::slog::kLevelError;
  MUST(agent_->SetConfigBase(&second));
  agent_->LogDebug("still-debug");
  bool found = false;
  for (const json& line : LogLines()) found = found || line.value("msg", "") == "still-debug";
  EXPECT_TRUE(found);
  MUST(agent_->SetConfigBase(&cfg_));
}

// ---- start-up ----

TEST_F(AgentTest, InitWithoutMockFailsAndCreatesNoMachine) {
  mm::S names;
  for (const std::string& name : ss.Names()) {
    if (name != ss.Mock) names.push_back(name);
  }
  auto agent = std::make_shared<TestAgent>(base::Background(), names, states::AgentBaseSchema);
  base::Result<void> got = agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, ss);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "AgentBaseStates not implemented: missing state: Mock");
  EXPECT_EQ(agent->Mach(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(cfg_.Agent.Dir));
}

TEST_F(AgentTest, InitCreatesAPrivateDirectoryAndWritesTheAddressFile) {
  InitAgent();
  struct stat dir_stat {};
  ASSERT_EQ(::stat(cfg_.Agent.Dir.c_str(), &dir_stat), 0);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);
  EXPECT_EQ(agent_->Mach()->Id(), "rimo");

  std::string path = cfg_.Agent.Dir + "/rimo.addr";
  bool written = false;
  for (int i = 0; i < 3000 && !written; ++i) {
    for (const json& line : LogLines()) written = written || line.value("msg", "") == "ipc_ready";
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(written);
  struct stat file_stat {};
  ASSERT_EQ(::stat(path.c_str(), &file_stat), 0);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string addr, key;
  std::getline(in, addr);
  std::getline(in, key);
  EXPECT_EQ(addr, agent_->IpcAddr());
  EXPECT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  // The key the endpoint asks for, which only this file hands out.
  EXPECT_EQ(key.size(), 2 * morvex::rpc::kHelloKeyBytes);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The banner and the "initialized" line came before.
  std::vector<std::string> messages;
  for (const json& line : LogLines()) messages.push_back(line.value("msg", ""));
  ASSERT_GE(messages.size(), 8u);
  EXPECT_EQ(messages[3], "----- START -----");
}

// Any local process can reach the inter-process endpoint's port; only one
// that read the address file gets a session.
TEST_F(AgentTest, InterProcessEndpointServesOnlyClientsWithTheFilesKey) {
  InitAgent();
  std::string path = cfg_.Agent.Dir + "/rimo.addr";
  base::Result<morvex::rpc::AddrFile> file = base::Error::New("not written");
  for (int i = 0; i < 3000 && !file.ok(); ++i) {
    file = morvex::rpc::ReadAddrFile(path);
    if (!file.ok() || file->key.empty()) {
      file = base::Error::New("not written");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(file.ok()) << file.error().Message();
  struct Case {
    std::string_view name;
    std::string key;
    bool served;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the file's key", file->key, true},
           {"no key", "", false},
           {"another key", MUST(morvex::rpc::NewHelloKey()), false},
           {"the key cut short", file->key.substr(0, file->key.size() - 1), false},
       }) {
    SCOPED_TRACE(std::string(c.name));
    morvex::rpc::ClientOpts opts;
    opts.hello_key = c.key;
    auto client =
        MUST(morvex::rpc::Client::New(base::Background(), file->addr, "probe", nullptr, &opts));
    client->conn_retries = 1;
    client->Start(nullptr);
    const auto& cs = morvex::rpc::states::ClientStates;
    base::WaitResult waited =
        base::WaitAny(base::Background(), std::chrono::steady_clock::now() + fixture::kFixtureWait,
                      {client->mach->When1(cs.Ready), client->mach->When1(cs.RetryingConn)});
    ASSERT_EQ(waited.reason, base::WaitReason::kSignal);
    EXPECT_EQ(waited.index == 0, c.served) << client->mach->StringAll();
    if (c.served) EXPECT_TRUE(client->NetMach()->Has1(ss.Start));
    client->Stop(nullptr, nullptr, true);
  }
}

TEST_F(AgentTest, DebuggerAddressSetsTheRelayAddressAndGoesOn) {
  struct Case {
    std::string dbg_addr, relay;
  };
  for (const Case& c : std::initializer_list<Case>{{"1", "127.0.0.1:6834"},
                                                   {"127.0.0.1:7000", "127.0.0.1:7003"},
                                                   {"[::1]:7000", "[::1]:7003"}}) {
    SCOPED_TRACE(c.dbg_addr);
    TearDown();
    SetUp();
    cfg_.Debug.DBGAddr = c.dbg_addr;
    cfg_.Debug.DBGEmbed = true;
    InitAgent();
    EXPECT_EQ(morvex::helpers::EnvSetting("SM_DBG_ADDR"), c.relay);
    EXPECT_EQ(morvex::helpers::EnvSetting("SM_LOG_FULL"), "1");
    EXPECT_EQ(agent_->DBG(), nullptr);
    ASSERT_NE(agent_->DbgRelay(), nullptr);
    EXPECT_EQ(agent_->DbgRelay()->Args.RotateDbg->ListenAddr, c.relay);
    // A start handler held up by a loaded machine does not cancel its Start.
    EXPECT_EQ(agent_->DbgRelay()->Mach->HandlerTimeout, kAgentHandlerTimeout);
  }
  // A developer debugging the relay keeps the debugging timeout.
  TearDown();
  {
    base::ScopedEnv debug("SM_DEBUG", "1");
    SetUp();
    cfg_.Debug.DBGAddr = "127.0.0.1:7000";
    InitAgent();
    ASSERT_NE(agent_->DbgRelay(), nullptr);
    EXPECT_EQ(agent_->DbgRelay()->Mach->HandlerTimeout, std::chrono::minutes(10));
    TearDown();
  }
  // Without a debugger address neither the relay nor the debugger exists,
  // embedded or not.
  TearDown();
  SetUp();
  cfg_.Debug.DBGAddr = "";
  cfg_.Debug.DBGEmbed = true;
  InitAgent();
  EXPECT_EQ(agent_->DbgRelay(), nullptr);
  EXPECT_EQ(agent_->DBG(), nullptr);
  EXPECT_EQ(morvex::helpers::EnvSetting("SM_DBG_ADDR"), "");
}

// What the agent's feed and its relay went through, for a failure message:
// the relay's machine and errors, what the relay and the agent logged about
// it, and each feed tracer of the agent's machine.
std::string FeedReport(mm::Machine& agent_mach, mm::Machine& relay_mach,
                       const std::vector<json>& log) {
  std::ostringstream out;
  out << "\nrelay: " << relay_mach.StringAll() << " err: " << relay_mach.Err().Message();
  mm::ErrorChannel reports = relay_mach.ErrInternal();
  for (base::Result<mm::InternalError> report = reports.TryPop(); report.ok();
       report = reports.TryPop()) {
    out << "\nrelay internal error: " << report->err.Message();
  }
  for (const json& line : log) {
    if (line.value("source", "") == "relay" ||
        line.value("msg", "").find("relay") != std::string::npos) {
      out << "\nlog: " << line.dump();
    }
  }
  for (const auto& tracer : agent_mach.Tracers()) {
    auto feed = std::dynamic_pointer_cast<morvex::telemetry::dbg::Tracer>(tracer);
    if (!feed) continue;
    out << "\nfeed to " << feed->Addr << ": connected " << feed->Connected() << ", failed sends "
        << feed->ErrCount() << ", exited " << feed->Exited()
        << ", last error: " << feed->LastErr().Message();
  }
  return out.str();
}

// The debug relay takes the telemetry of the agent's machine on the
// debugger's port plus 3, keeps its snapshot in the agent directory's "dbg"
// and forwards it to the debugger's feed address; Stop ends it.
TEST_F(AgentTest, DebugRelayTakesTheTelemetryAndForwardsItToTheDebugger) {
  namespace relay = morvex::tools::relay;
  morvex::telemetry::dbg::InstallDebugFeed();
  // The debugger: a listener of ours whose port plus 3 is free for the relay.
  std::unique_ptr<base::Listener> debugger;
  int port = 0;
  for (int attempt = 0; attempt < 20 && !debugger; ++attempt) {
    auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
    port = std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1));
    if (port + 3 > 65535) continue;
    if (base::ListenTcp("127.0.0.1:" + std::to_string(port + 3)).ok()) {
      debugger = std::move(listener);
    }
  }
  ASSERT_NE(debugger, nullptr);
  std::string feed = "127.0.0.1:" + std::to_string(port);
  std::string relay_addr = "127.0.0.1:" + std::to_string(port + 3);
  // What the relay forwards, until the agent's machines are named in it.
  std::promise<std::string> forwarded;
  std::thread accepting([&] {
    std::string bytes;
    base::Result<std::unique_ptr<base::Conn>> conn = debugger->Accept();
    if (conn.ok()) {
      char buffer[4096];
      while (bytes.find("rimo") == std::string::npos) {
        base::Result<size_t> got = (*conn)->Read(buffer, sizeof buffer);
        if (!got.ok() || *got == 0) break;
        bytes.append(buffer, *got);
      }
      (void)(*conn)->Close();
    }
    forwarded.set_value(bytes);
  });

  cfg_.Debug.DBGAddr = feed;
  cfg_.Debug.DBGAddrsFwd = {"127.0.0.1:1"};
  InitAgent();
  EXPECT_EQ(morvex::helpers::EnvSetting("SM_DBG_ADDR"), relay_addr);
  std::shared_ptr<relay::Relay> made = agent_->DbgRelay();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Mach->Id(), "relay-rimo");
  ASSERT_TRUE(made->Args.RotateDbg.has_value());
  const relay::types::ArgsRotateDbg& rotate = *made->Args.RotateDbg;
  EXPECT_EQ(rotate.ListenAddr, relay_addr);
  EXPECT_EQ(rotate.FwdAddrs, (std::vector<std::string>{"127.0.0.1:1", feed}));
  EXPECT_EQ(rotate.FwdReplayMax, 1000);
  EXPECT_EQ(rotate.IntervalTx, 10000);
  EXPECT_EQ(rotate.IntervalTime, std::chrono::hours(24));
  EXPECT_EQ(rotate.Dir, cfg_.Agent.Dir + "/dbg");
  EXPECT_EQ(rotate.Filename, "");
  EXPECT_TRUE(rotate.OutputMach);

  // The agent's machine reports to the relay, which snapshots it.
  std::filesystem::path snapshot = std::filesystem::path(cfg_.Agent.Dir) / "dbg/machs/rimo.yml";
  auto deadline = std::chrono::steady_clock::now() + fixture::kFixtureWait;
  while (!std::filesystem::exists(snapshot) && std::chrono::steady_clock::now() < deadline) {
    agent_->Mach()->Toggle1(ss.Mock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(snapshot))
      << FeedReport(*agent_->Mach(), *made->Mach, LogLines());
  EXPECT_NE(fixture::ReadFile(snapshot).find("state_names"), std::string::npos);
  // And forwards it to the debugger.
  std::future<std::string> got = forwarded.get_future();
  EXPECT_EQ(got.wait_for(fixture::kFixtureWait), std::future_status::ready);
  (void)debugger->Close();
  accepting.join();
  EXPECT_NE(got.get().find("rimo"), std::string::npos);

  // What the relay prints goes to the agent's log, one line without its
  // newline, marked with its source.
  bool printed = false;
  for (const json& line : LogLines()) {
    printed = printed || (line.value("msg", "") == "starting relay server on " + relay_addr &&
                          line.value("source", "") == "relay");
  }
  EXPECT_TRUE(printed);

  agent_->Stop(base::WithTimeout(base::Background(), fixture::kFixtureWait).ctx);
  EXPECT_TRUE(made->Mach->IsDisposed());
}

// Holds a handler or a transition of the debug relay until the test opens
// it; shared with what it holds, which may outlive the test's scope.
struct RelayGate {
  base::Signal entered, open, left;
  // Blocks the calling thread until the gate opens (within kFixtureWait).
  void Hold() {
    entered.Close();
    (void)fixture::WaitSignal(open);
    left.Close();
  }
};

// Holds the first transition of the machine that calls `state`, at its
// start, on the thread that drains it.
class HoldingTracer : public mm::TracerNoOp {
 public:
  HoldingTracer(std::string state, std::shared_ptr<RelayGate> gate)
      : state_(std::move(state)), gate_(std::move(gate)) {
    id = "agenttest.holding";
  }
  void TransitionStart(const std::shared_ptr<mm::Transition>& tx) override {
    if (tx->CallsAny({state_}) && !held_.exchange(true)) gate_->Hold();
  }

 private:
  std::string state_;
  std::shared_ptr<RelayGate> gate_;
  std::atomic<bool> held_{false};
};

// A feed of the test's own in place of the debugger's: the relay's debug
// set-up (the agent's Verbose switch) hands it the relay's machine as it is
// made, before the agent starts it. It binds nothing; it goes with its scope.
class RelayFeed {
 public:
  using OnRelay = std::function<void(const std::shared_ptr<mm::Api>&)>;
  explicit RelayFeed(OnRelay on_relay) {
    morvex::helpers::SetDebugFeed(
        [on_relay = std::move(on_relay)](const std::shared_ptr<mm::Api>& mach, const std::string&) {
          if (on_relay && mach->Id() == "relay-rimo") on_relay(mach);
          return base::Error();
        });
  }
  ~RelayFeed() { morvex::helpers::SetDebugFeed({}); }
  RelayFeed(const RelayFeed&) = delete;
  RelayFeed& operator=(const RelayFeed&) = delete;
};

// The agent warns when its debug relay did not start, with the reason, and
// goes on; a Start queued behind another thread's transition of the relay
// (its health check, a feed) is no failure: it runs once that transition
// ends.
TEST_F(AgentTest, ADebugRelayThatDoesNotStartIsWarnedAndTheAgentGoesOn) {
  const auto& relay_states = morvex::tools::relay::states::RelayStates();
  struct Case {
    std::string_view name;
    // Done to the relay's machine before its Start; the gate is the test's.
    std::function<void(const std::shared_ptr<mm::Api>&, const std::shared_ptr<RelayGate>&,
                       std::jthread&)>
        on_relay;
    bool dump_dir_is_a_file = false;
    std::string_view warned;  // a text of the warning; empty: no warning
    bool held = false;        // the gate holds something until Init returned
  };
  for (const Case& c : std::initializer_list<Case>{
           {.name = "its dump directory is a file",
    .dump_dir_is_a_file = true,
    .warned = "relay dir"},
           {.name = "its start handler runs past the handler timeout",
           .on_relay =
                [](const std::shared_ptr<mm::Api>&mach, const std::shared_ptr<RelayGate>&gate,
                   std::jthread&) {
                  ASSERT_TRUE(mach->HandlersBindMaps(
                                      {}, {{"StartState", [gate](mm::Event*) { gate->Hold(); }}})
                                  .ok());
                  // Let go once the machine gave up on it: within the
                  // engine's deadline, past the timeout.
                  mach->SemLogger().SetLogger(
                      [gate](mm::LogLevel, std::string_view format, const mm::LogValues&) {
                        if (format.find("[handler:timeout]") != std::string_view::npos) {
                          gate->open.Close();
                        }
                      });
                  mach->SemLogger().SetLevel(mm::LogLevel::kDecisions);
                },
           .warned = "handler timeout",
           .held = true},
           {.name = "a negotiation handler refuses its Start",
           .on_relay =
                [](const std::shared_ptr<mm::Api>&mach, const std::shared_ptr<RelayGate>&,
                   std::jthread&) {
                  ASSERT_TRUE(
                      mach->HandlersBindMaps({{"StartEnter", [](mm::Event*) { return false; }}}, {})
                          .ok());
                },
           .warned = "Start was canceled"},
           {.name = "its Start is queued behind another thread's transition",
           .on_relay =
                [&relay_states](const std::shared_ptr<mm::Api>&mach,
                                const std::shared_ptr<RelayGate>&gate, std::jthread&adder) {
                  const std::string& state = relay_states.Healthcheck;
                  ASSERT_TRUE(mach->BindTracer(std::make_shared<HoldingTracer>(state, gate)).ok());
                  adder = std::jthread([mach, state] { (void)mach->Add1(state); });
                  ASSERT_TRUE(fixture::WaitSignal(gate->entered));
                },
           .held = true},
       }) {
    SCOPED_TRACE(std::string(c.name));
    TearDown();
    SetUp();
    auto gate = std::make_shared<RelayGate>();
    std::jthread adder;  // joined once the gate below is open
    struct OpenOnExit {
      std::shared_ptr<RelayGate> gate;
      ~OpenOnExit() { gate->open.Close(); }
    } open_on_exit{gate};
    RelayFeed feed([&](const std::shared_ptr<mm::Api>& mach) {
      if (c.on_relay) c.on_relay(mach, gate, adder);
    });
    if (c.dump_dir_is_a_file) {
      std::filesystem::create_directories(cfg_.Agent.Dir);
      std::ofstream(cfg_.Agent.Dir + "/dbg") << "not a directory";
    }
    cfg_.Debug.DBGAddr = "127.0.0.1:7000";
    cfg_.Debug.Verbose = true;
    auto began = std::chrono::steady_clock::now();
    InitAgent();
    auto init_took = std::chrono::steady_clock::now() - began;
    ASSERT_NE(agent_->DbgRelay(), nullptr);
    mm::Machine& relay_mach = *agent_->DbgRelay()->Mach;
    EXPECT_EQ(gate->entered.IsClosed(), c.held);
    // A queued Start's gate is let go only here: Init returned without
    // waiting for the transition it holds.
    if (c.held && c.warned.empty()) EXPECT_FALSE(gate->left.IsClosed());
    gate->open.Close();
    if (c.held) {
      EXPECT_TRUE(fixture::WaitSignal(gate->left));
    }
    if (adder.joinable()) adder.join();
    if (c.warned.empty()) {
      EXPECT_TRUE(fixture::WaitSignal(relay_mach.When1(relay_states.Start)))
          << relay_mach.StringAll();
    } else {
      EXPECT_TRUE(!relay_mach.Is1(relay_states.Start) || relay_mach.Is1(relay_states.Exception))
          << relay_mach.StringAll();
    }
    // A start handler is given the agent's handler timeout, not the
    // engine's 100 ms, before its Start is cancelled.
    if (c.warned == "handler timeout") {
      EXPECT_GE(init_took, kAgentHandlerTimeout);
    }

    const json* warned = nullptr;
    std::vector<json> log = LogLines();
    for (const json& line : log) {
      if (line.value("msg", "") == "debug relay did not start") warned = &line;
    }
    if (c.warned.empty()) {
      EXPECT_EQ(warned, nullptr) << warned->dump();
      continue;
    }
    ASSERT_NE(warned, nullptr) << FeedReport(*agent_->Mach(), relay_mach, log);
    EXPECT_EQ(warned->value("level", ""), "WARN");
    EXPECT_EQ(warned->value("addr", ""), "127.0.0.1:7003");
    EXPECT_NE(warned->dump().find(c.warned), std::string::npos) << warned->dump();
    EXPECT_FALSE(agent_->Mach()->IsDisposed());
  }
}

TEST_F(AgentTest, BadConfigurationFailsInitWithAClearError) {
  auto agent = MakeAgent();
  base::Result<void> got = agent->Init(agent.get(), nullptr, nullptr, states::AgentBaseGroups, ss);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "no configuration");
  EXPECT_EQ(agent->Mach(), nullptr);

  cfg_.Debug.DBGAddr = "no port here";
  agent = MakeAgent();
  got = agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, ss);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message(), "");
  EXPECT_EQ(agent->Mach(), nullptr);

  // A file where the agent directory should be.
  cfg_.Debug.DBGAddr = "";
  std::ofstream(root_ + "/file") << "x";
  cfg_.Agent.Dir = root_ + "/file";
  agent = MakeAgent();
  got = agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, ss);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Message().starts_with("agent directory: ")) << got.error().Message();
  EXPECT_EQ(agent->Mach(), nullptr);
}

TEST_F(AgentTest, ProfilerServesItsStandInOnLoopbackOnly) {
  cfg_.Debug.ProfilerAddr = ":0";  // an empty host is loopback here
  InitAgent();
  std::string addr = agent_->ProfilerAddr();
  ASSERT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  base::http::Client client;
  base::http::Response reply =
      MUST(client.Get(base::Background(), "http://" + addr + "/debug/vars"));
  EXPECT_EQ(reply.status, 200);
  json vars = json::parse(reply.body);
  EXPECT_EQ(vars["version"], shared::GetVersion());
  EXPECT_TRUE(vars.contains("machine_tick"));
  // A request naming another host (DNS rebinding) is refused.
  for (std::string host : {"attacker.example", "127.0.0.1.attacker.example",
                           "localhost.attacker.example:80", "[::2]"}) {
    SCOPED_TRACE(host);
    base::http::Headers headers;
    headers.Set("Host", host);
    reply =
        MUST(client.Do(base::Background(), "GET", "http://" + addr + "/debug/vars", headers, ""));
    EXPECT_EQ(reply.status, 403);
  }
}

TEST_F(AgentTest, StartOpensTheDatabaseAfterQueuedWritesInOrder) {
  InitAgent();
  mm::Machine& mach = *agent_->Mach();
  // Writes through the agent's own connection, which exists by the time
  // they run.
  auto insert = [this](std::string value) {
    return shared::ABaseDBSaving{
        .DBQuery = [agent = agent_.get(), value](const base::Context& ctx) -> base::Error {
          base::SqlDb* db = agent->DBBase();
          if (db == nullptr) return base::Errorf("no database");
          if (auto r =
                  db->Exec(ctx, "INSERT INTO key_values(key, value) VALUES (?, ?)", {value, value});
              !r.ok()) {
            return r.error();
          }
          return {};
        }};
  };
  mach.Add1(ss.BaseDBSaving, mm::Pass(insert("first")));
  mach.Add1(ss.BaseDBSaving, mm::Pass(insert("second")));
  EXPECT_FALSE(mach.Is1(ss.BaseDBSaving));
  StartAndWaitReady();
  EXPECT_FALSE(mach.Is1(ss.ErrDB));
  ASSERT_NE(agent_->DBBase(), nullptr);
  // Two tasks asking at once get the one Queries.
  db::Queries* first = nullptr;
  db::Queries* second = nullptr;
  std::thread other([&] { first = MUST(agent_->QueriesBase()); });
  second = MUST(agent_->QueriesBase());
  other.join();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  // A write after the database opened runs at once.
  base::Signal saved = mach.WhenTicks(ss.BaseDBSaving, 2);
  mach.Add1(ss.BaseDBSaving, mm::Pass(insert("third")));
  ASSERT_TRUE(WaitSignal(saved));

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT key FROM key_values ORDER BY rowid"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "first\nsecond\nthird\n");
}

TEST_F(AgentTest, ClosingTheDatabaseWaitsForWritesThatRun) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  constexpr int kWrites = 3;
  std::atomic<int> started{0};
  std::atomic<int> written{0};
  std::atomic<int> failed{0};
  // Each write takes the connection, lingers, then uses it.
  auto slow_insert = [&](std::string value) {
    return shared::ABaseDBSaving{.DBQuery = [&, agent = agent_.get(),
                                             value](const base::Context& ctx) -> base::Error {
      base::SqlDb* db = agent->DBBase();
      ++started;
      if (db == nullptr) {
        ++failed;
        return base::Errorf("no database");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      auto r = db->Exec(ctx, "INSERT INTO key_values(key, value) VALUES (?, ?)", {value, value});
      if (!r.ok()) {
        ++failed;
        return r.error();
      }
      ++written;
      return {};
    }};
  };
  for (int i = 0; i < kWrites; ++i) {
    mach.Add1(ss.BaseDBSaving, mm::Pass(slow_insert("slow" + std::to_string(i))));
  }
  while (started.load() < kWrites) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mm::Result removed = mach.Remove1(ss.BaseDBReady);
  if (removed >= mm::Result::kQueued) ASSERT_TRUE(WaitSignal(mach.WhenQueue(removed)));
  Settle();
  EXPECT_FALSE(mach.Is1(ss.BaseDBReady));
  EXPECT_EQ(agent_->DBBase(), nullptr);
  EXPECT_EQ(written.load(), kWrites);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(mach.Is1(ss.ErrDB)) << mach.Err().Message();

  // A write after the close waits for the next opening instead of failing.
  std::atomic<int> later_runs{0};
  mach.Add1(ss.BaseDBSaving,
            mm::Pass(shared::ABaseDBSaving{.DBQuery = [&later_runs](const base::Context&) {
              ++later_runs;
              return base::Error();
            }}));
  Settle();
  EXPECT_EQ(later_runs.load(), 0);
  EXPECT_FALSE(mach.Is1(ss.ErrDB));

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT count(*) FROM key_values"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, std::to_string(kWrites) + "\n");
}

TEST_F(AgentTest, ReopenedDatabaseIsQueriedThroughItsNewConnection) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  // A prompt row written through the named queries from a queued write.
  std::atomic<int> added{0};
  auto add_prompt = [&added, agent = agent_.get()](std::string session) {
    return shared::ABaseDBSaving{
        .DBQuery = [&added, agent, session](const base::Context& ctx) -> base::Error {
          base::Result<db::Queries*> queries = agent->QueriesBase();
          if (!queries.ok()) return queries.error();
          db::AddPromptParams row;
          row.SessionID = session;
          row.Agent = "a";
          row.State = "s";
          row.Request = "r";
          row.MachTime = "t";
          row.CreatedAt = std::chrono::system_clock::now();
          base::Result<int64_t> id = (*queries)->AddPrompt(ctx, row);
          if (!id.ok()) return id.error();
          ++added;
          return {};
        }};
  };
  base::Signal saved = mach.WhenTicks(ss.BaseDBSaving, 2);
  mach.Add1(ss.BaseDBSaving, mm::Pass(add_prompt("before")));
  ASSERT_TRUE(WaitSignal(saved));

  // Closed: no queries; reopened: the queries use the new connection. The
  // close runs in BaseDBReady's end handler, which may pass the machine's
  // handler time-out (100 ms; a sanitizer makes closing a SQLite file that
  // slow) and go on after the queue has moved past the removal (which the
  // time-out cancels): the close is done when the agent has let go of its
  // queries, and the reopening is a new activation of BaseDBReady.
  mach.Remove1(ss.BaseDBReady);
  auto deadline = std::chrono::steady_clock::now() + fixture::kFixtureWait;
  while (agent_->QueriesBase().ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  base::Result<db::Queries*> closed = agent_->QueriesBase();
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(base::Is(closed.error(), shared::ErrDB));
  base::Signal reopened = mach.WhenNextActive(ss.BaseDBReady);
  mach.Add1(ss.BaseDBStarting);
  ASSERT_TRUE(WaitSignal(reopened)) << mach.StringAll();
  saved = mach.WhenTicks(ss.BaseDBSaving, 2);
  mach.Add1(ss.BaseDBSaving, mm::Pass(add_prompt("after")));
  ASSERT_TRUE(WaitSignal(saved));
  EXPECT_EQ(added.load(), 2);
  EXPECT_FALSE(mach.Is1(ss.ErrDB)) << mach.Err().Message();

  base::ProgramResult out = base::RunProgram(
      {"sqlite3", cfg_.Agent.Dir + "/vantic.sqlite", "SELECT session_id FROM prompts ORDER BY id"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "before\nafter\n");
}

TEST_F(AgentTest, FailingQueuedWriteLeavesTheDatabaseNotReady) {
  InitAgent();
  mm::Machine& mach = *agent_->Mach();
  std::atomic<int> second_runs{0};
  mach.Add1(ss.BaseDBSaving,
            mm::Pass(shared::ABaseDBSaving{.DBQuery = [](const base::Context&) -> base::Error {
              return base::Errorf("disk full");
            }}));
  mach.Add1(ss.BaseDBSaving, mm::Pass(shared::ABaseDBSaving{
                                 .DBQuery = [&second_runs](const base::Context&) -> base::Error {
                                   ++second_runs;
                                   return {};
                                 }}));
  base::Signal err = mach.When1(ss.ErrDB);
  base::Signal history = mach.When1(ss.HistoryDBReady);
  agent_->Start();
  ASSERT_TRUE(WaitSignal(err));
  ASSERT_TRUE(WaitSignal(history));
  Settle();
  EXPECT_FALSE(mach.Is1(ss.BaseDBReady));
  EXPECT_EQ(second_runs.load(), 0);
  EXPECT_TRUE(base::Is(mach.Err(), shared::ErrDB)) << mach.Err().Message();
}

TEST_F(AgentTest, StartIsRefusedWithoutAnAgentDirectory) {
  InitAgent();
  cfg_.Agent.Dir = "";
  EXPECT_FALSE(Activates(ss.Start, {}));
  cfg_.Agent.Dir = root_ + "/tmp-rimo";
}

TEST_F(AgentTest, HistoryBackends) {
  struct Case {
    std::string backend;
    bool has_history;
    bool sqlite_file;
  };
  for (const Case& c : std::initializer_list<Case>{{"memory", true, false},
                                                   {"sqlite", true, true},
                                                   {"bbolt", false, false},
                                                   {"unknown", true, false}}) {
    SCOPED_TRACE(c.backend);
    TearDown();
    SetUp();
    cfg_.Agent.History.Backend = c.backend;
    InitAgent();
    StartAndWaitReady();
    base::Result<MemoryApi*> hist = agent_->Hist();
    EXPECT_EQ(hist.ok(), c.has_history);
    if (!hist.ok()) {
      EXPECT_EQ(hist.error().Message(), "history is nil");
    }
    EXPECT_EQ(std::filesystem::exists(cfg_.Agent.Dir + "/machine.sqlite"), c.sqlite_file);
    EXPECT_EQ(agent_->DBHistory() != nullptr, c.sqlite_file);
    if (hist.ok()) {
      EXPECT_EQ((*hist)->Config().TrackedStates, mm::S{ss.Prompt});
      // A prompt is recorded, with its transition; other changes are not.
      agent_->Mach()->Add1(ss.Prompt, mm::Pass(shared::APrompt{.Prompt = "hello"}));
      Settle();
      base::Context ctx = base::Background();
      ASSERT_FALSE((*hist)->Sync(ctx));
      base::Result<morvex::history::Records> all = (*hist)->FindLatest(ctx, true, 0, {});
      ASSERT_TRUE(all.ok()) << all.error().Message();
      ASSERT_EQ(all->size(), 1u);
      ASSERT_NE((*all)[0]->Transition, nullptr);
      base::Result<morvex::history::Records> prompts =
          (*hist)->FindLatest(ctx, false, 1, {.Activated = {ss.Prompt}});
      ASSERT_TRUE(prompts.ok()) << prompts.error().Message();
      EXPECT_EQ(prompts->size(), 1u);
    }
    agent_->Mach()->Remove1(ss.HistoryDBReady);
    Settle();
    EXPECT_FALSE(agent_->Mach()->Is1(ss.Exception)) << agent_->Mach()->Err().Message();
  }
}

// An agent that names no history states: the in-memory history refuses
// (Exception, never ready), the SQL one tracks every state.
TEST_F(AgentTest, AHistoryOfNoStates) {
  // In-memory.
  InitAgent();
  agent_->history_states = {};
  mm::Machine& mach = *agent_->Mach();
  base::Signal failed = mach.When1(ss.Exception);
  base::Signal base_ready = mach.When1(ss.BaseDBReady);
  agent_->Start();
  ASSERT_TRUE(WaitSignal(failed));
  ASSERT_TRUE(WaitSignal(base_ready));
  Settle();
  EXPECT_FALSE(mach.Is1(ss.HistoryDBReady));
  EXPECT_NE(mach.Err().Message().find("no states to track"), std::string::npos)
      << mach.Err().Message();
  EXPECT_FALSE(agent_->Hist().ok());

  // SQL.
  TearDown();
  SetUp();
  cfg_.Agent.History.Backend = "sqlite";
  InitAgent();
  agent_->history_states = {};
  StartAndWaitReady();
  base::Result<MemoryApi*> hist = agent_->Hist();
  ASSERT_TRUE(hist.ok()) << hist.error().Message();
  EXPECT_EQ((*hist)->Config().TrackedStates.size(), agent_->Mach()->StateNames().size());
}

TEST_F(AgentTest, StopRunsDisposalAndReachesDisposed) {
  InitAgent();
  StartAndWaitReady();
  std::atomic<bool> ran{false};
  mm::Machine& mach = *agent_->Mach();
  agent_->RegisterDisposal(nullptr, mach,
                           [&ran](const std::string&, const base::Context&) { ran = true; });
  agent_->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(mach.IsDisposed() || mach.Is1(ss.Disposed));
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
  for (const Step& step : std::initializer_list<Step>{{ss.RequestingAI, true},
                                                      {ss.RequestingAI, true},
                                                      {ss.RequestedAI, true},
                                                      {ss.RequestedAI, false},
                                                      {ss.RequestingTool, true},
                                                      {ss.RequestedTool, true}}) {
    SCOPED_TRACE(step.state);
    mach.Add1(step.state);
    Settle();
    EXPECT_EQ(mach.Is1(ss.Requesting), step.requesting);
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
  for (const Case& c : std::initializer_list<Case>{{"2.", 1, "Beta"},
                                                   {" 1\n", 0, "Alpha"},
                                                   {"0", -1, ""},
                                                   {"3", -1, ""},
                                                   {"none", -1, ""}}) {
    SCOPED_TRACE(c.reply);
    auto channel = std::make_shared<shared::OfferRefChannel>(1);
    mach.Add1(ss.CheckingMenuRefs,
              mm::Pass(shared::ACheckingMenuRefs{.RetOfferRef = channel, .Prompt = c.reply}));
    Settle();
    base::Result<std::shared_ptr<shared::OfferRef>> got = channel->TryPop();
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
  MUST(full->TryPush(nullptr));
  mach.Add1(ss.CheckingMenuRefs,
            mm::Pass(shared::ACheckingMenuRefs{.RetOfferRef = full, .Prompt = "1"}));
  mach.Add1(ss.Resume);
  Settle();
  // Without offers, or without a reply channel, the guard refuses.
  EXPECT_FALSE(Activates(ss.CheckingMenuRefs, mm::Pass(shared::ACheckingMenuRefs{.Prompt = "1"})));
  agent_->OfferList.clear();
  EXPECT_EQ(agent_->BuildOffer(), "");
}

TEST_F(AgentTest, PromptsAndInterruptionsReachTheChat) {
  InitAgent();
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  std::vector<std::shared_ptr<shared::Msg>> msgs;
  std::mutex msgs_mu;
  MUST(mach.HandlersBindMaps({}, {{"UIMsgState", [&](mm::Event* e) {
                                     auto [args, ok] = mm::ParseArgsCheck<shared::AUIMsg>(e->args);
                                     std::lock_guard lock(msgs_mu);
                                     msgs.push_back(args->Msg);
                                   }}}));
  EXPECT_FALSE(Activates(ss.Prompt, mm::Pass(shared::APrompt{.Prompt = ""})));
  mach.Add1(ss.Prompt, mm::Pass(shared::APrompt{.Prompt = "hello"}));
  Settle();
  EXPECT_EQ(agent_->UserInput, "hello");
  struct Case {
    bool by_timeout;
    std::string line;
  };
  for (const Case& c : std::initializer_list<Case>{{true, "Interrupted by a timeout"},
                                                   {false, "Interrupted by the user"}}) {
    mach.Add1(ss.Prompt, mm::Pass(shared::APrompt{.Prompt = "again"}));
    mach.Add1(ss.Interrupted, mm::Pass(shared::AInterrupted{.IntByTimeout = c.by_timeout}));
    Settle();
    EXPECT_FALSE(mach.Is1(ss.Prompt));
    EXPECT_EQ(agent_->UserInput, "");
    std::lock_guard lock(msgs_mu);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back()->Text, c.line);
    EXPECT_EQ(msgs.back()->From, shared::FromSystem);
    mach.Remove1(ss.Interrupted);
  }
  std::lock_guard lock(msgs_mu);
  EXPECT_EQ(msgs[0]->Text, "hello");
  EXPECT_EQ(msgs[0]->From, shared::FromUser);
  EXPECT_NE(msgs[0]->CreatedAt, std::chrono::system_clock::time_point());
  EXPECT_FALSE(Activates(ss.UIMsg, mm::Pass(shared::AUIMsg{})));
}

TEST_F(AgentTest, StoriesRespectTheirDisablingState) {
  InitAgent({"StoryNews", "StoryDisableNews", "StoryOther"});
  StartAndWaitReady();
  mm::Machine& mach = *agent_->Mach();
  EXPECT_FALSE(agent_->IsStoryDisabled("StoryNews"));
  EXPECT_FALSE(agent_->IsStoryDisabled("StoryOther"));  // no disabling state
  mach.Add1("StoryDisableNews");
  Settle();
  EXPECT_TRUE(agent_->IsStoryDisabled("StoryNews"));
  EXPECT_TRUE(agent_->IsStoryDisabled("News"));

  Settle();
  uint64_t changed = mach.Tick(ss.StoryChanged);
  EXPECT_EQ(agent_->StoryActivate(nullptr, "StoryNews"), mm::Result::kCanceled);
  EXPECT_EQ(mach.Tick(ss.StoryChanged), changed);
  EXPECT_NE(agent_->StoryDeactivate(nullptr, "StoryNews"), mm::Result::kCanceled);
  Settle();
  EXPECT_GT(mach.Tick(ss.StoryChanged), changed);
  EXPECT_NE(agent_->StoryActivate(nullptr, "StoryOther"), mm::Result::kCanceled);
}

}  // namespace
}  // namespace vantic

namespace vantic {
namespace {

// A task's own query keeps the base database open: the close waits for it,
// and later uses fail with ErrDB.
TEST_F(AgentTest, QueryThroughWithDBBaseHoldsOffTheClose) {
  InitAgent();
  base::Result<void> early = agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); });
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(base::Is(early.error(), shared::ErrDB));
  StartAndWaitReady();

  base::Signal inside, release;
  base::Result<void> used = base::Errorf("not run");
  std::thread task([&] {
    used = agent_->WithDBBase([&](base::SqlDb& db) -> base::Result<void> {
      inside.Close();
      WaitSignal(release);
      TRY(db.Exec(base::Background(), "INSERT INTO key_values(key, value) VALUES ('k', 'v')"));
      return base::Ok();
    });
  });
  ASSERT_TRUE(WaitSignal(inside));
  mm::Machine& mach = *agent_->Mach();
  base::Signal closed = mach.WhenNot1(ss.BaseDBReady);
  // The close may run on this thread's call: it gets a thread of its own.
  std::thread closing([&] { mach.Remove1(ss.BaseDBReady); });
  // Once the close is under way new uses are refused, while the running
  // query keeps its connection.
  for (int i = 0; i < 3000 && agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok());
  EXPECT_NE(agent_->DBBase(), nullptr);
  EXPECT_FALSE(closed.IsClosed());
  release.Close();
  task.join();
  closing.join();
  EXPECT_TRUE(used.ok()) << used.error().Message();
  ASSERT_TRUE(WaitSignal(closed));
  EXPECT_EQ(agent_->DBBase(), nullptr);
  EXPECT_FALSE(agent_->WithDBBase([](base::SqlDb&) { return base::Ok(); }).ok());
}

}  // namespace
}  // namespace vantic
