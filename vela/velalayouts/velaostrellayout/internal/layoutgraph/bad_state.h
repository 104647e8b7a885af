#pragma once
// The tests a transaction runs on a moved node before it keeps a move:
// whether the node left its container or lost a child, crossed its
// container's fixed origin, moved although pinned, or now overlaps another
// node by more than the required clearance; and the test placement uses to
// ask whether a node would overlap anything at a proposed point.
//
//   FixedOriginCache origins;
//   Verdict v = IsBadStateWithOrigins(node, &state, false, &origins, &guard);
//   if (v.error) return v.error;
//   if (v.bad) ...;  // refuse the move
//
// A pinned node's FixedTopLeft is its top-left relative to the fixed origin
// of its container: the top-left of any pinned node in it minus that node's
// FixedTopLeft. No node of the container may lie left of or above it.
//
// With a work guard as stepper, steps are counted locally and charged in
// one addition per test. No test changes the graph.
#include <span>
#include <unordered_map>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// Nodes farther apart than this on an axis are never tested for overlap.
inline constexpr double kOverlapSearchReach = 500;
// Exception lists up to this length are searched linearly.
inline constexpr size_t kLinearExceptionLimit = 16;

// A verdict and the broken invariant or budget error met, if any; each
// error comes with the verdict its test fixes for it.
struct Verdict {
  bool bad = false;  // or "overlapping" for the overlap test
  base::Error error;
};

// Fixed origins of one graph, memoised per owning container for a series
// of tests.
struct FixedOriginCache {
  const Graph* graph = nullptr;
  bool any_pinned = false;
  bool filled = false;
  std::unordered_map<const Node*, geo::PointRef> origins;  // null: no origin

  // The fixed origin of the node's owning container, or null.
  geo::PointRef Lookup(const Node& node);
};

struct StructuralVerdict {
  bool bad = false;
  bool skip_overlap = false;  // cluster members are placed by their cluster
  base::Error error;
};

// Containment, lost children, the fixed origin (`origin` when use_origin,
// else the cache's, else the node's own) and pinned moves against the
// state's slots. Steps are added to `counted`, not charged.
StructuralVerdict StructurallyBadCountedWithOrigins(Node* node, GraphState* state,
                                                    bool skip_containment, const geo::Point* origin,
                                                    bool use_origin, FixedOriginCache* cache,
                                                    int64_t& counted);
// The structural test, then (unless skipped) the overlap-state test.
Verdict IsBadStateWithOrigins(Node* node, GraphState* state, bool skip_containment,
                              FixedOriginCache* cache, limits::WorkStepper* stepper);
Verdict IsBadStateWithWorkGuard(Node* node, GraphState* state, bool skip_containment,
                                limits::WorkGuard* guard);
// Whether the node overlaps any node of its graph other than its own
// ancestors and descendants and the partners it already overlapped.
Verdict HasBadOverlapStateContext(Node* node, GraphState* state, limits::WorkStepper* stepper);
// Whether the node, standing at `at` with that width and height, overlaps a
// node of its graph by more than their clearance.
Verdict DoesOverlapWithDimensionsContext(Node* node, const geo::Point* at,
                                         std::span<Node* const> exceptions,
                                         ExistingOverlapSet* existing, limits::WorkStepper* stepper,
                                         double width, double height);
// The same with the node's own size and caller-given existing pairs.
// Without a guard: "OSTREL overlap check requires a work guard".
Verdict WouldOverlapWithWorkGuard(Node* node, const geo::Point* at,
                                  std::span<Node* const> exceptions,
                                  const OrderedMap<Node*, OrderedSet<Node*>>* existing,
                                  limits::WorkGuard* guard);

}  // namespace vela::layoutgraph
