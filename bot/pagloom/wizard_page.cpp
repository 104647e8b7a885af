// The wizard's page body: the previews of the store (the current host's
// first), the page's feeds, and the parts of wizard_render.cpp and
// wizard_feeds.cpp put together with the wizard's handlers.
#include <algorithm>

#include "base/format/format.h"
#include "base/http/url.h"
#include "bot/agent.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/theme.h"
#include "bot/pagloom/wizard.h"
#include "bot/pagloom/wizard_feeds.h"
#include "bot/states/rimo_states.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {

namespace wizard_page_detail {

using namespace weft::app;
using DomEvent = weft::app::Event;

// A DOM handler that calls `fn` on the wizard while it lives.
EventHandler On(std::weak_ptr<PagloomWizard> weak,
                std::function<void(PagloomWizard&, DomEvent&)> fn) {
  // The lambda keeps only a weak pointer, so an element still holding a handler doesn't keep the
  // wizard alive. The lock gives a strong reference that lasts until `fn` returns, and an event
  // that comes after the wizard is gone does nothing.
  return [weak, fn](Context&, DomEvent& event) {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) fn(*self, event);
  };
}

std::string EventValue(const DomEvent& event) {
  auto it = event.data.find("value");
  return it == event.data.end() ? std::string() : it->second;
}

// The host of the page's source URL; empty while it is unknown.
std::string SourceHost(std::string_view url) {
  // A URL that doesn't parse, the empty one included, gives an empty host rather than an error.
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  return parsed ? std::string(parsed->host()) : std::string();
}

}  // namespace wizard_page_detail

using namespace wizard_page_detail;

weft::app::UIPtr PagloomWizard::Render() {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<morvex::machine::Machine> agent_mach = lg ? lg->Mach() : nullptr;
  // DBReady is checked first because RenderBody queries the database for previews and feeds. Until
  // then, or once the Pagloom or its machine is gone, the wizard is an empty Div.
  if (!agent_mach || !agent_mach->Is1(states::RimoStates.DBReady)) return Div();
  return RenderBody();
}

void PagloomWizard::LoadPreviews(const std::string& host) {
  std::shared_ptr<Pagloom> lg = Lg();
  Agent* agent = lg ? lg->A() : nullptr;
  db::sqlc::Queries* queries = agent ? agent->Queries() : nullptr;
  base::Result<std::vector<db::sqlc::PagloomPreview>> rows =
      queries ? queries->PreviewsByHostTemplate(ctx_)
              : base::Result<std::vector<db::sqlc::PagloomPreview>>(base::Errorf("no database"));
  // The old list is replaced in every case, so a failed query or a missing database leaves no
  // previews instead of stale ones.
  previews_ = rows.ok() ? std::move(*rows) : std::vector<db::sqlc::PagloomPreview>{};
  // The sort must be stable: it only moves the host's rows to the front, and both groups keep the
  // query's order. With host "a", rows b1, a1, b2, a2 become a1, a2, b1, b2.
  std::stable_sort(previews_.begin(), previews_.end(),
                   [&host](const db::sqlc::PagloomPreview& a, const db::sqlc::PagloomPreview& b) {
                     return a.Hostname == host && b.Hostname != host;
                   });
}

std::vector<weft::app::UIPtr> PagloomWizard::PreviewCards() {
  std::shared_ptr<Pagloom> lg = Lg();
  std::weak_ptr<PagloomWizard> weak = Self();
  std::vector<UIPtr> cards;
  for (const db::sqlc::PagloomPreview& row : previews_) {
    // Handlers run long after this loop, so they capture the id as their own string and not a
    // reference into `previews_`.
    std::string id = std::to_string(row.ID);
    PreviewCardHandlers handlers;
    handlers.choose = On(weak, [id](PagloomWizard& self, DomEvent& event) {
      // The radio's change names its own value; the card's click, its id.
      std::string value = EventValue(event);
      self.OnPreviewChange(event.data.count("value") && !value.empty() ? value : id);
    });
    // The row is captured by copy, since the next LoadPreviews replaces `previews_` while this
    // handler may still be attached.
    handlers.remove = On(weak, [row](PagloomWizard& self, DomEvent&) {
      self.OnClickDeletePreview(row.Hostname, row.TemplateUrl, row.ID);
    });
    std::string src = lg ? lg->GenUrl(kRoutePreview, "%d", row.ID) : std::string();
    cards.push_back(RenderPreviewCard(base::Sprintf("%v", row.Hostname), row.TemplateUrl, row.ID,
                                      row.ID == selected_preview_, src, std::move(handlers)));
  }
  return cards;
}

weft::app::UIPtr PagloomWizard::RenderBody() {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<PagloomPage> page = P();
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  Agent* agent = lg ? lg->A() : nullptr;
  db::sqlc::Queries* queries = agent ? agent->Queries() : nullptr;
  std::string source_url = page ? page->SourceUrl() : std::string();

  // Counters, previews and feeds.
  UpdateReqs();
  // This has to run before `has_previews` is set and PreviewCards is called below, as both read
  // `previews_`.
  LoadPreviews(SourceHost(source_url));
  std::vector<WizardFeedRow> feeds;
  if (page && queries) {
    base::Result<std::vector<WizardFeedRow>> rows =
        LoadWizardFeeds(ctx_, *queries, page->pd_id.load(), source_url);
    // An error is logged and the render goes on with no feeds, so the rest of the wizard still
    // shows.
    if (rows.ok()) {
      feeds = std::move(*rows);
    } else {
      agent->LogErr("PagloomRssQueriesByPageData", rows.error());
    }
  }
  int step = ProgressStep();
  std::string theme = ServerTheme(lg ? lg->Theme() : "dark");
  std::weak_ptr<PagloomWizard> weak = Self();

  // The children in order.
  std::vector<UIPtr> children;
  children.push_back(RenderThemeToggle(theme, [weak] {
    if (std::shared_ptr<PagloomWizard> self = weak.lock()) self->OnClickToggleTheme();
  }));
  children.push_back(RenderWizardHeader(reqs_, ShownTokens(), source_url));
  MainFormState form;
  form.templ_url = TemplUrl();
  form.has_previews = !previews_.empty();
  form.step = step;
  form.has_feeds = !feeds.empty();
  // Without a machine the form keeps the defaults of WizardButtons.
  if (mach) form.buttons = ButtonStates(*mach, completed_.load(), feed_only_.load());
  // The note is passed on only while the page is idle; once a generation or matching runs, the
  // step list tells the progress instead.
  if (page && mach && !pagloom::IsProcessing(*mach)) form.note = page->MatchNote();
  MainFormHandlers handlers;
  handlers.templ_change = On(
      weak, [](PagloomWizard& self, DomEvent& event) { self.OnTemplUrlChange(EventValue(event)); });
  handlers.delete_all = On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickDeleteAll(); });
  handlers.start = On(weak, [](PagloomWizard& self, DomEvent&) { self.StartPageGen(false); });
  handlers.feed_only = On(weak, [](PagloomWizard& self, DomEvent&) { self.StartPageGen(true); });
  handlers.show = On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickShowBtn(); });
  handlers.cancel = On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickCancelBtn(); });
  children.push_back(RenderMainForm(form, PreviewCards(), std::move(handlers)));
  // At most one of the two sections is added. Stored feeds win; without them the add button needs
  // page data, which a `pd_id` above 0 stands for. A page with neither gets no section here.
  if (!feeds.empty() && lg) {
    children.push_back(RenderFeedsSection(*lg, feeds, source_url));
  } else if (page && page->pd_id.load() > 0) {
    children.push_back(RenderAddFeedSection(
        adding_feed_.load(),
        On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickAddFeed(); })));
  }
  // The modal depends on `confirm_delete_` alone and goes in as the last child. Its kind picks
  // only the wording; both buttons lead back to the wizard's own handlers.
  if (confirm_delete_) {
    children.push_back(RenderConfirmModal(
        confirm_delete_->kind == WizardDeleteKind::kAll
            ? "Delete all previews? This cannot be undone."
            : "Delete this preview? This cannot be undone.",
        On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickConfirmDelete(); }),
        On(weak, [](PagloomWizard& self, DomEvent&) { self.OnClickCancelDelete(); })));
  }
  // The theme is set on the outermost element, so it covers all the children gathered above.
  return Div()
      .Class("max-w-7xl mx-auto flex flex-col gap-8")
      .Attr("quoma-data-theme", std::string(DaisyTheme(theme)))
      .Body(children);
}

}  // namespace bot::pagloom
