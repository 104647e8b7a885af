/*
 * Builds the dashboard's HTML afresh on each render, from the model's machine, its configuration
 * and the Form fields of the component. Change handlers write what the user enters into those
 * fields, the next render reads them back, and submitting turns them into a ConfigUpdate mutation
 * on the agent's machine. Sections with nothing to show return a null element instead of an empty
 * box. Texts take two routes: the configured introduction and footer are inserted as markup with
 * their links styled, while the splash is escaped, linked and then split into lines, in that
 * order.
 */
#include "vantic/web/browser/dashboard.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "morvex/pkg/machine/args.h"
#include "vantic/states/agent_states.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace vantic::web::browser {

namespace dashboard_detail {

using namespace weft::app;

// Searching resumes behind the inserted text, so a replacement may contain the pattern itself:
// StyleLinks turns "<a" into a longer text that also starts with "<a", and a search from the old
// position would find it forever.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Links in configured texts get the page's link style.
std::string StyleLinks(const std::string& html) {
  return ReplaceAll(html, "<a", "<a class=\"text-info hover:underline\"");
}

// Returns one more entry than there are line feeds: "a\nb" gives "a" and "b", "a\n" gives "a" and
// an empty line, and an empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace dashboard_detail

using namespace dashboard_detail;

// The other sections read the machine's states without checking, so the readiness test comes first
// and a machine without Start gets just the spinner.
UIPtr Dashboard::Render() {
  if (!Ready()) return Spinner();
  return RenderPage();
}

UIPtr Dashboard::RenderPage() {
  // ConfigForm and Splash may be null here; the order of this list is the order on the page.
  std::vector<UIPtr> parts{Header(), ConfigForm(), Splash(), Metrics(), Footer()};
  return Div().Body(parts);
}

// The order of the tests decides: ConfigValid wins when ErrAI is active as well, and with neither
// active the configuration counts as still connecting.
std::pair<std::string, std::string> Dashboard::ConfigBadge() const {
  morvex::machine::Machine& mach = *model().Mach();
  if (mach.Is1(vantic::states::AgentBaseStates.ConfigValid))
    return {"badge badge-soft badge-success", "AI Connected"};
  if (mach.Is1(vantic::states::AgentBaseStates.ErrAI))
    return {"badge badge-soft badge-error", "AI Config Error"};
  return {"badge badge-soft badge-primary", "AI Connecting..."};
}

UIPtr Dashboard::Header() {
  const shared::Config& cfg = *model().ConfigBase();
  bool exception = model().Mach()->Is1(vantic::states::AgentBaseStates.Exception);
  auto [badge_class, badge_text] = ConfigBadge();
  // Without an exception this stays an empty div with no class, so the badge row has the same two
  // children in either case.
  auto exception_badge = Div();
  if (exception) exception_badge.Class("badge badge-soft badge-error").Text("Exception");
  return Div().Body(
      H2().Class("card-title text-warning mb-5").Text(cfg.Agent.Label),
      Div()
          .Class("card card-border bg-base-100 mb-5")
          .Body(Div()
                    .Class("card-body")
                    .Body(Raw("<div>" + StyleLinks(cfg.Agent.IntroDash) + "</div>")),
                Div()
                    .Class("flex justify-end items-center gap-2 pb-3 pr-3")
                    .Body(exception_badge, Div().Class(badge_class).Text(badge_text))));
}

// The index must be below the size of kBackends; it is not checked here.
UIPtr Dashboard::BackendOption(size_t index) {
  const BackendChoice& choice = kBackends[index];
  auto option = Option().Text(std::string(choice.label)).Value(std::string(choice.value));
  // A flag written as false still counts in HTML: only a chosen one gets it.
  if (choice.value == FormBackend) option.Selected(true);
  return option;
}

UIPtr Dashboard::ConfigForm() {
  morvex::machine::Machine& mach = *model().Mach();
  // Shown only while Exception is active and ConfigValid is not; ErrAI, which colours the badge,
  // plays no part in this choice.
  if (mach.Is1(vantic::states::AgentBaseStates.ConfigValid) ||
      !mach.Is1(vantic::states::AgentBaseStates.Exception))
    return nullptr;
  std::vector<UIPtr> options;
  for (size_t i = 0; i < std::size(kBackends); ++i) options.push_back(BackendOption(i));
  // FormBackend is written by the select's change handler, so the two extra fields appear or
  // vanish with the render that follows a new choice. FormURL and FormModel keep their values
  // while hidden.
  const bool compat = FormBackend == "openai-compat";
  // The key is never written into the page: the field always renders empty
  // and the browser keeps what the user types (its reset counter empties
  // it after a submission).
  auto key = Input()
                 .Class("input", FormKey.empty() ? "is-invalid" : "")
                 .Type("password")
                 .Required(true)
                 .Placeholder("API Key")
                 .Value("")
                 .DataSet("reset", key_reset_)
                 .OnChange(browser::ValueTo(&FormKey));
  std::vector<UIPtr> body{
      H3().Class("card-title text-lg").Text("Config"),
      Label().Class("w-full").Body(
          Span().Class("label-text").Text("AI backend"),
          Select().Class("select").OnChange(browser::ValueTo(&FormBackend)).Body(options)),
      Div().Body(key, Span().Class("helper-text").Text("API key is required")),
  };
  if (compat) {
    body.push_back(Div().Body(Input()
                                  .Class("input", FormURL.empty() ? "is-invalid" : "")
                                  .Type("url")
                                  .Required(true)
                                  .Placeholder("Base URL")
                                  .Value(FormURL)
                                  .OnChange(browser::ValueTo(&FormURL)),
                              Span().Class("helper-text").Text("URL is required")));
    body.push_back(Div().Body(Input()
                                  .Class("input")
                                  .Required(true)
                                  .Placeholder("Model name")
                                  .Value(FormModel)
                                  .OnChange(browser::ValueTo(&FormModel))));
  }
  body.push_back(Button().Class("btn btn-primary mt-2").Text("Save"));
  // The handlers hold `this` and pointers to the Form fields, so the component must outlive the
  // rendered form.
  return Form()
      .Class("mb-5")
      .OnSubmit([this](Context&, Event&) { SubmitConfig(); })
      .Body(Div()
                .Class("card card-border bg-base-100 w-sm mx-auto")
                .Body(Div().Class("card-body gap-3").Body(body)));
}

void Dashboard::SubmitConfig() {
  // Built before the key is cleared, because ConfigArgs copies it into the record. When it returns
  // none, the key and the reset counter stay as they were and nothing is sent.
  std::shared_ptr<shared::AConfigUpdate> args =
      ConfigArgs(FormBackend, FormKey, FormURL, FormModel);
  if (!args) return;
  // The key leaves the page with the mutation and is not kept here.
  FormKey.clear();
  ++key_reset_;
  model().Mach()->Add1(vantic::states::AgentBaseStates.ConfigUpdate, morvex::machine::Pass(*args));
}

std::shared_ptr<shared::AConfigUpdate> ConfigArgs(const std::string& backend,
                                                  const std::string& key, const std::string& url,
                                                  const std::string& model) {
  // Only the key is tested for being empty; url and model are passed on as given and matter only
  // for "openai-compat".
  if (key.empty()) return nullptr;
  auto config = std::make_shared<shared::ConfigAI>();
  // These two backends share the common settings and leave Model and URL at the record's defaults,
  // while the compatible ones below set them explicitly and are filed in the OpenAI list.
  if (backend == "openai" || backend == "gemini") {
    shared::ConfigAICommon common;
    common.Key = key;
    common.Retries = 3;
    common.FallbackTimeout = std::chrono::hours(1);
    common.API = backend;
    if (backend == "openai") {
      shared::ConfigAIOpenAI entry;
      // The cast assigns just the common base part, so the entry's own fields keep their defaults.
      static_cast<shared::ConfigAICommon&>(entry) = common;
      config->OpenAI.push_back(entry);
    } else {
      shared::ConfigAIGemini entry;
      static_cast<shared::ConfigAICommon&>(entry) = common;
      config->Gemini.push_back(entry);
    }
  } else if (backend == "deepseek" || backend == "openai-compat") {
    shared::ConfigAIOpenAI entry;
    entry.Key = key;
    entry.Model = backend == "deepseek" ? std::string(kDeepSeekModel) : model;
    entry.URL = backend == "deepseek" ? std::string(kDeepSeekURL) : url;
    config->OpenAI.push_back(entry);
  } else {
    return nullptr;
  }
  auto args = std::make_shared<shared::AConfigUpdate>();
  args->ConfigAI = config;
  return args;
}

std::pair<std::vector<Metric>, uint64_t> Dashboard::RequestMetrics() const {
  morvex::machine::Machine& mach = *model().Mach();
  // In-flight requests are the distance between the two states' ticks, halved because one
  // activation and its end move a tick by two. With RequestingAI at 7 and RequestedAI at 3, the
  // distance 4 gives 2 requests. This relies on the Requested tick not being ahead.
  uint64_t ai = (mach.Tick(vantic::states::AgentBaseStates.RequestingAI) -
                 mach.Tick(vantic::states::AgentBaseStates.RequestedAI)) >>
                1;
  uint64_t tools = (mach.Tick(vantic::states::AgentBaseStates.RequestingTool) -
                    mach.Tick(vantic::states::AgentBaseStates.RequestedTool)) >>
                   1;
  // Both bars share this scale, which is at least 10 and twice the larger count, so no bar passes
  // the middle: 3 AI and 7 tool requests give 14 and the tool bar is half full, while 2 and 0 give
  // 10 and a fifth.
  uint64_t max = std::max<uint64_t>({10, ai * 2, tools * 2});
  return {{{"AI", ai}, {"Tools", tools}}, max};
}

UIPtr Dashboard::MetricRow(const Metric& metric, uint64_t max) {
  auto [width, caption] = BarState(static_cast<int64_t>(metric.value), static_cast<int64_t>(max));
  return Div()
      .Class("flex items-center gap-3 p-3")
      .Body(Div().Class("w-20 text-sm").Text(metric.label),
            Div()
                .Class("progress flex-1")
                .Attr("role", "progressbar")
                .Body(Div().Class("progress-bar").Style("width", width)),
            Span().Class("w-16 text-end text-sm").Text(caption));
}

UIPtr Dashboard::Metrics() {
  auto [metrics, max] = RequestMetrics();
  std::vector<UIPtr> rows;
  for (const Metric& metric : metrics) rows.push_back(MetricRow(metric, max));
  return Div().Class("mb-5").Body(H2().Class("text-xl mb-3").Text("Active Requests"),
                                  Div()
                                      .Class("card card-border bg-base-100")
                                      .Body(Div().Class("divide-y divide-base-200").Body(rows)));
}

// Expects text that is already escaped: quotes are entities by then, so a matched URL cannot end
// the href attribute it is copied into. In the rewrite, \0 stands for the whole match.
std::string Dashboard::HttpToAnchor(std::string text) const {
  if (!linkify_urls_) return text;
  static const re2::RE2 kUrl(R"(https?://\S+)");
  RE2::GlobalReplace(&text, kUrl,
                     R"(<a href="\0" class="text-info hover:underline" target="_blank">\0</a>)");
  // Escaped like the text it is compared with, or an address with a special character would not be
  // found.
  std::string addr = base::EscapeHtml(model().ConfigBase()->Web.Addr);
  // The closing tag in the pattern limits the match to a link's visible text, since in the href a
  // quote follows the URL. The link keeps its target and only its label changes.
  text = ReplaceAll(text, "http://" + addr + "</a>", "Dashboard</a>");
  text = ReplaceAll(text, "http://" + addr + "/agent</a>", "Agent UI</a>");
  return text;
}

UIPtr Dashboard::Splash() { return SplashOf(model().Splash()); }

UIPtr Dashboard::SplashOf(const std::string& splash) {
  if (splash.empty()) return nullptr;
  // The splash is text: escaped first, so only the links made here are markup.
  std::string html = HttpToAnchor(base::EscapeHtml(splash));
  // Splitting after linking cuts no anchor in two, as a matched URL holds no whitespace and the
  // inserted markup no line feed.
  std::vector<UIPtr> lines;
  for (const std::string& line : SplitLines(html)) lines.push_back(Raw("<pre>" + line + "</pre>"));
  return Div().Class("mockup-code w-full mb-5").Body(lines);
}

UIPtr Dashboard::Footer() {
  const shared::Config& cfg = *model().ConfigBase();
  // Qualified because inside this class the plain name finds the member function, which would call
  // itself.
  return weft::app::Footer()
      .Class("footer footer-center rounded-box bg-base-100 text-base-content p-4")
      .Body(Aside().Body(P().Body(Raw("<span>" + StyleLinks(cfg.Agent.Footer) + "</span>"))));
}

}  // namespace vantic::web::browser
