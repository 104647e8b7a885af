#pragma once
// `Stories`: the right-hand pane of a terminal UI — an optional header with
// the agent's introduction, the numbered stories with their state, and a
// scrolling column of action buttons and progress bars. A press adds the
// agent's StoryAction with the action's id; every UIRenderStories of the
// agent renders the pane anew.
//
//   auto stories = Stories::NewStories(tui.get(), agent->Actions(), agent->Stories(), &cfg);
//   TRY(stories->Init());   // binds on the agent
//
// Story titles, descriptions and action labels are shown without control
// characters and with their tags escaped.
//
// Threads: the handlers run on the agent's handler thread, presses and
// widget changes on the application's path; `mu_` guards the lists both
// read (and the restore step of a press, run through MachTUI) and is a leaf.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "grille/button.h"
#include "grille/flex.h"
#include "grille/scrollview.h"
#include "grille/textview.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"
#include "vantic/ui/pane_text.h"

namespace vantic::ui {

class TUIAgent;

class Stories : public std::enable_shared_from_this<Stories> {
  struct Passkey {};

 public:
  // `t` owns the pane and outlives it; `cfg` outlives it too.
  static std::shared_ptr<Stories> NewStories(TUIAgent* t, std::vector<shared::ActionInfo> actions,
                                             std::vector<shared::StoryInfo> stories,
                                             const shared::Config* cfg);
  Stories(Passkey, TUIAgent* t, std::vector<shared::ActionInfo> actions,
          std::vector<shared::StoryInfo> stories, const shared::Config* cfg);

  // Binds on the agent ("tui.Stories-<UI id>") and builds the widgets.
  base::Error Init();
  grille::PrimitivePtr Layout() const { return layout_; }

  // ---- for tests: widgets, read on the application's path ----
  const std::shared_ptr<grille::TextView>& StoriesList() const { return stories_list_; }
  const std::shared_ptr<grille::TextView>& Header() const { return header_; }
  const std::shared_ptr<grille::ScrollView>& ButtonsView() const { return buttons_view_; }
  // The button of an action shown now, or none.
  std::shared_ptr<grille::Button> ButtonOf(const std::string& id) const;
  // How long a pressed button stays green (500 ms).
  void SetFlashForTesting(std::chrono::milliseconds flash) { flash_ = flash; }

  // ---- handlers on the agent machine ----
  void UIRenderStoriesState(morvex::machine::Event* e);
  void UICleanOutputState(morvex::machine::Event* e);
  // Both return at once: they render the lists and queue the pane's update
  // (which never waits) or the agent's next render.
  static constexpr std::string_view kQuickHandlers[] = {"UIRenderStoriesState",
                                                        "UICleanOutputState"};
  LARIMO_METHODS(Stories, LARIMO_METHOD(UIRenderStoriesState), LARIMO_METHOD(UICleanOutputState))

 private:
  // What a redraw of the pane alone draws (stories.cpp).
  class PaneDraw;
  // Empties the column and adds every shown action (application's path).
  void RebuildButtons(const std::vector<shared::ActionInfo>& actions);
  void AddAction(const shared::ActionInfo& action);
  void Press(const std::string& id);
  std::string Clicked() const;

  TUIAgent* t_;
  const shared::Config* cfg_;
  std::shared_ptr<grille::TextView> stories_list_;
  std::shared_ptr<grille::Flex> layout_;
  std::shared_ptr<grille::ScrollView> buttons_view_;
  std::shared_ptr<grille::TextView> header_;  // none without an introduction
  // What a redraw of the pane alone draws: the layout's background under
  // the pane, then the pane.
  grille::PrimitivePtr pane_draw_;

  // What the pane's widgets were last set from: the list's text, the
  // actions and the action pressed then. A render of the same leaves the
  // widgets as they are, which is what setting them again would draw.
  struct Shown {
    std::string text;
    std::vector<shared::ActionInfo> actions;
    std::string clicked;
    bool operator==(const Shown&) const = default;
  };

  mutable std::mutex mu_;
  std::vector<shared::ActionInfo> actions_;  // guarded by mu_
  std::vector<shared::StoryInfo> stories_;   // guarded by mu_
  std::string clicked_;  // guarded by mu_: the action pressed within the last 500 ms
  // Guarded by mu_: Init's, then that of the newest render queued (a
  // render waiting in the queue gives way to a newer one).
  Shown shown_;
  std::chrono::milliseconds flash_{500};  // set before the pane is shown
  // The buttons shown now; the application's path only.
  std::map<std::string, std::shared_ptr<grille::Button>> buttons_;
};

}  // namespace vantic::ui
