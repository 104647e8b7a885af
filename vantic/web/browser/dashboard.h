#pragma once
// The dashboard: the agent's start page in the browser, served at the site
// root. It shows the agent's name and introduction with the state of its AI
// configuration, a form to enter an AI provider and key when that
// configuration failed, the splash, the requests in flight and a footer.
//
// The key typed into the form is never rendered back into any tab (the key
// field is always drawn empty) and is cleared once it has been sent.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantic/shared/records.h"
#include "vantic/web/browser/base_page.h"
#include "weft/pkg/app/ui.h"

namespace vantic::web::browser {

// The base URL of DeepSeek's OpenAI-compatible API, for the "deepseek" choice.
inline constexpr std::string_view kDeepSeekURL = "https://api.deepseek.com/v1";
inline constexpr std::string_view kDeepSeekModel = "deepseek-v4.1-flash";

struct BackendChoice {
  std::string_view label;
  std::string_view value;
};
inline constexpr BackendChoice kBackends[] = {{"OpenAI", "openai"},
                                              {"DeepSeek", "deepseek"},
                                              {"Gemini", "gemini"},
                                              {"OpenAI compatible", "openai-compat"}};

// One request metric of the dashboard.
struct Metric {
  std::string label;
  uint64_t value = 0;
};

class Dashboard : public BasePage {
 public:
  explicit Dashboard(std::shared_ptr<Model> model, bool linkify_urls = true)
      : BasePage(std::move(model)), linkify_urls_(linkify_urls) {}

  weft::app::UIPtr Render() override;

  weft::app::UIPtr Header();
  // The form, or none while the configuration is valid or nothing failed.
  weft::app::UIPtr ConfigForm();
  weft::app::UIPtr Splash();
  // The splash block of `splash` (the model's text); none when it is empty.
  weft::app::UIPtr SplashOf(const std::string& splash);
  weft::app::UIPtr Metrics();
  weft::app::UIPtr Footer();
  // The form's submit handler.
  void SubmitConfig();

  // The badge's class and text.
  std::pair<std::string, std::string> ConfigBadge() const;
  // The AI and tool metrics and the bars' shared maximum.
  std::pair<std::vector<Metric>, uint64_t> RequestMetrics() const;
  // The splash text with URLs as links (when linking is on).
  std::string HttpToAnchor(std::string text) const;

  void AnyState(morvex::machine::Event* event) { RefreshOn(event); }
  LARIMO_METHODS(Dashboard, LARIMO_METHOD(AnyState))

  std::string FormBackend = "openai";
  std::string FormKey;
  std::string FormURL;
  std::string FormModel;

 private:
  weft::app::UIPtr RenderPage();
  weft::app::UIPtr BackendOption(size_t index);
  weft::app::UIPtr MetricRow(const Metric& metric, uint64_t max);

  bool linkify_urls_;
  int key_reset_ = 0;  // rendered as the key field's data-reset: a submission empties it
};

// The arguments of ConfigUpdate for the form's values, or none (an empty key,
// an unknown backend).
std::shared_ptr<shared::AConfigUpdate> ConfigArgs(const std::string& backend,
                                                  const std::string& key, const std::string& url,
                                                  const std::string& model);

}  // namespace vantic::web::browser
