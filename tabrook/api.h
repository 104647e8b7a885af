#pragma once
// The viewer's HTTP face: one server per database that serves the viewer's
// browser app and a JSON API over the database layer (sqlite_db.h).
//
//   // Blocks until ctx ends (no error) or the listener fails (its error).
//   base::Error err = tabrook::New(ctx, "127.0.0.1:14180", tabrook::DirectAccess(&db));
//
//   // Or run it in the background:
//   auto viewer = TRY(tabrook::Viewer::Start("127.0.0.1:0", tabrook::DirectAccess(&db)));
//   std::string url = viewer->Url();
//
// Routes: GET "/" (the app), "/database.svg", "/assets/..." (the app's
// files), and under "/api": GET "info", "tables", "tables/{table}/schema",
// "tables/{table}/data", "tables/{table}/export/csv"; POST, PUT and DELETE
// "tables/{table}/rows"; POST "sql/execute". Every other path that is not
// under "/api" or "/assets" loads the app, whose own paths ("/table/x",
// "/sql") are routed in the browser.
//
// Safety: the viewer reads and changes a local database, so it answers only
// requests whose Host is a loopback name (or one of ViewerOpts::Hosts) and
// whose Origin, when a browser sends one, is the viewer's own or a loopback
// origin; any other origin gets 403 and no data, also for OPTIONS. An
// admitted cross-origin request gets its own origin echoed in
// Access-Control-Allow-Origin, never "*".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/router.h"
#include "tabrook/sqlite_db.h"

namespace base::http {
class Server;
}  // namespace base::http

namespace tabrook {

struct ViewerOpts {
  // Host names besides loopback ones that requests may name (with or
  // without a port): the configured host when the viewer binds elsewhere.
  std::vector<std::string> Hosts;
};

// The query parameters of the data and export routes.
struct DataQuery {
  int64_t limit = 100;
  int64_t offset = 0;
  std::string sort_column;
  std::string sort_direction;  // "", "asc" or "desc"
  std::string where_clause;
};
// The parameters of a raw query text (the part after '?'); paging is read
// only with `paged`. Errors carry the 400 texts.
base::Result<DataQuery> ParseDataQuery(std::string_view raw_query, bool paged);

// A request body is an object of objects of values; one whose arrays and
// objects nest deeper than this (in any member, read or not) is refused
// before it is parsed.
inline constexpr int kMaxBodyNesting = 32;

// The bodies of the row routes: "data" and "where" objects of column name
// to value. Numbers become reals, true and false 1 and 0, null NULL; a
// nested array or object is refused.
struct RowRequest {
  ValueMap data;
  ValueMap where;
};
base::Result<RowRequest> DecodeRowRequest(std::string_view body);
// The "sql" member of the typed-statement route's body.
base::Result<std::string> DecodeExecuteSQL(std::string_view body);

// The JSON of the results; fails only for a real that JSON cannot hold
// (an infinity).
base::Result<std::string> TableDataJson(const TableData& data);
base::Result<std::string> QueryResultJson(const SQLQueryResult& result);
std::string ColumnsJson(const std::vector<Column>& columns);
std::string TablesJson(const std::vector<Table>& tables);

// The router with every route and the middleware, over `db`.
base::http::Router SetupRoutes(std::shared_ptr<const SQLiteDB> db, ViewerOpts opts = {});

// A viewer serving in the background until Close or destruction.
class Viewer {
 public:
  // Pings the database, then listens on `addr` ("host:port"; port 0 picks
  // a free one).
  static base::Result<std::unique_ptr<Viewer>> Start(std::string_view addr, DbAccess access,
                                                     ViewerOpts opts = {});
  ~Viewer();

  uint16_t Port() const;
  std::string Url() const;  // "http://host:port"
  void Close();

 private:
  Viewer() = default;
  std::unique_ptr<base::http::Server> server_;
};

// Serves one viewer on `addr` until `ctx` ends (no error) or listening
// fails (that error). The database stays open: it belongs to the caller.
base::Error New(const base::Context& ctx, std::string_view addr, DbAccess access,
                ViewerOpts opts = {});

}  // namespace tabrook
