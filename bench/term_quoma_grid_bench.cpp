// The terminal mirror's grid HTML: rendering a 200x60 frame in changing
// colours (BM_RenderGrid: copying the cells out of the simulation screen,
// then the HTML) beside copying the same cells out alone (BM_CopyCells),
// the floor every render starts from. BM_RenderGridTrueColor renders
// frames whose every cell has a 24-bit colour of its own, past the style
// cache's capacity (its worst case).
//
// Counters: html_bytes (per frame), spans (per frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "grille/screen/sim_screen.h"
#include "grille/term-quoma/grid_html.h"

namespace {

namespace screen = grille::screen;
namespace term_quoma = grille::term_quoma;

constexpr int kWidth = 200;
constexpr int kHeight = 60;
constexpr int kFrames = 8;

// Frame k: runs of 8 cells in a palette colour that shifts with k, a
// background per row, every third run bold, ASCII text with markup
// characters now and then.
void DrawPaletteFrame(screen::SimulationScreen& sim, int k) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int run = x / 8;
      screen::Style style = screen::Style{}
                                .Foreground(screen::PaletteColor((run + y + k) % 256))
                                .Background(screen::PaletteColor((y + k) % 16))
                                .Bold(run % 3 == 0);
      char32_t rune = (x + y + k) % 41 == 0 ? U'<' : static_cast<char32_t>('a' + (x + k) % 26);
      sim.SetContent(x, y, rune, {}, style);
    }
  }
  sim.ShowCursor((k * 7) % kWidth, (k * 3) % kHeight);
  sim.Show();
}

void DrawTrueColorFrame(screen::SimulationScreen& sim, int k) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      screen::Style style = screen::Style{}.Foreground(
          screen::NewRGBColor((x + k) % 256, (y * 4 + k) % 256, (x * y + k) % 256));
      sim.SetContent(x, y, static_cast<char32_t>('a' + (x + y) % 26), {}, style);
    }
  }
  sim.Show();
}

std::vector<std::unique_ptr<screen::SimulationScreen>> Frames(
    void (*draw)(screen::SimulationScreen&, int)) {
  std::vector<std::unique_ptr<screen::SimulationScreen>> frames;
  for (int k = 0; k < kFrames; ++k) {
    frames.push_back(std::make_unique<screen::SimulationScreen>(kWidth, kHeight));
    draw(*frames.back(), k);
  }
  return frames;
}

size_t CountSpans(const std::string& html) {
  size_t count = 0;
  for (size_t at = html.find("<span"); at != std::string::npos; at = html.find("<span", at + 1)) {
    ++count;
  }
  return count;
}

void RenderFrames(benchmark::State& state, void (*draw)(screen::SimulationScreen&, int)) {
  auto frames = Frames(draw);
  term_quoma::GridRenderer renderer(term_quoma::ThemeWithDefaults({}));
  size_t k = 0;
  std::string html;
  for (auto _ : state) {
    const screen::SimulationScreen& sim = *frames[k++ % frames.size()];
    html = renderer.Render(sim.ShownCells(), sim.Cursor());
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["html_bytes"] = static_cast<double>(html.size());
  state.counters["spans"] = static_cast<double>(CountSpans(html));
}

void BM_RenderGrid(benchmark::State& state) { RenderFrames(state, DrawPaletteFrame); }
BENCHMARK(BM_RenderGrid)->Unit(benchmark::kMicrosecond);

void BM_CopyCells(benchmark::State& state) {
  auto frames = Frames(DrawPaletteFrame);
  size_t k = 0;
  for (auto _ : state) {
    const screen::SimulationScreen& sim = *frames[k++ % frames.size()];
    screen::CellBuffer cells = sim.ShownCells();
    benchmark::DoNotOptimize(&cells.At(kWidth - 1, kHeight - 1));
  }
}
BENCHMARK(BM_CopyCells)->Unit(benchmark::kMicrosecond);

void BM_RenderGridTrueColor(benchmark::State& state) { RenderFrames(state, DrawTrueColorFrame); }
BENCHMARK(BM_RenderGridTrueColor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
