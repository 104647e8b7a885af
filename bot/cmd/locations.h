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
  std::string dbg_addr;   // the debugger's feed address (Debug.DBGAddr); empty: none
};

// Reads the agent's settings from the configuration file when it exists (a
// missing file means the defaults; the file is not created here). A file
// that does not parse fails with its position and is left as it is.
base::Result<Locations> ResolveLocations(const LocationOptions& options,
                                         const desktop::Getenv& getenv = desktop::ProcessGetenv);

// The configuration file of a run: `config_file` when given, "config.kdl"
// in a development run, else the user's configuration directory's
// "larimo.kdl".
base::Result<std::string> ConfigFilePath(const LocationOptions& options,
                                         const desktop::Getenv& getenv = desktop::ProcessGetenv);

// The agent's id and directory for a run: "-dev" appended in a development
// run; in production the user's data directory + "larimo" replaces the
// configured directory.
base::Result<void> PlaceAgent(bool dev, const desktop::Getenv& getenv, std::string& agent_id,
                              std::string& agent_dir);

}  // namespace bot::cmd
