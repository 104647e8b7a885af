/*
 * Adapts the telemetry library's environment-driven setup functions to the TelemetrySinks
 * interface. The adapter keeps no state, so one shared instance serves for every machine, and each
 * call just forwards the machine it is given.
 */
#include "vantic/shared/env_sinks.h"

#include "morvex/pkg/telemetry/loki.h"
#include "morvex/pkg/telemetry/otel_env.h"
#include "morvex/pkg/telemetry/prometheus/metrics.h"
#include "morvex/tools/generator/dashboard.h"

namespace vantic::shared {

namespace env_sinks_detail {

class EnvTelemetrySinks final : public TelemetrySinks {
 public:
  // The interface returns nothing here, so the call's result is dropped; the other three bindings
  // pass their error on.
  void BindMetrics(const std::shared_ptr<morvex::machine::Api>& mach) override {
    (void)morvex::telemetry::prometheus::MachMetricsEnv(mach);
  }
  // Dereferences the machine, as BindDashboards does, so the pointer must not be null.
  base::Error BindLogSink(const std::shared_ptr<morvex::machine::Api>& mach) override {
    return morvex::telemetry::MachBindLokiEnv(*mach);
  }
  base::Error BindDashboards(const std::shared_ptr<morvex::machine::Api>& mach) override {
    return morvex::generator::MachDashboardEnv(*mach);
  }
  base::Error BindTracing(const std::shared_ptr<morvex::machine::Api>& mach) override {
    return morvex::telemetry::MachBindOtelEnv(mach);
  }
};

}  // namespace env_sinks_detail

void InstallEnvTelemetrySinks() {
  SetTelemetrySinks(std::make_shared<env_sinks_detail::EnvTelemetrySinks>());
}

}  // namespace vantic::shared
