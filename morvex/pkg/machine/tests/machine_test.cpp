#include "morvex/pkg/machine/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"

namespace morvex::machine {
namespace {

Schema AbcSchema() {
  return Schema{{"Exception", State{.multi = true}},
                {"A", State{.add = S{"B"}}},
                {"B", State{}},
                {"C", State{.remove = S{"A"}}},
                {"W", State{.auto_ = true}}};
}

// Records the phases it sees as short texts.
class PrintingTracer : public TracerNoOp {
 public:
  PrintingTracer() { id = "printer"; }
  void TransitionInit(const std::shared_ptr<Transition>& tx) override { Note("init", tx); }
  void TransitionStart(const std::shared_ptr<Transition>& tx) override { Note("start", tx); }
  void TransitionFinals(const std::shared_ptr<Transition>& tx) override { Note("finals", tx); }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override { Note("end", tx); }
  void HandlerStart(const std::shared_ptr<Transition>&, std::string_view,
                    std::string_view method) override {
    Add("handler-start " + std::string(method));
  }
  void HandlerEnd(const std::shared_ptr<Transition>&, std::string_view,
                  std::string_view method) override {
    Add("handler-end " + std::string(method));
  }
  void QueueEnd(Api&) override { Add("queue-end"); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Note(const char* phase, const std::shared_ptr<Transition>& tx) {
    Add(std::string(phase) + " " + tx->Type().String() + " " + tx->CalledStates()[0]);
  }
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(Machine, NewAppliesRelationsAutoStatesAndTicks) {
  auto tracer = std::make_shared<PrintingTracer>();
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), AbcSchema(), Opts{.tracers = {tracer}});
  EXPECT_EQ(mach->StateNames(), (S{"A", "B", "C", "Exception", "W"}));
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(mach->String(), "(A:1 B:1 W:1)");
  EXPECT_EQ(mach->Add1("C"), Result::kExecuted);
  EXPECT_EQ(mach->StringAll(), "(B:1 C:1 W:1) [A:2 Exception:0]");
  EXPECT_EQ(tracer->Lines(),
            (std::vector<std::string>{"init add A", "start add A", "finals add A", "end add A",
                                      "init add W", "start add W", "finals add W", "end add W",
                                      "queue-end", "init add C", "start add C", "finals add C",
                                      "end add C", "queue-end"}));
}

TEST(Machine, NewDefaultsAndOptions) {
  std::shared_ptr<Machine> mach = Machine::New(base::Background(), Schema{{"b", {}}, {"A", {}}});
  EXPECT_EQ(mach->Id().size(), 16u);
  EXPECT_EQ(mach->StateNames(), (S{"A", "Exception", "b"}));
  EXPECT_EQ(mach->QueueTick(), 1u);
  EXPECT_EQ(mach->MachineTick(), 0u);
  EXPECT_FALSE(mach->StatesVerified());
  EXPECT_EQ(mach->HandlerDeadline, std::chrono::seconds(10));
  EXPECT_EQ(mach->HandlerBackoff, std::chrono::seconds(3));
  EXPECT_TRUE(mach->Schema().at("Exception").multi);

  auto parent = Machine::New(base::Background(), Schema{}, Opts{.id = "parent1"});
  auto child = Machine::New(base::Background(), Schema{},
                            Opts{.handler_deadline = std::chrono::seconds(20),
                                 .parent = parent,
                                 .parent_id = "other",
                                 .tags = {"x", "y", "x"},
                                 .handler_backoff = std::chrono::seconds(5)});
  EXPECT_EQ(child->HandlerDeadline, std::chrono::seconds(20));
  EXPECT_EQ(child->HandlerBackoff, std::chrono::seconds(5));
  EXPECT_EQ(child->Tags(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(child->ParentId(), "parent1");
}

TEST(Machine, ConflictingSchemaStartsWithException) {
  Schema schema{{"A", State{.require = S{"B"}, .remove = S{"B"}}}, {"B", {}}};
  std::shared_ptr<Machine> mach = Machine::New(base::Background(), schema);
  EXPECT_TRUE(mach->IsErr());
  EXPECT_TRUE(base::Is(mach->Err(), ErrSchema)) << mach->Err().Message();
}

// Keeps the finished transitions of adds, as a history consumer might.
class KeepingTracer : public TracerNoOp {
 public:
  KeepingTracer() { id = "keeper"; }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
    if (tx->Type() == MutationType::kAdd) kept.push_back(tx);
  }
  std::vector<std::shared_ptr<Transition>> kept;
};

TEST(Machine, ADetachedTracerKeepingTransitionsIsReleased) {
  auto keeper = std::make_shared<KeepingTracer>();
  std::weak_ptr<KeepingTracer> watch = keeper;
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{.add = S{"B"}}}, {"B", {}}});
  ASSERT_TRUE(mach->BindTracer(keeper).ok());
  (void)mach->Add1("A");
  ASSERT_EQ(keeper->kept.size(), 1u);
  ASSERT_TRUE(mach->DetachTracer("keeper").IsNil());
  keeper.reset();
  EXPECT_TRUE(watch.expired());
  (void)mach->Remove1("A");
  EXPECT_FALSE(mach->Is1("A"));
}

TEST(Machine, TransitionsHeldElsewhereKeepTheirRecords) {
  auto keeper = std::make_shared<KeepingTracer>();
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{.add = S{"B"}}}, {"B", {}}});
  ASSERT_TRUE(mach->BindTracer(keeper).ok());
  // The removes' records are released and reused by the machine; the kept
  // adds must stay as they ended.
  for (int round = 0; round < 4; round++) {
    (void)mach->Add1("A");
    (void)mach->Remove1("A");
  }
  ASSERT_EQ(keeper->kept.size(), 4u);
  std::set<std::string> ids;
  std::vector<uint64_t> sums_before;
  for (const std::shared_ptr<Transition>& tx : keeper->kept) {
    ids.insert(tx->id);
    sums_before.push_back(tx->time_before.Sum());
    EXPECT_EQ(tx->Type(), MutationType::kAdd);
    EXPECT_EQ(tx->CalledStates(), S{"A"});
    EXPECT_EQ(tx->TargetStates(), (S{"A", "B"}));
    EXPECT_TRUE(tx->is_completed.load());
    EXPECT_TRUE(tx->is_accepted.load());
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(sums_before, (std::vector<uint64_t>{0, 3, 5, 7}));
  EXPECT_EQ(keeper->kept[1]->time_after.Sum(), 4u);
}

// Any thread may copy the current transition. A record it holds is never
// reset for a later transition, and what it read at creation (the id, the
// kind, the called states) stays as it was.
TEST(Machine, TransitionsCopiedByOtherThreadsStayAsTheyWere) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{.add = S{"B"}}}, {"B", {}}});
  constexpr int kCopies = 200;
  constexpr int kMaxRounds = 200000;
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::shared_ptr<Transition> tx = mach->Transition();
      if (tx == nullptr) continue;
      std::string id = tx->id;
      MutationType type = tx->Type();
      S called = tx->CalledStates();
      EXPECT_EQ(called, S{"A"});
      EXPECT_TRUE(type == MutationType::kAdd || type == MutationType::kRemove) << type.value;
      // Held across several later transitions.
      int until = copies.load() + 1;
      for (int spin = 0; spin < 1000 && !done.load(); spin++) std::this_thread::yield();
      EXPECT_EQ(tx->id, id);
      EXPECT_EQ(tx->Type(), type);
      EXPECT_EQ(tx->CalledStates(), called);
      copies.store(until);
    }
  });
  for (int round = 0; round < kMaxRounds && copies.load() < kCopies; round++) {
    ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
    ASSERT_EQ(mach->Remove1("A"), Result::kExecuted);
  }
  done.store(true);
  reader.join();
  EXPECT_GT(copies.load(), 0);
  EXPECT_EQ(mach->Transition(), nullptr);
  EXPECT_EQ(mach->ActiveStates(), S{"B"});  // A added B, which stays
}

// The same printer, declaring that it uses transition ends only.
class EndOnlyTracer : public PrintingTracer {
 public:
  EndOnlyTracer() { id = "end-only"; }
  TracerUses Uses() const override { return {.queue = false, .phases = false, .lists = false}; }
};

TEST(Machine, ATracerUsingOnlyEndsGetsOnlyThemBesideAFullOne) {
  auto full = std::make_shared<PrintingTracer>();
  auto ends = std::make_shared<EndOnlyTracer>();
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), AbcSchema(), Opts{.tracers = {ends, full}});
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("C"), Result::kExecuted);
  EXPECT_EQ(ends->Lines(), (std::vector<std::string>{"end add A", "end add W", "end add C"}));
  EXPECT_EQ(full->Lines(),
            (std::vector<std::string>{"init add A", "start add A", "finals add A", "end add A",
                                      "init add W", "start add W", "finals add W", "end add W",
                                      "queue-end", "init add C", "start add C", "finals add C",
                                      "end add C", "queue-end"}));
  // Alone, it leaves the machine on its quiet paths; detached, nothing.
  ASSERT_TRUE(mach->DetachTracer("printer").IsNil());
  EXPECT_EQ(mach->Remove1("C"), Result::kExecuted);
  ASSERT_TRUE(mach->DetachTracer("end-only").IsNil());
  EXPECT_EQ(mach->Add1("C"), Result::kExecuted);
  EXPECT_EQ(ends->Lines().back(), "end remove C");
  EXPECT_EQ(full->Lines().back(), "queue-end");
}

// Keeps, at each transition's end, what a tracer without the transition
// lists may read: the kind, the called states, the acceptance and the ticks
// after.
class EndClockTracer : public TracerNoOp {
 public:
  EndClockTracer() { id = "end-clock"; }
  TracerUses Uses() const override { return {.queue = false, .phases = false, .lists = false}; }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
    std::string line = tx->Type().String();
    for (const std::string& state : tx->CalledStates()) line += " " + state;
    line += tx->is_accepted.load() ? " accepted " : " refused ";
    ends.push_back(line + tx->time_after.String());
  }
  std::vector<std::string> ends;
};

// A watched machine (a tracer bound) works every transition out in full; a
// quiet one answers repeats from what it found before. Both must end every
// step alike, however often the steps repeat and after the order changes.
TEST(Machine, RepeatedQuietTransitionsEndAsWatchedOnesDo) {
  Schema schema{{"A", State{.add = S{"B"}}},
                {"B", State{}},
                {"C", State{.require = S{"D"}}},
                {"D", State{.remove = S{"A"}}},
                {"M", State{.multi = true}}};
  struct Step {
    MutationType type;
    S states;
  };
  const std::vector<Step> steps = {
      {MutationType::kAdd, S{"A"}},                         // implies B
      {MutationType::kAdd, S{"C"}},                         // refused: D is not active
      {MutationType::kAdd, S{"M"}},                         // multi, new
      {MutationType::kAdd, S{"M"}},                         // multi, again
      {MutationType::kAdd, S{"D"}},                         // removes A
      {MutationType::kAdd, S{"C"}},                         // accepted now
      {MutationType::kRemove, S{"B"}},                      //
      {MutationType::kRemove, S{"A"}},                      // not active
      {MutationType::kSet, S{"A", "M"}},                    //
      {MutationType::kRemove, S{"A", "B", "C", "D", "M"}},  // each round starts empty
  };
  std::shared_ptr<Machine> quiet = Machine::New(base::Background(), schema);
  std::shared_ptr<Machine> watched = Machine::New(base::Background(), schema);
  ASSERT_TRUE(watched->BindTracer(std::make_shared<KeepingTracer>()).ok());
  auto watched_ends = std::make_shared<EndClockTracer>();
  ASSERT_TRUE(watched->BindTracer(watched_ends).ok());
  // Watched only at transition ends: quiet paths, yet the same ends.
  std::shared_ptr<Machine> ended = Machine::New(base::Background(), schema);
  auto ended_ends = std::make_shared<EndClockTracer>();
  ASSERT_TRUE(ended->BindTracer(ended_ends).ok());
  auto run = [](Machine& mach, const Step& step) {
    if (step.type == MutationType::kAdd) return mach.Add(step.states);
    if (step.type == MutationType::kRemove) return mach.Remove(step.states);
    return mach.Set(step.states);
  };
  for (int round = 0; round < 4; round++) {
    if (round == 2) {
      S order{"M", "D", "C", "B", "A", "Exception"};
      ASSERT_TRUE(quiet->VerifyStates(order).IsNil());
      ASSERT_TRUE(watched->VerifyStates(order).IsNil());
      ASSERT_TRUE(ended->VerifyStates(order).IsNil());
    }
    for (size_t i = 0; i < steps.size(); i++) {
      SCOPED_TRACE(base::Sprintf("round %d step %d", round, i));
      Result result = run(*quiet, steps[i]);
      EXPECT_EQ(result, run(*watched, steps[i]));
      EXPECT_EQ(result, run(*ended, steps[i]));
      EXPECT_EQ(quiet->ActiveStates(), watched->ActiveStates());
      EXPECT_EQ(quiet->Time(), watched->Time());
      EXPECT_EQ(quiet->ActiveStates(), ended->ActiveStates());
      EXPECT_EQ(quiet->Time(), ended->Time());
    }
  }
  EXPECT_EQ(ended_ends->ends, watched_ends->ends);
  EXPECT_EQ(ended_ends->ends.size(), 40u);
}

// At each transition's end, reads the machine itself (its states and
// ticks) and keeps the transition's start time.
class ReadingEndTracer : public TracerNoOp {
 public:
  ReadingEndTracer(bool started) : started_(started) { id = "reading-end"; }
  TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false, .started = started_};
  }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
    actives.push_back(tx->machine->ActiveStates());
    times.push_back(tx->machine->Time());
    afters.push_back(tx->time_after);
    starts.push_back(tx->started);
  }
  std::vector<S> actives;
  std::vector<machine::Time> times;
  std::vector<machine::Time> afters;
  std::vector<std::chrono::steady_clock::time_point> starts;

 private:
  bool started_;
};

// A tracer of transition ends alone leaves the machine holding each
// transition whole, yet it may read the machine from its call, which sees
// the activation done; the start time comes only to a tracer that asks.
TEST(Machine, AnEndOnlyTracerReadsTheMachineAndGetsStartsWhenAsked) {
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "no start");
    std::shared_ptr<Machine> mach = Machine::New(base::Background(), AbcSchema());
    auto tracer = std::make_shared<ReadingEndTracer>(started);
    ASSERT_TRUE(mach->BindTracer(tracer).ok());
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
    EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
    EXPECT_EQ(mach->Add1("C"), Result::kExecuted);
    auto after = std::chrono::steady_clock::now();
    // Each call, the automatic one's (W) too.
    ASSERT_GE(tracer->actives.size(), 3u);
    EXPECT_EQ(tracer->actives.back(), mach->ActiveStates());
    EXPECT_EQ(tracer->times.back(), mach->Time());
    for (size_t i = 0; i < tracer->times.size(); i++) {
      // The machine's own ticks at the end are the transition's after.
      EXPECT_EQ(tracer->times[i], tracer->afters[i]) << i;
      if (!started) {
        EXPECT_EQ(tracer->starts[i], std::chrono::steady_clock::time_point{});
        continue;
      }
      // The engine reads the fast clock: within a microsecond of steady_clock.
      EXPECT_GE(tracer->starts[i], before - std::chrono::microseconds(1));
      EXPECT_LE(tracer->starts[i], after + std::chrono::microseconds(1));
      if (i > 0) {
        EXPECT_GE(tracer->starts[i], tracer->starts[i - 1]);
      }
    }
  }
}

// Counts its transition ends; detaches itself from the handler of B.
class DetachingTracer : public TracerNoOp {
 public:
  DetachingTracer() { id = "detaching"; }
  TracerUses Uses() const override { return {.queue = false, .phases = false, .lists = false}; }
  void TransitionEnd(const std::shared_ptr<Transition>&) override { ++ends; }
  int ends = 0;
};

// A transition hands its copy of the tracer list back for the next one; a
// tracer detached meanwhile, from a handler or while the machine idles, is
// still let go at once and gets no further calls, and one bound later gets
// the next transitions.
TEST(Machine, DetachedTracersGoAtOnceWhileTransitionsShareTheList) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  auto first = std::make_shared<DetachingTracer>();
  std::weak_ptr<DetachingTracer> gone = first;
  ASSERT_TRUE(mach->BindTracer(first).ok());
  ASSERT_TRUE(
      mach->HandlersBindMaps(
              {}, {{"BState", [&](Event*) { ASSERT_FALSE(mach->DetachTracer("detaching")); }}})
          .ok());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
    EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
  }
  EXPECT_EQ(first->ends, 6);
  first.reset();
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);  // detached inside
  EXPECT_TRUE(gone.expired());
  auto second = std::make_shared<DetachingTracer>();
  ASSERT_TRUE(mach->BindTracer(second).ok());
  EXPECT_EQ(mach->Remove1("B"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(second->ends, 2);
  // Detached while idle, after transitions shared its list.
  std::weak_ptr<DetachingTracer> idle = second;
  second.reset();
  ASSERT_FALSE(mach->DetachTracer("detaching"));
  EXPECT_TRUE(idle.expired());
  mach->Dispose();
}

// Counts its queue calls; detaches itself from its MutationQueued when
// asked to.
class QueueDetachingTracer : public TracerNoOp {
 public:
  explicit QueueDetachingTracer(Machine* mach) : mach_(mach) { id = "queue-detaching"; }
  TracerUses Uses() const override { return {.queue = true, .phases = false, .lists = false}; }
  void MutationQueued(Api&, const std::shared_ptr<Mutation>&) override {
    ++queued;
    if (detach_when_queued) {
      ASSERT_FALSE(mach_->DetachTracer("queue-detaching"));
    }
  }
  void QueueEnd(Api&) override { ++queue_ends; }
  bool detach_when_queued = false;
  int queued = 0;
  int queue_ends = 0;

 private:
  Machine* mach_;
};

// The queue calls hand the tracer list back for the next ones too; a tracer
// of queue calls detached meanwhile (from its own queue call, or while the
// machine idles) is let go at once and gets no further calls.
TEST(Machine, DetachedQueueTracersGoAtOnceWhileQueueCallsShareTheList) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  for (bool from_its_call : {true, false}) {
    SCOPED_TRACE(from_its_call ? "detached from its queue call" : "detached while idle");
    auto tracer = std::make_shared<QueueDetachingTracer>(mach.get());
    std::weak_ptr<QueueDetachingTracer> gone = tracer;
    ASSERT_TRUE(mach->BindTracer(tracer).ok());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
      EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
    }
    EXPECT_EQ(tracer->queued, 6);
    EXPECT_EQ(tracer->queue_ends, 6);
    if (from_its_call) {
      tracer->detach_when_queued = true;
      tracer.reset();
      EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
    } else {
      tracer.reset();
      ASSERT_FALSE(mach->DetachTracer("queue-detaching"));
    }
    EXPECT_TRUE(gone.expired());
  }
  // One bound later gets the queue calls of the next mutations.
  auto later = std::make_shared<QueueDetachingTracer>(mach.get());
  ASSERT_TRUE(mach->BindTracer(later).ok());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(later->queued, 1);
  EXPECT_EQ(later->queue_ends, 1);
  mach->Dispose();
}

// Counts its queue calls; runs `on_queued` from each MutationQueued.
class QueueCallsCounter : public TracerNoOp {
 public:
  explicit QueueCallsCounter(std::string tracer_id) { id = std::move(tracer_id); }
  TracerUses Uses() const override { return {.queue = true, .phases = false, .lists = false}; }
  void MutationQueued(Api&, const std::shared_ptr<Mutation>&) override {
    ++queued;
    if (on_queued) on_queued();
  }
  void QueueEnd(Api&) override { ++queue_ends; }
  std::function<void()> on_queued;
  int queued = 0;
  int queue_ends = 0;
};

// A mutation's queue calls share one copy of the tracer list, yet the end
// of its drain goes to the tracers bound then: one detached or bound from
// another tracer's MutationQueued misses, or gets, that QueueEnd.
TEST(Machine, QueueEndGoesToTheTracersBoundWhenTheDrainEnds) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  auto first = std::make_shared<QueueCallsCounter>("first");
  auto second = std::make_shared<QueueCallsCounter>("second");
  auto later = std::make_shared<QueueCallsCounter>("later");
  ASSERT_TRUE(mach->BindTracer(first).ok());
  ASSERT_TRUE(mach->BindTracer(second).ok());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(second->queue_ends, 1);
  bool done = false;
  first->on_queued = [&] {
    if (std::exchange(done, true)) return;
    ASSERT_FALSE(mach->DetachTracer("second"));
    ASSERT_TRUE(mach->BindTracer(later).ok());
  };
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  // The list of the queue call: the second still heard of the mutation.
  EXPECT_EQ(second->queued, 2);
  EXPECT_EQ(second->queue_ends, 1);
  EXPECT_EQ(later->queued, 0);
  EXPECT_EQ(later->queue_ends, 1);
  EXPECT_EQ(first->queue_ends, 2);
  std::weak_ptr<QueueCallsCounter> gone = second;
  second.reset();
  EXPECT_TRUE(gone.expired());
  mach->Dispose();
}

// Counts every call it gets about a transition; its calls check that it
// is still alive, so a call on a tracer let go fails here (and under the
// address checker).
class PhaseCountingTracer : public TracerNoOp {
 public:
  explicit PhaseCountingTracer(std::string tracer_id) { id = std::move(tracer_id); }
  ~PhaseCountingTracer() override { alive = false; }
  void TransitionInit(const std::shared_ptr<Transition>&) override { Count(); }
  void TransitionStart(const std::shared_ptr<Transition>&) override { Count(); }
  void TransitionFinals(const std::shared_ptr<Transition>&) override { Count(); }
  void TransitionEnd(const std::shared_ptr<Transition>&) override { Count(); }
  std::atomic<int> calls{0};
  std::atomic<bool> alive{true};
  std::promise<void> first_call;  // set at the first call

 private:
  void Count() {
    EXPECT_TRUE(alive.load());
    if (calls.fetch_add(1) == 0) first_call.set_value();
  }
};

// A tracer detached by another thread while a drain is under way gets no
// call about the transition after the detach returned, and is let go by
// the drain's end, with no further mutation.
TEST(Machine, TracersDetachedByAnotherThreadDuringADrainGoWhenItEnds) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  mach->HandlerTimeout = std::chrono::seconds(30);
  auto tracer = std::make_shared<PhaseCountingTracer>("detached-meanwhile");
  std::weak_ptr<PhaseCountingTracer> gone = tracer;
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  std::promise<void> entered;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  ASSERT_TRUE(mach->HandlersBindMaps({}, {{"BState",
                                           [&entered, release](Event*) {
                                             entered.set_value();
                                             release.wait();
                                           }}})
                  .ok());
  std::thread caller([&mach] { EXPECT_EQ(mach->Add1("B"), Result::kExecuted); });
  entered.get_future().wait();
  int calls_before = tracer->calls.load();
  EXPECT_GE(calls_before, 2);  // the transition's init and start
  ASSERT_FALSE(mach->DetachTracer("detached-meanwhile"));
  PhaseCountingTracer* seen = tracer.get();
  tracer.reset();
  EXPECT_FALSE(gone.expired());  // the drain may still be calling it
  EXPECT_EQ(seen->calls.load(), calls_before);
  released.set_value();
  caller.join();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(mach->Is1("B"));
  mach->Dispose();
}

// What a tracer of phase calls only (no queue calls, so no mutation call
// holds a counted copy of the list) sees and leaves behind; kept by the
// test, so it outlives the tracer.
struct PhaseOnlyRecord {
  std::atomic<bool> detached{false};
  std::atomic<bool> destroyed{false};
  std::mutex mx;
  std::vector<std::string> after_detach;  // the calls made after it, by name
};

class PhaseOnlyTracer : public TracerNoOp {
 public:
  PhaseOnlyTracer(std::string tracer_id, std::shared_ptr<PhaseOnlyRecord> record)
      : record_(std::move(record)) {
    id = std::move(tracer_id);
  }
  ~PhaseOnlyTracer() override { record_->destroyed = true; }
  TracerUses Uses() const override { return {.queue = false, .phases = true, .lists = false}; }
  void TransitionInit(const std::shared_ptr<Transition>& tx) override { Note("init", tx); }
  void TransitionStart(const std::shared_ptr<Transition>& tx) override { Note("start", tx); }
  void TransitionFinals(const std::shared_ptr<Transition>& tx) override { Note("finals", tx); }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override { Note("end", tx); }
  // Run at each call, on the drainer's thread.
  std::function<void(std::string_view phase, const Transition& tx)> on_call;

 private:
  void Note(std::string_view phase, const std::shared_ptr<Transition>& tx) {
    EXPECT_FALSE(record_->destroyed.load()) << phase;
    if (record_->detached.load()) {
      std::lock_guard lock(record_->mx);
      record_->after_detach.emplace_back(phase);
    }
    if (on_call) on_call(phase, *tx);
  }
  std::shared_ptr<PhaseOnlyRecord> record_;
};

// The first tracer's start call blocks while another thread detaches the
// second and lets its last reference go: the walk under way goes on to the
// second tracer, which must still be alive (a freed one fails here and
// under the address checker), and that start call is the last it gets.
TEST(Machine, TracerDetachedWhileAnEarlierTracerIsCalledIsReachedAliveAndCalledNoMore) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  auto first_record = std::make_shared<PhaseOnlyRecord>();
  auto second_record = std::make_shared<PhaseOnlyRecord>();
  auto first = std::make_shared<PhaseOnlyTracer>("first", first_record);
  auto second = std::make_shared<PhaseOnlyTracer>("second", second_record);
  std::weak_ptr<PhaseOnlyTracer> second_gone = second;
  std::promise<void> entered;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  bool blocked = false;
  first->on_call = [&](std::string_view phase, const Transition&) {
    if (phase != "start" || blocked) return;
    blocked = true;
    entered.set_value();
    release.wait();
  };
  ASSERT_TRUE(mach->BindTracer(first).ok());
  ASSERT_TRUE(mach->BindTracer(second).ok());
  second.reset();
  std::thread caller([&mach] {
    EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
    EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  });
  entered.get_future().wait();
  ASSERT_FALSE(mach->DetachTracer("second"));
  second_record->detached = true;
  EXPECT_FALSE(second_gone.expired());  // the walk under way still reads it
  released.set_value();
  caller.join();
  EXPECT_TRUE(second_gone.expired());
  EXPECT_TRUE(second_record->destroyed.load());
  {
    std::lock_guard lock(second_record->mx);
    EXPECT_EQ(second_record->after_detach, std::vector<std::string>{"start"});
  }
  EXPECT_TRUE(mach->Is({"A", "B"}));
  mach->Dispose();
}

// A tracer detached by a handler while more mutations wait in the queue is
// let go by the end of the transition it was detached in, not held until
// the queue runs dry: the next transition starts without it.
TEST(Machine, TracerDetachedDuringADrainGoesByTheEndOfItsTransition) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}, {"C", State{}}});
  mach->HandlerTimeout = std::chrono::seconds(30);
  auto record = std::make_shared<PhaseOnlyRecord>();
  auto watcher = std::make_shared<PhaseOnlyTracer>("watcher", std::make_shared<PhaseOnlyRecord>());
  auto detached = std::make_shared<PhaseOnlyTracer>("detached", record);
  std::weak_ptr<PhaseOnlyTracer> gone = detached;
  // Whether the detached tracer was gone as each transition began, by its
  // target's first state; written and read on the drainer's thread.
  std::vector<std::pair<std::string, bool>> gone_at_init;
  watcher->on_call = [&](std::string_view phase, const Transition& tx) {
    if (phase != "init") return;
    S called = tx.CalledStates();
    gone_at_init.emplace_back(called.empty() ? "" : called.front(), gone.expired());
  };
  ASSERT_TRUE(mach->BindTracer(watcher).ok());
  ASSERT_TRUE(mach->BindTracer(detached).ok());
  detached.reset();
  ASSERT_TRUE(mach->HandlersBindMaps({}, {{"AState",
                                           [&mach](Event*) {
                                             // Both wait behind this transition.
                                             EXPECT_NE(mach->Add1("B"), Result::kCanceled);
                                             EXPECT_NE(mach->Add1("C"), Result::kCanceled);
                                             EXPECT_FALSE(mach->DetachTracer("detached"));
                                           }}})
                  .ok());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(mach->Is({"A", "B", "C"}));
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(gone_at_init,
            (std::vector<std::pair<std::string, bool>>{{"A", false}, {"B", true}, {"C", true}}));
  mach->Dispose();
}

// Tracers bound and detached on one thread while another toggles states:
// every call reaches a live tracer, each tracer bound gets calls, and once
// the machine idles none of the detached ones is held.
TEST(Machine, TracersReplacedWhileTransitionsRunAreLetGoOnceTheMachineIdles) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", State{}}, {"B", State{}}});
  auto kept = std::make_shared<PhaseCountingTracer>("kept");
  ASSERT_TRUE(mach->BindTracer(kept).ok());
  std::atomic<bool> stop{false};
  std::thread toggler([&mach, &stop] {
    while (!stop.load()) {
      (void)mach->Add1("A");
      (void)mach->Remove1("A");
    }
  });
  constexpr int kRounds = 200;
  std::vector<std::weak_ptr<PhaseCountingTracer>> detached;
  for (int i = 0; i < kRounds; i++) {
    std::string tracer_id = "replaced-" + std::to_string(i);
    auto tracer = std::make_shared<PhaseCountingTracer>(tracer_id);
    std::future<void> called = tracer->first_call.get_future();
    ASSERT_TRUE(mach->BindTracer(tracer).ok());
    // Once the toggles reach it, while drains call it in place.
    ASSERT_EQ(called.wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
    ASSERT_FALSE(mach->DetachTracer(tracer_id));
    detached.push_back(tracer);
  }
  stop.store(true);
  toggler.join();
  for (int i = 0; i < kRounds; i++) EXPECT_TRUE(detached[static_cast<size_t>(i)].expired()) << i;
  EXPECT_EQ(mach->Tracers().size(), 1u);
  mach->Dispose();
}

// Callers on many threads take turns at draining the queue; whatever one
// drainer keeps for reuse must not be touched by the next one too early.
TEST(Machine, CallersOnManyThreadsDrainInTurn) {
  Schema schema;
  for (int i = 0; i < 8; i++) schema.emplace("T" + std::to_string(i), State{});
  std::shared_ptr<Machine> mach = Machine::New(base::Background(), schema);
  std::vector<std::thread> callers;
  std::vector<int> accepted_adds(8, 0);
  for (int i = 0; i < 8; i++) {
    callers.emplace_back([&mach, &accepted_adds, i] {
      std::string mine = "T" + std::to_string(i);
      for (int round = 0; round < 300; round++) {
        if (mach->Add1(mine) != Result::kCanceled) accepted_adds[i]++;
        (void)mach->Remove1(mine);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // Queued mutations and calls refused by a full queue make the counts
  // vary; the ticks and the active states must still agree.
  EXPECT_EQ(mach->QueueLen(), 0);
  for (int i = 0; i < 8; i++) {
    std::string state = "T" + std::to_string(i);
    uint64_t tick = mach->Tick(state);
    if (accepted_adds[i] > 0) {
      EXPECT_GT(tick, 0u) << state;
    }
    EXPECT_EQ(mach->Is1(state), tick % 2 == 1) << state;
  }
}

TEST(Machine, ActiveStatesAndActivationSumsFollowANewStateOrder) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}, {"C", {}}});
  (void)mach->Add1("A");
  (void)mach->Add1("C");
  uint64_t a_at = mach->ActivatedAt("A");
  uint64_t c_at = mach->ActivatedAt("C");
  ASSERT_NE(a_at, c_at);
  ASSERT_TRUE(mach->VerifyStates(S{"C", "Exception", "B", "A"}).IsNil());
  EXPECT_EQ(mach->ActivatedAt("A"), a_at);
  EXPECT_EQ(mach->ActivatedAt("C"), c_at);
  EXPECT_EQ(mach->ActivatedAt("B"), 0u);
  EXPECT_EQ(mach->ActiveStates(), (S{"C", "A"}));
  // Mutations after the change of order resolve and activate by the new
  // positions.
  EXPECT_EQ(mach->Remove1("A"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_EQ(mach->Time(), (Time{1, 0, 1, 2}));
  EXPECT_EQ(mach->String(), "(C:1 B:1)");
}

TEST(Machine, VerifyStatesFixesTheOrderOrExplains) {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}}, Opts{.id = "m1"});
  base::Error missing = mach->VerifyStates(S{"B", "A"});
  EXPECT_EQ(missing.Message(),
            "error: trying to verify less states than registered for m1; missing: Exception");
  base::Error noname = mach->VerifyStates(S{"", "A", "B", "Exception"});
  EXPECT_EQ(noname.Message(),
            "noname state detected for schema for m1\nstate  not defined in schema for m1");
  EXPECT_TRUE(mach->VerifyStates(S{"B", "Exception", "A", "B"}).IsNil());
  EXPECT_EQ(mach->StateNames(), (S{"B", "Exception", "A"}));
  EXPECT_TRUE(mach->StatesVerified());
  (void)mach->Add1("A");
  EXPECT_EQ(mach->Time(), (Time{0, 0, 1}));
  EXPECT_EQ(mach->Index(S{" A "}), (std::vector<int>{2}));
  EXPECT_EQ(mach->Index1(" A"), -1);
  EXPECT_EQ(mach->ParseStates(S{"A", "X", "A"}), S{"A"});
  try {
    (void)mach->Add1("X");
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_TRUE(base::Is(panic.Err(), ErrStateMissing));
    EXPECT_EQ(panic.Err().Message(), "missing states: X not defined in schema for m1");
  }
}

TEST(Machine, QueriesAnswerFromTicks) {
  std::shared_ptr<Machine> mach = Machine::New(
      base::Background(),
      Schema{{"A", {}}, {"B", {}}, {"C", {}}, {"M", State{.multi = true, .add = S{}}}});
  EXPECT_TRUE(mach->Is(S{}));
  EXPECT_TRUE(mach->Not(S{}));
  EXPECT_FALSE(mach->Any({}));
  EXPECT_FALSE(mach->Any1(S{}));
  EXPECT_FALSE(mach->Is1("Nope"));
  EXPECT_THROW((void)mach->Not1("Nope"), Panic);
  EXPECT_EQ(mach->Tick("Nope"), 0u);
  (void)mach->Add1("A");
  Time after_first = mach->Time();
  (void)mach->Remove1("A");
  (void)mach->Add(S{"A", "C"});
  EXPECT_EQ(mach->Tick("A"), 3u);
  EXPECT_TRUE(mach->WasTime(after_first));
  EXPECT_FALSE(mach->IsTime(after_first));
  EXPECT_EQ(mach->Switch({S{"X1"}.Sub1("X1"), S{"B", "C"}, S{"A"}}), "C");
  EXPECT_EQ(mach->String(), "(A:3 C:1)");
  EXPECT_TRUE(mach->IsClock(machine::Clock{}));
  EXPECT_FALSE(mach->WasClock(machine::Clock{{"A", 9}}));
  EXPECT_EQ(mach->Clock(S{"A", "Nope"}), (machine::Clock{{"A", 3}, {"Nope", 0}}));
  EXPECT_EQ(mach->Time(S{}), Time{});
  // Multi state re-activation: +2, listed again.
  (void)mach->Add1("M");
  uint64_t activated = mach->ActivatedAt("M");
  (void)mach->Add1("M");
  EXPECT_EQ(mach->Tick("M"), 3u);
  EXPECT_EQ(mach->ActivatedAt("M"), activated);
  EXPECT_EQ(mach->Inspect(S{"M"}), "1 M\n    |Tick     3\n    |Multi    true\n    |Add      \n");
  EXPECT_EQ(mach->Url(false), base::Sprintf("mach://%s/?t=%d", mach->Id(), mach->Time().Sum()));
}

TEST(Machine, LogLinesCarryThePrefixAndAreKept) {
  std::vector<std::string> lines;
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), Schema{{"A", {}}}, Opts{.id = "abcdefgh"});
  mach->SemLogger().SetLevel(LogLevel::kOps);
  mach->SemLogger().SetLogger([&](LogLevel, std::string_view tmpl, const LogValues& values) {
    lines.push_back(SprintfValues(tmpl, values));
  });
  mach->Log("hello\nworld %d", MakeLogValues(1));
  (void)mach->Add1("A");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[abcde] [exter] hello world 1");
  EXPECT_EQ(lines[1], "[abcde] [queue:add] A");
  EXPECT_EQ(lines[2], "[abcde] [add] A");
  std::shared_ptr<Transition> tx = nullptr;
  (void)tx;
}

}  // namespace
}  // namespace morvex::machine
