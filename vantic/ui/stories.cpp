#include "vantic/ui/stories.h"

#include <algorithm>

#include "base/task/task.h"
#include "grille/application.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/ui/redraw.h"
#include "vantic/ui/safe_text.h"
#include "vantic/ui/tui.h"

namespace vantic::ui {
namespace stories_detail {

namespace screen = grille::screen;

constexpr screen::Color kButtonColor = screen::PaletteColor(12);  // blue
constexpr screen::Color kPressedColor = screen::PaletteColor(2);  // green
constexpr screen::Color kDisabledColor = screen::NewRGBColor(0xa9, 0xa9, 0xa9);
// The smallest maximum of a progress bar.
constexpr int kMinBarMax = 2;

}  // namespace stories_detail

// A redraw of the pane alone draws what a redraw of the whole screen draws
// there: the layout's background, as the layout fills the screen with it
// first (the pane's flex is transparent, and nothing makes its items cover
// every cell of it), then the pane. Anything else is the pane's own.
class Stories::PaneDraw final : public RedrawOf {
 public:
  PaneDraw(TUIAgent* t, std::shared_ptr<grille::Flex> pane) : RedrawOf(std::move(pane)), t_(t) {}
  void Draw(grille::screen::Screen& screen) override {
    if (!Part().GetVisible()) return;
    grille::Rect rect = Part().GetRect();
    screen.FillRect(rect.x, rect.y, rect.width, rect.height, ' ',
                    grille::screen::StyleDefault.Background(t_->BackgroundColor()));
    Part().Draw(screen);
  }

 private:
  TUIAgent* t_;  // owns the pane, and so this
};

std::shared_ptr<Stories> Stories::NewStories(TUIAgent* t, std::vector<shared::ActionInfo> actions,
                                             std::vector<shared::StoryInfo> stories,
                                             const shared::Config* cfg) {
  return std::make_shared<Stories>(Passkey{}, t, std::move(actions), std::move(stories), cfg);
}

Stories::Stories(Passkey, TUIAgent* t, std::vector<shared::ActionInfo> actions,
                 std::vector<shared::StoryInfo> stories, const shared::Config* cfg)
    : t_(t), cfg_(cfg), actions_(std::move(actions)), stories_(std::move(stories)) {}

base::Error Stories::Init() {
  using namespace stories_detail;
  // The widgets first: the bound handlers may fire at once.
  if (!cfg_->Agent.Intro.empty() && !cfg_->Agent.Label.empty()) {
    header_ = grille::NewTextView();
    header_->SetDynamicColors(true);
    header_->SetTitle(cfg_->Agent.Label);
    header_->SetBorder(true);
    header_->SetText(cfg_->Agent.Intro);
  }
  stories_list_ = grille::NewTextView();
  stories_list_->SetDynamicColors(true);
  stories_list_->SetChangedFunc([t = t_] { t->App().Draw(); });
  stories_list_->SetTitle("Stories");
  stories_list_->SetBorder(true);
  buttons_view_ = grille::NewScrollView();
  layout_ = grille::NewFlex();
  layout_->SetDirection(grille::FlexVertical);
  if (header_) layout_->AddItem(header_, 5, 1, false);
  layout_->AddItem(stories_list_, 0, 1, false);
  layout_->AddItem(buttons_view_, 0, 1, true);
  pane_draw_ = std::make_shared<PaneDraw>(t_, layout_);

  std::vector<shared::ActionInfo> actions;
  std::vector<shared::StoryInfo> stories;
  {
    std::lock_guard lock(mu_);
    actions = actions_;
    stories = stories_;
  }
  for (const shared::ActionInfo& action : actions) AddAction(action);
  morvex::machine::Machine& agent = t_->Agent();
  std::string text = RenderStories(
      stories, [&agent](const std::string& state) { return agent.Is1(state); },
      std::chrono::system_clock::now());
  stories_list_->SetText(text);
  {
    std::lock_guard lock(mu_);
    shown_ = {std::move(text), std::move(actions), clicked_};
  }

  base::Result<std::string> bound =
      agent.HandlersBind(morvex::machine::HandlerRecord(this), {.id = "tui.Stories-" + t_->Id});
  if (!bound.ok()) return bound.error();
  t_->AddBinding(*bound);
  return {};
}

std::string Stories::Clicked() const {
  std::lock_guard lock(mu_);
  return clicked_;
}

std::shared_ptr<grille::Button> Stories::ButtonOf(const std::string& id) const {
  auto found = buttons_.find(id);
  return found == buttons_.end() ? nullptr : found->second;
}

void Stories::AddAction(const shared::ActionInfo& action) {
  using namespace stories_detail;
  if (!action.VisibleAgent || !action.VisibleMem) return;
  bool enabled = !action.IsDisabled;
  if (action.ValueEnd > 0) {
    auto bar = grille::NewProgressBar();
    int max = std::max(action.ValueEnd, kMinBarMax);
    bar->SetMax(max);
    bar->SetProgress(std::clamp(action.Value, 0, max));
    bar->SetBorder(true);
    bool done = action.Value >= max && !action.LabelEnd.empty();
    bar->SetTitle(SafeTagText(done ? action.LabelEnd : action.Label));
    bar->SetBackgroundColor(enabled ? kButtonColor : kDisabledColor);
    buttons_view_->AddItem(bar, 3, false);
    return;
  }
  auto button = grille::NewButton(SafeTagText(action.Label));
  button->SetBackgroundColor(kButtonColor);
  button->SetBackgroundColorFocused(kButtonColor);
  if (Clicked() == action.ID) {
    // Focused too: a click focuses the button it presses.
    button->SetBackgroundColor(kPressedColor);
    button->SetBackgroundColorFocused(kPressedColor);
  } else if (!enabled) {
    button->SetBackgroundColor(kDisabledColor);
  }
  buttons_[action.ID] = button;
  if (enabled && action.Action) {
    button->SetSelectedFunc([weak = weak_from_this(), id = action.ID] {
      if (auto self = weak.lock()) self->Press(id);
    });
  }
  button->SetBorder(true);
  buttons_view_->AddItem(button, 3, false);
}

void Stories::RebuildButtons(const std::vector<shared::ActionInfo>& actions) {
  for (const grille::PrimitivePtr& item : buttons_view_->GetItems()) {
    buttons_view_->RemoveItem(item);
  }
  buttons_.clear();
  for (const shared::ActionInfo& action : actions) AddAction(action);
}

void Stories::Press(const std::string& id) {
  using namespace stories_detail;
  {
    std::lock_guard lock(mu_);
    clicked_ = id;
  }
  if (auto button = ButtonOf(id)) {
    button->SetBackgroundColor(kPressedColor);
    button->SetBackgroundColorFocused(kPressedColor);
  }
  t_->Redraw();
  shared::AStoryAction action;
  action.ID = id;
  t_->Agent().Add1(vantic::states::AgentBaseStates.StoryAction, morvex::machine::Pass(action));

  std::shared_ptr<TUIAgent> owner = t_->shared_from_this();
  if (!owner->MachTUI) return;
  base::Context ctx = owner->MachTUI->Context();
  base::Go("tui-story-press", [self = shared_from_this(), owner, ctx, id] {
    base::WaitAny(ctx, std::chrono::steady_clock::now() + self->flash_, {});
    {
      std::lock_guard lock(self->mu_);
      if (self->clicked_ == id) self->clicked_.clear();
    }
    // Through the UI's machine, one restore at a time.
    owner->MachTUI->Eval("addButton", [&] {
      std::optional<bool> disabled;
      {
        std::lock_guard lock(self->mu_);
        for (const shared::ActionInfo& action : self->actions_) {
          if (action.ID == id) disabled = action.IsDisabled;
        }
      }
      if (!disabled) return;  // the action is gone
      owner->QueueUpdate([weak = std::weak_ptr<Stories>(self), id, disabled = *disabled] {
        auto pane = weak.lock();
        if (!pane) return;
        if (auto button = pane->ButtonOf(id)) {
          button->SetBackgroundColor(disabled ? kDisabledColor : kButtonColor);
          button->SetBackgroundColorFocused(kButtonColor);
        }
      });
    });
  });
}

// ---- handlers on the agent machine ----

void Stories::UIRenderStoriesState(morvex::machine::Event* e) {
  auto [render, found] = morvex::machine::ParseArgsCheck<shared::AUIRenderStories>(e->args);
  std::vector<shared::ActionInfo> actions;
  std::vector<shared::StoryInfo> stories;
  {
    std::lock_guard lock(mu_);
    // An empty list is a list not given: the old one stays.
    if (found && !render->Actions.empty()) actions_ = render->Actions;
    if (found && !render->Stories.empty()) stories_ = render->Stories;
    actions = actions_;
    stories = stories_;
  }
  morvex::machine::Machine& agent = t_->Agent();
  std::string text = RenderStories(
      stories, [&agent](const std::string& state) { return agent.Is1(state); },
      std::chrono::system_clock::now());
  {
    // A render of what the widgets show already would set them to the same
    // and draw the same cells (a clean of an empty pane renders it again
    // in every open UI).
    std::lock_guard lock(mu_);
    Shown next{text, actions, clicked_};
    if (next == shown_) return;
    shown_ = std::move(next);
  }
  // Only the pane changes: the rest of the screen stays as it was drawn (a
  // clean of the output renders the pane of every open UI).
  t_->QueueUpdate(
      [weak = weak_from_this(), text = std::move(text), actions = std::move(actions)] {
        auto self = weak.lock();
        if (!self) return;
        self->stories_list_->SetText(text);
        self->RebuildButtons(actions);
      },
      "stories", pane_draw_);
}

void Stories::UICleanOutputState(morvex::machine::Event* e) {
  {
    std::lock_guard lock(mu_);
    actions_.clear();
    stories_.clear();
  }
  // One render without arguments renders every pane, and every pane has
  // emptied its lists before the queue moves on: with one already queued
  // (another pane's, in this transition), n panes cost n renders, not n².
  morvex::machine::Machine& agent = t_->Agent();
  const std::string& render = vantic::states::AgentBaseStates.UIRenderStories;
  if (agent
          .IsQueued(morvex::machine::MutationType::kAdd, {render}, /*without_args_only=*/true,
                    /*exact_states=*/true, /*min_tick=*/0, /*is_check=*/false,
                    morvex::machine::Position::kAny)
          .found) {
    return;
  }
  agent.EvAdd1(e, render);
}

}  // namespace vantic::ui
