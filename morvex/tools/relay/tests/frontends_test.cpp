// The relay's front-ends: REST behind the key check on the relay's router,
// gRPC on its own port until Stop, and the mRPC-to-debugger proxy streaming
// a remote machine's replica to a telemetry server.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/http/client.h"
#include "base/rpc/conn.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/tests/relay_fixture.h"

namespace morvex::tools::relay {
namespace frontends_test {

using namespace std::chrono_literals;

std::string FreeAddr() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  return listener->Addr();
}

// A relay named "g" with only the network graph on a free loopback port;
// `adjust` changes the options first. What it prints goes to `printed`.
struct GraphRelay {
  base::TempDir dir{"relay-graph"};
  std::shared_ptr<Relay> relay;
  std::mutex mu;
  std::vector<std::string> printed;

  explicit GraphRelay(std::function<void(types::CliArgs&)> adjust = nullptr) {
    types::CliArgs args;
    args.Name = "g";
    args.Dir = dir.path().string();
    args.GraphEnable = true;
    args.GraphAddr = "127.0.0.1:0";
    args.HttpAddr = "127.0.0.1:0";
    if (adjust) adjust(args);
    args.ResolveCLI();
    args.Output = [this](std::string_view format, std::vector<base::Any> values) {
      std::lock_guard lock(mu);
      printed.push_back(machine::SprintfValues(format, values));
    };
    relay = MUST(Relay::New(base::Background(), args));
    relay->Mach->Add1("Start");
  }
  ~GraphRelay() { DisposeAndWait(*relay); }

  // The bound address from "NetworkGraph listening on udp://...", once printed.
  std::string ListenAddr() {
    std::string addr;
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mu);
      for (const std::string& line : printed) {
        std::string_view prefix = "NetworkGraph listening on udp://";
        if (line.starts_with(prefix))
          addr = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      }
      return !addr.empty();
    }));
    return addr;
  }
};

TEST(RelayGraph, KeysAreChecked) {
  struct Case {
    std::string name;
    std::string key;
    std::string error;  // empty: the graph starts
  };
  const std::vector<Case> cases = {
      {"62 digits", std::string(62, 'a'), "invalid --graph-key, expected 32 bytes hex, got 31"},
      {"66 digits", std::string(66, '0'), "invalid --graph-key, expected 32 bytes hex, got 33"},
      {"not hex", std::string(62, 'a') + "zz", "invalid --graph-key, expected 32 bytes hex: "},
      {"odd length", std::string(63, 'a'), "invalid --graph-key, expected 32 bytes hex: "},
      {"32 bytes", std::string(32, 'A') + std::string(32, 'f'), ""},
      {"no key", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphRelay g([&](types::CliArgs& args) {
      args.GraphKey = c.key;
      args.GraphId = 7;
    });
    if (c.error.empty()) {
      EXPECT_TRUE(g.ListenAddr().starts_with("127.0.0.1:"));
      EXPECT_FALSE(g.relay->Mach->Is1("Exception")) << g.relay->Mach->Err().Message();
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return g.relay->Mach->Is1("Exception"); }));
    EXPECT_NE(g.relay->Mach->Err().Message().find(c.error), std::string::npos)
        << g.relay->Mach->Err().Message();
    std::lock_guard lock(g.mu);
    for (const std::string& line : g.printed) EXPECT_FALSE(line.starts_with("NetworkGraph"));
  }
}

TEST(RelayGraph, HistoryShardsAreNamedFromZero) {
  struct Case {
    int shards;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {{0, {"hist-0.sqlite"}},
                                   {1, {"hist-0.sqlite"}},
                                   {3, {"hist-0.sqlite", "hist-1.sqlite", "hist-2.sqlite"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shards);
    GraphRelay g([&](types::CliArgs& args) {
      args.GraphHist = true;
      args.GraphHistShards = c.shards;
    });
    g.ListenAddr();
    EXPECT_FALSE(g.relay->Mach->Is1("Exception")) << g.relay->Mach->Err().Message();
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(g.dir.path() / "history")) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".sqlite")) found.insert(name);
    }
    EXPECT_EQ(found, std::set<std::string>(c.files.begin(), c.files.end()));
  }
}

TEST(RelayGraph, ServesTheRelayMachineOverHttpBehindTheKey) {
  auto other = MUST(machine::Machine::NewCommon(base::Background(), "graphed",
                                                {{"Exception", {.multi = true}}, {"A", {}}},
                                                {"Exception", "A"}));
  GraphRelay g([&](types::CliArgs& args) {
    args.GraphDb = true;
    args.AllowedPubKeys = {"k"};
    // The relay's own machine again is traced once.
    args.RestMachs = {nullptr, other, other};
  });
  std::string addr = g.ListenAddr();
  EXPECT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  ASSERT_TRUE(
      WaitUntil([&] { return g.relay->Mach->Is1("HttpReady") && g.relay->HttpPort() != 0; }));
  EXPECT_FALSE(g.relay->Mach->Is1("Exception")) << g.relay->Mach->Err().Message();
  std::string base =
      "http://127.0.0.1:" + std::to_string(g.relay->HttpPort()) + "/graph/machine?id=";
  base::http::Client client;
  base::http::Headers key;
  key.Set("X-API-Key", "k");
  for (const std::string id : {"relay-g", "graphed"}) {
    SCOPED_TRACE(id);
    base::http::Response got;
    EXPECT_TRUE(WaitUntil([&] {
      got = MUST(client.Do(base::Background(), "GET", base + id, key));
      return got.status == 200;
    })) << got.status
        << " " << got.body;
  }
  EXPECT_EQ(MUST(client.Get(base::Background(), base + "relay-g")).status, 401);
  other->Dispose();
}

TEST(RelayGraph, WithoutItsApiNoHttpServerStarts) {
  GraphRelay g;
  EXPECT_TRUE(g.ListenAddr().starts_with("127.0.0.1:"));
  EXPECT_FALSE(g.relay->Mach->Is1("HttpStarting"));
  EXPECT_FALSE(g.relay->Mach->Is1("HttpReady"));
  EXPECT_EQ(g.relay->HttpPort(), 0);
  EXPECT_FALSE(g.relay->Mach->Is1("Exception")) << g.relay->Mach->Err().Message();
}

TEST(RelayFrontEnds, RestListsTheExposedMachinesBehindTheKey) {
  auto other = MUST(machine::Machine::NewCommon(base::Background(), "exposed",
                                                {{"Exception", {.multi = true}}, {"A", {}}},
                                                {"Exception", "A"}));
  for (bool with_list : {false, true}) {
    SCOPED_TRACE(with_list);
    auto relay = WebRelay("127.0.0.1:0", {"k"}, [&](types::CliArgs& args) {
      args.Rest = true;
      if (with_list) args.RestMachs = {nullptr, other};  // unset entries are skipped
    });
    ReadyWsBase(*relay);
    std::string url = "http://127.0.0.1:" + std::to_string(relay->HttpPort()) + "/rest/mach";
    base::http::Client client;
    base::http::Headers key;
    key.Set("X-API-Key", "k");
    base::http::Response listed = MUST(client.Do(base::Background(), "GET", url, key));
    EXPECT_EQ(listed.status, 200) << listed.body;
    // The relay's own machine, unless a list names others.
    EXPECT_EQ(listed.body.find("relay-web") != std::string::npos, !with_list) << listed.body;
    EXPECT_EQ(listed.body.find("exposed") != std::string::npos, with_list) << listed.body;
    EXPECT_EQ(MUST(client.Get(base::Background(), url)).status, 401);
    DisposeAndWait(*relay);
  }
  other->Dispose();
}

TEST(RelayFrontEnds, GrpcServesUntilStop) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "gRPC is not instrumented for the thread sanitizer";
#endif
  std::string addr = FreeAddr();
  types::CliArgs args{.Name = "g", .Grpc = true, .GrpcAddr = addr};
  std::vector<std::string> printed;
  std::mutex mu;
  args.Output = [&](std::string_view format, std::vector<base::Any> values) {
    std::lock_guard lock(mu);
    printed.push_back(machine::SprintfValues(format, values));
  };
  auto relay = MUST(Relay::New(base::Background(), args));
  relay->Start(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return base::DialTcp(base::Background(), addr, 1s).ok(); }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(printed, (std::vector<std::string>{"gRPC API listening on " + addr + "\n"}));
  }
  relay->Stop(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !base::DialTcp(base::Background(), addr, 1s).ok(); }));
  EXPECT_FALSE(relay->Mach->Is1("Start"));
  DisposeAndWait(*relay);
}

TEST(RelayFrontEnds, MrpcToDbgStreamsTheRelayTheClientAndTheReplica) {
  // The remote machine, served over mRPC.
  auto remote = MUST(machine::Machine::NewCommon(base::Background(), "remote",
                                                 {{"Exception", {.multi = true}}, {"A", {}}},
                                                 {"Exception", "A"}));
  auto server =
      MUST(rpc::Server::New(base::Background(), "127.0.0.1:0", "remote", remote, nullptr));
  server->Start(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !server->Addr().ends_with(":0"); }));
  // The debugger's telemetry server.
  debugger::server::Owner debugger("dbg");
  auto telemetry = debugger::server::Serve(debugger);

  types::CliArgs args{.Name = "p"};
  args.MrpcToDbg = types::ArgsMrpcToDbg{.RpcAddr = server->Addr(), .DbgAddr = telemetry->Addr()};
  args.Output = [](std::string_view, std::vector<base::Any>) {};
  auto relay = MUST(Relay::New(base::Background(), args));
  relay->Start(nullptr);
  ASSERT_TRUE(debugger.recorder->WaitFor(
      [](const std::vector<debugger::server::Seen>& seen) {
        return debugger::server::Count(seen, "ConnectEvent") >= 3;
      },
      30s))
      << relay->Mach->Err().Message();
  std::set<std::string> ids;
  for (const debugger::server::Seen& seen : debugger.recorder->All()) {
    if (seen.state == "ConnectEvent") ids.insert(seen.args.ClientId);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"relay-p", "rc-mrpc-to-dbg", "rnm-mrpc-to-dbg"}));
  relay->Stop(nullptr);
  DisposeAndWait(*relay);
  server->Stop(nullptr, true);
  remote->Dispose();
  telemetry->Close();
}

}  // namespace frontends_test
}  // namespace morvex::tools::relay
