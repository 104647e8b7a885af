// A serves a source machine in a child process; B (this process) holds its
// replica through a client. The child is this test binary again, started
// with MRPC_PEER_ROLE=source; it talks to the parent over its stdin and
// stdout: "addr <host:port>" once listening, then one "quiet <queue tick>
// <machine tick> <ticks...>" line after each "hammer <threads> <count>".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/tests/child_peer.h"

namespace morvex::rpc {
namespace two_process_test {

using machine::S;
using namespace std::chrono_literals;

constexpr int kStates = 30;
constexpr auto kWait = 60s;  // only reached when something is broken

std::shared_ptr<machine::Machine> NewSource() {
  machine::Schema schema;
  S names{"Exception"};
  schema["Exception"] = machine::State{.multi = true};
  for (int i = 0; i < kStates; ++i) {
    names.push_back("S" + std::to_string(i));
    schema[names.back()] = machine::State{};
  }
  return MUST(machine::Machine::NewCommon(base::Background(), "source-a", schema, names));
}

// The child's side: serve, then obey the parent's lines until stdin ends.
TEST(RpcTwoProcess, SourceRole) {
  const char* role = std::getenv("MRPC_PEER_ROLE");
  if (role == nullptr || std::string(role) != "source") GTEST_SKIP() << "child role only";
  const char* addr = std::getenv("MRPC_PEER_ADDR");
  const char* websocket = std::getenv("MRPC_PEER_WS");
  auto source = NewSource();
  ServerOpts opts;
  opts.websocket = websocket != nullptr && std::string(websocket) == "1";
  auto server =
      MUST(Server::New(base::Background(), addr ? addr : "127.0.0.1:0", "a", source, &opts));
  server->SetPushInterval(20ms);
  server->Start(nullptr);
  ASSERT_TRUE(AwaitListening(*server, opts.websocket, kWait));
  std::cout << "addr " << server->Addr() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    int threads = 0, count = 0;
    words >> command >> threads >> count;
    if (command != "hammer") continue;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t * 7919 + count));
        for (int i = 0; i < count; ++i) {
          std::string state = "S" + std::to_string(random() % kStates);
          if (random() % 2) {
            source->Add1(state);
          } else {
            source->Remove1(state);
          }
        }
      });
    }
    for (auto& worker : workers) worker.join();
    std::cout << "quiet " << source->QueueTick() << " " << source->MachineTick();
    for (uint64_t tick : source->Time()) std::cout << " " << tick;
    std::cout << std::endl;
  }
  // Let the machines' own threads finish before the process exits.
  server->Stop(nullptr, true);
  server->mach->WhenDisposed().WaitFor(kWait);
  source->Dispose();
  source->WhenDisposed().WaitFor(kWait);
}

// The source process; killed and reaped when it goes, if still running.
ChildPeer SpawnSource(const std::string& addr, bool websocket) {
  return ChildPeer::Spawn("RpcTwoProcess.SourceRole",
                          {"MRPC_PEER_ROLE=source", "MRPC_PEER_ADDR=" + addr,
                           std::string("MRPC_PEER_WS=") + (websocket ? "1" : "0")});
}

struct Quiet {
  uint64_t queue_tick = 0;
  uint32_t mach_tick = 0;
  machine::Time time;
};

Quiet ParseQuiet(const std::string& line) {
  std::istringstream words(line);
  Quiet quiet;
  words >> quiet.queue_tick >> quiet.mach_tick;
  uint64_t tick;
  while (words >> tick) quiet.time.push_back(tick);
  return quiet;
}

// With shallow clocks only activity travels, so parities are compared.
bool ReplicaReaches(NetworkMachine& replica, const Quiet& quiet, bool shallow = false) {
  auto same_ticks = [&] {
    machine::Time have = replica.Time();
    if (!shallow) return have == quiet.time;
    if (have.size() != quiet.time.size()) return false;
    for (size_t i = 0; i < have.size(); ++i) {
      if (have[i] % 2 != quiet.time[i] % 2) return false;
    }
    return true;
  };
  auto done = [&] {
    return same_ticks() && replica.QueueTick() == quiet.queue_tick &&
           replica.MachineTick() == quiet.mach_tick;
  };
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    replica.WhenQuery([](const machine::Clock&) { return true; })
        .WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
  }
  return true;
}

struct Parity {
  std::atomic<int> on{0}, off{0};
  void S0State(machine::Event*) { on++; }
  void S0End(machine::Event*) { off++; }
  LARIMO_METHODS(Parity, LARIMO_METHOD(S0State), LARIMO_METHOD(S0End))
};

void RunTwoProcess(ClientOpts opts, int threads, int count, int rounds, bool websocket = false) {
  if (websocket) opts.websocket = "/rpc";
  bool shallow = opts.sync_shallow_clocks;
  ChildPeer child = SpawnSource("127.0.0.1:0", websocket);
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  auto client = MUST(Client::New(base::Background(), addr, "b", nullptr, &opts));
  client->conn_retry_delay = 50ms;
  client->Start(nullptr);
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait));
  std::shared_ptr<NetworkMachine> replica = client->NetMach();
  EXPECT_EQ(replica->Add1("S1"), machine::Result::kExecuted);
  EXPECT_TRUE(replica->Is1("S1"));
  Parity parity;
  ASSERT_TRUE(replica->HandlersBind(&parity).ok());
  int s0_before = replica->Is1("S0") ? 1 : 0;

  for (int round = 0; round < rounds; ++round) {
    child.Send("hammer " + std::to_string(threads) + " " + std::to_string(count));
    Quiet quiet = ParseQuiet(child.Expect("quiet"));
    ASSERT_EQ(quiet.time.size(), static_cast<size_t>(kStates + 1));
    ASSERT_TRUE(ReplicaReaches(*replica, quiet, shallow))
        << "round " << round << ": " << replica->Time().String() << " q" << replica->QueueTick()
        << " want " << quiet.time.String() << " q" << quiet.queue_tick;
    int s0_now = replica->Is1("S0") ? 1 : 0;
    EXPECT_EQ(parity.on.load() - parity.off.load(), s0_now - s0_before);
  }
  std::printf("full syncs: %llu\n", static_cast<unsigned long long>(client->SyncCount()));

  // A goes away: B retries; A comes back on the same address: B reconnects.
  base::Signal retrying = client->mach->When1(states::ClientStates.RetryingConn);
  child.Kill();
  ASSERT_TRUE(retrying.WaitFor(kWait)) << client->mach->StringAll();
  ChildPeer again = SpawnSource(addr, websocket);
  ASSERT_EQ(again.Expect("addr"), addr);
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait))
      << client->mach->StringAll();
  again.Send("hammer 1 10");
  ASSERT_TRUE(ReplicaReaches(*client->NetMach(), ParseQuiet(again.Expect("quiet")), shallow));
  client->Stop(nullptr, nullptr, true);
  again.Close();
}

TEST(RpcTwoProcess, ReplicaFollowsASourceInAnotherProcess) { RunTwoProcess({}, 8, 1000, 2); }

TEST(RpcTwoProcess, ReplicaFollowsWithSyncMutations) {
  ClientOpts opts;
  opts.sync_mutations = true;
  RunTwoProcess(opts, 8, 1000, 2);
}

TEST(RpcTwoProcess, ReplicaFollowsWithShallowClocks) {
  ClientOpts opts;
  opts.sync_shallow_clocks = true;
  RunTwoProcess(opts, 8, 1000, 2);
}

TEST(RpcTwoProcess, ReplicaFollowsOverWebSocket) { RunTwoProcess({}, 8, 1000, 2, true); }

TEST(RpcTwoProcessSlow, ReplicaFollowsEightyThousandMutations) { RunTwoProcess({}, 8, 10000, 2); }

TEST(RpcTwoProcessSlow, ReplicaFollowsEightyThousandMutationsWithSyncMutations) {
  ClientOpts opts;
  opts.sync_mutations = true;
  RunTwoProcess(opts, 8, 10000, 2);
}

}  // namespace two_process_test
}  // namespace morvex::rpc
