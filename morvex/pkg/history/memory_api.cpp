/*
 * Answers questions about a recorded history by turning state names into positions in the tracked
 * list and reading the parity of the ticks stored there. The free functions check a query, resolve
 * its names to indexes and test one record against the record before it. `BaseMemory` binds them
 * to its own tracked states and builds its answers from small queries passed to the backend's
 * FindLatest. Validate a query before resolving it: an untracked name becomes -1, which matching
 * treats as an inactive state, not as an error.
 */
#include "morvex/pkg/history/memory_api.h"

#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"

namespace morvex::history {

namespace memory_api_detail {

// A state is active while its tick is odd: tick 3 reads as active, 0 and 4 as inactive. An index
// of -1, or one past the recorded ticks, also reads as inactive.
bool ActiveAt(const TimeRecord& record, int index) {
  return index >= 0 && static_cast<size_t>(index) < record.MTimeTracked.size() &&
         record.MTimeTracked[static_cast<size_t>(index)] % 2 == 1;
}

// Keeps order, length and duplicates, so each entry lines up with its name: with tracked {"A",
// "B"}, the names {"B", "X"} give {1, -1}.
std::vector<int> Indexes(const machine::S& tracked, const machine::S& states) {
  std::vector<int> out;
  out.reserve(states.size());
  for (const std::string& state : states) out.push_back(TrackedIndex(tracked, state));
  return out;
}

base::Error MismatchError(const ConditionTime& bound) {
  if (bound.MTimeStates.size() == bound.MTime.size()) return {};
  return base::Errorf("%w: state list and machine time mismatch: %d != %d", ErrIncorrectCondition,
                      bound.MTimeStates.size(), bound.MTime.size());
}

// The record a value holds: the record itself or a shared pointer to one.
template <typename T>
base::Result<T> FromAny(const base::Any& value) {
  if (const T* record = value.Get<T>()) return *record;
  // A null shared pointer falls through to the type error instead of being dereferenced.
  if (const auto* shared = value.Get<std::shared_ptr<T>>(); shared != nullptr && *shared) {
    return **shared;
  }
  // `shared_ptr<const T>` is a type of its own and needs its own lookup; it is the form in which
  // `Records` holds its entries.
  if (const auto* shared = value.Get<std::shared_ptr<const T>>(); shared != nullptr && *shared) {
    return **shared;
  }
  return ErrIncompatibleType;
}

}  // namespace memory_api_detail

int TrackedIndex(const machine::S& tracked, std::string_view state) {
  auto found = std::find(tracked.begin(), tracked.end(), state);
  return found == tracked.end() ? -1 : static_cast<int>(found - tracked.begin());
}

base::Error ValidateQuery(const machine::S& tracked, const Query& query) {
  for (const machine::S* list :
       {&query.Active, &query.Activated, &query.Inactive, &query.Deactivated,
        &query.Start.MTimeStates, &query.End.MTimeStates}) {
    for (const std::string& state : *list) {
      if (TrackedIndex(tracked, state) < 0) {
        // Wraps two sentinels, so a caller can test for the bad condition in general or the
        // missing state in particular.
        return base::Errorf("%w: %w: %s not tracked", ErrIncorrectCondition,
                            machine::ErrStateMissing, state);
      }
    }
  }
  if (base::Error err = memory_api_detail::MismatchError(query.Start)) return err;
  return memory_api_detail::MismatchError(query.End);
}

QueryIndexes ResolveQuery(const machine::S& tracked, const Query& query) {
  using memory_api_detail::Indexes;
  // The order must follow the fields of `QueryIndexes`; all four have the same type, so a swap
  // would still compile.
  return {Indexes(tracked, query.Active), Indexes(tracked, query.Activated),
          Indexes(tracked, query.Inactive), Indexes(tracked, query.Deactivated)};
}

// The four lists must all hold, and an empty list demands nothing, so an empty query matches any
// non-null record. The time bounds of a query are not part of this test.
bool MatchStates(const TimeRecord* record, const TimeRecord* previous, const QueryIndexes& query) {
  using memory_api_detail::ActiveAt;
  if (record == nullptr) return false;
  for (int index : query.active) {
    if (!ActiveAt(*record, index)) return false;
  }
  for (int index : query.activated) {
    if (!ActiveAt(*record, index)) return false;
    // Needs a change from inactive to active: ticks 4 then 5 match, 5 then 7 do not. With no
    // previous record, being active now is enough.
    if (previous != nullptr && ActiveAt(*previous, index)) return false;
  }
  for (int index : query.inactive) {
    if (ActiveAt(*record, index)) return false;
  }
  for (int index : query.deactivated) {
    if (ActiveAt(*record, index)) return false;
    // The mirror case: ticks 5 then 6 match, 4 then 6 do not.
    if (previous != nullptr && !ActiveAt(*previous, index)) return false;
  }
  return true;
}

BaseMemory::BaseMemory(base::Context ctx, std::weak_ptr<machine::Api> mach, BaseConfig cfg)
    : ctx_(std::move(ctx)), mach_(std::move(mach)), cfg_(std::move(cfg)) {}

bool BaseMemory::Between(const base::Context& ctx, Query query, WallTime start, WallTime end) {
  query.Start.HTime = start;
  query.End.HTime = end;
  base::Result<Records> found = FindLatest(ctx, false, 1, query);
  return found.ok() && !found->empty();
}

bool BaseMemory::ActivatedBetween(const base::Context& ctx, std::string_view state, WallTime start,
                                  WallTime end) {
  return Between(ctx, Query{.Activated = {std::string(state)}}, start, end);
}

bool BaseMemory::ActiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                               WallTime end) {
  return Between(ctx, Query{.Active = {std::string(state)}}, start, end);
}

bool BaseMemory::DeactivatedBetween(const base::Context& ctx, std::string_view state,
                                    WallTime start, WallTime end) {
  return Between(ctx, Query{.Deactivated = {std::string(state)}}, start, end);
}

bool BaseMemory::InactiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                                 WallTime end) {
  return Between(ctx, Query{.Inactive = {std::string(state)}}, start, end);
}

std::vector<int> BaseMemory::Index(const machine::S& states) const {
  return memory_api_detail::Indexes(cfg_.TrackedStates, states);
}

int BaseMemory::Index1(std::string_view state) const {
  return TrackedIndex(cfg_.TrackedStates, state);
}

bool BaseMemory::IsTracked(const machine::S& states) const {
  return std::all_of(states.begin(), states.end(),
                     [&](const std::string& state) { return IsTracked1(state); });
}

bool BaseMemory::IsTracked1(std::string_view state) const { return Index1(state) >= 0; }

std::string BaseMemory::LatestState(const base::Context& ctx, bool activated,
                                    const machine::S& states) {
  std::string answer;
  // Tells "nothing found yet" from a best score of 0, which a first hit may have.
  bool scored = false;
  uint64_t best = 0;
  for (const std::string& state : states) {
    if (!IsTracked1(state)) continue;
    Query query;
    (activated ? query.Activated : query.Deactivated).push_back(state);
    base::Result<Records> found = FindLatest(ctx, false, 1, query);
    // A failed query counts as no hit, so the other states can still give an answer.
    if (!found.ok() || found->empty()) continue;
    // Machine time orders the hits: sums of 40 for "Ready" and 52 for "Busy" give "Busy".
    uint64_t score = found->front()->Time.MTimeSum;
    // On a tie the earlier state stays.
    if (!scored || score > best) {
      answer = state;
      best = score;
      scored = true;
    }
  }
  return answer;
}

std::string BaseMemory::LatestActivated(const base::Context& ctx, const machine::S& states) {
  return LatestState(ctx, true, states);
}

std::string BaseMemory::LatestDeactivated(const base::Context& ctx, const machine::S& states) {
  return LatestState(ctx, false, states);
}

base::Error BaseMemory::Sync(const base::Context& ctx) { return ctx.Err(); }

// The type is qualified because the class's own MachineRecord method hides the plain name.
base::Result<history::MachineRecord> BaseMemory::ToMachineRecord(const base::Any& value) const {
  return memory_api_detail::FromAny<history::MachineRecord>(value);
}

base::Result<TimeRecord> BaseMemory::ToTimeRecord(const base::Any& value) const {
  return memory_api_detail::FromAny<TimeRecord>(value);
}

base::Result<TransitionRecord> BaseMemory::ToTransitionRecord(const base::Any& value) const {
  return memory_api_detail::FromAny<TransitionRecord>(value);
}

base::Result<MemoryRecord> BaseMemory::ToMemoryRecord(const base::Any& value) const {
  return memory_api_detail::FromAny<MemoryRecord>(value);
}

base::Error BaseMemory::ValidateQuery(const Query& query) const {
  return history::ValidateQuery(cfg_.TrackedStates, query);
}

// Resolves the names again on each call; to test many records, resolve once and call the free
// function with the indexes.
bool BaseMemory::MatchStates(const TimeRecord* record, const TimeRecord* previous,
                             const Query& query) const {
  return history::MatchStates(record, previous, ResolveQuery(query));
}

QueryIndexes BaseMemory::ResolveQuery(const Query& query) const {
  return history::ResolveQuery(cfg_.TrackedStates, query);
}

}  // namespace morvex::history
