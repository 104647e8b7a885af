/*
 * Reads the stored SQL from SQLite's own catalogue row by row and joins it into one text. A failed
 * Prepare or Bind returns its error, whereas a failed Step only ends the loop.
 */
#include "vantic/shared/sqlite_schema.h"

#include "base/format/format.h"

namespace vantic::shared {

base::Result<std::string> GetSQLiteSchema(const base::Context& ctx, base::SqlDb& db) {
  // Sorting by name makes the text independent of the order in which objects were created.
  base::SqlStatement statement = TRY(db.Prepare(
      "SELECT sql FROM sqlite_schema WHERE type IN ('table', 'index', 'trigger', 'view') "
      "AND name NOT LIKE 'sqlite_%' AND sql IS NOT NULL ORDER BY name"));
  TRY(statement.Bind({}));
  std::string schema;
  while (true) {
    base::Result<bool> row = statement.Step(ctx);
    // An error that ends the rows early keeps what was read so far.
    if (!row.ok() || !*row) break;
    base::SqlValue sql = statement.Column(0);
    if (sql.kind() != base::SqlValue::Kind::kText) {
      return base::Errorf("%w: schema row is not text", base::ErrSqlite);
    }
    for (char c : sql.Text()) {
      if (c != '`') schema += c;
    }
    schema += ";\n";
  }
  return schema;
}

}  // namespace vantic::shared
