/*
 * Decides whether a transition goes into a history and reduces its clocks to the sums a record
 * needs. State names become machine indexes once, in the constructor, so each later check compares
 * integers only. The Called and Changed lists are weighed by SelectedByLists, while SumTicks keeps
 * its tracked vectors in the order of the indexes it is given.
 */
#include "morvex/pkg/history/selection.h"

#include <algorithm>

namespace morvex::history {

namespace selection_detail {

bool Called(const machine::Mutation& mutation, int index) {
  return index >= 0 &&
         std::find(mutation.called.begin(), mutation.called.end(), index) != mutation.called.end();
}

bool Changed(const machine::Transition& tx, int index) {
  const machine::Time& before = tx.time_before;
  const machine::Time& after = tx.time_after;
  // Times of different length share no index mapping to compare by, so nothing counts as changed.
  if (index < 0 || before.size() != after.size() || static_cast<size_t>(index) >= after.size()) {
    return false;
  }
  return after[static_cast<size_t>(index)] > before[static_cast<size_t>(index)];
}

}  // namespace selection_detail

machine::S TrackedCandidates(const BaseConfig& cfg) {
  machine::S out = cfg.TrackedStates;
  if (!cfg.CalledExclude) out.insert(out.end(), cfg.Called.begin(), cfg.Called.end());
  if (!cfg.ChangedExclude) out.insert(out.end(), cfg.Changed.begin(), cfg.Changed.end());
  return out;
}

Selection::Selection(const BaseConfig& cfg, const machine::Api& mach)
    : called_(mach.Index(cfg.Called)),
      changed_(mach.Index(cfg.Changed)),
      called_exclude_(cfg.CalledExclude),
      changed_exclude_(cfg.ChangedExclude),
      track_rejected_(cfg.TrackRejected) {
  // An unknown name still fills its list as -1, so an inclusion list of unknown names alone
  // selects nothing.
  by_lists_ = !called_.empty() || !changed_.empty();
}

// Needs a non-null tx.mutation, which Selected checks first. Example: Called includes A, Changed
// excludes B. The verdict starts false, a called A makes it true, and a changed B turns it back to
// false.
bool Selection::SelectedByLists(const machine::Transition& tx) const {
  bool record = true;
  if (!changed_.empty() && !changed_exclude_) {
    record = false;
  } else if (!called_.empty() && !called_exclude_) {
    record = false;
  }
  for (int index : called_) {
    if (selection_detail::Called(*tx.mutation, index)) {
      record = !called_exclude_;
      break;
    }
  }
  for (int index : changed_) {
    if (selection_detail::Changed(tx, index)) {
      record = !changed_exclude_;
      break;
    }
  }
  return record;
}

TransitionTicks SumTicks(const machine::Time& before, const machine::Time& after,
                         const std::vector<int>& tracked_idxs) {
  TransitionTicks out;
  for (uint64_t tick : after) out.sum_after += tick;
  for (uint64_t tick : before) out.sum_before += tick;
  out.tracked_after.reserve(tracked_idxs.size());
  out.tracked_before.reserve(tracked_idxs.size());
  // Example: before [1,2,0], after [2,2,1], tracked [2,0] give tracked_after [1,2] and
  // tracked_before [0,1], with tracked sums 3 and 1.
  for (int index : tracked_idxs) {
    uint64_t tick_after = after.Tick(index);
    uint64_t tick_before = before.Tick(index);
    out.tracked_after.push_back(tick_after);
    out.tracked_before.push_back(tick_before);
    out.tracked_sum_after += tick_after;
    out.tracked_sum_before += tick_before;
  }
  return out;
}

}  // namespace morvex::history
