// The Pagloom gallery over an agent whose store holds 500 feeds, 500 stored
// layouts and 500 partial page data, each beside its floor in this one
// program so every ratio comes from one run:
//
//   BM_GalleryQueries500       the three queries a render runs, alone (the
//                              floor of both benchmarks below)
//   BM_GalleryRefresh500       one feed row changed in the store, then a
//                              refresh on the agent machine (queries, sort,
//                              render, diff, queue); goal: at most 1.5x the
//                              queries (counter ratio_to_queries)
//   BM_GalleryQueriesAfterWrite500
//                              the refresh's setting without the gallery:
//                              the same one-row change, then the three
//                              queries alone on the agent machine, timed as
//                              the refresh is; what the write before them
//                              and the hand-off to the machine cost the
//                              queries (counter ratio_to_queries)
//   BM_GalleryClickToPatch500  a click on the feeds table's "ID" header sent
//                              by a Beast WebSocket client until its patch is
//                              back (p50_us, p99_us); goal: at most 2x the
//                              queries (ratio_p50_to_queries). The split of
//                              one click: query_us, sort_us and render_us
//                              (building the tree) and diff_us (the page's
//                              diff and queueing) are timed on the agent
//                              machine; send_us is what the p50 leaves
//                              (dispatch, the socket both ways, the client).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/websocket.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/gallery_sort.h"
#include "bot/pagloom/tests/gallery_fixture.h"

namespace pagloom_gallery_bench {

using bot::pagloom::Gallery;
using bot::pagloom::fixture::GalleryWorld;
using Clock = std::chrono::steady_clock;
namespace sqlc = bot::db::sqlc;

constexpr int kRows = 500;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pagloom_gallery_bench: %s\n", what);
    std::abort();
  }
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The agent with its store filled and the gallery made (and rendered once).
struct Served {
  GalleryWorld world;
  std::shared_ptr<Gallery> gallery;
  std::vector<int64_t> feeds;

  Served() {
    Check(world.Start(), "the agent did not start");
    for (int i = 0; i < kRows; ++i) {
      std::string host = "h" + std::to_string(i % 37) + ".example";
      int64_t with_layout = world.PageData(host, "https://" + host + "/l/" + std::to_string(i));
      world.Layout(
          with_layout, "https://" + host + "/l/" + std::to_string(i),
          i % 3 ? std::optional<std::string>("model-" + std::to_string(i % 5)) : std::nullopt);
      int64_t partial = world.PageData(host, "https://" + host + "/p/" + std::to_string(i));
      feeds.push_back(world.Feed(partial, "https://" + host + "/feed/" + std::to_string(i),
                                 i % 4 != 0, i % 2 ? "1h" : "90m"));
    }
    base::Result<std::shared_ptr<Gallery>> made = world.pagloom->GalleryPage();
    Check(made.ok(), "no gallery");
    gallery = *made;
    OnMachine([&] { gallery->Refresh(); });
    Check(gallery->Rendered(), "the gallery did not render");
  }
  void OnMachine(const std::function<void()>& fn) {
    Check(world.Mach().Eval("bench", fn), "the agent machine did not run the evaluation");
  }
  // The three queries of a render, as the gallery runs them.
  void Queries() {
    sqlc::Queries& q = world.Q();
    base::Context ctx = base::Background();
    auto feeds = q.PagloomPageFeedsAll(ctx);
    auto layouts = q.GalleryPaglooms(ctx);
    auto partials = q.GalleryPageDataPartials(ctx);
    Check(feeds.ok() && layouts.ok() && partials.ok(), "a gallery query failed");
    Check(feeds->size() == kRows && layouts->size() == kRows && partials->size() == kRows,
          "the store does not hold 500 rows per table");
    benchmark::DoNotOptimize(feeds);
    benchmark::DoNotOptimize(layouts);
    benchmark::DoNotOptimize(partials);
  }
  // Mean microseconds of `n` runs of the queries.
  double QueriesMicros(int n) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) Queries();
    return Micros(Clock::now() - start) / n;
  }
  // Flips the enabled flag of the newest feed (the first row shown).
  void ChangeOneRow() {
    sqlc::Queries& q = world.Q();
    sqlc::PagloomPageFeed row = MUST(q.PagloomPageFeedByID(base::Background(), feeds.back()));
    MUST(q.UpdatePagloomPageFeed(base::Background(), {row.PageDataID, row.Title, row.Url,
                                                      row.Frequency, !row.Enabled, row.ID}));
  }
};

void BM_GalleryQueries500(benchmark::State& state) {
  Served s;
  for (auto _ : state) s.Queries();
}
BENCHMARK(BM_GalleryQueries500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each iteration changes one row (untimed), then times `work` on the agent
// machine; sets the counters `name` (the mean), queries_us (the floor, run
// afterwards) and ratio_to_queries.
void TimeAfterOneWrite(benchmark::State& state, Served& s, const char* name,
                       const std::function<void()>& work) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.ChangeOneRow();
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    s.OnMachine(work);
    total += Micros(Clock::now() - start);
  }
  double mean = total / std::max<int64_t>(1, state.iterations());
  double queries = s.QueriesMicros(200);
  state.counters[name] = mean;
  state.counters["queries_us"] = queries;
  state.counters["ratio_to_queries"] = mean / queries;
}

void BM_GalleryRefresh500(benchmark::State& state) {
  Served s;
  TimeAfterOneWrite(state, s, "refresh_us", [&] { s.gallery->Refresh(); });
}
BENCHMARK(BM_GalleryRefresh500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GalleryQueriesAfterWrite500(benchmark::State& state) {
  Served s;
  TimeAfterOneWrite(state, s, "after_write_us", [&] { s.Queries(); });
}
BENCHMARK(BM_GalleryQueriesAfterWrite500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The click handler of the feeds table's "ID" header in the first page the
// socket sends (the first sortable "ID" cell of the page).
std::string IdHeaderHandler(const std::string& text) {
  std::smatch match;
  static const std::regex pattern(R"re(w-\[5rem\]" data-quoma-click="([0-9A-Za-z_-]{8})">ID)re");
  if (!std::regex_search(text, match, pattern)) return "";
  return match[1];
}

double Percentile(std::vector<double> values, size_t per_hundred) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * per_hundred / 100)];
}

// The stages of one click, each timed on the agent machine `n` times while
// the feeds table's direction flips as a click flips it.
struct Split {
  double query = 0, sort = 0, render = 0, diff = 0;
};
Split MeasureSplit(Served& s, int n) {
  std::vector<double> query, sort, build, refresh;
  for (int i = 0; i < n; ++i) {
    s.OnMachine([&] {
      Gallery& g = *s.gallery;
      g.feeds_sort.asc = !g.feeds_sort.asc;
      sqlc::Queries& q = s.world.Q();
      base::Context ctx = base::Background();
      Clock::time_point t0 = Clock::now();
      auto feeds = MUST(q.PagloomPageFeedsAll(ctx));
      auto layouts = MUST(q.GalleryPaglooms(ctx));
      auto partials = MUST(q.GalleryPageDataPartials(ctx));
      Clock::time_point t1 = Clock::now();
      bot::pagloom::SortFeeds(feeds, g.feeds_sort.col, g.feeds_sort.asc);
      bot::pagloom::SortPaglooms(layouts, g.paglooms_sort.col, g.paglooms_sort.asc);
      bot::pagloom::SortPartials(partials, g.partials_sort.col, g.partials_sort.asc);
      Clock::time_point t2 = Clock::now();
      weft::app::UIPtr tree = g.Render();  // queries, sorts and the tree
      Clock::time_point t3 = Clock::now();
      benchmark::DoNotOptimize(tree);
      g.Refresh();  // the same render, then the page's diff and queueing
      Clock::time_point t4 = Clock::now();
      query.push_back(Micros(t1 - t0));
      sort.push_back(Micros(t2 - t1));
      build.push_back(Micros(t3 - t2));
      refresh.push_back(Micros(t4 - t3));
    });
  }
  Split split;
  split.query = Percentile(query, 50);
  split.sort = Percentile(sort, 50);
  split.render = std::max(0.0, Percentile(build, 50) - split.query - split.sort);
  split.diff = std::max(0.0, Percentile(refresh, 50) - Percentile(build, 50));
  return split;
}

void BM_GalleryClickToPatch500(benchmark::State& state) {
  Served s;
  base::http::WebSocketOptions options;
  options.max_message_bytes = 64 << 20;
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://" + s.world.pagloom->PublicAddr() + "/gallery/ws", options));
  base::http::Message first = MUST(ws.Read(base::Background()));
  std::string handler =
      IdHeaderHandler(nlohmann::json::parse(first.data).value("html", std::string()));
  Check(!handler.empty(), "no \"ID\" header handler in the first page");
  std::string click = R"({"type":"click","handler":")" + handler + R"(","button":0})";
  std::vector<double> micros;
  micros.reserve(4096);
  bool asc_before = false;
  s.OnMachine([&] { asc_before = s.gallery->feeds_sort.asc; });
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    MUST(ws.Write(base::Background(), base::http::Message::Text(click)));
    base::http::Message patch = MUST(ws.Read(base::Background()));
    micros.push_back(Micros(Clock::now() - start));
    benchmark::DoNotOptimize(patch);
  }
  bool asc_after = false;
  s.OnMachine([&] { asc_after = s.gallery->feeds_sort.asc; });
  Check((asc_before != asc_after) == (state.iterations() % 2 == 1),
        "the clicks did not flip the sort");

  // The split, with a reader draining the pushes the refreshes make.
  std::thread reader([&] {
    while (ws.Read(base::Background()).ok()) {
    }
  });
  Split split = MeasureSplit(s, 200);
  double queries = s.QueriesMicros(200);
  ws.Abort();
  reader.join();

  double p50 = Percentile(micros, 50);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = Percentile(micros, 99);
  state.counters["queries_us"] = queries;
  state.counters["ratio_p50_to_queries"] = p50 / queries;
  state.counters["query_us"] = split.query;
  state.counters["sort_us"] = split.sort;
  state.counters["render_us"] = split.render;
  state.counters["diff_us"] = split.diff;
  state.counters["send_us"] =
      std::max(0.0, p50 - split.query - split.sort - split.render - split.diff);
}
BENCHMARK(BM_GalleryClickToPatch500)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace pagloom_gallery_bench

BENCHMARK_MAIN();
