// The agent's terminal UIs: UIMode's guard, the SSH server with a UI per
// session (driven by a libssh client), the web terminal, disconnects, and
// the REPL page's guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ssh/testing/client.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "bot/agent.h"
#include "bot/states/rimo_states.h"
#include "bot/web.h"
#include "morvex/pkg/machine/testing/quick_handlers.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/ui/tui.h"

namespace bot {
namespace ui_handlers_test {

namespace mm = morvex::machine;
using base::ssh::testing::TestClient;

// A state no handler reacts to, for Settle.
const std::string kQuiet = states::RimoStates.UiSidebarExpanded;

// A loopback port that was free just now (the web terminal's port cannot
// say "any").
int FreePort() { return base::FreeLoopbackPorts(1); }

// The errors the agent machine's Exception carried.
struct ErrorsSeen {
  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu
  void ExceptionState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<mm::AException>(e->args);
    if (!ok || !args->err) return;
    std::lock_guard lock(mu);
    texts.push_back(args->err.Message());
  }
  bool Saw(const std::string& text) {
    std::lock_guard lock(mu);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  LARIMO_METHODS(ErrorsSeen, LARIMO_METHOD(ExceptionState))
};

class UIHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_shared<Config>(ConfigDefault());
    cfg_->Agent.Dir = (dir_.path() / "agent").string();
    cfg_->File = (dir_.path() / "larimo.kdl").string();
    cfg_->Web.Addr = "-1";
    cfg_->Web.LogPort = -1;
    cfg_->Debug.REPLWeb = -1;
    cfg_->Larimo.UserBrowserAddr = "127.0.0.1:1";
    cfg_->TUI.Host = "127.0.0.1";
    cfg_->TUI.PortSSH = 0;  // any free port
    cfg_->TUI.PortWeb = -1;
  }
  void TearDown() override {
    clients_.clear();
    if (agent_) {
      auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
      agent_->Stop(stop);
      cancel();
      agent_.reset();
    }
    vantic::fixture::ClearSmSettings();
  }

  void StartAgent() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    agent_ = MUST(NewAgent(ctx, cancel, cfg_));
    agent_->SetProgram("/bin/true");
    errors_ = std::make_shared<ErrorsSeen>();
    MUST(mach().HandlersBind(mm::HandlerRecord(errors_.get()), {.id = "test.errors"}));
    agent_->Start();
    vantic::fixture::Settle(mach(), kQuiet);
  }
  mm::Machine& mach() { return *agent_->Mach(); }

  // Waits (bounded) until `pred` holds; for what has no signal of its own.
  static bool Eventually(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + vantic::fixture::kFixtureWait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  uint16_t SshPort() {
    EXPECT_TRUE(Eventually([&] { return !agent_->SshAddr().empty(); })) << mach().StringAll();
    std::string addr = agent_->SshAddr();
    if (addr.empty()) return 0;
    return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  }
  // A client with a pseudo-terminal; its output is read and dropped on a
  // thread, as a terminal would show it.
  TestClient& Connect(base::ssh::testing::ClientOptions opts = {.term = "xterm"}) {
    std::unique_ptr<TestClient> client = MUST(TestClient::Connect(SshPort(), opts));
    clients_.push_back(std::move(client));
    return *clients_.back();
  }
  bool WaitUIs(size_t count) {
    return Eventually([&] { return agent_->TUIs().size() == count; });
  }

  base::TempDir dir_{"ui_handlers"};
  std::shared_ptr<Config> cfg_;
  base::CancelFunc cancel_;
  std::shared_ptr<Agent> agent_;
  std::shared_ptr<ErrorsSeen> errors_;  // bound while the agent runs; kept past it
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(UIHandlers, UIModeNeedsAnSshOrWebTerminalPort) {
  struct Case {
    int ssh, web;
    bool ui_mode;
  };
  for (const Case& c :
       std::initializer_list<Case>{{-1, 0, false}, {-1, -1, false}, {0, -1, true}, {0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.ssh) + " " + std::to_string(c.web));
    cfg_->TUI.PortSSH = c.ssh;
    cfg_->TUI.PortWeb = c.web;
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    EXPECT_EQ(mach().Is1(states::RimoStates.UIMode), c.ui_mode);
    if (c.ui_mode) {
      EXPECT_TRUE(vantic::fixture::WaitSignal(mach().When1(states::RimoStates.SSHReady)));
    } else {
      EXPECT_EQ(agent_->SshAddr(), "");
    }
    TearDown();
  }
}

TEST_F(UIHandlers, WebTerminalAloneHasNoSshServer) {
  cfg_->TUI.PortSSH = -1;
  cfg_->TUI.PortWeb = FreePort();
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_TRUE(mach().Is1(states::RimoStates.UIMode));
  ASSERT_TRUE(Eventually([&] { return !agent_->WebTUIAddr().empty(); })) << mach().StringAll();
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> uis = agent_->TUIs();
  ASSERT_EQ(uis.size(), 1u);
  EXPECT_EQ(uis[0]->ClientAddr, "quoma");
  EXPECT_EQ(uis[0]->MachTUI->Id(), "tui-rimo-0");
  EXPECT_FALSE(mach().Is1(states::RimoStates.SSHReady));
  EXPECT_EQ(agent_->SshAddr(), "");

  // Leaving UIMode stops the web terminal's UI and disposes of its machine.
  base::Signal disposed = uis[0]->MachTUI->WhenDisposed();
  mach().Remove1(states::RimoStates.UIMode);
  EXPECT_TRUE(vantic::fixture::WaitSignal(disposed));
  EXPECT_TRUE(agent_->TUIs().empty());
  EXPECT_EQ(agent_->WebTUIAddr(), "");
}

TEST_F(UIHandlers, EverySessionGetsAUIAndANewOneRemovesUIReady) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  Connect();
  ASSERT_TRUE(WaitUIs(1));
  ASSERT_TRUE(vantic::fixture::WaitSignal(mach().When1(states::RimoStates.UIReady)));
  std::shared_ptr<vantic::ui::TUIAgent> first = agent_->TUIs()[0];
  EXPECT_EQ(first->MachTUI->Id(), "tui-rimo-0");
  EXPECT_TRUE(first->ClientAddr.starts_with("127.0.0.1:")) << first->ClientAddr;

  // A second client makes the agent not ready until its UI is.
  uint64_t ready_tick = mach().Tick(states::RimoStates.UIReady);
  Connect();
  ASSERT_TRUE(WaitUIs(2));
  ASSERT_TRUE(
      Eventually([&] { return mach().Tick(states::RimoStates.UIReady) >= ready_tick + 2; }));
  ASSERT_TRUE(vantic::fixture::WaitSignal(mach().When1(states::RimoStates.UIReady)));
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> uis = agent_->TUIs();
  EXPECT_NE(uis[0]->Id, uis[1]->Id);
  EXPECT_EQ(uis[1]->MachTUI->Id(), "tui-rimo-1");

  // A client that leaves ends its UI only, without an error.
  base::Signal disposed = first->MachTUI->WhenDisposed();
  clients_[0]->Close();
  EXPECT_TRUE(vantic::fixture::WaitSignal(disposed));
  ASSERT_TRUE(WaitUIs(1));
  EXPECT_EQ(agent_->TUIs()[0], uis[1]);
  vantic::fixture::Settle(mach(), kQuiet);
  EXPECT_EQ(mach().Tick(states::RimoStates.ErrUI), 0u);
  EXPECT_FALSE(errors_->Saw("undisposed TUI"));

  // Leaving UIMode ends the other UI and its session, and the SSH server.
  base::Signal disposing = uis[1]->MachTUI->When1("Disposing");
  disposed = uis[1]->MachTUI->WhenDisposed();
  mach().Remove1(states::RimoStates.UIMode);
  EXPECT_TRUE(vantic::fixture::WaitSignal(disposing));
  EXPECT_TRUE(vantic::fixture::WaitSignal(disposed));
  EXPECT_TRUE(Eventually([&] {
    (void)clients_[1]->Read(std::chrono::milliseconds(50));
    return clients_[1]->AtEnd();
  }));
  EXPECT_TRUE(agent_->TUIs().empty());
  EXPECT_EQ(agent_->SshAddr(), "");
}

TEST_F(UIHandlers, StopReturnsOnceTheSshServerHasClosed) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  uint16_t port = SshPort();
  TestClient& client = Connect();
  ASSERT_TRUE(WaitUIs(1));
  auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  agent_->Stop(stop);
  cancel();
  // Nothing listens any more, and the open session has been ended.
  EXPECT_FALSE(TestClient::Connect(port, {.term = "xterm"}).ok());
  EXPECT_TRUE(Eventually([&] {
    (void)client.Read(std::chrono::milliseconds(50));
    return client.AtEnd();
  }));
}

TEST_F(UIHandlers, SessionsThatCannotHaveAScreenAreToldAndEnded) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  struct Case {
    std::string term, said;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "no pty requested\n"},
           {"no-such-terminal", "unable to create screen: "},
       }) {
    SCOPED_TRACE(c.term);
    TestClient& client = Connect({.term = c.term});
    std::string err;
    ASSERT_TRUE(Eventually([&] {
      base::Result<std::string> got = client.ReadStderr(std::chrono::milliseconds(100));
      if (got.ok()) err += *got;
      return client.AtEnd() || err.ends_with("\n");
    }));
    EXPECT_TRUE(err.starts_with(c.said)) << err;
    EXPECT_TRUE(Eventually([&] {
      (void)client.Read(std::chrono::milliseconds(50));
      return client.AtEnd();
    }));
    EXPECT_EQ(client.ExitStatus(), 1);
  }
  EXPECT_TRUE(agent_->TUIs().empty());
  vantic::fixture::Settle(mach(), kQuiet);
  EXPECT_EQ(mach().Tick(states::RimoStates.ErrUI), 0u);
  EXPECT_FALSE(errors_->Saw("undisposed TUI"));
}

TEST_F(UIHandlers, DisconnectWithoutArgumentsDisposesEveryUI) {
  cfg_->TUI.PortWeb = FreePort();
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_TRUE(Eventually([&] { return !agent_->WebTUIAddr().empty(); })) << mach().StringAll();
  TestClient& client = Connect();
  ASSERT_TRUE(WaitUIs(2));
  std::vector<base::Signal> disposed;
  for (const std::shared_ptr<vantic::ui::TUIAgent>& ui : agent_->TUIs()) {
    disposed.push_back(ui->MachTUI->WhenDisposed());
  }
  mach().Add1(states::RimoStates.SSHDisconn);
  for (const base::Signal& signal : disposed) EXPECT_TRUE(vantic::fixture::WaitSignal(signal));
  EXPECT_TRUE(agent_->TUIs().empty());
  // The SSH client's session ends with its UI.
  EXPECT_TRUE(Eventually([&] {
    (void)client.Read(std::chrono::milliseconds(50));
    return client.AtEnd();
  }));

  // A disconnect that matches nothing is an error.
  vantic::fixture::Settle(mach(), kQuiet);
  EXPECT_FALSE(errors_->Saw("undisposed TUI"));
  vantic::shared::ASSHDisconn unknown;
  unknown.Id = "0123456789";
  mach().Add1(states::RimoStates.SSHDisconn, mm::Pass(unknown));
  EXPECT_TRUE(Eventually([&] { return errors_->Saw("undisposed TUI"); }));
}

TEST_F(UIHandlers, ReplWithoutItsAddressIsDroppedAndTheRestGoesOn) {
  struct Case {
    bool repl;
    int repl_web;
    bool kept;
  };
  for (const Case& c :
       std::initializer_list<Case>{{false, 14179, false}, {true, -1, false}, {true, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.repl) + " " + std::to_string(c.repl_web));
    cfg_->Debug.REPL = c.repl;
    cfg_->Debug.REPLWeb = c.repl_web;
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    mach().Remove1(states::RimoStates.REPL);
    mach().Remove1(states::RimoStates.UiSidebarExpanded);
    // The agent may still be busy starting: a queued mutation runs later.
    ASSERT_TRUE(vantic::fixture::WaitRan(
        mach(), mach().Add({states::RimoStates.REPL, states::RimoStates.UiSidebarExpanded})));
    EXPECT_TRUE(mach().Is1(states::RimoStates.UiSidebarExpanded));
    EXPECT_EQ(mach().Is1(states::RimoStates.REPL), c.kept);
    TearDown();
  }
}

// The splash names the REPL page's port only: the page's address with its
// access path, made when the page starts, goes to the splash's console.
TEST_F(UIHandlers, TheReplPageTellsItsAccessPathOnTheConsole) {
  cfg_->Debug.REPL = true;
  cfg_->Debug.REPLWeb = 0;  // any free port
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel_ = cancel;
  agent_ = MUST(NewAgent(ctx, cancel, cfg_));
  // The page's program ends at once; its address is told before it starts.
  agent_->SetProgram("/bin/true");
  agent_->Logs().SetConsole([lines, mu](std::string_view line) {
    std::lock_guard lock(*mu);
    lines->emplace_back(line);
  });
  agent_->Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(*mu);
    return !lines->empty();
  })) << mach().StringAll();
  std::string line;
  {
    std::lock_guard lock(*mu);
    ASSERT_EQ(lines->size(), 1u);
    line = lines->front();
  }
  const std::string prefix = "REPL page: http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  std::string rest = line.substr(prefix.size());
  size_t slash = rest.find('/');
  ASSERT_NE(slash, std::string::npos) << line;
  EXPECT_GT(std::stoi(rest.substr(0, slash)), 0);
  std::string token = rest.substr(slash + 1);
  ASSERT_EQ(token.size(), 65u) << line;  // 64 hex digits and the closing slash
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), 64u) << line;
  agent_->Logs().SetConsole(nullptr);
}

// The first line of a GET of `path` on 127.0.0.1:`port`, or "" when nothing
// answered.
std::string StatusLine(uint16_t port, const std::string& path) {
  int fd = base::ConnectLoopback(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (fd < 0) return "";
  std::string got;
  char buffer[512];
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

// The page answers only under its access path, so the dashboard's sidebar
// links the address the page was served at, and only while it serves.
TEST_F(UIHandlers, TheSidebarLinksTheReplPageAtItsAccessPath) {
  cfg_->Debug.REPL = true;
  cfg_->Debug.REPLWeb = 0;  // any free port
  std::string program = (dir_.path() / "page.sh").string();
  { std::ofstream(program) << "#!/bin/sh\nexec sleep 30\n"; }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel_ = cancel;
  agent_ = MUST(NewAgent(ctx, cancel, cfg_));
  agent_->SetProgram(program);
  agent_->Start();
  std::string url;
  ASSERT_TRUE(Eventually([&] {
    url = vantic::StoreText(agent_->Store(), vantic::kStoreReplPageURL);
    return !url.empty();
  })) << mach().StringAll();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  size_t slash = url.find('/', prefix.size());
  ASSERT_NE(slash, std::string::npos) << url;
  auto port = static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  EXPECT_EQ(StatusLine(port, url.substr(slash)), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(port, "/"), "HTTP/1.1 403 Forbidden");

  mach().Remove1(states::RimoStates.REPL);
  EXPECT_TRUE(Eventually(
      [&] { return vantic::StoreText(agent_->Store(), vantic::kStoreReplPageURL).empty(); }));
}

// The web terminal in headless Chromium and an SSH session in tmux show the
// same chat, typed on either side.
class UIHandlersBrowser : public UIHandlers {
 protected:
  base::ProgramResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", (dir_.path() / "tmux.sock").string()});
    return base::RunProgram(args,
                            {.stderr_to = base::StderrTo::kCapture, .output_through_file = true});
  }
  std::string Capture() const { return Tmux({"capture-pane", "-p", "-t", "ssh"}).out; }
  void TearDown() override {
    Tmux({"kill-server"});
    UIHandlers::TearDown();
  }
};

TEST_F(UIHandlersBrowser, WebTerminalShowsTheChatOfAnSshSession) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  cfg_->TUI.PortWeb = FreePort();
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_TRUE(Eventually([&] { return !agent_->WebTUIAddr().empty(); })) << mach().StringAll();
  std::string ssh = "ssh -F /dev/null -p " + std::to_string(SshPort()) +
                    " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                    " -o LogLevel=ERROR -o BatchMode=yes 127.0.0.1";
  ASSERT_EQ(Tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", "ssh", ssh}).status, 0);
  ASSERT_TRUE(Eventually([&] { return Capture().find("Prompt") != std::string::npos; }))
      << Capture();
  ASSERT_TRUE(WaitUIs(2));
  Tmux({"send-keys", "-t", "ssh", "hello from ssh", "Enter"});
  agent_->Output("an answer for both", vantic::shared::FromAssistant);
  ASSERT_TRUE(Eventually([&] {
    std::string screen = Capture();
    return screen.find("hello from ssh") != std::string::npos &&
           screen.find("an answer for both") != std::string::npos;
  })) << Capture();

  std::string peer = base::SourceFileDir(__FILE__, "bot") + "/web_tui_peer.py";
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", peer, "http://" + agent_->WebTUIAddr() + "/", "typed in chromium",
       "You:", "hello from ssh", "Assistant:", "an answer for both"},
      {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.out, "ok\n") << run.err;
  EXPECT_TRUE(Eventually([&] { return Capture().find("typed in chromium") != std::string::npos; }))
      << Capture();
}

TEST(UIPageArgs, ReplPageConfigArgument) {
  EXPECT_EQ(ReplPageArgs("config.kdl"), std::vector<std::string>{"repl"});
  EXPECT_EQ(ReplPageArgs("/home/u/.config/larimo.kdl"),
            (std::vector<std::string>{"repl", "--config", "/home/u/.config/larimo.kdl"}));
  EXPECT_EQ(ReplPageArgs(""), (std::vector<std::string>{"repl", "--config", ""}));
}

// The agent's list of handlers run on the transition's thread names only
// handlers it has (the prompt's and the terminal UIs' alike).
TEST(AgentRecord, EveryQuickHandlerIsAHandlerOfTheAgent) {
  EXPECT_EQ(mm::testing::UnknownQuickHandlers<Agent>(), std::vector<std::string>{});
}

}  // namespace ui_handlers_test
}  // namespace bot
