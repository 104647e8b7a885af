/*
 * Drives an agent's browser layer with real headless Chromium or with stub shell scripts, and
 * checks which browsers it starts, with which profile and command line, and that they end with the
 * agent. Both ways of building an agent replace its environment lookup, so PATH and HOME point
 * into a temporary directory. Tests that open a browser take a signal from the agent's machine,
 * call Start, add an opening state with its arguments and wait for the signal. The count of
 * started browsers, the DevTools endpoint or a file under HOME then shows what happened. Agents
 * are ended with Stop before their last reference here goes.
 */
#include "bot/larimo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/testing/loopback.h"
#include "base/testing/temp_dir.h"
#include "bot/agent.h"
#include "bot/desktop/browsers.h"
#include "bot/states/rimo_states.h"
#include "vantic/tests/agent_fixture.h"

namespace bot {
namespace larimo_test {

namespace mm = morvex::machine;

// A loopback port that was free a moment ago, outside the range the system
// hands out to connections (and to port 0).
int FreePort() { return base::FreeLoopbackPorts(1); }

// SetUp prepares only the directory and the lookup; the test itself calls MakeAgent, so it can
// pick the addresses and the build kind, or swap getenv_, before an agent exists.
class LarimoBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "chromium is not installed";
    // The only browser on PATH: chromium, made headless (and without the
    // sandbox, which refuses to run as root).
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::path wrapper = dir_.path() / "bin/chromium";
    // The temporary stream closes at the end of the statement, so the script is complete before
    // anything runs it. Its exec lets Chromium take over the shell's process, so a signal to the
    // started process reaches Chromium itself, and the quoted "$@" passes the arguments on
    // unsplit.
    std::ofstream(wrapper)
        << "#!/bin/sh\nexec /usr/bin/chromium --headless=new --no-sandbox \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    // Holds its own copy of the path. Variables other than PATH and HOME read as empty, so the
    // settings of whoever runs the tests do not leak in.
    getenv_ = [home = dir_.path().string()](std::string_view key) -> std::string {
      if (key == "PATH") return home + "/bin";
      if (key == "HOME") return home;
      return "";
    };
  }
  void TearDown() override {
    // Null when SetUp skipped the test, since TearDown runs even then, and when the test has
    // already stopped and released the agent itself.
    if (agent_) {
      auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
      agent_->Stop(stop);
      cancel();
    }
    vantic::fixture::ClearSmSettings();
  }

  // Builds the agent without starting it. The lookup is handed over here, so a test that wants
  // another one must assign getenv_ before this call.
  void MakeAgent(const std::string& user_browser, bool prod_build = true) {
    auto cfg = std::make_shared<Config>(ConfigDefault());
    cfg->Agent.Dir = (dir_.path() / "agent").string();
    cfg->Web.Addr = "-1";  // no user interfaces: only the browser layer
    cfg->Web.LogPort = -1;
    cfg->TUI.PortSSH = -1;
    cfg->TUI.PortWeb = -1;
    cfg->TUI.PortSSH = -1;  // no terminal UIs on their fixed ports
    cfg->TUI.PortWeb = -1;
    cfg->Larimo.UserBrowserAddr = user_browser;
    cfg->ProdBuild = prod_build;
    // This context is never cancelled and the callback does nothing, so ending the agent is left
    // to Stop.
    agent_ = MUST(NewAgent(
        base::Background(), [] {}, cfg));
    agent_->BrowserLayer()->SetGetenv(getenv_);
  }

  // Members are destroyed in reverse order, so the fixture's hold on the agent goes before the
  // directory with its files is removed.
  base::TempDir dir_{"larimo_browser"};
  desktop::Getenv getenv_;
  std::shared_ptr<Agent> agent_;
};

// One running Chromium plays both parts: it is the user's browser to connect to, and it already
// answers at the address where the app browser is wanted. That is why the count of started
// browsers stays 0.
TEST_F(LarimoBrowser, ReusesAnAnsweringBrowserAndConnectsToTheUsersBrowser) {
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  MakeAgent(chromium.Address());
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  base::Signal connected = mach->When1(states::RimoStates.Connected);
  base::Signal opened = mach->When1(states::RimoStates.BrowserAppOpened);
  agent_->Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(connected));

  mach->Add1(states::RimoStates.OpeningBrowserApp,
             mm::Pass(shared::AOpeningBrowser{
                 .Url = "about:blank", .AppLike = true, .CdpAddr = chromium.Address()}));
  ASSERT_TRUE(vantic::fixture::WaitSignal(opened));
  EXPECT_EQ(agent_->BrowserLayer()->StartedBrowsers(), 0u);
}

// Nobody listens at the chosen port, so the layer has to start a browser, which it finds through
// the wrapper on PATH.
TEST_F(LarimoBrowser, StartsABrowserAndInterruptsItAtDisposal) {
  MakeAgent("127.0.0.1:1");
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  base::Signal opened = mach->When1(states::RimoStates.BrowserAppOpened);
  agent_->Start();  // opening a browser requires Start
  const std::string addr = "127.0.0.1:" + std::to_string(FreePort());
  mach->Add1(
      states::RimoStates.OpeningBrowserApp,
      mm::Pass(shared::AOpeningBrowser{.Url = "about:blank", .AppLike = true, .CdpAddr = addr}));
  ASSERT_TRUE(vantic::fixture::WaitSignal(opened));
  EXPECT_EQ(agent_->BrowserLayer()->StartedBrowsers(), 1u);
  base::cdp::Endpoint endpoint(addr);
  ASSERT_TRUE(endpoint.Version(base::Background()).ok());
  // The profile lies under the temporary HOME, which shows that the replaced lookup was used for
  // it.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".local/share/larimo-app"));

  // Disposing of the machine interrupts the browser it started.
  auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  agent_->Stop(stop);
  cancel();
  // Drops the fixture's reference, so TearDown does not stop the agent a second time.
  agent_.reset();
  bool gone = false;
  // A request that fails or takes over 200 ms counts as gone. A browser that keeps answering is
  // polled 1000 times with 20 ms pauses, so for at least 20 s, before the test fails.
  for (int i = 0; i < 1000 && !gone; ++i) {
    auto [ask, ask_cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
    gone = !endpoint.Version(ask).ok();
    ask_cancel();
    if (!gone) base::SleepFor(base::Background(), std::chrono::milliseconds(20)).ok();
  }
  EXPECT_TRUE(gone);
}

// Whether the DevTools endpoint at `addr` stops answering within 20 s.
bool StopsAnswering(const std::string& addr) {
  base::cdp::Endpoint endpoint(addr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto [ask, ask_cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
    bool answers = endpoint.Version(ask).ok();
    ask_cancel();
    // One failed or timed-out request is enough; there is no second try.
    if (!answers) return true;
    (void)base::SleepFor(base::Background(), std::chrono::milliseconds(50));
  }
  return false;
}

// A window the agent opens once the app browser runs is a browser process
// of its own where its profile differs from the app browser's (a
// development run's is "larimo-app-dev"); it ends with the agent as the app
// browser does, and is found in the browser layer's environment.
TEST_F(LarimoBrowser, AWindowOpenedBesideTheAppBrowserEndsWithTheAgent) {
  MakeAgent("127.0.0.1:1", /*prod_build=*/false);
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  base::Signal opened = mach->When1(states::RimoStates.BrowserAppOpened);
  agent_->Start();
  const std::string app_addr = "127.0.0.1:" + std::to_string(FreePort());
  mach->Add1(states::RimoStates.OpeningBrowserApp,
             mm::Pass(shared::AOpeningBrowser{
                 .Url = "about:blank", .AppLike = true, .CdpAddr = app_addr}));
  ASSERT_TRUE(vantic::fixture::WaitSignal(opened));

  ASSERT_TRUE(agent_->OpenWindow(base::Background(), nullptr, "about:blank#window").ok());
  // Its DevTools port (0: the browser's choice) is written in its profile.
  std::filesystem::path port_file = dir_.path() / ".local/share/larimo-app/DevToolsActivePort";
  // The browser writes this file once it listens, so it is polled for about 400 × 50 ms = 20 s. A
  // missing file leaves the string empty, and reading one word takes just the port from the first
  // line.
  std::string port;
  for (int i = 0; i < 400 && port.empty(); ++i) {
    std::ifstream(port_file) >> port;
    if (port.empty()) (void)base::SleepFor(base::Background(), std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(port.empty()) << port_file;
  const std::string window_addr = "127.0.0.1:" + port;
  ASSERT_TRUE(base::cdp::Endpoint(window_addr).Version(base::Background()).ok());
  // The app browser and the window's own process.
  EXPECT_EQ(agent_->BrowserLayer()->StartedBrowsers(), 2u);

  auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  agent_->Stop(stop);
  cancel();
  agent_.reset();
  EXPECT_TRUE(StopsAnswering(app_addr));
  EXPECT_TRUE(StopsAnswering(window_addr));
}

TEST_F(LarimoBrowser, NoBrowserOnPathRaisesErrBrowser) {
  // The "empty" directory is never created, so the lookup finds nothing even though SetUp put a
  // wrapper in "bin".
  getenv_ = [home = dir_.path().string()](std::string_view key) -> std::string {
    if (key == "HOME") return home;
    return key == "PATH" ? home + "/empty" : "";
  };
  MakeAgent("127.0.0.1:1");
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  base::Signal failed = mach->When1(states::RimoStates.ErrBrowser);
  agent_->Start();
  mach->Add1(states::RimoStates.OpeningBrowserApp,
             mm::Pass(shared::AOpeningBrowser{
                 .Url = "about:blank", .CdpAddr = "127.0.0.1:" + std::to_string(FreePort())}));
  ASSERT_TRUE(vantic::fixture::WaitSignal(failed));
  EXPECT_FALSE(mach->Is1(states::RimoStates.BrowserAppOpened));
  EXPECT_EQ(agent_->BrowserLayer()->StartedBrowsers(), 0u);
}

// An agent without user interfaces whose browser layer looks browsers up
// in `home`/bin only.
std::shared_ptr<Agent> StubbedAgent(const std::filesystem::path& home, bool prod_build) {
  auto cfg = std::make_shared<Config>(ConfigDefault());
  cfg->Agent.Dir = (home / "agent").string();
  cfg->Web.Addr = "-1";
  cfg->Web.LogPort = -1;
  cfg->TUI.PortSSH = -1;
  cfg->TUI.PortWeb = -1;
  cfg->Larimo.UserBrowserAddr = "127.0.0.1:1";
  cfg->ProdBuild = prod_build;
  std::shared_ptr<Agent> agent = MUST(NewAgent(
      base::Background(), [] {}, cfg));
  // The lambda owns a copy of the path, so it does not depend on the caller's argument staying
  // alive.
  agent->BrowserLayer()->SetGetenv([home = home.string()](std::string_view key) -> std::string {
    if (key == "PATH") return home + "/bin";
    if (key == "HOME") return home;
    return "";
  });
  return agent;
}

// Does for the plain tests below what the fixture's TearDown does, once per round of their loops.
void StopAgent(const std::shared_ptr<Agent>& agent) {
  auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  agent->Stop(stop);
  cancel();
  vantic::fixture::ClearSmSettings();
}

// Compares the whole command line, so the order of the flags matters too. With a stub and a
// development build under home H, it starts with H/bin/chromium and has
// --user-data-dir=H/.local/share/larimo-ulvane-dev.
TEST(LarimoRender, CommandLineOfTheRenderBrowser) {
  struct Case {
    bool stub, prod_build;
    std::string program, profile;
  };
  for (const Case& c : std::initializer_list<Case>{
           {false, true, "google-chrome", "larimo-ulvane"},
           {true, true, "/bin/chromium", "larimo-ulvane"},
           {true, false, "/bin/chromium", "larimo-ulvane-dev"},
       }) {
    SCOPED_TRACE(c.profile + (c.stub ? " stub" : ""));
    base::TempDir home("render_cmd");
    std::filesystem::create_directories(home.path() / "bin");
    if (c.stub) {
      std::ofstream(home.path() / "bin/chromium") << "#!/bin/sh\n";
      std::filesystem::permissions(home.path() / "bin/chromium", std::filesystem::perms::owner_all);
    }
    std::shared_ptr<Agent> agent = StubbedAgent(home.path(), c.prod_build);
    // A browser found on PATH appears with its full path; with none there, the bare name
    // google-chrome is expected.
    std::string program = c.stub ? home.path().string() + c.program : c.program;
    std::string want = program;
    for (const std::string& arg : desktop::DefaultBrowserFlags()) want += " " + arg;
    want += " --user-data-dir=" + (home.path() / ".local/share" / c.profile).string() +
            " --window-size=0,0 --remote-debugging-port=13433";
    // The extension's two flags come last.
    std::string ext = MUST(agent->BrowserLayer()->ChromeExtDir());
    want += " --load-extension=" + ext + " --disable-extensions-except=" + ext;
    EXPECT_EQ(agent->BrowserLayer()->GetBrowserRenderCmd(), want);
    // Kept after the first call, also when the browsers change.
    std::filesystem::remove_all(home.path() / "bin");
    // In the stub rounds a fresh lookup would now find no chromium, so an equal result shows that
    // the first one was kept.
    EXPECT_EQ(agent->BrowserLayer()->GetBrowserRenderCmd(), want);
    EXPECT_EQ(agent->Cfg().Pagloom.RenderBrowserCmd, want);
    StopAgent(agent);
  }
}

TEST(LarimoRender, ADevelopmentRunStartsTheRenderBrowserWithoutOldServiceWorkers) {
  for (bool prod_build : {false, true}) {
    SCOPED_TRACE(prod_build ? "production" : "development");
    base::TempDir home("render_workers");
    // A browser that notes whether the profile's workers are there, then
    // exits without answering.
    std::filesystem::create_directories(home.path() / "bin");
    std::filesystem::path stub = home.path() / "bin/chromium";
    // The loop picks the profile out of the arguments: ${arg#*=} cuts through the first equals
    // sign, so --user-data-dir=/x/p gives /x/p.
    std::ofstream(stub)
        << "#!/bin/sh\n"
        << "for arg; do case $arg in --user-data-dir=*) dir=${arg#*=};; esac; done\n"
        << "if [ -d \"$dir/Default/Service Worker\" ]; then w=kept; else w=gone; fi\n"
        << "echo $w > \"" << (home.path() / "workers").string() << "\"\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    std::filesystem::path workers = home.path() / ".local/share" /
                                    (prod_build ? "larimo-ulvane" : "larimo-ulvane-dev") /
                                    "Default/Service Worker";
    // Planted before the start, in the profile this kind of build uses, so that there is something
    // to remove or keep.
    std::filesystem::create_directories(workers / "ScriptCache");

    std::shared_ptr<Agent> agent = StubbedAgent(home.path(), prod_build);
    std::shared_ptr<mm::Machine> mach = agent->Mach();
    base::Signal failed = mach->When1(states::RimoStates.ErrBrowser);
    agent->Start();
    mach->Add1(states::RimoStates.OpeningBrowserRender,
               mm::Pass(shared::AOpeningBrowser{
                   .Url = "about:blank", .CdpAddr = "127.0.0.1:" + std::to_string(FreePort())}));
    ASSERT_TRUE(vantic::fixture::WaitSignal(failed));
    std::ifstream in(home.path() / "workers");
    std::string seen;
    in >> seen;
    // If the stub never ran, the file is missing and the string stays empty, which matches neither
    // word.
    EXPECT_EQ(seen, prod_build ? "kept" : "gone");
    StopAgent(agent);
  }
}

}  // namespace larimo_test
}  // namespace bot
