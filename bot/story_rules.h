#pragma once
// Two rules of the agent's stories, kept apart from the machine so they can
// be checked on their own: a story's answer to its triggers, and which
// action an id names.
//
//   std::optional<bool> answer = bot::StoryTriggerAnswer(story);  // none: no trigger
//   const Action* action = bot::FindStoryAction(order, stories, id);
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantic/shared/records.h"

namespace bot {

// The conjunction of the story's triggers that are set, checked on their
// actors' machines: the agent's, the memory's, or both; none when neither
// is set.
std::optional<bool> StoryTriggerAnswer(const vantic::shared::Story& story);

// The action whose ID is `id`, searched in the stories of `order`: within a
// story the first match counts, and a match in a later story replaces an
// earlier one. Null when none has it.
const vantic::shared::Action* FindStoryAction(
    const std::vector<std::string>& order,
    const std::map<std::string, std::shared_ptr<vantic::shared::Story>>& stories,
    std::string_view id);

}  // namespace bot
