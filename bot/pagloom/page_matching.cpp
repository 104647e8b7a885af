// Matching a followed page against the store: the page data of its host
// and the feed items stored for its address. A page whose page data holds
// such items is matched as feed only; any other page is not matched.
#include <string>

#include "base/format/format.h"
#include "base/http/url.h"
#include "bot/agent.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/wizard_feeds.h"

namespace bot::pagloom {

namespace page_matching_detail {

// The host (with its port, as the gallery types it) of an absolute
// address; empty for one without a host (about:blank, file:///...).
std::string PageHost(std::string_view url) {
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return "";
  return std::string(parsed->encoded_host_and_port());
}

}  // namespace page_matching_detail

using namespace page_matching_detail;

base::Result<PageMatch> PagloomPage::MatchStored(const base::Context& ctx, const std::string& url) {
  if (match_hook) return match_hook(ctx, url);
  std::shared_ptr<Pagloom> engine = lg.lock();
  Agent* agent = engine ? engine->A() : nullptr;
  db::sqlc::Queries* queries = agent ? agent->Queries() : nullptr;
  if (!queries) return base::Errorf("page %s: no store", id);

  PageMatch match;
  std::string host = PageHost(url);
  if (host.empty()) {
    match.note = "Not matched: the page has no host.";
    return match;
  }
  std::vector<db::sqlc::PagloomPageDatum> rows = TRY(queries->PagloomPageDataByHost(ctx, host));
  if (rows.empty()) {
    match.note = base::Sprintf("Not matched: nothing is stored for %s.", host);
    return match;
  }
  const db::sqlc::PagloomPageDatum* data = &rows.front();  // the newest
  for (const db::sqlc::PagloomPageDatum& row : rows) {
    if (row.Url == url) {
      data = &row;
      break;
    }
  }
  match.pd_id = data->ID;
  std::vector<WizardFeedRow> feeds = TRY(LoadWizardFeeds(ctx, *queries, data->ID, url));
  match.stored_feed = !feeds.empty();
  match.note =
      match.stored_feed
          ? base::Sprintf("Matched: the feed stored for this page on %s.", host)
          : base::Sprintf("Not matched: %s is known, but no feed is stored for this page.", host);
  return match;
}

}  // namespace bot::pagloom
