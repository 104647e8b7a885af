#include "bot/agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/http/client.h"
#include "base/testing/loopback.h"
#include "base/testing/temp_dir.h"
#include "bot/larimo.h"
#include "bot/states/rimo_states.h"
#include "bot/web.h"
#include "morvex/pkg/helpers/state_loop.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "vantic/tests/agent_fixture.h"

namespace bot {
namespace agent_test {

namespace mm = morvex::machine;

bool Holds(const mm::S& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(Agent, FreshAgentHasOnlyTheLoadingMessage) {
  auto agent = std::make_shared<Agent>(base::Background(), [] {});
  std::vector<std::shared_ptr<vantic::shared::Msg>> msgs = agent->Msgs();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]->From.Value, "system");
  EXPECT_EQ(msgs[0]->Text, "Please wait while loading...");
  EXPECT_EQ(agent->Mach(), nullptr);
}

TEST(Agent, HistoryStatesLeaveOutBusyAndUIStates) {
  auto agent = std::make_shared<Agent>(base::Background(), [] {});
  mm::S history = agent->HistoryStates();
  struct Case {
    std::string_view state;
    bool kept;
  };
  for (const Case& c : std::initializer_list<Case>{{"UIMsg", false},
                                                   {"RemoteUIReady", false},
                                                   {"CheckStories", false},
                                                   {"Heartbeat", false},
                                                   {"Healthcheck", false},
                                                   {"UiSidebarExpanded", true},
                                                   {"Start", true},
                                                   {"Exception", true},
                                                   {"ExecCommand", true}}) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(Holds(history, c.state), c.kept);
  }
  // The rest stay in the machine's order.
  mm::S all = states::RimoStates.Names();
  mm::S expected;
  std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
               [&](const std::string& name) { return Holds(history, name); });
  EXPECT_EQ(history, expected);
}

TEST(Agent, TerminalUINamesCountUp) {
  auto agent = std::make_shared<Agent>(base::Background(), [] {});
  for (std::string_view want : {"0", "1", "2"}) EXPECT_EQ(agent->NextUIName(), want);
}

class RunningAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_shared<Config>(ConfigDefault());
    cfg_->Agent.Dir = (dir_.path() / "agent").string();
    cfg_->File = (dir_.path() / "larimo.kdl").string();
    // The web server and the agent's mux on the next port.
    cfg_->Web.Addr = "127.0.0.1:" + std::to_string(base::FreeLoopbackPorts(2));
    cfg_->Web.LogPort = -1;
    // UIMode, which the web server needs, with an SSH server on any free
    // port and no web terminal (its port is fixed).
    cfg_->TUI.Host = "127.0.0.1";
    cfg_->TUI.PortSSH = 0;
    cfg_->TUI.PortWeb = -1;
    // Nothing answers on the user's browser address in a test.
    cfg_->Larimo.UserBrowserAddr = "127.0.0.1:1";
    auto [ctx, cancel] = base::WithCancel(base::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    base::Result<std::shared_ptr<Agent>> made = NewAgent(ctx_, cancel_, cfg_);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    agent_ = *made;
    agent_->SetUrlOpener([this](const std::string& url) {
      {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
      }
      opened_signal_.Close();
      return base::Result<void>(base::Ok());
    });
  }
  void TearDown() override {
    if (agent_) {
      auto [stop, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
      agent_->Stop(stop);
      cancel();
    }
    cancel_();
    vantic::fixture::ClearSmSettings();
  }

  base::TempDir dir_;
  std::shared_ptr<Config> cfg_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::shared_ptr<Agent> agent_;
  std::mutex mu_;
  std::vector<std::string> opened_;  // guarded by mu_
  base::Signal opened_signal_;
};

TEST_F(RunningAgent, InitBindsTheLayerAndWritesThePrivateAddressFile) {
  ASSERT_NE(agent_->BrowserLayer(), nullptr);
  EXPECT_EQ(agent_->Mach()->Id(), "rimo");
  std::vector<std::string> bound = agent_->Mach()->Handlers();
  for (std::string_view id : {"Larimo", "tui.ClockService", "tui.MessageFeed"}) {
    EXPECT_NE(std::find(bound.begin(), bound.end(), id), bound.end()) << id;
  }
  // Web handlers only while Start is active.
  EXPECT_EQ(std::find(bound.begin(), bound.end(), "web.Handlers"), bound.end());
  EXPECT_EQ(agent_->HandlersWeb(), nullptr);
  ASSERT_NE(agent_->LoopGuard(), nullptr);
  EXPECT_FALSE(agent_->LoopGuard()->Ended());
  EXPECT_FLOAT_EQ(agent_->OrientingThreshold(), 0.8f);
  std::filesystem::path addr_path = std::filesystem::path(cfg_->Agent.Dir) / "rimo.addr";
  // The file appears once the endpoint listens.
  for (int i = 0; i < 3000 && !std::filesystem::exists(addr_path); ++i) {
    base::SleepFor(base::Background(), std::chrono::milliseconds(10)).ok();
  }
  base::Result<morvex::rpc::AddrFile> file = morvex::rpc::ReadAddrFile(addr_path.string());
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_TRUE(file->addr.starts_with("127.0.0.1:")) << file->addr;
  EXPECT_FALSE(file->key.empty());
  struct stat st {};
  ASSERT_EQ(stat(addr_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(RunningAgent, WithoutProvidersTheChatSaysWhereToAddOne) {
  base::Signal said = agent_->Mach()->When1(states::RimoStates.UIMsg);
  agent_->Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(said));
  vantic::fixture::Settle(*agent_->Mach());
  std::vector<std::shared_ptr<vantic::shared::Msg>> msgs = agent_->Msgs();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]->Text, "Please wait while loading...");
  EXPECT_EQ(msgs[1]->From.Value, "system");
  EXPECT_NE(msgs[1]->Text.find(cfg_->Web.DashURL()), std::string::npos) << msgs[1]->Text;
  EXPECT_NE(msgs[1]->Text.find(cfg_->File), std::string::npos) << msgs[1]->Text;
}

TEST_F(RunningAgent, DashCommandOpensTheDashboardWithTheDesktopOpener) {
  agent_->Start();
  agent_->Mach()->Add1(states::RimoStates.ExecCommand,
                       mm::Pass(shared::AExecCommand{.Command = shared::CommandDash}));
  ASSERT_TRUE(vantic::fixture::WaitSignal(opened_signal_));
  std::lock_guard lock(mu_);
  EXPECT_EQ(opened_, std::vector<std::string>{cfg_->Web.DashURL()});
}

TEST_F(RunningAgent, ServesTheDashboardToLoopbackHostsOnly) {
  base::Signal serving = agent_->Mach()->When1(states::RimoStates.WebHTTPReady);
  agent_->Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(serving));
  std::shared_ptr<Web> web = agent_->HandlersWeb();
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(vantic::fixture::WaitSignal(web->PagesMounted()));
  std::string url = agent_->WebUrl();
  EXPECT_EQ(url, cfg_->Web.DashURL());
  std::vector<std::string> bound = agent_->Mach()->Handlers();
  EXPECT_NE(std::find(bound.begin(), bound.end(), "web.Handlers"), bound.end());
  base::http::Client client;
  struct Case {
    std::string path, host;
    int status;
  };
  for (const Case& c : std::initializer_list<Case>{{"/", "", 200},
                                                   {"/agent/", "", 200},
                                                   {"/web/assets/deps/utils.js", "", 200},
                                                   {"/", "rebound.example", 403}}) {
    SCOPED_TRACE(c.path + " " + c.host);
    base::http::Headers headers;
    if (!c.host.empty()) headers.Set("Host", c.host);
    base::Result<base::http::Response> got = client.Get(base::Background(), url + c.path, headers);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, c.status);
  }
  // The end of Start detaches the web handlers.
  agent_->Mach()->Remove1(states::RimoStates.Start);
  vantic::fixture::Settle(*agent_->Mach());
  EXPECT_EQ(agent_->HandlersWeb(), nullptr);
  bound = agent_->Mach()->Handlers();
  // With it go the pages, which no record owns any more.
  for (std::string_view id : {"web.Handlers", "browser.dash", "browser.agentui"}) {
    EXPECT_EQ(std::find(bound.begin(), bound.end(), id), bound.end()) << id;
  }
}

TEST_F(RunningAgent, ConfigUpdateSavesThePrivateFile) {
  agent_->Start();
  auto update = std::make_shared<vantic::shared::ConfigAI>();
  vantic::shared::ConfigAIOpenAI provider;
  provider.Model = "m";
  provider.Key = "k";
  provider.URL = "http://127.0.0.1:9/v1";
  update->OpenAI.push_back(provider);
  agent_->Mach()->Add1(states::RimoStates.ConfigUpdate,
                       mm::Pass(vantic::shared::AConfigUpdate{.ConfigAI = update}));
  // The save task writes the file once; wait for it (bounded).
  std::filesystem::path path = cfg_->File;
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) {
    base::SleepFor(base::Background(), std::chrono::milliseconds(10)).ok();
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::Result<Config> back = ParseConfig(text, ConfigDefault());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_EQ(back->AI.OpenAI.size(), 1u);
  EXPECT_EQ(back->AI.OpenAI[0].URL, "http://127.0.0.1:9/v1");
}

TEST(UserBrowserPoll, DoublesUpToTenSeconds) {
  using std::chrono::milliseconds;
  std::vector<long> waits;
  milliseconds wait = kUserBrowserPollFirst;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(wait.count());
    wait = NextUserBrowserPoll(wait);
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
}

}  // namespace agent_test
}  // namespace bot
