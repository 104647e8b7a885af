// The agent's life on its machine: exceptions, start with the heartbeat,
// the mock switch, the session loop, disposal, the application store's
// start and cleanup, configuration updates and the clock data.
#include <filesystem>

#include "base/format/format.h"
#include "base/sqlite/sqlite.h"
#include "bot/agent.h"
#include "bot/db/db.h"
#include "bot/db/sqlc/queries.h"
#include "bot/larimo.h"
#include "bot/states/rimo_states.h"
#include "bot/web.h"
#include "morvex/pkg/helpers/mutations.h"
#include "morvex/pkg/helpers/state_loop.h"
#include "morvex/pkg/helpers/wait.h"
#include "vantic/shared/config_template.h"
#include "vantic/shared/kdl_config.h"
#include "vantic/shared/services.h"

namespace bot {

namespace mm = morvex::machine;
namespace agent_lifecycle_detail {

// The configuration template a development run keeps beside the file.
constexpr std::string_view kTemplateFileName = "config.tpl.kdl";

}  // namespace agent_lifecycle_detail

base::Signal Agent::After(const base::Context& ctx, std::chrono::nanoseconds duration) {
  if (hooks_.after) return hooks_.after(ctx, duration);
  // A child that ends at its deadline, or with `ctx`: its cancel function
  // is not needed, the deadline releases it.
  return base::WithTimeout(ctx, duration).ctx.Done();
}

bool Agent::IsDebug() const {
  return hooks_.is_debug ? hooks_.is_debug() : morvex::helpers::IsDebug();
}

// ---- exceptions ----

void Agent::ExceptionState(Event* e) {
  mm::ExceptionHandler::ExceptionState(e);
  std::shared_ptr<mm::Machine> mach = Mach();
  if (cfg_->Debug.Verbose) {
    auto [args, ok] = mm::ParseArgsCheck<mm::AException>(e->args);
    std::string text = ok && args->err ? args->err.Message()
                                       : std::string("missing error in args to ExceptionState");
    Output(base::Sprintf("ERROR: %s", text), vantic::shared::FromSystem);
  }
  // An agent that failed that often shuts down.
  if (mach->Tick(states::RimoStates.Exception) > kMaxExceptionTick)
    mach->EvAdd1(e, states::RimoStates.Disposing);
}

// ---- start and the heartbeat ----

void Agent::StartState(Event* e) {
  AgentBase::StartState(e);
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.Start, e);

  // Whoever starts the disposal leaves a stack trace in the machine log.
  for (bool strict : {true, false}) {
    mach->AddBreakpoint1(states::RimoStates.Disposing, "", strict);
    mach->AddBreakpoint1(states::RimoStates.Disposed, "", strict);
  }
  // Without a usable provider nothing ever answers the chat: say where one
  // is added instead of leaving the loading message alone.
  if (AIs().empty()) Output(NoProviderMessage(*cfg_), vantic::shared::FromSystem);

  // The user interfaces. The web handlers are bound before UIMode is
  // added: a handler that outlived its timeout no longer holds the queue
  // back, so UIMode could run before the rest of this handler.
  std::shared_ptr<Web> web = NewWeb(this);
  if (base::Result<std::string> bound = mach->HandlersBind(mm::HandlerRecord(web), {.id = web->ID});
      bound.ok()) {
    handlers_web_.store(std::move(web));
  } else {
    mach->EvAddErrState(e, states::RimoStates.Exception, bound.error());
  }
  mach->EvAdd1(e, states::RimoStates.UIMode);
  mach->EvAdd1(e, states::RimoStates.Mock);

  std::shared_ptr<Agent> self = SelfAgent();
  mach->Fork(ctx, e, [self, ctx] { self->RunHeartbeat(ctx); });
}

void Agent::RunHeartbeat(const base::Context& ctx) {
  // A development run keeps the template with the current defaults beside
  // the configuration file. Without a file there is no place for it.
  if (!cfg_->ProdBuild && !cfg_->File.empty()) {
    std::string path = (std::filesystem::path(cfg_->File).parent_path() /
                        agent_lifecycle_detail::kTemplateFileName)
                           .string();
    base::Result<void> written =
        vantic::shared::KdlTplWrite(path, ConfigTemplate(), ConfigDefault());
    if (!written.ok()) Mach()->AddErr(written.error());
  }
  std::chrono::nanoseconds period = std::max<std::chrono::nanoseconds>(
      cfg_->Larimo.HeartbeatFreq, std::chrono::nanoseconds(kMinHeartbeatFreq));
  while (!ctx.Err()) {
    Mach()->Add1(states::RimoStates.Heartbeat);
    base::WaitAny(ctx, base::kNoDeadline, {After(ctx, period)});
  }
}

void Agent::StartEnd(Event* e) {
  std::shared_ptr<Web> web = handlers_web_.exchange(nullptr);
  if (!web) return;
  // UIMode ends with Start, in this transition; once detached the record
  // would not see it, so it releases its pages and mux now.
  web->UIModeEnd(e);
  if (base::Error err = Mach()->HandlersDetach(web->ID)) {
    Mach()->EvAddErrState(e, states::RimoStates.Exception, err);
  }
  // This transition's other handlers may still call it.
  vantic::web::KeepThroughTransition(Mach(), std::move(web));
}

// ---- mock ----

bool Agent::MockEnter(Event*) { return cfg_->Debug.Mock; }

// ---- the session loop ----

bool Agent::LoopEnter(Event*) {
  std::shared_ptr<morvex::helpers::StateLoop> guard = loop_.load();
  return guard && !guard->Ended();
}

void Agent::LoopState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.Loop, e);
  std::chrono::nanoseconds timeout = cfg_->Larimo.SessionTimeout;
  if (IsDebug()) timeout *= kDebugSessionFactor;
  std::shared_ptr<Agent> self = SelfAgent();
  mach->Fork(ctx, e, [self, ctx, timeout] { self->RunSessionLoop(ctx, timeout); });
}

void Agent::RunSessionLoop(const base::Context& ctx, std::chrono::nanoseconds timeout) {
  std::shared_ptr<mm::Machine> mach = Mach();
  // The guard is read anew for every pass: StoryWakingUp may renew it.
  for (std::shared_ptr<morvex::helpers::StateLoop> guard = loop_.load(); guard && guard->Ok(ctx);
       guard = loop_.load()) {
    auto [pass, end_pass] = base::WithCancel(ctx);
    base::Signal timer = After(pass, timeout);
    base::Signal interrupted = mach->When1(states::RimoStates.Interrupted, pass);
    base::WaitResult first = base::WaitAny(pass, base::kNoDeadline, {interrupted, timer});
    if (ctx.Err()) {
      end_pass();
      guard->Break();
      break;
    }
    // Interrupted, even when a Resume has already ended it again.
    if (first.reason == base::WaitReason::kSignal && first.index == 0) {
      // Paused until the user resumes; the next pass times anew.
      base::WaitAny(pass, base::kNoDeadline, {mach->When1(states::RimoStates.Resume, pass)});
      end_pass();
      continue;
    }
    end_pass();
    mach->Add1(states::RimoStates.Interrupted,
               mm::Pass(vantic::shared::AInterrupted{.IntByTimeout = true}));
    guard->Break();
    break;
  }
  mach->Remove1(states::RimoStates.Loop);
}

// ---- disposal ----

void Agent::DisposedState(Event* e) {
  LogEv(e, "Disposed", "e", e->String());
  // The entry waits for the machine's disposal: it comes here.
  DisposedHandlers::DisposedState(e);
}

// ---- the application store ----

void Agent::DBStartingState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.DBStarting, e);
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, mach, ctx, source] {
    Agent& agent = *self;
    std::string path = (std::filesystem::path(agent.cfg_->Agent.Dir) / db::kFileName).string();
    bool open_already = false;
    {
      std::lock_guard lock(agent.msgs_mu_);
      open_already = agent.db_conn_ != nullptr;
    }
    // Opened once per agent: a later DBStarting finds it open.
    if (!open_already) {
      std::error_code ec;
      const bool missing =
          std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
      if (missing && !db::Seed().empty()) {
        agent.LogCtx(ctx, "bootstrapping DB", "file", path);
        base::Result<bool> seeded = db::SeedUnlessPresent(path);
        if (!seeded.ok()) {
          vantic::shared::AddErrDB(source.get(), *mach, seeded.error());
          agent.LogCtxErr(ctx, "DBStarting", seeded.error());
          return;
        }
        if (!*seeded) agent.LogCtx(ctx, "DB file made meanwhile, opened as it is", "file", path);
      }
      base::Result<std::unique_ptr<base::SqlDb>> opened = db::Open(path);
      if (ctx.Err()) return;  // the handle, if any, closes here
      if (!opened.ok()) {
        vantic::shared::AddErrDB(source.get(), *mach, opened.error());
        agent.LogCtxErr(ctx, "DBStarting", opened.error());
        return;
      }
      std::lock_guard lock(agent.msgs_mu_);
      agent.db_conn_ = std::move(*opened);
    }
    if (ctx.Err()) return;
    base::WaitAny(ctx, base::kNoDeadline, {agent.After(ctx, kDBReadyDelay)});
    if (ctx.Err()) return;
    agent.AddDBReady(ctx, source);
  });
}

void Agent::AddDBReady(const base::Context& ctx, const std::shared_ptr<Event>& source) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context life = mach->Context();
  // A handler of DBReady's transition that passes the machine's handler
  // timeout cancels the add. Canceled while negotiating, DBStarting stays;
  // canceled in the final phase, the repair of the transition leaves
  // neither DBStarting nor DBReady. Either way nothing else would ever
  // make the store ready, so the add is made again.
  for (int attempt = 1;; ++attempt) {
    (void)morvex::helpers::EvAddSync(life, nullptr, *mach, {ss.DBReady});
    if (life.Err() || mach->Is1(ss.DBReady) || !mach->Is1(ss.Start)) return;
    // A DBStarting started anew has a task of its own.
    const bool ended_by_add = static_cast<bool>(ctx.Err());
    if (ended_by_add && mach->Is1(ss.DBStarting)) return;
    if (attempt == kDBReadyAttempts) {
      base::Error err = base::Errorf("the store did not become ready: DBReady canceled %d times",
                                     kDBReadyAttempts);
      vantic::shared::AddErrDB(source.get(), *mach, err);
      LogCtxErr(ctx, "DBStarting", err);
      return;
    }
    base::WaitAny(life, base::kNoDeadline, {After(life, kDBReadyDelay)});
    // DBStarting removed meanwhile: no store wanted any more.
    if (!ended_by_add && ctx.Err()) return;
  }
}

void Agent::DbCleanupState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.DbCleanup, e);
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, mach, ctx, source] {
    self->RunCleanup(ctx, source);
    mach->Remove1(states::RimoStates.DbCleanup);
  });
}

void Agent::RunCleanup(const base::Context& ctx, const std::shared_ptr<Event>& source) {
  std::shared_ptr<mm::Machine> mach = Mach();
  // Errors of a cleanup whose state ended meanwhile are not reported.
  auto raise = [&](const base::Error& err) {
    if (!ctx.Err()) vantic::shared::AddErrDB(source.get(), *mach, err);
  };
  db::sqlc::Queries* queries = Queries();
  base::SqlDb* db = DBAgent();
  if (queries == nullptr || db == nullptr) {
    raise(base::Errorf("the application store is not open"));
    return;
  }
  base::Result<base::SqlTx> tx = db->Begin(ctx);
  if (!tx.ok()) {
    raise(tx.error());
    return;
  }
  db::sqlc::Queries in_tx = queries->WithTx(&*tx);
  bool committed = false;
  std::span<const db::sqlc::CleanupStep> steps = db::sqlc::CleanupSteps();
  for (size_t i = 0; i <= steps.size(); ++i) {
    if (ctx.Err()) break;
    base::Result<void> done = i < steps.size() ? (in_tx.*steps[i].query)(ctx) : tx->Commit();
    if (!done.ok()) {
      raise(done.error());
      break;
    }
    if (i == steps.size()) {
      committed = true;
    } else if (hooks_.cleanup_step) {
      hooks_.cleanup_step(i);
    }
  }
  if (committed) return;
  base::Result<void> rolled_back = tx->Rollback();
  if (!rolled_back.ok() && !ctx.Err()) LogErr("DbCleanup", rolled_back.error());
}

// ---- configuration updates ----

void Agent::ConfigUpdateState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  const bool mock = mach->Is1(states::RimoStates.Mock);
  AgentLLM::ConfigUpdateState(e);
  mach->EvRemove(e, states::RimoGroups.Stories);
  mach->EvAdd1(e, states::RimoStates.CheckStories);
  if (mock) mach->EvAdd1(e, states::RimoStates.Mock);

  // Saved from a copy taken now, by a task bound to Start: the framework's
  // handler has already queued the removal of ConfigUpdate, whose context
  // would end before the task starts, and a later update must not change
  // what this one writes. Every accepted update is written once, in order.
  if (cfg_->File.empty()) return;
  std::shared_ptr<Config> snapshot;
  {
    // Running prompts write the providers' run-time fields under this lock.
    std::lock_guard provider_lock(vantic::ProviderLock());
    snapshot = std::make_shared<Config>(cfg_->Clone());
  }
  {
    std::lock_guard lock(saves_mu_);
    saves_.push_back(std::move(snapshot));
  }
  std::shared_ptr<Agent> self = SelfAgent();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.Start);
  mach->Fork(ctx, e, [self] { self->SavePendingConfigs(); });
}

void Agent::SavePendingConfigs() {
  // One writer at a time, oldest snapshot first: two saves never race to
  // leave the older one on disk. A snapshot whose own task did not run is
  // written by the next.
  std::lock_guard writer(saves_write_mu_);
  for (;;) {
    std::shared_ptr<Config> next;
    {
      std::lock_guard lock(saves_mu_);
      if (saves_.empty()) return;
      next = std::move(saves_.front());
      saves_.pop_front();
    }
    base::Result<void> saved = SaveConfigFile(next->File, *next);
    if (!saved.ok()) Mach()->AddErr(saved.error());
  }
}

// ---- terminal UIs ----

void Agent::UIRenderClockState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::AUIRenderClock>(e->args);
  if (!ok) return;
  vantic::AgentStore& store = Store();
  std::lock_guard lock(store.mu);
  store.ClockDiff = args->ClockDiff;
}

}  // namespace bot
