// Pairwise overlap, containment, distance, axis and line tests on the plain
// boxes of nodes (no margins, captions or loop room).
#include <algorithm>
#include <array>
#include <cmath>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"

namespace vela::layoutgraph {
namespace node_overlap_detail {

// Open intervals: boxes exactly `gap` apart do not overlap.
bool OverlapAt(double x, double y, double w, double h, const Node& other, double gap) {
  const geo::Point& o = other.Corner();
  double ow = other.box.width;
  double oh = other.box.height;
  // For spans 0 to 10 and 30 to 40, a gap of 20 gives 30 >= 30, so they are clear; a gap of 21
  // makes them overlap.
  if (x >= o.x + ow + gap || o.x >= x + w + gap) return false;
  return y < o.y + oh + gap && o.y < y + h + gap;
}

// Points on the border count as inside, unlike the open test in OverlapAt.
bool InClosedBox(double x, double y, const Node& box) {
  const geo::Point& o = box.Corner();
  return o.x <= x && x <= o.x + box.box.width && o.y <= y && y <= o.y + box.box.height;
}

// The sign tells on which side of the line through q1 and q2 the point p lies; zero means on that
// line.
double Cross(const geo::Point& p, const geo::Point& q1, const geo::Point& q2) {
  return (p.x - q1.x) * (q2.y - q1.y) - (p.y - q1.y) * (q2.x - q1.x);
}

// Clips [t0, t1] to one slab of the box; false when nothing is left.
bool ClipSlab(double origin, double delta, double lo, double hi, double& t0, double& t1) {
  // Movement parallel to the slab would divide by zero; the segment is then wholly within the slab
  // or wholly out of it.
  if (delta == 0) return lo <= origin && origin <= hi;
  double u = (lo - origin) / delta;
  double v = (hi - origin) / delta;
  // The smaller parameter is the entry and the larger the exit, whichever way the segment runs.
  // From 0 with delta 10, a slab from 2 to 5 leaves 0.2 to 0.5.
  t0 = std::max(t0, std::min(u, v));
  t1 = std::min(t1, std::max(u, v));
  return !(t1 < t0);
}

}  // namespace node_overlap_detail

bool Node::DoesOverlapCalc(const Node& other, double gap) const {
  return node_overlap_detail::OverlapAt(Corner().x, Corner().y, box.width, box.height, other, gap);
}

// Uses the spacing the pair requires as the gap, so boxes that stand apart still overlap when they
// are closer than that. DeltaTo scans this node's edges and raises on an incomplete one.
bool Node::DoesOverlap(const Node& other) const {
  double gap = static_cast<double>(DeltaTo(other, Corner()));
  return DoesOverlapCalc(other, gap);
}

// Tests a trial position without moving the node. The spacing is asked for at the same point,
// because it can depend on which side the other node lies.
bool Node::DoesOverlapAt(const Node& other, const geo::Point& at) const {
  double gap = static_cast<double>(DeltaTo(other, at));
  return node_overlap_detail::OverlapAt(at.x, at.y, box.width, box.height, other, gap);
}

// Unplaced and null entries are ignored. This node is not skipped, so a list that holds it can
// count it too.
int64_t Node::NodeOverlapCount(std::span<Node* const> nodes, double gap) const {
  int64_t count = 0;
  for (const Node* m : nodes) {
    if (m != nullptr && m->box.top_left && DoesOverlapCalc(*m, gap)) ++count;
  }
  return count;
}

// With the four edges of an axis sorted, the middle two bound the shared part: 0 to 10 and 6 to 20
// sort to 0, 6, 10, 20 and share 4. This holds for boxes that overlap; for boxes apart, the middle
// two bound the space between them.
double Node::OverlapArea(const Node& other) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  std::array<double, 4> xs = {p.x, p.x + box.width, o.x, o.x + other.box.width};
  std::array<double, 4> ys = {p.y, p.y + box.height, o.y, o.y + other.box.height};
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  return (xs[2] - xs[1]) * (ys[2] - ys[1]);
}

// Shared borders are allowed, so two equal boxes cover each other.
bool Node::Covers(const Node& other) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  return o.x >= p.x && o.y >= p.y && p.x + box.width >= o.x + other.box.width &&
         p.y + box.height >= o.y + other.box.height;
}

// A null node stands for no limit and answers true. Otherwise the node must be placed, and the
// other box must lie strictly further in than the margin; exactly at the margin fails.
bool Surrounds(const Node* node, const Node& other, double margin) {
  if (node == nullptr) return true;
  const geo::Point& p = *node->box.top_left;
  const geo::Point& o = other.Corner();
  return o.x > p.x + margin && p.x + node->box.width - margin > o.x + other.box.width &&
         o.y > p.y + margin && p.y + node->box.height - margin > o.y + other.box.height;
}

// True when some but not all corners lie in the other box. A bar that crosses it with all four
// corners outside answers false.
bool Node::SpillsOutOf(const Node& other) const {
  const geo::Point& p = Corner();
  double right = p.x + box.width;
  double bottom = p.y + box.height;
  int inside = 0;
  for (const auto& [x, y] : std::array<std::pair<double, double>, 4>{
           {{p.x, p.y}, {right, p.y}, {right, bottom}, {p.x, bottom}}}) {
    if (node_overlap_detail::InClosedBox(x, y, other)) ++inside;
  }
  return inside > 0 && inside < 4;
}

// Measures the gap on each axis, zero where the spans meet or overlap. Gaps of 3 and 4 give 5;
// with one axis at zero the other gap is returned as it is.
double DistanceBetweenBoxes(const geo::Point& p1, const geo::Point& p2, double w1, double h1,
                            double w2, double h2) {
  double dx = 0;
  if (p2.x > p1.x + w1) {
    dx = p2.x - (p1.x + w1);
  } else if (p1.x > p2.x + w2) {
    dx = p1.x - (p2.x + w2);
  }
  double dy = 0;
  if (p2.y > p1.y + h1) {
    dy = p2.y - (p1.y + h1);
  } else if (p1.y > p2.y + h2) {
    dy = p1.y - (p2.y + h2);
  }
  if (dx == 0) return std::fabs(dy);
  if (dy == 0) return std::fabs(dx);
  return std::sqrt(dx * dx + dy * dy);
}

// Without sizes the two corners are compared as points.
double Node::DistanceTo(const Node& other, bool with_sizes) const {
  if (with_sizes) {
    return DistanceBetweenBoxes(Corner(), other.Corner(), box.width, box.height, other.box.width,
                                other.box.height);
  }
  return DistanceBetweenBoxes(Corner(), other.Corner(), 0, 0, 0, 0);
}

// A small term on top of DistanceTo, not a true centre distance: a twentieth of the smaller axis
// offset. With sizes, offsets are divided by the summed sizes: 100 across summed widths of 100 is
// 1, 30 across summed heights of 60 is 0.5, and the result is 0.025.
double Node::DistanceBetweenCenters(const Node& other, bool with_sizes) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  double bx;
  double by;
  if (with_sizes) {
    double cx = p.x + 0.5 * box.width;
    double cy = p.y + 0.5 * box.height;
    double ocx = o.x + 0.5 * other.box.width;
    double ocy = o.y + 0.5 * other.box.height;
    bx = std::fabs(cx - ocx) / (box.width + other.box.width);
    by = std::fabs(cy - ocy) / (box.height + other.box.height);
  } else {
    bx = std::fabs(p.x - o.x);
    by = std::fabs(p.y - o.y);
  }
  return 0.05 * std::min(bx, by);
}

// The gap dominates and the centre term separates near ties: a pair aligned on one axis adds
// nothing, so it beats a diagonal pair with the same gap.
double Node::Distance(const Node& other, bool with_sizes) const {
  return DistanceTo(other, with_sizes) + DistanceBetweenCenters(other, with_sizes);
}

// With sizes the limit is the graph's cell size; without a graph only boxes that touch or overlap
// pass. Without sizes the limit is one unit, so corners a diagonal step apart, about 1.41, are not
// adjacent.
bool Node::IsAdjacentTo(const Node& other, bool with_sizes) const {
  if (with_sizes) {
    double cell = graph != nullptr ? graph->cell_size : 0;
    return DistanceTo(other, true) <= cell;
  }
  return DistanceTo(other, false) <= 1;
}

// Keeps the two axis gaps apart instead of combining them; overlapping spans are clamped to zero.
std::pair<double, double> Node::OrthogonalDistanceTo(const Node& other) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  double dx = p.x < o.x ? std::max(0.0, o.x - (p.x + box.width))
                        : std::max(0.0, p.x - (o.x + other.box.width));
  double dy = p.y < o.y ? std::max(0.0, o.y - (p.y + box.height))
                        : std::max(0.0, p.y - (o.y + other.box.height));
  return {dx, dy};
}

// Compares the spans on the chosen axis, and touching ends count. Without sizes the coordinates
// must be exactly equal.
bool Node::OverlapsAlongDimension(const Node& other, bool along_y, bool with_sizes) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  if (along_y) {
    if (!with_sizes) return p.y == o.y;
    return !(p.y > o.y + other.box.height) && !(o.y > p.y + box.height);
  }
  if (!with_sizes) return p.x == o.x;
  return !(p.x > o.x + other.box.width) && !(o.x > p.x + box.width);
}

// Horizontal candidates face each other across x, so their y spans must meet, with the margin as
// slack. The margin plays no part without sizes.
bool Node::VisibilityGraphCandidate(bool horizontal, bool ordered, bool with_sizes,
                                    const Node& other, double margin) const {
  const geo::Point& p = Corner();
  const geo::Point& o = other.Corner();
  if (horizontal) {
    // When ordered, this node must start strictly before the other, so a pair passes in at most
    // one direction.
    if (ordered && p.x >= o.x) return false;
    if (!with_sizes) return p.y == o.y;
    return !(p.y > o.y + other.box.height + margin) && !(o.y > p.y + box.height + margin);
  }
  if (ordered && p.y >= o.y) return false;
  if (!with_sizes) return p.x == o.x;
  return !(p.x > o.x + other.box.width + margin) && !(o.x > p.x + box.width + margin);
}

// Asks whether this node stands between a and b, with a first along the axis; swapping them
// changes the answer.
bool Node::IsBlocked(const Node& a, const Node& b, bool with_sizes, bool horizontal) const {
  // Along one axis and across the other, as x/y or y/x.
  auto along = [horizontal](const Node& n) { return horizontal ? n.Corner().x : n.Corner().y; };
  auto along_size = [horizontal](const Node& n) { return horizontal ? n.box.width : n.box.height; };
  auto across = [horizontal](const Node& n) { return horizontal ? n.Corner().y : n.Corner().x; };
  auto across_size = [horizontal](const Node& n) {
    return horizontal ? n.box.height : n.box.width;
  };
  if (with_sizes) {
    if (!(along(*this) >= along(a) + along_size(a) &&
          along(b) >= along(*this) + along_size(*this))) {
      return false;
    }
    // The node must cover the whole band a and b share, not just part of it. With a over 0 to 50
    // and b over 20 to 80, the band is 20 to 50: a node over 10 to 60 blocks it, one over 30 to 60
    // does not.
    return std::max(across(a), across(b)) >= across(*this) &&
           std::min(across(a) + across_size(a), across(b) + across_size(b)) <=
               across(*this) + across_size(*this);
  }
  if (!(along(a) <= along(*this) && along(*this) <= along(b))) return false;
  return std::max(across(a), across(b)) >= across(*this) &&
         std::min(across(a), across(b)) <= across(*this);
}

// Each pair of ends may come in either order, and touching intervals overlap.
bool ClosedIntervalsOverlap(double a1, double a2, double b1, double b2) {
  return std::min(a1, a2) <= std::max(b1, b2) && std::max(a1, a2) >= std::min(b1, b2);
}

bool Intersects(const geo::Point& a1, const geo::Point& a2, const geo::Point& b1,
                const geo::Point& b2) {
  using node_overlap_detail::Cross;
  double d1 = Cross(b1, a1, a2);
  double d2 = Cross(b2, a1, a2);
  double d3 = Cross(a1, b1, b2);
  double d4 = Cross(a2, b1, b2);
  // All four points on one line: the signs say nothing, so the spans on both axes decide.
  if (d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0) {
    return ClosedIntervalsOverlap(a1.x, a2.x, b1.x, b2.x) &&
           ClosedIntervalsOverlap(a1.y, a2.y, b1.y, b2.y);
  }
  // Both ends of b strictly on one side of a rule out a crossing.
  if (d1 != 0 && d2 != 0 && (d1 > 0) == (d2 > 0)) return false;
  // An end of a on b's line is enough here, because the check above has shown that b reaches a's
  // line.
  if (d3 == 0 || d4 == 0) return true;
  return (d3 > 0) != (d4 > 0);
}

// Borders belong to the box for end points and for segments running along an edge, but a segment
// that merely grazes a corner from outside does not count.
bool SegmentIntersectsBox(const geo::Point* p, const geo::Point* q, const geo::Box* box) {
  if (p == nullptr || q == nullptr || box == nullptr || !box->top_left) return false;
  double x0 = box->top_left->x;
  double y0 = box->top_left->y;
  // Ordering the edges lets a box with negative width or height work like any other.
  double min_x = std::min(x0, x0 + box->width);
  double max_x = std::max(x0, x0 + box->width);
  double min_y = std::min(y0, y0 + box->height);
  double max_y = std::max(y0, y0 + box->height);
  if (std::isnan(min_x) || std::isnan(max_x) || std::isnan(min_y) || std::isnan(max_y)) {
    return false;
  }
  // A cheap rejection: both ends beyond the same side cannot meet the box.
  if ((p->x < min_x && q->x < min_x) || (p->x > max_x && q->x > max_x) ||
      (p->y < min_y && q->y < min_y) || (p->y > max_y && q->y > max_y)) {
    return false;
  }
  auto inside = [&](const geo::Point& r) {
    return min_x <= r.x && r.x <= max_x && min_y <= r.y && r.y <= max_y;
  };
  if (inside(*p) || inside(*q)) return true;
  double t0 = 0;
  double t1 = 1;
  if (!node_overlap_detail::ClipSlab(p->x, q->x - p->x, min_x, max_x, t0, t1)) return false;
  if (!node_overlap_detail::ClipSlab(p->y, q->y - p->y, min_y, max_y, t0, t1)) return false;
  // The strict test drops single-point contact. From (-5, 5) to (5, -5) past a box at (0, 0), both
  // parameters end at 0.5, so the answer is false.
  return t1 > t0;
}

// Works on the segment from p to q against the box widened by the margin. Any contact counts, even
// at a corner, which PassesThrough would leave out.
bool Node::OverlapsLine(const geo::Point& p, const geo::Point& q, double margin) const {
  double left = Corner().x - margin;
  double top = Corner().y - margin;
  double right = Corner().x + box.width + margin;
  double bottom = Corner().y + box.height + margin;
  auto inside = [&](const geo::Point& r) {
    return left <= r.x && r.x <= right && top <= r.y && r.y <= bottom;
  };
  if (inside(p) || inside(q)) return true;
  geo::Point corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (int i = 0; i < 4; ++i) {
    if (Intersects(p, q, corners[i], corners[(i + 1) % 4])) return true;
  }
  return false;
}

bool Node::PassesThrough(const geo::Point* p, const geo::Point* q) const {
  return SegmentIntersectsBox(p, q, &box);
}

// True when no other placed node starts further left. Ties pass, so several nodes may qualify, and
// an empty list answers true.
bool Nodes::Leftmost(const Node& n) const {
  for (const Node* m : *this) {
    if (m != nullptr && m != &n && m->box.top_left && m->box.top_left->x < n.Corner().x) {
      return false;
    }
  }
  return true;
}

bool Nodes::Topmost(const Node& n) const {
  for (const Node* m : *this) {
    if (m != nullptr && m != &n && m->box.top_left && m->box.top_left->y < n.Corner().y) {
      return false;
    }
  }
  return true;
}

// Compares right edges rather than corners, so a wide node starting further left can still be the
// rightmost.
bool Nodes::Rightmost(const Node& n) const {
  for (const Node* m : *this) {
    if (m != nullptr && m != &n && m->box.top_left &&
        m->box.top_left->x + m->box.width > n.Corner().x + n.box.width) {
      return false;
    }
  }
  return true;
}

bool Nodes::Bottommost(const Node& n) const {
  for (const Node* m : *this) {
    if (m != nullptr && m != &n && m->box.top_left &&
        m->box.top_left->y + m->box.height > n.Corner().y + n.box.height) {
      return false;
    }
  }
  return true;
}

bool Nodes::IntersectsNode(const Edge& edge) const {
  for (const Node* n : *this) {
    if (n == nullptr) continue;
    // Nodes that are an end of the edge or contain one are skipped, since the route has to touch
    // them.
    if (edge.from != nullptr && IsAncestryAncestorOrSelf(n, edge.from)) continue;
    if (edge.to != nullptr && IsAncestryAncestorOrSelf(n, edge.to)) continue;
    // Writing i + 1 on the left keeps an empty route from wrapping the unsigned size; fewer than
    // two points never intersect.
    for (size_t i = 0; i + 1 < edge.points.size(); ++i) {
      if (SegmentIntersectsBox(edge.points[i].get(), edge.points[i + 1].get(), &n->box)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vela::layoutgraph
