// The registry's feed: while Pagloom is ready, the user's browser is asked
// for its tabs every kTabPollInterval, and each new page tab becomes a
// followed page with a machine (and a wizard) of its own.
#include <algorithm>

#include "base/cdp/cdp.h"
#include "bot/agent.h"
#include "bot/config.h"
#include "bot/pagloom/pagloom.h"
#include "bot/states/rimo_states.h"

namespace bot::pagloom {

namespace page_registry_detail {

// Tabs the engine never follows: its own source copies, the browser's
// internal pages and new-tab page.
bool Ignored(const base::cdp::TargetInfo& target) {
  return target.type != "page" || target.url.find("#ulvane-source") != std::string::npos ||
         target.url.starts_with("devtools://") || target.url.starts_with("chrome://newtab");
}

}  // namespace page_registry_detail

using namespace page_registry_detail;

void Pagloom::SyncTabs(const std::vector<base::cdp::TargetInfo>& targets,
                       const std::shared_ptr<base::cdp::Endpoint>& browser) {
  std::vector<std::shared_ptr<PagloomPage>> pages = Pages();
  auto registered = [&pages](const std::string& target_id) -> std::shared_ptr<PagloomPage> {
    for (const std::shared_ptr<PagloomPage>& page : pages) {
      if (page->source_tab && page->source_tab->target_id == target_id) return page;
    }
    return nullptr;
  };
  for (const base::cdp::TargetInfo& target : targets) {
    if (Ignored(target)) continue;
    std::shared_ptr<PagloomPage> page = registered(target.id);
    // A tab that now shows one of our own pages is followed no more.
    if (IsPagloomAppUrl(target.url)) {
      if (page && page->mach) page->mach->Dispose();
      continue;
    }
    if (page) continue;
    auto tab = std::make_shared<PagloomTab>();
    tab->target_id = target.id;
    tab->browser = browser;
    base::Result<std::shared_ptr<PagloomPage>> made = NewPage(target.url, tab);
    if (!made.ok() && agent_) agent_->LogErr("pagloom new page", made.error(), "url", target.url);
  }
  // A followed tab the browser no longer lists was closed: its page, machine
  // and wizard go with it, as they would by the gallery's Close.
  for (const std::shared_ptr<PagloomPage>& page : pages) {
    if (!page->source_tab || page->source_tab->browser != browser || !page->mach) continue;
    const std::string& id = page->source_tab->target_id;
    bool listed =
        std::any_of(targets.begin(), targets.end(),
                    [&id](const base::cdp::TargetInfo& target) { return target.id == id; });
    if (!listed) page->mach->Dispose();
  }
}

std::shared_ptr<base::cdp::Endpoint> Pagloom::UserBrowser(const std::string& addr) {
  std::lock_guard lock(user_browser_mu_);
  if (!user_browser_ || user_browser_addr_ != addr) {
    user_browser_ = std::make_shared<base::cdp::Endpoint>(addr);
    user_browser_addr_ = addr;
  }
  return user_browser_;
}

void Pagloom::PagloomReadyState(Event* e) {
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  ConfigPagloom* cfg = Cfg();
  if (!mach || !cfg || !agent_) return;
  std::string addr = agent_->Cfg().Larimo.UserBrowserAddr;
  if (addr.empty()) return;
  base::Context ctx = mach->NewStateCtx(states::RimoStates.PagloomReady, e);
  std::weak_ptr<Pagloom> weak = weak_from_this();
  std::shared_ptr<base::cdp::Endpoint> browser = UserBrowser(addr);
  mach->Fork(ctx, e, [weak, ctx, browser] {
    while (!ctx.Err()) {
      base::Result<std::vector<base::cdp::TargetInfo>> targets = browser->Targets(ctx);
      std::shared_ptr<Pagloom> self = weak.lock();
      if (!self) return;
      if (targets.ok()) self->SyncTabs(*targets, browser);
      self.reset();
      (void)base::WaitAny(ctx, std::chrono::steady_clock::now() + kTabPollInterval, {});
    }
  });
}

}  // namespace bot::pagloom
