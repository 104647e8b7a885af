#pragma once
// The application's configuration: the framework's tree (`AI`, `Agent`,
// `Web`, `TUI`, `Tools`, `Debug`) with the sections `Larimo`, `Hushpost` and
// `Pagloom`, their defaults, and loading the user's KDL file over them.
//
//   bot::Config cfg = bot::ConfigDefault();
//   bot::LoadedConfig loaded = TRY(bot::LoadConfigFile(path, cfg));
//   if (loaded.created) std::printf("Creating config file: %s\n", path.c_str());
//   cfg = std::move(loaded.config);
//   cfg.Larimo.OrientingMoveThreshold;  // 0.8f unless the file sets another non-zero
//
// A Config is copied as a value; the framework's Root links follow the copy.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/record/record.h"
#include "vantic/shared/config.h"

namespace bot {

// The agent's own settings and the user's browser.
struct ConfigRimo {
  std::chrono::nanoseconds HeartbeatFreq{0};
  std::chrono::nanoseconds SessionTimeout{0};
  int MinPromptLen = 0;
  float OrientingMoveThreshold = 0;
  std::string UserBrowserAddr;
  std::string AppCdpPort;
  bool SeparateJSEnv = false;

  // The port of UserBrowserAddr; -1 when it is not host and a port up to
  // vantic::shared::kMaxPort.
  int CdpPort() const;

  LARIMO_RECORD(
      ConfigRimo, "bot.ConfigRimo",
      LARIMO_FIELD(HeartbeatFreq, R"(kdl:"HeartbeatFreq" doc:"Period of the heartbeat.")"),
      LARIMO_FIELD(SessionTimeout,
                   R"(kdl:"SessionTimeout" doc:"Idle time after which the session ends.")"),
      LARIMO_FIELD(MinPromptLen,
                   R"(kdl:"MinPromptLen" doc:"Shortest prompt accepted, unless it is a number.")"),
      LARIMO_FIELD(
          OrientingMoveThreshold,
          R"(kdl:"OrientingMoveThreshold" doc:"Certainty from which an orienting move is accepted.")"),
      LARIMO_FIELD(UserBrowserAddr,
                   R"(kdl:"UserBrowserAddr" doc:"DevTools address of your own browser.")"),
      LARIMO_FIELD(AppCdpPort,
                   R"(kdl:"AppCdpPort" doc:"DevTools port of the browser with the app window.")"),
      LARIMO_FIELD(
          SeparateJSEnv,
          R"(kdl:"SeparateJSEnv" doc:"Evaluate scripts in an execution context of their own.")"))
};

// What every scheduled workflow has.
struct ConfigWorkflow {
  std::chrono::nanoseconds Frequency{0};
  bool Disabled = false;
  std::chrono::nanoseconds Timeout{0};

  LARIMO_RECORD(ConfigWorkflow, "bot.ConfigWorkflow",
                LARIMO_FIELD(Frequency, R"(kdl:"Frequency" doc:"Time between two runs.")"),
                LARIMO_FIELD(Disabled, R"(kdl:"Disabled" doc:"Switch the workflow off.")"),
                LARIMO_FIELD(Timeout, R"(kdl:"Timeout" doc:"A run going this long is stopped.")"))
};

struct ConfigHushpost : ConfigWorkflow {
  std::string Instance;
  std::string AccessToken;
  int FetchBuffer = 0;
  bool DryRun = false;
  float MuteThreshold = 0;

  LARIMO_RECORD(
      ConfigHushpost, "bot.ConfigHushpost", LARIMO_EMBED(ConfigWorkflow),
      LARIMO_FIELD(Instance, R"(kdl:"Instance" doc:"Base URL of the Mastodon instance.")"),
      LARIMO_FIELD(
          AccessToken,
          R"(kdl:"AccessToken" doc:"Mastodon access token; empty: HUSHPOST_ACCESS_TOKEN.")"),
      LARIMO_FIELD(FetchBuffer,
                   R"(kdl:"FetchBuffer" doc:"Home-timeline statuses per run, at most 40.")"),
      LARIMO_FIELD(DryRun, R"(kdl:"DryRun" doc:"Log the mutes without making them.")"),
      LARIMO_FIELD(MuteThreshold,
                   R"(kdl:"MuteThreshold" doc:"Certainty from which an author is muted.")"))
};

struct ConfigPagloom {
  bool Disabled = false;
  std::chrono::nanoseconds Timeout{0};
  bool ForceExistingPagloom = false;
  bool InheritTemplate = false;
  bool PreviewReuse = false;
  bool PreviewAutoAccept = false;
  std::string DefaultTemplate;
  std::chrono::nanoseconds MatchCheckInterval{0};
  vantic::shared::PromptConfig Identifying;
  vantic::shared::PromptConfig Structuring;
  vantic::shared::PromptConfig Merging;
  vantic::shared::PromptConfig Preview;
  vantic::shared::PromptConfig Transformation;
  vantic::shared::PromptConfig Feed;
  std::chrono::nanoseconds FeedRefreshFrequency{0};
  int MissingQueryOptionalScore = 0;
  int MissingQueryTolerance = 0;
  int QueriesPerPageMin = 0;
  int QueriesPerPageMax = 0;
  bool DisableGeneration = false;
  int Concurrency = 0;
  bool SourceDomDisable = false;
  std::chrono::nanoseconds SourceDomDebounce{0};
  std::string RenderBrowserAddr;
  bool DetachUlvaneBrowser = false;
  std::string HTTPAddr;
  bool FocusAfterGen = false;
  std::string RssUploadCmd;
  bool RssDisable = false;
  bool RssSkipOnStartup = false;
  // Run time only: caches filled on first use.
  std::string HttpAddrPublicCache;
  std::string RenderBrowserCmd;

  // HTTPAddr, with a host of "0.0.0.0" replaced by the machine's first
  // global IPv4 address ("127.0.0.1" when it has none); kept after the
  // first call.
  std::string HTTPAddrPublic();

  LARIMO_RECORD(
      ConfigPagloom, "bot.ConfigPagloom",
      LARIMO_FIELD(Disabled, R"(kdl:"Disabled" doc:"Switch the workflow off.")"),
      LARIMO_FIELD(Timeout, R"(kdl:"Timeout" doc:"Time limit of the engine.")"),
      LARIMO_FIELD(ForceExistingPagloom,
                   R"(kdl:"ForceExistingPagloom" doc:"Ignore template URL matching.")"),
      LARIMO_FIELD(InheritTemplate,
                   R"(kdl:"InheritTemplate" doc:"The same site uses the previous template.")"),
      LARIMO_FIELD(PreviewReuse,
                   R"(kdl:"PreviewReuse" doc:"Use a related preview as the template.")"),
      LARIMO_FIELD(PreviewAutoAccept,
                   R"(kdl:"PreviewAutoAccept" doc:"Accept generated previews without asking.")"),
      LARIMO_FIELD(DefaultTemplate, R"(kdl:"DefaultTemplate" doc:"The default template page.")"),
      LARIMO_FIELD(MatchCheckInterval,
                   R"(kdl:"MatchCheckInterval" doc:"Interval of the page-matching checks.")"),
      LARIMO_FIELD(Identifying,
                   R"(kdl:"Identifying" doc:"AI settings of content identification.")"),
      LARIMO_FIELD(Structuring, R"(kdl:"Structuring" doc:"AI settings of structuring.")"),
      LARIMO_FIELD(Merging, R"(kdl:"Merging" doc:"AI settings of merging.")"),
      LARIMO_FIELD(Preview, R"(kdl:"Preview" doc:"AI settings of the preview.")"),
      LARIMO_FIELD(Transformation, R"(kdl:"Transformation" doc:"AI settings of transformation.")"),
      LARIMO_FIELD(Feed, R"(kdl:"Feed" doc:"AI settings of the feed.")"),
      LARIMO_FIELD(FeedRefreshFrequency,
                   R"(kdl:"FeedRefreshFrequency" doc:"Default refresh frequency of new feeds.")"),
      LARIMO_FIELD(MissingQueryOptionalScore,
                   R"(kdl:"MissingQueryOptionalScore" doc:"Queries scored below may be missing.")"),
      LARIMO_FIELD(MissingQueryTolerance,
                   R"(kdl:"MissingQueryTolerance" doc:"This many queries may be missing.")"),
      LARIMO_FIELD(QueriesPerPageMin,
                   R"(kdl:"QueriesPerPageMin" doc:"Fewest content queries per page.")"),
      LARIMO_FIELD(QueriesPerPageMax,
                   R"(kdl:"QueriesPerPageMax" doc:"Most content queries per page.")"),
      LARIMO_FIELD(DisableGeneration,
                   R"(kdl:"DisableGeneration" doc:"Pages do not enter the LLM steps.")"),
      LARIMO_FIELD(Concurrency, R"(kdl:"Concurrency" doc:"Parallel generation workers.")"),
      LARIMO_FIELD(SourceDomDisable,
                   R"(kdl:"SourceDomDisable" doc:"No live updates of the page-source view.")"),
      LARIMO_FIELD(SourceDomDebounce,
                   R"(kdl:"SourceDomDebounce" doc:"Shortest interval between such updates.")"),
      LARIMO_FIELD(RenderBrowserAddr,
                   R"(kdl:"RenderBrowserAddr" doc:"DevTools address of the render browser.")"),
      LARIMO_FIELD(DetachUlvaneBrowser,
                   R"(kdl:"DetachUlvaneBrowser" doc:"Start the render browser detached.")"),
      LARIMO_FIELD(HTTPAddr, R"(kdl:"HTTPAddr" doc:"Listening address of the Pagloom server.")"),
      LARIMO_FIELD(FocusAfterGen,
                   R"(kdl:"FocusAfterGen" doc:"Focus a page's tab after generation.")"),
      LARIMO_FIELD(RssUploadCmd,
                   R"(kdl:"RssUploadCmd" doc:"Shell command run for every generated feed.")"),
      LARIMO_FIELD(RssDisable, R"(kdl:"RssDisable" doc:"No feed tab and no feed refresh.")"),
      LARIMO_FIELD(RssSkipOnStartup,
                   R"(kdl:"RssSkipOnStartup" doc:"Wait one period before the first refresh.")"),
      LARIMO_FIELD(HttpAddrPublicCache, R"(kdl:"-" json:"-")"),
      LARIMO_FIELD(RenderBrowserCmd, R"(kdl:"-" json:"-")"))

 private:
  // HTTPAddrPublic fills the cache once; handlers of several threads ask.
  std::shared_ptr<std::mutex> cache_mu_ = std::make_shared<std::mutex>();
};

struct Config : vantic::shared::Config {
  ConfigRimo Larimo;
  ConfigHushpost Hushpost;
  ConfigPagloom Pagloom;

  // The framework's part copied with its Clone, the sections as values.
  Config Clone() const;

  LARIMO_RECORD(Config, "bot.Config", LARIMO_EMBED(vantic::shared::Config),
                LARIMO_FIELD(Larimo, R"(kdl:"Larimo" doc:"The agent and your browser.")"),
                LARIMO_FIELD(Hushpost, R"(kdl:"Hushpost" doc:"The Mastodon muting workflow.")"),
                LARIMO_FIELD(Pagloom, R"(kdl:"Pagloom" doc:"The content extraction workflow.")"))
};

// Every default of the framework's sections and the application's.
Config ConfigDefault();

// The built-in configuration template written on first run: the
// framework's commented template with the application's sections.
std::string ConfigTemplate();

// Mode of the configuration file: it holds API keys and tokens.
inline constexpr int kConfigFileMode = 0600;
// The configuration file is read whole; anything larger is refused.
inline constexpr size_t kConfigFileMaxBytes = 4 << 20;

struct LoadedConfig {
  Config config;
  bool created = false;  // the template was written because the file was missing
};

// Reads the KDL file at `path` over `defaults` (every non-zero value of the
// file replaces the default). A missing file is first created from
// ConfigTemplate with kConfigFileMode, its directory with 0700. A file
// that does not parse, or names unknown settings, fails with the file's
// path and the position, and is left as it is. `File` is set to `path`.
base::Result<LoadedConfig> LoadConfigFile(const std::string& path, const Config& defaults);

// LoadConfigFile for readers of a configuration that never create one: a
// missing file is nullopt.
base::Result<std::optional<Config>> ReadConfigFile(const std::string& path, const Config& defaults);

// The whole configuration as a KDL document laid out like the file (runtime
// values left out), checked to read back.
base::Result<std::string> ConfigKdl(const Config& cfg);

// Replaces the file at `path` with ConfigKdl(cfg), mode kConfigFileMode,
// atomically (a temporary file in the same directory renamed over it): a
// failure leaves the old file as it was.
base::Result<void> SaveConfigFile(const std::string& path, const Config& cfg);

// Parses a configuration document over `defaults`; the file-free part of
// LoadConfigFile. The agent id names the agent's files, so the merged
// Agent.ID may not be empty or hold "/", "\" or "..".
base::Result<Config> ParseConfig(std::string_view text, const Config& defaults);

}  // namespace bot
