#include "vantic/shared/env_sinks.h"

#include <gtest/gtest.h>

#include "base/http/client.h"
#include "base/testing/fake_server.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"

namespace vantic::shared {
namespace env_sinks_test {

namespace mm = morvex::machine;
namespace helpers = morvex::helpers;

std::shared_ptr<mm::Machine> NewMach(const std::string& id) {
  mm::Schema schema{{"Exception", {.multi = true}}, {"A", {}}};
  return MUST(mm::Machine::NewCommon(base::Background(), id, schema, {"Exception", "A"}, nullptr,
                                     {}, nullptr));
}

// The address the process's metrics endpoint is served on: a free loopback
// address (a server's, closed again), found once. The first binding makes
// the endpoint and it lives until exit, so a repeated run asks for the same.
const std::string& ProcessEndpointAddr() {
  static const std::string addr = [] {
    auto probe = MUST(base::FakeServer::Start());
    return probe->Url().substr(probe->Url().find("//") + 2);
  }();
  return addr;
}

class EnvSinks : public ::testing::Test {
 protected:
  void SetUp() override { InstallEnvTelemetrySinks(); }
  void TearDown() override { SetTelemetrySinks(nullptr); }

  // Every key the sinks read, unset unless a test sets it.
  helpers::ScopedEnvSetting service_{"SM_SERVICE", std::nullopt};
  helpers::ScopedEnvSetting push_{"SM_PROM_PUSH_URL", std::nullopt};
  helpers::ScopedEnvSetting served_{"SM_PROM_METRICS_ADDR", std::nullopt};
  helpers::ScopedEnvSetting loki_{"SM_LOKI_ADDR", std::nullopt};
  helpers::ScopedEnvSetting grafana_{"SM_GRAFANA_URL", std::nullopt};
  helpers::ScopedEnvSetting trace_{"SM_OTEL_TRACE", std::nullopt};
};

TEST_F(EnvSinks, WithoutKeysNothingIsBoundAndNothingFails) {
  auto mach = NewMach("quiet");
  size_t tracers = mach->Tracers().size();
  MachTelemetry(mach);
  EXPECT_EQ(mach->Tracers().size(), tracers);
  EXPECT_FALSE(mach->IsErr());
  mach->Dispose();
}

TEST_F(EnvSinks, TheMetricsOfAMachineAreServedAtTheConfiguredAddress) {
  const std::string& addr = ProcessEndpointAddr();
  helpers::ScopedEnvSetting service("SM_SERVICE", "larimo");
  helpers::ScopedEnvSetting served("SM_PROM_METRICS_ADDR", addr);
  auto mach = NewMach("Rimo-1");
  MachTelemetry(mach);
  EXPECT_FALSE(mach->IsErr()) << mach->Err().Message();
  base::http::Client client;
  std::string text = MUST(client.Get(base::Background(), "http://" + addr + "/metrics")).body;
  EXPECT_NE(text.find("sm_transitions_rimo_1 "), std::string::npos) << text;
  // Ended, its gauges leave the process's endpoint, so a repeated run can
  // register the same names there.
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST_F(EnvSinks, ASinksErrorBecomesTheMachinesException) {
  helpers::ScopedEnvSetting service("SM_SERVICE", "larimo");
  helpers::ScopedEnvSetting trace("SM_OTEL_TRACE", "1");
  helpers::ScopedEnvSetting bad("SM_OTEL_TRACE_SKIP_STATES_RE", "(unbalanced");
  auto mach = NewMach("traced");
  MachTelemetry(mach);
  EXPECT_TRUE(mach->Is1("Exception"));
  EXPECT_NE(mach->Err().Message().find("SM_OTEL_TRACE_SKIP_STATES_RE"), std::string::npos)
      << mach->Err().Message();
  mach->Dispose();
}

}  // namespace env_sinks_test
}  // namespace vantic::shared
