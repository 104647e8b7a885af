// The final route pass: after every adjustment has moved boxes and points,
// each route is cut to its shapes' outlines and drawn as a curve through
// its points.
#include <cmath>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/geo/vector.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {
namespace routes_detail {  // this file's helpers; a unity batch keeps them apart

// A first or last segment shorter than this is folded into the next one
// when that one meets the end's box.
constexpr double kShortSegment = 10;

// New points the curve of a route of r points needs.
size_t CurvePoints(size_t r) {
  if (r < 1 || r - 1 <= 1) return 0;
  if (r - 1 <= 3) return 2;
  return 3 * r - 10;
}

double Distance(const geo::Point& a, const geo::Point& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// a + t (b - a).
std::pair<double, double> PointAlong(const geo::Point& a, const geo::Point& b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// When the segment from `far` through `near`, 10 beyond `near`, meets the
// box, `near` is replaced by the first crossing and true is returned.
bool FoldShortEnd(const geo::Box& box, const geo::PointRef& far, geo::PointRef& near,
                  PointArena& arena) {
  geo::Vector v = geo::Segment(far, near).ToVector().AddLength(kShortSegment);
  geo::PointRef q = far->AddVector(v);
  geo::Points crossings = box.Intersections(geo::Segment(far, q));
  if (crossings.empty()) return false;
  near = arena.New(crossings.front()->x, crossings.front()->y);
  return true;
}

// Moves the top-left of a 3d or multiple object by (+dx, -dy) for tracing
// when the route's end lies in the part of the box that the decoration
// covers; returns whether it moved.
bool OffsetForModifier(const Object& o, const geo::Point& end) {
  auto [dx, dy] = o.GetModifierElementAdjustments();
  if (dx == 0 && dy == 0) return false;
  geo::Point& tl = *o.box()->top_left;
  if (!(end.x > tl.x + dx && end.y < tl.y + o.box()->height - dy)) return false;
  tl.x += dx;
  tl.y -= dy;
  return true;
}

}  // namespace routes_detail

void FinishRoutes(Graph& g, std::vector<geo::PointRef>& work) {
  using namespace routes_detail;
  size_t point_hint = 0;
  for (const Edge* e : g.edges) point_hint += CurvePoints(e->route().size());
  PointArena arena(point_hint);
  std::vector<geo::PointRef> clean;
  for (Edge* e : g.edges) {
    work.assign(e->route().begin(), e->route().end());
    const size_t n = work.size();
    if (n < 2) continue;
    size_t start = 0;
    size_t end = n - 1;
    // Short end segments.
    if (n > 2 && Distance(*work[0], *work[1]) < kShortSegment &&
        FoldShortEnd(*e->src()->box(), work[2], work[1], arena)) {
      start = 1;
    }
    if (n >= 3 && Distance(*work[n - 1], *work[n - 2]) < kShortSegment &&
        FoldShortEnd(*e->dst()->box(), work[n - 3], work[n - 2], arena)) {
      end = n - 2;
    }
    // Decorations: the ends are traced against the box the eye sees.
    geo::Point src_before = *e->src()->box()->top_left;
    geo::Point dst_before = *e->dst()->box()->top_left;
    bool src_moved = OffsetForModifier(*e->src(), *work[start]);
    // A self-loop's object is offset once: both ends are traced against
    // the same decorated box.
    bool dst_moved =
        !(src_moved && e->dst() == e->src()) && OffsetForModifier(*e->dst(), *work[end]);
    auto [first, last] = e->TraceToShape(work, start, end);
    // A repeated point or a route that runs out and straight back (the
    // engine answers such loops) would give the curve a segment of no
    // length, which no renderer draws; both go, unless nothing would be
    // left of the route.
    clean.clear();
    for (size_t k = first; k <= last; ++k) {
      if (!clean.empty() && clean.back()->Equals(*work[k])) continue;
      if (clean.size() >= 2 && clean[clean.size() - 2]->Equals(*work[k])) {
        clean.pop_back();
        continue;
      }
      clean.push_back(work[k]);
    }
    if (clean.size() < 2) clean.assign(work.begin() + first, work.begin() + last + 1);
    const size_t m = clean.size() - 1;
    const geo::PointRef* p = clean.data();
    geo::Route route;
    if (m <= 1) {
      route = {p[0], p[m]};
    } else {
      route.reserve(3 * m - 3);
      route.push_back(p[0]);
      auto [x0, y0] = PointAlong(*p[0], *p[1], 0.8);
      route.push_back(arena.New(x0, y0));
      for (size_t k = 1; k + 3 <= m; ++k) {
        for (double t : {0.2, 0.5, 0.8}) {
          auto [x, y] = PointAlong(*p[k], *p[k + 1], t);
          route.push_back(arena.New(x, y));
        }
      }
      auto [x1, y1] = PointAlong(*p[m - 1], *p[m], 0.2);
      route.push_back(arena.New(x1, y1));
      route.push_back(p[m]);
      e->is_curve = true;
    }
    e->MutableRoute() = std::move(route);
    if (!e->attributes().label.value.empty()) e->SetLabelPosition(label::kInsideMiddleCenter);
    // Back where they were, the destination first: for a self-loop the
    // source's value is the earlier one.
    if (dst_moved) *e->dst()->box()->top_left = dst_before;
    if (src_moved) *e->src()->box()->top_left = src_before;
  }
  work.clear();
}

}  // namespace vela::veladagrelayout::internal
