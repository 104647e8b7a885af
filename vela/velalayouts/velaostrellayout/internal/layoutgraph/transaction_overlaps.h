#pragma once
// The overlaps a transaction starts from: the sweep padding a graph needs
// and the existing-overlap set built when a transaction opens, holding the
// pairs whose boxes already intersect (exact) and those already closer than
// their required spacing (near), so that the commit refuses only overlaps
// the change made.
//
//   double padding = TRY(TransactionSweepPadding(graph, &guard));
//   TRY(BuildExistingOverlapSetInto(graph, *set, &guard, kMaxOverlapReferences));
#include <cstdint>

#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// References the pairs of one set or candidate build may hold (two per
// pair, one per direction).
inline constexpr int64_t kMaxOverlapReferences = 4000000;
// Any overlap of interest lies within this reach; the sweep's window.
inline constexpr double kTransactionOverlapReach = 500;

// A top-left point, finite x, y, width, height, right and bottom, and no
// negative size.
bool TransactionNodeHasFiniteBox(const Node* node);

// The sweep window the graph needs: the widest edge minimum (at least 120),
// twice the largest margin, twice the largest loop offset plus 20.
base::Result<double> TransactionSweepPadding(const Graph& graph, limits::WorkGuard* guard);

// Refills `set` with the exact and near pairs of the graph's placed nodes.
base::Result<void> BuildExistingOverlapSetInto(const Graph& graph, ExistingOverlapSet& set,
                                               limits::WorkGuard* guard, int64_t reference_limit);

// False for a null, repeated or unplaced node, and for boxes more than the
// reach apart on an axis; true otherwise (a NaN coordinate interacts with
// everything).
bool TransactionBoxesMayInteract(const Node* a, const Node* b);

}  // namespace vela::layoutgraph
