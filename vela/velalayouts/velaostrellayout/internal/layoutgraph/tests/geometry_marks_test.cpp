#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {
namespace geometry_marks_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

std::unique_ptr<Transaction> Open(GraphFixture& f, const TransactionOptions& options = {}) {
  static base::Context ctx = base::Background();
  return std::move(*NewRequestTransaction(f.graph, &ctx, options));
}

std::vector<int64_t> MarkedIds(const GraphFixture& f) {
  std::vector<int64_t> ids;
  for (const Node* n : f.arena->geometry_marks.Changed()) ids.push_back(n->id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A container (1) holding a child (2), and two top-level nodes (3, 4).
struct Scene {
  GraphFixture f;
  Node* container = f.Add(1, 0, 0, 200, 200);
  Node* child = f.Add(2, 50, 50, 40, 40, container);
  Node* a = f.Add(3, 400, 0, 40, 40);
  Node* b = f.Add(4, 600, 0, 40, 40);
  Scene() { container->is_container = true; }
};

// Every way a stage writes a box marks the nodes it wrote, and only those;
// after it, no baseline node differs from its saved box unmarked.
TEST(GeometryMarks, EveryBoxWriteMarksTheNodesItWrites) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> write;
    std::vector<int64_t> marked;
    bool tracked = true;  // false: a reference write stops the tracking
  };
  std::vector<Case> cases = {
      {"MoveTo", [](Scene& s) { s.a->MoveTo(410, 5); }, {3}},
      {"MoveTo the same place", [](Scene& s) { s.a->MoveTo(400, 0); }, {3}},
      {"SetSize", [](Scene& s) { s.a->SetSize(50, 60); }, {3}},
      {"SetWidth", [](Scene& s) { s.a->SetWidth(50); }, {3}},
      {"SetHeight", [](Scene& s) { s.b->SetHeight(50); }, {4}},
      {"MutableCorner", [](Scene& s) { s.a->MutableCorner().y = 9; }, {3}},
      {"Translate", [](Scene& s) { s.b->Translate(1, 1); }, {4}},
      {"MoveWithChildren", [](Scene& s) { s.container->MoveWithChildren(10, 0); }, {1, 2}},
      {"MoveAbsWithChildren", [](Scene& s) { s.container->MoveAbsWithChildren(-5, 3); }, {1, 2}},
      {"Mirror", [](Scene& s) { s.a->Mirror(true, false); }, {3}},
      {"Transpose", [](Scene& s) { s.b->Transpose(); }, {4}},
      {"PadLabelCandidate", [](Scene& s) { s.a->PadLabelCandidate(3); }, {3}},
      {"WrapChildren", [](Scene& s) { s.container->WrapChildren(); }, {1}},
      {"PositionContainerChildren",
       [](Scene& s) {
         s.child->MoveTo(500, 500);
         s.container->PositionContainerChildren(true);
       },
       {2}},
      {"FitToBoundingBox",
       [](Scene& s) {
         s.a->FitToBoundingBox({0, 0}, {90, 70}, 5, 5, 5, 5);
       },
       {3}},
      {"cluster resize",
       [](Scene& s) {
         Cluster* c = s.f.arena->NewCluster();
         c->vessel = s.b;
         c->nodes = {s.a};
         c->arrangement = kRowArrangement;
         Resize(*c);
       },
       {3, 4}},
      {"SetTopLeft", [](Scene& s) { s.a->SetTopLeft(s.f.arena->NewPoint(1, 1)); }, {3}, false},
      {"SetTopLeft to null", [](Scene& s) { s.a->SetTopLeft(nullptr); }, {3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    std::unique_ptr<Transaction> t = Open(s.f);
    const GraphState& baseline = *t->PriorGraphState();
    ASSERT_TRUE(s.f.arena->geometry_marks.Track(baseline.refill_stamp));
    EXPECT_TRUE(MarkedIds(s.f).empty());
    c.write(s);
    EXPECT_EQ(MarkedIds(s.f), c.marked);
    EXPECT_EQ(s.f.arena->geometry_marks.Track(baseline.refill_stamp), c.tracked);
    EXPECT_EQ(FindUnmarkedGeometryChange(s.f.graph, baseline), nullptr);
    // A rollback restores every box and starts over with nothing marked.
    t->Rollback();
    EXPECT_TRUE(MarkedIds(s.f).empty());
    EXPECT_TRUE(s.f.arena->geometry_marks.Track(baseline.refill_stamp));
    EXPECT_EQ(FindUnmarkedGeometryChange(s.f.graph, baseline), nullptr);
  }
}

// A box written around the nodes' setters is found by the check, however
// it was written; a node whose point object another node shares is passed
// over (readers of the marks read such nodes live).
TEST(GeometryMarks, TheCheckFindsABoxWrittenPastTheMarks) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> write;
    int64_t found;  // 0: none
  };
  std::vector<Case> cases = {
      {"width", [](Scene& s) { s.a->box.width = 41; }, 3},
      {"height", [](Scene& s) { s.b->box.height = 0; }, 4},
      {"x through the box", [](Scene& s) { s.a->box.top_left->x += 1; }, 3},
      {"y through a copy of the reference",
       [](Scene& s) {
         geo::PointRef alias = s.b->box.top_left;
         alias->y = -1;
       },
       4},
      {"the reference", [](Scene& s) { s.a->box.top_left = s.f.arena->NewPoint(400, 0); }, 3},
      {"unplaced", [](Scene& s) { s.child->box.top_left = nullptr; }, 2},
      {"a NaN where NaN was not", [](Scene& s) { s.a->box.width = std::nan(""); }, 3},
      {"written, then marked by another write",
       [](Scene& s) {
         s.a->box.width = 41;
         s.a->SetHeight(40);
       },
       0},
      {"the same value written back", [](Scene& s) { s.a->box.top_left->x = 400; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    std::unique_ptr<Transaction> t = Open(s.f);
    c.write(s);
    const Node* found = FindUnmarkedGeometryChange(s.f.graph, *t->PriorGraphState());
    EXPECT_EQ(found == nullptr ? 0 : found->id, c.found);
#ifndef NDEBUG
    // Debug builds check on every commit.
    base::Context ctx = base::Background();
    if (c.found != 0) {
      EXPECT_THROW((void)t->Commit(&ctx), panic::InvariantViolation);
    } else {
      EXPECT_TRUE(t->Commit(&ctx).ok());
    }
#endif
  }
  // Twins sharing a point object at the baseline: one moved through the
  // other's setter is not reported.
  Scene s;
  s.b->box.top_left = s.a->box.top_left;
  std::unique_ptr<Transaction> t = Open(s.f);
  s.a->MoveTo(420, 0);
  EXPECT_EQ(MarkedIds(s.f), std::vector<int64_t>{3});
  EXPECT_EQ(FindUnmarkedGeometryChange(s.f.graph, *t->PriorGraphState()), nullptr);
}

// The marks count from the baseline that last cleared them: opening,
// UpdateState and every restore clear them; a commit that keeps its change
// keeps them; another transaction's baseline, a reference write or too
// many marked nodes make them tell nothing.
TEST(GeometryMarks, TransactionsClearThemOnCaptureAndRestore) {
  base::Context ctx = base::Background();
  Scene s;
  GeometryMarks& marks = s.f.arena->geometry_marks;
  std::unique_ptr<Transaction> t = Open(s.f);
  uint64_t opened = t->PriorGraphState()->refill_stamp;
  EXPECT_TRUE(marks.Track(opened));
  // Kept by a commit that succeeds.
  t->AddOp([&] {
    s.a->MoveTo(410, 0);
    return base::Ok();
  });
  ASSERT_TRUE(t->Commit(&ctx).ok());
  EXPECT_EQ(MarkedIds(s.f), std::vector<int64_t>{3});
  EXPECT_TRUE(marks.Track(opened));
  // Cleared by a refusal, which restores the baseline.
  t->Clear();
  t->AddOp([&] {
    s.b->MoveTo(400, 0);  // onto a
    return base::Ok();
  });
  ASSERT_FALSE(t->Commit(&ctx).ok());
  EXPECT_TRUE(MarkedIds(s.f).empty());
  EXPECT_TRUE(marks.Track(opened));
  // UpdateState counts from the new baseline.
  s.a->MoveTo(420, 0);
  ASSERT_TRUE(t->UpdateState().ok());
  uint64_t updated = t->PriorGraphState()->refill_stamp;
  EXPECT_NE(updated, opened);
  EXPECT_TRUE(MarkedIds(s.f).empty());
  EXPECT_TRUE(marks.Track(updated));
  EXPECT_FALSE(marks.Track(opened));
  // A second transaction on the graph takes them over; the first's
  // rollback takes them back.
  std::unique_ptr<Transaction> other = Open(s.f);
  EXPECT_FALSE(marks.Track(updated));
  t->Rollback();
  EXPECT_TRUE(marks.Track(updated));
  other->Release();
  // A reference write: nothing tracked until the next restore.
  s.a->SetTopLeft(s.b->box.top_left);
  EXPECT_FALSE(marks.Track(updated));
  t->Rollback();
  EXPECT_TRUE(marks.Track(updated));
  EXPECT_EQ(FindUnmarkedGeometryChange(s.f.graph, *t->PriorGraphState()), nullptr);
}

TEST(GeometryMarks, GiveUpPastTheirLimit) {
  GraphFixture f;
  std::vector<Node*> nodes;
  for (size_t i = 0; i <= kMaxGeometryMarks; ++i) {
    nodes.push_back(f.Add(static_cast<int64_t>(i + 1), static_cast<double>(i) * 50, 0, 10, 10));
  }
  f.arena->geometry_marks.Clear(7);
  for (size_t i = 0; i < kMaxGeometryMarks; ++i) nodes[i]->Translate(1, 0);
  nodes[0]->Translate(1, 0);  // marked already
  EXPECT_TRUE(f.arena->geometry_marks.Track(7));
  EXPECT_EQ(f.arena->geometry_marks.Changed().size(), kMaxGeometryMarks);
  nodes.back()->Translate(1, 0);
  EXPECT_FALSE(f.arena->geometry_marks.Track(7));
  f.arena->geometry_marks.Clear(8);
  EXPECT_TRUE(f.arena->geometry_marks.Track(8));
  EXPECT_TRUE(f.arena->geometry_marks.Changed().empty());
}

// Generations never meet across arenas: a node marked in one arena is not
// taken for marked in another whose count reached the same place.
TEST(GeometryMarks, AreNeverSharedAcrossArenas) {
  GraphFixture first, second;
  Node* n = first.Add(1, 0, 0, 10, 10);
  first.arena->geometry_marks.Clear(1);
  second.arena->geometry_marks.Clear(1);
  n->Translate(1, 0);
  EXPECT_TRUE(first.arena->geometry_marks.Marked(n));
  EXPECT_FALSE(second.arena->geometry_marks.Marked(n));
  // The node moves to the second arena's graph: a write marks it there.
  n->graph = &second.graph;
  n->Translate(1, 0);
  EXPECT_TRUE(second.arena->geometry_marks.Marked(n));
  EXPECT_EQ(second.arena->geometry_marks.Changed().size(), 1u);
}

}  // namespace geometry_marks_test
}  // namespace vela::layoutgraph
