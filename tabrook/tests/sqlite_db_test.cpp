/*
 * Runs the viewer's SQLite layer against database files made by the sqlite3 program, so the
 * starting data does not come from the code under test. A typical test builds a ViewerDb from SQL
 * text, calls its layer, and compares rows, counts and the start of error messages with a table of
 * cases. Where the cases share one fixture, a change made by one is seen by the next, so their
 * order matters. The last two tests need no file: one gives the layer a failing access function,
 * the other calls free functions on SQL text.
 */
#include "tabrook/sqlite_db.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "tabrook/csv_writer.h"
#include "tabrook/tests/viewer_fixture.h"

namespace tabrook {
namespace {

using base::SqlValue;
using testing::ViewerDb;

// Joins name and type so that one vector comparison checks both, along with the order and the
// number of tables.
std::vector<std::string> Names(const std::vector<Table>& tables) {
  std::vector<std::string> names;
  for (const Table& table : tables) names.push_back(table.Name + ":" + table.Type);
  return names;
}

TEST(ViewerLayer, ListsTablesButNotSqliteLikeNames) {
  struct Case {
    std::string schema;
    std::vector<std::string> want;
  };
  // The first list shows two rules: b is created before a but listed after it, and the view v is
  // left out. In the last schema ANALYZE adds SQLite's own table sqlite_stat1, which must stay
  // hidden, while sqlit is too short to match the hidden prefix and stays visible.
  for (const Case& c : std::initializer_list<Case>{
           {"", {}},
           {"CREATE TABLE b (x); CREATE TABLE a (x); CREATE VIEW v AS SELECT 1;",
            {"a:table", "b:table"}},
           // LIKE's underscore matches one character: sqliteX is hidden too.
           {"CREATE TABLE sqliteX (x); CREATE TABLE sqlit (x); CREATE TABLE t (x);"
            "INSERT INTO t VALUES (1); CREATE INDEX tx ON t(x); ANALYZE;",
            {"sqlit:table", "t:table"}},
       }) {
    SCOPED_TRACE(c.schema);
    // A new database for each case, so tables of one schema cannot show up in the list of the
    // next.
    ViewerDb fixture(c.schema);
    EXPECT_EQ(Names(MUST(fixture.layer().GetTables(base::Background()))), c.want);
  }
}

TEST(ViewerLayer, SchemaReportsKeysDefaultsAndSingleColumnUniqueness) {
  ViewerDb fixture(
      "CREATE TABLE pair (a INTEGER, b TEXT NOT NULL DEFAULT 'x', c, PRIMARY KEY (a, b));"
      "CREATE UNIQUE INDEX pair_bc ON pair(b, c);"
      "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, code TEXT, n REAL DEFAULT "
      "1.5);"
      "CREATE TABLE tk (code TEXT PRIMARY KEY);");
  struct Want {
    int64_t cid;
    // The type is the declared one, and is empty when the column declares none, as for c in pair.
    std::string name, type;
    bool not_null;
    // The default is kept as SQL source text, so a text default keeps its quotes ('x') and a
    // number is the string 1.5. nullopt means that no default was declared.
    std::optional<std::string> default_value;
    bool primary_key, unique;
  };
  auto check = [&](std::string_view table, const std::vector<Want>& want) {
    SCOPED_TRACE(table);
    std::vector<Column> columns = MUST(fixture.layer().GetTableSchema(base::Background(), table));
    // A fatal check here leaves only the lambda, not the test, so the later tables are still
    // checked. It must come before the loop, which indexes columns by the size of want.
    ASSERT_EQ(columns.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].name);
      EXPECT_EQ(columns[i].CID, want[i].cid);
      EXPECT_EQ(columns[i].Name, want[i].name);
      EXPECT_EQ(columns[i].Type, want[i].type);
      EXPECT_EQ(columns[i].NotNull, want[i].not_null);
      EXPECT_EQ(columns[i].DefaultValue, want[i].default_value);
      EXPECT_EQ(columns[i].PrimaryKey, want[i].primary_key);
      EXPECT_EQ(columns[i].Unique, want[i].unique);
    }
  };
  // Only the first column of a composite key is marked; a unique index
  // over two columns makes neither unique.
  check("pair", {{0, "a", "INTEGER", false, std::nullopt, true, false},
                 {1, "b", "TEXT", true, "'x'", false, false},
                 {2, "c", "", false, std::nullopt, false, false}});
  // An INTEGER PRIMARY KEY is the rowid itself and has no index behind it, so id is reported as a
  // key but not as unique. The UNIQUE on email does create an index over that one column.
  check("users", {{0, "id", "INTEGER", false, std::nullopt, true, false},
                  {1, "email", "TEXT", false, std::nullopt, false, true},
                  {2, "code", "TEXT", false, std::nullopt, false, false},
                  {3, "n", "REAL", false, "1.5", false, false}});
  // A key that is no integer key has an index of its own.
  check("tk", {{0, "code", "TEXT", false, std::nullopt, true, true}});
  // A name that is no table: no columns, no error; one needing quotes works.
  EXPECT_TRUE(MUST(fixture.layer().GetTableSchema(base::Background(), "nope")).empty());
}

TEST(ViewerLayer, PagesCountSortAndFilter) {
  // Twelve rows whose names run against their ids: id 1 gets n12 and id 12 gets n01. Sorting by
  // name therefore gives 12, 11, 10, which cannot be mistaken for the default order. The two-digit
  // padding keeps text order equal to number order.
  ViewerDb fixture(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)"
      " INSERT INTO t SELECT i, printf('n%02d', 13 - i) FROM n;");
  struct Case {
    std::string name;
    int64_t limit, offset;
    std::string sort, direction, filter;
    std::vector<int64_t> ids;
    // Counts the rows that match the filter, before limit and offset apply: with id > 5 it is 7
    // even when the page holds 2 rows.
    int64_t total;
    // The start of the expected message, or empty when the call must succeed. A prefix is enough
    // because SQLite's own wording may follow it.
    std::string error;
  };
  // A sort column must match a real column name exactly, while the direction may be in either
  // case; a column without a direction leaves the default order. The filter is placed inside
  // parentheses, which is why "1; DELETE FROM t" already fails at the semicolon. The last case
  // balances the parentheses, so its parts would parse as separate statements, and it is refused
  // by the rule of one statement instead. The filter is used first by the row count, so a bad one
  // is reported with the count's prefix.
  for (const Case& c : std::initializer_list<Case>{
           {"first page", 3, 0, "", "", "", {1, 2, 3}, 12, ""},
           {"offset", 2, 10, "", "", "", {11, 12}, 12, ""},
           {"sorted by name", 3, 0, "name", "asc", "", {12, 11, 10}, 12, ""},
           {"descending", 2, 0, "id", "desc", "", {12, 11}, 12, ""},
           {"filter", 100, 0, "", "", "id > 5", {6, 7, 8, 9, 10, 11, 12}, 7, ""},
           {"filter and page", 2, 1, "id", "desc", "id > 5", {11, 10}, 7, ""},
           {"column without direction", 2, 0, "name", "", "", {1, 2}, 12, ""},
           {"negative limit reads all", -1, 10, "", "", "", {11, 12}, 12, ""},
           {"negative offset is none", 1, -3, "", "", "", {1}, 12, ""},
           {"case of the sort column counts",
            2,
            0,
            "Name",
            "asc",
            "",
            {},
            0,
            "invalid sort column: Name"},
           {"upper-case direction", 2, 0, "id", "DESC", "", {12, 11}, 12, ""},
           {"direction other than asc or desc",
            2,
            0,
            "id",
            "asc LIMIT 1 --",
            "",
            {},
            0,
            "invalid sort direction: asc LIMIT 1 --"},
           {"bad filter", 2, 0, "", "", "nope >", {}, 0, "failed to get total row count: "},
           // Comments in a filter end within it: sorting and paging still apply.
           {"filter ending in a line comment",
            2,
            1,
            "id",
            "desc",
            "id > 5 -- over five",
            {11, 10},
            7,
            ""},
           {"filter of two conditions", 2, 0, "id", "desc", "id < 3 OR id > 10", {12, 11}, 4, ""},
           {"filter leaving a block comment open",
            2,
            1,
            "id",
            "desc",
            "id > 5 /* over five",
            {},
            0,
            "failed to get total row count: "},
           {"second statement in the filter",
            2,
            0,
            "",
            "",
            "1; DELETE FROM t",
            {},
            0,
            "failed to get total row count: sqlite: prepare: near \";\""},
           {"second statement after closing the filter's parenthesis",
            2,
            0,
            "",
            "",
            "1); DELETE FROM t; SELECT (1",
            {},
            0,
            "failed to get total row count: only one statement"},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<TableData> data = fixture.layer().GetTableData(
        base::Background(), "t", c.limit, c.offset, c.sort, c.direction, c.filter);
    if (!c.error.empty()) {
      ASSERT_FALSE(data.ok());
      EXPECT_TRUE(data.error().Message().starts_with(c.error)) << data.error().Message();
      continue;
    }
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(data.ok()) << data.error().Message();
    EXPECT_EQ(data->Total, c.total);
    EXPECT_EQ(data->ResultColumns, (std::vector<std::string>{"id", "name"}));
    std::vector<int64_t> ids;
    // Column 0 is id, so the list of ids in order shows the effect of filter, sort and page
    // together.
    for (const base::SqlRow& row : data->Rows) ids.push_back(row[0].Int());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(data->Columns.size(), 2u);
  }
  // The delete in the refused filter never ran.
  EXPECT_EQ(MUST(fixture.layer().GetTableData(base::Background(), "t", 1, 0, "", "", "")).Total,
            12);
  // An unknown table is an error here, whereas GetTableSchema answers it with an empty list.
  base::Result<TableData> missing =
      fixture.layer().GetTableData(base::Background(), "none", 1, 0, "", "", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("no such table"), std::string::npos);
}

TEST(ViewerLayer, ValuesKeepTheirKindsAndBlobsBecomeText) {
  // The columns declare no type, so SQLite stores the values in the kind they were written in,
  // without converting them. The blob x'4142' holds two bytes that read as the text AB.
  ViewerDb fixture(
      "CREATE TABLE v (a, b, c, d, e); INSERT INTO v VALUES (NULL, 7, 2.5, 'txt', x'4142');");
  TableData data = MUST(fixture.layer().GetTableData(base::Background(), "v", 10, 0, "", "", ""));
  ASSERT_EQ(data.Rows.size(), 1u);
  EXPECT_EQ(data.Rows[0], (base::SqlRow{SqlValue(), SqlValue(int64_t{7}), SqlValue(2.5),
                                        SqlValue("txt"), SqlValue("AB")}));
}

TEST(ViewerLayer, RowChangesBindValuesAndExplainConstraints) {
  ViewerDb fixture(
      "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, x TEXT NOT NULL DEFAULT '',"
      " age INTEGER CHECK (age >= 0), team INTEGER REFERENCES teams(id));"
      "CREATE TABLE teams (id INTEGER PRIMARY KEY);"
      "CREATE TABLE needs (id INTEGER PRIMARY KEY, x TEXT NOT NULL);"
      "INSERT INTO teams VALUES (1);"
      "INSERT INTO users (id, email) VALUES (1, 'a@x');");
  const SQLiteDB& layer = fixture.layer();
  base::Context ctx = base::Background();
  struct Case {
    std::string name;
    // The call is held back in a function so that it runs when the loop reaches its case. Made
    // while the list is being built, the calls would all run before the first check.
    std::function<base::Result<void>()> run;
    std::string error;  // empty: success
  };
  // The cases share one database and build on each other. Insert adds row 2 with email b, update
  // turns that into z, and delete removes row 1. The refused changes must leave nothing behind, so
  // the final read finds the single row 2|z. A new case that adds or changes a users row has to
  // keep that result, or the read must change with it.
  for (const Case& c : std::initializer_list<Case>{
           {"insert",
            [&] {
              // Numbers are passed as doubles here; the INTEGER key column stores 2.0 as the
              // integer 2, which the final read prints without a fraction.
              return layer.InsertRow(ctx, "users", {{"id", 2.0}, {"email", "b"}});
            },
            ""},
           {"insert nothing", [&] { return layer.InsertRow(ctx, "users", {}); },
            "no data provided"},
           {"required",
            [&] {
              return layer.InsertRow(ctx, "needs", {{"id", 1.0}});
            },
            "The field 'x' is required and cannot be empty."},
           {"unique",
            [&] {
              return layer.InsertRow(ctx, "users", {{"email", "a@x"}});
            },
            "The value for 'email' already exists. This field must be unique."},
           {"check",
            [&] {
              return layer.InsertRow(ctx, "users", {{"email", "c"}, {"age", -1.0}});
            },
            "The value violates a check constraint: age >= 0"},
           {"foreign key",
            [&] {
              // Table teams holds only id 1, so 9 refers to nothing. SQLite does not enforce
              // foreign keys by default, so this case also depends on the connection having them
              // switched on.
              return layer.InsertRow(ctx, "users", {{"email", "d"}, {"team", 9.0}});
            },
            "This operation violates a foreign key constraint. The referenced record may not "
            "exist."},
           {"update",
            [&] {
              return layer.UpdateRow(ctx, "users", {{"email", "z"}}, {{"id", 2.0}});
            },
            ""},
           {"update nothing", [&] { return layer.UpdateRow(ctx, "users", {}, {}); },
            "no data provided"},
           {"update without where",
            [&] {
              // An empty condition is refused rather than taken to mean the whole table; DeleteRow
              // below keeps the same rule.
              return layer.UpdateRow(ctx, "users", {{"email", "q"}}, {});
            },
            "no where clause provided"},
           {"update to a taken value",
            [&] {
              return layer.UpdateRow(ctx, "users", {{"email", "a@x"}}, {{"id", 2.0}});
            },
            "The value for 'email' already exists. This field must be unique."},
           {"update matching nothing",
            [&] {
              // Matching no row counts as success, so a caller cannot tell from the result whether
              // a row was changed.
              return layer.UpdateRow(ctx, "users", {{"email", "q"}}, {{"id", 99.0}});
            },
            ""},
           {"null matches no row",
            [&] {
              // Both rows have a NULL age at this point, yet neither is matched, as a comparison
              // with = NULL is never true in SQL. If they were matched, giving both the email q
              // would break the unique constraint and this case would fail.
              return layer.UpdateRow(ctx, "users", {{"email", "q"}}, {{"age", SqlValue()}});
            },
            ""},
           {"delete without where", [&] { return layer.DeleteRow(ctx, "users", {}); },
            "no where clause provided"},
           {"delete",
            [&] {
              return layer.DeleteRow(ctx, "users", {{"id", 1.0}});
            },
            ""},
           {"delete matching nothing",
            [&] {
              return layer.DeleteRow(ctx, "users", {{"id", 1.0}});
            },
            ""},
           {"odd names are quoted",
            [&] {
              // The quote inside the name is doubled, so the whole text reaches SQLite as one
              // identifier, and the error repeats it in full as the missing table.
              return layer.InsertRow(ctx, "users\"; DROP TABLE users; --", {{"a", 1.0}});
            },
            "sqlite: prepare: no such table: users\"; DROP TABLE users; --"},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<void> done = c.run();
    if (c.error.empty()) {
      EXPECT_TRUE(done.ok()) << done.error().Message();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_TRUE(done.error().Message().starts_with(c.error)) << done.error().Message();
    }
  }
  // Read back by a program that is not our SQLite layer.
  EXPECT_EQ(fixture.Sqlite("SELECT id, email FROM users ORDER BY id"), "2|z\n");
}

TEST(ViewerLayer, TypedStatementsReturnRowsOrTheChangeCount) {
  using namespace std::string_literals;
  ViewerDb fixture(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');");
  struct Case {
    // Owned strings, because two cases hold a NUL byte. Their s suffix keeps the full length,
    // while a plain literal would be cut at the NUL when converted and the rest would go untested.
    std::string sql;
    std::vector<std::string> columns;
    std::string rows;  // the rows as text: cells joined by '|', rows by ';'
    int64_t rows_affected;
    std::string error;
  };
  // Statements that return no rows of their own give one column, rows_affected, with the count as
  // its only cell. The UPDATE changes ids 2 and 3, so it reports 2. The next text inserts a fourth
  // row and then deletes four, and reports 4, the count of its last statement and not the sum of
  // 5. A text with only a comment succeeds with 0, but one with only spaces is an error.
  for (const Case& c : std::initializer_list<Case>{
           {"  SELECT name FROM t ORDER BY id ", {"name"}, "a;b;c", 0, ""},
           {"-- first\nSELECT 1 AS one", {"one"}, "1", 0, ""},
           {"/* c */ with x as (select 2) select * from x", {"2"}, "2", 0, ""},
           {"pragma table_info(t)",
            {"cid", "name", "type", "notnull", "dflt_value", "pk"},
            "0|id|INTEGER|0||1;1|name|TEXT|0||0",
            0,
            ""},
           {"-- only a comment", {"rows_affected"}, "0", 0, ""},
           {"PRAGMA user_version = 3", {"rows_affected"}, "0", 0, ""},
           // Refused before anything runs: the update below still finds its rows.
           {"DELETE FROM t;\0SELECT 1"s, {}, "", 0, "SQL text holds a NUL byte"},
           {"SELECT 1 AS one;\0DELETE FROM t"s, {}, "", 0, "SQL text holds a NUL byte"},
           {"UPDATE t SET name = 'x' WHERE id > 1", {"rows_affected"}, "2", 2, ""},
           {"INSERT INTO t VALUES (4, 'd'); DELETE FROM t", {"rows_affected"}, "4", 4, ""},
           {"SELEC 1", {}, "", 0, "sqlite: prepare: near \"SELEC\""},
           {"SELECT nope FROM t", {}, "", 0, "failed to execute query: "},
           {"   ", {}, "", 0, "empty SQL query"},
       }) {
    SCOPED_TRACE(c.sql);
    base::Result<SQLQueryResult> result = fixture.layer().ExecuteSQL(base::Background(), c.sql);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result->Columns, c.columns);
    std::string rows;
    for (const base::SqlRow& row : result->Rows) {
      if (!rows.empty()) rows += ';';
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) rows += '|';
        // NULL becomes an empty cell, as in 0|id|INTEGER|0||1, where the default is missing. What
        // is neither text nor NULL is read as an integer, so a case that returns reals would need
        // a branch of its own.
        rows += row[i].kind() == SqlValue::Kind::kText ? row[i].Text()
                : row[i].IsNull()                      ? std::string()
                                                       : std::to_string(row[i].Int());
      }
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(result->RowCount, static_cast<int64_t>(result->Rows.size()));
    EXPECT_EQ(result->RowsAffected, c.rows_affected);
    EXPECT_FALSE(result->Truncated);
  }
}

TEST(ViewerLayer, LargeResultsAreCutAndMarked) {
  // The table must hold more rows than kMaxResultRows for the cut to happen; if that limit grows
  // to 10005 or more, this count has to grow too.
  ViewerDb fixture(
      "CREATE TABLE big (i INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10005)"
      " INSERT INTO big SELECT i FROM n;");
  SQLQueryResult typed = MUST(fixture.layer().ExecuteSQL(base::Background(), "SELECT * FROM big"));
  EXPECT_EQ(typed.RowCount, static_cast<int64_t>(kMaxResultRows));
  EXPECT_TRUE(typed.Truncated);
  // A limit of -1 asks for all rows, but the cap still applies to the page. Total comes from the
  // count and stays at 10005, so the two numbers differ.
  TableData page = MUST(fixture.layer().GetTableData(base::Background(), "big", -1, 0, "", "", ""));
  EXPECT_EQ(page.Rows.size(), kMaxResultRows);
  EXPECT_EQ(page.Total, 10005);
  EXPECT_TRUE(page.Truncated);
  // Getting 5 of 10005 rows is what the caller asked for, not a cut, so the mark stays off.
  TableData small = MUST(fixture.layer().GetTableData(base::Background(), "big", 5, 0, "", "", ""));
  EXPECT_FALSE(small.Truncated);
}

TEST(ViewerLayer, ExportWritesTheHeaderAndEveryRowInDefaultForms) {
  ViewerDb fixture(
      "CREATE TABLE e (id INTEGER PRIMARY KEY, a, b, c, d);"
      "INSERT INTO e VALUES (1, NULL, 1, 2.5, 'a,b'), (2, x'4142', 1e6, 1.0e-7, ' lead'),"
      " (3, 'say \"x\"', -4, 100000.0, 'two\nlines');");
  struct Case {
    std::string sort, direction, filter, want, error;
  };
  // NULL is written as an empty field and a blob as its text. Reals take a short form: 1e6 becomes
  // 1e+06, and 100000.0 becomes 100000 without a fraction. A bad filter is reported with a
  // different prefix than in GetTableData, where the row count fails first.
  for (const Case& c : std::initializer_list<Case>{
           {"", "", "",
            "id,a,b,c,d\n1,,1,2.5,\"a,b\"\n2,AB,1e+06,1e-07,\" lead\"\n"
            "3,\"say \"\"x\"\"\",-4,100000,\"two\nlines\"\n",
            ""},
           {"id", "desc", "id < 3", "id,a,b,c,d\n2,AB,1e+06,1e-07,\" lead\"\n1,,1,2.5,\"a,b\"\n",
            ""},
           {"id", "desc", "id < 3 -- the first two",
            "id,a,b,c,d\n2,AB,1e+06,1e-07,\" lead\"\n1,,1,2.5,\"a,b\"\n", ""},
           {"ID", "asc", "", "", "invalid sort column: ID"},
           {"id", "desc, a", "", "", "invalid sort direction: desc, a"},
           {"", "", "bogus(", "", "failed to query table data: "},
       }) {
    SCOPED_TRACE(c.sort + " " + c.filter);
    std::string out;
    CsvWriter csv([&](std::string_view chunk) -> base::Result<void> {
      out += chunk;
      return base::Ok();
    });
    // The test does not call Flush, so the text compared below is complete only if the export has
    // sent the writer's remaining bytes before it returns.
    base::Result<void> done =
        fixture.layer().ExportTableCSV(base::Background(), "e", c.sort, c.direction, c.filter, csv);
    if (!c.error.empty()) {
      ASSERT_FALSE(done.ok());
      EXPECT_TRUE(done.error().Message().starts_with(c.error)) << done.error().Message();
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error().Message();
    EXPECT_EQ(out, c.want);
  }
}

TEST(ViewerLayer, AClosedDatabaseFailsEveryCallCleanly) {
  // Ignores the work it is given and returns an error, so no statement is run.
  DbAccess closed = [](const DbWork&) -> base::Result<void> {
    return base::Error::New("the database is not open");
  };
  // New already goes through the access function to probe the database. The failure therefore
  // shows up at construction, with the cause appended to the prefix, and there is no layer object
  // left to call.
  base::Result<SQLiteDB> layer = SQLiteDB::New(closed);
  ASSERT_FALSE(layer.ok());
  EXPECT_EQ(layer.error().Message(), "failed to ping database: the database is not open");
}

TEST(ViewerLayer, QuotesIdentifiersAndDecidesWhichTextsReturnRows) {
  // An inner quote is doubled and the whole is wrapped in quotes. The empty name still gives a
  // pair of quotes, so the SQL around it keeps an identifier in that place.
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteIdentifier(""), "\"\"");
  struct Case {
    std::string_view sql;
    bool rows;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"select 1", true},
           {"  WITH x AS (SELECT 1) SELECT * FROM x", true},
           {"explain select 1", true},
           {"PRAGMA index_list(t)", true},
           {"pragma user_version", false},
           {"-- a\n-- b\nselect 1", true},
           {"/* a */ /* b */ select 1", true},
           {"/* a */ -- b\nselect 1", false},  // a line comment after a block one stays
           {"-- no line feed select 1", false},
           {"insert into t values (1)", false},
           {"", false},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ReturnsRows(c.sql), c.rows);
  }
}

}  // namespace
}  // namespace tabrook
