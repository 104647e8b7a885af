// Layouts and previews.
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/sqlc/rows_internal.h"

namespace bot::db::sqlc {

using internal::Args;
using internal::Exec;
using internal::Id;
using internal::Many;
using internal::One;

// ---- layouts ----

base::Result<int64_t> Queries::AddPagloom(const base::Context& ctx,
                                          const AddPagloomParams& params) {
  // Args lists the values in the order of the parameter record's fields, so Url goes last here
  // although Pagloom has it before GenData.
  return Id(*db_, ctx, kAddPagloomSql, Args(params));
}

base::Result<Pagloom> Queries::PagloomByID(const base::Context& ctx, int64_t id) {
  return One<Pagloom>(*db_, ctx, kPagloomByIDSql, {id});
}

base::Result<std::vector<Pagloom>> Queries::FullPagloomsByPageDataID(const base::Context& ctx,
                                                                     int64_t page_data_id) {
  // A page without matching layouts gives an empty vector, not base::ErrNoRows; that error belongs
  // to the single-row reads through One.
  return Many<Pagloom>(*db_, ctx, kFullPagloomsByPageDataIDSql, {page_data_id});
}

base::Result<std::vector<GalleryPagloomsRow>> Queries::GalleryPaglooms(const base::Context& ctx) {
  return Many<GalleryPagloomsRow>(*db_, ctx, kGalleryPagloomsSql, {});
}

// Flips the stored state, so a second call undoes the first and a blind retry can restore the old
// value. Exec reports no row count, so an id that matches nothing looks like success.
base::Result<void> Queries::TogglePagloomEnabled(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kTogglePagloomEnabledSql, {id});
}

// Takes the target state and no page id, so the call cannot be limited to one page; repeating it
// with the same value changes nothing more.
base::Result<void> Queries::SetAllPagloomsEnabled(const base::Context& ctx, bool enabled) {
  return Exec(*db_, ctx, kSetAllPagloomsEnabledSql, {enabled});
}

base::Result<void> Queries::DeletePagloom(const base::Context& ctx, int64_t id) {
  return Exec(*db_, ctx, kDeletePagloomSql, {id});
}

// Run this before DeletePagloomPageData for the same page, since layouts that still refer to the
// page data make that delete fail in a seeded database.
base::Result<void> Queries::DeletePagloomsByPageDataID(const base::Context& ctx,
                                                       int64_t page_data_id) {
  return Exec(*db_, ctx, kDeletePagloomsByPageDataIDSql, {page_data_id});
}

// ---- previews ----

base::Result<int64_t> Queries::AddPagloomPreview(const base::Context& ctx,
                                                 const AddPagloomPreviewParams& params) {
  return Id(*db_, ctx, kAddPagloomPreviewSql, Args(params));
}

base::Result<PagloomPreview> Queries::PreviewById(const base::Context& ctx, int64_t id) {
  return One<PagloomPreview>(*db_, ctx, kPreviewByIdSql, {id});
}

// Takes the page data's id, not a preview's; PreviewById is the read that takes the latter.
base::Result<PagloomPreview> Queries::LatestPreview(const base::Context& ctx,
                                                    int64_t page_data_id) {
  return One<PagloomPreview>(*db_, ctx, kLatestPreviewSql, {page_data_id});
}

// Two keys are needed, so they come as a record, with TemplateUrl bound before PageDataID.
base::Result<PagloomPreview> Queries::LatestPreviewForTempl(
    const base::Context& ctx, const LatestPreviewForTemplParams& params) {
  return One<PagloomPreview>(*db_, ctx, kLatestPreviewForTemplSql, Args(params));
}

base::Result<PagloomPreview> Queries::OldestPreviewHost(const base::Context& ctx,
                                                        const std::string& hostname) {
  return One<PagloomPreview>(*db_, ctx, kOldestPreviewHostSql, {hostname});
}

base::Result<PagloomPreview> Queries::OldestPreviewTemplate(const base::Context& ctx,
                                                            const std::string& template_url) {
  return One<PagloomPreview>(*db_, ctx, kOldestPreviewTemplateSql, {template_url});
}

// Two enabled previews of one host in one template yield a single entry, the older one; the same
// host in a second template adds another entry.
base::Result<std::vector<PagloomPreview>> Queries::PreviewsByHostTemplate(
    const base::Context& ctx) {
  return Many<PagloomPreview>(*db_, ctx, kPreviewsByHostTemplateSql, {});
}

base::Result<void> Queries::DeletePagloomPreviews(const base::Context& ctx) {
  // The statement has no placeholders, so no argument list is passed, and nothing narrows the call
  // to one page or host.
  return Exec(*db_, ctx, kDeletePagloomPreviewsSql);
}

// Both parts of the pair are bound, the host first; both are text, so swapped values would compile
// and simply match the wrong rows or none.
base::Result<void> Queries::DeletePagloomPreviewsByHostTemplate(
    const base::Context& ctx, const DeletePagloomPreviewsByHostTemplateParams& params) {
  return Exec(*db_, ctx, kDeletePagloomPreviewsByHostTemplateSql, Args(params));
}

base::Result<void> Queries::DeletePagloomPreviewsByPageDataID(const base::Context& ctx,
                                                              int64_t page_data_id) {
  return Exec(*db_, ctx, kDeletePagloomPreviewsByPageDataIDSql, {page_data_id});
}

}  // namespace bot::db::sqlc
