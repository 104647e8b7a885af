// The queue's short cuts (repeated mutations, removing inactive states) must
// never lose a mutation: a caller that is answered "executed" or with a queue
// tick sees its call decide the states it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morvex/pkg/machine/drainer_steps_internal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // waits on signals never take this long

Schema QueueSchema() { return Schema{{"A", {}}, {"B", {}}, {"C", {.add = S{"A"}}}}; }

// Enter handlers that block until released, so a drain can be held in the
// middle of a transition. Each signal pair is used once.
struct Gates {
  base::Signal a_entered;
  base::Signal a_release;
  base::Signal b_entered;
  base::Signal b_release;
  std::atomic<int> a_calls{0};
  void AEnter(Event*) {
    if (a_calls.fetch_add(1) > 0) return;
    a_entered.Close();
    a_release.Wait();
  }
  void BEnter(Event*) {
    b_entered.Close();
    b_release.Wait();
  }
  LARIMO_METHODS(Gates, LARIMO_METHOD(AEnter), LARIMO_METHOD(BEnter))
};

std::shared_ptr<Machine> GatedMachine(Gates& gates) {
  auto mach = Machine::New(base::Background(), QueueSchema());
  // The gates hold handlers far longer than the default timeout.
  mach->HandlerTimeout = std::chrono::minutes(5);
  EXPECT_TRUE(mach->HandlersBind(&gates).ok());
  return mach;
}

bool IsTick(Result result) { return result.value >= Result::kQueued.value; }

// A queued mutation that makes no accepted transition still moves the
// queue tick, and a wait on that tick ends with it, though nothing else
// happens on the machine afterwards.
TEST(MachineQueue, AWaitOnTheTickOfARefusedMutationEnds) {
  Gates gates;
  Schema schema = QueueSchema();
  schema["D"] = State{.require = S{"E"}};
  schema["E"] = State{};
  auto mach = Machine::New(base::Background(), schema);
  mach->HandlerTimeout = std::chrono::minutes(5);
  ASSERT_TRUE(mach->HandlersBind(&gates).ok());
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  Result refused = mach->Add1("D");  // needs E: refused when its turn comes
  ASSERT_TRUE(IsTick(refused));
  base::Signal reached = mach->WhenQueue(refused);
  EXPECT_FALSE(reached.IsClosed());
  gates.b_release.Close();
  drainer.join();
  EXPECT_TRUE(reached.WaitFor(std::chrono::seconds(5)));
  EXPECT_FALSE(mach->Is1("D"));
  EXPECT_GE(mach->QueueTick(), refused.value);
}

TEST(MachineQueue, RemoveDuringTheAddOfTheSameStateIsQueued) {
  Gates gates;
  auto mach = GatedMachine(gates);
  std::thread adder([&] { EXPECT_EQ(mach->Add1("A"), Result::kExecuted); });
  ASSERT_TRUE(gates.a_entered.WaitFor(kPatience));
  // The transition in progress is about to activate A: removing it now
  // must run after that transition, not be answered at once.
  Result removed = mach->Remove1("A");
  EXPECT_TRUE(IsTick(removed)) << removed.value;
  EXPECT_EQ(mach->QueueLen(), 1);
  gates.a_release.Close();
  adder.join();
  EXPECT_FALSE(mach->Is1("A"));
  EXPECT_EQ(mach->QueueLen(), 0);
}

TEST(MachineQueue, RemoveOfAStateTheTransitionImpliesIsQueued) {
  Gates gates;
  auto mach = GatedMachine(gates);
  gates.a_calls.store(1);  // A's handler does not block here
  // Adding B and C: C adds A, so the transition activates A without
  // naming it. B's handler holds the transition.
  std::thread adder([&] { EXPECT_EQ(mach->Add(S{"B", "C"}), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  EXPECT_TRUE(IsTick(mach->Remove1("A")));
  gates.b_release.Close();
  adder.join();
  EXPECT_FALSE(mach->Is1("A"));
  EXPECT_TRUE(mach->Is(S{"B", "C"}));
}

TEST(MachineQueue, RemoveOfAStateNothingActivatesAnswersAtOnce) {
  Gates gates;
  auto mach = GatedMachine(gates);
  std::thread adder([&] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  // A is inactive and adding B cannot activate it: nothing to queue.
  EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
  EXPECT_EQ(mach->QueueLen(), 0);
  gates.b_release.Close();
  adder.join();
  EXPECT_TRUE(mach->Is1("B"));
  EXPECT_FALSE(mach->Is1("A"));
}

TEST(MachineQueue, RepeatBehindAnOppositeMutationIsQueued) {
  Gates gates;
  auto mach = GatedMachine(gates);
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  EXPECT_TRUE(IsTick(mach->Add1("A")));
  EXPECT_TRUE(IsTick(mach->Remove1("A")));
  EXPECT_EQ(mach->QueueLen(), 2);
  // The drainer takes the add of A and holds it.
  gates.b_release.Close();
  ASSERT_TRUE(gates.a_entered.WaitFor(kPatience));
  EXPECT_EQ(mach->QueueLen(), 1);  // the remove of A
  EXPECT_TRUE(IsTick(mach->Add1("A")));
  // The queued remove of A stands before the new add: repeating it there
  // would leave A active, so this remove is queued after the add.
  Result removed = mach->Remove1("A");
  EXPECT_TRUE(IsTick(removed)) << removed.value;
  EXPECT_EQ(mach->QueueLen(), 3);
  gates.a_release.Close();
  drainer.join();
  EXPECT_FALSE(mach->Is1("A"));
  EXPECT_TRUE(mach->Is1("B"));
}

TEST(MachineQueue, RepeatBehindAMutationThatImpliesItsStateIsQueued) {
  Gates gates;
  auto mach = GatedMachine(gates);
  gates.a_calls.store(1);  // A's handler does not block here
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  // Something queued first, so the remove of A is queued too.
  EXPECT_TRUE(IsTick(mach->Remove1("B")));
  EXPECT_TRUE(IsTick(mach->Remove1("A")));
  // C adds A: the queued remove of A no longer stands last for A.
  EXPECT_TRUE(IsTick(mach->Add1("C")));
  EXPECT_TRUE(IsTick(mach->Remove1("A")));
  EXPECT_EQ(mach->QueueLen(), 4);
  gates.b_release.Close();
  drainer.join();
  EXPECT_TRUE(mach->Is1("C"));
  EXPECT_FALSE(mach->Is1("A"));
}

TEST(MachineQueue, RepeatWithNothingAfterItAnswersTheQueuedTick) {
  Gates gates;
  auto mach = GatedMachine(gates);
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  ASSERT_TRUE(gates.b_entered.WaitFor(kPatience));
  gates.a_calls.store(1);  // A's handler does not block here
  Result first = mach->Add1("A");
  ASSERT_TRUE(IsTick(first));
  // Behind a mutation of another state only: still a repeat, answered with
  // the tick of the one already queued.
  EXPECT_TRUE(IsTick(mach->Remove1("B")));
  EXPECT_EQ(mach->QueueLen(), 2);
  EXPECT_EQ(mach->Add1("A"), first);
  EXPECT_EQ(mach->QueueLen(), 2);
  gates.b_release.Close();
  drainer.join();
  EXPECT_TRUE(mach->Is1("A"));
  EXPECT_FALSE(mach->Is1("B"));
}

// A caller that finds the queue idle runs its mutation at once. It still
// moves the queue tick by one, as an appended and popped mutation does
// (waits on queue ticks depend on it), leaves nothing queued or current,
// and the idle machine keeps none of its arguments alive.
TEST(MachineQueue, MutationsRunAtOnceMoveTheQueueTickAndKeepNoArguments) {
  auto mach = Machine::New(base::Background(), QueueSchema());
  ASSERT_EQ(mach->QueueTick(), 1u);
  base::Signal third = mach->WhenQueue(Result{4});
  auto payload = std::make_shared<int>(7);
  struct Case {
    std::string_view what;
    std::function<Result()> call;
    Result want;
    S active;
  };
  const std::vector<Case> cases = {
      {"add A", [&] { return mach->Add1("A"); }, Result::kExecuted, S{"A"}},
      {"add C, which adds A", [&] { return mach->Add1("C"); }, Result::kExecuted, S{"C", "A"}},
      {"remove A, not B",
       [&] {
         return mach->Remove(S{"A", "B"});
       },
       Result::kExecuted, S{"C"}},
      {"set B with arguments",
       [&] {
         return mach->Set(S{"B"}, A{{"payload", payload}});
       },
       Result::kExecuted, S{"B"}},
      {"toggle B", [&] { return mach->Toggle1("B"); }, Result::kExecuted, S{}},
      {"remove of inactive A", [&] { return mach->Remove1("A"); }, Result::kExecuted, S{}},
  };
  uint64_t tick = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want);
    tick++;
    EXPECT_EQ(mach->QueueTick(), tick);
    EXPECT_EQ(mach->QueueLen(), 0);
    EXPECT_EQ(mach->Transition(), nullptr);
    EXPECT_EQ(mach->ActiveStates(), c.active);
    EXPECT_EQ(third.IsClosed(), tick >= 4);
  }
  EXPECT_EQ(payload.use_count(), 1);
}

// A mutation as a queue listing shows it: "?" for a check, the kind, the
// names of its states.
std::string QueuedText(const Machine& mach, const Mutation& mutation) {
  std::string text = mutation.is_check ? "?" : "";
  if (mutation.type == MutationType::kAdd) text += "+";
  if (mutation.type == MutationType::kRemove) text += "-";
  if (mutation.type == MutationType::kSet) text += "=";
  const S names = mach.StateNames();
  for (int position : mutation.called) text += names[static_cast<size_t>(position)];
  return text;
}

// What a tracer of queue calls sees of each mutation: in MutationQueued the
// mutation stands in the queue (listed, counted, its ticks filled, the queue
// tick not moved yet); its transition starts once it was popped.
class QueueWatchingTracer : public TracerNoOp {
 public:
  explicit QueueWatchingTracer(Machine* mach) : mach_(mach) { id = "queue-watching"; }
  TracerUses Uses() const override { return {.queue = true, .phases = true, .lists = false}; }
  void MutationQueued(Api& machine, const std::shared_ptr<Mutation>& mutation) override {
    Seen seen;
    seen.queue_len = machine.QueueLen();
    for (const std::shared_ptr<Mutation>& queued : mach_->Queue()) {
      seen.listed = seen.listed || queued == mutation;
    }
    seen.queue_tick = machine.QueueTick();
    seen.mutation_queue_len = mutation->queue_len;
    seen.mutation_queue_tick = mutation->queue_tick;
    seen.mutation_queue_tick_now = mutation->queue_tick_now;
    seen.mutation = mutation.get();
    seen.text = QueuedText(*mach_, *mutation);
    const S names = mach_->StateNames();
    for (int position : mutation->called) {
      seen.called.push_back(position >= 0 && static_cast<size_t>(position) < names.size()
                                ? names[static_cast<size_t>(position)]
                                : "?");
    }
    {
      std::lock_guard lock(mu);
      queued.push_back(seen);
    }
    if (on_queued) on_queued();
  }
  void TransitionInit(const std::shared_ptr<Transition>& tx) override {
    init_queue_ticks.push_back(mach_->QueueTick());
    init_mutations.push_back(tx->mutation.get());
  }
  struct Seen {
    uint16_t queue_len = 0;
    bool listed = false;
    uint64_t queue_tick = 0;
    int32_t mutation_queue_len = 0;
    uint64_t mutation_queue_tick = 0;
    uint64_t mutation_queue_tick_now = 0;
    const Mutation* mutation = nullptr;
    std::string text;  // as QueuedText shows it
    S called;          // the states it names, read in the machine's order of the moment
  };
  std::mutex mu;
  std::vector<Seen> queued;  // guarded by mu (callers on several threads)
  std::vector<uint64_t> init_queue_ticks;
  std::vector<const Mutation*> init_mutations;
  std::function<void()> on_queued;

 private:
  Machine* mach_;
};

// A mutation that finds the queue idle and one queued behind another: a
// tracer of queue calls sees each standing in the queue either way.
TEST(MachineQueue, TracersOfQueueCallsSeeEachMutationStandingInTheQueue) {
  for (bool queue_lines : {false, true}) {
    SCOPED_TRACE(queue_lines ? "queue lines logged" : "nothing logged");
    auto mach = Machine::New(base::Background(), QueueSchema());
    if (queue_lines) {
      mach->SemLogger().SetLogger([](LogLevel, std::string_view, const LogValues&) {});
      mach->SemLogger().SetLevel(LogLevel::kOps);
    }
    auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
    ASSERT_TRUE(mach->BindTracer(tracer).ok());
    const std::vector<std::function<Result()>> calls = {
        [&] { return mach->Add1("A"); },           [&] { return mach->Add1("C"); },
        [&] {
          return mach->Remove(S{"A", "B"}); }, [&] {
          return mach->Set(S{"B"}, A{{"n", 1}}); },
        [&] { return mach->Toggle1("B"); },
    };
    uint64_t tick = 1;
    for (size_t i = 0; i < calls.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i](), Result::kExecuted);
      ASSERT_EQ(tracer->queued.size(), i + 1);
      const QueueWatchingTracer::Seen& seen = tracer->queued[i];
      EXPECT_EQ(seen.queue_len, 1);
      EXPECT_TRUE(seen.listed);
      EXPECT_EQ(seen.queue_tick, tick);
      EXPECT_EQ(seen.mutation_queue_len, 1);
      EXPECT_EQ(seen.mutation_queue_tick, tick + 1);
      EXPECT_EQ(seen.mutation_queue_tick_now, tick);
      tick++;
      ASSERT_EQ(tracer->init_queue_ticks.size(), i + 1);
      EXPECT_EQ(tracer->init_queue_ticks[i], tick);
      EXPECT_EQ(tracer->init_mutations[i], seen.mutation);
      EXPECT_EQ(mach->QueueTick(), tick);
      EXPECT_EQ(mach->QueueLen(), 0);
    }
    mach->Dispose();
  }
}

// A mutation queued from a tracer's MutationQueued stands behind the one
// being announced and runs after it, in the same drain; the announced
// caller still learns its own outcome.
TEST(MachineQueue, AMutationQueuedWhileOneIsAnnouncedRunsAfterIt) {
  auto mach = Machine::New(base::Background(), QueueSchema());
  auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  bool nested = false;
  tracer->on_queued = [&] {
    if (std::exchange(nested, true)) return;
    (void)mach->Add1("B");
  };
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(mach->Is(S{"A", "B"}));
  ASSERT_EQ(tracer->queued.size(), 2u);
  const QueueWatchingTracer::Seen& outer = tracer->queued[0];
  const QueueWatchingTracer::Seen& inner = tracer->queued[1];
  EXPECT_EQ(inner.queue_len, 2);
  EXPECT_TRUE(inner.listed);
  EXPECT_EQ(inner.queue_tick, outer.queue_tick);
  EXPECT_EQ(inner.mutation_queue_tick, outer.mutation_queue_tick + 1);
  ASSERT_EQ(tracer->init_mutations.size(), 2u);
  EXPECT_EQ(tracer->init_mutations[0], outer.mutation);
  EXPECT_EQ(tracer->init_mutations[1], inner.mutation);
  EXPECT_EQ(tracer->init_queue_ticks, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(mach->QueueTick(), 3u);
  EXPECT_EQ(mach->QueueLen(), 0);
  mach->Dispose();
}

// While tracers hear of a mutation that found the queue idle, it stands at
// the queue's front and others may join the queue: every look at the queue
// counts it ahead of those queued behind it, a repeat of it is passed over
// with its tick, a prepended check goes ahead of it, and a disposal cancels
// it.
TEST(MachineQueue, TheAnnouncedMutationCountsAheadOfWhatJoinsTheQueue) {
  struct Case {
    const char* name;
    // Run once from the tracer while "+A" is announced.
    std::function<Result(Machine&)> join;
    bool answers_a_tick;             // `join` is answered with the tick of "+A"
    std::vector<std::string> queue;  // as listed after `join`, front first
    std::vector<std::string> ran;    // transitions, in order
    uint64_t queue_tick;             // after them (a check moves none)
    S active;
  };
  const Case cases[] = {
      {"a mutation queued behind",
       [](Machine& m) { return m.Add1("B"); },
       false,
       {"+A", "+B"},
       {"+A", "+B"},
       3,
       S{"A", "B"}},
      {"a repeat of the announced one",
       [](Machine& m) { return m.Add1("A"); },
       true,
       {"+A"},
       {"+A"},
       2,
       S{"A"}},
      {"a prepended check",
       [](Machine& m) { return m.CanAdd1("B"); },
       false,
       {"?+B", "+A"},
       {"?+B", "+A"},
       2,
       S{"A"}},
      {"a disposal",
       [](Machine& m) {
         m.DisposeForce();
         return Result::kCanceled;
       },
       false,
       {},
       {},
       1,
       S{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), QueueSchema());
    auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
    ASSERT_TRUE(mach->BindTracer(tracer).ok());
    Result joined = Result::kCanceled;
    std::vector<std::string> listed;
    uint16_t queue_len = 0;
    QueuedMatch a_front;
    QueuedMatch a_any;
    bool joining = false;
    tracer->on_queued = [&] {
      if (std::exchange(joining, true)) return;
      joined = c.join(*mach);
      for (const std::shared_ptr<Mutation>& queued : mach->Queue()) {
        listed.push_back(QueuedText(*mach, *queued));
      }
      queue_len = mach->QueueLen();
      a_front =
          mach->IsQueued(MutationType::kAdd, S{"A"}, false, false, 0, false, Position::kFront);
      a_any = mach->IsQueued(MutationType::kAdd, S{"A"}, false, false, 0, false, Position::kAny);
    };
    Result answer = mach->Add1("A");
    ASSERT_GE(tracer->queued.size(), 1u);
    const uint64_t a_tick = tracer->queued[0].mutation_queue_tick;
    EXPECT_EQ(listed, c.queue);
    if (c.answers_a_tick) {
      EXPECT_EQ(joined, Result{a_tick});
    }
    if (c.queue.empty()) {
      EXPECT_EQ(answer, Result::kCanceled);
    } else {
      EXPECT_EQ(queue_len, c.queue.size());
      const bool a_first = c.queue.front() == "+A";
      EXPECT_EQ(a_front.found, a_first);
      EXPECT_TRUE(a_any.found);
      EXPECT_EQ(a_any.queue_tick, a_tick);
      EXPECT_EQ(a_any.index, a_first ? 0 : 1);
      EXPECT_EQ(mach->QueueLen(), 0);
      EXPECT_EQ(mach->QueueTick(), c.queue_tick);
    }
    // Each transition's mutation, by what the tracer heard of it while it
    // was queued (a mutation's record is reused once it ran).
    std::vector<std::string> ran;
    for (const Mutation* mutation : tracer->init_mutations) {
      std::string text = "?";
      for (const QueueWatchingTracer::Seen& seen : tracer->queued) {
        if (seen.mutation == mutation) text = seen.text;
      }
      ran.push_back(text);
    }
    EXPECT_EQ(ran, c.ran);
    S active = mach->ActiveStates();
    std::sort(active.begin(), active.end());
    EXPECT_EQ(active, c.active);
    mach->Dispose();
  }
}

// Callers on several threads, each toggling its own state an even number
// of times (one toggle at a time), and a reader listing and searching the queue meanwhile: with a
// tracer of queue calls every mutation is heard of and runs once, the
// listing never shows a mutation twice, and the queue ends empty with
// every state back where it started.
TEST(MachineQueue, CallersAndReadersOnOtherThreadsMeetTheAnnouncedMutation) {
  const S states{"A", "B", "C", "D"};
  Schema schema;
  for (const std::string& state : states) schema[state] = State{};
  auto mach = Machine::New(base::Background(), schema);
  auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  constexpr int kToggles = 200;
  std::atomic<bool> done{false};
  std::atomic<int> doubled{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::vector<std::shared_ptr<Mutation>> listed = mach->Queue();
      for (size_t i = 0; i < listed.size(); i++) {
        for (size_t j = i + 1; j < listed.size(); j++) {
          if (listed[i] == listed[j]) doubled++;
        }
      }
      (void)mach->WillBe1("A");
      (void)mach->QueueLen();
    }
  });
  std::vector<std::thread> callers;
  for (const std::string& state : states) {
    callers.emplace_back([&, state] {
      // Each toggle is waited for, so the next one reads its outcome.
      for (int i = 0; i < kToggles; i++) {
        Result result = mach->Toggle1(state);
        if (IsTick(result)) {
          EXPECT_TRUE(mach->WhenQueue(result).WaitFor(kPatience));
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  done.store(true);
  reader.join();
  ASSERT_TRUE(mach->WhenQueueEnds().WaitFor(kPatience));
  EXPECT_EQ(doubled.load(), 0);
  EXPECT_EQ(mach->QueueLen(), 0);
  EXPECT_TRUE(mach->Queue().empty());
  EXPECT_TRUE(mach->ActiveStates().empty());
  {
    std::lock_guard lock(tracer->mu);
    EXPECT_EQ(tracer->queued.size(), states.size() * kToggles);
  }
  mach->Dispose();
}

// Adds the state `name` before all others, which moves every state's place.
base::Error AddStateInFront(Machine& mach, const std::string& name) {
  Schema wider = mach.Schema();
  wider[name] = State{};
  S order{name};
  for (const std::string& state : mach.StateNames()) order.push_back(state);
  return mach.SetSchema(wider, order);
}

// A schema that moves every state's place after the last transition: a
// tracer of queue calls reads a mutation that found the queue idle by the
// new places, as the transition does.
TEST(MachineQueue, TracersOfQueueCallsReadTheCalledStatesInTheCurrentOrder) {
  // The last transition ran on the order before the change: bound before
  // it, the tracer heard of it in that order; bound after, of none.
  for (bool bound_first : {false, true}) {
    SCOPED_TRACE(bound_first ? "bound before the first mutation" : "bound after the change");
    auto mach = Machine::New(base::Background(), QueueSchema());
    auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
    if (bound_first) {
      ASSERT_TRUE(mach->BindTracer(tracer).ok());
    }
    EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
    ASSERT_FALSE(AddStateInFront(*mach, "E"));
    if (!bound_first) {
      ASSERT_TRUE(mach->BindTracer(tracer).ok());
    }
    EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
    // And once more on the order the last transition saw, now the current.
    EXPECT_EQ(mach->Add1("E"), Result::kExecuted);
    EXPECT_TRUE(mach->Is(S{"A", "B", "E"}));
    std::vector<S> heard;
    for (const auto& queued : tracer->queued) heard.push_back(queued.called);
    std::vector<S> want{S{"B"}, S{"E"}};
    if (bound_first) want.insert(want.begin(), S{"A"});
    EXPECT_EQ(heard, want);
    mach->Dispose();
  }
}

// Another caller's mutation, queued at one step of a caller that took the
// drain flag (see QueueOtherCallerAtStep).
struct OtherCallerAtStep {
  Machine* machine = nullptr;
  internal::DrainerStep step = internal::DrainerStep::kParsed;
  std::function<void()> call;  // run once
};
std::atomic<OtherCallerAtStep*> other_caller_at_step{nullptr};

// The drainer's step hook: runs the other caller's call on the drainer's
// own thread, where its Mutate finds the drain flag taken and queues, as a
// caller on another thread would at that moment.
internal::DrainerStepAction QueueOtherCallerAtStep(Machine& machine, internal::DrainerStep step) {
  OtherCallerAtStep* other = other_caller_at_step.load();
  if (other != nullptr && other->machine == &machine && other->step == step && other->call) {
    std::exchange(other->call, nullptr)();
  }
  return internal::DrainerStepAction::kGoOn;
}

// Runs `mine` with `other` queued at `step` of the drain it starts; true
// when the other caller's call ran.
bool WithOtherCallerAt(Machine& machine, internal::DrainerStep step, std::function<void()> other,
                       const std::function<void()>& mine) {
  OtherCallerAtStep at{&machine, step, std::move(other)};
  other_caller_at_step.store(&at);
  internal::drainer_step_hook.store(&QueueOtherCallerAtStep);
  mine();
  internal::drainer_step_hook.store(nullptr);
  other_caller_at_step.store(nullptr);
  return !at.call;
}

// A schema that moves every state's place after the last transition, then
// a caller that finds the queue idle and another that queues before the
// first one looks at the queue or before it appends: the first mutation
// waits behind the other and still runs on the states it names.
TEST(MachineQueue, AMutationQueuedBehindAnotherAfterAnOrderChangeRunsOnItsStates) {
  struct Case {
    const char* name;
    internal::DrainerStep step;
  };
  const Case cases[] = {
      {"queued before the look", internal::DrainerStep::kParsed},
      {"queued before the append", internal::DrainerStep::kLooked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), QueueSchema());
    // The drainer keeps the index of this transition.
    ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
    ASSERT_EQ(mach->Remove1("A"), Result::kExecuted);
    ASSERT_FALSE(AddStateInFront(*mach, "E"));
    Result other = Result::kCanceled;
    Result mine = Result::kCanceled;
    EXPECT_TRUE(WithOtherCallerAt(
        *mach, c.step, [&] { other = mach->Add1("E"); }, [&] { mine = mach->Add1("B"); }))
        << "the other caller never queued";
    EXPECT_TRUE(IsTick(other));
    EXPECT_NE(mine, Result::kCanceled);
    S active = mach->ActiveStates();
    std::sort(active.begin(), active.end());
    EXPECT_EQ(active, (S{"B", "E"}));
    EXPECT_EQ(mach->QueueLen(), 0);
    EXPECT_EQ(mach->QueueTick(), 5u);
    mach->Dispose();
  }
}

// A caller that finds the queue idle and another that queues the same
// mutation before the first one looks at the queue or before it appends:
// the first one repeats the queued one and is passed over, as any queued
// repeat is, with tracers of queue calls or without.
TEST(MachineQueue, AMutationThatFindsItsRepeatQueuedMeanwhileIsPassedOver) {
  struct Case {
    const char* name;
    internal::DrainerStep step;
    bool traced;
  };
  const Case cases[] = {
      {"queued before the look", internal::DrainerStep::kParsed, false},
      {"queued before the append", internal::DrainerStep::kLooked, false},
      {"traced, queued before the look", internal::DrainerStep::kParsed, true},
      {"traced, queued before the append", internal::DrainerStep::kLooked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), QueueSchema());
    ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
    auto tracer = std::make_shared<QueueWatchingTracer>(mach.get());
    if (c.traced) {
      ASSERT_TRUE(mach->BindTracer(tracer).ok());
    }
    const uint64_t tick_before = mach->QueueTick();
    Result other = Result::kCanceled;
    Result mine = Result::kCanceled;
    EXPECT_TRUE(WithOtherCallerAt(
        *mach, c.step, [&] { other = mach->Add1("B"); }, [&] { mine = mach->Add1("B"); }))
        << "the other caller never queued";
    EXPECT_TRUE(IsTick(other));
    EXPECT_EQ(mine, Result::kExecuted);
    EXPECT_TRUE(mach->Is(S{"A", "B"}));
    // Only the other caller's mutation ran.
    EXPECT_EQ(mach->QueueTick(), tick_before + 1);
    EXPECT_EQ(mach->QueueLen(), 0);
    if (c.traced) {
      std::lock_guard lock(tracer->mu);
      EXPECT_EQ(tracer->queued.size(), 1u);
    }
    mach->Dispose();
  }
}

// A queue that holds nothing at the drain's pop, though its length said it
// did: at that step the hook registers a wait for the queue's end, then has
// the queue dropped (see EmptyTheQueueAtPop).
struct EmptiedAtPop {
  Machine* machine = nullptr;
  base::Signal queue_ended;
  bool emptied = false;
};
std::atomic<EmptiedAtPop*> emptied_at_pop{nullptr};

internal::DrainerStepAction EmptyTheQueueAtPop(Machine& machine, internal::DrainerStep step) {
  EmptiedAtPop* at = emptied_at_pop.load();
  if (at == nullptr || at->machine != &machine || step != internal::DrainerStep::kPopping ||
      at->emptied) {
    return internal::DrainerStepAction::kGoOn;
  }
  at->emptied = true;
  at->queue_ended = machine.WhenQueueEnds();
  return internal::DrainerStepAction::kDropQueue;
}

// Queues B from A's handler, so the drain of A's caller pops once more.
struct QueuesBInA {
  Machine* machine = nullptr;
  void AState(Event*) { (void)machine->Add1("B"); }
  LARIMO_METHODS(QueuesBInA, LARIMO_METHOD(AState))
};

// Counts the ends of the queue's drains it hears of.
class QueueEndCounter : public TracerNoOp {
 public:
  QueueEndCounter() { id = "queue-end-counter"; }
  TracerUses Uses() const override { return {.queue = true, .phases = false, .lists = false}; }
  void QueueEnd(Api&) override { ends.fetch_add(1); }
  std::atomic<int> ends{0};
};

// A drain that finds the queue empty at its pop ends as at an empty queue:
// the waits for the queue's end are released, tracers hear of the end, the
// caller gets its own answer and the next caller drains again.
TEST(MachineQueue, ADrainThatFindsNothingToPopEndsAsAnEmptyQueueEnds) {
  auto mach = Machine::New(base::Background(), QueueSchema());
  QueuesBInA queues{mach.get()};
  ASSERT_TRUE(mach->HandlersBind(&queues).ok());
  auto tracer = std::make_shared<QueueEndCounter>();
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  EmptiedAtPop at{mach.get()};
  emptied_at_pop.store(&at);
  internal::drainer_step_hook.store(&EmptyTheQueueAtPop);
  const Result added = mach->Add1("A");
  internal::drainer_step_hook.store(nullptr);
  emptied_at_pop.store(nullptr);
  ASSERT_TRUE(at.emptied) << "the drain never popped";
  EXPECT_EQ(added, Result::kExecuted);
  EXPECT_TRUE(at.queue_ended.IsClosed());
  EXPECT_EQ(tracer->ends.load(), 1);
  EXPECT_TRUE(mach->Is(S{"A"}));
  EXPECT_FALSE(mach->Is1("B"));  // dropped before it ran
  EXPECT_EQ(mach->QueueLen(), 0);
  EXPECT_TRUE(mach->WhenQueueEnds().IsClosed());
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  mach->Dispose();
}

// A name the schema lacks fails the call before anything runs, on the
// caller's thread, and leaves the queue to the next caller.
TEST(MachineQueue, AnUnknownStateFailsTheCallAndLeavesTheQueueIdle) {
  auto mach = Machine::New(base::Background(), QueueSchema());
  const std::vector<std::function<Result()>> calls = {
      [&] { return mach->Add1("Nope"); },
      [&] {
        return mach->Remove(S{"A", "Nope"});
      },
      [&] { return mach->Set(S{"Nope"}); },
  };
  uint64_t tick = 1;
  for (size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_THROW((void)calls[i](), Panic);
    EXPECT_EQ(mach->QueueTick(), tick);
    EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
    EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
    tick += 2;
    EXPECT_EQ(mach->QueueTick(), tick);
  }
}

// Each thread adds and removes its own state many times; whatever the
// interleaving, its last call decides its state.
TEST(MachineStress, EachThreadsLastCallDecidesItsState) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
#if defined(__SANITIZE_THREAD__)
  constexpr int kCalls = 2000;  // the sanitizer slows each call a lot
#else
  constexpr int kCalls = 20000;
#endif
  Schema schema;
  for (int t = 0; t < kThreads; t++) schema.emplace("T" + std::to_string(t), State{});
  for (int round = 0; round < kRounds; round++) {
    auto mach = Machine::New(base::Background(), schema);
    std::vector<std::thread> threads;
    std::vector<Result> last(kThreads);
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        std::string mine = "T" + std::to_string(t);
        // Odd threads end on an add, even ones on a remove.
        bool end_active = t % 2 == 1;
        for (int i = 0; i < kCalls; i++) {
          (void)mach->Add1(mine);
          (void)mach->Remove1(mine);
        }
        // A full queue refuses a call (canceled, nothing queued): the
        // last one is repeated until it is taken.
        do {
          last[t] = end_active ? mach->Add1(mine) : mach->Remove1(mine);
        } while (last[t] == Result::kCanceled);
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Every drain ended before its caller returned.
    ASSERT_EQ(mach->QueueLen(), 0);
    for (int t = 0; t < kThreads; t++) {
      std::string mine = "T" + std::to_string(t);
      EXPECT_EQ(mach->Is1(mine), t % 2 == 1) << "round " << round << ": " << mine;
      EXPECT_EQ(mach->Tick(mine) % 2 == 1, mach->Is1(mine)) << mine;
    }
  }
}

}  // namespace
}  // namespace morvex::machine
