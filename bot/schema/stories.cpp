/*
 * Each call builds a fresh story that sets only the state name, the texts and, for two of the
 * stories, the agent trigger; everything else keeps the record's defaults.
 */
#include "bot/schema/stories.h"

#include "bot/schema/states.h"

namespace bot::schema {

vantic::shared::Story StoryWakingUp() {
  vantic::shared::Story story;
  story.State = RimoStates.StoryWakingUp;
  story.Title = "Waking Up";
  story.Desc = "The waking up story is the bot starting on either cold or warm boot.";
  // A negated condition: it stops holding as soon as Ready becomes active.
  story.Agent.Trigger.not_ = morvex::machine::S{RimoStates.Ready};
  return story;
}

vantic::shared::Story StoryPagloom() {
  vantic::shared::Story story;
  story.State = RimoStates.StoryPagloom;
  story.Title = "Ulvane Browser";
  story.Desc = "Generate alternative layouts for opened tabs.";
  story.Agent.Trigger.is = morvex::machine::S{RimoStates.Connected};
  return story;
}

vantic::shared::Story StoryHushpost() {
  vantic::shared::Story story;
  story.State = RimoStates.StoryHushpost;
  story.Title = "Mastodon Muter";
  story.Desc = "Read latest mastodon posts and mute non-english ones.";
  return story;
}

}  // namespace bot::schema
