// Outside peers of the feed: Debian's python3-msgpack decoding what a
// sender wrote, a Python sender over "/dbg.ws", curl on the web side, and
// headless Chromium showing the index and refusing pages of other origins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/server.h"
#include "base/rpc/wrapped_conn.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"
#include "morvex/tools/debugger/server/tests/web_fixture.h"
#include "morvex/tools/debugger/server/web.h"

namespace morvex::tools::debugger::server {
namespace peers_test {

using namespace std::chrono_literals;

// Runs the debugger server against programs outside this test binary and checks what they print,
// what the owner's recorder saw, or both. The feed tests let a sender and the server exchange
// messages, wait on the recorder until the expected ones are in, and only then look at the
// details. The web tests fetch or open pages from a running server and compare the text that comes
// back. Python helpers are found relative to this source file, so the source tree has to be
// present when the tests run.
std::string Script(const std::string& name) {
  return base::SourceFileDir(__FILE__, "morvex") + "/py/" + name;
}

// A connection that keeps a copy of every byte read from it.
class TeeConn final : public base::WrappedConn {
 public:
  // The copy is shared because the connection itself is moved into AcceptConn, while the test
  // still needs the bytes afterwards.
  TeeConn(std::unique_ptr<base::Conn> inner, std::shared_ptr<std::string> copy)
      : WrappedConn(std::move(inner)), copy_(std::move(copy)) {}
  // Appends the count actually read, not the buffer size: 3 bytes read into a 4096-byte buffer add
  // 3. A failed read adds nothing. The string has no lock, so other threads may look at it only
  // once reading has ended.
  base::Result<size_t> Read(char* data, size_t size) override {
    base::Result<size_t> got = WrappedConn::Read(data, size);
    if (got.ok()) copy_->append(data, *got);
    return got;
  }

 private:
  std::shared_ptr<std::string> copy_;
};

TEST(TelemetryPeers, PythonMsgpackReadsACapturedFeed) {
  Owner owner;
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  auto sender = NewSender("captured");
  ASSERT_FALSE(telemetry::dbg::TransitionsToDbg(sender, listener->Addr()));
  auto captured = std::make_shared<std::string>();
  std::unique_ptr<base::Conn> accepted = MUST(listener->Accept());
  // The lambda moves `accepted` out through a reference, so this thread must not touch it again,
  // and the locals it uses must outlive the join.
  std::thread serving([&] {
    AcceptConn(std::make_unique<TeeConn>(std::move(accepted), captured), owner.mach, nullptr);
  });
  sender->Toggle1("S2");
  ASSERT_TRUE(owner.recorder->WaitFor(
      [](const std::vector<Seen>& seen) { return Txs(seen, "captured").size() == 1; }));
  // Disposing ends the connection and so lets AcceptConn return. The join then makes the captured
  // bytes complete and readable from this thread.
  sender->Dispose();
  serving.join();

  base::TempDir dir("feed-capture");
  std::string path = (dir.path() / "feed.bin").string();
  // The temporary stream is closed at the end of this statement, so the file is fully written
  // before Python opens it.
  std::ofstream(path, std::ios::binary) << *captured;
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", Script("decode_feed.py"), path},
                                             {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  // Exception takes index 0, so the toggled S2 is called as index 3.
  for (std::string_view want :
       {R"("Method": "RPCServer.DbgMsgSchema")", R"("_record": "telemetry.DbgMsgStruct")",
        R"("ID": "captured")", R"("StatesIndex": ["Exception", "S0", "S1", "S2", "S3", "S4"])",
        R"("Method": "RPCServer.DbgMsgTx")", R"("MachineID": "captured")",
        R"("CalledStatesIdxs": [3])", R"("IsQueued": true)", R"("Accepted": true)"}) {
    EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
  }
}

TEST(TelemetryPeers, PythonWebSocketSenderDeliversAndDisconnects) {
  Owner owner;
  std::shared_ptr<Server> server;
  // Port 0 lets the system choose. If the web side can't start, the whole server is dropped and
  // the next attempt binds anew; after 20 failures the pointer stays null and the assertion below
  // fails.
  for (int attempt = 0; attempt < 20 && !server; ++attempt) {
    server = MUST(Server::New(owner.mach, "127.0.0.1:0", [] { return Params{.UiWeb = true}; }));
    if (!server->Web()->Start().ok()) {
      server->Close();
      server.reset();
    }
  }
  ASSERT_TRUE(server);
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", Script("ws_sender.py"), "ws://" + server->Web()->Addr() + "/dbg.ws"},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  // The script has already exited, but the recorder may lag behind it, so both the disconnect and
  // the three transitions are awaited.
  ASSERT_TRUE(owner.recorder->WaitFor([](const std::vector<Seen>& seen) {
    return Count(seen, "DisconnectEvent") == 1 && Txs(seen, "py-mach").size() == 3;
  }));
  std::vector<Seen> seen = owner.recorder->All();
  ASSERT_EQ(seen.front().state, "ConnectEvent");
  EXPECT_EQ(seen.front().args.MsgStruct->StatesIndex, (machine::S{"A", "B"}));
  std::vector<telemetry::dbg::DbgMsgTx> txs = Txs(seen, "py-mach");
  // Txs leaves out queued messages unless told to keep them, so index 2 is the third transition,
  // not necessarily the third message.
  EXPECT_EQ(txs[2].ID, "tx4");
  EXPECT_EQ(txs[2].Clocks, (machine::Time{4, 1}));
  server->Web()->Close();
  server->Close();
}

TEST(TelemetryPeers, CurlGetsTheIndexAFileAndAListing) {
  WebFixture web;
  struct Case {
    std::string path, contains;
  };
  for (const Case& c : std::vector<Case>{
           {"/", "<li><a href=\"a.txt\">a.txt</a></li>"},
           {"/", "&lt;img src=x onerror=alert(1)&gt;"},
           {"/a.txt", "hello"},
           {"/sub/", "inner.txt"},
       }) {
    SCOPED_TRACE(c.path);
    // With --fail, an HTTP error status becomes a nonzero exit; -sS hides progress but keeps the
    // error text for the failure output.
    base::ProgramResult run = base::RunProgram({"curl", "-sS", "--fail", web.base_url + c.path},
                                               {.stderr_to = base::StderrTo::kCapture});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
  // A name that leaves the directory.
  base::ProgramResult out = base::RunProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", web.base_url + "/out/passwd"});
  // The body went to /dev/null, so standard output holds the status code alone.
  EXPECT_EQ(out.out, "404");
}

// A macro, because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper they would leave only the helper.
#define REQUIRE_CHROMIUM(chromium)                                                   \
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "chromium missing"; \
  ASSERT_TRUE((chromium).ok()) << (chromium).error()

// Opens `url` with alert() counted instead of shown.
std::unique_ptr<base::cdp::Conn> OpenPage(base::cdp::HeadlessChromium& chromium,
                                          const std::string& url) {
  return MUST(base::cdp::OpenPage(chromium, url,
                                  "window.alerts = 0; window.alert = () => { window.alerts++; };"));
}

// Results come back as JSON text: a number as 0, a string with its quotes still on.
std::string Eval(base::cdp::Conn& page, const std::string& script) {
  return MUST(base::cdp::Evaluate(base::Background(), page, script));
}

// What a page learns when it reads `url`, and when it opens `ws`.
std::string ReachScript(const std::string& url, const std::string& ws) {
  // Both probes turn failure into text, so a refusal still yields an answer. After an open, the
  // later close event calls resolve again, which a settled promise ignores.
  return "Promise.all([fetch('" + url +
         "').then(r => r.text()).then(t => 'read', e => 'blocked ' + e.name),"
         " new Promise(resolve => { const s = new WebSocket('" +
         ws +
         "'); s.onopen = () => { resolve('open'); s.close(); };"
         " s.onclose = e => resolve('closed ' + e.code); })]).then(r => r.join(', '))";
}

TEST(TelemetryPeers, ChromiumShowsFileNamesAsTextAndKeepsOtherOriginsOut) {
  // The mapped name reaches this machine but gives its pages another host, hence another origin.
  base::cdp::HeadlessChromium chromium({"--host-resolver-rules=MAP evil.example 127.0.0.1"});
  REQUIRE_CHROMIUM(chromium);
  WebFixture web;
  std::string ws_url = "ws://" + web.server->Web()->Addr() + "/dbg.ws";
  // The index and a listing: the name as text, no element made of it.
  for (std::string path : {"/", "/sub/"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<base::cdp::Conn> page = OpenPage(chromium, web.base_url + path);
    EXPECT_EQ(Eval(*page, "document.querySelectorAll('img').length"), "0");
    // The name is pasted into a single-quoted script string, so kXssName must hold no single quote
    // or backslash.
    EXPECT_EQ(Eval(*page, "[...document.querySelectorAll('a')].some(a => a.textContent === '" +
                              std::string(kXssName) + "')"),
              "true");
    EXPECT_EQ(Eval(*page, "window.alerts"), "0");
  }
  // The server's own page reads the index and opens the feed ...
  std::unique_ptr<base::cdp::Conn> own = OpenPage(chromium, web.base_url + "/a.txt");
  // This shows that the script and both addresses work, so the refusal below comes down to the
  // page's origin.
  EXPECT_EQ(Eval(*own, ReachScript(web.base_url + "/", ws_url)), "\"read, open\"");
  // ... a page of another origin does neither.
  base::http::Server foreign = MUST(base::http::Server::Start(
      base::http::Adapt([](base::http::Request&) {
        return base::http::Response::Text(200, "<html><body>elsewhere</body></html>");
      }),
      {}));
  std::unique_ptr<base::cdp::Conn> other =
      OpenPage(chromium, "http://evil.example:" + std::to_string(foreign.Port()) + "/");
  // Fetch reports a withheld response as a TypeError, and 1006 is the code a browser gives when a
  // socket ends without a close frame, as after a refused handshake.
  EXPECT_EQ(Eval(*other, ReachScript(web.base_url + "/", ws_url)),
            "\"blocked TypeError, closed 1006\"");
}

}  // namespace peers_test
}  // namespace morvex::tools::debugger::server
