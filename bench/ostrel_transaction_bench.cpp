// The layout engine's geometry transactions, one held open per run: move
// one node, commit and roll back on 1,000 nodes against a memcpy of their
// geometry records (aim: within 6x), the same on 10,000 nodes (aim: within
// 12x of 1,000), under 0.01 allocations per commit once warm
// (allocs_per_commit), the placement prefilter against a commit (aim:
// at most 0.1x; BM_OstrelNodeBoxPass is what one pass over the nodes'
// current boxes would cost, which the baseline's order and the geometry
// marks spare it), and four container-affecting operations over 100
// containers with the container memo against without it (aim: 0.5x).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

// Allocations made by operator new on the calling thread; aligned forms
// are not counted (the graph model uses none).
namespace ostrel_transaction_bench_detail {
thread_local int64_t allocations = 0;
}  // namespace ostrel_transaction_bench_detail

void* operator new(std::size_t size) {
  ostrel_transaction_bench_detail::allocations++;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace vela;
using layoutgraph::Graph;
using layoutgraph::Node;

// A grid of 40 x 40 nodes 150 apart, a chain of edges along each row.
std::unique_ptr<Graph> MakeGrid(int64_t count) {
  auto arena = std::make_shared<layoutgraph::Arena>();
  auto graph = std::make_unique<Graph>(arena);
  Node* previous = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    Node* n = arena->NewNode(i + 1, 40, 40);
    n->box.top_left = arena->NewPoint(static_cast<double>(i % 100) * 150, (i / 100) * 150.0);
    graph->AddNewNodeToContainer(nullptr, n);
    if (previous != nullptr && i % 100 != 0) graph->Connect(previous, n);
    previous = n;
  }
  return graph;
}

void BM_OstrelMoveCommitRollback(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  base::Context ctx = base::Background();
  Node* moved = graph->nodes[graph->nodes.size() / 2];
  std::unique_ptr<layoutgraph::Transaction> t;
  auto open = [&] {
    if (t) t->Release();
    t = *layoutgraph::NewRequestTransaction(*graph, &ctx, {});
    t->AddOp([moved] {
      moved->Translate(5, 0);
      return base::Ok();
    });
    // Warm the scratch before counting.
    for (int i = 0; i < 4; ++i) {
      (void)t->Commit(&ctx);
      t->Rollback();
    }
  };
  open();
  int64_t before = ostrel_transaction_bench_detail::allocations;
  int64_t reopening = 0;  // allocations of reopening, not of commits
  for (auto _ : state) {
    // A long run would use up the transaction budget: open a fresh
    // transaction (untimed) halfway there.
    if (t->guard()->Used() > layoutgraph::kTransactionWorkLimit / 2) {
      state.PauseTiming();
      int64_t at = ostrel_transaction_bench_detail::allocations;
      open();
      reopening += ostrel_transaction_bench_detail::allocations - at;
      state.ResumeTiming();
    }
    if (!t->Commit(&ctx).ok()) {
      state.SkipWithError("commit refused");
      break;
    }
    t->Rollback();
  }
  state.counters["allocs_per_commit"] = benchmark::Counter(
      static_cast<double>(ostrel_transaction_bench_detail::allocations - before - reopening) /
      static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelMoveCommitRollback)->Arg(1000)->Arg(10000);

// A baseline refill that saves the routes around every node: no allocation
// once warm either (allocs_per_update).
void BM_OstrelRouteCaptureUpdate(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  for (layoutgraph::Edge* e : graph->edges) {
    e->points.push_back(graph->arena().NewPoint(0, 0));
    e->points.push_back(graph->arena().NewPoint(1, 1));
  }
  base::Context ctx = base::Background();
  layoutgraph::TransactionOptions options;
  options.affect_edge_routes = true;
  std::unique_ptr<layoutgraph::Transaction> t =
      *layoutgraph::NewRequestTransaction(*graph, &ctx, options);
  for (int i = 0; i < 4; ++i) (void)t->UpdateState();
  int64_t before = ostrel_transaction_bench_detail::allocations;
  for (auto _ : state) {
    if (!t->UpdateState().ok()) {
      state.SkipWithError("update failed");
      break;
    }
  }
  state.counters["allocs_per_update"] = benchmark::Counter(
      static_cast<double>(ostrel_transaction_bench_detail::allocations - before) /
      static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelRouteCaptureUpdate)->Arg(1000);

// The floor: copying the same nodes' geometry records out and back.
void BM_OstrelMemcpyGeometry(benchmark::State& state) {
  struct Geometry {
    double x, y, width, height;
  };
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  std::vector<Geometry> live(graph->nodes.size());
  for (size_t i = 0; i < live.size(); ++i) {
    const Node* n = graph->nodes[i];
    live[i] = {n->box.top_left->x, n->box.top_left->y, n->box.width, n->box.height};
  }
  std::vector<Geometry> saved(live.size());
  for (auto _ : state) {
    std::memcpy(saved.data(), live.data(), live.size() * sizeof(Geometry));
    benchmark::ClobberMemory();
    std::memcpy(live.data(), saved.data(), live.size() * sizeof(Geometry));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelMemcpyGeometry)->Arg(1000);

void BM_OstrelPlacementRejected(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  base::Context ctx = base::Background();
  std::unique_ptr<layoutgraph::Transaction> t =
      *layoutgraph::NewRequestTransaction(*graph, &ctx, {});
  Node* moved = graph->nodes[graph->nodes.size() / 2];
  Node* movers[] = {moved};
  geo::Point at[] = {{moved->box.top_left->x + 5, moved->box.top_left->y}};
  for (auto _ : state) benchmark::DoNotOptimize(t->PlacementRejected(movers, at));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelPlacementRejected)->Arg(1000);

// The same for a group of four neighbours in a row moved together, as the
// packing stage asks: one pass to list the movers, then one per mover.
void BM_OstrelGroupPlacementRejected(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  base::Context ctx = base::Background();
  std::unique_ptr<layoutgraph::Transaction> t =
      *layoutgraph::NewRequestTransaction(*graph, &ctx, {});
  std::vector<Node*> movers;
  std::vector<geo::Point> at;
  for (size_t k = 0; k < 4; ++k) {
    Node* n = graph->nodes[graph->nodes.size() / 2 + k];
    movers.push_back(n);
    at.push_back({n->box.top_left->x + 5, n->box.top_left->y});
  }
  for (auto _ : state) benchmark::DoNotOptimize(t->PlacementRejected(movers, at));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelGroupPlacementRejected)->Arg(1000);

// The single mover again after scoring moved a group of four in place and
// set it back, as the packing stage does between calls: the group's nodes
// are marked, so the call reads them through their current boxes.
void BM_OstrelPlacementRejectedAfterScoring(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  base::Context ctx = base::Background();
  std::unique_ptr<layoutgraph::Transaction> t =
      *layoutgraph::NewRequestTransaction(*graph, &ctx, {});
  Node* moved = graph->nodes[graph->nodes.size() / 2];
  for (size_t k = 1; k <= 4; ++k) {
    Node* n = graph->nodes[graph->nodes.size() / 2 + k];  // the mover's row, next to it
    geo::Point was = n->Corner();
    n->MoveTo(was.x + 3000, was.y);
    n->MoveTo(was.x, was.y);
  }
  Node* movers[] = {moved};
  geo::Point at[] = {{moved->box.top_left->x + 5, moved->box.top_left->y}};
  for (auto _ : state) benchmark::DoNotOptimize(t->PlacementRejected(movers, at));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelPlacementRejectedAfterScoring)->Arg(1000);

// One pass over the listed nodes that reads each current box (the record's
// box line and the point) and counts those inside a 500-unit window around
// the same trial box, with no other test and no spacing: what a prefilter
// that reads every node's current box would pay at least.
void BM_OstrelNodeBoxPass(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGrid(state.range(0));
  const Node* moved = graph->nodes[graph->nodes.size() / 2];
  double x = moved->box.top_left->x + 5, y = moved->box.top_left->y;
  double right = x + moved->box.width + 500, bottom = y + moved->box.height + 500;
  for (auto _ : state) {
    int64_t inside = 0;
    for (const Node* u : graph->nodes) {
      const geo::Point* q = u->box.top_left.get();
      if (q == nullptr || q->x > right || q->y > bottom) continue;
      inside += x <= q->x + u->box.width + 500 && y <= q->y + u->box.height + 500;
    }
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OstrelNodeBoxPass)->Arg(1000);

// 100 containers of two children each in a grid, and a loose node far off.
std::unique_ptr<Graph> MakeContainers() {
  auto arena = std::make_shared<layoutgraph::Arena>();
  auto graph = std::make_unique<Graph>(arena);
  for (int64_t i = 0; i < 100; ++i) {
    double x = static_cast<double>(i % 10) * 400, y = static_cast<double>(i / 10) * 400;
    Node* box = arena->NewNode(1000 + i, 200, 200);
    box->box.top_left = arena->NewPoint(x, y);
    graph->AddNewNodeToContainer(nullptr, box);
    for (int64_t k = 0; k < 2; ++k) {
      Node* child = arena->NewNode(2000 + 2 * i + k, 40, 40);
      child->box.top_left = arena->NewPoint(x + 20 + 80 * static_cast<double>(k), y + 20);
      graph->AddNewNodeToContainer(box, child);
    }
  }
  Node* loose = arena->NewNode(1, 40, 40);
  loose->box.top_left = arena->NewPoint(0, 10000);
  graph->AddNewNodeToContainer(nullptr, loose);
  return graph;
}

void RunContainerCommits(benchmark::State& state, bool memo) {
  std::unique_ptr<Graph> graph = MakeContainers();
  // A context that can be cancelled: the memo is consulted only then.
  base::CancellableContext run = base::WithCancel(base::Background());
  layoutgraph::TransactionOptions options;
  options.affect_containers = true;
  options.stable_structure = true;
  std::unique_ptr<layoutgraph::Transaction> t =
      *layoutgraph::NewRequestTransaction(*graph, &run.ctx, options);
  if (!memo) t->DisableMemo();
  Node* loose = graph->nodes.back();
  for (int k = 1; k <= 4; ++k) {
    t->AddOp([loose, k] {
      loose->box.top_left->y = 10000 + 100.0 * k;
      return base::Ok();
    });
  }
  for (auto _ : state) {
    if (!t->Commit(&run.ctx).ok()) {
      state.SkipWithError("commit refused");
      break;
    }
    t->Rollback();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OstrelCommitMemo(benchmark::State& state) { RunContainerCommits(state, true); }
BENCHMARK(BM_OstrelCommitMemo);

void BM_OstrelCommitNoMemo(benchmark::State& state) { RunContainerCommits(state, false); }
BENCHMARK(BM_OstrelCommitNoMemo);

}  // namespace

BENCHMARK_MAIN();
