#pragma once
// The agent page, served under "/agent": on the left the clock chart, the
// message list and the prompt form; on the right the agent's name and
// introduction, its stories, and its action buttons and progress bars.
// Typing, prompts, interrupts and button presses reach the agent's machine
// as states with typed arguments. Message text is markup from the agent and
// is sanitised (sanitize.h) before it is shown.
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/record/record.h"
#include "vantic/shared/records.h"
#include "vantic/web/browser/base_page.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/ui.h"

namespace vantic::web::browser {

// How long a pressed action button looks pressed.
inline constexpr std::chrono::milliseconds kButtonActiveFor{500};

// One message of the list, as a component of its own: a render of the
// page compares these fields and draws the message again only when one
// changed, so a long list costs little when one message is added.
struct MsgBubble : weft::app::Component<MsgBubble> {
  std::string From;
  std::string At;  // Clock12 of the message's time
  // The sanitised text, line feeds as <br/>; shared with the page's cache,
  // so an unchanged message compares by pointer.
  std::shared_ptr<const std::string> Html;
  LARIMO_RECORD(MsgBubble, "browser.MsgBubble", LARIMO_FIELD(From), LARIMO_FIELD(At),
                LARIMO_FIELD(Html))
  weft::app::UIPtr Render() override;
};

class AgentUI : public BasePage {
 public:
  using BasePage::BasePage;

  weft::app::UIPtr Render() override;

  weft::app::UIPtr RenderPage();
  weft::app::UIPtr RenderStories();
  weft::app::UIPtr RenderStory(size_t position, const shared::StoryInfo& story);
  weft::app::UIPtr RenderActions();
  weft::app::UIPtr RenderAction(const shared::ActionInfo& action);
  weft::app::UIPtr RenderPromptForm();
  weft::app::UIPtr RenderMsgs();
  // The message's bubble at `index` of the list; the one mounted there when
  // it already shows this message (`mounted_list`: the list as mounted, or
  // null).
  weft::app::UIPtr RenderMsg(const shared::Msg& msg, const weft::app::UI* mounted_list,
                             size_t index);
  weft::app::UIPtr RenderClock();

  // The box class, badge class and badge text of a story.
  struct StoryLook {
    std::string box, badge, text;
  };
  StoryLook StoryState(const shared::StoryInfo& story,
                       std::chrono::system_clock::time_point now) const;
  // Always four rows of the store's clock rows; "[[3,1],[5],[],[]]".
  std::vector<std::vector<int>> ClockDiff() const;
  std::string ClockDiffJSON() const;

  void PromptInput(const std::string& value) { formPrompt = value; }
  void PromptSubmit();
  void Interrupt();
  void ClickAction(const std::string& id);

  void AnyState(morvex::machine::Event* event) { RefreshOn(event); }
  LARIMO_METHODS(AgentUI, LARIMO_METHOD(AnyState))

  std::string formPrompt;
  int promptReset = 0;
  std::string buttonClicked;

 private:
  // What a message shows, made once per text and time: the sanitised
  // markup and the clock. Renders run only on the machine's thread.
  struct ShownMsg {
    std::string text;
    std::chrono::system_clock::time_point at;
    std::shared_ptr<const std::string> html;
    std::string clock;
    uint64_t used = 0;  // the render that last showed it
  };
  const ShownMsg& Shown(const shared::Msg& msg);
  // By message; entries no render has used lately are swept.
  std::unordered_map<const shared::Msg*, ShownMsg> shown_;
  uint64_t renders_ = 0;
  // The message list as mounted ("msgs"), looked up again when it is gone.
  const weft::app::UI* MountedList();
  std::weak_ptr<weft::app::UI> mounted_list_;
};

// "3:15PM": the 12-hour clock without a leading zero.
std::string Clock12(std::chrono::system_clock::time_point time);

}  // namespace vantic::web::browser
