/*
 * Tries a second layout for small graphs made of top-level blocks, and carries routes and fixed
 * labels from one layout of a graph into another. CompoundCandidate places a clone, compares its
 * cross-axis detours with the input's, has ReroutePlaced route it afresh, and hands back the input
 * when the clone is turned down. PreserveCompoundRoutes clones a candidate and lets
 * PreserveCompoundInteriors pair its nodes and edges by ID with a previous layout, moving routes
 * enclosed in one block along with that block. Copied labels and moved points go into the
 * receiving graph's arena.
 */
#include "vela/velalayouts/velaostrellayout/internal/engine/compound.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/format/format.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::engine {
namespace compound_detail {

using layoutgraph::Label;
using layoutgraph::Nodes;

// Stroke width a label is placed against on a route.
constexpr double kLabelStrokeWidth = 3;

// The stage rows the re-routing runs, in order.
constexpr std::string_view kRerouteRows[] = {
    "EdgeRouting",
    "SimplifyEdgeRoutes",
    "SwapEdgePorts",
    "StraightEdgesFallback",
    "BalanceEdgeSegments",
    "FixClusterEdgeBranching",
    "TraceEdgesToShapeBorder",
    "ReorderDuplicates",
    "PlaceLabels",
};

// Following the container links to the end; a top-level node is its own.
const Node* Outermost(const Node* node) {
  while (node != nullptr && node->container != nullptr) node = node->container;
  return node;
}

const Nodes* TopLevel(const Graph& graph) {
  if (graph.containers == nullptr) return nullptr;
  auto it = graph.containers->find(nullptr);
  return it == graph.containers->end() ? nullptr : &it->second;
}

bool IsHorizontal(geo::Orientation o) {
  return o == geo::Orientation::kLeft || o == geo::Orientation::kRight;
}

bool UsablePoint(const geo::PointRef& p) {
  return p != nullptr && !std::isnan(p->x) && !std::isnan(p->y);
}

bool WithinBox(const geo::Point& p, const Node& box_node) {
  const geo::Point& c = box_node.Corner();
  return c.x <= p.x && p.x <= c.x + box_node.box.width && c.y <= p.y &&
         p.y <= c.y + box_node.box.height;
}

bool BoxWithin(const geo::Point& top_left, double width, double height, const Node& outer) {
  geo::Point bottom_right{top_left.x + width, top_left.y + height};
  return WithinBox(top_left, outer) && WithinBox(bottom_right, outer);
}

// Within the node's box (edges included) and on one of its sides.
bool OnOutline(const geo::Point& p, const Node& node) {
  // Sharing a side's coordinate is not enough, since that line runs on beyond the box, so
  // containment is tested first. The comparison is exact: for a box at (0,0) sized 100 by 50,
  // (100,20) is on the outline, (100,80) is outside and (99.5,20) is merely inside.
  if (!node.IsPlaced() || !WithinBox(p, node)) return false;
  const geo::Point& c = node.Corner();
  return p.x == c.x || p.x == c.x + node.box.width || p.y == c.y || p.y == c.y + node.box.height;
}

// Engine ID → the one node (edge) of a graph with that ID; an ID held twice
// cannot pair and is an error.
template <typename T>
base::Result<std::unordered_map<int64_t, const T*>> IndexByID(const std::vector<T*>& items,
                                                              std::string_view kind) {
  // Null items are skipped, so a pointer found in the index needs no null test. Counterpart keeps
  // that up by making a missing ID an error.
  std::unordered_map<int64_t, const T*> index;
  index.reserve(items.size());
  for (const T* item : items) {
    if (item == nullptr) continue;
    if (!index.emplace(item->id, item).second) {
      return base::Errorf("OSTREL CompoundRoutes: %s ID %d is not unique", kind, item->id);
    }
  }
  return index;
}

template <typename T>
base::Result<const T*> Counterpart(const std::unordered_map<int64_t, const T*>& index, int64_t id,
                                   std::string_view kind) {
  auto it = index.find(id);
  if (it == index.end()) {
    return base::Errorf("OSTREL CompoundRoutes: %s %d has no counterpart in the previous graph",
                        kind, id);
  }
  return it->second;
}

Label* CopyLabel(Graph& graph, const Label& label) {
  Label* copy = graph.arena().NewLabel();
  *copy = label;
  copy->text = graph.arena().CopyText(label.text);  // the other graph's arena keeps the source's
  return copy;
}

}  // namespace compound_detail

using compound_detail::Outermost;

bool QualifiesForCompound(const Graph& graph) {
  if (graph.nodes.size() > kCompoundMaxNodes || graph.edges.size() > kCompoundMaxEdges) {
    return false;
  }
  // Nodes nested in containers count only towards the size test above; the block limits look at
  // the top level alone.
  const layoutgraph::Nodes* top = compound_detail::TopLevel(graph);
  if (top == nullptr || top->size() < kCompoundMinBlocks || top->size() > kCompoundMaxBlocks) {
    return false;
  }
  bool has_container = false;
  for (const Node* n : *top) has_container = has_container || (n != nullptr && n->is_container);
  return has_container && !graph.HasFixedNode();
}

int64_t CompoundCrossAxisDetours(const Graph& graph) {
  bool horizontal = compound_detail::IsHorizontal(graph.Direction(nullptr));
  int64_t detours = 0;
  for (const Edge* e : graph.edges) {
    if (e == nullptr) continue;
    const Node* a = Outermost(e->from);
    const Node* b = Outermost(e->to);
    if (a == nullptr || b == nullptr || a == b || !a->IsPlaced() || !b->IsPlaced()) continue;
    const geo::Point& pa = a->Corner();
    const geo::Point& pb = b->Corner();
    // Blocks whose extents touch or overlap across the flow direction don't count. With horizontal
    // flow, a block spanning y 0 to 50 and one starting at y 60 are apart (60 > 50), while one
    // starting at 50 is not. Otherwise the x extents are compared in the same way.
    bool apart = horizontal ? (pb.y > pa.y + a->box.height || pa.y > pb.y + b->box.height)
                            : (pb.x > pa.x + a->box.width || pa.x > pb.x + b->box.width);
    if (apart) ++detours;
  }
  return detours;
}

base::Result<void> ReroutePlaced(const base::Context& ctx, Graph& graph, const StageSeams& seams) {
  Pipeline run(&graph, 0, false, seams);
  run.ResetFullLayoutRouteState();
  const std::vector<PipelineStage>& table = StandardStages();
  for (std::string_view name : compound_detail::kRerouteRows) {
    if (base::Error err = ctx.Err()) return err;
    // The order comes from kRerouteRows, not from the table. Rows are matched by name, so a row
    // renamed in StandardStages has to be renamed there as well.
    for (const PipelineStage& row : table) {
      if (row.name != name) continue;
      TRY(row.run(run, ctx));
      break;
    }
  }
  if (!graph.HasFixedNode()) TRY(seams.placement.normalize(graph));
  if (base::Error err = ctx.Err()) return err;
  return base::Ok();
}

// Returns either `graph` itself, with `made` left as it was, or the new layout, which `made` then
// owns; the caller has to keep `made` alive while using the result. A clone that is merely turned
// down is not an error.
base::Result<const Graph*> CompoundCandidate(const base::Context* ctx, const Graph* graph,
                                             const StageSeams& seams,
                                             std::unique_ptr<Graph>& made) {
  if (ctx == nullptr || graph == nullptr) {
    return base::Errorf("OSTREL compound candidate requires a context and graph");
  }
  if (base::Error err = ctx->Err()) return err;
  if (!QualifiesForCompound(*graph)) return graph;
  std::unique_ptr<Graph> copy = TRY(layoutgraph::Clone(ctx, graph));
  limits::Random random(0);
  bool placed = TRY(seams.hierarchy.place_compound(*ctx, *copy, random));
  if (!placed) return graph;
  int64_t copy_detours = CompoundCrossAxisDetours(*copy);
  int64_t input_detours = CompoundCrossAxisDetours(*graph);
  if (base::Error err = ctx->Err()) return err;
  // Detours depend on block boxes only, so the comparison runs before any routing is spent on a
  // placement that loses. A tie goes on with the copy: 3 against 3 continues, while 2 in the input
  // against 3 in the copy returns the input.
  if (input_detours < copy_detours) return graph;
  TRY(ReroutePlaced(*ctx, *copy, seams));
  layoutgraph::Corners bounds = copy->BoundingBox();
  if (bounds.top_left && bounds.bottom_right &&
      (bounds.bottom_right->x - bounds.top_left->x > kMaxLayoutDimension ||
       bounds.bottom_right->y - bounds.top_left->y > kMaxLayoutDimension)) {
    return graph;
  }
  made = std::move(copy);
  return made.get();
}

base::Result<std::unique_ptr<Graph>> PreserveCompoundRoutes(const base::Context& ctx,
                                                            const Graph& previous,
                                                            const Graph& candidate,
                                                            const StageSeams& seams) {
  std::unique_ptr<Graph> copy = TRY(layoutgraph::Clone(&ctx, &candidate));
  auto candidate_edges = TRY(compound_detail::IndexByID(candidate.edges, "edge"));
  // Has to run before the interiors are preserved, which takes is_curve from the previous layout
  // on enclosed edges. The other way round, this loop would overwrite that.
  for (Edge* e : copy->edges) {
    if (e == nullptr) continue;
    const Edge* from_candidate = TRY(compound_detail::Counterpart(candidate_edges, e->id, "edge"));
    e->is_curve = from_candidate->is_curve;
  }
  TRY(PreserveCompoundInteriors(ctx, previous, *copy, seams));
  return copy;
}

// Changes `result` in place, so an error partway leaves it partly updated; PreserveCompoundRoutes
// passes a fresh clone, which is dropped in that case. Each node and edge of `result` must have a
// counterpart in `previous`.
base::Result<void> PreserveCompoundInteriors(const base::Context& ctx, const Graph& previous,
                                             Graph& result, const StageSeams& seams) {
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(&ctx, "CompoundRoutes", kCompoundRoutesWorkLimit));
  auto previous_nodes = TRY(compound_detail::IndexByID(previous.nodes, "node"));
  auto previous_edges = TRY(compound_detail::IndexByID(previous.edges, "edge"));
  for (Node* n : result.nodes) {
    if (n == nullptr) continue;
    const Node* before = TRY(compound_detail::Counterpart(previous_nodes, n->id, "node"));
    if (before->label != nullptr && before->label->PositionFixed()) {
      n->label = compound_detail::CopyLabel(result, *before->label);
    }
    if (before->icon && before->icon->PositionFixed()) n->icon = before->icon;
  }
  for (Edge* e : result.edges) {
    if (e == nullptr) continue;
    if (base::Error err = ctx.Err()) return err;
    const Edge* before = TRY(compound_detail::Counterpart(previous_edges, e->id, "edge"));
    // A fixed label is carried over even when the route is not. Its percentage goes with it,
    // because both are used to find the label's place on the route.
    if (before->label != nullptr && before->label->PositionFixed()) {
      e->label = compound_detail::CopyLabel(result, *before->label);
      e->label_percentage = before->label_percentage;
    }
    if (!TRY(CompoundEnclosedRoute(*before, guard))) continue;
    const Node* now_block = Outermost(e->from);
    const Node* then_block = Outermost(before->from);
    if (now_block == nullptr || !now_block->IsPlaced() || then_block == nullptr) continue;
    // Compared by ID, as the two blocks belong to different graphs.
    if (now_block->id != then_block->id) {
      return base::Errorf("OSTREL CompoundRoutes: edge %d changed its container", e->id);
    }
    // A block going from (100,40) to (300,10) gives dx = 200 and dy = -30, so a route point at
    // (120,60) lands on (320,30). The ends keep meeting their nodes as long as these moved with
    // the block.
    double dx = now_block->Corner().x - then_block->Corner().x;
    double dy = now_block->Corner().y - then_block->Corner().y;
    geo::Route moved;
    moved.reserve(before->points.size());
    for (const geo::PointRef& p : before->points) {
      TRY(guard.Step());
      // Dereferencing `p` relies on CompoundEnclosedRoute, which has refused routes with null
      // points.
      moved.push_back(result.arena().NewPoint(p->x + dx, p->y + dy));
    }
    e->points = std::move(moved);
    e->is_curve = before->is_curve;
    e->label_percentage = before->label_percentage;
    if (before->label != nullptr) e->label = compound_detail::CopyLabel(result, *before->label);
  }
  result.ResetPlacementCosts();
  TRY(seams.quality.place_labels(ctx, result, kRoutePassWorkLimit));
  TRY(seams.placement.normalize(result));
  return guard.Check();
}

// Tells whether a route can move with its block as a whole: both ends in the same outermost
// container, the points and label boxes inside it, and the first and last points on their nodes'
// outlines.
base::Result<bool> CompoundEnclosedRoute(const Edge& edge, limits::WorkGuard& guard) {
  using compound_detail::UsablePoint;
  using compound_detail::WithinBox;
  const Node* block = Outermost(edge.from);
  // Covers missing ends too: a null source gives a null block, and a null target can't equal a
  // non-null one, so both ends can be dereferenced below.
  if (block == nullptr || !block->is_container || Outermost(edge.to) != block) return false;
  if (!block->IsPlaced()) return false;
  const geo::Route& route = edge.points;
  if (route.size() < 2) return false;
  for (const geo::PointRef& p : route) {
    TRY(guard.Step());
    if (!UsablePoint(p) || !WithinBox(*p, *block)) return false;
  }
  if (!compound_detail::OnOutline(*route.front(), *edge.from) ||
      !compound_detail::OnOutline(*route.back(), *edge.to)) {
    return false;
  }
  // Each label lookup is charged the full route length, on top of the one step per point above. A
  // route of 12 points with an edge label and two arrowhead labels comes to 12 + 3 * 12 = 48.
  const auto charge_route = [&]() { return guard.Add(static_cast<int64_t>(route.size())); };
  if (edge.label != nullptr) {
    if (edge.label->position == label::kUnset) return false;
    TRY(charge_route());
    geo::PointRef at =
        label::GetPointOnRoute(edge.label->position, route, compound_detail::kLabelStrokeWidth,
                               edge.label_percentage, edge.label->width, edge.label->height)
            .first;
    if (!UsablePoint(at) ||
        !compound_detail::BoxWithin(*at, edge.label->width, edge.label->height, *block)) {
      return false;
    }
  }
  for (bool at_target : {false, true}) {
    const layoutgraph::Label* arrow =
        at_target ? edge.target_arrowhead_label : edge.source_arrowhead_label;
    if (arrow == nullptr) continue;
    TRY(charge_route());
    geo::PointRef at = edge.ArrowheadLabelTopLeft(route, at_target, *arrow);
    if (!UsablePoint(at) || !compound_detail::BoxWithin(*at, arrow->width, arrow->height, *block)) {
      return false;
    }
  }
  return true;
}

}  // namespace vela::engine
