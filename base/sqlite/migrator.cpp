#include "base/sqlite/migrator.h"

#include <map>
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
      if (adding && column.default_value.empty()) {
        out += column.type == "text" ? " DEFAULT ''" : " DEFAULT 0";
      }
      break;
    case SqlColumn::kPrimaryKeyAutoIncrement:
      out += " PRIMARY KEY AUTOINCREMENT";
      break;
    case SqlColumn::kPrimaryKey:
      out += " NOT NULL PRIMARY KEY";
      break;
  }
  if (!column.default_value.empty()) out += " DEFAULT " + column.default_value;
  return out;
}

// What the database holds before migrating: every table with its columns,
// and every index name.
struct Schema {
  std::map<std::string, std::set<std::string>, std::less<>> tables;
  std::set<std::string, std::less<>> indexes;
};

// Reads the schema in one statement, so a database that needs nothing
// costs one read however many tables it has.
Result<Schema> ReadSchema(const Context& ctx, SqlExecutor& db) {
  std::vector<SqlRow> rows =
      TRY(db.Query(ctx,
                   "SELECT m.type, m.name, c.name FROM sqlite_schema m "
                   "LEFT JOIN pragma_table_info(m.name) c ON m.type = 'table' "
                   "WHERE m.type IN ('table', 'index')"));
  Schema schema;
  for (const SqlRow& row : rows) {
    if (row[0].Text() == "index") {
      schema.indexes.insert(row[1].Text());
      continue;
    }
    std::set<std::string>& columns = schema.tables[row[1].Text()];
    if (!row[2].IsNull()) columns.insert(row[2].Text());
  }
  return schema;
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

Result<void> MigrateTable(const Context& ctx, SqlExecutor& db, const SqlTable& table,
                          Schema& schema) {
  auto found = schema.tables.find(table.name);
  if (found == schema.tables.end()) {
    TRY(db.Exec(ctx, SqlCreateTable(table)));
  } else {
    // Add the columns the table lacks, in the described order.
    const std::set<std::string>& have = found->second;
    for (const SqlColumn& column : table.columns) {
      if (have.count(column.name) > 0) continue;
      if (column.constraint == SqlColumn::kPrimaryKeyAutoIncrement ||
          column.constraint == SqlColumn::kPrimaryKey) {
        return Errorf("%w: table %s lacks its primary key %s; it cannot be added", ErrSqlite,
                      table.name, column.name);
      }
      TRY(db.Exec(ctx, "ALTER TABLE " + SqlIdentifier(table.name) + " ADD COLUMN " +
                           ColumnDefinition(column, true)));
    }
  }
  for (const SqlIndex& index : table.indexes) {
    if (schema.indexes.count(index.name) > 0) continue;
    TRY(db.Exec(ctx, CreateIndex(table, index)));
    schema.indexes.insert(index.name);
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
  Schema schema = TRY(ReadSchema(ctx, tx));
  for (const SqlTable& table : tables) {
    Result<void> migrated = MigrateTable(ctx, tx, table, schema);
    if (!migrated.ok()) return Errorf("migrate %s: %w", table.name, migrated.error());
  }
  TRY(tx.Commit());
  return Ok();
}

}  // namespace base
