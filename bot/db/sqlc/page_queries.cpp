// Page data and content queries.
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/sqlc/rows_internal.h"

namespace bot::db::sqlc {

using internal::Args;
using internal::Exec;
using internal::Id;
using internal::Many;
using internal::One;

// ---- page data ----

base::Result<int64_t> Queries::AddPagloomPageData(const base::Context& ctx,
                                                  const AddPagloomPageDataParams& params) {
  // The returned id is what content queries, layouts, previews and feeds take as their PageDataID,
  // so this insert comes first.
  return Id(*db_, ctx, kAddPagloomPageDataSql, Args(params));
}

// A disabled page gives base::ErrNoRows just like an unknown id, so a page switched off by the
// toggle can no longer be read this way.
base::Result<PagloomPageDatum> Queries::PagloomPageDataByID(const base::Context& ctx, int64_t id) {
  return One<PagloomPageDatum>(*db_, ctx, kPagloomPageDataByIDSql, {id});
}

base::Result<std::vector<PagloomPageDatum>> Queries::PagloomPageDataByHost(
    const base::Context& ctx, const std::string& hostname) {
  // An unknown host is not an error here but an empty vector, whereas
  // PagloomPageDataByHostShortest fails with base::ErrNoRows.
  return Many<PagloomPageDatum>(*db_, ctx, kPagloomPageDataByHostSql, {hostname});
}

// Of a host's enabled pages with URLs of 20 and 35 characters, the one with 20 is returned; if
// both have 20, the newer one is.
base::Result<PagloomPageDatum> Queries::PagloomPageDataByHostShortest(const base::Context& ctx,
                                                                      const std::string& hostname) {
  return One<PagloomPageDatum>(*db_, ctx, kPagloomPageDataByHostShortestSql, {hostname});
}

base::Result<std::vector<GalleryPageDataPartialsRow>> Queries::GalleryPageDataPartials(
    const base::Context& ctx) {
  return Many<GalleryPageDataPartialsRow>(*db_, ctx, kGalleryPageDataPartialsSql, {});
}

// The new state depends on the stored one, so calling this twice changes nothing in the end.
base::Result<void> Queries::TogglePagloomPageDataEnabled(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kTogglePagloomPageDataEnabledSql, {id});
}

base::Result<void> Queries::TogglePagloomPageDataRssOnly(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kTogglePagloomPageDataRssOnlySql, {id});
}

// Writes the given value whatever is stored, which makes it repeatable, unlike
// TogglePagloomPageDataRssOnly.
base::Result<void> Queries::UpdatePagloomPageDataRssOnly(
    const base::Context& ctx, const UpdatePagloomPageDataRssOnlyParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomPageDataRssOnlySql, Args(params));
}

base::Result<void> Queries::SetAllPagloomPageDataEnabled(const base::Context& ctx, bool enabled) {
  return Exec(*db_, ctx, kSetAllPagloomPageDataEnabledSql, {enabled});
}

// Delete the page's layouts, content queries and previews first, best through WithTx in one
// transaction: if this last step then fails, a rollback brings the children back.
base::Result<void> Queries::DeletePagloomPageData(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kDeletePagloomPageDataSql, {id});
}

// ---- content queries ----

base::Result<int64_t> Queries::AddPagloomQuery(const base::Context& ctx,
                                               const AddPagloomQueryParams& params) {
  // Stores the selector with its first script; merge, return and feed scripts arrive later through
  // the updates below.
  return Id(*db_, ctx, kAddPagloomQuerySql, Args(params));
}

base::Result<std::vector<PagloomQuery>> Queries::PagloomQueriesByPageDataID(
    const base::Context& ctx, int64_t page_data_id) {
  return Many<PagloomQuery>(*db_, ctx, kPagloomQueriesByPageDataIDSql, {page_data_id});
}

base::Result<std::vector<PagloomQueriesMissingRssRow>> Queries::PagloomQueriesMissingRss(
    const base::Context& ctx) {
  return Many<PagloomQueriesMissingRssRow>(*db_, ctx, kPagloomQueriesMissingRssSql, {});
}

// Rows are found by page and selector text, not by id, so duplicates of a selector all receive the
// script. A selector that matches no row is not reported.
base::Result<void> Queries::UpdatePagloomQueryJs(const base::Context& ctx,
                                                 const UpdatePagloomQueryJsParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomQueryJsSql, Args(params));
}

base::Result<void> Queries::UpdatePagloomQueryJsMergeFunc(
    const base::Context& ctx, const UpdatePagloomQueryJsMergeFuncParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomQueryJsMergeFuncSql, Args(params));
}

// Sets the feed script and its result together; UpdatePagloomQueryRssReturn replaces the result
// alone.
base::Result<void> Queries::UpdatePagloomQueryRss(const base::Context& ctx,
                                                  const UpdatePagloomQueryRssParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomQueryRssSql, Args(params));
}

base::Result<void> Queries::UpdatePagloomQueryRssReturn(
    const base::Context& ctx, const UpdatePagloomQueryRssReturnParams& params) {
  return Exec(*db_, ctx, kUpdatePagloomQueryRssReturnSql, Args(params));
}

// One-way, unlike the toggles: repeating it leaves the query disabled, and
// PagloomQueriesByPageDataID no longer lists it.
base::Result<void> Queries::DisablePagloomQuery(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kDisablePagloomQuerySql, {id});
}

// Takes the page data's id, not a query's, and clears one of the references that block
// DeletePagloomPageData.
base::Result<void> Queries::DeletePagloomQueriesByPageDataID(const base::Context& ctx,
                                                             int64_t page_data_id) {
  return Exec(*db_, ctx, kDeletePagloomQueriesByPageDataIDSql, {page_data_id});
}

}  // namespace bot::db::sqlc
