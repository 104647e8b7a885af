// The cleanup: fourteen statements run in one transaction.
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/sqlc/rows_internal.h"

namespace bot::db::sqlc {

#define BOT_DB_CLEANUP_QUERY(Name)                             \
  base::Result<void> Queries::Name(const base::Context& ctx) { \
    return internal::Exec(*db_, ctx, k##Name##Sql);            \
  }
BOT_DB_CLEANUP_QUERY(CleanupPagloomQueryFeeds)
BOT_DB_CLEANUP_QUERY(CleanupPagloomPageFeeds)
BOT_DB_CLEANUP_QUERY(CleanupOrphanPagloomPreviews)
BOT_DB_CLEANUP_QUERY(CleanupOrphanPagloomQueries)
BOT_DB_CLEANUP_QUERY(CleanupOrphanPaglooms)
BOT_DB_CLEANUP_QUERY(CleanupDisabledPagloomPreviews)
BOT_DB_CLEANUP_QUERY(CleanupDisabledPagloomQueries)
BOT_DB_CLEANUP_QUERY(CleanupDisabledPaglooms)
BOT_DB_CLEANUP_QUERY(CleanupDisabledPagloomPageData)
BOT_DB_CLEANUP_QUERY(CleanupPaglooms)
BOT_DB_CLEANUP_QUERY(CleanupPagloomQueries)
BOT_DB_CLEANUP_QUERY(CleanupPagloomPreviews)
BOT_DB_CLEANUP_QUERY(CleanupHushposts)
BOT_DB_CLEANUP_QUERY(CleanupHushpostChecks)
#undef BOT_DB_CLEANUP_QUERY

std::span<const CleanupStep> CleanupSteps() {
  static constexpr CleanupStep kSteps[] = {
      {"CleanupPagloomQueryFeeds", &Queries::CleanupPagloomQueryFeeds},
      {"CleanupPagloomPageFeeds", &Queries::CleanupPagloomPageFeeds},
      {"CleanupOrphanPagloomPreviews", &Queries::CleanupOrphanPagloomPreviews},
      {"CleanupOrphanPagloomQueries", &Queries::CleanupOrphanPagloomQueries},
      {"CleanupOrphanPaglooms", &Queries::CleanupOrphanPaglooms},
      {"CleanupDisabledPagloomPreviews", &Queries::CleanupDisabledPagloomPreviews},
      {"CleanupDisabledPagloomQueries", &Queries::CleanupDisabledPagloomQueries},
      {"CleanupDisabledPaglooms", &Queries::CleanupDisabledPaglooms},
      {"CleanupDisabledPagloomPageData", &Queries::CleanupDisabledPagloomPageData},
      {"CleanupPaglooms", &Queries::CleanupPaglooms},
      {"CleanupPagloomQueries", &Queries::CleanupPagloomQueries},
      {"CleanupPagloomPreviews", &Queries::CleanupPagloomPreviews},
      {"CleanupHushposts", &Queries::CleanupHushposts},
      {"CleanupHushpostChecks", &Queries::CleanupHushpostChecks},
  };
  return kSteps;
}

base::Result<void> RunCleanup(const base::Context& ctx, base::SqlDb& db, const Queries& queries,
                              const std::function<void(size_t)>& after_step) {
  // Dropped without Commit, the transaction rolls back.
  base::SqlTx tx = TRY(db.Begin(ctx));
  Queries in_tx = queries.WithTx(&tx);
  std::span<const CleanupStep> steps = CleanupSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (base::Error err = ctx.Err()) return err;
    TRY((in_tx.*steps[i].query)(ctx));
    if (after_step) after_step(i);
  }
  TRY(tx.Commit());
  return base::Ok();
}

}  // namespace bot::db::sqlc
