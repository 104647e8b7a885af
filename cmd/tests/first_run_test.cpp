// A new user's first run of the program, end to end: larimo in tmux with
// HOME and the XDG directories in a private directory, a desktop opener
// that only records what it is asked to open, and a chromium that records
// its command line and runs headless. The template's fixed ports are used,
// one test at a time (machine-wide lock and ctest's resource lock).
//
// The outside programs (tmux, OpenSSH, the browser) give no signal to wait
// on: their screens and pages are read again until they show what is
// expected, within kWait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/testing/loopback.h"
#include "base/testing/machine_lock.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "vantic/shaper/testing/fake_provider.h"
#include "vantic/tests/agent_fixture.h"

namespace larimo_first_run_test {

using json = nlohmann::json;
using vantic::shaper::testing::FakeProvider;
using vantic::shaper::testing::FakeReply;
using vantic::shaper::testing::RecordedRequest;

// How long anything may take to show before the test fails.
constexpr std::chrono::seconds kWait{60};
// The configuration template's addresses.
constexpr const char* kDashboard = "http://127.0.0.1:14854";
constexpr const char* kAppDevtools = "127.0.0.1:39347";

int ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Eventually(const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void WriteExecutable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The fake provider's answers to the agent's prompts, told apart by their
// system prompts.
std::optional<FakeReply> Answer(const RecordedRequest& request) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || body["messages"].empty()) {
    return std::nullopt;
  }
  std::string system = body["messages"][0].value("content", "");
  auto reply = [](std::string_view content) {
    return FakeReply::Json(vantic::fixture::OpenAICompletion(content));
  };
  if (system.find("Reply OK.") != std::string::npos) return reply(R"({"Ok":true})");
  if (system.find("generating a character") != std::string::npos) {
    return reply(R"({"Description":"calm","Profession":"Engineer","Year":1950,"Name":"Ada"})");
  }
  if (system.find("text and speech database") != std::string::npos) {
    return reply(R"({"Phrases":{"CharacterReady":["Ready?"],"Hi":["Hello %s"]}})");
  }
  return std::nullopt;
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "ssh", "sqlite3", "/usr/bin/chromium"}) {
      if (base::RunProgram({"sh", "-c", std::string("command -v ") + program}).status != 0) {
        GTEST_SKIP() << program << " is not installed";
      }
    }
    std::filesystem::create_directories(bin());
    WriteExecutable(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" +
                                            (home() / "opened").string() + "\"\n");
    // Headless first; the sandbox refuses to run as root.
    WriteExecutable(bin() / "chromium",
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (home() / "browsers").string() +
                        "\"\necho $$ >> \"" + (home() / "browser.pids").string() +
                        "\"\n"
                        "if [ \"$(id -u)\" = 0 ]; then set -- --no-sandbox \"$@\"; fi\n"
                        "exec /usr/bin/chromium --headless=new \"$@\"\n");
    std::ofstream(home() / "tmux.conf") << "set -g history-limit 50000\n"
                                           "set -g remain-on-exit on\n";
  }
  void TearDown() override {
    Tmux({"kill-server"});
    // A browser the agent could not interrupt must not outlive the test.
    std::ifstream pids(home() / "browser.pids");
    for (int pid = 0; pids >> pid;) {
      // Only while the id is still that browser's.
      std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (pid > 0 && command.find(data().string()) != std::string::npos) kill(pid, SIGKILL);
    }
  }

  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path bin() const { return home() / "bin"; }
  std::filesystem::path config() const { return home() / "config" / "larimo.kdl"; }
  std::filesystem::path data() const { return home() / "data"; }
  std::filesystem::path agent_dir() const { return data() / "larimo"; }

  // The program's command line in the private environment.
  std::string Larimo() const {
    const char* path = std::getenv("PATH");
    return "env -u RIMO_DEV -u VANTIC_NO_DOTENV HOME=" + home().string() +
           " XDG_CONFIG_HOME=" + (home() / "config").string() +
           " XDG_DATA_HOME=" + data().string() + " PATH=" + bin().string() + ":" +
           (path != nullptr ? path : "/usr/bin:/bin") + " " LARIMO_PROGRAM;
  }
  base::ProgramResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", (home() / "tmux.sock").string(), "-f",
                               (home() / "tmux.conf").string()});
    return base::RunProgram(args,
                            {.stderr_to = base::StderrTo::kCapture, .output_through_file = true});
  }
  void Open(const std::string& window, const std::string& command) {
    base::ProgramResult run =
        Tmux({"new-session", "-d", "-x", "160", "-y", "50", "-s", window, command});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The whole pane, scrollback included.
  std::string Screen(const std::string& window) const {
    return Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", window}).out;
  }
  bool Shows(const std::string& window, const std::vector<std::string>& texts) const {
    return Eventually([&] {
      std::string screen = Screen(window);
      for (const std::string& text : texts) {
        if (screen.find(text) == std::string::npos) return false;
      }
      return true;
    });
  }
  int PanePid(const std::string& window) const {
    return std::atoi(Tmux({"display-message", "-p", "-t", window, "#{pane_pid}"}).out.c_str());
  }

  base::TempDir dir_{"first_run"};
};

// A page's text, or "" while it cannot be read.
std::string PageText(base::cdp::Conn& page) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  base::Result<std::string> text = base::cdp::Evaluate(ctx, page, "document.body.innerText");
  cancel();
  if (!text.ok()) return "";
  json value = json::parse(*text, nullptr, false);
  return value.is_string() ? value.get<std::string>() : "";
}

// Evaluates `script` in the page; false when it threw or gave false.
bool Holds(base::cdp::Conn& page, const std::string& script) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  base::Result<std::string> done = base::cdp::Evaluate(ctx, page, script);
  cancel();
  return done.ok() && *done != "false";
}

// Sets a form field the way typing does: the value, then a change event.
std::string SetField(const std::string& selector, const std::string& value) {
  return "(() => { const f = document.querySelector(" + json(selector).dump() +
         "); if (!f) return false; f.value = " + json(value).dump() +
         "; f.dispatchEvent(new Event('change', {bubbles: true})); return true; })()";
}

TEST_F(FirstRun, TemplateDashboardTerminalProviderAndSecondStart) {
  base::MachineLock ports("template-ports");
  auto fake = MUST(FakeProvider::Start());
  fake->SetResponder(Answer);

  // 1. The first start writes the template and tells where everything is.
  // The pane's shell tells the program's exit status when it ends.
  Open("larimo", "sh -c '" + Larimo() + "; echo \"exit status $?\"'");
  ASSERT_TRUE(Shows("larimo", {"- config: " + config().string()})) << Screen("larimo");
  std::string splash = Screen("larimo");
  size_t created = splash.find("Creating config file: " + config().string());
  ASSERT_NE(created, std::string::npos) << splash;
  for (const std::string& line :
       {std::string("Web:\n- ") + kDashboard + "\n- " + kDashboard + "/agent",
        std::string("TUI:\n- http://localhost:14878\n- ssh localhost -p 14868 "),
        std::string("Log:\n- http://localhost:14858")}) {
    size_t at = splash.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << splash;
    EXPECT_GT(at, created) << line;
  }
  EXPECT_EQ(ModeOf(config()), 0600);
  EXPECT_EQ(ModeOf(agent_dir()), 0700);
  const std::string first_config = ReadFile(config());

  // 2. The seeded store, as sqlite3 reads it.
  ASSERT_TRUE(Eventually([&] {
    base::ProgramResult tables =
        base::RunProgram({"sqlite3", "-readonly", (agent_dir() / "larimo.sqlite").string(),
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table'"});
    return tables.status == 0 && std::atoi(tables.out.c_str()) >= 8;
  })) << Screen("larimo");

  // 3. The terminal UI over SSH, once its server listens (ssh tries once).
  ASSERT_TRUE(Eventually([] {
    int fd = base::ConnectLoopback(14868);
    if (fd >= 0) close(fd);
    return fd >= 0;
  })) << Screen("larimo");
  Open("ssh",
       "ssh -F /dev/null -p 14868 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
       "-o LogLevel=ERROR -o BatchMode=yes 127.0.0.1");
  EXPECT_TRUE(Shows("ssh", {"Please wait while loading..."})) << Screen("ssh") << Screen("larimo");

  // 4. The dashboard in the app window: no provider, so the configuration
  // form; the agent page says where to add one.
  base::cdp::Endpoint browser(kAppDevtools);
  std::string dash_socket;
  ASSERT_TRUE(Eventually([&] {
    base::Result<std::vector<base::cdp::TargetInfo>> targets = browser.Targets(base::Background());
    if (!targets.ok()) return false;
    for (const base::cdp::TargetInfo& target : *targets) {
      if (target.type == "page" && target.url.starts_with(kDashboard)) {
        dash_socket = target.webSocketDebuggerUrl;
      }
    }
    return !dash_socket.empty();
  })) << ReadFile(home() / "browsers");
  EXPECT_NE(ReadFile(home() / "browsers").find(std::string("--app=") + kDashboard),
            std::string::npos);
  std::unique_ptr<base::cdp::Conn> dash =
      MUST(base::cdp::Conn::Dial(base::Background(), dash_socket));
  ASSERT_TRUE(Eventually([&] {
    return PageText(*dash).find("AI Config Error") != std::string::npos &&
           Holds(*dash, "!!document.querySelector('form select')");
  })) << PageText(*dash);
  base::cdp::TargetInfo agent_tab =
      MUST(browser.NewTarget(base::Background(), std::string(kDashboard) + "/agent"));
  std::unique_ptr<base::cdp::Conn> agent_page =
      MUST(base::cdp::Conn::Dial(base::Background(), agent_tab.webSocketDebuggerUrl));
  EXPECT_TRUE(Eventually([&] {
    std::string text = PageText(*agent_page);
    return text.find("No LLM provider is configured") != std::string::npos &&
           text.find(config().string()) != std::string::npos;
  })) << PageText(*agent_page);

  // 5. The form with the fake provider: the file is rewritten, the badge
  // turns, the character is made.
  ASSERT_TRUE(Holds(*dash, SetField("form select", "openai-compat")));
  ASSERT_TRUE(Eventually([&] {
    return Holds(*dash, "!!document.querySelector('input[type=url]')");
  })) << PageText(*dash);
  ASSERT_TRUE(Holds(*dash, SetField("input[type=url]", fake->Url() + "/v1")));
  ASSERT_TRUE(Holds(*dash, SetField("input[placeholder='Model name']", "fake-model")));
  ASSERT_TRUE(Holds(*dash, SetField("input[type=password]", "fake-key")));
  ASSERT_TRUE(Holds(*dash, "(() => { document.querySelector('form').requestSubmit(); })()"));
  EXPECT_TRUE(Eventually([&] { return ReadFile(config()) != first_config; }));
  EXPECT_NE(ReadFile(config()).find(fake->Url() + "/v1"), std::string::npos) << ReadFile(config());
  EXPECT_EQ(ModeOf(config()), 0600);
  EXPECT_TRUE(Eventually([&] { return PageText(*dash).find("AI Connected") != std::string::npos; }))
      << PageText(*dash);

  morvex::rpc::AddrFile addr =
      MUST(morvex::rpc::ReadAddrFile((agent_dir() / "rimo.addr").string()));
  morvex::rpc::ClientOpts opts;
  opts.hello_key = addr.key;
  auto [rpc_ctx, rpc_cancel] = base::WithTimeout(base::Background(), kWait);
  std::shared_ptr<morvex::rpc::Client> client =
      MUST(morvex::rpc::Client::New(rpc_ctx, addr.addr, "first-run-test", nullptr, &opts));
  base::Signal connected = client->mach->When1(morvex::rpc::states::ClientStates.Ready, rpc_ctx);
  client->Start(nullptr);
  ASSERT_EQ(base::WaitAny(rpc_ctx, base::kNoDeadline, {connected}).reason,
            base::WaitReason::kSignal);
  base::Signal character = client->NetMach()->When1("CharacterReady", rpc_ctx);
  EXPECT_EQ(base::WaitAny(rpc_ctx, base::kNoDeadline, {character}).reason,
            base::WaitReason::kSignal);
  client->Stop(nullptr, nullptr, true);
  rpc_cancel();

  // 6. A second start hands the dashboard to the first and ends (how fast
  // is BM_SecondRunHandOver's business).
  base::ProgramResult second =
      base::RunProgram({"sh", "-c", Larimo()}, {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "Opening in the existing instance...\n");
  // The first opens the dashboard: another app window.
  EXPECT_TRUE(Eventually([&] {
    std::string started = ReadFile(home() / "browsers");
    size_t first = started.find(std::string("--app=") + kDashboard);
    return first != std::string::npos &&
           started.find(std::string("--app=") + kDashboard, first + 1) != std::string::npos;
  })) << ReadFile(home() / "browsers");

  // 7. SIGTERM: the run ends with its last words and status 0, which its
  // 3 s watchdog would have turned into 1.
  base::ProgramResult child = base::RunProgram({"pgrep", "-P", std::to_string(PanePid("larimo"))});
  int pid = std::atoi(child.out.c_str());
  ASSERT_GT(pid, 0) << child.out;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(Shows("larimo", {"exiting...", "bye", "exit status 0"})) << Screen("larimo");
  EXPECT_EQ(Screen("larimo").find("ERROR:"), std::string::npos) << Screen("larimo");
}

}  // namespace larimo_first_run_test
