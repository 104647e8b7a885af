#include "morvex/pkg/telemetry/otel_tracer.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/otel/sdk.h"

namespace morvex::telemetry {
namespace otel_tracer_test {

using machine::S;
using otel::SpanData;

// Keeps every ended span, at once.
class Spans final : public otel::SpanProcessor {
 public:
  void OnEnd(SpanData&& span) override {
    std::lock_guard lock(mu_);
    spans_.push_back(std::move(span));
  }
  base::Error ForceFlush(const base::Context&) override { return {}; }
  base::Error Shutdown(const base::Context&) override { return {}; }

  std::vector<SpanData> Named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<SpanData> out;
    for (const SpanData& span : spans_) {
      if (span.name == name) out.push_back(span);
    }
    return out;
  }
  std::string Names() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const SpanData& span : spans_) out += span.name + "\n";
    return out;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return spans_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;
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

  OtelMachTracerOpts Opts(OtelMachTracerOpts opts = {}) {
    opts.Logf = [diagnostics = diagnostics](std::string_view format,
                                            const machine::LogValues& values) {
      std::lock_guard lock(diagnostics->mu);
      diagnostics->lines.push_back(machine::SprintfValues(format, values));
    };
    return opts;
  }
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
  machine::Schema schema{{"Exception", {.multi = true}},
                         {"Foo", {}},
                         {"Multi", {.multi = true}},
                         {"A", {}},
                         {"B", {}},
                         {"C", {}},
                         {"Heartbeat", {}},
                         {"Auto", {}}};
  if (with_auto) schema["Auto"] = {.auto_ = true, .require = S{"A"}};
  machine::Opts opts;
  opts.tags = std::move(tags);
  return MUST(machine::Machine::NewCommon(
      base::Background(), id, schema,
      {"Exception", "Foo", "Multi", "A", "B", "C", "Heartbeat", "Auto"}, &opts, {}, parent));
}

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
  SpanData top = f.spans->Named("mach:0:m")[0];
  EXPECT_EQ(Text(top, "id"), "m");
  ASSERT_FALSE(f.spans->Named("0:states").empty()) << f.spans->Names();
  SpanData states = f.spans->Named("0:states")[0];
  EXPECT_EQ(Text(states, "mach_id"), "m");
  EXPECT_EQ(states.parent_span_id, top.context.span_id);
  EXPECT_EQ(f.spans->Named("0:transitions").size(), 1u);
  EXPECT_TRUE(f.Said("[otel] MachineInit: trace m"));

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
  EXPECT_TRUE(f.spans->Named("mach:2:rpc").empty());
  for (auto* m : {rpc.get(), sub.get(), mach.get()}) m->Dispose();
}

TEST(OtelMachTracer, TransitionsStatesEventsAndLinks) {
  Fixture f;
  auto other0 = NewMach("o0");
  auto other1 = NewMach("o1");
  auto mach = NewMach("m2");
  auto tracer = OtelMachTracer::New(*mach, nullptr, f.tracer, f.Opts());
  tracer->MachineInit(*other0);
  tracer->MachineInit(*other1);
  ASSERT_TRUE(mach->BindTracer(tracer).ok());
  tracer->MachineInit(*mach);
  mach->SemLogger().SetArgsMapper([](const machine::A&) -> std::map<std::string, std::string> {
    return {{"k", "v"}};
  });

  mach->Add1("Foo");
  ASSERT_EQ(f.spans->Named("2: [add] Foo").size(), 1u);
  SpanData add = f.spans->Named("2: [add] Foo")[0];
  EXPECT_EQ(Text(add, "mutation"), "[add] Foo");
  EXPECT_EQ(Text(add, "time_before"), "0");
  EXPECT_EQ(Text(add, "states_diff"), "+Foo");
  EXPECT_EQ(Text(add, "accepted"), "true");
  EXPECT_EQ(Text(add, "args.k"), "v");
  EXPECT_EQ(add.parent_span_id, f.spans->Named("2:transitions")[0].context.span_id);
  ASSERT_FALSE(f.spans->Named("2:Foo").empty()) << f.spans->Names();
  SpanData name = f.spans->Named("2:Foo")[0];
  EXPECT_EQ(name.parent_span_id, f.spans->Named("2:states")[0].context.span_id);
  std::shared_ptr<OtelMachineData> record = tracer->Record("m2");
  ASSERT_TRUE(record);
  std::shared_ptr<otel::Span> active;
  {
    std::lock_guard lock(record->mx);
    active = record->stateInstances["Foo"];
  }
  ASSERT_TRUE(active);
  ASSERT_EQ(add.links.size(), 1u);
  EXPECT_EQ(add.links[0].context.span_id, active->Context().span_id);

  mach->Remove1("Foo");
  ASSERT_FALSE(f.spans->Named("2: [remove] Foo").empty()) << f.spans->Names();
  SpanData remove = f.spans->Named("2: [remove] Foo")[0];
  EXPECT_EQ(Text(remove, "states_diff"), "-Foo");
  ASSERT_EQ(remove.links.size(), 1u);
  EXPECT_EQ(remove.links[0].context.span_id, active->Context().span_id);
  // The activation span ended with the state, with its event.
  std::vector<SpanData> activations = f.spans->Named("2:Foo");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(Text(activations[1], "tx_id"), Text(add, "tx_id"));
  ASSERT_EQ(activations[1].events.size(), 1u);
  EXPECT_EQ(activations[1].events[0].name, "[add] Foo");

  // A Multi state added again: one more event on the same open span.
  mach->Add1("Multi");
  mach->Add1("Multi");
  {
    std::lock_guard lock(record->mx);
    active = record->stateInstances["Multi"];
  }
  mach->Remove1("Multi");
  std::vector<SpanData> multi = f.spans->Named("2:Multi [M]");
  ASSERT_EQ(multi.size(), 2u);  // the name span and the one activation
  EXPECT_EQ(multi[1].events.size(), 2u);

  // Two added, one removed.
  mach->Add1("C");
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

TEST(OtelMachTracer, FiltersAndSkips) {
  {
    Fixture f;
    auto mach = NewMach("skiptx");
    Bind(f, *mach, {.SkipTransitions = true});
    mach->Add1("Foo");
    EXPECT_TRUE(f.spans->Named("0:transitions").empty());
    EXPECT_TRUE(f.spans->Named("0: [add] Foo").empty());
    EXPECT_EQ(f.spans->Named("0:Foo").size(), 1u);  // the name span
    mach->Dispose();
  }
  {
    Fixture f;
    auto mach = NewMach("skipauto", nullptr, {}, true);
    Bind(f, *mach, {.SkipAuto = true});
    mach->Add1("A");  // Auto follows in an automatic transition
    EXPECT_EQ(f.spans->Named("0: [add] A").size(), 1u);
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
  auto make = [&](OtelMachTracerOpts opts) {
    return OtelMachTracer::New(*mach, nullptr, f.tracer, f.Opts(std::move(opts)));
  };
  auto re = [](const char* pattern) { return std::make_shared<const re2::RE2>(pattern); };
  struct Case {
    const char* name;
    OtelMachTracerOpts opts;
    const char* mach_id;
    const char* state;
    bool want;
  };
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
  tracer->MachineInit(*two);
  ASSERT_TRUE(
      one->HandlersBindMaps({}, {{"FooState", [&](machine::Event* e) { two->EvAdd1(e, "A"); }}})
          .ok());
  one->Add1("Foo");
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       f.spans->Named("1: [add] A").empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(f.spans->Named("1: [add] A").size(), 1u);
  SpanData caused = f.spans->Named("1: [add] A")[0];
  ASSERT_FALSE(f.spans->Named("0: [add] Foo").empty()) << f.spans->Names();
  SpanData cause = f.spans->Named("0: [add] Foo")[0];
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
  tracer->Dispose();
  EXPECT_TRUE(tracer->Ended());
  EXPECT_TRUE(f.Said("[otel] End"));
  // Open activation spans ended, the child's first.
  std::vector<SpanData> child = f.spans->Named("1:A");
  std::vector<SpanData> top = f.spans->Named("0:Foo");
  ASSERT_EQ(child.size(), 2u);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_LE(child[1].end_unix_nano, top[1].end_unix_nano);
  EXPECT_FALSE(tracer->Record("top"));
  size_t count = f.spans->Count();
  mach->Add1("B");
  EXPECT_EQ(f.spans->Count(), count);
  EXPECT_TRUE(f.Said("[otel] TransitionInit: tracer already ended, ignoring top"));
  sub->Dispose();
  mach->Dispose();
  mach->WhenDisposed().Wait();
  EXPECT_TRUE(f.Said("[otel] MachineDispose: machine top not found"));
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
    threads.emplace_back([&, t] {
      auto sub = NewMach("sub" + std::to_string(t), top);
      {
        std::lock_guard lock(subs_mu);
        subs.push_back(sub);
      }
      for (int i = 0; i < kToggles; ++i) {
        sub->Add1("A");
        sub->Remove1("A");
        top->Toggle1(t % 2 == 0 ? "B" : "C");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& sub : subs) {
    std::string index = std::to_string(tracer->Record(sub->Id())->Index);
    EXPECT_EQ(f.spans->Named(index + ": [add] A").size(), static_cast<size_t>(kToggles)) << index;
    EXPECT_EQ(f.spans->Named(index + ": [remove] A").size(), static_cast<size_t>(kToggles));
  }
  for (const auto& sub : subs) sub->Dispose();
  top->Dispose();
  tracer->Dispose();
  EXPECT_EQ(f.spans->Named("mach:0:top").size(), 1u);
  EXPECT_EQ(f.spans->Named("0:submachines").size(), 1u);
}

}  // namespace otel_tracer_test
}  // namespace morvex::telemetry
