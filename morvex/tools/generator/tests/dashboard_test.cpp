/*
 * Checks dashboard generation, upload and the submachine tracer by what leaves the process: the
 * JSON model, the queries and the HTTP requests. JSON is read back through the jq program and
 * PromQL is checked by promtool, so both programs must be runnable here. Uploads go to an
 * in-process fake Grafana that records each request, and the tests then assert on the order,
 * headers and bodies of those records. The tracer tests pass their settings through SM_
 * environment variables, which have to be in place before MachDashboardEnv reads them.
 */
#include "morvex/tools/generator/dashboard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/fake_server.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::generator {
namespace dashboard_test {

// A failing jq run marks the calling test as failed but still returns the output. jq ends each
// result with a newline, which is why the expected strings end in "\n"; -r prints strings without
// JSON quotes.
std::string Jq(const std::string& filter, const std::string& json) {
  base::ProgramResult run = base::RunProgram({"jq", "-r", "-c", filter}, {.input = json});
  EXPECT_EQ(run.status, 0) << run.error << " " << filter;
  return run.out;
}

// With no `parent` the machine is top-level, the kind MachDashboardEnv binds to; with one,
// creating it is what fires the parent's NewSubmachine.
std::shared_ptr<machine::Machine> NewMach(const std::string& id,
                                          std::shared_ptr<machine::Api> parent = nullptr,
                                          std::vector<std::string> tags = {}) {
  machine::Opts opts;
  opts.tags = std::move(tags);
  return MUST(machine::Machine::NewCommon(base::Background(), id,
                                          {{"Exception", {.multi = true}}, {"A", {}}},
                                          {"Exception", "A"}, &opts, {}, parent));
}

// A Grafana that knows the folders in `folders` (a JSON array) and answers
// the rest with success; `fail_dashboards` answers dashboards with 500.
std::unique_ptr<base::FakeServer> NewGrafana(std::string folders = "[]",
                                             bool fail_dashboards = false) {
  auto fake = MUST(base::FakeServer::Start());
  // The settings are captured by value because the responder stays in use after this function has
  // returned.
  fake->SetResponder([folders, fail_dashboards](const base::RecordedRequest& request) {
    // A prefix match, since the lookup carries a query string (?limit=1000); creating the folder
    // has none and is matched whole.
    if (request.method == "GET" && request.target.starts_with("/api/folders")) {
      return base::FakeReply::Json(folders);
    }
    if (request.method == "POST" && request.target == "/api/folders") {
      return base::FakeReply::Json(R"({"id":7,"uid":"new-uid","title":"morvex"})");
    }
    if (request.target == "/api/dashboards/db") {
      return fail_dashboards ? base::FakeReply::Json(R"({"message":"nope"})", 500)
                             : base::FakeReply::Json(R"({"status":"success"})");
    }
    // A request to an unexpected path gets an error status rather than a success that would hide
    // it.
    return base::FakeReply::Json("{}", 404);
  });
  return fake;
}

TEST(GrafanaDashboard, RowsPanelsAndQueriesPerMachine) {
  // The doubled comma yields an empty id that still gets its rows, so four ids times three rows
  // make 12. The rows of id i start at 3 * i: the empty id is number 2, hence "Mach: " at index 6.
  GrafanaParams p{.Ids = "Top,Sub.One,,a\"b\\c", .Name = "Top", .Source = "My Svc"};
  Dashboard dash = GenDashboard(p);
  ASSERT_EQ(dash.rows.size(), 12u);
  std::vector<std::string> titles;
  for (const DashboardRow& row : dash.rows) titles.push_back(row.title);
  EXPECT_EQ(titles[0], "Mach: Top");
  EXPECT_EQ(titles[4], "Details: Sub.One");
  EXPECT_EQ(titles[6], "Mach: ");
  EXPECT_EQ(titles[11], "Logs: a\"b\\c");
  EXPECT_FALSE(dash.rows[0].collapsed);
  EXPECT_TRUE(dash.rows[1].collapsed);
  EXPECT_TRUE(dash.rows[2].collapsed);
  // Metric names and the job are lowercased with other characters turned into underscores:
  // "Sub.One" gives sub_one and "My Svc" gives my_svc. The morvex_id label of the log query below
  // keeps the id as written.
  EXPECT_EQ(dash.rows[3].panels[0].targets[0].expr, "sm_transitions_sub_one{job=\"my_svc\"}");
  EXPECT_EQ(dash.rows[4].panels[2].targets[1].expr,
            "sm_relations_sub_one{job=\"my_svc\"} / sm_states_sub_one{job=\"my_svc\"}");
  EXPECT_EQ(dash.rows[5].panels[0].targets[0].expr,
            "{service_name=\"my_svc\", morvex_id=\"Sub.One\"}");
  // An id that is no plain word stays inside its quoted string.
  EXPECT_EQ(dash.rows[11].panels[0].targets[0].expr,
            R"({service_name="my_svc", morvex_id="a\"b\\c"})");

  std::string json = dash.Json();
  EXPECT_EQ(Jq("[.title, .refresh, .time.from, .time.to, (.tags | join(\",\"))] | @tsv", json),
            "Top\t5s\tnow-5m\tnow\tgenerated\n");
  EXPECT_EQ(
      Jq("[.panels[] | select(.type == \"row\") | .collapsed] | map(tostring) | join(\",\")", json),
      "false,true,true,false,true,true,false,true,true,false,true,true\n");
  // Index 0 is the row panel itself and its panels follow it. The full span of 12 becomes 24, the
  // number of columns in Grafana's grid.
  EXPECT_EQ(Jq(".panels[1] | [.type, .title, .gridPos.w, .targets[0].legendFormat,"
               " .targets[0].datasource] | @tsv",
               json),
            "timeseries\tTransitions\t24\tNumber of transitions\tPrometheus\n");
  EXPECT_EQ(Jq(".panels[2] | [.type, .gridPos.h] | @tsv", json), "heatmap\t5\n");
  // An open row's panels lie beside it in the top-level list, while a collapsed row holds its own
  // in a nested list. So indexes 0 to 2 are the first row with its two panels, 3 is the Details
  // row and 4 the Logs row.
  EXPECT_EQ(Jq(".panels[3].panels[0].fieldConfig.defaults.custom.fillOpacity", json), "0\n");
  EXPECT_EQ(Jq(".panels[4].panels[0] | [.type, .gridPos.h, .targets[0].datasource] | @tsv", json),
            "logs\t27\tLoki\n");
  EXPECT_EQ(Jq(".templating.list | length", json), "0\n");
}

TEST(GrafanaDashboard, EveryPromQlQueryPassesPromtool) {
  Dashboard dash = GenDashboard({.Ids = "Agent,ui-1", .Name = "Agent", .Source = "larimo"});
  base::TempDir dir("grafana_rules");
  std::string rules = (dir.path() / "rules.yml").string();
  std::ofstream out(rules);
  out << "groups:\n  - name: dashboard\n    rules:\n";
  int n = 0;
  for (const std::string& query : dash.Queries()) {
    if (query.starts_with("{")) continue;  // LogQL
    // The query sits in a single-quoted YAML string, so its double quotes and backslashes need no
    // escaping; a query with a single quote would end the string early. The counter gives each
    // rule its own name.
    out << "      - record: dashboard:query" << n++ << "\n        expr: '" << query << "'\n";
  }
  // Closing flushes the rules to disk before promtool opens the file.
  out.close();
  // Two ids with 15 PromQL queries each. The count also keeps the test from passing on an empty
  // rule file.
  EXPECT_EQ(n, 30);
  base::ProgramResult check = base::RunProgram({"promtool", "check", "rules", rules},
                                               {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(GrafanaDashboard, SyncFindsOrMakesTheFolderThenSavesTheDashboard) {
  Dashboard dash = GenDashboard({.Ids = "m", .Name = "m", .Source = "s"});
  GrafanaParams p{.Ids = "m", .Name = "m", .Source = "s", .Token = "tok"};
  struct Case {
    const char* name;
    const Dashboard* dash;
    GrafanaParams params;
    const char* want;
  };
  // `p` has no URL yet and so serves as the missing host case. This copy gets a URL, leaving the
  // token as the only thing it lacks. The builder case lacks a URL too, yet must report the
  // builder, which fixes the order of those checks.
  GrafanaParams no_token = p;
  no_token.Token = "";
  no_token.GrafanaUrl = "http://127.0.0.1:1";
  for (const Case& c : std::initializer_list<Case>{{"builder", nullptr, p, "missing builder"},
                                                   {"token", &dash, no_token, "missing token"},
                                                   {"host", &dash, p, "missing host"}}) {
    SCOPED_TRACE(c.name);
    base::Error err = SyncDashboard(base::Background(), c.dash, c.params);
    EXPECT_EQ(err.Message(), c.want);
  }

  auto grafana = NewGrafana();
  // The trailing slashes must be dropped before the API path is joined on, or the exact targets
  // expected below would not match.
  p.GrafanaUrl = grafana->Url() + "//";
  ASSERT_FALSE(SyncDashboard(base::Background(), &dash, p));
  std::vector<base::RecordedRequest> requests = grafana->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/folders?limit=1000");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/folders");
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /api/dashboards/db");
  for (const base::RecordedRequest& request : requests) {
    EXPECT_EQ(request.headers.Get("Authorization").value_or(""), "Bearer tok");
  }
  // `Folder` is empty in the parameters, so the title comes from kDefaultFolder.
  EXPECT_EQ(Jq(".title", requests[1].body), "morvex\n");
  // new-uid exists only in the fake's reply to the folder's creation, so finding it here shows
  // that the reply was read and passed on.
  EXPECT_EQ(Jq("[.dashboard.title, .folderUid, .overwrite] | @tsv", requests[2].body),
            "m\tnew-uid\ttrue\n");

  // A folder that exists is used as it is.
  auto known = NewGrafana(R"([{"id":3,"uid":"old-uid","title":"other"},)"
                          R"({"id":4,"uid":"mine","title":"morvex"}])");
  p.GrafanaUrl = known->Url();
  ASSERT_FALSE(SyncDashboard(base::Background(), &dash, p));
  // Two requests mean that no folder was created. The match is by title: the second entry is
  // taken, not simply the first one listed.
  ASSERT_EQ(known->Requests().size(), 2u);
  EXPECT_EQ(Jq(".folderUid", known->Requests()[1].body), "mine\n");
}

TEST(GrafanaDashboard, TheTokenTravelsOnlyOverHttpsOrToALoopbackHost) {
  auto grafana = NewGrafana();
  // The last colon is the one before the port; the first belongs to the scheme.
  const std::string port = grafana->Url().substr(grafana->Url().rfind(':') + 1);
  Dashboard dash = GenDashboard({.Ids = "m", .Name = "m", .Source = "s"});
  const std::string token = "tok-SECRET-4711";
  struct Case {
    std::string url;
    bool reaches;  // else refused before any request
  };
  // Several refused URLs contain the loopback address without having it as their host: it may be
  // the start of a longer name, or the user part before an "@". Comparing only the beginning of
  // the URL would let these through. The last two lack a scheme.
  for (const Case& c : std::initializer_list<Case>{
           {grafana->Url(), true},
           {"http://localhost:" + port + "/", true},
           {"http://grafana.invalid", false},
           {"http://127.0.0.1.invalid:" + port, false},
           {"http://me:pw@grafana.invalid:" + port, false},
           {"http://127.0.0.1:" + port + "@grafana.invalid", false},
           {"http://127.0.0.1:" + port + "\\@grafana.invalid", false},
           {"grafana.invalid:" + port, false},
           {"127.0.0.1:" + port, false},
       }) {
    SCOPED_TRACE(c.url);
    // The cases share one fake server, so each is measured against the count before it.
    const size_t before = grafana->Requests().size();
    GrafanaParams p{.GrafanaUrl = c.url, .Name = "m", .Source = "s", .Token = token};
    base::Error err = SyncDashboard(base::Background(), &dash, p);
    if (c.reaches) {
      EXPECT_FALSE(err) << err.Message();
      // The fake always reports an empty folder list, so each upload takes three requests: look up
      // the folder, create it, save the dashboard.
      EXPECT_EQ(grafana->Requests().size(), before + 3);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("the API token would travel unencrypted"), std::string::npos)
        << err.Message();
    EXPECT_EQ(err.Message().find(token), std::string::npos) << err.Message();
    // "pw" is the password in one of the URLs above, so an error may not repeat a URL's user part
    // either.
    EXPECT_EQ(err.Message().find("pw"), std::string::npos) << err.Message();
    EXPECT_EQ(grafana->Requests().size(), before);
  }
}

TEST(GrafanaDashboard, TheTracerUploadsAtEachSubmachine) {
  auto grafana = NewGrafana();
  helpers::ScopedEnvSetting url("SM_GRAFANA_URL", grafana->Url());
  helpers::ScopedEnvSetting token("SM_GRAFANA_TOKEN", "secret-token");
  helpers::ScopedEnvSetting service("SM_SERVICE", "svc");
  auto top = NewMach("Top");
  ASSERT_FALSE(MachDashboardEnv(*top));
  // Binding to a machine that already exists uploads nothing; the first upload waits for a
  // submachine.
  EXPECT_TRUE(grafana->Requests().empty());
  auto one = NewMach("one", top);
  auto rpc = NewMach("rpc", top, {"rpc-peer"});
  auto two = NewMach("two", top);
  std::vector<base::RecordedRequest> requests = grafana->Requests();
  std::vector<std::string> bodies;
  for (const auto& request : requests) {
    // Folder requests are left out, which makes the number of bodies the number of uploads.
    if (request.target == "/api/dashboards/db") bodies.push_back(request.body);
  }
  // Three submachines but two uploads: the one tagged rpc-peer causes none, and its id is missing
  // from the later dashboard as well.
  ASSERT_EQ(bodies.size(), 2u);
  std::string rows = "[.dashboard.panels[] | select(.type == \"row\") | .title] | join(\",\")";
  EXPECT_EQ(Jq(rows, bodies[0]),
            "Mach: Top,Details: Top,Logs: Top,Mach: one,Details: one,Logs: one\n");
  EXPECT_EQ(Jq("[.dashboard.panels[] | select(.type == \"row\" and (.title | startswith(\"Mach\")))"
               " | .title] | join(\",\")",
               bodies[1]),
            "Mach: Top,Mach: one,Mach: two\n");
  // A submachine never binds a dashboard of its own.
  EXPECT_FALSE(MachDashboardEnv(*one));
  for (auto* mach : {one.get(), rpc.get(), two.get(), top.get()}) mach->Dispose();
}

TEST(GrafanaDashboard, UploadErrorsBecomeTheMachinesAndNameNoToken) {
  auto grafana = NewGrafana("[]", true);
  helpers::ScopedEnvSetting url("SM_GRAFANA_URL", grafana->Url());
  helpers::ScopedEnvSetting token("SM_GRAFANA_TOKEN", "secret-token");
  helpers::ScopedEnvSetting service("SM_SERVICE", "svc");
  auto top = NewMach("top");
  ASSERT_FALSE(MachDashboardEnv(*top));
  auto sub = NewMach("sub", top);
  // NewMach still returns the submachine; the failed upload shows up as that machine's own error
  // state.
  ASSERT_TRUE(sub->IsErr());
  std::string text = sub->Err().Message();
  EXPECT_NE(text.find("500"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  sub->Dispose();
  top->Dispose();
  // Without all three keys nothing is bound.
  helpers::ScopedEnvSetting no_token("SM_GRAFANA_TOKEN", std::nullopt);
  auto bare = NewMach("bare");
  // Success is returned whether or not a tracer was bound, so only the unchanged count shows that
  // nothing was.
  size_t tracers = bare->Tracers().size();
  EXPECT_FALSE(MachDashboardEnv(*bare));
  EXPECT_EQ(bare->Tracers().size(), tracers);
  bare->Dispose();
}

}  // namespace dashboard_test
}  // namespace morvex::generator
