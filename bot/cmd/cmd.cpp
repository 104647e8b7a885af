#include "bot/cmd/cmd.h"

#include <cstdlib>
#include <thread>

#include "base/cli/cli.h"
#include "base/context/interrupt.h"
#include "base/dotenv/dotenv.h"
#include "base/format/format.h"
#include "base/task/task.h"
#include "bot/cmd/diagram_command.h"
#include "bot/cmd/instance.h"
#include "bot/cmd/locations.h"
#include "bot/cmd/log_command.h"
#include "bot/cmd/machines_command.h"
#include "bot/cmd/repl_command.h"
#include "bot/cmd/start.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "bot/web/pages.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "vantic/shared/env_sinks.h"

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
  std::string output;                 // diagram
  std::string layout;                 // diagram, machines
  bool sketch = false;                // diagram
  std::string preset;                 // machines
  std::vector<std::string> machines;  // machines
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
  root.Example(
      "  larimo --splash    start, printing where it serves the dashboard (Web.Addr), the\n"
      "                     agent page (/agent), the terminal UI over SSH (TUI.PortSSH)\n"
      "                     and in the browser (TUI.PortWeb) and the log page; SQLite\n"
      "                     viewers listen on Web.DBPort and the next two ports; the\n"
      "                     Ulvane gallery, feed index and wizard pages on\n"
      "                     Pagloom.HTTPAddr (/gallery/, /rss/page/<id>, and\n"
      "                     /ui/<page id>/ for each tab it follows)\n"
      "  SM_SERVICE=larimo SM_PROM_METRICS_ADDR=127.0.0.1:9464 larimo\n"
      "                     also serve the machines' Prometheus metrics at /metrics;\n"
      "                     SM_PROM_PUSH_URL, SM_LOKI_ADDR, SM_GRAFANA_URL with\n"
      "                     SM_GRAFANA_TOKEN, and SM_OTEL_TRACE (OTLP/gRPC to\n"
      "                     OTEL_EXPORTER_OTLP_ENDPOINT) push metrics, ship the log,\n"
      "                     keep a Grafana dashboard and trace the machines");
  root.Run([&](const base::cli::Invocation&) -> base::Result<void> {
    if (flags.version) {
      std::fprintf(io.out, "%s\n", kVersion);
      return {};
    }
    status = RunAgent(ctx,
                      {.browser = flags.browser,
                       .splash = flags.splash,
                       .repl = flags.repl,
                       .server = flags.server,
                       .dev = dev},
                      getenv, io);
    return {};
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
    Locations at = TRY(ResolveLocations({.dev = dev, .config_file = flags.config}, getenv));
    return RunRepl(ctx, at);
  });

  base::cli::Command& diagram = root.Add("diagram", "Lay out a Vela diagram and write its SVG");
  diagram.Args("FILE", 1, 1)
      .Flag("output", &flags.output, "FILE", "Write the SVG here instead of the standard output")
      .Short('o')
      .Flag("layout", &flags.layout, "ENGINE", "Lay out with this engine (dagre or elk)")
      .Flag("sketch", &flags.sketch, "Draw in the hand-drawn style, whatever the document says")
      .Example("  larimo diagram flow.vela -o flow.svg");
  diagram.Run([&](const base::cli::Invocation& invocation) -> base::Result<void> {
    return RunDiagram(ctx,
                      {.input = invocation.args[0],
                       .output = flags.output,
                       .layout = flags.layout,
                       .sketch = flags.sketch},
                      io);
  });

  base::cli::Command& machines = root.Add("machines", "Draw the machines of a saved machine graph");
  machines.Args("GRAPH_SNAPSHOT", 1, 1)
      .Flag("output", &flags.output, "FILE",
            "Write here: .svg (default sm-vis.svg), .png, .vela or .mermaid")
      .Short('o')
      .Flag("preset", &flags.preset, "NAME", "single (needs --machine), map (default) or nested")
      .Flag("layout", &flags.layout, "ENGINE", "Lay out with this engine (dagre or elk)")
      .Flag("machine", &flags.machines, "ID", "Select a machine (repeatable)")
      .Example("  larimo machines graph.gob -o map.svg --preset map");
  machines.Run([&](const base::cli::Invocation& invocation) -> base::Result<void> {
    return RunMachines(ctx,
                       {.snapshot = invocation.args[0],
                        .output = flags.output,
                        .preset = flags.preset,
                        .layout = flags.layout,
                        .machines = flags.machines},
                       io);
  });

  base::cli::Command& migrate = root.Add("migrate", "Run a data migration in the running agent");
  migrate.Flag("config", &flags.config, "FILE", "Configuration file").Persistent();
  migrate.Add("rss-missing", "Generate the feeds that stored pages lack")
      .Flag("pd-id", &flags.page_data_id, "ID", "Only this page data row")
      .Run([&](const base::cli::Invocation&) -> base::Result<void> {
        Locations at = TRY(ResolveLocations({.dev = dev, .config_file = flags.config}, getenv));
        return RunInRunning(
            ctx, at.agent_dir, at.agent_id, states::RimoStates.PagloomMigrationRssMissing,
            morvex::machine::Pass(shared::AMigrationRssMissing{.PageDataID = flags.page_data_id}));
      });
  migrate.Add("reddit-opml", "Import subreddit feeds from an OPML file")
      .Flag("file", &flags.file, "FILE", "The OPML file")
      .Run([&](const base::cli::Invocation&) -> base::Result<void> {
        if (flags.file.empty()) {
          return base::Error::Wrap("migrate reddit-opml needs --file", {base::cli::ErrUsage});
        }
        Locations at = TRY(ResolveLocations({.dev = dev, .config_file = flags.config}, getenv));
        return RunInRunning(
            ctx, at.agent_dir, at.agent_id, states::RimoStates.PagloomMigrationRedditOplm,
            morvex::machine::Pass(shared::AMigrationRedditOplm{.File = flags.file}));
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

// The root context, cancelled by the first SIGINT or SIGTERM. The watch
// lasts as long as the process.
base::Context SignalContext() {
  static base::InterruptWatch* watch = [] {
    base::Result<std::unique_ptr<base::InterruptWatch>> started =
        base::InterruptWatch::Start(base::Background());
    return started.ok() ? started->release() : nullptr;
  }();
  return watch != nullptr ? watch->ctx() : base::Background();
}

// Once the root context ends, the process has kShutdownWatchdog (and a
// grace for the last words) to finish; a shutdown stuck past that ends the
// process with status 1 rather than hanging.
void StartExitWatchdog(const base::Context& ctx) {
  static constexpr std::chrono::seconds kGrace{2};
  base::Go("exit-watchdog", [ctx] {
    ctx.Done().Wait();
    std::this_thread::sleep_for(kShutdownWatchdog + kGrace);
    std::fputs("ERROR: shutdown took too long\n", stderr);
    std::_Exit(1);
  });
}

}  // namespace cmd_detail

int Main(int argc, char** argv) {
  Io io;
  // Machines stream to a debugger when SM_DBG_ADDR (or the configuration's
  // debugger address) names one.
  morvex::telemetry::dbg::InstallDebugFeed();
  // ... and to Prometheus, Loki, Grafana and OpenTelemetry when their SM_
  // keys are set.
  vantic::shared::InstallEnvTelemetrySinks();
  // The web pages' settings, before any page exists.
  web::ApplyPageSettings();
  if (!desktop::ProcessGetenv("RIMO_DEV").empty() &&
      desktop::ProcessGetenv("VANTIC_NO_DOTENV").empty()) {
    base::Result<bool> loaded = base::LoadDotEnv(".env");
    if (!loaded.ok()) {
      cmd_detail::PrintError(io, loaded.error());
      return 1;
    }
  }
  base::Context ctx = cmd_detail::SignalContext();
  cmd_detail::StartExitWatchdog(ctx);
  int status = Run(ctx, base::cli::ArgsOf(argc, argv), desktop::ProcessGetenv, io);
  // The process ends here, without running static destructors: handlers of
  // other machines (pages, the relay) may still run on detached threads
  // and read the static schemas an orderly exit would destroy under them.
  // Files are written through the descriptors; only stdio holds bytes.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace bot::cmd
