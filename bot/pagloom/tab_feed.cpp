// The feeds of followed pages: the content queries' stored scripts run over
// a tab's current document (pkg/domquery), and their items are stored as
// Atom documents; the refresh of one page feed in the RSS tab; the upload
// command.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/format/format.h"
#include "base/process/process.h"
#include "base/task/task.h"
#include "base/timex/rfc3339.h"
#include "bot/agent.h"
#include "bot/config.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/rss_page_index.h"
#include "pkg/domquery/domquery.h"
#include "vantic/shared/atom.h"
#include "vantic/shared/feed_read.h"

namespace bot::pagloom {

namespace tab_feed_detail {

// The items one content query yielded.
struct QueryItems {
  const db::sqlc::PagloomQuery* query;
  std::vector<vantic::shared::FeedItem> items;
};

// Where the upload command's text takes the file's path.
constexpr std::string_view kUploadPlaceholder = "%s";

// Runs the queries' scripts (each query has both) over `html` in an engine
// of its own, on a thread of its own: the engine may be the only one of its
// thread. Script failures are logged and passed over.
std::vector<QueryItems> RunQueryScripts(const base::Context& ctx, Agent* agent,
                                        const std::vector<db::sqlc::PagloomQuery>& queries,
                                        const std::string& html, base::Error& engine_error) {
  std::vector<QueryItems> found;
  base::Task scripts = base::StartTask("pagloom-tab-feed", [&] {
    base::Result<std::unique_ptr<pkg::domquery::Engine>> engine = pkg::domquery::Engine::Create();
    if (!engine.ok()) {
      engine_error = engine.error();
      return;
    }
    for (const db::sqlc::PagloomQuery& query : queries) {
      if (ctx.Err()) return;
      base::Result<std::string> items_json = [&]() -> base::Result<std::string> {
        std::string markup = TRY((*engine)->Select(ctx, html, query.Query));
        std::string data = TRY((*engine)->Call(ctx, markup, query.JsFunc, "extract"));
        return (*engine)->Call(ctx, "", *query.JsRssFunc, "feed", data);
      }();
      if (!items_json.ok()) {
        if (agent && !ctx.Err()) {
          agent->LogCtxWarn(ctx, "tab feed func", items_json.error(), "query", query.Name);
        }
        continue;
      }
      base::Result<std::vector<vantic::shared::FeedItem>> items =
          vantic::shared::ParseFeedItems(*items_json);
      if (!items.ok()) {
        if (agent) agent->LogCtxWarn(ctx, "tab feed parse", items.error(), "query", query.Name);
        continue;
      }
      if (!items->empty()) found.push_back({&query, std::move(*items)});
    }
  });
  scripts.Join();
  return found;
}

// A file name of our own making may still carry a host name from a page:
// it must stay one name inside the upload directory.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace tab_feed_detail

using namespace tab_feed_detail;

base::Error Pagloom::ExtractTabFeed(const base::Context& ctx, Event*, const PagloomPage& page,
                                    int64_t pd_id, int64_t feed_id, const std::string& host) {
  if (!page.source_tab || !page.source_tab->Connected()) return ErrNoSourceTab;
  std::string url = page.SourceUrl();
  if (url.empty()) return ErrNoSourceUrl;
  // A tab that never answers must not hold the caller (the add-feed task)
  // for good.
  auto [bounded, cancel] = base::WithTimeout(ctx, kFeedRefreshTimeout);
  base::Error err = StoreTabFeed(bounded, *page.source_tab, url, pd_id, feed_id, host);
  cancel();
  return err;
}

base::Error Pagloom::StoreTabFeed(const base::Context& ctx, PagloomTab& tab, const std::string& url,
                                  int64_t pd_id, int64_t feed_id, const std::string& host) {
  db::sqlc::Queries* queries = agent_ ? agent_->Queries() : nullptr;
  if (!queries) return base::Errorf("pagloom: database not open");
  if (base::Error err = ctx.Err()) return err;
  std::vector<db::sqlc::PagloomQuery> content_queries =
      TRY(queries->PagloomQueriesByPageDataID(ctx, pd_id));
  std::erase_if(content_queries, [](const db::sqlc::PagloomQuery& query) {
    return query.JsFunc.empty() || !query.JsRssFunc || query.JsRssFunc->empty();
  });
  std::vector<QueryItems> found;
  if (!content_queries.empty()) {
    std::string html = TRY(tab.Html(ctx));
    base::Error engine_error;
    found = RunQueryScripts(ctx, agent_, content_queries, html, engine_error);
    if (engine_error) return engine_error;
  }
  if (base::Error err = ctx.Err()) return err;
  ConfigPagloom* cfg = Cfg();
  std::string upload_cmd = cfg ? cfg->RssUploadCmd : "";
  for (const QueryItems& one : found) {
    std::string content = vantic::shared::GenerateAtomFeed(one.items, one.query->Name, url);
    int64_t id = TRY(queries->AddPagloomQueryFeed(
        ctx, {.PagloomPageFeedID = feed_id, .PagloomQueryID = one.query->ID, .Content = content}));
    if (upload_cmd.empty()) continue;
    if (base::Error err = UploadFeed(ctx, FeedFileName(host, id, one.query->Name), content)) {
      if (ctx.Err()) return ctx.Err();
      agent_->LogCtxWarn(ctx, "tab feed upload", err, "feed_id", id);
    }
  }
  if (base::Error err = ctx.Err()) return err;
  auto now = std::chrono::system_clock::now();
  TRY(queries->UpdatePagloomPageFeedLastRefresh(
      ctx, {.LastRefresh = base::OffsetTime{now, base::LocalUtcOffset(now)}, .ID = feed_id}));
  return {};
}

base::Error Pagloom::RefreshFeed(const base::Context& ctx, int64_t feed_id, int64_t pd_id,
                                 const std::string& url) {
  std::shared_ptr<PagloomTab> tab = tab_rss_.load();
  if (!tab || !tab->Connected())
    return base::Errorf("feed %d: the RSS tab is not connected", feed_id);
  if (url.empty()) return base::Errorf("feed %d: no address", feed_id);
  db::sqlc::Queries* queries = agent_ ? agent_->Queries() : nullptr;
  if (!queries) return base::Errorf("pagloom: database not open");
  db::sqlc::PagloomPageDatum data = TRY(queries->PagloomPageDataByID(ctx, pd_id));
  if (base::Error err = tab->Load(ctx, url)) return err;
  return StoreTabFeed(ctx, *tab, url, pd_id, feed_id, data.Hostname);
}

base::Error Pagloom::UploadFeed(const base::Context& ctx, const std::string& file_name,
                                const std::string& content) {
  ConfigPagloom* cfg = Cfg();
  if (!cfg || cfg->RssUploadCmd.empty()) return {};
  if (!PlainFileName(file_name)) return base::Errorf("feed file name %q is not usable", file_name);
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return base::Errorf("feed upload: %s", ec.message());
  // A directory of our own (0700), not a fixed name others could take.
  std::string dir_template = (temp / "larimo-feed-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    return base::Errorf("feed upload: cannot make a directory in %q", temp.string());
  }
  std::filesystem::path dir = dir_template;
  std::filesystem::path file = dir / file_name;
  base::Error result = [&]() -> base::Error {
    {
      std::ofstream out(file, std::ios::binary);
      out << content;
      if (!out.flush()) return base::Errorf("feed upload: cannot write %q", file.string());
    }
    // The path reaches the command as an argument of sh ("$1"), never as
    // text pasted into the command line.
    std::string command = cfg->RssUploadCmd;
    if (size_t at = command.find(kUploadPlaceholder); at != std::string::npos) {
      command.replace(at, kUploadPlaceholder.size(), "\"$1\"");
    }
    std::shared_ptr<base::Process> sh =
        TRY(base::Process::Start({"/bin/sh", "-c", command, "sh", file.string()}));
    sh->KillOnDone(ctx, SIGKILL);
    base::WaitResult waited = base::WaitAny(ctx, base::kNoDeadline, {sh->Exited()});
    if (waited.reason != base::WaitReason::kSignal) {
      sh->Exited().Wait();
      return ctx.Err();
    }
    if (sh->ExitStatus() != 0) {
      return base::Errorf("feed upload: the command exited with %d", sh->ExitStatus());
    }
    return {};
  }();
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace bot::pagloom
