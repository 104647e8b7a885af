/*
 * Walks everything a graph refers to, using one queue for each kind of record. A root scan checks
 * the graph's own lists and maps and fills the queues; Drain then takes records off them, and each
 * Process method checks one record's links and queues what they lead to. Visits are charged
 * against shared reference and step budgets, one by one when a budget is nearly spent and in bulk
 * otherwise. A false return ends the walk, and the caller then takes the error from the walk
 * object. The scan must run before Drain, which starts from whatever the queues hold.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight_walk.h"

namespace vela::layoutgraph::preflight_walk {

// The records and lists a walk reads live apart from each other: asking
// for those some items ahead lets their loads overlap. A node's near set
// is asked for in two steps, the set itself first and then its entries.
constexpr size_t kPrefetchDistance = 8;

template <typename T>
void PrefetchAhead(const std::vector<T*>& list, size_t i) {
  // Near the end of the list nothing is asked for. The entry may still be null here, since its
  // check comes later; a prefetch of a null address does not fault.
  if (i + kPrefetchDistance < list.size()) __builtin_prefetch(list[i + kPrefetchDistance]);
}

// Reads the node's own fields, so it pays off only if the node itself is already close at hand. It
// asks for the edge list's storage and the first 128 bytes of the near set, without reading
// either.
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
  // Capped at four so a node with a very long edge list does not flood the cache with entries that
  // would be pushed out before use.
  size_t edges = std::min<size_t>(n->edges.size(), 4);
  for (size_t i = 0; i < edges; ++i) __builtin_prefetch(n->edges[i]);
  // Finding the first entry reads the set itself, which is why the set had to be asked for in an
  // earlier step. An empty set has no first entry to dereference.
  if (n->nears && !n->nears->empty()) __builtin_prefetch(&*n->nears->begin());
}

template <bool kSlots>
bool Walk<kSlots>::AddMapNode(Node* n) {
  // Tested before the insert: with kMaxNodes nodes already queued, the next new one is refused.
  if (static_cast<int64_t>(node_queue_.size()) >= kMaxNodes) return NodesExceeded();
  // The stored value is the node's place in the queue, so insert and push must stay together and
  // in this order: with 3 nodes queued, the new one is stored as 3 and lands at index 3.
  s_.nodes.Insert(n, static_cast<int32_t>(node_queue_.size()));
  node_queue_.push_back(n);
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::RootScan(const Graph& g) {
  // Nodes and edges.
  // Each entry is checked, then charged as one reference, then met; the
  // charges of a run the budgets cannot stop are made after it.
  if (!ChargeList(g.nodes)) return false;
  for (size_t i = 0; i < g.nodes.size();) {
    int64_t room = ChargeRoom();
    // A run covers as many entries as the budgets surely allow. With 10 nodes and room for 4,
    // entries 0 to 3 form the first run, then the room is asked for again. Without room the run is
    // a single entry, which goes through the charging visit so that the budget's own error comes
    // out at the right entry.
    size_t run_end = room <= 0 ? i + 1 : std::min(g.nodes.size(), i + static_cast<size_t>(room));
    size_t run_begin = i;
    for (; i < run_end; ++i) {
      PrefetchAhead(g.nodes, i);
      Node* n = g.nodes[i];
      if (n == nullptr) [[unlikely]] {
        return Fail(base::Error::New(base::Sprintf("graph node at index %d is nil", i)));
      }
      if (room <= 0) {
        if (!VisitNode(n, Need::kRequired, "graph node")) return false;
      } else if (!MeetNode(n)) {
        return false;
      }
    }
    // Skipped when there was no room, because VisitNode has then already charged the entry.
    if (room > 0) ChargeFast(static_cast<int64_t>(run_end - run_begin));
  }
  if (!ChargeList(g.edges)) return false;
  for (size_t i = 0; i < g.edges.size();) {
    int64_t room = ChargeRoom();
    size_t run_end = room <= 0 ? i + 1 : std::min(g.edges.size(), i + static_cast<size_t>(room));
    size_t run_begin = i;
    for (; i < run_end; ++i) {
      PrefetchAhead(g.edges, i);
      Edge* e = g.edges[i];
      if (e == nullptr) [[unlikely]] {
        return Fail(base::Error::New(base::Sprintf("graph edge at index %d is nil", i)));
      }
      // Tested here so that a listed edge fails in the root scan with its id. Edges reached only
      // through a node are tested when they are processed.
      if (e->from == nullptr || e->to == nullptr) [[unlikely]] {
        return Fail(base::Error::New(
            base::Sprintf("graph edge %d has unplaced or missing endpoints", e->id)));
      }
      if (room <= 0) {
        if (!VisitEdge(e, Need::kRequired, "graph edge")) return false;
      } else if (!MeetEdge(e)) {
        return false;
      }
    }
    if (room > 0) ChargeFast(static_cast<int64_t>(run_end - run_begin));
  }
  // Structure maps.
  if (g.containers) {
    // A second iterator kept up to eight entries in front of the loop. In a map with fewer entries
    // it stops at the end and no prefetch is made.
    auto ahead = g.containers->begin();
    for (size_t k = 0; k < kPrefetchDistance && ahead != g.containers->end(); ++k) ++ahead;
    for (const auto& [key, children] : *g.containers) {
      if (ahead != g.containers->end()) {
        __builtin_prefetch(ahead->second.data());
        ++ahead;
      }
      // A null key is allowed: it lists the nodes whose container is null, as the comparison with
      // child->container below shows.
      if (!VisitNode(key, Need::kOptional, "container key")) return false;
      if (!ChargeList(children)) return false;
      if (!VisitNodes(children, Need::kRequired, "container child")) return false;
      // What the descendant walk would gather and charge for this key.
      if (key == nullptr || key->is_container) {
        // Summed during this pass so that CheckGraph can charge the total without walking the
        // children again. Keys that are neither null nor containers add nothing.
        container_child_steps_ += static_cast<int64_t>(children.size());
      }
      // Runs after VisitNodes, which has refused null children, so each child can be dereferenced.
      // One child listed under a key other than its container clears the flag, and nothing in the
      // scan sets it again.
      for (const Node* child : children) {
        if (child->container != key) children_follow_containers_ = false;
      }
    }
  }
  return ScanStructureMaps(g);
}

// The root scan's other maps, most of them empty in most graphs.
template <bool kSlots>
bool Walk<kSlots>::ScanStructureMaps(const Graph& g) {
  if (g.clusters) {
    for (const auto& [key, cluster] : *g.clusters) {
      if (!VisitNode(key, Need::kRequired, "cluster vessel key")) return false;
      // VisitRecord is also handed links that may be null, such as the parent of a root tree, so a
      // record that must exist is tested before the call. The same holds for sequences and trees
      // below.
      if (cluster == nullptr) return ContainsNil("cluster record");
      if (!VisitRecord(cluster, s_.clusters, s_.cluster_queue)) return false;
    }
  }
  if (g.sequences) {
    for (const auto& [key, sequence] : *g.sequences) {
      if (!VisitNode(key, Need::kRequired, "sequence vessel key")) return false;
      if (sequence == nullptr) return ContainsNil("sequence record");
      if (!VisitRecord(sequence, s_.sequences, s_.sequence_queue)) return false;
    }
  }
  if (g.trees) {
    for (const auto& [key, roots] : *g.trees) {
      if (!VisitNode(key, Need::kOptional, "tree root key")) return false;
      if (!ChargeList(roots)) return false;
      for (Tree* root : roots) {
        if (root == nullptr) return ContainsNil("tree root");
        if (!VisitRecord(root, s_.trees, s_.tree_queue)) return false;
      }
    }
  }
  // Uses the same set and queue as the tree map above, since both maps can name the same trees.
  if (g.node_to_tree) {
    for (const auto& [key, tree] : *g.node_to_tree) {
      if (!VisitNode(key, Need::kRequired, "node-to-tree key")) return false;
      if (tree == nullptr) return ContainsNil("node-to-tree value");
      if (!VisitRecord(tree, s_.trees, s_.tree_queue)) return false;
    }
  }
  if (g.hubs) {
    for (const auto& [key, spokes] : *g.hubs) {
      if (!VisitNode(key, Need::kRequired, "hub key")) return false;
      if (!ChargeList(spokes)) return false;
      for (Node* spoke : spokes) {
        if (!VisitNode(spoke, Need::kRequired, "hub spoke")) return false;
      }
    }
  }
  if (g.directions) {
    // Only the keys refer to records; the direction values are not looked at.
    for (const auto& [key, direction] : *g.directions) {
      if (!VisitNode(key, Need::kOptional, "direction key")) return false;
    }
  }
  if (g.common_uncle_siblings) {
    for (const auto& [key, siblings] : *g.common_uncle_siblings) {
      if (!VisitNode(key, Need::kRequired, "common-sibling key")) return false;
      if (!ChargeList(siblings)) return false;
      for (Node* sibling : siblings) {
        if (!VisitNode(sibling, Need::kRequired, "common sibling")) return false;
      }
    }
  }
  return true;
}

// Visits every entry one by one and leaves out the graphs' maps. Edge ends are not tested here; a
// missing one is reported when Drain processes the edge. The indexes in the messages start again
// at 0 for each graph.
template <bool kSlots>
bool Walk<kSlots>::CombineRootScan(std::span<const Graph* const> graphs) {
  for (const Graph* g : graphs) {
    if (g == nullptr) return Fail(base::Error::New("OSTREL CombineSubgraphs received a nil graph"));
    for (size_t i = 0; i < g->nodes.size(); ++i) {
      if (g->nodes[i] == nullptr) {
        return Fail(base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph node at index %d is nil", i)));
      }
      if (!VisitNode(g->nodes[i], Need::kRequired, "graph node")) return false;
    }
    for (size_t i = 0; i < g->edges.size(); ++i) {
      if (g->edges[i] == nullptr) {
        return Fail(base::Error::New(
            base::Sprintf("OSTREL CombineSubgraphs graph edge at index %d is nil", i)));
      }
      if (!VisitEdge(g->edges[i], Need::kRequired, "graph edge")) return false;
    }
  }
  return true;
}

template <bool kSlots>
inline bool Walk<kSlots>::ProcessNode(Node* n) {
  // When neither budget can stop this node's visits, they are made
  // without charging and charged together after them, with the same checks
  // in the same order (the list's poll included).
  const size_t edges = n->edges.size();
  const size_t nears = n->nears ? n->nears->size() : 0;
  // Unused capacity of the edge list is set against the reference budget as well, so the fast path
  // is taken only if that room would fit too.
  const int64_t spare = static_cast<int64_t>(n->edges.capacity() - edges);
  // One step for the container, if there is one, and one for each edge and near entry. With a
  // container, 3 edges in a list of capacity 4 and 2 nears, steps is 6 and spare is 1: 7
  // references must remain, and 6 fast steps.
  const int64_t steps = (n->container != nullptr ? 1 : 0) + static_cast<int64_t>(edges + nears);
  if (steps + spare <= kMaxReferences - references_ && steps <= FastSteps()) [[likely]] {
    if (n->container != nullptr && !MeetNode(n->container)) return false;
    if (!ChargeList(n->edges)) return false;
    for (Edge* e : n->edges) {
      if (e == nullptr) [[unlikely]] {
        return ContainsNil("node edge");
      }
      if (!MeetEdge(e)) return false;
    }
    if (nears != 0) {
      for (Node* m : *n->nears) {
        if (m == nullptr) [[unlikely]] {
          return ContainsNil("near node");
        }
        if (!MeetNode(m)) return false;
      }
    }
    // Reached only when every entry was sound. An early return leaves the charge undone, which
    // does not matter because the walk ends there.
    ChargeFast(steps);
  } else {
    if (!VisitNode(n->container, Need::kOptional, "node container")) return false;
    if (!ChargeList(n->edges)) return false;
    for (Edge* e : n->edges) {
      if (!VisitEdge(e, Need::kRequired, "node edge")) return false;
    }
    if (n->nears) {
      for (Node* m : *n->nears) {
        if (!VisitNode(m, Need::kRequired, "near node")) return false;
      }
    }
  }
  // The rest is set on few nodes.
  if (n->cluster != nullptr || n->HasRareLinks()) [[unlikely]] {
    return ProcessNodeExtras(n);
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessNodeExtras(Node* n) {
  // Only the keys are nodes to follow; the requirement values are not examined.
  if (n->long_distance_neighbor_requirements) {
    for (const auto& [m, req] : *n->long_distance_neighbor_requirements) {
      if (!VisitNode(m, Need::kRequired, "long-distance neighbor requirement key")) return false;
    }
  }
  // This and the three links below may each be null, since one rare link is enough to bring a node
  // here.
  if (!VisitRecord(n->cluster, s_.clusters, s_.cluster_queue)) return false;
  Sequence* sequence = n->sequence;
  if (!VisitRecord(sequence, s_.sequences, s_.sequence_queue)) return false;
  const HerdAssignment* herd = n->herd_assignment.get();
  if (!VisitRecord(herd, s_.herds, s_.herd_queue)) return false;
  const Hierarchy* hierarchy = n->hierarchy;
  return VisitRecord(hierarchy, s_.hierarchies, s_.hierarchy_queue);
}

template <bool kSlots>
inline bool Walk<kSlots>::ProcessEdge(Edge* e) {
  // Both ends and every point, charged together when no charge can fail.
  const size_t count = e->points.size();
  // The fast path needs both ends present, because MeetNode is given them without a null test, and
  // room for 2 references and a step for each end and point. A missing end takes the slow path,
  // where VisitNode reports it.
  const bool fast = e->from != nullptr && e->to != nullptr && kMaxReferences - references_ >= 2 &&
                    static_cast<int64_t>(count) + 2 <= FastSteps();
  if (fast) [[likely]] {
    if (!MeetNode(e->from) || !MeetNode(e->to)) return false;
  } else {
    if (!VisitNode(e->from, Need::kRequired, "edge source")) return false;
    if (!VisitNode(e->to, Need::kRequired, "edge target")) return false;
  }
  // Counted by length, as the board graph's check counts them: a graph at
  // the limit passes both or neither, whatever room its lists keep.
  int64_t length = static_cast<int64_t>(count);
  if (length > kMaxRoutePoints - route_points_) [[unlikely]] {
    return Fail(base::Error::New(base::Sprintf(texts_.route_points, kMaxRoutePoints)));
  }
  route_points_ += length;
  for (const geo::PointRef& p : e->points) {
    if (!p) [[unlikely]] {
      return ContainsNil("edge route point");
    }
    // On the slow path each point is charged as it is checked, so the step budget can stop the
    // walk in the middle of a long route.
    if (!fast && !Step()) return false;
  }
  if (fast) {
    // Points cost steps but no references, so the two counts are raised separately: an edge with 5
    // points adds 2 references and 7 steps.
    references_ += 2;
    AddFastSteps(length + 2);
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::VisitAbductions(const std::vector<EdgeAbduction>& list) {
  if (!ChargeList(list)) return false;
  for (const EdgeAbduction& a : list) {
    // The queue keeps the address of an element inside the caller's vector, so that list must not
    // grow or move until Drain has finished.
    if (!VisitRecord(&a, s_.abductions, s_.abduction_queue)) return false;
  }
  return true;
}

// The vessel and every member must be present, while the container may be null. Abductions are
// only queued here; their edge and end nodes are followed later by ProcessAbduction.
template <bool kSlots>
bool Walk<kSlots>::ProcessCluster(Cluster* c) {
  if (!VisitNode(c->vessel, Need::kRequired, "cluster vessel")) return false;
  if (!VisitNode(c->container, Need::kOptional, "cluster container")) return false;
  if (!ChargeList(c->nodes)) return false;
  for (Node* n : c->nodes) {
    if (!VisitNode(n, Need::kRequired, "cluster node")) return false;
  }
  return VisitAbductions(c->edge_abductions);
}

template <bool kSlots>
bool Walk<kSlots>::ProcessSequence(Sequence* q) {
  if (!VisitNode(q->vessel, Need::kRequired, "sequence vessel")) return false;
  if (!VisitNode(q->container, Need::kOptional, "sequence container")) return false;
  if (!ChargeList(q->nodes)) return false;
  for (Node* n : q->nodes) {
    if (!VisitNode(n, Need::kRequired, "sequence node")) return false;
  }
  return VisitAbductions(q->edge_abductions);
}

template <bool kSlots>
bool Walk<kSlots>::ProcessTree(Tree* t) {
  if (!VisitNode(t->node, Need::kRequired, "tree node")) return false;
  // A root has no parent, so null passes here, unlike in the child list below. Parent and child
  // links lead back to each other, and the set of trees already met keeps the walk from circling.
  // Whether the links form a sound forest is proved afterwards by ValidateTreeForest.
  if (!VisitRecord(t->parent, s_.trees, s_.tree_queue)) return false;
  if (!VisitEdge(t->sentinel_edge, Need::kOptional, "tree sentinel edge")) return false;
  if (!ChargeList(t->children)) return false;
  for (Tree* child : t->children) {
    if (child == nullptr) return ContainsNil("tree child");
    if (!VisitRecord(child, s_.trees, s_.tree_queue)) return false;
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessAbduction(const EdgeAbduction* a) {
  // The calls run left to right and stop at the first failure, so the edge is reported before any
  // of the ends. Only the edge is required.
  return VisitEdge(a->edge, Need::kRequired, "abducted edge") &&
         VisitNode(a->originally_from, Need::kOptional, "abduction original source") &&
         VisitNode(a->originally_to, Need::kOptional, "abduction original target") &&
         VisitNode(a->current_from, Need::kOptional, "abduction current source") &&
         VisitNode(a->current_to, Need::kOptional, "abduction current target");
}

// Either pairing set may be absent, which counts as empty, but a set that exists may not hold a
// null node.
template <bool kSlots>
bool Walk<kSlots>::ProcessHerd(const HerdAssignment* h) {
  if (h->opposite_side_paired) {
    for (Node* n : *h->opposite_side_paired) {
      if (!VisitNode(n, Need::kRequired, "opposite-side herd node")) return false;
    }
  }
  if (h->same_side_paired) {
    for (Node* n : *h->same_side_paired) {
      if (!VisitNode(n, Need::kRequired, "same-side herd node")) return false;
    }
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::ProcessHierarchy(const Hierarchy* h) {
  if (h->level) {
    // Follows the nodes that key the map; the level numbers are not checked.
    for (const auto& [n, level] : *h->level) {
      if (!VisitNode(n, Need::kRequired, "hierarchy level node")) return false;
    }
  }
  return true;
}

template <bool kSlots>
bool Walk<kSlots>::Drain() {
  // Positions, not iterators: processing an item can push onto the queues, the one being read
  // included, and a growing vector would invalidate iterators.
  size_t node_at = 0, edge_at = 0, cluster_at = 0, sequence_at = 0, tree_at = 0;
  size_t abduction_at = 0, herd_at = 0, hierarchy_at = 0;
  // Nodes first; after every other item the walk returns to nodes.
  while (true) {
    if (node_at < node_queue_.size()) {
      // The lists are asked for 16 nodes ahead and their entries 8 ahead, so a near set has had
      // eight turns to arrive before PrefetchNodeEntries reads it.
      if (node_at + 2 * kPrefetchDistance < node_queue_.size()) {
        PrefetchNodeLists(node_queue_[node_at + 2 * kPrefetchDistance]);
      }
      if (node_at + kPrefetchDistance < node_queue_.size()) {
        PrefetchNodeEntries(node_queue_[node_at + kPrefetchDistance]);
      }
      Node* n = node_queue_[node_at];
      if (!ProcessNode(n)) return false;
      met_vessel_ |= n->is_cluster_vessel;
      // Called once per node, in queue order, and after ProcessNode, so the node's container has
      // already been met. The node's own index is passed; the increment moves on to the next.
      NoteContainerDepth(n, node_at++);
    } else if (edge_at < edge_queue_.size()) {
      // Same two steps as for nodes: the edge record 16 ahead, then its point storage 8 ahead,
      // since finding that storage reads the record.
      if (edge_at + 2 * kPrefetchDistance < edge_queue_.size()) {
        __builtin_prefetch(edge_queue_[edge_at + 2 * kPrefetchDistance]);
      }
      if (edge_at + kPrefetchDistance < edge_queue_.size()) {
        __builtin_prefetch(edge_queue_[edge_at + kPrefetchDistance]->points.data());
      }
      // May queue new nodes, which are handled before the next edge. With 3 nodes queued and edge
      // 0 leading to a fourth, that node is processed before edge 1.
      if (!ProcessEdge(edge_queue_[edge_at++])) return false;
    } else if (cluster_at < s_.cluster_queue.size()) {
      if (!ProcessCluster(s_.cluster_queue[cluster_at++])) return false;
    } else if (sequence_at < s_.sequence_queue.size()) {
      if (!ProcessSequence(s_.sequence_queue[sequence_at++])) return false;
    } else if (tree_at < s_.tree_queue.size()) {
      if (!ProcessTree(s_.tree_queue[tree_at++])) return false;
    } else if (abduction_at < s_.abduction_queue.size()) {
      if (!ProcessAbduction(s_.abduction_queue[abduction_at++])) return false;
    } else if (herd_at < s_.herd_queue.size()) {
      if (!ProcessHerd(s_.herd_queue[herd_at++])) return false;
    } else if (hierarchy_at < s_.hierarchy_queue.size()) {
      if (!ProcessHierarchy(s_.hierarchy_queue[hierarchy_at++])) return false;
    } else {
      // Reached only when every position stands at the end of its queue in the same turn, so
      // nothing queued by the last item is left out.
      return true;
    }
  }
}

template bool Walk<true>::RootScan(const Graph& g);
template bool Walk<false>::RootScan(const Graph& g);
// The member templates are defined in this source file, so those called from elsewhere must be
// instantiated here. The combined scan exists for map mode only, the mode
// ValidateSubgraphCombination uses; calling it on Walk<true> would not link.
template bool Walk<false>::CombineRootScan(std::span<const Graph* const> graphs);
template bool Walk<true>::Drain();
template bool Walk<false>::Drain();

}  // namespace vela::layoutgraph::preflight_walk
