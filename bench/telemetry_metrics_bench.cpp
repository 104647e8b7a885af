// Machine exports: the toggle of a state with the Prometheus tracer bound,
// and with the OpenTelemetry tracer (with transitions traced, and as the
// environment binds it by default) over a batching processor into an
// exporter that drops every span, each beside the same toggle untraced.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/toggle_machine.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/otel/sdk.h"
#include "morvex/pkg/telemetry/otel_env.h"
#include "morvex/pkg/telemetry/otel_tracer.h"
#include "morvex/pkg/telemetry/prometheus/metrics.h"

namespace {

namespace otel = morvex::telemetry::otel;
namespace prom = morvex::telemetry::prometheus;
using morvex::machine::Machine;

using toggle_machine::ToggleMach;
using toggle_machine::Toggles;

void BM_UntracedToggleForMetrics(benchmark::State& state) {
  std::shared_ptr<Machine> mach = ToggleMach("untraced");
  Toggles(state, *mach);
  mach->Dispose();
}
BENCHMARK(BM_UntracedToggleForMetrics);

void BM_PromTracedToggle(benchmark::State& state) {
  std::shared_ptr<Machine> mach = ToggleMach("prom");
  std::shared_ptr<prom::Metrics> metrics = prom::BindMach(*mach);
  Toggles(state, *mach);
  prom::Sync(*metrics);
  mach->Dispose();
}
BENCHMARK(BM_PromTracedToggle);

// `queue`: the processor's bound (its default when 0).
void OtelToggles(benchmark::State& state, morvex::telemetry::OtelMachTracerOpts opts,
                 size_t queue = 0) {
  otel::Resource resource{{{"service.name", std::string("bench")}},
                          std::string(otel::kSemConvSchema)};
  // As the process-wide provider batches.
  otel::BatchOptions options{.schedule_delay = morvex::telemetry::kOtelBatchTimeout,
                             .max_export_batch_size = morvex::telemetry::kOtelBatchSpans};
  if (queue != 0) options.max_queue_size = queue;
  auto processor = std::make_shared<otel::BatchSpanProcessor>(
      std::make_shared<otel::NoopExporter>(), resource, options);
  auto provider = std::make_shared<otel::TracerProvider>(resource, processor);
  std::shared_ptr<Machine> mach = ToggleMach("otel");
  std::shared_ptr<otel::Tracer> tracer = provider->GetTracer("bench");
  std::shared_ptr<otel::Span> root = tracer->Start(mach->Context(), "root").second;
  opts.Logf = [](auto, const auto&) {};
  auto traced = morvex::telemetry::OtelMachTracer::New(*mach, root, tracer, std::move(opts));
  if (!mach->BindTracer(traced).ok()) {
    state.SkipWithError("binding the tracer failed");
    return;
  }
  traced->MachineInit(*mach);
  Toggles(state, *mach);
  traced->Dispose();
  (void)provider->Shutdown(base::Background());
  // Spans the full queue turned away: a share above 0 means the figure
  // flatters the tracer.
  state.counters["dropped_spans"] = static_cast<double>(processor->Dropped());
  mach->Dispose();
}

// Transitions traced, with their arguments (SM_OTEL_TRACE_TXS and
// SM_OTEL_TRACE_ARGS set).
void BM_OtelTracedToggle(benchmark::State& state) { OtelToggles(state, {}); }
BENCHMARK(BM_OtelTracedToggle);

// The same with a queue that holds whatever a starved batch worker leaves
// in it: what tracing costs when no span is dropped (spans the thread's pools
// cannot take back are allocated again).
void BM_OtelTracedToggleNoDrops(benchmark::State& state) { OtelToggles(state, {}, 1 << 16); }
BENCHMARK(BM_OtelTracedToggleNoDrops);

// As SM_OTEL_TRACE alone binds it: the states' spans, no transition spans.
void BM_OtelTracedToggleStatesOnly(benchmark::State& state) {
  OtelToggles(state, {.SkipTransitions = true, .SkipLogArgs = true});
}
BENCHMARK(BM_OtelTracedToggleStatesOnly);

}  // namespace

BENCHMARK_MAIN();
