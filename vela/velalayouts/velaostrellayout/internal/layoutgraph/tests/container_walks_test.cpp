/*
 * Exercises the walks over a container tree, the splitting of a graph into subgraphs, and the
 * temporary removal of near links. The walks pass through a cluster vessel to the cluster's
 * members, which they find through the graph's clusters map, and the guarded forms charge their
 * steps to a work guard. Splitting repoints each node's graph to its new part; the tracked form
 * also records the previous owners, and a failed split has to put them back. Detaching nears
 * returns a function that the caller runs to undo it.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace container_walks_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;
using fixture::Ids;

TEST(ContainerWalks, ContainersInnermostFirstLaterSiblingsFirst) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 100, 100);
  Node* b = f.Add(2, 10, 10, 50, 50, a);
  f.Add(3, 20, 20, 5, 5, b);
  Node* c = f.Add(4, 200, 0, 100, 100);
  f.Add(5, 210, 10, 5, 5, c);
  f.Add(6, 400, 0, 5, 5);
  // Node 4 comes before node 1 as the later sibling, and 2 comes before 1 because it lies inside
  // it. Leaves 3, 5 and 6 are not containers and are left out.
  EXPECT_EQ(Ids(ContainerRDFSOrderUnbounded(f.graph, nullptr)), (std::vector<int64_t>{4, 2, 1}));
  // The starting container is not part of its own result.
  EXPECT_EQ(Ids(ContainerRDFSOrderUnbounded(f.graph, a)), std::vector<int64_t>{2});
  EXPECT_TRUE(ContainerRDFSOrderUnbounded(f.graph, f.graph.nodes[2]).empty());  // a leaf
  base::Context ctx = base::Background();
  // Three top-level nodes are read before anything else, so an allowance of 2 runs out on the
  // first level.
  limits::WorkGuard small = *limits::WorkGuard::New(&ctx, "Order", 2);
  EXPECT_FALSE(ContainerRDFSOrderContext(f.graph, nullptr, &small).ok());
}

// The order charges one step per child it reads and per member of a cluster
// vessel child. A guard is charged the count a plain counter sees, and one
// that allows a step less stops the order.
TEST(ContainerWalks, ContainerOrderChargesEachChildAndMember) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 300, 300);
  Node* b = f.Add(2, 10, 10, 100, 100, a);
  f.Add(3, 20, 20, 5, 5, b);
  Node* vessel = f.Add(4, 150, 10, 100, 100, a);
  // Made by the arena and not added to the graph's node list, so the walk can reach it only
  // through the cluster. Its child, node 6, makes it a container.
  Node* member = f.arena->NewNode(5, 40, 40);
  f.Add(6, 0, 0, 5, 5, member);
  Cluster* cluster = f.arena->NewCluster();
  cluster->vessel = vessel;
  cluster->nodes = {member, f.arena->NewNode(7, 5, 5)};
  vessel->is_cluster_vessel = true;
  (*f.graph.clusters)[vessel] = cluster;
  for (int i = 0; i < 200; ++i) f.Add(100 + i, 0, 0, 1, 1);  // past a guard's polling stride
  // Top level: a and 200 leaves; under a: b and the vessel (two members);
  // under b: one leaf; under the member: one leaf.
  const int64_t want = 201 + 2 + 2 + 1 + 1;
  UnitCounter counter;
  ASSERT_TRUE(ContainerRDFSOrderContext(f.graph, nullptr, &counter).ok());
  EXPECT_EQ(counter.Count(), want);
  base::Context ctx = base::Background();
  // The charges come to 207, so a limit of 207 passes and 206 fails on the final step.
  for (int64_t limit : {want, want - 1}) {
    SCOPED_TRACE(limit);
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Order", limit);
    base::Result<Nodes> order = ContainerRDFSOrderContext(f.graph, nullptr, &guard);
    EXPECT_EQ(order.ok(), limit == want);
    if (order.ok()) {
      // The vessel, node 4, is not listed; its member 5 appears in its place, ahead of 2 because
      // the vessel is the later sibling.
      EXPECT_EQ(Ids(*order), (std::vector<int64_t>{5, 2, 1}));
    }
    EXPECT_EQ(guard.Used(), want);  // the refusing step is counted too
  }
}

TEST(ContainerWalks, DescendantsInPreOrderAndGroupMembersWalkedThrough) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 300, 300);
  Node* x = f.Add(2, 10, 10, 100, 100, box);
  f.Add(3, 20, 20, 10, 10, x);
  f.Add(4, 150, 10, 10, 10, box);
  // Node 3 follows its parent 2 directly, before 2's sibling 4.
  EXPECT_EQ(Ids(AllDescendantNodes(f.graph, box, true)), (std::vector<int64_t>{2, 3, 4}));
  // A cluster vessel child whose member is a container.
  Node* vessel = f.Add(10, 0, 200, 50, 50, box);
  Node* member = f.arena->NewNode(11, 40, 40);
  Node* inside = f.Add(12, 0, 0, 5, 5, member);
  (void)inside;
  Cluster* cluster = f.arena->NewCluster();
  cluster->vessel = vessel;
  cluster->nodes = {member};
  member->cluster = cluster;
  vessel->is_cluster_vessel = true;
  (*f.graph.clusters)[vessel] = cluster;
  EXPECT_EQ(Ids(AllDescendantNodes(f.graph, box, true)),
            (std::vector<int64_t>{2, 3, 4, 10, 11, 12}));
  // With false the member 11 is left out, but its content is still walked, so 12 remains. The
  // vessel 10 is listed either way.
  EXPECT_EQ(Ids(AllDescendantNodes(f.graph, box, false)), (std::vector<int64_t>{2, 3, 4, 10, 12}));
  std::vector<int64_t> visited;
  // The visitor form must agree with the list form, in order as well as in content.
  f.graph.ForEachDescendant(box, false, [&](Node* n) { visited.push_back(n->id); });
  EXPECT_EQ(visited, (std::vector<int64_t>{2, 3, 4, 10, 12}));
  // A missing guard is reported as an error instead of being taken as permission to walk without a
  // limit.
  EXPECT_EQ(AllDescendantNodesWithWorkGuard(f.graph, box, true, nullptr).error().Message(),
            "OSTREL AllDescendantNodes requires a work guard");
}

TEST(ContainerWalks, AncestorCycleIsAnInvariantError) {
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* inner = f.Add(2, 0, 0, 10, 10, outer);
  EXPECT_EQ(Ids(*AncestorsGuarded(*inner, nullptr)), std::vector<int64_t>{1});
  // Closes the loop 2 -> 1 -> 2. With no guard passed there is no work limit to end the climb, so
  // the walk itself has to notice the repeat.
  outer->container = inner;
  base::Result<std::vector<Node*>> r = AncestorsGuarded(*inner, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "layout invariant violated: cycle in transaction ancestry");
}

TEST(SplitSubgraphs, PinnedNodesShareTheFirstSubgraph) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* c = f.Add(3, 100, 0, 10, 10);
  Node* d = f.Add(4, 150, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.Connect(c, d);
  // The later node is pinned first to show that the pinning order does not matter: the result
  // follows the node list, b before d.
  d->fixed_top_left = f.arena->NewPoint(0, 0);
  b->fixed_top_left = f.arena->NewPoint(0, 0);
  base::Context ctx = base::Background();
  auto parts = *SplitSubgraphs(f.graph, &ctx, {});
  ASSERT_EQ(parts.size(), 1u);
  // Each pinned node is followed by the neighbour it reaches, 2 then 1 and 4 then 3. The two pairs
  // share no edge and would otherwise form two parts.
  EXPECT_EQ(Ids(parts[0]->nodes), (std::vector<int64_t>{2, 1, 4, 3}));
  EXPECT_EQ(parts[0]->edges.size(), 2u);
  EXPECT_EQ(a->graph, parts[0].get());
}

TEST(SplitSubgraphs, DisconnectedPairsAndCrossEdges) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* c = f.Add(3, 100, 0, 10, 10);
  Node* d = f.Add(4, 150, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.Connect(c, d);
  // A cross edge the walk does not follow: only listed in Edges.
  Edge* cross = f.arena->NewEdge();
  cross->from = b;
  cross->to = c;
  // Added to the list directly instead of through Connect, so the pairs stay separate parts.
  f.graph.edges.push_back(cross);
  base::Context ctx = base::Background();
  auto parts = *SplitSubgraphs(f.graph, &ctx, {});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Ids(parts[0]->nodes), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Ids(parts[1]->nodes), (std::vector<int64_t>{3, 4}));
  // The edge has one end in each part, so both parts must list it; code that sums edges over the
  // parts would count it twice.
  EXPECT_NE(std::find(parts[0]->edges.begin(), parts[0]->edges.end(), cross),
            parts[0]->edges.end());
  EXPECT_NE(std::find(parts[1]->edges.begin(), parts[1]->edges.end(), cross),
            parts[1]->edges.end());
  EXPECT_EQ(parts[0]->containers, f.graph.containers);  // structure maps are shared
}

TEST(SplitSubgraphs, OwnershipLimitRestoresEveryGraph) {
  GraphFixture f;
  Graph elsewhere;
  // Fills the ownership limit exactly, so the extra node is number 10001 and trips it.
  for (int64_t i = 0; i < 10000; ++i) f.Add(i + 1, 0, 0, 1, 1);
  // One more node, reached only over an edge, owned by another graph.
  Node* extra = f.arena->NewNode(20000, 1, 1);
  extra->graph = &elsewhere;
  f.graph.Connect(f.graph.nodes.back(), extra);
  base::Context ctx = base::Background();
  // Generous enough that the ownership limit, not the work limit, is what fails.
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Split", 100000000);
  OwnershipMap owners;
  auto r = SplitSubgraphsWithOwnership(f.graph, &ctx, {}, &owners, &guard);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "OSTREL SplitSubgraphs unique node ownership exceeds limit 10000");
  for (Node* n : f.graph.nodes) ASSERT_EQ(n->graph, &f.graph);
  // The extra node goes back to the graph it had before, not to the graph being split. Owners is
  // left empty, so after a failure the caller has nothing to undo.
  EXPECT_EQ(extra->graph, &elsewhere);
  EXPECT_TRUE(owners.empty());
}

TEST(SplitSubgraphs, TrackedSplitHandsBackOwners) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  base::Context ctx = base::Background();
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Split", 1000);
  OwnershipMap owners;
  auto parts = *SplitSubgraphsWithOwnership(f.graph, &ctx, {}, &owners, &guard);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(a->graph, parts[0].get());
  // The map holds the graph a node belonged to before the split, which is what a caller needs to
  // restore it.
  EXPECT_EQ(owners.at(a), &f.graph);
  // The plain form runs the preflight first.
  f.graph.nodes.push_back(nullptr);
  EXPECT_EQ(SplitSubgraphs(f.graph, &ctx, {}).error().Message(), "graph node at index 1 is nil");
}

TEST(ContainerWalks, DetachedNearsComeBack) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  Node* a = f.Add(2, 0, 0, 10, 10);
  Node* b = f.Add(3, 20, 0, 10, 10);
  Node* inside = f.Add(4, 5, 5, 10, 10, box);
  a->AddNear(b);       // same container and hierarchy: kept
  a->AddNear(inside);  // across a container border: detached from a's side
  base::Context ctx = base::Background();
  // Only a is passed in, so only a's set is edited. Until restore runs the link is one-sided:
  // inside still lists a, and code that relies on nears being mutual must wait.
  RestoreNears restore = *DetachPlacementNears(f.graph, {a}, &ctx);
  EXPECT_TRUE(a->nears->contains(b));
  EXPECT_FALSE(a->nears->contains(inside));
  EXPECT_TRUE(inside->nears->contains(a));
  restore();
  EXPECT_TRUE(a->nears->contains(inside));
  restore();  // a second call does nothing
  EXPECT_EQ(a->nears->size(), 2u);
  // Graph references follow a node and its content.
  Graph other(f.arena);
  // Only box is passed, and inside follows as its content; a was not listed and keeps its graph.
  SetGraphReference(f.graph, {box}, &other);
  EXPECT_EQ(box->graph, &other);
  EXPECT_EQ(inside->graph, &other);
  EXPECT_EQ(a->graph, &f.graph);
}

}  // namespace container_walks_test
}  // namespace vela::layoutgraph
