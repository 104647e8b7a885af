/*
 * Plain value types carry data between callers and the SQL statements run by Queries. A caller
 * fills a parameter record, internal::Args turns it into the bound values, and selected columns
 * come back through One or Many as row records. The LARIMO_RECORD list in each struct describes
 * its fields for that mapping, so a column change has to touch the SQL text, the field and the
 * list together. Row records also have JSON names and equality, which parameter records lack. Ids
 * link the records: page data owns queries, layouts, previews and page feeds, and a query feed
 * joins a page feed to a query.
 */
#pragma once
// The row records that the application store's named queries return and the
// parameter records they take (see queries.h). A row record has one field
// per selected column, in the order of the SELECT; a parameter record one
// field per placeholder, in the order of the placeholders. A nullable
// column is an optional; times keep their instant and the UTC offset they
// were written with.
//
//   sqlc::AddPagloomPageDataParams page{.Hostname = "example.com", .Url = url, .Model = model};
//   int64_t id = TRY(queries.AddPagloomPageData(ctx, page));
//   sqlc::PagloomPageDatum row = TRY(queries.PagloomPageDataByID(ctx, id));
#include <cstdint>
#include <optional>
#include <string>

#include "base/record/record.h"
#include "base/timex/rfc3339.h"

namespace bot::db::sqlc {

// ---- rows ----

// A row of pagloom_page_data.
struct PagloomPageDatum {
  int64_t ID = 0;
  std::string Hostname;
  std::string DisqualifyingQueries;  // JSON array of CSS selectors, or empty
  std::string Url;
  std::string Model;
  // The three reads that return this record select enabled rows, so a record they deliver has true
  // here. A disabled page is still listed as a GalleryPageDataPartialsRow.
  bool Enabled = false;
  bool RssOnly = false;

  bool operator==(const PagloomPageDatum&) const = default;
  // The list follows the column order of the SELECT. Exchanging two text entries such as Url and
  // Model would still compile and read, but would put each value in the other field.
  LARIMO_RECORD(PagloomPageDatum, "sqlc.PagloomPageDatum", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Hostname, R"(json:"hostname")"),
                LARIMO_FIELD(DisqualifyingQueries, R"(json:"disqualifying_queries")"),
                LARIMO_FIELD(Url, R"(json:"url")"), LARIMO_FIELD(Model, R"(json:"model")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(RssOnly, R"(json:"rss_only")"))
};

// A page data row without layouts, with its number of content queries.
struct GalleryPageDataPartialsRow {
  int64_t ID = 0;
  std::string Hostname;
  std::string Url;
  // RssOnly stands before Model here but after Enabled in PagloomPageDatum, so the two records
  // cannot share one column list.
  bool RssOnly = false;
  std::string Model;
  bool Enabled = false;
  // A plain count and not an optional: a page without content queries shows 0.
  int64_t Queries = 0;

  bool operator==(const GalleryPageDataPartialsRow&) const = default;
  LARIMO_RECORD(GalleryPageDataPartialsRow, "sqlc.GalleryPageDataPartialsRow",
                LARIMO_FIELD(ID, R"(json:"id")"), LARIMO_FIELD(Hostname, R"(json:"hostname")"),
                LARIMO_FIELD(Url, R"(json:"url")"), LARIMO_FIELD(RssOnly, R"(json:"rss_only")"),
                LARIMO_FIELD(Model, R"(json:"model")"), LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(Queries, R"(json:"queries")"))
};

// A row of pagloom_queries: one content query of a page and its scripts.
struct PagloomQuery {
  int64_t ID = 0;
  // The ID of the PagloomPageDatum that the query belongs to.
  int64_t PageDataID = 0;
  std::string Name;
  std::string Reason;
  // Together with PageDataID this text is the key of the four script updates, which take no row
  // ID. If two rows of page 7 hold the same selector, one update changes both.
  std::string Query;  // CSS selector
  int64_t Score = 0;
  std::string JsFunc;
  std::string Url;
  // The optional columns of this record are not part of AddPagloomQueryParams; the update records
  // supply them later. Unset means the column is null, which is different from an empty script.
  std::optional<std::string> JsMergeFunc;
  std::optional<std::string> JsReturn;
  std::optional<std::string> JsRssFunc;
  std::optional<std::string> JsRssReturn;
  bool Enabled = false;
  std::optional<std::string> Model;

  bool operator==(const PagloomQuery&) const = default;
  LARIMO_RECORD(PagloomQuery, "sqlc.PagloomQuery", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Name, R"(json:"name")"), LARIMO_FIELD(Reason, R"(json:"reason")"),
                LARIMO_FIELD(Query, R"(json:"query")"), LARIMO_FIELD(Score, R"(json:"score")"),
                LARIMO_FIELD(JsFunc, R"(json:"js_func")"), LARIMO_FIELD(Url, R"(json:"url")"),
                LARIMO_FIELD(JsMergeFunc, R"(json:"js_merge_func")"),
                LARIMO_FIELD(JsReturn, R"(json:"js_return")"),
                LARIMO_FIELD(JsRssFunc, R"(json:"js_rss_func")"),
                LARIMO_FIELD(JsRssReturn, R"(json:"js_rss_return")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"), LARIMO_FIELD(Model, R"(json:"model")"))
};

// A content query without a feed script, with its page's host and URL.
struct PagloomQueriesMissingRssRow : PagloomQuery {
  // The embedded PagloomQuery takes the first 14 columns, 0 to 13, so Hostname is column 14 and
  // PageUrl column 15. A column added to PagloomQuery shifts both.
  std::string Hostname;
  // Named apart from the inherited Url, which is the query's own; a second member called Url would
  // hide that one.
  std::string PageUrl;

  // Needed although the base has its own: without it, comparing two of these rows would fall back
  // to the base operator and ignore Hostname and PageUrl.
  bool operator==(const PagloomQueriesMissingRssRow&) const = default;
  LARIMO_RECORD(PagloomQueriesMissingRssRow, "sqlc.PagloomQueriesMissingRssRow",
                LARIMO_EMBED(PagloomQuery), LARIMO_FIELD(Hostname, R"(json:"hostname")"),
                LARIMO_FIELD(PageUrl, R"(json:"page_url")"))
};

// A row of paglooms: one generated layout.
struct Pagloom {
  int64_t ID = 0;
  int64_t PageDataID = 0;
  bool Enabled = false;
  std::string TemplateUrl;
  std::string Html;
  std::string TargetQuery;
  std::string JsFunc;
  std::string JsFuncHtml;
  std::string Url;
  // Required here but optional in PagloomPreview, so code that turns a preview into a layout has
  // to decide what an unset value becomes.
  std::string GenData;
  std::optional<std::string> Name;
  std::optional<std::string> Model;
  // AddPagloomParams has no field for this, so inserting a layout through it does not supply a
  // comment.
  std::optional<std::string> UserComment;
  std::optional<std::string> Explanation;

  bool operator==(const Pagloom&) const = default;
  LARIMO_RECORD(Pagloom, "sqlc.Pagloom", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(TemplateUrl, R"(json:"template_url")"),
                LARIMO_FIELD(Html, R"(json:"html")"),
                LARIMO_FIELD(TargetQuery, R"(json:"target_query")"),
                LARIMO_FIELD(JsFunc, R"(json:"js_func")"),
                LARIMO_FIELD(JsFuncHtml, R"(json:"js_func_html")"),
                LARIMO_FIELD(Url, R"(json:"url")"), LARIMO_FIELD(GenData, R"(json:"gen_data")"),
                LARIMO_FIELD(Name, R"(json:"name")"), LARIMO_FIELD(Model, R"(json:"model")"),
                LARIMO_FIELD(UserComment, R"(json:"user_comment")"),
                LARIMO_FIELD(Explanation, R"(json:"explanation")"))
};

// A layout with its page's host name, for the gallery.
struct GalleryPagloomsRow {
  int64_t ID = 0;
  int64_t PageDataID = 0;
  std::optional<std::string> Name;
  // The row carries no html or scripts, which keeps a full gallery listing small; PagloomByID
  // reads a whole layout.
  std::string TemplateUrl;
  std::string Url;
  std::optional<std::string> Model;
  bool Enabled = false;
  std::string Hostname;

  bool operator==(const GalleryPagloomsRow&) const = default;
  LARIMO_RECORD(GalleryPagloomsRow, "sqlc.GalleryPagloomsRow", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Name, R"(json:"name")"),
                LARIMO_FIELD(TemplateUrl, R"(json:"template_url")"),
                LARIMO_FIELD(Url, R"(json:"url")"), LARIMO_FIELD(Model, R"(json:"model")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(Hostname, R"(json:"hostname")"))
};

// A row of pagloom_previews: one preview of a page in a template's design.
struct PagloomPreview {
  int64_t ID = 0;
  int64_t PageDataID = 0;
  std::string Html;
  std::string TemplateUrl;
  bool Enabled = false;
  // Hostname and Url are given by the caller in AddPagloomPreviewParams and not derived from
  // PageDataID, so the caller has to keep the three consistent.
  std::string Hostname;
  std::string Url;
  std::optional<std::string> Explanation;
  std::optional<std::string> GenData;
  std::optional<std::string> UserComment;
  std::optional<std::string> Model;

  bool operator==(const PagloomPreview&) const = default;
  LARIMO_RECORD(PagloomPreview, "sqlc.PagloomPreview", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Html, R"(json:"html")"),
                LARIMO_FIELD(TemplateUrl, R"(json:"template_url")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(Hostname, R"(json:"hostname")"), LARIMO_FIELD(Url, R"(json:"url")"),
                LARIMO_FIELD(Explanation, R"(json:"explanation")"),
                LARIMO_FIELD(GenData, R"(json:"gen_data")"),
                LARIMO_FIELD(UserComment, R"(json:"user_comment")"),
                LARIMO_FIELD(Model, R"(json:"model")"))
};

// A row of pagloom_page_feeds: one feed of a page, refreshed on a schedule.
struct PagloomPageFeed {
  int64_t ID = 0;
  int64_t PageDataID = 0;
  std::optional<std::string> Title;
  // The feed's own URL, which may be unset; PagloomRssQueriesByPageDataUrl selects page feeds by
  // it. The page's URL is a different value, PageUrl in PagloomPageFeedsAllRow.
  std::optional<std::string> Url;
  // The record does not check this text, and its default, an empty string, is not a duration, so
  // whoever writes a feed must set it.
  std::string Frequency;  // a duration text, "1h"
  bool Enabled = false;
  // Unset while the column is null, so a reader must test it before using the time. Only
  // UpdatePagloomPageFeedLastRefreshParams carries a new value; the add and update records for
  // feeds have no such field.
  std::optional<base::OffsetTime> LastRefresh;

  bool operator==(const PagloomPageFeed&) const = default;
  LARIMO_RECORD(PagloomPageFeed, "sqlc.PagloomPageFeed", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Title, R"(json:"title")"), LARIMO_FIELD(Url, R"(json:"url")"),
                LARIMO_FIELD(Frequency, R"(json:"frequency")"),
                LARIMO_FIELD(Enabled, R"(json:"enabled")"),
                LARIMO_FIELD(LastRefresh, R"(json:"last_refresh")"))
};

// A page feed with its page's host and URL and its number of query feeds.
struct PagloomPageFeedsAllRow : PagloomPageFeed {
  // The embedded PagloomPageFeed fills columns 0 to 6, which puts Hostname at 7, PageUrl at 8 and
  // FeedCount at 9.
  std::string Hostname;
  std::string PageUrl;
  int64_t FeedCount = 0;

  // Compares the feed part first and then the three added fields; the inherited operator alone
  // would treat rows with different feed counts as equal.
  bool operator==(const PagloomPageFeedsAllRow&) const = default;
  LARIMO_RECORD(PagloomPageFeedsAllRow, "sqlc.PagloomPageFeedsAllRow",
                LARIMO_EMBED(PagloomPageFeed), LARIMO_FIELD(Hostname, R"(json:"hostname")"),
                LARIMO_FIELD(PageUrl, R"(json:"page_url")"),
                LARIMO_FIELD(FeedCount, R"(json:"feed_count")"))
};

// A row of pagloom_query_feeds: the feed document of one content query in
// one page feed.
struct PagloomQueryFeed {
  int64_t ID = 0;
  // This and PagloomQueryID form the pair that AddPagloomQueryFeed looks for: adding the pair (3,
  // 12) twice leaves one row with the second content and returns the same id.
  int64_t PagloomPageFeedID = 0;
  int64_t PagloomQueryID = 0;
  std::optional<std::string> Content;  // Atom XML

  bool operator==(const PagloomQueryFeed&) const = default;
  LARIMO_RECORD(PagloomQueryFeed, "sqlc.PagloomQueryFeed", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(PagloomPageFeedID, R"(json:"pagloom_page_feed_id")"),
                LARIMO_FIELD(PagloomQueryID, R"(json:"pagloom_query_id")"),
                LARIMO_FIELD(Content, R"(json:"content")"))
};

// A feed-capable content query with its newest feed document.
struct PagloomRssQueriesByPageDataRow {
  // The content query's id, the one to use as PagloomQueryID when storing a document; QueryFeedID
  // names the document's own row.
  int64_t QueryID = 0;
  int64_t PageDataID = 0;
  std::string Name;
  std::string Reason;
  std::string Query;
  int64_t Score = 0;
  std::optional<std::string> JsRssReturn;
  std::string Url;          // of the page data
  // Test this field, not FeedContent, to learn whether a document row exists: a stored row may
  // itself have null content, so an unset FeedContent does not settle it.
  int64_t QueryFeedID = 0;  // 0 when the query has no feed document
  std::optional<std::string> FeedContent;

  bool operator==(const PagloomRssQueriesByPageDataRow&) const = default;
  LARIMO_RECORD(PagloomRssQueriesByPageDataRow, "sqlc.PagloomRssQueriesByPageDataRow",
                LARIMO_FIELD(QueryID, R"(json:"query_id")"),
                LARIMO_FIELD(PageDataID, R"(json:"page_data_id")"),
                LARIMO_FIELD(Name, R"(json:"name")"), LARIMO_FIELD(Reason, R"(json:"reason")"),
                LARIMO_FIELD(Query, R"(json:"query")"), LARIMO_FIELD(Score, R"(json:"score")"),
                LARIMO_FIELD(JsRssReturn, R"(json:"js_rss_return")"),
                LARIMO_FIELD(Url, R"(json:"url")"),
                LARIMO_FIELD(QueryFeedID, R"(json:"query_feed_id")"),
                LARIMO_FIELD(FeedContent, R"(json:"feed_content")"))
};
using PagloomRssQueriesByPageDataUrlRow = PagloomRssQueriesByPageDataRow;

// ---- parameters ----

struct AddPagloomPageDataParams {
  // There is no Enabled field because the column default applies. With designated initialisers,
  // fields left out keep their defaults, so an omitted Model is stored as an empty string, not
  // null.
  std::string Hostname;
  std::string DisqualifyingQueries;
  std::string Url;
  std::string Model;
  bool RssOnly = false;
  LARIMO_RECORD(AddPagloomPageDataParams, "sqlc.AddPagloomPageDataParams", LARIMO_FIELD(Hostname),
                LARIMO_FIELD(DisqualifyingQueries), LARIMO_FIELD(Url), LARIMO_FIELD(Model),
                LARIMO_FIELD(RssOnly))
};

// The new value comes before the key, as in the statement: {.RssOnly = true, .ID = 7} binds true
// first and 7 second.
struct UpdatePagloomPageDataRssOnlyParams {
  bool RssOnly = false;
  int64_t ID = 0;
  LARIMO_RECORD(UpdatePagloomPageDataRssOnlyParams, "sqlc.UpdatePagloomPageDataRssOnlyParams",
                LARIMO_FIELD(RssOnly), LARIMO_FIELD(ID))
};

// PageDataID is the id returned by AddPagloomPageData, so the page has to be added first.
struct AddPagloomQueryParams {
  int64_t PageDataID = 0;
  std::string Name;
  std::string Reason;
  std::string Query;
  int64_t Score = 0;
  std::string JsFunc;
  std::string Url;
  LARIMO_RECORD(AddPagloomQueryParams, "sqlc.AddPagloomQueryParams", LARIMO_FIELD(PageDataID),
                LARIMO_FIELD(Name), LARIMO_FIELD(Reason), LARIMO_FIELD(Query), LARIMO_FIELD(Score),
                LARIMO_FIELD(JsFunc), LARIMO_FIELD(Url))
};

// The first three fields are new values and the last two select the rows. JsFunc is plain text, so
// leaving it out passes an empty script, while an unset JsReturn or Model is passed as null.
struct UpdatePagloomQueryJsParams {
  std::string JsFunc;
  std::optional<std::string> JsReturn;
  std::optional<std::string> Model;
  int64_t PageDataID = 0;
  std::string Query;
  LARIMO_RECORD(UpdatePagloomQueryJsParams, "sqlc.UpdatePagloomQueryJsParams", LARIMO_FIELD(JsFunc),
                LARIMO_FIELD(JsReturn), LARIMO_FIELD(Model), LARIMO_FIELD(PageDataID),
                LARIMO_FIELD(Query))
};

// Carries the merge script alone, so it can be stored after the main script without repeating
// JsFunc or JsReturn.
struct UpdatePagloomQueryJsMergeFuncParams {
  std::optional<std::string> JsMergeFunc;
  int64_t PageDataID = 0;
  std::string Query;
  LARIMO_RECORD(UpdatePagloomQueryJsMergeFuncParams, "sqlc.UpdatePagloomQueryJsMergeFuncParams",
                LARIMO_FIELD(JsMergeFunc), LARIMO_FIELD(PageDataID), LARIMO_FIELD(Query))
};

// Supplies the feed script, its result and the model together for the rows picked by PageDataID
// and Query.
struct UpdatePagloomQueryRssParams {
  std::optional<std::string> JsRssFunc;
  std::optional<std::string> JsRssReturn;
  std::optional<std::string> Model;
  int64_t PageDataID = 0;
  std::string Query;
  LARIMO_RECORD(UpdatePagloomQueryRssParams, "sqlc.UpdatePagloomQueryRssParams",
                LARIMO_FIELD(JsRssFunc), LARIMO_FIELD(JsRssReturn), LARIMO_FIELD(Model),
                LARIMO_FIELD(PageDataID), LARIMO_FIELD(Query))
};

// Passes a new feed result without the script or model, for when the script is already stored and
// only its output has changed.
struct UpdatePagloomQueryRssReturnParams {
  std::optional<std::string> JsRssReturn;
  int64_t PageDataID = 0;
  std::string Query;
  LARIMO_RECORD(UpdatePagloomQueryRssReturnParams, "sqlc.UpdatePagloomQueryRssReturnParams",
                LARIMO_FIELD(JsRssReturn), LARIMO_FIELD(PageDataID), LARIMO_FIELD(Query))
};

// The order differs from Pagloom: Name comes second and Url last. Several neighbours are plain
// strings, so a misplaced field would not be caught by the types.
struct AddPagloomParams {
  int64_t PageDataID = 0;
  std::optional<std::string> Name;
  std::string TemplateUrl;
  std::string Html;
  std::string TargetQuery;
  std::string JsFunc;
  std::string JsFuncHtml;
  std::string GenData;
  std::optional<std::string> Model;
  std::optional<std::string> Explanation;
  std::string Url;
  LARIMO_RECORD(AddPagloomParams, "sqlc.AddPagloomParams", LARIMO_FIELD(PageDataID),
                LARIMO_FIELD(Name), LARIMO_FIELD(TemplateUrl), LARIMO_FIELD(Html),
                LARIMO_FIELD(TargetQuery), LARIMO_FIELD(JsFunc), LARIMO_FIELD(JsFuncHtml),
                LARIMO_FIELD(GenData), LARIMO_FIELD(Model), LARIMO_FIELD(Explanation),
                LARIMO_FIELD(Url))
};

// Url comes before Hostname here, the reverse of PagloomPreview, and designated initialisers must
// follow this order.
struct AddPagloomPreviewParams {
  int64_t PageDataID = 0;
  std::string Html;
  std::string TemplateUrl;
  std::optional<std::string> Explanation;
  std::optional<std::string> GenData;
  std::optional<std::string> Model;
  std::string Url;
  std::string Hostname;
  LARIMO_RECORD(AddPagloomPreviewParams, "sqlc.AddPagloomPreviewParams", LARIMO_FIELD(PageDataID),
                LARIMO_FIELD(Html), LARIMO_FIELD(TemplateUrl), LARIMO_FIELD(Explanation),
                LARIMO_FIELD(GenData), LARIMO_FIELD(Model), LARIMO_FIELD(Url),
                LARIMO_FIELD(Hostname))
};

// TemplateUrl is bound first and PageDataID second, which is why the id does not lead as it does
// in the insert records.
struct LatestPreviewForTemplParams {
  std::string TemplateUrl;
  int64_t PageDataID = 0;
  LARIMO_RECORD(LatestPreviewForTemplParams, "sqlc.LatestPreviewForTemplParams",
                LARIMO_FIELD(TemplateUrl), LARIMO_FIELD(PageDataID))
};

// Both values come ready from a PagloomPreview returned by PreviewsByHostTemplate, so a listed
// pair can be passed straight on for deletion.
struct DeletePagloomPreviewsByHostTemplateParams {
  std::string Hostname;
  std::string TemplateUrl;
  LARIMO_RECORD(DeletePagloomPreviewsByHostTemplateParams,
                "sqlc.DeletePagloomPreviewsByHostTemplateParams", LARIMO_FIELD(Hostname),
                LARIMO_FIELD(TemplateUrl))
};

struct AddPagloomPageFeedParams {
  int64_t PageDataID = 0;
  std::optional<std::string> Title;
  std::optional<std::string> Url;
  std::string Frequency;
  // Unlike new page data, a new feed takes its state from the caller. Left at false, it is not
  // among the rows of PagloomPageFeedsEnabled.
  bool Enabled = false;
  LARIMO_RECORD(AddPagloomPageFeedParams, "sqlc.AddPagloomPageFeedParams", LARIMO_FIELD(PageDataID),
                LARIMO_FIELD(Title), LARIMO_FIELD(Url), LARIMO_FIELD(Frequency),
                LARIMO_FIELD(Enabled))
};

// Carries the whole editable state of a feed, not a partial change. To alter only Title, read the
// feed and copy its other values, or Enabled goes in as false and Frequency as empty text.
struct UpdatePagloomPageFeedParams {
  int64_t PageDataID = 0;
  std::optional<std::string> Title;
  std::optional<std::string> Url;
  std::string Frequency;
  bool Enabled = false;
  int64_t ID = 0;
  LARIMO_RECORD(UpdatePagloomPageFeedParams, "sqlc.UpdatePagloomPageFeedParams",
                LARIMO_FIELD(PageDataID), LARIMO_FIELD(Title), LARIMO_FIELD(Url),
                LARIMO_FIELD(Frequency), LARIMO_FIELD(Enabled), LARIMO_FIELD(ID))
};

// Kept apart from the general update so that recording a refresh cannot overwrite settings edited
// in the meantime.
struct UpdatePagloomPageFeedLastRefreshParams {
  std::optional<base::OffsetTime> LastRefresh;
  int64_t ID = 0;
  LARIMO_RECORD(UpdatePagloomPageFeedLastRefreshParams,
                "sqlc.UpdatePagloomPageFeedLastRefreshParams", LARIMO_FIELD(LastRefresh),
                LARIMO_FIELD(ID))
};

// Content is the only value replaced when the pair already has a row; both ids must be set, since
// their default 0 would be passed as it stands.
struct AddPagloomQueryFeedParams {
  int64_t PagloomPageFeedID = 0;
  int64_t PagloomQueryID = 0;
  std::optional<std::string> Content;
  LARIMO_RECORD(AddPagloomQueryFeedParams, "sqlc.AddPagloomQueryFeedParams",
                LARIMO_FIELD(PagloomPageFeedID), LARIMO_FIELD(PagloomQueryID),
                LARIMO_FIELD(Content))
};

struct PagloomQueryFeedsByPageFeedIDParams {
  int64_t PagloomPageFeedID = 0;
  // The default 0 returns no rows, so a caller has to set it: 5 gives up to five documents, -1
  // gives all of them.
  int64_t Limit = 0;  // negative: no limit
  LARIMO_RECORD(PagloomQueryFeedsByPageFeedIDParams, "sqlc.PagloomQueryFeedsByPageFeedIDParams",
                LARIMO_FIELD(PagloomPageFeedID), LARIMO_FIELD(Limit))
};

struct PagloomRssQueriesByPageDataUrlParams {
  // This is a page feed's URL, not the page's. It limits which documents are attached, and a query
  // without one is marked by QueryFeedID 0.
  std::optional<std::string> Url;  // unset matches no page feed
  int64_t PageDataID = 0;
  LARIMO_RECORD(PagloomRssQueriesByPageDataUrlParams, "sqlc.PagloomRssQueriesByPageDataUrlParams",
                LARIMO_FIELD(Url), LARIMO_FIELD(PageDataID))
};

struct AddHushpostParams {
  std::string Url;
  std::string FirstLang;
  std::string SecondLang;
  // Stored as a number, so a caller with a bool passes 1.0 or 0.0; the type itself does not stop
  // other values.
  double Profanities = 0;   // 1 or 0
  double EnglishWords = 0;  // 1 or 0
  LARIMO_RECORD(AddHushpostParams, "sqlc.AddHushpostParams", LARIMO_FIELD(Url),
                LARIMO_FIELD(FirstLang), LARIMO_FIELD(SecondLang), LARIMO_FIELD(Profanities),
                LARIMO_FIELD(EnglishWords))
};

// The hash is the primary key. Adding the same hash again fails and leaves the first Date in
// place, so look it up with HushpostCheckByHash before adding.
struct AddHushpostCheckParams {
  std::string Hash;
  base::OffsetTime Date;
  LARIMO_RECORD(AddHushpostCheckParams, "sqlc.AddHushpostCheckParams", LARIMO_FIELD(Hash),
                LARIMO_FIELD(Date))
};

}  // namespace bot::db::sqlc
