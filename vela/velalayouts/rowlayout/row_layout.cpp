// The row layout.
#include "vela/velalayouts/rowlayout/row_layout.h"

#include <algorithm>

#include "vela/lib/label/position.h"

namespace vela::rowlayout {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

namespace row_layout_detail {

// Room above a container's children for its label.
double LabelRoom(const Object& o) {
  return o.HasLabel() ? o.attributes().label_dimensions.height + kPadding : 0;
}

// Sizes containers around their children, deepest first, and records each
// child's offset in its parent.
void SizeContainers(const std::vector<Object*>& post_order) {
  for (Object* o : post_order) {
    if (o->box() == nullptr) o->SetBox(geo::NewBox(nullptr, 0, 0));
    if (o->children_array().empty()) continue;
    double x = kPadding;
    double y = kPadding + LabelRoom(*o);
    double bottom = y;
    for (Object* child : o->children_array()) {
      child->box()->top_left = geo::NewPoint(x, y);  // relative to `o` for now
      x += child->box()->width + kGap;
      bottom = std::max(bottom, y + child->box()->height);
    }
    o->box()->width = std::max(o->box()->width, x - kGap + kPadding);
    o->box()->height = std::max(o->box()->height, bottom + kPadding);
  }
}

geo::PointRef Centre(const Object& o) {
  return geo::NewPoint(o.box()->top_left->x + o.box()->width / 2,
                       o.box()->top_left->y + o.box()->height / 2);
}

// points[first..last] without a point equal to the one before it: a
// zero-length segment is no route.
geo::Route WithoutRepeats(const std::vector<geo::PointRef>& points, size_t first, size_t last) {
  geo::Route route;
  for (size_t i = first; i <= last; ++i) {
    const geo::PointRef& p = points[i];
    if (route.empty() || *p != *route.back()) route.push_back(p);
  }
  return route;
}

void Route(Edge& e) {
  std::vector<geo::PointRef> points;
  if (e.src() == e.dst()) {
    const geo::Box& b = *e.src()->box();
    double x = b.top_left->x + b.width + kPadding;
    double y0 = b.top_left->y + b.height / 4, y1 = b.top_left->y + b.height * 3 / 4;
    double cx = b.top_left->x + b.width / 2;
    points = {geo::NewPoint(cx, y0), geo::NewPoint(x, y0), geo::NewPoint(x, y1),
              geo::NewPoint(cx, y1)};
  } else {
    points = {Centre(*e.src()), Centre(*e.dst())};
  }
  // Tracing replaces entries, so the untraced points stay here.
  const std::vector<geo::PointRef> untraced = points;
  auto [first, last] = e.TraceToShape(points, 0, points.size() - 1);
  e.MutableRoute() = WithoutRepeats(points, first, last);
  // An end traced onto the other end's centre (an edge to a container
  // whose centre lies on the child's side) leaves a single point.
  if (e.route().size() < 2) e.MutableRoute() = WithoutRepeats(untraced, 0, untraced.size() - 1);
  if (e.route().size() < 2) {
    // One box centred in the other: across the gap between their right sides.
    const geo::Box& s = *e.src()->box();
    const geo::Box& d = *e.dst()->box();
    double y = s.top_left->y + s.height / 2;
    double from = s.top_left->x + s.width, to = d.top_left->x + d.width;
    if (to == from) to += kPadding;
    e.MutableRoute() = {geo::NewPoint(from, y), geo::NewPoint(to, y)};
  }
}

}  // namespace row_layout_detail

base::Error Layout(const base::Context& ctx, Graph& g) {
  // Post-order of the tree below the root (children before parents).
  std::vector<Object*> pre_order;
  std::vector<Object*> pending(g.root->children_array().rbegin(), g.root->children_array().rend());
  while (!pending.empty()) {
    Object* o = pending.back();
    pending.pop_back();
    pre_order.push_back(o);
    pending.insert(pending.end(), o->children_array().rbegin(), o->children_array().rend());
  }
  std::vector<Object*> post_order(pre_order.rbegin(), pre_order.rend());
  row_layout_detail::SizeContainers(post_order);
  double x = 0;
  for (Object* top : g.root->children_array()) {
    top->box()->top_left = geo::NewPoint(x, 0);
    x += top->box()->width + kGap;
  }
  // Children's offsets become positions, parents first.
  for (Object* o : pre_order) {
    for (Object* child : o->children_array()) {
      child->box()->top_left->x += o->box()->top_left->x;
      child->box()->top_left->y += o->box()->top_left->y;
    }
  }
  for (Edge* e : g.edges) {
    if (base::Error err = ctx.Err()) return err;
    if (e->src()->box() == nullptr || e->dst()->box() == nullptr ||
        e->dst()->box()->top_left == nullptr) {
      continue;
    }
    row_layout_detail::Route(*e);
    if (!e->attributes().label.value.empty() && !e->label_position()) {
      e->SetLabelPosition(label::kInsideMiddleCenter);
    }
  }
  return base::Error();
}

}  // namespace vela::rowlayout
