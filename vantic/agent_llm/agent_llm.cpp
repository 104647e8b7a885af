// The LLM layer's initialisation, orienting, menu references and the
// configuration test.
#include "vantic/agent_llm/agent_llm.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "base/signal/signal.h"
#include "morvex/pkg/helpers/tags.h"
#include "vantic/agent_llm/states/agent_llm_states.h"
#include "vantic/shared/services.h"

namespace vantic::agent_llm {
namespace {

namespace mm = morvex::machine;

// Runs `fn` when it goes out of scope: on every way out of a task.
template <typename F>
class AgentLLMOnExit {
 public:
  explicit AgentLLMOnExit(F fn) : fn_(std::move(fn)) {}
  AgentLLMOnExit(const AgentLLMOnExit&) = delete;
  AgentLLMOnExit& operator=(const AgentLLMOnExit&) = delete;
  ~AgentLLMOnExit() { fn_(); }

 private:
  F fn_;
};

bool AgentLLMIsStory(const std::string& name) {
  return name.starts_with("Story") && name != states::AgentLLMStates.StoryChanged &&
         name != states::AgentLLMStates.StoryAction && !name.starts_with("StoryDisable");
}

bool AgentLLMHas(const std::optional<mm::S>& list, const std::string& name) {
  return list && std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

PromptPtr<ParamsGenCharacter, ResultGenCharacter> NewPromptGenCharacter(AgentBaseAPI* agent) {
  return prompt::NewPrompt<ParamsGenCharacter, ResultGenCharacter>(agent,
                                                                   prompt::kPromptGenCharacter);
}

PromptPtr<ParamsGenResources, ResultGenResources> NewPromptGenResources(AgentBaseAPI* agent) {
  return prompt::NewPrompt<ParamsGenResources, ResultGenResources>(agent,
                                                                   prompt::kPromptGenResources);
}

PromptPtr<ParamsOrienting, ResultOrienting> NewPromptOrienting(AgentBaseAPI* agent) {
  return prompt::NewPrompt<ParamsOrienting, ResultOrienting>(agent, prompt::kPromptOrienting);
}

std::string CleanChoice(std::string_view choice) {
  std::string out;
  size_t i = 0;
  while (i < choice.size()) {
    size_t open = choice.find('[', i);
    if (open == std::string_view::npos) break;
    size_t close = choice.find(']', open + 1);
    if (close == std::string_view::npos) break;  // no later "[" closes either
    out.append(choice.substr(i, open - i));
    i = close + 1;
  }
  out.append(choice.substr(std::min(i, choice.size())));
  return out;
}

size_t RandomIndex(size_t n) {
  static std::mutex mu;
  static std::mt19937_64 source{std::random_device{}()};
  if (n <= 1) return 0;
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<size_t>(0, n - 1)(source);
}

base::Result<void> AgentLLM::CheckDeps(const AgentLLMDeps& deps) {
  if (!deps.PromptGenCharacter) return base::Errorf("LLM agent: no PromptGenCharacter");
  if (!deps.PromptGenResources) return base::Errorf("LLM agent: no PromptGenResources");
  if (!deps.PromptOrienting) return base::Errorf("LLM agent: no PromptOrienting");
  return base::Ok();
}

void AgentLLM::InitLLM(AgentLLMDeps deps, std::vector<base::Any> prototypes) {
  args_repl_ = std::move(prototypes);
  PCheckingMenuRefs = prompt::NewPrompt<ParamsCheckingMenuRefs, ResultCheckingMenuRefs>(
      this, prompt::kPromptCheckingMenuRefs);
  PConfigTest =
      prompt::NewPrompt<ParamsConfigTest, ResultConfigTest>(this, prompt::kPromptConfigTest);
  PGenCharacter = std::move(deps.PromptGenCharacter);
  PGenResources = std::move(deps.PromptGenResources);
  POrienting = std::move(deps.PromptOrienting);
  // Only exactly 0 means "not set": a negative threshold is used as given.
  orienting_threshold_ =
      deps.OrientingMoveThreshold == 0 ? kDefaultOrientingThreshold : deps.OrientingMoveThreshold;
  CharacterReadyMsg = deps.CharacterReadyMsg.empty() ? std::string(kDefaultCharacterReadyMsg)
                                                     : std::move(deps.CharacterReadyMsg);
}

std::shared_ptr<AgentLLM> AgentLLM::Self() {
  return std::static_pointer_cast<AgentLLM>(shared_from_this());
}

base::Result<void> AgentLLM::WithQueries(const std::function<base::Result<void>(Queries&)>& fn) {
  // A handle per use: it is one pointer, and never outlives a connection
  // that a later opening replaced.
  return WithDBBase([&fn](base::SqlDb& db) {
    Queries queries(&db);
    return fn(queries);
  });
}

bool AgentLLM::WouldAccept(const std::string& state, const mm::Schema& schema) {
  mm::Machine& mach = *Mach();
  if (schema.find(state) == schema.end()) return false;
  // The states an add of `state` brings in: it and what its add relations
  // add, transitively. A requirement is met when it is active or among them.
  std::vector<std::string> brought{state};
  for (size_t i = 0; i < brought.size(); ++i) {
    auto found = schema.find(brought[i]);
    if (found == schema.end() || !found->second.add) continue;
    for (const std::string& added : *found->second.add) {
      if (std::find(brought.begin(), brought.end(), added) == brought.end()) {
        brought.push_back(added);
      }
    }
  }
  mm::S active = mach.ActiveStates();
  for (const std::string& name : brought) {
    auto own = schema.find(name);
    if (own == schema.end()) return false;
    if (own->second.require) {
      for (const std::string& required : *own->second.require) {
        const bool on = std::find(active.begin(), active.end(), required) != active.end() ||
                        std::find(brought.begin(), brought.end(), required) != brought.end();
        if (!on) return false;
      }
    }
    // Removed by an active state that the add leaves active.
    for (const std::string& other : active) {
      if (other == name) continue;
      auto def = schema.find(other);
      if (def != schema.end() && AgentLLMHas(def->second.remove, name)) return false;
    }
  }
  return true;
}

// ---- orienting ----

void AgentLLM::OrientingState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.Orienting, e);
  const uint64_t tick = mach->Tick(states::AgentLLMStates.Orienting);
  mm::Schema schema = mach->Schema();
  auto [args, ok] = mm::ParseArgsCheck<shared::APrompt>(e->args);

  ParamsOrienting params;
  params.Prompt = ok ? args->Prompt : std::string();
  AgentAPI* impl = AgentImpl();
  for (const std::string& name : mach->StateNames()) {
    const bool story = AgentLLMIsStory(name);
    if (story && IsStoryDisabled(name)) continue;
    auto found = schema.find(name);
    std::vector<std::string> tags;
    if (found != schema.end() && found->second.tags) tags = *found->second.tags;
    const std::string trigger = morvex::helpers::TagValue(tags, "trigger");
    const std::string manual = morvex::helpers::TagValue(tags, "manual");
    if (trigger.empty() && !(story && manual.empty())) continue;
    if (!WouldAccept(name, schema)) continue;
    std::string desc;
    if (story && impl != nullptr) {
      if (std::shared_ptr<shared::Story> record = impl->Story(name)) desc = record->Desc;
    }
    params.MovesStories[name] = desc;
  }
  if (impl != nullptr) params.MovesWorkflow = impl->OrientingMoves();

  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source, tick, params = std::move(params)] {
    mm::Machine& m = *self->Mach();
    // Only this activation's task ends it: a newer one has a newer tick.
    AgentLLMOnExit end([&] {
      if (m.Tick(states::AgentLLMStates.Orienting) == tick)
        m.EvRemove1(source.get(), states::AgentLLMStates.Orienting);
    });
    base::Result<prompt::PromptAnswer<ResultOrienting>> got =
        self->POrienting->Exec(source.get(), params);
    if (ctx.Err()) return;
    if (!got.ok()) {
      m.EvAddErrState(source.get(), states::AgentLLMStates.ErrAI, got.error());
      return;
    }
    if (got->Result.Certainty < self->orienting_threshold_) return;
    // The reply is the model's text, and the prompt's text may come from a
    // page or a user: only a move it was offered is kept, so a reply cannot
    // add any other state of the agent's or the memory machine.
    const std::string& move = got->Result.Move;
    if (!params.MovesStories.contains(move) && !params.MovesWorkflow.contains(move)) {
      self->LogCtx(ctx, "move not offered", "move", move);
      return;
    }
    if (m.Tick(states::AgentLLMStates.Orienting) == tick) {
      self->MoveOrienting.store(std::make_shared<ResultOrienting>(got->Result));
    }
  });
}

bool AgentLLM::OrientingMoveEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<AOrientingMove>(e->args);
  return ok && args->Move != nullptr;
}

void AgentLLM::OrientingMoveState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  AgentAPI* impl = AgentImpl();
  std::shared_ptr<mm::Api> mem = impl != nullptr ? impl->MachMem() : nullptr;
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.OrientingMove, e);
  auto [args, ok] = mm::ParseArgsCheck<AOrientingMove>(e->args);
  if (!ok || !args->Move) return;
  const std::string move = args->Move->Move;
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source, mem, move, impl] {
    mm::Machine& m = *self->Mach();
    AgentLLMOnExit end([&] { m.EvRemove1(source.get(), states::AgentLLMStates.OrientingMove); });
    mm::Result result = mm::Result::kExecuted;
    mm::Api* target = nullptr;
    if (mem && !mem->IsDisposed() && mem->Has1(move)) {
      target = mem.get();
      result = mem->EvAdd1(source.get(), move);
      if (result == mm::Result::kCanceled) self->LogCtx(ctx, "mem canceled", "move", move);
    } else if (impl != nullptr && impl->Story(move)) {
      target = &m;
      result = self->StoryActivate(source.get(), move);
      if (result == mm::Result::kCanceled) self->LogCtx(ctx, "story canceled", "move", move);
    } else if (!m.IsDisposed() && m.Has1(move)) {
      target = &m;
      result = m.EvAdd1(source.get(), move);
      if (result == mm::Result::kCanceled) self->LogCtx(ctx, "move canceled", "move", move);
    }
    if (target != nullptr && result >= mm::Result::kQueued) {
      base::WaitAny(ctx, base::kNoDeadline, {target->WhenQueue(result)});
    }
  });
}

// ---- menu references ----

void AgentLLM::CheckingMenuRefsState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  auto [args, ok] = mm::ParseArgsCheck<shared::ACheckingMenuRefs>(e->args);
  if (!ok || args->RetOfferRef == nullptr) return;
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.CheckingMenuRefs, e);
  std::vector<std::string> choices = !args->Choices.empty() ? args->Choices : OfferList;
  std::shared_ptr<shared::OfferRefChannel> reply = args->RetOfferRef;
  const bool check_llm = args->CheckLLM;
  const std::string text = args->Prompt;
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  // Not bound to the state's context: a request is answered even when a
  // newer one re-activated the state meanwhile.
  mach->Fork(base::Background(), e, [self, ctx, source, reply, check_llm, text, choices] {
    std::shared_ptr<shared::OfferRef> answer;
    // Exactly one answer on every way out; the mailbox has one slot and is
    // never waited on.
    AgentLLMOnExit send([&] {
      if (!reply->TryPush(answer).ok()) {
        self->LogWarn("CheckingMenuRefs",
                      base::Errorf("the reply channel is full; answer dropped"));
      }
    });
    std::vector<std::string> cleaned;
    for (const std::string& choice : choices) cleaned.push_back(CleanChoice(choice));
    const int64_t count = static_cast<int64_t>(cleaned.size());
    for (int attempt = 0; attempt < kLLMAttempts; ++attempt) {
      const int64_t number = shared::NumRef(text);
      if (number >= 1 && number <= count) {
        answer = std::make_shared<shared::OfferRef>(
            shared::OfferRef{.Index = static_cast<int>(number - 1), .Text = cleaned[number - 1]});
        return;
      }
      if (!check_llm) return;
      base::Result<prompt::PromptAnswer<ResultCheckingMenuRefs>> got =
          self->PCheckingMenuRefs->Exec(source.get(), ParamsCheckingMenuRefs{cleaned, text});
      if (!got.ok()) {
        self->Mach()->AddErr(got.error());
        continue;
      }
      const int64_t index = got->Result.RefIndex;
      if (index < 0 || index >= count) continue;
      answer = std::make_shared<shared::OfferRef>(
          shared::OfferRef{.Index = static_cast<int>(index), .Text = cleaned[index]});
      return;
    }
    self->LogErr(states::AgentLLMStates.CheckingMenuRefs, base::Errorf("retires reached"), "num",
                 kLLMAttempts);
  });
}

// ---- configuration ----

bool AgentLLM::ConfigValidatingEnter(Event*) {
  return Mach()->Tick(states::AgentLLMStates.ConfigValidating) - last_cfg_update_at_ <=
         kConfigValidatingTicks;
}

void AgentLLM::ConfigValidatingState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::AgentLLMStates.ConfigValidating, e);
  std::shared_ptr<AgentLLM> self = Self();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source] {
    mm::Machine& m = *self->Mach();
    // A second's grace for the providers; a state that ended meanwhile
    // needs no test.
    if (ctx.Done().WaitFor(std::chrono::seconds(1))) return;
    base::Result<prompt::PromptAnswer<ResultConfigTest>> got =
        self->PConfigTest->Exec(source.get(), ParamsConfigTest{});
    if (!got.ok() || !got->Result.Ok) {
      if (!got.ok()) m.EvAddErrState(source.get(), states::AgentLLMStates.Exception, got.error());
      m.EvRemove1(source.get(), states::AgentLLMStates.ConfigValidating);
      return;
    }
    self->LogCtx(ctx, "hello received", "model", got->Usage.Model);
    m.EvAdd1(source.get(), states::AgentLLMStates.ConfigValid);
  });
}

void AgentLLM::ConfigUpdateState(Event* e) {
  last_cfg_update_at_ = Mach()->Tick(states::AgentLLMStates.ConfigValidating);
  AgentBase::ConfigUpdateState(e);
  Mach()->EvRemove1(e, states::AgentLLMStates.GenCharacter);
}

}  // namespace vantic::agent_llm
