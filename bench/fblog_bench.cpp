// The log printer over 20 MB of agent log lines, beside `jq -c .` reading
// the same file as a child process: the printer must keep up with jq.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "fblog/printer.h"

namespace {

// MakeLog tests this before it adds a line, so the log ends at or slightly past 20 MiB, on a whole
// line.
constexpr size_t kLogBytes = 20 << 20;

// Lines like the agent writes: time, level, message, machine attributes,
// now and then an error with a nested cause and a multi-line value.
std::string MakeLog() {
  std::string log;
  // The slack holds the last line, which starts below the limit and is under 512 bytes, so the
  // string never reallocates.
  log.reserve(kLogBytes + 1024);
  const char* levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
  for (size_t i = 0; log.size() < kLogBytes; ++i) {
    char line[512];
    // Each line must fit in the buffer: snprintf returns the full length even when it cuts the
    // text, and the append trusts it. For i = 16 the time ends in 16.000126704 and an err object
    // follows; as 16 divides by 4, err lines all have level INFO.
    int n = std::snprintf(
        line, sizeof line,
        "{\"time\":\"2026-12-17T09:05:%02zu.%09zu+01:00\",\"level\":\"%s\",\"msg\":\"[rimo] "
        "transition %zu done\",\"mach_ev\":{\"tx\":\"tx-%zu\",\"states\":[\"Start\",\"Ready\","
        "\"Heartbeat\"],\"tick\":%zu},\"page_data_id\":%zu,\"url\":\"https://shop.example/items?"
        "page=%zu\"%s}\n",
        i % 60, i * 7919 % 1000000000, levels[i % 4], i, i, i * 3, i % 977, i % 50,
        i % 16 == 0 ? ",\"err\":{\"msg\":\"fetch failed\",\"cause\":\"timeout\\nafter 3s\"}" : "");
    log.append(line, static_cast<size_t>(n));
  }
  return log;
}

// Members are built in this order: path needs dir, and the constructor body needs both path and
// log. The temporary stream closes at the end of its statement, so the file is complete before jq
// opens it.
struct Fixture {
  base::TempDir dir{"fblog_bench"};
  std::string log = MakeLog();
  std::string path = (dir.path() / "rimo.jsonl").string();
  Fixture() { std::ofstream(path, std::ios::binary) << log; }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_LogPrinter(benchmark::State& state) {
  Fixture& f = Shared();
  fblog::HandlebarsTemplate tpl = *fblog::FblogHandlebarRegistry(
      fblog::kDefaultMainLineTemplate, fblog::kDefaultAdditionalValueTemplate, fblog::Colors::kOn);
  fblog::LogSettings settings = fblog::NewDefaultLogSettings();
  settings.ShowAll = true;
  settings.ExcludedKeys = {"msg", "time", "level"};
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::string out;
  for (auto _ : state) {
    std::string_view rest = f.log;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      // The line keeps its newline; a last line without one takes the rest. It is never empty, so
      // the loop always advances.
      std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
      rest.remove_prefix(line.size());
      if (!fblog::ProcessInputLine(settings, line, "", tpl, out).ok()) {
        state.SkipWithError("line did not print");
        break;
      }
      // Output gathers to 64 KiB before a write, to keep the cost of writes small beside the
      // printing.
      if (out.size() >= 64 << 10) {
        std::fwrite(out.data(), 1, out.size(), sink);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), sink);
    out.clear();
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.log.size()));
}
BENCHMARK(BM_LogPrinter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JqCompact(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({"jq", "-c", ".", f.path});
    if (run.status != 0) {
      state.SkipWithError("jq failed");
      break;
    }
    benchmark::DoNotOptimize(run.out.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.log.size()));
}
// Wall time is needed here, as jq's work happens in a child process.
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
