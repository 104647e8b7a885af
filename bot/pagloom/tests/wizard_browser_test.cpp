// The wizard in headless Chromium (Selenium, wizard_browser_peer.py), with a
// followed page on its own machine and a store that holds two previews and
// one stored feed of two entries: "Template Form" is current and ULVANE
// works; the page machine entering GeneratingFeed (asked of this test over
// a control address) moves the steps without a reload; cancel; the feed
// card shows "2 items"; "Delete All" behind the modal leaves no previews
// (counted by sqlite3). A followed tab of the user's browser keeps its own
// page until the wizard is asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/router.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "bot/pagloom/tests/wizard_fixture.h"
#include "vantic/shared/atom.h"

namespace bot::pagloom {
namespace {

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
  site.Handle("GET /a", [](base::http::Request&) {
    base::http::Response page = base::http::Response::Text(
        200,
        "<!DOCTYPE html><html><head><title>Mine</title></head><body><p>mine</p></body></html>");
    page.headers.Set("Content-Type", "text/html; charset=utf-8");
    return page;
  });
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

}  // namespace
}  // namespace bot::pagloom
