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

namespace morvex::telemetry {

namespace otel_tracer_detail {

using otel::Attributes;
using otel::Span;

// SM_LOG as a level (0 when unset or no number).
int64_t EnvLevel() {
  std::string text = helpers::EnvSetting("SM_LOG");
  std::string_view view(text);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  int64_t level = 0;
  auto [end, err] = std::from_chars(view.data(), view.data() + view.size(), level);
  return err == std::errc() && end == view.data() + view.size() ? level : 0;
}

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
  if (colon == std::string_view::npos) return entry == state;
  if (entry.find(':', colon + 1) != std::string_view::npos) return false;
  return entry.substr(0, colon) == mach_id && entry.substr(colon + 1) == state;
}

// The mutation text: the kind and the called names in index order, each once.
std::string MutationText(const machine::Transition& tx, const machine::S& names) {
  return tx.mutation ? tx.mutation->StringFromIndex(names) : std::string();
}

// Reads the machine's names and Multi states when the record has none, or
// fewer than the transition's time holds. Call with the record's lock.
void RefreshNames(OtelMachineData& record, machine::Api* mach, size_t ticks) {
  if (mach == nullptr || (!record.names.empty() && record.names.size() >= ticks)) return;
  record.names = mach->StateNames();
  record.multi.clear();
  for (const auto& [name, state] : mach->Schema()) record.multi[name] = state.multi;
}

bool Contains(const machine::S& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

uint64_t Sum(const machine::Time& time) { return time.Sum(); }

}  // namespace otel_tracer_detail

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
      logf = [machine = &mach, disposed](std::string_view format,
                                         const machine::LogValues& values) {
        if (!disposed.IsClosed()) machine->Log(format, values);
      };
    } else {
      logf = [](std::string_view, const machine::LogValues&) {};
    }
  }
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

std::shared_ptr<OtelMachineData> OtelMachTracer::GetMachineData(const std::string& id,
                                                                bool locked) {
  std::unique_lock<std::mutex> lock;
  if (!locked) lock = std::unique_lock(machines_mx_);
  if (auto found = machines_.find(id); found != machines_.end()) return found->second;
  auto record = std::make_shared<OtelMachineData>();
  record->ID = id;
  if (!ended_.load()) {
    Diag("[otel] getMachineData: creating for %s", machine::MakeLogValues(id));
    machines_[id] = record;
    machines_order_.push_back(id);
  }
  return record;
}

std::shared_ptr<OtelMachineData> OtelMachTracer::Record(std::string_view mach_id) const {
  std::lock_guard lock(machines_mx_);
  auto found = machines_.find(mach_id);
  return found == machines_.end() ? nullptr : found->second;
}

bool OtelMachTracer::AllowedState(std::string_view mach_id, std::string_view state) const {
  using otel_tracer_detail::EntryMatches;
  for (const std::string& entry : opts_.SkipStates) {
    if (EntryMatches(entry, mach_id, state)) return false;
  }
  // "<machine id>:<state>" is made only for a pattern to search.
  auto joined = [&] { return std::string(mach_id) + ":" + std::string(state); };
  if (opts_.SkipStatesRe) return !RE2::PartialMatch(joined(), *opts_.SkipStatesRe);
  if (opts_.AllowStates.empty() && !opts_.AllowStatesRe) return true;
  for (const std::string& entry : opts_.AllowStates) {
    if (EntryMatches(entry, mach_id, state)) return true;
  }
  return opts_.AllowStatesRe && RE2::PartialMatch(joined(), *opts_.AllowStatesRe);
}

bool OtelMachTracer::Health(const machine::Transition& tx) const {
  return tx.CallsAny({"Healthcheck", "Heartbeat"});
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
    index = next_index_++;
    if (auto found = parents_.find(mach_id); found != parents_.end()) {
      std::lock_guard spans(parent_spans_mx_);
      if (auto group = parent_spans_.find(found->second); group != parent_spans_.end()) {
        parent = otel::ContextWithSpan(parent, group->second);
      }
    } else if (auto env = OtelTraceIdFromEnv(); env.ok()) {
      parent = otel::ContextWithRemoteSpanContext(
          parent, {env->first, env->second, otel::kTraceFlagSampled, true});
    } else if (root_) {
      parent = otel::ContextWithSpan(parent, root_);
    } else {
      root_missing = true;
    }
  }
  if (root_missing) machine.Log("[otel] root span missing", {});

  std::string n = std::to_string(index);
  auto [mach_ctx, mach_span] =
      tracer_->Start(parent, "mach:" + n + ":" + mach_id, {{"id", mach_id}});
  std::shared_ptr<OtelMachineData> record = GetMachineData(mach_id, false);
  {
    std::lock_guard lock(record->mx);
    record->machTrace = mach_span;
    record->ID = mach_id;
    record->Index = index;
    record->names.clear();
    otel_tracer_detail::RefreshNames(*record, &machine, 0);
  }
  mach_span->End();
  auto group = tracer_->StartChild(mach_span.get(), n + ":states", {{"mach_id", mach_id}});
  group->End();
  std::shared_ptr<otel::Span> tx_group;
  if (!opts_.SkipTransitions) {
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
  if (!record) return;
  std::lock_guard lock(record->mx);
  record->names.clear();
  otel_tracer_detail::RefreshNames(*record, &machine, 0);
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
  if (!child.BindTracer(shared_from_this()).ok()) {
    Diag("[otel] NewSubmachine: err binding tracer", machine::MakeLogValues(child_id));
    return;
  }
  {
    std::lock_guard lock(parents_mx_);
    if (parents_.count(child_id)) {
      Diag("Submachine already being traced (duplicate ID %s)", machine::MakeLogValues(child_id));
      return;
    }
    parents_[child_id] = parent_id;
  }
  std::shared_ptr<OtelMachineData> record = GetMachineData(parent_id, false);
  std::lock_guard lock(record->mx);
  if (record->Ended) {
    Diag("[otel] NewSubmachine: parent %s already ended", machine::MakeLogValues(parent_id));
    return;
  }
  std::lock_guard spans(parent_spans_mx_);
  if (!parent_spans_.count(parent_id)) {
    auto group =
        tracer_->StartChild(record->machTrace.get(), std::to_string(record->Index) + ":submachines",
                            {{"mach_id", parent_id}});
    parent_spans_[parent_id] = group;
    group->End();
  }
}

void OtelMachTracer::TransitionInit(const std::shared_ptr<machine::Transition>& tx) {
  machine::Api* mach = tx->mach_api;
  std::string mach_id = mach != nullptr ? mach->Id() : "";
  std::lock_guard registry(machines_mx_);
  if (ended_.load()) {
    Diag("[otel] TransitionInit: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id));
    return;
  }
  if (!opts_.IncludeHealth && Health(*tx)) return;
  std::shared_ptr<OtelMachineData> record = GetMachineData(mach_id, true);
  {
    std::lock_guard lock(record->mx);
    if (record->Ended) {
      Diag("[otel] TransitionInit: machine %s already ended", machine::MakeLogValues(mach_id));
      return;
    }
  }
  if (opts_.SkipTransitions || (opts_.SkipAuto && tx->IsAuto())) return;

  // The transition that caused this one, among its machine's latest.
  std::shared_ptr<otel::Span> link;
  if (const auto& source = tx->mutation ? tx->mutation->source : nullptr;
      source != nullptr && !source->mach_id.empty() && !source->tx_id.empty()) {
    if (auto found = machines_.find(source->mach_id); found != machines_.end()) {
      // Every txHist is written only here, under machines_mx_.
      for (const OtelTxHist& entry : found->second->txHist) {
        if (entry.Id == source->tx_id) {
          link = entry.Span;
          break;
        }
      }
    }
  }

  int index = 0;
  std::shared_ptr<otel::Span> group;
  std::string mutation;
  {
    std::lock_guard lock(record->mx);
    index = record->Index;
    group = record->txGroup;
    otel_tracer_detail::RefreshNames(*record, mach, tx->time_before.size());
    mutation = otel_tracer_detail::MutationText(*tx, record->names);
  }
  std::string text = base::Sprintf("%d: %s", index, mutation);
  base::Error err;
  std::shared_ptr<const machine::S> target = tx->TargetStatesShared();
  bool exception = target != nullptr && otel_tracer_detail::Contains(*target, "Exception");
  if (exception && tx->mutation) {
    auto [args, ok] = machine::ParseArgsCheck<machine::AException>(tx->mutation->args);
    if (ok && args) err = args->err;
  }
  otel::Attributes attributes{{"tx_id", tx->id},
                              {"time_before", static_cast<int64_t>(tx->time_before.Sum())},
                              {"mutation", mutation}};
  std::shared_ptr<otel::Span> span =
      tracer_->StartChild(group.get(), (exception ? "!" : "") + text, std::move(attributes));
  if (err) span->SetAttribute("error", err.Message());
  if (!opts_.SkipLogArgs && mach != nullptr && tx->mutation) {
    machine::LogArgsMapperFn mapper = mach->SemLogger().ArgsMapper();
    if (mapper) {
      for (const auto& [name, value] :
           tx->mutation->MapArgs(mapper).value_or(std::map<std::string, std::string>{})) {
        span->SetAttribute("args." + name, value);
      }
    }
  }
  if (link) span->AddLink(link->Context());
  std::lock_guard lock(record->mx);
  record->txTrace = span;
  record->txHist.push_back({tx->id, span});
  if (record->txHist.size() > kOtelTxHistory) record->txHist.pop_front();
}

void OtelMachTracer::TransitionFinals(const std::shared_ptr<machine::Transition>& tx) {
  using otel_tracer_detail::Contains;
  machine::Api* mach = tx->mach_api;
  std::string mach_id = mach != nullptr ? mach->Id() : "";
  if (ended_.load()) {
    Diag("[otel] TransitionEnd: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id));
    return;
  }
  if (!tx->is_accepted.load()) return;
  if (!opts_.IncludeHealth && Health(*tx)) return;
  std::shared_ptr<OtelMachineData> record = GetMachineData(mach_id, false);
  std::lock_guard lock(record->mx);
  if (record->Ended) {
    Diag("[otel] TransitionEnd: machine %s already ended", machine::MakeLogValues(mach_id));
    return;
  }

  // What changed: added in target order, removed in the order before.
  machine::S before = tx->StatesBefore();
  machine::S target = tx->TargetStates();
  machine::S added, removed;
  for (const std::string& state : target) {
    if (!Contains(before, state)) added.push_back(state);
  }
  for (const std::string& state : before) {
    if (!Contains(target, state)) removed.push_back(state);
  }
  auto allowed = [&](const std::string& state) { return AllowedState(mach_id, state); };
  if (!added.empty() && !removed.empty() && std::none_of(added.begin(), added.end(), allowed) &&
      std::none_of(removed.begin(), removed.end(), allowed)) {
    return;
  }
  // States activated again (their tick grew by more than one).
  otel_tracer_detail::RefreshNames(*record, mach, tx->time_after.size());
  const machine::S& names = record->names;
  machine::Clock again;
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t was = tx->time_before.Tick(static_cast<int>(i));
    uint64_t is = tx->time_after.Tick(static_cast<int>(i));
    if (is > was + 1) again[names[i]] = is;
  }
  for (const auto& [state, tick] : again) {
    if (!Contains(added, state)) added.push_back(state);
  }

  std::string mutation = otel_tracer_detail::MutationText(*tx, names);
  const std::shared_ptr<otel::Span>& tx_span = record->txTrace;
  bool traced = !opts_.SkipTransitions && tx_span != nullptr;
  if (traced) {
    std::string diff;
    if (!added.empty()) {
      diff += "+";
      for (size_t i = 0; i < added.size(); ++i) diff += (i ? " +" : "") + added[i];
    }
    if (!removed.empty()) {
      diff += " -";
      for (size_t i = 0; i < removed.size(); ++i) diff += (i ? " -" : "") + removed[i];
    }
    size_t first = diff.find_first_not_of(' ');
    diff = first == std::string::npos ? "" : diff.substr(first);
    tx_span->SetAttribute("states_diff", diff);
    tx_span->SetAttribute("time_after", static_cast<int64_t>(tx->time_after.Sum()));
    tx_span->SetAttribute("accepted", true);
    tx_span->SetAttribute("auto", tx->IsAuto());
    tx_span->SetAttribute("steps_count", static_cast<int64_t>(tx->steps.size()));
    for (const std::string& state : removed) {
      if (!allowed(state)) continue;
      if (auto found = record->stateInstances.find(state); found != record->stateInstances.end()) {
        tx_span->AddLink(found->second->Context());
      }
    }
  }
  for (const std::string& state : removed) {
    if (!allowed(state)) continue;
    if (auto found = record->stateInstances.find(state); found != record->stateInstances.end()) {
      found->second->End();
      record->stateInstances.erase(found);
    }
  }
  for (const std::string& state : added) {
    if (record->Ended) {
      Diag("[otel] TransitionEnd: machine %s already ended", machine::MakeLogValues(mach_id));
      return;
    }
    if (!allowed(state)) continue;
    std::string name = std::to_string(record->Index) + ":" + state;
    if (auto multi = record->multi.find(state); multi != record->multi.end() && multi->second) {
      name += " [M]";
    }
    auto& name_span = record->stateNames[state];
    if (!name_span) {
      name_span = tracer_->StartChild(record->stateGroup.get(), name);
      name_span->End();
    }
    auto& instance = record->stateInstances[state];
    if (!instance) instance = tracer_->StartChild(name_span.get(), name, {{"tx_id", tx->id}});
    instance->AddEvent(mutation);
    if (traced) tx_span->AddLink(instance->Context());
  }
}

void OtelMachTracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  machine::Api* mach = tx->mach_api;
  std::string mach_id = mach != nullptr ? mach->Id() : "";
  if (ended_.load()) {
    Diag("[otel] TransitionEnd: tracer already ended, ignoring %s",
         machine::MakeLogValues(mach_id));
    return;
  }
  if (!opts_.IncludeHealth && Health(*tx)) return;
  std::shared_ptr<OtelMachineData> record = GetMachineData(mach_id, false);
  std::lock_guard lock(record->mx);
  if (record->Ended) {
    Diag("[otel] TransitionEnd: machine %s already ended", machine::MakeLogValues(mach_id));
    return;
  }
  if (opts_.SkipTransitions || !record->txTrace) return;
  record->txTrace->End();
  record->txTrace = nullptr;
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

void OtelMachTracer::MachineDispose(std::string_view mach_id) {
  std::lock_guard lock(machines_mx_);
  DoDispose(std::string(mach_id));
}

void OtelMachTracer::DoDispose(const std::string& id) {
  auto found = machines_.find(id);
  if (found == machines_.end()) {
    Diag("[otel] MachineDispose: machine %s not found", machine::MakeLogValues(id));
    return;
  }
  Diag("[otel] MachineDispose: disposing %s", machine::MakeLogValues(id));
  std::shared_ptr<OtelMachineData> record = found->second;
  std::lock_guard lock(record->mx);
  std::lock_guard spans(parent_spans_mx_);
  parent_spans_.erase(id);
  machines_.erase(found);
  machines_order_.erase(std::remove(machines_order_.begin(), machines_order_.end(), id),
                        machines_order_.end());
  record->Ended = true;
  if (record->txTrace) record->txTrace->End();
  for (auto& [state, span] : record->stateInstances) span->End();
  for (auto& [state, span] : record->stateNames) span->End();
  for (const auto& span : {record->stateGroup, record->txGroup, record->machTrace}) {
    if (span) span->End();
  }
}

void OtelMachTracer::Dispose() {
  std::lock_guard lock(machines_mx_);
  Diag("[otel] End", {});
  ended_.store(true);
  std::vector<std::string> order = machines_order_;
  std::reverse(order.begin(), order.end());
  machines_order_ = order;
  for (const std::string& id : order) DoDispose(id);
}

}  // namespace morvex::telemetry
