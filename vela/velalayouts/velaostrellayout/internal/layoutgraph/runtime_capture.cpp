/*
 * Walks everything a graph points at and uses the result to save that state, put it back, price
 * the saving or list node ownership. The Collector fills one queue per kind of object, starting
 * from the graph's own lists and maps and following pointers until no queue has pending entries.
 * Capturing copies each collected object into a GraphState keyed by its address, and restoring
 * writes through those same addresses, so the saved objects have to stay alive in between.
 * Collecting, charging and capturing are metered and stop at the first guard error; restoring is
 * unmetered and reports no failure.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/runtime_capture.h"

#include <string>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace runtime_capture_detail {

// A worklist over eight kinds of object. Each kind's queue is both the pending work and the final
// result in discovery order, while its seen set keeps shared and cyclic references from being
// queued twice. The guard and output are held by reference and the location as a view, so all
// three must outlive the collector.
class Collector {
 public:
  Collector(limits::WorkGuard& guard, std::string_view location, RuntimeCollection& out)
      : guard_(guard), location_(location), out_(out) {}

  // Neither phase returns an error; the first one is kept in err_ and read here. After a failure
  // in Roots the remaining Collect calls return at once and Expand does not enter its loop.
  base::Result<void> Run(const Graph& g) {
    Roots(g);
    Expand();
    if (!err_.ok()) return err_.error();
    return base::Ok();
  }

 private:
  // Every pointer offered costs one step, charged before the null and duplicate tests. Expanding a
  // node with no container, cluster, sequence, herd or hierarchy therefore still costs five steps,
  // plus one per edge.
  template <typename T>
  void Collect(RuntimeObjects<T>& kind, T* object, int64_t limit, const char* name) {
    if (!err_.ok()) return;
    if (base::Result<void> step = guard_.Step(); !step.ok()) {
      err_ = step.error();
      return;
    }
    if (object == nullptr || kind.seen.contains(object)) return;
    // Tested before inserting, so a kind may hold exactly `limit` objects. With a limit of 3, the
    // fourth distinct object fails, while meeting one of the first three again does not.
    if (static_cast<int64_t>(kind.seen.size()) >= limit) {
      err_ = base::Error::New(
          base::Sprintf("OSTREL %s %s snapshot exceeds limit %d", location_, name, limit));
      return;
    }
    kind.seen.insert(object);
    kind.queue.push_back(object);
  }
  void Node_(Node* n) { Collect(out_.nodes, n, kMaxRuntimeNodes, "node"); }
  void Edge_(Edge* e) { Collect(out_.edges, e, kMaxRuntimeEdges, "edge"); }
  void Cluster_(Cluster* c) { Collect(out_.clusters, c, kMaxRuntimeClusters, "cluster"); }
  void Sequence_(Sequence* q) { Collect(out_.sequences, q, kMaxRuntimeSequences, "sequence"); }
  void Tree_(Tree* t) { Collect(out_.trees, t, kMaxRuntimeTrees, "tree"); }
  void Abduction_(EdgeAbduction* a) {
    Collect(out_.edge_abductions, a, kMaxRuntimeEdgeAbductions, "edge-abduction");
  }
  // Keeps herd_owners parallel to the herd queue: the owner is added only when the queue grew, so
  // a null, repeated or refused herd adds no entry. Capturing relies on both lists sharing an
  // index.
  void Herd_(Node* owner) {
    size_t before = out_.herds.queue.size();
    Collect(out_.herds, owner->herd_assignment.get(), kMaxRuntimeHerds, "herd");
    if (out_.herds.queue.size() > before) out_.herd_owners.push_back(owner);
  }
  void Hierarchy_(Hierarchy* h) {
    Collect(out_.hierarchies, h, kMaxRuntimeHierarchies, "hierarchy");
  }
  template <typename List>
  void Nodes_(const List& list) {
    for (Node* n : list) Node_(n);
  }

  // Map keys are collected as well as values, so a node that appears only as a key is still found.
  // Absent maps are skipped.
  void Roots(const Graph& g) {
    Nodes_(g.nodes);
    for (Edge* e : g.edges) Edge_(e);
    if (g.containers) {
      for (const auto& [key, children] : *g.containers) {
        Node_(key);
        Nodes_(children);
      }
    }
    if (g.clusters) {
      for (const auto& [key, cluster] : *g.clusters) {
        Node_(key);
        Cluster_(cluster);
      }
    }
    if (g.sequences) {
      for (const auto& [key, sequence] : *g.sequences) {
        Node_(key);
        Sequence_(sequence);
      }
    }
    if (g.trees) {
      for (const auto& [key, roots] : *g.trees) {
        Node_(key);
        for (Tree* t : roots) Tree_(t);
      }
    }
    if (g.node_to_tree) {
      for (const auto& [key, tree] : *g.node_to_tree) {
        Node_(key);
        Tree_(tree);
      }
    }
    if (g.hubs) {
      for (const auto& [key, spokes] : *g.hubs) {
        Node_(key);
        Nodes_(spokes);
      }
    }
    if (g.common_uncle_siblings) {
      for (const auto& [key, siblings] : *g.common_uncle_siblings) {
        Node_(key);
        Nodes_(siblings);
      }
    }
    if (g.directions) {
      for (const auto& [key, direction] : *g.directions) Node_(key);
    }
  }

  void ExpandNode(Node* n) {
    Node_(n->container);
    if (n->nears) Nodes_(*n->nears);
    if (n->long_distance_neighbor_requirements) {
      for (const auto& [key, req] : *n->long_distance_neighbor_requirements) Node_(key);
    }
    for (Edge* e : n->edges) Edge_(e);
    Cluster_(n->cluster);
    Sequence_(n->sequence);
    Herd_(n);
    Hierarchy_(n->hierarchy);
  }
  template <typename Group>
  void ExpandGroup(Group* g) {
    Node_(g->vessel);
    Node_(g->container);
    Nodes_(g->nodes);
    // The address of the element inside the group's list is queued, so these lists must not grow
    // or move while the collection is in use.
    for (EdgeAbduction& a : g->edge_abductions) Abduction_(&a);
  }
  // Following both parent and children means that reaching any one member of a tree leads to all
  // the others linked to it.
  void ExpandTree(Tree* t) {
    Node_(t->node);
    Edge_(t->sentinel_edge);
    Tree_(t->parent);
    for (Tree* child : t->children) Tree_(child);
  }
  // The original ends are followed along with the current ones, so a node that an edge was moved
  // away from is still collected.
  void ExpandAbduction(EdgeAbduction* a) {
    Edge_(a->edge);
    Node_(a->originally_from);
    Node_(a->originally_to);
    Node_(a->current_from);
    Node_(a->current_to);
  }
  void ExpandHerd(HerdAssignment* h) {
    if (h->opposite_side_paired) Nodes_(*h->opposite_side_paired);
    if (h->same_side_paired) Nodes_(*h->same_side_paired);
  }
  void ExpandHierarchy(Hierarchy* h) {
    if (h->level) {
      for (const auto& [key, level] : *h->level) Node_(key);
    }
  }

  // One object at a time from the first kind with pending objects.
  void Expand() {
    // Each cursor counts the entries of its queue already expanded. Indexes are used because
    // expanding appends to these queues, which can reallocate them and would invalidate iterators.
    size_t node = 0, edge = 0, cluster = 0, sequence = 0, tree = 0, abduction = 0, herd = 0,
           hierarchy = 0;
    // After each object the choice starts again at nodes, so a node found through an edge is
    // expanded before the next edge. The loop ends once all eight cursors have caught up, which
    // must happen because each object is queued at most once.
    while (err_.ok()) {
      if (node < out_.nodes.queue.size()) {
        ExpandNode(out_.nodes.queue[node++]);
      } else if (edge < out_.edges.queue.size()) {
        Edge* e = out_.edges.queue[edge++];
        Node_(e->from);
        Node_(e->to);
      } else if (cluster < out_.clusters.queue.size()) {
        ExpandGroup(out_.clusters.queue[cluster++]);
      } else if (sequence < out_.sequences.queue.size()) {
        ExpandGroup(out_.sequences.queue[sequence++]);
      } else if (tree < out_.trees.queue.size()) {
        ExpandTree(out_.trees.queue[tree++]);
      } else if (abduction < out_.edge_abductions.queue.size()) {
        ExpandAbduction(out_.edge_abductions.queue[abduction++]);
      } else if (herd < out_.herds.queue.size()) {
        ExpandHerd(out_.herds.queue[herd++]);
      } else if (hierarchy < out_.hierarchies.queue.size()) {
        ExpandHierarchy(out_.hierarchies.queue[hierarchy++]);
      } else {
        return;
      }
    }
  }

  limits::WorkGuard& guard_;
  std::string_view location_;
  RuntimeCollection& out_;
  base::Result<void> err_ = base::Ok();
};

// Matches what CaptureRuntimeStateContext charges after its collection: one unit for the graph,
// one per object, and each edge's point capacity on top. Three nodes, two edges with capacities 4
// and 0, and one cluster give 4 + 5 + 1 + 1 = 11.
int64_t DeepCaptureUnits(const RuntimeCollection& c) {
  int64_t units = static_cast<int64_t>(c.nodes.queue.size()) + 1;
  for (const Edge* e : c.edges.queue) units += 1 + static_cast<int64_t>(e->points.capacity());
  units += static_cast<int64_t>(c.clusters.queue.size() + c.sequences.queue.size() +
                                c.trees.queue.size() + c.edge_abductions.queue.size() +
                                c.herds.queue.size() + c.hierarchies.queue.size());
  return units;
}

// Copies the fields that clusters and sequences have in common; the capture below uses it for
// sequences and writes clusters out in full because they carry more fields.
template <typename Group, typename Saved>
void CaptureGroup(const Group& g, Saved& s) {
  s.vessel = g.vessel;
  s.nodes.Capture(g.nodes);
  s.graph = g.graph;
  s.edge_abductions.Capture(g.edge_abductions);
  s.container = g.container;
}

// Whether `a` lies inside the live abduction list of a restored group: an
// abduction is held by value in its group's list, which may have moved to
// a new buffer during the change.
template <typename Map>
bool InsideGroupList(const Map& groups, const EdgeAbduction* a) {
  // Only the address of `a` is compared; the record itself is not read, since the buffer it was
  // saved from may be gone.
  for (const auto& [group, saved] : groups) {
    const std::vector<EdgeAbduction>& list = group->edge_abductions;
    if (!list.empty() && a >= list.data() && a < list.data() + list.size()) return true;
  }
  return false;
}

}  // namespace runtime_capture_detail

// The location only goes into the text of limit errors. On failure the partly filled collection is
// dropped.
base::Result<RuntimeCollection> CollectRuntimeObjectsContext(const Graph& graph,
                                                             limits::WorkGuard* guard,
                                                             std::string_view location) {
  if (guard == nullptr) return invariant::New("runtime collection requires a work guard");
  RuntimeCollection out;
  runtime_capture_detail::Collector collector(*guard, location, out);
  TRY(collector.Run(graph));
  return out;
}

// Pays for a capture without making one, by running the same collection and adding the units the
// copying would cost. The tracked nodes are replaced only after that charge is accepted, so an
// earlier failure leaves the old set in place.
base::Result<void> ChargeRuntimeStateContext(GraphState& state, const Graph& graph,
                                             limits::WorkGuard* guard) {
  RuntimeCollection c = TRY(CollectRuntimeObjectsContext(graph, guard, "transaction runtime"));
  TRY(guard->Add(runtime_capture_detail::DeepCaptureUnits(c)));
  state.tracked_nodes.clear();
  state.tracked_nodes.insert(c.nodes.queue.begin(), c.nodes.queue.end());
  return guard->Check();
}

// Each map is cleared just before it is filled, so an error partway leaves some kinds new and
// others from before. The state is complete only when this returns Ok.
base::Result<void> CaptureRuntimeStateContext(GraphState& state, const Graph& graph,
                                              limits::WorkGuard* guard) {
  using namespace runtime_capture_detail;
  RuntimeCollection c = TRY(CollectRuntimeObjectsContext(graph, guard, "transaction runtime"));
  TRY(guard->Step());
  state.graph = CaptureGraph(graph);
  state.nodes.clear();
  state.nodes.reserve(c.nodes.queue.size());
  for (Node* n : c.nodes.queue) {
    TRY(guard->Step());
    state.nodes.insert_or_assign(n, CaptureNode(*n));
  }
  state.edges.clear();
  state.edges.reserve(c.edges.queue.size());
  for (Edge* e : c.edges.queue) {
    TRY(guard->Step());
    // Points are charged by capacity rather than size, before the edge is copied.
    TRY(guard->Add(static_cast<int64_t>(e->points.capacity())));
    state.edges.insert_or_assign(e, CaptureEdge(*e));
  }
  state.clusters.clear();
  for (Cluster* cluster : c.clusters.queue) {
    TRY(guard->Step());
    ClusterSnapshot& s = state.clusters[cluster];
    s.vessel = cluster->vessel;
    s.nodes.Capture(cluster->nodes);
    s.arrangement = cluster->arrangement;
    s.desired_arrangement = cluster->desired_arrangement;
    s.graph = cluster->graph;
    s.edge_abductions.Capture(cluster->edge_abductions);
    s.padding = cluster->padding;
    s.fixed_size = cluster->fixed_size;
    s.container = cluster->container;
  }
  state.sequences.clear();
  for (Sequence* sequence : c.sequences.queue) {
    TRY(guard->Step());
    CaptureGroup(*sequence, state.sequences[sequence]);
  }
  state.trees.clear();
  for (Tree* tree : c.trees.queue) {
    TRY(guard->Step());
    TreeSnapshot& s = state.trees[tree];
    s.node = tree->node;
    s.parent = tree->parent;
    s.children.Capture(tree->children);
    s.sentinel_edge = tree->sentinel_edge;
    s.orientation = tree->orientation;
  }
  state.edge_abductions.clear();
  for (EdgeAbduction* a : c.edge_abductions.queue) {
    TRY(guard->Step());
    // Saved under its address within the group's list, which restoring uses to decide whether the
    // record may be written back.
    state.edge_abductions.insert_or_assign(a, *a);
  }
  state.herds.clear();
  // The owner is stored with each herd so that restoring can check that the node still holds it.
  for (size_t i = 0; i < c.herds.queue.size(); ++i) {
    TRY(guard->Step());
    Node* owner = c.herd_owners[i];
    HerdSnapshot& s = state.herds[c.herds.queue[i]];
    s.owner = owner;
    s.opposite_side_paired.Capture(owner->herd_assignment->opposite_side_paired);
    s.same_side_paired.Capture(owner->herd_assignment->same_side_paired);
    s.orientation = owner->herd_assignment->orientation;
    s.val = owner->herd_assignment->val;
  }
  state.hierarchies.clear();
  for (Hierarchy* h : c.hierarchies.queue) {
    TRY(guard->Step());
    HierarchySnapshot& s = state.hierarchies[h];
    s.level.Capture(h->level);
    s.level_count = h->level_count;
  }
  return guard->Check();
}

// The order matters. Group lists come back first, because the abduction step looks for its
// addresses in the live lists. Herds come before nodes, because their check reads which herd each
// owner holds now, before the node snapshots are applied. Objects that were not captured have no
// entry here and are not written directly.
void RestoreRuntimeState(const GraphState& state, Graph& graph) {
  using namespace runtime_capture_detail;
  state.graph.Restore(graph);
  for (const auto& [cluster, s] : state.clusters) {
    cluster->vessel = s.vessel;
    s.nodes.Restore(cluster->nodes);
    cluster->arrangement = s.arrangement;
    cluster->desired_arrangement = s.desired_arrangement;
    cluster->graph = s.graph;
    s.edge_abductions.Restore(cluster->edge_abductions);
    cluster->padding = s.padding;
    cluster->fixed_size = s.fixed_size;
    cluster->container = s.container;
  }
  for (const auto& [sequence, s] : state.sequences) {
    sequence->vessel = s.vessel;
    s.nodes.Restore(sequence->nodes);
    sequence->graph = s.graph;
    s.edge_abductions.Restore(sequence->edge_abductions);
    sequence->container = s.container;
  }
  for (const auto& [tree, s] : state.trees) {
    tree->node = s.node;
    tree->parent = s.parent;
    s.children.Restore(tree->children);
    tree->sentinel_edge = s.sentinel_edge;
    tree->orientation = s.orientation;
  }
  // The group lists above already hold the saved abductions; a record is
  // written again only where it still lies in one of them.
  for (const auto& [a, saved] : state.edge_abductions) {
    if (InsideGroupList(state.clusters, a) || InsideGroupList(state.sequences, a)) *a = saved;
  }
  for (const auto& [herd, s] : state.herds) {
    // The addresses are compared before the herd is touched, because an owner that has let go of
    // it may have freed it.
    if (s.owner->herd_assignment.get() != herd) continue;  // the node snapshot brings it back
    herd->orientation = s.orientation;
    herd->val = s.val;
    s.opposite_side_paired.Restore(herd->opposite_side_paired);
    s.same_side_paired.Restore(herd->same_side_paired);
  }
  for (const auto& [h, s] : state.hierarchies) {
    h->level_count = s.level_count;
    s.level.Restore(h->level);
  }
  for (const auto& [edge, s] : state.edges) s.Restore(*edge);
  for (const auto& [node, s] : state.nodes) s.Restore(*node);
}

// Pairs each reached node with the graph it names as its own, in discovery order. Nodes reachable
// only through links are included too, so an entry may name a different graph from the one passed
// in. The guard is made here with a fixed limit and covers both the collection and the listing.
base::Result<std::vector<NodeGraphOwner>> SnapshotNodeGraphOwnership(const base::Context* ctx,
                                                                     const Graph* graph) {
  if (graph == nullptr) return invariant::New("node graph ownership snapshot requires a graph");
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(ctx, "NodeGraphOwnershipSnapshot", kOwnershipSnapshotWorkLimit));
  RuntimeCollection c = TRY(CollectRuntimeObjectsContext(*graph, &guard, "ownership runtime"));
  std::vector<NodeGraphOwner> owners;
  owners.reserve(c.nodes.queue.size());
  for (Node* n : c.nodes.queue) {
    TRY(guard.Step());
    owners.push_back({n, n->graph});
  }
  TRY(guard.Check());
  return owners;
}

}  // namespace vela::layoutgraph
