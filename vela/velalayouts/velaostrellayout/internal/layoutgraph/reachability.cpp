/*
 * Finds the nodes that can be reached from a start node over edges, trees, nears, containers,
 * clusters and sequences, and answers questions about containment. The walks are breadth-first: a
 * node is marked when it is queued, so cycles in the graph end by themselves.
 * ReachableNodesGuarded charges its work to a stepper and passes on its error, while
 * ConnectedNodes and ConnectedNodeSet take no budget and stop at blockers. Both kinds borrow
 * queues and sets from pools, but build their result in a vector of their own. DfsWalk and
 * WalkRDFS go down through content depth-first, before and after the children respectively, and
 * HasLeakyEdge is built on the first.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace reachability_detail {

// The queue and visited set of one breadth-first walk, reused per thread.
struct WalkScratch {
  std::deque<Node*> queue;
  std::unordered_set<const Node*> visited;
  std::vector<Node*> collected;

  // Must be read before Clear, after which it is 0. It counts entries, as a deque has no capacity
  // to ask for.
  size_t LargestEntries() const {
    return std::max({queue.size(), visited.size(), collected.size()});
  }
  void Clear() {
    queue.clear();
    visited.clear();
    collected.clear();
  }
};

// ReachableNodesGuarded and ConnectedNodes both draw from this pool and start inserting without
// clearing, so a leased scratch has to arrive empty. The static local is built on the first call,
// and C++ makes that safe across threads.
typedpool::Pool<WalkScratch>& ScratchPool() {
  static typedpool::Pool<WalkScratch> pool([] { return std::make_unique<WalkScratch>(); });
  return pool;
}

// Null means no entry for n, which differs from an entry with an empty list. The result points
// into the graph's own map, so it must not outlive a change to that entry. The const_cast only
// matches the map's key type; the lookup writes nothing.
const Nodes* ChildrenOf(const Graph* graph, const Node* n) {
  if (graph == nullptr || !graph->containers) return nullptr;
  auto it = graph->containers->find(const_cast<Node*>(n));
  return it == graph->containers->end() ? nullptr : &it->second;
}

// An entry that holds a null cluster gives the same answer as no entry, so callers test the result
// once.
const Cluster* ClusterOf(const Graph* graph, const Node* vessel) {
  if (graph == nullptr || !graph->clusters) return nullptr;
  auto it = graph->clusters->find(const_cast<Node*>(vessel));
  return it == graph->clusters->end() ? nullptr : it->second;
}

const Sequence* SequenceOf(const Graph* graph, const Node* vessel) {
  if (graph == nullptr || !graph->sequences) return nullptr;
  auto it = graph->sequences->find(const_cast<Node*>(vessel));
  return it == graph->sequences->end() ? nullptr : it->second;
}

// Looks up the one tree link that stands for n, unlike TreesRootedAt, which gives the trees
// hanging below n as their root. A walk tells a root from an inner tree node by asking both maps.
const Tree* TreeOf(const Graph* graph, const Node* n) {
  if (graph == nullptr || !graph->node_to_tree) return nullptr;
  auto it = graph->node_to_tree->find(const_cast<Node*>(n));
  return it == graph->node_to_tree->end() ? nullptr : it->second;
}

const std::vector<Tree*>* TreesRootedAt(const Graph* graph, const Node* n) {
  if (graph == nullptr || !graph->trees) return nullptr;
  auto it = graph->trees->find(const_cast<Node*>(n));
  return it == graph->trees->end() ? nullptr : &it->second;
}

// The nears of n sorted by ID (none when n has no near set).
void AppendSortedNears(const Node* n, std::vector<Node*>& out) {
  if (n == nullptr || !n->nears) return;
  // Only the part appended here is sorted. The nears of a vessel's members are added behind the
  // vessel's own in one list, and earlier groups must keep their place.
  size_t first = out.size();
  out.insert(out.end(), n->nears->begin(), n->nears->end());
  // Sorting makes the order in which nears are offered, and so the order of the result, follow the
  // IDs and not the set's own iteration.
  SortNodesByID(std::span<Node*>(out.data() + first, out.size() - first));
}

// The node a walk lands on for a near node: its active group's vessel.
Node* NearRepresentative(Node* m) {
  // A group counts as active only while its vessel has a graph. A node in both an active cluster
  // and an active sequence lands on the cluster's vessel, as that is tested first. The caller has
  // to rule out a null m.
  if (m->cluster != nullptr && m->cluster->vessel != nullptr &&
      m->cluster->vessel->graph != nullptr) {
    return m->cluster->vessel;
  }
  if (m->sequence != nullptr && m->sequence->vessel != nullptr &&
      m->sequence->vessel->graph != nullptr) {
    return m->sequence->vessel;
  }
  return m;
}

}  // namespace reachability_detail

base::Result<bool> ReachabilityIsDescendantOf(const Node* node, const Node* ancestor,
                                              WorkStepper* stepper) {
  using namespace reachability_detail;
  if (stepper == nullptr) {
    return base::Error::New("OSTREL reachability ancestry requires a work guard");
  }
  // The comparison comes before the null test, so a node is its own descendant, and a null
  // ancestor is found at the end of any chain and gives true. For x in B in A, asking about A
  // compares x, B, A and costs three steps.
  for (const Node* n = node;; n = n->AncestryParent()) {
    TRY(stepper->Step());
    if (n == ancestor) return true;
    if (n == nullptr) return false;
  }
}

// The result is in breadth-first order. The start is queued directly, so neither the filter nor
// the exclude set applies to it. A null stepper means Unbounded(); a step that fails ends the call
// with its error and the partial result is lost.
base::Result<std::vector<Node*>> ReachableNodesGuarded(const Node& start, const NodeFilter& filter,
                                                       bool containers, bool nears, bool trees,
                                                       const NodeSet* exclude,
                                                       WorkStepper* stepper) {
  using namespace reachability_detail;
  if (stepper == nullptr) stepper = &Unbounded();
  const Graph* graph = start.graph;
  typedpool::Lease<WalkScratch> scratch(ScratchPool());
  std::unordered_set<const Node*>& visited = scratch->visited;
  std::deque<Node*>& queue = scratch->queue;
  // A node refused by the filter or the exclude set is not marked as visited, so the filter runs
  // again each time another link leads to that node and should give the same answer each time.
  auto offer = [&](Node* n) {
    if (n == nullptr || visited.contains(n)) return;
    if (exclude != nullptr && exclude->contains(n)) return;
    if (filter && !filter(n)) return;
    visited.insert(n);
    queue.push_back(n);
  };
  Node* start_node = const_cast<Node*>(&start);
  visited.insert(start_node);
  queue.push_back(start_node);
  std::vector<Node*> result;
  std::vector<Node*>& collected = scratch->collected;
  while (!queue.empty()) {
    TRY(stepper->Step());
    Node* r = queue.front();
    queue.pop_front();
    const Tree* own_tree = trees ? TreeOf(graph, r) : nullptr;
    // A node that stands in a tree is walked through but left out of the result, and this holds
    // for the start too. With trees off, own_tree is null and such nodes are reported like others.
    if (own_tree == nullptr) result.push_back(r);

    // Edges.
    for (Edge* e : r->edges) {
      TRY(stepper->Step());
      if (e != nullptr) offer(r->Adjacent(*e));
    }

    // Trees: down from a root, else up one link and down to the children.
    if (trees) {
      // A node with an entry here takes only the downward branch, even when it also has a tree
      // link of its own; its parent link is then not followed.
      const std::vector<Tree*>* rooted = TreesRootedAt(graph, r);
      if (rooted != nullptr) {
        for (Tree* t : *rooted) {
          TRY(stepper->Step());
          if (t != nullptr) offer(t->node);
        }
      } else if (own_tree != nullptr) {
        // The topmost link of a tree has no parent, so the way up goes over its sentinel edge to
        // the node at the other end.
        if (own_tree->parent != nullptr) {
          offer(own_tree->parent->node);
        } else if (own_tree->sentinel_edge != nullptr && own_tree->node != nullptr) {
          offer(own_tree->node->Adjacent(*own_tree->sentinel_edge));
        }
        for (Tree* child : own_tree->children) {
          TRY(stepper->Step());
          if (child != nullptr) offer(child->node);
        }
      }
    }

    // Nears, through the vessels of their groups, within the start's container.
    if (nears) {
      collected.clear();
      AppendSortedNears(r, collected);
      if (r->is_cluster_vessel) {
        // A vessel stands for its members, so their nears count as its own.
        if (const Cluster* c = ClusterOf(graph, r)) {
          for (Node* member : c->nodes) AppendSortedNears(member, collected);
        }
      }
      for (Node* m : collected) {
        TRY(stepper->Step());
        if (m == nullptr) continue;
        Node* rep = NearRepresentative(m);
        // The container is compared with that of the start, not of r, so a near link cannot add a
        // node from another level even after the walk has changed levels by other links. The test
        // is made on the representative, since the near node itself may sit elsewhere.
        if (rep->container == start.container) offer(rep);
      }
    }

    // Sequence steps, cluster members and ancestry relatives.
    if (containers) {
      if (r->sequence != nullptr) {
        for (Node* step : r->sequence->nodes) {
          TRY(stepper->Step());
          offer(step);
        }
      }
      if (r->is_cluster_vessel) {
        if (const Cluster* c = ClusterOf(graph, r)) {
          for (Node* member : c->nodes) {
            TRY(stepper->Step());
            offer(member);
          }
        }
      }
      if (graph != nullptr) {
        // This scans the whole graph for each node taken from the queue, with up to two ancestry
        // chains per candidate. Skipping visited nodes first saves those chains, and the upward
        // one is walked only when the downward one fails.
        for (Node* m : graph->nodes) {
          TRY(stepper->Step());
          if (m == nullptr || visited.contains(m)) continue;
          bool below = TRY(ReachabilityIsDescendantOf(m, r, stepper));
          bool above = below || TRY(ReachabilityIsDescendantOf(r, m, stepper));
          if (below || above) offer(m);
        }
      }
    }
  }
  return result;
}

base::Result<std::vector<Node*>> ReachableNodesContext(const Node& start, const NodeFilter& filter,
                                                       bool containers, bool nears, bool trees,
                                                       const NodeSet* exclude,
                                                       limits::WorkGuard* guard) {
  using namespace reachability_detail;
  // A null guard converts to a null stepper, so the walk then runs on Unbounded() and does not
  // fail for want of a guard.
  return ReachableNodesGuarded(start, filter, containers, nears, trees, exclude, guard);
}

base::Result<std::vector<Node*>> AllReachableNodesGuarded(const Node& start, bool containers,
                                                          bool nears, bool trees,
                                                          const NodeSet* exclude,
                                                          WorkStepper* stepper) {
  using namespace reachability_detail;
  return ReachableNodesGuarded(start, nullptr, containers, nears, trees, exclude, stepper);
}

base::Result<std::vector<Node*>> AllReachableNodesContext(const Node& start, bool containers,
                                                          bool nears, bool trees,
                                                          const NodeSet* exclude,
                                                          limits::WorkGuard* guard) {
  using namespace reachability_detail;
  return ReachableNodesGuarded(start, nullptr, containers, nears, trees, exclude, guard);
}

namespace reachability_detail {

bool ContainsAny(const Nodes& list, const std::unordered_set<const Node*>& set) {
  return std::any_of(list.begin(), list.end(), [&](const Node* n) { return set.contains(n); });
}

bool Contains(const Nodes& list, const Node* n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

}  // namespace reachability_detail

namespace reachability_detail {

// Whether a connected-set walk from `start` drops n: n is a blocker or lies
// inside one, or holds a blocker without being or holding the start.
bool OutsideConnectedSet(const Node* n, const Node& start, const std::vector<Node*>& blockers) {
  // Take a container A that holds x and a blocker b. From a start outside A, A is dropped because
  // it holds b; from x, A is kept because it holds the start, while b is still dropped. A start
  // that is a blocker, or lies in one, is dropped itself, which leaves the whole result empty.
  for (const Node* b : blockers) {
    if (b == nullptr) continue;
    if (IsAncestryAncestorOrSelf(b, n)) return true;
    if (IsAncestryAncestorOrSelf(n, b) && n != &start && !IsAncestryAncestorOrSelf(n, &start)) {
      return true;
    }
  }
  return false;
}

}  // namespace reachability_detail

// The graph must have its clusters and containers maps, since both are read below without a null
// test.
std::vector<Node*> ConnectedNodes(const Node& start, const std::vector<Node*>& blockers,
                                  const Graph& graph) {
  using namespace reachability_detail;
  std::unordered_set<const Node*> blocked(blockers.begin(), blockers.end());
  typedpool::Lease<WalkScratch> scratch(ScratchPool());
  std::unordered_set<const Node*>& seen = scratch->visited;
  std::deque<Node*>& queue = scratch->queue;
  auto enqueue = [&](Node* n) {
    if (n != nullptr && seen.insert(n).second) queue.push_back(n);
  };
  auto dropped = [&](const Node* n) { return OutsideConnectedSet(n, start, blockers); };
  Node* start_node = const_cast<Node*>(&start);
  seen.insert(start_node);
  queue.push_back(start_node);
  std::vector<Node*> result;
  while (!queue.empty()) {
    Node* n = queue.front();
    queue.pop_front();
    // Tested when a node leaves the queue, not when it enters: the links below may queue nodes
    // lying inside a blocker, and this is where they stop. A dropped node stays in seen and its
    // links are not followed.
    if (dropped(n)) continue;
    result.push_back(n);
    // Edges.
    for (Edge* e : n->edges) {
      if (e == nullptr) continue;
      // Only a far end that is itself a blocker is refused here; one deeper inside a blocker is
      // caught by dropped.
      Node* far = n->Adjacent(*e);
      if (far != nullptr && !blocked.contains(far)) enqueue(far);
    }
    // Into the containers of a vessel's members.
    if (n->is_cluster_vessel) {
      if (const Cluster* c = ClusterOf(&graph, n)) {
        for (Node* member : c->nodes) {
          if (!IsContainer(member)) continue;
          if (const Nodes* children = ChildrenOf(&graph, member)) {
            for (Node* child : *children) enqueue(child);
          }
        }
      }
    }
    // Out to the vessel whose member container holds n.
    for (const auto& [vessel, cluster] : *graph.clusters) {
      if (cluster == nullptr) continue;
      for (Node* member : cluster->nodes) {
        if (!IsContainer(member)) continue;
        const Nodes* children = ChildrenOf(&graph, member);
        // One blocked child closes the container as a link from its children out to the vessel.
        // The same rule closes the link between container and children below.
        if (children == nullptr || ContainsAny(*children, blocked)) continue;
        if (Contains(*children, n)) {
          enqueue(vessel);
          // One member container is enough to queue this vessel; the scan goes on with the next
          // cluster, as n may be held by others.
          break;
        }
      }
    }
    // Between a container and its children.
    for (const auto& [container, children] : *graph.containers) {
      if (container == nullptr || blocked.contains(container)) continue;
      if (ContainsAny(children, blocked)) continue;
      if (Contains(children, n)) enqueue(container);
      // The downward half of the link. It needs the same open container as the upward half, so a
      // container with a blocked child reaches none of its children this way.
      if (n == container) {
        for (Node* child : children) enqueue(child);
      }
    }
  }
  return result;
}

namespace reachability_detail {

// The owners of every node, worked out once per connected-set call: the
// container listing it, and the vessels of clusters whose member container
// lists it, each only when no child of that container is excluded.
struct ConnectedSetScratch {
  std::unordered_set<const Node*> excluded;
  std::unordered_set<const Node*> excluded_children;  // containers with an excluded child
  std::unordered_map<const Node*, Node*> first_owner;
  std::unordered_map<const Node*, std::vector<Node*>> more_owners;  // made only when needed
  std::unordered_set<const Node*> seen;
  std::deque<Node*> queue;

  size_t LargestEntries() const {
    return std::max({excluded.size(), excluded_children.size(), first_owner.size(),
                     more_owners.size(), seen.size(), queue.size()});
  }
  void Clear() {
    excluded.clear();
    excluded_children.clear();
    first_owner.clear();
    more_owners.clear();
    seen.clear();
    queue.clear();
  }
  // The first owner sits directly in the map, so a node with a single owner needs no vector. If
  // container C lists x and C is a member of vessel V's cluster, first_owner gives C for x and
  // more_owners gives a list with V. A later owner may be listed twice; the walk's seen set
  // absorbs that.
  void AddOwner(const Node* child, Node* owner) {
    auto [it, fresh] = first_owner.emplace(child, owner);
    if (!fresh && it->second != owner) more_owners[child].push_back(owner);
  }
};

typedpool::Pool<ConnectedSetScratch>& ConnectedSetPool() {
  static typedpool::Pool<ConnectedSetScratch> pool(
      [] { return std::make_unique<ConnectedSetScratch>(); });
  return pool;
}

// Needs s.excluded filled beforehand, as each ownership depends on it. It replaces the scans over
// both maps that ConnectedNodes repeats for each node it takes.
void FindOwners(const Graph& graph, ConnectedSetScratch& s) {
  for (const auto& [container, children] : *graph.containers) {
    if (container == nullptr) continue;  // the top level owns nothing
    if (ContainsAny(children, s.excluded)) {
      // Noted so that the walk can also refuse the way down from this container without searching
      // its children again.
      s.excluded_children.insert(container);
      continue;
    }
    if (s.excluded.contains(container)) continue;
    for (Node* child : children) s.AddOwner(child, container);
  }
  for (const auto& [vessel, cluster] : *graph.clusters) {
    if (cluster == nullptr) continue;
    for (Node* member : cluster->nodes) {
      if (!IsContainer(member)) continue;
      const Nodes* children = ChildrenOf(&graph, member);
      // Only the children decide here. A member container that is itself excluded still ties its
      // children to the vessel, just as in ConnectedNodes, so the two walks agree.
      if (children == nullptr || ContainsAny(*children, s.excluded)) continue;
      for (Node* child : *children) s.AddOwner(child, vessel);
    }
  }
}

}  // namespace reachability_detail

// Treat the result as a set: its order can differ from that of ConnectedNodes, which queues
// vessels before containers, while here a node's container comes first.
std::vector<Node*> ConnectedNodeSet(const Node& start, const std::vector<Node*>& excluded,
                                    const Graph& graph) {
  using namespace reachability_detail;
  // Small or flat graphs: the plain walk finds the same set for less.
  if (graph.nodes.size() < kConnectedSetPlainWalkNodes ||
      (graph.clusters->empty() && graph.containers->size() <= 1)) {
    // With no clusters and at most one containers entry, the plain walk's scans per node are
    // already short, and building the owner tables would not pay.
    return ConnectedNodes(start, excluded, graph);
  }
  typedpool::Lease<ConnectedSetScratch> scratch(ConnectedSetPool());
  ConnectedSetScratch& s = *scratch;
  for (const Node* n : excluded) {
    if (n != nullptr) s.excluded.insert(n);
  }
  FindOwners(graph, s);
  auto enqueue = [&s](Node* n) {
    if (n != nullptr && s.seen.insert(n).second) s.queue.push_back(n);
  };
  Node* start_node = const_cast<Node*>(&start);
  enqueue(start_node);
  std::vector<Node*> result;
  while (!s.queue.empty()) {
    Node* n = s.queue.front();
    s.queue.pop_front();
    // Must stay the same test as in ConnectedNodes, or the answer would change with the size of
    // the graph.
    if (OutsideConnectedSet(n, start, excluded)) continue;
    result.push_back(n);
    for (Edge* e : n->edges) {
      if (e == nullptr) continue;
      Node* far = n->Adjacent(*e);
      if (far != nullptr && !s.excluded.contains(far)) enqueue(far);
    }
    if (n->is_cluster_vessel) {
      if (const Cluster* c = ClusterOf(&graph, n)) {
        for (Node* member : c->nodes) {
          if (!IsContainer(member)) continue;
          if (const Nodes* children = ChildrenOf(&graph, member)) {
            for (Node* child : *children) enqueue(child);
          }
        }
      }
    }
    // Both maps were filled only from containers without an excluded child, so no blocker test is
    // needed here.
    if (auto it = s.first_owner.find(n); it != s.first_owner.end()) enqueue(it->second);
    if (auto it = s.more_owners.find(n); it != s.more_owners.end()) {
      for (Node* owner : it->second) enqueue(owner);
    }
    // The way down from a container, open under the same two conditions under which FindOwners
    // records it as an owner.
    if (!s.excluded.contains(n) && !s.excluded_children.contains(n)) {
      auto it = graph.containers->find(n);
      if (it != graph.containers->end()) {
        for (Node* child : it->second) enqueue(child);
      }
    }
  }
  return result;
}

namespace reachability_detail {

// The content of n in walk order: children, then cluster members or else
// sequence steps.
void AppendContent(const Graph* graph, const Node* n, std::vector<Node*>& out) {
  // Children count only when the flag is set, even if the map has an entry.
  if (n->is_container) {
    if (const Nodes* children = ChildrenOf(graph, n))
      out.insert(out.end(), children->begin(), children->end());
  }
  const Cluster* cluster = n->is_cluster_vessel ? ClusterOf(graph, n) : nullptr;
  if (cluster != nullptr) {
    // A node flagged as a vessel but without a cluster falls through to the sequence lookup, which
    // needs no flag. Null entries are copied as they are, so the callers skip them.
    out.insert(out.end(), cluster->nodes.begin(), cluster->nodes.end());
  } else if (const Sequence* sequence = SequenceOf(graph, n)) {
    out.insert(out.end(), sequence->nodes.begin(), sequence->nodes.end());
  }
}

}  // namespace reachability_detail

// Visits the node itself first, then its content in listed order, and returns true as soon as
// visit does. Lookups use the start node's graph throughout.
bool DfsWalk(Node& node, const std::function<bool(Node*)>& visit) {
  using namespace reachability_detail;
  const Graph* graph = node.graph;
  std::unordered_set<const Node*> seen;
  std::vector<Node*> stack{&node};
  std::vector<Node*> content;
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // Marked when taken from the stack, so a node listed by two owners may be stacked twice but is
    // visited once.
    if (n == nullptr || !seen.insert(n).second) continue;
    if (visit(n)) return true;
    content.clear();
    AppendContent(graph, n, content);
    // Pushed in reverse because the stack gives back the last entry first: content a, b is stacked
    // as b, a, and a with all below it is visited before b.
    stack.insert(stack.end(), content.rbegin(), content.rend());
  }
  return false;
}

// Visits a node after its content. For a node with content a and b the order is a, b, node. Unlike
// DfsWalk it cannot be stopped early.
void WalkRDFS(Node& node, const std::function<void(Node*)>& visit) {
  using namespace reachability_detail;
  const Graph* graph = node.graph;
  struct Frame {
    Node* node;
    bool expanded;
  };
  // A node is taken once, under the first owner that lists it.
  std::unordered_set<const Node*> taken{&node};
  std::vector<Frame> stack{{&node, false}};
  std::vector<Node*> content;
  while (!stack.empty()) {
    Frame& top = stack.back();
    Node* n = top.node;
    if (top.expanded) {
      stack.pop_back();
      visit(n);
      continue;
    }
    // Set before the pushes below, since they may move the stack's storage and leave top dangling.
    // For the same reason n is copied out first.
    top.expanded = true;
    content.clear();
    AppendContent(graph, n, content);
    for (auto it = content.rbegin(); it != content.rend(); ++it) {
      // Marked when pushed, so a node already waiting on the stack is not pushed again by a deeper
      // owner, and a cycle cannot loop.
      if (*it != nullptr && taken.insert(*it).second) stack.push_back({*it, false});
    }
  }
}

bool HasLeakyEdge(const Node& node) {
  using namespace reachability_detail;
  if (!node.is_container) return false;
  Node& self = const_cast<Node&>(node);
  return DfsWalk(self, [&](Node* d) {
    // The container's own edges do not count, only those of the nodes inside it.
    if (d == &node) return false;
    for (const Edge* e : d->edges) {
      if (e == nullptr) continue;
      // An edge to another node inside, or to the container itself, does not leak. For x and y in
      // A, the edge x to y passes, while x to a node outside A gives true and ends the walk.
      if (!IsAncestryAncestorOrSelf(&node, d->Adjacent(*e))) return true;
    }
    return false;
  });
}

namespace reachability_detail {

// Counts n itself, so a node without an owning container has depth 1 and null has 0. A chain of
// exactly kMaxAncestrySteps nodes still passes; one more raises.
int64_t EffectiveDepth(const Node* n) {
  int64_t depth = 0;
  for (; n != nullptr; n = n->OwningContainer()) {
    if (++depth > kMaxAncestrySteps) invariant::Raise("cycle in container ancestry");
  }
  return depth;
}

}  // namespace reachability_detail

Node* NearestSharedAncestor(const Node& node, const Node& other) {
  using namespace reachability_detail;
  // The search starts at the owners, so neither node can be its own answer through itself. If
  // other is the top-level container that holds node, pb is null and the result is null.
  Node* pa = node.OwningContainer();
  Node* pb = other.OwningContainer();
  if (pa == nullptr || pb == nullptr) return nullptr;
  // These are the depths of the nodes, while pa and pb start one level higher. Both are off by the
  // same one, so comparing them still shows which pointer is deeper. With depths 4 and 2, pa
  // climbs twice until da is 2, and then both climb together until they meet or run out.
  int64_t da = EffectiveDepth(&node);
  int64_t db = EffectiveDepth(&other);
  while (pa != nullptr && pb != nullptr) {
    if (pa == pb) return pa;
    if (da == db) {
      pa = pa->OwningContainer();
      pb = pb->OwningContainer();
      --da;
      --db;
    } else if (da > db) {
      pa = pa->OwningContainer();
      --da;
    } else {
      pb = pb->OwningContainer();
      --db;
    }
  }
  return nullptr;
}

geo::Orientation ContainerDirection(const Node& node) {
  using namespace reachability_detail;
  if (node.graph == nullptr || !node.graph->directions) return geo::Orientation::kNone;
  // A node at the top level looks up the null key, so the top level can have a direction of its
  // own.
  auto it = node.graph->directions->find(node.OwningContainer());
  return it == node.graph->directions->end() ? geo::Orientation::kNone : it->second;
}

}  // namespace vela::layoutgraph
