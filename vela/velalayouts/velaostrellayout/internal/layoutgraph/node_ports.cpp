// Port points of a placed node, recomputed from its box on every call.
#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {
namespace node_ports_detail {

// Only a reserve hint; shapes with more ports still work, as the vector grows.
constexpr size_t kUsualPortCount = 12;

const geo::Point& PortAt(const std::vector<geo::Point>& ports, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= ports.size()) {
    invariant::Raise("port index out of range");
  }
  return ports[static_cast<size_t>(index)];
}

// Keeps the order of the indices, and raises if one of them has no port.
std::vector<geo::Point> Select(const std::vector<geo::Point>& ports,
                               const std::vector<int32_t>& indices) {
  std::vector<geo::Point> out;
  out.reserve(indices.size());
  for (int32_t i : indices) out.push_back(PortAt(ports, i));
  return out;
}

}  // namespace node_ports_detail

// Flattens the shape's table side by side. The position in this list is the port index the other
// methods use, so its order must match the indices the shape hands out.
std::vector<geo::Point> Node::Ports() const {
  std::vector<geo::Point> ports;
  ports.reserve(node_ports_detail::kUsualPortCount);
  nodeshape::SnapPointTable table = shape.SnapPointPercentages();
  const geo::Point& at = Corner();
  for (const auto& side : table.sides) {
    for (const geo::RelativePoint& p : side) {
      // The offset is rounded before the corner is added, so ports shift exactly with the node.
      // Half of width 25 is 12.5, rounded to 13; a corner at 100.25 gives 113.25.
      ports.push_back({geo::RoundHalfAway(p.x_percentage * box.width) + at.x,
                       geo::RoundHalfAway(p.y_percentage * box.height) + at.y});
    }
  }
  return ports;
}

// Takes an index into the whole list and answers a default value when it is out of range, where
// NthPortOnSideValue raises for a bad k.
PortValue Node::NthPortValue(int64_t i) const {
  std::vector<geo::Point> ports = Ports();
  if (i < 0 || static_cast<size_t>(i) >= ports.size()) return {};
  return {true, ports[static_cast<size_t>(i)].x, ports[static_cast<size_t>(i)].y};
}

// Here k counts along one side; the shape translates it to an index into the whole list.
PortValue Node::NthPortOnSideValue(geo::Orientation side, int64_t k) const {
  std::vector<int32_t> indices = shape.PortIndices(side);
  if (k < 0 || static_cast<size_t>(k) >= indices.size()) {
    invariant::Raise("port index out of range");
  }
  return NthPortValue(indices[static_cast<size_t>(k)]);
}

// If the shape has no port for this column, the column number is reused as the position along the
// side, and raises when the side has fewer ports.
PortValue Node::TableColumnPortValue(geo::Orientation side, int64_t column) const {
  PortValue value = nodeshape::TableColumnPortValue(shape, side, column);
  if (value.found) return value;
  return NthPortOnSideValue(side, column);
}

std::vector<geo::Point> Node::CenterPorts() const {
  return node_ports_detail::Select(Ports(), shape.CenterPortIndices());
}

std::vector<geo::Point> Node::PortsByOrientation(geo::Orientation side) const {
  return node_ports_detail::Select(Ports(), shape.PortIndices(side));
}

// Keyed by coordinates, not by index, so ports at the same point share one entry and the last pair
// wins. A shape without mirror pairs gives an empty map.
PointMap Node::MirroredPorts() const {
  PointMap mirrored;
  std::optional<std::map<int32_t, int32_t>> pairs = shape.MirroredPortIndices();
  if (!pairs) return mirrored;
  std::vector<geo::Point> ports = Ports();
  for (const auto& [a, b] : *pairs) {
    mirrored[node_ports_detail::PortAt(ports, a)] = node_ports_detail::PortAt(ports, b);
  }
  return mirrored;
}

// Matches coordinates exactly, so the point must come from this node's ports at its present
// position and size. A port listed on several sides gets the first in the order top, right, left,
// bottom.
geo::Orientation Node::PortOrientation(const geo::Point* point) const {
  if (point == nullptr) return geo::Orientation::kNone;
  std::vector<geo::Point> ports = Ports();
  for (geo::Orientation side : {geo::Orientation::kTop, geo::Orientation::kRight,
                                geo::Orientation::kLeft, geo::Orientation::kBottom}) {
    for (int32_t i : shape.PortIndices(side)) {
      const geo::Point& port = node_ports_detail::PortAt(ports, i);
      if (port.x == point->x && port.y == point->y) return side;
    }
  }
  return geo::Orientation::kNone;
}

// A node paired with itself, an ancestor or a descendant shares no ports by definition. Other
// pairs share the points whose coordinates are exactly equal.
PointSet Node::OverlappingPorts(const Node& other) const {
  if (IsAncestryAncestorOrSelf(&other, this) || IsAncestryAncestorOrSelf(this, &other)) return {};
  PointSet theirs;
  for (const geo::Point& p : other.Ports()) theirs.insert(p);
  PointSet shared;
  for (const geo::Point& p : Ports()) {
    if (theirs.contains(p)) shared.insert(p);
  }
  return shared;
}

}  // namespace vela::layoutgraph
