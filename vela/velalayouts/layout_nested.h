#pragma once
// The nested layout dispatcher: lays out one board graph completely. The
// board's sequence diagrams, grid diagrams and constant-near objects are cut
// out into graphs of their own, laid out by their own layouts (recursively,
// for what they hold), the rest is laid out by the engine's layout function,
// the parts are put back and the edges that cross between them routed.
//
//   velalayouts::GraphInfo info = velalayouts::NestedGraphInfo(*g.root);
//   base::Error err = velalayouts::LayoutNested(ctx, g, info, engine_layout,
//                                               velalayouts::DefaultRouter);
//
// Runs on the caller's thread and changes the graph in place; nobody else
// may use the graph meanwhile. Nesting deeper than kMaxLayoutNesting is
// refused with an error.
#include <functional>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velalayouts {

// Containers nest in the source without a bound but for the parser's own;
// each level of layout needs a frame of its own.
inline constexpr int kMaxLayoutNesting = 256;

base::Error LayoutNested(const base::Context& ctx, velagraph::Graph& g, const GraphInfo& info,
                         const LayoutFunc& layout, const RouterFunc& router);

// The layout the object needs: constant-near (at a board's top level only),
// a sequence diagram, a grid diagram, or the default.
GraphInfo NestedGraphInfo(const velagraph::Object& o);

// Routes edges that cross between separately laid-out parts (the grid
// package's RouteEdges).
base::Error DefaultRouter(const base::Context& ctx, velagraph::Graph& g,
                          const std::vector<velagraph::Edge*>& edges);

// Records the order of the graph's objects, edges and root children (by
// absolute id); the function puts them back into it, stably, things not
// recorded last (edges) or first (objects and children).
std::function<void()> SaveOrder(velagraph::Graph& g);
std::function<void()> SaveChildrenOrder(velagraph::Object& o);

}  // namespace vela::velalayouts
