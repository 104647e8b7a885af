#pragma once
// `MachGroup`: a list of machines, and `MachGroupFilter`, which selects
// machines by id, parent, machine time and states.
//
//   MachGroup rpc = all.Filter({.id_prefix = "rpc-", .states_active = S{"Ready"}, .limit = 10});
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morvex/pkg/helpers/cond.h"
#include "morvex/pkg/machine/api.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace morvex::helpers {

// An empty or zero field does not filter.
struct MachGroupFilter {
  std::string id_exact;
  std::string id_substr;
  std::shared_ptr<const re2::RE2> id_regexp;  // a match anywhere in the id
  std::string id_prefix;
  std::string id_suffix;
  std::string parent;  // the parent's id
  uint64_t mtime_min = 0;
  uint64_t mtime_max = 0;
  machine::S mtime_states;      // whose ticks make the machine time; empty: all
  machine::S states_active;     // all active (and all known)
  machine::S states_inactive;   // none active (and all known)
  std::vector<Cond> conds;      // carried along; Matches does not read them
  std::vector<Cond> conds_not;  // carried along; Matches does not read them
  int limit = 0;                // at most this many matches; 0 or less: no limit
  int start_idx = 0;            // positions before it are skipped

  // False for an absent machine, and for a machine that lacks a state the
  // filter names.
  bool Matches(machine::Api* mach) const;
};

class MachGroup : public std::vector<std::shared_ptr<machine::Api>> {
 public:
  using std::vector<std::shared_ptr<machine::Api>>::vector;

  // The matching machines in list order.
  MachGroup Filter(const MachGroupFilter& filter) const;
};

}  // namespace morvex::helpers
