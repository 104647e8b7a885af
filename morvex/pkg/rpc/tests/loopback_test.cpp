// A server and a client joined over TCP on 127.0.0.1 inside one process.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "base/rpc/wrapped_conn.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/source_tracer.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/tests/loopback_pair.h"

namespace morvex::rpc {
namespace loopback_test {

using namespace loopback_pair;

using machine::S;
using machine::Schema;
using machine::State;
using namespace std::chrono_literals;

// Waits until the replica's clock equals the source's.
bool Converges(const Pair& pair) {
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  machine::Time want = pair.source->Time();
  uint64_t queue_tick = pair.source->QueueTick();
  auto done = [&] { return replica->Time() == want && replica->QueueTick() == queue_tick; };
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    replica->WhenQuery([](const machine::Clock&) { return true; })
        .WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
  }
  return true;
}

TEST(RpcLoopback, ClientReachesReadyAndMutatesTheSource) {
  Pair pair;
  Connect(pair, 30);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  EXPECT_EQ(replica->RemoteId(), "source");
  EXPECT_EQ(replica->StateNames(), pair.source->StateNames());
  EXPECT_EQ(replica->Add1("S1"), machine::Result::kExecuted);
  EXPECT_TRUE(replica->Is1("S1"));
  EXPECT_TRUE(pair.source->Is1("S1"));
  EXPECT_EQ(replica->Remove1("S1"), machine::Result::kExecuted);
  EXPECT_FALSE(replica->Is1("S1"));
  EXPECT_EQ(pair.client->SyncCount(), 0u);
}

// The server takes the handshake only from a connection it counts as its
// client; a connection's first requests must not outrun that count, or the
// client works on answers alone and never hears of the source's changes.
TEST(RpcLoopback, EveryHandshakeIsDoneOnTheServer) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Pair pair;
    Connect(pair, 2);
    // The handshake was answered, so its mutation was made (or queued).
    ASSERT_TRUE(pair.server->mach->WhenQueueEnds().WaitFor(kWait));
    ASSERT_TRUE(pair.server->mach->Is1(states::ServerStates.HandshakeDone))
        << pair.server->mach->StringAll();
    pair.source->Add1("S1");
    EXPECT_TRUE(Converges(pair));
  }
}

TEST(RpcLoopback, SourceChangesArePushed) {
  Pair pair;
  Connect(pair, 10);
  pair.source->Add1("S3");
  pair.source->Add1("S4");
  pair.source->Remove1("S3");
  EXPECT_TRUE(Converges(pair));
  EXPECT_TRUE(pair.client->NetMach()->Is1("S4"));
  EXPECT_FALSE(pair.client->NetMach()->Is1("S3"));
}

struct Parity {
  std::atomic<int> s0_state{0};
  std::atomic<int> s0_end{0};
  void S0State(machine::Event*) { s0_state++; }
  void S0End(machine::Event*) { s0_end++; }
  LARIMO_METHODS(Parity, LARIMO_METHOD(S0State), LARIMO_METHOD(S0End))
};

void Hammer(Pair& pair, int threads, int per_thread, int states) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < per_thread; ++i) {
        std::string state = "S" + std::to_string(random() % states);
        if (random() % 2) {
          pair.source->Add1(state);
        } else {
          pair.source->Remove1(state);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
}

void RunHammer(const ClientOpts& opts, int threads, int per_thread) {
  Pair pair;
  Connect(pair, 30, opts);
  Parity parity;
  ASSERT_TRUE(pair.client->NetMach()->HandlersBind(&parity).ok());
  for (int round = 0; round < 2; ++round) {
    Hammer(pair, threads, per_thread, 30);
    ASSERT_TRUE(Converges(pair)) << "round " << round;
    EXPECT_EQ(pair.client->NetMach()->MachineTick(), pair.source->MachineTick());
    // Handlers saw activations and deactivations alternate.
    int active = pair.client->NetMach()->Is1("S0") ? 1 : 0;
    EXPECT_EQ(parity.s0_state.load() - parity.s0_end.load(), active);
  }
  std::printf("full syncs: %llu\n", static_cast<unsigned long long>(pair.client->SyncCount()));
}

TEST(RpcLoopback, ConcurrentSourceMutationsConvergeDeep) { RunHammer({}, 8, 500); }

TEST(RpcLoopback, ConcurrentSourceMutationsConvergeShallow) {
  ClientOpts opts;
  opts.sync_shallow_clocks = true;
  Pair pair;
  Connect(pair, 30, opts);
  Hammer(pair, 4, 300, 30);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  // Shallow clocks keep activity, not ticks.
  auto sorted = [](S states) {
    std::sort(states.begin(), states.end());
    return states;
  };
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (sorted(replica->ActiveStates()) != sorted(pair.source->ActiveStates()) &&
         std::chrono::steady_clock::now() < deadline) {
    replica->WhenQuery([](const machine::Clock&) { return true; })
        .WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
  }
  EXPECT_EQ(sorted(replica->ActiveStates()), sorted(pair.source->ActiveStates()));
}

TEST(RpcLoopback, ConcurrentSourceMutationsConvergeWithSyncMutations) {
  ClientOpts opts;
  opts.sync_mutations = true;
  RunHammer(opts, 8, 500);
}

TEST(RpcLoopback, ConcurrentReplicaMutationsConverge) {
  Pair pair;
  Connect(pair, 10);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t + 100));
      for (int i = 0; i < 100; ++i) {
        std::string state = "S" + std::to_string(random() % 10);
        if (random() % 2) {
          replica->Add1(state);
        } else {
          replica->Remove1(state);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(Converges(pair));
}

// A mutation call keeps the pusher asleep (its answer carries the update);
// source changes made by others meanwhile must still be pushed.
TEST(RpcLoopback, SourceChangesDuringReplicaMutationsArePushed) {
  Pair pair;
  Connect(pair, 10);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  std::thread source_side([&] {
    for (int i = 0; i < 300; ++i) {
      if (i % 2 == 0) {
        pair.source->Add1("S7");
      } else {
        pair.source->Remove1("S7");
      }
    }
    pair.source->Add1("S8");
  });
  // Executed, or queued behind the source's own drain.
  for (int i = 0; i < 300; ++i) {
    if (i % 2 == 0) {
      EXPECT_NE(replica->Add1("S1"), machine::Result::kCanceled);
    } else {
      EXPECT_NE(replica->Remove1("S1"), machine::Result::kCanceled);
    }
  }
  source_side.join();
  EXPECT_TRUE(Converges(pair));
  EXPECT_TRUE(replica->Is1("S8"));
}

TEST(PushWake, AHeldWakeIsRaisedAgainOnlyForNews) {
  struct Case {
    bool news;
    bool pending_after;
  };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    PushWake wake;
    wake.Hold();
    wake.Raise();  // a transition inside the call
    EXPECT_TRUE(wake.pending.load());
    wake.Release([&] { return c.news; });
    EXPECT_EQ(wake.pending.load(), c.pending_after) << c.news;
    EXPECT_EQ(wake.holds.load(), 0);
    // Unheld, a transition marks the change as before.
    wake.pending.store(false);
    wake.Raise();
    EXPECT_TRUE(wake.pending.load());
  }
}

TEST(RpcLoopback, ArgsAndSyncAnswer) {
  Pair pair;
  Connect(pair, 5);
  pair.source->Add1("S2");
  std::optional<machine::Time> time = pair.client->Sync();
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(*time, pair.source->Time());
  std::optional<std::vector<std::string>> args = pair.client->Args();
  ASSERT_TRUE(args.has_value());
  EXPECT_TRUE(args->empty());
}

TEST(RpcLoopback, ServerAnswersBadRequestsWithErrors) {
  std::shared_ptr<machine::Machine> source = NewSource(5);
  auto server = MUST(Server::New(base::Background(), "127.0.0.1:0", "raw", source, nullptr));
  server->Start(nullptr);
  ASSERT_TRUE(server->mach->When1(states::ServerStates.RpcReady).WaitFor(kWait));
  auto dial = [&] {
    auto endpoint = base::RpcEndpoint::New(
        MUST(base::DialTcp(base::Background(), server->Addr(), 3s)), base::RpcServeMode::kInOrder);
    endpoint->Start();
    return endpoint;
  };
  MsgEmpty empty;
  MsgSrvHello hello;
  // Refusals before the handshake also end their connection.
  auto first = dial();
  EXPECT_EQ(first->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).error().Message(),
            "not connected");
  EXPECT_TRUE(first->Disconnected().WaitFor(kWait));
  auto second = dial();
  EXPECT_EQ(second->Call(base::Background(), kServerHello, MsgCliHello{}, hello).error().Message(),
            "invalid params");
  EXPECT_TRUE(second->Disconnected().WaitFor(kWait));
  auto endpoint = dial();
  ASSERT_TRUE(endpoint
                  ->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "raw", .SyncSchema = true}, hello)
                  .ok());
  EXPECT_EQ(hello.Serialized.StateNames.size(), 6u);
  EXPECT_EQ(hello.StatesCount, 6u);
  EXPECT_FALSE(hello.Schema.empty());
  ASSERT_TRUE(endpoint->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  MsgSrvMutation reply;
  EXPECT_EQ(
      endpoint->Call(base::Background(), kServerAdd, MsgCliMutation{}, reply).error().Message(),
      "invalid params");
  EXPECT_EQ(endpoint->Call(base::Background(), kServerAdd, MsgCliMutation{.States = {99}}, reply)
                .error()
                .Message(),
            "invalid params: state position 99 out of range");
  EXPECT_EQ(endpoint->Call(base::Background(), kServerLog, MsgEmpty{}, empty).error().Message(),
            "rpc: can't find method Log");
  ASSERT_TRUE(
      endpoint->Call(base::Background(), kServerAdd, MsgCliMutation{.States = {1}}, reply).ok());
  EXPECT_EQ(reply.Result, 0u);
  ASSERT_TRUE(reply.Update.has_value());
  EXPECT_EQ(reply.Update->Indexes, (std::vector<uint16_t>{1}));
  endpoint->Close();
  server->Stop(nullptr, true);
}

// Holds the source's S1 in its handler until released.
struct HoldS1 {
  base::Signal entered;
  base::Signal release;
  void S1State(machine::Event*) {
    entered.Close();
    release.Wait();
  }
  LARIMO_METHODS(HoldS1, LARIMO_METHOD(S1State))
};

// A replica's mutation whose call timed out is retried after a pause; a
// client disposed meanwhile is never Ready again, so the retrying call
// gives up at once instead of pausing and retrying into its retry time-out.
// The replica lives in a parent's context (as the agent's tab service
// does), which the client's end does not end.
TEST(RpcLoopback, ARetryingCallEndsWhenItsClientIsDisposed) {
  std::shared_ptr<machine::Machine> parent = NewSource(0);
  Pair pair;
  Connect(pair, 3, ClientOpts{.parent = parent});
  HoldS1 hold;
  pair.source->HandlerTimeout = 3 * kWait;
  ASSERT_TRUE(pair.source->HandlersBind(&hold).ok());
  Client& client = *pair.client;
  client.call_timeout = 200ms;
  client.call_retry_delay = 3 * kWait;  // a retry only after the test's patience
  client.call_retry_timeout = 10 * kWait;
  std::shared_ptr<NetworkMachine> replica = client.NetMach();
  base::Signal returned;
  machine::Result added = machine::Result::kExecuted;
  std::thread caller([&] {
    added = replica->Add1("S1");
    returned.Close();
  });
  ASSERT_TRUE(hold.entered.WaitFor(kWait));
  ASSERT_TRUE(client.mach->When1(states::ClientStates.RetryingCall).WaitFor(kWait));
  client.Stop(nullptr, nullptr, true);
  EXPECT_TRUE(returned.WaitFor(kWait));
  hold.release.Close();
  caller.join();
  EXPECT_EQ(added, machine::Result::kCanceled);
  // The released handler may still be returning from its wait: it ends
  // before the handler's signals go with `hold`.
  pair.source->Dispose();
  EXPECT_TRUE(pair.source->WhenHandlersEnded().WaitFor(kWait));
  parent->Dispose();
}

// A connection whose write deadlines are refused once `refuse` is set: a
// notification then fails before anything is sent, and the connection
// stays up.
class RefusingConn final : public base::WrappedConn {
 public:
  RefusingConn(std::unique_ptr<base::Conn> inner, std::shared_ptr<std::atomic<bool>> refuse)
      : WrappedConn(std::move(inner)), refuse_(std::move(refuse)) {}
  base::Result<void> SetWriteDeadline(TimePoint d) override {
    if (refuse_->load()) return base::Error::New("write deadline refused");
    return WrappedConn::SetWriteDeadline(d);
  }

 private:
  std::shared_ptr<std::atomic<bool>> refuse_;
};

// A notification that failed is retried after a pause that the caller's
// context does not cut short; a client disposed meanwhile can never send
// it, so the retries end with the client instead of pausing on.
TEST(RpcLoopback, ARetryingNotificationEndsWhenItsClientIsDisposed) {
  std::shared_ptr<machine::Machine> parent = NewSource(0);
  Pair pair;
  pair.source = NewSource(3);
  pair.server = MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
  pair.server->Start(nullptr);
  ASSERT_TRUE(pair.server->mach->When1(states::ServerStates.RpcReady).WaitFor(kWait));
  auto refuse = std::make_shared<std::atomic<bool>>(false);
  ClientOpts opts{.parent = parent};
  pair.client = MUST(Client::New(base::Background(), pair.server->Addr(), "cli", nullptr, &opts));
  Client& client = *pair.client;
  client.SetConn(std::make_unique<RefusingConn>(
      MUST(base::DialTcp(base::Background(), pair.server->Addr(), 3s)), refuse));
  client.Start(nullptr);
  ASSERT_TRUE(client.mach->When1(states::ClientStates.Ready).WaitFor(kWait));
  client.call_retries = 1;
  client.call_retry_delay = 3 * kWait;  // a retry only after the test's patience
  client.call_retry_timeout = 10 * kWait;
  std::shared_ptr<NetworkMachine> replica = client.NetMach();
  refuse->store(true);
  base::Signal returned;
  machine::Result added = machine::Result::kExecuted;
  std::thread caller([&] {
    added = replica->AddNS(S{"S1"});
    returned.Close();
  });
  ASSERT_TRUE(client.mach->When1(states::ClientStates.RetryingCall).WaitFor(kWait));
  client.Stop(nullptr, nullptr, true);
  EXPECT_TRUE(returned.WaitFor(kWait));
  caller.join();
  EXPECT_EQ(added, machine::Result::kCanceled);
  EXPECT_FALSE(pair.source->Is1("S1"));
  parent->Dispose();
}

TEST(RpcLoopback, WithoutSchemaSyncPositionsCountInTheTrackedList) {
  ClientOpts opts;
  opts.no_schema = true;
  opts.allowed_states = S{"S3", "S5"};
  Pair pair;
  Connect(pair, 8, opts);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  EXPECT_EQ(replica->StateNames(), (S{"S3", "S5"}));
  // Position 1 of the replica is S5, not the source's S1.
  EXPECT_EQ(replica->Add1("S5"), machine::Result::kExecuted);
  EXPECT_TRUE(pair.source->Is1("S5"));
  EXPECT_FALSE(pair.source->Is1("S1"));
  EXPECT_TRUE(replica->Is1("S5"));
  pair.source->Add1("S3");
  pair.source->Add1("S1");  // untracked: never reaches the replica
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!replica->Is1("S3") && std::chrono::steady_clock::now() < deadline) {
    replica->WhenQuery([](const machine::Clock&) { return true; })
        .WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
  }
  EXPECT_TRUE(replica->Is1("S3"));
  EXPECT_EQ(pair.client->SyncCount(), 0u);
}

// A hand-written server: a push that fails its check leads to one full
// sync, asked for off the reading thread.
TEST(RpcLoopback, AFailedPushLeadsToAFullSync) {
  std::unique_ptr<base::Listener> listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::shared_ptr<base::RpcEndpoint> server;
  base::Signal accepted;
  std::atomic<int> syncs{0};
  std::thread acceptor([&] {
    base::Result<std::unique_ptr<base::Conn>> conn = listener->Accept();
    if (!conn.ok()) return;  // closed by a failed test
    server = base::RpcEndpoint::New(std::move(*conn), base::RpcServeMode::kConcurrent);
    using Caller = std::shared_ptr<base::RpcEndpoint>;
    server->Handle<MsgCliHello, MsgSrvHello>(
        "Hello", [](const Caller&, const MsgCliHello&, MsgSrvHello& resp) {
          resp.Schema = ToWire(machine::Schema{{"A", State{}}, {"B", State{}}});
          resp.Serialized = {.ID = "raw", .StateNames = {"A", "B"}, .Time = {0, 0}, .QueueTick = 1};
          resp.StatesCount = 2;
          return base::Error();
        });
    server->Handle<MsgEmpty, MsgEmpty>(
        "Handshake", [](const Caller&, const MsgEmpty&, MsgEmpty&) { return base::Error(); });
    server->Handle<MsgEmpty, MsgSrvSync>("Sync",
                                         [&](const Caller&, const MsgEmpty&, MsgSrvSync& resp) {
                                           syncs++;
                                           resp = {.Time = {1, 2}, .QueueTick = 9};
                                           return base::Error();
                                         });
    server->Start();
    accepted.Close();
  });
  // Whatever fails below, the acceptor is ended and joined.
  struct JoinAcceptor {
    base::Listener& listener;
    std::thread& acceptor;
    ~JoinAcceptor() {
      (void)listener.Close();
      acceptor.join();
    }
  } join_acceptor{*listener, acceptor};
  auto client = MUST(Client::New(base::Background(), listener->Addr(), "c", nullptr, nullptr));
  // The server takes one connection: a hello timed out on a loaded machine
  // would end in a reconnect that nothing answers.
  client->call_timeout = kWait;
  client->Start(nullptr);
  ASSERT_TRUE(accepted.WaitFor(kWait));
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        server->Notify(kClientUpdate, MsgSrvUpdate{.Indexes = {0}, .Ticks = {1}, .Checksum = 999})
            .ok());
  }
  std::shared_ptr<NetworkMachine> replica = client->NetMach();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (replica->QueueTick() != 9 && std::chrono::steady_clock::now() < deadline) {
    replica->WhenQuery([](const machine::Clock&) { return true; })
        .WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
  }
  EXPECT_EQ(replica->Time(), (machine::Time{1, 2}));
  EXPECT_TRUE(replica->Is1("A"));
  EXPECT_GE(syncs.load(), 1);
  EXPECT_LE(syncs.load(), 3);
  client->Stop(nullptr, nullptr, true);
  server->Close();
}

TEST(RpcLoopback, ReplicaErrorsReachTheSource) {
  Pair pair;
  Connect(pair, 3);
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  // The exception's record travels in the arguments: its type is registered.
  EXPECT_EQ(replica->AddErr(base::Error::New("replica broke")), machine::Result::kExecuted);
  EXPECT_TRUE(pair.source->Is1("Exception"));
  EXPECT_TRUE(replica->Is1("Exception"));
}

// A machine that takes the server's payloads as its client's consumer.
std::shared_ptr<machine::Machine> NewPayloadConsumer() {
  machine::Schema schema{{"Exception", State{.multi = true}},
                         {"ServerPayload", State{.multi = true}}};
  return MUST(machine::Machine::NewCommon(base::Background(), "consumer", schema,
                                          S{"Exception", "ServerPayload"}));
}

TEST(RpcLoopback, PayloadsReachTheConsumer) {
  auto consumer = NewPayloadConsumer();
  ClientOpts opts;
  opts.consumer = consumer;
  Pair pair;
  Connect(pair, 3, opts);
  base::Signal delivered = consumer->WhenTicks("ServerPayload", 1);
  machine::Event event;
  event.machine_id = "sender";
  event.transition_id = "tx-1";
  auto payload =
      std::make_shared<MsgSrvPayload>(MsgSrvPayload{.Name = "greeting", .Data = std::string("hi")});
  base::Error sent = pair.server->SendPayload(base::Background(), &event, payload);
  ASSERT_TRUE(sent.IsNil()) << sent.Message();
  ASSERT_TRUE(delivered.WaitFor(kWait));
  EXPECT_EQ(payload->Token.size(), 16u);
  auto wrong = std::make_shared<MsgSrvPayload>(MsgSrvPayload{.Name = "x", .Destination = "other"});
  EXPECT_EQ(pair.server->SendPayload(base::Background(), nullptr, wrong).Message(),
            "wrong destination: other != rc-cli");
}

// The client counts itself connected on the handshake's answer, so the
// server must count the handshake done by then, even when its machine is
// busy and the add waits in its queue.
TEST(RpcLoopback, APayloadSentWhenTheClientIsReadyIsTaken) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto consumer = NewPayloadConsumer();
    ClientOpts opts;
    opts.consumer = consumer;
    Pair pair;
    pair.source = NewSource(2);
    pair.server =
        MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
    pair.server->Start(nullptr);
    ASSERT_TRUE(pair.server->mach->When1(states::ServerStates.RpcReady).WaitFor(kWait));
    // Keeps the server's queue busy, so its mutations are queued.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
      while (!stop) pair.server->mach->Eval("busy", [] { std::this_thread::sleep_for(1ms); });
    });
    pair.client = MUST(Client::New(base::Background(), pair.server->Addr(), "cli", nullptr, &opts));
    pair.client->Start(nullptr);
    bool ready = pair.client->mach->When1(states::ClientStates.Ready).WaitFor(kWait);
    auto payload = std::make_shared<MsgSrvPayload>(MsgSrvPayload{.Name = "first"});
    base::Error sent = pair.server->SendPayload(base::Background(), nullptr, payload);
    stop = true;
    busy.join();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(sent.IsNil()) << sent.Message();
  }
}

// Sends one payload to the client from inside the source's transition that
// activates `state`, waiting for the client's answer there.
class PayloadOnTransition final : public machine::TracerNoOp {
 public:
  PayloadOnTransition(std::weak_ptr<Server> server, std::string state)
      : server_(std::move(server)), state_(std::move(state)) {
    id = "payload-on-transition";
  }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    auto server = server_.lock();
    if (!server || tx == nullptr || tx->mach_api == nullptr || !tx->mach_api->Is1(state_)) return;
    if (sent_.exchange(true)) return;
    auto payload = std::make_shared<MsgSrvPayload>(
        MsgSrvPayload{.Name = "inside", .Data = std::string("mutation")});
    base::Error sent = server->SendPayload(base::Background(), nullptr, payload);
    std::lock_guard lock(mu_);
    result_ = sent;
  }
  base::Error Result() const {
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  std::weak_ptr<Server> server_;
  std::string state_;
  std::atomic<bool> sent_{false};
  mutable std::mutex mu_;
  base::Error result_;  // guarded by mu_
};

// The server serves a replica's mutation on the thread that read it; the
// connection is read on meanwhile, so a call to the client from inside the
// mutation gets its answer.
TEST(RpcLoopback, APayloadSentInsideAReplicaMutationArrives) {
  auto consumer = NewPayloadConsumer();
  ClientOpts opts;
  opts.consumer = consumer;
  Pair pair;
  Connect(pair, 3, opts);
  auto tracer = std::make_shared<PayloadOnTransition>(pair.server, "S1");
  MUST(pair.source->BindTracer(tracer));
  base::Signal delivered = consumer->WhenTicks("ServerPayload", 1);
  EXPECT_EQ(pair.client->NetMach()->Add1("S1"), machine::Result::kExecuted);
  base::Error sent = tracer->Result();
  EXPECT_TRUE(sent.IsNil()) << sent.Message();
  EXPECT_TRUE(delivered.WaitFor(kWait));
  EXPECT_TRUE(pair.source->Is1("S1"));
  (void)pair.source->DetachTracer(tracer->id);
}

TEST(RpcLoopback, PayloadBeforeTheHandshakeIsRefused) {
  auto source = NewSource(2);
  auto server = MUST(Server::New(base::Background(), "127.0.0.1:0", "early", source, nullptr));
  auto payload = std::make_shared<MsgSrvPayload>(MsgSrvPayload{.Name = "x"});
  EXPECT_TRUE(base::Is(server->SendPayload(base::Background(), nullptr, payload), ErrNoConn));
  server->Stop(nullptr, true);
}

TEST(RpcLoopback, ConsumerWithoutServerPayloadIsRefused) {
  machine::Schema schema{{"Exception", State{.multi = true}}};
  auto consumer =
      MUST(machine::Machine::NewCommon(base::Background(), "bad", schema, S{"Exception"}));
  ClientOpts opts;
  opts.consumer = consumer;
  auto client = Client::New(base::Background(), "127.0.0.1:1", "c", nullptr, &opts);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().Message(),
            "consumer has to implement pkg/rpc/states/ConsumerStatesDef: missing state: "
            "ServerPayload");
}

TEST(RpcLoopback, SchemaChangesReachTheReplica) {
  Pair pair;
  Connect(pair, 3);
  machine::Schema schema = pair.source->Schema();
  schema["Extra"] = State{};
  S names = pair.source->StateNames();
  names.push_back("Extra");
  ASSERT_TRUE(pair.source->SetSchema(schema, names).IsNil());
  std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!replica->Has1("Extra") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(replica->Has1("Extra"));
  EXPECT_EQ(replica->StateNames(), names);
}

}  // namespace loopback_test
}  // namespace morvex::rpc
