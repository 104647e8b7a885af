/*
 * Drives the REST server over real loopback connections: creating, listing, mutating, waiting on
 * and disposing machines, the checks on host, origin and content type, and the limits on machines,
 * body size and pending waits. The fixture gives its tests a fresh server on a free port, while
 * tests that need other limits or a context of their own start one themselves. Where a wait must
 * be pending first, the test polls PendingWaits before it mutates, closes or cancels, since
 * otherwise the wait might not have been registered yet. Servers are closed before their machines
 * are disposed.
 */
#include "morvex/pkg/integrations/rest/rest.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/http/client.h"
#include "base/json/escape.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "morvex/pkg/integrations/requests.h"

namespace morvex::integrations::rest {
namespace {

// Aborts only when the exchange itself failed. An HTTP error such as 400 or 503 still comes back
// as a value, so callers check the status themselves.
template <typename T>
T RestMust(base::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) std::abort();
  return *std::move(r);
}

using machine::S;

struct RestCall {
  std::string method;
  std::string path;
  std::string body;
  int status;
  std::string answer;  // the exact body; a trailing '*' matches a prefix
};

// Sends `data` on a fresh connection and reads the answer until the server
// closes it.
std::string RawAnswer(const std::string& addr, const std::string& data) {
  int fd = base::ConnectLoopback(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))),
                                 data);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  // Reads until the server closes the connection or an error occurs. A server that kept the
  // connection open would block the test here.
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

class RestFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cap of 8 pending waits is what the capping test fills exactly, so its kWaiters must
    // change together with this number.
    server_ = Server::New(std::nullopt, {}, {.max_pending_waits = 8});
    // Port 0 lets the system pick a free port, so the address can only be read after Listen.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    base_ = "http://" + server_->Addr();
  }
  void TearDown() override {
    // Closing comes first, so that no request is still being served while its machine is disposed.
    // Machines still lists them after the close.
    EXPECT_TRUE(server_->Close().ok());
    for (const auto& m : server_->Machines()) m->Dispose();
  }

  base::http::Response Call(const std::string& method, const std::string& path,
                            const std::string& body, const base::http::Headers& headers = {}) {
    // Each call has its own client, which lets tests use Call from several threads at once.
    base::http::Client client;
    base::http::Headers sent = headers;
    // JSON is filled in only when the caller set no Content-Type at all. A header set to an empty
    // value counts as set and is left alone.
    if (method == "POST" && !sent.Has("Content-Type")) sent.Set("Content-Type", "application/json");
    return RestMust(client.Do(base::Background(), method, base_ + path, sent, body));
  }

  // Sends the rows in order with non-fatal checks, so one wrong answer does not hide the rest,
  // though later rows often depend on what earlier ones changed.
  void RunTable(const std::vector<RestCall>& calls) {
    for (const RestCall& c : calls) {
      base::http::Response r = Call(c.method, c.path, c.body);
      EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
      // Both sides are cut to the length before the star. The answer {"error":"* thus compares ten
      // characters and leaves the message text open.
      if (!c.answer.empty() && c.answer.back() == '*') {
        EXPECT_EQ(r.body.substr(0, c.answer.size() - 1), c.answer.substr(0, c.answer.size() - 1))
            << c.method << " " << c.path;
      } else {
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
      }
    }
  }

  std::shared_ptr<Server> server_;
  std::string base_;
};

TEST_F(RestFrontend, AnswersTheTableOfCalls) {
  // The rows follow one machine from creation to disposal, so their order matters. Its states come
  // back sorted although the schema gives B first. An unknown machine yields 404 even with a body
  // that is not JSON, so the lookup comes before parsing. Adding B moves its tick to 1, which
  // answers both waits at once, and the filter on B and A finds nothing because A is still
  // inactive.
  RunTable({
      {"GET", "/mach", "", 200, "[]\n"},
      {"POST", "/mach", "", 400, R"({"error":"*)"},
      {"POST", "/mach", R"({"id":"m1"})", 400, "{\"error\":\"schema required\"}\n"},
      {"POST", "/mach", R"({"id":"m1","schema":{"B":{},"A":{"require":["B"]}}})", 201,
       R"({"id":"m1","state_names":["A","B","Exception"],"time":[0,0,0],"queue_tick":*)"},
      {"POST", "/mach", R"({"id":"m1","schema":{"A":{}}})", 409,
       "{\"error\":\"machine already exists\"}\n"},
      {"GET", "/mach/m1", "", 200, R"({"id":"m1","state_names":["A","B","Exception"]*)"},
      {"GET", "/mach/nope", "", 404, "{\"error\":\"machine not found\"}\n"},
      {"POST", "/mach/nope", "not json", 404, "{\"error\":\"machine not found\"}\n"},
      {"POST", "/mach/m1", R"({"add":["A"],"remove":["B"]})", 400,
       "{\"error\":\"mutation can be add or remove, not both\"}\n"},
      {"POST", "/mach/m1", R"({})", 400, "{\"error\":\"mutation state names missing\"}\n"},
      {"POST", "/mach/m1", R"({"add":["Z"]})", 400,
       "{\"error\":\"missing states: ([Z]) for m1\"}\n"},
      {"POST", "/mach/m1", R"({"add":["B"]})", 200,
       "{\"kind\":\"sm_resp_mutation\",\"result\":0}\n"},
      {"POST", "/mach/m1/wait", R"({"states":["B"]})", 200,
       "{\"kind\":\"sm_resp_waiting\",\"mach_id\":\"m1\",\"states\":[\"B\"]}\n"},
      {"POST", "/mach/m1/wait", R"({"states":["B"],"time":[1]})", 200,
       "{\"kind\":\"sm_resp_waiting\",\"mach_id\":\"m1\",\"time\":[1]}\n"},
      {"POST", "/mach/m1/wait", R"({})", 400, "{\"error\":\"waiting states missing\"}\n"},
      {"GET", "/mach?limit=x", "", 400, R"({"error":"limit: *)"},
      {"GET", "/mach?id_regexp=(", "", 400, R"({"error":"id_regexp: *)"},
      {"GET", "/mach?active=B,%20A", "", 200, "[]\n"},
      {"GET", "/mach?active=B", "", 200, R"([{"id":"m1"*)"},
      {"POST", "/dispose/m1", "", 200, "{\"id\":\"m1\",\"disposed\":true}\n"},
      {"POST", "/dispose/m1", "", 404, "{\"error\":\"machine not found\"}\n"},
      {"GET", "/mach", "", 200, "[]\n"},
  });
}

TEST_F(RestFrontend, CreationWithoutIdDrawsOneAndSortsStates) {
  base::http::Response r = Call("POST", "/mach", R"({"schema":{"Z":{},"A":{}}})");
  ASSERT_EQ(r.status, 201) << r.body;
  machine::Serialized snap;
  ASSERT_TRUE(base::DecodeJson(r.body, &snap).ok());
  EXPECT_FALSE(snap.id.empty());
  // The states are sorted by name, with the added Exception falling between A and Z, and not kept
  // in the order of the request.
  EXPECT_EQ(snap.state_names, (S{"A", "Exception", "Z"}));
  EXPECT_EQ(snap.time, (machine::Time{0, 0, 0}));
  EXPECT_EQ(Call("GET", "/mach", "").headers.Value("Content-Type"), "application/json");
}

TEST_F(RestFrontend, RefusesForeignHostAndOversizedBody) {
  base::http::Headers foreign;
  // The connection still goes to the loopback address; only the Host header differs, so the
  // refusal rests on the header alone.
  foreign.Set("Host", "evil.example:80");
  EXPECT_EQ(Call("GET", "/mach", "", foreign).status, 403);
  // The length alone is refused, before any body is read.
  std::string head = "POST /mach HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n";
  // Twelve characters cover the protocol and the status. No body follows the head, so a server
  // that waited for one would never answer.
  EXPECT_EQ(RawAnswer(server_->Addr(), head).substr(0, 12), "HTTP/1.1 413");
  // Without this header a browser does not let a page from another origin read the answer.
  EXPECT_EQ(Call("GET", "/mach", "").headers.Value("Access-Control-Allow-Origin"), "");
}

TEST_F(RestFrontend, PostsFromOtherSitesOrWithoutJsonChangeNothing) {
  // This machine is the target of the refused calls below, and its unchanged state afterwards
  // proves that they had no effect.
  ASSERT_EQ(Call("POST", "/mach", R"({"id":"x","schema":{"A":{}}})").status, 201);
  struct Case {
    std::string origin;        // "" for none
    std::string content_type;  // "-" for none
    std::string path, body;
    int want;
  };
  // The second row breaks both rules and gets 403, so the origin is checked before the content
  // type. Browsers send the origin "null" for pages without a usable one, such as sandboxed
  // frames. Plain text, URL-encoded and multipart are the types a page can post to another site
  // without a preflight request. The last row shows that the whole type must match, not just its
  // beginning.
  for (const Case& c : std::vector<Case>{
           {"http://evil.example", "application/json", "/mach", R"({"id":"y","schema":{"A":{}}})",
            403},
           {"http://evil.example", "text/plain", "/mach/x", R"({"add":["A"]})", 403},
           {"null", "application/json", "/dispose/x", "", 403},
           {"", "text/plain", "/mach", R"({"id":"y","schema":{"A":{}}})", 415},
           {"", "-", "/mach/x", R"({"add":["A"]})", 415},
           {"", "application/x-www-form-urlencoded", "/mach/x/wait", R"({"states":["A"]})", 415},
           {"", "multipart/form-data; boundary=b", "/dispose/x", "", 415},
           {"", "application/jsonx", "/dispose/x", "", 415},
       }) {
    SCOPED_TRACE(c.origin + " " + c.content_type + " " + c.path);
    base::http::Headers headers;
    if (!c.origin.empty()) headers.Set("Origin", c.origin);
    if (c.content_type != "-") headers.Set("Content-Type", c.content_type);
    // The empty value keeps Call from filling in JSON, which it would do if the header were left
    // out.
    if (c.content_type == "-") headers.Set("Content-Type", "");
    base::http::Response r = Call("POST", c.path, c.body, headers);
    EXPECT_EQ(r.status, c.want) << r.body;
    EXPECT_EQ(r.body.substr(0, 10), R"({"error":")");
  }
  // Nothing was created, mutated or disposed.
  EXPECT_EQ(Call("GET", "/mach", "").body.find("\"y\""), std::string::npos);
  // An empty list means A never became active, so none of the refused mutations got through.
  EXPECT_EQ(Call("GET", "/mach?active=A", "").body, "[]\n");
  EXPECT_EQ(Call("GET", "/mach/x", "").status, 200);
  // Same-site and loopback pages, and JSON with a charset, pass.
  base::http::Headers loopback;
  // A loopback origin passes although its port is not the server's. The type is matched without
  // regard to case, and its charset parameter is ignored.
  loopback.Set("Origin", "http://localhost:3000");
  loopback.Set("Content-Type", "Application/JSON; charset=utf-8");
  EXPECT_EQ(Call("POST", "/mach/x", R"({"add":["A"]})", loopback).status, 200);
}

TEST(RestFrontendLimits, MachinesAreCappedAndIdsHoldNoPathParts) {
  auto server = Server::New(std::nullopt, {}, {.max_machines = 2});
  ASSERT_TRUE(server->Listen("127.0.0.1:0").ok());
  base::http::Client client;
  std::string base = "http://" + server->Addr();
  auto create = [&](const std::string& id) {
    // The id has to be quoted as JSON: the backslash in a\b, pasted in raw, would be read as the
    // escape for a backspace and the separator would never reach the server.
    std::string body = R"({"id":)" + base::QuoteJsonString(id) + R"(,"schema":{"A":{}}})";
    return RestMust(client.Post(base::Background(), base + "/mach", body));
  };
  // Two dots are refused even inside a name, as in "x..y", whereas the single dot of "two.x" below
  // is accepted.
  for (std::string id : {"../up", "a/b", "a\\b", "..", "x..y"}) {
    SCOPED_TRACE(id);
    base::http::Response r = create(id);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with(R"({"error":"machine id may not hold)")) << r.body;
  }
  EXPECT_EQ(create("one").status, 201);
  EXPECT_EQ(create("two.x").status, 201);
  base::http::Response full = create("three");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.body, "{\"error\":\"too many machines\"}\n");
  EXPECT_EQ(server->Machines().size(), 2u);
  // A disposal makes room again.
  EXPECT_EQ(RestMust(client.Post(base::Background(), base + "/dispose/one", "")).status, 200);
  EXPECT_EQ(create("three").status, 201);
  EXPECT_TRUE(server->Close().ok());
  for (const auto& m : server->Machines()) m->Dispose();
}

TEST_F(RestFrontend, PendingWaitIsReleasedByMutationAndCapped) {
  ASSERT_EQ(Call("POST", "/mach", R"({"id":"w","schema":{"A":{}}})").status, 201);
  constexpr int kWaiters = 8;  // the server's cap in this fixture
  std::vector<std::thread> waiters;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<base::http::Response> answers(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back(
        [&, i] { answers[i] = Call("POST", "/mach/w/wait", R"({"states":["A"]})"); });
  }
  while (server_->PendingWaits() < kWaiters) std::this_thread::yield();
  // The ninth wait is refused at once rather than queued until a slot is free.
  base::http::Response over = Call("POST", "/mach/w/wait", R"({"states":["A"]})");
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, "{\"error\":\"too many pending waits\"}\n");
  // A single mutation releases all eight waits, and the joins below would hang if one were missed.
  EXPECT_EQ(Call("POST", "/mach/w", R"({"add":["A"]})").status, 200);
  for (auto& t : waiters) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"kind\":\"sm_resp_waiting\",\"mach_id\":\"w\",\"states\":[\"A\"]}\n");
  }
  EXPECT_EQ(server_->PendingWaits(), 0u);
}

TEST_F(RestFrontend, ConcurrentCreationsOfOneIdKeepOne) {
  constexpr int kCreators = 8;
  std::vector<std::thread> creators;
  // Threads may write different elements of a vector of int at the same time; a vector of bool
  // would not allow that.
  std::vector<int> statuses(kCreators);
  for (int i = 0; i < kCreators; ++i) {
    creators.emplace_back([&, i] {
      statuses[i] = Call("POST", "/mach", R"({"id":"same","schema":{"A":{}}})").status;
    });
  }
  for (auto& t : creators) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  // One 201 and seven 409 make up all eight answers, so no creation ended with any other status.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kCreators - 1);
  EXPECT_EQ(server_->Machines().size(), 1u);
}

// This test folder, with its peer scripts.
std::string RestTestDir() { return base::SourceFileDir(__FILE__, "morvex"); }

TEST_F(RestFrontend, CurlAndJqGetTheTableOfAnswers) {
  // The shell exits with a nonzero status if either tool is not found, and the test is then
  // skipped instead of failing.
  if (base::RunProgram({"sh", "-c", "command -v curl && command -v jq"}).status != 0) {
    GTEST_SKIP() << "curl or jq missing";
  }
  // Error output is merged into standard output, so any complaint from the script breaks the exact
  // comparison with "done".
  base::ProgramResult run =
      base::RunProgram({"/bin/bash", RestTestDir() + "/sh/rest_table.sh", base_},
                       {.stderr_to = base::StderrTo::kStdout});
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(run.status, 0) << run.error;
}

// On Linux this directory has one entry per thread, so the count covers the whole process, the
// test's own threads as well as the server's.
size_t RestThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A raw connection to 127.0.0.1:`port` that has sent `request`, or -1.
int RestSendRaw(const std::string& port, const std::string& request) {
  return base::ConnectLoopback(static_cast<uint16_t>(std::stoi(port)), request);
}

TEST(RestFrontendSlow, ThousandPendingWaitsHoldNoThreadsAndOneMutationReleasesThem) {
  // Few handler threads: a burst of requests would otherwise grow the pool
  // on a busy machine, and the waits could only all be pending at once if
  // none of them holds a thread.
  constexpr size_t kHandlerThreads = 8;
  auto server = Server::New(std::nullopt, {}, {.max_handler_threads = kHandlerThreads});
  ASSERT_TRUE(server->Listen("127.0.0.1:0").ok());
  base::http::Client client;
  std::string base = "http://" + server->Addr();
  ASSERT_EQ(
      (*client.Post(base::Background(), base + "/mach", R"({"id":"k","schema":{"A":{}}})")).status,
      201);
  // No cap on pending waits is set for this server, so its default has to allow 1000. With a lower
  // one the polling loop below would never finish.
  constexpr int kWaits = 1000;
  std::string port = server->Addr().substr(server->Addr().rfind(':') + 1);
  std::string body = R"({"states":["A"]})";
  // Asking the server to close the connection after its answer is what ends the read loops below;
  // on a connection kept alive they would block.
  std::string request =
      "POST /mach/k/wait HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // The waits are plain sockets opened from this one thread, so the client side adds no threads to
  // the count.
  std::vector<int> fds;
  for (int i = 0; i < kWaits; ++i) {
    int fd = RestSendRaw(port, request);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  while (server->PendingWaits() < kWaits) std::this_thread::yield();
  // Counted while all the waits are pending and before the mutation starts to release them.
  size_t threads_waiting = RestThreadCount();
  ASSERT_EQ((*client.Post(base::Background(), base + "/mach/k", R"({"add":["A"]})")).status, 200);
  int answered = 0;
  for (int fd : fds) {
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    // The search from position 0 only tests whether the answer begins with the status line.
    if (out.rfind("HTTP/1.1 200", 0) == 0 &&
        out.find(R"({"kind":"sm_resp_waiting","mach_id":"k","states":["A"]})") !=
            std::string::npos) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, kWaits);
  EXPECT_EQ(server->PendingWaits(), 0u);
  // The waits themselves hold no thread: far fewer threads than waits.
  EXPECT_LT(threads_waiting, static_cast<size_t>(kWaits / 4));
  EXPECT_TRUE(server->Close().ok());
  for (const auto& m : server->Machines()) m->Dispose();
}

TEST_F(RestFrontend, WaitLeftByItsClientIsDropped) {
  ASSERT_EQ(Call("POST", "/mach", R"({"id":"g","schema":{"A":{}}})").status, 201);
  std::string port = server_->Addr().substr(server_->Addr().rfind(':') + 1);
  std::string body = R"({"states":["A"]})";
  std::string request =
      "POST /mach/g/wait HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = RestSendRaw(port, request);
  ASSERT_GE(fd, 0);
  while (server_->PendingWaits() < 1) std::this_thread::yield();
  // Closing the socket is the only sign the server gets that the client has left. If it went
  // unnoticed, the wait would stay counted and the loop below would spin forever.
  close(fd);
  while (server_->PendingWaits() > 0) std::this_thread::yield();
  // The machine still takes mutations after its waiter has gone, and A now becomes active with
  // nobody to tell.
  EXPECT_EQ(Call("POST", "/mach/g", R"({"add":["A"]})").status, 200);
}

TEST(RestFrontendContext, PendingWaitEndsWithTheServersContext) {
  base::CancellableContext server_ctx = base::WithCancel(base::Background());
  // This server gets a context that the test can cancel, where the other tests pass none.
  std::shared_ptr<Server> server = Server::New(server_ctx.ctx, {});
  ASSERT_TRUE(server->Listen("127.0.0.1:0").ok());
  std::string base = "http://" + server->Addr();
  base::http::Client client;
  ASSERT_EQ(
      RestMust(client.Post(base::Background(), base + "/mach", R"({"id":"c","schema":{"A":{}}})"))
          .status,
      201);
  // Written by the waiter thread and read only after the join, so it needs no lock.
  base::http::Response answer;
  std::thread waiter([&] {
    base::http::Client waiting;
    answer =
        RestMust(waiting.Post(base::Background(), base + "/mach/c/wait", R"({"states":["A"]})"));
  });
  while (server->PendingWaits() < 1) std::this_thread::yield();
  server_ctx.cancel();
  waiter.join();
  // Cancelling the context still gives the client a proper JSON error with status 400, not a
  // dropped connection.
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body.substr(0, 10), R"({"error":")");
  EXPECT_EQ(server->PendingWaits(), 0u);
  // Cancelling the context does not replace Close, which still succeeds afterwards.
  EXPECT_TRUE(server->Close().ok());
  for (const auto& m : server->Machines()) m->Dispose();
}

}  // namespace
}  // namespace morvex::integrations::rest
