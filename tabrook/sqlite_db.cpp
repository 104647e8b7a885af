/*
 * Builds and runs the viewer's SQL: listing tables, reading and exporting rows, changing them and
 * running typed statements. Database work goes through the access function given to New, which
 * lends a connection to a callback; results leave the callback through captured variables. Table
 * and column names are written as quoted identifiers and row values are bound, while a filter is
 * inserted as SQL text. Pages and exports read the schema first, because the sort column is
 * checked against it. Row changes share RunChange, and SQLite's constraint messages are reworded
 * by ConstraintError before they reach the caller.
 */
#include "tabrook/sqlite_db.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "base/format/format.h"
#include "base/text/trim.h"
#include "tabrook/csv_writer.h"

namespace tabrook {

namespace sqlite_db_detail {

// The ordering clause of a page or export, or an error for a sort column
// the table lacks. Both fields given, or no ordering.
base::Result<std::string> OrderBy(const std::vector<Column>& columns, std::string_view sort_column,
                                  std::string_view sort_direction) {
  if (sort_column.empty() || sort_direction.empty()) return std::string();
  // SQLite can take a double-quoted name it does not know as a string literal, and the rows would
  // then be sorted by a constant without any error. This check turns that into an error. The
  // comparison is exact, so "Name" does not stand for a column "name".
  bool known = std::any_of(columns.begin(), columns.end(),
                           [&](const Column& column) { return column.Name == sort_column; });
  if (!known) return base::Errorf("invalid sort column: %s", sort_column);
  // The direction is written into the statement: only the two words pass.
  std::string direction(sort_direction);
  // Any mix of case passes here, so "Desc" becomes DESC, while ParseDataQuery admits only the
  // lower-case words. The cast is needed because toupper is undefined for negative char values.
  for (char& c : direction) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (direction != "ASC" && direction != "DESC") {
    return base::Errorf("invalid sort direction: %s", sort_direction);
  }
  // The name has to be part of the statement, since a bound parameter would be a constant and
  // order nothing. For column n and "desc" the result is ORDER BY "n" DESC with a leading space,
  // ready to be appended.
  return " ORDER BY " + QuoteIdentifier(sort_column) + " " + direction;
}

// The filter in parentheses, closed on a line of its own: a line comment
// at its end stops at the line feed, and a block comment left open
// swallows the parenthesis and fails, so the ordering, LIMIT and OFFSET
// written after it always apply.
std::string WhereClause(std::string_view filter) {
  if (filter.empty()) return std::string();
  return " WHERE (" + std::string(filter) + "\n)";
}

// The one statement of `sql`; text after it (other than blanks and
// comments) is refused.
base::Result<base::SqlStatement> PrepareSingle(base::SqlDb& db, std::string_view sql) {
  // PrepareNext moves `sql`, which is this function's own view, past the statement it compiled. It
  // gives nothing when only blanks or comments are left.
  std::optional<base::SqlStatement> statement = TRY(db.PrepareNext(sql));
  if (!statement) return base::Error::New("empty statement");
  // What follows is compiled only to learn whether it is a statement, and is never run. "SELECT 1;
  // -- done" passes because a comment compiles to nothing, "SELECT 1; SELECT 2" is refused, and a
  // tail that does not compile returns its own error.
  if (!base::TrimSpace(sql).empty()) {
    std::string_view rest = sql;
    std::optional<base::SqlStatement> more = TRY(db.PrepareNext(rest));
    if (more) return base::Error::New("only one statement is allowed here");
  }
  return std::move(*statement);
}

// The value as the viewer hands it on: blobs become text of their bytes.
base::SqlValue Plain(base::SqlValue value) {
  // Only the kind changes, not the bytes. Afterwards the value is handled like any other text, as
  // in AppendValue.
  if (value.kind() == base::SqlValue::Kind::kBlob) return base::SqlValue(value.TakeText());
  return value;
}

// The fixed 8 makes values without text count as well, so many short rows also move toward the
// byte cap. A text of 5 bytes counts 13.
size_t ValueBytes(const base::SqlValue& value) { return value.Text().size() + 8; }

// The names are owned strings, so they stay usable in the result after the statement is gone.
std::vector<std::string> ColumnNames(const base::SqlStatement& statement) {
  std::vector<std::string> names;
  int count = statement.ColumnCount();
  names.reserve(count);
  for (int i = 0; i < count; ++i) names.push_back(statement.ColumnName(i));
  return names;
}

// Reads the rows of a statement that stepped to its first row already
// (`has_row`), within the result caps; `truncated` tells whether rows were
// left.
base::Result<void> ReadRows(const base::Context& ctx, base::SqlStatement& statement, bool has_row,
                            std::vector<base::SqlRow>& rows, bool& truncated) {
  size_t bytes = 0;
  while (has_row) {
    // Tested only while another row is waiting, so a result of exactly kMaxResultRows rows is not
    // marked as truncated. The byte cap is tested between rows: the row that crosses it is kept
    // whole. The flag is only ever set, never cleared, so callers pass a fresh one.
    if (rows.size() >= kMaxResultRows || bytes >= kMaxResultBytes) {
      truncated = true;
      return base::Ok();
    }
    base::SqlRow row = statement.Row();
    for (base::SqlValue& value : row) {
      bytes += ValueBytes(value);
      value = Plain(std::move(value));
    }
    rows.push_back(std::move(row));
    base::Result<bool> next = statement.Step(ctx);
    // Rows read before the failure stay in `rows`; callers return the error instead of the partial
    // result.
    if (!next.ok()) return base::Errorf("failed to scan row: %w", next.error());
    has_row = *next;
  }
  return base::Ok();
}

// The part of an SQLite constraint message after `marker`, without the
// " (code)" our SQLite layer appends.
std::optional<std::string> AfterMarker(std::string_view text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  if (!rest.empty() && rest.back() == ')') {
    // The last " (" is taken, so parentheses of a check expression survive: from "n > (1) (19)"
    // only " (19)" goes and "n > (1)" remains. The digits test keeps a closing parenthesis that
    // belongs to the detail itself from being cut off.
    size_t open = rest.rfind(" (");
    if (open != std::string_view::npos &&
        std::all_of(rest.begin() + open + 2, rest.end() - 1,
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      rest = rest.substr(0, open);
    }
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// The second piece of a "table.column" name: the column part.
std::optional<std::string> ColumnPart(const std::optional<std::string>& name) {
  // "t.name" gives "name". A detail without a dot, such as the index name SQLite reports for a
  // unique index on an expression, gives nothing, and ConstraintError falls back to its general
  // text.
  if (!name) return std::nullopt;
  size_t dot = name->find('.');
  if (dot == std::string::npos) return std::nullopt;
  size_t next = name->find('.', dot + 1);
  return name->substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
}

// Binds `values` in order; a value JSON cannot give (nested objects were
// refused earlier) never reaches here.
std::vector<base::SqlValue> Values(const ValueMap& map) {
  std::vector<base::SqlValue> values;
  values.reserve(map.size());
  // The order is that of iterating the map, the same in which the row functions write their
  // question marks. Both loops must keep walking the map alike, or values would land in the wrong
  // columns.
  for (const auto& [name, value] : map) values.push_back(value);
  return values;
}

// Runs one statement that changes rows; errors go through ConstraintError.
base::Result<void> RunChange(const DbAccess& access, const base::Context& ctx,
                             const std::string& sql, const std::vector<base::SqlValue>& args) {
  // The count that Run gives is not used, so a change that matches no row is a success. The
  // statement exists only inside the callback, while the connection is lent.
  base::Result<void> done = access([&](base::SqlDb& db) -> base::Result<void> {
    base::SqlStatement statement = TRY(PrepareSingle(db, sql));
    TRY(statement.Bind(args));
    TRY(statement.Run(ctx));
    return base::Ok();
  });
  if (!done.ok()) return ConstraintError(done.error());
  return base::Ok();
}

// Removes a leading "--" line comment (with its line feed) or "/*...*/"
// block comment, as long as one stands first.
std::string_view StripLeadingComments(std::string_view text) {
  // The loops let ReturnsRows see the first keyword: "-- a", a line feed and "SELECT 1" leave
  // "SELECT 1". A comment without an end is left standing, so no keyword is found behind it.
  text = base::TrimSpace(text);
  while (text.starts_with("--")) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    text = base::TrimSpace(text.substr(end + 1));
  }
  while (text.starts_with("/*")) {
    size_t end = text.find("*/");
    if (end == std::string_view::npos) break;
    text = base::TrimSpace(text.substr(end + 2));
  }
  return text;
}

}  // namespace sqlite_db_detail

using namespace sqlite_db_detail;

DbAccess DirectAccess(base::SqlDb* db) {
  // Only the pointer is captured, so the database must outlive the returned function and its
  // copies. The work runs at once, on the calling thread.
  return [db](const DbWork& work) { return work(*db); };
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    // Doubling keeps a quote inside the name from ending the identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<SQLiteDB> SQLiteDB::New(DbAccess access) {
  // Done before `access` is moved into the new layer, since a moved-from function can no longer be
  // called. A database that cannot answer fails here and not at the first request.
  base::Result<void> ping = access([](base::SqlDb& db) -> base::Result<void> {
    TRY(db.QueryRow(base::Background(), "SELECT 1"));
    return base::Ok();
  });
  if (!ping.ok()) return base::Errorf("failed to ping database: %w", ping.error());
  return SQLiteDB(std::move(access));
}

base::Result<std::vector<Table>> SQLiteDB::GetTables(const base::Context& ctx) const {
  std::vector<Table> tables;
  base::Result<void> done = access_([&](base::SqlDb& db) -> base::Result<void> {
    // Views are not listed. The name test leaves out SQLite's internal tables, such as
    // sqlite_sequence.
    base::Result<std::vector<base::SqlRow>> rows =
        db.Query(ctx,
                 "SELECT name, type FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                 "'sqlite_%' ORDER BY name");
    if (!rows.ok()) return base::Errorf("failed to query tables: %w", rows.error());
    // The rows belong to this callback, so their texts can be taken out instead of copied.
    for (base::SqlRow& row : *rows) tables.push_back({row[0].TakeText(), row[1].TakeText()});
    return base::Ok();
  });
  if (!done.ok()) return done.error();
  return tables;
}

namespace sqlite_db_detail {

// Columns covered alone by a unique index, whatever made the index.
base::Result<std::set<std::string>> UniqueColumns(base::SqlDb& db, const base::Context& ctx,
                                                  std::string_view table) {
  std::set<std::string> unique;
  std::vector<base::SqlRow> indexes =
      TRY(db.Query(ctx, "SELECT name, \"unique\" FROM pragma_index_list(?)", {std::string(table)}));
  for (const base::SqlRow& index : indexes) {
    if (index[1].Int() != 1) continue;
    base::Result<std::vector<base::SqlRow>> parts =
        db.Query(ctx, "SELECT name FROM pragma_index_info(?)", {index[0].Text()});
    // A count that cannot be made is skipped, not fatal.
    if (!parts.ok()) continue;
    // An index over several columns makes only their combination unique, so it is passed over:
    // with UNIQUE(a) and UNIQUE(b, c) the set holds just a. The name is NULL where the index
    // covers an expression instead of a column.
    if (parts->size() == 1 && !(*parts)[0][0].IsNull()) unique.insert((*parts)[0][0].Text());
  }
  return unique;
}

base::Result<std::vector<Column>> Schema(base::SqlDb& db, const base::Context& ctx,
                                         std::string_view table) {
  base::Result<std::vector<base::SqlRow>> rows =
      db.Query(ctx, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
               {std::string(table)});
  if (!rows.ok()) return base::Errorf("failed to get table schema: %w", rows.error());
  std::vector<Column> columns;
  columns.reserve(rows->size());
  for (base::SqlRow& row : *rows) {
    Column column;
    column.CID = row[0].Int();
    column.Name = row[1].TakeText();
    column.Type = row[2].TakeText();
    column.NotNull = row[3].Int() == 1;
    // SQLite reports the default as the SQL text of the declaration, so DEFAULT 'x' arrives with
    // its quotes.
    column.DefaultValue = row[4].OptionalText();
    column.PrimaryKey = row[5].Int() == 1;
    columns.push_back(std::move(column));
  }
  base::Result<std::set<std::string>> unique = UniqueColumns(db, ctx, table);
  if (!unique.ok()) return base::Errorf("failed to get unique constraints: %w", unique.error());
  for (Column& column : columns) column.Unique = unique->contains(column.Name);
  return columns;
}

}  // namespace sqlite_db_detail

base::Result<std::vector<Column>> SQLiteDB::GetTableSchema(const base::Context& ctx,
                                                           std::string_view table) const {
  std::vector<Column> columns;
  // The callback can return only success or an error, so the columns leave through the captured
  // variable, and the outer TRY passes a failure on.
  TRY(access_([&](base::SqlDb& db) -> base::Result<void> {
    columns = TRY(Schema(db, ctx, table));
    return base::Ok();
  }));
  return columns;
}

base::Result<TableData> SQLiteDB::GetTableData(const base::Context& ctx, std::string_view table,
                                               int64_t limit, int64_t offset,
                                               std::string_view sort_column,
                                               std::string_view sort_direction,
                                               std::string_view filter) const {
  TableData data;
  TRY(access_([&](base::SqlDb& db) -> base::Result<void> {
    data.Columns = TRY(Schema(db, ctx, table));
    const std::string quoted = QuoteIdentifier(table);
    const std::string where = WhereClause(filter);

    // The count of matching rows.
    {
      // Uses the same filter as the page but no LIMIT: with 250 matching rows, limit 100 and
      // offset 200, Total is 250 while the page holds at most 50 rows. The block destroys the
      // count statement, which was stepped only to its row and not to its end, before the page is
      // prepared.
      base::Result<base::SqlStatement> count =
          PrepareSingle(db, "SELECT COUNT(*) FROM " + quoted + where);
      if (!count.ok()) return base::Errorf("failed to get total row count: %w", count.error());
      base::Result<bool> row = count->Step(ctx);
      if (!row.ok()) return base::Errorf("failed to get total row count: %w", row.error());
      data.Total = *row ? count->Column(0).Int() : 0;
    }

    // The page.
    std::string order = TRY(OrderBy(data.Columns, sort_column, sort_direction));
    // The filter goes in as an argument, never as part of the format, so a percent sign in name
    // LIKE 'a%' stays as written. SQLite reads a negative limit as no limit, and then only the
    // caps in ReadRows bound the page.
    std::string sql = base::Sprintf("SELECT * FROM %s%s%s LIMIT %d OFFSET %d", quoted, where, order,
                                    limit, offset);
    base::Result<base::SqlStatement> page = PrepareSingle(db, sql);
    if (!page.ok()) return base::Errorf("failed to query table data: %w", page.error());
    base::Result<bool> first = page->Step(ctx);
    if (!first.ok()) return base::Errorf("failed to query table data: %w", first.error());
    // Read after the first step because SQLite may recompile the statement there if the schema has
    // changed, and SELECT * could then have other columns. The names are there for a page without
    // rows too.
    data.ResultColumns = ColumnNames(*page);
    return ReadRows(ctx, *page, *first, data.Rows, data.Truncated);
  }));
  return data;
}

base::Result<void> SQLiteDB::InsertRow(const base::Context& ctx, std::string_view table,
                                       const ValueMap& data) const {
  // Without columns the statement would read () VALUES (), which SQLite does not accept.
  if (data.empty()) return base::Error::New("no data provided");
  std::string names, marks;
  for (const auto& [name, value] : data) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    // Names cannot be bound, so they are quoted into the text and only the values become marks: id
    // and name give INSERT INTO "t" ("id", "name") VALUES (?, ?).
    names += QuoteIdentifier(name);
    marks += '?';
  }
  std::string sql =
      "INSERT INTO " + QuoteIdentifier(table) + " (" + names + ") VALUES (" + marks + ")";
  return RunChange(access_, ctx, sql, Values(data));
}

base::Result<void> SQLiteDB::UpdateRow(const base::Context& ctx, std::string_view table,
                                       const ValueMap& data, const ValueMap& where) const {
  if (data.empty()) return base::Error::New("no data provided");
  // Refused instead of leaving the condition out, which would update each row of the table.
  if (where.empty()) return base::Error::New("no where clause provided");
  std::string sets, tests;
  for (const auto& [name, value] : data) {
    if (!sets.empty()) sets += ", ";
    sets += QuoteIdentifier(name) + " = ?";
  }
  for (const auto& [name, value] : where) {
    if (!tests.empty()) tests += " AND ";
    tests += QuoteIdentifier(name) + " = ?";
  }
  // Marks are filled from left to right and SET comes before WHERE, so the new values must come
  // first. Setting n to 2 where id is 1 binds 2, then 1; the other way round it would set n to 1
  // in row 2.
  std::vector<base::SqlValue> args = Values(data);
  for (const auto& [name, value] : where) args.push_back(value);
  return RunChange(access_, ctx,
                   "UPDATE " + QuoteIdentifier(table) + " SET " + sets + " WHERE " + tests, args);
}

base::Result<void> SQLiteDB::DeleteRow(const base::Context& ctx, std::string_view table,
                                       const ValueMap& where) const {
  // As in UpdateRow, an empty condition is an error, because a DELETE without one empties the
  // table.
  if (where.empty()) return base::Error::New("no where clause provided");
  std::string tests;
  for (const auto& [name, value] : where) {
    // Conditions are joined by AND, so a row has to match every given column to be deleted.
    if (!tests.empty()) tests += " AND ";
    tests += QuoteIdentifier(name) + " = ?";
  }
  return RunChange(access_, ctx, "DELETE FROM " + QuoteIdentifier(table) + " WHERE " + tests,
                   Values(where));
}

bool ReturnsRows(std::string_view sql) {
  std::string upper(base::TrimSpace(sql));
  // Works on a copy, so keywords match in any case while the statement that runs keeps its own
  // spelling.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view text = StripLeadingComments(upper);
  if (text.starts_with("SELECT") || text.starts_with("WITH") || text.starts_with("EXPLAIN")) {
    return true;
  }
  return text.starts_with("PRAGMA") && (text.find("TABLE_INFO") != std::string_view::npos ||
                                        text.find("INDEX_LIST") != std::string_view::npos ||
                                        text.find("INDEX_INFO") != std::string_view::npos);
}

base::Result<SQLQueryResult> SQLiteDB::ExecuteSQL(const base::Context& ctx,
                                                  std::string_view sql) const {
  std::string_view text = base::TrimSpace(sql);
  if (text.empty()) return base::Error::New("empty SQL query");
  // SQLite would read only up to the NUL; refused before any statement runs.
  if (text.find('\0') != std::string_view::npos) {
    return base::Error::New("SQL text holds a NUL byte");
  }
  // Decided once, from the start of the text, and then applied to each statement in it. A text
  // that begins with INSERT therefore reports changed rows even if a SELECT follows.
  const bool rows_wanted = ReturnsRows(text);
  SQLQueryResult result;
  if (!rows_wanted) {
    // What a text of comments alone gives: nothing changed.
    result.Columns = {"rows_affected"};
    result.Rows = {{base::SqlValue(int64_t{0})}};
    result.RowCount = 1;
  }
  base::Result<void> done = access_([&](base::SqlDb& db) -> base::Result<void> {
    // Every statement of the text in order; the last one gives the result.
    std::string_view rest = text;
    while (true) {
      // A statement is compiled only after the one before it has run. That lets a CREATE TABLE be
      // followed by an INSERT into the new table, which could not be compiled earlier.
      std::optional<base::SqlStatement> statement = TRY(db.PrepareNext(rest));
      if (!statement) return base::Ok();
      if (!rows_wanted) {
        // Counts are not added up: after one statement that changes 3 rows and a last one that
        // changes 1, the result says 1.
        result = SQLQueryResult{};
        int64_t changed = TRY(statement->Run(ctx));
        result.Columns = {"rows_affected"};
        result.Rows = {{base::SqlValue(changed)}};
        result.RowCount = 1;
        result.RowsAffected = changed;
        continue;
      }
      // A fresh result is needed for each statement, because ReadRows counts the rows already in
      // the list toward its cap and never clears the truncated flag.
      result = SQLQueryResult{};
      bool has_row = TRY(statement->Step(ctx));
      result.Columns = ColumnNames(*statement);
      TRY(ReadRows(ctx, *statement, has_row, result.Rows, result.Truncated));
      // Counts the rows kept, so when the result is truncated it is less than the statement would
      // have given.
      result.RowCount = static_cast<int64_t>(result.Rows.size());
    }
  });
  if (!done.ok()) {
    if (rows_wanted) return base::Errorf("failed to execute query: %w", done.error());
    return ConstraintError(done.error());
  }
  return result;
}

base::Result<void> SQLiteDB::ExportTableCSV(const base::Context& ctx, std::string_view table,
                                            std::string_view sort_column,
                                            std::string_view sort_direction,
                                            std::string_view filter, CsvWriter& writer) const {
  return access_([&](base::SqlDb& db) -> base::Result<void> {
    std::vector<Column> columns = TRY(Schema(db, ctx, table));
    std::string order = TRY(OrderBy(columns, sort_column, sort_direction));
    base::Result<base::SqlStatement> query =
        PrepareSingle(db, "SELECT * FROM " + QuoteIdentifier(table) + WhereClause(filter) + order);
    if (!query.ok()) return base::Errorf("failed to query table data: %w", query.error());
    // The first step comes before any output, so a query that fails at once returns its error with
    // nothing written to the CSV.
    base::Result<bool> row = query->Step(ctx);
    if (!row.ok()) return base::Errorf("failed to query table data: %w", row.error());

    std::vector<std::string> names = ColumnNames(*query);
    for (const std::string& name : names) writer.Field(name);
    // The header is written even when no row follows, so an empty table exports as one record of
    // column names.
    if (base::Result<void> w = writer.EndRecord(); !w.ok()) {
      return base::Errorf("failed to write CSV header: %w", w.error());
    }
    std::string number;
    while (*row) {
      // One row is held at a time and ReadRows is not used, so its caps do not apply to exports.
      base::SqlRow values = query->Row();
      for (const base::SqlValue& value : values) {
        switch (value.kind()) {
          case base::SqlValue::Kind::kNull:
            // NULL and an empty text both become an empty field and cannot be told apart in the
            // CSV.
            writer.Field("");
            break;
          case base::SqlValue::Kind::kInt: {
            // The decimal form "%d" gives, without the formatter: exports
            // are mostly numbers.
            char digits[24];
            // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the 24 bytes
            // are always enough and `ec` needs no test.
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value.Int());
            writer.Field(std::string_view(digits, static_cast<size_t>(end - digits)));
            break;
          }
          case base::SqlValue::Kind::kFloat:
            number = base::FormatFloat(value.Float());  // "%v"
            // Field copies the text into the writer's buffer, so `number` can be reused for the
            // next real.
            writer.Field(number);
            break;
          default:
            writer.Field(value.Text());
        }
      }
      if (base::Result<void> w = writer.EndRecord(); !w.ok()) {
        return base::Errorf("failed to write CSV row: %w", w.error());
      }
      row = query->Step(ctx);
      if (!row.ok()) return base::Errorf("failed to scan row: %w", row.error());
    }
    // Sends the last partial chunk. Without it a table smaller than one chunk would never reach
    // the sink.
    return writer.Flush();
  });
}

base::Error ConstraintError(const base::Error& err) {
  const std::string& text = err.Message();
  // The message is searched, not compared, so text wrapped around it does not matter. The test
  // leaves out the space after the colon that AfterMarker looks for, so a message without a detail
  // still gets the general text below. With "t.name" as the detail, the answer names 'name'.
  if (text.find("UNIQUE constraint failed:") != std::string::npos) {
    if (std::optional<std::string> column =
            ColumnPart(AfterMarker(text, "UNIQUE constraint failed: "))) {
      return base::Errorf("The value for '%s' already exists. This field must be unique.", *column);
    }
    return base::Error::New("A unique constraint was violated. This value already exists.");
  }
  if (text.find("NOT NULL constraint failed:") != std::string::npos) {
    if (std::optional<std::string> column =
            ColumnPart(AfterMarker(text, "NOT NULL constraint failed: "))) {
      return base::Errorf("The field '%s' is required and cannot be empty.", *column);
    }
    return base::Error::New("A required field is missing.");
  }
  // SQLite's foreign key message names no table or column, so there is no detail to pull out.
  if (text.find("FOREIGN KEY constraint failed") != std::string::npos) {
    return base::Error::New(
        "This operation violates a foreign key constraint. The referenced record may not exist.");
  }
  if (text.find("CHECK constraint failed:") != std::string::npos) {
    // The detail is the name or the expression of the check, so it is shown whole: ColumnPart
    // would cut an expression such as n > 0.5 at its dot.
    if (std::optional<std::string> detail = AfterMarker(text, "CHECK constraint failed: ")) {
      return base::Errorf("The value violates a check constraint: %s", *detail);
    }
    return base::Error::New("The value violates a check constraint.");
  }
  // Other errors pass through unchanged, among them syntax errors and an ended context.
  return err;
}

}  // namespace tabrook
