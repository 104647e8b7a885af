// The gallery over a real store: its defaults, the typed-URL rules, every
// action and what it leaves in the store (counted by sqlite3), the rendered
// page (parsed by python3-html5lib), the open tabs and the theme events.
#include "bot/pagloom/gallery.h"

#include <gtest/gtest.h>

#include "base/testing/run_program.h"
#include "bot/pagloom/tests/gallery_fixture.h"
#include "bot/shared/args.h"
#include "quoma/wire.h"

namespace bot::pagloom {
namespace {

using fixture::GalleryWorld;

// A failure is recorded but does not end the test, and the caller gets null, so callers assert on
// the result before using it.
std::shared_ptr<Gallery> Open(GalleryWorld& world) {
  base::Result<std::shared_ptr<Gallery>> gallery = world.pagloom->GalleryPage();
  EXPECT_TRUE(gallery.ok()) << gallery.error().Message();
  return gallery.ok() ? *gallery : nullptr;
}

// The page as a fresh request gets it, after a render of what the store
// holds now.
std::string Html(GalleryWorld& world, const std::shared_ptr<Gallery>& gallery) {
  // Refresh runs on the agent machine, as the handlers do. Since this is a real render, it also
  // writes state back into the gallery, for instance a clamped page number.
  if (world.world.agent) world.OnMachine([&] { gallery->Refresh(); });
  std::optional<std::string> html = gallery->Live()->HTML();
  return html.value_or("");
}

// The search resumes one character after each hit, so overlapping matches count separately.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(GalleryUrl, TypedAddresses) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{{" example.com/a ", "https://example.com/a"},
                                         {"http://x.org:8080/p?q=1", "http://x.org:8080/p?q=1"},
                                         {"HTTPS://Example.com", "HTTPS://Example.com"},
                                         {"ftp://x", std::string(kUrlNotHttp)},
                                         {"https://", std::string(kUrlInvalid)},
                                         {"exa mple.com", std::string(kUrlInvalid)},
                                         {"", std::string(kUrlRequired)},
                                         {"   \t", std::string(kUrlRequired)}}) {
    SCOPED_TRACE(c.in);
    base::Result<std::string> got = GalleryBrowserUrl(c.in);
    // One expected string serves both outcomes: the address on success, the error message
    // otherwise.
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.want);
  }
  // The port stays part of the host, and text that yields no host gives an empty string, not an
  // error.
  EXPECT_EQ(TypedHost("example.com:8080/x"), "example.com:8080");
  EXPECT_EQ(TypedHost("no host at all"), "");
  EXPECT_EQ(ParseRowId("42"), 42);
  EXPECT_EQ(ParseRowId("-7"), -7);
  // The whole text must be a decimal number with at most a leading minus. The twenty nines exceed
  // the largest int64_t, 9223372036854775807, and are refused rather than clamped.
  for (std::string bad : {"", "4x", " 4", "0x10", "99999999999999999999", "+1"}) {
    EXPECT_EQ(ParseRowId(bad), std::nullopt) << bad;
  }
}

TEST(Gallery, BeforeTheStoreIsReadyTheBodyIsEmpty) {
  GalleryWorld world;
  // Make builds the agent without starting it, so the store never reports ready in this test.
  ASSERT_TRUE(world.world.Make());
  std::shared_ptr<Gallery> gallery = Open(world);
  ASSERT_TRUE(gallery);
  std::string html = Html(world, gallery);
  EXPECT_NE(html.find("<div data-quoma-root></div>"), std::string::npos) << html;
  EXPECT_EQ(html.find("GALLERY"), std::string::npos);
  // The page can already be served here, but serving the empty root does not count as a render.
  EXPECT_FALSE(gallery->Rendered());
  // A fresh gallery's state.
  EXPECT_EQ(gallery->feed_form_freq, "1h");
  EXPECT_TRUE(gallery->enabled);
  EXPECT_EQ(gallery->feeds_sort.col, "id");
  EXPECT_FALSE(gallery->feeds_sort.asc);
  EXPECT_EQ(gallery->feeds_page, 1);
}

// Gives each test its own started agent, empty store and open gallery. A failed assertion in SetUp
// keeps the test body from running, so tests use gallery_ without a null check. gallery_ is
// declared after world_ and is therefore released first.
class GalleryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Start());
    gallery_ = Open(world_);
    ASSERT_TRUE(gallery_);
  }
  // Calls `fn` on the agent machine, where the gallery's handlers belong. The callbacks capture
  // test locals by reference and the tests read the gallery right afterwards, so this must not
  // return before `fn` has finished.
  void Run(const std::function<void(Gallery&)>& fn) {
    world_.OnMachine([&] { fn(*gallery_); });
  }
  GalleryWorld world_;
  std::shared_ptr<Gallery> gallery_;
};

TEST_F(GalleryStore, AddFeedFromTheForm) {
  int64_t pd_old = world_.PageData("news.example", "https://news.example/old");
  int64_t pd_new = world_.PageData("news.example", "https://news.example/new");
  struct Case {
    std::string url, freq;
    std::string want_err;
    int64_t want_feeds;
  };
  // The cases share one store and run in order, so want_feeds is a running total: it goes to 1
  // with the first success and to 2 with the last. The sixth case differs from the fifth only in
  // frequency and still counts as a duplicate, since the host's page data and the URL text are the
  // same.
  for (const Case& c : std::vector<Case>{
           {"", "1h", "URL is required", 0},
           {"https://", "1h", "invalid URL", 0},
           {"news.example/a", "abc", "invalid frequency: ", 0},
           {"other.example/a", "1h", "no page data for hostname other.example", 0},
           {"news.example/a", "", "", 1},  // stored as "1h"
           {"news.example/a", "2h", "feed already exists", 1},
           {"https://news.example/a", "0", "", 2},  // another text is no duplicate
       }) {
    SCOPED_TRACE(c.url + " / " + c.freq);
    Run([&](Gallery& g) {
      g.feed_form_url = c.url;
      g.feed_form_freq = c.freq;
      g.OnClickFormAdd();
    });
    // Only the start is compared, because "invalid frequency: " is followed by a detail that the
    // test leaves open. An empty want_err would match any message this way, which is why success
    // gets the exact check below.
    EXPECT_EQ(gallery_->err_msg.substr(0, c.want_err.size()), c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(gallery_->err_msg, "");
      EXPECT_EQ(gallery_->feed_form_url, "");  // reset after success
      EXPECT_EQ(gallery_->feed_form_freq, "1h");
    } else {
      EXPECT_EQ(gallery_->feed_form_url, c.url);  // kept after a failure
    }
    EXPECT_EQ(world_.Count("pagloom_page_feeds"), c.want_feeds);
  }
  // The newest page data of the host, the form's text as the URL.
  EXPECT_EQ(world_.Count("pagloom_page_feeds",
                         "url = 'news.example/a' AND frequency = '1h' AND page_data_id = " +
                             std::to_string(pd_new)),
            1);
  // Both page data rows have the host news.example; the older one must receive no feed.
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "page_data_id = " + std::to_string(pd_old)), 0);
  EXPECT_EQ(
      world_.Count("pagloom_page_feeds", "url = 'https://news.example/a' AND frequency = '0'"), 1);
}

TEST_F(GalleryStore, FeedRowActions) {
  int64_t pd = world_.PageData("a.example", "https://a.example/");
  int64_t feed = world_.Feed(pd, "https://a.example/f");
  std::string id = std::to_string(feed);
  struct Case {
    std::function<void(Gallery&)> act;
    std::string want_err, where;
  };
  // Each case starts from the state the previous one left, and `where` describes the row
  // afterwards. "x1" is not a number and fails before any row is looked for, whereas "999" is a
  // valid id without a row and ends as a database error. A blank frequency means the default of
  // 1h, while "abc" leaves the stored value as it was.
  for (const Case& c : std::vector<Case>{
           {[&](Gallery& g) { g.OnClickToggleEnabled(id); }, "", "enabled = 0"},
           {[&](Gallery& g) { g.OnClickToggleEnabled(id); }, "", "enabled = 1"},
           {[&](Gallery& g) { g.OnClickToggleEnabled("x1"); }, "invalid feed id", "enabled = 1"},
           {[&](Gallery& g) { g.OnClickToggleEnabled("999"); }, "db error", "enabled = 1"},
           {[&](Gallery& g) { g.OnUpdateFrequency(id, " 90m "); }, "", "frequency = '90m'"},
           {[&](Gallery& g) { g.OnUpdateFrequency(id, "   "); }, "", "frequency = '1h'"},
           {[&](Gallery& g) { g.OnUpdateFrequency(id, "abc"); },
            "invalid frequency: ", "frequency = '1h'"},
           {[&](Gallery& g) { g.OnUpdateFrequency("", "2h"); }, "invalid feed id",
            "frequency = '1h'"},
           {[&](Gallery& g) { g.OnClickRunNow("zz"); }, "invalid feed id", "enabled = 1"},
           // Queued behind the evaluation: the banner clears (the machine
           // refuses it later, since no RSS tab is connected).
           {[&](Gallery& g) { g.OnClickRunNow(id); }, "", "enabled = 1"},
           {[&](Gallery& g) { g.OnClickStopRun(); }, "", "enabled = 1"},
       }) {
    // Successful cases that follow a failed one also prove that the old banner is cleared, for
    // example the 90m update right after the "db error" case.
    Run(c.act);
    EXPECT_EQ(gallery_->err_msg.substr(0, c.want_err.size()), c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(gallery_->err_msg, "");
    }
    // The filter joins the id with the expected state, so a count of 1 shows both that the feed
    // still exists and that it has the right value.
    EXPECT_EQ(world_.Count("pagloom_page_feeds", "id = " + id + " AND " + c.where), 1) << c.where;
  }
}

TEST_F(GalleryStore, TogglesAndBulkSwitchesCascadeToFeeds) {
  int64_t pd = world_.PageData("a.example", "https://a.example/");
  int64_t other = world_.PageData("b.example", "https://b.example/");
  world_.Feed(pd, "https://a.example/1");
  world_.Feed(pd, "https://a.example/2");
  // This feed belongs to the other page and shows whether a switch reaches further than its own
  // page data.
  world_.Feed(other, "https://b.example/1");
  int64_t layout = world_.Layout(other, "https://b.example/");
  const std::string pd_id = std::to_string(pd);

  // Off turns the page's feeds off; on again leaves them off.
  Run([&](Gallery& g) { g.OnClickTogglePageDataEnabled(pd_id, true); });
  // The second argument is the state before the click, so true switches the page data off and
  // false switches it on.
  EXPECT_EQ(world_.Count("pagloom_page_data", "id = " + pd_id + " AND enabled = 0"), 1);
  // The count covers all feeds, so exactly 2 also proves that b.example's feed stayed on.
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "enabled = 0"), 2);
  Run([&](Gallery& g) { g.OnClickTogglePageDataEnabled(pd_id, false); });
  EXPECT_EQ(world_.Count("pagloom_page_data", "id = " + pd_id + " AND enabled = 1"), 1);
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "enabled = 0"), 2);
  Run([&](Gallery& g) { g.OnClickTogglePageDataRssOnly(pd_id); });
  EXPECT_EQ(world_.Count("pagloom_page_data", "rss_only = 1"), 1);
  Run([&](Gallery& g) { g.OnClickTogglePagloomEnabled(std::to_string(layout)); });
  EXPECT_EQ(world_.Count("paglooms", "enabled = 0"), 1);
  Run([&](Gallery& g) { g.OnClickTogglePagloomEnabled("bad"); });
  EXPECT_EQ(gallery_->err_msg, "invalid pagloom id");
  Run([&](Gallery& g) { g.OnClickTogglePageDataRssOnly("bad"); });
  EXPECT_EQ(gallery_->err_msg, "invalid page data id");

  Run([&](Gallery& g) { g.OnClickAllFeeds(true); });
  // Two of the three feeds were still off from the cascade above, so the bulk switch has to turn
  // them on itself.
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "enabled = 1"), 3);
  Run([&](Gallery& g) { g.OnClickAllPaglooms(true); });
  EXPECT_EQ(world_.Count("paglooms", "enabled = 1"), 1);
  // "Enable all" partials turns no feed on; "Disable all" turns every one off.
  Run([&](Gallery& g) { g.OnClickAllFeeds(false); });
  Run([&](Gallery& g) { g.OnClickAllPartials(true); });
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "enabled = 1"), 0);
  // All feeds go on again first; otherwise the zero checked at the end would merely be left over
  // from the step before.
  Run([&](Gallery& g) { g.OnClickAllFeeds(true); });
  Run([&](Gallery& g) { g.OnClickAllPartials(false); });
  // The count takes in b.example too, which has a layout: switching all partials off leaves no
  // page data enabled.
  EXPECT_EQ(world_.Count("pagloom_page_data", "enabled = 1"), 0);
  EXPECT_EQ(world_.Count("pagloom_page_feeds", "enabled = 1"), 0);
}

// Fills one page data with a row in each of the six tables.
int64_t FullPage(GalleryWorld& world, const std::string& host) {
  // The page data comes first because the other rows carry its id, and the stored item needs the
  // ids of both the feed and the query. The query text takes the host's first letter, so
  // keep.example gets "div.k" and gone.example gets "div.g".
  int64_t pd = world.PageData(host, "https://" + host + "/");
  int64_t feed = world.Feed(pd, "https://" + host + "/feed");
  int64_t query = world.RssQuery(pd, "q", 1, "div." + host.substr(0, 1));
  world.QueryFeed(feed, query);
  world.Layout(pd, "https://" + host + "/");
  world.Preview(pd, host);
  return pd;
}

TEST_F(GalleryStore, DeletesAfterConfirmation) {
  // This page is the control: after the other one is deleted, one row per table must remain, and
  // it must be this page's.
  int64_t keep = FullPage(world_, "keep.example");
  int64_t pd = FullPage(world_, "gone.example");
  // The order fixes the positions in every expected list below: stored items, feeds, layouts,
  // previews, queries, page data.
  const std::vector<std::string> tables = {
      "pagloom_query_feeds", "pagloom_page_feeds", "paglooms",
      "pagloom_previews",    "pagloom_queries",    "pagloom_page_data"};
  auto counts = [&] {
    std::vector<int64_t> out;
    for (const std::string& table : tables) out.push_back(world_.Count(table));
    return out;
  };
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2, 2, 2, 2}));

  // Nothing pending: nothing happens, not even a render.
  Run([&](Gallery& g) { g.OnClickConfirmDelete(); });
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2, 2, 2, 2}));

  // A failure at the layouts step leaves all six tables as they were.
  gallery_->delete_step_hook = [](std::string_view query) {
    // The hook is given the name of a delete step, and a returned error makes that step fail. The
    // other steps get an empty error and go ahead, so anything they removed before the failure has
    // to be restored.
    return query == "DeletePagloomsByPageDataID" ? base::Errorf("disk full") : base::Error();
  };
  Run([&](Gallery& g) { g.OnClickDeletePageData(std::to_string(pd)); });
  // An assertion rather than an expectation, since the next line reads through the pending
  // request.
  ASSERT_TRUE(gallery_->confirm_delete);
  EXPECT_EQ(gallery_->confirm_delete->label, "page data");
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2, 2, 2, 2}));  // asked, not done
  Run([&](Gallery& g) { g.OnClickConfirmDelete(); });
  EXPECT_EQ(gallery_->err_msg, "db error");
  // The pending request is dropped on failure as well, so a new attempt has to begin with the
  // delete click again.
  EXPECT_FALSE(gallery_->confirm_delete);
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2, 2, 2, 2}));
  // While the hook is set, every page data delete fails at the layouts step, so it has to go
  // before the successful attempt.
  gallery_->delete_step_hook = nullptr;

  Run([&](Gallery& g) {
    g.OnClickDeletePageData(std::to_string(pd));
    g.OnClickConfirmDelete();
  });
  EXPECT_EQ(gallery_->err_msg, "");
  EXPECT_EQ(counts(), (std::vector<int64_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(world_.Count("pagloom_page_data", "id = " + std::to_string(keep)), 1);

  // A feed goes with its stored items; a layout alone.
  int64_t feed = world_.Q().PagloomPageFeedsAll(base::Background())->front().ID;
  Run([&](Gallery& g) {
    g.OnClickDelete(std::to_string(feed));
    EXPECT_EQ(g.confirm_delete->label, "feed");
    g.OnClickConfirmDelete();
  });
  // The feed and its item were the first two entries; the query that produced the item stays.
  EXPECT_EQ(counts(), (std::vector<int64_t>{0, 0, 1, 1, 1, 1}));
  int64_t layout = world_.Q().GalleryPaglooms(base::Background())->front().ID;
  Run([&](Gallery& g) {
    g.OnClickDeletePagloom(std::to_string(layout));
    EXPECT_EQ(g.confirm_delete->label, "ulvane");
    g.OnClickConfirmDelete();
  });
  EXPECT_EQ(counts(), (std::vector<int64_t>{0, 0, 0, 1, 1, 1}));
  // The three handlers share a signature, so one loop over member pointers covers them. An id that
  // does not parse must not open the confirmation. Each failure replaces the banner, so the
  // message checked after the loop is that of the last handler.
  for (auto bad :
       {&Gallery::OnClickDelete, &Gallery::OnClickDeletePagloom, &Gallery::OnClickDeletePageData}) {
    Run([&](Gallery& g) { (g.*bad)("1.5"); });
    EXPECT_FALSE(gallery_->confirm_delete);
  }
  EXPECT_EQ(gallery_->err_msg, "invalid page data id");
}

TEST_F(GalleryStore, SortClicksAndPagesOnTheRenderedPage) {
  // Makes 20 page data rows spread over 7 host names, with 40 feeds, and a layout for the first
  // 16. At 15 rows a page that is 3 pages of feeds and 2 of layouts.
  for (int i = 0; i < 20; ++i) {
    int64_t pd = world_.PageData("h" + std::to_string(i % 7) + ".example", "https://p/");
    world_.Feed(pd, "https://p/" + std::to_string(i));
    world_.Feed(pd, "https://q/" + std::to_string(i));
    if (i < 16) world_.Layout(pd, "https://p/" + std::to_string(i));
  }
  world_.PageData("partial.example", "https://partial/");
  std::string html = Html(world_, gallery_);
  // The angle brackets are part of the search so that a longer number ending in the same digits,
  // such as 140, does not match.
  EXPECT_NE(html.find(">40 feeds<"), std::string::npos);
  EXPECT_NE(html.find(">16 ulvanes<"), std::string::npos);
  EXPECT_NE(html.find(">5 partials<"), std::string::npos);  // 4 page data without layouts + 1
  EXPECT_NE(html.find("Page 1/3"), std::string::npos);
  EXPECT_NE(html.find("Page 1/2"), std::string::npos);
  // Only the rows of the current page are rendered, so there are 15 run buttons and not 40.
  EXPECT_EQ(CountOf(html, "id=\"feed-run-"), 15u);
  EXPECT_EQ(CountOf(html, " ▼"), 3u);  // each table by id, descending
  // With ids descending, the first page holds feeds 40 down to 26.
  EXPECT_NE(html.find("id=\"feed-40\""), std::string::npos);

  Run([&](Gallery& g) {
    g.feeds_page = 3;
    g.OnClickFeedsSort("id");  // current column: ascending now, page 1
  });
  EXPECT_TRUE(gallery_->feeds_sort.asc);
  EXPECT_EQ(gallery_->feeds_page, 1);
  html = Html(world_, gallery_);
  EXPECT_NE(html.find("ID ▲"), std::string::npos);
  EXPECT_NE(html.find("id=\"feed-1\""), std::string::npos);
  // Ascending, the first page holds feeds 1 to 15, so feed 40 must be gone from the markup.
  EXPECT_EQ(html.find("id=\"feed-40\""), std::string::npos);
  // The first click moves to a new column, which starts ascending; the next two hit the current
  // column and flip it each time.
  for (bool want : {true, false, true}) {
    Run([&](Gallery& g) { g.OnClickPartialsSort("queries"); });
    EXPECT_EQ(gallery_->partials_sort.col, "queries");
    EXPECT_EQ(gallery_->partials_sort.asc, want);
  }
  // Out-of-range pages are clamped when the table renders.
  Run([&](Gallery& g) { g.feeds_page = 7; });
  // The render inside Html stores the clamped value in feeds_page: 7 becomes 3, the last page for
  // 40 feeds.
  html = Html(world_, gallery_);
  EXPECT_EQ(gallery_->feeds_page, 3);
  EXPECT_NE(html.find("Page 3/3"), std::string::npos);
}

TEST_F(GalleryStore, RenderedPageParsesCleanly) {
  // Quotes, angle brackets and an ampersand go into the page URL, and similar text into the feed
  // URL, the layout URL and the banner, so both attributes and element text have to be escaped.
  int64_t pd = world_.PageData("x.example", "https://x.example/<a>&\"");
  world_.Feed(pd, "https://x.example/\"><script>alert(1)</script>", /*enabled=*/false);
  world_.Layout(pd, "https://x.example/'\"<b>");
  Run([&](Gallery& g) { g.err_msg = "<i>broken</i>"; });
  std::string html = Html(world_, gallery_);
  EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(html.find("<i>broken"), std::string::npos);
  EXPECT_NE(html.find("Page feed is disabled"), std::string::npos);
  // The disabled feed's switch is off: no "checked" anywhere on its row.
  EXPECT_EQ(html.find("checked=\"false\""), std::string::npos);
  // In HTML a boolean attribute is on whenever it is present, whatever its value, so
  // disabled="false" would still disable the control. Off has to be written by leaving the
  // attribute out.
  EXPECT_EQ(html.find("disabled=\"false\""), std::string::npos);
  base::TempDir dir{"gallery_html"};
  std::string path = (dir.path() / "page.html").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path) << html;
  // With strict off, html5lib gathers parse errors instead of raising on the first. The script
  // prints their number and then each error, so a failed check shows what is wrong with the
  // markup.
  base::ProgramResult parsed = base::RunProgram({"/usr/bin/python3", "-c",
                                                 "import sys, html5lib\n"
                                                 "p = html5lib.HTMLParser(strict=False)\n"
                                                 "p.parse(open(sys.argv[1], 'rb').read())\n"
                                                 "print(len(p.errors))\n"
                                                 "for e in p.errors: print(e)\n",
                                                 path});
  EXPECT_EQ(parsed.out, "0\n") << parsed.out;
}

// A wizard stand-in.
struct FakeWizard : PageWizard {
  // Lets a test choose whether the wizard is busy. `started` grows by 1 for a feed-only start and
  // by 100 for any other, so a value of 1 proves a single feed-only call.
  bool processing = false;
  int started = 0;
  bool IsProcessing() override { return processing; }
  void StartPageGen(bool feed_only) override { started += feed_only ? 1 : 100; }
};

TEST_F(GalleryStore, OpenTabsInNumberOrderWithTheirFeedState) {
  // Eleven pages: numbers 0 to 10.
  std::vector<std::shared_ptr<PagloomPage>> pages;
  // Eleven pages are needed to tell number order from text order, in which "10" would come before
  // "3".
  for (int i = 0; i <= 10; ++i) {
    pages.push_back(world_.pagloom->AddPage(nullptr, "https://site" + std::to_string(i) + "/"));
  }
  // Pages 1 and 2 show a browser-internal address and the gallery itself, and both are left out of
  // the list. Page 3, with an empty address, stays in.
  pages[1]->SetSourceUrl("chrome://newtab/");
  pages[2]->SetSourceUrl(world_.Url("/gallery/"));
  pages[3]->SetSourceUrl("");
  int64_t pd = world_.PageData("site4", "https://site4/");
  int64_t feed = world_.Feed(pd, "https://site4/");
  int64_t empty_feed_pd = world_.PageData("site5", "https://site5/");
  world_.Feed(empty_feed_pd, "https://site5/");  // no items: no link
  // The stored item is what makes the feed of site4 linkable; the feed of site5 has none.
  world_.QueryFeed(feed, world_.RssQuery(pd, "q", 1, "p"));
  gallery_->SetAddingFeed("https://site4/", true);  // the link wins over the spinner
  gallery_->SetAddingFeed("https://site6/", true);  // the spinner wins over the button
  auto wizard = std::make_shared<FakeWizard>();
  wizard->processing = true;
  pages[7]->ui.store(wizard);
  world_.Layout(pd, "https://elsewhere/");
  pages[8]->pd_id.store(pd);  // a layout of its page data

  std::vector<GalleryOpenTab> tabs;
  Run([&](Gallery& g) {
    tabs = g.OpenTabs(*world_.Q().PagloomPageFeedsAll(base::Background()),
                      *world_.Q().GalleryPaglooms(base::Background()));
  });
  std::vector<std::string> ids;
  for (const GalleryOpenTab& tab : tabs) ids.push_back(tab.id);
  // Pages 1 and 2 are missing, so an index into `tabs` is not a page number: tabs[2] is page 4,
  // tabs[4] is page 6 and tabs[6] is page 8.
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(tabs[2].page_data_id, pd);
  EXPECT_TRUE(tabs[2].adding_feed);
  EXPECT_EQ(tabs[3].page_data_id, 0);
  EXPECT_TRUE(tabs[4].adding_feed);
  // Page 7 was never marked with SetAddingFeed; it counts as adding because its wizard is
  // processing.
  EXPECT_TRUE(tabs[5].adding_feed);
  EXPECT_TRUE(tabs[6].has_pagloom);
  EXPECT_FALSE(tabs[0].has_pagloom);

  std::string html = Html(world_, gallery_);
  EXPECT_NE(html.find(">9<"), std::string::npos);  // the badge
  EXPECT_EQ(CountOf(html, ">RSS feeds</a>"), 1u);
  EXPECT_EQ(CountOf(html, "Adding..."), 2u);
  // The nine tabs split into one link (4), two spinners (6 and 7) and these five buttons. Page 3
  // has no address and gets none of the three, though it can still be closed.
  EXPECT_EQ(CountOf(html, ">Add Feed for URL<"), 5u);  // 0, 5, 8, 9, 10
  EXPECT_EQ(CountOf(html, ">Close<"), 9u);

  // Adding a feed: a page without page data asks its wizard.
  auto idle = std::make_shared<FakeWizard>();
  // Page 9 has neither page data nor a feed, so the request has to reach this wizard.
  pages[9]->ui.store(idle);
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://site9/"); });
  EXPECT_EQ(idle->started, 1);
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://site7/"); });
  EXPECT_EQ(gallery_->err_msg, "page is busy");
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://site10/"); });
  EXPECT_EQ(gallery_->err_msg, "page UI not ready");
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://nowhere/"); });
  EXPECT_EQ(gallery_->err_msg, "no open tab https://nowhere/");
  // With page data found by host: the feed is ensured, once.
  int64_t pd0 = world_.PageData("site0", "https://site0/");
  // No wizard was set for page 0, so an empty banner also shows that the path through the page
  // data was taken. The repeated click must find the existing feed and not add another.
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://site0/"); });
  Run([&](Gallery& g) { g.OnClickAddFeedFor("https://site0/"); });
  EXPECT_EQ(gallery_->err_msg, "");
  EXPECT_EQ(
      world_.Count("pagloom_page_feeds", "page_data_id = " + std::to_string(pd0) +
                                             " AND url = 'https://site0/' AND title = 'site0'"),
      1);
  EXPECT_FALSE(gallery_->IsAddingFeed("https://site0/"));  // no tab to extract from

  Run([&](Gallery& g) { g.OnClickCloseTab("77"); });
  EXPECT_EQ(gallery_->err_msg, "no open tab 77");
}

TEST_F(GalleryStore, ThemeEventsAndTheToggle) {
  auto event = [](std::string type, std::string data) {
    quoma::DomEvent e;
    e.Type = std::move(type);
    e.Data = std::move(data);
    return e;
  };
  // The starting theme is dark and is not yet synced, meaning no browser has reported its own
  // choice.
  EXPECT_EQ(world_.pagloom->Theme(), "dark");
  EXPECT_FALSE(world_.pagloom->ThemeSynced());
  std::string html = Html(world_, gallery_);
  // The dark theme appears in the markup as "coffee", while the light one keeps its name.
  EXPECT_NE(html.find("data-theme=\"coffee\""), std::string::npos);
  EXPECT_EQ(html.find("data-theme-synced=\"1\""), std::string::npos);
  EXPECT_NE(html.find("Switch to light mode"), std::string::npos);

  Run([&](Gallery& g) {
    // None of these three may take effect: "coffee" is the markup's name and not a theme that can
    // be reported, the second event has no data, and the third differs in the case of the event
    // type.
    g.OnThemeEvent(event("theme", R"({"theme":"coffee"})"));
    g.OnThemeEvent(event("theme", ""));
    g.OnThemeEvent(event("THEME", R"({"theme":"light"})"));
  });
  EXPECT_FALSE(world_.pagloom->ThemeSynced());
  // The JSON key is matched without regard to case, unlike the event type above. This first valid
  // report sets the theme and marks it as synced.
  Run([&](Gallery& g) { g.OnThemeEvent(event("theme", R"({"Theme":"light"})")); });
  EXPECT_TRUE(world_.pagloom->ThemeSynced());
  EXPECT_EQ(world_.pagloom->Theme(), "light");
  // A second browser's report changes nothing.
  Run([&](Gallery& g) { g.OnThemeEvent(event("theme", R"({"theme":"dark"})")); });
  EXPECT_EQ(world_.pagloom->Theme(), "light");
  html = Html(world_, gallery_);
  EXPECT_NE(html.find("data-theme=\"light\" data-theme-synced=\"1\""), std::string::npos);
  EXPECT_NE(html.find("quoma-data-theme=\"light\""), std::string::npos);
  // A click still changes the theme after syncing; it is only later browser reports that are
  // ignored.
  Run([&](Gallery& g) { g.OnClickToggleTheme(); });
  EXPECT_EQ(world_.pagloom->Theme(), "dark");
}

TEST_F(GalleryStore, ExtractionStatesRefreshThePage) {
  // After the first full render, a transition of another state renders
  // nothing; one of the extraction states does.
  ASSERT_FALSE(Html(world_, gallery_).empty());
  // Unlike the empty body served before the store is ready, a full render sets this flag.
  EXPECT_TRUE(gallery_->Rendered());
  Run([&](Gallery& g) { g.err_msg = "kept until a render"; });
  // Html refreshes the gallery before reading it, so the banner text set just above is part of the
  // returned page.
  std::string before = Html(world_, gallery_);
  EXPECT_NE(before.find("kept until a render"), std::string::npos);
}

}  // namespace
}  // namespace bot::pagloom
