#include "morvex/tools/debugger/server/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "base/rpc/conn.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/debugger/server/forward.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"

namespace morvex::tools::debugger::server {
namespace server_test {

using namespace std::chrono_literals;
using telemetry::dbg::TransitionsToDbg;

TEST(TelemetryServer, FeedBecomesConnectClientMsgAndDisconnect) {
  Owner owner;
  auto server = Serve(owner);
  auto sender = NewSender("sender-a");
  ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  // Bound once per address.
  ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  size_t dbg_tracers = 0;
  for (const auto& tracer : sender->Tracers()) dbg_tracers += tracer->TracerId() == "dbg";
  EXPECT_EQ(dbg_tracers, 1u);

  for (const char* state : {"S0", "S1", "S2", "S3", "S4"}) sender->Toggle1(state);
  uint64_t want_time = sender->Time().Sum();
  ASSERT_TRUE(owner.recorder->WaitFor([&](const std::vector<Seen>& seen) {
    std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(seen, "sender-a");
    return !txs.empty() && txs.back().TimeSum() == want_time;
  })) << "transitions did not arrive";
  std::vector<Seen> seen = owner.recorder->All();
  EXPECT_EQ(Count(seen, "ConnectEvent"), 1u);
  const Seen& connect = seen.front();
  ASSERT_EQ(connect.state, "ConnectEvent");
  EXPECT_EQ(connect.args.ClientId, "sender-a");
  EXPECT_EQ(connect.args.ConnId.size(), 8u);
  ASSERT_TRUE(connect.args.MsgStruct);
  EXPECT_EQ(connect.args.MsgStruct->StatesIndex, sender->StateNames());
  std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(seen, "sender-a");
  EXPECT_EQ(txs.size(), 5u);
  std::vector<telemetry::dbg::DbgMsgTx> all = Txs(seen, "sender-a", Queued::kKeep);
  ASSERT_EQ(all.size(), 10u);
  // Each mutation is announced as queued before its transition, with the
  // last transition's id and a counter.
  EXPECT_TRUE(all[0].IsQueued);
  EXPECT_EQ(all[0].ID, "-0");
  EXPECT_EQ(all[2].ID, all[1].ID + "-0");
  EXPECT_EQ(all[2].Clocks, all[1].Clocks);
  // Where the mutation was queued from: this test.
  EXPECT_NE(all[0].StackTrace.find("FeedBecomesConnectClientMsgAndDisconnect"), std::string::npos)
      << all[0].StackTrace;
  EXPECT_TRUE(txs[0].StackTrace.empty());
  // The loop queued all five from one place: one text.
  for (size_t i = 2; i < all.size(); i += 2) EXPECT_EQ(all[i].StackTrace, all[0].StackTrace);
  for (const auto& tx : txs) {
    EXPECT_TRUE(tx.Time.has_value());  // stamped by the receiver
    EXPECT_TRUE(tx.Accepted);
  }
  // At most one ClientMsg per second per connection, one id per transition.
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const Seen& s : seen) {
    if (s.state != "ClientMsg") continue;
    EXPECT_EQ(s.args.ConnIds.size(), s.args.MsgsTx.size());
    for (const auto& id : s.args.ConnIds) EXPECT_EQ(id, connect.args.ConnId);
    if (last) {
      EXPECT_GE(s.at - *last, 900ms);
    }
    last = s.at;
  }

  sender->Dispose();
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "DisconnectEvent") == 1; }));
  for (const Seen& s : owner.recorder->All()) {
    if (s.state == "DisconnectEvent") {
      EXPECT_EQ(s.args.ConnId, connect.args.ConnId);
    }
  }
  server->Close();
}

// S0's handler queues S1 while its transition runs.
struct Chain {
  machine::Machine* mach = nullptr;
  void S0State(machine::Event* event) { mach->EvAdd1(event, "S1"); }
  LARIMO_METHODS(Chain, LARIMO_METHOD(S0State))
};

TEST(TelemetryServer, QueuedIdsCountFromTheLastTransitionOrThePipes) {
  Owner owner;
  auto server = Serve(owner);
  // A machine with a pipe (graph logging on) and a handler that queues.
  Chain chain;
  machine::Schema schema{{"Exception", {.multi = true}}, {"S0", {}}, {"S1", {}}};
  auto sender = MUST(machine::Machine::NewCommon(base::Background(), "piped", schema,
                                                 {"Exception", "S0", "S1"}, nullptr, &chain));
  chain.mach = sender.get();
  sender->SemLogger().EnableGraph(true);
  sender->SemLogger().AddPipeOut(true, "S0", "elsewhere");
  ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  sender->Add1("S0");
  // The pipe message and two transitions.
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "piped").size() == 3; }));
  std::vector<Seen> seen = owner.recorder->All();
  std::vector<telemetry::dbg::DbgMsgTx> all = Txs(seen, "piped", Queued::kKeep);
  // The pipe message, then S0 queued, its transition (in which S1 was
  // queued), S1's transition.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].ID, "semlogger");
  EXPECT_EQ(all[0].LogEntries.size(), 1u);
  EXPECT_TRUE(all[0].IsCheck);
  EXPECT_EQ(all[1].ID, "semlogger-0");
  EXPECT_TRUE(all[1].IsQueued);
  // Queued inside S0's transition: the last transition is still the pipe.
  EXPECT_EQ(all[2].ID, "semlogger-1");
  EXPECT_TRUE(all[2].IsQueued);
  EXPECT_FALSE(all[3].IsQueued);
  EXPECT_FALSE(all[4].IsQueued);

  // Without pipes, the counter starts from an empty id.
  auto plain = NewSender("plain");
  ASSERT_FALSE(TransitionsToDbg(plain, server->Addr()));
  plain->Toggle1("S0");
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "plain", Queued::kKeep).size() == 2; }));
  EXPECT_EQ(Txs(owner.recorder->All(), "plain", Queued::kKeep)[0].ID, "-0");
  sender->Dispose();
  plain->Dispose();
  server->Close();
}

// The feed builds each message in one sent earlier: a transition message
// then carries nothing of a queued one (its stack, its queue tick).
TEST(TelemetryServer, MessagesBuiltInSentOnesCarryNothingOfThem) {
  Owner owner;
  auto server = Serve(owner);
  auto sender = NewSender("reused");
  ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  for (size_t round = 1; round <= 4; ++round) {
    sender->Toggle1("S0");
    // Each round waits for its sends, so the next builds in spent messages.
    ASSERT_TRUE(owner.recorder->WaitFor([&](const std::vector<Seen>& seen) {
      return Txs(seen, "reused", Queued::kKeep).size() == 2 * round;
    }));
  }
  std::vector<telemetry::dbg::DbgMsgTx> all = Txs(owner.recorder->All(), "reused", Queued::kKeep);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& msg) { return msg.IsQueued; }), 4);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    const telemetry::dbg::DbgMsgTx& msg = all[i];
    if (msg.IsQueued) {
      EXPECT_FALSE(msg.StackTrace.empty());
      EXPECT_NE(msg.MutQueueTick, 0u);
    } else {
      EXPECT_TRUE(msg.StackTrace.empty());
      EXPECT_EQ(msg.MutQueueTick, 0u);
    }
  }
  sender->Dispose();
  server->Close();
}

// S0's handler logs a line.
struct LogsInS0 {
  machine::Machine* mach = nullptr;
  void S0State(machine::Event*) { mach->Log("in S0", {}); }
  LARIMO_METHODS(LogsInS0, LARIMO_METHOD(S0State))
};

// With the machine's id in its log lines, a transition's lines (and those
// logged before it) arrive without the id's prefix, whose length the
// machine's id gives (at most five of its letters); without, as logged.
TEST(TelemetryServer, TransitionLinesArriveWithoutTheMachinesIdPrefix) {
  Owner owner;
  auto server = Serve(owner);
  struct Case {
    const char* id;
    bool with_id;
  };
  for (const Case& c : {Case{"ab", true}, Case{"prefixed", true}, Case{"plain", false}}) {
    SCOPED_TRACE(c.id);
    LogsInS0 handler;
    machine::Schema schema{{"Exception", {.multi = true}}, {"S0", {}}};
    auto sender = MUST(machine::Machine::NewCommon(base::Background(), c.id, schema,
                                                   {"Exception", "S0"}, nullptr, &handler));
    handler.mach = sender.get();
    sender->SemLogger().SetEmpty(machine::LogLevel::kExternal);
    sender->SemLogger().EnableId(c.with_id);
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
    sender->Log("before", {});
    sender->Add1("S0");
    ASSERT_TRUE(owner.recorder->WaitFor(
        [&](const std::vector<Seen>& seen) { return Txs(seen, c.id).size() == 1; }));
    std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(owner.recorder->All(), c.id);
    ASSERT_EQ(txs.size(), 1u);
    ASSERT_EQ(txs[0].LogEntries.size(), 1u);
    EXPECT_EQ(txs[0].LogEntries[0].Text, "[exter] in S0");
    ASSERT_EQ(txs[0].PreLogEntries.size(), 1u);
    EXPECT_EQ(txs[0].PreLogEntries[0].Text, "[exter] before");
    sender->Dispose();
  }
  server->Close();
}

// Places that queue to a machine, each its own call chain; exported so
// that the stack texts name them ("QueueFromPlace<3>").
template <int kPlace>
[[gnu::noinline]] void QueueFromPlace(machine::Machine& mach) {
  mach.Toggle1("S0");
  asm volatile("");  // keeps the call from becoming a tail call
}

template <int... kPlaces>
constexpr std::array<void (*)(machine::Machine&), sizeof...(kPlaces)> PlacesOf(
    std::integer_sequence<int, kPlaces...>) {
  return {&QueueFromPlace<kPlaces>...};
}

// The sender looks each call chain up once and keeps the text; queued
// mutations from places that take turns each carry their own place, also
// when there are more places than the feed keeps chains for (each let go
// while mutations queued from it may still wait to be sent).
TEST(TelemetryServer, QueuedFromPlacesInTurnEachCarryTheirOwnStack) {
  constexpr auto kPlaces =
      PlacesOf(std::make_integer_sequence<int, telemetry::dbg::kKeptStackTexts + 3>());
  for (size_t places : {size_t{2}, kPlaces.size()}) {
    SCOPED_TRACE(places);
    Owner owner;
    auto server = Serve(owner);
    auto sender = NewSender("places");
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
    constexpr size_t kRounds = 3;
    for (size_t round = 0; round < kRounds; ++round) {
      for (size_t place = 0; place < places; ++place) kPlaces[place](*sender);
    }
    ASSERT_TRUE(owner.recorder->WaitFor([&](const std::vector<Seen>& seen) {
      return Txs(seen, "places").size() == places * kRounds;
    }));
    std::vector<telemetry::dbg::DbgMsgTx> queued;
    for (const auto& msg : Txs(owner.recorder->All(), "places", Queued::kKeep)) {
      if (msg.IsQueued) queued.push_back(msg);
    }
    ASSERT_EQ(queued.size(), places * kRounds);
    for (size_t i = 0; i < queued.size(); ++i) {
      SCOPED_TRACE(i);
      std::string want = "QueueFromPlace<" + std::to_string(i % places) + ">";
      EXPECT_NE(queued[i].StackTrace.find(want), std::string::npos) << queued[i].StackTrace;
      // No other place.
      EXPECT_EQ(queued[i].StackTrace.find("QueueFromPlace<"),
                queued[i].StackTrace.rfind("QueueFromPlace<"))
          << queued[i].StackTrace;
    }
    sender->Dispose();
    server->Close();
  }
}

// A queued mutation's stack leaves out every occurrence of SM_TRACE_FILTER
// as it was when the feed was bound, also once the setting is gone.
TEST(TelemetryServer, QueuedStacksLeaveOutTheTraceFilterOfTheirBinding) {
  Owner owner;
  auto server = Serve(owner);
  auto sender = NewSender("filtered");
  {
    helpers::ScopedEnvSetting filter("SM_TRACE_FILTER", "TraceFilterOfTheir");
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  }
  constexpr size_t kToggles = 3;
  for (size_t i = 0; i < kToggles; ++i) sender->Toggle1("S0");
  ASSERT_TRUE(owner.recorder->WaitFor(
      [&](const std::vector<Seen>& seen) { return Txs(seen, "filtered").size() == kToggles; }));
  size_t queued = 0;
  for (const auto& msg : Txs(owner.recorder->All(), "filtered", Queued::kKeep)) {
    if (!msg.IsQueued) continue;
    ++queued;
    EXPECT_EQ(msg.StackTrace.find("TraceFilterOfTheir"), std::string::npos) << msg.StackTrace;
    // The rest of this test's frame stays.
    EXPECT_NE(msg.StackTrace.find("QueuedStacksLeaveOutTheBinding"), std::string::npos)
        << msg.StackTrace;
  }
  EXPECT_EQ(queued, kToggles);
  sender->Dispose();
  server->Close();
}

// What the machine itself showed at each of the feed's hooks, in hook
// order, for a check of what the feed sent.
class HookValues : public machine::TracerNoOp {
 public:
  struct Seen {
    bool queued = false;
    std::string id;  // the transition's; empty for a queued mutation
    machine::Time clocks;
    std::vector<int> called;
    int64_t type = 0;
    bool accepted = false;
    int64_t queue = 0;
    uint64_t queue_tick = 0;
    uint64_t mut_queue_tick = 0;
    uint64_t mut_queue_token = 0;
    size_t steps = 0;
    size_t log_entries = 0;
  };
  HookValues() { id = "hook-values"; }
  machine::TracerUses Uses() const override {
    return {.queue = true, .phases = false, .lists = false};
  }
  void MutationQueued(machine::Api& mach,
                      const std::shared_ptr<machine::Mutation>& mutation) override {
    seen.push_back({.queued = true,
                    .called = mutation->called,
                    .type = mutation->type.value,
                    .accepted = true,
                    .queue = mutation->queue_len,
                    .queue_tick = mach.QueueTick(),
                    .mut_queue_tick = mutation->queue_tick,
                    .mut_queue_token = mutation->queue_token});
  }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    std::lock_guard lock(tx->internal_log_entries_lock);
    seen.push_back({.id = tx->id,
                    .clocks = tx->time_after,
                    .called = tx->mutation->called,
                    .type = tx->mutation->type.value,
                    .accepted = tx->is_accepted.load(),
                    .queue = tx->queue_len,
                    .queue_tick = tx->mach_api->QueueTick(),
                    .mut_queue_token = tx->mutation->queue_token,
                    .steps = tx->steps.size(),
                    .log_entries = tx->log_entries.size()});
  }
  std::vector<Seen> seen;  // the machine's thread only, read after it settled
};

// Every message carries the values its hook saw, whether the machine is
// narrow or has more states than a message keeps in place, and whether a
// transition comes with steps, log lines, tags or arguments or not; a
// message with such parts and one without take turns, so nothing of one
// may leak into the next.
TEST(TelemetryServer, MessagesCarryTheValuesOfTheirHooks) {
  struct Case {
    std::string name;
    int states;
    bool steps_and_lines;
    bool tags;
    bool args;
  };
  const Case kCases[] = {
      {"narrow", 3, false, false, false},
      {"wide", 14, false, false, false},
      {"steps-and-lines", 4, true, false, false},
      {"wide-with-all", 14, true, true, true},
  };
  Owner owner;
  auto server = Serve(owner);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto sender = NewSender(c.name, c.states);
    auto hooks = std::make_shared<HookValues>();
    MUST(sender->BindTracer(hooks));
    if (c.steps_and_lines) {
      sender->SemLogger().EnableSteps(true);
      sender->SemLogger().SetEmpty(machine::LogLevel::kEverything);
    }
    if (c.args) {
      sender->SemLogger().SetArgsMapperDef({});
      sender->SemLogger().EnableArgs(true);
    }
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
    constexpr int kRounds = 6;
    const std::string last_state = "S" + std::to_string(c.states - 1);
    for (int round = 0; round < kRounds; ++round) {
      // Round 4 stores the same tags again: nothing new to send.
      if (c.tags && (round == 2 || round == 4)) sender->SetTags({"round:2"});
      machine::A args;
      // Every other round carries an argument, so a message with arguments
      // is followed by one without.
      if (c.args && round % 2 == 0) args["name"] = base::Any(std::string("round-arg"));
      sender->Toggle1(round % 2 == 0 ? "S0" : last_state, args);
    }
    ASSERT_TRUE(owner.recorder->WaitFor(
        [&](const std::vector<Seen>& seen) { return Txs(seen, c.name).size() == kRounds; }));
    std::vector<telemetry::dbg::DbgMsgTx> all = Txs(owner.recorder->All(), c.name, Queued::kKeep);
    ASSERT_EQ(all.size(), hooks->seen.size());
    std::string last_tx;
    int64_t queued_since = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      const telemetry::dbg::DbgMsgTx& msg = all[i];
      const HookValues::Seen& want = hooks->seen[i];
      EXPECT_EQ(msg.MachineID, c.name);
      EXPECT_EQ(msg.IsQueued, want.queued);
      if (want.queued) {
        EXPECT_EQ(msg.ID, last_tx + "-" + std::to_string(queued_since++));
        EXPECT_EQ(msg.MutQueueTick, want.mut_queue_tick);
        EXPECT_FALSE(msg.StackTrace.empty());
      } else {
        EXPECT_EQ(msg.ID, want.id);
        EXPECT_EQ(msg.Clocks, want.clocks);
        EXPECT_EQ(msg.Clocks.size(), static_cast<size_t>(c.states + 1));
        EXPECT_EQ(msg.MutQueueTick, 0u);
        EXPECT_TRUE(msg.StackTrace.empty());
        EXPECT_EQ(msg.Steps.size(), want.steps);
        EXPECT_EQ(msg.LogEntries.size(), want.log_entries);
        if (c.steps_and_lines) {
          EXPECT_FALSE(msg.Steps.empty());
          EXPECT_FALSE(msg.LogEntries.empty());
        }
        last_tx = want.id;
        queued_since = 0;
      }
      // A queued mutation's clocks are those of the transition before it.
      if (want.queued && i > 0) {
        EXPECT_EQ(msg.Clocks, all[i - 1].Clocks);
      }
      EXPECT_EQ(msg.CalledStatesIdxs, std::vector<int64_t>(want.called.begin(), want.called.end()));
      EXPECT_EQ(msg.Type, want.type);
      EXPECT_EQ(msg.Accepted, want.accepted);
      EXPECT_EQ(msg.Queue, want.queue);
      EXPECT_EQ(msg.QueueTick, want.queue_tick);
      EXPECT_EQ(msg.MutQueueToken, want.mut_queue_token);
      EXPECT_FALSE(msg.IsAuto);
      EXPECT_FALSE(msg.IsCheck);
      // Transition 2 (message 5) is the first after the tags changed, and
      // only it carries them.
      bool tagged = c.tags && i == 5;
      EXPECT_EQ(msg.Tags,
                tagged ? std::vector<std::string>{"round:2"} : std::vector<std::string>{});
      // Arguments ride with both messages of the even rounds.
      bool with_args = c.args && (i / 2) % 2 == 0;
      EXPECT_EQ(msg.Args.count("name"), with_args ? 1u : 0u);
      if (with_args) {
        EXPECT_EQ(msg.Args.at("name"), "round-arg");
      }
    }
    sender->Dispose();
  }
  server->Close();
}

// A queued error carries its text under "err", whether or not the logger
// shows arguments; its transition carries arguments only when shown, and a
// mutation without an error carries no "err".
TEST(TelemetryServer, QueuedErrorsCarryTheirText) {
  struct Case {
    std::string name;
    bool args;
  };
  const Case kCases[] = {{"err-hidden-args", false}, {"err-shown-args", true}};
  Owner owner;
  auto server = Serve(owner);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto sender = NewSender(c.name);
    if (c.args) {
      sender->SemLogger().SetArgsMapperDef({});
      sender->SemLogger().EnableArgs(true);
    }
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
    sender->AddErr(base::Errorf("disk full"));
    sender->Toggle1("S0");
    ASSERT_TRUE(owner.recorder->WaitFor([&](const std::vector<Seen>& seen) {
      return Txs(seen, c.name, Queued::kKeep).size() == 4;
    }));
    std::vector<telemetry::dbg::DbgMsgTx> all = Txs(owner.recorder->All(), c.name, Queued::kKeep);
    ASSERT_EQ(all.size(), 4u);
    ASSERT_TRUE(all[0].IsQueued);
    EXPECT_EQ(all[0].Args.count("err"), 1u);
    if (all[0].Args.count("err") == 1) {
      EXPECT_EQ(all[0].Args.at("err"), "disk full");
    }
    EXPECT_FALSE(all[1].IsQueued);
    if (!c.args) {
      EXPECT_TRUE(all[1].Args.empty());
    }
    EXPECT_EQ(all[1].Args.count("err"), 0u);
    for (size_t i : {2u, 3u}) EXPECT_EQ(all[i].Args.count("err"), 0u) << i;
    sender->Dispose();
  }
  server->Close();
}

// A mutation whose type is no byte wide goes out with that type, from its
// queued message (still numbered after the transition before it) and from
// its transition, as a byte-wide one does.
TEST(TelemetryServer, AnyMutationTypeArrivesAsItWas) {
  const int64_t kTypes[] = {machine::MutationType::kRemove.value, 1000, -(int64_t{1} << 40)};
  Owner owner;
  auto server = Serve(owner);
  for (int64_t type : kTypes) {
    SCOPED_TRACE(type);
    const std::string name = "type-" + std::to_string(type);
    auto sender = NewSender(name);
    ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
    sender->Toggle1("S0");
    (void)sender->PrependMut(
        std::make_shared<machine::Mutation>(machine::MutationType{type}, std::vector<int>{}));
    ASSERT_TRUE(owner.recorder->WaitFor(
        [&](const std::vector<Seen>& seen) { return Txs(seen, name, Queued::kKeep).size() == 4; }));
    std::vector<telemetry::dbg::DbgMsgTx> all = Txs(owner.recorder->All(), name, Queued::kKeep);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_FALSE(all[1].IsQueued);
    ASSERT_TRUE(all[2].IsQueued);
    EXPECT_EQ(all[2].ID, all[1].ID + "-0");
    EXPECT_FALSE(all[3].IsQueued);
    for (size_t i : {2u, 3u}) EXPECT_EQ(all[i].Type, type) << i;
    EXPECT_NE(all[3].ID, all[1].ID);
    sender->Dispose();
  }
  server->Close();
}

TEST(TelemetryServer, TenMachinesOfAThousandTransitionsAllArrive) {
  Owner owner;
  auto server = Serve(owner);
  constexpr int kMachines = 10;
  constexpr int kTransitions = 1000;
  std::vector<std::shared_ptr<machine::Machine>> senders;
  for (int i = 0; i < kMachines; ++i) {
    senders.push_back(NewSender("many-" + std::to_string(i)));
    ASSERT_FALSE(TransitionsToDbg(senders.back(), server->Addr()));
  }
  std::vector<std::thread> threads;
  for (auto& sender : senders) {
    threads.emplace_back([sender] {
      for (int i = 0; i < kTransitions; ++i) sender->Toggle1("S0");
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(owner.recorder->WaitFor(
      [&](const std::vector<Seen>& seen) {
        return Txs(seen).size() >= static_cast<size_t>(kMachines * kTransitions);
      },
      60s))
      << Txs(owner.recorder->All()).size();
  std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(owner.recorder->All());
  for (auto& sender : senders) {
    uint64_t last = 0;
    for (const auto& tx : txs) {
      if (tx.MachineID == sender->Id() && !tx.IsQueued) last = tx.TimeSum();
    }
    EXPECT_EQ(last, sender->Time().Sum()) << sender->Id();
  }
  for (auto& sender : senders) sender->Dispose();
  server->Close();
}

TEST(TelemetryServer, BadBytesEndOnlyThatConnection) {
  Owner owner;
  auto server = Serve(owner);
  auto good = NewSender("good");
  ASSERT_FALSE(TransitionsToDbg(good, server->Addr()));
  good->Toggle1("S0");
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "good").size() == 1; }));
  for (std::string garbage :
       {std::string("\xc1\xc1\xc1\xc1", 4), std::string("\x92\x00\xdb\xff\xff\xff\xff", 7)}) {
    auto conn = MUST(base::DialTcp(base::Background(), server->Addr(), 5s));
    MUST(conn->Write(garbage));
    char byte;
    // The server ends the connection: the read sees the end or an error.
    MUST(conn->SetReadDeadline(std::chrono::steady_clock::now() + 40s));
    base::Result<size_t> read = conn->Read(&byte, 1);
    EXPECT_TRUE(!read.ok() || *read == 0);
  }
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "DisconnectEvent") >= 2; }));
  good->Toggle1("S0");
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "good").size() == 2; }));
  good->Dispose();
  server->Close();
}

// Connections that never speak cost threads: past the cap a new one is
// closed unserved, and once a served one ends a sender is served again.
TEST(TelemetryServer, PastTheCapANewConnectionIsClosedUnserved) {
  Owner owner;
  auto server = MUST(Server::New(owner.mach, "127.0.0.1:0", nullptr));
  server->max_connections = 2;
  server->Serve();
  std::vector<std::unique_ptr<base::Conn>> silent;
  for (int i = 0; i < 2; ++i) {
    silent.push_back(MUST(base::DialTcp(base::Background(), server->Addr(), 5s)));
  }
  ASSERT_TRUE(WaitUntil([&] { return server->Connections() == 2; }));
  auto extra = MUST(base::DialTcp(base::Background(), server->Addr(), 5s));
  MUST(extra->SetReadDeadline(std::chrono::steady_clock::now() + 10s));
  char byte;
  base::Result<size_t> read = extra->Read(&byte, 1);
  if (read.ok()) {
    EXPECT_EQ(*read, 0u);
  } else {
    EXPECT_FALSE(base::IsNetTimeout(read.error())) << "the connection past the cap was served";
  }

  MUST(silent[0]->Close());
  silent[0].reset();
  ASSERT_TRUE(WaitUntil([&] { return server->Connections() == 1; }));
  auto sender = NewSender("after-the-cap");
  ASSERT_FALSE(TransitionsToDbg(sender, server->Addr()));
  EXPECT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "ConnectEvent") == 1; }));
  // The one closed unserved made no DisconnectEvent.
  EXPECT_EQ(Count(owner.recorder->All(), "DisconnectEvent"), 1u);
  sender->Dispose();
  server->Close();
}

// The sender's side of the two-process tests: this test binary again, with
// DBG_PEER_ADDR set. Prints "done child-sender <machine time>" after 5
// mutations, then waits for its standard input to end.
TEST(TelemetryTwoProcess, SenderRole) {
  const char* addr = std::getenv("DBG_PEER_ADDR");
  if (addr == nullptr) GTEST_SKIP() << "child role only";
  // DBG_PEER_MACHINES machines toggle DBG_PEER_TRANSITIONS times each, on
  // a thread each; one prints "done <id> <machine time>" per machine.
  std::vector<std::shared_ptr<machine::Machine>> senders;
  if (const char* machines = std::getenv("DBG_PEER_MACHINES")) {
    int count = std::atoi(machines);
    int transitions = std::atoi(std::getenv("DBG_PEER_TRANSITIONS"));
    for (int i = 0; i < count; ++i) {
      senders.push_back(NewSender("child-" + std::to_string(i)));
      ASSERT_FALSE(TransitionsToDbg(senders.back(), addr));
    }
    std::vector<std::thread> threads;
    for (auto& sender : senders) {
      threads.emplace_back([sender, transitions] {
        for (int n = 0; n < transitions; ++n) sender->Toggle1("S0");
      });
    }
    for (auto& thread : threads) thread.join();
    for (auto& sender : senders) {
      std::cout << "done " << sender->Id() << " " << sender->Time().Sum() << std::endl;
    }
  } else {
    auto sender = NewSender("child-sender");
    ASSERT_FALSE(TransitionsToDbg(sender, addr));
    for (const char* state : {"S0", "S1", "S2", "S1", "S3"}) sender->Toggle1(state);
    std::cout << "done child-sender " << sender->Time().Sum() << std::endl;
    senders.push_back(sender);
  }
  // The connections end with the machines, once the parent says so.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (auto& sender : senders) sender->Dispose();
}

// The "done <id> <machine time>" lines of `count` machines of a child.
std::map<std::string, uint64_t> MachineTimes(base::ChildProgram& child, int count) {
  std::map<std::string, uint64_t> times;
  while (static_cast<int>(times.size()) < count) {
    std::string line = child.ReadLine();
    if (line.empty()) break;
    if (line.rfind("done ", 0) != 0) continue;
    size_t space = line.rfind(' ');
    times[line.substr(5, space - 5)] = std::stoull(line.substr(space + 1));
  }
  return times;
}

TEST(TelemetryTwoProcess, ChildSenderReachesTheOwner) {
  Owner owner;
  auto server = Serve(owner);
  base::ChildProgram child = base::ChildProgram::Start(
      {std::filesystem::canonical("/proc/self/exe").string(),
       "--gtest_filter=TelemetryTwoProcess.SenderRole"},
      {.env = {"DBG_PEER_ADDR=" + server->Addr()}, .pipe_input = true, .pipe_output = true});
  ASSERT_TRUE(child.ok()) << child.error();
  uint64_t want = MachineTimes(child, 1)["child-sender"];
  ASSERT_GT(want, 0u);
  ASSERT_TRUE(owner.recorder->WaitFor([&](const std::vector<Seen>& seen) {
    std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(seen, "child-sender");
    return txs.size() == 5 && txs.back().TimeSum() == want;
  }));
  EXPECT_EQ(Count(owner.recorder->All(), "ConnectEvent"), 1u);
  child.CloseInput();
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "DisconnectEvent") == 1; }));
  EXPECT_EQ(child.Wait(), 0);
  server->Close();
}

TEST(TelemetryTwoProcess, TenChildMachinesOfAThousandTransitionsAllArrive) {
  Owner owner;
  auto server = Serve(owner);
  base::ChildProgram child =
      base::ChildProgram::Start({std::filesystem::canonical("/proc/self/exe").string(),
                                 "--gtest_filter=TelemetryTwoProcess.SenderRole"},
                                {.env = {"DBG_PEER_ADDR=" + server->Addr(), "DBG_PEER_MACHINES=10",
                                         "DBG_PEER_TRANSITIONS=1000"},
                                 .pipe_input = true,
                                 .pipe_output = true});
  ASSERT_TRUE(child.ok()) << child.error();
  std::map<std::string, uint64_t> want = MachineTimes(child, 10);
  ASSERT_EQ(want.size(), 10u);
  ASSERT_TRUE(owner.recorder->WaitFor(
      [&](const std::vector<Seen>& seen) { return Txs(seen).size() == 10 * 1000; }, 120s))
      << Txs(owner.recorder->All()).size();
  std::vector<Seen> seen = owner.recorder->All();
  EXPECT_EQ(Count(seen, "ConnectEvent"), 10u);
  for (const auto& [id, time] : want) {
    std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(seen, id);
    ASSERT_EQ(txs.size(), 1000u) << id;
    EXPECT_EQ(txs.back().TimeSum(), time) << id;
  }
  child.CloseInput();
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Count(seen, "DisconnectEvent") == 10; }));
  EXPECT_EQ(child.Wait(), 0);
  server->Close();
}

}  // namespace server_test
}  // namespace morvex::tools::debugger::server
