#include "bot/cmd/start.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/format/format.h"
#include "base/task/task.h"
#include "bot/agent.h"
#include "bot/cmd/instance.h"
#include "bot/cmd/locations.h"
#include "bot/config.h"
#include "bot/larimo.h"
#include "bot/pagloom/pagloom.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/services.h"

namespace bot::cmd {
namespace start_detail {

namespace mm = morvex::machine;

void Print(const Io& io, const std::string& line) {
  std::fputs((line + "\n").c_str(), io.out);
  std::fflush(io.out);
}

// Makes the directory (and its parents) when missing; a directory made
// here is private to the user.
base::Result<void> MakePrivateDir(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return base::Ok();
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf("create %s: %s", dir, ec.message());
  if (chmod(dir.c_str(), kAgentDirMode) != 0) {
    return base::Errorf("chmod %s: %s", dir, std::strerror(errno));
  }
  return base::Ok();
}

// The configuration of this run: the file (created from the template when
// missing) over the defaults, then what the command line and the run set.
base::Result<std::shared_ptr<Config>> BuildConfig(const StartOptions& options,
                                                  const desktop::Getenv& getenv, const Io& io) {
  std::string path = TRY(ConfigFilePath({.dev = options.dev}, getenv));
  LoadedConfig loaded = TRY(LoadConfigFile(path, ConfigDefault()));
  if (loaded.created) Print(io, base::Sprintf("Creating config file: %s", path));
  auto cfg = std::make_shared<Config>(std::move(loaded.config));
  cfg->ProdBuild = !options.dev;
  cfg->ServerMode = options.server;
  if (options.repl) cfg->Debug.REPL = true;
  TRY(PlaceAgent(options.dev, getenv, cfg->Agent.ID, cfg->Agent.Dir));
  TRY(MakePrivateDir(cfg->Agent.Dir));
  return cfg;
}

// Address files of REPL consoles that ended without removing them.
void RemoveReplAddrFiles(const std::string& agent_dir) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(agent_dir) / "repl";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".addr") std::filesystem::remove(entry.path(), ec);
  }
}

// The dashboard in an app window, or in the default browser after
// kAppWindowWait, or at once with --browser.
void OpenDashboard(const base::Context& ctx, const std::shared_ptr<Agent>& agent, bool browser,
                   const Io& io) {
  const Config& cfg = agent->Cfg();
  std::string url = cfg.Web.DashURL();
  std::shared_ptr<mm::Machine> mach = agent->Mach();
  // The web server starts on a task of UIMode: the page is opened once it
  // listens (or, when it is late, all the same).
  base::WaitAny(ctx, std::chrono::steady_clock::now() + kAppWindowWait,
                {mach->When1(states::RimoStates.WebHTTPReady, ctx)});
  if (!browser) {
    base::Signal opened = mach->When1(states::RimoStates.BrowserAppOpened, ctx);
    mach->Add1(states::RimoStates.OpeningBrowserApp,
               mm::Pass(shared::AOpeningBrowser{
                   .Url = url, .AppLike = true, .CdpAddr = "127.0.0.1:" + cfg.Larimo.AppCdpPort}));
    if (base::WaitAny(ctx, std::chrono::steady_clock::now() + kAppWindowWait, {opened});
        opened.IsClosed() || ctx.Err()) {
      return;
    }
    Print(io, "Falling back to the default browser");
  }
  base::Result<void> done = agent->OpenWindow(ctx, nullptr, url);
  if (!done.ok()) agent->LogWarn("open dashboard", done.error());
}

}  // namespace start_detail

int RunAgent(const base::Context& ctx, const StartOptions& options, const desktop::Getenv& getenv,
             Io io) {
  using namespace start_detail;
  auto fail = [&io](const base::Error& err) {
    std::fputs(base::Sprintf("ERROR: %v\n", err).c_str(), io.err);
    return 1;
  };

  // 1. Configuration and the agent's directory.
  base::Result<std::shared_ptr<Config>> built = BuildConfig(options, getenv, io);
  if (!built.ok()) return fail(built.error());
  std::shared_ptr<Config> cfg = *built;
  if (options.server) {
    std::fputs("WARNING: --server listens on all interfaces (0.0.0.0)\n", io.err);
  }

  // 2. A running instance opens the dashboard itself.
  base::Result<HandOver> handed =
      HandOverToRunning(ctx, cfg->Agent.Dir, cfg->Agent.ID, states::RimoStates.ExecCommand,
                        mm::Pass(shared::AExecCommand{.Command = shared::CommandDash}));
  if (!handed.ok()) return fail(handed.error());
  if (*handed == HandOver::kHanded) {
    Print(io, "Opening in the existing instance...");
    return 0;
  }
  RemoveReplAddrFiles(cfg->Agent.Dir);

  // 3. The agent, under a context of its own: the root context's end
  // starts the shutdown below, which then disposes of the machine.
  auto [agent_ctx, agent_cancel] = base::WithCancel(base::WithoutCancel(ctx));
  // The Pagloom workflow's record: its HTTP server serves the gallery and
  // the feed index pages while the agent runs.
  base::Result<std::shared_ptr<Agent>> made =
      NewAgent(agent_ctx, agent_cancel, cfg, std::make_shared<pagloom::Pagloom>());
  if (!made.ok()) {
    agent_cancel();
    return fail(made.error());
  }
  std::shared_ptr<Agent> agent = *made;
  if (options.on_started) options.on_started(agent);
  if (options.splash) {
    Print(io, agent->Splash());
    // The pages that start later tell their access paths here.
    agent->Logs().SetConsole([io](std::string_view line) { Print(io, std::string(line)); });
  }
  // On a task: the thread that adds Start runs the machine's queue for as
  // long as handlers keep feeding it, and this one must see the signal. A
  // start whose transition was canceled leaves the agent half started: the
  // run ends with the error instead.
  base::Signal start_done;
  base::Signal start_failed;
  auto start_error = std::make_shared<base::Error>();  // written before start_failed closes
  base::Go("agent-start", [agent, agent_ctx, start_done, start_failed, start_error] {
    base::Error err = agent->StartChecked(agent_ctx);
    if (!err.IsNil()) {
      *start_error = err;
      start_failed.Close();
    }
    start_done.Close();
  });

  // 4. The dashboard, unless switched off; the opener ends with the run.
  auto [run_ctx, end_run] = base::WithCancel(ctx);
  base::Signal opener_done;
  if (cfg->Web.Addr != "-1") {
    base::Go("open-dashboard", [run_ctx, agent, browser = options.browser, io, opener_done] {
      OpenDashboard(run_ctx, agent, browser, io);
      opener_done.Close();
    });
  } else {
    opener_done.Close();
  }

  // 5. Until a signal or a failed start; then the machine gets
  // kShutdownWatchdog to dispose.
  base::WaitAny(base::Background(), base::kNoDeadline, {ctx.Done(), start_failed});
  const bool failed = !ctx.Err() && start_failed.IsClosed();
  end_run();
  if (failed) std::fputs(base::Sprintf("ERROR: %v\n", *start_error).c_str(), io.err);
  Print(io, "exiting...");
  auto [stop_ctx, stop_cancel] = base::WithTimeout(base::Background(), options.shutdown_watchdog);
  agent->Stop(stop_ctx);
  agent->Logs().SetConsole(nullptr);
  // Disposed is added before the machine finishes disposing of itself.
  base::WaitAny(stop_ctx, base::kNoDeadline, {agent->Mach()->WhenDisposed()});
  const bool disposed = agent->Mach()->IsDisposed();
  stop_cancel();
  agent_cancel();
  if (!disposed) {
    std::fputs("ERROR: the agent did not stop in time\n", io.err);
    return 1;
  }
  opener_done.WaitFor(options.shutdown_watchdog);
  start_done.WaitFor(options.shutdown_watchdog);
  Print(io, "bye");
  return failed ? 1 : 0;
}

}  // namespace bot::cmd
