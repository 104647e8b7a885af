/*
 * Drives a running viewer over HTTP and checks statuses, headers, bodies and the rows left in the
 * database. The fixture opens a database and starts a viewer on the same handle; a test sends
 * requests through its client and, where a change matters, reads the tables back with the
 * fixture's Sqlite call instead of the API. Unless a test calls Open again, its requests share one
 * database, so a step that changes rows shows in the later ones. The ViewerRequests tests need no
 * server: they hand query strings and bodies straight to the decoding functions.
 */
#include "tabrook/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/testing/run_program.h"
#include "tabrook/tests/viewer_fixture.h"
#include "tabrook/web_files.h"

namespace tabrook {
namespace {

using base::http::Client;
using base::http::Headers;
using base::http::Response;
using nlohmann::json;
using testing::ViewerDb;

// The rows carry the values that are awkward to export: a comma, a NULL, and a text with both
// double quotes and a line break. The UNIQUE email feeds the schema flag and the constraint
// message. Several tests count on exactly three rows with ids 1 to 3, so a change here changes
// their expected numbers.
constexpr std::string_view kUsers =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, name TEXT, note TEXT);"
    "INSERT INTO users VALUES (1, 'a@x', 'Ann', 'a,b'), (2, 'b@x', 'Bob', NULL),"
    " (3, 'c@x', 'Cy', 'say \"hi\"\nbye');";

// Gives each test a fresh database and a viewer of its own, so rows changed by one test are not
// seen by another.
class ViewerApi : public ::testing::Test {
 protected:
  // Replaces both the database and the viewer. SetUp calls it with kUsers; a test that needs
  // another schema calls it again before its first request to that schema.
  void Open(std::string_view schema, ViewerOpts opts = {}) {
    fixture_ = std::make_unique<ViewerDb>(std::string(schema));
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
    // real address must be read from Url() or Port(). The viewer gets a pointer to the fixture's
    // handle, not a database of its own.
    viewer_ = MUST(Viewer::Start("127.0.0.1:0", DirectAccess(&fixture_->db()), std::move(opts)));
  }
  void SetUp() override { Open(kUsers); }

  // An HTTP error status comes back as an ordinary Response for the test to compare; MUST covers
  // only a request that got no answer. The target is appended to the URL as it stands, so it must
  // start with a slash and already be percent-encoded.
  Response Do(std::string_view method, std::string_view target, std::string body = "",
              Headers headers = {}) {
    return MUST(client_.Do(base::Background(), method, viewer_->Url() + std::string(target),
                           headers, std::move(body)));
  }
  // Parsing throws on a body that is not JSON, so this fits only answers expected to be JSON; an
  // empty 404 body would not do.
  json Body(const Response& response) { return json::parse(response.body); }

  // Members are destroyed in reverse order: the viewer goes before the fixture whose database
  // handle it points to. Keep fixture_ declared above viewer_.
  std::unique_ptr<ViewerDb> fixture_;
  std::unique_ptr<Viewer> viewer_;
  Client client_;
};

// None of the writing cases succeeds, so the table still has its three rows when the count near
// the end expects 3. A case added here that does change rows must keep that in mind.
TEST_F(ViewerApi, AnswersEachRouteWithItsStatusAndJson) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string want;  // the JSON answer, compact
  };
  // In the paging case the filter id>1 matches rows 2 and 3; offset 1 skips row 2 and limit 1
  // returns row 3, while total stays 2 because it counts matches over all pages. Column names and
  // directions are matched by exact case ("Id" and "DESC" are refused), but the body key "SQL" is
  // accepted for "sql".
  for (
      const Case& c : std::initializer_list<Case>{
          {"GET", "/api/info", "", 200, R"({"filename":"embed"})"},
          {"GET", "/api/tables", "", 200, R"({"tables":[{"name":"users","type":"table"}]})"},
          {"GET", "/api/tables/users/schema", "", 200,
           R"({"columns":[{"cid":0,"default_value":null,"name":"id","not_null":false,"primary_key":true,"type":"INTEGER","unique":false},)"
           R"({"cid":1,"default_value":null,"name":"email","not_null":false,"primary_key":false,"type":"TEXT","unique":true},)"
           R"({"cid":2,"default_value":null,"name":"name","not_null":false,"primary_key":false,"type":"TEXT","unique":false},)"
           R"({"cid":3,"default_value":null,"name":"note","not_null":false,"primary_key":false,"type":"TEXT","unique":false}]})"},
          {"GET", "/api/tables/users/data?limit=", "", 400,
           R"({"error":"invalid limit parameter"})"},
          {"GET", "/api/tables/users/data?limit=5&offset=x", "", 400,
           R"({"error":"invalid offset parameter"})"},
          {"GET", "/api/tables/users/data?sort_column=id&sort_direction=DESC", "", 400,
           R"({"error":"invalid sort_direction parameter, must be 'asc' or 'desc'"})"},
          {"GET", "/api/tables/users/data?sort_column=Id&sort_direction=asc", "", 500,
           R"({"error":"invalid sort column: Id"})"},
          {"GET", "/api/tables/users/data?limit=1&offset=1&where_clause=id%3E1", "", 200,
           R"({"columns":null,"rows":[{"email":"c@x","id":3,"name":"Cy","note":"say \"hi\"\nbye"}],"total":2})"},
          {"POST", "/api/tables/users/rows", R"({"data":{}})", 500,
           R"({"error":"no data provided"})"},
          {"POST", "/api/tables/users/rows", R"({"data":{"email":"a@x"}})", 500,
           R"({"error":"The value for 'email' already exists. This field must be unique."})"},
          {"PUT", "/api/tables/users/rows", R"({"data":{"name":"Al"}})", 500,
           R"({"error":"no where clause provided"})"},
          {"DELETE", "/api/tables/users/rows", "", 400,
           R"({"error":"invalid request body: empty"})"},
          {"DELETE", "/api/tables/users/rows", "[1]", 400,
           R"({"error":"invalid request body: not a JSON object"})"},
          {"POST", "/api/tables/users/rows", R"({"data":{"name":[1]}})", 400,
           R"({"error":"\"data\": the value of \"name\" is not a number, text, bool or null"})"},
          {"POST", "/api/sql/execute", R"({"sql":"  \n "})", 400,
           R"({"error":"SQL query cannot be empty"})"},
          {"POST", "/api/sql/execute", R"({"sql":"SELECT count(*) AS n FROM users"})", 200,
           R"({"columns":["n"],"rows":[[3]],"rowCount":1})"},
          {"POST", "/api/sql/execute", R"({"SQL":"select 'a<b' as x"})", 200,
           R"({"columns":["x"],"rows":[["a\u003cb"]],"rowCount":1})"},
          {"GET", "/api/nope", "", 404, ""},
          {"POST", "/api/info/x", "", 404, ""},
      }) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    Response reply = Do(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    // An empty `want` stands for an answer with no body at all, so there is no JSON or content
    // type to check.
    if (c.want.empty()) {
      EXPECT_EQ(reply.body, "");
      continue;
    }
    EXPECT_EQ(reply.headers.Value("Content-Type"), "application/json; charset=utf-8");
    // With exceptions turned off, a malformed body yields a discarded value instead of throwing,
    // so the next check can fail with the body in its message.
    json got = json::parse(reply.body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << reply.body;
    // Only the paging case matches this text. Its column descriptions are blanked because the
    // schema case already compares them in full.
    if (c.target.find("/data?limit=1") != std::string::npos) got["columns"] = nullptr;
    EXPECT_EQ(got, json::parse(c.want)) << reply.body;
  }
}

// Three rows cannot show where the default limit cuts; the value 100 is checked on ParseDataQuery
// in the ViewerRequests tests.
TEST_F(ViewerApi, DataRouteDefaultsToTheFirstHundredRowsUnsorted) {
  Response reply = Do("GET", "/api/tables/users/data");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Row keys in ascending byte order, as written.
  EXPECT_NE(reply.body.find(R"({"email":"a@x","id":1,"name":"Ann","note":"a,b"})"),
            std::string::npos)
      << reply.body;
  // The JSON library sorts object keys as it parses, so the order of keys had to be checked on the
  // raw text before this point.
  json body = Body(reply);
  EXPECT_EQ(body["total"], 3);
  EXPECT_EQ(body["rows"].size(), 3u);
  EXPECT_EQ(body["rows"][2]["id"], 3);
  EXPECT_EQ(body["columns"].size(), 4u);
  // A sort column alone sorts nothing.
  EXPECT_EQ(Body(Do("GET", "/api/tables/users/data?sort_column=name"))["rows"][0]["id"], 1);
  // The names run Ann, Bob, Cy, so descending order puts id 3 first, whereas an ignored sort would
  // leave id 1 there.
  EXPECT_EQ(
      Body(Do("GET",
              "/api/tables/users/data?sort_column=name&sort_direction=desc"))["rows"][0]["id"],
      3);
  // An empty page has null rows.
  EXPECT_EQ(Body(Do("GET", "/api/tables/users/data?offset=10"))["rows"], nullptr);
}

// The steps build on each other: row 4 is added and then renamed, row 2 is deleted, and row 5 is
// added with a NULL email. Ids 1, 3, 4 and 5 remain. The update for id 40 matches no row and still
// answers 200, so the status does not tell whether a row changed.
TEST_F(ViewerApi, RowRoutesChangeTheDatabaseWithJsonValues) {
  struct Step {
    std::string method, body;
    int status;
    std::string message;
  };
  for (const Step& s : std::initializer_list<Step>{
           {"POST", R"({"data":{"id":4,"email":"d@x","name":5,"note":true}})", 201,
            "row inserted successfully"},
           {"PUT", R"({"data":{"name":"Dee"},"where":{"id":4}})", 200, "row updated successfully"},
           {"PUT", R"({"data":{"name":"Nobody"},"where":{"id":40}})", 200,
            "row updated successfully"},
           {"DELETE", R"({"where":{"id":2}})", 200, "row deleted successfully"},
           {"POST", R"({"data":{"id":5,"email":null}})", 201, "row inserted successfully"},
       }) {
    SCOPED_TRACE(s.method + " " + s.body);
    Response reply = Do(s.method, "/api/tables/users/rows", s.body);
    EXPECT_EQ(reply.status, s.status) << reply.body;
    EXPECT_EQ(Body(reply), json({{"message", s.message}}));
  }
  // Numbers arrive as reals (a text column keeps 5 as 5.0); true as 1.
  EXPECT_EQ(fixture_->Sqlite("SELECT id, email, name, note FROM users ORDER BY id"),
            "1|a@x|Ann|a,b\n3|c@x|Cy|say \"hi\"\nbye\n4|d@x|Dee|1\n5|||\n");
  // The id was sent as 4 and bound as the real 4.0; the INTEGER PRIMARY KEY column turns it back
  // into an integer. The update by "id":4 also depends on SQLite comparing the two as equal
  // numbers.
  EXPECT_EQ(fixture_->Sqlite("SELECT typeof(id) FROM users WHERE id = 4"), "integer\n");
}

// A SELECT and a DELETE are tried separately because ReturnsRows tells them apart, and both kinds
// of failure must reach the user as 400 with the database's reason. The row routes, by contrast,
// answer 500 when the database refuses.
TEST_F(ViewerApi, TypedStatementErrorsAre400) {
  Response bad_query = Do("POST", "/api/sql/execute", R"({"sql":"SELECT * FROM nowhere"})");
  EXPECT_EQ(bad_query.status, 400);
  EXPECT_TRUE(Body(bad_query)["error"].get<std::string>().starts_with("failed to execute query: "))
      << bad_query.body;
  Response bad_statement = Do("POST", "/api/sql/execute", R"({"sql":"DELETE FROM nowhere"})");
  EXPECT_EQ(bad_statement.status, 400);
  EXPECT_NE(Body(bad_statement)["error"].get<std::string>().find("no such table: nowhere"),
            std::string::npos);
  // A statement without rows of its own is reported as a one-row table: rowCount 1 counts that
  // row, while rowsAffected 3 counts the deleted users.
  Response deleted = Do("POST", "/api/sql/execute", R"({"sql":"DELETE FROM users"})");
  EXPECT_EQ(Body(deleted), json::parse(R"({"columns":["rows_affected"],"rows":[[3]],)"
                                       R"("rowCount":1,"rowsAffected":3})"));
}

TEST_F(ViewerApi, ServesTheAppForItsOwnPathsAndNothingElse) {
  std::optional<WebFile> index = AppFile("index.html");
  ASSERT_TRUE(index);
  std::string script, style;
  // The asset names contain a hash that changes with their content, so they are found by suffix
  // instead of being written out here.
  for (std::string_view name : AppFileNames()) {
    if (name.ends_with(".js")) script = name;
    if (name.ends_with(".css")) style = name;
  }
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  // The index loads the assets by their hashed names.
  EXPECT_NE(index->bytes.find("/" + script), std::string_view::npos);
  EXPECT_NE(index->bytes.find("/" + style), std::string_view::npos);
  struct Case {
    std::string method, target;
    int status;
    std::string content_type;
  };
  // The paths /sql and /table/users are views inside the app, so they must return the index for a
  // reload or a bookmark to work. An unknown asset or a bare /api must not fall back to the index;
  // a script request answered with HTML would hide the missing file.
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/", 200, "text/html; charset=utf-8"},
           {"GET", "/sql", 200, "text/html; charset=utf-8"},
           {"GET", "/table/users", 200, "text/html; charset=utf-8"},
           {"GET", "/database.svg", 200, "image/svg+xml"},
           {"GET", "/" + script, 200, "text/javascript; charset=utf-8"},
           {"HEAD", "/" + style, 200, "text/css; charset=utf-8"},
           {"GET", "/assets/missing.js", 404, ""},
           {"GET", "/vite.svg", 404, ""},
           {"GET", "/api", 404, ""},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response reply = Do(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.headers.Value("Content-Type"), c.content_type);
      if (c.content_type.starts_with("text/html")) {
        // The app's paths must give the index byte for byte, not just some HTML page.
        EXPECT_EQ(reply.body, index->bytes);
      }
    }
  }
}

// A refusal depends on either of two headers: Origin, which tells which site's page sent the
// request, and Host, which still names the foreign site when its name has been pointed at this
// machine. An empty field in a case means that the test sets no such header.
TEST_F(ViewerApi, ForeignOriginsAndHostsGetNothing) {
  struct Case {
    std::string method, target, body, origin, host;
    int status;
  };
  // Url() has no trailing slash, so it serves unchanged as the value of an Origin header.
  const std::string own = viewer_->Url();
  // The origin "null" is what browsers send for pages without a real origin, such as sandboxed
  // frames, and it is refused like a foreign site. A localhost origin on another port is admitted,
  // and so is a request without Origin, as command-line clients send it.
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/api/tables", "", "https://evil.example", "", 403},
           {"POST", "/api/sql/execute", R"({"sql":"DELETE FROM users"})", "https://evil.example",
            "", 403},
           {"OPTIONS", "/api/sql/execute", "", "https://evil.example", "", 403},
           {"GET", "/api/tables/users/export/csv", "", "null", "", 403},
           {"GET", "/api/tables", "", "", "evil.example", 403},  // DNS rebinding
           {"GET", "/api/tables", "", own, "", 200},
           {"GET", "/api/tables", "", "http://localhost:5173", "", 200},
           {"GET", "/api/tables", "", "", "", 200},
       }) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.origin + " " + c.host);
    Headers headers;
    if (!c.origin.empty()) headers.Set("Origin", c.origin);
    if (!c.host.empty()) headers.Set("Host", c.host);
    Response reply = Do(c.method, c.target, c.body, headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      // The refusal must not reveal even a table name.
      EXPECT_EQ(reply.body.find("users"), std::string::npos);
      // Without this header a browser keeps the answer from the page that asked; an admitted
      // origin gets its own value echoed back.
      EXPECT_FALSE(reply.headers.Has("Access-Control-Allow-Origin"));
    } else if (!c.origin.empty()) {
      EXPECT_EQ(reply.headers.Value("Access-Control-Allow-Origin"), c.origin);
    }
  }
  // The refused statement never ran.
  EXPECT_EQ(fixture_->Sqlite("SELECT count(*) FROM users"), "3\n");
}

// A browser sends this OPTIONS request before a cross-origin PUT, DELETE or JSON POST and goes on
// only if the answer allows it. The second target has no route, which shows that preflights are
// answered before routing matters. Port 9 is not the viewer's: a loopback origin is admitted
// whatever its port.
TEST_F(ViewerApi, PreflightOfAnAdmittedOriginIs204WithTheCorsHeaders) {
  for (std::string target : {"/api/sql/execute", "/anything/at/all"}) {
    SCOPED_TRACE(target);
    Headers headers;
    headers.Set("Origin", "http://127.0.0.1:9");
    Response reply = Do("OPTIONS", target, "", headers);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers.Value("Access-Control-Allow-Origin"), "http://127.0.0.1:9");
    EXPECT_EQ(reply.headers.Value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(reply.headers.Value("Access-Control-Allow-Headers"),
              "Origin, Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, "
              "Authorization");
  }
}

// Whether Python's csv module reads both files into the same rows.
std::string CompareCsv(const std::string& a, const std::string& b) {
  // Comparing parsed rows lets the two files differ in quoting and line endings while their values
  // must agree. newline='' hands line breaks inside quoted fields to the csv module unchanged.
  // Only standard output is returned, so a script that fails gives something other than "ok" and a
  // newline, and the caller's check fails.
  return base::RunProgram({"/usr/bin/python3", "-c",
                           "import csv, sys\n"
                           "rows = [list(csv.reader(open(p, newline=''))) for p in sys.argv[1:]]\n"
                           "print('ok' if rows[0] == rows[1] else "
                           "'differ: %d vs %d rows, first %r vs %r' % (len(rows[0]), "
                           "len(rows[1]), rows[0][:2], rows[1][:2]))",
                           a, b})
      .out;
}

TEST_F(ViewerApi, ExportReadsLikeTheSqliteProgramsCsv) {
  struct Case {
    std::string name, schema;
    size_t min_bytes;
  };
  // Both schemas name their table users, so one URL and one query serve each case. The large one
  // has 20000 rows of up to about 40 bytes, roughly 750 KB, which clears its 512 KB minimum; every
  // row also holds quotes, a comma, a line break, a real and a NULL.
  for (const Case& c : std::initializer_list<Case>{
           {"small", std::string(kUsers), 0},
           // Past the size that is sent whole: streamed in chunks.
           {"large",
            "CREATE TABLE users (id INTEGER PRIMARY KEY, label TEXT, half REAL, empty);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
            " INSERT INTO users SELECT i, printf('row \"%d\", of\nmany', i), i + 0.5, NULL "
            "FROM n;",
            512 << 10},
       }) {
    SCOPED_TRACE(c.name);
    Open(c.schema);
    Response reply = Do("GET", "/api/tables/users/export/csv");
    // The message is cut to 200 characters because the body may be hundreds of kilobytes.
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.headers.Value("Content-Disposition"), "attachment; filename=users_export.csv");
    EXPECT_EQ(reply.headers.Value("Content-Type"), "text/csv");
    // Guards the case itself: if the rows became smaller, the large export might no longer
    // exercise streaming.
    EXPECT_GE(reply.body.size(), c.min_bytes);
    EXPECT_TRUE(reply.body.starts_with("id,"));
    std::string ours = fixture_->path() + ".ours.csv";
    std::string theirs = fixture_->path() + ".theirs.csv";
    // The unnamed stream is closed at the end of the statement, so the whole file is on disk
    // before Python opens it. Binary mode keeps the line breaks as they were sent.
    std::ofstream(ours, std::ios::binary) << reply.body;
    std::ofstream(theirs, std::ios::binary)
        << fixture_->Sqlite("SELECT * FROM users", {"-csv", "-header"});
    EXPECT_EQ(CompareCsv(ours, theirs), "ok\n");
  }
}

// The table name holds a double quote, a carriage return and a line feed, sent percent-encoded in
// the path. Copied raw into Content-Disposition, the line break would end the header early.
TEST_F(ViewerApi, ExportNamesOddTablesSafelyAndReportsErrors) {
  Open("CREATE TABLE \"we\"\"ird\r\nname\" (a); INSERT INTO \"we\"\"ird\r\nname\" VALUES (1);");
  Response reply = Do("GET", "/api/tables/we%22ird%0D%0Aname/export/csv");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The plain filename replaces each of the three characters with an underscore, hence the double
  // one; filename* carries the exact name percent-encoded for clients that read it.
  EXPECT_EQ(reply.headers.Value("Content-Disposition"),
            "attachment; filename=\"we_ird__name_export.csv\"; "
            "filename*=UTF-8''we%22ird%0D%0Aname_export.csv");
  EXPECT_EQ(reply.body, "a\n1\n");
  // The table is missing here too, yet the answer is 400: the parameters are checked before the
  // database is asked.
  Response bad = Do("GET", "/api/tables/nope/export/csv?sort_direction=up");
  EXPECT_EQ(bad.status, 400);
  // The query fails before any CSV is sent, so the answer can still be a 500 with a JSON error
  // instead of a broken download.
  Response missing = Do("GET", "/api/tables/nope/export/csv");
  EXPECT_EQ(missing.status, 500);
  EXPECT_TRUE(Body(missing)["error"].get<std::string>().starts_with("failed to query table data"));
}

// Both ways of starting a viewer must report the taken port: Start through its Result, New through
// an Error that tests true when set.
TEST_F(ViewerApi, ASecondViewerOnATakenPortFailsAndTheFirstServesOn) {
  std::string addr = "127.0.0.1:" + std::to_string(viewer_->Port());
  base::Result<std::unique_ptr<Viewer>> second = Viewer::Start(addr, DirectAccess(&fixture_->db()));
  EXPECT_FALSE(second.ok());
  base::Error err = New(base::Background(), addr, DirectAccess(&fixture_->db()));
  EXPECT_TRUE(err);
  EXPECT_EQ(Do("GET", "/api/info").status, 200);
}

TEST_F(ViewerApi, AHandlerThatThrowsGets500AndTheServerGoesOn) {
  // Atomic because the test thread sets it while the server's threads read it. It starts false so
  // that the viewer can start normally; SQLiteDB::New, for one, pings through its DbAccess.
  std::atomic<bool> throw_now{false};
  DbAccess access = [&](const DbWork& work) -> base::Result<void> {
    if (throw_now.load()) throw std::runtime_error("boom");
    return work(fixture_->db());
  };
  // Declared after the flag and the access function, which are captured by reference, so the
  // viewer is gone before they are.
  std::unique_ptr<Viewer> viewer = MUST(Viewer::Start("127.0.0.1:0", access));
  Client client;
  throw_now = true;
  Response failed = MUST(client.Get(base::Background(), viewer->Url() + "/api/tables"));
  EXPECT_EQ(failed.status, 500);
  throw_now = false;
  Response next = MUST(client.Get(base::Background(), viewer->Url() + "/api/tables"));
  EXPECT_EQ(next.status, 200);
}

// The owner only updates a note and so never changes the row count. The clients add 8 times 20
// rows to the first 3, which gives the 163 checked at the end; a lost or doubled insert would show
// there.
TEST_F(ViewerApi, ConcurrentRequestsShareTheOwnersHandle) {
  // Eight clients read, insert and export while the owner writes through
  // the same handle.
  std::thread owner([&] {
    for (int i = 0; i < 200; ++i) {
      MUST(fixture_->db().Exec(base::Background(), "UPDATE users SET note = ? WHERE id = 1",
                               {std::to_string(i)}));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. Each
    // thread has its own Client, so only the viewer and the database handle are shared.
    clients.emplace_back([&, t] {
      Client client;
      for (int i = 0; i < 20; ++i) {
        std::string base = viewer_->Url() + "/api/";
        auto ok = [&](base::Result<Response> reply, int want) {
          // A failed request and a wrong status count alike, and the status is read only when
          // there is a reply. The threads just count; the check follows once all have been joined.
          if (!reply.ok() || reply->status != want) ++failures;
        };
        ok(client.Get(base::Background(), base + "tables/users/data?limit=10"), 200);
        // The email "t-i", from "0-0" to "7-19", differs for each insert, so the UNIQUE column
        // never refuses one.
        ok(client.Post(
               base::Background(), base + "tables/users/rows",
               json({{"data", {{"email", std::to_string(t) + "-" + std::to_string(i)}}}}).dump()),
           201);
        ok(client.Get(base::Background(), base + "tables/users/export/csv"), 200);
        ok(client.Post(base::Background(), base + "sql/execute",
                       R"({"sql":"SELECT count(*) FROM users"})"),
           200);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  owner.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fixture_->Sqlite("SELECT count(*) FROM users"), "163\n");
}

TEST(ViewerRequests, QueryParametersAndBodiesDecodeAsTheApiReadsThem) {
  struct Case {
    std::string query;
    bool paged;
    int64_t limit, offset;
    std::string error;
  };
  // "%2B7" decodes to "+7" and is read as 7, while a bare "+7" becomes " 7" and is refused. Of a
  // repeated parameter the first counts. An absent parameter takes its default, but an empty one
  // is an error, and the 20-digit limit does not fit 64 bits. Without paging a bad limit goes
  // unread, yet the sort direction is still checked. For a case with an error, the limit and
  // offset given are not compared.
  for (const Case& c : std::initializer_list<Case>{
           {"", true, 100, 0, ""},
           {"limit=%2B7&offset=-2", true, 7, -2, ""},
           {"limit=+7", true, 0, 0, "invalid limit parameter"},  // "+" is a blank in a query
           {"limit=7&limit=8", true, 7, 0, ""},
           {"limit=%207", true, 0, 0, "invalid limit parameter"},
           {"limit=1e3", true, 0, 0, "invalid limit parameter"},
           {"limit=99999999999999999999", true, 0, 0, "invalid limit parameter"},
           {"offset=", true, 0, 0, "invalid offset parameter"},
           {"limit=x", false, 100, 0, ""},  // the export reads no paging
           {"sort_direction=Asc", false, 0, 0,
            "invalid sort_direction parameter, must be 'asc' or 'desc'"},
       }) {
    SCOPED_TRACE(c.query);
    base::Result<DataQuery> query = ParseDataQuery(c.query, c.paged);
    if (!c.error.empty()) {
      ASSERT_FALSE(query.ok());
      EXPECT_EQ(query.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(query.ok()) << query.error().Message();
    EXPECT_EQ(query->limit, c.limit);
    EXPECT_EQ(query->offset, c.offset);
  }
  DataQuery full = MUST(ParseDataQuery(
      "sort_column=a%20b&sort_direction=desc&where_clause=x+%3E+1%20AND%20y%3D%27q%27", true));
  EXPECT_EQ(full.sort_column, "a b");
  EXPECT_EQ(full.sort_direction, "desc");
  EXPECT_EQ(full.where_clause, "x > 1 AND y='q'");

  // "Data" is matched regardless of case and the unknown member is ignored, whatever its type.
  // Each JSON number becomes a real, so 5 is 5.0; false becomes the integer 0, and null an empty
  // SqlValue.
  RowRequest row = MUST(DecodeRowRequest(
      R"({"Data":{"n":5,"t":"x","b":false,"z":null},"where":{"id":1.5},"other":[1]})"));
  EXPECT_EQ(row.data, (ValueMap{{"b", base::SqlValue(int64_t{0})},
                                {"n", base::SqlValue(5.0)},
                                {"t", base::SqlValue("x")},
                                {"z", base::SqlValue()}}));
  EXPECT_EQ(row.where, (ValueMap{{"id", base::SqlValue(1.5)}}));
  EXPECT_EQ(MUST(DecodeExecuteSQL(R"({"sql":"select 1"})")), "select 1");
  // A missing "sql" is no decoding error; the execute route is what refuses an empty statement. A
  // member of the wrong type, as below, is refused here.
  EXPECT_EQ(MUST(DecodeExecuteSQL("{}")), "");
  EXPECT_FALSE(DecodeExecuteSQL(R"({"sql":1})").ok());
  EXPECT_FALSE(DecodeRowRequest(R"({"data":[1]})").ok());
}

// Both decoders must apply the same limit with the same message. The 100000 levels stand for input
// that could exhaust the stack of a recursive parser, which is why the depth has to be checked
// first.
TEST(ViewerRequests, BodiesNestedTooDeepAreRefusedBeforeTheyAreParsed) {
  // `depth` levels in all: the body's object and an ignored member's arrays.
  auto body = [](int depth) {
    // The outer object is one level and the arrays add depth - 1. The "data" object reaches only
    // level two, so it does not raise the total for the depths used here.
    return R"({"data":{"a":1},"sql":"select 1","other":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  const std::string refusal =
      "invalid request body: nested deeper than " + std::to_string(kMaxBodyNesting);
  struct Case {
    int depth;
    std::string error;
  };
  // The limit itself is accepted and one level more is refused, which pins the boundary; both are
  // derived from the constant, so the test follows if it changes.
  for (const Case& c : std::initializer_list<Case>{
           {kMaxBodyNesting, ""},
           {kMaxBodyNesting + 1, refusal},
           {100'000, refusal},
       }) {
    SCOPED_TRACE(c.depth);
    base::Result<RowRequest> row = DecodeRowRequest(body(c.depth));
    base::Result<std::string> sql = DecodeExecuteSQL(body(c.depth));
    if (c.error.empty()) {
      ASSERT_TRUE(row.ok()) << row.error().Message();
      // A body at the limit must also be decoded in full, not merely let through.
      EXPECT_EQ(row->data.size(), 1u);
      ASSERT_TRUE(sql.ok()) << sql.error().Message();
      EXPECT_EQ(*sql, "select 1");
      continue;
    }
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().Message(), c.error);
    ASSERT_FALSE(sql.ok());
    EXPECT_EQ(sql.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace tabrook
