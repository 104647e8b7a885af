/*
 * Covers the node record and what the layout derives from it: arena storage, shape, near sets,
 * nesting, the decorated footprint, required spacing, moves and fitting around children. Nodes
 * come either from an Arena, which leaves them without a position, or from the fixture, which also
 * places them and links them to a container. Several results depend on state around the node, such
 * as its siblings, its edges or its cluster's vessel, so the setup order within a case matters.
 * Failure takes different forms too: some calls return an error or a flag where others throw.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using geo::Orientation;

using NodeFixture = fixture::GraphFixture;

// Points, nodes and edges never move once made, across the arena's
// chunks; nodes and edges are numbered in making order (nodes up to the
// last 16-bit place).
TEST(Arena, RecordsKeepTheirPlacesAndNumbers) {
  Arena arena;
  std::vector<geo::PointRef> points;
  std::vector<const geo::Point*> addresses;
  for (int i = 0; i < 20000; ++i) {
    points.push_back(arena.NewPoint(i, -i));
    addresses.push_back(points.back().get());
  }
  EXPECT_EQ(arena.PointCount(), 20000u);
  for (int i = 0; i < 20000; ++i) {
    // Compares with the address noted when the point was made, so a store that moved its records
    // while growing would be caught here.
    ASSERT_EQ(points[static_cast<size_t>(i)].get(), addresses[static_cast<size_t>(i)]);
    ASSERT_EQ(points[static_cast<size_t>(i)]->x, i);
    ASSERT_EQ(points[static_cast<size_t>(i)]->y, -i);
  }
  // A set drops duplicates, so equal sizes show that no two points were given the same slot.
  std::set<const geo::Point*> distinct(addresses.begin(), addresses.end());
  EXPECT_EQ(distinct.size(), addresses.size());

  // More nodes than 16 bits can number. Past the limit every node carries kNoArenaIndex, so that
  // value identifies no single node.
  for (int64_t i = 0; i < 70000; ++i) {
    Node* n = arena.NewNode(i + 1, 1, 1);
    uint16_t want = i < Node::kNoArenaIndex ? static_cast<uint16_t>(i) : Node::kNoArenaIndex;
    ASSERT_EQ(n->arena_index, want) << i;
    // Node records must start on a 64-byte boundary, in every chunk.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(n) % 64, 0u);
  }
  // Edges have a counter of their own, which starts at 0 although 70000 nodes exist.
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(arena.NewEdge()->arena_index, i);
}

TEST(Node, NewNodeStartsUnplacedSquare) {
  Arena arena;
  Node* n = arena.NewNode(7, 100, 40);
  EXPECT_EQ(n->id, 7);
  EXPECT_EQ(n->box.width, 100);
  EXPECT_EQ(n->box.height, 40);
  EXPECT_FALSE(n->box.top_left);
  EXPECT_TRUE(n->edges.empty());
  EXPECT_EQ(n->nears, nullptr);  // made by the first near
  EXPECT_EQ(n->shape_type, nodeshape::Kind::kSquare);
  EXPECT_EQ(n->ShapeType(), "Square");
  // The shape reads the node's own box.
  EXPECT_EQ(n->shape.GetBox().get(), &n->box);
}

TEST(Node, ShapeAndColumns) {
  Arena arena;
  Node* n = arena.NewNode(1, 10, 10);
  n->SetShape("Circle");
  EXPECT_EQ(n->shape_type, nodeshape::Kind::kCircle);
  // The column count is taken by tables alone; on a circle it stays 0.
  n->SetNumColumns(3);
  EXPECT_EQ(n->NumColumns(), 0);
  // Shape names are case-sensitive, and an unknown one keeps the previous shape instead of falling
  // back to a default.
  n->SetShape("circle");  // unknown: unchanged
  EXPECT_EQ(n->shape_type, nodeshape::Kind::kCircle);
  n->SetShape("Table");
  n->SetNumColumns(3);
  EXPECT_EQ(n->NumColumns(), 3);
  EXPECT_TRUE(n->IsTable());
  // Replacing the shape must not detach it from the node's box, or later moves and resizes would
  // be missed.
  EXPECT_EQ(n->shape.GetBox().get(), &n->box);
}

TEST(Node, NearsAreSymmetric) {
  Arena arena;
  Node* a = arena.NewNode(1, 10, 10);
  Node* b = arena.NewNode(2, 10, 10);
  // A node itself and null are ignored before the set is created, so no empty set is left behind.
  a->AddNear(a);
  a->AddNear(nullptr);
  EXPECT_EQ(a->nears, nullptr);  // neither is a near
  a->AddNear(b);
  EXPECT_TRUE(a->nears->contains(b));
  // Adding from one side also creates the set of the other, which had none until now.
  ASSERT_TRUE(b->nears);
  EXPECT_TRUE(b->nears->contains(a));
}

// A near set answers as a list in insertion order does, short (searched
// entry by entry) and long (indexed), in an arena and on the heap, and its
// copies and moves keep the entries and their order.
TEST(NearSet, AgreesWithAnInsertionOrderedList) {
  Arena arena;
  std::vector<Node*> nodes;
  for (int i = 0; i < 60; ++i) nodes.push_back(arena.NewNode(i + 1, 1, 1));
  nodes.push_back(nullptr);  // the walks refuse it; the set keeps it
  // The seed is fixed, so a failing step number can be reproduced.
  std::mt19937_64 rng(7);
  // A null storage selects the heap.
  for (ListStorage* storage : {&arena.Lists(), static_cast<ListStorage*>(nullptr)}) {
    std::unique_ptr<NearSet> set = NearSet::New(storage);
    std::vector<Node*> want;
    for (int op = 0; op < 3000; ++op) {
      // The first half draws from all entries, null included, and makes the set grow. The second
      // half works on the first 24 alone, so the same entries are erased and inserted again and
      // again.
      Node* n = nodes[rng() % (op < 1500 ? nodes.size() : 24)];
      bool listed = std::find(want.begin(), want.end(), n) != want.end();
      switch (rng() % 4) {
        case 0:
        case 1: {
          auto [at, made] = set->insert(n);
          ASSERT_EQ(made, !listed) << op;
          // The iterator points at the entry whether it was just made or already there.
          ASSERT_EQ(*at, n) << op;
          if (!listed) want.push_back(n);
          break;
        }
        case 2:
          ASSERT_EQ(set->erase(n), listed ? 1u : 0u) << op;
          // Erasing keeps the order of the rest, and an entry inserted again later goes to the
          // end.
          if (listed) want.erase(std::find(want.begin(), want.end(), n));
          break;
        default:
          ASSERT_EQ(set->contains(n), listed) << op;
          ASSERT_EQ(set->count(n), listed ? 1u : 0u) << op;
      }
      // Compares the whole order after each step, since a lookup could still be right when the
      // sequence is not.
      ASSERT_EQ(std::vector<Node*>(set->begin(), set->end()), want) << op;
      ASSERT_EQ(set->size(), want.size());
      if (op % 500 == 0) {
        NearSet copy = *set;
        EXPECT_EQ(std::vector<Node*>(copy.begin(), copy.end()), want);
        NearSet moved = std::move(copy);
        EXPECT_EQ(std::vector<Node*>(moved.begin(), moved.end()), want);
        // The lookups are asked as well as the walk, because a long set keeps an index that has to
        // follow the entries.
        for (Node* m : want) EXPECT_TRUE(moved.contains(m));
        NearSet assigned;
        assigned = moved;
        EXPECT_EQ(assigned.size(), want.size());
        *set = assigned;  // onto itself, by value
        EXPECT_EQ(std::vector<Node*>(set->begin(), set->end()), want);
      }
    }
    // After clearing, a lookup must miss too, not just the size be zero.
    set->clear();
    EXPECT_TRUE(set->empty());
    EXPECT_FALSE(set->contains(nodes[0]));
  }
}

TEST(Node, DebugIDAndLevel) {
  NodeFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* inner = f.Add(2, 10, 10, 20, 20, outer);
  EXPECT_EQ(DebugID(nullptr), "nil");
  EXPECT_EQ(inner->DebugID(), "2");
  // The text id takes precedence over the number once it is set.
  inner->vela_id = f.arena->NewText("a.b");
  EXPECT_EQ(inner->DebugID(), "a.b");
  EXPECT_EQ(Nodes{}.DebugID(), "[]");
  EXPECT_EQ((Nodes{outer, nullptr, inner}).DebugID(), "[1, nil, a.b]");
  EXPECT_EQ(Level(nullptr), 0);
  // The level counts the node itself, so a top-level node has 1 and null has 0.
  EXPECT_EQ(outer->Level(), 1);
  EXPECT_EQ(inner->Level(), 2);
  // A member of a cluster whose vessel sits at the top level has level 1.
  Node* vessel = f.Add(3, 0, 0, 10, 10);
  Cluster* cluster = f.arena->NewCluster();
  cluster->vessel = vessel;
  cluster->arrangement = kRowArrangement;
  // Made by the arena and linked by hand, since a member is reached through its cluster and not as
  // an ordinary child of the container.
  Node* member = f.arena->NewNode(4, 5, 5);
  member->cluster = cluster;
  member->container = outer;
  cluster->nodes = {member};
  // The flag on the vessel and the entry in the graph's cluster map describe the same link and are
  // set together.
  vessel->is_cluster_vessel = true;
  (*f.graph.clusters)[vessel] = cluster;
  EXPECT_EQ(member->Level(), 1);
  // The two parents differ on purpose: ownership follows the vessel, which has no container, while
  // ancestry follows the member's own container field.
  EXPECT_EQ(member->OwningContainer(), nullptr);
  EXPECT_EQ(member->AncestryParent(), outer);
  EXPECT_EQ(vessel->DebugID(), "Cluster vessel of: [4]; Arrangement: Row");
}

TEST(Node, NestingCycleIsAnInternalFault) {
  Arena arena;
  Node* a = arena.NewNode(1, 1, 1);
  Node* b = arena.NewNode(2, 1, 1);
  a->container = b;
  b->container = a;
  // Following containers from either node would go round forever, so the walk has to detect the
  // loop and throw.
  EXPECT_THROW(a->Level(), panic::InvariantViolation);
  // A null ancestor is not met on the way up, so this walk too runs into the cycle.
  EXPECT_THROW(IsAncestryAncestorOrSelf(nullptr, a), panic::InvariantViolation);
}

TEST(Node, FootprintDecorationsAndRounding) {
  NodeFixture f;
  Node* n = f.Add(1, 10, 20, 30.4, 10.5);
  Extent rounded = n->BoundingBoxValues(nullptr, true);
  // Rounding is to the nearest whole: 10 + 30.4 = 40.4 gives 40, and 20 + 10.5 = 30.5 gives 31.
  EXPECT_EQ(rounded.right, 40);
  EXPECT_EQ(rounded.bottom, 31);
  Extent plain = n->BoundingBoxValues(nullptr, false);
  EXPECT_DOUBLE_EQ(plain.right, 40.4);
  EXPECT_DOUBLE_EQ(plain.bottom, 30.5);

  struct Case {
    nodeshape::Kind kind;
    bool is_3d, multiple;
    double top, right;
  };
  // Decorations grow the footprint at the top and right alone. With both set, the larger reach
  // wins instead of the sum: 15, not 25.
  for (const Case& c :
       std::initializer_list<Case>{{nodeshape::Kind::kHexagon, true, false, -7, 115},
                                   {nodeshape::Kind::kSquare, true, false, -15, 115},
                                   {nodeshape::Kind::kSquare, false, true, -10, 110},
                                   {nodeshape::Kind::kSquare, true, true, -15, 115}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Node* d = f.Add(2, 0, 0, 100, 50);
    d->SetShape(nodeshape::String(c.kind));
    d->is_3d = c.is_3d;
    d->is_multiple = c.multiple;
    Extent e = d->BoundingBoxValues(nullptr, true);
    EXPECT_EQ(e.top, c.top);
    EXPECT_EQ(e.right, c.right);
    EXPECT_EQ(e.left, 0);
    EXPECT_EQ(e.bottom, 50);
  }
  Node* loops = f.Add(3, 0, 0, 10, 10);
  // Loops push out the side they sit on: left to 0 - 4, bottom to 10 + 6.
  loops->loop_offsets = {{Orientation::kLeft, 4}, {Orientation::kBottom, 6}};
  Extent e = loops->BoundingBoxValues(nullptr, true);
  EXPECT_EQ(e.left, -4);
  EXPECT_EQ(e.bottom, 16);
}

TEST(LoopOffsets, CopiesAreDeepAndSidesStayOrdered) {
  LoopOffsets a;
  EXPECT_TRUE(a.empty());
  // Searching an empty object must answer end without any stored map to search.
  EXPECT_EQ(a.find(Orientation::kTop), a.end());
  // Right is written before top, yet iteration begins with top: the order is that of the sides,
  // not of insertion.
  a[Orientation::kRight] = 8;
  a[Orientation::kTop] = 2;
  LoopOffsets b = a;
  // Changes to the copy must not show in a, which is compared below with its first values.
  b[Orientation::kTop] = 5;
  b.erase(Orientation::kRight);
  EXPECT_EQ(a.map(), (LoopOffsets::Map{{Orientation::kTop, 2}, {Orientation::kRight, 8}}));
  EXPECT_EQ(b.map(), (LoopOffsets::Map{{Orientation::kTop, 5}}));
  EXPECT_EQ(a.begin()->first, Orientation::kTop);
  EXPECT_EQ(a.find(Orientation::kRight)->second, 8);
  a = LoopOffsets::Map{};
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.size(), 0u);
  // Emptying a leaves the copy as it was.
  EXPECT_FALSE(b.empty());
  LoopOffsets moved = std::move(b);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved == LoopOffsets({{Orientation::kTop, 5}}));
}

TEST(Node, OutsideCaptionGapDependsOnNeighbours) {
  NodeFixture f;
  Node* n = f.Add(1, 100, 100, 20, 20);
  n->label = f.NewLabel(label::kOutsideLeftMiddle, 40, 10, true);
  geo::PointRef p = n->LabelTopLeft(label::kOutsideLeftMiddle, 40, 10);
  Nodes alone{n};
  // Alone in the list, the caption gets a gap of 5, and the edge is rounded down so that the box
  // still covers it.
  EXPECT_EQ(n->BoundingBoxValues(&alone, true).left, std::floor(p->x - 5));
  // A node on the caption's side raises the gap to 10. The answer thus depends on the list passed
  // in, not on the node alone.
  Node* left = f.Add(2, 0, 100, 10, 10);
  Nodes both{n, left};
  EXPECT_EQ(n->BoundingBoxValues(&both, true).left, std::floor(p->x - 10));
  EXPECT_EQ(n->BoundingBoxValues(nullptr, true).left, 100);  // no list: caption ignored
}

TEST(Node, IconSizes) {
  Arena arena;
  struct Case {
    double w, h;
    label::Position p;
    double want;
  };
  // Outside, the size is half the shorter side, kept between 32 and 64 but no larger than that
  // side. So 200x100 gives 50, 40 gives 32 instead of 20, 20 gives 20, and 400 gives 64. Inside,
  // the centre takes plain half of 40, while the corner gets 30.
  for (const Case& c : std::initializer_list<Case>{{200, 100, label::kOutsideTopLeft, 50},
                                                   {40, 40, label::kOutsideTopLeft, 32},
                                                   {20, 20, label::kOutsideTopLeft, 20},
                                                   {400, 400, label::kOutsideTopLeft, 64},
                                                   {40, 40, label::kInsideMiddleCenter, 20},
                                                   {40, 40, label::kInsideTopLeft, 30}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << int(c.p));
    Node* n = arena.NewNode(1, c.w, c.h);
    n->SetTopLeft(arena.NewPoint(0, 0));
    EXPECT_EQ(n->IconSize(c.p), c.want);
  }
}

TEST(Node, OutsideIconReserve) {
  NodeFixture f;
  Node* container = f.Add(1, 0, 0, 400, 400);
  Node* only = f.Add(2, 10, 10, 200, 100, container);
  only->InitIcon();
  only->icon->position = label::kOutsideTopLeft;
  // While the position may still change, the greatest icon size is reserved.
  EXPECT_EQ(only->OutsideIconReserve(), 64);  // not fixed
  only->icon->FixPosition();
  // Half of the shorter side, 100, is 50. This exact reserve needs both a fixed position and no
  // sibling.
  EXPECT_EQ(only->OutsideIconReserve(), 50);  // the only child: its icon size
  f.Add(3, 300, 300, 10, 10, container);
  EXPECT_EQ(only->OutsideIconReserve(), 64);
}

TEST(Node, UpdateSpacing) {
  NodeFixture f;
  Node* n = f.Add(1, 0, 0, 100, 100);
  n->label = f.NewLabel(label::kOutsideTopCenter, 40, 12, true);
  n->UpdateSpacing();
  // The caption height of 12 plus 10.
  EXPECT_EQ(n->margin.top, 22);
  n->label->position = label::kInsideMiddleLeft;
  n->UpdateSpacing();
  // An inside caption claims padding instead of margin, here its width of 40 plus 10.
  EXPECT_EQ(n->padding.left, 50);
  n->label->position = label::kInsideMiddleCenter;  // claims nothing
  // The padding of 50 from the previous call is still there and must survive: a centred caption
  // neither adds room nor resets it.
  Spacing before_margin = n->margin, before_padding = n->padding;
  n->UpdateSpacing();
  EXPECT_EQ(n->margin, before_margin);
  EXPECT_EQ(n->padding, before_padding);
  n->InitIcon();
  n->icon->position = label::kInsideBottomRight;
  n->icon->FixPosition();
  n->UpdateSpacing();
  // The icon claims 64 plus 10.
  EXPECT_EQ(n->padding.bottom, 74);

  Node* d3 = f.Add(2, 0, 0, 10, 10);
  d3->is_3d = true;
  d3->UpdateSpacing();
  // Two calls give 15 + 15 = 30. Calling again on a node that already has its spacing therefore
  // makes it grow.
  d3->UpdateSpacing();  // added, not assigned
  EXPECT_EQ(d3->margin.top, 30);
  EXPECT_EQ(d3->margin.right, 30);
  Node* hex = f.Add(3, 0, 0, 10, 10);
  hex->SetShape("Hexagon");
  hex->is_3d = true;
  hex->UpdateSpacing();
  // A hexagon reaches up by 7 instead of 15, matching its footprint.
  EXPECT_EQ(hex->margin.top, 7);
  Node* stack = f.Add(4, 0, 0, 10, 10);
  stack->is_multiple = true;
  stack->UpdateSpacing();
  EXPECT_EQ(stack->margin.top, 10);
  EXPECT_EQ(stack->margin.right, 10);
}

TEST(Node, OrientationOfBoxes) {
  NodeFixture f;
  Node* other = f.Add(1, 100, 100, 50, 50);
  struct Case {
    double x, y;
    Orientation want;
  };
  // The other box covers 100 to 150 on both axes. Clear of it on both axes gives a corner, on one
  // axis a side. The last two touch it, at x = 100 and x = 150, and touching gives no orientation.
  for (const Case& c : std::initializer_list<Case>{{0, 0, Orientation::kTopLeft},
                                                   {200, 0, Orientation::kTopRight},
                                                   {110, 0, Orientation::kTop},
                                                   {0, 200, Orientation::kBottomLeft},
                                                   {200, 200, Orientation::kBottomRight},
                                                   {110, 200, Orientation::kBottom},
                                                   {200, 110, Orientation::kRight},
                                                   {0, 110, Orientation::kLeft},
                                                   {60, 110, Orientation::kNone},
                                                   {150, 110, Orientation::kNone}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Node* n = f.Add(2, c.x, c.y, 40, 40);
    EXPECT_EQ(n->Orientation(*other), c.want);
  }
  Node* unplaced = f.arena->NewNode(3, 1, 1);
  // Without a position the answer is none, not a fault.
  EXPECT_EQ(unplaced->Orientation(*other), Orientation::kNone);
}

TEST(Node, RequiredSpacing) {
  NodeFixture f;
  Node* a = f.Add(1, 0, 0, 50, 50);
  Node* b = f.Add(2, 200, 0, 50, 50);
  // The base spacing for two nodes without an edge between them.
  EXPECT_EQ(a->DeltaToCounted(b, a->box.top_left.get()).spacing, 20);
  Edge* e = f.graph.Connect(a, b);
  e->min_width = 40;
  e->min_height = 30;
  Delta joined = a->DeltaToCounted(b, a->box.top_left.get());
  EXPECT_EQ(joined.spacing, 60);
  // Reports how many edges were looked at, beside the spacing itself.
  EXPECT_EQ(joined.counted, 1);
  // An edge's width limit acts when the nodes lie side by side, its height limit when one is above
  // the other. 200 thus replaces 60 in the first direction alone.
  e->min_width = 200;
  EXPECT_EQ(a->DeltaTo(*b, *a->box.top_left), 200);  // left of b
  geo::Point above{200, -200};
  EXPECT_EQ(a->DeltaTo(*b, above), 60);  // above b: the vertical clearance
  // Cleared first, since a width of 200 would hide the table's own 120.
  e->min_width = 0;
  b->SetShape("Table");
  EXPECT_EQ(a->DeltaTo(*b, *a->box.top_left), 120);
  EXPECT_EQ(a->DeltaTo(*b, above), 60);
  // Right of b and above it, so both directions apply.
  geo::Point corner{400, -200};
  EXPECT_EQ(a->DeltaTo(*b, corner), 60);  // the smaller of 120 and 60
  // Facing margins add up; loops add room.
  Node* c = f.Add(3, 0, 300, 50, 50);
  Node* d = f.Add(4, 200, 300, 50, 50);
  c->margin.right = 15;
  d->margin.left = 12;
  // 15 + 12 = 27, which exceeds the base spacing of 20.
  EXPECT_EQ(c->DeltaTo(*d, *c->box.top_left), 27);
  // Margins are reset so that the loop's share shows by itself.
  c->margin = {};
  d->margin = {};
  d->loop_offsets[Orientation::kLeft] = 30.7;
  // The spacing is a whole number, so the fraction of 20 + 30.7 is dropped.
  EXPECT_EQ(c->DeltaTo(*d, *c->box.top_left), 50);
}

// A margin is zero when every side compares equal to 0: -0 is, the
// smallest subnormal and NaN of either sign are not.
TEST(Node, ZeroMarginOfEitherSign) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double tiny = std::numeric_limits<double>::denorm_min();
  for (double v : {0.0, -0.0, tiny, -tiny, 1.0, -1.0, nan, -nan,
                   std::numeric_limits<double>::infinity(), -0.5e308}) {
    for (int side = 0; side < 4; ++side) {
      SCOPED_TRACE(testing::Message() << v << " on side " << side);
      Spacing s;
      // Sets one side at a time, so a check that skipped a side would fail for it.
      double* sides[] = {&s.top, &s.bottom, &s.left, &s.right};
      *sides[side] = v;
      // Comparison with 0 is true for -0 and false for NaN, which a test of the raw bits would get
      // wrong for -0.
      EXPECT_EQ(s.IsZero(), v == 0);
    }
  }
  EXPECT_TRUE((Spacing{-0.0, -0.0, -0.0, -0.0}.IsZero()));
  // A margin of -0 asks for no room beyond the plain spacing.
  NodeFixture f;
  Node* a = f.Add(1, 0, 0, 50, 50);
  Node* b = f.Add(2, 200, 0, 50, 50);
  a->margin = {-0.0, -0.0, -0.0, -0.0};
  EXPECT_EQ(a->DeltaTo(*b, *a->box.top_left), 20);
}

// The bound is what the spacing can reach and never less, wherever the
// partner lies; loops and margins give no bound.
TEST(Node, SpacingBoundIsTheMostTheSpacingAsks) {
  struct Case {
    const char* name;
    int64_t min_width, min_height;  // of an edge a -> b; -1: no edge
    bool table, loops, margin;
    int64_t bound;
  };
  // An edge raises the spacing from 20 to 60, and a larger width or height limit replaces that. A
  // table asks for 120 with or without an edge. A bound of -1 means that none can be given.
  for (const Case& c : std::initializer_list<Case>{
           {"unjoined", -1, -1, false, false, false, 20},
           {"joined", 0, 0, false, false, false, 60},
           {"joined, wide edge", 90, 0, false, false, false, 90},
           {"joined, tall edge", 0, 130, false, false, false, 130},
           {"table", -1, -1, true, false, false, 120},
           {"joined table", 0, 0, true, false, false, 120},
           {"loops", -1, -1, false, true, false, -1},
           {"margin", 0, 0, false, false, true, -1},
       }) {
    SCOPED_TRACE(c.name);
    NodeFixture f;
    Node* a = f.Add(1, 0, 0, 50, 50);
    Node* b = f.Add(2, 200, 100, 50, 50);
    if (c.min_width >= 0) {
      Edge* e = f.graph.Connect(a, b);
      e->min_width = c.min_width;
      e->min_height = c.min_height;
    }
    if (c.table) b->shape_type = nodeshape::Kind::kTable;
    if (c.loops) b->loop_offsets[Orientation::kLeft] = 10;
    if (c.margin) a->margin.right = 5;
    // Gathers what a's edges can ask for, apart from any partner, and is then handed to the bound.
    EdgeSpacing edges = a->EdgeSpacingBound();
    EXPECT_TRUE(edges.complete);
    int64_t bound = a->SpacingBound(*b, edges);
    EXPECT_EQ(bound, c.bound);
    // Reached at some point of the nine around b, never passed.
    int64_t most = 0;
    // Three columns by three rows around b at (200, 100), so side-by-side, stacked and diagonal
    // positions all occur. The tall edge, for example, shows its 130 when a is above or below.
    for (double x : {-100.0, 200.0, 400.0}) {
      for (double y : {-100.0, 100.0, 300.0}) {
        geo::Point at{x, y};
        most = std::max(most, a->DeltaToCounted(b, &at).spacing);
      }
    }
    // With no bound there is nothing to compare the maximum with.
    if (bound >= 0) {
      EXPECT_EQ(most, bound);
    }
  }
  // An incomplete edge: DeltaToCounted fails for every partner.
  NodeFixture f;
  Node* a = f.Add(1, 0, 0, 50, 50);
  Node* b = f.Add(2, 200, 0, 50, 50);
  // An edge with a missing end is reported through the complete flag, which must be checked before
  // the bound is used.
  f.graph.Connect(a, b)->to = nullptr;
  EXPECT_FALSE(a->EdgeSpacingBound().complete);
}

TEST(Node, RequiredSpacingRefusesIncompleteInput) {
  NodeFixture f;
  Node* a = f.Add(1, 0, 0, 50, 50);
  Node* b = f.Add(2, 200, 0, 50, 50);
  // The counted form returns its failure in the result, while DeltaTo turns the same failure into
  // a throw.
  Delta missing = a->DeltaToCounted(nullptr, a->box.top_left.get());
  EXPECT_EQ(missing.error.Message(),
            "layout invariant violated: spacing check received incomplete nodes");
  // Callers can match the kind of error without comparing its text.
  EXPECT_TRUE(base::Is(missing.error, invariant::ErrInvariantViolated));
  EXPECT_EQ(a->DeltaToCounted(b, nullptr).counted, 0);
  f.graph.Connect(a, b);
  // The sound edge comes first, so the walk gets past it before it meets the broken one. The count
  // of 2 includes the broken edge.
  Edge* broken = f.graph.Connect(a, b);
  broken->to = nullptr;
  Delta incomplete = a->DeltaToCounted(b, a->box.top_left.get());
  EXPECT_EQ(incomplete.error.Message(),
            "layout invariant violated: spacing check encountered an incomplete edge");
  EXPECT_EQ(incomplete.counted, 2);
  EXPECT_THROW(a->DeltaTo(*b, *a->box.top_left), panic::InvariantViolation);
}

TEST(Node, MovesMirrorAndTranspose) {
  NodeFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* inner = f.Add(2, 10, 10, 20, 20, outer);
  Node* innermost = f.Add(3, 12, 12, 5, 5, inner);
  // Kept to show that a move changes the existing point. A replaced point would leave other
  // holders of the old one behind.
  geo::Point* inner_point = inner->box.top_left.get();
  outer->MoveWithChildren(5, -5);
  EXPECT_EQ(*outer->box.top_left, (geo::Point{5, -5}));
  EXPECT_EQ(*inner->box.top_left, (geo::Point{15, 5}));
  // The shift reaches grandchildren as well: (12, 12) becomes (17, 7).
  EXPECT_EQ(*innermost->box.top_left, (geo::Point{17, 7}));
  EXPECT_EQ(inner->box.top_left.get(), inner_point);  // moved in place
  // Already at that place, so the shift is zero and the children stay.
  outer->MoveAbsWithChildren(5, -5);
  EXPECT_EQ(*inner->box.top_left, (geo::Point{15, 5}));
  // The target is turned into a shift of (-5, 5), which brings the innermost node back to (12,
  // 12).
  outer->MoveAbsWithChildren(0, 0);
  EXPECT_EQ(*innermost->box.top_left, (geo::Point{12, 12}));

  Node* m = f.Add(4, 10, 0, 30, 10);
  m->Mirror(true, false);
  // The old right edge, 10 + 30, becomes the new left edge with its sign changed.
  EXPECT_EQ(m->box.top_left->x, -40);
  Node* looped = f.Add(5, 10, 0, 30, 10);
  looped->loop_offsets = {{Orientation::kLeft, 5}, {Orientation::kRight, 8}};
  looped->Mirror(true, false);
  // The right loop is 3 larger than the left one, which moves the mirrored box from -40 to -43.
  EXPECT_EQ(looped->box.top_left->x, -43);

  Node* t = f.Add(6, 1, 2, 30, 10);
  t->padding = {1, 2, 3, 4};
  t->margin = {5, 6, 7, 8};
  // Swaps x with y, width with height, and the first pair of sides with the second. Doing it twice
  // restores everything, which the checks below rely on.
  t->Transpose();
  EXPECT_EQ(*t->box.top_left, (geo::Point{2, 1}));
  EXPECT_EQ(t->box.width, 10);
  EXPECT_EQ(t->padding, (Spacing{3, 4, 1, 2}));
  t->Transpose();
  EXPECT_EQ(*t->box.top_left, (geo::Point{1, 2}));
  EXPECT_EQ(t->padding, (Spacing{1, 2, 3, 4}));
  EXPECT_EQ(t->margin, (Spacing{5, 6, 7, 8}));

  Node* pad = f.Add(7, 0, 0, 10, 10);
  pad->PadLabelCandidate(5);
  EXPECT_EQ(*pad->box.top_left, (geo::Point{-5, -5}));
  // The padding is added on both sides, 10 + 2 * 5, so the node stays centred where it was.
  EXPECT_EQ(pad->box.width, 20);
}

// The four rarely set values: each is set, read and cleared on its own;
// clearing a value of a node that never had one makes no block, and the
// block goes once its last value is cleared or taken from a node without one.
TEST(Node, RarelySetValuesAreSetAndClearedOneByOne) {
  struct Case {
    const char* name;
    void (*set)(Node&);
    void (*clear)(Node&);
    bool in_block;  // whether the value set is kept in the block
  };
  // Lists the values in the same order as the first four cases, so a case's index is also its
  // place here.
  auto present = [](const Node& n) {
    return std::vector<bool>{n.FontSize().has_value(), n.Paint().has_value(),
                             n.DesiredWidth().has_value(), n.DesiredHeight().has_value()};
  };
  const std::vector<Case> cases = {
      {"font size", [](Node& n) { n.SetFontSize(14); },
       [](Node& n) { n.SetFontSize(std::nullopt); }, false},
      {"paint",
       [](Node& n) {
         n.SetPaint(StepPaint{3, -2, true});
       },
       [](Node& n) { n.SetPaint(std::nullopt); }, true},
      {"desired width", [](Node& n) { n.SetDesiredWidth(120.5); },
       [](Node& n) { n.SetDesiredWidth(std::nullopt); }, true},
      {"desired height", [](Node& n) { n.SetDesiredHeight(0); },
       [](Node& n) { n.SetDesiredHeight(std::nullopt); }, true},
      {"font size past the record", [](Node& n) { n.SetFontSize(1 << 20); },
       [](Node& n) { n.SetFontSize(std::nullopt); }, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Arena arena;
    Node* n = arena.NewNode(1, 10, 10);
    // Clearing first shows that an absent value can be cleared without creating the block.
    cases[i].clear(*n);  // absent stays absent
    EXPECT_EQ(present(*n), std::vector<bool>(4, false));
    EXPECT_FALSE(n->HoldsRareBlock());
    cases[i].set(*n);
    std::vector<bool> want(4, false);
    // The fifth case is the font size again, stored in the block because it is too large, so it
    // maps back to place 0.
    want[i % 4] = true;
    EXPECT_EQ(present(*n), want);
    EXPECT_EQ(n->HoldsRareBlock(), cases[i].in_block);
    // Another value set and cleared leaves this one, and the block as it was.
    const Case& other = cases[(i + 1) % 4];
    // The next case is always a different value; for the fifth it is paint, not the font size.
    // Setting paint may create the block, and clearing it must remove the block only if nothing
    // else is in it.
    other.set(*n);
    other.clear(*n);
    EXPECT_EQ(present(*n), want);
    EXPECT_EQ(n->HoldsRareBlock(), cases[i].in_block);
    cases[i].clear(*n);
    EXPECT_EQ(present(*n), std::vector<bool>(4, false));
    EXPECT_FALSE(n->HoldsRareBlock());
  }
  Arena arena;
  Node* n = arena.NewNode(1, 10, 10);
  n->SetFontSize(9);
  n->SetPaint(StepPaint{7, 8, false});
  n->SetDesiredWidth(30);
  n->SetDesiredHeight(40);
  EXPECT_EQ(*n->FontSize(), 9);
  EXPECT_EQ(n->Paint(), (StepPaint{7, 8, false}));
  EXPECT_EQ(*n->DesiredWidth(), 30);
  EXPECT_EQ(*n->DesiredHeight(), 40);
  // Taking a node's values takes all four, absent ones included.
  Node* plain = arena.NewNode(2, 10, 10);
  // The source has none of the values, so the copy erases all four and gives up the block.
  n->CopyRareFields(*plain);
  EXPECT_EQ(present(*n), std::vector<bool>(4, false));
  EXPECT_FALSE(n->HoldsRareBlock());
  plain->SetDesiredHeight(5);
  n->CopyRareFields(*plain);
  EXPECT_EQ(present(*n), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(n->HoldsRareBlock());
  // A later change of the source must not reach the taker, which still reads 5.
  plain->SetDesiredHeight(6);
  EXPECT_EQ(*n->DesiredHeight(), 5);

  // Font sizes past what the record holds itself read back whole, each
  // set replacing the last wherever it was kept, and are taken alike.
  for (int64_t size : {int64_t{-32768}, int64_t{32767}, int64_t{32768}, int64_t{-40000},
                       int64_t{1} << 40, int64_t{12}}) {
    SCOPED_TRACE(size);
    Node* sized = arena.NewNode(3, 10, 10);
    // Starts with a size too large for the record, so a small one that follows must replace it and
    // not leave the old one to be read.
    sized->SetFontSize(100000);
    sized->SetFontSize(size);
    EXPECT_EQ(sized->FontSize(), size);
    Node* taker = arena.NewNode(4, 10, 10);
    // Gives the taker an old size that the copy has to overwrite, wherever the new one is kept.
    taker->SetFontSize(7);
    taker->CopyRareFields(*sized);
    EXPECT_EQ(taker->FontSize(), size);
    sized->SetFontSize(std::nullopt);
    EXPECT_FALSE(sized->FontSize().has_value());
    // Clearing the source leaves the copied size alone; copying again then takes over the absence.
    EXPECT_EQ(taker->FontSize(), size);
    taker->CopyRareFields(*sized);
    EXPECT_FALSE(taker->FontSize().has_value());
  }
}

TEST(Node, FittedDimensions) {
  NodeFixture f;
  Node* n = f.Add(1, 0, 0, 10, 10);
  auto [w, h] = n->FittedDimensions(100, 50, 10, 10, 20, 20);
  // 100 + 20 + 20 across and 50 + 10 + 10 down.
  EXPECT_EQ(w, 140);
  EXPECT_EQ(h, 70);
  n->label = f.NewLabel(label::kInsideTopCenter, 300, 10, false);
  EXPECT_EQ(n->FittedDimensions(100, 50, 10, 10, 20, 20).first, 320);  // 300 - 40 + 20 + 40
  n->SetDesiredWidth(500);
  // The desired width overrides the 320 needed for the caption.
  EXPECT_EQ(n->FittedDimensions(100, 50, 10, 10, 20, 20).first, 500);
  n->SetShape("RealSquare");
  auto [sw, sh] = n->FittedDimensions(10, 10, 0, 0, 0, 0);
  // This shape forces equal sides, whatever the content and caption ask for.
  EXPECT_EQ(sw, sh);
}

TEST(Node, CaptionsWiderThanChildrenWidenTheBounds) {
  NodeFixture f;
  Node* container = f.Add(1, 0, 0, 400, 400);
  Node* child = f.Add(2, 100, 100, 40, 20, container);
  child->label = f.NewLabel(label::kOutsideBottomCenter, 100, 10, false);
  Node* other = f.Add(3, 300, 100, 40, 20, container);
  // The bounds of the two children, 100 to 340 across. ExpandForLabels widens them in place.
  geo::Point tl{100, 100}, br{340, 120};
  container->ExpandForLabels(tl, br);
  // The child's centre is x = 120, so the caption of 100 spans 70 to 170. Its right end stays
  // within 340.
  EXPECT_EQ(tl.x, 70);  // the caption, centred on the child, overhangs by 30
  EXPECT_EQ(br.x, 340);
  EXPECT_EQ(tl.y, 100);  // y never changes
  // A fixed outside caption is left alone unless the container needs room.
  child->label->FixPosition();
  geo::Point tl2{100, 100}, br2{340, 120};
  container->ExpandForLabels(tl2, br2);
  EXPECT_EQ(tl2.x, 100);
  // One child with a wide caption and a fixed icon asks for room.
  other->InitIcon();
  other->icon->FixPosition();
  other->label = f.NewLabel(label::kOutsideBottomCenter, 80, 10, false);
  EXPECT_TRUE(other->HasWideCaptionWithFixedIcon());
  // One child in the list is enough to make the whole container ask for room.
  EXPECT_TRUE(container->NeedsAutomaticCaptionRoom(f.graph.containers->at(container)));
  geo::Point tl3{100, 100}, br3{340, 120};
  container->ExpandForLabels(tl3, br3);
  // The first child's caption is fixed, and still counts now that the container needs room.
  EXPECT_EQ(tl3.x, 70);
  // The second caption is 80 wide around x = 320 and so ends at 360.
  EXPECT_EQ(br3.x, 360);
  container->SetDesiredWidth(500);  // author-sized: no automatic room
  EXPECT_FALSE(container->NeedsAutomaticCaptionRoom(f.graph.containers->at(container)));
}

TEST(Node, FitToGraphSizesAroundAllNodes) {
  NodeFixture f;
  f.Add(1, 10, 20, 30, 30);
  f.Add(2, 100, 200, 50, 50);
  Arena arena;
  // Held by a separate arena and not part of the graph, so its own size does not enter the bounds.
  Node* holder = arena.NewNode(9, 1, 1);
  holder->FitToGraph(f.graph, 5, 5, 10, 10);
  // The nodes span 10 to 150 and 20 to 250. The paddings of 10 and 10 go to the width, 5 and 5 to
  // the height.
  EXPECT_EQ(holder->box.width, 140 + 20);
  EXPECT_EQ(holder->box.height, 230 + 10);
  EXPECT_FALSE(holder->box.top_left);  // the position is not changed
  holder->FitToBoundingBox({0, 0}, {10, 10}, 0, 0, 0, 0);
  EXPECT_EQ(holder->box.width, 10);
}

TEST(Node, SubgraphContainerIsTheLeastNestedOwner) {
  NodeFixture f;
  Node* outer = f.Add(1, 0, 0, 500, 500);
  Node* middle = f.Add(2, 10, 10, 300, 300, outer);
  Node* deep = f.Add(3, 20, 20, 10, 10, middle);
  Node* shallow = f.Add(4, 400, 400, 10, 10, outer);
  // The direct containers are middle and outer, and outer is the less nested of the two.
  EXPECT_EQ((Nodes{deep, shallow}).SubgraphContainer(), outer);
  EXPECT_EQ((Nodes{deep}).SubgraphContainer(), middle);
  EXPECT_EQ((Nodes{deep, outer}).SubgraphContainer(), nullptr);  // outer is top level
  EXPECT_EQ(Nodes{}.SubgraphContainer(), nullptr);
  // A fixed position is relative to the container: (5, 5) inside middle at (10, 10) gives (15,
  // 15). The node's current place at (20, 20) plays no part.
  deep->fixed_top_left = f.arena->NewPoint(5, 5);
  EXPECT_FALSE((Nodes{deep, shallow}).FixedOrigin());  // deep is not owned by outer
  EXPECT_EQ(*(Nodes{deep}).FixedOrigin(), (geo::Point{15, 15}));
}

}  // namespace
}  // namespace vela::layoutgraph
