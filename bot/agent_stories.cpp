// The agent's stories as the user interfaces draw them: building them once,
// the lists of stories and of their actions, and sending both to the UIs
// when they changed.
#include "bot/agent.h"
#include "bot/larimo.h"
#include "bot/schema/stories.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/helpers/state_names.h"

namespace bot {

namespace mm = morvex::machine;

void Agent::InitStories() {
  const auto& ss = states::RimoStates;
  std::shared_ptr<mm::Machine> mach = Mach();
  std::weak_ptr<mm::Machine> weak = mach;
  std::map<std::string, std::shared_ptr<vantic::shared::Story>> stories;

  // Waking up: a progress display of the character's generation, shown
  // until the agent is ready.
  auto waking = std::make_shared<vantic::shared::Story>(schema::StoryWakingUp());
  vantic::shared::Action progress;
  progress.ID = morvex::helpers::RandId(8);
  progress.Label = "Waking up";
  progress.Desc = "This button shows the progress of waking up";
  progress.Value = [weak] {
    std::shared_ptr<mm::Machine> m = weak.lock();
    return m ? static_cast<int>(m->ActiveStates(states::RimoGroups.BootGenReady).size()) : 0;
  };
  progress.ValueEnd = [] { return static_cast<int>(states::RimoGroups.BootGen.size()); };
  progress.VisibleAgent.not_ = mm::S{ss.Ready};
  waking->Actions.push_back(std::move(progress));
  stories[ss.StoryWakingUp] = std::move(waking);

  larimo_->InitWorkflowStories(stories);

  for (const std::string& state : states::RimoGroups.Stories) {
    if (stories.count(state) != 0) stories_order_.push_back(state);
  }
  for (auto& [state, story] : stories) {
    story->Agent.Mach = mach;
    story->Memory.Mach = MachMem();
  }
  stories_ = std::move(stories);
}

std::vector<vantic::shared::StoryInfo> Agent::Stories() {
  std::vector<vantic::shared::StoryInfo> out;
  out.reserve(stories_order_.size());
  std::lock_guard lock(stories_mu_);
  for (const std::string& state : stories_order_) {
    out.push_back(static_cast<const vantic::shared::StoryInfo&>(*stories_.at(state)));
  }
  return out;
}

std::shared_ptr<vantic::shared::Story> Agent::Story(const std::string& state) {
  auto found = stories_.find(state);
  if (found == stories_.end()) return nullptr;
  // A copy: the change task keeps writing the story's clocks.
  std::lock_guard lock(stories_mu_);
  return std::make_shared<vantic::shared::Story>(*found->second);
}

std::vector<vantic::shared::ActionInfo> Agent::Actions() {
  std::shared_ptr<mm::Api> mem = MachMem();
  std::vector<vantic::shared::ActionInfo> out;
  // The actions never change after InitStories: read without a lock.
  for (const std::string& state : stories_order_) {
    for (const vantic::shared::Action& action : stories_.at(state)->Actions) {
      vantic::shared::ActionInfo info;
      info.ID = action.ID;
      info.Label = action.Label;
      info.Desc = action.Desc;
      info.StateAdd = action.StateAdd;
      info.StateRemove = action.StateRemove;
      info.LabelEnd = action.LabelEnd;
      info.Pos = action.Pos;
      info.PosInferred = action.PosInferred;
      if (action.IsVisible) {
        info.VisibleAgent = action.IsVisible();
      } else {
        info.VisibleAgent =
            action.VisibleAgent.IsEmpty() || action.VisibleAgent.Check(Mach().get());
      }
      info.VisibleMem = action.VisibleMem.IsEmpty() || !mem || action.VisibleMem.Check(mem.get());
      if (action.Value) info.Value = action.Value();
      if (action.ValueEnd) info.ValueEnd = action.ValueEnd();
      if (action.IsDisabled) info.IsDisabled = action.IsDisabled();
      info.Action = static_cast<bool>(action.Action);
      out.push_back(std::move(info));
    }
  }
  ValFile(nullptr, "actions", out, vantic::shared::ValEncJson);
  return out;
}

void Agent::RenderStories(Event* e) {
  vantic::shared::AUIRenderStories render;
  {
    std::lock_guard lock(stories_ui_mu_);
    std::vector<vantic::shared::ActionInfo> actions = Actions();
    std::vector<vantic::shared::StoryInfo> stories = Stories();
    const bool actions_changed = actions != last_actions_;
    const bool stories_changed = stories != last_stories_;
    if (!actions_changed && !stories_changed) return;
    // A list left empty is one the UIs keep as they have it.
    if (actions_changed) {
      render.Actions = actions;
      last_actions_ = std::move(actions);
    }
    if (stories_changed) {
      render.Stories = stories;
      last_stories_ = std::move(stories);
    }
  }
  Mach()->EvAdd1(e, states::RimoStates.UIRenderStories, mm::Pass(render));
}

}  // namespace bot
