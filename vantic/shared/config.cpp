/*
 * Derives paths, addresses and provider availability from the configuration's fields, and keeps
 * the sections' links to their root right through copies and moves. Nothing is cached: a changed
 * field shows in the next call. Addresses are taken apart by SplitHostPort and put together by
 * JoinHostPort. Methods that depend on ServerMode or DockerMode read them through Root and test it
 * for null first, since a section can exist outside a Config.
 */
#include "vantic/shared/config.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "base/format/format.h"

namespace vantic::shared {

namespace {

// Only spaces gain a backslash; other characters, existing backslashes included, pass through
// unchanged.
std::string EscapeSpaces(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == ' ') out += '\\';
    out += c;
  }
  return out;
}

// The path made absolute and cleaned; nullopt when the working directory
// cannot be found.
std::optional<std::string> Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  std::string text = absolute.lexically_normal().string();
  // Normalizing keeps a trailing slash, so "./tmp/" under /srv would end as "/srv/tmp/"; it is cut
  // to "/srv/tmp". The size test leaves the root "/" whole.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The whole text must be a number: "", "80a" and values too large for int give nullopt. A minus
// sign is accepted, so callers check the range themselves.
std::optional<int> ParsePort(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string PortText(int port) { return base::Sprintf("%d", port); }

}  // namespace

// ---- host and port ----

base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) -> base::Error {
    return base::Errorf("address %s: %s", address, why);
  };
  // The last colon separates the port, since a bracketed IPv6 host has colons of its own. In
  // "[::1]:80" it is at index 5, right after the bracket at 4, which gives "::1" and "80".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // The closing bracket must stand directly before that colon: "[::1]" is reported as lacking a
    // port, "[::1]x:80" as having a misplaced bracket.
    if (close + 1 != colon)
      return fail(close + 1 == address.size() ? "missing port in address"
                                              : "unexpected ']' in address");
    host = address.substr(1, close - 1);
  } else {
    host = address.substr(0, colon);
    // An IPv6 host without brackets, as in "::1:80", is refused because its port cannot be told
    // apart.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  // The port is returned as text without a check, and either part may be empty: ":80" has no host,
  // "localhost:" no port.
  return std::pair(std::string(host), std::string(address.substr(colon + 1)));
}

base::Result<int> PortWithRoomAfter(std::string_view address, std::string_view port,
                                    int ports_after) {
  std::optional<int> number = ParsePort(port);
  if (!number) return base::Errorf("address %s: port %s is not a number", address, port);
  // Subtracting from kMaxPort avoids the overflow that adding to a huge number could cause. With
  // two ports after it, 65533 is the highest accepted.
  if (*number < 0 || *number > kMaxPort - ports_after) {
    return ports_after == 0
               ? base::Errorf("address %s: port %s is out of range", address, port)
               : base::Errorf("address %s: port %s leaves no room for the %d ports after it",
                              address, port, ports_after);
  }
  return *number;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // A colon in the host marks IPv6, so the brackets SplitHostPort removed are put back.
  if (host.find(':') != std::string_view::npos) {
    return base::Sprintf("[%s]:%s", host, port);
  }
  return base::Sprintf("%s:%s", host, port);
}

// ---- providers ----

bool ConfigAICommon::IsEnabledAt(std::chrono::system_clock::time_point now) const {
  if (Disabled || Key.empty()) return false;
  // The default time point means no pause was set. Otherwise the pause ends at DisabledUntil
  // itself: an equal `now` counts as enabled.
  if (DisabledUntil == std::chrono::system_clock::time_point()) return true;
  return DisabledUntil <= now;
}

// Both formats take the same seven arguments in the same order, so a field must be added to or
// removed from both.
void ConfigAICommon::FormatTo(std::string& out, base::FormatSpec spec) const {
  out += base::Sprintf(spec.plus ? "{Model:%s Key:%s Disabled:%v Name:%s Priority:%d URL:%s API:%s}"
                                 : "{%s %s %v %s %d %s %s}",
                       Model, Key.empty() ? "" : "<set>", Disabled, Name, Priority, URL, API);
}

bool ConfigAICommon::IsEnabled() const { return IsEnabledAt(std::chrono::system_clock::now()); }

// ---- the root and its links ----

Config::Config(const Config& other)
    : AI(other.AI),
      Agent(other.Agent),
      Web(other.Web),
      TUI(other.TUI),
      Tools(other.Tools),
      Debug(other.Debug),
      File(other.File),
      ProdBuild(other.ProdBuild),
      ServerMode(other.ServerMode),
      DockerMode(other.DockerMode),
      SessionID(other.SessionID) {
  // The copied sections still point at `other`; left so, they would read another object's modes,
  // or freed memory once it is gone. A new member of Config must also be added by hand to the list
  // above, to the move constructor and to the move assignment.
  RepointRoots();
}

Config::Config(Config&& other) noexcept
    : AI(std::move(other.AI)),
      Agent(std::move(other.Agent)),
      Web(std::move(other.Web)),
      TUI(std::move(other.TUI)),
      Tools(std::move(other.Tools)),
      Debug(std::move(other.Debug)),
      File(std::move(other.File)),
      ProdBuild(other.ProdBuild),
      ServerMode(other.ServerMode),
      DockerMode(other.DockerMode),
      SessionID(std::move(other.SessionID)) {
  RepointRoots();
}

Config& Config::operator=(const Config& other) {
  if (this != &other) {
    // Copying first means that an exception while copying leaves this object unchanged.
    Config copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Config& Config::operator=(Config&& other) noexcept {
  AI = std::move(other.AI);
  Agent = std::move(other.Agent);
  Web = std::move(other.Web);
  TUI = std::move(other.TUI);
  Tools = std::move(other.Tools);
  Debug = std::move(other.Debug);
  File = std::move(other.File);
  ProdBuild = other.ProdBuild;
  ServerMode = other.ServerMode;
  DockerMode = other.DockerMode;
  SessionID = std::move(other.SessionID);
  // Has to follow the section assignments, because they overwrite Root with the other object's
  // links.
  RepointRoots();
  return *this;
}

Config DefaultConfig() { return Config(); }

// ---- paths ----

std::string ConfigAgent::DirPath() const {
  std::optional<std::string> absolute = Absolute(Dir);
  if (!absolute) return Dir;
  return EscapeSpaces(*absolute);
}

std::string ConfigAgent::LogPath(bool abs) const {
  std::string path = Log.File;
  if (path.empty()) {
    // Normalizing drops the leading "./": Dir "./tmp" and ID "a" give "tmp/logs/a.jsonl".
    path = (std::filesystem::path(Dir) / "logs" / (ID + ".jsonl")).lexically_normal().string();
  }
  if (abs) {
    // When no absolute path can be made, the path stays as it was. Escaping comes last so that the
    // added backslashes do not enter the path handling.
    if (std::optional<std::string> absolute = Absolute(path)) path = *absolute;
  }
  return EscapeSpaces(path);
}

std::string BinaryPath(bool abs) {
  std::error_code error;
  // On Linux this link names the running executable, whatever the working directory or the command
  // line.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return "";
  std::string name = self.filename().string();
  // Searching backwards from position 0 makes this a prefix test. The full path is returned
  // without escaping, unlike the short form.
  if (abs || name.rfind("__", 0) == 0) return self.string();
  return "./" + EscapeSpaces(name);
}

// ---- addresses ----

std::string ConfigWeb::AddrListen() const {
  base::Result<std::pair<std::string, std::string>> split = SplitHostPort(Addr);
  // An Addr of "-1", which switches the dashboard off, has no colon and so ends here as an empty
  // string.
  if (!split.ok()) return "";
  std::string host = split->first;
  if (Root != nullptr && Root->ServerMode) host = "0.0.0.0";
  return JoinHostPort(host, split->second);
}

std::string ConfigWeb::AddrAgent() const {
  std::string listen = AddrListen();
  base::Result<std::pair<std::string, std::string>> split = SplitHostPort(listen);
  if (listen.empty() || !split.ok()) return "";
  std::optional<int> port = ParsePort(split->second);
  // 65535 is excluded because no port follows it. The default 12854 gives the agent 12855.
  if (!port || *port < 0 || *port >= 65535) return "";
  // A web server on any free port (0) has no port after it: the agent's
  // mux takes any free port too, never the fixed port 1.
  return JoinHostPort(split->first, PortText(*port == 0 ? 0 : *port + 1));
}

std::string ConfigWeb::DashURL() const { return "http://" + Addr; }

std::string ConfigWeb::AgentURL() const { return "http://" + Addr + "/agent"; }

std::vector<std::string> ConfigWeb::DBAddrs() const {
  // Three empty strings keep the list's length, so an index means the same viewer whether they are
  // on or off. A DBPort of 9000 gives 9000, 9001 and 9002.
  if (DBPort == -1) return {"", "", ""};
  return {"localhost:" + PortText(DBPort), "localhost:" + PortText(DBPort + 1),
          "localhost:" + PortText(DBPort + 2)};
}

std::vector<std::string> ConfigWeb::DBAddrsListen() const {
  if (DBPort == -1) return {"", "", ""};
  std::string host = Root != nullptr && Root->ServerMode ? "0.0.0.0" : "localhost";
  return {JoinHostPort(host, PortText(DBPort)), JoinHostPort(host, PortText(DBPort + 1)),
          JoinHostPort(host, PortText(DBPort + 2))};
}

std::string ConfigWeb::LogAddr() const {
  if (LogPort == -1) return "";
  // DockerMode opens the log page to other hosts; ServerMode has no effect here, unlike for the
  // dashboard and the database viewers.
  std::string host = Root != nullptr && Root->DockerMode ? "0.0.0.0" : "localhost";
  return JoinHostPort(host, PortText(LogPort));
}

std::string ConfigWeb::REPLAddr() const {
  // Both the REPL switch and a port are needed, and they live in the Debug section, which is
  // reached only through Root.
  if (Root == nullptr || !Root->Debug.REPL || Root->Debug.REPLWeb == -1) return "";
  std::string host = Root->DockerMode ? "0.0.0.0" : "localhost";
  return JoinHostPort(host, PortText(Root->Debug.REPLWeb));
}

base::Result<std::vector<std::string>> ConfigDebug::DbgAddrs() const {
  // An empty DBGAddr is not replaced by the default; it fails in SplitHostPort for want of a port.
  std::string address = DBGAddr == "1" ? std::string(kDefaultDbgAddr) : DBGAddr;
  auto [host, port_text] = TRY(SplitHostPort(address));
  // The web and SSH front-ends take the two ports after the feed's.
  const int port = TRY(PortWithRoomAfter(address, port_text, 2));
  // The first entry is the address as configured, and DockerMode does not alter the hosts. The
  // default gives ports 6831, 6832 and 6833.
  return std::vector<std::string>{address, JoinHostPort(host, PortText(port + 1)),
                                  JoinHostPort(host, PortText(port + 2))};
}

base::Result<std::string> ConfigDebug::DbgAddrListen() const {
  std::string address = DBGAddr == "1" ? std::string(kDefaultDbgAddr) : DBGAddr;
  auto [host, port] = TRY(SplitHostPort(address));
  // Only the host changes; the port is passed on as text, without the range check DbgAddrs makes.
  if (Root != nullptr && Root->DockerMode) host = "0.0.0.0";
  return JoinHostPort(host, port);
}

}  // namespace vantic::shared
