/*
 * Checks that restoring a snapshot of a node, an edge or a graph brings back the old values and
 * also the very same objects. Each test captures a small graph, changes it, restores it and
 * compares. Addresses of points, labels, maps and list buffers are noted beforehand, because equal
 * contents in a new object would not be enough. A graph snapshot does not cover the node records,
 * so a test that changes both captures and restores both.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/snapshots.h"

#include <gtest/gtest.h>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Point;

TEST(Snapshots, NullTopLeftGivenAPointIsNullAgainAndTheNewPointUntouched) {
  GraphFixture f;
  // The node comes straight from the arena instead of through Add, so it starts without a corner
  // point.
  Node* n = f.arena->NewNode(1, 10, 10);
  NodeSnapshot saved = CaptureNode(*n);
  geo::PointRef fresh = f.arena->NewPoint(5, 6);
  // After this the node points at a new corner. Restore has to drop that pointer and must not
  // write saved coordinates through it, which the checks on fresh confirm.
  n->SetTopLeft(fresh);
  n->SetWidth(99);
  saved.Restore(*n);
  EXPECT_EQ(n->box.top_left, nullptr);
  EXPECT_EQ(n->box.width, 10);
  EXPECT_EQ(fresh->x, 5);
  EXPECT_EQ(fresh->y, 6);
}

// Mixes changes made through a shared object (the corner, the label, the near set) with changes to
// the node's own fields. The first sort is invisible to a snapshot that saves only pointers, so
// the objects' contents have to be saved too.
TEST(Snapshots, NodeRestoreKeepsPointObjectAndRefillsMapsInPlace) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  a->label = f.NewLabel(label::kUnset, 4, 2, false, "a");
  Node* c = f.Add(3, 100, 0, 10, 10);
  a->AddNear(c);
  // These two addresses are kept to show later that the corner and the near set are the original
  // objects and not equal copies.
  geo::PointRef corner = a->box.top_left;
  Node::NearSet* nears = a->nears.get();
  NodeSnapshot saved = CaptureNode(*a);
  NodeSnapshot saved_b = CaptureNode(*b);  // no near set yet
  // The change: move through the same point, replace the label text, grow
  // the near set and the edge list, give the node requirements.
  corner->x = 77;
  a->label->text = f.arena->NewText("changed");
  a->AddNear(b);
  // The null edge is only there to make the list longer; after the restore the list must hold e
  // alone.
  a->edges.push_back(nullptr);
  a->SetFontSize(30);
  a->SetLongDistanceNeighborRequirements(
      std::make_unique<OrderedMap<Node*, LongDistanceNeighborRequirements>>());
  saved.Restore(*a);
  // b is restored as well because its near set, absent at the capture, must be absent again and
  // not merely empty.
  saved_b.Restore(*b);
  EXPECT_EQ(a->box.top_left, corner);
  EXPECT_EQ(corner->x, 0);
  EXPECT_EQ(a->label->text, "a");
  EXPECT_EQ(a->nears.get(), nears);
  ASSERT_EQ(a->nears->size(), 1u);
  EXPECT_TRUE(a->nears->contains(c));
  EXPECT_EQ(b->nears, nullptr);
  ASSERT_EQ(a->edges.size(), 1u);
  EXPECT_EQ(a->edges[0], e);
  EXPECT_FALSE(a->FontSize().has_value());
  EXPECT_EQ(a->long_distance_neighbor_requirements, nullptr);
}

TEST(Snapshots, RouteAppendIntoSpareCapacityIsUndone) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  f.Route(e, {{10, 5}, {50, 5}});
  // Room for eight means that the third point goes in without a reallocation, so the buffer
  // address noted next stays valid for the comparison.
  e->points.reserve(8);
  const geo::PointRef* buffer = e->points.data();
  EdgeSnapshot saved = CaptureEdge(*e);
  e->points.push_back(f.arena->NewPoint(60, 60));
  // This writes into the point object that the route shares, so bringing back the list of pointers
  // alone would leave x at -1.
  e->points[0]->x = -1;
  e->is_curve = true;
  saved.Restore(*e);
  EXPECT_EQ(e->points.size(), 2u);
  EXPECT_EQ(e->points.data(), buffer);  // refilled in its own buffer
  EXPECT_GE(e->points.capacity(), 8u);
  EXPECT_EQ(e->points[0]->x, 10);
  EXPECT_FALSE(e->is_curve);
}

TEST(Snapshots, PointMovedAfterItsRouteWasReplacedGetsItsCoordinatesBack) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  f.Route(e, {{10, 5}, {50, 5}});
  geo::PointRef first = e->points[0];
  EdgeSnapshot saved = CaptureEdge(*e);
  // The copied route refers to the same point objects. It gives the test a way to move a point
  // after the edge has let go of it, and the restore must still put 10 back into that point.
  geo::Route old = e->points;
  e->points = geo::Route{f.arena->NewPoint(1, 1)};
  old[0]->x = 123;
  saved.Restore(*e);
  ASSERT_EQ(e->points.size(), 2u);
  EXPECT_EQ(e->points[0], first);
  EXPECT_EQ(first->x, 10);
}

TEST(Snapshots, EdgeLabelsAndTableColumnsComeBack) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Edge* e = f.graph.Connect(a, a);
  e->label = f.NewLabel(label::kUnset, 8, 4, false, "x");
  Label* original = e->label;
  EdgeSnapshot saved = CaptureEdge(*e);
  // The saved label is first changed in place and then replaced. Restore must therefore bring back
  // both the pointer and the width of 8.
  e->label->width = 100;
  e->label = f.NewLabel(label::kUnset, 1, 1, false, "y");
  e->target_arrowhead_label = f.NewLabel(label::kUnset, 1, 1, false, "t");
  e->from_table_column_index = 3;
  saved.Restore(*e);
  EXPECT_EQ(e->label, original);
  EXPECT_EQ(original->width, 8);
  EXPECT_EQ(e->target_arrowhead_label, nullptr);
  EXPECT_FALSE(e->from_table_column_index.has_value());
}

// All cases run on one graph with one set of snapshots. Each case starts from what the previous
// restore left behind, so a snapshot has to survive being restored many times.
TEST(Snapshots, GraphMapsEmptiedOrCreatedComeBackAsTheyWere) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* c = f.Add(2, 100, 0, 50, 50);
  ASSERT_EQ(f.graph.node_to_tree, nullptr);
  ClusterMap* clusters = f.graph.clusters.get();
  ContainerMap* containers = f.graph.containers.get();
  std::string before = Dump(f.graph);
  GraphSnapshot saved = CaptureGraph(f.graph);
  // A structural change also edits node records, which their own
  // snapshots cover.
  NodeSnapshot saved_a = CaptureNode(*a);
  NodeSnapshot saved_c = CaptureNode(*c);

  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the nodes are
    // handed in as arguments.
    void (*change)(GraphFixture&, Node*, Node*);
  };
  for (const Case& k : std::initializer_list<Case>{
           {"empty map filled",
            [](GraphFixture&g, Node*n, Node*) { (*g.graph.clusters)[n] = nullptr; }},
           {"absent map created",
            [](GraphFixture&g, Node*n, Node*) {
              g.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
              (*g.graph.node_to_tree)[n] = g.arena->NewTree();
            }},
           {"map replaced", [](GraphFixture&g, Node*,
                               Node*) { g.graph.clusters = std::make_shared<ClusterMap>(); }},
           {"container moved and key added",
            [](GraphFixture&g, Node*n, Node*box) {
              // Here the 50 by 50 node serves as the container. The next statement only looks up a
              // key, which is enough to add it with an empty list.
              g.graph.AddNodeToContainer(box, n);
              (*g.graph.containers)[n];
            }},
           {"container keys reordered",
            [](GraphFixture&g, Node*, Node*) {
              // The list is copied out first because the erase destroys the stored one.
              Nodes top = (*g.graph.containers)[nullptr];
              g.graph.containers->erase(nullptr);
              (*g.graph.containers)[nullptr] = top;
            }},
           {"node list shrunk",
            [](GraphFixture&g, Node*, Node*) {
              // Clearing and shrinking asks the list to give up its buffer, so the restore cannot
              // count on the old room being there.
              g.graph.nodes.clear();
              g.graph.nodes.shrink_to_fit();
              g.graph.cell_size = 9;
            }},
       }) {
    SCOPED_TRACE(k.name);
    k.change(f, a, c);
    saved.Restore(f.graph);
    saved_a.Restore(*a);
    saved_c.Restore(*c);
    EXPECT_EQ(Dump(f.graph), before);
    // The address checks catch a map that was replaced by another with equal contents, and the
    // null check catches a map left behind empty.
    EXPECT_EQ(f.graph.clusters.get(), clusters);
    EXPECT_EQ(f.graph.containers.get(), containers);
    EXPECT_EQ(f.graph.node_to_tree, nullptr);
  }
}

TEST(Snapshots, MapWithEntriesEmptiedIsRefilledAndItsListsKeepTheirBuffers) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 20, 0, 10, 10);
  (*f.graph.directions)[a] = geo::Orientation::kRight;
  f.graph.hubs = std::make_shared<HubMap>();
  (*f.graph.hubs)[a] = Nodes{a, b};
  (*f.graph.hubs)[a].reserve(16);
  // The address is taken after the reserve, which may move the list. With two entries and room for
  // 16, the later append stays in this buffer.
  Node* const* hub_buffer = (*f.graph.hubs)[a].data();
  std::string before = Dump(f.graph);
  GraphSnapshot saved = CaptureGraph(f.graph);

  f.graph.directions->clear();
  (*f.graph.hubs)[a].push_back(a);  // into spare capacity
  (*f.graph.hubs)[a][0] = b;
  // The hub list went from a, b to b, b, a, and must come back as a, b at the same address.
  saved.Restore(f.graph);
  EXPECT_EQ(Dump(f.graph), before);
  ASSERT_EQ(f.graph.directions->size(), 1u);
  EXPECT_EQ(f.graph.directions->at(a), geo::Orientation::kRight);
  EXPECT_EQ((*f.graph.hubs)[a], (Nodes{a, b}));
  EXPECT_EQ((*f.graph.hubs)[a].data(), hub_buffer);

  // Clearing the map destroys the list and its buffer, so the address is no longer compared. The
  // same snapshot must now rebuild the list with its entries and with room for at least 16.
  f.graph.hubs->clear();  // the key goes: refilled in the saved order
  saved.Restore(f.graph);
  EXPECT_EQ((*f.graph.hubs)[a], (Nodes{a, b}));
  EXPECT_GE((*f.graph.hubs)[a].capacity(), 16u);
}

}  // namespace
}  // namespace vela::layoutgraph
