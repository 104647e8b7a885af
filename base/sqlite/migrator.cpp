#include "base/sqlite/migrator.h"

#include <set>

#include "base/format/format.h"

namespace base {

namespace {

std::string ColumnDefinition(const SqlColumn& column, bool adding) {
  std::string out = SqlIdentifier(column.name) + " " + column.type;
  switch (column.constraint) {
    case SqlColumn::kNullable:
      break;
    case SqlColumn::kNotNull:
      out += " NOT NULL";
      if (adding) out += column.type == "text" ? " DEFAULT ''" : " DEFAULT 0";
      break;
    case SqlColumn::kPrimaryKeyAutoIncrement:
      out += " PRIMARY KEY AUTOINCREMENT";
      break;
  }
  return out;
}

std::string CreateIndex(const SqlTable& table, const SqlIndex& index) {
  std::string out = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  out += SqlIdentifier(index.name) + " ON " + SqlIdentifier(table.name) + "(";
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) out += ',';
    out += SqlIdentifier(index.columns[i]);
  }
  return out + ")";
}

Result<void> MigrateTable(const Context& ctx, SqlExecutor& db, const SqlTable& table) {
  std::vector<SqlRow> found = TRY(db.Query(
      ctx, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?", {table.name}));
  if (found.empty()) {
    TRY(db.Exec(ctx, SqlCreateTable(table)));
  } else {
    // Add the columns the table lacks, in the described order.
    std::vector<SqlRow> columns =
        TRY(db.Query(ctx, "SELECT name FROM pragma_table_info(?)", {table.name}));
    std::set<std::string> have;
    for (const SqlRow& row : columns) have.insert(row[0].Text());
    for (const SqlColumn& column : table.columns) {
      if (have.count(column.name) > 0) continue;
      if (column.constraint == SqlColumn::kPrimaryKeyAutoIncrement) {
        return Errorf("%w: table %s lacks its primary key %s; it cannot be added", ErrSqlite,
                      table.name, column.name);
      }
      TRY(db.Exec(ctx, "ALTER TABLE " + SqlIdentifier(table.name) + " ADD COLUMN " +
                           ColumnDefinition(column, true)));
    }
  }
  for (const SqlIndex& index : table.indexes) {
    std::vector<SqlRow> exists = TRY(db.Query(
        ctx, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name = ?", {index.name}));
    if (exists.empty()) TRY(db.Exec(ctx, CreateIndex(table, index)));
  }
  return Ok();
}

}  // namespace

std::string SqlCreateTable(const SqlTable& table) {
  std::string out = "CREATE TABLE " + SqlIdentifier(table.name) + " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out += ',';
    out += ColumnDefinition(table.columns[i], false);
  }
  return out + ")";
}

Result<void> MigrateSql(const Context& ctx, SqlDb& db, std::span<const SqlTable> tables) {
  // One transaction for every table: the schema moves as a whole or not at
  // all, and a new file costs one commit (one sync) instead of one per
  // table.
  SqlTx tx = TRY(db.Begin(ctx));
  for (const SqlTable& table : tables) {
    Result<void> migrated = MigrateTable(ctx, tx, table);
    if (!migrated.ok()) return Errorf("migrate %s: %w", table.name, migrated.error());
  }
  TRY(tx.Commit());
  return Ok();
}

}  // namespace base
