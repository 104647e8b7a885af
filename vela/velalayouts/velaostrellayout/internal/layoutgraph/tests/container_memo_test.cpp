#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <random>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace container_memo_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// Four containers of two children each in a row, and a loose node.
struct Boxes {
  GraphFixture f;
  std::vector<Node*> containers;
  Node* loose = nullptr;
  Boxes() {
    for (int64_t i = 0; i < 4; ++i) {
      Node* box = f.Add(10 + i, static_cast<double>(i) * 400, 0, 200, 200);
      f.Add(100 + 2 * i, static_cast<double>(i) * 400 + 20, 20, 40, 40, box);
      f.Add(101 + 2 * i, static_cast<double>(i) * 400 + 100, 20, 40, 40, box);
      containers.push_back(box);
    }
    loose = f.Add(1, 0, 3000, 40, 40);
  }
};

struct Opened {
  base::CancellableContext cancellable = base::WithCancel(base::Background());
  ContextWithGuard guarded;
  std::unique_ptr<Transaction> t;
  Opened(Graph& graph, bool memo) {
    guarded = *EnsureTransactionWorkGuard(&cancellable.ctx, "Transaction");
    TransactionOptions options;
    options.affect_containers = true;
    options.stable_structure = true;
    t = std::move(*NewRequestTransaction(graph, &guarded.context, options));
    if (!memo) t->DisableMemo();
  }
  base::Result<void> Move(Node* n, double x, double y) {
    t->AddOp([n, x, y] {
      n->MutableCorner().x = x;
      n->MutableCorner().y = y;
      return base::Ok();
    });
    base::Result<void> r = t->Commit(&guarded.context);
    t->Clear();
    return r;
  }
};

TEST(ContainerMemo, FarMovesSettleFromTheMemoAndChargeTheSame) {
  Boxes with, without;
  Opened memo(with.f.graph, true), plain(without.f.graph, false);
  ASSERT_NE(memo.t->Memo(), nullptr);
  for (double y : {3100.0, 3300.0, 3500.0}) {
    int64_t before_memo = memo.guarded.guard->Used();
    int64_t before_plain = plain.guarded.guard->Used();
    ASSERT_TRUE(memo.Move(with.loose, 0, y).ok());
    ASSERT_TRUE(plain.Move(without.loose, 0, y).ok());
    EXPECT_EQ(memo.guarded.guard->Used() - before_memo, plain.guarded.guard->Used() - before_plain)
        << y;
  }
  const ContainerMemoHits& hits = memo.t->Memo()->hits;
  EXPECT_EQ(hits.full, 4);  // the first pass counts every container
  EXPECT_EQ(hits.clean, 8);
  // Re-fits whose inputs repeat (a fitted container around unmoved children)
  // come from the cache: the first pass fits, the second reaches the fixed
  // point, the third reuses it.
  EXPECT_EQ(hits.wrap, 4);
}

TEST(ContainerMemo, ANearbyMoveIsRescannedAndATooCloseOneRefused) {
  Boxes b;
  Opened memo(b.f.graph, true);
  ASSERT_TRUE(memo.Move(b.loose, 0, 3000).ok());
  ASSERT_TRUE(memo.Move(b.loose, 250, 250).ok());  // near boxes 0 and 1, clear of both
  EXPECT_GE(memo.t->Memo()->hits.rescan, 1);
  base::Result<void> r = memo.Move(b.loose, 210, 100);  // 10 from box 0
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsCandidateRejection(r.error()));
}

TEST(ContainerMemo, ChangedNodeListsAndEdgesFallBackToFullChecks) {
  Boxes b;
  Opened memo(b.f.graph, true);
  ASSERT_TRUE(memo.Move(b.loose, 0, 3000).ok());
  int64_t full = memo.t->Memo()->hits.full;
  b.f.graph.nodes.push_back(b.f.arena->NewNode(500, 1, 1));
  ASSERT_TRUE(memo.Move(b.loose, 0, 3100).ok());
  EXPECT_EQ(memo.t->Memo()->hits.full, full + 4);
  b.f.graph.nodes.pop_back();
  // An edge added to a container: its re-scan refuses to trust the record.
  b.f.graph.Connect(b.containers[0], b.loose);
  ASSERT_TRUE(memo.Move(b.loose, 250, 250).ok());
}

TEST(ContainerMemo, WrapReusesTheResultOfUnchangedInputs) {
  Boxes b;
  ContainerMemo memo;
  Node* box = b.containers[0];
  box->SetWidth(999);
  memo.Wrap(b.f.graph, box);
  MemoGeometry fitted = MemoGeometryOf(box);
  EXPECT_NE(std::bit_cast<double>(fitted.w), 999);
  memo.Wrap(b.f.graph, box);  // from the fitted box: the same result, now cached
  EXPECT_EQ(MemoGeometryOf(box), fitted);
  EXPECT_EQ(memo.hits.wrap, 0);
  memo.Wrap(b.f.graph, box);
  EXPECT_EQ(memo.hits.wrap, 1);
  EXPECT_EQ(MemoGeometryOf(box), fitted);
  // A moved child is a new input.
  b.f.graph.nodes[1]->MutableCorner().x += 1;
  memo.Wrap(b.f.graph, box);
  EXPECT_EQ(memo.hits.wrap, 1);
  memo.Reset();
  EXPECT_EQ(memo.entry_count, 0u);
}

TEST(ContainerMemo, VerdictsMatchWithAndWithoutTheMemo) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 rng(seed);
    Boxes with, without;
    Opened memo(with.f.graph, true), plain(without.f.graph, false);
    for (int round = 0; round < 30; ++round) {
      size_t which = rng() % 9;  // a child or the loose node
      double x = static_cast<double>(rng() % 1800);
      double y = static_cast<double>(rng() % 400);
      Node* a = which < 8 ? with.f.graph.nodes[5 + 0] : with.loose;
      Node* b = which < 8 ? without.f.graph.nodes[5 + 0] : without.loose;
      // Children of the first box, picked by position in the node list.
      if (which < 8) {
        a = with.f.graph.nodes[1 + which / 2 * 3 + which % 2];
        b = without.f.graph.nodes[1 + which / 2 * 3 + which % 2];
      }
      bool ok_memo = memo.Move(a, x, y).ok();
      bool ok_plain = plain.Move(b, x, y).ok();
      ASSERT_EQ(ok_memo, ok_plain) << "seed " << seed << " round " << round;
      if (!ok_memo) continue;
      ASSERT_TRUE(memo.t->UpdateState().ok());
      ASSERT_TRUE(plain.t->UpdateState().ok());
    }
  }
}

}  // namespace container_memo_test
}  // namespace vela::layoutgraph
