// The client against a real browser: headless Chromium.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/websocket.h"

namespace base::cdp {
namespace browser_test {

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test body. The installed check comes first: without the program
// the constructor also ends with ok() false, and that must skip the test, not fail it.
#define REQUIRE_CHROMIUM(chromium)                                        \
  if (!HeadlessChromium::Installed()) GTEST_SKIP() << "chromium missing"; \
  ASSERT_TRUE((chromium).ok()) << (chromium).error()

// One page connection serves all the evaluations; the endpoint then handles the same tab by its
// id.
TEST(CdpBrowser, EvaluatesInAPage) {
  HeadlessChromium chromium;
  REQUIRE_CHROMIUM(chromium);
  Endpoint endpoint(chromium.Address());
  Result<VersionInfo> version = endpoint.Version(Background());
  ASSERT_TRUE(version.ok()) << version.error().Message();
  EXPECT_NE(version->Browser.find("Chrome"), std::string::npos) << version->Browser;
  // Two sources must agree on the browser's socket: the version query, and the line the browser
  // printed at startup.
  EXPECT_EQ(version->webSocketDebuggerUrl, chromium.BrowserUrl());

  Result<TargetInfo> tab = endpoint.NewTarget(Background(), "about:blank");
  ASSERT_TRUE(tab.ok()) << tab.error().Message();
  Result<std::unique_ptr<Conn>> page = Conn::Dial(Background(), tab->webSocketDebuggerUrl);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  struct Case {
    std::string_view expression, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1+1", "2"},
           {"'a' + \"\\u00e9\"", "\"aé\""},
           {"[1, {b: null}]", "[1,{\"b\":null}]"},
           {"undefined", "undefined"},
           {"null", "null"},
           {"NaN", "NaN"},
           {"Promise.resolve(40).then(x => x + 2)", "42"},
       }) {
    SCOPED_TRACE(c.expression);
    Result<std::string> value = Evaluate(Background(), **page, c.expression);
    ASSERT_TRUE(value.ok()) << value.error().Message();
    EXPECT_EQ(*value, c.want);
  }
  // An exception in the script and a method the browser does not know are different failures: the
  // first matches ErrEvaluate, the second ErrCallFailed.
  Result<std::string> thrown = Evaluate(Background(), **page, "throw new Error('boom')");
  ASSERT_FALSE(thrown.ok());
  EXPECT_TRUE(Is(thrown.error(), ErrEvaluate));
  EXPECT_NE(thrown.error().Message().find("boom"), std::string::npos);
  Result<std::string> unknown = (*page)->Call(Background(), "Nope.nothing");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(Is(unknown.error(), ErrCallFailed));

  // The new tab is listed, can be brought forward and closed.
  Result<std::vector<TargetInfo>> targets = endpoint.Targets(Background());
  ASSERT_TRUE(targets.ok());
  bool listed = false;
  // The browser may list other targets too, so the test looks for its own id and does not compare
  // the whole list.
  for (const TargetInfo& target : *targets) listed |= target.id == tab->id && target.type == "page";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(endpoint.ActivateTarget(Background(), tab->id).ok());
  EXPECT_TRUE(endpoint.CloseTarget(Background(), tab->id).ok());
  // An unknown id has to come back as an error, not pass as already closed.
  EXPECT_FALSE(endpoint.CloseTarget(Background(), "no-such-target").ok());
}

TEST(CdpBrowser, EventsOfAPage) {
  HeadlessChromium chromium;
  REQUIRE_CHROMIUM(chromium);
  Endpoint endpoint(chromium.Address());
  TargetInfo tab = *endpoint.NewTarget(Background(), "about:blank");
  std::unique_ptr<Conn> page = *Conn::Dial(Background(), tab.webSocketDebuggerUrl);
  // The stream exists before events are enabled and before the navigation, so the load event has a
  // queue to land in.
  std::shared_ptr<EventStream> loads = page->Subscribe({"Page.loadEventFired"});
  ASSERT_TRUE(page->Call(Background(), "Page.enable").ok());
  ASSERT_TRUE(page->Call(Background(), "Page.navigate",
                         R"({"url":"data:text/html,<title>t</title><p>hello</p>"})")
                  .ok());
  Result<Event> loaded = loads->Next(Background());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  // Event params are kept as raw JSON text, hence the plain search for the member's name.
  EXPECT_NE(loaded->params.find("timestamp"), std::string::npos);
  // Runs after the load event, when the paragraph is sure to be in the document.
  EXPECT_EQ(*Evaluate(Background(), *page, "document.querySelector('p').textContent"), "\"hello\"");
}

// Two calls overlap on one connection here: the hung one in its own thread, and the probes of the
// main thread.
TEST(CdpBrowser, ACallFailsAtOnceWhenItsTargetCloses) {
  HeadlessChromium chromium;
  REQUIRE_CHROMIUM(chromium);
  Endpoint endpoint(chromium.Address());
  TargetInfo tab = *endpoint.NewTarget(Background(), "about:blank");
  std::unique_ptr<Conn> page = *Conn::Dial(Background(), tab.webSocketDebuggerUrl);
  // A call that never finishes by itself: it marks the page, then waits on
  // a promise nobody resolves.
  Result<std::string> hung = Error::New("not run");
  // Set after hung is written. It ends the probing loop if the call returns early, which would
  // otherwise leave the loop waiting for a mark that may never come.
  std::atomic<bool> done{false};
  std::thread caller([&] {
    hung = Evaluate(Background(), *page, "window.started = true; new Promise(() => {})");
    done = true;
  });
  // Once the page is marked, the call is in flight.
  while (!done) {
    // A failed probe ends the loop as well; the assertions below then report what went wrong.
    Result<std::string> started = Evaluate(Background(), *page, "window.started === true");
    if (!started.ok() || *started == "true") break;
  }
  // The tab is closed through the endpoint, not through the page's connection, so the pending call
  // ends only because the connection notices that its target is gone.
  ASSERT_TRUE(endpoint.CloseTarget(Background(), tab.id).ok());
  caller.join();
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(Is(hung.error(), ErrTargetClosed)) << hung.error().Message();
  // Waiting here makes the next check one of a call on a closed connection, not a race with the
  // closing.
  page->Closed().Wait();
  EXPECT_TRUE(Is(page->Call(Background(), "Runtime.enable").error(), ErrTargetClosed));
}

TEST(CdpBrowser, NoPageOriginOpensTheDevToolsSocket) {
  // The flag our browsers start with (bot/desktop's default flags).
  HeadlessChromium chromium({"--remote-allow-origins=none"});
  REQUIRE_CHROMIUM(chromium);
  for (std::string_view origin :
       {"http://evil.example", "null", "http://127.0.0.1:8080", "chrome-extension://abc"}) {
    SCOPED_TRACE(origin);
    http::WebSocketOptions options;
    options.headers.Set("Origin", origin);
    // The browser checks the Origin header during the WebSocket handshake, so a refusal shows up
    // as a failed dial.
    EXPECT_FALSE(http::DialWebSocket(Background(), chromium.BrowserUrl(), options).ok());
  }
  // The list is read: its one entry opens the socket. No browser sends it,
  // since an origin is always a scheme and host, or "null".
  http::WebSocketOptions listed;
  listed.headers.Set("Origin", "none");
  EXPECT_TRUE(http::DialWebSocket(Background(), chromium.BrowserUrl(), listed).ok());
  // Without an Origin, as our client dials, it opens.
  Result<std::unique_ptr<Conn>> browser = Conn::Dial(Background(), chromium.BrowserUrl());
  ASSERT_TRUE(browser.ok()) << browser.error().Message();
  // A call that gets its answer shows that the socket works beyond the handshake.
  EXPECT_TRUE((*browser)->Call(Background(), "Browser.getVersion").ok());
}

}  // namespace browser_test
}  // namespace base::cdp
