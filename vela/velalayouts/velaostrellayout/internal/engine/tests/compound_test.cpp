#include "vela/velalayouts/velaostrellayout/internal/engine/compound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::engine {
namespace compound_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Arena;

// A container A (id 1) holding a1 (2) and a2 (3), joined by an interior
// edge (10), and two plain blocks B (4) and C (5) joined by edge 11. The
// blocks are stacked down the page, so no edge detours across the flow.
struct Board {
  // Must stay declared before `graph`, which is initialised from it; members are initialised in
  // declaration order.
  std::shared_ptr<Arena> arena = std::make_shared<Arena>();
  Graph graph{arena};
  Node* a = nullptr;
  Node* a1 = nullptr;
  Node* a2 = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;

  Board() {
    a = Add(nullptr, 1, 0, 0, 300, 200);
    a1 = Add(a, 2, 20, 50, 60, 40);
    a2 = Add(a, 3, 200, 50, 60, 40);
    b = Add(nullptr, 4, 0, 300, 100, 50);
    c = Add(nullptr, 5, 0, 400, 100, 50);
    // Connected first, so the tests reach this edge as graph.edges[0] and the B to C edge as
    // graph.edges[1].
    Edge* inner = graph.Connect(a1, a2);
    inner->id = 10;
    // The route runs from outline to outline: a1 spans x 20 to 80, so it leaves at x 80, and a2
    // starts at x 200, where it ends. Its four points tell it apart from the two-point lines that
    // `RouteCentres` draws.
    inner->points = {arena->NewPoint(80, 70), arena->NewPoint(140, 70), arena->NewPoint(140, 60),
                     arena->NewPoint(200, 60)};
    inner->is_curve = true;
    Edge* between = graph.Connect(b, c);
    between->id = 11;
    between->points = {arena->NewPoint(50, 350), arena->NewPoint(50, 400)};
  }

  // A null container puts the node at the top level. Coordinates are those of the page, not
  // relative to the container: a1 at (20, 50) lies inside A only because A starts at (0, 0).
  Node* Add(Node* container, int64_t id, double x, double y, double w, double h) {
    Node* n = arena->NewNode(id, w, h);
    n->SetTopLeft(arena->NewPoint(x, y));
    graph.AddNewNodeToContainer(container, n);
    return n;
  }
};

// A candidate is a separate graph with its own nodes, so tests find a block there by ID rather
// than through the pointers in `Board`. The answer is null for an unknown ID, which `MoveBlock`
// does not check.
Node* ByID(const Graph& g, int64_t id) {
  for (Node* n : g.nodes) {
    if (n != nullptr && n->id == id) return n;
  }
  return nullptr;
}
Edge* EdgeByID(const Graph& g, int64_t id) {
  for (Edge* e : g.edges) {
    if (e != nullptr && e->id == id) return e;
  }
  return nullptr;
}

// Copies the coordinates out, so that == compares positions; the points of two graphs are distinct
// objects even where they coincide.
std::vector<std::pair<double, double>> Points(const Edge& e) {
  std::vector<std::pair<double, double>> out;
  for (const geo::PointRef& p : e.points) out.emplace_back(p->x, p->y);
  return out;
}

// Every edge centre to centre.
base::Result<bool> RouteCentres(Graph* g) {
  // Overwrites whatever route an edge had, so a graph that went through this has two points on
  // each edge, including the one inside A.
  for (Edge* e : g->edges) {
    geo::PointRef from = e->from->Center();
    geo::PointRef to = e->to->Center();
    e->points = {g->arena().NewPoint(from->x, from->y), g->arena().NewPoint(to->x, to->y)};
  }
  return true;
}

// Seams of the compound path: `place` moves the top-level blocks, routing
// draws centre lines, the refinement and label passes record their names.
struct CompoundSeams {
  // The seams below capture `this` to append here, so an object of this type must stay where it
  // was made and outlive the use of its seams; a copy's seams would still log into the first
  // object.
  std::vector<std::string> calls;
  StageSeams seams;

  explicit CompoundSeams(std::function<void(Graph&)> place) {
    seams.hierarchy.place_compound = [this, place](const base::Context&, Graph& g,
                                                   limits::Random&) -> base::Result<bool> {
      calls.push_back("PlaceCompound");
      // An empty `place` stands for a stage that found nothing to do: the call is logged, but the
      // answer is false and the graph stays as it was.
      if (!place) return false;
      place(g);
      return true;
    };
    seams.routing.route_graph = [this](const base::Context&, Graph* g,
                                       const RouteGraphRequest&) -> base::Result<bool> {
      calls.push_back("EdgeRouting");
      return RouteCentres(g);
    };
    // Two factories are needed because the seam shapes differ: `limited` accepts a work limit and
    // `plain` does not. The name is captured by value, since the parameter is gone once the
    // factory returns.
    auto limited = [this](std::string name) {
      return [this, name](const base::Context&, Graph&, int64_t) -> base::Result<void> {
        calls.push_back(name);
        return base::Ok();
      };
    };
    auto plain = [this](std::string name) {
      return [this, name](const base::Context&, Graph&) -> base::Result<void> {
        calls.push_back(name);
        return base::Ok();
      };
    };
    seams.refinement.simplify_edge_routes = limited("SimplifyEdgeRoutes");
    seams.refinement.swap_edge_ports = limited("SwapEdgePorts");
    seams.routing.straight_edges_fallback = plain("StraightEdgesFallback");
    seams.refinement.balance_edge_segments = limited("BalanceEdgeSegments");
    seams.refinement.fix_cluster_edge_branching = limited("FixClusterEdgeBranching");
    seams.refinement.trace_edges_to_shape_border = limited("TraceEdgesToShapeBorder");
    seams.routing.reorder_duplicates = plain("ReorderDuplicates");
    seams.quality.place_labels = limited("PlaceLabels");
    seams.placement.normalize = [this](Graph&) -> base::Result<void> {
      calls.push_back("Normalize");
      return base::Ok();
    };
  }
};

void MoveBlock(Graph& g, int64_t id, double dx, double dy) {
  ByID(g, id)->MoveWithChildren(dx, dy);
}

// Blocks keep overlapping across the flow: as many detours as before.
void Restack(Graph& g) {
  // A goes to (50, 600), B to (20, 0) and C to (20, 100). B and C both span x 20 to 120, so their
  // edge still makes no detour, and the layout still starts at y 0.
  MoveBlock(g, 1, 50, 600);
  MoveBlock(g, 4, 20, -300);
  MoveBlock(g, 5, 20, -300);
}

TEST(CompoundCandidate, DiagramsThatDoNotQualifyAreReturnedWithoutAnyWork) {
  struct Case {
    const char* name;
    std::function<void(Board&)> change;
  };
  const Case cases[] = {
      {"two top-level containers",
       [](Board& board) {
         // C has to leave the node list, the edge list and the top-level container list, so that A
         // and B are the only top-level blocks left before B is turned into a container.
         board.graph.RemoveNode(board.c);
         board.graph.Disconnect(board.graph.edges[1]);
         (*board.graph.containers)[nullptr].erase(
             std::find((*board.graph.containers)[nullptr].begin(),
                       (*board.graph.containers)[nullptr].end(), board.c));
         board.b->is_container = true;
       }},
      {"a fixed node", [](Board& board) { board.c->fixed_top_left = board.arena->NewPoint(0, 0); }},
      {"no container at the top level", [](Board& board) { board.a->is_container = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    c.change(board);
    CompoundSeams stages(Restack);
    base::Context ctx = base::Background();
    std::unique_ptr<Graph> made;
    base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Declining is not an error: the result is the very pointer passed in, and `made` stays null.
    // The empty log shows that not even placement was asked.
    EXPECT_EQ(*out, &board.graph);
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(stages.calls.empty());
  }
  // The unchanged board does qualify, so each refusal above comes from the one change its case
  // makes.
  Board three;
  EXPECT_TRUE(QualifiesForCompound(three.graph));
}

TEST(CompoundCandidate, EqualDetoursAreReroutedButMoreAreNot) {
  base::Context ctx = base::Background();
  {
    Board board;
    CompoundSeams stages(Restack);
    std::unique_ptr<Graph> made;
    base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // On success the result points into `made`, which owns the new graph and so has to outlive any
    // use of `out`.
    ASSERT_NE(*out, &board.graph);
    EXPECT_EQ(*out, made.get());
    // The order matters as much as the set: routing follows placement, the refinement passes
    // follow routing, and labels and normalisation come last.
    EXPECT_EQ(stages.calls,
              (std::vector<std::string>{
                  "PlaceCompound", "EdgeRouting", "SimplifyEdgeRoutes", "SwapEdgePorts",
                  "StraightEdgesFallback", "BalanceEdgeSegments", "FixClusterEdgeBranching",
                  "TraceEdgesToShapeBorder", "ReorderDuplicates", "PlaceLabels", "Normalize"}));
    // The input is untouched; the copy was placed and routed.
    EXPECT_EQ(board.a->Corner().y, 0);
    // A started at y 0 and `Restack` moved it down by 600 in the copy alone.
    EXPECT_EQ(ByID(**out, 1)->Corner().y, 600);
    EXPECT_EQ(Points(*EdgeByID(**out, 11)).size(), 2u);
    EXPECT_EQ(Points(*board.graph.edges[0]).size(), 4u);
  }
  {
    Board board;
    // B and C side by side: the B→C edge now detours across the flow.
    CompoundSeams stages([](Graph& g) { MoveBlock(g, 5, 400, -100); });
    std::unique_ptr<Graph> made;
    base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, &board.graph);
    // The detours are compared straight after placement, so a worse arrangement costs no routing
    // or refinement.
    EXPECT_EQ(stages.calls, std::vector<std::string>{"PlaceCompound"});
  }
  {
    Board board;
    CompoundSeams stages(nullptr);  // nothing placed
    std::unique_ptr<Graph> made;
    base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out, &board.graph);
  }
}

TEST(CompoundCandidate, DetoursCountOnlyBlocksApartAcrossTheFlow) {
  Board board;
  // B and C both span x 0 to 100, which gives 0. The edge inside A joins boxes 120 apart on x, yet
  // it does not count, as the expected 0 shows.
  EXPECT_EQ(CompoundCrossAxisDetours(board.graph), 0);
  MoveBlock(board.graph, 5, 100, -100);  // C touches B's right side: not apart
  EXPECT_EQ(CompoundCrossAxisDetours(board.graph), 0);
  // C now starts at x 101 while B ends at x 100; a gap of 1 is enough to count.
  MoveBlock(board.graph, 5, 1, 0);
  EXPECT_EQ(CompoundCrossAxisDetours(board.graph), 1);
  // Flowing right, the same blocks overlap across the flow (on y).
  (*board.graph.directions)[nullptr] = geo::Orientation::kRight;
  // The null key sets the direction of the top level. B and C both span y 300 to 350, so on that
  // axis they overlap and the count falls back to 0.
  EXPECT_EQ(CompoundCrossAxisDetours(board.graph), 0);
}

TEST(CompoundCandidate, ACandidateLargerThanTheLimitIsDropped) {
  base::Context ctx = base::Background();
  struct Case {
    double c_y;  // C is 50 tall; the layout starts at y 0
    bool kept;
  };
  // The layout's height is c_y plus 50: 29950 gives exactly 30000, which is still kept, and 29951
  // gives 30001, which is dropped. C moves only down, so no detour can be the cause.
  for (const Case& c : {Case{29950, true}, Case{29951, false}}) {
    SCOPED_TRACE(c.c_y);
    Board board;
    CompoundSeams stages([&](Graph& g) { MoveBlock(g, 5, 0, c.c_y - 400); });
    std::unique_ptr<Graph> made;
    base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
    // An oversized candidate is dropped without an error, and the caller simply gets the input
    // back.
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(*out != &board.graph, c.kept);
  }
}

TEST(CompoundCandidate, ErrorsAndStagesNotBuiltComeBack) {
  Board board;
  std::unique_ptr<Graph> made;
  base::Context ctx = base::Background();
  CompoundSeams stages(Restack);
  base::Result<const Graph*> missing = CompoundCandidate(nullptr, &board.graph, stages.seams, made);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "OSTREL compound candidate requires a context and graph");
  EXPECT_FALSE(CompoundCandidate(&ctx, nullptr, stages.seams, made).ok());

  // A fresh record supplies the refusing form of one late seam. Placement and routing have
  // succeeded by then, yet the refusal must come back as an error and not pass for "no candidate".
  stages.seams.routing.reorder_duplicates = StageSeams{}.routing.reorder_duplicates;
  base::Result<const Graph*> unbuilt = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_TRUE(base::Is(unbuilt.error(), ErrStageNotBuilt));

  // The context is cancelled before the call. The seam replaced above still refuses, so getting
  // ErrCanceled shows that the cancellation is noticed before that stage is reached.
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  base::Result<const Graph*> stopped =
      CompoundCandidate(&cancelled, &board.graph, stages.seams, made);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrCanceled));
}

// The candidate of the restacking seams, built through CompoundCandidate.
std::unique_ptr<Graph> RestackedCandidate(const Board& board, CompoundSeams& stages) {
  base::Context ctx = base::Background();
  std::unique_ptr<Graph> made;
  base::Result<const Graph*> out = CompoundCandidate(&ctx, &board.graph, stages.seams, made);
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void. The
  // callers therefore check for null, which is what `made` remains if no candidate was built.
  EXPECT_TRUE(out.ok());
  return made;
}

TEST(PreserveCompoundRoutes, InteriorRoutesMoveWithTheirContainerAndOthersKeepTheCandidates) {
  Board board;
  board.a1->label = board.arena->NewLabel("fixed");
  board.a1->label->position = 3;
  board.a1->label->FixPosition();
  CompoundSeams stages(Restack);
  std::unique_ptr<Graph> candidate = RestackedCandidate(board, stages);
  ASSERT_NE(candidate, nullptr);
  // The candidate's lists need not follow the previous graph's order.
  std::reverse(candidate->nodes.begin(), candidate->nodes.end());
  // With both lists reversed, pairing by position would match the wrong items, so the expectations
  // below hold only if counterparts are found by ID.
  std::reverse(candidate->edges.begin(), candidate->edges.end());
  EdgeByID(*candidate, 10)->is_curve = true;
  // Saved before the call. This is the line from B's centre (70, 25) to C's centre (70, 125); the
  // old route shifted along with the blocks would run from (70, 50) to (70, 100) instead.
  auto between_route = Points(*EdgeByID(*candidate, 11));

  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> out =
      PreserveCompoundRoutes(ctx, board.graph, *candidate, stages.seams);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  const Graph& result = **out;
  // The board's own route, shifted by A's move of (50, 600): (80, 70) becomes (130, 670), and
  // (200, 60) becomes (250, 660).
  EXPECT_EQ(Points(*EdgeByID(result, 10)), (std::vector<std::pair<double, double>>{
                                               {130, 670}, {190, 670}, {190, 660}, {250, 660}}));
  EXPECT_TRUE(EdgeByID(result, 10)->is_curve);
  EXPECT_EQ(Points(*EdgeByID(result, 11)), between_route);
  ASSERT_NE(ByID(result, 2)->label, nullptr);
  EXPECT_EQ(ByID(result, 2)->label->text, "fixed");
  // The result's own bytes: the previous graph's arena may go first.
  EXPECT_NE((*ByID(result, 2)->label->text).data(), (*board.a1->label->text).data());
  EXPECT_TRUE(ByID(result, 2)->label->PositionFixed());
  // Neither argument changed.
  EXPECT_EQ(Points(*board.graph.edges[0]).front(), std::make_pair(80.0, 70.0));
  // The candidate keeps its centre line of two points, so the four-point route was written to the
  // result only.
  EXPECT_EQ(Points(*EdgeByID(*candidate, 10)).size(), 2u);
}

TEST(PreserveCompoundRoutes, AnEdgeOrNodeWithoutACounterpartFailsTheCandidate) {
  base::Context ctx = base::Background();
  // The first pass breaks the match of an edge, the second that of a node; either must fail the
  // whole call rather than leave one item out.
  for (bool node : {false, true}) {
    SCOPED_TRACE(node);
    Board board;
    CompoundSeams stages(Restack);
    std::unique_ptr<Graph> candidate = RestackedCandidate(board, stages);
    ASSERT_NE(candidate, nullptr);
    if (node) {
      ByID(*candidate, 5)->id = 77;
    } else {
      EdgeByID(*candidate, 11)->id = 99;
    }
    // Building the candidate already filled the log, so it is emptied to record only what
    // PreserveCompoundRoutes calls.
    stages.calls.clear();
    base::Result<std::unique_ptr<Graph>> out =
        PreserveCompoundRoutes(ctx, board.graph, *candidate, stages.seams);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().Message().find("no counterpart"), std::string::npos)
        << out.error().Message();
    EXPECT_TRUE(stages.calls.empty());  // nothing placed or normalised
  }
}

TEST(CompoundEnclosedRoute, OnlyRoutesWhollyInsideOneContainerFromOutlineToOutline) {
  struct Case {
    const char* name;
    std::function<void(Board&, Edge&)> change;
    bool enclosed;
  };
  // The cases sit one unit either side of a border. a1's right side is at x 80, so (79, 70) is
  // inside it; a2 starts at x 200, so (199, 60) falls short; A ends at y 200, so a bend at y 200
  // passes and one at y 201 does not.
  const Case cases[] = {
      {"as drawn", [](Board&, Edge&) {}, true},
      {"first point strictly inside the source",
       [](Board& b, Edge& e) { e.points.front() = b.arena->NewPoint(79, 70); }, false},
      {"last point off the target",
       [](Board& b, Edge& e) { e.points.back() = b.arena->NewPoint(199, 60); }, false},
      {"a point outside the container",
       [](Board& b, Edge& e) { e.points[1] = b.arena->NewPoint(140, 201); }, false},
      {"a point on the container's border",
       [](Board& b, Edge& e) { e.points[1] = b.arena->NewPoint(140, 200); }, true},
      {"a missing point", [](Board&, Edge& e) { e.points[2] = nullptr; }, false},
      {"one point", [](Board&, Edge& e) { e.points.resize(1); }, false},
      {"a label with no place",
       [](Board& b, Edge& e) {
         // The label has a size but no position, so the route does not count as enclosed although
         // its points are unchanged.
         e.label = b.arena->NewLabel();
         e.label->width = 10;
         e.label->height = 10;
       },
       false},
      {"the container is no container", [](Board& b, Edge&) { b.a->is_container = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    Edge& inner = *board.graph.edges[0];
    c.change(board, inner);
    base::Context ctx = base::Background();
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "CompoundRoutes", 1000);
    base::Result<bool> enclosed = CompoundEnclosedRoute(inner, guard);
    // A route that is not enclosed is an ordinary false, even with missing points; errors are kept
    // for cases such as a spent work budget.
    ASSERT_TRUE(enclosed.ok()) << enclosed.error().Message();
    EXPECT_EQ(*enclosed, c.enclosed);
  }
  Board board;
  base::Context ctx = base::Background();
  limits::WorkGuard roomy = *limits::WorkGuard::New(&ctx, "CompoundRoutes", 1000);
  // B and C are top-level blocks, so no container encloses their edge.
  EXPECT_FALSE(*CompoundEnclosedRoute(*board.graph.edges[1], roomy));
  // The same route passes above with a budget of 1000. With 2 the check cannot finish, and it must
  // answer an error, since false would wrongly read as "not enclosed".
  limits::WorkGuard tight = *limits::WorkGuard::New(&ctx, "CompoundRoutes", 2);
  EXPECT_FALSE(CompoundEnclosedRoute(*board.graph.edges[0], tight).ok());
}

}  // namespace compound_test
}  // namespace vela::engine
