/*
 * Drives an MCP server over real HTTP with hand-written JSON-RPC bodies and compares status codes
 * and answer texts exactly. The fixture builds a small state machine, puts the server over it and
 * starts an HTTP listener. A test then initializes to get a session id from a response header and
 * sends that id with its later requests. Tool calls mutate the machine the test also holds, so a
 * test can prepare or inspect its states directly. Session limits are tested on a second server
 * over the same machine, and the last test runs a Node client as a child process.
 */
#include "morvex/pkg/integrations/mcp/mcp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::integrations::mcp {
namespace {

using machine::S;

struct AMcpBase : machine::ArgsBase {
  std::string ArgsPrefix() const { return "mcptest"; }
};

// The state name and the JSON field name together give the argument's public name: "Start" and
// "url" become "Start.url", which the call signature, the tool schemas and the tool calls below
// use.
struct AMcpOpen : AMcpBase {
  std::string ArgsState() const { return "Start"; }
  std::string url;
  LARIMO_RECORD(AMcpOpen, "mcp_test.AMcpOpen", LARIMO_EMBED(AMcpBase),
                LARIMO_FIELD(url, R"(json:"url")"))
};

class McpFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::Schema schema;
    schema["Start"] = {};
    // Ready needs Start and Needy needs Ready. The chain lets a test see a mutation canceled
    // (Needy while Ready is inactive) and the same kind of call succeed (Ready once Start is
    // active).
    schema["Ready"] = {.require = S{"Start"}};
    schema["Needy"] = {.require = S{"Ready"}};
    schema["Hidden"] = {};
    schema["Ro"] = {};
    mach_ = machine::Machine::New(base::Background(), schema, machine::Opts{.id = "mcp1"});
    ASSERT_FALSE(mach_->VerifyStates(mach_->StateNames()));
    machine::CallSignature open{.states = S{"Start"}, .needed = {"Start.url"}};
    // Targets an excluded state on purpose: the server is still created, but this tool must be
    // neither listed nor callable.
    machine::CallSignature hidden{.states = S{"Hidden"}, .name = "HideIt"};
    // Ro is both excluded and read-only, Hidden only excluded. Neither can be mutated through a
    // tool, but an active Ro still shows in the answer texts while an active Hidden does not.
    Result<std::shared_ptr<Server>> made = Server::New(mach_, {.version = "1.0",
                                                               .name = "test",
                                                               .args = {AMcpOpen{}},
                                                               .states_exclude = S{"Hidden", "Ro"},
                                                               .states_readonly = S{"Ro"},
                                                               .call_signatures = {open, hidden}});
    ASSERT_TRUE(made.ok()) << made.error().Message();
    server_ = *made;
    Result<base::http::Server> http = base::http::Server::Start(server_->Handler());
    ASSERT_TRUE(http.ok());
    http_.emplace(std::move(*http));
    url_ = http_->Url() + "/mcp";
  }
  // The listener closes before the machine is disposed, so requests stop coming in before their
  // target goes. The check covers a SetUp that ended at a failed assertion before the listener
  // started.
  void TearDown() override {
    if (http_) http_->Close();
    mach_->Dispose();
  }

  // An empty `session` sends no session header at all, which differs from sending an unknown id. A
  // failed transfer is recorded as a test failure and yields a default response, so callers may
  // read the result without checking it.
  base::http::Response Post(const std::string& body, const std::string& session,
                            base::http::Headers headers = {}) {
    if (!session.empty()) headers.Set("Mcp-Session-Id", session);
    headers.Set("Accept", "application/json, text/event-stream");
    base::http::Client client;
    Result<base::http::Response> r = client.Do(base::Background(), "POST", url_, headers, body);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : base::http::Response{};
  }

  // Returns the new session id, which the server hands out in a header and not in the body. Each
  // call opens another session.
  std::string Initialize(const std::string& version = "2025-03-26") {
    base::http::Response r =
        Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                 version + R"(","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})",
             "");
    EXPECT_EQ(r.status, 200);
    return std::string(r.headers.Value("Mcp-Session-Id"));
  }

  // `tool` and `args` are pasted into the body as they are: `args` must be a complete JSON object,
  // and `tool` must need no escaping. The fixed id 7 comes back in the answers the callers expect.
  std::string Call(const std::string& session, const std::string& tool, const std::string& args) {
    return Post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + tool +
                    R"(","arguments":)" + args + "}}",
                session)
        .body;
  }

  std::shared_ptr<machine::Machine> mach_;
  std::shared_ptr<Server> server_;
  std::optional<base::http::Server> http_;
  std::string url_;
};

// Each call supplies one field more than the last, so the error moves from ArgsBase to Name to
// Version. Reordering the checks in New would change the first two messages.
TEST_F(McpFrontend, NewChecksRequiredFieldsInOrder) {
  EXPECT_EQ(Server::New(mach_, {}).error().Message(), "field ArgsBase required");
  EXPECT_EQ(Server::New(mach_, {.args = {AMcpOpen{}}}).error().Message(), "field Name required");
  EXPECT_EQ(Server::New(mach_, {.name = "n", .args = {AMcpOpen{}}}).error().Message(),
            "field Version required");
}

TEST_F(McpFrontend, InitializeNegotiatesVersionAndIssuesSession) {
  base::http::Response r = Post(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
      "");
  EXPECT_EQ(r.status, 200);
  // A version the server does not know is no error: it answers with one of its own, and the client
  // decides whether to go on.
  EXPECT_EQ(
      r.body,
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test","version":"1.0"}}})");
  std::string session = Initialize("2025-03-26");
  // Each byte is written as two hex digits, so 32 bytes give 64 characters.
  EXPECT_EQ(session.size(), 64u);  // 32 random bytes
  EXPECT_NE(Initialize(), session);
  // A notification carries no id and so gets no JSON-RPC answer, just the 202 status.
  EXPECT_EQ(Post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session).status, 202);
  EXPECT_EQ(Post(R"({"jsonrpc":"2.0","id":"p","method":"ping"})", session).body,
            R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

TEST_F(McpFrontend, RefusesBadRequestsBeforeJsonRpc) {
  std::string session = Initialize();
  base::http::Headers evil_origin;
  evil_origin.Set("Origin", "http://evil.example");
  base::http::Headers evil_host;
  evil_host.Set("Host", "evil.example");
  struct Case {
    std::string body;
    std::string session;
    base::http::Headers headers;
    int status;
    std::string answer;  // empty: not checked
  };
  // The first two cases carry a valid session and a good body, so the foreign Origin or Host alone
  // earns the 403. A missing session answers 400 and an unknown one 404. A body that cannot be
  // parsed has no id to echo, hence null. An unknown method is a JSON-RPC error under HTTP status
  // 200.
  std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", session, evil_origin, 403, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", session, evil_host, 403, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "",
       {},
       400,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"missing session id"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "nope",
       {},
       404,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"unknown session"}})"},
      {"{not json",
       session,
       {},
       400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"nope"})",
       session,
       {},
       200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: nope"}})"},
  };
  for (const Case& c : cases) {
    base::http::Response r = Post(c.body, c.session, c.headers);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    // Checked for every case, refusals included: without this header a browser does not let a page
    // of another origin read the answer.
    EXPECT_EQ(r.headers.Value("Access-Control-Allow-Origin"), "");
  }
  base::http::Client client;
  EXPECT_EQ((*client.Get(base::Background(), url_)).status, 405);
  EXPECT_FALSE(mach_->Is1("Start"));
}

TEST_F(McpFrontend, RequestIdsMustBeStringsOrNumbers) {
  std::string session = Initialize();
  // An id of a wrong type is not echoed back; the answer carries null instead.
  const std::string refused = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":")"
                              R"(invalid request: id must be a string or a number"}})";
  struct Case {
    std::string id;
    int status;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a":1})", 400, refused},
           {"[1,2]", 400, refused},
           {"true", 400, refused},
           {"null", 400, refused},
           {"12", 200, R"({"jsonrpc":"2.0","id":12,"result":{}})"},
           {"-1.5", 200, R"({"jsonrpc":"2.0","id":-1.5,"result":{}})"},
           {R"("x\u0079 z")", 200, R"({"jsonrpc":"2.0","id":"xy z","result":{}})"},
       }) {
    SCOPED_TRACE(c.id);
    base::http::Response r =
        Post(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})", session);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  // Also before a session exists.
  EXPECT_EQ(Post(R"({"jsonrpc":"2.0","id":{},"method":"initialize"})", "").body, refused);
}

// A second server over the fixture's machine, with its own session limits;
// its callback holds tool calls while `hold` is open.
struct LimitedMcp {
  // The callback captures copies of both signals, which share state with the members: the test
  // waits on `entered` to know that a call is inside the server, and closes `release` to let it
  // finish. The 30 second bound ends the call even if `release` is never closed.
  LimitedMcp(std::shared_ptr<machine::Machine> mach, size_t max_sessions,
             std::chrono::nanoseconds idle_eviction) {
    Opts opts{.version = "1", .name = "limited", .args = {AMcpOpen{}}};
    opts.max_sessions = max_sessions;
    opts.session_idle_eviction = idle_eviction;
    opts.mut_callback = [entered = entered, release = release](const base::Context&) {
      entered.Close();
      release.WaitFor(std::chrono::seconds(30));
      return base::Error();
    };
    server = *Server::New(std::move(mach), std::move(opts));
    http.emplace(*base::http::Server::Start(server->Handler()));
  }
  base::http::Response Post(const std::string& body, const std::string& session) {
    base::http::Headers headers;
    if (!session.empty()) headers.Set("Mcp-Session-Id", session);
    base::http::Client client;
    return *client.Do(base::Background(), "POST", http->Url() + "/mcp", headers, body);
  }
  // Sends no protocol version, which the server accepts. The whole response is returned because
  // tests need the status and body of a refusal as well as the session header.
  base::http::Response Init() {
    return Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", "");
  }
  // Tells whether a session still exists: 200 if so, 404 once it has ended or been evicted. It
  // also counts as a use, which makes the session the more recently used one.
  int Ping(const std::string& session) {
    return Post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", session).status;
  }
  base::Signal entered, release;
  std::shared_ptr<Server> server;
  std::optional<base::http::Server> http;
};

TEST_F(McpFrontend, FullSessionTableRefusesNewSessionsWhileTheOldAreFresh) {
  // With an idle limit of one hour, neither of the two sessions can be evicted during the test, so
  // the third must be refused.
  LimitedMcp mcp(mach_, 2, std::chrono::hours(1));
  std::string first(mcp.Init().headers.Value("Mcp-Session-Id"));
  std::string second(mcp.Init().headers.Value("Mcp-Session-Id"));
  base::http::Response over = mcp.Init();
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"too many sessions"}})");
  // The refused attempt must not have cost either existing session its place.
  EXPECT_EQ(mcp.Ping(first), 200);
  EXPECT_EQ(mcp.Ping(second), 200);
  // An ended session makes room.
  base::http::Headers headers;
  headers.Set("Mcp-Session-Id", first);
  base::http::Client client;
  EXPECT_EQ(
      (*client.Do(base::Background(), "DELETE", mcp.http->Url() + "/mcp", headers, "")).status,
      200);
  EXPECT_EQ(mcp.Init().status, 200);
  EXPECT_EQ(mcp.Ping(first), 404);
  mcp.http->Close();
}

TEST_F(McpFrontend, FullSessionTableEvictsTheIdlestSessionButNeverOneInUse) {
  // An idle limit of zero makes a session evictable as soon as no request is using it, so the test
  // needs no sleeping.
  LimitedMcp mcp(mach_, 2, std::chrono::nanoseconds(0));
  std::string busy(mcp.Init().headers.Value("Mcp-Session-Id"));
  std::string idle(mcp.Init().headers.Value("Mcp-Session-Id"));
  ASSERT_EQ(mcp.Ping(idle), 200);  // now used later than `busy`
  // `busy` has a call in progress: though idle longest, it stays.
  std::thread call([&] {
    mcp.Post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)"
             R"({"name":"Add","arguments":{"state":"Start"}}})",
             busy);
  });
  // The next Init must not run before the call is inside the server: until then `busy` would be
  // the longest idle session and would be evicted in place of `idle`.
  ASSERT_TRUE(mcp.entered.WaitFor(std::chrono::seconds(30)));
  std::string third(mcp.Init().headers.Value("Mcp-Session-Id"));
  EXPECT_FALSE(third.empty());
  EXPECT_EQ(mcp.Ping(idle), 404);  // evicted
  // `third` is the one session not in use: the next takes its place.
  std::string fourth(mcp.Init().headers.Value("Mcp-Session-Id"));
  EXPECT_FALSE(fourth.empty());
  EXPECT_EQ(mcp.Ping(third), 404);
  // Must come before the join, which would otherwise wait until the callback's own time limit ran
  // out.
  mcp.release.Close();
  call.join();
  EXPECT_EQ(mcp.Ping(busy), 200);
  mcp.http->Close();
}

TEST_F(McpFrontend, ListsToolsInOrderWithEnumerations) {
  std::vector<Tool> tools = server_->Tools();
  ASSERT_EQ(tools.size(), 3u);  // "HideIt" mutates an excluded state
  EXPECT_EQ(tools[0].name, "Add: Start [Start.url]");
  EXPECT_EQ(tools[1].name, "Add");
  EXPECT_EQ(tools[2].name, "Remove");
  // The enumeration is sorted and includes Exception, which the fixture never declares, while
  // Hidden and Ro are left out. Start.url is offered but not required here, unlike in the
  // signature tool, whose name lists it as needed.
  EXPECT_EQ(tools[1].input_schema,
            R"({"type":"object","properties":{"state":{"type":"string","description":)"
            R"("Name of the state to add","enum":["Exception","Needy","Ready","Start"]},)"
            R"("Start.url":{"type":"string"}},"required":["state"]})");
  std::string session = Initialize();
  std::string listed = Post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", session).body;
  EXPECT_NE(listed.find(R"("name":"Add","description":"Add a state with optional params")"),
            std::string::npos)
      << listed;
}

TEST_F(McpFrontend, ToolCallsAnswerTexts) {
  std::string session = Initialize();
  // Set on the machine directly, since the tools refuse both states. The answers below then show
  // Ro but never Hidden.
  mach_->Add(S{"Ro"});
  mach_->Add(S{"Hidden"});
  // `t` is placed inside a JSON string unescaped, so quotes in it must already be written as \". A
  // success has no isError member at all, not a false one.
  auto text = [](const std::string& t, bool error) {
    return R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")" + t +
           (error ? R"("}],"isError":true}})" : R"("}]}})");
  };
  struct Case {
    std::string tool;
    std::string args;
    std::string answer;
  };
  // The cases share one machine and depend on their order: Needy is canceled because Ready is
  // inactive, and Ready succeeds because the case before it activated Start. The excluded tool
  // gives a JSON-RPC error, whereas a refused state gives a normal result marked isError.
  std::vector<Case> cases = {
      {"Add", "{}", text(R"(required argument \"state\" not found)", true)},
      {"Add", R"({"state":3})", text(R"(argument \"state\" is not a string)", true)},
      {"Add", R"({"state":"Hidden"})", text("state Hidden not allowed", true)},
      {"Add", R"({"state":"Nope"})", text("state Nope not allowed", true)},
      {"Add", R"({"state":"Needy"})", text("canceled", true)},
      {"Add: Start [Start.url]", R"({"Start.url":"http://x"})", text("(Ro:1 Start:1)", false)},
      {"Add", R"({"state":"Ready"})", text("(Ready:1 Ro:1 Start:1)", false)},
      {"Remove", R"({"state":"Ready"})", text("(Ro:1 Start:1)", false)},
      {"HideIt", "{}",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"unknown tool \"HideIt\""}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call(session, c.tool, c.args), c.answer) << c.tool << c.args;
}

// This test folder: under LARIMO_SOURCE_DIR when set, else from this file's
// path as the build wrote it.
std::string McpTestDir() {
  std::string file = __FILE__;
  if (const char* source = std::getenv("LARIMO_SOURCE_DIR")) {
    // Keeps the path from "/morvex/" on and puts the given root before it: with root /src,
    // /build/morvex/pkg/a.cpp becomes /src/morvex/pkg/a.cpp.
    file = std::string(source) + file.substr(file.find("/morvex/"));
  } else if (!file.empty() && file[0] != '/') {
    // A relative path is resolved against the folder of the running executable, not the working
    // directory, so the test may be started from anywhere.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    file = (exe.parent_path() / file).lexically_normal().string();
  }
  return file.substr(0, file.rfind('/'));
}

TEST_F(McpFrontend, ReferenceClientConnectsListsAndCalls) {
  std::string js = McpTestDir() + "/js";
  if (access((js + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "npm ci in tests/js first";
  }
  // The peer's error output is merged into its normal output, so a stray warning also fails the
  // exact comparison below.
  base::ProgramResult run = base::RunProgram({"/usr/bin/node", js + "/mcp_peer.mjs", url_},
                                             {.stderr_to = base::StderrTo::kStdout});
  EXPECT_EQ(run.status, 0) << run.error << run.out;
  // In the tool lines "!" marks a required argument. The machine is fresh here, so after Start is
  // removed the answer is an empty list, "()".
  EXPECT_EQ(run.out,
            "server {\"name\":\"test\",\"version\":\"1.0\"}\n"
            "tool Add: Start [Start.url] (Start.url!)\n"
            "tool Add (state=Exception|Needy|Ready|Start! Start.url)\n"
            "tool Remove (state=Exception|Needy|Ready|Start! Start.url)\n"
            "call Add {\"state\":\"Start\"} -> (Start:1)\n"
            "call Add {\"state\":\"Hidden\"} -> error state Hidden not allowed\n"
            "call Remove {\"state\":\"Start\"} -> ()\n"
            "ping ok\n"
            "foreign origin refused 403\n");
}

}  // namespace
}  // namespace morvex::integrations::mcp
