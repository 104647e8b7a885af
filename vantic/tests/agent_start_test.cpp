// The agent's start-up and stop: its directory and address file, the
// inter-process endpoint, the debugger's relay, the profiler and a
// configuration that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/http/client.h"
#include "base/rpc/conn.h"
#include "base/testing/scoped_env.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "vantic/agent.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/tests/agent_test_fixture.h"

namespace vantic::agenttest {
namespace {

TEST_F(AgentTest, InitWithoutMockFailsAndCreatesNoMachine) {
  mm::S names;
  for (const std::string& name : states::AgentBaseStates.Names()) {
    if (name != states::AgentBaseStates.Mock) names.push_back(name);
  }
  auto agent = std::make_shared<TestAgent>(base::Background(), names, states::AgentBaseSchema);
  base::Result<void> got =
      agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, states::AgentBaseStates);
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
    if (c.served) {
      EXPECT_TRUE(client->NetMach()->Has1(states::AgentBaseStates.Start));
    }
    client->Stop(nullptr, nullptr, true);
  }
}

TEST_F(AgentTest, DebuggerAddressSetsTheRelayAddressAndGoesOn) {
  struct Case {
    std::string dbg_addr, relay;
  };
  for (const Case& c : std::initializer_list<Case>{{"1", "127.0.0.1:6834"},
                                                   {"127.0.0.1:7000", "127.0.0.1:7003"},
                                                   {"127.0.0.1:65532", "127.0.0.1:65535"},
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
    agent_->Mach()->Toggle1(states::AgentBaseStates.Mock);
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
    if (c.held && c.warned.empty()) {
      EXPECT_FALSE(gate->left.IsClosed());
    }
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
  base::Result<void> got =
      agent->Init(agent.get(), nullptr, nullptr, states::AgentBaseGroups, states::AgentBaseStates);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "no configuration");
  EXPECT_EQ(agent->Mach(), nullptr);

  // Debugger addresses the relay cannot listen beside: no port, a port
  // with text after it, or one whose relay port (three up) is none.
  for (std::string_view addr : {"no port here", "127.0.0.1:7000x", "127.0.0.1:65533",
                                "127.0.0.1:2147483647", "127.0.0.1:99999999999"}) {
    SCOPED_TRACE(addr);
    cfg_.Debug.DBGAddr = addr;
    agent = MakeAgent();
    got =
        agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, states::AgentBaseStates);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message(), "");
    EXPECT_EQ(agent->Mach(), nullptr);
    EXPECT_EQ(agent->DbgRelay(), nullptr);
  }

  // A file where the agent directory should be.
  cfg_.Debug.DBGAddr = "";
  std::ofstream(root_ + "/file") << "x";
  cfg_.Agent.Dir = root_ + "/file";
  agent = MakeAgent();
  got = agent->Init(agent.get(), &cfg_, nullptr, states::AgentBaseGroups, states::AgentBaseStates);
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

TEST_F(AgentTest, StopRunsDisposalAndReachesDisposed) {
  InitAgent();
  StartAndWaitReady();
  std::atomic<bool> ran{false};
  mm::Machine& mach = *agent_->Mach();
  agent_->RegisterDisposal(nullptr, mach,
                           [&ran](const std::string&, const base::Context&) { ran = true; });
  agent_->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(mach.IsDisposed() || mach.Is1(states::AgentBaseStates.Disposed));
}

}  // namespace
}  // namespace vantic::agenttest
