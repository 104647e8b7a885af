// A program's output through a pseudo-terminal into a mirrored screen: cat
// of a 50 MB text file inside RunCmd, until its last line shows, against
// the same cat in a detached tmux pane of the same size (tmux parses the
// same output into its own screen), both timed from the start of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "base/task/task.h"
#include "grille/demo/tests/tmux_harness.h"
#include "grille/term-quoma/run_cmd_internal.h"
#include "grille/term-quoma/screen.h"
#include "grille/term-quoma/tests/pty_screen_text.h"

namespace {

namespace term_quoma = grille::term_quoma;
namespace harness = grille::demo::harness;

constexpr size_t kFileBytes = 50 << 20;
constexpr char kLastLine[] = "the last line of the file";
constexpr auto kPollEvery = std::chrono::milliseconds(5);

// The 50 MB file, written once per process and removed at exit.
const std::string& TextFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/term-quoma-bench-XXXXXX";
    std::string made = mkdtemp(dir) ? dir : "/tmp";
    std::string file = made + "/text.txt";
    std::ofstream out(file, std::ios::binary);
    std::string line;
    size_t written = 0;
    for (size_t n = 0; written < kFileBytes; ++n) {
      line = "line " + std::to_string(n) +
             " of ordinary text, with words and numbers 0123456789 in it\n";
      out << line;
      written += line.size();
    }
    out << kLastLine << "\n";
    std::atexit(
        [] { std::filesystem::remove_all(std::filesystem::path(TextFile()).parent_path()); });
    return file;
  }();
  return path;
}

std::string CatScript() { return "cat " + TextFile() + "; exec sleep 600"; }

void BM_CatInRunCmd(benchmark::State& state) {
  std::string script = CatScript();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    term_quoma::ptytest::PtyRun run({"sh", "-c", script});
    bool shown = term_quoma::ptytest::Poll(
        [&] { return run.Text().find(kLastLine) != std::string::npos; }, std::chrono::minutes(5));
    auto took = std::chrono::steady_clock::now() - start;
    if (!shown) state.SkipWithError("the last line never showed");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    (void)run.Stop();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_CatInTmux(benchmark::State& state) {
  if (harness::TmuxMissing()) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  std::string script = CatScript();
  for (auto _ : state) {
    harness::TmuxServer tmux("cat");
    auto start = std::chrono::steady_clock::now();
    tmux.Run({"new-session", "-d", "-x", "80", "-y", "25", "-s", "cat", "sh", "-c", script});
    bool shown = false;
    auto end = start + std::chrono::minutes(5);
    while (!shown && std::chrono::steady_clock::now() < end) {
      shown = tmux.Capture().find(kLastLine) != std::string::npos;
      if (!shown) std::this_thread::sleep_for(kPollEvery);
    }
    auto took = std::chrono::steady_clock::now() - start;
    if (!shown) state.SkipWithError("the last line never showed");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_CatInRunCmd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatInTmux)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
