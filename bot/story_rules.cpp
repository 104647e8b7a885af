/*
 * Evaluates a story's triggers and looks up actions by id, both on stories the caller owns.
 */
#include "bot/story_rules.h"

namespace bot {

std::optional<bool> StoryTriggerAnswer(const vantic::shared::Story& story) {
  std::optional<bool> answer;
  if (!story.Agent.Trigger.IsEmpty()) answer = story.Agent.Trigger.Check(story.Agent.Mach.get());
  if (!story.Memory.Trigger.IsEmpty()) {
    bool memory = story.Memory.Trigger.Check(story.Memory.Mach.get());
    // The memory trigger is checked even after the agent's said no; when it is the only one set,
    // value_or(true) makes its result the answer.
    answer = answer.value_or(true) && memory;
  }
  return answer;
}

const vantic::shared::Action* FindStoryAction(
    const std::vector<std::string>& order,
    const std::map<std::string, std::shared_ptr<vantic::shared::Story>>& stories,
    std::string_view id) {
  const vantic::shared::Action* found = nullptr;
  for (const std::string& state : order) {
    auto story = stories.find(state);
    if (story == stories.end()) continue;
    for (const vantic::shared::Action& action : story->second->Actions) {
      if (action.ID == id) {
        // Points into the story's own Actions, so it is valid only while that list stays
        // unchanged. The break leaves just the inner loop, and later stories are still searched.
        found = &action;
        break;
      }
    }
  }
  return found;
}

}  // namespace bot
