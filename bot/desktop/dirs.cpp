#include "bot/desktop/dirs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format/format.h"

namespace bot::desktop {

std::string ProcessGetenv(std::string_view key) {
  const char* value = std::getenv(std::string(key).c_str());
  return value == nullptr ? "" : value;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return "";
  // Clean: drop empty and "." elements, fold "..", keep a leading "/".
  bool absolute = joined[0] == '/';
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    kept.push_back(element);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

base::Result<std::string> GetConfigDir(std::string_view name, const Getenv& getenv) {
  std::string dir = getenv("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (dir[0] != '/') return base::Error::New("path in $XDG_CONFIG_HOME is relative");
  } else {
    std::string home = getenv("HOME");
    if (home.empty()) return base::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
    dir = home + "/.config";
  }
  return JoinPath({dir, name});
}

base::Result<std::string> GetDataDir(std::string_view name, const Getenv& getenv) {
  std::string home = getenv("HOME");
  if (home.empty()) return base::Error::New("$HOME is not defined");
  std::string base = getenv("XDG_DATA_HOME");
  if (base.empty()) base = JoinPath({home, ".local", "share"});
  return JoinPath({base, name});
}

base::Result<void> ResetServiceWorkerCache(const std::string& profile_dir) {
  std::error_code error;
  std::filesystem::remove_all(JoinPath({profile_dir, "Default", "Service Worker"}), error);
  if (error) return base::Errorf("remove service worker cache: %s", error.message());
  return {};
}

}  // namespace bot::desktop
