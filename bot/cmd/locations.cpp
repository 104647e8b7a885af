#include "bot/cmd/locations.h"

#include "bot/config.h"

namespace bot::cmd {

base::Result<std::string> ConfigFilePath(const LocationOptions& options,
                                         const desktop::Getenv& getenv) {
  if (!options.config_file.empty()) return options.config_file;
  if (options.dev) return std::string(kDevConfigFile);
  return TRY(desktop::GetConfigDir("larimo", getenv)) + ".kdl";
}

base::Result<void> PlaceAgent(bool dev, const desktop::Getenv& getenv, std::string& agent_id,
                              std::string& agent_dir) {
  if (dev) {
    agent_id += "-dev";
  } else {
    agent_dir = TRY(desktop::GetDataDir("larimo", getenv));
  }
  return base::Ok();
}

base::Result<Locations> ResolveLocations(const LocationOptions& options,
                                         const desktop::Getenv& getenv) {
  Locations at;
  at.config_file = TRY(ConfigFilePath(options, getenv));
  Config defaults = ConfigDefault();
  std::optional<Config> read = TRY(ReadConfigFile(at.config_file, defaults));
  const vantic::shared::ConfigAgent& agent = read ? read->Agent : defaults.Agent;
  at.dbg_addr = read ? read->Debug.DBGAddr : defaults.Debug.DBGAddr;
  at.agent_id = agent.ID;
  at.agent_dir = agent.Dir;
  TRY(PlaceAgent(options.dev, getenv, at.agent_id, at.agent_dir));
  at.log_path = !agent.Log.File.empty()
                    ? agent.Log.File
                    : desktop::JoinPath({at.agent_dir, "logs", at.agent_id + ".jsonl"});
  return at;
}

}  // namespace bot::cmd
