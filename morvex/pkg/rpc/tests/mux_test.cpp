#include "morvex/pkg/rpc/mux.h"

#include <gtest/gtest.h>

#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace mux_test {

using machine::S;
using namespace std::chrono_literals;
constexpr auto kWait = 20s;

std::shared_ptr<machine::Machine> NewSource() {
  machine::Schema schema{{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
  return MUST(
      machine::Machine::NewCommon(base::Background(), "mux-source", schema, S{"Exception", "Foo"}));
}

// Expects rather than asserts, because ASSERT_TRUE cannot be used in a function that returns a
// value: a client that misses Ready fails the test but is still returned.
std::shared_ptr<Client> Connect(const std::string& addr, const std::string& id) {
  auto client = MUST(Client::New(base::Background(), addr, id, nullptr, nullptr));
  client->Start(nullptr);
  EXPECT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait));
  return client;
}

TEST(RpcMux, ServesEveryClientWithItsOwnServer) {
  auto source = NewSource();
  auto mux = MUST(Mux::New(base::Background(), "127.0.0.1:0", "m", source, nullptr));
  machine::Schema target_schema{{"Exception", machine::State{.multi = true}},
                                {"Remote", machine::State{}}};
  auto target = MUST(machine::Machine::NewCommon(base::Background(), "target", target_schema,
                                                 S{"Exception", "Remote"}));
  // Bound before Start, so that no change of HasClients comes before the binding.
  ASSERT_TRUE(BindMux(mux->mach, target, "Remote", "").ok());
  EXPECT_EQ(BindMux(mux->mach, target, "", "").error().Message(), "active state must be set");
  mux->Start(nullptr);
  ASSERT_TRUE(mux->mach->When1(states::MuxStates.Ready).WaitFor(kWait));
  // Port 0 lets the system pick a free port, so the address to dial is read from the mux once it
  // is Ready.
  std::string addr = mux->Addr();
  EXPECT_NE(addr.find("127.0.0.1:"), std::string::npos);
  EXPECT_EQ(helpers::TagValue(mux->mach->Tags(), "addr"), addr);

  auto first = Connect(addr, "one");
  auto second = Connect(addr, "two");
  EXPECT_TRUE(mux->mach->When1(states::MuxStates.HasClients).WaitFor(kWait));
  EXPECT_TRUE(target->When1("Remote").WaitFor(kWait));
  EXPECT_EQ(first->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  // Needs no wait: kExecuted means the source has already made the change.
  EXPECT_TRUE(source->Is1("Foo"));

  base::Context background = base::Background();
  first->Stop(&background, nullptr, true);
  // The first client's server is gone once the mux's ClientConnected pulses
  // settle; HasClients stays for the second.
  second->NetMach()->Remove1("Foo");
  EXPECT_TRUE(mux->mach->Is1(states::MuxStates.HasClients)) << mux->mach->StringAll();
  second->Stop(nullptr, nullptr, true);
  // Only the last client's leaving clears HasClients, and through the binding Remote on the
  // target.
  EXPECT_TRUE(mux->mach->WhenNot1(states::MuxStates.HasClients).WaitFor(kWait));
  EXPECT_TRUE(target->WhenNot1("Remote").WaitFor(kWait));
  mux->Stop(nullptr, true);
}

TEST(RpcMux, AFailingServerMakerClosesTheConnection) {
  auto source = NewSource();
  MuxOpts opts;
  opts.new_server_fn = [](Mux&, const std::string&,
                          std::unique_ptr<base::Conn>&) -> base::Result<std::shared_ptr<Server>> {
    return base::Error::New("refused");
  };
  auto mux = MUST(Mux::New(base::Background(), "127.0.0.1:0", "f", source, &opts));
  mux->Start(nullptr);
  ASSERT_TRUE(mux->mach->When1(states::MuxStates.Ready).WaitFor(kWait));
  auto conn = MUST(base::DialTcp(base::Background(), mux->Addr(), 3s));
  // Bounds the read below, so a connection left open fails the test instead of hanging it.
  ASSERT_TRUE(conn->SetReadDeadline(std::chrono::steady_clock::now() + kWait).ok());
  // A server is made for a connection that begins with a whole "Hello".
  base::ObjEncoder encoder;
  std::string hello;
  MUST(encoder.Encode(base::RpcHeader{.seq = 1, .method = "Hello"}, hello));
  MUST(encoder.Encode(MsgCliHello{.Id = "f"}, hello));
  MUST(conn->Write(hello));
  char byte;
  // An orderly close reads as success with 0 bytes, so both the status and the count are checked.
  base::Result<size_t> read = conn->Read(&byte, 1);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, 0u);  // closed by the mux
  EXPECT_FALSE(mux->mach->Is1(states::MuxStates.HasClients));
  mux->Stop(nullptr, true);
}

// Needs no Start or client: the id joins "rs", the mux's name and the given "1" into "rs-name-1".
TEST(RpcMux, DefaultServersAreNamedAfterTheMuxAndConnection) {
  auto source = NewSource();
  auto mux = MUST(Mux::New(base::Background(), "127.0.0.1:0", "name", source, nullptr));
  auto server = MUST(mux->NewDefaultServer("1"));
  EXPECT_EQ(server->mach->Id(), "rs-name-1");
  EXPECT_EQ(mux->mach->Id(), "rm-name");
  server->Stop(nullptr, true);
}

}  // namespace mux_test
}  // namespace morvex::rpc
