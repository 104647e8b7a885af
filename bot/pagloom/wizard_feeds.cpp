/*
 * Loads the feeds stored for a page and draws them as cards for the wizard. Rows pass from the
 * database through a filter that drops those without a stored feed, then to the section, which
 * builds a card per row and an entry per feed item inside it. A separate section with a button
 * serves a page that has no feed yet. Nothing is kept between calls: elements are built anew and
 * feed content is read again on each render. Content that can't be read becomes a warning inside
 * its own card, so the remaining cards still appear.
 */
#include "bot/pagloom/wizard_feeds.h"

#include "base/format/format.h"
#include "base/http/url.h"
#include "base/text/utf8.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/rss_page_index.h"
#include "vantic/shared/feed_read.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {
namespace wizard_feeds_detail {
using namespace weft::app;

// The host of an absolute URL; empty when it does not parse.
std::string HostOf(std::string_view url) {
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  if (!parsed) return "";
  // The port and user info are left out and percent escapes stay encoded: example.com with port
  // 8443 gives "example.com".
  return std::string(parsed->encoded_host());
}

// An empty element stands in for an absent part, so the layouts below can list their children
// without testing for null.
UIPtr Empty() { return Div(); }

}  // namespace wizard_feeds_detail

using namespace wizard_feeds_detail;

// Rows are moved out in their original order, and an id of zero or less counts as no stored feed:
// ids 7, 0, 9 leave 7 and 9.
std::vector<WizardFeedRow> KeepStoredFeeds(std::vector<WizardFeedRow> rows) {
  std::vector<WizardFeedRow> out;
  for (WizardFeedRow& row : rows) {
    if (row.QueryFeedID > 0) out.push_back(std::move(row));
  }
  return out;
}

base::Result<std::vector<WizardFeedRow>> LoadWizardFeeds(const base::Context& ctx,
                                                         db::sqlc::Queries& queries, int64_t pd_id,
                                                         std::string_view source_url) {
  // Id 0 means the page has no stored data yet, so the answer is an empty list without a query.
  if (pd_id == 0) return std::vector<WizardFeedRow>{};
  // With no source URL the page data's feeds are listed for all its URLs; otherwise the query is
  // narrowed to that URL. A query error goes back to the caller.
  if (source_url.empty())
    return KeepStoredFeeds(TRY(queries.PagloomRssQueriesByPageData(ctx, pd_id)));
  db::sqlc::PagloomRssQueriesByPageDataUrlParams params;
  params.Url = std::string(source_url);
  params.PageDataID = pd_id;
  return KeepStoredFeeds(TRY(queries.PagloomRssQueriesByPageDataUrl(ctx, params)));
}

// Counts decoded characters, not bytes, so a multi-byte character is never split. "naïve" with a
// limit of 3 stops at byte 4 and gives "naï…". The ellipsis comes on top of the limit.
std::string CutChars(std::string_view text, size_t max_chars) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++chars) {
    // This is tested only while text remains, so a text of exactly `max_chars` characters comes
    // back whole.
    if (chars == max_chars) return std::string(text.substr(0, at)) + "…";
    at += base::DecodeRune(text.substr(at)).width;
  }
  return std::string(text);
}

// Item links come from feed content, so parsing alone is not enough: a "javascript:" or "mailto:"
// link parses but is refused here and never becomes an anchor.
bool IsWebLink(std::string_view link) {
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(link);
  if (!parsed) return false;
  return parsed->scheme_id() == boost::urls::scheme::http ||
         parsed->scheme_id() == boost::urls::scheme::https;
}

std::string WizardFeedLink(const Pagloom& lg, const WizardFeedRow& row) {
  std::string link = lg.GenUrl(kRouteRss, "%d", row.QueryFeedID);
  std::string host = HostOf(row.Url);
  // Browsers don't send the fragment to the server, so the id alone selects the feed and the file
  // name is only there for the reader. It is left out when the row's URL has no usable host.
  if (!host.empty()) link += "#_" + FeedFileName(host, row.QueryFeedID, row.Name);
  return link;
}

UIPtr RenderFeedsSection(const Pagloom& lg, const std::vector<WizardFeedRow>& rows,
                         std::string_view source_url) {
  std::string url(source_url);
  // Without a source URL the first row's URL stands in for the heading. With no rows either, the
  // line is left empty.
  if (url.empty() && !rows.empty()) url = rows.front().Url;
  // The title takes a format string, so the URL is passed as an argument: a percent escape such as
  // %20 in it would otherwise be read as a directive.
  UIPtr source = url.empty() ? Empty()
                             : UIPtr(P().Class("text-xs font-mono text-base-content/60 truncate")
                                         .Title("%s", url)
                                         .Text(url));
  std::vector<UIPtr> cards;
  for (const WizardFeedRow& row : rows) cards.push_back(RenderFeedCard(lg, row));
  return Section()
      .Class("bg-base-100 p-6 rounded-box shadow-md space-y-4")
      .Body(Div()
                .Class("space-y-1")
                .Body(Div()
                          .Class("flex justify-between items-center")
                          .Body(H2().Class("text-xl font-bold text-orange-600").Text("RSS Feeds"),
                                Span()
                                    .Class("badge badge-outline badge-warning font-bold")
                                    .Text(base::Sprintf("%d Feeds", rows.size()))),
                      source),
            Div().Class("grid grid-cols-1 md:grid-cols-2 xl:grid-cols-3 gap-4").Body(cards));
}

UIPtr RenderFeedCard(const Pagloom& lg, const WizardFeedRow& row) {
  // A row without a script result passes an empty string in its place.
  base::Result<std::vector<vantic::shared::FeedItem>> items =
      vantic::shared::FeedItems(row.FeedContent, row.JsRssReturn.value_or(""));
  UIPtr block;
  size_t count = 0;
  // On failure `count` stays 0, so the badge reads "0 items" next to the warning, just as it does
  // for a feed that is readable but empty.
  if (!items.ok()) {
    block = Div()
                .Class("alert alert-warning text-xs")
                .Text("invalid feed items: " + items.error().Message());
  } else if (!items->empty()) {
    count = items->size();
    std::vector<UIPtr> entries;
    for (const vantic::shared::FeedItem& item : *items) entries.push_back(RenderFeedItem(item));
    block = Div().Class("space-y-2 max-h-80 overflow-y-auto").Body(entries);
  } else {
    block = Div().Class("text-xs text-base-content/60").Text("No items");
  }
  // The id is checked again because this function also accepts rows that did not go through
  // KeepStoredFeeds. "noopener" keeps the opened page from reaching back to the wizard's window.
  UIPtr link = row.QueryFeedID > 0 ? UIPtr(A().Class("link link-accent text-xs")
                                               .Href("%s", WizardFeedLink(lg, row))
                                               .Target("_blank")
                                               .Rel("noopener noreferrer")
                                               .Text("[feed]"))
                                   : Empty();
  return Div()
      .Class("card bg-base-100 border border-orange-200 shadow-sm")
      .Body(Div()
                .Class("card-body p-4 space-y-3")
                .Body(Div().Body(Div()
                                     .Class("flex items-start justify-between gap-2")
                                     .Body(Div()
                                               .Class("flex items-center gap-2")
                                               .Body(H3().Class("card-title text-base font-bold "
                                                                "text-orange-700")
                                                         .Text(row.Name),
                                                     link),
                                           Span()
                                               .Class("badge badge-warning badge-sm")
                                               .Text(base::Sprintf("%d items", count))),
                                 P().Class("text-xs text-base-content/60").Text(row.Reason),
                                 P().Class("text-[11px] font-mono text-base-content/50 truncate")
                                     .Title("%s", row.Query)
                                     .Text(row.Query)),
                      Div().Class("divider my-1"), block,
                      Div()
                          .Class("pt-2 text-[10px] text-base-content/40 truncate")
                          .Title("%s", row.Url)
                          .Text(row.Url)));
}

UIPtr RenderFeedItem(const vantic::shared::FeedItem& item) {
  // A title whose link is not http or https is still shown, as plain text.
  UIPtr title = IsWebLink(item.Link)
                    ? UIPtr(A().Class("link link-hover font-semibold text-sm "
                                      "text-orange-700")
                                .Href("%s", item.Link)
                                .Target("_blank")
                                .Rel("noopener noreferrer")
                                .Text(item.Title))
                    : UIPtr(Span().Class("font-semibold text-sm").Text(item.Title));
  std::string meta = item.Author;
  // The separator appears only between two present parts: author and date give "author · date", a
  // date alone stands without a leading dot, and with neither the line is left out.
  if (!item.Date.empty()) meta += (meta.empty() ? "" : " · ") + item.Date;
  UIPtr meta_line =
      meta.empty() ? Empty() : UIPtr(P().Class("text-[11px] text-base-content/50").Text(meta));
  // The description is shortened by characters, so a long one can't stretch the card's scrolling
  // list.
  UIPtr desc = item.Desc.empty() ? Empty()
                                 : UIPtr(P().Class("text-xs text-base-content/60 mt-1")
                                             .Text(CutChars(item.Desc, kFeedDescChars)));
  return Div()
      .Class("border-b border-base-200 last:border-0 pb-2 last:pb-0")
      .Body(title, meta_line, desc);
}

// While adding, the button is disabled and carries no handler, so `on_click` goes unused and a
// second click starts nothing. OnClickAddFeed also refuses while its own flag is set, which covers
// a click made before the new render arrives.
UIPtr RenderAddFeedSection(bool adding, EventHandler on_click) {
  UIPtr button =
      adding
          ? UIPtr(Button()
                      .Class("btn btn-warning gap-2")
                      .Disabled(true)
                      .Body(Span().Class("loading loading-spinner loading-xs"),
                            Span().Text("Adding...")))
          : UIPtr(Button().Class("btn btn-warning").Text("Add Feed").OnClick(std::move(on_click)));
  return Section()
      .Class("bg-base-100 p-6 rounded-box shadow-md space-y-3")
      .Body(H2().Class("text-xl font-bold text-orange-600").Text("RSS Feeds"),
            P().Class("text-sm text-base-content/60")
                .Text("No feed for this page yet. Extract the current tab to create one."),
            button);
}

}  // namespace bot::pagloom
