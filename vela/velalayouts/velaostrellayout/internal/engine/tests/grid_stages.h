#pragma once
// A small stage set for tests and benchmarks of the layout core: nodes are
// placed on a grid in a seeded order through a geometry transaction, trial
// swaps of two nodes are committed when they shorten the edges and rolled
// back otherwise, edges are routed centre to centre, and the score is the
// total edge length. The same seed always gives the same layout, and
// different seeds give different ones.
//
//   engine::Stages stages = engine::testing::GridStages({.swap_trials = 40});
//   auto laid_out = engine::Layout(&ctx, &input, {}, seed, {}, stages);
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::engine::testing {

struct GridOptions {
  double cell = 200;    // distance between grid points
  int swap_trials = 0;  // trial swaps after the first placement
};

// The placed nodes' total centre-to-centre distance over the edges.
inline double EdgeLength(const layoutgraph::Graph& graph) {
  double total = 0;
  for (const layoutgraph::Edge* e : graph.edges) {
    if (e == nullptr || !e->from->IsPlaced() || !e->to->IsPlaced()) continue;
    const geo::Point& a = e->from->Corner();
    const geo::Point& b = e->to->Corner();
    total += std::fabs(a.x + e->from->box.width / 2 - b.x - e->to->box.width / 2) +
             std::fabs(a.y + e->from->box.height / 2 - b.y - e->to->box.height / 2);
  }
  return total;
}

// Top-level nodes on a grid, in an order shuffled by the seed, all in one
// transaction; then trial swaps, each its own transaction.
inline base::Result<void> GridPlace(const base::Context& ctx, layoutgraph::Graph& graph,
                                    int64_t seed, const GridOptions& options) {
  std::vector<layoutgraph::Node*> order;
  for (layoutgraph::Node* n : graph.nodes) {
    if (n != nullptr) order.push_back(n);
  }
  limits::Random random(seed);
  for (size_t i = order.size(); i-- > 1;) {
    std::swap(order[i], order[static_cast<size_t>(random.Int63n(static_cast<int64_t>(i) + 1))]);
  }
  size_t columns = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(order.size()))));
  columns = std::max<size_t>(columns, 1);
  std::unique_ptr<layoutgraph::Transaction> t =
      TRY(layoutgraph::NewRequestTransaction(graph, &ctx, {}));
  t->AddOp([&]() -> base::Result<void> {
    for (size_t i = 0; i < order.size(); ++i) {
      order[i]->SetTopLeft(graph.arena().NewPoint(static_cast<double>(i % columns) * options.cell,
                                                  static_cast<double>(i / columns) * options.cell));
    }
    return base::Ok();
  });
  base::Result<void> placed = t->Commit(&ctx);
  t->Release();
  TRY(placed);
  for (int trial = 0; trial < options.swap_trials && order.size() > 1; ++trial) {
    layoutgraph::Node* a =
        order[static_cast<size_t>(random.Int63n(static_cast<int64_t>(order.size())))];
    layoutgraph::Node* b =
        order[static_cast<size_t>(random.Int63n(static_cast<int64_t>(order.size())))];
    if (a == b) continue;
    double before = EdgeLength(graph);
    std::unique_ptr<layoutgraph::Transaction> swap =
        TRY(layoutgraph::NewRequestTransaction(graph, &ctx, {}));
    swap->AddOp([a, b]() -> base::Result<void> {
      geo::Point pa = a->Corner();
      a->MutableCorner() = b->Corner();
      b->MutableCorner() = pa;
      return base::Ok();
    });
    base::Result<void> committed = swap->Commit(&ctx);
    if (committed.ok() && EdgeLength(graph) >= before) swap->Rollback();
    swap->Release();
    if (!committed.ok() && !layoutgraph::IsCandidateRejection(committed.error())) {
      return committed.error();
    }
  }
  return base::Ok();
}

// Every edge a straight route between the two centres.
inline base::Result<void> RouteStraight(layoutgraph::Graph& graph) {
  for (layoutgraph::Edge* e : graph.edges) {
    if (e == nullptr) continue;
    e->points.clear();
    geo::PointRef a = e->from->Center();
    geo::PointRef b = e->to->Center();
    e->points.push_back(graph.arena().NewPoint(a->x, a->y));
    e->points.push_back(graph.arena().NewPoint(b->x, b->y));
  }
  return base::Ok();
}

// The seams the grid stages need; every other seam stays not built.
inline StageSeams GridSeams(const GridOptions& options) {
  StageSeams seams;
  seams.grouping.reset_clusters = [](layoutgraph::Graph&) { return base::Ok(); };
  seams.placement.place = [options](const base::Context& ctx, layoutgraph::Graph& g, int64_t seed) {
    return GridPlace(ctx, g, seed, options);
  };
  seams.routing.route_graph = [](const base::Context&, layoutgraph::Graph* g,
                                 const RouteGraphRequest& request) -> base::Result<bool> {
    TRY(RouteStraight(*g));
    if (request.completion_observer != nullptr) request.completion_observer->RoutingCompleted();
    return true;
  };
  seams.quality.evaluate = [](const base::Context&, const layoutgraph::Graph& g,
                              int64_t) -> base::Result<Evaluation> {
    return Evaluation{EdgeLength(g), g.Area()};
  };
  seams.grouping.sequence_defining_edges =
      [](const base::Context&, const layoutgraph::Graph&,
         const layoutgraph::Graph&) -> base::Result<EdgeIDSet> { return EdgeIDSet{}; };
  return seams;
}

// The grid seams with a two-row table: "NodePlacement", "EdgeRouting".
inline Stages GridStages(const GridOptions& options = {}) {
  Stages stages;
  stages.seams = GridSeams(options);
  stages.table = std::vector<PipelineStage>{
      {"NodePlacement",
       [](Pipeline& p, const base::Context& ctx) {
         return p.seams->placement.place(ctx, *p.graph, p.seed);
       }},
      {"EdgeRouting",
       [](Pipeline& p, const base::Context& ctx) { return p.RunGraphRouting(ctx, std::nullopt); }},
  };
  return stages;
}

}  // namespace vela::engine::testing
