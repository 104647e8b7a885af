#pragma once
// `RouteEdges`: the Ostrel edge router. It routes the chosen edges of a
// board graph whose objects already have their final boxes and writes the
// new routes back into those edges only; every other edge must already
// have a route of at least two points. The nested layout dispatcher calls
// it, as a `velalayouts::RouterFunc`, for the edges that cross parts laid
// out separately.
//
//   base::Error err = velaostrellayout::RouteEdges(ctx, board, {edge});
//
// A failure leaves the board graph as it was. The board graph must not be
// changed by others during the call.
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/velagraph/graph.h"

namespace vela::velaostrellayout {

base::Error RouteEdges(const base::Context& ctx, velagraph::Graph& graph,
                       const std::vector<velagraph::Edge*>& edges);

}  // namespace vela::velaostrellayout
