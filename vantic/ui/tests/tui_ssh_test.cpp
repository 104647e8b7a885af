// The terminal UI over SSH on the framework's test agent, driven by
// OpenSSH's client inside tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/ui/testing/tui_host.h"

namespace vantic::ui {
namespace {

namespace mm = morvex::machine;
using fixture::TestAgent;
using fixture::WaitSignal;

// Sets up a whole agent with an SSH server for its UI. The clients run in tmux, which acts as
// their terminal, so a test can type keys, resize the window and read back the text a user would
// see.
class TuiOverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = (dir_.path() / "agent").string();
    agent_ =
        std::make_shared<TestAgent>(base::Background(), vantic::states::AgentBaseStates.Names(),
                                    vantic::states::AgentBaseSchema);
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, vantic::states::AgentBaseGroups,
                      vantic::states::AgentBaseStates));
    // The signal is taken before Start and closes once both databases are ready; the UI mode is
    // added after that.
    base::Signal ready = agent_->Mach()->When({vantic::states::AgentBaseStates.BaseDBReady,
                                               vantic::states::AgentBaseStates.HistoryDBReady});
    agent_->Start();
    ASSERT_TRUE(WaitSignal(ready)) << agent_->Mach()->StringAll();
    ASSERT_NE(agent_->Mach()->Add1(vantic::states::AgentBaseStates.UIMode), mm::Result::kCanceled);
    StartHost();
  }
  void TearDown() override {
    // The clients go first, while the server still runs, then the host, which was built on the
    // agent's machine and logger, and the agent last. The result is ignored because some tests
    // start no tmux server.
    Tmux({"kill-server"});
    host_.reset();
    agent_->Stop(base::WithTimeout(base::Background(), std::chrono::seconds(30)).ctx);
    agent_.reset();
    fixture::ClearSmSettings();
  }
  void StartHost() {
    host_ = std::make_unique<testing::TuiHost>(agent_->Mach(), agent_->Logger(), &cfg_);
    // The port is taken anew at each start, while the key path stays the same, so a second start
    // finds the key of the first.
    port_ = MUST(host_->StartSsh(key_path_));
  }

  // Cuts the client off from the user's own setup: no config file, no stored host keys, and no
  // prompts, so a failed login ends instead of hanging. LogLevel=ERROR keeps ssh's notices about
  // new host keys out of stderr, which one test compares exactly.
  std::vector<std::string> Ssh(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-p",
                                     std::to_string(port_),
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "LogLevel=ERROR",
                                     "-o",
                                     "BatchMode=yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  base::ProgramResult Tmux(std::vector<std::string> args) const {
    // A socket of its own in the test's directory keeps this tmux server apart from one the user
    // runs, so kill-server ends just the test's sessions.
    args.insert(args.begin(), {"tmux", "-S", (dir_.path() / "tmux.sock").string()});
    return base::RunProgram(args,
                            {.stderr_to = base::StderrTo::kCapture, .output_through_file = true});
  }
  // A tmux session running ssh into the test's server.
  void OpenSession(const std::string& name) {
    std::string command;
    // tmux takes the command as one string for a shell, so joining with spaces works as long as no
    // argument holds a space or a shell character.
    for (const std::string& arg : Ssh({"127.0.0.1"})) command += arg + " ";
    base::ProgramResult run =
        Tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", name, command});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string Capture(const std::string& name) const {
    return Tmux({"capture-pane", "-p", "-t", name}).out;
  }
  // ssh is the session's only command, so the session disappears when the client exits. This is
  // how the tests see that a connection has ended.
  bool Alive(const std::string& name) const {
    return Tmux({"has-session", "-t", name}).status == 0;
  }
  // Waits (polling the external terminal, which has no signal to give)
  // until `pred` holds.
  static bool Eventually(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + fixture::kFixtureWait;
    // The condition is checked before the clock, so it is tried at least once, and once more after
    // the last sleep.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool Shows(const std::string& name, const std::vector<std::string>& texts) {
    return Eventually([&] {
      // All the texts must be in one capture: texts that appear one after the other but not
      // together do not count.
      std::string screen = Capture(name);
      for (const std::string& text : texts) {
        if (screen.find(text) == std::string::npos) return false;
      }
      return true;
    });
  }
  bool WaitUIs(size_t count) {
    return Eventually([&] { return host_->UIs().size() == count; });
  }

  // Must stay ahead of key_path_, which is built from it. Being declared first, the directory is
  // also removed after the other members are destroyed.
  base::TempDir dir_{"tui_ssh"};
  std::string key_path_ = (dir_.path() / "ssh_host_ed25519_key").string();
  shared::Config cfg_ = shared::DefaultConfig();
  std::shared_ptr<TestAgent> agent_;
  std::unique_ptr<testing::TuiHost> host_;
  uint16_t port_ = 0;
};

TEST_F(TuiOverSsh, TwoSessionsChatWithTheAgentAndEndOneByOne) {
  OpenSession("one");
  OpenSession("two");
  ASSERT_TRUE(Shows("one", {"Messages", "Prompt", "Stories", "Send Message"})) << Capture("one");
  ASSERT_TRUE(Shows("two", {"Messages", "Prompt", "Stories"})) << Capture("two");
  ASSERT_TRUE(WaitUIs(2));

  Tmux({"send-keys", "-t", "one", "hello", "Enter"});
  // "hello" alone could be the text still in the prompt; "You:" shows that it was sent as a
  // message. The second session never typed it, so there it can only have come through the agent.
  EXPECT_TRUE(Shows("one", {"You:", "hello"})) << Capture("one");
  EXPECT_TRUE(Shows("two", {"You:", "hello"})) << Capture("two");

  // A window change reaches the session's screen. Both clients connect at
  // once, so which UI is the second session's is not known: one of the two
  // must take the new width.
  Tmux({"resize-window", "-t", "two", "-x", "100", "-y", "30"});
  EXPECT_TRUE(Eventually([&] {
    for (const std::shared_ptr<TUIAgent>& ui : host_->UIs()) {
      if (ui->App().GetScreenSize().first == 100) return true;
    }
    return false;
  }));

  // Ctrl-C ends its own session only.
  Tmux({"send-keys", "-t", "one", "C-c"});
  EXPECT_TRUE(Eventually([&] { return !Alive("one"); }));
  ASSERT_TRUE(WaitUIs(1));
  EXPECT_TRUE(Alive("two"));
  agent_->Output("still talking", shared::FromAssistant);
  EXPECT_TRUE(Shows("two", {"Assistant:", "still talking"})) << Capture("two");

  // A client that quits ends its UI without an error state.
  Tmux({"kill-session", "-t", "two"});
  ASSERT_TRUE(WaitUIs(0));
  // The UI leaves the host's list first; settling gives an error state that follows from the
  // disconnect time to show up before the check.
  fixture::Settle(*agent_->Mach(), vantic::states::AgentBaseStates.Mock);
  EXPECT_FALSE(agent_->Mach()->Is1(vantic::states::AgentBaseStates.ErrUI));
}

TEST_F(TuiOverSsh, LeavingUIModeDisposesEveryUIAndClosesEverySession) {
  OpenSession("a");
  OpenSession("b");
  ASSERT_TRUE(Shows("a", {"Messages"}));
  ASSERT_TRUE(Shows("b", {"Messages"}));
  ASSERT_TRUE(WaitUIs(2));
  // The signals are collected before UIMode is removed, because the host drops its UIs as they are
  // disposed of and the list would then be empty.
  std::vector<base::Signal> disposed;
  for (const std::shared_ptr<TUIAgent>& ui : host_->UIs()) {
    disposed.push_back(ui->MachTUI->When1("Disposing"));
    disposed.push_back(ui->MachTUI->WhenDisposed());
  }
  agent_->Mach()->Remove1(vantic::states::AgentBaseStates.UIMode);
  for (const base::Signal& s : disposed) EXPECT_TRUE(WaitSignal(s));
  EXPECT_TRUE(Eventually([&] { return !Alive("a") && !Alive("b"); }));
  EXPECT_TRUE(WaitUIs(0));
}

TEST_F(TuiOverSsh, SessionWithoutPtyIsToldSo) {
  base::ProgramResult run =
      base::RunProgram(Ssh({"-T", "127.0.0.1"}), {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "no pty requested\n");
}

TEST_F(TuiOverSsh, HostKeyStaysTheSameAfterARestart) {
  auto fingerprint = [this] {
    base::ProgramResult scan =
        base::RunProgram({"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(port_), "127.0.0.1"},
                         {.stderr_to = base::StderrTo::kNull});
    // "256 SHA256:... [127.0.0.1]:port (ED25519)": the port changes with
    // every start, the fingerprint must not.
    std::string line = base::RunProgram({"ssh-keygen", "-l", "-f", "-"}, {.input = scan.out}).out;
    size_t start = line.find("SHA256:");
    if (start == std::string::npos) return line;
    return line.substr(start, line.find(' ', start) - start);
  };
  std::string first = fingerprint();
  ASSERT_TRUE(first.starts_with("SHA256:")) << first;
  // The old host is gone before the new one starts, so the second fingerprint comes from a server
  // that had to read its key from the file.
  host_.reset();
  StartHost();
  EXPECT_EQ(fingerprint(), first);
  // Compares the whole set of permission bits: the private key must be readable and writable by
  // its owner, with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(key_path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace vantic::ui
