// The base agent's handlers on its machine, and the story and menu
// operations beside them.
#include <filesystem>

#include "base/format/format.h"
#include "base/sqlite/sqlite.h"
#include "base/task/task.h"
#include "morvex/pkg/history/memory.h"
#include "morvex/pkg/history/sql/memory.h"
#include "vantic/agent.h"
#include "vantic/db/db.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"

namespace vantic {
namespace {

namespace mm = morvex::machine;

// The history backends the configuration may name; others count as memory.
bool HandlersKnownBackend(std::string_view name) {
  return morvex::history::Backends::Parse(name).has_value();
}

}  // namespace

// ---- start ----

bool AgentBase::StartEnter(Event*) { return cfg_ != nullptr && !cfg_->Agent.Dir.empty(); }

void AgentBase::StartState(Event* e) {
  if (DBG() != nullptr) mach_->EvAdd1(e, states::AgentBaseStates.Debugger);
  if (cfg_->Debug.REPL) {
    // FIXME: the REPL endpoint is not part of this program yet.
    LogWarn("REPL", base::Errorf("the REPL is unavailable"));
    mach_->EvAdd1(e, states::AgentBaseStates.REPL);
  }
}

void AgentBase::ExceptionState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<mm::AException>(e->args);
  LogErr("exception", ok ? args->err : base::Errorf("exception without an error"));
  morvex::machine::ExceptionHandler::ExceptionState(e);
}

// ---- history ----

void AgentBase::HistoryDBStartingState(Event* e) {
  if (!e->IsValid()) return;
  mm::S tracked = agent_impl_ != nullptr ? agent_impl_->HistoryStates() : mm::S{};
  std::string backend = cfg_->Agent.History.Backend;
  if (!HandlersKnownBackend(backend)) backend = "memory";
  // Transitions that changed a tracked state, with their transition records.
  morvex::history::BaseConfig history{.Changed = tracked,
                                      .TrackedStates = tracked,
                                      .StoreTransitions = true,
                                      .MaxRecords = cfg_->Agent.History.Max};
  std::shared_ptr<AgentBase> self = shared_from_this();
  auto on_err = [weak = std::weak_ptr<AgentBase>(self)](const base::Error& err) {
    if (std::shared_ptr<AgentBase> agent = weak.lock()) agent->LogErr("HistoryDBStarting", err);
  };
  if (backend != "sqlite") {
    // Nothing to open: made here, without a task. bbolt has no history here.
    if (backend != "bbolt") {
      base::Result<std::shared_ptr<morvex::history::Memory>> made =
          morvex::history::NewMemory(mach_->Context(), std::nullopt, mach_, history, on_err);
      if (!made.ok()) {
        mach_->EvAddErr(e, made.error());
        return;
      }
      std::lock_guard lock(hist_mu_);
      hist_mem_ = *made;
    }
    mach_->EvAdd1(e, states::AgentBaseStates.HistoryDBReady);
    return;
  }
  base::Context ctx = mach_->NewStateCtx(states::AgentBaseStates.HistoryDBStarting);
  std::shared_ptr<Event> source = e->Export();
  base::Go("history-db", [self, ctx, source, history, on_err] {
    if (ctx.Err()) return;
    AgentBase& agent = *self;
    std::string name = (std::filesystem::path(agent.cfg_->Agent.Dir) / "machine").string();
    base::Result<std::shared_ptr<base::SqlDb>> opened =
        morvex::history::sql::NewDb(name, agent.cfg_->Debug.VerboseSQL);
    base::Result<std::shared_ptr<morvex::history::sql::Memory>> made =
        opened.ok() ? morvex::history::sql::NewMemory(agent.mach_->Context(), *opened, agent.mach_,
                                                      {history, 0, 0, /*KeepDb=*/true}, on_err)
                    : base::Result<std::shared_ptr<morvex::history::sql::Memory>>(opened.error());
    if (!made.ok()) {
      agent.LogErr("HistoryDBStarting", made.error());
      shared::AddErrDB(source.get(), *agent.mach_, made.error());
      return;
    }
    {
      std::lock_guard lock(agent.hist_mu_);
      agent.db_hist_ = *opened;
      agent.hist_sqlite_ = *made;
    }
    if (ctx.Err()) return;
    agent.mach_->Add1(states::AgentBaseStates.HistoryDBReady);
  });
}

void AgentBase::HistoryDBReadyEnd(Event* e) {
  base::Result<MemoryApi*> hist = Hist();
  if (!hist.ok()) return;
  if (base::Error err = (*hist)->Dispose()) mach_->EvAddErr(e, err);
}

// ---- base database ----

void AgentBase::BaseDBStartingState(Event* e) {
  base::Context ctx = mach_->NewStateCtx(states::AgentBaseStates.BaseDBStarting);
  if (!e->IsValid()) return;
  std::shared_ptr<AgentBase> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  base::Go("base-db", [self, ctx, source] {
    AgentBase& agent = *self;
    std::string path = (std::filesystem::path(agent.cfg_->Agent.Dir) / "vantic.sqlite").string();
    base::Result<std::unique_ptr<base::SqlDb>> opened = db::OpenMigrated(path);
    if (ctx.Err()) return;  // the opened handle, if any, closes here
    if (!opened.ok()) {
      shared::AddErrDB(source.get(), *agent.mach_, opened.error());
      agent.LogErr("BaseDBStarting", opened.error());
      return;
    }
    {
      std::lock_guard lock(agent.pending_mu_);
      agent.db_conn_ = std::move(*opened);
      agent.db_queries_ = std::make_unique<db::Queries>(agent.db_conn_.get());
    }
    // The queued writes in their order; a write that comes meanwhile joins
    // the queue, and once it is empty new writes run on their own.
    for (;;) {
      DbQuery query;
      {
        std::lock_guard lock(agent.pending_mu_);
        if (agent.db_pending_.empty()) {
          agent.db_open_ = true;
          break;
        }
        query = std::move(agent.db_pending_.front());
        agent.db_pending_.erase(agent.db_pending_.begin());
      }
      if (ctx.Err()) return;
      if (base::Error err = query(ctx)) {
        shared::AddErrDB(source.get(), *agent.mach_, err);
        return;
      }
    }
    if (ctx.Err()) return;
    agent.mach_->EvAdd1(source.get(), states::AgentBaseStates.BaseDBReady);
  });
}

void AgentBase::BaseDBReadyEnd(Event*) {
  // Writes from now on wait in the queue for the next opening; those that
  // already run keep the connection until they return, then it closes.
  // Closing a SQLite handle reports nothing here; the handle goes.
  std::unique_ptr<base::SqlDb> conn;
  std::unique_ptr<db::Queries> queries;
  {
    std::unique_lock lock(pending_mu_);
    db_open_ = false;
    writes_done_.wait(lock, [this] { return writes_in_flight_ == 0; });
    // The queries go with their connection: a reopening makes new ones.
    queries = std::move(db_queries_);
    conn = std::move(db_conn_);
  }
}

bool AgentBase::BaseDBSavingEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::ABaseDBSaving>(e->args);
  return ok && static_cast<bool>(args->DBQuery);
}

void AgentBase::BaseDBSavingState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::ABaseDBSaving>(e->args);
  if (!ok || !args->DBQuery) return;
  bool queued = false;
  {
    std::lock_guard lock(pending_mu_);
    if (!db_open_) {
      db_pending_.push_back(args->DBQuery);
      queued = true;
    } else {
      ++writes_in_flight_;
    }
  }
  if (queued) {
    mach_->Remove1(states::AgentBaseStates.BaseDBSaving);
    return;
  }
  // Counted above: every path from here ends the count exactly once.
  auto done = [this] {
    {
      std::lock_guard lock(pending_mu_);
      --writes_in_flight_;
    }
    writes_done_.notify_all();
  };
  // The agent's context, not the state's: every write re-activates this
  // multi state, which would cancel the writes still running. A close
  // waits for them instead.
  base::Context ctx = ctx_;
  const uint64_t tick = mach_->Tick(states::AgentBaseStates.BaseDBSaving);
  if (!e->IsValid()) {
    done();
    return;
  }
  std::shared_ptr<AgentBase> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  DbQuery query = args->DBQuery;
  base::Go("base-db-saving", [self, ctx, source, query, tick, done] {
    base::Error err = query(ctx);
    // The connection is no longer used: a close waiting for it may go on
    // before the machine hears of the result.
    done();
    if (err) shared::AddErrDB(source.get(), *self->mach_, err);
    if (self->mach_->Tick(states::AgentBaseStates.BaseDBSaving) == tick)
      self->mach_->Remove1(states::AgentBaseStates.BaseDBSaving);
  });
}

base::Result<void> AgentBase::WithDBBase(
    const std::function<base::Result<void>(base::SqlDb&)>& fn) {
  base::SqlDb* db = nullptr;
  {
    std::lock_guard lock(pending_mu_);
    if (!db_open_ || !db_conn_) {
      return base::Errorf("%w: the base database is not open", shared::ErrDB);
    }
    ++writes_in_flight_;
    db = db_conn_.get();
  }
  // Uncounted on every way out, a throw included: a close waits for it.
  struct Uncount {
    AgentBase* agent;
    ~Uncount() {
      {
        std::lock_guard lock(agent->pending_mu_);
        --agent->writes_in_flight_;
      }
      agent->writes_done_.notify_all();
    }
  } uncount{this};
  return fn(*db);
}

// ---- requests ----

void AgentBase::RequestingAIState(Event* e) {
  mach_->EvAdd1(e, states::AgentBaseStates.Requesting);
}
void AgentBase::RequestingToolState(Event* e) {
  mach_->EvAdd1(e, states::AgentBaseStates.Requesting);
}
void AgentBase::RequestedAIState(Event* e) {
  mach_->EvRemove1(e, states::AgentBaseStates.Requesting);
}
void AgentBase::RequestedToolState(Event* e) {
  mach_->EvRemove1(e, states::AgentBaseStates.Requesting);
}

bool AgentBase::RequestingExit(Event*) {
  return mach_->Tick(states::AgentBaseStates.RequestingAI) ==
             mach_->Tick(states::AgentBaseStates.RequestedAI) &&
         !mach_->Any1(
             {states::AgentBaseStates.RequestingTool, states::AgentBaseStates.RequestedTool});
}

// ---- prompts and chat ----

bool AgentBase::PromptEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::APrompt>(e->args);
  return ok && !args->Prompt.empty();
}

void AgentBase::PromptState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::APrompt>(e->args);
  UserInput = args->Prompt;
  Output(args->Prompt, shared::FromUser);
}

void AgentBase::PromptEnd(Event*) { UserInput.clear(); }

bool AgentBase::UIMsgEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::AUIMsg>(e->args);
  return ok && args->Msg != nullptr;
}

void AgentBase::InterruptedState(Event* e) {
  mach_->Remove1(states::AgentBaseStates.Prompt);
  auto [args, ok] = mm::ParseArgsCheck<shared::AInterrupted>(e->args);
  Output(ok && args->IntByTimeout ? "Interrupted by a timeout" : "Interrupted by the user",
         shared::FromSystem);
}

void AgentBase::ResumeState(Event*) { Output("TabReused by the user", shared::FromSystem); }

// ---- menu references ----

bool AgentBase::CheckingMenuRefsEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::ACheckingMenuRefs>(e->args);
  return ok && !OfferList.empty() && !args->Prompt.empty() && args->RetOfferRef != nullptr;
}

void AgentBase::CheckingMenuRefsState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::ACheckingMenuRefs>(e->args);
  if (!ok || args->RetOfferRef == nullptr) return;
  const int64_t number = shared::NumRef(args->Prompt);
  std::shared_ptr<shared::OfferRef> ref;
  if (number >= 1 && number <= static_cast<int64_t>(OfferList.size())) {
    ref = std::make_shared<shared::OfferRef>(
        shared::OfferRef{.Index = static_cast<int>(number - 1), .Text = OfferList[number - 1]});
  }
  // Offered without waiting: a requester without room in its channel loses
  // the answer instead of holding up the handler thread.
  if (!args->RetOfferRef->TryPush(std::move(ref))) {
    LogWarn("CheckingMenuRefs", base::Errorf("the reply channel is full; answer dropped"));
  }
}

// ---- stories ----

bool AgentBase::IsStoryDisabled(std::string_view state) const {
  if (!mach_ || mach_->IsDisposed()) return false;
  std::string_view name = state;
  if (name.starts_with("Story")) name.remove_prefix(5);
  std::string disabling = "StoryDisable" + std::string(name);
  if (!mach_->Has1(disabling)) return false;
  return mach_->Is1(disabling);
}

mm::Result AgentBase::StoryActivate(Event* event, std::string_view state) {
  if (IsStoryDisabled(state)) return mm::Result::kCanceled;
  return mach_->EvAdd(
      event, {states::AgentBaseStates.StoryChanged, states::AgentBaseStates.CheckStories},
      mm::Pass(shared::AStoryChanged{.StatesList = {std::string(state)}, .ActivateList = {true}}));
}

mm::Result AgentBase::StoryDeactivate(Event* event, std::string_view state) {
  return mach_->EvAdd(
      event, {states::AgentBaseStates.StoryChanged, states::AgentBaseStates.CheckStories},
      mm::Pass(shared::AStoryChanged{.StatesList = {std::string(state)}, .ActivateList = {false}}));
}

std::string AgentBase::BuildOffer() const {
  std::string out;
  for (size_t i = 0; i < OfferList.size(); ++i) {
    out += base::Sprintf("%d. %s\n", static_cast<int>(i + 1), OfferList[i]);
  }
  return out;
}

}  // namespace vantic
