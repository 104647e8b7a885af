#pragma once
// The telemetry sinks of the environment's SM_ keys: Prometheus metrics
// (SM_PROM_PUSH_URL, SM_PROM_METRICS_ADDR), Loki (SM_LOKI_ADDR), the Grafana
// dashboard (SM_GRAFANA_URL, SM_GRAFANA_TOKEN) and OpenTelemetry
// (SM_OTEL_TRACE), each with SM_SERVICE. Installed once by the program, they
// are bound by MachTelemetry to every machine it sets up, in that order.
//
//   vantic::shared::InstallEnvTelemetrySinks();
#include "vantic/shared/services.h"

namespace vantic::shared {

void InstallEnvTelemetrySinks();

}  // namespace vantic::shared
