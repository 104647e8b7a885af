/*
 * Drives the database server end to end, over real loopback connections. The fixture puts a graph,
 * a query database and a network graph together, and AddMachine fills them with known machines. A
 * test then starts the standalone server through Start and sends it requests with the HTTP client,
 * a WebSocket client or a Python script. Expected bodies are mostly compared byte for byte, so
 * they also pin down the JSON and MessagePack forms.
 */
#include "morvex/pkg/graph/server/server.h"

#include <gtest/gtest.h>

#include "base/http/client.h"
#include "base/http/websocket.h"
#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::graph::server {
namespace server_test {

using machine::S;
using machine::State;

constexpr std::string_view kKey = "k3y-s3cret";

class ServerTest : public ::testing::Test {
 protected:
  // The query database is built over the same graph_ that AddMachine fills, so machines added
  // later show up in queries. No history is passed in here, and the WebSocket test counts on that
  // for its "graph: history is nil" reply.
  void SetUp() override {
    graph_ = Graph::New(nullptr);
    db_ = std::make_shared<gql::Db>(graph_);
    base::Result<std::shared_ptr<network::NetworkGraph>> net =
        network::NewNetworkGraph(ctx_, "127.0.0.1:0", graph_, {.Db = db_});
    ASSERT_TRUE(net.ok()) << net.error().Message();
    net_ = *net;
  }
  // The network graph closes first, while the history and the context it may still use are alive;
  // the context is cancelled last. One test has already closed net_ by then, so the result of this
  // close is dropped.
  void TearDown() override {
    (void)net_->Close();
    // Set by the history test alone and null in the others.
    if (hist_) hist_->Close();
    cancel_.cancel();
  }
  // A machine with the schema {A, B} known to the network graph.
  void AddMachine(const std::string& id, machine::Time time, std::vector<std::string> tags,
                  bool known_schema = true) {
    machine::Schema schema{{"A", State{}}, {"B", State{.require = S{"A"}}}};
    types::Machine m;
    m.Serialized = machine::Serialized{.id = id,
                                       .state_names = {"A", "B"},
                                       .time = time,
                                       .queue_tick = 7,
                                       .machine_tick = 2,
                                       .tags = std::move(tags)};
    m.SchemaHash = helpers::SchemaHash(&schema);
    // Swaps the real hash for one that no schema was registered under, so the server can't find
    // the state names for this machine.
    if (!known_schema) m.SchemaHash = "ffffff";
    m.Schema = schema;
    // The sum has to agree with the single ticks: {1, 2} gives 3.
    for (uint64_t tick : time) m.MTimeSum += tick;
    // The schema goes in before the machine, so it can be looked up as soon as the machine is
    // visible in the graph.
    if (known_schema) net_->AddSchema(m.SchemaHash, {schema, {"A", "B"}});
    Graph::LoopLock loop(*graph_);
    // A failed ASSERT leaves this helper only; the calling test is marked as failed but goes on.
    ASSERT_TRUE(graph_->AddMachine(loop, std::move(m)).ok());
  }
  // Port 0 lets the system pick a free port, so tests running side by side don't collide. The URL
  // is built from the bound address that the server answers.
  std::string Start(DbServerOpts opts = {}) {
    base::Result<std::string> addr = StartDbHttpServer(*net_, "127.0.0.1:0", std::move(opts));
    EXPECT_TRUE(addr.ok()) << addr.error().Message();
    return "http://" + *addr;
  }
  // An answer such as 404 counts as a success here and is returned for the test to check. Only a
  // request without an answer fails the test, and the caller then gets an empty response.
  base::http::Response Get(const std::string& url, base::http::Headers headers = {}) {
    base::Result<base::http::Response> r = client_.Get(ctx_, url, headers);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : base::http::Response{};
  }
  base::http::Response Post(const std::string& url, std::string body,
                            base::http::Headers headers = {}) {
    base::Result<base::http::Response> r = client_.Do(ctx_, "POST", url, headers, std::move(body));
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : base::http::Response{};
  }

  base::CancellableContext cancel_ = base::WithCancel(base::Background());
  // Initialized from cancel_, so it must stay declared after it.
  base::Context ctx_ = cancel_.ctx;
  std::shared_ptr<Graph> graph_;
  std::shared_ptr<gql::Db> db_;
  std::shared_ptr<network::NetworkGraph> net_;
  std::unique_ptr<histgraph::HistoryGraph> hist_;
  base::http::Client client_;
};

// The unknown path "/nothing" answers 401 as well, not 404, which shows that the key check runs
// before routing.
TEST_F(ServerTest, EveryRouteWantsTheKey) {
  AddMachine("m1", {1, 2}, {});
  std::string url = Start({.ApiKeys = {std::string(kKey)}});
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/query"},
                                                        {"GET", "/machine?id=m1"},
                                                        {"GET", "/history"},
                                                        {"GET", "/ws"},
                                                        {"GET", "/nothing"}}) {
    SCOPED_TRACE(path);
    base::Result<base::http::Response> r = client_.Do(ctx_, method, url + path, {}, "");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, R"({"error":"Unauthorized"})");
    // Counts the body exactly: 24 bytes, with no newline at the end, unlike the errors from the
    // routes themselves.
    EXPECT_EQ(r->body.size(), 24u);
    EXPECT_EQ(r->headers.Value("Content-Type"), "application/json");
  }
  base::http::Headers wrong;
  // The right key without its last character, so a comparison that accepts a prefix would fail the
  // test.
  wrong.Set("X-API-Key", "k3y-s3cre");
  EXPECT_EQ(Get(url + "/machine?id=m1", wrong).status, 401);
  base::http::Headers right;
  right.Set("X-API-Key", kKey);
  EXPECT_EQ(Get(url + "/machine?id=m1", right).status, 200);
  base::http::Headers protocol;
  // The key is one entry of a comma-separated list, and it is accepted on a plain GET too, not
  // just on an upgrade.
  protocol.Set("Sec-WebSocket-Protocol", "X-API-Key, " + std::string(kKey));
  EXPECT_EQ(Get(url + "/machine?id=m1", protocol).status, 200);
}

TEST_F(ServerTest, QueriesAndTheirErrors) {
  AddMachine("m1", {1, 2}, {"t"});
  std::string url = Start();
  // Blanks, newlines and tabs alone count as an empty query.
  base::http::Response empty = Post(url + "/query", " \n\t ");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "{\"error\":\"empty query\"}\n");
  base::http::Response rows = Post(url + "/query", "MATCH (m:Machine) RETURN m.id AS id");
  EXPECT_EQ(rows.status, 200);
  EXPECT_EQ(rows.body, "[{\"id\":\"m1\"}]\n");
  EXPECT_EQ(rows.headers.Value("Content-Type"), "application/json");
  base::http::Response bad = Post(url + "/query", "MATCH (");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("\"error\""), std::string::npos);

  base::http::Headers msgpack;
  msgpack.Set("Accept", "application/msgpack");
  base::http::Response packed =
      Post(url + "/query", "MATCH (m:Machine) RETURN m.id AS id", msgpack);
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.headers.Value("Content-Type"), "application/msgpack");
  // An array of one (91) holding a map of one (81), then two strings of two characters (a2 each).
  // No newline follows, unlike the JSON form.
  EXPECT_EQ(packed.body, std::string("\x91\x81\xa2id\xa2m1"));
  // Errors follow the Accept header too. In the expected bytes, ab announces the 11 characters of
  // "empty query"; the literals are split because the "e" after each escape would be read as
  // another hex digit.
  base::http::Response packed_error = Post(url + "/query", "", msgpack);
  EXPECT_EQ(packed_error.body, std::string("\x81\xa5"
                                           "error\xab"
                                           "empty query"));
}

TEST_F(ServerTest, MachinesByIdWithQuotesAndSchemas) {
  // Tags go in as b, a and are expected back as a, b.
  AddMachine("m1", {1, 2}, {"b", "a"});
  AddMachine("it's \"q\" \\ `x`", {3, 0}, {});
  AddMachine("unknown", {5, 6}, {"t"}, /*known_schema=*/false);
  std::string url = Start();
  struct Case {
    std::string id;
    int status;
    std::string body;
  };
  // The id with OR would match m1 if it entered the query text unescaped; as a plain value it
  // matches no machine and gives 404. The machine with the unknown schema still answers 200: its
  // names and times come back empty although {5, 6} was stored, while ticks and tags survive.
  for (
      const Case& c : std::vector<Case>{
          {"m1", 200,
           R"({"id":"m1","state_names":["A","B"],"time":[1,2],"queue_tick":7,"machine_tick":2,"tags":["a","b"]})"
           "\n"},
          {"it's \"q\" \\ `x`", 200,
           R"({"id":"it's \"q\" \\ `x`","state_names":["A","B"],"time":[3,0],"queue_tick":7,"machine_tick":2,"tags":[]})"
           "\n"},
          {"m1' OR 1=1 OR m.id='x", 404, "{\"error\":\"machine not found\"}\n"},
          {"unknown", 200,
           R"({"id":"unknown","state_names":[],"time":[],"queue_tick":7,"machine_tick":2,"tags":["t"]})"
           "\n"},
          {"", 400, "{\"error\":\"missing id\"}\n"},
      }) {
    SCOPED_TRACE(c.id);
    // The ids hold spaces, quotes and "=", which can't stand raw in a URL.
    base::http::Response r = Get(url + "/machine?id=" + base::http::PercentEncode(c.id));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  base::http::Headers msgpack;
  msgpack.Set("Accept", "application/msgpack");
  base::http::Response packed = Get(url + "/machine?id=m1", msgpack);
  EXPECT_EQ(packed.status, 200);
  // The MessagePack key is "StateNames" (aa: ten characters), where the JSON form has
  // "state_names".
  EXPECT_NE(packed.body.find("\xaaStateNames"), std::string::npos);
}

TEST_F(ServerTest, RoutesAndMethods) {
  std::string url = Start();
  EXPECT_EQ(Get(url + "/nothing").status, 404);
  EXPECT_EQ(Get(url + "/query").status, 405);
  EXPECT_EQ(Post(url + "/machine?id=x", "").status, 405);
  base::http::Headers foreign;
  foreign.Set("Host", "evil.example:80");
  // Machine x doesn't exist, so 403 in place of 404 shows that the Host is checked before the
  // lookup.
  EXPECT_EQ(Get(url + "/machine?id=x", foreign).status, 403);
  // Only one standalone server and one handler per network graph.
  EXPECT_EQ(StartDbHttpServer(*net_, "127.0.0.1:0").error().Message(),
            "graph: DB server already started");
  // Succeeds although the standalone server is running: the two are counted separately. Closing
  // the handler makes room for a new one.
  ASSERT_TRUE(NewHandler(*net_).ok());
  EXPECT_EQ(NewHandler(*net_).error().Message(), "graph: DB handler already created");
  ASSERT_TRUE(CloseHandler(*net_).ok());
  EXPECT_TRUE(NewHandler(*net_).ok());
}

// With neither a database nor a history, both ways of serving are refused with the same error.
TEST_F(ServerTest, NothingToServe) {
  std::shared_ptr<network::NetworkGraph> bare =
      *network::NewNetworkGraph(ctx_, "127.0.0.1:0", Graph::New(nullptr), {});
  EXPECT_EQ(StartDbHttpServer(*bare, "127.0.0.1:0").error().Message(),
            "graph: Db and history are nil");
  EXPECT_EQ(NewHandler(*bare).error().Message(), "graph: Db and history are nil");
}

TEST_F(ServerTest, HistoryRequests) {
  base::TempDir dir("graph_server");
  std::shared_ptr<base::SqlDb> db = *history::sql::NewDb((dir.path() / "shard").string(), false);
  // The history graph exists before the machine is added, so it can pick up the addition.
  hist_ = std::move(*histgraph::NewHistoryGraph(graph_, {db}, {}));
  AddMachine("m1", {1, 0}, {});
  // Tracking happens in the background, so this polls up to 2000 times with 1 ms pauses, at least
  // two seconds in all, before the check below gives up.
  for (int i = 0; i < 2000 && hist_->TrackedCount() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(hist_->TrackedCount(), 1u);
  std::string url = Start();
  struct Case {
    std::string query;
    int status;
    std::string want;  // a part of the body
  };
  // A bad action for the unknown machine "ghost" gives 400, not 404, so parameters are checked
  // before the machine is looked up. The list "A,%20B,," also covers a blank and empty entries.
  for (const Case& c : std::vector<Case>{
           {"", 400, "missing id"},
           {"id=m1&limit=0", 400, "history params error: limit"},
           {"id=m1&limit=x", 400, "history params error: limit"},
           {"id=m1&action=sideways", 400, "history action error: sideways"},
           {"id=m1&start=yesterday", 400, "history params error: start: "},
           {"id=ghost", 404, "machine not tracked: ghost"},
           {"id=ghost&action=sideways", 400, "history action error"},
           {"id=m1&action=active-between", 400, "state is required"},
           {"id=m1&limit=99999", 400, "limit 99999 is above"},
           {"id=m1", 200, R"("action":"find-latest","machine":"m1","records":[)"},
           {"id=m1&action=latest-activated&states=A,%20B,,", 200, R"("state":"A")"},
           {"id=m1&action=activated-between&state=A&start=2000-01-01T00:00:00Z&end=2100-01-01T00:"
            "00:00Z",
            200, R"("bool":true)"},
       }) {
    SCOPED_TRACE(c.query);
    base::http::Response r = Get(url + "/history?" + c.query);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.want), std::string::npos) << r.body;
  }
}

TEST_F(ServerTest, WebSocketMessages) {
  AddMachine("m1", {1, 2}, {});
  std::string url = Start();
  std::string ws_url = "ws://" + url.substr(7) + "/ws";
  base::http::WebSocket socket = *base::http::DialWebSocket(ctx_, ws_url);
  struct Case {
    base::http::Message in;
    std::string want;
  };
  // All cases share one socket, so each error reply must leave the connection usable for the next
  // message. Text carries a query or a JSON object, binary carries MessagePack: 81 a7 starts a map
  // of one whose key is the 7 characters "machine".
  for (const Case& c : std::vector<Case>{
           {base::http::Message::Text("MATCH (m:Machine) RETURN m.id AS id"),
            "[{\"id\":\"m1\"}]\n"},
           {base::http::Message::Text(R"({"machine":"m1"})"), R"("state_names":["A","B"])"},
           {base::http::Message::Text(R"({"machine":"ghost"})"), "machine not found"},
           {base::http::Message::Text(R"({"machine":""})"), "\"error\""},
           {base::http::Message::Text(R"({"history":"m1"})"), "graph: history is nil"},
           {base::http::Message::Text("  "), "empty query"},
           {base::http::Message::Binary(std::string("\xa4"
                                                    "ABCD")),
            "\x81\xa5"
            "error"},
           {base::http::Message::Binary(std::string("\x81\xa7machine\xa2m1")), "\xa2ID\xa2m1"},
       }) {
    SCOPED_TRACE(c.in.data);
    ASSERT_TRUE(socket.Write(ctx_, c.in).ok());
    base::Result<base::http::Message> reply = socket.Read(ctx_);
    ASSERT_TRUE(reply.ok()) << reply.error().Message();
    // The reply comes in the kind of the request: text for text, binary for binary.
    EXPECT_EQ(reply->kind, c.in.kind);
    EXPECT_NE(reply->data.find(c.want), std::string::npos) << reply->data;
  }
  // Too large a message ends the connection. The server may close as soon as it has read the
  // frame's header, so the rest of the write can already meet a reset socket.
  (void)socket.Write(ctx_, base::http::Message::Text(std::string(40000, 'x')));
  EXPECT_FALSE(socket.Read(ctx_).ok());

  // A foreign origin is refused; after Close new upgrades end at once.
  base::http::WebSocketOptions foreign;
  foreign.headers.Set("Origin", "http://evil.example");
  EXPECT_FALSE(base::http::DialWebSocket(ctx_, ws_url, foreign).ok());
  // Opened before the close, so the failed read shows that closing the network graph also ends
  // live connections.
  base::http::WebSocket open = *base::http::DialWebSocket(ctx_, ws_url);
  (void)net_->Close();
  EXPECT_FALSE(open.Read(ctx_).ok());
}

// Debian's python3-requests and python3-websockets drive the routes.
TEST_F(ServerTest, PythonClientsDriveEveryRoute) {
  AddMachine("m1", {1, 2}, {"t"});
  std::string url = Start({.ApiKeys = {std::string(kKey)}});
  // The script gets the URL and the key as arguments. It must exit with 0 and print exactly "ok";
  // its error output is captured so that a failure can show it.
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", base::SourceFileDir(__FILE__, "morvex") + "/py/drive_server.py", url,
       std::string(kKey)},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n") << run.err;
}

}  // namespace server_test
}  // namespace morvex::graph::server
