#pragma once
// `Agent`: the application's agent, on the framework's LLM agent. It holds
// the shared configuration, the browser layer `Larimo`, the chat messages,
// the terminal UIs' name counter and the application store, and is the
// agent machine's main handler record.
//
//   auto [ctx, cancel] = base::WithCancel(base::Background());
//   auto cfg = std::make_shared<bot::Config>(bot::ConfigDefault());
//   std::shared_ptr<bot::Agent> agent = TRY(bot::NewAgent(ctx, cancel, cfg));
//   agent->Start();                       // adds Start
//   agent->Stop(ctx);                     // disposes of the machine and waits
//
// Threads: New and Init run on the start-up thread before the machine runs
// anything; handlers run on the machine's handler thread; tasks forked by
// them and accessors called from UI tasks meet it only through the locks
// below and mutations. Lock order: stories_ui_mu_, then stories_mu_;
// saves_write_mu_, then saves_mu_; msgs_mu_ and ui_mu_ alone. None is held
// while a state is added.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/sync/shared_cell.h"
#include "bot/config.h"
#include "bot/desktop/dirs.h"
#include "bot/shared/args.h"
#include "vantic/agent.h"
#include "vantic/agent_llm/agent_llm.h"

namespace base {
class SqlDb;
}  // namespace base

namespace base::ssh {
class Server;
class Session;
}  // namespace base::ssh

namespace grille::screen {
class Screen;
}  // namespace grille::screen

namespace bot::db::sqlc {
class Queries;
}  // namespace bot::db::sqlc

namespace morvex::helpers {
class StateLoop;
}  // namespace morvex::helpers

namespace vantic::ui {
struct ClockService;
class MsgList;
class TUIAgent;
}  // namespace vantic::ui

namespace bot {

namespace agent_prompts_detail {
struct PhraseFallback;
}  // namespace agent_prompts_detail

class Larimo;
class PagloomWorkflow;
class Web;
struct CommandEnv;

// The first chat message of every agent, until something else is said.
inline constexpr std::string_view kLoadingMsg = "Please wait while loading...";
// The clock charts of the terminal UIs: states per series, rows per chart.
inline constexpr int kClockSeriesLen = 15;
inline constexpr int kClockHeight = 4;

// What the handlers reach outside the machine: clocks, the desktop and
// child programs. Tests replace them before Start; each empty member keeps
// its default.
struct AgentHooks {
  // A signal that closes once `duration` has passed (or `ctx` ended). Every
  // wait of the lifecycle on time goes through it: the heartbeat's period,
  // the session timeout, the pause before DBReady.
  std::function<base::Signal(const base::Context& ctx, std::chrono::nanoseconds duration)> after;
  // The state-machine library's debug mode (default: its SM_DEBUG switch).
  std::function<bool()> is_debug;
  // Called by the cleanup task after each finished query, with its index.
  std::function<void(size_t step)> cleanup_step;
  // Opens a URL with the desktop's opener (default: xdg-open).
  std::function<base::Result<void>(const std::string& url)> open_url;
  // Runs a shell command line in a terminal window (default: the first
  // terminal emulator in PATH).
  std::function<base::Result<void>(const base::Context& ctx, const std::string& command)> terminal;
  // Starts a program without waiting for it (default: a child process).
  std::function<base::Result<void>(const std::string& path, const std::vector<std::string>& args)>
      start_program;
  // The environment browsers are looked up in.
  desktop::Getenv getenv;
  // This program's executable, as the commands name it; empty: the running one.
  std::string binary_path;
};

// Most exceptions an agent survives: one more starts its disposal.
inline constexpr uint64_t kMaxExceptionTick = 1000;
// The shortest heartbeat period; a configured shorter one (the file cannot
// set 0, but may set 1ns) would keep the machine busy with heartbeats.
inline constexpr std::chrono::milliseconds kMinHeartbeatFreq{100};
// The pause between opening the store and DBReady, and between two adds of
// DBReady when one was canceled.
inline constexpr std::chrono::seconds kDBReadyDelay{1};
// Adds of DBReady before the store's start is given up as ErrDB.
inline constexpr int kDBReadyAttempts = 5;
// The session timeout in the state-machine library's debug mode is this
// many times the configured one.
inline constexpr int kDebugSessionFactor = 10;
// The development run's prefix of every command line the agent shows or runs.
inline constexpr std::string_view kDevEnvPrefix = "env RIMO_DEV=1 ";
// The product's web address, the splash text's last line.
inline constexpr std::string_view kProductUrl = "https://larimo.dev";

class Agent : public vantic::agent_llm::AgentLLM,
              public vantic::AgentAPI,
              public vantic::agent_llm::ChildAPI {
 public:
  using Event = morvex::machine::Event;

  // An agent without a machine: Init makes it. Always held by a shared_ptr.
  Agent(base::Context ctx, base::CancelFunc cancel);
  ~Agent() override;

  // Makes the prompts, initialises the framework's agent (which creates the
  // machine and the inter-process endpoint), the browser layer, the
  // state-loop guard over Loop and the terminal UIs' clock service
  // ("tui.ClockService"). `pagloom` may be empty: no Pagloom records are
  // bound.
  base::Result<void> Init(std::shared_ptr<Config> cfg,
                          std::shared_ptr<PagloomWorkflow> pagloom = nullptr);

  // ---- accessors ----
  Config& Cfg() const { return *cfg_; }
  std::shared_ptr<Config> CfgShared() const { return cfg_; }
  Larimo* BrowserLayer() const { return larimo_.get(); }
  // The web server's URL once it serves; empty before.
  std::string WebUrl() const;
  // The web handler record while Start is active; null otherwise.
  std::shared_ptr<Web> HandlersWeb() const { return handlers_web_.load(); }
  // The guard over Loop: made by Init, replaced when the session wakes up.
  std::shared_ptr<morvex::helpers::StateLoop> LoopGuard() const { return loop_.load(); }
  void SetLoopGuard(std::shared_ptr<morvex::helpers::StateLoop> loop) {
    loop_.store(std::move(loop));
  }
  vantic::ui::ClockService* Clock() const { return clock_service_.get(); }
  // The program the log page and the web REPL run: empty for this very
  // program. Set before Start (tests point it at the built program).
  const std::string& Program() const { return program_; }
  void SetProgram(std::string program) { program_ = std::move(program); }
  base::SqlDb* DBAgent() override;
  // The named queries over the application store; null until it is open.
  db::sqlc::Queries* Queries();
  morvex::machine::S HistoryStates() override;
  std::pair<morvex::machine::Schema, morvex::machine::S> MachSchema() override;
  std::vector<std::shared_ptr<vantic::shared::Msg>> Msgs() override;
  std::shared_ptr<morvex::machine::Api> MachMem() override { return nullptr; }
  vantic::agent_llm::ParamsGenResources LLMResources() override;
  // Where everything of this instance can be reached, one section per
  // part: web pages, files, browsers, terminal UIs, REPL, logs, debugger,
  // database viewers (agent_splash.cpp).
  std::string Splash() override;

  // ---- stories (agent_stories.cpp) ----
  // One copy per story, in display order.
  std::vector<vantic::shared::StoryInfo> Stories() override;
  // A copy of the story of `state`, or null.
  std::shared_ptr<vantic::shared::Story> Story(const std::string& state) override;
  // One per action of every story, stories in display order.
  std::vector<vantic::shared::ActionInfo> Actions() override;
  // This application offers the orienting prompt no workflow moves.
  std::map<std::string, std::string> OrientingMoves() override { return {}; }
  // Adds UIRenderStories with what changed since the last time, bound to
  // `e`; nothing when neither list changed.
  void RenderStories(Event* e);

  // Opens `url` for the user: with the desktop's opener while no app window
  // is known, else in a new app window ("larimo-app" profile).
  base::Result<void> OpenWindow(const base::Context& ctx, Event* event, const std::string& url);
  // "0", "1", ...: the name of the next terminal UI.
  std::string NextUIName();

  // What the handlers reach outside the machine; set before Start.
  AgentHooks& Hooks() { return hooks_; }
  // Replaces the desktop's URL opener (tests record the URLs).
  void SetUrlOpener(std::function<base::Result<void>(const std::string&)> opener) {
    hooks_.open_url = std::move(opener);
  }

  // ---- terminal UIs (ui_handlers.cpp) ----
  // Stops the agent, then waits (bounded by `ctx`) until every SSH server
  // it started has closed: leaving UIMode closes its server on a task, and
  // the program may end right after this returns.
  void Stop(const base::Context& ctx) override;
  // The terminal UIs attached now, in attach order.
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> TUIs();
  // The SSH server's "host:port" once it listens; empty otherwise.
  std::string SshAddr();
  // The web terminal's "host:port" once it listens; empty otherwise.
  std::string WebTUIAddr();
  // Where the SSH server keeps its host key: "ssh_host_ed25519_key" in the
  // agent's directory.
  std::string SshHostKeyPath() const;

  // ---- lifecycle handlers (agent_lifecycle.cpp) ----
  void ExceptionState(Event* e);
  // The framework's start, the breakpoints, UIMode and Mock, the web
  // handlers, the heartbeat.
  void StartState(Event* e);
  // Detaches the web handlers.
  void StartEnd(Event* e);
  bool MockEnter(Event* e);
  void MockState(Event*) {}
  bool LoopEnter(Event* e);
  void LoopState(Event* e);
  bool ReadyEnter(Event*) { return true; }
  void ReadyState(Event*) {}
  void DisposedState(Event* e);
  void DBStartingState(Event* e);
  void DbCleanupState(Event* e);
  // The framework's update, then the stories decided anew and the whole
  // configuration saved to its file (0600).
  void ConfigUpdateState(Event* e);
  void UIRenderClockState(Event* e);
  void UIMsgState(Event* e);
  // ---- commands (agent_commands.cpp) ----
  void ExecCommandState(Event* e);
  // ---- stories and prompts (agent_prompts.cpp) ----
  // After every transition: a story check after a relevant change, the
  // clock chart's update after a change of a state the history keeps.
  void AnyState(Event* e);
  void CheckStoriesState(Event* e);
  void StoryChangedState(Event* e);
  void InterruptedState(Event* e);
  bool PromptEnter(Event* e);
  void PromptState(Event* e);
  void InputPendingState(Event*) {}
  bool StoryActionEnter(Event* e);
  void StoryActionState(Event* e);
  void StoryWakingUpState(Event* e);
  void StoryWakingUpEnd(Event* e);
  // Terminal UIs over SSH and in the browser (ui_handlers.cpp).
  bool UIModeEnter(Event* e);
  void UIModeState(Event* e);
  void UIModeEnd(Event* e);
  void SSHReadyState(Event* e);
  void SSHConnState(Event* e);
  void SSHDisconnState(Event* e);
  bool UIReadyEnter(Event* e);

  // The handlers every prompt runs that return at once (they read the
  // event and the machine, queue mutations, log a line and fork their
  // work): the machine runs them on the transition's own thread. So do the
  // terminal UIs' handlers that only read the configuration or the UI list
  // (a leaf lock held briefly) and fork the servers and sessions.
  static constexpr std::string_view kQuickHandlers[] = {
      "AnyState",           "PromptEnter",       "PromptState",      "UIMsgEnter",
      "UIMsgState",         "CheckStoriesState", "OrientingState",   "OrientingMoveEnter",
      "OrientingMoveState", "RequestingAIState", "RequestedAIState", "RequestingExit",
      "BaseDBSavingEnter",  "BaseDBSavingState", "UIModeEnter",      "UIModeState",
      "SSHReadyState",      "SSHConnState",      "UIReadyEnter",     "UIRenderClockState"};

  LARIMO_METHODS(Agent, LARIMO_METHOD(ExceptionState), LARIMO_METHOD(StartState),
                 LARIMO_METHOD(StartEnd), LARIMO_METHOD(MockEnter), LARIMO_METHOD(MockState),
                 LARIMO_METHOD(LoopEnter), LARIMO_METHOD(LoopState), LARIMO_METHOD(ReadyEnter),
                 LARIMO_METHOD(ReadyState), LARIMO_METHOD(DisposedState),
                 LARIMO_METHOD(DBStartingState), LARIMO_METHOD(DbCleanupState),
                 LARIMO_METHOD(ConfigUpdateState), LARIMO_METHOD(UIRenderClockState),
                 LARIMO_METHOD(UIMsgState), LARIMO_METHOD(ExecCommandState),
                 LARIMO_METHOD(AnyState), LARIMO_METHOD(CheckStoriesState),
                 LARIMO_METHOD(StoryChangedState), LARIMO_METHOD(InterruptedState),
                 LARIMO_METHOD(PromptEnter), LARIMO_METHOD(PromptState),
                 LARIMO_METHOD(InputPendingState), LARIMO_METHOD(StoryActionEnter),
                 LARIMO_METHOD(StoryActionState), LARIMO_METHOD(StoryWakingUpState),
                 LARIMO_METHOD(StoryWakingUpEnd), LARIMO_METHOD(UIModeEnter),
                 LARIMO_METHOD(UIModeState), LARIMO_METHOD(UIModeEnd), LARIMO_METHOD(SSHReadyState),
                 LARIMO_METHOD(SSHConnState), LARIMO_METHOD(SSHDisconnState),
                 LARIMO_METHOD(UIReadyEnter), LARIMO_INHERIT(vantic::agent_llm::AgentLLM))

 private:
  std::shared_ptr<Agent> SelfAgent();
  // The agent's story and the browser layer's two, once, by Init.
  void InitStories();
  // AnyState's positions of the states it leaves alone, once, by Init.
  void InitAnyState();
  // The check task of CheckStories and the change task of StoryChanged;
  // the latter tells whether a story changed.
  void CheckStories(const base::Context& ctx, morvex::machine::Machine& mach);
  bool ChangeStories(const base::Context& ctx, Event* source, morvex::machine::Machine& mach,
                     const vantic::shared::AStoryChanged& changes);
  // A generated variant of the phrase, else its fallback text.
  template <typename... Values>
  void SayPhrase(const agent_prompts_detail::PhraseFallback& phrase, const Values&... values);
  // A terminal UI on `screen` for the client at `client_addr`, with the
  // agent's current actions, stories, messages and clock.
  base::Result<std::shared_ptr<vantic::ui::TUIAgent>> NewTUI(
      std::shared_ptr<grille::screen::Screen> screen, const std::string& client_addr);
  // The terminal UI mirrored into a browser page on TUI.PortWeb; from a
  // task of UIMode (`e` is its exported event).
  base::Error StartWebTUI(const base::Context& ctx, Event* e);
  // One SSH session, on the SSH server's thread: hands it to SSHConn and
  // waits until its UI has ended or UIMode does.
  void ServeSshSession(const base::Context& ctx, const std::shared_ptr<Event>& source,
                       const std::shared_ptr<base::ssh::Session>& session);
  // SSHConn's work, on its task: the session's screen and UI, run until it
  // ends; `done` closes when it has (or the session was refused).
  void AttachSession(const std::shared_ptr<base::ssh::Session>& session, base::Signal done,
                     const std::shared_ptr<Event>& source);
  // Runs the session's UI until it ends, then disposes of it.
  void RunSessionUI(const std::shared_ptr<vantic::ui::TUIAgent>& ui,
                    const std::shared_ptr<base::ssh::Session>& session,
                    const std::shared_ptr<Event>& source);
  // hooks_.after, or a timer of its own.
  base::Signal After(const base::Context& ctx, std::chrono::nanoseconds duration);
  bool IsDebug() const;
  // Adds Heartbeat now and on every period until Start ends.
  void RunHeartbeat(const base::Context& ctx);
  // One session: until the timeout, the end of Loop or a broken guard.
  void RunSessionLoop(const base::Context& ctx, std::chrono::nanoseconds timeout);
  void RunCleanup(const base::Context& ctx, const std::shared_ptr<Event>& source);
  // Adds DBReady once the store is open, again when an add was canceled;
  // `ctx` is DBStarting's.
  void AddDBReady(const base::Context& ctx, const std::shared_ptr<Event>& source);
  // Writes the queued configuration snapshots, oldest first.
  void SavePendingConfigs();
  // One command of the table; the error it reports, or none.
  base::Error RunCommand(const base::Context& ctx, Event* source, const CommandEnv& env,
                         const shared::AExecCommand& command);
  base::Error StartUserBrowser(const Config& cfg, const shared::BrowserType& type);

  base::CancelFunc ctx_cancel_;  // kept with the agent, never called by it
  std::shared_ptr<Config> cfg_;  // shared with the browser layer and the entry
  std::shared_ptr<Larimo> larimo_;
  AgentHooks hooks_;
  std::atomic<int> tui_num_{0};
  // The chat's messages; from Init on the chat panes' feed appends each
  // UIMsg the machine accepts (vantic::ui::Chat::KeepMessages).
  const std::shared_ptr<vantic::ui::MsgList> msgs_;
  std::mutex msgs_mu_;
  std::unique_ptr<base::SqlDb> db_conn_;           // guarded by msgs_mu_; set once
  std::unique_ptr<db::sqlc::Queries> db_queries_;  // guarded by msgs_mu_
  base::SharedCell<Web> handlers_web_;             // bound while Start is active
  base::SharedCell<morvex::helpers::StateLoop> loop_;
  std::unique_ptr<vantic::ui::ClockService> clock_service_;
  std::string program_;
  // Terminal UIs. tuis_ and srv_ui_ change on the handler thread only;
  // ui_mu_ (a leaf) lets other threads read them.
  std::mutex ui_mu_;
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> tuis_;  // guarded by ui_mu_
  std::shared_ptr<base::ssh::Server> srv_ui_;                // guarded by ui_mu_
  std::string web_tui_addr_;                                 // guarded by ui_mu_
  // The Done of every SSH server started and not yet closed.
  std::vector<base::Signal> ssh_done_;  // guarded by ui_mu_
  std::atomic<bool> req_limit_ok_{true};
  // Configuration snapshots of accepted updates, waiting to be written.
  // saves_write_mu_ is held by the one task writing them, across the file
  // writes and nothing else; saves_mu_ (a leaf) guards the queue.
  std::mutex saves_write_mu_;
  std::mutex saves_mu_;
  std::deque<std::shared_ptr<Config>> saves_;  // guarded by saves_mu_
  // AnyState's, on the handler thread only: the positions of the states
  // whose transitions ask no story check, the clock sum at the last check,
  // and the positions the history keeps (for `tracked_for_`).
  std::vector<bool> any_unchecked_;
  morvex::machine::S check_stories_;
  uint64_t last_story_check_ = 0;
  const vantic::MemoryApi* tracked_for_ = nullptr;
  std::vector<bool> tracked_;
  // BootGen's tick sum when waking up began; handler thread only.
  uint64_t pre_wakeup_sum_ = 0;
  // The stories: the map, its order and the actions are fixed by Init; the
  // stories' clocks and times change under stories_mu_ (a leaf).
  std::map<std::string, std::shared_ptr<vantic::shared::Story>> stories_;
  std::vector<std::string> stories_order_;
  std::mutex stories_mu_;
  // What the UIs were sent last; stories_ui_mu_ serialises the renderings
  // and is taken before stories_mu_.
  std::mutex stories_ui_mu_;
  std::vector<vantic::shared::ActionInfo> last_actions_;  // guarded by stories_ui_mu_
  std::vector<vantic::shared::StoryInfo> last_stories_;   // guarded by stories_ui_mu_
};

// New, then Init; no agent when Init fails.
base::Result<std::shared_ptr<Agent>> NewAgent(base::Context ctx, base::CancelFunc cancel,
                                              std::shared_ptr<Config> cfg,
                                              std::shared_ptr<PagloomWorkflow> pagloom = nullptr);

// The text the chat shows when no LLM provider can be used: where to add
// one (the dashboard's address and the configuration file).
std::string NoProviderMessage(const Config& cfg);

}  // namespace bot
