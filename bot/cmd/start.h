#pragma once
// Starting the agent: the configuration (the template written when the
// file is missing), the agent's directory, the hand-over to a running
// instance, the agent itself, the splash, the dashboard window, and the
// shutdown when the root context ends or the start fails ("exiting...", at
// most kShutdownWatchdog, "bye").
//
//   int status = bot::cmd::RunAgent(ctx, {.splash = true}, getenv, io);
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "bot/cmd/cmd.h"
#include "bot/desktop/dirs.h"

namespace bot {
class Agent;
}  // namespace bot

namespace bot::cmd {

// After the root context ends, the agent gets this long to dispose of
// itself before the process gives up with status 1.
inline constexpr std::chrono::seconds kShutdownWatchdog{3};
// Mode of the agent's directory: logs, stores and the address file.
inline constexpr int kAgentDirMode = 0700;

struct StartOptions {
  bool browser = false;  // the dashboard in the default browser, not an app window
  bool splash = true;
  bool repl = false;
  bool server = false;
  bool dev = false;  // RIMO_DEV: "config.kdl" here, the configured directory, "-dev" ids
  // Called once the agent is made, before the splash and Start (tests
  // watch and adjust the agent through it).
  std::function<void(const std::shared_ptr<Agent>&)> on_started;
  // The program's kShutdownWatchdog; tests that run the agent beside many
  // others give it longer (a loaded machine can take more than 3 s).
  std::chrono::nanoseconds shutdown_watchdog = kShutdownWatchdog;
};

// Runs the agent until `ctx` ends; returns the exit status. A start that
// did not complete (Start's transition canceled) ends the run with status 1.
// Messages go to io.out, errors as "ERROR: ..." to io.err.
int RunAgent(const base::Context& ctx, const StartOptions& options, const desktop::Getenv& getenv,
             Io io);

}  // namespace bot::cmd
