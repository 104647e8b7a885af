#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/flat_table.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/topology_checks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace preflight_detail {

// Membership and discovery order of one run, reused per thread.
// The maps and sets are flat tables: filling them allocates nothing per
// entry, and emptying them keeps their memory for the next run.
struct PreflightScratch {
  SlotFunction::SlotMap nodes;         // map mode only
  FlatTable<const Edge*, bool> edges;  // map mode only
  FlatTable<const Cluster*, bool> clusters;
  FlatTable<const Sequence*, bool> sequences;
  FlatTable<const Tree*, bool> trees;
  FlatTable<const EdgeAbduction*, bool> abductions;
  FlatTable<const HerdAssignment*, bool> herds;
  FlatTable<const Hierarchy*, bool> hierarchies;
  std::vector<Node*> node_queue;
  std::vector<Edge*> edge_queue;
  std::vector<Cluster*> cluster_queue;
  std::vector<Sequence*> sequence_queue;
  std::vector<Tree*> tree_queue;
  std::vector<const EdgeAbduction*> abduction_queue;
  std::vector<const HerdAssignment*> herd_queue;
  std::vector<const Hierarchy*> hierarchy_queue;
  DescendantScratch descendants;

  size_t LargestEntries() const {
    return std::max({nodes.size(), edges.size(), clusters.size(), sequences.size(), trees.size(),
                     abductions.size(), herds.size(), hierarchies.size(), node_queue.capacity(),
                     edge_queue.capacity(), cluster_queue.capacity(), sequence_queue.capacity(),
                     tree_queue.capacity(), abduction_queue.capacity(), herd_queue.capacity(),
                     hierarchy_queue.capacity(), descendants.LargestCapacity()});
  }
  // Keeps no graph alive in the pool.
  void Clear() {
    nodes.clear();
    edges.clear();
    clusters.clear();
    sequences.clear();
    trees.clear();
    abductions.clear();
    herds.clear();
    hierarchies.clear();
    node_queue.clear();
    edge_queue.clear();
    cluster_queue.clear();
    sequence_queue.clear();
    tree_queue.clear();
    abduction_queue.clear();
    herd_queue.clear();
    hierarchy_queue.clear();
    descendants.Clear();
  }
};

typedpool::Pool<PreflightScratch>& PreflightPool() {
  static typedpool::Pool<PreflightScratch> pool(
      [] { return std::make_unique<PreflightScratch>(); });
  return pool;
}

enum class Need { kRequired, kOptional };

// The walk's refusals; the combine check names itself in its own.
struct WalkTexts {
  const char* references;
  const char* nodes;
  const char* edges;
  const char* nil;
  const char* route_points;
};
constexpr WalkTexts kPreflightTexts{"OSTREL engine topology references exceed limit %d",
                                    "OSTREL engine unique node count exceeds limit %d",
                                    "OSTREL engine unique edge count exceeds limit %d",
                                    "OSTREL engine topology contains nil %s",
                                    "OSTREL engine route point count exceeds limit %d"};
constexpr WalkTexts kCombineTexts{"OSTREL CombineSubgraphs topology references exceed limit %d",
                                  "OSTREL CombineSubgraphs unique node count exceeds limit %d",
                                  "OSTREL CombineSubgraphs unique edge count exceeds limit %d",
                                  "OSTREL CombineSubgraphs node-owned topology contains nil %s",
                                  "OSTREL CombineSubgraphs route point count exceeds limit %d"};

// The records and lists a walk reads live apart from each other: asking
// for those some items ahead lets their loads overlap. A node's near set
// is asked for in two steps, the set itself first and then its entries.
constexpr size_t kPrefetchDistance = 8;

template <typename T>
void PrefetchAhead(const std::vector<T*>& list, size_t i) {
  if (i + kPrefetchDistance < list.size()) __builtin_prefetch(list[i + kPrefetchDistance]);
}

void PrefetchNodeLists(const Node* n) {
  __builtin_prefetch(n->edges.data());
  if (n->nears) {
    const std::byte* set = reinterpret_cast<const std::byte*>(n->nears.get());
    __builtin_prefetch(set);
    __builtin_prefetch(set + 64);
  }
}

// The second step: the first incident edges and near entries.
void PrefetchNodeEntries(const Node* n) {
  size_t edges = std::min<size_t>(n->edges.size(), 4);
  for (size_t i = 0; i < edges; ++i) __builtin_prefetch(n->edges[i]);
  if (n->nears && !n->nears->empty()) __builtin_prefetch(&*n->nears->begin());
}

class Walk {
 public:
  Walk(PreflightScratch& s, limits::WorkGuard& guard, bool use_slots,
       const WalkTexts& texts = kPreflightTexts)
      : s_(s),
        guard_(guard),
        use_slots_(use_slots),
        texts_(texts),
        slots_(s.node_queue, use_slots ? nullptr : &s.nodes) {}

  base::Result<void> RootScan(const Graph& g);
  base::Result<void> CombineRootScan(std::span<const Graph* const> graphs);
  base::Result<void> Drain();

  int32_t SlotOf(const Node* n) const { return slots_(n); }
  const SlotFunction& Slots() const { return slots_; }

 private:
  // The refusals stay out of line, so the visits they guard inline small.
  [[gnu::cold, gnu::noinline]] base::Error ContainsNil(std::string_view label) const {
    return base::Error::New(base::Sprintf(texts_.nil, label));
  }
  [[gnu::cold, gnu::noinline]] base::Error ReferencesExceeded() const {
    return base::Error::New(base::Sprintf(texts_.references, kMaxReferences));
  }
  [[gnu::always_inline]] base::Result<void> ChargeReference() {
    if (references_ >= kMaxReferences) [[unlikely]] {
      return ReferencesExceeded();
    }
    ++references_;
    return guard_.Step();
  }
  template <typename List>
  base::Result<void> ChargeList(const List& list) {
    int64_t spare = static_cast<int64_t>(list.capacity() - list.size());
    if (spare > kMaxReferences - references_) [[unlikely]] {
      return ReferencesExceeded();
    }
    references_ += spare;
    return guard_.Check();
  }
  [[gnu::always_inline]] base::Result<void> VisitNode(Node* n, Need need, std::string_view label) {
    if (n == nullptr) return need == Need::kRequired ? ContainsNil(label) : base::Ok();
    TRY(ChargeReference());
    if (slots_(n) >= 0) return base::Ok();
    return AddNode(n);
  }
  [[gnu::always_inline]] base::Result<void> VisitEdge(Edge* e, Need need, std::string_view label) {
    if (e == nullptr) return need == Need::kRequired ? ContainsNil(label) : base::Ok();
    TRY(ChargeReference());
    if (use_slots_) {
      int32_t slot = e->preflight_slot;
      if (slot >= 0 && static_cast<size_t>(slot) < s_.edge_queue.size() &&
          s_.edge_queue[static_cast<size_t>(slot)] == e) {
        return base::Ok();
      }
    } else if (s_.edges.Contains(e)) {
      return base::Ok();
    }
    return AddEdge(e);
  }
  // A node or edge met for the first time.
  base::Result<void> AddNode(Node* n);
  base::Result<void> AddEdge(Edge* e);
  template <typename T, typename Set, typename Queue>
  [[gnu::always_inline]] base::Result<void> VisitRecord(T* record, Set& set, Queue& queue) {
    if (record == nullptr) return base::Ok();
    return AddRecord(record, set, queue);
  }
  template <typename T, typename Set, typename Queue>
  base::Result<void> AddRecord(T* record, Set& set, Queue& queue) {
    TRY(ChargeReference());
    if (set.Insert(record, true).second) queue.push_back(record);
    return base::Ok();
  }
  base::Result<void> ProcessNode(Node* n);
  base::Result<void> ProcessEdge(Edge* e);
  base::Result<void> ProcessCluster(Cluster* c);
  base::Result<void> ProcessSequence(Sequence* q);
  base::Result<void> ProcessTree(Tree* t);
  base::Result<void> ProcessAbduction(const EdgeAbduction* a);
  base::Result<void> ProcessHerd(const HerdAssignment* h);
  base::Result<void> ProcessHierarchy(const Hierarchy* h);
  base::Result<void> VisitAbductions(const std::vector<EdgeAbduction>& list);

  PreflightScratch& s_;
  limits::WorkGuard& guard_;
  const bool use_slots_;
  const WalkTexts& texts_;
  const SlotFunction slots_;
  int64_t references_ = 0;
  int64_t route_points_ = 0;
};

base::Result<void> Walk::AddNode(Node* n) {
  if (static_cast<int64_t>(s_.node_queue.size()) >= kMaxNodes) {
    return base::Error::New(base::Sprintf(texts_.nodes, kMaxNodes));
  }
  int32_t slot = static_cast<int32_t>(s_.node_queue.size());
  if (use_slots_) {
    n->preflight_slot = slot;
  } else {
    s_.nodes.Insert(n, slot);
  }
  s_.node_queue.push_back(n);
  return base::Ok();
}

base::Result<void> Walk::AddEdge(Edge* e) {
  if (static_cast<int64_t>(s_.edge_queue.size()) >= kMaxEdges) {
    return base::Error::New(base::Sprintf(texts_.edges, kMaxEdges));
  }
  if (use_slots_) {
    e->preflight_slot = static_cast<int32_t>(s_.edge_queue.size());
  } else {
    s_.edges.Insert(e, true);
  }
  s_.edge_queue.push_back(e);
  return base::Ok();
}

base::Result<void> Walk::RootScan(const Graph& g) {
  // Nodes and edges.
  TRY(ChargeList(g.nodes));
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    PrefetchAhead(g.nodes, i);
    if (g.nodes[i] == nullptr) {
      return base::Error::New(base::Sprintf("graph node at index %d is nil", i));
    }
    TRY(VisitNode(g.nodes[i], Need::kRequired, "graph node"));
  }
  TRY(ChargeList(g.edges));
  for (size_t i = 0; i < g.edges.size(); ++i) {
    PrefetchAhead(g.edges, i);
    Edge* e = g.edges[i];
    if (e == nullptr) return base::Error::New(base::Sprintf("graph edge at index %d is nil", i));
    if (e->from == nullptr || e->to == nullptr) {
      return base::Error::New(
          base::Sprintf("graph edge %d has unplaced or missing endpoints", e->id));
    }
    TRY(VisitEdge(e, Need::kRequired, "graph edge"));
  }
  // Structure maps.
  if (g.containers) {
    auto ahead = g.containers->begin();
    for (size_t k = 0; k < kPrefetchDistance && ahead != g.containers->end(); ++k) ++ahead;
    for (const auto& [key, children] : *g.containers) {
      if (ahead != g.containers->end()) {
        __builtin_prefetch(ahead->second.data());
        ++ahead;
      }
      TRY(VisitNode(key, Need::kOptional, "container key"));
      TRY(ChargeList(children));
      for (size_t i = 0; i < children.size(); ++i) {
        PrefetchAhead(children, i);
        TRY(VisitNode(children[i], Need::kRequired, "container child"));
      }
    }
  }
  if (g.clusters) {
    for (const auto& [key, cluster] : *g.clusters) {
      TRY(VisitNode(key, Need::kRequired, "cluster vessel key"));
      if (cluster == nullptr) return ContainsNil("cluster record");
      TRY(VisitRecord(cluster, s_.clusters, s_.cluster_queue));
    }
  }
  if (g.sequences) {
    for (const auto& [key, sequence] : *g.sequences) {
      TRY(VisitNode(key, Need::kRequired, "sequence vessel key"));
      if (sequence == nullptr) return ContainsNil("sequence record");
      TRY(VisitRecord(sequence, s_.sequences, s_.sequence_queue));
    }
  }
  if (g.trees) {
    for (const auto& [key, roots] : *g.trees) {
      TRY(VisitNode(key, Need::kOptional, "tree root key"));
      TRY(ChargeList(roots));
      for (Tree* root : roots) {
        if (root == nullptr) return ContainsNil("tree root");
        TRY(VisitRecord(root, s_.trees, s_.tree_queue));
      }
    }
  }
  if (g.node_to_tree) {
    for (const auto& [key, tree] : *g.node_to_tree) {
      TRY(VisitNode(key, Need::kRequired, "node-to-tree key"));
      if (tree == nullptr) return ContainsNil("node-to-tree value");
      TRY(VisitRecord(tree, s_.trees, s_.tree_queue));
    }
  }
  if (g.hubs) {
    for (const auto& [key, spokes] : *g.hubs) {
      TRY(VisitNode(key, Need::kRequired, "hub key"));
      TRY(ChargeList(spokes));
      for (Node* spoke : spokes) TRY(VisitNode(spoke, Need::kRequired, "hub spoke"));
    }
  }
  if (g.directions) {
    for (const auto& [key, direction] : *g.directions) {
      TRY(VisitNode(key, Need::kOptional, "direction key"));
    }
  }
  if (g.common_uncle_siblings) {
    for (const auto& [key, siblings] : *g.common_uncle_siblings) {
      TRY(VisitNode(key, Need::kRequired, "common-sibling key"));
      TRY(ChargeList(siblings));
      for (Node* sibling : siblings) TRY(VisitNode(sibling, Need::kRequired, "common sibling"));
    }
  }
  return base::Ok();
}

base::Result<void> Walk::CombineRootScan(std::span<const Graph* const> graphs) {
  for (const Graph* g : graphs) {
    if (g == nullptr) return base::Error::New("OSTREL CombineSubgraphs received a nil graph");
    for (size_t i = 0; i < g->nodes.size(); ++i) {
      if (g->nodes[i] == nullptr) {
        return base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph node at index %d is nil", i));
      }
      TRY(VisitNode(g->nodes[i], Need::kRequired, "graph node"));
    }
    for (size_t i = 0; i < g->edges.size(); ++i) {
      if (g->edges[i] == nullptr) {
        return base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph edge at index %d is nil", i));
      }
      TRY(VisitEdge(g->edges[i], Need::kRequired, "graph edge"));
    }
  }
  return base::Ok();
}

base::Result<void> Walk::ProcessNode(Node* n) {
  TRY(VisitNode(n->container, Need::kOptional, "node container"));
  TRY(ChargeList(n->edges));
  for (Edge* e : n->edges) TRY(VisitEdge(e, Need::kRequired, "node edge"));
  if (n->nears) {
    for (Node* m : *n->nears) TRY(VisitNode(m, Need::kRequired, "near node"));
  }
  if (n->long_distance_neighbor_requirements) {
    for (const auto& [m, req] : *n->long_distance_neighbor_requirements) {
      TRY(VisitNode(m, Need::kRequired, "long-distance neighbor requirement key"));
    }
  }
  TRY(VisitRecord(n->cluster, s_.clusters, s_.cluster_queue));
  TRY(VisitRecord(n->sequence, s_.sequences, s_.sequence_queue));
  const HerdAssignment* herd = n->herd_assignment.get();
  TRY(VisitRecord(herd, s_.herds, s_.herd_queue));
  const Hierarchy* hierarchy = n->hierarchy;
  return VisitRecord(hierarchy, s_.hierarchies, s_.hierarchy_queue);
}

base::Result<void> Walk::ProcessEdge(Edge* e) {
  TRY(VisitNode(e->from, Need::kRequired, "edge source"));
  TRY(VisitNode(e->to, Need::kRequired, "edge target"));
  // Counted by length, as the board graph's check counts them: a graph at
  // the limit passes both or neither, whatever room its lists keep.
  int64_t length = static_cast<int64_t>(e->points.size());
  if (length > kMaxRoutePoints - route_points_) {
    return base::Error::New(base::Sprintf(texts_.route_points, kMaxRoutePoints));
  }
  route_points_ += length;
  for (const geo::PointRef& p : e->points) {
    if (!p) return ContainsNil("edge route point");
    TRY(guard_.Step());
  }
  return base::Ok();
}

base::Result<void> Walk::VisitAbductions(const std::vector<EdgeAbduction>& list) {
  TRY(ChargeList(list));
  for (const EdgeAbduction& a : list) TRY(VisitRecord(&a, s_.abductions, s_.abduction_queue));
  return base::Ok();
}

base::Result<void> Walk::ProcessCluster(Cluster* c) {
  TRY(VisitNode(c->vessel, Need::kRequired, "cluster vessel"));
  TRY(VisitNode(c->container, Need::kOptional, "cluster container"));
  TRY(ChargeList(c->nodes));
  for (Node* n : c->nodes) TRY(VisitNode(n, Need::kRequired, "cluster node"));
  return VisitAbductions(c->edge_abductions);
}

base::Result<void> Walk::ProcessSequence(Sequence* q) {
  TRY(VisitNode(q->vessel, Need::kRequired, "sequence vessel"));
  TRY(VisitNode(q->container, Need::kOptional, "sequence container"));
  TRY(ChargeList(q->nodes));
  for (Node* n : q->nodes) TRY(VisitNode(n, Need::kRequired, "sequence node"));
  return VisitAbductions(q->edge_abductions);
}

base::Result<void> Walk::ProcessTree(Tree* t) {
  TRY(VisitNode(t->node, Need::kRequired, "tree node"));
  TRY(VisitRecord(t->parent, s_.trees, s_.tree_queue));
  TRY(VisitEdge(t->sentinel_edge, Need::kOptional, "tree sentinel edge"));
  TRY(ChargeList(t->children));
  for (Tree* child : t->children) {
    if (child == nullptr) return ContainsNil("tree child");
    TRY(VisitRecord(child, s_.trees, s_.tree_queue));
  }
  return base::Ok();
}

base::Result<void> Walk::ProcessAbduction(const EdgeAbduction* a) {
  TRY(VisitEdge(a->edge, Need::kRequired, "abducted edge"));
  TRY(VisitNode(a->originally_from, Need::kOptional, "abduction original source"));
  TRY(VisitNode(a->originally_to, Need::kOptional, "abduction original target"));
  TRY(VisitNode(a->current_from, Need::kOptional, "abduction current source"));
  return VisitNode(a->current_to, Need::kOptional, "abduction current target");
}

base::Result<void> Walk::ProcessHerd(const HerdAssignment* h) {
  if (h->opposite_side_paired) {
    for (Node* n : *h->opposite_side_paired) {
      TRY(VisitNode(n, Need::kRequired, "opposite-side herd node"));
    }
  }
  if (h->same_side_paired) {
    for (Node* n : *h->same_side_paired) TRY(VisitNode(n, Need::kRequired, "same-side herd node"));
  }
  return base::Ok();
}

base::Result<void> Walk::ProcessHierarchy(const Hierarchy* h) {
  if (h->level) {
    for (const auto& [n, level] : *h->level) {
      TRY(VisitNode(n, Need::kRequired, "hierarchy level node"));
    }
  }
  return base::Ok();
}

base::Result<void> Walk::Drain() {
  size_t node_at = 0, edge_at = 0, cluster_at = 0, sequence_at = 0, tree_at = 0;
  size_t abduction_at = 0, herd_at = 0, hierarchy_at = 0;
  // Nodes first; after every other item the walk returns to nodes.
  while (true) {
    if (node_at < s_.node_queue.size()) {
      if (node_at + 2 * kPrefetchDistance < s_.node_queue.size()) {
        PrefetchNodeLists(s_.node_queue[node_at + 2 * kPrefetchDistance]);
      }
      if (node_at + kPrefetchDistance < s_.node_queue.size()) {
        PrefetchNodeEntries(s_.node_queue[node_at + kPrefetchDistance]);
      }
      TRY(ProcessNode(s_.node_queue[node_at++]));
    } else if (edge_at < s_.edge_queue.size()) {
      if (edge_at + 2 * kPrefetchDistance < s_.edge_queue.size()) {
        __builtin_prefetch(s_.edge_queue[edge_at + 2 * kPrefetchDistance]);
      }
      if (edge_at + kPrefetchDistance < s_.edge_queue.size()) {
        __builtin_prefetch(s_.edge_queue[edge_at + kPrefetchDistance]->points.data());
      }
      TRY(ProcessEdge(s_.edge_queue[edge_at++]));
    } else if (cluster_at < s_.cluster_queue.size()) {
      TRY(ProcessCluster(s_.cluster_queue[cluster_at++]));
    } else if (sequence_at < s_.sequence_queue.size()) {
      TRY(ProcessSequence(s_.sequence_queue[sequence_at++]));
    } else if (tree_at < s_.tree_queue.size()) {
      TRY(ProcessTree(s_.tree_queue[tree_at++]));
    } else if (abduction_at < s_.abduction_queue.size()) {
      TRY(ProcessAbduction(s_.abduction_queue[abduction_at++]));
    } else if (herd_at < s_.herd_queue.size()) {
      TRY(ProcessHerd(s_.herd_queue[herd_at++]));
    } else if (hierarchy_at < s_.hierarchy_queue.size()) {
      TRY(ProcessHierarchy(s_.hierarchy_queue[hierarchy_at++]));
    } else {
      return base::Ok();
    }
  }
}

// The container, effective container and ancestry chains of every node the
// walk met. When it met no cluster and no sequence, no node has one: the
// three relations are the same one, so the second and third checks would
// walk the same chains to the same end and charge what the first charged.
base::Result<void> ValidateParentChains(limits::WorkGuard& guard, const SlotFunction& slot,
                                        const PreflightScratch& scratch) {
  const std::vector<Node*>& nodes = scratch.node_queue;
  int64_t before = guard.Used();
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "container parent",
                                 ParentRelation::kContainer));
  if (scratch.cluster_queue.empty() && scratch.sequence_queue.empty()) {
    int64_t steps = guard.Used() - before;
    return steps == 0 ? base::Ok() : guard.Add(2 * steps);
  }
  TRY(ValidateNodeParentRelation(&guard, slot, nodes, "effective container parent",
                                 ParentRelation::kEffectiveContainer));
  return ValidateNodeParentRelation(&guard, slot, nodes, "ancestry parent",
                                    ParentRelation::kAncestry);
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
  scratch->node_queue.reserve(std::min(graph->nodes.size(), static_cast<size_t>(kMaxNodes)));
  scratch->edge_queue.reserve(std::min(graph->edges.size(), static_cast<size_t>(kMaxEdges)));
  if (!use_slots) {
    scratch->nodes.reserve(scratch->node_queue.capacity());
    scratch->edges.reserve(scratch->edge_queue.capacity());
  }
  Walk walk(*scratch, guard, use_slots);
  TRY(walk.RootScan(*graph));
  TRY(walk.Drain());

  // Parent chains, the containment forest and the tree forest.
  const SlotFunction& slot = walk.Slots();
  const std::vector<Node*>& nodes = scratch->node_queue;
  TRY(ValidateParentChains(guard, slot, *scratch));
  TRY(ValidateDescendants(*graph, nodes, slot, &guard, scratch->descendants));
  TRY(ValidateTreeForest(*graph, scratch->tree_queue, &guard));
  return guard.Check();
}

base::Result<void> ValidateSubgraphCombination(const base::Context* ctx,
                                               std::span<const Graph* const> graphs) {
  using namespace preflight_detail;
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(ctx, "CombineSubgraphs", kPreflightWorkLimit));
  guard.SetLimit(kPreflightWorkLimit);
  PreflightScratch scratch;  // made for the run
  Walk walk(scratch, guard, false, kCombineTexts);
  TRY(walk.CombineRootScan(graphs));
  TRY(walk.Drain());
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
