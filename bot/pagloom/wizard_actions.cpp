// The wizard's operations behind its buttons and inputs: start (whole or
// feed only) with the template, cancel, show the generated page, choose a
// preview or type a template, delete previews behind the modal, add the
// page's feed, and the theme. DOM handlers run on the page machine; the
// start and add-feed tasks on threads of their own.
#include <boost/url/parse.hpp>

#include "base/cdp/cdp.h"
#include "base/http/url.h"
#include "base/task/task.h"
#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/config.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/inputs.h"
#include "bot/pagloom/wizard.h"
#include "bot/shared/args.h"
#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/machine/args.h"

namespace bot::pagloom {

namespace wizard_actions_detail {

namespace mm = morvex::machine;

// A generation gets this long when the configuration gives no time.
constexpr std::chrono::seconds kDefaultGenTimeout{60};

// The chat line shown when the render browser's extension is missing.
constexpr std::string_view kChromeExtMissing =
    "Chrome extension not loaded. Load the chrome-service extension in the ulvane browser.";

db::sqlc::Queries* QueriesOf(const std::shared_ptr<Pagloom>& lg) {
  return lg && lg->A() ? lg->A()->Queries() : nullptr;
}

// Matching with Force, for the page's current source URL.
void AddMatching(mm::Machine& mach, const PagloomPage& page, bool force) {
  shared::APagloomPageMatched args;
  args.Url = page.SourceUrl();
  args.Force = force;
  mach.Add1(states::PagloomPageStates.Matching, mm::Pass(args));
}

}  // namespace wizard_actions_detail

using namespace wizard_actions_detail;

// ---- start ----

WizardStart PagloomWizard::Start(bool feed_only) {
  if (IsProcessing()) return WizardStart::kProcessing;
  // One start at a time: until a task has added Matching the page is not
  // processing yet, and a second task would run the same steps again.
  if (starting_.exchange(true)) return WizardStart::kPreparing;
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<Pagloom> lg = Lg();
  std::string templ_url = TemplUrl();
  if (templ_url.empty() && lg && lg->Cfg()) templ_url = lg->Cfg()->DefaultTemplate;
  std::shared_ptr<PagloomWizard> self = Self();
  base::Go("wizard-start", [self, feed_only, templ_url] {
    self->RunStart(feed_only, templ_url);
    self->starting_.store(false);
  });
  return WizardStart::kStarted;
}

void PagloomWizard::RunStart(bool feed_only, std::string templ_url) {
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!page || !lg || !mach) return;
  std::chrono::nanoseconds timeout = lg->Cfg() ? lg->Cfg()->Timeout : std::chrono::nanoseconds(0);
  if (timeout.count() <= 0) timeout = kDefaultGenTimeout;
  auto [ctx, cancel] = base::WithTimeout(ctx_, timeout);
  struct CancelAtEnd {
    std::function<void()> cancel;
    ~CancelAtEnd() { cancel(); }
  } cancel_at_end{cancel};

  // The generation tabs and the template, unless only the feed is wanted.
  if (!feed_only) {
    if (base::Error err = page->EnsureGenTabs(ctx)) {
      if (ctx.Err()) return;
      if (Agent* agent = lg->A()) {
        agent->LogCtxErr(ctx, "ensureGenTabs", err);
        if (base::Is(err, ErrExtNotConnected)) {
          agent->LogCtxErr(ctx, "chrome ext", err);
          agent->Output(std::string(kChromeExtMissing), vantic::shared::FromSystem);
        }
      }
      AddErrBrowser(nullptr, *mach, err);
      return;
    }
    if (!SetTemplate(ctx, templ_url)) return;
  }

  // A content event being handled now queues the end of what the last run
  // left: the new run begins after it, so those removals never land inside
  // the run.
  base::WaitResult settled = base::WaitAny(ctx, base::kNoDeadline, {mach->WhenQueueEnds()});
  if (settled.reason != base::WaitReason::kSignal) return;

  // The page keeps the flag (content events leave it). The wizard's flags
  // and baselines are set in Matching's own transition (MatchingState): a
  // content event that comes before it, even after the wait above, resets
  // the wizard first, and one that comes after it ends the run.
  page->rss_only.store(feed_only);
  if (start_task_hook) start_task_hook();
  AddMatching(*mach, *page, /*force=*/true);
}

// A start's Matching (Force) begins a run: feed only as the page's flag
// says, not completed, the request counters from now.
void PagloomWizard::MatchingState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::APagloomPageMatched>(e->args);
  if (!ok || !args->Force) return;
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!page || !mach) return;
  feed_only_.store(page->rss_only.load());
  completed_.store(false);
  req_ai_base_.store(mach->Tick(states::PagloomPageStates.RequestingAI));
  req_tools_base_.store(mach->Tick(states::PagloomPageStates.RequestingTool));
}

bool PagloomWizard::SetTemplate(const base::Context& ctx, const std::string& url) {
  if (url.empty()) return true;
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (!page || !mach) return false;
  if (page->TemplateUrl() == url && page->template_loaded.load()) return true;
  base::Signal loaded =
      mach->WhenNextActive(states::PagloomPageStates.EventTemplateDomContent, ctx);
  std::shared_ptr<PagloomTab> tab = page->template_tab.load();
  // From here on the tab no longer shows the template it had, whatever
  // comes of the navigation.
  page->template_loaded.store(false);
  base::Error err = tab ? tab->Navigate(ctx, url) : base::Errorf("page has no template tab");
  if (err) {
    std::shared_ptr<mm::Event> source = mm::CtxToEv(ctx);
    bool script = base::Is(err, base::cdp::ErrEvaluate);
    mach->EvAddErrState(
        source.get(), script ? states::PagloomPageStates.ErrJs : states::PagloomPageStates.ErrPage,
        err);
    return false;
  }
  // The template tab's watch (OpenGenTabs) adds EventTemplateDomContent once
  // the new document's content is there.
  (void)base::WaitAny(ctx, base::kNoDeadline, {loaded});
  if (ctx.Err()) return false;
  page->SetTemplateUrl(url);
  page->template_loaded.store(true);
  return true;
}

// ---- cancel and show ----

void PagloomWizard::OnClickCancelBtn() {
  completed_.store(false);
  feed_only_.store(false);
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (page) page->rss_only.store(false);
  if (!mach) return;
  mach->Remove(states::PagloomPageGroups.GenActions.Add1(
      states::PagloomPageStates.Matching, states::PagloomPageStates.RenderingLayout));
}

void PagloomWizard::OnClickShowBtn() {
  completed_.store(false);
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<mm::Machine> mach = Mach();
  if (page && mach) AddMatching(*mach, *page, /*force=*/false);
}

// ---- template and previews ----

void PagloomWizard::OnPreviewChange(std::string_view value) {
  for (const db::sqlc::PagloomPreview& row : previews_) {
    if (std::to_string(row.ID) == value) {
      SetTemplUrl(row.TemplateUrl);
      selected_preview_ = row.ID;
    }
  }
}

void PagloomWizard::OnTemplUrlChange(std::string_view value) {
  // An absolute URL or an absolute path, as a request target may be.
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(value);
  bool ok = parsed.has_value() ||
            (value.starts_with("/") && boost::urls::parse_origin_form(value).has_value());
  SetTemplUrl(ok ? std::string(value) : std::string());
}

void PagloomWizard::OnClickDeleteAll() { confirm_delete_ = WizardDelete{WizardDeleteKind::kAll}; }

void PagloomWizard::OnClickDeletePreview(std::string hostname, std::string template_url,
                                         int64_t id) {
  confirm_delete_ =
      WizardDelete{WizardDeleteKind::kPreview, std::move(hostname), std::move(template_url), id};
}

void PagloomWizard::OnClickConfirmDelete() {
  if (!confirm_delete_) return;
  WizardDelete del = std::move(*confirm_delete_);
  confirm_delete_.reset();
  std::shared_ptr<Pagloom> lg = Lg();
  db::sqlc::Queries* queries = QueriesOf(lg);
  if (!queries) return;
  if (del.kind == WizardDeleteKind::kPreview) {
    base::Result<void> done = queries->DeletePagloomPreviewsByHostTemplate(
        ctx_, {.Hostname = del.hostname, .TemplateUrl = del.template_url});
    if (!done.ok()) {
      lg->A()->LogErr("wizard DeletePagloomPreviewsByHostTemplate", done.error());
      return;
    }
    if (selected_preview_ == del.preview_id) {
      selected_preview_ = 0;
      if (TemplUrl() == del.template_url) SetTemplUrl("");
    }
    return;
  }
  base::Result<void> done = queries->DeletePagloomPreviews(ctx_);
  if (!done.ok()) {
    lg->A()->LogErr("wizard DeletePagloomPreviews", done.error());
    return;
  }
  selected_preview_ = 0;
}

// ---- add feed ----

void PagloomWizard::OnClickAddFeed() {
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<Pagloom> lg = Lg();
  if (!page || !lg || page->pd_id.load() == 0 || adding_feed_.load()) return;
  if (!page->source_tab || !page->source_tab->Connected()) return;
  std::shared_ptr<mm::Machine> agent_mach = lg->Mach();
  if (!agent_mach) return;
  int64_t pd_id = page->pd_id.load();
  adding_feed_.store(true);
  RefreshHere();
  std::shared_ptr<PagloomWizard> self = Self();
  agent_mach->Go(ctx_, [self, page, lg, pd_id] {
    base::Result<std::pair<int64_t, std::string>> feed =
        lg->EnsureTabFeed(self->ctx_, *page, pd_id);
    if (!feed.ok()) {
      if (lg->A()) lg->A()->LogErr("wizard ensureTabFeed", feed.error());
    } else {
      std::shared_ptr<mm::Event> source = mm::CtxToEv(self->ctx_);
      if (base::Error err = lg->ExtractTabFeed(self->ctx_, source.get(), *page, pd_id, feed->first,
                                               feed->second)) {
        if (lg->A()) lg->A()->LogErr("wizard extractTabFeed", err);
      }
    }
    self->adding_feed_.store(false);
    {
      std::lock_guard lock(Pagloom::UiRefreshMutex());
      self->RefreshOffMachine();
    }
    lg->RefreshGallery();
  });
}

// ---- theme ----

void PagloomWizard::OnClickToggleTheme() {
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg) return;
  lg->ThemeToggle();
  lg->RefreshUis();
}

void PagloomWizard::OnThemeEvent(const quoma::DomEvent& event) {
  std::optional<std::string> theme = ParseThemeEvent(&event);
  if (!theme) return;
  std::shared_ptr<Pagloom> lg = Lg();
  if (lg && lg->ThemeSync(*theme)) lg->RefreshUis();
}

}  // namespace bot::pagloom
