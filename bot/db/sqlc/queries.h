#pragma once
// The named queries of the application store (larimo.sqlite, see
// bot/db/db.h) over one handle: the database or one of its transactions.
//
//   sqlc::Queries queries(db.get());  // db outlives queries
//   int64_t id = TRY(queries.AddPagloomPageData(ctx, {.Hostname = host, .Url = url}));
//   Result<sqlc::PagloomPageDatum> row = queries.PagloomPageDataByID(ctx, id);
//   if (!row.ok() && base::Is(row.error(), base::ErrNoRows)) { /* no such enabled row */ }
//
//   base::SqlTx tx = TRY(db->Begin(ctx));
//   TRY(queries.WithTx(&tx).CleanupHushposts(ctx));
//   TRY(tx.Commit());
//
// Every query takes the caller's context first (cancelling it interrupts
// the running statement), then one parameter or a …Params record. It
// returns one row or a new id (a select that finds nothing fails with
// base::ErrNoRows), a list (empty when nothing matches), or only an error.
// Errors of the SQL layer come back unchanged, and a failed statement
// changes nothing. The texts are in query_sql.h.
//
// A Queries holds nothing but its handle: copies are cheap, and any number
// of threads may use one at once (the connection serialises them).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/sqlite/sqlite.h"
#include "bot/db/sqlc/models.h"

namespace bot::db::sqlc {

class Queries {
 public:
  // `db` is not owned and must outlive this object.
  explicit Queries(base::SqlExecutor* db) : db_(db) {}
  // Queries over the transaction; this one is unchanged.
  Queries WithTx(base::SqlTx* tx) const { return Queries(tx); }

  // ---- page data ----
  // enabled takes its default, true.
  base::Result<int64_t> AddPagloomPageData(const base::Context& ctx,
                                           const AddPagloomPageDataParams& params);
  // The enabled row of that id.
  base::Result<PagloomPageDatum> PagloomPageDataByID(const base::Context& ctx, int64_t id);
  // Enabled rows of the host, newest first.
  base::Result<std::vector<PagloomPageDatum>> PagloomPageDataByHost(const base::Context& ctx,
                                                                    const std::string& hostname);
  // The enabled row of the host with the shortest URL; the newest of equals.
  base::Result<PagloomPageDatum> PagloomPageDataByHostShortest(const base::Context& ctx,
                                                               const std::string& hostname);
  // Every page data row, enabled or not, without any layout.
  base::Result<std::vector<GalleryPageDataPartialsRow>> GalleryPageDataPartials(
      const base::Context& ctx);
  base::Result<void> TogglePagloomPageDataEnabled(const base::Context& ctx, int64_t id);
  base::Result<void> TogglePagloomPageDataRssOnly(const base::Context& ctx, int64_t id);
  base::Result<void> UpdatePagloomPageDataRssOnly(const base::Context& ctx,
                                                  const UpdatePagloomPageDataRssOnlyParams& params);
  base::Result<void> SetAllPagloomPageDataEnabled(const base::Context& ctx, bool enabled);
  // Fails while layouts, content queries or previews refer to it (in a
  // database from the seed, which declares those references).
  base::Result<void> DeletePagloomPageData(const base::Context& ctx, int64_t id);

  // ---- content queries; the updates match every row of the page data with
  // that selector text ----
  base::Result<int64_t> AddPagloomQuery(const base::Context& ctx,
                                        const AddPagloomQueryParams& params);
  // Enabled rows of the page data with a selector, by id.
  base::Result<std::vector<PagloomQuery>> PagloomQueriesByPageDataID(const base::Context& ctx,
                                                                     int64_t page_data_id);
  base::Result<std::vector<PagloomQueriesMissingRssRow>> PagloomQueriesMissingRss(
      const base::Context& ctx);
  base::Result<void> UpdatePagloomQueryJs(const base::Context& ctx,
                                          const UpdatePagloomQueryJsParams& params);
  base::Result<void> UpdatePagloomQueryJsMergeFunc(
      const base::Context& ctx, const UpdatePagloomQueryJsMergeFuncParams& params);
  base::Result<void> UpdatePagloomQueryRss(const base::Context& ctx,
                                           const UpdatePagloomQueryRssParams& params);
  base::Result<void> UpdatePagloomQueryRssReturn(const base::Context& ctx,
                                                 const UpdatePagloomQueryRssReturnParams& params);
  base::Result<void> DisablePagloomQuery(const base::Context& ctx, int64_t id);
  base::Result<void> DeletePagloomQueriesByPageDataID(const base::Context& ctx,
                                                      int64_t page_data_id);

  // ---- layouts ----
  base::Result<int64_t> AddPagloom(const base::Context& ctx, const AddPagloomParams& params);
  base::Result<Pagloom> PagloomByID(const base::Context& ctx, int64_t id);
  // Enabled layouts with html and a target query, newest first.
  base::Result<std::vector<Pagloom>> FullPagloomsByPageDataID(const base::Context& ctx,
                                                              int64_t page_data_id);
  base::Result<std::vector<GalleryPagloomsRow>> GalleryPaglooms(const base::Context& ctx);
  base::Result<void> TogglePagloomEnabled(const base::Context& ctx, int64_t id);
  base::Result<void> SetAllPagloomsEnabled(const base::Context& ctx, bool enabled);
  base::Result<void> DeletePagloom(const base::Context& ctx, int64_t id);
  base::Result<void> DeletePagloomsByPageDataID(const base::Context& ctx, int64_t page_data_id);

  // ---- previews ----
  base::Result<int64_t> AddPagloomPreview(const base::Context& ctx,
                                          const AddPagloomPreviewParams& params);
  base::Result<PagloomPreview> PreviewById(const base::Context& ctx, int64_t id);
  // The oldest enabled preview of the page data.
  base::Result<PagloomPreview> LatestPreview(const base::Context& ctx, int64_t page_data_id);
  // The newest enabled preview of the page data for the template.
  base::Result<PagloomPreview> LatestPreviewForTempl(const base::Context& ctx,
                                                     const LatestPreviewForTemplParams& params);
  base::Result<PagloomPreview> OldestPreviewHost(const base::Context& ctx,
                                                 const std::string& hostname);
  base::Result<PagloomPreview> OldestPreviewTemplate(const base::Context& ctx,
                                                     const std::string& template_url);
  // The oldest enabled preview of each (host, template) pair, by host and
  // template.
  base::Result<std::vector<PagloomPreview>> PreviewsByHostTemplate(const base::Context& ctx);
  base::Result<void> DeletePagloomPreviews(const base::Context& ctx);
  base::Result<void> DeletePagloomPreviewsByHostTemplate(
      const base::Context& ctx, const DeletePagloomPreviewsByHostTemplateParams& params);
  base::Result<void> DeletePagloomPreviewsByPageDataID(const base::Context& ctx,
                                                       int64_t page_data_id);

  // ---- page feeds ----
  base::Result<int64_t> AddPagloomPageFeed(const base::Context& ctx,
                                           const AddPagloomPageFeedParams& params);
  base::Result<PagloomPageFeed> PagloomPageFeedByID(const base::Context& ctx, int64_t id);
  // The page data's newest feed, enabled or not.
  base::Result<PagloomPageFeed> PagloomPageFeedByPageDataID(const base::Context& ctx,
                                                            int64_t page_data_id);
  base::Result<std::vector<PagloomPageFeed>> PagloomPageFeedsEnabled(const base::Context& ctx);
  // Every feed whose page data exists, by host, then id.
  base::Result<std::vector<PagloomPageFeedsAllRow>> PagloomPageFeedsAll(const base::Context& ctx);
  // Leaves last_refresh as it is.
  base::Result<void> UpdatePagloomPageFeed(const base::Context& ctx,
                                           const UpdatePagloomPageFeedParams& params);
  base::Result<void> UpdatePagloomPageFeedLastRefresh(
      const base::Context& ctx, const UpdatePagloomPageFeedLastRefreshParams& params);
  base::Result<void> DisablePagloomPageFeedsByPageDataID(const base::Context& ctx,
                                                         int64_t page_data_id);
  base::Result<void> SetAllPagloomPageFeedsEnabled(const base::Context& ctx, bool enabled);
  base::Result<void> DeletePagloomPageFeed(const base::Context& ctx, int64_t id);
  base::Result<void> DeletePagloomPageFeedsByPageDataID(const base::Context& ctx,
                                                        int64_t page_data_id);

  // ---- query feeds ----
  // Inserts, or replaces the content of the pair's row; the row's id either way.
  base::Result<int64_t> AddPagloomQueryFeed(const base::Context& ctx,
                                            const AddPagloomQueryFeedParams& params);
  base::Result<PagloomQueryFeed> PagloomQueryFeedByID(const base::Context& ctx, int64_t id);
  // Newest first, at most Limit rows (negative: all).
  base::Result<std::vector<PagloomQueryFeed>> PagloomQueryFeedsByPageFeedID(
      const base::Context& ctx, const PagloomQueryFeedsByPageFeedIDParams& params);
  // Feed-capable content queries of the page data with their newest feed
  // document, by score (highest first), then id.
  base::Result<std::vector<PagloomRssQueriesByPageDataRow>> PagloomRssQueriesByPageData(
      const base::Context& ctx, int64_t page_data_id);
  // The same, with documents only from page feeds of that URL.
  base::Result<std::vector<PagloomRssQueriesByPageDataUrlRow>> PagloomRssQueriesByPageDataUrl(
      const base::Context& ctx, const PagloomRssQueriesByPageDataUrlParams& params);
  base::Result<void> DeletePagloomQueryFeeds(const base::Context& ctx, int64_t page_feed_id);
  base::Result<void> DeletePagloomQueryFeedsByPageDataID(const base::Context& ctx,
                                                         int64_t page_data_id);

  // ---- cleanup (see RunCleanup below for the order and the transaction) ----
  base::Result<void> CleanupPagloomQueryFeeds(const base::Context& ctx);
  base::Result<void> CleanupPagloomPageFeeds(const base::Context& ctx);
  base::Result<void> CleanupOrphanPagloomPreviews(const base::Context& ctx);
  base::Result<void> CleanupOrphanPagloomQueries(const base::Context& ctx);
  base::Result<void> CleanupOrphanPaglooms(const base::Context& ctx);
  base::Result<void> CleanupDisabledPagloomPreviews(const base::Context& ctx);
  base::Result<void> CleanupDisabledPagloomQueries(const base::Context& ctx);
  base::Result<void> CleanupDisabledPaglooms(const base::Context& ctx);
  base::Result<void> CleanupDisabledPagloomPageData(const base::Context& ctx);
  base::Result<void> CleanupPaglooms(const base::Context& ctx);
  base::Result<void> CleanupPagloomQueries(const base::Context& ctx);
  base::Result<void> CleanupPagloomPreviews(const base::Context& ctx);
  base::Result<void> CleanupHushposts(const base::Context& ctx);
  base::Result<void> CleanupHushpostChecks(const base::Context& ctx);

  // ---- Hushpost ----
  base::Result<void> AddHushpost(const base::Context& ctx, const AddHushpostParams& params);
  // A hash stored before fails with SQLite's primary-key error.
  base::Result<void> AddHushpostCheck(const base::Context& ctx,
                                      const AddHushpostCheckParams& params);
  // When the post with that hash was checked.
  base::Result<base::OffsetTime> HushpostCheckByHash(const base::Context& ctx,
                                                     const std::string& hash);

 private:
  base::SqlExecutor* db_;  // not owned
};

// One step of the cleanup: a query's name and the query.
struct CleanupStep {
  std::string_view name;
  base::Result<void> (Queries::*query)(const base::Context&);
};

// The fourteen cleanup queries in the order the cleanup runs them: feeds
// first, then rows whose page data is gone, then disabled rows (children
// before their page data, which the seed's references require), then the
// emptied columns and the Hushpost tables.
std::span<const CleanupStep> CleanupSteps();

// Runs the cleanup in one transaction on `db`: the steps in order through
// `queries.WithTx`, the context checked before each; `after_step` (may be
// empty) is called with each finished step's index. On the first failure or
// cancellation everything is rolled back and that error returned; either
// all steps take effect or none.
base::Result<void> RunCleanup(const base::Context& ctx, base::SqlDb& db, const Queries& queries,
                              const std::function<void(size_t)>& after_step = {});

}  // namespace bot::db::sqlc
