#include "bot/cmd/instance.h"

#include <gtest/gtest.h>

#include <atomic>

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
  std::atomic<int> adds{0};
  bool Call(const base::Context&, std::string_view, const MsgCliMutation&,
            MsgSrvMutation& response) override {
    ++adds;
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

// The hand-over reads the state's tick from a whole clock before and
// after a queued mutation (the replica's own copy may be stale: pushes
// carry only the tracked states); a clock that cannot be read is never
// taken for a refusal.
TEST(HandOverConfirm, AQueuedMutationIsConfirmedByTheSyncedClockOnly) {
  struct Case {
    const char* name;
    uint64_t answer;    // the instance's answer to the add
    int sync_lost;      // the sync that fails (1 or 2), 0 for none
    bool ran;           // whether the second sync shows the state's tick moved
    const char* error;  // "" when handed over
    int syncs_asked;
    int adds_sent;
  };
  const Case cases[] = {
      {"executed at once", mm::Result::kExecuted.value, 0, false, "", 1, 1},
      {"canceled at once", mm::Result::kCanceled.value, 0, false,
       "the running instance canceled ExecCommand", 1, 1},
      {"queued, then ran", 5, 0, true, "", 2, 1},
      {"queued, then canceled", 5, 0, false, "the running instance canceled ExecCommand", 2, 1},
      {"no clock before the add", 5, 1, true, "the running instance did not answer for ExecCommand",
       1, 0},
      {"no clock after it", 5, 2, true,
       "the running instance did not confirm ExecCommand: its clock could not be read", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replica replica;
    // The instance's state ran 3 times; the replica still shows none, and
    // its queue already passed the mutation by a push.
    replica.Clock(/*exec_tick=*/0, /*queue_tick=*/5);
    replica.conn->result = c.answer;
    int asked = 0;
    auto sync = [&] {
      ++asked;
      if (asked == c.sync_lost) return false;
      replica.Clock(asked == 1 || !c.ran ? 3 : 4, 5);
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
    EXPECT_EQ(replica.conn->adds.load(), c.adds_sent);
  }
}

// A hand-over whose call ends while the queue has not reached the mutation
// says so, without reading the clock again.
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
  EXPECT_EQ(asked, 1);  // the clock before the add only
}

}  // namespace instance_test
}  // namespace bot::cmd
