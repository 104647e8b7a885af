#pragma once
// The Grafana dashboard of a machine tree: per machine id three rows of
// panels over its Prometheus metrics and its Loki log stream, and their
// upload into a folder of a Grafana server. `SyncTracer` regenerates and
// uploads the dashboard each time its machine gets a submachine.
//
//   GrafanaParams p{.Ids = "agent,ui", .GrafanaUrl = url, .Name = "agent",
//                   .Source = "larimo", .Token = token};
//   Dashboard dash = TRY(GenDashboard(p));
//   TRY(SyncDashboard(ctx, &dash, p));
//   TRY(MachDashboardEnv(mach));  // SM_GRAFANA_URL, SM_GRAFANA_TOKEN, SM_SERVICE
//
// Machine ids reach the queries only inside quoted PromQL and LogQL strings,
// escaped. The token goes in an "Authorization: Bearer" header and is never
// logged; a plain http:// URL to a host other than this machine's loopback
// gets a warning first.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/tracer.h"

namespace morvex::generator {

// The folder when none is named.
inline constexpr std::string_view kDefaultFolder = "morvex";
// One regeneration's upload (it runs on the task creating a submachine).
inline constexpr std::chrono::seconds kDashboardUploadTimeout{10};

struct GrafanaParams {
  std::string Ids;  // machine ids, comma separated
  std::string GrafanaUrl;
  std::string Folder;  // empty: kDefaultFolder
  std::string Name;    // the dashboard's title
  std::string Source;  // the metrics' job and the log stream's service_name
  std::string Token;   // a secret: never logged
};

struct DashboardTarget {
  std::string datasource;  // "Prometheus" or "Loki"
  std::string expr;
  std::string legend;
};

struct DashboardPanel {
  std::string kind;  // "timeseries", "heatmap", "logs"
  std::string title;
  int span = 12;                    // 1 to 12, of the full width
  std::string height;               // "150px"; empty for the default
  std::optional<int> fill_opacity;  // time series only
  std::vector<DashboardTarget> targets;
};

struct DashboardRow {
  std::string title;
  bool collapsed = false;
  std::vector<DashboardPanel> panels;
};

struct Dashboard {
  std::string title;
  std::string refresh = "5s";
  std::string time_from = "now-5m";
  std::string time_to = "now";
  std::vector<std::string> tags{"generated"};
  std::vector<DashboardRow> rows;

  // The dashboard's JSON model as Grafana takes it (rows as row panels, with
  // their grid positions).
  std::string Json() const;
  // Every query of every panel, in order.
  std::vector<std::string> Queries() const;
};

// A PromQL or LogQL double-quoted string of `value`.
std::string QueryString(std::string_view value);

Dashboard GenDashboard(const GrafanaParams& params);

// Finds or makes the folder, then creates or replaces the dashboard in it.
base::Error SyncDashboard(const base::Context& ctx, const Dashboard* dashboard,
                          const GrafanaParams& params);

// "grafanasync": keeps the id list of its machine's tree and uploads the
// dashboard at each new submachine (and when given to a machine at its
// creation).
class SyncTracer final : public machine::TracerNoOp {
 public:
  explicit SyncTracer(GrafanaParams params);

  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }
  std::optional<base::Context> MachineInit(machine::Api& machine) override;
  void NewSubmachine(machine::Api& parent, machine::Api& child) override;

  GrafanaParams Params() const;

 private:
  void Regenerate(machine::Api& machine);

  mutable std::mutex mx_;
  GrafanaParams p_;  // guarded by mx_, which is held for each whole regeneration
};

// For a top-level machine with SM_GRAFANA_URL, SM_GRAFANA_TOKEN and
// SM_SERVICE set, binds a SyncTracer; nothing otherwise.
base::Error MachDashboardEnv(machine::Api& mach);

}  // namespace morvex::generator
