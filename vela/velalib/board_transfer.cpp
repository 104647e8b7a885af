// Board transfer: one object, with everything inside it, moved under
// another parent while the rest of the layout stayed. Shapes glide on
// straight lines, wires that translate with both their ends ride along,
// every other wire fades out before the glide and back in once the shapes
// have arrived.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/json/codec.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/text.h"
#include "vela/velalib/structural_internal.h"

namespace vela::velalib::internal {
namespace board_transfer_detail {

using v2irizoz::Connection;
using v2irizoz::Shape;

// Share of the step that passes before the shapes move. Fading wires and captions go out in this
// time.
constexpr double kGlideStart = 0.14;
// The glide runs from 0.14 to 0.84 of the step.
constexpr double kGlideLength = 0.7;
// A shape counts as arrived when less than this distance is left to go.
constexpr double kArrival = 0.5;
constexpr int64_t kArrivalSteps = 1024;
// Route points are floating-point numbers while shapes move by whole units, so a small difference
// is allowed.
constexpr double kRouteTolerance = 1e-6;
// Extra distance kept between a wire and a passing shape, on top of half of both strokes.
constexpr double kWireClearance = 1.5;
constexpr int kMaxSubtreeDepth = 1024;

using ObjectIndex = std::unordered_map<std::string, const velagraph::Object*>;

// The first object wins if an id occurs twice. The pointers belong to the graph.
ObjectIndex IndexObjects(const velagraph::Graph& g) {
  ObjectIndex index;
  for (const velagraph::Object* o : g.objects) index.emplace(o->AbsID(), o);
  return index;
}

const velagraph::Object* Find(const ObjectIndex& index, const std::string& id) {
  auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

const Shape* FindShape(const std::unordered_map<std::string, const Shape*>& map,
                       const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// A label is allowed, but nothing that would need its own handling during the glide.
bool PlainRectangle(const Shape& s) {
  return s.type == "rectangle" && !s.icon && !s.shadow && !s.three_dee && !s.multiple &&
         s.link.empty() && s.tooltip.empty() && s.classes.empty() && s.language.empty();
}

bool SameWire(const Connection& a, const Connection& b) {
  return MUST(base::EncodeJson(a)) == MUST(base::EncodeJson(b));
}

// Working state of one NewBoardTransfer call. `dx` and `dy` must hold the move of the root before
// MatchSubtree runs. A failed match leaves `plan` partly filled, so the caller then drops it.
struct Planner {
  const v2irizoz::Diagram& previous;
  const v2irizoz::Diagram& next;
  std::unordered_map<std::string, const Shape*> before_shapes;
  std::unordered_map<std::string, const Shape*> after_shapes;
  BoardTransfer& plan;
  int64_t dx = 0;
  int64_t dy = 0;

  // Step 5: the moved subtree keeps its shape and its offsets.
  bool MatchSubtree(const velagraph::Object& old_object, const velagraph::Object& new_object,
                    int depth) {
    if (depth >= kMaxSubtreeDepth) return false;
    // Equal counts, together with the lookup of each new child below, rule out children that were
    // added or lost.
    if (old_object.children_array().size() != new_object.children_array().size()) return false;
    std::string new_id = new_object.AbsID();
    const Shape* p = FindShape(before_shapes, old_object.AbsID());
    const Shape* n = FindShape(after_shapes, new_id);
    if (p == nullptr || n == nullptr || p->width != n->width || p->height != n->height)
      return false;
    // Everything inside must move by exactly the offset of the root.
    if (n->pos.x != p->pos.x + dx || n->pos.y != p->pos.y + dy) return false;
    if (p->label_position != n->label_position) return false;
    // Keyed by the new id, with the previous shape as the value: the id changes when an object
    // gets another parent.
    plan.shapes.insert_or_assign(new_id, p);
    plan.moved.insert(new_id);
    for (const velagraph::Object* child : new_object.children_array()) {
      // Children are looked up by their lower-case id, so a change of case alone does not break
      // the match.
      auto found = old_object.children().find(velaast::ToLower(child->id()));
      if (found == old_object.children().end()) return false;
      if (!MatchSubtree(*found->second, *child, depth + 1)) return false;
    }
    return true;
  }
};

// Step 2: the one object of the new graph that is new under an old parent.
const velagraph::Object* NewRoot(const velagraph::Graph& next, const ObjectIndex& old_objects) {
  const velagraph::Object* root = nullptr;
  for (const velagraph::Object* o : next.objects) {
    if (old_objects.contains(o->AbsID())) continue;
    const velagraph::Object* parent = o->parent();
    // An object whose parent is new as well belongs to the moved subtree and is passed over. If
    // a.x with a child y moves into b, then b.x is the root, and b.x.y is skipped because b.x is
    // new.
    bool old_parent =
        parent == nullptr || parent == next.root || old_objects.contains(parent->AbsID());
    if (!old_parent) continue;
    // Two candidates mean that more than one object moved or was added.
    if (root != nullptr) return nullptr;
    root = o;
  }
  return root;
}

// The only object of the graph whose own ID equals `id` ignoring case.
const velagraph::Object* OnlyByID(const velagraph::Graph& g, const std::string& id) {
  std::string folded = velaast::ToLower(id);
  const velagraph::Object* found = nullptr;
  for (const velagraph::Object* o : g.objects) {
    if (velaast::ToLower(o->id()) != folded) continue;
    // With two objects of this name it is unclear which of them moved.
    if (found != nullptr) return nullptr;
    found = o;
  }
  return found;
}

bool Contains(const velagraph::Object* a, const velagraph::Object* b) {
  return a->IsDescendantOf(b) || b->IsDescendantOf(a);
}

// Contains or is an end object of the edge.
bool HoldsEnd(const velagraph::Object* o, const velagraph::Edge& e) {
  return (e.src() != nullptr && e.src()->IsDescendantOf(o)) ||
         (e.dst() != nullptr && e.dst()->IsDescendantOf(o));
}

// Recognises an edge across the two boards. Old edges are stored under their own ends; a new edge
// is looked up under the old ids of its ends.
struct EdgeKey {
  std::string src;
  std::string dst;
  bool src_arrow = false;
  bool dst_arrow = false;
  int index = 0;
  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

// The separating-axis window of one linear separation value; `strict`
// counts 0 as apart.
bool ClipWindow(double g0, double g1, double& lo, double& hi, bool strict) {
  // The value runs in a straight line from g0 to g1 and is negative while apart. The window [lo,
  // hi] is cut down to the time when it is not: g0 = -10 and g1 = 30 give lo = 10 / 40 = 0.25.
  bool apart0 = strict ? g0 <= 0 : g0 < 0;
  bool apart1 = strict ? g1 <= 0 : g1 < 0;
  // Apart at both ends means apart all the way, since the value is linear.
  if (apart0 && apart1) return false;
  // Here g0 and g1 lie on different sides of the limit, so the divisor is not zero.
  if (apart0) lo = std::max(lo, g0 / (g0 - g1));
  if (apart1) hi = std::min(hi, g0 / (g0 - g1));
  return true;
}

}  // namespace board_transfer_detail

// Both boxes move linearly over the same time. They cross if there is a stretch of time in which
// they overlap on both axes.
bool MotionBoxesCross(const v2irizoz::Shape& a0, const v2irizoz::Shape& a1,
                      const v2irizoz::Shape& b0, const v2irizoz::Shape& b1) {
  auto values = [](const v2irizoz::Shape& a, const v2irizoz::Shape& b) {
    // How far each box reaches past the near edge of the other, in x and then in y. The boxes
    // overlap while all four values are positive.
    return std::array<int64_t, 4>{a.pos.x + a.width - b.pos.x, b.pos.x + b.width - a.pos.x,
                                  a.pos.y + a.height - b.pos.y, b.pos.y + b.height - a.pos.y};
  };
  std::array<int64_t, 4> start = values(a0, b0);
  std::array<int64_t, 4> end = values(a1, b1);
  double lo = 0;
  double hi = 1;
  for (size_t i = 0; i < 4; ++i) {
    if (!board_transfer_detail::ClipWindow(static_cast<double>(start[i]),
                                           static_cast<double>(end[i]), lo, hi, true)) {
      return false;
    }
  }
  // A single instant does not count. Say a box 10 wide goes from x = 0 to 100 past one at 50 of
  // the same width and in the same row: the window is 0.4 to 0.6, so they cross.
  return hi > lo;
}

// Tells whether a shape going from `start` to `end` touches a wire that itself moves by (dx, dy).
// PopClearance uses it with no wire movement to test a growing box. Cases it cannot settle are
// answered with true.
bool TransferWireCrosses(const v2irizoz::Connection& wire, int64_t dx, int64_t dy,
                         const v2irizoz::Shape& start, const v2irizoz::Shape& end) {
  using v2irizoz::ConnectionPathCommand;
  if (wire.opacity == 0 || (start.opacity == 0 && end.opacity == 0)) return false;
  struct Box {
    double x, y, w, h;
  };
  Box b0{static_cast<double>(start.pos.x), static_cast<double>(start.pos.y),
         static_cast<double>(start.width), static_cast<double>(start.height)};
  // Taking the wire's own move off the end box lets the wire be treated as standing still.
  Box b1{static_cast<double>(end.pos.x - dx), static_cast<double>(end.pos.y - dy),
         static_cast<double>(end.width), static_cast<double>(end.height)};
  // A shape that does not move relative to the wire is no obstacle, even if the two touch all the
  // time.
  if (b0.x == b1.x && b0.y == b1.y && b0.w == b1.w && b0.h == b1.h) return false;
  // A chain of cubics has 1 + 3n points. Any other count cannot be split into pieces and is taken
  // as a crossing.
  if (wire.is_curve && (wire.route.empty() || (wire.route.size() - 1) % 3 != 0)) return true;
  // Two strokes of 2 give (2 + 2) * 0.5 + 1.5 = 3.5 units.
  double pad = (v2irizoz::RenderedStrokeWidth(wire) + v2irizoz::RenderedStrokeWidth(start)) * 0.5 +
               board_transfer_detail::kWireClearance;
  auto projection = [pad](const Box& b, double nx, double ny) {
    double q = pad * (std::abs(nx) + std::abs(ny));
    double base = b.x * nx + b.y * ny;
    double wx = b.w * nx;
    double hy = b.h * ny;
    // The smaller and larger end of the padded box along the axis. The comparisons with 0 are
    // needed because an axis may have negative parts.
    return std::pair<double, double>{base + std::min(0.0, wx) + std::min(0.0, hy) - q,
                                     base + std::max(0.0, wx) + std::max(0.0, hy) + q};
  };
  // One piece of the path against the moving box.
  auto piece_crosses = [&](const std::vector<geo::Point>& polygon,
                           const std::vector<std::pair<double, double>>& axes) {
    // Each axis narrows the time in which box and piece may touch. If a window is left after all
    // axes, they count as crossing.
    double lo = 0;
    double hi = 1;
    for (auto [nx, ny] : axes) {
      double pmin = INFINITY;
      double pmax = -INFINITY;
      for (const geo::Point& p : polygon) {
        double v = p.x * nx + p.y * ny;
        pmin = std::min(pmin, v);
        pmax = std::max(pmax, v);
      }
      auto [min0, max0] = projection(b0, nx, ny);
      auto [min1, max1] = projection(b1, nx, ny);
      // Two separations for each axis, one per side. Touching counts as contact here, unlike in
      // MotionBoxesCross, and a window with hi < lo has no common moment left.
      if (!board_transfer_detail::ClipWindow(max0 - pmin, max1 - pmin, lo, hi, false) || hi < lo) {
        return false;
      }
      if (!board_transfer_detail::ClipWindow(pmax - min0, pmax - min1, lo, hi, false) || hi < lo) {
        return false;
      }
    }
    return true;
  };
  bool crosses = false;
  geo::Point pen;
  v2irizoz::PathCommands(wire, geo::Point{}, geo::Point{}, [&](const ConnectionPathCommand& c) {
    if (c.kind == ConnectionPathCommand::kMove) {
      pen = c.end;
      return true;
    }
    std::vector<std::pair<double, double>> axes{{1, 0}, {0, 1}};
    std::vector<geo::Point> polygon{pen, c.end};
    if (c.kind == ConnectionPathCommand::kLine) {
      // The normal of a slanted line is a further axis that can separate it from the box. For
      // level and upright lines it would repeat one of the first two.
      if (pen.x != c.end.x && pen.y != c.end.y) axes.push_back({pen.y - c.end.y, c.end.x - pen.x});
    } else {
      // A cubic stays within the hull of its four points, so testing them does not miss a touch.
      // It may report one where the curve itself passes clear.
      polygon.push_back(c.control1);
      polygon.push_back(c.control2);
    }
    pen = c.end;
    crosses = piece_crosses(polygon, axes);
    // Returning false ends the walk at the first piece that is hit.
    return !crosses;
  });
  return crosses;
}

// Earliest point of the step, in 1024ths of the glide, at which a shape that travels `g` units has
// less than half a unit left. For g = 0 that is the start of the glide, 0.14.
double TransferReconnect(int64_t g) {
  using namespace board_transfer_detail;
  auto arrived = [g](int64_t k) {
    double v = BoardGlide(static_cast<double>(k) / static_cast<double>(kArrivalSteps));
    return (1 - v) * static_cast<double>(g) < kArrival;
  };
  int64_t lo = 0;
  int64_t hi = kArrivalSteps;
  // Binary search for the first arrived step, which relies on BoardGlide not falling. If no
  // earlier step qualifies, the answer is the end of the glide, 0.84.
  while (lo < hi) {
    int64_t mid = (lo + hi) / 2;
    if (arrived(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return kGlideStart + kGlideLength * static_cast<double>(lo) / static_cast<double>(kArrivalSteps);
}

// Returns null as soon as one condition fails. The plan keeps pointers to `previous`, its shapes
// and its connections, so that diagram must outlive the plan.
std::shared_ptr<const BoardTransfer> NewBoardTransfer(const v2irizoz::Diagram& previous,
                                                      const v2irizoz::Diagram& board,
                                                      const velagraph::Graph* previous_graph,
                                                      const velagraph::Graph* graph) {
  using namespace board_transfer_detail;
  // 1. Preconditions.
  if (previous_graph == nullptr || graph == nullptr || !board.layout_continuity) return nullptr;
  auto count = [](const auto& list) { return list ? list->size() : size_t{0}; };
  // A move neither adds nor removes anything, so the counts must agree. The limits bound the
  // pairwise tests below.
  if (count(previous.shapes) != count(board.shapes) || count(board.shapes) > kMaxTransferShapes ||
      count(previous.connections) != count(board.connections) ||
      count(board.connections) > kMaxTransferConnections) {
    return nullptr;
  }
  // 2-3. The moved object and its previous self.
  ObjectIndex old_objects = IndexObjects(*previous_graph);
  ObjectIndex new_objects = IndexObjects(*graph);
  const velagraph::Object* new_root = NewRoot(*graph, old_objects);
  if (new_root == nullptr) return nullptr;
  const velagraph::Object* old_root = OnlyByID(*previous_graph, new_root->id());
  // The name has to be unique on the new board as well, or the old object could belong to another
  // one.
  if (old_root == nullptr || OnlyByID(*graph, new_root->id()) != new_root) return nullptr;
  // 4. Its shapes and its move.
  auto plan = std::make_shared<BoardTransfer>();
  plan->before = &previous;
  Planner p{previous, board, GridEdgeShapeMap(previous), GridEdgeShapeMap(board), *plan};
  std::string old_id = old_root->AbsID();
  // If the old id is still on the board, the object was not simply moved away.
  if (p.after_shapes.contains(old_id)) return nullptr;
  const v2irizoz::Shape* old_shape = FindShape(p.before_shapes, old_id);
  const v2irizoz::Shape* new_shape = FindShape(p.after_shapes, new_root->AbsID());
  if (old_shape == nullptr || new_shape == nullptr || old_shape->pos == new_shape->pos)
    return nullptr;
  // Needed by MatchSubtree, so it is set before the call.
  p.dx = new_shape->pos.x - old_shape->pos.x;
  p.dy = new_shape->pos.y - old_shape->pos.y;
  // 5. The subtree.
  if (!p.MatchSubtree(*old_root, *new_root, 0)) return nullptr;
  // 6. Every shape has a source that differs from it only in place and size.
  int64_t largest = 0;
  const std::vector<v2irizoz::Shape>& shapes = *std::as_const(board).shapes;
  for (const v2irizoz::Shape& s : shapes) {
    // Shapes of the moved subtree were recorded by MatchSubtree; the others are found under their
    // unchanged id.
    auto recorded = plan->shapes.find(s.id);
    const v2irizoz::Shape* source =
        recorded != plan->shapes.end() ? recorded->second : FindShape(p.before_shapes, s.id);
    if (source == nullptr || !PlainRectangle(*source)) return nullptr;
    // The source takes over the fields that may differ and must then equal the new shape. The
    // label position is among them, and a change of it is handled by a caption below.
    v2irizoz::Shape same = *source;
    same.id = s.id;
    same.pos = s.pos;
    same.width = s.width;
    same.height = s.height;
    same.label_position = s.label_position;
    if (!(same == s)) return nullptr;
    plan->shapes.insert_or_assign(s.id, source);
    // Largest change of any single coordinate or side. It decides in step 10 when the last shape
    // has arrived.
    largest =
        std::max({largest, std::abs(s.pos.x - source->pos.x), std::abs(s.pos.y - source->pos.y),
                  std::abs(s.width - source->width), std::abs(s.height - source->height)});
    if (source->label_position != s.label_position && !s.label.empty()) {
      // A label that changes its position becomes a shape of its own, which can fade apart from
      // the box. The id is lengthened until neither board uses it.
      std::string caption = s.id + ".__handoff_title";
      while (p.before_shapes.contains(caption) || p.after_shapes.contains(caption)) caption += '_';
      plan->caption_ids.insert_or_assign(s.id, std::move(caption));
    }
  }
  // 7. Ancestors of the moved object, on both boards.
  std::set<std::string, std::less<>> ancestors;
  for (const velagraph::Object* o = old_root->parent(); o != nullptr; o = o->parent()) {
    ancestors.insert(o->AbsID());
  }
  for (const velagraph::Object* o = new_root->parent(); o != nullptr; o = o->parent()) {
    ancestors.insert(o->AbsID());
  }
  // 8. No two motions cross.
  struct Moving {
    const v2irizoz::Shape* source;
    const v2irizoz::Shape* shape;
    const velagraph::Object* old_object;
    const velagraph::Object* new_object;
  };
  std::vector<Moving> motions;
  for (const v2irizoz::Shape& s : shapes) {
    const v2irizoz::Shape* source = plan->shapes.at(s.id);
    Moving a{source, &s, Find(old_objects, source->id), Find(new_objects, s.id)};
    if (a.old_object == nullptr || a.new_object == nullptr) return nullptr;
    for (const Moving& b : motions) {
      // The containers around the old and the new place resize during the move and may overlap
      // each other.
      if (ancestors.contains(s.id) && ancestors.contains(b.shape->id)) continue;
      // A container and its content overlap by nature. Both boards are asked, because the moved
      // object lies in one container before and in another afterwards.
      if (Contains(a.old_object, b.old_object) || Contains(a.new_object, b.new_object)) continue;
      if (MotionBoxesCross(*a.source, s, *b.source, *b.shape)) return nullptr;
    }
    // Each shape is pushed in list order, so motions[i] belongs to shapes[i]. Step 9 depends on
    // that.
    motions.push_back(a);
  }
  // 9. Wires: carried rigidly when they translate with both ends and no
  // moving shape passes them; the others fade.
  std::map<EdgeKey, std::pair<const velagraph::Edge*, const v2irizoz::Connection*>> old_wires;
  std::unordered_map<std::string, const v2irizoz::Connection*> before_wires;
  std::unordered_map<std::string, const v2irizoz::Connection*> after_wires;
  if (previous.connections) {
    for (const v2irizoz::Connection& c : *std::as_const(previous).connections) {
      before_wires.insert_or_assign(c.id, &c);
    }
  }
  if (board.connections) {
    for (const v2irizoz::Connection& c : *std::as_const(board).connections) {
      after_wires.insert_or_assign(c.id, &c);
    }
  }
  for (const velagraph::Edge* e : previous_graph->edges) {
    if (e->src() == nullptr || e->dst() == nullptr) continue;
    auto c = before_wires.find(e->AbsID());
    // An old edge without a drawn connection is left out; a new edge that needs it then ends the
    // plan.
    if (c == before_wires.end()) continue;
    old_wires.emplace(
        EdgeKey{e->src()->AbsID(), e->dst()->AbsID(), e->src_arrow, e->dst_arrow, e->index},
        std::make_pair(e, c->second));
  }
  for (const velagraph::Edge* e : graph->edges) {
    if (e->src() == nullptr || e->dst() == nullptr) return nullptr;
    auto found = after_wires.find(e->AbsID());
    if (found == after_wires.end()) return nullptr;
    const v2irizoz::Connection& wire = *found->second;
    auto src_source = plan->shapes.find(e->src()->AbsID());
    auto dst_source = plan->shapes.find(e->dst()->AbsID());
    if (src_source == plan->shapes.end() || dst_source == plan->shapes.end()) return nullptr;
    // After a.x has moved to b.x, the edge from b.x to c is looked up as the edge from a.x to c.
    auto old = old_wires.find(EdgeKey{src_source->second->id, dst_source->second->id, e->src_arrow,
                                      e->dst_arrow, e->index});
    if (old == old_wires.end()) return nullptr;
    const velagraph::Edge& old_edge = *old->second.first;
    const v2irizoz::Connection& before_wire = *old->second.second;
    // Just id, ends and route may differ. Any other change, such as another label, ends the plan.
    v2irizoz::Connection same = before_wire;
    same.id = wire.id;
    same.src = wire.src;
    same.dst = wire.dst;
    same.route = wire.route;
    if (!SameWire(same, wire)) return nullptr;
    // Rigid: both ends and every point translate by one (dx, dy).
    const v2irizoz::Shape* src_now = FindShape(p.after_shapes, e->src()->AbsID());
    const v2irizoz::Shape* dst_now = FindShape(p.after_shapes, e->dst()->AbsID());
    const v2irizoz::Shape& src_was = *src_source->second;
    const v2irizoz::Shape& dst_was = *dst_source->second;
    bool rigid = src_now != nullptr && dst_now != nullptr &&
                 wire.route.size() == before_wire.route.size() && wire.route.size() >= 2 &&
                 src_now->width == src_was.width && src_now->height == src_was.height &&
                 dst_now->width == dst_was.width && dst_now->height == dst_was.height;
    int64_t wdx = 0;
    int64_t wdy = 0;
    if (rigid) {
      // The offset is that of the source end. It is (0, 0) for a wire between shapes that stayed,
      // so an untouched wire counts as rigid too and remains visible.
      wdx = src_now->pos.x - src_was.pos.x;
      wdy = src_now->pos.y - src_was.pos.y;
      rigid = dst_now->pos.x - dst_was.pos.x == wdx && dst_now->pos.y - dst_was.pos.y == wdy;
      for (size_t i = 0; rigid && i < wire.route.size(); ++i) {
        const geo::PointRef& a = before_wire.route[i];
        const geo::PointRef& b = wire.route[i];
        rigid = a != nullptr && b != nullptr &&
                std::abs(b->x - a->x - static_cast<double>(wdx)) <= kRouteTolerance &&
                std::abs(b->y - a->y - static_cast<double>(wdy)) <= kRouteTolerance;
      }
    }
    // Clear: no other moving shape touches it.
    for (size_t i = 0; rigid && i < shapes.size(); ++i) {
      const Moving& m = motions[i];
      // The end shapes and the containers around them touch the wire by nature, on either board,
      // and are not obstacles.
      if (HoldsEnd(m.new_object, *e) || HoldsEnd(m.old_object, old_edge)) continue;
      if (TransferWireCrosses(before_wire, wdx, wdy, *m.source, *m.shape)) rigid = false;
    }
    if (rigid) {
      // Two records, since ids may differ between the boards: `old_stays` is asked while the
      // previous board is shown, `stays` afterwards.
      plan->stays.insert_or_assign(wire.id, &before_wire);
      plan->old_stays.insert(before_wire.id);
    } else if (plan->moved.contains(e->src()->AbsID()) && plan->moved.contains(e->dst()->AbsID())) {
      return nullptr;  // a wire inside the moved subtree must travel with it
    }
  }
  // 10. When the shapes have arrived.
  plan->reconnect = TransferReconnect(largest);
  return plan;
}

v2irizoz::Diagram BoardTransfer::Sample(const v2irizoz::Diagram& handed, double x) const {
  using namespace board_transfer_detail;
  // The frame is based on the previous board up to the start of the glide and on the new one from
  // then on. At the switch the shapes still stand at their old places, because `v` starts at 0.
  const v2irizoz::Diagram& base = x < kGlideStart ? *before : handed;
  v2irizoz::Diagram frame = FrameCopy(base);
  double v = BoardGlide(GridPhase(x, kGlideStart, kGlideStart + kGlideLength));
  // Opacity of all that fades: it falls from 1 to 0 before the glide, stays at 0 while shapes are
  // under way and rises to 1 between `reconnect` and the end.
  double a =
      x < kGlideStart ? 1 - BoardGlide(x / kGlideStart) : BoardGlide(GridPhase(x, reconnect, 1));
  // Shapes glide; captions split off.
  std::vector<v2irizoz::Shape> out;
  const std::vector<v2irizoz::Shape> none;
  const std::vector<v2irizoz::Shape>& shapes_in = base.shapes ? *base.shapes : none;
  out.reserve(shapes_in.size() + caption_ids.size());
  std::vector<v2irizoz::Shape> captions;
  for (const v2irizoz::Shape& in : shapes_in) {
    v2irizoz::Shape s = in;
    if (x >= kGlideStart) {
      if (auto src = shapes.find(s.id); src != shapes.end()) {
        const v2irizoz::Shape& from = *src->second;
        // The covered distance is rounded and added to the old place, which keeps whole units:
        // from 100 to 180 at v = 0.25 gives 120.
        s.pos.x = from.pos.x + GridNearest(static_cast<double>(s.pos.x - from.pos.x) * v);
        s.pos.y = from.pos.y + GridNearest(static_cast<double>(s.pos.y - from.pos.y) * v);
        s.width = GridLerpInt(from.width, s.width, v);
        s.height = GridLerpInt(from.height, s.height, v);
      }
    }
    // At 0 and 1 the labels stay in their shapes, so both ends of the step show the boards without
    // extra shapes.
    if (x > 0 && x < 1) {
      // MatchSubtree refuses a changed label position inside the moved subtree, so captions belong
      // to shapes with the same id on both boards. The key therefore fits before and after the
      // switch.
      if (auto id = caption_ids.find(s.id); id != caption_ids.end()) {
        // Copied before the label is cleared, so the caption keeps the text together with the
        // current place and size.
        v2irizoz::Shape caption = s;
        s.label.clear();
        s.label_width = 0;
        s.label_height = 0;
        if (a > 0) {
          caption.id = id->second;
          // The caption must show its text alone, as the shape itself is still drawn below it.
          caption.fill = "transparent";
          caption.stroke = "transparent";
          caption.fill_pattern.clear();
          caption.double_border = false;
          caption.opacity *= a;
          captions.push_back(std::move(caption));
        }
      }
    }
    out.push_back(std::move(s));
  }
  for (v2irizoz::Shape& c : captions) out.push_back(std::move(c));
  frame.shapes = std::move(out);
  // Wires ride along or fade.
  std::vector<v2irizoz::Connection> wires;
  if (base.connections) {
    const std::vector<v2irizoz::Connection>& in = *base.connections;
    wires.reserve(in.size());
    for (const v2irizoz::Connection& c : in) {
      v2irizoz::Connection w = c;
      if (x < kGlideStart) {
        if (!old_stays.contains(w.id)) w.opacity *= a;
      } else if (auto stay = stays.find(w.id); stay != stays.end()) {
        const v2irizoz::Connection& was = *stay->second;
        // At the end of the glide, or when the wire has not moved, the board's own route is used
        // as it is.
        if (v < 1 && !w.route.empty() && !was.route.empty() && w.route[0] != nullptr &&
            was.route[0] != nullptr && !w.route[0]->Equals(*was.route[0])) {
          // The first point gives the offset of the whole wire, since each point of a rigid wire
          // moves alike. It is rounded like the shape positions, so the wire stays attached to its
          // ends.
          double ox = static_cast<double>(GridNearest((w.route[0]->x - was.route[0]->x) * v));
          double oy = static_cast<double>(GridNearest((w.route[0]->y - was.route[0]->y) * v));
          geo::Route route;
          route.reserve(was.route.size());
          for (const geo::PointRef& p : was.route)
            route.push_back(geo::NewPoint(p->x + ox, p->y + oy));
          w.route = std::move(route);
        }
      } else {
        w.opacity *= a;
      }
      // Wires that have faded out completely are left out of the frame.
      if (w.opacity > 0) wires.push_back(std::move(w));
    }
  }
  frame.connections = std::move(wires);
  return frame;
}

v2irizoz::Diagram SampleBoardTransfer(const BoardTransfer& transfer, const v2irizoz::Diagram& base,
                                      double x) {
  return transfer.Sample(base, x);
}

}  // namespace vela::velalib::internal
