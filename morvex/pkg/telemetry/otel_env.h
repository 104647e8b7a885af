#pragma once
// OpenTelemetry tracing of machines from the environment: with SM_SERVICE
// and SM_OTEL_TRACE set, a top-level machine's tree is traced through the
// process-wide provider (OTLP/gRPC, made on first use), joining the trace
// named by SM_OTEL_TRACE_ID and SM_OTEL_SPAN_ID or starting one under a span
// "root" whose ids it then sets (for the rest of the process and every
// program it starts).
//
//   TRY(MachBindOtelEnv(mach));  // nothing unless both keys are set
//
// Filters: SM_OTEL_TRACE_TXS (transitions), SM_OTEL_TRACE_ARGS (argument
// attributes), SM_OTEL_TRACE_NOAUTO, SM_OTEL_TRACE_ALLOW_STATES and
// SM_OTEL_TRACE_SKIP_STATES (split at ","), SM_OTEL_TRACE_ALLOW_STATES_RE and
// SM_OTEL_TRACE_SKIP_STATES_RE (RE2). The machine's disposal ends the tree's
// spans and flushes the provider.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/telemetry/otel/sdk.h"

namespace morvex::telemetry {

// The batching of the process-wide provider.
inline constexpr size_t kOtelBatchSpans = 50;
inline constexpr std::chrono::milliseconds kOtelBatchTimeout{100};
// Around the flush at a machine's disposal.
inline constexpr std::chrono::milliseconds kOtelDisposeWait{100};
// The flush at a machine's disposal takes at most this long.
inline constexpr std::chrono::seconds kOtelFlushTimeout{5};

base::Error MachBindOtelEnv(const std::shared_ptr<machine::Api>& mach);

struct OtelProvider {
  std::shared_ptr<otel::Tracer> tracer;
  std::shared_ptr<otel::TracerProvider> provider;
};

// An OTLP/gRPC exporter from the standard environment, a batching processor
// (kOtelBatchSpans, kOtelBatchTimeout) and a resource with "service.name"
// under the 1.25.0 conventions schema, installed process-wide with the W3C
// Trace Context propagator; the provider's tracer named `service`.
base::Result<OtelProvider> NewOtelProvider(const std::string& service, const base::Context& ctx);

// The process-wide tracer and provider of the bindings, or none yet.
OtelProvider ProcessOtelProvider();

}  // namespace morvex::telemetry
