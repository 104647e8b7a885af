/*
 * Checks which edges of a tree forest count as tree edges, in what order they are recorded, and
 * how the root of a tree is found. The helper Forest links trees over real graph edges. The tests
 * then collect the child links and add the link from sentinel to root where the sentinel has no
 * other ties.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tree_edges.h"

#include <gtest/gtest.h>

#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace tree_edges_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

std::vector<Edge*> Listed(const EdgeSet& edges) { return {edges.begin(), edges.end()}; }

// Sentinel s with root r; r has children a and b; a has child c.
struct Forest {
  GraphFixture f;
  Node* s = f.Add(1, 0, 0, 10, 10);
  Node* r = f.Add(2, 0, 0, 10, 10);
  Node* a = f.Add(3, 0, 0, 10, 10);
  Node* b = f.Add(4, 0, 0, 10, 10);
  Node* c = f.Add(5, 0, 0, 10, 10);
  Edge* sr = f.graph.Connect(s, r);
  Edge* ra = f.graph.Connect(r, a);
  Edge* rb = f.graph.Connect(r, b);
  Edge* ac = f.graph.Connect(a, c);
  Tree* root = f.arena->NewTree(r);
  Forest() {
    Tree* ta = Child(root, a, ra);
    Child(root, b, rb);
    Child(ta, c, ac);
    root->sentinel_edge = sr;
    (*f.graph.trees)[s] = {root};
  }
  // Links both ways, through the parent pointer and the children list, and keeps the joining edge.
  // A tree made here is reached through its parent, as it gets no entry of its own in graph.trees.
  Tree* Child(Tree* parent, Node* n, Edge* link) {
    Tree* t = f.arena->NewTree(n);
    t->parent = parent;
    t->sentinel_edge = link;
    parent->children.push_back(t);
    return t;
  }
};

TEST(TreeEdges, ChildLinksAndTheIsolatedRootLink) {
  Forest t;
  EdgeSet edges = TreeEdgeMap(t.f.graph);
  // Depth first: the link ac below a comes before rb, the link to a's sibling.
  EXPECT_EQ(Listed(edges), (std::vector<Edge*>{t.ra, t.ac, t.rb}));
  AddIsolatedTreeEdges(t.f.graph, edges);
  EXPECT_EQ(Listed(edges), (std::vector<Edge*>{t.ra, t.ac, t.rb, t.sr}));
}

TEST(TreeEdges, ASentinelWithOtherEdgesOrAContainerIsNotIsolated) {
  Forest t;
  Node* other = t.f.Add(9, 0, 0, 10, 10);
  t.f.graph.Connect(t.s, other);
  EdgeSet edges = TreeEdgeMap(t.f.graph);
  AddIsolatedTreeEdges(t.f.graph, edges);
  EXPECT_FALSE(edges.contains(t.sr));

  Forest u;
  u.s->is_container = true;
  EdgeSet more;
  AddIsolatedTreeEdges(u.f.graph, more);
  EXPECT_TRUE(more.empty());
  // A sentinel without any edge qualifies.
  Forest v;
  // Empties the node's edge list only. The root still holds sr as its sentinel_edge, so the link
  // can still be added.
  v.s->edges.clear();
  AddIsolatedTreeEdges(v.f.graph, more);
  EXPECT_EQ(Listed(more), (std::vector<Edge*>{v.sr}));
}

TEST(TreeEdges, SentinelsInIdOrderAndRoots) {
  Forest t;
  // A second sentinel with a smaller ID comes first.
  Node* s0 = t.f.Add(0, 0, 0, 10, 10);
  // IDs 7 and 8 are above those of the first forest, so coming first must be due to the sentinel's
  // ID 0 and not to the root's ID.
  Node* lone = t.f.Add(7, 0, 0, 10, 10);
  Node* leaf = t.f.Add(8, 0, 0, 10, 10);
  Tree* root = t.f.arena->NewTree(lone);
  Tree* child = t.Child(root, leaf, t.f.graph.Connect(lone, leaf));
  (*t.f.graph.trees)[s0] = {root};
  EdgeSet edges = TreeEdgeMap(t.f.graph);
  EXPECT_EQ(*edges.begin(), child->sentinel_edge);
  EXPECT_EQ(&Root(*child), root);
  EXPECT_EQ(&Root(*root), root);
  const Tree* deepest = t.root->children[0]->children[0];
  EXPECT_EQ(&Root(*deepest), t.root);
  EXPECT_EQ(root->orientation, geo::Orientation::kTopLeft);
}

TEST(TreeEdges, ABrokenForestDoesNotLoop) {
  Forest t;
  Tree* a = t.root->children[0];
  // The walk must end and still give three links, as many as there are child trees.
  a->children.push_back(t.root);  // a cycle through the children lists
  EdgeSet edges;
  RecordInternalTreeEdges(*t.root, edges);
  EXPECT_EQ(edges.size(), 3u);
}

}  // namespace tree_edges_test
}  // namespace vela::layoutgraph
