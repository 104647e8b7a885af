// Board reveal: a step that only adds leaves and connections to an
// unchanged layout draws the new connections out from what was there and
// pops each new leaf in when its connection reaches it, wave after wave.
// A step that only removes them plays the same backwards (a departure).
#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "base/json/codec.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalib/structural_internal.h"

namespace vela::velalib::internal {
namespace board_reveal_detail {

using v2irizoz::Connection;
using v2irizoz::Shape;

// A connection is drawn over this many waves after both its ends exist.
constexpr double kTraceWaves = 0.8;
// Progress at which the incoming connection touches a popping shape.
constexpr double kContactProgress = 0.24;
// Size of a leaf at pop progress 0, as a share of its final size. Both curves in Pop start here.
constexpr double kPopStartScale = 0.32;
// Pop progress from which a leaf has its full opacity. The rest of the pop changes just the scale.
constexpr double kPopFade = 0.32;
// Pop progress at which an overshooting leaf is largest. Before it the leaf grows, after it the
// leaf settles back to scale 1.
constexpr double kReboundPeak = 0.59;
// Upper bound of the overshoot as a share of the size. PopClearance also limits it to 5 units, so
// the share shrinks for shapes longer than about 111 units.
constexpr double kMaxRebound = 0.045;
// Least margin kept between a label and the inner box of a shape that is still growing.
constexpr double kLabelInset = 5;

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Strict on every side: boxes that share just an edge do not overlap, as [0, 10] and [10, 20]. A
  // box without area, or one turned inside out by Grown, overlaps nothing.
  bool Overlaps(const Box& o) const {
    return x0 < x1 && y0 < y1 && o.x0 < o.x1 && o.y0 < o.y1 && x0 < o.x1 && o.x0 < x1 &&
           y0 < o.y1 && o.y0 < y1;
  }
  // Inclusive, so a box lies within itself. No ordinary box fits into one that Grown has turned
  // inside out.
  bool Within(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

Box BoxOf(const Shape& s) {
  return {static_cast<double>(s.pos.x), static_cast<double>(s.pos.y),
          static_cast<double>(s.pos.x + s.width), static_cast<double>(s.pos.y + s.height)};
}

// A negative `by` shrinks the box and may turn it inside out: a box from 0 to 6 shrunk by 4 runs
// from 4 to 2. Overlaps and Within both cope with that.
Box Grown(Box b, double by) { return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

// Coordinates are compared exactly. A null point on either side makes the routes differ, even when
// both are null, so such a connection stops the whole reveal.
bool SameRoute(const Connection& a, const Connection& b) {
  if (a.route.size() != b.route.size()) return false;
  for (size_t i = 0; i < a.route.size(); ++i) {
    if (a.route[i] == nullptr || b.route[i] == nullptr) return false;
    if (a.route[i]->x != b.route[i]->x || a.route[i]->y != b.route[i]->y) return false;
  }
  return true;
}

// Callers dereference the first and the last route point right after this test, so it has to rule
// out both short routes and null points.
bool PlainRoute(const Connection& c) {
  if (c.route.size() < 2) return false;
  return std::none_of(c.route.begin(), c.route.end(),
                      [](const geo::PointRef& p) { return p == nullptr; });
}

const Shape* FindShape(const std::unordered_map<std::string, const Shape*>& map,
                       const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// Working state of one BuildBoardReveal call. The maps and `fresh` hold pointers into the lists of
// `after`, so that diagram must stay unchanged while the planner lives. Results go into `plan`.
struct Planner {
  const v2irizoz::Diagram& before;
  const v2irizoz::Diagram& after;
  const velagraph::Graph& graph;
  bool departing;
  std::unordered_map<std::string, const Shape*> after_shapes;
  // Breadth-first distance from the old board: 0 for a survivor, 1 for a shape joined to one, and
  // so on. A shape that no new connection links to the old board has no entry.
  std::unordered_map<std::string, int64_t> waves;
  // The connection through which the wave search first came to a shape. Survivors and unreached
  // shapes have no entry.
  std::unordered_map<std::string, const Connection*> reached_by;
  std::vector<const Connection*> fresh;  // new connections, in order
  BoardReveal& plan;

  double PopClearance(const velagraph::Object& object, const Shape& s,
                      const BoardBirth& birth) const;
};

// Top left corner of the label on the shape at its final size. Empty when the shape has no inner
// box or the label gets no place.
std::optional<geo::Point> LabelTopLeftAt(const Shape& s, label::Position position) {
  shape::Shape outline = v2irizoz::Geometry(s);
  geo::BoxRef inner = outline.GetInnerBox();
  if (inner == nullptr) return std::nullopt;
  geo::PointRef p = v2irizoz::LabelTopLeft(s, position, *inner);
  if (p == nullptr) return std::nullopt;
  return *p;
}

// Markdown and latex shapes without a stated position count as centred, so the inside-label
// handling applies to them as well.
label::Position LabelPositionOf(const Shape& s) {
  label::Position p = label::FromString(s.label_position);
  if (p == label::kUnset && (s.language == "markdown" || s.language == "latex")) {
    p = label::kInsideMiddleCenter;
  }
  return p;
}

// Share by which the shape may overshoot, or 0 as soon as one check fails; 0 means a plain pop and
// does not cancel the reveal. It reads the ends in `plan.nodes` and the starts in `plan.wires`, so
// both must be complete before the first call.
double Planner::PopClearance(const velagraph::Object& object, const Shape& s,
                             const BoardBirth& birth) const {
  // The shape itself.
  if (s.type != "rectangle" || s.shadow || s.three_dee || s.multiple || s.icon ||
      !s.language.empty()) {
    return 0;
  }
  if (!s.label_position.empty() && s.label_position != "INSIDE_MIDDLE_CENTER") return 0;
  // The label has to fit into the final box. The test for positive sides also keeps the division
  // by `size` below away from zero.
  if (s.width < s.label_width || s.height < s.label_height || s.width <= 0 || s.height <= 0)
    return 0;
  Box box = BoxOf(s);
  // With the pivot on or inside the box, scaling by 1 + r moves each edge by at most size * r,
  // which is the margin added to `g`. A pivot outside would move the far edge further than that.
  if (birth.pivot.x < box.x0 || birth.pivot.x > box.x1 || birth.pivot.y < box.y0 ||
      birth.pivot.y > box.y1) {
    return 0;
  }
  double size = static_cast<double>(std::max(s.width, s.height));
  // At most 4.5 percent and at most 5 units: a size of 200 gives 5 / 200 = 0.025, a size of 100
  // would give 0.05 and is held at 0.045.
  double r = std::min(kMaxRebound, 5 / size);
  // Box swept at the peak, with half the scaled stroke and 2 units to spare. For size 100 and
  // stroke 2 this is ceil(2 * 1.045 * 0.5 + 4.5) + 2 = 8 units on each side.
  Box g = Grown(box, std::ceil(v2irizoz::RenderedStrokeWidth(s) * (1 + r) * 0.5 + size * r) + 2);
  // Every other object: containers hold the overshoot, the rest stay clear.
  for (const velagraph::Object* o : graph.objects) {
    if (o == &object) continue;
    const Shape* other = FindShape(after_shapes, o->AbsID());
    // An object without a shape has no known extent, so nothing can be said about the room around
    // it.
    if (other == nullptr) return 0;
    if (object.IsDescendantOf(o)) {
      if (!v2irizoz::CanDrawOutline(*other)) return 0;
      // Room inside the container's own border: half its stroke, rounded up, plus 2. A stroke of 2
      // takes 3 units off each side.
      Box inner = Grown(BoxOf(*other), -(std::ceil(v2irizoz::RenderedStrokeWidth(*other) / 2) + 2));
      if (!other->label.empty()) {
        // The container's label takes a strip of its height plus 10 off the top or the bottom.
        // With a label at any other position the free room is not worked out and the overshoot is
        // dropped.
        double band = static_cast<double>(other->label_height) + 10;
        if (other->label_position == "INSIDE_TOP_CENTER") {
          inner.y0 += band;
        } else if (other->label_position == "INSIDE_BOTTOM_CENTER") {
          inner.y1 -= band;
        } else {
          return 0;
        }
      }
      if (!g.Within(inner)) return 0;
      continue;
    }
    // The shape is measured in a diagram of its own, so that BoundingBox gives the extent of this
    // shape and not that of the board.
    v2irizoz::Diagram alone;
    alone.shapes = std::vector<Shape>{*other};
    alone.connections.emplace();
    v2irizoz::IntBounds b = v2irizoz::BoundingBox(alone);
    Box extent{static_cast<double>(b.x1), static_cast<double>(b.y1), static_cast<double>(b.x2),
               static_cast<double>(b.y2)};
    // Another new leaf may overshoot too. Its growth is size * r, at most 5 units, and 6 covers
    // that.
    if (plan.nodes.contains(other->id)) extent = Grown(extent, 6);
    if (g.Overlaps(extent)) return 0;
  }
  // Every drawn connection stays clear of the overshoot.
  auto reached = reached_by.find(s.id);
  const Connection* incoming = reached == reached_by.end() ? nullptr : reached->second;
  const std::vector<Connection>& connections = *after.connections;
  // `after.connections` holds old and new connections alike, so the old ones count as obstacles as
  // well.
  for (const Connection& c : connections) {
    if (c.opacity == 0) continue;
    if (!PlainRoute(c)) return 0;
    // The incoming straight line may touch the shape. Comparing addresses works because
    // `reached_by` points into this same list.
    if (&c == incoming && c.route.size() == 2) {
      // The route end away from the shape. When it lies beyond the edge that holds the pivot, the
      // line stays outside: with the left edge and the pivot at x = 100 and the far end at x = 40,
      // scaling about the pivot leaves that edge at 100.
      const geo::Point& far = c.src == s.id ? *c.route.back() : *c.route.front();
      if ((birth.pivot.x == box.x0 && far.x < box.x0) ||
          (birth.pivot.x == box.x1 && far.x > box.x1) ||
          (birth.pivot.y == box.y0 && far.y < box.y0) ||
          (birth.pivot.y == box.y1 && far.y > box.y1)) {
        continue;
      }
    }
    // A connection that starts once this pop has ended is not on the board during the overshoot. A
    // leaf of wave 1 ends at 1, and the connections that lead on from it to wave 2 start at 1.
    if (auto trace = plan.wires.find(c.id);
        trace != plan.wires.end() && trace->second.start >= birth.end) {
      continue;
    }
    // Labels, icons and link marks take room that the path test below does not measure, so a
    // connection with any of them rules the overshoot out.
    if (c.icon || !c.label.empty() || c.src_label || c.dst_label || !c.tooltip.empty() ||
        !c.link.empty()) {
      return 0;
    }
    // Arrowheads reach beyond the line itself. Widening the box by that reach lets the plain path
    // stand for the whole connection.
    Box reach = Grown(g, std::ceil(BoardArrowReach(c)));
    // The crossing test takes a start box and an end box. The shape serves as the start and its
    // widened peak box as the end, so a path touched anywhere between the two counts.
    Shape grown = s;
    grown.pos = {static_cast<int64_t>(reach.x0), static_cast<int64_t>(reach.y0)};
    grown.width = static_cast<int64_t>(reach.x1 - reach.x0);
    grown.height = static_cast<int64_t>(reach.y1 - reach.y0);
    if (TransferWireCrosses(c, 0, 0, s, grown)) return 0;
  }
  return r;
}

}  // namespace board_reveal_detail

using board_reveal_detail::Box;

// Plans the growth from `before` to `after`, or returns null when the step is anything but pure
// growth. A departure passes its boards in swapped order. Times in the plan are counted in waves,
// from 0 up to `plan->end`.
std::shared_ptr<const BoardReveal> BuildBoardReveal(const v2irizoz::Diagram& before,
                                                    const v2irizoz::Diagram& after,
                                                    const velagraph::Graph* graph, bool departing) {
  using namespace board_reveal_detail;
  if (graph == nullptr) return nullptr;
  const std::vector<Shape> no_shapes;
  const std::vector<Connection> no_connections;
  // An absent list is read as an empty one, so the steps below need no special case for it.
  const std::vector<Shape>& bs = before.shapes ? *before.shapes : no_shapes;
  const std::vector<Shape>& as = after.shapes ? *after.shapes : no_shapes;
  const std::vector<Connection>& bc = before.connections ? *before.connections : no_connections;
  const std::vector<Connection>& ac = after.connections ? *after.connections : no_connections;
  // 1. Survivors keep their slots; old connections keep their routes.
  if (as.size() > kMaxRevealShapes || ac.size() > kMaxRevealConnections || as.size() < bs.size() ||
      ac.size() < bc.size()) {
    // A shorter list means that something was removed. The size limits are tested here as well,
    // before any map is built.
    return nullptr;
  }
  auto plan = std::make_shared<BoardReveal>();
  plan->departing = departing;
  // The values follow the order of the fields in Planner; a field added there needs its place here
  // too.
  Planner p{before, after, *graph, departing, GridEdgeShapeMap(after), {}, {}, {}, *plan};
  std::deque<std::string> queue;
  std::set<std::string, std::less<>> survivors;
  // Every survivor enters the queue at wave 0, so the search spreads from the whole old board at
  // once.
  for (const Shape& s : bs) {
    survivors.insert(s.id);
    const Shape* n = FindShape(p.after_shapes, s.id);
    // One survivor that is missing, has another type or sits in another slot ends the plan: this
    // animation has no way to move an old shape.
    if (n == nullptr || n->type != s.type || !SameSlot(*n, s)) return nullptr;
    // `second` is false for an id already seen, which keeps a repeated id from being queued twice.
    if (p.waves.emplace(s.id, 0).second) queue.push_back(s.id);
  }
  std::unordered_map<std::string, const Connection*> old_wires;
  for (const Connection& c : bc) old_wires.insert_or_assign(c.id, &c);
  size_t matched = 0;
  std::unordered_map<std::string, std::vector<const Connection*>> adjacent;
  for (const Connection& c : ac) {
    auto old = old_wires.find(c.id);
    if (old != old_wires.end()) {
      const Connection& o = *old->second;
      // Only ends, curve flag and route must agree. Other fields of an old connection may change,
      // and the frame shows them as they are in `after`.
      if (o.src != c.src || o.dst != c.dst || o.is_curve != c.is_curve || !SameRoute(o, c))
        return nullptr;
      ++matched;
      continue;
    }
    // 2. New connections: straight, between shapes of the board.
    if (c.opacity == 0) continue;
    // Traces are built from straight legs between route points, and the steps below dereference
    // the first and last point. Both ends must be known shapes.
    if (c.is_curve || !PlainRoute(c) || FindShape(p.after_shapes, c.src) == nullptr ||
        FindShape(p.after_shapes, c.dst) == nullptr) {
      return nullptr;
    }
    p.fresh.push_back(&c);
    // Listed under both ends, so the waves spread along a connection whichever way its arrow
    // points.
    adjacent[c.src].push_back(&c);
    adjacent[c.dst].push_back(&c);
  }
  // Each old connection must have been found again; a lost one leaves `matched` short of the
  // number of old ids.
  if (matched != old_wires.size()) return nullptr;
  // 3. Waves, breadth first from the survivors.
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    int64_t wave = p.waves.at(id);
    auto list = adjacent.find(id);
    if (list == adjacent.end()) continue;
    for (const Connection* c : list->second) {
      const std::string& other = id == c->dst ? c->src : c->dst;
      // The first arrival wins. With A old and new connections A-B, A-C and B-C, both B and C get
      // wave 1 from A. B-C introduces no shape and is drawn later, once both ends are there.
      if (p.waves.contains(other)) continue;
      p.waves.emplace(other, wave + 1);
      p.reached_by.emplace(other, c);
      queue.push_back(other);
    }
  }
  // 4. Births: new leaves.
  std::vector<std::pair<const velagraph::Object*, const Shape*>> births;
  for (const velagraph::Object* o : graph->objects) {
    // A new container gets no birth and would stand there at full size from the first frame.
    // OrdinaryLeaves turns such a plan down when the container is visible.
    if (o->IsContainer()) continue;
    std::string id = o->AbsID();
    const Shape* s = FindShape(p.after_shapes, id);
    if (s == nullptr || s->opacity == 0) continue;
    if (survivors.contains(id)) continue;
    BoardBirth birth;
    if (auto reached = p.reached_by.find(id); reached != p.reached_by.end()) {
      const Connection& c = *reached->second;
      // The leaf grows out of the point where its connection touches it: the front of the route if
      // the leaf is the source, else the back.
      birth.pivot = c.src == id ? *c.route.front() : *c.route.back();
      birth.end = static_cast<double>(p.waves.at(id));
    } else {
      // No connection leads here, so the leaf grows about its own centre and is done after half a
      // wave. Step 6 passes it by, which leaves `contact` unset.
      FloatPoint c = GridEdgeCenter(*s);
      birth.pivot = {c.x, c.y};
      birth.end = 0.5;
    }
    label::Position position = LabelPositionOf(*s);
    // Just a label drawn inside the box needs a fixed place while the box grows around it. Text
    // shapes and labels outside or on the border are left out.
    if (!s->label.empty() && !IntegralBoardText(*s) && !s->icon && !label::IsOutside(position) &&
        !label::IsBorder(position) && s->width > 0 && s->height > 0) {
      if (std::optional<geo::Point> at = LabelTopLeftAt(*s, position)) {
        // The final rectangle of the leaf. SampleShapeInPlace hands it to the frame together with
        // a label that is shown before the leaf has its final size.
        birth.label_box = v2irizoz::MotionClip{{s->pos.x, s->pos.y}, s->width, s->height};
        birth.label_at = *at;
      }
    }
    plan->end = std::max(plan->end, birth.end);
    plan->nodes.insert_or_assign(id, birth);
    births.emplace_back(o, s);
  }
  // 5. Traces.
  TraceShapeWidths widths(after);
  for (const Connection* c : p.fresh) {
    // Zero for a shape without a birth, so connections between survivors start at once.
    auto end_of = [&plan](const std::string& id) {
      auto it = plan->nodes.find(id);
      return it == plan->nodes.end() ? 0.0 : it->second.end;
    };
    // Default timing, for a connection that introduces no shape: it waits for the later of its two
    // ends. With both ends born at wave 1 it runs from 1 to 1.8.
    double start = std::max(end_of(c->src), end_of(c->dst));
    double end = start + kTraceWaves;
    // With an arrowhead at the source alone, the line is drawn from the destination, so that the
    // tip moves towards the arrowhead.
    bool backwards = c->dst_arrow == "none" && c->src_arrow != "none";
    auto reached_src = p.reached_by.find(c->src);
    auto reached_dst = p.reached_by.find(c->dst);
    const std::string* reached = nullptr;
    // Addresses are compared, because several connections may join the same two shapes and just
    // one of them brought the new shape in.
    if (reached_src != p.reached_by.end() && reached_src->second == c) {
      reached = &c->src;
    } else if (reached_dst != p.reached_by.end() && reached_dst->second == c) {
      reached = &c->dst;
    }
    // The connection that brings in a shape of wave k uses the first half of that wave, and the
    // shape pops in the second. For k = 2 the line runs from 1 to 1.5 and the shape is complete at
    // 2.
    if (reached != nullptr) {
      auto k = static_cast<double>(p.waves.at(*reached));
      start = k - 1;
      end = k - 0.5;
      // Here the new shape decides the direction and not the arrowheads: the line has to run
      // towards it, which is backwards when the shape is the source.
      backwards = reached == &c->src;
    }
    std::optional<BoardTrace> trace = NewBoardTrace(*c, backwards, start, end);
    // A route that cannot be traced, for instance one with two equal points in a row, gives up the
    // reveal as a whole.
    if (!trace) return nullptr;
    // Must come before step 6, since Pickup depends on the `min_draw` that Measure may raise.
    trace->Measure(*c, widths);
    plan->end = std::max(plan->end, trace->end);
    plan->wires.insert_or_assign(c->id, std::move(*trace));
  }
  // Nothing visible is new, so there is no time span to play.
  if (plan->end == 0) return nullptr;
  // 6. Shapes start to grow while their connection is still arriving.
  for (auto& [id, birth] : plan->nodes) {
    auto reached = p.reached_by.find(id);
    if (reached == p.reached_by.end()) continue;
    // The lookup finds its entry: `reached_by` holds new connections, and step 5 has stored a
    // trace for each of them or returned.
    const BoardTrace& trace = plan->wires.at(reached->second->id);
    // The pop begins shortly before the line arrives and `contact` marks the arrival. In wave 1
    // the contact is at 0.5 and the end at 1.
    birth.start = trace.Pickup();
    birth.contact = trace.end;
  }
  // 7. Pops overshoot where nothing is in the way.
  if (!departing && as.size() <= kMaxTransferShapes && ac.size() <= kMaxTransferConnections) {
    // Last step, because PopClearance looks at the other births and at the start of each trace.
    for (const auto& [object, s] : births) {
      BoardBirth& birth = plan->nodes.at(s->id);
      birth.rebound = p.PopClearance(*object, *s, birth);
    }
  }
  return plan;
}

// Returns a copy of the reveal if every visible new shape has a birth and nothing that moves
// belongs to a sequence diagram, else null. A null reveal is accepted, so a failed plan can be
// passed straight in.
std::shared_ptr<const BoardReveal> OrdinaryLeaves(const BoardReveal* reveal,
                                                  const v2irizoz::Diagram& before,
                                                  const v2irizoz::Diagram& after,
                                                  const velagraph::Graph* graph) {
  if (reveal == nullptr || graph == nullptr) return nullptr;
  std::set<std::string, std::less<>> old_ids;
  if (before.shapes) {
    for (const v2irizoz::Shape& s : *before.shapes) old_ids.insert(s.id);
  }
  if (after.shapes) {
    for (const v2irizoz::Shape& s : *after.shapes) {
      // A visible new shape without a birth would stand on the board from the first frame.
      if (!old_ids.contains(s.id) && s.opacity > 0 && !reveal->nodes.contains(s.id)) return nullptr;
    }
  }
  for (const velagraph::Object* o : graph->objects) {
    if (reveal->nodes.contains(o->AbsID()) && o->OuterSequenceDiagram() != nullptr) return nullptr;
  }
  for (const velagraph::Edge* e : graph->edges) {
    if (!reveal->wires.contains(e->AbsID())) continue;
    if ((e->src() != nullptr && e->src()->OuterSequenceDiagram() != nullptr) ||
        (e->dst() != nullptr && e->dst()->OuterSequenceDiagram() != nullptr)) {
      return nullptr;
    }
  }
  // The copy does not depend on the lifetime of the object that was passed in.
  return std::make_shared<BoardReveal>(*reveal);
}

// Tells whether `after` is `before` with some entries taken out and the order kept. For A B C, the
// list A C passes; C A fails, since A comes before C in the first list and is not met again. An
// empty `after` passes.
template <typename T>
bool UnchangedSurvivorList(const std::vector<T>& before, const std::vector<T>& after,
                           bool (*same)(const T&, const T&)) {
  size_t j = 0;
  for (const T& b : before) {
    if (j < after.size() && same(b, after[j])) ++j;
  }
  return j == after.size();
}

bool UnchangedSurvivors(const std::vector<v2irizoz::Shape>& before,
                        const std::vector<v2irizoz::Shape>& after) {
  return UnchangedSurvivorList<v2irizoz::Shape>(
      before, after, [](const v2irizoz::Shape& a, const v2irizoz::Shape& b) { return a == b; });
}

// Two connections count as unchanged when their JSON encodings are the same text.
bool UnchangedSurvivors(const std::vector<v2irizoz::Connection>& before,
                        const std::vector<v2irizoz::Connection>& after) {
  return UnchangedSurvivorList<v2irizoz::Connection>(
      before, after, [](const v2irizoz::Connection& a, const v2irizoz::Connection& b) {
        return MUST(base::EncodeJson(a)) == MUST(base::EncodeJson(b));
      });
}

// Plans a removal as a reveal played in reverse. Survivors must be equal in every compared field
// here, which is stricter than the slot and route checks of BuildBoardReveal.
std::shared_ptr<const BoardReveal> PlanBoardDeparture(const v2irizoz::Diagram& previous,
                                                      const v2irizoz::Diagram& board,
                                                      const velagraph::Graph* previous_graph) {
  auto count = [](const auto& list) { return list ? list->size() : size_t{0}; };
  if (count(previous.shapes) > kMaxRevealShapes ||
      count(previous.connections) > kMaxRevealConnections) {
    return nullptr;
  }
  // At least one list must have become shorter. The survivor test below then makes sure that
  // neither list has gained or changed an entry.
  if (!(count(board.shapes) < count(previous.shapes) ||
        count(board.connections) < count(previous.connections))) {
    return nullptr;
  }
  if (!SameBoardCanvas(previous, board)) return nullptr;
  const std::vector<v2irizoz::Shape> no_shapes;
  const std::vector<v2irizoz::Connection> no_connections;
  if (!UnchangedSurvivors(previous.shapes ? *previous.shapes : no_shapes,
                          board.shapes ? *board.shapes : no_shapes) ||
      !UnchangedSurvivors(previous.connections ? *previous.connections : no_connections,
                          board.connections ? *board.connections : no_connections)) {
    return nullptr;
  }
  // The boards change places: the smaller new board is the start and the previous one the full
  // board. The graph is the previous one too, because it still knows the leaves that go.
  std::shared_ptr<const BoardReveal> reverse =
      BuildBoardReveal(board, previous, previous_graph, true);
  return OrdinaryLeaves(reverse.get(), board, previous, previous_graph);
}

// ---- Growth of one birth ----

double BoardBirth::Progress(double t) const {
  using namespace board_reveal_detail;
  // No connection touches this leaf, so its progress runs in one piece from start to end.
  if (contact == 0) return GridPhase(t, start, end);
  if (t < start) return 0;
  if (t < contact) {
    double u = (t - start) / (contact - start);
    // A curve that rises from 0 to kContactProgress and meets the contact at the average speed of
    // the second part, so the motion does not jerk there. With start 0.4, contact 0.5 and end 1,
    // the value at 0.45 is 0.5 * (0.24 + 0.5 * 0.088) = 0.142.
    return u * (kContactProgress +
                (1 - u) * (kContactProgress -
                           (1 - kContactProgress) * (contact - start) / (end - contact)));
  }
  return kContactProgress + (1 - kContactProgress) * GridPhase(t, contact, end);
}

std::pair<double, double> BoardBirth::Pop(double p) const {
  using namespace board_reveal_detail;
  double fade = GridEase(std::min(p / kPopFade, 1.0));
  double scale;
  if (rebound <= 0) {
    double q = 1 - p;
    // Growth without overshoot: 0.32 at p = 0, about 0.937 at p = 0.5 and exactly 1 at p = 1. The
    // subtracted term is not negative in this range, so the scale stays at or below 1.
    scale = 1 - (1 - kPopStartScale) * q * q * (7 * p + 1) * std::exp(-5 * p);
  } else if (p < kReboundPeak) {
    // Rises past the final size to 1 + rebound at the peak; the branch below eases back from that
    // same value to 1.
    scale = kPopStartScale + BoardStroke(p / kReboundPeak) * (1 - kPopStartScale + rebound);
  } else {
    scale = 1 + rebound * (1 - GridEase((p - kReboundPeak) / (1 - kReboundPeak)));
  }
  return {scale, fade};
}

// `s` must come in with its final geometry, because the place, size and label measures are read
// from it before it is edited. Calling this twice on one shape would scale it twice.
void BoardBirth::SampleShapeInPlace(double t, v2irizoz::Shape& s) const {
  using namespace board_reveal_detail;
  auto [scale, fade] = Pop(Progress(t));
  // Such text is not scaled. It stays invisible for the first half of the fade and then appears at
  // once in its final form.
  if (IntegralBoardText(s)) {
    if (fade < 0.5) s.opacity = 0;
    return;
  }
  // The label keeps its final size: only the fields the scaling touches.
  const v2irizoz::Point final_pos = s.pos;
  const int64_t final_width = s.width;
  const int64_t final_height = s.height;
  const int64_t font_size = s.font_size;
  const int64_t label_width = s.label_width;
  const int64_t label_height = s.label_height;
  const double motion_scale = s.motion_scale;
  // The distance to the pivot is scaled, so the pivot stays put: with the pivot at 100 and a final
  // x of 60, scale 0.5 gives 80.
  double x = pivot.x + (static_cast<double>(final_pos.x) - pivot.x) * scale;
  double y = pivot.y + (static_cast<double>(final_pos.y) - pivot.y) * scale;
  ScaleMotionShapeInPlace(x, y, scale, fade, s);
  s.font_size = font_size;
  s.label_width = label_width;
  s.label_height = label_height;
  s.motion_scale = motion_scale;
  if (s.label.empty()) return;
  bool shown = false;
  if (fade == 1) {
    // Final place and size reached: the label needs no special placing.
    if (s.pos == final_pos && s.width == final_width && s.height == final_height) {
      shown = true;
    } else if (label_at && scale >= 1) {
      // During the overshoot the shape is at least as large as in the end, so the label has room.
      // The final box goes along because the current one is larger.
      shown = true;
      s.motion_label_box = label_box;
    } else if (label_at) {
      shape::Shape outline = v2irizoz::Geometry(s);
      geo::BoxRef inner = outline.GetInnerBox();
      if (inner != nullptr && inner->top_left != nullptr) {
        // The shape is still too small. The label shows as soon as its final rectangle fits into
        // the current inner box less this margin: 5 units, or half the stroke when that is more,
        // as 6 for a stroke of 12.
        double inset = std::max(kLabelInset, v2irizoz::RenderedStrokeWidth(s) / 2);
        Box room{inner->top_left->x + inset, inner->top_left->y + inset,
                 inner->top_left->x + inner->width - inset,
                 inner->top_left->y + inner->height - inset};
        Box label{label_at->x, label_at->y, label_at->x + static_cast<double>(label_width),
                  label_at->y + static_cast<double>(label_height)};
        if (label.Within(room)) {
          shown = true;
          s.motion_label_box = label_box;
        }
      }
    }
  }
  // Until it fits, the label is left out altogether.
  if (!shown) s.label.clear();
}

// ---- Frames ----

void BoardReveal::Apply(v2irizoz::Diagram& frame, double x) const {
  // Turns the share of the step into wave time. A departure runs from the full board down to 0:
  // with `end` at 3 and x = 0.25 it shows time 2.25. In both directions `frame` must hold the
  // fuller board.
  double t = (departing ? 1 - x : x) * end;
  // Shapes; the frame keeps the board's list once every birth is done.
  bool popping = std::any_of(nodes.begin(), nodes.end(),
                             [t](const auto& birth) { return birth.second.end > t; });
  if (frame.shapes && popping) {
    std::vector<v2irizoz::Shape>& shapes = *frame.shapes;
    for (v2irizoz::Shape& s : shapes) {
      auto birth = nodes.find(s.id);
      // Finished leaves keep the board's own entry.
      if (birth == nodes.end() || birth->second.end <= t) continue;
      const double opacity = s.opacity;
      const v2irizoz::Point pos = s.pos;
      const int64_t width = s.width;
      const int64_t height = s.height;
      // Must be read before the link is cleared below.
      const bool markdown_link = !s.link.empty() && s.language == "markdown";
      birth->second.SampleShapeInPlace(t, s);
      // On its way up an overshooting leaf may pass through its exact final size for one frame.
      // Testing `rebound` as well keeps links and tooltips from flashing up at that moment.
      if (birth->second.rebound > 0 || s.opacity != opacity || !(s.pos == pos) ||
          s.width != width || s.height != height) {
        s.tooltip.clear();
        s.link.clear();
        s.pretty_link.clear();
        if (markdown_link) s.label.clear();
      }
    }
  }
  // Connections; the frame keeps the board's list when none changes.
  if (!frame.connections || wires.empty()) return;
  const v2irizoz::Diagram& read = frame;
  const std::vector<v2irizoz::Connection>& list = *read.connections;
  // Created after the shapes were sampled, so that stroke widths come from the leaves as this
  // frame draws them.
  TraceShapeWidths widths(read);
  std::optional<std::vector<v2irizoz::Connection>> out;
  // Starts the edited list at the first connection that differs, with the `upto` entries before it
  // copied over. From then on the loop must push each connection it wants to keep.
  auto own = [&out, &list](size_t upto) {
    if (out) return;
    out.emplace();
    out->reserve(list.size());
    out->assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(upto));
  };
  auto growing = [this, t](const std::string& id) {
    auto it = nodes.find(id);
    return it != nodes.end() && it->second.end > t;
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const v2irizoz::Connection& in = list[i];
    auto found = wires.find(in.id);
    if (found == wires.end()) {
      if (out) out->push_back(in);
      continue;
    }
    const BoardTrace& trace = found->second;
    // `c` is the share of the trace's time that has passed, `r` the share of its length that is
    // drawn.
    double c = GridPhase(t, trace.start, trace.end);
    double r = trace.Travel(c);
    std::vector<geo::Point> prefix;
    if (c < 1) {
      prefix = trace.Prefix(r);
      // The drawn part must have room for the arrowheads: with a `min_draw` of 20 on a length of
      // 100, nothing shows before r reaches 0.2.
      if (prefix.size() < 2 || trace.min_draw > r * trace.Length()) {
        own(i);  // not drawn in this frame
        continue;
      }
    }
    // Labels and links wait until the line is complete and the shapes at both ends have stopped
    // growing.
    bool hide = c < 1 || growing(in.src) || growing(in.dst);
    // Whether hiding would change anything. A complete connection without such extras keeps its
    // entry, even beside a growing shape.
    bool decorated = !in.label.empty() || in.icon || in.src_label || in.dst_label ||
                     !in.link.empty() || !in.pretty_link.empty() || !in.tooltip.empty() ||
                     trace.dash_length > 0;
    if (c >= 1 && !(hide && decorated)) {
      if (out) out->push_back(in);
      continue;
    }
    own(i);
    out->push_back(in);  // edited in place
    v2irizoz::Connection& w = out->back();
    if (c < 1) {
      geo::Route route;
      route.reserve(prefix.size());
      // The route is replaced by one with new points, so the points of the board's list are not
      // written to.
      for (const geo::Point& p : prefix) route.push_back(geo::NewPoint(p.x, p.y));
      w.route = std::move(route);
      w.motion_tip = trace.backwards ? "source" : "destination";
    }
    if (hide) {
      w.label.clear();
      w.icon.reset();
      w.src_label.reset();
      w.dst_label.reset();
      w.link.clear();
      w.pretty_link.clear();
      w.tooltip.clear();
      // The drawn part of a backwards line begins in the middle of its route. With a full length
      // of 100 and 30 drawn it begins at 70, and that offset holds the dashes in place while the
      // line grows. The shortened route must be set before it is measured.
      if (trace.dash_length > 0) w.motion_dash_offset = trace.dash_length - widths.Length(w);
    }
  }
  // `list` refers to the old value, so this has to come after the loop.
  if (out) frame.connections = std::move(*out);
}

bool RevealDeparting(const BoardReveal& reveal) { return reveal.departing; }

void ApplyBoardReveal(const BoardReveal& reveal, v2irizoz::Diagram& frame, double x) {
  reveal.Apply(frame, x);
}

}  // namespace vela::velalib::internal
