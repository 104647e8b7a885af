#pragma once
// `AgentUI`: the application's agent page at "/agent/": the framework's
// chat page inside the sidebar.
//
//   auto agent = std::make_shared<bot::web::AgentUI>(model);
#include <memory>

#include "bot/web/sidebar.h"
#include "vantic/web/browser/agent_ui.h"

namespace bot::web {

class AgentUI : public vantic::web::browser::AgentUI, public SidebarComponent {
 public:
  explicit AgentUI(std::shared_ptr<vantic::web::browser::Model> model);

  // The spinner alone until Start is active, then the chat in the sidebar.
  weft::app::UIPtr Render() override;

  // The framework's refresh rule, then once more when the sidebar's width
  // changed.
  void AnyState(morvex::machine::Event* event);
  LARIMO_METHODS(AgentUI, LARIMO_METHOD(AnyState), LARIMO_INHERIT(vantic::web::browser::AgentUI))
};

}  // namespace bot::web
