// The server's connections over TCP on 127.0.0.1: which one is its client,
// and what another connection's Hello or end leaves to it.
#include "morvex/pkg/rpc/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rpc/wrapped_conn.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/tests/loopback_pair.h"

namespace morvex::rpc {
namespace server_test {

using machine::S;
using namespace loopback_pair;

// The server's ClientConnected stands for the connection it serves: the
// end of another (here one whose Hello was refused) must not take it, nor
// the HandshakeDone that requires it, from a client that is handshaken or
// between its Hello and its Handshake.
TEST(RpcLoopback, AnotherConnectionsEndLeavesTheServedOneConnected) {
  const states::ServerStatesDef& ss = states::ServerStates;
  for (bool handshaken : {true, false}) {
    SCOPED_TRACE(handshaken ? "client handshaken" : "between Hello and Handshake");
    Pair pair;
    std::shared_ptr<base::RpcEndpoint> raw;
    MsgSrvHello hello;
    MsgEmpty empty;
    if (handshaken) {
      Connect(pair, 3);
    } else {
      pair.source = NewSource(3);
      pair.server =
          MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
      pair.server->Start(nullptr);
      ASSERT_TRUE(pair.server->mach->When1(ss.RpcReady).WaitFor(kWait));
      raw = DialRaw(*pair.server);
      ASSERT_TRUE(raw->Call(base::Background(), kServerHello,
                            MsgCliHello{.Id = "raw", .SyncSchema = true}, hello)
                      .ok());
    }
    Server& server = *pair.server;
    ASSERT_TRUE(server.mach->WhenQueueEnds().WaitFor(kWait));
    ASSERT_TRUE(server.mach->Is1(ss.ClientConnected));
    base::Signal left = server.mach->WhenNot1(ss.ClientConnected);

    std::shared_ptr<base::RpcEndpoint> other = DialRaw(server);
    EXPECT_EQ(other->Call(base::Background(), kServerHello, MsgCliHello{}, hello).error().Message(),
              "invalid params");
    ASSERT_TRUE(other->Disconnected().WaitFor(kWait));
    // Its serving ends on the server's side shortly after: long enough.
    EXPECT_FALSE(left.WaitFor(500ms)) << server.mach->StringAll();

    if (handshaken) {
      std::shared_ptr<NetworkMachine> replica = pair.client->NetMach();
      EXPECT_EQ(replica->Add1("S1"), machine::Result::kExecuted);
    } else {
      ASSERT_TRUE(raw->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
      MsgSrvMutation reply;
      EXPECT_TRUE(
          raw->Call(base::Background(), kServerAdd, MsgCliMutation{.States = {2}}, reply).ok());
    }
    ASSERT_TRUE(server.mach->WhenQueueEnds().WaitFor(kWait));
    EXPECT_TRUE(server.mach->Is(S{ss.ClientConnected, ss.HandshakeDone}))
        << server.mach->StringAll();
    EXPECT_TRUE(pair.source->Is1("S1"));
    if (raw) raw->Close();
  }
}

// Holds the server's Handshaking in its negotiation until released: the
// Hello that adds it waits there.
struct HoldHandshaking {
  base::Signal entered;
  base::Signal release;
  bool HandshakingEnter(machine::Event*) {
    entered.Close();
    release.Wait();
    return true;
  }
  LARIMO_METHODS(HoldHandshaking, LARIMO_METHOD(HandshakingEnter))
};

// Closes `queued` once a mutation that `matches` is queued on the machine.
class QueuedWatch final : public machine::TracerNoOp {
 public:
  explicit QueuedWatch(std::function<bool(const machine::Mutation&)> matches)
      : matches_(std::move(matches)) {
    id = "queued-watch";
  }
  void MutationQueued(machine::Api&, const std::shared_ptr<machine::Mutation>& mutation) override {
    if (matches_(*mutation)) queued.Close();
  }
  base::Signal queued;

 private:
  std::function<bool(const machine::Mutation&)> matches_;
};

// Starts a server over a source of three states, after `prepare` when
// given, and makes a raw connection (its methods registered by
// `prepare_client`) its handshaken client.
std::shared_ptr<base::RpcEndpoint> ServeHandshaken(
    Pair& pair, const std::function<void(Server&)>& prepare = {},
    const std::function<void(base::RpcEndpoint&)>& prepare_client = {}) {
  const states::ServerStatesDef& ss = states::ServerStates;
  pair.source = NewSource(3);
  pair.server = MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
  if (prepare) prepare(*pair.server);
  pair.server->Start(nullptr);
  EXPECT_TRUE(pair.server->mach->When1(ss.RpcReady).WaitFor(kWait));
  MsgSrvHello hello;
  MsgEmpty empty;
  std::shared_ptr<base::RpcEndpoint> client = DialRaw(*pair.server, prepare_client);
  EXPECT_TRUE(client
                  ->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "first", .SyncSchema = true}, hello)
                  .ok());
  EXPECT_TRUE(client->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  EXPECT_TRUE(pair.server->mach->WhenQueueEnds().WaitFor(kWait));
  EXPECT_TRUE(pair.server->mach->Is(S{ss.ClientConnected, ss.HandshakeDone}));
  return client;
}

// The handshaken connection `next` is the server's client: it stays
// connected, gets answers and moves the source.
void ExpectServedClient(const Pair& pair, base::RpcEndpoint& next) {
  const states::ServerStatesDef& ss = states::ServerStates;
  MsgSrvMutation reply;
  EXPECT_TRUE(next.Call(base::Background(), kServerAdd, MsgCliMutation{.States = {2}}, reply).ok());
  ASSERT_TRUE(pair.server->mach->WhenQueueEnds().WaitFor(kWait));
  EXPECT_TRUE(pair.server->mach->Is(S{ss.ClientConnected, ss.HandshakeDone}))
      << pair.server->mach->StringAll();
  EXPECT_FALSE(next.Disconnected().IsClosed());
  EXPECT_TRUE(pair.source->Is1("S1"));
}

// The handshaken client ends (its connection closed, or by a goodbye) while
// the next connection, past the gate, has not yet had its Hello taken: the
// end must leave ClientConnected and the id of its Hello to that
// connection, whose handshake requires them.
TEST(RpcLoopback, TheClientsEndBeforeTheNextHelloLeavesTheNextOneConnected) {
  for (bool goodbye : {false, true}) {
    SCOPED_TRACE(goodbye ? "goodbye" : "connection closed");
    Pair pair;
    std::shared_ptr<base::RpcEndpoint> first = ServeHandshaken(pair);
    ASSERT_FALSE(testing::Test::HasFailure());
    Server& server = *pair.server;
    MsgSrvHello hello;
    MsgEmpty empty;

    // The next connection's Hello stops inside its Handshaking transition,
    // before that takes the first client's HandshakeDone.
    HoldHandshaking hold;
    server.mach->HandlerTimeout = 3 * kWait;
    ASSERT_TRUE(server.mach->HandlersBind(&hold).ok());
    auto removal = std::make_shared<QueuedWatch>(
        [](const machine::Mutation& m) { return m.type == machine::MutationType::kRemove; });
    ASSERT_TRUE(server.mach->BindTracer(removal).ok());
    std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
    base::Result<void> next_hello;
    std::thread hello_caller([&] {
      next_hello = next->Call(base::Background(), kServerHello,
                              MsgCliHello{.Id = "next", .SyncSchema = true}, hello);
    });
    ASSERT_TRUE(hold.entered.WaitFor(kWait));
    // The first client's end is queued behind that transition.
    if (goodbye) {
      EXPECT_TRUE(first->Call(base::Background(), kServerBye, MsgEmpty{}, empty).ok());
    } else {
      first->Close();
    }
    ASSERT_TRUE(removal->queued.WaitFor(kWait));
    hold.release.Close();
    hello_caller.join();
    ASSERT_TRUE(next_hello.ok()) << next_hello.error().Message();

    ASSERT_TRUE(next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
    ExpectServedClient(pair, *next);
    next->Close();
    // The released handler may still be returning from its wait.
    server.Stop(nullptr, true);
    EXPECT_TRUE(server.mach->WhenHandlersEnded().WaitFor(kWait));
  }
}

// A client that says goodbye and the next one, handshaken at once: the
// goodbye is answered, and its late end of the first session must leave the
// next one alone.
TEST(RpcLoopback, TheNextClientKeepsItsSessionAfterTheLastOnesGoodbye) {
  Pair pair;
  std::shared_ptr<base::RpcEndpoint> first = ServeHandshaken(pair);
  ASSERT_FALSE(testing::Test::HasFailure());
  Server& server = *pair.server;
  MsgSrvHello hello;
  MsgEmpty empty;
  base::Result<void> bye = first->Call(base::Background(), kServerBye, MsgEmpty{}, empty);
  EXPECT_TRUE(bye.ok()) << bye.error().Message();

  std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
  ASSERT_TRUE(next->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "next", .SyncSchema = true}, hello)
                  .ok());
  ASSERT_TRUE(next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  ASSERT_TRUE(first->Disconnected().WaitFor(kWait));
  // The goodbye's closing task ends within about 220 ms of its answer.
  EXPECT_FALSE(server.mach->WhenNot1(states::ServerStates.HandshakeDone).WaitFor(500ms))
      << server.mach->StringAll();
  ExpectServedClient(pair, *next);
  next->Close();
}

// Holds the server's MetricSync, which a Sync adds, in its handler until
// released: the server's queue waits behind it.
struct HoldMetricSync {
  base::Signal entered;
  base::Signal release;
  void MetricSyncState(machine::Event*) {
    entered.Close();
    release.Wait();
  }
  LARIMO_METHODS(HoldMetricSync, LARIMO_METHOD(MetricSyncState))
};

// A Hello that reaches a busy server takes over from the handshaken client:
// the new connection's Handshake may not come before the old client's
// HandshakeDone has ended, or that end closes the new client instead.
TEST(RpcLoopback, AHelloWhileTheServerIsBusyDropsOnlyThePreviousClient) {
  Pair pair;
  std::shared_ptr<base::RpcEndpoint> first = ServeHandshaken(pair);
  ASSERT_FALSE(testing::Test::HasFailure());
  Server& server = *pair.server;
  HoldMetricSync hold;
  server.mach->HandlerTimeout = 3 * kWait;
  ASSERT_TRUE(server.mach->HandlersBind(&hold).ok());
  S names = server.mach->StateNames();
  auto done_at = static_cast<int>(
      std::find(names.begin(), names.end(), states::ServerStates.HandshakeDone) - names.begin());
  auto handshake_queued = std::make_shared<QueuedWatch>([done_at](const machine::Mutation& m) {
    return m.type == machine::MutationType::kAdd && m.called == std::vector<int>{done_at};
  });
  ASSERT_TRUE(server.mach->BindTracer(handshake_queued).ok());
  std::thread syncing([&] {
    MsgSrvSync sync;
    (void)first->Call(base::Background(), kServerSync, MsgEmpty{}, sync);
  });
  ASSERT_TRUE(hold.entered.WaitFor(kWait));

  std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
  base::Result<void> next_hello;
  base::Result<void> next_handshake;
  std::thread handshaking([&] {
    MsgSrvHello hello;
    MsgEmpty empty;
    next_hello = next->Call(base::Background(), kServerHello,
                            MsgCliHello{.Id = "next", .SyncSchema = true}, hello);
    if (next_hello.ok()) {
      next_handshake = next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty);
    }
  });
  // Its Handshake comes only once its Hello has been taken, so nothing is
  // queued for it while the queue is held: long enough to see one.
  (void)handshake_queued->queued.WaitFor(500ms);
  hold.release.Close();
  syncing.join();
  handshaking.join();
  ASSERT_TRUE(next_hello.ok()) << next_hello.error().Message();
  ASSERT_TRUE(next_handshake.ok()) << next_handshake.error().Message();
  EXPECT_TRUE(first->Disconnected().WaitFor(kWait));
  ExpectServedClient(pair, *next);
  next->Close();
  server.Stop(nullptr, true);
  EXPECT_TRUE(server.mach->WhenHandlersEnded().WaitFor(kWait));
}

// The server's side of a connection, watched and steered by the test: it
// tells when its reading began (the server serves it then), and once
// `fail_writes` is set a write waits for `release` and fails, as a write to
// a client that stopped reading fails at its deadline.
struct ConnControl {
  base::Signal reading;
  std::atomic<bool> fail_writes{false};
  base::Signal write_held;
  base::Signal release;
};

class ControlledConn final : public base::WrappedConn {
 public:
  ControlledConn(std::unique_ptr<base::Conn> inner, std::shared_ptr<ConnControl> control)
      : WrappedConn(std::move(inner)), control_(std::move(control)) {}
  base::Result<size_t> Read(char* data, size_t size) override {
    control_->reading.Close();
    return WrappedConn::Read(data, size);
  }
  base::Result<void> Write(std::string_view bytes) override {
    if (control_->fail_writes.load()) {
      control_->write_held.Close();
      control_->release.Wait();
      return base::Error::New("write timed out");
    }
    return WrappedConn::Write(bytes);
  }

 private:
  std::shared_ptr<ConnControl> control_;
};

// A TCP listener whose connections are ControlledConns, the n-th one
// steered by controls[n].
class ControlledListener final : public base::Listener {
 public:
  ControlledListener(std::unique_ptr<base::Listener> inner,
                     std::vector<std::shared_ptr<ConnControl>> controls)
      : inner_(std::move(inner)), controls_(std::move(controls)) {}
  base::Result<std::unique_ptr<base::Conn>> Accept() override {
    std::unique_ptr<base::Conn> conn = TRY(inner_->Accept());
    if (accepted_ >= controls_.size()) return conn;
    return std::unique_ptr<base::Conn>(
        std::make_unique<ControlledConn>(std::move(conn), controls_[accepted_++]));
  }
  base::Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }

 private:
  std::unique_ptr<base::Listener> inner_;
  std::vector<std::shared_ptr<ConnControl>> controls_;
  size_t accepted_ = 0;  // the accepting thread's own
};

// A push to the handshaken client fails (its write timed out) while the
// next connection is served before its Hello: the failure ends that
// client's session, and leaves ClientConnected to the next one, whose
// handshake requires it.
TEST(RpcLoopback, AFailedPushLeavesTheNextConnectionItsHandshake) {
  const states::ServerStatesDef& ss = states::ServerStates;
  auto first_conn = std::make_shared<ConnControl>();
  auto next_conn = std::make_shared<ConnControl>();
  Pair pair;
  pair.source = NewSource(3);
  pair.server = MUST(Server::New(base::Background(), "", "test", pair.source, nullptr));
  Server& server = *pair.server;
  server.SetListener(std::make_unique<ControlledListener>(MUST(base::ListenTcp("127.0.0.1:0")),
                                                          std::vector{first_conn, next_conn}));
  server.SetPushInterval(10ms);
  server.Start(nullptr);
  ASSERT_TRUE(server.mach->When1(ss.RpcReady).WaitFor(kWait));
  MsgSrvHello hello;
  MsgEmpty empty;
  std::shared_ptr<base::RpcEndpoint> first = DialRaw(server);
  ASSERT_TRUE(first
                  ->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "first", .SyncSchema = true}, hello)
                  .ok());
  ASSERT_TRUE(first->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  ASSERT_TRUE(server.mach->WhenQueueEnds().WaitFor(kWait));
  ASSERT_TRUE(server.mach->Is(S{ss.ClientConnected, ss.HandshakeDone}));

  // The next push to the first client waits in its write.
  first_conn->fail_writes.store(true);
  pair.source->Add1("S0");
  ASSERT_TRUE(first_conn->write_held.WaitFor(kWait));
  std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
  ASSERT_TRUE(next_conn->reading.WaitFor(kWait));
  first_conn->release.Close();
  ASSERT_TRUE(first->Disconnected().WaitFor(kWait));

  ASSERT_TRUE(next->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "next", .SyncSchema = true}, hello)
                  .ok());
  ASSERT_TRUE(next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  ExpectServedClient(pair, *next);
  next->Close();
}

// A listening server serves at most its cap of connections past their
// Hello, also when many Hellos come at once: the rest are refused. A
// burst races the serving tasks' start, so it is sent a few times.
TEST(RpcLoopback, HellosThatComeAtOnceKeepToTheServedCap) {
  constexpr int kCap = 2;
  constexpr int kConnections = 48;
  constexpr int kBursts = 5;
  for (int burst = 0; burst < kBursts; ++burst) {
    SCOPED_TRACE(burst);
    Pair pair;
    pair.source = NewSource(3);
    pair.server =
        MUST(Server::New(base::Background(), "127.0.0.1:0", "test", pair.source, nullptr));
    pair.server->max_served_connections = kCap;
    pair.server->Start(nullptr);
    ASSERT_TRUE(pair.server->mach->When1(states::ServerStates.RpcReady).WaitFor(kWait));
    std::vector<std::shared_ptr<base::RpcEndpoint>> peers;
    for (int i = 0; i < kConnections; ++i) peers.push_back(DialRaw(*pair.server));
    base::Signal go;
    std::vector<std::string> answers(kConnections);
    std::vector<std::thread> callers;
    for (int i = 0; i < kConnections; ++i) {
      callers.emplace_back([&, i] {
        go.Wait();
        MsgSrvHello hello;
        base::Result<void> said = peers[i]->Call(
            base::Background(), kServerHello,
            MsgCliHello{.Id = "peer" + std::to_string(i), .SyncSchema = true}, hello);
        answers[i] = said.ok() ? "ok" : said.error().Message();
      });
    }
    go.Close();
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "ok"), kCap);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), ErrTooManyConns.Message()),
              kConnections - kCap);
    for (const std::shared_ptr<base::RpcEndpoint>& peer : peers) peer->Close();
  }
}

// The gap a test runs the next connection's Hello and Handshake in: a
// change of the session between its decision and its removal.
struct SessionGap {
  std::atomic<bool> reached{false};
  base::Signal entered;     // closed once `next` runs
  base::Signal next_waits;  // a step of the next session waits for the change
  base::Signal next_done;   // the next Handshake was answered (or not sent)
  std::mutex mu;
  std::function<void()> next;  // guarded by mu
  std::thread caller;          // written before `entered` closes

  // Installs the seams on `server`, which has not started: the first
  // `step` runs `next` on a thread of its own and goes on once that is
  // done or waits for it.
  static void Install(Server& server, const std::shared_ptr<SessionGap>& gap,
                      std::string_view step) {
    server.session_step_hook = [gap, step](std::string_view reached_step) {
      if (reached_step != step || gap->reached.exchange(true)) return;
      std::function<void()> next;
      {
        std::lock_guard lock(gap->mu);
        next = gap->next;
      }
      if (!next) return;
      gap->caller = std::thread(std::move(next));
      gap->entered.Close();
      base::WaitAny(base::Background(), std::chrono::steady_clock::now() + kWait,
                    {gap->next_done, gap->next_waits});
    };
    server.session_wait_hook = [gap] { gap->next_waits.Close(); };
  }
};

// A change of the session decides what to remove (the first client's end:
// ClientConnected, or only HandshakeDone while another connection is
// served; a goodbye; the goodbye's late removal of HandshakeDone), then
// removes it. The next connection's Hello and Handshake must come before
// the decision or wait for the removal: run in between, they lose their
// session to a removal meant for the last one.
TEST(RpcLoopback, TheNextSessionOutlivesTheLastOnesEndDecidedBeforeIt) {
  struct Case {
    const char* name;
    std::string_view step;
    bool next_past_gate;  // the next connection is served before the end
    bool goodbye;
  };
  const Case cases[] = {
      {"end, next connection served before it", "end", true, false},
      {"end, next connection comes meanwhile", "end", false, false},
      {"goodbye", "bye", false, true},
      {"goodbye's late removal", "bye-task", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    auto gap = std::make_shared<SessionGap>();
    std::shared_ptr<base::RpcEndpoint> first =
        ServeHandshaken(pair, [&](Server& server) { SessionGap::Install(server, gap, c.step); });
    Server& server = *pair.server;
    ASSERT_TRUE(server.mach->Is(
        S{states::ServerStates.ClientConnected, states::ServerStates.HandshakeDone}));
    std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
    base::Result<void> next_hello;
    base::Result<void> next_handshake;
    auto hello = [&] {
      MsgSrvHello answer;
      next_hello = next->Call(base::Background(), kServerHello,
                              MsgCliHello{.Id = "next", .SyncSchema = true}, answer);
    };
    auto handshake = [&] {
      MsgEmpty empty;
      if (next_hello.ok()) {
        next_handshake = next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty);
      }
      gap->next_done.Close();
    };
    HoldHandshaking hold;
    std::thread held_hello;
    {
      std::lock_guard lock(gap->mu);
      gap->next = [&] {
        hello();
        handshake();
      };
    }
    if (c.next_past_gate) {
      // Its Hello stops inside Handshaking, before that takes the first
      // client's HandshakeDone, and goes on in the gap.
      server.mach->HandlerTimeout = 3 * kWait;
      ASSERT_TRUE(server.mach->HandlersBind(&hold).ok());
      held_hello = std::thread(hello);
      ASSERT_TRUE(hold.entered.WaitFor(kWait));
      std::lock_guard lock(gap->mu);
      gap->next = [&] {
        hold.release.Close();
        held_hello.join();
        handshake();
      };
    }

    MsgEmpty empty;
    if (c.goodbye) {
      EXPECT_TRUE(first->Call(base::Background(), kServerBye, MsgEmpty{}, empty).ok());
    } else {
      first->Close();
    }
    ASSERT_TRUE(gap->entered.WaitFor(kWait));
    gap->caller.join();
    ASSERT_TRUE(next_hello.ok()) << next_hello.error().Message();
    ASSERT_TRUE(next_handshake.ok()) << next_handshake.error().Message();
    ASSERT_TRUE(first->Disconnected().WaitFor(kWait));
    if (c.goodbye) {
      // The goodbye's closing task ends within about 220 ms of its answer.
      EXPECT_FALSE(server.mach->WhenNot1(states::ServerStates.HandshakeDone).WaitFor(500ms))
          << server.mach->StringAll();
    }
    ExpectServedClient(pair, *next);
    next->Close();
    server.Stop(nullptr, true);
    EXPECT_TRUE(server.mach->WhenHandlersEnded().WaitFor(kWait));
  }
}

// A client that takes a schema change and never answers holds the export
// lock, and so mutations and the next Hello, only until the call's
// deadline: then its connection is closed and the source gets the error.
TEST(RpcLoopback, AClientThatNeverAnswersASchemaChangeIsDroppedAtItsDeadline) {
  Pair pair;
  base::Signal taken;
  base::Signal release;
  struct ReleaseAtEnd {
    base::Signal& release;
    ~ReleaseAtEnd() { release.Close(); }
  } release_at_end{release};
  std::shared_ptr<base::RpcEndpoint> stalled = ServeHandshaken(
      pair, [](Server& server) { server.schema_change_timeout = 300ms; },
      [&](base::RpcEndpoint& client) {
        client.Handle<MsgSrvHello, MsgEmpty>(
            std::string(kClientSchemaChange),
            // The connection's thread may outlive the test: it keeps the
            // signals' own handles.
            [taken, release](const std::shared_ptr<base::RpcEndpoint>&, const MsgSrvHello&,
                             MsgEmpty&) {
              taken.Close();
              release.Wait();
              return base::Error();
            });
      });
  ASSERT_FALSE(testing::Test::HasFailure());
  machine::Schema schema = pair.source->Schema();
  schema["Extra"] = machine::State{};
  S names = pair.source->StateNames();
  names.push_back("Extra");
  ASSERT_TRUE(pair.source->SetSchema(schema, names).IsNil());
  ASSERT_TRUE(taken.WaitFor(kWait));

  // Well past the call's deadline: a Hello still waiting then would wait
  // as long as the stalled client.
  std::shared_ptr<base::RpcEndpoint> next = DialRaw(*pair.server);
  MsgSrvHello hello;
  base::Result<void> said =
      next->CallUntil(base::Background(), std::chrono::steady_clock::now() + kWait, kServerHello,
                      MsgCliHello{.Id = "next", .SyncSchema = true}, hello);
  ASSERT_TRUE(said.ok()) << said.error().Message();
  EXPECT_EQ(hello.Serialized.StateNames, names);
  // Let go, the stalled client answers on a connection the server closed.
  release.Close();
  EXPECT_TRUE(stalled->Disconnected().WaitFor(kWait));
  EXPECT_TRUE(pair.source->Is1("Exception")) << pair.source->StringAll();
  MsgEmpty empty;
  base::Result<void> handshake =
      next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty);
  ASSERT_TRUE(handshake.ok()) << handshake.error().Message() << pair.server->mach->StringAll();
  ExpectServedClient(pair, *next);
  next->Close();
}

// A second Hello on the handshaken client's own connection starts its
// handshake again, which ends the session it had: the server closes that
// connection (the answer may not reach it) and serves the next client.
TEST(RpcLoopback, ASecondHelloOnTheHandshakenConnectionEndsItsSession) {
  const states::ServerStatesDef& ss = states::ServerStates;
  Pair pair;
  std::shared_ptr<base::RpcEndpoint> first = ServeHandshaken(pair);
  ASSERT_FALSE(testing::Test::HasFailure());
  Server& server = *pair.server;
  MsgSrvHello hello;
  (void)first->CallUntil(base::Background(), std::chrono::steady_clock::now() + kWait, kServerHello,
                         MsgCliHello{.Id = "first", .SyncSchema = true}, hello);
  ASSERT_TRUE(first->Disconnected().WaitFor(kWait));
  ASSERT_TRUE(server.mach->WhenQueueEnds().WaitFor(kWait));
  EXPECT_FALSE(server.mach->Is1(ss.HandshakeDone)) << server.mach->StringAll();

  std::shared_ptr<base::RpcEndpoint> next = DialRaw(server);
  MsgEmpty empty;
  ASSERT_TRUE(next->Call(base::Background(), kServerHello,
                         MsgCliHello{.Id = "next", .SyncSchema = true}, hello)
                  .ok());
  ASSERT_TRUE(next->Call(base::Background(), kServerHandshake, MsgEmpty{}, empty).ok());
  ExpectServedClient(pair, *next);
  EXPECT_EQ(server.ClientId(), "next");
  next->Close();
}

}  // namespace server_test
}  // namespace morvex::rpc
