// The splash text: where everything of a running instance can be reached.
#include <filesystem>

#include "base/format/format.h"
#include "bot/agent.h"
#include "bot/larimo.h"
#include "vantic/shared/services.h"

namespace bot {
namespace agent_splash_detail {

// Every blank written as a backslash and a blank, as a shell reads it back.
std::string EscapeBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += '\\';
    out += c;
  }
  return out;
}

std::string SshLine(std::string_view host, std::string_view port) {
  return base::Sprintf("- ssh %s -p %s -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no",
                       host, port);
}

}  // namespace agent_splash_detail

std::string Agent::Splash() {
  namespace detail = agent_splash_detail;
  Config& cfg = *cfg_;
  std::vector<std::string> lines;
  auto section_end = [&] { lines.emplace_back(); };

  // The command prefix and the configuration argument of the command lines.
  std::string binary = hooks_.binary_path.empty() ? vantic::shared::BinaryPath(true)
                                                  : detail::EscapeBlanks(hooks_.binary_path);
  std::string prefix = cfg.ProdBuild ? binary : std::string(kDevEnvPrefix) + binary;
  std::string config_arg = cfg.ProdBuild || cfg.File == "config.kdl"
                               ? std::string()
                               : " --config " + detail::EscapeBlanks(cfg.File);

  lines.push_back(base::Sprintf("%s %s", cfg.Agent.Label, vantic::shared::GetVersion()));
  section_end();

  if (cfg.Web.Addr != "-1") {
    lines.push_back("Web:");
    lines.push_back(base::Sprintf("- %s", "http://" + cfg.Web.Addr));
    lines.push_back(base::Sprintf("- %s", "http://" + cfg.Web.Addr + "/agent"));
    section_end();
  }

  lines.push_back("Files:");
  lines.push_back(base::Sprintf("- config: %s", detail::EscapeBlanks(cfg.File)));
  lines.push_back(base::Sprintf("- data:   %s", cfg.Agent.DirPath()));
  section_end();

  lines.push_back("Larimo:");
  lines.push_back(base::Sprintf("- browser CDP: http://%s", cfg.Larimo.UserBrowserAddr));
  if (!cfg.Pagloom.Disabled) {
    lines.push_back(base::Sprintf("- ulvane CDP: http://%s", cfg.Pagloom.RenderBrowserAddr));
    lines.push_back(base::Sprintf("- ulvane HTTP: %s", "http://" + cfg.Pagloom.HTTPAddrPublic()));
    if (cfg.Debug.Verbose) {
      lines.push_back(base::Sprintf("- ulvane cmd: %s", larimo_->GetBrowserRenderCmd()));
    }
  }
  section_end();

  if (cfg.TUI.PortSSH > 0 || cfg.TUI.PortWeb > 0) {
    lines.push_back("TUI:");
    if (cfg.TUI.PortWeb > 0) {
      lines.push_back(base::Sprintf("- http://%s:%d", cfg.TUI.Host, cfg.TUI.PortWeb));
    }
    if (cfg.TUI.PortSSH > 0) {
      lines.push_back(detail::SshLine(cfg.TUI.Host, std::to_string(cfg.TUI.PortSSH)));
    }
    section_end();
  }

  if (cfg.Debug.REPL) {
    lines.push_back("REPL:");
    if (std::string addr = cfg.Web.REPLAddr(); !addr.empty()) lines.push_back("- http://" + addr);
    if (!cfg.DockerMode) lines.push_back(base::Sprintf("- %s repl%s", prefix, config_arg));
    section_end();
  }

  lines.push_back("Log:");
  if (std::string addr = cfg.Web.LogAddr(); !addr.empty()) {
    lines.push_back(base::Sprintf("- http://%s", addr));
  }
  if (!cfg.DockerMode) {
    lines.push_back(base::Sprintf("- %s log --tail --lvl-info%s", prefix, config_arg));
  }
  lines.push_back(base::Sprintf("- tail -n 100 -f %s | fblog -d -x msg -x time -x level",
                                cfg.Agent.LogPath(true)));
  section_end();

  // The debugger, when it is embedded and its addresses can be worked out.
  if (cfg.Debug.DBGEmbed && !cfg.Debug.DBGAddr.empty()) {
    base::Result<std::vector<std::string>> dbg = cfg.Debug.DbgAddrs();
    base::Result<std::pair<std::string, std::string>> ssh =
        dbg.ok() ? vantic::shared::SplitHostPort((*dbg)[2])
                 : base::Result<std::pair<std::string, std::string>>(dbg.error());
    if (ssh.ok()) {
      lines.push_back("Debugger:");
      lines.push_back(base::Sprintf("- http://%s/quoma", (*dbg)[1]));
      lines.push_back(base::Sprintf("- files: http://%s", (*dbg)[1]));
      lines.push_back(detail::SshLine(ssh->first, ssh->second));
      section_end();
    }
  }

  if (std::vector<std::string> db = cfg.Web.DBAddrs(); !db[0].empty()) {
    lines.push_back("DB:");
    lines.push_back(base::Sprintf("- Base: http://%s", db[0]));
    lines.push_back(base::Sprintf("- Agent: http://%s", db[1]));
    lines.push_back(base::Sprintf("- History: http://%s", db[2]));
    section_end();
  }

  lines.emplace_back(kProductUrl);
  section_end();

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace bot
