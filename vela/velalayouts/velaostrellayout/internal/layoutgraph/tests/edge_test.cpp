/*
 * Exercises the Edge type: label space, styles, arrowheads, direction, reconnection, alignment,
 * routes and bounding boxes. Most tests connect nodes in a GraphFixture, set fields on the edge
 * directly and read the derived answer, often several times as the fields change, so later
 * expectations depend on earlier assignments. The style and arrowhead-name tests also compare
 * addresses, because sharing of storage is part of what they check. The last test covers how
 * errors that reject a layout candidate are recognised.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/labelgeom/labelgeom.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Point;

TEST(Edge, LabelMinDimensions) {
  GraphFixture f;
  Edge* e = f.graph.Connect(f.Add(1, 0, 0, 1, 1), f.Add(2, 5, 0, 1, 1));
  // With no labels set on the edge, the given 40 by 20 grows by 10 each way.
  LabelMinimum bare = e->LabelMinDimensions(40, 20);
  EXPECT_EQ(bare.width, 50);
  EXPECT_EQ(bare.height, 30);
  EXPECT_EQ(bare.flat_height, 30);
  e->target_arrowhead_label = f.NewLabel(label::kUnset, 12, 30, false);
  // The expected numbers fit the label's longer side plus 5 being added to both width and height:
  // 50 + 35 = 85 and 30 + 35 = 65. The flat height grows by the label's own height plus 5, which
  // is the same 35 here.
  LabelMinimum tall = e->LabelMinDimensions(40, 20);
  EXPECT_EQ(tall.width, 85);
  EXPECT_EQ(tall.height, 65);
  EXPECT_EQ(tall.flat_height, 65);
  e->target_arrowhead_label->width = 30;
  e->target_arrowhead_label->height = 12;
  // With the label's sides swapped, the longer side is still 30, so width and height stay the
  // same. Only the flat height drops, to 30 + 12 + 5 = 47.
  LabelMinimum wide = e->LabelMinDimensions(40, 20);
  EXPECT_EQ(wide.width, 85);
  EXPECT_EQ(wide.height, 65);
  EXPECT_EQ(wide.flat_height, 47);
}

TEST(Edge, StyleEquivalence) {
  Edge a, b;
  // A fill on one side alone does not break equivalence, while a stroke on one side does.
  a.style.Mutable().fill = StyleScalar{"red"};
  EXPECT_TRUE(a.EquivalentStyles(b));
  a.style.Mutable().stroke = StyleScalar{"blue"};
  EXPECT_FALSE(a.EquivalentStyles(b));
  EXPECT_FALSE(b.EquivalentStyles(a));
  // The one-way match is not symmetric: b sets nothing itself, so a's stroke does not make it
  // fail, though EquivalentStyles is false both ways.
  EXPECT_TRUE(b.StylesMatchOneWay(a));
  b.style.Mutable().stroke = StyleScalar{"blue"};
  EXPECT_TRUE(a.EquivalentStyles(b));
  b.style.Mutable().animated = StyleScalar{"true"};
  a.style.Mutable().animated = StyleScalar{"True"};
  EXPECT_FALSE(a.EquivalentStyles(b));  // byte for byte
}

TEST(Edge, SharedStyleIsCopiedOnWrite) {
  SharedEdgeStyle a;
  EXPECT_FALSE(a->stroke);
  a.Mutable().stroke = StyleScalar{"blue"};
  SharedEdgeStyle b = a;
  // Compares the addresses of the blocks behind the two handles. A copy shares the block until one
  // holder calls Mutable, which then gives that holder a block of its own.
  EXPECT_EQ(&*a, &*b);
  b.Mutable().stroke = StyleScalar{"red"};
  EXPECT_NE(&*a, &*b);
  EXPECT_EQ(a->stroke->value, "blue");
  EXPECT_EQ(b->stroke->value, "red");
  // Its only holder changes a block in place.
  const EdgeStyle* own = &*b;
  b.Mutable().fill = StyleScalar{"green"};
  EXPECT_EQ(&*b, own);
  EXPECT_FALSE(a->fill);
  // Moving hands the block over; assigning shares it.
  SharedEdgeStyle c = std::move(b);
  EXPECT_EQ(&*c, own);
  a = c;
  EXPECT_EQ(&*a, own);
  EXPECT_EQ(a->stroke->value, "red");
  // A style without entries holds no block, as a new edge's does.
  SharedEdgeStyle empty = EdgeStyle{};
  // Dereferencing a style without a block still gives an object to read, and it is the same one
  // for these empty styles.
  EXPECT_EQ(&*empty, &*SharedEdgeStyle{});
  EXPECT_EQ(&*empty, &*Edge{}.style);
}

TEST(Edge, ArrowsAndDebugID) {
  GraphFixture f;
  Node* table = f.Add(1, 0, 0, 10, 10);
  table->vela_id = f.arena->NewText("users");
  Node* node = f.Add(2, 50, 0, 10, 10);
  node->vela_id = f.arena->NewText("orders");
  Edge* e = f.graph.Connect(table, node);
  struct Case {
    std::string source, target;
    std::string glyph;
  };
  // An empty name and "none" both mean no arrowhead at that end, so "triangle" with an empty
  // target gives "<-".
  for (const Case& c : std::initializer_list<Case>{{"", "", "--"},
                                                   {"none", "arrow", "->"},
                                                   {"triangle", "", "<-"},
                                                   {"arrow", "arrow", "<->"}}) {
    e->source_arrowhead = c.source;
    e->target_arrowhead = c.target;
    EXPECT_EQ(e->DebugID(), "users " + c.glyph + " orders");
  }
  e->source_arrowhead = "none";
  e->target_arrowhead = "arrow";
  e->from_table_column_index = 2;
  e->label = f.NewLabel(label::kUnset, 10, 10, false, "owns");
  // The column index follows the source's name in brackets, and the label's text comes after a
  // colon.
  EXPECT_EQ(e->DebugID(), "users[2] -> orders: owns");
  // Direction.
  EXPECT_TRUE(e->IsDirected());
  DirectedEnds ends = e->DirectedEndpoints();
  EXPECT_EQ(ends.tail, table);
  EXPECT_EQ(ends.head, node);
  e->source_arrowhead = "triangle";
  e->target_arrowhead = "";
  // With an arrowhead at the source alone, the direction is opposite to from and to: the tail is
  // `node` and the head is `table`.
  ends = e->DirectedEndpoints();
  EXPECT_TRUE(ends.ok);
  EXPECT_EQ(ends.tail, node);
  EXPECT_EQ(ends.head, table);
  EXPECT_TRUE(e->IsTargetedTo(table));
  EXPECT_FALSE(e->IsTargetedTo(node));
  e->target_arrowhead = "arrow";
  // Arrowheads at both ends give no single direction, so `ok` is false, as it is for a null edge.
  EXPECT_FALSE(e->DirectedEndpoints().ok);
  EXPECT_FALSE(DirectedEndpoints(nullptr).ok);
  EXPECT_FALSE(IsLoop(nullptr));
  EXPECT_FALSE(IsLoop(e));
  EXPECT_EQ(HierarchyRankWeight(nullptr), 1);
  EXPECT_EQ(e->HierarchyRankWeight(), 1);
  // A weight of 0 is kept as a real value and is not confused with an unset weight, which reads as
  // 1.
  e->SetHierarchyRankWeight(0);
  EXPECT_EQ(e->HierarchyRankWeight(), 0);
}

// Names translation gives are the table's copy, shared by every edge; any
// other name is the edge's own, and every name reads as given.
TEST(Edge, ArrowheadNames) {
  struct Case {
    std::string_view name;
    bool shared, drawn;
  };
  for (const Case& c : std::initializer_list<Case>{{"", false, false},
                                                   {"none", true, false},
                                                   {"triangle", true, true},
                                                   {"unfilled-triangle", true, true},
                                                   {"filled-diamond", true, true},
                                                   {"cf-many-required", true, true},
                                                   {"line", true, true},
                                                   {"Triangle", false, true},
                                                   {"a kind no table lists, long", false, true}}) {
    SCOPED_TRACE(c.name);
    Arrowhead a(c.name);
    // Built by assignment where `a` is built by constructor, so both ways must lead to the same
    // stored name.
    Arrowhead b;
    b = c.name;
    EXPECT_EQ(a.Name(), c.name);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c.name);
    // Only the empty name and "none" count as not drawn. "Triangle" is not the table's spelling,
    // but it is still a drawn arrowhead with its own copy of the name.
    EXPECT_EQ(HasArrowhead(a), c.drawn);
    if (!c.name.empty()) {
      // Equal addresses mean both arrowheads refer to the table's copy; different addresses mean
      // each holds its own.
      EXPECT_EQ(&a.Name() == &b.Name(), c.shared);
    }
    EXPECT_EQ(a.empty(), c.name.empty());
  }
  // Names are compared whole, so a common ending or beginning is not enough. The empty name and
  // "none" stay distinct even though neither is drawn.
  EXPECT_FALSE(Arrowhead("box") == Arrowhead("filled-box"));
  EXPECT_FALSE(Arrowhead("box") == Arrowhead("boxes"));
  EXPECT_FALSE(Arrowhead() == Arrowhead("none"));
}

TEST(Edge, ReconnectMovesOneEnd) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 1, 1);
  Node* b = f.Add(2, 5, 0, 1, 1);
  Node* c = f.Add(3, 9, 0, 1, 1);
  Edge* first = f.graph.Connect(a, b);
  Edge* second = f.graph.Connect(a, b);
  // True moves the `to` end. The parallel edge `second` shows that b's list loses just this edge,
  // and a's list still holds both.
  first->Reconnect(c, true);
  EXPECT_EQ(first->to, c);
  EXPECT_EQ(b->edges, (std::vector<Edge*>{second}));
  EXPECT_EQ(c->edges, (std::vector<Edge*>{first}));
  EXPECT_EQ(a->edges.size(), 2u);
}

TEST(Edge, AxisAlignment) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  // The centres are at y 5 and 5.9, a gap of 0.9. The next step makes the gap exactly 1, which no
  // longer counts as aligned, so the limit is strict.
  Node* b = f.Add(2, 100, 0.9, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  EXPECT_TRUE(e->IsAxisAligned());
  b->MutableCorner().y = 1;
  EXPECT_FALSE(e->IsAxisAligned());
  b->MutableCorner().x = 0.5;
  b->MutableCorner().y = 100;
  EXPECT_TRUE(e->IsAxisAligned());  // centre x within 1
  // Table rows that face each other.
  Node* t1 = f.Add(3, 0, 200, 100, 100);
  t1->SetShape("Table");
  t1->SetNumColumns(3);
  Node* t2 = f.Add(4, 300, 200, 100, 100);
  t2->SetShape("Table");
  t2->SetNumColumns(3);
  Edge* rows = f.graph.Connect(t1, t2);
  rows->from_table_column_index = 1;
  rows->to_table_column_index = 1;
  // The ports sit on the sides that face each other: t1 spans x 0 to 100 and t2 spans 300 to 400,
  // so the ports are at 100 and 300.
  FacingTablePorts ports = rows->FacingTablePortValues(nullptr, nullptr);
  EXPECT_TRUE(ports.source_found && ports.target_found);
  EXPECT_EQ(ports.orientation, geo::Orientation::kLeft);
  EXPECT_EQ(ports.source_x, 100);
  EXPECT_EQ(ports.target_x, 300);
  EXPECT_TRUE(rows->IsAxisAligned());
  // The tables have equal tops and sizes, so equal column indexes lie at the same height and
  // different ones do not.
  rows->to_table_column_index = 2;
  EXPECT_FALSE(rows->IsAxisAligned());
  EXPECT_FALSE(Edge{}.FacingTablePortValues(nullptr, nullptr).source_found);
}

TEST(Edge, StraightRoutesAndSharedEnds) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 1, 1);
  Node* b = f.Add(2, 5, 0, 1, 1);
  Edge* e = f.graph.Connect(a, b);
  f.Route(e, {{0, 0}, {1, 1}, {2, 2}});
  EXPECT_TRUE(e->IsStraight());
  // A deviation of one millionth already makes the route not straight, so the test leaves little
  // tolerance.
  f.Route(e, {{0, 0}, {1, 1}, {2, 2.000001}});
  EXPECT_FALSE(e->IsStraight());
  f.Route(e, {{0, 0}, {3, 7}});
  EXPECT_TRUE(e->IsStraight());
  EXPECT_EQ(*e->SourcePort(), (Point{0, 0}));
  EXPECT_EQ(*e->TargetPort(), (Point{3, 7}));
  // The offsets are 3 and 7, and 9 + 49 = 58.
  EXPECT_EQ(e->Length(), std::sqrt(58.0));
  Edge* other = f.graph.Connect(a, b);
  f.Route(other, {{9, 9}, {4, 4}});
  EXPECT_FALSE(e->HasOverlappingEnd());
  f.Route(other, {{9, 9}, {0, 0}});  // ends where e starts
  EXPECT_TRUE(e->HasOverlappingEnd());
}

TEST(Edge, ReversedArrowheadLabelsLandAtTheDiagramsEnds) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 200, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  f.Route(e, {{10, 5}, {200, 5}});
  Label* source_label = f.NewLabel(label::kUnset, 20, 10, false, "1");
  e->source_arrowhead = "triangle";
  // False asks for the source end. The route runs from x 10 to 200, so a label left of 100 lies in
  // a's half.
  geo::PointRef plain = e->ArrowheadLabelTopLeft(e->points, false, *source_label);
  EXPECT_LT(plain->x, 100);
  e->reversed_for_layout = true;
  geo::PointRef reversed = e->ArrowheadLabelTopLeft(e->points, false, *source_label);
  // Placed on the diagram's own route: the reversed route's target end, which
  // is the engine's source node.
  EXPECT_LT(reversed->x, 100);
  // Builds the expected answer by hand: the points in reverse order, the arrowheads swapped, and
  // the label placed at the target end.
  geo::Route back(e->points.rbegin(), e->points.rend());
  EXPECT_TRUE(geo::Equals(
      reversed, labelgeom::ArrowheadTopLeft(back, true, "", "triangle", std::nullopt, 20, 10)));
  // A stroke width that is no integer is ignored.
  e->style.Mutable().stroke_width = StyleScalar{"wide"};
  EXPECT_TRUE(geo::Equals(reversed, e->ArrowheadLabelTopLeft(e->points, false, *source_label)));
  e->style.Mutable().stroke_width = StyleScalar{"8"};
  EXPECT_TRUE(geo::Equals(e->ArrowheadLabelTopLeft(e->points, false, *source_label),
                          labelgeom::ArrowheadTopLeft(back, true, "", "triangle", 8, 20, 10)));
}

TEST(Edge, BoundingBoxValues) {
  GraphFixture f;
  Edge* e = f.graph.Connect(f.Add(1, 0, 0, 1, 1), f.Add(2, 5, 0, 1, 1));
  RouteExtent empty = e->BoundingBoxValues();
  // Without a route the extent is inverted, from plus infinity to minus infinity, so merging it by
  // min and max changes nothing.
  EXPECT_EQ(empty.min_x, std::numeric_limits<double>::infinity());
  EXPECT_EQ(empty.max_y, -std::numeric_limits<double>::infinity());
  f.Route(e, {{0.4, 10}, {100.5, 10}});
  RouteExtent route = e->BoundingBoxValues();
  // Bounds are widened to whole numbers: 0.4 goes down to 0 and 100.5 goes up to 101.
  EXPECT_EQ(route.min_x, 0);
  EXPECT_EQ(route.max_x, 101);
  e->label = f.NewLabel(label::kInsideMiddleCenter, 20, 10, false);
  e->label_percentage = 0.5;
  RouteExtent labelled = e->BoundingBoxValues();
  // The label is centred on a flat route at y 10, so it widens the extent both above and below.
  EXPECT_LT(labelled.min_y, 10);
  EXPECT_GT(labelled.max_y, 10);
}

TEST(Edge, ShortRoutesPlaceNoLabels) {
  GraphFixture f;
  Edge* e = f.graph.Connect(f.Add(1, 0, 0, 1, 1), f.Add(2, 5, 0, 1, 1));
  e->label = f.NewLabel(label::kInsideMiddleCenter, 20, 10, false);
  e->target_arrowhead_label = f.NewLabel(label::kUnset, 20, 10, false);
  e->target_arrowhead = "triangle";
  f.Route(e, {{40, 40}});
  EXPECT_FALSE(e->LabelTopLeft(label::kInsideMiddleCenter, 20, 10));
  EXPECT_FALSE(e->ArrowheadLabelTopLeft(e->points, true, *e->target_arrowhead_label));
  RouteExtent single = e->BoundingBoxValues();  // the point alone, not the origin
  EXPECT_EQ(single.min_x, 40);
  EXPECT_EQ(single.max_y, 40);
  // A null point adds no usable second point: the label still has no place, and the extent stays
  // at the single real point.
  e->points.push_back(nullptr);
  EXPECT_FALSE(e->LabelTopLeft(label::kInsideMiddleCenter, 20, 10));
  EXPECT_EQ(e->BoundingBoxValues().min_y, 40);
}

TEST(Edge, CandidateRejections) {
  EXPECT_TRUE(IsCandidateRejection(ErrInvalidLayoutCandidate));
  // The wrapped error is recognised through %w. The next line shows that matching text alone is
  // not enough, since a newly made error has a different identity.
  EXPECT_TRUE(IsCandidateRejection(base::Errorf("swap: %w", ErrCandidateDidNotImprove)));
  EXPECT_FALSE(IsCandidateRejection(base::Error::New("invalid layout candidate")));
  EXPECT_FALSE(IsCandidateRejection(base::Error()));
}

}  // namespace
}  // namespace vela::layoutgraph
