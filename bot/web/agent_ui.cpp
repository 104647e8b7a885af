#include "bot/web/agent_ui.h"

#include "bot/web/dashboard.h"

namespace bot::web {

AgentUI::AgentUI(std::shared_ptr<vantic::web::browser::Model> model)
    : vantic::web::browser::AgentUI(model), SidebarComponent{std::move(model), "Agent"} {}

weft::app::UIPtr AgentUI::Render() {
  if (!Ready()) return Spinner();
  return Sidebar(vantic::web::browser::AgentUI::Render());
}

void AgentUI::AnyState(morvex::machine::Event* event) {
  vantic::web::browser::AgentUI::AnyState(event);
  if (!SidebarChanged(event)) return;
  if (std::shared_ptr<quoma::PageRef> page = Quoma()) page->HRefresh();
}

}  // namespace bot::web
