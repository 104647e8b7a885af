#pragma once
// Which transitions a history records, and the tick sums of one transition:
// shared by the in-memory and the SQL history.
//
//   Selection selection(cfg, *mach);
//   if (selection.Selected(*tx)) Record(SumTicks(tx->time_before, tx->time_after, idxs));
//
// The rule: a rejected transition only with TrackRejected, a check never.
// With an inclusion list in Changed (else in Called) a transition is
// skipped unless a list matches; the first listed state found among the
// called states decides by CalledExclude, and then the first listed state
// found among the changed states (tick after above tick before) decides by
// ChangedExclude, overriding Called. So two inclusion lists record when
// either matches, and a matching exclusion in Changed vetoes everything.
#include <cstdint>
#include <vector>

#include "morvex/pkg/history/records.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::history {

// TrackedStates, then Called unless CalledExclude, then Changed unless
// ChangedExclude; the machine's ParseStates makes the tracked list of it.
machine::S TrackedCandidates(const BaseConfig& cfg);

class Selection {
 public:
  // Names the machine lacks never match.
  Selection(const BaseConfig& cfg, const machine::Api& mach);

  // Inline: every recorded transition asks, and most histories list no
  // states to select by.
  bool Selected(const machine::Transition& tx) const {
    if (tx.mutation == nullptr || tx.mutation->is_check) return false;
    if (!track_rejected_ && !tx.is_accepted.load()) return false;
    return !by_lists_ || SelectedByLists(tx);
  }

 private:
  // The verdict of the Called and Changed lists.
  bool SelectedByLists(const machine::Transition& tx) const;

  std::vector<int> called_;   // machine state indexes, -1 for unknown names
  std::vector<int> changed_;  // the same
  bool by_lists_ = false;     // either list is non-empty
  bool called_exclude_ = false;
  bool changed_exclude_ = false;
  bool track_rejected_ = false;
};

// The sums of one transition's ticks, and the tracked ticks (the tick at
// each tracked state's machine index, 0 outside the time).
struct TransitionTicks {
  uint64_t sum_after = 0;
  uint64_t sum_before = 0;
  uint64_t tracked_sum_after = 0;
  uint64_t tracked_sum_before = 0;
  machine::Time tracked_after;
  machine::Time tracked_before;
};
TransitionTicks SumTicks(const machine::Time& before, const machine::Time& after,
                         const std::vector<int>& tracked_idxs);

}  // namespace morvex::history
