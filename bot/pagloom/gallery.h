#pragma once
// `Gallery`: the Pagloom overview page, a live page on the agent machine at
// "/gallery/" of the Pagloom HTTP server. It lists the followed tabs, the
// page feeds, the stored layouts ("ulvanes") and the analysed pages without
// one ("partials"), with forms, toggles, deletes behind a confirmation
// modal, bulk switches, sorting and paging.
//
//   std::shared_ptr<Gallery> gallery = TRY(NewPagloomGallery(ctx, pagloom));
//   router.Handle("/gallery/", gallery->Handler());
//   gallery->Refresh();      // on the agent machine
//   gallery->PostRefresh();  // from any other thread
//
// Threads: renders and handlers run on the agent machine (quoma's
// evaluations, AnyState on its handler thread), which serialises them, so
// the form fields, pages, sorts, err_msg_ and confirm_delete_ need no lock.
// Other threads never render: they post a refresh to the machine.
// render_mu_ is held while Refresh renders; adding_feeds_mu_ is a leaf.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/server.h"
#include "base/sync/shared_cell.h"
#include "bot/db/sqlc/models.h"
#include "bot/pagloom/gallery_sort.h"
#include "bot/pagloom/inputs.h"
#include "morvex/pkg/machine/machine.h"
#include "quoma/page.h"
#include "weft/pkg/app/html_element.h"

namespace bot {
struct Config;
}  // namespace bot

namespace bot::shared {
struct APagloomExtractingRss;
}  // namespace bot::shared

namespace bot::pagloom {

class Pagloom;

enum class GalleryDeleteKind : int { kFeed = 0, kPagloom = 1, kPageData = 2 };

// A delete waiting for the user's confirmation.
struct GalleryDelete {
  GalleryDeleteKind kind = GalleryDeleteKind::kFeed;
  int64_t id = 0;
  std::string label;  // "feed", "ulvane" or "page data"
};

// One row of the open tabs, made fresh at every render.
struct GalleryOpenTab {
  std::string id;  // the page id without "page-"
  std::string url;
  int64_t page_data_id = 0;
  bool has_pagloom = false;
  std::string favicon;
  bool adding_feed = false;
};

class Gallery : public quoma::Compo {
 public:
  using UIPtr = weft::app::UIPtr;

  Gallery(base::Context ctx, std::shared_ptr<Pagloom> lg);

  // ---- the live page ----
  std::shared_ptr<morvex::machine::Machine> Mach() override;
  std::string PageName() const override { return "gallery"; }
  UIPtr Render() override;
  std::string HtmlPage(std::string_view body) const;
  const base::http::Handler& Handler() const { return handler_; }
  // Empty once the machine is disposed.
  std::shared_ptr<quoma::Page<Gallery>> Live() const { return live_.load(); }

  // Re-renders at once; only on the agent machine.
  void Refresh();
  // Asks the agent machine to re-render, without waiting; from any thread.
  void PostRefresh();
  // The final handler on the agent machine.
  void AnyState(morvex::machine::Event* e);
  // Every dispatched DOM event, after its element's handler.
  void OnThemeEvent(const quoma::DomEvent& event);
  void OnClickToggleTheme();

  void SetAddingFeed(const std::string& url, bool adding);
  bool IsAddingFeed(const std::string& url) const;

  // ---- actions (gallery_actions.cpp) ----
  void OnClickNewUlvane();
  void OnClickFormAdd();
  void OnClickAddFeedFor(const std::string& url);
  void OnClickStopRun();
  void RunExtraction(const shared::APagloomExtractingRss& args);
  void OnClickRunNow(std::string_view id);
  void OnClickToggleEnabled(std::string_view id);
  void OnUpdateFrequency(std::string_view id, std::string_view value);
  void OnClickDelete(std::string_view id);
  void OnClickDeletePagloom(std::string_view id);
  void OnClickDeletePageData(std::string_view id);
  void OnClickConfirmDelete();
  void OnClickTogglePagloomEnabled(std::string_view id);
  void OnClickTogglePageDataEnabled(std::string_view id, bool was_enabled);
  void OnClickTogglePageDataRssOnly(std::string_view id);
  void OnClickFeedsSort(const std::string& key);
  void OnClickPagloomsSort(const std::string& key);
  void OnClickPartialsSort(const std::string& key);
  void OnClickAllFeeds(bool enabled);
  void OnClickAllPaglooms(bool enabled);
  void OnClickAllPartials(bool enabled);
  void DeleteFeed(int64_t id);
  void DeletePagloom(int64_t id);
  void DeletePageData(int64_t id);
  void OnClickCloseTab(const std::string& id);

  // ---- rendering (gallery_render.cpp, gallery_tabs.cpp, gallery_tables.cpp) ----
  // The header, the settings and the two forms are keyed parts: each
  // renders (through the ...Of / ...Form member) only when what it shows
  // changed.
  UIPtr RenderHeader(size_t feeds, size_t paglooms, size_t partials);
  static UIPtr HeaderOf(size_t feeds, size_t paglooms, size_t partials);
  UIPtr RenderErr();
  UIPtr RenderDeleteModal();
  UIPtr RenderSettings();
  static UIPtr SettingsOf(const Config* cfg);  // null: no rows
  UIPtr RenderNewUlvane();
  UIPtr NewUlvaneForm();
  UIPtr RenderAddFeed(const std::vector<db::sqlc::PagloomPageDatum>& matched);
  UIPtr AddFeedForm(bool matched_any, const std::string& matched_url);
  std::vector<GalleryOpenTab> OpenTabs(const std::vector<db::sqlc::PagloomPageFeedsAllRow>& feeds,
                                       const std::vector<db::sqlc::GalleryPagloomsRow>& paglooms);
  UIPtr RenderTabs(const std::vector<GalleryOpenTab>& tabs);
  UIPtr RenderTabRow(const GalleryOpenTab& tab);
  UIPtr RenderFeedsTable(std::vector<db::sqlc::PagloomPageFeedsAllRow> feeds,
                         const std::vector<db::sqlc::PagloomPageDatum>& matched);
  UIPtr RenderFeedRow(const db::sqlc::PagloomPageFeedsAllRow& row);
  UIPtr RenderPagloomsTable(std::vector<db::sqlc::GalleryPagloomsRow> rows);
  UIPtr RenderPartialsTable(std::vector<db::sqlc::GalleryPageDataPartialsRow> rows);
  UIPtr RenderSortableTh(std::string_view label, const std::string& key, std::string_view width,
                         void (Gallery::*on_sort)(const std::string&), const GallerySort& sort);
  UIPtr RenderTableFooter(int page, int pages, void (Gallery::*on_all)(bool), int* page_field);
  UIPtr RenderPager(int page, int pages, int* page_field);

  // ---- state (read by tests; written by the handlers above) ----
  std::string feed_form_url;
  std::string feed_form_freq = "1h";
  bool enabled = true;
  std::string err_msg;
  std::string new_ulvane_url;
  int feeds_page = 1;
  int paglooms_page = 1;
  int partials_page = 1;
  GallerySort feeds_sort{"id", false};
  GallerySort paglooms_sort{"id", false};
  GallerySort partials_sort{"id", false};
  std::optional<GalleryDelete> confirm_delete;
  bool Rendered() const { return rendered_.load(); }

  // For tests: replaces the page-data delete's statements runner (runs
  // `step` before each statement; an error stops the delete there).
  std::function<base::Error(std::string_view query)> delete_step_hook;

 private:
  friend base::Result<std::shared_ptr<Gallery>> NewPagloomGallery(base::Context,
                                                                  std::shared_ptr<Pagloom>);
  // A failed query: logged as "gallery <name>", the banner reads "db error".
  void DbError(std::string_view query, const base::Error& err);
  // A delete click: the confirmation modal for row `id` of `kind`, or the
  // banner "invalid <label> id".
  void AskToDelete(std::string_view id, GalleryDeleteKind kind, std::string label,
                   std::string_view id_label);
  bool Running() const;
  std::shared_ptr<Gallery> Self() { return std::static_pointer_cast<Gallery>(shared_from_this()); }
  std::weak_ptr<Gallery> WeakSelf() { return Self(); }
  std::shared_ptr<Pagloom> Lg() const { return lg_.lock(); }

  // The engine owns the gallery; a late task finds it gone.
  std::weak_ptr<Pagloom> lg_;
  base::Context ctx_;
  // The live page holds the gallery too: it is let go when the machine is
  // disposed, which frees both.
  base::SharedCell<quoma::Page<Gallery>> live_;
  base::http::Handler handler_;
  std::mutex render_mu_;
  mutable std::mutex adding_feeds_mu_;
  std::set<std::string> adding_feeds_;  // guarded by adding_feeds_mu_
  std::atomic<bool> rendered_{false};
  std::atomic<bool> refresh_posted_{false};
};

base::Result<std::shared_ptr<Gallery>> NewPagloomGallery(base::Context ctx,
                                                         std::shared_ptr<Pagloom> lg);

}  // namespace bot::pagloom
