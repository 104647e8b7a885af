#pragma once
// `Layout`: one seed's layout of an engine graph. It clones the graph and
// runs a table of named stages over the copy (structure recognition,
// placement and compaction, packing, routing, route refinement, labels,
// normalisation), polling the context around every stage and refusing any
// layout that grows past 30,000 units on either axis. A run that overflowed
// after using a directed split/join is repeated once without them.
//
//   engine::Stages stages = MyStages();  // or engine::BuiltInStages()
//   std::unique_ptr<layoutgraph::Graph> laid_out =
//       TRY(engine::Layout(&ctx, &input, {}, seed, {}, stages));
//
// The input graph is only read (several seeds may lay out one shared input
// at once); each run owns its record and its copy. A run is one task; the
// stages may start tasks of their own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::engine {

// Units of the transaction guard one layout and its retry share.
inline constexpr int64_t kAutolayoutTransactionWorkLimit = 1000000000;
// Default work limit of a routing stage.
inline constexpr int64_t kEdgeRoutingWorkLimit = 660000000;
// Work limits the stage rows give their stages.
inline constexpr int64_t kPreprocessWorkLimit = 61440000;
inline constexpr int64_t kRoutePassWorkLimit = 50000000;
// A layout wider or taller than this after a stage is refused.
inline constexpr double kMaxLayoutDimension = 30000;

// The switches a caller of Layout chooses.
struct LayoutSwitches {
  bool compact_spacing = false;
  bool separate_loop_corners = false;
  bool skip_directed_split_joins = false;
};

// What a run kept of one routed sub-graph.
struct RoutingSnapshot {
  std::shared_ptr<routing::OVG> ovg;
  std::shared_ptr<const Graph> graph;
};

// One run: the graph it lays out (the caller's copy) and the state the
// stages hand each other.
struct Pipeline final : SubgraphRouteObserver, RouteCompletionObserver {
  Pipeline(Graph* run_graph, int64_t run_seed, bool keep_snapshots, const StageSeams& run_seams);

  Graph* graph = nullptr;
  int64_t seed = 0;
  limits::Random random;
  // The generator of hierarchy_placement, seeded like `random`.
  limits::Random hierarchy_random;
  HierarchyPlacement hierarchy_placement;
  HierarchyDiscovery hierarchy_discovery;
  bool retry_split_join = false;
  // The rows to run; absent means the standard table.
  std::optional<std::vector<PipelineStage>> stages;
  bool store_snapshots = false;
  std::vector<RoutingSnapshot> snapshots;
  std::vector<std::chrono::nanoseconds> stage_durations;
  bool force_reroute = false;
  bool edge_routing_complete = false;
  bool align_axes_needed = true;
  const StageSeams* seams = nullptr;

  // Runs every stage in order with the checks between them.
  base::Result<void> RunAllStages(const base::Context& ctx);
  // Routes the graph (work limit kEdgeRoutingWorkLimit when absent).
  base::Result<void> RunGraphRouting(const base::Context& ctx, std::optional<int64_t> work_limit);
  // Clears routes, free label places and curve flags before a full run.
  void ResetFullLayoutRouteState();

  base::Result<void> SubgraphRouted(const routing::OVG& ovg) override;
  void RoutingCompleted() override;
};

// Keeps a snapshot of every routed sub-graph of its run.
struct RoutingSnapshotObserver final : SubgraphRouteObserver {
  RoutingSnapshotObserver(Pipeline* run, base::Context routing_ctx)
      : pipeline(run), ctx(std::move(routing_ctx)) {}

  Pipeline* pipeline = nullptr;
  base::Context ctx;
  bool started = false;

  base::Result<void> SubgraphRouted(const routing::OVG& ovg) override;
};

// The standard 37 rows.
const std::vector<PipelineStage>& StandardStages();

// A laid-out copy of `graph`; the input is never changed.
base::Result<std::unique_ptr<Graph>> Layout(const base::Context* ctx, const Graph* graph,
                                            const PortLengths& reservations, int64_t seed,
                                            const LayoutSwitches& switches, const Stages& stages);

// What one run on the caller's graph left: its record (absent for a graph
// without nodes or when the run could not start) and its error.
struct RunOutcome {
  std::unique_ptr<Pipeline> run;
  base::Error error;
};
struct RunOptions {
  LayoutSwitches switches;
  bool validate = false;
  bool store_snapshots = false;
  bool time_stages = false;
};
RunOutcome RunLayout(const base::Context* ctx, Graph* graph, const PortLengths& reservations,
                     int64_t seed, const RunOptions& options, const Stages& stages);

// A copy of the visibility graph and of the run's graph.
base::Result<RoutingSnapshot> NewRoutingSnapshot(const base::Context& ctx,
                                                 const routing::OVG& subgraph, const Graph& graph,
                                                 const StageSeams& seams);

}  // namespace vela::engine
