/*
 * Checks the walks over edges, containers, sequences, trees and nears on small hand-made graphs,
 * and compares two ways of computing a connected set on seeded random ones. A test fills a
 * fixture, links its nodes, then compares the ids that come back with an expected list, as
 * returned where the order matters and otherwise sorted or searched. Walks that take a guard
 * return a result that can fail, so tests dereference it where the budget is ample and inspect the
 * error where it is not.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace reachability_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;
using fixture::Ids;

// The context is static because the guard is given its address, and a local one would be gone by
// the time the caller uses the guard. The name passed here is the text BudgetEndsTheWalk looks for
// in the error. The result is dereferenced unchecked, so the limit has to be one that New accepts.
limits::WorkGuard Guard(int64_t limit) {
  static base::Context ctx = base::Background();
  return *limits::WorkGuard::New(&ctx, "Reachable", limit);
}

TEST(Reachability, LoneNodeReachesOnlyItself) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  f.Add(2, 50, 0, 10, 10);
  limits::WorkGuard guard = Guard(100);
  // With the flags off and no edges nothing leads to node 2, yet the start itself is still part of
  // the result.
  EXPECT_EQ(Ids(*AllReachableNodesContext(*a, false, false, false, nullptr, &guard)),
            std::vector<int64_t>{1});
}

TEST(Reachability, EdgesExcludeAndFilter) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* c = f.Add(3, 100, 0, 10, 10);
  Node* d = f.Add(4, 150, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.Connect(b, c);
  f.graph.Connect(a, d);
  limits::WorkGuard guard = Guard(1000);
  // Breadth-first order: 2 and 4 are one edge from the start and come before 3, which is two edges
  // away.
  EXPECT_EQ(Ids(*AllReachableNodesContext(*a, false, false, false, nullptr, &guard)),
            (std::vector<int64_t>{1, 2, 4, 3}));
  // b excluded: c, reachable only through it, is gone too.
  NodeSet exclude{b};
  EXPECT_EQ(Ids(*AllReachableNodesContext(*a, false, false, false, &exclude, &guard)),
            (std::vector<int64_t>{1, 4}));
  NodeFilter not_d = [d](const Node* n) { return n != d; };
  // The filter drops only d, since c is still reached through b. The null argument means that
  // nothing is excluded.
  EXPECT_EQ(Ids(*ReachableNodesContext(*a, not_d, false, false, false, nullptr, &guard)),
            (std::vector<int64_t>{1, 2, 3}));
}

TEST(Reachability, ContainersReachAncestorsDescendantsAndGroups) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* inner = f.Add(2, 10, 10, 50, 50, box);
  Node* leaf = f.Add(3, 20, 20, 10, 10, inner);
  Node* other = f.Add(4, 400, 0, 10, 10);
  limits::WorkGuard guard = Guard(10000);
  // The first flag turns on containment: from inner (2) the walk goes up to box (1) and down to
  // leaf (3). Node 4 shares no container or edge with them and stays out. With the flag off, as
  // below, only the start is left.
  EXPECT_EQ(Ids(*AllReachableNodesContext(*inner, true, false, false, nullptr, &guard)),
            (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(Ids(*AllReachableNodesContext(*inner, false, false, false, nullptr, &guard)),
            std::vector<int64_t>{2});
  (void)leaf;
  (void)other;
  // A sequence member reaches its fellow steps.
  Sequence* seq = f.arena->NewSequence();
  Node* s1 = f.Add(10, 0, 300, 10, 10);
  Node* s2 = f.Add(11, 0, 320, 10, 10);
  seq->nodes = {s1, s2};
  // Membership is recorded at both ends, in the sequence's node list and on each step, so both
  // have to be set for a hand-made sequence.
  s1->SetSequence(seq);
  s2->SetSequence(seq);
  EXPECT_EQ(Ids(*AllReachableNodesContext(*s2, true, false, false, nullptr, &guard)),
            (std::vector<int64_t>{11, 10}));
}

TEST(Reachability, TreesAreWalkedThroughUnreported) {
  GraphFixture f;
  Node* hub = f.Add(1, 0, 0, 10, 10);
  Node* root = f.Add(2, 50, 0, 10, 10);
  Node* child = f.Add(3, 100, 0, 10, 10);
  Node* outside = f.Add(4, 150, 0, 10, 10);
  // The edge is an ordinary graph edge as well as the tree's sentinel, which is how the walk gets
  // from root to hub.
  Edge* sentinel = f.graph.Connect(hub, root);
  f.graph.Connect(child, outside);
  Tree* rt = f.arena->NewTree();
  Tree* ct = f.arena->NewTree();
  rt->node = root;
  rt->sentinel_edge = sentinel;
  rt->children = {ct};
  ct->node = child;
  ct->parent = rt;
  // The map has to exist before the entries below are written through it. Those entries mark root
  // and child as tree nodes, which is why 2 and 3 are missing from the result although the walk
  // passes through them to reach 4.
  f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
  (*f.graph.node_to_tree)[root] = rt;
  (*f.graph.node_to_tree)[child] = ct;
  limits::WorkGuard guard = Guard(1000);
  // From inside the tree: the start is not reported, the hub and the node
  // hanging off the child are.
  EXPECT_EQ(Ids(*AllReachableNodesContext(*root, false, false, true, nullptr, &guard)),
            (std::vector<int64_t>{1, 4}));
}

TEST(Reachability, NearsFollowOnlyWithinTheStartContainer) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* a = f.Add(2, 10, 10, 10, 10);
  Node* b = f.Add(3, 50, 10, 10, 10);
  Node* inside = f.Add(4, 20, 20, 10, 10, box);
  a->AddNear(b);
  // This near sits in box while a is at the top level, so it is not followed; b shares a's level
  // and is.
  a->AddNear(inside);
  limits::WorkGuard guard = Guard(1000);
  EXPECT_EQ(Ids(*AllReachableNodesContext(*a, false, true, false, nullptr, &guard)),
            (std::vector<int64_t>{2, 3}));
}

TEST(Reachability, BudgetEndsTheWalk) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.Connect(b, a);
  // Two units do not cover even this two-node cycle with the flags on. The walk then yields an
  // error, not a partial list.
  limits::WorkGuard guard = Guard(2);
  base::Result<std::vector<Node*>> r =
      AllReachableNodesContext(*a, true, true, true, nullptr, &guard);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("Reachable"), std::string::npos);
}

TEST(Reachability, DescendantTest) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* child = f.Add(2, 10, 10, 10, 10, box);
  Node* top = f.Add(3, 300, 0, 10, 10);
  UnitCounter counter;
  // A node counts as its own descendant, and finding that out costs one step.
  EXPECT_TRUE(*ReachabilityIsDescendantOf(child, child, &counter));
  EXPECT_EQ(counter.Count(), 1);
  EXPECT_TRUE(*ReachabilityIsDescendantOf(child, box, &counter));
  EXPECT_FALSE(*ReachabilityIsDescendantOf(box, child, &counter));
  EXPECT_FALSE(*ReachabilityIsDescendantOf(top, box, &counter));
  // Without a counter the test of ancestry fails with an error instead of walking uncounted.
  base::Result<bool> none = ReachabilityIsDescendantOf(child, box, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "OSTREL reachability ancestry requires a work guard");
  // A cycle in the chain runs out of budget instead of hanging.
  Node* x = f.arena->NewNode(8, 1, 1);
  Node* y = f.arena->NewNode(9, 1, 1);
  // The container pointers are set directly to form a loop. Node top is not in it, so no match can
  // end the search and only the budget of 50 does.
  x->container = y;
  y->container = x;
  limits::WorkGuard guard = Guard(50);
  EXPECT_FALSE(ReachabilityIsDescendantOf(x, top, &guard).ok());
}

TEST(Reachability, ConnectedNodesStopAtBlockers) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* s = f.Add(2, 10, 10, 50, 50, box);
  Node* inner = f.Add(3, 20, 20, 10, 10, s);
  Node* inner_leaf = f.Add(4, 22, 22, 2, 2, inner);
  Node* sibling = f.Add(5, 100, 10, 10, 10, box);
  Node* far = f.Add(6, 400, 0, 10, 10);
  f.graph.Connect(s, far);
  (void)inner_leaf;
  // The start's own container blocks: the start lies below it.
  EXPECT_TRUE(ConnectedNodes(*s, {box}, f.graph).empty());
  // A child of the start blocks: the start is reported, the blocker and
  // its children never are.
  std::vector<Node*> got = ConnectedNodes(*s, {inner}, f.graph);
  // The result is searched and not compared whole, so its order is left open here. Blocking inner
  // does not cut the start's own edge, which still brings in far.
  EXPECT_NE(std::find(got.begin(), got.end(), s), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), far), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), inner), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), inner_leaf), got.end());
  // Unblocked: the container and its other children join.
  got = ConnectedNodes(*sibling, {}, f.graph);
  // From sibling the walk goes up to box, down to s, and along the edge of s to far.
  EXPECT_NE(std::find(got.begin(), got.end(), box), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), far), got.end());
}

// Sorts a copy of the ids, so that walks with different visiting orders compare equal. Repeats are
// kept: a node listed twice by one walk and once by the other still shows as a mismatch.
std::vector<int64_t> SortedIds(const std::vector<Node*>& nodes) {
  std::vector<int64_t> ids = Ids(nodes);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A nested graph of `count` nodes with edges and clusters of containers
// (members listed as the vessel's cluster, not in the graph's nodes).
std::vector<Node*> NestedGraph(GraphFixture& f, std::mt19937_64& rng, size_t count) {
  // Gives an index from 0 to n - 1; n must not be zero because of the modulo.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<Node*> nodes;
  for (size_t i = 0; i < count; ++i) {
    // The container is picked among nodes made earlier, so containment cannot form a cycle. The
    // empty test comes first, which keeps pick from being called with zero for the first node.
    Node* container = nodes.empty() || pick(3) == 0 ? nullptr : nodes[pick(nodes.size())];
    nodes.push_back(f.Add(static_cast<int64_t>(i + 1), 0, 0, 10, 10, container));
  }
  // Between 0 and count - 1 edges are made. Both ends are drawn independently, so self-loops and
  // repeated edges can occur.
  for (size_t i = pick(count); i > 0; --i) f.graph.Connect(nodes[pick(count)], nodes[pick(count)]);
  for (size_t k = 1 + pick(3); k > 0; --k) {
    Node* vessel = f.Add(static_cast<int64_t>(1000 + k), 0, 0, 10, 10);
    vessel->is_cluster_vessel = true;
    Cluster* c = f.arena->NewCluster();
    c->vessel = vessel;
    for (size_t m = 2; m > 0; --m) {
      // The offsets keep ids apart: for k = 2 and m = 1 the member is 2021 and its child 3021,
      // clear of the vessels at 1001 to 1003 and of the plain nodes.
      Node* member = f.arena->NewNode(static_cast<int64_t>(2000 + 10 * k + m), 10, 10);
      member->graph = &f.graph;
      member->cluster = c;
      c->nodes.push_back(member);
      Node* child = f.arena->NewNode(static_cast<int64_t>(3000 + 10 * k + m), 5, 5);
      child->graph = &f.graph;
      f.graph.AddNodeToContainer(member, child);
      // The pick is bounded by count and not by the grown list, so a cluster's child is linked to
      // one of the plain nodes made first.
      f.graph.Connect(child, nodes[pick(count)]);
      // Children and vessels join the returned list but members do not, so a caller drawing from
      // it never starts at or excludes a member directly.
      nodes.push_back(child);
    }
    (*f.graph.clusters)[vessel] = c;
    nodes.push_back(vessel);
  }
  return nodes;
}

TEST(Reachability, ConnectedNodeSetMatchesThePlainWalk) {
  int pooled = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    // One generator per seed makes the graph, the exclusions and the start repeatable from the
    // seed printed on failure.
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes = NestedGraph(f, rng, 20 + rng() % 30);
    // Counts the graphs that reach the size threshold, so the check after the loop notices if too
    // few of them exercise the pooled form.
    if (f.graph.nodes.size() >= kConnectedSetPlainWalkNodes) ++pooled;
    std::vector<Node*> excluded;
    // Draws zero to two exclusions, which may repeat or hit the start chosen below.
    for (size_t k = rng() % 3; k > 0; --k) excluded.push_back(nodes[rng() % nodes.size()]);
    Node* start = nodes[rng() % nodes.size()];
    EXPECT_EQ(SortedIds(ConnectedNodeSet(*start, excluded, f.graph)),
              SortedIds(ConnectedNodes(*start, excluded, f.graph)))
        << "seed " << seed;
  }
  EXPECT_GT(pooled, 100);  // most graphs took the pooled form
}

TEST(Reachability, ConnectedNodeSetAroundAnExcludedContainer) {
  // outer holds start and c; c holds x. Edges start-x, start-beside and
  // beside-outer. With c excluded nothing inside c is listed, and outer
  // (which holds c) is listed only from a start inside it. 40 nodes and a
  // cluster take the pooled form.
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 500, 500);
  Node* start = f.Add(2, 0, 0, 10, 10, outer);
  Node* c = f.Add(3, 0, 0, 100, 100, outer);
  Node* x = f.Add(4, 0, 0, 10, 10, c);
  Node* beside = f.Add(5, 0, 0, 10, 10);
  Node* other = f.Add(6, 0, 0, 10, 10);
  f.graph.Connect(start, x);
  f.graph.Connect(start, beside);
  f.graph.Connect(beside, outer);
  f.graph.Connect(other, outer);
  // The fillers have no edges and no container, so they raise the node count without entering an
  // expected list.
  for (int64_t i = 10; i < 45; ++i) f.Add(i, 0, 0, 5, 5);
  Node* vessel = f.Add(99, 0, 0, 5, 5);
  vessel->is_cluster_vessel = true;
  Cluster* cluster = f.arena->NewCluster();
  cluster->vessel = vessel;
  (*f.graph.clusters)[vessel] = cluster;
  std::vector<Node*> got = ConnectedNodeSet(*start, {c}, f.graph);
  // From start (2) the edge to beside (5) leads on to outer (1) and from there to other (6). Node
  // 4 is missing despite its direct edge to start, because it lies inside the excluded c.
  EXPECT_EQ(SortedIds(got), (std::vector<int64_t>{1, 2, 5, 6}));
  EXPECT_EQ(got.front(), start);
  // Here the start lies outside outer, which holds the excluded c, so outer is not listed and the
  // walk cannot pass through it to the rest.
  EXPECT_EQ(SortedIds(ConnectedNodeSet(*other, {c}, f.graph)), (std::vector<int64_t>{6}));
  // Without exclusions the containment joins everything below outer.
  EXPECT_EQ(SortedIds(ConnectedNodeSet(*other, {}, f.graph)),
            (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Reachability, LeakyEdges) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* a = f.Add(2, 10, 10, 10, 10, box);
  Node* b = f.Add(3, 50, 10, 10, 10, box);
  Node* out = f.Add(4, 400, 0, 10, 10);
  f.graph.Connect(a, b);
  f.graph.Connect(box, out);  // the container's own edge is not examined
  // The edge between a and b stays within box, so it does not leak. The later edge from b to out
  // crosses the border and turns the answer to true.
  EXPECT_FALSE(HasLeakyEdge(*box));
  EXPECT_FALSE(HasLeakyEdge(*a));
  f.graph.Connect(b, out);
  EXPECT_TRUE(HasLeakyEdge(*box));
}

TEST(Reachability, PreAndPostOrderWalks) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 200, 200);
  Node* b = f.Add(2, 10, 10, 100, 100, a);
  Node* c = f.Add(3, 20, 20, 10, 10, b);
  Node* d = f.Add(4, 150, 10, 10, 10, a);
  (void)c;
  (void)d;
  std::vector<int64_t> pre;
  // The callback returns true to stop the walk, and DfsWalk passes that on as its result; false
  // means every node was visited.
  EXPECT_FALSE(DfsWalk(*a, [&](Node* n) {
    pre.push_back(n->id);
    return false;
  }));
  EXPECT_EQ(pre, (std::vector<int64_t>{1, 2, 3, 4}));
  std::vector<int64_t> post;
  // Post-order reports a container after everything inside it: 3 before 2, and 1 last.
  WalkRDFS(*a, [&](Node* n) { post.push_back(n->id); });
  EXPECT_EQ(post, (std::vector<int64_t>{3, 2, 4, 1}));
  pre.clear();
  EXPECT_TRUE(DfsWalk(*a, [&](Node* n) {
    pre.push_back(n->id);
    return n->id == 2;
  }));
  EXPECT_EQ(pre, (std::vector<int64_t>{1, 2}));
  // Deep nesting walks without recursion.
  Node* parent = a;
  for (int64_t i = 0; i < 5000; ++i) parent = f.Add(100 + i, 0, 0, 1, 1, parent);
  int64_t visits = 0;
  WalkRDFS(*a, [&](Node*) { ++visits; });
  // The chain of 5000 hangs below a, which adds to the four nodes made above.
  EXPECT_EQ(visits, 5004);
}

TEST(Reachability, NearestSharedAncestorAndDirection) {
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 300, 300);
  Node* c = f.Add(2, 10, 10, 200, 200, outer);
  Node* x = f.Add(3, 20, 20, 10, 10, c);
  Node* y = f.Add(4, 50, 20, 10, 10, c);
  Node* top1 = f.Add(5, 400, 0, 10, 10);
  Node* top2 = f.Add(6, 500, 0, 10, 10);
  EXPECT_EQ(NearestSharedAncestor(*top1, *top2), nullptr);
  EXPECT_EQ(NearestSharedAncestor(*x, *y), c);
  // A node is not its own ancestor here: c contains x, yet the answer is outer, the nearest
  // container around both.
  EXPECT_EQ(NearestSharedAncestor(*x, *c), outer);
  Node* child_of_top = f.Add(7, 0, 0, 1, 1, outer);
  EXPECT_EQ(NearestSharedAncestor(*child_of_top, *outer), nullptr);
  // With no entry in the directions map the answer is kNone. The null key stands for the top
  // level, so the entry set below applies to top1, while x takes the one for its container c.
  EXPECT_EQ(ContainerDirection(*top1), geo::Orientation::kNone);
  (*f.graph.directions)[nullptr] = geo::Orientation::kRight;
  (*f.graph.directions)[c] = geo::Orientation::kBottom;
  EXPECT_EQ(ContainerDirection(*top1), geo::Orientation::kRight);
  EXPECT_EQ(ContainerDirection(*x), geo::Orientation::kBottom);
}

}  // namespace reachability_test
}  // namespace vela::layoutgraph
