/*
 * Lays out one graph by running a table of stages over a private copy. Layout clones the input and
 * hands the copy to RunLayout, which builds the Pipeline record, applies the switches and starts
 * RunAllStages. That loop polls the context around each stage and checks the layout's extent after
 * it. Stages share state only through the record, and RunGraphRouting is the one that calls back
 * into it, through the observers. An overflow leaves a flag in the record that Layout reads to
 * decide on its single retry.
 */
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"

#include <utility>

#include "base/format/format.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::engine {
namespace pipeline_detail {

constexpr std::string_view kTransactionBudget = "AutolayoutTransactions";

// Runs `cancel` when the scope ends.
struct CancelOnExit {
  // May be empty: RunLayout fills it only when it derives a cancellable context of its own.
  base::CancelFunc cancel;
  ~CancelOnExit() {
    if (cancel) cancel();
  }
};

// The entry checks that Layout and RunLayout share.
base::Result<void> CheckEntry(const base::Context* ctx, const Graph* graph) {
  // The null test comes first because the next line calls through the pointer. A context that is
  // already done is reported before a null graph.
  if (ctx == nullptr) return base::Errorf("OSTREL Autolayout requires a context");
  if (base::Error err = ctx->Err()) return base::Errorf("Autolayout: %w", err);
  if (graph == nullptr) return base::Errorf("OSTREL Autolayout requires a graph");
  return base::Ok();
}

// The dimension check after a stage: a layout past kMaxLayoutDimension on
// either axis is a broken invariant of the stages; exactly the limit passes.
base::Result<void> CheckDimensions(Pipeline& run, std::string_view stage) {
  layoutgraph::Corners bounds = run.graph->BoundingBox();
  // Without both corners there is no extent to measure, so a graph with nothing placed passes.
  if (!bounds.top_left || !bounds.bottom_right) return base::Ok();
  double width = bounds.bottom_right->x - bounds.top_left->x;
  double height = bounds.bottom_right->y - bounds.top_left->y;
  // Written as a passing test, so a NaN extent, which compares false, is refused too. A box from x
  // = -200 to 29800 is exactly 30000 wide and passes; one ending at 29801 fails.
  if (width <= kMaxLayoutDimension && height <= kMaxLayoutDimension) return base::Ok();
  // Set only on overflow, so errors of other kinds never lead Layout to retry.
  run.retry_split_join = run.hierarchy_discovery.used_directed_split_join;
  return invariant::Errorf("Dimensions w:%v, h:%v reached after stage %v", width, height, stage);
}

}  // namespace pipeline_detail

using pipeline_detail::CheckEntry;

// The two generators start from the same seed but advance separately, so draws made during
// hierarchy placement do not shift the sequence that other stages see.
Pipeline::Pipeline(Graph* run_graph, int64_t run_seed, bool keep_snapshots,
                   const StageSeams& run_seams)
    : graph(run_graph),
      seed(run_seed),
      random(run_seed),
      hierarchy_random(run_seed),
      store_snapshots(keep_snapshots),
      seams(&run_seams) {
  // Points into this same object, so a Pipeline must stay where it was built; a copied or moved
  // one would still refer to the old generator. RunLayout therefore keeps it on the heap and
  // passes on the pointer.
  hierarchy_placement.random = &hierarchy_random;
}

// An error from a stage ends the run at once and leaves the graph as far as that stage got, which
// is why Layout works on a copy.
base::Result<void> Pipeline::RunAllStages(const base::Context& parent) {
  layoutgraph::ContextWithGuard guarded =
      TRY(layoutgraph::EnsureTransactionWorkGuard(&parent, pipeline_detail::kTransactionBudget));
  const base::Context& ctx = guarded.context;
  const std::vector<PipelineStage>& table = stages ? *stages : StandardStages();
  // A non-empty vector is the signal to time the stages; a wrong length is corrected to one zero
  // entry per row.
  bool timed = !stage_durations.empty();
  if (timed && stage_durations.size() != table.size()) {
    stage_durations.assign(table.size(), std::chrono::nanoseconds(0));
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const PipelineStage& stage = table[i];
    if (base::Error err = ctx.Err()) return base::Errorf("%s: %w", stage.name, err);
    // The reset waits until the first context poll has passed, so a run cancelled beforehand
    // leaves clusters and routes untouched.
    if (i == 0) {
      TRY(seams->grouping.reset_clusters(*graph));
      ResetFullLayoutRouteState();
    }
    auto started = std::chrono::steady_clock::now();
    TRY(stage.run(*this, ctx));
    // Catches a stage that returned success although the context ended while it ran.
    if (base::Error err = ctx.Err()) return base::Errorf("%s: %w", stage.name, err);
    // Reached only on success, so a failed stage keeps a zero duration. The reset and the
    // dimension check are not counted.
    if (timed) stage_durations[i] = std::chrono::steady_clock::now() - started;
    TRY(pipeline_detail::CheckDimensions(*this, stage.name));
  }
  return base::Ok();
}

void Pipeline::ResetFullLayoutRouteState() {
  for (Edge* edge : graph->edges) {
    if (edge == nullptr) continue;
    edge->points.clear();
    // A label with a fixed position keeps both its position and its percentage. For other edges
    // the percentage returns to 0, and the position is cleared only if it is an unlocked one.
    if (edge->label == nullptr || !edge->label->PositionFixed()) {
      edge->label_percentage = 0;
      if (edge->label != nullptr && label::IsUnlocked(edge->label->position)) {
        edge->label->position = label::kUnset;
      }
    }
    edge->is_curve = false;
  }
  graph->ResetPlacementCosts();
}

base::Result<void> Pipeline::RunGraphRouting(const base::Context& ctx,
                                             std::optional<int64_t> work_limit) {
  if (graph == nullptr) return base::Errorf("OSTREL EdgeRouting requires a graph");
  // A routing that fails leaves the snapshots and the completion flag as
  // they were.
  std::vector<RoutingSnapshot> remembered_snapshots = snapshots;
  bool remembered_complete = edge_routing_complete;
  // Moves the remembered snapshots back, so it may run only once per call. The catch branch
  // rethrows and thus never reaches the second call below.
  auto restore = [&] {
    snapshots = std::move(remembered_snapshots);
    edge_routing_complete = remembered_complete;
  };
  std::optional<RoutingSnapshotObserver> snapshot_observer;
  // The run itself observes by default; with snapshots on, the local observer takes its place.
  // That observer lives until this function returns, so routing must not keep the pointer.
  SubgraphRouteObserver* subgraph_observer = this;
  if (store_snapshots) {
    snapshot_observer.emplace(this, ctx);
    subgraph_observer = &*snapshot_observer;
  }
  RouteGraphRequest request{force_reroute, edge_routing_complete, subgraph_observer, this,
                            work_limit.value_or(kEdgeRoutingWorkLimit)};
  base::Result<bool> complete = [&]() -> base::Result<bool> {
    try {
      return seams->routing.route_graph(ctx, graph, request);
    } catch (...) {
      restore();
      throw;
    }
  }();
  if (!complete.ok()) {
    restore();
    return complete.error();
  }
  // The returned value has the last word, even if RoutingCompleted set the flag during the call.
  edge_routing_complete = *complete;
  return base::Ok();
}

// Used while snapshots are off: ones already held would describe routes older than the sub-graph
// just routed.
base::Result<void> Pipeline::SubgraphRouted(const routing::OVG&) {
  snapshots.clear();
  return base::Ok();
}

void Pipeline::RoutingCompleted() { edge_routing_complete = true; }

base::Result<void> RoutingSnapshotObserver::SubgraphRouted(const routing::OVG& ovg) {
  // Old snapshots go when the first sub-graph arrives, not when routing starts, so a pass that
  // reports no sub-graph keeps those of the pass before it.
  if (!started) {
    pipeline->snapshots.clear();
    started = true;
  }
  base::Result<RoutingSnapshot> snapshot =
      NewRoutingSnapshot(ctx, ovg, *pipeline->graph, *pipeline->seams);
  if (!snapshot.ok()) return base::Errorf("copy edge-routing snapshot: %w", snapshot.error());
  pipeline->snapshots.push_back(std::move(*snapshot));
  return base::Ok();
}

base::Result<RoutingSnapshot> NewRoutingSnapshot(const base::Context& ctx,
                                                 const routing::OVG& subgraph, const Graph& graph,
                                                 const StageSeams& seams) {
  RoutingSnapshot snapshot;
  snapshot.ovg = TRY(seams.routing.copy_visibility_graph(subgraph));
  // The whole graph is cloned for each sub-graph, so later stages can move nodes and edges without
  // altering the snapshot.
  snapshot.graph = TRY(layoutgraph::Clone(&ctx, &graph));
  return snapshot;
}

// Changes the caller's graph in place. The returned record points at that graph and at
// `stages.seams`, so both must outlive it.
RunOutcome RunLayout(const base::Context* ctx, Graph* graph, const PortLengths& reservations,
                     int64_t seed, const RunOptions& options, const Stages& stages) {
  if (base::Result<void> entry = CheckEntry(ctx, graph); !entry.ok()) return {{}, entry.error()};
  if (options.validate) {
    base::Result<void> valid =
        layoutgraph::ValidateEngineGraphWith(ctx, "Autolayout", graph, !graph->shared_input);
    if (!valid.ok()) return {{}, valid.error()};
  }
  // Success without a record: callers must test `run` before reading it.
  if (graph->nodes.empty()) return {};
  base::Context run_ctx = *ctx;
  pipeline_detail::CancelOnExit cancel_on_exit;
  if (!run_ctx.CanBeDone()) {
    auto [cancellable, cancel] = base::WithCancel(run_ctx);
    run_ctx = cancellable;
    cancel_on_exit.cancel = cancel;
  }
  const StageSeams& seams = stages.seams;
  if (!reservations.empty()) {
    if (base::Result<void> r = seams.placement.reserve_port_lengths(*graph, reservations);
        !r.ok()) {
      return {{}, r.error()};
    }
  }
  // From here on, errors are returned together with the record, because Layout needs its retry
  // flag.
  auto run = std::make_unique<Pipeline>(graph, seed, options.store_snapshots, seams);
  run->stages = stages.table;
  if (options.switches.separate_loop_corners) {
    base::Result<void> corners = seams.quality.enable_separate_corners(run_ctx, *graph);
    if (!corners.ok()) return {std::move(run), corners.error()};
    run->hierarchy_placement.clear_loop_ranks = true;
  }
  run->hierarchy_placement.compact_spacing = options.switches.compact_spacing;
  run->hierarchy_discovery.skip_directed_split_joins = options.switches.skip_directed_split_joins;
  if (options.time_stages) {
    size_t rows = run->stages ? run->stages->size() : StandardStages().size();
    // Sizing the vector is what switches timing on in RunAllStages.
    run->stage_durations.assign(rows, std::chrono::nanoseconds(0));
  }
  base::Result<void> result = run->RunAllStages(run_ctx);
  return {std::move(run), result.error()};
}

base::Result<std::unique_ptr<Graph>> Layout(const base::Context* ctx, const Graph* graph,
                                            const PortLengths& reservations, int64_t seed,
                                            const LayoutSwitches& switches, const Stages& stages) {
  TRY(CheckEntry(ctx, graph));
  // Taken outside the loop so that the first attempt and the retry draw on one budget.
  layoutgraph::ContextWithGuard guarded =
      TRY(layoutgraph::EnsureTransactionWorkGuard(ctx, pipeline_detail::kTransactionBudget));
  const base::Context& run_ctx = guarded.context;
  RunOptions options{switches};
  // At most one retry: skipping is on after it.
  while (true) {
    // Each attempt needs a fresh clone, since a failed run leaves its copy partly laid out.
    base::Result<std::unique_ptr<Graph>> copy = layoutgraph::Clone(&run_ctx, graph);
    if (!copy.ok()) {
      // A cancelled context is reported in preference to whatever error the clone gave.
      if (base::Error err = run_ctx.Err()) return base::Errorf("Autolayout: %w", err);
      return copy.error();
    }
    RunOutcome outcome = RunLayout(&run_ctx, copy->get(), reservations, seed, options, stages);
    if (!outcome.error) {
      if (base::Error err = run_ctx.Err()) return base::Errorf("Autolayout: %w", err);
      return std::move(*copy);
    }
    // With compact spacing on there is no retry. Otherwise an overflow of, say, 31000 units after
    // a directed split/join runs again with the same seed and skipping on; if that overflows too,
    // this test fails and its error is returned.
    if (outcome.run && outcome.run->retry_split_join &&
        !options.switches.skip_directed_split_joins && !options.switches.compact_spacing) {
      options.switches.skip_directed_split_joins = true;
      continue;
    }
    return outcome.error;
  }
}

}  // namespace vela::engine
