#pragma once
// Test doubles for the whole layout entry: a one-row stage table that
// places the top level in a row (its order shuffled by the seed), stacks
// each container's children inside it and routes centre to centre, and
// every seam a refinement may call in a form that changes nothing: the
// score is the total route length and the area, inspections find nothing,
// and the hierarchy's candidates are never offered. Tests replace the
// seams they look at.
//
//   testing::EntryStages doubles;
//   doubles.stages.seams.quality.inspect = ...;
//   base::Error err = LayoutWith(&ctx, board.graph.get(), nullptr, doubles.stages);
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/tests/candidate_stages.h"

namespace vela::velaostrellayout::testing {

// Places `container`'s children (the top level for null) in a row, or
// stacked when `stack`, each container first sized around its own
// children; answers the row's extent.
inline geo::Point LayChildren(layoutgraph::Graph& g, layoutgraph::Node* container, double x,
                              double y, bool stack, limits::Random* shuffle) {
  std::vector<layoutgraph::Node*> children;
  for (layoutgraph::Node* n : g.nodes) {
    if (n != nullptr && n->container == container) children.push_back(n);
  }
  if (shuffle != nullptr) {
    for (size_t i = children.size(); i-- > 1;) {
      std::swap(children[i],
                children[static_cast<size_t>(shuffle->Int63n(static_cast<int64_t>(i) + 1))]);
    }
  }
  double right = x;
  double bottom = y;
  for (layoutgraph::Node* n : children) {
    n->SetTopLeft(g.arena().NewPoint(x, y));
    geo::Point inner = LayChildren(g, n, x + 20, y + 30, true, nullptr);
    n->SetWidth(std::max(n->box.width, inner.x - x + 20));
    n->SetHeight(std::max(n->box.height, inner.y - y + 10));
    right = std::max(right, x + n->box.width);
    bottom = std::max(bottom, y + n->box.height);
    if (stack) {
      y += n->box.height + 20;
    } else {
      x += n->box.width + 100;
    }
  }
  return {right, bottom};
}

// Centre to centre; a loop (or ends sharing a centre) goes round the
// bottom-right corner of its source.
inline void RouteAround(layoutgraph::Graph& g) {
  RouteCentres(g);
  for (layoutgraph::Edge* e : g.edges) {
    const geo::Point& a = *e->points.front();
    const geo::Point& b = *e->points.back();
    if (a.x != b.x || a.y != b.y) continue;
    double right = a.x + e->from->box.width / 2 + 10;
    double below = a.y + e->from->box.height / 2 + 10;
    e->points = {g.arena().NewPoint(a.x, a.y), g.arena().NewPoint(right, a.y),
                 g.arena().NewPoint(right, below), g.arena().NewPoint(a.x, below)};
  }
}

// Every node placed and every edge routed; the seed shuffles the top level.
inline void LayNested(layoutgraph::Graph& g, int64_t seed = 0) {
  limits::Random random(seed);
  LayChildren(g, nullptr, 0, 0, false, seed == 0 ? nullptr : &random);
  RouteAround(g);
}

inline double RouteLength(const layoutgraph::Graph& g) {
  double total = 0;
  for (const layoutgraph::Edge* e : g.edges) total += e->points.Length();
  return total;
}

struct EntryStages {
  engine::Stages stages;
  std::atomic<int> layouts = 0;  // seeds lay out on several workers at once

  EntryStages() {
    using layoutgraph::Graph;
    engine::StageSeams& s = stages.seams;
    auto plain = [](const base::Context&, Graph&) -> base::Result<void> { return base::Ok(); };
    auto limited = [](const base::Context&, Graph&, int64_t) -> base::Result<void> {
      return base::Ok();
    };
    s.grouping.reset_clusters = [](Graph&) { return base::Ok(); };
    s.grouping.sequence_defining_edges = [](const base::Context&, const Graph&,
                                            const Graph&) -> base::Result<engine::EdgeIDSet> {
      return engine::EdgeIDSet{};
    };
    s.placement.reserve_port_lengths = [](Graph&, const engine::PortLengths&) {
      return base::Ok();
    };
    s.placement.normalize = [](Graph&) { return base::Ok(); };
    s.quality.evaluate = [](const base::Context&, const Graph& g,
                            int64_t) -> base::Result<engine::Evaluation> {
      return engine::Evaluation{RouteLength(g), g.Area()};
    };
    s.quality.inspect = [](const base::Context&,
                           const Graph& g) -> base::Result<engine::InspectionReport> {
      engine::InspectionReport report;
      report.route_length = RouteLength(g);
      return report;
    };
    s.quality.inspect_loop_clearance = [](const base::Context&,
                                          const Graph*) -> base::Result<engine::LoopInspection> {
      return engine::LoopInspection{};
    };
    s.quality.enable_separate_corners = plain;
    s.quality.place_labels = limited;
    s.hierarchy.place_compound = [](const base::Context&, Graph&,
                                    limits::Random&) -> base::Result<bool> { return false; };
    s.hierarchy.place_handoffs =
        [](const base::Context&, Graph&,
           const std::unordered_map<int64_t, int64_t>&) -> base::Result<bool> { return false; };
    s.hierarchy.centered_branch_candidate = [](const base::Context&,
                                               Graph&) -> base::Result<std::unique_ptr<Graph>> {
      return nullptr;
    };
    s.routing.route_graph = [](const base::Context&, Graph* g,
                               const engine::RouteGraphRequest& request) -> base::Result<bool> {
      RouteAround(*g);
      if (request.completion_observer != nullptr) request.completion_observer->RoutingCompleted();
      return true;
    };
    s.routing.straight_edges_fallback = plain;
    s.routing.reorder_duplicates = plain;
    engine::RefinementSeams& r = s.refinement;
    r.simplify_edge_routes = limited;
    r.swap_edge_ports = limited;
    r.balance_edge_segments = limited;
    r.fix_cluster_edge_branching = limited;
    r.trace_edges_to_shape_border = limited;
    r.nudge_edge_channels = plain;
    r.shortcut_edge_routes = plain;
    r.refine_crowded_tree_face = plain;
    r.can_refine_labeled_lanes = [](const Graph&) -> base::Result<bool> { return false; };
    r.refine_labeled_lanes = [](Graph&) { return base::Ok(); };
    r.refine_hierarchy_corridors = plain;
    r.refine_hierarchy_fan_ports = plain;
    r.refine_ordinary_label_routes = plain;
    r.refine_ordinary_detours = plain;
    r.refine_ordinary_fan_lanes = [](const base::Context&, Graph&,
                                     std::span<layoutgraph::Edge* const>) { return base::Ok(); };
    stages.table = std::vector<engine::PipelineStage>{
        {"NodePlacement", [this](engine::Pipeline& run, const base::Context&) {
           ++layouts;
           LayNested(*run.graph, run.seed);
           return base::Result<void>(base::Ok());
         }}};
  }
};

}  // namespace vela::velaostrellayout::testing
