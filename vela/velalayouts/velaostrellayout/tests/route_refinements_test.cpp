/*
 * Tests the optional clean-up of routes after routing: when a board qualifies for it, which
 * refinements run, and when their outcome is kept. SupportsRouteRefinements is checked on boards
 * with one edit each. RefineSelectedRoutes is run on a small engine graph whose seams are replaced
 * by counters and scripted steps. Its rule is that refined routes stay only if an inspection finds
 * them no worse than the saved ones; otherwise the old points come back. A failing step is
 * swallowed, while a cancel or a stage that is not built is returned to the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace {

using testing::Board;
using testing::Value;
using velagraph::Edge;
using velagraph::Object;

TEST(RouteRefinements, SwitchTable) {
  struct Case {
    std::string name;
    // Gets the board, the object x and the edge x->y, so a case can change one thing on an
    // otherwise plain board.
    std::function<void(Board&, Object&, Edge&)> edit;
    bool want;
  };
  // Both size limits include 256 and refuse 257. Width is compared as text on edges: "2" passes
  // and "2.0" does not. On objects a stroke width is refused even at "2", and 3d even at "false",
  // so there it is the presence of the setting that counts. Colours are accepted on both.
  for (const Case& c : std::initializer_list<Case>{
           {"plain", [](Board&, Object&, Edge&) {}, true},
           {"no edges", [](Board&b, Object&, Edge&) { b.graph->edges.clear(); }, false},
           {"256 edges",
            [](Board&b, Object&o, Edge&) {
              while (b.graph->edges.size() < 256) b.Connect(&o, &o);
            },
            true},
           {"257 edges",
            [](Board&b, Object&o, Edge&) {
              while (b.graph->edges.size() < 257) b.Connect(&o, &o);
            },
            false},
           {"256 objects",
            [](Board&b, Object&, Edge&) {
              // The board starts with x and y, so the first name added is "o2". Taking the current
              // count as the suffix keeps the names distinct.
              while (b.graph->objects.size() < 256)
                b.Add("o" + std::to_string(b.graph->objects.size()));
            },
            true},
           {"257 objects",
            [](Board&b, Object&, Edge&) {
              while (b.graph->objects.size() < 257)
                b.Add("o" + std::to_string(b.graph->objects.size()));
            },
            false},
           {"edge stroke-width 2",
            [](Board&, Object&, Edge&e) { e.MutableAttributes().style.stroke_width = Value("2"); },
            true},
           {"edge stroke-width 2.0",
            [](Board&, Object&, Edge&e) {
              e.MutableAttributes().style.stroke_width = Value("2.0");
            },
            false},
           {"edge stroke-width 3",
            [](Board&, Object&, Edge&e) { e.MutableAttributes().style.stroke_width = Value("3"); },
            false},
           {"edge z-index", [](Board&, Object&, Edge&e) { e.z_index = 1; }, false},
           {"edge tooltip",
            [](Board&, Object&, Edge&e) { e.MutableAttributes().tooltip = Value("t"); }, false},
           {"edge shadow",
            [](Board&, Object&, Edge&e) { e.MutableAttributes().style.shadow = Value("true"); },
            false},
           {"edge stroke colour",
            [](Board&, Object&, Edge&e) { e.MutableAttributes().style.stroke = Value("red"); },
            true},
           {"object link", [](Board&, Object&o, Edge&) { o.MutableAttributes().link = Value("x"); },
            false},
           {"object stroke-width 2",
            [](Board&, Object&o, Edge&) { o.MutableAttributes().style.stroke_width = Value("2"); },
            false},
           {"object 3d false",
            [](Board&, Object&o, Edge&) { o.MutableAttributes().style.three_dee = Value("false"); },
            false},
           {"object border radius",
            [](Board&, Object&o, Edge&) { o.MutableAttributes().style.border_radius = Value("4"); },
            false},
           {"object fill",
            [](Board&, Object&o, Edge&) { o.MutableAttributes().style.fill = Value("red"); }, true},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* x = b.Add("x");
    Object* y = b.Add("y");
    Edge* e = b.Connect(x, y);
    // The edit comes last, once the objects and the edge exist, since the cases reach into them or
    // clear the edge list.
    c.edit(b, *x, *e);
    EXPECT_EQ(SupportsRouteRefinements(*b.graph), c.want);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

// A two-node engine graph with one routed edge, and seams that count what
// they are asked.
struct RefineFixture {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  layoutgraph::Edge* edge = nullptr;
  // Some of these lambdas capture this, so the fixture must stay where it was built while the
  // seams are in use.
  engine::StageSeams seams;
  int inspections = 0;
  engine::InspectionReport before_report;  // of the saved routes
  engine::InspectionReport after_report;   // of the refined routes
  // Kept as a reference to the point itself. The tests compare identity, not coordinates, so a
  // restored route must hold this very point again.
  geo::PointRef original_first;

  RefineFixture() {
    layoutgraph::Node* a = arena->NewNode(1, 10, 10);
    layoutgraph::Node* b = arena->NewNode(2, 10, 10);
    a->SetTopLeft(arena->NewPoint(0, 0));
    b->SetTopLeft(arena->NewPoint(50, 0));
    graph.AddNewNodeToContainer(nullptr, a);
    graph.AddNewNodeToContainer(nullptr, b);
    edge = graph.Connect(a, b);
    // Runs from the right side of the first node, x = 0 + 10, to the left side of the second at x
    // = 50.
    edge->points = {arena->NewPoint(10, 5), arena->NewPoint(50, 5)};
    original_first = edge->points[0];
    // Steps that succeed without touching a route. A test replaces just the seam it is about, and
    // the rest then add no change of their own.
    auto ok = [](const base::Context&, layoutgraph::Graph&) {
      return base::Result<void>(base::Ok());
    };
    // Answers false by default, so the labelled-lane refinement is not reached unless a case asks
    // for it.
    seams.refinement.can_refine_labeled_lanes = [](const layoutgraph::Graph&) {
      return base::Result<bool>(false);
    };
    seams.refinement.refine_ordinary_label_routes = ok;
    seams.refinement.refine_ordinary_detours = ok;
    seams.refinement.refine_ordinary_fan_lanes = [](const base::Context&, layoutgraph::Graph&,
                                                    std::span<layoutgraph::Edge* const>) {
      return base::Result<void>(base::Ok());
    };
    seams.quality.inspect = [this](const base::Context&, const layoutgraph::Graph& g) {
      ++inspections;
      // Picks the report by the identity of the first point. A refinement in these tests must
      // therefore put in a new point; moving the coordinates of the old one would still get
      // before_report.
      bool refined = g.edges[0]->points[0] != original_first;
      return base::Result<engine::InspectionReport>(refined ? after_report : before_report);
    };
  }
  // A detour refinement that puts a new first point in.
  void RefineWithNewPoint() {
    seams.refinement.refine_ordinary_detours = [this](const base::Context&, layoutgraph::Graph& g) {
      // The new point is one unit below the old one, (10, 6) against (10, 5). The change is small
      // because the scripted reports, not the geometry, decide whether it is kept.
      g.edges[0]->points[0] = arena->NewPoint(10, 6);
      return base::Result<void>(base::Ok());
    };
  }
};

TEST(RouteRefinements, KeepsRefinedRoutesOnlyWhenNoWorse) {
  struct Case {
    std::string name;
    // Filled by position in the rows below. Apart from the first figure, a rise in the refined
    // report is a reason to refuse it in these cases.
    engine::InspectionReport before, after;
    bool want_kept;
  };
  // An equal report keeps the refined routes. A gain does not pay for a loss: in the third row the
  // fourth and fifth figures fall from 1 to 0, but the third rises from 0 to 1 and the old routes
  // return. Fractions count as well, since 1 to 1.5 is refused. The first figure may rise from 0
  // to 5 without effect.
  for (const Case& c : std::initializer_list<Case>{
           {"fewer crossings", {0, 0, 0, 2, 4, 0, 0}, {0, 0, 0, 1, 3, 0, 0}, true},
           {"equal", {0, 1, 1, 1, 1, 0, 0}, {0, 1, 1, 1, 1, 0, 0}, true},
           {"crossing gone, label overlap added",
            {0, 0, 0, 1, 1, 0, 0},
            {0, 0, 1, 0, 0, 0, 0},
            false},
           {"more contacts", {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1.5, 0, 0}, false},
           {"node overlaps are not compared", {0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0}, true},
       }) {
    SCOPED_TRACE(c.name);
    RefineFixture f;
    f.RefineWithNewPoint();
    f.before_report = c.before;
    f.after_report = c.after;
    base::Context ctx;
    ASSERT_TRUE(RefineSelectedRoutes(ctx, f.graph, f.seams).ok());
    // One inspection for the saved routes and one for the refined ones. Any other count would mean
    // that the comparison did not use both reports.
    EXPECT_EQ(f.inspections, 2);
    EXPECT_EQ(f.edge->points[0] != f.original_first, c.want_kept);
  }
}

TEST(RouteRefinements, UnchangedFailedAndFaultedRefinementsLeaveRoutes) {
  struct Case {
    std::string name;
    std::function<void(RefineFixture&)> setup;
    std::string want_error;
    int want_inspections;
  };
  // An empty want_error means the call reports success although the refinement was given up:
  // routes are valid without it. The two stage-not-built rows are different, as they must reach
  // the caller.
  for (const Case& c : std::initializer_list<Case>{
           {"nothing changed", [](RefineFixture&) {}, "", 0},
           {"failing step",
            [](RefineFixture& f) {
              f.seams.refinement.refine_ordinary_fan_lanes =
                  [&f](const base::Context&, layoutgraph::Graph& g,
                       std::span<layoutgraph::Edge* const>) {
                    // The route is changed before the error is returned, so the case fails unless
                    // the saved point is put back. The fault case below does the same before it
                    // raises.
                    g.edges[0]->points[0] = f.arena->NewPoint(1, 1);
                    return base::Result<void>(base::Error::New("fan lanes failed"));
                  };
            },
            "", 0},
           {"internal fault",
            [](RefineFixture& f) {
              f.seams.refinement.refine_ordinary_detours = [&f](const base::Context&,
                                                                layoutgraph::Graph& g) {
                g.edges[0]->points[0] = f.arena->NewPoint(1, 1);
                invariant::Raise("broken");
                return base::Result<void>(base::Ok());
              };
            },
            "", 0},
           {"failing inspection",
            [](RefineFixture& f) {
              f.RefineWithNewPoint();
              // This replacement does not count its calls, which is why the expected number is 0
              // although an inspection is attempted.
              f.seams.quality.inspect = [](const base::Context&, const layoutgraph::Graph&) {
                return base::Result<engine::InspectionReport>(base::Error::New("no"));
              };
            },
            "", 0},
           {"stage not built",
            [](RefineFixture& f) {
              f.RefineWithNewPoint();
              // A freshly built QualitySeams supplies the default inspect, which reports that the
              // stage is not built. The changed route forces the inspection to be reached.
              f.seams.quality.inspect = engine::QualitySeams().inspect;
            },
            "quality.Inspect: stage not built", 0},
           {"lanes not built",
            [](RefineFixture& f) {
              f.seams.refinement.can_refine_labeled_lanes =
                  engine::RefinementSeams().can_refine_labeled_lanes;
            },
            "routing.CanRefineLabeledLanes: stage not built", 0},
       }) {
    SCOPED_TRACE(c.name);
    RefineFixture f;
    c.setup(f);
    base::Context ctx;
    base::Result<void> r = RefineSelectedRoutes(ctx, f.graph, f.seams);
    EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.want_error);
    // With nothing changed the count must be 0: unchanged routes are not inspected at all.
    EXPECT_EQ(f.inspections, c.want_inspections);
    // Holds for every row, including those that return an error, so a caller never sees a
    // half-refined route.
    EXPECT_EQ(f.edge->points[0], f.original_first);
  }
}

TEST(RouteRefinements, CancelledContextRestoresAndReports) {
  RefineFixture f;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  f.seams.refinement.refine_ordinary_detours = [&](const base::Context&, layoutgraph::Graph& g) {
    g.edges[0]->points[0] = f.arena->NewPoint(1, 1);
    // The step cancels and still returns success, so the cancel has to be found by looking at the
    // context afterwards. Unlike a failed step it is reported, and the changed point is restored
    // as well.
    cancel();
    return base::Result<void>(base::Ok());
  };
  base::Result<void> r = RefineSelectedRoutes(ctx, f.graph, f.seams);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  EXPECT_EQ(f.edge->points[0], f.original_first);
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

TEST(RouteRefinements, WhichRefinementsRun) {
  struct Case {
    std::string name;
    std::function<void(RefineFixture&)> setup;
    std::string want;  // the refinements called, in order
  };
  // One node with a hierarchy switches to the corridor and fan-port steps and leaves out the
  // ordinary ones. A root hierarchy or a forced one runs no step at all. Labelled lanes come on
  // top of the ordinary steps, after the fans.
  for (const Case& c : std::initializer_list<Case>{
           {"ordinary", [](RefineFixture&) {}, "labels detours fans"},
           {"hierarchy node",
            [](RefineFixture& f) { f.graph.nodes[0]->SetHierarchy(f.arena->NewHierarchy()); },
            "corridors fan-ports"},
           {"root hierarchy", [](RefineFixture& f) { f.graph.is_root_hierarchy = true; }, ""},
           {"forced hierarchy", [](RefineFixture& f) { f.graph.nodes[1]->force_hierarchy = true; },
            ""},
           {"labelled lanes",
            [](RefineFixture& f) {
              f.seams.refinement.can_refine_labeled_lanes = [](const layoutgraph::Graph&) {
                return base::Result<bool>(true);
              };
            },
            "labels detours fans lanes"},
       }) {
    SCOPED_TRACE(c.name);
    RefineFixture f;
    std::string called;
    // Builds one text such as "labels detours fans", so a single comparison catches a step that is
    // left out, repeated or out of order.
    auto note = [&called](const char* name) {
      if (!called.empty()) called += " ";
      called += name;
    };
    auto step = [&note](const char* name) {
      // Holds a reference to note, which in turn refers to called. Both live until the end of the
      // loop body, so these seams must not be called after it.
      return [&note, name](const base::Context&, layoutgraph::Graph&) {
        note(name);
        return base::Result<void>(base::Ok());
      };
    };
    f.seams.refinement.refine_ordinary_label_routes = step("labels");
    f.seams.refinement.refine_ordinary_detours = step("detours");
    f.seams.refinement.refine_hierarchy_corridors = step("corridors");
    f.seams.refinement.refine_hierarchy_fan_ports = step("fan-ports");
    f.seams.refinement.refine_ordinary_fan_lanes = [&note](
                                                       const base::Context&, layoutgraph::Graph& g,
                                                       std::span<layoutgraph::Edge* const> edges) {
      // No selection is passed to RefineSelectedRoutes in this test, so the fan step is expected
      // to get the whole edge list, here one edge.
      EXPECT_EQ(edges.size(), g.edges.size());  // the full edge list
      note("fans");
      return base::Result<void>(base::Ok());
    };
    f.seams.refinement.refine_labeled_lanes = [&note](layoutgraph::Graph&) {
      note("lanes");
      return base::Result<void>(base::Ok());
    };
    c.setup(f);
    base::Context ctx;
    // The recorded steps leave the points alone, so nothing is restored and the outcome depends
    // only on which steps were chosen.
    ASSERT_TRUE(RefineSelectedRoutes(ctx, f.graph, f.seams).ok());
    EXPECT_EQ(called, c.want);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
