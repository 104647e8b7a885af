// The engine edge's own operations: label room, style equivalence, ports,
// debug identity, reconnection, axis alignment, label boxes, bounds, facing
// table ports, straightness and shared ends.
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>
#include <utility>

#include "base/format/format.h"
#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/labelgeom/labelgeom.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {
namespace edge_detail {

// Compare within one unit: 0 when |p - q| < 1, else the sign of p - q.
int Compare(double p, double q) {
  // A difference of exactly one already counts: 10 and 10.9 give 0, 10 and 11 give -1. NaN fails
  // both tests and gives 1, so it is never taken as aligned.
  if (std::fabs(p - q) < 1) return 0;
  return p < q ? -1 : 1;
}

// Both center helpers read the node's corner, so IsAxisAligned tests the two top_left points
// before it calls them.
double CenterX(const Node& n) { return n.Corner().x + n.box.width / 2; }
double CenterY(const Node& n) { return n.Corner().y + n.box.height / 2; }

// One way only: an absent a matches anything, while a set a needs b set to the same text.
// EquivalentStyles runs the test in both directions to get equality.
bool SameScalar(const StyleEntry& a, const StyleEntry& b) {
  return !a || (b && a->value == b->value);
}

// The whole text must be a decimal integer that fits: "2" gives 2, while "2px", "1.5", an empty
// text and an overflowing number give none.
std::optional<int64_t> ParseInt(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes out one entry, not every match: a loop that Reconnect attached at both ends stands twice
// in its node's list, and moving one end must leave the other end's entry.
void RemoveFirst(EdgeList& list, const Edge* edge) {
  auto it = std::find(list.begin(), list.end(), edge);
  if (it != list.end()) list.erase(it);
}

// Labels are placed along routes of two or more points.
bool Routable(const geo::Route& route) {
  if (route.size() < 2) return false;
  for (const geo::PointRef& p : route) {
    if (!p) return false;
  }
  return true;
}

// Compares coordinates exactly and by value, so two distinct points at one place match. A null
// point matches nothing, not even another null.
bool SameEnd(const geo::PointRef& a, const geo::PointRef& b) {
  return a && b && a->x == b->x && a->y == b->y;
}

// The arrowhead names translation gives (the drawn kinds and "none"),
// made once and never destroyed, so an edge read by a thread still running
// at exit keeps its names.
constexpr std::array<std::string_view, 16> kArrowheadNames = {"none",
                                                              "arrow",
                                                              "triangle",
                                                              "unfilled-triangle",
                                                              "diamond",
                                                              "filled-diamond",
                                                              "circle",
                                                              "filled-circle",
                                                              "box",
                                                              "filled-box",
                                                              "cross",
                                                              "cf-one",
                                                              "cf-many",
                                                              "cf-one-required",
                                                              "cf-many-required",
                                                              "line"};

[[gnu::noinline]] const std::string* MakeArrowheadNames() {
  auto* names = new std::string[kArrowheadNames.size()];
  for (size_t i = 0; i < kArrowheadNames.size(); ++i) names[i] = std::string(kArrowheadNames[i]);
  return names;
}

// The table's copy of the name; none for a name it lacks.
const std::string* KnownArrowheadName(std::string_view name) {
  // Initialized once even when several threads ask first. The array never moves afterwards, so the
  // pointers handed out stay valid for every arrowhead that shares them.
  static const std::string* const names = MakeArrowheadNames();
  for (size_t i = 0; i < kArrowheadNames.size(); ++i) {
    if (kArrowheadNames[i] == name) return names + i;
  }
  return nullptr;
}

}  // namespace edge_detail

// Four cache lines: a clone writes, and a walk reads, no more per edge.
static_assert(sizeof(Edge) <= 256);

Arrowhead::Arrowhead(std::string_view name) {
  if (name.empty()) return;
  const std::string* known = edge_detail::KnownArrowheadName(name);
  name_ = known != nullptr ? base::KnownName::Shared(known) : base::KnownName::Own(name);
}

void PrintTo(const Arrowhead& arrowhead, std::ostream* out) {
  *out << '"' << arrowhead.Name() << '"';
}

bool IsCandidateRejection(const base::Error& err) {
  return base::Is(err, ErrInvalidLayoutCandidate) || base::Is(err, ErrCandidateDidNotImprove);
}

// A name the table lacks still counts as an arrowhead; the empty name and "none" are the two that
// do not.
bool HasArrowhead(const Arrowhead& arrowhead) { return !arrowhead.empty() && arrowhead != "none"; }

// Adds room for each arrowhead label to the padded main label. The larger side goes into both
// width and height, while flat_height takes the label's own height. A 40 by 20 label with one 12
// by 8 arrowhead label starts at 50, 30, 30 and ends at width 67, height 47, flat_height 43.
// Fractions are cut per arrowhead label, not on the sum.
LabelMinimum Edge::LabelMinDimensions(int64_t label_width, int64_t label_height) const {
  LabelMinimum m{label_width + 10, label_height + 10, label_height + 10};
  for (const Label* arrowhead_label : {source_arrowhead_label, target_arrowhead_label}) {
    if (arrowhead_label == nullptr) continue;
    double lw = arrowhead_label->width;
    double lh = arrowhead_label->height;
    m.width += geo::TruncateToInt64(5 + std::max(lw, lh));
    m.height += geo::TruncateToInt64(5 + std::max(lw, lh));
    m.flat_height += geo::TruncateToInt64(lh + 5);
  }
  return m;
}

// Needs a present entry. The pointer is cleared first, so after reset() the entry reads as absent.
// fetch_sub returns the count before the drop, so 1 means this was the last holder;
// acquire-release ordering makes the other holders' reads finish before the delete.
void StyleEntry::Release() noexcept {
  Shared* s = std::exchange(shared_, nullptr);
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

// The copy takes its reference before the swap, and its destructor then drops the old text, if
// there was one. Either side may be absent.
void StyleEntry::Assign(const StyleEntry& other) noexcept {
  StyleEntry copy(other);
  std::swap(shared_, copy.shared_);
}

SharedEdgeStyle::SharedEdgeStyle(EdgeStyle style) {
  // A style with no entry set gets no block, which keeps copies of plain edges free of any shared
  // count.
  if (!(style == EdgeStyle{})) style_ = base::CopyOnWrite<EdgeStyle>(std::move(style));
}

// Just these five entries decide; edges that differ in fill or font, for example, still match.
bool Edge::StylesMatchOneWay(const Edge& other) const {
  using edge_detail::SameScalar;
  return SameScalar(style->opacity, other.style->opacity) &&
         SameScalar(style->stroke, other.style->stroke) &&
         SameScalar(style->stroke_width, other.style->stroke_width) &&
         SameScalar(style->stroke_dash, other.style->stroke_dash) &&
         SameScalar(style->animated, other.style->animated);
}

// Both directions are needed: with stroke set here and absent there, the other edge matches this
// one, but this one does not match the other.
bool Edge::EquivalentStyles(const Edge& other) const {
  return StylesMatchOneWay(other) && other.StylesMatchOneWay(*this);
}

geo::PointRef Edge::SourcePort() const { return points.empty() ? nullptr : points.front(); }

geo::PointRef Edge::TargetPort() const { return points.empty() ? nullptr : points.back(); }

// The glyph is "->" for a target arrow, "<-" for a source arrow, "<->" for both and "--" for
// neither. A table column follows its node in brackets and a label follows a colon, as in "a[2] ->
// b: text".
std::string Edge::DebugID() const {
  std::string glyph = "-";
  if (HasSourceArrow()) glyph = "<" + glyph;
  if (HasTargetArrow()) glyph += ">";
  if (!HasSourceArrow() && !HasTargetArrow()) glyph += "-";
  std::string source = layoutgraph::DebugID(from);
  if (from_table_column_index) source = base::Sprintf("%s[%d]", source, *from_table_column_index);
  std::string target = layoutgraph::DebugID(to);
  if (to_table_column_index) target = base::Sprintf("%s[%d]", target, *to_table_column_index);
  std::string suffix = label != nullptr ? ": " + std::string(label->Text()) : "";
  return base::Sprintf("%s %s %s%s", source, glyph, target, suffix);
}

// The old end must leave its list before the new one is written, since end is a reference to the
// field itself. A null node just detaches that end. Reconnecting to the same node moves the edge
// to the back of its list, and the route's points are left as they are.
void Edge::Reconnect(Node* node, bool at_target) {
  Node*& end = at_target ? to : from;
  if (end != nullptr) edge_detail::RemoveFirst(end->edges, this);
  if (node != nullptr) node->edges.push_back(this);
  end = node;
}

bool Edge::IsAxisAligned() const {
  using edge_detail::Compare;
  if (from == nullptr || to == nullptr || !from->box.top_left || !to->box.top_left) return false;
  if (!HasTableColumn()) {
    return Compare(edge_detail::CenterY(*from), edge_detail::CenterY(*to)) == 0 ||
           Compare(edge_detail::CenterX(*from), edge_detail::CenterX(*to)) == 0;
  }
  // Null arguments stand for the edge's own ends. A port that was found replaces its node's center
  // height, so a column edge is aligned when the row it meets is level with the other end.
  FacingTablePorts ports = FacingTablePortValues(nullptr, nullptr);
  if (ports.source_found && ports.target_found) return Compare(ports.source_y, ports.target_y) == 0;
  if (ports.source_found) return Compare(ports.source_y, edge_detail::CenterY(*to)) == 0;
  if (ports.target_found) return Compare(ports.target_y, edge_detail::CenterY(*from)) == 0;
  // No port was found, as when one box lies straight above the other; the boxes then count as
  // aligned when their left sides or their right sides agree within one unit.
  return Compare(from->box.top_left->x, to->box.top_left->x) == 0 ||
         Compare(from->box.top_left->x + from->box.width, to->box.top_left->x + to->box.width) == 0;
}

geo::PointRef Edge::LabelTopLeft(label::Position position, double width, double height) const {
  if (!edge_detail::Routable(points)) return nullptr;
  return label::GetPointOnRoute(position, points, 3, label_percentage, width, height).first;
}

geo::PointRef Edge::ArrowheadLabelTopLeft(const geo::Route& route, bool at_target,
                                          const Label& arrowhead_label) const {
  const Arrowhead* source = &source_arrowhead;
  const Arrowhead* target = &target_arrowhead;
  geo::Route reversed;
  const geo::Route* used = &route;
  // An edge reversed for layout is measured in its opposite direction. Route, names and at_target
  // must flip together: the last point becomes the first, and the target becomes the source, so
  // the label stays at the same physical end. The caller's route is not changed, as the flip works
  // on a copy.
  if (reversed_for_layout) {
    reversed.assign(route.rbegin(), route.rend());
    used = &reversed;
    std::swap(source, target);
    at_target = !at_target;
  }
  std::optional<int64_t> stroke_width;
  // A width that is no whole number is passed on as none, just like an absent one.
  if (style->stroke_width) stroke_width = edge_detail::ParseInt(style->stroke_width->value);
  return labelgeom::ArrowheadTopLeft(*used, at_target, source->Name(), target->Name(), stroke_width,
                                     arrowhead_label.width, arrowhead_label.height);
}

RouteExtent Edge::BoundingBoxValues() const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starts inverted so that the first point sets all four sides. With no points to widen it, the
  // extent remains inverted.
  RouteExtent e{kInf, kInf, -kInf, -kInf};
  auto widen = [&e](double x, double y) {
    e.min_x = std::min(e.min_x, x);
    e.min_y = std::min(e.min_y, y);
    e.max_x = std::max(e.max_x, x);
    e.max_y = std::max(e.max_y, y);
  };
  for (const geo::PointRef& p : points) {
    if (p) widen(p->x, p->y);
  }
  // A route with a null point still counts its other points above, but its labels are left out
  // because they cannot be placed. A route from (0,0) to (100,0) with a 30 by 10 label at (35,-5)
  // gives the extent (0,-5) to (100,5).
  if (edge_detail::Routable(points)) {
    if (label != nullptr && label->position != label::kUnset) {
      if (geo::PointRef tl = LabelTopLeft(label->position, label->width, label->height)) {
        widen(tl->x, tl->y);
        widen(tl->x + label->width, tl->y + label->height);
      }
    }
    for (bool at_target : {false, true}) {
      const Label* arrowhead_label = at_target ? target_arrowhead_label : source_arrowhead_label;
      if (arrowhead_label == nullptr) continue;
      if (geo::PointRef tl = ArrowheadLabelTopLeft(points, at_target, *arrowhead_label)) {
        widen(tl->x, tl->y);
        widen(tl->x + arrowhead_label->width, tl->y + arrowhead_label->height);
      }
    }
  }
  return {geo::RoundHalfAway(e.min_x), geo::RoundHalfAway(e.min_y), geo::RoundHalfAway(e.max_x),
          geo::RoundHalfAway(e.max_y)};
}

std::pair<geo::PointRef, geo::PointRef> Edge::BoundingBox() const {
  RouteExtent e = BoundingBoxValues();
  return {geo::NewPoint(e.min_x, e.min_y), geo::NewPoint(e.max_x, e.max_y)};
}

// Finds the column ports on the sides where the two tables face each other. The orientation tells
// where the source lies relative to the target, so a source on the left uses its right side and
// the target its left. Diagonal positions go by their horizontal part alone.
FacingTablePorts Edge::FacingTablePortValues(const Node* source, const Node* target) const {
  if (!HasTableColumn()) return {};
  if (source == nullptr) source = from;
  if (target == nullptr) target = to;
  if (source == nullptr || target == nullptr) return {};
  geo::Orientation o = source->Orientation(*target);
  geo::Orientation source_side;
  geo::Orientation target_side;
  switch (o) {
    case geo::Orientation::kTopLeft:
    case geo::Orientation::kBottomLeft:
    case geo::Orientation::kLeft:
      source_side = geo::Orientation::kRight;
      target_side = geo::Orientation::kLeft;
      break;
    case geo::Orientation::kTopRight:
    case geo::Orientation::kBottomRight:
    case geo::Orientation::kRight:
      source_side = geo::Orientation::kLeft;
      target_side = geo::Orientation::kRight;
      break;
    // With no left or right part there are no facing sides, so neither port is found and the
    // orientation stays kNone.
    default:
      return {};
  }
  FacingTablePorts ports;
  ports.orientation = o;
  // An end without a column index keeps found false and zero coordinates, so callers must test the
  // flag before using a position.
  if (from_table_column_index) {
    PortValue p = source->TableColumnPortValue(source_side, *from_table_column_index);
    ports.source_found = p.found;
    ports.source_x = p.x;
    ports.source_y = p.y;
  }
  if (to_table_column_index) {
    PortValue p = target->TableColumnPortValue(target_side, *to_table_column_index);
    ports.target_found = p.found;
    ports.target_x = p.x;
    ports.target_y = p.y;
  }
  return ports;
}

bool Edge::HasLargeArrowheadLabel() const {
  return (source_arrowhead_label != nullptr && source_arrowhead_label->Text().size() > 3) ||
         (target_arrowhead_label != nullptr && target_arrowhead_label->Text().size() > 3);
}

bool Edge::IsStraight() const {
  for (const geo::PointRef& p : points) {
    if (!p) return false;  // a route with a hole is no straight line
  }
  for (size_t i = 0; i + 2 < points.size(); ++i) {
    const geo::Point& p0 = *points[i];
    const geo::Point& p1 = *points[i + 1];
    const geo::Point& p2 = *points[i + 2];
    // Twice the signed area of the triangle of three neighboring points, which is zero when they
    // lie on one line. For (0,0), (5,5), (10,11) it is 10*5 - 11*5 = -5, so that route is bent.
    // The test is exact, without tolerance.
    double cross = (p2.x - p0.x) * (p1.y - p0.y) - (p2.y - p0.y) * (p1.x - p0.x);
    if (!(cross == 0)) return false;  // NaN is no straight line either
  }
  return points.size() >= 2;
}

// Tells whether another edge of the source node has an end at this route's first point, or another
// edge of the target node has one at its last point.
bool Edge::HasOverlappingEnd() const {
  if (points.empty()) return false;
  const geo::PointRef& first = points.front();
  const geo::PointRef& last = points.back();
  auto touches = [this](const Node* end, const geo::PointRef& p) {
    if (end == nullptr) return false;
    for (const Edge* other : end->edges) {
      if (other == nullptr || other == this || other->points.empty()) continue;
      // Both ends of the other route are tried, since that edge may run either way at the shared
      // node.
      if (edge_detail::SameEnd(other->points.front(), p) ||
          edge_detail::SameEnd(other->points.back(), p)) {
        return true;
      }
    }
    return false;
  };
  return touches(from, first) || touches(to, last);
}

// Needs exactly one arrowhead, and the head is the end that carries it: an edge with just a source
// arrow gives to as tail and from as head. Otherwise ok stays false and both nodes are null.
DirectedEnds Edge::DirectedEndpoints() const {
  if (!IsDirected()) return {};
  if (HasTargetArrow()) return {from, to, true};
  return {to, from, true};
}

bool Edge::IsTargetedTo(const Node* node) const {
  return (node == from && HasSourceArrow()) || (node == to && HasTargetArrow());
}

double Edge::EuclideanDistance() const {
  if (from == nullptr || to == nullptr) invariant::Raise("distance of an edge without both ends");
  return from->Distance(*to, true);
}

// The ends are compared as pointers, so an edge with both ends null counts as a loop too.
bool IsLoop(const Edge* edge) { return edge != nullptr && edge->from == edge->to; }

int64_t HierarchyRankWeight(const Edge* edge) {
  // A null edge weighs the same as an edge whose weight was never set.
  return edge == nullptr ? 1 : edge->HierarchyRankWeight();
}

DirectedEnds DirectedEndpoints(const Edge* edge) {
  return edge == nullptr ? DirectedEnds{} : edge->DirectedEndpoints();
}

bool IsClusterEdge(const Edge* edge) {
  if (edge == nullptr) return false;
  // One end in a cluster is enough; the other may be null or outside any cluster.
  return (edge->from != nullptr && edge->from->cluster != nullptr) ||
         (edge->to != nullptr && edge->to->cluster != nullptr);
}

}  // namespace vela::layoutgraph
