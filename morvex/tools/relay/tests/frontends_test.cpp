// The relay's front-ends: REST behind the key check on the relay's router,
// gRPC on its own port until Stop, and the mRPC-to-debugger proxy streaming
// a remote machine's replica to a telemetry server.
#include <gtest/gtest.h>

#include <set>

#include "base/http/client.h"
#include "base/rpc/conn.h"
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
