#include "bot/web.h"

#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/larimo.h"
#include "bot/web/pages.h"
#include "grille/term-quoma/run_cmd.h"
#include "vantic/states/agent_states.h"

namespace bot {

std::vector<std::string> ReplPageArgs(const std::string& config_file) {
  std::vector<std::string> args{"repl"};
  if (config_file != "config.kdl") {
    args.push_back("--config");
    args.push_back(config_file);
  }
  return args;
}

std::shared_ptr<Web> NewWeb(Agent* agent) {
  auto web = std::make_shared<Web>();
  web->A = agent;
  web->ID = "web.Handlers";
  web->Program = agent->Program();
  web->Pages = web::MountPages;
  // The extension's tunnels reach its bridge, from the extension alone.
  Larimo* layer = agent->BrowserLayer();
  if (layer != nullptr && layer->ChromeExt() != nullptr) {
    base::Result<std::string> dir = layer->ChromeExtDir();
    web->ExtraTunnelMatchers.push_back(
        ChromeExtTunnelMatcher(layer->ChromeExtShared(), dir.ok() ? *dir : ""));
  }
  return web;
}

morvex::machine::S Web::REPLEnter(Event* e) {
  if (A->ConfigBase()->Web.REPLAddr().empty()) return e->AcceptWithoutThis();
  return e->Accept();
}

void Web::REPLState(Event* e) {
  std::shared_ptr<morvex::machine::Machine> mach = A->Mach();
  const vantic::shared::Config& cfg = *A->ConfigBase();
  std::string addr = cfg.Web.REPLAddr();
  if (addr.empty()) return;  // the guard lets REPL in only with one
  base::Context ctx = mach->NewStateCtx(vantic::states::AgentBaseStates.REPL);

  grille::term_quoma::Command cmd;
  cmd.argv.push_back(ProgramPath());
  for (std::string& arg : ReplPageArgs(cfg.File)) cmd.argv.push_back(std::move(arg));
  grille::term_quoma::CmdOpts opts;
  opts.Title = "REPL / " + cfg.Agent.Label;
  opts.Addr = addr;
  vantic::AgentBaseAPI* agent = A;
  opts.Printf = [agent](std::string_view line) { agent->Logs().Log(line); };
  opts.Serving = [agent](std::string_view url) {
    agent->Logs().Console(base::Sprintf("REPL page: %s", url));
    SetStoreText(agent->Store(), vantic::kStoreReplPageURL, std::string(url));
  };
  std::shared_ptr<Handlers> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source, cmd, opts, addr] {
    self->A->Logs().Log("web repl", "addr", addr);
    base::Error err = grille::term_quoma::RunCmd(ctx, cmd, opts);
    SetStoreText(self->A->Store(), vantic::kStoreReplPageURL, "");
    if (err && !ctx.Err())
      (void)self->A->Mach()->EvAddErrState(source.get(), vantic::states::AgentBaseStates.ErrUI,
                                           err);
  });
}

}  // namespace bot
