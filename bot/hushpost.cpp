/*
 * Runs a repeating job over a Mastodon home timeline as states of the agent's machine. The
 * heartbeat starts a run or stops a late one. One forked task then walks the posts in order,
 * asking the store and then the prompt about each text. For a post to mute, it adds
 * HushpostMutingPost and waits until that state is gone, while a second forked task calls the
 * server. The two tasks and the handlers share atomic counters, and the start time under mu_.
 */
#include "bot/hushpost.h"

#include "base/format/format.h"
#include "bot/agent.h"
#include "bot/db/sqlc/queries.h"
#include "bot/larimo.h"
#include "bot/mastodon.h"
#include "bot/schema/prompts.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "vantic/shared/services.h"

namespace bot {

namespace mm = morvex::machine;

struct Hushpost::Prompt {
  std::shared_ptr<schema::PromptHushpostChecking> checking;
};

Hushpost::Hushpost(Agent* agent, std::shared_ptr<HushpostProgress> progress)
    : agent_(agent),
      progress_(std::move(progress)),
      prompt_(std::make_unique<Prompt>(Prompt{schema::NewPromptHushpostChecking(agent)})) {}

// Defined here because the header only declares Prompt, and a unique_ptr can't delete an
// incomplete type.
Hushpost::~Hushpost() = default;

// Read anew by each run and each mute. The environment is asked only when the configured token is
// empty.
std::string Hushpost::Token() const {
  const std::string& configured = agent_->Cfg().Hushpost.AccessToken;
  return configured.empty() ? getenv_("HUSHPOST_ACCESS_TOKEN") : configured;
}

// ---- the heartbeat ----

void Hushpost::Heartbeat(Event* e) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  const ConfigHushpost& cfg = agent_->Cfg().Hushpost;
  // While HushpostStart is inactive, nothing is started and nothing is timed out.
  if (!mach->Is1(ss.HushpostStart)) return;
  const auto now = now_();
  std::optional<std::chrono::steady_clock::time_point> started;
  {
    // The lock covers just the copy, so no machine call below is made with mu_ held;
    // HushpostStartingState takes it too.
    std::lock_guard lock(mu_);
    started = run_started_;
  }
  if (mach->Is1(ss.HushpostReadingLatest)) {
    // A run going on too long is stopped with what it has done.
    if (started && now - *started >= cfg.Timeout) {
      agent_->LogWarn("hushpost",
                      base::Errorf("the run took longer than %v; stopped", cfg.Timeout));
      Complete(e);
    }
    // A run still in progress is never started over, even when Frequency has passed: with a
    // Frequency of 10 minutes and a Timeout of 15, a heartbeat at minute 12 does nothing.
    return;
  }
  // Frequency counts from the last start, not the end: with 10 minutes, a run that lasted from 0
  // to 4 is followed at the first heartbeat from minute 10 on. With no start yet, the first
  // heartbeat begins a run.
  if (!started || now - *started >= cfg.Frequency) {
    mach->EvAdd1(e, ss.HushpostStarting);
  }
}

// ---- a run ----

void Hushpost::HushpostStartingState(Event* e) {
  {
    std::lock_guard lock(mu_);
    run_started_ = now_();
  }
  // The counts are cleared before HushpostReady is added, so the new run doesn't add to those of
  // the last.
  muted_.store(0);
  progress_->found.store(0, std::memory_order_relaxed);
  progress_->processed.store(0, std::memory_order_relaxed);
  agent_->Mach()->EvAdd1(e, states::RimoStates.HushpostReady);
}

void Hushpost::HushpostReadingLatestState(Event* e) {
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  // The context ends with the state, so whatever deactivates HushpostReadingLatest, a timeout
  // included, also stops the task at its next check.
  base::Context ctx = mach->NewStateCtx(states::RimoStates.HushpostReadingLatest, e);
  // The task holds a reference of its own, which keeps this object alive until Run returns.
  std::shared_ptr<Hushpost> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source] { self->Run(ctx, source); });
}

// Serves the normal end, failures and the heartbeat's timeout alike; the count passed on is what
// has been muted by the time of the call.
void Hushpost::Complete(Event* source) {
  agent_->Mach()->EvAdd1(source, states::RimoStates.HushpostCompleted,
                         mm::Pass(shared::AHushpostCompleted{.Muted = muted_.load()}));
}

void Hushpost::Run(const base::Context& ctx, const std::shared_ptr<Event>& source) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  const ConfigHushpost& cfg = agent_->Cfg().Hushpost;
  // Every way out but the end of the run's state completes it.
  auto fail = [&](const base::Error& err) {
    // An error seen after the context ended may be the cancellation itself, so it is neither
    // reported nor used to complete the run.
    if (ctx.Err()) return;
    mach->EvAddErr(source.get(), err);
    Complete(source.get());
  };
  Mastodon mastodon{.instance = cfg.Instance, .token = Token()};
  if (mastodon.token.empty()) {
    fail(base::Errorf("%w: no access token (set Hushpost.AccessToken or HUSHPOST_ACCESS_TOKEN)",
                      ErrMastodon));
    return;
  }
  // The posts already checked are in the store.
  base::WaitAny(ctx, base::kNoDeadline, {mach->When1(ss.DBReady, ctx)});
  // The wait also returns when the context ends, so this must come before the store is used.
  if (ctx.Err()) return;
  db::sqlc::Queries* queries = agent_->Queries();
  if (queries == nullptr) {
    fail(base::Errorf("%w: the application store is not open", vantic::shared::ErrDB));
    return;
  }

  base::Result<std::string> page = mastodon.HomeTimeline(ctx, cfg.FetchBuffer);
  if (!page.ok()) return fail(page.error());
  base::Result<Timeline> timeline = ParseTimeline(*page);
  if (!timeline.ok()) return fail(timeline.error());
  if (timeline->skipped > 0) {
    agent_->Log("hushpost: statuses left out", "skipped", timeline->skipped);
  }
  // Counts the posts kept, not the skipped statuses, so processed reaches found when the loop gets
  // to its end.
  progress_->found.store(static_cast<int>(timeline->posts.size()), std::memory_order_relaxed);

  for (const TimelinePost& post : timeline->posts) {
    if (ctx.Err()) return;
    std::string text = CleanPostText(post.html);
    if (text.empty()) {  // nothing to judge the language of
      progress_->processed.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The hash is of the cleaned text, not the post's id: two posts with the same text share one
    // check, and the second is passed over without a prompt or a mute.
    std::string hash = PostHash(text);
    // Checked before: nothing to ask.
    base::Result<base::OffsetTime> checked = queries->HushpostCheckByHash(ctx, hash);
    if (checked.ok()) {
      progress_->processed.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // ErrNoRows is the normal answer for a text not seen yet and lets the post go on to the
    // prompt.
    if (!base::Is(checked.error(), base::ErrNoRows)) {
      if (!ctx.Err()) vantic::shared::AddErrDB(source.get(), *mach, checked.error());
      return;
    }
    base::Result<vantic::prompt::PromptAnswer<schema::ResultHushpostChecking>> verdict =
        prompt_->checking->Exec(source.get(), schema::ParamsHushpostChecking{.Text = text});
    if (ctx.Err()) return;
    if (!verdict.ok()) {
      vantic::shared::AddErrAI(source.get(), *mach, verdict.error());
      Complete(source.get());
      return;
    }
    // Stored for either verdict and before the mute, so a text whose mute fails, or one met in a
    // dry run, still counts as checked in later runs.
    base::Result<void> stored = queries->AddHushpostCheck(
        ctx, {.Hash = hash, .Date = {.time = std::chrono::system_clock::now()}});
    if (!stored.ok()) {
      if (!ctx.Err()) vantic::shared::AddErrDB(source.get(), *mach, stored.error());
      return;
    }
    if (!verdict->Result.IsEnglish()) {
      shared::AHushpostMutingPost mute{
          .StatusId = post.status_id,
          .AccountId = post.account_id,
          .Url = post.url,
          .Res = std::make_shared<schema::ResultHushpostChecking>(verdict->Result)};
      // One mute at a time: the next post waits until this one is done
      // (which may be before the add's own turn is reported).
      mm::Result added = mach->EvAdd1(source.get(), ss.HushpostMutingPost, mm::Pass(mute));
      if (added == mm::Result::kCanceled) return;
      // A queued add has not run yet, so the state is still inactive and the WhenNot1 wait below
      // would be over at once. Waiting for the add's queue turn first closes that gap.
      if (added >= mm::Result::kQueued) {
        base::WaitAny(ctx, base::kNoDeadline, {mach->WhenQueue(added)});
      }
      base::WaitAny(ctx, base::kNoDeadline, {mach->WhenNot1(ss.HushpostMutingPost, ctx)});
      if (ctx.Err()) return;
    }
    progress_->processed.fetch_add(1, std::memory_order_relaxed);
  }
  Complete(source.get());
}

// ---- muting ----

void Hushpost::HushpostMutingPostState(Event* e) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  auto [args, ok] = mm::ParseArgsCheck<shared::AHushpostMutingPost>(e->args);
  // Removing the state here matters: Run is waiting for it to go away.
  if (!ok || !args->Res) {
    mach->EvRemove1(e, ss.HushpostMutingPost);
    return;
  }
  base::Context ctx = mach->NewStateCtx(ss.HushpostMutingPost, e);
  std::shared_ptr<Hushpost> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  shared::AHushpostMutingPost post = *args;
  mach->Fork(ctx, e, [self, mach, ctx, source, post] {
    const auto& ss = states::RimoStates;
    Agent& agent = *self->agent_;
    const ConfigHushpost& cfg = agent.Cfg().Hushpost;
    // Whatever comes of it, the run goes on with its next post.
    struct Done {
      mm::Machine& mach;
      Event* source;
      // Runs on every return of the task, also after a dry run, a network error or a cancelled
      // context. On success it comes after HushpostPostMuted has been added, as the destructor
      // runs last.
      ~Done() { mach.EvRemove1(source, states::RimoStates.HushpostMutingPost); }
    } done{*mach, source.get()};
    // Returns before the counter is raised, so a dry run reports 0 muted.
    if (cfg.DryRun) {
      agent.Log("hushpost: dry run, not muting", "account_id", post.AccountId, "url", post.Url,
                "language", post.Res->MainLanguage);
      return;
    }
    Mastodon mastodon{.instance = cfg.Instance, .token = self->Token()};
    base::Result<void> muted = mastodon.Mute(ctx, post.AccountId);
    if (ctx.Err()) return;
    if (!muted.ok()) {
      mach->EvAddErrState(source.get(), ss.ErrNetwork, muted.error());
      return;
    }
    // Counted once the server has accepted the mute; a failing store below doesn't take it back.
    self->muted_.fetch_add(1);
    agent.Log("hushpost: muted", "account_id", post.AccountId, "url", post.Url, "language",
              post.Res->MainLanguage);
    // Without an open store the mute stands and only its row is left out.
    if (db::sqlc::Queries* queries = agent.Queries()) {
      base::Result<void> stored =
          queries->AddHushpost(ctx, {.Url = post.Url,
                                     .FirstLang = post.Res->MainLanguage,
                                     .SecondLang = post.Res->SecondLanguage,
                                     .Profanities = post.Res->Profanities ? 1.0 : 0.0,
                                     .EnglishWords = post.Res->EnglishWords ? 1.0 : 0.0});
      if (!stored.ok()) vantic::shared::AddErrDB(source.get(), *mach, stored.error());
    }
    mach->EvAdd1(source.get(), ss.HushpostPostMuted);
  });
}

void Hushpost::HushpostCompletedState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::AHushpostCompleted>(e->args);
  agent_->LogEv(e, "hushpost: run completed", "muted", ok ? args->Muted : int64_t{0});
}

}  // namespace bot
