#pragma once
// The parts of the in-process mRPC tests: a source machine, a server and a
// client joined over TCP on 127.0.0.1, and raw connections to a server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc::loopback_pair {

using namespace std::chrono_literals;

inline constexpr auto kWait = 20s;  // generous: only reached when something is broken

// A source of `count` plain states S0..S{count-1}, plus Exception.
inline std::shared_ptr<machine::Machine> NewSource(int count) {
  machine::Schema schema;
  machine::S names{"Exception"};
  schema["Exception"] = machine::State{.multi = true};
  for (int i = 0; i < count; ++i) {
    std::string name = "S" + std::to_string(i);
    schema[name] = machine::State{};
    names.push_back(name);
  }
  return MUST(machine::Machine::NewCommon(base::Background(), "source", schema, names));
}

struct Pair {
  std::shared_ptr<machine::Machine> source;
  std::shared_ptr<Server> server;
  std::shared_ptr<Client> client;

  ~Pair() {
    if (client) client->Stop(nullptr, nullptr, true);
    if (server) server->Stop(nullptr, true);
  }
};

inline void Connect(Pair& pair, int states, const ClientOpts& client_opts = {}) {
  pair.source = NewSource(states);
  pair.server = MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
  pair.server->SetPushInterval(10ms);
  pair.server->Start(nullptr);
  ASSERT_TRUE(pair.server->mach->When1(states::ServerStates.RpcReady).WaitFor(kWait));
  pair.client =
      MUST(Client::New(base::Background(), pair.server->Addr(), "cli", nullptr, &client_opts));
  pair.client->Start(nullptr);
  ASSERT_TRUE(pair.client->mach->When1(states::ClientStates.Ready).WaitFor(kWait))
      << pair.client->mach->StringAll();
}

// A raw connection to `server`, served in order; `prepare` registers the
// client methods it serves.
inline std::shared_ptr<base::RpcEndpoint> DialRaw(
    const Server& server, const std::function<void(base::RpcEndpoint&)>& prepare = {}) {
  auto endpoint = base::RpcEndpoint::New(MUST(base::DialTcp(base::Background(), server.Addr(), 3s)),
                                         base::RpcServeMode::kInOrder);
  if (prepare) prepare(*endpoint);
  endpoint->Start();
  return endpoint;
}

}  // namespace morvex::rpc::loopback_pair
