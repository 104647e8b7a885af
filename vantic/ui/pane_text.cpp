/*
 * Builds tagged strings for the chat and stories panes without touching a widget. Outside text is
 * stripped of controls and escaped before it is joined to the tags written here, so only those
 * tags style the output.
 */
#include "vantic/ui/pane_text.h"

#include <cstdio>

#include "base/format/format.h"
#include "grille/tags.h"
#include "vantic/shared/services.h"
#include "vantic/ui/safe_text.h"

namespace vantic::ui {
namespace pane_text_detail {

constexpr std::string_view kTrimSet = " \n\t";

// The result points into `text`, which must outlive it; text of nothing but blanks gives an empty
// view.
std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(kTrimSet);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kTrimSet);
  return text.substr(start, end - start + 1);
}

std::string_view Header(std::string_view from) {
  if (from == "assistant") return "[::ub]Assistant[::-]: \n";
  if (from == "system") return "[::ub]System[::-]: \n";
  if (from == "user") return "[::ub]You[::-]: \n";
  if (from == "narrator") return "[::ub]Narrator[::-]: \n";
  return "";
}

constexpr std::string_view kStoryTemplate =
    "\n\t\t\t%d. [%s::b]%s[-:-:-]%s\n\t\t\t   [darkgrey::-]%s[-]\n\t\t";

}  // namespace pane_text_detail

std::string RenderMsg(const shared::Msg& msg) {
  using namespace pane_text_detail;
  // Stripping comes before trimming because it can make new line feeds: "hi\r" becomes "hi\n",
  // then "hi". Escaping comes last, on the text that is kept.
  std::string body = StripControls(msg.Text);
  std::string out(Header(msg.From.Value));
  out += grille::Escape(Trim(body));
  out += "[-:-:-]";
  return out;
}

std::string RenderMsgs(const std::vector<shared::Msg>& msgs) {
  std::string out;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += RenderMsg(msgs[i]);
  }
  return out;
}

std::string RenderStories(const std::vector<shared::StoryInfo>& stories,
                          const std::function<bool(const std::string& state)>& is_active,
                          std::chrono::system_clock::time_point now) {
  using namespace pane_text_detail;
  std::string out;
  int number = 0;
  for (const shared::StoryInfo& story : stories) {
    ++number;
    std::string suffix;
    // A default time point means no deactivation time, so the entry gets no suffix.
    if (story.DeactivatedAt != std::chrono::system_clock::time_point{}) {
      double minutes =
          std::chrono::duration<double, std::ratio<60>>(now - story.DeactivatedAt).count();
      char whole[64];  // the minutes without decimals, as printf rounds them
      std::snprintf(whole, sizeof whole, "%.0f", minutes);
      suffix = base::Sprintf("     [grey]%sm ago for t%d", whole, story.LastActiveTicks);
    }
    // An empty colour turns the template's tag into [::b], bold with the colour left as it is; an
    // active story gets [limegreen::b].
    std::string color = is_active(story.State) ? "limegreen" : "";
    out += shared::Sp(kStoryTemplate, number, color, SafeTagText(story.Title), suffix,
                      SafeTagText(story.Desc));
    out += "\n";
  }
  return out;
}

}  // namespace vantic::ui
