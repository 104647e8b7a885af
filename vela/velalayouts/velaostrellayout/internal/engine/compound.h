#pragma once
// The compound candidate: a small diagram's top-level blocks, at least
// three of them with a container among them, re-placed as one layered
// compound arrangement and routed again; and, when the caller keeps that
// candidate, the final graph that takes its block positions but carries
// over every route wholly inside one top-level container (moved with the
// container) and every fixed label and icon place of the graph before it.
//
//   std::unique_ptr<Graph> candidate;
//   const Graph* tried = TRY(engine::CompoundCandidate(ctx, best, seams, candidate));
//   if (tried != &best && CandidateWins(*tried)) {
//     final_graph = TRY(engine::PreserveCompoundRoutes(ctx, best, *tried, seams));
//   }
//
// Neither operation changes its inputs; each changes only its own copy.
// Nodes and edges of the graphs are paired by engine ID, never by list
// position: a copy leaves cluster members out of its node list when their
// vessel is a graph node, so positions need not line up.
#include <cstdint>
#include <memory>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::engine {

// Only diagrams this small get a compound candidate.
inline constexpr size_t kCompoundMaxNodes = 128;
inline constexpr size_t kCompoundMaxEdges = 256;
inline constexpr size_t kCompoundMinBlocks = 3;
inline constexpr size_t kCompoundMaxBlocks = 64;
// Work limit of copying interior routes.
inline constexpr int64_t kCompoundRoutesWorkLimit = 61440000;

// The compound arrangement of `graph`, or `graph` itself when it does not
// qualify, nothing was placed, the arrangement detours more across the flow
// or it grew past kMaxLayoutDimension. A new graph lands in `*made` (which
// the returned pointer then points at).
base::Result<const Graph*> CompoundCandidate(const base::Context* ctx, const Graph* graph,
                                             const StageSeams& seams, std::unique_ptr<Graph>& made);

// Whether the graph qualifies for a compound candidate: counts, blocks, a
// top-level container and no pinned node. Reads nothing else.
bool QualifiesForCompound(const Graph& graph);

// Edges between two top-level blocks that do not overlap across the flow.
int64_t CompoundCrossAxisDetours(const Graph& graph);

// Routes a placed graph again, in place, with the routing, route
// refinement and label stages of the standard table.
base::Result<void> ReroutePlaced(const base::Context& ctx, Graph& graph, const StageSeams& seams);

// The candidate's positions with the previous graph's interior routes and
// fixed label places; a new graph.
base::Result<std::unique_ptr<Graph>> PreserveCompoundRoutes(const base::Context& ctx,
                                                            const Graph& previous,
                                                            const Graph& candidate,
                                                            const StageSeams& seams);
base::Result<void> PreserveCompoundInteriors(const base::Context& ctx, const Graph& previous,
                                             Graph& result, const StageSeams& seams);
// The edge runs between two members of one top-level container and all its
// points and labels stay inside that container.
base::Result<bool> CompoundEnclosedRoute(const Edge& edge, limits::WorkGuard& guard);

}  // namespace vela::engine
