#pragma once
// The texts the chat and stories panes show, in the toolkit's tag language:
// role headers and trimmed messages, numbered stories with their state.
// Every text that comes from LLMs, users or pages goes through SafeTagText
// or its parts, so it can neither recolour the screen nor reach the
// client's terminal as an escape sequence.
//
//   view->SetText(RenderMsgs(msgs));
//   list->SetText(RenderStories(stories, is_active, std::chrono::system_clock::now()));
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "vantic/shared/records.h"

namespace vantic::ui {

// The message list as the view shows it: role headers, trimmed texts.
std::string RenderMsgs(const std::vector<shared::Msg>& msgs);
// One entry of RenderMsgs.
std::string RenderMsg(const shared::Msg& msg);

// The story list as the pane shows it; `is_active` tells whether a story's
// state is active in the agent.
std::string RenderStories(const std::vector<shared::StoryInfo>& stories,
                          const std::function<bool(const std::string& state)>& is_active,
                          std::chrono::system_clock::time_point now);

}  // namespace vantic::ui
