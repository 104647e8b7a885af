#pragma once
// The viewer's database layer: lists the tables of one SQLite database,
// reads a table page by page with sorting and a filter, changes, adds and
// deletes rows, runs typed statements and writes a table as CSV. Results
// are plain records; the REST API (api.h) writes them as JSON.
//
//   tabrook::SQLiteDB layer = TRY(tabrook::SQLiteDB::New(tabrook::DirectAccess(&db)));
//   tabrook::TableData page =
//       TRY(layer.GetTableData(ctx, "users", 100, 0, "name", "asc", "id > 5"));
//
// Names from callers (tables, columns) and index names read from the
// database are written as quoted identifiers; values are always bound. The
// filter is an SQL condition typed by the user and is inserted after WHERE
// as it stands, in parentheses: it is the viewer's purpose to run the
// user's SQL, and the API lets only the user's own browser reach it. A
// comment in a filter ends within it, so the ordering and paging always
// apply, and text after the first statement of a filter is refused, so a
// filter never smuggles a second statement in.
//
// The layer holds no locks and no per-request state; every operation runs
// through the DbAccess, which hands it the caller's open handle (the agent
// keeps using that handle meanwhile; base::SqlDb serialises the two).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/sqlite/sqlite.h"

namespace tabrook {

class CsvWriter;

// Rows a page or a typed statement returns at most; past it the result is
// cut and marked truncated. A browser shows a few hundred rows at a time,
// and a larger answer only costs the agent memory.
inline constexpr size_t kMaxResultRows = 10'000;
// Bytes of values a page or a typed statement returns at most, for the
// same reason (a few rows of large blobs); past it the result is cut.
inline constexpr size_t kMaxResultBytes = 64 << 20;

// Runs `work` with the open database handle, or fails when the database is
// not open now (the agent may close and reopen its databases while a viewer
// keeps serving).
using DbWork = std::function<base::Result<void>(base::SqlDb& db)>;
using DbAccess = std::function<base::Result<void>(const DbWork& work)>;
// Access to a handle that stays open while the viewer serves.
DbAccess DirectAccess(base::SqlDb* db);

// A value read from or written to the database. Blobs come back as text of
// the same bytes.
using Value = base::SqlValue;
// Column name to value, in name order.
using ValueMap = std::map<std::string, Value, std::less<>>;

struct Table {
  std::string Name;
  std::string Type;  // always "table"
};

struct Column {
  int64_t CID = 0;
  std::string Name;
  std::string Type;  // as declared; may be empty
  bool NotNull = false;
  std::optional<std::string> DefaultValue;  // the default's SQL text
  bool PrimaryKey = false;                  // the first (or only) column of the primary key
  bool Unique = false;                      // a unique index covers this column alone
};

// One page of a table. Each row holds the values of ResultColumns in order;
// the API writes it as an object keyed by those names.
struct TableData {
  std::vector<Column> Columns;
  std::vector<std::string> ResultColumns;
  std::vector<base::SqlRow> Rows;
  int64_t Total = 0;  // rows matching the filter, over all pages
  bool Truncated = false;
};

struct SQLQueryResult {
  std::vector<std::string> Columns;
  std::vector<base::SqlRow> Rows;
  int64_t RowCount = 0;
  int64_t RowsAffected = 0;
  bool Truncated = false;
};

class SQLiteDB {
 public:
  // Pings the database through `access`: "failed to ping database: %w".
  static base::Result<SQLiteDB> New(DbAccess access);

  // The name the API reports for the database.
  const std::string& Filename() const { return filename_; }

  base::Result<std::vector<Table>> GetTables(const base::Context& ctx) const;
  // An unknown table gives no columns and no error.
  base::Result<std::vector<Column>> GetTableSchema(const base::Context& ctx,
                                                   std::string_view table) const;
  // `sort_direction` is "", "asc" or "desc"; both sort fields must be given
  // for an ordering. A negative limit reads to the end (capped as above).
  base::Result<TableData> GetTableData(const base::Context& ctx, std::string_view table,
                                       int64_t limit, int64_t offset, std::string_view sort_column,
                                       std::string_view sort_direction,
                                       std::string_view filter) const;
  base::Result<void> InsertRow(const base::Context& ctx, std::string_view table,
                               const ValueMap& data) const;
  base::Result<void> UpdateRow(const base::Context& ctx, std::string_view table,
                               const ValueMap& data, const ValueMap& where) const;
  base::Result<void> DeleteRow(const base::Context& ctx, std::string_view table,
                               const ValueMap& where) const;
  // Runs every statement of `sql`; the result is the last one's.
  base::Result<SQLQueryResult> ExecuteSQL(const base::Context& ctx, std::string_view sql) const;
  // Writes the header and every row, streaming: rows are read one at a
  // time and handed to the writer, never held all at once.
  base::Result<void> ExportTableCSV(const base::Context& ctx, std::string_view table,
                                    std::string_view sort_column, std::string_view sort_direction,
                                    std::string_view filter, CsvWriter& writer) const;

 private:
  explicit SQLiteDB(DbAccess access) : access_(std::move(access)) {}

  DbAccess access_;
  std::string filename_ = "embed";
};

// A quoted SQL identifier: in double quotes, each double quote doubled.
std::string QuoteIdentifier(std::string_view name);
// Whether a typed statement returns rows (its text, comments stripped from
// the front, begins with SELECT, WITH or EXPLAIN, or is a PRAGMA naming
// TABLE_INFO, INDEX_LIST or INDEX_INFO).
bool ReturnsRows(std::string_view sql);
// A constraint failure of the database as a message for the user; other
// errors unchanged.
base::Error ConstraintError(const base::Error& err);

}  // namespace tabrook
