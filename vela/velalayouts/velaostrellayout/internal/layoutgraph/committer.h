#pragma once
// The state one commit shares between its passes (Transaction::Commit in
// commit.cpp, the candidate-pair search in commit_candidates.cpp): the
// graph, its baseline, the commit's scratch, guard and poll.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/commit_scratch.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"

namespace vela::limits {
class WorkGuard;
}  // namespace vela::limits

namespace vela::layoutgraph {

struct IndexedGeometrySnapshot;

namespace commit_detail {

constexpr double kReach = kTransactionOverlapReach;

constexpr double kNoCoordinate = std::numeric_limits<double>::infinity();
// The box of an unplaced node: beyond every window.
constexpr TransactionBox kNoBox{kNoCoordinate, kNoCoordinate, kNoCoordinate, kNoCoordinate};

// The invalid-layout-candidate error.
base::Error Refused();

// The baseline's box and flags at a position, from its saved geometry: an
// unplaced or null entry has no box and no flag.
void BaselineAt(const IndexedGeometrySnapshot& saved, TransactionBox& box, uint8_t& flag);

// Where one node of the structural pass stopped it.
enum class Stop { kNone, kRefused, kError };

class Committer {
 public:
  Committer(Graph& g, GraphState& prior, const TransactionOptions& options,
            limits::WorkGuard& guard, CommitScratch& s, ContextPoll& poll, ContainerMemo* memo,
            bool can_be_done, TransactionIndexOrder& index, CandidateMode mode)
      : g_(g),
        prior_(prior),
        options_(options),
        guard_(guard),
        s_(s),
        poll_(poll),
        memo_(memo),
        can_be_done_(can_be_done),
        index_(index),
        mode_(mode) {}

  base::Result<void> ContainerPass();
  base::Result<bool> ValidationScan();
  base::Result<void> CollectFixedOrigins();
  base::Result<void> StructuralPass();
  base::Result<void> BuildCandidates(bool dirty_marks);
  base::Result<void> OverlapPass(bool dirty_marks);

 private:
  Stop StructuralNode(Node* n, bool escape_only, int64_t& steps, base::Error& error);
  base::Result<bool> BadPostStateOverlap(int32_t position, BatchedSteps& batch);
  base::Result<void> CheckRegressions(bool dirty_marks, BatchedSteps& batch);
  base::Result<void> CheckRegressionsInFull(bool dirty_marks, BatchedSteps& batch);
  void MarkOverlapDirtyNodes(ExistingOverlapSet& set);
  base::Result<void> AddPair(int32_t i, int32_t j);
  template <bool kBeforeChanged>
  base::Result<void> PairInWindow(size_t j, size_t from, size_t to);
  base::Result<void> PairInWindowByOrder(size_t j);
  void RefreshIndexOrder(bool dirty_marks);
  bool ChangedSinceBaseline(size_t position, bool dirty_marks) const;

  Graph& g_;
  GraphState& prior_;
  const TransactionOptions& options_;
  limits::WorkGuard& guard_;
  CommitScratch& s_;
  ContextPoll& poll_;
  ContainerMemo* memo_;
  bool can_be_done_;
  TransactionIndexOrder& index_;
  CandidateMode mode_;
  int64_t references_ = 0;
};

}  // namespace commit_detail
}  // namespace vela::layoutgraph
