#pragma once
// The application's three base stories: waking up (the agent's own) and the
// two workflow stories, Pagloom and Hushpost, which the browser layer takes
// up with their actions. Each is a definition to copy; its actors' machines
// and its actions are filled in by whoever takes it up.
//
//   vantic::shared::Story story = bot::schema::StoryPagloom();
//   story.Agent.Mach = agent_machine;
//   story.Agent.Trigger.Check(agent_machine.get());  // true once Connected
#include "vantic/shared/records.h"

namespace bot::schema {

// "Waking Up", triggered while Ready is not active.
vantic::shared::Story StoryWakingUp();
// "Ulvane Browser", triggered while Connected is active.
vantic::shared::Story StoryPagloom();
// "Mastodon Muter", without a trigger.
vantic::shared::Story StoryHushpost();

}  // namespace bot::schema
