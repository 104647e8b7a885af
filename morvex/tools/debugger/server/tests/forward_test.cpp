// Forwarding to further servers: the back-off, the replay store and its
// bounds, and targets that go down and come back.
#include "morvex/tools/debugger/server/forward.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/rpc/conn.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/debugger/server/server.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"

namespace morvex::tools::debugger::server {
namespace forward_test {

using namespace std::chrono_literals;
using telemetry::dbg::TransitionsToDbg;

TEST(FwdBackoff, DoublesUpToFiveSeconds) {
  std::vector<std::chrono::milliseconds> waits{kFwdBackoffFirst};
  for (int i = 0; i < 5; ++i) waits.push_back(NextFwdBackoff(waits.back()));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 5000ms,
                                                           5000ms}));
}

// A free port for a server that must come back on the same address.
std::string FreeAddr() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::string addr = listener->Addr();
  MUST(listener->Close());
  return addr;
}

server::DbgMsgTx Envelope(int n, size_t trace_bytes = 0) {
  return server::DbgMsgTx{.MsgTx = {.MachineID = "m",
                                    .ID = "t" + std::to_string(n),
                                    .StackTrace = std::string(trace_bytes, 'x')},
                          .ConnId = "c"};
}

std::vector<std::string> Ids(const ReplayMsgs& list) {
  std::vector<std::string> ids;
  for (const auto& envelope : list.msgs) ids.push_back(envelope->MsgTx.ID);
  return ids;
}

TEST(TelemetryReplay, TheHundredAndFirstPushesOutTheOldest) {
  Owner owner;
  // A target nobody listens on: only its bound matters here.
  auto targets = std::make_shared<FwdTargets>(
      FwdTargets{FwdConn::New(owner.mach, FreeAddr(), kDefaultReplayMax)});
  RPCServer receiver(owner.mach, targets);
  ASSERT_EQ(receiver.ReplayMax(), 100);
  for (int n = 0; n < 100; ++n) receiver.AppendMsg(Envelope(n));
  EXPECT_EQ(receiver.ClientMsgs()->msgs.size(), 100u);
  EXPECT_EQ(receiver.ClientMsgs()->msgs.front()->MsgTx.ID, "t0");
  receiver.AppendMsg(Envelope(100));
  std::vector<std::string> ids = Ids(*receiver.ClientMsgs());
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), "t1");
  EXPECT_EQ(ids.back(), "t100");
  size_t bytes = 0;
  for (const auto& envelope : receiver.ClientMsgs()->msgs) bytes += EnvelopeBytes(*envelope);
  EXPECT_EQ(receiver.ClientMsgs()->bytes, bytes);
}

// A snapshot taken before an append still holds what it held, and the
// next one shares those envelopes instead of copying them: an agent keeps
// a thousand transitions for its debugger and appends one per transition.
TEST(TelemetryReplay, SnapshotsShareTheirEnvelopes) {
  Owner owner;
  auto targets = std::make_shared<FwdTargets>(
      FwdTargets{FwdConn::New(owner.mach, FreeAddr(), kDefaultReplayMax)});
  RPCServer receiver(owner.mach, targets);
  for (int n = 0; n < 100; ++n) receiver.AppendMsg(Envelope(n));
  std::shared_ptr<const ReplayMsgs> before = receiver.ClientMsgs();
  receiver.AppendMsg(Envelope(100));
  std::shared_ptr<const ReplayMsgs> after = receiver.ClientMsgs();
  ASSERT_EQ(before->msgs.size(), 100u);
  EXPECT_EQ(before->msgs.front()->MsgTx.ID, "t0");
  EXPECT_EQ(before->msgs.back()->MsgTx.ID, "t99");
  ASSERT_EQ(after->msgs.size(), 100u);
  for (size_t i = 0; i + 1 < after->msgs.size(); ++i) {
    EXPECT_EQ(after->msgs[i].get(), before->msgs[i + 1].get()) << i;
  }
}

// A resent schema replaces its own entry; the next map shares every other
// schema with the snapshot before it.
TEST(TelemetryReplay, SchemaSnapshotsShareTheirSchemas) {
  Owner owner;
  auto targets = std::make_shared<FwdTargets>(
      FwdTargets{FwdConn::New(owner.mach, FreeAddr(), kDefaultReplayMax)});
  RPCServer receiver(owner.mach, targets);
  auto schema = [](std::string id, std::string tag) {
    return server::DbgMsgSchemaFwd{.MsgStruct = {.ID = std::move(id), .Tags = {std::move(tag)}},
                                   .ConnId = "c"};
  };
  for (const char* id : {"a", "b", "c"}) receiver.SetSchema(schema(id, "first"));
  std::shared_ptr<const ReplaySchemas> before = receiver.ClientSchemas();
  receiver.SetSchema(schema("b", "again"));
  std::shared_ptr<const ReplaySchemas> after = receiver.ClientSchemas();
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ(after->at("a").get(), before->at("a").get());
  EXPECT_EQ(after->at("c").get(), before->at("c").get());
  EXPECT_EQ(after->at("b")->MsgStruct.Tags, std::vector<std::string>{"again"});
  EXPECT_EQ(before->at("b")->MsgStruct.Tags, std::vector<std::string>{"first"});
}

TEST(TelemetryReplay, LargeTransitionsAreBoundByBytes) {
  Owner owner;
  auto targets = std::make_shared<FwdTargets>(
      FwdTargets{FwdConn::New(owner.mach, FreeAddr(), kDefaultReplayMax)});
  RPCServer receiver(owner.mach, targets);
  constexpr size_t kTrace = 1u << 20;
  for (int n = 0; n < 60; ++n) receiver.AppendMsg(Envelope(n, kTrace));
  std::shared_ptr<const ReplayMsgs> kept = receiver.ClientMsgs();
  EXPECT_LE(kept->bytes, kMaxReplayBytes);
  EXPECT_LT(kept->msgs.size(), 60u);
  // The newest stay, without a gap.
  EXPECT_EQ(kept->msgs.back()->MsgTx.ID, "t59");
  EXPECT_EQ(kept->msgs.size(), kMaxReplayBytes / EnvelopeBytes(Envelope(0, kTrace)));
}

TEST(TelemetryReplay, EndedConnectionsAreDroppedWholeOldestFirst) {
  Owner owner;
  auto target = FwdConn::New(owner.mach, FreeAddr(), kDefaultReplayMax);
  auto targets = std::make_shared<FwdTargets>(FwdTargets{target});
  std::vector<std::shared_ptr<RPCServer>> receivers;
  for (int sizes : {60, 30, 20, 50}) {
    receivers.push_back(std::make_shared<RPCServer>(owner.mach, targets));
    target->AddStream(receivers.back());
    for (int n = 0; n < sizes; ++n) receivers.back()->AppendMsg(Envelope(n));
  }
  struct Case {
    size_t removed;
    std::vector<size_t> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, {60}},          // 60: kept
           {1, {60, 30}},      // 90: kept
           {2, {30, 20}},      // 110: the oldest, whole, goes
           {3, {30, 20, 50}},  // 100: not more than the bound
       }) {
    SCOPED_TRACE(c.removed);
    target->RemoveStream(receivers[c.removed]);
    EXPECT_EQ(target->DetachedSizes(), c.want);
  }
}

// A connection that ended without a transition has nothing to replay: it
// is not kept, so peers that connect and go again, silent or with only a
// schema, leave nothing behind them.
TEST(TelemetryReplay, EndedConnectionsWithoutTransitionsAreNotKept) {
  Owner owner;
  auto s_server = Serve(owner, Params{.FwdData = {FreeAddr()}});
  const std::shared_ptr<FwdConn>& target = s_server->Targets()->front();
  constexpr size_t kSilent = 20;
  for (size_t i = 0; i < kSilent; ++i) {
    std::unique_ptr<base::Conn> conn =
        MUST(base::DialTcp(base::Background(), s_server->Addr(), 5s));
    MUST(conn->Close());
  }
  auto sender = NewSender("schema-only");
  ASSERT_FALSE(TransitionsToDbg(sender, s_server->Addr()));
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "ConnectEvent") == 1; }));
  sender->Dispose();
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "DisconnectEvent") == kSilent + 1; }));
  EXPECT_EQ(target->DetachedSizes(), std::vector<size_t>{});

  // One that sent transitions is still kept beside them.
  auto targets = s_server->Targets();
  auto kept = std::make_shared<RPCServer>(owner.mach, targets);
  auto empty = std::make_shared<RPCServer>(owner.mach, targets);
  target->AddStream(kept);
  target->AddStream(empty);
  for (int n = 0; n < 3; ++n) kept->AppendMsg(Envelope(n));
  target->RemoveStream(empty);
  target->RemoveStream(kept);
  EXPECT_EQ(target->DetachedSizes(), std::vector<size_t>{3});
  s_server->Close();
}

TEST(TelemetryForward, RestartedTargetGetsSchemasThenTheLastHundred) {
  std::string f_addr = FreeAddr();
  auto f_owner = std::make_unique<Owner>("f1");
  auto f_server = Serve(*f_owner, {}, f_addr);
  Owner s_owner("s");
  auto s_server = Serve(s_owner, Params{.FwdData = {f_addr}, .FwdReplayMax = 100});
  const std::shared_ptr<FwdConn>& target = s_server->Targets()->front();
  ASSERT_TRUE(target->WhenConnected().WaitFor(10s) || target->Connected());

  auto sender = NewSender("fwd-sender");
  ASSERT_FALSE(TransitionsToDbg(sender, s_server->Addr()));
  sender->Toggle1("S0");
  ASSERT_TRUE(f_owner->recorder->WaitFor([](const std::vector<Seen>& seen) {
    return Count(seen, "ConnectEvent") == 1 && Txs(seen).size() == 1;
  }));
  f_server->Close();
  // Its connections end with its machine: only then do calls to it fail.
  std::shared_ptr<machine::Machine> f1 = f_owner->mach;
  f_owner.reset();
  ASSERT_TRUE(f1->WhenDisposed().WaitFor(30s));

  for (int i = 0; i < 150; ++i) sender->Toggle1("S1");
  // 151 transitions, each announced as queued first: 302 messages.
  ASSERT_TRUE(s_owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "", Queued::kKeep).size() == 302; }));
  std::vector<telemetry::dbg::DbgMsgTx> sent = Txs(s_owner.recorder->All(), "", Queued::kKeep);
  // Nothing left queued: every message while the target was down failed.
  ASSERT_TRUE(WaitUntil([&] { return target->Pending() == 0; }));

  Owner f2("f2");
  auto f2_server = Serve(f2, {}, f_addr);
  ASSERT_TRUE(f2.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "", Queued::kKeep).size() >= 100; },
      30s));
  // One more after the replay: exactly the replay came before it.
  sender->Toggle1("S2");
  ASSERT_TRUE(f2.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "", Queued::kKeep).size() >= 102; },
      30s));
  std::vector<Seen> seen = f2.recorder->All();
  ASSERT_EQ(seen.front().state, "ConnectEvent");
  EXPECT_EQ(seen.front().args.ClientId, "fwd-sender");
  // Grouped with the first server's connection.
  EXPECT_EQ(seen.front().args.ConnId, s_owner.recorder->All().front().args.ConnId);
  std::vector<telemetry::dbg::DbgMsgTx> got = Txs(seen, "", Queued::kKeep);
  ASSERT_EQ(got.size(), 102u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(got[i].ID, sent[202 + i].ID) << i;
    EXPECT_EQ(got[i].IsQueued, sent[202 + i].IsQueued) << i;
  }
  EXPECT_EQ(got[100].ID, sent.back().ID + "-0");
  sender->Dispose();
  s_server->Close();
  f2_server->Close();
}

// A target that takes the connection but never reads: the first call
// waits out its deadline while the transitions behind it wait in the
// queue, which holds no more of them than its bytes allow.
TEST(TelemetryForward, TransitionsWaitingForASlowTargetAreBoundByBytes) {
  std::unique_ptr<base::Listener> silent = MUST(base::ListenTcp("127.0.0.1:0"));
  Owner owner;
  auto target = FwdConn::New(owner.mach, silent->Addr(), kDefaultReplayMax);
  ASSERT_TRUE(target->WhenConnected().WaitFor(10s) || target->Connected());
  constexpr size_t kTrace = 1u << 20;
  const size_t each = EnvelopeBytes(Envelope(0, kTrace));
  const size_t room = kFwdQueueBytes / each;
  size_t taken = 0;
  for (size_t n = 0; n < room + 16; ++n) {
    taken += target->Forward(Envelope(static_cast<int>(n), kTrace));
  }
  EXPECT_EQ(taken, room);
  // Once the target is gone the queue drains, and there is room again.
  MUST(silent->Close());
  ASSERT_TRUE(WaitUntil([&] { return target->Pending() == 0; }, 30s));
  EXPECT_TRUE(target->Forward(Envelope(0, kTrace)));
}

// A target that takes the connection but stops reading: a call whose
// message does not fit in the sockets' buffers fails after the call's time
// limit, its write included, and the target is dropped for a new dial,
// instead of holding the target's sending task in the write.
TEST(TelemetryForward, ACallToATargetThatStopsReadingEndsAtTheTimeLimit) {
  std::unique_ptr<base::Listener> silent = MUST(base::ListenTcp("127.0.0.1:0"));
  Owner owner;
  auto target = FwdConn::New(owner.mach, silent->Addr(), kDefaultReplayMax);
  ASSERT_TRUE(target->WhenConnected().WaitFor(10s) || target->Connected());
  base::Signal done;
  base::Error err;
  std::thread caller([&] {
    err = target->Call(Envelope(0, 8u << 20));
    done.Close();
  });
  bool ended = done.WaitFor(kFwdCallTimeout + 10s);
  // A closed listener resets its connection, which ends a write still held.
  MUST(silent->Close());
  silent.reset();
  caller.join();
  ASSERT_TRUE(ended) << "the call outlived its time limit";
  EXPECT_NE(err.Message().find("call timeout"), std::string::npos) << err.Message();
}

// Many senders while both forward targets restart: every transition
// reaches the first server, and the targets end up connected again. Run
// under ThreadSanitizer for the replay store and the targets' state.
TEST(TelemetryForward, TenSendersWhileTwoTargetsRestart) {
  std::vector<std::string> addrs{FreeAddr(), FreeAddr()};
  std::vector<std::unique_ptr<Owner>> targets;
  std::vector<std::shared_ptr<Server>> target_servers;
  for (size_t i = 0; i < addrs.size(); ++i) {
    targets.push_back(std::make_unique<Owner>("t" + std::to_string(i)));
    target_servers.push_back(Serve(*targets.back(), {}, addrs[i]));
  }
  Owner s_owner("s");
  auto s_server = Serve(s_owner, Params{.FwdData = addrs, .FwdReplayMax = 50});
  constexpr int kSenders = 10;
  constexpr int kToggles = 100;
  std::vector<std::shared_ptr<machine::Machine>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(NewSender("stress-" + std::to_string(i)));
    ASSERT_FALSE(TransitionsToDbg(senders.back(), s_server->Addr()));
  }
  std::vector<std::thread> threads;
  for (auto& sender : senders) {
    threads.emplace_back([sender] {
      for (int i = 0; i < kToggles; ++i) sender->Toggle1("S0");
    });
  }
  // Both targets go down and come back while the senders run.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < addrs.size(); ++i) {
      target_servers[i]->Close();
      std::shared_ptr<machine::Machine> old = targets[i]->mach;
      targets[i].reset();
      ASSERT_TRUE(old->WhenDisposed().WaitFor(30s));
      targets[i] = std::make_unique<Owner>("t" + std::to_string(i) + "-" + std::to_string(round));
      target_servers[i] = Serve(*targets[i], {}, addrs[i]);
    }
  }
  for (auto& thread : threads) thread.join();
  // A target learns that its peer went away from a call that fails: one
  // more transition each, after the last restart.
  for (auto& sender : senders) sender->Toggle1("S1");
  ASSERT_TRUE(s_owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen).size() == kSenders * (kToggles + 1); },
      60s));
  for (const auto& target : *s_server->Targets()) {
    EXPECT_TRUE(WaitUntil([&] { return target->Connected(); }, 30s)) << target->Addr();
  }
  // The restarted targets got schemas again through the replay.
  for (auto& target : targets) {
    EXPECT_TRUE(target->recorder->WaitFor(
        [](const std::vector<Seen>& seen) { return Count(seen, "ConnectEvent") >= 1; }, 30s));
  }
  for (auto& sender : senders) sender->Dispose();
  s_server->Close();
  for (auto& server : target_servers) server->Close();
}

}  // namespace forward_test
}  // namespace morvex::tools::debugger::server
