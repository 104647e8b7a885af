// The agent's web pages and the SQLite web viewer, each beside its peer in
// this one program so every ratio comes from one run:
//
//   BM_AgentPageRefresh500     one message appended to an agent page of 500,
//                              until the patch reaches a connected tab
//   BM_AgentPageFullEncode500  the whole HTML of that page (what a push of
//                              the full page would encode); the refresh
//                              should cost at most half of it
//   BM_ViewerTablePage         a 100-row page of a 100,000-row table over
//                              HTTP, from the viewer's API
//   BM_RawSqlitePageJson       the same two statements (count and page) and
//                              the same JSON encoding, without HTTP
//   BM_ViewerCsvExport         the CSV export of that table over HTTP
//   BM_SqliteCliCsv            `sqlite3 -csv -header` on the same file (a
//                              child process)
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/websocket.h"
#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "tabrook/api.h"
#include "tabrook/sqlite_db.h"
#include "vantic/web/browser/tests/pages_fixture.h"

namespace vantic::web {
namespace {

using browser::testing::FakeModel;

constexpr int kPageMessages = 500;
constexpr int kTableRows = 100'000;
constexpr int kPageRows = 100;

// The 500 messages of the page and, while `extra` is set, one more at the
// end: the benchmark appends it, then takes it away again untimed.
class AppendModel : public FakeModel {
 public:
  std::vector<std::shared_ptr<shared::Msg>> Msgs() override {
    std::vector<std::shared_ptr<shared::Msg>> all = FakeModel::Msgs();
    std::lock_guard lock(mu_);
    if (extra_) all.push_back(extra_);
    return all;
  }
  void SetExtra(std::shared_ptr<shared::Msg> msg) {
    std::lock_guard lock(mu_);
    extra_ = std::move(msg);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<shared::Msg> extra_;  // guarded by mu_
};

std::string MessageText(int i) {
  return "message " + std::to_string(i) + ": the agent <b>answered</b> with a few words of text";
}

void FillPage(FakeModel& model) {
  for (int i = 0; i < kPageMessages; ++i)
    model.AddMsg(i % 2 ? "assistant" : "user", MessageText(i));
}

void BM_AgentPageRefresh500(benchmark::State& state) {
  auto model = std::make_shared<AppendModel>();
  model->Mach()->Add({states::AgentBaseStates.Start, states::AgentBaseStates.UIMode});
  FillPage(*model);
  // A debounce of 1 µs: the push follows the render at once.
  auto pages = MUST(
      browser::NewPages(base::Background(), model, "/x", "/x/agent", std::chrono::microseconds(1)));
  base::http::Router router;
  pages->Mount(router);
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  base::http::WebSocketOptions options;
  options.max_message_bytes = 64 << 20;
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/x/agent/ws",
      options));
  (void)MUST(ws.Read(base::Background()));  // the first whole page
  int next = kPageMessages;
  size_t bytes = 0;
  for (auto _ : state) {
    auto msg = std::make_shared<shared::Msg>();
    msg->From.Value = "assistant";
    msg->Text = MessageText(next++);
    msg->CreatedAt = std::chrono::system_clock::now();
    model->SetExtra(std::move(msg));
    pages->AgentUI->Refresh(base::Background());
    base::http::Message patch = MUST(ws.Read(base::Background()));
    bytes += patch.data.size();
    // Back to 500 messages, untimed.
    state.PauseTiming();
    model->SetExtra(nullptr);
    pages->AgentUI->Refresh(base::Background());
    (void)MUST(ws.Read(base::Background()));
    state.ResumeTiming();
  }
  state.counters["bytes_per_push"] =
      benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(1, state.iterations()));
  ws.Abort();
  server.Close();
  pages->Dispose();
}
BENCHMARK(BM_AgentPageRefresh500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AgentPageFullEncode500(benchmark::State& state) {
  auto model = std::make_shared<AppendModel>();
  model->Mach()->Add({states::AgentBaseStates.Start, states::AgentBaseStates.UIMode});
  FillPage(*model);
  auto pages = MUST(browser::NewPages(base::Background(), model, "", "", {}));
  size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> html = pages->AgentUI->HTML();
    bytes = html ? html->size() : 0;
    benchmark::DoNotOptimize(html);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  pages->Dispose();
}
BENCHMARK(BM_AgentPageFullEncode500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- the viewer ----

// A 100,000-row table in a file of its own, opened once for all viewer
// benchmarks.
struct BigTable {
  base::TempDir dir{"viewerbench"};
  std::string path = (dir.path() / "big.sqlite").string();
  base::SqlDb db = Open(path);

  static base::SqlDb Open(const std::string& path) { return MUST(base::SqlDb::Open(path)); }

  BigTable() {
    MUST(db.ExecScript(base::Background(),
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, value REAL, note TEXT);"
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                           std::to_string(kTableRows) +
                           ") INSERT INTO t SELECT i, 'name ' || i, i * 0.25, "
                           "'a note, with \"quotes\"' FROM c;"));
  }
  static BigTable& Get() {
    static BigTable* table = new BigTable();  // lives to the end of the run
    return *table;
  }
};

int64_t PageOffset(int64_t i) { return (i * 7919) % (kTableRows - kPageRows); }

void BM_ViewerTablePage(benchmark::State& state) {
  BigTable& table = BigTable::Get();
  auto viewer = MUST(tabrook::Viewer::Start("127.0.0.1:0", tabrook::DirectAccess(&table.db)));
  base::http::Client client;
  std::string base_url = viewer->Url() + "/api/tables/t/data?limit=100&offset=";
  int64_t i = 0;
  for (auto _ : state) {
    base::http::Response reply =
        MUST(client.Get(base::Background(), base_url + std::to_string(PageOffset(i++))));
    if (reply.status != 200) state.SkipWithError("the viewer did not answer 200");
    benchmark::DoNotOptimize(reply.body);
  }
  viewer->Close();
}
BENCHMARK(BM_ViewerTablePage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawSqlitePageJson(benchmark::State& state) {
  BigTable& table = BigTable::Get();
  int64_t i = 0;
  for (auto _ : state) {
    tabrook::TableData data;
    base::SqlRow count = MUST(table.db.QueryRow(base::Background(), "SELECT COUNT(*) FROM \"t\""));
    data.Total = count.at(0).Int();
    data.ResultColumns = {"id", "name", "value", "note"};
    data.Rows =
        MUST(table.db.Query(base::Background(), "SELECT * FROM \"t\" LIMIT ? OFFSET ?",
                            {base::SqlValue(int64_t{kPageRows}), base::SqlValue(PageOffset(i++))}));
    std::string json = MUST(tabrook::TableDataJson(data));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_RawSqlitePageJson)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ViewerCsvExport(benchmark::State& state) {
  BigTable& table = BigTable::Get();
  auto viewer = MUST(tabrook::Viewer::Start("127.0.0.1:0", tabrook::DirectAccess(&table.db)));
  base::http::Client client;
  size_t bytes = 0;
  for (auto _ : state) {
    base::http::Response reply =
        MUST(client.Get(base::Background(), viewer->Url() + "/api/tables/t/export/csv"));
    if (reply.status != 200) state.SkipWithError("the viewer did not answer 200");
    bytes = reply.body.size();
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
  viewer->Close();
}
BENCHMARK(BM_ViewerCsvExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteCliCsv(benchmark::State& state) {
  BigTable& table = BigTable::Get();
  size_t bytes = 0;
  for (auto _ : state) {
    base::ProgramResult run =
        base::RunProgram({"sqlite3", "-csv", "-header", table.path, "SELECT * FROM t"});
    if (run.status != 0) state.SkipWithError(("sqlite3 failed: " + run.error).c_str());
    bytes = run.out.size();
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SqliteCliCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantic::web

BENCHMARK_MAIN();
