#include "vela/velalayouts/velaostrellayout/internal/graphbounds/graph_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::graphbounds {
namespace graph_bounds_detail {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A walk past the engine's node limit has a cycle.
constexpr int64_t kMaxContainerChain = 10001;

// Charges the node steps of a pass: a plain WorkGuard in one addition (the
// hot path), any other stepper one unit at a time.
base::Result<void> ChargeSteps(WorkStepper& stepper, int64_t steps) {
  if (auto* guard = dynamic_cast<limits::WorkGuard*>(&stepper)) return guard->Add(steps);
  for (int64_t i = 0; i < steps; ++i) TRY(stepper.Step());
  return base::Ok();
}

// Rounded half away from zero; laid-out coordinates are mostly whole
// already, and telling so is cheaper than rounding.
[[gnu::always_inline]] inline double Rounded(double v) {
  if (std::fabs(v) < 4503599627370496.0 && static_cast<double>(static_cast<int64_t>(v)) == v) {
    return v;
  }
  return geo::RoundHalfAway(v);
}

// The box, outline and loop room of a placed node: what every footprint
// has, without the caption and icon.
[[gnu::always_inline]] inline Extent BodyFootprint(const Node& node) {
  double x = node.box.top_left->x;
  double y = node.box.top_left->y;
  Extent e{x, y, Rounded(x + node.box.width), Rounded(y + node.box.height)};
  // Outline: 3D depth or stacked copies (rare: one test for all three).
  if ((node.is_3d | node.is_multiple | !node.loop_offsets.empty()) == 0) return e;
  if (node.is_3d) {
    e.top -= node.shape_type == nodeshape::Kind::kHexagon ? 7 : 15;
    e.right += 15;
  } else if (node.is_multiple) {
    e.top -= 10;
    e.right += 10;
  }
  // Self-loop room.
  if (!node.loop_offsets.empty()) {
    e.left -= node.LoopOffset(geo::Orientation::kLeft);
    e.top -= node.LoopOffset(geo::Orientation::kTop);
    e.right += node.LoopOffset(geo::Orientation::kRight);
    e.bottom += node.LoopOffset(geo::Orientation::kBottom);
  }
  return e;
}

bool HasOutsideDecoration(const Node& node) {
  return (node.label != nullptr && label::IsOutside(node.label->position)) ||
         (node.icon && label::IsOutside(node.icon->position) &&
          node.shape_type != nodeshape::Kind::kImage);
}

// Widens a body footprint by an outside caption and icon.
base::Result<void> AddDecorations(const Node& node, const Nodes& nodes, BodyExtrema& extrema,
                                  WorkStepper& stepper, Extent& e) {
  double x = node.box.top_left->x;
  double y = node.box.top_left->y;
  // Outside caption: 10 of room towards a side where some body lies beyond
  // this node, else 5.
  const layoutgraph::Label* caption = node.label;
  if (caption != nullptr && label::IsOutside(caption->position)) {
    TRY(extrema.Measure(nodes, stepper));
    geo::PointRef p = node.LabelTopLeft(caption->position, caption->width, caption->height);
    if (e.left > p->x) e.left = std::floor(p->x - (extrema.left < x ? 10 : 5));
    if (e.top > p->y) e.top = std::floor(p->y - (extrema.top < y ? 10 : 5));
    if (p->x + caption->width > e.right) {
      e.right = std::ceil(p->x + caption->width + (extrema.right > x + node.box.width ? 10 : 5));
    }
    if (p->y + caption->height > e.bottom) {
      e.bottom =
          std::ceil(p->y + caption->height + (extrema.bottom > y + node.box.height ? 10 : 5));
    }
  }
  // Outside icon.
  if (node.icon && label::IsOutside(node.icon->position) &&
      node.shape_type != nodeshape::Kind::kImage) {
    double s = node.OutsideIconReserve();
    geo::PointRef q = node.LabelTopLeft(node.icon->position, s, s);
    e.left = std::min(e.left, std::floor(q->x - 10));
    e.top = std::min(e.top, std::floor(q->y - 10));
    e.right = std::max(e.right, std::ceil(q->x + s + 10));
    e.bottom = std::max(e.bottom, std::ceil(q->y + s + 10));
  }
  return base::Ok();
}

base::Result<Extent> Footprint(const Node* node, const Nodes* nodes, BodyExtrema& extrema,
                               WorkStepper& stepper) {
  if (node == nullptr || !node->box.top_left) {
    return invariant::New("BinPack bounding box contains an unplaced node");
  }
  Extent e = BodyFootprint(*node);
  if (nodes != nullptr && HasOutsideDecoration(*node)) {
    TRY(AddDecorations(*node, *nodes, extrema, stepper, e));
  }
  return e;
}

}  // namespace graph_bounds_detail

base::Result<void> BodyExtrema::Measure(const Nodes& nodes, WorkStepper& stepper) {
  if (measured) return base::Ok();
  using graph_bounds_detail::kInf;
  double l = kInf, t = kInf, r = -kInf, b = -kInf;
  for (const Node* n : nodes) {
    TRY(stepper.Step());
    if (n == nullptr || !n->box.top_left) continue;
    l = std::min(l, n->box.top_left->x);
    t = std::min(t, n->box.top_left->y);
    r = std::max(r, n->box.top_left->x + n->box.width);
    b = std::max(b, n->box.top_left->y + n->box.height);
  }
  left = l;
  top = t;
  right = r;
  bottom = b;
  measured = true;
  return base::Ok();
}

base::Result<Extent> NodeBounds(const Node* node, const Nodes* nodes, BodyExtrema& extrema,
                                WorkStepper& stepper) {
  TRY(stepper.Step());
  return graph_bounds_detail::Footprint(node, nodes, extrema, stepper);
}

base::Result<Corners> BoundingBox(const Nodes& nodes, WorkStepper& stepper) {
  using graph_bounds_detail::kInf;
  if (nodes.empty()) {
    TRY(stepper.Finish());
    return Corners{geo::NewPoint(-kInf, -kInf), geo::NewPoint(kInf, kInf)};
  }
  // One step per node, charged before the pass: the box is all or nothing.
  TRY(graph_bounds_detail::ChargeSteps(stepper, static_cast<int64_t>(nodes.size())));
  BodyExtrema extrema;
  Extent all{kInf, kInf, -kInf, -kInf};
  // Plain boxes (most nodes) keep their far edges unrounded and round once
  // at the end: rounding is monotonic, so the rounded maximum is the
  // maximum of the rounded edges.
  double plain_right = -kInf, plain_bottom = -kInf;
  for (const Node* n : nodes) {
    if (n == nullptr || !n->box.top_left) {
      return invariant::New("BinPack bounding box contains an unplaced node");
    }
    const Node& node = *n;
    double x = node.box.top_left->x;
    double y = node.box.top_left->y;
    if ((node.is_3d | node.is_multiple | !node.loop_offsets.empty() | (node.label != nullptr) |
         node.icon.has_value()) == 0) {
      all.left = std::min(all.left, x);
      all.top = std::min(all.top, y);
      plain_right = std::max(plain_right, x + node.box.width);
      plain_bottom = std::max(plain_bottom, y + node.box.height);
      continue;
    }
    Extent e = graph_bounds_detail::BodyFootprint(node);
    if (graph_bounds_detail::HasOutsideDecoration(node)) {
      TRY(graph_bounds_detail::AddDecorations(node, nodes, extrema, stepper, e));
    }
    all.left = std::min(all.left, e.left);
    all.top = std::min(all.top, e.top);
    all.right = std::max(all.right, e.right);
    all.bottom = std::max(all.bottom, e.bottom);
  }
  if (plain_right != -kInf) {
    all.right = std::max(all.right, graph_bounds_detail::Rounded(plain_right));
  }
  if (plain_bottom != -kInf) {
    all.bottom = std::max(all.bottom, graph_bounds_detail::Rounded(plain_bottom));
  }
  TRY(stepper.Finish());
  return Corners{geo::NewPoint(all.left, all.top), geo::NewPoint(all.right, all.bottom)};
}

base::Result<int64_t> ContainerLevel(const Node* node, WorkStepper& stepper) {
  layoutgraph::OrderedSet<const Node*> seen;
  int64_t level = 0;
  for (const Node* n = node; n != nullptr; n = n->OwningContainer()) {
    TRY(stepper.Step());
    if (!seen.insert(n).second || level >= graph_bounds_detail::kMaxContainerChain) {
      return invariant::New("BinPack found a cycle in container ancestry");
    }
    ++level;
  }
  return level;
}

base::Result<geo::PointRef> FixedOrigin(const Nodes& nodes, WorkStepper& stepper) {
  // The origin container: the owning container of least level.
  Node* origin_container = nullptr;
  int64_t least = 0;
  bool found = false;
  for (const Node* n : nodes) {
    TRY(stepper.Step());
    if (n == nullptr) continue;
    Node* owner = n->OwningContainer();
    if (owner == nullptr) {
      origin_container = nullptr;
      break;
    }
    int64_t level = TRY(ContainerLevel(owner, stepper));
    if (!found || level < least) {
      origin_container = owner;
      least = level;
      found = true;
    }
  }
  for (const Node* n : nodes) {
    TRY(stepper.Step());
    if (n != nullptr && n->OwningContainer() == origin_container && n->box.top_left &&
        n->fixed_top_left) {
      return n->FixedOrigin();
    }
  }
  TRY(stepper.Finish());
  return geo::PointRef();
}

base::Result<Corners> FixedBoundingBox(const Nodes& nodes, WorkStepper& stepper) {
  Corners box = TRY(BoundingBox(nodes, stepper));
  geo::PointRef origin = TRY(FixedOrigin(nodes, stepper));
  TRY(stepper.Finish());
  if (origin) box.top_left = origin;
  return box;
}

}  // namespace vela::graphbounds
