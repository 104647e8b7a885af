// Terminal screen output on a 250x70 screen: a Show after a change of 1%,
// 10% or 100% of the cells (diffing, encoding and the write into a pipe)
// against a bare write of the same bytes into a pipe (the floor), and a
// full frame of a grid of 12 bordered boxes of tagged text.
//
// Counters: bytes_per_changed_cell, and share_of_full_repaint (the bytes of
// one frame over the bytes of repainting every cell).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "grille/box.h"
#include "grille/grid.h"
#include "grille/screen/frame_encoder.h"
#include "grille/screen/sim_screen.h"
#include "grille/screen/term_io.h"
#include "grille/screen/term_screen.h"

namespace {

namespace screen = grille::screen;

constexpr int kWidth = 250;
constexpr int kHeight = 70;

// A pipe whose read end is drained by a thread, as a terminal would.
class DrainedPipe {
 public:
  DrainedPipe() {
    if (pipe(fds_) != 0) std::abort();
    fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    drain_ = std::thread([fd = fds_[0]] {
      std::vector<char> buffer(1 << 16);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    close(fds_[1]);
    drain_.join();
    close(fds_[0]);
  }
  int WriteFd() const { return fds_[1]; }

 private:
  int fds_[2];
  std::thread drain_;
};

// Text changes in runs of this many cells (a word, a number, a field).
constexpr int kRun = 25;

screen::Style StyleFor(int i) {
  static const screen::Color kColors[] = {screen::NewRGBColor(250, 250, 250),
                                          screen::NewRGBColor(40, 120, 200),
                                          screen::NewRGBColor(200, 60, 60), screen::ColorDefault};
  return screen::StyleDefault.Foreground(kColors[i % 4])
      .Background(kColors[(i / 4) % 4])
      .Bold(i % 7 == 0);
}

// A screen filled with text in a few styles.
void FillScreen(screen::Screen& s) {
  const std::u32string text = U"The quick brown fox jumps over the lazy dog, 0123456789. ";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      s.SetContent(x, y, text[(x + y) % text.size()], {}, StyleFor(x / kRun + y / 10));
    }
  }
}

// The cells changed in each frame: `percent` of the runs, at random
// places, as a user interface changes words and fields.
std::vector<std::pair<int, int>> ChangedCells(int percent) {
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; x += kRun) runs.emplace_back(x, y);
  }
  std::mt19937 random(7);
  std::shuffle(runs.begin(), runs.end(), random);
  runs.resize(runs.size() * percent / 100);
  std::sort(runs.begin(), runs.end(), [](auto a, auto b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  std::vector<std::pair<int, int>> cells;
  for (auto [x, y] : runs) {
    for (int i = 0; i < kRun; ++i) cells.emplace_back(x + i, y);
  }
  return cells;
}

// Changes the text of the cells, keeping their style.
void ChangeCells(screen::Screen& s, const std::vector<std::pair<int, int>>& cells, int round) {
  char32_t rune = round % 2 == 0 ? U'#' : U'*';
  for (auto [x, y] : cells) s.SetContent(x, y, rune, {}, StyleFor(x / kRun + y / 10));
}

uint64_t FullRepaintBytes() {
  DrainedPipe out;
  screen::TermScreen s(std::make_unique<screen::FdTermIo>(-1, out.WriteFd(), kWidth, kHeight),
                       screen::ColorMode::kTrueColor);
  (void)s.Init();
  uint64_t before = s.BytesWritten();
  FillScreen(s);
  s.Show();
  uint64_t bytes = s.BytesWritten() - before;
  s.Fini();
  return bytes;
}

void BM_ScreenShowDiff(benchmark::State& state) {
  int percent = static_cast<int>(state.range(0));
  DrainedPipe out;
  screen::TermScreen s(std::make_unique<screen::FdTermIo>(-1, out.WriteFd(), kWidth, kHeight),
                       screen::ColorMode::kTrueColor);
  (void)s.Init();
  FillScreen(s);
  s.Show();
  std::vector<std::pair<int, int>> cells = ChangedCells(percent);
  int round = 0;
  uint64_t before = s.BytesWritten();
  // Timed: Show alone (diffing, encoding and the write), not the drawing.
  for (auto _ : state) {
    ChangeCells(s, cells, round++);
    auto start = std::chrono::steady_clock::now();
    s.Show();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  double per_frame = static_cast<double>(s.BytesWritten() - before) / static_cast<double>(round);
  state.counters["bytes_per_frame"] = per_frame;
  state.counters["bytes_per_changed_cell"] = per_frame / static_cast<double>(cells.size());
  state.counters["share_of_full_repaint"] = per_frame / static_cast<double>(FullRepaintBytes());
  state.SetBytesProcessed(static_cast<int64_t>(s.BytesWritten() - before));
  s.Fini();
}
BENCHMARK(BM_ScreenShowDiff)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();

// The floor: one write of the bytes of a 1% frame into a drained pipe.
void BM_PipeWriteSameBytes(benchmark::State& state) {
  int percent = static_cast<int>(state.range(0));
  screen::CellBuffer back(kWidth, kHeight), front;
  screen::FrameEncoder encoder(screen::ColorMode::kTrueColor);
  std::string bytes;
  {
    DrainedPipe scratch;
    screen::TermScreen s(std::make_unique<screen::FdTermIo>(-1, scratch.WriteFd(), kWidth, kHeight),
                         screen::ColorMode::kTrueColor);
    (void)s.Init();
    FillScreen(s);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        screen::CellContent c = s.GetContent(x, y);
        back.Set(x, y, c.main, c.comb, c.style);
      }
    }
    s.Fini();
  }
  encoder.Encode(back, &front, &bytes);
  bytes.clear();
  std::vector<std::pair<int, int>> cells = ChangedCells(percent);
  for (size_t i = 0; i < cells.size(); ++i) {
    back.Set(cells[i].first, cells[i].second, U'#', {},
             StyleFor(cells[i].first / kRun + cells[i].second / 10));
  }
  encoder.Encode(back, &front, &bytes);
  DrainedPipe out;
  // The same untimed drawing between writes as in BM_ScreenShowDiff, so
  // the reader of the pipe sleeps and wakes as often there as here.
  DrainedPipe scratch;
  screen::TermScreen drawn(
      std::make_unique<screen::FdTermIo>(-1, scratch.WriteFd(), kWidth, kHeight),
      screen::ColorMode::kTrueColor);
  (void)drawn.Init();
  int round = 0;
  for (auto _ : state) {
    ChangeCells(drawn, cells, round++);
    auto start = std::chrono::steady_clock::now();
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(out.WriteFd(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  drawn.Fini();
  state.counters["bytes_per_frame"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_PipeWriteSameBytes)->Arg(1)->UseManualTime();

// Diffing and encoding alone (no screen, no write): the share of Show
// that is ours.
void BM_FrameEncodeDiff(benchmark::State& state) {
  int percent = static_cast<int>(state.range(0));
  screen::SimulationScreen filled(kWidth, kHeight);
  FillScreen(filled);
  screen::CellBuffer back(kWidth, kHeight), front;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      screen::CellContent c = filled.GetContent(x, y);
      back.Set(x, y, c.main, c.comb, c.style);
    }
  }
  screen::FrameEncoder encoder(screen::ColorMode::kTrueColor);
  encoder.SetDirtyTracking(true);
  std::string bytes;
  encoder.Encode(back, &front, &bytes);
  back.ClearDirty();
  std::vector<std::pair<int, int>> cells = ChangedCells(percent);
  int round = 0;
  for (auto _ : state) {
    char32_t rune = round++ % 2 == 0 ? U'#' : U'*';
    for (auto [x, y] : cells) back.Set(x, y, rune, {}, StyleFor(x / kRun + y / 10));
    auto start = std::chrono::steady_clock::now();
    bytes.clear();
    encoder.Encode(back, &front, &bytes);
    back.ClearDirty();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FrameEncodeDiff)->Arg(1)->UseManualTime();

// A box that prints tagged lines inside its border.
class TextBox : public grille::Box {
 public:
  std::vector<std::string> lines;
  void Draw(screen::Screen& s) override {
    Box::Draw(s);
    grille::Rect inner = GetInnerRect();
    for (int i = 0; i < inner.height && i < static_cast<int>(lines.size()); ++i) {
      grille::Print(s, lines[i], inner.x, inner.y + i, inner.width, grille::AlignLeft,
                    screen::ColorDefault);
    }
  }
};

void BM_GridOfBoxesFrame(benchmark::State& state) {
  DrainedPipe out;
  screen::TermScreen s(std::make_unique<screen::FdTermIo>(-1, out.WriteFd(), kWidth, kHeight),
                       screen::ColorMode::kTrueColor);
  (void)s.Init();
  auto grid = grille::NewGrid();
  grid->SetRect(0, 0, kWidth, kHeight);
  grid->SetRows(0, 0, 0);
  grid->SetColumns(0, 0, 0, 0);
  grid->SetBorders(true);
  std::vector<std::shared_ptr<TextBox>> boxes;
  for (int i = 0; i < 12; ++i) {
    auto box = std::make_shared<TextBox>();
    box->SetBorder(true);
    box->SetTitle("[yellow]box " + std::to_string(i) + "[-] [::b]bold");
    for (int line = 0; line < 20; ++line) {
      box->lines.push_back("[#ff5faf]warn[-] line " + std::to_string(line) +
                           " [::b]status[::-] [green]ok[-] \u4e2d\u6587 done, next.");
    }
    grid->AddItem(box, i / 4, i % 4, 1, 1, 0, 0, i == 0);
    boxes.push_back(box);
  }
  grid->Draw(s);
  s.Show();
  int round = 0;
  for (auto _ : state) {
    boxes[round % 12]->lines[0] = "[red]tick[-] " + std::to_string(round);
    ++round;
    grid->Draw(s);
    s.Show();
  }
  s.Fini();
}
BENCHMARK(BM_GridOfBoxesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
