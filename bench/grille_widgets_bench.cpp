// Widgets on a 250x70 screen: appending one line to a coloured,
// word-wrapped text view of 10,000 or 100,000 lines and drawing the frame
// (the cost must not grow with the buffer); drawing a 10,000-row by
// 8-column table; sorting those rows against std::stable_sort of the same
// keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "grille/screen/sim_screen.h"
#include "grille/table.h"
#include "grille/textview.h"

namespace {

namespace screen = grille::screen;

// The simulated screen and the widgets' rectangles both use this size, so a widget fills the whole
// screen.
constexpr int kWidgetsBenchWidth = 250;
constexpr int kWidgetsBenchHeight = 70;

std::string WidgetsBenchLogLine(int i) {
  return "[yellow]" + std::to_string(i) + "[-] [green]info[-] request handled in " +
         std::to_string(i % 997) + " ms for [\"r" + std::to_string(i % 50) +
         "\"]client[\"\"] with a somewhat longer tail so that the line wraps on narrow panes, "
         "more words follow here to pass two hundred and fifty cells once in a while: " +
         std::string(static_cast<size_t>(i % 120), 'x') + "\n";
}

void BM_TextViewAppend(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  screen::SimulationScreen s(kWidgetsBenchWidth, kWidgetsBenchHeight);
  auto view = grille::NewTextView();
  view->SetRect(0, 0, kWidgetsBenchWidth, kWidgetsBenchHeight);
  view->SetDynamicColors(true);
  view->SetRegions(true);
  view->SetWordWrap(true);
  view->ScrollToEnd();
  std::string text;
  for (int i = 0; i < lines; ++i) text += WidgetsBenchLogLine(i);
  view->Write(text);
  // This first draw handles the initial text before timing starts, so the loop pays only for what
  // one more line costs.
  view->Draw(s);
  int next = lines;
  for (auto _ : state) {
    // Numbering continues after the initial lines, and the buffer keeps growing while the loop
    // runs.
    view->Write(WidgetsBenchLogLine(next++));
    view->Draw(s);
  }
  state.counters["buffer_lines"] = static_cast<double>(view->GetBufferSize().first);
}
BENCHMARK(BM_TextViewAppend)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

constexpr int kWidgetsBenchRows = 10000;
constexpr int kWidgetsBenchColumns = 8;

// The fixed seed gives the table sort and std::stable_sort the same keys. They are unpadded
// decimal strings, so as strings "100" comes before "99", and duplicates can occur.
std::vector<std::string> WidgetsBenchKeys() {
  std::mt19937 rng(42);
  std::vector<std::string> keys;
  for (int r = 0; r < kWidgetsBenchRows; ++r) keys.push_back(std::to_string(rng() % 100000));
  return keys;
}

// Row 0 holds the headers, so key r lands in row r + 1, column 0. The other cells are filler: row
// 1, column 1 reads "cell 0:1".
grille::TablePtr WidgetsBenchTable(const std::vector<std::string>& keys) {
  auto table = grille::NewTable();
  table->SetRect(0, 0, kWidgetsBenchWidth, kWidgetsBenchHeight);
  table->SetFixed(1, 0);
  table->SetSelectable(true, false);
  for (int c = 0; c < kWidgetsBenchColumns; ++c) {
    table->SetCellSimple(0, c, "[yellow]Column " + std::to_string(c));
  }
  for (int r = 0; r < kWidgetsBenchRows; ++r) {
    table->SetCellSimple(r + 1, 0, keys[r]);
    for (int c = 1; c < kWidgetsBenchColumns; ++c) {
      table->SetCellSimple(r + 1, c, "cell " + std::to_string(r) + ":" + std::to_string(c));
    }
  }
  return table;
}

void BM_TableDraw(benchmark::State& state) {
  screen::SimulationScreen s(kWidgetsBenchWidth, kWidgetsBenchHeight);
  auto table = WidgetsBenchTable(WidgetsBenchKeys());
  table->Focus(nullptr);
  int row = 1;
  for (auto _ : state) {
    table->Select(row, 0);
    // Steps the selection through rows 1 to 10,000 and back to 1 (10000 % 10000 + 1), never onto
    // the header in row 0.
    row = row % kWidgetsBenchRows + 1;
    table->Draw(s);
  }
}
BENCHMARK(BM_TableDraw)->Unit(benchmark::kMicrosecond);

void BM_TableSort(benchmark::State& state) {
  std::vector<std::string> keys = WidgetsBenchKeys();
  for (auto _ : state) {
    state.PauseTiming();
    // Sort changes the table in place, so each iteration needs a fresh one; otherwise later rounds
    // would sort rows already in order. Building it is not timed.
    auto table = WidgetsBenchTable(keys);
    state.ResumeTiming();
    table->Sort(0, false);
    benchmark::DoNotOptimize(table->GetCell(1, 0));
    state.PauseTiming();
    // Frees the table while the clock is stopped; left to the end of the scope, its 80,000 or so
    // cells would be released on the clock.
    table.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TableSort)->Unit(benchmark::kMicrosecond);

// The baseline moves bare strings, with no rows or cells attached to them.
void BM_StdStableSort(benchmark::State& state) {
  std::vector<std::string> keys = WidgetsBenchKeys();
  for (auto _ : state) {
    state.PauseTiming();
    // Copied afresh for the same reason as the table above: the sort must start from unsorted
    // keys.
    std::vector<std::string> copy = keys;
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdStableSort)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
