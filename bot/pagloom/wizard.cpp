// The wizard's record: construction and mounting on the page machine, its
// refreshes, Show and Reset, the progress and request counters, and the
// handlers it binds on the page machine.
#include "bot/pagloom/wizard.h"

#include "base/http/guard.h"
#include "base/text/html_escape.h"
#include "bot/pagloom/page_shell.h"
#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/transition.h"

namespace bot::pagloom {

namespace wizard_detail {
namespace mm = morvex::machine;

// The three counters are loaded one after another, not as a unit, so a snapshot taken while a
// generation is still counting may mix slightly different moments.
WizardTokens Snapshot(const PromptUsageSum& sum) {
  return {sum.TokensIn.load(), sum.TokensInCached.load(), sum.TokensOut.load()};
}

}  // namespace wizard_detail

using namespace wizard_detail;

// A null page leaves both weak pointers and the id empty. NewPagloomWizard refuses such a page
// before it gets here.
PagloomWizard::PagloomWizard(base::Context ctx, std::shared_ptr<PagloomPage> page)
    : page_(page), lg_(page ? page->lg : std::weak_ptr<Pagloom>()), ctx_(std::move(ctx)) {
  if (page) ui_id_ = page->id;
}

// The result is null once the page is gone, so callers check it and keep the returned pointer for
// as long as they use the machine.
std::shared_ptr<morvex::machine::Machine> PagloomWizard::Mach() {
  std::shared_ptr<PagloomPage> page = P();
  return page ? page->mach : nullptr;
}

base::Result<std::shared_ptr<PagloomWizard>> NewPagloomWizard(base::Context ctx,
                                                              std::shared_ptr<PagloomPage> page) {
  std::shared_ptr<mm::Machine> mach = page ? page->mach : nullptr;
  if (!mach) return base::Errorf("wizard: page has no machine");
  auto wizard = std::make_shared<PagloomWizard>(ctx, page);
  // The callbacks below are kept by the live page and the machine. They hold the wizard weakly, so
  // they don't prolong its life, and do nothing once it is gone, except that HtmlPage then hands
  // the body back unwrapped.
  std::weak_ptr<PagloomWizard> weak = wizard;

  // The live page.
  quoma::Opts opts;
  opts.HtmlPage = [weak](std::string_view body) {
    std::shared_ptr<PagloomWizard> self = weak.lock();
    return self ? self->HtmlPage(body) : std::string(body);
  };
  opts.DiffDom = true;
  opts.Prefix = "/" + std::string(kRouteUi) + "/" + wizard->ui_id_;
  opts.OnEvent = [weak](const quoma::DomEvent& event) {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) self->OnThemeEvent(event);
  };
  if (std::shared_ptr<Pagloom> lg = wizard->Lg()) {
    std::string public_host = base::http::HostWithoutPort(lg->PublicAddr());
    if (!public_host.empty()) opts.Hosts.push_back(public_host);
  }
  // The live page is stored before its handler is made from it, and before the machine handlers
  // are bound: AnyState returns early while `live_` is empty.
  wizard->live_.store(TRY(quoma::New(ctx, wizard, std::move(opts))));
  wizard->handler_ = wizard->Live()->NewHandler();

  // Its handlers on the page machine, detached with the machine.
  std::map<std::string, mm::HandlerFinal> finals;
  finals["AnyState"] = [weak](mm::Event* e) {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) self->AnyState(e);
  };
  finals["TransformationGeneratedState"] = [weak](mm::Event* e) {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) self->TransformationGeneratedState(e);
  };
  finals["MatchingState"] = [weak](mm::Event* e) {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) self->MatchingState(e);
  };
  std::string binding = TRY(mach->HandlersBindMaps({}, std::move(finals)));
  // The machine keeps this closure, so a strong pointer to itself in it would keep the machine
  // alive for good.
  std::weak_ptr<mm::Machine> weak_mach = mach;
  morvex::helpers::DisposeBind(*mach,
                               [weak_mach, binding](const std::string&, const base::Context&) {
                                 if (std::shared_ptr<mm::Machine> m = weak_mach.lock())
                                   (void)m->HandlersDetach(binding);
                               });
  // However the machine is disposed, the live page goes with it.
  mach->OnDispose([weak](const std::string&, const base::Context&) {
    std::shared_ptr<PagloomWizard> self = weak.lock();
    if (!self) return;
    // The exchange empties the slot before disposing: later refreshes find no page, a second call
    // finds nothing to dispose, and the tie between page and wizard is cut. `self` keeps the
    // wizard alive until the callback ends.
    if (std::shared_ptr<quoma::Page<PagloomWizard>> live = self->live_.exchange(nullptr)) {
      live->Dispose();
    }
  });
  return wizard;
}

// ---- refreshes ----

void PagloomWizard::RefreshHere() {
  // The local pointer keeps the live page in existence through the call, even if the machine's
  // disposal empties `live_` meanwhile.
  std::shared_ptr<quoma::Page<PagloomWizard>> live = live_.load();
  if (live && !live->Disposed.load()) live->HRefresh();
}

// This takes no lock itself: callers outside the machine hold Pagloom::UiRefreshMutex() around it,
// as Show does.
void PagloomWizard::RefreshOffMachine() {
  std::shared_ptr<quoma::Page<PagloomWizard>> live = live_.load();
  if (live && !live->Disposed.load()) live->Refresh(ctx_);
}

base::Error PagloomWizard::Show(const base::Context& ctx) {
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!page || !lg || !mach) return base::Errorf("wizard %s: page gone", ui_id_);
  mach->Log("ShowUi", {});
  {
    // The lock covers only the refresh. The tab calls below wait on the browser and would
    // otherwise hold up refreshes of other pages.
    std::lock_guard lock(Pagloom::UiRefreshMutex());
    RefreshOffMachine();
  }
  std::string html = WizardFrameDocument(lg->GenUrl(kRouteUi, "%s/", ui_id_));
  page->SetRenderLastHtml(html);
  base::Error err;
  std::shared_ptr<PagloomTab> tab = page->mirror_tab.load();
  // A missing tab is an error but no early return, because the mirror below is still refreshed.
  if (!tab) {
    err = base::Errorf("wizard %s: page has no tab", ui_id_);
  } else if (tab->ReplacePageDiff(ctx, html)) {
    // The patch's own error is dropped, and only a failure of this full replacement is reported.
    err = tab->ReplacePage(ctx, html, /*scroll_reset=*/true);
  }
  if (std::shared_ptr<PageMirror> mirror = page->mirror.load()) {
    std::shared_ptr<quoma::PageBase> live = mirror->Live();
    if (live && !live->Disposed.load()) live->Refresh(ctx);
  }
  // An ended context takes precedence over a tab error, which may be just its consequence.
  if (base::Error ended = ctx.Err()) return ended;
  return err;
}

// The address sits inside a quoted attribute, so it is escaped: an "&" between query parameters
// becomes "&amp;" and a quote can't end the attribute early.
std::string WizardFrameDocument(std::string_view address) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ulvane Wizard</title>"
         "<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden}"
         "iframe{border:0;width:100%;height:100%;display:block}</style></head>"
         "<body><iframe id=\"ulvane-ui\" src=\"" +
         base::EscapeHtml(address) + "\"></iframe></body></html>";
}

void PagloomWizard::Reset() {
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!mach) return;
  // The lambda borrows `mach` from this frame, so it must not run after Reset has returned. Its
  // refresh comes last, to render the cleared state.
  auto reset = [this, &mach] {
    completed_.store(false);
    feed_only_.store(false);
    SetTemplUrl("");
    previews_.clear();
    selected_preview_ = 0;
    confirm_delete_.reset();
    // Machine ticks are not set back by a reset, so their present values become the baselines that
    // UpdateReqs hands to the request counting.
    req_ai_base_.store(mach->Tick(states::PagloomPageStates.RequestingAI));
    req_tools_base_.store(mach->Tick(states::PagloomPageStates.RequestingTool));
    usage_ = {};
    reqs_ = {};
    RefreshHere();
  };
  // On the machine's handler thread (the page's content events) nothing
  // else runs there, and waiting for the lock could stall a refresh that
  // holds it while it waits for this machine. From anywhere else the reset
  // and its render run as one evaluation there.
  if (mach->OnHandlerThread()) {
    reset();
    return;
  }
  std::lock_guard lock(Pagloom::UiRefreshMutex());
  (void)mach->Eval("wizard.reset", reset, ctx_);
}

// A copy is returned, since a reference would be read after the lock is released.
std::string PagloomWizard::TemplUrl() const {
  std::lock_guard lock(templ_mu_);
  return templ_url_;
}

void PagloomWizard::SetTemplUrl(std::string url) {
  std::lock_guard lock(templ_mu_);
  templ_url_ = std::move(url);
}

// ---- progress ----

bool PagloomWizard::IsProcessing() {
  std::shared_ptr<mm::Machine> mach = Mach();
  // The namespace is needed: a plain IsProcessing would find this member and not the free
  // function.
  return mach && pagloom::IsProcessing(*mach);
}

int PagloomWizard::ProgressStep() {
  std::shared_ptr<mm::Machine> mach = Mach();
  return mach ? pagloom::ProgressStep(*mach, completed_.load(), feed_only_.load()) : 0;
}

void PagloomWizard::UpdateReqs() {
  std::shared_ptr<mm::Machine> mach = Mach();
  // If the machine is gone, the last counters stay as they are.
  if (mach) reqs_ = pagloom::Reqs(*mach, req_ai_base_.load(), req_tools_base_.load());
}

// While processing, the numbers come straight from the page; otherwise from the copy made when a
// transformation was generated. If one run finishes with 1200 input tokens and the next is
// cancelled at 300 with no Reset between, the header returns to 1200.
WizardTokens PagloomWizard::ShownTokens() {
  std::shared_ptr<PagloomPage> page = P();
  if (page && IsProcessing()) return Snapshot(page->gen_usage);
  return usage_;
}

// ---- handlers ----

void PagloomWizard::AnyState(Event* e) {
  if (!live_.load()) return;
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!mach) return;
  if (mach->Is1(states::PagloomPageStates.MatchedFeedOnly)) feed_only_.store(true);
  // The flag is set first, so a transition with both states active completes the run in this same
  // call. FeedGenerated alone does not complete a run that isn't feed only.
  if (feed_only_.load() && mach->Is1(states::PagloomPageStates.FeedGenerated))
    completed_.store(true);
  // The refresh follows the flag changes so that the render sees them.
  if (WizardChanged(e)) RefreshHere();
}

void PagloomWizard::TransformationGeneratedState(Event*) {
  completed_.store(true);
  feed_only_.store(false);
  if (std::shared_ptr<PagloomPage> page = P()) usage_ = Snapshot(page->gen_usage);
  UpdateReqs();
  // UpdateReqs replaces the whole of `reqs_`, so the active counts can be cleared only after it.
  reqs_.ActiveAi = 0;
  reqs_.ActiveTool = 0;
}

std::string PagloomWizard::HtmlPage(std::string_view body) const {
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg) {
    // The page is asked as a second source when the pointer taken at construction no longer locks.
    // The result may still be null, and WizardHtmlPage receives it as such.
    if (std::shared_ptr<PagloomPage> page = P()) lg = page->lg.lock();
  }
  return WizardHtmlPage(lg.get(), completed_.load(), body);
}

}  // namespace bot::pagloom
