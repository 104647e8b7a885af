// Bounds, centre and fixed origin of node lists.
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"

#include <algorithm>
#include <limits>

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace nodes_detail {

// Folds a list of nodes into one bounding rectangle and derives from it a centre and a rectangle
// anchored at a pinned member's origin. The plain and the guarded path share one scheme: start
// from an inverted extent, widen it by each member, convert it to corners. One null or unplaced
// member voids the whole result, so callers test top_left before reading coordinates.
constexpr double kInf = std::numeric_limits<double>::infinity();

Corners Infinite() { return {geo::NewPoint(-kInf, -kInf), geo::NewPoint(kInf, kInf)}; }

Corners ToCorners(const Extent& e) {
  return {geo::NewPoint(e.left, e.top), geo::NewPoint(e.right, e.bottom)};
}

void Widen(Extent& into, const Extent& e) {
  into.left = std::min(into.left, e.left);
  into.top = std::min(into.top, e.top);
  into.right = std::max(into.right, e.right);
  into.bottom = std::max(into.bottom, e.bottom);
}

// Infinite corners give NaN, since half of inf plus -inf has no value. With x from 10 to 30 the
// result is 20 * 0.5 + 10 = 20.
geo::PointRef Middle(const Corners& c) {
  if (!c.top_left || !c.bottom_right) return nullptr;
  return geo::NewPoint((c.bottom_right->x - c.top_left->x) * 0.5 + c.top_left->x,
                       (c.bottom_right->y - c.top_left->y) * 0.5 + c.top_left->y);
}

// The number of owning containers from the node up to the top.
int64_t OwnerDepth(const Node* container) {
  int64_t depth = 0;
  for (const Node* c = container; c != nullptr; c = c->OwningContainer()) {
    // A chain of exactly kMaxAncestrySteps containers still passes; the next one raises.
    if (++depth > kMaxAncestrySteps) invariant::Raise("cycle in container ancestry");
  }
  return depth;
}

}  // namespace nodes_detail

Corners Nodes::BoundingBox(bool rounded) const {
  if (empty()) return nodes_detail::Infinite();
  // Inverted on purpose: the first member replaces every side, as min(inf, 10) is 10 and max(-inf,
  // 30) is 30.
  Extent all{nodes_detail::kInf, nodes_detail::kInf, -nodes_detail::kInf, -nodes_detail::kInf};
  for (const Node* n : *this) {
    if (n == nullptr || !n->box.top_left) return {};
    nodes_detail::Widen(all, n->BoundingBoxValues(this, rounded));
  }
  return nodes_detail::ToCorners(all);
}

base::Result<Corners> Nodes::BoundsWithWorkGuard(limits::WorkGuard* guard) const {
  if (guard == nullptr) return base::Error::New("OSTREL BoundingBox requires a work guard");
  if (empty()) {
    TRY(guard->Check());
    return nodes_detail::Infinite();
  }
  Extent all{nodes_detail::kInf, nodes_detail::kInf, -nodes_detail::kInf, -nodes_detail::kInf};
  // Each member is measured against the whole list, so the charge grows with its size: five
  // members cost 10 per outside caption, charged before the measuring.
  int64_t caption_charge = 2 * static_cast<int64_t>(size());
  for (const Node* n : *this) {
    TRY(guard->Step());
    if (n == nullptr || !n->box.top_left) return Corners{};
    if (n->label != nullptr && label::IsOutside(n->label->position))
      TRY(guard->Add(caption_charge));
    nodes_detail::Widen(all, n->BoundingBoxValues(this, true));
  }
  TRY(guard->Check());
  return nodes_detail::ToCorners(all);
}

geo::PointRef Nodes::Center() const { return nodes_detail::Middle(BoundingBox(true)); }

base::Result<geo::PointRef> Nodes::CenterWithWorkGuard(limits::WorkGuard* guard) const {
  if (guard == nullptr) return base::Error::New("OSTREL Center requires a work guard");
  Corners bounds = TRY(BoundsWithWorkGuard(guard));
  return nodes_detail::Middle(bounds);
}

FixedBounds Nodes::FixedBoundsValues() const {
  if (empty()) {
    return {true,
            {-nodes_detail::kInf, -nodes_detail::kInf, nodes_detail::kInf, nodes_detail::kInf}};
  }
  Corners bounds = BoundingBox(true);
  // Getting past this test proves that no member is null, which the lambda below relies on.
  if (!bounds.top_left) return {};
  Extent e{bounds.top_left->x, bounds.top_left->y, bounds.bottom_right->x, bounds.bottom_right->y};
  bool pinned =
      std::any_of(begin(), end(), [](const Node* n) { return n->fixed_top_left != nullptr; });
  if (pinned) {
    // The origin can still be null here, because FixedOrigin looks only at members directly inside
    // SubgraphContainer. Right and bottom stay, so the extent's size may change.
    if (geo::PointRef origin = FixedOrigin()) {
      e.left = origin->x;
      e.top = origin->y;
    }
  }
  return {true, e};
}

Corners Nodes::FixedBoundingBox() const {
  Corners bounds = BoundingBox(true);
  if (!bounds.top_left) return bounds;
  if (geo::PointRef origin = FixedOrigin()) bounds.top_left = origin;
  return bounds;
}

Corners Nodes::UnroundedFixedBounds() const {
  Corners bounds = BoundingBox(false);
  if (!bounds.top_left) return bounds;
  if (geo::PointRef origin = FixedOrigin()) bounds.top_left = origin;
  return bounds;
}

Node* Nodes::SubgraphContainer() const {
  if (empty()) return nullptr;
  Node* best = nullptr;
  int64_t best_depth = 0;
  for (const Node* n : *this) {
    if (n == nullptr) continue;
    Node* owner = n->OwningContainer();
    // One top-level member settles the answer, whatever the others' owners are.
    if (owner == nullptr) return nullptr;
    int64_t depth = nodes_detail::OwnerDepth(owner);
    // Strictly less keeps the earlier owner on a tie: depths 3, 2, 2 select the second.
    if (best == nullptr || depth < best_depth) {
      best = owner;
      best_depth = depth;
    }
  }
  return best;
}

geo::PointRef Nodes::FixedOrigin() const {
  // A null container is a valid key: it then matches the members that have no owner.
  Node* container = SubgraphContainer();
  for (const Node* n : *this) {
    if (n != nullptr && n->OwningContainer() == container && n->box.top_left && n->fixed_top_left) {
      return n->FixedOrigin();
    }
  }
  return nullptr;
}

}  // namespace vela::layoutgraph
