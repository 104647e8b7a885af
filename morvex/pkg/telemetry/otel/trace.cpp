#include "morvex/pkg/telemetry/otel/trace.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "base/timex/fast_clock.h"
#include "morvex/pkg/telemetry/otel/sdk.h"

namespace morvex::telemetry::otel {

namespace trace_detail {

constexpr char kHexDigits[] = "0123456789abcdef";

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  std::string out(N * 2, '0');
  for (size_t i = 0; i < N; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xf];
  }
  return out;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <size_t N>
std::optional<std::array<uint8_t, N>> FromHex(std::string_view text) {
  if (text.size() != N * 2) return std::nullopt;
  std::array<uint8_t, N> out{};
  bool zero = true;
  for (size_t i = 0; i < N; ++i) {
    int high = Nibble(text[2 * i]);
    int low = Nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high << 4 | low);
    zero = zero && out[i] == 0;
  }
  if (zero) return std::nullopt;
  return out;
}

// Ids are whole words: or-ed together, they answer without a loop.
template <size_t N>
bool NonZero(const std::array<uint8_t, N>& bytes) {
  static_assert(N % 8 == 0);
  uint64_t any = 0;
  for (size_t i = 0; i < N; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  return any != 0;
}

// A per-thread generator of ids (SplitMix64, seeded once from the system):
// a few multiplications a word. Ids need to be unlikely to meet, not to be
// guessed.
uint64_t RandomWord() {
  thread_local uint64_t state =
      uint64_t{std::random_device{}()} << 32 ^ uint64_t { std::random_device{}() };
  uint64_t word = state += 0x9e3779b97f4a7c15;
  word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9;
  word = (word ^ (word >> 27)) * 0x94d049bb133111eb;
  return word ^ (word >> 31);
}

// Fills `bytes` with random bytes, never all zero.
template <size_t N>
void Randomize(std::array<uint8_t, N>& bytes) {
  static_assert(N % 8 == 0);
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t word = RandomWord();
      std::memcpy(bytes.data() + i, &word, 8);
    }
  } while (!NonZero(bytes));
}

inline const base::ContextKey<std::shared_ptr<Span>> kSpanKey{"otel span"};

const std::shared_ptr<Span>& InvalidSpan() {
  static const auto* span = new std::shared_ptr<Span>(std::make_shared<Span>(SpanContext{}));
  return *span;
}

// Spent span data for the spans this thread starts next, in two pools by
// the attributes they held: a span that will hold many takes storage that
// held as many, whose keys and value types most likely match position by
// position, so copying over them is a comparison and a few stores.
constexpr size_t kManyAttributes = 6;
struct RecycledSpan {
  SpanDataPtr data;
  size_t held_bytes = 0;
};
struct RecycledPools {
  std::vector<RecycledSpan> few, many;
  size_t held_bytes = 0;  // of both pools, at most kRecycledBytes
};
RecycledPools& Recycled() {
  thread_local RecycledPools pools;
  return pools;
}

// Spent data comes back cold: a queue's worth of spans ended since it was
// last touched, more than the core's cache holds. A pool serves its back
// entry next, so the entries nearest the back are asked for ahead of their
// turn, a stage at each take: the data itself, then (once it is in) the
// buffers it points to, then the heap of the texts those hold. A span
// starts about a microsecond after the one before, time enough for each
// stage to arrive.
constexpr size_t kCacheLine = 64;
void PrefetchLines(const void* at, size_t bytes) {
  auto first = reinterpret_cast<uintptr_t>(at) & ~(kCacheLine - 1);
  auto end = reinterpret_cast<uintptr_t>(at) + bytes;
  for (uintptr_t line = first; line < end; line += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
  }
}
void PrefetchText(const std::string& text) {
  if (text.capacity() > std::string().capacity()) PrefetchLines(text.data(), text.size() + 1);
}
// The stages, from the data's own lines to its texts' heap.
void PrefetchData(const SpanData& data) { PrefetchLines(&data, sizeof(SpanData)); }
void PrefetchBuffers(const SpanData& data) {
  PrefetchLines(data.held.data(), data.held.size() * sizeof(HeldAttribute));
  PrefetchLines(data.links.data(), data.links.size() * sizeof(SpanLink));
  PrefetchLines(data.events.data(), data.events.size() * sizeof(SpanEvent));
}
void PrefetchTexts(const SpanData& data) {
  for (const HeldAttribute& held : data.held) {
    PrefetchText(held.key);
    PrefetchText(held.text);
  }
  for (const SpanEvent& event : data.events) PrefetchText(event.name);
}
// After a take or a refill of `pool`: each of the three entries nearest its
// back one stage further.
void PrefetchNext(const std::vector<RecycledSpan>& pool) {
  size_t size = pool.size();
  if (size >= 1) PrefetchTexts(*pool[size - 1].data);
  if (size >= 2) PrefetchBuffers(*pool[size - 2].data);
  if (size >= 3) PrefetchData(*pool[size - 3].data);
}

// The storage of spans (each with its shared count, in one block) let go on
// this thread, for the spans it starts next: once a thread has let a few
// go, starting a span allocates nothing. A block goes to the list of the
// thread that lets its span go; past the bound, or while that thread exits,
// it goes back to the allocator.
constexpr size_t kSpareSpanBlocks = 256;
thread_local bool span_blocks_closed = false;  // set as the thread's lists go
template <size_t Size>
struct SpanBlocks {
  std::array<void*, kSpareSpanBlocks> spare;
  size_t count = 0;
  ~SpanBlocks() {
    span_blocks_closed = true;
    for (size_t i = 0; i < count; ++i) ::operator delete(spare[i], Size);
    count = 0;
  }
};
template <size_t Size>
SpanBlocks<Size>& Blocks() {
  thread_local SpanBlocks<Size> blocks;
  return blocks;
}

// Allocates a span's block (one object) from the thread's list when it
// has one; anything else from the allocator.
template <typename T>
struct SpanAllocator {
  using value_type = T;
  SpanAllocator() = default;
  template <typename U>
  SpanAllocator(const SpanAllocator<U>&) {}  // NOLINT: rebinding converts implicitly
  T* allocate(size_t n) {
    if (n == 1 && !span_blocks_closed) {
      SpanBlocks<sizeof(T)>& blocks = Blocks<sizeof(T)>();
      if (blocks.count > 0) return static_cast<T*>(blocks.spare[--blocks.count]);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* block, size_t n) {
    if (n == 1 && !span_blocks_closed) {
      SpanBlocks<sizeof(T)>& blocks = Blocks<sizeof(T)>();
      if (blocks.count < kSpareSpanBlocks) {
        blocks.spare[blocks.count++] = block;
        return;
      }
    }
    std::allocator<T>().deallocate(block, n);
  }
  template <typename U>
  bool operator==(const SpanAllocator<U>&) const {
    return true;
  }
};

template <typename... Args>
std::shared_ptr<Span> NewSpan(Args&&... args) {
  return std::allocate_shared<Span>(SpanAllocator<Span>(), std::forward<Args>(args)...);
}

// Spent storage most often held a text of the same length in the same
// place (an id, a state diff, a span name): its bytes are overwritten in
// place, without the checks of a string append.
void CopyText(std::string& into, std::string_view text) {
  if (into.size() == text.size()) {
    if (!text.empty()) std::memmove(into.data(), text.data(), text.size());
    return;
  }
  into.clear();
  into.append(text);
}

// The heap a string holds beyond its own bytes.
size_t HeapOf(const std::string& text) {
  constexpr size_t kInline = std::string().capacity();
  return text.capacity() > kInline ? text.capacity() : 0;
}

// CopyText into a held key or text, counting what its buffer grew by.
void CopyHeld(std::string& into, std::string_view text, size_t& heap_bytes) {
  if (into.size() == text.size()) {
    CopyText(into, text);  // the buffer stays as it is
    return;
  }
  size_t before = HeapOf(into);
  CopyText(into, text);
  heap_bytes = heap_bytes - before + HeapOf(into);
}

// Moves a string into a held key or text, counting the heap it brings.
void MoveHeld(std::string& into, std::string&& text, size_t& heap_bytes) {
  heap_bytes -= HeapOf(into);
  into = std::move(text);
  heap_bytes += HeapOf(into);
}

// Holds a viewed value; a text keeps the buffer held there (and so does a
// value of another type, for a later text).
void HoldValue(HeldAttribute& into, const AttributeView& from, size_t& heap_bytes) {
  into.type = static_cast<uint8_t>(from.value.index());
  switch (from.value.index()) {
    case 0:
      into.number = std::get<bool>(from.value);
      break;
    case 1:
      into.number = std::get<int64_t>(from.value);
      break;
    case 2:
      into.real = std::get<double>(from.value);
      break;
    default:
      CopyHeld(into.text, std::get<std::string_view>(from.value), heap_bytes);
  }
}

// Holds a given value, a text moved in.
void HoldValue(HeldAttribute& into, AttributeValue&& value, size_t& heap_bytes) {
  into.type = static_cast<uint8_t>(value.index());
  if (const auto* flag = std::get_if<bool>(&value)) {
    into.number = *flag;
  } else if (const auto* number = std::get_if<int64_t>(&value)) {
    into.number = *number;
  } else if (const auto* real = std::get_if<double>(&value)) {
    into.real = *real;
  } else {
    MoveHeld(into.text, std::move(std::get<std::string>(value)), heap_bytes);
  }
}

// Whether two texts are the same; attribute keys are short, and a key held
// in recycled storage most often matches the one copied over it, so up to
// 16 bytes compare as two overlapping words, without a call.
bool SameText(std::string_view a, std::string_view b) {
  size_t size = a.size();
  if (size != b.size()) return false;
  if (size >= 8 && size <= 16) {
    uint64_t a_head, b_head, a_tail, b_tail;
    std::memcpy(&a_head, a.data(), 8);
    std::memcpy(&b_head, b.data(), 8);
    std::memcpy(&a_tail, a.data() + size - 8, 8);
    std::memcpy(&b_tail, b.data() + size - 8, 8);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  return a == b;
}

// Copies views into `into` from position `count` on, over the spare
// attributes stored there, and returns the new count. Views past the limit
// are counted as dropped.
size_t CopyAttributes(std::vector<HeldAttribute>& into, size_t count, AttributeViews views,
                      uint32_t& dropped, size_t& heap_bytes) {
  for (const AttributeView& view : views) {
    if (count >= kMaxSpanAttributes) {
      ++dropped;
      continue;
    }
    if (count == into.size()) into.emplace_back();
    HeldAttribute& held = into[count++];
    held.fixed_key = view.fixed_key;
    if (view.fixed_key == nullptr && !SameText(held.key, view.key)) {
      CopyHeld(held.key, view.key, heap_bytes);
    }
    HoldValue(held, view, heap_bytes);
  }
  return count;
}

// Appends a given attribute after the `data.held_count` held ones, over
// spare storage if any, or counts it dropped past the limit.
void HoldGiven(SpanData& data, std::string&& key, AttributeValue&& value) {
  if (data.held_count >= kMaxSpanAttributes) {
    ++data.dropped_attributes;
    return;
  }
  if (data.held_count == data.held.size()) data.held.emplace_back();
  HeldAttribute& held = data.held[data.held_count++];
  held.fixed_key = nullptr;
  MoveHeld(held.key, std::move(key), data.held_heap_bytes);
  HoldValue(held, std::move(value), data.held_heap_bytes);
}

// Holds the attributes given as a list after those held.
void HoldList(SpanData& data) {
  for (KeyValue& attribute : data.attributes) {
    HoldGiven(data, std::move(attribute.key), std::move(attribute.value));
  }
  data.attributes.clear();
}

// The heap a span's data holds in its own strings and lists (their strings
// aside), roughly: what a pooled span keeps from the allocator.
size_t ListBytes(const Attributes& attributes) {
  size_t bytes = attributes.capacity() * sizeof(KeyValue);
  for (const KeyValue& attribute : attributes) {
    bytes += attribute.key.capacity();
    if (const auto* text = std::get_if<std::string>(&attribute.value)) bytes += text->capacity();
  }
  return bytes;
}
size_t HeldBytes(const SpanData& data) {
  size_t bytes = data.name.capacity() + data.status_message.capacity() +
                 ListBytes(data.attributes) + data.held.capacity() * sizeof(HeldAttribute) +
                 data.events.capacity() * sizeof(SpanEvent) +
                 data.links.capacity() * sizeof(SpanLink);
  // Events and links keep what they held until the storage is reused.
  for (const SpanEvent& event : data.events) {
    bytes += HeapOf(event.name) + ListBytes(event.attributes);
  }
  for (const SpanLink& link : data.links) bytes += ListBytes(link.attributes);
  return bytes + data.held_heap_bytes;
}

}  // namespace trace_detail

void RecycleSpanData(std::vector<SpanDataPtr>& spent) {
  trace_detail::RecycledPools& pools = trace_detail::Recycled();
  for (SpanDataPtr& data : spent) {
    bool weighed = data->ended_bytes != 0;
    bool many = weighed ? data->ended_many : data->held.size() >= trace_detail::kManyAttributes;
    std::vector<trace_detail::RecycledSpan>& pool = many ? pools.many : pools.few;
    if (pool.size() >= kRecycledSpans) continue;
    size_t bytes = weighed ? data->ended_bytes : trace_detail::HeldBytes(*data);
    data->ended_bytes = 0;
    if (bytes > kRecycledSpanBytes || pools.held_bytes + bytes > kRecycledBytes) continue;
    pools.held_bytes += bytes;
    pool.push_back({std::move(data), bytes});
  }
  spent.clear();
  // The entries nearest the backs, which the next spans take, from the start.
  for (const auto* pool : {&pools.few, &pools.many}) {
    for (size_t k = 0; k < 3 && k < pool->size(); ++k) {
      trace_detail::PrefetchData(*(*pool)[pool->size() - 1 - k].data);
    }
  }
}

void RecycleSpanData(std::vector<SpanData>& spent) {
  std::vector<SpanDataPtr> held;
  held.reserve(spent.size());
  for (SpanData& data : spent) {
    // The listed attributes go back to being held: their buffers are the
    // storage later spans copy over.
    data.held_count = 0;
    trace_detail::HoldList(data);
    data.ended_bytes = 0;
    held.push_back(std::make_unique<SpanData>(std::move(data)));
  }
  spent.clear();
  RecycleSpanData(held);
}

AttributeValue HeldAttribute::Value() const {
  switch (type) {
    case 0:
      return number != 0;
    case 1:
      return number;
    case 2:
      return real;
    default:
      return text;
  }
}

void ListAttributes(SpanData& data) {
  if (data.held_count == 0) return;
  Attributes listed;
  listed.reserve(data.held_count + data.attributes.size());
  for (size_t i = 0; i < data.held_count; ++i) {
    HeldAttribute& held = data.held[i];
    // A text moves to the list: the data is not held twice.
    if (held.type == 3) data.held_heap_bytes -= trace_detail::HeapOf(held.text);
    AttributeValue value = held.type == 3 ? AttributeValue(std::move(held.text)) : held.Value();
    listed.push_back({std::string(held.Key()), std::move(value)});
  }
  for (KeyValue& attribute : data.attributes) listed.push_back(std::move(attribute));
  data.attributes = std::move(listed);
  data.held_count = 0;
}

bool TraceId::IsValid() const { return trace_detail::NonZero(bytes); }
std::string TraceId::Hex() const { return trace_detail::Hex(bytes); }
std::optional<TraceId> TraceId::FromHex(std::string_view text) {
  auto bytes = trace_detail::FromHex<16>(text);
  if (!bytes) return std::nullopt;
  return TraceId{*bytes};
}

bool SpanId::IsValid() const { return trace_detail::NonZero(bytes); }
std::string SpanId::Hex() const { return trace_detail::Hex(bytes); }
std::optional<SpanId> SpanId::FromHex(std::string_view text) {
  auto bytes = trace_detail::FromHex<8>(text);
  if (!bytes) return std::nullopt;
  return SpanId{*bytes};
}

TraceId NewTraceId() {
  TraceId id;
  trace_detail::Randomize(id.bytes);
  return id;
}

SpanId NewSpanId() {
  SpanId id;
  trace_detail::Randomize(id.bytes);
  return id;
}

uint64_t NowUnixNano() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(base::FastSystemNow().time_since_epoch())
          .count());
}

// ---- spans ----

Span::Span(SpanData data, std::shared_ptr<SpanProcessor> processor)
    : context_(data.context),
      counted_processor_(std::move(processor)),
      processor_(counted_processor_.get()),
      data_(std::make_unique<SpanData>(std::move(data))) {
  // Held from here on: attributes set later go after these.
  trace_detail::HoldList(*data_);
}

Span::Span(SpanContext context) : context_(context), ended_(true) {}

Span::Span(const InPlace&, const SpanContext& context, std::shared_ptr<SpanProcessor> processor)
    : context_(context),
      counted_processor_(std::move(processor)),
      processor_(counted_processor_.get()),
      data_(std::make_unique<SpanData>()) {
  data_->context = context;
}

Span::Span(const InPlace&, SpanDataPtr storage, const SpanContext& context,
           const std::shared_ptr<SpanProcessor>& processor, SpanCallers callers)
    : context_(context),
      counted_processor_(callers == SpanCallers::kOrdered ? nullptr : processor),
      processor_(processor.get()),
      ordered_(callers == SpanCallers::kOrdered),
      data_(std::move(storage)) {
  data_->context = context;
}

void Span::AppendLocked(std::string&& key, AttributeValue&& value) {
  trace_detail::HoldGiven(*data_, std::move(key), std::move(value));
}

void Span::SetLocked(std::string&& key, AttributeValue&& value) {
  for (size_t i = 0; i < data_->held_count; ++i) {
    HeldAttribute& held = data_->held[i];
    if (held.Key() == key) {
      trace_detail::HoldValue(held, std::move(value), data_->held_heap_bytes);
      return;
    }
  }
  AppendLocked(std::move(key), std::move(value));
}

void Span::SetAttribute(std::string key, AttributeValue value) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  SetLocked(std::move(key), std::move(value));
}

void Span::SetAttributes(Attributes attributes) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  for (KeyValue& attribute : attributes) {
    SetLocked(std::move(attribute.key), std::move(attribute.value));
  }
}

void Span::AddNewAttributes(Attributes attributes) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  [[maybe_unused]] auto held = data_->held.begin();
  for (KeyValue& attribute : attributes) {
    assert(std::none_of(held, held + static_cast<long>(data_->held_count),
                        [&](const HeldAttribute& kept) { return kept.Key() == attribute.key; }));
    AppendLocked(std::move(attribute.key), std::move(attribute.value));
  }
}

void Span::AppendCopyingLocked(AttributeViews attributes) {
#ifndef NDEBUG
  auto held = data_->held.begin();
  for (const AttributeView& attribute : attributes) {
    assert(std::none_of(held, held + static_cast<long>(data_->held_count),
                        [&](const HeldAttribute& kept) { return kept.Key() == attribute.key; }));
  }
#endif
  data_->held_count =
      trace_detail::CopyAttributes(data_->held, data_->held_count, attributes,
                                   data_->dropped_attributes, data_->held_heap_bytes);
}

void Span::AddNewAttributesCopying(AttributeViews attributes) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  AppendCopyingLocked(attributes);
}

void Span::AddNewAttributesAndLinks(AttributeViews attributes, std::span<const SpanContext> links) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  AppendCopyingLocked(attributes);
  for (const SpanContext& link : links) LinkLocked(link, {});
}

void Span::AddEvent(std::string name, Attributes attributes, uint64_t time_unix_nano) {
  if (!processor_) return;
  uint64_t at = time_unix_nano != 0 ? time_unix_nano : NowUnixNano();
  Guard lock(*this);
  if (ended_) return;
  if (data_->events.size() >= kMaxSpanEvents) {
    ++data_->dropped_events;
    return;
  }
  data_->events.push_back({std::move(name), at, std::move(attributes)});
}

void Span::LinkLocked(const SpanContext& context, Attributes&& attributes) {
  if (!context.IsValid()) return;
  if (data_->links.size() >= kMaxSpanLinks) {
    ++data_->dropped_links;
    return;
  }
  data_->links.push_back({context, std::move(attributes)});
}

void Span::AddLink(const SpanContext& context, Attributes attributes) {
  if (!processor_ || !context.IsValid()) return;
  Guard lock(*this);
  if (ended_) return;
  LinkLocked(context, std::move(attributes));
}

void Span::SetStatus(StatusCode code, std::string message) {
  if (!processor_) return;
  Guard lock(*this);
  if (ended_) return;
  data_->status = code;
  data_->status_message = code == StatusCode::kError ? std::move(message) : std::string();
}

void Span::End(uint64_t end_unix_nano) {
  if (!processor_) return;
  uint64_t now = end_unix_nano != 0 ? end_unix_nano : NowUnixNano();
  SpanDataPtr data;
  {
    Guard lock(*this);
    if (ended_) return;
    ended_ = true;
    // Never before the start: a span is not exported with a negative
    // length, whichever clock its caller read.
    data_->end_unix_nano = std::max(now, data_->start_unix_nano);
    // Weighed while it is at hand: the pool it goes back to would read it cold.
    data_->ended_bytes = trace_detail::HeldBytes(*data_);
    data_->ended_many = data_->held.size() >= trace_detail::kManyAttributes;
    data = std::move(data_);
  }
  processor_->OnEndPooled(std::move(data));
}

bool Span::Ended() const {
  Guard lock(*this);
  return ended_;
}

base::Context ContextWithSpan(const base::Context& parent, std::shared_ptr<Span> span) {
  return base::WithValue(parent, trace_detail::kSpanKey, std::move(span));
}

base::Context ContextWithRemoteSpanContext(const base::Context& parent, SpanContext remote) {
  remote.remote = true;
  return ContextWithSpan(parent, std::make_shared<Span>(remote));
}

std::shared_ptr<Span> SpanFromContext(const base::Context& ctx) {
  std::shared_ptr<const std::shared_ptr<Span>> held = ctx.Value(trace_detail::kSpanKey);
  if (held == nullptr || *held == nullptr) return trace_detail::InvalidSpan();
  return *held;
}

Tracer::Tracer(std::shared_ptr<const InstrumentationScope> scope,
               std::shared_ptr<SpanProcessor> processor)
    : scope_(std::move(scope)), processor_(std::move(processor)) {}

std::pair<base::Context, std::shared_ptr<Span>> Tracer::Start(const base::Context& ctx,
                                                              std::string name,
                                                              Attributes attributes) {
  std::shared_ptr<Span> span =
      StartChild(SpanFromContext(ctx).get(), std::move(name), std::move(attributes));
  return {ContextWithSpan(ctx, span), span};
}

std::shared_ptr<Span> Tracer::StartChild(const Span* parent_span, std::string name,
                                         Attributes attributes, uint64_t start_unix_nano) {
  SpanContext parent = parent_span != nullptr ? parent_span->Context() : SpanContext{};
  SpanContext context;
  context.trace_id = parent.IsValid() ? parent.trace_id : NewTraceId();
  context.span_id = NewSpanId();
  context.trace_flags = kTraceFlagSampled;
  // Built in place: nobody else sees the span before it is returned.
  auto span = trace_detail::NewSpan(Span::InPlace(), context, processor_);
  SpanData& data = *span->data_;
  data.name = std::move(name);
  data.scope = scope_;
  if (parent.IsValid()) {
    data.parent_span_id = parent.span_id;
    data.parent_remote = parent.remote;
  }
  data.start_unix_nano = start_unix_nano != 0 ? start_unix_nano : NowUnixNano();
  data.attributes = std::move(attributes);
  trace_detail::HoldList(data);
  return span;
}

std::shared_ptr<Span> Tracer::StartChildCopying(const Span* parent_span, std::string_view name,
                                                AttributeViews attributes, uint64_t start_unix_nano,
                                                size_t attribute_room,
                                                const std::string* first_event,
                                                SpanCallers callers) {
  SpanContext parent = parent_span != nullptr ? parent_span->Context() : SpanContext{};
  SpanContext context;
  context.trace_id = parent.IsValid() ? parent.trace_id : NewTraceId();
  context.span_id = NewSpanId();
  context.trace_flags = kTraceFlagSampled;
  // Spent data, every field set again; its strings and lists keep their
  // buffers, and its attributes are spare storage for the new ones.
  trace_detail::RecycledPools& pools = trace_detail::Recycled();
  bool many = std::max(attribute_room, attributes.size()) >= trace_detail::kManyAttributes;
  std::vector<trace_detail::RecycledSpan>* recycled = many ? &pools.many : &pools.few;
  if (recycled->empty()) recycled = many ? &pools.few : &pools.many;
  SpanDataPtr storage;
  if (recycled->empty()) {
    storage = std::make_unique<SpanData>();
  } else {
    pools.held_bytes -= recycled->back().held_bytes;
    storage = std::move(recycled->back().data);
    recycled->pop_back();
    trace_detail::PrefetchNext(*recycled);
  }
  std::shared_ptr<Span> span =
      trace_detail::NewSpan(Span::InPlace(), std::move(storage), context, processor_, callers);
  // Nobody else sees the span before it is returned.
  SpanData& data = *span->data_;
  data.parent_span_id = SpanId{};
  data.parent_remote = false;
  data.kind = 1;
  data.end_unix_nano = 0;
  data.links.clear();
  data.status = StatusCode::kUnset;
  data.status_message.clear();
  data.attributes.clear();
  data.dropped_attributes = 0;
  data.dropped_events = 0;
  data.dropped_links = 0;
  trace_detail::CopyText(data.name, name);
  // Compared first: the same scope again costs no count.
  if (data.scope != scope_) data.scope = scope_;
  if (parent.IsValid()) {
    data.parent_span_id = parent.span_id;
    data.parent_remote = parent.remote;
  }
  data.start_unix_nano = start_unix_nano != 0 ? start_unix_nano : NowUnixNano();
  size_t room = std::min(std::max(attribute_room, attributes.size()), kMaxSpanAttributes);
  if (data.held.capacity() < room) data.held.reserve(room);
  data.held_count = trace_detail::CopyAttributes(data.held, 0, attributes, data.dropped_attributes,
                                                 data.held_heap_bytes);
  if (first_event == nullptr) {
    data.events.clear();
  } else {
    // Over the first spent event, whose text keeps its buffer.
    if (data.events.empty()) data.events.emplace_back();
    data.events.resize(1);
    SpanEvent& event = data.events.front();
    trace_detail::CopyText(event.name, *first_event);
    event.time_unix_nano = data.start_unix_nano;
    event.attributes.clear();
  }
  return span;
}

std::string FormatTraceparent(const SpanContext& context) {
  std::string flags = trace_detail::Hex(std::array<uint8_t, 1>{context.trace_flags});
  return "00-" + context.trace_id.Hex() + "-" + context.span_id.Hex() + "-" + flags;
}

std::optional<SpanContext> ParseTraceparent(std::string_view header) {
  // "00-" 32 "-" 16 "-" 2
  if (header.size() != 55 || header.substr(0, 3) != "00-" || header[35] != '-' ||
      header[52] != '-') {
    return std::nullopt;
  }
  std::optional<TraceId> trace = TraceId::FromHex(header.substr(3, 32));
  std::optional<SpanId> span = SpanId::FromHex(header.substr(36, 16));
  auto flags = trace_detail::FromHex<1>(header.substr(53, 2));
  if (!trace || !span) return std::nullopt;
  return SpanContext{*trace, *span, flags ? (*flags)[0] : uint8_t{0}, true};
}

}  // namespace morvex::telemetry::otel
