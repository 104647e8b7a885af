/*
 * Drives the mutation helpers against a machine whose queue can be held busy, so that executed,
 * queued and canceled outcomes are reached on purpose. Hold parks one thread inside a handler, a
 * mutation from a second thread then queues behind it, and the tracer signals that it is there.
 * Only after that signal does a test release the queue or cancel the context. Without the wait,
 * the queue could be free again before the call arrived, and the call would take the immediate
 * path.
 */
#include "morvex/pkg/helpers/mutations.h"

#include <gtest/gtest.h>

#include <thread>

#include "morvex/pkg/helpers/eval_getter.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {
namespace {

using machine::Machine;
using machine::Result;
using machine::S;
using machine::Schema;
using machine::State;

const Schema kSchema = states::BasicSchema.Merge(Schema{
    {"Hold", State{.multi = true}},
    {"A", {}},
    {"B", {}},
    {"Sticky", {}},
});

// Closes `queued` when a mutation is queued behind a running one.
struct QueuedTracer : machine::TracerNoOp {
  // Stays closed after the first queued mutation, so a test can time only one of them per machine.
  base::Signal queued;
  void MutationQueued(machine::Api&, const std::shared_ptr<machine::Mutation>&) override {
    queued.Close();
  }
};

// A machine whose queue is busy (the Hold handler waits) until Release.
struct BusyMachine {
  BusyMachine() {
    mach = Machine::New(base::Background(), kSchema, machine::Opts{.id = "busy"});
    mach->HandlerTimeout = std::chrono::minutes(1);  // Hold waits on purpose
    // StickyExit answers false and so vetoes a removal of Sticky. The lambdas that capture this
    // need the object to outlive the machine's use of them.
    EXPECT_TRUE(mach->HandlersBindMaps({{"StickyExit", [](machine::Event*) { return false; }}},
                                       {{"HoldState",
                                         [this](machine::Event*) {
                                           holding.Close();
                                           release.Wait();
                                         }},
                                        {"BState",
                                         [this](machine::Event*) {
                                           // Called from inside a handler, both mutations queue
                                           // behind the running transition and are carried out
                                           // later, in this order.
                                           mach->Remove1("A");
                                           mach->Add1("A");
                                         }}})
                    .ok());
    tracer->id = "queued";
    EXPECT_TRUE(mach->TracerBind(tracer).ok());
  }
  // The release comes first because a parked Hold handler would keep the queue busy, and
  // destroying a joinable std::thread ends the process. Disposal is awaited because the handlers
  // point back into this object.
  ~BusyMachine() {
    Release();
    mach->Dispose();
    mach->WhenDisposed().Wait();
  }
  // Returns once the handler is running, so the queue is known to be busy. It blocks the queue
  // once per object, since release stays closed after Release.
  void Hold() {
    drainer = std::thread([this] { mach->Add1("Hold"); });
    holding.Wait();
  }
  // Can run twice, as when a test releases by hand before the destructor does: after the first
  // join the thread is no longer joinable.
  void Release() {
    release.Close();
    if (drainer.joinable()) drainer.join();
  }

  std::shared_ptr<Machine> mach;
  std::shared_ptr<QueuedTracer> tracer = std::make_shared<QueuedTracer>();
  base::Signal holding, release;
  std::thread drainer;
};

TEST(EvAddSync, ExecutedAndCanceledAnswerAtOnce) {
  BusyMachine busy;
  EXPECT_TRUE(EvAddSync(base::Background(), nullptr, *busy.mach, S{"A"}));
  EXPECT_FALSE(EvAddSync(base::Background(), nullptr, *busy.mach, S{"Ready"}));  // needs Start
}

TEST(EvAddSync, QueuedAddAnswersOnceTheQueueHasPassedIt) {
  BusyMachine busy;
  busy.Hold();
  bool added = false;
  // The caller thread writes a plain bool, so it may be read only after the join.
  std::thread caller([&] { added = EvAddSync(base::Background(), nullptr, *busy.mach, S{"A"}); });
  busy.tracer->queued.Wait();
  busy.Release();
  caller.join();
  EXPECT_TRUE(added);
}

TEST(EvAddSync, QueuedAddAnswersFalseWhenTheContextEndsFirst) {
  BusyMachine busy;
  busy.Hold();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  bool added = true;
  std::thread caller([&, ctx = ctx] { added = EvAddSync(ctx, nullptr, *busy.mach, S{"A"}); });
  busy.tracer->queued.Wait();
  // The context has to end while Hold still blocks the queue; releasing first would let the add
  // finish and answer true.
  cancel();
  caller.join();
  EXPECT_FALSE(added);
  busy.Release();
}

TEST(EvRemoveSync, QueuedRemovalThatIsCanceledAnswersFalse) {
  BusyMachine busy;
  // Added before Hold, because afterwards this call would itself queue and Sticky would not be
  // active yet.
  busy.mach->Add1("Sticky");
  busy.Hold();
  bool removed = true;
  std::thread caller(
      [&] { removed = EvRemoveSync(base::Background(), nullptr, *busy.mach, S{"Sticky"}); });
  busy.tracer->queued.Wait();
  busy.Release();
  caller.join();
  EXPECT_FALSE(removed);
  EXPECT_TRUE(EvRemoveSync(base::Background(), nullptr, *busy.mach, S{"A"}));  // not active
}

TEST(EvAddAsync, WaitsForTheNextActivationOfAnActiveState) {
  BusyMachine busy;
  busy.mach->Add1("A");
  ASSERT_EQ(busy.mach->Tick("A"), 1u);
  // B's handler removes A and adds it again: the wait needs both.
  EXPECT_TRUE(Add1Async(base::Background(), *busy.mach, "A", "B"));
  // The tick goes from 1 to 2 when B's handler removes A, and to 3 when it adds A again.
  EXPECT_EQ(busy.mach->Tick("A"), 3u);
  EXPECT_FALSE(Add1Async(base::Background(), *busy.mach, "Ready", "Ready"));  // canceled
}

TEST(CantAdd, AnswersWhetherAnAddWouldBeRefused) {
  BusyMachine busy;
  EXPECT_TRUE(CantAdd(*busy.mach, S{"Ready"}));
  EXPECT_FALSE(CantAdd(*busy.mach, S{"Start"}));
  EXPECT_TRUE(busy.mach->Not1("Start"));  // a check changes nothing
  EXPECT_EQ(AskEvAdd(nullptr, *busy.mach, S{"Ready"}), Result::kCanceled);
  EXPECT_EQ(AskEvAdd(nullptr, *busy.mach, S{"Start"}), Result::kExecuted);
}

// The fixture's destructor disposes the machine a second time, so this test also relies on a
// repeated Dispose being harmless.
TEST(CantAdd, DisposedMachineAnswersTrueWithoutBlocking) {
  BusyMachine busy;
  busy.mach->Dispose();
  busy.mach->WhenDisposed().Wait();
  EXPECT_TRUE(CantAdd(*busy.mach, S{"Start"}));
}

TEST(ResultToErr, OnlyCanceledIsAnError) {
  EXPECT_TRUE(base::Is(ResultToErr(Result::kCanceled), ErrCanceled));
  EXPECT_TRUE(ResultToErr(Result::kExecuted).IsNil());
  EXPECT_TRUE(ResultToErr(Result{7}).IsNil());
}

TEST(WaitForErrAny, AnswersTheMachinesErrorOrTheUsualReasons) {
  BusyMachine busy;
  base::Signal open, closed;
  closed.Close();
  EXPECT_TRUE(
      base::Is(WaitForErrAny(base::Background(), std::chrono::milliseconds(5), *busy.mach, {open}),
               ErrTimeout));
  EXPECT_TRUE(
      WaitForErrAny(base::Background(), std::chrono::hours(1), *busy.mach, {open, closed}).IsNil());
  const base::Error boom = base::Error::New("boom");
  // The error may arrive before or after the wait begins. Both orders must give boom, so the
  // threads need no further coordination.
  std::thread adder([&] { busy.mach->AddErr(boom); });
  base::Error err = WaitForErrAny(base::Background(), std::chrono::hours(1), *busy.mach, {open});
  adder.join();
  EXPECT_TRUE(base::Is(err, boom));
}

TEST(EvalGetter, ReadsInsideTheQueueWithAtLeastOneAttempt) {
  BusyMachine busy;
  busy.mach->Add1("A");
  // Zero attempts are asked for, yet the function has to run once for active to become true.
  auto [active, err] = EvalGetter<bool>(base::Background(), "active", 0, *busy.mach, [&] {
    return std::pair<bool, base::Error>{busy.mach->Is1("A"), {}};
  });
  EXPECT_TRUE(active);
  EXPECT_TRUE(err.IsNil());
}

TEST(EvalGetter, EveryAttemptTimingOutGivesTheWrappedTimeout) {
  BusyMachine busy;
  busy.mach->EvalTimeout = std::chrono::milliseconds(1);
  busy.Hold();
  std::atomic<int> runs{0};
  // Hold keeps the queue busy, so none of the three attempts gets its turn within 1 ms. The caller
  // receives a default value of 0, not 42, and an error that names the eval.
  auto [value, err] = EvalGetter<int>(base::Background(), "count", 3, *busy.mach, [&] {
    ++runs;
    return std::pair<int, base::Error>{42, {}};
  });
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(base::Is(err, machine::ErrEvalTimeout));
  EXPECT_EQ(err.Message(), "eval timeout: EvalGet/count");
  // Released here and not left to the destructor: runs is destroyed before busy, and an eval still
  // in the queue could then touch a dead counter.
  busy.Release();
}

}  // namespace
}  // namespace morvex::helpers
