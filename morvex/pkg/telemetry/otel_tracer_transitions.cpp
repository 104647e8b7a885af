#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/telemetry/otel_tracer.h"
#include "morvex/pkg/telemetry/otel_tracer_internal.h"

// The tracer's transition hooks: a span per transition, with its states'
// activations linked and its diff, time and step count added at its end.
namespace morvex::telemetry {
namespace otel_tracer_transitions_detail {  // this file's helpers; a unity batch keeps them apart

// The keys of transition and state spans, made once: a key copied from
// here is a short copy, never a measured C string.
enum KeyName {
  kTxId,
  kTimeBefore,
  kMutation,
  kStatesDiff,
  kTimeAfter,
  kAccepted,
  kAuto,
  kStepsCount
};
// Never destroyed: machines may still trace while the process exits.
const std::string* const kKeys =
    new std::string[]{"tx_id",      "time_before", "mutation", "states_diff",
                      "time_after", "accepted",    "auto",     "steps_count"};
inline const std::string& Key(KeyName name) { return kKeys[name]; }

// An attribute of one of those keys, which spans hold by pointer.
template <typename Value>
otel::AttributeView KeyView(KeyName name, Value value) {
  return {Key(name), value, &Key(name)};
}

// Appends a machine's index in decimal.
void AppendIndex(std::string& out, int index) {
  char digits[16];
  auto [end, err] = std::to_chars(digits, digits + sizeof digits, index);
  out.append(digits, end);
}

// The mutation text over the record's names (and the transition span's
// name, "<index>: <text>"), from the texts it made last when the kind and
// called positions are the same. Call with the record's lock.
const OtelMachineData::KnownText& KnownMutationText(const machine::Transition& tx,
                                                    OtelMachineData& record) {
  static const auto* const kNone = new OtelMachineData::KnownText();
  if (!tx.mutation) return *kNone;
  const machine::Mutation& mutation = *tx.mutation;
  // Called lists are a few positions: compared in place, without a call.
  auto same_called = [&](const std::vector<int>& called) {
    if (called.size() != mutation.called.size()) return false;
    for (size_t i = 0; i < called.size(); ++i) {
      if (called[i] != mutation.called[i]) return false;
    }
    return true;
  };
  for (const OtelMachineData::KnownText& known : record.knownTexts) {
    if (known.gen == record.namesGen && known.type == mutation.type &&
        known.index == record.Index && same_called(known.called)) {
      return known;
    }
  }
  size_t slot = record.knownTexts.size();
  if (slot < OtelMachineData::kKnownTexts) {
    record.knownTexts.emplace_back();
  } else {
    slot = record.knownTextsNext;
    record.knownTextsNext = (slot + 1) % OtelMachineData::kKnownTexts;
  }
  OtelMachineData::KnownText& known = record.knownTexts[slot];
  known.type = mutation.type;
  known.called = mutation.called;
  known.gen = record.namesGen;
  known.index = record.Index;
  known.text = mutation.StringFromIndex(record.names);
  known.name.clear();
  AppendIndex(known.name, record.Index);
  known.name += ": ";
  known.name += known.text;
  return known;
}

bool Contains(const machine::S& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool Contains(std::span<const int> list, int position) {
  return std::find(list.begin(), list.end(), position) != list.end();
}

// Positions over the record's names, reused by each thread's transitions.
// `before` and `target` view the transition's own lists, or `by_name`.
struct Positions {
  std::span<const int> before, target;
  std::vector<int> by_name, added, removed, again;
  std::vector<otel::SpanContext> links;  // from the transition's span
  std::string diff;                      // its states_diff
};
Positions& Scratch() {
  thread_local Positions positions;
  return positions;
}

// The transition's target and the states active before it as positions in
// the record's names: those the transition carries while live, else its
// lists by name. Call with the record's lock.
void TransitionPositions(const machine::Transition& tx, const OtelMachineData& record,
                         Positions& out) {
  auto position = [&](const std::string& name) {
    auto at = std::find(record.names.begin(), record.names.end(), name);
    return at == record.names.end() ? -1 : static_cast<int>(at - record.names.begin());
  };
  // Read in place: the transition does not change them while its hooks run.
  if (tx.live.load(std::memory_order_acquire) && tx.cache_states_before.load() == nullptr) {
    out.before = tx.before_positions;
  } else {
    out.by_name.clear();
    for (const std::string& name : tx.StatesBefore()) out.by_name.push_back(position(name));
    out.before = out.by_name;
  }
  out.target = {};
  if (tx.mach_api == nullptr) return;
  const std::vector<int>& target = tx.target_indexes;
  if (std::find(target.begin(), target.end(), -1) == target.end()) out.target = target;
}

// Whether the target holds "Exception" (no target while an index is -1).
bool TargetsException(const machine::Transition& tx, const OtelMachineData& record) {
  if (record.exceptionAt < 0 || tx.mach_api == nullptr) return false;
  bool found = false;
  for (int index : tx.target_indexes) {
    if (index == -1) return false;
    found = found || index == record.exceptionAt;
  }
  return found;
}

// Whether two transition ids are the same: of one length (16 digits), they
// compare as two words, without a call.
inline bool SameTxId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() != 16) return a == b;
  uint64_t a_words[2], b_words[2];
  std::memcpy(a_words, a.data(), 16);
  std::memcpy(b_words, b.data(), 16);
  return ((a_words[0] ^ b_words[0]) | (a_words[1] ^ b_words[1])) == 0;
}

// The record TransitionInit found for a transition, for the hooks that
// follow it on this thread (the engine calls a transition's hooks one after
// another; it reuses its records, so the id tells transitions apart). Kept
// from TransitionInit to TransitionEnd.
struct TxRecord {
  const void* tracer = nullptr;
  const machine::Transition* tx = nullptr;
  std::string id;
  std::shared_ptr<OtelMachineData> record;
};
TxRecord& LastTxRecord() {
  thread_local TxRecord last;
  return last;
}

// Transition and state spans are called only under their record's lock,
// and reach nobody else (links and parents take their contexts alone).
constexpr otel::SpanCallers kOrdered = otel::SpanCallers::kOrdered;

// The attributes TransitionFinals adds to a transition span.
constexpr size_t kSummaryAttributes = 5;

// The texts a transition span is started with, reused by each thread's
// transitions.
struct SpanText {
  std::string name;
  std::vector<std::string> arg_keys;
  std::vector<otel::AttributeView> views;
};
SpanText& Text() {
  thread_local SpanText text;
  return text;
}

}  // namespace otel_tracer_transitions_detail

void OtelMachTracer::TransitionInit(const std::shared_ptr<machine::Transition>& tx) {
  using namespace otel_tracer_transitions_detail;
  machine::Api* mach = tx->mach_api;
  std::string mach_id = mach != nullptr ? mach->Id() : "";
  std::lock_guard registry(machines_mx_);
  if (ended_.load()) {
    Diag("[otel] TransitionInit: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id));
    return;
  }
  // The registry stays locked: the record it holds stays, unshared.
  const std::shared_ptr<OtelMachineData>& record = RegisteredRecord(mach_id);
  bool traced = !opts_.SkipTransitions && !(opts_.SkipAuto && tx->IsAuto());

  // The arguments, mapped before the record is locked (the mapper is the
  // machine's); a health transition's are mapped for nothing.
  std::map<std::string, std::string> args;
  if (traced && !opts_.SkipLogArgs && mach != nullptr && tx->mutation) {
    std::optional<std::map<std::string, std::string>> mapped;
    if (mach->SemLogger().MapArgs(tx->mutation->args, mapped) && mapped) args = std::move(*mapped);
  }

  std::unique_lock lock(record->mx);
  // The names first: the health check reads positions over them.
  if (!record->Ended) internal::RefreshNames(*record, mach, tx->time_before.size());
  if (Health(*tx, *record)) return;
  TxRecord& remembered = LastTxRecord();
  remembered.tracer = this;
  remembered.tx = tx.get();
  remembered.id.assign(tx->id);
  remembered.record = record;
  if (record->Ended) {
    lock.unlock();
    Diag("[otel] TransitionInit: machine %s already ended", machine::MakeLogValues(mach_id));
    return;
  }
  if (!traced) return;

  // The transition that caused this one, among its machine's latest, oldest
  // first (each record's txHist is written only here, under machines_mx_,
  // which is held).
  otel::SpanContext link;
  if (const auto& source = tx->mutation ? tx->mutation->source : nullptr;
      source != nullptr && !source->mach_id.empty() && !source->tx_id.empty()) {
    if (auto found = machines_.find(source->mach_id); found != machines_.end()) {
      const OtelMachineData& from = *found->second;
      size_t count = from.txHist.size();
      size_t oldest = count < kOtelTxHistory ? 0 : from.txHistNext;
      for (size_t k = 0; k < count; ++k) {
        const OtelTxHist& entry = from.txHist[(oldest + k) % count];
        if (entry.Id == source->tx_id) {
          link = entry.Context;
          break;
        }
      }
    }
  }

  const OtelMachineData::KnownText& known =
      otel_tracer_transitions_detail::KnownMutationText(*tx, *record);
  const std::string& mutation = known.text;
  base::Error err;
  bool exception = otel_tracer_transitions_detail::TargetsException(*tx, *record);
  if (exception && tx->mutation) {
    auto [parsed, ok] = machine::ParseArgsCheck<machine::AException>(tx->mutation->args);
    if (ok && parsed) err = parsed->err;
  }
  // "%d: %s" with the index and the mutation text, "!" in front for an
  // exception: made with the text, but for that.
  SpanText& text = Text();
  std::string_view name = known.name;
  if (exception || name.empty()) {
    text.name.clear();
    if (exception) text.name += '!';
    AppendIndex(text.name, record->Index);
    text.name += ": ";
    text.name += mutation;
    name = text.name;
  }
  // Views of what the span copies: its strings keep the buffers of a span
  // this thread ended before.
  std::string error = err ? err.Message() : std::string();
  // The attributes every transition span has, in place; the list only
  // when arguments follow them.
  const otel::AttributeView head[] = {
      KeyView(kTxId, std::string_view(tx->id)),
      KeyView(kTimeBefore, static_cast<int64_t>(tx->time_before.Sum())),
      KeyView(kMutation, std::string_view(mutation)),
      {"error", std::string_view(error)}};
  otel::AttributeViews views(head, err ? 4 : 3);
  if (!args.empty()) {
    text.arg_keys.resize(args.size());
    text.views.assign(views.begin(), views.end());
    size_t arg = 0;
    for (const auto& [key, value] : args) {
      std::string& arg_key = text.arg_keys[arg++];
      arg_key.assign("args.");
      arg_key += key;
      text.views.push_back({arg_key, std::string_view(value)});
    }
    views = text.views;
  }
  // Room for what TransitionFinals adds, so the list grows once.
  // Called only under the record's lock: the span takes none of its own.
  std::shared_ptr<otel::Span> span = tracer_->StartChildCopying(
      record->txGroup.get(), name, views, 0, views.size() + kSummaryAttributes, nullptr, kOrdered);
  if (link.IsValid()) span->AddLink(link);
  if (record->txHist.size() < kOtelTxHistory) {
    record->txHist.push_back({tx->id, span->Context()});
  } else {
    OtelTxHist& oldest = record->txHist[record->txHistNext];
    oldest.Id.assign(tx->id);
    oldest.Context = span->Context();
    record->txHistNext = (record->txHistNext + 1) % kOtelTxHistory;
  }
  record->txTrace = std::move(span);
  record->txOf = tx.get();
  record->txMutation.assign(mutation);
  record->txNamesGen = record->namesGen;
}

std::unique_lock<std::mutex> OtelMachTracer::LockTxRecord(const machine::Transition& tx,
                                                          std::shared_ptr<OtelMachineData>& found,
                                                          OtelMachineData*& record) {
  // The record TransitionInit found, while it has not ended: still the one
  // registered for the machine (disposal ends a record before it leaves the
  // registry), so what a lookup would find.
  otel_tracer_transitions_detail::TxRecord& remembered =
      otel_tracer_transitions_detail::LastTxRecord();
  if (remembered.tracer == this && remembered.tx == &tx && remembered.record != nullptr &&
      otel_tracer_transitions_detail::SameTxId(remembered.id, tx.id)) {
    record = remembered.record.get();
    std::unique_lock lock(record->mx);
    if (!record->Ended) return lock;
  }
  found = GetMachineData(tx.mach_api != nullptr ? tx.mach_api->Id() : "");
  record = found.get();
  return std::unique_lock(record->mx);
}

void OtelMachTracer::TransitionFinals(const std::shared_ptr<machine::Transition>& tx) {
  using namespace otel_tracer_transitions_detail;
  machine::Api* mach = tx->mach_api;
  auto mach_id = [&] { return mach != nullptr ? mach->Id() : std::string(); };
  if (ended_.load()) {
    Diag("[otel] TransitionEnd: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id()));
    return;
  }
  if (!tx->is_accepted.load()) return;
  std::shared_ptr<OtelMachineData> found;
  OtelMachineData* record = nullptr;
  std::unique_lock lock = LockTxRecord(*tx, found, record);
  // TransitionInit remembers no health transition: found empty, it is none.
  if (found != nullptr && Health(*tx, *record)) return;
  if (record->Ended) {
    Diag("[otel] TransitionEnd: machine %s already ended", machine::MakeLogValues(mach_id()));
    return;
  }
  internal::RefreshNames(*record, mach, tx->time_after.size());
  const machine::S& names = record->names;
  auto known = [&](int position) {
    return position >= 0 && static_cast<size_t>(position) < names.size();
  };
  auto allowed = [&](int position) {
    uint8_t& answer = record->allowed[static_cast<size_t>(position)];
    if (answer == 0) {
      answer = AllowedState(record->ID, names[static_cast<size_t>(position)]) ? 1 : 2;
    }
    return answer == 1;
  };

  // What changed: added in target order, removed in the order before.
  otel_tracer_transitions_detail::Positions& at = otel_tracer_transitions_detail::Scratch();
  otel_tracer_transitions_detail::TransitionPositions(*tx, *record, at);
  at.added.clear();
  at.removed.clear();
  for (int position : at.target) {
    if (known(position) && !Contains(at.before, position)) at.added.push_back(position);
  }
  for (int position : at.before) {
    if (known(position) && !Contains(at.target, position)) at.removed.push_back(position);
  }
  if (!at.added.empty() && !at.removed.empty() &&
      std::none_of(at.added.begin(), at.added.end(), allowed) &&
      std::none_of(at.removed.begin(), at.removed.end(), allowed)) {
    return;
  }
  // States activated again (their tick grew by more than one), by name.
  at.again.clear();
  // A tick past a time's end is 0, as Time::Tick has it. Viewed once: the
  // lists the loop appends to cannot move them.
  auto tick = [](std::span<const uint64_t> time, size_t i) {
    return i < time.size() ? time[i] : 0;
  };
  const std::span<const uint64_t> ticks_before(tx->time_before), ticks_after(tx->time_after);
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t was = tick(ticks_before, i);
    uint64_t is = tick(ticks_after, i);
    if (is > was + 1 && !Contains(at.added, static_cast<int>(i))) {
      at.again.push_back(static_cast<int>(i));
    }
  }
  if (!at.again.empty()) {
    std::sort(at.again.begin(), at.again.end(), [&](int a, int b) {
      return names[static_cast<size_t>(a)] < names[static_cast<size_t>(b)];
    });
    at.added.insert(at.added.end(), at.again.begin(), at.again.end());
  }

  // The mutation's text as TransitionInit made it, over the same names, or
  // else as the record knows it over its names now.
  const OtelTxHist* latest =
      record->txHist.empty()
          ? nullptr
          : &record
                 ->txHist[(record->txHistNext + record->txHist.size() - 1) % record->txHist.size()];
  bool same = record->txTrace != nullptr && record->txOf == tx.get() &&
              record->txNamesGen == record->namesGen && latest != nullptr &&
              SameTxId(latest->Id, tx->id);
  const std::string& mutation =
      same ? record->txMutation
           : otel_tracer_transitions_detail::KnownMutationText(*tx, *record).text;

  // One moment for every span this hook ends, starts or annotates.
  uint64_t now = otel::NowUnixNano();
  const std::shared_ptr<otel::Span>& tx_span = record->txTrace;
  bool traced = !opts_.SkipTransitions && tx_span != nullptr;
  // The transition links to the activations it ended, then to those it
  // started or touched again.
  std::vector<otel::SpanContext>& links = at.links;
  links.clear();
  for (int position : at.removed) {
    if (!allowed(position)) continue;
    if (auto& instance = record->states[static_cast<size_t>(position)].instance) {
      if (traced) links.push_back(instance->Context());
      instance->End(now);
      instance = nullptr;
    }
  }
  // The record cannot end meanwhile: Ended is set under its lock, held here.
  for (int position : at.added) {
    if (!allowed(position)) continue;
    size_t i = static_cast<size_t>(position);
    std::string& name = record->spanNames[i];
    if (name.empty()) {
      name = std::to_string(record->Index) + ":" + names[i];
      if (record->multi[i]) name += " [M]";
    }
    OtelStateSpans& spans = record->states[i];
    if (!spans.name) {
      spans.name =
          tracer_->StartChildCopying(record->stateGroup.get(), name, {}, now, 0, nullptr, kOrdered);
      spans.name->End(now);
    }
    if (!spans.instance) {
      // Started with its first event in it.
      const otel::AttributeView attributes[] = {KeyView(kTxId, std::string_view(tx->id))};
      spans.instance = tracer_->StartChildCopying(spans.name.get(), name, attributes, now, 0,
                                                  &mutation, kOrdered);
    } else {
      spans.instance->AddEvent(mutation, {}, now);
    }
    if (traced) links.push_back(spans.instance->Context());
  }
  if (!traced) return;
  // "+A +B -C": the added, then the removed.
  std::string& diff = at.diff;
  diff.clear();
  for (auto [list, sign] : {std::pair{&at.added, '+'}, std::pair{&at.removed, '-'}}) {
    for (int position : *list) {
      if (!diff.empty()) diff += ' ';
      diff += sign;
      diff += names[static_cast<size_t>(position)];
    }
  }
  const otel::AttributeView summary[] = {
      KeyView(kStatesDiff, std::string_view(diff)),
      KeyView(kTimeAfter, static_cast<int64_t>(tx->time_after.Sum())), KeyView(kAccepted, true),
      KeyView(kAuto, tx->IsAuto()), KeyView(kStepsCount, static_cast<int64_t>(tx->steps.size()))};
  // Keys TransitionInit never sets, once a transition, and the links, under
  // one lock of the span.
  tx_span->AddNewAttributesAndLinks(summary, links);
}

void OtelMachTracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  machine::Api* mach = tx->mach_api;
  auto mach_id = [&] { return mach != nullptr ? mach->Id() : std::string(); };
  if (ended_.load()) {
    Diag("[otel] TransitionEnd: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id()));
    return;
  }
  // Released after the lock (declared first): it may hold the last
  // reference to an ended record.
  std::shared_ptr<OtelMachineData> released;
  std::shared_ptr<OtelMachineData> found;
  OtelMachineData* record = nullptr;
  std::unique_lock lock = LockTxRecord(*tx, found, record);
  // TransitionInit remembers no health transition: found empty, it is none.
  if (found != nullptr && Health(*tx, *record)) return;
  // The transition's last hook: what TransitionInit found is not kept past it.
  otel_tracer_transitions_detail::TxRecord& remembered =
      otel_tracer_transitions_detail::LastTxRecord();
  if (remembered.tracer == this && remembered.tx == tx.get()) {
    remembered.tx = nullptr;
    released = std::move(remembered.record);
  }
  if (record->Ended) {
    Diag("[otel] TransitionEnd: machine %s already ended", machine::MakeLogValues(mach_id()));
    return;
  }
  if (opts_.SkipTransitions || !record->txTrace) return;
  record->txTrace->End();
  record->txTrace = nullptr;
  record->txOf = nullptr;
}

void OtelMachTracer::HandlerEnd(const std::shared_ptr<machine::Transition>& tx,
                                std::string_view binding_id, std::string_view method) {
  if (ended_.load() || opts_.SkipTransitions || tx->mach_api == nullptr) return;
  std::shared_ptr<OtelMachineData> record = Record(tx->mach_api->Id());
  if (record == nullptr) return;
  std::lock_guard lock(record->mx);
  if (record->Ended || !record->txTrace) return;
  record->txTrace->AddEvent(std::string(method), {{"emitter", std::string(binding_id)}});
}

}  // namespace morvex::telemetry
