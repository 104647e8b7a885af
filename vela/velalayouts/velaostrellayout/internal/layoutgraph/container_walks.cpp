/*
 * Walks the nesting of containers, clusters and sequences in both directions, and splits a graph
 * into sub-graphs by reachability. The downward walks use explicit stacks instead of recursion and
 * report their work to a stepper. WalkDescendants fills pooled scratch that serves the list and
 * visitor forms, while the container order has a walk of its own. SplitSubgraphsWithOwnership
 * rewrites node->graph as it goes and depends on OwnershipJournal, filled beforehand, to put the
 * owners back on failure. DetachPlacementNears likewise collects first and edits after its last
 * check.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace container_walks_detail {

// Work budget of a split that brings no stepper of its own.
constexpr int64_t kSplitWorkLimit = 61440000;

const Nodes* Children(const Graph& graph, const Node* n) {
  auto it = graph.containers->find(const_cast<Node*>(n));
  return it == graph.containers->end() ? nullptr : &it->second;
}

const Cluster* ClusterUnder(const Graph& graph, const Node* vessel) {
  auto it = graph.clusters->find(const_cast<Node*>(vessel));
  return it == graph.clusters->end() ? nullptr : it->second;
}

// A node waiting on the walk's stack. With emit false the node is left out of the result, yet its
// own children are still walked.
struct DescendantEntry {
  Node* node = nullptr;
  bool emit = false;
};

// Working storage of the descendant walks, reused per thread.
struct DescendantWalkScratch {
  std::unordered_set<const Node*> seen;
  std::vector<DescendantEntry> stack;
  std::vector<Node*> descendants;

  // The vectors are measured by capacity, since clear() leaves their storage allocated, and the
  // set by the number of elements it holds now.
  size_t LargestEntries() const {
    return std::max({seen.size(), stack.capacity(), descendants.capacity()});
  }
  void Clear() {
    seen.clear();
    stack.clear();
    descendants.clear();
  }
};

typedpool::Pool<DescendantWalkScratch>& DescendantPool() {
  static typedpool::Pool<DescendantWalkScratch> pool(
      [] { return std::make_unique<DescendantWalkScratch>(); });
  return pool;
}

// Pushes the children of n (none: the top level), last first, so the walk
// pops them in order.
base::Result<void> PushChildren(const Graph& graph, const Node* n, bool include_group_members,
                                BatchedSteps& batch, std::vector<DescendantEntry>& stack) {
  // Pushed last, popped first: container children, then members, then steps.
  auto push = [&](const std::vector<Node*>& list, bool emit) -> base::Result<void> {
    // Pushing from the back lets the stack give the list back in its own order. Each push costs
    // one step, and taking the entry off costs another in WalkDescendants.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      TRY(batch.Add(1));
      stack.push_back({*it, emit});
    }
    return base::Ok();
  };
  // A null n is looked up like a node, which is how the top level is found.
  auto seq = graph.sequences->find(const_cast<Node*>(n));
  if (seq != graph.sequences->end() && seq->second != nullptr) {
    TRY(push(seq->second->nodes, include_group_members));
  }
  if (n != nullptr && n->is_cluster_vessel) {
    if (const Cluster* c = ClusterUnder(graph, n)) TRY(push(c->nodes, include_group_members));
  }
  if (n == nullptr || n->is_container) {
    if (const Nodes* children = Children(graph, n)) TRY(push(*children, true));
  }
  return base::Ok();
}

// Depth-first walk that appends to s.descendants; the scratch must be empty on entry. A node comes
// before what lies below it.
base::Result<void> WalkDescendants(const Graph& graph, const Node* root, bool include_group_members,
                                   limits::WorkStepper* stepper, DescendantWalkScratch& s) {
  BatchedSteps batch(stepper);
  // Marking the root as seen keeps it out of its own descendants and ends a loop that leads back
  // to it.
  s.seen.insert(root);
  base::Result<void> walked = [&]() -> base::Result<void> {
    TRY(PushChildren(graph, root, include_group_members, batch, s.stack));
    while (!s.stack.empty()) {
      TRY(batch.Add(1));
      DescendantEntry entry = s.stack.back();
      s.stack.pop_back();
      // The mark is set on removal from the stack, so a node pushed twice is handled once, and the
      // entry popped first decides whether it is emitted.
      if (entry.node == nullptr || !s.seen.insert(entry.node).second) continue;
      if (entry.emit) s.descendants.push_back(entry.node);
      TRY(PushChildren(graph, entry.node, include_group_members, batch, s.stack));
    }
    return base::Ok();
  }();
  // The batched steps are flushed with the walk's own result passed in, so a failed walk goes
  // through the flush as well.
  TRY(batch.FlushWith(std::move(walked)));
  return stepper->Finish();
}

}  // namespace container_walks_detail

// Lists the containers below the given one, each after those nested in it, with siblings last to
// first. If the top level holds A and B, and B holds C, the order is C, B, A. The container itself
// is left out, and null means the top level.
base::Result<Nodes> ContainerRDFSOrderContext(const Graph& graph, const Node* container,
                                              limits::WorkStepper* stepper) {
  using namespace container_walks_detail;
  if (stepper == nullptr) stepper = &Unbounded();
  DeferredSteps steps(stepper);
  // The containers to order below each open frame's node sit in `inner`
  // from the frame's `begin`, in visiting order; the node itself follows
  // them. A frame opened above another lists its own after the other's.
  struct Frame {
    const Node* node;
    size_t begin;
    size_t next;
  };
  std::vector<Node*> inner;
  std::vector<Frame> stack;
  // Lists the containers directly below n (through cluster vessels).
  auto open = [&](const Node* n) -> base::Result<void> {
    // The frame goes on the stack before its list is filled, so begin and next both mark the end
    // of what is there already.
    stack.push_back({n, inner.size(), inner.size()});
    if (n != nullptr && !n->is_container) return base::Ok();
    const Nodes* children = Children(graph, n);
    if (children == nullptr) return base::Ok();
    // Siblings are entered last first, for containers and for the members of a cluster vessel
    // alike.
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      TRY(steps.Step());
      Node* child = *it;
      if (child == nullptr) continue;
      if (child->is_container) {
        inner.push_back(child);
      } else if (child->is_cluster_vessel) {
        const Cluster* c = ClusterUnder(graph, child);
        if (c == nullptr) continue;
        for (auto m = c->nodes.rbegin(); m != c->nodes.rend(); ++m) {
          TRY(steps.Step());
          if (*m != nullptr && (*m)->is_container) inner.push_back(*m);
        }
      }
    }
    return base::Ok();
  };
  Nodes order;
  base::Result<void> walked = [&]() -> base::Result<void> {
    TRY(open(container));
    while (!stack.empty()) {
      Frame& top = stack.back();
      // The frame's own list ends where the next frame's would begin.
      if (top.next < inner.size()) {
        Node* next = inner[top.next++];
        // No set of visited nodes is kept here; a nesting loop shows up as a stack deeper than the
        // ancestry limit.
        if (static_cast<int64_t>(stack.size()) > kMaxAncestrySteps) {
          return invariant::New("cycle in container nesting");
        }
        // open() pushes onto the stack and can move it, so top must not be used after this call.
        // Its next index was already advanced above.
        TRY(open(next));
        continue;
      }
      // The bottom frame belongs to the starting container, which may be null, and is not part of
      // the order.
      if (stack.size() > 1) order.push_back(const_cast<Node*>(top.node));
      // Cuts off this frame's list, so that inner again ends where the parent's list does and the
      // parent resumes at its next index.
      inner.resize(top.begin);
      stack.pop_back();
    }
    return base::Ok();
  }();
  steps.Settle();
  TRY(std::move(walked));
  return order;
}

Nodes ContainerRDFSOrderUnbounded(const Graph& graph, const Node* container) {
  base::Result<Nodes> order = ContainerRDFSOrderContext(graph, container, &Unbounded());
  // Without a work limit, an error here means a broken invariant such as a nesting cycle, so it is
  // raised instead of returned.
  if (!order.ok()) invariant::Raise(order.error());
  return std::move(*order);
}

base::Result<std::vector<Node*>> AllDescendantNodesGuarded(const Graph& graph, const Node* root,
                                                           bool include_group_members,
                                                           limits::WorkStepper* stepper) {
  using namespace container_walks_detail;
  if (stepper == nullptr) stepper = &Unbounded();
  typedpool::Lease<DescendantWalkScratch> scratch(DescendantPool());
  TRY(WalkDescendants(graph, root, include_group_members, stepper, *scratch));
  // Copied out because the scratch goes back to the pool when the lease ends.
  return std::vector<Node*>(scratch->descendants.begin(), scratch->descendants.end());
}

base::Result<std::vector<Node*>> AllDescendantNodesWithWorkGuard(const Graph& graph,
                                                                 const Node* root,
                                                                 bool include_group_members,
                                                                 limits::WorkGuard* guard) {
  // A missing guard is refused here, whereas AllDescendantNodesGuarded would take null as a
  // request for an unbounded walk.
  if (guard == nullptr) {
    return base::Error::New("OSTREL AllDescendantNodes requires a work guard");
  }
  return AllDescendantNodesGuarded(graph, root, include_group_members, guard);
}

std::vector<Node*> AllDescendantNodes(const Graph& graph, const Node* root,
                                      bool include_group_members) {
  base::Result<std::vector<Node*>> all =
      AllDescendantNodesGuarded(graph, root, include_group_members, &Unbounded());
  if (!all.ok()) invariant::Raise(all.error());
  return std::move(*all);
}

// Fills out with the chain of ancestry parents, nearest first and without the node itself. The
// vector is cleared but keeps its capacity, so a caller can pass the same one repeatedly. On
// failure it holds the part walked so far.
base::Result<void> AncestorsInto(const Node& node, limits::WorkStepper* stepper,
                                 std::vector<Node*>& out) {
  if (stepper == nullptr) stepper = &Unbounded();
  BatchedSteps batch(stepper);
  out.clear();
  // Short chains are searched in place; a long one gets a set, so a walk
  // stays linear and a warm commit allocates nothing.
  constexpr size_t kLinearChain = 64;
  std::unordered_set<const Node*> seen;
  base::Result<void> walked = [&]() -> base::Result<void> {
    for (Node* n = node.AncestryParent(); n != nullptr; n = n->AncestryParent()) {
      TRY(batch.Add(1));
      // The start node is not in out, so a loop back to it needs a test of its own.
      bool repeated = n == &node;
      if (!repeated && out.size() < kLinearChain) {
        repeated = std::find(out.begin(), out.end(), n) != out.end();
      } else if (!repeated) {
        // Reached first when out holds 64 nodes: the set takes those over once, and from then on
        // insert() both tests and records.
        if (seen.empty()) seen.insert(out.begin(), out.end());
        repeated = !seen.insert(n).second;
      }
      if (repeated) return invariant::New("cycle in transaction ancestry");
      // The two extra are the start node and the one about to be added, so the limit covers the
      // chain with both its ends.
      if (static_cast<int64_t>(out.size()) + 2 > kMaxNodes) {
        return invariant::New("transaction ancestry exceeds node limit");
      }
      out.push_back(n);
    }
    return base::Ok();
  }();
  TRY(batch.FlushWith(std::move(walked)));
  return stepper->Finish();
}

base::Result<std::vector<Node*>> AncestorsGuarded(const Node& node, limits::WorkStepper* stepper) {
  std::vector<Node*> out;
  TRY(AncestorsInto(node, stepper, out));
  return out;
}

void Graph::ForEachDescendant(Node* node, bool include_group_members,
                              const std::function<void(Node*)>& visit) const {
  using namespace container_walks_detail;
  typedpool::Lease<DescendantWalkScratch> scratch(DescendantPool());
  base::Result<void> walked =
      WalkDescendants(*this, node, include_group_members, &Unbounded(), *scratch);
  if (!walked.ok()) invariant::Raise(walked.error());
  // The list is complete before the first visit, so a visitor that changes containers or groups
  // does not alter which nodes are visited. The lease is held until the loop ends.
  for (Node* n : scratch->descendants) visit(n);
}

// Moves the nodes and what is nested in them to another graph. The nesting is read from owner,
// which may differ from graph, and group members are included.
void SetGraphReference(const Graph& owner, const Nodes& nodes, Graph* graph) {
  for (Node* n : nodes) {
    if (n == nullptr) continue;
    n->graph = graph;
    for (Node* d : AllDescendantNodes(owner, n, true)) d->graph = graph;
  }
}

// Removes near hints that cross a container or hierarchy boundary from the nodes and their direct
// group members, and returns the action that puts them back.
base::Result<RestoreNears> DetachPlacementNears(const Graph& graph, const Nodes& nodes,
                                                const base::Context* ctx) {
  using namespace container_walks_detail;
  limits::WorkGuard guard =
      TRY(limits::WorkGuard::New(ctx, "DetachPlacementNears", kSplitWorkLimit));
  // Shared with the returned action, which outlives this call and needs the same pairs.
  auto hints = std::make_shared<std::vector<std::pair<Node*, Node*>>>();
  auto collect = [&](Node* n) -> base::Result<void> {
    TRY(guard.Step());
    if (n == nullptr || !n->nears) return base::Ok();
    for (Node* m : *n->nears) {
      TRY(guard.Step());
      if (m == nullptr) continue;
      // A hint between two nodes of the same hierarchy and the same owning container stays in
      // place.
      if (n->hierarchy == m->hierarchy && n->OwningContainer() == m->OwningContainer()) continue;
      hints->emplace_back(n, m);
    }
    return base::Ok();
  };
  for (Node* n : nodes) {
    TRY(collect(n));
    if (n == nullptr) continue;
    const Cluster* cluster = n->is_cluster_vessel ? ClusterUnder(graph, n) : nullptr;
    auto seq = graph.sequences->find(n);
    // The members of a cluster win over those of a sequence if a node has both.
    const std::vector<Node*>* members = cluster != nullptr ? &cluster->nodes
                                        : seq != graph.sequences->end() && seq->second != nullptr
                                            ? &seq->second->nodes
                                            : nullptr;
    if (members != nullptr) {
      for (Node* m : *members) TRY(collect(m));
    }
  }
  // The last point that can fail. Nothing has been erased up to here, so an error leaves the hints
  // untouched.
  TRY(guard.Check());
  for (auto& [n, m] : *hints) n->nears->erase(m);
  return RestoreNears([hints] {
    for (auto& [n, m] : *hints) {
      // The set may have been dropped in the meantime, so it is created again when absent.
      if (!n->nears) n->nears = std::make_unique<Node::NearSet>();
      n->nears->insert(m);
    }
    // Emptying the list makes a second run of the action do nothing.
    hints->clear();
  });
}

namespace container_walks_detail {

// The previous owners of split nodes; puts them back unless the split
// completed.
class OwnershipJournal {
 public:
  ~OwnershipJournal() {
    if (complete_) return;
    for (auto& [node, owner] : owners_) node->graph = owner;
  }
  base::Result<void> Record(Node* n) {
    // The first record wins. A later one would store the new sub-graph as the owner, and a
    // rollback would then restore the wrong graph.
    if (owners_.contains(n)) return base::Ok();
    if (static_cast<int64_t>(owners_.size()) >= kMaxNodes) {
      return base::Error::New(
          base::Sprintf("OSTREL SplitSubgraphs unique node ownership exceeds limit %d", kMaxNodes));
    }
    owners_.emplace(n, n->graph);
    return base::Ok();
  }
  void Complete() { complete_ = true; }
  // Non-const so that a finished split can move the map out. The destructor no longer reads it
  // once Complete() was called.
  OwnershipMap& Owners() { return owners_; }

 private:
  OwnershipMap owners_;
  bool complete_ = false;
};

// Carries over the lookup tables and the arena but not the nodes and edges, which the split hands
// out itself.
std::unique_ptr<Graph> NewSubgraph(const Graph& g) {
  auto sub = std::make_unique<Graph>(g.SharedArena());
  sub->containers = g.containers;
  sub->clusters = g.clusters;
  sub->trees = g.trees;
  sub->node_to_tree = g.node_to_tree;
  sub->hubs = g.hubs;
  sub->sequences = g.sequences;
  sub->directions = g.directions;
  sub->common_uncle_siblings = g.common_uncle_siblings;
  sub->is_root_hierarchy = g.is_root_hierarchy;
  return sub;
}

}  // namespace container_walks_detail

// Gives each node it reaches to exactly one sub-graph and points node->graph at it. When ownership
// is given, it receives the earlier owners after success; for a graph without nodes it is left as
// it was.
base::Result<std::vector<std::unique_ptr<Graph>>> SplitSubgraphsWithOwnership(
    Graph& g, const base::Context* ctx, const SplitOptions& options, OwnershipMap* ownership,
    limits::WorkStepper* stepper) {
  using namespace container_walks_detail;
  // Validation and budget, or the caller's stepper.
  std::optional<limits::WorkGuard> own_guard;
  // Validation belongs to the standalone call. A caller that brings a stepper gets no validation
  // here, just a check that the stepper has not already failed.
  if (stepper == nullptr) {
    TRY(ValidateEngineGraphWith(ctx, "SplitSubgraphs", &g, !g.shared_input));
    own_guard = TRY(limits::WorkGuard::New(ctx, "SplitSubgraphs", kSplitWorkLimit));
    stepper = &*own_guard;
  } else {
    TRY(stepper->Finish());
  }
  // Journal first: any failure from here on restores every owner.
  OwnershipJournal journal;
  for (Node* n : g.nodes) {
    TRY(stepper->Step());
    if (n != nullptr) TRY(journal.Record(n));
  }
  std::vector<std::unique_ptr<Graph>> result;
  if (g.nodes.empty()) {
    journal.Complete();
    return result;
  }
  std::unordered_map<const Node*, Graph*> assigned;
  auto assign = [&](Node* start, Graph* sub) -> base::Result<void> {
    // Reachability can lead to nodes outside g.nodes, such as containers when the options include
    // them, which is why assign records owners again.
    std::vector<Node*> reach =
        TRY(AllReachableNodesGuarded(*start, options.include_containers, options.include_nears,
                                     options.traverse_trees, nullptr, stepper));
    for (Node* n : reach) {
      TRY(stepper->Step());
      // The first sub-graph to reach a node keeps it; a later start adds only what is still free.
      if (assigned.contains(n)) continue;
      // Must come before n->graph changes, or the old owner would be lost.
      TRY(journal.Record(n));
      sub->nodes.push_back(n);
      n->graph = sub;
      assigned.emplace(n, sub);
    }
    return base::Ok();
  };
  // Pinned nodes share the first sub-graph.
  std::vector<Node*> pinned;
  for (Node* n : g.nodes) {
    TRY(stepper->Step());
    if (n != nullptr && n->fixed_top_left) pinned.push_back(n);
  }
  if (!pinned.empty()) {
    result.push_back(NewSubgraph(g));
    // With P and Q pinned but unconnected and R free, the first sub-graph gets P, Q and what they
    // reach, and R opens a second one if neither reached it.
    for (Node* n : pinned) TRY(assign(n, result.back().get()));
  }
  for (Node* n : g.nodes) {
    TRY(stepper->Step());
    if (n == nullptr || assigned.contains(n)) continue;
    result.push_back(NewSubgraph(g));
    TRY(assign(n, result.back().get()));
  }
  // Edges join the sub-graphs of their ends.
  for (Edge* e : g.edges) {
    TRY(stepper->Step());
    if (e == nullptr) continue;
    auto from = assigned.find(e->from);
    auto to = assigned.find(e->to);
    Graph* a = from == assigned.end() ? nullptr : from->second;
    Graph* b = to == assigned.end() ? nullptr : to->second;
    if (a != nullptr) a->edges.push_back(e);
    // An edge between two sub-graphs is listed in both, one inside a single sub-graph once, and
    // one whose ends were not assigned in none.
    if (b != nullptr && b != a) b->edges.push_back(e);
  }
  // Still ahead of Complete(), so a budget failure at the very end also restores the owners.
  TRY(stepper->Finish());
  journal.Complete();
  if (ownership != nullptr) *ownership = std::move(journal.Owners());
  return result;
}

base::Result<std::vector<std::unique_ptr<Graph>>> SplitSubgraphs(Graph& graph,
                                                                 const base::Context* ctx,
                                                                 const SplitOptions& options) {
  // Without an ownership map the earlier owners are not handed back, and the null stepper selects
  // validation and the built-in budget.
  return SplitSubgraphsWithOwnership(graph, ctx, options, nullptr, nullptr);
}

}  // namespace vela::layoutgraph
