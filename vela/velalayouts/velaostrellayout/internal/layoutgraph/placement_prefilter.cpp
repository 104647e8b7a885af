#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/placement_prefilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"

namespace vela::layoutgraph {
namespace placement_prefilter_detail {

bool FiniteBox(double x, double y, double w, double h) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
         std::isfinite(x + w) && std::isfinite(y + h) && w >= 0 && h >= 0;
}

bool HasChildren(const Graph& g, Node* n) {
  auto it = g.containers->find(n);
  return it != g.containers->end() && !it->second.empty();
}

// The parent chain: container, else cluster vessel, else sequence vessel.
bool Ancestors(Node* node, std::vector<Node*>& out) {
  out.clear();
  for (Node* n = node;;) {
    Node* parent = n->container;
    if (parent == nullptr && n->cluster != nullptr) parent = n->cluster->vessel;
    if (parent == nullptr && n->sequence != nullptr) parent = n->sequence->vessel;
    if (parent == nullptr) return true;
    if (parent == node || std::find(out.begin(), out.end(), parent) != out.end()) return false;
    if (out.size() >= kMaxPrefilterAncestors) return false;
    out.push_back(parent);
    n = parent;
  }
}

// Whether a baseline slot of another node holds the same point object.
bool SharedPoint(const GraphState& prior, const Node* owner) {
  const geo::Point* point = owner->box.top_left.get();
  for (const SnapshotEntry& e : prior.slots.entries) {
    if (e.node != owner && e.geometry.top_left.pointer.get() == point) return true;
  }
  return false;
}

}  // namespace placement_prefilter_detail

bool Transaction::PlacementRejected(std::span<Node* const> nodes,
                                    std::span<const geo::Point> positions) {
  using namespace placement_prefilter_detail;
  // 1. What the prefilter cannot judge.
  if (graph_ == nullptr || nodes.empty() || nodes.size() != positions.size()) return false;
  if (!prior_ || prior_->capture_topology || !prior_->existing_overlaps) return false;
  Graph& g = *graph_;
  if (!g.clusters->empty() || !g.sequences->empty()) return false;
  if (!g.prefilter) g.prefilter = std::make_shared<PlacementPrefilter>();
  PlacementPrefilter& p = *g.prefilter;
  GraphState& prior = *prior_;
  // 2-3. Stamp the movers' slots.
  size_t slots = prior.slots.Size();
  if (p.stamps.size() < slots) {
    size_t size = std::max(slots, 2 * p.stamps.size());
    p.stamps.assign(size, 0);
    p.trial_index.assign(size, 0);
    p.generation = 0;
  }
  if (p.generation == std::numeric_limits<uint32_t>::max()) {
    std::fill(p.stamps.begin(), p.stamps.end(), 0);
    p.generation = 1;
  } else {
    ++p.generation;
  }
  auto stamped = [&](const Node* n) {
    int32_t slot = prior.slots.SlotOf(n);
    return slot >= 0 && p.stamps[static_cast<size_t>(slot)] == p.generation;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    int32_t slot = prior.slots.SlotOf(nodes[i]);
    if (slot < 0 || p.stamps[static_cast<size_t>(slot)] == p.generation) return false;
    p.stamps[static_cast<size_t>(slot)] = p.generation;
    p.trial_index[static_cast<size_t>(slot)] = static_cast<int32_t>(i);
  }
  // 4. Movers in graph order.
  p.movers.clear();
  for (Node* n : g.nodes) {
    if (n == nullptr) return false;
    if (stamped(n)) {
      int32_t slot = prior.slots.SlotOf(n);
      p.movers.push_back({n, p.trial_index[static_cast<size_t>(slot)]});
    }
  }
  if (p.movers.empty()) return false;
  ExistingOverlapSet& set = *prior.existing_overlaps;
  constexpr double reach = kTransactionOverlapReach;
  // 6. Each mover against every node that stays.
  for (const PlacementMover& mover : p.movers) {
    Node* m = mover.node;
    const geo::Point& trial = positions[static_cast<size_t>(mover.trial)];
    double x = trial.x, y = trial.y, w = m->box.width, h = m->box.height;
    if (!m->box.top_left || m->cluster != nullptr || m->sequence != nullptr || IsContainer(m) ||
        m->is_cluster_vessel || HasChildren(g, m)) {
      continue;
    }
    if (!FiniteBox(x, y, w, h)) continue;
    int32_t slot = prior.slots.SlotOf(m);
    const GraphGeometrySnapshot& saved = prior.slots.entries[static_cast<size_t>(slot)].geometry;
    if (saved.top_left.pointer && saved.top_left.value.x == x && saved.top_left.value.y == y &&
        saved.width == w && saved.height == h) {
      continue;  // it does not move
    }
    if (!Ancestors(m, p.ancestors)) return false;
    NearExceptions partners = set.NearExceptionsOf(m);
    for (Node* u : g.nodes) {
      if (u == m || !u->box.top_left || stamped(u)) continue;
      if (options_.affect_containers && (IsContainer(u) || HasChildren(g, u))) continue;
      const geo::Point& q = *u->box.top_left;
      double uw = u->box.width, uh = u->box.height;
      if (!FiniteBox(q.x, q.y, uw, uh)) continue;
      if (x > q.x + uw + reach || q.x > x + w + reach || y > q.y + uh + reach ||
          q.y > y + h + reach) {
        continue;
      }
      if (std::find(p.ancestors.begin(), p.ancestors.end(), u) != p.ancestors.end()) continue;
      if (partners.ok && set.IsMarked(u, partners.generation)) continue;
      Delta delta = m->DeltaToCounted(u, &trial);
      if (delta.error) return false;
      double d = static_cast<double>(delta.spacing);
      if (x < q.x + uw + d && q.x < x + w + d && y < q.y + uh + d && q.y < y + h + d) {
        if (!SharedPoint(prior, m) && !SharedPoint(prior, u)) return true;
      }
    }
  }
  return false;
}

}  // namespace vela::layoutgraph
