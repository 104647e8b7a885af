// The agent's decisions after its machine's transitions: story checks and
// changes, the user's prompts through the orienting step, interruptions,
// story actions and the waking-up greeting.
#include "base/format/format.h"
#include "base/task/task.h"
#include "bot/agent.h"
#include "bot/states/rimo_states.h"
#include "bot/story_rules.h"
#include "morvex/pkg/helpers/mutations.h"
#include "morvex/pkg/helpers/state_loop.h"
#include "morvex/pkg/helpers/wait.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/transition.h"
#include "vantic/shared/services.h"

namespace bot {

namespace mm = morvex::machine;

namespace agent_prompts_detail {

// How long the greeting waits for the character's first generation.
constexpr std::chrono::seconds kWakeUpWait{60};

// Texts said when the agent has no generated variant of a phrase (this
// application asks for none, so it never has one).
struct PhraseFallback {
  std::string_view key;
  std::string_view text;
};
constexpr PhraseFallback kReqLimitReached{"ReqLimitReached",
                                          "The limit of %d LLM requests has been reached."};
constexpr PhraseFallback kResumeNeeded{"ResumeNeeded",
                                       "The session is interrupted: resume it to go on."};
constexpr PhraseFallback kWokenUp{"WokenUp", "I'm awake."};

// The summed ticks of `states` in `time` (positions from the machine).
uint64_t SumOf(const mm::Machine& mach, const mm::S& states) {
  uint64_t sum = 0;
  for (const std::string& state : states) sum += mach.Tick(state);
  return sum;
}

}  // namespace agent_prompts_detail

template <typename... Values>
void Agent::SayPhrase(const agent_prompts_detail::PhraseFallback& phrase, const Values&... values) {
  if (OutputPhrase(phrase.key, values...).ok()) return;
  Output(base::Sprintf(phrase.text, values...), vantic::shared::FromAssistant);
}

// ---- every transition ----

void Agent::InitAnyState() {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = Mach();
  any_unchecked_.assign(mach->StateNames().size(), false);
  for (const std::string& state :
       {ss.CheckStories, ss.StoryChanged, ss.Healthcheck, ss.Loop, ss.Requesting, ss.RequestingAI,
        ss.RequestedAI, ss.Heartbeat, ss.UIRenderStories, ss.UICleanOutput, ss.UIUpdateClock}) {
    any_unchecked_[static_cast<size_t>(mach->Index1(state))] = true;
  }
  check_stories_ = mm::S{ss.CheckStories};
}

void Agent::AnyState(Event* e) {
  // Runs after every transition: reads the transition in place and
  // allocates nothing unless it adds a state.
  std::shared_ptr<mm::Transition> tx = e->Transition();
  if (!tx) return;
  std::shared_ptr<mm::Machine> mach = Mach();
  const mm::Time& after = tx->time_after;
  uint64_t sum = 0;
  for (uint64_t tick : after) sum += tick;

  bool unchecked = false;
  if (const std::shared_ptr<mm::Mutation>& mutation = tx->mutation) {
    for (int index : mutation->called) {
      if (index >= 0 && static_cast<size_t>(index) < any_unchecked_.size() &&
          any_unchecked_[static_cast<size_t>(index)]) {
        unchecked = true;
        break;
      }
    }
  }
  if (sum != last_story_check_ && !unchecked && !mach->WillBe(check_stories_)) {
    mach->EvAdd1(e, states::RimoStates.CheckStories);
  }
  last_story_check_ = sum;

  // The clock chart follows the states the history keeps.
  base::Result<vantic::MemoryApi*> hist = Hist();
  if (!hist.ok() || *hist == nullptr) return;
  if (tracked_for_ != *hist) {
    tracked_for_ = *hist;
    tracked_.assign(after.size(), false);
    for (const std::string& state : (*hist)->Config().TrackedStates) {
      int index = mach->Index1(state);
      if (index >= 0 && static_cast<size_t>(index) < tracked_.size()) {
        tracked_[static_cast<size_t>(index)] = true;
      }
    }
  }
  const mm::Time& before = tx->time_before;
  const size_t common = std::min({before.size(), after.size(), tracked_.size()});
  for (size_t i = 0; i < common; ++i) {
    if (tracked_[i] && (before[i] % 2) != (after[i] % 2)) {
      mach->EvAdd1(e, states::RimoStates.UIUpdateClock);
      return;
    }
  }
}

// ---- story checks and changes ----

void Agent::CheckStoriesState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.CheckStories, e);
  std::shared_ptr<Agent> self = SelfAgent();
  mach->Fork(ctx, e, [self, mach, ctx] { self->CheckStories(ctx, *mach); });
}

void Agent::CheckStories(const base::Context& ctx, mm::Machine& mach) {
  const std::vector<std::string>& logged = cfg_->Debug.Story;
  vantic::shared::AStoryChanged changed;
  for (const auto& [name, story] : stories_) {
    const bool log = std::find(logged.begin(), logged.end(), name) != logged.end();
    if (log) Log("checking", "story", name);
    if (!mach.Has1(name)) {
      mach.AddErr(base::Errorf("%w: %s", mm::ErrStateMissing, name));
      continue;
    }
    const uint64_t tick = mach.Tick(name);
    {
      std::lock_guard lock(stories_mu_);
      story->Tick = tick;
    }
    std::optional<bool> answer = StoryTriggerAnswer(*story);
    if (log && !story->Agent.Trigger.IsEmpty()) {
      Log("rimo", "story", name, "check", story->Agent.Trigger.Check(story->Agent.Mach.get()));
    }
    if (log && !story->Memory.Trigger.IsEmpty()) {
      Log("memory", "story", name, "check", story->Memory.Trigger.Check(story->Memory.Mach.get()));
    }
    if (!answer) {
      if (log) Log("no triggers", "story", name);
      continue;
    }
    const bool active = tick % 2 == 1;
    const bool changes = (active && !*answer && mach.CanRemove1(name) != mm::Result::kCanceled) ||
                         (!active && *answer && mach.CanAdd1(name) != mm::Result::kCanceled);
    if (changes) {
      if (log) Log("story changed", "story", name);
      changed.StatesList.push_back(name);
      changed.ActivateList.push_back(*answer);
    }
    if (ctx.Err()) return;
  }
  if (!changed.StatesList.empty()) {
    mach.Add1(states::RimoStates.StoryChanged, mm::Pass(changed));
  }
}

void Agent::StoryChangedState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.StoryChanged, e);
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::AStoryChanged>(e->args);
  if (!ok) return;
  vantic::shared::AStoryChanged changes = *args;
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, mach, ctx, source, changes] {
    // Rendered even when a newer StoryChanged ended this one after it
    // changed a story: the newer finds nothing left to change and would
    // not render it.
    if (self->ChangeStories(ctx, source.get(), *mach, changes)) {
      mach->Eval(
          "StoryChangedState", [self, source] { self->RenderStories(source.get()); },
          mach->Context());
    }
  });
}

bool Agent::ChangeStories(const base::Context& ctx, Event* source, mm::Machine& mach,
                          const vantic::shared::AStoryChanged& changes) {
  bool any = false;
  const size_t count = std::min(changes.StatesList.size(), changes.ActivateList.size());
  for (size_t i = 0; i < count; ++i) {
    if (ctx.Err()) return any;
    const std::string& name = changes.StatesList[i];
    const bool activate = changes.ActivateList[i];
    auto found = stories_.find(name);
    if (found == stories_.end()) {
      LogWarn(name, base::Errorf("story not found"));
      continue;
    }
    vantic::shared::Story& story = *found->second;
    if (IsStoryDisabled(name)) {
      LogTrace("story disabled", "state", name);
      continue;
    }
    std::shared_ptr<mm::Api> mem = MachMem();
    const bool active = mach.Is1(name);
    if (active && !activate) {
      // A change once queued runs: it is waited for to its turn even when a
      // newer StoryChanged ends this one meanwhile, so its clocks are kept
      // and it is rendered.
      if (!morvex::helpers::EvRemoveSync(mach.Context(), source, mach, {name})) {
        LogDebug("failed to de-activate", "state", name);
        continue;
      }
      mm::Time agent_time = mach.Time();
      mm::Time mem_time = mem ? mem->Time() : mm::Time{};
      const uint64_t tick = mach.Tick(name);
      std::lock_guard lock(stories_mu_);
      story.Tick = tick;  // the UIs see the change in the rendering that follows
      story.Agent.TimeDeactivated = std::move(agent_time);
      if (mem) story.Memory.TimeDeactivated = std::move(mem_time);
      story.DeactivatedAt = std::chrono::system_clock::now();
      const uint64_t deactivated = story.Agent.TimeDeactivated.Sum();
      const uint64_t activated = story.Agent.TimeActivated.Sum();
      story.LastActiveTicks = deactivated > activated ? deactivated - activated : 0;
      any = true;
    } else if (!active && activate) {
      if (!morvex::helpers::EvAddSync(mach.Context(), source, mach, {name})) {
        LogDebug("failed to activate", "state", name);
        continue;
      }
      mm::Time agent_time = mach.Time();
      mm::Time mem_time = mem ? mem->Time() : mm::Time{};
      const uint64_t tick = mach.Tick(name);
      std::lock_guard lock(stories_mu_);
      story.Tick = tick;
      story.Agent.TimeActivated = std::move(agent_time);
      if (mem) story.Memory.TimeActivated = std::move(mem_time);
      any = true;
    }
  }
  return any;
}

// ---- interruptions ----

void Agent::InterruptedState(Event* e) {
  AgentBase::InterruptedState(e);
  // The relations of Interrupted have already ended the interruptable
  // states: the one that was interrupted is read from before the
  // transition.
  std::shared_ptr<mm::Transition> tx = e->Transition();
  if (!tx) return;
  std::shared_ptr<mm::Machine> mach = Mach();
  for (const std::string& state : states::RimoGroups.Interruptable) {
    if (!tx->time_before.Is1(mach->Index1(state))) continue;
    if (state == states::RimoStates.StoryWakingUp) {
      Output("not waking up", vantic::shared::FromAssistant);
    }
    break;
  }
}

// ---- prompts ----

bool Agent::PromptEnter(Event* e) {
  if (!AgentBase::PromptEnter(e)) return false;
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::APrompt>(e->args);
  const int min_len = cfg_->Larimo.MinPromptLen;
  return static_cast<int>(args->Prompt.size()) >= min_len ||
         vantic::shared::NumRef(args->Prompt) != -1;
}

void Agent::PromptState(Event* e) {
  namespace detail = agent_prompts_detail;
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(ss.Prompt, e);
  // A limit of 0 (the default) sets no cap.
  const int limit = cfg_->AI.ReqLimit;
  if (limit > 0 && mach->Tick(ss.RequestingAI) > static_cast<uint64_t>(limit)) {
    SayPhrase(detail::kReqLimitReached, limit);
    req_limit_ok_.store(false);
    UserInput.clear();
    return;
  }
  if (mach->Is1(ss.Interrupted)) {
    SayPhrase(detail::kResumeNeeded);
    return;
  }
  AgentBase::PromptState(e);

  // Oriented only when no input was pending, now or before this transition.
  std::shared_ptr<mm::Transition> tx = e->Transition();
  const bool pending_before = tx && tx->time_before.Is1(mach->Index1(ss.InputPending));
  if (mach->Is1(ss.InputPending) || pending_before) return;
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  mm::A args = e->args;
  mach->Fork(ctx, e, [self, mach, ctx, source, args] {
    const auto& ss = states::RimoStates;
    if (!morvex::helpers::EvAddSync(ctx, source.get(), *mach, {ss.Orienting}, args)) return;
    base::WaitAny(ctx, base::kNoDeadline, {mach->WhenNot1(ss.Orienting, ctx)});
    if (ctx.Err()) return;
    // Every result is used once.
    std::shared_ptr<vantic::agent_llm::ResultOrienting> move =
        self->MoveOrienting.exchange(nullptr);
    if (!move) return;
    mach->EvAdd1(source.get(), ss.OrientingMove,
                 mm::Pass(vantic::agent_llm::AOrientingMove{.Move = std::move(move)}));
  });
}

// ---- story actions ----

bool Agent::StoryActionEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::AStoryAction>(e->args);
  return ok && !args->ID.empty();
}

void Agent::StoryActionState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::AStoryAction>(e->args);
  if (!ok) return;
  const vantic::shared::Action* action = FindStoryAction(stories_order_, stories_, args->ID);
  if (action == nullptr) {
    Mach()->EvAddErr(e, base::Errorf("action not found: %s", args->ID));
    return;
  }
  // A task of its own, tied to no state: the action outlives this one.
  if (action->Action) base::Go("story-action", action->Action);
}

// ---- waking up ----

void Agent::StoryWakingUpState(Event* e) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(ss.StoryWakingUp, e);
  pre_wakeup_sum_ = agent_prompts_detail::SumOf(*mach, states::RimoGroups.BootGen);
  // The session loop may run again.
  loop_.store(
      std::make_shared<morvex::helpers::StateLoop>(morvex::helpers::NewStateLoop(mach, ss.Loop)));
  std::shared_ptr<Agent> self = SelfAgent();
  mach->Fork(ctx, e, [self, mach, ctx] {
    const auto& ss = states::RimoStates;
    base::WaitAny(ctx, base::kNoDeadline, {mach->When1(ss.DBReady, ctx)});
    if (ctx.Err()) return;
    self->Output("...", vantic::shared::FromAssistant);
    // Until the character has been generated once, for the end's greeting.
    std::vector<base::Signal> generated;
    for (const std::string& state : states::RimoGroups.BootGen) {
      generated.push_back(mach->WhenTime1(state, 1, ctx));
    }
    (void)morvex::helpers::WaitForAny(ctx, agent_prompts_detail::kWakeUpWait, generated);
  });
}

void Agent::StoryWakingUpEnd(Event*) {
  if (agent_prompts_detail::SumOf(*Mach(), states::RimoGroups.BootGen) > pre_wakeup_sum_) {
    SayPhrase(agent_prompts_detail::kWokenUp);
  }
}

}  // namespace bot
