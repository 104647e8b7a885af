/*
 * Drives small state machines with the OpenTelemetry tracer attached and checks the spans that
 * come out: names, parents, attributes, events and links. An in-memory processor collects spans in
 * the order they end, a fixture joins it to a tracer and gathers the diagnostic lines, and the
 * tests look spans up by exact name. Names carry a machine's index in the tracer, so the order in
 * which machines are created and initialised decides the expected text. An active state gives a
 * name span, which has already ended, and an activation span, which cannot be seen here until it
 * ends. The last test renders whole spans as text and compares them in one piece, over fresh and
 * over recycled storage.
 */
#include "morvex/pkg/telemetry/otel_tracer.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <map>
#include <thread>

#include "base/format/format.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/otel/sdk.h"

namespace morvex::telemetry {
namespace otel_tracer_test {

using machine::S;
using otel::SpanData;

// Keeps every ended span, at once.
class Spans final : public otel::SpanProcessor {
 public:
  // With `recycle`, each ended span is kept as a copy and its storage given
  // back to the ending thread at once, as the batching processor gives
  // exported spans back: every later span starts over another's data.
  explicit Spans(bool recycle = false) : recycle_(recycle) {}
  // May be called from several threads at once, because a span ends on whichever thread ends it.
  // The stored order is the order in which callers got the lock, and the tests index into it.
  void OnEnd(SpanData&& span) override {
    // Declared ahead of the lock so that the recycling below runs, and this vector is destroyed,
    // after mu_ has been released.
    std::vector<SpanData> spent;
    {
      std::lock_guard lock(mu_);
      // The two arms differ in value category, so the expression makes a new SpanData: a copy when
      // recycling, a move otherwise. With recycling the copy must come first, since the original
      // is handed away below and its storage may then be written over by a later span.
      spans_.push_back(recycle_ ? span : std::move(span));
    }
    if (!recycle_) return;
    spent.push_back(std::move(span));
    otel::RecycleSpanData(spent);
  }
  base::Error ForceFlush(const base::Context&) override { return {}; }
  base::Error Shutdown(const base::Context&) override { return {}; }

  // Returns copies, in ending order, so a caller can keep them while other threads add spans. For
  // a state that was switched on and off once, element 0 is its name span and element 1 its
  // activation. The name must match in full: asking for "0: [add] A" does not find "0: [add] A
  // Heartbeat".
  std::vector<SpanData> Named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<SpanData> out;
    for (const SpanData& span : spans_) {
      if (span.name == name) out.push_back(span);
    }
    return out;
  }
  // One name a line, for failure messages: it shows what was recorded when an expected span is not
  // there.
  std::string Names() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const SpanData& span : spans_) out += span.name + "\n";
    return out;
  }
  // Counts spans of all names, so comparing it before and after a mutation catches an unexpected
  // span whatever it is called.
  size_t Count() const {
    std::lock_guard lock(mu_);
    return spans_.size();
  }

  std::vector<SpanData> All() const {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  const bool recycle_;
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;  // guarded by mu_
};

std::string Text(const SpanData& span, std::string_view key) {
  for (const otel::KeyValue& attribute : span.attributes) {
    if (attribute.key != key) continue;
    if (const auto* text = std::get_if<std::string>(&attribute.value)) return *text;
    if (const auto* number = std::get_if<int64_t>(&attribute.value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&attribute.value)) return *flag ? "true" : "false";
  }
  return "<none>";
}

// One per test or sub-case, so that span counts and machine indexes start afresh. The tracer's
// initialiser reads spans, so spans has to stay declared before it.
struct Fixture {
  std::shared_ptr<Spans> spans = std::make_shared<Spans>();
  std::shared_ptr<otel::Tracer> tracer = std::make_shared<otel::Tracer>(
      std::make_shared<otel::InstrumentationScope>(otel::InstrumentationScope{"test", ""}), spans);
  // Shared with the tracers, which machines still disposing may call.
  struct Diagnostics {
    std::mutex mu;
    std::vector<std::string> lines;  // guarded by mu
  };
  std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>();

  // Replaces whatever Logf the caller set and leaves the other options alone. The closure holds
  // its own reference to the diagnostics, not to the fixture, so a log line that arrives after the
  // fixture is gone still has somewhere to go.
  OtelMachTracerOpts Opts(OtelMachTracerOpts opts = {}) {
    opts.Logf = [diagnostics = diagnostics](std::string_view format,
                                            const machine::LogValues& values) {
      std::lock_guard lock(diagnostics->mu);
      // Lines are stored after formatting, so the tests compare the finished text and not the
      // format string.
      diagnostics->lines.push_back(machine::SprintfValues(format, values));
    };
    return opts;
  }
  // Looks for a whole line, not a part of one: "[otel] End" is not satisfied by a longer line that
  // begins that way. It tells that a line was logged at some point, not when or how often.
  bool Said(std::string_view line) {
    std::lock_guard lock(diagnostics->mu);
    const std::vector<std::string>& lines = diagnostics->lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// With `with_auto`, the state Auto follows A in an automatic transition
// (tried after every transition).
std::shared_ptr<machine::Machine> NewMach(const std::string& id,
                                          std::shared_ptr<machine::Api> parent = nullptr,
                                          std::vector<std::string> tags = {},
                                          bool with_auto = false) {
  // Exception and Multi are multi states, and the tests see that in their state spans, which are
  // named with a trailing "[M]". Auto is an ordinary state unless with_auto is set, so the other
  // tests get no extra transition from it.
  machine::Schema schema{{"Exception", {.multi = true}},
                         {"Foo", {}},
                         {"Multi", {.multi = true}},
                         {"A", {}},
                         {"B", {}},
                         {"C", {}},
                         {"Heartbeat", {}},
                         {"Auto", {}}};
  // Requiring A ties the automatic transition to a moment the test picks: adding A makes Auto
  // possible.
  if (with_auto) schema["Auto"] = {.auto_ = true, .require = S{"A"}};
  machine::Opts opts;
  opts.tags = std::move(tags);
  return MUST(machine::Machine::NewCommon(
      base::Background(), id, schema,
      {"Exception", "Foo", "Multi", "A", "B", "C", "Heartbeat", "Auto"}, &opts, {}, parent));
}

// A new schema with `state` added, first in the order (every position moves).
base::Error AddStateFirst(machine::Machine& mach, const std::string& state) {
  // Works on copies of the schema and the order and hands both over together, so that they name
  // the same states. With the order from NewMach, Exception moves from position 0 to 1 and Foo
  // from 1 to 2. The state must be new to the machine, or it would stand twice in the order.
  machine::Schema schema = mach.Schema();
  schema[state] = {};
  S order = mach.StateNames();
  order.insert(order.begin(), state);
  return mach.SetSchema(schema, order);
}

// The machine already exists when the tracer is bound, so MachineInit is called by hand after
// BindTracer; submachines created later under it are picked up without this. The first machine
// given to a new tracer has index 0, hence the "0:" in most expected names.
std::shared_ptr<OtelMachTracer> Bind(Fixture& f, machine::Machine& mach,
                                     OtelMachTracerOpts opts = {}) {
  auto tracer = OtelMachTracer::New(mach, nullptr, f.tracer, f.Opts(opts));
  EXPECT_TRUE(mach.BindTracer(tracer).ok());
  tracer->MachineInit(mach);
  return tracer;
}

TEST(OtelMachTracer, MachinesAndSubmachinesGetTheirSpans) {
  Fixture f;
  auto mach = NewMach("m");
  auto tracer = Bind(f, *mach);
  EXPECT_TRUE(tracer->TracerId().starts_with("otel"));
  ASSERT_EQ(f.spans->Named("mach:0:m").size(), 1u);
  // The machine is still alive here, so finding this span among the ended ones shows that it ends
  // early and serves as a parent for what follows, not as a measure of the machine's life.
  SpanData top = f.spans->Named("mach:0:m")[0];
  EXPECT_EQ(Text(top, "id"), "m");
  ASSERT_FALSE(f.spans->Named("0:states").empty()) << f.spans->Names();
  SpanData states = f.spans->Named("0:states")[0];
  EXPECT_EQ(Text(states, "mach_id"), "m");
  EXPECT_EQ(states.parent_span_id, top.context.span_id);
  EXPECT_EQ(f.spans->Named("0:transitions").size(), 1u);
  EXPECT_TRUE(f.Said("[otel] MachineInit: trace m"));

  // The submachine is neither bound nor initialised by the test: it is traced through its parent.
  // It takes index 1 and hangs under the parent's "0:submachines" group, within the same trace.
  auto sub = NewMach("sub", mach);
  ASSERT_FALSE(f.spans->Named("0:submachines").empty()) << f.spans->Names();
  SpanData group = f.spans->Named("0:submachines")[0];
  EXPECT_EQ(Text(group, "mach_id"), "m");
  ASSERT_EQ(f.spans->Named("mach:1:sub").size(), 1u);
  SpanData child = f.spans->Named("mach:1:sub")[0];
  EXPECT_EQ(child.parent_span_id, group.context.span_id);
  EXPECT_EQ(child.context.trace_id, top.context.trace_id);
  // Tagged submachines are left out.
  auto rpc = NewMach("rpc", mach, {"rpc-peer"});
  // 2 is the next index after m and sub, so this is the name an untagged third machine would have
  // had.
  EXPECT_TRUE(f.spans->Named("mach:2:rpc").empty());
  for (auto* m : {rpc.get(), sub.get(), mach.get()}) m->Dispose();
}

TEST(OtelMachTracer, TransitionsStatesEventsAndLinks) {
  Fixture f;
  auto other0 = NewMach("o0");
  auto other1 = NewMach("o1");
  auto mach = NewMach("m2");
  auto tracer = OtelMachTracer::New(*mach, nullptr, f.tracer, f.Opts());
  // The two other machines are announced to the tracer without being bound, just to use up indexes
  // 0 and 1. That makes m2 number 2, so the checks below would notice an index fixed at zero.
  tracer->MachineInit(*other0);
  tracer->MachineInit(*other1);
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  tracer->MachineInit(*mach);
  // Ignores the arguments it is given, so even a mutation without arguments gets the attribute
  // args.k.
  mach->SemLogger().SetArgsMapper([](const machine::A&) -> std::map<std::string, std::string> {
    return {{"k", "v"}};
  });

  mach->Add1("Foo");
  ASSERT_EQ(f.spans->Named("2: [add] Foo").size(), 1u);
  SpanData add = f.spans->Named("2: [add] Foo")[0];
  EXPECT_EQ(Text(add, "mutation"), "[add] Foo");
  // The time counts state changes of the whole machine. It is 0 before the first mutation, and
  // adding Foo brings it to 1.
  EXPECT_EQ(Text(add, "time_before"), "0");
  EXPECT_EQ(Text(add, "states_diff"), "+Foo");
  EXPECT_EQ(Text(add, "accepted"), "true");
  EXPECT_EQ(Text(add, "args.k"), "v");
  EXPECT_EQ(add.parent_span_id, f.spans->Named("2:transitions")[0].context.span_id);
  ASSERT_FALSE(f.spans->Named("2:Foo").empty()) << f.spans->Names();
  // Foo is active, so its activation span is still open and the match found here is the name span,
  // which hangs under the machine's states group.
  SpanData name = f.spans->Named("2:Foo")[0];
  EXPECT_EQ(name.parent_span_id, f.spans->Named("2:states")[0].context.span_id);
  std::shared_ptr<OtelMachineData> record = tracer->Record("m2");
  ASSERT_TRUE(record);
  std::shared_ptr<otel::Span> active;
  {
    std::lock_guard lock(record->mx);
    // The open activation cannot be found among the ended spans, so it is read from the tracer's
    // record, with the record's mutex held. Keeping the shared pointer lets its id be compared
    // again after Foo is removed and the span has ended.
    active = record->Instance("Foo");
  }
  ASSERT_TRUE(active);
  ASSERT_EQ(add.links.size(), 1u);
  EXPECT_EQ(add.links[0].context.span_id, active->Context().span_id);

  mach->Remove1("Foo");
  ASSERT_FALSE(f.spans->Named("2: [remove] Foo").empty()) << f.spans->Names();
  SpanData remove = f.spans->Named("2: [remove] Foo")[0];
  EXPECT_EQ(Text(remove, "states_diff"), "-Foo");
  ASSERT_EQ(remove.links.size(), 1u);
  // Adding and removing Foo link to the same activation span, so both ends of an active period can
  // be reached from it.
  EXPECT_EQ(remove.links[0].context.span_id, active->Context().span_id);
  // The activation span ended with the state, with its event.
  std::vector<SpanData> activations = f.spans->Named("2:Foo");
  ASSERT_EQ(activations.size(), 2u);
  // The activation carries the id of the transition that opened it, not of the one that closed it.
  EXPECT_EQ(Text(activations[1], "tx_id"), Text(add, "tx_id"));
  ASSERT_EQ(activations[1].events.size(), 1u);
  EXPECT_EQ(activations[1].events[0].name, "[add] Foo");

  // A Multi state added again: one more event on the same open span.
  mach->Add1("Multi");
  // The second add does not open a second activation, so one remove is enough to end the span,
  // with both events on it.
  mach->Add1("Multi");
  {
    std::lock_guard lock(record->mx);
    active = record->Instance("Multi");
  }
  mach->Remove1("Multi");
  std::vector<SpanData> multi = f.spans->Named("2:Multi [M]");
  ASSERT_EQ(multi.size(), 2u);  // the name span and the one activation
  EXPECT_EQ(multi[1].events.size(), 2u);

  // Two added, one removed.
  mach->Add1("C");
  // Set makes A and B the active states and so drops C. Foo and Multi were removed earlier and so
  // do not appear in the difference.
  mach->Set(S{"A", "B"});
  ASSERT_EQ(f.spans->Named("2: [set] A B").size(), 1u) << f.spans->Names();
  EXPECT_EQ(Text(f.spans->Named("2: [set] A B")[0], "states_diff"), "+A +B -C");

  // An exception: "!" and the error.
  mach->AddErr(base::Error::New("boom"));
  std::vector<SpanData> failed = f.spans->Named("!2: [add] Exception");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(Text(failed[0], "error"), "boom");

  // Health transitions leave no trace.
  size_t before = f.spans->Count();
  mach->Add1("Heartbeat");
  EXPECT_EQ(f.spans->Count(), before);
  for (auto* m : {mach.get(), other0.get(), other1.get()}) m->Dispose();
}

// A transition that calls Healthcheck or Heartbeat, of any kind and among
// other states, leaves no trace unless asked for; a state that becomes one
// of them with a new schema (its position moved) is found too.
TEST(OtelMachTracer, HealthTransitionsLeaveNoTraceUnlessAsked) {
  for (bool include : {false, true}) {
    SCOPED_TRACE(include ? "IncludeHealth" : "default");
    Fixture f;
    auto mach = NewMach("health");
    Bind(f, *mach, {.IncludeHealth = include});
    struct Case {
      std::string name;  // the transition's span
      std::function<void()> run;
    };
    // The cases run in order on one machine and lean on each other: Heartbeat goes on, then off,
    // then on together with A, then both go off. Each one therefore changes something, and A is
    // inactive again for the check after the loop. The last case passes the states in the other
    // order, yet the span name still reads "A Heartbeat".
    const std::vector<Case> cases = {
        {"0: [add] Heartbeat", [&] { mach->Add1("Heartbeat"); }},
        {"0: [remove] Heartbeat", [&] { mach->Remove1("Heartbeat"); }},
        {"0: [add] A Heartbeat",
         [&] {
           mach->Add(S{"A", "Heartbeat"});
         }},
        {"0: [remove] A Heartbeat",
         [&] {
           mach->Remove(S{"Heartbeat", "A"});
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.run();
      EXPECT_EQ(f.spans->Named(c.name).size(), include ? 1u : 0u) << f.spans->Names();
    }
    // Not a health transition: traced either way.
    mach->Add1("A");
    EXPECT_EQ(f.spans->Named("0: [add] A").size(), 1u) << f.spans->Names();

    // Healthcheck comes with a new schema, first in the order.
    base::Error err = AddStateFirst(*mach, "Healthcheck");
    ASSERT_TRUE(err.IsNil()) << err.Message();
    mach->Add1("Healthcheck");
    EXPECT_EQ(f.spans->Named("0: [add] Healthcheck").size(), include ? 1u : 0u) << f.spans->Names();
    // An ordinary state must still be traced after the schema change, so the filter must not have
    // grown too wide either.
    mach->Add1("B");
    EXPECT_EQ(f.spans->Named("0: [add] B").size(), 1u) << f.spans->Names();
    mach->Dispose();
  }
}

TEST(OtelMachTracer, FiltersAndSkips) {
  {
    Fixture f;
    auto mach = NewMach("skiptx");
    Bind(f, *mach, {.SkipTransitions = true});
    mach->Add1("Foo");
    EXPECT_TRUE(f.spans->Named("0:transitions").empty());
    EXPECT_TRUE(f.spans->Named("0: [add] Foo").empty());
    EXPECT_EQ(f.spans->Named("0:Foo").size(), 1u);  // the name span
    // Without transition spans, activations still carry the mutation texts,
    // each of its own transition, the same mutation again included.
    mach->Remove1("Foo");
    mach->Add1("A");
    mach->Add1("Foo");
    mach->Remove1("Foo");
    std::vector<SpanData> foo = f.spans->Named("0:Foo");
    ASSERT_EQ(foo.size(), 3u);  // the name span and two activations
    // Index 0 is the name span, which has no event to check.
    for (size_t i : {1u, 2u}) {
      ASSERT_EQ(foo[i].events.size(), 1u);
      EXPECT_EQ(foo[i].events[0].name, "[add] Foo");
    }
    // Ends A's activation, which has been open since before Foo's second round, so that it can be
    // found below. Its event must still be its own "[add] A", although Foo has been added and
    // removed since.
    mach->Remove1("A");
    std::vector<SpanData> a = f.spans->Named("0:A");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[1].events.size(), 1u);
    EXPECT_EQ(a[1].events[0].name, "[add] A");
    mach->Dispose();
  }
  {
    Fixture f;
    auto mach = NewMach("skipauto", nullptr, {}, true);
    Bind(f, *mach, {.SkipAuto = true});
    mach->Add1("A");  // Auto follows in an automatic transition
    EXPECT_EQ(f.spans->Named("0: [add] A").size(), 1u);
    // The option drops the span of the automatic transition, but the state it switched on is still
    // recorded: the one "0:Auto" is the name span, with the activation left open.
    EXPECT_TRUE(f.spans->Named("0: [add] Auto").empty());
    EXPECT_EQ(f.spans->Named("0:Auto").size(), 1u);
    mach->Dispose();
  }
  {
    // All added and removed states filtered out: no summary, no state spans.
    Fixture f;
    auto mach = NewMach("filtered");
    Bind(f, *mach, {.SkipStates = {"A", "B"}});
    mach->Add1("A");
    // Adds B and drops A in one transition, so there is something on both sides of the difference
    // and all of it is filtered out. The earlier add of A removed nothing, and that is the case in
    // which the summary is written in spite of the filter.
    mach->Set(S{"B"});
    ASSERT_FALSE(f.spans->Named("0: [set] B").empty()) << f.spans->Names();
    SpanData set = f.spans->Named("0: [set] B")[0];
    EXPECT_EQ(Text(set, "states_diff"), "<none>");
    EXPECT_TRUE(f.spans->Named("0:B").empty());
    // Only filtered-out additions: the summary is still written.
    ASSERT_FALSE(f.spans->Named("0: [add] A").empty()) << f.spans->Names();
    SpanData add = f.spans->Named("0: [add] A")[0];
    EXPECT_EQ(Text(add, "states_diff"), "+A");
    mach->Dispose();
  }
}

TEST(OtelMachTracer, AllowedStateTable) {
  Fixture f;
  auto mach = NewMach("m1");
  // Builds a tracer for each row and asks it directly; nothing is bound and no transition runs, so
  // the table tests the filter alone.
  auto make = [&](OtelMachTracerOpts opts) {
    return OtelMachTracer::New(*mach, nullptr, f.tracer, f.Opts(std::move(opts)));
  };
  // The options are copied for each row, and an RE2 object cannot be copied, so the pattern is
  // held through a shared pointer.
  auto re = [](const char* pattern) { return std::make_shared<const re2::RE2>(pattern); };
  struct Case {
    const char* name;
    OtelMachTracerOpts opts;
    const char* mach_id;
    const char* state;
    bool want;
  };
  // A plain entry such as "Foo" applies to any machine, while "m1:Bar" applies to m1 alone. A skip
  // pattern takes over from the allow list both ways: "^m1:" rejects X on m1 although X is
  // allowed, and accepts Y on m2 although Y is not listed. List entries are compared exactly, so "
  // B", "m1:x:B" and "foo" match nothing asked for here, while the pattern "Fo" is searched for
  // and finds Foo.
  for (const Case& c : std::initializer_list<Case>{
           {"nothing set", {}, "m1", "X", true},
           {"skip by name", {.SkipStates = {"Foo", "m1:Bar"}}, "m2", "Foo", false},
           {"skip by machine", {.SkipStates = {"Foo", "m1:Bar"}}, "m1", "Bar", false},
           {"other machine", {.SkipStates = {"Foo", "m1:Bar"}}, "m2", "Bar", true},
           {"skip pattern", {.AllowStates = {"X"}, .SkipStatesRe = re("^m1:")}, "m1", "X", false},
           {"skip pattern ignores allow",
            {.AllowStates = {"X"}, .SkipStatesRe = re("^m1:")},
            "m2",
            "Y",
            true},
           {"allow list", {.AllowStates = {"A", "B"}}, "m1", "B", true},
           {"not allowed", {.AllowStates = {"A", "B"}}, "m1", "C", false},
           {"space kept", {.AllowStates = {"A", " B"}}, "m1", "B", false},
           {"two colons", {.AllowStates = {"m1:x:B"}}, "m1", "B", false},
           {"allow pattern", {.AllowStatesRe = re("Fo")}, "m1", "Foo", true},
           {"case", {.AllowStates = {"foo"}}, "m1", "Foo", false},
       }) {
    SCOPED_TRACE(c.name);
    // Each c is const, so its options are copied into the call and the move inside make leaves the
    // table untouched.
    EXPECT_EQ(make(c.opts)->AllowedState(c.mach_id, c.state), c.want);
  }
  // The skip pattern is searched in a submachine's bare id too, but ^m1:
  // does not match "m1".
  mach->Dispose();
}

TEST(OtelMachTracer, SourcesLinkAcrossMachines) {
  Fixture f;
  auto one = NewMach("one");
  auto two = NewMach("two");
  auto tracer = Bind(f, *one);
  ASSERT_TRUE(two->BindTracer(tracer).ok());
  // Both machines share one tracer, which is what lets a transition of one be found as the source
  // of a transition of the other. Two is the second to be initialised and so gets index 1.
  tracer->MachineInit(*two);
  ASSERT_TRUE(
      one->HandlersBindMaps({}, {{"FooState", [&](machine::Event* e) { two->EvAdd1(e, "A"); }}})
          .ok());
  // FooState runs within the transition that adds Foo and passes that event on as the source of
  // the add on two, so the link has to name a span that has not ended yet.
  one->Add1("Foo");
  // Looks every 2 ms for up to 30 s, so the test does not depend on the second machine's span
  // having ended when Add1 returns. The loop ends quietly on a timeout; the assertion after it
  // reports the failure.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       f.spans->Named("1: [add] A").empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(f.spans->Named("1: [add] A").size(), 1u);
  SpanData caused = f.spans->Named("1: [add] A")[0];
  ASSERT_FALSE(f.spans->Named("0: [add] Foo").empty()) << f.spans->Names();
  SpanData cause = f.spans->Named("0: [add] Foo")[0];
  // Any one match will do, because the span also links to the activation of A that it opened.
  bool linked = false;
  for (const otel::SpanLink& link : caused.links)
    linked |= link.context.span_id == cause.context.span_id;
  EXPECT_TRUE(linked);
  one->Dispose();
  two->Dispose();
}

TEST(OtelMachTracer, DisposeEndsNewestFirstAndEndsTheTracer) {
  Fixture f;
  auto mach = NewMach("top");
  auto tracer = Bind(f, *mach);
  auto sub = NewMach("child", mach);
  mach->Add1("Foo");
  sub->Add1("A");
  // The tracer is disposed while both machines live on and Foo and A are active, so their
  // activation spans are ended by the tracer and not by a state change.
  tracer->Dispose();
  EXPECT_TRUE(tracer->Ended());
  EXPECT_TRUE(f.Said("[otel] End"));
  // Open activation spans ended, the child's first.
  std::vector<SpanData> child = f.spans->Named("1:A");
  std::vector<SpanData> top = f.spans->Named("0:Foo");
  ASSERT_EQ(child.size(), 2u);
  ASSERT_EQ(top.size(), 2u);
  // Equal times are accepted, since two spans ended one right after the other can get the same
  // clock reading.
  EXPECT_LE(child[1].end_unix_nano, top[1].end_unix_nano);
  EXPECT_FALSE(tracer->Record("top"));
  size_t count = f.spans->Count();
  // The machine still has the ended tracer bound. The mutation must add no span and leave just the
  // diagnostic line checked below.
  mach->Add1("B");
  EXPECT_EQ(f.spans->Count(), count);
  EXPECT_TRUE(f.Said("[otel] TransitionInit: tracer already ended, ignoring top"));
  sub->Dispose();
  mach->Dispose();
  // Waits for the disposal to finish, because the line expected next comes from the tracer being
  // told of it. The record went with the tracer's own disposal, hence "not found".
  mach->WhenDisposed().Wait();
  EXPECT_TRUE(f.Said("[otel] MachineDispose: machine top not found"));
}

// Transition spans are named by their own mutation however many kinds of
// mutation come round again (their texts are kept a few at a time).
TEST(OtelMachTracer, TransitionNamesFollowEveryMutation) {
  Fixture f;
  auto mach = NewMach("m");
  auto tracer = Bind(f, *mach);
  struct Case {
    std::function<void()> mutate;
    std::string_view name;
  };
  // The mutations build on one another and some names occur twice, such as "0: [add] A", so texts
  // are asked for again after others have come between. States carry over between rounds: Foo and
  // B are active when the second round starts, so its add of B changes nothing, and a span is
  // expected all the same.
  std::vector<Case> cases{
      {[&] { mach->Add1("A"); }, "0: [add] A"},
      {[&] { mach->Add1("B"); }, "0: [add] B"},
      {[&] { mach->Remove1("A"); }, "0: [remove] A"},
      {[&] { mach->Add(S{"C", "A"}); }, "0: [add] A C"},
      {[&] { mach->Set(S{"B"}); }, "0: [set] B"},
      {[&] { mach->Remove1("B"); }, "0: [remove] B"},
      {[&] { mach->Add1("A"); }, "0: [add] A"},
      {[&] { mach->Add1("Foo"); }, "0: [add] Foo"},
      {[&] { mach->Remove1("A"); }, "0: [remove] A"},
      {[&] { mach->Add1("B"); }, "0: [add] B"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Compared with the count before the mutation because names repeat within a round and
      // between rounds; an absolute count would differ from case to case.
      size_t before = f.spans->Named(std::string(c.name)).size();
      c.mutate();
      EXPECT_EQ(f.spans->Named(std::string(c.name)).size(), before + 1);
    }
  }
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

// A machine's record disposed while its transition runs: the hooks after it
// work on the record a lookup finds then (a fresh one), never on the ended
// one, and the transition span ends once.
TEST(OtelMachTracer, ARecordDisposedMidTransitionIsNotWorkedOn) {
  Fixture f;
  auto mach = NewMach("m");
  auto tracer = Bind(f, *mach);
  ASSERT_TRUE(mach->HandlersBindMaps({{"FooEnter",
                                       [&](machine::Event*) {
                                         // Takes the tracer's record away between the start and
                                         // the end of the transition. Returning true lets the
                                         // transition go on, so the later hooks do run without the
                                         // record they began with.
                                         tracer->MachineDispose("m");
                                         return true;
                                       }}},
                                     {})
                  .ok());
  mach->Add1("Foo");
  EXPECT_TRUE(f.Said("[otel] MachineDispose: disposing m"));
  EXPECT_TRUE(f.Said("[otel] getMachineData: creating for m"));
  EXPECT_FALSE(f.Said("[otel] TransitionEnd: machine m already ended"));
  // Ended spans are counted, so a span ended with the old record and again at the end of the
  // transition would make this 2.
  EXPECT_EQ(f.spans->Named("0: [add] Foo").size(), 1u);
  // The fresh record took the state.
  std::shared_ptr<OtelMachineData> fresh = tracer->Record("m");
  ASSERT_TRUE(fresh);
  {
    std::lock_guard lock(fresh->mx);
    EXPECT_TRUE(fresh->Instance("Foo"));
  }
  // Later transitions find it as any lookup does.
  mach->Add1("A");
  // Compares the pointers, so it fails if the next transition makes yet another record in place of
  // the fresh one.
  EXPECT_EQ(tracer->Record("m"), fresh);
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

// A source among its machine's latest 300 transitions gets its link, an
// older one none, however often the list went round.
TEST(OtelMachTracer, SourcesLinkWhileAmongTheLatest) {
  Fixture f;
  auto one = NewMach("one");
  auto two = NewMach("two");
  auto tracer = Bind(f, *one);
  ASSERT_TRUE(two->BindTracer(tracer).ok());
  tracer->MachineInit(*two);
  std::vector<machine::Event> causes;
  ASSERT_TRUE(one->HandlersBindMaps({}, {{"FooState",
                                          [&](machine::Event* e) {
                                            // Keeps just the machine and transition ids, which is
                                            // enough to name a source later, long after the event
                                            // passed to the handler has been dealt with.
                                            machine::Event cause;
                                            cause.machine_id = e->machine_id;
                                            cause.transition_id = e->transition_id;
                                            causes.push_back(cause);
                                          }}})
                  .ok());
  // 700 transitions: Foo added 350 times.
  for (int i = 0; i < 350; ++i) {
    one->Add1("Foo");
    one->Remove1("Foo");
  }
  ASSERT_EQ(causes.size(), 350u);
  std::vector<SpanData> added = f.spans->Named("0: [add] Foo");
  // The n-th entry of added belongs to the n-th entry of causes, because both lists grow by one
  // with each add of Foo. The link check below relies on that.
  ASSERT_EQ(added.size(), 350u);
  // Add number n, from zero, is transition 2n of 700. Number 200 is transition 400, the first of
  // the last 300, and keeps its link; number 199 is transition 398 and has just dropped out.
  // Numbers 349 and 0 are the far ends.
  struct Case {
    size_t cause;  // the n-th addition of Foo
    bool linked;
  };
  // The latest 300 transitions hold the last 150 additions.
  for (const Case& c :
       std::initializer_list<Case>{{349, true}, {200, true}, {199, false}, {0, false}}) {
    SCOPED_TRACE(c.cause);
    size_t before = f.spans->Named("1: [add] A").size();
    two->EvAdd1(&causes[c.cause], "A");
    // Switches A off again so that the next case activates it anew. These transitions belong to
    // two, so they do not push out any of the sources, which are counted on the other machine.
    two->Remove1("A");
    std::vector<SpanData> caused = f.spans->Named("1: [add] A");
    ASSERT_EQ(caused.size(), before + 1);
    bool linked = false;
    for (const otel::SpanLink& link : caused.back().links) {
      linked |= link.context.span_id == added[c.cause].context.span_id;
    }
    EXPECT_EQ(linked, c.linked);
  }
  one->Dispose();
  two->Dispose();
}

// A schema that adds a state ahead of the others: the open activation span of
// an active state stays its own, and names follow the new order.
TEST(OtelMachTracer, StateSpansFollowTheirNamesAcrossASchemaChange) {
  Fixture f;
  auto mach = NewMach("grow");
  auto tracer = Bind(f, *mach);
  mach->Add1("Foo");
  std::shared_ptr<otel::Span> active;
  std::shared_ptr<OtelMachineData> record = tracer->Record("grow");
  ASSERT_TRUE(record);
  {
    std::lock_guard lock(record->mx);
    // Taken before the schema changes, so that the span which ends later can be shown to be this
    // very one and not a replacement.
    active = record->Instance("Foo");
  }
  ASSERT_TRUE(active);
  base::Error err = AddStateFirst(*mach, "New");
  ASSERT_TRUE(err.IsNil()) << err.Message();
  mach->Add1("New");
  // Foo is now at position 2 instead of 1. Its open span has to be found under the new position,
  // or removing Foo would end another state's span or none.
  mach->Remove1("Foo");
  std::vector<SpanData> foo = f.spans->Named("0:Foo");
  ASSERT_EQ(foo.size(), 2u);  // the name span and the activation
  EXPECT_EQ(foo[1].context.span_id, active->Context().span_id);
  ASSERT_EQ(foo[1].events.size(), 1u);
  EXPECT_EQ(foo[1].events[0].name, "[add] Foo");
  ASSERT_EQ(f.spans->Named("0: [add] New").size(), 1u);
  EXPECT_EQ(Text(f.spans->Named("0: [add] New")[0], "states_diff"), "+New");
  ASSERT_EQ(f.spans->Named("0: [remove] Foo").size(), 1u);
  EXPECT_EQ(Text(f.spans->Named("0: [remove] Foo")[0], "states_diff"), "-Foo");
  EXPECT_EQ(f.spans->Named("0:New").size(), 1u);  // its name span; the activation is open
  {
    std::lock_guard lock(record->mx);
    EXPECT_TRUE(record->Instance("New"));
    EXPECT_FALSE(record->Instance("Foo"));
  }
  // Exception now has the position Foo had when it was added: its text is
  // made over the new names.
  mach->Add1("Exception");
  EXPECT_EQ(f.spans->Named("!0: [add] Exception").size(), 1u);
  // Still 1: a text kept for position 1 from when Foo was there would have named the last span
  // "[add] Foo" and made this 2.
  EXPECT_EQ(f.spans->Named("0: [add] Foo").size(), 1u);
  mach->Dispose();
}

// A tree whose machines change on threads of their own while submachines
// join it: every transition gets its span, named after its own machine's
// states (a submachine orders them after the tracer was bound).
TEST(OtelMachTracer, ATreeTracedFromManyThreads) {
  Fixture f;
  auto top = NewMach("top");
  auto tracer = Bind(f, *top);
  constexpr int kThreads = 4;
  constexpr int kToggles = 100;
  std::vector<std::shared_ptr<machine::Machine>> subs;
  std::mutex subs_mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because all threads are joined before those locals go out
    // of scope.
    threads.emplace_back([&, t] {
      auto sub = NewMach("sub" + std::to_string(t), top);
      {
        std::lock_guard lock(subs_mu);
        // The mutex guards the vector while threads append to it; after the joins it is read
        // without the lock. Keeping the pointer also keeps the submachine alive for the checks.
        subs.push_back(sub);
      }
      for (int i = 0; i < kToggles; ++i) {
        sub->Add1("A");
        sub->Remove1("A");
        // Two threads toggle the same state of top, so how their changes fall together is left to
        // chance and no count is expected for them. Each submachine is changed by one thread
        // alone, which is why exactly 100 adds and 100 removes can be asked of it.
        top->Toggle1(t % 2 == 0 ? "B" : "C");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& sub : subs) {
    // The index follows the order in which the submachines reached the tracer, which need not be
    // the order of t, so it is read from the record and not worked out from the name.
    std::string index = std::to_string(tracer->Record(sub->Id())->Index);
    EXPECT_EQ(f.spans->Named(index + ": [add] A").size(), static_cast<size_t>(kToggles)) << index;
    EXPECT_EQ(f.spans->Named(index + ": [remove] A").size(), static_cast<size_t>(kToggles));
  }
  for (const auto& sub : subs) sub->Dispose();
  top->Dispose();
  tracer->Dispose();
  EXPECT_EQ(f.spans->Named("mach:0:top").size(), 1u);
  // Four submachines may join at the same moment, yet they must share a single group span.
  EXPECT_EQ(f.spans->Named("0:submachines").size(), 1u);
}

// Every field of the ended spans, in the order they ended, with ids numbered
// by first appearance (times are checked for order, not printed).
class SpanDump {
 public:
  std::string Dump(const std::vector<SpanData>& spans) {
    std::string out;
    for (const SpanData& span : spans) {
      // The order in which function arguments are evaluated is not fixed, so two new span ids in
      // one call could be numbered either way. The expected text avoids this because a parent's
      // line stands before its children's, leaving at most the span's own id to be numbered here.
      out += base::Sprintf("%s %q trace=%s parent=%s%s kind=%d flags=%d\n",
                           SpanOrdinal(span.context.span_id), span.name,
                           TraceOrdinal(span.context.trace_id), SpanOrdinal(span.parent_span_id),
                           span.parent_remote ? " remote" : "", span.kind,
                           static_cast<int>(span.context.trace_flags));
      out += Attributes("  attr", span.attributes);
      for (const otel::SpanEvent& event : span.events) {
        out += base::Sprintf("  event %q\n", event.name);
        out += Attributes("    attr", event.attributes);
      }
      for (const otel::SpanLink& link : span.links) {
        // A link can name a span that has not ended yet, which then gets its number here: #5 links
        // to #6, whose own line comes much further down.
        out += base::Sprintf("  link %s trace=%s flags=%d%s\n", SpanOrdinal(link.context.span_id),
                             TraceOrdinal(link.context.trace_id),
                             static_cast<int>(link.context.trace_flags),
                             link.context.remote ? " remote" : "");
        out += Attributes("    attr", link.attributes);
      }
      out += base::Sprintf(
          "  status=%d %q dropped=%d/%d/%d scope=%q/%q\n", static_cast<int>(span.status),
          span.status_message, span.dropped_attributes, span.dropped_events, span.dropped_links,
          span.scope ? span.scope->name : "<none>", span.scope ? span.scope->version : "<none>");
    }
    return out;
  }

 private:
  // Keeps the order in which attributes were set, so that order is part of what is compared. The
  // prefix tells the types apart, so the integer 0 ("i:0") and the text "0" ("s:0") do not look
  // the same. A value of a type not handled here prints as nothing after the equals sign.
  std::string Attributes(std::string_view prefix, const otel::Attributes& attributes) {
    std::string out;
    for (const otel::KeyValue& attribute : attributes) {
      std::string value;
      if (const auto* text = std::get_if<std::string>(&attribute.value)) {
        // Transition and binding ids are random: numbered like the spans.
        value = attribute.key == "tx_id"     ? "tx" + Ordinal(transitions_, *text)
                : attribute.key == "emitter" ? "binding" + Ordinal(bindings_, *text)
                                             : base::Sprintf("s:%q", *text);
      } else if (const auto* number = std::get_if<int64_t>(&attribute.value)) {
        value = base::Sprintf("i:%d", *number);
      } else if (const auto* flag = std::get_if<bool>(&attribute.value)) {
        value = base::Sprintf("b:%t", *flag);
      } else if (const auto* real = std::get_if<double>(&attribute.value)) {
        value = base::Sprintf("d:%g", *real);
      }
      out += base::Sprintf("%s %s=%s\n", prefix, attribute.key, value);
    }
    return out;
  }
  std::string SpanOrdinal(const otel::SpanId& id) {
    if (!id.IsValid()) return "-";
    // The map's size is read before the insertion, so the first id gets 0, the next new one 1, and
    // an id seen before keeps its number. An invalid id uses up no number; the root's missing
    // parent prints as "-".
    auto [at, added] = spans_.try_emplace(id.Hex(), spans_.size());
    return "#" + std::to_string(at->second);
  }
  std::string TraceOrdinal(const otel::TraceId& id) {
    if (!id.IsValid()) return "-";
    auto [at, added] = traces_.try_emplace(id.Hex(), traces_.size());
    return "T" + std::to_string(at->second);
  }
  static std::string Ordinal(std::map<std::string, size_t>& seen, const std::string& id) {
    auto [at, added] = seen.try_emplace(id, seen.size());
    return std::to_string(at->second);
  }
  // Each kind of id counts from zero by itself, so #0, T0, tx0 and binding0 can stand side by
  // side.
  std::map<std::string, size_t> spans_, traces_, transitions_, bindings_;
};

// What a traced tree hands to the exporter: the spans, their order and every
// field (ids and times aside) stay as they are, whatever the tracer's
// internals.
// Spans started over the storage of spent ones export the same.
TEST(OtelMachTracer, ExportedSpansOfATracedTree) {
  for (bool recycle : {false, true}) {
    SCOPED_TRACE(recycle ? "over spent spans" : "fresh");
    // Declared outside the block below, so the spans can be read after the machines and the tracer
    // in it have gone.
    auto spans = std::make_shared<Spans>(recycle);
    std::vector<SpanData> ended;
    {
      Fixture f;
      f.spans = spans;
      // Replaces the fixture's own tracer to give the scope a name and a version, since both are
      // printed with each span, and to send the spans to the processor chosen for this run.
      f.tracer = std::make_shared<otel::Tracer>(
          std::make_shared<otel::InstrumentationScope>(otel::InstrumentationScope{"svc", "1.2"}),
          spans);
      auto top = NewMach("g");
      std::shared_ptr<otel::Span> root = f.tracer->Start(top->Context(), "root").second;
      // The root span is passed in as the parent, so the machine's span hangs under #0 instead of
      // starting a trace of its own.
      auto tracer = OtelMachTracer::New(*top, root, f.tracer, f.Opts());
      ASSERT_TRUE(top->BindTracer(tracer).ok());
      tracer->MachineInit(*top);
      top->SemLogger().SetArgsMapper([](const machine::A& args) {
        std::map<std::string, std::string> out;
        // Gives k just when a mutation has arguments. The dump therefore shows args.k on the add
        // of Foo and on the exception, and not on the adds of Multi.
        if (!args.empty()) out["k"] = "v";
        return out;
      });
      // Filled in by the handler when Foo is added and used further down as the source of the
      // submachine's add of A, which is where the link from #31 to #5 comes from.
      machine::Event cause;
      ASSERT_TRUE(top->HandlersBindMaps({}, {{"FooState",
                                              [&](machine::Event* e) {
                                                cause.machine_id = e->machine_id;
                                                cause.transition_id = e->transition_id;
                                              }}})
                      .ok());
      top->Add1("Foo", {{"x", base::Any(1)}});
      top->Add1("Multi");
      // Adding Multi while it is active moves the time by two, from 2 to 4, where the first add
      // moved it by one. Both transitions link to the same activation, #9.
      top->Add1("Multi");
      top->Remove1("Multi");
      top->Add1("C");
      // Two states go on and two go off, Foo among them, so the time moves from 6 to 10. The
      // activations of C and Foo end within the transition, so their lines stand before the line
      // of the transition itself.
      top->Set(S{"A", "B"});
      top->AddErr(base::Error::New("boom"));
      // Has no line in the expected text: the tracer runs with default options, which leave such
      // transitions out.
      top->Add1("Heartbeat");
      auto sub = NewMach("gs", top);
      sub->Add1("B");
      sub->EvAdd1(&cause, "A");  // caused by the transition that added Foo
      sub->Remove1("B");
      // Disposing the tracer first fixes the order of the last four lines: the submachine's open
      // A, then A, B and Exception of the top machine. The machines are disposed after that and
      // add no spans.
      tracer->Dispose();
      sub->Dispose();
      top->Dispose();
      // Both disposals must be over before the block ends, because the handler and the threads
      // still at work may refer to locals in it.
      top->WhenDisposed().Wait();
      sub->WhenDisposed().Wait();
    }
    ended = spans->All();
    for (const SpanData& span : ended) {
      SCOPED_TRACE(span.name);
      // Times are left out of the dump, so their order is checked here: a span starts no later
      // than it ends, and its events lie in between.
      EXPECT_GT(span.start_unix_nano, 0u);
      EXPECT_LE(span.start_unix_nano, span.end_unix_nano);
      for (const otel::SpanEvent& event : span.events) {
        EXPECT_LE(span.start_unix_nano, event.time_unix_nano);
        EXPECT_LE(event.time_unix_nano, span.end_unix_nano);
      }
    }
    // One text serves both runs, so an attribute, event or link left behind in recycled storage
    // would show up as a difference. Any change to attribute order, link order or the order in
    // which spans end has to be made here too.
    EXPECT_EQ(SpanDump().Dump(ended), R"(#0 root trace=T0 parent=- kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#1 mach:0:g trace=T0 parent=#0 kind=1 flags=1
  attr id=s:g
  status=0  dropped=0/0/0 scope=svc/1.2
#2 0:states trace=T0 parent=#1 kind=1 flags=1
  attr mach_id=s:g
  status=0  dropped=0/0/0 scope=svc/1.2
#3 0:transitions trace=T0 parent=#1 kind=1 flags=1
  attr mach_id=s:g
  status=0  dropped=0/0/0 scope=svc/1.2
#4 0:Foo trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#5 0: [add] Foo trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx0
  attr time_before=i:0
  attr mutation=s:[add] Foo
  attr args.k=s:v
  attr states_diff=s:+Foo
  attr time_after=i:1
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  event FooState
    attr emitter=binding0
  link #6 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#7 0:Multi [M] trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#8 0: [add] Multi trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx1
  attr time_before=i:1
  attr mutation=s:[add] Multi
  attr states_diff=s:+Multi
  attr time_after=i:2
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #9 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#10 0: [add] Multi trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx2
  attr time_before=i:2
  attr mutation=s:[add] Multi
  attr states_diff=s:+Multi
  attr time_after=i:4
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #9 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#9 0:Multi [M] trace=T0 parent=#7 kind=1 flags=1
  attr tx_id=tx1
  event [add] Multi
  event [add] Multi
  status=0  dropped=0/0/0 scope=svc/1.2
#11 0: [remove] Multi trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx3
  attr time_before=i:4
  attr mutation=s:[remove] Multi
  attr states_diff=s:-Multi
  attr time_after=i:5
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #9 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#12 0:C trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#13 0: [add] C trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx4
  attr time_before=i:5
  attr mutation=s:[add] C
  attr states_diff=s:+C
  attr time_after=i:6
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #14 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#14 0:C trace=T0 parent=#12 kind=1 flags=1
  attr tx_id=tx4
  event [add] C
  status=0  dropped=0/0/0 scope=svc/1.2
#6 0:Foo trace=T0 parent=#4 kind=1 flags=1
  attr tx_id=tx0
  event [add] Foo
  status=0  dropped=0/0/0 scope=svc/1.2
#15 0:A trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#16 0:B trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#17 0: [set] A B trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx5
  attr time_before=i:6
  attr mutation=s:[set] A B
  attr states_diff=s:+A +B -C -Foo
  attr time_after=i:10
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #14 trace=T0 flags=1
  link #6 trace=T0 flags=1
  link #18 trace=T0 flags=1
  link #19 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#20 0:Exception [M] trace=T0 parent=#2 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#21 !0: [add] Exception trace=T0 parent=#3 kind=1 flags=1
  attr tx_id=tx6
  attr time_before=i:10
  attr mutation=s:[add] Exception
  attr error=s:boom
  attr args.k=s:v
  attr states_diff=s:+Exception
  attr time_after=i:11
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #22 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#23 0:submachines trace=T0 parent=#1 kind=1 flags=1
  attr mach_id=s:g
  status=0  dropped=0/0/0 scope=svc/1.2
#24 mach:1:gs trace=T0 parent=#23 kind=1 flags=1
  attr id=s:gs
  status=0  dropped=0/0/0 scope=svc/1.2
#25 1:states trace=T0 parent=#24 kind=1 flags=1
  attr mach_id=s:gs
  status=0  dropped=0/0/0 scope=svc/1.2
#26 1:transitions trace=T0 parent=#24 kind=1 flags=1
  attr mach_id=s:gs
  status=0  dropped=0/0/0 scope=svc/1.2
#27 1:B trace=T0 parent=#25 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#28 1: [add] B trace=T0 parent=#26 kind=1 flags=1
  attr tx_id=tx7
  attr time_before=i:0
  attr mutation=s:[add] B
  attr states_diff=s:+B
  attr time_after=i:1
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #29 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#30 1:A trace=T0 parent=#25 kind=1 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#31 1: [add] A trace=T0 parent=#26 kind=1 flags=1
  attr tx_id=tx8
  attr time_before=i:1
  attr mutation=s:[add] A
  attr states_diff=s:+A
  attr time_after=i:2
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #5 trace=T0 flags=1
  link #32 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#29 1:B trace=T0 parent=#27 kind=1 flags=1
  attr tx_id=tx7
  event [add] B
  status=0  dropped=0/0/0 scope=svc/1.2
#33 1: [remove] B trace=T0 parent=#26 kind=1 flags=1
  attr tx_id=tx9
  attr time_before=i:2
  attr mutation=s:[remove] B
  attr states_diff=s:-B
  attr time_after=i:3
  attr accepted=b:true
  attr auto=b:false
  attr steps_count=i:0
  link #29 trace=T0 flags=1
  status=0  dropped=0/0/0 scope=svc/1.2
#32 1:A trace=T0 parent=#30 kind=1 flags=1
  attr tx_id=tx8
  event [add] A
  status=0  dropped=0/0/0 scope=svc/1.2
#18 0:A trace=T0 parent=#15 kind=1 flags=1
  attr tx_id=tx5
  event [set] A B
  status=0  dropped=0/0/0 scope=svc/1.2
#19 0:B trace=T0 parent=#16 kind=1 flags=1
  attr tx_id=tx5
  event [set] A B
  status=0  dropped=0/0/0 scope=svc/1.2
#22 0:Exception [M] trace=T0 parent=#20 kind=1 flags=1
  attr tx_id=tx6
  event [add] Exception
  status=0  dropped=0/0/0 scope=svc/1.2
)");
  }
}

}  // namespace otel_tracer_test
}  // namespace morvex::telemetry
