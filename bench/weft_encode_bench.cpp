// Encoding a 10,000-row table page to HTML: the time per page and the HTML
// throughput (bytes_per_second), for a built tree and for build plus encode.
#include <benchmark/benchmark.h>

#include <string>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_manager.h"

namespace {

using namespace weft::app;

constexpr int kRows = 10000;

// The rows are collected first and then moved into the table body as one list; the reserve keeps
// that list from reallocating as it grows.
UIPtr BuildPage(int rows) {
  std::vector<UIPtr> body;
  body.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    // Row 3 gets the id "row-3", the class "odd" and the price 3.75. The name cell holds <, > and
    // &, characters with a meaning of their own in HTML.
    body.push_back(Tr().ID("row-%d", i)
                       .Class("row", i % 2 ? "odd" : "even")
                       .Body(Td().Text(i),
                             Td().Class("name").Text("item <" + std::to_string(i) + "> & \"more\""),
                             Td().Style("text-align", "right").Text(i * 1.25),
                             Td().Body(A().Href("/items/%d", i).Title("open %d", i).Text("open"))));
  }
  return Div().Class("page").Body(
      H1().Text("Items"), Table()
                              .Class("table", "table-fixed", "w-full")
                              .Body(THead().Body(Tr().Class("bg-base-200")
                                                     .Body(Th().Text("#"), Th().Text("Name"),
                                                           Th().Text("Price"), Th().Text("Link"))),
                                    TBody().Body(std::move(body))));
}

void BM_EncodeTablePage(benchmark::State& state) {
  // Built once before the loop, so each round encodes the same tree and construction stays out of
  // the timing.
  UIPtr page = BuildPage(kRows);
  NodeManager nodes;
  Context ctx;
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh string each round, so growing the output buffer is part of the measured cost.
    std::string html;
    if (!nodes.Encode(html, page, ctx).ok()) state.SkipWithError("encoding failed");
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  // Multiplying one page's size by the iterations gives the total only because every round encodes
  // the same page.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTablePage)->Unit(benchmark::kMillisecond);

void BM_BuildAndEncodeTablePage(benchmark::State& state) {
  NodeManager nodes;
  Context ctx;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string html;
    // The page is a temporary, so building it and dropping this reference to it both fall inside
    // the timing.
    if (!nodes.Encode(html, BuildPage(kRows), ctx).ok()) state.SkipWithError("encoding failed");
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_BuildAndEncodeTablePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
