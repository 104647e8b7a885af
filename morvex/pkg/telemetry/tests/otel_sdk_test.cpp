#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/telemetry/otel/otlp.h"
#include "morvex/pkg/telemetry/otel/sdk.h"
#include "morvex/pkg/telemetry/otel/trace.h"

namespace morvex::telemetry::otel {
namespace otel_sdk_test {

using namespace std::chrono_literals;

// Keeps every exported batch.
class Recorder final : public SpanExporter {
 public:
  base::Error Export(const base::Context&, const Resource&, SpanBatch spans) override {
    std::lock_guard lock(mu);
    batches.push_back(spans.size());
    for (const SpanData* span : spans) names.push_back(span->name);
    return {};
  }
  std::mutex mu;
  std::vector<size_t> batches;
  std::vector<std::string> names;
};

// Keeps every ended span as it ends, on the ending thread.
struct Kept final : SpanProcessor {
  void OnEnd(SpanData&& span) override { spans.push_back(std::move(span)); }
  base::Error ForceFlush(const base::Context&) override { return {}; }
  base::Error Shutdown(const base::Context&) override { return {}; }
  std::vector<SpanData> spans;
};

TEST(OtelSdk, IdsAndTraceparents) {
  EXPECT_FALSE(TraceId::FromHex(std::string(32, '0')));
  EXPECT_FALSE(TraceId::FromHex(std::string(31, 'a')));
  EXPECT_FALSE(TraceId::FromHex(std::string(32, 'A')));
  EXPECT_FALSE(SpanId::FromHex("0123456789abcdeg"));
  std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  EXPECT_EQ(TraceId::FromHex(trace)->Hex(), trace);
  EXPECT_EQ(SpanId::FromHex("00f067aa0ba902b7")->Hex(), "00f067aa0ba902b7");
  EXPECT_TRUE(NewTraceId().IsValid());
  EXPECT_NE(NewSpanId(), NewSpanId());
  std::string header = "00-" + trace + "-00f067aa0ba902b7-01";
  std::optional<SpanContext> parsed = ParseTraceparent(header);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->remote);
  EXPECT_EQ(parsed->trace_flags, kTraceFlagSampled);
  EXPECT_EQ(FormatTraceparent(*parsed), header);
  EXPECT_FALSE(ParseTraceparent("01-" + trace + "-00f067aa0ba902b7-01"));
  EXPECT_FALSE(ParseTraceparent("00-" + std::string(32, '0') + "-00f067aa0ba902b7-01"));
}

TEST(OtelSdk, SpansNestThroughContextsAndEndOnce) {
  auto recorder = std::make_shared<Recorder>();
  auto processor = std::make_shared<BatchSpanProcessor>(recorder, Resource{},
                                                        BatchOptions{.schedule_delay = 1h});
  TracerProvider provider({}, processor);
  std::shared_ptr<Tracer> tracer = provider.GetTracer("t", "1");
  auto [ctx, parent] = tracer->Start(base::Background(), "parent", {{"a", int64_t{1}}});
  auto [child_ctx, child] = tracer->Start(ctx, "child");
  EXPECT_EQ(child->Context().trace_id, parent->Context().trace_id);
  EXPECT_EQ(SpanFromContext(child_ctx), child);
  EXPECT_FALSE(SpanFromContext(base::Background())->IsRecording());
  // A remote parent joins its trace.
  SpanContext remote{*TraceId::FromHex("4bf92f3577b34da6a3ce929d0e0e4736"),
                     *SpanId::FromHex("00f067aa0ba902b7"), kTraceFlagSampled};
  auto joined =
      tracer->Start(ContextWithRemoteSpanContext(base::Background(), remote), "joined").second;
  EXPECT_EQ(joined->Context().trace_id, remote.trace_id);
  for (int i = 0; i < 200; ++i) parent->SetAttribute("k" + std::to_string(i % 150), int64_t{i});
  parent->SetAttribute("a", std::string("replaced"));
  for (int i = 0; i < 130; ++i) parent->AddEvent("e");
  parent->AddLink(child->Context());
  parent->AddLink(SpanContext{});  // invalid: left out
  child->End();
  parent->End();
  parent->End();
  parent->SetAttribute("late", true);
  joined->End();
  EXPECT_FALSE(provider.ForceFlush(base::Background()));
  std::lock_guard lock(recorder->mu);
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"child", "parent", "joined"}));
}

// Exports like Recorder, once `open` is closed.
class Gated final : public SpanExporter {
 public:
  base::Error Export(const base::Context& ctx, const Resource& resource, SpanBatch spans) override {
    open.Wait();
    return recorder.Export(ctx, resource, spans);
  }
  base::Signal open;
  Recorder recorder;
};

TEST(OtelSdk, BatchesAreBoundedAndFlushedOnTimeOrRequest) {
  auto gated = std::make_shared<Gated>();
  auto processor = std::make_shared<BatchSpanProcessor>(
      gated, Resource{},
      BatchOptions{.max_queue_size = 300, .schedule_delay = 1h, .max_export_batch_size = 50});
  TracerProvider provider({}, processor);
  auto tracer = provider.GetTracer("t");
  // The worker holds at most one batch while the exporter waits; the queue
  // takes 300 more, the rest is dropped.
  for (int i = 0; i < 400; ++i) tracer->Start(base::Background(), "s").second->End();
  gated->open.Close();
  EXPECT_FALSE(provider.ForceFlush(base::Background()));
  {
    std::lock_guard lock(gated->recorder.mu);
    size_t total = 0;
    for (size_t batch : gated->recorder.batches) {
      EXPECT_LE(batch, 50u);
      total += batch;
    }
    EXPECT_EQ(total + processor->Dropped(), 400u);
    EXPECT_GE(processor->Dropped(), 50u);
  }
  // The delay alone exports what waits.
  auto timed = std::make_shared<Recorder>();
  TracerProvider quick({}, std::make_shared<BatchSpanProcessor>(
                               timed, Resource{}, BatchOptions{.schedule_delay = 10ms}));
  quick.GetTracer("t")->Start(base::Background(), "one").second->End();
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    std::lock_guard lock(timed->mu);
    if (!timed->names.empty()) break;
  }
  std::lock_guard lock(timed->mu);
  EXPECT_EQ(timed->names, std::vector<std::string>{"one"});
  EXPECT_FALSE(provider.Shutdown(base::Background()));
  // After shutdown spans are dropped, flushes return at once.
  tracer->Start(base::Background(), "late").second->End();
  EXPECT_FALSE(provider.ForceFlush(base::Background()));
}

// Whole batches leave as soon as they are full; what is left of a batch
// waits for the delay or a flush, and goes out after them.
TEST(OtelSdk, APartialBatchWaitsBehindWholeOnes) {
  auto recorder = std::make_shared<Recorder>();
  auto processor = std::make_shared<BatchSpanProcessor>(
      recorder, Resource{}, BatchOptions{.schedule_delay = 1h, .max_export_batch_size = 50});
  TracerProvider provider({}, processor);
  auto tracer = provider.GetTracer("t");
  for (int i = 0; i < 120; ++i) tracer->Start(base::Background(), std::to_string(i)).second->End();
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(2ms)) {
    std::lock_guard lock(recorder->mu);
    if (recorder->names.size() >= 100) break;
  }
  for (int i = 120; i < 130; ++i)
    tracer->Start(base::Background(), std::to_string(i)).second->End();
  EXPECT_FALSE(provider.ForceFlush(base::Background()));
  std::lock_guard lock(recorder->mu);
  EXPECT_EQ(recorder->batches, (std::vector<size_t>{50, 50, 30}));
  std::vector<std::string> want;
  for (int i = 0; i < 130; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(recorder->names, want);
}

// Spans that keep coming, fast and slow, leave in whole batches without a
// flush (the worker naps between rounds instead of being woken for each),
// and a nap never takes a partial batch before its delay.
TEST(OtelSdk, WholeBatchesLeaveWhileSpansKeepComing) {
  struct Case {
    int spans;
    std::chrono::microseconds pause;  // after every 10 spans
  };
  for (const Case& c : std::initializer_list<Case>{{1000, 0us}, {500, 100us}, {230, 1ms}}) {
    SCOPED_TRACE(c.spans);
    auto recorder = std::make_shared<Recorder>();
    auto processor = std::make_shared<BatchSpanProcessor>(
        recorder, Resource{}, BatchOptions{.schedule_delay = 1h, .max_export_batch_size = 50});
    TracerProvider provider({}, processor);
    auto tracer = provider.GetTracer("t");
    for (int i = 0; i < c.spans; ++i) {
      tracer->Start(base::Background(), std::to_string(i)).second->End();
      if (i % 10 == 9 && c.pause > 0us) std::this_thread::sleep_for(c.pause);
    }
    size_t whole = static_cast<size_t>(c.spans) / 50 * 50;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(2ms)) {
      std::lock_guard lock(recorder->mu);
      if (recorder->names.size() >= whole) break;
    }
    {
      std::lock_guard lock(recorder->mu);
      EXPECT_EQ(recorder->names.size(), whole);
      for (size_t batch : recorder->batches) EXPECT_EQ(batch, 50u);
    }
    EXPECT_EQ(processor->Dropped(), 0u);
    EXPECT_FALSE(provider.ForceFlush(base::Background()));
    std::lock_guard lock(recorder->mu);
    EXPECT_EQ(recorder->names.size(), static_cast<size_t>(c.spans));
  }
}

// Times a caller read once are kept as given; 0 reads the clock. Setting
// several attributes at once replaces a key as setting them one by one does;
// new ones are appended.
TEST(OtelSdk, GivenTimesAndAttributesSetTogether) {
  auto kept = std::make_shared<Kept>();
  Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
  auto span = tracer.StartChild(nullptr, "given", {{"a", int64_t{1}}}, 1000);
  span->SetAttributes({{"b", true}, {"a", std::string("two")}, {"c", 2.5}});
  span->AddNewAttributes({{"d", int64_t{4}}});
  span->AddEvent("at", {}, 1500);
  span->End(2000);
  span->End(3000);  // ended once
  uint64_t before = NowUnixNano();
  auto now = tracer.StartChild(span.get(), "now");
  now->AddEvent("e");
  now->End();
  // An end before the start (a caller's clock stepped back) ends at the
  // start.
  auto back = tracer.StartChild(nullptr, "back", {}, 5000);
  back->End(4000);
  ASSERT_EQ(kept->spans.size(), 3u);
  EXPECT_EQ(kept->spans[2].end_unix_nano, 5000u);
  const SpanData& given = kept->spans[0];
  EXPECT_EQ(given.start_unix_nano, 1000u);
  EXPECT_EQ(given.end_unix_nano, 2000u);
  ASSERT_EQ(given.events.size(), 1u);
  EXPECT_EQ(given.events[0].time_unix_nano, 1500u);
  EXPECT_EQ(given.attributes,
            (Attributes{{"a", std::string("two")}, {"b", true}, {"c", 2.5}, {"d", int64_t{4}}}));
  const SpanData& read = kept->spans[1];
  EXPECT_GE(read.start_unix_nano, before);
  EXPECT_LE(read.start_unix_nano, read.events[0].time_unix_nano);
  EXPECT_LE(read.events[0].time_unix_nano, read.end_unix_nano);
  EXPECT_EQ(read.parent_span_id, given.context.span_id);
}

// A span started over spent storage holds what it was given and nothing of
// the span before it, whatever that held: attributes of other types in the
// same places, events, links, a status, dropped counts, a remote parent.
TEST(OtelSdk, ASpanOverSpentStorageHoldsOnlyItsOwn) {
  auto kept = std::make_shared<Kept>();
  Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
  auto other = std::make_shared<InstrumentationScope>(InstrumentationScope{"other", "2"});
  Tracer before_tracer(other, kept);
  SpanContext remote{NewTraceId(), NewSpanId(), kTraceFlagSampled, true};
  Span remote_parent(remote);
  auto spent = before_tracer.StartChild(&remote_parent, std::string(40, 'n'), {}, 10);
  for (int i = 0; i < 130; ++i) {
    spent->SetAttribute("k" + std::to_string(i), std::string(30, 'v'));
  }
  spent->AddEvent("event", {{"e", true}});
  spent->AddLink(remote);
  spent->SetStatus(StatusCode::kError, "bad");
  spent->End(20);
  ASSERT_EQ(kept->spans.size(), 1u);
  ASSERT_EQ(kept->spans[0].dropped_attributes, 2u);
  std::vector<SpanData> given{std::move(kept->spans[0])};
  kept->spans.clear();
  RecycleSpanData(given);
  EXPECT_TRUE(given.empty());

  // Values of every type over the spent strings, fewer than it held.
  const AttributeView views[] = {{"k0", int64_t{7}},
                                 {"text", std::string_view("a longer text than fits inline")},
                                 {"flag", false},
                                 {"ratio", 0.5}};
  // Room for as many as the spent span held: its storage is taken.
  auto span = tracer.StartChildCopying(nullptr, "fresh", views, 1000, kMaxSpanAttributes);
  span->AddNewAttributesCopying(std::array<AttributeView, 1>{{{"later", std::string_view("x")}}});
  // Keys the spent span held beyond the new ones are not the span's: set,
  // they are appended; a key of its own is replaced.
  span->SetAttribute("k9", int64_t{9});
  span->SetAttribute("k0", int64_t{8});
  span->End(2000);
  // A second one, under the first.
  auto plain = tracer.StartChildCopying(span.get(), "plain", views, 3000);
  plain->End(4000);
  ASSERT_EQ(kept->spans.size(), 2u);
  for (const SpanData& data : kept->spans) {
    SCOPED_TRACE(data.name);
    Attributes want{{"k0", int64_t{7}},
                    {"text", std::string("a longer text than fits inline")},
                    {"flag", false},
                    {"ratio", 0.5}};
    if (data.name == "fresh") {
      want[0].value = int64_t{8};
      want.push_back({"later", std::string("x")});
      want.push_back({"k9", int64_t{9}});
    }
    EXPECT_EQ(data.attributes, want);
    EXPECT_TRUE(data.events.empty());
    EXPECT_TRUE(data.links.empty());
    EXPECT_EQ(data.status, StatusCode::kUnset);
    EXPECT_EQ(data.status_message, "");
    EXPECT_EQ(data.dropped_attributes + data.dropped_events + data.dropped_links, 0u);
    EXPECT_EQ(data.kind, 1);
    EXPECT_EQ(data.scope->name, "t");
  }
  const SpanData& fresh = kept->spans[0];
  EXPECT_EQ(fresh.name, "fresh");
  EXPECT_FALSE(fresh.parent_span_id.IsValid());
  EXPECT_FALSE(fresh.parent_remote);
  EXPECT_NE(fresh.context.trace_id, remote.trace_id);
  EXPECT_EQ(fresh.start_unix_nano, 1000u);
  EXPECT_EQ(fresh.end_unix_nano, 2000u);
  EXPECT_EQ(kept->spans[1].parent_span_id, fresh.context.span_id);
  EXPECT_EQ(kept->spans[1].context.trace_id, fresh.context.trace_id);
}

// Keys copied over spent keys of the same length that differ in one byte
// (first, middle or last; short, word-sized and long keys) are the new ones.
TEST(OtelSdk, KeysOverSpentKeysOfTheSameLengthAreTheNewOnes) {
  auto kept = std::make_shared<Kept>();
  Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
  struct Case {
    std::string spent, key;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abd"},
      {"seven_7", "seven_8"},
      {"eight_88", "fight_88"},
      {"time_before", "time_befora"},
      {"time_before", "time_before"},
      {"abcdefghijklmnop", "abcdefghXjklmnop"},
      {"seventeen_chars_a", "seventeen_chars_b"},
      {"a_key_longer_than_two_words", "a_key_longer_than_two_wordz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spent + " -> " + c.key);
    const AttributeView spent_views[] = {{c.spent, int64_t{1}}, {"b", int64_t{2}}};
    tracer.StartChildCopying(nullptr, "spent", spent_views)->End(10);
    ASSERT_EQ(kept->spans.size(), 1u);
    std::vector<SpanData> given{std::move(kept->spans[0])};
    kept->spans.clear();
    RecycleSpanData(given);
    const AttributeView views[] = {{c.key, int64_t{3}}, {"b", int64_t{4}}};
    tracer.StartChildCopying(nullptr, "next", views)->End(20);
    ASSERT_EQ(kept->spans.size(), 1u);
    EXPECT_EQ(kept->spans[0].attributes, (Attributes{{c.key, int64_t{3}}, {"b", int64_t{4}}}));
    kept->spans.clear();
  }
}

// Attributes and links added under one lock are what AddNewAttributesCopying
// and AddLink would add: invalid contexts left out, the limits kept; a span
// started with its first event holds it at its start. A span whose starter
// orders its calls (no lock of its own) records the same.
TEST(OtelSdk, AttributesWithLinksAndAFirstEvent) {
  for (SpanCallers callers : {SpanCallers::kAny, SpanCallers::kOrdered}) {
    SCOPED_TRACE(callers == SpanCallers::kAny ? "any callers" : "ordered callers");
    auto kept = std::make_shared<Kept>();
    Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
    SpanContext one{NewTraceId(), NewSpanId(), kTraceFlagSampled, false};
    SpanContext two{NewTraceId(), NewSpanId(), 0, true};
    const std::string event = "[add] A";
    const AttributeView first[] = {{"id", std::string_view("x")}};
    auto span = tracer.StartChildCopying(nullptr, "s", first, 500, 3, &event, callers);
    span->AddEvent("second", {}, 600);
    const AttributeView more[] = {{"n", int64_t{1}}, {"ok", true}};
    const SpanContext links[] = {one, SpanContext{}, two};
    span->AddNewAttributesAndLinks(more, links);
    span->End(700);
    // After the end: nothing more.
    span->AddNewAttributesAndLinks(more, links);
    ASSERT_EQ(kept->spans.size(), 1u);
    const SpanData& data = kept->spans[0];
    EXPECT_EQ(data.attributes,
              (Attributes{{"id", std::string("x")}, {"n", int64_t{1}}, {"ok", true}}));
    ASSERT_EQ(data.links.size(), 2u);
    EXPECT_EQ(data.links[0].context, one);
    EXPECT_EQ(data.links[1].context, two);
    EXPECT_TRUE(data.links[0].attributes.empty());
    ASSERT_EQ(data.events.size(), 2u);
    EXPECT_EQ(data.events[0].name, event);
    EXPECT_EQ(data.events[0].time_unix_nano, 500u);
    EXPECT_TRUE(data.events[0].attributes.empty());
    EXPECT_EQ(data.events[1].name, "second");

    // Past the limits: counted as dropped.
    std::vector<SpanContext> many(kMaxSpanLinks + 3, one);
    std::vector<std::string> keys;
    for (size_t i = 0; i < kMaxSpanAttributes + 2; ++i) keys.push_back("k" + std::to_string(i));
    std::vector<AttributeView> views;
    for (const std::string& key : keys) views.push_back({key, int64_t{0}});
    auto full = tracer.StartChildCopying(nullptr, "full", {}, 0, 0, nullptr, callers);
    full->AddNewAttributesAndLinks(views, many);
    full->End();
    ASSERT_EQ(kept->spans.size(), 2u);
    EXPECT_EQ(kept->spans[1].attributes.size(), kMaxSpanAttributes);
    EXPECT_EQ(kept->spans[1].dropped_attributes, 2u);
    EXPECT_EQ(kept->spans[1].links.size(), kMaxSpanLinks);
    EXPECT_EQ(kept->spans[1].dropped_links, 3u);
  }
}

// Whatever this thread's pools held before: taken (the spans are open), so
// only what follows is there.
std::vector<std::shared_ptr<Span>> DrainPools(Tracer& tracer) {
  std::vector<std::shared_ptr<Span>> drained;
  for (size_t i = 0; i < 2 * kRecycledSpans; ++i) {
    drained.push_back(tracer.StartChildCopying(nullptr, "drain", {}));
    drained.push_back(tracer.StartChildCopying(nullptr, "drain", {}, 0, kMaxSpanAttributes));
  }
  return drained;
}

// Spent data holding a lot of heap, in an attribute or in its events, is
// freed, not kept for later spans (whose texts would keep its buffers).
TEST(OtelSdk, LargeSpentSpansAreNotKept) {
  struct Case {
    std::string_view name;
    size_t events;  // of the large text each, the attribute then small
  };
  for (const Case& c : std::initializer_list<Case>{{"attribute", 0}, {"events", 8}}) {
    SCOPED_TRACE(c.name);
    auto kept = std::make_shared<Kept>();
    Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
    std::vector<std::shared_ptr<Span>> drained = DrainPools(tracer);
    std::string large(c.events == 0 ? 1 << 20 : 1 << 17, 'v');
    const AttributeView big[] = {
        {"k", c.events == 0 ? std::string_view(large) : std::string_view("x")}};
    auto spent = tracer.StartChildCopying(nullptr, "big", big, 0, kMaxSpanAttributes);
    for (size_t i = 0; i < c.events; ++i) spent->AddEvent(large);
    spent->End();
    ASSERT_EQ(kept->spans.size(), 1u);
    std::vector<SpanData> given{std::move(kept->spans[0])};
    kept->spans.clear();
    RecycleSpanData(given);
    const AttributeView small[] = {{"k", std::string_view("x")}};
    const std::string first_event = "e";
    auto next =
        tracer.StartChildCopying(nullptr, "next", small, 0, kMaxSpanAttributes, &first_event);
    next->End();
    ASSERT_EQ(kept->spans.size(), 1u);
    const SpanData& data = kept->spans[0];
    const auto& value = std::get<std::string>(data.attributes.at(0).value);
    EXPECT_EQ(value, "x");
    EXPECT_LT(value.capacity(), large.size());
    ASSERT_EQ(data.events.size(), 1u);
    EXPECT_EQ(data.events[0].name, "e");
    EXPECT_LT(data.events[0].name.capacity(), large.size());
  }
}

// The pools keep spent spans up to their bytes all together, whatever
// each one holds: past the bound, spans of a few kilobytes each are freed.
TEST(OtelSdk, SpentSpansAreKeptUpToTheirBytesAllTogether) {
  auto kept = std::make_shared<Kept>();
  Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
  std::vector<std::shared_ptr<Span>> drained = DrainPools(tracer);
  // Each below the bound of one span, together far above the pools'.
  std::string text(kRecycledSpanBytes / 2, 'v');
  const AttributeView big[] = {{"k", std::string_view(text)}};
  size_t count = 2 * kRecycledBytes / text.size();
  for (size_t i = 0; i < count; ++i) tracer.StartChildCopying(nullptr, "big", big)->End();
  ASSERT_EQ(kept->spans.size(), count);
  RecycleSpanData(kept->spans);
  // All started before any ends: an ended one gives its storage back.
  const AttributeView small[] = {{"k", std::string_view("x")}};
  std::vector<std::shared_ptr<Span>> next;
  for (size_t i = 0; i < count; ++i)
    next.push_back(tracer.StartChildCopying(nullptr, "next", small));
  for (const std::shared_ptr<Span>& span : next) span->End();
  ASSERT_EQ(kept->spans.size(), count);
  size_t reused = 0;
  for (const SpanData& data : kept->spans) {
    const auto& value = std::get<std::string>(data.attributes.at(0).value);
    ASSERT_EQ(value, "x");
    if (value.capacity() >= text.size()) ++reused;
  }
  EXPECT_GT(reused, count / 4);
  EXPECT_LE(reused * text.size(), kRecycledBytes);
}

// A span may end after everything that made it is gone: the provider,
// its tracer and the last outside hold of the processor. It still reaches
// the exporter, once the processor's end flushes what it queued.
TEST(OtelSdk, ASpanEndedAfterItsTracerAndProviderAreGoneIsStillExported) {
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<Span> late;
  {
    auto provider = std::make_unique<TracerProvider>(
        Resource{}, std::make_shared<BatchSpanProcessor>(recorder, Resource{}, BatchOptions{}));
    std::shared_ptr<Tracer> tracer = provider->GetTracer("t");
    late = tracer->StartChild(nullptr, "late");
    std::shared_ptr<Span> child = tracer->StartChild(late.get(), "child");
    child->End();
  }
  late->SetAttribute("after", true);
  late->End();
  late.reset();  // the processor's last hold: it stops and exports the rest
  std::lock_guard lock(recorder->mu);
  std::sort(recorder->names.begin(), recorder->names.end());
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"child", "late"}));
}

// Spans the batching processor exported come back, by pointer, to the
// thread that ends the next span: the spans it starts after that copy over
// their texts' buffers, as many as the pools' bytes allow.
TEST(OtelSdk, ExportedSpansComeBackToTheEndingThreadsPools) {
  struct Capacities final : SpanExporter {
    base::Error Export(const base::Context&, const Resource&, SpanBatch spans) override {
      std::lock_guard lock(mu);
      for (const SpanData* span : spans) {
        if (span->name == "next" && span->held_count == 1) {
          capacities.push_back(span->held[0].text.capacity());
        }
      }
      return {};
    }
    std::mutex mu;
    std::vector<size_t> capacities;  // guarded by mu
  };
  std::string text(kRecycledSpanBytes / 2, 'v');
  size_t count = 2 * kRecycledBytes / text.size();
  auto exporter = std::make_shared<Capacities>();
  // Nothing is exported before a flush asks (so no span comes back twice).
  BatchOptions options{.max_queue_size = 2 * count + 2,
                       .schedule_delay = 1h,
                       .max_export_batch_size = 2 * count + 2};
  TracerProvider provider({}, std::make_shared<BatchSpanProcessor>(exporter, Resource{}, options));
  std::shared_ptr<Tracer> tracer = provider.GetTracer("t");
  std::vector<std::shared_ptr<Span>> drained = DrainPools(*tracer);
  const AttributeView big[] = {{"k", std::string_view(text)}};
  for (size_t i = 0; i < count; ++i) tracer->StartChildCopying(nullptr, "big", big)->End();
  ASSERT_FALSE(provider.ForceFlush(base::Background()));
  // Its end takes the exported spans back.
  tracer->StartChildCopying(nullptr, "trigger", {})->End();
  const AttributeView small[] = {{"k", std::string_view("x")}};
  for (size_t i = 0; i < count; ++i) tracer->StartChildCopying(nullptr, "next", small)->End();
  ASSERT_FALSE(provider.ForceFlush(base::Background()));
  std::lock_guard lock(exporter->mu);
  ASSERT_EQ(exporter->capacities.size(), count);
  size_t reused = 0;
  for (size_t capacity : exporter->capacities) reused += capacity >= text.size() ? 1 : 0;
  EXPECT_GT(reused, count / 4);
  EXPECT_LE(reused * text.size(), kRecycledBytes);
}

// A span the full queue turns away is counted, and its storage goes back
// to the ending thread's pools at once: the next span it starts copies over
// its texts' buffers instead of allocating them.
TEST(OtelSdk, DroppedSpansComeBackToTheEndingThreadsPools) {
  struct Capacities final : SpanExporter {
    base::Error Export(const base::Context&, const Resource&, SpanBatch spans) override {
      std::lock_guard lock(mu);
      for (const SpanData* span : spans) {
        names.push_back(span->name);
        parents.push_back(span->parent_span_id);
        if (span->held_count == 1) capacities.push_back(span->held[0].text.capacity());
      }
      return {};
    }
    std::mutex mu;
    std::vector<std::string> names;  // guarded by mu
    std::vector<size_t> capacities;  // guarded by mu
    std::vector<SpanId> parents;     // guarded by mu
  };
  auto exporter = std::make_shared<Capacities>();
  // One span waits at most, and no batch fills before a flush asks.
  BatchOptions options{.max_queue_size = 1, .schedule_delay = 1h, .max_export_batch_size = 2};
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, Resource{}, options);
  TracerProvider provider({}, processor);
  std::shared_ptr<Tracer> tracer = provider.GetTracer("t");
  std::vector<std::shared_ptr<Span>> drained = DrainPools(*tracer);
  const std::string text(kRecycledSpanBytes / 4, 'v');
  const AttributeView big[] = {{"k", std::string_view(text)}};
  const AttributeView small[] = {{"k", std::string_view("x")}};
  tracer->StartChildCopying(nullptr, "queued", small)->End();
  std::shared_ptr<Span> turned_away = tracer->StartChildCopying(nullptr, "dropped", big);
  SpanContext dropped_context = turned_away->Context();
  turned_away->End();
  EXPECT_TRUE(turned_away->Ended());
  EXPECT_EQ(processor->Dropped(), 1u);
  ASSERT_FALSE(provider.ForceFlush(base::Background()));
  // Its context still parents spans started under it.
  std::shared_ptr<Span> next = tracer->StartChildCopying(turned_away.get(), "next", small);
  next->End();
  ASSERT_FALSE(provider.ForceFlush(base::Background()));
  std::lock_guard lock(exporter->mu);
  EXPECT_EQ(exporter->names, (std::vector<std::string>{"queued", "next"}));
  ASSERT_EQ(exporter->capacities.size(), 2u);
  EXPECT_LT(exporter->capacities[0], text.size());
  EXPECT_GE(exporter->capacities[1], text.size());
  EXPECT_EQ(exporter->parents[1], dropped_context.span_id);
  EXPECT_EQ(next->Context().trace_id, dropped_context.trace_id);
}

// Views past the attribute limit are counted as dropped.
TEST(OtelSdk, CopiedAttributesKeepTheLimit) {
  auto kept = std::make_shared<Kept>();
  Tracer tracer(std::make_shared<InstrumentationScope>(InstrumentationScope{"t", ""}), kept);
  std::vector<std::string> keys;
  for (size_t i = 0; i < kMaxSpanAttributes + 3; ++i) keys.push_back("k" + std::to_string(i));
  std::vector<AttributeView> views;
  for (const std::string& key : keys) views.push_back({key, int64_t{1}});
  auto span =
      tracer.StartChildCopying(nullptr, "many", std::span(views).first(kMaxSpanAttributes - 1));
  span->AddNewAttributesCopying(std::span(views).subspan(kMaxSpanAttributes - 1));
  span->End();
  ASSERT_EQ(kept->spans.size(), 1u);
  EXPECT_EQ(kept->spans[0].attributes.size(), kMaxSpanAttributes);
  EXPECT_EQ(kept->spans[0].attributes.back().key, keys[kMaxSpanAttributes - 1]);
  EXPECT_EQ(kept->spans[0].dropped_attributes, 3u);
}

TEST(OtelSdk, AFlushEndsWithItsContext) {
  // An exporter that waits until released.
  struct Stuck final : SpanExporter {
    base::Signal release;
    base::Error Export(const base::Context&, const Resource&, SpanBatch) override {
      release.Wait();
      return {};
    }
  };
  auto stuck = std::make_shared<Stuck>();
  TracerProvider provider({},
                          std::make_shared<BatchSpanProcessor>(stuck, Resource{}, BatchOptions{}));
  provider.GetTracer("t")->Start(base::Background(), "s").second->End();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20ms);
  base::Error err = provider.ForceFlush(ctx);
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.Message();
  stuck->release.Close();
}

// protoc's decoding of an export request, as text.
base::ProgramResult Decode(const std::string& bytes) {
  std::string protos = base::SourceFileDir(__FILE__, "morvex") + "/../otel/proto";
  return base::RunProgram(
      {"protoc", "--proto_path=" + protos,
       "--decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest",
       "opentelemetry/proto/collector/trace/v1/trace_service.proto"},
      {.input = bytes, .stderr_to = base::StderrTo::kCapture});
}

TEST(OtelSdk, TheRequestDecodesWithTheProtocolsMessages) {
  auto recorder = std::make_shared<Recorder>();
  TracerProvider provider(
      {}, std::make_shared<BatchSpanProcessor>(recorder, Resource{}, BatchOptions{}));
  auto tracer = provider.GetTracer("svc");
  SpanData data;
  data.name = "s1";
  data.context = {NewTraceId(), NewSpanId(), kTraceFlagSampled};
  data.parent_span_id = NewSpanId();
  data.parent_remote = true;
  data.start_unix_nano = 1;
  data.end_unix_nano = 2;
  data.attributes = {{"id", std::string("m")}, {"n", int64_t{-3}}, {"b", true}, {"d", 1.5}};
  data.events = {{"ev", 3, {{"emitter", std::string("h")}}}};
  data.links = {{{NewTraceId(), NewSpanId(), kTraceFlagSampled}, {}}};
  data.scope = std::make_shared<InstrumentationScope>(InstrumentationScope{"svc", ""});
  Resource resource{{{"service.name", std::string("svc")}}, std::string(kSemConvSchema)};
  const SpanData* spans[] = {&data};
  base::ProgramResult decoded = Decode(EncodeTraceRequest(resource, spans));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string& text = decoded.out;
  for (const char* want :
       {"schema_url: \"https://opentelemetry.io/schemas/1.25.0\"", "key: \"service.name\"",
        "name: \"svc\"", "name: \"s1\"", "kind: SPAN_KIND_INTERNAL", "int_value: -3",
        "bool_value: true", "double_value: 1.5", "flags: 769", "name: \"ev\"", "flags: 257",
        "start_time_unix_nano: 1", "status {\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

// Every string of the protocol must be UTF-8, and a receiver refuses the
// whole request for one bad byte: texts from outside (ids, state names,
// argument texts cut to a byte length) reach it with U+FFFD in place of
// each bad byte instead.
TEST(OtelSdk, TextsThatAreNotUtf8LeaveAsReplacementCharacters) {
  const std::string bad = "ab\xC3";  // cut inside "é"
  const std::string want = "ab\\357\\277\\275";
  struct Case {
    const char* where;
    std::function<void(SpanData&, Resource&)> put;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"span name", [&](SpanData&d, Resource&) { d.name = bad; }},
           {"attribute key",
            [&](SpanData&d, Resource&) {
              d.attributes = {{bad, int64_t{1}}};
            }},
           {"attribute text",
            [&](SpanData&d, Resource&) {
              d.attributes = {{"k", std::string(bad)}};
            }},
           {"held key",
            [&](SpanData&d, Resource&) {
              d.held = {HeldAttribute{.key = bad, .type = 1, .number = 2}};
              d.held_count = 1;
            }},
           {"held text",
            [&](SpanData&d, Resource&) {
              d.held = {HeldAttribute{.key = "k", .type = 3, .text = bad}};
              d.held_count = 1;
            }},
           {"event name",
            [&](SpanData&d, Resource&) {
              d.events = {{bad, 3, {}}};
            }},
           {"event attribute",
            [&](SpanData&d, Resource&) {
              d.events = {{"ev", 3, {{"emitter", std::string(bad)}}}};
            }},
           {"link attribute",
            [&](SpanData&d, Resource&) {
              d.links = {
                  {{NewTraceId(), NewSpanId(), kTraceFlagSampled}, {{"k", std::string(bad)}}}};
            }},
           {"status message",
            [&](SpanData&d, Resource&) {
              d.status = StatusCode::kError;
              d.status_message = bad;
            }},
           {"scope name",
            [&](SpanData&d, Resource&) {
              d.scope = std::make_shared<InstrumentationScope>(InstrumentationScope{bad, bad});
            }},
           {"resource attribute",
            [&](SpanData&, Resource&r) {
              r.attributes = {{"service.name", std::string(bad)}};
            }},
       }) {
    SCOPED_TRACE(c.where);
    SpanData data;
    data.name = "s";
    data.context = {NewTraceId(), NewSpanId(), kTraceFlagSampled};
    Resource resource;
    c.put(data, resource);
    const SpanData* spans[] = {&data};
    base::ProgramResult decoded = Decode(EncodeTraceRequest(resource, spans));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find(want), std::string::npos) << decoded.out;
  }
}

// gRPC aborts the process on metadata it cannot carry, and the keys of
// OTEL_EXPORTER_OTLP_HEADERS are often written "Authorization": such a name
// is sent lower-cased, and one that cannot be sent at all fails the
// exporter's creation with an error naming the header, never its value.
TEST(OtelSdk, HeadersBecomeGrpcMetadataOrAreRefused) {
#if defined(__SANITIZE_THREAD__)
  // Debian's gRPC is built without the thread sanitizer, which then reports
  // races inside it for every channel; the front-end tests skip alike.
  GTEST_SKIP() << "gRPC is not instrumented for the thread sanitizer";
#endif
  const std::string secret = "tok-SECRET-0815";
  struct Case {
    std::string key, value;
    std::string refusal;  // "" when the exporter is made and exports
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Authorization", "Bearer " + secret, ""},
           {"X-Scope-OrgID", "tenant-1", ""},
           {"x-trace-bin", "\x01\x02\xFF", ""},
           {"bad key", secret, "not a valid header name"},
           {"k\xC3\xA9y", secret, "not a valid header name"},
           {"x-token", secret + "\nx", "outside printable ASCII"},
           {"x-token", secret + "\xC3\xA9", "outside printable ASCII"},
       }) {
    SCOPED_TRACE(c.key);
    // Nothing listens on port 1: an export fails, as one would at a
    // collector that is away.
    OtlpOptions options{.endpoint = "127.0.0.1:1",
                        .timeout = std::chrono::milliseconds(300),
                        .headers = {{c.key, c.value}}};
    base::Result<std::shared_ptr<SpanExporter>> exporter = NewOtlpGrpcExporter(options);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(exporter.ok());
      EXPECT_NE(exporter.error().Message().find(c.refusal), std::string::npos)
          << exporter.error().Message();
      EXPECT_EQ(exporter.error().Message().find(secret), std::string::npos);
      continue;
    }
    ASSERT_TRUE(exporter.ok()) << exporter.error().Message();
    SpanData data;
    data.name = "s";
    data.context = {NewTraceId(), NewSpanId(), kTraceFlagSampled};
    const SpanData* spans[] = {&data};
    base::Error err = (*exporter)->Export(base::Background(), Resource{}, spans);
    EXPECT_TRUE(err);
    EXPECT_NE(err.Message().find("otlp export"), std::string::npos) << err.Message();
  }
}

TEST(OtelSdk, HeadersFromTheEnvironmentLoseTheirBlanks) {
  helpers::ScopedEnvSetting traces("OTEL_EXPORTER_OTLP_TRACES_HEADERS", std::nullopt);
  helpers::ScopedEnvSetting headers("OTEL_EXPORTER_OTLP_HEADERS",
                                    " Authorization = Bearer t ,x-a=1,=no-key,no-value, x-b= ");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(OtlpOptionsFromEnv().headers,
            (Headers{{"Authorization", "Bearer t"}, {"x-a", "1"}, {"x-b", ""}}));
}

// The exporter speaks no TLS: an endpoint given as an https URL is refused
// when the exporter is made, before any span or header (often a key) would
// go to it unencrypted; http URLs and host:port are taken.
TEST(OtelSdk, AnHttpsEndpointIsRefusedNotSentPlaintext) {
#if defined(__SANITIZE_THREAD__)
  // Debian's gRPC is built without the thread sanitizer, which then reports
  // races inside it for every channel; the front-end tests skip alike.
  GTEST_SKIP() << "gRPC is not instrumented for the thread sanitizer";
#endif
  helpers::ScopedEnvSetting traces("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", std::nullopt);
  helpers::ScopedEnvSetting headers("OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=tok-SECRET");
  struct Case {
    std::string endpoint;
    bool refused;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://collector.example:4317", true},
           {"HTTPS://collector.example:443/v1/traces", true},
           {"http://127.0.0.1:4317", false},
           {"127.0.0.1:4317", false},
       }) {
    SCOPED_TRACE(c.endpoint);
    helpers::ScopedEnvSetting endpoint("OTEL_EXPORTER_OTLP_ENDPOINT", c.endpoint);
    base::Result<std::shared_ptr<SpanExporter>> exporter =
        NewOtlpGrpcExporter(OtlpOptionsFromEnv());
    EXPECT_EQ(!exporter.ok(), c.refused);
    if (exporter.ok()) continue;
    EXPECT_NE(exporter.error().Message().find("asks for TLS"), std::string::npos)
        << exporter.error().Message();
    EXPECT_EQ(exporter.error().Message().find("tok-SECRET"), std::string::npos);
  }
}

}  // namespace otel_sdk_test
}  // namespace morvex::telemetry::otel
