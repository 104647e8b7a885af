// The gallery's operations behind its buttons, switches and inputs. Each
// runs on the agent machine (quoma's evaluation of the DOM event), changes
// the store through the agent's named queries, sets the banner and
// refreshes.
#include <boost/url/parse.hpp>

#include "base/cdp/cdp.h"
#include "base/format/format.h"
#include "base/task/task.h"
#include "base/text/trim.h"
#include "base/timex/duration.h"
#include "bot/agent.h"
#include "bot/config.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/pagloom.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/event.h"

namespace bot::pagloom {

namespace gallery_actions_detail {

namespace mm = morvex::machine;

db::sqlc::Queries* QueriesOf(const std::shared_ptr<Pagloom>& lg) {
  return lg && lg->A() ? lg->A()->Queries() : nullptr;
}

// "invalid frequency: <why>" for a text that is no duration.
std::optional<std::string> FrequencyError(const std::string& text) {
  base::Result<std::chrono::nanoseconds> parsed = base::ParseDuration(text);
  if (parsed.ok()) return std::nullopt;
  return "invalid frequency: " + parsed.error().Message();
}

}  // namespace gallery_actions_detail

using namespace gallery_actions_detail;

void Gallery::DbError(std::string_view query, const base::Error& err) {
  if (std::shared_ptr<Pagloom> lg = Lg(); lg && lg->A()) {
    lg->A()->LogErr("gallery " + std::string(query), err);
  }
  err_msg = "db error";
}

bool Gallery::Running() const {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<mm::Machine> mach = lg ? lg->Mach() : nullptr;
  return mach && mach->Is1(states::RimoStates.PagloomExtractingRss);
}

void Gallery::OnClickNewUlvane() {
  std::shared_ptr<Pagloom> lg = Lg();
  Agent* agent = lg ? lg->A() : nullptr;
  std::shared_ptr<mm::Machine> mach = lg ? lg->Mach() : nullptr;
  if (!agent || !agent->BrowserLayer() || !mach || !mach->Is1(states::RimoStates.Connected) ||
      agent->Cfg().Larimo.UserBrowserAddr.empty()) {
    err_msg = "user browser not connected";
    Refresh();
    return;
  }
  base::Result<std::string> url = GalleryBrowserUrl(new_ulvane_url);
  if (!url.ok()) {
    err_msg = url.error().Message();
    Refresh();
    return;
  }
  base::cdp::Endpoint browser(agent->Cfg().Larimo.UserBrowserAddr);
  base::Result<base::cdp::TargetInfo> opened = browser.NewTarget(ctx_, *url);
  if (!opened.ok()) {
    agent->LogErr("gallery new ulvane", opened.error());
    err_msg = "browser error";
  } else {
    new_ulvane_url.clear();
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickFormAdd() {
  std::shared_ptr<Pagloom> lg = Lg();
  db::sqlc::Queries* queries = QueriesOf(lg);
  if (!lg || !lg->A()) return;
  std::string typed(base::TrimSpace(feed_form_url));
  if (typed.empty()) {
    err_msg = std::string(kUrlRequired);
    Refresh();
    return;
  }
  std::string host = TypedHost(typed);
  if (host.empty()) {
    err_msg = std::string(kUrlInvalid);
    Refresh();
    return;
  }
  std::string freq = feed_form_freq.empty() ? "1h" : feed_form_freq;
  if (std::optional<std::string> bad = FrequencyError(freq)) {
    err_msg = *bad;
    Refresh();
    return;
  }
  if (!queries) {
    DbError("PagloomPageDataByHost", base::Errorf("database not open"));
    Refresh();
    return;
  }
  base::Result<std::vector<db::sqlc::PagloomPageDatum>> data =
      queries->PagloomPageDataByHost(ctx_, host);
  if (!data.ok()) {
    DbError("PagloomPageDataByHost", data.error());
    Refresh();
    return;
  }
  if (data->empty()) {
    err_msg = "no page data for hostname " + host;
    Refresh();
    return;
  }
  // The same URL text, byte for byte, is a duplicate; a failed read skips
  // the test.
  if (base::Result<std::vector<db::sqlc::PagloomPageFeedsAllRow>> feeds =
          queries->PagloomPageFeedsAll(ctx_);
      feeds.ok()) {
    for (const db::sqlc::PagloomPageFeedsAllRow& feed : *feeds) {
      if (feed.Url && *feed.Url == feed_form_url) {
        err_msg = "feed already exists";
        Refresh();
        return;
      }
    }
  }
  db::sqlc::AddPagloomPageFeedParams params;
  params.PageDataID = data->front().ID;
  params.Title = host;
  params.Url = feed_form_url;
  params.Frequency = freq;
  params.Enabled = enabled;
  if (base::Result<int64_t> added = queries->AddPagloomPageFeed(ctx_, params); !added.ok()) {
    DbError("AddPagloomPageFeed", added.error());
    Refresh();
    return;
  }
  feed_form_url.clear();
  feed_form_freq = "1h";
  enabled = true;
  err_msg.clear();
  Refresh();
  if (std::shared_ptr<mm::Machine> mach = lg->Mach()) {
    std::shared_ptr<mm::Event> source = mm::CtxToEv(ctx_);
    mach->EvAdd1(source.get(), states::RimoStates.PagloomExtractingRss);
  }
}

void Gallery::OnClickAddFeedFor(const std::string& url) {
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg) return;
  std::shared_ptr<PagloomPage> page = lg->PageByUrl(url);
  if (!page) {
    err_msg = "no open tab " + url;
    Refresh();
    return;
  }
  int64_t pd_id = page->pd_id.load();
  db::sqlc::Queries* queries = QueriesOf(lg);
  if (pd_id == 0 && queries) {
    std::string host = TypedHost(url);
    if (!host.empty()) {
      base::Result<std::vector<db::sqlc::PagloomPageDatum>> data =
          queries->PagloomPageDataByHost(ctx_, host);
      if (data.ok() && !data->empty()) pd_id = data->front().ID;
    }
  }
  if (pd_id == 0) {
    std::shared_ptr<PageWizard> ui = page->ui.load();
    if (!ui) {
      err_msg = "page UI not ready";
    } else if (ui->IsProcessing()) {
      err_msg = "page is busy";
    } else {
      ui->StartPageGen(/*feed_only=*/true);
      err_msg.clear();
    }
    Refresh();
    return;
  }
  SetAddingFeed(url, true);
  base::Result<std::pair<int64_t, std::string>> feed = lg->EnsureTabFeed(ctx_, *page, pd_id);
  if (!feed.ok()) {
    SetAddingFeed(url, false);
    DbError("ensureTabFeed", feed.error());
    Refresh();
    return;
  }
  err_msg.clear();
  Refresh();
  std::shared_ptr<mm::Machine> mach = lg->Mach();
  if (page->source_tab && page->source_tab->Connected() && mach && !ctx_.Err()) {
    std::shared_ptr<Gallery> self = Self();
    auto [feed_id, host] = *feed;
    mach->Fork(ctx_, nullptr, [self, lg, page, url, pd_id, feed_id, host] {
      std::shared_ptr<mm::Event> source = mm::CtxToEv(self->ctx_);
      base::Error err = lg->ExtractTabFeed(self->ctx_, source.get(), *page, pd_id, feed_id, host);
      self->SetAddingFeed(url, false);
      if (err && lg->A())
        lg->A()->LogCtxWarn(self->ctx_, "gallery extract tab feed", err, "url", url);
      self->PostRefresh();
    });
    return;
  }
  SetAddingFeed(url, false);
  Refresh();
}

void Gallery::OnClickStopRun() {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<mm::Machine> mach = lg ? lg->Mach() : nullptr;
  if (!mach) return;
  if (mach->Is1(states::RimoStates.PagloomExtractingRss)) {
    std::shared_ptr<mm::Event> source = mm::CtxToEv(ctx_);
    mach->EvRemove1(source.get(), states::RimoStates.PagloomExtractingRss);
  }
  err_msg.clear();
  Refresh();
}

void Gallery::RunExtraction(const shared::APagloomExtractingRss& args) {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<mm::Machine> mach = lg ? lg->Mach() : nullptr;
  if (!mach) return;
  std::shared_ptr<mm::Event> source = mm::CtxToEv(ctx_);
  mm::Result result =
      mach->EvAdd1(source.get(), states::RimoStates.PagloomExtractingRss, mm::Pass(args));
  if (result == mm::Result::kCanceled) {
    err_msg = mach->Is1(states::RimoStates.PagloomExtractingRss) ? "RSS extraction already running"
                                                                 : "RSS extraction not ready";
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickRunNow(std::string_view id) {
  std::optional<int64_t> feed_id = ParseRowId(id);
  if (!feed_id) {
    err_msg = "invalid feed id";
    Refresh();
    return;
  }
  shared::APagloomExtractingRss args;
  args.FeedId = *feed_id;
  RunExtraction(args);
}

void Gallery::OnClickToggleEnabled(std::string_view id) {
  std::optional<int64_t> feed_id = ParseRowId(id);
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!feed_id) {
    err_msg = "invalid feed id";
  } else if (!queries) {
    DbError("PagloomPageFeedByID", base::Errorf("database not open"));
  } else if (base::Result<db::sqlc::PagloomPageFeed> row =
                 queries->PagloomPageFeedByID(ctx_, *feed_id);
             !row.ok()) {
    DbError("PagloomPageFeedByID", row.error());
  } else {
    db::sqlc::UpdatePagloomPageFeedParams params{row->PageDataID, row->Title,    row->Url,
                                                 row->Frequency,  !row->Enabled, row->ID};
    if (base::Result<void> done = queries->UpdatePagloomPageFeed(ctx_, params); !done.ok()) {
      DbError("UpdatePagloomPageFeed", done.error());
    } else {
      err_msg.clear();
    }
  }
  Refresh();
}

void Gallery::OnUpdateFrequency(std::string_view id, std::string_view value) {
  std::optional<int64_t> feed_id = ParseRowId(id);
  std::string freq(base::TrimSpace(value));
  if (freq.empty()) freq = "1h";
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!feed_id) {
    err_msg = "invalid feed id";
  } else if (std::optional<std::string> bad = FrequencyError(freq)) {
    err_msg = *bad;
  } else if (!queries) {
    DbError("PagloomPageFeedByID", base::Errorf("database not open"));
  } else if (base::Result<db::sqlc::PagloomPageFeed> row =
                 queries->PagloomPageFeedByID(ctx_, *feed_id);
             !row.ok()) {
    DbError("PagloomPageFeedByID", row.error());
  } else {
    db::sqlc::UpdatePagloomPageFeedParams params{row->PageDataID, row->Title, row->Url, freq,
                                                 row->Enabled,    row->ID};
    if (base::Result<void> done = queries->UpdatePagloomPageFeed(ctx_, params); !done.ok()) {
      DbError("UpdatePagloomPageFeed", done.error());
    } else {
      err_msg.clear();
    }
  }
  Refresh();
}

// ---- deletes ----

void Gallery::AskToDelete(std::string_view id, GalleryDeleteKind kind, std::string label,
                          std::string_view id_label) {
  if (std::optional<int64_t> row = ParseRowId(id)) {
    confirm_delete = GalleryDelete{kind, *row, std::move(label)};
    err_msg.clear();
  } else {
    err_msg = base::Sprintf("invalid %s id", id_label);
  }
  Refresh();
}

void Gallery::OnClickDelete(std::string_view id) {
  AskToDelete(id, GalleryDeleteKind::kFeed, "feed", "feed");
}

void Gallery::OnClickDeletePagloom(std::string_view id) {
  AskToDelete(id, GalleryDeleteKind::kPagloom, "ulvane", "pagloom");
}

void Gallery::OnClickDeletePageData(std::string_view id) {
  AskToDelete(id, GalleryDeleteKind::kPageData, "page data", "page data");
}

void Gallery::OnClickConfirmDelete() {
  if (!confirm_delete) return;
  GalleryDelete pending = *confirm_delete;
  confirm_delete.reset();
  switch (pending.kind) {
    case GalleryDeleteKind::kFeed:
      DeleteFeed(pending.id);
      break;
    case GalleryDeleteKind::kPagloom:
      DeletePagloom(pending.id);
      break;
    case GalleryDeleteKind::kPageData:
      DeletePageData(pending.id);
      break;
  }
}

void Gallery::DeleteFeed(int64_t id) {
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!queries) {
    DbError("DeletePagloomQueryFeeds", base::Errorf("database not open"));
  } else if (base::Result<void> items = queries->DeletePagloomQueryFeeds(ctx_, id); !items.ok()) {
    DbError("DeletePagloomQueryFeeds", items.error());
  } else if (base::Result<void> feed = queries->DeletePagloomPageFeed(ctx_, id); !feed.ok()) {
    DbError("DeletePagloomPageFeed", feed.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::DeletePagloom(int64_t id) {
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!queries) {
    DbError("DeletePagloom", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->DeletePagloom(ctx_, id); !done.ok()) {
    DbError("DeletePagloom", done.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::DeletePageData(int64_t id) {
  std::shared_ptr<Pagloom> lg = Lg();
  base::SqlDb* db = lg && lg->A() ? lg->A()->DBAgent() : nullptr;
  db::sqlc::Queries* queries = QueriesOf(lg);
  if (!db || !queries) {
    DbError("DeletePagloomPageData", base::Errorf("database not open"));
    Refresh();
    return;
  }
  // Everything stored for the page goes in one transaction: a failed step
  // leaves all six tables as they were.
  using Step = base::Result<void> (db::sqlc::Queries::*)(const base::Context&, int64_t);
  static constexpr std::pair<std::string_view, Step> kSteps[] = {
      {"DeletePagloomQueryFeedsByPageDataID",
       &db::sqlc::Queries::DeletePagloomQueryFeedsByPageDataID},
      {"DeletePagloomPageFeedsByPageDataID",
       &db::sqlc::Queries::DeletePagloomPageFeedsByPageDataID},
      {"DeletePagloomsByPageDataID", &db::sqlc::Queries::DeletePagloomsByPageDataID},
      {"DeletePagloomPreviewsByPageDataID", &db::sqlc::Queries::DeletePagloomPreviewsByPageDataID},
      {"DeletePagloomQueriesByPageDataID", &db::sqlc::Queries::DeletePagloomQueriesByPageDataID},
      {"DeletePagloomPageData", &db::sqlc::Queries::DeletePagloomPageData},
  };
  // The transaction ends (committed or rolled back) before the page renders:
  // the render reads the store through the same connection.
  [&] {
    base::Result<base::SqlTx> tx = db->Begin(ctx_);
    if (!tx.ok()) return DbError("DeletePagloomPageData", tx.error());
    db::sqlc::Queries in_tx = queries->WithTx(&*tx);
    for (const auto& [name, step] : kSteps) {
      base::Error err;
      if (delete_step_hook) err = delete_step_hook(name);
      if (!err) {
        base::Result<void> done = (in_tx.*step)(ctx_, id);
        if (!done.ok()) err = done.error();
      }
      if (err) return DbError(name, err);  // the transaction rolls back when it goes
    }
    if (base::Result<void> committed = tx->Commit(); !committed.ok()) {
      return DbError("DeletePagloomPageData", committed.error());
    }
    err_msg.clear();
  }();
  Refresh();
}

// ---- toggles and bulk switches ----

void Gallery::OnClickTogglePagloomEnabled(std::string_view id) {
  std::optional<int64_t> row = ParseRowId(id);
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!row) {
    err_msg = "invalid pagloom id";
  } else if (!queries) {
    DbError("TogglePagloomEnabled", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->TogglePagloomEnabled(ctx_, *row); !done.ok()) {
    DbError("TogglePagloomEnabled", done.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickTogglePageDataEnabled(std::string_view id, bool was_enabled) {
  std::optional<int64_t> row = ParseRowId(id);
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!row) {
    err_msg = "invalid page data id";
  } else if (!queries) {
    DbError("TogglePagloomPageDataEnabled", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->TogglePagloomPageDataEnabled(ctx_, *row);
             !done.ok()) {
    DbError("TogglePagloomPageDataEnabled", done.error());
  } else if (base::Result<void> feeds =
                 was_enabled ? queries->DisablePagloomPageFeedsByPageDataID(ctx_, *row)
                             : base::Ok();
             !feeds.ok()) {
    DbError("DisablePagloomPageFeedsByPageDataID", feeds.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickTogglePageDataRssOnly(std::string_view id) {
  std::optional<int64_t> row = ParseRowId(id);
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!row) {
    err_msg = "invalid page data id";
  } else if (!queries) {
    DbError("TogglePagloomPageDataRssOnly", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->TogglePagloomPageDataRssOnly(ctx_, *row);
             !done.ok()) {
    DbError("TogglePagloomPageDataRssOnly", done.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickAllFeeds(bool on) {
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!queries) {
    DbError("SetAllPagloomPageFeedsEnabled", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->SetAllPagloomPageFeedsEnabled(ctx_, on);
             !done.ok()) {
    DbError("SetAllPagloomPageFeedsEnabled", done.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickAllPaglooms(bool on) {
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!queries) {
    DbError("SetAllPagloomsEnabled", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->SetAllPagloomsEnabled(ctx_, on); !done.ok()) {
    DbError("SetAllPagloomsEnabled", done.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

void Gallery::OnClickAllPartials(bool on) {
  db::sqlc::Queries* queries = QueriesOf(Lg());
  if (!queries) {
    DbError("SetAllPagloomPageDataEnabled", base::Errorf("database not open"));
  } else if (base::Result<void> done = queries->SetAllPagloomPageDataEnabled(ctx_, on);
             !done.ok()) {
    DbError("SetAllPagloomPageDataEnabled", done.error());
  } else if (base::Result<void> feeds =
                 on ? base::Ok() : queries->SetAllPagloomPageFeedsEnabled(ctx_, false);
             !feeds.ok()) {
    DbError("SetAllPagloomPageFeedsEnabled", feeds.error());
  } else {
    err_msg.clear();
  }
  Refresh();
}

// ---- sorting ----

namespace gallery_actions_detail {
void ClickSort(GallerySort& sort, int& page, const std::string& key) {
  if (sort.col == key) {
    sort.asc = !sort.asc;
  } else {
    sort.col = key;
    sort.asc = true;
  }
  page = 1;
}
}  // namespace gallery_actions_detail

void Gallery::OnClickFeedsSort(const std::string& key) {
  ClickSort(feeds_sort, feeds_page, key);
  Refresh();
}

void Gallery::OnClickPagloomsSort(const std::string& key) {
  ClickSort(paglooms_sort, paglooms_page, key);
  Refresh();
}

void Gallery::OnClickPartialsSort(const std::string& key) {
  ClickSort(partials_sort, partials_page, key);
  Refresh();
}

// ---- open tabs ----

void Gallery::OnClickCloseTab(const std::string& id) {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<PagloomPage> page = lg ? lg->MirrorPage(id) : nullptr;
  if (!page) {
    err_msg = "no open tab " + id;
    Refresh();
    return;
  }
  if (page->source_tab && page->source_tab->Connected()) {
    page->source_tab->Close(ctx_, /*keep_target=*/false);
  }
  if (page->mach) morvex::helpers::Dispose(*page->mach);
  err_msg.clear();
  Refresh();
}

}  // namespace bot::pagloom
