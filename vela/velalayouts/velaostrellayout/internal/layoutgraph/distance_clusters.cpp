// Distance clusters: groups of nodes that lie close to each other, seeded
// from the nodes whose edges or near nodes reach far.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/errors/error.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace distance_clusters_detail {

constexpr double kTolerance = 1e-4;

// The tolerance matters only just above d: with d = 100, a distance of 100.00005 is close and
// 100.001 is far. A NaN distance fails both tests and so counts as far.
bool Close(double distance, double d) {
  return distance <= d || std::fabs(distance - d) < kTolerance;
}
bool Far(double distance, double d) { return !Close(distance, d); }

// A null guard means unlimited work, here and in the two helpers below, so one implementation
// serves guarded and unguarded callers.
base::Result<void> Charge(limits::WorkGuard* guard, int64_t n) {
  if (guard == nullptr) return base::Ok();
  return guard->Add(n);
}

base::Result<void> Step(limits::WorkGuard* guard) {
  if (guard == nullptr) return base::Ok();
  return guard->Step();
}

base::Result<void> Check(limits::WorkGuard* guard) {
  if (guard == nullptr) return base::Ok();
  return guard->Check();
}

// The node that stands in for a near node: its group's vessel, else the
// node its tree hangs from, else itself.
base::Result<Node*> Representative(Node* m, limits::WorkGuard* guard) {
  if (m->cluster != nullptr && m->cluster->vessel != nullptr) return m->cluster->vessel;
  if (m->sequence != nullptr && m->sequence->vessel != nullptr) return m->sequence->vessel;
  const Graph* graph = m->graph;
  if (graph != nullptr && graph->node_to_tree) {
    auto it = graph->node_to_tree->find(m);
    if (it != graph->node_to_tree->end() && it->second != nullptr) {
      const Tree* root = it->second;
      int64_t levels = 0;
      while (root->parent != nullptr) {
        TRY(Step(guard));
        // The level cap ends the climb on a cyclic parent chain even when there is no guard to run
        // out.
        if (++levels > kMaxAncestrySteps) return invariant::New("cycle in tree ancestry");
        root = root->parent;
      }
      if (root->sentinel_edge != nullptr && root->node != nullptr) {
        if (Node* far = root->node->Adjacent(*root->sentinel_edge)) return far;
      }
    }
  }
  return m;
}

}  // namespace distance_clusters_detail

// Work units for sorting n items: n times the number of doublings from 1 needed to reach n. For n
// = 5, p takes 1, 2 and 4, giving 3 doublings and a charge of 15; lists of 0 or 1 cost nothing.
int64_t SortCharge(int64_t n) {
  using namespace distance_clusters_detail;
  if (n < 2) return 0;
  int64_t doublings = 0;
  for (int64_t p = 1; p < n; p *= 2) ++doublings;
  return n * doublings;
}

base::Result<std::vector<Nodes>> ClustersWithWorkGuard(const std::vector<Node*>& nodes,
                                                       limits::WorkGuard* guard, double d) {
  using namespace distance_clusters_detail;
  const int64_t list_length = static_cast<int64_t>(nodes.size());
  // Seeds: pairs of nodes that lie far apart but are tied together.
  std::vector<Node*> seeds;
  std::vector<Node*> nears;
  for (Node* b : nodes) {
    if (b == nullptr) continue;
    int64_t near_count = b->nears ? static_cast<int64_t>(b->nears->size()) : 0;
    // Work is charged before it is done, so an exhausted guard stops the loop ahead of the scan.
    TRY(Charge(guard, near_count + static_cast<int64_t>(b->edges.size()) + 1));
    for (Edge* e : b->edges) {
      if (e == nullptr) continue;
      Node* far = b->Adjacent(*e);
      if (far != nullptr && Far(b->Distance(*far, true), d)) {
        seeds.push_back(b);
        seeds.push_back(far);
      }
    }
    TRY(Charge(guard, SortCharge(near_count)));
    nears.clear();
    if (b->nears) nears.assign(b->nears->begin(), b->nears->end());
    // Seed order decides the label numbers and with them the order of the groups, so near nodes
    // are visited by ID.
    SortNodesByID(nears);
    for (Node* m : nears) {
      if (m == nullptr) continue;
      Node* rep = TRY(Representative(m, guard));
      // Near ties count only between nodes of one container; the edge test above has no such
      // condition.
      if (rep->container == b->container && Far(b->Distance(*rep, true), d)) {
        seeds.push_back(b);
        seeds.push_back(rep);
      }
    }
  }
  // Seeds are added in pairs, so this means there are none. Nodes that all lie close together
  // therefore give an empty result, not one big group.
  if (seeds.size() < 2) {
    TRY(Check(guard));
    return std::vector<Nodes>{};
  }

  // Labelling: flood outward from every seed over close, unpinned nodes.
  TRY(Charge(guard, static_cast<int64_t>(seeds.size())));
  std::unordered_map<const Node*, int64_t> number;
  int64_t next = 0;
  std::vector<Node*> flood;
  for (Node* s : seeds) {
    if (s->fixed_top_left) continue;
    // A seed that an earlier flood reached keeps that label and floods again with it.
    if (!number.contains(s)) number[s] = next++;
    flood.assign(1, s);
    while (!flood.empty()) {
      Node* from = flood.back();
      flood.pop_back();
      int64_t label = number[from];
      TRY(Charge(guard, list_length));
      for (Node* t : nodes) {
        if (t == nullptr || t == from || t->fixed_top_left) continue;
        if (!Close(from->Distance(*t, true), d)) continue;
        auto it = number.find(t);
        if (it != number.end() && it->second == label) continue;
        bool fresh = it == number.end();
        number[t] = label;
        // Only a node labelled for the first time is walked from, which bounds the flood. A node
        // holding another label just changes over. With d = 100, take listed s at 0 and t at 90,
        // and an unlisted seed u at 150: s labels t 0, then u gets 1 and takes t, leaving {s} and
        // {t, u}.
        if (fresh) flood.push_back(t);
      }
    }
  }

  // Nodes that no flood reached (far from every seed, or pinned) belong to
  // no group and are left out.
  TRY(Charge(guard, list_length));

  // Grouping, by ascending number, each group by ID.
  TRY(Charge(guard, static_cast<int64_t>(number.size())));
  // The ordered map returns groups in the order their labels were handed out. Members arrive in
  // hash order, hence the sort by ID below.
  std::map<int64_t, Nodes> groups;
  for (const auto& [n, label] : number) groups[label].push_back(const_cast<Node*>(n));
  std::vector<Nodes> result;
  result.reserve(groups.size());
  for (auto& [label, group] : groups) {
    TRY(Charge(guard, SortCharge(static_cast<int64_t>(group.size()))));
    SortNodesByID(group);
  }
  int64_t group_count = static_cast<int64_t>(groups.size());
  // Together these three charges make 3 + 6 + 3 = 12 units for 3 groups.
  TRY(Charge(guard, group_count));
  TRY(Charge(guard, SortCharge(group_count)));
  TRY(Charge(guard, group_count));
  for (auto& [label, group] : groups) result.push_back(std::move(group));
  TRY(Check(guard));
  return result;
}

base::Result<std::vector<Nodes>> DistanceClustersWithWorkGuard(const std::vector<Node*>& nodes,
                                                               limits::WorkGuard* guard,
                                                               double max_distance) {
  using namespace distance_clusters_detail;
  if (guard == nullptr) return base::Error::New("OSTREL DistanceClusters requires a work guard");
  return ClustersWithWorkGuard(nodes, guard, max_distance);
}

std::vector<Nodes> DistanceClusters(const std::vector<Node*>& nodes, double max_distance) {
  using namespace distance_clusters_detail;
  base::Result<std::vector<Nodes>> groups = ClustersWithWorkGuard(nodes, nullptr, max_distance);
  // Without a guard the one error that can arrive here is the cycle in tree ancestry, which this
  // signature cannot return.
  if (!groups.ok()) invariant::Raise(groups.error());
  return std::move(*groups);
}

}  // namespace vela::layoutgraph
