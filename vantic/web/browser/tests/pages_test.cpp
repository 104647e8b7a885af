/*
 * Checks the dashboard and the agent page at several depths: plain helper functions, pages over a
 * fake model, pages mounted on a local server, raw WebSocket tabs, and a browser driven by Python
 * scripts. A typical test sets data on the model, causes a redraw with a state transition or
 * Refresh, and looks for fragments in the page's HTML. What the pages send back travels as states
 * added to the machine, where the fixture's recorder keeps the arguments for comparison. Component
 * fields and the mounted tree belong to the machine, so tests mostly reach them through
 * EvalPatiently. Waits on a state take their signal before the action that triggers it.
 */
#include "vantic/web/browser/pages.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/http/client.h"
#include "base/http/websocket.h"
#include "base/signal/signal.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "vantic/web/browser/sanitize.h"
#include "vantic/web/browser/tests/pages_fixture.h"

namespace vantic::web::browser {
namespace {

using testing::FakeModel;
using testing::PagesServer;
namespace mm = morvex::machine;
// Upper bound for waits on signals. A passing test goes on as soon as the signal closes, so the
// length costs time only when something fails.
constexpr std::chrono::seconds kWait{10};

// Plain substring search with no parsing, so callers put markup into the part to pin a whole text:
// ">Go<" matches an element showing exactly Go, while "Go" alone could match anywhere in the page.
bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A page without HTML fails the test here but yields an empty string, so the caller runs on.
// Checks that something is absent would pass on that empty string; the failure recorded here is
// what keeps the test red.
std::string Html(const std::shared_ptr<quoma::PageBase>& page) {
  std::optional<std::string> html = page->HTML();
  EXPECT_TRUE(html.has_value());
  return html.value_or("");
}

TEST(AgentPages, BarStateClampsAndCaps) {
  struct Case {
    int64_t value, total;
    std::string width, caption;
  };
  // The width is a whole percentage, rounded to nearest and held within 0 to 100: 2 of 3 is 66.7
  // and gives 67%, 15 of 10 gives 100%. The caption raises negative numbers to 0 but keeps a value
  // above its total, as in "15 / 10". With a total of zero or less both numbers show as 0, so
  // nothing is divided by zero.
  for (const Case& c : std::initializer_list<Case>{{3, 0, "0%", "0 / 0"},
                                                   {3, -1, "0%", "0 / 0"},
                                                   {-2, 10, "0%", "0 / 10"},
                                                   {15, 10, "100%", "15 / 10"},
                                                   {1, 3, "33%", "1 / 3"},
                                                   {2, 3, "67%", "2 / 3"},
                                                   {3, 4, "75%", "3 / 4"},
                                                   {7, 14, "50%", "7 / 14"}}) {
    SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.total));
    EXPECT_EQ(BarState(c.value, c.total), std::make_pair(c.width, c.caption));
  }
}

TEST(AgentPages, MountAtTheRootAndUnderAgentWithARedirect) {
  // An empty prefix and a lone slash must both end up as the empty prefix. A slash kept as it is
  // would double up once a path such as "/agent" is appended to it.
  for (std::string dash_prefix : {"", "/"}) {
    SCOPED_TRACE("dash prefix '" + dash_prefix + "'");
    auto model = std::make_shared<FakeModel>();
    model->Mach()->Add1(states::AgentBaseStates.Start);
    auto pages = MUST(NewPages(base::Background(), model, dash_prefix, "", {}));
    EXPECT_EQ(pages->DashPrefix(), "");
    EXPECT_EQ(pages->AgentPrefix(), "/agent");
    base::http::Router router;
    pages->Mount(router);
    base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
    base::http::Client client;
    base::http::Response dash = MUST(client.Get(base::Background(), server.Url() + "/"));
    EXPECT_EQ(dash.status, 200);
    EXPECT_TRUE(Has(dash.body, "Active Requests"));
    base::http::Response agent = MUST(client.Get(base::Background(), server.Url() + "/agent/"));
    EXPECT_EQ(agent.status, 200);
    EXPECT_TRUE(Has(agent.body, "Type your message here..."));
    EXPECT_TRUE(
        Has(agent.body, "<body class=\"bg-base-300 h-screen w-screen overflow-hidden p-4\""));
    // The client hands back the 301 itself instead of following it, so the target can be checked.
    // The slash matters because a browser resolves relative addresses against the last directory
    // of the path.
    base::http::Response bare = MUST(client.Get(base::Background(), server.Url() + "/agent"));
    EXPECT_EQ(bare.status, 301);
    EXPECT_EQ(bare.headers.Value("Location"), "/agent/");
    server.Close();
    pages->Dispose();
    // The test binds no handlers of its own to this machine, so whatever remains after Dispose
    // would come from the pages. The model outlives them, and a binding left behind would still be
    // called for pages that are gone.
    EXPECT_EQ(model->Mach()->Handlers().size(), 0u) << "bindings left after Dispose";
  }
}

TEST(AgentPages, DebounceDefaultsTo100Ms) {
  struct Case {
    std::chrono::nanoseconds given, want;
  };
  // Zero and negative durations both stand for the default, which is why other tests can pass {}
  // as the last argument. A positive value is kept as given: 30 ms stays 30 ms.
  for (const Case& c : std::initializer_list<Case>{
           {std::chrono::nanoseconds(0), std::chrono::milliseconds(100)},
           {std::chrono::milliseconds(-5), std::chrono::milliseconds(100)},
           {std::chrono::milliseconds(30), std::chrono::milliseconds(30)}}) {
    auto model = std::make_shared<FakeModel>();
    auto pages = MUST(NewPages(base::Background(), model, "", "/a", c.given));
    EXPECT_EQ(pages->Debounce(), c.want);
    EXPECT_EQ(pages->AgentPrefix(), "/a");
    pages->Dispose();
  }
}

// A dashboard that counts its renders.
struct CountingDash : Dashboard {
  using Dashboard::Dashboard;
  // Atomic so that the test's thread can read the count whichever thread the render ran on.
  std::atomic<int> renders{0};
  weft::app::UIPtr Render() override {
    ++renders;
    return Dashboard::Render();
  }
  LARIMO_METHODS(CountingDash, LARIMO_INHERIT(Dashboard))
};

TEST(AgentPages, HeartbeatTransitionsNeverRedraw) {
  auto model = std::make_shared<FakeModel>();
  model->Mach()->Add1(states::AgentBaseStates.Start);
  auto dash = std::make_shared<CountingDash>(model);
  auto agent = std::make_shared<AgentUI>(model);
  auto pages = MUST(NewPagesCustom(base::Background(), model, dash, agent, "", "", {}));
  struct Step {
    std::string name;
    mm::S add, remove;
    bool redraws;
  };
  // The steps build on each other. A heartbeat suppresses the redraw even when Requesting arrives
  // in the same transition. RequestingAI is left active by the third step because the fourth needs
  // it there to remove; swapping the two would leave the removal with nothing to change.
  for (const Step& s : std::initializer_list<Step>{
           {"heartbeat with another state",
            {states::AgentBaseStates.Heartbeat, states::AgentBaseStates.Requesting},
            {},
            false},
           {"healthcheck", {states::AgentBaseStates.Healthcheck}, {}, false},
           {"another state", {states::AgentBaseStates.RequestingAI}, {}, true},
           {"a removal", {}, {states::AgentBaseStates.RequestingAI}, true},
       }) {
    SCOPED_TRACE(s.name);
    int before = dash->renders.load();
    mm::Result r = s.add.empty() ? model->Mach()->Remove(s.remove) : model->Mach()->Add(s.add);
    ASSERT_EQ(r, mm::Result::kExecuted);
    // The count is compared as soon as the mutation returns, with no wait, so a redraw is expected
    // to have rendered by then. Only growth is checked, not how many renders a transition takes.
    EXPECT_EQ(dash->renders.load() > before, s.redraws);
    // Takes the heartbeat and healthcheck states off again, so the next step starts without them.
    // The next round loads its own count first, so a render caused by this removal is not held
    // against any step.
    if (!s.add.empty() && !s.redraws) model->Mach()->Remove(s.add);
  }
  pages->Dispose();
}

TEST(AgentPages, ShellEscapesTheLabelAndLoadsTheAssets) {
  auto model = std::make_shared<FakeModel>();
  model->cfg().Agent.Label = "Tom & <Jerry>";
  // The second argument is added to the body's classes after bg-base-300, which gives "bg-base-300
  // x y" below. The call returns a function that wraps a page's markup in the full document.
  std::string doc = HtmlPage(model, "x y")("<div>body</div>");
  EXPECT_TRUE(Has(doc, "<title>Tom &amp; &lt;Jerry&gt;</title>"));
  EXPECT_TRUE(doc.starts_with("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"vscode\""));
  for (std::string_view asset : {"/web/assets/deps/flyonui.css", "/web/assets/deps/tailwind.css",
                                 "/web/assets/deps/chart.js", "/web/assets/deps/utils.js",
                                 "/web/assets/deps/flyonui.js", "clockmojiInit", "quoma:morph",
                                 "<body class=\"bg-base-300 x y\">", "--color-base-100: #1e1e1e"}) {
    EXPECT_TRUE(Has(doc, asset)) << asset;
  }
  // The tree's paths start with "web/" while the page asks for "/web/assets/...". The fixture
  // bridges the two: it strips "/web" from the request and serves the tree's "web" folder, so a
  // name found here is one the browser can load there.
  std::shared_ptr<const base::http::FileTree> web = WebAssets();
  for (std::string_view file :
       {"flyonui.css", "flyonui.js", "tailwind.css", "chart.js", "utils.js"}) {
    std::optional<std::string_view> bytes = web->Find("web/assets/deps/" + std::string(file));
    ASSERT_TRUE(bytes) << file;
    // A low bar that catches an empty or placeholder asset without tying the test to a file's real
    // size.
    EXPECT_GT(bytes->size(), 100u) << file;
  }
  // The utility CSS was made from our class names, the vscode colours among them.
  EXPECT_TRUE(Has(std::string(*web->Find("web/assets/deps/tailwind.css")), "grid-cols-10"));
}

TEST(DashboardPage, BadgeAndFormFollowTheConfigurationStates) {
  struct Case {
    mm::S active;
    std::string badge;
    bool form;
  };
  // ConfigValid decides first: with it the badge says connected and the form stays away, even
  // while Exception is active. Without it, Exception brings up the form, and ErrAI changes the
  // badge from connecting to an error.
  for (const Case& c : std::initializer_list<Case>{
           {{}, "AI Connecting...", false},
           {{states::AgentBaseStates.ConfigValid}, "AI Connected", false},
           {{states::AgentBaseStates.ConfigValid, states::AgentBaseStates.Exception},
            "AI Connected",
            false},
           {{states::AgentBaseStates.Exception}, "AI Connecting...", true},
           {{states::AgentBaseStates.ErrAI, states::AgentBaseStates.Exception},
            "AI Config Error",
            true},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.active));
    PagesServer server;
    if (!c.active.empty()) server.model->Mach()->Add(c.active);
    std::string html = Html(server.pages->Dashboard);
    EXPECT_TRUE(Has(html, ">" + c.badge + "<")) << html;
    EXPECT_EQ(Has(html, "API key is required"), c.form);
    // Compares with the machine rather than with the case, because the schema has the last word on
    // which states are active after the Add.
    EXPECT_EQ(Has(html, ">Exception<"),
              server.model->Mach()->Is1(states::AgentBaseStates.Exception));
  }
}

TEST(DashboardPage, ConfigArgsPerBackend) {
  struct Case {
    std::string backend, key;
    bool record;
    size_t openai, gemini;
    std::string model, url, api;
    int retries;
  };
  // An empty key or an unknown backend gives no record at all. For openai and gemini the URL and
  // model passed in are ignored and left empty; deepseek takes both from constants; openai-compat
  // is the one that uses what the caller typed. Both deepseek and openai-compat are stored in the
  // OpenAI list.
  for (const Case& c : std::initializer_list<Case>{
           {"openai", "k", true, 1, 0, "", "", "openai", 3},
           {"gemini", "k", true, 0, 1, "", "", "gemini", 3},
           {"deepseek", "k", true, 1, 0, std::string(kDeepSeekModel), std::string(kDeepSeekURL), "",
            0},
           {"openai-compat", "k", true, 1, 0, "m", "http://u", "", 0},
           {"openai", "", false, 0, 0, "", "", "", 0},
           {"other", "k", false, 0, 0, "", "", "", 0},
       }) {
    SCOPED_TRACE(c.backend + " key '" + c.key + "'");
    std::shared_ptr<shared::AConfigUpdate> args = ConfigArgs(c.backend, c.key, "http://u", "m");
    ASSERT_EQ(args != nullptr, c.record);
    if (!args) continue;
    ASSERT_EQ(args->ConfigAI->OpenAI.size(), c.openai);
    ASSERT_EQ(args->ConfigAI->Gemini.size(), c.gemini);
    // The two lists hold different types with a common base, so the casts let one set of checks
    // serve both. Index 0 is valid because the sizes were asserted above, and every case with a
    // record has exactly one entry in one of the lists.
    const shared::ConfigAICommon& entry =
        c.openai ? static_cast<const shared::ConfigAICommon&>(args->ConfigAI->OpenAI[0])
                 : static_cast<const shared::ConfigAICommon&>(args->ConfigAI->Gemini[0]);
    EXPECT_EQ(entry.Key, "k");
    EXPECT_EQ(entry.Model, c.model);
    EXPECT_EQ(entry.URL, c.url);
    EXPECT_EQ(entry.API, c.api);
    EXPECT_EQ(entry.Retries, c.retries);
    // The retry count and the fallback time go together: 3 retries come with one hour, no retries
    // with zero.
    EXPECT_EQ(entry.FallbackTimeout, c.retries ? std::chrono::nanoseconds(std::chrono::hours(1))
                                               : std::chrono::nanoseconds(0));
  }
}

TEST(DashboardPage, SubmitSendsTheKeyOnceAndNeverRendersIt) {
  PagesServer server;
  server.model->Mach()->Add1(states::AgentBaseStates.Exception);
  std::shared_ptr<Dashboard> dash = server.pages->Dashboard->Compo();
  // An empty key sends nothing.
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*server.model->Mach(), "test",
                                                      [&] { dash->SubmitConfig(); }));
  std::string secret = "sk-test-secret-123";
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*server.model->Mach(), "test",
                                                      [&] { dash->FormKey = secret; }));
  // Rendered while the component still holds the key, the moment at which a form that echoed its
  // value would leak it into the HTML sent to tabs.
  EXPECT_FALSE(Has(Html(server.pages->Dashboard), secret));
  // Taken before the submit, so that the one activation it waits for cannot pass unnoticed.
  base::Signal updated = server.model->Mach()->WhenTicks(states::AgentBaseStates.ConfigUpdate, 1);
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*server.model->Mach(), "test",
                                                      [&] { dash->SubmitConfig(); }));
  ASSERT_TRUE(updated.WaitFor(kWait));
  std::lock_guard lock(server.recorder.mu);
  // Exactly one record also proves that the earlier submit with an empty key sent nothing; the
  // test does not check that separately.
  ASSERT_EQ(server.recorder.configs.size(), 1u);
  const shared::ConfigAIOpenAI& entry = server.recorder.configs[0]->OpenAI.at(0);
  EXPECT_EQ(entry.Key, secret);
  EXPECT_EQ(entry.Retries, 3);
  EXPECT_EQ(entry.FallbackTimeout, std::chrono::hours(1));
  EXPECT_EQ(entry.API, "openai");
  EXPECT_EQ(entry.Model, "");
  std::string after = Html(server.pages->Dashboard);
  EXPECT_FALSE(Has(after, secret));
  // The counter is 1 after two submits, so the empty one did not raise it. Its change goes out
  // with the page, while the key itself is cleared on the component.
  EXPECT_TRUE(Has(after, "data-reset=\"1\""));
  EXPECT_TRUE(dash->FormKey.empty());
}

TEST(DashboardPage, MetricsSplashAndFooter) {
  PagesServer server;
  mm::Machine& mach = *server.model->Mach();
  // 7 AI requests in flight: 7 activations of RequestingAI, none finished.
  for (int i = 0; i < 7; ++i) {
    mach.Add1(states::AgentBaseStates.RequestingAI);
    mach.Remove1(states::AgentBaseStates.RequestingAI);
  }
  // The splash is compared with this address. A link to it is shown as "Dashboard", and one to its
  // /agent path as "Agent UI"; a foreign link such as the x.example one keeps its address as the
  // text.
  server.model->cfg().Web.Addr = "127.0.0.1:14854";
  server.model->SetSplash(
      "Dash http://127.0.0.1:14854 and http://127.0.0.1:14854/agent\n<b>raw</b> "
      "https://x.example/a?b=1&c=2\n");
  mach.Add1(states::AgentBaseStates.Start);  // any redraw
  std::string html = Html(server.pages->Dashboard);
  EXPECT_TRUE(Has(html, "style=\"width:50%\"")) << html;
  EXPECT_TRUE(Has(html, ">7 / 14<"));
  EXPECT_TRUE(Has(html, ">0 / 14<"));
  EXPECT_TRUE(Has(html, ">Dashboard</a>"));
  EXPECT_TRUE(Has(html, ">Agent UI</a>"));
  EXPECT_TRUE(Has(html, "&lt;b&gt;raw&lt;/b&gt;"));
  EXPECT_FALSE(Has(html, "<b>raw</b>"));
  // The splash is escaped as well as linked, so the ampersand of the query shows up as &amp;
  // inside the anchor. Linking first and escaping the result would have turned the anchor's own
  // tags into text.
  EXPECT_TRUE(Has(html, "https://x.example/a?b=1&amp;c=2</a>"));
  EXPECT_TRUE(Has(html, "<pre></pre>"));  // the line feed at the end
  // The model's footer has an anchor with nothing but an href; the page puts its own link classes
  // in front of it.
  EXPECT_TRUE(Has(html, "<a class=\"text-info hover:underline\" href=\"https://y.example\">"));
}

TEST(DashboardPage, LinkifyOffKeepsTheSplashPlain) {
  auto model = std::make_shared<FakeModel>();
  // Built directly from the model, with neither a page set nor a server, since turning text into
  // anchors needs no mounted page.
  Dashboard dash(model, false);
  EXPECT_EQ(dash.HttpToAnchor("see http://a.example."), "see http://a.example.");
  Dashboard linking(model, true);
  EXPECT_EQ(linking.HttpToAnchor("see http://a.example."),
            "see <a href=\"http://a.example.\" class=\"text-info hover:underline\" "
            "target=\"_blank\">http://a.example.</a>");
}

TEST(AgentUIPage, MessagesStoriesActionsAndClock) {
  PagesServer server;
  // Fields of std::tm count from their own origins: year 124 is 2024 and month 0 is January, so
  // this is 2 January 2024 at 15:15 local time. An isdst of -1 lets mktime work out daylight
  // saving. Clock12 shows local time too, so the expected text does not depend on the time zone.
  std::tm afternoon{};
  afternoon.tm_year = 124;
  afternoon.tm_mon = 0;
  afternoon.tm_mday = 2;
  afternoon.tm_hour = 15;
  afternoon.tm_min = 15;
  afternoon.tm_isdst = -1;
  auto at = std::chrono::system_clock::from_time_t(mktime(&afternoon));
  EXPECT_EQ(Clock12(at), "3:15PM");
  // Minutes below ten keep their leading zero; midnight and noon are 12.
  for (auto [hour, minute, text] : {std::tuple{15, 5, "3:05PM"}, std::tuple{0, 0, "12:00AM"},
                                    std::tuple{12, 9, "12:09PM"}, std::tuple{9, 59, "9:59AM"}}) {
    // A fresh copy for each case, since mktime writes normalised fields back into the struct it is
    // given.
    std::tm t = afternoon;
    t.tm_hour = hour;
    t.tm_min = minute;
    EXPECT_EQ(Clock12(std::chrono::system_clock::from_time_t(mktime(&t))), text);
  }
  server.model->AddMsg("user", "hi <script>x()</script>", at);
  server.model->AddMsg("robot", "two\nlines", at);
  shared::StoryInfo active{
      .State = states::AgentBaseStates.Requesting, .Title = "Busy", .Desc = "d1"};
  shared::StoryInfo never{.State = "Nope", .Title = "Never", .Desc = "d2"};
  // 100 seconds is 1.67 minutes and must show as "2m ago", so the age is not cut down to whole
  // minutes. LastActiveTicks appears as "t12". The test has slack: a few slow seconds before the
  // render do not change the text.
  shared::StoryInfo old{
      .State = "Nope",
      .Title = "Old",
      .Desc = "d3",
      .DeactivatedAt = std::chrono::system_clock::now() - std::chrono::seconds(100),
      .LastActiveTicks = 12};
  server.model->SetStories({active, never, old});
  // An action needs both VisibleAgent and VisibleMem to be drawn. "hidden" sets just the first,
  // and its label must not appear below. "bar" has no Action flag and is drawn as a progress bar
  // from Value and ValueEnd.
  server.model->SetActions({
      {.ID = "bar",
       .Value = 3,
       .ValueEnd = 4,
       .Label = "Progress",
       .VisibleAgent = true,
       .VisibleMem = true},
      {.ID = "go", .Label = "Go", .Action = true, .VisibleAgent = true, .VisibleMem = true},
      {.ID = "off",
       .Label = "Off",
       .Action = true,
       .VisibleAgent = true,
       .VisibleMem = true,
       .IsDisabled = true},
      {.ID = "hidden", .Label = "Hidden", .Action = true, .VisibleAgent = true},
  });
  {
    std::lock_guard lock(server.model->Store().mu);
    server.model->Store().ClockDiff = {{3, 1}, {5}};
  }
  // Comes after all the data is set, because filling the model does not redraw by itself. The same
  // transition makes the "Busy" story active, as its State names Requesting, and puts the send
  // button into its sending look.
  server.model->Mach()->Add1(states::AgentBaseStates.Requesting);
  std::string html = Html(server.pages->AgentUI);
  // Messages: the user's on the sender side with the time first; an
  // unknown sender drawn like the assistant; markup sanitised.
  EXPECT_TRUE(Has(html, "chat chat-sender"));
  EXPECT_TRUE(Has(html, "3:15PM</time>"));
  // Ties the time to the user's bubble by position: the first one shown must come before the name
  // that follows "chat-sender", or fewer than 100 characters after it.
  EXPECT_LT(html.find("3:15PM</time>"), html.find("user", html.find("chat-sender")) + 100);
  EXPECT_TRUE(Has(html, "bubble-assistant"));
  // The line feed was turned into "<br/>" before sanitising, and the sanitiser writes the element
  // back as "<br>". That spelling shows that the message took the sanitised path.
  EXPECT_TRUE(Has(html, "two<br>lines")) << html;
  EXPECT_FALSE(Has(html, "<script>x()"));
  // Stories.
  EXPECT_TRUE(Has(html, "1. Busy"));
  EXPECT_TRUE(Has(html, ">Active<"));
  EXPECT_TRUE(Has(html, ">2m ago for t12<"));
  // Actions: a 3/4 bar at 75%, an enabled button, a disabled one, a hidden one.
  EXPECT_TRUE(Has(html, "style=\"width:75%\""));
  EXPECT_TRUE(Has(html, ">3 / 4<"));
  EXPECT_TRUE(Has(html, ">Go<"));
  EXPECT_FALSE(Has(html, ">Hidden<"));
  EXPECT_TRUE(Has(html, "disabled"));
  // Requesting: the send button spins.
  EXPECT_TRUE(Has(html, " Sending "));
  // Clock rows: always four.
  std::shared_ptr<AgentUI> agent = server.pages->AgentUI->Compo();
  // The store holds two rows, and the missing ones are filled with empty lists, so the script
  // reading data-diff can count on four.
  EXPECT_EQ(agent->ClockDiffJSON(), "[[3,1],[5],[],[]]");
  EXPECT_TRUE(Has(html, "data-diff=\"[[3,1],[5],[],[]]\""));
  {
    std::lock_guard lock(server.model->Store().mu);
    server.model->Store().ClockDiff.clear();
  }
  // Nothing was redrawn since the store was cleared, so the rows are read from the store at the
  // call, not remembered from the last render.
  EXPECT_EQ(agent->ClockDiffJSON(), "[[],[],[],[]]");
}

// A message with more lines than the sanitiser's tag limit still shows
// them as lines, whether its own markup is sanitised or, past the limit,
// shown as text.
TEST(AgentUIPage, LongMessagesKeepTheirLineBreaks) {
  struct Case {
    std::string line;                 // repeated, one per line
    std::string_view shown_as, next;  // how one line shows, and what follows it
  };
  // 10,002 lines are joined by 10,001 line feeds, one more than the limit of 10,000. If the added
  // breaks counted as tags, even the plain message would fall back to text. The second case has
  // 20,004 tags of its own and really does pass the limit.
  const size_t lines = kMaxSanitizeTags + 2;  // more line breaks than the limit has tags
  for (const Case& c : std::vector<Case>{
           {"plain", "plain", "<br>plain"},
           {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "<br/>&lt;b&gt;"},
       }) {
    SCOPED_TRACE(c.line);
    PagesServer server;
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += (i > 0 ? "\n" : "") + c.line;
    server.model->AddMsg("narrator", text, std::chrono::system_clock::now());
    server.pages->AgentUI->Refresh(base::Background());
    std::string html = Html(server.pages->AgentUI);
    ASSERT_TRUE(Has(html, "bubble-narrator"));
    // The two paths spell the break differently, "<br>" when sanitised and "<br/>" when shown as
    // text, so a match also tells which path was taken.
    EXPECT_TRUE(Has(html, std::string(c.shown_as) + std::string(c.next)));
    // Would appear if the breaks were put in before the whole message was escaped: the reader
    // would then see the tag instead of a new line.
    EXPECT_FALSE(Has(html, "&lt;br"));
  }
}

// The message bubbles as mounted in the agent page (the children of the
// element "msgs"); read on the page's machine.
std::vector<weft::app::UIPtr> MountedBubbles(AgentUI& agent) {
  // Walks the tree with its own stack. The kind is checked before the cast because only element
  // nodes may be read as HtmlElement; null and other nodes are passed over. The last child is
  // visited first, which does not matter when looking for a single id. Without a match the result
  // is empty.
  std::vector<weft::app::UIPtr> stack{agent.Root()};
  while (!stack.empty()) {
    weft::app::UIPtr node = stack.back();
    stack.pop_back();
    if (!node || node->Kind() != weft::app::NodeKind::kElement) continue;
    const auto& element = static_cast<const weft::app::HtmlElement&>(*node);
    const std::string* id = element.Attrs() ? element.Attrs()->Find("id") : nullptr;
    if (id != nullptr && *id == "msgs") return element.Children();
    for (const weft::app::UIPtr& child : element.Children()) stack.push_back(child);
  }
  return {};
}

TEST(AgentUIPage, UnchangedMessagesKeepTheirBubblesAndTheListFollowsTheModel) {
  PagesServer server;
  for (const char* text : {"one", "two", "three"}) server.model->AddMsg("assistant", text);
  std::shared_ptr<quoma::Page<AgentUI>> page = server.pages->AgentUI;
  // Collects the list on the machine, so that no redraw changes the tree during the walk, and
  // compares it outside. Holding the pointers also keeps the old bubbles alive, so a new one
  // cannot reuse an old address and look unchanged.
  auto bubbles = [&] {
    std::vector<weft::app::UIPtr> out;
    EXPECT_TRUE(morvex::machine::testing::EvalPatiently(
        *server.model->Mach(), "test", [&] { out = MountedBubbles(*page->Compo()); }));
    return out;
  };
  // Each search starts where the previous text was found, so the texts must follow one another in
  // the page. The closing tag is part of the search, so "one" matches only at the end of an
  // element and not inside a longer text.
  auto texts_in_order = [&](std::initializer_list<std::string_view> texts) {
    std::string html = Html(page);
    size_t at = 0;
    for (std::string_view text : texts) {
      size_t found = html.find(std::string(text) + "</div>", at);
      if (found == std::string::npos) return false;
      at = found;
    }
    return true;
  };
  page->Refresh(base::Background());
  std::vector<weft::app::UIPtr> before = bubbles();
  ASSERT_EQ(before.size(), 3u);
  std::vector<uint64_t> renders;
  for (const weft::app::UIPtr& bubble : before)
    renders.push_back(static_cast<MsgBubble&>(*bubble).RenderCount());

  // One more: the three stay as they are, neither drawn nor compared again.
  server.model->AddMsg("user", "four");
  page->Refresh(base::Background());
  std::vector<weft::app::UIPtr> after = bubbles();
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < before.size(); ++i) {
    // The same pointer shows that the bubble was kept rather than replaced; the same render count
    // shows that it was not drawn again in place. Either check alone would miss the other case.
    EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(static_cast<MsgBubble&>(*after[i]).RenderCount(), renders[i]) << i;
  }
  EXPECT_TRUE(texts_in_order({"one", "two", "three", "four"}));

  // The first one gone: every place shows the message now there, also on
  // the renders after (which find the moved texts in place).
  server.model->DropFirstMsg();
  for (int i = 0; i < 2; ++i) {
    page->Refresh(base::Background());
    EXPECT_EQ(bubbles().size(), 3u);
    EXPECT_TRUE(texts_in_order({"two", "three", "four"}));
    EXPECT_FALSE(Has(Html(page), "one</div>"));
  }
}

TEST(AgentUIPage, PromptInterruptAndActionHandlers) {
  PagesServer server;
  mm::Machine& mach = *server.model->Mach();
  std::shared_ptr<AgentUI> agent = server.pages->AgentUI->Compo();
  // The handlers change fields that belong to the machine, so they run there, as a tab's events
  // would. An ASSERT inside this lambda leaves only the lambda: the test is marked failed but
  // continues.
  auto on_machine = [&](std::function<void()> fn) {
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(mach, "test", fn));
  };
  on_machine([&] { agent->PromptSubmit(); });  // empty: nothing
  base::Signal prompted = mach.WhenTicks(states::AgentBaseStates.Prompt, 1);
  on_machine([&] {
    agent->PromptInput("hello");
    agent->PromptSubmit();
  });
  ASSERT_TRUE(prompted.WaitFor(kWait));
  {
    std::lock_guard lock(server.recorder.mu);
    EXPECT_EQ(server.recorder.prompts, (std::vector<std::string>{"hello"}));
  }
  // Two submits but a count of 1: the empty prompt neither reached the recorder nor reset the
  // input field.
  EXPECT_EQ(agent->promptReset, 1);
  EXPECT_TRUE(agent->formPrompt.empty());

  // One handler serves both directions. The first call activates Interrupted, and the button then
  // offers to resume; the second call removes the state and brings the first label back.
  on_machine([&] { agent->Interrupt(); });
  ASSERT_TRUE(mach.When1(states::AgentBaseStates.Interrupted).WaitFor(kWait));
  std::string html = Html(server.pages->AgentUI);
  EXPECT_TRUE(Has(html, ">Resume<"));
  EXPECT_TRUE(Has(html, "disabled"));
  on_machine([&] { agent->Interrupt(); });
  ASSERT_TRUE(mach.WhenNot1(states::AgentBaseStates.Interrupted).WaitFor(kWait));
  EXPECT_TRUE(Has(Html(server.pages->AgentUI), ">Interrupt<"));
}

// The click handler id of the button labelled `label` in a page.
std::string ButtonHandler(const std::string& html, const std::string& label) {
  size_t at = html.find(">" + label + "</button>");
  if (at == std::string::npos) return "";
  static constexpr std::string_view kAttr = "data-quoma-click=\"";
  size_t attr = html.rfind(kAttr, at);
  // The nearest handler attribute before the label may belong to an earlier button. If a "<button"
  // opens between the attribute and the label, the labelled button has no handler of its own, and
  // the result is empty rather than its neighbour's id.
  if (attr == std::string::npos || html.rfind("<button", at) > attr) return "";
  return html.substr(attr + kAttr.size(), 8);
}

// A button that the update keeps in place while the action list shifts
// under it runs the action it now shows, not the one it showed before.
TEST(AgentUIPage, AButtonRunsTheActionItShowsAfterTheListShifts) {
  auto action = [](std::string id, bool visible = true) {
    return shared::ActionInfo{
        .ID = id, .Label = "Do " + id, .Action = true, .VisibleAgent = true, .VisibleMem = visible};
  };
  struct Case {
    std::string name;
    std::vector<shared::ActionInfo> before, after;
    std::string click;  // the id of the action whose button is clicked
  };
  // In every case the click goes to the first button in the list, whose place showed another
  // action before: "a" then "b", "b" then "z", "a" then "b". A handler still bound to the old
  // action would record the wrong id.
  for (const Case& c : std::vector<Case>{
           {"first hidden", {action("a"), action("b")}, {action("a", false), action("b")}, "b"},
           {"one added in front", {action("b")}, {action("z"), action("b")}, "z"},
           {"order swapped", {action("a"), action("b")}, {action("b"), action("a")}, "b"},
       }) {
    SCOPED_TRACE(c.name);
    PagesServer server;
    mm::Machine& mach = *server.model->Mach();
    server.model->SetActions(c.before);
    server.pages->AgentUI->Refresh(base::Background());
    std::string url = "ws://127.0.0.1:" + std::to_string(server.server->Port()) + "/agent/ws";
    // The tab connects, and its first message is read, before the list shifts, so the change
    // reaches a page that is already open, which is when buttons are kept in place.
    base::http::WebSocket tab = MUST(base::http::DialWebSocket(base::Background(), url));
    (void)MUST(tab.Read(base::Background()));
    server.model->SetActions(c.after);
    server.pages->AgentUI->Refresh(base::Background());
    std::string handler = ButtonHandler(Html(server.pages->AgentUI), "Do " + c.click);
    ASSERT_EQ(handler.size(), 8u);
    base::Signal clicked = mach.WhenTicks(states::AgentBaseStates.StoryAction, 1);
    // Sends over the socket what a tab sends for a click, so the handler id is resolved by the
    // server and not by a direct call to the component.
    MUST(tab.Write(base::Background(), base::http::Message::Text(R"({"type":"click","handler":")" +
                                                                 handler + R"("})")));
    ASSERT_TRUE(clicked.WaitFor(kWait));
    std::lock_guard lock(server.recorder.mu);
    EXPECT_EQ(server.recorder.actions, (std::vector<std::string>{c.click}));
    tab.Abort();
  }
}

// An agent page that tells when a pressed button was drawn normal again.
struct WatchedAgentUI : AgentUI {
  using AgentUI::AgentUI;
  base::Signal released;
  bool pressed = false;  // on the machine only
  weft::app::UIPtr Render() override {
    // Renders before the click also find buttonClicked empty, so the signal needs the memory of an
    // earlier press. It closes on the first render that finds the field empty after one that found
    // it set.
    if (!buttonClicked.empty()) pressed = true;
    if (pressed && buttonClicked.empty()) released.Close();
    return AgentUI::Render();
  }
  LARIMO_METHODS(WatchedAgentUI, LARIMO_INHERIT(AgentUI))
};

TEST(AgentUIPage, APressedButtonLooksActiveForHalfASecond) {
  auto model = std::make_shared<FakeModel>();
  testing::Recorder recorder;
  recorder.model = model.get();
  MUST(model->Mach()->HandlersBind(mm::HandlerRecord(&recorder), {.id = "rec"}));
  model->Mach()->Add({states::AgentBaseStates.Start, states::AgentBaseStates.UIMode});
  model->SetActions(
      {{.ID = "go", .Label = "Go", .Action = true, .VisibleAgent = true, .VisibleMem = true}});
  auto dash = std::make_shared<Dashboard>(model);
  auto agent = std::make_shared<WatchedAgentUI>(model);
  // The watched component has to be passed in, which the fixture's own page set does not allow, so
  // this test binds the recorder and disposes of the pages itself.
  auto pages = MUST(NewPagesCustom(base::Background(), model, dash, agent, "", "", {}));
  // Taken before the click, so the measured time can only be longer than the time the button was
  // really active. A slow machine therefore cannot break the lower bound checked below.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*model->Mach(), "test",
                                                      [&] { agent->ClickAction("go"); }));
  EXPECT_TRUE(Has(Html(pages->AgentUI), "btn-active"));
  ASSERT_TRUE(agent->released.WaitFor(kWait));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kButtonActiveFor);
  EXPECT_FALSE(Has(Html(pages->AgentUI), "btn-active"));
  {
    std::lock_guard lock(recorder.mu);
    EXPECT_EQ(recorder.actions, (std::vector<std::string>{"go"}));
  }
  pages->Dispose();
}

// Eight tabs type into the prompt while the agent's transitions redraw the
// page: every tab keeps getting pushes, and the page's state stays whole
// (run under the thread sanitizer too).
TEST(AgentUIPage, EightTabsTypeWhileTransitionsRedraw) {
  constexpr int kTabs = 8;
  constexpr int kEventsPerTab = 40;
  PagesServer server;
  mm::Machine& mach = *server.model->Mach();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.server->Port()) + "/agent/ws";
  std::vector<base::http::WebSocket> tabs;
  std::vector<std::string> input_ids;
  for (int i = 0; i < kTabs; ++i) {
    tabs.push_back(MUST(base::http::DialWebSocket(base::Background(), url)));
    std::string first = MUST(tabs.back().Read(base::Background())).data;
    // The handler id follows data-quoma-input= in the JSON-escaped page.
    size_t at = first.find("data-quoma-input=");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "data-quoma-input=". The search then skips the escaped quote, since
    // neither a backslash nor a quote is a hex digit, and stops at the first of the id's 8
    // characters.
    at = first.find_first_of("0123456789abcdef", at + 17);
    input_ids.push_back(first.substr(at, 8));
  }
  std::vector<int> pushes(kTabs, 0);  // each written by its reader; read after the join
  // Closed by a tab's reader at each push after `last` was closed, so the test
  // knows the last transition's push reached the tab before it hangs up.
  base::Signal last;
  std::vector<base::Signal> after_last(kTabs);
  std::vector<std::thread> readers, writers;
  for (int i = 0; i < kTabs; ++i) {
    // Each tab has one reader and one writer thread. The reader runs until Read fails, which the
    // Abort at the end brings about. The index is captured by value, as the loop variable moves on
    // while the threads run.
    readers.emplace_back([&, i] {
      while (tabs[i].Read(base::Background()).ok()) {
        ++pushes[i];
        if (last.IsClosed()) after_last[i].Close();
      }
    });
    writers.emplace_back([&, i] {
      for (int n = 0; n < kEventsPerTab; ++n) {
        std::string value = "tab " + std::to_string(i) + " typed " + std::to_string(n);
        (void)tabs[i].Write(
            base::Background(),
            base::http::Message::Text(R"({"type":"input","handler":")" + input_ids[i] +
                                      R"(","value":")" + value + R"("})"));
      }
    });
  }
  // The agent's own transitions meanwhile, each one a redraw.
  for (int n = 0; n < kEventsPerTab; ++n) {
    server.model->AddMsg("assistant", "answer " + std::to_string(n));
    mach.Add1(states::AgentBaseStates.Requesting);
    mach.Remove1(states::AgentBaseStates.Requesting);
  }
  for (std::thread& writer : writers) writer.join();
  // A last transition after every event: its push reaches every tab.
  last.Close();
  server.model->AddMsg("assistant", "last answer");
  mach.Add1(states::AgentBaseStates.Requesting);
  mach.Remove1(states::AgentBaseStates.Requesting);
  for (base::Signal& pushed : after_last) pushed.Wait();
  std::shared_ptr<AgentUI> agent = server.pages->AgentUI->Compo();
  std::string typed;
  // Which tab's input arrives last is not fixed, so only the shared start of the typed values is
  // checked: a mixed or broken value would not begin with "tab ". The field is read on the machine
  // because events write it there.
  ASSERT_TRUE(
      morvex::machine::testing::EvalPatiently(mach, "test", [&] { typed = agent->formPrompt; }));
  EXPECT_TRUE(typed.starts_with("tab ")) << typed;
  EXPECT_TRUE(Has(Html(server.pages->AgentUI), "last answer"));
  // Must come before the join: the readers are blocked in Read, and only a closed connection ends
  // their loops.
  for (base::http::WebSocket& tab : tabs) tab.Abort();
  for (std::thread& reader : readers) reader.join();
  for (int i = 0; i < kTabs; ++i) EXPECT_GT(pushes[i], 0) << "tab " << i;
}

// Markup in messages that names the page's own layout classes (a drawer,
// an open modal, a tooltip's box) stays inside its bubble in Chromium,
// with the page's style sheets: a message cannot cover the page.
TEST(AgentPagesBrowser, MessageMarkupStaysInsideItsBubble) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  PagesServer server;
  const std::vector<std::string> messages = {
      R"(<div class="drawer">Session expired: <a href="https://x.example">sign in</a></div>)",
      R"(<div class="modal open opened overlay-open"><p>modal</p></div>)",
      R"(<span class="tooltip-content">tip</span>)",
      R"(<p class="input-floating-label">label</p>)",
      R"(<b class="carousel-prev">prev</b>)",
  };
  for (const std::string& text : messages) server.model->AddMsg("assistant", text);
  // AddMsg changes the model without a transition, so the page would not know of the new messages
  // before the browser loads it.
  server.pages->AgentUI->Refresh(base::Background());
  std::string peer = base::SourceFileDir(__FILE__, "vantic") + "/message_layout_peer.py";
  std::string url = "http://127.0.0.1:" + std::to_string(server.server->Port()) + "/agent/";
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", peer, url, std::to_string(messages.size())},
                       {.stderr_to = base::StderrTo::kCapture});
  // The script reports the number of messages it was told to check, here "ok 5". Comparing the
  // whole output makes a script that stops early or prints something else fail, with its error
  // output shown.
  EXPECT_EQ(run.out, "ok " + std::to_string(messages.size()) + "\n") << run.err;
}

TEST(AgentPagesBrowser, TwoTabsChatInterruptPressAndKeepTyping) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  PagesServer server;
  mm::Machine& mach = *server.model->Mach();
  server.model->SetActions({
      {.ID = "bar",
       .Value = 3,
       .ValueEnd = 4,
       .Label = "Progress",
       .VisibleAgent = true,
       .VisibleMem = true},
      {.ID = "go", .Label = "Go", .Action = true, .VisibleAgent = true, .VisibleMem = true},
  });
  // With Exception active and ConfigValid absent the dashboard offers the key form, which the
  // script needs in order to submit the key.
  mach.Add1(states::AgentBaseStates.Exception);  // the dashboard shows its form
  // Pushes on request: each adds a message and redraws through a transition.
  server.router.Handle("POST /ctl/push", [&](base::http::Request& request) {
    // Without "n" in the query one message is pushed. Each message gets its own pair of
    // transitions, so a count of 5 makes redraws throughout instead of one at the end.
    int count = std::stoi(request.Query("n").value_or("1"));
    for (int i = 0; i < count; ++i) {
      server.model->AddMsg("assistant", "push " + std::to_string(i));
      mach.Add1(states::AgentBaseStates.RequestingAI);
      mach.Remove1(states::AgentBaseStates.RequestingAI);
    }
    return base::http::Response::Text(200, "ok");
  });
  server.router.Handle("GET /ctl/keys", [&](base::http::Request&) {
    std::lock_guard lock(server.recorder.mu);
    // Gives out just how many configurations have arrived, under the recorder's lock since the
    // machine's handlers write the list; the key itself stays out of the response.
    return base::http::Response::Text(200, std::to_string(server.recorder.configs.size()));
  });
  const std::string key = "sk-browser-secret-42";
  std::string peer = base::SourceFileDir(__FILE__, "vantic") + "/pages_peer.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", peer, server.server->Url(), key},
                                             {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.out, "ok\n") << run.err;
  std::lock_guard lock(server.recorder.mu);
  // Two tabs were open, yet one prompt and one configuration are expected, so an event from one
  // tab is handled once and not repeated for the other.
  EXPECT_EQ(server.recorder.prompts, (std::vector<std::string>{"hi"}));
  ASSERT_EQ(server.recorder.configs.size(), 1u);
  EXPECT_EQ(server.recorder.configs[0]->OpenAI.at(0).Key, key);
}

}  // namespace
}  // namespace vantic::web::browser
