// Tracers, breakpoints, state groups and the machine log.
#include <cstdio>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"

namespace morvex::machine {

// ---- tracers ----

std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> Machine::TracersSnapshot() const {
  return tracers_.load();
}

Machine::ReleasedTracers Machine::SetTracersLocked(
    std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list) {
  ReleasedTracers released;
  int queue = 0;
  int phases = 0;
  int lists = 0;
  int started = 0;
  for (const std::shared_ptr<Tracer>& tracer : *list) {
    TracerUses uses = tracer->Uses();
    queue += uses.queue ? 1 : 0;
    phases += uses.phases ? 1 : 0;
    lists += uses.lists ? 1 : 0;
    started += uses.started ? 1 : 0;
  }
  tracer_queue_count_.store(queue);
  tracer_phase_count_.store(phases);
  tracer_lists_count_.store(lists);
  tracer_started_count_.store(started);
  tracer_count_.store(static_cast<int>(list->size()));
  const std::vector<std::shared_ptr<Tracer>>* now = list.get();
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> old =
      tracers_.exchange(std::move(list));
  tracers_now_.store(now);
  tracers_gen_.fetch_add(1, std::memory_order_acq_rel);
  // After the generation moved: a call giving its copy back from now on
  // sees it is old, one that gave it back before is emptied here.
  {
    SpareTracersHold hold(spare_tracers_lock_);
    released.push_back(std::move(spare_tracers_));
  }
  // A drainer may still be calling the old list in place: it stays until
  // that drain ends, unless no drain holds the flag now (see tracers_now_).
  if (old != nullptr) {
    retired_tracers_.push_back(std::move(old));
    tracers_retired_.store(true);
  }
  if ((queue_flags_.load() & kDraining) == 0 && !IsDisposing()) {
    for (auto& retired : retired_tracers_) released.push_back(std::move(retired));
    retired_tracers_.clear();
    tracers_retired_.store(false);
  }
  return released;
}

void Machine::DropRetiredTracers() {
  if (!tracers_retired_.load()) return;
  std::vector<std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>>> dropped;
  {
    std::unique_lock lock(tracers_mx_);
    dropped.swap(retired_tracers_);
    tracers_retired_.store(false);
  }
  // Released here, outside the lock: the last hold of a detached tracer.
}

void Machine::GiveBackTracers(std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list,
                              uint64_t gen) const {
  if (list == nullptr) return;
  {
    SpareTracersHold hold(spare_tracers_lock_);
    if (spare_tracers_ == nullptr && gen == tracers_gen_.load(std::memory_order_acquire)) {
      spare_tracers_ = std::move(list);
      spare_tracers_gen_ = gen;
    }
  }
  // A list not kept is released here, outside the lock.
}

base::Result<std::string> Machine::TracerBind(std::shared_ptr<Tracer> tracer) {
  if (IsDisposing()) return std::string();
  if (tracer == nullptr) return base::Error::New("BindTracer expects a pointer to a struct");
  ReleasedTracers released;  // released after the lock, below
  {
    std::unique_lock lock(tracers_mx_);
    auto list = std::make_shared<std::vector<std::shared_ptr<Tracer>>>(*tracers_.load());
    list->push_back(tracer);
    released = SetTracersLocked(std::move(list));
  }
  released.clear();
  // Asked after the tracer was added; a tracer without an id throws Panic.
  std::string id = tracer->TracerId();
  LogAt(LogLevel::kOps, "[tracers] bind %s", id);
  return id;
}

base::Error Machine::TracerDetach(const std::string& id) {
  if (IsDisposing()) return {};
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> current = TracersSnapshot();
  // Ids are asked outside the lock: a tracer's TracerId is its own code.
  int found = -1;
  for (size_t i = 0; i < current->size(); i++) {
    if ((*current)[i]->TracerId() == id) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found < 0) return base::Error::New("tracer not bound");
  ReleasedTracers released;  // released after the lock, below
  {
    std::unique_lock lock(tracers_mx_);
    auto list = std::make_shared<std::vector<std::shared_ptr<Tracer>>>(*tracers_.load());
    auto it = std::find(list->begin(), list->end(), (*current)[static_cast<size_t>(found)]);
    if (it != list->end()) list->erase(it);
    released = SetTracersLocked(std::move(list));
  }
  released.clear();
  LogAt(LogLevel::kOps, "[tracers] detach %s", id);
  return {};
}

std::vector<std::shared_ptr<Tracer>> Machine::Tracers() const { return *TracersSnapshot(); }

// ---- breakpoints ----

void Machine::AddBreakpoint(const S& added, const S& removed, bool strict) {
  std::lock_guard lock(breakpoints_mx_);
  breakpoints_.push_back(Breakpoint{added, removed, strict});
  has_breakpoints_.store(true);
}

void Machine::AddBreakpoint1(std::string_view added, std::string_view removed, bool strict) {
  if (!added.empty()) {
    AddBreakpoint(S{std::string(added)}, S{}, strict);
  } else if (!removed.empty()) {
    AddBreakpoint(S{}, S{std::string(removed)}, strict);
  } else {
    LogAt(LogLevel::kOps, "[breakpoint] invalid");
  }
}

void Machine::CheckBreakpoint(const S& added, const S& removed) {
  if (!has_breakpoints_.load()) return;
  std::vector<Breakpoint> breakpoints;
  {
    std::lock_guard lock(breakpoints_mx_);
    breakpoints = breakpoints_;
  }
  // Matched on a copy: Is and Not take the active-states lock, which ranks
  // before the breakpoints' lock.
  bool matched = false;
  for (const Breakpoint& bp : breakpoints) {
    if (!added.empty() && bp.added != added) continue;
    if (!removed.empty() && bp.removed != removed) continue;
    if (bp.strict) {
      if (!bp.added.empty() && Is(bp.added)) continue;
      if (!bp.removed.empty() && Not(bp.removed)) continue;
    }
    matched = true;
    break;
  }
  if (!matched) return;
  if (LogStackTrace) {
    LogAt(LogLevel::kChanges, "[breakpoint] Machine.breakpoint\n%s", CaptureStackTrace());
  } else {
    LogAt(LogLevel::kChanges, "[breakpoint] Machine.breakpoint");
  }
}

// ---- groups ----

void Machine::SetGroupsLocked(StateGroups groups) {
  std::unique_lock lock(schema_mx_);
  groups_ = std::move(groups);
}

void Machine::SetGroupsString(const std::map<std::string, S>& groups,
                              const std::vector<std::string>& order) {
  S names = StateNames();
  StateGroups out;
  for (const auto& [name, states] : groups) out.groups[name] = StatesToIndex(names, states);
  out.order = order;
  SetGroupsLocked(std::move(out));
}

StateGroups Machine::Groups() const {
  std::shared_lock lock(schema_mx_);
  return groups_;
}

// ---- the log ----

void Machine::Log(std::string_view format, LogValues values) { LogEv(nullptr, format, values); }

void Machine::LogEv(const Event*, std::string_view format, LogValues values) {
  if (IsDisposing()) return;
  std::string one_line(format);
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  LogValuesAt(LogLevel::kExternal, "[exter] " + one_line, std::move(values));
}

void Machine::LogCtx(const base::Context& ctx, std::string_view format, LogValues values) {
  std::shared_ptr<Event> event = CtxToEv(ctx);
  LogEv(event.get(), format, std::move(values));
}

void Machine::LogValuesAt(LogLevel level, std::string_view format, LogValues values) const {
  if (!Logs(level)) return;
  std::string prefix;
  if (sem_logger_->IsId()) {
    prefix = "[" + id_.substr(0, 5) + "] ";
  }
  std::string tmpl = prefix + std::string(format);
  std::string text = SprintfValues(tmpl, values);
  if (LoggerFn logger = sem_logger_->Logger()) {
    logger(level, tmpl, values);
  } else {
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    text.pop_back();
  }
  auto entry = std::make_shared<LogEntry>(LogEntry{level, std::move(text)});
  std::shared_ptr<machine::Transition> tx = Transition();
  if (tx != nullptr && !tx->is_completed.load()) {
    std::lock_guard lock(tx->internal_log_entries_lock);
    tx->log_entries.push_back(std::move(entry));
    return;
  }
  std::lock_guard lock(log_entries_mx_);
  if (!log_entries_.empty() && log_entries_.back()->text == entry->text) {
    // A repeated line is kept once; pipe, context and wait lines always.
    std::string_view rest = std::string_view(entry->text).substr(prefix.size());
    if (!rest.starts_with("[pipe-") && !rest.starts_with("[ctx") && !rest.starts_with("[when")) {
      return;
    }
  }
  log_entries_.push_back(std::move(entry));
  has_log_entries_.store(true, std::memory_order_release);
}

}  // namespace morvex::machine
