/*
 * Checks the text that Dump writes for a graph, using one two-node graph built in several ways.
 * The tests compare whole dumps or search them for fragments, so they pin down the spelling of
 * those fragments. They cover the order of records, the numbering that shows when two places hold
 * the same point object, and the listed capacities and cache entries.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"

#include <gtest/gtest.h>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;

// Builds the same small graph, inserting nodes in the given order.
void Build(GraphFixture& f, bool reversed, bool share_point) {
  int64_t ids[2] = {1, 2};
  if (reversed) std::swap(ids[0], ids[1]);
  Node* n0 = f.Add(ids[0], ids[0] * 10.0, 0, 10, 10);
  Node* n1 = f.Add(ids[1], ids[1] * 10.0, 0, 10, 10);
  // Chosen by ID and not by insertion, so the edge runs from node 1 to node 2 in both orders.
  Node* a = n0->id == 1 ? n0 : n1;
  Node* b = n0->id == 1 ? n1 : n0;
  Edge* e = f.graph.Connect(a, b);
  e->id = 5;
  f.Route(e, {{10, 5}, {20, 5}});
  // Replaces the route's last point object with the node's own corner, so its value changes from
  // (20,5) to (20,0) too.
  if (share_point) e->points[1] = b->box.top_left;
}

TEST(Dump, CanonicalAcrossInsertionOrder) {
  GraphFixture a, b;
  Build(a, false, false);
  Build(b, true, false);
  std::string text = Dump(a.graph);
  EXPECT_NE(text.find("node 1 "), std::string::npos);
  EXPECT_LT(text.find("node 1 "), text.find("node 2 "));
  // Node and edge entries match; only the child list keeps its order.
  auto records = [](const std::string& dump) {
    // Keeps the text from the first node record up to "containers", which leaves out the parts
    // before and after that may depend on insertion order.
    size_t from = dump.find("node 1 ");
    return dump.substr(from, dump.find("containers") - from);
  };
  EXPECT_EQ(records(text), records(Dump(b.graph)));
}

TEST(Dump, ShowsPointIdentity) {
  GraphFixture separate, shared;
  Build(separate, false, false);
  Build(shared, false, true);
  EXPECT_NE(Dump(separate.graph), Dump(shared.graph));
  std::string text = Dump(shared.graph);
  // Node 2's top-left is #2 and the route's last point is the same #2.
  EXPECT_NE(text.find("tl=#2(20,0)"), std::string::npos) << text;
  EXPECT_NE(text.find("#2(20,0) ]"), std::string::npos) << text;
}

TEST(Dump, ListsCapacitiesAndCaches) {
  GraphFixture f;
  Build(f, false, false);
  f.graph.StoreEdgeLengthCost(9, 1.5);
  f.graph.nodes.reserve(64);
  std::string text = Dump(f.graph);
  EXPECT_NE(text.find("nodes=2/64"), std::string::npos) << text;
  EXPECT_NE(text.find("cache 9=1.5"), std::string::npos) << text;
  EXPECT_NE(text.find("containers -: [1 2]"), std::string::npos) << text;
}

}  // namespace
}  // namespace vela::layoutgraph
