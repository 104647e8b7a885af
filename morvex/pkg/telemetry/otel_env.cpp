/*
 * Turns environment settings into OpenTelemetry tracing for state machines. The bind step reads
 * the filters, gets or makes the one provider the process shares, starts a root span unless a
 * trace id is already set, then attaches a tracer to the machine and registers its shutdown. The
 * provider sits behind a mutex and outlives the machines; the trace and span ids go back into the
 * settings, so later binds join the same trace.
 */
#include "morvex/pkg/telemetry/otel_env.h"

#include <re2/re2.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/format/format.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/telemetry/otel/otlp.h"
#include "morvex/pkg/telemetry/otel_tracer.h"

namespace morvex::telemetry {

namespace otel_env_detail {

struct Process {
  std::mutex mu;
  OtelProvider made;  // guarded by mu
};

Process& TheProcess() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static Process* process = new Process();
  return *process;
}

// Only emptiness counts, not the text: any non-empty value switches a setting on.
bool Set(const char* key) { return !helpers::EnvSetting(key).empty(); }

// Empty input gives an empty list, not one empty name. Otherwise empty pieces and spaces are kept:
// "a,,b" gives "a", "" and "b", and "a," ends with "".
std::vector<std::string> Split(const std::string& value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  for (size_t start = 0;;) {
    size_t comma = value.find(',', start);
    out.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// An unset pattern is a null pointer, not an error; a malformed one fails with the setting's name
// in the message.
base::Result<std::shared_ptr<const re2::RE2>> Pattern(const char* key) {
  std::string value = helpers::EnvSetting(key);
  if (value.empty()) return std::shared_ptr<const re2::RE2>();
  auto pattern = std::make_shared<const re2::RE2>(value, re2::RE2::Quiet);
  if (!pattern->ok()) return base::Errorf("%s: %s", key, pattern->error());
  return pattern;
}

}  // namespace otel_env_detail

base::Result<OtelProvider> NewOtelProvider(const std::string& service, const base::Context&) {
  std::shared_ptr<otel::SpanExporter> exporter =
      TRY(otel::NewOtlpGrpcExporter(otel::OtlpOptionsFromEnv()));
  otel::Resource resource{{{"service.name", service}}, std::string(otel::kSemConvSchema)};
  auto processor = std::make_shared<otel::BatchSpanProcessor>(
      exporter, resource,
      otel::BatchOptions{.schedule_delay = kOtelBatchTimeout,
                         .max_export_batch_size = kOtelBatchSpans});
  auto provider = std::make_shared<otel::TracerProvider>(resource, processor);
  // Reached only once the exporter exists, so a failed call leaves the process globals untouched.
  otel::SetGlobalTracerProvider(provider);
  otel::SetGlobalPropagator(otel::Propagator::kW3CTraceContext);
  return OtelProvider{provider->GetTracer(service), provider};
}

// Returns a copy taken under the lock; its pointers are null until a bind has made the provider.
OtelProvider ProcessOtelProvider() {
  otel_env_detail::Process& process = otel_env_detail::TheProcess();
  std::lock_guard lock(process.mu);
  return process.made;
}

base::Error MachBindOtelEnv(const std::shared_ptr<machine::Api>& mach) {
  using otel_env_detail::Set;
  // Machines with a parent are left alone, and missing settings count as success, so callers can
  // bind unconditionally.
  if (!mach->ParentId().empty()) return {};
  if (!Set("SM_SERVICE") || !Set("SM_OTEL_TRACE")) return {};

  // The options first: a bad pattern binds nothing and starts no span.
  OtelMachTracerOpts opts;
  // Transitions and log arguments are opt-in, auto is opt-out: with none of these three set, the
  // flags are true, true and false.
  opts.SkipTransitions = !Set("SM_OTEL_TRACE_TXS");
  opts.SkipLogArgs = !Set("SM_OTEL_TRACE_ARGS");
  opts.SkipAuto = Set("SM_OTEL_TRACE_NOAUTO");
  opts.AllowStates = otel_env_detail::Split(helpers::EnvSetting("SM_OTEL_TRACE_ALLOW_STATES"));
  opts.SkipStates = otel_env_detail::Split(helpers::EnvSetting("SM_OTEL_TRACE_SKIP_STATES"));
  opts.AllowStatesRe = TRY(otel_env_detail::Pattern("SM_OTEL_TRACE_ALLOW_STATES_RE"));
  opts.SkipStatesRe = TRY(otel_env_detail::Pattern("SM_OTEL_TRACE_SKIP_STATES_RE"));

  // The process-wide provider, made once.
  OtelProvider made;
  {
    otel_env_detail::Process& process = otel_env_detail::TheProcess();
    std::lock_guard lock(process.mu);
    // The lock is held while the provider is made, so two machines binding at once share one. A
    // failure returns before the assignment, and the next bind tries again.
    if (!process.made.tracer || !process.made.provider) {
      process.made = TRY(NewOtelProvider(helpers::EnvSetting("SM_SERVICE"), mach->Context()));
    }
    made = process.made;
  }

  // The trace to join, or a new one under "root".
  std::shared_ptr<otel::Span> root;
  // With a trace id already set, root stays null and no span is started here.
  if (!OtelTraceIdFromEnv().ok()) {
    root = made.tracer->Start(mach->Context(), "root").second;
    helpers::SetEnvSetting("SM_OTEL_TRACE_ID", root->Context().trace_id.Hex());
    helpers::SetEnvSetting("SM_OTEL_SPAN_ID", root->Context().span_id.Hex());
  }
  std::shared_ptr<OtelMachTracer> tracer =
      OtelMachTracer::New(*mach, root, made.tracer, std::move(opts));

  // At the machine's disposal: every span of the tree ends, then the
  // provider flushes; it stays for the other machines of the process.
  std::shared_ptr<otel::TracerProvider> provider = made.provider;
  // The callback's captures keep the tracer and provider alive until disposal. Spans must end
  // before the flush, or they would miss it; a failed flush is only printed.
  helpers::DisposeBind(*mach, [tracer, provider](const std::string&, const base::Context& ctx) {
    tracer->Dispose();
    std::this_thread::sleep_for(kOtelDisposeWait);
    auto [flush_ctx, cancel] = base::WithTimeout(ctx, kOtelFlushTimeout);
    if (base::Error err = provider->ForceFlush(flush_ctx)) {
      std::string line = base::Sprintf("Error flushing tracer: %v\n", err);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    cancel();
    std::this_thread::sleep_for(kOtelDisposeWait);
  });
  base::Result<std::string> bound = mach->BindTracer(tracer);
  if (!bound.ok()) return bound.error();
  tracer->MachineInit(*mach);
  return {};
}

}  // namespace morvex::telemetry
