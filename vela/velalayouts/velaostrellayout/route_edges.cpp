// The route-only entry: translate keeping all geometry, route the chosen
// edges, refine them on small plain graphs, write their routes back.
#include "vela/velalayouts/velaostrellayout/route_edges.h"

#include <unordered_map>
#include <unordered_set>

#include "base/text/quote.h"
#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/route_edges_internal.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {

namespace route_edges_detail {

constexpr std::string_view kStage = "edge routing";

// The engine edges of the requested board edges, in request order.
base::Result<std::vector<layoutgraph::Edge*>> SelectEdges(
    const layoutgraph::Graph& engine, const Translation& t,
    std::span<velagraph::Edge* const> requested) {
  // Joining a board edge to its engine edge takes two steps: the board pointer gives an ID through
  // t.edge_ids, and the ID gives the engine edge through this map. Should two engine edges carry
  // the same ID, emplace keeps the first.
  std::unordered_map<int64_t, layoutgraph::Edge*> by_id;
  by_id.reserve(engine.edges.size());
  for (layoutgraph::Edge* e : engine.edges) by_id.emplace(e->id, e);
  std::vector<layoutgraph::Edge*> selected;
  selected.reserve(requested.size());
  for (const velagraph::Edge* e : requested) {
    if (e == nullptr) return base::Error::New("cannot route a nil Vela edge");
    auto id = t.edge_ids.find(e);
    // by_id.end() stands for both misses, an edge that translation did not bind and an ID that the
    // engine graph does not hold, so one test below covers them.
    auto edge = id == t.edge_ids.end() ? by_id.end() : by_id.find(id->second);
    if (edge == by_id.end()) {
      return base::Errorf("could not find edge %s in graph", base::Quote(e->AbsID()));
    }
    selected.push_back(edge->second);
  }
  return selected;
}

// Routing and refinement are handed the local engine graph, not the board. Their outcome becomes a
// patch that CommitRoutePatch applies as the last step, so an error in any earlier step returns
// before the commit. Keep new fallible work above that call.
base::Error Route(const base::Context& caller, velagraph::Graph* graph,
                  std::span<velagraph::Edge* const> edges, const engine::StageSeams& seams) {
  if (base::Error err = ValidateRequestedD2Edges(graph, edges)) return err;
  layoutgraph::Graph engine;
  base::Result<Translation> t = TranslateGraph(&caller, graph, &engine, /*keep_geometry=*/true);
  if (!t.ok()) return t.error();
  base::Result<std::vector<layoutgraph::Edge*>> selected = SelectEdges(engine, *t, edges);
  if (!selected.ok()) return selected.error();
  // The router's helper tasks stop with the call: its context can always
  // be cancelled.
  base::Context ctx = caller;
  base::CancelFunc cancel;
  // A caller's context that can already end is used as it is and `cancel` stays empty, which is
  // why the destructor below tests it before calling.
  if (!caller.CanBeDone()) {
    base::CancellableContext derived = base::WithCancel(caller);
    ctx = derived.ctx;
    cancel = derived.cancel;
  }
  // Cancels on every way out, including the early returns and an invariant fault unwinding to
  // RecoverAsError. It refers to `cancel` by reference, so it has to be declared after it and is
  // destroyed before it.
  struct CancelOnExit {
    base::CancelFunc& cancel;
    ~CancelOnExit() {
      if (cancel) cancel();
    }
  } cancel_on_exit{cancel};
  base::Result<void> routed = seams.routing.route_edges(&ctx, &engine, *selected,
                                                        kRouteOnlyWorkBudget, kRouteOnlyOvgLimits);
  if (!routed.ok()) return PreferContextError(&caller, kStage, routed.error());
  // The size and style switch reads the board graph, while the refinement changes the engine
  // graph. Only the fan-lane step runs here, limited to the selected edges. It needs no saved
  // routes to fall back on, because a failure returns before anything is committed.
  if (SupportsRouteRefinements(*graph)) {
    base::Result<void> refined = seams.refinement.refine_ordinary_fan_lanes(ctx, engine, *selected);
    if (!refined.ok()) return PreferContextError(&caller, kStage, refined.error());
  }
  base::Result<VelaPatch> patch = BuildRoutePatch(&caller, graph, *t, *selected);
  if (!patch.ok()) return PreferContextError(&caller, kStage, patch.error());
  base::Result<void> committed = CommitRoutePatch(&caller, std::move(*patch));
  return committed.ok() ? base::Error() : committed.error();
}

}  // namespace route_edges_detail

// Goes from the cheap tests to the costly ones: the request's size, its null and repeated entries,
// the two counts, and last membership. An empty request passes as long as the graph is within its
// own limit.
base::Error ValidateRequestedD2Edges(const velagraph::Graph* graph,
                                     std::span<velagraph::Edge* const> edges) {
  // Tested before the set below reserves room, so an oversized request does not cause an
  // allocation of its size.
  if (static_cast<int64_t>(edges.size()) > kMaxRequestedEdges) {
    return base::Errorf("requested Vela edge count exceeds limit %d", kMaxRequestedEdges);
  }
  std::unordered_set<const velagraph::Edge*> requested;
  requested.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i] == nullptr) return base::Errorf("requested Vela edge %d is nil", i);
    // insert reports false when the pointer is already held. Positions count from 0, so the
    // request {a, b, a} fails naming edge 2.
    if (!requested.insert(edges[i]).second) {
      return base::Errorf("requested Vela edge %d is repeated", i);
    }
  }
  if (graph == nullptr) return base::Error();  // translation refuses it next
  if (static_cast<int64_t>(graph->edges.size()) > kMaxVelaEdges) {
    return base::Errorf("Vela edge count exceeds limit %d", kMaxVelaEdges);
  }
  // The requested edges are distinct by now, so a request for 3 edges of a 2-edge graph must
  // include a stranger. It is refused here without building the member set.
  if (graph->edges.size() < edges.size()) {
    return base::Errorf("requested Vela edge count %d exceeds graph edge count %d", edges.size(),
                        graph->edges.size());
  }
  // Membership goes by pointer: a copy of an edge with equal content is not in the graph. A null
  // entry in the graph's own list matches nothing, since null requests were refused above.
  std::unordered_set<const velagraph::Edge*> members(graph->edges.begin(), graph->edges.end());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (members.count(edges[i]) == 0) {
      return base::Errorf("requested Vela edge %d is not in the graph", i);
    }
  }
  return base::Error();
}

// The null context is tested inside the body, before the dereference that Route's reference
// parameter needs. Only an InvariantViolation is turned into an error here; any other exception
// passes through to the caller.
base::Error RouteEdgesWith(const base::Context* ctx, velagraph::Graph* graph,
                           std::span<velagraph::Edge* const> edges,
                           const engine::StageSeams& seams) {
  return RecoverAsError(route_edges_detail::kStage, [&]() -> base::Error {
    if (ctx == nullptr) return base::Error::New("OSTREL edge routing requires a context");
    return route_edges_detail::Route(*ctx, graph, edges, seams);
  });
}

base::Error RouteEdges(const base::Context& ctx, velagraph::Graph& graph,
                       const std::vector<velagraph::Edge*>& edges) {
  return RouteEdgesWith(&ctx, &graph, edges, engine::BuiltInStages().seams);
}

}  // namespace vela::velaostrellayout
