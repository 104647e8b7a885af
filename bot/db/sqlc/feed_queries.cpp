// Page feeds and query feeds.
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/sqlc/rows_internal.h"

namespace bot::db::sqlc {

using internal::Args;
using internal::Exec;
using internal::Id;
using internal::Many;
using internal::One;

// ---- page feeds ----

base::Result<int64_t> Queries::AddPagloomPageFeed(const base::Context& ctx,
                                                  const AddPagloomPageFeedParams& params) {
  return Id(*db_, ctx, kAddPagloomPageFeedSql, Args(params));
}

base::Result<PagloomPageFeed> Queries::PagloomPageFeedByID(const base::Context& ctx, int64_t id) {
  return One<PagloomPageFeed>(*db_, ctx, kPagloomPageFeedByIDSql, {id});
}

base::Result<PagloomPageFeed> Queries::PagloomPageFeedByPageDataID(const base::Context& ctx,
                                                                   int64_t page_data_id) {
  return One<PagloomPageFeed>(*db_, ctx, kPagloomPageFeedByPageDataIDSql, {page_data_id});
}

base::Result<std::vector<PagloomPageFeed>> Queries::PagloomPageFeedsEnabled(
    const base::Context& ctx) {
  return Many<PagloomPageFeed>(*db_, ctx, kPagloomPageFeedsEnabledSql, {});
}

base::Result<std::vector<PagloomPageFeedsAllRow>> Queries::PagloomPageFeedsAll(
    const base::Context& ctx) {
  return Many<PagloomPageFeedsAllRow>(*db_, ctx, kPagloomPageFeedsAllSql, {});
}

base::Result<void> Queries::UpdatePagloomPageFeed(const base::Context& ctx,
                                                  const UpdatePagloomPageFeedParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomPageFeedSql, Args(params));
}

base::Result<void> Queries::UpdatePagloomPageFeedLastRefresh(
    const base::Context& ctx, const UpdatePagloomPageFeedLastRefreshParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomPageFeedLastRefreshSql, Args(params));
}

base::Result<void> Queries::DisablePagloomPageFeedsByPageDataID(const base::Context& ctx,
                                                                int64_t page_data_id) {
  return Exec(*db_, ctx, kDisablePagloomPageFeedsByPageDataIDSql, {page_data_id});
}

base::Result<void> Queries::SetAllPagloomPageFeedsEnabled(const base::Context& ctx, bool enabled) {
  return Exec(*db_, ctx, kSetAllPagloomPageFeedsEnabledSql, {enabled});
}

base::Result<void> Queries::DeletePagloomPageFeed(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kDeletePagloomPageFeedSql, {id});
}

base::Result<void> Queries::DeletePagloomPageFeedsByPageDataID(const base::Context& ctx,
                                                               int64_t page_data_id) {
  return Exec(*db_, ctx, kDeletePagloomPageFeedsByPageDataIDSql, {page_data_id});
}

// ---- query feeds ----

base::Result<int64_t> Queries::AddPagloomQueryFeed(const base::Context& ctx,
                                                   const AddPagloomQueryFeedParams& params) {
  return Id(*db_, ctx, kAddPagloomQueryFeedSql, Args(params));
}

base::Result<PagloomQueryFeed> Queries::PagloomQueryFeedByID(const base::Context& ctx, int64_t id) {
  return One<PagloomQueryFeed>(*db_, ctx, kPagloomQueryFeedByIDSql, {id});
}

base::Result<std::vector<PagloomQueryFeed>> Queries::PagloomQueryFeedsByPageFeedID(
    const base::Context& ctx, const PagloomQueryFeedsByPageFeedIDParams& params) {
  return Many<PagloomQueryFeed>(*db_, ctx, kPagloomQueryFeedsByPageFeedIDSql, Args(params));
}

base::Result<std::vector<PagloomRssQueriesByPageDataRow>> Queries::PagloomRssQueriesByPageData(
    const base::Context& ctx, int64_t page_data_id) {
  return Many<PagloomRssQueriesByPageDataRow>(*db_, ctx, kPagloomRssQueriesByPageDataSql,
                                              {page_data_id});
}

base::Result<std::vector<PagloomRssQueriesByPageDataUrlRow>>
Queries::PagloomRssQueriesByPageDataUrl(const base::Context& ctx,
                                        const PagloomRssQueriesByPageDataUrlParams& params) {
  return Many<PagloomRssQueriesByPageDataUrlRow>(*db_, ctx, kPagloomRssQueriesByPageDataUrlSql,
                                                 Args(params));
}

base::Result<void> Queries::DeletePagloomQueryFeeds(const base::Context& ctx,
                                                    int64_t page_feed_id) {
  return Exec(*db_, ctx, kDeletePagloomQueryFeedsSql, {page_feed_id});
}

base::Result<void> Queries::DeletePagloomQueryFeedsByPageDataID(const base::Context& ctx,
                                                                int64_t page_data_id) {
  return Exec(*db_, ctx, kDeletePagloomQueryFeedsByPageDataIDSql, {page_data_id});
}

}  // namespace bot::db::sqlc
