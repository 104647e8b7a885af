// The Ostrel entry: the seed pool running 8 seeds of a CPU-bound stage
// table (grid placement with trial swaps through geometry transactions) on
// 8 workers against 1 (aim: at least 5x faster; needs 8 processors in the
// affinity mask, since the shared pool has one worker per processor), and
// translating a board of 1,000 objects and 2,000 edges into an engine graph
// against building the same engine graph directly from precomputed IDs
// (aim: within 2x), and writing a laid-out engine graph of that size back
// into the board against copying the same boxes and routes into the board's
// records (aim: within 3x; the same pair again on a board with no geometry
// yet, as a compile makes it, for comparison).
// BM_ParallelForSpin, the same pool with plain arithmetic items, is the
// machine's own ceiling for the seed pool's ratio. The refinement order
// on a laid-out result of that size where no refinement qualifies runs
// against a clone of the same graph (aim: at most half of it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/task/pool.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/label/position.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/layout_internal.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/tests/entry_stages.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace {

using namespace vela;
using velaostrellayout::testing::Board;

// 60 objects in a ring with random chords.
Board PoolBoard() {
  Board b;
  limits::Random random(17);
  std::vector<velagraph::Object*> objects;
  for (int i = 0; i < 60; ++i) objects.push_back(b.Add("n" + std::to_string(i)));
  for (size_t i = 0; i < objects.size(); ++i) {
    b.Connect(objects[i], objects[(i + 1) % objects.size()]);
    b.Connect(objects[i], objects[static_cast<size_t>(random.Int63n(60))]);
  }
  return b;
}

void BM_OstrelSeedPool(benchmark::State& state) {
  Board board = PoolBoard();
  velaostrellayout::SeedInput input =
      std::move(*velaostrellayout::NewSeedInput(base::Background(), *board.graph));
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 400});
  std::vector<int64_t> seeds;
  for (int64_t s = 1; s <= state.range(0); ++s) seeds.push_back(s);
  for (auto _ : state) {
    base::Result<velaostrellayout::SeedResult> best =
        velaostrellayout::RunLocalSeeds(base::Background(), input, seeds, state.range(1), stages);
    if (!best.ok()) {
      state.SkipWithError(best.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(best->score.penalty);
  }
}
BENCHMARK(BM_OstrelSeedPool)->Args({8, 1})->Args({8, 8})->Unit(benchmark::kMillisecond);

// The machine's own floor for the ratio above: the same pool and worker
// counts with a plain arithmetic loop of about a seed's length per item. On
// a loaded machine the seed pool's speed-up cannot pass this one's.
void BM_ParallelForSpin(benchmark::State& state) {
  for (auto _ : state) {
    base::ParallelFor(base::SharedPool(), static_cast<size_t>(state.range(0)),
                      static_cast<size_t>(state.range(1)), [](size_t) {
                        double x = 0;
                        for (int64_t i = 0; i < 20000000; ++i) {
                          x += static_cast<double>(i) * 1e-9;
                          benchmark::DoNotOptimize(x);
                        }
                      });
  }
}
BENCHMARK(BM_ParallelForSpin)->Args({8, 1})->Args({8, 8})->Unit(benchmark::kMillisecond);

// A board of `count` objects, every tenth a container of the next nine,
// labelled and sized, and two edges per object with labels on every third.
std::shared_ptr<velagraph::Graph> MakeBoard(int64_t count, bool placed) {
  std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();
  std::vector<velagraph::Object*> objects;
  velagraph::Object* container = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    velagraph::Object* parent = i % 10 == 0 ? g->root : container;
    velagraph::Object* o = parent->NewObject("n" + std::to_string(i));
    o->SetBox(geo::NewBox(nullptr, i % 10 == 0 ? 600 : 50, i % 10 == 0 ? 90 : 30));
    if (placed) {
      o->box()->top_left = geo::NewPoint(static_cast<double>(i % 100) * 60, (i / 100) * 100.0);
    }
    o->MutableAttributes().label_dimensions = {30, 14};
    if (i % 10 == 0) container = o;
    objects.push_back(o);
  }
  for (int64_t i = 0; i < 2 * count; ++i) {
    velagraph::Object* src = objects[static_cast<size_t>(i % count)];
    velagraph::Object* dst = objects[static_cast<size_t>((i * 7 + 3) % count)];
    velagraph::Edge* e = g->MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->dst_arrow = true;
    e->index = static_cast<int>(i / count);
    if (i % 3 == 0) {
      e->MutableAttributes().label.value = "e";
      e->MutableAttributes().label_dimensions = {12, 14};
    }
    if (placed) {
      e->MutableRoute().push_back(geo::NewPoint(src->box()->top_left->x, src->box()->top_left->y));
      e->MutableRoute().push_back(
          geo::NewPoint(dst->box()->top_left->x + 1, dst->box()->top_left->y + 1));
    }
    g->edges.push_back(e);
  }
  return g;
}

void BM_OstrelTranslate(benchmark::State& state) {
  std::shared_ptr<velagraph::Graph> board = MakeBoard(state.range(0), false);
  base::Context ctx = base::Background();
  for (auto _ : state) {
    layoutgraph::Graph engine;
    base::Result<velaostrellayout::Translation> t =
        velaostrellayout::TranslateGraph(&ctx, board.get(), &engine, false);
    if (!t.ok()) {
      state.SkipWithError(t.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(engine.nodes.data());
  }
}
BENCHMARK(BM_OstrelTranslate)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The floor: the same nodes, edges, labels, containers and styles made
// directly, the IDs already known.
void BM_OstrelBuildDirect(benchmark::State& state) {
  std::shared_ptr<velagraph::Graph> board = MakeBoard(state.range(0), false);
  base::Context ctx = base::Background();
  layoutgraph::Graph reference;
  velaostrellayout::Translation t =
      *velaostrellayout::TranslateGraph(&ctx, board.get(), &reference, false);
  std::vector<int64_t> object_ids;
  for (const velagraph::Object* o : board->objects) object_ids.push_back(t.object_ids.at(o));
  std::vector<int64_t> edge_ids;
  for (const velagraph::Edge* e : board->edges) edge_ids.push_back(t.edge_ids.at(e));
  for (auto _ : state) {
    layoutgraph::Graph engine;
    layoutgraph::Arena& arena = engine.arena();
    std::unordered_map<const velagraph::Object*, layoutgraph::Node*> nodes;
    nodes.reserve(board->objects.size());
    engine.nodes.reserve(board->objects.size());
    for (size_t i = 0; i < board->objects.size(); ++i) {
      const velagraph::Object* o = board->objects[i];
      layoutgraph::Node* n = arena.NewNode(object_ids[i], o->box()->width, o->box()->height);
      n->SetShape("Square");
      layoutgraph::Label* label = arena.NewLabel(o->attributes().label.value);
      label->width = o->attributes().label_dimensions.width;
      label->height = o->attributes().label_dimensions.height;
      n->label = label;
      n->SetFontSize(16);
      n->vela_id = arena.NewText(o->AbsID());
      layoutgraph::Node* parent = o->parent() == board->root ? nullptr : nodes.at(o->parent());
      engine.nodes.push_back(n);
      n->graph = &engine;
      (*engine.containers)[parent].push_back(n);
      n->container = parent;
      if (parent != nullptr) parent->is_container = true;
      nodes.emplace(o, n);
    }
    engine.edges.reserve(board->edges.size());
    for (size_t i = 0; i < board->edges.size(); ++i) {
      const velagraph::Edge* e = board->edges[i];
      layoutgraph::Edge* edge = arena.NewEdge();
      edge->from = nodes.at(e->src());
      edge->to = nodes.at(e->dst());
      engine.edges.push_back(edge);
      edge->from->edges.push_back(edge);
      if (edge->to != edge->from) edge->to->edges.push_back(edge);
      edge->id = edge_ids[i];
      edge->vela_id = arena.NewText(e->AbsID());
      edge->source_arrowhead = "none";
      edge->target_arrowhead = "triangle";
      edge->style = velaostrellayout::CloneStyle(e->attributes().style);
      if (!e->attributes().label.value.empty()) {
        edge->label = arena.NewLabel(e->attributes().label.value);
      }
    }
    benchmark::DoNotOptimize(engine.nodes.data());
  }
}
BENCHMARK(BM_OstrelBuildDirect)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Nodes in rows, labels placed, and four-point routes.
void LayOutByHand(layoutgraph::Graph& engine) {
  layoutgraph::Arena& arena = engine.arena();
  for (size_t i = 0; i < engine.nodes.size(); ++i) {
    layoutgraph::Node* n = engine.nodes[i];
    n->box.top_left = arena.NewPoint(static_cast<double>(i % 100) * 700, (i / 100) * 120.0);
    if (n->label != nullptr) n->label->position = label::kInsideMiddleCenter;
  }
  for (layoutgraph::Edge* e : engine.edges) {
    const geo::Point& a = *e->from->box.top_left;
    const geo::Point& b = *e->to->box.top_left;
    e->points = {arena.NewPoint(a.x, a.y), arena.NewPoint(a.x, a.y + 10),
                 arena.NewPoint(b.x, a.y + 10), arena.NewPoint(b.x + 1, b.y)};
    if (e->label != nullptr) e->label->position = label::kOutsideTopCenter;
  }
}

// The board above translated and laid out by hand.
struct LaidOutBoard {
  std::shared_ptr<velagraph::Graph> board;
  layoutgraph::Graph engine;
  velaostrellayout::Translation bindings;

  explicit LaidOutBoard(int64_t count) : board(MakeBoard(count, false)) {
    base::Context ctx = base::Background();
    bindings = *velaostrellayout::TranslateGraph(&ctx, board.get(), &engine, false);
    LayOutByHand(engine);
  }
};

// What a compile leaves on a new board: no routes and no position names, so
// nothing has room for the write-back's values yet.
void ForgetGeometry(velagraph::Graph& board) {
  for (velagraph::Object* o : board.objects) {
    o->box()->top_left = nullptr;
    o->SetLabelPosition(std::nullopt);
  }
  for (velagraph::Edge* e : board.edges) {
    e->MutableRoute() = geo::Route();
    e->SetLabelPosition(std::nullopt);
  }
}

// With `fresh`, each run writes into a board whose geometry was dropped
// (untimed) before it; else into the board the last run wrote.
void RunWriteBack(benchmark::State& state, bool fresh) {
  LaidOutBoard laid_out(state.range(0));
  base::Context ctx = base::Background();
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      ForgetGeometry(*laid_out.board);
      state.ResumeTiming();
    }
    base::Result<velaostrellayout::VelaPatch> patch = velaostrellayout::BuildLayoutPatch(
        &ctx, laid_out.board.get(), &laid_out.engine, laid_out.bindings, {});
    if (!patch.ok()) {
      state.SkipWithError(patch.error().Message().c_str());
      break;
    }
    base::Result<void> done = velaostrellayout::CommitLayoutPatch(&ctx, std::move(*patch));
    benchmark::DoNotOptimize(done.ok());
  }
}

void BM_OstrelWriteBack(benchmark::State& state) { RunWriteBack(state, false); }
BENCHMARK(BM_OstrelWriteBack)->Arg(1000)->Unit(benchmark::kMicrosecond);
void BM_OstrelWriteBackFreshBoard(benchmark::State& state) { RunWriteBack(state, true); }
BENCHMARK(BM_OstrelWriteBackFreshBoard)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The floor: the same boxes, label fields and routes copied straight into
// the board's records, each object's and edge's engine record found before.
void RunCopyGeometry(benchmark::State& state, bool fresh) {
  LaidOutBoard laid_out(state.range(0));
  std::unordered_map<int64_t, const layoutgraph::Node*> nodes;
  for (const layoutgraph::Node* n : laid_out.engine.nodes) nodes.emplace(n->id, n);
  std::unordered_map<int64_t, const layoutgraph::Edge*> edges;
  for (const layoutgraph::Edge* e : laid_out.engine.edges) edges.emplace(e->id, e);
  std::vector<const layoutgraph::Node*> node_of;
  for (const velagraph::Object* o : laid_out.board->objects) {
    node_of.push_back(nodes.at(laid_out.bindings.object_ids.at(o)));
  }
  std::vector<const layoutgraph::Edge*> edge_of;
  for (const velagraph::Edge* e : laid_out.board->edges) {
    edge_of.push_back(edges.at(laid_out.bindings.edge_ids.at(e)));
  }
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      ForgetGeometry(*laid_out.board);
      state.ResumeTiming();
    }
    for (size_t i = 0; i < laid_out.board->objects.size(); ++i) {
      velagraph::Object* o = laid_out.board->objects[i];
      const layoutgraph::Node* n = node_of[i];
      o->box()->top_left = geo::NewPoint(n->box.top_left->x, n->box.top_left->y);
      o->box()->width = n->box.width;
      o->box()->height = n->box.height;
      if (n->label != nullptr) {
        o->SetLabelPosition(n->label->position);
        o->MutableAttributes().label_dimensions = {static_cast<int>(n->label->width),
                                                   static_cast<int>(n->label->height)};
      }
    }
    for (size_t i = 0; i < laid_out.board->edges.size(); ++i) {
      velagraph::Edge* e = laid_out.board->edges[i];
      const layoutgraph::Edge* x = edge_of[i];
      geo::Route route;
      route.reserve(x->points.size());
      for (const geo::PointRef& p : x->points) route.push_back(geo::NewPoint(p->x, p->y));
      e->MutableRoute() = std::move(route);
      if (x->label != nullptr) e->SetLabelPosition(x->label->position);
    }
    benchmark::DoNotOptimize(laid_out.board->objects.data());
  }
}

void BM_OstrelCopyGeometryFloor(benchmark::State& state) { RunCopyGeometry(state, false); }
BENCHMARK(BM_OstrelCopyGeometryFloor)->Arg(1000)->Unit(benchmark::kMicrosecond);
void BM_OstrelCopyGeometryFreshBoard(benchmark::State& state) { RunCopyGeometry(state, true); }
BENCHMARK(BM_OstrelCopyGeometryFreshBoard)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The board above as the refinement order gets it: the seed input and the
// best seed's result, a copy laid out by hand.
struct RefinedBoard {
  std::shared_ptr<velagraph::Graph> board;
  velaostrellayout::SeedInput input;
  velaostrellayout::SeedResult best;

  explicit RefinedBoard(int64_t count) : board(MakeBoard(count, false)) {
    base::Context ctx = base::Background();
    input = std::move(*velaostrellayout::NewSeedInput(ctx, *board));
    best.graph = std::move(*layoutgraph::Clone(&ctx, input.graph.get()));
    LayOutByHand(*best.graph);
    best.bindings = input.bindings;
    best.seed = 1;
  }
};

void BM_OstrelRefinementOrder(benchmark::State& state) {
  RefinedBoard refined(state.range(0));
  velaostrellayout::testing::EntryStages doubles;
  base::Context ctx = base::Background();
  for (auto _ : state) {
    base::Result<velaostrellayout::SeedResult> result = velaostrellayout::RefineBestResult(
        ctx, *refined.board, refined.input, refined.best, doubles.stages);
    if (!result.ok() || result->graph != refined.best.graph) {
      state.SkipWithError(result.ok() ? "a refinement qualified"
                                      : result.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->score.penalty);
  }
}
BENCHMARK(BM_OstrelRefinementOrder)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The floor: one clone of the same laid-out graph.
void BM_OstrelCloneSameGraph(benchmark::State& state) {
  RefinedBoard refined(state.range(0));
  base::Context ctx = base::Background();
  for (auto _ : state) {
    base::Result<std::unique_ptr<layoutgraph::Graph>> copy =
        layoutgraph::Clone(&ctx, refined.best.graph.get());
    if (!copy.ok()) {
      state.SkipWithError(copy.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(copy->get());
  }
}
BENCHMARK(BM_OstrelCloneSameGraph)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
