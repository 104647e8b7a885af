#include "base/rpc/gate.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/rpc.h"

namespace base {
namespace gate_test {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;  // only reached when something is broken

struct HelloReq {
  std::string id;
  LARIMO_RECORD(HelloReq, "gatetest.Hello", LARIMO_FIELD(id, R"(obj:"Id")"))
};

// A frame: the header, then the body, as a peer writes them.
std::string Frame(uint64_t seq, std::string method, const HelloReq& body = {}) {
  ObjEncoder encoder;
  std::string bytes;
  MUST(encoder.Encode(RpcHeader{.seq = seq, .method = std::move(method)}, bytes));
  MUST(encoder.Encode(body, bytes));
  return bytes;
}

// A gate on a loopback listener that records what it admits. The record
// is shared with the gate's thread, which may still be in an admit when
// the test that woke on it has ended.
struct Gated {
  struct Record {
    std::mutex mu;
    std::vector<std::unique_ptr<Conn>> admitted;  // guarded by mu
    Signal first_admitted;
    Error refuse_with;  // set before connecting
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::mutex& mu = record->mu;
  std::vector<std::unique_ptr<Conn>>& admitted = record->admitted;
  Signal& first_admitted = record->first_admitted;
  Error& refuse_with = record->refuse_with;
  std::unique_ptr<Listener> listener;
  std::shared_ptr<RpcGate> gate;

  explicit Gated(RpcGateOptions options = {.method = "Hello", .refusal = "not connected"}) {
    listener = MUST(ListenTcp("127.0.0.1:0"));
    gate = RpcGate::New(options, [record = record](std::unique_ptr<Conn>& conn, auto) {
      if (record->refuse_with) return record->refuse_with;
      {
        std::lock_guard lock(record->mu);
        record->admitted.push_back(std::move(conn));
      }
      record->first_admitted.Close();
      return Error();
    });
  }

  // A connection of ours, handed to the gate on the other side.
  std::unique_ptr<Conn> Connect() {
    std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
    gate->Add(MUST(listener->Accept()));
    (void)dialled->SetReadDeadline(std::chrono::steady_clock::now() + kWait);
    return dialled;
  }
};

// What the peer sees next: an answer's error text, or "<closed>".
std::string NextAnswer(Conn& conn) {
  ObjDecoder decoder(conn);
  RpcHeader header;
  Result<void> read = decoder.Decode(header);
  if (!read.ok()) {
    EXPECT_FALSE(IsNetTimeout(read.error())) << "neither answered nor closed";
    return "<closed>";
  }
  return header.error;
}

TEST(RpcGate, AdmitsAWholeFirstRequestWithItsBytes) {
  Gated gated;
  std::unique_ptr<Conn> peer = gated.Connect();
  std::string hello = Frame(1, "Hello", {.id = "me"});
  // In two pieces: the gate waits for the rest.
  MUST(peer->Write(hello.substr(0, hello.size() / 2)));
  MUST(peer->Write(hello.substr(hello.size() / 2) + "more"));
  ASSERT_TRUE(gated.first_admitted.WaitFor(kWait));
  std::unique_ptr<Conn> conn;
  {
    std::lock_guard lock(gated.mu);
    conn = std::move(gated.admitted.front());
  }
  std::string read(hello.size() + 4, '\0');
  size_t got = 0;
  while (got < read.size()) got += MUST(conn->Read(read.data() + got, read.size() - got));
  EXPECT_EQ(read, hello + "more");
  // The connection goes on past what the gate read.
  MUST(peer->Write("x"));
  char byte = 0;
  EXPECT_EQ(MUST(conn->Read(&byte, 1)), 1u);
  EXPECT_EQ(byte, 'x');
}

TEST(RpcGate, RefusesEverythingElseAndCloses) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string want;  // the answer, or "<closed>" for none
  };
  std::string response;
  {
    ObjEncoder encoder;
    MUST(encoder.Encode(RpcHeader{.seq = 1}, response));
    MUST(encoder.Encode(RpcEmpty{}, response));
  }
  for (const Case& c : std::initializer_list<Case>{
           {"another method first", Frame(7, "Sync"), "not connected"},
           {"another method as a notification", Frame(0, "Add"), "<closed>"},
           {"a response first", response, "<closed>"},
           {"bytes that do not decode", "\xc1\xc1\xc1\xc1", "<closed>"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    Gated gated;
    std::unique_ptr<Conn> peer = gated.Connect();
    MUST(peer->Write(c.bytes));
    EXPECT_EQ(NextAnswer(*peer), c.want);
    if (c.want != "<closed>") {
      EXPECT_EQ(NextAnswer(*peer), "<closed>");
    }
    std::lock_guard lock(gated.mu);
    EXPECT_TRUE(gated.admitted.empty());
  }
}

TEST(RpcGate, APeerThatLeavesMidFrameIsForgotten) {
  Gated gated;
  std::unique_ptr<Conn> peer = gated.Connect();
  MUST(peer->Write(Frame(1, "Hello").substr(0, 5)));
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (gated.gate->Pending() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  peer.reset();
  while (gated.gate->Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gated.gate->Pending(), 0u);
}

TEST(RpcGate, AnAdmitErrorIsTheAnswer) {
  Gated gated;
  gated.refuse_with = Error::New("too many connections");
  std::unique_ptr<Conn> peer = gated.Connect();
  MUST(peer->Write(Frame(3, "Hello")));
  EXPECT_EQ(NextAnswer(*peer), "too many connections");
  EXPECT_EQ(NextAnswer(*peer), "<closed>");
}

TEST(RpcGate, ClosesSilentConnectionsAtTheDeadline) {
  Gated gated({.method = "Hello", .refusal = "x", .deadline = 200ms});
  std::unique_ptr<Conn> silent = gated.Connect();
  // Half a frame does not stop the clock.
  std::unique_ptr<Conn> slow = gated.Connect();
  MUST(slow->Write(Frame(1, "Hello").substr(0, 4)));
  EXPECT_EQ(NextAnswer(*silent), "<closed>");
  EXPECT_EQ(NextAnswer(*slow), "<closed>");
}

TEST(RpcGate, PastTheCapTheOldestWaitingConnectionGoes) {
  Gated gated({.method = "Hello", .refusal = "x", .max_pending = 2});
  std::unique_ptr<Conn> oldest = gated.Connect();
  std::unique_ptr<Conn> middle = gated.Connect();
  std::unique_ptr<Conn> newest = gated.Connect();
  EXPECT_EQ(NextAnswer(*oldest), "<closed>");
  // The newer ones still get in.
  MUST(newest->Write(Frame(1, "Hello")));
  ASSERT_TRUE(gated.first_admitted.WaitFor(kWait));
  MUST(middle->Write(Frame(1, "Hello")));
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard lock(gated.mu);
    if (gated.admitted.size() == 2) break;
  }
  std::lock_guard lock(gated.mu);
  EXPECT_EQ(gated.admitted.size(), 2u);
}

TEST(RpcGate, AFirstRequestPastItsLimitIsRefused) {
  Gated gated;
  std::unique_ptr<Conn> peer = gated.Connect();
  // A header declaring a name longer than a first request may be, sent whole.
  std::string huge = Frame(1, "Hello", {.id = std::string(kRpcGateMaxFirstBytes, 'x')});
  (void)peer->SetWriteDeadline(std::chrono::steady_clock::now() + kWait);
  (void)peer->Write(huge);  // may fail once the gate has closed
  EXPECT_EQ(NextAnswer(*peer), "<closed>");
  std::lock_guard lock(gated.mu);
  EXPECT_TRUE(gated.admitted.empty());
}

struct ManyStates {
  std::vector<uint64_t> states;
  LARIMO_RECORD(ManyStates, "gatetest.ManyStates", LARIMO_FIELD(states, R"(obj:"States")"))
};

// A first request near its limit, of a million one-byte values, that comes
// in a thousand small writes is admitted with all its bytes; the same with
// a bad last byte is closed unanswered.
TEST(RpcGate, ALargeFirstRequestInSmallWritesIsWalkedToItsEnd) {
  ObjEncoder encoder;
  std::string frame;
  MUST(encoder.Encode(RpcHeader{.seq = 1, .method = "Hello"}, frame));
  MUST(encoder.Encode(ManyStates{std::vector<uint64_t>(kRpcGateMaxFirstBytes - 1024, 3)}, frame));
  ASSERT_LE(frame.size(), kRpcGateMaxFirstBytes);
  std::string bad = frame;
  bad.back() = '\xc1';
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "bad");
    const std::string& bytes = whole ? frame : bad;
    Gated gated;
    std::unique_ptr<Conn> peer = gated.Connect();
    (void)peer->SetWriteDeadline(std::chrono::steady_clock::now() + kWait);
    for (size_t at = 0; at < bytes.size(); at += 1024) {
      MUST(peer->Write(std::string_view(bytes).substr(at, 1024)));
    }
    if (!whole) {
      EXPECT_EQ(NextAnswer(*peer), "<closed>");
      std::lock_guard lock(gated.mu);
      EXPECT_TRUE(gated.admitted.empty());
      continue;
    }
    ASSERT_TRUE(gated.first_admitted.WaitFor(kWait));
    std::unique_ptr<Conn> conn;
    {
      std::lock_guard lock(gated.mu);
      conn = std::move(gated.admitted.front());
    }
    std::string read(frame.size(), '\0');
    size_t got = 0;
    while (got < read.size()) got += MUST(conn->Read(read.data() + got, read.size() - got));
    EXPECT_TRUE(read == frame);
  }
}

// Descriptions of `types` types of `fields` fields each, with empty names,
// as a stream sends them before a value of each.
std::string Descriptions(size_t types, size_t fields) {
  std::string bytes;
  MsgWriter out(bytes);
  for (size_t type = 0; type < types; ++type) {
    out.ArrayHeader(4);
    out.Uint(0);
    out.Uint(type + 1);
    out.Str("gatetest.Wide" + std::to_string(type));
    out.ArrayHeader(static_cast<uint32_t>(2 * fields));
    for (size_t i = 0; i < 2 * fields; ++i) out.Str("");
  }
  return bytes;
}

// A first request's descriptions are held while it waits for the rest,
// and count with its bytes against what waiting connections may hold
// together: those of many empty field names hold some thirty times the
// bytes that carry them. Past what fits, connections are closed.
TEST(RpcGate, TheDescriptionsOfWaitingRequestsCountWithTheirBytes) {
  std::string descriptions = Descriptions(63, kObjMaxFields);
  ObjDecoder alone(descriptions);
  RpcHeader header;
  ASSERT_FALSE(MUST(alone.TryDecode(header)));  // the descriptions, read; no value yet
  ASSERT_GT(alone.DescriptionBytes(), 16 * descriptions.size());
  const size_t fit = kRpcGateMaxBufferedBytes / (descriptions.size() + alone.DescriptionBytes());
  ASSERT_GE(fit, 2u);
  Gated gated({.method = "Hello", .refusal = "x", .deadline = 3 * kWait});
  std::vector<std::unique_ptr<Conn>> peers;
  for (size_t i = 0; i < fit + 4; ++i) peers.push_back(gated.Connect());
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (gated.gate->Pending() < peers.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(gated.gate->Pending(), peers.size());
  for (std::unique_ptr<Conn>& peer : peers) {
    (void)peer->SetWriteDeadline(std::chrono::steady_clock::now() + kWait);
    (void)peer->Write(descriptions);  // may fail once the gate has closed it
  }
  while (gated.gate->Pending() > fit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_LE(gated.gate->Pending(), fit);
  EXPECT_GE(gated.gate->Pending(), 1u);
  // A small request still fits in what is left.
  std::unique_ptr<Conn> hello = gated.Connect();
  MUST(hello->Write(Frame(1, "Hello")));
  EXPECT_TRUE(gated.first_admitted.WaitFor(kWait));
}

size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Silent connections cost the gate's one thread, however many wait.
TEST(RpcGate, ManyWaitingConnectionsShareOneThread) {
  Gated gated;
  std::vector<std::unique_ptr<Conn>> peers;
  peers.push_back(gated.Connect());
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (gated.gate->Pending() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  size_t threads = ThreadCount();
  for (int i = 0; i < 200; ++i) peers.push_back(gated.Connect());
  while (gated.gate->Pending() < 201 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gated.gate->Pending(), 201u);
  EXPECT_EQ(ThreadCount(), threads);
  gated.gate->Close();
  EXPECT_EQ(NextAnswer(*peers.back()), "<closed>");
}

}  // namespace gate_test
}  // namespace base
