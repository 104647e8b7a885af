// The relay's WebSocket-to-TCP tunnels with real sockets: dial tunnels to a
// TCP echo, listen tunnels with their REPL address files, the checks on
// ids, targets and origins, and tunnels ending from either side.
#include "morvex/tools/relay/tunnel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/http/websocket.h"
#include "base/rpc/conn.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"
#include "morvex/tools/relay/tests/relay_fixture.h"

namespace morvex::tools::relay {
namespace tunnel_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using base::http::Message;
using base::http::WebSocket;

TEST(RelayTunnels, PathsSplitAtTheLastSlash) {
  struct Case {
    std::string_view rest, id, addr;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"repl-abc/127.0.0.1:80", "repl-abc", "127.0.0.1:80"},
                                   {"a/b/127.0.0.1:22", "a/b", "127.0.0.1:22"},
                                   {"127.0.0.1:80", "", "127.0.0.1:80"},
                                   {"x/", "x", ""}}) {
    SCOPED_TRACE(c.rest);
    TunnelPath path = SplitTunnelPath(c.rest);
    EXPECT_EQ(path.id, c.id);
    EXPECT_EQ(path.addr, c.addr);
  }
}

TEST(RelayTunnels, TargetsAreLoopbackUnlessASettingAllowsMore) {
  struct Case {
    std::string_view addr;
    std::vector<std::string> hosts;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:22", {}, true},
                                         {"127.1.2.3:22", {}, true},
                                         {"localhost:80", {}, true},
                                         {":80", {}, true},
                                         {"[::1]:80", {}, true},
                                         {"10.0.0.1:22", {}, false},
                                         {"0.0.0.0:80", {}, false},
                                         {"example.com:80", {}, false},
                                         {"127.0.0.1", {}, false},  // no port
                                         {"10.0.0.1:22", {"10.0.0.*"}, true},
                                         {"Build.Example:80", {"*.example"}, true},
                                         {"0.0.0.0:80", {"*"}, true}}) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(TunnelTargetAllowed(c.addr, c.hosts), c.want);
  }
}

// Gives the Result instead of unwrapping it, so that tests can look at a refused handshake.
// `subprotocol` is the whole offer: "X-API-Key, k1" offers two. An empty `origin` sends no Origin
// header at all, as a client that is not a browser would.
base::Result<WebSocket> DialTunnel(const std::string& url, std::string subprotocol = "",
                                   std::string origin = "") {
  base::http::WebSocketOptions options;
  options.subprotocol = std::move(subprotocol);
  if (!origin.empty()) options.headers.Set("Origin", origin);
  options.handshake_timeout = 10s;
  return base::http::DialWebSocket(base::Background(), url, options);
}

// Reads binary messages until `want` bytes came.
std::string ReadBytes(WebSocket& ws, size_t want) {
  std::string got;
  while (got.size() < want) {
    base::Result<Message> message = ws.Read(base::Background());
    // On a close or an error the caller gets what came so far, and its comparison fails instead of
    // this loop running on. Whole messages are added, so the result can also be longer than
    // `want`.
    if (!message.ok()) break;
    got += message->data;
  }
  return got;
}

// The TCP counterpart of ReadBytes. A read of 0 bytes is the peer's end of stream; like an error,
// it returns what came so far. Up to 4096 bytes are taken at a time, so more than `want` can come
// back.
std::string ReadConn(base::Conn& conn, size_t want) {
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    base::Result<size_t> n = conn.Read(buffer, sizeof buffer);
    if (!n.ok() || *n == 0) break;
    got.append(buffer, *n);
  }
  return got;
}

TEST(RelayTunnels, DialCarriesBytesToATcpEchoAndEndsWithIt) {
  EchoServer echo;
  auto relay = WebRelay("127.0.0.1:0", {"k1"});
  std::string base = ReadyWsBase(*relay);
  // The key as the second subprotocol, as a browser sends it: the answer
  // names "X-API-Key".
  WebSocket ws = MUST(DialTunnel(base + "/dial/echo/" + echo.Addr(), "X-API-Key, k1"));
  EXPECT_EQ(ws.Subprotocol(), "X-API-Key");
  // 300,000 bytes are far more than one typical socket read, so the echo may return in many
  // messages. The repeating alphabet can reveal chunks that come back in the wrong order, which
  // equal bytes would hide.
  std::string payload(300000, 'a');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  MUST(ws.Write(base::Background(), Message::Binary(payload)));
  EXPECT_EQ(ReadBytes(ws, payload.size()), payload);
  // The browser ends: the dial ends, WsDialDisconn.
  MUST(ws.Close(base::Background()));
  EXPECT_TRUE(relay->Mach->When1("WsDialDisconn").WaitFor(10s));
  DisposeAndWait(*relay);
}

TEST(RelayTunnels, DialEndsWhenTheTcpSideCloses) {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  auto relay = WebRelay("127.0.0.1:0");
  std::string base = ReadyWsBase(*relay);
  WebSocket ws = MUST(DialTunnel(base + "/dial/x/" + listener->Addr()));
  // Accepting after the dial works because the kernel completes the relay's connection in the
  // listener's backlog before anyone calls Accept().
  std::unique_ptr<base::Conn> server = MUST(listener->Accept());
  // Written right before the close on purpose: bytes that the TCP side sent before it ended must
  // still reach the browser ahead of the close.
  MUST(server->Write("bye"));
  MUST(server->Close());
  EXPECT_EQ(ReadBytes(ws, 3), "bye");
  // The relay closes the socket cleanly.
  base::Result<Message> after = ws.Read(base::Background());
  EXPECT_FALSE(after.ok());
  // 1000 is a normal closure, in contrast to the 1011 of a failed dial. The code is asked for
  // after the failed Read, which is what takes in the peer's close.
  EXPECT_EQ(ws.CloseCode(), 1000);
  EXPECT_TRUE(relay->Mach->When1("WsDialDisconn").WaitFor(10s));
  DisposeAndWait(*relay);
}

TEST(RelayTunnels, RefusedIdsTargetsOriginsAndUnreachableAddresses) {
  EchoServer echo;
  auto relay = WebRelay("127.0.0.1:0", {}, [](types::CliArgs& args) {
    // One list of ids serves both routes: the cases below use "ok" for dials and "repl-ok" for a
    // listen.
    args.AllowedIds = {"ok", "repl-ok"};
    args.Wasm->ExtensionOrigins = {"chrome-extension://abcdefgh"};
  });
  std::string base = ReadyWsBase(*relay);
  std::string closed;
  {
    // The listener goes at the end of this block, which leaves a loopback address that was just in
    // use and now has nobody listening.
    auto gone = MUST(base::ListenTcp("127.0.0.1:0"));
    closed = gone->Addr();
  }
  struct Case {
    std::string name, path, origin;
    bool opens;
  };
  // "listed id" is the base case, and a refused case departs from an accepted one in the id, the
  // target or the origin. The foreign and loopback pages, for example, ask for the same path. An
  // empty origin is accepted here, since no matcher narrows the origins.
  for (const Case& c : std::vector<Case>{
           {"listed id", "/dial/ok/" + echo.Addr(), "", true},
           {"unlisted id", "/dial/nope/" + echo.Addr(), "", false},
           {"unlisted listen id", "/listen/nope/127.0.0.1:0", "", false},
           {"other machine", "/dial/ok/10.1.2.3:22", "", false},
           {"every interface", "/listen/repl-ok/0.0.0.0:0", "", false},
           {"foreign page", "/dial/ok/" + echo.Addr(), "http://evil.example", false},
           {"loopback page", "/dial/ok/" + echo.Addr(), "http://127.0.0.1:9999", true},
           {"the extension", "/dial/ok/" + echo.Addr(), "chrome-extension://abcdefgh", true},
           {"another extension", "/dial/ok/" + echo.Addr(), "chrome-extension://zzz", false},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<WebSocket> ws = DialTunnel(base + c.path, "", c.origin);
    EXPECT_EQ(ws.ok(), c.opens) << (ws.ok() ? "" : ws.error().Message());
    if (ws.ok()) MUST(ws->Close(base::Background()));
  }
  // Nobody listens: the socket opens, then closes with 1011 "dial failed".
  WebSocket ws = MUST(DialTunnel(base + "/dial/ok/" + closed));
  EXPECT_FALSE(ws.Read(base::Background()).ok());
  EXPECT_EQ(ws.CloseCode(), 1011);
  EXPECT_EQ(ws.CloseReason(), "dial failed");
  // Checked once, without waiting, so the relay has to set the state before its close reaches this
  // client.
  EXPECT_TRUE(relay->Mach->Is1("ErrNetwork"));
  DisposeAndWait(*relay);
}

TEST(RelayTunnels, AMatcherWithItsOwnOriginsAdmitsOnlyThoseOnALoopbackHost) {
  auto relay = WebRelay("127.0.0.1:0", {}, [](types::CliArgs& args) {
    // The host and the extension's origin are both allowed in general, so the refusals below for
    // "chrome-srv-tabs" come from the matcher's narrower rule and not from a missing setting.
    args.Wasm->Hosts = {"larimo.test"};
    args.Wasm->ExtensionOrigins = {"chrome-extension://ours"};
    // NewClient fails whenever it is called: this test looks at the handshake alone, which an
    // admitted socket passes before the client is made. The relay may then end that socket at
    // once.
    args.Wasm->TunnelMatchers = {
        {.Id = "^chrome-srv-",
         .NewClient = [](const base::Context&, const std::string&, std::unique_ptr<base::Conn>)
             -> base::Result<std::shared_ptr<rpc::Client>> { return base::Errorf("no client"); },
         .OnlyOrigins = std::vector<std::string>{"chrome-extension://ours"}}};
  });
  std::string base = ReadyWsBase(*relay);
  std::string port = base.substr(base.rfind(':') + 1);
  struct Case {
    std::string name, path, origin, host;
    bool opens;
  };
  // The loopback page and the missing origin pass the general rule but not the matcher's list. The
  // right origin is still refused when the Host is not loopback, even though `Hosts` names it.
  // "other" does not match "^chrome-srv-", so a loopback page may open it.
  for (const Case& c : std::vector<Case>{
           {"our extension", "/listen/chrome-srv-tabs/127.0.0.1:0", "chrome-extension://ours", "",
            true},
           {"a loopback page", "/listen/chrome-srv-tabs/127.0.0.1:0", "http://127.0.0.1:9999", "",
            false},
           {"no origin", "/listen/chrome-srv-tabs/127.0.0.1:0", "", "", false},
           {"another extension", "/listen/chrome-srv-tabs/127.0.0.1:0", "chrome-extension://zzz",
            "", false},
           {"the configured host", "/listen/chrome-srv-tabs/127.0.0.1:0", "chrome-extension://ours",
            "larimo.test:" + port, false},
           {"another id keeps the general rule", "/listen/other/127.0.0.1:0",
            "http://127.0.0.1:9999", "", true},
       }) {
    SCOPED_TRACE(c.name);
    base::http::WebSocketOptions options;
    if (!c.origin.empty()) options.headers.Set("Origin", c.origin);
    if (!c.host.empty()) options.headers.Set("Host", c.host);
    options.handshake_timeout = 10s;
    base::Result<WebSocket> ws =
        base::http::DialWebSocket(base::Background(), base + c.path, options);
    EXPECT_EQ(ws.ok(), c.opens) << (ws.ok() ? "" : ws.error().Message());
    if (ws.ok()) (void)ws->Close(base::Background());  // the relay may have ended it
  }
  DisposeAndWait(*relay);
}

// Tests need the address before the tunnel exists: they put it in the listen path, look the tunnel
// up by it and dial it. With port 0 in the path they would not know where to connect.
std::string FreeAddr() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  return listener->Addr();
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails without an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RelayTunnels, ListenCarriesATcpClientWhileTheAddressFileExists) {
  base::TempDir dir("relay-repl");
  fs::path repl_dir = dir.path() / "repl";
  auto relay = WebRelay("127.0.0.1:0", {},
                        [&](types::CliArgs& args) { args.Wasm->ReplAddrDir = repl_dir.string(); });
  std::string base = ReadyWsBase(*relay);
  std::string addr = FreeAddr();
  WebSocket ws = MUST(DialTunnel(base + "/listen/repl-abc/" + addr));
  // The handshake can finish before the tunnel is recorded and before it listens, so both are
  // waited for; the address file is then checked without polling.
  ASSERT_TRUE(WaitUntil([&] {
    std::shared_ptr<WsTcpTun> tun = relay->Tunnel(addr);
    return tun && tun->Mach->Is1("TcpListening");
  }));
  std::shared_ptr<WsTcpTun> tun = relay->Tunnel(addr);
  // The relay's own id, "relay-web", followed by the tunnel's number, which starts at 0.
  EXPECT_EQ(tun->Mach->Id(), "relay-web-wt-0");
  EXPECT_EQ(tun->RemoteId, "repl-abc");
  // The address file: the requested address, private.
  fs::path file = repl_dir / "repl-abc.addr";
  ASSERT_TRUE(fs::exists(file));
  // The file holds the bare address, without a newline, so that its whole content can be dialled.
  EXPECT_EQ(ReadFile(file), addr);
  // 0600 for the file and 0700 for its directory: other users can neither read the address nor
  // list the directory.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(repl_dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // A TCP client's bytes reach the browser and the browser's reach it.
  std::unique_ptr<base::Conn> client = MUST(base::DialTcp(base::Background(), addr, 5s));
  MUST(client->Write("ping"));
  EXPECT_EQ(ReadBytes(ws, 4), "ping");
  EXPECT_TRUE(tun->Mach->When1("Ready").WaitFor(10s));
  MUST(ws.Write(base::Background(), Message::Binary("pong")));
  EXPECT_EQ(ReadConn(*client, 4), "pong");

  // The browser goes: the tunnel and its file go too, and the relay keeps
  // no record of it.
  MUST(ws.Close(base::Background()));
  // `tun` keeps the tunnel object alive past the relay's own record of it, so its machine can
  // still be waited on here.
  EXPECT_TRUE(tun->Mach->WhenDisposed().WaitFor(10s));
  EXPECT_TRUE(relay->Mach->When1("WsTunListenDisconn").WaitFor(10s));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(file); }));
  // Asked once, without polling, so it relies on the waits above having seen the tunnel's end.
  EXPECT_EQ(relay->Tunnel(addr), nullptr);
  DisposeAndWait(*relay);
}

// Numbers run across addresses and are not reused: `a` gets 0, `b` gets 1, and the second listen
// on `a` gets 2 although tunnel 0 is gone.
TEST(RelayTunnels, TunnelMachinesAreNumberedAndASecondListenReplacesTheFirst) {
  auto relay = WebRelay("127.0.0.1:0");
  std::string base = ReadyWsBase(*relay);
  std::string a = FreeAddr(), b = FreeAddr();
  WebSocket first = MUST(DialTunnel(base + "/listen/t/" + a));
  ASSERT_TRUE(WaitUntil([&] { return relay->Tunnel(a) != nullptr; }));
  // Kept for two uses after the replacement: waiting for the old machine's disposal, and telling
  // the old tunnel from the new one in the lookup.
  std::shared_ptr<WsTcpTun> old = relay->Tunnel(a);
  EXPECT_EQ(old->Mach->Id(), "relay-web-wt-0");
  WebSocket other = MUST(DialTunnel(base + "/listen/t/" + b));
  ASSERT_TRUE(WaitUntil([&] { return relay->Tunnel(b) != nullptr; }));
  EXPECT_EQ(relay->Tunnel(b)->Mach->Id(), "relay-web-wt-1");
  // The same address again: the first tunnel goes, and its socket closes.
  WebSocket second = MUST(DialTunnel(base + "/listen/t/" + a));
  EXPECT_TRUE(old->Mach->WhenDisposed().WaitFor(10s));
  ASSERT_TRUE(WaitUntil([&] { return relay->Tunnel(a) != old; }));
  EXPECT_EQ(relay->Tunnel(a)->Mach->Id(), "relay-web-wt-2");
  // The replaced browser side sees a normal closure, 1000, and learns of it by this Read.
  EXPECT_FALSE(first.Read(base::Background()).ok());
  EXPECT_EQ(first.CloseCode(), 1000);
  DisposeAndWait(*relay);
}

// Reads a socket until it closes, on a thread of its own: a WebSocket
// learns of its peer's close only by reading.
class Drain {
 public:
  // Takes the socket over, and starts the thread in the constructor's body, when all the members
  // that the thread uses are already built.
  explicit Drain(WebSocket ws) : ws_(std::move(ws)) {
    reader_ = std::thread([this] {
      while (ws_.Read(base::Background()).ok()) {
      }
      // Closed after the last Read has returned. From then on the reader no longer touches the
      // socket, so CloseCode() can be asked from another thread once Ended() is closed.
      ended_.Close();
    });
  }
  ~Drain() {
    // Unblocks a Read that is still waiting; without it the join would hang on a socket that
    // nobody closes.
    ws_.Abort();
    reader_.join();
  }
  base::Signal Ended() const { return ended_; }
  int CloseCode() const { return ws_.CloseCode(); }

 private:
  WebSocket ws_;
  base::Signal ended_;
  std::thread reader_;
};

// Runs under ThreadSanitizer (scripts/test --tsan) with the two below:
// listens on one address at once are serialised in the relay's queue, each
// replacing the one before, and exactly the last survives.
TEST(RelayTunnelsRace, ConcurrentListensOnOneAddress) {
  auto relay = WebRelay("127.0.0.1:0");
  std::string base = ReadyWsBase(*relay);
  std::string addr = FreeAddr();
  constexpr int kListens = 6;
  // Sized before the threads start: each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::unique_ptr<Drain>> sockets(kListens);
  std::vector<std::thread> threads;
  for (int i = 0; i < kListens; ++i) {
    threads.emplace_back([&, i] {
      sockets[i] = std::make_unique<Drain>(MUST(DialTunnel(base + "/listen/race/" + addr)));
    });
  }
  // The joins come before the first look at `sockets`: they make the threads' writes visible here
  // and mean that all six handshakes are done.
  for (auto& thread : threads) thread.join();
  // All but one are replaced, and their sockets closed.
  auto ended = [&] {
    int count = 0;
    for (auto& ws : sockets) count += ws->Ended().IsClosed();
    return count;
  };
  // Which listen comes last depends on the threads' timing, so the test counts closed sockets, 5
  // of 6, and does not name the survivor.
  ASSERT_TRUE(WaitUntil([&] { return ended() == kListens - 1; })) << ended();
  std::shared_ptr<WsTcpTun> last;
  ASSERT_TRUE(WaitUntil([&] {
    last = relay->Tunnel(addr);
    return last && last->Mach->Is1("TcpListening");
  }));
  // The numbers follow the order in which the relay took the listens, 0 to 5, so the survivor
  // carries 5.
  EXPECT_EQ(last->Mach->Id(), "relay-web-wt-" + std::to_string(kListens - 1));
  for (auto& ws : sockets) {
    if (ws->Ended().IsClosed()) {
      EXPECT_EQ(ws->CloseCode(), 1000);
    }
  }
  // Counted again once the last tunnel listens, to show that the survivor's socket was not closed
  // in the meantime.
  EXPECT_EQ(ended(), kListens - 1);
  DisposeAndWait(*relay);
}

// Dials that end from the browser's side and from the TCP side at once.
TEST(RelayTunnelsRace, CopiesEndingFromEitherSide) {
  auto relay = WebRelay("127.0.0.1:0");
  std::string base = ReadyWsBase(*relay);
  // A TCP server that answers one message and hangs up.
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  // Serves one connection at a time until Accept() fails, which is how closing the listener ends
  // this thread.
  std::thread hangups([&] {
    while (true) {
      base::Result<std::unique_ptr<base::Conn>> conn = listener->Accept();
      if (!conn.ok()) return;
      char byte;
      if (MUST((*conn)->Read(&byte, 1)) == 1) (void)(*conn)->Write("x");
      (void)(*conn)->Close();
    }
  });
  EchoServer echo;
  constexpr int kDials = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kDials; ++i) {
    threads.emplace_back([&, i] {
      // Even dials go to the server that hangs up and odd ones to the echo, so four tunnels end
      // from each side, in parallel.
      bool tcp_ends = i % 2 == 0;
      WebSocket ws = MUST(DialTunnel(base + "/dial/d" + std::to_string(i) + "/" +
                                     (tcp_ends ? listener->Addr() : echo.Addr())));
      MUST(ws.Write(base::Background(), Message::Binary("y")));
      // The answer is "x" from one server and "y" from the other, so its length is checked and not
      // its text. Having it also proves that the tunnel carried bytes both ways before it ends.
      EXPECT_EQ(ReadBytes(ws, 1).size(), 1u);
      if (tcp_ends) {
        EXPECT_FALSE(ws.Read(base::Background()).ok());  // the relay closes it
      } else {
        MUST(ws.Close(base::Background()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The first ended dial leaves the tick at 1 and each further one adds 2, so 8 ends give 2 * 8 -
  // 1 = 15. The tick accounts for every dial, where waiting for the state would be satisfied by
  // one.
  EXPECT_TRUE(WaitUntil([&] { return relay->Mach->Tick("WsDialDisconn") == 2 * kDials - 1; }))
      << relay->Mach->Tick("WsDialDisconn");
  // Must come before the join: the thread leaves its loop when Accept() fails.
  MUST(listener->Close());
  hangups.join();
  DisposeAndWait(*relay);
}

// Stop while tunnels run: every tunnel ends, the relay lives on and its
// HTTP side comes back with the next Start.
TEST(RelayTunnelsRace, StopDuringTunnels) {
  EchoServer echo;
  auto relay = WebRelay("127.0.0.1:0");
  std::string base = ReadyWsBase(*relay);
  // Each socket gets a Drain at once, since a close by the relay is noticed by reading; the six
  // are three listens and three dials.
  std::vector<std::unique_ptr<Drain>> sockets;
  std::vector<std::string> addrs;
  for (int i = 0; i < 3; ++i) {
    addrs.push_back(FreeAddr());
    sockets.push_back(std::make_unique<Drain>(
        MUST(DialTunnel(base + "/listen/s" + std::to_string(i) + "/" + addrs[i]))));
    sockets.push_back(std::make_unique<Drain>(
        MUST(DialTunnel(base + "/dial/s" + std::to_string(i) + "/" + echo.Addr()))));
  }
  // Stop has to meet tunnels that are up, so each listen is waited for until its TCP side listens.
  for (const std::string& addr : addrs) {
    ASSERT_TRUE(WaitUntil([&] {
      std::shared_ptr<WsTcpTun> tun = relay->Tunnel(addr);
      return tun && tun->Mach->Is1("TcpListening");
    }));
  }
  // Collected before Stop, because the relay gives no tunnel for an address once that tunnel has
  // ended.
  std::vector<std::shared_ptr<WsTcpTun>> tunnels;
  for (const std::string& addr : addrs) tunnels.push_back(relay->Tunnel(addr));
  relay->Stop(nullptr);
  // The listen tunnels are followed through their machines; the dials, which are not in `tunnels`,
  // through their sockets.
  for (auto& tun : tunnels) EXPECT_TRUE(tun->Mach->WhenDisposed().WaitFor(20s));
  for (auto& ws : sockets) EXPECT_TRUE(ws->Ended().WaitFor(20s));
  EXPECT_FALSE(relay->Mach->IsDisposed());
  // HttpReady has to be down at this point, or the wait after Start could be met by the server
  // from before the Stop.
  EXPECT_FALSE(relay->Mach->Is1("HttpReady"));
  relay->Start(nullptr);
  EXPECT_TRUE(relay->Mach->When1("HttpReady").WaitFor(20s));
  DisposeAndWait(*relay);
}

// The machine that both mRPC tests below share out. "Foo" is the state that the remote side adds,
// to prove that a call crosses the tunnel and changes the source.
machine::Schema SourceSchema() {
  return {{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
}

TEST(RelayTunnels, ATunnelMatcherMakesTheListenTunnelAnMrpcClient) {
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "ext-source", SourceSchema(),
                                                 {"Exception", "Foo"}));
  // The relay calls NewClient on a thread of its own choosing while the test polls `made`, hence
  // the lock on both sides.
  std::mutex mu;
  std::shared_ptr<rpc::Client> made;  // guarded by mu
  auto relay = WebRelay("127.0.0.1:0", {}, [&](types::CliArgs& args) {
    args.Wasm->TunnelMatchers = {
        {.Id = "^nothing-"},  // no function: skipped
        {.Id = "^chrome-srv-",
         .NewClient =
             [&](const base::Context& ctx, const std::string& id,
                 std::unique_ptr<base::Conn> conn) -> base::Result<std::shared_ptr<rpc::Client>> {
           // The address is empty because this client does not dial: SetConn hands it the tunnel's
           // connection, and does so before Start, which needs one. If New fails, TRY passes the
           // error to the relay and `made` stays null.
           auto client = TRY(rpc::Client::New(ctx, "", "bridge-" + id, nullptr, nullptr));
           client->SetConn(std::move(conn));
           client->Start(nullptr);
           std::lock_guard lock(mu);
           made = client;
           return client;
         }}};
  });
  // Called for its wait alone: HttpPort() below is 0 until the relay serves. The returned address
  // is not needed.
  ReadyWsBase(*relay);
  // The browser's side: an mRPC server dialing out through the tunnel.
  rpc::ServerOpts opts;
  // The matcher takes this socket by its id, "chrome-srv-1", so no TCP listener is expected for
  // the address; it completes the path.
  opts.websocket_tunnel = "/listen/chrome-srv-1/127.0.0.1:0";
  auto server = MUST(rpc::Server::New(
      base::Background(), "127.0.0.1:" + std::to_string(relay->HttpPort()), "ext", source, &opts));
  server->ws_tun_conn_retry_delay = 10ms;
  // With reconnecting on, the server could dial the relay again after the tunnel ends and have the
  // matcher make a second client.
  server->ws_tun_reconn = false;
  server->Start(nullptr);
  std::shared_ptr<rpc::Client> client;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    client = made;
    return client != nullptr;
  }));
  ASSERT_TRUE(client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(20s))
      << client->mach->StringAll();
  // Added on the client's network copy of the machine, so the call goes through the tunnel. The
  // source is then checked without waiting, as the result comes back after the source has run the
  // change.
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  EXPECT_TRUE(source->Is1("Foo"));
  // No tunnel machine: the matcher took the socket.
  EXPECT_EQ(relay->Tunnel("127.0.0.1:0"), nullptr);
  // The browser goes: the relay stops and disposes the client.
  server->Stop(nullptr, true);
  EXPECT_TRUE(client->mach->WhenDisposed().WaitFor(20s));
  // The relay ends while the client (and so its socket) lives on.
  DisposeAndWait(*relay);
  // A tunnel that ends with its browser is ordinary, so it must leave no error on the relay's
  // machine.
  EXPECT_FALSE(relay->Mach->IsErr()) << relay->Mach->Err().Message();
  source->Dispose();
}

// The mirror of the test above: the browser is the mRPC client and the relay's matcher builds the
// server around the dialled socket. The key is required here, so the client's way of sending it is
// covered too.
TEST(RelayTunnels, ADialMatcherServesTheDialAsAnMrpcServer) {
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "relay-source", SourceSchema(),
                                                 {"Exception", "Foo"}));
  std::mutex mu;
  std::shared_ptr<rpc::Server> made;  // guarded by mu
  auto relay = WebRelay("127.0.0.1:0", {"k"}, [&](types::CliArgs& args) {
    args.Wasm->DialMatchers = {
        {.Id = "^page-",
         .NewServer =
             [&](const base::Context& ctx, const std::string& id,
                 std::unique_ptr<base::Conn> conn) -> base::Result<std::shared_ptr<rpc::Server>> {
           auto server = TRY(rpc::Server::New(ctx, "", "srv-" + id, source, nullptr));
           // As with the client above, the server was made with an empty address and gets its
           // connection here, ahead of Start.
           server->SetConn(std::move(conn));
           {
             // Kept before it starts: the client may be served (and the test
             // read `made`) before this returns.
             std::lock_guard lock(mu);
             made = server;
           }
           server->Start(nullptr);
           return server;
         }}};
  });
  ReadyWsBase(*relay);
  // The browser's side: an mRPC client over the dial route, with the key.
  rpc::ClientOpts opts;
  // Nothing needs to listen on port 1: the matcher for "^page-" takes the socket. If the relay
  // dialled the target instead, the client would not become Ready.
  opts.websocket = "/dial/page-1/127.0.0.1:1";
  opts.websocket_pub_key = "k";
  auto client =
      MUST(rpc::Client::New(base::Background(), "127.0.0.1:" + std::to_string(relay->HttpPort()),
                            "page", nullptr, &opts));
  // Keeps the client from dialling again after its connection ends, which would make the matcher
  // build another server.
  client->reconnect_on_disconn = false;
  client->Start(nullptr);
  ASSERT_TRUE(client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(20s))
      << client->mach->StringAll();
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  EXPECT_TRUE(source->Is1("Foo"));
  std::shared_ptr<rpc::Server> server;
  {
    // No polling is needed: the client is Ready, so a server is answering it, and that server was
    // stored before it started.
    std::lock_guard lock(mu);
    server = made;
  }
  ASSERT_TRUE(server);
  client->Stop(nullptr, nullptr, true);
  // The local `server` keeps the object alive for this wait, whatever the relay drops when the
  // client leaves.
  EXPECT_TRUE(server->mach->WhenDisposed().WaitFor(20s));
  DisposeAndWait(*relay);
  source->Dispose();
}

}  // namespace tunnel_test
}  // namespace morvex::tools::relay
