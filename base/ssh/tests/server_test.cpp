#include "base/ssh/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/ssh/testing/client.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base::ssh {
namespace {

using testing::ClientOptions;
using testing::TestClient;

constexpr std::chrono::seconds kWait{30};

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

TEST_F(SshServerTest, BadPtyRequestsAreRefused) {
  std::atomic<int> sessions{0};
  StartServer([&](std::shared_ptr<Session>) { ++sessions; });
  struct Case {
    std::string term;
    int width, height;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"../../bin/sh", 80, 24}, {"xterm", 0, 24}, {"xterm", 80, kMaxWindowCells + 1}}) {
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

TEST_F(SshServerTest, HostKeyIsMadeOncePrivateAndPinnable) {
  std::string first = MUST(EnsureHostKey(key_path_));
  struct stat st {};
  ASSERT_EQ(stat(key_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(first.starts_with("SHA256:")) << first;
  EXPECT_EQ(MUST(EnsureHostKey(key_path_)), first);

  // What OpenSSH's tools see on the wire is the same key, also after a restart.
  for (int round = 0; round < 2; ++round) {
    StartServer([](std::shared_ptr<Session>) {});
    EXPECT_EQ(server_->Fingerprint(), first);
    ProgramResult scan = RunProgram(
        {"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(server_->Port()), "127.0.0.1"},
        {.stderr_to = StderrTo::kNull});
    ASSERT_EQ(scan.status, 0);
    ProgramResult fp = RunProgram({"ssh-keygen", "-l", "-f", "-"}, {.input = scan.out});
    EXPECT_NE(fp.out.find(first), std::string::npos) << fp.out;
    server_.reset();
  }
}

TEST_F(SshServerTest, UnusableHostKeyFileFailsTheStart) {
  {
    std::FILE* f = std::fopen(key_path_.c_str(), "w");
    std::fputs("not a key\n", f);
    std::fclose(f);
  }
  auto started =
      Server::Start([](std::shared_ptr<Session>) {}, ServerOptions{.host_key_path = key_path_});
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(Is(started.error(), ErrHostKey)) << started.error().Message();
}

}  // namespace
}  // namespace base::ssh
