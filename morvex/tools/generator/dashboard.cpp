/*
 * Builds Grafana dashboards for state machines and uploads them over Grafana's HTTP API.
 * GenDashboard turns a comma-separated id list into rows of Prometheus and Loki queries,
 * Dashboard::Json lays those out on the grid, and SyncDashboard finds or creates the folder and
 * posts the result. SyncTracer drives this while machines run: its callbacks add an id to the
 * shared parameters and upload the whole dashboard again, under one mutex. MachDashboardEnv binds
 * such a tracer to a top-level machine when the environment configures it.
 */
#include "morvex/tools/generator/dashboard.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/outbound.h"
#include "base/json/dump.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/telemetry/loki.h"
#include "morvex/pkg/telemetry/prometheus/metrics.h"

namespace morvex::generator {

namespace dashboard_detail {

using nlohmann::ordered_json;
namespace prom = telemetry::prometheus;

// A grid row is 30 px high; the full width is 24 columns.
constexpr int kGridRowPx = 30;
constexpr int kGridWidth = 24;
constexpr int kDefaultPanelHeight = 8;
// Grafana's answers (folder lists) stay far below this.
constexpr size_t kMaxGrafanaReplyBytes = 8u << 20;

// Takes the legend first, while the struct it fills starts with the datasource and the query.
DashboardTarget Prom(std::string_view legend, const std::string& query) {
  return {"Prometheus", query, std::string(legend)};
}

// The metric of `stem` for the machine, with the job matcher.
std::string Metric(prom::Gauge gauge, const std::string& id, const std::string& job) {
  return prom::MetricName(gauge, id) + "{job=" + QueryString(job) + "}";
}

// Converts a pixel text to grid rows, rounded to the nearest: "150px" gives 5 and "800px" gives 27
// (26.67). atoi stops at the unit and yields 0 for text without a leading number, which the lower
// bound lifts to 1. Json() must advance by this same value, or panels would overlap or leave gaps.
int Height(const std::string& height) {
  if (height.empty()) return kDefaultPanelHeight;
  int px = std::atoi(height.c_str());
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(px) / kGridRowPx)));
}

// The caller supplies the id and the row offset, and each panel starts at column 0. Spans count in
// twelfths of the width, so a span of 12 becomes 24 columns. The panel's own datasource is that of
// its first target.
ordered_json PanelJson(const DashboardPanel& panel, int id, int y) {
  ordered_json targets = ordered_json::array();
  // Query letters run A, B, C and so on in target order and start again at A for each panel.
  char ref = 'A';
  for (const DashboardTarget& target : panel.targets) {
    ordered_json t = {
        {"refId", std::string(1, ref++)}, {"datasource", target.datasource}, {"expr", target.expr}};
    if (!target.legend.empty()) t["legendFormat"] = target.legend;
    targets.push_back(std::move(t));
  }
  ordered_json out = {
      {"id", id},
      {"type", panel.kind},
      {"title", panel.title},
      {"datasource", panel.targets.empty() ? "" : panel.targets[0].datasource},
      {"gridPos",
       {{"x", 0}, {"y", y}, {"w", panel.span * kGridWidth / 12}, {"h", Height(panel.height)}}},
      {"targets", std::move(targets)}};
  // Tests whether a value is present, not whether it is non-zero: an opacity of 0 is written out,
  // and only an absent one leaves the key away.
  if (panel.fill_opacity) {
    out["fieldConfig"] = {{"defaults", {{"custom", {{"fillOpacity", *panel.fill_opacity}}}}}};
  }
  return out;
}

base::Result<ordered_json> ParseReply(std::string_view what, const std::string& body) {
  // The false argument turns off exceptions, so malformed text comes back as a discarded value and
  // can be reported as an ordinary error.
  ordered_json parsed = ordered_json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return base::Errorf("grafana: %s: the answer is not JSON", what);
  return parsed;
}

// Leaves out submachines tagged "rpc-..." or "relay", unless SM_RPC_DBG.
bool LeftOut(const machine::Api& child) {
  // Any non-empty value of the setting lets all submachines through, whatever their tags.
  if (!helpers::EnvSetting("SM_RPC_DBG").empty()) return false;
  for (const std::string& tag : child.Tags()) {
    if (tag.starts_with("rpc-") || tag == "relay") return true;
  }
  return false;
}

}  // namespace dashboard_detail

// Quotes a value for use inside a PromQL or LogQL matcher; a"b becomes "a\"b". Without the escapes
// a quote in an id would end the string early and change the query. Bytes not listed in the switch
// pass through unchanged, so UTF-8 text survives.
std::string QueryString(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Makes three rows for each id: an open one with the transition counts, then collapsed ones for
// details and logs. An empty id list still yields one empty id, and thus three rows.
Dashboard GenDashboard(const GrafanaParams& params) {
  using dashboard_detail::Metric;
  using dashboard_detail::Prom;
  using G = telemetry::prometheus::Gauge;
  // The Prometheus and Loki queries share this normalized name, so metrics and logs select the
  // same service.
  std::string job = telemetry::NormalizeId(params.Source);
  Dashboard dash;
  dash.title = params.Name;
  // Split at every comma, no trimming: two commas give an empty id.
  std::vector<std::string> ids;
  for (size_t start = 0;;) {
    size_t comma = params.Ids.find(',', start);
    // "a,,b" gives "a", "" and "b". On the last piece comma is npos, which as a length means the
    // rest of the string.
    ids.push_back(params.Ids.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const std::string& id : ids) {
    // Panel fields go by position: kind, title, span in twelfths, height (empty for the default),
    // fill opacity, targets.
    dash.rows.push_back({"Mach: " + id,
                         false,
                         {{"timeseries",
                           "Transitions",
                           12,
                           "",
                           std::nullopt,
                           {Prom("Number of transitions", Metric(G::kTransitionsCount, id, job))}},
                          {"heatmap",
                           "Transition errors",
                           12,
                           "150px",
                           std::nullopt,
                           {Prom("Exception", Metric(G::kExceptionsCount, id, job))}}}});
    dash.rows.push_back(
        {"Details: " + id,
         true,
         {{"timeseries",
           "Transition Mutations",
           12,
           "",
           0,
           {Prom("Avg queue size", Metric(G::kQueueSize, id, job)),
            Prom("Avg handlers ran", Metric(G::kHandlersAmount, id, job)),
            Prom("Avg states added", Metric(G::kStatesAdded, id, job)),
            Prom("Avg states removed", Metric(G::kStatesRemoved, id, job))}},
          {"timeseries",
           "Transition Details",
           12,
           "",
           0,
           {Prom("Avg machine time taken (ticks)", Metric(G::kTxTick, id, job)),
            Prom("Avg number of steps", Metric(G::kStepsAmount, id, job)),
            Prom("Avg states touched", Metric(G::kStatesTouched, id, job))}},
          {"timeseries",
           "States and Relations",
           12,
           "",
           0,
           {Prom("States referenced in relations", Metric(G::kRefStatesAmount, id, job)),
            Prom("Avg number of relations per state",
                 Metric(G::kRelAmount, id, job) + " / " + Metric(G::kStatesAmount, id, job)),
            Prom("Number of relations", Metric(G::kRelAmount, id, job)),
            Prom("Avg active states", Metric(G::kStatesActiveAmount, id, job)),
            Prom("Avg inactive states", Metric(G::kStatesInactiveAmount, id, job))}},
          {"heatmap",
           "Average transition time",
           12,
           "150px",
           std::nullopt,
           {Prom("Human time (μs)", Metric(G::kTxTime, id, job))}}}});
    // Loki selects by the labels service_name and morvex_id, so the machine id goes in as a quoted
    // value and not as part of a metric name. The last, empty field is the legend, which PanelJson
    // then leaves out.
    dash.rows.push_back(
        {"Logs: " + id,
         true,
         {{"logs",
           "Logs",
           12,
           "800px",
           std::nullopt,
           {{"Loki", "{service_name=" + QueryString(job) + ", morvex_id=" + QueryString(id) + "}",
             ""}}}}});
  }
  return dash;
}

// Numbers rows and panels from one counter, so ids are unique across the dashboard, and stacks
// everything downward with one y. For a first row with panels of heights 8 and 5, the row takes id
// 1 at y 0, the panels ids 2 and 3 at y 1 and 9, and the next row id 4 at y 14.
std::string Dashboard::Json() const {
  using dashboard_detail::ordered_json;
  ordered_json panels = ordered_json::array();
  int id = 1;
  int y = 0;
  for (const DashboardRow& row : rows) {
    ordered_json row_panel = {{"id", id++},
                              {"type", "row"},
                              {"title", row.title},
                              {"collapsed", row.collapsed},
                              {"gridPos", {{"x", 0}, {"y", y++}, {"w", 24}, {"h", 1}}},
                              {"panels", ordered_json::array()}};
    // Panels are collected first because their place in the output depends on the row: inside its
    // "panels" array or behind it in the outer list.
    std::vector<ordered_json> inner;
    for (const DashboardPanel& panel : row.panels) {
      inner.push_back(dashboard_detail::PanelJson(panel, id++, y));
      y += dashboard_detail::Height(panel.height);
    }
    // A collapsed row holds its panels; an open one has them after it.
    if (row.collapsed) {
      for (ordered_json& panel : inner) row_panel["panels"].push_back(std::move(panel));
      panels.push_back(std::move(row_panel));
    } else {
      panels.push_back(std::move(row_panel));
      for (ordered_json& panel : inner) panels.push_back(std::move(panel));
    }
  }
  ordered_json dash = {{"title", title},
                       {"tags", tags},
                       {"editable", true},
                       {"refresh", refresh},
                       {"time", {{"from", time_from}, {"to", time_to}}},
                       {"templating", {{"list", ordered_json::array()}}},
                       {"schemaVersion", 39},
                       {"panels", std::move(panels)}};
  return base::DumpJson(dash);
}

// Gives the bare expressions in display order, collapsed rows included; repeated queries are kept.
std::vector<std::string> Dashboard::Queries() const {
  std::vector<std::string> out;
  for (const DashboardRow& row : rows) {
    for (const DashboardPanel& panel : row.panels) {
      for (const DashboardTarget& target : panel.targets) out.push_back(target.expr);
    }
  }
  return out;
}

// Checks its inputs before any request, then makes two or three calls in order: list the folders,
// create the folder if no title matches, post the dashboard. The dashboard needs the folder's uid,
// so a failure on the way ends the sync. A folder created before a later failure stays, and the
// next run finds it by title.
base::Error SyncDashboard(const base::Context& ctx, const Dashboard* dashboard,
                          const GrafanaParams& params) {
  using dashboard_detail::ordered_json;
  if (dashboard == nullptr) return base::Error::New("missing builder");
  if (params.Token.empty()) return base::Error::New("missing token");
  if (params.GrafanaUrl.empty()) return base::Error::New("missing host");
  std::string base_url = params.GrafanaUrl;
  while (base_url.ends_with('/')) base_url.pop_back();
  // Must stay ahead of the first call, since each request carries the bearer token in its headers.
  if (!base::http::SecretMayTravelTo(base_url)) {
    // The host only: the address may carry user information.
    std::string host = base::http::UrlHostName(base_url);
    std::string where = host.empty() ? std::string("the address") : base::Sprintf("%q", host);
    return base::Errorf(
        "grafana: %s is neither https nor plain http to this machine; the API token would "
        "travel unencrypted",
        where);
  }
  base::http::OutboundOptions options;
  options.max_reply_bytes = dashboard_detail::kMaxGrafanaReplyBytes;
  std::vector<std::pair<std::string, std::string>> headers{
      {"Authorization", "Bearer " + params.Token}, {"Accept", "application/json"}};
  // Each call shares the headers and the reply limit; paths start with "/", which is why trailing
  // slashes were stripped from the base address.
  auto call = [&](std::string method, std::string path,
                  std::string body) -> base::Result<std::string> {
    return base::http::Fetch(ctx, {std::move(method), base_url + path, headers, std::move(body)},
                             options);
  };

  // The folder, found by its title or made.
  std::string folder = params.Folder.empty() ? std::string(kDefaultFolder) : params.Folder;
  std::string folder_uid;
  base::Result<std::string> listed = call("GET", "/api/folders?limit=1000", "");
  if (!listed.ok()) return base::Errorf("grafana: folders: %w", listed.error());
  ordered_json folders = TRY(dashboard_detail::ParseReply("folders", *listed));
  if (folders.is_array()) {
    for (const ordered_json& entry : folders) {
      // The title must match exactly, case included, and the first match wins. An entry without a
      // uid leaves folder_uid empty, which leads on to the creation below.
      if (entry.is_object() && entry.value("title", "") == folder) {
        folder_uid = entry.value("uid", "");
        break;
      }
    }
  }
  if (folder_uid.empty()) {
    base::Result<std::string> made =
        call("POST", "/api/folders", base::DumpJson(ordered_json{{"title", folder}}));
    if (!made.ok()) return base::Errorf("grafana: new folder: %w", made.error());
    ordered_json created = TRY(dashboard_detail::ParseReply("new folder", *made));
    if (created.is_object()) folder_uid = created.value("uid", "");
    // An answer that is valid JSON but no object also ends here, as the uid then stays empty.
    if (folder_uid.empty()) return base::Error::New("grafana: new folder: no uid in the answer");
  }

  // The dashboard, replacing one of the same title in the folder.
  std::string body = "{\"dashboard\":" + dashboard->Json() +
                     ",\"folderUid\":" + base::DumpJson(ordered_json(folder_uid)) +
                     ",\"overwrite\":true}";
  base::Result<std::string> saved = call("POST", "/api/dashboards/db", std::move(body));
  if (!saved.ok()) return base::Errorf("grafana: dashboard: %w", saved.error());
  return {};
}

SyncTracer::SyncTracer(GrafanaParams params) : p_(std::move(params)) { id = "grafanasync"; }

// Returns a copy taken under the lock, so the caller can read it while callbacks go on changing
// the ids. It waits while an upload is running, because Regenerate holds the same mutex
// throughout.
GrafanaParams SyncTracer::Params() const {
  std::lock_guard lock(mx_);
  return p_;
}

std::optional<base::Context> SyncTracer::MachineInit(machine::Api& machine) {
  Regenerate(machine);
  return std::nullopt;
}

// A skipped child is never added to the ids, so later uploads leave it out too.
void SyncTracer::NewSubmachine(machine::Api&, machine::Api& child) {
  if (dashboard_detail::LeftOut(child)) return;
  Regenerate(child);
}

// The lock spans both the id update and the upload, so uploads from several machines run one after
// another and a later one can't be overwritten by an older list. An id stays in the list even if
// its upload fails, and the next call sends it again.
void SyncTracer::Regenerate(machine::Api& machine) {
  std::lock_guard lock(mx_);
  p_.Ids += "," + machine.Id();
  // Appending to an empty list gives ",m1", and the leading comma would make GenDashboard produce
  // rows for an empty id; this trims it to "m1". If nothing but commas is left, the list becomes
  // empty.
  size_t lead = p_.Ids.find_first_not_of(',');
  p_.Ids.erase(0, lead == std::string::npos ? p_.Ids.size() : lead);
  Dashboard dash = GenDashboard(p_);
  // Derived from the machine's own context, so the upload ends with the machine or at the timeout,
  // whichever comes first.
  auto [ctx, cancel] = base::WithTimeout(machine.Context(), kDashboardUploadTimeout);
  base::Error err = SyncDashboard(ctx, &dash, p_);
  cancel();
  // The tracer callbacks have no error to return, so a failed upload is reported on the machine
  // that triggered it.
  if (err) (void)machine.AddErr(err);
}

// Does nothing and reports success for a machine with a parent, or when one of the three settings
// is empty. Submachines need no tracer of their own here, since SyncTracer picks them up through
// NewSubmachine.
base::Error MachDashboardEnv(machine::Api& mach) {
  if (!mach.ParentId().empty()) return {};
  std::string url = helpers::EnvSetting("SM_GRAFANA_URL");
  std::string token = helpers::EnvSetting("SM_GRAFANA_TOKEN");
  std::string service = helpers::EnvSetting("SM_SERVICE");
  if (url.empty() || token.empty() || service.empty()) return {};
  GrafanaParams params{.Ids = mach.Id(),
                       .GrafanaUrl = url,
                       .Folder = std::string(kDefaultFolder),
                       .Name = mach.Id(),
                       .Source = service,
                       .Token = token};
  mach.Log("[bind] grafana dashboard", {});
  base::Result<std::string> bound = mach.TracerBind(std::make_shared<SyncTracer>(params));
  // A successful bind yields a string that isn't needed here; only the error is passed on.
  return bound.ok() ? base::Error() : bound.error();
}

}  // namespace morvex::generator
