// The adapter's main road: settings, the engine's input, the engine call
// and the read-back, then the adjustment passes and the final route pass.
#include "vela/velalayouts/veladagrelayout/layout.h"

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/internal/geomath/geomath.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/internal/layoutguard/graph.h"
#include "vela/velalayouts/veladagrelayout/engine.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout {
namespace layout_detail {  // this file's helpers; a unity batch keeps them apart

using namespace internal;

constexpr double kMinRankSep = 100;
constexpr double kRankSepLabelRoom = 40;  // beyond the largest edge label
constexpr double kParallelLabelRoom = 20;

struct Direction {
  RankDir rank_dir = RankDir::kTopBottom;
  bool horizontal = false;
};

// Compared exactly: "UP" is no direction.
Direction DirectionOf(const std::string& value) {
  if (value == "up") return {RankDir::kBottomTop, false};
  if (value == "left") return {RankDir::kRightLeft, true};
  if (value == "right") return {RankDir::kLeftRight, true};
  return {RankDir::kTopBottom, false};
}

// The gap between ranks must hold the largest edge label measured along the rank direction: its
// width when ranks run sideways, its height otherwise. A widest label of 90 in a horizontal layout
// gives 130; one of 50 gives 90, which the minimum raises to 100.
double RankSep(const Graph& g, bool horizontal) {
  int max_width = 0;
  int max_height = 0;
  for (const Edge* e : g.edges) {
    max_width = std::max(max_width, e->attributes().label_dimensions.width);
    max_height = std::max(max_height, e->attributes().label_dimensions.height);
  }
  double room = (horizontal ? max_width : max_height) + kRankSepLabelRoom;
  return std::max(kMinRankSep, room);
}

// Whether following parents from some node comes back to a node on the
// same chain. state: 0 unvisited, 1 on the current chain, 2 done.
bool HasParentCycleState(const std::vector<EngineNode>& nodes, std::vector<uint8_t>& state) {
  const int count = static_cast<int>(nodes.size());
  state.assign(nodes.size(), 0);
  for (int start = 0; start < count; ++start) {
    int at = start;
    while (at >= 0 && at < count && state[at] == 0) {
      state[at] = 1;
      at = nodes[at].parent;
    }
    if (at >= 0 && at < count && state[at] == 1) return true;
    for (at = start; at >= 0 && at < count && state[at] == 1; at = nodes[at].parent) state[at] = 2;
  }
  return false;
}

// Fills the engine's node and edge lists from the graph. Nodes() has to run before Edges(),
// because it sizes the node list to n_ and thereby fixes n_ as the index of the outside node. The
// index in the scratch must already be built. One builder serves one input, since outside_added_
// is not reset.
class InputBuilder {
 public:
  InputBuilder(Graph& g, LayoutScratch& sc)
      : g_(g), sc_(sc), n_(static_cast<int>(g.objects.size())) {}

  // The engine node of an object: its last board position, else the
  // outside node.
  int NodeOf(const Object* o) {
    auto [i, found] = sc_.ix.Lookup(o);
    if (found && sc_.ix.last_at[i] >= 0) return sc_.ix.last_at[i];
    return Outside();
  }

  // Adds the outside node at most once, behind the n_ object nodes. Its id is empty, so an input
  // that holds it is refused by CheckNodes in engine.cpp and the layout ends in an error.
  int Outside() {
    if (!outside_added_) {
      sc_.in.nodes.push_back(EngineNode{"", -1, 0, 0});
      outside_added_ = true;
    }
    return n_;
  }

  base::Result<void> Nodes() {
    std::vector<EngineNode>& nodes = sc_.in.nodes;
    nodes.resize(n_);
    for (int p = 0; p < n_; ++p) {
      const Object* o = g_.objects[p];
      // Later steps, such as ReadNodes, dereference the object and its box without asking again,
      // so both are required here.
      if (o == nullptr || !o->box()) {
        return base::Errorf("dagre layout object %d has no box", p);
      }
      EngineNode& node = nodes[p];
      node.id = NodeID(sc_.ix.Node(sc_.ix.at[p]));
      node.parent = o->parent() == g_.root ? -1 : NodeOf(o->parent());
      // Sizes go to the engine as whole numbers, with the fraction cut off: 100.7 is sent as 100.
      // ReadNodes later writes the engine's size back over the box.
      node.width = std::trunc(o->box()->width);
      node.height = std::trunc(o->box()->height);
    }
    return {};
  }

  void Edges(std::span<const int32_t> same, std::span<const int32_t> either,
             const std::string& direction) {
    std::vector<EngineEdge>& edges = sc_.in.edges;
    edges.resize(g_.edges.size());
    const bool vertical_room = direction.empty() || direction == "up" || direction == "down";
    const bool horizontal_room = direction == "left" || direction == "right";
    for (size_t i = 0; i < g_.edges.size(); ++i) {
      const Edge* e = g_.edges[i];
      EngineEdge& edge = edges[i];
      edge = EngineEdge{};
      edge.source = NodeOf(sc_.resolved_src[i]);
      edge.target = NodeOf(sc_.resolved_dst[i]);
      // The engine check refuses two edges with the same ends and name, so edges that share their
      // ends take their own id as name. Edges on the outside node are named as well, since
      // different objects can stand behind it.
      if (same[i] > 1 || edge.source == n_ || edge.target == n_) edge.name = e->AbsID();
      edge.label_width = e->attributes().label_dimensions.width;
      edge.label_height = e->attributes().label_dimensions.height;
      // The extra room goes across the rank direction, where parallel edges lie side by side: a
      // label 30 wide is sent as 50 in a top-to-bottom layout, and one 16 high as 36 in a
      // left-to-right layout.
      if (either[i] > 1) {
        if (vertical_room) edge.label_width += kParallelLabelRoom;
        if (horizontal_room) edge.label_height += kParallelLabelRoom;
      }
    }
  }

 private:
  Graph& g_;
  LayoutScratch& sc_;
  int n_;
  bool outside_added_ = false;
};

void ReadNodes(Graph& g, LayoutScratch& sc, PointArena::Slice top_lefts) {
  for (size_t p = 0; p < g.objects.size(); ++p) {
    Object* o = g.objects[p];
    const EngineBox& b = sc.out.nodes[p];
    int32_t i = sc.ix.at[p];
    geo::Point& tl = top_lefts.first[i];
    // The engine answers centres while boxes are kept by their top-left corner: centre 100 with
    // width 41 gives 79.5, rounded to 80. The point is written into the arena slot of the object's
    // index, so the box and the index can share it.
    tl.x = std::round(b.x - b.width / 2);
    tl.y = std::round(b.y - b.height / 2);
    o->box()->top_left = top_lefts.Ref(i);
    o->box()->width = std::ceil(b.width);
    o->box()->height = std::ceil(b.height);
  }
}

geomath::Crossing FirstBoxIntersection(const geo::Box& box, const geo::Point& a,
                                       const geo::Point& b) {
  return geomath::FirstBoxIntersection(box.top_left->x, box.top_left->y, box.width, box.height, a.x,
                                       a.y, b.x, b.y);
}

// Turns the engine's points into routes that end on the shapes' outlines. ReadNodes must have run,
// because the crossings and centres are computed from the new boxes.
base::Result<void> ReadEdges(Graph& g, LayoutScratch& sc) {
  size_t total = 0;
  for (const auto& points : sc.out.edges) total += points.size();
  // Besides the copied points, an edge creates at most two new ones: two centres for a self-loop,
  // or one crossing at each end otherwise.
  PointArena arena(total + 2 * g.edges.size());
  PointRefArena refs(total);
  for (size_t i = 0; i < g.edges.size(); ++i) {
    Edge* e = g.edges[i];
    const std::vector<EnginePoint>& out = sc.out.edges[i];
    const size_t n = out.size();
    // The points, in route order (source first), without repeats.
    PointArena::Slice copied = arena.Take(n);
    std::span<geo::PointRef> slots = refs.Take(n + 2);
    const bool reversed = e->src_arrow && !e->dst_arrow;
    size_t kept = 0;
    if (e->src() == e->dst()) ++kept;  // room for the centre in front
    const size_t first = kept;
    for (size_t k = 0; k < n; ++k) {
      const EnginePoint& q = out[reversed ? n - 1 - k : k];
      copied.first[k] = geo::Point{q.x, q.y};
      // Drops a point equal to the one kept just before it, so no segment has zero length here.
      // The test against `first` also keeps a self-loop's slot 0, still unfilled at this point,
      // from being dereferenced.
      if (kept > first && slots[kept - 1]->x == q.x && slots[kept - 1]->y == q.y) continue;
      slots[kept++] = copied.Ref(k);
    }
    // A self-loop starts and ends at the centre of its box: three distinct engine points become a
    // route of five. It skips the trimming below, which would look for two different boxes.
    if (e->src() == e->dst()) {
      const geo::Box& box = *e->src()->box();
      double cx = box.top_left->x + box.width / 2;
      double cy = box.top_left->y + box.height / 2;
      slots[0] = arena.New(cx, cy);
      slots[kept++] = arena.New(cx, cy);
    }
    std::span<geo::PointRef> points = slots.first(kept);
    if (points.size() < 2) {
      return base::Errorf("dagre layout edge %s came back without a usable route",
                          base::Quote(e->AbsID()));
    }
    size_t start = 0;
    size_t end = points.size() - 1;
    geo::PointRef start_point = points[start];
    geo::PointRef end_point = points[end];
    if (e->src() != e->dst()) {
      // Walks the segments from the source and stops at the first that meets the target's box. The
      // source crossing is overwritten on the way, so the last one up to that segment wins. With
      // points 0 to 3, a source crossing on segment 1-2 and a target crossing on 2-3 give start 1
      // and end 3: point 0 is dropped. An end without a crossing keeps its outermost point.
      bool crossed_src = false;
      geomath::Crossing src_crossing;
      for (size_t j = 1; j < points.size(); ++j) {
        geomath::Crossing c = FirstBoxIntersection(*e->src()->box(), *points[j - 1], *points[j]);
        if (c.found) {
          start = j - 1;
          src_crossing = c;
          crossed_src = true;
        }
        geomath::Crossing d = FirstBoxIntersection(*e->dst()->box(), *points[j - 1], *points[j]);
        if (d.found) {
          end = j;
          end_point = arena.New(d.x, d.y);
          break;
        }
      }
      if (crossed_src) start_point = arena.New(src_crossing.x, src_crossing.y);
    }
    // Moves the kept slots into the route, then puts the outline points over its two ends.
    // start_point and end_point hold references of their own, so emptying the slots does not
    // affect them.
    e->MutableRoute().assign(std::make_move_iterator(points.begin() + start),
                             std::make_move_iterator(points.begin() + end + 1));
    e->MutableRoute().front() = std::move(start_point);
    e->MutableRoute().back() = std::move(end_point);
  }
  return {};
}

// Steps up to the engine call: the settings, label positions, the index,
// the engine's ends of every edge and the engine's input in sc.in.
struct Prepared {
  Direction dir;
  double rank_sep = 0;
};

// The graph check runs first, ahead of the code that walks objects and edges. The index must be
// built before the builder is used, and the edge ends resolved before they are counted. Besides
// filling the scratch, this sets default label and icon positions on the graph itself.
base::Result<Prepared> Prepare(const base::Context& ctx, Graph& g, const DagreOpts& opts,
                               LayoutScratch& sc) {
  TRY(layoutguard::CheckGraph(ctx, "dagre", &g));
  const int64_t node_sep = TRY(DiagramSpacing(g.data, "dagre-nodesep", opts.node_sep));
  const int64_t edge_sep = TRY(DiagramSpacing(g.data, "dagre-edgesep", opts.edge_sep));
  const std::string& direction = g.root->attributes().direction().value;
  Prepared prepared;
  prepared.dir = DirectionOf(direction);
  for (Object* o : g.objects) {
    if (o != nullptr) PositionLabelsIcons(*o);
  }
  prepared.rank_sep = RankSep(g, prepared.dir.horizontal);

  sc.BuildIndex(g);
  EndpointResolver resolver(g);
  sc.resolved_src.resize(g.edges.size());
  sc.resolved_dst.resize(g.edges.size());
  for (size_t i = 0; i < g.edges.size(); ++i) {
    std::tie(sc.resolved_src[i], sc.resolved_dst[i]) = resolver.Resolve(*g.edges[i]);
  }
  auto [same, either] = CountParallelEdgesInto(sc.counts, sc.resolved_src, sc.resolved_dst);

  EngineInput& in = sc.in;
  in.rank_dir = prepared.dir.rank_dir;
  in.rank_sep = prepared.rank_sep;
  in.edge_sep = static_cast<double>(edge_sep);
  in.node_sep = static_cast<double>(node_sep);
  in.margin_x = 0;
  in.margin_y = 0;
  // The scratch may come from the pool with an earlier layout's lists in it. Old edges would
  // otherwise reach the engine when the call to Edges() below is skipped.
  in.nodes.clear();
  in.edges.clear();
  InputBuilder builder(g, sc);
  TRY(builder.Nodes());
  // A parent cycle is not reported here. The edges are left out and the engine's own check in
  // RunEngine then refuses the input.
  if (!HasParentCycleState(in.nodes, sc.cycle_state)) builder.Edges(same, either, direction);
  return prepared;
}

base::Error Run(const base::Context& ctx, Graph& g, const DagreOpts& opts) {
  // The scratch goes back to the pool only when the layout succeeds.
  std::unique_ptr<LayoutScratch> sc = GetScratch();
  base::Result<Prepared> prepare = Prepare(ctx, g, opts, *sc);
  if (!prepare.ok()) {
    // Refused before the index was built: the record holds nothing yet.
    if (sc->ix.g == nullptr) PutScratch(std::move(sc));
    return prepare.error();
  }
  const Prepared prepared = *prepare;
  ObjectIndex& ix = sc->ix;
  // Fresh for every layout: the objects keep pointing into it.
  PointArena top_left_arena(static_cast<size_t>(ix.distinct));
  PointArena::Slice top_lefts = top_left_arena.Take(static_cast<size_t>(ix.distinct));

  // The engine.
  if (base::Error err = ctx.Err()) return err;
  TRY(RunEngine(ctx, sc->in, sc->out));
  // Asked again before ReadBack, which overwrites boxes and routes, so a context that ended during
  // the engine call returns before that.
  if (base::Error err = ctx.Err()) return err;

  // Read-back.
  TRY(ReadBack(g, *sc, top_lefts));
  ix.CloseOver();

  // What the engine did not know about.
  AdjustRankSpacingWith(g, ix, prepared.dir.horizontal, prepared.rank_sep);
  AdjustCrossRankSpacingWith(g, ix, !prepared.dir.horizontal);
  FitContainerPadding(ctx, g, ix);
  // Comes after the passes that adjust the boxes, since the final routes depend on where those end
  // up.
  FinishRoutes(g, sc->route_work);

  PutScratch(std::move(sc));
  return base::Error();
}

}  // namespace layout_detail

namespace internal {

// Nodes come before edges, as the routes are cut at the new boxes. The index then gets references
// to the same points the boxes hold, so a point moved through one is moved for both.
base::Result<void> ReadBack(Graph& g, LayoutScratch& sc, PointArena::Slice top_lefts) {
  layout_detail::ReadNodes(g, sc, top_lefts);
  TRY(layout_detail::ReadEdges(g, sc));
  sc.ix.top_lefts.resize(static_cast<size_t>(sc.ix.distinct));
  for (int32_t i = 0; i < sc.ix.distinct; ++i) sc.ix.top_lefts[i] = top_lefts.Ref(i);
  return {};
}

// Runs the same preparation as a real layout on a scratch of its own, which is why the input can
// be moved out. The graph still gets its default label and icon positions, and a parent cycle
// shows up as an input without edges, not as an error.
base::Result<EngineInput> EngineInputFor(const base::Context& ctx, Graph& g,
                                         const DagreOpts& opts) {
  LayoutScratch sc;
  TRY(layout_detail::Prepare(ctx, g, opts, sc));
  return std::move(sc.in);
}

}  // namespace internal

base::Error Layout(const base::Context& ctx, velagraph::Graph& g, const DagreOpts* opts) {
  // Null options mean the defaults. The graph's own spacing keys are looked up later, in Prepare,
  // and win over either.
  base::Error err = layout_detail::Run(ctx, g, opts != nullptr ? *opts : kDefaultOpts);
  if (err) return base::Errorf("failed to dagre layout: %w", err);
  return base::Error();
}

base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& g) {
  return Layout(ctx, g, nullptr);
}

}  // namespace vela::veladagrelayout
