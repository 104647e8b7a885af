/*
 * Selects machines from a list by testing each against one filter. All criteria that are set must
 * hold; Matches tries the id and parent first, then machine time, then states, and stops at the
 * first failure. Filter adds the position and count limits around it.
 */
#include "morvex/pkg/helpers/mach_group.h"

#include <re2/re2.h>

namespace morvex::helpers {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool MatchesId(const MachGroupFilter& filter, const machine::Api& mach) {
  std::string id = mach.Id();
  if (!filter.id_exact.empty() && id != filter.id_exact) return false;
  if (filter.id_regexp && !RE2::PartialMatch(id, *filter.id_regexp)) return false;
  if (!filter.id_substr.empty() && id.find(filter.id_substr) == std::string::npos) return false;
  if (!filter.id_prefix.empty() && !StartsWith(id, filter.id_prefix)) return false;
  if (!filter.id_suffix.empty() && !EndsWith(id, filter.id_suffix)) return false;
  return filter.parent.empty() || mach.ParentId() == filter.parent;
}

}  // namespace

bool MachGroupFilter::Matches(machine::Api* mach) const {
  if (mach == nullptr) return false;
  if (!MatchesId(*this, *mach)) return false;

  // Machine time: the ticks of the chosen states, all when none are chosen.
  if (mtime_min > 0 || mtime_max > 0) {
    if (!mtime_states.empty() && !mach->Has(mtime_states)) return false;
    uint64_t mtime = mtime_states.empty() ? mach->Time().Sum() : mach->Time(mtime_states).Sum();
    // Both bounds are inclusive: with 10 and 20, sums of 10 and 20 pass while 9 and 21 fail.
    if (mtime_min > 0 && mtime < mtime_min) return false;
    if (mtime_max > 0 && mtime > mtime_max) return false;
  }

  if (!states_active.empty() && (!mach->Has(states_active) || !mach->Is(states_active))) {
    return false;
  }
  // A machine that lacks a named state is rejected, not taken as having it inactive.
  if (!states_inactive.empty() && (!mach->Has(states_inactive) || !mach->Not(states_inactive))) {
    return false;
  }
  return true;
}

MachGroup MachGroup::Filter(const MachGroupFilter& filter) const {
  MachGroup out;
  for (size_t i = 0; i < size(); ++i) {
    // Counts list positions, while the limit counts matches: with start 2 and limit 1, the first
    // match from index 2 on is returned.
    if (filter.start_idx > 0 && i < static_cast<size_t>(filter.start_idx)) continue;
    if (filter.limit > 0 && out.size() >= static_cast<size_t>(filter.limit)) break;
    if (filter.Matches((*this)[i].get())) out.push_back((*this)[i]);
  }
  return out;
}

}  // namespace morvex::helpers
