#pragma once
// The checks of a seed's laid-out graph against the graph that went in,
// run before the result is scored: the completed-graph check of the result
// alone (every node placed with finite, in-range geometry, every edge
// routed), the topology check (the same nodes and edges with the same ends,
// sequence-defining edges excepted) and the metadata check (nothing that
// translation derived from the board changed). Nodes and edges correspond
// by ID.
//
//   TRY(ValidateCompletedGraph(ctx, &result));
//   engine::EdgeIDSet absorbed = TRY(ValidateLayoutResultTopology(ctx, input, result, seams));
//   TRY(ValidateLayoutResultMetadata(ctx, &input, &result, absorbed));
//
// Each check returns its first failure and changes neither graph; the
// topology check only empties the set it is given of the IDs the result
// still holds. A context error is returned unchanged.
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::velaostrellayout {

// Font sizes a node may take during the layout when it had another.
inline constexpr int64_t kStandardFontSizes[] = {13, 14, 16, 20, 24, 28, 32};

base::Result<void> ValidateCompletedGraph(const base::Context& ctx,
                                          const layoutgraph::Graph* result);
base::Result<void> ValidateResultNode(const layoutgraph::Node* node);
base::Result<void> ValidateResultEdge(const base::Context& ctx, const layoutgraph::Edge* edge);
// The parts of ValidateResultEdge's check, for a caller that reads the
// route anyway: whether a route point passes, and whether the label
// percentage and the labels do. An edge with two or more points that pass
// both passes the whole check.
bool ResultRoutePointOk(const geo::PointRef& point);
bool ResultEdgeLabelsOk(const layoutgraph::Edge& edge);

// The sequence-defining edges of the result (through the grouping seam),
// then ValidateTopology; answers the IDs of those the result no longer holds.
base::Result<engine::EdgeIDSet> ValidateLayoutResultTopology(const base::Context& ctx,
                                                             const layoutgraph::Graph& input,
                                                             const layoutgraph::Graph& result,
                                                             const engine::StageSeams& seams);
base::Result<void> ValidateTopology(const base::Context& ctx, const layoutgraph::Graph* input,
                                    const layoutgraph::Graph* result,
                                    engine::EdgeIDSet& sequence_edges);
base::Result<void> ValidateLayoutResultMetadata(const base::Context& ctx,
                                                const layoutgraph::Graph* input,
                                                const layoutgraph::Graph* result,
                                                const engine::EdgeIDSet& sequence_edges);

bool SameImmutableEdgeStyle(const layoutgraph::EdgeStyle& a, const layoutgraph::EdgeStyle& b);
base::Result<bool> SameDirectionMetadata(const base::Context& ctx, const layoutgraph::Graph& input,
                                         const layoutgraph::Graph& result);

}  // namespace vela::velaostrellayout
