// Every named query against the sqlite3 program running the same SQL text
// with the same parameters, on one seeded file of 1,000 random rows: reads
// must give the same rows (sqlite3 -json), writes the same file (.dump).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "base/record/record.h"
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace reference_test {

using Json = nlohmann::ordered_json;
using testing::kCtx;
using testing::Sqlite3;
using testing::TestStore;

// ---- random rows ----

constexpr size_t kPages = 80, kQueries = 400, kLayouts = 120, kPreviews = 120, kPageFeeds = 80,
                 kQueryFeeds = 180, kPosts = 10, kChecks = 10;
// 80 + 400 + 120 + 120 + 80 + 180 + 10 + 10 = 1000. The row count at the start of the test expects
// this total, so raising one table means lowering another.
static_assert(kPages + kQueries + kLayouts + kPreviews + kPageFeeds + kQueryFeeds + kPosts +
                  kChecks ==
              1000);

// The cases below pick entries 0, 1 and 4 by index, so new hosts belong at the end.
const std::vector<std::string> kHosts = {"a.example", "b.example", "c.example", "d.example",
                                         "xn--bcher-kva.example"};
// Kept to three so that many layouts and previews share a template; the cases use entries 0 and 1
// by index.
const std::vector<std::string> kTemplates = {"https://t/1", "https://t/2", "https://t/3"};
// Entry 0 is the URL the read cases filter by, entry 1 the one a feed is updated to.
const std::vector<std::string> kFeedUrls = {"https://a.example/feed", "https://b.example/feed"};
// Texts with quotes, non-ASCII and line breaks; the empty text too.
const std::vector<std::string> kTexts = {
    "", "x", "it's", "say \"hi\"", "Zürich 日本", "a\nb", "<feed>…</feed>"};

// Fills the tables from one seeded generator and keeps the ids of pages, queries and page feeds,
// so that child rows point at parents that exist and the cases can name real rows. Fill has to run
// before the id lists are used. In the same build, the same seed gives the same rows.
class RandomRows {
 public:
  explicit RandomRows(uint64_t seed) : rng_(seed) {}

  // Inserts parents before children, since each child draws its parent from ids already collected.
  // All of it is one transaction, which spares a commit for each of the 1,000 rows and leaves
  // nothing visible to other connections until the end.
  void Fill(base::SqlDb& db) {
    base::SqlTx tx = MUST(db.Begin(kCtx));
    for (size_t i = 0; i < kPages; ++i) {
      // The id is taken from RETURNING, so nothing here assumes that ids start at 1. The values
      // stand in a braced list, which C++ evaluates from left to right, so the random draws happen
      // in a fixed order.
      pages_.push_back(MUST(tx.QueryRow(
          kCtx,
          "INSERT INTO pagloom_page_data (hostname, disqualifying_queries, url, model, enabled, "
          "rss_only) VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
          {Pick(kHosts), Pick(kTexts), Url(), Pick(kTexts), Chance(0.8), Chance(0.2)}))[0]
                           .Int());
    }
    // 400 queries over 80 pages make about five for a page. Scores run only from 1 to 6, so equal
    // scores on one page are common and put the tie order of a query to the test.
    for (size_t i = 0; i < kQueries; ++i) {
      queries_.push_back(MUST(tx.QueryRow(
          kCtx,
          "INSERT INTO pagloom_queries (page_data_id, name, reason, query, score, js_func, "
          "js_merge_func, js_return, enabled, model, url, js_rss_func, js_rss_return) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
          {Pick(pages_), Pick(kTexts), Pick(kTexts), Selector(), Int(1, 6), Pick(kTexts),
           MaybeText(), MaybeText(), Chance(0.8), MaybeText(), Url(), MaybeText(), MaybeText()}))[0]
                             .Int());
    }
    // The ids of layouts are not kept; cases that need one use fixed numbers. About a fifth of the
    // rows are disabled, which gives the enabled filters something to leave out.
    for (size_t i = 0; i < kLayouts; ++i) {
      MUST(tx.Exec(
          kCtx,
          "INSERT INTO paglooms (page_data_id, enabled, template_url, html, "
          "target_query, js_func, gen_data, name, model, user_comment, explanation, "
          "js_func_html, url) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {Pick(pages_), Chance(0.8), Pick(kTemplates), Pick(kTexts), Selector(), Pick(kTexts),
           Pick(kTexts), MaybeText(), MaybeText(), MaybeText(), MaybeText(), Pick(kTexts), Url()}));
    }
    // The hostname is drawn apart from the page, so a preview may name another host than its page
    // does. A query that takes the host from the wrong table then gives a different result.
    for (size_t i = 0; i < kPreviews; ++i) {
      MUST(tx.Exec(kCtx,
                   "INSERT INTO pagloom_previews (page_data_id, html, template_url, enabled, "
                   "explanation, gen_data, user_comment, model, url, hostname) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {Pick(pages_), Pick(kTexts), Pick(kTemplates), Chance(0.8), MaybeText(),
                    MaybeText(), MaybeText(), MaybeText(), Url(), Pick(kHosts)}));
    }
    // About one feed in five has no URL and three in ten no last refresh, so the nullable columns
    // are read both ways.
    for (size_t i = 0; i < kPageFeeds; ++i) {
      feeds_.push_back(MUST(tx.QueryRow(
          kCtx,
          "INSERT INTO pagloom_page_feeds (page_data_id, title, url, frequency, enabled, "
          "last_refresh) VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
          {Pick(pages_), MaybeText(), Chance(0.2) ? base::SqlValue() : Pick(kFeedUrls),
           Pick(std::vector<std::string>{"1h", "30m", "24h"}), Chance(0.7), Time()}))[0]
                           .Int());
    }
    // Remembers which feed and query have been joined, so that each pair gets one document.
    // Counting the set and not the attempts yields exactly 180 rows; with 80 * 400 = 32,000
    // possible pairs, repeats are rare and the loop ends quickly.
    std::set<std::pair<int64_t, int64_t>> pairs;
    while (pairs.size() < kQueryFeeds) {
      std::pair<int64_t, int64_t> pair{Pick(feeds_), Pick(queries_)};
      // A repeated pair is neither inserted nor counted; the loop draws again.
      if (!pairs.insert(pair).second) continue;
      MUST(tx.Exec(kCtx,
                   "INSERT INTO pagloom_query_feeds (pagloom_page_feed_id, pagloom_query_id, "
                   "content) VALUES (?, ?, ?)",
                   {pair.first, pair.second, MaybeText()}));
    }
    for (size_t i = 0; i < kPosts; ++i) {
      MUST(tx.Exec(kCtx,
                   "INSERT INTO hushposts (url, first_lang, second_lang, profanities, "
                   "english_words) VALUES (?, ?, ?, ?, ?)",
                   {Url(), Pick(kTexts), Pick(kTexts), Chance(0.5), Chance(0.5)}));
    }
    // Hashes run from "hash0" to "hash9", and a read case looks up "hash3". The date is never null
    // here because HushpostCheckByHash returns a plain time with no room for null.
    for (size_t i = 0; i < kChecks; ++i) {
      MUST(tx.Exec(kCtx, "INSERT INTO hushpost_checks (hash, date) VALUES (?, ?)",
                   {"hash" + std::to_string(i), Time(Nulls::kNever)}));
    }
    // The sqlite3 program reads the file as a separate process and would find no rows before this
    // commit.
    MUST(tx.Commit());
  }

  // Ids in the order of insertion, empty until Fill has run. The read cases index pages up to 40,
  // which the 80 rows cover.
  const std::vector<int64_t>& pages() const { return pages_; }
  const std::vector<int64_t>& queries() const { return queries_; }
  const std::vector<int64_t>& feeds() const { return feeds_; }

 private:
  // Returns a copy of a random element. The list must not be empty: size() - 1 would wrap around
  // to a huge upper bound.
  template <typename T>
  T Pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
  }
  // Both ends are included: Int(1, 6) can give 1 as well as 6.
  int64_t Int(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Null in a quarter of the draws. The other texts include the empty one, so a column gets both
  // NULL and '' and a query that confuses them is noticed.
  base::SqlValue MaybeText() {
    return Chance(0.25) ? base::SqlValue() : base::SqlValue(Pick(kTexts));
  }
  std::string Url() {
    return "https://" + Pick(kHosts) + "/" + std::string(static_cast<size_t>(Int(0, 6)), 'p');
  }
  // About one selector in seven is empty, for the lists that leave such rows out. With three
  // others to choose from, several queries of a page often share one.
  std::string Selector() {
    return Chance(0.15) ? "" : Pick(std::vector<std::string>{"h1", "main", "p"});
  }
  // kNever is for columns whose readers have no null form.
  enum class Nulls { kSometimes, kNever };
  // A time as text with nanoseconds and its own offset. The offset goes in half hours from -12 *
  // 30 = -360 minutes (-06:00) to 14 * 30 = 420 (+07:00), so the order of two texts can differ
  // from the order of the moments they stand for.
  base::SqlValue Time(Nulls nulls = Nulls::kSometimes) {
    if (nulls == Nulls::kSometimes && Chance(0.3)) return base::SqlValue();
    // The largest value is about 4 * 10^18 nanoseconds, which still fits a signed 64-bit integer.
    // The conversion compiles only where the system clock counts in nanoseconds, as in libstdc++.
    auto time = std::chrono::system_clock::time_point(
        std::chrono::nanoseconds(Int(0, 4'000'000'000) * 1'000'000'000 + Int(0, 999'999'999)));
    return base::FormatRfc3339Nano(time, std::chrono::minutes(Int(-12, 14) * 30));
  }

  // Each helper draws from this one generator, so adding or removing a draw changes every row
  // after it, even for a known seed.
  std::mt19937_64 rng_;
  std::vector<int64_t> pages_, queries_, feeds_;
};

// ---- our results as JSON rows, keyed by column name ----

Json Value(int64_t value) { return value; }
// SQLite has no boolean type and the program prints 0 or 1. JSON true is not equal to 1, so flags
// must become numbers here.
Json Value(bool value) { return value ? 1 : 0; }
// The JSON library compares integers and floating-point numbers by value, so 5.0 from here equals
// a 5 printed by the program.
Json Value(double value) { return value; }
Json Value(const std::string& value) { return value; }
// Keeps the two cases apart: no value becomes JSON null, an empty text stays "".
Json Value(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }
// Formats with the time's own offset, as the random rows were written. The stored text must come
// back exactly; the same moment in another offset is a mismatch.
Json Value(const base::OffsetTime& value) {
  return base::FormatRfc3339Nano(value.time, value.utc_offset);
}
Json Value(const std::optional<base::OffsetTime>& value) { return value ? Value(*value) : Json(); }

// Turns one result struct into the object that sqlite3 -json prints for the row. ordered_json
// keeps keys in insertion order and compares them in that order, so the fields have to follow the
// columns of the SELECT, not just match them by name.
template <typename Row>
Json Object(const Row& row) {
  Json object = Json::object();
  base::ForEachFlatField(row, [&](const base::FieldInfo& info, const auto& value) {
    // A field that is itself a described record is no column and has no Value overload, so it is
    // skipped.
    if constexpr (!base::DescribedRecord<std::decay_t<decltype(value)>>) {
      // The json tag is the key, so it must be spelled exactly like the result column.
      object[std::string(base::TagName(info.tag.Get("json")))] = Value(value);
    }
  });
  return object;
}

// A list, or a one-row result where no row is the empty list.
template <typename Row>
Json Rows(const base::Result<std::vector<Row>>& rows) {
  // A failure becomes a string, which can never equal a list of rows; the comparison then fails
  // and shows the message.
  if (!rows.ok()) return "error: " + rows.error().Message();
  Json array = Json::array();
  for (const Row& row : *rows) array.push_back(Object(row));
  return array;
}
// A Result of a vector fits this template too, but the overload above is more specialized and is
// chosen for lists.
template <typename Row>
Json Rows(const base::Result<Row>& row) {
  if (!row.ok()) {
    // For no rows the program prints nothing, which is read as an empty list, so ErrNoRows has to
    // give the same. Other errors stay visible as text.
    return base::Is(row.error(), base::ErrNoRows) ? Json::array()
                                                  : Json("error: " + row.error().Message());
  }
  return Json::array({Object(*row)});
}

// ---- the sqlite3 program's side ----

std::string Literal(const base::SqlValue& value) {
  // Writes a value as an SQL literal of the same storage type, so the program binds what our side
  // binds.
  switch (value.kind()) {
    case base::SqlValue::Kind::kNull:
      return "NULL";
    case base::SqlValue::Kind::kInt:
      return std::to_string(value.Int());
    // to_chars gives the shortest text that reads back as the same double. A whole number such as
    // 3 comes out as "3", which SQL would take for an integer, so it becomes "3.0"; 0.5 and 1e+30
    // stay as they are.
    case base::SqlValue::Kind::kFloat: {
      char text[64];
      auto end = std::to_chars(text, text + sizeof text, value.Float()).ptr;
      std::string out(text, end);
      return out.find_first_of(".e") == std::string::npos ? out + ".0" : out;
    }
    // Text goes between single quotes with inner quotes doubled: it's becomes 'it''s'. Line breaks
    // and non-ASCII bytes need no escape in an SQL literal.
    default: {
      std::string out = "'";
      for (char c : value.Text()) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    }
  }
}

// The script that runs `sql` with `args` bound to its ?1, ?2, ...
std::string Script(std::string_view sql, const std::vector<base::SqlValue>& args) {
  std::string script = "PRAGMA foreign_keys = ON;\n.parameter init\n";
  // Argument 0 gets the key '?1', argument 1 '?2', and so on. The rows are inserted with SQL
  // because a dot-command ends at the line break, and some of the texts contain one.
  for (size_t i = 0; i < args.size(); ++i) {
    script += "INSERT INTO temp.sqlite_parameters (key, value) VALUES ('?" + std::to_string(i + 1) +
              "', " + Literal(args[i]) + ");\n";
  }
  // The shell runs a statement only once it sees the semicolon.
  return script + std::string(sql) + ";\n";
}

// Runs the SQL in the program and parses what it prints. The setup lines print nothing, so the
// output is either one JSON array or, for no rows, empty, which JSON could not parse.
Json Sqlite3Rows(const std::string& path, std::string_view sql,
                 const std::vector<base::SqlValue>& args) {
  std::string out = Sqlite3(path, Script(sql, args), "-json");
  return out.empty() ? Json::array() : Json::parse(out);
}

// ---- the cases ----

struct ReadCase {
  // Shown in the trace of a failure, so it carries the arguments as well.
  std::string name;
  // Only a view: the text must outlive the case, which the query constants do.
  std::string_view sql;
  // In the order of the numbered parameters: the first is ?1.
  std::vector<base::SqlValue> args;
  // Runs the same query through Queries and gives the rows in the form the program prints. It is
  // called after ReadCases has returned, so it has to hold its parameters by value.
  std::function<Json(Queries&)> ours;
};

// One write for both sides. The cases are not independent: each one starts from the file the
// previous one left.
struct WriteCase {
  std::string name;
  std::string_view sql;
  std::vector<base::SqlValue> args;
  // What ours answers: the new id for inserts, else null.
  std::function<Json(Queries&)> ours;
};

// Flattens a parameter struct into arguments in field order, so that order must match ?1, ?2 and
// so on in the SQL. For PagloomRssQueriesByPageDataUrlParams, Url becomes ?1 and PageDataID ?2.
template <typename Params>
std::vector<base::SqlValue> ArgsOf(const Params& params) {
  std::vector<base::SqlValue> args;
  base::ForEachFlatField(params, [&](const base::FieldInfo&, const auto& value) {
    using T = std::decay_t<decltype(value)>;
    // Times are bound as text with their own offset, the form in which they are stored; a missing
    // time becomes NULL.
    if constexpr (std::is_same_v<T, std::optional<base::OffsetTime>>) {
      args.push_back(value ? base::SqlValue(base::FormatRfc3339Nano(value->time, value->utc_offset))
                           : base::SqlValue());
    } else if constexpr (std::is_same_v<T, base::OffsetTime>) {
      args.push_back(base::FormatRfc3339Nano(value.time, value.utc_offset));
    } else {
      args.push_back(base::SqlValue(value));
    }
  });
  return args;
}

// Builds the read cases and runs none of them. It makes no random draws, so a second call for the
// same rows gives the same list. Lambdas copy what they use, because the loop variables are gone
// when they run.
std::vector<ReadCase> ReadCases(const RandomRows& rows) {
  std::vector<ReadCase> cases;
  auto add = [&](std::string name, std::string_view sql, std::vector<base::SqlValue> args,
                 std::function<Json(Queries&)> ours) {
    cases.push_back({std::move(name), sql, std::move(args), std::move(ours)});
  };
  // Page data ids: some of the rows (enabled or not) and one that is missing.
  std::vector<int64_t> pages = {rows.pages()[0],  rows.pages()[1],     rows.pages()[7],
                                rows.pages()[40], rows.pages().back(), 99'999};
  // Eleven cases for each id: six by page alone, two by feed URL and three by template. The
  // missing id shows that both sides give an empty result.
  for (int64_t id : pages) {
    std::string at = "(" + std::to_string(id) + ")";
    add("PagloomPageDataByID" + at, kPagloomPageDataByIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomPageDataByID(kCtx, id)); });
    add("PagloomQueriesByPageDataID" + at, kPagloomQueriesByPageDataIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomQueriesByPageDataID(kCtx, id)); });
    add("FullPagloomsByPageDataID" + at, kFullPagloomsByPageDataIDSql, {id},
        [=](Queries& q) { return Rows(q.FullPagloomsByPageDataID(kCtx, id)); });
    add("LatestPreview" + at, kLatestPreviewSql, {id},
        [=](Queries& q) { return Rows(q.LatestPreview(kCtx, id)); });
    add("PagloomPageFeedByPageDataID" + at, kPagloomPageFeedByPageDataIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomPageFeedByPageDataID(kCtx, id)); });
    add("PagloomRssQueriesByPageData" + at, kPagloomRssQueriesByPageDataSql, {id},
        [=](Queries& q) { return Rows(q.PagloomRssQueriesByPageData(kCtx, id)); });
    // Runs the URL query with a text and with NULL, as feeds have both and SQL does not treat NULL
    // like an ordinary value in comparisons.
    for (const std::optional<std::string>& url :
         {std::optional<std::string>(kFeedUrls[0]), std::optional<std::string>()}) {
      PagloomRssQueriesByPageDataUrlParams params{.Url = url, .PageDataID = id};
      add("PagloomRssQueriesByPageDataUrl" + at + url.value_or("NULL"),
          kPagloomRssQueriesByPageDataUrlSql, ArgsOf(params),
          [=](Queries& q) { return Rows(q.PagloomRssQueriesByPageDataUrl(kCtx, params)); });
    }
    for (const std::string& templ : kTemplates) {
      LatestPreviewForTemplParams params{.TemplateUrl = templ, .PageDataID = id};
      add("LatestPreviewForTempl" + at + templ, kLatestPreviewForTemplSql, ArgsOf(params),
          [=](Queries& q) { return Rows(q.LatestPreviewForTempl(kCtx, params)); });
    }
  }
  // Two hosts the generator uses and one it never does.
  for (const std::string& host : {kHosts[0], kHosts[4], std::string("none.example")}) {
    add("PagloomPageDataByHost(" + host + ")", kPagloomPageDataByHostSql, {host},
        [=](Queries& q) { return Rows(q.PagloomPageDataByHost(kCtx, host)); });
    add("PagloomPageDataByHostShortest(" + host + ")", kPagloomPageDataByHostShortestSql, {host},
        [=](Queries& q) { return Rows(q.PagloomPageDataByHostShortest(kCtx, host)); });
    add("OldestPreviewHost(" + host + ")", kOldestPreviewHostSql, {host},
        [=](Queries& q) { return Rows(q.OldestPreviewHost(kCtx, host)); });
  }
  for (const std::string& templ : {kTemplates[1], std::string("https://t/none")}) {
    add("OldestPreviewTemplate(" + templ + ")", kOldestPreviewTemplateSql, {templ},
        [=](Queries& q) { return Rows(q.OldestPreviewTemplate(kCtx, templ)); });
  }
  // RandomRows does not keep the ids of layouts and previews, so fixed numbers stand in. An id
  // without a row is still a useful case: both sides must then agree on the empty result.
  for (int64_t id :
       {int64_t{1}, int64_t{5}, int64_t{118}, int64_t{136}, int64_t{150}, int64_t{99'999}}) {
    std::string at = "(" + std::to_string(id) + ")";
    add("PagloomByID" + at, kPagloomByIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomByID(kCtx, id)); });
    add("PreviewById" + at, kPreviewByIdSql, {id},
        [=](Queries& q) { return Rows(q.PreviewById(kCtx, id)); });
  }
  for (int64_t id : {rows.feeds()[0], rows.feeds()[3], rows.feeds().back(), int64_t{170}}) {
    std::string at = "(" + std::to_string(id) + ")";
    add("PagloomPageFeedByID" + at, kPagloomPageFeedByIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomPageFeedByID(kCtx, id)); });
    // In SQLite a negative LIMIT means no limit, so -1 asks for the whole list and 2 for at most
    // two rows.
    for (int64_t limit : {int64_t{-1}, int64_t{2}}) {
      PagloomQueryFeedsByPageFeedIDParams params{.PagloomPageFeedID = id, .Limit = limit};
      add("PagloomQueryFeedsByPageFeedID" + at + std::to_string(limit),
          kPagloomQueryFeedsByPageFeedIDSql, ArgsOf(params),
          [=](Queries& q) { return Rows(q.PagloomQueryFeedsByPageFeedID(kCtx, params)); });
    }
  }
  for (int64_t id : {int64_t{24838}, int64_t{24845}, int64_t{24900}}) {
    add("PagloomQueryFeedByID(" + std::to_string(id) + ")", kPagloomQueryFeedByIDSql, {id},
        [=](Queries& q) { return Rows(q.PagloomQueryFeedByID(kCtx, id)); });
  }
  // The first hash was written by Fill, the second is never written.
  for (const std::string& hash : {std::string("hash3"), std::string("nohash")}) {
    add("HushpostCheckByHash(" + hash + ")", kHushpostCheckByHashSql, {hash}, [=](Queries& q) {
      // This query returns a bare time and not a row struct, so its one-column object is built by
      // hand under the column name "date".
      base::Result<base::OffsetTime> date = q.HushpostCheckByHash(kCtx, hash);
      if (!date.ok()) return Json::array();
      return Json::array({Json{{"date", Value(*date)}}});
    });
  }
  add("GalleryPageDataPartials", kGalleryPageDataPartialsSql, {},
      [](Queries& q) { return Rows(q.GalleryPageDataPartials(kCtx)); });
  add("PagloomQueriesMissingRss", kPagloomQueriesMissingRssSql, {},
      [](Queries& q) { return Rows(q.PagloomQueriesMissingRss(kCtx)); });
  add("GalleryPaglooms", kGalleryPagloomsSql, {},
      [](Queries& q) { return Rows(q.GalleryPaglooms(kCtx)); });
  add("PreviewsByHostTemplate", kPreviewsByHostTemplateSql, {},
      [](Queries& q) { return Rows(q.PreviewsByHostTemplate(kCtx)); });
  add("PagloomPageFeedsEnabled", kPagloomPageFeedsEnabledSql, {},
      [](Queries& q) { return Rows(q.PagloomPageFeedsEnabled(kCtx)); });
  add("PagloomPageFeedsAll", kPagloomPageFeedsAllSql, {},
      [](Queries& q) { return Rows(q.PagloomPageFeedsAll(kCtx)); });
  return cases;
}

// Writes, run in this order on the one file; each is checked against the
// sqlite3 program running it on a copy taken just before.
std::vector<WriteCase> WriteCases(const RandomRows& rows) {
  // Order matters throughout: rows are added first, then changed, then deleted, so that the
  // changes still find their targets.
  std::vector<WriteCase> cases;
  // For statements without a result: success gives null, which the test treats as the empty output
  // of the program.
  auto exec = [&](std::string name, std::string_view sql, std::vector<base::SqlValue> args,
                  std::function<base::Result<void>(Queries&)> ours) {
    cases.push_back({std::move(name), sql, std::move(args), [ours](Queries& q) {
                       base::Result<void> done = ours(q);
                       return done.ok() ? Json() : Json("error: " + done.error().Message());
                     }});
  };
  // For inserts that return the new id, in the form the program prints it, such as [{"id": 81}].
  // Both sides start from the same file and so must choose the same id.
  auto insert = [&](std::string name, std::string_view sql, std::vector<base::SqlValue> args,
                    std::function<base::Result<int64_t>(Queries&)> ours) {
    cases.push_back({std::move(name), sql, std::move(args), [ours](Queries& q) {
                       base::Result<int64_t> id = ours(q);
                       return id.ok() ? Json::array({Json{{"id", *id}}})
                                      : Json("error: " + id.error().Message());
                     }});
  };
  // Indexes into the filled ids. "page" survives the direct deletes below, while "other" is the
  // page that is taken apart and removed.
  int64_t page = rows.pages()[3], other = rows.pages()[4];
  int64_t feed = rows.feeds()[2];
  int64_t query = rows.queries()[5];

  // The URL holds a single quote, so it also checks the quoting in Literal.
  AddPagloomPageDataParams add_page{.Hostname = "e.example",
                                    .DisqualifyingQueries = "[\"nav\"]",
                                    .Url = "https://e.example/it's",
                                    .Model = "m",
                                    .RssOnly = true};
  insert("AddPagloomPageData", kAddPagloomPageDataSql, ArgsOf(add_page),
         [=](Queries& q) { return q.AddPagloomPageData(kCtx, add_page); });
  // Puts an "h1" query on "page", so the later updates for that page and selector match at least
  // one row whatever the seed.
  AddPagloomQueryParams add_query{.PageDataID = page,
                                  .Name = "n",
                                  .Reason = "r",
                                  .Query = "h1",
                                  .Score = 3,
                                  .JsFunc = "f",
                                  .Url = "https://a.example/"};
  insert("AddPagloomQuery", kAddPagloomQuerySql, ArgsOf(add_query),
         [=](Queries& q) { return q.AddPagloomQuery(kCtx, add_query); });
  // Name and Explanation are left null, so the row shows how absent optional values are stored.
  AddPagloomParams add_layout{.PageDataID = page,
                              .Name = std::nullopt,
                              .TemplateUrl = "https://t/9",
                              .Html = "<p>",
                              .TargetQuery = "#m",
                              .JsFunc = "g",
                              .JsFuncHtml = "h",
                              .GenData = "{}",
                              .Model = "m",
                              .Explanation = std::nullopt,
                              .Url = "https://a.example/"};
  insert("AddPagloom", kAddPagloomSql, ArgsOf(add_layout),
         [=](Queries& q) { return q.AddPagloom(kCtx, add_layout); });
  AddPagloomPreviewParams add_preview{.PageDataID = page,
                                      .Html = "<p>",
                                      .TemplateUrl = "https://t/9",
                                      .Explanation = "e",
                                      .GenData = std::nullopt,
                                      .Model = "m",
                                      .Url = "https://a.example/",
                                      .Hostname = "a.example"};
  insert("AddPagloomPreview", kAddPagloomPreviewSql, ArgsOf(add_preview),
         [=](Queries& q) { return q.AddPagloomPreview(kCtx, add_preview); });
  AddPagloomPageFeedParams add_feed{
      .PageDataID = page, .Title = "T", .Url = std::nullopt, .Frequency = "1h", .Enabled = true};
  insert("AddPagloomPageFeed", kAddPagloomPageFeedSql, ArgsOf(add_feed),
         [=](Queries& q) { return q.AddPagloomPageFeed(kCtx, add_feed); });
  // Same feed and query twice with different content: the second insert meets the row of the
  // first, and both sides must resolve that alike.
  for (const char* content : {"<feed>1</feed>", "<feed>2</feed>"}) {
    AddPagloomQueryFeedParams add_doc{
        .PagloomPageFeedID = feed, .PagloomQueryID = query, .Content = content};
    insert(std::string("AddPagloomQueryFeed ") + content, kAddPagloomQueryFeedSql, ArgsOf(add_doc),
           [=](Queries& q) { return q.AddPagloomQueryFeed(kCtx, add_doc); });
  }
  AddHushpostParams post{.Url = "https://m/9",
                         .FirstLang = "de",
                         .SecondLang = "en",
                         .Profanities = 0,
                         .EnglishWords = 1};
  exec("AddHushpost", kAddHushpostSql, ArgsOf(post),
       [=](Queries& q) { return q.AddHushpost(kCtx, post); });
  // 123,456,789 nanoseconds after the epoch at an offset of 90 minutes reads
  // 1970-01-01T01:30:00.123456789+01:30, so both the fraction and the offset have to survive.
  AddHushpostCheckParams check{
      .Hash = "abc",
      .Date = {std::chrono::system_clock::time_point(std::chrono::nanoseconds(123456789)),
               std::chrono::minutes(90)}};
  exec("AddHushpostCheck", kAddHushpostCheckSql, ArgsOf(check),
       [=](Queries& q) { return q.AddHushpostCheck(kCtx, check); });
  // The same hash a second time. Whether the SQL accepts or rejects it, the program decides what
  // is right, and the test handles both outcomes.
  exec("AddHushpostCheck again", kAddHushpostCheckSql, ArgsOf(check),
       [=](Queries& q) { return q.AddHushpostCheck(kCtx, check); });

  exec("TogglePagloomPageDataEnabled", kTogglePagloomPageDataEnabledSql, {page},
       [=](Queries& q) { return q.TogglePagloomPageDataEnabled(kCtx, page); });
  exec("TogglePagloomPageDataRssOnly", kTogglePagloomPageDataRssOnlySql, {page},
       [=](Queries& q) { return q.TogglePagloomPageDataRssOnly(kCtx, page); });
  // Sets the flag on "other", so the toggle just checked on "page" is not overwritten.
  UpdatePagloomPageDataRssOnlyParams rss_only{.RssOnly = true, .ID = other};
  exec("UpdatePagloomPageDataRssOnly", kUpdatePagloomPageDataRssOnlySql, ArgsOf(rss_only),
       [=](Queries& q) { return q.UpdatePagloomPageDataRssOnly(kCtx, rss_only); });
  UpdatePagloomQueryJsParams js{
      .JsFunc = "f2", .JsReturn = std::nullopt, .Model = "m2", .PageDataID = page, .Query = "h1"};
  exec("UpdatePagloomQueryJs", kUpdatePagloomQueryJsSql, ArgsOf(js),
       [=](Queries& q) { return q.UpdatePagloomQueryJs(kCtx, js); });
  // Unlike "h1", the selector "main" is not added above, so the seed decides how many rows this
  // touches, possibly none.
  UpdatePagloomQueryJsMergeFuncParams merge{
      .JsMergeFunc = "m", .PageDataID = page, .Query = "main"};
  exec("UpdatePagloomQueryJsMergeFunc", kUpdatePagloomQueryJsMergeFuncSql, ArgsOf(merge),
       [=](Queries& q) { return q.UpdatePagloomQueryJsMergeFunc(kCtx, merge); });
  UpdatePagloomQueryRssParams rss{.JsRssFunc = "feed",
                                  .JsRssReturn = "<feed/>",
                                  .Model = std::nullopt,
                                  .PageDataID = other,
                                  .Query = "p"};
  exec("UpdatePagloomQueryRss", kUpdatePagloomQueryRssSql, ArgsOf(rss),
       [=](Queries& q) { return q.UpdatePagloomQueryRss(kCtx, rss); });
  UpdatePagloomQueryRssReturnParams rss_return{
      .JsRssReturn = "r", .PageDataID = page, .Query = "h1"};
  exec("UpdatePagloomQueryRssReturn", kUpdatePagloomQueryRssReturnSql, ArgsOf(rss_return),
       [=](Queries& q) { return q.UpdatePagloomQueryRssReturn(kCtx, rss_return); });
  exec("DisablePagloomQuery", kDisablePagloomQuerySql, {query},
       [=](Queries& q) { return q.DisablePagloomQuery(kCtx, query); });
  // A fixed id, as layout ids are not kept. If there is no such row, neither file may change.
  exec("TogglePagloomEnabled", kTogglePagloomEnabledSql, {int64_t{120}},
       [=](Queries& q) { return q.TogglePagloomEnabled(kCtx, 120); });
  // No later case enables layouts again, so those that remain are disabled when the cleanup steps
  // run.
  exec("SetAllPagloomsEnabled", kSetAllPagloomsEnabledSql, {false},
       [=](Queries& q) { return q.SetAllPagloomsEnabled(kCtx, false); });
  // Also moves the feed to "other", so it no longer belongs to the page it was filled with, and
  // the disable by page below does not reach it through "page".
  UpdatePagloomPageFeedParams update_feed{.PageDataID = other,
                                          .Title = std::nullopt,
                                          .Url = kFeedUrls[1],
                                          .Frequency = "5m",
                                          .Enabled = false,
                                          .ID = feed};
  exec("UpdatePagloomPageFeed", kUpdatePagloomPageFeedSql, ArgsOf(update_feed),
       [=](Queries& q) { return q.UpdatePagloomPageFeed(kCtx, update_feed); });
  // 86,400 seconds is midnight UTC on 2 January 1970; at an offset of -60 minutes that reads 23:00
  // on 1 January, so losing the offset would change even the date.
  UpdatePagloomPageFeedLastRefreshParams refresh{
      .LastRefresh =
          base::OffsetTime{std::chrono::system_clock::time_point(std::chrono::seconds(86400)),
                           std::chrono::minutes(-60)},
      .ID = feed};
  exec("UpdatePagloomPageFeedLastRefresh", kUpdatePagloomPageFeedLastRefreshSql, ArgsOf(refresh),
       [=](Queries& q) { return q.UpdatePagloomPageFeedLastRefresh(kCtx, refresh); });
  // Runs before all feeds are enabled below; the other way round, this change would still be in
  // the file for the later cases.
  exec("DisablePagloomPageFeedsByPageDataID", kDisablePagloomPageFeedsByPageDataIDSql, {page},
       [=](Queries& q) { return q.DisablePagloomPageFeedsByPageDataID(kCtx, page); });
  exec("SetAllPagloomPageFeedsEnabled", kSetAllPagloomPageFeedsEnabledSql, {true},
       [=](Queries& q) { return q.SetAllPagloomPageFeedsEnabled(kCtx, true); });
  exec("SetAllPagloomPageDataEnabled", kSetAllPagloomPageDataEnabledSql, {true},
       [=](Queries& q) { return q.SetAllPagloomPageDataEnabled(kCtx, true); });
  // Host and template are given together; a preview that matches just one of them has to stay.
  DeletePagloomPreviewsByHostTemplateParams by_pair{.Hostname = kHosts[1],
                                                    .TemplateUrl = kTemplates[0]};
  exec("DeletePagloomPreviewsByHostTemplate", kDeletePagloomPreviewsByHostTemplateSql,
       ArgsOf(by_pair),
       [=](Queries& q) { return q.DeletePagloomPreviewsByHostTemplate(kCtx, by_pair); });
  // The documents go before their feed, so deleting the feed next leaves no row pointing at it.
  exec("DeletePagloomQueryFeeds", kDeletePagloomQueryFeedsSql, {feed},
       [=](Queries& q) { return q.DeletePagloomQueryFeeds(kCtx, feed); });
  exec("DeletePagloomPageFeed", kDeletePagloomPageFeedSql, {feed},
       [=](Queries& q) { return q.DeletePagloomPageFeed(kCtx, feed); });
  // Everything of one page, children first, then the page.
  exec("DeletePagloomQueryFeedsByPageDataID", kDeletePagloomQueryFeedsByPageDataIDSql, {other},
       [=](Queries& q) { return q.DeletePagloomQueryFeedsByPageDataID(kCtx, other); });
  exec("DeletePagloomPageFeedsByPageDataID", kDeletePagloomPageFeedsByPageDataIDSql, {other},
       [=](Queries& q) { return q.DeletePagloomPageFeedsByPageDataID(kCtx, other); });
  exec("DeletePagloomsByPageDataID", kDeletePagloomsByPageDataIDSql, {other},
       [=](Queries& q) { return q.DeletePagloomsByPageDataID(kCtx, other); });
  exec("DeletePagloomPreviewsByPageDataID", kDeletePagloomPreviewsByPageDataIDSql, {other},
       [=](Queries& q) { return q.DeletePagloomPreviewsByPageDataID(kCtx, other); });
  // Fill joins feeds with queries of any page, so documents can cross pages. If one still refers
  // to a query deleted here, both sides must react in the same way.
  exec("DeletePagloomQueriesByPageDataID", kDeletePagloomQueriesByPageDataIDSql, {other},
       [=](Queries& q) { return q.DeletePagloomQueriesByPageDataID(kCtx, other); });
  // Queries, layouts, previews and page feeds all carry a page_data_id, so the page goes after
  // them.
  exec("DeletePagloomPageData", kDeletePagloomPageDataSql, {other},
       [=](Queries& q) { return q.DeletePagloomPageData(kCtx, other); });
  exec("DeletePagloom", kDeletePagloomSql, {int64_t{119}},
       [=](Queries& q) { return q.DeletePagloom(kCtx, 119); });
  exec("DeletePagloomPreviews", kDeletePagloomPreviewsSql, {},
       [=](Queries& q) { return q.DeletePagloomPreviews(kCtx); });
  // Cleanup runs last, on what the earlier writes left, so it cannot take away rows they need.
  for (const CleanupStep& step : CleanupSteps()) {
    std::string_view sql;
    // The texts in the order of CleanupSteps().
    static const std::vector<std::string_view> kCleanupTexts = {kCleanupPagloomQueryFeedsSql,
                                                                kCleanupPagloomPageFeedsSql,
                                                                kCleanupOrphanPagloomPreviewsSql,
                                                                kCleanupOrphanPagloomQueriesSql,
                                                                kCleanupOrphanPagloomsSql,
                                                                kCleanupDisabledPagloomPreviewsSql,
                                                                kCleanupDisabledPagloomQueriesSql,
                                                                kCleanupDisabledPagloomsSql,
                                                                kCleanupDisabledPagloomPageDataSql,
                                                                kCleanupPagloomsSql,
                                                                kCleanupPagloomQueriesSql,
                                                                kCleanupPagloomPreviewsSql,
                                                                kCleanupHushpostsSql,
                                                                kCleanupHushpostChecksSql};
    // The position of the step selects its text: the third step has index 2 and gets
    // kCleanupOrphanPagloomPreviewsSql. This needs CleanupSteps() to return the same contiguous
    // list on each call, and the 14 texts to match it in number and order. A new step needs its
    // text at the same place.
    sql = kCleanupTexts[static_cast<size_t>(&step - CleanupSteps().data())];
    // A pointer to a member function, copied so the lambda can call it later. Inside this loop it
    // hides the query id of the same name.
    auto query = step.query;
    exec(std::string(step.name), sql, {}, [=](Queries& q) { return (q.*query)(kCtx); });
  }
  return cases;
}

// Takes the seed from the environment to repeat a run, else a random one. A value that does not
// start with a number makes stoull throw, which fails the test.
uint64_t Seed() {
  if (const char* text = std::getenv("LARIMO_TEST_SEED")) return std::stoull(text);
  return std::random_device()();
}

// Reads come first and leave the file unchanged, so both sides can use the same one. Each write is
// then run by our side on the store and by the program on a copy, and the two files are compared.
TEST(StoreReference, EveryQueryAgreesWithTheSqlite3Program) {
  uint64_t seed = Seed();
  // Prints the seed with each failure in a form that can be set in the environment to get the same
  // rows again.
  SCOPED_TRACE("LARIMO_TEST_SEED=" + std::to_string(seed));
  TestStore store;
  RandomRows rows(seed);
  rows.Fill(store.db());
  // Counted by the sqlite3 program, so it also shows that the filled rows were committed to the
  // file.
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT (SELECT count(*) FROM pagloom_page_data) + (SELECT count(*) FROM "
                    "pagloom_queries) + (SELECT count(*) FROM paglooms) + (SELECT count(*) FROM "
                    "pagloom_previews) + (SELECT count(*) FROM pagloom_page_feeds) + (SELECT "
                    "count(*) FROM pagloom_query_feeds) - 7 + (SELECT count(*) FROM hushposts) + "
                    "(SELECT count(*) FROM hushpost_checks);"),
            "1000\n");

  // Counts the cases where the program returned rows. ReadCases builds 112: 66 by page, 9 by host,
  // 2 by template, 12 by layout or preview id, 12 by feed, 3 by document, 2 by hash and 6 without
  // arguments. Those for missing ids are meant to be empty.
  size_t non_empty = 0;
  for (const ReadCase& c : ReadCases(rows)) {
    SCOPED_TRACE(c.name);
    Json want = Sqlite3Rows(store.path(), c.sql, c.args);
    Json got = c.ours(store.q());
    // Compares the lists in order, so a different ORDER BY result fails even with the same rows.
    // The dumps are cut at 2,000 characters to keep failures readable.
    EXPECT_EQ(got, want) << "ours:   " << got.dump().substr(0, 2000)
                         << "\nsqlite: " << want.dump().substr(0, 2000);
    if (!want.empty()) ++non_empty;
  }
  // The random rows reach most cases: a generator that made every result
  // empty would prove nothing.
  EXPECT_GT(non_empty, 45u) << "of " << ReadCases(rows).size();

  std::string copy = store.path() + ".copy";
  for (const WriteCase& c : WriteCases(rows)) {
    SCOPED_TRACE(c.name);
    // The copy has to be taken before our side writes, and replaces the one from the previous
    // case. As it always comes from the store, a difference in one case does not carry over into
    // the next.
    std::filesystem::copy_file(store.path(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    Json got = c.ours(store.q());
    // Started directly because a failing statement may be the right result here, and its status
    // and message are needed. With -bail the program stops at the first error and exits with a
    // nonzero status.
    base::ProgramResult theirs =
        base::RunProgram({"sqlite3", "-bail", "-json", copy},
                         {.input = Script(c.sql, c.args), .stderr_to = base::StderrTo::kCapture});
    // Only a failure gives a string: inserts answer with an array, other writes with null.
    if (got.is_string()) {
      // Ours failed: so must the program, and neither file changed.
      EXPECT_NE(theirs.status, 0) << std::string(got);
    } else {
      ASSERT_EQ(theirs.status, 0) << theirs.err;
      // No output and null both mean that the statement returns no rows, so both become an empty
      // list before the comparison.
      EXPECT_EQ(got.is_null() ? Json::array() : got,
                theirs.out.empty() ? Json::array() : Json::parse(theirs.out));
    }
    // A dump is the schema and the rows as SQL, so the files are compared by content and not by
    // page layout. It is checked after failed writes too.
    EXPECT_EQ(Sqlite3(store.path(), ".dump"), Sqlite3(copy, ".dump"));
  }
}

}  // namespace reference_test
}  // namespace bot::db::sqlc
