#include "bot/pagloom/rss_page_index.h"

#include "base/text/html_escape.h"
#include "bot/agent.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/inputs.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/theme.h"
#include "bot/shared/commands.h"

namespace bot::pagloom {

namespace rss_page_index_detail {

std::string Esc(std::string_view text) { return base::EscapeHtml(text); }

// The head both plain documents share: the three style sheets on the
// Pagloom server and the rule that keeps daisyUI's collapse visible.
std::string Head(const Pagloom& pagloom, std::string_view title) {
  std::string out;
  out += "<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + Esc(title) + "</title>\n";
  for (std::string_view sheet : {"ulvane-daisyui.css", "themes.css", "ulvane-tailwind.css"}) {
    out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
           Esc(pagloom.GenUrl(kRouteDeps, sheet)) + "\">\n";
  }
  out += "<style>@layer utilities { .collapse { visibility: visible !important; } }</style>\n";
  return out;
}

base::http::Response PlainError(int status, std::string_view message) {
  return base::http::Response::Text(status, std::string(message) + "\n");
}

}  // namespace rss_page_index_detail

using namespace rss_page_index_detail;

std::string FeedFileName(const std::string& host, int64_t id, const std::string& title) {
  return host + "-" + std::to_string(id) + "-" + shared::Normalize(title) + ".xml";
}

base::http::Response ServeRssPageIndex(Pagloom& pagloom, const base::http::Request& request) {
  std::string_view path = request.RawPath();
  std::optional<int64_t> id = ParseRowId(IndexIdSegment(path));
  if (!id) return PlainError(400, "invalid page data id");
  base::Context ctx = request.context;
  db::sqlc::Queries* queries = pagloom.A() ? pagloom.A()->Queries() : nullptr;
  if (!queries) return PlainError(500, "database error");
  base::Result<db::sqlc::PagloomPageDatum> data = queries->PagloomPageDataByID(ctx, *id);
  if (!data.ok()) {
    if (base::Is(data.error(), base::ErrNoRows)) return PlainError(404, "page data not found");
    return PlainError(500, "database error");
  }
  base::Result<std::vector<db::sqlc::PagloomRssQueriesByPageDataRow>> rows =
      queries->PagloomRssQueriesByPageData(ctx, data->ID);
  if (!rows.ok()) return PlainError(500, "database error");
  base::http::Response response;
  response.status = 200;
  response.headers.Set("Content-Type", "text/html; charset=utf-8");
  response.body = RenderRssPageIndex(pagloom, *rows, *data);
  return response;
}

std::string RenderRssPageIndex(const Pagloom& pagloom,
                               const std::vector<db::sqlc::PagloomRssQueriesByPageDataRow>& rows,
                               const db::sqlc::PagloomPageDatum& data) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"";
  out += DaisyTheme(pagloom.Theme());
  out += "\">\n<head>\n" + Head(pagloom, "RSS Feeds") + "</head>\n";
  out += "<body class=\"bg-base-200 min-h-screen p-4 md:p-8 text-base-content\">\n";
  out += "<div class=\"max-w-5xl mx-auto space-y-6\">\n";
  out += "<div class=\"flex justify-between items-center\">";
  out += "<h1 class=\"text-3xl font-extrabold tracking-tight text-orange-600\">RSS FEEDS</h1>";
  out += "<span class=\"badge badge-outline badge-warning font-bold\">" +
         std::to_string(rows.size()) + " feeds</span></div>\n";
  out += "<p class=\"text-sm\">" + Esc(data.Hostname) + " <a href=\"" + Esc(data.Url) +
         "\" target=\"_blank\" rel=\"noopener noreferrer\" class=\"link link-hover font-mono "
         "text-xs\">" +
         Esc(data.Url) + "</a></p>\n";
  out += "<div class=\"overflow-x-auto\"><table class=\"table table-fixed w-full\">\n";
  out +=
      "<thead><tr class=\"bg-base-200\"><th>Name</th><th>Reason</th><th>Query</th>"
      "<th>Score</th><th>Feed</th></tr></thead>\n<tbody>\n";
  for (const db::sqlc::PagloomRssQueriesByPageDataRow& row : rows) {
    out += "<tr><td><span class=\"font-bold\">" + Esc(row.Name) + "</span></td>";
    out += "<td><span class=\"text-xs\">" + Esc(row.Reason) + "</span></td>";
    out += "<td><code class=\"text-xs\">" + Esc(row.Query) + "</code></td>";
    out += "<td><span class=\"badge badge-sm badge-ghost font-mono\">" + std::to_string(row.Score) +
           "</span></td><td>";
    if (row.QueryFeedID >= 1) {
      std::string href = pagloom.GenUrl(kRouteRss, "%d", row.QueryFeedID) + "#_" +
                         FeedFileName(data.Hostname, row.QueryFeedID, row.Name);
      out += "<a href=\"" + Esc(href) +
             "\" class=\"link link-accent\" target=\"_blank\" rel=\"noopener noreferrer\">"
             "[feed]</a>";
    } else {
      out += "<span class=\"text-xs text-base-content/40\">[no feed]</span>";
    }
    out += "</td></tr>\n";
  }
  if (rows.empty()) {
    out +=
        "<tr><td colspan=\"5\" class=\"text-base-content/60 text-sm\">"
        "No generated query feeds.</td></tr>\n";
  }
  out += "</tbody></table></div>\n</div>\n</body>\n</html>\n";
  return out;
}

base::http::Response ServeQueryFeed(Pagloom& pagloom, const base::http::Request& request) {
  std::optional<int64_t> id = ParseRowId(request.PathValue("id"));
  if (!id) return PlainError(400, "invalid feed id");
  base::Context ctx = request.context;
  db::sqlc::Queries* queries = pagloom.A() ? pagloom.A()->Queries() : nullptr;
  if (!queries) return PlainError(500, "database error");
  base::Result<db::sqlc::PagloomQueryFeed> feed = queries->PagloomQueryFeedByID(ctx, *id);
  if (!feed.ok()) {
    if (base::Is(feed.error(), base::ErrNoRows)) return PlainError(404, "feed not found");
    return PlainError(500, "database error");
  }
  if (!feed->Content || feed->Content->empty()) return PlainError(404, "feed not found");
  base::http::Response response;
  response.headers.Set("Content-Type", "application/atom+xml; charset=utf-8");
  response.body = *feed->Content;
  return response;
}

}  // namespace bot::pagloom
