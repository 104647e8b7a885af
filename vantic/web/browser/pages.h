#pragma once
// The agent's pair of live pages, the dashboard and the agent page, bound
// to the agent's machine and mounted on a router. Generic over the two
// component types so that the application's own pages (derived from
// Dashboard and AgentUI) use the same construction, binding and mounting.
//
//   auto pages = TRY(vantic::web::browser::NewPages(ctx, ModelOf(agent), "", "", {}));
//   base::http::Router router;
//   pages->Mount(router);  // "/" the dashboard, "/agent/" the agent page
//   ...
//   pages->Dispose();
//
// While a page set lives, both components are bound as handler records on
// the agent's machine ("browser.dash", "browser.agentui"), so their
// AnyState redraws them after every transition that changes neither
// Healthcheck nor Heartbeat.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/router.h"
#include "base/http/static_files.h"
#include "morvex/pkg/machine/handlers.h"
#include "quoma/page.h"
#include "vantic/web/browser/agent_ui.h"
#include "vantic/web/browser/base_page.h"
#include "vantic/web/browser/dashboard.h"

namespace vantic::web::browser {

// The push debounce when none is given (not quoma's own default).
inline constexpr std::chrono::milliseconds kDefaultPagesDebounce{100};

// The pages' browser libraries and scripts as the tree "web/assets/deps/..."
// (flyonui.css, flyonui.js, tailwind.css, chart.js, utils.js), compiled in.
std::shared_ptr<const base::http::FileTree> WebAssets();

template <class D, class A>
class Pages {
 public:
  std::shared_ptr<quoma::Page<D>> Dashboard;
  std::shared_ptr<quoma::Page<A>> AgentUI;

  // The dashboard under dash_prefix + "/", the agent page under
  // agent_prefix + "/", and a permanent redirect from the agent prefix
  // without its slash.
  void Mount(base::http::Router& router) const {
    router.Handle(dash_prefix_ + "/", Dashboard->NewHandler());
    router.Handle(agent_prefix_ + "/", AgentUI->NewHandler());
    std::string target = agent_prefix_ + "/";
    router.Handle(agent_prefix_, [target](base::http::Request&) {
      base::http::Response response = base::http::Response::Status(301);
      response.headers.Set("Location", target);
      return response;
    });
  }

  // Detaches both bindings, then disposes both pages: a page's component
  // must not be called once its page is gone.
  void Dispose() {
    if (mach_) {
      if (!dash_bind_.empty()) (void)mach_->HandlersDetach(dash_bind_);
      if (!agent_bind_.empty()) (void)mach_->HandlersDetach(agent_bind_);
    }
    if (Dashboard) Dashboard->Dispose();
    if (AgentUI) AgentUI->Dispose();
  }

  const std::string& DashPrefix() const { return dash_prefix_; }
  const std::string& AgentPrefix() const { return agent_prefix_; }
  // The push debounce both pages use.
  std::chrono::nanoseconds Debounce() const { return debounce_; }

 private:
  template <class D2, class A2>
  friend base::Result<std::shared_ptr<Pages<D2, A2>>> NewPagesCustom(
      const base::Context&, std::shared_ptr<Model>, std::shared_ptr<D2>, std::shared_ptr<A2>,
      std::string, std::string, std::chrono::nanoseconds, std::vector<std::string>);

  std::shared_ptr<morvex::machine::Machine> mach_;
  std::string dash_bind_;
  std::string agent_bind_;
  std::string dash_prefix_;
  std::string agent_prefix_;
  std::chrono::nanoseconds debounce_{0};
};

namespace pages_internal {
// The page options of one page of the set.
quoma::Opts PageOpts(const std::shared_ptr<Model>& model, std::string body_class,
                     std::chrono::nanoseconds debounce, std::string prefix,
                     std::vector<std::string> hosts);
}  // namespace pages_internal

// Creates both pages over components the caller built with the model in
// their BasePage. A failure undoes what was done and is returned as it
// came. `hosts`: Host names besides loopback ones the pages answer.
template <class D, class A>
base::Result<std::shared_ptr<Pages<D, A>>> NewPagesCustom(
    const base::Context& ctx, std::shared_ptr<Model> model, std::shared_ptr<D> dash,
    std::shared_ptr<A> agent, std::string dash_prefix, std::string agent_prefix,
    std::chrono::nanoseconds debounce, std::vector<std::string> hosts = {}) {
  if (dash_prefix == "/") dash_prefix.clear();
  if (agent_prefix.empty()) agent_prefix = "/agent";
  if (debounce <= std::chrono::nanoseconds::zero()) debounce = kDefaultPagesDebounce;
  const std::string body_class = CurrentPageSettings().BodyClass;
  auto pages = std::make_shared<Pages<D, A>>();
  pages->mach_ = model->Mach();
  pages->dash_prefix_ = dash_prefix;
  pages->agent_prefix_ = agent_prefix;
  pages->debounce_ = debounce;

  pages->Dashboard = TRY(quoma::New(
      ctx, dash, pages_internal::PageOpts(model, body_class, debounce, dash_prefix, hosts)));
  base::Result<std::string> dash_bind =
      pages->mach_->HandlersBind(morvex::machine::HandlerRecord(dash), {.id = "browser.dash"});
  if (!dash_bind.ok()) {
    pages->Dashboard->Dispose();
    return dash_bind.error();
  }
  pages->dash_bind_ = *dash_bind;

  base::Result<std::shared_ptr<quoma::Page<A>>> agent_page =
      quoma::New(ctx, agent,
                 pages_internal::PageOpts(model, "h-screen w-screen overflow-hidden " + body_class,
                                          debounce, agent_prefix, hosts));
  if (!agent_page.ok()) {
    (void)pages->mach_->HandlersDetach(pages->dash_bind_);
    pages->Dashboard->Dispose();
    return agent_page.error();
  }
  pages->AgentUI = *agent_page;
  base::Result<std::string> agent_bind =
      pages->mach_->HandlersBind(morvex::machine::HandlerRecord(agent), {.id = "browser.agentui"});
  if (!agent_bind.ok()) {
    pages->AgentUI->Dispose();
    (void)pages->mach_->HandlersDetach(pages->dash_bind_);
    pages->Dashboard->Dispose();
    return agent_bind.error();
  }
  pages->agent_bind_ = *agent_bind;
  return pages;
}

// The framework's own page set: a Dashboard (backend "openai") and an AgentUI.
base::Result<std::shared_ptr<Pages<Dashboard, AgentUI>>> NewPages(
    const base::Context& ctx, std::shared_ptr<Model> model, std::string dash_prefix,
    std::string agent_prefix, std::chrono::nanoseconds debounce,
    std::vector<std::string> hosts = {});

}  // namespace vantic::web::browser
