// Properties over seeded random boards: what the input checks accept
// translates into an engine graph that passes the engine's preflight, in
// both translation modes, and translation never changes the board; the
// route-only entry changes only the requested routes, and a cancel at any
// point of it leaves the board as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/route_edges_internal.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {
namespace {

constexpr uint64_t kBoards = 1000;

TEST(EntryProperty, AcceptedBoardsTranslateAndPassThePreflight) {
  base::Context ctx;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    bool placed = seed % 2 == 0;
    testing::Board b = testing::RandomBoard(seed, 40, placed);
    std::string before = testing::DumpBoard(*b.graph);
    for (bool keep_geometry : {false, placed}) {
      layoutgraph::Graph engine;
      base::Result<Translation> t = TranslateGraph(&ctx, b.graph.get(), &engine, keep_geometry);
      ASSERT_TRUE(t.ok()) << "seed " << seed << ": " << t.error().Message();
      ASSERT_EQ(engine.nodes.size(), b.graph->objects.size()) << "seed " << seed;
      ASSERT_EQ(engine.edges.size(), b.graph->edges.size()) << "seed " << seed;
      base::Result<void> preflight = layoutgraph::Validate(&ctx, "Translate", &engine);
      ASSERT_TRUE(preflight.ok()) << "seed " << seed << ": " << preflight.error().Message();
      // IDs are stable: a second translation gives the same ones.
      layoutgraph::Graph again;
      base::Result<Translation> t2 = TranslateGraph(&ctx, b.graph.get(), &again, keep_geometry);
      ASSERT_TRUE(t2.ok());
      ASSERT_EQ(t->object_ids, t2->object_ids) << "seed " << seed;
      ASSERT_EQ(t->edge_ids, t2->edge_ids) << "seed " << seed;
    }
    ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

// Routes every selected edge straight between its ends' corners, and
// cancels the call at a chosen selected edge (none when past the end) or
// in the refinement.
struct CancellingRouter {
  engine::StageSeams seams;
  size_t cancel_at = 0;
  bool cancel_in_refinement = false;
  base::CancelFunc cancel;

  CancellingRouter() {
    seams.routing.route_edges = [this](const base::Context*, layoutgraph::Graph* g,
                                       std::span<layoutgraph::Edge* const> selected, int64_t,
                                       const engine::OvgBuildLimits&) -> base::Result<void> {
      for (size_t i = 0; i < selected.size(); ++i) {
        if (i == cancel_at) cancel();
        layoutgraph::Edge* e = selected[i];
        const geo::Point& from = *e->from->box.top_left;
        const geo::Point& to = *e->to->box.top_left;
        e->points = {g->arena().NewPoint(from.x + 2, from.y + 2),
                     g->arena().NewPoint(to.x + 3, to.y + 5)};
      }
      return base::Ok();
    };
    seams.refinement.refine_ordinary_fan_lanes = [this](const base::Context&, layoutgraph::Graph&,
                                                        std::span<layoutgraph::Edge* const>) {
      if (cancel_in_refinement) cancel();
      return base::Result<void>(base::Ok());
    };
  }
};

TEST(EntryProperty, RouteEdgesChangesOnlyRequestedRoutesAndACancelChangesNothing) {
  int cancels = 0;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    testing::Board b = testing::RandomBoard(seed, 30, /*placed=*/true);
    std::mt19937_64 rng(seed * 7919);
    std::vector<velagraph::Edge*> request;
    for (velagraph::Edge* e : b.graph->edges) {
      if (rng() % 2 == 0) request.push_back(e);
    }
    std::shuffle(request.begin(), request.end(), rng);
    std::string before = testing::DumpBoard(*b.graph);
    CancellingRouter router;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    router.cancel = cancel;
    bool cancelling = rng() % 2 == 0;
    router.cancel_at = cancelling ? rng() % (request.size() + 1) : request.size() + 1;
    router.cancel_in_refinement = cancelling && router.cancel_at == request.size();
    std::vector<geo::Route> unrequested_before;
    for (velagraph::Edge* e : b.graph->edges) {
      if (std::find(request.begin(), request.end(), e) == request.end()) {
        unrequested_before.push_back(e->route);
      }
    }
    base::Error err = RouteEdgesWith(&ctx, b.graph.get(), request, router.seams);
    if (ctx.Err()) {  // the router or the refinement cancelled the call
      ASSERT_TRUE(err) << "seed " << seed;
      ASSERT_TRUE(base::Is(err, base::ErrCanceled)) << "seed " << seed << ": " << err.Message();
      ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
      ++cancels;
      continue;
    }
    ASSERT_FALSE(err) << "seed " << seed << ": " << err.Message();
    size_t k = 0;
    for (velagraph::Edge* e : b.graph->edges) {
      if (std::find(request.begin(), request.end(), e) != request.end()) continue;
      ASSERT_EQ(e->route, unrequested_before[k++]) << "seed " << seed;  // the very same points
    }
    for (const velagraph::Object* o : b.graph->objects) ASSERT_NE(o->box->top_left, nullptr);
    if (request.empty()) ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
  }
  EXPECT_GT(cancels, 100);  // both outcomes are exercised
}

}  // namespace
}  // namespace vela::velaostrellayout
