/*
 * Answers questions about one transition by turning positions and ticks into state names, flags
 * and clocks. Where a list is cached it is returned first; otherwise, while `live` is set,
 * positions are read over the index the transition started with, and after that the answer is
 * rebuilt from the permanent fields and the names the machine reports. CleanCache moves a
 * transition from the first two sources to the last, so a change to an accessor has to hold for
 * all three.
 */
#include "morvex/pkg/machine/transition.h"

#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine {
namespace {

// The result is as long as `names`, whatever the indexes hold: names A, B, C with indexes {2, -1,
// 2} give ticks {0, 0, 1}. Callers pass -1 and repeated indexes and rely on the range check to
// drop the former.
TimeIndex OnesAt(const S& names, const std::vector<int>& indexes) {
  Time ticks(names.size(), 0);
  for (int index : indexes) {
    if (index >= 0 && static_cast<size_t>(index) < ticks.size()) {
      ticks[static_cast<size_t>(index)] = 1;
    }
  }
  return TimeIndex{std::move(ticks), names};
}

}  // namespace

// The pointer is borrowed from `live_index`. CleanCache clears the flag but leaves `live_index`
// set, so a reader that got the pointer just before can finish with it.
const internal::StateIndex* Transition::Live() const {
  return live.load(std::memory_order_acquire) ? live_index.get() : nullptr;
}

// Once the transition is no longer live, positions are read against the names the machine reports
// at the time of the call.
S Transition::Names() const {
  if (const internal::StateIndex* index = Live()) return index->Names();
  return mach_api != nullptr ? mach_api->StateNames() : S{};
}

S Transition::StatesBefore() const {
  // Loading once into a local pointer keeps the list alive while it is copied, even if CleanCache
  // drops the cache meanwhile.
  if (std::shared_ptr<const S> cached = cache_states_before.load()) return *cached;
  if (const internal::StateIndex* index = Live()) {
    return IndexToStates(index->Names(), before_positions);
  }
  if (mach_api == nullptr) return {};
  // Ticks hold no order of activation, so this fallback can list the same states in another order
  // than `before_positions` does. Ticks {1, 2, 3} yield positions 0 and 2.
  return IndexToStates(Names(), time_before.ActiveStates());
}

S Transition::TargetStates() const {
  if (std::shared_ptr<const S> cached = cache_target_states.load()) return *cached;
  if (mach_api == nullptr) return {};
  // One -1 empties the whole answer instead of leaving out just that state: {0, -1, 2} gives no
  // names.
  for (int index : target_indexes) {
    if (index == -1) return {};
  }
  if (const internal::StateIndex* index = Live()) {
    return IndexToStates(index->Names(), target_indexes);
  }
  return IndexToStates(Names(), target_indexes);
}

S Transition::CalledInitial() const { return IndexToStates(Names(), called_initial); }

bool Transition::IsAuto() const { return mutation != nullptr && mutation->is_auto; }

bool Transition::IsHealth() const {
  if (mutation == nullptr || mutation->type != MutationType::kAdd) return false;
  // While live, the one called position names the state (a cached list
  // holds the same name).
  const internal::StateIndex* index = Live();
  // A single called position is compared without building a list. Several positions, or one
  // outside the index, fall through to the list below, which accepts exactly one name.
  if (index != nullptr && mutation->called.size() == 1) {
    int position = mutation->called[0];
    if (position >= 0 && position < index->Size()) {
      std::string_view name = index->Name(position);
      return name == std::string_view("Healthcheck") || name == std::string_view("Heartbeat");
    }
  }
  S called = CalledStates();
  return called.size() == 1 && (called[0] == "Healthcheck" || called[0] == "Heartbeat");
}

S Transition::CalledStates() const {
  if (mutation == nullptr) return {};
  // This cache sits on the mutation, not on the transition, so every holder of the mutation shares
  // it.
  if (std::shared_ptr<const S> cached = mutation->cache_called.load()) return *cached;
  if (const internal::StateIndex* index = Live()) {
    return IndexToStates(index->Names(), mutation->called);
  }
  return IndexToStates(Names(), mutation->called);
}

// Tries the same sources in the same order as CalledStates; a change to one has to be made in the
// other, or the two will disagree.
bool Transition::CallsAny(std::initializer_list<std::string_view> states) const {
  if (mutation == nullptr) return false;
  auto listed = [&](std::string_view name) {
    return std::find(states.begin(), states.end(), name) != states.end();
  };
  if (std::shared_ptr<const S> cached = mutation->cache_called.load()) {
    return std::any_of(cached->begin(), cached->end(), listed);
  }
  if (const internal::StateIndex* index = Live()) {
    const S& names = index->Names();
    for (int position : mutation->called) {
      if (position >= 0 && static_cast<size_t>(position) < names.size() &&
          listed(names[static_cast<size_t>(position)])) {
        return true;
      }
    }
    return false;
  }
  S called = IndexToStates(Names(), mutation->called);
  return std::any_of(called.begin(), called.end(), listed);
}

// With target A, B, C, called A and B active before, C is left.
S Transition::ImpliedStates() const { return SRem(TargetStates(), CalledStates(), StatesBefore()); }

TimeIndex Transition::TimeIndexAfter() const { return TimeIndex{time_after, Names()}; }

TimeIndex Transition::TimeIndexBefore() const { return TimeIndex{time_before, Names()}; }

TimeIndex Transition::TimeIndexCalled() const {
  return OnesAt(Names(), mutation != nullptr ? mutation->called : std::vector<int>{});
}

TimeIndex Transition::TimeIndexTimeDiff() const {
  S names = Names();
  Time ticks(names.size(), 0);
  // Positions can be compared only between vectors of one length; otherwise the zeros stay. Ticks
  // {1, 2, 3} before and {2, 2, 5} after give {1, 0, 1}, as a rise counts as 1 whatever its size.
  if (time_after.size() == time_before.size()) {
    for (size_t i = 0; i < ticks.size(); ++i) {
      int position = static_cast<int>(i);
      if (time_after.Tick(position) > time_before.Tick(position)) ticks[i] = 1;
    }
  }
  return TimeIndex{std::move(ticks), names};
}

bool Transition::TicksChanged(const S& states) const {
  const internal::StateIndex* index = Live();
  if (index == nullptr) return TimeIndexTimeDiff().AnyOf(states);
  // Must answer as the path above does, where unequal lengths leave all zeros and so no match.
  if (time_after.size() != time_before.size()) return false;
  for (const std::string& state : states) {
    int position = index->Find(state);
    if (position < 0 || static_cast<size_t>(position) >= time_after.size()) continue;
    if (time_after.Tick(position) > time_before.Tick(position)) return true;
  }
  return false;
}

std::pair<TimeIndex, TimeIndex> Transition::TimeIndexDiff() const {
  S names = Names();
  std::vector<int> touched;
  std::vector<int> removed;
  // Without a machine this list is empty, the loop below does not run and both results are all
  // zeros.
  std::vector<int> indexes = mach_api != nullptr ? mach_api->Index(names) : std::vector<int>{};
  bool has_before = !time_before.empty();
  bool has_after = !time_after.empty();
  for (size_t i = 0; i < names.size() && i < indexes.size(); ++i) {
    int position = static_cast<int>(i);
    bool active_before = has_before && time_before.Tick(position) % 2 == 1;
    bool active_after = has_after && time_after.Tick(position) % 2 == 1;
    // Removal is tested first, so a state is put in one list at most. A tick going from 1 to 2 is
    // removed, 2 to 3 is touched, and so is 3 to 5, where the state stayed active but its tick
    // moved.
    if (active_before && !active_after) {
      removed.push_back(indexes[i]);
    } else if ((!active_before && active_after) ||
               (has_before && time_before.Tick(position) != time_after.Tick(position))) {
      touched.push_back(indexes[i]);
    }
  }
  return {OnesAt(names, touched), OnesAt(names, removed)};
}

TimeIndex Transition::TimeIndexTouched() const {
  S names = Names();
  std::vector<int> touched;
  // A step may name a state or give only its index; the name wins when both are there. A state
  // marked by several steps still ends up as 1.
  auto mark = [&](const std::string& name, int index) {
    if (!name.empty()) {
      touched.push_back(names.Index1(name));
    } else {
      touched.push_back(index);
    }
  };
  for (const std::shared_ptr<Step>& step : steps) {
    if (step == nullptr) continue;
    mark(step->from_state, step->from_state_idx);
    mark(step->to_state, step->to_state_idx);
  }
  return OnesAt(names, touched);
}

Clock Transition::ClockBefore() const {
  if (std::shared_ptr<const Clock> cached = cache_clock_before.load()) return *cached;
  S names = Names();
  Clock clock;
  for (size_t i = 0; i < names.size(); ++i) {
    // A name listed twice keeps the tick of its last position.
    clock.insert_or_assign(names[i], time_before.Tick(static_cast<int>(i)));
  }
  return clock;
}

Clock Transition::ClockAfter() const {
  S names = Names();
  Clock clock;
  for (size_t i = 0; i < names.size(); ++i) {
    clock.insert_or_assign(names[i], time_after.Tick(static_cast<int>(i)));
  }
  return clock;
}

A Transition::Args() const { return mutation != nullptr ? mutation->args : A{}; }

MutationType Transition::Type() const {
  // -1 marks a transition without a mutation.
  return mutation != nullptr ? mutation->type : MutationType{-1};
}

std::string Transition::String() const {
  S names = Names();
  std::string mutation_text = mutation != nullptr ? mutation->StringFromIndex(names) : "";
  // The source and each step bring their own leading newline, so an absent part leaves no blank
  // line behind.
  std::string source;
  if (mutation != nullptr && mutation->source != nullptr) {
    const MutSource& from = *mutation->source;
    source = base::Sprintf("\nsource: [%s](%s/%s/t%d)", from.tx_id, from.mach_id, from.tx_id,
                           from.mach_time);
  }
  std::string step_text;
  for (const std::shared_ptr<Step>& step : steps) {
    if (step == nullptr) continue;
    step_text += "\n- ";
    step_text += step->StringFromIndex(names);
  }
  return base::Sprintf("tx#%s\n%s%s%s", id, mutation_text, source, step_text);
}

// The cached list is handed out itself, and the holder keeps it alive after CleanCache. Without a
// cache each call builds a new list, so pointers from two calls may differ while the names agree.
std::shared_ptr<const S> Transition::StatesBeforeShared() const {
  if (std::shared_ptr<const S> cached = cache_states_before.load()) return cached;
  return std::make_shared<const S>(StatesBefore());
}

std::shared_ptr<const S> Transition::TargetStatesShared() const {
  if (std::shared_ptr<const S> cached = cache_target_states.load()) return cached;
  return std::make_shared<const S>(TargetStates());
}

std::shared_ptr<const S> Transition::CalledStatesShared() const {
  if (mutation != nullptr) {
    if (std::shared_ptr<const S> cached = mutation->cache_called.load()) return cached;
  }
  return std::make_shared<const S>(CalledStates());
}

void Transition::CleanCache() {
  // The release store pairs with the acquire load in Live. The permanent fields are left alone
  // here, since the accessors depend on them from now on.
  live.store(false, std::memory_order_release);
  cache_target_states.store(nullptr);
  cache_states_before.store(nullptr);
  cache_clock_before.store(nullptr);
  cache_schema.store(nullptr);
  if (mutation != nullptr) mutation->cache_called.store(nullptr);
  // These are plain fields without a lock, and RejectedStates returns an empty list from here on.
  rejected.clear();
  latest_handler_to_state.clear();
  latest_handler_is_enter = false;
  latest_handler_is_final = false;
}

}  // namespace morvex::machine
