/*
 * Captures a graph's geometry before and after a change and checks whether the two images compare
 * equal. Each change in the table runs on a scene of its own, so no case sees another's edits. The
 * second test covers NaN, look-up by node and capturing again into used storage.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace geometry_image_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// Two nodes, one nested child reachable only as a container child, a
// cluster and a tree.
struct Scene {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 100, 100);
  Node* b = f.Add(2, 200, 0, 10, 10);
  Node* hidden = f.arena->NewNode(3, 5, 5);
  Cluster* cluster = f.arena->NewCluster();
  Tree* tree = f.arena->NewTree();
  Scene() {
    hidden->SetTopLeft(f.arena->NewPoint(10, 10));
    // hidden did not go through Add, so only a walk into a's children finds it.
    f.graph.AddNodeToContainer(a, hidden);
    cluster->vessel = b;
    cluster->arrangement = kRowArrangement;
    // Starts equal to arrangement, so the case that asks for columns changes this field alone.
    cluster->desired_arrangement = kRowArrangement;
    (*f.graph.clusters)[b] = cluster;
    tree->node = b;
    f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
    (*f.graph.node_to_tree)[b] = tree;
  }
};

TEST(GeometryImage, ChangesThatCount) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> change;
    // False for a new point at the same (200, 0): the corner's reference counts as well as its
    // coordinates. There is no tolerance either: a move of 1e-12 shows, as doubles near 200 lie
    // about 3e-14 apart.
    bool equal;
  };
  std::vector<Case> cases = {
      {"nothing", [](Scene&) {}, true},
      {"move by 1e-12", [](Scene& s) { s.b->MutableCorner().x += 1e-12; }, false},
      {"new point, same place", [](Scene& s) { s.b->SetTopLeft(s.f.arena->NewPoint(200, 0)); },
       false},
      {"nested child moves", [](Scene& s) { s.hidden->MutableCorner().y = 11; }, false},
      {"resize", [](Scene& s) { s.a->SetWidth(101); }, false},
      {"reordered list", [](Scene& s) { std::swap(s.f.graph.nodes[0], s.f.graph.nodes[1]); },
       false},
      {"desired arrangement", [](Scene& s) { s.cluster->desired_arrangement = kColumnArrangement; },
       false},
      {"padding", [](Scene& s) { s.cluster->padding = 1; }, false},
      {"tree orientation", [](Scene& s) { s.tree->orientation = geo::Orientation::kLeft; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    GeometryImage before, after;
    before.Capture(s.f.graph);
    c.change(s);
    after.Capture(s.f.graph);
    EXPECT_EQ(before.Equal(after), c.equal);
    EXPECT_EQ(after.Equal(before), c.equal);
  }
}

TEST(GeometryImage, UnmovedNaNIsNothingChanged) {
  Scene s;
  s.b->MutableCorner().x = std::numeric_limits<double>::quiet_NaN();
  GeometryImage one, two;
  one.Capture(s.f.graph);
  two.Capture(s.f.graph);
  // NaN is unequal to itself, so a plain comparison of x would report a change here.
  EXPECT_TRUE(one.Equal(two));
  // Two listed nodes and the nested child make 3.
  EXPECT_EQ(one.EntryCount(), 3u);
  // Lookups in the earlier image fall back to its index.
  ASSERT_NE(one.Lookup(s.hidden), nullptr);
  EXPECT_EQ(one.Lookup(s.hidden)->node, s.hidden);
  Node* stranger = s.f.arena->NewNode(9, 1, 1);
  EXPECT_EQ(one.Lookup(stranger), nullptr);
  // The same storage captures again.
  s.b->MutableCorner().x = 5;
  // one still holds the NaN it captured, while two now holds 5.
  two.Capture(s.f.graph);
  EXPECT_FALSE(one.Equal(two));
}

}  // namespace geometry_image_test
}  // namespace vela::layoutgraph
