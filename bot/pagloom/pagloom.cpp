#include "bot/pagloom/pagloom.h"

#include <algorithm>
#include <chrono>

#include "base/cdp/cdp.h"
#include "base/http/guard.h"
#include "base/http/message.h"
#include "base/http/router.h"
#include "base/http/url.h"
#include "base/task/task.h"
#include "base/text/ascii.h"
#include "base/timex/duration.h"
#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/config.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/assets.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/rss_page_index.h"
#include "bot/shared/args.h"
#include "bot/states/pagloom_page_states.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/transition.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"

namespace bot::pagloom {

namespace pagloom_detail {

constexpr std::string_view kPagePrefix = "page-";

// The number in "page-<n>"; 0 when there is none.
int PageNumber(std::string_view id) {
  if (id.starts_with(kPagePrefix)) id.remove_prefix(kPagePrefix.size());
  int number = 0;
  for (char c : id) {
    if (c < '0' || c > '9' || number > 100'000'000) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The configured frequency when the feed's own is not a positive duration.
std::chrono::nanoseconds FeedFrequency(const std::string& text, std::chrono::nanoseconds fallback) {
  base::Result<std::chrono::nanoseconds> parsed = base::ParseDuration(text);
  if (parsed.ok() && parsed->count() > 0) return *parsed;
  return fallback.count() > 0 ? fallback : std::chrono::hours(1);
}

}  // namespace pagloom_detail

using namespace pagloom_detail;
namespace mm = morvex::machine;

// ---- tabs and pages ----

void PagloomTab::Close(const base::Context& ctx, bool keep_target) {
  if (!keep_target && browser && !target_id.empty()) {
    (void)browser->CloseTarget(ctx, target_id);  // a target already gone is fine
  }
  if (std::shared_ptr<base::cdp::Conn> conn = client.exchange(nullptr)) conn->Close();
}

std::string PagloomPage::MatchNote() const {
  std::lock_guard lock(mu_);
  return match_note_;
}

void PagloomPage::SetMatchNote(std::string note) {
  std::lock_guard lock(mu_);
  match_note_ = std::move(note);
}

std::string PagloomPage::SourceUrl() const {
  std::lock_guard lock(mu_);
  return source_url_;
}

void PagloomPage::SetSourceUrl(std::string url) {
  std::lock_guard lock(mu_);
  source_url_ = std::move(url);
}

std::string PagloomPage::Favicon() const {
  std::lock_guard lock(mu_);
  return favicon_;
}

void PagloomPage::SetFavicon(std::string url) {
  std::lock_guard lock(mu_);
  favicon_ = std::move(url);
}

std::string PagloomPage::TemplateUrl() const {
  std::lock_guard lock(mu_);
  return template_url_;
}

void PagloomPage::SetTemplateUrl(std::string url) {
  std::lock_guard lock(mu_);
  template_url_ = std::move(url);
}

std::string PagloomPage::RenderLastHtml() const {
  std::lock_guard lock(mu_);
  return render_last_html_;
}

void PagloomPage::SetRenderLastHtml(std::string html) {
  std::lock_guard lock(mu_);
  render_last_html_ = std::move(html);
}

// ---- the record ----

Pagloom::Pagloom() = default;
Pagloom::~Pagloom() { StopHTTP(); }

void Pagloom::Attach(Agent* agent) {
  agent_ = agent;
  std::shared_ptr<morvex::machine::Machine> mach = agent ? agent->Mach() : nullptr;
  if (!mach) return;
  // The page machines end before the agent does: a page's queued renders
  // and handlers reach the agent through this record.
  std::weak_ptr<Pagloom> weak = weak_from_this();
  agent->RegisterDisposal(nullptr, *mach, [weak](const std::string&, const base::Context& ctx) {
    if (std::shared_ptr<Pagloom> self = weak.lock()) self->EndPages(ctx);
  });
}

void Pagloom::EndPages(const base::Context& ctx) {
  std::vector<std::shared_ptr<PagloomPage>> pages = Pages();
  for (const std::shared_ptr<PagloomPage>& page : pages) {
    if (page->mach) page->mach->Dispose();
  }
  auto deadline = std::chrono::steady_clock::now() + kPageEndTimeout;
  for (const std::shared_ptr<PagloomPage>& page : pages) {
    if (page->mach) base::WaitAny(ctx, deadline, {page->mach->WhenDisposed()});
  }
}

morvex::machine::HandlerRecord Pagloom::Record() { return morvex::machine::HandlerRecord(this); }
morvex::machine::HandlerRecord Pagloom::RequestsRecord() {
  return morvex::machine::HandlerRecord(&requests_);
}

std::shared_ptr<morvex::machine::Machine> Pagloom::Mach() const {
  return agent_ ? agent_->Mach() : nullptr;
}

ConfigPagloom* Pagloom::Cfg() const { return agent_ ? &agent_->Cfg().Pagloom : nullptr; }

std::mutex& Pagloom::UiRefreshMutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: refreshes may run at exit
  return *mu;
}

// ---- theme ----

std::string Pagloom::Theme() const {
  std::shared_ptr<const std::string> theme = theme_.load();
  return theme && *theme == "light" ? "light" : "dark";
}

bool Pagloom::ThemeSync(std::string_view theme) {
  bool expected = false;
  if (!theme_synced_.compare_exchange_strong(expected, true)) return false;
  theme_.store(std::make_shared<const std::string>(theme == "light" ? "light" : "dark"));
  return true;
}

std::string Pagloom::ThemeToggle() {
  std::string next = Theme() == "light" ? "dark" : "light";
  theme_.store(std::make_shared<const std::string>(next));
  theme_synced_.store(true);
  return next;
}

// ---- pages ----

std::vector<std::shared_ptr<PagloomPage>> Pagloom::Pages() const {
  std::vector<std::shared_ptr<PagloomPage>> pages;
  {
    std::lock_guard lock(pages_mu_);
    for (const auto& [id, page] : pages_) pages.push_back(page);
  }
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
    return PageNumber(a->id) < PageNumber(b->id);
  });
  return pages;
}

std::shared_ptr<PagloomPage> Pagloom::PageByUrl(std::string_view url) const {
  std::lock_guard lock(pages_mu_);
  for (const auto& [id, page] : pages_) {
    if (page->SourceUrl() == url) return page;
  }
  return nullptr;
}

std::shared_ptr<PagloomPage> Pagloom::MirrorPage(std::string_view id) const {
  std::lock_guard lock(pages_mu_);
  for (const auto& [key, page] : pages_) {
    std::string_view bare = page->id;
    if (bare.starts_with(kPagePrefix)) bare.remove_prefix(kPagePrefix.size());
    if (bare == id) return page;
  }
  return nullptr;
}

std::shared_ptr<PagloomPage> Pagloom::PageById(std::string_view id) const {
  std::lock_guard lock(pages_mu_);
  auto it = pages_.find(std::string(id));
  return it == pages_.end() ? nullptr : it->second;
}

std::shared_ptr<PagloomPage> Pagloom::AddPage(std::shared_ptr<morvex::machine::Machine> mach,
                                              std::string source_url) {
  auto page = std::make_shared<PagloomPage>();
  page->mach = std::move(mach);
  page->SetSourceUrl(std::move(source_url));
  {
    std::lock_guard lock(pages_mu_);
    page->id = NextPageIdLocked();
    pages_[page->id] = page;
  }
  if (page->mach) {
    std::weak_ptr<Pagloom> weak = weak_from_this();
    std::string id = page->id;
    page->mach->OnDispose([weak, id](const std::string&, const base::Context&) {
      if (std::shared_ptr<Pagloom> self = weak.lock()) self->DropPage(id);
    });
  }
  return page;
}

std::string Pagloom::NextPageIdLocked() {
  int number = static_cast<int>(pages_.size());
  if (!free_numbers_.empty()) {
    number = *free_numbers_.begin();
    free_numbers_.erase(free_numbers_.begin());
  }
  // A count already in use (numbers handed back out of order).
  while (pages_.count(std::string(kPagePrefix) + std::to_string(number)) != 0) ++number;
  return std::string(kPagePrefix) + std::to_string(number);
}

void Pagloom::ReleasePageIdLocked(const std::string& id) { free_numbers_.insert(PageNumber(id)); }

void Pagloom::DropPage(const std::string& id) {
  {
    std::lock_guard lock(pages_mu_);
    if (pages_.erase(id) == 0) return;
    free_numbers_.insert(PageNumber(id));
  }
  RefreshGallery();
}

bool Pagloom::IsPagloomAppUrl(std::string_view url) const {
  if (url.starts_with("about:blank")) return true;
  if (!agent_) return false;
  std::string base = GenLink("");
  if (!base.empty() && url.starts_with(base)) return true;
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return false;
  std::string server = PublicAddr();
  std::string server_host = base::http::HostWithoutPort(server);
  std::string server_port = server.substr(server.rfind(':') + 1);
  bool same = base::EqualFoldAscii(parsed->host(), server_host) ||
              (parsed->has_port() && parsed->port() == server_port);
  if (!same) return false;
  std::string_view path = parsed->encoded_path();
  for (std::string_view route : {kRouteGallery, kRouteRssPage, kRouteRss, kRouteDeps, kRouteTab,
                                 kRouteSwap, kRouteUi, kRoutePreview}) {
    std::string exact = "/" + std::string(route);
    if (path == exact || path.starts_with(exact + "/")) return true;
  }
  return false;
}

// ---- addresses ----

std::string Pagloom::PublicAddr() const {
  {
    std::lock_guard lock(http_mu_);
    if (!public_addr_.empty()) return public_addr_;
  }
  ConfigPagloom* cfg = Cfg();
  return cfg ? cfg->HTTPAddr : "";
}

std::string Pagloom::GenLink(std::string_view text) const {
  return "http://" + PublicAddr() + "/" + std::string(text);
}

// ---- HTTP server ----

base::Result<void> Pagloom::StartHTTP() {
  ConfigPagloom* cfg = Cfg();
  if (!cfg) return base::Errorf("pagloom: agent not set");
  base::Result<std::pair<std::string, std::string>> split =
      vantic::shared::SplitHostPort(cfg->HTTPAddr);
  if (!split.ok()) return base::Errorf("pagloom http address %q: %w", cfg->HTTPAddr, split.error());
  base::http::ServerOptions options;
  options.host = split->first.empty() ? "127.0.0.1" : split->first;
  int port = 0;
  for (char c : split->second) {
    if (c < '0' || c > '9' || port > 65535)
      return base::Errorf("pagloom http port %q", split->second);
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return base::Errorf("pagloom http port %q", split->second);
  options.port = static_cast<uint16_t>(port);
  // The public address is known before the first request.
  std::string public_addr = cfg->HTTPAddrPublic();
  base::Result<base::http::Server> started = base::http::Server::Start(Routes(), options);
  if (!started.ok()) return started.error();
  std::lock_guard lock(http_mu_);
  server_ = std::make_unique<base::http::Server>(std::move(*started));
  if (port == 0) {
    std::string bound = server_->Address();
    public_addr =
        public_addr.substr(0, public_addr.rfind(':') + 1) + bound.substr(bound.rfind(':') + 1);
  }
  public_addr_ = public_addr;
  return base::Ok();
}

void Pagloom::StopHTTP() {
  std::unique_ptr<base::http::Server> server;
  {
    std::lock_guard lock(http_mu_);
    server = std::move(server_);
  }
  if (server) server->Close();
}

base::http::Handler Pagloom::Routes() {
  std::weak_ptr<Pagloom> weak = weak_from_this();
  base::http::Router router;
  std::vector<std::string> hosts;
  if (ConfigPagloom* cfg = Cfg()) {
    std::string host = base::http::HostWithoutPort(cfg->HTTPAddrPublic());
    if (!host.empty() && host != "0.0.0.0") hosts.push_back(host);
    std::string configured = base::http::HostWithoutPort(cfg->HTTPAddr);
    if (!configured.empty() && configured != "0.0.0.0") hosts.push_back(configured);
  }
  router.Use(base::http::RequireHost(hosts));
  router.Handle("GET /gallery", [](base::http::Request&) {
    base::http::Response response = base::http::Response::Status(301);
    response.headers.Set("Location", "/gallery/");
    return response;
  });
  router.Handle("/gallery/", [weak](base::http::Request& request, base::http::Responder responder) {
    std::shared_ptr<Pagloom> self = weak.lock();
    if (!self) {
      responder.Send(base::http::Response::Text(503, "gallery unavailable\n"));
      return;
    }
    self->ServeGallery(request, std::move(responder));
  });
  router.Handle("/rss/page/", [weak](base::http::Request& request) {
    std::shared_ptr<Pagloom> self = weak.lock();
    if (!self) return base::http::Response::Text(503, "unavailable\n");
    return ServeRssPageIndex(*self, request);
  });
  router.Handle("GET /rss/{id}", [weak](base::http::Request& request) {
    std::shared_ptr<Pagloom> self = weak.lock();
    if (!self) return base::http::Response::Text(503, "unavailable\n");
    return ServeQueryFeed(*self, request);
  });
  router.Handle("/ui/", [weak](base::http::Request& request, base::http::Responder responder) {
    std::shared_ptr<Pagloom> self = weak.lock();
    if (!self) {
      responder.Send(base::http::Response::Text(503, "unavailable\n"));
      return;
    }
    self->ServeWizard(request, std::move(responder));
  });
  router.Handle("GET /deps/{name}", [](base::http::Request& request) {
    std::optional<Asset> asset = FindAsset(request.PathValue("name"));
    if (!asset) return base::http::Response::Text(404, "404 page not found\n");
    base::http::Response response = base::http::Response::Text(200, std::string(asset->body));
    response.headers.Set("Content-Type", std::string(asset->content_type));
    return response;
  });
  return router.AsHandler();
}

// ---- gallery ----

base::Result<std::shared_ptr<Gallery>> Pagloom::GalleryPage() {
  std::lock_guard lock(gallery_mu_);
  if (gallery_) {
    // Let go when the machine is disposed: read once.
    std::shared_ptr<quoma::Page<Gallery>> live = gallery_->Live();
    if (live && !live->Disposed.load()) return gallery_;
  }
  if (!Mach()) return base::Errorf("pagloom: machine not set");
  std::shared_ptr<Gallery> made = TRY(NewPagloomGallery(base::Background(), shared_from_this()));
  gallery_ = made;
  return made;
}

void Pagloom::ServeGallery(base::http::Request& request, base::http::Responder responder) {
  base::Result<std::shared_ptr<Gallery>> gallery = GalleryPage();
  if (!gallery.ok()) {
    if (agent_) agent_->LogErr("gallery page", gallery.error());
    responder.Send(base::http::Response::Text(503, "gallery unavailable\n"));
    return;
  }
  (*gallery)->Handler()(request, std::move(responder));
}

void Pagloom::RefreshGallery() {
  std::shared_ptr<Gallery> gallery;
  {
    std::lock_guard lock(gallery_mu_);
    gallery = gallery_;
  }
  if (gallery) gallery->PostRefresh();
}

void Pagloom::RefreshUis() {
  // Posted: a wizard's own DOM handler may ask for it, and the refresh
  // evaluates on every page machine, that one included.
  // One posted refresh at a time: a burst of calls shares it. The flag is
  // cleared only once the refresh holds the lock, so calls made while it
  // waits for the lock share it too; clearing it earlier let every call of
  // a burst post a task of its own, each waiting on the lock.
  if (uis_refresh_posted_.exchange(true)) return;
  std::weak_ptr<Pagloom> weak = weak_from_this();
  base::Go("pagloom-refresh-uis", [weak] {
    std::shared_ptr<Pagloom> self = weak.lock();
    if (!self) return;
    std::lock_guard lock(UiRefreshMutex());
    self->uis_refresh_posted_.store(false);
    self->RefreshGallery();
    for (const std::shared_ptr<PagloomPage>& page : self->Pages()) {
      if (std::shared_ptr<PageWizard> ui = page->ui.load()) ui->RefreshOffMachine();
    }
  });
}

void Pagloom::ServeWizard(base::http::Request& request, base::http::Responder responder) {
  // "/ui/<id>/...": the segment after "/ui/" names the page machine.
  std::string_view path = request.RawPath();
  std::string_view rest = path.substr(std::min(path.size(), std::string_view("/ui/").size()));
  std::string_view id = rest.substr(0, rest.find('/'));
  std::shared_ptr<PagloomPage> page = id.empty() ? nullptr : PageById(id);
  std::shared_ptr<PageWizard> ui = page ? page->ui.load() : nullptr;
  base::http::Handler handler = ui ? ui->Handler() : base::http::Handler();
  if (!handler) {
    responder.Send(base::http::Response::Text(404, "404 page not found\n"));
    return;
  }
  handler(request, std::move(responder));
}

// ---- feeds ----

base::Result<std::pair<int64_t, std::string>> Pagloom::EnsureTabFeed(const base::Context& ctx,
                                                                     const PagloomPage& page,
                                                                     int64_t pd_id) {
  db::sqlc::Queries* queries = agent_ ? agent_->Queries() : nullptr;
  if (!queries) return base::Errorf("pagloom: database not open");
  db::sqlc::PagloomPageDatum data = TRY(queries->PagloomPageDataByID(ctx, pd_id));
  std::string url = page.SourceUrl();
  if (url.empty()) return ErrNoSourceUrl;
  std::vector<db::sqlc::PagloomPageFeedsAllRow> feeds = TRY(queries->PagloomPageFeedsAll(ctx));
  for (const db::sqlc::PagloomPageFeedsAllRow& feed : feeds) {
    if (feed.PageDataID == pd_id && feed.Url && *feed.Url == url) {
      return std::make_pair(feed.ID, data.Hostname);
    }
  }
  db::sqlc::AddPagloomPageFeedParams params;
  params.PageDataID = pd_id;
  if (!data.Hostname.empty()) params.Title = data.Hostname;
  params.Url = url;
  params.Frequency = "1h";
  params.Enabled = true;
  int64_t id = TRY(queries->AddPagloomPageFeed(ctx, params));
  return std::make_pair(id, data.Hostname);
}

bool Pagloom::RssTabConnected() const {
  std::shared_ptr<PagloomTab> tab = tab_rss_.load();
  return tab && tab->Connected();
}

// ---- handlers ----

void Pagloom::StartState(Event*) {
  if (base::Result<void> started = StartHTTP(); !started.ok() && agent_) {
    agent_->LogErr("pagloom http server", started.error());
  }
}

void Pagloom::StartEnd(Event*) { StopHTTP(); }

void Pagloom::PagloomStartState(Event* e) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  if (!agent_ || !mach) return;
  base::Context ctx = mach->NewStateCtx(ss.PagloomStart, e);
  shared::AOpeningBrowser open;
  open.Url = "about:blank";
  open.CdpAddr = agent_->Cfg().Pagloom.RenderBrowserAddr;
  mach->EvAdd1(e, ss.OpeningBrowserRender, morvex::machine::Pass(open));
  std::shared_ptr<ChromeExtBridge> bridge =
      agent_->BrowserLayer() ? agent_->BrowserLayer()->ChromeExtShared() : nullptr;
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [mach, bridge, ctx, source] {
    const auto& ss = states::RimoStates;
    base::Signal opened = mach->When1(ss.BrowserRenderOpened, ctx);
    if (base::WaitAny(ctx, base::kNoDeadline, {opened}).reason != base::WaitReason::kSignal) return;
    // The extension dials once its browser runs; the wait wakes it.
    if (!bridge || !bridge->WaitReady(ctx)) {
      if (!ctx.Err()) {
        AddErrBrowser(source.get(), *mach,
                      base::Errorf("%w: chrome extension not loaded", ErrExtNotConnected));
      }
      return;
    }
    if (!ctx.Err()) mach->EvAdd1(source.get(), ss.PagloomReady);
  });
}

bool Pagloom::PagloomExtractingRssEnter(Event*) {
  ConfigPagloom* cfg = Cfg();
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  if (!cfg || !mach || cfg->RssDisable) return false;
  if (mach->Is1(states::RimoStates.PagloomMigrationRssMissing)) return false;
  return RssTabConnected();
}

void Pagloom::PagloomExtractingRssState(Event* e) {
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  if (!mach) return;
  auto [args, ok] = mm::ParseArgsCheck<shared::APagloomExtractingRss>(e->args);
  int64_t feed_id = ok ? args->FeedId : 0;
  bool force = ok && args->Force;
  base::Context ctx = mach->NewStateCtx(states::RimoStates.PagloomExtractingRss, e);
  std::shared_ptr<Pagloom> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, ctx, source, feed_id, force] {
    self->RunExtraction(ctx, source, feed_id, force);
  });
}

void Pagloom::RunExtraction(const base::Context& ctx, const std::shared_ptr<Event>& source,
                            int64_t feed_id, bool force) {
  std::shared_ptr<morvex::machine::Machine> mach = Mach();
  db::sqlc::Queries* queries = agent_ ? agent_->Queries() : nullptr;
  if (!mach || !queries) return;
  std::vector<db::sqlc::PagloomPageFeed> feeds;
  if (feed_id != 0) {
    base::Result<db::sqlc::PagloomPageFeed> one = queries->PagloomPageFeedByID(ctx, feed_id);
    if (one.ok()) feeds.push_back(*one);
  } else {
    base::Result<std::vector<db::sqlc::PagloomPageFeed>> all =
        queries->PagloomPageFeedsEnabled(ctx);
    if (!all.ok()) {
      if (!ctx.Err()) mach->EvAddErrState(source.get(), states::RimoStates.ErrDB, all.error());
      return;
    }
    feeds = std::move(*all);
  }
  std::chrono::nanoseconds fallback = Cfg() ? Cfg()->FeedRefreshFrequency : std::chrono::hours(1);
  auto now = std::chrono::system_clock::now();
  for (const db::sqlc::PagloomPageFeed& feed : feeds) {
    if (ctx.Err()) return;
    if (!feed.Enabled) continue;
    bool due = !feed.LastRefresh ||
               now - feed.LastRefresh->time >= FeedFrequency(feed.Frequency, fallback);
    if (!due && !force && feed_id == 0) continue;
    auto [feed_ctx, cancel] = base::WithTimeout(ctx, kFeedRefreshTimeout);
    base::Error err = RefreshFeed(feed_ctx, feed.ID, feed.PageDataID, feed.Url.value_or(""));
    cancel();
    if (err && !ctx.Err() && agent_)
      agent_->LogCtxWarn(ctx, "feed refresh", err, "feed_id", feed.ID);
  }
  if (ctx.Err()) return;
  mach->EvAdd1(source.get(), states::RimoStates.PagloomRssExtracted);
}

void Pagloom::Requests::AnyState(Event* e) {
  std::shared_ptr<morvex::machine::Transition> tx = e ? e->Transition() : nullptr;
  std::shared_ptr<morvex::machine::Machine> mach = owner->Mach();
  if (!tx || !mach) return;
  const morvex::machine::S& requests = states::PagloomPageGroups.Requests;
  if (!tx->TimeIndexTimeDiff().AnyOf(requests)) return;
  // The page machine a request names, by the id in its marks.
  std::string mach_id;
  if (auto [ai, ok] = mm::ParseArgsCheck<vantic::shared::ARequestingAI>(e->args); ok) {
    mach_id = ai->MachId;
  } else if (auto [tool, ok] = mm::ParseArgsCheck<vantic::shared::ARequestingTool>(e->args); ok) {
    mach_id = tool->MachId;
  }
  std::shared_ptr<PagloomPage> page = mach_id.empty() ? nullptr : owner->PageById(mach_id);
  if (!page || !page->mach) return;
  for (const std::string& state : requests) {
    if (tx->TimeIndexTimeDiff().Any1(state) && mach->Is1(state)) {
      page->mach->EvAdd1(e, state, e->args);
    }
  }
}

}  // namespace bot::pagloom
