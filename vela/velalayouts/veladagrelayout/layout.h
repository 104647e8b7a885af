#pragma once
// Lays out one board graph with the Dagre layered engine: containers become
// compound nodes, edges that end on a container are given to the engine on
// an object inside it, and the engine's boxes and routes are written back
// and then widened where the engine did not know about outside labels,
// icons, decorations and container padding. Routes end on their shapes'
// outlines and are drawn as curves.
//
//   base::Error err = veladagrelayout::DefaultLayout(ctx, g);  // a velalayouts::LayoutFunc
//   veladagrelayout::DagreOpts opts{.node_sep = 80, .edge_sep = 20};
//   err = veladagrelayout::Layout(ctx, g, &opts);
//
// The graph data keys "dagre-nodesep" and "dagre-edgesep" override the
// options for one layout. Every error is "failed to dagre layout: ..." with
// the cause wrapped. Layouts of different graphs may run on different
// threads at once; one graph is laid out by one call at a time.
#include <cstdint>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace vela::velagraph {
struct Graph;
}  // namespace vela::velagraph

namespace vela::veladagrelayout {

struct DagreOpts {
  int64_t node_sep = 60;
  int64_t edge_sep = 20;
};

// The options used when Layout is given none.
inline constexpr DagreOpts kDefaultOpts{};

// Sets every object's box and every edge's route; `opts` may be null.
base::Error Layout(const base::Context& ctx, velagraph::Graph& g, const DagreOpts* opts);
// Layout with the default options.
base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& g);

}  // namespace vela::veladagrelayout
