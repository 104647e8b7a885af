#pragma once
// `Transaction`: a tentative change to an engine graph. Opening captures
// the graph's state (the baseline) and the overlaps it already has; the
// caller queues operations and commits; a rollback restores the baseline
// exactly, `UpdateState` makes the current graph the new baseline, and
// `Release` hands the reusable parts back to the graph.
//
//   base::Context run = TRY(EnsureTransactionWorkGuard(ctx, "AutolayoutTransactions")).context;
//   std::unique_ptr<Transaction> t = TRY(NewRequestTransaction(graph, &run, {}));
//   t->AddOp([&] { node->Translate(10, 0); return base::Ok(); });
//   ...
//   t->Rollback();
//   t->Release();
//
// Every transaction opened under one request context charges the one work
// guard stored in it (1,000,000,000 units). A transaction, its graph and
// the graph's spare lists belong to one task; nothing here takes a lock.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// Units of the work guard of one request's transactions.
inline constexpr int64_t kTransactionWorkLimit = 1000000000;
// Spare states, overlap sets and memos a graph keeps; more are dropped.
inline constexpr size_t kMaxSpareTransactionParts = 4;
// Edge-length cache entries a placement-cost snapshot may copy.
inline constexpr int64_t kMaxPlacementCostEntries = 1000000;

struct TransactionOptions {
  bool affect_containers = false;        // re-fit and check every container after each op
  bool ignore_container_escape = false;  // nodes need not stay inside their containers
  bool affect_edge_routes = false;       // the baseline saves the routes around captured nodes
  bool stable_structure = false;         // ops never change which node contains which
};

using TransactionOp = std::function<base::Result<void>()>;

// How a commit collects the pairs its overlap test looks at: by the rule
// (changed pairs when under a quarter of the nodes changed, else a sweep),
// or always one way (tests compare the two).
enum class CandidateMode { kByRule, kDirtyPairs, kSweep };

// How the placement prefilter finds the nodes near a mover: through the
// baseline's boxes by left edge while the geometry marks track the
// baseline (else as kFast), or by a pass over the node list, for a single
// mover through its own pass (kFast) or through the pass that orders any
// number of movers (kGeneral). Tests compare them; the answers are the same.
enum class PrefilterMode { kByBaseline, kFast, kGeneral };

// A copy of the graph's node list kept across commits, with each
// position's slot in the baseline it was numbered against.
struct TransactionIndexOrder {
  Nodes order;
  bool ready = false;                    // `order` may be reused by the next commit
  const GraphState* taken_in = nullptr;  // the baseline when `order` was copied
  uint64_t taken_capture = 0;
  std::vector<int32_t> slots;  // -1: no slot, -2: beyond `order`
  const GraphState* slots_state = nullptr;
  uint64_t slots_capture = 0;
};

// The request's transaction guard, shared by every transaction opened under
// a context that carries it.
using SharedWorkGuard = std::shared_ptr<limits::WorkGuard>;
struct ContextWithGuard {
  base::Context context;  // the given one, or one derived to carry a new guard
  SharedWorkGuard guard;
};
// The guard stored in the context, or none; its cancellation is an error.
// Without a context: "OSTREL <budget> requires a context".
base::Result<SharedWorkGuard> ExistingTransactionWorkGuard(const base::Context* ctx,
                                                           std::string_view budget);
// The guard stored in the context, or none, without polling it: a guard
// belongs to one task, and this may be asked from any.
SharedWorkGuard StoredTransactionWorkGuard(const base::Context& ctx);
// The stored guard, or a new one of kTransactionWorkLimit units named
// `budget` in a derived context that carries it.
base::Result<ContextWithGuard> EnsureTransactionWorkGuard(const base::Context* ctx,
                                                          std::string_view budget);

// A context that carries `guard` as its transaction guard (the context
// itself when the guard is absent).
base::Context ContextWithTransactionWorkGuard(const base::Context& ctx, SharedWorkGuard guard);
// Rolls the graph back to the state, as a transaction's rollback would.
void RestoreGraphState(Graph& graph, std::shared_ptr<GraphState> state);

class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void AddOp(TransactionOp op) { ops_->push_back(std::move(op)); }
  // Empties the queue; during a commit the running commit keeps its list.
  void Clear();
  const std::vector<TransactionOp>& Ops() const { return *ops_; }

  // Runs the queued operations (re-fitting and checking containers after
  // each with affect_containers, re-syncing clusters and sequences), then
  // the structural and overlap checks against the baseline. A refusal is
  // ErrInvalidLayoutCandidate; on any error, and on an internal fault that
  // unwinds through it, the graph is rolled back first. The queue stays.
  base::Result<void> Commit(const base::Context* ctx);

  // Restores the baseline into the graph; the queue, guard and cost
  // snapshot stay as they are.
  void Rollback();
  // The current graph becomes the baseline (the existing overlaps stay
  // those of the opening). On error the graph is rolled back.
  base::Result<void> UpdateState();
  // Hands the baseline, its overlap set and the spare state back to the
  // graph; the transaction must not be used afterwards.
  void Release();
  // A second transaction on the same (now shared) geometry baseline.
  base::Result<std::unique_ptr<Transaction>> CloneGeometryContext();
  // Marks the baseline as kept by the caller and returns it.
  std::shared_ptr<GraphState> PreservePriorGraphState();

  // Whether moving each node to its trial top-left would certainly be
  // refused: a moved node closer to a node that stays than their spacing.
  // Every case it cannot judge cheaply (groups, containers, ancestors,
  // earlier overlaps, shared points, broken geometry) answers false.
  bool PlacementRejected(std::span<Node* const> nodes, std::span<const geo::Point> positions);

  base::Result<void> CapturePlacementCosts(std::string_view budget);
  bool RestorePlacementCosts();

  Graph* graph() const { return graph_; }
  const TransactionOptions& options() const { return options_; }
  limits::WorkGuard* guard() const { return guard_.get(); }
  const std::shared_ptr<GraphState>& PriorGraphState() const { return prior_; }
  bool PriorGraphStateShared() const { return prior_shared_; }
  ContainerMemo* Memo() const { return memo_.get(); }
  // Drops the memo: later commits run every container check in full.
  void DisableMemo() { memo_.reset(); }
  // In debug builds, raises an internal fault when a node of the baseline
  // has another box than its saved one although the graph's geometry marks
  // do not list it (a box written past the node's setters). Commits check
  // on entry and after the operations, the prefilter on each call.
  void CheckGeometryMarks() const;
  // Fixes how commits collect overlap candidates (tests compare the modes).
  void SetCandidateMode(CandidateMode mode) { candidate_mode_ = mode; }
  // Fixes how the prefilter walks a single mover (tests compare the modes).
  void SetPrefilterMode(PrefilterMode mode) { prefilter_mode_ = mode; }

 private:
  friend void RestoreGraphState(Graph& graph, std::shared_ptr<GraphState> state);
  friend base::Result<std::unique_ptr<Transaction>> NewTransactionWithOptionsContext(
      Graph& graph, const base::Context* ctx, const TransactionOptions& options,
      SharedWorkGuard guard);

  // Shared with a running commit, which keeps walking its list when the
  // queue is cleared meanwhile.
  std::shared_ptr<std::vector<TransactionOp>> ops_ = std::make_shared<std::vector<TransactionOp>>();
  Graph* graph_ = nullptr;
  TransactionOptions options_;
  SharedWorkGuard guard_;
  std::shared_ptr<GraphState> prior_;
  std::shared_ptr<GraphState> spare_;
  std::optional<PlacementCostSnapshot> placement_costs_;
  bool prior_shared_ = false;
  bool shared_overlaps_ = false;
  std::shared_ptr<CommitScratch> commit_scratch_;  // of the commit that is running
  std::shared_ptr<ContainerMemo> memo_;            // with stable_structure and affect_containers
  int running_ops_ = 0;
  TransactionIndexOrder index_order_;
  CandidateMode candidate_mode_ = CandidateMode::kByRule;
  PrefilterMode prefilter_mode_ = PrefilterMode::kByBaseline;
};

// Opens a transaction on `graph`: a baseline from the graph's spare states
// (routes saved with affect_edge_routes) and its existing overlaps. Without
// a guard, the context's transaction guard (made when it has none).
base::Result<std::unique_ptr<Transaction>> NewTransactionWithOptionsContext(
    Graph& graph, const base::Context* ctx, const TransactionOptions& options,
    SharedWorkGuard guard);
// Charged to the context's guard, or to a fresh "Transaction" guard of its own.
base::Result<std::unique_ptr<Transaction>> NewRequestTransaction(Graph& graph,
                                                                 const base::Context* ctx,
                                                                 const TransactionOptions& options);
// Charged to an explicitly shared guard.
base::Result<std::unique_ptr<Transaction>> NewRequestTransactionWithWorkGuard(
    Graph& graph, const base::Context* ctx, SharedWorkGuard guard,
    const TransactionOptions& options);

}  // namespace vela::layoutgraph
