#pragma once
// `PagloomWizard`: the control panel of one followed page, a live page on
// the page's machine at "/ui/<page id>/" of the Pagloom HTTP server. It
// follows the page's generation (steps, request and token counters),
// offers the stored previews as templates, starts (whole or feed only),
// cancels and shows a generation, and lists the page's stored feeds with
// a button that extracts one from the tab.
//
//   std::shared_ptr<PagloomWizard> ui = TRY(NewPagloomWizard(mach->Context(), page));
//   page->ui.store(ui);
//   TRY(ui->Show(ctx));  // the page's tab shows the wizard full-window
//
// Threads: renders, DOM handlers and the handlers it binds (AnyState,
// MatchingState, TransformationGeneratedState) run on the page machine
// (quoma's evaluations and its handler thread), one at a time, so the form
// fields (previews_, selected_preview_, confirm_delete_, usage_, reqs_)
// need no lock. The start and add-feed tasks
// run on their own threads and only touch the atomics below; a start may
// come from the gallery on the agent machine, so the chosen template has a
// lock of its own (templ_mu_, a leaf). Refreshes from
// any other thread evaluate on the page machine while holding
// Pagloom::UiRefreshMutex(); refreshes on the machine render at once and
// take no lock (an evaluation waiting under that lock could never run).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/server.h"
#include "base/sync/shared_cell.h"
#include "bot/db/sqlc/models.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/wizard_progress.h"
#include "bot/pagloom/wizard_render.h"
#include "morvex/pkg/machine/machine.h"
#include "quoma/page.h"
#include "weft/pkg/app/html_element.h"

namespace bot::pagloom {

enum class WizardDeleteKind : int { kPreview = 0, kAll = 1 };

// The preview deletion awaiting the user's confirmation.
struct WizardDelete {
  WizardDeleteKind kind = WizardDeleteKind::kPreview;
  std::string hostname;
  std::string template_url;
  int64_t preview_id = 0;
};

// How a start was taken.
enum class WizardStart : int {
  kStarted = 0,     // a task prepares it
  kProcessing = 1,  // the page is generating already
  kPreparing = 2,   // another start is still preparing
};

class PagloomWizard : public quoma::Compo, public PageWizard {
 public:
  using UIPtr = weft::app::UIPtr;
  using Event = morvex::machine::Event;

  PagloomWizard(base::Context ctx, std::shared_ptr<PagloomPage> page);

  // ---- the live page ----
  std::shared_ptr<morvex::machine::Machine> Mach() override;
  std::string PageName() const override { return "wizard"; }
  UIPtr Render() override;
  std::string HtmlPage(std::string_view body) const;
  base::http::Handler Handler() override { return handler_; }
  // Empty once the page machine is disposed.
  std::shared_ptr<quoma::Page<PagloomWizard>> Live() const { return live_.load(); }
  const std::string& UiId() const { return ui_id_; }

  // ---- PageWizard ----
  bool IsProcessing() override;
  void StartPageGen(bool feed_only) override { (void)Start(feed_only); }
  // Refreshes the live page, then puts a full-window frame of it into the
  // page's mirror tab (a patch, else a whole new document).
  base::Error Show(const base::Context& ctx) override;
  // Forgets the choices, flags, baselines and counters of the last
  // generation, then refreshes.
  void Reset() override;
  void RefreshOffMachine() override;

  // ---- state and progress ----
  int ProgressStep();
  void UpdateReqs();
  bool Completed() const { return completed_.load(); }
  bool FeedOnly() const { return feed_only_.load(); }
  bool AddingFeed() const { return adding_feed_.load(); }
  // Whether a start task is preparing (it has not reached Matching yet).
  bool Starting() const { return starting_.load(); }

  // ---- handlers on the page machine ----
  void AnyState(Event* e);
  void TransformationGeneratedState(Event* e);
  // A start's run takes its flags and baselines (wizard_actions.cpp).
  void MatchingState(Event* e);

  // ---- actions (wizard_actions.cpp) ----
  // Starts a generation unless the page is processing or another start is
  // still preparing; the task prepares the tabs and the template, then adds
  // Matching with Force.
  WizardStart Start(bool feed_only);
  // Navigates the template tab to `url` and waits for its content: true
  // when the template is in place.
  bool SetTemplate(const base::Context& ctx, const std::string& url);
  void OnClickCancelBtn();
  void OnClickShowBtn();
  void OnPreviewChange(std::string_view value);
  void OnTemplUrlChange(std::string_view value);
  void OnClickDeleteAll();
  void OnClickDeletePreview(std::string hostname, std::string template_url, int64_t id);
  void OnClickCancelDelete() { confirm_delete_.reset(); }
  void OnClickConfirmDelete();
  void OnClickAddFeed();
  void OnClickToggleTheme();
  void OnThemeEvent(const quoma::DomEvent& event);

  // ---- form state (read by tests; written on the page machine) ----
  std::string TemplUrl() const;
  int64_t SelectedPreview() const { return selected_preview_; }
  const std::optional<WizardDelete>& ConfirmDelete() const { return confirm_delete_; }
  const std::vector<db::sqlc::PagloomPreview>& Previews() const { return previews_; }
  const ReqMetrics& Reqs() const { return reqs_; }
  WizardTokens Usage() const { return usage_; }
  // The counters the header shows: the running generation's while
  // processing, else the wizard's own.
  WizardTokens ShownTokens();

  // For tests: runs in the start task before it adds Matching.
  std::function<void()> start_task_hook;

 private:
  friend base::Result<std::shared_ptr<PagloomWizard>> NewPagloomWizard(
      base::Context, std::shared_ptr<PagloomPage>);
  std::shared_ptr<PagloomPage> P() const { return page_.lock(); }
  std::shared_ptr<Pagloom> Lg() const { return lg_.lock(); }
  std::shared_ptr<PagloomWizard> Self() {
    return std::static_pointer_cast<PagloomWizard>(shared_from_this());
  }
  void SetTemplUrl(std::string url);
  // On the page machine: render and push now.
  void RefreshHere();
  // The start task's body.
  void RunStart(bool feed_only, std::string templ_url);
  // Render's parts (wizard_page.cpp).
  void LoadPreviews(const std::string& host);
  UIPtr RenderBody();
  std::vector<UIPtr> PreviewCards();

  std::weak_ptr<PagloomPage> page_;  // the page owns its wizard
  std::weak_ptr<Pagloom> lg_;
  base::Context ctx_;
  // The live page holds the wizard too: it is let go when the page machine
  // is disposed, which frees both.
  base::SharedCell<quoma::Page<PagloomWizard>> live_;
  base::http::Handler handler_;
  std::string ui_id_;

  // Written in the page machine's transitions (its handlers, Reset) and by
  // cancel and show; read by renders and by other threads.
  std::atomic<uint64_t> req_ai_base_{0};
  std::atomic<uint64_t> req_tools_base_{0};
  std::atomic<bool> completed_{false};
  std::atomic<bool> feed_only_{false};
  std::atomic<bool> adding_feed_{false};
  std::atomic<bool> starting_{false};  // a start task has not reached Matching

  // Only on the page machine.
  mutable std::mutex templ_mu_;
  std::string templ_url_;  // guarded by templ_mu_
  std::vector<db::sqlc::PagloomPreview> previews_;
  int64_t selected_preview_ = 0;
  std::optional<WizardDelete> confirm_delete_;
  WizardTokens usage_;
  ReqMetrics reqs_;
};

// Makes the wizard of `page` (whose machine exists): its live page under
// "/ui/<page id>", its handlers bound on the page machine (detached when
// that machine is disposed).
base::Result<std::shared_ptr<PagloomWizard>> NewPagloomWizard(base::Context ctx,
                                                              std::shared_ptr<PagloomPage> page);

// The document put into the page's tab: a full-window frame of `address`.
std::string WizardFrameDocument(std::string_view address);

}  // namespace bot::pagloom
