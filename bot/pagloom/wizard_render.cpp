/*
 * Turns plain values into the wizard's elements: the header with its counters, a card per preview,
 * and the form with its step list and buttons. RenderBody gathers the values and handlers for each
 * render and passes them in; nothing is kept here between calls. Handlers are taken by value and
 * moved into the elements, so each render needs fresh ones. ButtonStates decides which buttons
 * work and StepClass how a step looks, and this code only applies their results. WizardHtmlPage
 * stands apart, wrapping an already rendered body in the page shell.
 */
#include "bot/pagloom/wizard_render.h"

#include "base/format/english.h"
#include "base/format/format.h"
#include "bot/pagloom/page_shell.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {
namespace wizard_render_detail {
using namespace weft::app;

UIPtr Stat(std::string_view title, std::string_view value_class, std::string value,
           std::string desc) {
  // Title and class come as views and are copied into strings, while value and description are
  // owned already and are moved. The value class is the part that sets one counter's colour and
  // size apart from the next.
  return Div()
      .Class("stat px-4 py-2")
      .Body(Div().Class("stat-title text-xs font-semibold").Text(std::string(title)),
            Div().Class(std::string(value_class)).Text(std::move(value)),
            Div().Class("stat-desc").Text(std::move(desc)));
}

// A button that works only while `enabled`.
UIPtr Button2(std::string cls, std::string text, bool enabled, EventHandler click) {
  auto button = Button().Class(std::move(cls)).Text(std::move(text));
  // A disabled button gets no click handler at all, so it doesn't rely on the browser alone to
  // hold back the click. The handler passed in is simply dropped, and the next render brings a new
  // one if the button works again.
  if (enabled) {
    button.OnClick(std::move(click));
  } else {
    button.Disabled(true);
  }
  return button;
}

// Matching's outcome; nothing when there is none.
UIPtr RenderMatchNote(const std::string& note) {
  // RenderMainForm puts this result straight into a Body list, so a null child there stands for no
  // element. An empty Div would still leave a coloured box with its margin.
  if (note.empty()) return nullptr;
  return Div().Class("alert alert-info text-sm mt-6").Attr("role", "status").Text(note);
}

}  // namespace wizard_render_detail

using namespace wizard_render_detail;

std::string WizardHtmlPage(const Pagloom* lg, bool completed, std::string_view body) {
  // The title is the only thing that depends on `completed`. `lg` may be null: it is passed on as
  // it is, and the third argument tells the shell whether there is one.
  return PageShell(lg, completed ? "Ulvane READY" : "Ulvane Wizard", lg != nullptr, body);
}

UIPtr RenderWizardHeader(const ReqMetrics& reqs, const WizardTokens& tokens,
                         std::string_view source_url) {
  // One copy serves both the tooltip and the visible text. Title takes a format string, so the URL
  // goes in as the argument of "%s"; used as the format itself, a URL with "%20" in it would have
  // its percent sign read as the start of a conversion.
  std::string url(source_url);
  return Header()
      .Class(
          "flex flex-col lg:flex-row justify-between items-start lg:items-center gap-4 "
          "bg-base-100 p-6 rounded-box shadow-md border-l-8 border-orange-500")
      .Body(Div().Class("min-w-0").Body(
                H1().Class("text-3xl font-extrabold tracking-tight text-orange-600")
                    .Body(Span().Text("ULVANE"),
                          Span().Class("ml-1 text-base font-bold text-orange-400").Text("wizard")),
                P().Class("text-sm opacity-70 truncate max-w-full lg:max-w-xl")
                    .Title("%s", url)
                    .Text(url)),
            Div()
                .Class("stats stats-vertical sm:stats-horizontal shadow bg-base-200 border "
                       "border-orange-200 w-full lg:w-auto shrink-0")
                .Body(Stat("AI Requests", "stat-value text-orange-600 text-xl",
                           base::Sprintf("%d", reqs.ReqAi),
                           base::Sprintf("Active: %d", reqs.ActiveAi)),
                      Stat("Tool Requests", "stat-value text-xl", base::Sprintf("%d", reqs.ReqTool),
                           base::Sprintf("Active: %d", reqs.ActiveTool)),
                      Stat("Tokens In (new)", "stat-value text-emerald-600 text-xl",
                           base::EnglishPrinter.Sprintf("%v", tokens.in), "Prompt input"),
                      Stat("Tokens In (cached)", "stat-value text-emerald-600 text-xl",
                           base::EnglishPrinter.Sprintf("%v", tokens.in_cached), "Prompt input"),
                      Stat("Tokens Out", "stat-value text-amber-600 text-xl",
                           base::EnglishPrinter.Sprintf("%v", tokens.out), "Generated output")));
}

UIPtr RenderStep(std::string_view title, std::string_view description, int i, int current,
                 bool has_feeds) {
  return Li()
      .Class(StepClass(i, current, has_feeds))
      .Body(Div()
                .Class("text-left w-full pl-2")
                .Body(Div().Class("font-bold text-sm").Text(std::string(title)),
                      Div().Class("text-xs text-base-content/60").Text(std::string(description))));
}

UIPtr RenderPreviewCard(std::string_view host, std::string_view template_url, int64_t id,
                        bool selected, std::string_view preview_src, PreviewCardHandlers handlers) {
  // The scope carries the row's id, as in "preview-12" for id 12, and is shared by the card's
  // click, the Delete button and the radio. It tells these handlers from those of the other cards,
  // whose elements are otherwise built alike.
  std::vector<EventOption> scope = {{"scope", base::Sprintf("preview-%d", id)}};
  // The card's click takes a copy of `choose` and the radio's change takes the original by move.
  // That order is sound because the chain up to OnClick is evaluated before the arguments of Body;
  // moving it in OnClick would leave the radio an empty handler. The radio's value is the id,
  // which the handler made in PreviewCards reads back from the event, and the shared name
  // "preview" lets the browser keep one radio checked. The frame is laid out at 250% and scaled by
  // 0.4, and 2.5 * 0.4 = 1, so it fills the box exactly; change both numbers together. It ignores
  // the pointer, so clicks on it reach the card.
  return Div()
      .Class(
          "block border border-orange-200 rounded-xl p-3 hover:border-orange-500 transition-all "
          "cursor-pointer bg-base-100 shadow-sm relative group")
      .OnClick(handlers.choose, scope)
      .Body(Div()
                .Class("flex justify-between items-center mb-2")
                .Body(Span()
                          .Class("text-xs font-bold text-orange-700 bg-orange-100 px-2 py-0.5 "
                                 "rounded")
                          .Text(std::string(host)),
                      Div()
                          .Class("flex items-center gap-2")
                          .Body(Button()
                                    .Class("btn btn-xs btn-error btn-outline")
                                    .Text("Delete")
                                    .OnClick(std::move(handlers.remove), scope),
                                Input()
                                    .Type("radio")
                                    .Name("preview")
                                    .Value(base::Sprintf("%d", id))
                                    .Class("radio radio-warning radio-sm")
                                    .Checked(selected)
                                    .OnChange(std::move(handlers.choose), scope))),
            Div()
                .Class("w-full h-40 overflow-hidden relative rounded-lg border bg-slate-50")
                .Body(IFrame()
                          .Src("%s", preview_src)
                          .Title("%s", template_url)
                          .Class("absolute top-0 left-0 w-[250%] h-[250%] pointer-events-none "
                                 "border-0")
                          .Style("transform", "scale(0.4)")
                          .Style("transform-origin", "0 0")),
            P().Class("text-xs font-medium mt-2 truncate").Text(std::string(template_url)));
}

UIPtr RenderMainForm(const MainFormState& state, std::vector<UIPtr> cards,
                     MainFormHandlers handlers) {
  const WizardButtons& b = state.buttons;
  std::vector<UIPtr> steps;
  // The list's length comes from `kWizardSteps`, so an added entry shows up without a change here.
  // Inserting one in the middle shifts the indexes after it, and the numbers in ProgressStep and
  // the special case for step 3 in StepClass must then follow.
  for (int i = 0; i < static_cast<int>(std::size(kWizardSteps)); ++i) {
    steps.push_back(RenderStep(kWizardSteps[i].title, kWizardSteps[i].description, i, state.step,
                               state.has_feeds));
  }
  // Cards, steps and handlers are each moved into the tree once, so none of them can be used after
  // this expression. The URL field is filled from `state.templ_url` on each render, so an edit
  // survives a new render only if its change handler has stored it. "Delete All" follows
  // `has_previews`, while the other four buttons follow the flags of `b`. The start button takes
  // its label from `b` too, because ButtonStates swaps the text while a generation runs. The cards
  // scroll inside their own grid, so a long list of previews doesn't push the start button away.
  return Div()
      .Class("grid grid-cols-1 lg:grid-cols-3 gap-8")
      .Body(Section()
                .Class("lg:col-span-2 flex flex-col gap-6 bg-base-100 p-6 rounded-box shadow-md")
                .Body(H2().Class("text-xl font-bold border-b pb-2 text-orange-600")
                          .Text("Template Selection"),
                      Div()
                          .Class("form-control w-full")
                          .Body(Label().Class("label").Body(
                                    Span().Class("label-text font-semibold").Text("Template URL")),
                                Input()
                                    .Name("templUrl")
                                    .Type("url")
                                    .Value(state.templ_url)
                                    .Class("input input-bordered input-warning w-full "
                                           "focus:outline-none")
                                    .OnChange(std::move(handlers.templ_change))),
                      Div().Class("divider text-orange-500 font-bold").Text("OR"),
                      Div()
                          .Class("space-y-4")
                          .Body(Div()
                                    .Class("flex justify-between items-center")
                                    .Body(Span()
                                              .Class("label-text font-semibold text-base")
                                              .Text("Select from Existing Previews"),
                                          Div()
                                              .Class("flex items-center gap-2")
                                              .Body(Button2("btn btn-xs btn-error btn-outline",
                                                            "Delete All", state.has_previews,
                                                            std::move(handlers.delete_all)),
                                                    Span()
                                                        .Class("badge badge-warning font-medium")
                                                        .Text("Current domain first"))),
                                Div()
                                    .Class("grid grid-cols-1 md:grid-cols-2 gap-4 max-h-[34rem] "
                                           "overflow-y-auto p-1")
                                    .Body(std::move(cards))),
                      Div()
                          .Class("pt-4 mt-auto flex items-center gap-2")
                          .Body(Button2(
                                    "btn btn-warning bg-orange-500 hover:bg-orange-600 text-white "
                                    "flex-1 text-lg tracking-wider font-extrabold shadow-lg "
                                    "border-none",
                                    b.start_text, b.start, std::move(handlers.start)),
                                Button2("btn btn-sm btn-outline border-orange-500 text-orange-600 "
                                        "hover:bg-orange-500 hover:text-white",
                                        "RSS only", b.feed_only, std::move(handlers.feed_only)))),
            Section()
                .Class("space-y-6 bg-base-100 p-6 rounded-box shadow-md flex flex-col "
                       "justify-between")
                .Body(Div().Body(
                    H2().Class("text-xl font-bold border-b pb-2 text-orange-600 mb-6")
                        .Text("Generation Progress"),
                    Ul().Class("steps steps-vertical w-full").Body(std::move(steps)),
                    RenderMatchNote(state.note),
                    Button2("mt-8 btn btn-warning bg-orange-500 hover:bg-orange-600 text-white "
                            "w-full font-semibold tracking-wider shadow-lg border-none",
                            "Show Ulvaneed Page", b.show, std::move(handlers.show)),
                    Button2("mt-4 btn btn-error hover:bg-orange-600 text-white w-full "
                            "text-semibold font-semibold tracking-wider shadow-lg border-none",
                            "⏹ Cancel", b.cancel, std::move(handlers.cancel)))));
}

}  // namespace bot::pagloom
