#pragma once
// `Pagloom`: the Pagloom workflow's record on the agent machine, as far as
// its pages need it: the shared theme, the registry of followed pages, the
// Pagloom HTTP server with its routes ("/gallery/", "/rss/page/<id>",
// "/rss/<id>", "/deps/<file>") and the addresses made for them, the
// gallery made on first request, the refreshes of the gallery and the
// wizards, the tab feed of a followed page, and RSS extraction.
//
//   auto pagloom = std::make_shared<bot::pagloom::Pagloom>();
//   std::shared_ptr<bot::Agent> agent = TRY(bot::NewAgent(ctx, cancel, cfg, pagloom));
//   // Start serves http://<Pagloom.HTTPAddr>/gallery/ ; StartEnd closes it.
//   std::string link = pagloom->GenUrl("rss/page", "%d", 12);
//
// Threads: handlers run on the agent machine's handler thread; HTTP
// requests on the server's threads; refreshes come from either and from
// tasks. Lock order: ui_refresh_mu_, then gallery_mu_ or pages_mu_ (never
// both); http_mu_ alone. None is held while a page renders, except
// ui_refresh_mu_ by RefreshUis.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/http/server.h"
#include "base/sync/shared_cell.h"
#include "bot/larimo.h"
#include "morvex/pkg/machine/machine.h"

namespace base::cdp {
class Conn;
class Endpoint;
}  // namespace base::cdp

namespace bot {
class Agent;
struct ConfigPagloom;
}  // namespace bot

namespace bot::pagloom {

class Gallery;

// Wrapped by the failures of the tab feed.
inline const base::Error& ErrNoSourceUrl = base::Error::Sentinel("page has no source URL");
inline const base::Error& ErrNoSourceTab = base::Error::Sentinel("source tab is not available");

// What the gallery asks of a page's wizard: whether the page is generating,
// and starting a generation (feed only or whole).
class PageWizard {
 public:
  virtual ~PageWizard() = default;
  virtual bool IsProcessing() = 0;
  virtual void StartPageGen(bool feed_only) = 0;
};

// A browser tab the engine follows: its DevTools target and, once attached,
// its client.
struct PagloomTab {
  std::string target_id;
  std::shared_ptr<base::cdp::Endpoint> browser;  // the browser the target lives in
  base::SharedCell<base::cdp::Conn> client;      // empty until attached

  bool Connected() const { return client.load() != nullptr; }
  // Closes the target in the browser unless `keep_target` (errors passed
  // over), then the client, which is forgotten.
  void Close(const base::Context& ctx, bool keep_target);
};

// One followed page of the user's browser.
struct PagloomPage {
  std::string id;  // "page-<n>"
  std::shared_ptr<morvex::machine::Machine> mach;
  std::shared_ptr<PagloomTab> source_tab;
  std::atomic<int64_t> pd_id{0};  // matched page data, 0 when none
  base::SharedCell<PageWizard> ui;

  std::string SourceUrl() const;
  void SetSourceUrl(std::string url);
  std::string Favicon() const;
  void SetFavicon(std::string url);

 private:
  mutable std::mutex mu_;
  std::string source_url_;  // guarded by mu_
  std::string favicon_;     // guarded by mu_
};

// The Pagloom HTTP server's route names.
inline constexpr std::string_view kRouteGallery = "gallery";
inline constexpr std::string_view kRouteRssPage = "rss/page";
inline constexpr std::string_view kRouteRss = "rss";
inline constexpr std::string_view kRouteDeps = "deps";
inline constexpr std::string_view kRouteTab = "tab";
inline constexpr std::string_view kRouteSwap = "swap";
inline constexpr std::string_view kRouteUi = "ui";
inline constexpr std::string_view kRoutePreview = "preview";

// Each refresh of one page feed gets this long.
inline constexpr std::chrono::seconds kFeedRefreshTimeout{10};

class Pagloom : public PagloomWorkflow, public std::enable_shared_from_this<Pagloom> {
 public:
  using Event = morvex::machine::Event;

  Pagloom();
  ~Pagloom() override;

  // ---- the workflow (PagloomWorkflow) ----
  void Attach(Agent* agent) override;
  morvex::machine::HandlerRecord Record() override;
  morvex::machine::HandlerRecord RequestsRecord() override;

  Agent* A() const { return agent_; }
  std::shared_ptr<morvex::machine::Machine> Mach() const;
  // The configuration's Pagloom section; null without an agent.
  ConfigPagloom* Cfg() const;

  // ---- theme ----
  // "dark" or "light"; "dark" while unset.
  std::string Theme() const;
  bool ThemeSynced() const { return theme_synced_.load(); }
  // Takes the first reported theme ("light", else "dark"): true when it did.
  bool ThemeSync(std::string_view theme);
  // Switches to the other theme and marks it synced; returns the new one.
  std::string ThemeToggle();

  // ---- pages ----
  // A copy of the registry, in id order.
  std::vector<std::shared_ptr<PagloomPage>> Pages() const;
  // The page whose source URL is exactly `url`, or null.
  std::shared_ptr<PagloomPage> PageByUrl(std::string_view url) const;
  // The page whose id without "page-" is `id`, or null.
  std::shared_ptr<PagloomPage> MirrorPage(std::string_view id) const;
  // Registers a page under a fresh id ("page-<n>", the lowest free number)
  // and drops it, giving the number back, when its machine is disposed.
  std::shared_ptr<PagloomPage> AddPage(std::shared_ptr<morvex::machine::Machine> mach,
                                       std::string source_url);
  // Whether `url` is blank or one of this server's own pages.
  bool IsPagloomAppUrl(std::string_view url) const;

  // ---- addresses ----
  // "http://<public address>/<text>".
  std::string GenLink(std::string_view text) const;
  template <typename... Args>
  std::string GenUrl(std::string_view route, std::string_view format, const Args&... args) const {
    std::string rest = sizeof...(Args) == 0 ? std::string(format) : base::Sprintf(format, args...);
    return GenLink(std::string(route) + "/" + rest);
  }
  // The server's public "host:port": the configured address with its
  // host made reachable, or the bound one when the port was 0.
  std::string PublicAddr() const;

  // ---- HTTP server ----
  // Listens on Pagloom.HTTPAddr (loopback unless configured otherwise).
  base::Result<void> StartHTTP();
  void StopHTTP();
  // The routes, each behind the Host check.
  base::http::Handler Routes();

  // ---- gallery ----
  // The live gallery, made when there is none or its page was disposed.
  base::Result<std::shared_ptr<Gallery>> GalleryPage();
  void ServeGallery(base::http::Request& request, base::http::Responder responder);
  // Refreshes the gallery if there is one. From the agent machine (a
  // handler or an evaluation) it renders at once; from anywhere else it
  // posts the render to the machine and returns.
  void RefreshGallery();
  // The gallery, then every live wizard page (under ui_refresh_mu_).
  void RefreshUis();

  // ---- feeds ----
  // The id of the page feed of `page`'s source URL under the page data
  // `pd_id` (inserted with the data's host as title, "1h", enabled, when
  // missing) and that host name.
  base::Result<std::pair<int64_t, std::string>> EnsureTabFeed(const base::Context& ctx,
                                                              const PagloomPage& page,
                                                              int64_t pd_id);
  // Extracts the feed items of the tab's current content and stores them
  // for the page feed; sets its last refresh.
  base::Error ExtractTabFeed(const base::Context& ctx, Event* source, const PagloomPage& page,
                             int64_t pd_id, int64_t feed_id, const std::string& host);
  // Whether the RSS extraction tab is connected.
  bool RssTabConnected() const;
  void SetRssTab(std::shared_ptr<PagloomTab> tab) { tab_rss_.store(std::move(tab)); }

  // ---- handlers ("Pagloom") ----
  void StartState(Event* e);
  void StartEnd(Event* e);
  bool PagloomExtractingRssEnter(Event* e);
  void PagloomExtractingRssState(Event* e);

  // Opens the render browser (OpeningBrowserRender, whose handler gives it
  // the extension's flags); once it is open (BrowserRenderOpened) and the
  // browser layer's extension bridge is ready, adds PagloomReady. A bridge
  // still not ready after its wait is ErrBrowser with "chrome extension not
  // connected: chrome extension not loaded".
  void PagloomStartState(Event* e);

  LARIMO_METHODS(Pagloom, LARIMO_METHOD(StartState), LARIMO_METHOD(StartEnd),
                 LARIMO_METHOD(PagloomExtractingRssEnter), LARIMO_METHOD(PagloomExtractingRssState),
                 LARIMO_METHOD(PagloomStartState))

  // The one lock every refresh of the Pagloom pages from outside their
  // machines holds, so that such refreshes never overlap.
  static std::mutex& UiRefreshMutex();

 private:
  // The request-forwarding record ("PagloomRequests").
  struct Requests {
    Pagloom* owner;
    void AnyState(Event* e);
    LARIMO_METHODS(Requests, LARIMO_METHOD(AnyState))
  };
  void DropPage(const std::string& id);
  // One pass of RSS extraction (the task of PagloomExtractingRss).
  void RunExtraction(const base::Context& ctx, const std::shared_ptr<Event>& source,
                     int64_t feed_id, bool force);

  Agent* agent_ = nullptr;  // owns this record through its browser layer
  Requests requests_{this};

  base::SharedCell<const std::string> theme_;
  std::atomic<bool> theme_synced_{false};

  mutable std::mutex pages_mu_;
  std::map<std::string, std::shared_ptr<PagloomPage>> pages_;  // guarded by pages_mu_
  std::set<int> free_numbers_;                                 // guarded by pages_mu_

  std::mutex gallery_mu_;
  std::shared_ptr<Gallery> gallery_;  // guarded by gallery_mu_

  base::SharedCell<PagloomTab> tab_rss_;

  mutable std::mutex http_mu_;
  std::unique_ptr<base::http::Server> server_;  // guarded by http_mu_
  std::string public_addr_;                     // guarded by http_mu_
};

}  // namespace bot::pagloom
