#include "tabrook/api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/http/server.h"
#include "base/json/escape.h"
#include "base/signal/signal.h"
#include "base/text/trim.h"
#include "tabrook/csv_writer.h"
#include "tabrook/web_files.h"

namespace tabrook {

namespace api_detail {

using base::http::Request;
using base::http::Responder;
using base::http::Response;

// An export smaller than this goes out as one answer with its length, so a
// failure anywhere in it is still a 500; a larger one is streamed as it is
// read, and a failure past this point cuts the download off.
constexpr size_t kWholeExportBytes = 256 << 10;

Response Json(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  response.body = std::move(body);
  return response;
}

Response JsonError(int status, std::string_view text) {
  std::string body = "{\"error\":\"";
  base::AppendJsonString(body, text, base::kHtmlSafeJson);
  body += "\"}";
  return Json(status, std::move(body));
}

Response JsonMessage(int status, std::string_view text) {
  std::string body = "{\"message\":\"";
  base::AppendJsonString(body, text, base::kHtmlSafeJson);
  body += "\"}";
  return Json(status, std::move(body));
}

Response NotFound() { return Response{.status = 404}; }

Response File(const WebFile& file) {
  Response response;
  response.headers.Set("Content-Type", file.content_type);
  response.body = std::string(file.bytes);
  return response;
}

Response AppFileOr404(std::string_view name) {
  std::optional<WebFile> file = AppFile(name);
  return file ? File(*file) : NotFound();
}

// The download name of a table's export. A name made of plain characters
// is written as it stands; any other is written quoted with its unsafe
// characters replaced, plus its exact UTF-8 form, so a table name can never
// break the header.
std::string ContentDisposition(std::string_view table) {
  std::string file = std::string(table) + "_export.csv";
  bool plain = std::all_of(file.begin(), file.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
  if (plain) return "attachment; filename=" + file;
  std::string ascii;
  for (char c : file) {
    unsigned char u = static_cast<unsigned char>(c);
    ascii += (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') ? c : '_';
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" +
         base::http::PercentEncode(file);
}

// ---- middleware ----

// A handler that throws is logged and answered 500; the server goes on.
base::http::Middleware Recovery() {
  return [](base::http::Handler next) -> base::http::Handler {
    return [next](Request& request, Responder responder) {
      try {
        next(request, responder);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tabrook: panic in %s %s: %s\n", request.method.c_str(),
                     request.target.c_str(), e.what());
        responder.Send(Response{.status = 500});
      } catch (...) {
        std::fprintf(stderr, "tabrook: panic in %s %s\n", request.method.c_str(),
                     request.target.c_str());
        responder.Send(Response{.status = 500});
      }
    };
  };
}

// Admits the viewer's own origin and loopback origins only (a request
// without an Origin is not from another page); others get 403. Admitted
// origins are echoed for cross-origin reads; OPTIONS ends here with 204.
base::http::Middleware Cors() {
  return [](base::http::Handler next) -> base::http::Handler {
    return [next](Request& request, Responder responder) {
      if (!base::http::OriginAllowed(request, {})) {
        responder.Send(JsonError(403, "origin not allowed"));
        return;
      }
      std::string origin(request.headers.Value("Origin"));
      auto with_cors = [origin](Response response) {
        if (!origin.empty()) {
          response.headers.Set("Access-Control-Allow-Origin", origin);
          response.headers.Add("Vary", "Origin");
        }
        response.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        response.headers.Set("Access-Control-Allow-Headers",
                             "Origin, Content-Type, Content-Length, Accept-Encoding, "
                             "X-CSRF-Token, Authorization");
        return response;
      };
      if (request.method == "OPTIONS") {
        responder.Send(with_cors(Response{.status = 204}));
        return;
      }
      next(request, responder);
    };
  };
}

// The admitted origin echoed (Cors checked it before any route runs).
void AddCors(base::http::Headers& headers, const Request& request) {
  std::string_view origin = request.headers.Value("Origin");
  if (origin.empty()) return;
  headers.Set("Access-Control-Allow-Origin", origin);
  headers.Add("Vary", "Origin");
}

// ---- the handler ----

class Handler {
 public:
  explicit Handler(std::shared_ptr<const SQLiteDB> db) : db_(std::move(db)) {}

  Response GetDatabaseInfo(Request&) {
    std::string body = "{\"filename\":\"";
    base::AppendJsonString(body, db_->Filename(), base::kHtmlSafeJson);
    return Json(200, body + "\"}");
  }

  Response GetTables(Request& request) {
    base::Result<std::vector<Table>> tables = db_->GetTables(request.context);
    if (!tables.ok()) return JsonError(500, tables.error().Message());
    return Json(200, "{\"tables\":" + TablesJson(*tables) + "}");
  }

  Response GetTableSchema(Request& request) {
    std::string table = request.PathValue("table");
    if (table.empty()) return JsonError(400, "table name is required");
    base::Result<std::vector<Column>> columns = db_->GetTableSchema(request.context, table);
    if (!columns.ok()) return JsonError(500, columns.error().Message());
    return Json(200, "{\"columns\":" + ColumnsJson(*columns) + "}");
  }

  Response GetTableData(Request& request) {
    std::string table = request.PathValue("table");
    if (table.empty()) return JsonError(400, "table name is required");
    base::Result<DataQuery> query = ParseDataQuery(request.RawQuery(), true);
    if (!query.ok()) return JsonError(400, query.error().Message());
    base::Result<TableData> data =
        db_->GetTableData(request.context, table, query->limit, query->offset, query->sort_column,
                          query->sort_direction, query->where_clause);
    if (!data.ok()) return JsonError(500, data.error().Message());
    base::Result<std::string> body = TableDataJson(*data);
    if (!body.ok()) return JsonError(500, body.error().Message());
    return Json(200, std::move(*body));
  }

  Response InsertRow(Request& request) {
    std::string table = request.PathValue("table");
    if (table.empty()) return JsonError(400, "table name is required");
    base::Result<RowRequest> body = DecodeRowRequest(request.body);
    if (!body.ok()) return JsonError(400, body.error().Message());
    if (base::Result<void> done = db_->InsertRow(request.context, table, body->data); !done.ok()) {
      return JsonError(500, done.error().Message());
    }
    return JsonMessage(201, "row inserted successfully");
  }

  Response UpdateRow(Request& request) {
    std::string table = request.PathValue("table");
    if (table.empty()) return JsonError(400, "table name is required");
    base::Result<RowRequest> body = DecodeRowRequest(request.body);
    if (!body.ok()) return JsonError(400, body.error().Message());
    if (base::Result<void> done = db_->UpdateRow(request.context, table, body->data, body->where);
        !done.ok()) {
      return JsonError(500, done.error().Message());
    }
    return JsonMessage(200, "row updated successfully");
  }

  Response DeleteRow(Request& request) {
    std::string table = request.PathValue("table");
    if (table.empty()) return JsonError(400, "table name is required");
    base::Result<RowRequest> body = DecodeRowRequest(request.body);
    if (!body.ok()) return JsonError(400, body.error().Message());
    if (base::Result<void> done = db_->DeleteRow(request.context, table, body->where); !done.ok()) {
      return JsonError(500, done.error().Message());
    }
    return JsonMessage(200, "row deleted successfully");
  }

  Response ExecuteSQL(Request& request) {
    base::Result<std::string> sql = DecodeExecuteSQL(request.body);
    if (!sql.ok()) return JsonError(400, sql.error().Message());
    if (base::TrimSpace(*sql).empty()) return JsonError(400, "SQL query cannot be empty");
    base::Result<SQLQueryResult> result = db_->ExecuteSQL(request.context, *sql);
    if (!result.ok()) return JsonError(400, result.error().Message());
    base::Result<std::string> body = QueryResultJson(*result);
    if (!body.ok()) return JsonError(500, body.error().Message());
    return Json(200, std::move(*body));
  }

  void ExportTableCSV(Request& request, Responder responder);

 private:
  std::shared_ptr<const SQLiteDB> db_;
};

void Handler::ExportTableCSV(Request& request, Responder responder) {
  std::string table = request.PathValue("table");
  if (table.empty()) {
    responder.Send(JsonError(400, "table name is required"));
    return;
  }
  base::Result<DataQuery> query = ParseDataQuery(request.RawQuery(), false);
  if (!query.ok()) {
    responder.Send(JsonError(400, query.error().Message()));
    return;
  }
  base::http::Headers headers;
  AddCors(headers, request);
  headers.Set("Content-Disposition", ContentDisposition(table));
  headers.Set("Content-Type", "text/csv");

  // Held until it is large, then streamed (kWholeExportBytes).
  std::string held;
  std::optional<base::http::BodyWriter> stream;
  CsvWriter writer([&](std::string_view chunk) -> base::Result<void> {
    if (stream) return stream->Write(chunk);
    held += chunk;
    if (held.size() < kWholeExportBytes) return base::Ok();
    stream = TRY(responder.StartStream(200, headers));
    TRY(stream->Write(held));
    held.clear();
    return base::Ok();
  });
  base::Result<void> done = db_->ExportTableCSV(request.context, table, query->sort_column,
                                                query->sort_direction, query->where_clause, writer);
  if (stream) {
    if (done.ok()) {
      (void)stream->Finish();
    } else {
      stream->Abort();
    }
    return;
  }
  if (!done.ok()) {
    responder.Send(JsonError(500, done.error().Message()));
    return;
  }
  Response response;
  response.headers = std::move(headers);
  response.body = std::move(held);
  responder.Send(std::move(response));
}

base::http::SimpleHandler Simple(std::shared_ptr<Handler> handler,
                                 Response (Handler::*method)(Request&)) {
  return [handler, method](Request& request) {
    Response response = ((*handler).*method)(request);
    AddCors(response.headers, request);
    return response;
  };
}

bool IsViewerOnlyPath(std::string_view path) {
  return path == "/api" || path.starts_with("/api/") || path == "/assets" ||
         path.starts_with("/assets/") || path == "/vite.svg" || path == "/database.svg";
}

}  // namespace api_detail

using namespace api_detail;

base::http::Router SetupRoutes(std::shared_ptr<const SQLiteDB> db, ViewerOpts opts) {
  base::http::Router router;
  router.Use(Recovery());
  router.Use(base::http::RequireHost(opts.Hosts));
  router.Use(Cors());
  auto handler = std::make_shared<api_detail::Handler>(std::move(db));

  // The app's files.
  router.Handle("GET /{$}", [](Request&) { return AppFileOr404("index.html"); });
  router.Handle("GET /vite.svg", [](Request&) { return NotFound(); });
  router.Handle("GET /database.svg", [](Request&) { return AppFileOr404("database.svg"); });
  router.Handle("GET /assets/{path...}", [](Request& request) {
    return AppFileOr404("assets/" + request.PathValue("path"));
  });

  // The API.
  router.Handle("GET /api/info", Simple(handler, &Handler::GetDatabaseInfo));
  router.Handle("GET /api/tables", Simple(handler, &Handler::GetTables));
  router.Handle("GET /api/tables/{table}/schema", Simple(handler, &Handler::GetTableSchema));
  router.Handle("GET /api/tables/{table}/data", Simple(handler, &Handler::GetTableData));
  router.Handle("GET /api/tables/{table}/export/csv",
                [handler](Request& request, Responder responder) {
                  handler->ExportTableCSV(request, std::move(responder));
                });
  router.Handle("POST /api/tables/{table}/rows", Simple(handler, &Handler::InsertRow));
  router.Handle("PUT /api/tables/{table}/rows", Simple(handler, &Handler::UpdateRow));
  router.Handle("DELETE /api/tables/{table}/rows", Simple(handler, &Handler::DeleteRow));
  router.Handle("POST /api/sql/execute", Simple(handler, &Handler::ExecuteSQL));

  // Everything else: the app's own paths load the app.
  router.Handle("/", [](Request& request) {
    std::string path(request.RawPath());
    if (IsViewerOnlyPath(path)) return NotFound();
    return AppFileOr404("index.html");
  });
  return router;
}

base::Result<std::unique_ptr<Viewer>> Viewer::Start(std::string_view addr, DbAccess access,
                                                    ViewerOpts opts) {
  auto [host, port] = TRY(base::http::SplitHostPort(addr));
  SQLiteDB db = TRY(SQLiteDB::New(std::move(access)));
  base::http::Router router =
      SetupRoutes(std::make_shared<const SQLiteDB>(std::move(db)), std::move(opts));
  base::http::ServerOptions server_options;
  server_options.host = host;
  server_options.port = port;
  base::http::Server server = TRY(base::http::Server::Start(router.AsHandler(), server_options));
  std::unique_ptr<Viewer> viewer(new Viewer());
  viewer->server_ = std::make_unique<base::http::Server>(std::move(server));
  return viewer;
}

Viewer::~Viewer() { Close(); }

uint16_t Viewer::Port() const { return server_->Port(); }
std::string Viewer::Url() const { return server_->Url(); }
void Viewer::Close() {
  if (server_) server_->Close();
}

base::Error New(const base::Context& ctx, std::string_view addr, DbAccess access, ViewerOpts opts) {
  base::Result<std::unique_ptr<Viewer>> viewer =
      Viewer::Start(addr, std::move(access), std::move(opts));
  if (!viewer.ok()) return viewer.error();
  base::WaitAny(ctx, base::kNoDeadline, {});
  (*viewer)->Close();
  return base::Error();
}

}  // namespace tabrook
