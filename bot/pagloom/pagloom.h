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
#include <functional>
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
struct TargetInfo;
}  // namespace base::cdp

namespace quoma {
class PageBase;
}

namespace bot {
class Agent;
struct ConfigPagloom;
}  // namespace bot

namespace bot::pagloom {

class Gallery;
class Pagloom;

// Wrapped by the failures of the tab feed.
inline const base::Error& ErrNoSourceUrl = base::Error::Sentinel("page has no source URL");
inline const base::Error& ErrNoSourceTab = base::Error::Sentinel("source tab is not available");

// What the engine and the gallery ask of a page's wizard: whether the page
// is generating, starting a generation (feed only or whole), showing it in
// the page's tab, resetting it, refreshing it from off the page machine,
// and its HTTP handler.
class PageWizard {
 public:
  virtual ~PageWizard() = default;
  virtual bool IsProcessing() = 0;
  virtual void StartPageGen(bool feed_only) = 0;
  virtual base::Error Show(const base::Context&) { return {}; }
  virtual void Reset() {}
  // Re-renders through an evaluation on the page machine and waits for it;
  // never on that machine. The caller holds Pagloom::UiRefreshMutex().
  virtual void RefreshOffMachine() {}
  virtual base::http::Handler Handler() { return {}; }
};

// A page's mirror: the live copy of its source page that the engine serves.
// Showing the wizard refreshes its live page.
class PageMirror {
 public:
  virtual ~PageMirror() = default;
  // The mirror's live page; null while it has none.
  virtual std::shared_ptr<quoma::PageBase> Live() = 0;
};

// The token counts of one page's LLM work; written by the generation's
// tasks, read by renders.
struct PromptUsageSum {
  std::atomic<int32_t> TokensIn{0};        // new input tokens
  std::atomic<int32_t> TokensInCached{0};  // cached input tokens
  std::atomic<int32_t> TokensOut{0};       // output tokens
};

// A browser tab the engine follows: its DevTools target and, once attached,
// its client.
struct PagloomTab {
  std::string target_id;
  std::shared_ptr<base::cdp::Endpoint> browser;  // the browser the target lives in
  base::SharedCell<base::cdp::Conn> client;      // empty until attached

  std::atomic<int> scroll_top{0};  // the last recorded scroll, px

  bool Connected() const { return client.load() != nullptr; }
  // Closes the target in the browser unless `keep_target` (errors passed
  // over), then the client, which is forgotten.
  void Close(const base::Context& ctx, bool keep_target);

  // ---- page_tab.cpp ----
  // Dials the target's DevTools client unless connected.
  base::Error Attach(const base::Context& ctx);
  // Starts the navigation to `url`; a navigation the browser refuses (a
  // network error) fails.
  base::Error Navigate(const base::Context& ctx, std::string_view url);
  // Calls `on_content` with the main frame's address once for each
  // document the tab navigates to from now on, when its DOM content is
  // there, on a thread of its own, until `ctx` ends or the tab's client
  // closes. Fails when the tab is not attached.
  base::Error WatchDomContent(const base::Context& ctx,
                              std::function<void(const std::string& url)> on_content);
  // Patches the current document to `html` (title, head and body).
  base::Error ReplacePageDiff(const base::Context& ctx, std::string_view html);
  // Replaces the whole document, scrolled to the top when `scroll_reset`,
  // else to the last recorded scroll.
  base::Error ReplacePage(const base::Context& ctx, std::string_view html, bool scroll_reset);
  // Makes the tab's address bar show `url` without loading it; fails for
  // an address of another origin than the tab's document.
  base::Error SyncAddressBar(const base::Context& ctx, std::string_view url);
  // Navigates to `url` and waits for the new document's load event; a
  // navigation the browser refuses (a network error) fails.
  base::Error Load(const base::Context& ctx, std::string_view url);
  // The current document's markup, from its root element.
  base::Result<std::string> Html(const base::Context& ctx);
};

// What matching found in the store for a page's address.
struct PageMatch {
  int64_t pd_id = 0;         // the page data of the address's host; 0 when none
  bool stored_feed = false;  // that page data holds feed items stored for this address
  std::string note;          // the outcome, as the wizard tells it
};

// One followed page of the user's browser, with its machine (made by
// Pagloom::NewPage) and the tabs of its generation.
struct PagloomPage {
  std::string id;  // "page-<n>", also the machine's id
  std::shared_ptr<morvex::machine::Machine> mach;
  std::weak_ptr<Pagloom> lg;                  // the engine owns its pages
  std::shared_ptr<PagloomTab> source_tab;     // the watched tab, set before start
  base::SharedCell<PagloomTab> mirror_tab;    // the tab the user sees for this page
  base::SharedCell<PagloomTab> template_tab;  // the three generation tabs,
  base::SharedCell<PagloomTab> preview_tab;   // opened by EnsureGenTabs and
  base::SharedCell<PagloomTab> render_tab;    // closed with the machine
  std::atomic<int64_t> pd_id{0};              // matched page data, 0 when none
  std::atomic<bool> template_loaded{false};   // the template tab shows TemplateUrl()
  std::atomic<bool> rss_only{false};          // the generation wants the feed only
  PromptUsageSum gen_usage;                   // of the running generation
  base::SharedCell<PageWizard> ui;
  base::SharedCell<PageMirror> mirror;  // none until the page has one

  std::string SourceUrl() const;
  void SetSourceUrl(std::string url);
  std::string Favicon() const;
  void SetFavicon(std::string url);
  std::string TemplateUrl() const;
  void SetTemplateUrl(std::string url);
  std::string RenderLastHtml() const;
  void SetRenderLastHtml(std::string html);
  // The outcome of the last matching, for the wizard; empty while matching
  // and before the first.
  std::string MatchNote() const;
  void SetMatchNote(std::string note);

  // Matches `url` against the store (page_matching.cpp): the enabled page
  // data of its host (the row made for exactly this address first, else
  // the newest), and whether that page data holds feed items stored for
  // this address. Tests replace it with `match_hook`.
  base::Result<PageMatch> MatchStored(const base::Context& ctx, const std::string& url);
  std::function<base::Result<PageMatch>(const base::Context&, const std::string& url)> match_hook;

  // Makes sure the template, preview and render tabs exist; tests replace
  // it. Unset, the tabs open in the render browser, which needs the
  // extension's bridge (ErrExtNotConnected without it).
  std::function<base::Error(const base::Context&)> ensure_gen_tabs_hook;
  base::Error EnsureGenTabs(const base::Context& ctx);
  // For tests: runs in the handler of the source's content event, before
  // it resets the page.
  std::function<void()> content_event_hook;
  // Opens each of the three tabs that is missing or closed in the browser
  // at `browser_addr`, attached; a new template tab is watched, its
  // documents' content events becoming EventTemplateDomContent
  // (page_machine.cpp).
  base::Error OpenGenTabs(const base::Context& ctx, const std::string& browser_addr);

 private:
  mutable std::mutex mu_;
  std::string source_url_;        // guarded by mu_
  std::string favicon_;           // guarded by mu_
  std::string template_url_;      // guarded by mu_
  std::string render_last_html_;  // guarded by mu_
  std::string match_note_;        // guarded by mu_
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

// The user's browser is asked for its tabs this often while Pagloom is ready.
inline constexpr std::chrono::seconds kTabPollInterval{2};

// Each refresh of one page feed gets this long.
inline constexpr std::chrono::seconds kFeedRefreshTimeout{10};
// Closing the generation tabs of a page whose machine was disposed may take
// this long.
inline constexpr std::chrono::seconds kGenTabCloseTimeout{5};
// How long the agent's disposal waits for its page machines to end (inside
// the program's stop deadline).
inline constexpr std::chrono::milliseconds kPageEndTimeout{1000};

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
  // Registers a followed page with a machine of its own, named by the
  // page's id, and starts it (page_machine.cpp): the start-up attaches and
  // watches the source tab (the mirror tab), makes the wizard, then the
  // source content counts as loaded; the tab keeps its page until a
  // matching the user started ends. `prepare` runs on the page before its
  // machine starts (tabs, hooks).
  base::Result<std::shared_ptr<PagloomPage>> NewPage(
      std::string source_url, std::shared_ptr<PagloomTab> source_tab = nullptr,
      const std::function<void(PagloomPage&)>& prepare = {});
  // The page whose machine (and page) id is `id`, or null.
  std::shared_ptr<PagloomPage> PageById(std::string_view id) const;
  // Follows every new page tab of `targets` (a tab of the user's browser
  // `browser`) and stops following tabs that now show one of this
  // server's pages, and those of `browser` it no longer lists (closed)
  // (page_registry.cpp).
  void SyncTabs(const std::vector<base::cdp::TargetInfo>& targets,
                const std::shared_ptr<base::cdp::Endpoint>& browser);
  // Whether `url` is blank or one of this server's own pages.
  bool IsPagloomAppUrl(std::string_view url) const;
  // The DevTools endpoint of the user's browser at `addr`: the same one for
  // as long as the address stays, so every pass of the registry (also after
  // PagloomReady ended and came again) reads the tabs of the browser its
  // pages were followed in.
  std::shared_ptr<base::cdp::Endpoint> UserBrowser(const std::string& addr);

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
  // "/ui/<page id>/...": the page's wizard, or "404 page not found".
  void ServeWizard(base::http::Request& request, base::http::Responder responder);
  // Refreshes the gallery if there is one. From the agent machine (a
  // handler or an evaluation) it renders at once; from anywhere else it
  // posts the render to the machine and returns.
  void RefreshGallery();
  // The gallery, then every live wizard page, on a thread of its own
  // (under UiRefreshMutex()); returns at once.
  void RefreshUis();

  // ---- feeds ----
  // The id of the page feed of `page`'s source URL under the page data
  // `pd_id` (inserted with the data's host as title, "1h", enabled, when
  // missing) and that host name.
  base::Result<std::pair<int64_t, std::string>> EnsureTabFeed(const base::Context& ctx,
                                                              const PagloomPage& page,
                                                              int64_t pd_id);
  // Extracts the feed items of the source tab's current content and stores
  // them for the page feed; sets its last refresh (tab_feed.cpp). Each
  // enabled content query of the page data with an extraction and a feed
  // script selects its part of the document, its extraction script
  // (`extract()`) makes the structured data of that part and its feed
  // script (`feed(input)`) the feed items of that data; the items of each
  // query that yields some are stored as an Atom document for the page feed
  // and that query (replacing the last one) and uploaded when an upload
  // command is configured. A query whose script or items fail is logged
  // ("tab feed func", "tab feed parse") and passed over.
  base::Error ExtractTabFeed(const base::Context& ctx, Event* source, const PagloomPage& page,
                             int64_t pd_id, int64_t feed_id, const std::string& host);
  // The refresh of one page feed (of the page data `pd_id`) that RSS
  // extraction makes: loads the feed's address `url` in the RSS tab and
  // stores what the page data's queries extract there, as ExtractTabFeed
  // does for a source tab.
  base::Error RefreshFeed(const base::Context& ctx, int64_t feed_id, int64_t pd_id,
                          const std::string& url);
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
  // Lists the user browser's tabs every kTabPollInterval (SyncTabs) until
  // PagloomReady ends.
  void PagloomReadyState(Event* e);

  LARIMO_METHODS(Pagloom, LARIMO_METHOD(StartState), LARIMO_METHOD(StartEnd),
                 LARIMO_METHOD(PagloomExtractingRssEnter), LARIMO_METHOD(PagloomExtractingRssState),
                 LARIMO_METHOD(PagloomStartState), LARIMO_METHOD(PagloomReadyState))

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
  // Disposes every page machine and waits (up to kPageEndTimeout, or until
  // `ctx` ends) for each to be gone: their last renders read the agent.
  void EndPages(const base::Context& ctx);
  // "page-<n>" with the lowest free number; the caller holds pages_mu_ and
  // registers the id (or hands its number back).
  std::string NextPageIdLocked();
  void ReleasePageIdLocked(const std::string& id);
  // One pass of RSS extraction (the task of PagloomExtractingRss).
  void RunExtraction(const base::Context& ctx, const std::shared_ptr<Event>& source,
                     int64_t feed_id, bool force);
  // ---- tab_feed.cpp ----
  // What ExtractTabFeed does, for the document shown in `tab` at `url`.
  base::Error StoreTabFeed(const base::Context& ctx, PagloomTab& tab, const std::string& url,
                           int64_t pd_id, int64_t feed_id, const std::string& host);
  // Runs the configured upload command for one stored feed document.
  base::Error UploadFeed(const base::Context& ctx, const std::string& file_name,
                         const std::string& content);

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
  std::mutex user_browser_mu_;
  std::string user_browser_addr_;                      // guarded by user_browser_mu_
  std::shared_ptr<base::cdp::Endpoint> user_browser_;  // guarded by user_browser_mu_
  // A RefreshUis thread is posted and has not started yet.
  std::atomic<bool> uis_refresh_posted_{false};

  mutable std::mutex http_mu_;
  std::unique_ptr<base::http::Server> server_;  // guarded by http_mu_
  std::string public_addr_;                     // guarded by http_mu_
};

}  // namespace bot::pagloom
