/*
 * Checks when a loop tied to a machine state may go on and what ends it: the state, a context, a
 * caller's check, too many ticks or Break. Ok does the checking and can end the loop, while Sum
 * exposes the tick total it watches. Tests change the machine between calls to Ok and look at the
 * next answer, and at the machine's error where one is expected.
 */
#include "morvex/pkg/helpers/state_loop.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/machine.h"

namespace morvex::helpers {
namespace {

using machine::Machine;
using machine::S;
using machine::Schema;
using machine::State;

// Tick and Stop both have a relation to Loop: Tick adds it and, being multi, can be added
// repeatedly for more ticks, while Stop removes it. Exception is present so that a reported error
// has a state to activate.
std::shared_ptr<Machine> NewMachine() {
  Schema schema{{"Exception", State{.multi = true}},
                {"Start", {}},
                {"Loop", State{.require = S{"Start"}}},
                {"Tick", State{.multi = true, .add = S{"Loop"}}},
                {"Stop", State{.remove = S{"Loop"}}}};
  auto mach = Machine::New(base::Background(), schema, machine::Opts{.id = "loop"});
  // Loop requires Start, so the two are added together.
  mach->Add(S{"Start", "Loop"});
  return mach;
}

TEST(StateLoop, UnknownStateGivesAnEndedLoop) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Missing");
  EXPECT_TRUE(loop.Ended());
  EXPECT_FALSE(loop.Ok());
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, WatchesTheStateItsRequirementsAndItsInboundRelations) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Loop");
  EXPECT_FALSE(loop.Ended());
  EXPECT_EQ(loop.String(), "StateLoop: ok for loop/Loop");
  uint64_t before = loop.Sum();
  mach->Add1("Tick");  // a state with a relation towards Loop
  // Only Tick moves, from 0 to 1. Loop is already active and gains nothing from being added again.
  EXPECT_EQ(loop.Sum(), before + 1);
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, EndsWhenTheStateEndsAndReportsIt) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Loop");
  EXPECT_TRUE(loop.Ok());
  // Stop removes Loop, which ends the state's context; the next Ok notices that and reports it on
  // the machine.
  mach->Add1("Stop");
  EXPECT_FALSE(loop.Ok());
  EXPECT_TRUE(loop.Ended());
  EXPECT_EQ(mach->Err().Message(), "loop: state ctx expired for loop/Loop");
  EXPECT_TRUE(mach->Is1("Exception"));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, EndsWhenTheContextOrTheCheckEnds) {
  auto mach = NewMachine();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  StateLoop by_ctx = NewStateLoop(mach, "Loop");
  EXPECT_TRUE(by_ctx.Ok(ctx));
  cancel();
  EXPECT_FALSE(by_ctx.Ok(ctx));

  bool go_on = true;
  StateLoop by_check = NewStateLoop(mach, "Loop", [&go_on] { return go_on; });
  EXPECT_TRUE(by_check.Ok());
  go_on = false;
  EXPECT_FALSE(by_check.Ok());
  EXPECT_TRUE(mach->Err().IsNil());  // neither is reported on the machine
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, TooManyTicksWithinOneWindowEndTheLoop) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Loop");
  loop.reset_interval = std::chrono::hours(1);  // one window for the whole test
  EXPECT_TRUE(loop.Ok());                       // starts the window
  uint64_t start = loop.Sum();
  for (int i = 0; i < 5; ++i) mach->Add1("Tick");
  // The first Tick add counts 1 and the next four count 2 each, so the growth and the threshold
  // are both 9. Six more adds bring another 12, which is too much whether counted from the
  // window's start or from the last check.
  loop.threshold = loop.Sum() - start;
  EXPECT_TRUE(loop.Ok());                          // grew by exactly the threshold
  for (int i = 0; i < 6; ++i) mach->Add1("Tick");  // a multi state: 2 ticks each
  EXPECT_FALSE(loop.Ok());
  EXPECT_EQ(mach->Err().Message(), "loop: threshold exceeded for loop/Loop");
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, GrowthAfterTheWindowStartsANewOne) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Loop");
  loop.reset_interval = std::chrono::nanoseconds(0);  // every check opens a window
  loop.threshold = 5;
  EXPECT_TRUE(loop.Ok());
  // Grows the sum by 1 + 19 * 2 = 39, far above the threshold of 5, yet the loop goes on because
  // the old window is over.
  for (int i = 0; i < 20; ++i) mach->Add1("Tick");
  EXPECT_TRUE(loop.Ok());
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(StateLoop, BreakEndsTheLoop) {
  auto mach = NewMachine();
  StateLoop loop = NewStateLoop(mach, "Loop");
  // Loop is still active on the machine, so the refusal below comes from Break alone.
  loop.Break();
  EXPECT_TRUE(loop.Ended());
  EXPECT_FALSE(loop.Ok());
  EXPECT_EQ(loop.String(), "StateLoop: ended for loop/Loop");
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

}  // namespace
}  // namespace morvex::helpers
