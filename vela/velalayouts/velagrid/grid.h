#pragma once
// Grid diagrams and the default edge router. A container with grid-rows,
// grid-columns or both has its cells arranged in rows and columns instead
// of by an engine; RouteEdges routes edges between laid-out parts with a
// few fixed shapes (straight lanes, brackets, loops, table ports) trimmed
// to the shapes' borders.
//
//   auto done = TRY(velagrid::PlaceCells(ctx, g, router));  // g's root is the grid
//   ... put the cells' contents back, route edges into them ...
//   done(cross_edges);
#include <functional>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velagrid {

// Called once, after the cells' contents are back, with the edges routed
// across cells: fits routes into a nested grid and sizes the container.
using CompletionFunc = std::function<void(const std::vector<velagraph::Edge*>& cross_edges)>;

// Arranges the cells of the graph whose root is the grid container and
// routes the edges between cells (with RouteEdges when `router` is empty).
base::Result<CompletionFunc> PlaceCells(const base::Context& ctx, velagraph::Graph& g,
                                        const velalayouts::RouterFunc& router);

// Routes the listed edges of a laid-out graph in list order; fails only
// when the context ends (the edges before stay routed).
base::Error RouteEdges(const base::Context& ctx, velagraph::Graph& g,
                       const std::vector<velagraph::Edge*>& edges);

}  // namespace vela::velagrid
