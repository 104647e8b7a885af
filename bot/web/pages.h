#pragma once
// The application's two live pages on the framework's page pair: the
// dashboard (dashboard.h) at "/" and the agent page (agent_ui.h) at
// "/agent/", both in the sidebar, bound to the agent machine as
// "browser.dash" and "browser.agentui" and re-rendered after its
// transitions.
//
//   bot::web::ApplyPageSettings();  // once, before any page exists
//   web->Pages = bot::web::MountPages;  // the framework's web handlers call it
//   auto dispose = TRY(bot::web::MountPages(ctx, model, router));
//   ...
//   dispose();  // both pages and both bindings go
//
// Safety: both pages answer only loopback Host names and, in server mode,
// the configured web host; their sockets refuse foreign origins (quoma).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/router.h"
#include "morvex/pkg/machine/state_list.h"
#include "vantic/web/browser/pages.h"

namespace bot::web {

class AgentUI;
class Dashboard;

using AppPages = vantic::web::browser::Pages<Dashboard, AgentUI>;

// The states whose change re-renders both pages on top of the framework's
// rule: UiSidebarExpanded.
const morvex::machine::S& SidebarRefreshStates();

// The framework page module's settings for this application: no extra body
// class (the sidebar's content area brings its own padding) and the splash
// shown as it is, without links. Once at process start.
void ApplyPageSettings();

// Host names besides loopback ones that the pages answer: the configured
// web host in server mode.
std::vector<std::string> PageHosts(const vantic::web::browser::Model& model);

// Both pages over `model`, bound to its machine, not yet mounted. A failure
// undoes what was made and is returned as it came.
base::Result<std::shared_ptr<AppPages>> NewPages(
    const base::Context& ctx, std::shared_ptr<vantic::web::browser::Model> model);

// NewPages, then both pages mounted on `router` ("/", "/agent/", and
// "/agent" redirected). Returns the pages' disposer; on a failure nothing
// is mounted.
base::Result<std::function<void()>> MountPages(const base::Context& ctx,
                                               std::shared_ptr<vantic::web::browser::Model> model,
                                               base::http::Router& router);

// What MountPages does, over components the caller made (tests give
// components of their own).
template <class D, class A>
base::Result<std::function<void()>> MountComponents(
    const base::Context& ctx, std::shared_ptr<vantic::web::browser::Model> model,
    base::http::Router& router, std::shared_ptr<D> dash, std::shared_ptr<A> agent) {
  std::vector<std::string> hosts = PageHosts(*model);
  base::Result<std::shared_ptr<vantic::web::browser::Pages<D, A>>> made =
      vantic::web::browser::NewPagesCustom<D, A>(ctx, model, std::move(dash), std::move(agent), "",
                                                 "", {}, std::move(hosts));
  if (!made.ok()) return made.error();
  std::shared_ptr<vantic::web::browser::Pages<D, A>> pages = *made;
  pages->Mount(router);
  return std::function<void()>([pages] { pages->Dispose(); });
}

}  // namespace bot::web
