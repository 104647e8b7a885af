#include "bot/cmd/locations.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/format/format.h"
#include "base/kdl/kdl.h"
#include "vantic/shared/config.h"
#include "vantic/shared/kdl_config.h"

namespace bot::cmd {
namespace locations_detail {

// The file's text, or nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadIfPresent(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Errorf("open %s: %s", path, std::strerror(errno));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return base::Errorf("read %s: %s", path, std::strerror(errno));
  return std::optional<std::string>(text.str());
}

// The framework's "Agent" section of the document, over the defaults.
// FIXME: read the application's whole configuration (its own sections
// included) once its record exists; until then only "Agent" is read.
base::Result<vantic::shared::ConfigAgent> ReadAgentSection(const std::string& path,
                                                           std::string_view text) {
  base::Result<base::KdlDocument> doc = base::ParseKdl(text);
  if (!doc.ok()) return base::Errorf("config %s: %w", path, doc.error());
  base::KdlDocument agent_only;
  for (const base::KdlNode& node : doc->nodes) {
    if (node.name == "Agent") agent_only.nodes.push_back(node);
  }
  vantic::shared::Config file_config;
  base::Result<void> read = vantic::shared::ReadKdlConfig(base::WriteKdl(agent_only), &file_config);
  if (!read.ok()) return base::Errorf("config %s: %w", path, read.error());
  vantic::shared::Config config = vantic::shared::DefaultConfig();
  config.Agent.ID = kDefaultAgentId;
  config.Agent.Dir = kDefaultAgentDir;
  vantic::shared::MergeNonZero(file_config, &config);
  return config.Agent;
}

}  // namespace locations_detail

base::Result<Locations> ResolveLocations(const LocationOptions& options,
                                         const desktop::Getenv& getenv) {
  Locations at;
  if (!options.config_file.empty()) {
    at.config_file = options.config_file;
  } else if (options.dev) {
    at.config_file = kDevConfigFile;
  } else {
    at.config_file = TRY(desktop::GetConfigDir("larimo", getenv)) + ".kdl";
  }

  vantic::shared::ConfigAgent agent;
  agent.ID = kDefaultAgentId;
  agent.Dir = kDefaultAgentDir;
  std::optional<std::string> text = TRY(locations_detail::ReadIfPresent(at.config_file));
  if (text) agent = TRY(locations_detail::ReadAgentSection(at.config_file, *text));

  // The id names the agent's files.
  if (agent.ID.empty() || agent.ID.find_first_of("/\\") != std::string::npos ||
      agent.ID.find("..") != std::string::npos) {
    return base::Errorf("config %s: Agent.ID \"%s\" may not be empty or hold /, \\ or ..",
                        at.config_file, agent.ID);
  }
  at.agent_id = agent.ID + (options.dev ? "-dev" : "");
  at.agent_dir = options.dev ? agent.Dir : TRY(desktop::GetDataDir("larimo", getenv));
  at.log_path = !agent.Log.File.empty()
                    ? agent.Log.File
                    : desktop::JoinPath({at.agent_dir, "logs", at.agent_id + ".jsonl"});
  return at;
}

}  // namespace bot::cmd
