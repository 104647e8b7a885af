/*
 * Draws the agent page from the model and turns clicks and submitted prompts into states of the
 * agent's machine. A page that is ready reads stories, actions, messages and clock rows anew at
 * each render. Messages pass through two stores that spare work: shown_ keeps their sanitised
 * markup, and the list as mounted gives back bubbles that have not changed. A handler adds or
 * toggles a state and returns; the outcome shows at a later render, which a change of the machine
 * asks for through AnyState. The fields formPrompt, promptReset and buttonClicked hold what the
 * page itself remembers between renders.
 */
#include "vantic/web/browser/agent_ui.h"

#include <time.h>

#include <cstdio>
#include <typeinfo>

#include "base/format/format.h"
#include "morvex/pkg/machine/args.h"
#include "vantic/agent.h"
#include "vantic/states/agent_states.h"
#include "vantic/web/browser/sanitize.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_updater.h"

namespace vantic::web::browser {

namespace agent_ui_detail {

using namespace weft::app;

// Works byte by byte, which suits UTF-8 as well, since a line feed's byte occurs in no longer
// sequence. Nothing is escaped, and a carriage return before the line feed stays in the text.
std::string ReplaceLineFeeds(const std::string& text, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += with;
    } else {
      out += c;
    }
  }
  return out;
}

// The style classes of one bubble: where it stands and how it is coloured. The views point at
// string literals, so a Side may be copied and kept freely.
struct Side {
  std::string_view side, bubble;
};
// Names must match exactly, case included: "User" or an unknown sender gets the assistant's look
// on the receiver's side.
Side SideOf(std::string_view from) {
  if (from == "user") return {"chat-sender", "bubble-user"};
  if (from == "narrator") return {"chat-receiver", "bubble-narrator"};
  if (from == "system") return {"chat-receiver", "bubble-system"};
  return {"chat-receiver", "bubble-assistant"};
}

const char* const kCardTitle = "card-title text-sm text-base-content/50 uppercase tracking-wider";

}  // namespace agent_ui_detail

using namespace agent_ui_detail;

// Gives the time in the server's time zone, not the browser's. Hour 0 of the modulo becomes 12, so
// 00:05 gives "12:05AM", 12:30 gives "12:30PM" and 23:59 gives "11:59PM".
std::string Clock12(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // Fills the caller's own struct, where localtime would share one between threads.
  localtime_r(&seconds, &local);
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  // The system's formatter ignores the zero flag: the minutes are padded here.
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d%s", hour, local.tm_min,
                local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

// Ready also covers a missing machine, which the prompt form and the stories dereference without
// asking, so this check has to come first.
UIPtr AgentUI::Render() {
  if (!Ready()) return Spinner();
  return RenderPage();
}

UIPtr AgentUI::RenderPage() {
  // The configuration must exist here, as it is dereferenced at once. The label is shown as plain
  // text, the introduction as markup, because its line feeds become break elements.
  const shared::Config& cfg = *model().ConfigBase();
  return Div()
      .Class("grid grid-cols-10 gap-4 h-full max-h-full")
      .Body(
          Div()
              .Class("col-span-5 flex flex-col gap-4 h-full overflow-hidden")
              .Body(RenderClock(), RenderMsgs(), RenderPromptForm()),
          Div()
              .Class("col-span-5 flex flex-col gap-4 overflow-hidden")
              .Body(Div()
                        .Class("card card-border bg-base-100 max-h-24")
                        .Body(Div()
                                  .Class("card-body p-4 h-full")
                                  .Body(H2().Class(kCardTitle, "self-center").Text(cfg.Agent.Label),
                                        P().Class("text-xs text-base-content/70 overflow-y-auto")
                                            .Body(Raw("<span>" +
                                                      ReplaceLineFeeds(cfg.Agent.Intro, "<br>") +
                                                      "</span>")))),
                    RenderStories(), RenderActions()));
}

AgentUI::StoryLook AgentUI::StoryState(const shared::StoryInfo& story,
                                       std::chrono::system_clock::time_point now) const {
  // Checked first, so a story that is active again shows as such even if it still carries the time
  // of an earlier deactivation.
  if (model().Mach()->Is1(story.State)) {
    return {"bg-success/10 p-2 rounded-box border border-success/30",
            "badge-soft badge-success animate-pulse", "Active"};
  }
  // The clock's zero time marks a story with no deactivation recorded; counting from it would show
  // decades of minutes. The empty text makes RenderStory leave the badge out.
  if (story.DeactivatedAt == std::chrono::system_clock::time_point{}) {
    return {"text-base-content/60", "badge-soft", ""};
  }
  // Fractional minutes, shown with no decimals: 180 seconds and a LastActiveTicks of 7 give "3m
  // ago for t7".
  double minutes = std::chrono::duration<double, std::ratio<60>>(now - story.DeactivatedAt).count();
  return {"text-base-content/60", "badge-soft",
          base::FormatFixed(minutes, 0) + base::Sprintf("m ago for t%d", story.LastActiveTicks)};
}

// The position counts from 0 and is shown from 1.
UIPtr AgentUI::RenderStory(size_t position, const shared::StoryInfo& story) {
  StoryLook look = StoryState(story, std::chrono::system_clock::now());
  auto head = Div()
                  .Class("flex justify-between items-center mb-1")
                  .Body(Span()
                            .Class("font-semibold text-sm")
                            .Text(base::Sprintf("%d. %s", position + 1, story.Title)),
                        If(!look.text.empty(), [&] {
                          return Div().Class("badge badge-sm " + look.badge).Text(look.text);
                        }));
  return Div().Class(look.box).Body(
      head, P().Class("text-xs pl-4 border-l-2 border-base-300").Text(story.Desc));
}

UIPtr AgentUI::RenderStories() {
  std::vector<shared::StoryInfo> stories = model().Stories();
  std::vector<UIPtr> items;
  for (size_t i = 0; i < stories.size(); ++i) items.push_back(RenderStory(i, stories[i]));
  return Div()
      .Class("card card-border bg-base-100 flex-1 overflow-hidden")
      .Body(Div()
                .Class("card-body p-4 flex flex-col h-full")
                .Body(H2().Class(kCardTitle, "mb-2 self-center").Text("Stories"),
                      Div().Class("flex-1 overflow-y-auto space-y-3 pr-2").Body(items)));
}

// Both visibility flags must be set, or the result is a null node. A ValueEnd of 1 or more makes a
// progress bar, which takes no clicks even if the record has an Action; the others become buttons.
UIPtr AgentUI::RenderAction(const shared::ActionInfo& action) {
  if (!action.VisibleAgent || !action.VisibleMem) return nullptr;
  if (action.ValueEnd >= 1) {
    // A Value of 3 with a ValueEnd of 4 gives the width "75%" and the caption "3 / 4".
    auto [width, caption] = BarState(action.Value, action.ValueEnd);
    return Div().Body(
        Div()
            .Class("flex justify-between text-xs text-base-content/70")
            .Body(Span().Text(action.Label), Span().Text(caption)),
        Div()
            .Class("progress w-full h-3")
            .Attr("role", "progressbar")
            .Body(Div().Class("progress-bar progress-primary").Style("width", width)));
  }
  auto button =
      Button().Class("btn btn-soft btn-sm w-full text-base-content/60").Text(action.Label);
  if (action.Action && !action.IsDisabled) {
    // Handlers are equal by code, so an update would keep the one mounted
    // at this place, with the id it captured, when the list shifts; the id
    // as scope makes another action's handler another handler.
    std::string id = action.ID;
    // The id is captured by copy, since `action` refers into a list that is gone once
    // RenderActions returns.
    button.OnClick([this, id](Context&, Event&) { ClickAction(id); },
                   {EventOption{.name = "scope", .value = id}});
  }
  // ClickAction sets buttonClicked and its timer clears it. The comparison is by id, so two
  // actions sharing an id would look pressed together.
  if (buttonClicked == action.ID) {
    button.Class("btn btn-soft btn-active btn-sm w-full text-base-content/60");
  }
  // A flag written as false still disables in HTML: only a disabled one gets it.
  if (action.IsDisabled) button.Disabled(true);
  return button;
}

UIPtr AgentUI::RenderActions() {
  std::vector<UIPtr> items;
  for (const shared::ActionInfo& action : model().Actions()) items.push_back(RenderAction(action));
  return Div()
      .Class("card card-border bg-base-100 flex-1 overflow-y-auto")
      .Body(Div().Class("card-body p-4").Body(items));
}

UIPtr AgentUI::RenderPromptForm() {
  // The reference outlasts the temporary pointer it is taken from, so it relies on the agent
  // holding its machine during the render.
  morvex::machine::Machine& mach = *model().Mach();
  const bool interrupted = mach.Is1(vantic::states::AgentBaseStates.Interrupted);
  // The field is given no value from here: input events copy its text to formPrompt, and a sent
  // prompt shows in the markup as a new data-reset number.
  auto field = Textarea()
                   .Class("textarea w-full shadow-sm grow")
                   .DataSet("reset", promptReset)
                   .Placeholder("Type your message here...")
                   .OnInput([this](Context&, Event& e) { PromptInput(e.data["value"]); });
  auto send = Button().Class("btn btn-primary w-full flex-none");
  // Requesting changes the button's look and nothing else; a further prompt can still be submitted
  // meanwhile.
  if (mach.Is1(vantic::states::AgentBaseStates.Requesting)) {
    send.Body(Span().Class("loading loading-spinner loading-md"), Span().Text(" Sending "),
              Span().Class("loading loading-spinner loading-md"));
  } else {
    send.Text("Send");
  }
  // The third button stays enabled while interrupted, as it is the one that resumes the agent.
  if (interrupted) {
    field.Disabled(true);
    send.Disabled(true);
  }
  auto interrupt = Button()
                       .Class("btn btn-outline btn-error w-full flex-none")
                       .Text(interrupted ? "Resume" : "Interrupt")
                       .OnClick([this](Context&, Event&) { Interrupt(); });
  return Form()
      .Class("mt-2 flex flex-col gap-2")
      .OnSubmit([this](Context&, Event&) { PromptSubmit(); })
      .Body(field, send, interrupt);
}

// Comparing the Html pointers stands in for comparing texts, because Shown hands out the same
// pointer as long as a message's text is unchanged. A new pointer to equal markup would cost a
// redraw, not a wrong bubble.
UIPtr AgentUI::RenderMsg(const shared::Msg& msg, const UI* mounted_list, size_t index) {
  const ShownMsg& shown = Shown(msg);
  // Handed back as it is mounted, the bubble is neither compared nor drawn
  // again (a long list costs a pointer comparison per message).
  if (const UIPtr* mounted = MountedChildAt(mounted_list, index)) {
    // The exact type is checked before the cast, which is itself unchecked; another kind of node
    // may stand at this index.
    if (*mounted && typeid(**mounted) == typeid(MsgBubble)) {
      const auto& bubble = static_cast<const MsgBubble&>(**mounted);
      if (bubble.Html == shown.html && bubble.At == shown.clock && bubble.From == msg.From.Value) {
        return *mounted;
      }
    }
  }
  auto bubble = std::make_shared<MsgBubble>();
  bubble->From = msg.From.Value;
  bubble->At = shown.clock;
  bubble->Html = shown.html;
  return bubble;
}

UIPtr MsgBubble::Render() {
  Side side = SideOf(From);
  auto time = weft::app::Time().Class("text-xs opacity-50").Text(At);
  auto name = Text(From);
  auto header = Div().Class("chat-header text-xs mb-1 capitalize");
  // The user's header puts the time before the name, the others' the name before the time.
  if (From == "user") {
    header.Body(time, name);
  } else {
    header.Body(name, time);
  }
  // The wrapping div makes one element of the message, whether its markup has several top-level
  // nodes or none. A null Html gives an empty bubble.
  return Div()
      .Class("chat " + std::string(side.side))
      .Body(header,
            Div()
                .Class("chat-bubble italic text-sm overflow-x-auto " + std::string(side.bubble))
                .Body(Raw("<div>" + (Html ? *Html : std::string()) + "</div>")));
}

const UI* AgentUI::MountedList() {
  // The weak pointer keeps no old tree alive, and a list that still exists but has left the page
  // fails the Mounted check and is searched for again.
  if (std::shared_ptr<UI> list = mounted_list_.lock(); list && list->Mounted()) return list.get();
  mounted_list_.reset();
  // The page's elements, depth first; components (the bubbles among them)
  // are not entered.
  std::vector<const UIPtr*> stack;
  if (Root()) stack.push_back(&Root());
  while (!stack.empty()) {
    const UIPtr& node = *stack.back();
    stack.pop_back();
    // The kind check is also what makes the cast to HtmlElement valid.
    if (!node || node->Kind() != NodeKind::kElement || !node->Mounted()) continue;
    const auto& element = static_cast<const HtmlElement&>(*node);
    const std::string* id = element.Attrs() ? element.Attrs()->Find("id") : nullptr;
    if (id != nullptr && *id == "msgs") {
      mounted_list_ = node;
      return node.get();
    }
    // Pushed last to first, so the first child is popped first and the walk follows document
    // order.
    for (auto child = element.Children().rbegin(); child != element.Children().rend(); ++child) {
      stack.push_back(&*child);
    }
  }
  return nullptr;
}

// The reference stays valid while other messages are added, since an unordered_map keeps its
// elements in place when it grows. The sweep in RenderMsgs can end it, so it should not be kept
// beyond the render.
const AgentUI::ShownMsg& AgentUI::Shown(const shared::Msg& msg) {
  ShownMsg& shown = shown_[&msg];
  // A message's text may grow while it streams, and a freed message's
  // address may come back for another: the text decides.
  if (!shown.html || shown.text != msg.Text) {
    shown.text = msg.Text;
    // The text is the agent's markup: kept, but only its passive part.
    shown.html = std::make_shared<const std::string>(SanitizeMessage(msg.Text));
    shown.clock.clear();
  }
  if (shown.clock.empty() || shown.at != msg.CreatedAt) {
    shown.at = msg.CreatedAt;
    shown.clock = Clock12(msg.CreatedAt);
  }
  // The stamp that spares this entry from the sweep at the end of the same render.
  shown.used = renders_;
  return shown;
}

UIPtr AgentUI::RenderMsgs() {
  // Raised before the first call of Shown, so that entries used in this render carry its number.
  ++renders_;
  const UI* mounted_list = MountedList();
  std::vector<std::shared_ptr<shared::Msg>> msgs = model().Msgs();
  std::vector<UIPtr> items;
  items.reserve(msgs.size());
  for (const std::shared_ptr<shared::Msg>& msg : msgs) {
    // The size of items is the place this bubble will take. A null message is skipped without
    // using up an index, so those after it still line up with the mounted list.
    if (msg) items.push_back(RenderMsg(*msg, mounted_list, items.size()));
  }

  // Messages no longer shown: swept once they are as many as those shown.
  if (shown_.size() > 2 * items.size() + 16) {
    std::erase_if(shown_, [this](const auto& entry) { return entry.second.used != renders_; });
  }
  return Div()
      .Class("card card-border bg-base-100 flex-1 overflow-hidden")
      .Body(Div()
                .Class("card-body p-4 flex flex-col h-full")
                .Body(H2().Class(kCardTitle, "mb-2 self-center").Text("Messages"),
                      Div()
                          .ID("msgs")
                          .Class("flex-1 overflow-y-auto bg-base-200 rounded-box p-2")
                          .Body(items)));
}

// Copies the rows under the store's mutex, so the JSON is built after the lock is released.
// Missing rows stay empty and rows past the fourth are dropped.
std::vector<std::vector<int>> AgentUI::ClockDiff() const {
  std::vector<std::vector<int>> rows(4);
  AgentStore& store = model().Store();
  std::lock_guard lock(store.mu);
  for (size_t i = 0; i < rows.size() && i < store.ClockDiff.size(); ++i) {
    rows[i] = store.ClockDiff[i];
  }
  return rows;
}

// A comma goes before each element except the first, so an empty store gives "[[],[],[],[]]".
std::string AgentUI::ClockDiffJSON() const {
  std::string out = "[";
  std::vector<std::vector<int>> rows = ClockDiff();
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += ',';
    out += '[';
    for (size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(rows[r][i]);
    }
    out += ']';
  }
  out += ']';
  return out;
}

// No drawing happens here: the rows travel to the browser as a data attribute of the canvas.
UIPtr AgentUI::RenderClock() {
  return Div()
      .Class("card card-border bg-base-100 h-16 items-center")
      .Body(Div()
                .Class("card-body p-2 relative h-full w-40")
                .Body(Canvas().ID("clockmoji").DataSet("diff", ClockDiffJSON())));
}

// Sends the text gathered by PromptInput; an empty one adds no state, while one of spaces is sent.
// Clearing formPrompt keeps a second submit without typing from sending the same prompt again.
void AgentUI::PromptSubmit() {
  if (formPrompt.empty()) return;
  shared::APrompt prompt;
  prompt.Prompt = formPrompt;
  model().Mach()->Add1(vantic::states::AgentBaseStates.Prompt, morvex::machine::Pass(prompt));
  formPrompt.clear();
  ++promptReset;
}

// One handler serves both labels of the button, as the toggle goes either way.
void AgentUI::Interrupt() { model().Mach()->Toggle1(vantic::states::AgentBaseStates.Interrupted); }

void AgentUI::ClickAction(const std::string& id) {
  std::shared_ptr<morvex::machine::Machine> mach = model().Mach();
  shared::AStoryAction action;
  action.ID = id;
  mach->Add1(vantic::states::AgentBaseStates.StoryAction, morvex::machine::Pass(action));
  buttonClicked = id;
  // The page may go before the timer: it holds the component weakly and
  // touches it only through the machine's queue.
  std::weak_ptr<weft::app::UI> self = weak_from_this();
  std::weak_ptr<morvex::machine::Machine> weak_mach = mach;
  // Each press starts its own timer. With A pressed at 0 ms and B at 300 ms, A's timer finds B's
  // id at 500 ms and leaves it, and B's own timer clears it at 800 ms.
  mach->GoAfter(mach->Context(), kButtonActiveFor, [self, weak_mach, id] {
    std::shared_ptr<morvex::machine::Machine> mach = weak_mach.lock();
    if (!mach) return;
    mach->Eval("browser-agentui-reset", [self, id] {
      // Locked here and not in the timer, since the page may also go while this waits in the
      // queue.
      std::shared_ptr<weft::app::UI> ui = self.lock();
      if (!ui) return;
      auto* page = static_cast<AgentUI*>(ui.get());
      if (page->buttonClicked != id) return;
      page->buttonClicked.clear();
      // Clearing the field changes no state of the machine, so AnyState would not bring the
      // redraw.
      if (std::shared_ptr<quoma::PageRef> live = page->Quoma()) live->HRefresh();
    });
  });
}

}  // namespace vantic::web::browser
