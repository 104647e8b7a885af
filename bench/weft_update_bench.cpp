// Live updates of a weft table page: the cost of changing one cell must not
// grow with the number of rows, and growing or shrinking the table must stay
// linear in the rows added or removed.
//
//   BM_UpdateOneRow/N       one row component re-rendered (one "text" operation)
//   BM_UpdateThroughPage/N  the same cell, with the whole page re-rendered
//   BM_GrowBy5000From/S     rows S to S+5000 appended by one page update
//   BM_ShrinkBy5000From/S   the last 5000 of S rows removed by one page update
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "weft/pkg/app/engine.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {
namespace {

struct Row : Component<Row> {
  int index = 0;
  std::string value;
  LARIMO_RECORD(Row, "bench.Row", LARIMO_FIELD(index), LARIMO_FIELD(value))
  UIPtr Render() override {
    return Tr().Body(Td().Text(index), Td().Text(value), Td().Text("static"));
  }
};

struct TablePage : Compo, Mounter {
  std::vector<std::string> values;
  Context ctx;
  UIPtr Render() override {
    return Table().Body(TBody().Body(Range(values).Slice([this](int i) {
      auto row = std::make_shared<Row>();
      row->index = i;
      row->value = values[i];
      return row;
    })));
  }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

// One loaded page with a sink that counts operations.
struct LoadedTable {
  explicit LoadedTable(size_t rows) {
    engine = std::static_pointer_cast<Engine>(NewTestEngine());
    page = std::make_shared<TablePage>();
    page->values.assign(rows, "cell");
    if (!engine->Load(page).ok()) std::abort();
    engine->ConsumeNext();
    engine->SetDiffRoot(page);
    engine->SetDiffSink([this](const DiffOp&) {
      ++operations;
      return base::Error();
    });
  }

  std::shared_ptr<Row> RowAt(size_t i) {
    auto& tbody =
        static_cast<HtmlElement&>(*static_cast<HtmlElement&>(*page->Root()).Children().front());
    return std::static_pointer_cast<Row>(tbody.Children()[i]);
  }
  void Resize(size_t rows) {
    page->values.resize(rows, "cell");
    page->ctx.Update();
    engine->ConsumeAll();
  }

  std::shared_ptr<Engine> engine;
  std::shared_ptr<TablePage> page;
  int64_t operations = 0;
};

void BM_UpdateOneRow(benchmark::State& state) {
  LoadedTable table(static_cast<size_t>(state.range(0)));
  size_t middle = static_cast<size_t>(state.range(0)) / 2;
  std::shared_ptr<Row> row = table.RowAt(middle);
  int64_t round = 0;
  table.operations = 0;
  for (auto _ : state) {
    std::string value = "v" + std::to_string(++round);
    table.page->values[middle] = value;
    row->value = value;
    table.engine->Updates().Add(row.get(), 1);
    table.engine->ConsumeAll();
  }
  state.counters["ops_per_update"] =
      static_cast<double>(table.operations) / static_cast<double>(round);
}
BENCHMARK(BM_UpdateOneRow)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_UpdateThroughPage(benchmark::State& state) {
  LoadedTable table(static_cast<size_t>(state.range(0)));
  size_t middle = static_cast<size_t>(state.range(0)) / 2;
  int64_t round = 0;
  table.operations = 0;
  for (auto _ : state) {
    table.page->values[middle] = "v" + std::to_string(++round);
    table.page->ctx.Update();
    table.engine->ConsumeAll();
  }
  state.counters["ops_per_update"] =
      static_cast<double>(table.operations) / static_cast<double>(round);
}
BENCHMARK(BM_UpdateThroughPage)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

constexpr size_t kStep = 5000;

void BM_GrowBy5000From(benchmark::State& state) {
  size_t from = static_cast<size_t>(state.range(0));
  LoadedTable table(from);
  for (auto _ : state) {
    table.Resize(from + kStep);
    state.PauseTiming();
    table.Resize(from);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GrowBy5000From)->Arg(0)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ShrinkBy5000From(benchmark::State& state) {
  size_t from = static_cast<size_t>(state.range(0));
  LoadedTable table(from);
  for (auto _ : state) {
    table.Resize(from - kStep);
    state.PauseTiming();
    table.Resize(from);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShrinkBy5000From)->Arg(15000)->Arg(10000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace weft::app

BENCHMARK_MAIN();
