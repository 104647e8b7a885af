// The feed index page over a real store, asked by curl and parsed by
// python3-html5lib.
#include "bot/pagloom/rss_page_index.h"

#include <gtest/gtest.h>

#include "base/testing/run_program.h"
#include "bot/pagloom/tests/gallery_fixture.h"

namespace bot::pagloom {
namespace {

using fixture::GalleryWorld;

// A status of 0 means no usable answer: either curl's output had no newline to split at, or curl
// got no response and printed 000 as the code.
struct Curl {
  int status = 0;
  std::string body;
};
Curl Get(const std::string& url) {
  // The body goes to standard output, and -w adds a newline and the status code after it. Without
  // -f, curl prints the bodies of error answers too, which the 400 and 404 cases compare.
  base::ProgramResult got =
      base::RunProgram({"curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20", url});
  Curl out;
  // The last newline is the one -w added, so a body that ends in a newline keeps its own. For
  // "page data not found\n\n404" the body is "page data not found\n" and the status 404.
  size_t cut = got.out.rfind('\n');
  if (cut == std::string::npos) return out;
  out.body = got.out.substr(0, cut);
  out.status = std::atoi(got.out.c_str() + cut + 1);
  return out;
}

// html5lib's parse errors of a document, one per line; empty when clean.
std::string Html5Errors(const std::string& html) {
  base::TempDir dir{"rss_index_html"};
  std::string path = (dir.path() / "page.html").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before python3 opens it.
  std::ofstream(path) << html;
  return base::RunProgram({"/usr/bin/python3", "-c",
                           "import sys, html5lib\n"
                           "p = html5lib.HTMLParser(strict=False)\n"
                           "p.parse(open(sys.argv[1], 'rb').read())\n"
                           "print('\\n'.join(str(e) for e in p.errors))\n",
                           path})
      .out;
}

TEST(RssPageIndex, StatusesBodiesAndLinks) {
  GalleryWorld world;
  ASSERT_TRUE(world.Start());
  // Page 1 is padding so that the page under test gets a later id.
  for (int i = 0; i < 11; ++i) world.PageData("pad" + std::to_string(i), "https://pad/");
  int64_t pd = world.PageData("news.example", "https://news.example/a?b=<c>");
  // The eleven pads take ids 1 to 11. The paths and the link checks below spell out 12, so the
  // test stops here if ids are given out differently.
  ASSERT_EQ(pd, 12);
  int64_t off = world.PageData("off.example", "https://off.example/");
  int64_t feed = world.Feed(pd, "https://news.example/a");
  int64_t disabled_feed = world.Feed(pd, "https://news.example/old", /*enabled=*/false);
  // The scores 9, 5 and 5 give both an order and a tie. Gone has 7 and would stand second if it
  // were listed.
  int64_t top = world.RssQuery(pd, "Top Stories", 9, "div.top > a");
  int64_t tie_a = world.RssQuery(pd, "Alpha", 5, "ul li");
  world.RssQuery(pd, "Beta & Co", 5, "ol li");  // listed, but no stored items
  int64_t gone = world.RssQuery(pd, "Gone", 7, "p.gone", /*with_return=*/false);
  // Only this id is kept, because the link on the page and the Atom address are built from the
  // query feed's id, not the query's.
  int64_t qf = world.QueryFeed(feed, top);
  world.QueryFeed(feed, tie_a);
  world.QueryFeed(disabled_feed, gone);  // only in a disabled feed: not listed

  struct Case {
    std::string path;
    int status;
    std::string body;  // whole body for errors, a part for pages
  };
  // The count of 3 is Top Stories, Alpha and Beta & Co. A further path segment after the id is
  // accepted, a sign is not. The twenty-digit number is beyond the int64 range and must give 400
  // rather than wrap to some other id. An id that is well formed but has no row gives 404.
  for (const Case& c : std::vector<Case>{
           {"/rss/page/12", 200, "3 feeds"},
           {"/rss/page/12/x", 200, "3 feeds"},
           {"/rss/page/", 400, "invalid page data id\n"},
           {"/rss/page/x", 400, "invalid page data id\n"},
           {"/rss/page/+12", 400, "invalid page data id\n"},
           {"/rss/page/99999999999999999999", 400, "invalid page data id\n"},
           {"/rss/page/" + std::to_string(off + 1000), 404, "page data not found\n"},
       }) {
    SCOPED_TRACE(c.path);
    Curl got = Get(world.Url(c.path));
    EXPECT_EQ(got.status, c.status);
    if (c.status == 200) {
      EXPECT_NE(got.body.find(c.body), std::string::npos);
    } else {
      // Errors are compared whole, with their final newline, which Get leaves in place.
      EXPECT_EQ(got.body, c.body);
    }
  }
  // A disabled page data must answer exactly as an id that does not exist.
  MUST(world.Q().TogglePagloomPageDataEnabled(base::Background(), off));
  Curl disabled = Get(world.Url("/rss/page/" + std::to_string(off)));
  EXPECT_EQ(disabled.status, 404);
  EXPECT_EQ(disabled.body, "page data not found\n");

  Curl page = Get(world.Url("/rss/page/12"));
  // Python's print ends with a newline even when there are no errors to join, so a lone newline is
  // the good result. If the script itself failed, the output would be empty and this would fail
  // too.
  EXPECT_EQ(Html5Errors(page.body), "\n");
  // Rows by score, ties by query id; every text escaped.
  size_t at_top = page.body.find("Top Stories"), at_alpha = page.body.find(">Alpha<"),
         at_beta = page.body.find("Beta &amp; Co");
  // Alpha was added before Beta & Co, so its lower id puts it first among the two scores of 5.
  EXPECT_LT(at_top, at_alpha);
  EXPECT_LT(at_alpha, at_beta);
  EXPECT_EQ(page.body.find(">Gone<"), std::string::npos);
  EXPECT_NE(page.body.find("because &lt;Top Stories&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("div.top &gt; a"), std::string::npos);
  EXPECT_NE(page.body.find("https://news.example/a?b=&lt;c&gt;"), std::string::npos);
  // The part after # is a readable file name, with "Top Stories" turned into "top-stories".
  // Clients do not send a fragment to the server, so the id alone selects the document, as the
  // request for the Atom document below shows.
  std::string link = world.Url("/rss/" + std::to_string(qf)) + "#_news.example-" +
                     std::to_string(qf) + "-top-stories.xml";
  EXPECT_NE(page.body.find("href=\"" + link + "\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("[no feed]"), std::string::npos);
  EXPECT_NE(page.body.find("data-theme=\"coffee\""), std::string::npos);
  EXPECT_NE(page.body.find(world.Url("/deps/ulvane-daisyui.css")), std::string::npos);

  // The linked Atom document, and the page in the light theme.
  Curl atom = Get(world.Url("/rss/" + std::to_string(qf)));
  EXPECT_EQ(atom.status, 200);
  EXPECT_EQ(atom.body, "<feed/>");
  // The toggle must show in the next request, with the server still running.
  world.pagloom->ThemeToggle();
  EXPECT_NE(Get(world.Url("/rss/page/12")).body.find("data-theme=\"light\""), std::string::npos);
}

TEST(RssPageIndex, NoFeedCapableQueriesAndForeignHosts) {
  GalleryWorld world;
  ASSERT_TRUE(world.Start());
  // A page data without queries is still a page: it answers 200 with an empty list, not 404.
  int64_t pd = world.PageData("quiet.example", "https://quiet.example/");
  Curl page = Get(world.Url("/rss/page/" + std::to_string(pd)));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("0 feeds"), std::string::npos);
  EXPECT_NE(page.body.find("No generated query feeds."), std::string::npos);
  // A page served under another name (DNS rebinding) is refused.
  base::ProgramResult foreign =
      base::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                        "Host: evil.example", world.Url("/rss/page/" + std::to_string(pd))});
  EXPECT_EQ(foreign.out, "403");
  // The style sheets.
  for (std::string name :
       {"daisyui@5.css", "ulvane-daisyui.css", "themes.css", "ulvane-tailwind.css"}) {
    SCOPED_TRACE(name);
    Curl css = Get(world.Url("/deps/" + name));
    EXPECT_EQ(css.status, 200);
    // The size check tells a real style sheet from an empty or stub answer.
    EXPECT_GT(css.body.size(), 1000u);
  }
  // Two names lead to the same sheet.
  EXPECT_EQ(Get(world.Url("/deps/daisyui@5.css")).body,
            Get(world.Url("/deps/ulvane-daisyui.css")).body);
  EXPECT_EQ(Get(world.Url("/deps/nope.css")).status, 404);
}

}  // namespace
}  // namespace bot::pagloom
