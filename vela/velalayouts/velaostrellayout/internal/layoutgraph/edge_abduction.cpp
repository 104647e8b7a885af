/*
 * Lifts edge ends that lie deep inside a container up to the container's direct children, so that
 * those children can be handled as a graph of their own, and puts the ends back later. AbductEdges
 * re-points the edges, collects them in sub and returns records of the old and new ends. It also
 * chains in records held by the graph's clusters and sequences, so a restore reaches the earlier
 * ends. RestoreEdgeAbductions undoes the records it can and returns the rest, while
 * ApplyEdgeAbductions makes the recorded moves again. A null original end in a record means that
 * end was not moved.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge_abduction.h"

#include <algorithm>
#include <unordered_set>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"

namespace vela::layoutgraph {
namespace edge_abduction_detail {

struct Older {
  const EdgeAbduction* record;
  bool matched = false;
};

// The child of the container that holds n strictly below it, or none.
Node* HoldingChild(const Node* n, const std::unordered_set<const Node*>& children) {
  int64_t steps = 0;
  for (Node* p = n == nullptr ? nullptr : n->AncestryParent(); p != nullptr;
       p = p->AncestryParent()) {
    if (children.contains(p)) return p;
    if (++steps > kMaxAncestrySteps) invariant::Raise("cycle in node ancestry");
  }
  return nullptr;
}

// The first unmatched older record whose current ends are (from, to).
Older* FindOlder(std::vector<Older>& older, const Node* from, const Node* to) {
  for (Older& o : older) {
    if (!o.matched && o.record->current_from == from && o.record->current_to == to) return &o;
  }
  return nullptr;
}

// r takes o's original source when it has one, else its original target.
void Inherit(EdgeAbduction& r, const EdgeAbduction& o) {
  if (o.originally_from != nullptr) {
    r.originally_from = o.originally_from;
  } else {
    r.originally_to = o.originally_to;
  }
}

void DropIncident(Node* n, const Edge* e) {
  if (n == nullptr) return;
  auto it = std::find(n->edges.begin(), n->edges.end(), e);
  if (it != n->edges.end()) n->edges.erase(it);
}

void AddOnce(Graph& sub, Edge* e) {
  if (std::find(sub.edges.begin(), sub.edges.end(), e) == sub.edges.end()) sub.edges.push_back(e);
}

// The vessel a node stands under now, for an end put back.
Node* Representative(Node* n) {
  // The cluster step comes first because its vessel may itself stand in a sequence, whose vessel
  // then represents the node.
  if (n->cluster != nullptr && n->cluster->vessel != nullptr) n = n->cluster->vessel;
  if (n->sequence != nullptr && n->sequence->vessel != nullptr) n = n->sequence->vessel;
  return n;
}

}  // namespace edge_abduction_detail

std::vector<EdgeAbduction> AbductEdges(Graph& graph, Node* container, Graph& sub) {
  using namespace edge_abduction_detail;
  // Older records of the graph's groups.
  std::vector<Older> older;
  // The collected entries point into the groups' own lists, which must not change until the
  // chaining below is done.
  for (const auto& [vessel, cluster] : *graph.clusters) {
    if (cluster == nullptr) continue;
    for (const EdgeAbduction& a : cluster->edge_abductions) older.push_back({&a});
  }
  for (const auto& [vessel, sequence] : *graph.sequences) {
    if (sequence == nullptr) continue;
    for (const EdgeAbduction& a : sequence->edge_abductions) older.push_back({&a});
  }
  std::unordered_set<const Node*> children;
  if (auto it = graph.containers->find(container); it != graph.containers->end()) {
    children.insert(it->second.begin(), it->second.end());
  }
  std::vector<EdgeAbduction> records;
  std::vector<bool> chained;  // records made in case b are matched already
  for (Edge* e : std::vector<Edge*>(graph.edges)) {
    if (e == nullptr) continue;
    Node* source = e->from;
    Node* target = e->to;
    bool source_child = children.contains(source);
    bool target_child = children.contains(target);
    Node* p = source_child ? nullptr : HoldingChild(source, children);
    Node* q = target_child ? nullptr : HoldingChild(target, children);
    // Tested first because lifting the deeper end would give an edge from the child to itself.
    // Such an edge stays out of sub, and its record has null current ends, by which the restore
    // knows it.
    if ((source_child && q == source) || (target_child && p == target)) {
      // A child and its own descendant: detached from both ends.
      records.push_back({e, source, target, nullptr, nullptr});
      chained.push_back(false);
      // The ends stay named; only the incident lists lose the edge.
      DropIncident(source, e);
      DropIncident(target, e);
    } else if (source_child && target_child) {
      AddOnce(sub, e);
      // Both ends are direct children already, so nothing moves; a record is made only when an
      // older group had moved this edge.
      if (Older* o = FindOlder(older, source, target)) {
        o->matched = true;
        EdgeAbduction r{e, nullptr, nullptr, source, target};
        Inherit(r, *o->record);
        records.push_back(r);
        chained.push_back(true);
      }
    } else if (p != nullptr && target_child) {
      records.push_back({e, source, nullptr, p, target});
      chained.push_back(false);
      e->Reconnect(p, false);
      AddOnce(sub, e);
    } else if (source_child && q != nullptr) {
      records.push_back({e, nullptr, target, source, q});
      chained.push_back(false);
      e->Reconnect(q, true);
      AddOnce(sub, e);
    } else if (p != nullptr && q != nullptr && p != q) {
      records.push_back({e, source, target, p, q});
      chained.push_back(false);
      e->Reconnect(p, false);
      e->Reconnect(q, true);
      AddOnce(sub, e);
    }
  }
  // Chain through older records to the ends before any re-pointing.
  for (size_t i = 0; i < records.size(); ++i) {
    if (chained[i]) continue;
    EdgeAbduction& r = records[i];
    // These are the ends the edge had on entry, which an older record knows as its current ones.
    // If a group moved the source from X to A, and A now gives way to P, the new record first says
    // A and then inherits X.
    const Node* from = r.originally_from != nullptr ? r.originally_from : r.current_from;
    const Node* to = r.originally_to != nullptr ? r.originally_to : r.current_to;
    if (r.originally_from != nullptr && r.originally_to == nullptr) to = r.current_to;
    if (Older* o = FindOlder(older, from, to)) {
      o->matched = true;
      Inherit(r, *o->record);
    }
  }
  return records;
}

// Restores a record only when both its ends are among the graph's nodes or their descendants. The
// others, and those without an edge, come back unchanged for a later call.
std::vector<EdgeAbduction> RestoreEdgeAbductions(const Graph& graph,
                                                 std::vector<EdgeAbduction> records) {
  using namespace edge_abduction_detail;
  std::unordered_set<const Node*> present;
  for (Node* n : graph.nodes) {
    if (n == nullptr || present.contains(n)) continue;
    present.insert(n);
    for (Node* d : AllDescendantNodes(graph, n, true)) present.insert(d);
  }
  std::vector<EdgeAbduction> kept;
  for (EdgeAbduction& r : records) {
    const Node* from = r.originally_from != nullptr ? r.originally_from : r.current_from;
    const Node* to = r.originally_to != nullptr ? r.originally_to : r.current_to;
    if (!present.contains(from) || !present.contains(to) || r.edge == nullptr) {
      kept.push_back(r);
      continue;
    }
    Edge* e = r.edge;
    bool detached = r.current_from == nullptr && r.current_to == nullptr &&
                    r.originally_from != nullptr && r.originally_to != nullptr;
    if (r.originally_from != nullptr) {
      r.originally_from = Representative(r.originally_from);
      if (detached) {
        // The edge still names this end but has left its incident list. Clearing the end first
        // makes Reconnect only add the edge.
        e->from = nullptr;
        e->Reconnect(r.originally_from, false);
      } else if (r.originally_from != r.current_from) {
        e->Reconnect(r.originally_from, false);
      }
    }
    if (r.originally_to != nullptr) {
      r.originally_to = Representative(r.originally_to);
      if (detached) {
        e->to = nullptr;
        e->Reconnect(r.originally_to, true);
      } else if (r.originally_to != r.current_to) {
        e->Reconnect(r.originally_to, true);
      }
    }
  }
  return kept;
}

// Moves just the ends that have both an original and a different current node, so records of
// detached edges, with null current ends, change nothing.
void ApplyEdgeAbductions(const std::vector<EdgeAbduction>& records) {
  for (const EdgeAbduction& r : records) {
    if (r.edge == nullptr) continue;
    if (r.originally_from != nullptr && r.current_from != nullptr &&
        r.originally_from != r.current_from) {
      r.edge->Reconnect(r.current_from, false);
    }
    if (r.originally_to != nullptr && r.current_to != nullptr && r.originally_to != r.current_to) {
      r.edge->Reconnect(r.current_to, true);
    }
  }
}

Nodes ClusterRDFSOrder(const Graph& graph) {
  Nodes containers = ContainerRDFSOrderUnbounded(graph, nullptr);
  // The null key is looked up last, so vessels listed under it follow those inside containers.
  containers.push_back(nullptr);
  Nodes order;
  for (Node* c : containers) {
    auto it = graph.containers->find(c);
    if (it == graph.containers->end()) continue;
    for (Node* child : it->second) {
      if (child != nullptr && child->is_cluster_vessel) order.push_back(child);
    }
  }
  return order;
}

}  // namespace vela::layoutgraph
