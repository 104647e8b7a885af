/*
 * Fixes where a node's ports lie and how they are looked up by index, side or position. A plain
 * node has twelve, three to a side at the quarter points, beginning with the top side and ending
 * with the right. Tables with columns differ: their columns supply ports at the left and right,
 * and centre ports and mirroring are empty. Lookups disagree on bad input, some reporting not
 * found and others throwing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Orientation;
using geo::Point;

TEST(NodePorts, OffsetsRoundToWholeUnits) {
  GraphFixture f;
  Node* n = f.Add(1, 10, 20, 100, 50);
  std::vector<Point> ports = n->Ports();
  ASSERT_EQ(ports.size(), 12u);
  EXPECT_EQ(ports[1], (Point{60, 20}));  // (0.5, 0) of the top side
  n->SetWidth(101);
  EXPECT_EQ(n->Ports()[1], (Point{61, 20}));  // 50.5 rounds up
  Node* odd = f.Add(2, 0.5, 0.25, 10, 10);
  // The offset 0.25 * 10 = 2.5 rounds to 3 and is then added to the corner, so a fractional corner
  // keeps its fraction.
  EXPECT_EQ(odd->Ports()[0], (Point{3 + 0.5, 0.25}));  // the corner itself is not rounded
}

TEST(NodePorts, NthPortAndSides) {
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 100, 100);
  PortValue last = n->NthPortValue(11);
  EXPECT_TRUE(last.found);
  EXPECT_EQ(last.x, 100);
  EXPECT_EQ(last.y, 75);
  // An index outside 0 to 11 is reported through found, whereas a bad index on a side throws.
  EXPECT_FALSE(n->NthPortValue(12).found);
  EXPECT_FALSE(n->NthPortValue(-1).found);
  PortValue right_middle = n->NthPortOnSideValue(Orientation::kRight, 1);
  EXPECT_EQ(right_middle.x, 100);
  EXPECT_EQ(right_middle.y, 50);
  EXPECT_THROW(n->NthPortOnSideValue(Orientation::kRight, 3), panic::InvariantViolation);
  // A corner orientation stands for both of its sides, three ports from each.
  EXPECT_EQ(n->PortsByOrientation(Orientation::kTopLeft).size(), 6u);
  EXPECT_TRUE(n->PortsByOrientation(Orientation::kNone).empty());
  EXPECT_EQ(n->CenterPorts(), (std::vector<Point>{{50, 0}, {0, 50}, {50, 100}, {100, 50}}));
}

TEST(NodePorts, PortOrientation) {
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 100, 100);
  struct Case {
    Point p;
    Orientation want;
  };
  // The point must lie on a side to have an orientation; the centre of the box has none.
  for (const Case& c : std::initializer_list<Case>{{{50, 0}, Orientation::kTop},
                                                   {{100, 25}, Orientation::kRight},
                                                   {{0, 75}, Orientation::kLeft},
                                                   {{25, 100}, Orientation::kBottom},
                                                   {{50, 50}, Orientation::kNone}}) {
    SCOPED_TRACE(c.p.ToString());
    EXPECT_EQ(n->PortOrientation(&c.p), c.want);
  }
  EXPECT_EQ(n->PortOrientation(nullptr), Orientation::kNone);
}

TEST(NodePorts, MirroredPortsMapBothWays) {
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 100, 100);
  PointMap mirrored = n->MirroredPorts();
  // A pair is stored under both of its ends, so a lookup works from either side.
  EXPECT_EQ(mirrored.size(), 4u);
  EXPECT_EQ(mirrored.at(Point{50, 0}), (Point{50, 100}));
  EXPECT_EQ(mirrored.at(Point{50, 100}), (Point{50, 0}));
  Node* table = f.Add(2, 0, 0, 100, 100);
  table->SetShape("Table");
  table->SetNumColumns(3);
  EXPECT_TRUE(table->MirroredPorts().empty());
  EXPECT_TRUE(table->CenterPorts().empty());
}

TEST(NodePorts, TableColumnPortsFallBackToSidePorts) {
  GraphFixture f;
  Node* table = f.Add(1, 10, 20, 200, 100);
  table->SetShape("Table");
  table->SetNumColumns(3);
  PortValue column = table->TableColumnPortValue(Orientation::kRight, 1);
  EXPECT_EQ(column.x, 210);
  // Three columns give four rows of 25. Column 1 sits 2.5 rows down, 62.5, which rounds to 63 and
  // is added to 20.
  EXPECT_EQ(column.y, 83);
  PortValue top = table->TableColumnPortValue(Orientation::kTop, 0);
  // Top and bottom have no column ports, so index 0 means the quarter point: 10 + 0.25 * 200.
  EXPECT_EQ(top.x, 60);  // the first port of the top side
  EXPECT_EQ(top.y, 20);
  EXPECT_THROW(table->TableColumnPortValue(Orientation::kLeft, 5), panic::InvariantViolation);
}

TEST(NodePorts, OverlappingPorts) {
  GraphFixture f;
  Node* container = f.Add(1, 0, 0, 100, 100);
  Node* child = f.Add(2, 0, 0, 100, 100, container);
  // The boxes coincide, yet nested nodes share no ports in either direction, nor does a node with
  // itself.
  EXPECT_TRUE(child->OverlappingPorts(*container).empty());
  EXPECT_TRUE(container->OverlappingPorts(*child).empty());
  EXPECT_TRUE(child->OverlappingPorts(*child).empty());
  Node* a = f.Add(3, 300, 0, 100, 100);
  Node* b = f.Add(4, 300, 0, 100, 100);
  EXPECT_EQ(a->OverlappingPorts(*b).size(), 12u);
  Node* below = f.Add(5, 300, 100, 100, 100);  // a's bottom ports are its top ports
  EXPECT_EQ(a->OverlappingPorts(*below), (PointSet{{325, 100}, {350, 100}, {375, 100}}));
  // One unit past a's right edge at 400, so no port coincides.
  Node* apart = f.Add(6, 401, 0, 100, 100);
  EXPECT_TRUE(a->OverlappingPorts(*apart).empty());
}

TEST(NodePorts, PointOrderIsStrictWithNaN) {
  double nan = std::nan("");
  // Plain < on NaN breaks the ordering a set relies on. The two equal NaN points must collapse
  // into one, leaving four of five.
  PointSet points{{nan, 0}, {1, 0}, {nan, 0}, {0, nan}, {0, 1}};
  EXPECT_EQ(points.size(), 4u);  // NaN counts as one value, before all numbers
  EXPECT_TRUE(std::isnan(points.begin()->x));
}

}  // namespace
}  // namespace vela::layoutgraph
