/*
 * Holds what the browser pages share: process-wide settings behind a mutex, the Model that
 * forwards to an agent, the checks for when a page may draw and when it must redraw, and the HTML
 * shell around a page's body. A page asks Ready before it reads the agent, and passes its
 * machine's events to RefreshOn, which turns them into refreshes.
 */
#include "vantic/web/browser/base_page.h"

#include <algorithm>
#include <mutex>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "morvex/pkg/machine/transition.h"
#include "vantic/agent.h"
#include "vantic/states/agent_states.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace vantic::web::browser {

// The shell's scripts, ours, compiled in (CMakeLists.txt).
namespace base_page_internal {
std::string_view ClockScript();
std::string_view GlueScript();
}  // namespace base_page_internal

namespace base_page_detail {

std::mutex settings_mu;
PageSettings& Settings() {  // guarded by settings_mu
  // Made on first use and not destroyed, so code still running while the process exits can read
  // it.
  static PageSettings* settings = new PageSettings();
  return *settings;
}

// Forwards each call to the agent and caches nothing, so a render sees the agent's present data.
class AgentModel final : public Model {
 public:
  explicit AgentModel(AgentAPI* agent) : agent_(agent) {}
  std::vector<shared::ActionInfo> Actions() override { return agent_->Actions(); }
  shared::Config* ConfigBase() const override { return agent_->ConfigBase(); }
  std::shared_ptr<morvex::machine::Machine> Mach() const override { return agent_->Mach(); }
  std::vector<std::shared_ptr<shared::Msg>> Msgs() override { return agent_->Msgs(); }
  std::string Splash() override { return agent_->Splash(); }
  AgentStore& Store() override { return agent_->Store(); }
  std::vector<shared::StoryInfo> Stories() override { return agent_->Stories(); }

 private:
  AgentAPI* agent_;  // not owned; outlives the pages
};

// The vscode theme of the component style sheet and the chat bubbles.
constexpr std::string_view kThemeStyle = R"css(
[data-theme="vscode"] {
  color-scheme: dark;
  --color-base-100: #1e1e1e; --color-base-200: #252526; --color-base-300: #333333;
  --color-base-content: #cccccc;
  --color-primary: #0e639c; --color-primary-content: #ffffff;
  --color-secondary: #3a3d41; --color-secondary-content: #cccccc;
  --color-accent: #007acc; --color-accent-content: #ffffff;
  --color-neutral: #cccccc; --color-neutral-content: #1e1e1e;
  --color-info: #3794ff; --color-info-content: #ffffff;
  --color-success: #89d185; --color-success-content: #1e1e1e;
  --color-warning: #cca700; --color-warning-content: #1e1e1e;
  --color-error: #f48771; --color-error-content: #1e1e1e;
  --radius-selector: 2px; --radius-field: 2px; --radius-box: 4px;
  --border: 1px; --depth: 0; --noise: 0;
}
.chat .chat-bubble { color: #1e1e1e; }
.chat .chat-bubble.bubble-user { background-color: #a8c7fa; }
.chat .chat-bubble.bubble-assistant { background-color: #b7e1cd; }
.chat .chat-bubble.bubble-narrator { background-color: #f3e5ab; }
.chat .chat-bubble.bubble-system { background-color: #f4c2c2; }
)css";

}  // namespace base_page_detail

using namespace base_page_detail;

// Sharing the model does not prolong the agent's life: it holds a plain pointer.
std::shared_ptr<Model> ModelOf(AgentAPI* agent) { return std::make_shared<AgentModel>(agent); }

// Returns a copy made under the lock; a later SetPageSettings does not reach settings already
// handed out.
PageSettings CurrentPageSettings() {
  std::lock_guard lock(settings_mu);
  return Settings();
}

// Replaces the settings as a whole, so a caller changing one field starts from
// CurrentPageSettings. Two callers doing so at once can lose a change, as the lock is not held in
// between.
void SetPageSettings(PageSettings settings) {
  std::lock_guard lock(settings_mu);
  Settings() = std::move(settings);
}

bool BasePage::Ready() const {
  std::shared_ptr<morvex::machine::Machine> mach = model_->Mach();
  return mach && mach->Is1(vantic::states::AgentBaseStates.Start);
}

weft::app::UIPtr BasePage::Spinner() const {
  return weft::app::Span().Class("loading loading-spinner loading-lg");
}

// Asks for a redraw after a transition, leaving out those that moved the health states' ticks:
// they recur without changing what a page shows, and would redraw it at each beat. An event
// without a transition, or a component without a page reference, is ignored.
void BasePage::RefreshOn(morvex::machine::Event* event) {
  std::shared_ptr<morvex::machine::Transition> transition = event->Transition();
  if (!transition) return;
  static const morvex::machine::S kHealth{vantic::states::AgentBaseStates.Healthcheck,
                                          vantic::states::AgentBaseStates.Heartbeat};
  if (transition->TicksChanged(kHealth)) return;
  if (std::shared_ptr<quoma::PageRef> page = Quoma()) page->HRefresh();
}

// The first text is the bar's width, the second its caption. The width is capped but the caption
// keeps the real value: 7 of 5 gives "100%" and "7 / 5". A negative value counts as 0, and a total
// of 0 or less returns early, before the division.
std::pair<std::string, std::string> BarState(int64_t value, int64_t total) {
  if (total <= 0) return {"0%", "0 / 0"};
  value = std::max<int64_t>(value, 0);
  double percent = std::min(100.0, static_cast<double>(value) / static_cast<double>(total) * 100);
  return {base::FormatFixed(percent, 0) + "%", base::Sprintf("%d / %d", value, total)};
}

// The handler keeps the bare pointer, so the field must live as long as the element that carries
// the handler.
weft::app::EventHandler ValueTo(std::string* field) {
  return [field](weft::app::Context&, weft::app::Event& event) { *field = event.data["value"]; };
}

std::function<std::string(std::string_view)> HtmlPage(std::shared_ptr<Model> model,
                                                      std::string body_class) {
  // The returned function shares ownership of the model, and reads the label at each call, so a
  // changed label shows on the next page served.
  return [model, body_class](std::string_view body) {
    std::string label = model->ConfigBase() ? model->ConfigBase()->Agent.Label : "";
    std::string out;
    // Room for the shell around the body; a longer page still fits, at the cost of another
    // allocation.
    out.reserve(body.size() + 4096);
    out += "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"vscode\" class=\"bg-base-300\">\n";
    out += "<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + base::EscapeHtml(label) + "</title>\n";
    out +=
        "<style>html, body { height: 100%; margin: 0; } *, *::before, *::after { box-sizing: "
        "border-box; }</style>\n";
    out += "<link rel=\"stylesheet\" href=\"/web/assets/deps/flyonui.css\">\n";
    out += "<link rel=\"stylesheet\" href=\"/web/assets/deps/tailwind.css\">\n";
    out += "<style>";
    // Comes after the linked style sheets, so its rules win over theirs at equal specificity. Its
    // selector matches the data-theme set on the html element.
    out += kThemeStyle;
    out += "</style>\n";
    out += "<script src=\"/web/assets/deps/chart.js\"></script>\n";
    out += "<script src=\"/web/assets/deps/utils.js\"></script>\n";
    out += "</head>\n<body class=\"bg-base-300 " + base::EscapeHtml(body_class) + "\">\n";
    // Written as it is, so it must already be HTML; the label and the body class are escaped.
    out += body;
    out += "\n<script src=\"/web/assets/deps/flyonui.js\"></script>\n<script>";
    // Inlined after the body, so the page's elements exist when the script runs, and chart.js from
    // the head is loaded by then.
    out += base_page_internal::ClockScript();
    out += "</script>\n<script>";
    out += base_page_internal::GlueScript();
    out += "</script>\n</body>\n</html>\n";
    return out;
  };
}

}  // namespace vantic::web::browser
