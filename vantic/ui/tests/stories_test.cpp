/*
 * Checks the stories pane at two levels: the text RenderStories makes from a list of stories, and
 * the pane inside running UIs that follow one test agent. Pane data goes in through the host's
 * SetPaneData before a UI opens, and later through the agent's UIRenderStories and UICleanOutput
 * states. Drawing happens on the UI's application, apart from the test's thread, so the tests wait
 * for text on the simulated screen, or call Drawn or Settle, before they compare. Widgets are read
 * inside OnApp.
 */
#include "vantic/ui/stories.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/signal/signal.h"
#include "grille/application.h"
#include "grille/button.h"
#include "grille/scrollview.h"
#include "vantic/ui/tests/ui_fixture.h"

namespace vantic::ui::uitest {
namespace {

constexpr screen::Color kGrey = screen::NewRGBColor(0xa9, 0xa9, 0xa9);

shared::StoryInfo Story(std::string state, std::string title, std::string desc) {
  shared::StoryInfo s;
  s.State = std::move(state);
  s.Title = std::move(title);
  s.Desc = std::move(desc);
  return s;
}

// Visible on both flags but without a function: a test sets Action itself for a button that must
// react to a click, and clears a flag for one that must not appear.
shared::ActionInfo Action(std::string id, std::string label) {
  shared::ActionInfo a;
  a.ID = std::move(id);
  a.Label = std::move(label);
  a.VisibleAgent = a.VisibleMem = true;
  return a;
}

TEST(StoriesRender, NumberedEntriesWithStateAndEndTimes) {
  // One `now` serves both the end time and the render, so the printed age does not depend on how
  // long the test takes.
  auto now = std::chrono::system_clock::now();
  shared::StoryInfo ended = Story("B", "Beta", "second");
  // 3 minutes 10 seconds must print as "3m ago": the seconds are dropped.
  ended.DeactivatedAt = now - std::chrono::minutes(3) - std::chrono::seconds(10);
  ended.LastActiveTicks = 7;
  struct Case {
    std::vector<shared::StoryInfo> stories;
    std::string want;
  };
  // The last case feeds markup through a title: "[red]" must come out as "[red[]", which shows as
  // plain text instead of switching the colour, and the terminal sequence "\x1b[5m" must vanish
  // whole. The "%" in the description must come through unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {{}, ""},
           {{Story("A", "Alpha", "first")},
            "1. [limegreen::b]Alpha[-:-:-]\n   [darkgrey::-]first[-]\n\n"},
           {{Story("A", "Alpha", "first"), ended},
            "1. [limegreen::b]Alpha[-:-:-]\n   [darkgrey::-]first[-]\n\n"
            "2. [::b]Beta[-:-:-]     [grey]3m ago for t7\n   [darkgrey::-]second[-]\n\n"},
           {{Story("B", "[red]Loud\x1b[5m", "50% off")},
            "1. [::b][red[]Loud[-:-:-]\n   [darkgrey::-]50% off[-]\n\n"},
       }) {
    SCOPED_TRACE(c.want);
    // The callback stands in for the agent's active states. Just "A" is active, so Alpha gets lime
    // green while Beta gets bold without a colour.
    EXPECT_EQ(RenderStories(
                  c.stories, [](const std::string& state) { return state == "A"; }, now),
              c.want);
  }
}

class StoriesTest : public UiTest {
 protected:
  // The order matters to the callers: the bars are read back as items 0 and 1, and the relabelling
  // test changes index 3, "Idle". Five of the six are visible.
  std::vector<shared::ActionInfo> Actions() {
    shared::ActionInfo bar = Action("bar", "Loading");
    bar.LabelEnd = "Loaded";
    // Value lies past ValueEnd here, 5 of 1. The pane must show this as a full bar, which the
    // button test reads back as progress 2 of a maximum of 2.
    bar.ValueEnd = 1;
    bar.Value = 5;
    shared::ActionInfo empty_bar = Action("neg", "Empty bar");
    empty_bar.LabelEnd = "Never";
    empty_bar.ValueEnd = 10;
    // Below the range: the bar must stand at 0 of 10 and keep its Label, since it is not done.
    empty_bar.Value = -3;
    shared::ActionInfo disabled = Action("dis", "Disabled");
    disabled.Action = true;
    disabled.IsDisabled = true;
    shared::ActionInfo idle = Action("idle", "Idle");
    shared::ActionInfo go = Action("go", "Go now");
    go.Action = true;
    shared::ActionInfo hidden = Action("hidden", "Hidden");
    hidden.Action = true;
    // VisibleAgent stays true, so this one cleared flag must be enough to keep the action out of
    // the pane.
    hidden.VisibleMem = false;
    return {bar, empty_bar, disabled, idle, go, hidden};
  }
  // Waits until the updates queued on the UI's application so far were
  // drawn and shown.
  void Drawn(TUIAgent& ui) {
    // The queued update holds its own copy of the signal, which closes the same one waited on
    // here. If the wait times out, the update can still run later without touching a local that is
    // gone.
    base::Signal done;
    ui.App().QueueUpdate([done] { done.Close(); });
    ASSERT_TRUE(done.WaitFor(std::chrono::seconds(30)));
  }
};

// The header needs both the label and the introduction. With either one empty the pane's title
// moves up to row 0, which is how the test tells the two layouts apart.
TEST_F(StoriesTest, HeaderOnlyWithIntroductionAndLabel) {
  struct Case {
    std::string label, intro;
    bool header;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Rimo", "Hello from the agent", true}, {"Rimo", "", false}, {"", "Intro", false}}) {
    SCOPED_TRACE(c.label + "/" + c.intro);
    // The configuration is changed before Open, so the new UI is built with it.
    cfg_.Agent.Label = c.label;
    cfg_.Agent.Intro = c.intro;
    Opened a = Open();
    screen::CellBuffer cells = a.screen->Sim().ShownCells();
    auto [sx, sy] = FindText(cells, "Stories");
    ASSERT_GE(sx, 0) << a.screen->Text();
    // Holds in both directions: the title is on row 0 without a header, and on a lower row with
    // one.
    EXPECT_EQ(sy == 0, !c.header) << a.screen->Text();
    if (c.header) {
      EXPECT_EQ(FindText(cells, c.label).second, 0);
      EXPECT_GE(FindText(cells, c.intro).first, 0);
    }
    (void)a.ui->Stop();
  }
}

TEST_F(StoriesTest, ActiveStoriesAreLimeGreenAndEndedOnesSayWhen) {
  shared::StoryInfo ended = Story(vantic::states::AgentBaseStates.REPL, "Beta story", "second");
  // As ages drop their seconds, "2m ago" stays right for nearly a minute, which leaves a slow run
  // time to draw.
  ended.DeactivatedAt = std::chrono::system_clock::now() - std::chrono::minutes(2);
  ended.LastActiveTicks = 4;
  host_->SetPaneData(
      {.stories = {Story(vantic::states::AgentBaseStates.Debugger, "Alpha story", "first"),
                   ended}});
  // Makes the first story's state active before the UI opens. REPL is not added, so Beta counts as
  // ended.
  agent_->Add1(vantic::states::AgentBaseStates.Debugger);
  Opened a = Open();
  ASSERT_TRUE(a.screen->WaitText("2m ago for t4", Deadline())) << a.screen->Text();
  screen::CellBuffer cells = a.screen->Sim().ShownCells();
  auto [ax, ay] = FindText(cells, "1. Alpha story");
  ASSERT_GE(ax, 0) << a.screen->Text();
  // Skips the three characters of "1. " to land on the "A" of the title, because the number itself
  // is not styled as active.
  const screen::Cell& alpha = cells.At(ax + 3, ay);
  EXPECT_EQ(alpha.style.fg, screen::GetColor("limegreen"));
  EXPECT_TRUE(alpha.style.attrs & screen::kAttrBold);
  auto [bx, by] = FindText(cells, "2. Beta story");
  ASSERT_GE(bx, 0);
  EXPECT_EQ(cells.At(bx + 3, by).style.fg, cells.At(bx, by).style.fg);  // the view's own colour
  EXPECT_NE(cells.At(bx + 3, by).style.fg, screen::GetColor("limegreen"));
  auto [gx, gy] = FindText(cells, "2m ago");
  // The end time belongs on the row of its story's title, not on a line of its own.
  EXPECT_EQ(gy, by);
  EXPECT_EQ(cells.At(gx, gy).style.fg, screen::GetColor("grey"));
  EXPECT_GE(FindText(cells, "   first").first, 0);
}

TEST_F(StoriesTest, ActionsBecomeButtonsAndBars) {
  host_->SetPaneData({.actions = Actions()});
  // Tall enough to show all the items at once, as titles and colours are read from the screen and
  // the clicks aim at visible text.
  Opened a = Open(120, 50);
  ASSERT_TRUE(a.screen->WaitText("Go now", Deadline())) << a.screen->Text();
  std::string text = a.screen->Text();
  EXPECT_NE(text.find("Loaded"), std::string::npos);  // full: titled LabelEnd
  EXPECT_EQ(text.find("Loading"), std::string::npos);
  EXPECT_NE(text.find("Empty bar"), std::string::npos);  // not done: titled Label
  EXPECT_EQ(text.find("Hidden"), std::string::npos);
  EXPECT_EQ(BackgroundOf(*a.screen, "Disabled"), kGrey);
  EXPECT_EQ(BackgroundOf(*a.screen, "Idle"), kBlue);
  EXPECT_EQ(BackgroundOf(*a.screen, "Go now"), kBlue);
  OnApp(*a.ui, [&] {
    std::vector<grille::PrimitivePtr> items = a.ui->StoriesPane()->ButtonsView()->GetItems();
    // Six actions give five widgets: the hidden one gets none, not even an empty place, so the
    // indexes below match the visible actions.
    ASSERT_EQ(items.size(), 5u);
    auto full = std::dynamic_pointer_cast<grille::ProgressBar>(items[0]);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->GetMax(), 2);
    EXPECT_EQ(full->GetProgress(), 2);
    auto empty = std::dynamic_pointer_cast<grille::ProgressBar>(items[1]);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetMax(), 10);
    EXPECT_EQ(empty->GetProgress(), 0);
  });
  // Only an enabled action with a function can be pressed.
  Click(*a.screen, "Disabled");
  // The two that must not react are clicked first. Had either of them run an action, it would be
  // recorded ahead of "go" and the comparison below would fail.
  Click(*a.screen, "Idle");
  Click(*a.screen, "Go now");
  EXPECT_EQ(recorder_.WaitCount(recorder_.actions, 1), std::vector<std::string>{"go"});
  // WaitCount returns as soon as one action is there. Settling and counting again catches a second
  // one that arrives late.
  Settle();
  EXPECT_EQ(recorder_.Copy(recorder_.actions).size(), 1u);
  // The press shows as a green flash that ends by itself, so the two waits must stay in this
  // order: blue is also the colour before the click.
  EXPECT_TRUE(WaitBackground(*a.screen, "Go now", kGreen));
  EXPECT_TRUE(WaitBackground(*a.screen, "Go now", kBlue));
}

TEST_F(StoriesTest, ReRenderWhilePressedKeepsTheButtonGreen) {
  host_->SetPaneData({.actions = Actions()});
  Opened a = Open(120, 50);
  // A flash of one minute cannot run out during the test. If the button is blue after the render,
  // the render lost the pressed state.
  a.ui->StoriesPane()->SetFlashForTesting(std::chrono::minutes(1));
  ASSERT_TRUE(a.screen->WaitText("Go now", Deadline()));
  Click(*a.screen, "Go now");
  ASSERT_TRUE(WaitBackground(*a.screen, "Go now", kGreen));
  shared::AUIRenderStories render;
  render.Stories = {Story(vantic::states::AgentBaseStates.REPL, "Rendered again", "")};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderStories, mm::Pass(render));
  // The new story's text marks that the render was drawn. Reading the colour earlier could see the
  // button as it was before the render.
  ASSERT_TRUE(a.screen->WaitText("Rendered again", Deadline()));
  EXPECT_EQ(BackgroundOf(*a.screen, "Go now"), kGreen);
}

TEST_F(StoriesTest, RenderWithStoriesOnlyKeepsTheActionsAndCleanOutputEmptiesAll) {
  host_->SetPaneData({.actions = Actions(),
                      .stories = {Story(vantic::states::AgentBaseStates.REPL, "Old story", "")}});
  Opened a = Open(120, 50);
  ASSERT_TRUE(a.screen->WaitText("Old story", Deadline()));
  shared::AUIRenderStories render;
  // Actions is left empty, which means "keep the pane's own" and not "remove them". Emptying the
  // pane takes UICleanOutput.
  render.Stories = {Story(vantic::states::AgentBaseStates.REPL, "New story", "")};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderStories, mm::Pass(render));
  ASSERT_TRUE(a.screen->WaitText("New story", Deadline()));
  EXPECT_NE(a.screen->Text().find("Go now"), std::string::npos);
  EXPECT_EQ(a.screen->Text().find("Old story"), std::string::npos);

  agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
  ASSERT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) {
        return FindText(c, "New story").first < 0 && FindText(c, "Go now").first < 0;
      },
      Deadline()))
      << a.screen->Text();
  // A blank screen alone would not prove this, as the widgets could still be there without being
  // drawn.
  OnApp(*a.ui, [&] { EXPECT_TRUE(a.ui->StoriesPane()->ButtonsView()->GetItems().empty()); });
}

TEST_F(StoriesTest, ARenderDrawsThePaneAsARedrawOfTheWholeScreenWould) {
  host_->SetPaneData(
      {.actions = Actions(),
       .stories = {Story(vantic::states::AgentBaseStates.REPL, "Old story", "first")}});
  Opened a = Open(120, 50);
  ASSERT_TRUE(a.screen->WaitText("Go now", Deadline())) << a.screen->Text();
  auto drawn = [&] { Drawn(*a.ui); };
  // Fewer buttons and a shorter list: where the others were must be blank.
  shared::AUIRenderStories render;
  render.Actions = {Action("idle", "Idle")};
  render.Stories = {Story(vantic::states::AgentBaseStates.REPL, "New story", "")};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderStories, mm::Pass(render));
  ASSERT_TRUE(a.screen->WaitText("New story", Deadline())) << a.screen->Text();
  // The story's text may appear while other updates are still queued; this waits until those are
  // shown too, before the cells are copied.
  drawn();
  grille::Rect rect;
  OnApp(*a.ui, [&] { rect = a.ui->StoriesPane()->Layout()->GetRect(); });
  // With an empty rectangle the loops below would compare nothing and the test would pass.
  ASSERT_GT(rect.width * rect.height, 0);
  screen::CellBuffer alone = a.screen->Sim().ShownCells();
  EXPECT_EQ(a.screen->Text().find("Go now"), std::string::npos) << a.screen->Text();
  // Draws the whole screen over the pane's own draw. A cell the render left behind from the old
  // buttons or text would differ between the two copies.
  a.ui->App().Draw();
  drawn();
  screen::CellBuffer whole = a.screen->Sim().ShownCells();
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      ASSERT_TRUE(alone.At(x, y) == whole.At(x, y)) << "at " << x << "," << y << "\n"
                                                    << a.screen->Text();
    }
  }
}

TEST_F(StoriesTest, ARenderOfWhatThePaneShowsLeavesItsWidgetsAsTheyAre) {
  const std::vector<shared::ActionInfo> actions = Actions();
  host_->SetPaneData({.actions = actions,
                      .stories = {Story(vantic::states::AgentBaseStates.REPL, "Old story", "")}});
  Opened a = Open(120, 50);
  ASSERT_TRUE(a.screen->WaitText("Go now", Deadline())) << a.screen->Text();
  // What the pane shows now: the list's text and the column's items.
  auto shown = [&] {
    Drawn(*a.ui);
    std::pair<std::string, std::vector<grille::PrimitivePtr>> now;
    OnApp(*a.ui, [&] {
      now = {a.ui->StoriesPane()->StoriesList()->GetText(false),
             a.ui->StoriesPane()->ButtonsView()->GetItems()};
    });
    return now;
  };
  shared::ActionInfo relabelled = actions[3];
  relabelled.Label = "Idle again";
  std::vector<shared::ActionInfo> changed = actions;
  changed[3] = relabelled;
  struct Case {
    std::string name;
    std::vector<shared::ActionInfo> actions;  // none: the pane's stay
    std::vector<shared::StoryInfo> stories;   // none: the pane's stay
    bool clean = false;                       // UICleanOutput instead of a render
    bool rebuilt;
  };
  // The cases run in order on one pane, and each starts from what the one before left. "The new
  // story again" expects no change just because "another story" has already put that story there.
  for (const Case& c : std::initializer_list<Case>{
           {"the same lists again",
            actions,
            {Story(vantic::states::AgentBaseStates.REPL, "Old story", "")},
            false,
            false},
           {"no lists: the pane's own", {}, {}, false, false},
           {"another story",
            {},
            {Story(vantic::states::AgentBaseStates.REPL, "New story", "")},
            false,
            true},
           {"the new story again",
            actions,
            {Story(vantic::states::AgentBaseStates.REPL, "New story", "")},
            false,
            false},
           {"an action relabelled", changed, {}, false, true},
           {"a clean empties the pane", {}, {}, true, true},
       }) {
    SCOPED_TRACE(c.name);
    auto [text_before, items_before] = shown();
    if (c.clean) {
      agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
      agent_->Remove1(vantic::states::AgentBaseStates.UICleanOutput);
    } else {
      shared::AUIRenderStories render;
      render.Actions = c.actions;
      render.Stories = c.stories;
      agent_->Add1(vantic::states::AgentBaseStates.UIRenderStories, mm::Pass(render));
    }
    // A render that changes nothing gives no text to wait for, so the test waits for the agent to
    // settle instead.
    Settle();
    auto [text_after, items_after] = shown();
    // Items compare as pointers, so a new widget counts as a change even if it looks the same as
    // the old one.
    EXPECT_EQ(items_after != items_before || text_after != text_before, c.rebuilt);
    if (!c.rebuilt) {
      EXPECT_EQ(items_after, items_before);
    }
  }
  // The clean's draw reaches the screen after its widgets changed.
  EXPECT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) {
        return FindText(c, "Old story").first < 0 && FindText(c, "Go now").first < 0;
      },
      Deadline()))
      << a.screen->Text();
}

// Counts the agent's renders of the stories panes.
struct RenderCounter {
  // Atomic because the handler may run on another thread than the test that reads the count.
  std::atomic<int> renders{0};
  void UIRenderStoriesState(mm::Event*) { ++renders; }
  LARIMO_METHODS(RenderCounter, LARIMO_METHOD(UIRenderStoriesState))
};

// The clean must lead to one render on the agent that all the UIs follow. If each UI asked for its
// own, three UIs would give a count of 3.
TEST_F(StoriesTest, CleanOutputRendersEveryPaneEmptyOnceWhateverTheNumberOfUIs) {
  host_->SetPaneData({.actions = Actions(),
                      .stories = {Story(vantic::states::AgentBaseStates.REPL, "Old story", "")}});
  std::vector<Opened> uis;
  for (int i = 0; i < 3; ++i) uis.push_back(Open(120, 50));
  for (Opened& ui : uis) ASSERT_TRUE(ui.screen->WaitText("Old story", Deadline()));
  RenderCounter counter;
  // Bound after the UIs show their first stories, so that renders made while opening them are not
  // counted.
  std::string id = MUST(agent_->HandlersBind(mm::HandlerRecord(&counter), {.id = "counter"}));
  agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
  Settle();
  EXPECT_EQ(counter.renders.load(), 1);
  for (Opened& ui : uis) {
    EXPECT_TRUE(ui.screen->WaitFor(
        [](const screen::CellBuffer& c) {
          return FindText(c, "Old story").first < 0 && FindText(c, "Go now").first < 0;
        },
        Deadline()))
        << ui.screen->Text();
    OnApp(*ui.ui, [&] { EXPECT_TRUE(ui.ui->StoriesPane()->ButtonsView()->GetItems().empty()); });
  }
  (void)agent_->HandlersDetach(id);
}

}  // namespace
}  // namespace vantic::ui::uitest
