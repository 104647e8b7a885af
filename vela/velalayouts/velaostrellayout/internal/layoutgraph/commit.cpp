// Transaction::Commit: the operations, the container pass after each, the
// re-sync of groups, then the checks against the baseline: which nodes
// changed, fixed origins, the structural pass, overlap candidates, the
// post-state overlap test and the regression test of earlier near pairs.
#include <algorithm>
#include <cmath>
#include <exception>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/commit_scratch.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace commit_detail {

constexpr double kReach = kTransactionOverlapReach;
// Candidate pairs past this many references would exceed the limit.
constexpr int64_t kLastCandidateReference = kMaxOverlapReferences - 2;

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

TransactionBox BoxOf(const Node& n) {
  const geo::Point& p = *n.box.top_left;
  return {p.x, p.y, p.x + n.box.width, p.y + n.box.height};
}

bool SweepBefore(const TransactionSweepNode& a, const TransactionSweepNode& b) {
  double ax = a.node->box.top_left->x, bx = b.node->box.top_left->x;
  if (ax != bx) return ax < bx;
  if (a.node->id != b.node->id) return a.node->id < b.node->id;
  return a.index < b.index;
}

class Committer {
 public:
  Committer(Graph& g, GraphState& prior, const TransactionOptions& options,
            limits::WorkGuard& guard, CommitScratch& s, ContextPoll& poll, ContainerMemo* memo,
            bool can_be_done)
      : g_(g),
        prior_(prior),
        options_(options),
        guard_(guard),
        s_(s),
        poll_(poll),
        memo_(memo),
        can_be_done_(can_be_done) {}

  base::Result<void> ContainerPass();
  base::Result<bool> ValidationScan();
  base::Result<void> CollectFixedOrigins();
  base::Result<void> StructuralPass();
  base::Result<void> BuildCandidates(bool dirty_marks);
  base::Result<void> OverlapPass();
  base::Result<void> CheckRegressions(bool dirty_marks);

 private:
  base::Result<bool> BadPostStateOverlap(int32_t position, BatchedSteps& batch);
  base::Result<void> AddPair(int32_t i, int32_t j);
  bool ChangedSinceBaseline(size_t position, bool dirty_marks) const;

  Graph& g_;
  GraphState& prior_;
  const TransactionOptions& options_;
  limits::WorkGuard& guard_;
  CommitScratch& s_;
  ContextPoll& poll_;
  ContainerMemo* memo_;
  bool can_be_done_;
  int64_t references_ = 0;
};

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

base::Result<bool> Committer::ValidationScan() {
  const Nodes& nodes = g_.nodes;
  if (nodes.size() != prior_.original_nodes.size() ||
      !std::equal(nodes.begin(), nodes.end(), prior_.original_nodes.begin())) {
    return false;  // every node counts as possibly changed
  }
  size_t n = nodes.size();
  s_.dirty.assign(n, false);
  s_.boxes_ready = false;
  // One pass: change marks, and the boxes the candidate build reuses.
  s_.boxes.resize(n);
  s_.invalid.assign(n, false);
  s_.has_box.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (base::Result<void> r = poll_.Err(); !r.ok()) {
      TRY(guard_.Add(static_cast<int64_t>(i)));
      return r.error();
    }
    const Node* u = nodes[i];
    s_.dirty[i] = prior_.GeometryChangedAt(i, u);
    if (u == nullptr || !u->box.top_left) continue;
    s_.has_box[i] = 1;
    s_.boxes[i] = BoxOf(*u);
    s_.invalid[i] = !TransactionNodeHasFiniteBox(u);
  }
  s_.boxes_ready = true;
  TRY(guard_.Add(static_cast<int64_t>(n)));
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
  base::Result<void> passed = [&]() -> base::Result<void> {
    for (Node* n : g_.nodes) {
      TRY(poll_.Err());
      if (n == nullptr) return invariant::New("transaction bad-state check received a nil node");
      if (!n->box.top_left) {
        TRY(batch.Add(1));
        continue;
      }
      if (escape_only && (n->cluster != nullptr || !n->fixed_top_left)) {
        TRY(batch.Add(2));
        continue;
      }
      const geo::Point* at = nullptr;
      if (!s_.fixed_origins.empty()) {
        auto origin = s_.fixed_origins.find(FixedOwner(n));
        if (origin != s_.fixed_origins.end()) at = &origin->second;
      }
      int64_t counted = 0;
      StructuralVerdict v = StructurallyBadCountedWithOrigins(
          n, &prior_, options_.ignore_container_escape, at, true, nullptr, counted);
      TRY(batch.Add(counted));
      if (v.error) return v.error;
      if (v.bad) return Refused();
      TRY(batch.Add(1));
    }
    return base::Ok();
  }();
  return batch.FlushWith(std::move(passed));
}

base::Result<void> Committer::AddPair(int32_t i, int32_t j) {
  if (references_ > kLastCandidateReference) {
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
  if (dirty_marks) return s_.dirty[i];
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

base::Result<void> Committer::BuildCandidates(bool dirty_marks) {
  const Nodes& nodes = g_.nodes;
  size_t n = nodes.size();
  if (static_cast<int64_t>(n) > kMaxNodes) {
    return base::Error::New(
        base::Sprintf("OSTREL transaction node count exceeds limit %d", kMaxNodes));
  }
  // Empty only the lists the last build touched.
  for (int32_t i : s_.candidate_lists) {
    if (static_cast<size_t>(i) < s_.candidates.size())
      s_.candidates[static_cast<size_t>(i)].clear();
  }
  s_.candidate_lists.clear();
  if (s_.candidates.size() < n) s_.candidates.resize(n);
  // Boxes (from the change scan when it made them), broken boxes and the
  // count of changed nodes.
  bool reuse = dirty_marks && s_.boxes_ready && s_.boxes.size() == n;
  s_.boxes_ready = false;
  if (!reuse) {
    s_.boxes.resize(n);
    s_.invalid.assign(n, false);
    s_.has_box.assign(n, 0);
  }
  bool any_invalid = false;
  size_t dirty_count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (base::Result<void> r = poll_.Err(); !r.ok()) {
      TRY(guard_.Add(static_cast<int64_t>(i)));
      return r.error();
    }
    Node* u = nodes[i];
    if (u == nullptr) {
      return invariant::New("transaction overlap check encountered a nil graph node");
    }
    if (dirty_marks && s_.dirty[i]) ++dirty_count;
    if (!reuse) {
      if (!u->box.top_left) continue;
      s_.has_box[i] = 1;
      s_.boxes[i] = BoxOf(*u);
      s_.invalid[i] = !TransactionNodeHasFiniteBox(u);
    }
    if (s_.invalid[i]) {
      any_invalid = true;
      // A changed node may not be left with a box that compares with
      // nothing: every strict overlap test would pass it.
      if (ChangedSinceBaseline(i, dirty_marks)) {
        TRY(guard_.Add(static_cast<int64_t>(i + 1)));
        return Refused();
      }
    }
  }
  TRY(guard_.Add(static_cast<int64_t>(n)));
  references_ = 0;
  auto outside = [](const TransactionBox& b, const TransactionBox& c) {
    return b.left > c.right + kReach || b.right + kReach < c.left || b.top > c.bottom + kReach ||
           b.bottom + kReach < c.top;
  };
  if (dirty_marks && 4 * dirty_count < n) {
    // Dirty pairs: every changed node against every other node.
    for (size_t j = 0; j < n; ++j) {
      if (!s_.dirty[j] || !s_.has_box[j]) continue;
      for (size_t k = 0; k < n; ++k) {
        if (k == j || !s_.has_box[k] || nodes[k] == nodes[j]) continue;
        if (s_.dirty[k] && k < j) continue;
        if (outside(s_.boxes[j], s_.boxes[k])) continue;
        TRY(AddPair(static_cast<int32_t>(j), static_cast<int32_t>(k)));
      }
      TRY(guard_.Add(static_cast<int64_t>(n)));
    }
  } else {
    // A sweep over x with a fixed window.
    s_.sweep.clear();
    for (size_t i = 0; i < n; ++i) {
      if (nodes[i]->box.top_left && !s_.invalid[i]) {
        s_.sweep.push_back({nodes[i], static_cast<int32_t>(i)});
      }
    }
    std::sort(s_.sweep.begin(), s_.sweep.end(), SweepBefore);
    s_.active.clear();
    BatchedSteps batch(&guard_);
    for (const TransactionSweepNode& entry : s_.sweep) {
      TRY(batch.Add(1));
      size_t kept = 0;
      for (size_t k = 0; k < s_.active.size(); ++k) {
        TRY(batch.Add(1));
        TransactionSweepNode a = s_.active[k];
        if (entry.node->box.top_left->x > s_.boxes[static_cast<size_t>(a.index)].right + kReach) {
          continue;
        }
        s_.active[kept++] = a;
        if (a.node == entry.node || !TransactionBoxesMayInteract(a.node, entry.node)) continue;
        if (dirty_marks && !s_.dirty[static_cast<size_t>(a.index)] &&
            !s_.dirty[static_cast<size_t>(entry.index)]) {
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
          if (!s_.invalid[q] && !s_.invalid[r]) continue;
          if (dirty_marks && !s_.dirty[q] && !s_.dirty[r]) continue;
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
    if (list.size() > 1) std::sort(list.begin(), list.end());
  }
  TRY(guard_.Add(static_cast<int64_t>(n)));
  return guard_.Check();
}

base::Result<bool> Committer::BadPostStateOverlap(int32_t p, BatchedSteps& batch) {
  Node* s = g_.nodes[static_cast<size_t>(p)];
  if (s == nullptr) return true;
  if (!s->box.top_left || s->cluster != nullptr) return false;
  // Its own family is exempt.
  ContainerCheck check{g_, prior_, options_, guard_, s_.containers};
  SlotMarks& marks = s_.containers.marks;
  marks.Start(prior_);
  if (IsContainer(s) || s->is_cluster_vessel || g_.sequences->contains(s)) {
    TRY(batch.FlushWith(base::Ok()));
    int64_t units = WalkDescendants(check, s);
    TRY(guard_.Add(units + static_cast<int64_t>(s_.containers.descendant_nodes.size())));
    TRY(guard_.Check());
  }
  if (s->container != nullptr || s->cluster != nullptr || s->sequence != nullptr) {
    TRY(batch.FlushWith(base::Ok()));
    std::vector<Node*> above = TRY(AncestorsGuarded(*s, &guard_));
    for (Node* a : above) {
      TRY(batch.Add(1));
      marks.Mark(prior_, a);
    }
  }
  ExistingOverlapSet* set = prior_.existing_overlaps.get();
  NearExceptions partners;
  if (set != nullptr) partners = set->NearExceptionsOf(s);
  const TransactionBox& own = s_.boxes[static_cast<size_t>(p)];
  const geo::Point& at = *s->box.top_left;
  const std::vector<int32_t>& list = s_.candidates[static_cast<size_t>(p)];
  for (size_t k = 0; k < list.size(); ++k) {
    Node* a = g_.nodes[static_cast<size_t>(list[k])];
    if (a == nullptr) {
      TRY(batch.Add(static_cast<int64_t>(k + 1)));
      return invariant::New("transaction overlap check encountered a nil graph node");
    }
    if (a != s && marks.Has(prior_, a)) continue;
    if (partners.ok && set->IsMarked(a, partners.generation)) continue;
    if (a == s || !a->box.top_left) continue;
    const TransactionBox& box = s_.boxes[static_cast<size_t>(list[k])];
    if (box.left > own.right + kReach || box.right < own.left - kReach ||
        box.top > own.bottom + kReach || box.bottom < own.top - kReach) {
      continue;
    }
    Delta delta = s->DeltaToCounted(a, &at);
    TRY(batch.Add(delta.counted));
    if (delta.error) {
      TRY(batch.Add(static_cast<int64_t>(k + 1)));
      return delta.error;
    }
    double gap = static_cast<double>(delta.spacing);
    if (at.x < box.right + gap && box.left < at.x + s->box.width + gap && at.y < box.bottom + gap &&
        box.top < at.y + s->box.height + gap) {
      TRY(batch.Add(static_cast<int64_t>(k + 1)));
      TRY(batch.FlushWith(base::Ok()));
      return true;
    }
  }
  TRY(batch.Add(static_cast<int64_t>(list.size())));
  TRY(batch.FlushWith(base::Ok()));
  TRY(guard_.Check());
  return false;
}

base::Result<void> Committer::OverlapPass() {
  BatchedSteps batch(&guard_);
  for (int32_t p : s_.candidate_lists) {
    TRY(batch.Add(1));
    TRY(poll_.Err());
    if (!g_.nodes[static_cast<size_t>(p)]->box.top_left) continue;
    if (TRY(BadPostStateOverlap(p, batch))) {
      TRY(batch.FlushWith(base::Ok()));
      return Refused();
    }
  }
  return batch.FlushWith(base::Ok());
}

base::Result<void> Committer::CheckRegressions(bool dirty_marks) {
  ExistingOverlapSet* set = prior_.existing_overlaps.get();
  if (set == nullptr || set->near_keys == 0) return base::Ok();
  size_t members = set->nodes.size();
  // The members whose node changed.
  std::vector<uint32_t>& dirty = s_.overlap_dirty_marks;
  uint32_t gen = 0;
  if (dirty_marks) {
    if (dirty.size() < members) {
      dirty.assign(members, 0);
      s_.overlap_dirty_generation = 0;
    }
    if (s_.overlap_dirty_generation == std::numeric_limits<uint32_t>::max()) {
      std::fill(dirty.begin(), dirty.end(), 0);
      s_.overlap_dirty_generation = 1;
    } else {
      ++s_.overlap_dirty_generation;
    }
    gen = s_.overlap_dirty_generation;
    s_.overlap_dirty_list.clear();
    for (size_t i = 0; i < g_.nodes.size(); ++i) {
      if (!s_.dirty[i]) continue;
      int32_t m = set->IndexOf(g_.nodes[i]);
      if (m >= 0 && dirty[static_cast<size_t>(m)] != gen) {
        dirty[static_cast<size_t>(m)] = gen;
        s_.overlap_dirty_list.push_back(m);
      }
    }
  }
  auto is_dirty = [&](int32_t m) { return dirty[static_cast<size_t>(m)] == gen; };
  for (size_t m = 0; m < members; ++m) {
    if (set->near[m].empty()) continue;
    TRY(guard_.Step());
    TRY(poll_.Err());
    uint32_t exact_gen = set->NextGeneration();
    for (int32_t j : set->exact[m]) set->marks[static_cast<size_t>(j)] = exact_gen;
    Node* a = set->nodes[m];
    for (int32_t q : set->near[m]) {
      if (dirty_marks && !is_dirty(static_cast<int32_t>(m)) && !is_dirty(q)) continue;
      TRY(guard_.Step());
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
  Committer committer(*graph_, prior, options_, guard, scratch, poll, memo_.get(),
                      ctx->CanBeDone());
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
  bool dirty_marks = TRY(committer.ValidationScan());
  TRY(committer.CollectFixedOrigins());
  TRY(committer.StructuralPass());
  TRY(committer.BuildCandidates(dirty_marks));
  TRY(committer.OverlapPass());
  TRY(committer.CheckRegressions(dirty_marks));
  TRY(poll.Check());
  TRY(guard.Check());
  rollback.kept = true;
  return base::Ok();
}

}  // namespace vela::layoutgraph
