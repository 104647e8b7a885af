/*
 * Runs whole network graphs in one process, joined by UDP on loopback, and checks that a
 * receiver's record comes to match a machine traced elsewhere. The usual path is to trace a
 * machine on one graph, give the other its schema, emit to the other's address and then change the
 * machine. Delivery is asynchronous, so results are polled until they hold or time runs out. Other
 * tests lose datagrams, refuse dials or write hand-made packets to a receiver's socket, and read
 * the metric counters to learn how each was handled.
 */
#include "morvex/pkg/graph/network/network_graph.h"

#include <gtest/gtest.h>

#include "base/context/context.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/update.h"

namespace morvex::graph::network {
namespace network_graph_test {

using machine::S;
using machine::State;
using namespace std::chrono_literals;

// Sleeps below are given as multiples of this interval, so changing it keeps their relation to the
// pushes.
constexpr auto kPush = 20ms;

// Tests add A again and again without removing it, and it is the state marked multi. C removes B,
// which gives one mutation that touches two states.
machine::Schema TestSchema() {
  return {{"A", State{.multi = true}}, {"B", State{}}, {"C", State{.remove = S{"B"}}}};
}

// Waits for `done` up to `limit`; the condition is a remote process's
// effect, which no local signal announces.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 10s) {
  // The condition may be called many times, so it must bear repetition. The steady clock keeps the
  // limit right when the system time is changed.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the deadline catches a condition that came true during the final sleep.
  return done();
}

// Graphs and machines made by the helpers all hang off ctx_, which TearDown cancels. That happens
// after the test body has returned and its local variables are gone, so a callback that refers to
// locals must be stopped inside the body.
class NetworkGraphTest : public ::testing::Test {
 protected:
  std::shared_ptr<NetworkGraph> Net(NetworkGraphOpts opts = {}) {
    // A zero interval counts as unset, so a test that passes its own options still gets the short
    // one.
    if (opts.PushInterval.count() == 0) opts.PushInterval = kPush;
    // Port 0 lets the system pick a free port, so tests have to ask Addr() for the real one.
    base::Result<std::shared_ptr<NetworkGraph>> net =
        NewNetworkGraph(ctx_, "127.0.0.1:0", Graph::New(nullptr), std::move(opts));
    EXPECT_TRUE(net.ok()) << net.error().Message();
    return *net;
  }
  std::shared_ptr<machine::Machine> Mach(std::string id) {
    machine::Schema schema = TestSchema();
    return machine::Machine::New(ctx_, schema, machine::Opts{.id = std::move(id)});
  }
  // The hash comes from the machine's own schema, since that is the one its updates carry. The
  // state names go along because updates refer to states by index, and the receiver needs the same
  // order to place the ticks.
  void ShareSchema(NetworkGraph& to, const machine::Api& mach) {
    machine::Schema schema = mach.Schema();
    to.AddSchema(helpers::SchemaHash(&schema), SchemaInfo{schema, mach.StateNames()});
  }
  // Whether the receiver's record of `mach` has the machine's clock.
  static bool Matches(const NetworkGraph& receiver, const machine::Api& mach) {
    // There may be no record yet, or one without a serialized state, and both count as no match.
    // The machine is read live, so callers finish their changes first.
    std::optional<types::Machine> record = receiver.graph()->Machine(mach.Id());
    return record && record->Serialized && record->Serialized->time == mach.Time() &&
           record->Serialized->tags == mach.Tags();
  }

  // Members are initialised in the order of declaration, so this one must stay above ctx_, which
  // is taken from it.
  base::CancellableContext ctx_cancel_ = base::WithCancel(base::Background());
  base::Context ctx_ = ctx_cancel_.ctx;
  void TearDown() override { ctx_cancel_.cancel(); }
};

TEST_F(NetworkGraphTest, AReceiverFollowsTheEmitter) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  // The receiver must know the schema before the first update arrives, or it would only note the
  // hash as missing and make no record.
  ShareSchema(*b, *mach);
  a->EmitToAddr(b->Addr());
  ASSERT_TRUE(Eventually([&] { return a->Sinks().size() == 1; }));
  EXPECT_EQ(a->Sinks(), (std::vector<std::string>{b->Addr()}));
  mach->Add1("A");
  mach->Add1("B");
  mach->SetTags({"t1"});
  mach->Add1("A");
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));
  mach->Add1("C");  // removes B
  mach->SetTags({});
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));
  // No resend was asked for, so the match was not reached through the recovery path.
  EXPECT_EQ(b->MetricResendRequests.load(), 0u);
  std::optional<types::Machine> record = b->graph()->Machine("m1");
  EXPECT_EQ(record->SchemaHash, a->graph()->Machine("m1")->SchemaHash);
  // The first successful connection counts as a reconnect too, hence 1 and not 0.
  EXPECT_EQ(a->MetricReconnects.load(), 1u);
}

// The emitter sends to b alone, and b does not trace the machine itself, so whatever reaches c was
// passed on from b's record. The second change comes after c has caught up, which covers a later
// update as well as the first.
TEST_F(NetworkGraphTest, RelaysPassUpdatesOn) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net(), c = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  ShareSchema(*b, *mach);
  ShareSchema(*c, *mach);
  a->EmitToAddr(b->Addr());
  b->EmitToAddr(c->Addr());
  mach->Add1("A");
  mach->SetTags({"x"});
  EXPECT_TRUE(Eventually([&] { return Matches(*c, *mach); }));
  mach->Add1("B");
  EXPECT_TRUE(Eventually([&] { return Matches(*c, *mach); }));
}

TEST_F(NetworkGraphTest, UnknownSchemasAreRememberedAsMissing) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  a->EmitToAddr(b->Addr());
  mach->Add1("A");
  machine::Schema schema = mach->Schema();
  std::string hash = helpers::SchemaHash(&schema);
  ASSERT_TRUE(Eventually([&] { return b->MissingSchemas().contains(hash); }));
  EXPECT_FALSE(b->graph()->Machine("m1").has_value());
  // Tracing a local machine of that schema fills the store.
  ASSERT_TRUE(b->TraceMach(Mach("local")).ok());
  // The local machine has another id but the same schema, so its hash is the same. No polling is
  // needed, because TraceMach has filled the store by the time it returns.
  EXPECT_FALSE(b->MissingSchemas().contains(hash));
  EXPECT_TRUE(b->HasSchema(hash));
}

// A connection that loses every other datagram it is given, as a network
// would: the writer thinks it was sent.
class LossyConn final : public packet::Conn {
 public:
  explicit LossyConn(std::unique_ptr<packet::Conn> conn) : conn_(std::move(conn)) {}
  base::Result<size_t> Read(std::span<char> buffer) override { return conn_->Read(buffer); }
  base::Result<size_t> Write(std::string_view payload) override {
    // The exchange returns the old flag and stores its opposite. Starting from false, the first
    // write goes through and sets true, the second is swallowed and sets false, and so on. The
    // flag does not move while lossy is off. Reads are passed on untouched, so what comes back
    // over this connection is not thinned out.
    if (lossy.load() && lose_.exchange(!lose_.load())) return payload.size();
    return conn_->Write(payload);
  }
  // Static, because the graph owns the connection once it is dialled and the test has no other
  // handle on it. It applies to all instances and keeps its value after a test, so the test sets
  // it itself.
  static inline std::atomic<bool> lossy{true};
  void Close() override { conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  void SetReadDeadline(packet::Deadline d) override { conn_->SetReadDeadline(d); }
  void SetWriteDeadline(packet::Deadline d) override { conn_->SetWriteDeadline(d); }

 private:
  std::unique_ptr<packet::Conn> conn_;
  std::atomic<bool> lose_{false};
};

TEST_F(NetworkGraphTest, LostDatagramsAreRecoveredByResends) {
  NetworkGraphOpts lossy;
  lossy.Dial = [](std::string_view address) -> base::Result<std::unique_ptr<packet::Conn>> {
    std::unique_ptr<packet::Conn> conn = TRY(packet::DialUdp(address));
    return std::unique_ptr<packet::Conn>(std::make_unique<LossyConn>(std::move(conn)));
  };
  std::shared_ptr<NetworkGraph> a = Net(std::move(lossy)), b = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  ShareSchema(*b, *mach);
  a->EmitToAddr(b->Addr());
  LossyConn::lossy = true;
  for (int i = 0; i < 10; ++i) {
    mach->Add1("A");
    // Two push intervals between changes let each one go out in a push of its own. Without the
    // pause the ten adds could merge into very few datagrams, with too few losses to provoke a
    // resend.
    std::this_thread::sleep_for(kPush * 2);
  }
  // A lost full state is only made good by the next change: one more,
  // through a network that loses nothing now.
  LossyConn::lossy = false;
  mach->Add1("B");
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));
  EXPECT_GT(b->MetricResendRequests.load(), 0u);
  EXPECT_GT(a->MetricResendsHandled.load(), 0u);
}

// With the drop switch, failed pushes carry their changes over to the next
// one: tags included.
TEST_F(NetworkGraphTest, DroppedBroadcastsLoseNothing) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  ShareSchema(*b, *mach);
  a->EmitToAddr(b->Addr());
  // The switch stays on during the final wait as well, so the match has to be reached although
  // later pushes may still fail.
  a->TestBroadcastRandomDrops = true;
  for (int i = 0; i < 20; ++i) {
    mach->Add1("A");
    mach->SetTags({"tag" + std::to_string(i)});
    // At half an interval per step, about two changes fall into each push, and twenty steps span
    // some ten pushes.
    std::this_thread::sleep_for(kPush / 2);
  }
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));
}

TEST_F(NetworkGraphTest, StaleUpdatesAndForeignFullStatesAreDropped) {
  std::shared_ptr<NetworkGraph> b = Net();
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ShareSchema(*b, *mach);
  machine::Schema schema = mach->Schema();
  std::string hash = helpers::SchemaHash(&schema);
  std::unique_ptr<packet::Conn> raw = *packet::DialUdp(b->Addr());
  // A first update with absolute ticks: the first state at 3, queue tick
  // 1 + 4.
  machine::Time want(mach->StateNames().size(), 0);
  want[0] = 3;
  // The checksum covers the values after the update is applied, so the queue tick enters it as 5
  // although the message carries 4. It has to be right, since the test later expects that no
  // resend was requested.
  types::MsgGraphUpdate first{.Update = rpc::MsgSrvUpdate{.Indexes = {0},
                                                          .Ticks = {3},
                                                          .QueueTick = 4,
                                                          .MachTick = 0,
                                                          .Checksum = rpc::Checksum(0, 5, 3)},
                              .MachId = "m1",
                              .MTimeSum = 3,
                              .SchemaHash = hash};
  ASSERT_TRUE(raw->Write(EncodeUpdate(first, Encoding::kMsgpack)).ok());
  ASSERT_TRUE(Eventually([&] {
    std::optional<types::Machine> r = b->graph()->Machine("m1");
    return r && r->Serialized->time == want;
  }));
  // This differs from the accepted update in its time sum alone, 2 against the recorded 3, so age
  // is the one reason to drop it. The receiver is ahead here, so it must not ask for a resend.
  types::MsgGraphUpdate stale = first;
  stale.MTimeSum = 2;
  ASSERT_TRUE(raw->Write(EncodeUpdate(stale, Encoding::kMsgpack)).ok());
  EXPECT_TRUE(Eventually([&] { return b->MetricUpdateTooOld.load() == 1; }));
  EXPECT_EQ(b->MetricResendRequests.load(), 0u);

  // Full states for other state names or unknown machines change nothing.
  machine::Serialized other{.id = "m1", .state_names = {"X", "Y", "Z"}, .time = {9, 9, 9}};
  machine::Serialized unknown{.id = "nobody", .state_names = {"A"}, .time = {1}};
  ASSERT_TRUE(raw->Write(EncodeFullState(other, Encoding::kMsgpack)).ok());
  ASSERT_TRUE(raw->Write(EncodeFullState(unknown, Encoding::kMsgpack)).ok());
  // A fitting one is taken over; it is the last of the three, so once it
  // shows the others were seen.
  machine::Time fitting(mach->StateNames().size(), 1);
  fitting[0] = 5;
  machine::Serialized fits{
      .id = "m1", .state_names = mach->StateNames(), .time = fitting, .queue_tick = 9};
  ASSERT_TRUE(raw->Write(EncodeFullState(fits, Encoding::kMsgpack)).ok());
  // Queue tick 9 marks the arrival, since the earlier update left 5. A full state's queue tick is
  // taken as it is, without the 1 that is added for an update.
  ASSERT_TRUE(Eventually([&] { return b->graph()->Machine("m1")->Serialized->queue_tick == 9; }));
  EXPECT_EQ(b->graph()->Machine("m1")->Serialized->time, fitting);
  // The time sum is the total of all ticks: 5 for the first state and 1 for each of the others.
  // With four states that would be 5 + 4 - 1 = 8.
  EXPECT_EQ(b->graph()->Machine("m1")->MTimeSum, 5u + fitting.size() - 1);
  EXPECT_FALSE(b->graph()->Machine("nobody").has_value());
}

TEST_F(NetworkGraphTest, SinksEmitOnceAndCanBeEmittedToAgain) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net();
  EXPECT_TRUE(a->Broadcast(types::MsgGraphUpdate{.MachId = "x"}).ok());  // no sinks
  base::CancellableContext first = a->EmitToAddr(b->Addr());
  EXPECT_FALSE(first.ctx.Err());
  // An address that already has a sink yields a context that is cancelled from the start, which
  // tells the caller that no second sink was made.
  base::CancellableContext second = a->EmitToAddr(b->Addr());
  EXPECT_TRUE(second.ctx.Err());
  first.cancel();
  ASSERT_TRUE(Eventually([&] { return a->Sinks().empty(); }));
  base::CancellableContext third;
  // The address may not be free at once after the cancel, so this asks again until it gets a live
  // context. Refused attempts add no sink, which the final count of 1 confirms.
  ASSERT_TRUE(Eventually([&] {
    third = a->EmitToAddr(b->Addr());
    return !third.ctx.Err();
  }));
  EXPECT_EQ(a->Sinks().size(), 1u);
}

TEST_F(NetworkGraphTest, DialFailuresBackOff) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> calls;
  NetworkGraphOpts opts;
  // The graph dials from its own task as well as from EmitToAddr, so the mutex guards the list.
  // The lambda refers to locals declared before the graph, which therefore outlive the test's
  // pointer to it.
  opts.Dial = [&](std::string_view) -> base::Result<std::unique_ptr<packet::Conn>> {
    std::lock_guard lock(mu);
    calls.push_back(std::chrono::steady_clock::now());
    return base::Error::New("refused");
  };
  std::shared_ptr<NetworkGraph> a = Net(std::move(opts));
  base::CancellableContext sink = a->EmitToAddr("127.0.0.1:9");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return calls.size() >= 5;
  }));
  sink.cancel();
  std::lock_guard lock(mu);
  // The first two are EmitToAddr's own dial and the sink task's first.
  for (size_t i = 2; i < 5; ++i) {
    auto gap = calls[i] - calls[i - 1];
    // The required wait doubles per failure: the gaps before calls 2, 3 and 4 are at least 1, 2
    // and 4 times kSinkBackoffStart. There is no upper bound, because a busy machine may stretch
    // them.
    EXPECT_GE(gap, kSinkBackoffStart * (1 << (i - 2))) << i;
  }
  EXPECT_EQ(a->MetricReconnects.load(), 0u);
}

TEST_F(NetworkGraphTest, SealedNetworksDropReplaysFromAnyPort) {
  std::vector<uint8_t> key(32, 7);
  std::shared_ptr<packet::Cipher> cipher = *packet::Cipher::New(1, key);
  // Both graphs share one cipher object and so one drop counter, which is why the checks below
  // compare with a value read beforehand.
  std::shared_ptr<NetworkGraph> a = Net({.Cipher = cipher}), b = Net({.Cipher = cipher});
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  ShareSchema(*b, *mach);
  a->EmitToAddr(b->Addr());
  mach->Add1("A");
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));

  // A captured packet re-sent from two other ports is dropped both times.
  machine::Schema schema = mach->Schema();
  types::MsgGraphUpdate update{.MachId = "m1", .SchemaHash = helpers::SchemaHash(&schema)};
  // A new nonce source gives this packet a sender prefix of its own, apart from the emitter's. The
  // first of three sends is therefore accepted and the other two are replays, which makes the
  // count rise by 2.
  std::string packet =
      *cipher->Seal(packet::NonceSource::New(), EncodeUpdate(update, Encoding::kMsgpack));
  int64_t dropped = cipher->MetricDropped.load();
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<packet::Conn> raw = *packet::DialUdp(b->Addr());
    ASSERT_TRUE(raw->Write(packet).ok());
  }
  EXPECT_TRUE(Eventually([&] { return cipher->MetricDropped.load() == dropped + 2; }));
  // A plain datagram is dropped as well.
  std::unique_ptr<packet::Conn> plain = *packet::DialUdp(b->Addr());
  ASSERT_TRUE(plain->Write(EncodeUpdate(update, Encoding::kMsgpack)).ok());
  EXPECT_TRUE(Eventually([&] { return cipher->MetricDropped.load() == dropped + 3; }));
}

TEST_F(NetworkGraphTest, JsonNetworksSyncToo) {
  std::shared_ptr<NetworkGraph> a = Net(), b = Net();
  // Both graphs are switched before EmitToAddr, so no update goes out in the other encoding first.
  a->Json = true;
  b->Json = true;
  std::shared_ptr<machine::Machine> mach = Mach("m1");
  ASSERT_TRUE(a->TraceMach(mach).ok());
  ShareSchema(*b, *mach);
  a->EmitToAddr(b->Addr());
  mach->Add1("B");
  mach->SetTags({"j"});
  EXPECT_TRUE(Eventually([&] { return Matches(*b, *mach); }));
}

}  // namespace network_graph_test
}  // namespace morvex::graph::network
