#pragma once
// The feeds section of a Pagloom page's wizard: one card per extraction
// query of the page that has a stored feed (its name, reason, selector, a
// link to the served feed and the feed's items), and, while the page has
// page data but no feed, the button that extracts one from the tab.
//
//   std::vector<Row> rows = KeepStoredFeeds(TRY(queries.PagloomRssQueriesByPageData(ctx, pd)));
//   UIPtr section = RenderFeedsSection(*pagloom, rows, page.SourceUrl());
//
// Every feed text is put in as text, never as markup; only http(s) item
// links become links.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "bot/db/sqlc/models.h"
#include "bot/db/sqlc/queries.h"
#include "vantic/shared/atom.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace bot::pagloom {

class Pagloom;

using WizardFeedRow = db::sqlc::PagloomRssQueriesByPageDataRow;

// Item descriptions longer than this many characters are cut, with "…".
inline constexpr size_t kFeedDescChars = 200;

// The rows with a stored query feed, in their order.
std::vector<WizardFeedRow> KeepStoredFeeds(std::vector<WizardFeedRow> rows);

// The feed rows of a page: none without page data (`pd_id` 0); else the
// page data's feed queries, with documents only from page feeds of
// `source_url` when it is not empty, keeping those with a stored feed.
base::Result<std::vector<WizardFeedRow>> LoadWizardFeeds(const base::Context& ctx,
                                                         db::sqlc::Queries& queries, int64_t pd_id,
                                                         std::string_view source_url);

// The served feed's address: the "rss" route with the query feed's id,
// then "#_" and the feed's file name when the row's URL has a host.
std::string WizardFeedLink(const Pagloom& lg, const WizardFeedRow& row);

// `source_url` is the page's; the first row's URL stands in when it is
// empty.
weft::app::UIPtr RenderFeedsSection(const Pagloom& lg, const std::vector<WizardFeedRow>& rows,
                                    std::string_view source_url);
weft::app::UIPtr RenderFeedCard(const Pagloom& lg, const WizardFeedRow& row);
weft::app::UIPtr RenderFeedItem(const vantic::shared::FeedItem& item);
// The add-feed section: a busy button while `adding`, else "Add Feed".
weft::app::UIPtr RenderAddFeedSection(bool adding, weft::app::EventHandler on_click);

// `text` cut to `max_chars` code points, with "…" when it was longer.
std::string CutChars(std::string_view text, size_t max_chars);
// Whether `link` is an absolute http or https URL.
bool IsWebLink(std::string_view link);

}  // namespace bot::pagloom
