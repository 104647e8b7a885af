#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/quick_handlers.h"

namespace morvex::machine {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // waits on signals never take this long

Schema HandlerSchema() {
  return Schema{{"A", {}}, {"B", {}}, {"Done", {}}, {"Slow", {}}, {"Boom", {}}, {"BoomEnd", {}}};
}

struct RefuseOnce {
  std::atomic<int> calls{0};
  bool AEnter(Event*) { return calls.fetch_add(1) > 0; }
  LARIMO_METHODS(RefuseOnce, LARIMO_METHOD(AEnter))
};

// Notes the transition calls it gets, by name.
class CallLog : public TracerNoOp {
 public:
  explicit CallLog(std::string name) { id = std::move(name); }
  void TransitionInit(const std::shared_ptr<Transition>&) override { Note("Init"); }
  void TransitionStart(const std::shared_ptr<Transition>&) override { Note("Start"); }
  void TransitionFinals(const std::shared_ptr<Transition>&) override { Note("Finals"); }
  void TransitionEnd(const std::shared_ptr<Transition>&) override { Note("End"); }
  void HandlerStart(const std::shared_ptr<Transition>&, std::string_view,
                    std::string_view method) override {
    Note("HandlerStart " + std::string(method));
  }
  void HandlerEnd(const std::shared_ptr<Transition>&, std::string_view,
                  std::string_view method) override {
    Note("HandlerEnd " + std::string(method));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Swaps one tracer for another from inside a transition.
struct TracerSwap {
  Machine* mach = nullptr;
  std::shared_ptr<Tracer> late;
  void AState(Event*) {
    (void)mach->DetachTracer("gone");
    (void)mach->BindTracer(late);
  }
  LARIMO_METHODS(TracerSwap, LARIMO_METHOD(AState))
};

TEST(MachineHandlers, TracersBoundOrDetachedByAHandlerAreToldFromTheNextCallOn) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  auto gone = std::make_shared<CallLog>("gone");
  auto late = std::make_shared<CallLog>("late");
  ASSERT_TRUE(mach->BindTracer(gone).ok());
  TracerSwap handlers{mach.get(), late};
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());

  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(gone->Calls(),
            (std::vector<std::string>{"Init", "Start", "Finals", "HandlerStart AState"}));
  EXPECT_EQ(late->Calls(), (std::vector<std::string>{"HandlerEnd AState", "End"}));

  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_EQ(gone->Calls().size(), 4u);
  EXPECT_EQ(late->Calls(), (std::vector<std::string>{"HandlerEnd AState", "End", "Init", "Start",
                                                     "Finals", "End"}));
}

// Notes, inside its handler, which machines the thread runs a handler of.
struct WhereAmI {
  Machine* own = nullptr;
  Machine* other = nullptr;
  std::atomic<bool> on_own{false};
  std::atomic<bool> on_other{true};
  void AState(Event*) {
    on_own = own->OnHandlerThread();
    on_other = other->OnHandlerThread();
  }
  LARIMO_METHODS(WhereAmI, LARIMO_METHOD(AState))
};

TEST(MachineHandlers, OnHandlerThreadHoldsOnlyInsideThatMachinesHandler) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  auto other = Machine::New(base::Background(), HandlerSchema());
  WhereAmI handlers{.own = mach.get(), .other = other.get()};
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  EXPECT_FALSE(mach->OnHandlerThread());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(handlers.on_own);
  EXPECT_FALSE(handlers.on_other);
  EXPECT_FALSE(mach->OnHandlerThread());
}

TEST(MachineHandlers, EnterRefusingTheFirstTimeCancels) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  RefuseOnce handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  EXPECT_EQ(mach->Add1("A"), Result::kCanceled);
  EXPECT_FALSE(mach->Is1("A"));
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(mach->Is1("A"));
  EXPECT_EQ(handlers.calls.load(), 2);
}

struct Forking {
  Machine* mach = nullptr;
  void AState(Event* e) {
    Machine* m = mach;
    m->Fork(m->Context(), e, [m] { (void)m->Add1("Done"); });
  }
  LARIMO_METHODS(Forking, LARIMO_METHOD(AState))
};

TEST(MachineHandlers, StateHandlerForksATaskThatAddsDoneLater) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  Forking handlers{mach.get()};
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  base::Signal done = mach->When1("Done");
  EXPECT_FALSE(done.IsClosed());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_TRUE(done.WaitFor(kPatience));
  EXPECT_TRUE(mach->Is1("Done"));
}

struct Blocking {
  base::Signal entered;
  base::Signal release;
  void SlowEnter(Event*) {
    entered.Close();
    release.Wait();
  }
  LARIMO_METHODS(Blocking, LARIMO_METHOD(SlowEnter))
};

TEST(MachineHandlers, HandlerPastTheTimeoutReportsAndTheMachineGoesOn) {
  auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "slow1"});
  mach->HandlerTimeout = std::chrono::milliseconds(20);
  Blocking handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers, BindOpts{.id = "blocking"}).ok());
  // Released once the timeout was reported: the handler then ends late,
  // within its deadline.
  ErrorChannel errors = mach->ErrInternal();
  std::thread releaser([&] {
    base::Result<InternalError> got = errors.Pop(base::Background());
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(base::Is(got->err, ErrHandlerTimeout));
    EXPECT_EQ(got->err.Message(), "handler timeout: SlowEnter from blocking");
    handlers.release.Close();
  });
  EXPECT_EQ(mach->Add1("Slow"), Result::kCanceled);
  releaser.join();
  EXPECT_FALSE(mach->Is1("Slow"));
  EXPECT_FALSE(mach->Backoff());
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("Slow"), Result::kExecuted);  // released: answers at once now
}

// Holds its call in SlowEnter until released, then reads its own field.
struct Lingering {
  base::Signal entered, release, left;
  std::string text = "still here";
  std::shared_ptr<std::string> seen = std::make_shared<std::string>();
  bool SlowEnter(Event*) {
    entered.Close();
    release.Wait();
    *seen = text;
    left.Close();
    return true;
  }
  LARIMO_METHODS(Lingering, LARIMO_METHOD(SlowEnter))
};

// A call that ran past its timeout goes on after the machine moved on; the
// owner may detach and drop a record given as a shared_ptr meanwhile (as a
// page set does when its state ends), and the call still has its record.
TEST(MachineHandlers, ASharedRecordOutlivesItsDetachedBindingWhileItsCallRuns) {
  auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "linger"});
  mach->HandlerTimeout = std::chrono::milliseconds(20);
  auto record = std::make_shared<Lingering>();
  std::weak_ptr<Lingering> weak = record;
  base::Signal entered = record->entered, release = record->release, left = record->left;
  std::shared_ptr<std::string> seen = record->seen;
  base::Result<std::string> bound = mach->HandlersBind(HandlerRecord(record), {.id = "linger"});
  ASSERT_TRUE(bound.ok());
  // Timed out: the transition ends while its handler still waits.
  EXPECT_EQ(mach->Add1("Slow"), Result::kCanceled);
  ASSERT_TRUE(entered.WaitFor(kPatience));
  ASSERT_FALSE(mach->HandlersDetach(*bound));
  record.reset();
  EXPECT_FALSE(weak.expired());  // the running call holds it
  release.Close();
  ASSERT_TRUE(left.WaitFor(kPatience));
  EXPECT_EQ(*seen, "still here");
  mach->Dispose();
}

// Final handlers that take their state's context, then run past the
// timeout or throw.
struct ContextTaking {
  base::Context slow_ctx, boom_ctx;
  base::Signal slow_taken, boom_taken, release, slow_left;
  Machine* mach = nullptr;
  void SlowState(Event*) {
    slow_ctx = mach->NewStateCtx("Slow");
    slow_taken.Close();
    release.Wait();
    slow_left.Close();
  }
  void BoomEndState(Event*) {
    boom_ctx = mach->NewStateCtx("BoomEnd");
    boom_taken.Close();
    throw std::runtime_error("boom in state");
  }
  LARIMO_METHODS(ContextTaking, LARIMO_METHOD(SlowState), LARIMO_METHOD(BoomEndState))
};

// A final handler that times out or throws leaves its state inactive, and
// the context it took for the state ends with it: work started for the
// activation stops, as when the state is removed.
TEST(MachineHandlers, AFailedFinalHandlerEndsItsStatesContext) {
  for (std::string state : {"Slow", "BoomEnd"}) {
    SCOPED_TRACE(state);
    auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "finalctx"});
    mach->HandlerTimeout = std::chrono::milliseconds(20);
    ContextTaking handlers;
    handlers.mach = mach.get();
    ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
    EXPECT_EQ(mach->Add1(state), Result::kCanceled);
    EXPECT_FALSE(mach->Is1(state));
    base::Signal taken = state == "Slow" ? handlers.slow_taken : handlers.boom_taken;
    ASSERT_TRUE(taken.WaitFor(kPatience));
    const base::Context& ctx = state == "Slow" ? handlers.slow_ctx : handlers.boom_ctx;
    ASSERT_TRUE(ctx.CanBeDone());
    EXPECT_TRUE(ctx.Done().WaitFor(kPatience));
    handlers.release.Close();
    // The timed-out call still runs on its thread: it must leave before
    // the handlers go.
    if (state == "Slow") {
      EXPECT_TRUE(handlers.slow_left.WaitFor(kPatience));
    }
    mach->Dispose();
  }
}

struct Throwing {
  void BoomEnter(Event*) { throw std::runtime_error("boom in enter"); }
  void BoomEndState(Event*) { throw std::runtime_error("boom in state"); }
  LARIMO_METHODS(Throwing, LARIMO_METHOD(BoomEnter), LARIMO_METHOD(BoomEndState))
};

TEST(MachineHandlers, ThrowingHandlerBecomesException) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  Throwing handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  EXPECT_EQ(mach->Add1("Boom"), Result::kCanceled);
  EXPECT_FALSE(mach->Is1("Boom"));
  EXPECT_TRUE(mach->IsErr());
  EXPECT_EQ(mach->Err().Message(), "boom in enter");
  // A final handler's failure removes the state it entered; the machine
  // keeps serving handlers on a new thread.
  EXPECT_EQ(mach->Add(S{"A", "BoomEnd"}), Result::kCanceled);
  EXPECT_TRUE(mach->Is1("A"));
  EXPECT_FALSE(mach->Is1("BoomEnd"));
  EXPECT_EQ(mach->Err().Message(), "boom in state");
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
}

// ---- handlers that return at once ----

// Notes the thread of each call, and whether it counted as the machine's
// handler thread there; AEnter and AState are quick, BState is not.
struct WhichThread {
  Machine* mach = nullptr;
  std::mutex mu;
  std::vector<std::pair<std::thread::id, bool>> calls;  // guarded by mu
  void Note() {
    std::lock_guard lock(mu);
    calls.emplace_back(std::this_thread::get_id(), mach->OnHandlerThread());
  }
  bool AEnter(Event*) {
    Note();
    return true;
  }
  void AState(Event*) { Note(); }
  void BState(Event*) { Note(); }
  static constexpr std::string_view kQuickHandlers[] = {"AEnter", "AState"};
  LARIMO_METHODS(WhichThread, LARIMO_METHOD(AEnter), LARIMO_METHOD(AState), LARIMO_METHOD(BState))
};

TEST(MachineHandlers, QuickHandlersRunOnTheThreadOfTheTransition) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  WhichThread handlers{.mach = mach.get()};
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  const std::thread::id here = std::this_thread::get_id();
  // The queue is idle, so this thread runs the transitions.
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
  EXPECT_FALSE(mach->OnHandlerThread());
  std::lock_guard lock(handlers.mu);
  ASSERT_EQ(handlers.calls.size(), 3u);
  EXPECT_EQ(handlers.calls[0], std::make_pair(here, true));  // AEnter
  EXPECT_EQ(handlers.calls[1], std::make_pair(here, true));  // AState
  EXPECT_NE(handlers.calls[2].first, here);                  // BState, handed over
  EXPECT_TRUE(handlers.calls[2].second);
}

// A list naming a handler the record lacks: that one is reported, the
// inherited and the own ones are not.
struct MisnamedQuick : Throwing {
  void AState(Event*) {}
  static constexpr std::string_view kQuickHandlers[] = {"AState", "AStat", "BoomEnter",
                                                        "BoomEndState", "BoomStat"};
  LARIMO_METHODS(MisnamedQuick, LARIMO_METHOD(AState), LARIMO_INHERIT(Throwing))
};

TEST(MachineHandlers, QuickNamesTheRecordLacksAreReported) {
  EXPECT_EQ(testing::UnknownQuickHandlers<MisnamedQuick>(),
            (std::vector<std::string>{"AStat", "BoomStat"}));
  EXPECT_EQ(testing::UnknownQuickHandlers<WhichThread>(), std::vector<std::string>{});
}

// The same handlers as Throwing, listed as returning at once.
struct QuickThrowing : Throwing {
  static constexpr std::string_view kQuickHandlers[] = {"BoomEnter", "BoomEndState"};
  LARIMO_METHODS(QuickThrowing, LARIMO_INHERIT(Throwing))
};

// A negotiation or final handler that throws ends as ThrowingHandler-
// BecomesException has it, whether the call was handed over or not.
template <typename Handlers>
void ExpectThrowsBecomeExceptions() {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  Handlers handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  EXPECT_EQ(mach->Add1("Boom"), Result::kCanceled);
  EXPECT_FALSE(mach->Is1("Boom"));
  EXPECT_TRUE(mach->IsErr());
  EXPECT_EQ(mach->Err().Message(), "boom in enter");
  EXPECT_EQ(mach->Add(S{"A", "BoomEnd"}), Result::kCanceled);
  EXPECT_TRUE(mach->Is1("A"));
  EXPECT_FALSE(mach->Is1("BoomEnd"));
  EXPECT_EQ(mach->Err().Message(), "boom in state");
  EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
}

TEST(MachineHandlers, QuickHandlersThatThrowBecomeExceptionsAsOthersDo) {
  {
    SCOPED_TRACE("handed over");
    ExpectThrowsBecomeExceptions<Throwing>();
  }
  {
    SCOPED_TRACE("quick");
    ExpectThrowsBecomeExceptions<QuickThrowing>();
  }
}

// SlowEnter sleeps for `nap`: past the timeout, and maybe the deadline.
struct Napping {
  std::chrono::milliseconds nap{0};
  bool SlowEnter(Event*) {
    std::this_thread::sleep_for(nap);
    return true;
  }
  LARIMO_METHODS(Napping, LARIMO_METHOD(SlowEnter))
};
struct QuickNapping : Napping {
  static constexpr std::string_view kQuickHandlers[] = {"SlowEnter"};
  LARIMO_METHODS(QuickNapping, LARIMO_INHERIT(Napping))
};

// The internal errors reported until `want` was, their texts in order; a
// wait past kPatience ends the list early (the caller's check then fails
// instead of the test hanging).
std::vector<std::string> ErrorsUntil(ErrorChannel& errors, std::string_view want) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kPatience);
  std::vector<std::string> texts;
  while (texts.empty() || texts.back().find(want) == std::string::npos) {
    base::Result<InternalError> got = errors.Pop(ctx);
    if (!got.ok()) break;
    texts.push_back(got->err.Message());
  }
  return texts;
}

// A quick handler that does not return at once ends its transition as a
// handed-over one that ran as long: past the timeout the transition is
// canceled and the timeout reported; past the deadline as well, the
// machine also takes Exception and backs off. The naps are far past the
// 20 ms limits: a waiter that wakes late finds a handed-over answer that
// came in the meantime and takes it, so a nap only just past would make
// the outcome hang on the scheduler under load.
template <typename Handlers>
void ExpectSlowHandlersTimeOut() {
  struct Case {
    const char* name;
    std::chrono::milliseconds nap;
    bool deadline;
  };
  for (const Case& c : {Case{"past the timeout", std::chrono::milliseconds(400), false},
                        Case{"past the deadline", std::chrono::milliseconds(500), true}}) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "napping"});
    mach->HandlerTimeout = std::chrono::milliseconds(20);
    mach->HandlerDeadline = c.deadline ? std::chrono::milliseconds(20) : std::chrono::minutes(5);
    mach->HandlerBackoff = std::chrono::minutes(5);
    Handlers handlers;
    handlers.nap = c.nap;
    ASSERT_TRUE(mach->HandlersBind(&handlers, BindOpts{.id = "napper"}).ok());
    ErrorChannel errors = mach->ErrInternal();
    EXPECT_EQ(mach->Add1("Slow"), Result::kCanceled);
    EXPECT_FALSE(mach->Is1("Slow"));
    std::vector<std::string> texts = ErrorsUntil(errors, "handler timeout");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "handler timeout: SlowEnter from napper");
    EXPECT_EQ(mach->Backoff(), c.deadline);
    if (c.deadline) {
      ASSERT_TRUE(mach->When1("Exception").WaitFor(kPatience));
      EXPECT_TRUE(base::Is(mach->Err(), ErrHandlerTimeout));
      EXPECT_EQ(mach->Add1("B"), Result::kCanceled);  // backing off
      // A handed-over call was given up and returns later, into nothing; a
      // quick one had already returned.
      if constexpr (!requires { Handlers::kQuickHandlers; }) {
        texts = ErrorsUntil(errors, "deadlined handler finished");
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "deadlined handler finished, theoretical leak: SlowEnter");
      }
    } else {
      EXPECT_FALSE(mach->Is1("Exception"));
      EXPECT_EQ(mach->Add1("B"), Result::kExecuted);
    }
    mach->DisposeForce();
    mach->WhenHandlersEnded().Wait();
  }
}

TEST(MachineHandlers, QuickHandlersPastTheirTimeoutEndAsOthersDo) {
  {
    SCOPED_TRACE("handed over");
    ExpectSlowHandlersTimeOut<Napping>();
  }
  {
    SCOPED_TRACE("quick");
    ExpectSlowHandlersTimeOut<QuickNapping>();
  }
}

// Holds its quick call until released.
struct QuickBlocking {
  base::Signal entered;
  base::Signal release;
  void AState(Event*) {
    entered.Close();
    release.Wait();
  }
  static constexpr std::string_view kQuickHandlers[] = {"AState"};
  LARIMO_METHODS(QuickBlocking, LARIMO_METHOD(AState))
};

// The machine's end while a quick call runs: disposal goes on, and the
// handlers count as ended only once that call has returned, as a worker's
// call would.
TEST(MachineHandlers, DisposalWaitsForARunningQuickHandler) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto mach = Machine::New(ctx, HandlerSchema());
  mach->HandlerTimeout = std::chrono::minutes(5);
  QuickBlocking handlers;
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  std::thread adder([&] { (void)mach->Add1("A"); });
  ASSERT_TRUE(handlers.entered.WaitFor(kPatience));
  cancel();
  ASSERT_TRUE(mach->WhenDisposed().WaitFor(kPatience));
  base::Signal ended = mach->WhenHandlersEnded();
  EXPECT_FALSE(ended.IsClosed());
  handlers.release.Close();
  EXPECT_TRUE(ended.WaitFor(kPatience));
  adder.join();
}

TEST(MachineHandlers, MapsNarrowTheCalledStates) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  std::vector<std::string> finals;
  ASSERT_TRUE(mach->HandlersBindMapsPartial(
                      {}, {{"AEnter", [](Event* e) { return e->AcceptWithout1("B"); }}},
                      {{"AState", [&](Event* e) { finals.push_back(e->name); }}})
                  .ok());
  EXPECT_EQ(mach->Add(S{"A", "B"}), Result::kExecuted);
  EXPECT_EQ(mach->ActiveStates(), S{"A"});
  EXPECT_EQ(finals, std::vector<std::string>{"AState"});
}

// Notes its name in a shared log when A or B becomes active.
struct NamedHandler {
  std::string name;
  std::vector<std::string>* log;
  void AState(Event*) { log->push_back(name + ":A"); }
  void BState(Event*) { log->push_back(name + ":B"); }
  LARIMO_METHODS(NamedHandler, LARIMO_METHOD(AState), LARIMO_METHOD(BState))
};
struct OnlyB {
  std::string name;
  std::vector<std::string>* log;
  void BState(Event*) { log->push_back(name + ":B"); }
  LARIMO_METHODS(OnlyB, LARIMO_METHOD(BState))
};

// Each set of bindings indexes the handler names its bindings answer:
// every bind and detach between transitions counts, and the bound ones are
// called in binding order.
TEST(MachineHandlers, BindsAndDetachesBetweenTransitionsChangeWhoIsCalled) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  std::vector<std::string> log;
  NamedHandler x{"x", &log}, y{"y", &log};
  OnlyB z{"z", &log};
  auto toggle = [&](const std::string& state) {
    log.clear();
    EXPECT_EQ(mach->Add1(state), Result::kExecuted);
    mach->Remove1(state);
    return log;
  };
  using Log = std::vector<std::string>;
  std::string x_id = MUST(mach->HandlersBind(&x, BindOpts{.id = "x"}));
  EXPECT_EQ(toggle("A"), (Log{"x:A"}));
  std::string y_id = MUST(mach->HandlersBind(&y, BindOpts{.id = "y"}));
  EXPECT_EQ(toggle("A"), (Log{"x:A", "y:A"}));
  EXPECT_EQ(toggle("B"), (Log{"x:B", "y:B"}));
  ASSERT_FALSE(mach->HandlersDetach(x_id));
  EXPECT_EQ(toggle("A"), (Log{"y:A"}));
  ASSERT_TRUE(mach->HandlersBind(&z, BindOpts{.id = "z"}).ok());
  EXPECT_EQ(toggle("A"), (Log{"y:A"}));
  EXPECT_EQ(toggle("B"), (Log{"y:B", "z:B"}));
  ASSERT_TRUE(mach->HandlersBind(&x, BindOpts{.id = "x2"}).ok());
  EXPECT_EQ(toggle("B"), (Log{"y:B", "z:B", "x:B"}));
  ASSERT_FALSE(mach->HandlersDetach(y_id));
  EXPECT_EQ(toggle("A"), (Log{"x:A"}));
}

// A record whose handlers are function fields, set or not.
struct FieldHandlers {
  std::function<void(Event*)> AState;
  std::function<void(Event*)> BState;
  LARIMO_RECORD(FieldHandlers, "test.FieldHandlers", LARIMO_FIELD(AState, ""),
                LARIMO_FIELD(BState, ""))
};

// Every kind of binding is found by the names it answers, and by no other:
// a record's methods (behind its state prefix), a map's keys, and a
// record's function fields, read when first dispatched.
TEST(MachineHandlers, EachBindingIsFoundByTheNamesItAnswers) {
  using Log = std::vector<std::string>;
  struct Case {
    std::string name;
    std::function<void(Machine&, Log&)> bind;
    Log a, b, xa;  // what adding A, B and XA logs
    bool a_refused = false;
  };
  auto plain = std::make_shared<NamedHandler>();
  auto prefixed = std::make_shared<NamedHandler>();
  auto fields = std::make_shared<FieldHandlers>();
  const std::vector<Case> cases = {
      {"record",
       [&](Machine& m, Log& log) {
         *plain = NamedHandler{"r", &log};
         ASSERT_TRUE(m.HandlersBind(plain.get()).ok());
       },
       {"r:A"},
       {"r:B"},
       {}},
      {"record behind a state prefix",
       [&](Machine& m, Log& log) {
         *prefixed = NamedHandler{"p", &log};
         ASSERT_TRUE(m.HandlersBind(prefixed.get(), BindOpts{.state_prefix = "X"}).ok());
       },
       {},
       {},
       {"p:A"}},
      {"maps",
       [](Machine& m, Log& log) {
         // A final name among the negotiations is none of the map's.
         auto note = [&log](std::string text) {
           return [&log, text](Event*) {
             log.push_back(text);
             return text != "m:AEnter";
           };
         };
         ASSERT_TRUE(
             m.HandlersBindMapsPartial({{"AEnter", note("m:AEnter")}, {"BEnd", note("m:BEnd")}},
                                       {{"XAEnter",
                                         [&log](Event*) {
                                           log.push_back("m:XAEnter");
                                           return S{"XA"};
                                         }}},
                                       {{"BState", [&log](Event*) { log.push_back("m:B"); }}})
                 .ok());
       },
       {"m:AEnter"},
       {"m:B"},
       {"m:XAEnter"},
       true},
      {"function fields",
       [&](Machine& m, Log& log) {
         ASSERT_TRUE(m.HandlersBind(fields.get()).ok());
         // Set after binding, before any dispatch: found; BState stays empty.
         fields->AState = [&log](Event*) { log.push_back("f:A"); };
       },
       {"f:A"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mach = Machine::New(base::Background(), Schema{{"A", {}}, {"B", {}}, {"XA", {}}});
    Log log;
    c.bind(*mach, log);
    auto toggle = [&](const std::string& state, Result want) {
      log.clear();
      EXPECT_EQ(mach->Add1(state), want);
      mach->Remove1(state);
      return log;
    };
    EXPECT_EQ(toggle("A", c.a_refused ? Result::kCanceled : Result::kExecuted), c.a);
    EXPECT_EQ(toggle("B", Result::kExecuted), c.b);
    EXPECT_EQ(toggle("XA", Result::kExecuted), c.xa);
  }
}

// Bindings come and go on other threads while transitions run: each
// transition calls the bindings of one set, in binding order, so the two
// bound throughout answer once each and first, and every other answers
// after them, at most once.
TEST(MachineHandlers, BindsAndDetachesWhileTransitionsRunKeepTheBindingOrder) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  std::mutex log_mu;
  std::vector<std::string> log;  // guarded by log_mu
  struct Noting {
    std::string name;
    std::mutex* mu;
    std::vector<std::string>* log;
    void AState(Event*) {
      std::lock_guard lock(*mu);
      log->push_back(name);
    }
    LARIMO_METHODS(Noting, LARIMO_METHOD(AState))
  };
  auto first = std::make_shared<Noting>(Noting{"first", &log_mu, &log});
  auto second = std::make_shared<Noting>(Noting{"second", &log_mu, &log});
  ASSERT_TRUE(mach->HandlersBind(HandlerRecord(first), BindOpts{.id = "first"}).ok());
  ASSERT_TRUE(mach->HandlersBind(HandlerRecord(second), BindOpts{.id = "second"}).ok());

  constexpr int kChurners = 3;
  constexpr int kRounds = 200;
  constexpr int kCycles = 100;  // binds and detaches of each churner
  std::vector<std::thread> churners;
  for (int i = 0; i < kChurners; ++i) {
    churners.emplace_back([&, i] {
      std::string name = "churn" + std::to_string(i);
      auto record = std::make_shared<Noting>(Noting{name, &log_mu, &log});
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        base::Result<std::string> id = mach->HandlersBind(HandlerRecord(record));
        ASSERT_TRUE(id.ok());
        std::this_thread::yield();
        ASSERT_FALSE(mach->HandlersDetach(*id));
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    {
      std::lock_guard lock(log_mu);
      log.clear();
    }
    ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
    mach->Remove1("A");
    std::lock_guard lock(log_mu);
    ASSERT_GE(log.size(), 2u);
    ASSERT_EQ(log[0], "first") << round;
    ASSERT_EQ(log[1], "second") << round;
    std::vector<std::string> others(log.begin() + 2, log.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(std::adjacent_find(others.begin(), others.end()), others.end()) << round;
    for (const std::string& other : others) EXPECT_TRUE(other.starts_with("churn")) << other;
  }
  for (std::thread& churner : churners) churner.join();
  EXPECT_EQ(mach->Handlers(), (std::vector<std::string>{"first", "second"}));
  log.clear();
  ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(MachineHandlers, BindingIdsAndErrors) {
  auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "m:1/x"});
  RefuseOnce record;
  EXPECT_EQ(mach->HandlersBind(HandlerRecord()).error().Message(),
            "BindHandlers expects a pointer to a struct");
  EXPECT_EQ(mach->HandlersBind(HandlerRecord(record)).error().Message(),
            "BindHandlers expects a pointer to a struct");
  base::Result<std::string> first = mach->HandlersBind(&record, BindOpts{.id = "new:m:1/x"});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "newm1x");
  base::Result<std::string> anon = mach->HandlersBind(&record);
  ASSERT_TRUE(anon.ok());
  EXPECT_TRUE(anon->starts_with("anon:")) << *anon;
  EXPECT_EQ(mach->Handlers(), (std::vector<std::string>{"newm1x", *anon}));
  EXPECT_EQ(mach->HandlersDetach("nope").Message(), "handlers not bound");
  EXPECT_TRUE(mach->HandlersDetach("newm1x").IsNil());
  EXPECT_EQ(mach->Handlers(), std::vector<std::string>{*anon});
}

TEST(MachineHandlers, CheckFromAHandlerIsQueuedAndAnswersLater) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  auto check = std::make_shared<ACheck>();
  Result from_handler = Result::kExecuted;
  ASSERT_TRUE(
      mach->HandlersBindMaps(
              {}, {{"AState", [&](Event*) { from_handler = mach->CanAdd1("B", Pass(check)); }}})
          .ok());
  EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
  EXPECT_EQ(from_handler, Result::kQueued);
  EXPECT_TRUE(check->check_done.WaitFor(kPatience));
  EXPECT_TRUE(check->canceled);  // carries acceptance
  EXPECT_FALSE(mach->Is1("B"));
}

TEST(MachineHandlers, EvalRunsInsideTheQueue) {
  auto mach = Machine::New(base::Background(), HandlerSchema());
  bool ran = false;
  EXPECT_TRUE(mach->Eval("test", [&] { ran = mach->Transition() == nullptr; }));
  EXPECT_TRUE(ran);
  EXPECT_THROW((void)mach->Eval("", [] {}), Panic);
}

// Holds the queue in SlowEnter until an eval is queued behind it, so the
// eval's closure runs on this handler's drain, not on the eval's caller.
struct HoldUntilQueued {
  Machine* mach = nullptr;
  base::Signal entered;
  bool SlowEnter(Event*) {
    entered.Close();
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         mach->QueueLen() == 0 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::yield();
    }
    return true;
  }
  LARIMO_METHODS(HoldUntilQueued, LARIMO_METHOD(SlowEnter))
};

// An eval whose closure has begun when its caller stops waiting (its context
// ends, or its timeout passes) returns only once the closure has ended: the
// closure writes into the caller's frame after the caller gave up.
TEST(MachineHandlers, AnEvalThatBeganIsWaitedForWhenItsCallerGivesUp) {
  for (bool by_timeout : {false, true}) {
    SCOPED_TRACE(by_timeout ? "timeout" : "context");
    // A round whose closure had not begun when the caller gave up (a drain
    // slower than the timeout) drops it, as it should; such a round is run
    // again.
    bool began = false;
    for (int round = 0; round < 10 && !began; ++round) {
      auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "evalwait"});
      mach->HandlerTimeout = kPatience;
      mach->EvalTimeout = std::chrono::milliseconds(by_timeout ? 200 : 5000);
      HoldUntilQueued holder{mach.get()};
      ASSERT_TRUE(mach->HandlersBind(&holder).ok());
      std::thread drainer([&] { EXPECT_EQ(mach->Add1("Slow"), Result::kExecuted); });
      ErrorChannel errors = mach->ErrInternal();
      // The eval is queued behind the drain, not drained by its caller.
      ASSERT_TRUE(holder.entered.WaitFor(kPatience));
      auto [ctx, cancel] = base::WithCancel(base::Background());
      std::string written;
      bool answered = mach->Eval(
          "late",
          [&] {
            began = true;
            if (by_timeout) {
              auto [wait, stop] = base::WithTimeout(base::Background(), kPatience);
              base::Result<InternalError> got = errors.Pop(wait);
              EXPECT_TRUE(got.ok() && base::Is(got->err, ErrEvalTimeout));
            } else {
              cancel();
            }
            // Long enough that a caller that did not wait has returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            written = "written while the caller waited";
          },
          ctx);
      // Read before the drain is joined: the closure must have ended already.
      if (began) {
        EXPECT_EQ(written, "written while the caller waited");
      }
      EXPECT_FALSE(answered);
      drainer.join();
    }
    EXPECT_TRUE(began);
  }
}

// An eval given up before its turn never runs: when the queue reaches it
// later, its closure is dropped.
TEST(MachineHandlers, AnEvalGivenUpBeforeItsTurnNeverRuns) {
  auto mach = Machine::New(base::Background(), HandlerSchema(), Opts{.id = "evaldrop"});
  mach->HandlerTimeout = kPatience;
  mach->EvalTimeout = std::chrono::milliseconds(20);
  Lingering holder;  // holds the queue in SlowEnter until released
  ASSERT_TRUE(mach->HandlersBind(&holder).ok());
  std::thread drainer([&] { EXPECT_EQ(mach->Add1("Slow"), Result::kExecuted); });
  ErrorChannel errors = mach->ErrInternal();
  ASSERT_TRUE(holder.entered.WaitFor(kPatience));
  std::atomic<bool> ran{false};
  EXPECT_FALSE(mach->Eval("dropped", [&] { ran = true; }));
  EXPECT_EQ(mach->QueueLen(), 1);  // still queued behind the drain
  holder.release.Close();
  drainer.join();  // the drain went on through the queue, the eval included
  EXPECT_EQ(mach->QueueLen(), 0);
  EXPECT_FALSE(ran.load());
  auto [wait, stop] = base::WithTimeout(base::Background(), kPatience);
  base::Result<InternalError> reported = errors.Pop(wait);
  EXPECT_TRUE(reported.ok() && base::Is(reported->err, ErrEvalTimeout));
}

}  // namespace
}  // namespace morvex::machine
