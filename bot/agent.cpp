#include "bot/agent.h"

#include <filesystem>

#include "base/format/format.h"
#include "base/sqlite/sqlite.h"
#include "bot/db/db.h"
#include "bot/db/sqlc/queries.h"
#include "bot/desktop/browsers.h"
#include "bot/larimo.h"
#include "bot/states/rimo_states.h"
#include "bot/web.h"
#include "bot/web/web_files.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/helpers/state_loop.h"
#include "vantic/shared/services.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/clock_service.h"

namespace bot {
namespace agent_detail {

namespace mm = morvex::machine;

// History leaves out the states that change all the time or belong to one
// user interface.
bool KeptInHistory(std::string_view name) {
  if (name == states::RimoStates.CheckStories || name == states::RimoStates.Heartbeat ||
      name == states::RimoStates.Healthcheck)
    return false;
  return !name.starts_with("UI") && !name.starts_with("RemoteUI");
}

std::shared_ptr<vantic::shared::Msg> LoadingMsg() {
  auto loading = std::make_shared<vantic::shared::Msg>();
  loading->From = vantic::shared::FromSystem;
  loading->Text = std::string(kLoadingMsg);
  loading->CreatedAt = std::chrono::system_clock::now();
  return loading;
}

}  // namespace agent_detail

Agent::Agent(base::Context ctx, base::CancelFunc cancel)
    : AgentLLM(std::move(ctx), states::RimoStates.Names(), states::RimoSchema),
      ctx_cancel_(std::move(cancel)),
      msgs_(std::make_shared<vantic::ui::MsgList>(
          std::vector<std::shared_ptr<vantic::shared::Msg>>{agent_detail::LoadingMsg()})) {
  // The files the web server serves under "/web/".
  Store().Web = web::AppWebFiles();
}

// The machine's handlers read this record's members: it ends first.
Agent::~Agent() { DisposeMachines(); }

std::string Agent::WebUrl() const {
  std::shared_ptr<Web> web = handlers_web_.load();
  std::shared_ptr<vantic::web::WebServer> server = web ? web->Relay.load() : nullptr;
  return server ? "http://" + server->Addr() : "";
}

base::Result<void> Agent::Init(std::shared_ptr<Config> cfg,
                               std::shared_ptr<PagloomWorkflow> pagloom) {
  if (!cfg) return base::Errorf("no configuration");
  cfg_ = std::move(cfg);

  // The three prompts of the LLM layer, bound to its states; orienting
  // reads no chat history.
  vantic::agent_llm::AgentLLMDeps deps;
  deps.LogArgs = morvex::helpers::LogArgsMapper;
  deps.ArgsREPL = shared::ReplArgs();
  deps.PromptGenCharacter = vantic::agent_llm::NewPromptGenCharacter(this);
  deps.PromptGenResources = vantic::agent_llm::NewPromptGenResources(this);
  deps.PromptOrienting = vantic::agent_llm::NewPromptOrienting(this);
  deps.PromptOrienting->HistoryMsgLen = 0;
  deps.OrientingMoveThreshold = cfg_->Larimo.OrientingMoveThreshold;
  // One blank: the character's arrival says nothing of its own.
  deps.CharacterReadyMsg = " ";
  TRY(AgentLLM::Init(this, cfg_.get(), std::move(deps), states::RimoGroups, states::RimoStates));

  larimo_ = TRY(NewLarimo(this, std::move(pagloom)));
  loop_.store(std::make_shared<morvex::helpers::StateLoop>(
      morvex::helpers::NewStateLoop(Mach(), states::RimoStates.Loop)));
  InitStories();
  InitAnyState();

  // The clock charts of the terminal UIs, over the agent's transition
  // history (none until HistoryDBReady; the service lives with the agent).
  clock_service_ = std::make_unique<vantic::ui::ClockService>();
  clock_service_->Agent = Mach();
  clock_service_->Cfg = cfg_.get();
  clock_service_->Hist = [this]() -> base::Result<vantic::MemoryApi*> { return Hist(); };
  clock_service_->SeriesLen = kClockSeriesLen;
  clock_service_->Height = kClockHeight;
  TRY(Mach()->HandlersBind(morvex::machine::HandlerRecord(clock_service_.get()),
                           {.id = "tui.ClockService"}));
  // The chat's messages, kept from the machine's first UIMsg on.
  if (base::Error err = vantic::ui::Chat::KeepMessages(Mach(), msgs_)) return err;
  return base::Ok();
}

base::Result<std::shared_ptr<Agent>> NewAgent(base::Context ctx, base::CancelFunc cancel,
                                              std::shared_ptr<Config> cfg,
                                              std::shared_ptr<PagloomWorkflow> pagloom) {
  auto agent = std::make_shared<Agent>(std::move(ctx), std::move(cancel));
  base::Result<void> init = agent->Init(std::move(cfg), std::move(pagloom));
  if (!init.ok()) {
    // A machine made before the failure goes with the agent.
    if (agent->Mach()) agent->Mach()->DisposeForce();
    return init.error();
  }
  return agent;
}

std::shared_ptr<Agent> Agent::SelfAgent() {
  return std::static_pointer_cast<Agent>(shared_from_this());
}

// ---- accessors ----

base::SqlDb* Agent::DBAgent() {
  std::lock_guard lock(msgs_mu_);
  return db_conn_.get();
}

db::sqlc::Queries* Agent::Queries() {
  std::lock_guard lock(msgs_mu_);
  if (!db_conn_) return nullptr;
  if (!db_queries_) db_queries_ = std::make_unique<db::sqlc::Queries>(db_conn_.get());
  return db_queries_.get();
}

morvex::machine::S Agent::HistoryStates() {
  morvex::machine::S kept;
  for (const std::string& name : states::RimoStates.Names()) {
    if (agent_detail::KeptInHistory(name)) kept.push_back(name);
  }
  return kept;
}

std::pair<morvex::machine::Schema, morvex::machine::S> Agent::MachSchema() {
  return {states::RimoSchema, states::RimoStates.Names()};
}

std::vector<std::shared_ptr<vantic::shared::Msg>> Agent::Msgs() { return msgs_->All(); }

vantic::agent_llm::ParamsGenResources Agent::LLMResources() { return {}; }

std::string Agent::NextUIName() { return std::to_string(tui_num_.fetch_add(1)); }

base::Result<void> Agent::OpenWindow(const base::Context& ctx, Event* event,
                                     const std::string& url) {
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  if (!mach || !mach->Is1(states::RimoStates.BrowserAppOpened)) {
    return hooks_.open_url ? hooks_.open_url(url) : vantic::shared::OpenURL(url);
  }
  (void)ctx;
  // The browser layer's environment, and its ownership: a browser started
  // here (a window of its own when its profile is not the app browser's)
  // ends with the agent as the browsers the layer opens do.
  Larimo* layer = BrowserLayer();
  const desktop::Getenv& getenv = layer ? layer->Getenv() : desktop::ProcessGetenv;
  std::string profile = TRY(desktop::GetDataDir("larimo-app", getenv));
  base::Result<std::shared_ptr<base::Process>> started =
      desktop::NewInternalBrowser({.url = url,
                                   .app_like = true,
                                   .profile_dir = profile,
                                   .width = kAppWindowWidth,
                                   .height = kAppWindowHeight},
                                  getenv);
  if (!started.ok()) {
    AddErrBrowser(event, *mach, started.error());
  } else if (layer) {
    layer->Own(*started, /*detach=*/false);
  }
  return base::Ok();
}

std::string NoProviderMessage(const Config& cfg) {
  std::string where = cfg.Web.Addr == "-1" ? std::string("the configuration file")
                                           : base::Sprintf(
                                                 "the dashboard at %s or in the "
                                                 "configuration file",
                                                 cfg.Web.DashURL());
  return base::Sprintf("No LLM provider is configured. Add an API key on %s %s.", where,
                       cfg.File.empty() ? std::string("(none)") : cfg.File);
}

// ---- handlers ----

void Agent::UIMsgState(Event* e) {
  auto [args, ok] = morvex::machine::ParseArgsCheck<vantic::shared::AUIMsg>(e->args);
  if (!ok || !args->Msg) return;
  // The chat panes' feed keeps it in msgs_, where new panes copy it from.
  Log("UIMsg", "text", args->Msg->Text);
}

}  // namespace bot
