// The sidebar's and a second instance's commands: windows on the agent's
// pages and viewers, terminals running this program's log, REPL and the
// debugger's SSH, and the user's browsers.
#include <filesystem>

#include "base/format/format.h"
#include "base/process/process.h"
#include "base/text/quote.h"
#include "bot/agent.h"
#include "bot/desktop/browsers.h"
#include "bot/desktop/terminal.h"
#include "bot/states/rimo_states.h"

namespace bot {

namespace mm = morvex::machine;

// What one command is given: a copy of the configuration and the values
// worked out from it on the handler thread.
struct CommandEnv {
  Config cfg;
  std::string binary;                  // this program's executable, as it stands
  std::vector<std::string> db_addrs;   // base, agent, history viewers; "" when off
  std::vector<std::string> dbg_addrs;  // feed, web, SSH; empty when malformed
};

namespace agent_commands_detail {

// The words joined into one shell command line, each quoted for the shell:
// a path or value with blanks, quotes or `;` stays one word and runs nothing.
std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += base::ShellQuote(word);
  }
  return line;
}

// The running executable's path, unescaped; empty when it cannot be read.
std::string OwnExecutable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// "--config <file>" unless the file is "config.kdl" or this is a production
// build (whose file is found without it).
std::vector<std::string> ConfigWords(const Config& cfg) {
  if (cfg.File == "config.kdl" || cfg.ProdBuild || cfg.File.empty()) return {};
  return {"--config", cfg.File};
}

}  // namespace agent_commands_detail

void Agent::ExecCommandState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::AExecCommand>(e->args);
  if (!ok) return;
  std::shared_ptr<mm::Machine> mach = Mach();
  // A command lives as long as Start, not as its own multi state.
  base::Context ctx = mach->NewStateCtx(states::RimoStates.Start, e);

  auto env = std::make_shared<CommandEnv>();
  {
    std::lock_guard provider_lock(vantic::ProviderLock());
    env->cfg = cfg_->Clone();
  }
  env->binary =
      hooks_.binary_path.empty() ? agent_commands_detail::OwnExecutable() : hooks_.binary_path;
  env->db_addrs = env->cfg.Web.DBAddrs();
  base::Result<std::vector<std::string>> dbg = env->cfg.Debug.DbgAddrs();
  if (dbg.ok() && dbg->size() == 3) env->dbg_addrs = *dbg;

  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  shared::AExecCommand command = *args;
  mach->Fork(ctx, e, [self, mach, ctx, source, env, command] {
    base::Error err = self->RunCommand(ctx, source.get(), *env, command);
    if (err) mach->EvAddErr(source.get(), err);
  });
}

base::Error Agent::RunCommand(const base::Context& ctx, Event* source, const CommandEnv& env,
                              const shared::AExecCommand& command) {
  const Config& cfg = env.cfg;
  const std::string& name = command.Command.Value;
  auto window = [&](const std::string& addr, std::string_view path) -> base::Error {
    base::Result<void> opened = OpenWindow(ctx, source, "http://" + addr + std::string(path));
    return opened.ok() ? base::Error() : opened.error();
  };
  auto terminal = [&](std::vector<std::string> words) -> base::Error {
    std::string line = agent_commands_detail::ShellLine(words);
    if (!cfg.ProdBuild) line = std::string(kDevEnvPrefix) + line;
    base::Result<void> started =
        hooks_.terminal ? hooks_.terminal(ctx, line)
                        : desktop::RunOnLinux(
                              ctx, line, hooks_.getenv ? hooks_.getenv : desktop::ProcessGetenv);
    return started.ok() ? base::Error() : started.error();
  };

  // Windows on the agent's pages and viewers.
  if (name == shared::CommandDash.Value) return window(cfg.Web.Addr, "");
  if (name == shared::CommandAgentUI.Value) return window(cfg.Web.Addr, "/agent");
  if (name == shared::CommandDBApp.Value) return window(env.db_addrs[1], "");
  if (name == shared::CommandDBVantic.Value) return window(env.db_addrs[0], "");
  if (name == shared::CommandDBMach.Value) return window(env.db_addrs[2], "");

  // The debugger's pages; only the mirrored one reports its error.
  struct DebuggerPage {
    const shared::Command& command;
    std::string_view path;
    bool reported;
  };
  for (const DebuggerPage& page :
       {DebuggerPage{shared::CommandDbgWeb, "/quoma", true},
        DebuggerPage{shared::CommandDbgFiles, "", false},
        DebuggerPage{shared::CommandDbgDiagGraph, "/viewer/graph", false},
        DebuggerPage{shared::CommandDbgDiagMach, "/viewer/mach", false},
        DebuggerPage{shared::CommandDbgDiagState, "/viewer/state", false},
        DebuggerPage{shared::CommandDbgDiagSteps, "/viewer/steps", false}}) {
    if (name != page.command.Value) continue;
    if (env.dbg_addrs.empty()) return {};
    base::Error err = window(env.dbg_addrs[1], page.path);
    return page.reported ? err : base::Error();
  }
  if (name == shared::CommandDbg.Value) {
    if (env.dbg_addrs.empty()) return {};
    base::Result<std::pair<std::string, std::string>> ssh =
        vantic::shared::SplitHostPort(env.dbg_addrs[2]);
    if (!ssh.ok()) return {};
    (void)terminal({"ssh", ssh->first, "-p", ssh->second, "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "StrictHostKeyChecking=no"});
    return {};
  }

  // This program in a terminal.
  std::vector<std::string> config_words = agent_commands_detail::ConfigWords(cfg);
  if (name == shared::CommandLogs.Value) {
    std::vector<std::string> words = {env.binary, "log", "--tail", "--lvl-debug"};
    words.insert(words.end(), config_words.begin(), config_words.end());
    return terminal(std::move(words));
  }
  if (name == shared::CommandREPL.Value) {
    std::vector<std::string> words = {env.binary, "repl"};
    words.insert(words.end(), config_words.begin(), config_words.end());
    return terminal(std::move(words));
  }

  if (name == shared::CommandBrowser.Value) return StartUserBrowser(cfg, command.Browser);
  return {};
}

base::Error Agent::StartUserBrowser(const Config& cfg, const shared::BrowserType& type) {
  const desktop::Getenv& getenv = hooks_.getenv ? hooks_.getenv : desktop::ProcessGetenv;
  for (const desktop::Browser& browser : desktop::ListBrowser(false, getenv)) {
    if (browser.Type != type) continue;
    // The profile path is an argument of its own, never shell text: it goes
    // as it stands.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(cfg.Agent.Dir, ec);
    if (ec) dir = cfg.Agent.Dir;
    std::vector<std::string> args = {
        "--user-data-dir=" + (dir / ("profile-" + type.Value)).string(),
        base::Sprintf("--remote-debugging-port=%d", cfg.Larimo.CdpPort())};
    std::string line = browser.CmdPath;
    for (const std::string& arg : args) line += " " + arg;
    Log("ExecCommand", "cmd", line);
    if (browser.CmdPath.empty()) {
      return base::Errorf("browser %s: no executable found", type.Value);
    }
    base::Result<void> started = base::Ok();
    if (hooks_.start_program) {
      started = hooks_.start_program(browser.CmdPath, args);
    } else {
      std::vector<std::string> argv = {browser.CmdPath};
      argv.insert(argv.end(), args.begin(), args.end());
      base::Result<std::shared_ptr<base::Process>> process = base::Process::Start(argv);
      if (!process.ok()) started = process.error();
    }
    return started.ok() ? base::Error() : started.error();
  }
  return {};
}

}  // namespace bot
