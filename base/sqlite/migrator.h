#pragma once
// A migrator that brings a database up to a list of table descriptions: it
// creates missing tables, adds missing columns and creates missing indexes.
// It never drops or changes anything that exists.
//
//   base::SqlTable prompts{"prompts",
//                          {{"id", "integer", base::SqlColumn::kPrimaryKeyAutoIncrement},
//                           {"session_id", "text", base::SqlColumn::kNotNull}},
//                          {{"session", {"session_id"}}}};
//   TRY(base::MigrateSql(ctx, db, {prompts}));
//
// A table's foreign keys are made with the table; a table that exists keeps
// the ones it has.
//
// A NOT NULL column added to an existing table without a default of its own
// gets the zero value of its type ('' for text, 0 otherwise), since SQLite
// cannot add a NOT NULL column without one; the rows already there take
// that value.
#include <span>
#include <string>
#include <vector>

#include "base/sqlite/sqlite.h"

namespace base {

struct SqlColumn {
  // kPrimaryKey: a key of any type, NOT NULL (SQLite would let a NULL into a
  // key that is not an integer).
  enum Constraint { kNullable, kNotNull, kPrimaryKeyAutoIncrement, kPrimaryKey };
  std::string name;
  std::string type;  // "text", "integer", "datetime", "real", "blob", "boolean", "numeric"
  Constraint constraint = kNullable;
  // An SQL literal ("true", "0", "'x'"), a constant of the program; empty
  // for none.
  std::string default_value;
};

struct SqlIndex {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

// A reference from columns of this table to a key of another.
struct SqlForeignKey {
  std::string name;  // the constraint's name
  std::vector<std::string> columns;
  std::string table;
  std::vector<std::string> references;  // the other table's columns, in the same order
};

struct SqlTable {
  std::string name;
  std::vector<SqlColumn> columns;
  std::vector<SqlIndex> indexes;
  // A key over several columns (each listed NOT NULL); empty for none.
  std::vector<std::string> primary_key;
  // Written when the table is created; SQLite cannot add them later.
  std::vector<SqlForeignKey> foreign_keys;
  // The rows are kept in the order of the primary key itself (which the
  // table must have), with no second index for it.
  bool without_rowid = false;
};

// The CREATE TABLE statement of a description.
std::string SqlCreateTable(const SqlTable& table);

// Migrates the tables in order, each in a transaction of its own, so a
// failure keeps the tables already done.
Result<void> MigrateSql(const Context& ctx, SqlDb& db, std::span<const SqlTable> tables);

}  // namespace base
