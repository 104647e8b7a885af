// The tunnels with outside peers: a python3-websockets client through a dial
// tunnel to a socat echo, nc through a listen tunnel, and headless Chromium
// offering the key as a subprotocol, from its own page and from a foreign
// one.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/rpc/conn.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/tests/relay_fixture.h"
#include "morvex/tools/relay/tunnel.h"

namespace morvex::tools::relay {
namespace tunnel_peers_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string FreePort() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  std::string addr = listener->Addr();
  return addr.substr(addr.rfind(':') + 1);
}

// Waits until something accepts on `addr`.
bool Accepting(const std::string& addr) {
  // Each poll makes a real connection, with 1 s to succeed, and drops it at once, so the server
  // under test sees at least one connection that carries nothing.
  return WaitUntil([&] { return base::DialTcp(base::Background(), addr, 1s).ok(); });
}

TEST(RelayTunnelPeers, PythonClientWithTheKeyDialsASocatEcho) {
  std::string port = FreePort();
  // "fork" keeps socat serving after its first connection: the probe in Accepting() uses one up
  // before the tunnel dials. "PIPE" without a name sends back what comes in, which makes it the
  // echo.
  base::ChildProgram socat = base::ChildProgram::Start(
      {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
  ASSERT_TRUE(socat.ok()) << socat.error();
  std::string echo = "127.0.0.1:" + port;
  // A started socat has not necessarily bound its port yet, and a tunnel dialled before that would
  // fail.
  ASSERT_TRUE(Accepting(echo));
  auto relay = WebRelay("127.0.0.1:0", {"secret-key"});
  std::string base = ReadyWsBase(*relay);
  std::string script = base::SourceFileDir(__FILE__, "morvex") + "/py/tunnel_echo.py";
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", script, base + "/dial/py/" + echo, "secret-key"},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok 200000\n");
  // A wrong key is refused before the upgrade.
  base::ProgramResult refused =
      base::RunProgram({"/usr/bin/python3", script, base + "/dial/py/" + echo, "wrong"},
                       {.stderr_to = base::StderrTo::kCapture});
  // A nonzero status could also come from a broken script or a missing Python module; the 401 in
  // its error text ties the failure to the relay's refusal.
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
  DisposeAndWait(*relay);
}

TEST(RelayTunnelPeers, NcTalksThroughAListenTunnelWhileItsAddressFileExists) {
  base::TempDir dir("relay-nc");
  fs::path repl_dir = dir.path() / "repl";
  // The test names `repl_dir` but does not create it, so finding the address file there also shows
  // that the relay makes the directory.
  auto relay = WebRelay("127.0.0.1:0", {},
                        [&](types::CliArgs& args) { args.Wasm->ReplAddrDir = repl_dir.string(); });
  std::string base = ReadyWsBase(*relay);
  std::string port = FreePort();
  std::string addr = "127.0.0.1:" + port;
  base::http::WebSocket ws =
      MUST(base::http::DialWebSocket(base::Background(), base + "/listen/repl-a/" + addr));
  // The WebSocket dial returns at the handshake, which says nothing about the TCP side: Tunnel()
  // may still give null, and nc would be refused before TcpListening.
  ASSERT_TRUE(WaitUntil([&] {
    std::shared_ptr<WsTcpTun> tun = relay->Tunnel(addr);
    return tun && tun->Mach->Is1("TcpListening");
  }));
  // Held here so that the tunnel's machine can still be asked about its disposal after the relay
  // has let go of the tunnel.
  std::shared_ptr<WsTcpTun> tun = relay->Tunnel(addr);
  fs::path file = repl_dir / "repl-a.addr";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  base::ChildProgram nc = base::ChildProgram::Start({"nc", "127.0.0.1", port},
                                                    {.pipe_input = true, .pipe_output = true});
  ASSERT_TRUE(nc.ok()) << nc.error();
  fputs("hello from nc\n", nc.in());
  // The pipe is buffered by stdio: without the flush the line could stay in this process and the
  // read loop below would wait for it.
  fflush(nc.in());
  std::string got;
  // "hello from nc" and its newline are 14 bytes. TCP keeps no message borders, so they may come
  // in more than one WebSocket message.
  while (got.size() < 14) {
    base::Result<base::http::Message> message = ws.Read(base::Background());
    ASSERT_TRUE(message.ok()) << message.error().Message();
    got += message->data;
  }
  EXPECT_EQ(got, "hello from nc\n");
  MUST(ws.Write(base::Background(), base::http::Message::Binary("hello from the browser\n")));
  EXPECT_EQ(nc.ReadLine(), "hello from the browser");
  EXPECT_TRUE(fs::exists(file));

  // The browser leaves: the tunnel, nc's connection and the file go.
  MUST(ws.Close(base::Background()));
  EXPECT_TRUE(tun->Mach->WhenDisposed().WaitFor(10s));
  // nc can go on waiting for input after its connection has ended; closing the pipe lets it exit,
  // so that ReadAll() reaches the end of its output.
  nc.CloseInput();
  EXPECT_EQ(nc.ReadAll(), "");  // nothing more came before the connection ended
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(file); }));
  DisposeAndWait(*relay);
}

// A macro, since GTEST_SKIP and ASSERT_TRUE return from the function they stand in: inside a
// helper they would leave the helper and the test would run on. A machine without Chromium skips
// the test, while an installed one that does not start fails it.
#define REQUIRE_CHROMIUM(chromium)                                                   \
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "chromium missing"; \
  ASSERT_TRUE((chromium).ok()) << (chromium).error()

// A page script: opens a WebSocket offering ["X-API-Key", key], sends
// "hello" and resolves with the echo, or with how it failed.
std::string EchoScript(const std::string& url, const std::string& key) {
  // The url and key go into the script unescaped, so neither may hold a single quote. The first
  // resolve() wins: once the echo came, a later close changes nothing. A refused handshake needs
  // no onerror handler, as the browser fires onclose for it too.
  return "new Promise(resolve => {"
         "  const ws = new WebSocket('" +
         url + "', ['X-API-Key', '" + key +
         "']);"
         "  ws.binaryType = 'arraybuffer';"
         "  ws.onopen = () => ws.send(new TextEncoder().encode('hello'));"
         "  ws.onmessage = e => resolve('echo ' + new TextDecoder().decode(e.data) +"
         "                              ' ' + ws.protocol);"
         "  ws.onclose = e => resolve('closed ' + e.code);"
         "})";
}

TEST(RelayTunnelPeers, ChromiumOpensATunnelWithTheKeyAsASubprotocol) {
  // Chromium resolves evil.example to loopback itself, so a local server can hand out a page whose
  // origin is foreign to the relay, without DNS.
  base::cdp::HeadlessChromium chromium({"--host-resolver-rules=MAP evil.example 127.0.0.1"});
  REQUIRE_CHROMIUM(chromium);
  EchoServer echo;
  auto relay = WebRelay("127.0.0.1:0", {"k-browser"});
  std::string base = ReadyWsBase(*relay);
  std::string http = "http://127.0.0.1:" + std::to_string(relay->HttpPort());

  // From the relay's own page (a creator route).
  std::unique_ptr<base::cdp::Conn> own = MUST(base::cdp::OpenPage(chromium, http + "/page"));
  struct Case {
    std::string name, url, key, want;
  };
  // The wanted texts carry quotes because the result comes back as JSON. A browser hides the HTTP
  // status of a refused handshake from scripts and reports 1006, so a wrong key and a forbidden
  // target look the same here.
  for (const Case& c : std::vector<Case>{
           {"echo", base + "/dial/b/" + echo.Addr(), "k-browser", "\"echo hello X-API-Key\""},
           {"wrong key", base + "/dial/b/" + echo.Addr(), "nope", "\"closed 1006\""},
           {"other machine", base + "/dial/b/10.1.2.3:22", "k-browser", "\"closed 1006\""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MUST(base::cdp::Evaluate(base::Background(), *own, EchoScript(c.url, c.key))),
              c.want);
  }

  // From a page of another origin, with the right key: refused.
  base::http::Server foreign = MUST(base::http::Server::Start(
      base::http::Adapt([](base::http::Request&) {
        return base::http::Response::Text(200, "<html><body>foreign</body></html>");
      }),
      {}));
  std::unique_ptr<base::cdp::Conn> other = MUST(
      base::cdp::OpenPage(chromium, "http://evil.example:" + std::to_string(foreign.Port()) + "/"));
  // The url and key are those of the "echo" case that passed above, which leaves the page's origin
  // as the one difference.
  EXPECT_EQ(MUST(base::cdp::Evaluate(base::Background(), *other,
                                     EchoScript(base + "/dial/b/" + echo.Addr(), "k-browser"))),
            "\"closed 1006\"");
  DisposeAndWait(*relay);
}

}  // namespace tunnel_peers_test
}  // namespace morvex::tools::relay
