// The Ostrel entry: the seed pool running 8 seeds of a CPU-bound stage
// table (grid placement with trial swaps through geometry transactions) on
// 8 workers against 1 (aim: at least 5x faster; needs 8 processors in the
// affinity mask, since the shared pool has one worker per processor), and
// translating a board of 1,000 objects and 2,000 edges into an engine graph
// against building the same engine graph directly from precomputed IDs
// (aim: within 2x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/geo/box.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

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

// A board of `count` objects, every tenth a container of the next nine,
// labelled and sized, and two edges per object with labels on every third.
std::shared_ptr<velagraph::Graph> MakeBoard(int64_t count, bool placed) {
  std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();
  std::vector<velagraph::Object*> objects;
  velagraph::Object* container = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    velagraph::Object* parent = i % 10 == 0 ? g->root : container;
    velagraph::Object* o = parent->NewObject("n" + std::to_string(i));
    o->box = geo::NewBox(nullptr, i % 10 == 0 ? 600 : 50, i % 10 == 0 ? 90 : 30);
    if (placed) {
      o->box->top_left = geo::NewPoint(static_cast<double>(i % 100) * 60, (i / 100) * 100.0);
    }
    o->attributes.label_dimensions = {30, 14};
    if (i % 10 == 0) container = o;
    objects.push_back(o);
  }
  for (int64_t i = 0; i < 2 * count; ++i) {
    velagraph::Object* src = objects[static_cast<size_t>(i % count)];
    velagraph::Object* dst = objects[static_cast<size_t>((i * 7 + 3) % count)];
    velagraph::Edge* e = g->MakeEdge();
    e->src = src;
    e->dst = dst;
    e->dst_arrow = true;
    e->index = static_cast<int>(i / count);
    if (i % 3 == 0) {
      e->attributes.label.value = "e";
      e->attributes.label_dimensions = {12, 14};
    }
    if (placed) {
      e->route.push_back(geo::NewPoint(src->box->top_left->x, src->box->top_left->y));
      e->route.push_back(geo::NewPoint(dst->box->top_left->x + 1, dst->box->top_left->y + 1));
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
      layoutgraph::Node* n = arena.NewNode(object_ids[i], o->box->width, o->box->height);
      n->SetShape("Square");
      layoutgraph::Label* label = arena.NewLabel();
      label->text = o->attributes.label.value;
      label->width = o->attributes.label_dimensions.width;
      label->height = o->attributes.label_dimensions.height;
      n->label = label;
      n->font_size = 16;
      n->vela_id = o->AbsID();
      layoutgraph::Node* parent = o->parent == board->root ? nullptr : nodes.at(o->parent);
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
      edge->from = nodes.at(e->src);
      edge->to = nodes.at(e->dst);
      engine.edges.push_back(edge);
      edge->from->edges.push_back(edge);
      if (edge->to != edge->from) edge->to->edges.push_back(edge);
      edge->id = edge_ids[i];
      edge->vela_id = e->AbsID();
      edge->source_arrowhead = "none";
      edge->target_arrowhead = "triangle";
      edge->style = velaostrellayout::CloneStyle(e->attributes.style);
      if (!e->attributes.label.value.empty()) {
        layoutgraph::Label* label = arena.NewLabel();
        label->text = e->attributes.label.value;
        edge->label = label;
      }
    }
    benchmark::DoNotOptimize(engine.nodes.data());
  }
}
BENCHMARK(BM_OstrelBuildDirect)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
