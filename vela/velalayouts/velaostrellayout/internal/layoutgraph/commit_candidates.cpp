// The candidate pairs of a commit's post-state overlap test: the boxes of
// every position (or those the change scan left), then either each changed
// node against the others (through the baseline's order by left edge when
// the baseline was met before) or a sweep over x, within the 500-unit
// window; each list sorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/commit_scratch.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/committer.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/lanes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace commit_candidates_detail {

// Candidate pairs past this many references would exceed the limit.
constexpr int64_t kLastCandidateReference = kMaxOverlapReferences - 2;

bool SweepBefore(const TransactionSweepNode& a, const TransactionSweepNode& b) {
  double ax = a.node->box.top_left->x, bx = b.node->box.top_left->x;
  if (ax != bx) return ax < bx;
  if (a.node->id != b.node->id) return a.node->id < b.node->id;
  return a.index < b.index;
}

}  // namespace commit_candidates_detail

void BuildBaselineOrder(const GraphState& prior, BaselineOrder& o) {
  o.positions.clear();
  o.others.clear();
  o.widest = 0;
  const IndexedGeometrySnapshot* saved = prior.original_geometry.data();
  size_t n = prior.original_geometry.size();
  for (size_t i = 0; i < n; ++i) {
    TransactionBox box;
    uint8_t flag = 0;
    commit_detail::BaselineAt(saved[i], box, flag);
    if (!(flag & kPlaced)) continue;
    if (flag & kInvalidBox) {
      o.others.push_back(static_cast<int32_t>(i));
      continue;
    }
    o.positions.push_back(static_cast<int32_t>(i));
    o.widest = std::max(o.widest, saved[i].geometry.width);
  }
  std::sort(o.positions.begin(), o.positions.end(), [saved](int32_t a, int32_t b) {
    double la = saved[static_cast<size_t>(a)].geometry.top_left.value.x;
    double lb = saved[static_cast<size_t>(b)].geometry.top_left.value.x;
    return la != lb ? la < lb : a < b;
  });
  o.lefts.resize(o.positions.size());
  for (size_t k = 0; k < o.positions.size(); ++k) {
    o.lefts[k] = saved[static_cast<size_t>(o.positions[k])].geometry.top_left.value.x;
  }
  o.stamp = prior.refill_stamp;
}

namespace commit_detail {

base::Result<void> Committer::AddPair(int32_t i, int32_t j) {
  if (references_ > commit_candidates_detail::kLastCandidateReference) {
    return base::Error::New(base::Sprintf("OSTREL transaction overlap references exceed limit %d",
                                          kMaxOverlapReferences));
  }
  for (int32_t at : {i, j}) {
    if (s_.candidates[static_cast<size_t>(at)].empty()) s_.candidate_lists.push_back(at);
  }
  s_.candidates[static_cast<size_t>(i)].push_back(j);
  s_.candidates[static_cast<size_t>(j)].push_back(i);
  references_ += 2;
  return base::Ok();
}

// Whether the node at the position moved or resized since the baseline;
// without change marks, compared with its own slot.
bool Committer::ChangedSinceBaseline(size_t i, bool dirty_marks) const {
  if (dirty_marks) return s_.Dirty(i);
  const Node* n = g_.nodes[i];
  int32_t slot = prior_.slots.SlotOf(n);
  if (slot < 0) return true;
  const GraphGeometrySnapshot& saved = prior_.slots.entries[static_cast<size_t>(slot)].geometry;
  if ((n->box.top_left != nullptr) != (saved.top_left.pointer != nullptr)) return true;
  if (n->box.top_left && (n->box.top_left->x != saved.top_left.value.x ||
                          n->box.top_left->y != saved.top_left.value.y)) {
    return true;
  }
  return n->box.width != saved.width || n->box.height != saved.height;
}

// The copy of the node list and its baseline slots, kept across commits
// while the list and the baseline stay the same.
void Committer::RefreshIndexOrder(bool dirty_marks) {
  TransactionIndexOrder& io = index_;
  const Nodes& nodes = g_.nodes;
  // With change marks the list equals the baseline's, so a copy taken
  // against this very baseline still equals it.
  if (!dirty_marks || !io.ready || io.taken_in != &prior_ ||
      io.taken_capture != prior_.capture_id) {
    io.order.assign(nodes.begin(), nodes.end());
    io.taken_in = &prior_;
    io.taken_capture = prior_.capture_id;
    io.slots_state = nullptr;
  }
}

// Pairs the changed, placed position j with every position of [from, to)
// (j itself not among them) that is placed, holds another node and has its
// box within j's window; a changed position before j took its pair with j
// from its own side already.
template <bool kBeforeChanged>
base::Result<void> Committer::PairInWindow(size_t j, size_t from, size_t to) {
  const TransactionBox* boxes = s_.boxes.data();
  const uint8_t* flags = s_.flags.data();
  Node* const* nodes = g_.nodes.data();
  const Node* node = nodes[j];
  // Two lanes at a time, as B.left > C.right + 500 and B.right + 500 <
  // C.left spell out (and the same for y).
  Lanes reach = SplatLanes(kReach);
  Lanes near = LoadLanes(&boxes[j].left);
  Lanes far = AddLanes(LoadLanes(&boxes[j].right), reach);
  for (size_t k = from; k < to; ++k) {
    const TransactionBox& c = boxes[k];
    if (EitherGreater(near, AddLanes(LoadLanes(&c.right), reach), LoadLanes(&c.left), far)) {
      continue;
    }
    if (!(flags[k] & kPlaced) || nodes[k] == node) continue;
    if (kBeforeChanged && (flags[k] & kDirty)) continue;
    TRY(AddPair(static_cast<int32_t>(j), static_cast<int32_t>(k)));
  }
  return base::Ok();
}

// The same pairs for a changed position j with a finite box, from the
// baseline order: a position that did not change shows its baseline box,
// and only one run of the order can reach j's window (a box no wider than
// the widest ends at most at left + widest, rounded the same way); the
// changed positions and the broken baseline boxes are tested one by one.
base::Result<void> Committer::PairInWindowByOrder(size_t j) {
  const BaselineOrder& o = s_.view_order;
  const TransactionBox* boxes = s_.boxes.data();
  const uint8_t* flags = s_.flags.data();
  Node* const* nodes = g_.nodes.data();
  const Node* node = nodes[j];
  Lanes reach = SplatLanes(kReach);
  Lanes near = LoadLanes(&boxes[j].left);
  Lanes far = AddLanes(LoadLanes(&boxes[j].right), reach);
  double near_x = boxes[j].left, far_x = boxes[j].right + kReach, widest = o.widest;
  auto first = std::partition_point(o.lefts.begin(), o.lefts.end(),
                                    [&](double left) { return (left + widest) + kReach < near_x; });
  auto last =
      std::partition_point(first, o.lefts.end(), [&](double left) { return left <= far_x; });
  auto within = [&](size_t k) {
    const TransactionBox& c = boxes[k];
    return !EitherGreater(near, AddLanes(LoadLanes(&c.right), reach), LoadLanes(&c.left), far) &&
           (flags[k] & kPlaced) && nodes[k] != node;
  };
  size_t from = static_cast<size_t>(first - o.lefts.begin());
  size_t to = static_cast<size_t>(last - o.lefts.begin());
  for (size_t r = from; r < to; ++r) {
    size_t k = static_cast<size_t>(o.positions[r]);
    if ((flags[k] & kDirty) || !within(k)) continue;
    TRY(AddPair(static_cast<int32_t>(j), static_cast<int32_t>(k)));
  }
  for (int32_t other : o.others) {
    size_t k = static_cast<size_t>(other);
    if ((flags[k] & kDirty) || !within(k)) continue;
    TRY(AddPair(static_cast<int32_t>(j), static_cast<int32_t>(k)));
  }
  // Changed positions before j took their pair with j from their side.
  for (size_t d = 0; d < s_.dirty_count; ++d) {
    size_t k = static_cast<size_t>(s_.dirty_positions[d]);
    if (k <= j || !within(k)) continue;
    TRY(AddPair(static_cast<int32_t>(j), static_cast<int32_t>(k)));
  }
  return base::Ok();
}

base::Result<void> Committer::BuildCandidates(bool dirty_marks) {
  const Nodes& nodes = g_.nodes;
  size_t n = nodes.size();
  if (static_cast<int64_t>(n) > kMaxNodes) {
    return base::Error::New(
        base::Sprintf("OSTREL transaction node count exceeds limit %d", kMaxNodes));
  }
  // Empty only the lists the last build touched.
  if (s_.candidates.size() < n) {
    s_.candidates.clear();
    s_.candidates.resize(n);
  } else {
    for (int32_t i : s_.candidate_lists) s_.candidates[static_cast<size_t>(i)].clear();
  }
  s_.candidate_lists.clear();
  // Boxes (from the change scan when it made them), broken boxes and the
  // count of changed nodes.
  bool reuse = dirty_marks && s_.boxes_ready && s_.boxes.size() >= n && s_.flags.size() == n;
  s_.boxes_ready = false;
  RefreshIndexOrder(dirty_marks);
  s_.sweep.clear();
  bool any_invalid = false;
  int64_t dirty_count = 0;
  if (reuse) {
    any_invalid = s_.ready_invalid;
    dirty_count = s_.ready_dirty;
    TRY(poll_.Skip(static_cast<int64_t>(n)));
  } else {
    s_.view_stamp = 0;  // every position is written here
    s_.boxes.resize(n);
    // Without change marks only the box bits are set here.
    if (!dirty_marks) s_.flags.assign(n, 0);
    for (uint8_t& f : s_.flags) f &= kDirty;
    if (s_.dirty_positions.size() < n) s_.dirty_positions.resize(n);
    s_.dirty_count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (base::Result<void> r = poll_.Err(); !r.ok()) {
        TRY(guard_.Add(static_cast<int64_t>(i)));
        return r.error();
      }
      Node* u = nodes[i];
      if (u == nullptr) {
        TRY(guard_.Add(static_cast<int64_t>(i)));
        return invariant::New("transaction overlap check encountered a nil graph node");
      }
      if (dirty_marks && s_.Dirty(i)) {
        ++dirty_count;
        s_.dirty_positions[s_.dirty_count++] = static_cast<int32_t>(i);
      }
      s_.boxes[i] = kNoBox;
      if (!u->box.top_left) continue;
      s_.flags[i] |= kPlaced;
      const geo::Point& p = *u->box.top_left;
      s_.boxes[i] = {p.x, p.y, p.x + u->box.width, p.y + u->box.height};
      if (!TransactionNodeHasFiniteBox(u)) {
        s_.flags[i] |= kInvalidBox;
        any_invalid = true;
      }
    }
  }
  // A changed node may not be left with a box that compares with nothing:
  // every strict overlap test would pass it.
  if (any_invalid) {
    for (size_t i = 0; i < n; ++i) {
      if (s_.InvalidBox(i) && ChangedSinceBaseline(i, dirty_marks)) {
        TRY(guard_.Add(static_cast<int64_t>(i + 1)));
        return Refused();
      }
    }
  }
  TRY(guard_.Add(static_cast<int64_t>(n)));
  index_.ready = dirty_marks;
  // The baseline slot of every position, renumbered when the baseline is.
  TransactionIndexOrder& io = index_;
  if (io.slots_state != &prior_ || io.slots_capture != prior_.capture_id || io.slots.size() != n) {
    io.slots.assign(n, -2);
    size_t covered = std::min(n, io.order.size());
    for (size_t i = 0; i < covered; ++i) io.slots[i] = prior_.slots.SlotOf(io.order[i]);
    io.slots_state = &prior_;
    io.slots_capture = prior_.capture_id;
  }
  references_ = 0;
  bool dirty_pairs = false;
  switch (mode_) {
    case CandidateMode::kByRule:
      dirty_pairs = dirty_marks && 4 * dirty_count < static_cast<int64_t>(n);
      break;
    case CandidateMode::kDirtyPairs:
      dirty_pairs = dirty_marks;
      break;
    case CandidateMode::kSweep:
      break;
  }
  if (dirty_pairs) {
    // Dirty pairs: every changed node against every other node. An
    // unplaced node's box lies outside every window.
    // The change scan listed the changed positions in order.
    // Against a baseline met before, its boxes in the order of their left
    // edges narrow the search (kept while the baseline stays).
    bool by_order = reuse && s_.view_reused && s_.view_stamp == prior_.refill_stamp &&
                    prior_.original_geometry.size() == n;
    if (by_order && s_.view_order.stamp != prior_.refill_stamp) {
      BuildBaselineOrder(prior_, s_.view_order);
    }
    for (size_t d = 0; d < s_.dirty_count; ++d) {
      size_t j = static_cast<size_t>(s_.dirty_positions[d]);
      if (!s_.Placed(j)) continue;
      // Two lanes at a time, as B.left > C.right + 500 and
      // B.right + 500 < C.left spell out (and the same for y).
      if (by_order && !s_.InvalidBox(j)) {
        TRY(PairInWindowByOrder(j));
      } else {
        TRY(PairInWindow<true>(j, 0, j));
        TRY(PairInWindow<false>(j, j + 1, n));
      }
      TRY(guard_.Add(static_cast<int64_t>(n)));
    }
  } else {
    // A sweep over x with a fixed window.
    for (size_t i = 0; i < n; ++i) {
      if ((s_.flags[i] & (kPlaced | kInvalidBox)) == kPlaced) {
        s_.sweep.push_back({nodes[i], static_cast<int32_t>(i)});
      }
    }
    std::sort(s_.sweep.begin(), s_.sweep.end(), commit_candidates_detail::SweepBefore);
    s_.active.clear();
    BatchedSteps batch(&guard_);
    for (const TransactionSweepNode& entry : s_.sweep) {
      TRY(batch.Add(1));
      size_t kept = 0;
      double x = s_.boxes[static_cast<size_t>(entry.index)].left;
      for (size_t k = 0; k < s_.active.size(); ++k) {
        TRY(batch.Add(1));
        TransactionSweepNode a = s_.active[k];
        if (x > s_.boxes[static_cast<size_t>(a.index)].right + kReach) continue;
        s_.active[kept++] = a;
        if (a.node == entry.node || !TransactionBoxesMayInteract(a.node, entry.node)) continue;
        if (dirty_marks && !s_.Dirty(static_cast<size_t>(a.index)) &&
            !s_.Dirty(static_cast<size_t>(entry.index))) {
          continue;
        }
        TRY(AddPair(a.index, entry.index));
      }
      s_.active.resize(kept);
      s_.active.push_back(entry);
    }
    TRY(batch.FlushWith(base::Ok()));
    if (any_invalid) {
      for (size_t q = 0; q < n; ++q) {
        for (size_t r = q + 1; r < n; ++r) {
          if (!s_.InvalidBox(q) && !s_.InvalidBox(r)) continue;
          if (dirty_marks && !s_.Dirty(q) && !s_.Dirty(r)) continue;
          TRY(guard_.Step());
          if (nodes[q] != nodes[r] && TransactionBoxesMayInteract(nodes[q], nodes[r])) {
            TRY(AddPair(static_cast<int32_t>(q), static_cast<int32_t>(r)));
          }
        }
      }
    }
  }
  std::sort(s_.candidate_lists.begin(), s_.candidate_lists.end());
  for (int32_t i : s_.candidate_lists) {
    std::vector<int32_t>& list = s_.candidates[static_cast<size_t>(i)];
    if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
  }
  TRY(guard_.Add(static_cast<int64_t>(n)));
  return guard_.Check();
}

}  // namespace commit_detail
}  // namespace vela::layoutgraph
