#pragma once
// `Graph`: one level of a diagram inside the layout engine. It lists its
// nodes and edges, holds the grouping structures that recognition adds
// (container children, clusters, trees, hubs, sequences, directions,
// common-uncle siblings), the placement grid's cell size, three lazily
// computed routing weights, a cache of edge-length costs and the scratch
// that geometry transactions reuse.
//
//   auto arena = std::make_shared<layoutgraph::Arena>();
//   layoutgraph::Graph graph(arena);
//   layoutgraph::Node* a = arena->NewNode(1, 100, 40);
//   graph.AddNewNodeToContainer(nullptr, a);
//   layoutgraph::Edge* e = graph.Connect(a, b);
//   double turn = graph.TurnCost();  // computed once, then cached
//
// Lock order: cost_mu_ is the only lock and a leaf; it guards the three
// routing weights and the edge-length cache, which routing and the cost
// model read from several tasks at once. Everything else belongs to one task
// at a time, except that a graph marked as shared input is only read. The
// structure maps are shared by reference with the sub-graphs made from this
// graph, so writes through one are seen by all.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

namespace vela::layoutgraph {

using ContainerMap = OrderedMap<Node*, Nodes>;  // the null key holds the top level
using ClusterMap = OrderedMap<Node*, Cluster*>;
using TreeMap = OrderedMap<Node*, std::vector<Tree*>>;
using NodeToTreeMap = OrderedMap<Node*, Tree*>;
using HubMap = OrderedMap<Node*, Nodes>;
using SequenceMap = OrderedMap<Node*, Sequence*>;
using DirectionMap = OrderedMap<Node*, geo::Orientation>;
using CommonUncleMap = OrderedMap<Node*, Nodes>;
// Edge-length costs by placement-state key; the key never reaches an order.
using EdgeLengthCache = std::unordered_map<uint64_t, double>;

struct RoutingCostState {
  double crossing = 0;
  double turn = 0;
  double non_center_port = 0;
  friend bool operator==(const RoutingCostState&, const RoutingCostState&) = default;
};

// The placement costs of a graph as they were, to be put back exactly.
struct PlacementCostSnapshot {
  Graph* graph = nullptr;
  std::shared_ptr<EdgeLengthCache> cache_ref;  // the graph's own map object, or none
  std::optional<EdgeLengthCache> cache;        // its entries then
  double crossing_cost = 0;
  double turn_cost = 0;
  double non_center_port_cost = 0;

  // Puts the costs back into the graph, into the same map object.
  void Restore() const;
};

class Graph {
 public:
  // A graph whose records live in `arena` (shared with its sub-graphs).
  explicit Graph(std::shared_ptr<Arena> arena = std::make_shared<Arena>());
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  ~Graph();

  Arena& arena() const { return *arena_; }
  const std::shared_ptr<Arena>& SharedArena() const { return arena_; }

  // Fields, in the record's order.
  bool is_root_hierarchy = false;
  Nodes nodes;
  std::vector<Edge*> edges;
  double cell_size = 0;
  std::shared_ptr<ContainerMap> containers;
  std::shared_ptr<ClusterMap> clusters;
  std::shared_ptr<TreeMap> trees;
  std::shared_ptr<NodeToTreeMap> node_to_tree;  // absent until first needed
  std::shared_ptr<HubMap> hubs;
  std::shared_ptr<SequenceMap> sequences;
  std::shared_ptr<DirectionMap> directions;
  std::shared_ptr<CommonUncleMap> common_uncle_siblings;  // absent until first needed
  int32_t snapshot_size_hint = 0;
  std::vector<std::shared_ptr<CommitScratch>> commit_scratch_free;
  std::vector<std::shared_ptr<GraphState>> spare_graph_states;
  std::vector<std::shared_ptr<ExistingOverlapSet>> spare_overlap_sets;
  std::vector<std::shared_ptr<ContainerMemo>> spare_container_memos;
  std::shared_ptr<PlacementPrefilter> prefilter;
  bool shared_input = false;

  // Building and editing.
  void AddNodeUnchecked(Node* n);
  // The first listed node at exactly n's top-left, else n (appended).
  Node* AddNode(Node* n);
  void AddNodeToContainer(Node* container, Node* n);
  void AddNewNodeToContainer(Node* container, Node* n);
  void RemoveNode(Node* n);
  void AddEdge(Edge* e);
  Edge* Connect(Node* a, Node* b);
  void Disconnect(Edge* e);
  void ReplaceEdgesUnchecked(std::vector<Edge*> new_edges);
  void CopyEntitiesFrom(const Graph& other);
  void MarkSharedInput() { shared_input = true; }

  // Queries.
  geo::Orientation Direction(Node* container) const;
  bool ForcesHierarchy(const Node* n) const;
  bool HasFixedNode() const;
  void ComputeCellSize();
  // The container padding (top, bottom, left, right) kept around children.
  Spacing ContainerPadding(const Node* container, bool with_children) const;
  void ComputeNodeSpacing();
  double MaxEdgeLength() const;
  Corners BoundingBoxCorners(bool rounded) const;
  // Rounded, with both corners rounded to whole numbers.
  Corners BoundingBox() const;
  double Area() const;
  Nodes ClusterOrder() const;
  Nodes SequenceOrder() const;
  Nodes TreeOrder() const;
  Nodes HubOrder() const;
  geo::PointRef ContainerFixedOrigin(const Node* container) const;
  // Calls visit once for every node nested below `node`: container
  // children and, with the flag, cluster members and sequence steps, depth
  // first, each node once.
  void ForEachDescendant(Node* node, bool include_group_members,
                         const std::function<void(Node*)>& visit) const;

  // Routing weights and the edge-length cache, under cost_mu_.
  double TurnCost() const;
  double CrossingCost() const;
  double NonCenterPortCost() const;
  void ResetTurnCost();
  void HalveTurnCost();
  RoutingCostState RoutingCosts() const;
  void RestoreRoutingCosts(const RoutingCostState& state);
  void ResetPlacementCosts();
  PlacementCostSnapshot SnapshotPlacementCosts();
  std::pair<double, bool> LookupEdgeLengthCost(uint64_t key) const;
  void StoreEdgeLengthCost(uint64_t key, double cost);
  size_t EdgeLengthCacheEntries() const;
  // Gives the graph a cache map (or takes it away with null).
  void SetEdgeLengthCache(std::shared_ptr<EdgeLengthCache> cache);
  std::shared_ptr<EdgeLengthCache> EdgeLengthCacheRef() const;

 private:
  friend struct PlacementCostSnapshot;
  enum class Weight { kTurn, kCrossing, kNonCenterPort };
  double LazyWeight(Weight which) const;
  double ComputeWeight(Weight which) const;

  std::shared_ptr<Arena> arena_;

  mutable std::shared_mutex cost_mu_;
  // 0 means not computed yet. guarded by cost_mu_
  mutable double crossing_cost_ = 0;
  mutable double turn_cost_ = 0;
  mutable double non_center_port_cost_ = 0;
  std::shared_ptr<EdgeLengthCache> edge_length_cache_;  // guarded by cost_mu_
};

}  // namespace vela::layoutgraph
