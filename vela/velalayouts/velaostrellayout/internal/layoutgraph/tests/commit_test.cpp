#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {
namespace commit_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

struct Open {
  GraphFixture& f;
  base::Context ctx = base::Background();
  std::unique_ptr<Transaction> t;
  explicit Open(GraphFixture& fixture, TransactionOptions options = {}) : f(fixture) {
    t = std::move(*NewRequestTransaction(f.graph, &ctx, options));
  }
  base::Result<void> Move(Node* n, double x, double y) {
    t->Clear();
    t->AddOp([n, x, y] {
      n->MutableCorner().x = x;
      n->MutableCorner().y = y;
      return base::Ok();
    });
    return t->Commit(&ctx);
  }
};

TEST(Commit, AFailingOperationLeavesEveryNodeAtItsBaseline) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 100, 0, 40, 40);
  std::string before = Dump(f.graph);
  Open o(f);
  o.t->AddOp([a] {
    a->MutableCorner().x = 500;
    return base::Ok();
  });
  o.t->AddOp([b] {
    b->MutableCorner().x = 900;
    return base::Error::New("op failed");
  });
  base::Result<void> r = o.t->Commit(&o.ctx);
  EXPECT_EQ(r.error().Message(), "op failed");
  EXPECT_EQ(Dump(f.graph), before);
  EXPECT_EQ(o.t->Ops().size(), 2u);  // the queue stays
  // An internal fault rolls back too and goes on up.
  o.t->Clear();
  o.t->AddOp([a]() -> base::Result<void> {
    a->MutableCorner().x = 700;
    invariant::Raise("broken");
  });
  EXPECT_THROW((void)o.t->Commit(&o.ctx), panic::InvariantViolation);
  EXPECT_EQ(Dump(f.graph), before);
}

TEST(Commit, EmptyQueueSucceedsAndRefusalsAreCandidateRejections) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  f.Add(2, 100, 0, 40, 40);
  std::string before = Dump(f.graph);
  Open o(f);
  EXPECT_TRUE(o.t->Commit(&o.ctx).ok());
  // Unconnected nodes keep 20 apart: exactly that is fine, closer is not.
  EXPECT_TRUE(o.Move(a, 40, 0).ok());
  o.t->Rollback();
  base::Result<void> r = o.Move(a, 40.5, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsCandidateRejection(r.error()));
  EXPECT_EQ(Dump(f.graph), before);
  EXPECT_EQ(o.t->Commit(nullptr).error().Message(), "OSTREL transaction commit requires a context");
}

TEST(Commit, TwoCommitsAndOneRollbackReturnToTheOpening) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  f.Add(2, 500, 0, 40, 40);
  std::string before = Dump(f.graph);
  Open o(f);
  ASSERT_TRUE(o.Move(a, 100, 0).ok());
  ASSERT_TRUE(o.Move(a, 200, 0).ok());
  o.t->Rollback();
  EXPECT_EQ(Dump(f.graph), before);
}

// Each commit judges against the baseline of its own time: what an earlier
// commit changed, refused, rolled back or kept and made the baseline, or
// what a commit on another transaction of the graph changed, never lingers.
TEST(Commit, EachCommitSeesOnlyItsOwnChanges) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 1000, 0, 40, 40);
  Node* c = f.Add(3, 3000, 0, 40, 40);
  std::string before = Dump(f.graph);
  Open o(f);
  ASSERT_TRUE(o.Move(a, 2000, 0).ok());
  o.t->Rollback();
  // a is back at 0: b 10 from it is refused, 30 from it accepted.
  EXPECT_FALSE(o.Move(b, 50, 0).ok());
  EXPECT_TRUE(o.Move(b, 70, 0).ok());
  o.t->Rollback();
  // A refusal leaves nothing behind either: a went to 2000 with b onto c.
  o.t->Clear();
  o.t->AddOp([a, b] {
    a->MutableCorner().x = 2000;
    b->MutableCorner().x = 3010;
    return base::Ok();
  });
  EXPECT_FALSE(o.t->Commit(&o.ctx).ok());
  EXPECT_TRUE(o.Move(b, 2030, 0).ok());
  o.t->Rollback();
  // A kept change made the baseline: a at 2000, so b is judged against it.
  ASSERT_TRUE(o.Move(a, 2000, 0).ok());
  ASSERT_TRUE(o.t->UpdateState().ok());
  EXPECT_TRUE(o.Move(b, 50, 0).ok());
  o.t->Rollback();
  EXPECT_FALSE(o.Move(b, 2050, 0).ok());
  EXPECT_EQ(a->box.top_left->x, 2000);
  // Another transaction of the graph commits in between with scratch of
  // its own baseline.
  {
    Open other(f);
    ASSERT_TRUE(other.Move(c, 5000, 0).ok());
    other.t->Rollback();
    other.t->Release();
  }
  EXPECT_FALSE(o.Move(b, 2990, 0).ok());
  EXPECT_TRUE(o.Move(b, 3100, 0).ok());
  o.t->Rollback();
  a->MutableCorner().x = 0;
  EXPECT_EQ(Dump(f.graph), before);
}

// Against a baseline met before, the changed nodes' pairs come from the
// baseline's nodes in the order of their left edges: a wide node far to
// the left still reaches, and nodes changed together meet each other.
TEST(Commit, RepeatedCommitsFindEveryNearPair) {
  struct Case {
    const char* name;
    double wide_width;  // the node at x = 0
    double a_x;         // where a goes (from 3000)
    double b_x;         // where b goes (from 6000)
    bool accepted;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"clear", 1000, 1100, 6000, true},
                                   {"near the wide node's right edge", 1000, 1010, 6000, false},
                                   {"a wider node reaches further", 2000, 2010, 6000, false},
                                   {"both changed, near each other", 100, 4000, 4050, false},
                                   {"both changed, clear", 100, 4000, 4100, true}}) {
    SCOPED_TRACE(c.name);
    for (CandidateMode mode : {CandidateMode::kByRule, CandidateMode::kDirtyPairs}) {
      GraphFixture f;
      f.Add(1, 0, 0, c.wide_width, 40);
      Node* a = f.Add(2, 3000, 0, 40, 40);
      Node* b = f.Add(3, 6000, 0, 40, 40);
      for (int64_t i = 0; i < 8; ++i)
        f.Add(10 + i, 10000 + 100.0 * static_cast<double>(i), 0, 40, 40);
      Open o(f);
      o.t->SetCandidateMode(mode);
      for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(o.Move(a, 3000, 500).ok());  // the baseline is met once more
        o.t->Rollback();
        o.t->Clear();
        o.t->AddOp([&c, a, b] {
          a->MutableCorner().x = c.a_x;
          b->MutableCorner().x = c.b_x;
          return base::Ok();
        });
        base::Result<void> r = o.t->Commit(&o.ctx);
        EXPECT_EQ(r.ok(), c.accepted) << "round " << round;
        if (r.ok()) o.t->Rollback();
      }
    }
  }
}

TEST(Commit, ClearDuringACommitKeepsTheRunningList) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Open o(f);
  int ran = 0;
  Transaction* t = o.t.get();
  t->AddOp([&] {
    ++ran;
    t->Clear();
    return base::Ok();
  });
  t->AddOp([&] {
    ++ran;
    a->MutableCorner().x = 5;
    return base::Ok();
  });
  ASSERT_TRUE(t->Commit(&o.ctx).ok());
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(t->Ops().empty());
  EXPECT_EQ(a->box.top_left->x, 5);
}

TEST(Commit, EarlierOverlapsAndOwnFamilyAreNotRefused) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 50, 0, 40, 40);  // near a already
  Node* c = f.Add(3, 300, 0, 40, 40);
  Node* d = f.Add(4, 310, 10, 40, 40);  // intersects c already
  Node* box = f.Add(5, 600, 0, 200, 200);
  Node* child = f.Add(6, 650, 50, 20, 20, box);
  Open o(f);
  EXPECT_TRUE(o.Move(b, 45, 0).ok());        // still only near
  EXPECT_FALSE(o.Move(b, 39, 0).ok());       // now intersecting: a regression
  EXPECT_TRUE(o.Move(d, 305, 5).ok());       // still intersecting, as before
  EXPECT_TRUE(o.Move(child, 610, 10).ok());  // inside its own container
  (void)a;
  (void)c;
}

// An operation that lists a new node leaves no change marks: every node
// counts as changed, and the same verdicts follow from the full scans.
TEST(Commit, ANewlyListedNodeTakesTheFullChecks) {
  struct Case {
    double b_x;      // where b goes; a is at 0, b started near it at 50
    double extra_x;  // where the newly listed node stands
    bool accepted;
  };
  for (const Case& c : std::initializer_list<Case>{
           {50, 1000, true}, {45, 1000, true}, {39, 1000, false}, {50, 105, false}}) {
    SCOPED_TRACE(::testing::Message() << "b " << c.b_x << " extra " << c.extra_x);
    GraphFixture f;
    f.Add(1, 0, 0, 40, 40);
    Node* b = f.Add(2, 50, 0, 40, 40);  // near the first already
    Node* extra = f.arena->NewNode(3, 40, 40);
    extra->SetTopLeft(f.arena->NewPoint(c.extra_x, 0));
    extra->graph = &f.graph;
    std::string before = Dump(f.graph);
    Open o(f);
    o.t->AddOp([&f, b, extra, x = c.b_x] {
      b->MutableCorner().x = x;
      f.graph.nodes.push_back(extra);
      return base::Ok();
    });
    base::Result<void> r = o.t->Commit(&o.ctx);
    EXPECT_EQ(r.ok(), c.accepted);
    if (!r.ok()) {
      EXPECT_TRUE(IsCandidateRejection(r.error()));
    } else {
      EXPECT_EQ(f.graph.nodes.size(), 3u);
      o.t->Rollback();
    }
    EXPECT_EQ(Dump(f.graph), before);
  }
}

TEST(Commit, ContainersAreRefitAndChecked) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  Node* child = f.Add(2, 10, 10, 20, 20, box);
  f.Add(3, 400, 0, 40, 40);
  TransactionOptions options;
  options.affect_containers = true;
  Open o(f, options);
  // The child moves right: the container grows around it and stays clear.
  ASSERT_TRUE(o.Move(child, 200, 10).ok());
  EXPECT_GT(box->box.top_left->x + box->box.width, 220);  // wrapped around the child
  o.t->Rollback();
  EXPECT_EQ(box->box.width, 100);
  // Grown into the other node, the container is refused.
  EXPECT_FALSE(o.Move(child, 380, 10).ok());
  EXPECT_EQ(box->box.width, 100);
}

TEST(Commit, ANodeMovedToNaNIsRefused) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  f.Add(2, 500, 0, 40, 40);
  TransactionOptions options;
  options.ignore_container_escape = true;
  Open o(f, options);
  base::Result<void> r = o.Move(a, std::numeric_limits<double>::quiet_NaN(), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsCandidateRejection(r.error()));
  EXPECT_EQ(a->box.top_left->x, 0);
}

TEST(Commit, PinnedNodesAndFixedOrigins) {
  GraphFixture f;
  Node* pinned = f.Add(1, 10, 10, 20, 20);
  pinned->fixed_top_left = f.arena->NewPoint(10, 10);  // the origin is (0, 0)
  Node* other = f.Add(2, 300, 300, 20, 20);
  Open o(f);
  EXPECT_FALSE(o.Move(pinned, 10.5, 10).ok());
  EXPECT_TRUE(o.Move(other, 5, 300).ok());
  o.t->Rollback();
  EXPECT_FALSE(o.Move(other, -5, 300).ok());
}

// A node that left its container before the transaction fails every
// commit's structural pass unless escapes are ignored, whether the pass
// runs within the change scan (nothing pinned) or after the fixed origins.
TEST(Commit, StructuralPassSeesEveryNode) {
  struct Case {
    bool pinned;
    bool ignore_escape;
    bool accepted;
  };
  for (const Case& c : std::initializer_list<Case>{
           {false, false, false}, {true, false, false}, {false, true, true}, {true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "pinned " << c.pinned << " ignore " << c.ignore_escape);
    GraphFixture f;
    Node* box = f.Add(1, 0, 0, 200, 200);
    f.Add(2, 180, 50, 40, 40, box);  // sticks out on the right
    Node* far = f.Add(3, 1000, 1000, 40, 40);
    if (c.pinned) {
      Node* pin = f.Add(4, 3000, 3000, 20, 20);
      pin->fixed_top_left = f.arena->NewPoint(3000, 3000);
    }
    TransactionOptions options;
    options.ignore_container_escape = c.ignore_escape;
    Open o(f, options);
    base::Result<void> r = o.Move(far, 1010, 1000);
    EXPECT_EQ(r.ok(), c.accepted);
    if (!r.ok()) {
      EXPECT_TRUE(IsCandidateRejection(r.error()));
    }
  }
}

// Verdicts against a brute-force oracle: a change is bad when a changed,
// placed node comes closer to another than their spacing (pairs that were
// near before only when they newly intersect).
TEST(Commit, VerdictsMatchABruteForceOracle) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 24; ++i) {
      nodes.push_back(f.Add(i, static_cast<double>(rng() % 1200), static_cast<double>(rng() % 900),
                            20 + static_cast<double>(rng() % 40),
                            20 + static_cast<double>(rng() % 40)));
    }
    Open o(f);
    const ExistingOverlapSet& before = *o.t->PriorGraphState()->existing_overlaps;
    std::vector<std::pair<double, double>> start;
    for (Node* n : nodes) start.push_back({n->box.top_left->x, n->box.top_left->y});
    auto was_near = [&](Node* a, Node* b) {
      // Near pairs at the opening, by the baseline positions.
      double ax = start[static_cast<size_t>(a->id - 1)].first;
      double ay = start[static_cast<size_t>(a->id - 1)].second;
      double bx = start[static_cast<size_t>(b->id - 1)].first;
      double by = start[static_cast<size_t>(b->id - 1)].second;
      double g = 20;
      return ax < bx + b->box.width + g && bx < ax + a->box.width + g &&
             ay < by + b->box.height + g && by < ay + a->box.height + g;
    };
    (void)before;
    for (int round = 0; round < 40; ++round) {
      // Move 1, 3 or 10 nodes (the last takes the sweep).
      size_t moving = std::vector<size_t>{1, 3, 10}[rng() % 3];
      std::vector<std::tuple<Node*, double, double>> moves;
      for (size_t k = 0; k < moving; ++k) {
        moves.push_back({nodes[rng() % nodes.size()], static_cast<double>(rng() % 1200),
                         static_cast<double>(rng() % 900)});
      }
      o.t->Clear();
      o.t->AddOp([moves] {
        for (const auto& [n, x, y] : moves) {
          n->MutableCorner().x = x;
          n->MutableCorner().y = y;
        }
        return base::Ok();
      });
      // The oracle on the moved positions.
      for (const auto& [n, x, y] : moves) {
        n->MutableCorner().x = x;
        n->MutableCorner().y = y;
      }
      bool bad = false;
      for (Node* s : nodes) {
        size_t si = static_cast<size_t>(s->id - 1);
        bool changed =
            s->box.top_left->x != start[si].first || s->box.top_left->y != start[si].second;
        if (!changed) continue;
        for (Node* a : nodes) {
          if (a == s) continue;
          if (was_near(s, a)) {
            bool intersected_before = [&] {
              size_t ai = static_cast<size_t>(a->id - 1);
              return start[si].first < start[ai].first + a->box.width &&
                     start[ai].first < start[si].first + s->box.width &&
                     start[si].second < start[ai].second + a->box.height &&
                     start[ai].second < start[si].second + s->box.height;
            }();
            if (!intersected_before && s->DoesOverlapCalc(*a, 0)) bad = true;
          } else if (s->DoesOverlapCalc(*a, 20)) {
            bad = true;
          }
        }
      }
      o.t->Rollback();
      base::Result<void> r = o.t->Commit(&o.ctx);
      ASSERT_EQ(!r.ok(), bad) << "seed " << seed << " round " << round;
      if (!r.ok()) {
        ASSERT_TRUE(IsCandidateRejection(r.error()));
      }
      o.t->Rollback();
    }
  }
}

}  // namespace commit_test
}  // namespace vela::layoutgraph
