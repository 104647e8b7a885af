#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {
namespace placement_prefilter_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;
using geo::Point;

std::unique_ptr<Transaction> Open(GraphFixture& f) {
  static base::Context ctx = base::Background();
  return std::move(*NewRequestTransaction(f.graph, &ctx, {}));
}

TEST(PlacementPrefilter, RefusesOnlyWhenSure) {
  // Unconnected nodes keep 20 apart.
  GraphFixture f;
  Node* m = f.Add(1, 0, 0, 40, 40);
  f.Add(2, 200, 0, 40, 40);
  std::unique_ptr<Transaction> t = Open(f);
  Node* movers[] = {m};
  struct Case {
    double x;
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{{140, false}, {140.5, true}, {0, false}}) {
    SCOPED_TRACE(c.x);
    Point at[] = {{c.x, 0}};
    EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
  }
  // Lists of different lengths, or one node twice.
  Point two[] = {{150, 0}, {150, 0}};
  EXPECT_FALSE(t->PlacementRejected(movers, two));
  Node* twice[] = {m, m};
  EXPECT_FALSE(t->PlacementRejected(twice, two));
}

TEST(PlacementPrefilter, LeavesHardCasesToTheCommit) {
  // Already near before the transaction.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    f.Add(2, 50, 0, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{45, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // Any cluster in the graph.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    f.Add(2, 200, 0, 40, 40);
    Node* vessel = f.Add(3, 900, 900, 10, 10);
    (*f.graph.clusters)[vessel] = f.arena->NewCluster();
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{190, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // A parent chain of 257 containers.
  {
    GraphFixture f;
    Node* parent = nullptr;
    for (int64_t i = 1; i <= 257; ++i) parent = f.Add(i, -1000, -1000, 5000, 5000, parent);
    Node* m = f.Add(1000, 0, 0, 40, 40, parent);
    f.Add(1001, 200, 0, 40, 40, parent);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{190, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // Two nodes sharing one point object.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    Node* twin = f.Add(2, 0, 0, 40, 40);
    twin->box.top_left = m->box.top_left;
    Node* other = f.Add(3, 0, 300, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {other};
    Point at[] = {{0, 10}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
}

// A node list with a null entry, or one that no longer holds the mover,
// is never judged, wherever the entry stands and whatever the pair.
TEST(PlacementPrefilter, JudgesOnlyAListThatHoldsTheMoverAndNoNull) {
  struct Case {
    const char* change;
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"none", true}, {"null first", false}, {"null last", false}, {"mover dropped", false}}) {
    SCOPED_TRACE(c.change);
    GraphFixture f;
    f.Add(1, 1000, 0, 40, 40);
    Node* m = f.Add(2, 0, 0, 40, 40);
    f.Add(3, 200, 0, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    std::string change = c.change;
    if (change == "null first") f.graph.nodes.insert(f.graph.nodes.begin(), nullptr);
    if (change == "null last") f.graph.nodes.push_back(nullptr);
    if (change == "mover dropped") f.graph.nodes.erase(f.graph.nodes.begin() + 1);
    Node* movers[] = {m};
    Point at[] = {{150, 0}};  // 10 from the third node
    EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
  }
}

// The prefilter never refuses what a commit accepts.
TEST(PlacementPrefilter, NeverRejectsWhatACommitAccepts) {
  base::Context ctx = base::Background();
  int rejected = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 30; ++i) {
      Node* container = nodes.empty() || rng() % 4 != 0 ? nullptr : nodes[rng() % nodes.size()];
      Node* n = f.arena->NewNode(i, 20 + static_cast<double>(rng() % 30),
                                 20 + static_cast<double>(rng() % 30));
      n->box.top_left =
          f.arena->NewPoint(static_cast<double>(rng() % 1500), static_cast<double>(rng() % 1500));
      f.graph.AddNewNodeToContainer(container, n);
      nodes.push_back(n);
    }
    std::unique_ptr<Transaction> t = *NewRequestTransaction(f.graph, &ctx, {});
    for (int round = 0; round < 50; ++round) {
      std::vector<Node*> movers{nodes[rng() % nodes.size()]};
      if (rng() % 2 == 0) {
        Node* second = nodes[rng() % nodes.size()];
        if (second != movers[0]) movers.push_back(second);
      }
      double dx = static_cast<double>(rng() % 200) - 100;
      double dy = static_cast<double>(rng() % 200) - 100;
      std::vector<Point> at;
      for (Node* n : movers) at.push_back({n->box.top_left->x + dx, n->box.top_left->y + dy});
      bool refused_early = t->PlacementRejected(movers, at);
      t->Clear();
      t->AddOp([&movers, &at] {
        for (size_t i = 0; i < movers.size(); ++i) {
          movers[i]->box.top_left->x = at[i].x;
          movers[i]->box.top_left->y = at[i].y;
        }
        return base::Ok();
      });
      base::Result<void> r = t->Commit(&ctx);
      if (refused_early) {
        ++rejected;
        EXPECT_FALSE(r.ok()) << "seed " << seed << " round " << round;
      }
      t->Rollback();
    }
  }
  EXPECT_GT(rejected, 50);
}

}  // namespace placement_prefilter_test
}  // namespace vela::layoutgraph
