#include "vela/velalayouts/velaostrellayout/route_edges.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/route_edges_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velaostrellayout {
namespace {

using testing::Board;
using testing::DumpBoard;
using velagraph::Edge;
using velagraph::Object;

// A test router: each selected edge gets a three-point route between the
// centres of its ends, through a bend 50 below them.
struct TestRouter {
  // The seams hold lambdas that capture this, so a copied or moved TestRouter would still count on
  // the first object. Keep it in place while its seams are in use.
  engine::StageSeams seams;
  std::vector<size_t> selections;  // the size of each selection routed
  int refinements = 0;
  // Runs once per selected edge, after that edge has its new points. A fault or cancel raised here
  // therefore hits when the engine graph is already changed, which is the state that must not
  // reach the board.
  std::function<void(const base::Context*)> during_routing = [](const base::Context*) {};

  TestRouter() {
    seams.routing.route_edges = [this](const base::Context* ctx, layoutgraph::Graph* g,
                                       std::span<layoutgraph::Edge* const> selected, int64_t budget,
                                       const engine::OvgBuildLimits& limits) -> base::Result<void> {
      // These checks pin the limits the entry hands to the router. The context must be cancellable
      // even when the test passed a plain base::Context.
      EXPECT_EQ(budget, 50000000);
      EXPECT_EQ(limits.work, 250000000u);
      EXPECT_TRUE(ctx->CanBeDone());
      selections.push_back(selected.size());
      for (layoutgraph::Edge* e : selected) {
        geo::PointRef from = e->from->Center();
        geo::PointRef to = e->to->Center();
        // Four points are written: centre, 50 below it, 50 below the other centre, other centre.
        // For x at (0, 0) and y at (300, 0) that is (50, 20), (50, 70), (350, 70), (350, 20).
        e->points = {g->arena().NewPoint(from->x, from->y),
                     g->arena().NewPoint(from->x, from->y + 50),
                     g->arena().NewPoint(to->x, to->y + 50), g->arena().NewPoint(to->x, to->y)};
        during_routing(ctx);
      }
      return base::Ok();
    };
    // Counting this one seam is how the tests tell whether refinement ran. The other refinement
    // seams keep their default values.
    seams.refinement.refine_ordinary_fan_lanes = [this](const base::Context&, layoutgraph::Graph&,
                                                        std::span<layoutgraph::Edge* const>) {
      ++refinements;
      return base::Result<void>(base::Ok());
    };
  }
};

// Three placed objects and three routed edges.
struct Positioned {
  // The board must be declared before the pointers, since members are initialised in declaration
  // order and the ones below call into it.
  Board b;
  Object* x = b.AddAt("x", 0, 0);
  Object* y = b.AddAt("y", 300, 0);
  Object* z = b.AddAt("z", 600, 0);
  Edge* xy = b.Connect(x, y);
  Edge* yz = b.Connect(y, z);
  Edge* zx = b.Connect(z, x, true, false);
  Positioned() {
    // The starting routes have two points and the test router writes four, so the length of a
    // route shows whether it was replaced.
    xy->MutableRoute() = testing::Route({{100, 20}, {300, 20}});
    yz->MutableRoute() = testing::Route({{400, 20}, {600, 20}});
    zx->MutableRoute() = testing::Route({{600, 30}, {100, 30}});
  }
};

TEST(RouteEdges, RoutesOnlyTheRequestedEdges) {
  Positioned p;
  TestRouter router;
  base::Context ctx;
  std::string untouched = DumpBoard(*p.b.graph);
  std::vector<Edge*> request{p.zx, p.xy};
  // A call without an error gives the message "<nil>". Comparing the text instead of a flag prints
  // the real error when the assertion fails.
  ASSERT_EQ(RouteEdgesWith(&ctx, p.b.graph.get(), request, router.seams).Message(), "<nil>");
  EXPECT_EQ(router.selections, std::vector<size_t>{2});
  EXPECT_EQ(router.refinements, 1);
  ASSERT_EQ(p.xy->route().size(), 4u);
  EXPECT_EQ(p.xy->route()[1]->y, 70);
  // The reversed edge comes back from its own source.
  ASSERT_EQ(p.zx->route().size(), 4u);
  // The centre of z is at x = 650 and that of x at 50, so the route must run from z to x. Points
  // left in the opposite order would swap these two values.
  EXPECT_EQ(p.zx->route()[0]->x, 650);
  EXPECT_EQ(p.zx->route()[3]->x, 50);
  EXPECT_EQ(p.yz->route().size(), 2u);
  EXPECT_EQ(p.b.graph->edges.size(), 3u);
  EXPECT_NE(DumpBoard(*p.b.graph), untouched);
  EXPECT_EQ(p.x->box()->top_left->x, 0);
}

TEST(RouteEdges, EmptyRequestChangesNothing) {
  Positioned p;
  TestRouter router;
  base::Context ctx;
  std::string before = DumpBoard(*p.b.graph);
  EXPECT_FALSE(RouteEdgesWith(&ctx, p.b.graph.get(), {}, router.seams));
  EXPECT_EQ(DumpBoard(*p.b.graph), before);
}

TEST(RouteEdges, RefusalsLeaveTheBoard) {
  struct Case {
    std::string name;
    std::function<std::vector<Edge*>(Positioned&)> request;
    std::function<void(Positioned&, TestRouter&)> setup;
    std::string want;
  };
  // Used by the cases whose fault lies in the request or the board and not in the router.
  auto none = [](Positioned&, TestRouter&) {};
  // The number in a message is the position in the request, counted from 0: in xy, yz, xy the
  // repeat is edge 2.
  for (const Case& c : std::initializer_list<Case>{
           {"repeated",
            [](Positioned& p) {
              return std::vector<Edge*>{p.xy, p.yz, p.xy};
            },
            none, "requested Vela edge 2 is repeated"},
           {"nil",
            [](Positioned& p) {
              return std::vector<Edge*>{p.xy, nullptr};
            },
            none, "requested Vela edge 1 is nil"},
           {"more than the graph",
            [](Positioned& p) {
              // The edge zx is now also outside the graph, but the expected text is about the
              // count, so 3 against 2 is checked before membership.
              p.b.graph->edges.pop_back();
              return std::vector<Edge*>{p.xy, p.yz, p.zx};
            },
            none, "requested Vela edge count 3 exceeds graph edge count 2"},
           {"not in the graph",
            [](Positioned& p) {
              p.b.graph->edges.pop_back();
              return std::vector<Edge*>{p.zx};
            },
            none, "requested Vela edge 0 is not in the graph"},
           {"unplaced object",
            [](Positioned& p) {
              p.y->box()->top_left = nullptr;
              return std::vector<Edge*>{p.xy};
            },
            none, "Vela object \"y\" has no top-left position"},
           {"internal fault", [](Positioned& p) { return std::vector<Edge*>{p.xy}; },
            [](Positioned&, TestRouter& r) {
              // The raised text does not come through; the caller sees a general message. In the
              // next case the router returns an ordinary error, and that text is passed on
              // unchanged.
              r.during_routing = [](const base::Context*) { invariant::Raise("router broke"); };
            },
            "OSTREL edge routing failed due to an internal invariant"},
           {"router refusal", [](Positioned& p) { return std::vector<Edge*>{p.xy}; },
            [](Positioned&, TestRouter& r) {
              r.seams.routing.route_edges = [](const base::Context*, layoutgraph::Graph*,
                                               std::span<layoutgraph::Edge* const>, int64_t,
                                               const engine::OvgBuildLimits&) {
                return base::Result<void>(
                    base::Error::New("unselected edge 5 has no complete route"));
              };
            },
            "unselected edge 5 has no complete route"},
           {"router not built", [](Positioned& p) { return std::vector<Edge*>{p.xy}; },
            [](Positioned&, TestRouter& r) { r.seams.routing = engine::RoutingSeams(); },
            "routing.routeEdgesWithBudgets: stage not built"},
           {"degenerate routing", [](Positioned& p) { return std::vector<Edge*>{p.xy}; },
            [](Positioned&, TestRouter& r) {
              r.seams.routing.route_edges = [](const base::Context*, layoutgraph::Graph* g,
                                               std::span<layoutgraph::Edge* const> selected,
                                               int64_t, const engine::OvgBuildLimits&) {
                // The router reports success here, but with another ID and two equal points the
                // result cannot be matched to the requested edge. The call must fail even though
                // routing itself returned no error.
                selected[0]->id = 7;
                selected[0]->points = {g->arena().NewPoint(1, 1), g->arena().NewPoint(1, 1)};
                return base::Result<void>(base::Ok());
              };
            },
            "could not reassociate 1 routed edges"},
       }) {
    SCOPED_TRACE(c.name);
    Positioned p;
    TestRouter router;
    c.setup(p, router);
    std::vector<Edge*> request = c.request(p);
    // Taken after setup and request, because several requests edit the board themselves, for
    // example by dropping an edge or a position. Taken earlier, the dump would differ for reasons
    // unrelated to the call.
    std::string before = DumpBoard(*p.b.graph);
    base::Context ctx;
    base::Error err = RouteEdgesWith(&ctx, p.b.graph.get(), request, router.seams);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(DumpBoard(*p.b.graph), before);
  }
  Positioned p;
  // The context is checked even for an empty request, which would otherwise succeed without doing
  // anything.
  EXPECT_EQ(RouteEdgesWith(nullptr, p.b.graph.get(), {}, TestRouter().seams).Message(),
            "OSTREL edge routing requires a context");
  // RouteEdges takes no seams argument, so the test router cannot be passed in; the expected
  // outcome is the stage-not-built error.
  EXPECT_TRUE(
      base::Is(RouteEdges(base::Background(), *p.b.graph, {p.xy}), engine::ErrStageNotBuilt));
}

TEST(RouteEdges, CancelDuringRoutingLeavesTheBoard) {
  Positioned p;
  TestRouter router;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The router still finishes and returns success after this cancel, so the entry has to look at
  // the context again once routing is done, before it writes to the board.
  router.during_routing = [&](const base::Context*) { cancel(); };
  std::string before = DumpBoard(*p.b.graph);
  base::Error err = RouteEdgesWith(&ctx, p.b.graph.get(), std::vector<Edge*>{p.xy}, router.seams);
  // The message gets a prefix, yet base::Is still finds ErrCanceled, so callers can test for the
  // cause without reading the text.
  EXPECT_EQ(err.Message(), "ostrel edge routing stopped: context canceled");
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
  EXPECT_EQ(DumpBoard(*p.b.graph), before);
}

TEST(RouteEdges, RefinementOnlyOnSmallPlainBoards) {
  Positioned p;
  // A stroke width of 3 turns refinement off for the board. The routing itself must still succeed,
  // so only the count drops to 0.
  p.xy->MutableAttributes().style.stroke_width = testing::Value("3");
  TestRouter router;
  base::Context ctx;
  EXPECT_FALSE(RouteEdgesWith(&ctx, p.b.graph.get(), std::vector<Edge*>{p.xy}, router.seams));
  EXPECT_EQ(router.refinements, 0);
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

TEST(RouteEdges, RoutedLifelineEdgeEndsAtItsActor) {
  // The engine routes a lifeline edge as a loop on the actor, and the
  // board edge takes the end its new route has.
  Board b;
  Object* actor = b.AddAt("alice", 0, 0);
  Object* end = b.graph->MakeObject();
  end->SetGraph(nullptr);
  // The end object belongs to no graph, and its ID is built from the actor's own ID, "alice". The
  // edge starts out pointing at this object, not at the actor.
  end->SetId(velasequence::LifelineEndID("alice"));
  Edge* lifeline = b.Connect(actor, end, false, false);
  TestRouter router;
  base::Context ctx;
  EXPECT_FALSE(RouteEdgesWith(&ctx, b.graph.get(), std::vector<Edge*>{lifeline}, router.seams));
  // Both ends of the loop are the actor, so the router writes (50, 20), (50, 70), (50, 70), (50,
  // 20). With the repeated bend removed, three points remain.
  EXPECT_EQ(lifeline->dst(), actor);
  EXPECT_EQ(lifeline->route().size(), 3u);  // the loop's repeated bend is dropped
}

}  // namespace
}  // namespace vela::velaostrellayout
