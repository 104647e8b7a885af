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

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string out = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += SqlIdentifier(columns[i]);
  }
  return out + ")";
}

std::string CreateIndex(const SqlTable& table, const SqlIndex& index) {
  std::string out = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  return out + SqlIdentifier(index.name) + " ON " + SqlIdentifier(table.name) +
         ColumnList(index.columns);
}

// The tables and indexes the database holds before migrating.
struct Schema {
  std::set<std::string, std::less<>> tables;
  std::set<std::string, std::less<>> indexes;
};

// Reads the names in one statement; columns are then looked up in the
// schema SQLite loaded for it, so a database that needs nothing costs about
// what opening it and reading sqlite_schema costs.
Result<Schema> ReadSchema(const Context& ctx, SqlExecutor& db) {
  std::vector<SqlRow> rows =
      TRY(db.Query(ctx, "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'index')"));
  Schema schema;
  for (const SqlRow& row : rows) {
    (row[0].Text() == "index" ? schema.indexes : schema.tables).insert(row[1].Text());
  }
  return schema;
}

Result<void> MigrateTable(const Context& ctx, SqlDb& db, SqlExecutor& tx, const SqlTable& table,
                          Schema& schema) {
  if (schema.tables.count(table.name) == 0) {
    TRY(tx.Exec(ctx, SqlCreateTable(table)));
    schema.tables.insert(table.name);
  } else {
    // Add the columns the table lacks, in the described order.
    for (const SqlColumn& column : table.columns) {
      if (TRY(db.HasColumn(table.name, column.name))) continue;
      if (column.constraint == SqlColumn::kPrimaryKeyAutoIncrement ||
          column.constraint == SqlColumn::kPrimaryKey) {
        return Errorf("%w: table %s lacks its primary key %s; it cannot be added", ErrSqlite,
                      table.name, column.name);
      }
      TRY(tx.Exec(ctx, "ALTER TABLE " + SqlIdentifier(table.name) + " ADD COLUMN " +
                           ColumnDefinition(column, true)));
    }
  }
  for (const SqlIndex& index : table.indexes) {
    if (schema.indexes.count(index.name) > 0) continue;
    TRY(tx.Exec(ctx, CreateIndex(table, index)));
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
  if (!table.primary_key.empty()) out += ",PRIMARY KEY " + ColumnList(table.primary_key);
  for (const SqlForeignKey& key : table.foreign_keys) {
    out += ",CONSTRAINT " + SqlIdentifier(key.name) + " FOREIGN KEY " + ColumnList(key.columns) +
           " REFERENCES " + SqlIdentifier(key.table) + ColumnList(key.references);
  }
  return out + (table.without_rowid ? ") WITHOUT ROWID" : ")");
}

Result<void> MigrateSql(const Context& ctx, SqlDb& db, std::span<const SqlTable> tables) {
  // One transaction for every table: the schema moves as a whole or not at
  // all, and a new file costs one commit (one sync) instead of one per
  // table.
  SqlTx tx = TRY(db.Begin(ctx));
  Schema schema = TRY(ReadSchema(ctx, tx));
  for (const SqlTable& table : tables) {
    Result<void> migrated = MigrateTable(ctx, db, tx, table, schema);
    if (!migrated.ok()) return Errorf("migrate %s: %w", table.name, migrated.error());
  }
  TRY(tx.Commit());
  return Ok();
}

}  // namespace base
