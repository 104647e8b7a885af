// Waits, export and import, schema changes, disposal, and many threads
// mutating one machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

Schema Simple() { return Schema{{"A", {}}, {"B", {}}, {"C", {}}}; }

TEST(MachineWaits, SignalsCloseWhenTheirConditionHolds) {
  auto mach = Machine::New(base::Background(), Simple());
  (void)mach->Add1("A");
  EXPECT_TRUE(mach->When1("A").IsClosed());
  EXPECT_TRUE(mach->When(S{}).IsClosed());
  base::Signal both = mach->When(S{"B", "C"});
  EXPECT_EQ(both, mach->When(S{"C", "B"}));
  base::Signal next = mach->WhenNextActive("A");  // through a deactivation
  base::Signal not_a = mach->WhenNot1("A");
  base::Context b_ctx = mach->NewStateCtx("B");
  EXPECT_TRUE(mach->NewStateCtxActive("B").Err());
  (void)mach->Add1("B");
  EXPECT_TRUE(b_ctx.Err());
  EXPECT_FALSE(both.IsClosed());
  (void)mach->Add1("C");
  EXPECT_TRUE(both.IsClosed());
  (void)mach->Remove1("A");
  EXPECT_TRUE(not_a.IsClosed());
  EXPECT_FALSE(next.IsClosed());
  (void)mach->Add1("A");
  EXPECT_TRUE(next.IsClosed());
  EXPECT_TRUE(mach->WhenTimeSum(1).IsClosed());
  EXPECT_TRUE(mach->WhenQueue(Result::kCanceled).IsClosed());
  EXPECT_TRUE(mach->WhenQueueEnds().IsClosed());
  // Mismatched lists raise Exception and answer the closed signal.
  EXPECT_TRUE(mach->WhenTime(S{"A", "B"}, Time{1}).IsClosed());
  EXPECT_TRUE(mach->IsErr());
  EXPECT_EQ(mach->Err().Message(),
            "whenTime: states and times must have the same length (A B) > 0");
}

// The clock the waits read is made with the first of them: ticks moved
// before it, and reordered states, are what every kind of wait sees.
TEST(MachineWaits, TheFirstWaitSeesTicksMovedBeforeIt) {
  auto mach = Machine::New(base::Background(), Simple());
  (void)mach->Add1("A");
  (void)mach->Remove1("A");
  (void)mach->Add1("A");
  (void)mach->Add1("B");
  ASSERT_TRUE(mach->VerifyStates(S{"C", "B", "Exception", "A"}).IsNil());
  EXPECT_EQ(mach->Clock(), (Clock{{"A", 3}, {"B", 1}, {"C", 0}, {"Exception", 0}}));
  base::Context a_ctx = mach->NewStateCtx("A");
  std::shared_ptr<const CtxValue> a_value = a_ctx.Value(CtxKey);
  ASSERT_NE(a_value, nullptr);
  EXPECT_EQ(a_value->tick, 3u);
  struct Case {
    std::string_view what;
    base::Signal signal;
    bool closed_at_once;
  };
  const std::vector<Case> cases = {
      {"A reached tick 3", mach->WhenTime1("A", 3), true},
      {"A at tick 4", mach->WhenTime1("A", 4), false},
      {"B at tick 1, A at 4", mach->WhenTime(S{"B", "A"}, Time{1, 4}), false},
      {"sum 4 reached", mach->WhenTimeSum(4), true},
      {"sum 5", mach->WhenTimeSum(5), false},
      {"A at 4 by query", mach->WhenQuery([](const Clock& clock) { return clock.at("A") == 4; }),
       false},
      {"A inactive", mach->WhenNot1("A"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.signal.IsClosed(), c.closed_at_once);
  }
  EXPECT_FALSE(a_ctx.Err());
  (void)mach->Remove1("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.signal.IsClosed());
  }
  EXPECT_TRUE(a_ctx.Err());
  EXPECT_EQ(mach->Clock(), (Clock{{"A", 4}, {"B", 1}, {"C", 0}, {"Exception", 0}}));
  EXPECT_EQ(mach->Time(), (Time{0, 1, 0, 4}));
}

TEST(MachineWaits, ArgumentWaitsMatchTheFinalHandlerCall) {
  auto mach = Machine::New(base::Background(), Simple());
  A want{{"id", base::Any(7)}};
  base::Signal seen = mach->WhenArgs("B", want);
  (void)mach->Add1("B", A{{"id", base::Any(6)}});
  EXPECT_FALSE(seen.IsClosed());
  (void)mach->Remove1("B");
  (void)mach->Add1("B", A{{"id", base::Any(7)}, {"x", base::Any(1)}});
  EXPECT_TRUE(seen.IsClosed());
}

TEST(MachineExport, ImportIntoAFreshMachineRestoresTheClock) {
  Schema schema = Simple();
  auto first = Machine::New(base::Background(), schema, Opts{.id = "exported"});
  EXPECT_TRUE(base::Is(first->Export().error(), ErrSchema));
  ASSERT_TRUE(first->VerifyStates(S{"C", "B", "A", "Exception"}).IsNil());
  (void)first->Add1("A");
  (void)first->Add1("B");
  (void)first->Remove1("A");
  base::Result<Exported> exported = first->Export();
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(exported->data.state_names, (S{"C", "B", "A", "Exception"}));

  auto second = Machine::New(base::Background(), schema, Opts{.id = "exported"});
  ASSERT_TRUE(second->Import(exported->data).IsNil());
  EXPECT_EQ(second->Time(), first->Time());
  EXPECT_EQ(second->Clock(), first->Clock());
  EXPECT_EQ(second->ActiveStates(), first->ActiveStates());
  EXPECT_EQ(second->MachineTick(), 1u);
  EXPECT_EQ(second->StateNames(), (S{"C", "B", "A", "Exception"}));
  ASSERT_TRUE(second->Import(exported->data).IsNil());
  EXPECT_EQ(second->MachineTick(), 1u);

  auto other = Machine::New(base::Background(), schema, Opts{.id = "other"});
  EXPECT_EQ(other->Import(exported->data).Message(), "import ID mismatch");
}

// Every store of the tags moves their version (an import's too), so a
// reader that compares versions never misses a change; reading them moves
// nothing.
TEST(MachineExport, EveryStoreOfTheTagsMovesTheirVersion) {
  Schema schema = Simple();
  const S names{"C", "B", "A", "Exception"};
  auto source =
      Machine::New(base::Background(), schema, Opts{.id = "tagged", .tags = {"from:export"}});
  ASSERT_TRUE(source->VerifyStates(names).IsNil());
  Exported exported = MUST(source->Export());
  auto mach = Machine::New(base::Background(), schema, Opts{.id = "tagged"});
  ASSERT_TRUE(mach->VerifyStates(names).IsNil());
  struct Case {
    std::string_view name;
    std::function<void()> step;
    bool moves;
    std::vector<std::string> tags;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"read", [&] { (void)mach->Tags(), (void)mach->Export(); }, false, {}},
           {"set", [&] { mach->SetTags({"a"}); }, true, {"a"}},
           {"set the same again", [&] { mach->SetTags({"a"}); }, true, {"a"}},
           {"import",
            [&] { ASSERT_TRUE(mach->Import(exported.data).IsNil()); },
            true,
            {"from:export"}},
           {"set none", [&] { mach->SetTags({}); }, true, {}},
       }) {
    SCOPED_TRACE(std::string(c.name));
    uint64_t before = mach->TagsVersion();
    c.step();
    EXPECT_EQ(mach->TagsVersion() != before, c.moves);
    EXPECT_EQ(mach->Tags(), c.tags);
  }
}

TEST(MachineExport, SetSchemaGrowsTheMachine) {
  auto mach = Machine::New(base::Background(), Simple());
  Schema same = Simple();
  same.emplace("Exception", State{.multi = true});
  EXPECT_EQ(mach->SetSchema(same, S{"A", "B", "C", "Exception"}).Message(),
            "schema error: new schema too short (> 4 states)");
  Schema bigger = same;
  bigger.emplace("D", State{});
  EXPECT_TRUE(base::Is(mach->SetSchema(bigger, S{"A"}), ErrSchema));
  base::Signal d_active = mach->WhenNextActive("A");
  ASSERT_TRUE(mach->SetSchema(bigger, S{"A", "B", "C", "Exception", "D"}).IsNil());
  EXPECT_EQ(mach->SchemaVer(), 5);
  EXPECT_EQ(mach->Tick("D"), 0u);
  base::Signal d_next = mach->WhenNextActive("D");
  (void)mach->Add1("D");
  EXPECT_TRUE(d_next.IsClosed());
  EXPECT_FALSE(d_active.IsClosed());
}

// States a schema change adds, or moves, are called by name at once, even
// when transitions ran before the change.
TEST(MachineExport, SetSchemaAfterTransitionsKnowsTheNewOrder) {
  auto mach = Machine::New(base::Background(), Simple());
  (void)mach->Add1("A");
  (void)mach->Remove1("A");
  Schema bigger = Simple();
  bigger.emplace("Exception", State{.multi = true});
  bigger.emplace("D", State{});
  ASSERT_TRUE(mach->SetSchema(bigger, S{"D", "A", "B", "C", "Exception"}).IsNil());
  EXPECT_EQ(mach->Add1("D"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_TRUE(mach->Is(S{"D", "B"}));
  EXPECT_FALSE(mach->Is1("A"));
  EXPECT_EQ(mach->Tick("A"), 2u);
  EXPECT_THROW((void)mach->Add1("Nowhere"), Panic);
}

TEST(MachineDispose, RunsDisposalFunctionsInOrderAndCloses) {
  auto mach = Machine::New(base::Background(), Simple(), Opts{.id = "disp"});
  std::vector<std::string> calls;
  base::Signal waiting = mach->When1("C");
  mach->OnDispose([&](const std::string& id, const base::Context& ctx) {
    EXPECT_FALSE(ctx.Err());
    calls.push_back("first " + id);
  });
  mach->OnDispose(
      [&](const std::string& id, const base::Context&) { calls.push_back("second " + id); });
  mach->Dispose();
  ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
  EXPECT_EQ(calls, (std::vector<std::string>{"first disp", "second disp"}));
  EXPECT_TRUE(mach->IsDisposed());
  EXPECT_TRUE(waiting.IsClosed());
  EXPECT_TRUE(mach->Context().Err());
  EXPECT_EQ(mach->Add1("A"), Result::kCanceled);
  EXPECT_TRUE(mach->When1("B").IsClosed());
  EXPECT_EQ(mach->String(), "");
}

TEST(MachineDispose, StateContextsMadeBeforeDisposalEndBeforeTheDisposalFunctionsRun) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "DisposeForce" : "Dispose");
    auto mach = Machine::New(base::Background(), Simple());
    (void)mach->Add1("A");
    base::Context active = mach->NewStateCtx("A");
    base::Context inactive = mach->NewStateCtx("B");
    ASSERT_FALSE(active.Err());
    ASSERT_FALSE(inactive.Err());
    std::atomic<bool> ended_first{false};
    mach->OnDispose([&](const std::string&, const base::Context&) {
      ended_first = active.Err() && inactive.Err();
    });
    if (force) {
      mach->DisposeForce();
    } else {
      mach->Dispose();
    }
    ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
    EXPECT_TRUE(ended_first.load());
    EXPECT_TRUE(base::Is(active.Err(), base::ErrCanceled));
    EXPECT_TRUE(base::Is(inactive.Err(), base::ErrCanceled));
  }
}

TEST(MachineDispose, StateContextsAskedForDuringOrAfterDisposalComeBackCanceled) {
  auto mach = Machine::New(base::Background(), Simple(), Opts{.id = "ending"});
  (void)mach->Add1("A");
  Event event;
  event.name = "AState";
  event.machine_id = "ending";
  struct Seen {
    bool plain = false;
    bool with_event = false;
    std::string event_name;
  } seen;
  mach->OnDispose([&](const std::string&, const base::Context&) {
    seen.plain = static_cast<bool>(mach->NewStateCtx("A").Err());
    base::Context ctx = mach->NewStateCtx("B", &event);
    seen.with_event = static_cast<bool>(ctx.Err());
    if (std::shared_ptr<Event> carried = CtxToEv(ctx)) seen.event_name = carried->name;
  });
  mach->Dispose();
  ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
  EXPECT_TRUE(seen.plain);
  EXPECT_TRUE(seen.with_event);
  EXPECT_EQ(seen.event_name, "AState");  // the event still travels with it
  EXPECT_TRUE(base::Is(mach->NewStateCtx("A").Err(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(mach->NewStateCtx("C").Err(), base::ErrCanceled));
}

// Holds the machine's queue in a handler until released.
struct BlockingA {
  base::Signal entered;
  base::Signal release;
  bool panic = false;  // throws once released
  void AState(Event*) {
    entered.Close();
    release.Wait();
    if (panic) throw std::runtime_error("released");
  }
  LARIMO_METHODS(BlockingA, LARIMO_METHOD(AState))
};

TEST(MachineDispose, StateContextsAskedForWhileDisposalWaitsForTheQueueComeBackCanceled) {
  auto mach = Machine::New(base::Background(), Simple());
  // Only the release below ends the handler, and disposal waits for it.
  mach->HandlerTimeout = kPatience;
  mach->DisposeTimeout = kPatience;
  BlockingA handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  base::Context before = mach->NewStateCtx("B");
  std::thread adding([&] { (void)mach->Add1("A"); });
  ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
  mach->Dispose();
  // Once disposal has begun, a wait on an inactive state answers closed.
  while (!mach->When1("C").IsClosed()) std::this_thread::yield();
  base::Context during = mach->NewStateCtx("B");
  EXPECT_FALSE(mach->IsDisposed());  // the handler still holds the queue
  EXPECT_TRUE(base::Is(during.Err(), base::ErrCanceled));
  handlers.release.Close();
  adding.join();
  ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
  EXPECT_TRUE(base::Is(before.Err(), base::ErrCanceled));
}

// Disposal waits for the drain under way, which stops at its next pass:
// once it has stopped, disposal goes on, without sitting out
// DisposeTimeout. Whether the drain stops before or after disposal starts
// waiting for it, and with or without a wait of the caller's own.
TEST(MachineDispose, ADrainThatDisposalStoppedEndsTheWaitForTheQueue) {
  for (bool callers_wait : {false, true}) {
    SCOPED_TRACE(callers_wait);
    auto mach = Machine::New(base::Background(), Simple());
    mach->HandlerTimeout = kPatience;
    mach->DisposeTimeout = 3 * kPatience;  // longer than the waits below
    BlockingA handlers;
    ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
    std::thread adding([&] { (void)mach->Add1("A"); });
    ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
    // Queued behind A: the drain makes another pass after A's handler.
    EXPECT_GE(mach->Add1("B"), Result::kQueued);
    base::Signal queue_ends = callers_wait ? mach->WhenQueueEnds() : base::Signal();
    mach->Dispose();
    while (!mach->When1("C").IsClosed()) std::this_thread::yield();  // disposal began
    handlers.release.Close();
    adding.join();
    EXPECT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
    if (callers_wait) {
      EXPECT_TRUE(queue_ends.WaitFor(kPatience));
    }
    EXPECT_FALSE(mach->Is1("B"));  // never run: the drain stopped before it
  }
}

// A handler taken before disposal ended may run on past WhenDisposed (its
// drain stops waiting when the machine's context ends); WhenHandlersEnded
// waits for it, so its record can be freed safely after that.
TEST(MachineDispose, HandlersEndedWaitsForAHandlerRunningPastDisposal) {
  struct Case {
    const char* name;
    bool handler_running;
    bool panic;  // the handler throws once disposal has begun
  };
  for (const Case& c : {Case{"idle", false, false}, Case{"handler running", true, false},
                        Case{"handler panicking", true, true}}) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), Simple());
    mach->HandlerTimeout = kPatience;
    mach->DisposeTimeout = std::chrono::milliseconds(1);
    BlockingA handlers;
    handlers.panic = c.panic;
    ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
    std::thread adding;
    if (c.handler_running) {
      adding = std::thread([&] { (void)mach->Add1("A"); });
      ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
    }
    mach->Dispose();
    ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
    if (c.handler_running) {
      EXPECT_FALSE(mach->WhenHandlersEnded().IsClosed());
      handlers.release.Close();
    }
    EXPECT_TRUE(mach->WhenHandlersEnded().WaitFor(kPatience));
    if (adding.joinable()) adding.join();
  }
}

// Disposal lets go of the machine before WhenDisposed closes: once the
// caller's own handle is gone, the machine and the tracer it kept are freed
// when the signal closes, seen both in a callback on the closing thread and
// by a waiter. Disposal on the shared pool, on a thread of its own while a
// drain is under way, and the graceful shutdown that the parent context's
// end starts.
TEST(MachineDispose, NothingHoldsTheMachineOnceWhenDisposedCloses) {
  struct Case {
    const char* name;
    bool drain_running;
    bool parent_ends;
  };
  constexpr int kRounds = 20;
  for (const Case& c : {Case{"idle", false, false}, Case{"drain under way", true, false},
                        Case{"parent context ended", false, true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      auto tracer = std::make_shared<TracerNoOp>();
      tracer->id = "kept";
      base::CancellableContext parent = base::WithCancel(base::Background());
      auto mach = Machine::New(parent.ctx, Simple(), Opts{.tracers = {tracer}});
      mach->HandlerTimeout = kPatience;
      mach->DisposeTimeout = kPatience;
      BlockingA handlers;
      ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
      std::weak_ptr<Machine> weak_mach = mach;
      std::weak_ptr<TracerNoOp> weak_tracer = tracer;
      tracer.reset();
      // The callback may run on after the waiter below woke: it owns what
      // it reads and writes.
      auto freed_in_callback = std::make_shared<std::atomic<bool>>(false);
      base::Signal checked;
      base::Signal disposed = mach->WhenDisposed();
      (void)disposed.OnClose([weak_mach, weak_tracer, freed_in_callback, checked] {
        freed_in_callback->store(weak_mach.expired() && weak_tracer.expired());
        checked.Close();
      });
      std::thread adding;
      if (c.drain_running) {
        adding = std::thread([&] { (void)mach->Add1("A"); });
        ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
      }
      if (c.parent_ends) {
        parent.cancel();
      } else {
        mach->Dispose();
      }
      // Disposal waits for the drain, then pauses before it ends: the
      // caller's handle goes in that pause.
      handlers.release.Close();
      if (adding.joinable()) adding.join();
      mach.reset();
      ASSERT_TRUE(disposed.WaitFor(kPatience));
      EXPECT_TRUE(weak_mach.expired());
      EXPECT_TRUE(weak_tracer.expired());
      ASSERT_TRUE(checked.WaitFor(kPatience));
      EXPECT_TRUE(freed_in_callback->load());
    }
  }
}

TEST(MachineDispose, ParentContextEndingDisposesTheMachine) {
  auto [parent, cancel] = base::WithCancel(base::Background());
  auto mach = Machine::New(parent, Simple());
  ASSERT_TRUE(mach->HandlersBindMaps({}, {}).ok());  // starts the handler thread
  cancel();
  EXPECT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
}

// Eight threads mutate one machine; afterwards (and at every transition
// end) a state is active exactly when its tick is odd.
class ParityTracer : public TracerNoOp {
 public:
  ParityTracer() { id = "parity"; }
  void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
    // Runs on the drainer, which alone writes the active states.
    Machine* mach = tx->machine;
    if (!tx->is_accepted.load()) return;
    S names = mach->StateNames();
    for (size_t i = 0; i < names.size() && i < tx->time_after.size(); i++) {
      bool odd = tx->time_after[i] % 2 == 1;
      if (odd != mach->Is1(names[i])) mismatches.fetch_add(1);
    }
  }
  std::atomic<int> mismatches{0};
};

TEST(MachineStress, EightThreadsKeepTickParity) {
  Schema schema;
  for (int i = 0; i < 8; i++) schema.emplace("S" + std::to_string(i), State{});
  schema.emplace("Multi", State{.multi = true});
  auto tracer = std::make_shared<ParityTracer>();
  auto mach = Machine::New(base::Background(), schema, Opts{.tracers = {tracer}});
  constexpr int kThreads = 8;
  constexpr int kMutations = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < kMutations; i++) {
        std::string state = "S" + std::to_string(random() % 8);
        switch (random() % 5) {
          case 0:
            (void)mach->Add1(state);
            break;
          case 1:
            (void)mach->Remove1(state);
            break;
          case 2:
            (void)mach->Toggle1(state);
            break;
          case 3:
            (void)mach->Add(S{state, "Multi"});
            break;
          default:
            (void)mach->Is1(state);
            break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Drained: every queued mutation ran.
  EXPECT_EQ(mach->QueueLen(), 0u);
  EXPECT_EQ(tracer->mismatches.load(), 0);
  for (const std::string& name : mach->StateNames()) {
    EXPECT_EQ(mach->Tick(name) % 2 == 1, mach->Is1(name)) << name;
  }
}

}  // namespace
}  // namespace morvex::machine
