/*
 * Runs the fixed SQL statements through one executor and turns the returned rows into records by
 * column position. The column order in each SELECT must therefore match the indexes used here. TRY
 * hands an executor's error to the caller unchanged.
 */
#include "vantic/agent_llm/queries.h"

#include "base/format/format.h"

namespace vantic::agent_llm {

// Gives a separate handle on the transaction; this one keeps its own executor.
Queries Queries::WithTx(base::SqlTx* tx) const { return Queries(tx); }

base::Result<int64_t> Queries::AddCharacter(const base::Context& ctx, const std::string& result) {
  base::SqlRow row = TRY(db_->QueryRow(ctx, kAddCharacterSql, {result}));
  // The insert ends in RETURNING id, so the new row's id is column 0.
  return row.at(0).Int();
}

base::Result<int64_t> Queries::AddResource(const base::Context& ctx,
                                           const AddResourceParams& params) {
  base::SqlRow row = TRY(db_->QueryRow(ctx, kAddResourceSql, {params.Key, params.Value}));
  return row.at(0).Int();
}

base::Result<void> Queries::DeleteAllCharacter(const base::Context& ctx) {
  TRY(db_->Exec(ctx, kDeleteAllCharacterSql));
  return base::Ok();
}

base::Result<void> Queries::DeleteAllResources(const base::Context& ctx) {
  TRY(db_->Exec(ctx, kDeleteAllResourcesSql));
  return base::Ok();
}

base::Result<Character> Queries::GetCharacter(const base::Context& ctx) {
  base::SqlRow row = TRY(db_->QueryRow(ctx, kGetCharacterSql));
  // Checked before indexing, since both columns are read below.
  if (row.size() < 2) return base::Errorf("GetCharacter: %d columns, want 2", row.size());
  return Character{.ID = row[0].Int(), .Result = row[1].Text()};
}

base::Result<std::vector<Resource>> Queries::GetResources(const base::Context& ctx) {
  std::vector<base::SqlRow> rows = TRY(db_->Query(ctx, kGetResourcesSql));
  std::vector<Resource> out;
  out.reserve(rows.size());
  for (const base::SqlRow& row : rows) {
    // One short row fails the whole read; no partial list is returned.
    if (row.size() < 3) return base::Errorf("GetResources: %d columns, want 3", row.size());
    out.push_back(Resource{.ID = row[0].Int(), .Key = row[1].Text(), .Value = row[2].Text()});
  }
  return out;
}

}  // namespace vantic::agent_llm
