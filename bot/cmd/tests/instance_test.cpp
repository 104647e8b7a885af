#include "bot/cmd/instance.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/network_machine.h"

namespace bot::cmd {
namespace instance_test {

namespace mm = morvex::machine;
using morvex::rpc::MsgCliMutation;
using morvex::rpc::MsgSrvMutation;

// The running instance's side of a mutation: every add answers `result`.
struct AnsweringConn : morvex::rpc::NetMachConn {
  uint64_t result = 0;
  bool Call(const base::Context&, std::string_view, const MsgCliMutation&,
            MsgSrvMutation& response) override {
    response.Result = result;
    return true;
  }
  bool Notify(const base::Context&, std::string_view, const MsgCliMutation&) override {
    return true;
  }
};

// A replica of an agent machine with one state, "ExecCommand" (index 1).
struct Replica {
  std::shared_ptr<mm::Machine> parent;
  std::shared_ptr<AnsweringConn> conn = std::make_shared<AnsweringConn>();
  morvex::rpc::NetworkMachine::Made made;

  Replica() {
    parent = MUST(mm::Machine::NewCommon(base::Background(), "parent",
                                         mm::Schema{{"P", mm::State{}}}, mm::S{"Exception", "P"}));
    made = MUST(morvex::rpc::NetworkMachine::New(
        base::Background(), "rnm-cli", conn,
        mm::Schema{{"Exception", mm::State{.multi = true}}, {"ExecCommand", mm::State{}}},
        mm::S{"Exception", "ExecCommand"}, parent, {}, false));
  }

  // The remote's clock as a push or a sync brings it.
  void Clock(uint64_t exec_tick, uint64_t queue_tick) {
    made.internal->Lock();
    made.internal->UpdateClock(mm::Time({0, exec_tick}), queue_tick, 0);
  }
};

// The hand-over confirms a queued mutation by the state's tick once the
// whole clock came over; a clock that cannot be read is asked for again and
// is never taken for a refusal.
TEST(HandOverConfirm, AQueuedMutationIsConfirmedByTheSyncedClockOnly) {
  struct Case {
    const char* name;
    uint64_t answer;    // the instance's answer to the add
    int syncs_failing;  // syncs that fail before one answers
    bool ran;           // whether the synced clock shows the state's tick moved
    const char* error;  // "" when handed over
    int syncs_asked;
  };
  const Case cases[] = {
      {"executed at once", mm::Result::kExecuted.value, 0, false, "", 0},
      {"canceled at once", mm::Result::kCanceled.value, 0, false,
       "the running instance canceled ExecCommand", 0},
      {"queued, then ran", 5, 0, true, "", 1},
      {"queued, then canceled", 5, 0, false, "the running instance canceled ExecCommand", 1},
      {"queued, a sync lost, then ran", 5, 1, true, "", 2},
      {"queued, every sync lost", 5, instance_detail::kConfirmSyncAttempts, true,
       "the running instance did not confirm ExecCommand: its clock could not be read",
       instance_detail::kConfirmSyncAttempts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replica replica;
    // The queue's reaching the mutation came by a push that carries only
    // the tracked states: the state's own tick is still the old one.
    replica.Clock(/*exec_tick=*/0, /*queue_tick=*/5);
    replica.conn->result = c.answer;
    int asked = 0;
    auto sync = [&] {
      ++asked;
      if (asked <= c.syncs_failing) return false;
      replica.Clock(c.ran ? 1 : 0, 5);
      return true;
    };
    base::Result<HandOver> got = instance_detail::AddAndConfirm(
        base::Background(), *replica.made.replica, "ExecCommand", {}, sync);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, HandOver::kHanded);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
    EXPECT_EQ(asked, c.syncs_asked);
  }
}

// A hand-over whose call ends while the queue has not reached the mutation
// says so; it neither waits on nor reads the clock.
TEST(HandOverConfirm, AnEndedCallBeforeTheQueueReachesTheMutationIsNotARefusal) {
  Replica replica;
  replica.Clock(0, 1);
  replica.conn->result = 5;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int asked = 0;
  base::Result<HandOver> got =
      instance_detail::AddAndConfirm(ctx, *replica.made.replica, "ExecCommand", {}, [&] {
        ++asked;
        return true;
      });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "the running instance did not run ExecCommand in time");
  EXPECT_EQ(asked, 0);
}

}  // namespace instance_test
}  // namespace bot::cmd
