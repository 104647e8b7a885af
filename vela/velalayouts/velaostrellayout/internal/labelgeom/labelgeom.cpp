/*
 * Gets its answers by calling the renderer instead of repeating its arithmetic. For an arrowhead
 * label it fills a temporary connection with the route, arrowheads, stroke width and one label,
 * then asks where that label goes. Nothing is kept between calls.
 */
#include "vela/velalayouts/velaostrellayout/internal/labelgeom/labelgeom.h"

#include <cmath>
#include <string>

#include "vela/lib/geo/number.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::labelgeom {

double IconSize(const geo::Box& box, label::Position position) {
  return static_cast<double>(v2irizoz::GetIconSize(box, position));
}

geo::PointRef ArrowheadTopLeft(const geo::Route& route, bool at_target,
                               std::string_view source_arrowhead, std::string_view target_arrowhead,
                               std::optional<int64_t> stroke_width, double label_width,
                               double label_height) {
  // The renderer's rule needs two points and answers the origin otherwise,
  // which is no place at all: say so.
  if (route.size() < 2) return nullptr;
  // One absent point anywhere on the route gives none, since the whole route is handed to the
  // renderer.
  for (const geo::PointRef& p : route) {
    if (!p) return nullptr;
  }
  v2irizoz::Connection connection;
  connection.src_arrow = std::string(source_arrowhead);
  connection.dst_arrow = std::string(target_arrowhead);
  connection.stroke_width = stroke_width.value_or(2);
  connection.opacity = 1;
  connection.stroke_dash = 0;
  connection.border_radius = 10;
  connection.route = route;
  v2irizoz::Text text;
  text.font_family = "DEFAULT";
  text.italic = true;
  text.label_width = geo::TruncateToInt64(label_width);
  text.label_height = geo::TruncateToInt64(label_height);
  // The label must sit on the same end that the final call asks about, because its size is what
  // the renderer has to place.
  if (at_target) {
    connection.dst_label = text;
  } else {
    connection.src_label = text;
  }
  return v2irizoz::GetArrowheadLabelPosition(connection, at_target);
}

}  // namespace vela::labelgeom
