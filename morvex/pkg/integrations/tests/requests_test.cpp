/*
 * Exercises the request layer in process, without any server: mutations, waits that block, waits
 * that end through a callback or a shared table, the machine registry, and creation from a
 * snapshot. Most tests build a machine with RequestsMach, change its states directly, and compare
 * the handlers' answers with exact JSON or error text, so rewording a message breaks them. The
 * later wait tests share RecordingWaiter, which counts how often a wait ended, because ending each
 * wait once is the main rule under test.
 */
#include "morvex/pkg/integrations/requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "morvex/pkg/machine/errors.h"

namespace morvex::integrations {
namespace {

// Unwraps a result or stops the whole test program. The gtest ASSERT macros cannot be used here,
// since they return nothing from a function that must return a T, so EXPECT prints the message and
// abort follows.
template <typename T>
T ReqMust(base::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) std::abort();
  return *std::move(r);
}

using machine::S;

// Two states with no relations, so adding or removing one never affects the other. The machine
// also gets an Exception state that is not listed here, which matters wherever a snapshot has to
// name every state.
machine::Schema RequestsSchema() {
  machine::Schema schema;
  schema["A"] = {};
  schema["B"] = {};
  return schema;
}

// The snapshot carries nothing but an id, so the machine starts with its states inactive and the
// id can be matched in error texts.
std::shared_ptr<machine::Machine> RequestsMach(std::string id) {
  machine::Serialized snap;
  snap.id = std::move(id);
  return ReqMust(NewMach(base::Background(), RequestsSchema(), snap));
}

TEST(FrontendRequests, MutationErrorsAndResults) {
  auto mach = RequestsMach("m1");
  struct Case {
    MutationReq req;
    std::string error;  // empty: success
    uint64_t result = 0;
  };
  // The rows run in order on one machine: the fifth turns A on and the sixth turns it off again. A
  // missing-state error lists every requested name, so asking for A and Foo reports [A Foo]
  // although A exists. The fifth row also shows that an unexpected kind in the request is not
  // refused.
  std::vector<Case> cases = {
      {{.add = S{}}, "mutation state names missing"},
      {{.add = S{"A"}, .remove = S{"B"}}, "mutation can be add or remove, not both"},
      {{.add = S{"A", "Foo"}}, "missing states: ([A Foo]) for m1"},
      {{.remove = S{"Bar"}}, "missing states: ([Bar]) for m1"},
      {{.kind = "anything", .add = S{"A"}}, "", 0},
      {{.remove = S{"A"}}, "", 0},
  };
  for (const Case& c : cases) {
    Result<MutationResp> resp = HandlerMutation(base::Background(), mach.get(), c.req);
    if (c.error.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ(resp->kind, "sm_resp_mutation");
      EXPECT_EQ(resp->result, c.result);
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().Message(), c.error);
    }
  }
  // Besides the text, the error must match the sentinel through base::Is, so callers can branch on
  // it without parsing a message that holds names and an id.
  Result<MutationResp> missing =
      HandlerMutation(base::Background(), mach.get(), {.add = S{"Nope"}});
  EXPECT_TRUE(base::Is(missing.error(), machine::ErrStateMissing));
  mach->Dispose();
}

TEST(FrontendRequests, WaitOnActiveStateAnswersAtOnceWithoutTime) {
  auto mach = RequestsMach("w1");
  // Activation moves A's tick from 0 to 1. Ticks count changes, so an odd tick means active and an
  // even one inactive.
  mach->Add(S{"A"});
  Result<WaitingResp> resp = HandlerWaiting(base::Background(), mach, {.states = S{"A"}});
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(ReqMust(EncodeWaitingResp(*resp)),
            R"({"kind":"sm_resp_waiting","mach_id":"w1","states":["A"]})");
  // A wait with time gives one tick per name in states. A is at tick 1 already, so it is answered
  // at once, and the answer carries the ticks in place of the state names.
  Result<WaitingResp> ticks =
      HandlerWaiting(base::Background(), mach, {.states = S{"A"}, .time = machine::Time{1}});
  ASSERT_TRUE(ticks.ok());
  EXPECT_EQ(ReqMust(EncodeWaitingResp(*ticks)),
            R"({"kind":"sm_resp_waiting","mach_id":"w1","time":[1]})");
  // Removal moves A's tick from 1 to 2, which is the value the last answer in this test reports.
  mach->Remove(S{"A"});
  Result<WaitingResp> gone = HandlerWaiting(base::Background(), mach, {.states_not = S{"A"}});
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(ReqMust(EncodeWaitingResp(*gone)),
            R"({"kind":"sm_resp_waiting","mach_id":"w1","states_not":["A"]})");
  // Tick 1 is asked for while A stands at 2, and the wait still ends at once. The answer reports
  // the tick A has, not the one requested.
  Result<WaitingResp> gone_ticks = HandlerWaiting(
      base::Background(), mach, {.states = S{"A"}, .states_not = S{"A"}, .time = machine::Time{1}});
  ASSERT_TRUE(gone_ticks.ok());
  EXPECT_EQ(ReqMust(EncodeWaitingResp(*gone_ticks)),
            R"({"kind":"sm_resp_waiting","mach_id":"w1","states_not":["A"],"time":[2]})");
  mach->Dispose();
}

TEST(FrontendRequests, AwaitedWaitEndsOnceByConditionOrContext) {
  auto mach = RequestsMach("aw");
  // A condition that holds answers before AwaitWaiting returns.
  int calls = 0;
  std::string answered;
  ASSERT_TRUE(
      AwaitWaiting(base::Background(), mach, {.states_not = S{"A"}}, [&](Result<WaitingResp> r) {
        ++calls;
        answered = r.ok() ? r->mach_id : r.error().Message();
      }).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answered, "aw");

  // A mutation ends a pending wait; a later cancel does not end it again.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Signal ended;
  // A list rather than a single string, so that a second callback would show up as an extra
  // element instead of overwriting the first.
  std::vector<std::string> seen;
  ASSERT_TRUE(AwaitWaiting(ctx, mach, {.states = S{"A"}}, [&](Result<WaitingResp> r) {
                seen.push_back(r.ok() ? r->states.at(0) : r.error().Message());
                ended.Close();
              }).ok());
  EXPECT_TRUE(seen.empty());
  mach->Add1("A");
  // The callback fills seen before it closes the signal, so after this wait the list can be read
  // whichever thread ran the callback.
  ended.Wait();
  cancel();
  EXPECT_EQ(seen, std::vector<std::string>{"A"});

  // A cancelled context ends a pending wait with its error.
  auto [ctx2, cancel2] = base::WithCancel(base::Background());
  std::string error;
  ASSERT_TRUE(AwaitWaiting(ctx2, mach, {.states = S{"B"}}, [&](Result<WaitingResp> r) {
                error = r.error().Message();
              }).ok());
  // No signal is awaited here: the check on the next line relies on the callback having run by the
  // time cancel2 returns.
  cancel2();
  EXPECT_EQ(error, "context canceled");
  // B now becomes active, which would have met the condition, but the wait is already over and
  // must not report again.
  mach->Add1("B");
  EXPECT_EQ(error, "context canceled");

  // A refused request never calls back.
  EXPECT_EQ(AwaitWaiting(base::Background(), mach, {}, [&](Result<WaitingResp>) { ++calls; })
                .error()
                .Message(),
            "waiting states missing");
  EXPECT_EQ(calls, 1);
  mach->Dispose();
}

// A waiter that records how its wait ended.
struct RecordingWaiter : Waiter {
  // Atomic because the wait may be ended by the thread that mutates the machine while another
  // thread polls the count.
  std::atomic<int> ended{0};
  std::string answer;  // the first state, "-" for none, or the error

  void WaitEnded(const Result<WaitingResp>& r) override {
    if (!r.ok()) {
      answer = r.error().Message();
    } else {
      answer = r->states.empty() ? "-" : r->states.at(0);
    }
    // This must stay the last step. A reader that sees the count rise may read answer, and the
    // racing test destroys its waiter as soon as the count is nonzero, so nothing may touch the
    // object afterwards.
    ended.fetch_add(1);
  }
};

TEST(FrontendRequests, SharedWaitsShareConditionsAndEndEachWaitOnce) {
  auto mach = RequestsMach("sw");
  // Held in an optional so that the test can destroy the table halfway through and watch what
  // happens to a pending wait.
  std::optional<SharedWaits> waits(std::in_place, base::Background());
  RecordingWaiter a1, a2, a3, b1, now, refused;
  for (RecordingWaiter* w : {&a1, &a2, &a3}) {
    ASSERT_TRUE(waits->Await(mach, {.states = S{"A"}}, w).ok());
  }
  ASSERT_TRUE(waits->Await(mach, {.states = S{"B"}}, &b1).ok());
  // Four waits but two conditions: the three on A share one entry and b1 has its own.
  EXPECT_EQ(waits->Conditions(), 2u);

  // A waiter that leaves is never told; leaving twice takes nothing.
  EXPECT_TRUE(waits->Leave(&a2));
  EXPECT_FALSE(waits->Leave(&a2));
  EXPECT_EQ(waits->Conditions(), 2u);

  // One mutation ends the rest of the condition's waits, each once.
  mach->Add1("A");
  EXPECT_EQ(a1.ended, 1);
  EXPECT_EQ(a3.ended, 1);
  EXPECT_EQ(a2.ended, 0);
  EXPECT_EQ(a1.answer, "A");
  // False here means the wait had already ended, so a caller learns from Leave whether its waiter
  // was or will be told.
  EXPECT_FALSE(waits->Leave(&a1));
  EXPECT_EQ(waits->Conditions(), 1u);

  // A condition that holds answers before Await returns and keeps nothing.
  ASSERT_TRUE(waits->Await(mach, {.states = S{"A"}}, &now).ok());
  EXPECT_EQ(now.ended, 1);
  EXPECT_EQ(waits->Conditions(), 1u);

  // A refused request is never told.
  EXPECT_EQ(waits->Await(mach, {.states = S{"Nope"}}, &refused).error().Message(),
            "missing states: ([Nope]) for sw");
  EXPECT_EQ(refused.ended, 0);

  // The last waiter leaving drops its condition; a later mutation tells nobody.
  EXPECT_TRUE(waits->Leave(&b1));
  EXPECT_EQ(waits->Conditions(), 0u);
  mach->Add1("B");
  EXPECT_EQ(b1.ended, 0);

  // The table going ends what is still pending.
  RecordingWaiter left;
  // A has to be inactive again, or the next wait would be answered at once and nothing would be
  // pending when the table goes.
  mach->Remove1("A");
  ASSERT_TRUE(waits->Await(mach, {.states = S{"A"}}, &left).ok());
  waits.reset();
  EXPECT_EQ(left.ended, 1);
  EXPECT_EQ(left.answer, "wait ended");
  mach->Dispose();
}

TEST(FrontendRequests, SharedWaitsEndWithTheirContext) {
  auto mach = RequestsMach("swc");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  SharedWaits waits(ctx);
  RecordingWaiter pending, late;
  ASSERT_TRUE(waits.Await(mach, {.states_not = S{"Exception"}}, &pending).ok());
  EXPECT_EQ(pending.ended, 1);  // holds: Exception is inactive
  RecordingWaiter on_b;
  ASSERT_TRUE(waits.Await(mach, {.states = S{"B"}}, &on_b).ok());
  cancel();
  EXPECT_EQ(on_b.ended, 1);
  EXPECT_EQ(on_b.answer, "context canceled");
  EXPECT_EQ(waits.Conditions(), 0u);
  // After the cancel, Await still accepts the request and returns ok. The context's error reaches
  // the waiter through WaitEnded, not through the return value.
  ASSERT_TRUE(waits.Await(mach, {.states = S{"B"}}, &late).ok());
  EXPECT_EQ(late.ended, 1);
  EXPECT_EQ(late.answer, "context canceled");
  mach->Dispose();
}

// Waiters joining and leaving one condition while it comes and goes: each
// wait ends exactly once, by its condition or by leaving.
TEST(FrontendRequests, SharedWaitsRacingJoinsLeavesAndMutationsEndEachWaitOnce) {
  auto mach = RequestsMach("swr");
  SharedWaits waits(base::Background());
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  // Flips A without pause, so a join may find the condition holding, be ended while pending, or
  // leave first.
  std::thread toggler([&] {
    while (!stop.load()) {
      mach->Add1("A");
      mach->Remove1("A");
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        RecordingWaiter w;
        if (!waits.Await(mach, {.states = S{"A"}}, &w).ok()) ++wrong;
        // True means the waiter will not be told; false means WaitEnded has run or is running. In
        // the second case the loop below has to wait, because w lives on this thread's stack and
        // is gone at the end of the round.
        bool left = waits.Leave(&w);
        // Not left: it ended, or is being told right now.
        while (!left && w.ended.load() == 0) std::this_thread::yield();
        // Exactly one of the two outcomes counts: 1 + 0 when the condition ended the wait, 0 + 1
        // when Leave did. A sum of 2 would mean a waiter was told after it had left.
        if (w.ended.load() + (left ? 1 : 0) != 1) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The toggler is stopped only after the joiners finish, so A keeps changing through all 4 x 300
  // rounds.
  stop = true;
  toggler.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(waits.Conditions(), 0u);
  mach->Dispose();
}

TEST(FrontendRequests, RegistryFindsAddsOnceAndRemovesById) {
  auto m1 = RequestsMach("r1");
  auto m2 = RequestsMach("r2");
  // A separate machine with the same id as m1, so its refusal below shows that ids are compared,
  // not pointers.
  auto again = RequestsMach("r1");
  MachRegistry registry(helpers::MachGroup{m1});
  EXPECT_EQ(registry.Find("r1"), m1);
  EXPECT_EQ(registry.Find("r2"), nullptr);
  EXPECT_TRUE(registry.AddNew(m2));
  EXPECT_FALSE(registry.AddNew(again));  // the id is taken
  ASSERT_EQ(registry.All().size(), 2u);
  EXPECT_EQ(registry.All()[1], m2);
  EXPECT_EQ(registry.Remove("r1"), m1);
  EXPECT_EQ(registry.Remove("r1"), nullptr);
  EXPECT_EQ(registry.All().size(), 1u);
  // Disposal goes through the test's own pointers, since by now the registry holds only m2.
  for (const auto& m : {m1, m2, again}) m->Dispose();
}

TEST(FrontendRequests, WaitingErrors) {
  auto mach = RequestsMach("w2");
  struct Case {
    WaitingReq req;
    std::string error;
  };
  // In the second row time is measured against states, which is empty, so one tick for zero names
  // is a mismatch even though states_not has one entry. The last row shows that names in
  // states_not are checked as well.
  std::vector<Case> cases = {
      {{}, "waiting states missing"},
      {{.states_not = S{"A"}, .time = machine::Time{1}}, "waiting states and time length mismatch"},
      {{.states = S{"Z"}}, "missing states: ([Z]) for w2"},
      {{.states = S{"A"}, .states_not = S{"Q"}}, "missing states: ([Q]) for w2"},
  };
  for (const Case& c : cases) {
    Result<WaitingResp> resp = HandlerWaiting(base::Background(), mach, c.req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), c.error);
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // B is inactive and nothing will add it, so the cancelled context is the only thing that can end
  // this blocking call.
  Result<WaitingResp> canceled = HandlerWaiting(ctx, mach, {.states = S{"B"}});
  EXPECT_FALSE(canceled.ok());
  mach->Dispose();
}

TEST(FrontendRequests, WaitingRespDecodeChecksKind) {
  WaitingResp resp;
  resp.mach_id = "keep";
  Result<void> bad = DecodeWaitingResp(R"({"kind":"sm_resp_mutation","mach_id":"x"})", &resp);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "wrong response kind");
  // The kind is checked before the output is written, so a refused decode leaves the caller's
  // object as it was.
  EXPECT_EQ(resp.mach_id, "keep");
  ASSERT_TRUE(DecodeWaitingResp(R"({"kind":"sm_resp_waiting","mach_id":"x"})", &resp).ok());
  EXPECT_EQ(resp.mach_id, "x");
}

TEST(FrontendRequests, NewMachImportsSnapshotAndRefusesBadOnes) {
  EXPECT_EQ(NewMach(base::Background(), {}, std::nullopt).error().Message(), "schema required");
  machine::Serialized snap;
  snap.id = "imp";
  snap.state_names = S{"A", "B", "Exception"};
  // Ticks pair with state_names by position: A gets 1, odd and so active; B gets 2, even and so
  // inactive; Exception gets 0.
  snap.time = machine::Time{1, 2, 0};
  snap.machine_tick = 5;
  auto mach = ReqMust(NewMach(base::Background(), RequestsSchema(), snap));
  EXPECT_TRUE(mach->Is1("A"));
  EXPECT_FALSE(mach->Is1("B"));
  mach->Dispose();

  // Leaving out Exception makes the names differ from the machine's own set, and that is reported
  // as a schema error.
  machine::Serialized no_exception;
  no_exception.state_names = S{"A", "B"};
  Result<std::shared_ptr<machine::Machine>> diff =
      NewMach(base::Background(), RequestsSchema(), no_exception);
  ASSERT_FALSE(diff.ok());
  EXPECT_TRUE(base::Is(diff.error(), machine::ErrSchema)) << diff.error().Message();

  machine::Serialized too_many_ticks;
  too_many_ticks.state_names = S{"A"};
  too_many_ticks.time = machine::Time{1, 2, 3, 4};
  // Only failure is checked, because this snapshot breaks two rules: it has four ticks for one
  // name, and its names do not cover the schema.
  EXPECT_FALSE(NewMach(base::Background(), RequestsSchema(), too_many_ticks).ok());
}

}  // namespace
}  // namespace morvex::integrations
