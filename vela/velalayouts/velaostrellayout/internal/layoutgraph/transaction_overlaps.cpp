/*
 * Finds pairs of placed nodes that already overlap or sit too close, with a sweep along x.
 * BuildExistingOverlapSetInto first gets the window width from TransactionSweepPadding, which also
 * rejects null nodes, null edges and non-finite input. It then collects the finite boxes, sorts
 * them by x and tests them against a window of active nodes. The working lists live in the
 * caller's set, scratch slots are written into the nodes, and an error from the guard can end the
 * build midway.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace transaction_overlaps_detail {

constexpr double kMinimumEdgeExtent = 120;
constexpr size_t kEdgeSetRoom = 64;

struct EdgeSet {
  std::unordered_set<const Edge*> edges{kEdgeSetRoom};
  size_t LargestEntries() const { return edges.size(); }
  void Clear() { edges.clear(); }
};

typedpool::Pool<EdgeSet>& EdgeSetPool() {
  static typedpool::Pool<EdgeSet> pool([] { return std::make_unique<EdgeSet>(); });
  return pool;
}

bool Finite(double v) { return std::isfinite(v); }

base::Error NodeError(const char* format, int64_t id) {
  return base::Error::New(base::Sprintf(format, id));
}

// The padding's inputs, gathered over nodes and edges.
class PaddingScan {
 public:
  PaddingScan(const Graph& graph, BatchedSteps& batch, EdgeSet& seen)
      : graph_(graph), batch_(batch), seen_(seen.edges) {}

  base::Result<void> Nodes() {
    for (const Node* n : graph_.nodes) {
      TRY(batch_.Add(1));
      if (n == nullptr) return base::Error::New("OSTREL transaction contains a nil node");
      if (n->box.top_left && !TransactionNodeHasFiniteBox(n)) {
        // A childless container may carry a non-finite box. It is skipped whole, so its margin,
        // loop offsets and edge list add nothing, and the sweep leaves it out too.
        if (IsContainer(n) && !HasChildren(n)) continue;
        const geo::Point& p = *n->box.top_left;
        return invariant::Errorf(
            "transaction node %d has invalid geometry (x=%v y=%v width=%v height=%v)", n->id, p.x,
            p.y, n->box.width, n->box.height);
      }
      const Spacing& m = n->margin;
      if (!Finite(m.top) || !Finite(m.bottom) || !Finite(m.left) || !Finite(m.right)) {
        return invariant::Errorf("transaction node %d has non-finite margin", n->id);
      }
      margin_ = std::max({margin_, m.top, m.bottom, m.left, m.right});
      for (const auto& [side, offset] : n->loop_offsets) {
        TRY(batch_.Add(1));
        if (!Finite(offset)) {
          return invariant::Errorf("transaction node %d has a non-finite loop offset", n->id);
        }
        loop_ = std::max(loop_, offset);
      }
      for (const Edge* e : n->edges) {
        TRY(batch_.Add(1));
        if (e == nullptr) return NodeError("OSTREL transaction node %d contains a nil edge", n->id);
        Join(*e);
      }
    }
    return base::Ok();
  }

  base::Result<void> Edges() {
    for (const Edge* e : graph_.edges) {
      TRY(batch_.Add(1));
      if (e == nullptr) return base::Error::New("OSTREL transaction contains a nil edge");
      Join(*e);
    }
    // Nodes must have run first: this charges one more unit per distinct edge met in both scans.
    // An edge listed on two nodes and in the graph's list costs 3 + 1 = 4 units.
    return batch_.Add(static_cast<int64_t>(seen_.size()));
  }

  // Edge minimum 120, margin 70 and loop offset 55 give max(120, 140, 130) = 140.
  double Padding() const { return std::max({extent_, 2 * margin_, 2 * loop_ + 20}); }

 private:
  bool HasChildren(const Node* n) const {
    if (!graph_.containers) return false;
    auto it = graph_.containers->find(const_cast<Node*>(n));
    return it != graph_.containers->end() && !it->second.empty();
  }
  void Join(const Edge& e) {
    seen_.insert(&e);
    extent_ =
        std::max({extent_, static_cast<double>(e.min_width), static_cast<double>(e.min_height)});
  }

  const Graph& graph_;
  BatchedSteps& batch_;
  std::unordered_set<const Edge*>& seen_;
  double extent_ = kMinimumEdgeExtent;
  double margin_ = 0;
  double loop_ = 0;
};

// Sweep order: x, then ID, then position in the node list.
bool SweepBefore(const ExistingOverlapSet::SweepEntry& a, const ExistingOverlapSet::SweepEntry& b) {
  double ax = a.node->box.top_left->x;
  double bx = b.node->box.top_left->x;
  if (ax != bx) return ax < bx;
  if (a.node->id != b.node->id) return a.node->id < b.node->id;
  // std::sort is not stable, so list position settles entries that tie on x and ID.
  return a.index < b.index;
}

}  // namespace transaction_overlaps_detail

bool TransactionNodeHasFiniteBox(const Node* n) {
  using transaction_overlaps_detail::Finite;
  if (n == nullptr || !n->box.top_left) return false;
  const geo::Point& p = *n->box.top_left;
  double w = n->box.width;
  double h = n->box.height;
  // The sums are tested too because two finite values can overflow: x = 1e308 with width 1e308 has
  // an infinite right edge.
  return Finite(p.x) && Finite(p.y) && Finite(w) && Finite(h) && Finite(p.x + w) &&
         Finite(p.y + h) && w >= 0 && h >= 0;
}

base::Result<double> TransactionSweepPadding(const Graph& graph, limits::WorkGuard* guard) {
  using namespace transaction_overlaps_detail;
  if (guard == nullptr) return base::Error::New("OSTREL transaction requires a work guard");
  typedpool::Lease<EdgeSet> seen(EdgeSetPool());
  BatchedSteps batch(guard);
  PaddingScan scan(graph, batch, *seen);
  // The lambda keeps an early TRY return inside it, so a failed scan still reaches the flush and
  // pays for the items it visited.
  base::Result<void> scanned = [&]() -> base::Result<void> {
    TRY(scan.Nodes());
    return scan.Edges();
  }();
  TRY(batch.FlushWith(std::move(scanned)));
  double padding = scan.Padding();
  if (!Finite(padding)) return invariant::New("transaction overlap padding is non-finite");
  TRY(guard->Check());
  return padding;
}

base::Result<void> BuildExistingOverlapSetInto(const Graph& graph, ExistingOverlapSet& set,
                                               limits::WorkGuard* guard, int64_t reference_limit) {
  using namespace transaction_overlaps_detail;
  set.Reset();
  double padding = TRY(TransactionSweepPadding(graph, guard));
  // Placed nodes with finite boxes, in list order.
  set.placed.clear();
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    TRY(guard->Step());
    if (TransactionNodeHasFiniteBox(graph.nodes[i])) {
      set.placed.push_back({graph.nodes[i], static_cast<int32_t>(i)});
    }
  }
  TRY(guard->Step());
  // A node listed twice would record its pairs twice.
  bool repeated = false;
  for (size_t i = 0; i < set.placed.size(); ++i) {
    Node* n = set.placed[i].node;
    // The slot may be left over from earlier use, so it counts only if it names an earlier entry
    // holding this same node. A node at entries 0 and 3 gets slot 0 first, and entry 3 then finds
    // itself there.
    int32_t j = n->overlap_slot;
    if (j >= 0 && static_cast<size_t>(j) < i && set.placed[static_cast<size_t>(j)].node == n) {
      repeated = true;
      break;
    }
    n->overlap_slot = static_cast<int32_t>(i);
  }
  std::sort(set.placed.begin(), set.placed.end(), SweepBefore);
  // The sweep: a window of active nodes that may still meet the next one.
  int64_t references = 0;
  auto record = [&](bool exact, Node* a, Node* b) -> base::Result<void> {
    // Tested before recording, so a refused pair is not added: a limit of 5 admits two pairs (4
    // references) and refuses the third. A pair both exact and near costs 4.
    if (references + 2 > reference_limit) {
      return base::Error::New(
          base::Sprintf("OSTREL transaction overlap references exceed limit %d", reference_limit));
    }
    references += 2;
    set.AddPair(exact, a, b, repeated);
    return base::Ok();
  };
  set.active.clear();
  for (const ExistingOverlapSet::SweepEntry& entry : set.placed) {
    TRY(guard->Step());
    Node* s = entry.node;
    const geo::Point& sp = *s->box.top_left;
    size_t kept = 0;
    for (size_t k = 0; k < set.active.size(); ++k) {
      TRY(guard->Step());
      Node* a = set.active[k];
      const geo::Point& ap = *a->box.top_left;
      // Entries arrive by ascending x, so a node whose right edge plus padding lies behind this
      // one cannot meet a later one and leaves for good. With x 0, width 100 and padding 120 it
      // goes once the sweep reaches 220. A repeated node drops its older entry here and is pushed
      // again below.
      if (a == s || sp.x >= ap.x + a->box.width + padding) continue;
      // kept never passes k, so compacting in place overwrites no unread entry. The node is kept
      // before the y test because y is unordered: a later entry may still meet it.
      set.active[kept++] = a;
      if (ap.y >= sp.y + s->box.height + padding || sp.y >= ap.y + a->box.height + padding) {
        continue;
      }
      if (s->DoesOverlapCalc(*a, 0)) TRY(record(true, s, a));
      if (s->DoesOverlap(*a) || a->DoesOverlap(*s)) TRY(record(false, s, a));
    }
    set.active.resize(kept);
    set.active.push_back(s);
  }
  return guard->Check();
}

bool TransactionBoxesMayInteract(const Node* a, const Node* b) {
  if (a == nullptr || b == nullptr || a == b || !a->box.top_left || !b->box.top_left) return false;
  const geo::Point& p = *a->box.top_left;
  const geo::Point& q = *b->box.top_left;
  constexpr double r = kTransactionOverlapReach;
  // Written as a negation because comparisons with NaN are false, so a NaN rules nothing out on
  // its axis. A gap of exactly 500 still interacts.
  return !(p.x > q.x + b->box.width + r || q.x > p.x + a->box.width + r ||
           p.y > q.y + b->box.height + r || q.y > p.y + a->box.height + r);
}

}  // namespace vela::layoutgraph
