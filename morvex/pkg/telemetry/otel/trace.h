#pragma once
// The tracing side of our small OpenTelemetry SDK: trace and span ids, span
// contexts (remote ones too), attributes, spans with their events, links and
// status, the tracer that starts them, and spans carried in a base::Context.
//
//   auto [ctx, span] = tracer->Start(parent_ctx, "work", {{"id", std::string("m1")}});
//   span->AddEvent("step");
//   span->SetAttribute("count", int64_t{3});
//   span->End();  // handed to the provider's processor
//   auto [child_ctx, child] = tracer->Start(ctx, "child");  // a child of `span`
//
// Every span is sampled (the trace flags say so); a span taken from a
// context without one is a span that ignores every call. Spans are safe to
// use from any thread; a span's lock is a leaf.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"

namespace morvex::telemetry::otel {

struct TraceId {
  std::array<uint8_t, 16> bytes{};
  bool IsValid() const;  // not all zero
  std::string Hex() const;
  // 32 lower-case hexadecimal digits, not all zero.
  static std::optional<TraceId> FromHex(std::string_view text);
  bool operator==(const TraceId&) const = default;
};

struct SpanId {
  std::array<uint8_t, 8> bytes{};
  bool IsValid() const;
  std::string Hex() const;
  // 16 lower-case hexadecimal digits, not all zero.
  static std::optional<SpanId> FromHex(std::string_view text);
  bool operator==(const SpanId&) const = default;
};

// Random ids from a generator seeded once per thread from the system.
TraceId NewTraceId();
SpanId NewSpanId();

inline constexpr uint8_t kTraceFlagSampled = 0x01;

struct SpanContext {
  TraceId trace_id;
  SpanId span_id;
  uint8_t trace_flags = 0;
  bool remote = false;  // made from ids that came from elsewhere
  bool IsValid() const { return trace_id.IsValid() && span_id.IsValid(); }
  bool operator==(const SpanContext&) const = default;
};

using AttributeValue = std::variant<bool, int64_t, double, std::string>;
struct KeyValue {
  std::string key;
  AttributeValue value;
  bool operator==(const KeyValue&) const = default;
};
using Attributes = std::vector<KeyValue>;

// An attribute viewed, to be copied into a span: a span that reuses spent
// storage copies it into strings that keep their buffers. A key given as
// `fixed_key` (the same text as `key`) is one that outlives every span, a
// constant: spans hold it by pointer and never copy it.
struct AttributeView {
  std::string_view key;
  std::variant<bool, int64_t, double, std::string_view> value;
  const std::string* fixed_key = nullptr;
};

// An attribute as a span holds it while it records: its key by pointer (a
// fixed key) or copied, and its value by type. Spans turn them into a
// key-value list (Attributes) only for whoever reads them: the exporter, or
// a processor that takes span data by value.
struct HeldAttribute {
  const std::string* fixed_key = nullptr;  // or null: the key is `key`
  std::string key;
  uint8_t type = 0;    // the index of the value's type in AttributeValue
  int64_t number = 0;  // a bool or an int64_t
  double real = 0;
  std::string text;
  std::string_view Key() const { return fixed_key != nullptr ? *fixed_key : key; }
  AttributeValue Value() const;
};
using AttributeViews = std::span<const AttributeView>;

struct SpanEvent {
  std::string name;
  uint64_t time_unix_nano = 0;
  Attributes attributes;
};

struct SpanLink {
  SpanContext context;
  Attributes attributes;
};

enum class StatusCode { kUnset = 0, kOk = 1, kError = 2 };

// The name and version of the tracer that made a span.
struct InstrumentationScope {
  std::string name;
  std::string version;
};

// What the processor gets of an ended span. A span fills it in storage of
// its own, handed on by pointer when the span ends (SpanDataPtr) and given
// back, once exported, for the spans started next.
struct SpanData {
  std::string name;
  SpanContext context;
  SpanId parent_span_id;  // invalid for a root span
  bool parent_remote = false;
  int kind = 1;  // internal
  uint64_t start_unix_nano = 0;
  uint64_t end_unix_nano = 0;
  // The span's attributes: the first `held_count` of `held`, then these.
  // A span records into `held` (the rest of it is storage a spent span left
  // for later ones); ListAttributes turns them into this list.
  Attributes attributes;
  std::vector<HeldAttribute> held;
  size_t held_count = 0;
  // The heap the held keys and texts hold, spare ones too: kept as they
  // change, so a pool weighs spent data without reading it.
  size_t held_heap_bytes = 0;
  // What the data weighed as its span ended, for the pools (0: not
  // weighed); nothing changes it on its way back, so a pool reads these
  // instead of the cold data.
  size_t ended_bytes = 0;
  bool ended_many = false;  // held many attributes' storage
  std::vector<SpanEvent> events;
  std::vector<SpanLink> links;
  StatusCode status = StatusCode::kUnset;
  std::string status_message;
  uint32_t dropped_attributes = 0;
  uint32_t dropped_events = 0;
  uint32_t dropped_links = 0;
  std::shared_ptr<const InstrumentationScope> scope;
};

// Attributes, events and links a span keeps at most; more are counted as
// dropped (a machine in a loop must not grow one span without bound).
inline constexpr size_t kMaxSpanAttributes = 128;
inline constexpr size_t kMaxSpanEvents = 128;
inline constexpr size_t kMaxSpanLinks = 128;

using SpanDataPtr = std::unique_ptr<SpanData>;

// Puts the held attributes in front of `data.attributes`, in order, and
// leaves none held: what a reader of the list sees.
void ListAttributes(SpanData& data);

class SpanProcessor;

// Who calls a span: any thread at any time (its lock orders them), or one
// owner that orders its own calls (under a lock of its own) and hands the
// span to nobody else; such a span takes no lock of its own, and its owner
// keeps the tracer that started it alive while it calls it, so it holds its
// processor uncounted. Reading its context is always safe.
enum class SpanCallers { kAny, kOrdered };

// A time of 0 given to a span means "now" (one clock read); a caller that
// starts, ends or annotates several spans at one moment passes the time it
// read once.
class Span {
 public:
  // A recording span: ends into `processor`.
  Span(SpanData data, std::shared_ptr<SpanProcessor> processor);
  // A span that ignores every call, with the given context.
  explicit Span(SpanContext context);
  // A recording span whose data the tracer fills before anyone sees it
  // (only the tracer can name the tag).
  class InPlace {
    friend class Tracer;
    InPlace() = default;
  };
  Span(const InPlace&, const SpanContext& context, std::shared_ptr<SpanProcessor> processor);
  // The same, over the storage of spent span data.
  Span(const InPlace&, SpanDataPtr storage, const SpanContext& context,
       const std::shared_ptr<SpanProcessor>& processor, SpanCallers callers = SpanCallers::kAny);

  const SpanContext& Context() const { return context_; }
  bool IsRecording() const { return processor_ != nullptr; }
  void SetAttribute(std::string key, AttributeValue value);
  // Each one as SetAttribute would set it, under one lock.
  void SetAttributes(Attributes attributes);
  // Appends attributes whose keys the span does not hold yet, without
  // looking (debug builds check).
  void AddNewAttributes(Attributes attributes);
  // The same, copied from views into the span's own storage.
  void AddNewAttributesCopying(AttributeViews attributes);
  // The same, then each valid context linked as AddLink would, under one
  // lock.
  void AddNewAttributesAndLinks(AttributeViews attributes, std::span<const SpanContext> links);
  void AddEvent(std::string name, Attributes attributes = {}, uint64_t time_unix_nano = 0);
  void AddLink(const SpanContext& context, Attributes attributes = {});
  void SetStatus(StatusCode code, std::string message = "");
  // Hands the span to the processor; later calls do nothing.
  void End(uint64_t end_unix_nano = 0);
  bool Ended() const;

 private:
  friend class Tracer;
  // Holds mu_ for a span of any callers.
  class Guard {
   public:
    explicit Guard(const Span& span) : mu_(span.ordered_ ? nullptr : &span.mu_) {
      if (mu_ != nullptr) mu_->lock();
    }
    ~Guard() {
      if (mu_ != nullptr) mu_->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::mutex* mu_;
  };

  // Sets one attribute; with mu_ held.
  void SetLocked(std::string&& key, AttributeValue&& value);

  // Appends one attribute at the end of the held ones, over spare storage
  // if any; with mu_ held.
  void AppendLocked(std::string&& key, AttributeValue&& value);
  // Copies views after the attributes held, as AddNewAttributesCopying;
  // with mu_ held.
  void AppendCopyingLocked(AttributeViews attributes);
  // Links a valid context, or counts it dropped past the limit; with mu_ held.
  void LinkLocked(const SpanContext& context, Attributes&& attributes);

  const SpanContext context_;
  // The processor, counted unless the span is ordered (its owner keeps the
  // tracer, and so the processor, alive while it calls the span).
  const std::shared_ptr<SpanProcessor> counted_processor_;
  SpanProcessor* const processor_ = nullptr;  // null for a span that records nothing
  const bool ordered_ = false;                // SpanCallers::kOrdered: mu_ is never taken
  mutable std::mutex mu_;
  SpanDataPtr data_;    // guarded by mu_ (Guard); handed over (null) once ended_, or for a
                        // span that records nothing
  bool ended_ = false;  // guarded by mu_ (Guard)
};

// Span data a processor is done with (exported), given back on the thread
// that ends spans: kept, up to a bound, for the spans the thread starts
// next with StartChildCopying; `spent` is left empty.
void RecycleSpanData(std::vector<SpanDataPtr>& spent);
// The same, for data a processor took by value.
void RecycleSpanData(std::vector<SpanData>& spent);
// Spent span data kept for this thread at most, in each of its two pools:
// as many as a batching processor queues by default, so a thread whose
// spans wait in a full queue gets all of them back and allocates none.
inline constexpr size_t kRecycledSpans = 2048;
// Span data holding more heap than this (a long attribute, many events) is
// freed, not kept: the pools' memory stays bounded whatever spans carried.
inline constexpr size_t kRecycledSpanBytes = 8192;
// The heap a thread's pools keep at most, all spans together.
inline constexpr size_t kRecycledBytes = 4 << 20;

// A context carrying `span` (the parent of spans started under it).
base::Context ContextWithSpan(const base::Context& parent, std::shared_ptr<Span> span);
// A context carrying a remote parent span context.
base::Context ContextWithRemoteSpanContext(const base::Context& parent, SpanContext remote);
// The span a context carries, or a span that ignores every call (with the
// remote parent's context when the context carries one).
std::shared_ptr<Span> SpanFromContext(const base::Context& ctx);

class Tracer {
 public:
  Tracer(std::shared_ptr<const InstrumentationScope> scope,
         std::shared_ptr<SpanProcessor> processor);

  // Starts a span under the span in `ctx` (a new trace without one) and
  // returns a context carrying it, and the span.
  std::pair<base::Context, std::shared_ptr<Span>> Start(const base::Context& ctx, std::string name,
                                                        Attributes attributes = {});
  // Starts a span under `parent` (a new trace when it is null or invalid),
  // at `start_unix_nano` (0: now).
  std::shared_ptr<Span> StartChild(const Span* parent, std::string name, Attributes attributes = {},
                                   uint64_t start_unix_nano = 0);
  // The same, with the name and attributes copied into the storage of a
  // span this thread's processor handed back (RecycleSpanData), so a
  // tracer that starts many spans allocates little more than the span.
  // `attribute_room`: attributes the span will hold in all, when more are
  // added later. `first_event`, when given, is the span's first event, at
  // its start.
  // `callers`: SpanCallers::kOrdered for a span only its starter calls (and
  // only while it keeps this tracer alive).
  std::shared_ptr<Span> StartChildCopying(const Span* parent, std::string_view name,
                                          AttributeViews attributes, uint64_t start_unix_nano = 0,
                                          size_t attribute_room = 0,
                                          const std::string* first_event = nullptr,
                                          SpanCallers callers = SpanCallers::kAny);
  const InstrumentationScope& Scope() const { return *scope_; }

 private:
  const std::shared_ptr<const InstrumentationScope> scope_;
  const std::shared_ptr<SpanProcessor> processor_;
};

// The W3C Trace Context "traceparent" header of a span context
// ("00-<trace id>-<span id>-<flags>"), and back (a remote context).
std::string FormatTraceparent(const SpanContext& context);
std::optional<SpanContext> ParseTraceparent(std::string_view header);

// Unix time now, in nanoseconds, from the fast wall clock (base::FastSystemNow).
uint64_t NowUnixNano();

}  // namespace morvex::telemetry::otel
