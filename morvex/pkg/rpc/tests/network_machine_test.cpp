/*
 * Tests a NetworkMachine, a replica whose state is a clock pushed into it, against a scripted
 * connection. Make builds a parent machine, an optional FakeConn and the replica with its internal
 * side. Fixture::Update plays the remote peer by pushing a clock, after which the tests check
 * reads, waits, handlers and tracers. Mutations go the other way, into FakeConn, which records
 * them and never changes the clock, so a test that needs a state active pushes that itself. Clock
 * entries match state names by position, and an odd tick means active.
 */
#include "morvex/pkg/rpc/network_machine.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace network_machine_test {

using machine::S;
using machine::Schema;
using machine::State;
using machine::Time;

struct FakeConn : NetMachConn {
  std::mutex mu;
  std::vector<std::pair<std::string, MsgCliMutation>> sent;
  // Return value of both Call and Notify. When it is false, Add1 reports kCanceled, though the
  // request has been recorded by then.
  bool answer = true;
  uint64_t result = 0;
  bool Call(const base::Context&, std::string_view method, const MsgCliMutation& request,
            MsgSrvMutation& response) override {
    std::lock_guard lock(mu);
    sent.emplace_back(std::string(method), request);
    response.Result = result;
    return answer;
  }
  bool Notify(const base::Context&, std::string_view method,
              const MsgCliMutation& request) override {
    std::lock_guard lock(mu);
    sent.emplace_back(std::string(method), request);
    return answer;
  }
};

struct Fixture {
  std::shared_ptr<machine::Machine> parent;
  std::shared_ptr<FakeConn> conn;
  std::shared_ptr<NetworkMachine> nm;
  std::shared_ptr<NetMachInternal> internal;

  // Takes the lock and leaves its release to UpdateClock; there is no unlock here, yet later reads
  // and updates go through. The time is the full clock, in the order of the names given to Make.
  void Update(Time time, uint64_t queue_tick = 1, uint32_t mach_tick = 0) {
    internal->Lock();
    internal->UpdateClock(std::move(time), queue_tick, mach_tick);
  }
};

// The default id matters: rnm-abc shows up in the expected log prefix and panic text. Schema and
// names must have equal lengths, or New returns an error.
Fixture Make(Schema schema, S names, bool with_conn = true, std::string id = "rnm-abc") {
  Fixture f;
  f.parent = MUST(machine::Machine::NewCommon(base::Background(), "parent", Schema{{"P", State{}}},
                                              S{"Exception", "P"}));
  if (with_conn) f.conn = std::make_shared<FakeConn>();
  auto made = MUST(NetworkMachine::New(base::Background(), id, f.conn, std::move(schema),
                                       std::move(names), f.parent, {}, false));
  f.nm = made.replica;
  f.internal = made.internal;
  f.internal->SetRemoteId("remote");
  return f;
}

Schema AbcSchema() {
  return Schema{
      {"A", State{}}, {"B", State{}}, {"C", State{}}, {"Exception", State{.multi = true}}};
}
S AbcNames() { return S{"A", "B", "C", "Exception"}; }

struct Recorder {
  std::vector<std::string> calls;
  std::string machine_id;
  void AState(machine::Event* e) {
    calls.push_back("AState");
    machine_id = e->machine_id;
  }
  void BEnd(machine::Event*) { calls.push_back("BEnd"); }
  void BState(machine::Event*) { calls.push_back("BState"); }
  void AnyState(machine::Event*) { calls.push_back("AnyState"); }
  LARIMO_METHODS(Recorder, LARIMO_METHOD(AState), LARIMO_METHOD(BEnd), LARIMO_METHOD(BState),
                 LARIMO_METHOD(AnyState))
};

struct CountingTracer : machine::TracerNoOp {
  explicit CountingTracer(std::string name) { id = std::move(name); }
  int init = 0, start = 0, end = 0, dispose = 0;
  std::vector<int64_t> types;
  void TransitionInit(const std::shared_ptr<machine::Transition>&) override { init++; }
  void TransitionStart(const std::shared_ptr<machine::Transition>&) override { start++; }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    end++;
    types.push_back(tx->mutation->type.value);
  }
  void MachineDispose(std::string_view) override { dispose++; }
};

// Without a connection mutations come back as kCanceled, while a pushed clock still changes state
// and runs handlers: A goes from tick 0 to 1, which gives AState and then AnyState.
TEST(NetworkMachine, WithoutAConnectionMutationsAreCanceledButUpdatesApply) {
  Fixture f = Make(AbcSchema(), AbcNames(), /*with_conn=*/false);
  for (machine::Result result : {f.nm->Add1("A"), f.nm->Remove1("A"), f.nm->Set(S{"A"}),
                                 f.nm->AddErr(base::Error::New("x")), f.nm->Toggle1("A")}) {
    EXPECT_EQ(result, machine::Result::kCanceled);
  }
  Recorder recorder;
  ASSERT_TRUE(f.nm->HandlersBind(&recorder).ok());
  f.Update(Time{1, 0, 0, 0});
  EXPECT_TRUE(f.nm->Is1("A"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"AState", "AnyState"}));
}

// Is and Not of no states both hold, since nothing contradicts them, while Any needs a match and
// is false. ErrInternal and WhenArgs hand back signals already closed, so waiting on them does not
// block.
TEST(NetworkMachine, FreshReplicaAnswersFromAZeroClock) {
  Fixture f = Make(AbcSchema(), AbcNames());
  EXPECT_EQ(f.nm->Tags(), (std::vector<std::string>{"rpc-mux", "src-id"}));
  EXPECT_EQ(f.nm->String(), "()");
  EXPECT_EQ(f.nm->QueueTick(), 1u);
  EXPECT_EQ(f.nm->Time(), (Time{0, 0, 0, 0}));
  EXPECT_TRUE(f.nm->Is(S{}));
  EXPECT_TRUE(f.nm->Not(S{}));
  EXPECT_FALSE(f.nm->Any({}));
  EXPECT_EQ(f.nm->CanAdd1("A"), machine::Result::kExecuted);
  EXPECT_TRUE(f.nm->ErrInternal().IsClosed());
  EXPECT_TRUE(f.nm->WhenArgs("A", {}).IsClosed());
}

TEST(NetworkMachine, ReadsFollowTheClock) {
  Fixture f = Make(AbcSchema(), AbcNames());
  f.Update(Time{1, 2, 3, 0}, 5, 7);
  EXPECT_EQ(f.nm->ActiveStates(), (S{"A", "C"}));
  EXPECT_EQ(f.nm->StringAll(), "(A:1 C:3) [B:2 Exception:0]");
  EXPECT_EQ(f.nm->ActiveStates(S{"C", "B", "A"}), (S{"C", "A"}));
  EXPECT_EQ(f.nm->Tick("C"), 3u);
  EXPECT_EQ(f.nm->QueueTick(), 5u);
  EXPECT_EQ(f.nm->MachineTick(), 7u);
  // Groups are tried in order: B at tick 2 is inactive, so the second group answers, and C wins
  // over A because it is named first.
  EXPECT_EQ(f.nm->Switch({S{"B"}, S{"C", "A"}}), "C");
  EXPECT_TRUE(f.nm->IsTime(Time{1, 2}, S{"A", "B"}));
  EXPECT_TRUE(f.nm->WasClock(machine::Clock{{"C", 2}}));
  // ParseStates drops repeats and unknown names without complaint; MustParseStates drops repeats
  // too but throws on an unknown name.
  EXPECT_EQ(f.nm->ParseStates(S{"B", "A", "B", "X"}), (S{"B", "A"}));
  EXPECT_EQ(f.nm->MustParseStates(S{"A", "A"}), (S{"A"}));
  try {
    f.nm->MustParseStates(S{"X"});
    FAIL() << "no exception";
  } catch (const machine::Panic& panic) {
    EXPECT_STREQ(panic.what(), "state X is not defined for remote (via rnm-abc)");
  }
  EXPECT_EQ(f.nm->Index1("X"), -1);
  EXPECT_FALSE(f.nm->Has1("X"));
  auto exported = MUST(f.nm->Export());
  EXPECT_EQ(exported.data.time, (Time{1, 2, 3, 0}));
}

// The active list can hold states whose own tick is still 0. A alone is odd; it brings in B, B
// brings D, then C follows. String prints the same states in name order with their raw ticks, and
// BState runs because B became active through A.
TEST(NetworkMachine, RequiredStatesOfActiveStatesAreActive) {
  Schema schema{{"A", State{.require = S{"B", "C"}}},
                {"B", State{.require = S{"D"}}},
                {"C", State{}},
                {"D", State{}},
                {"Exception", State{}}};
  Fixture f = Make(schema, S{"A", "B", "C", "D", "Exception"});
  Recorder recorder;
  ASSERT_TRUE(f.nm->HandlersBind(&recorder).ok());
  f.Update(Time{1, 0, 0, 0, 0});
  EXPECT_EQ(f.nm->ActiveStates(), (S{"A", "B", "D", "C"}));
  EXPECT_TRUE(f.nm->Is1("B"));
  EXPECT_EQ(f.nm->String(), "(A:1 B:0 C:0 D:0)");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"AState", "BState", "AnyState"}));
}

// Requirements are listed depth first, each state once, whatever the
// schema's cycles and shared requirements; a required name the schema does
// not define is listed and has nothing after it.
TEST(NetworkMachine, RequiredStatesAreListedDepthFirstOnce) {
  struct Case {
    std::string name;
    Schema schema;
    Time time;  // over S{"A", "B", "C", "D"}
    S want;
  };
  // States with an odd tick come first, and requirements follow. In the third case A requires D
  // and B, yet B is active itself, so the answer is A, B, D rather than A, D, B.
  for (const Case& c : std::initializer_list<Case>{
           {"a cycle",
            {{"A", State{.require = S{"B"}}}, {"B", State{.require = S{"A", "C"}}}},
            {1, 0, 0, 0},
            {"A", "B", "C"}},
           {"a shared requirement",
            {{"A", State{.require = S{"C"}}}, {"B", State{.require = S{"C", "D"}}}},
            {1, 1, 0, 0},
            {"A", "B", "C", "D"}},
           {"an active requirement",
            {{"A", State{.require = S{"D", "B"}}}},
            {1, 1, 0, 0},
            {"A", "B", "D"}},
           {"a name not defined",
            {{"A", State{.require = S{"Ghost", "C"}}}},
            {1, 0, 0, 0},
            {"A", "Ghost", "C"}},
       }) {
    SCOPED_TRACE(c.name);
    Schema schema = c.schema;
    // Adds the names a case left out and leaves its own entries alone, so that schema and names
    // both have four entries, as New requires. Ghost is not added and stays a bare requirement.
    for (const char* name : {"A", "B", "C", "D"}) schema.try_emplace(name);
    Fixture f = Make(std::move(schema), S{"A", "B", "C", "D"});
    f.Update(c.time);
    EXPECT_EQ(f.nm->ActiveStates(), c.want);
  }
}

// Runs `work` on a thread of a 1 MiB stack, as small as a worker's may be.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{1} << 20), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  // Joining before returning keeps work alive while the thread uses it, since the thread holds
  // only its address.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The schema is the remote machine's, so its chains of requirements may be
// as long as its list of states (a hello answer carries some 250,000 within
// the object stream's limits): one is followed to its end without a frame
// of the stack per link.
TEST(NetworkMachine, ALongChainOfRequiredStatesIsFollowedToItsEnd) {
  // On a 1 MiB stack, 100,000 links leave about 10 bytes for each, too little for a recursive call
  // per link.
  constexpr size_t kChain = 100000;
  Schema schema;
  S names;
  for (size_t i = 0; i < kChain; ++i) {
    names.push_back("s" + std::to_string(i));
    // Each state requires the next and the last requires none, so making s0 active brings in the
    // whole list in name order.
    schema[names.back()] =
        i + 1 < kChain ? State{.require = S{"s" + std::to_string(i + 1)}} : State{};
  }
  Fixture f = Make(schema, names);
  Time time(kChain, 0);
  time[0] = 1;
  OnSmallStack([&] { f.Update(time); });
  EXPECT_EQ(f.nm->ActiveStates(), names);
}

TEST(NetworkMachine, HandlersRunInOrderPerBinding) {
  Fixture f = Make(AbcSchema(), AbcNames());
  f.Update(Time{0, 1, 0, 0});
  Recorder first, second;
  ASSERT_TRUE(f.nm->HandlersBind(&first).ok());
  ASSERT_TRUE(f.nm->HandlersBind(&second).ok());
  std::vector<std::string> order;
  // AEnter is bound to show that an update does not ask it: the map's AState runs, but order never
  // receives AEnter.
  ASSERT_TRUE(f.nm->HandlersBindMaps({{"AEnter",
                                       [&](machine::Event*) {
                                         order.push_back("AEnter");
                                         return true;
                                       }}},
                                     {{"AState", [&](machine::Event*) { order.push_back("map"); }}})
                  .ok());
  auto tracer = std::make_shared<CountingTracer>("t");
  ASSERT_TRUE(f.nm->BindTracer(tracer).ok());
  // A goes from 0 to 1 and B from 1 to 2, so one update gives an activation and an end, with
  // AnyState last. Both bindings see the full sequence.
  f.Update(Time{1, 2, 0, 0});
  std::vector<std::string> want{"AState", "BEnd", "AnyState"};
  EXPECT_EQ(first.calls, want);
  EXPECT_EQ(second.calls, want);
  EXPECT_EQ(first.machine_id, "remote");
  EXPECT_EQ(order, (std::vector<std::string>{"map"}));
  // No change: no handler, but every tracer hook.
  f.Update(Time{1, 2, 0, 0});
  EXPECT_EQ(first.calls.size(), 3u);
  EXPECT_EQ(tracer->init, 2);
  EXPECT_EQ(tracer->start, 2);
  EXPECT_EQ(tracer->end, 2);
  EXPECT_EQ(tracer->types, (std::vector<int64_t>{2, 2}));
}

TEST(NetworkMachine, BindingIdsAndErrors) {
  Fixture f = Make(AbcSchema(), AbcNames());
  Recorder recorder;
  // The space and the exclamation mark are dropped, and the shortened id is the one HandlersDetach
  // needs below. Without an id a name is made up from anon and four more characters.
  EXPECT_EQ(*f.nm->HandlersBind(&recorder, {.id = "my handler!"}), "myhandler");
  std::string anon = *f.nm->HandlersBind(&recorder);
  EXPECT_EQ(anon.size(), 8u);
  EXPECT_EQ(anon.substr(0, 4), "anon");
  EXPECT_EQ(f.nm->HandlersBind(machine::HandlerRecord(recorder)).error().Message(),
            "BindHandlers expects a pointer to a struct");
  EXPECT_EQ(f.nm->DetachHandlers("missing").Message(), "handlers not bound");
  EXPECT_TRUE(f.nm->HandlersDetach("myhandler").IsNil());
  EXPECT_EQ(f.nm->Handlers(), (std::vector<std::string>{anon}));
  EXPECT_EQ(f.nm->DetachTracer("none").Message(), "tracer not bound");
}

TEST(NetworkMachine, WaitsAreReleasedByUpdates) {
  Fixture f = Make(AbcSchema(), AbcNames());
  f.Update(Time{3, 0, 0, 0}, 2);
  // Counted from the current tick: A is at 3, so two more means 5, which the next update reaches.
  base::Signal ticks = f.nm->WhenTicks("A", 2);
  base::Signal when_b = f.nm->When1("B");
  base::Signal queue = f.nm->WhenQueue(machine::Result{10});
  base::Context ctx = f.nm->NewStateCtx("A");
  f.Update(Time{5, 1, 0, 0}, 3);
  EXPECT_TRUE(ticks.IsClosed());
  EXPECT_TRUE(when_b.IsClosed());
  EXPECT_FALSE(queue.IsClosed());
  EXPECT_FALSE(ctx.Err());  // A stayed active
  // A lower queue tick flushes the queue waits.
  f.Update(Time{6, 1, 0, 0}, 1);
  // Queue tick 10 was never reached; going back from 3 to 1 released the wait, so a closed queue
  // signal does not prove the tick came. A at 6 is even, which ends the state context.
  EXPECT_TRUE(queue.IsClosed());
  EXPECT_TRUE(ctx.Err());
}

TEST(NetworkMachine, ForwardedMutationsCarryPositionsAndTheEvent) {
  Fixture f = Make(AbcSchema(), AbcNames());
  f.conn->result = 5;
  // States travel as positions in the name list, with order and repeats kept: C, A, C becomes 2,
  // 0, 2.
  EXPECT_EQ(f.nm->Add(S{"C", "A", "C"}), machine::Result{5});
  machine::Event event;
  event.name = "XState";
  event.machine_id = "m1";
  event.transition_id = "tx1";
  f.nm->EvRemove1(&event, "B");
  // Toggle decides from the replica's own clock, so A must be active first: toggling A then sends
  // Remove, and toggling the inactive B sends Add.
  f.Update(Time{1, 0, 0, 0});
  f.nm->Toggle1("A");
  f.nm->Toggle1("B");
  // AddNS answers kExecuted rather than the preset 5, so its result does not come from the
  // connection's reply.
  EXPECT_EQ(f.nm->AddNS(S{"B"}), machine::Result::kExecuted);
  ASSERT_EQ(f.conn->sent.size(), 5u);
  EXPECT_EQ(f.conn->sent[0].first, "Add");
  EXPECT_EQ(f.conn->sent[0].second.States, (std::vector<int64_t>{2, 0, 2}));
  EXPECT_EQ(f.conn->sent[1].first, "Remove");
  ASSERT_TRUE(f.conn->sent[1].second.Event.has_value());
  EXPECT_EQ(f.conn->sent[1].second.Event->TransitionId, "tx1");
  EXPECT_EQ(f.conn->sent[2].first, "Remove");
  EXPECT_EQ(f.conn->sent[3].first, "Add");
  EXPECT_EQ(f.conn->sent[4].first, "AddNS");
  f.conn->answer = false;
  EXPECT_EQ(f.nm->Add1("A"), machine::Result::kCanceled);
}

TEST(NetworkMachine, AddErrStateSendsTheErrorStates) {
  Schema schema = AbcSchema();
  schema["ErrOnClient"] = State{};
  Fixture f = Make(schema, S{"A", "B", "C", "Exception", "ErrOnClient"});
  // The request names B at 1, Exception at 3 and ErrOnClient at 4. The error joins the caller's
  // arguments under a key of its own, and Err returns it without any clock update.
  f.nm->AddErrState("B", base::Error::New("bad"), machine::A{{"k", base::Any(std::string("v"))}});
  ASSERT_EQ(f.conn->sent.size(), 1u);
  const MsgCliMutation& sent = f.conn->sent[0].second;
  EXPECT_EQ(sent.States, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(sent.Args.count("k"), 1u);
  EXPECT_EQ(sent.Args.count("_sm__Exception"), 1u);
  EXPECT_EQ(f.nm->Err().Message(), "bad");
  EXPECT_EQ(f.nm->AddErr(base::ErrCanceled), machine::Result::kCanceled);
  EXPECT_EQ(f.nm->Err().Message(), "bad");
  EXPECT_EQ(f.conn->sent.size(), 1u);
  // Mismatched WhenTime lists forward an Exception and answer closed.
  EXPECT_TRUE(f.nm->WhenTime(S{"A", "B"}, Time{1}).IsClosed());
  EXPECT_EQ(f.conn->sent.size(), 2u);
}

// Calls back into the replica from inside an update. The 99 in add_result keeps a handler that
// never ran from passing for a canceled mutation.
struct Reentrant {
  NetworkMachine* nm = nullptr;
  machine::Result add_result{99};
  uint64_t tick = 0;
  void AState(machine::Event*) {
    tick = nm->Tick("A");  // reads the held clock without relocking
    add_result = nm->Add1("B");
  }
  // The exception must not escape Update; it reaches the panic reporter as one error whose text
  // contains this message.
  void BState(machine::Event*) { throw std::runtime_error("handler broke"); }
  LARIMO_METHODS(Reentrant, LARIMO_METHOD(AState), LARIMO_METHOD(BState))
};

TEST(NetworkMachine, HandlersOnTheUpdatingThreadNeitherDeadlockNorForward) {
  Fixture f = Make(AbcSchema(), AbcNames());
  Reentrant handlers{.nm = f.nm.get()};
  std::vector<std::string> reported;
  f.internal->SetPanicReporter([&](base::Error err) { reported.push_back(err.Message()); });
  ASSERT_TRUE(f.nm->HandlersBind(&handlers).ok());
  // Both handlers run inside this call. Tick already reads the new value 1, and Add1 is canceled
  // without reaching the connection.
  f.Update(Time{1, 1, 0, 0});
  EXPECT_EQ(handlers.tick, 1u);
  EXPECT_EQ(handlers.add_result, machine::Result::kCanceled);
  EXPECT_TRUE(f.conn->sent.empty());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("handler broke"), std::string::npos);
  // The update's locks were released.
  EXPECT_EQ(f.nm->Time(), (Time{1, 1, 0, 0}));
  EXPECT_FALSE(f.nm->When1("C").IsClosed());
}

// A second Dispose adds no further tracer or callback call. Afterwards When1 and WhenNot1 of the
// same state both answer closed, so a closed signal then says nothing about the state.
TEST(NetworkMachine, DisposeRunsOnceAndCancelsForwarding) {
  Fixture f = Make(AbcSchema(), AbcNames());
  auto tracer = std::make_shared<CountingTracer>("t");
  ASSERT_TRUE(f.nm->BindTracer(tracer).ok());
  int disposed = 0;
  f.nm->OnDispose([&](const std::string&, const base::Context&) { disposed++; });
  f.nm->Dispose();
  f.nm->Dispose();
  EXPECT_EQ(tracer->dispose, 1);
  EXPECT_EQ(disposed, 1);
  EXPECT_TRUE(f.nm->WhenDisposed().IsClosed());
  EXPECT_EQ(f.nm->Add1("A"), machine::Result::kCanceled);
  EXPECT_TRUE(f.nm->When1("A").IsClosed());
  EXPECT_TRUE(f.nm->WhenNot1("A").IsClosed());
  EXPECT_EQ(f.nm->ActivatedAt("A"), 0u);
}

TEST(NetworkMachine, ParentDisposalDisposesTheReplica) {
  Fixture f = Make(AbcSchema(), AbcNames());
  f.parent->Dispose();
  EXPECT_TRUE(f.nm->WhenDisposed().WaitFor(std::chrono::seconds(5)));
}

TEST(NetworkMachine, LogLinesCarryTheIdPrefixAndHandlerLabels) {
  Fixture f = Make(AbcSchema(), AbcNames());
  std::vector<std::string> lines;
  f.nm->SemLogger().SetLogger(
      [&](machine::LogLevel, std::string_view format, const machine::LogValues& values) {
        lines.push_back(machine::SprintfValues(format, values));
      });
  f.nm->SemLogger().SetLevel(machine::LogLevel::kEverything);
  Recorder recorder;
  ASSERT_TRUE(f.nm->HandlersBind(&recorder, {.id = "listener-of-remote"}).ok());
  f.Update(Time{1, 0, 0, 0});
  // Keeps the prefix loop from passing on an empty list. The prefix is the first five characters
  // of rnm-abc in brackets plus a space, eight characters in total.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 8), "[rnm-a] ") << line;
  bool found = false;
  for (const std::string& line : lines) {
    if (line == "[rnm-a] [handle:0:listener-o...] AState") found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(f.nm->SemLogger().IsCan());
}

TEST(NetworkMachine, ConstructionErrors) {
  auto parent = MUST(machine::Machine::NewCommon(base::Background(), "parent",
                                                 Schema{{"P", State{}}}, S{"Exception", "P"}));
  EXPECT_EQ(
      NetworkMachine::New(base::Background(), "x", nullptr, AbcSchema(), S{"A"}, parent, {}, false)
          .error()
          .Message(),
      "schema and stateNames must have the same length");
  // With no schema the lengths are not compared, so the single name gets past that check and the
  // missing parent is what fails.
  EXPECT_EQ(NetworkMachine::New(base::Background(), "x", nullptr, std::nullopt, S{"A"}, nullptr, {},
                                false)
                .error()
                .Message(),
            "parent cannot be nil");
}

}  // namespace network_machine_test
}  // namespace morvex::rpc
