#pragma once
// `AgentBase`: the base every agent embeds. It owns the agent's one machine
// and what hangs off it: the configuration, the JSON log (AgentLog), one
// structured-output client per usable LLM provider, the framework database
// with writes queued until it opens, the transition history and the
// inter-process endpoint (<Dir>/<ID>.addr). Its handlers are found by name
// on the concrete agent, which chains this table and may override entries:
//
//   struct MyAgent : vantic::AgentBase, vantic::AgentAPI {
//     using AgentBase::AgentBase;
//     void PromptState(morvex::machine::Event* e) { AgentBase::PromptState(e); ... }
//     morvex::machine::S HistoryStates() override { return {"Prompt"}; }
//     LARIMO_METHODS(MyAgent, LARIMO_METHOD(PromptState), LARIMO_INHERIT(vantic::AgentBase))
//   };
//   auto agent = std::make_shared<MyAgent>(ctx, states, schema);  // always shared
//   TRY(agent->Init(agent.get(), &cfg, nullptr, groups, states_record));
//   agent->Start();
//   agent->Stop(ctx);
//
// Threads: Init and SetConfigBase run on the caller's thread before Start;
// handlers run on the machine's handler thread; the database, history and
// write tasks report back only through mutations, but for what they open,
// which they set under its lock. Lock order: clients_mu_, then AgentLog's
// lock; hist_mu_ is taken alone; none is held while a state is added.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/memory_api.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/states/disposed_handlers.h"
#include "vantic/agent_log.h"
#include "vantic/ai_client.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"

namespace base {
class SqlDb;
}  // namespace base

namespace base::http {
class FileTree;
class Server;
}  // namespace base::http

namespace morvex::rpc {
class Mux;
}  // namespace morvex::rpc

namespace morvex::tools::relay {
class Relay;
}  // namespace morvex::tools::relay

namespace vantic::db {
class Queries;
}  // namespace vantic::db

namespace vantic {

// The origin of the LLM gateway that receives the session and agent
// headers; only a URL of exactly this origin gets them.
inline constexpr std::string_view kGatewayOrigin = "https://opencode.ai";
// The agent machine's handler timeout, in place of the engine's 100 ms. The
// agent's handlers fork their long work, but a loaded machine (or one under
// sanitizers) can hold any handler past 100 ms now and then; in Start's
// transition that cancels the start and the engine's repair leaves the agent
// half started (no stores). A handler that really hangs still ends its
// transition, one second later.
inline constexpr std::chrono::seconds kAgentHandlerTimeout{1};
// The agent directory's mode: logs, prompts and the database are private.
inline constexpr int kAgentDirMode = 0700;

inline const base::Error& ErrHistoryNil = base::Error::Sentinel("history is nil");
// Start's transition was canceled: the agent is at most partly started.
inline const base::Error& ErrStartCanceled = base::Error::Sentinel("the agent did not start");

// The transition history as every caller holds it (morvex/pkg/history).
using MemoryApi = morvex::history::MemoryApi;

// The embedded debugger; none exists in this program yet.
class DebuggerApi {
 public:
  virtual ~DebuggerApi() = default;
};

// Shared scratch storage of the agent and its user interfaces.
struct AgentStore {
  std::mutex mu;
  std::map<std::string, base::Any> M;       // guarded by mu
  std::vector<std::vector<int>> ClockDiff;  // guarded by mu
  // The agent's web files ("web/..."), served under "/web/"; none when the
  // agent has none. Set before UIMode, read-only after.
  std::shared_ptr<const base::http::FileTree> Web;
};

// Keys of AgentStore::M: the address a page of the agent is served at, a
// secret path included, while it serves (a text, absent otherwise).
inline constexpr std::string_view kStoreLogPageURL = "LogPageURL";
inline constexpr std::string_view kStoreReplPageURL = "REPLPageURL";

// The text under `key` of the store's map ("" when there is none), and its
// setting; an empty text removes the key.
std::string StoreText(AgentStore& store, std::string_view key);
void SetStoreText(AgentStore& store, std::string_view key, std::string text);

// What prompts, user interfaces and the web server use of the base agent.
// The logging family is AgentLog's (templates cannot be virtual): Logs().
class AgentBaseAPI {
 public:
  virtual ~AgentBaseAPI() = default;
  virtual std::vector<std::shared_ptr<AIClient>> AIs() const = 0;
  virtual class AgentAPI* AgentImpl() const = 0;
  virtual shared::Config* ConfigBase() const = 0;
  virtual base::SqlDb* DBBase() const = 0;
  virtual DebuggerApi* DBG() const = 0;
  virtual base::SqlDb* DBHistory() const = 0;
  virtual base::Result<MemoryApi*> Hist() const = 0;
  virtual AgentLog& Logs() = 0;
  virtual base::slog::Logger Logger() const = 0;
  virtual std::shared_ptr<morvex::machine::Machine> Mach() const = 0;
  virtual morvex::machine::Result Output(std::string text, const shared::From& from) = 0;
  virtual base::Result<db::Queries*> QueriesBase() = 0;
  // Runs `fn` while the base database stays open (see AgentBase).
  virtual base::Result<void> WithDBBase(
      const std::function<base::Result<void>(base::SqlDb&)>& fn) = 0;
  virtual base::Result<void> SetConfigBase(shared::Config* cfg) = 0;
  virtual morvex::machine::Result Start() = 0;
  virtual void Stop(const base::Context& ctx) = 0;
  virtual AgentStore& Store() = 0;
};

// The concrete agent.
class AgentAPI : public virtual AgentBaseAPI {
 public:
  virtual std::vector<shared::ActionInfo> Actions() { return {}; }
  virtual base::SqlDb* DBAgent() { return nullptr; }
  virtual morvex::machine::S HistoryStates() = 0;
  virtual std::shared_ptr<morvex::machine::Api> MachMem() { return nullptr; }
  virtual std::pair<morvex::machine::Schema, morvex::machine::S> MachSchema() = 0;
  virtual std::vector<std::shared_ptr<shared::Msg>> Msgs() { return {}; }
  virtual std::map<std::string, std::string> OrientingMoves() { return {}; }
  virtual std::string Splash() { return {}; }
  virtual std::vector<shared::StoryInfo> Stories() { return {}; }
  virtual std::shared_ptr<shared::Story> Story(const std::string& state) { return nullptr; }
};

class AgentBase : public virtual AgentBaseAPI,
                  public AgentLog,
                  public morvex::machine::ExceptionHandler,
                  public morvex::states::DisposedHandlers,
                  public std::enable_shared_from_this<AgentBase> {
 public:
  using Event = morvex::machine::Event;
  using S = morvex::machine::S;

  // The agent's root context, every state name of its schema, the schema.
  // No machine exists until Init.
  AgentBase(base::Context ctx, S states, morvex::machine::Schema schema);
  ~AgentBase() override;

  // ---- accessors ----
  std::vector<std::shared_ptr<AIClient>> AIs() const override;
  AgentAPI* AgentImpl() const override { return agent_impl_; }
  shared::Config* ConfigBase() const override { return cfg_; }
  base::SqlDb* DBBase() const override { return db_conn_.get(); }
  DebuggerApi* DBG() const override { return nullptr; }
  base::SqlDb* DBHistory() const override;
  base::Result<MemoryApi*> Hist() const override;
  AgentLog& Logs() override { return *this; }
  base::slog::Logger Logger() const override { return AgentLog::Logger(); }
  std::shared_ptr<morvex::machine::Machine> Mach() const override { return mach_; }
  void SetMach(std::shared_ptr<morvex::machine::Machine> mach) { mach_ = std::move(mach); }
  AgentStore& Store() override { return store_; }
  // The named queries over the open connection: made with it when the
  // database opens and gone with it when it closes, so a reopened database
  // is never served through the old one. Valid while the connection stays
  // open: inside a BaseDBSaving query or WithDBBase.
  base::Result<db::Queries*> QueriesBase() override;
  // Runs `fn` with the open base database, which is not closed while it
  // runs (a close waits for it); fails with ErrDB while the database is not
  // open. For tasks that query the database themselves.
  base::Result<void> WithDBBase(const std::function<base::Result<void>(base::SqlDb&)>& fn) override;

  // Adds UIMsg with a message from `from`, the text and the current time.
  morvex::machine::Result Output(std::string text, const shared::From& from) override;

  // ---- configuration and providers ----
  base::Result<void> SetConfigBase(shared::Config* cfg) override;
  // Tests point these at fakes before the configuration is applied: the
  // gateway origin (default kGatewayOrigin) and Gemini's base URL (empty:
  // the standard endpoint).
  void SetGatewayOrigin(std::string origin) { gateway_origin_ = std::move(origin); }
  void SetGeminiBaseURL(std::string url) { gemini_base_url_ = std::move(url); }

  // ---- start-up ----
  // Applies the configuration, creates the machine with `impl` bound as its
  // handler record, opens the inter-process endpoint. `groups` and
  // `states_record` are records of state lists and names (SetGroups).
  template <typename Impl, typename Groups, typename States>
  base::Result<void> Init(Impl* impl, shared::Config* cfg, morvex::machine::LogArgsMapperFn mapper,
                          const Groups& groups, const States& states_record) {
    return InitWith(impl, morvex::machine::HandlerRecord(impl), cfg, std::move(mapper),
                    [&groups, &states_record](morvex::machine::Machine& mach) {
                      mach.SetGroups(&groups, &states_record);
                    });
  }
  morvex::machine::Result Start() override;
  // Adds Start and waits, bounded by `ctx`, until its transition has ended.
  // An error wrapping ErrStartCanceled when that transition was canceled: a
  // guard refused it, or one of its handlers failed or ran past the
  // machine's handler timeout, and the engine's repair then left out the
  // states from that handler's on (the stores among them). It wraps the
  // machine's own report of the failed handler when there is one. Not on
  // the machine's handler thread (it would wait for itself).
  base::Error StartChecked(const base::Context& ctx);
  // Disposes of the machine and waits for Disposed or the context's end.
  void Stop(const base::Context& ctx) override;
  // The address the inter-process endpoint listens on; empty before Init.
  std::string IpcAddr() const;
  // The profiling server's address; empty when it does not run.
  std::string ProfilerAddr() const;
  // The debug relay: set by Init when a debugger address is configured.
  std::shared_ptr<morvex::tools::relay::Relay> DbgRelay() const { return relay_; }

  // ---- stories and menus ----
  bool IsStoryDisabled(std::string_view state) const;
  morvex::machine::Result StoryActivate(Event* event, std::string_view state);
  morvex::machine::Result StoryDeactivate(Event* event, std::string_view state);
  // "1. Alpha\n2. Beta\n".
  std::string BuildOffer() const;

  // ---- handlers ----
  bool StartEnter(Event* e);
  void StartState(Event* e);
  void DebuggerState(Event*) {}
  void DebuggerEnd(Event*) {}
  void ExceptionState(Event* e);
  void HistoryDBStartingState(Event* e);
  void HistoryDBReadyEnd(Event* e);
  void BaseDBStartingState(Event* e);
  void BaseDBReadyEnd(Event* e);
  bool BaseDBSavingEnter(Event* e);
  void BaseDBSavingState(Event* e);
  void RequestingAIState(Event* e);
  void RequestingToolState(Event* e);
  void RequestedAIState(Event* e);
  void RequestedToolState(Event* e);
  bool RequestingExit(Event* e);
  bool PromptEnter(Event* e);
  void PromptState(Event* e);
  void PromptEnd(Event* e);
  bool UIMsgEnter(Event* e);
  void InterruptedState(Event* e);
  void ResumeState(Event* e);
  bool CheckingMenuRefsEnter(Event* e);
  void CheckingMenuRefsState(Event* e);
  bool ConfigUpdateEnter(Event* e);
  void ConfigUpdateState(Event* e);

  LARIMO_METHODS(AgentBase, LARIMO_METHOD(StartEnter), LARIMO_METHOD(StartState),
                 LARIMO_METHOD(DebuggerState), LARIMO_METHOD(DebuggerEnd),
                 LARIMO_METHOD(ExceptionState), LARIMO_METHOD(HistoryDBStartingState),
                 LARIMO_METHOD(HistoryDBReadyEnd), LARIMO_METHOD(BaseDBStartingState),
                 LARIMO_METHOD(BaseDBReadyEnd), LARIMO_METHOD(BaseDBSavingEnter),
                 LARIMO_METHOD(BaseDBSavingState), LARIMO_METHOD(RequestingAIState),
                 LARIMO_METHOD(RequestingToolState), LARIMO_METHOD(RequestedAIState),
                 LARIMO_METHOD(RequestedToolState), LARIMO_METHOD(RequestingExit),
                 LARIMO_METHOD(PromptEnter), LARIMO_METHOD(PromptState), LARIMO_METHOD(PromptEnd),
                 LARIMO_METHOD(UIMsgEnter), LARIMO_METHOD(InterruptedState),
                 LARIMO_METHOD(ResumeState), LARIMO_METHOD(CheckingMenuRefsEnter),
                 LARIMO_METHOD(CheckingMenuRefsState), LARIMO_METHOD(ConfigUpdateEnter),
                 LARIMO_METHOD(ConfigUpdateState), LARIMO_INHERIT(morvex::states::DisposedHandlers))

  // Set on the handler thread while Prompt is active.
  std::string UserInput;
  // The menu on offer; set by the application before CheckingMenuRefs.
  std::vector<std::string> OfferList;

 protected:
  // Disposes the agent's machines (its endpoint's, its debug relay's, its
  // own) and waits for a handler call under way. Every agent record's
  // destructor calls it before its own members go, since the machine's
  // handlers read them; later calls do nothing.
  void DisposeMachines();
  base::Result<void> InitWith(AgentAPI* impl, morvex::machine::HandlerRecord record,
                              shared::Config* cfg, morvex::machine::LogArgsMapperFn mapper,
                              const std::function<void(morvex::machine::Machine&)>& set_groups);

 private:
  using DbQuery = std::function<base::Error(const base::Context&)>;

  base::Result<void> RebuildClients();
  // Writes the address file (address and `key`) once the endpoint listens.
  void StartAddrTask(const std::string& key);
  void StartProfiler(const std::string& addr);
  base::Result<void> StartDebugRelay(const std::string& relay_addr, const std::string& feed_addr);
  void SetEnvKeys(const shared::Config& cfg);

  base::Context ctx_;
  S states_;
  morvex::machine::Schema mach_schema_;
  AgentStore store_;
  AgentAPI* agent_impl_ = nullptr;  // the concrete agent: this very object
  shared::Config* cfg_ = nullptr;   // not owned; outlives the agent
  std::shared_ptr<morvex::machine::Machine> mach_;
  std::shared_ptr<morvex::rpc::Mux> mux_;
  std::unique_ptr<base::http::Server> profiler_;  // set by Init, closed by Stop
  // Takes the telemetry of the process's machines, dumps it into the agent
  // directory's "dbg" and forwards it to the debugger; set by Init, ended
  // by Stop.
  std::shared_ptr<morvex::tools::relay::Relay> relay_;
  std::string gateway_origin_{kGatewayOrigin};
  std::string gemini_base_url_;

  mutable std::mutex clients_mu_;
  std::vector<std::shared_ptr<AIClient>> ai_clients_;  // guarded by clients_mu_; replaced whole
  // Provider lists replaced by configuration updates; kept so that the
  // links of clients still held by prompts stay valid.
  std::vector<std::vector<shared::ConfigAIOpenAI>> retired_openai_;  // handler thread only
  std::vector<std::vector<shared::ConfigAIGemini>> retired_gemini_;  // handler thread only

  // Written once by their task before the ready state is added.
  std::unique_ptr<base::SqlDb> db_conn_;
  // The history file's connection, shared with the SQL history (which
  // leaves it open: the agent closes it). The SQL history and its file are
  // set by the history task while handlers read them (Hist, DBHistory), so
  // the three are set and read under hist_mu_; each is set once and kept
  // for the agent's life, so what a reader was given stays valid.
  mutable std::mutex hist_mu_;
  std::shared_ptr<base::SqlDb> db_hist_;    // guarded by hist_mu_
  std::shared_ptr<MemoryApi> hist_mem_;     // guarded by hist_mu_
  std::shared_ptr<MemoryApi> hist_sqlite_;  // guarded by hist_mu_
  // Writes that came before the database opened. The database task runs
  // them and then sets db_open_ under the same lock, so a write that comes
  // while the queue drains is run by it, and one after it runs at once.
  // A write that runs on its own counts itself in writes_in_flight_ while
  // it may use the connection; closing clears db_open_ (new writes queue
  // again) and waits on writes_done_ until the count is zero, so no write
  // holds a closed handle. Neither lock nor wait is held while a state is
  // added.
  std::mutex pending_mu_;
  std::condition_variable writes_done_;
  std::vector<DbQuery> db_pending_;  // guarded by pending_mu_
  bool db_open_ = false;             // guarded by pending_mu_
  int writes_in_flight_ = 0;         // guarded by pending_mu_

  // Over db_conn_; set and cleared with it, under pending_mu_.
  std::unique_ptr<db::Queries> db_queries_;
};

}  // namespace vantic
