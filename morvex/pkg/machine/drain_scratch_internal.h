#pragma once
// The drainer's working lists: what one drain at a time reuses from
// transition to transition (Machine::scratch_).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine::internal {

// Working lists of the drainer (one drain at a time; the drain flag's
// compare-and-swap orders successive drainers). They keep their capacity.
struct DrainScratch {
  std::vector<int> to_set;
  std::vector<int> list;
  std::vector<int> previous;
  std::vector<int> added;
  std::vector<int> removed;
  std::vector<int> newly;
  // active_version_ as the drainer last saw it with the active states
  // equal to the transition's states before (after creation) or target
  // (after activation); 0 when it did not.
  uint64_t before_version = 0;
  uint64_t target_version = 0;
  // What SetupExitEnter found by position, for the activation: the
  // exiting states in active order (before sorting), the entering states
  // in target order and whether each was active; valid while
  // exits_generation equals target_generation (CalculateTarget bumps it)
  // and the active states are still the transition's states before.
  std::vector<int> exits;
  std::vector<int> enters;
  std::vector<uint8_t> enters_active;
  // Step logging of the transition (IsLogSteps), and whether it records
  // no steps at all and logs below the ops level; fixed at its creation.
  bool log_steps = false;
  bool quiet = false;
  // The transition's target list was cached (a resolver of the caller's
  // own); CleanTransition must clear it.
  bool target_cached = false;
  uint64_t target_generation = 1;
  uint64_t exits_generation = 0;
  // SetupExitEnter left the transition's exit and enter names unmade:
  // no handler, wait, step, log line or tracer reading lists was there
  // to read them.
  bool names_pending = false;
  // CalculateTarget left the predicted ticks (time_after) unmade, for the
  // same reason; EnsurePrediction makes them.
  bool prediction_pending = false;
  // Whole outcomes of recent quiet transitions (no handler, tracer
  // reading lists, step or log line, the machine's own resolver, not a
  // check): with the same states before, called states, kind, state index
  // and Require order, the target, the acceptance and the exiting and
  // entering states are the same, so a machine toggling between a few
  // states skips the relation walk and the exit and enter search.
  struct Outcome {
    std::shared_ptr<const internal::StateIndex> index;  // compared by identity
    uint64_t topology_version = 0;
    int64_t type = 0;
    bool is_auto = false;
    bool accepted = true;
    bool complete = false;  // exits and enters filled in
    std::vector<int> called;
    std::vector<int> before;
    std::vector<int> target;
    std::vector<int> exits;
    std::vector<int> enters;
    std::vector<uint8_t> enters_active;
  };
  static constexpr size_t kMaxOutcomes = 16;
  std::vector<Outcome> outcomes;
  size_t next_outcome = 0;
  // The entry of the transition under way (found or being filled), or -1.
  int outcome = -1;
  bool outcome_hit = false;
  // index_ as the last transition saw it (kept alive here): a caller
  // that drains its own mutation at once parses its names with it, and
  // the transition parses them again if index_ moved on meanwhile.
  std::shared_ptr<const internal::StateIndex> index;
};

}  // namespace morvex::machine::internal
