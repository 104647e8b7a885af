/*
 * Times the formatter on a log line with mixed argument types and on an error that wraps another.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "base/format/format.h"

namespace {

// A typical machine log line: a tag, a state list and a short detail.
void BM_FormatLogLine(benchmark::State& state) {
  std::vector<std::string> states{"Start", "Connecting", "Ready"};
  for (auto _ : state) {
    std::string line = base::Sprintf("[queue:%s] %s%s (tick %d, %v)", "add", states,
                                     " from Heartbeat", int64_t{1234}, 0.25);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_Errorf(benchmark::State& state) {
  // Made once outside the loop, so each pass times only the wrapping and the release of the new
  // error.
  base::Error sentinel = base::Error::New("state unknown");
  for (auto _ : state) {
    base::Error err = base::Errorf("%w: %s", sentinel, "Connecting");
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_Errorf);

}  // namespace

BENCHMARK_MAIN();
