/*
 * Runs the layout engine on small graphs with fake stages and checks which stages run, in what
 * order, how their answers steer later ones, and how failures come back. A Stages value carries
 * the seams, which are the callbacks that do the work, and an optional table that replaces the
 * standard rows. Most tests hand a Chain and such a Stages to Layout and look at the returned
 * graph or error. Others build a Pipeline and call one method on it, because the state they check
 * belongs to the run. Seams point back at test locals, so those must outlive the call.
 */
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::engine {
namespace pipeline_test {  // this file's helpers; a unity batch keeps them apart

// A graph of `n` unplaced 100×40 nodes in a chain.
struct Chain {
  // Must stay declared ahead of the graph: members are initialised in declaration order, and the
  // graph's initialiser reads this pointer.
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  // An edge takes the id of the node it leads to, so edge ids start at 2. Chain(3) has nodes 1, 2,
  // 3 and edges 2 (from 1 to 2) and 3 (from 2 to 3), while Chain(1) has no edge.
  explicit Chain(int n) {
    layoutgraph::Node* previous = nullptr;
    for (int i = 1; i <= n; ++i) {
      layoutgraph::Node* node = arena->NewNode(i, 100, 40);
      graph.AddNewNodeToContainer(nullptr, node);
      if (previous != nullptr) graph.Connect(previous, node)->id = i;
      previous = node;
    }
  }
};

// Seams for the standard table that log each call; the flags they answer
// drive the AlignAxes and second-routing logic.
struct Recorder {
  std::vector<std::string> calls;
  // Each routing request is kept by value, so its fields can be compared after Layout has
  // returned.
  std::vector<RouteGraphRequest> routings;
  // With these defaults OptimizeClusters is the one stage that reports a move. Of the AlignAxes
  // rows that depend on a move, only the one behind it should therefore call Align.
  bool gaps_moved = false;
  bool clusters_moved = true;
  bool equidistance_moved = false;
  bool dejitter_moved = false;

  // The seams keep `this` and pointers to the flags, so the Recorder must stay at the same address
  // for as long as the returned Stages is in use. Flags are read when a seam is called, so one
  // changed after Make still counts.
  Stages Make() {
    Stages s;
    StageSeams& m = s.seams;
    auto log = [this](const char* name) { calls.push_back(name); };
    // The four helpers differ only in the signature they fit: `edit` takes just the graph, `step`
    // adds the context, `limited` adds a work limit that it ignores, and `move` answers whether
    // something moved.
    auto edit = [log](const char* name) {
      return [log, name](layoutgraph::Graph&) -> base::Result<void> {
        log(name);
        return base::Ok();
      };
    };
    auto step = [log](const char* name) {
      return [log, name](const base::Context&, layoutgraph::Graph&) -> base::Result<void> {
        log(name);
        return base::Ok();
      };
    };
    auto limited = [log](const char* name) {
      return [log, name](const base::Context&, layoutgraph::Graph&, int64_t) -> base::Result<void> {
        log(name);
        return base::Ok();
      };
    };
    // Takes the flag by pointer rather than by value, so the answer is the flag's state at the
    // time of the call.
    auto move = [log](const char* name, const bool* moved) {
      return [log, name, moved](const base::Context&, layoutgraph::Graph&) -> base::Result<bool> {
        log(name);
        return *moved;
      };
    };
    m.grouping.reset_clusters = edit("ResetClusters");
    m.placement.prescale = edit("Prescale");
    m.grouping.add_sequences = [log](const base::Context&, layoutgraph::Graph&,
                                     limits::Random&) -> base::Result<void> {
      log("AddSequences");
      return base::Ok();
    };
    m.placement.prepare = edit("Prepare");
    m.grouping.preprocess_trees = limited("preprocessTrees");
    // Finds no candidates, yet the standard run still expects Assign and HierarchyPlace in the
    // log: an empty list does not cut the hierarchy row short.
    m.hierarchy.candidates = [log](layoutgraph::Graph&) -> base::Result<std::vector<Node*>> {
      log("Candidates");
      return std::vector<Node*>{};
    };
    m.hierarchy.assign = [log](const base::Context&, layoutgraph::Graph&, HierarchyDiscovery&,
                               Node*, std::span<Node* const>) -> base::Result<void> {
      log("Assign");
      return base::Ok();
    };
    m.hierarchy.place = [log](const base::Context&, layoutgraph::Graph&, HierarchyPlacement&,
                              Node*) -> base::Result<void> {
      log("HierarchyPlace");
      return base::Ok();
    };
    m.grouping.add_clusters = [log](const base::Context&, layoutgraph::Graph&, int64_t,
                                    limits::Random&) -> base::Result<void> {
      log("AddClusters");
      return base::Ok();
    };
    m.grouping.add_hubs = step("AddHubs");
    m.placement.place = [log](const base::Context&, layoutgraph::Graph&,
                              int64_t) -> base::Result<void> {
      log("Place");
      return base::Ok();
    };
    m.placement.swap = step("Swap");
    m.placement.transpose_all = step("TransposeAll");
    m.placement.align = step("Align");
    // Written out instead of using `move` because the seam has an extra argument, and the log has
    // to show whether the call was a replay.
    m.placement.normalize_gaps = [this, log](const base::Context&, layoutgraph::Graph&,
                                             bool replay) -> base::Result<bool> {
      log(replay ? "normalizeGaps(replay)" : "normalizeGaps");
      return gaps_moved;
    };
    m.placement.optimize_clusters = move("OptimizeClusters", &clusters_moved);
    m.placement.balance_symmetry = step("BalanceSymmetry");
    m.placement.equidistance = move("Equidistance", &equidistance_moved);
    m.packing.pack = step("Pack");
    m.grouping.cleanup = edit("Cleanup");
    // Captures `this` as well as `log`, since it also stores the request. That is how the first
    // and second routing can be told apart, as both log the same name.
    m.routing.route_graph = [this, log](const base::Context&, layoutgraph::Graph*,
                                        const RouteGraphRequest& r) -> base::Result<bool> {
      log("RouteGraph");
      routings.push_back(r);
      return true;
    };
    m.routing.crosshatch = limited("crosshatch");
    m.placement.dejitter = move("Dejitter", &dejitter_moved);
    m.refinement.simplify_edge_routes = limited("simplifyEdgeRoutes");
    m.refinement.swap_edge_ports = limited("swapAllEdgePorts");
    m.routing.straight_edges_fallback = step("StraightEdgesFallback");
    m.refinement.balance_edge_segments = limited("balanceEdgeSegments");
    m.refinement.fix_cluster_edge_branching = limited("fixClusterEdgeBranching");
    m.refinement.trace_edges_to_shape_border = limited("traceEdgesToShapeBorder");
    m.routing.reorder_duplicates = step("ReorderDuplicates");
    m.quality.place_labels = limited("placeLabels");
    m.refinement.nudge_edge_channels = step("NudgeEdgeChannels");
    m.refinement.shortcut_edge_routes = step("ShortcutEdgeRoutes");
    m.placement.normalize = edit("Normalize");
    return s;
  }
};

// A one-row table whose row calls `row` with the run.
Stages OneRow(std::string name,
              std::function<base::Result<void>(Pipeline&, const base::Context&)> row) {
  Stages s;
  // Resetting clusters is not a row of the table, but the run calls it ahead of the rows. Left at
  // its default this seam would refuse, and Layout would fail without reaching the row under test.
  s.seams.grouping.reset_clusters = [](layoutgraph::Graph&) { return base::Ok(); };
  s.table = std::vector<PipelineStage>{{std::move(name), std::move(row)}};
  return s;
}

// Places every node at the origin with the given width.
base::Result<void> PlaceWide(Pipeline& p, double width) {
  // With all nodes stacked on one point, the extent of the graph is that of a single node, so
  // `width` is also the width that the dimension check sees. The height stays at the 40 set by
  // Chain.
  for (Node* n : p.graph->nodes) {
    n->SetWidth(width);
    // The point comes from the arena of the graph being laid out, which under Layout is a copy and
    // not the test's own Chain.
    n->SetTopLeft(p.graph->arena().NewPoint(0, 0));
  }
  return base::Ok();
}

// Names are not unique: AlignAxes appears four times, EdgeRouting and BinPack twice each. The
// whole list is compared in order, since a lookup by name could not tell which occurrence had
// moved.
TEST(EnginePipeline, StandardTableHasTheThirtySevenRowsInOrder) {
  std::vector<std::string> names;
  for (const PipelineStage& s : StandardStages()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Prescale",
                                             "PreprocessSequences",
                                             "Preprocess",
                                             "PreprocessTrees",
                                             "PreprocessHierarchies",
                                             "PreprocessClusters",
                                             "PreprocessHubs",
                                             "NodePlacement",
                                             "SwapStuff",
                                             "Transpose",
                                             "AlignAxes",
                                             "GapNormalization",
                                             "AlignAxes",
                                             "OptimizeClusters",
                                             "AlignAxes",
                                             "BalanceSymmetry",
                                             "Equidistance",
                                             "AlignAxes",
                                             "BinPack",
                                             "CleanupStuff",
                                             "Rescale",
                                             "EdgeRouting",
                                             "Crosshatch",
                                             "Dejitter",
                                             "EdgeRouting",
                                             "SimplifyEdgeRoutes",
                                             "SwapEdgePorts",
                                             "StraightEdgesFallback",
                                             "BalanceEdgeSegments",
                                             "FixClusterEdgeBranching",
                                             "TraceEdgesToShapeBorder",
                                             "ReorderDuplicates",
                                             "BinPack",
                                             "PlaceLabels",
                                             "NudgeEdgeChannels",
                                             "ShortcutEdgeRoutes",
                                             "Normalize"}));
}

// Follows the standard table down to the seams it calls. The default flags make this the case
// where one optional alignment runs and the others are skipped.
TEST(EnginePipeline, StandardTableCallsEachStageAndAlignsOnlyAfterMoves) {
  Recorder recorder;
  Stages stages = recorder.Make();
  Chain chain(2);
  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> out = Layout(&ctx, &chain.graph, {}, 7, {}, stages);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The log does not match the rows one to one. ResetClusters comes from outside the table,
  // PreprocessHierarchies logs three calls, Rescale logs none, and two of the four AlignAxes rows
  // stay silent because GapNormalization and Equidistance moved nothing. That makes 37 + 1 + 2 - 1
  // - 2 = 37 entries, the same number as the rows by coincidence.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ResetClusters",
                                                      "Prescale",
                                                      "AddSequences",
                                                      "Prepare",
                                                      "preprocessTrees",
                                                      "Candidates",
                                                      "Assign",
                                                      "HierarchyPlace",
                                                      "AddClusters",
                                                      "AddHubs",
                                                      "Place",
                                                      "Swap",
                                                      "TransposeAll",
                                                      "Align",
                                                      "normalizeGaps(replay)",
                                                      "OptimizeClusters",
                                                      "Align",
                                                      "BalanceSymmetry",
                                                      "Equidistance",
                                                      "Pack",
                                                      "Cleanup",
                                                      "RouteGraph",
                                                      "crosshatch",
                                                      "Dejitter",
                                                      "RouteGraph",
                                                      "simplifyEdgeRoutes",
                                                      "swapAllEdgePorts",
                                                      "StraightEdgesFallback",
                                                      "balanceEdgeSegments",
                                                      "fixClusterEdgeBranching",
                                                      "traceEdgesToShapeBorder",
                                                      "ReorderDuplicates",
                                                      "Pack",
                                                      "placeLabels",
                                                      "NudgeEdgeChannels",
                                                      "ShortcutEdgeRoutes",
                                                      "Normalize"}));
  // Dejitter moved nothing: the second routing is told that routing is
  // complete and need not be forced.
  ASSERT_EQ(recorder.routings.size(), 2u);
  // At the first routing nothing has been routed yet, so the request must not claim otherwise.
  EXPECT_FALSE(recorder.routings[0].routing_complete);
  EXPECT_TRUE(recorder.routings[1].routing_complete);
  EXPECT_FALSE(recorder.routings[1].force_reroute);
  EXPECT_EQ(recorder.routings[1].work_limit, kEdgeRoutingWorkLimit);
}

// The first seam to be called decides the error. It is ResetClusters, which runs ahead of
// Prescale, the first row. The error can be matched by kind and also names the seam in its
// message.
TEST(EnginePipeline, BuiltInStagesRefuseUntilTheyAreBuilt) {
  Chain chain(2);
  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> out = Layout(&ctx, &chain.graph, {}, 1, {}, BuiltInStages());
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::Is(out.error(), ErrStageNotBuilt));
  EXPECT_EQ(out.error().Message(), "grouping.ResetClusters: stage not built");
}

// The recorder would log even ResetClusters, so an empty log shows that the run ends before any
// seam is reached.
TEST(EnginePipeline, EmptyGraphComesBackUnchangedWithoutRunningAStage) {
  Recorder recorder;
  Stages stages = recorder.Make();
  layoutgraph::Graph empty;
  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> out = Layout(&ctx, &empty, {}, 1, {}, stages);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE((*out)->nodes.empty());
  // The caller gets a graph of its own even when there was nothing to lay out, so it may change
  // the result without touching the input.
  EXPECT_NE(out->get(), &empty);
  EXPECT_TRUE(recorder.calls.empty());
}

// Each case breaks one condition. The graph is empty, which alone would succeed, so the cancelled
// case also shows that the context is checked before the shortcut for empty graphs. A run that got
// as far as a built-in stage would give a different message.
TEST(EnginePipeline, EntryChecks) {
  layoutgraph::Graph empty;
  base::Context ctx = base::Background();
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  // Cancelled before Layout is called, so the error carries the general "Autolayout" prefix and
  // not the name of a stage.
  cancel();
  struct Case {
    const base::Context* ctx;
    const Graph* graph;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nullptr, &empty, "OSTREL Autolayout requires a context"},
           {&cancelled, &empty, "Autolayout: context canceled"},
           {&ctx, nullptr, "OSTREL Autolayout requires a graph"},
       }) {
    SCOPED_TRACE(c.want);
    base::Result<std::unique_ptr<Graph>> out = Layout(c.ctx, c.graph, {}, 1, {}, BuiltInStages());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

TEST(EnginePipeline, LayoutIsOfACopyAndTheSameSeedGivesTheSameLayout) {
  Chain chain(9);
  // Taken before the first run. Comparing it after all three shows that none of them wrote to the
  // input's nodes or edges.
  std::string input_before = layoutgraph::Dump(chain.graph);
  Stages stages = testing::GridStages({.swap_trials = 20});
  base::Context ctx = base::Background();
  auto first = Layout(&ctx, &chain.graph, {}, 5, {}, stages);
  auto again = Layout(&ctx, &chain.graph, {}, 5, {}, stages);
  // That seed 6 gives another layout than seed 5 is a fact about this chain and this number of
  // swap trials. Changing either may call for a different pair of seeds.
  auto other = Layout(&ctx, &chain.graph, {}, 6, {}, stages);
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(layoutgraph::Dump(chain.graph), input_before);
  // The input nodes have no position, so a placed node here can only come from the run on the
  // copy.
  EXPECT_TRUE((*first)->nodes[0]->IsPlaced());
  EXPECT_EQ(layoutgraph::Dump(**first), layoutgraph::Dump(**again));
  EXPECT_NE(layoutgraph::Dump(**first), layoutgraph::Dump(**other));
  EXPECT_EQ((*first)->edges[0]->points.size(), 2u);
}

// The limit is inclusive: 30000 passes and 30000.5 fails. The message gives the rounded width,
// 30001, next to the height of 40 that Chain sets, and ends with the name of the row after which
// the check failed.
TEST(EnginePipeline, DimensionCheckAfterEachStage) {
  struct Case {
    double width;
    std::string want;  // empty: passes
  };
  for (const Case& c : std::initializer_list<Case>{
           {30000, ""},
           {30000.5,
            "layout invariant violated: Dimensions w:30001, h:40 reached after stage "
            "NodePlacement"},
       }) {
    SCOPED_TRACE(c.width);
    Chain chain(1);
    // The row reads `c` by reference, which holds because Layout runs the table within the same
    // loop pass.
    Stages stages = OneRow(
        "NodePlacement", [&](Pipeline& p, const base::Context&) { return PlaceWide(p, c.width); });
    base::Context ctx = base::Background();
    auto out = Layout(&ctx, &chain.graph, {}, 1, {}, stages);
    if (c.want.empty()) {
      EXPECT_TRUE(out.ok()) << out.error().Message();
      continue;
    }
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
    EXPECT_TRUE(base::Is(out.error(), invariant::ErrInvariantViolated));
  }
}

// A retry needs an overflow, a split join that was used, and switches that leave room for one. In
// the first case run 1 is 30000.5 wide and fails, then run 2 has skipping turned on, is 100 wide
// and passes. In the second case both runs are too wide, and the second failure is final. Compact
// spacing, or skipping that was on from the start, leaves it at one run.
TEST(EnginePipeline, OverflowAfterADirectedSplitJoinIsRetriedExactlyOnce) {
  struct Case {
    std::string name;
    LayoutSwitches switches;
    bool wide_without_split_joins;
    int want_runs;
    bool want_ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"retry succeeds", {}, false, 2, true},
           {"retry overflows too", {}, true, 2, false},
           {"compact spacing: no retry", {.compact_spacing = true}, false, 1, false},
           {"skipping already on: no retry", {.skip_directed_split_joins = true}, false, 1, false},
       }) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    Chain chain(1);
    Stages stages = OneRow("NodePlacement", [&](Pipeline& p, const base::Context&) {
      ++runs;
      bool skipping = p.hierarchy_discovery.skip_directed_split_joins;
      // Set on each run, the retry included. The second case thus shows that the retry is not
      // repeated even though the flag is up again.
      p.hierarchy_discovery.used_directed_split_join = true;
      // The last term is for the case where skipping is on from the start. Without it that run
      // would be 100 wide and pass, and the rule against retrying would not be exercised.
      bool wide = !skipping || c.wide_without_split_joins || c.switches.skip_directed_split_joins;
      return PlaceWide(p, wide ? 30000.5 : 100);
    });
    base::Context ctx = base::Background();
    auto out = Layout(&ctx, &chain.graph, {}, 1, c.switches, stages);
    EXPECT_EQ(runs, c.want_runs);
    EXPECT_EQ(out.ok(), c.want_ok);
    if (out.ok()) {
      // A width of 100 proves that the returned graph is that of the second run and holds nothing
      // of the oversized first one.
      EXPECT_EQ((*out)->nodes[0]->box.width, 100);
    } else {
      EXPECT_TRUE(base::Is(out.error(), invariant::ErrInvariantViolated));
    }
  }
}

// Counterpart of the retry test: the row overflows but leaves used_directed_split_join alone, so
// skipping split joins could not help and the first failure stands.
TEST(EnginePipeline, OverflowWithoutADirectedSplitJoinIsNotRetried) {
  int runs = 0;
  Chain chain(1);
  Stages stages = OneRow("NodePlacement", [&](Pipeline& p, const base::Context&) {
    ++runs;
    return PlaceWide(p, 40000);
  });
  base::Context ctx = base::Background();
  EXPECT_FALSE(Layout(&ctx, &chain.graph, {}, 1, {}, stages).ok());
  EXPECT_EQ(runs, 1);
}

// The inserted row cancels the context and still returns success. The error must therefore come
// from the pipeline looking at the context once the row is done, and it is labelled with that
// row's name.
TEST(EnginePipeline, CancellationDuringAStageNamesThatStage) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Chain chain(2);
  Stages stages = testing::GridStages();
  // Needs a Stages whose table is set, as GridStages provides; the standard table is represented
  // by an empty optional, which must not be dereferenced. The new row goes in second place.
  // `cancel = cancel` makes a copy because a structured binding cannot portably be captured by
  // name.
  stages.table->insert(stages.table->begin() + 1,
                       PipelineStage{"Cancel", [cancel = cancel](Pipeline&, const base::Context&) {
                                       cancel();
                                       return base::Ok();
                                     }});
  auto out = Layout(&ctx, &chain.graph, {}, 1, {}, stages);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "Cancel: context canceled");
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled));
}

TEST(EnginePipeline, FailedRoutingLeavesTheRunAsItWas) {
  Chain chain(2);
  Stages stages;
  // Reports completion and then fails. A run that took the observer's signal as final would be
  // left marked as routed although no route was found.
  stages.seams.routing.route_graph = [](const base::Context&, layoutgraph::Graph*,
                                        const RouteGraphRequest& r) -> base::Result<bool> {
    r.completion_observer->RoutingCompleted();
    return base::Errorf("no route");
  };
  Pipeline run(&chain.graph, 1, false, stages.seams);
  // Set by hand so that the check after the failure compares against a known state.
  run.edge_routing_complete = false;
  base::Result<void> routed = run.RunGraphRouting(base::Background(), std::nullopt);
  EXPECT_EQ(routed.error().Message(), "no route");
  EXPECT_FALSE(run.edge_routing_complete);
  // The error comes through unchanged with an explicit limit too, not only when none is given.
  EXPECT_EQ(run.RunGraphRouting(base::Background(), 5).error().Message(), "no route");
}

TEST(EnginePipeline, RoutingSnapshotsAreKeptOnlyWhenAsked) {
  // The visibility graphs are opaque here: the test's copy seam never looks
  // inside one, it only counts them.
  int visibility_graph = 0;
  const auto& ovg = reinterpret_cast<const routing::OVG&>(visibility_graph);
  int copies = 0;
  bool copy_fails = false;
  Chain chain(2);
  Stages stages;
  // Returns a null copy on purpose: the test looks at the number of copies and snapshots, so there
  // is nothing to allocate.
  stages.seams.routing.copy_visibility_graph =
      [&](const routing::OVG&) -> base::Result<std::shared_ptr<routing::OVG>> {
    ++copies;
    if (copy_fails) return base::Errorf("too big");
    return std::shared_ptr<routing::OVG>();
  };
  stages.seams.routing.route_graph = [&](const base::Context&, layoutgraph::Graph*,
                                         const RouteGraphRequest& r) -> base::Result<bool> {
    // Two subgraphs are reported per routing, so a storing run should end with two snapshots. TRY
    // hands a failed copy back as the routing's own error, which is how it reaches
    // RunGraphRouting.
    TRY(r.subgraph_observer->SubgraphRouted(ovg));
    TRY(r.subgraph_observer->SubgraphRouted(ovg));
    return true;
  };
  // Both runs start with one old snapshot. Without storing it is dropped and no copy is made (0
  // and 0). With storing it is replaced and not added to, which gives 2 snapshots and not 3.
  for (bool store : {false, true}) {
    SCOPED_TRACE(store);
    // The copy seam shares this counter between the passes, so it has to start from zero each
    // time.
    copies = 0;
    Pipeline run(&chain.graph, 1, store, stages.seams);
    run.snapshots.push_back({});  // from an earlier routing
    ASSERT_TRUE(run.RunGraphRouting(base::Background(), std::nullopt).ok());
    EXPECT_EQ(run.snapshots.size(), store ? 2u : 0u);
    EXPECT_EQ(copies, store ? 2 : 0);
    if (store) {
      // A snapshot has a graph of its own. If it pointed at the live one, later changes to that
      // graph would show up in the snapshot.
      EXPECT_NE(run.snapshots[0].graph.get(), &chain.graph);
    }
    EXPECT_TRUE(run.edge_routing_complete);
  }
  // From here the copy fails at the first subgraph. The error gains a prefix saying what was being
  // copied, and the old snapshot must be back in place: a size of 0 would mean that the list had
  // been cleared and not restored.
  copy_fails = true;
  Pipeline run(&chain.graph, 1, true, stages.seams);
  run.snapshots.push_back({});
  base::Result<void> routed = run.RunGraphRouting(base::Background(), std::nullopt);
  EXPECT_EQ(routed.error().Message(), "copy edge-routing snapshot: too big");
  EXPECT_EQ(run.snapshots.size(), 1u);  // as before the failed routing
}

// Routes are cleared on both edges, while the place of a label is only reset where it is free: the
// fixed edge keeps its 0.25 and its position.
TEST(EnginePipeline, FullRunStartsFromClearedRoutesAndFreeLabelPlaces) {
  Chain chain(3);
  layoutgraph::Edge* free_edge = chain.graph.edges[0];
  layoutgraph::Edge* fixed_edge = chain.graph.edges[1];
  // Gives each field a value that differs from its cleared state, so that a field the reset
  // forgets shows up in the checks.
  for (layoutgraph::Edge* e : chain.graph.edges) {
    e->points.push_back(chain.arena->NewPoint(1, 1));
    e->label_percentage = 0.25;
    e->is_curve = true;
    e->label = chain.arena->NewLabel();
    e->label->position = label::kUnlockedTop;
  }
  // This flag is the only difference in setup between the two edges, so any difference after the
  // reset is due to it.
  fixed_edge->label->position_fixed = true;
  Stages stages;
  Pipeline run(&chain.graph, 1, false, stages.seams);
  // Works on the graph handed to the Pipeline, so the effect can be read from the chain's own
  // edges. No seam is filled in because the reset needs none.
  run.ResetFullLayoutRouteState();
  EXPECT_TRUE(free_edge->points.empty());
  EXPECT_EQ(free_edge->label_percentage, 0);
  EXPECT_EQ(free_edge->label->position, label::kUnset);
  EXPECT_FALSE(free_edge->is_curve);
  EXPECT_TRUE(fixed_edge->points.empty());
  EXPECT_EQ(fixed_edge->label_percentage, 0.25);
  EXPECT_EQ(fixed_edge->label->position, label::kUnlockedTop);
}

// Uses RunLayout and not Layout because the durations are kept on the run, which Layout does not
// return. The table from GridStages has two rows, hence two entries.
TEST(EnginePipeline, StageTimingHasOneEntryPerRow) {
  Chain chain(2);
  Stages stages = testing::GridStages();
  base::Context ctx = base::Background();
  RunOptions options;
  options.time_stages = true;
  options.validate = true;
  RunOutcome outcome = RunLayout(&ctx, &chain.graph, {}, 1, options, stages);
  ASSERT_FALSE(outcome.error) << outcome.error.Message();
  // The run has to be there before the next line reads through it.
  ASSERT_TRUE(outcome.run);
  EXPECT_EQ(outcome.run->stage_durations.size(), 2u);
}

}  // namespace pipeline_test
}  // namespace vela::engine
