/*
 * Checks the values that the configuration derives: addresses and paths, whether a provider is
 * enabled, the root pointers of copies, the program's path and the splitting of host and port. The
 * address test is a table in which each case changes a default configuration and reads back one
 * string. Web, Debug and TUI hold a pointer to the Config they belong to, through which modes such
 * as ServerMode affect their addresses; the copy test guards that link.
 */
#include "vantic/shared/config.h"

#include <gtest/gtest.h>

#include "base/errors/error.h"

namespace vantic::shared {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Config, AddressesFollowPortsAndModes) {
  // `set` and `get` are plain function pointers, so the lambdas in the table can't capture
  // anything.
  struct Case {
    const char* name;
    void (*set)(Config&);
    std::string (*get)(const Config&);
    std::string want;
  };
  const Case cases[] = {
      {"listen", [](Config&) {}, [](const Config& c) { return c.Web.AddrListen(); },
       "127.0.0.1:12854"},
      {"listen off", [](Config& c) { c.Web.Addr = "-1"; },
       [](const Config& c) { return c.Web.AddrListen(); }, ""},
      {"agent off", [](Config& c) { c.Web.Addr = "-1"; },
       [](const Config& c) { return c.Web.AddrAgent(); }, ""},
      {"dash off", [](Config& c) { c.Web.Addr = "-1"; },
       [](const Config& c) { return c.Web.DashURL(); }, "http://-1"},
      {"agent", [](Config&) {}, [](const Config& c) { return c.Web.AddrAgent(); },
       "127.0.0.1:12855"},
      {"agent url", [](Config&) {}, [](const Config& c) { return c.Web.AgentURL(); },
       "http://127.0.0.1:12854/agent"},
      {"server listen", [](Config& c) { c.ServerMode = true; },
       [](const Config& c) { return c.Web.AddrListen(); }, "0.0.0.0:12854"},
      {"server agent", [](Config& c) { c.ServerMode = true; },
       [](const Config& c) { return c.Web.AddrAgent(); }, "0.0.0.0:12855"},
      {"server db", [](Config& c) { c.ServerMode = true, c.Web.DBPort = 14180; },
       [](const Config& c) { return c.Web.DBAddrsListen()[2]; }, "0.0.0.0:14182"},
      {"server log", [](Config& c) { c.ServerMode = true; },
       [](const Config& c) { return c.Web.LogAddr(); }, "localhost:12858"},
      {"server repl",
       [](Config& c) { c.ServerMode = true, c.Debug.REPL = true, c.Debug.REPLWeb = 14179; },
       [](const Config& c) { return c.Web.REPLAddr(); }, "localhost:14179"},
      {"docker repl",
       [](Config& c) { c.DockerMode = true, c.Debug.REPL = true, c.Debug.REPLWeb = 14179; },
       [](const Config& c) { return c.Web.REPLAddr(); }, "0.0.0.0:14179"},
      {"repl off", [](Config& c) { c.Debug.REPL = true; },
       [](const Config& c) { return c.Web.REPLAddr(); }, ""},
      {"docker log", [](Config& c) { c.DockerMode = true; },
       [](const Config& c) { return c.Web.LogAddr(); }, "0.0.0.0:12858"},
      {"log off", [](Config& c) { c.Web.LogPort = -1; },
       [](const Config& c) { return c.Web.LogAddr(); }, ""},
      {"db", [](Config& c) { c.Web.DBPort = 14180; },
       [](const Config& c) { return c.Web.DBAddrs()[0] + " " + c.Web.DBAddrs()[2]; },
       "localhost:14180 localhost:14182"},
      {"db off", [](Config&) {},
       [](const Config& c) {
         // The joined text is empty only if all six addresses are.
         return c.Web.DBAddrs()[0] + c.Web.DBAddrs()[1] + c.Web.DBAddrs()[2] +
                c.Web.DBAddrsListen()[0] + c.Web.DBAddrsListen()[1] + c.Web.DBAddrsListen()[2];
       },
       ""},
      {"dbg default", [](Config& c) { c.Debug.DBGAddr = "1"; },
       [](const Config& c) {
         std::vector<std::string> a = MUST(c.Debug.DbgAddrs());
         return a[0] + " " + a[1] + " " + a[2];
       },
       "127.0.0.1:6831 127.0.0.1:6832 127.0.0.1:6833"},
      {"dbg docker", [](Config& c) { c.Debug.DBGAddr = "127.0.0.1:14170", c.DockerMode = true; },
       [](const Config& c) { return MUST(c.Debug.DbgAddrListen()); }, "0.0.0.0:14170"},
      {"dbg empty", [](Config&) {},
       [](const Config& c) { return std::string(c.Debug.DbgAddrs().ok() ? "ok" : "error"); },
       "error"},
      {"dbg bad port", [](Config& c) { c.Debug.DBGAddr = "h:x"; },
       [](const Config& c) { return std::string(c.Debug.DbgAddrs().ok() ? "ok" : "error"); },
       "error"},
      {"dbg last feed port", [](Config& c) { c.Debug.DBGAddr = "127.0.0.1:65533"; },
       [](const Config& c) { return MUST(c.Debug.DbgAddrs())[2]; }, "127.0.0.1:65535"},
      {"dbg front-ends past the last port", [](Config& c) { c.Debug.DBGAddr = "h:65534"; },
       [](const Config& c) { return std::string(c.Debug.DbgAddrs().ok() ? "ok" : "error"); },
       "error"},
      {"dbg port past int", [](Config& c) { c.Debug.DBGAddr = "h:2147483647"; },
       [](const Config& c) { return std::string(c.Debug.DbgAddrs().ok() ? "ok" : "error"); },
       "error"},
      {"dbg negative port", [](Config& c) { c.Debug.DBGAddr = "h:-2"; },
       [](const Config& c) { return std::string(c.Debug.DbgAddrs().ok() ? "ok" : "error"); },
       "error"},
      {"ipv6", [](Config& c) { c.Web.Addr = "[::1]:80"; },
       [](const Config& c) { return c.Web.AddrAgent(); }, "[::1]:81"},
      {"agent on any port", [](Config& c) { c.Web.Addr = "127.0.0.1:0"; },
       [](const Config& c) { return c.Web.AddrAgent(); }, "127.0.0.1:0"},
      {"agent after the last port", [](Config& c) { c.Web.Addr = "127.0.0.1:65535"; },
       [](const Config& c) { return c.Web.AddrAgent(); }, ""},
      {"log path", [](Config& c) { c.Agent.ID = "rimo", c.Agent.Dir = "tmp-rimo"; },
       [](const Config& c) { return c.Agent.LogPath(false); }, "tmp-rimo/logs/rimo.jsonl"},
      {"log path default dir", [](Config& c) { c.Agent.ID = "rimo"; },
       [](const Config& c) { return c.Agent.LogPath(false); }, "tmp/logs/rimo.jsonl"},
      {"log path spaces", [](Config& c) { c.Agent.Log.File = "my logs/a b.jsonl"; },
       [](const Config& c) { return c.Agent.LogPath(false); }, "my\\ logs/a\\ b.jsonl"},
      {"dir path", [](Config& c) { c.Agent.Dir = "/srv/my dir/"; },
       [](const Config& c) { return c.Agent.DirPath(); }, "/srv/my\\ dir"},
  };
  for (const Case& c : cases) {
    // A new default configuration for each case keeps one case's settings out of the next.
    Config cfg = DefaultConfig();
    c.set(cfg);
    EXPECT_EQ(c.get(cfg), c.want) << c.name;
  }
}

TEST(Config, ProvidersAreEnabledOnlyWithAKeyAndOutsideTheirPause) {
  // The time is read once and handed to IsEnabledAt, so the case where the pause ends exactly now
  // is exact and doesn't depend on how fast the test runs.
  system_clock::time_point now = system_clock::now();
  struct Case {
    bool disabled;
    const char* key;
    system_clock::time_point until;
    bool want;
  };
  // A pause ending at `now` is already over, while one ending a second later still blocks. The
  // empty time point is the clock's epoch, long past, so it means no pause.
  const Case cases[] = {
      {false, "", {}, false},
      {true, "k", {}, false},
      {false, "k", {}, true},
      {false, "k", now, true},
      {false, "k", now - seconds(1), true},
      {false, "k", now + seconds(1), false},
  };
  for (const Case& c : cases) {
    ConfigAIOpenAI entry;
    entry.Disabled = c.disabled;
    entry.Key = c.key;
    entry.DisabledUntil = c.until;
    EXPECT_EQ(entry.IsEnabledAt(now), c.want) << c.key << " " << c.disabled;
  }
  ConfigAIGemini gemini;
  gemini.Key = "k";
  EXPECT_TRUE(gemini.IsEnabled());
}

TEST(Config, CopiesPointTheirRootsAtThemselves) {
  // A plain member-by-member copy would leave the clone's Root pointers at `cfg`, and its sections
  // would then read the wrong ServerMode. Only the clone is in server mode, so the two listen
  // addresses differ just when each section looks at its own Config. Assignment and construction
  // from a moved object have to set the pointers again too.
  Config cfg = DefaultConfig();
  Config clone = cfg.Clone();
  clone.ServerMode = true;
  EXPECT_EQ(clone.Web.Root, &clone);
  EXPECT_EQ(clone.Debug.Root, &clone);
  EXPECT_EQ(clone.TUI.Root, &clone);
  EXPECT_EQ(clone.Web.AddrListen(), "0.0.0.0:12854");
  EXPECT_EQ(cfg.Web.AddrListen(), "127.0.0.1:12854");
  Config assigned;
  assigned = clone;
  EXPECT_EQ(assigned.Web.Root, &assigned);
  Config moved = std::move(assigned);
  EXPECT_EQ(moved.Web.Root, &moved);
}

TEST(Config, BinaryPathNamesThisProgram) {
  std::string abs = BinaryPath(true);
  // The name is that of the test executable, so renaming that build target means changing it here.
  EXPECT_NE(abs.find("vantic_tests"), std::string::npos);
  EXPECT_EQ(abs[0], '/');
  EXPECT_EQ(BinaryPath(false), "./vantic_tests");
}

TEST(Config, SplitHostPortRejectsWhatIsNotHostAndPort) {
  // In order: no colon, empty text, too many colons without brackets, a bracketed host without a
  // port, and a bracket that is never closed.
  for (const char* bad : {"-1", "", "a:b:c", "[::1]", "[::1:80"}) {
    EXPECT_FALSE(SplitHostPort(bad).ok()) << bad;
  }
  // An empty host is accepted, and the port comes back as text.
  EXPECT_EQ(MUST(SplitHostPort(":80")).second, "80");
}

}  // namespace
}  // namespace vantic::shared
