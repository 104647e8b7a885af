/*
 * Keeps a record of spans for each traced machine, from MachineInit, which starts the machine's
 * span and its groups, to disposal, which ends what is still open and drops the record from the
 * registry. NewSubmachine binds the same tracer to children and prepares the group span that a
 * child's MachineInit takes as its parent. The registry is guarded by machines_mx_, a record's
 * contents by its own mx. State spans sit at positions over the record's names, so RefreshNames
 * moves them when the schema changes. Once Dispose has run, records are still handed out but no
 * longer registered.
 */
#include "morvex/pkg/telemetry/otel_tracer.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "base/format/format.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/telemetry/otel_tracer_internal.h"

namespace morvex::telemetry {

namespace otel_tracer_detail {

using otel::Attributes;
using otel::Span;

// SM_LOG as a level (0 when unset or no number).
int64_t EnvLevel() {
  std::string text = helpers::EnvSetting("SM_LOG");
  std::string_view view(text);
  // std::from_chars takes no leading plus sign, so one is dropped first: "+4" reads as 4.
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  int64_t level = 0;
  auto [end, err] = std::from_chars(view.data(), view.data() + view.size(), level);
  // The whole text has to be a number: "4x" stops before its end and gives 0, as does a value too
  // large for int64_t.
  return err == std::errc() && end == view.data() + view.size() ? level : 0;
}

// Whether a submachine stays untraced: one tagged "relay" or with a tag starting "rpc-" does,
// unless SM_RPC_DBG holds a value.
bool LeftOut(const machine::Api& child) {
  if (!helpers::EnvSetting("SM_RPC_DBG").empty()) return false;
  for (const std::string& tag : child.Tags()) {
    if (tag.starts_with("rpc-") || tag == "relay") return true;
  }
  return false;
}

// Whether a filter entry ("state" or "machine:state") names the state.
bool EntryMatches(std::string_view entry, std::string_view mach_id, std::string_view state) {
  size_t colon = entry.find(':');
  // Without a colon the entry names the state in whichever machine it is; "m1:Ready" names it in
  // m1 alone.
  if (colon == std::string_view::npos) return entry == state;
  // A second colon makes the entry match nothing, so "a:b:c" names no state.
  if (entry.find(':', colon + 1) != std::string_view::npos) return false;
  return entry.substr(0, colon) == mach_id && entry.substr(colon + 1) == state;
}

// Whether a transition calls Healthcheck or Heartbeat. While it is live its
// called positions are over the record's names (as its mutation text is
// made), so two positions answer; else, or while the names may be behind
// the machine's, its own lists do.
bool CallsHealth(const machine::Transition& tx, const OtelMachineData& record) {
  if (!tx.mutation) return false;
  // Names fewer than the transition's ticks are behind the machine's, so called positions could
  // point past them or miss a new state.
  if (!tx.live.load(std::memory_order_acquire) || record.names.empty() ||
      record.names.size() < tx.time_before.size()) {
    return tx.CallsAny({"Healthcheck", "Heartbeat"});
  }
  const auto [check, beat] = record.healthAt;
  if (check < 0 && beat < 0) return false;
  for (int position : tx.mutation->called) {
    // A missing state is -1 in healthAt, so a called -1 must not count as a hit. With healthAt {3,
    // -1}, called {1, 3} answers true and called {-1} false.
    if (position >= 0 && (position == check || position == beat)) return true;
  }
  return false;
}

}  // namespace otel_tracer_detail

namespace internal {

// A state's spans and answers move with its name; spans of a state the
// schema lost wait in `gone`.
void RefreshNames(OtelMachineData& record, machine::Api* mach, size_t ticks, bool force) {
  if (mach == nullptr) return;
  // Names at least as long as the transition's time still cover its positions. Three names serve 3
  // ticks, while 4 ticks mean the schema grew and they are read again.
  if (!force && !record.names.empty() && record.names.size() >= ticks) return;
  machine::S names = mach->StateNames();
  machine::Schema schema = mach->Schema();
  std::vector<bool> multi(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    auto found = schema.find(names[i]);
    multi[i] = found != schema.end() && found->second.multi;
  }
  if (names != record.names) {
    // Old positions mean nothing over the new names, so spans are carried over by name. Going from
    // A, B to B, C moves B's spans from 1 to 0 and puts A's in `gone`, where disposal still finds
    // them.
    std::vector<OtelStateSpans> states(names.size());
    for (size_t i = 0; i < record.names.size(); ++i) {
      OtelStateSpans& slot = record.states[i];
      if (!slot.name && !slot.instance) continue;
      auto at = std::find(names.begin(), names.end(), record.names[i]);
      if (at != names.end()) {
        states[static_cast<size_t>(at - names.begin())] = std::move(slot);
      } else {
        record.gone[record.names[i]] = std::move(slot);
      }
    }
    // A state that came back takes its spans from `gone` again, so its activations go on under the
    // same name span. The erase keeps a name from being both in `gone` and among the names.
    for (size_t i = 0; i < names.size() && !record.gone.empty(); ++i) {
      if (auto back = record.gone.find(names[i]); back != record.gone.end()) {
        states[i] = std::move(back->second);
        record.gone.erase(back);
      }
    }
    record.states = std::move(states);
    record.names = std::move(names);
    auto position = [&](std::string_view name) {
      auto at = std::find(record.names.begin(), record.names.end(), name);
      return at == record.names.end() ? -1 : static_cast<int>(at - record.names.begin());
    };
    record.exceptionAt = position("Exception");
    record.healthAt = {position("Healthcheck"), position("Heartbeat")};
    // Cached mutation texts and the open transition's text carry this generation; raising it keeps
    // them from being reused over other names.
    ++record.namesGen;
  }
  record.multi = std::move(multi);
  // Reset even when the names stayed the same: a state's Multi flag may have changed, and its span
  // name ends in " [M]" because of it. Both lists fill again as TransitionFinals asks for them.
  record.allowed.assign(record.names.size(), 0);
  record.spanNames.assign(record.names.size(), std::string());
}

}  // namespace internal

// The current names are searched first, then the states the schema lost. An inactive state gives
// null, as an unknown one does.
std::shared_ptr<otel::Span> OtelMachineData::Instance(std::string_view state) const {
  auto at = std::find(names.begin(), names.end(), state);
  if (at != names.end()) return states[static_cast<size_t>(at - names.begin())].instance;
  auto found = gone.find(state);
  return found == gone.end() ? nullptr : found->second.instance;
}

std::shared_ptr<otel::Span> OtelMachineData::NameSpan(std::string_view state) const {
  auto at = std::find(names.begin(), names.end(), state);
  if (at != names.end()) return states[static_cast<size_t>(at - names.begin())].name;
  auto found = gone.find(state);
  return found == gone.end() ? nullptr : found->second.name;
}

// The first id that fails to parse is the error returned. MachineInit drops that error and goes on
// to the root span, so a bad pair does not stop tracing.
base::Result<std::pair<otel::TraceId, otel::SpanId>> OtelTraceIdFromEnv() {
  std::optional<otel::TraceId> trace =
      otel::TraceId::FromHex(helpers::EnvSetting("SM_OTEL_TRACE_ID"));
  if (!trace) return base::Error::New("SM_OTEL_TRACE_ID: not 32 hexadecimal digits, or all zero");
  std::optional<otel::SpanId> span = otel::SpanId::FromHex(helpers::EnvSetting("SM_OTEL_SPAN_ID"));
  if (!span) return base::Error::New("SM_OTEL_SPAN_ID: not 16 hexadecimal digits, or all zero");
  return std::make_pair(*trace, *span);
}

std::shared_ptr<OtelMachTracer> OtelMachTracer::New(machine::Api& mach,
                                                    std::shared_ptr<otel::Span> root,
                                                    std::shared_ptr<otel::Tracer> tracer,
                                                    std::optional<OtelMachTracerOpts> opts) {
  if (tracer == nullptr) throw machine::Panic("nil tracer");
  OtelMachTracerOpts options = opts.value_or(OtelMachTracerOpts{});
  OtelLogf logf = options.Logf;
  if (!logf) {
    if (otel_tracer_detail::EnvLevel() >= 4) {
      // Lines stop once the machine is disposed: the tracer may outlive it.
      base::Signal disposed = mach.WhenDisposed();
      // The machine is held by bare pointer and the signal by copy, so the check has to come
      // before the pointer is used.
      logf = [machine = &mach, disposed](std::string_view format,
                                         const machine::LogValues& values) {
        if (!disposed.IsClosed()) machine->Log(format, values);
      };
    } else {
      // An empty function object would throw when called; this one lets Diag call logf_ without a
      // check.
      logf = [](std::string_view, const machine::LogValues&) {};
    }
  }
  // The root is ended before any machine starts under it, yet kept: MachineInit uses it as the
  // parent of machines that have neither a traced parent nor ids in the environment.
  if (root) root->End();
  auto made = std::make_shared<OtelMachTracer>(Passkey{}, std::move(root), std::move(tracer),
                                               std::move(options), std::move(logf));
  made->id = "otel" + helpers::RandId(4);
  return made;
}

OtelMachTracer::OtelMachTracer(Passkey, std::shared_ptr<otel::Span> root,
                               std::shared_ptr<otel::Tracer> tracer, OtelMachTracerOpts opts,
                               OtelLogf logf)
    : tracer_(std::move(tracer)),
      root_(std::move(root)),
      opts_(std::move(opts)),
      logf_(std::move(logf)) {}

void OtelMachTracer::Diag(std::string_view format, const machine::LogValues& values) const {
  logf_(format, values);
}

std::shared_ptr<OtelMachineData> OtelMachTracer::GetMachineData(const std::string& id) {
  std::lock_guard lock(machines_mx_);
  // Dispose sets ended_ under this same lock, so no record can be registered behind its walk and
  // be left with open spans.
  if (!ended_.load()) return RegisteredRecord(id);
  // Ended: every record left the registry; this one is never registered.
  auto record = std::make_shared<OtelMachineData>();
  record->ID = id;
  return record;
}

const std::shared_ptr<OtelMachineData>& OtelMachTracer::RegisteredRecord(const std::string& id) {
  // last_id_ may outlive its record: disposal clears last_record_ alone, which is why the pointer
  // is checked too.
  if (last_record_ != nullptr && id == last_id_) return last_record_;
  if (auto found = machines_.find(id); found != machines_.end()) {
    last_id_ = id;
    last_record_ = found->second;
    return last_record_;
  }
  auto record = std::make_shared<OtelMachineData>();
  record->ID = id;
  Diag("[otel] getMachineData: creating for %s", machine::MakeLogValues(id));
  machines_[id] = record;
  // The order of registration, which Dispose walks backwards.
  machines_order_.push_back(id);
  last_id_ = id;
  last_record_ = std::move(record);
  return last_record_;
}

// Looks up without registering, so asking about an unknown machine leaves no record behind.
std::shared_ptr<OtelMachineData> OtelMachTracer::Record(std::string_view mach_id) const {
  std::lock_guard lock(machines_mx_);
  auto found = machines_.find(mach_id);
  return found == machines_.end() ? nullptr : found->second;
}

// Skip entries come first and win over the rest. The answer depends on the machine id, the state
// name and the fixed options alone, which lets TransitionFinals keep it per position in `allowed`.
bool OtelMachTracer::AllowedState(std::string_view mach_id, std::string_view state) const {
  using otel_tracer_detail::EntryMatches;
  for (const std::string& entry : opts_.SkipStates) {
    if (EntryMatches(entry, mach_id, state)) return false;
  }
  // "<machine id>:<state>" is made only for a pattern to search.
  auto joined = [&] { return std::string(mach_id) + ":" + std::string(state); };
  // A skip pattern, once set, gives the answer by itself: the allow list and pattern below are not
  // asked. The search is not anchored, so "Ready" also finds "m1:NotReady".
  if (opts_.SkipStatesRe) return !RE2::PartialMatch(joined(), *opts_.SkipStatesRe);
  // With nothing to allow by, a state that was not skipped is traced. Once either is set, a state
  // matching neither is left out.
  if (opts_.AllowStates.empty() && !opts_.AllowStatesRe) return true;
  for (const std::string& entry : opts_.AllowStates) {
    if (EntryMatches(entry, mach_id, state)) return true;
  }
  return opts_.AllowStatesRe && RE2::PartialMatch(joined(), *opts_.AllowStatesRe);
}

// True means the transition is to be left out, so IncludeHealth makes this false for all of them.
bool OtelMachTracer::Health(const machine::Transition& tx, const OtelMachineData& record) const {
  return !opts_.IncludeHealth && otel_tracer_detail::CallsHealth(tx, record);
}

std::optional<base::Context> OtelMachTracer::MachineInit(machine::Api& machine) {
  std::string mach_id = machine.Id();
  machine.Log("[otel] bind traces", {});
  Diag("[otel] MachineInit: trace %s", machine::MakeLogValues(mach_id));

  // The index, and the parent: the parent's submachines group, the trace of
  // the environment, the root span, or the machine's own context.
  int index = 0;
  base::Context parent = machine.Context();
  bool root_missing = false;
  {
    std::lock_guard lock(parents_mx_);
    // Indexes are given in the order machines are initialised and stand in front of their span
    // names: the first machine, "m1", gets "mach:0:m1", "0:states" and "0:transitions".
    index = next_index_++;
    // A known submachine goes under its parent's group, and neither the environment nor the root
    // is asked. Should that group be missing, it keeps its own context as parent.
    if (auto found = parents_.find(mach_id); found != parents_.end()) {
      std::lock_guard spans(parent_spans_mx_);
      if (auto group = parent_spans_.find(found->second); group != parent_spans_.end()) {
        parent = otel::ContextWithSpan(parent, group->second);
      }
    } else if (auto env = OtelTraceIdFromEnv(); env.ok()) {
      // The span named by the environment belongs to another process, so its context is marked
      // remote, and sampled.
      parent = otel::ContextWithRemoteSpanContext(
          parent, {env->first, env->second, otel::kTraceFlagSampled, true});
    } else if (root_) {
      parent = otel::ContextWithSpan(parent, root_);
    } else {
      root_missing = true;
    }
  }
  // Logged here and not where it is found, as parents_mx_ must not be held while calling into the
  // machine.
  if (root_missing) machine.Log("[otel] root span missing", {});

  std::string n = std::to_string(index);
  auto [mach_ctx, mach_span] =
      tracer_->Start(parent, "mach:" + n + ":" + mach_id, {{"id", mach_id}});
  std::shared_ptr<OtelMachineData> record = GetMachineData(mach_id);
  {
    std::lock_guard lock(record->mx);
    record->machTrace = mach_span;
    record->ID = mach_id;
    record->Index = index;
    // Forced, so that the names and Multi flags are there before the first transition asks for
    // them by position.
    internal::RefreshNames(*record, &machine, 0, true);
  }
  // Ended at once, as the groups below are: they serve as parents, and children can still be
  // started under an ended span. Their length therefore says nothing of how long the machine
  // lived.
  mach_span->End();
  auto group = tracer_->StartChild(mach_span.get(), n + ":states", {{"mach_id", mach_id}});
  group->End();
  std::shared_ptr<otel::Span> tx_group;
  if (!opts_.SkipTransitions) {
    // Under SkipTransitions the group stays null, which disposal checks for.
    tx_group = tracer_->StartChild(mach_span.get(), n + ":transitions", {{"mach_id", mach_id}});
    tx_group->End();
  }
  {
    std::lock_guard lock(record->mx);
    record->stateGroup = group;
    record->txGroup = tx_group;
  }
  return mach_ctx;
}

void OtelMachTracer::VerifyStates(machine::Api& machine) {
  std::shared_ptr<OtelMachineData> record = Record(machine.Id());
  // No record means that the tracer does not follow this machine, and a change of its states must
  // not register it.
  if (!record) return;
  std::lock_guard lock(record->mx);
  internal::RefreshNames(*record, &machine, 0, true);
}

void OtelMachTracer::SchemaChange(machine::Api& machine, const machine::Schema&) {
  VerifyStates(machine);
}

void OtelMachTracer::NewSubmachine(machine::Api& parent, machine::Api& child) {
  std::string child_id = child.Id();
  std::string parent_id = parent.Id();
  if (ended_.load()) {
    Diag("[otel] NewSubmachine: tracer already ended, ignoring %s",
         machine::MakeLogValues(child_id));
    return;
  }
  if (otel_tracer_detail::LeftOut(child)) return;
  if (opts_.SkipStatesRe && RE2::PartialMatch(child_id, *opts_.SkipStatesRe)) return;
  // Binding calls into the child, so it comes before any lock is taken.
  if (!child.BindTracer(shared_from_this()).ok()) {
    Diag("[otel] NewSubmachine: err binding tracer", machine::MakeLogValues(child_id));
    return;
  }
  {
    std::lock_guard lock(parents_mx_);
    // The first parent noted for an id stays. A second child of the same id leaves here, before a
    // group is made for its parent.
    if (parents_.count(child_id)) {
      Diag("Submachine already being traced (duplicate ID %s)", machine::MakeLogValues(child_id));
      return;
    }
    parents_[child_id] = parent_id;
  }
  // parents_mx_ was released by the block above, since it must not be held while the registry or a
  // record is locked.
  std::shared_ptr<OtelMachineData> record = GetMachineData(parent_id);
  std::lock_guard lock(record->mx);
  if (record->Ended) {
    Diag("[otel] NewSubmachine: parent %s already ended", machine::MakeLogValues(parent_id));
    return;
  }
  std::lock_guard spans(parent_spans_mx_);
  // One group per parent, made with its first submachine and shared by later ones: a parent of
  // index 0 gets "0:submachines". MachineInit of the child looks it up by the parent's id.
  if (!parent_spans_.count(parent_id)) {
    auto group =
        tracer_->StartChild(record->machTrace.get(), std::to_string(record->Index) + ":submachines",
                            {{"mach_id", parent_id}});
    parent_spans_[parent_id] = group;
    group->End();
  }
}

void OtelMachTracer::MachineDispose(std::string_view mach_id) {
  std::lock_guard lock(machines_mx_);
  DoDispose(std::string(mach_id));
}

// Takes the record's lock and then parent_spans_mx_, in the header's lock order, and ends spans
// from the inside out: the open transition, activations, names, groups, and last the machine.
void OtelMachTracer::DoDispose(const std::string& id) {
  auto found = machines_.find(id);
  if (found == machines_.end()) {
    Diag("[otel] MachineDispose: machine %s not found", machine::MakeLogValues(id));
    return;
  }
  Diag("[otel] MachineDispose: disposing %s", machine::MakeLogValues(id));
  // A reference of its own, declared before the lock: erasing the registry entry may drop the
  // other one, and the mutex has to outlive its guard.
  std::shared_ptr<OtelMachineData> record = found->second;
  std::lock_guard lock(record->mx);
  std::lock_guard spans(parent_spans_mx_);
  parent_spans_.erase(id);
  // Otherwise RegisteredRecord would go on answering this id with an ended record.
  if (last_record_ == found->second) last_record_ = nullptr;
  machines_.erase(found);
  machines_order_.erase(std::remove(machines_order_.begin(), machines_order_.end(), id),
                        machines_order_.end());
  // Hooks on other threads may still hold this record; they check the flag under mx and then leave
  // its spans alone.
  record->Ended = true;
  if (record->txTrace) record->txTrace->End();
  record->txTrace = nullptr;
  record->txOf = nullptr;
  // Activation spans, then name spans, each by state name.
  std::vector<std::pair<std::string_view, otel::Span*>> instances, named;
  auto collect = [&](std::string_view state, const OtelStateSpans& spans) {
    if (spans.instance) instances.emplace_back(state, spans.instance.get());
    if (spans.name) named.emplace_back(state, spans.name.get());
  };
  for (size_t i = 0; i < record->names.size() && i < record->states.size(); ++i) {
    collect(record->names[i], record->states[i]);
  }
  for (const auto& [state, spans] : record->gone) collect(state, spans);
  for (auto* list : {&instances, &named}) {
    std::sort(list->begin(), list->end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [state, span] : *list) span->End();
  }
  for (const auto& span : {record->stateGroup, record->txGroup, record->machTrace}) {
    if (span) span->End();
  }
}

void OtelMachTracer::Dispose() {
  std::lock_guard lock(machines_mx_);
  Diag("[otel] End", {});
  // Set before the walk, so hooks that test it without the lock turn back early.
  ended_.store(true);
  // A copy, because DoDispose removes each id from machines_order_ while the loop runs. Machines
  // registered as A, B, C are ended as C, B, A.
  std::vector<std::string> order = machines_order_;
  std::reverse(order.begin(), order.end());
  machines_order_ = order;
  // DoDispose and not MachineDispose, which would lock machines_mx_ a second time on this thread;
  // std::mutex does not allow that.
  for (const std::string& id : order) DoDispose(id);
}

}  // namespace morvex::telemetry
