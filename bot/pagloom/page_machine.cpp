// The machine of one followed page, in the least form its wizard needs:
// start-up (which makes the wizard), the source page's content events
// (which reset it), matching against the store (page_matching.cpp), showing
// the wizard in the page's tab, and the generation tabs with the template
// tab's content events. The generation chain itself (content
// identification, structuring, feed, merge, preview, transformation) binds
// its own handlers on the same machine; until it does, a started generation
// ends with matching's outcome.
#include "base/cdp/cdp.h"
#include "base/task/task.h"
#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/config.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/wizard.h"
#include "bot/shared/args.h"
#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/states/disposed_handlers.h"

namespace bot::pagloom {

namespace page_machine_detail {

namespace mm = morvex::machine;

// Each page the user moves the source tab to becomes the page's source URL
// (the gallery's row shows it) and a new EventSourceDomContent, for as
// long as the machine lives.
base::Error WatchSource(const std::shared_ptr<PagloomPage>& page) {
  std::weak_ptr<PagloomPage> weak = page;
  return page->source_tab->WatchDomContent(page->mach->Context(), [weak](const std::string& url) {
    std::shared_ptr<PagloomPage> p = weak.lock();
    if (!p || !p->mach) return;
    p->SetSourceUrl(url);
    if (std::shared_ptr<Pagloom> lg = p->lg.lock()) lg->RefreshGallery();
    shared::APagloomEventDomContent args;
    args.Url = url;
    p->mach->Add1(states::PagloomPageStates.EventSourceDomContent, mm::Pass(args));
  });
}

// The handlers of a page machine. The machine's binding keeps the record;
// the record only points back weakly, so no cycle keeps a page alive.
class PageHandlers : public morvex::states::DisposedHandlers {
 public:
  PageHandlers(std::weak_ptr<PagloomPage> page, std::weak_ptr<Pagloom> lg)
      : page_(std::move(page)), lg_(std::move(lg)) {}

  // Attaches the source tab (the page's mirror tab, the one the user sees)
  // and watches it: each page the user moves it to becomes the source URL
  // and a new EventSourceDomContent. Then makes the wizard and counts the
  // source content as loaded. The wizard
  // stays out of the tab: it goes there only once the page asks for it
  // (UiWizardRendering, added when matching ends without a layout to show),
  // never merely because the user's browser has the tab open.
  void StartState(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return;
    std::shared_ptr<mm::Machine> mach = page->mach;
    base::Context ctx = mach->NewStateCtx(states::PagloomPageStates.Start, e);
    std::shared_ptr<mm::Event> source = e->Export();
    std::weak_ptr<Pagloom> weak_lg = lg_;
    mach->Fork(ctx, e, [page, mach, ctx, source, weak_lg] {
      std::shared_ptr<Pagloom> lg = weak_lg.lock();
      Agent* agent = lg ? lg->A() : nullptr;
      if (page->source_tab) {
        if (base::Error err = page->source_tab->Attach(ctx); !err) {
          page->mirror_tab.store(page->source_tab);
          if (base::Error err = WatchSource(page); err && agent) {
            agent->LogCtxWarn(ctx, "page source tab", err, "page", page->id);
          }
        } else if (agent && !ctx.Err()) {
          agent->LogCtxWarn(ctx, "page source tab", err, "page", page->id);
        }
      }
      if (ctx.Err()) return;
      base::Result<std::shared_ptr<PagloomWizard>> ui = NewPagloomWizard(mach->Context(), page);
      if (!ui.ok()) {
        if (agent) agent->LogCtxErr(ctx, "failed to init UI", ui.error(), "page", page->id);
        mach->EvAddErrState(source.get(), states::PagloomPageStates.ErrUi, ui.error());
        return;
      }
      page->ui.store(*ui);
      mach->EvAdd1(source.get(), states::PagloomPageStates.Ready);
      mach->EvAdd1(source.get(), states::PagloomPageStates.EventSourceDomContent);
    });
  }

  // New content resets the wizard and ends what matching and rendering
  // left. Only a Matching that was active before this event is its to end:
  // one queued behind it is a start the user made since, which the removal
  // queued here would otherwise undo with nothing to start it again.
  void EventSourceDomContentState(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return;
    mm::Machine& mach = *page->mach;
    if (page->content_event_hook) page->content_event_hook();
    page->SetMatchNote("");
    mm::S ended{
        states::PagloomPageStates.RenderingLayout, states::PagloomPageStates.LayoutRendered,
        states::PagloomPageStates.SourceLoaded,    states::PagloomPageStates.MatchedFeedOnly,
        states::PagloomPageStates.UiWizardVisible, states::PagloomPageStates.UiWizardRendering};
    if (mach.Is1(states::PagloomPageStates.Matching)) {
      ended.push_back(states::PagloomPageStates.Matching);
    }
    mach.EvRemove(e, ended);
    if (std::shared_ptr<PageWizard> ui = page->ui.load()) ui->Reset();
  }

  void EventSourceDomContentDelayState(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return;
    mm::Machine& mach = *page->mach;
    if (!mach.Any1(states::PagloomPageGroups.UiWizard)) return;
    mach.EvRemove(e, states::PagloomPageGroups.UiWizard);
    if (std::shared_ptr<PageWizard> ui = page->ui.load()) ui->Reset();
    mach.EvAdd1(e, states::PagloomPageStates.UiWizardRendering);
  }

  // Matches the page's address against the store, as a task bound to
  // Matching (a cancel ends it): page data with feed items stored for the
  // address is MatchedFeedOnly, anything else NotMatched; both bring the
  // wizard up with the outcome. A failing store removes Matching and adds
  // the error. A stored layout is never taken (Matched): none is rendered
  // into the tab here.
  void MatchingState(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return;
    std::shared_ptr<mm::Machine> mach = page->mach;
    page->SetMatchNote("");
    auto [args, ok] = mm::ParseArgsCheck<shared::APagloomPageMatched>(e->args);
    std::string url = ok && !args->Url.empty() ? args->Url : page->SourceUrl();
    bool force = ok && args->Force;
    base::Context ctx = mach->NewStateCtx(states::PagloomPageStates.Matching, e);
    std::shared_ptr<mm::Event> source = e->Export();
    std::weak_ptr<Pagloom> weak_lg = lg_;
    mach->Fork(ctx, e, [page, mach, ctx, source, weak_lg, url, force] {
      base::Result<PageMatch> found = page->MatchStored(ctx, url);
      if (ctx.Err()) return;
      std::shared_ptr<Pagloom> lg = weak_lg.lock();
      mm::Result ended;
      if (!found.ok()) {
        if (lg && lg->A())
          lg->A()->LogCtxErr(ctx, "page matching", found.error(), "page", page->id);
        page->SetMatchNote("Matching failed: " + found.error().Message());
        ended = mach->EvRemove1(source.get(), states::PagloomPageStates.Matching);
        mach->EvAddErr(source.get(), found.error());
      } else {
        page->pd_id.store(found->pd_id);
        page->SetMatchNote(found->note);
        shared::APagloomPageMatched outcome;
        outcome.Url = url;
        outcome.Force = force;
        outcome.PagaDataId = found->pd_id;
        ended = mach->EvAdd1(source.get(),
                             found->stored_feed ? states::PagloomPageStates.MatchedFeedOnly
                                                : states::PagloomPageStates.NotMatched,
                             mm::Pass(outcome));
      }
      // The gallery's row of this tab showed it busy: it is drawn again once
      // matching is over (a refresh before would find it still going).
      if (ended >= mm::Result::kQueued) {
        (void)base::WaitAny(mach->Context(), base::kNoDeadline, {mach->WhenQueue(ended)});
      }
      if (lg) lg->RefreshGallery();
    });
  }

  // An outcome that matching adds (it carries matching's arguments) is
  // taken only while Matching is still active: a cancel that came first
  // wins over it.
  bool OutcomeEnter(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return true;
    auto [args, ok] = mm::ParseArgsCheck<shared::APagloomPageMatched>(e->args);
    return !ok || page->mach->Is1(states::PagloomPageStates.Matching);
  }

  void UiWizardRenderingState(mm::Event* e) {
    std::shared_ptr<PagloomPage> page = page_.lock();
    if (!page || !page->mach) return;
    std::shared_ptr<mm::Machine> mach = page->mach;
    base::Context ctx = mach->NewStateCtx(states::PagloomPageStates.UiWizardRendering, e);
    std::shared_ptr<mm::Event> source = e->Export();
    std::weak_ptr<Pagloom> weak_lg = lg_;
    mach->Fork(ctx, e, [page, mach, ctx, source, weak_lg] {
      std::shared_ptr<PageWizard> ui = page->ui.load();
      if (!ui) return;
      page->SetRenderLastHtml("");
      if (base::Error err = ui->Show(ctx)) {
        if (!ctx.Err()) mach->EvAddErrState(source.get(), states::PagloomPageStates.ErrUi, err);
        return;
      }
      // The tab shows the wizard, its address bar still the source page's.
      std::shared_ptr<PagloomTab> tab = page->mirror_tab.load();
      std::string url = page->SourceUrl();
      if (tab && !url.empty()) {
        if (base::Error err = tab->SyncAddressBar(ctx, url); err && !ctx.Err()) {
          std::shared_ptr<Pagloom> lg = weak_lg.lock();
          if (lg && lg->A()) lg->A()->LogCtxWarn(ctx, "page address bar", err, "page", page->id);
        }
      }
      if (ctx.Err()) return;
      mach->EvAdd1(source.get(), states::PagloomPageStates.UiWizardVisible);
    });
  }

 private:
  std::weak_ptr<PagloomPage> page_;
  std::weak_ptr<Pagloom> lg_;
};

// A handler map entry that keeps the record alive for the binding's life.
template <typename Method>
mm::HandlerFinal Final(std::shared_ptr<PageHandlers> record, Method method) {
  return [record, method](mm::Event* e) { ((*record).*method)(e); };
}

// A render-browser tab at about:blank, attached.
base::Result<std::shared_ptr<PagloomTab>> OpenRenderTab(const base::Context& ctx,
                                                        const std::string& addr) {
  auto endpoint = std::make_shared<base::cdp::Endpoint>(addr);
  base::cdp::TargetInfo target = TRY(endpoint->NewTarget(ctx, "about:blank"));
  auto tab = std::make_shared<PagloomTab>();
  tab->target_id = target.id;
  tab->browser = endpoint;
  if (base::Error err = tab->Attach(ctx)) {
    tab->Close(ctx, /*keep_target=*/false);
    return err;
  }
  return tab;
}

// Closes the page's generation tabs in their browser, on a task of its own
// (bounded by kGenTabCloseTimeout): a browser that stopped answering must
// not hold the disposal.
void CloseGenTabs(PagloomPage& page) {
  std::vector<std::shared_ptr<PagloomTab>> tabs;
  for (base::SharedCell<PagloomTab>* cell :
       {&page.template_tab, &page.preview_tab, &page.render_tab}) {
    if (std::shared_ptr<PagloomTab> tab = cell->exchange(nullptr)) tabs.push_back(std::move(tab));
  }
  if (tabs.empty()) return;
  base::Go("pagloom-close-gen-tabs", [tabs = std::move(tabs)] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kGenTabCloseTimeout);
    for (const std::shared_ptr<PagloomTab>& tab : tabs) tab->Close(ctx, /*keep_target=*/false);
    cancel();
  });
}

}  // namespace page_machine_detail

using namespace page_machine_detail;

base::Error PagloomPage::EnsureGenTabs(const base::Context& ctx) {
  if (ensure_gen_tabs_hook) return ensure_gen_tabs_hook(ctx);
  std::shared_ptr<Pagloom> engine = lg.lock();
  Agent* agent = engine ? engine->A() : nullptr;
  if (!agent || !engine->Cfg()) return base::Errorf("page %s: no agent", id);
  // The render browser runs with the extension; without its bridge the
  // tabs could not be arranged in its windows.
  std::shared_ptr<ChromeExtBridge> bridge =
      agent->BrowserLayer() ? agent->BrowserLayer()->ChromeExtShared() : nullptr;
  if (!bridge || !bridge->WaitReady(ctx)) return ErrExtNotConnected;
  return OpenGenTabs(ctx, engine->Cfg()->RenderBrowserAddr);
}

base::Error PagloomPage::OpenGenTabs(const base::Context& ctx, const std::string& browser_addr) {
  if (!mach) return base::Errorf("page %s: no machine", id);
  for (base::SharedCell<PagloomTab>* cell : {&template_tab, &preview_tab, &render_tab}) {
    std::shared_ptr<PagloomTab> tab = cell->load();
    if (tab && tab->Connected()) continue;
    std::shared_ptr<PagloomTab> opened = TRY(OpenRenderTab(ctx, browser_addr));
    if (cell == &template_tab) {
      // Each document the template tab loads is told to the page machine,
      // for as long as the machine lives.
      std::weak_ptr<mm::Machine> weak = mach;
      base::Error err = opened->WatchDomContent(mach->Context(), [weak](const std::string& url) {
        std::shared_ptr<mm::Machine> m = weak.lock();
        if (!m) return;
        shared::APagloomEventDomContent args;
        args.Url = url;
        m->Add1(states::PagloomPageStates.EventTemplateDomContent, mm::Pass(args));
      });
      if (err) {
        opened->Close(ctx, /*keep_target=*/false);
        return err;
      }
      template_loaded.store(false);
    }
    cell->store(opened);
  }
  return {};
}

base::Result<std::shared_ptr<PagloomPage>> Pagloom::NewPage(
    std::string source_url, std::shared_ptr<PagloomTab> source_tab,
    const std::function<void(PagloomPage&)>& prepare) {
  std::shared_ptr<mm::Machine> agent_mach = Mach();
  if (!agent_mach) return base::Errorf("pagloom: machine not set");
  auto page = std::make_shared<PagloomPage>();
  page->lg = weak_from_this();
  page->SetSourceUrl(std::move(source_url));
  page->source_tab = std::move(source_tab);
  if (prepare) prepare(*page);

  // Its handlers; the binding holds the record.
  auto record = std::make_shared<PageHandlers>(page, weak_from_this());
  std::map<std::string, mm::HandlerNegotiation> negotiations;
  negotiations["RegisterDisposalEnter"] = [record](mm::Event* e) {
    return record->RegisterDisposalEnter(e);
  };
  negotiations["NotMatchedEnter"] = [record](mm::Event* e) { return record->OutcomeEnter(e); };
  negotiations["MatchedFeedOnlyEnter"] = [record](mm::Event* e) { return record->OutcomeEnter(e); };
  std::map<std::string, mm::HandlerFinal> finals;
  finals["StartState"] = Final(record, &PageHandlers::StartState);
  finals["EventSourceDomContentState"] = Final(record, &PageHandlers::EventSourceDomContentState);
  finals["EventSourceDomContentDelayState"] =
      Final(record, &PageHandlers::EventSourceDomContentDelayState);
  finals["MatchingState"] = Final(record, &PageHandlers::MatchingState);
  finals["UiWizardRenderingState"] = Final(record, &PageHandlers::UiWizardRenderingState);
  finals["RegisterDisposalState"] = Final(record, &PageHandlers::RegisterDisposalState);
  finals["DisposingState"] = Final(record, &PageHandlers::DisposingState);
  finals["DisposedState"] = Final(record, &PageHandlers::DisposedState);

  // The machine, named by the page's id, under the agent machine; the page
  // is registered once it has it.
  {
    std::lock_guard lock(pages_mu_);
    page->id = NextPageIdLocked();
    mm::Opts opts;
    opts.parent = agent_mach;
    opts.tags = {"pagloom-page"};
    base::Result<std::shared_ptr<mm::Machine>> made =
        mm::Machine::NewCommon(agent_mach->Context(), page->id, states::PagloomPageSchema,
                               states::PagloomPageStates.Names(), &opts);
    base::Result<std::string> bound =
        made.ok() ? (*made)->HandlersBindMaps(std::move(negotiations), std::move(finals))
                  : base::Result<std::string>(made.error());
    if (!bound.ok()) {
      if (made.ok()) (*made)->DisposeForce();
      ReleasePageIdLocked(page->id);
      return bound.error();
    }
    page->mach = *made;
    page->mach->SetGroups(&states::PagloomPageGroups, &states::PagloomPageStates);
    pages_[page->id] = page;
  }

  // Its disposal drops the page and closes the generation tabs it opened in
  // the render browser: each shows a whole page (the template's with its
  // scripts), which nothing would close or reach again. The source tab is
  // the user's and stays.
  std::weak_ptr<Pagloom> weak = weak_from_this();
  std::weak_ptr<PagloomPage> weak_page = page;
  std::string id = page->id;
  page->mach->OnDispose([weak, weak_page, id](const std::string&, const base::Context&) {
    if (std::shared_ptr<PagloomPage> gone = weak_page.lock()) CloseGenTabs(*gone);
    if (std::shared_ptr<Pagloom> self = weak.lock()) self->DropPage(id);
  });
  page->mach->Add1(states::PagloomPageStates.Start);
  return page;
}

}  // namespace bot::pagloom
