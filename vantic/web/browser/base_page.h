#pragma once
// What the agent's two live pages share: the view of the agent they read
// (`Model`), the component base (`BasePage`) with its refresh rule, the
// page settings, the progress-bar values, the form-field handler and the
// document shell around a rendered page.
//
//   struct MyPage : vantic::web::browser::BasePage {
//     using BasePage::BasePage;
//     weft::app::UIPtr Render() override { return Ready() ? Content() : Spinner(); }
//     void AnyState(morvex::machine::Event* e) { RefreshOn(e); }
//     LARIMO_METHODS(MyPage, LARIMO_METHOD(AnyState))
//   };
//
// Renders and event handlers run on the agent's machine (quoma), so the
// components carry no locks of their own.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "quoma/page.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace vantic {
struct AgentStore;
class AgentAPI;
}  // namespace vantic

namespace vantic::web::browser {

// The agent as the pages see it.
class Model {
 public:
  virtual ~Model() = default;
  virtual std::vector<shared::ActionInfo> Actions() = 0;
  virtual shared::Config* ConfigBase() const = 0;
  virtual std::shared_ptr<morvex::machine::Machine> Mach() const = 0;
  virtual std::vector<std::shared_ptr<shared::Msg>> Msgs() = 0;
  virtual std::string Splash() = 0;
  virtual AgentStore& Store() = 0;
  virtual std::vector<shared::StoryInfo> Stories() = 0;
};

// The concrete agent as a Model. The agent must outlive the model.
std::shared_ptr<Model> ModelOf(AgentAPI* agent);

// Read when a page set is created.
struct PageSettings {
  std::string BodyClass = "p-4";  // extra classes of both pages' body
  bool LinkifyURLs = true;        // the dashboard links URLs in its splash
};
PageSettings CurrentPageSettings();
void SetPageSettings(PageSettings settings);

class BasePage : public quoma::Compo {
 public:
  explicit BasePage(std::shared_ptr<Model> model) : model_(std::move(model)) {}

  // The model's machine: the one that serialises renders and events.
  std::shared_ptr<morvex::machine::Machine> Mach() override { return model_->Mach(); }
  // Whether the agent's machine has Start active.
  bool Ready() const;
  weft::app::UIPtr Spinner() const;
  Model& model() const { return *model_; }

  // The refresh rule, for AnyState: every transition that changes neither
  // Healthcheck nor Heartbeat redraws the page at once.
  void RefreshOn(morvex::machine::Event* event);

 private:
  std::shared_ptr<Model> model_;
};

// A progress bar's width ("33%") and caption ("1 / 3").
std::pair<std::string, std::string> BarState(int64_t value, int64_t total);

// A change handler that stores the event's "value" (the field's current
// value) into `field`, which must outlive the handler. Components call it
// qualified (browser::ValueTo): weft's component base has a ValueTo of its
// own that would be found first.
weft::app::EventHandler ValueTo(std::string* field);

// The document around a rendered page: theme, style sheets, scripts and the
// browser-side glue. `body_class` is added to the body's classes.
std::function<std::string(std::string_view)> HtmlPage(std::shared_ptr<Model> model,
                                                      std::string body_class);

}  // namespace vantic::web::browser
