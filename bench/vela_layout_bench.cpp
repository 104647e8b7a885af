// Board sizing against the ruler measuring the same labels (aim: within
// 1.3x), the export of a laid-out board against encoding the records it
// makes as JSON (aim: at most 1.0x), and a grid with rows only against the
// same cells with rows and columns (aim: within 3x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/json/codec.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/velaexporter/export.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velagrid/grid.h"

namespace {

using vela::velagraph::Edge;
using vela::velagraph::Graph;
using vela::velagraph::Object;

// The ruler is built on the first call and then lives as long as the process. Both text benchmarks
// fetch it before their timing loops, so building it is never timed and they measure with the same
// instance.
vela::textmeasure::Ruler& SharedRuler() {
  static std::unique_ptr<vela::textmeasure::Ruler> ruler = MUST(vela::textmeasure::Ruler::New());
  return *ruler;
}

// 7919 shares no factor with 100000, so labels stay distinct for i below 100000: 0 gives "Service
// 0", 1 gives "Service 7919" and 13 gives "Service 2947" (102947 wrapped).
std::string Label(int64_t i) { return "Service " + std::to_string(i * 7919 % 100000); }

// A board of `n` labelled leaves, with `n` edges between them.
std::shared_ptr<Graph> Board(int64_t n, bool with_edges) {
  std::shared_ptr<Graph> g = vela::velagraph::NewGraph();
  for (int64_t i = 0; i < n; ++i) {
    Object* o = g->root->NewObject("n" + std::to_string(i));
    o->MutableAttributes().label.value = Label(i);
    o->MutableAttributes().shape.value = i % 3 == 0 ? "circle" : "rectangle";
  }
  if (with_edges) {
    for (int64_t i = 0; i < n; ++i) {
      Edge* e = g->MakeEdge();
      e->SetSrc(g->objects[i]);
      // With n = 1000 the multiplier 31 shares no factor with n, so each object is the target of
      // exactly one edge, and none points at itself: edge 0 ends at object 1, edge 33 at object 24
      // (1024 wrapped).
      e->SetDst(g->objects[(i * 31 + 1) % n]);
      e->dst_arrow = true;
      e->index = static_cast<int>(i);
      e->MutableAttributes().label.value = i % 4 == 0 ? "calls" : "";
      g->edges.push_back(e);
    }
  }
  return g;
}

void BM_SetDimensions(benchmark::State& state) {
  std::shared_ptr<Graph> g = Board(state.range(0), false);
  vela::textmeasure::Ruler& ruler = SharedRuler();
  vela::velagraph::MeasuredTexts none;
  for (auto _ : state) {
    base::Error err =
        g->SetDimensions(none, &ruler, std::string("SourceSansPro"), std::string("SourceCodePro"));
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(g->objects.back()->box()->width);
  }
}
BENCHMARK(BM_SetDimensions)->Arg(1000);

// The baseline for BM_SetDimensions: the same board size gives the same labels, but only the ruler
// calls are timed. Adding up the results keeps every measurement in use, so none can be optimized
// away.
void BM_RulerMeasureSameLabels(benchmark::State& state) {
  std::shared_ptr<Graph> g = Board(state.range(0), false);
  vela::textmeasure::Ruler& ruler = SharedRuler();
  vela::v2udura::Font font = vela::v2udura::MakeFont("SourceSansPro", 16, "bold");
  for (auto _ : state) {
    int64_t total = 0;
    for (const Object* o : g->objects)
      total += ruler.Measure(font, o->attributes().label.value).first;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RulerMeasureSameLabels)->Arg(1000);

// A board sized and placed in a 40-wide grid, its edges straight lines.
std::shared_ptr<Graph> LaidOutBoard(int64_t n) {
  std::shared_ptr<Graph> g = Board(n, true);
  std::vector<vela::v2irizoz::MText> texts = g->Texts();
  // Made-up text sizes stand in for a ruler, which is why SetDimensions gets a null one below: 8
  // per byte wide and 20 high, so "Service 7919" (12 bytes) counts as 96 by 20.
  for (auto& t : texts) t.dimensions = {static_cast<int64_t>(t.text.size()) * 8, 20};
  MUST(base::Result<void>(g->SetDimensions(vela::velagraph::MeasuredTexts(texts), nullptr,
                                           std::nullopt, std::nullopt)));
  for (int64_t i = 0; i < n; ++i) {
    // Column is i % 40 and row is the integer quotient i / 40, so object 41 lands at (200.5,
    // 150.25).
    g->objects[i]->box()->top_left = vela::geo::NewPoint(static_cast<double>(i % 40) * 200.5,
                                                         static_cast<double>(i / 40) * 150.25);
    g->objects[i]->SetLabelPosition(std::string_view("INSIDE_MIDDLE_CENTER"));
  }
  for (Edge* e : g->edges) {
    // A route joins box centers, so this loop has to run after the boxes are both sized and
    // placed.
    e->MutableRoute() = {e->src()->box()->Center(), e->dst()->box()->Center()};
    if (!e->attributes().label.value.empty()) {
      e->SetLabelPosition(std::string_view("INSIDE_MIDDLE_CENTER"));
    }
  }
  return g;
}

void BM_ExportBoard(benchmark::State& state) {
  std::shared_ptr<Graph> g = LaidOutBoard(state.range(0));
  base::Context ctx;
  for (auto _ : state) {
    auto d = vela::velaexporter::Export(ctx, *g, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(d->shapes->size());
  }
}
BENCHMARK(BM_ExportBoard)->Arg(1000);

void BM_EncodeJsonExportedBoard(benchmark::State& state) {
  std::shared_ptr<Graph> g = LaidOutBoard(state.range(0));
  // Exported once ahead of the loop, from the same board BM_ExportBoard uses, so only the encoding
  // is timed.
  vela::v2irizoz::Diagram d =
      MUST(vela::velaexporter::Export(base::Context(), *g, std::nullopt, std::nullopt));
  for (auto _ : state) {
    std::string json = MUST(base::EncodeJson(d));
    benchmark::DoNotOptimize(json.size());
  }
}
BENCHMARK(BM_EncodeJsonExportedBoard)->Arg(1000);

// A grid board of `n` cells of varied sizes; the sizes are put back before
// each placement, which changes them.
struct GridBoard {
  std::shared_ptr<Graph> g = vela::velagraph::NewGraph();
  std::vector<std::pair<double, double>> sizes;

  GridBoard(int64_t n, bool with_columns) {
    g->root->MutableAttributes().grid_rows = vela::velagraph::Scalar{"100"};
    if (with_columns) {
      g->root->MutableAttributes().grid_columns =
          vela::velagraph::Scalar{std::to_string((n + 99) / 100)};
      g->root->MutableAttributes().MutableGridRowsFirst() = true;
    }
    g->root->SetBox(vela::geo::NewBox(nullptr, 0, 0));
    for (int64_t i = 0; i < n; ++i) {
      Object* cell = g->root->NewObject("c" + std::to_string(i));
      cell->MutableAttributes().label.value = "";
      // Widths run from 40 to 129 and heights from 30 to 89, repeating every 180 cells; cell 1 is
      // 77 by 83.
      double w = 40 + static_cast<double>(i * 37 % 90), h = 30 + static_cast<double>(i * 53 % 60);
      cell->SetBox(vela::geo::NewBox(nullptr, w, h));
      sizes.emplace_back(w, h);
    }
  }
  // Relies on sizes[i] belonging to objects[i], the order in which the constructor adds them. Only
  // cell widths and heights are restored, not positions or the root's box.
  void Reset() {
    for (size_t i = 0; i < sizes.size(); ++i) {
      g->objects[i]->box()->width = sizes[i].first;
      g->objects[i]->box()->height = sizes[i].second;
    }
  }
};

void RunGrid(benchmark::State& state, bool with_columns) {
  GridBoard board(state.range(0), with_columns);
  base::Context ctx;
  for (auto _ : state) {
    // Without this, later iterations would start from cells the previous placement had resized. It
    // runs on the clock, at the same cost for both grid variants.
    board.Reset();
    // Success yields a callable, and calling it below is part of the timed work.
    auto done = vela::velagrid::PlaceCells(ctx, *board.g, nullptr);
    if (!done.ok()) {
      state.SkipWithError(done.error().Message().c_str());
      break;
    }
    (*done)({});
    benchmark::DoNotOptimize(board.g->root->box()->width);
  }
}

void BM_GridDynamic(benchmark::State& state) { RunGrid(state, false); }
BENCHMARK(BM_GridDynamic)->Arg(10000);

void BM_GridEven(benchmark::State& state) { RunGrid(state, true); }
BENCHMARK(BM_GridEven)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
