// The routing weights and the edge-length cache of a graph, under cost_mu_.
#include <algorithm>
#include <limits>
#include <mutex>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::layoutgraph {

// The turn and crossing weights scale with MaxEdgeLength() times the edge count: with a length of
// 200 and 8 edges, a turn costs 200 * (8 * 0.125) = 200. LazyWeight calls this with cost_mu_ held
// exclusively, so nothing called from here may lock cost_mu_ again.
double Graph::ComputeWeight(Weight which) const {
  double m = MaxEdgeLength();
  double k = static_cast<double>(edges.size());
  switch (which) {
    case Weight::kTurn:
      return m * (k * 0.125);
    case Weight::kCrossing:
      return m * (k * 0.110592);
    case Weight::kNonCenterPort: {
      if (edges.empty()) return 0;
      // 0.042875 as the double whose bits are 3FA5F3B645A1CABF.
      double b = m * (k * 0.04287499999999999);
      double smallest = std::numeric_limits<double>::infinity();
      for (const Node* n : nodes) {
        if (n == nullptr || n->is_container) continue;
        smallest = std::min({smallest, n->box.width, n->box.height});
      }
      if (smallest == std::numeric_limits<double>::infinity()) return b;
      // A third of the smallest node side is the floor: with b = 8.575 and a smallest side of 60,
      // the result is 20.
      return std::max(b, smallest / 3);
    }
  }
  return 0;
}

// Zero in a field means not computed yet. A weight that comes out as 0, as for a graph without
// edges, is therefore computed again on each call.
double Graph::LazyWeight(Weight which) const {
  double* field = which == Weight::kTurn       ? &turn_cost_
                  : which == Weight::kCrossing ? &crossing_cost_
                                               : &non_center_port_cost_;
  {
    std::shared_lock lock(cost_mu_);
    if (*field != 0) return *field;
  }
  // A shared lock cannot be upgraded, so it is released first and the field is checked again under
  // the exclusive one.
  std::unique_lock lock(cost_mu_);
  if (*field != 0) return *field;  // another reader filled it meanwhile
  *field = ComputeWeight(which);
  return *field;
}

double Graph::TurnCost() const { return LazyWeight(Weight::kTurn); }

double Graph::CrossingCost() const { return LazyWeight(Weight::kCrossing); }

double Graph::NonCenterPortCost() const { return LazyWeight(Weight::kNonCenterPort); }

void Graph::ResetTurnCost() {
  std::unique_lock lock(cost_mu_);
  turn_cost_ = 0;
}

// Only a weight already computed is halved; a field still at 0 stays 0, and the next TurnCost()
// computes the full weight.
void Graph::HalveTurnCost() {
  std::unique_lock lock(cost_mu_);
  turn_cost_ = 0.5 * turn_cost_;
}

// Reads the raw fields without computing them, so a weight not yet computed is saved as 0 and is
// lazy again after RestoreRoutingCosts.
RoutingCostState Graph::RoutingCosts() const {
  std::shared_lock lock(cost_mu_);
  return {crossing_cost_, turn_cost_, non_center_port_cost_};
}

void Graph::RestoreRoutingCosts(const RoutingCostState& state) {
  std::unique_lock lock(cost_mu_);
  crossing_cost_ = state.crossing;
  turn_cost_ = state.turn;
  non_center_port_cost_ = state.non_center_port;
}

void Graph::ResetPlacementCosts() {
  std::unique_lock lock(cost_mu_);
  // Cleared in place, so everyone sharing this map sees it empty.
  if (edge_length_cache_) edge_length_cache_->clear();
  crossing_cost_ = 0;
  turn_cost_ = 0;
  non_center_port_cost_ = 0;
}

PlacementCostSnapshot Graph::SnapshotPlacementCosts() {
  std::shared_lock lock(cost_mu_);
  PlacementCostSnapshot snapshot;
  snapshot.graph = this;
  // Both the shared map and a copy of its contents are kept: Restore needs the first for identity
  // and the second for the entries.
  snapshot.cache_ref = edge_length_cache_;
  if (edge_length_cache_) snapshot.cache = *edge_length_cache_;
  snapshot.crossing_cost = crossing_cost_;
  snapshot.turn_cost = turn_cost_;
  snapshot.non_center_port_cost = non_center_port_cost_;
  return snapshot;
}

void PlacementCostSnapshot::Restore() const {
  if (graph == nullptr) return;
  std::unique_lock lock(graph->cost_mu_);
  if (cache_ref) {
    // The same map object: holders of a reference never see a stale copy.
    cache_ref->clear();
    if (cache) cache_ref->insert(cache->begin(), cache->end());
  }
  graph->edge_length_cache_ = cache_ref;
  graph->crossing_cost_ = crossing_cost;
  graph->turn_cost_ = turn_cost;
  graph->non_center_port_cost_ = non_center_port_cost;
}

// The flag tells a miss from a cached cost of 0.
std::pair<double, bool> Graph::LookupEdgeLengthCost(uint64_t key) const {
  std::shared_lock lock(cost_mu_);
  if (!edge_length_cache_) return {0, false};
  auto it = edge_length_cache_->find(key);
  if (it == edge_length_cache_->end()) return {0, false};
  return {it->second, true};
}

void Graph::StoreEdgeLengthCost(uint64_t key, double cost) {
  std::unique_lock lock(cost_mu_);
  if (edge_length_cache_) (*edge_length_cache_)[key] = cost;
}

size_t Graph::EdgeLengthCacheEntries() const {
  std::shared_lock lock(cost_mu_);
  return edge_length_cache_ ? edge_length_cache_->size() : 0;
}

void Graph::SetEdgeLengthCache(std::shared_ptr<EdgeLengthCache> cache) {
  std::unique_lock lock(cost_mu_);
  edge_length_cache_ = std::move(cache);
}

// The lock covers copying the pointer, not later use of the map through it.
std::shared_ptr<EdgeLengthCache> Graph::EdgeLengthCacheRef() const {
  std::shared_lock lock(cost_mu_);
  return edge_length_cache_;
}

}  // namespace vela::layoutgraph
