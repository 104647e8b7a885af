#pragma once
// The parts of a Pagloom page's wizard page: its document shell, the
// header with the request and token counters, the step list, the preview
// cards and the two-column form with the four buttons.
//
//   UIPtr header = RenderWizardHeader(reqs, tokens, page.SourceUrl());
//   UIPtr form = RenderMainForm(form_state, std::move(cards), handlers);
//   std::string html = WizardHtmlPage(lg, completed, body);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/pagloom/wizard_progress.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace bot::pagloom {

class Pagloom;

// The three token counters shown in the header.
struct WizardTokens {
  int32_t in = 0;
  int32_t in_cached = 0;
  int32_t out = 0;
};

// The steps of the list, in order: title and description.
struct WizardStepText {
  std::string_view title;
  std::string_view description;
};
inline constexpr WizardStepText kWizardSteps[] = {
    {"Template Form", "Choose a target layout"},
    {"Identifying", "Discovering content"},
    {"Structuring", "Understanding data"},
    {"Generating RSS Feed", "Compiling a feed function"},
    {"Merging", "Merging data"},
    {"Generating Preview", "Rendering preliminary view"},
    {"Generating Transformation", "Final CSS & JS compilation"},
    {"Browse New Layout", "Refresh the source page"},
};

// "Ulvane READY" once `completed`, else "Ulvane Wizard"; the sheets by the
// server's address when `lg` is given.
std::string WizardHtmlPage(const Pagloom* lg, bool completed, std::string_view body);

// Token counts are grouped in threes ("1,234,567"); request counts plain.
weft::app::UIPtr RenderWizardHeader(const ReqMetrics& reqs, const WizardTokens& tokens,
                                    std::string_view source_url);

weft::app::UIPtr RenderStep(std::string_view title, std::string_view description, int i,
                            int current, bool has_feeds);

// One stored preview: a click anywhere chooses it, "Delete" asks to delete
// it (and every preview of its host and template), the radio button shows
// the choice. `preview_src` is the preview's address.
struct PreviewCardHandlers {
  weft::app::EventHandler choose;  // the card's click and the radio's change
  weft::app::EventHandler remove;
};
weft::app::UIPtr RenderPreviewCard(std::string_view host, std::string_view template_url, int64_t id,
                                   bool selected, std::string_view preview_src,
                                   PreviewCardHandlers handlers);

struct MainFormState {
  std::string templ_url;
  bool has_previews = false;
  int step = 0;
  bool has_feeds = false;
  WizardButtons buttons;
  std::string note;  // matching's outcome, shown under the steps when set
};
struct MainFormHandlers {
  weft::app::EventHandler templ_change;  // the event's "value" is the typed URL
  weft::app::EventHandler delete_all;
  weft::app::EventHandler start;
  weft::app::EventHandler feed_only;
  weft::app::EventHandler show;
  weft::app::EventHandler cancel;
};
weft::app::UIPtr RenderMainForm(const MainFormState& state, std::vector<weft::app::UIPtr> cards,
                                MainFormHandlers handlers);

}  // namespace bot::pagloom
