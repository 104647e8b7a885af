// Fuzzes what a request hands the viewer: the query parameters of the data
// and export routes and the JSON bodies of the row and statement routes,
// decoded and run through the database layer on an in-memory database,
// then written as JSON and CSV.
//
// Input: one mode byte, then the query text up to the first line feed, then
// the body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/sqlite/sqlite.h"
#include "tabrook/api.h"
#include "tabrook/csv_writer.h"

namespace {

base::SqlDb& Database() {
  static base::SqlDb* db = [] {
    auto* opened = new base::SqlDb(MUST(base::SqlDb::Open(":memory:")));
    MUST(opened->ExecScript(base::Background(),
                            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n REAL "
                            "NOT NULL DEFAULT 0, b BLOB, CHECK (n > -1e9));"
                            "INSERT INTO t VALUES (1, 'a', 1.5, x'00ff'), (2, NULL, 2, NULL);"));
    return opened;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t line = input.find('\n');
  std::string_view query = input.substr(0, line);
  std::string_view body = line == std::string_view::npos ? "" : input.substr(line + 1);

  static const tabrook::SQLiteDB layer =
      MUST(tabrook::SQLiteDB::New(tabrook::DirectAccess(&Database())));
  // A filter may ask for endless work; the deadline interrupts it.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  std::string table = (mode & 1) ? "t" : std::string(body.substr(0, 8));

  base::Result<tabrook::DataQuery> params = tabrook::ParseDataQuery(query, mode & 2);
  if (params.ok()) {
    base::Result<tabrook::TableData> page =
        layer.GetTableData(ctx, table, params->limit % 50, params->offset % 50, params->sort_column,
                           params->sort_direction, params->where_clause);
    if (page.ok()) (void)tabrook::TableDataJson(*page);
    std::string out;
    tabrook::CsvWriter csv(
        [&out](std::string_view chunk) -> base::Result<void> {
          if (out.size() < (1 << 16)) out += chunk;
          return base::Ok();
        },
        512);
    (void)layer.ExportTableCSV(ctx, table, params->sort_column, params->sort_direction,
                               params->where_clause, csv);
  }

  base::Result<tabrook::RowRequest> rows = tabrook::DecodeRowRequest(body);
  if (rows.ok()) {
    // Each change runs in a transaction that is rolled back, so the table
    // stays small across runs.
    MUST(Database().ExecScript(base::Background(), "SAVEPOINT fuzz"));
    switch (mode >> 6) {
      case 0:
        (void)layer.InsertRow(ctx, table, rows->data);
        break;
      case 1:
        (void)layer.UpdateRow(ctx, table, rows->data, rows->where);
        break;
      default:
        (void)layer.DeleteRow(ctx, table, rows->where);
    }
    MUST(Database().ExecScript(base::Background(), "ROLLBACK TO fuzz; RELEASE fuzz"));
  }
  (void)tabrook::DecodeExecuteSQL(body);
  cancel();
  return 0;
}
