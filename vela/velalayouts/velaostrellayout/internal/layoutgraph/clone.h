#pragma once
// `Clone`: an independent deep copy of an engine graph (nodes, edges,
// routes, labels, styles and every structure map) in a new arena, with
// every reference inside the copy pointing at copied records. Seed workers
// clone the shared translated input once per attempt and lay out the copy.
//
//   std::unique_ptr<layoutgraph::Graph> copy = TRY(layoutgraph::Clone(&ctx, &input));
//
// Identity in the copy follows node IDs, which must be unique and non-zero;
// edges are matched by record, then by ID. The clone only reads the source
// (a shared input is preflighted in map mode), so several tasks may clone
// one source at once. What the copy does not carry: curve flags, fixed
// label and icon positions, margins and paddings, loop offsets, herd
// assignments, long-distance neighbour requirements, hierarchy level
// counts, common-uncle siblings, the edge-length cache and scratch.
#include <memory>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// Work budget of one clone.
inline constexpr int64_t kCloneWorkLimit = 61440000;

// A new graph in a new arena; on failure the partial copy and its arena
// are dropped.
base::Result<std::unique_ptr<Graph>> Clone(const base::Context* ctx, const Graph* source);
// Fills an empty target graph; on failure the target is partly built.
base::Result<void> CloneInto(const base::Context* ctx, const Graph* source, Graph& target);

}  // namespace vela::layoutgraph
