// Muted posts and checked posts of the Hushpost workflow.
#include "bot/db/sqlc/queries.h"
#include "bot/db/sqlc/query_sql.h"
#include "bot/db/sqlc/rows_internal.h"

namespace bot::db::sqlc {

// Args hands over Url, FirstLang, SecondLang, Profanities and EnglishWords in that order, and
// success yields no id.
base::Result<void> Queries::AddHushpost(const base::Context& ctx, const AddHushpostParams& params) {
  return internal::Exec(*db_, ctx, kAddHushpostSql, internal::Args(params));
}

base::Result<void> Queries::AddHushpostCheck(const base::Context& ctx,
                                             const AddHushpostCheckParams& params) {
  return internal::Exec(*db_, ctx, kAddHushpostCheckSql, internal::Args(params));
}

base::Result<base::OffsetTime> Queries::HushpostCheckByHash(const base::Context& ctx,
                                                            const std::string& hash) {
  // A hash without a stored check leaves here with base::ErrNoRows, which callers must tell apart
  // from a real failure.
  base::SqlRow row = TRY(db_->QueryRow(ctx, kHushpostCheckByHashSql, {hash}));
  base::OffsetTime date;
  // A value that does not convert to a time becomes an error, so the default date never reaches
  // the caller.
  TRY(internal::FromSql(row.at(0), date));
  return date;
}

}  // namespace bot::db::sqlc
