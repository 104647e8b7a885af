#pragma once
// The labels of self-loops after an ELK layout: overlapping ones spread
// along their loops, and ones sitting on a loop's rounded corner moved
// beside the loop, a sibling pushed aside when that is the only way.
#include <optional>

#include "vela/lib/geo/box.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velagraph {
struct Graph;
struct Edge;
}  // namespace vela::velagraph

namespace vela::velaeverirare::internal {

void DeconflictSelfLoopLabels(velagraph::Graph& g);
void ClearSelfLoopLabelBends(velagraph::Graph& g);

// The box of `e`'s label at a route position and percentage; none when the
// position gives no point.
std::optional<geo::Box> EdgeLabelBox(const velagraph::Edge& e, label::Position position,
                                     double percentage);
// Some box of `boxes` overlaps `box` by more than `threshold` on both axes.
bool MateriallyOverlapsAny(const geo::Box& box, const std::vector<geo::Box>& boxes,
                           double threshold);
// The connection whose geometry a loop label is judged by.
v2irizoz::Connection LoopLabelConnection(const velagraph::Graph& g, const velagraph::Edge& e);

}  // namespace vela::velaeverirare::internal
