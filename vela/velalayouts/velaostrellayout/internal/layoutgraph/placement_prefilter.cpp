#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/placement_prefilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_marks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/lanes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"

namespace vela::layoutgraph {
namespace placement_prefilter_detail {

// Finite x, y, width, height, right and bottom, and no negative size. A
// finite x + width needs a finite x and width, so the right and bottom
// edges stand for all six values; v - v is 0 for a finite v, NaN otherwise.
bool FiniteBox(double x, double y, double w, double h) {
  double right = x + w, bottom = y + h;
  return ((right - right) + (bottom - bottom) == 0) & (w >= 0) & (h >= 0);
}

bool HasChildren(const Graph& g, Node* n) {
  auto it = g.containers->find(n);
  return it != g.containers->end() && !it->second.empty();
}

size_t MoverHash(const Node* n, int bits) {
  uint64_t key = reinterpret_cast<uintptr_t>(n) >> 6;  // records are 64-aligned
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The movers by node, for step 4's pass: a node's slot is stamped exactly
// when it is one of the movers (each node has a slot of its own), and
// looking it up here reads no more of its record. Open addressing over a
// power of two at least twice the movers, keyed by the record's address.
void FillMoverTable(PlacementPrefilter& p, std::span<Node* const> nodes) {
  size_t size = 8;
  int bits = 3;
  while (size < 2 * nodes.size()) {
    size *= 2;
    ++bits;
  }
  p.mover_keys.assign(size, nullptr);
  p.mover_trials.resize(size);
  p.mover_bits = bits;
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t at = MoverHash(nodes[i], bits);
    while (p.mover_keys[at] != nullptr) at = (at + 1) & (size - 1);
    p.mover_keys[at] = nodes[i];
    p.mover_trials[at] = static_cast<int32_t>(i);
  }
}

// The mover's position in the caller's lists, or -1.
int32_t MoverTrial(const PlacementPrefilter& p, const Node* n) {
  size_t mask = p.mover_keys.size() - 1;
  for (size_t at = MoverHash(n, p.mover_bits);; at = (at + 1) & mask) {
    const Node* key = p.mover_keys[at];
    if (key == n) return p.mover_trials[at];
    if (key == nullptr) return -1;
  }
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

enum class Pair { kClear, kTooClose, kUnsure };

// One mover at its trial box against one node that stays.
struct MoverTest {
  Graph& g;
  GraphState& prior;
  ExistingOverlapSet& set;
  PlacementPrefilter& p;
  const TransactionIndexOrder& io;
  bool order_stable;
  bool affect_containers;
  Node* m;
  const geo::Point& trial;
  double x, y, w, h;
  NearExceptions partners;
  // With bound_spacing and complete edges, a pair apart by at least the
  // most its spacing can be (Node::SpacingBound) is clear without asking
  // for the spacing itself.
  bool bound_spacing = false;
  EdgeSpacing mover_edges;
  Lanes near_corner = Lanes{x, y};
  Lanes mover_far = Lanes{x + w, y + h};
  Lanes far_corner = Lanes{x + w + kTransactionOverlapReach, y + h + kTransactionOverlapReach};
  Lanes reach = SplatLanes(kTransactionOverlapReach);

  // The 500-unit window test of a placed node, before anything else:
  // nearly every node fails it. In two steps: past the window's right or
  // bottom side (u.x > x + w + 500, u.y > y + h + 500) takes no sum, and
  // most nodes of a wide graph are; then x > u.x + width + 500 and the
  // same for y. The first step also passes over a NaN corner, which the
  // finite-box test would pass over next.
  bool OutsideWindow(const Node* u, const geo::Point* q) const {
    return OutsideWindowAt(&q->x, &u->box.width);
  }
  // The same of a corner (x, y) and a size (width, height), each a pair.
  bool OutsideWindowAt(const double* corner_xy, const double* size_wh) const {
    Lanes corner = LoadLanes(corner_xy);
    if (NotLessEqual(corner, far_corner) != 0) return true;
    Lanes far = AddLanes(AddLanes(corner, LoadLanes(size_wh)), reach);
    return Greater(near_corner, far) != 0;
  }

  // A node inside the window. A node's slot is stamped exactly when it is
  // one of the movers; with a single mover that is the mover itself, so
  // `other_movers` false skips the lookup.
  [[gnu::noinline]] Pair Test(Node* u, size_t i, bool other_movers) const {
    // The box's corner, size and far corner, two lanes at a time; a box
    // is finite as FiniteBox spells out when far - far is 0 in both lanes.
    Lanes corner = LoadLanes(&u->box.top_left->x), size = LoadLanes(&u->box.width);
    Lanes far = AddLanes(corner, size), zero = SplatLanes(0);
    if ((Equal(SubLanes(far, far), zero) & GreaterEqual(size, zero)) != kBothLanes) {
      return Pair::kClear;
    }
    if (u == m) return Pair::kClear;
    if (other_movers && MoverTrial(p, u) >= 0) return Pair::kClear;
    if (affect_containers && (IsContainer(u) || HasChildren(g, u))) return Pair::kClear;
    if (!p.ancestors.empty() &&
        std::find(p.ancestors.begin(), p.ancestors.end(), u) != p.ancestors.end()) {
      return Pair::kClear;
    }
    if (order_stable && (i >= io.order.size() || io.order[i] != u)) return Pair::kClear;
    if (partners.ok && set.IsMarked(u, partners.generation)) return Pair::kClear;
    if (bound_spacing && mover_edges.complete) {
      if (int64_t most = m->SpacingBound(*u, mover_edges); most >= 0) {
        Lanes d = SplatLanes(static_cast<double>(most));
        if ((Greater(AddLanes(far, d), near_corner) & Greater(AddLanes(mover_far, d), corner)) !=
            kBothLanes) {
          return Pair::kClear;
        }
      }
    }
    Delta delta = m->DeltaToCounted(u, &trial);
    if (delta.error) return Pair::kUnsure;
    // x < q.x + width + d and q.x < x + w + d, and the same for y.
    Lanes d = SplatLanes(static_cast<double>(delta.spacing));
    if ((Greater(AddLanes(far, d), near_corner) & Greater(AddLanes(mover_far, d), corner)) ==
        kBothLanes) {
      if (!SharedPoint(prior, m) && !SharedPoint(prior, u)) return Pair::kTooClose;
    }
    return Pair::kClear;
  }
};

enum class Step { kNext, kFalse, kTrue };

// One mover's pass over the node list: kNext when no node answers. With
// kFolded (a single mover), step 4's checks are folded in: a null entry
// answers false where the pass meets it, and only a pair too close (the
// one answer that hangs on them) makes the pass look at the rest of the
// list for a null and at the whole list for the mover; the mover is the
// only stamped node. Otherwise step 4 has run: no null, the mover listed.
template <bool kFolded>
Step MoverPass(const MoverTest& test, Node* const* list, size_t count) {
  Node* const* end = list + count;
  auto judge = [&](size_t i) __attribute__((always_inline)) {
    Node* u = list[i];
    if (kFolded && u == nullptr) [[unlikely]] {
      return Step::kFalse;
    }
    const geo::Point* q = u->box.top_left.get();
    if (q == nullptr) [[unlikely]] {
      return Step::kNext;
    }
    if (test.OutsideWindow(u, q)) [[likely]] {
      return Step::kNext;
    }
    Pair pair = test.Test(u, i, !kFolded);
    if (pair == Pair::kUnsure) return Step::kFalse;
    if (pair == Pair::kClear) return Step::kNext;
    if (!kFolded) return Step::kTrue;
    bool listed =
        std::find(list + i + 1, end, nullptr) == end && std::find(list, end, test.m) != end;
    return listed ? Step::kTrue : Step::kFalse;
  };
  // Four at a time: nearly every node costs only its window test, and the
  // loop's own count would be a fifth of it.
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      if (Step s = judge(i + k); s != Step::kNext) return s;
    }
  }
  for (; i < count; ++i) {
    if (Step s = judge(i); s != Step::kNext) return s;
  }
  return Step::kNext;
}

// Fills the prefilter's view of the baseline: slots and list positions of
// each other, the point objects more than one slot saved, and the placed
// finite boxes by left edge. Unusable (every call takes the full pass) when
// a listed node lies in another arena, has no slot, or is listed twice.
void BuildBaseline(const Graph& g, GraphState& prior, PrefilterBaseline& b) {
  b.stamp = prior.refill_stamp;
  b.usable = false;
  b.has_null = false;
  b.boxes.clear();
  b.shared_positions.clear();
  const Nodes& list = prior.original_nodes;
  size_t slots = prior.slots.Size();
  if (list.size() != prior.original_geometry.size()) return;
  b.position_of_slot.assign(slots, -1);
  b.slot_of_position.assign(list.size(), -1);
  for (size_t i = 0; i < list.size(); ++i) {
    Node* n = list[i];
    if (n == nullptr) {
      b.has_null = true;
      continue;
    }
    if (n->graph == nullptr || &n->graph->arena() != &g.arena()) return;
    int32_t slot = prior.slots.SlotOf(n);
    if (slot < 0 || b.position_of_slot[static_cast<size_t>(slot)] >= 0) return;
    b.position_of_slot[static_cast<size_t>(slot)] = static_cast<int32_t>(i);
    b.slot_of_position[i] = slot;
  }
  // Point objects that more than one slot saved.
  b.points.clear();
  for (size_t slot = 0; slot < slots; ++slot) {
    if (const geo::Point* q = prior.slots.entries[slot].geometry.top_left.pointer.get()) {
      b.points.emplace_back(q, static_cast<int32_t>(slot));
    }
  }
  std::sort(b.points.begin(), b.points.end());
  for (size_t k = 0; k < b.points.size(); ++k) {
    bool shared = (k > 0 && b.points[k - 1].first == b.points[k].first) ||
                  (k + 1 < b.points.size() && b.points[k + 1].first == b.points[k].first);
    int32_t at = b.position_of_slot[static_cast<size_t>(b.points[k].second)];
    if (shared && at >= 0) b.shared_positions.push_back(at);
  }
  // The boxes by left edge.
  BuildBaselineOrder(prior, b.order);
  b.boxes.resize(b.order.positions.size());
  for (size_t k = 0; k < b.order.positions.size(); ++k) {
    size_t at = static_cast<size_t>(b.order.positions[k]);
    const GraphGeometrySnapshot& saved = prior.original_geometry[at].geometry;
    b.boxes[k] = {saved.top_left.value.x, saved.top_left.value.y,   saved.width,
                  saved.height,           static_cast<int32_t>(at), b.slot_of_position[at]};
  }
  b.usable = true;
}

// The positions inside the mover's window: from the run of
// baseline boxes whose left edges can reach it (nodes that stay unmarked),
// and from the current boxes of the live ones; movers left out.
void WindowCandidates(const MoverTest& test, PlacementPrefilter& p, Node* const* list) {
  const PrefilterBaseline& b = p.baseline;
  uint32_t now = p.generation;
  p.candidates.clear();
  // A box left of `low` ends more than the reach before the trial box: its
  // right edge is at most its left plus the widest box. The slack covers
  // the rounding of the sums the window test takes.
  double far_x = test.x + test.w + kTransactionOverlapReach;
  double slack = 1 + 1e-9 * (std::fabs(test.x) + b.order.widest + kTransactionOverlapReach);
  double low = test.x - kTransactionOverlapReach - b.order.widest - slack;
  const std::vector<double>& lefts = b.order.lefts;
  size_t k = static_cast<size_t>(std::lower_bound(lefts.begin(), lefts.end(), low) - lefts.begin());
  // A box's x is its left edge: the run ends at the first past the window.
  for (const PrefilterBox *e = b.boxes.data() + k, *end = b.boxes.data() + b.boxes.size();
       e != end && e->x <= far_x; ++e) {
    if (test.OutsideWindowAt(&e->x, &e->width)) continue;
    size_t slot = static_cast<size_t>(e->slot);
    if (p.live_stamps[slot] != now && p.stamps[slot] != now) p.candidates.push_back(e->position);
  }
  for (int32_t at : p.live) {
    Node* u = list[at];
    const geo::Point* q = u->box.top_left.get();
    if (q == nullptr ||
        p.stamps[static_cast<size_t>(b.slot_of_position[static_cast<size_t>(at)])] == now) {
      continue;
    }
    if (!test.OutsideWindow(u, q)) p.candidates.push_back(at);
  }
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
    p.live_stamps.assign(size, 0);
    p.trial_index.assign(size, 0);
    p.generation = 0;
  }
  if (p.generation == std::numeric_limits<uint32_t>::max()) {
    std::fill(p.stamps.begin(), p.stamps.end(), 0);
    std::fill(p.live_stamps.begin(), p.live_stamps.end(), 0);
    p.generation = 1;
  } else {
    ++p.generation;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    int32_t slot = prior.slots.SlotOf(nodes[i]);
    if (slot < 0 || p.stamps[static_cast<size_t>(slot)] == p.generation) return false;
    p.stamps[static_cast<size_t>(slot)] = p.generation;
    p.trial_index[static_cast<size_t>(slot)] = static_cast<int32_t>(i);
  }
  Node* const* list = g.nodes.data();
  size_t count = g.nodes.size();
  ExistingOverlapSet& set = *prior.existing_overlaps;
  // The node list is the baseline's: the candidate order of the last commit
  // (5) still describes it, and with marks that track the baseline every
  // unmarked node still has its saved box.
  bool same_list = g.nodes.size() == prior.original_nodes.size() &&
                   std::equal(g.nodes.begin(), g.nodes.end(), prior.original_nodes.begin());
  bool order_stable = index_order_.ready && same_list;
  const GeometryMarks& marks = g.arena().geometry_marks;
  bool by_baseline =
      same_list && marks.Track(prior.refill_stamp) && prefilter_mode_ == PrefilterMode::kByBaseline;
  if (by_baseline && p.baseline.stamp != prior.refill_stamp) BuildBaseline(g, prior, p.baseline);
  by_baseline = by_baseline && p.baseline.usable;
  // 6.1-6.5 for one mover: whether it is tested at all, and against what.
  // `stop` is set when the mover's ancestors cannot be collected (6.4):
  // then the answer is false.
  auto prepare = [&](Node* m, const geo::Point& trial, bool& stop) -> std::optional<MoverTest> {
    double x = trial.x, y = trial.y, w = m->box.width, h = m->box.height;
    if (!m->box.top_left || m->cluster != nullptr || m->sequence != nullptr || IsContainer(m) ||
        m->is_cluster_vessel || HasChildren(g, m)) {
      return std::nullopt;
    }
    if (!FiniteBox(x, y, w, h)) return std::nullopt;
    int32_t slot = prior.slots.SlotOf(m);
    const GraphGeometrySnapshot& saved = prior.slots.entries[static_cast<size_t>(slot)].geometry;
    if (saved.top_left.pointer && saved.top_left.value.x == x && saved.top_left.value.y == y &&
        saved.width == w && saved.height == h) {
      return std::nullopt;  // it does not move
    }
    if (!Ancestors(m, p.ancestors)) {
      stop = true;
      return std::nullopt;
    }
    return MoverTest{g,
                     prior,
                     set,
                     p,
                     index_order_,
                     order_stable,
                     options_.affect_containers,
                     m,
                     trial,
                     x,
                     y,
                     w,
                     h,
                     set.NearExceptionsOf(m)};
  };
  if (by_baseline) {
    CheckGeometryMarks();
    ++p.baseline_calls;
    const PrefilterBaseline& b = p.baseline;
    // 4. No null entry; the movers in graph order.
    if (b.has_null) return false;
    p.movers.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
      int32_t slot = prior.slots.SlotOf(nodes[i]);
      int32_t at = b.position_of_slot[static_cast<size_t>(slot)];
      if (at >= 0) p.movers.push_back({nodes[i], static_cast<int32_t>(i), at});
    }
    if (p.movers.empty()) return false;
    std::sort(
        p.movers.begin(), p.movers.end(),
        [](const PlacementMover& a, const PlacementMover& c) { return a.position < c.position; });
    // The nodes read through their current boxes: marked since the baseline,
    // or sharing a point object another write may have moved.
    p.live.clear();
    auto live = [&](int32_t at) {
      size_t slot = static_cast<size_t>(b.slot_of_position[static_cast<size_t>(at)]);
      if (p.live_stamps[slot] == p.generation) return;
      p.live_stamps[slot] = p.generation;
      p.live.push_back(at);
    };
    for (Node* n : marks.Changed()) {
      int32_t slot = prior.slots.SlotOf(n);
      if (slot < 0) continue;
      if (int32_t at = b.position_of_slot[static_cast<size_t>(slot)]; at >= 0) live(at);
    }
    for (int32_t at : b.shared_positions) live(at);
    // 6. Each mover against the nodes inside its window, in list order.
    for (const PlacementMover& mover : p.movers) {
      bool stop = false;
      std::optional<MoverTest> test =
          prepare(mover.node, positions[static_cast<size_t>(mover.trial)], stop);
      if (stop) return false;
      if (!test) continue;
      test->bound_spacing = true;
      test->mover_edges = mover.node->EdgeSpacingBound();
      // The first pair in list order that is not clear decides; the
      // candidates come in the order of left edges.
      WindowCandidates(*test, p, list);
      int32_t first = std::numeric_limits<int32_t>::max();
      Pair decided = Pair::kClear;
      for (int32_t at : p.candidates) {
        if (at > first) continue;
        Pair pair = test->Test(list[at], static_cast<size_t>(at), false);
        if (pair != Pair::kClear) {
          first = at;
          decided = pair;
        }
      }
      if (decided != Pair::kClear) return decided == Pair::kTooClose;
    }
    return false;
  }
  if (nodes.size() == 1 && prefilter_mode_ != PrefilterMode::kGeneral) {
    // One mover: nothing to order.
    Node* m = nodes[0];
    bool stop = false;
    std::optional<MoverTest> test = prepare(m, positions[0], stop);
    if (!test) return false;
    return MoverPass<true>(*test, list, count) == Step::kTrue;
  }
  // 4. Movers in graph order. Only a node whose address lies between the
  // movers' lowest and highest is looked up.
  FillMoverTable(p, nodes);
  auto [lowest, highest] = std::minmax_element(nodes.begin(), nodes.end());
  uintptr_t low = reinterpret_cast<uintptr_t>(*lowest);
  uintptr_t span = reinterpret_cast<uintptr_t>(*highest) - low;
  p.movers.clear();
  for (size_t i = 0; i < count; ++i) {
    Node* n = list[i];
    if (n == nullptr) return false;
    if (reinterpret_cast<uintptr_t>(n) - low > span) continue;
    if (int32_t trial = MoverTrial(p, n); trial >= 0) p.movers.push_back({n, trial});
  }
  if (p.movers.empty()) return false;
  // 6. Each mover against every node that stays.
  for (const PlacementMover& mover : p.movers) {
    bool stop = false;
    std::optional<MoverTest> test =
        prepare(mover.node, positions[static_cast<size_t>(mover.trial)], stop);
    if (stop) return false;
    if (!test) continue;
    if (Step s = MoverPass<false>(*test, list, count); s != Step::kNext) return s == Step::kTrue;
  }
  return false;
}

}  // namespace vela::layoutgraph
