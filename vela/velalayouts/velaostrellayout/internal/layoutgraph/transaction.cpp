/*
 * Opens a graph transaction by capturing a baseline, restores that baseline on rollback, and
 * passes the large parts (states, overlap sets, memos) back through the graph's spare lists. Work
 * is charged to a guard that is looked up in the context or created and put into a derived one.
 * Ownership turns on two flags: `prior_shared_` marks a baseline with another reader, which must
 * be neither refilled nor pooled, and `shared_overlaps_` does the same for a clone's overlap set.
 * Each time a baseline is captured or restored, the geometry marks are cleared with its stamp, so
 * that they describe changes since that baseline.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

#include <string>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/runtime_capture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace transaction_detail {

// Private: only the functions of this file store or read the guard.
const base::ContextKey<SharedWorkGuard> kTransactionWorkGuardKey{"transaction work guard"};

// A reused part comes back with whatever its last user left in it, so callers set or refill what
// they depend on. A null entry in the list is replaced by a fresh part.
template <typename T>
std::shared_ptr<T> TakeSpare(std::vector<std::shared_ptr<T>>& spares) {
  if (spares.empty()) return std::make_shared<T>();
  std::shared_ptr<T> last = std::move(spares.back());
  spares.pop_back();
  return last ? last : std::make_shared<T>();
}

// With four parts already in the list, a fifth is not stored and dies with its last owner.
template <typename T>
void GiveSpare(std::vector<std::shared_ptr<T>>& spares, std::shared_ptr<T> part) {
  if (part && spares.size() < kMaxSpareTransactionParts) spares.push_back(std::move(part));
}

// A geometry state goes back without its overlap set and routes.
void HandBack(Graph& graph, std::shared_ptr<GraphState> state, bool keep_overlaps_apart) {
  if (!state || state->capture_topology) return;  // deep captures are never reused
  // The set is left out when a clone shares it or, for a spare state, because the baseline
  // accounts for it.
  if (!keep_overlaps_apart) GiveSpare(graph.spare_overlap_sets, state->existing_overlaps);
  // A pooled state that still pointed at the set would keep it alive and tie it to the state's
  // next user.
  state->existing_overlaps.reset();
  state->edge_geometry.clear();
  state->has_edge_geometry = false;
  state->capture_edge_routes = false;
  GiveSpare(graph.spare_graph_states, std::move(state));
}

}  // namespace transaction_detail

// There are three outcomes: an error without a context or when the guard's check fails, an empty
// pointer when the context carries no guard, and otherwise the guard itself. Callers must
// therefore test the pointer even on success.
base::Result<SharedWorkGuard> ExistingTransactionWorkGuard(const base::Context* ctx,
                                                           std::string_view budget) {
  using namespace transaction_detail;
  if (ctx == nullptr) {
    return base::Error::New(base::Sprintf("OSTREL %s requires a context", budget));
  }
  // The context stores a pointer to a shared pointer, so both levels can be empty and both are
  // tested.
  std::shared_ptr<const SharedWorkGuard> stored = ctx->Value(kTransactionWorkGuardKey);
  if (!stored || !*stored) return SharedWorkGuard();
  TRY((*stored)->Check());
  return *stored;
}

SharedWorkGuard StoredTransactionWorkGuard(const base::Context& ctx) {
  std::shared_ptr<const SharedWorkGuard> stored =
      ctx.Value(transaction_detail::kTransactionWorkGuardKey);
  return stored ? *stored : SharedWorkGuard();
}

base::Result<ContextWithGuard> EnsureTransactionWorkGuard(const base::Context* ctx,
                                                          std::string_view budget) {
  using namespace transaction_detail;
  SharedWorkGuard existing = TRY(ExistingTransactionWorkGuard(ctx, budget));
  // The caller's own context is returned here, as it already carries the guard.
  if (existing) return ContextWithGuard{*ctx, std::move(existing)};
  auto guard = std::make_shared<limits::WorkGuard>(
      TRY(limits::WorkGuard::New(ctx, budget, kTransactionWorkLimit)));
  // The new guard is reachable through the derived context but not through `ctx`. A caller that
  // keeps opening transactions with the old context gets a separate guard, with a full limit, each
  // time.
  return ContextWithGuard{base::WithValue(*ctx, kTransactionWorkGuardKey, guard), guard};
}

base::Context ContextWithTransactionWorkGuard(const base::Context& ctx, SharedWorkGuard guard) {
  if (!guard) return ctx;
  return base::WithValue(ctx, transaction_detail::kTransactionWorkGuardKey, std::move(guard));
}

// Borrows the rollback through a temporary transaction that has just a graph and a baseline. A
// null state makes it a no-op.
void RestoreGraphState(Graph& graph, std::shared_ptr<GraphState> state) {
  Transaction t;
  t.graph_ = &graph;
  t.prior_ = std::move(state);
  t.prior_shared_ = true;  // the caller keeps the state
  t.Rollback();
}

base::Result<std::unique_ptr<Transaction>> NewTransactionWithOptionsContext(
    Graph& graph, const base::Context* ctx, const TransactionOptions& options,
    SharedWorkGuard guard) {
  using namespace transaction_detail;
  // 1-2. The guard.
  if (!guard) {
    // The derived context is dropped here; the transaction holds the guard itself.
    guard = TRY(EnsureTransactionWorkGuard(ctx, "Transaction")).guard;
  } else if (ctx == nullptr) {
    return base::Error::New("OSTREL transaction requires a context");
  }
  TRY(guard->Check());
  // 3. The baseline; a state that failed to fill is dropped.
  std::shared_ptr<GraphState> state = TakeSpare(graph.spare_graph_states);
  // These flags are set before the fill because a spare state may still carry those of its former
  // use.
  state->capture_topology = false;
  state->charge_only = false;
  state->capture_edge_routes = options.affect_edge_routes;
  TRY(state->UpdateContext(&graph, guard.get()));
  // Must follow the capture directly: a mark left from before it would report a change the new
  // baseline already contains.
  graph.arena().geometry_marks.Clear(state->refill_stamp);
  // 4. The overlaps the graph already has.
  std::shared_ptr<ExistingOverlapSet> overlaps = TakeSpare(graph.spare_overlap_sets);
  TRY(BuildExistingOverlapSetInto(graph, *overlaps, guard.get(), kMaxOverlapReferences));
  state->existing_overlaps = std::move(overlaps);
  // 5. The transaction.
  auto t = std::make_unique<Transaction>();
  t->graph_ = &graph;
  t->options_ = options;
  t->guard_ = std::move(guard);
  t->prior_ = std::move(state);
  // Both options are needed; with either one missing `memo_` stays null.
  if (options.stable_structure && options.affect_containers) {
    t->memo_ = TakeSpare(graph.spare_container_memos);
  }
  // 6. A cancellation found now hands the parts back and is returned.
  if (base::Result<void> checked = t->guard_->Check(); !checked.ok()) {
    // The parts belong to the transaction by now, so releasing it returns them to the spare lists
    // instead of destroying them.
    t->Release();
    return checked.error();
  }
  return t;
}

base::Result<std::unique_ptr<Transaction>> NewRequestTransaction(
    Graph& graph, const base::Context* ctx, const TransactionOptions& options) {
  SharedWorkGuard guard = TRY(EnsureTransactionWorkGuard(ctx, "Transaction")).guard;
  return NewTransactionWithOptionsContext(graph, ctx, options, std::move(guard));
}

base::Result<std::unique_ptr<Transaction>> NewRequestTransactionWithWorkGuard(
    Graph& graph, const base::Context* ctx, SharedWorkGuard guard,
    const TransactionOptions& options) {
  // Refused here because the general opening would quietly fall back to the context's guard.
  if (!guard) return base::Error::New("OSTREL transaction requires a shared work guard");
  return NewTransactionWithOptionsContext(graph, ctx, options, std::move(guard));
}

// Clearing in place during a commit would destroy the list being walked, including the operation
// that made this call.
void Transaction::Clear() {
  if (running_ops_ <= 0) {
    ops_->clear();
  } else {
    ops_ = std::make_shared<std::vector<TransactionOp>>();  // the running commit keeps the old
  }
}

// The baseline is kept, so the same transaction can be rolled back again. Without a graph or a
// baseline, as after a release that handed the baseline back, nothing happens.
void Transaction::Rollback() {
  if (graph_ == nullptr || !prior_) return;
  const GraphState& s = *prior_;
  if (s.capture_topology) {
    RestoreRuntimeState(s, *graph_);
    graph_->arena().geometry_marks.Clear(s.refill_stamp);
    return;
  }
  // Geometry: slots, cluster states, routes, tree orientations, node list.
  // The entries are read through a local pointer: the writes into nodes
  // and points cannot move the list.
  const SnapshotEntry* entries = s.slots.entries.data();
  size_t count = s.slots.entries.size();
  auto restore = [entries](size_t i) __attribute__((always_inline)) {
    const SnapshotEntry& entry = entries[i];
    if (entry.node != nullptr) entry.geometry.Restore(*entry.node);
  };
  // The nodes lie scattered: fetch some ahead (points lie in the order
  // they were made).
  constexpr size_t kAhead = 16;
  size_t i = 0;
  // The split keeps `i + kAhead` inside the list and avoids unsigned underflow. With 20 entries,
  // the first loop restores 0 to 3 while fetching 16 to 19, and the second restores 4 to 19; with
  // 10 entries, the second loop does everything.
  for (size_t fetched = count > kAhead ? count - kAhead : 0; i < fetched; ++i) {
    if (const Node* ahead = entries[i + kAhead].node) __builtin_prefetch(&ahead->box, 1);
    restore(i);
  }
  for (; i < count; ++i) restore(i);
  for (const ClusterStateSnapshot& cluster : s.cluster_states) {
    if (cluster.cluster != nullptr) cluster.Restore();
  }
  if (s.has_edge_geometry) {
    for (const auto& [edge, saved] : s.edge_geometry) saved.Restore(*edge);
  }
  for (const TreeOrientationSnapshot& tree : s.tree_orientations) {
    if (tree.tree != nullptr) tree.tree->orientation = tree.orientation;
  }
  s.original_nodes_ref.Restore(graph_->nodes);
  // Comes last, since the boxes match the baseline again only after the restores above.
  graph_->arena().geometry_marks.Clear(s.refill_stamp);
}

void Transaction::CheckGeometryMarks() const {
#ifndef NDEBUG
  if (graph_ == nullptr || !prior_) return;
  if (const Node* n = FindUnmarkedGeometryChange(*graph_, *prior_)) {
    invariant::Raise(base::Sprintf("box of node %s written without a change mark", n->DebugID()));
  }
#endif
}

// Fills a second state while the old baseline is still in place, so a failed capture can roll back
// to it. After a success the old state becomes the spare, and repeated updates alternate between
// two states without going to the graph's lists.
base::Result<void> Transaction::UpdateState() {
  using namespace transaction_detail;
  if (graph_ == nullptr || !prior_ || !guard_) {
    return base::Error::New("OSTREL transaction update requires an initialized transaction");
  }
  std::shared_ptr<GraphState> next =
      spare_ ? std::move(spare_) : TakeSpare(graph_->spare_graph_states);
  spare_.reset();
  next->capture_topology = prior_->capture_topology;
  next->charge_only = false;
  next->capture_edge_routes = prior_->capture_edge_routes;
  if (base::Result<void> filled = next->UpdateContext(graph_, guard_.get()); !filled.ok()) {
    Rollback();
    return filled.error();
  }
  graph_->arena().geometry_marks.Clear(next->refill_stamp);
  next->existing_overlaps = prior_->existing_overlaps;
  std::shared_ptr<GraphState> old = std::move(prior_);
  prior_ = std::move(next);
  if (prior_shared_) {
    prior_shared_ = false;  // the old one belongs to its other reader now
  } else {
    old->existing_overlaps.reset();  // the new baseline holds the set
    spare_ = std::move(old);
  }
  return base::Ok();
}

// A shared baseline makes this return at once: nothing is pooled, and the parts go when their last
// owners do.
void Transaction::Release() {
  using namespace transaction_detail;
  if (graph_ == nullptr || prior_shared_) return;
  HandBack(*graph_, std::move(prior_), shared_overlaps_);
  HandBack(*graph_, std::move(spare_), true);
  prior_.reset();
  spare_.reset();
  // A new list drops the queued operations without touching one that a running commit may hold.
  ops_ = std::make_shared<std::vector<TransactionOp>>();
  if (memo_) {
    // Emptied before pooling, because the next transaction takes the memo as it is.
    memo_->Reset();
    GiveSpare(graph_->spare_container_memos, std::move(memo_));
    memo_.reset();
  }
}

// Both transactions mark the baseline as shared, so neither refills nor pools it; an update gives
// the updating one a baseline of its own. The queue is copied and can diverge, while the guard is
// shared, so both charge one budget. The memo and the cost snapshot are not carried over.
base::Result<std::unique_ptr<Transaction>> Transaction::CloneGeometryContext() {
  if (!prior_ || !guard_) {
    return base::Error::New(
        "OSTREL geometry transaction clone requires an initialized transaction");
  }
  if (prior_->capture_topology) {
    return base::Error::New("OSTREL topology transaction requires an independent clone");
  }
  TRY(guard_->Check());
  prior_shared_ = true;
  auto clone = std::make_unique<Transaction>();
  clone->ops_ = std::make_shared<std::vector<TransactionOp>>(*ops_);
  clone->graph_ = graph_;
  clone->options_ = options_;
  clone->guard_ = guard_;
  clone->prior_ = prior_;
  clone->prior_shared_ = true;
  clone->shared_overlaps_ = true;
  return clone;
}

// From here on a release does nothing until an update has replaced the baseline, and that update
// leaves the returned state untouched.
std::shared_ptr<GraphState> Transaction::PreservePriorGraphState() {
  prior_shared_ = true;
  return prior_;
}

base::Result<void> Transaction::CapturePlacementCosts(std::string_view budget) {
  if (graph_ == nullptr || !guard_) {
    return base::Error::New(base::Sprintf(
        "OSTREL %s placement-cost snapshot requires an initialized transaction", budget));
  }
  // The first snapshot wins: further calls change nothing until a restore has used it up.
  if (placement_costs_) return base::Ok();
  int64_t entries = static_cast<int64_t>(graph_->EdgeLengthCacheEntries());
  // Tested before charging or copying: 1,000,000 entries pass, 1,000,001 are refused with no units
  // spent.
  if (entries > kMaxPlacementCostEntries) {
    return base::Error::New(base::Sprintf("OSTREL %s edge-length cache entries exceed limit %d",
                                          budget, kMaxPlacementCostEntries));
  }
  TRY(guard_->Add(entries));
  PlacementCostSnapshot snapshot = graph_->SnapshotPlacementCosts();
  // A cancellation seen after the copy discards the snapshot, leaving the transaction without one.
  TRY(guard_->Check());
  placement_costs_ = std::move(snapshot);
  return base::Ok();
}

// The snapshot is good for one restore. It is moved out first, so a second call returns false
// unless costs were captured again.
bool Transaction::RestorePlacementCosts() {
  if (!placement_costs_) return false;
  PlacementCostSnapshot snapshot = std::move(*placement_costs_);
  placement_costs_.reset();
  snapshot.Restore();
  return true;
}

}  // namespace vela::layoutgraph
