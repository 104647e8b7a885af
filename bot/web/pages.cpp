#include "bot/web/pages.h"

#include "bot/desktop/browsers.h"
#include "bot/states/rimo_states.h"
#include "bot/web/agent_ui.h"
#include "bot/web/dashboard.h"
#include "vantic/web/handlers.h"

namespace bot::web {

const morvex::machine::S& SidebarRefreshStates() {
  static const morvex::machine::S* states =
      new morvex::machine::S{states::RimoStates.UiSidebarExpanded};
  return *states;
}

void ApplyPageSettings() {
  vantic::web::browser::SetPageSettings({.BodyClass = "", .LinkifyURLs = false});
}

std::vector<std::string> PageHosts(const vantic::web::browser::Model& model) {
  const vantic::shared::Config* cfg = model.ConfigBase();
  return cfg ? vantic::web::AllowedHosts(*cfg) : std::vector<std::string>{};
}

namespace pages_detail {

std::shared_ptr<Dashboard> NewDashboard(const std::shared_ptr<vantic::web::browser::Model>& model) {
  auto dash = std::make_shared<Dashboard>(
      model, vantic::web::browser::CurrentPageSettings().LinkifyURLs, desktop::ListBrowser(false));
  dash->FormBackend = "openai";
  return dash;
}

}  // namespace pages_detail

base::Result<std::shared_ptr<AppPages>> NewPages(
    const base::Context& ctx, std::shared_ptr<vantic::web::browser::Model> model) {
  std::shared_ptr<Dashboard> dash = pages_detail::NewDashboard(model);
  auto agent = std::make_shared<AgentUI>(model);
  std::vector<std::string> hosts = PageHosts(*model);
  return vantic::web::browser::NewPagesCustom<Dashboard, AgentUI>(
      ctx, model, std::move(dash), std::move(agent), "", "", {}, std::move(hosts));
}

base::Result<std::function<void()>> MountPages(const base::Context& ctx,
                                               std::shared_ptr<vantic::web::browser::Model> model,
                                               base::http::Router& router) {
  return MountComponents<Dashboard, AgentUI>(ctx, model, router, pages_detail::NewDashboard(model),
                                             std::make_shared<AgentUI>(model));
}

}  // namespace bot::web
