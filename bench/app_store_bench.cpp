// The application store against its floors, on the seed with about 100
// times the rows the product's own seed carried (5,100 pages with seven
// content queries each, 4,600 layouts, 4,400 previews) plus a feed per page
// and 10,000 feed documents:
//   BM_StoreRssQueriesByPageData / BM_RawSqliteRssQueries and
//   BM_StoreGalleryPartials / BM_RawSqliteGalleryPartials: the same statement
//     through Queries and stepped through the raw sqlite3 API into the same
//     row records;
//   BM_StoreCleanup / BM_SqliteCliCleanup: opening a copy of the file and
//     running the cleanup in one transaction, against the sqlite3 program
//     doing the same as a child process;
//   BM_StoreOpenSeeded / BM_SqliteOpenFloor: Open against opening the file
//     and reading sqlite_master.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bot/db/db.h"
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"

namespace {

namespace sqlc = bot::db::sqlc;

const base::Context kCtx = base::Background();

constexpr int kPages = 5100, kQueriesPerPage = 7, kLayouts = 4600, kPreviews = 4400,
              kDocuments = 10'000;

void Check(bool ok, std::string_view what) {
  if (!ok) {
    fprintf(stderr, "app_store_bench: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

template <typename T>
T Must(base::Result<T> result) {
  Check(result.ok(), result.ok() ? "" : result.error().Message());
  return std::move(*result);
}
void Must(base::Result<void> result) {
  Check(result.ok(), result.ok() ? "" : result.error().Message());
}

// The generated store, made once per run.
class Store {
 public:
  static Store& Get() {
    static Store store;
    return store;
  }
  const std::string& path() const { return path_; }
  std::string Copy(const std::string& name) const {
    std::string copy = (dir_.path() / name).string();
    std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

 private:
  Store() : dir_("app_store_bench") {
    path_ = (dir_.path() / std::string(bot::db::kFileName)).string();
    Must(bot::db::WriteSeed(path_));
    std::unique_ptr<base::SqlDb> db = Must(bot::db::Open(path_));
    Fill(*db);
  }

  static void Fill(base::SqlDb& db) {
    std::mt19937_64 rng(44);
    auto text = [&](size_t size) {
      std::string out(size, ' ');
      for (char& c : out) c = static_cast<char>('a' + rng() % 26);
      return out;
    };
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    base::SqlTx tx = Must(db.Begin(kCtx));
    std::vector<int64_t> pages, feeds;
    std::vector<std::pair<int64_t, int64_t>> feedable;  // (page, content query)
    for (int i = 0; i < kPages; ++i) {
      std::string host = "host" + std::to_string(i % 1900) + ".example";
      int64_t page = Must(tx.QueryRow(
          kCtx,
          "INSERT INTO pagloom_page_data (hostname, disqualifying_queries, url, model, enabled) "
          "VALUES (?, '', ?, 'model', ?) RETURNING id",
          {host, "https://" + host + "/" + text(20), chance(95)}))[0]
                         .Int();
      pages.push_back(page);
      feeds.push_back(
          Must(tx.QueryRow(kCtx,
                           "INSERT INTO pagloom_page_feeds (page_data_id, url, frequency, enabled) "
                           "VALUES (?, ?, '1h', ?) RETURNING id",
                           {page, "https://" + host + "/", chance(90)}))[0]
              .Int());
      for (int j = 0; j < kQueriesPerPage; ++j) {
        bool feed = chance(90);
        int64_t query = Must(tx.QueryRow(
            kCtx,
            "INSERT INTO pagloom_queries (page_data_id, name, reason, query, score, js_func, "
            "js_merge_func, js_return, enabled, url, js_rss_func, js_rss_return) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?) RETURNING id",
            {page, text(12), text(80), "main > article", static_cast<int64_t>(2 + rng() % 9),
             text(600), text(200), chance(95), "https://" + host + "/", feed ? text(300) : "",
             chance(30) ? text(400) : ""}))[0]
                            .Int();
        if (feed) feedable.push_back({static_cast<int64_t>(pages.size() - 1), query});
      }
    }
    for (int i = 0; i < kDocuments; ++i) {
      auto [page_index, query] = feedable[rng() % feedable.size()];
      Must(tx.Exec(kCtx,
                   "INSERT OR IGNORE INTO pagloom_query_feeds (pagloom_page_feed_id, "
                   "pagloom_query_id, content) VALUES (?, ?, ?)",
                   {feeds[page_index], query, text(1000)}));
    }
    for (int i = 0; i < kLayouts; ++i) {
      Must(tx.Exec(kCtx,
                   "INSERT INTO paglooms (page_data_id, enabled, template_url, html, "
                   "target_query, js_func, js_func_html, url, gen_data, explanation) "
                   "VALUES (?, ?, 'https://t/', ?, '#main', ?, ?, 'u', ?, ?)",
                   {pages[rng() % pages.size()], chance(90), text(500), text(300), text(300),
                    text(200), text(100)}));
    }
    for (int i = 0; i < kPreviews; ++i) {
      Must(tx.Exec(kCtx,
                   "INSERT INTO pagloom_previews (page_data_id, html, template_url, enabled, "
                   "hostname, url, explanation, gen_data) VALUES (?, ?, 'https://t/', ?, 'h', 'u', "
                   "?, ?)",
                   {pages[rng() % pages.size()], text(500), chance(90), text(100), text(200)}));
    }
    Must(tx.Commit());
  }

  base::TempDir dir_;
  std::string path_;
};

// A raw connection with a statement prepared once, as the floor.
class RawStatement {
 public:
  RawStatement(const std::string& path, std::string_view sql) {
    Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK,
          "open");
    Check(sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) == SQLITE_OK,
          "pragma");
    Check(sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK,
          sqlite3_errmsg(db_));
  }
  ~RawStatement() {
    sqlite3_finalize(stmt_);
    sqlite3_close_v2(db_);
  }
  sqlite3_stmt* stmt() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, column));
}
std::optional<std::string> OptionalText(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return Text(stmt, column);
}

int64_t PageId(int64_t i) { return 115 + (i * 7919) % kPages; }

// ---- feed-capable content queries of one page ----

void BM_StoreRssQueriesByPageData(benchmark::State& state) {
  std::unique_ptr<base::SqlDb> db = Must(bot::db::Open(Store::Get().path()));
  sqlc::Queries queries(db.get());
  int64_t i = 0, rows = 0;
  for (auto _ : state) {
    std::vector<sqlc::PagloomRssQueriesByPageDataRow> found =
        Must(queries.PagloomRssQueriesByPageData(kCtx, PageId(i++)));
    rows += static_cast<int64_t>(found.size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StoreRssQueriesByPageData)->Unit(benchmark::kMicrosecond);

void BM_RawSqliteRssQueries(benchmark::State& state) {
  Store::Get();
  RawStatement raw(Store::Get().path(), sqlc::kPagloomRssQueriesByPageDataSql);
  sqlite3_stmt* stmt = raw.stmt();
  int64_t i = 0, rows = 0;
  for (auto _ : state) {
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, PageId(i++));
    std::vector<sqlc::PagloomRssQueriesByPageDataRow> found;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      found.push_back({.QueryID = sqlite3_column_int64(stmt, 0),
                       .PageDataID = sqlite3_column_int64(stmt, 1),
                       .Name = Text(stmt, 2),
                       .Reason = Text(stmt, 3),
                       .Query = Text(stmt, 4),
                       .Score = sqlite3_column_int64(stmt, 5),
                       .JsRssReturn = OptionalText(stmt, 6),
                       .Url = Text(stmt, 7),
                       .QueryFeedID = sqlite3_column_int64(stmt, 8),
                       .FeedContent = OptionalText(stmt, 9)});
    }
    rows += static_cast<int64_t>(found.size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RawSqliteRssQueries)->Unit(benchmark::kMicrosecond);

// ---- the gallery's pages without layouts ----

void BM_StoreGalleryPartials(benchmark::State& state) {
  std::unique_ptr<base::SqlDb> db = Must(bot::db::Open(Store::Get().path()));
  sqlc::Queries queries(db.get());
  for (auto _ : state) {
    std::vector<sqlc::GalleryPageDataPartialsRow> found =
        Must(queries.GalleryPageDataPartials(kCtx));
    state.counters["rows"] = static_cast<double>(found.size());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StoreGalleryPartials)->Unit(benchmark::kMillisecond);

void BM_RawSqliteGalleryPartials(benchmark::State& state) {
  RawStatement raw(Store::Get().path(), sqlc::kGalleryPageDataPartialsSql);
  sqlite3_stmt* stmt = raw.stmt();
  for (auto _ : state) {
    sqlite3_reset(stmt);
    std::vector<sqlc::GalleryPageDataPartialsRow> found;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      found.push_back({.ID = sqlite3_column_int64(stmt, 0),
                       .Hostname = Text(stmt, 1),
                       .Url = Text(stmt, 2),
                       .RssOnly = sqlite3_column_int64(stmt, 3) != 0,
                       .Model = Text(stmt, 4),
                       .Enabled = sqlite3_column_int64(stmt, 5) != 0,
                       .Queries = sqlite3_column_int64(stmt, 6)});
    }
    state.counters["rows"] = static_cast<double>(found.size());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RawSqliteGalleryPartials)->Unit(benchmark::kMillisecond);

// ---- the cleanup on a fresh copy ----

void BM_StoreCleanup(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = Store::Get().Copy("cleanup.sqlite");
    state.ResumeTiming();
    std::unique_ptr<base::SqlDb> db = Must(bot::db::Open(copy));
    Must(sqlc::RunCleanup(kCtx, *db, sqlc::Queries(db.get())));
  }
}
BENCHMARK(BM_StoreCleanup)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string CleanupScript() {
  std::string script = "PRAGMA foreign_keys = ON;\nBEGIN;\n";
  for (std::string_view sql :
       {sqlc::kCleanupPagloomQueryFeedsSql, sqlc::kCleanupPagloomPageFeedsSql,
        sqlc::kCleanupOrphanPagloomPreviewsSql, sqlc::kCleanupOrphanPagloomQueriesSql,
        sqlc::kCleanupOrphanPagloomsSql, sqlc::kCleanupDisabledPagloomPreviewsSql,
        sqlc::kCleanupDisabledPagloomQueriesSql, sqlc::kCleanupDisabledPagloomsSql,
        sqlc::kCleanupDisabledPagloomPageDataSql, sqlc::kCleanupPagloomsSql,
        sqlc::kCleanupPagloomQueriesSql, sqlc::kCleanupPagloomPreviewsSql,
        sqlc::kCleanupHushpostsSql, sqlc::kCleanupHushpostChecksSql}) {
    script += std::string(sql) + ";\n";
  }
  return script + "COMMIT;\n";
}

void BM_SqliteCliCleanup(benchmark::State& state) {
  std::string script = CleanupScript();
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = Store::Get().Copy("cleanup_cli.sqlite");
    state.ResumeTiming();
    base::ProgramResult run = base::RunProgram({"sqlite3", "-bail", copy}, {.input = script});
    Check(run.status == 0, run.error);
  }
}
BENCHMARK(BM_SqliteCliCleanup)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- opening ----

void BM_StoreOpenSeeded(benchmark::State& state) {
  const std::string& path = Store::Get().path();
  for (auto _ : state) {
    std::unique_ptr<base::SqlDb> db = Must(bot::db::Open(path));
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_StoreOpenSeeded)->Unit(benchmark::kMicrosecond);

void BM_SqliteOpenFloor(benchmark::State& state) {
  const std::string& path = Store::Get().path();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK,
          "open");
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &stmt,
                             nullptr) == SQLITE_OK,
          "prepare");
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    benchmark::DoNotOptimize(rows);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
}
BENCHMARK(BM_SqliteOpenFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each store benchmark is read against its floor from the same run. On a
// loaded machine the two drift apart when one runs entirely after the
// other, so by default every benchmark runs five times with the
// repetitions of all of them interleaved at random; flags given on the
// command line come later and win.
int main(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
