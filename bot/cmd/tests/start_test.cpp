#include "bot/cmd/start.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/http/client.h"
#include "base/testing/loopback.h"
#include "base/testing/machine_lock.h"
#include "base/testing/temp_dir.h"
#include "bot/agent.h"
#include "bot/cmd/cmd.h"
#include "bot/cmd/instance.h"
#include "bot/states/rimo_states.h"
#include "bot/web.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "vantic/tests/agent_fixture.h"

namespace bot::cmd {
namespace start_test {

namespace mm = morvex::machine;

// The shutdown's watchdog in these runs: they share the machine with the
// whole suite, where disposing can take longer than the program's 3 s (the
// program itself keeps it: LarimoCommandLine runs alone).
constexpr std::chrono::seconds kWatchdog{30};

int ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// Output written to a memory stream, read once the run has ended.
struct Captured {
  char* out_data = nullptr;
  size_t out_size = 0;
  char* err_data = nullptr;
  size_t err_size = 0;
  Io io{open_memstream(&out_data, &out_size), open_memstream(&err_data, &err_size)};

  // Streams of a run that never started are closed here.
  ~Captured() {
    if (io.out != nullptr) (void)Finish();
  }

  std::pair<std::string, std::string> Finish() {
    std::fclose(io.out);
    std::fclose(io.err);
    io.out = nullptr;
    io.err = nullptr;
    std::pair<std::string, std::string> texts{std::string(out_data, out_size),
                                              std::string(err_data, err_size)};
    std::free(out_data);
    std::free(err_data);
    return texts;
  }
};

// Refuses ExecCommand, as an instance busy shutting down would.
struct RefuseCommands {
  bool ExecCommandEnter(mm::Event*) { return false; }
  LARIMO_METHODS(RefuseCommands, LARIMO_METHOD(ExecCommandEnter))
};

// A run of the agent on a thread, with HOME in a private directory and the
// desktop's opener recorded.
class Instance {
 public:
  explicit Instance(std::map<std::string, std::string> env, bool refuse_commands = false)
      : env_(std::move(env)), refuse_commands_(refuse_commands) {}
  ~Instance() { Stop(); }

  desktop::Getenv Getenv() const {
    return [env = env_](std::string_view key) {
      auto it = env.find(std::string(key));
      return it == env.end() ? std::string() : it->second;
    };
  }

  // --server: listen on every interface.
  void Serve() { server_ = true; }
  // Runs on the agent once it is made, before its start.
  void Prepare(std::function<void(Agent&)> prepare) { prepare_ = std::move(prepare); }

  void Start() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx = ctx] {
      StartOptions options{.browser = true, .server = server_, .shutdown_watchdog = kWatchdog};
      options.on_started = [this](const std::shared_ptr<Agent>& agent) {
        agent_ = agent;
        // The log page would run a program with this process's environment,
        // not the test's HOME: the program's own test shows it.
        agent->Cfg().Web.LogPort = -1;
        serving_ = agent->Mach()->When1(states::RimoStates.WebHTTPReady);
        agent->SetUrlOpener([this](const std::string& url) {
          std::lock_guard lock(mu_);
          opened_.push_back(url);
          if (opened_.size() == 1) first_open_.Close();
          if (opened_.size() == 2) second_open_.Close();
          return base::Result<void>(base::Ok());
        });
        if (refuse_commands_) {
          (void)agent->Mach()->BindHandlers(mm::HandlerRecord(&refuse_), {.id = "refuse"});
        }
        if (prepare_) prepare_(*agent);
        started_.Close();
      };
      status_ = RunAgent(ctx, options, Getenv(), captured_.io);
      texts_ = captured_.Finish();
      ended_.Close();
    });
  }

  // Ends the run as a signal would; the exit status.
  int Stop() {
    if (!thread_.joinable()) return status_;
    cancel_();
    thread_.join();
    vantic::fixture::ClearSmSettings();
    return status_;
  }

  std::shared_ptr<Agent> agent_;
  base::Signal started_;
  base::Signal serving_;  // set before started_ closes
  base::Signal first_open_;
  base::Signal second_open_;
  base::Signal ended_;  // the run returned on its own or when stopped
  std::mutex mu_;
  std::vector<std::string> opened_;  // guarded by mu_
  std::pair<std::string, std::string> texts_;

 private:
  std::map<std::string, std::string> env_;
  bool refuse_commands_;
  bool server_ = false;
  std::function<void(Agent&)> prepare_;
  RefuseCommands refuse_;
  base::CancelFunc cancel_;
  std::thread thread_;
  Captured captured_;
  int status_ = -1;
};

// A second start in the same environment; its status and output.
std::tuple<int, std::string, std::string> SecondStart(const Instance& first) {
  Captured captured;
  int status = RunAgent(base::Background(), {.browser = true, .shutdown_watchdog = kWatchdog},
                        first.Getenv(), captured.io);
  auto [out, err] = captured.Finish();
  return {status, out, err};
}

// A configuration on ports that were free (the web server, the agent's mux
// on the next port, the terminal UI's two), so that tests can run side by
// side.
void WriteFreePortConfig(const std::filesystem::path& home) {
  const uint16_t port = base::FreeLoopbackPorts(4);
  ASSERT_NE(port, 0);
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/larimo.kdl")
      << "Web {\n  Addr \"127.0.0.1:" << port << "\"\n}\n"
      << "TUI {\n  PortSSH " << port + 2 << "\n  PortWeb " << port + 3 << "\n}\n";
}

// The address file of the agent once the endpoint listens.
std::filesystem::path WaitAddrFile(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / "rimo.addr";
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) {
    base::SleepFor(base::Background(), std::chrono::milliseconds(10)).ok();
  }
  return path;
}

TEST(RunAgentTemplatePorts, FirstRunSecondStartAndShutdown) {
  base::MachineLock ports("template-ports");
  base::TempDir home("start_home");
  Instance first({{"HOME", home.path().string()}});
  first.Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.started_));
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.first_open_));
  const std::filesystem::path config = home.path() / ".config/larimo.kdl";
  const std::filesystem::path data = home.path() / ".local/share/larimo";
  EXPECT_EQ(ModeOf(config), 0600);
  EXPECT_EQ(ModeOf(data), 0700);
  EXPECT_EQ(first.agent_->Cfg().Agent.Dir, data.string());
  ASSERT_TRUE(std::filesystem::exists(WaitAddrFile(data)));
  // The dashboard answers on the template's address, with the chat's
  // no-provider message.
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.serving_));
  std::shared_ptr<Web> web = first.agent_->HandlersWeb();
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(vantic::fixture::WaitSignal(web->PagesMounted()));
  base::http::Client client;
  base::Result<base::http::Response> dash =
      client.Get(base::Background(), "http://127.0.0.1:14854/");
  ASSERT_TRUE(dash.ok()) << dash.error().Message();
  EXPECT_EQ(dash->status, 200);
  std::vector<std::shared_ptr<vantic::shared::Msg>> msgs = first.agent_->Msgs();
  bool told = false;
  for (const auto& msg : msgs) told = told || msg->Text.find(config.string()) != std::string::npos;
  EXPECT_TRUE(told);

  // A second start hands the dashboard to the first and ends.
  auto [status, out, err] = SecondStart(first);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "Opening in the existing instance...\n");
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.second_open_));
  {
    std::lock_guard lock(first.mu_);
    EXPECT_EQ(first.opened_,
              (std::vector<std::string>{"http://127.0.0.1:14854", "http://127.0.0.1:14854"}));
  }

  EXPECT_EQ(first.Stop(), 0);
  const std::string& first_out = first.texts_.first;
  EXPECT_TRUE(first_out.starts_with("Creating config file: " + config.string() + "\n"))
      << first_out;
  for (std::string_view line :
       {"Web:\n- http://127.0.0.1:14854\n",
        "- ssh localhost -p 14868 -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no\n"}) {
    EXPECT_NE(first_out.find(line), std::string::npos) << first_out;
  }
  EXPECT_TRUE(first_out.ends_with("exiting...\nbye\n")) << first_out;
  EXPECT_TRUE(std::filesystem::exists(data / "larimo.sqlite"));
}

TEST(RunAgent, StaleAddressFileIsRemovedAndTheStartGoesOn) {
  base::TempDir home("start_stale");
  const std::filesystem::path data = home.path() / ".local/share/larimo";
  std::filesystem::create_directories(data);
  WriteFreePortConfig(home.path());
  // A port where nothing listens: bound, read back and closed again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  std::string dead = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  close(fd);
  ASSERT_FALSE(
      morvex::rpc::WriteAddrFile((data / "rimo.addr").string(), {.addr = dead, .key = "k"}));

  Instance first({{"HOME", home.path().string()}});
  first.Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.started_));
  // The new instance's own address replaces the dead one.
  for (int i = 0; i < 3000; ++i) {
    base::Result<morvex::rpc::AddrFile> file =
        morvex::rpc::ReadAddrFile((data / "rimo.addr").string());
    if (file.ok() && file->addr != dead) break;
    base::SleepFor(base::Background(), std::chrono::milliseconds(10)).ok();
  }
  base::Result<morvex::rpc::AddrFile> file =
      morvex::rpc::ReadAddrFile((data / "rimo.addr").string());
  ASSERT_TRUE(file.ok());
  EXPECT_NE(file->addr, dead);
  EXPECT_EQ(first.Stop(), 0) << first.texts_.second;
}

TEST(RunAgent, RefusedHandOverExitsWithOne) {
  base::TempDir home("start_refused");
  WriteFreePortConfig(home.path());
  Instance first({{"HOME", home.path().string()}}, /*refuse_commands=*/true);
  first.Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.started_));
  ASSERT_TRUE(std::filesystem::exists(WaitAddrFile(home.path() / ".local/share/larimo")));
  auto [status, out, err] = SecondStart(first);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "ERROR: the running instance canceled ExecCommand\n");

  // A migration that the running agent's schema refuses (Pagloom is not
  // ready) fails the same way, never as success.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"migrate", "rss-missing", "--pd-id", "3"},
        std::vector<std::string>{"migrate", "reddit-opml", "--file", "f.opml"}}) {
    SCOPED_TRACE(args[1]);
    Captured captured;
    int migrated = cmd::Run(base::Background(), args, first.Getenv(), captured.io);
    auto [migrate_out, migrate_err] = captured.Finish();
    EXPECT_EQ(migrated, 1);
    EXPECT_EQ(migrate_out, "");
    EXPECT_TRUE(migrate_err.starts_with("ERROR: the running instance canceled PagloomMigration"))
        << migrate_err;
  }
  EXPECT_EQ(first.Stop(), 0);
}

// Wherever the signal falls in the start-up, the run ends with "bye" and
// status 0; a second start racing the shutdown hands over, fails with an
// error, or runs an agent of its own until it is stopped too. Nothing hangs.
TEST(RunAgent, ShutdownRacesStartUpAndHandOver) {
  enum class StopAt { kAtOnce, kOnceMade, kOnceServing, kDuringHandOver };
  for (StopAt at :
       {StopAt::kAtOnce, StopAt::kOnceMade, StopAt::kOnceServing, StopAt::kDuringHandOver}) {
    SCOPED_TRACE(static_cast<int>(at));
    base::TempDir home("start_race");
    ASSERT_NO_FATAL_FAILURE(WriteFreePortConfig(home.path()));
    Instance first({{"HOME", home.path().string()}});
    first.Start();
    if (at != StopAt::kAtOnce) {
      ASSERT_TRUE(vantic::fixture::WaitSignal(first.started_));
    }
    if (at == StopAt::kOnceServing || at == StopAt::kDuringHandOver) {
      ASSERT_TRUE(std::filesystem::exists(WaitAddrFile(home.path() / ".local/share/larimo")));
    }
    std::thread second;
    int second_status = -1;
    std::string second_err;
    auto [second_ctx, second_cancel] = base::WithCancel(base::Background());
    if (at == StopAt::kDuringHandOver) {
      second = std::thread([&first, &second_status, &second_err, ctx = second_ctx] {
        Captured captured;
        second_status =
            RunAgent(ctx, {.browser = true, .splash = false, .shutdown_watchdog = kWatchdog},
                     first.Getenv(), captured.io);
        second_err = captured.Finish().second;
      });
    }
    EXPECT_EQ(first.Stop(), 0) << first.texts_.second;
    EXPECT_TRUE(first.texts_.first.ends_with("exiting...\nbye\n")) << first.texts_.first;
    if (second.joinable()) {
      second_cancel();
      second.join();
      EXPECT_TRUE(second_status == 0 || second_status == 1) << second_status;
      if (second_status == 1) {
        EXPECT_TRUE(second_err.starts_with("ERROR: ")) << second_err;
      }
    }
    second_cancel();
  }
}

// A handler of the start that runs past the agent machine's handler timeout
// cancels Start's transition: the run says so and ends with status 1
// instead of running a half-started agent.
TEST(RunAgent, AStartThatDidNotCompleteEndsTheRunWithAnError) {
  base::TempDir home("start_late");
  ASSERT_NO_FATAL_FAILURE(WriteFreePortConfig(home.path()));
  Instance first({{"HOME", home.path().string()}});
  // Past the agent machine's own timeout.
  first.Prepare([](Agent& agent) {
    std::map<std::string, mm::HandlerFinal> finals;
    finals["StartState"] = [](mm::Event*) {
      std::this_thread::sleep_for(2 * vantic::kAgentHandlerTimeout);
    };
    ASSERT_TRUE(agent.Mach()->HandlersBindMaps({}, std::move(finals), {.id = "test.late"}).ok());
  });
  first.Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.ended_));
  EXPECT_EQ(first.Stop(), 1);
  const auto& [out, err] = first.texts_;
  EXPECT_TRUE(err.starts_with(
      "ERROR: the agent did not start: handler timeout: StartState from test.late\n"))
      << err;
  EXPECT_TRUE(out.ends_with("exiting...\nbye\n")) << out;
}

TEST(RunAgent, ServerModeListensOnEveryInterfaceWithAWarning) {
  base::TempDir home("start_server");
  ASSERT_NO_FATAL_FAILURE(WriteFreePortConfig(home.path()));
  Instance first({{"HOME", home.path().string()}});
  first.Serve();
  first.Start();
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.started_));
  ASSERT_TRUE(vantic::fixture::WaitSignal(first.serving_));
  std::shared_ptr<Web> web = first.agent_->HandlersWeb();
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(vantic::fixture::WaitSignal(web->PagesMounted()));
  std::shared_ptr<vantic::web::WebServer> server = web->Relay.load();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->Addr().starts_with("0.0.0.0:")) << server->Addr();
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_TRUE(
      first.texts_.second.starts_with("WARNING: --server listens on all interfaces (0.0.0.0)\n"))
      << first.texts_.second;
}

TEST(RunAgent, ConfigurationThatDoesNotParseStopsTheStart) {
  base::TempDir home("start_broken");
  std::filesystem::create_directories(home.path() / ".config");
  const std::filesystem::path config = home.path() / ".config/larimo.kdl";
  { std::ofstream(config) << "Web {\n  Addr \"x\"\n  {{\n"; }
  Instance first({{"HOME", home.path().string()}});
  Captured captured;
  int status =
      RunAgent(base::Background(), {.shutdown_watchdog = kWatchdog}, first.Getenv(), captured.io);
  auto [out, err] = captured.Finish();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("ERROR: config " + config.string() + ": ")) << err;
  EXPECT_NE(err.find("line 3"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/larimo"));
}

}  // namespace start_test
}  // namespace bot::cmd
