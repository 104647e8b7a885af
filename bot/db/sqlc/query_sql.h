/*
 * Texts for page data, the parent rows, and for the content queries, layouts, previews and page
 * feeds that point to them by page_data_id; query feeds hang under a page feed and a content
 * query. Placeholders are positional, so the order of the question marks is the order in which
 * values must be bound. Result columns are decoded by position too, so a select list and its row
 * record must change together. Lookups that filter on enabled treat a disabled row like a missing
 * one. Deletes and cleanups name one table each, so their order matters where one finds its rows
 * through another table.
 */
#pragma once
// The SQL text of every named query of the application store, one constant
// per query (k<Query>Sql). Queries (queries.h) runs exactly these texts with
// bound parameters; tests and benchmarks run them through other means to
// compare.
//
// Booleans are written true and false and stored as 1 and 0. Where a query
// yields one row "with no ordering", the text orders by id so the row is
// the lowest id whatever plan SQLite picks.
#include <string_view>

namespace bot::db::sqlc {

// ---- page data (pagloom_page_data) ----

inline constexpr std::string_view kAddPagloomPageDataSql =
    "INSERT INTO pagloom_page_data (hostname, disqualifying_queries, url, model, rss_only) "
    "VALUES (?, ?, ?, ?, ?) RETURNING id";

// A disabled row gives no result, just like an unknown id. Decoding checks the number of columns
// but not their names, so two swapped text columns would land in the wrong fields without an
// error.
inline constexpr std::string_view kPagloomPageDataByIDSql =
    "SELECT id, hostname, disqualifying_queries, url, model, enabled, rss_only "
    "FROM pagloom_page_data WHERE id = ? AND enabled = true LIMIT 1";

inline constexpr std::string_view kPagloomPageDataByHostSql =
    "SELECT id, hostname, disqualifying_queries, url, model, enabled, rss_only "
    "FROM pagloom_page_data WHERE hostname = ? AND enabled = true ORDER BY id DESC";

// Equal lengths go to the higher id: with URLs of 20, 20 and 35 characters under ids 3, 7 and 9,
// the row is 7.
inline constexpr std::string_view kPagloomPageDataByHostShortestSql =
    "SELECT id, hostname, disqualifying_queries, url, model, enabled, rss_only "
    "FROM pagloom_page_data WHERE hostname = ? AND enabled = true "
    "ORDER BY length(url) ASC, id DESC LIMIT 1";

// Lists page data without any layout; even a disabled layout excludes it. The LEFT JOIN keeps page
// data that has no content queries, and count(q.id) skips the NULL of such a row and gives 0,
// where count(*) would give 1. Disabled page data and disabled queries are included.
inline constexpr std::string_view kGalleryPageDataPartialsSql =
    "SELECT p.id, p.hostname, p.url, p.rss_only, p.model, p.enabled, count(q.id) AS queries "
    "FROM pagloom_page_data p LEFT JOIN pagloom_queries q ON q.page_data_id = p.id "
    "WHERE NOT EXISTS (SELECT 1 FROM paglooms l WHERE l.page_data_id = p.id) "
    "GROUP BY p.id ORDER BY p.hostname ASC, p.id DESC";

// Flips the stored value, so running it twice restores the first state; a retry is not harmless.
// An unknown id changes no row and is no SQL error.
inline constexpr std::string_view kTogglePagloomPageDataEnabledSql =
    "UPDATE pagloom_page_data SET enabled = NOT enabled WHERE id = ?";

inline constexpr std::string_view kTogglePagloomPageDataRssOnlySql =
    "UPDATE pagloom_page_data SET rss_only = NOT rss_only WHERE id = ?";

// Sets a given value instead of flipping it, so repeating it changes nothing. The flag is bound
// first, the id second.
inline constexpr std::string_view kUpdatePagloomPageDataRssOnlySql =
    "UPDATE pagloom_page_data SET rss_only = ? WHERE id = ?";

// Without a WHERE clause this overwrites the flag of every row, and which rows were individually
// disabled before is lost.
inline constexpr std::string_view kSetAllPagloomPageDataEnabledSql =
    "UPDATE pagloom_page_data SET enabled = ?";

inline constexpr std::string_view kDeletePagloomPageDataSql =
    "DELETE FROM pagloom_page_data WHERE id = ?";

// ---- content queries (pagloom_queries) ----

#define BOT_DB_QUERY_COLUMNS(q)                                                               \
  q "id, " q "page_data_id, " q "name, " q "reason, " q "query, " q "score, " q "js_func, " q \
    "url, " q "js_merge_func, " q "js_return, " q "js_rss_func, " q "js_rss_return, " q       \
    "enabled, " q "model"

// Nine columns take seven parameters: js_merge_func and js_return are literal empty strings, so
// the seventh value bound is url. The feed script columns, enabled and model are not listed and
// get their column defaults.
inline constexpr std::string_view kAddPagloomQuerySql =
    "INSERT INTO pagloom_queries "
    "(page_data_id, name, reason, query, score, js_func, js_merge_func, js_return, url) "
    "VALUES (?, ?, ?, ?, ?, ?, '', '', ?) RETURNING id";

// The test on query drops NULL as well as empty text, since a comparison with NULL is not true.
inline constexpr std::string_view kPagloomQueriesByPageDataIDSql =
    "SELECT " BOT_DB_QUERY_COLUMNS("") " FROM pagloom_queries "
    "WHERE page_data_id = ? AND enabled = true AND query != '' ORDER BY id";

// The "q." prefix is needed because both tables have id, url, enabled and model. The two page
// columns follow the fourteen query columns, and page_url is renamed to stay apart from the
// query's own url. The IS NULL test is separate because NULL = '' is not true.
inline constexpr std::string_view kPagloomQueriesMissingRssSql =
    "SELECT " BOT_DB_QUERY_COLUMNS("q.") ", p.hostname, p.url AS page_url "
    "FROM pagloom_queries q JOIN pagloom_page_data p ON p.id = q.page_data_id "
    "WHERE q.enabled = true AND q.query != '' AND p.enabled = true "
    "AND (q.js_rss_func IS NULL OR q.js_rss_func = '') ORDER BY p.id ASC, q.id ASC";

#undef BOT_DB_QUERY_COLUMNS

// Rows are found by page data and query text, not by id, so all rows that share the pair change
// together, disabled ones included.
inline constexpr std::string_view kUpdatePagloomQueryJsSql =
    "UPDATE pagloom_queries SET js_func = ?, js_return = ?, model = ? "
    "WHERE page_data_id = ? AND query = ?";

inline constexpr std::string_view kUpdatePagloomQueryJsMergeFuncSql =
    "UPDATE pagloom_queries SET js_merge_func = ? WHERE page_data_id = ? AND query = ?";

// A non-empty js_rss_func takes the row out of kPagloomQueriesMissingRssSql and lets the feed
// queries below consider it. The model column is shared with kUpdatePagloomQueryJsSql, so the
// later of the two updates decides its value.
inline constexpr std::string_view kUpdatePagloomQueryRssSql =
    "UPDATE pagloom_queries SET js_rss_func = ?, js_rss_return = ?, model = ? "
    "WHERE page_data_id = ? AND query = ?";

// Storing an empty text here hides the content query from kPagloomRssQueriesByPageDataSql unless
// it has a feed document.
inline constexpr std::string_view kUpdatePagloomQueryRssReturnSql =
    "UPDATE pagloom_queries SET js_rss_return = ? WHERE page_data_id = ? AND query = ?";

// The row stays in the table until kCleanupDisabledPagloomQueriesSql deletes it.
inline constexpr std::string_view kDisablePagloomQuerySql =
    "UPDATE pagloom_queries SET enabled = false WHERE id = ?";

inline constexpr std::string_view kDeletePagloomQueriesByPageDataIDSql =
    "DELETE FROM pagloom_queries WHERE page_data_id = ?";

// ---- layouts (paglooms) ----

#define BOT_DB_LAYOUT_COLUMNS                                                            \
  "id, page_data_id, enabled, template_url, html, target_query, js_func, js_func_html, " \
  "url, gen_data, name, model, user_comment, explanation"

inline constexpr std::string_view kAddPagloomSql =
    "INSERT INTO paglooms (page_data_id, name, template_url, html, target_query, js_func, "
    "js_func_html, gen_data, model, explanation, url) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id";

// Unlike kFullPagloomsByPageDataIDSql this accepts a layout with empty html or target_query, so a
// layout found here may be absent from that list.
inline constexpr std::string_view kPagloomByIDSql =
    "SELECT " BOT_DB_LAYOUT_COLUMNS " FROM paglooms WHERE id = ? AND enabled = true LIMIT 1";

inline constexpr std::string_view kFullPagloomsByPageDataIDSql =
    "SELECT " BOT_DB_LAYOUT_COLUMNS
    " FROM paglooms WHERE page_data_id = ? AND enabled = true AND html != '' "
    "AND target_query != '' ORDER BY id DESC";

#undef BOT_DB_LAYOUT_COLUMNS

// Disabled layouts are listed with their flag, while the inner join leaves out layouts whose page
// data is gone. Page data with a layout shows up here, and page data without one in
// kGalleryPageDataPartialsSql.
inline constexpr std::string_view kGalleryPagloomsSql =
    "SELECT l.id, l.page_data_id, l.name, l.template_url, l.url, l.model, l.enabled, p.hostname "
    "FROM paglooms l JOIN pagloom_page_data p ON p.id = l.page_data_id "
    "ORDER BY p.hostname ASC, l.id DESC";

inline constexpr std::string_view kTogglePagloomEnabledSql =
    "UPDATE paglooms SET enabled = NOT enabled WHERE id = ?";

inline constexpr std::string_view kSetAllPagloomsEnabledSql = "UPDATE paglooms SET enabled = ?";

inline constexpr std::string_view kDeletePagloomSql = "DELETE FROM paglooms WHERE id = ?";

inline constexpr std::string_view kDeletePagloomsByPageDataIDSql =
    "DELETE FROM paglooms WHERE page_data_id = ?";

// ---- previews (pagloom_previews) ----

#define BOT_DB_PREVIEW_COLUMNS                                                            \
  "id, page_data_id, html, template_url, enabled, hostname, url, explanation, gen_data, " \
  "user_comment, model"

// The hostname and url are stored on the preview itself, which lets the lookups by host work
// without a join. They are bound last, url before hostname.
inline constexpr std::string_view kAddPagloomPreviewSql =
    "INSERT INTO pagloom_previews (page_data_id, html, template_url, explanation, gen_data, "
    "model, url, hostname) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id";

inline constexpr std::string_view kPreviewByIdSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE id = ? AND enabled = true LIMIT 1";

// The oldest enabled preview of the page data, although the name says latest.
inline constexpr std::string_view kLatestPreviewSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE page_data_id = ? AND enabled = true ORDER BY id LIMIT 1";

// The template is bound before the page data id. Here the descending order does pick the highest
// id.
inline constexpr std::string_view kLatestPreviewForTemplSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE template_url = ? AND page_data_id = ? AND enabled = true "
    "ORDER BY id DESC LIMIT 1";

// Only the preview's own flag is tested; a preview of disabled page data is still found.
inline constexpr std::string_view kOldestPreviewHostSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE hostname = ? AND enabled = true ORDER BY id LIMIT 1";

inline constexpr std::string_view kOldestPreviewTemplateSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE template_url = ? AND enabled = true ORDER BY id LIMIT 1";

// One preview per (host, template) pair: the pair's lowest id. A bare
// column under GROUP BY would leave that choice to the query plan.
inline constexpr std::string_view kPreviewsByHostTemplateSql =
    "SELECT " BOT_DB_PREVIEW_COLUMNS
    " FROM pagloom_previews WHERE id IN (SELECT min(id) FROM pagloom_previews "
    "WHERE enabled = true GROUP BY hostname, template_url) "
    "ORDER BY hostname ASC, template_url ASC";

#undef BOT_DB_PREVIEW_COLUMNS

inline constexpr std::string_view kDeletePagloomPreviewsSql = "DELETE FROM pagloom_previews";

// Deletes every preview of the pair, not just the one that kPreviewsByHostTemplateSql shows: if
// ids 4 and 9 share a pair, the list shows 4 and this removes both, disabled or not.
inline constexpr std::string_view kDeletePagloomPreviewsByHostTemplateSql =
    "DELETE FROM pagloom_previews WHERE hostname = ? AND template_url = ?";

inline constexpr std::string_view kDeletePagloomPreviewsByPageDataIDSql =
    "DELETE FROM pagloom_previews WHERE page_data_id = ?";

// ---- page feeds (pagloom_page_feeds) ----

inline constexpr std::string_view kAddPagloomPageFeedSql =
    "INSERT INTO pagloom_page_feeds (page_data_id, title, url, frequency, enabled) "
    "VALUES (?, ?, ?, ?, ?) RETURNING id";

// Has no enabled filter, so a disabled page feed can still be loaded.
inline constexpr std::string_view kPagloomPageFeedByIDSql =
    "SELECT id, page_data_id, title, url, frequency, enabled, last_refresh "
    "FROM pagloom_page_feeds WHERE id = ? LIMIT 1";

// The highest id wins whatever its flag, so a newer disabled page feed hides an older enabled one.
inline constexpr std::string_view kPagloomPageFeedByPageDataIDSql =
    "SELECT id, page_data_id, title, url, frequency, enabled, last_refresh "
    "FROM pagloom_page_feeds WHERE page_data_id = ? ORDER BY id DESC LIMIT 1";

inline constexpr std::string_view kPagloomPageFeedsEnabledSql =
    "SELECT id, page_data_id, title, url, frequency, enabled, last_refresh "
    "FROM pagloom_page_feeds WHERE enabled = true ORDER BY id ASC";

// The count is a subquery per page feed, so the documents neither multiply the rows nor call for a
// GROUP BY; a page feed without documents gets 0.
inline constexpr std::string_view kPagloomPageFeedsAllSql =
    "SELECT f.id, f.page_data_id, f.title, f.url, f.frequency, f.enabled, f.last_refresh, "
    "p.hostname, p.url AS page_url, "
    "(SELECT count(*) FROM pagloom_query_feeds m WHERE m.pagloom_page_feed_id = f.id) "
    "AS feed_count "
    "FROM pagloom_page_feeds f JOIN pagloom_page_data p ON p.id = f.page_data_id "
    "ORDER BY p.hostname ASC, f.id ASC";

// Replaces all five listed columns at once, so the caller must supply the current value of those
// it means to keep. The id is bound last, and last_refresh is untouched.
inline constexpr std::string_view kUpdatePagloomPageFeedSql =
    "UPDATE pagloom_page_feeds SET page_data_id = ?, title = ?, url = ?, frequency = ?, "
    "enabled = ? WHERE id = ?";

inline constexpr std::string_view kUpdatePagloomPageFeedLastRefreshSql =
    "UPDATE pagloom_page_feeds SET last_refresh = ? WHERE id = ?";

// The documents of these page feeds stay stored, but the feed queries below skip them because they
// require an enabled page feed.
inline constexpr std::string_view kDisablePagloomPageFeedsByPageDataIDSql =
    "UPDATE pagloom_page_feeds SET enabled = false WHERE page_data_id = ?";

inline constexpr std::string_view kSetAllPagloomPageFeedsEnabledSql =
    "UPDATE pagloom_page_feeds SET enabled = ?";

inline constexpr std::string_view kDeletePagloomPageFeedSql =
    "DELETE FROM pagloom_page_feeds WHERE id = ?";

inline constexpr std::string_view kDeletePagloomPageFeedsByPageDataIDSql =
    "DELETE FROM pagloom_page_feeds WHERE page_data_id = ?";

// ---- query feeds (pagloom_query_feeds) ----

// A refresh of an existing (page feed, content query) pair replaces only
// its content; the row keeps its id.
inline constexpr std::string_view kAddPagloomQueryFeedSql =
    "INSERT INTO pagloom_query_feeds (pagloom_page_feed_id, pagloom_query_id, content) "
    "VALUES (?, ?, ?) "
    "ON CONFLICT(pagloom_page_feed_id, pagloom_query_id) DO UPDATE SET content = excluded.content "
    "RETURNING id";

inline constexpr std::string_view kPagloomQueryFeedByIDSql =
    "SELECT id, pagloom_page_feed_id, pagloom_query_id, content "
    "FROM pagloom_query_feeds WHERE id = ? LIMIT 1";

// The limit is the second parameter. In SQLite 0 returns no rows and a negative value means no
// limit.
inline constexpr std::string_view kPagloomQueryFeedsByPageFeedIDSql =
    "SELECT id, pagloom_page_feed_id, pagloom_query_id, content "
    "FROM pagloom_query_feeds WHERE pagloom_page_feed_id = ? ORDER BY id DESC LIMIT ?";

// The page data's enabled content queries with a feed script, each with its
// newest feed document from an enabled page feed of the same page data;
// kept when it has a last feed output or such a document.
#define BOT_DB_RSS_QUERIES(feed_condition)                                               \
  "SELECT q.id AS query_id, q.page_data_id, q.name, q.reason, q.query, q.score, "        \
  "q.js_rss_return, p.url, CAST(COALESCE(m.id, 0) AS integer) AS query_feed_id, "        \
  "m.content AS feed_content "                                                           \
  "FROM pagloom_queries q JOIN pagloom_page_data p ON p.id = q.page_data_id "            \
  "LEFT JOIN pagloom_query_feeds m ON m.id = ("                                          \
  "SELECT n.id FROM pagloom_query_feeds n "                                              \
  "JOIN pagloom_page_feeds f ON f.id = n.pagloom_page_feed_id "                          \
  "WHERE n.pagloom_query_id = q.id AND f.page_data_id = q.page_data_id AND f.enabled = " \
  "true " feed_condition                                                                 \
  " ORDER BY n.id DESC LIMIT 1) "                                                        \
  "WHERE q.page_data_id = ? AND q.enabled = true "                                       \
  "AND q.js_rss_func IS NOT NULL AND q.js_rss_func != '' "                               \
  "AND ((q.js_rss_return IS NOT NULL AND q.js_rss_return != '') OR m.id IS NOT NULL) "   \
  "ORDER BY q.score DESC, q.id ASC"

// A query without a document but with js_rss_return set is kept with query_feed_id 0 and NULL
// feed_content; with neither it is dropped. Newest means highest id: of documents 5 and 8, 8 wins
// unless its page feed is disabled, and since a refresh keeps the id, refreshing 5 does not move
// it ahead. An added feed condition sits in the join, before the WHERE, so its parameter is bound
// before the page data id.
inline constexpr std::string_view kPagloomRssQueriesByPageDataSql = BOT_DB_RSS_QUERIES("");

// The same, with feed documents only from page feeds of that URL (the first
// parameter; NULL matches none).
inline constexpr std::string_view kPagloomRssQueriesByPageDataUrlSql =
    BOT_DB_RSS_QUERIES("AND f.url = ?");

#undef BOT_DB_RSS_QUERIES

inline constexpr std::string_view kDeletePagloomQueryFeedsSql =
    "DELETE FROM pagloom_query_feeds WHERE pagloom_page_feed_id = ?";

// Finds the documents through their page feeds, so it must run before
// kDeletePagloomPageFeedsByPageDataIDSql; afterwards the subselect would be empty and nothing
// would be deleted.
inline constexpr std::string_view kDeletePagloomQueryFeedsByPageDataIDSql =
    "DELETE FROM pagloom_query_feeds WHERE pagloom_page_feed_id IN "
    "(SELECT id FROM pagloom_page_feeds WHERE page_data_id = ?)";

// ---- cleanup, in the order the cleanup runs them ----

inline constexpr std::string_view kCleanupPagloomQueryFeedsSql = "DELETE FROM pagloom_query_feeds";

inline constexpr std::string_view kCleanupPagloomPageFeedsSql = "DELETE FROM pagloom_page_feeds";

// A preview with a NULL page_data_id counts as an orphan too, since no page data id equals NULL.
inline constexpr std::string_view kCleanupOrphanPagloomPreviewsSql =
    "DELETE FROM pagloom_previews WHERE NOT EXISTS "
    "(SELECT 1 FROM pagloom_page_data p WHERE p.id = pagloom_previews.page_data_id)";

inline constexpr std::string_view kCleanupOrphanPagloomQueriesSql =
    "DELETE FROM pagloom_queries WHERE NOT EXISTS "
    "(SELECT 1 FROM pagloom_page_data p WHERE p.id = pagloom_queries.page_data_id)";

inline constexpr std::string_view kCleanupOrphanPagloomsSql =
    "DELETE FROM paglooms WHERE NOT EXISTS "
    "(SELECT 1 FROM pagloom_page_data p WHERE p.id = paglooms.page_data_id)";

// Also removes enabled previews whose page data is disabled. Those are not orphans yet, because
// the parent row still exists, so the orphan pass leaves them.
inline constexpr std::string_view kCleanupDisabledPagloomPreviewsSql =
    "DELETE FROM pagloom_previews WHERE enabled = false "
    "OR page_data_id IN (SELECT id FROM pagloom_page_data WHERE enabled = false)";

inline constexpr std::string_view kCleanupDisabledPagloomQueriesSql =
    "DELETE FROM pagloom_queries WHERE enabled = false "
    "OR page_data_id IN (SELECT id FROM pagloom_page_data WHERE enabled = false)";

inline constexpr std::string_view kCleanupDisabledPagloomsSql =
    "DELETE FROM paglooms WHERE enabled = false "
    "OR page_data_id IN (SELECT id FROM pagloom_page_data WHERE enabled = false)";

// Must follow the three deletes above, which find children through the disabled page data. Run
// earlier, it would empty their subselects and leave enabled children without a parent until the
// next orphan pass.
inline constexpr std::string_view kCleanupDisabledPagloomPageDataSql =
    "DELETE FROM pagloom_page_data WHERE enabled = false";

// Keeps html, target_query and js_func, so the remaining layouts still qualify for
// kFullPagloomsByPageDataIDSql.
inline constexpr std::string_view kCleanupPagloomsSql =
    "UPDATE paglooms SET js_func_html = '', gen_data = '', user_comment = '', explanation = ''";

// Keeps the scripts and clears only their outputs. As the feed documents are already deleted, the
// feed queries return nothing until a new output or document is stored.
inline constexpr std::string_view kCleanupPagloomQueriesSql =
    "UPDATE pagloom_queries SET js_return = '', js_rss_return = ''";

inline constexpr std::string_view kCleanupPagloomPreviewsSql =
    "UPDATE pagloom_previews SET explanation = '', gen_data = '', user_comment = ''";

inline constexpr std::string_view kCleanupHushpostsSql = "DELETE FROM hushposts";

inline constexpr std::string_view kCleanupHushpostChecksSql = "DELETE FROM hushpost_checks";

// ---- Hushpost (hushposts, hushpost_checks) ----

inline constexpr std::string_view kAddHushpostSql =
    "INSERT INTO hushposts (url, first_lang, second_lang, profanities, english_words) "
    "VALUES (?, ?, ?, ?, ?)";

inline constexpr std::string_view kAddHushpostCheckSql =
    "INSERT INTO hushpost_checks (hash, date) VALUES (?, ?)";

// An unknown hash gives no row, not a row with a NULL date.
inline constexpr std::string_view kHushpostCheckByHashSql =
    "SELECT date FROM hushpost_checks WHERE hash = ? LIMIT 1";

}  // namespace bot::db::sqlc
