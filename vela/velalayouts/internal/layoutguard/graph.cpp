/*
 * Refuses a graph that is too large or too densely joined, going from the cheapest test to the
 * dearest. Sizes come first, then a walk that proves both ends of the edges exist, and only then
 * the degree count, which uses those ends unchecked.
 */
#include "vela/velalayouts/internal/layoutguard/graph.h"

#include <algorithm>
#include <unordered_map>

#include "base/format/format.h"
#include "vela/velagraph/graph.h"

namespace vela::layoutguard {

base::Result<void> CheckGraph(const base::Context& ctx, std::string_view engine,
                              const velagraph::Graph* graph) {
  if (base::Error err = ctx.Err()) return err;
  if (graph == nullptr) return base::Errorf("%s layout requires a graph", engine);
  const size_t object_count = graph->objects.size();
  if (object_count > size_t{kMaxObjects}) {
    return base::Errorf("%s layout object count %d exceeds safe limit of %d", engine, object_count,
                        kMaxObjects);
  }
  const std::vector<velagraph::Edge*>& edges = graph->edges;
  if (edges.size() > size_t{kMaxEdges}) {
    return base::Errorf("%s layout edge count %d exceeds safe limit of %d", engine, edges.size(),
                        kMaxEdges);
  }
  // Every edge has both ends.
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i % kCancellationStride == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const velagraph::Edge* edge = edges[i];
    if (edge == nullptr || edge->src() == nullptr || edge->dst() == nullptr) {
      return base::Errorf("%s layout graph contains an edge without endpoints", engine);
    }
  }
  // Up to 256 edges pass whatever their shape, without building the degree map.
  if (edges.size() <= size_t{kInterconnectionThreshold}) return {};
  // Interconnection: each edge costs the smaller degree of its ends.
  std::unordered_map<const velagraph::Object*, int> degree;
  degree.reserve(object_count);
  for (const velagraph::Edge* edge : edges) {
    ++degree[edge->src()];
    ++degree[edge->dst()];
  }
  int work = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i % kCancellationStride == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    // The smaller degree keeps stars cheap: 300 edges from one hub to separate leaves cost 1 each,
    // 300 in all. 257 edges between the same two objects cost 257 each and are refused at the
    // 32nd.
    int cost = std::min(degree[edges[i]->src()], degree[edges[i]->dst()]);
    // Comparing with what is left, before adding, keeps the sum within the limit, and a total of
    // exactly 8192 passes.
    if (cost > kMaxInteractionWork - work) {
      return base::Errorf(
          "%s layout graph is too interconnected: edge interaction work exceeds safe limit of %d",
          engine, kMaxInteractionWork);
    }
    work += cost;
  }
  return {};
}

}  // namespace vela::layoutguard
