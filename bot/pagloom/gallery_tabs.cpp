// The "Open tabs" section: the pages the engine follows, with their two
// mirrors, whether a layout exists, their feed state and a close button.
#include "base/format/format.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/pagloom.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {

namespace gallery_tabs_detail {
using namespace weft::app;

UIPtr Placeholder() { return Span().Class("text-xs text-base-content/50").Text("-"); }

std::string_view WithoutPagePrefix(std::string_view id) {
  if (id.starts_with("page-")) id.remove_prefix(5);
  return id;
}
}  // namespace gallery_tabs_detail

using namespace gallery_tabs_detail;

std::vector<GalleryOpenTab> Gallery::OpenTabs(
    const std::vector<db::sqlc::PagloomPageFeedsAllRow>& feeds,
    const std::vector<db::sqlc::GalleryPagloomsRow>& paglooms) {
  std::vector<GalleryOpenTab> tabs;
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg) return tabs;
  for (const std::shared_ptr<PagloomPage>& page : lg->Pages()) {  // in page-number order
    GalleryOpenTab tab;
    tab.url = page->SourceUrl();
    if (tab.url.starts_with("chrome://newtab")) continue;
    if (lg->IsPagloomAppUrl(tab.url)) continue;
    for (const db::sqlc::PagloomPageFeedsAllRow& feed : feeds) {
      if (feed.Url && !feed.Url->empty() && *feed.Url == tab.url && feed.FeedCount > 0) {
        tab.page_data_id = feed.PageDataID;
        break;
      }
    }
    int64_t pd_id = page->pd_id.load();
    for (const db::sqlc::GalleryPagloomsRow& row : paglooms) {
      if (row.Url == tab.url || (pd_id > 0 && row.PageDataID == pd_id)) {
        tab.has_pagloom = true;
        break;
      }
    }
    tab.favicon = page->Favicon();
    tab.adding_feed = IsAddingFeed(tab.url);
    if (!tab.adding_feed) {
      std::shared_ptr<PageWizard> ui = page->ui.load();
      tab.adding_feed = ui && ui->IsProcessing();
    }
    tab.id = std::string(WithoutPagePrefix(page->id));
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

weft::app::UIPtr Gallery::RenderTabs(const std::vector<GalleryOpenTab>& tabs) {
  std::vector<UIPtr> rows;
  for (const GalleryOpenTab& tab : tabs) rows.push_back(RenderTabRow(tab));
  if (rows.empty()) {
    rows.push_back(Tr().Body(
        Td().Class("text-base-content/60 text-sm").Attr("colspan", "4").Text("No open tabs.")));
  }
  return Section()
      .ID("tabs")
      .Class("bg-base-100 p-6 rounded-box shadow-md space-y-4")
      .Body(Div()
                .Class("flex justify-between items-center")
                .Body(H2().Class("text-xl font-bold text-orange-600").Text("Open tabs"),
                      Span()
                          .Class("badge badge-outline badge-info font-bold")
                          .Text(base::Sprintf("%d", tabs.size()))),
            RenderNewUlvane(),
            Div()
                .Class("overflow-x-auto")
                .Body(Table()
                          .Class("table table-fixed w-full")
                          .Body(THead().Body(
                                    Tr().Class("bg-base-200")
                                        .Body(Th().Class("w-[26rem]").Text("Source Tab"),
                                              Th().Class("w-[8rem]").Text("Ulvane Tab"),
                                              Th().Class("w-[10rem]").Text("RSS feeds"),
                                              Th().Class("w-[6rem] text-right").Text("Close Tab"))),
                                TBody().Body(rows))));
}

weft::app::UIPtr Gallery::RenderTabRow(const GalleryOpenTab& tab) {
  std::shared_ptr<Pagloom> lg = Lg();
  auto gen = [&](std::string_view route, const std::string& rest) {
    return lg ? lg->GenUrl(route, "%s", rest) : std::string();
  };
  // Row handlers carry their row in the scope: a kept handler of another
  // row must not answer for this one.
  const std::vector<EventOption> scope = {{"scope", "tab-" + tab.id + "|" + tab.url}};

  UIPtr source = Placeholder();
  if (!tab.url.empty()) {
    UIPtr link = A().Class("font-mono text-xs block truncate link link-info link-hover min-w-0")
                     .Href("%s", gen(kRouteTab, tab.id + "/"))
                     .Title("%s", tab.url)
                     .Target("_blank")
                     .Rel("noopener noreferrer")
                     .Text(tab.url);
    if (!tab.favicon.empty()) {
      source = Div()
                   .Class("flex items-center gap-1 min-w-0")
                   .Body(Img()
                             .Class("w-4 h-4 shrink-0 mr-1")
                             .Src("%s", tab.favicon)
                             .Alt("")
                             .Attr("loading", "lazy")
                             .Attr("onerror", "this.style.display='none'"),
                         link);
    } else {
      source = link;
    }
  }

  UIPtr ulvane = Placeholder();
  if (!tab.id.empty()) {
    ulvane =
        Div()
            .Class("flex items-center gap-1")
            .Body(tab.has_pagloom
                      ? Span().Class("text-success font-bold").Title("Ulvane available").Text("✓")
                      : Span().Class("text-error font-bold").Title("No ulvane available").Text("✕"),
                  A().Class("link-info font-mono text-xs")
                      .Href("%s", gen(kRouteSwap, tab.id + "/"))
                      .Target("_blank")
                      .Rel("noopener noreferrer")
                      .Text("/swap/" + tab.id));
  }

  UIPtr rss = Placeholder();
  if (tab.page_data_id > 0) {
    rss = A().Class("link link-warning font-mono text-xs")
              .Href("%s", lg ? lg->GenUrl(kRouteRssPage, "%d", tab.page_data_id) : "")
              .Title("RSS feeds for this page")
              .Target("_blank")
              .Rel("noopener noreferrer")
              .Text("RSS feeds");
  } else if (tab.adding_feed) {
    rss = Button()
              .Class("btn btn-xs btn-outline btn-warning gap-2")
              .Disabled(true)
              .Body(Span().Class("loading loading-spinner loading-xs"), Span().Text("Adding..."));
  } else if (!tab.url.empty()) {
    std::string url = tab.url;
    rss = Button()
              .Class("btn btn-xs btn-outline btn-warning")
              .Title("%s", "Add a feed for " + tab.url)
              .OnClick([this, url](Context&, Event&) { OnClickAddFeedFor(url); }, scope)
              .Text("Add Feed for URL");
  }

  std::string id = tab.id;
  return Tr().Body(
      Td().Body(source), Td().Body(ulvane), Td().Body(rss),
      Td().Class("text-right")
          .Body(Button()
                    .Class("btn btn-xs btn-error")
                    .OnClick([this, id](Context&, Event&) { OnClickCloseTab(id); }, scope)
                    .Text("Close")));
}

}  // namespace bot::pagloom
