#include "bot/cmd/cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/cli/cli.h"
#include "base/dotenv/dotenv.h"
#include "base/format/format.h"
#include "base/task/task.h"
#include "bot/cmd/locations.h"
#include "bot/cmd/log_command.h"

namespace bot::cmd {
namespace cmd_detail {

void PrintError(const Io& io, const base::Error& err) {
  std::string line = base::Sprintf("ERROR: %v\n", err);
  std::fputs(line.c_str(), io.err);
}

// The values the command line sets.
struct Flags {
  bool browser = false;
  bool splash = true;
  bool repl = false;
  bool server = false;
  bool version = false;
  std::string config;  // log, repl and migrate: another configuration file
  bool tail = false;
  bool level_debug = false;
  bool level_info = false;
  bool level_warn = false;
  bool level_error = false;
  int64_t page_data_id = 0;
  std::string file;
};

base::Result<std::optional<int>> MinLevel(const Flags& flags) {
  std::optional<int> level;
  int given = 0;
  for (auto [on, value] : {std::pair{flags.level_debug, -4}, std::pair{flags.level_info, 0},
                           std::pair{flags.level_warn, 4}, std::pair{flags.level_error, 8}}) {
    if (!on) continue;
    ++given;
    level = value;
  }
  if (given > 1) {
    return base::Error::Wrap("only one of --lvl-debug, --lvl-info, --lvl-warn and --lvl-error",
                             {base::cli::ErrUsage});
  }
  return level;
}

// What needs the running agent says so until the agent is built.
base::Error NeedsTheAgent(std::string_view what) {
  return base::Errorf("%s needs the agent, which this build does not have yet", std::string(what));
}

}  // namespace cmd_detail

int Run(const base::Context& ctx, const std::vector<std::string>& args,
        const desktop::Getenv& getenv, Io io) {
  using cmd_detail::Flags;
  Flags flags;
  int status = 0;
  const bool dev = !getenv("RIMO_DEV").empty();

  base::cli::Command root("larimo", "Larimo: a desktop agent for AI-driven browser work.");
  root.Flag("browser", &flags.browser, "Open the dashboard in the default browser")
      .Flag("splash", &flags.splash, "Print where everything can be reached at start-up")
      .Flag("repl", &flags.repl, "Serve the agent's REPL endpoint")
      .Flag("server", &flags.server, "Listen on all interfaces (0.0.0.0)")
      .Flag("version", &flags.version, "Print the version and exit");
  root.Run([&](const base::cli::Invocation&) -> base::Result<void> {
    if (flags.version) {
      std::fprintf(io.out, "%s\n", kVersion);
      return {};
    }
    return cmd_detail::NeedsTheAgent("starting");
  });

  root.Group("Commands");
  base::cli::Command& log = root.Add("log", "Print the agent's log");
  log.Flag("tail", &flags.tail, "Keep printing what the agent writes")
      .Flag("lvl-debug", &flags.level_debug, "Show debug lines and above")
      .Flag("lvl-info", &flags.level_info, "Show info lines and above")
      .Flag("lvl-warn", &flags.level_warn, "Show warnings and errors")
      .Flag("lvl-error", &flags.level_error, "Show errors only")
      .Flag("config", &flags.config, "FILE", "Configuration file");
  log.Run([&](const base::cli::Invocation&) -> base::Result<void> {
    std::optional<int> level = TRY(cmd_detail::MinLevel(flags));
    Locations at = TRY(ResolveLocations({.dev = dev, .config_file = flags.config}, getenv));
    status =
        TRY(RunLog(ctx, {.path = at.log_path, .tail = flags.tail, .min_level = level}, io.out));
    return {};
  });

  base::cli::Command& repl = root.Add("repl", "Open a console on the running agent");
  repl.Flag("config", &flags.config, "FILE", "Configuration file");
  repl.Run([&](const base::cli::Invocation&) -> base::Result<void> {
    return base::Error::New("repl: the console is not available in this build yet");
  });

  base::cli::Command& migrate = root.Add("migrate", "Run a data migration in the running agent");
  migrate.Flag("config", &flags.config, "FILE", "Configuration file").Persistent();
  migrate.Add("rss-missing", "Generate the feeds that stored pages lack")
      .Flag("pd-id", &flags.page_data_id, "ID", "Only this page data row")
      .Run([&](const base::cli::Invocation&) -> base::Result<void> {
        return cmd_detail::NeedsTheAgent("migrate rss-missing");
      });
  migrate.Add("reddit-opml", "Import subreddit feeds from an OPML file")
      .Flag("file", &flags.file, "FILE", "The OPML file")
      .Run([&](const base::cli::Invocation&) -> base::Result<void> {
        if (flags.file.empty()) {
          return base::Error::Wrap("migrate reddit-opml needs --file", {base::cli::ErrUsage});
        }
        return cmd_detail::NeedsTheAgent("migrate reddit-opml");
      });

  base::Result<void> done = base::cli::Execute(root, args);
  if (done.ok()) return status;
  if (base::Is(done.error(), base::cli::ErrHelpRequested)) {
    std::fputs(done.error().Message().c_str(), io.out);
    return 0;
  }
  cmd_detail::PrintError(io, done.error());
  if (base::Is(done.error(), base::cli::ErrUsage)) {
    std::fprintf(io.err, "Run 'larimo --help' for usage.\n");
  }
  return 1;
}

namespace cmd_detail {

// SIGINT and SIGTERM write to this pipe; a thread turns the first into a
// cancellation of the root context.
int signal_pipe_write = -1;

void OnSignal(int) {
  int saved = errno;
  if (signal_pipe_write >= 0) (void)write(signal_pipe_write, "s", 1);
  errno = saved;
}

// The root context, cancelled by the first SIGINT or SIGTERM.
base::Context SignalContext() {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ctx;
  signal_pipe_write = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  int read_end = fds[0];
  base::Go("signals", [read_end, cancel = cancel] {
    char byte;
    while (read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    cancel();
  });
  return ctx;
}

}  // namespace cmd_detail

int Main(int argc, char** argv) {
  Io io;
  if (!desktop::ProcessGetenv("RIMO_DEV").empty() &&
      desktop::ProcessGetenv("VANTIC_NO_DOTENV").empty()) {
    base::Result<bool> loaded = base::LoadDotEnv(".env");
    if (!loaded.ok()) {
      cmd_detail::PrintError(io, loaded.error());
      return 1;
    }
  }
  base::Context ctx = cmd_detail::SignalContext();
  return Run(ctx, base::cli::ArgsOf(argc, argv), desktop::ProcessGetenv, io);
}

}  // namespace bot::cmd
