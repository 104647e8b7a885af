#pragma once
// The agent framework's configuration: one record tree whose sections are
// the top-level nodes of the KDL configuration document. Every field is
// described once (KDL name, run-time fields marked `kdl:"-"`, omitempty,
// documentation), and the dump, the formatter's name map, the reader and
// the merge over defaults (kdl_config.h) read those descriptions.
//
//   vantic::shared::Config cfg = vantic::shared::DefaultConfig();
//   cfg.Web.Addr = "127.0.0.1:14854";
//   cfg.ServerMode = true;
//   cfg.Web.AddrListen();  // "0.0.0.0:14854"
//   cfg.Agent.LogPath(false);  // "tmp/logs/.jsonl" until ID is set
//
// The `Root` links of `Web`, `TUI` and `Debug` always point at the Config
// that holds them: copying or moving a Config re-points them at the copy.
#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/record/record.h"
#include "base/slog/level.h"
#include "morvex/pkg/machine/mutation.h"

namespace vantic::shared {

struct Config;

// One LLM provider entry; the OpenAI-compatible and Gemini entries embed it.
struct ConfigAICommon {
  std::string Model;
  std::string Key;
  bool Disabled = false;
  std::string Name;
  int Retries = 0;
  std::vector<std::string> Tags;
  int Priority = 0;
  std::chrono::nanoseconds FallbackTimeout{0};
  int Concurrency = 0;
  std::string URL;
  // Run time only.
  std::chrono::system_clock::time_point DisabledUntil;
  std::string API;
  int Calls = 0;

  // Usable now: not disabled, with a key, and not inside a fallback pause.
  bool IsEnabled() const;
  bool IsEnabledAt(std::chrono::system_clock::time_point now) const;
  // The entry for logs and "%v": the key is never printed, only whether
  // one is set.
  void FormatTo(std::string& out, base::FormatSpec spec) const;

  LARIMO_RECORD(
      ConfigAICommon, "shared.ConfigAICommon",
      LARIMO_FIELD(Model, R"(kdl:"Model" doc:"Model name sent to the provider.")"),
      LARIMO_FIELD(Key, R"(kdl:"Key" doc:"API key; an entry without a key is never used.")"),
      LARIMO_FIELD(Disabled, R"(kdl:"Disabled" doc:"Switch this entry off.")"),
      LARIMO_FIELD(Name, R"(kdl:"Name,omitempty" doc:"Display name of the entry.")"),
      LARIMO_FIELD(Retries, R"(kdl:"Retries,omitempty" doc:"Attempts per call (default 3).")"),
      LARIMO_FIELD(Tags, R"(kdl:"Tags,omitempty" doc:"Tags that prompts select providers by.")"),
      LARIMO_FIELD(Priority,
                   R"(kdl:"Priority,omitempty" doc:"Higher priorities are tried first.")"),
      LARIMO_FIELD(
          FallbackTimeout,
          R"(kdl:"FallbackTimeout,omitempty" doc:"How long a failed entry stays disabled (default 1h).")"),
      LARIMO_FIELD(Concurrency,
                   R"(kdl:"Concurrency,omitempty" doc:"Concurrency of the provider.")"),
      LARIMO_FIELD(
          URL,
          R"(kdl:"URL,omitempty" doc:"Base URL of an OpenAI-compatible endpoint; empty means the standard one.")"),
      LARIMO_FIELD(DisabledUntil, R"(kdl:"-" json:"-")"), LARIMO_FIELD(API, R"(kdl:"-")"),
      LARIMO_FIELD(Calls, R"(kdl:"-")"))
};

struct ConfigAIOpenAI : ConfigAICommon {
  bool NoEnforceSchema = false;

  LARIMO_RECORD(
      ConfigAIOpenAI, "shared.ConfigAIOpenAI", LARIMO_EMBED(ConfigAICommon),
      LARIMO_FIELD(
          NoEnforceSchema,
          R"(kdl:"NoEnforceSchema" doc:"Do not switch the client into JSON-schema mode.")"))
};

struct ConfigAIGemini : ConfigAICommon {
  bool NoEnforceSchema = false;

  LARIMO_RECORD(
      ConfigAIGemini, "shared.ConfigAIGemini", LARIMO_EMBED(ConfigAICommon),
      LARIMO_FIELD(
          NoEnforceSchema,
          R"(kdl:"NoEnforceSchema" doc:"Do not switch the client into JSON-schema mode.")"))
};

struct ConfigAI {
  std::vector<ConfigAIOpenAI> OpenAI;
  std::vector<ConfigAIGemini> Gemini;
  int ReqLimit = 0;

  LARIMO_RECORD(
      ConfigAI, "shared.ConfigAI",
      LARIMO_FIELD(OpenAI,
                   R"(kdl:"OpenAI,multiple" doc:"OpenAI-compatible chat-completion providers.")"),
      LARIMO_FIELD(Gemini, R"(kdl:"Gemini,multiple" doc:"Google Gemini providers.")"),
      LARIMO_FIELD(ReqLimit, R"(kdl:"ReqLimit" doc:"Cap on LLM requests; 0 means no cap.")"))
};

struct ConfigAgentLog {
  std::string File;
  bool Prompts = false;
  bool FwdErrState = true;
  bool FwdWarnState = true;
  morvex::machine::LogLevel MachLevel;
  bool MachPrint = false;
  base::slog::Level Level = base::slog::kLevelInfo;
  bool AI = false;

  LARIMO_RECORD(
      ConfigAgentLog, "shared.ConfigAgentLog",
      LARIMO_FIELD(File, R"(kdl:"File" doc:"Log file path; empty means <Dir>/logs/<ID>.jsonl.")"),
      LARIMO_FIELD(Prompts,
                   R"(kdl:"Prompts" doc:"Add prompt texts and results to the LLM log lines.")"),
      LARIMO_FIELD(FwdErrState, R"(kdl:"FwdErrState" doc:"Logged errors also activate ErrLog.")"),
      LARIMO_FIELD(FwdWarnState,
                   R"(kdl:"FwdWarnState" doc:"Logged warnings also activate WarnLog.")"),
      LARIMO_FIELD(MachLevel, R"(kdl:"MachLevel" doc:"Log level of the agent machine (0-5).")"),
      LARIMO_FIELD(MachPrint, R"(kdl:"MachPrint" doc:"Print the machine log to standard output.")"),
      LARIMO_FIELD(Level,
                   R"(kdl:"Level" doc:"Level of the JSON log: DEBUG, INFO, WARN or ERROR.")"),
      LARIMO_FIELD(AI, R"(kdl:"AI" doc:"Hand the agent's logger to the LLM clients.")"))
};

struct ConfigAgentHistory {
  std::string Backend = "memory";
  int Max = 1000000;

  LARIMO_RECORD(
      ConfigAgentHistory, "shared.ConfigAgentHistory",
      LARIMO_FIELD(
          Backend,
          R"(kdl:"Backend" doc:"Store of the transition history: memory, sqlite or bbolt.")"),
      LARIMO_FIELD(Max, R"(kdl:"Max" doc:"Most history records kept.")"))
};

struct ConfigAgent {
  std::string ID;
  std::string Label;
  std::string Dir = "./tmp";
  std::string Intro;
  std::string IntroDash;
  std::string Footer;
  ConfigAgentLog Log;
  ConfigAgentHistory History;

  // Dir made absolute with every space escaped by a backslash; Dir itself
  // when it cannot be made absolute.
  std::string DirPath() const;
  // Log.File, else Dir/logs/<ID>.jsonl; absolute when `abs`; spaces escaped.
  std::string LogPath(bool abs) const;

  LARIMO_RECORD(
      ConfigAgent, "shared.ConfigAgent",
      LARIMO_FIELD(ID, R"(kdl:"ID" doc:"Agent ID: the machine ID and the stem of its files.")"),
      LARIMO_FIELD(Label, R"(kdl:"Label" doc:"Display name.")"),
      LARIMO_FIELD(Dir, R"(kdl:"Dir" doc:"Data directory of the agent.")"),
      LARIMO_FIELD(Intro, R"(kdl:"Intro" doc:"Introduction text, plain.")"),
      LARIMO_FIELD(IntroDash, R"(kdl:"IntroDash" doc:"Introduction for the dashboard, HTML.")"),
      LARIMO_FIELD(Footer, R"(kdl:"Footer" doc:"Footer of the web dashboard, HTML.")"),
      LARIMO_FIELD(Log, R"(kdl:"Log" doc:"Logging.")"),
      LARIMO_FIELD(History, R"(kdl:"History" doc:"Transition history.")"))
};

struct ConfigWeb {
  Config* Root = nullptr;  // the owning configuration; not owned
  std::string Addr = "127.0.0.1:12854";
  int DBPort = -1;
  int LogPort = 12858;

  // Addr, its host "0.0.0.0" under ServerMode; empty when not host:port.
  std::string AddrListen() const;
  // AddrListen's host with its port + 1; empty when that fails.
  std::string AddrAgent() const;
  std::string DashURL() const;
  std::string AgentURL() const;
  // Base, agent and history database viewers; three empty strings when off.
  std::vector<std::string> DBAddrs() const;
  std::vector<std::string> DBAddrsListen() const;
  std::string LogAddr() const;
  std::string REPLAddr() const;

  LARIMO_RECORD(
      ConfigWeb, "shared.ConfigWeb", LARIMO_FIELD(Root, R"(kdl:"-" json:"-")"),
      LARIMO_FIELD(Addr, R"(kdl:"Addr" doc:"host:port of the dashboard; -1 switches it off.")"),
      LARIMO_FIELD(
          DBPort,
          R"(kdl:"DBPort" doc:"First of three ports of the SQLite web viewers; -1 switches them off.")"),
      LARIMO_FIELD(LogPort, R"(kdl:"LogPort" doc:"Port of the log page; -1 switches it off.")"))
};

struct ConfigTUI {
  Config* Root = nullptr;  // the owning configuration; not owned
  std::string Host = "localhost";
  int PortSSH = 12868;
  std::string WebHost;
  int PortWeb = 12878;
  int ClockRange = 10;

  LARIMO_RECORD(
      ConfigTUI, "shared.ConfigTUI", LARIMO_FIELD(Root, R"(kdl:"-" json:"-")"),
      LARIMO_FIELD(Host,
                   R"(kdl:"Host" doc:"Host of the terminal UI's SSH server and web mirror.")"),
      LARIMO_FIELD(PortSSH,
                   R"(kdl:"PortSSH" doc:"SSH port of the terminal UI; -1 switches it off.")"),
      LARIMO_FIELD(WebHost, R"(kdl:"WebHost" doc:"Host name of the terminal UI's web mirror.")"),
      LARIMO_FIELD(
          PortWeb,
          R"(kdl:"PortWeb" doc:"Port of the terminal UI's web mirror; -1 switches it off.")"),
      LARIMO_FIELD(
          ClockRange,
          R"(kdl:"ClockRange" doc:"Latest history records the clock view reads (at most 100).")"))
};

struct ConfigSearXNG {
  std::string Port = "7452";
  std::string URL;

  LARIMO_RECORD(ConfigSearXNG, "shared.ConfigSearXNG",
                LARIMO_FIELD(Port, R"(kdl:"Port" doc:"Port of the SearXNG server.")"),
                LARIMO_FIELD(URL, R"(kdl:"URL" doc:"URL of the SearXNG server.")"))
};

struct ConfigTools {
  ConfigSearXNG SearXNG;

  LARIMO_RECORD(ConfigTools, "shared.ConfigTools",
                LARIMO_FIELD(SearXNG, R"(kdl:"SearXNG" doc:"SearXNG metasearch.")"))
};

struct ConfigDebug {
  Config* Root = nullptr;  // the owning configuration; not owned
  std::vector<std::string> Story;
  bool Mock = false;
  std::string ProfilerAddr;
  bool Verbose = false;
  bool VerboseSQL = false;
  bool ValFiles = false;
  bool REPL = false;
  std::string DBGAddr;
  bool DBGEmbed = false;
  bool DBGEmbedWeb = false;
  int REPLWeb = -1;
  std::vector<std::string> DBGAddrsFwd;

  // The debugger's feed, web and SSH addresses ("1" is 127.0.0.1:6831): the
  // feed's port and the next two; an error when the address does not split
  // or those three are not all ports.
  base::Result<std::vector<std::string>> DbgAddrs() const;
  // The feed address, its host "0.0.0.0" under DockerMode.
  base::Result<std::string> DbgAddrListen() const;

  LARIMO_RECORD(
      ConfigDebug, "shared.ConfigDebug", LARIMO_FIELD(Root, R"(kdl:"-" json:"-")"),
      LARIMO_FIELD(
          Story, R"(kdl:"Story" doc:"Display extra info about these stories in the machine log.")"),
      LARIMO_FIELD(Mock, R"(kdl:"Mock" doc:"Mock switch.")"),
      LARIMO_FIELD(ProfilerAddr,
                   R"(kdl:"ProfilerAddr" doc:"Listen address of the profiling server.")"),
      LARIMO_FIELD(Verbose, R"(kdl:"Verbose" doc:"Verbose debug messages and trace log lines.")"),
      LARIMO_FIELD(VerboseSQL,
                   R"(kdl:"VerboseSQL" doc:"Verbose SQL logging of the transition history.")"),
      LARIMO_FIELD(ValFiles, R"(kdl:"ValFiles" doc:"Write value files.")"),
      LARIMO_FIELD(REPL, R"(kdl:"REPL" doc:"Start the REPL endpoint.")"),
      LARIMO_FIELD(
          DBGAddr,
          R"(kdl:"DBGAddr" doc:"host:port of the debugger's telemetry feed; 1 is the default.")"),
      LARIMO_FIELD(DBGEmbed, R"(kdl:"DBGEmbed" doc:"Run the embedded debugger.")"),
      LARIMO_FIELD(DBGEmbedWeb,
                   R"(kdl:"DBGEmbedWeb" doc:"Give the embedded debugger its web front-end.")"),
      LARIMO_FIELD(REPLWeb, R"(kdl:"REPLWeb" doc:"Port of the web REPL; -1 switches it off.")"),
      LARIMO_FIELD(
          DBGAddrsFwd,
          R"(kdl:"DBGAddrsFwd" doc:"Further debugger addresses to forward telemetry to.")"))
};

struct Config {
  ConfigAI AI;
  ConfigAgent Agent;
  ConfigWeb Web;
  ConfigTUI TUI;
  ConfigTools Tools;
  ConfigDebug Debug;
  // Run time only.
  std::string File;
  bool ProdBuild = false;
  bool ServerMode = false;
  bool DockerMode = false;
  std::string SessionID;

  Config() { RepointRoots(); }
  Config(const Config& other);
  Config(Config&& other) noexcept;
  Config& operator=(const Config& other);
  Config& operator=(Config&& other) noexcept;

  // A copy whose Root links point at the copy.
  Config Clone() const { return *this; }
  // The framework's settings as dotenv text (dotenv.cpp).
  std::string DotEnv() const;

  LARIMO_RECORD(
      Config, "shared.Config",
      LARIMO_FIELD(AI, R"(kdl:"AI" doc:"LLM providers and the request limit.")"),
      LARIMO_FIELD(Agent, R"(kdl:"Agent" doc:"Identity, texts, directory, logging and history.")"),
      LARIMO_FIELD(Web, R"(kdl:"Web" doc:"Dashboard, database viewers and log page.")"),
      LARIMO_FIELD(TUI, R"(kdl:"TUI" doc:"Terminal UI over SSH and its web mirror.")"),
      LARIMO_FIELD(Tools, R"(kdl:"Tools" doc:"Settings of external tools.")"),
      LARIMO_FIELD(Debug, R"(kdl:"Debug" doc:"Debugging switches and addresses.")"),
      LARIMO_FIELD(File, R"(kdl:"-")"), LARIMO_FIELD(ProdBuild, R"(kdl:"-")"),
      LARIMO_FIELD(ServerMode, R"(kdl:"-")"), LARIMO_FIELD(DockerMode, R"(kdl:"-")"),
      LARIMO_FIELD(SessionID, R"(kdl:"-")"))

 private:
  void RepointRoots() { Web.Root = TUI.Root = Debug.Root = this; }
};

// Per-prompt LLM settings, for the application's sections.
struct PromptConfig {
  std::string ModelTag;
  std::string ModelSortTag;
  std::string Reasoning;
  int MaxTries = 0;
  int Concurrency = 0;

  LARIMO_RECORD(PromptConfig, "shared.PromptConfig",
                LARIMO_FIELD(ModelTag, R"(kdl:"ModelTag,omitempty")"),
                LARIMO_FIELD(ModelSortTag, R"(kdl:"ModelSortTag,omitempty")"),
                LARIMO_FIELD(Reasoning, R"(kdl:"Reasoning,omitempty")"),
                LARIMO_FIELD(MaxTries, R"(kdl:"MaxTries,omitempty")"),
                LARIMO_FIELD(Concurrency, R"(kdl:"Concurrency,omitempty")"))
};

// The framework's defaults (the application sets its own ID and Dir).
Config DefaultConfig();

// The running program's path: in full when `abs` or when its file name
// begins with "__", else "./" and the file name with spaces escaped; empty
// when it cannot be found.
std::string BinaryPath(bool abs);

// Splits "host:port" ("[::1]:80" for IPv6); an error when it is not one.
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
std::string JoinHostPort(std::string_view host, std::string_view port);

// The highest TCP port.
inline constexpr int kMaxPort = 65535;
// The port text of `address` as a number from 0 to kMaxPort - `ports_after`,
// so that the `ports_after` ports that follow it, which services beside it
// take, are ports too; an error naming the address otherwise.
base::Result<int> PortWithRoomAfter(std::string_view address, std::string_view port,
                                    int ports_after);

// The debugger's default feed address, for DBGAddr "1".
inline constexpr std::string_view kDefaultDbgAddr = "127.0.0.1:6831";

}  // namespace vantic::shared
