// The layout engine's graph model: a metered loop against the same loop with
// a plain counter (aim: within 1.5x), the metered bounds of 10,000 nodes
// against a min/max over the same boxes (aim: within 2x), and the crossing
// sweep over 2,000 diagram-like segments against testing every pair (aim:
// 10x faster or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/graphbounds/graph_bounds.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/crossings.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace {

using namespace vela;

constexpr int64_t kStepsPerIteration = 4096;

// What the metered loop walks: one value per step, as a walk over nodes
// reads one width per node.
std::vector<double> Values() {
  std::vector<double> values(kStepsPerIteration);
  for (int64_t i = 0; i < kStepsPerIteration; ++i) values[i] = static_cast<double>(i % 97);
  return values;
}

void BM_OstrelWorkGuardStep(benchmark::State& state) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  limits::WorkGuard guard =
      *limits::WorkGuard::New(&ctx, "Bench", std::numeric_limits<int64_t>::max() / 2);
  std::vector<double> values = Values();
  for (auto _ : state) {
    double sum = 0;
    for (double v : values) {
      if (!guard.Step().ok()) {
        state.SkipWithError("budget spent");
        break;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
  cancel();
}
BENCHMARK(BM_OstrelWorkGuardStep);

// The same loop shape with a bare counter and limit.
void BM_OstrelCounterLoopFloor(benchmark::State& state) {
  int64_t used = 0;
  int64_t limit = std::numeric_limits<int64_t>::max() / 2;
  benchmark::DoNotOptimize(limit);
  std::vector<double> values = Values();
  for (auto _ : state) {
    double sum = 0;
    for (double v : values) {
      if (++used > limit) {
        state.SkipWithError("budget spent");
        break;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(used);
  }
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
}
BENCHMARK(BM_OstrelCounterLoopFloor);

// Nodes on a grid, a few drawn in 3D, a few with self-loop room.
struct Nodes {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  std::unique_ptr<layoutgraph::Graph> graph = std::make_unique<layoutgraph::Graph>(arena);

  explicit Nodes(int64_t count) {
    limits::Random random(7);
    for (int64_t i = 0; i < count; ++i) {
      layoutgraph::Node* n = arena->NewNode(i + 1, 40 + static_cast<double>(random.Int63n(80)),
                                            30 + static_cast<double>(random.Int63n(40)));
      n->box.top_left =
          arena->NewPoint(static_cast<double>(i % 100) * 160, static_cast<double>(i / 100) * 120);
      if (i % 20 == 0) n->is_3d = true;
      if (i % 25 == 0) n->loop_offsets[geo::Orientation::kRight] = 20;
      graph->AddNewNodeToContainer(nullptr, n);
    }
  }
};

void BM_OstrelGraphBounds(benchmark::State& state) {
  Nodes nodes(state.range(0));
  base::Context ctx = base::Background();
  for (auto _ : state) {
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Bounds", 61440000);
    base::Result<layoutgraph::Corners> box = graphbounds::BoundingBox(nodes.graph->nodes, guard);
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OstrelGraphBounds)->Arg(10000);

void BM_OstrelMinMaxFloor(benchmark::State& state) {
  Nodes nodes(state.range(0));
  for (auto _ : state) {
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    for (const layoutgraph::Node* n : nodes.graph->nodes) {
      left = std::min(left, n->box.top_left->x);
      top = std::min(top, n->box.top_left->y);
      right = std::max(right, n->box.top_left->x + n->box.width);
      bottom = std::max(bottom, n->box.top_left->y + n->box.height);
    }
    benchmark::DoNotOptimize(left + top + right + bottom);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OstrelMinMaxFloor)->Arg(10000);

// Route pieces of a laid-out diagram: short orthogonal legs spread over a
// board, a few long ones, shared corners between consecutive legs.
std::vector<layoutgraph::CrossingSegment> DiagramSegments(int64_t count) {
  limits::Random random(11);
  std::vector<layoutgraph::CrossingSegment> segments;
  while (static_cast<int64_t>(segments.size()) < count) {
    geo::Point at{static_cast<double>(random.Int63n(4000)),
                  static_cast<double>(random.Int63n(4000))};
    for (int leg = 0; leg < 4 && static_cast<int64_t>(segments.size()) < count; ++leg) {
      double length = static_cast<double>(random.Int63n(random.Int63n(10) == 0 ? 800 : 150) + 10);
      geo::Point next =
          leg % 2 == 0 ? geo::Point{at.x + length, at.y} : geo::Point{at.x, at.y + length};
      segments.push_back({at, next});
      at = next;
    }
  }
  return segments;
}

void BM_OstrelSegmentCrossings(benchmark::State& state) {
  std::vector<layoutgraph::CrossingSegment> segments = DiagramSegments(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(layoutgraph::CountSegmentCrossings(segments));
}
BENCHMARK(BM_OstrelSegmentCrossings)->Arg(2000);

void BM_OstrelAllPairsCrossings(benchmark::State& state) {
  std::vector<layoutgraph::CrossingSegment> segments = DiagramSegments(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(layoutgraph::CountSegmentCrossingsAllPairs(segments));
  }
}
BENCHMARK(BM_OstrelAllPairsCrossings)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
