// The selected route refinements and their switch.
#include <utility>
#include <vector>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"

namespace vela::velaostrellayout {

// The count tests come first and short-circuit, so the style scan walks at most 256 edges and 256
// objects. A graph without edges answers false, as there is no route to refine.
bool SupportsRouteRefinements(const velagraph::Graph& graph) {
  int64_t edges = static_cast<int64_t>(graph.edges.size());
  int64_t objects = static_cast<int64_t>(graph.objects.size());
  return edges >= 1 && edges <= kMaxRefinedEdges && objects <= kMaxRefinedObjects &&
         SupportsRefinementStyles(graph);
}

// What counts is that an attribute is set, not its value: a shadow explicitly set to "false" still
// disqualifies the graph. A null object or edge answers false before it is read.
bool SupportsRefinementStyles(const velagraph::Graph& graph) {
  for (const velagraph::Object* o : graph.objects) {
    if (o == nullptr) return false;
    const velagraph::Attributes& a = o->attributes();
    const velagraph::Style& s = a.style;
    if (a.icon.has_value() || a.link.has_value() || a.tooltip.has_value() ||
        s.border_radius.has_value() || s.double_border.has_value() || s.stroke_width.has_value() ||
        s.shadow.has_value() || s.three_dee.has_value() || s.multiple.has_value()) {
      return false;
    }
  }
  for (const velagraph::Edge* e : graph.edges) {
    if (e == nullptr) return false;
    const velagraph::Attributes& a = e->attributes();
    const velagraph::Style& s = a.style;
    // The stroke width is compared as text, so an unset width or "2" passes while "2.0" does not.
    if (a.icon.has_value() || a.tooltip.has_value() || a.link.has_value() || s.shadow.has_value() ||
        s.border_radius.has_value() || e->z_index != 0 ||
        (s.stroke_width.has_value() && s.stroke_width->value != "2")) {
      return false;
    }
  }
  return true;
}

}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {

namespace route_refinements_detail {

using layoutgraph::Edge;
using layoutgraph::Graph;

// Every edge's route list as it is: the lists, holding the same points.
std::vector<geo::Route> SaveRoutes(const Graph& graph) {
  std::vector<geo::Route> routes;
  routes.reserve(graph.edges.size());
  // Copies the list of point references, not the points. A point moved in place would change in
  // the saved list as well, and neither SameRoutes nor RestoreRoutes could tell. The rollback
  // therefore relies on refinement steps putting new points into a route instead of moving
  // existing ones.
  for (const Edge* e : graph.edges) routes.push_back(e->points);
  return routes;
}

// Pairs routes with edges by position, so the edge list must keep its order between saving and
// restoring. The routes are copied, which leaves the saved lists usable afterwards.
void RestoreRoutes(Graph& graph, const std::vector<geo::Route>& routes) {
  for (size_t i = 0; i < graph.edges.size() && i < routes.size(); ++i) {
    graph.edges[i]->points = routes[i];
  }
}

// Exchanges the two sets without copying, so a second call undoes the first. NoWorse uses this to
// inspect both versions on the same graph.
void SwapRoutes(Graph& graph, std::vector<geo::Route>& routes) {
  for (size_t i = 0; i < graph.edges.size() && i < routes.size(); ++i) {
    std::swap(graph.edges[i]->points, routes[i]);
  }
}

// Compares which points a route holds, not their coordinates. A route rebuilt from new points at
// the same places counts as changed, which costs an inspection and nothing more. `routes` must
// have an entry for each edge, as it is indexed without a bound check.
bool SameRoutes(const Graph& graph, const std::vector<geo::Route>& routes) {
  for (size_t i = 0; i < graph.edges.size(); ++i) {
    const geo::Route& now = graph.edges[i]->points;
    const geo::Route& saved = routes[i];
    if (now.size() != saved.size()) return false;
    for (size_t k = 0; k < now.size(); ++k) {
      if (now[k].get() != saved[k].get()) return false;
    }
  }
  return true;
}

// Runs the refinement steps in order; the first error ends them.
base::Result<void> RunRefinements(const base::Context& ctx, Graph& graph,
                                  const engine::StageSeams& seams, bool has_hierarchy,
                                  bool labeled_lanes) {
  const engine::RefinementSeams& r = seams.refinement;
  if (has_hierarchy) {
    TRY(r.refine_hierarchy_corridors(ctx, graph));
    TRY(r.refine_hierarchy_fan_ports(ctx, graph));
  } else {
    bool forced = false;
    for (const layoutgraph::Node* n : graph.nodes) forced = forced || n->force_hierarchy;
    // A graph with no hierarchy node can still be a root hierarchy or have a node that forces one.
    // Then neither the hierarchy steps nor the ordinary ones run, and only the labeled lanes may
    // follow.
    if (!graph.is_root_hierarchy && !forced) {
      TRY(r.refine_ordinary_label_routes(ctx, graph));
      TRY(r.refine_ordinary_detours(ctx, graph));
      TRY(r.refine_ordinary_fan_lanes(ctx, graph, graph.edges));
    }
  }
  if (labeled_lanes) TRY(r.refine_labeled_lanes(graph));
  return base::Ok();
}

// The refined routes are kept when the inspection finds no more contacts,
// crossings, intrusions or label overlaps than before.
base::Result<bool> NoWorse(const base::Context& ctx, Graph& graph, const engine::StageSeams& seams,
                           std::vector<geo::Route>& saved) {
  // The refined routes are inspected first because they are already in the graph. If the second
  // inspection fails, the graph holds the saved routes and `saved` the refined ones.
  engine::InspectionReport after = TRY(seams.quality.inspect(ctx, graph));
  SwapRoutes(graph, saved);  // the saved routes back, the refined ones kept aside
  engine::InspectionReport before = TRY(seams.quality.inspect(ctx, graph));
  // Each count is held to its own limit with no trading between them: going from 3 crossings to 1
  // is still rejected if contacts rise from 0 to 1.
  bool keep = after.contacts <= before.contacts && after.crossings <= before.crossings &&
              after.intrusions <= before.intrusions &&
              after.label_overlaps <= before.label_overlaps;
  if (keep) SwapRoutes(graph, saved);
  return keep;
}

}  // namespace route_refinements_detail

base::Result<void> RefineSelectedRoutes(const base::Context& ctx, layoutgraph::Graph& graph,
                                        const engine::StageSeams& seams) {
  using namespace route_refinements_detail;
  bool has_hierarchy = false;
  for (const layoutgraph::Node* n : graph.nodes) has_hierarchy = has_hierarchy || n->hierarchy;
  base::Result<bool> lanes = seams.refinement.can_refine_labeled_lanes(graph);
  // No route has changed yet, so nothing needs restoring. An ended context is reported ahead of
  // the query's own error, and an error other than a stage not built skips the whole refinement
  // and counts as success.
  if (!lanes.ok()) {
    if (base::Error err = ctx.Err()) return err;
    if (base::Is(lanes.error(), engine::ErrStageNotBuilt)) return lanes.error();
    return base::Ok();
  }
  // From here on every way out puts the saved routes back unless the
  // refined ones were kept.
  const std::vector<geo::Route> original = SaveRoutes(graph);
  // Two copies are needed: NoWorse swaps through `saved`, which can end up holding the refined
  // routes, while `original` stays untouched for the comparison and the final restore.
  std::vector<geo::Route> saved = original;
  base::Error failure;
  bool kept = false;
  try {
    base::Result<void> refined = RunRefinements(ctx, graph, seams, has_hierarchy, *lanes);
    if (!refined.ok()) {
      failure = refined.error();
    } else if (SameRoutes(graph, original)) {
      kept = true;  // nothing changed: no inspection
    } else {
      base::Result<bool> no_worse = NoWorse(ctx, graph, seams, saved);
      if (!no_worse.ok()) failure = no_worse.error();
      kept = no_worse.ok() && *no_worse;
    }
  } catch (const panic::InvariantViolation&) {
    // A fault can leave some routes refined and others not. Clearing `kept` sends the graph
    // through the restore below, and the empty error lets the call succeed with the old routes.
    kept = false;
    failure = base::Error();
  }
  // Read after the work, so a context that ended during the last inspection also undoes routes
  // that had already been accepted.
  base::Error ctx_err = ctx.Err();
  if (!kept || ctx_err) RestoreRoutes(graph, original);
  if (ctx_err) return ctx_err;
  // A stage that is not built is reported, as the layout entries report it;
  // other failures only undo the refinement.
  if (failure && base::Is(failure, engine::ErrStageNotBuilt)) return failure;
  return base::Ok();
}

}  // namespace vela::velaostrellayout
