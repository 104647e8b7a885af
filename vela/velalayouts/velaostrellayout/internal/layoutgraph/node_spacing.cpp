// Where one node lies of another, and the spacing a pair requires.
#include <algorithm>

#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {
namespace node_spacing_detail {

using geo::Orientation;

// The spacings of a pair: unjoined, joined by an edge, with a table.
constexpr int64_t kUnjoinedSpacing = 20;
constexpr int64_t kJoinedSpacing = 60;
constexpr int64_t kTableSpacing = 120;
// Room outside a side with self-loops, before their offsets.
constexpr int64_t kLoopRoom = 20;

struct Parts {
  int64_t horizontal = 0;
  int64_t vertical = 0;
};

// A margin's share facing the side: (horizontal, vertical), truncated.
Parts FacingMargin(const Spacing& s, Orientation side) {
  auto t = [](double v) { return geo::TruncateToInt64(v); };
  switch (side) {
    case Orientation::kTop:
      return {0, t(s.top)};
    case Orientation::kBottom:
      return {0, t(s.bottom)};
    case Orientation::kLeft:
      return {t(s.left), 0};
    case Orientation::kRight:
      return {t(s.right), 0};
    case Orientation::kTopLeft:
      return {t(s.left), t(s.top)};
    case Orientation::kTopRight:
      return {t(s.right), t(s.top)};
    case Orientation::kBottomLeft:
      return {t(s.left), t(s.bottom)};
    case Orientation::kBottomRight:
      return {t(s.right), t(s.bottom)};
    default:
      return {0, 0};
  }
}

}  // namespace node_spacing_detail

using geo::Orientation;

geo::Orientation Node::Orientation(const Node& other) const {
  return OrientationAtPoint(other, box.top_left.get());
}

geo::Orientation Node::OrientationAtPoint(const Node& other, const geo::Point* at) const {
  if (at == nullptr || !other.box.top_left) return Orientation::kNone;
  const geo::Point& o = *other.box.top_left;
  double ow = other.box.width;
  double oh = other.box.height;
  if (o.y > at->y + box.height) {
    if (o.x > at->x + box.width) return Orientation::kTopLeft;
    if (at->x > o.x + ow) return Orientation::kTopRight;
    return Orientation::kTop;
  }
  if (at->y > o.y + oh) {
    if (o.x > at->x + box.width) return Orientation::kBottomLeft;
    if (at->x > o.x + ow) return Orientation::kBottomRight;
    return Orientation::kBottom;
  }
  if (at->x > o.x + ow) return Orientation::kRight;
  if (o.x > at->x + box.width) return Orientation::kLeft;
  return Orientation::kNone;
}

// EdgeSpacingBound and SpacingBound below bound what this answers and when
// it fails (only through this node's own edges): they change with it.
Delta Node::DeltaToCounted(const Node* other, const geo::Point* at) const {
  using namespace node_spacing_detail;
  if (other == nullptr || at == nullptr) {
    return {0, 0, invariant::New("spacing check received incomplete nodes")};
  }
  // Scan the incident edges for those that join the pair.
  int64_t counted = 0;
  bool joined = false;
  int64_t min_width = 0;
  int64_t min_height = 0;
  for (const Edge* edge : edges) {
    ++counted;
    if (edge == nullptr || edge->from == nullptr || edge->to == nullptr) {
      return {0, counted, invariant::New("spacing check encountered an incomplete edge")};
    }
    const Node* far = edge->from == this ? edge->to : edge->from;
    if (far != other) continue;
    min_width = joined ? std::max(min_width, edge->min_width) : edge->min_width;
    min_height = joined ? std::max(min_height, edge->min_height) : edge->min_height;
    joined = true;
  }
  int64_t base = joined ? kJoinedSpacing : kUnjoinedSpacing;
  int64_t vertical = joined ? std::max(base, min_height) : base;
  int64_t h0 = (IsTable() || other->IsTable()) ? kTableSpacing : base;
  int64_t horizontal = joined ? std::max(h0, min_width) : h0;
  bool loops = !loop_offsets.empty() || !other->loop_offsets.empty();
  if (horizontal == vertical && !loops && margin.IsZero() && other->margin.IsZero()) {
    return {horizontal, counted, {}};
  }
  geo::Orientation f = OrientationAtPoint(*other, at);
  geo::Orientation facing = geo::GetOpposite(f);
  // Self-loop room on the facing sides.
  if (loops) {
    int64_t g = kLoopRoom;
    if (!loop_offsets.empty()) g += geo::TruncateToInt64(LoopOffset(facing));
    if (!other->loop_offsets.empty()) g += geo::TruncateToInt64(other->LoopOffset(f));
    horizontal = std::max(horizontal, g);
    vertical = std::max(vertical, g);
  }
  // The two facing margins add up.
  node_spacing_detail::Parts mine = node_spacing_detail::FacingMargin(margin, facing);
  node_spacing_detail::Parts theirs = node_spacing_detail::FacingMargin(other->margin, f);
  horizontal = std::max(horizontal, mine.horizontal + theirs.horizontal);
  vertical = std::max(vertical, mine.vertical + theirs.vertical);
  if (f == Orientation::kTop || f == Orientation::kBottom) return {vertical, counted, {}};
  if (f == Orientation::kLeft || f == Orientation::kRight) return {horizontal, counted, {}};
  return {std::min(horizontal, vertical), counted, {}};
}

EdgeSpacing Node::EdgeSpacingBound() const {
  using namespace node_spacing_detail;
  EdgeSpacing out;
  for (const Edge* edge : edges) {
    if (edge == nullptr || edge->from == nullptr || edge->to == nullptr) return {false, 0};
    out.largest = std::max({out.largest, kJoinedSpacing, edge->min_width, edge->min_height});
  }
  return out;
}

// Without loops and margins DeltaToCounted answers its horizontal or
// vertical spacing or the smaller: at most the table spacing (with a
// table), the unjoined one, or what a joining edge asks.
int64_t Node::SpacingBound(const Node& other, const EdgeSpacing& edges) const {
  using namespace node_spacing_detail;
  if (!loop_offsets.empty() || !other.loop_offsets.empty() || !margin.IsZero() ||
      !other.margin.IsZero()) {
    return -1;
  }
  int64_t unjoined = (IsTable() || other.IsTable()) ? kTableSpacing : kUnjoinedSpacing;
  return std::max(unjoined, edges.largest);
}

base::Result<int64_t> Node::DeltaToGuarded(const Node* other, const geo::Point* at,
                                           WorkStepper* stepper) const {
  Delta delta = DeltaToCounted(other, at);
  if (stepper != nullptr) {
    for (int64_t i = 0; i < delta.counted; ++i) TRY(stepper->Step());
  }
  if (delta.error) return delta.error;
  return delta.spacing;
}

int64_t Node::DeltaTo(const Node& other, const geo::Point& at) const {
  base::Result<int64_t> delta = DeltaToGuarded(&other, &at, nullptr);
  if (!delta.ok()) invariant::Raise(delta.error());
  return *delta;
}

}  // namespace vela::layoutgraph
