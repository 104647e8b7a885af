#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ssh/server.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base::ssh {
namespace {

// The host key: made once, kept private, loaded again, refused when others
// may read it or when it is no key.
class SshHostKey : public ::testing::Test {
 protected:
  TempDir dir_{"ssh_host_key"};
  std::string key_path_ = (dir_.path() / "host_key").string();
};

TEST_F(SshHostKey, HostKeyIsMadeOncePrivateAndPinnable) {
  std::string first = MUST(EnsureHostKey(key_path_));
  struct stat st {};
  ASSERT_EQ(stat(key_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(first.starts_with("SHA256:")) << first;
  EXPECT_EQ(MUST(EnsureHostKey(key_path_)), first);

  // What OpenSSH's tools see on the wire is the same key, also after a restart.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<Server> server = MUST(
        Server::Start([](std::shared_ptr<Session>) {}, ServerOptions{.host_key_path = key_path_}));
    EXPECT_EQ(server->Fingerprint(), first);
    ProgramResult scan = RunProgram(
        {"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(server->Port()), "127.0.0.1"},
        {.stderr_to = StderrTo::kNull});
    ASSERT_EQ(scan.status, 0);
    ProgramResult fp = RunProgram({"ssh-keygen", "-l", "-f", "-"}, {.input = scan.out});
    EXPECT_NE(fp.out.find(first), std::string::npos) << fp.out;
  }
}

// Servers that start together on a fresh path make one key between them:
// the first to put its key in place keeps it, the others load that one, and
// every one reports the fingerprint of the key the file holds.
TEST_F(SshHostKey, StartsRacingForOneKeyAgreeOnIt) {
  constexpr int kStarters = 8;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string path = (dir_.path() / ("racing_key" + std::to_string(round))).string();
    std::vector<std::string> got(kStarters);
    std::latch start(kStarters);
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&, i] {
        start.arrive_and_wait();
        Result<std::string> fingerprint = EnsureHostKey(path);
        got[i] = fingerprint.ok() ? *fingerprint : "error: " + fingerprint.error().Message();
      });
    }
    for (std::thread& starter : starters) starter.join();
    std::string kept = MUST(EnsureHostKey(path));
    for (const std::string& fingerprint : got) EXPECT_EQ(fingerprint, kept);
  }
  // Nothing but the keys is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("racing_key")) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << entry.path();
  }
}

TEST_F(SshHostKey, HostKeyFileOpenToOthersIsRefused) {
  std::string made = MUST(EnsureHostKey(key_path_));
  struct Case {
    mode_t mode;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{0600, true},
                                                   {0400, true},
                                                   {0640, false},
                                                   {0604, false},
                                                   {0620, false},
                                                   {0601, false}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(key_path_.c_str(), c.mode), 0);
    Result<std::string> loaded = EnsureHostKey(key_path_);
    if (c.ok) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
      EXPECT_EQ(*loaded, made);
      continue;
    }
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(Is(loaded.error(), ErrHostKey));
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(loaded.error().Message(), "ssh host key: " + key_path_ + " has mode " + mode +
                                            ", open to others: chmod 600 it, or remove it and a "
                                            "new key is made");
    // The server does not start on it either, and the key is left as it was.
    EXPECT_FALSE(
        Server::Start([](std::shared_ptr<Session>) {}, ServerOptions{.host_key_path = key_path_})
            .ok());
    struct stat st {};
    ASSERT_EQ(stat(key_path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  // Removed, a new key is made, private.
  ASSERT_EQ(unlink(key_path_.c_str()), 0);
  std::string fresh = MUST(EnsureHostKey(key_path_));
  EXPECT_NE(fresh, made);
  struct stat st {};
  ASSERT_EQ(stat(key_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(MUST(EnsureHostKey(key_path_)), fresh);
}

TEST_F(SshHostKey, UnusableHostKeyFileFailsTheStart) {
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
