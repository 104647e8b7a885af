#pragma once
// Bounds of the graph model's walks over input-controlled structure. An
// engine graph past any of them is refused, never cut.
#include <cstdint>

namespace vela::layoutgraph {

// At most 10,000 distinct nodes, so an ancestry or nesting chain longer
// than that has a cycle.
inline constexpr int64_t kMaxNodes = 10000;
inline constexpr int64_t kMaxAncestrySteps = kMaxNodes + 1;
// Distinct edges one graph may reach.
inline constexpr int64_t kMaxEdges = 50000;
// References a topology walk may follow (every occurrence, plus the spare
// capacity of every list it meets), and route points by route length.
inline constexpr int64_t kMaxReferences = 1000000;
inline constexpr int64_t kMaxRoutePoints = 1000000;
// Parent chains, the containment forest and recognised trees.
inline constexpr int64_t kMaxNestingDepth = 256;
// Work units of one preflight run, apart from the calling stage's budget.
inline constexpr int64_t kPreflightWorkLimit = 8000000;

// Entries of each structure map a transaction state accepts: one per node,
// plus the top level's entry.
inline constexpr int64_t kMaxTransactionMapEntries = kMaxNodes + 1;

}  // namespace vela::layoutgraph
