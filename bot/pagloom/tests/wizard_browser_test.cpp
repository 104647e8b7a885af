// The wizard in headless Chromium (Selenium, wizard_browser_peer.py), with a
// followed page on its own machine and a store that holds two previews and
// one stored feed of two entries: "Template Form" is current and ULVANE
// works; the page machine entering GeneratingFeed (asked of this test over
// a control address) moves the steps without a reload; cancel; the feed
// card shows "2 items"; "Delete All" behind the modal leaves no previews
// (counted by sqlite3). A followed tab of the user's browser keeps its own
// page until the wizard is asked for, and only a started page's tab gets
// it. A start loads its template in a real template tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/router.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/tests/wizard_fixture.h"
#include "bot/shared/args.h"
#include "morvex/pkg/machine/args.h"
#include "vantic/shared/atom.h"

namespace bot::pagloom {
namespace {

// A served HTML document of that title and body.
base::http::Response HtmlDocument(const std::string& title, const std::string& body) {
  base::http::Response page =
      base::http::Response::Text(200, "<!DOCTYPE html><html><head><title>" + title +
                                          "</title></head><body>" + body + "</body></html>");
  page.headers.Set("Content-Type", "text/html; charset=utf-8");
  return page;
}

TEST(WizardBrowser, ChromiumFollowsTheStepsAndDeletesPreviews) {
  fixture::WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  int64_t pd = world.PageData("news.example", "https://news.example/");
  int64_t query = world.RssQuery(pd, "Latest posts", 5, "main article");
  int64_t feed = world.Feed(pd, "https://news.example/a");
  world.QueryFeed(feed, query,
                  vantic::shared::GenerateAtomFeed(
                      {{"1", "First", "Ann", "https://news.example/1", "2026-05-01T10:00:00Z", ""},
                       {"2", "Second", "", "", "", ""}},
                      "Feed", ""));
  world.Preview(pd, "news.example");
  world.Preview(world.PageData("alpha.example", "https://alpha.example/"), "alpha.example");
  world.page->pd_id.store(pd);

  // The peer's way to move the page machine.
  base::http::Router control;
  control.Handle("GET /generating-feed", [&world](base::http::Request&) {
    world.Add(states::PagloomPageStates.GeneratingFeed);
    return base::http::Response::Text(200, "ok\n");
  });
  base::http::Server server = MUST(base::http::Server::Start(control.AsHandler()));

  base::ProgramResult got = base::RunProgram(
      {"/usr/bin/python3", base::SourceFileDir(__FILE__, "bot") + "/wizard_browser_peer.py",
       world.Url("/ui/page-0/"), "http://127.0.0.1:" + std::to_string(server.Port()),
       world.world.StorePath().string()},
      {.stderr_to = base::StderrTo::kCapture});
  server.Close();
  EXPECT_EQ(got.out, "ok\n") << got.out << got.err;
  if (std::getenv("WIZARD_PEER_VERBOSE") != nullptr) std::fprintf(stderr, "%s", got.err.c_str());
}

// A tab of the user's browser that the engine follows keeps its own page
// while nothing asks for the wizard; once matching ends without a layout,
// the wizard's frame replaces the document and the address bar shows the
// source page's address.
TEST(WizardBrowser, AFollowedTabKeepsItsPageUntilTheWizardIsAskedFor) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::http::Router site;
  site.Handle("GET /a", [](base::http::Request&) { return HtmlDocument("Mine", "<p>mine</p>"); });
  base::http::Server server = MUST(base::http::Server::Start(site.AsHandler()));
  std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  std::unique_ptr<base::cdp::Conn> tab = MUST(base::cdp::OpenPage(chromium, origin + "/a"));
  auto shown = [&tab](std::string_view expression) {
    return MUST(base::cdp::Evaluate(base::Background(), *tab, expression));
  };

  fixture::WizardWorld world;
  ASSERT_TRUE(world.StartFollowing(std::make_shared<base::cdp::Endpoint>(chromium.Address())));
  EXPECT_EQ(world.page->SourceUrl(), origin + "/a");
  ASSERT_NE(world.page->mirror_tab.load(), nullptr);
  world.Settle();
  EXPECT_FALSE(world.PageMach().Any1(states::PagloomPageGroups.UiWizard));
  EXPECT_EQ(shown("document.title + ' ' + !!document.getElementById('ulvane-ui')"),
            "\"Mine false\"");

  // The source page moved on by script; then matching finds no layout.
  world.page->SetSourceUrl(origin + "/b");
  base::Signal visible = world.PageMach().When1(states::PagloomPageStates.UiWizardVisible);
  world.Add(states::PagloomPageStates.NotMatched);
  ASSERT_TRUE(vantic::fixture::WaitSignal(visible));
  EXPECT_EQ(shown("document.title"), "\"Ulvane Wizard\"");
  EXPECT_EQ(shown("document.getElementById('ulvane-ui').src"),
            "\"" + world.Url("/ui/page-0/") + "\"");
  EXPECT_EQ(shown("location.href"), "\"" + origin + "/b\"");
  server.Close();
}

// Of two followed tabs, only the one whose wizard started a generation gets
// the wizard's frame, once matching has ended; the other keeps its page.
TEST(WizardBrowser, OnlyTheStartedPagesTabGetsTheWizard) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::http::Router site;
  for (std::string name : {"a", "b"}) {
    site.Handle("GET /" + name, [name](base::http::Request&) {
      return HtmlDocument("Mine " + name, "<p>mine</p>");
    });
  }
  base::http::Server server = MUST(base::http::Server::Start(site.AsHandler()));
  std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  std::unique_ptr<base::cdp::Conn> tab_a = MUST(base::cdp::OpenPage(chromium, origin + "/a"));
  std::unique_ptr<base::cdp::Conn> tab_b = MUST(base::cdp::OpenPage(chromium, origin + "/b"));
  auto title = [](base::cdp::Conn& tab) {
    return MUST(base::cdp::Evaluate(base::Background(), tab, "document.title"));
  };

  fixture::WizardWorld world;
  ASSERT_TRUE(world.StartFollowing(std::make_shared<base::cdp::Endpoint>(chromium.Address())));
  std::shared_ptr<PagloomPage> a = world.pagloom->PageByUrl(origin + "/a");
  std::shared_ptr<PagloomPage> b = world.pagloom->PageByUrl(origin + "/b");
  ASSERT_TRUE(a && b);
  for (const auto& page : {a, b}) ASSERT_TRUE(world.Started(page)) << page->mach->String();

  auto& ui_a = static_cast<PagloomWizard&>(*a->ui.load());
  base::Signal visible = a->mach->When1(states::PagloomPageStates.UiWizardVisible);
  EXPECT_EQ(ui_a.Start(/*feed_only=*/true), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(visible)) << a->mach->String();
  EXPECT_TRUE(a->mach->Is1(states::PagloomPageStates.NotMatched));
  EXPECT_EQ(title(*tab_a), "\"Ulvane Wizard\"");
  EXPECT_EQ(MUST(base::cdp::Evaluate(base::Background(), *tab_a,
                                     "document.getElementById('ulvane-ui').src")),
            "\"" + world.Url("/ui/" + a->id + "/") + "\"");
  EXPECT_EQ(title(*tab_b), "\"Mine b\"");
  EXPECT_FALSE(b->mach->Any1(states::PagloomPageGroups.UiWizard));
  EXPECT_FALSE(b->mach->Any1(states::PagloomPageGroups.MatchPage));
  server.Close();
}

// Once the wizard is up in a followed tab, the user moving the tab to
// another page takes it down: the page's address follows the tab, and the
// wizard forgets the last run. The wizard's own frame is no new page.
TEST(WizardBrowser, MovingTheTabOnTakesTheWizardDownAndTheAddressFollows) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::http::Router site;
  for (std::string name : {"a", "b"}) {
    site.Handle("GET /" + name, [name](base::http::Request&) {
      return HtmlDocument("Mine " + name, "<p>mine</p>");
    });
  }
  base::http::Server server = MUST(base::http::Server::Start(site.AsHandler()));
  std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  std::unique_ptr<base::cdp::Conn> tab = MUST(base::cdp::OpenPage(chromium, origin + "/a"));

  fixture::WizardWorld world;
  ASSERT_TRUE(world.StartFollowing(std::make_shared<base::cdp::Endpoint>(chromium.Address())));
  morvex::machine::Machine& page = world.PageMach();
  const auto& ss = states::PagloomPageStates;
  std::shared_ptr<Gallery> gallery = MUST(world.pagloom->GalleryPage());
  auto listed = [&] { return gallery->Live()->HTML().value_or(""); };
  EXPECT_NE(listed().find(origin + "/a"), std::string::npos);
  base::Signal visible = page.When1(ss.UiWizardVisible);
  world.OnPage([&] { world.Ui().OnTemplUrlChange("https://t.example/x"); });
  EXPECT_EQ(world.Ui().Start(/*feed_only=*/true), WizardStart::kStarted);
  ASSERT_TRUE(vantic::fixture::WaitSignal(visible)) << page.String();
  uint64_t contents = page.Tick(ss.EventSourceDomContent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a content event would be in
  world.Settle();
  EXPECT_TRUE(page.Is1(ss.UiWizardVisible));
  EXPECT_EQ(page.Tick(ss.EventSourceDomContent), contents);
  EXPECT_NE(world.page->MatchNote(), "");

  base::Signal moved = page.WhenNextActive(ss.EventSourceDomContent);
  MUST(tab->Call(base::Background(), "Page.navigate", "{\"url\":\"" + origin + "/b\"}"));
  ASSERT_TRUE(vantic::fixture::WaitSignal(moved));
  world.Settle();
  EXPECT_EQ(world.page->SourceUrl(), origin + "/b");
  EXPECT_FALSE(page.Any1(states::PagloomPageGroups.UiWizard)) << page.String();
  EXPECT_EQ(MUST(base::cdp::Evaluate(base::Background(), *tab, "document.title")), "\"Mine b\"");
  EXPECT_EQ(world.page->MatchNote(), "");
  EXPECT_EQ(world.Ui().TemplUrl(), "");
  EXPECT_FALSE(world.Ui().FeedOnly());
  // The gallery's open tabs show the new address without being asked to.
  bool relisted = false;
  for (int i = 0; i < 400 && !relisted; ++i) {
    relisted = listed().find(origin + "/b") != std::string::npos;
    if (!relisted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(relisted);
  server.Close();
}

// Keeps the addresses of the template tab's content events.
struct TemplateContentSeen {
  std::mutex mu;
  std::vector<std::string> urls;  // guarded by mu
  void EventTemplateDomContentState(morvex::machine::Event* e) {
    auto [args, ok] = morvex::machine::ParseArgsCheck<shared::APagloomEventDomContent>(e->args);
    std::lock_guard lock(mu);
    urls.push_back(ok ? args->Url : "(no args)");
  }
  std::vector<std::string> Urls() {
    std::lock_guard lock(mu);
    return urls;
  }
  LARIMO_METHODS(TemplateContentSeen, LARIMO_METHOD(EventTemplateDomContentState))
};

// A page whose machine is disposed (its tab closed from the gallery, or
// showing one of the server's pages) closes the three generation tabs it
// opened in the render browser; nothing else would close them.
TEST(WizardBrowser, ADisposedPageClosesItsGenerationTabs) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  fixture::WizardWorld world;
  ASSERT_TRUE(world.Start("https://news.example/a"));
  ASSERT_FALSE(world.page->OpenGenTabs(base::Background(), chromium.Address()));
  std::vector<std::string> opened;
  for (const auto* cell :
       {&world.page->template_tab, &world.page->preview_tab, &world.page->render_tab}) {
    std::shared_ptr<PagloomTab> tab = cell->load();
    ASSERT_NE(tab, nullptr);
    opened.push_back(tab->target_id);
  }
  base::cdp::Endpoint endpoint(chromium.Address());
  auto still_open = [&] {
    size_t open = 0;
    for (const base::cdp::TargetInfo& t : MUST(endpoint.Targets(base::Background()))) {
      open += std::count(opened.begin(), opened.end(), t.id);
    }
    return open;
  };
  ASSERT_EQ(still_open(), 3u);

  world.page->mach->Dispose();
  ASSERT_TRUE(vantic::fixture::WaitSignal(world.page->mach->WhenDisposed()));
  for (int i = 0; i < 200 && still_open() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(still_open(), 0u);
  EXPECT_EQ(world.page->template_tab.load(), nullptr);
}

// A start with a template address loads it in a real template tab and
// goes on to matching once the tab tells its document's content is there
// (not at the end of the start's time); the same template is not loaded
// twice, and one the browser cannot load is a page error without matching
// that also forgets the template shown before.
TEST(WizardBrowser, AStartLoadsTheTemplateInItsTabBeforeMatching) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  std::atomic<int> hits{0};
  base::http::Router site;
  site.Handle("GET /template", [&hits](base::http::Request&) {
    ++hits;
    return HtmlDocument("Template", "<main id=\"tpl\">layout</main>");
  });
  base::http::Server server = MUST(base::http::Server::Start(site.AsHandler()));
  std::string templ = "http://127.0.0.1:" + std::to_string(server.Port()) + "/template";
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  std::string browser = chromium.Address();

  fixture::WizardWorld world;
  // Longer than the waits of this test: a missed content event fails it.
  world.world.cfg->Pagloom.Timeout = std::chrono::seconds(60);
  ASSERT_TRUE(world.Start("https://news.example/a", [browser](PagloomPage& p) {
    p.ensure_gen_tabs_hook = [page = &p, browser](const base::Context& ctx) {
      return page->OpenGenTabs(ctx, browser);
    };
  }));
  morvex::machine::Machine& page = world.PageMach();
  PagloomWizard& ui = world.Ui();
  TemplateContentSeen seen;
  ASSERT_TRUE(page.HandlersBind(morvex::machine::HandlerRecord(&seen)).ok());
  auto start_and_wait = [&](std::string_view state) {
    for (int i = 0; i < 400 && ui.Starting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    base::Signal reached = page.WhenNextActive(state);
    EXPECT_EQ(ui.Start(false), WizardStart::kStarted);
    EXPECT_TRUE(vantic::fixture::WaitSignal(reached)) << state << " " << page.String();
    world.Settle();
  };

  world.OnPage([&] { ui.OnTemplUrlChange(templ); });
  start_and_wait(states::PagloomPageStates.NotMatched);
  EXPECT_EQ(world.page->TemplateUrl(), templ);
  EXPECT_TRUE(world.page->template_loaded.load());
  std::shared_ptr<PagloomTab> tab = world.page->template_tab.load();
  ASSERT_NE(tab, nullptr);
  base::Result<std::string> shown = tab->Html(base::Background());
  ASSERT_TRUE(shown.ok()) << shown.error().Message();
  EXPECT_NE(shown->find("<main id=\"tpl\">layout</main>"), std::string::npos) << *shown;
  EXPECT_EQ(seen.Urls(), std::vector<std::string>{templ});
  EXPECT_EQ(hits.load(), 1);

  // The same template again: the tab is not navigated.
  start_and_wait(states::PagloomPageStates.NotMatched);
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(seen.Urls().size(), 1u);
  EXPECT_EQ(world.page->template_tab.load(), tab);  // still connected: not reopened

  // Nothing listens at port 1.
  uint64_t matching = page.Tick(states::PagloomPageStates.Matching);
  world.OnPage([&] { ui.OnTemplUrlChange("http://127.0.0.1:1/template"); });
  start_and_wait(states::PagloomPageStates.ErrPage);
  EXPECT_EQ(page.Tick(states::PagloomPageStates.Matching), matching);
  EXPECT_FALSE(world.page->template_loaded.load());
  EXPECT_EQ(world.page->TemplateUrl(), templ);

  // Back to the first template: loaded again, since the tab showed another.
  world.OnPage([&] { ui.OnTemplUrlChange(templ); });
  start_and_wait(states::PagloomPageStates.NotMatched);
  EXPECT_EQ(hits.load(), 2);
  EXPECT_TRUE(world.page->template_loaded.load());
  server.Close();
}

}  // namespace
}  // namespace bot::pagloom
