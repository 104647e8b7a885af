#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace distance_clusters_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

std::vector<std::vector<int64_t>> Ids(const std::vector<Nodes>& groups) {
  std::vector<std::vector<int64_t>> out;
  for (const Nodes& g : groups) {
    out.emplace_back();
    for (const Node* n : g) out.back().push_back(n->id);
  }
  return out;
}

// a far from b over an edge; c close to b.
struct Scene {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 1000, 0, 10, 10);
  Node* c = f.Add(3, 1030, 0, 10, 10);
  Scene() { f.graph.Connect(a, b); }
};

TEST(DistanceClusters, FarEdgeSplitsTheList) {
  Scene s;
  // Given in a scrambled order, the groups still come in seed order and
  // sorted by ID.
  EXPECT_EQ(Ids(DistanceClusters({s.c, s.a, s.b}, 100)),
            (std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
  EXPECT_EQ(Ids(DistanceClusters({s.a, s.b, s.c}, 100)),
            (std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
}

TEST(DistanceClusters, ShortEdgesGiveNoClusters) {
  Scene s;
  EXPECT_TRUE(DistanceClusters({s.a, s.b, s.c}, 5000).empty());
}

TEST(DistanceClusters, LooseNodeFarFromAllIsLeftOut) {
  // No pinned node, and z is far from everything with no edge: z belongs to
  // no group, and the other groups come back.
  Scene s;
  Node* z = s.f.Add(9, 0, 5000, 10, 10);
  EXPECT_EQ(Ids(DistanceClusters({s.a, s.b, s.c, z}, 100)),
            (std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
  // A pinned node is left out as well.
  s.c->fixed_top_left = s.f.arena->NewPoint(0, 0);
  EXPECT_EQ(Ids(DistanceClusters({s.a, s.b, s.c, z}, 100)),
            (std::vector<std::vector<int64_t>>{{1}, {2}}));
}

TEST(DistanceClusters, ToleranceCountsAsClose) {
  Scene s;
  double d = s.b->Distance(*s.c, true);
  EXPECT_EQ(Ids(DistanceClusters({s.a, s.b, s.c}, d - 5e-5)),
            (std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
  EXPECT_EQ(Ids(DistanceClusters({s.a, s.b, s.c}, d - 1e-3)),
            (std::vector<std::vector<int64_t>>{{1}, {2}}));
}

TEST(DistanceClusters, GuardIsRequiredAndCharged) {
  Scene s;
  base::Result<std::vector<Nodes>> none = DistanceClustersWithWorkGuard({s.a}, nullptr, 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "OSTREL DistanceClusters requires a work guard");
  base::Context ctx = base::Background();
  limits::WorkGuard small = *limits::WorkGuard::New(&ctx, "Clusters", 3);
  EXPECT_FALSE(DistanceClustersWithWorkGuard({s.a, s.b, s.c}, &small, 100).ok());
  limits::WorkGuard big = *limits::WorkGuard::New(&ctx, "Clusters", 1000);
  EXPECT_EQ(Ids(*DistanceClustersWithWorkGuard({s.a, s.b, s.c}, &big, 100)),
            (std::vector<std::vector<int64_t>>{{1}, {2, 3}}));
  EXPECT_GT(big.Used(), 10);
}

TEST(DistanceClusters, SortCharge) {
  struct Case {
    int64_t n, want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{0, 0}, {1, 0}, {2, 2}, {3, 6}, {4, 8}, {5, 15}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SortCharge(c.n), c.want);
  }
}

}  // namespace distance_clusters_test
}  // namespace vela::layoutgraph
