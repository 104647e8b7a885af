#include "bot/app_values.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/router.h"
#include "base/http/server.h"

namespace bot {
namespace app_values_test {

using json = nlohmann::json;

TEST(AppValues, GenerationUrl) { EXPECT_EQ(GenerationUrl(), "about:blank#ulvane-gen"); }

TEST(AppValues, PatternsMatchWhatTheyName) {
  struct Case {
    const re2::RE2& re;
    std::string_view text;
    bool matches;
    std::string captured;  // the first group, when the pattern has one
  };
  for (const Case& c : std::initializer_list<Case>{
           {WhiteSpaceRe(), "a b", true, ""},
           {WhiteSpaceRe(), "a\tb", true, ""},
           {WhiteSpaceRe(), "ab", false, ""},
           {WhiteSpaceBetweenTagsRe(), "<b>  \n <i>", true, ""},
           {WhiteSpaceBetweenTagsRe(), "<b>x <i>", false, ""},
           {FeedListRe(), R"(<outline text="r" xmlUrl="https://r.example/.rss"/>)", true,
            "https://r.example/.rss"},
           {FeedListRe(), R"(<outline xmlUrl='single'/>)", false, ""},
           {NoScriptRe(), "a<NOSCRIPT class=x>\n<img>\n</noscript>b", true, ""},
           {NoScriptRe(), "<noscripts>x</noscripts>", false, ""},
           {CssUrlRe(), "background: URL( 'img/a.png' )", true, "img/a.png"},
           {CssUrlRe(), "url(\"b.png\")", true, "b.png"},
           {CssUrlRe(), "url(c.png)", true, "c.png"},
           {CssImportRe(), "@IMPORT  \"theme.css\";", true, "@IMPORT  "},
           {CssImportRe(), "@import url(x.css);", false, ""},
           {LineBreakRe(), "a<BR>b", true, ""},
           {LineBreakRe(), "a<br />b", true, ""},
           {LineBreakRe(), "a<br/>b", true, ""},
           {LineBreakRe(), "a<bra>b", false, ""},
       }) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.re.ok()) << c.re.error();
    std::string group;
    bool matched = c.re.NumberOfCapturingGroups() > 0 ? re2::RE2::PartialMatch(c.text, c.re, &group)
                                                      : re2::RE2::PartialMatch(c.text, c.re);
    EXPECT_EQ(matched, c.matches);
    if (c.matches) {
      EXPECT_EQ(group, c.captured);
    }
  }
  std::string import_address;
  ASSERT_TRUE(re2::RE2::PartialMatch("@import 'a/b.css'", CssImportRe(), nullptr, &import_address));
  EXPECT_EQ(import_address, "a/b.css");
}

TEST(AppValuesBrowser, CssInitialValuesAreWhatABrowserComputes) {
  ASSERT_EQ(CssInitialValues().size(), 50u);
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "chromium is not installed";
  base::cdp::HeadlessChromium chromium;
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  std::unique_ptr<base::cdp::Conn> page = MUST(base::cdp::OpenPage(chromium, "about:blank"));
  json names = json::array();
  for (const auto& [name, value] : CssInitialValues()) names.push_back(name);
  std::string computed = MUST(base::cdp::Evaluate(
      base::Background(), *page,
      "(() => { const e = document.createElement('span'); document.body.appendChild(e);"
      " const s = getComputedStyle(e); const out = {};"
      " for (const n of " +
          names.dump() + ") out[n] = s.getPropertyValue(n); return out; })()"));
  json got = json::parse(computed);
  for (const auto& [name, value] : CssInitialValues()) {
    EXPECT_EQ(got.value(name, "?"), value) << name;
  }
}

// Pages under the source route and elsewhere, each with a stand-in for the
// live-page connection that keeps what is sent, the script twice (it must
// install once), and room to scroll.
class MirrorBridgeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(chromium_.ok()) << chromium_.error();
    router_.Handle("/", [](base::http::Request&) {
      std::string html =
          "<!doctype html><html><head><script>window.sent = [];"
          "window.quoma = {send: m => window.sent.push(m)};</script>" +
          std::string(MirrorBridgeScript()) + std::string(MirrorBridgeScript()) +
          "</head><body><a id=out href=\"/next?q=1\">out</a><a id=frag href=\"#top\">f</a>"
          "<a id=mail href=\"mailto:a@b.example\">m</a><div>x</div>"
          "<div><p>a</p><p id=deep><b id=bold>b</b></p></div>"
          "<div style=\"height:5000px\"></div></body></html>";
      base::http::Response response = base::http::Response::Text(200, html);
      response.headers.Set("Content-Type", "text/html");
      return response;
    });
    server_.emplace(MUST(base::http::Server::Start(router_.AsHandler(), {})));
  }

  std::unique_ptr<base::cdp::Conn> Open(const std::string& path) {
    return MUST(base::cdp::OpenPage(chromium_, server_->Url() + path));
  }
  static json Eval(base::cdp::Conn& page, const std::string& script) {
    return json::parse(MUST(base::cdp::Evaluate(base::Background(), page, script)));
  }
  // Clicks element `id` with `button` and answers whether the click was
  // stopped; the messages sent so far are in window.sent.
  static bool Click(base::cdp::Conn& page, const std::string& id, int button = 0,
                    const std::string& type = "click") {
    return Eval(page, "(() => { const ev = new MouseEvent('" + type +
                          "', {bubbles: true, cancelable: true, button: " + std::to_string(button) +
                          "}); document.getElementById('" + id +
                          "').dispatchEvent(ev); return ev.defaultPrevented; })()")
        .get<bool>();
  }

  base::cdp::HeadlessChromium chromium_;
  base::http::Router router_;
  std::optional<base::http::Server> server_;
};

TEST_F(MirrorBridgeBrowser, ForwardsLinksPathsAndHistoryOnASourcePage) {
  std::unique_ptr<base::cdp::Conn> page = Open("/tab/one");
  const std::string origin = server_->Url();
  EXPECT_TRUE(Click(*page, "out"));
  EXPECT_TRUE(Click(*page, "out", 1, "auxclick"));
  EXPECT_FALSE(Click(*page, "out", 2, "auxclick"));  // the right button is the page's
  EXPECT_TRUE(Click(*page, "bold"));                 // any other click: its path
  EXPECT_TRUE(Click(*page, "frag"));                 // a fragment link is just an element
  EXPECT_TRUE(Click(*page, "mail"));                 // and so is a mail link
  json sent = Eval(*page, "window.sent");
  json want = json::array({
      {{"type", "click"}, {"handler", "pagloom-page-fwd"}, {"data", origin + "/next?q=1"}},
      {{"type", "click"}, {"handler", "pagloom-page-fwd"}, {"data", origin + "/next?q=1"}},
      {{"type", "xclick"}, {"handler", "pagloom-page-fwd"}, {"data", "./div[2]/p[2]/b[1]"}},
      {{"type", "xclick"}, {"handler", "pagloom-page-fwd"}, {"data", "./a[2]"}},
      {{"type", "xclick"}, {"handler", "pagloom-page-fwd"}, {"data", "./a[3]"}},
  });
  EXPECT_EQ(sent, want) << sent.dump(1);
  // The body itself is ".".
  Eval(*page, "document.body.dispatchEvent(new MouseEvent('click', {bubbles: true}))");
  EXPECT_EQ(Eval(*page, "window.sent[window.sent.length - 1].data"), ".");

  // A history step is sent; the live update after it scrolls to the top.
  Eval(*page, "window.scrollTo(0, 2000); history.pushState({}, '', '/tab/two'); 1");
  Eval(*page,
       "new Promise(r => { addEventListener('popstate', () => r(1), {once: true});"
       " history.back(); })");
  EXPECT_EQ(
      Eval(*page, "window.sent[window.sent.length - 1]"),
      json({{"type", "history"}, {"handler", "pagloom-page-fwd"}, {"data", origin + "/tab/one"}}));
  EXPECT_GT(Eval(*page, "window.scrollY").get<double>(), 0);
  Eval(*page, "window.dispatchEvent(new CustomEvent('quoma:morph')); 1");
  EXPECT_EQ(Eval(*page, "window.scrollY").get<double>(), 0);
  // Only once per step.
  Eval(*page, "window.scrollTo(0, 2000); window.dispatchEvent(new CustomEvent('quoma:morph')); 1");
  EXPECT_GT(Eval(*page, "window.scrollY").get<double>(), 0);
}

TEST_F(MirrorBridgeBrowser, ElsewhereOnlyLinksAreForwarded) {
  std::unique_ptr<base::cdp::Conn> page = Open("/swap/one");
  EXPECT_TRUE(Click(*page, "out"));
  EXPECT_FALSE(Click(*page, "bold"));
  // A fragment link is followed by the page, a step in its history.
  EXPECT_FALSE(Click(*page, "frag"));
  EXPECT_EQ(Eval(*page, "window.sent.map(m => m.type)"), json::array({"click", "history"}));
  // No live-page connection: nothing is sent, and nothing breaks.
  Eval(*page, "delete window.quoma; 1");
  EXPECT_TRUE(Click(*page, "out"));
  EXPECT_EQ(Eval(*page, "window.sent.length"), 2);
}

}  // namespace app_values_test
}  // namespace bot
