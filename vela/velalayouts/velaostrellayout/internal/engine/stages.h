#pragma once
// The seams between the layout core and the engine's stages: every
// operation of placement, grouping, hierarchy, routing, route refinement,
// labels, quality and packing that the core calls goes through one named
// function of a `StageSeams` record, and `Stages` bundles the seams with the
// stage table one run uses. A stage that is not built yet keeps the seam's
// built-in form, which fails with "<package>.<Operation>: stage not built"
// wrapping ErrStageNotBuilt: nothing is skipped or faked.
//
//   engine::Stages stages;  // every seam not built, the standard table
//   stages.seams.placement.place = [](const base::Context&, layoutgraph::Graph& g,
//                                     int64_t seed) { return GridPlace(g, seed); };
//   stages.table = std::vector<engine::PipelineStage>{{"NodePlacement", PlaceRow}};
//   auto laid_out = engine::Layout(&ctx, &graph, {}, seed, {}, stages);
//
// Callers pass their `Stages` per call (tests and benchmarks their own);
// there is no process-wide hook to replace a stage. A `Stages` value is
// only read while runs use it, so one value may serve concurrent runs as
// long as its functions are safe to call from several tasks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::limits {
class Random;
}
namespace vela::routing {
// The orthogonal visibility graph of one routed sub-graph; defined by the
// router.
struct OVG;
}  // namespace vela::routing

namespace vela::engine {

// Wrapped by the error of every seam whose stage is not built.
inline const base::Error& ErrStageNotBuilt = base::Error::Sentinel("stage not built");

// "<package>.<operation>: stage not built", wrapping ErrStageNotBuilt.
base::Error StageNotBuilt(std::string_view package, std::string_view operation);

using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;

// Node ID → the least length a port side must have.
using PortLengths = std::unordered_map<int64_t, double>;
using EdgeIDSet = std::unordered_set<int64_t>;

// What one seed's placement may try and what it found it could do. The
// placement stages read and fill the record that the seed's context
// carries (kOrientationTrial).
struct OrientationTrial {
  bool turn_sources = false;
  bool source_eligible = false;
  bool distinct_directions = false;
  bool direction_eligible = false;
};
inline const base::ContextKey<std::shared_ptr<OrientationTrial>> kOrientationTrial{
    "ostrel orientation trial"};
// The trial record the context carries, or null.
OrientationTrial* OrientationTrialOf(const base::Context& ctx);

// The layered layout's discovery switches of one run.
struct HierarchyDiscovery {
  bool skip_directed_split_joins = false;  // input
  bool used_directed_split_join = false;   // output
};
// The layered layout's placement settings of one run; `random` is the
// run's second generator, seeded like the first.
struct HierarchyPlacement {
  limits::Random* random = nullptr;
  bool compact_spacing = false;
  bool clear_loop_ranks = false;
};

// The router's observers.
class SubgraphRouteObserver {
 public:
  virtual ~SubgraphRouteObserver() = default;
  virtual base::Result<void> SubgraphRouted(const routing::OVG& ovg) = 0;
};
class RouteCompletionObserver {
 public:
  virtual ~RouteCompletionObserver() = default;
  virtual void RoutingCompleted() = 0;
};

// One full routing of a graph.
struct RouteGraphRequest {
  bool force_reroute = false;
  bool routing_complete = false;
  SubgraphRouteObserver* subgraph_observer = nullptr;
  RouteCompletionObserver* completion_observer = nullptr;
  int64_t work_limit = 0;
};

// Limits of one visibility-graph build.
struct OvgBuildLimits {
  uint64_t intersection_candidates = 0;
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint64_t work = 0;
};

// The quality score of a positioned graph.
struct Evaluation {
  double penalty = 0;
  double area = 0;
};

// The inspection report, in the order the report lists its measures.
struct InspectionReport {
  int64_t overlaps = 0;
  int64_t intrusions = 0;
  int64_t label_overlaps = 0;
  int64_t crossings = 0;
  double contacts = 0;
  double detour = 0;
  double route_length = 0;
};

// One pair of conflicting self-loops, by node IDs, with its count.
struct LoopConflict {
  int64_t first = 0;
  int64_t second = 0;
  int64_t count = 0;
};
struct LoopInspection {
  std::vector<LoopConflict> conflicts;
  int64_t loop_conflicts = 0;
  bool incomplete = false;
};

// Seam shapes. Operations that have no result of their own still answer a
// Result, so that a stage that is not built can refuse.
using GraphEdit = std::function<base::Result<void>(Graph& graph)>;
using GraphStep = std::function<base::Result<void>(const base::Context& ctx, Graph& graph)>;
using GraphMove = std::function<base::Result<bool>(const base::Context& ctx, Graph& graph)>;
using LimitedGraphStep =
    std::function<base::Result<void>(const base::Context& ctx, Graph& graph, int64_t work_limit)>;

// Placement stages.
struct PlacementSeams {
  std::function<base::Result<void>(Graph& graph, const PortLengths& lengths)> reserve_port_lengths;
  GraphEdit prescale;
  GraphEdit prepare;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph, int64_t seed)> place;
  GraphStep swap;
  GraphStep transpose_all;
  GraphStep align;
  std::function<base::Result<bool>(const base::Context& ctx, Graph& graph, bool replay_noops)>
      normalize_gaps;
  GraphMove optimize_clusters;
  GraphStep balance_symmetry;
  GraphMove equidistance;
  GraphMove dejitter;
  GraphEdit normalize;

  PlacementSeams();
};

// Structure recognition.
struct GroupingSeams {
  GraphEdit reset_clusters;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph, limits::Random& random)>
      add_sequences;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph, int64_t seed,
                                   limits::Random& random)>
      add_clusters;
  GraphStep add_hubs;
  LimitedGraphStep preprocess_trees;
  GraphEdit cleanup;
  std::function<base::Result<EdgeIDSet>(const base::Context& ctx, const Graph& input,
                                        const Graph& result)>
      sequence_defining_edges;

  GroupingSeams();
};

// Layered layout.
struct HierarchySeams {
  std::function<base::Result<std::vector<Node*>>(Graph& graph)> candidates;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph,
                                   HierarchyDiscovery& discovery, Node* parent,
                                   std::span<Node* const> candidates)>
      assign;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph,
                                   HierarchyPlacement& placement, Node* parent)>
      place;
  std::function<base::Result<bool>(const base::Context& ctx, Graph& graph, limits::Random& random)>
      place_compound;
  // A new graph with centred branches, or null when there is no candidate.
  std::function<base::Result<std::unique_ptr<Graph>>(const base::Context& ctx, Graph& graph)>
      centered_branch_candidate;
  std::function<base::Result<bool>(const base::Context& ctx, Graph& graph,
                                   const std::unordered_map<int64_t, int64_t>& declaration_order)>
      place_handoffs;

  HierarchySeams();
};

// Edge routing.
struct RoutingSeams {
  // Answers whether every edge is routed.
  std::function<base::Result<bool>(const base::Context& ctx, Graph* graph,
                                   const RouteGraphRequest& request)>
      route_graph;
  LimitedGraphStep crosshatch;
  GraphStep straight_edges_fallback;
  GraphStep reorder_duplicates;
  std::function<base::Result<void>(const base::Context* ctx, Graph* graph,
                                   std::span<Edge* const> selected, int64_t work_budget,
                                   const OvgBuildLimits& limits)>
      route_edges;
  // A faithful deep copy of a visibility graph.
  std::function<base::Result<std::shared_ptr<routing::OVG>>(const routing::OVG& ovg)>
      copy_visibility_graph;

  RoutingSeams();
};

// Route refinement over finished routes.
struct RefinementSeams {
  LimitedGraphStep simplify_edge_routes;
  LimitedGraphStep swap_edge_ports;
  LimitedGraphStep balance_edge_segments;
  LimitedGraphStep fix_cluster_edge_branching;
  LimitedGraphStep trace_edges_to_shape_border;
  GraphStep nudge_edge_channels;
  GraphStep shortcut_edge_routes;
  GraphStep refine_crowded_tree_face;
  std::function<base::Result<bool>(const Graph& graph)> can_refine_labeled_lanes;
  GraphEdit refine_labeled_lanes;
  GraphStep refine_hierarchy_corridors;
  GraphStep refine_hierarchy_fan_ports;
  GraphStep refine_ordinary_label_routes;
  GraphStep refine_ordinary_detours;
  std::function<base::Result<void>(const base::Context& ctx, Graph& graph,
                                   std::span<Edge* const> edges)>
      refine_ordinary_fan_lanes;

  RefinementSeams();
};

// Labels, self-loops and quality.
struct QualitySeams {
  LimitedGraphStep place_labels;
  GraphStep enable_separate_corners;
  std::function<base::Result<Evaluation>(const base::Context& ctx, const Graph& graph,
                                         int64_t work_limit)>
      evaluate;
  std::function<base::Result<InspectionReport>(const base::Context& ctx, const Graph& graph)>
      inspect;
  std::function<base::Result<LoopInspection>(const base::Context& ctx, const Graph* graph)>
      inspect_loop_clearance;

  QualitySeams();
};

// Packing and sub-graph combination.
struct PackingSeams {
  GraphStep pack;  // with no options

  PackingSeams();
};

// Every seam the core calls; a default-made record has every one in its
// built-in form.
struct StageSeams {
  PlacementSeams placement;
  GroupingSeams grouping;
  HierarchySeams hierarchy;
  RoutingSeams routing;
  RefinementSeams refinement;
  QualitySeams quality;
  PackingSeams packing;
};

struct Pipeline;

// One named stage of a run: the operation takes the run record and the
// run's context.
struct PipelineStage {
  std::string name;
  std::function<base::Result<void>(Pipeline& run, const base::Context& ctx)> run;
};

// The seams and stage table of one call.
struct Stages {
  StageSeams seams;
  // The rows to run; absent means the standard 37-row table.
  std::optional<std::vector<PipelineStage>> table;
};

// The stages this build has: the standard table over the seams of the
// stages that are built.
const Stages& BuiltInStages();

}  // namespace vela::engine
