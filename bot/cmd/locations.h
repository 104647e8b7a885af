#pragma once
// Where a run of the program finds its configuration file and the agent's
// files: the user's configuration and data directories in a production run,
// the working directory's "config.kdl" and the configured agent directory in
// a development run (RIMO_DEV set).
//
//   bot::cmd::Locations at = TRY(bot::cmd::ResolveLocations({.dev = false}));
//   at.log_path;  // ~/.local/share/larimo/logs/rimo.jsonl
#include <string>

#include "base/errors/result.h"
#include "bot/desktop/dirs.h"

namespace bot::cmd {

// The agent id and directory before the configuration file says otherwise.
inline constexpr const char* kDefaultAgentId = "rimo";
inline constexpr const char* kDefaultAgentDir = "tmp-rimo";
// The configuration file of a development run, in the working directory.
inline constexpr const char* kDevConfigFile = "config.kdl";

struct LocationOptions {
  bool dev = false;
  std::string config_file;  // --config; empty: the run's default
};

struct Locations {
  std::string config_file;
  std::string agent_id;   // with "-dev" in a development run
  std::string agent_dir;  // the user's data directory + "larimo" in production
  std::string log_path;   // the configured log file, else <dir>/logs/<id>.jsonl
};

// Reads the agent's settings from the configuration file when it exists (a
// missing file means the defaults; the file is not created here). A file
// that does not parse fails with its position and is left as it is.
base::Result<Locations> ResolveLocations(const LocationOptions& options,
                                         const desktop::Getenv& getenv = desktop::ProcessGetenv);

}  // namespace bot::cmd
