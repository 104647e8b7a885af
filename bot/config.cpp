/*
 * Builds, reads and writes the bot's configuration as KDL text laid over a set of defaults.
 * Loading runs from LoadConfigFile through ReadConfigFile to ParseConfig, which merges the file's
 * settings into a clone of the defaults and checks the agent id; an absent file is first written
 * from the template. Saving goes the other way: ConfigKdl turns the settings into text, and
 * SaveConfigFile moves that text into place. Both paths create their files through CreateFile.
 */
#include "bot/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"
#include "vantic/shared/config_template.h"
#include "vantic/shared/kdl_config.h"

namespace bot {
namespace config_detail {

using namespace std::chrono_literals;

// The application's part of the template; the framework's comes first.
constexpr std::string_view kAppTemplate = R"(
Larimo {
  // DevTools address of your own browser (start it with --remote-debugging-port)
  UserBrowserAddr "127.0.0.1:9222"
  AppCdpPort "39347"
}

Hushpost {
  // Disabled true
  Instance "https://mastodon.social"
  // or HUSHPOST_ACCESS_TOKEN in the environment
  AccessToken ""
  DryRun true
}

Pagloom {
  HTTPAddr "127.0.0.1:13423"
  RenderBrowserAddr "127.0.0.1:13433"
}
)";

// The first global IPv4 address of the machine's interfaces.
std::string FirstGlobalIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string found;
  for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    const bool loopback = (addr >> 24) == 127;
    const bool unspecified = addr == 0;
    const bool link_local = (addr >> 16) == 0xA9FE;  // 169.254/16
    const bool multicast = (addr >> 28) == 0xE;
    const bool broadcast = addr == 0xFFFFFFFF;
    if (loopback || unspecified || link_local || multicast || broadcast) continue;
    char text[INET_ADDRSTRLEN];
    in_addr raw = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr;
    if (inet_ntop(AF_INET, &raw, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found.empty() ? "127.0.0.1" : found;
}

// Writes `text` as a new file; never replaces one that appeared meanwhile.
base::Result<void> CreateFile(const std::string& path, std::string_view text) {
  // A bare name such as config.kdl has an empty parent and needs no directory.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return base::Errorf("create %s: %s", parent.string(), ec.message());
      // Only a directory made here gets the private mode.
      std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
    }
  }
  // O_EXCL makes open fail when the path already exists, even as a symbolic link. Past this point
  // the file is therefore one made here, and the cleanup below can't delete someone else's.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kConfigFileMode);
  if (fd < 0) return base::Errorf("create %s: %s", path, std::strerror(errno));
  // A failed write leaves no file behind and no descriptor open.
  auto fail = [&] {
    // The reason is copied first because close and unlink may overwrite errno.
    std::string reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    return base::Errorf("write %s: %s", path, reason);
  };
  size_t written = 0;
  // write may take only part of the text, so each round goes on from what has been written, and a
  // call interrupted by a signal is repeated.
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    written += static_cast<size_t>(n);
  }
  // The mode given to open passes through the umask; make it exact. The
  // bytes reach the disk before a save renames the file into place.
  if (fchmod(fd, kConfigFileMode) != 0 || fsync(fd) != 0) return fail();
  int closed = close(fd);
  // Cleared before the check so that fail doesn't close the descriptor a second time; its number
  // could already belong to another file.
  fd = -1;
  if (closed != 0) return fail();
  return base::Ok();
}

// The file's text; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadIfPresent(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent. Other failures, such as a denied permission, stay
    // errors, so LoadConfigFile doesn't take an unreadable file for a first run.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Errorf("open %s: %s", path, std::strerror(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string reason = std::strerror(errno);
      close(fd);
      return base::Errorf("read %s: %s", path, reason);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after every chunk, so an oversized file is given up at most one buffer past the
    // limit. A file of exactly the limit is accepted.
    if (text.size() > kConfigFileMaxBytes) {
      close(fd);
      return base::Errorf("read %s: larger than %d bytes", path, kConfigFileMaxBytes);
    }
  }
  close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace config_detail

int ConfigRimo::CdpPort() const {
  base::Result<std::pair<std::string, std::string>> split =
      vantic::shared::SplitHostPort(UserBrowserAddr);
  if (!split.ok() || split->second.empty()) return -1;
  int port = 0;
  for (char c : split->second) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
    if (port > vantic::shared::kMaxPort) return -1;  // no port, and no room to overflow
  }
  return port;
}

std::string ConfigPagloom::HTTPAddrPublic() {
  std::lock_guard lock(*cache_mu_);
  // The first non-empty answer is kept, so a later change to HTTPAddr has no effect until the
  // cache is cleared. The lock covers both the check and the fill.
  if (!HttpAddrPublicCache.empty()) return HttpAddrPublicCache;
  base::Result<std::pair<std::string, std::string>> split = vantic::shared::SplitHostPort(HTTPAddr);
  // An address listening on all interfaces can't be visited as such, so its host is swapped for a
  // real one and the port kept. Anything else, including an address that doesn't split, is passed
  // through unchanged.
  if (split.ok() && split->first == "0.0.0.0") {
    HttpAddrPublicCache =
        vantic::shared::JoinHostPort(config_detail::FirstGlobalIPv4(), split->second);
  } else {
    HttpAddrPublicCache = HTTPAddr;
  }
  return HttpAddrPublicCache;
}

Config Config::Clone() const {
  Config copy;
  // The cast assigns only the framework's part. The application's sections are copied by hand
  // below, so a new one must be added there, or ParseConfig would lose its defaults.
  static_cast<vantic::shared::Config&>(copy) = vantic::shared::Config::Clone();
  copy.Larimo = Larimo;
  copy.Hushpost = Hushpost;
  copy.Pagloom = Pagloom;
  return copy;
}

Config ConfigDefault() {
  using namespace std::chrono_literals;
  Config cfg;
  // Starts from the framework's defaults, so a framework field not set below keeps the value it
  // has there.
  static_cast<vantic::shared::Config&>(cfg) = vantic::shared::DefaultConfig();
  // The framework's sections as this application sets them.
  cfg.AI.OpenAI.clear();
  cfg.AI.Gemini.clear();
  cfg.AI.ReqLimit = 0;
  cfg.Agent.ID = "rimo";
  cfg.Agent.Label = cfg.Agent.Intro = cfg.Agent.IntroDash = cfg.Agent.Footer = "";
  cfg.Agent.Dir = "tmp-rimo";
  cfg.Agent.Log = vantic::shared::ConfigAgentLog{};
  // Must follow the line above, which replaces the whole log section and would wipe a level set
  // earlier.
  cfg.Agent.Log.Level = base::slog::kLevelInfo;
  cfg.Agent.History.Backend = "memory";
  cfg.Agent.History.Max = 1000000;
  cfg.Web.Addr = "127.0.0.1:12854";
  cfg.Web.DBPort = -1;
  cfg.Web.LogPort = 12858;
  cfg.TUI.Host = "localhost";
  cfg.TUI.PortSSH = 12868;
  cfg.TUI.WebHost = "";
  cfg.TUI.PortWeb = 12878;
  cfg.TUI.ClockRange = 10;
  cfg.Tools.SearXNG.Port = "7452";
  cfg.Tools.SearXNG.URL = "";
  cfg.Debug.Story.clear();
  cfg.Debug.Mock = cfg.Debug.Verbose = cfg.Debug.VerboseSQL = cfg.Debug.ValFiles = false;
  cfg.Debug.REPL = cfg.Debug.DBGEmbed = cfg.Debug.DBGEmbedWeb = false;
  cfg.Debug.ProfilerAddr = cfg.Debug.DBGAddr = "";
  cfg.Debug.REPLWeb = -1;
  cfg.Debug.DBGAddrsFwd.clear();

  cfg.Larimo.HeartbeatFreq = 1min;
  cfg.Larimo.SessionTimeout = 24h;
  cfg.Larimo.MinPromptLen = 3;
  cfg.Larimo.OrientingMoveThreshold = 0.8f;
  cfg.Larimo.UserBrowserAddr = "127.0.0.1:9222";
  cfg.Larimo.AppCdpPort = "39347";
  cfg.Larimo.SeparateJSEnv = false;

  cfg.Hushpost.Frequency = 1h;
  cfg.Hushpost.Disabled = false;
  cfg.Hushpost.Timeout = 10min;
  cfg.Hushpost.Instance = "https://mastodon.social";
  cfg.Hushpost.FetchBuffer = 40;
  cfg.Hushpost.MuteThreshold = 0.5f;

  ConfigPagloom& p = cfg.Pagloom;
  p.Timeout = 1min;
  p.MatchCheckInterval = 100ms;
  p.Identifying.MaxTries = 15;
  p.Structuring.MaxTries = 5;
  p.Merging.MaxTries = 5;
  p.Preview.MaxTries = 5;
  p.Transformation.MaxTries = 15;
  p.Feed.MaxTries = 5;
  p.FeedRefreshFrequency = 1h;
  p.QueriesPerPageMin = 3;
  p.QueriesPerPageMax = 8;
  p.Concurrency = 3;
  p.SourceDomDebounce = 1s;
  p.RenderBrowserAddr = "127.0.0.1:13433";
  p.HTTPAddr = "127.0.0.1:13423";
  return cfg;
}

std::string ConfigTemplate() {
  // The application's part begins with a newline, so its first section starts on a fresh line
  // however the framework's part ends.
  return std::string(vantic::shared::ConfigTemplate()) + std::string(config_detail::kAppTemplate);
}

base::Result<std::string> ConfigKdl(const Config& cfg) {
  // The dump is the settings inside one comment; without its delimiters it
  // is a document, which the formatter lays out with the fields' names.
  std::string dump = vantic::shared::KdlCfgDump(cfg);
  size_t open = dump.find("/*");
  size_t close = dump.rfind("*/");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return base::Errorf("configuration dump without its comment");
  }
  std::string body = dump.substr(open + 2, close - open - 2);
  std::string text = TRY(vantic::shared::TryKdlFormat(body, ConfigDefault()));
  // Never store what would not read back.
  Config check;
  TRY(vantic::shared::ReadKdlConfig(text, &check));
  return text;
}

base::Result<void> SaveConfigFile(const std::string& path, const Config& cfg) {
  std::string text = TRY(ConfigKdl(cfg));
  // A name of its own per save: two saves never write one temporary file.
  static std::atomic<uint64_t> saves{0};
  // The temporary name extends the target's path, so both are in one directory and the rename
  // replaces the file in a single step; a reader sees the old text or the new, never half of it.
  // Process id and counter give names like config.kdl.4711.0.tmp.
  std::string temporary =
      base::Sprintf("%s.%d.%d.tmp", path, static_cast<int64_t>(getpid()), saves.fetch_add(1));
  TRY(config_detail::CreateFile(temporary, text));
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    // Only a failed rename needs cleaning up here, because CreateFile removes its own file when
    // writing fails.
    unlink(temporary.c_str());
    return base::Errorf("rename %s: %s", path, reason);
  }
  return base::Ok();
}

base::Result<Config> ParseConfig(std::string_view text, const Config& defaults) {
  Config from_file;
  TRY(vantic::shared::ReadKdlConfig(text, &from_file));
  // Merging works on a clone, so the caller's defaults stay as they were.
  Config merged = defaults.Clone();
  vantic::shared::MergeNonZero(from_file, &merged);
  const std::string& id = merged.Agent.ID;
  // Checked after the merge, so an id from the defaults has to pass too. Log files are named after
  // the id, and a separator or ".." could lead out of their directory. The test is for the
  // substring, so "a..b" is refused as well.
  if (id.empty() || id.find_first_of("/\\") != std::string::npos ||
      id.find("..") != std::string::npos) {
    return base::Errorf("Agent.ID %q may not be empty or hold /, \\ or ..", id);
  }
  return merged;
}

base::Result<std::optional<Config>> ReadConfigFile(const std::string& path,
                                                   const Config& defaults) {
  std::optional<std::string> text = TRY(config_detail::ReadIfPresent(path));
  // An empty optional means there is no file, which callers can tell apart from a file that failed
  // to parse.
  if (!text) return std::optional<Config>();
  base::Result<Config> parsed = ParseConfig(*text, defaults);
  if (!parsed.ok()) return base::Errorf("config %s: %w", path, parsed.error());
  parsed->File = path;
  return std::optional<Config>(std::move(*parsed));
}

base::Result<LoadedConfig> LoadConfigFile(const std::string& path, const Config& defaults) {
  LoadedConfig loaded;
  std::optional<Config> read = TRY(ReadConfigFile(path, defaults));
  if (!read) {
    std::string tpl = ConfigTemplate();
    // If another process creates the file after the read above, this fails and the load ends with
    // an error instead of overwriting it.
    TRY(config_detail::CreateFile(path, tpl));
    loaded.created = true;
    // The template goes through the same parsing and id check as a file from disk, so a first run
    // and the next one get their settings the same way.
    base::Result<Config> parsed = ParseConfig(tpl, defaults);
    if (!parsed.ok()) return base::Errorf("config %s: %w", path, parsed.error());
    parsed->File = path;
    read = std::move(*parsed);
  }
  loaded.config = std::move(*read);
  return loaded;
}

}  // namespace bot
