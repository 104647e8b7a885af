// Container padding: every rectangular container shrinks to its content
// (children with their margins and decorations, the edges inside it and
// their labels) plus a gap of at least 30 on each side, bottom-up. A shrink
// never cuts off where an edge meets another side of the container, and it
// stops short of pushing the container's own inside label or icon into
// what lies inside.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/label/position.h"
#include "vela/lib/log/log.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/veladagrelayout/container_padding_internal.h"

namespace vela::veladagrelayout::internal {
namespace container_padding_detail {  // this file's helpers; a unity batch keeps them apart

// Lower bound for the container's padding: a padding of 12 counts as 30, one of 45 stays 45.
constexpr double kMinGap = 30;
constexpr double kEdgeLabelStroke = 2;
constexpr double kLabelBoxWidening = 10;
constexpr double kIconBox = 64;
constexpr double kObstacleClearance = 10;
constexpr double kSameCoordinate = 1;  // closer than this counts as equal
// How far past the new position of a side edge ends are still looked for.
constexpr double kEdgeStripSlack = 10;
// Distance kept between a moved side and the nearest edge end on a side across from it.
constexpr double kEdgeEndClearance = 30;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // The comparisons are strict, so boxes that only touch do not overlap: one spanning 0 to 10 and
  // one starting at 10 are apart.
  bool Overlaps(const Rect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
};

bool IsTextShape(const std::string& shape) {
  return shape == "code" || shape == "text" || shape == "class" || shape == "sql_table";
}

// The shape name is lowercased for ASCII letters before the lookup; a name that is not in the
// table counts as not square.
bool IsSquareContainer(const Object& o) {
  const auto& table = v2irizoz::KeywordToOutlineType();
  std::string keyword;
  for (char c : o.attributes().shape.value) {
    keyword += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  auto found = table.find(keyword);
  return found != table.end() && found->second == shape::kSquareType;
}

// Inside positions other than the middle centre (an absent position reads
// as kUnset, which is none of them).
bool IsInsideOffCentre(label::Position p) {
  // Relies on the order of the enumerators: the range from kInsideTopLeft to kInsideBottomRight
  // has to hold the inside positions.
  return p >= label::kInsideTopLeft && p <= label::kInsideBottomRight &&
         p != label::kInsideMiddleCenter;
}

enum class Side : uint8_t { kNone, kTop, kBottom, kLeft, kRight };

// Corner positions belong to the top or bottom, so a label in the top left corner limits only how
// far the top moves, not the left side.
Side SideOf(label::Position position) {
  switch (position) {
    case label::kInsideTopLeft:
    case label::kInsideTopCenter:
    case label::kInsideTopRight:
      return Side::kTop;
    case label::kInsideBottomLeft:
    case label::kInsideBottomCenter:
    case label::kInsideBottomRight:
      return Side::kBottom;
    case label::kInsideMiddleLeft:
      return Side::kLeft;
    case label::kInsideMiddleRight:
      return Side::kRight;
    default:
      return Side::kNone;
  }
}

// One distance per side. Fit uses it both for the space a side can give up and for the overlap
// that reduces it.
struct Room {
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;
  double& Of(Side s) {
    static double none = 0;
    switch (s) {
      case Side::kTop:
        return top;
      case Side::kBottom:
        return bottom;
      case Side::kLeft:
        return left;
      case Side::kRight:
        return right;
      case Side::kNone:
        break;
    }
    // Reset on each call, so a value written through the reference for kNone does not show up in a
    // later read.
    none = 0;
    return none;
  }
};

// Moves the own label or icon box with its side and raises that side's
// overlap with the obstacles.
void MoveOwnBox(Rect box, Side side, Room& room, const std::vector<Rect>& obstacles,
                Room& overlap) {
  // A side that will not move cannot push its label or icon into anything, so it adds no overlap.
  if (side == Side::kNone || !(room.Of(side) > 0)) return;
  switch (side) {
    case Side::kTop:
      box.y += room.top;
      break;
    case Side::kBottom:
      box.y -= room.bottom;
      break;
    case Side::kLeft:
      box.x += room.left;
      break;
    case Side::kRight:
      box.x -= room.right;
      break;
    case Side::kNone:
      break;
  }
  // The amount is how far the box reaches past the obstacle's near edge. With room.top 40, a label
  // at y 5 and 20 high moves to 45 to 65; an obstacle starting at 50 gives an overlap of 15.
  for (const Rect& o : obstacles) {
    if (!box.Overlaps(o)) continue;
    double amount = 0;
    switch (side) {
      case Side::kTop:
        amount = box.y + box.height - o.y;
        break;
      case Side::kBottom:
        amount = o.y + o.height - box.y;
        break;
      case Side::kLeft:
        amount = box.x + box.width - o.x;
        break;
      case Side::kRight:
        amount = o.x + o.width - box.x;
        break;
      case Side::kNone:
        break;
    }
    // Keeps the largest overlap across obstacles, and across label and icon when both sit on the
    // same side.
    overlap.Of(side) = std::max(overlap.Of(side), amount);
  }
}

// The first route point of edges leaving `o` and the last of edges
// entering it.
template <typename Visit>
void ForEachEnd(const Object& o, Visit visit) {
  if (o.graph() == nullptr) return;
  for (Edge* e : o.graph()->edges) {
    if (e->route().empty()) continue;
    // An edge from the object to itself passes both tests, so both of its ends are visited.
    if (e->src() == &o) visit(*e->route().front());
    if (e->dst() == &o) visit(*e->route().back());
  }
}

// Whether the point lies on one of the sides across the axis.
bool OnCrossSide(const Object& o, bool horizontal, const geo::Point& p) {
  const geo::Box& b = *o.box();
  if (horizontal) {
    return std::abs(p.y - b.top_left->y) < kSameCoordinate ||
           std::abs(p.y - (b.top_left->y + b.height)) < kSameCoordinate;
  }
  return std::abs(p.x - b.top_left->x) < kSameCoordinate ||
         std::abs(p.x - (b.top_left->x + b.width)) < kSameCoordinate;
}

// The container padding's diagnostics: each side shrunk, at the debug
// level, when the context carries a logger that keeps debug records.
class ShrinkLog {
 public:
  explicit ShrinkLog(const base::Context& ctx) : ctx_(ctx), logger_(log::Stored(ctx)) {
    // Dropping the logger here means Shrunk returns before it builds the ID and the attributes.
    if (logger_ && !logger_->Enabled(ctx, base::slog::kLevelDebug)) logger_.reset();
  }
  void Shrunk(const Object& o, std::string_view side, double by) const {
    if (!logger_) return;
    logger_->Debug(ctx_, "dagre container padding",
                   {{"id", o.AbsID()}, {"side", side}, {"by", by}});
  }

 private:
  // Held by reference, so the context has to outlive this object.
  const base::Context& ctx_;
  std::shared_ptr<const base::slog::Logger> logger_;
};

}  // namespace container_padding_detail

// Returns how far the side may move, as a distance of zero or more, though delta is signed:
// positive moves top or left inward, negative bottom or right. Without edge ends in the way that
// is the full delta.
double AdjustDeltaForEdges(const Object& o, bool horizontal, double side, double delta) {
  using namespace container_padding_detail;
  bool counted = false;
  double outermost = side + delta;
  ForEachEnd(o, [&](const geo::Point& p) {
    double c = horizontal ? p.x : p.y;
    // Ends on the moving side itself travel with it and set no limit; only ends on the two sides
    // across from it can be cut off.
    if (std::abs(c - side) < kSameCoordinate || !OnCrossSide(o, horizontal, p)) return;
    bool in_strip = delta > 0 ? side <= c && c <= side + delta + kEdgeStripSlack
                              : side + delta - kEdgeStripSlack <= c && c <= side;
    if (!in_strip) return;
    counted = true;
    // Keeps the end nearest the old side. It starts from the new position, so an end in the slack
    // beyond that leaves it unchanged but still brings in the clearance.
    outermost = delta < 0 ? std::max(outermost, c) : std::min(outermost, c);
  });
  if (!counted) return std::abs(delta);
  // Side 200, delta -50 and an end at 155: outermost is 155, so the side may move 200 - 185 = 15.
  if (delta < 0) return std::max(0.0, side - (outermost + kEdgeEndClearance));
  // Side 0, delta 50: an end at 45 allows 45 - 30 = 15, an end at 58 allows 50 - 30 = 20, and an
  // end at 25 allows none.
  return std::max(0.0, outermost - kEdgeEndClearance - side);
}

// Moves the edge ends on the container's outline along with a side. It has to run before the box
// changes, because both the side's old coordinate and OnCrossSide refer to the box as it was.
void AdjustEdges(const Object& o, bool horizontal, double side, double delta) {
  using namespace container_padding_detail;
  if (o.graph() == nullptr) return;
  for (Edge* e : o.graph()->edges) {
    if (e->route().empty()) continue;
    auto adjust = [&](geo::Point& p) {
      double& c = horizontal ? p.x : p.y;
      if (std::abs(c - side) < kSameCoordinate) {
        c += delta;
      } else if (OnCrossSide(o, horizontal, p) && std::min(side, side + delta) < c &&
                 c < std::max(side, side + delta)) {
        // The side passes this end, so it goes to the new corner; left where it was, it would lie
        // outside the shrunk container.
        c = side + delta;
      }
    };
    if (e->src() == &o) adjust(*e->route().front());
    if (e->dst() == &o) adjust(*e->route().back());
  }
}

namespace container_padding_detail {
void Fit(const ShrinkLog& log, ObjectIndex& ix, int32_t i);
}  // namespace container_padding_detail

// Fits one container and, through Fit, the containers below it; FitContainerPadding does the same
// for the whole board.
void FitPadding(const base::Context& ctx, ObjectIndex& ix, int32_t i) {
  container_padding_detail::Fit(container_padding_detail::ShrinkLog(ctx), ix, i);
}

// Fits the children first, then collects the bounds of the content, turns them into spare room per
// side, reduces that room for the own label and icon, and finally moves each side as far as the
// edges allow.
void container_padding_detail::Fit(const ShrinkLog& log, ObjectIndex& ix, int32_t i) {
  using namespace container_padding_detail;
  Object* o = ix.objs[i];
  if (o == nullptr || o->children_array().empty() || !o->box() || !o->box()->top_left) return;
  // This return comes before the recursion, so containers inside a non-square one are not reached
  // from here either.
  if (!IsSquareContainer(*o)) return;
  // Children go first because the bounds below are taken from their final boxes.
  for (int32_t c : ix.Children(i)) Fit(log, ix, c);

  const geo::Spacing padding = ix.Spacing(i).second;
  const double top_gap = std::max(padding.top, kMinGap);
  const double bottom_gap = std::max(padding.bottom, kMinGap);
  const double left_gap = std::max(padding.left, kMinGap);
  const double right_gap = std::max(padding.right, kMinGap);

  // The container's own inside label and icon.
  std::optional<Rect> label_box;
  if (!IsTextShape(o->attributes().shape.value) && !o->attributes().label.value.empty() &&
      IsInsideOffCentre(o->LabelPositionValue())) {
    if (geo::PointRef at = o->GetLabelTopLeft()) {
      label_box = Rect{at->x, at->y, o->attributes().label_dimensions.width + kLabelBoxWidening,
                       static_cast<double>(o->attributes().label_dimensions.height)};
    }
  }
  std::optional<Rect> icon_box;
  if (o->attributes().icon.has_value() && o->attributes().shape.value != "image" &&
      IsInsideOffCentre(o->IconPositionValue())) {
    if (geo::PointRef at = o->GetIconTopLeft()) icon_box = Rect{at->x, at->y, kIconBox, kIconBox};
  }
  // Obstacles matter only to the container's own label or icon; without either, collecting them is
  // skipped.
  const bool obstacles_wanted = label_box.has_value() || icon_box.has_value();
  std::vector<Rect> obstacles;

  // Content bounds: children.
  double top = std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  double left = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  for (int32_t ci : ix.Children(i)) {
    Object* c = ix.objs[ci];
    if (c == nullptr || !c->box() || !c->box()->top_left) continue;
    const geo::Spacing margin = ix.Spacing(ci).first;
    auto [dx, dy] = c->GetModifierElementAdjustments();
    const geo::Box& b = *c->box();
    // The larger of margin and gap counts, not their sum. A child at y 100 with dy 15, margin 20
    // and gap 30 gives 100 - 15 - 30 = 55. Decorations extend a child upward here and to the right
    // below, so bottom and left need no such term.
    top = std::min(top, b.top_left->y - dy - std::max(margin.top, top_gap));
    bottom = std::max(bottom, b.top_left->y + b.height + std::max(margin.bottom, bottom_gap));
    left = std::min(left, b.top_left->x - std::max(margin.left, left_gap));
    right = std::max(right, b.top_left->x + b.width + dx + std::max(margin.right, right_gap));
    if (!obstacles_wanted) continue;
    // Labels outside a child's box are not covered by the box bounds, so they are added as
    // obstacles of their own; the same goes for icons.
    if (!IsTextShape(c->attributes().shape.value) && !c->attributes().label.value.empty() &&
        label::IsOutside(c->LabelPositionValue())) {
      if (geo::PointRef at = c->GetLabelTopLeft()) {
        obstacles.push_back(Rect{at->x, at->y,
                                 static_cast<double>(c->attributes().label_dimensions.width),
                                 static_cast<double>(c->attributes().label_dimensions.height)});
      }
    }
    if (c->attributes().icon.has_value() && c->attributes().shape.value != "image" &&
        label::IsOutside(c->IconPositionValue())) {
      if (geo::PointRef at = c->GetIconTopLeft()) {
        obstacles.push_back(Rect{at->x, at->y, kIconBox, kIconBox});
      }
    }
  }
  // Content bounds: edges inside the container and their labels.
  const std::vector<Edge*> no_edges;
  for (const Edge* e : o->graph() != nullptr ? o->graph()->edges : no_edges) {
    // Both ends have to be inside: an edge that leads out of the container would otherwise stretch
    // the bounds beyond it.
    if (e->src() == nullptr || e->dst() == nullptr || !e->src()->IsDescendantOf(o) ||
        !e->dst()->IsDescendantOf(o)) {
      continue;
    }
    if (!e->attributes().label.value.empty() && e->route().size() >= 2) {
      label::Position p =
          e->label_position().has_value() ? e->LabelPositionValue() : label::kInsideMiddleCenter;
      double w = e->attributes().label_dimensions.width;
      double h = e->attributes().label_dimensions.height;
      // A position that is not a route position gives no point and adds
      // nothing.
      auto [at, segment] = label::GetPointOnRoute(p, e->route(), kEdgeLabelStroke, 0, w, h);
      if (at) {
        if (obstacles_wanted) obstacles.push_back(Rect{at->x, at->y, w, h});
        top = std::min(top, at->y - top_gap);
        bottom = std::max(bottom, at->y + h + bottom_gap);
        left = std::min(left, at->x - left_gap);
        right = std::max(right, at->x + w + right_gap);
      }
    }
    for (const geo::PointRef& q : e->route()) {
      top = std::min(top, q->y - top_gap);
      bottom = std::max(bottom, q->y + bottom_gap);
      left = std::min(left, q->x - left_gap);
      right = std::max(right, q->x + right_gap);
    }
  }

  geo::Box& box = *o->box();
  // The far sides are taken before anything moves. Shrinking the top or left lowers the size by
  // the same amount, so these values stay right until their own turn.
  const double bottom0 = box.top_left->y + box.height;
  const double right0 = box.top_left->x + box.width;
  // Positive room is space to give up; zero or negative room leaves the side where it is, so a
  // container never grows. With the box at y 0 and the content bound at 50, the top has 50 to
  // give.
  Room room{top - box.top_left->y, bottom0 - bottom, left - box.top_left->x, right0 - right};
  if (room.top > 0 || room.bottom > 0 || room.left > 0 || room.right > 0) {
    Room overlap;
    if (label_box) {
      MoveOwnBox(*label_box, SideOf(o->LabelPositionValue()), room, obstacles, overlap);
    }
    if (icon_box) MoveOwnBox(*icon_box, SideOf(o->IconPositionValue()), room, obstacles, overlap);
    for (Side s : {Side::kTop, Side::kBottom, Side::kLeft, Side::kRight}) {
      // Room 40 with an overlap of 15 becomes 40 - 25 = 15, which leaves the label 10 short of the
      // obstacle. The result can drop to zero or below, and then the side stays.
      if (overlap.Of(s) > 0) room.Of(s) -= overlap.Of(s) + kObstacleClearance;
    }
  }

  // Shrink, side by side.
  if (room.top > 0) {
    double d = AdjustDeltaForEdges(*o, false, box.top_left->y, room.top);
    if (d > 0) {
      AdjustEdges(*o, false, box.top_left->y, d);
      // The corner moves down and the height drops by the same amount, which keeps the bottom in
      // place.
      box.top_left->y += d;
      box.height -= d;
      log.Shrunk(*o, "top", d);
    }
  }
  if (room.bottom > 0) {
    // The delta is negative because the bottom moves up, while the returned distance is positive
    // and gets its sign back in AdjustEdges.
    double d = AdjustDeltaForEdges(*o, false, bottom0, -room.bottom);
    if (d > 0) {
      AdjustEdges(*o, false, bottom0, -d);
      box.height -= d;
      log.Shrunk(*o, "bottom", d);
    }
  }
  if (room.left > 0) {
    // The box already has its new top and bottom here. Edge ends on those sides were moved with
    // them, so OnCrossSide still finds them.
    double d = AdjustDeltaForEdges(*o, true, box.top_left->x, room.left);
    if (d > 0) {
      AdjustEdges(*o, true, box.top_left->x, d);
      box.top_left->x += d;
      box.width -= d;
      log.Shrunk(*o, "left", d);
    }
  }
  if (room.right > 0) {
    double d = AdjustDeltaForEdges(*o, true, right0, -room.right);
    if (d > 0) {
      AdjustEdges(*o, true, right0, -d);
      box.width -= d;
      log.Shrunk(*o, "right", d);
    }
  }
}

void FitContainerPadding(const base::Context& ctx, Graph& g, ObjectIndex& ix) {
  (void)g;
  const container_padding_detail::ShrinkLog log(ctx);
  // Starts at the root's children, so the root itself is not fitted.
  for (int32_t c : ix.Children(ix.root)) container_padding_detail::Fit(log, ix, c);
}

}  // namespace vela::veladagrelayout::internal
