#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/errors/error.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight_walk.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/topology_checks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace preflight_detail {

using namespace preflight_walk;

typedpool::Pool<PreflightScratch>& PreflightPool() {
  static typedpool::Pool<PreflightScratch> pool(
      [] { return std::make_unique<PreflightScratch>(); });
  return pool;
}

// The container, effective container and ancestry chains of every node the
// walk met. When it met no cluster and no sequence, no node has one: the
// three relations are the same one, so the second and third checks would
// walk the same chains to the same end and charge what the first charged.
base::Result<void> ValidateParentChains(limits::WorkGuard& guard, const SlotFunction& slot,
                                        const PreflightScratch& scratch) {
  const std::span<Node* const> nodes = scratch.node_queue;
  int64_t before = guard.Used();
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "container parent",
                                 ParentRelation::kContainer, scratch.container_depth));
  if (scratch.cluster_queue.empty() && scratch.sequence_queue.empty()) {
    int64_t steps = guard.Used() - before;
    return steps == 0 ? base::Ok() : guard.Add(2 * steps);
  }
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "effective container parent",
                                 ParentRelation::kEffectiveContainer));
  return ValidateNodeParentRelation(&guard, slot, nodes, "ancestry parent",
                                    ParentRelation::kAncestry);
}

// Map mode's lists by arena index, all free: as long as the graph's arena
// has records, up to a bound from the lists the graph holds, so a small
// graph in a large arena does not clear a long list. Records past them go
// to the tables.
void SizeIndexLists(const Graph& graph, PreflightScratch& scratch) {
  auto bound = [](size_t records, size_t listed) { return std::min(records, 4 * listed + 1024); };
  const Arena& arena = graph.arena();
  scratch.node_by_index.assign(
      std::min<size_t>(bound(arena.NodeCount(), graph.nodes.size()), Node::kNoArenaIndex), -1);
  scratch.edge_by_index.assign(bound(arena.EdgeCount(), graph.edges.size()), -1);
}

// The walk, then the parent chains, the containment forest and the tree
// forest.
template <bool kSlots>
base::Result<void> CheckGraph(const Graph& graph, limits::WorkGuard& guard,
                              PreflightScratch& scratch) {
  Walk<kSlots> walk(scratch, guard);
  if (!walk.RootScan(graph) || !walk.Drain()) return walk.TakeError();
  walk.Settle();
  const SlotFunction slot = walk.Slots();
  TRY(ValidateParentChains(guard, slot, scratch));
  if (walk.ForestFollowsContainers(graph)) {
    TRY(guard.Add(walk.ContainerChildSteps()));
  } else {
    TRY(ValidateDescendants(graph, scratch.node_queue, slot, &guard, scratch.descendants));
  }
  TRY(ValidateTreeForest(graph, scratch.tree_queue, &guard));
  return guard.Check();
}

}  // namespace preflight_detail

base::Result<void> ValidateEngineGraphWith(const base::Context* ctx, std::string_view location,
                                           const Graph* graph, bool use_slots) {
  using namespace preflight_detail;
  if (graph == nullptr) return base::Error::New("OSTREL engine requires a graph");
  limits::WorkGuard guard = TRY(limits::WorkGuard::New(ctx, location, kPreflightWorkLimit));
  guard.SetLimit(kPreflightWorkLimit);
  typedpool::Lease<PreflightScratch> scratch(PreflightPool());
  // Room for what the lists name, so the queues do not grow by copying.
  const size_t nodes = std::min(graph->nodes.size(), static_cast<size_t>(kMaxNodes));
  scratch->node_queue.reserve(nodes);
  scratch->container_depth.reserve(nodes);
  scratch->edge_queue.reserve(std::min(graph->edges.size(), static_cast<size_t>(kMaxEdges)));
  if (!use_slots) SizeIndexLists(*graph, *scratch);
  if (use_slots) return CheckGraph<true>(*graph, guard, *scratch);
  return CheckGraph<false>(*graph, guard, *scratch);
}

base::Result<void> ValidateSubgraphCombination(const base::Context* ctx,
                                               std::span<const Graph* const> graphs) {
  using namespace preflight_detail;
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(ctx, "CombineSubgraphs", kPreflightWorkLimit));
  guard.SetLimit(kPreflightWorkLimit);
  PreflightScratch scratch;  // made for the run
  Walk<false> walk(scratch, guard, kCombineTexts);
  if (!walk.CombineRootScan(graphs) || !walk.Drain()) return walk.TakeError();
  walk.Settle();
  TRY(ValidateParentChains(guard, walk.Slots(), scratch));
  return guard.Check();
}

base::Result<void> ValidateEngineGraph(const base::Context* ctx, std::string_view location,
                                       const Graph* graph) {
  using namespace preflight_detail;
  return ValidateEngineGraphWith(ctx, location, graph, graph == nullptr || !graph->shared_input);
}

base::Result<void> Validate(const base::Context* ctx, std::string_view location,
                            const Graph* graph) {
  using namespace preflight_detail;
  return ValidateEngineGraph(ctx, location, graph);
}

}  // namespace vela::layoutgraph
