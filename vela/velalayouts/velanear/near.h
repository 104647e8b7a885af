#pragma once
// Objects pinned near the diagram's border ("near: top-left" and the other
// seven constants): each, laid out apart with its contents, is moved next
// to the main diagram's extent with a gap of 20 and merged back.
//
//   TRY(velanear::Layout(ctx, g, near_graphs));  // g laid out already
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/lib/geo/point.h"
#include "vela/velagraph/graph.h"

namespace vela::velanear {

// Places each near graph's object (its root's first child) around `g` and
// moves the graph's objects and edges into `g`. Never fails.
base::Error Layout(const base::Context& ctx, velagraph::Graph& g,
                   const std::vector<velagraph::Graph*>& near_graphs);

// The extent that near objects are placed around: ordinary objects with
// their outside labels and the routes between them; near objects only
// along the side they are centred on.
std::pair<geo::Point, geo::Point> BoundingBox(const velagraph::Graph& g);

// The top-left for a near object, from its graph's extent.
geo::Point Place(const velagraph::Object& o);

inline constexpr double kNearGap = 20;  // between the diagram and a near object

}  // namespace vela::velanear
