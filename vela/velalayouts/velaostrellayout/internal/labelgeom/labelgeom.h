#pragma once
// Label geometry that the layout engine takes from the renderer's own rules,
// so that reserved room matches what is drawn: the edge of a square icon on a
// box, and where an arrowhead label of a connection sits.
//
//   double side = labelgeom::IconSize(box, label::kOutsideTopLeft);
//   geo::PointRef at = labelgeom::ArrowheadTopLeft(route, true, "none", "triangle",
//                                                  std::nullopt, 30, 12);
#include <cstdint>
#include <optional>
#include <string_view>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/label/position.h"

namespace vela::labelgeom {

// The icon edge the renderer draws for the position's name on the box.
double IconSize(const geo::Box& box, label::Position position);

// The top-left corner of a label of the given size at the source (false) or
// target (true) arrowhead of a connection along the route, drawn with the
// given stroke width (2 when absent). Label sizes are cut toward zero. None
// for a route of fewer than two points or with an absent point.
geo::PointRef ArrowheadTopLeft(const geo::Route& route, bool at_target,
                               std::string_view source_arrowhead, std::string_view target_arrowhead,
                               std::optional<int64_t> stroke_width, double label_width,
                               double label_height);

}  // namespace vela::labelgeom
