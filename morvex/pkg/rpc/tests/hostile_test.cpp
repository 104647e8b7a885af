// mRPC servers against a hostile local peer: the server runs in a child
// process (this binary again, RpcHostile.ServeRole), and the test speaks
// raw frames to it over 127.0.0.1, as a process that ignores the protocol's
// order would. The child answers "is <state>" with "is <state> 0|1", so the
// test sees what reached the source machine, and answering at all shows it
// is still alive.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/rpc/tests/child_peer.h"
#include "morvex/pkg/rpc/websocket.h"

namespace morvex::rpc {
namespace hostile_test {

using machine::S;
using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // only reached when something is broken
constexpr std::string_view kGoodId = "good";
constexpr std::string_view kKey = "k3y";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A line of /proc/self/status ("VmRSS", "VmHWM", "Threads"), as a number.
int64_t ProcStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Descriptors enough for a flood of connections.
void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Under a sanitizer a process's memory figures are mostly the sanitizer's
// own (shadow memory, state for every thread, AddressSanitizer's
// quarantine), so the memory bounds below are checked in plain builds only;
// everything else in those tests runs under the sanitizers too.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnMemoryFigures = false;
#else
constexpr bool kOwnMemoryFigures = true;
#endif

// The child's side: serve a source of Foo and Bar as HOSTILE_KIND says
// ("server", "mux" or "ws"), with HOSTILE_IDS and HOSTILE_KEY.
TEST(RpcHostile, ServeRole) {
  std::string kind = Env("HOSTILE_KIND");
  if (kind.empty()) GTEST_SKIP() << "child role only";
  machine::Schema schema{{"Exception", machine::State{.multi = true}},
                         {"Foo", machine::State{}},
                         {"Bar", machine::State{}}};
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "hostile-source", schema,
                                                 S{"Exception", "Foo", "Bar"}));
  RaiseDescriptorLimit();
  std::string ids = Env("HOSTILE_IDS");
  std::string key = Env("HOSTILE_KEY");
  std::chrono::milliseconds handshake(std::atoll(Env("HOSTILE_HANDSHAKE_MS").c_str()));
  std::chrono::milliseconds read_idle(std::atoll(Env("HOSTILE_READ_IDLE_MS").c_str()));
  std::shared_ptr<Server> server;
  std::shared_ptr<Mux> mux;
  std::string addr;
  if (kind == "mux") {
    MuxOpts opts;
    opts.hello_key = key;
    opts.new_server_fn = [read_idle](Mux& mux, const std::string& number,
                                     std::unique_ptr<base::Conn>&) {
      base::Result<std::shared_ptr<Server>> made = mux.NewDefaultServer(number);
      if (made.ok() && read_idle.count() > 0) (*made)->read_idle_timeout = read_idle;
      return made;
    };
    mux = MUST(Mux::New(base::Background(), "127.0.0.1:0", "hostile", source, &opts));
    if (handshake.count() > 0) mux->handshake_timeout = handshake;
    if (!Env("HOSTILE_MAX_SERVED").empty()) {
      mux->max_served_connections = std::atoll(Env("HOSTILE_MAX_SERVED").c_str());
    }
    mux->Start(nullptr);
    ASSERT_TRUE(mux->mach->When1(states::MuxStates.Ready).WaitFor(kWait));
    addr = mux->Addr();
  } else {
    ServerOpts opts;
    opts.hello_key = key;
    if (!ids.empty()) opts.allowed_mach_ids = {ids};
    opts.websocket = kind == "ws";
    server = MUST(Server::New(base::Background(), "127.0.0.1:0", "hostile", source, &opts));
    server->Start(nullptr);
    ASSERT_TRUE(AwaitListening(*server, opts.websocket, kWait));
    addr = server->Addr();
  }
  std::cout << "addr " << addr << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, name;
    words >> command >> name;
    if (command == "is") std::cout << "is " << name << " " << source->Is1(name) << std::endl;
    if (command == "tracers") std::cout << "tracers " << source->Tracers().size() << std::endl;
    if (command == "servers")
      std::cout << "servers " << (mux ? mux->ServerCount() : -1) << std::endl;
    if (command == "status") {
      std::cout << "status " << ProcStatus("Threads") << " " << ProcStatus("VmRSS") << " "
                << ProcStatus("VmHWM") << std::endl;
    }
  }
  if (server) server->Stop(nullptr, true);
  if (mux) mux->Stop(nullptr, true);
  source->Dispose();
  source->WhenDisposed().WaitFor(kWait);
}

ChildPeer SpawnServer(const std::string& kind, const std::string& ids, const std::string& key,
                      std::vector<std::string> env = {}) {
  env.push_back("HOSTILE_KIND=" + kind);
  env.push_back("HOSTILE_IDS=" + ids);
  env.push_back("HOSTILE_KEY=" + key);
  return ChildPeer::Spawn("RpcHostile.ServeRole", std::move(env));
}

// The child's threads, resident and peak resident memory (KiB).
struct Status {
  int64_t threads = 0, rss_kib = 0, peak_kib = 0;
};
Status ChildStatus(ChildPeer& child) {
  child.Send("status");
  std::istringstream words(child.Expect("status"));
  Status status;
  words >> status.threads >> status.rss_kib >> status.peak_kib;
  return status;
}

// Asks `command` until the child answers `want`, or the wait is over.
std::string AwaitAnswer(ChildPeer& child, const std::string& command, const std::string& want) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  std::string got;
  do {
    child.Send(command);
    got = child.Expect(command);
    if (got == want) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return got;
}

// A peer that writes frames in whatever order it likes.
class RawPeer {
 public:
  static RawPeer Dial(const std::string& kind, const std::string& addr) {
    RawPeer peer;
    base::Result<std::unique_ptr<base::Conn>> conn =
        kind == "ws" ? DialWebSocketConn(base::Background(), "ws://" + addr + "/", "", 5s)
                     : base::DialTcp(base::Background(), addr, 5s);
    EXPECT_TRUE(conn.ok()) << conn.error().Message();
    if (!conn.ok()) return peer;
    peer.conn_ = std::move(*conn);
    (void)peer.conn_->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    peer.decoder_ = std::make_unique<base::ObjDecoder>(*peer.conn_);
    return peer;
  }

  // Raw bytes, for frames no encoder would write.
  bool SendBytes(std::string_view bytes) { return conn_ && conn_->Write(bytes).ok(); }
  // A frame's bytes as this peer's encoder writes them (descriptions
  // included the first time a type goes out).
  template <typename T>
  std::string Encode(std::string_view method, const T& body, uint64_t seq) {
    std::string bytes;
    MUST(encoder_.Encode(base::RpcHeader{.seq = seq, .method = std::string(method)}, bytes));
    MUST(encoder_.Encode(body, bytes));
    return bytes;
  }
  std::string EncodeHeader(std::string_view method, uint64_t seq) {
    std::string bytes;
    MUST(encoder_.Encode(base::RpcHeader{.seq = seq, .method = std::string(method)}, bytes));
    return bytes;
  }
  // Hello and Handshake, answered.
  bool Handshake() {
    return Send(kServerHello, MsgCliHello{.Id = std::string(kGoodId)}, 1) && Answer().empty() &&
           Send(kServerHandshake, MsgEmpty{}, 2) && Answer().empty();
  }
  void Close() {
    if (conn_) (void)conn_->Close();
  }

  template <typename T>
  bool Send(std::string_view method, const T& body, uint64_t seq) {
    std::string bytes;
    if (!encoder_.Encode(base::RpcHeader{.seq = seq, .method = std::string(method)}, bytes).ok() ||
        !encoder_.Encode(body, bytes).ok()) {
      return false;
    }
    return conn_ && conn_->Write(bytes).ok();
  }

  // The error text of the next answer ("" for success); "<closed>" when the
  // connection ended instead.
  std::string Answer() {
    base::RpcHeader header;
    base::Result<void> read = decoder_ ? decoder_->Decode(header) : base::Error::New("no conn");
    if (!read.ok()) {
      EXPECT_FALSE(base::IsNetTimeout(read.error())) << "no answer: " << read.error().Message();
      return "<closed>";
    }
    if (!decoder_->SkipValue().ok()) return "<closed>";
    return header.error;
  }

  // Whether the peer ended the connection (rather than leaving it open).
  bool ClosedByPeer() {
    base::RpcHeader header;
    base::Result<void> read = decoder_->Decode(header);
    if (read.ok()) ADD_FAILURE() << "got a frame: " << header.method << " " << header.error;
    if (!read.ok() && base::IsNetTimeout(read.error())) ADD_FAILURE() << "still open";
    return !read.ok() && !base::IsNetTimeout(read.error());
  }

 private:
  std::unique_ptr<base::Conn> conn_;
  base::ObjEncoder encoder_;
  std::unique_ptr<base::ObjDecoder> decoder_;
};

// One request of a case and the error text it must get ("" for success).
struct Step {
  std::string_view method;
  std::string hello_id;    // "Hello": the id offered
  std::string key;         // "Hello": the key offered
  std::string_view state;  // mutations: the state (Foo: must never be reached)
  std::string want;
};

struct Case {
  std::string_view name;
  std::vector<Step> steps;
  bool closes = true;  // the server ends the connection after the last step
};

const std::string kOk;
const std::string kNotConnected = "not connected";

std::vector<Case> OrderCases(bool with_ids) {
  std::string good(kGoodId), key(kKey);
  std::vector<Case> cases = {
      {"sync first", {{.method = kServerSync, .want = kNotConnected}}},
      {"add first", {{.method = kServerAdd, .state = "Foo", .want = kNotConnected}}},
      {"handshake first", {{.method = kServerHandshake, .want = kNotConnected}}},
      {"args first", {{.method = kServerArgs, .want = kNotConnected}}},
      {"close first", {{.method = kServerBye, .want = kNotConnected}}},
      {"hello without id", {{.method = kServerHello, .key = key, .want = "invalid params"}}},
      {"wrong key",
       {{.method = kServerHello, .hello_id = good, .key = "nope", .want = "no access: wrong key"}}},
      {"add between hello and handshake",
       {{.method = kServerHello, .hello_id = good, .key = key, .want = kOk},
        {.method = kServerAdd, .state = "Foo", .want = kNotConnected}}},
      {"handshaken add runs",
       {{.method = kServerHello, .hello_id = good, .key = key, .want = kOk},
        {.method = kServerHandshake, .want = kOk},
        {.method = kServerAdd, .state = "Bar", .want = kOk}},
       false},
  };
  if (with_ids) {
    cases.push_back({"refused id",
                     {{.method = kServerHello,
                       .hello_id = "evil",
                       .key = key,
                       .want = "no access: 1 keys, but not 'evil'"}}});
  }
  return cases;
}

void RunCase(const std::string& kind, const std::string& addr, const Case& c) {
  SCOPED_TRACE(std::string(c.name));
  RawPeer peer = RawPeer::Dial(kind, addr);
  uint64_t seq = 0;
  for (const Step& step : c.steps) {
    ++seq;
    bool sent = false;
    if (step.method == kServerHello) {
      sent = peer.Send(step.method, MsgCliHello{.Id = step.hello_id, .Key = step.key}, seq);
    } else if (!step.state.empty()) {
      // The source's states are Exception, Foo, Bar.
      int64_t position = step.state == "Foo" ? 1 : 2;
      sent = peer.Send(step.method, MsgCliMutation{.States = {position}}, seq);
    } else {
      sent = peer.Send(step.method, MsgEmpty{}, seq);
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(peer.Answer(), step.want) << step.method;
  }
  if (c.closes) {
    EXPECT_TRUE(peer.ClosedByPeer());
  }
}

// Connections that break the order get an error answer and are closed;
// nothing they ask reaches the source, and the process stays up.
TEST(RpcHostile, NothingButHelloBeforeTheHandshake) {
  for (std::string kind : {"server", "mux"}) {
    SCOPED_TRACE(kind);
    bool with_ids = kind == "server";  // a mux's default servers take every id
    ChildPeer child = SpawnServer(kind, with_ids ? std::string(kGoodId) : "", std::string(kKey));
    std::string addr = child.Expect("addr");
    ASSERT_FALSE(addr.empty());
    for (const Case& c : OrderCases(with_ids)) RunCase(kind, addr, c);
    child.Send("is Foo");
    EXPECT_EQ(child.Expect("is"), "Foo 0");
    child.Send("is Bar");
    EXPECT_EQ(child.Expect("is"), "Bar 1");
    child.Close();
  }
}

// A WebSocket server serves one connection at a time: one child per case.
TEST(RpcHostile, NothingButHelloBeforeTheHandshakeOverWebSocket) {
  for (const Case& c : OrderCases(true)) {
    ChildPeer child = SpawnServer("ws", std::string(kGoodId), std::string(kKey));
    std::string addr = child.Expect("addr");
    ASSERT_FALSE(addr.empty());
    RunCase("ws", addr, c);
    child.Send("is Foo");
    EXPECT_EQ(child.Expect("is"), "Foo 0") << c.name;
    child.Close();
  }
}

// The real client offers its key and works; without it, it is refused.
TEST(RpcHostile, ClientWithTheKeyConnects) {
  ChildPeer child = SpawnServer("mux", "", std::string(kKey));
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  ClientOpts opts;
  opts.hello_key = std::string(kKey);
  auto client = MUST(Client::New(base::Background(), addr, "keyed", nullptr, &opts));
  client->Start(nullptr);
  ASSERT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kWait));
  EXPECT_EQ(client->NetMach()->Add1("Bar"), machine::Result::kExecuted);
  client->Stop(nullptr, nullptr, true);
  child.Send("is Bar");
  EXPECT_EQ(child.Expect("is"), "Bar 1");
  child.Close();
}

// Connections that come and go, at once or after their handshake, leave no
// server, tracer or thread behind on the served machine.
TEST(RpcHostile, ConnectionsThatComeAndGoLeaveNothingBehind) {
  ChildPeer child = SpawnServer("mux", "", "");
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  Status before = ChildStatus(child);
  for (int round = 0; round < 200; ++round) {
    // Handshaken, then gone.
    RawPeer done = RawPeer::Dial("mux", addr);
    ASSERT_TRUE(done.Handshake());
    done.Close();
    // A whole Hello and Handshake, and gone before any answer.
    RawPeer hasty = RawPeer::Dial("mux", addr);
    ASSERT_TRUE(hasty.SendBytes(hasty.Encode(kServerHello, MsgCliHello{.Id = "h"}, 1) +
                                hasty.Encode(kServerHandshake, MsgEmpty{}, 2)));
    hasty.Close();
    // Hello alone, gone at once.
    RawPeer hello = RawPeer::Dial("mux", addr);
    ASSERT_TRUE(hello.Send(kServerHello, MsgCliHello{.Id = "o"}, 1));
    hello.Close();
  }
  EXPECT_EQ(AwaitAnswer(child, "servers", "0"), "0");
  EXPECT_EQ(AwaitAnswer(child, "tracers", "0"), "0");
  // Threads of gone servers end. The machines' shared handler pool keeps
  // up to its soft limit (twice the cores, 4 to 32) of idle workers, and a
  // few short tasks may still be finishing: none of that grows with the 600
  // connections.
  int64_t slack = std::clamp<int64_t>(2 * std::thread::hardware_concurrency(), 4, 32) + 8;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  Status after = ChildStatus(child);
  while (after.threads > before.threads + slack && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    after = ChildStatus(child);
  }
  EXPECT_LE(after.threads, before.threads + slack);
  child.Close();
}

// One good client's Add round trip, in microseconds; -1 when it fails.
double GoodClientAddMicros(const std::string& addr) {
  auto client = MUST(Client::New(base::Background(), addr, "good", nullptr, nullptr));
  client->Start(nullptr);
  if (!client->mach->When1(states::ClientStates.Ready).WaitFor(kWait)) return -1;
  std::vector<double> micros;
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    machine::Result result =
        i % 2 == 0 ? client->NetMach()->Add1("Bar") : client->NetMach()->Remove1("Bar");
    if (result != machine::Result::kExecuted) return -1;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  client->Stop(nullptr, nullptr, true);
  std::sort(micros.begin(), micros.end());
  return micros[micros.size() / 2];
}

// A thousand connections that never send cost the served process neither
// threads nor much memory, and a good client still gets in at once. The
// silent ones are closed at the handshake deadline.
TEST(RpcHostile, SilentConnectionsCostNoThreadsAndAreClosed) {
  RaiseDescriptorLimit();
  ChildPeer child = SpawnServer("mux", "", "", {"HOSTILE_HANDSHAKE_MS=4000"});
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  ASSERT_GT(GoodClientAddMicros(addr), 0);  // warms the child up
  Status before = ChildStatus(child);
  constexpr int kSilent = 1000;
  std::vector<std::unique_ptr<base::Conn>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(MUST(base::DialTcp(base::Background(), addr, 5s)));
  }
  double micros = GoodClientAddMicros(addr);
  Status during = ChildStatus(child);
  std::printf("threads %lld -> %lld, rss %lld -> %lld KiB, good client's Add %.0f us\n",
              static_cast<long long>(before.threads), static_cast<long long>(during.threads),
              static_cast<long long>(before.rss_kib), static_cast<long long>(during.rss_kib),
              micros);
  EXPECT_GT(micros, 0);
  EXPECT_LE(during.threads - before.threads, kSilent / 50);
  if (kOwnMemoryFigures) {
    EXPECT_LE(during.rss_kib - before.rss_kib, kSilent * 16);
  }
  // Past the deadline each of them is closed by the server.
  for (auto& conn : silent) {
    (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    char byte;
    base::Result<size_t> read = conn->Read(&byte, 1);
    EXPECT_TRUE(!read.ok() ? !base::IsNetTimeout(read.error()) : *read == 0);
  }
  child.Close();
}

// A connection that said Hello and stops there is closed at the deadline too.
TEST(RpcHostile, AHalfDoneHandshakeIsClosedAtTheDeadline) {
  ChildPeer child = SpawnServer("mux", "", "", {"HOSTILE_HANDSHAKE_MS=300"});
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  RawPeer peer = RawPeer::Dial("mux", addr);
  ASSERT_TRUE(peer.Send(kServerHello, MsgCliHello{.Id = "slow"}, 1));
  EXPECT_EQ(peer.Answer(), "");
  EXPECT_TRUE(peer.ClosedByPeer());
  EXPECT_EQ(AwaitAnswer(child, "servers", "0"), "0");
  child.Close();
}

// `frame` with the one occurrence of `marker` replaced.
std::string Replace(std::string frame, std::string_view marker, std::string_view with) {
  size_t at = frame.find(marker);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(frame.find(marker, at + 1), std::string::npos);
  return frame.replace(at, marker.size(), with);
}

std::string ArrayOf(uint32_t count, char element) {
  std::string bytes = "\xdd";
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(count >> shift);
  return bytes + std::string(count, element);
}

// Declared lengths cost only what arrives, and a message that stalls ends
// its connection: a hundred connections each announcing 15 MiB and sending
// a few bytes leave the served process's memory where it was.
TEST(RpcHostile, DeclaredLengthsCostOnlyWhatArrives) {
  ChildPeer child = SpawnServer("mux", "", "", {"HOSTILE_READ_IDLE_MS=1000"});
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  Status before = ChildStatus(child);
  std::vector<RawPeer> peers;
  for (int i = 0; i < 100; ++i) {
    RawPeer peer = RawPeer::Dial("mux", addr);
    ASSERT_TRUE(peer.Handshake());
    // An "Add" header, then a body that begins with a type description
    // (this stream's fourth type) whose name declares 15 MiB and brings
    // two bytes of it.
    ASSERT_TRUE(peer.SendBytes(peer.EncodeHeader(kServerAdd, 3) +
                               std::string("\x94\x00\x04\xdb\x00\xf0\x00\x00"
                                           "ab",
                                           10)));
    peers.push_back(std::move(peer));
  }
  Status during = ChildStatus(child);
  std::printf("rss %lld -> %lld KiB\n", static_cast<long long>(before.rss_kib),
              static_cast<long long>(during.rss_kib));
  if (kOwnMemoryFigures) {
    EXPECT_LE(during.rss_kib - before.rss_kib, 64 * 1024);
  }
  // The stalled request may be answered with the timeout before the end.
  for (RawPeer& peer : peers) {
    if (peer.Answer() != "<closed>") {
      EXPECT_TRUE(peer.ClosedByPeer());
    }
  }
  EXPECT_EQ(AwaitAnswer(child, "servers", "0"), "0");
  child.Close();
}

// What one message decodes to is bounded by a budget, not only its bytes
// on the wire: 15 million empty texts or positions (a byte each) do not
// become half a gigabyte.
TEST(RpcHostile, DecodedSizeIsBounded) {
  struct Case {
    std::string_view name;
    MsgCliMutation body;
    std::string marker;  // the bytes of the one-element list to swell
    char element;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"positions", {.States = {123456789}}, "\x91\xce\x07\x5b\xcd\x15", '\x01'},
           {"empty texts",
            {.States = {1}, .Args = {{"x", base::Any(std::vector<std::string>{"zzzzq"})}}},
            "\x91\xa5zzzzq",
            '\xa0'},
       }) {
    SCOPED_TRACE(std::string(c.name));
    ChildPeer child = SpawnServer("mux", "", "");
    std::string addr = child.Expect("addr");
    ASSERT_FALSE(addr.empty());
    Status before = ChildStatus(child);
    RawPeer peer = RawPeer::Dial("mux", addr);
    ASSERT_TRUE(peer.Handshake());
    std::string frame =
        Replace(peer.Encode(kServerAdd, c.body, 3), c.marker, ArrayOf(15'000'000, c.element));
    // The server may refuse and close before the whole frame is written.
    (void)peer.SendBytes(frame);
    EXPECT_NE(peer.Answer(), "");  // an error or the end, never a result
    Status after = ChildStatus(child);
    std::printf("%s: peak %lld -> %lld KiB\n", std::string(c.name).c_str(),
                static_cast<long long>(before.peak_kib), static_cast<long long>(after.peak_kib));
    if (kOwnMemoryFigures) {
      EXPECT_LE(after.peak_kib - before.peak_kib, 200 * 1024);
    }
    child.Send("is Foo");
    EXPECT_EQ(child.Expect("is"), "Foo 0");
    child.Close();
  }
}

// The status line of the answer to a raw HTTP request.
std::string StatusLine(const std::string& addr, const std::string& request) {
  std::unique_ptr<base::Conn> conn = MUST(base::DialTcp(base::Background(), addr, 5s));
  (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
  MUST(conn->Write(request));
  std::string answer;
  char buffer[512];
  while (answer.find("\r\n") == std::string::npos) {
    base::Result<size_t> got = conn->Read(buffer, sizeof buffer);
    if (!got.ok() || *got == 0) break;
    answer.append(buffer, *got);
  }
  return answer.substr(0, answer.find("\r\n"));
}

// The WebSocket endpoint answers only its own host names (a page that
// rebinds a name of its own to 127.0.0.1 is refused) and tells a plain
// request to upgrade.
TEST(RpcHostile, WebSocketEndpointChecksHostAndWantsAnUpgrade) {
  ChildPeer child = SpawnServer("ws", "", "");
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string_view name;
    std::string request;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a plain request", "GET / HTTP/1.1\r\nHost: " + addr + "\r\n\r\n",
            "HTTP/1.1 426 Upgrade Required"},
           {"a rebound name", "GET / HTTP/1.1\r\nHost: evil.example\r\n" + upgrade + "\r\n",
            "HTTP/1.1 403 Forbidden"},
           {"a rebound name with a port",
            "GET / HTTP/1.1\r\nHost: evil.example:80\r\n" + upgrade + "\r\n",
            "HTTP/1.1 403 Forbidden"},
           {"the loopback name", "GET / HTTP/1.1\r\nHost: localhost\r\n" + upgrade + "\r\n",
            "HTTP/1.1 101 Switching Protocols"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(StatusLine(addr, c.request), c.want);
  }
  child.Close();
}

// Past its cap a mux refuses the next Hello clearly and closes; once a
// served connection goes, there is room again.
TEST(RpcHostile, PastTheCapHelloIsRefused) {
  ChildPeer child = SpawnServer("mux", "", "", {"HOSTILE_MAX_SERVED=2"});
  std::string addr = child.Expect("addr");
  ASSERT_FALSE(addr.empty());
  RawPeer first = RawPeer::Dial("mux", addr);
  ASSERT_TRUE(first.Handshake());
  RawPeer second = RawPeer::Dial("mux", addr);
  ASSERT_TRUE(second.Handshake());
  RawPeer third = RawPeer::Dial("mux", addr);
  ASSERT_TRUE(third.Send(kServerHello, MsgCliHello{.Id = "third"}, 1));
  EXPECT_EQ(third.Answer(), "too many connections");
  EXPECT_TRUE(third.ClosedByPeer());
  first.Close();
  EXPECT_EQ(AwaitAnswer(child, "servers", "1"), "1");
  RawPeer fourth = RawPeer::Dial("mux", addr);
  EXPECT_TRUE(fourth.Handshake());
  child.Close();
}

}  // namespace hostile_test
}  // namespace morvex::rpc
