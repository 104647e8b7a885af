// Transaction::Commit: the operations, the container pass after each, the
// re-sync of groups, then the checks against the baseline: which nodes
// changed, fixed origins, the structural pass, overlap candidates (in
// commit_candidates.cpp), the post-state overlap test and the regression
// test of earlier near pairs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/commit_scratch.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/committer.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/lanes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace commit_detail {

base::Error Refused() { return ErrInvalidLayoutCandidate; }

// The container whose fixed origin binds the node.
Node* FixedOwner(const Node* n) {
  if (n->cluster != nullptr && n->cluster->vessel != nullptr &&
      n->cluster->vessel->graph != nullptr) {
    return n->cluster->vessel->container;
  }
  if (n->sequence != nullptr && n->sequence->vessel != nullptr &&
      n->sequence->vessel->graph != nullptr) {
    return n->sequence->vessel->container;
  }
  return n->container;
}

// NaN below every number and equal to another NaN.
int CompareFloat(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The container check order: null first, then ID, unplaced before placed,
// then x, y, width, height.
bool NodeKeyLess(const Node* a, const Node* b) {
  if (a == b) return false;
  if (a == nullptr || b == nullptr) return a == nullptr;
  if (a->id != b->id) return a->id < b->id;
  bool ap = a->box.top_left != nullptr, bp = b->box.top_left != nullptr;
  if (ap != bp) return !ap;
  int c = 0;
  if (ap) {
    c = CompareFloat(a->box.top_left->x, b->box.top_left->x);
    if (c == 0) c = CompareFloat(a->box.top_left->y, b->box.top_left->y);
  }
  if (c == 0) c = CompareFloat(a->box.width, b->box.width);
  if (c == 0) c = CompareFloat(a->box.height, b->box.height);
  return c < 0;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many entries ahead a pass over scattered nodes fetches them.
constexpr size_t kFetchAhead = 8;

// A finite x + width needs a finite x and width, so the right and bottom
// edges stand for all six values; v - v is 0 for a finite v, NaN otherwise.
bool FiniteBox(const TransactionBox& b, double w, double h) {
  double sum = (b.right - b.right) + (b.bottom - b.bottom);
  return (sum == 0) & (w >= 0) & (h >= 0);
}

bool SameNodes(const Nodes& a, const Nodes& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// What one pass of the change scan found besides the per-position marks.
struct ScanSummary {
  int64_t dirty = 0;
  int64_t positioned = 0;
  int64_t structural = 0;  // positions listed for the structural pass
  bool structure = false;
  bool invalid = false;
};

void BaselineAt(const IndexedGeometrySnapshot& saved, TransactionBox& box, uint8_t& flag) {
  const GraphGeometrySnapshot& then = saved.geometry;
  if (!saved.present || then.top_left.pointer == nullptr) {
    box = kNoBox;
    flag = 0;
    return;
  }
  Lanes xy = LoadLanes(&then.top_left.value.x), wh = LoadLanes(&then.width);
  Lanes far = AddLanes(xy, wh);
  int sound = Equal(SubLanes(far, far), SplatLanes(0)) & GreaterEqual(wh, SplatLanes(0));
  StoreLanes(&box.left, xy);
  StoreLanes(&box.right, far);
  flag = static_cast<uint8_t>(kPlaced + (sound != kBothLanes) * kInvalidBox);
}

// Makes `boxes` and `flags` show the baseline at every position: all of
// them for another baseline, else only those the last scan wrote.
void ShowBaseline(const GraphState& prior, CommitScratch& s, size_t n) {
  const IndexedGeometrySnapshot* saved = prior.original_geometry.data();
  if (s.view_stamp == 0 || s.view_stamp != prior.refill_stamp || s.flags.size() != n ||
      s.boxes.size() != n || s.view_geometry.size() != n) {
    s.flags.resize(n);
    s.boxes.resize(n);
    s.view_geometry.resize(n);
    s.view_invalid = 0;
    for (size_t i = 0; i < n; ++i) {
      BaselineAt(saved[i], s.boxes[i], s.flags[i]);
      s.view_invalid += (s.flags[i] & kInvalidBox) != 0;
      const GraphGeometrySnapshot& then = saved[i].geometry;
      double x = s.flags[i] & kPlaced ? then.top_left.value.x : kNaN;
      s.view_geometry[i] = {x, then.top_left.value.y, then.width, then.height};
    }
    s.view_stamp = prior.refill_stamp;
    s.view_reused = false;
  } else {
    s.view_reused = true;
    for (size_t d = 0; d < s.view_dirty; ++d) {
      size_t i = static_cast<size_t>(s.dirty_positions[d]);
      BaselineAt(saved[i], s.boxes[i], s.flags[i]);
    }
  }
  s.view_dirty = 0;
}

// The change scan's pass over the nodes against the baseline `boxes` and
// `flags` show: a node whose corner and size equal the saved ones keeps
// the baseline's box and flags (a value equal to another has the same
// finiteness and compares the same everywhere); any other gets its own,
// the dirty mark and a place in the dirty list. As the later passes need
// it, the scan also lists the positions that are not plain (top-level, in
// no group, neither container nor pinned) or finds what the escape-only
// shortcut asks (placed nodes; a null node, or a pinned one outside any
// cluster).
template <bool kMarkPlain, bool kGatherStructure>
ScanSummary ScanNodes(const Nodes& nodes, const GraphState& prior, CommitScratch& s) {
  size_t n = nodes.size();
  Node* const* list = nodes.data();
  const BaselineGeometry* then = s.view_geometry.data();
  int32_t* dirty_positions = s.dirty_positions.data();
  int32_t* structural = s.structural_positions.data();
  uint8_t* flags = s.flags.data();
  TransactionBox* boxes = s.boxes.data();
  Lanes zero = SplatLanes(0);
  // Counted in locals: the stores to the marks could alias a summary.
  int64_t dirty = 0, positioned = 0, listed = 0;
  bool structure = false, any_invalid = false;
  auto scan = [&](size_t i) __attribute__((always_inline)) {
    Node* u = list[i];
    const geo::Point* p = u != nullptr ? u->box.top_left.get() : nullptr;
    if (p == nullptr) [[unlikely]] {
      // A null node counts as changed and needs the structural pass.
      bool changed = u == nullptr || prior.GeometryChangedAt(i, u);
      structure = structure || u == nullptr;
      if (kMarkPlain) structural[listed++] = static_cast<int32_t>(i);
      if (changed) {
        flags[i] = kDirty;
        boxes[i] = kNoBox;
        dirty_positions[dirty++] = static_cast<int32_t>(i);
      }
      return;
    }
    if (kMarkPlain) {
      uintptr_t links = reinterpret_cast<uintptr_t>(u->container) |
                        reinterpret_cast<uintptr_t>(u->cluster) |
                        reinterpret_cast<uintptr_t>(u->sequence.get()) |
                        reinterpret_cast<uintptr_t>(u->fixed_top_left.get()) |
                        static_cast<uintptr_t>(u->is_container);
      if (links != 0) [[unlikely]] {
        structural[listed++] = static_cast<int32_t>(i);
      }
    }
    if (kGatherStructure) {
      structure = structure | ((u->cluster == nullptr) & (u->fixed_top_left != nullptr));
      ++positioned;
    }
    // Two lanes at a time: (x, y) and (width, height), each beside its
    // saved pair; != is true for a NaN on either side, as it must be (an
    // unplaced baseline has a NaN x).
    Lanes xy = LoadLanes(&p->x), wh = LoadLanes(&u->box.width);
    if (!EitherNotEqual(xy, LoadLanes(&then[i].x), wh, LoadLanes(&then[i].width))) [[likely]] {
      return;
    }
    Lanes far = AddLanes(xy, wh);
    // A finite x + width needs a finite x and width, so the right and
    // bottom edges stand for all six values; v - v is 0 only when finite.
    int sound = Equal(SubLanes(far, far), zero) & GreaterEqual(wh, zero);
    bool invalid = sound != kBothLanes;
    StoreLanes(&boxes[i].left, xy);
    StoreLanes(&boxes[i].right, far);
    any_invalid = any_invalid | invalid;
    flags[i] = static_cast<uint8_t>(kDirty + invalid * kInvalidBox + kPlaced);
    dirty_positions[dirty++] = static_cast<int32_t>(i);
  };
  // The nodes lie scattered: fetch some ahead, the box's line and (for
  // the links) the first; points lie in the order they were made.
  size_t i = 0;
  for (size_t fetched = n > kFetchAhead ? n - kFetchAhead : 0; i < fetched; ++i) {
    if (const Node* ahead = list[i + kFetchAhead]) {
      if (kMarkPlain) __builtin_prefetch(ahead);
      __builtin_prefetch(&ahead->box);
    }
    scan(i);
  }
  for (; i < n; ++i) scan(i);
  // An unchanged node keeps the baseline's broken box.
  if (s.view_invalid > 0 && !any_invalid) {
    any_invalid = std::any_of(s.flags.begin(), s.flags.end(),
                              [](uint8_t f) { return (f & kInvalidBox) != 0; });
  }
  s.view_dirty = static_cast<size_t>(dirty);
  return {dirty, positioned, listed, structure, any_invalid};
}

base::Result<void> Committer::ContainerPass() {
  // Re-fit the placed containers, smallest first.
  std::vector<Node*>& keys = s_.container_keys;
  keys.clear();
  for (const auto& [key, children] : *g_.containers) {
    if (key != nullptr && key->box.top_left) keys.push_back(key);
  }
  TRY(guard_.Add(static_cast<int64_t>(g_.containers->size())));
  std::sort(keys.begin(), keys.end(), [](const Node* a, const Node* b) {
    double aa = a->box.width * a->box.height, ba = b->box.width * b->box.height;
    if (aa != ba) return aa < ba;
    return a->id < b->id;
  });
  for (Node* c : keys) {
    TRY(poll_.Err());
    if (memo_ != nullptr) {
      memo_->Wrap(g_, c);
    } else {
      c->WrapChildren();
    }
    TRY(guard_.Step());
  }
  TRY(guard_.Check());
  FixedOriginCache origins;
  s_.containers.pass.ready = false;
  ContainerCheck check{g_, prior_, options_, guard_, s_.containers};
  // The memo settles the pass when every container is good.
  if (memo_ != nullptr && can_be_done_ && !prior_.has_fixed_top_left) {
    if (TRY(CheckContainersMemo(*memo_, check, poll_, &origins))) return base::Ok();
    origins = FixedOriginCache{};
    s_.containers.pass.ready = false;
  }
  // Check every container in a fixed order.
  keys.clear();
  for (const auto& [key, children] : *g_.containers) keys.push_back(key);
  std::sort(keys.begin(), keys.end(), NodeKeyLess);
  for (Node* c : keys) {
    TRY(guard_.Step());
    TRY(poll_.Err());
    if (c == nullptr || !c->box.top_left) continue;
    Verdict v = ContainerBad(check, c, &origins);
    if (v.error) return v.error;
    if (v.bad) return Refused();
  }
  return base::Ok();
}

// One node of the structural pass: its steps go to `steps`; a refusal or
// an error (in `error`) stops the pass there.
Stop Committer::StructuralNode(Node* n, bool escape_only, int64_t& steps, base::Error& error) {
  if (n == nullptr) {
    error = invariant::New("transaction bad-state check received a nil node");
    return Stop::kError;
  }
  if (!n->box.top_left) {
    steps += 1;
    return Stop::kNone;
  }
  if (escape_only && (n->cluster != nullptr || !n->fixed_top_left)) {
    steps += 2;
    return Stop::kNone;
  }
  // A top-level node outside every group, neither container nor pinned,
  // with no fixed origin about: nothing can be wrong with it.
  if (s_.fixed_origins.empty() && n->container == nullptr && n->cluster == nullptr &&
      n->sequence == nullptr && !n->is_container && !n->fixed_top_left) {
    steps += 2;
    return Stop::kNone;
  }
  const geo::Point* at = nullptr;
  if (!s_.fixed_origins.empty()) {
    auto origin = s_.fixed_origins.find(FixedOwner(n));
    if (origin != s_.fixed_origins.end()) at = &origin->second;
  }
  int64_t counted = 0;
  StructuralVerdict v = StructurallyBadCountedWithOrigins(
      n, &prior_, options_.ignore_container_escape, at, true, nullptr, counted);
  steps += counted;
  if (v.error) {
    error = v.error;
    return Stop::kError;
  }
  if (v.bad) return Stop::kRefused;
  steps += 1;
  return Stop::kNone;
}

base::Result<bool> Committer::ValidationScan() {
  s_.boxes_ready = false;
  s_.early = EarlyStructure{};
  const Nodes& nodes = g_.nodes;
  if (!SameNodes(nodes, prior_.original_nodes)) return false;  // every node may have changed
  size_t n = nodes.size();
  // The saved geometry covers the list it was saved with; should it not,
  // every node may have changed.
  if (prior_.original_geometry.size() != n) return false;
  if (s_.dirty_positions.size() < n) s_.dirty_positions.resize(n);
  ShowBaseline(prior_, s_, n);
  // Without pinned nodes in the baseline the structural pass needs no
  // fixed origins, so it runs with the scan: plain nodes pass at once.
  // When escapes are ignored, the scan gathers what its shortcut asks.
  bool fuse = !prior_.has_fixed_top_left && !options_.ignore_container_escape;
  ScanSummary sum;
  if (fuse) {
    if (s_.structural_positions.size() < n) s_.structural_positions.resize(n);
    sum = ScanNodes<true, false>(nodes, prior_, s_);
  } else if (options_.ignore_container_escape) {
    sum = ScanNodes<false, true>(nodes, prior_, s_);
  } else {
    sum = ScanNodes<false, false>(nodes, prior_, s_);
    sum.structure = true;  // not gathered: the shortcut needs escapes ignored
  }
  // The structural pass stops at the first bad node, as the pass would;
  // a plain node passes in two steps.
  if (fuse) {
    EarlyStructure& early = s_.early;
    size_t next = 0;  // the first position not yet passed
    bool stopped = false;
    for (int64_t k = 0; k < sum.structural && !stopped; ++k) {
      size_t i = static_cast<size_t>(s_.structural_positions[static_cast<size_t>(k)]);
      early.steps += 2 * static_cast<int64_t>(i - next);
      next = i + 1;
      Stop stop = StructuralNode(nodes[i], false, early.steps, early.error);
      if (stop != Stop::kNone) {
        early.refused = stop == Stop::kRefused;
        stopped = true;
      }
    }
    if (!stopped) early.steps += 2 * static_cast<int64_t>(n - next);
    early.ready = true;
  }
  s_.dirty_count = static_cast<size_t>(sum.dirty);
  TRY(guard_.Add(static_cast<int64_t>(n)));
  TRY(poll_.Skip(static_cast<int64_t>(n)));
  s_.boxes_ready = true;
  s_.ready_dirty = sum.dirty;
  s_.ready_positions = sum.positioned;
  s_.ready_structure = sum.structure;
  s_.ready_invalid = sum.invalid;
  TRY(guard_.Check());
  return true;
}

base::Result<void> Committer::CollectFixedOrigins() {
  s_.fixed_origins.clear();
  if (!prior_.has_fixed_top_left) return guard_.Check();
  BatchedSteps batch(&guard_);
  base::Result<void> collected = [&]() -> base::Result<void> {
    for (const Node* n : g_.nodes) {
      TRY(batch.Add(1));
      TRY(poll_.Err());
      if (n == nullptr || !n->box.top_left || !n->fixed_top_left) continue;
      const geo::Point& p = *n->box.top_left;
      const geo::Point& f = *n->fixed_top_left;
      s_.fixed_origins.try_emplace(FixedOwner(n), geo::Point{p.x - f.x, p.y - f.y});
    }
    return base::Ok();
  }();
  TRY(batch.FlushWith(std::move(collected)));
  return guard_.Check();
}

base::Result<void> Committer::StructuralPass() {
  bool escape_only = options_.ignore_container_escape && s_.fixed_origins.empty();
  BatchedSteps batch(&guard_);
  int64_t n = static_cast<int64_t>(g_.nodes.size());
  // Only escapes matter, nothing is pinned, and the change scan saw every
  // node: nothing to examine. (A context that can never be done has no
  // poll to skip, so the shortcut holds for it too.)
  if (escape_only && s_.boxes_ready && !s_.ready_structure) {
    TRY(batch.Add(s_.ready_positions + n));
    return batch.FlushWith(poll_.Skip(n));
  }
  // Already run by the change scan.
  if (s_.early.ready && s_.fixed_origins.empty() && !options_.ignore_container_escape) {
    const EarlyStructure& early = s_.early;
    TRY(batch.Add(early.steps));
    base::Result<void> own = poll_.Skip(n);
    if (own.ok() && early.error) own = early.error;
    if (own.ok() && early.refused) own = Refused();
    return batch.FlushWith(std::move(own));
  }
  base::Result<void> passed = [&]() -> base::Result<void> {
    int64_t steps = 0;
    base::Error error;
    for (Node* node : g_.nodes) {
      TRY(poll_.Err());
      Stop stop = StructuralNode(node, escape_only, steps, error);
      TRY(batch.Add(steps));
      steps = 0;
      if (stop == Stop::kError) return error;
      if (stop == Stop::kRefused) return Refused();
    }
    return base::Ok();
  }();
  return batch.FlushWith(std::move(passed));
}

base::Result<bool> Committer::BadPostStateOverlap(int32_t p, BatchedSteps& batch) {
  Node* s = g_.nodes[static_cast<size_t>(p)];
  if (s == nullptr) return true;
  if (!s->box.top_left || s->cluster != nullptr) {
    TRY(batch.FlushWith(base::Ok()));
    return false;
  }
  // Its own family is exempt; the marks are consulted (and so started)
  // only for a node that has one.
  SlotMarks& marks = s_.containers.marks;
  bool family = false;
  if (s->is_container || s->is_cluster_vessel ||
      (!g_.sequences->empty() && g_.sequences->contains(s))) {
    TRY(batch.FlushWith(base::Ok()));
    marks.Start(prior_);
    ContainerCheck check{g_, prior_, options_, guard_, s_.containers};
    int64_t units = WalkDescendants(check, s);
    TRY(guard_.Add(units + static_cast<int64_t>(s_.containers.descendant_nodes.size())));
    TRY(guard_.Check());
    family = true;
  }
  if (s->container != nullptr || s->cluster != nullptr || s->sequence != nullptr) {
    TRY(batch.FlushWith(base::Ok()));
    if (!family) marks.Start(prior_);
    TRY(AncestorsInto(*s, &guard_, s_.containers.ancestors));
    for (Node* a : s_.containers.ancestors) {
      TRY(batch.Add(1));
      marks.Mark(prior_, a);
    }
    family = family || !s_.containers.ancestors.empty();
  }
  ExistingOverlapSet* set = prior_.existing_overlaps.get();
  NearExceptions partners;
  if (set != nullptr && set->near_keys > 0) partners = set->NearExceptionsOf(s);
  const TransactionBox& own = s_.boxes[static_cast<size_t>(p)];
  const geo::Point& at = *s->box.top_left;
  const TransactionIndexOrder& io = index_;
  const std::vector<int32_t>& list = s_.candidates[static_cast<size_t>(p)];
  // The spacing's units, added to the batch (which only counts them, its
  // stepper being the guard) at every way out.
  int64_t counted = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    size_t c = static_cast<size_t>(list[k]);
    Node* a = g_.nodes[c];
    if (a == nullptr) {
      TRY(batch.Add(counted + static_cast<int64_t>(k + 1)));
      return invariant::New("transaction overlap check encountered a nil graph node");
    }
    if (a == s || !s_.Placed(c)) continue;
    const TransactionBox& box = s_.boxes[c];
    if (box.left > own.right + kReach || box.right < own.left - kReach ||
        box.top > own.bottom + kReach || box.bottom < own.top - kReach) {
      continue;
    }
    if (family && io.slots[c] != -2 && io.order[c] != s) {
      int32_t slot = io.slots[c];
      if (slot >= 0 ? marks.HasSlot(slot) : marks.Has(prior_, a)) continue;
    }
    if (partners.ok && set->IsMarked(a, partners.generation)) continue;
    Delta delta = s->DeltaToCounted(a, &at);
    counted += delta.counted;
    if (delta.error) {
      TRY(batch.Add(counted + static_cast<int64_t>(k + 1)));
      return delta.error;
    }
    double gap = static_cast<double>(delta.spacing);
    if (at.x < box.right + gap && box.left < at.x + s->box.width + gap && at.y < box.bottom + gap &&
        box.top < at.y + s->box.height + gap) {
      TRY(batch.Add(counted + static_cast<int64_t>(k + 1)));
      TRY(batch.FlushWith(base::Ok()));
      return true;
    }
  }
  TRY(batch.Add(counted + static_cast<int64_t>(list.size())));
  TRY(batch.FlushWith(base::Ok()));
  TRY(guard_.Check());
  return false;
}

base::Result<void> Committer::OverlapPass(bool dirty_marks) {
  BatchedSteps batch(&guard_);
  for (int32_t p : s_.candidate_lists) {
    TRY(batch.Add(1));
    TRY(poll_.Err());
    if (!s_.Placed(static_cast<size_t>(p))) continue;
    if (TRY(BadPostStateOverlap(p, batch))) {
      TRY(batch.FlushWith(base::Ok()));
      return Refused();
    }
  }
  TRY(batch.FlushWith(base::Ok()));
  base::Result<void> regressions = CheckRegressions(dirty_marks, batch);
  return batch.FlushWith(std::move(regressions));
}

// Marks the set members whose node changed and lists them.
void Committer::MarkOverlapDirtyNodes(ExistingOverlapSet& set) {
  std::vector<uint32_t>& marks = s_.overlap_dirty_marks;
  size_t members = set.nodes.size();
  if (marks.size() < members) {
    marks.assign(members, 0);
    s_.overlap_dirty_generation = 0;
  }
  if (s_.overlap_dirty_generation == std::numeric_limits<uint32_t>::max()) {
    std::fill(marks.begin(), marks.end(), 0);
    s_.overlap_dirty_generation = 1;
  } else {
    ++s_.overlap_dirty_generation;
  }
  uint32_t gen = s_.overlap_dirty_generation;
  s_.overlap_dirty_list.clear();
  for (size_t i = 0; i < g_.nodes.size(); ++i) {
    if (!s_.Dirty(i)) continue;
    int32_t m = set.IndexOf(g_.nodes[i]);
    if (m >= 0 && marks[static_cast<size_t>(m)] != gen) {
      marks[static_cast<size_t>(m)] = gen;
      s_.overlap_dirty_list.push_back(m);
    }
  }
}

// No pair that was only near before the change may now intersect. The
// quick form tests without polling and counts its work in one go; only a
// positive test runs the full form, which reports it.
base::Result<void> Committer::CheckRegressions(bool dirty_marks, BatchedSteps& batch) {
  ExistingOverlapSet* set = prior_.existing_overlaps.get();
  if (set == nullptr || set->near_keys == 0) return base::Ok();
  auto is_dirty = [&](int32_t m) {
    return s_.overlap_dirty_marks[static_cast<size_t>(m)] == s_.overlap_dirty_generation;
  };
  auto intersects = [&](int32_t m, int32_t q) {
    Node* a = set->nodes[static_cast<size_t>(m)];
    Node* b = set->nodes[static_cast<size_t>(q)];
    if (a == nullptr || b == nullptr || !a->box.top_left || !b->box.top_left) return false;
    return a->DoesOverlapCalc(*b, 0);
  };
  // Tests the member's near partners that are not exact partners too.
  auto member_regressed = [&](int32_t m, int64_t* work) {
    uint32_t exact_gen = set->NextGeneration();
    for (int32_t j : set->exact[static_cast<size_t>(m)]) {
      set->marks[static_cast<size_t>(j)] = exact_gen;
    }
    for (int32_t q : set->near[static_cast<size_t>(m)]) {
      if (work != nullptr) *work += is_dirty(q) ? 1 : 2;
      if (set->marks[static_cast<size_t>(q)] == exact_gen) continue;
      if (intersects(m, q)) return true;
    }
    return false;
  };
  bool positive = false;
  int64_t work = set->near_keys;
  if (dirty_marks) {
    MarkOverlapDirtyNodes(*set);
    for (int32_t m : s_.overlap_dirty_list) {
      if (set->near[static_cast<size_t>(m)].empty()) continue;
      if ((positive = member_regressed(m, &work))) break;
    }
  } else {
    work += set->near_refs;
    for (size_t m = 0; m < set->nodes.size() && !positive; ++m) {
      if (!set->near[m].empty()) positive = member_regressed(static_cast<int32_t>(m), nullptr);
    }
  }
  if (!positive) {
    TRY(batch.Add(work));
    return poll_.Skip(work);
  }
  return CheckRegressionsInFull(dirty_marks, batch);
}

base::Result<void> Committer::CheckRegressionsInFull(bool dirty_marks, BatchedSteps& batch) {
  ExistingOverlapSet* set = prior_.existing_overlaps.get();
  if (dirty_marks) MarkOverlapDirtyNodes(*set);
  auto is_dirty = [&](size_t m) {
    return s_.overlap_dirty_marks[m] == s_.overlap_dirty_generation;
  };
  for (size_t m = 0; m < set->nodes.size(); ++m) {
    if (set->near[m].empty()) continue;
    TRY(batch.Add(1));
    TRY(poll_.Err());
    uint32_t exact_gen = set->NextGeneration();
    for (int32_t j : set->exact[m]) set->marks[static_cast<size_t>(j)] = exact_gen;
    Node* a = set->nodes[m];
    for (int32_t q : set->near[m]) {
      if (dirty_marks && !is_dirty(m) && !is_dirty(static_cast<size_t>(q))) continue;
      TRY(batch.Add(1));
      TRY(poll_.Err());
      if (set->marks[static_cast<size_t>(q)] == exact_gen) continue;
      Node* b = set->nodes[static_cast<size_t>(q)];
      if (a == nullptr || b == nullptr || !a->box.top_left || !b->box.top_left) continue;
      if (a->DoesOverlapCalc(*b, 0)) return Refused();
    }
  }
  return base::Ok();
}

}  // namespace commit_detail

base::Result<void> Transaction::Commit(const base::Context* ctx) {
  using namespace commit_detail;
  if (ctx == nullptr) return base::Error::New("OSTREL transaction commit requires a context");
  if (!guard_) return base::Error::New("OSTREL transaction commit requires a work guard");
  if (graph_ == nullptr || !prior_) {
    return base::Error::New("OSTREL transaction commit requires an initialized transaction");
  }
  // Every way out but success rolls back; a fault that unwinds goes on up.
  struct RollbackUnlessKept {
    Transaction& t;
    bool kept = false;
    ~RollbackUnlessKept() {
      if (!kept) t.Rollback();
    }
  } rollback{*this};
  // A scratch of this commit's own, handed back to the graph on every exit.
  struct ScratchLease {
    Transaction& t;
    std::shared_ptr<CommitScratch> outer;
    std::shared_ptr<CommitScratch> mine;
    ~ScratchLease() {
      --t.running_ops_;
      t.commit_scratch_ = std::move(outer);
      if (t.graph_ != nullptr) t.graph_->commit_scratch_free.push_back(std::move(mine));
    }
  } lease{*this, commit_scratch_, nullptr};
  std::vector<std::shared_ptr<CommitScratch>>& free = graph_->commit_scratch_free;
  if (!free.empty() && free.back()) {
    lease.mine = std::move(free.back());
    free.pop_back();
  } else {
    if (!free.empty()) free.pop_back();
    lease.mine = std::make_shared<CommitScratch>();
  }
  commit_scratch_ = lease.mine;
  ++running_ops_;
  CommitScratch& scratch = *lease.mine;
  limits::WorkGuard& guard = *guard_;
  ContextPoll poll(*ctx);
  TRY(guard.Check());
  TRY(poll.Check());
  GraphState& prior = *prior_;
  CheckGeometryMarks();
  Committer committer(*graph_, prior, options_, guard, scratch, poll, memo_.get(), ctx->CanBeDone(),
                      index_order_, candidate_mode_);
  // The operations, each followed by the container pass and group re-sync.
  std::shared_ptr<std::vector<TransactionOp>> list = ops_;
  size_t count = list->size();
  for (size_t i = 0; i < count; ++i) {
    TRY(guard.Step());
    TRY(poll.Check());
    TransactionOp op = (*list)[i];  // a copy: an op may queue more
    TRY(op());
    TRY(poll.Check());
    if (options_.affect_containers) TRY(committer.ContainerPass());
    SyncClusters(*graph_);
    SyncSequences(*graph_);
    TRY(poll.Check());
  }
  // The checks against the baseline.
  CheckGeometryMarks();
  bool dirty_marks = TRY(committer.ValidationScan());
  TRY(committer.CollectFixedOrigins());
  TRY(committer.StructuralPass());
  TRY(committer.BuildCandidates(dirty_marks));
  TRY(committer.OverlapPass(dirty_marks));
  TRY(poll.Check());
  TRY(guard.Check());
  rollback.kept = true;
  return base::Ok();
}

}  // namespace vela::layoutgraph
