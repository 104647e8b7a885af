#include "base/ssh/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/ssh/accept_internal.h"
#include "base/ssh/outbox_internal.h"
#include "base/ssh/testing/client.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base::ssh {
namespace {

using testing::ClientOptions;
using testing::TestClient;

constexpr std::chrono::seconds kWait{30};

TEST(SshServer, OnlyACloseEndsTheAcceptingAfterAFailedAccept) {
  using internal::AcceptFailure;
  struct Case {
    int err;
    bool closing;
    AcceptFailure want;
  };
  const Case cases[] = {
      {EINTR, false, AcceptFailure::kRetry},        {ECONNABORTED, false, AcceptFailure::kRetry},
      {EPROTO, false, AcceptFailure::kRetry},       {ENETDOWN, false, AcceptFailure::kRetry},
      {EHOSTUNREACH, false, AcceptFailure::kRetry}, {ENETUNREACH, false, AcceptFailure::kRetry},
      {EPERM, false, AcceptFailure::kRetry},        {EMFILE, false, AcceptFailure::kWait},
      {ENFILE, false, AcceptFailure::kWait},        {ENOBUFS, false, AcceptFailure::kWait},
      {ENOMEM, false, AcceptFailure::kWait},        {EINVAL, false, AcceptFailure::kWait},
      {EINVAL, true, AcceptFailure::kStop},         {EPROTO, true, AcceptFailure::kStop},
      {EMFILE, true, AcceptFailure::kStop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::OnAcceptError(c.err, c.closing), c.want)
        << std::strerror(c.err) << (c.closing ? ", closing" : "");
  }
}

// OpenSSH's client against the test's server: no key lists, no agent, no
// user configuration.
std::vector<std::string> SshArgs(uint16_t port, std::vector<std::string> extra) {
  std::vector<std::string> args = {"ssh",
                                   "-F",
                                   "/dev/null",
                                   "-p",
                                   std::to_string(port),
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-o",
                                   "IdentityAgent=none",
                                   "-o",
                                   "IdentitiesOnly=yes",
                                   "-i",
                                   "/dev/null"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// What the handler saw of one session.
struct Seen {
  std::mutex mu;
  std::optional<Pty> pty;       // guarded by mu
  std::string command;          // guarded by mu
  std::string remote;           // guarded by mu
  std::vector<Window> windows;  // guarded by mu
  Signal got_window;
  Signal read_end;
};

class SshServerTest : public ::testing::Test {
 protected:
  void StartServer(SessionHandler handler, ServerOptions opts = {}) {
    opts.host_key_path = key_path_;
    server_ = MUST(Server::Start(std::move(handler), opts));
  }
  // Sends `input` to a program that starts reading after `delay` and
  // answers with the size and a digest of what it read: both must match.
  void ExpectEveryInputByteCounted(const std::string& input, std::chrono::milliseconds delay) {
    StartServer([delay](std::shared_ptr<Session> s) {
      std::this_thread::sleep_for(delay);
      std::string got;
      char buffer[4096];
      while (true) {
        Result<size_t> n = s->Read(buffer);
        if (!n.ok() || *n == 0) break;
        got.append(buffer, *n);
      }
      (void)s->Write(Sprintf("%d %d\n", got.size(), std::hash<std::string>{}(got) % 1000003));
    });
    ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", "count"}),
                                   {.input = input, .stderr_to = StderrTo::kCapture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, Sprintf("%d %d\n", input.size(), std::hash<std::string>{}(input) % 1000003));
  }
  TempDir dir_{"ssh_server"};
  std::string key_path_ = (dir_.path() / "host_key").string();
  std::unique_ptr<Server> server_;
};

TEST_F(SshServerTest, OpenSshExecGetsOutputErrorStreamAndExitStatus) {
  Seen seen;
  StartServer([&](std::shared_ptr<Session> s) {
    {
      std::lock_guard lock(seen.mu);
      seen.command = s->Command();
      seen.remote = s->RemoteAddr();
    }
    (void)s->Write("ran " + s->Command() + "\n");
    (void)s->WriteStderr("warned\n");
    s->Exit(3);
  });
  ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", "say hi"}),
                                 {.stderr_to = StderrTo::kCapture});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "ran say hi\n");
  EXPECT_EQ(run.err, "warned\n");
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.command, "say hi");
  EXPECT_TRUE(seen.remote.starts_with("127.0.0.1:")) << seen.remote;
}

// A handler that throws has failed, whatever status it set before: the
// client gets what it wrote and a status that says so, never success.
TEST_F(SshServerTest, HandlerThatThrowsEndsTheSessionWithAFailureStatus) {
  StartServer([](std::shared_ptr<Session> s) {
    (void)s->Write("partial\n");
    if (s->Command() == "status 0") s->Exit(0);
    if (s->Command() == "status 4") s->Exit(4);
    throw std::runtime_error("handler failed");
  });
  for (std::string command : {"no status", "status 0", "status 4"}) {
    SCOPED_TRACE(command);
    ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", command}),
                                   {.stderr_to = StderrTo::kCapture});
    EXPECT_EQ(run.status, kPanicExitStatus) << run.err;
    EXPECT_EQ(run.out, "partial\n");
  }
}

TEST_F(SshServerTest, OpenSshGetsAesGcmAndNothingElse) {
  StartServer([](std::shared_ptr<Session> s) { (void)s->Write("ok\n"); });
  struct Case {
    std::string cipher;  // empty: OpenSSH's own list
    bool served;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", true},
           {"aes128-gcm@openssh.com", true},
           {"aes256-gcm@openssh.com", true},
           {"chacha20-poly1305@openssh.com", false},
           {"aes128-ctr", false},
           {"aes256-ctr", false},
       }) {
    SCOPED_TRACE(c.cipher);
    std::vector<std::string> extra = {"-v"};
    if (!c.cipher.empty()) extra.insert(extra.end(), {"-c", c.cipher});
    extra.insert(extra.end(), {"127.0.0.1", "hello"});
    ProgramResult run =
        RunProgram(SshArgs(server_->Port(), extra), {.stderr_to = StderrTo::kCapture});
    if (!c.served) {
      EXPECT_NE(run.status, 0);
      EXPECT_NE(run.err.find("no matching cipher found"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n");
    // OpenSSH lists the 128-bit key first.
    std::string want = c.cipher.empty() ? "aes128-gcm@openssh.com" : c.cipher;
    EXPECT_NE(run.err.find("server->client cipher: " + want), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("client->server cipher: " + want), std::string::npos) << run.err;
  }
}

TEST_F(SshServerTest, SessionWithoutPtyIsToldOnItsErrorStream) {
  StartServer([](std::shared_ptr<Session> s) {
    if (!s->PtyRequest()) {
      (void)s->WriteStderr("no pty requested\n");
      s->Exit(1);
      return;
    }
    (void)s->Write("tty\n");
  });
  ProgramResult run =
      RunProgram(SshArgs(server_->Port(), {"-T", "127.0.0.1"}), {.stderr_to = StderrTo::kCapture});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "no pty requested\n");
}

TEST_F(SshServerTest, PtySessionSeesTermWindowChangesAndInput) {
  Seen seen;
  StartServer([&](std::shared_ptr<Session> s) {
    {
      std::lock_guard lock(seen.mu);
      seen.pty = s->PtyRequest();
    }
    Result<Window> w = s->WindowChanges().Pop(Background());
    if (w.ok()) {
      std::lock_guard lock(seen.mu);
      seen.windows.push_back(*w);
    }
    seen.got_window.Close();
    char buffer[64];
    size_t n = MUST(s->Read(buffer));
    (void)s->Write("got " + std::string(buffer, n));
    s->Exit(5);
  });
  auto client = MUST(TestClient::Connect(
      server_->Port(), ClientOptions{.term = "xterm-256color", .width = 90, .height = 33}));
  ASSERT_FALSE(client->Resize(120, 40));
  ASSERT_TRUE(seen.got_window.WaitFor(kWait));
  ASSERT_FALSE(client->Write("abc"));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!client->AtEnd() && std::chrono::steady_clock::now() < deadline) {
    out += MUST(client->Read(std::chrono::milliseconds(500)));
  }
  EXPECT_EQ(out, "got abc");
  EXPECT_EQ(client->ExitStatus(), 5);
  std::lock_guard lock(seen.mu);
  ASSERT_TRUE(seen.pty);
  EXPECT_EQ(seen.pty->term, "xterm-256color");
  EXPECT_EQ(seen.pty->window.width, 90);
  EXPECT_EQ(seen.pty->window.height, 33);
  ASSERT_EQ(seen.windows.size(), 1u);
  EXPECT_EQ(seen.windows[0].width, 120);
  EXPECT_EQ(seen.windows[0].height, 40);
}

// Bytes that tell their position apart, so a lost, doubled or swapped
// chunk shows.
std::string Pattern(size_t size, char salt) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i / 7 + salt) % 26);
  return out;
}

TEST_F(SshServerTest, OpenSshGetsAllOfLargeOutputWrittenJustBeforeTheEnd) {
  // More than the server holds for a session at once, on both streams, and
  // the session closes right after the last write.
  const std::string out = Pattern(3 * kMaxPendingOutput + 123, 1);
  const std::string err = Pattern(kMaxPendingOutput + 77, 2);
  // The handler keeps copies: the client's end says nothing to the
  // sanitizer about when the handler is done with them.
  StartServer([out, err](std::shared_ptr<Session> s) {
    for (size_t at = 0; at < out.size(); at += 10000) {
      if (s->Write(std::string_view(out).substr(at, 10000))) return;
    }
    (void)s->WriteStderr(err);
    s->Exit(4);
  });
  ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", "dump"}),
                                 {.stderr_to = StderrTo::kCapture});
  EXPECT_EQ(run.status, 4);
  EXPECT_TRUE(run.out == out) << run.out.size() << " of " << out.size() << " bytes";
  EXPECT_TRUE(run.err == err) << run.err.size() << " of " << err.size() << " bytes";
}

// The numbers of the 7-byte lines "<name>NNNNNN\n" in `text`, in order.
std::vector<int> LinesOf(const std::string& text, char name) {
  std::vector<int> numbers;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end - at == 7 && text[at] == name) numbers.push_back(std::stoi(text.substr(at + 1, 6)));
    at = end + 1;
  }
  return numbers;
}

TEST_F(SshServerTest, ManySmallWritesFromSeveralThreadsArriveWholeAndInOrder) {
  // Small writes from three threads on both streams: some go to the channel
  // at once, some wait for the loop (busy with another write, or with a
  // window the client has not opened yet); each thread's lines must arrive
  // whole and in the order written, none lost, none doubled.
  constexpr int kLines = 4000;
  StartServer([](std::shared_ptr<Session> s) {
    auto write_lines = [s](char name, bool to_stderr) {
      for (int i = 0; i < kLines; ++i) {
        std::string line = Sprintf("%c%06d\n", name, i);
        if (to_stderr ? s->WriteStderr(line) : s->Write(line)) return;
      }
    };
    std::thread a(write_lines, 'a', false);
    std::thread b(write_lines, 'b', false);
    write_lines('e', true);
    a.join();
    b.join();
    s->Exit(3);
  });
  ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", "lines"}),
                                 {.stderr_to = StderrTo::kCapture});
  EXPECT_EQ(run.status, 3) << run.err.substr(0, 200);
  std::vector<int> want(kLines);
  for (int i = 0; i < kLines; ++i) want[i] = i;
  EXPECT_EQ(run.out.size(), 2u * kLines * 8);
  EXPECT_EQ(run.err.size(), size_t{kLines} * 8);
  EXPECT_TRUE(LinesOf(run.out, 'a') == want);
  EXPECT_TRUE(LinesOf(run.out, 'b') == want);
  EXPECT_TRUE(LinesOf(run.err, 'e') == want);
}

TEST_F(SshServerTest, InputAndWindowChangesReachTheProgramWhileItsOutputStreams) {
  // A thread streams small writes, each sent on the writer's own thread,
  // which then also handles what the client sent meanwhile: the client's
  // lines, each answered by the program, and window changes. Every one
  // must reach the program, and both kinds of output arrive whole and in
  // order.
  constexpr int kStreamed = 20000;
  constexpr int kAsked = 200;
  std::atomic<int> windows{0};
  StartServer([&windows](std::shared_ptr<Session> s) {
    std::thread stream([s] {
      for (int i = 0; i < kStreamed; ++i) {
        if (s->Write(Sprintf("o%06d\n", i))) return;
      }
    });
    std::string in;
    char buffer[256];
    int answered = 0;
    while (answered < kAsked) {
      Result<size_t> n = s->Read(buffer);
      if (!n.ok() || *n == 0) break;
      in.append(buffer, *n);
      for (size_t end; (end = in.find('\n')) != std::string::npos; in.erase(0, end + 1)) {
        if (s->Write("g" + in.substr(1, end))) break;
        ++answered;
      }
    }
    stream.join();
    // Each change came before a line answered since.
    while (s->WindowChanges().TryPop().ok()) ++windows;
    s->Exit(answered == kAsked ? 7 : 1);
  });
  auto client = MUST(TestClient::Connect(
      server_->Port(), ClientOptions{.term = "xterm", .width = 80, .height = 24}));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int i = 0; i < kAsked; ++i) {
    ASSERT_FALSE(client->Write(Sprintf("i%06d\n", i)));
    if (i % 20 == 0) {
      ASSERT_FALSE(client->Resize(80 + i / 20, 24));
    }
    // Wait for the answer, reading the stream that goes on meanwhile.
    while (LinesOf(out, 'g').size() <= static_cast<size_t>(i) &&
           std::chrono::steady_clock::now() < deadline) {
      out += MUST(client->Read(std::chrono::milliseconds(500)));
    }
  }
  while (!client->AtEnd() && std::chrono::steady_clock::now() < deadline) {
    out += MUST(client->Read(std::chrono::milliseconds(500)));
  }
  std::vector<int> streamed(kStreamed), asked(kAsked);
  for (int i = 0; i < kStreamed; ++i) streamed[i] = i;
  for (int i = 0; i < kAsked; ++i) asked[i] = i;
  EXPECT_TRUE(LinesOf(out, 'o') == streamed) << LinesOf(out, 'o').size() << " lines";
  EXPECT_TRUE(LinesOf(out, 'g') == asked) << LinesOf(out, 'g').size() << " answers";
  EXPECT_EQ(out.size(), size_t{kStreamed + kAsked} * 8);
  EXPECT_EQ(client->ExitStatus(), 7);
  EXPECT_EQ(windows.load(), kAsked / 20);
}

// How far the client has read, for the program to wait on; shared, since
// the program's thread may outlive a failed test's body.
struct ReadSoFar {
  std::mutex mu;
  std::condition_variable changed;
  int lines = 0;                   // guarded by mu
  std::atomic<int64_t> wakes{-1};  // asked for by the idle writes; -1 before they end

  void Set(int n) {
    {
      std::lock_guard lock(mu);
      lines = n;
    }
    changed.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, kWait, [&] { return lines >= n; });
  }
};

TEST_F(SshServerTest, WholeWritesToAnIdleSessionSeldomWakeTheLoopAndInputStillArrives) {
  // The program writes one line at a time, each only once the client has
  // read the one before, so the loop has nothing else to do: each write
  // fits the client's window and goes out whole on the program's thread,
  // which must not need the loop to finish it. Then the client answers
  // every line while the program goes on writing, so the program's writes
  // may meet the client's input and handle it; all of it must reach the
  // program, which has no other writes to wake the loop for what is left.
  constexpr int kWrites = 100;
  auto read_so_far = std::make_shared<ReadSoFar>();
  StartServer([read_so_far](std::shared_ptr<Session> s) {
    std::string input;
    std::thread reader([s, &input] {
      char buffer[256];
      while (std::count(input.begin(), input.end(), '\n') < kWrites) {
        Result<size_t> n = s->Read(buffer);
        if (!n.ok() || *n == 0) return;
        input.append(buffer, *n);
      }
    });
    auto write_lines = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        if (!read_so_far->WaitFor(i) || s->Write(Sprintf("o%06d\n", i))) return;
      }
    };
    uint64_t before = internal::LoopWaker::WakesAsked();
    write_lines(0, kWrites);
    read_so_far->wakes = static_cast<int64_t>(internal::LoopWaker::WakesAsked() - before);
    write_lines(kWrites, 2 * kWrites);
    reader.join();
    std::string want;
    for (int i = 0; i < kWrites; ++i) want += Sprintf("i%06d\n", i);
    s->Exit(input == want ? 7 : 1);
  });
  auto client = MUST(TestClient::Connect(
      server_->Port(), ClientOptions{.term = "xterm", .width = 80, .height = 24}));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int i = 0; i < 2 * kWrites; ++i) {
    while (LinesOf(out, 'o').size() <= static_cast<size_t>(i) &&
           std::chrono::steady_clock::now() < deadline) {
      out += MUST(client->Read(std::chrono::milliseconds(500)));
    }
    if (i >= kWrites) {
      ASSERT_FALSE(client->Write(Sprintf("i%06d\n", i - kWrites)));
    }
    read_so_far->Set(i + 1);
  }
  while (!client->AtEnd() && std::chrono::steady_clock::now() < deadline) {
    out += MUST(client->Read(std::chrono::milliseconds(500)));
  }
  std::vector<int> want(2 * kWrites);
  for (int i = 0; i < 2 * kWrites; ++i) want[i] = i;
  EXPECT_TRUE(LinesOf(out, 'o') == want) << LinesOf(out, 'o').size() << " lines";
  EXPECT_EQ(client->ExitStatus(), 7);
  int64_t wakes = read_so_far->wakes.load();
  EXPECT_GE(wakes, 0);
  EXPECT_LT(wakes, kWrites);
}

TEST_F(SshServerTest, InputThatComesWithTheExecRequestReachesTheProgram) {
  const std::string input = Pattern(300 << 10, 3);
  ExpectEveryInputByteCounted(input, std::chrono::milliseconds(0));
}

TEST_F(SshServerTest, InputLargerThanTheServerHoldsReachesAProgramThatReadsLate) {
  // More input than the server keeps for a program that is not reading:
  // the client must be held back, and every byte still arrive once the
  // program reads.
  const std::string input = Pattern(4 * kMaxPendingInput + 321, 5);
  ExpectEveryInputByteCounted(input, std::chrono::milliseconds(500));
}

TEST_F(SshServerTest, LargeInputEchoedBackArrivesWholeOnBothSides) {
  // A program that starts late and writes back each piece it reads: the
  // client's input is held back while the output waits for the client's
  // window, and packets of input are handled inside the writes of output.
  const std::string input = Pattern(3 * kMaxPendingInput + 4321, 7);
  StartServer([](std::shared_ptr<Session> s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buffer[4096];
    while (true) {
      Result<size_t> n = s->Read(buffer);
      if (!n.ok() || *n == 0) break;
      if (s->Write(std::string_view(buffer, *n))) return;
    }
    s->Exit(6);
  });
  ProgramResult run = RunProgram(SshArgs(server_->Port(), {"127.0.0.1", "echo"}),
                                 {.input = input, .stderr_to = StderrTo::kCapture});
  EXPECT_EQ(run.status, 6) << run.err;
  EXPECT_TRUE(run.out == input) << run.out.size() << " of " << input.size() << " bytes";
}

TEST_F(SshServerTest, SessionsAreServedTogetherAndOneThatIsNotReadHoldsUpNoOther) {
  constexpr int kSessions = 6;
  // The first client never reads, so its session's writes soon wait; the
  // others must still get every byte of theirs.
  const size_t stalled_size = 8 * kMaxPendingOutput;
  Signal stalled_started;
  StartServer([stalled_size, stalled_started](std::shared_ptr<Session> s) {
    char id[8];
    size_t n = MUST(s->Read(std::span<char>(id, 1)));
    if (n == 0) return;
    if (id[0] == '0') {
      stalled_started.Close();
      std::string big = Pattern(stalled_size, 0);
      (void)s->Write(big);
      s->Done().Wait();  // the server's Close hangs up
      return;
    }
    std::string mine = Pattern((200 << 10) + id[0], id[0]);
    for (size_t at = 0; at < mine.size(); at += 4096) {
      if (s->Write(std::string_view(mine).substr(at, 4096))) return;
    }
    s->Exit(id[0] - '0');
  });
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kSessions; ++i) {
    clients.push_back(MUST(TestClient::Connect(server_->Port(), ClientOptions{})));
  }
  ASSERT_FALSE(clients[0]->Write("0"));
  ASSERT_TRUE(stalled_started.WaitFor(kWait));
  for (int i = 1; i < kSessions; ++i) ASSERT_FALSE(clients[i]->Write(std::to_string(i)));
  for (int i = 1; i < kSessions; ++i) {
    SCOPED_TRACE(i);
    char id = static_cast<char>('0' + i);
    std::string want = Pattern((200 << 10) + id, id);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!clients[i]->AtEnd() && std::chrono::steady_clock::now() < deadline) {
      got += MUST(clients[i]->Read(std::chrono::milliseconds(500)));
    }
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes";
    EXPECT_EQ(clients[i]->ExitStatus(), i);
  }
  // The stalled one gets all of its output too once it reads.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (got.size() < stalled_size && std::chrono::steady_clock::now() < deadline) {
    got += MUST(clients[0]->Read(std::chrono::milliseconds(500)));
  }
  EXPECT_TRUE(got == Pattern(stalled_size, 0)) << got.size() << " of " << stalled_size;
}

TEST_F(SshServerTest, WritesMadeWhileTheClientsWindowIsFullArriveWithNothingElseToWakeTheLoop) {
  // The client reads nothing until the program has written a first part
  // larger than the client's window and then a few small lines: the loop
  // still holds bytes of the first part when the lines come, so it leaves
  // them queued for later. No input, no other session and no later write
  // follows them: the client's reads alone must bring every byte.
  struct Case {
    std::string_view name;
    bool head_to_stderr, lines_to_stderr;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"lines on output after output", false, false},
           {"lines on the error stream while output waits", false, true},
           {"lines on output while the error stream waits", true, false},
       }) {
    SCOPED_TRACE(c.name);
    constexpr int kLines = 20;
    const std::string head = Pattern(16 * kMaxPendingOutput + 4321, 3);
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += Sprintf("t%06d\n", i);
    Signal written;
    StartServer([c, head, written](std::shared_ptr<Session> s) {
      auto write = [&](std::string_view bytes, bool to_stderr) {
        return to_stderr ? s->WriteStderr(bytes) : s->Write(bytes);
      };
      if (write(head, c.head_to_stderr)) return;
      for (int i = 0; i < kLines; ++i) {
        if (write(Sprintf("t%06d\n", i), c.lines_to_stderr)) return;
      }
      written.Close();
      char answer[1];
      (void)s->Read(answer);  // the client has read everything
      s->Exit(6);
    });
    auto client = MUST(TestClient::Connect(server_->Port(), ClientOptions{}));
    ASSERT_TRUE(written.WaitFor(kWait));
    std::string out, err;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (out.size() + err.size() < head.size() + lines.size() &&
           std::chrono::steady_clock::now() < deadline) {
      out += MUST(client->Read(std::chrono::milliseconds(20)));
      err += MUST(client->ReadStderr(std::chrono::milliseconds(20)));
    }
    std::string want_out = c.head_to_stderr ? "" : head;
    std::string want_err = c.head_to_stderr ? head : "";
    (c.lines_to_stderr ? want_err : want_out) += lines;
    EXPECT_TRUE(out == want_out) << out.size() << " of " << want_out.size() << " bytes";
    EXPECT_TRUE(err == want_err) << err.size() << " of " << want_err.size() << " bytes";
    ASSERT_FALSE(client->Write("k"));
    while (!client->AtEnd() && std::chrono::steady_clock::now() < deadline) {
      (void)MUST(client->Read(std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(client->ExitStatus(), 6);
  }
}

TEST_F(SshServerTest, BadPtyRequestsAreRefused) {
  std::atomic<int> sessions{0};
  StartServer([&](std::shared_ptr<Session>) { ++sessions; });
  struct Case {
    std::string term;
    int width, height;
  };
  for (const Case& c : std::initializer_list<Case>{{"../../bin/sh", 80, 24},
                                                   {"xterm", 0, 24},
                                                   {"xterm", 80, kMaxWindowCells + 1},
                                                   {"xterm", kMaxWindowCells, kMaxWindowCells}}) {
    SCOPED_TRACE(c.term);
    auto client = TestClient::Connect(
        server_->Port(), ClientOptions{.term = c.term, .width = c.width, .height = c.height});
    ASSERT_FALSE(client.ok());
    EXPECT_NE(client.error().Message().find("pty request"), std::string::npos)
        << client.error().Message();
  }
  EXPECT_EQ(sessions.load(), 0);
}

TEST_F(SshServerTest, ClientThatLeavesEndsTheSessionsInput) {
  Seen seen;
  StartServer([&](std::shared_ptr<Session> s) {
    char buffer[16];
    while (MUST(s->Read(buffer)) > 0) {
    }
    seen.read_end.Close();
  });
  auto client = MUST(TestClient::Connect(server_->Port(), ClientOptions{.term = "xterm"}));
  client->Close();
  EXPECT_TRUE(seen.read_end.WaitFor(kWait));
}

TEST_F(SshServerTest, CloseHangsUpOpenSessionsAndWaitsForTheirHandlers) {
  Seen seen;
  Signal started;
  StartServer([&](std::shared_ptr<Session> s) {
    started.Close();
    char buffer[16];
    while (MUST(s->Read(buffer)) > 0) {
    }
    seen.read_end.Close();
  });
  auto client = MUST(TestClient::Connect(server_->Port(), ClientOptions{.term = "xterm"}));
  ASSERT_TRUE(started.WaitFor(kWait));
  server_->Close();
  EXPECT_TRUE(seen.read_end.IsClosed());
  EXPECT_TRUE(server_->Done().IsClosed());
}

// Two owners may close the same server at once (a state's end and the task
// that serves it): the second waits for the first, and both return.
TEST_F(SshServerTest, CloseFromTwoThreadsAtOnceEndsInBoth) {
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    StartServer([](std::shared_ptr<Session>) {});
    Signal go;
    std::vector<Signal> closed(2);
    std::vector<std::thread> closers;
    for (const Signal& done : closed) {
      closers.emplace_back([this, go, done] {
        go.Wait();
        server_->Close();
        done.Close();
      });
    }
    go.Close();
    const bool both = closed[0].WaitFor(kWait) && closed[1].WaitFor(kWait);
    EXPECT_TRUE(server_->Done().IsClosed());
    if (!both) {
      // Left running: joining a closer that hangs would hang the test.
      for (std::thread& closer : closers) closer.detach();
      (void)server_.release();
      FAIL() << "a Close did not return";
    }
    for (std::thread& closer : closers) closer.join();
    server_.reset();
  }
}

// A raw TCP client on the server's port that has read the server's banner:
// its connection's thread is then in the key exchange.
int ConnectSilentClient(uint16_t port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return -1;
  std::string banner;
  char c = 0;
  while (!banner.ends_with("\n") && read(fd, &c, 1) == 1) banner += c;
  return banner.starts_with("SSH-2.0-") ? fd : -1;
}

// A client that connects and says nothing holds its connection's thread in
// the key exchange; Close must not wait for the handshake's time to pass.
TEST_F(SshServerTest, CloseDoesNotWaitForAClientSilentInTheKeyExchange) {
  StartServer([](std::shared_ptr<Session>) {},
              ServerOptions{.handshake_timeout = std::chrono::hours(1)});
  int silent = ConnectSilentClient(server_->Port());
  ASSERT_GE(silent, 0);
  Signal closed;
  std::thread closer([this, closed] {
    server_->Close();
    closed.Close();
  });
  const bool returned = closed.WaitFor(kWait);
  close(silent);
  if (!returned) {
    // Left running: joining a closer that hangs would hang the test.
    closer.detach();
    (void)server_.release();
    FAIL() << "Close waited for the silent client";
  }
  closer.join();
}

// The handshake's limit covers the key exchange and the requests together,
// so time spent in one is gone for the other; with none left at the start,
// the connection is closed before the server says anything, where a limit
// per stage would still begin a key exchange of at least a second.
TEST_F(SshServerTest, AClientWithNoHandshakeTimeLeftIsClosedBeforeTheKeyExchange) {
  StartServer([](std::shared_ptr<Session>) {},
              ServerOptions{.handshake_timeout = std::chrono::nanoseconds(0)});
  int fd = ConnectLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  timeval guard{.tv_sec = kWait.count(), .tv_usec = 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
  std::string got;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  const int err = errno;
  close(fd);
  EXPECT_EQ(n, 0) << "no end of stream: " << std::strerror(err);
  EXPECT_EQ(got, "");
}

// A limit too long for the clock to reach is no limit, not one long past.
TEST_F(SshServerTest, AHandshakeLimitPastTheClocksEndStillServes) {
  Signal started;
  StartServer([started](std::shared_ptr<Session>) { started.Close(); },
              ServerOptions{.handshake_timeout = std::chrono::nanoseconds::max()});
  auto client = TestClient::Connect(server_->Port(), ClientOptions{.term = "xterm"});
  ASSERT_TRUE(client.ok()) << client.error().Message();
  EXPECT_TRUE(started.WaitFor(kWait));
}

TEST_F(SshServerTest, ConnectionsPastTheLimitAreClosed) {
  Signal release;
  Signal started;
  // The handler holds its own handles: it may still be waking from the
  // release while the test's locals go.
  StartServer(
      [started, release](std::shared_ptr<Session>) {
        started.Close();
        release.Wait();
      },
      ServerOptions{.max_connections = 1});
  auto first = MUST(TestClient::Connect(server_->Port(), ClientOptions{.term = "xterm"}));
  ASSERT_TRUE(started.WaitFor(kWait));
  EXPECT_FALSE(TestClient::Connect(server_->Port(), ClientOptions{.term = "xterm"}).ok());
  release.Close();
}

}  // namespace
}  // namespace base::ssh
