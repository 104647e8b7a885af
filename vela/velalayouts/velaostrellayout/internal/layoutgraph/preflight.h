#pragma once
// The preflight: the defensive topology check every stage that walks an
// engine graph runs first. It follows every reference the graph and the
// records it reaches hold, refuses a missing record where one is required,
// counts the graph against the engine-wide limits (work, references,
// distinct nodes and edges, route points) and proves the parent chains,
// the containment forest and the tree forest sound.
//
//   TRY(layoutgraph::Validate(&ctx, "PlaceTrees", &graph));
//
// Slot mode records membership in the nodes' and edges' preflight_slot
// fields (the caller holds the graph exclusively); map mode keeps it in
// hash maps and writes nothing, and is always used for a graph marked as
// shared input, so several seed workers may check one input at once.
#include <span>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// Map mode for a shared input, slot mode otherwise.
base::Result<void> Validate(const base::Context* ctx, std::string_view location,
                            const Graph* graph);
base::Result<void> ValidateEngineGraph(const base::Context* ctx, std::string_view location,
                                       const Graph* graph);
base::Result<void> ValidateEngineGraphWith(const base::Context* ctx, std::string_view location,
                                           const Graph* graph, bool use_slots);

// The references that the node and edge lists of several graphs reach,
// walked together in map mode under the same limits, then the three parent
// chain checks over the union. Graph-level maps and trees are left to each
// graph's own preflight.
base::Result<void> ValidateSubgraphCombination(const base::Context* ctx,
                                               std::span<const Graph* const> graphs);

// The preflight, then positions, complete routes and route point limits of
// a placed and routed graph and of the requested edges (may be empty).
base::Result<void> ValidatePositionedGraphSelection(const base::Context* ctx,
                                                    std::string_view location, const Graph* graph,
                                                    std::span<Edge* const> requested);
base::Result<void> ValidatePositionedGraph(const base::Context* ctx, std::string_view location,
                                           const Graph* graph);

}  // namespace vela::layoutgraph
