// Board outline: new containers of a step that keeps its layout have their
// border traced around them while their body fades in. Objects they gather
// glide from their old places first, with straight connections re-routed,
// and the outlines start during the gather when nothing moving can cross
// them, else after it.
#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <unordered_map>

#include "vela/lib/label/position.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/text.h"
#include "vela/velalib/structural_internal.h"

namespace vela::velalib::internal {
namespace board_outline_detail {

using v2irizoz::Connection;
using v2irizoz::Shape;

// Times here are fractions of the whole step, 0 to 1, except kBodyFade, which is a fraction of one
// outline's own run from its start to kOutlineEnd.
constexpr double kGatherEnd = 0.56;
constexpr double kEarlyStart = 0.29;
constexpr double kOutlineEnd = 0.94;
constexpr double kBodyFade = 0.52;
constexpr double kNestedDelay = 0.12;
constexpr double kMaxNestedDelay = 0.24;
// boardGlide(0.29 / 0.56): how far the gather has come when an outline
// starts during it.
constexpr double kGatherAtEarlyStart = 0.8016769263778294;

// Half-open integer box: x1 and y1 lie just outside, so boxes that only share an edge do not
// overlap, and an empty box overlaps nothing.
struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool Overlaps(const Box& o) const {
    return !Empty() && !o.Empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
  }
  // Emptiness is not checked here. If `o` has been shrunk until it is inside out, no non-empty box
  // lies within it.
  bool Within(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
  // A negative `n` shrinks the box, and a small box can turn inside out, which Empty() reports.
  Box Grown(int64_t n) const { return {x0 - n, y0 - n, x1 + n, y1 + n}; }
  Box Union(const Box& o) const {
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
};

Box BoxAt(const Shape& s, int64_t x, int64_t y) { return {x, y, x + s.width, y + s.height}; }
Box BoxOf(const Shape& s) { return BoxAt(s, s.pos.x, s.pos.y); }

// Rounds up so that the whole stroke is covered: a width of 3 gives 2, not 1.
int64_t HalfStroke(double width) { return static_cast<int64_t>(std::ceil(width / 2)); }

const Shape* FindShape(const std::unordered_map<std::string, const Shape*>& map,
                       const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// Compares point by point. A null point counts as different even when both routes have one in the
// same place, so the caller still gets to its HasNullPoint check.
bool SameRoute(const Connection& a, const Connection& b) {
  if (a.route.size() != b.route.size()) return false;
  for (size_t i = 0; i < a.route.size(); ++i) {
    if (a.route[i] == nullptr || b.route[i] == nullptr) return false;
    if (a.route[i]->x != b.route[i]->x || a.route[i]->y != b.route[i]->y) return false;
  }
  return true;
}

bool HasNullPoint(const Connection& c) {
  return std::any_of(c.route.begin(), c.route.end(),
                     [](const geo::PointRef& p) { return p == nullptr; });
}

// Reads the plan through a reference while PlanBoardOutline is still filling it.
// CanTraceDuringGather therefore gives a meaningful answer only once positions, edges and
// `gathered` are complete.
struct Planner {
  const BoardOutline& plan;
  std::unordered_map<std::string, const Shape*> after_shapes;
  // Gathered objects of the new graph and the previous objects they came from.
  std::vector<std::pair<const velagraph::Object*, const velagraph::Object*>> gathered;

  // The top-left of a shape at the moment an early outline starts.
  std::pair<int64_t, int64_t> GatherTimePosition(const Shape& s) const {
    // `positions` holds old places under new IDs, and a shape without an entry stands still. One
    // gliding from x = 0 to x = 100 is at about 80 when an early outline starts.
    auto moved = plan.positions.find(s.id);
    if (moved == plan.positions.end()) return {s.pos.x, s.pos.y};
    return {GridLerpInt(moved->second.x, s.pos.x, kGatherAtEarlyStart),
            GridLerpInt(moved->second.y, s.pos.y, kGatherAtEarlyStart)};
  }

  // Bounds what a connection can touch during the rest of the gather: the centres of both ends, at
  // the early start and at their final places, grown by the arrow reach, half the stroke and one
  // more.
  Box GatherWireSweep(const Connection& c, const Shape& src, const Shape& dst) const {
    std::optional<Box> sweep;
    for (const Shape* s : {&src, &dst}) {
      auto [gx, gy] = GatherTimePosition(*s);
      for (auto [x, y] : {std::pair{gx, gy}, std::pair{s->pos.x, s->pos.y}}) {
        // The + 1 gives the centre point a box of one unit, since a half-open box of no size would
        // hold nothing.
        Box centre{x + s->width / 2, y + s->height / 2, x + s->width / 2 + 1,
                   y + s->height / 2 + 1};
        sweep = sweep ? sweep->Union(centre) : centre;
      }
    }
    double grow = BoardArrowReach(c) + v2irizoz::RenderedStrokeWidth(c) / 2 + 1;
    return sweep->Grown(static_cast<int64_t>(std::ceil(grow)));
  }

  bool CanTraceDuringGather(const velagraph::Object& container) const;
};

// Decides whether this container's border can be drawn while objects still glide. What belongs
// inside must stay within `inner`, what does not must keep off `outer`, and the border lies
// between the two. With a stroke of 3, h is 2, so each box is 3 away from the shape's edge.
bool Planner::CanTraceDuringGather(const velagraph::Object& container) const {
  const Shape* s = FindShape(after_shapes, container.AbsID());
  if (s == nullptr) return false;
  int64_t h = HalfStroke(v2irizoz::RenderedStrokeWidth(*s));
  Box inner = BoxOf(*s).Grown(-(h + 1));
  Box outer = BoxOf(*s).Grown(h + 1);
  // Stays empty for a container without a label, so the wire test against it below never fails.
  Box band{};
  if (!s->label.empty()) {
    const std::string& p = s->label_position;
    // The label takes a strip off `inner`. A 16 high label at the top moves inner.y0 down by 21,
    // and `band` covers that strip across the full outer width.
    int64_t room = s->label_height + 5;
    if (p == "INSIDE_TOP_LEFT" || p == "INSIDE_TOP_CENTER" || p == "INSIDE_TOP_RIGHT") {
      inner.y0 += room;
      band = {outer.x0, outer.y0, outer.x1, inner.y0};
    } else if (p == "INSIDE_BOTTOM_LEFT" || p == "INSIDE_BOTTOM_CENTER" ||
               p == "INSIDE_BOTTOM_RIGHT") {
      inner.y1 -= room;
      band = {outer.x0, inner.y1, outer.x1, outer.y1};
    } else {
      // Only labels inside the top or bottom edge have a strip worked out here; with another
      // position the outline waits for the gather to end.
      return false;
    }
  }
  std::set<std::string, std::less<>> inside;
  for (const auto& [o, q] : gathered) {
    bool in = o == &container || o->IsDescendantOf(&container);
    std::string id = o->AbsID();
    // Recorded before the skip below, so that a gathered object that does not move still counts as
    // inside when the wires are tested.
    if (in) inside.insert(id);
    const Shape* shape = FindShape(after_shapes, id);
    if (shape == nullptr || !plan.positions.contains(id)) continue;
    label::Position position = label::FromString(shape->label_position);
    // Such a label reaches beyond the shape's own box, which is all that the sweep measures.
    if (!shape->label.empty() && (label::IsOutside(position) || label::IsBorder(position))) {
      return false;
    }
    auto [gx, gy] = GatherTimePosition(*shape);
    Box sweep = BoxOf(*shape)
                    .Union(BoxAt(*shape, gx, gy))
                    .Grown(HalfStroke(v2irizoz::RenderedStrokeWidth(*shape)));
    // A shape's glide runs between two corners of a straight path, so the union of both boxes
    // covers each place in between.
    if (in ? !sweep.Within(inner) : sweep.Overlaps(outer)) return false;
  }
  if (plan.edges != nullptr) {
    for (const auto& [id, pair] : plan.edges->pairs) {
      const Connection& c = *pair.after.edge;
      // The sweep leaves out label boxes, so a re-routed connection with a label rules out an
      // early start.
      if (!c.label.empty() || c.src_label || c.dst_label) return false;
      Box sweep = GatherWireSweep(c, *pair.after.src, *pair.after.dst);
      if (sweep.Overlaps(band)) return false;
      bool src_in = inside.contains(c.src);
      bool dst_in = inside.contains(c.dst);
      // A wire with both ends inside must stay inside, and one with both ends outside must stay
      // clear. A wire with one end on each side has to cross the border, so only the label strip
      // is kept free of it.
      if (src_in && dst_in && !sweep.Empty() && !sweep.Within(inner)) return false;
      if (!src_in && !dst_in && sweep.Overlaps(outer)) return false;
    }
  }
  return true;
}

// Groups connections by end IDs and arrowheads: `a` holds the source arrow and `b` the destination
// arrow. The defaulted ordering lets it key a std::map.
struct WireKey {
  std::string src;
  std::string dst;
  std::string a;
  std::string b;
  friend auto operator<=>(const WireKey&, const WireKey&) = default;
};

}  // namespace board_outline_detail

// Adjusts the stroke's progress around two corners. On a path of half the perimeter, from the
// middle of one horizontal side to the middle of the other, the corners come at `b` and 1 - b. A
// 300 by 100 shape has b = 300 / 800 = 0.375, so they are at 0.375 and 0.625.
double BoardOutlineStroke(double d, double width, double height) {
  double s = BoardStroke(d);
  // Written as a negation so that NaN is caught along with zero, which would otherwise be a
  // divisor below.
  if (!(width + height > 0)) return s;
  double b = width / (2 * (width + height));
  // Limited by `b` and by half the distance between the corners, 0.5 - b. For 300 by 100 that is
  // min(0.1, 0.375, 0.125) = 0.1.
  double w = std::min({0.1, b, 0.5 - b});
  s = BoardCorner(s, b, w);
  return BoardCorner(s, 1 - b, w);
}

// Returns null as soon as a change does not fit this animation, so a non-null plan has passed
// every step below. Its edge pairs point into the connections and shapes of both diagrams, which
// must outlive it.
std::shared_ptr<const BoardOutline> PlanBoardOutline(const v2irizoz::Diagram& previous,
                                                     const v2irizoz::Diagram& board,
                                                     const velagraph::Graph* previous_graph,
                                                     const velagraph::Graph* graph) {
  using namespace board_outline_detail;
  auto count = [](const auto& list) { return list ? list->size() : size_t{0}; };
  if (previous_graph == nullptr || graph == nullptr || !board.layout_continuity) return nullptr;
  // Step 5 compares shapes pair by pair, so these limits also bound its quadratic cost.
  if (previous_graph->objects.size() > kMaxOutlineObjects ||
      graph->objects.size() > kMaxOutlineObjects || count(previous.shapes) > kMaxRevealShapes ||
      count(board.shapes) > kMaxRevealShapes ||
      count(previous.connections) > kMaxRevealConnections ||
      count(board.connections) > kMaxRevealConnections) {
    return nullptr;
  }
  auto outline = std::make_shared<BoardOutline>();
  Planner p{*outline, GridEdgeShapeMap(board), {}};
  // 1. Shape maps; previous objects by their own lower-cased ID.
  std::unordered_map<std::string, const Shape*> before_shapes = GridEdgeShapeMap(previous);
  // Keyed by own ID rather than full path, because a gathered object's path changes: `a` becomes
  // `grp.a`, but its own ID is still `a`.
  std::unordered_map<std::string, const velagraph::Object*> old_by_id;
  for (const velagraph::Object* o : previous_graph->objects) {
    std::string id = velaast::ToLower(o->id());
    auto [it, fresh] = old_by_id.emplace(id, o);
    if (!fresh) it->second = nullptr;  // held twice: names nothing
  }
  std::unordered_map<std::string, int> new_count;
  for (const velagraph::Object* o : graph->objects) ++new_count[velaast::ToLower(o->id())];
  // 2. Every new object: a new container, a gathered leaf, a survivor or
  // something only the reveal shows.
  std::set<const velagraph::Object*> containers;
  std::unordered_map<std::string, std::string> sources;  // new ID -> previous ID
  for (const velagraph::Object* o : graph->objects) {
    std::string id = o->AbsID();
    const Shape* n = FindShape(p.after_shapes, id);
    if (n == nullptr) return nullptr;
    const Shape* prior = FindShape(before_shapes, id);
    if (prior == nullptr && o->IsContainer()) {
      if (!v2irizoz::CanDrawOutline(*n)) return nullptr;
      containers.insert(o);
      continue;
    }
    if (prior == nullptr) {
      std::string own = velaast::ToLower(o->id());
      auto q = old_by_id.find(own);
      if (q != old_by_id.end() && q->second != nullptr && !q->second->IsContainer() &&
          new_count[own] == 1) {
        std::string old_id = q->second->AbsID();
        const Shape* was = FindShape(before_shapes, old_id);
        // The old path must be gone from the new board; if it is still there, that shape is its
        // own successor and cannot also be the source of this one.
        if (!p.after_shapes.contains(old_id) && was != nullptr && was->label == n->label &&
            was->type == n->type) {
          prior = was;
          p.gathered.emplace_back(o, q->second);
        }
      }
    }
    if (prior == nullptr) {
      outline->needs_reveal = true;
      continue;
    }
    if (prior->width != n->width || prior->height != n->height || prior->type != n->type)
      return nullptr;
    if (!(prior->pos == n->pos)) {
      // A shape that kept its ID must not move. Only a gathered one may, and only if it has no
      // icon or language.
      if (prior->id == n->id || !v2irizoz::CanDrawOutline(*n) || n->icon || !n->language.empty()) {
        return nullptr;
      }
      outline->positions.insert_or_assign(id, prior->pos);
    }
    sources.insert_or_assign(id, prior->id);
  }
  // 3. New containers, and every previous shape accounted for.
  if (containers.empty()) return nullptr;
  std::set<std::string> used;
  for (const auto& [id, source] : sources) used.insert(source);
  // The set holds distinct previous IDs, so equal sizes mean that no previous shape has vanished.
  if (used.size() != before_shapes.size()) return nullptr;
  // 4. New containers only come between an object and its former parent.
  for (const auto& [o, q] : p.gathered) {
    if (o->parent() == nullptr || !containers.contains(o->parent()) || q->parent() == nullptr)
      return nullptr;
    // Climbs past the new containers to the first kept ancestor, which must be the old parent.
    // `x.a` may become `x.g.h.a` when `g` and `h` are new, but not `y.g.a`.
    const velagraph::Object* kept = o->parent();
    while (kept != nullptr && containers.contains(kept)) kept = kept->parent();
    if (kept == nullptr || kept->AbsID() != q->parent()->AbsID()) return nullptr;
  }
  // 5. Moving shapes do not cross.
  if (!outline->positions.empty()) {
    const std::vector<Shape>& shapes = *std::as_const(board).shapes;
    std::vector<std::pair<const Shape*, const Shape*>> sourced;  // (source, shape)
    for (const Shape& s : shapes) {
      auto source = sources.find(s.id);
      if (source == sources.end()) continue;
      const Shape* from = FindShape(before_shapes, source->second);
      bool moves = outline->positions.contains(s.id);
      for (const auto& [b_from, b] : sourced) {
        // Two shapes that both stand still cannot start to cross, so only pairs with a moving
        // member are tested.
        if (!moves && !outline->positions.contains(b->id)) continue;
        if (MotionBoxesCross(*from, s, *b_from, *b)) return nullptr;
      }
      sourced.emplace_back(from, &s);
    }
  }
  // 6. Connections: the same wires, re-routed only when straight.
  std::map<WireKey, std::deque<const Connection*>> groups;
  if (previous.connections) {
    for (const Connection& c : *std::as_const(previous).connections) {
      // Parallel connections with equal keys queue in diagram order and are matched first to
      // first.
      groups[{c.src, c.dst, c.src_arrow, c.dst_arrow}].push_back(&c);
    }
  }
  auto source_of = [&sources](const std::string& id) {
    auto it = sources.find(id);
    return it == sources.end() ? std::string() : it->second;
  };
  size_t matched = 0;
  std::shared_ptr<GridMotionEdges> edges;
  if (board.connections) {
    for (const Connection& c : *std::as_const(board).connections) {
      // The new ends are translated back to previous IDs, so a wire still matches after its end
      // has been gathered under a new path.
      auto group = groups.find({source_of(c.src), source_of(c.dst), c.src_arrow, c.dst_arrow});
      if (group == groups.end() || group->second.empty()) {
        outline->needs_reveal = true;
        continue;
      }
      const Connection& was = *group->second.front();
      // Taking the match off the queue keeps one previous connection from serving two new ones,
      // which the count in step 7 relies on.
      group->second.pop_front();
      ++matched;
      if (was.is_curve != c.is_curve || was.label != c.label) return nullptr;
      if (SameRoute(was, c)) continue;
      // A changed route is accepted only as a result of the gather; if no shape moves, the plan is
      // dropped.
      if (outline->positions.empty() || c.is_curve || c.icon || !c.language.empty() ||
          HasNullPoint(c) || HasNullPoint(was)) {
        return nullptr;
      }
      GridEdgePair pair;
      pair.before = {&was, FindShape(before_shapes, was.src), FindShape(before_shapes, was.dst)};
      pair.after = {&c, FindShape(p.after_shapes, c.src), FindShape(p.after_shapes, c.dst)};
      pair.dst_anchor = c.dst;
      if (was.route.size() < 2 || c.route.size() < 2) return nullptr;
      pair.before.straight = pair.before.HasStraightPorts();
      pair.after.straight = pair.after.HasStraightPorts();
      if (!pair.before.straight || !pair.after.straight) return nullptr;
      // Created on the first changed route, so `edges` stays null when none changed, and its
      // readers test for that.
      if (edges == nullptr) edges = std::make_shared<GridMotionEdges>();
      edges->pairs.insert_or_assign(c.id, std::move(pair));
    }
  }
  // Must be set before step 8, where CanTraceDuringGather reads it through the plan.
  outline->edges = edges;
  // 7. Every previous connection is still there; gathering needs no reveal.
  if (matched != count(previous.connections) || (!p.gathered.empty() && outline->needs_reveal)) {
    return nullptr;
  }
  // 8. Start times.
  double f = 0;
  if (!outline->positions.empty()) {
    // One container that cannot start early holds back all of them, so the outlines share one base
    // time.
    bool early =
        std::all_of(containers.begin(), containers.end(),
                    [&p](const velagraph::Object* c) { return p.CanTraceDuringGather(*c); });
    f = early ? kEarlyStart : kGatherEnd;
  }
  for (const velagraph::Object* c : graph->objects) {
    if (!containers.contains(c)) continue;
    int nested = 0;
    for (const velagraph::Object* a = c->parent(); a != nullptr; a = a->parent()) {
      if (containers.contains(a)) ++nested;
    }
    // The delay grows with each new container around this one: 0.12 for one, 0.24 for two or more.
    // After a gather it is halved to fit the shorter time left, so a once nested outline starts at
    // 0.56 + 0.06 = 0.62.
    double start = std::min(kNestedDelay * nested, kMaxNestedDelay);
    if (!outline->positions.empty()) start /= 2;
    outline->start.insert_or_assign(c->AbsID(), start + f);
  }
  return outline;
}

// Expects a frame that holds the new board's final layout and changes it in place. Each `x` needs
// a fresh frame: a second call would glide from places already moved and multiply the opacity
// again.
void BoardOutline::Apply(v2irizoz::Diagram& frame, double x) const {
  using namespace board_outline_detail;
  double g = BoardGlide(GridPhase(x, 0, kGatherEnd));
  if (frame.shapes) {
    std::vector<v2irizoz::Shape>& shapes = *frame.shapes;
    for (v2irizoz::Shape& s : shapes) {
      if (auto was = positions.find(s.id); was != positions.end() && g < 1) {
        s.pos = {GridLerpInt(was->second.x, s.pos.x, g), GridLerpInt(was->second.y, s.pos.y, g)};
      }
      auto from = start.find(s.id);
      if (from == start.end() || !v2irizoz::CanDrawOutline(s)) continue;
      double d = GridPhase(x, from->second, kOutlineEnd);
      // A finished outline leaves the shape as the frame has it, with full body and no outline
      // progress.
      if (d >= 1) continue;
      s.outline_progress =
          BoardOutlineStroke(d, static_cast<double>(s.width), static_cast<double>(s.height));
      // The fade is timed on `d`, not `x`. An outline that starts at 0 has its body in by 0.52 *
      // 0.94, about 0.49; one that starts at 0.56 by about 0.76.
      s.opacity *= BoardGlide(GridPhase(d, 0, kBodyFade));
    }
  }
  // Runs after the shape loop because the index points at the frame's shapes, and the connections
  // have to be sampled against their moved positions.
  if (edges != nullptr && g < 1) {
    const v2irizoz::Diagram& read = frame;
    GridShapeIndex index;
    if (read.shapes) {
      for (const v2irizoz::Shape& s : *read.shapes) index.insert_or_assign(s.id, &s);
    }
    frame.connections = edges->Sample(read.connections, index, nullptr, g, 1, 0);
  }
}

// True when the plan passed over new shapes or connections that it does not animate. Step 7
// rejects this together with gathered objects, so a plan that gathers returns false.
bool OutlineNeedsReveal(const BoardOutline& outline) { return outline.needs_reveal; }

void ApplyBoardOutline(const BoardOutline& outline, v2irizoz::Diagram& frame, double x) {
  outline.Apply(frame, x);
}

}  // namespace vela::velalib::internal
