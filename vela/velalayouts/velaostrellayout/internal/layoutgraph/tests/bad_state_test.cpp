/*
 * Pins down when a node's position counts as bad: a child that leaves its container, two nodes
 * closer than their clearance, a pinned node that moved, or a node short of its container's fixed
 * origin. The tests build small graphs with GraphFixture, run a check under a work stepper and
 * read the Verdict. Its `bad` and `error` vary on their own, so a fault may come with either value
 * of `bad`, and the tests look at both. Guard supplies a real budget, while Counting just counts
 * the calls it gets. Coordinates sit on a limit and right beside it, so a comparison that turns
 * from strict to loose fails a case.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/bad_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace bad_state_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// The context is static because New is handed its address, which has to stay valid for as long as
// the returned guards live. The default limit is far above what these small graphs use; a test
// that wants the budget to run out passes its own, such as 2.
limits::WorkGuard Guard(int64_t limit = 1000000000) {
  static base::Context ctx = base::Background();
  return *limits::WorkGuard::New(&ctx, "Transaction", limit);
}

// Counts Step and Finish calls.
class Counting final : public limits::WorkStepper {
 public:
  int steps = 0;
  int finishes = 0;
  // Returns Ok at every call, so work is never cut short and the counts show all that a check
  // charged.
  base::Result<void> Step() override {
    ++steps;
    return base::Ok();
  }
  base::Result<void> Finish() override {
    ++finishes;
    return base::Ok();
  }
};

TEST(BadState, ContainmentIsStrict) {
  struct Case {
    double x;
    bool bad;
  };
  // The child's left edge at x = 0 lies on the box's own edge and is already bad; x = 1 is inside,
  // x = -1 sticks out. With y = 50 and a size of 20 in a box of 200, no other side comes near a
  // limit.
  for (const Case& c : std::initializer_list<Case>{{0, true}, {1, false}, {-1, true}}) {
    SCOPED_TRACE(c.x);
    GraphFixture f;
    Node* box = f.Add(1, 0, 0, 200, 200);
    Node* child = f.Add(2, c.x, 50, 20, 20, box);
    limits::WorkGuard guard = Guard();
    Verdict v = IsBadStateWithOrigins(child, nullptr, false, nullptr, &guard);
    EXPECT_FALSE(v.error);
    EXPECT_EQ(v.bad, c.bad);
    // The container itself is bad when a child escaped it.
    EXPECT_EQ(IsBadStateWithOrigins(box, nullptr, false, nullptr, &guard).bad, c.bad);
    // Skipping containment leaves only the overlap test.
    EXPECT_FALSE(IsBadStateWithOrigins(child, nullptr, true, nullptr, &guard).bad);
  }
}

TEST(BadState, OverlapAtExactlyTheClearanceIsClear) {
  // Unconnected 40 x 40 nodes keep a clearance of 20.
  struct Case {
    double x;
    bool overlaps;
  };
  // r spans x from 0 to 40. At x = 60 the gap is 60 - 40 = 20, just the clearance, and clear; at
  // 59.5 it is 19.5 and overlaps. At -60 the node ends at -20, again a gap of 20.
  for (const Case& c :
       std::initializer_list<Case>{{60, false}, {59.5, true}, {100, false}, {-60, false}}) {
    SCOPED_TRACE(c.x);
    GraphFixture f;
    Node* r = f.Add(1, 0, 0, 40, 40);
    Node* n = f.Add(2, 1000, 0, 40, 40);
    (void)r;
    // The x values above mean something only while this pair's spacing is 20, so the test stops
    // here if it is not.
    int64_t spacing = n->DeltaToCounted(r, n->box.top_left.get()).spacing;
    ASSERT_EQ(spacing, 20);
    limits::WorkGuard guard = Guard();
    // y = 10 puts the node at 10 to 50 against r's 0 to 40: the two meet vertically, and the
    // horizontal gap alone decides. The point is passed in, so n itself stays at x = 1000.
    geo::Point at{c.x, 10};
    Verdict v = DoesOverlapWithDimensionsContext(n, &at, {}, nullptr, &guard, 40, 40);
    EXPECT_FALSE(v.error);
    EXPECT_EQ(v.bad, c.overlaps);
  }
}

TEST(BadState, FarNodesAreNeverTested) {
  GraphFixture f;
  Node* r = f.Add(1, 0, 0, 40, 40);
  Node* n = f.Add(2, 541, 0, 40, 40);    // 501 past r's right edge
  r->margin = {1000, 1000, 1000, 1000};  // a huge clearance does not matter
  limits::WorkGuard guard = Guard();
  EXPECT_FALSE(HasBadOverlapStateContext(n, nullptr, &guard).bad);
  // The gap is now 540 - 40 = 500 and the node is tested after all, where the huge margin makes it
  // an overlap. The earlier clear verdict therefore came from the distance and not from the
  // margin.
  n->MutableCorner().x = 540;
  EXPECT_TRUE(HasBadOverlapStateContext(n, nullptr, &guard).bad);
}

TEST(BadState, ClusterMembersSkipEveryTestButFinish) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 10, 10);
  Node* member = f.Add(2, 500, 500, 40, 40, box);  // far outside its container
  f.Add(3, 500, 500, 40, 40);                      // and on top of another node
  Cluster* c = f.arena->NewCluster();
  // Setting this one field is enough for the exemption; the cluster here has no vessel and no node
  // list.
  member->cluster = c;
  Counting counting;
  Verdict v = IsBadStateWithOrigins(member, nullptr, false, nullptr, &counting);
  EXPECT_FALSE(v.bad);
  // The counts are read before the overlap check below, which shares the stepper and may add to
  // them.
  EXPECT_EQ(counting.finishes, 1);
  EXPECT_EQ(counting.steps, 1);
  EXPECT_FALSE(HasBadOverlapStateContext(member, nullptr, &counting).bad);
}

TEST(BadState, PinnedNodesMustNotMove) {
  GraphFixture f;
  Node* pinned = f.Add(1, 10, 10, 20, 20);
  pinned->fixed_top_left = f.arena->NewPoint(10, 10);
  GraphState state;
  limits::WorkGuard guard = Guard();
  // Records the pinned node at (10, 10), the point later checks with this state compare against.
  ASSERT_TRUE(state.UpdateContext(&f.graph, &guard).ok());
  EXPECT_FALSE(IsBadStateWithOrigins(pinned, &state, false, nullptr, &guard).bad);
  pinned->MutableCorner().x += 0.5;
  pinned->fixed_top_left->x += 0.5;  // keeps the origin where it was
  EXPECT_TRUE(IsBadStateWithOrigins(pinned, &state, false, nullptr, &guard).bad);
  // Without a slot the recorded point counts as (0, 0).
  GraphState empty;
  EXPECT_TRUE(IsBadStateWithOrigins(pinned, &empty, false, nullptr, &guard).bad);
  // At (0, 0) the node agrees with the default point, so a state that never recorded it sees no
  // move. The fixed point goes to 0 too, which keeps the origin at 0 - 0 = 0.
  pinned->MutableCorner().x = 0;
  pinned->MutableCorner().y = 0;
  pinned->fixed_top_left->x = 0;
  pinned->fixed_top_left->y = 0;
  EXPECT_FALSE(IsBadStateWithOrigins(pinned, &empty, false, nullptr, &guard).bad);
}

TEST(BadState, FixedOrigins) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 1000, 1000);
  Node* pinned = f.Add(2, 100, 80, 20, 20, box);
  pinned->fixed_top_left = f.arena->NewPoint(20, 30);
  Node* other = f.Add(3, 79, 200, 20, 20, box);
  // The origin is the pinned node's corner less its fixed point: (100 - 20, 80 - 30) = (80, 50).
  geo::PointRef origin = f.graph.ContainerFixedOrigin(box);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->x, 80);
  EXPECT_EQ(origin->y, 50);
  f.graph.cell_size = 20;
  // The first argument picks the units: true for plain coordinates, false for cells. With cells of
  // 20 the origin becomes 80 / 20 = 4 and 50 / 20 = 2.5, taken as 3. A point is past the origin
  // when either coordinate is smaller, as 79 is against 80; a point right on it is not.
  EXPECT_TRUE(other->PointPastFixedOrigin(true, 79, 200));
  EXPECT_FALSE(other->PointPastFixedOrigin(true, 80, 50));
  EXPECT_TRUE(other->PointPastFixedOrigin(false, 3, 3));  // origin (4, 3) in cells
  EXPECT_FALSE(other->PointPastFixedOrigin(false, 4, 3));
  EXPECT_TRUE(other->PointPastFixedOrigin(false, 4, 2));
  limits::WorkGuard guard = Guard();
  FixedOriginCache cache;
  // At x = 79 the node is one unit left of the origin's 80. The verdict is the same with a cache,
  // which keeps the origin found, and without one.
  EXPECT_TRUE(IsBadStateWithOrigins(other, nullptr, false, &cache, &guard).bad);
  EXPECT_EQ(cache.origins.size(), 1u);
  EXPECT_TRUE(IsBadStateWithOrigins(other, nullptr, false, nullptr, &guard).bad);
  other->MutableCorner().x = 80;
  EXPECT_FALSE(IsBadStateWithOrigins(other, nullptr, false, &cache, &guard).bad);
  // An explicit origin wins over the cache.
  int64_t counted = 0;
  geo::Point explicit_origin{90, 0};
  // The node is at (80, 200) by now: left of the explicit 90, so bad, but not left of the cached
  // 80. Passing null for the explicit origin lets the cache decide again.
  EXPECT_TRUE(StructurallyBadCountedWithOrigins(other, nullptr, false, &explicit_origin, true,
                                                &cache, counted)
                  .bad);
  EXPECT_FALSE(
      StructurallyBadCountedWithOrigins(other, nullptr, false, nullptr, true, &cache, counted).bad);
}

TEST(BadState, ExceptionsAreChargedAsTheyAreLookedUp) {
  for (size_t count : {0u, 16u, 17u, 5000u}) {
    SCOPED_TRACE(count);
    GraphFixture f;
    Node* n = f.Add(1, 0, 0, 10, 10);
    std::vector<Node*> exceptions;
    // These nodes are made in the arena but not listed in the graph, so the scan itself meets just
    // n and the rest of the charge is due to the exceptions: 17 of them use 17 + 1 = 18.
    for (size_t i = 0; i < count; ++i) exceptions.push_back(f.arena->NewNode(100 + i, 1, 1));
    limits::WorkGuard guard = Guard();
    geo::Point at{0, 0};
    ASSERT_FALSE(DoesOverlapWithDimensionsContext(n, &at, exceptions, nullptr, &guard, 10, 10).bad);
    EXPECT_EQ(guard.Used(), static_cast<int64_t>(count) + 1);  // plus the one listed node
  }
  // An excepted node is not tested.
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 10, 10);
  Node* on_top = f.Add(2, 0, 0, 10, 10);
  limits::WorkGuard guard = Guard();
  // Twenty times the same unlisted node: repeats are accepted, and a long list that lacks on_top
  // leaves the overlap standing.
  std::vector<Node*> exceptions(20, f.arena->NewNode(50, 1, 1));
  geo::Point at{0, 0};
  EXPECT_TRUE(DoesOverlapWithDimensionsContext(n, &at, exceptions, nullptr, &guard, 10, 10).bad);
  exceptions.push_back(on_top);
  EXPECT_FALSE(DoesOverlapWithDimensionsContext(n, &at, exceptions, nullptr, &guard, 10, 10).bad);
}

TEST(BadState, AncestorsDescendantsAndExistingPairsDoNotCount) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* child = f.Add(2, 10, 10, 20, 20, box);
  Node* other = f.Add(3, 10, 10, 20, 20);
  limits::WorkGuard guard = Guard();
  EXPECT_TRUE(HasBadOverlapStateContext(child, nullptr, &guard).bad);  // other is on top
  OrderedMap<Node*, OrderedSet<Node*>> pairs;
  // Entered in one direction, under the node being tested, which is enough to exempt the pair.
  pairs[child].insert(other);
  geo::Point at{10, 10};
  Node* const ancestors[] = {box};
  // Passing box as an ancestor keeps the container from counting as an overlap, and the pair
  // exempts `other`. With the pairs gone in the next call, `other` counts again.
  EXPECT_FALSE(WouldOverlapWithWorkGuard(child, &at, ancestors, &pairs, &guard).bad);
  EXPECT_TRUE(WouldOverlapWithWorkGuard(child, &at, ancestors, nullptr, &guard).bad);
  EXPECT_EQ(WouldOverlapWithWorkGuard(child, &at, {}, nullptr, nullptr).error.Message(),
            "OSTREL overlap check requires a work guard");
}

TEST(BadState, IncompleteInputsGetTheirVerdicts) {
  GraphFixture f;
  // It never gets a top-left point, which is what makes it incomplete; the graph is set so that
  // nothing else is lacking.
  Node* unplaced = f.arena->NewNode(1, 10, 10);
  unplaced->graph = &f.graph;
  limits::WorkGuard guard = Guard();
  Verdict v = IsBadStateWithOrigins(unplaced, nullptr, false, nullptr, &guard);
  EXPECT_TRUE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: transaction bad-state check received an incomplete node");
  v = HasBadOverlapStateContext(nullptr, nullptr, &guard);
  EXPECT_TRUE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: transaction overlap check received an incomplete node");
  v = WouldOverlapWithWorkGuard(nullptr, nullptr, {}, nullptr, &guard);
  EXPECT_TRUE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: overlap check received an incomplete node");
  // A nil entry of the node list: no overlap, and the fault.
  Node* n = f.Add(2, 0, 0, 10, 10);
  // The nil entry stays in the list from here on, yet the container check further down reports its
  // incomplete child and not this entry.
  f.graph.nodes.push_back(nullptr);
  geo::Point at{0, 0};
  v = DoesOverlapWithDimensionsContext(n, &at, {}, nullptr, &guard, 10, 10);
  EXPECT_FALSE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: overlap check encountered a nil graph node");
  // An unplaced child of a container: not bad, with the fault.
  Node* box = f.Add(3, 0, 0, 100, 100);
  f.graph.AddNodeToContainer(box, unplaced);
  v = IsBadStateWithOrigins(box, nullptr, false, nullptr, &guard);
  EXPECT_FALSE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: transaction container has an incomplete child");
  // A budget that runs out is passed on with "not bad".
  GraphFixture spread;
  Node* first = nullptr;
  for (int64_t i = 1; i <= 5; ++i) {
    // Nodes stand 2000 apart, too far to overlap, so only the budget of 2 against five nodes can
    // end the scan with an error.
    Node* placed = spread.Add(i, static_cast<double>(i) * 2000, 0, 10, 10);
    if (first == nullptr) first = placed;
  }
  limits::WorkGuard tiny = Guard(2);
  v = HasBadOverlapStateContext(first, nullptr, &tiny);
  EXPECT_FALSE(v.bad);
  EXPECT_TRUE(v.error);
}

}  // namespace bad_state_test
}  // namespace vela::layoutgraph
