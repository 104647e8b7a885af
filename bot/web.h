#pragma once
// `Web`: the agent's web handler record, bound on the agent machine as
// "web.Handlers" while `Start` is active. It is the framework's web
// handlers (on `UIMode` the log page, the web server with the dashboard at
// "/" and the agent page at "/agent", the agent's web files under "/web/"
// and the agent's mRPC mux on the next port; one SQLite viewer per
// database), filled in for this application.
//
//   std::shared_ptr<bot::Web> web = bot::NewWeb(agent);
//   TRY(mach->HandlersBind(morvex::machine::HandlerRecord(web.get()), {.id = web->ID}));
//   mach->Add1("UIMode");
//   web->Relay.load()->Addr();  // "127.0.0.1:12854" once the server listens
//
// With the browser layer's extension bridge, tunnels whose ids begin with
// "chrome-srv-" go to the bridge, and only from the extension's own origin
// on a loopback Host.
//
// The pages are the application's own (bot/web: the dashboard and the
// agent page in the sidebar, MountPages).
//
// The web REPL is the application's own: `REPL` (let in only with a REPL
// address: Debug.REPL with Debug.REPLWeb) runs `larimo repl` in a
// pseudo-terminal mirrored as a live page on that address, under a secret
// path that the agent's log carries.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/pkg/machine/state_list.h"
#include "vantic/web/handlers.h"

namespace bot {

class Agent;

class Web : public vantic::web::Handlers {
 public:
  // Lets REPL in only with a REPL address; without one the rest of the
  // transition goes on without it.
  morvex::machine::S REPLEnter(Event* e);
  // The REPL page until REPL ends; its failure while REPL lasts is ErrUI.
  void REPLState(Event* e);

  LARIMO_METHODS(Web, LARIMO_METHOD(REPLEnter), LARIMO_METHOD(REPLState),
                 LARIMO_INHERIT(vantic::web::Handlers))
};

// The REPL page's arguments after the program: "repl", then "--config" and
// the file unless it is "config.kdl".
std::vector<std::string> ReplPageArgs(const std::string& config_file);

// The web handlers of `agent` (not yet bound): id "web.Handlers", the
// application's pages (web::MountPages), the agent's program for the log page and the REPL.
std::shared_ptr<Web> NewWeb(Agent* agent);

}  // namespace bot
