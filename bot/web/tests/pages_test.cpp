/*
 * Mounts the dashboard and agent pages on a local server over a test model and checks them from
 * outside, through HTTP, a WebSocket tab and a real browser, and from inside, through render
 * counts. Most tests build a Mounted, change states on the machine, then settle its queue or read
 * a pushed patch before comparing. The helpers that walk or draw the live page run on the machine,
 * so they take their turn with the refreshes that state changes cause. Parts serves the tests of
 * partial redraws; LiveAndFresh compares the page kept up to date by patches with a newly drawn
 * one.
 */
#include "bot/web/pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "bot/web/agent_ui.h"
#include "bot/web/dashboard.h"
#include "bot/web/tests/web_fixture.h"
#include "bot/web/web_files.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "weft/pkg/app/keyed.h"

namespace bot::web::pages_test {

using testing::AppModel;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// One of the application's pages with its renders counted.
template <class Page>
struct Counting : Page {
  using Page::Page;
  // Atomic because a render can run on another thread than the test that reads the count through
  // Renders().
  std::atomic<int> renders{0};
  weft::app::UIPtr Render() override {
    ++renders;
    return Page::Render();
  }
  LARIMO_METHODS(Counting, LARIMO_INHERIT(Page))
};
using CountingDash = Counting<Dashboard>;
using CountingAgent = Counting<AgentUI>;

// An agent page with no handler record: binding it fails.
struct UnboundAgent : quoma::Compo {
  // The test sets this to the model's real machine, so mounting gets as far as binding the
  // handlers and fails there.
  std::shared_ptr<morvex::machine::Machine> mach;
  std::shared_ptr<morvex::machine::Machine> Mach() override { return mach; }
  weft::app::UIPtr Render() override { return weft::app::Text("agent"); }
};

// Both pages on one model behind a running server. The constructor works in a fixed order: the
// pages are built, MountComponents binds them to the machine and puts their routes on the router,
// and the server then starts on that router. The function that MountComponents returns takes the
// bindings away again.
struct Mounted {
  std::shared_ptr<AppModel> model = std::make_shared<AppModel>();
  std::shared_ptr<CountingDash> dash;
  std::shared_ptr<CountingAgent> agent;
  base::http::Router router;
  std::function<void()> dispose;
  std::unique_ptr<base::http::Server> server;

  Mounted() {
    ApplyPageSettings();
    dash = std::make_shared<CountingDash>(model, false, desktop::ListBrowser(false));
    agent = std::make_shared<CountingAgent>(model);
    dispose = MUST(MountComponents(base::Background(), model, router, dash, agent));
    server =
        std::make_unique<base::http::Server>(MUST(base::http::Server::Start(router.AsHandler())));
  }
  ~Mounted() {
    // The server closes first, so requests end before the pages lose their bindings. The function
    // is empty when a test has already called it and cleared it, which keeps it from running
    // twice.
    server->Close();
    if (dispose) dispose();
  }
  morvex::machine::Machine& Mach() { return *model->Mach(); }
  // Waits until the transitions queued so far have run their handlers.
  void Settle() {
    // Hands the machine an empty function and waits for its turn, which comes after the
    // transitions queued ahead of it. A failing ASSERT leaves only Settle: the test is marked as
    // failed, but the caller goes on.
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(Mach(), "test.settle", [] {}));
  }
  std::pair<int, int> Renders() { return {dash->renders.load(), agent->renders.load()}; }
};

// Counts whole renders of each page per kind of transition. A heartbeat or health check alone
// draws nothing and an ordinary state draws once. The sidebar alone draws twice, but once when a
// heartbeat is in the same transition. This fits two refreshes: a general one that heartbeats
// suppress and one for the sidebar itself.
TEST(AppPages, RefreshRule) {
  Mounted pages;
  pages.Mach().Add1(states::RimoStates.Start);
  pages.Settle();
  // Each case's transition starts from Heartbeat and the sidebar off.
  struct Case {
    std::string name;
    morvex::machine::S add;
    int renders;  // per page
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a heartbeat", {states::RimoStates.Heartbeat}, 0},
           {"a health check", {states::RimoStates.Healthcheck}, 0},
           {"the sidebar", {states::RimoStates.UiSidebarExpanded}, 2},
           {"a heartbeat with the sidebar",
            {states::RimoStates.Heartbeat, states::RimoStates.UiSidebarExpanded},
            1},
           {"another state", {states::RimoStates.Connecting}, 1},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one set of pages, so each first clears what earlier ones left active. The
    // removal can draw as well, so it is settled before the starting counts are read.
    pages.Mach().Remove({states::RimoStates.Heartbeat, states::RimoStates.Healthcheck,
                         states::RimoStates.UiSidebarExpanded, states::RimoStates.Connecting});
    pages.Settle();
    auto [dash_before, agent_before] = pages.Renders();
    // All states of a case go into one call, which makes the heartbeat with the sidebar a single
    // transition instead of two.
    pages.Mach().Add(c.add);
    pages.Settle();
    auto [dash_after, agent_after] = pages.Renders();
    EXPECT_EQ(dash_after - dash_before, c.renders);
    EXPECT_EQ(agent_after - agent_before, c.renders);
  }
}

// A sidebar change renders each page twice, as RefreshRule shows, yet the tab must get one message
// for it. A new tab first receives the page with the narrow sidebar, w-16, and the toggle then
// brings w-64.
TEST(AppPages, ASidebarToggleReachesTheTabAsOnePatch) {
  Mounted pages;
  pages.Mach().Add1(states::RimoStates.Start);
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(pages.server->Port()) + "/ws"));
  base::http::Message first = MUST(ws.Read(base::Background()));
  EXPECT_TRUE(Has(first.data, "w-16"));
  pages.Mach().Toggle1(states::RimoStates.UiSidebarExpanded);
  base::http::Message toggled = MUST(ws.Read(base::Background()));
  EXPECT_TRUE(Has(toggled.data, "w-64"));
  // The next push is the next change, not a second copy of the toggle.
  pages.Mach().Add1(states::RimoStates.Connecting);
  // A second patch for the toggle would be waiting ahead of the Connecting one, and this read
  // would return it with w-64 in it.
  base::http::Message next = MUST(ws.Read(base::Background()));
  EXPECT_TRUE(Has(next.data, "Connecting...")) << next.data;
  EXPECT_FALSE(Has(next.data, "w-64")) << next.data;
  ws.Abort();
}

// Every keyed part on the mounted dashboard, by its key, with how often it
// rendered, read on the agent machine.
std::vector<std::pair<std::string, uint64_t>> Parts(Mounted& pages) {
  std::vector<std::pair<std::string, uint64_t>> out;
  // The walk runs on the machine so that no refresh changes the tree under it. The raw node
  // pointers stay inside this function; keys and counts are copied out, so the result can be used
  // after it has ended.
  EXPECT_TRUE(morvex::machine::testing::EvalPatiently(pages.Mach(), "test.parts", [&] {
    // An explicit stack gives a depth-first walk. The last child pushed comes off first, so the
    // result is not in document order; both callers put it into maps.
    std::vector<const weft::app::UI*> stack{pages.dash->Root().get()};
    while (!stack.empty()) {
      const weft::app::UI* node = stack.back();
      stack.pop_back();
      if (!node) continue;
      // A keyed node is recorded and the walk still goes on below it, so nested parts are listed
      // too: a card and the value inside it are two entries.
      if (const auto* part = dynamic_cast<const weft::app::KeyedPart*>(node)) {
        out.emplace_back(part->Key(), part->Renders());
      } else if (const auto* slot = dynamic_cast<const weft::app::KeyedSlot*>(node)) {
        out.emplace_back(slot->Key(), slot->Renders());
      }
      // The kind decides which cast is valid. A component leads to its rendered root and an
      // element to its children; other kinds end the walk, and null entries are dropped when they
      // are popped.
      if (node->Kind() == weft::app::NodeKind::kComponent) {
        stack.push_back(static_cast<const weft::app::Composer*>(node)->Root().get());
      } else if (node->Kind() == weft::app::NodeKind::kElement) {
        for (const auto& child : static_cast<const weft::app::HtmlElement*>(node)->Children())
          stack.push_back(child.get());
      }
    }
  }));
  return out;
}

// The first input of every keyed part on the mounted dashboard (a card's
// label, say) with how often it rendered.
std::map<std::string, uint64_t> PartRenders(Mounted& pages) {
  std::map<std::string, uint64_t> out;
  // The inputs in a key are separated by the byte 0x1f; without one, find returns npos and the
  // whole key is kept. The sum merges parts that share a first input: a card drawn once and its
  // value drawn twice count as 3 under the card's label.
  for (const auto& [key, renders] : Parts(pages)) out[key.substr(0, key.find('\x1f'))] += renders;
  return out;
}

// The changes run one after the other on one page, so each starts from the state the previous one
// left. Each must bring a patch to the tab, and the counts from before and after it tell which
// parts drew again.
TEST(AppPages, AChangeRedrawsOnlyThePartsThatShowIt) {
  Mounted pages;
  pages.Mach().Add1(states::RimoStates.Start);
  // A multi state's tick grows by two on each add while it is active: one
  // request in flight counts as none until the next one.
  pages.Mach().Add1(states::RimoStates.RequestingAI);
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(pages.server->Port()) + "/ws"));
  (void)MUST(ws.Read(base::Background()));  // the whole page
  struct Case {
    std::string change;
    std::function<void()> apply;
    std::vector<std::string> redrawn;  // parts by their first input
    std::string patch_has;
  };
  // The first case takes RequestingAI from tick 1 to 3, so the started count goes from 0 to 1 and
  // both AI cards change: 1 in total and 1 of 5 active.
  for (const Case& c : std::vector<Case>{
           {"one more AI request",
            [&] { pages.Mach().Add1(states::RimoStates.RequestingAI); },
            {"AI requests active", "AI requests total"},
            "\"value\":\"1\""},
           {"the requests answered",
            [&] {
              // RequestedAI goes to tick 1 and then 3, which halve to 0 and 1. The first add
              // changes no number. The second makes the active count 1 - 1 = 0 while the total
              // stays at 1, so only the active card redraws.
              pages.Mach().Add1(states::RimoStates.RequestedAI);
              pages.Mach().Add1(states::RimoStates.RequestedAI);
            },
            {"AI requests active"},
            "\"value\":\"0 / 5\""},
           {"connecting",
            [&] { pages.Mach().Add1(states::RimoStates.Connecting); },
            {"browser"},
            "Connecting..."},
           {"the sidebar widened",
            [&] { pages.Mach().Toggle1(states::RimoStates.UiSidebarExpanded); },
            {"frame", "menu"},
            "w-64"},
       }) {
    SCOPED_TRACE(c.change);
    std::map<std::string, uint64_t> before = PartRenders(pages);
    c.apply();
    // The limit turns a patch that never comes into a failed read after 20 seconds instead of a
    // hang. The cancel call comes before the assertion because a failed assertion returns from the
    // test.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
    base::Result<base::http::Message> patch = ws.Read(ctx);
    cancel();
    ASSERT_TRUE(patch.ok()) << patch.error().Message();
    EXPECT_TRUE(Has(patch->data, c.patch_has)) << patch->data;
    std::map<std::string, uint64_t> after = PartRenders(pages);
    std::vector<std::string> redrawn;
    // A std::map iterates in key order, so the expected lists must be sorted too, with frame
    // before menu. Looking up a name missing from the first snapshot yields 0, so a newly added
    // part counts as redrawn; a part that has disappeared is not reported.
    for (const auto& [name, renders] : after) {
      if (renders != before[name]) redrawn.push_back(name);
    }
    EXPECT_EQ(redrawn, c.redrawn);
  }
  ws.Abort();
}

// A new number draws the card's value alone: the card around it, with its
// label, is a part of its own that keeps what it rendered.
TEST(AppPages, ACounterChangeDrawsOnlyTheCardsValue) {
  Mounted pages;
  pages.Mach().Add1(states::RimoStates.Start);
  pages.Mach().Add1(states::RimoStates.RequestingAI);  // in flight: none counted yet
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(pages.server->Port()) + "/ws"));
  (void)MUST(ws.Read(base::Background()));  // the whole page
  // The card and its value, by key.
  auto card_parts = [&] {
    std::map<std::string, uint64_t> out;
    for (const auto& [key, renders] : Parts(pages)) {
      // Matching the label with its separator excludes longer labels that merely begin the same
      // way. Full keys are kept here, since PartRenders would merge the card with its value.
      if (key.starts_with("AI requests total\x1f")) out[key] = renders;
    }
    return out;
  };
  std::map<std::string, uint64_t> before = card_parts();
  ASSERT_EQ(before.size(), 2u);
  // The tick goes from 1 to 3, so the total shown goes from 0 to 1 and the value part gets a
  // different key.
  pages.Mach().Add1(states::RimoStates.RequestingAI);  // one request more in total
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
  base::Result<base::http::Message> patch = ws.Read(ctx);
  cancel();
  ASSERT_TRUE(patch.ok()) << patch.error().Message();
  std::map<std::string, uint64_t> after = card_parts();
  ASSERT_EQ(after.size(), 2u);
  // The card's key and renders stay; the value's key moved and it drew once.
  std::vector<std::pair<std::string, uint64_t>> kept, moved;
  // A key already in the first snapshot means that the part's inputs are the same; a new key means
  // that one of them changed.
  for (const auto& part : after) (before.contains(part.first) ? kept : moved).push_back(part);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].second, before[kept[0].first]);
  ASSERT_EQ(moved.size(), 1u);
  // The old value part is the one key in the first snapshot that was not kept. Its count carries
  // over to the new key, so the expected number is one more than before and not simply 1.
  uint64_t value_before = 0;
  for (const auto& [key, renders] : before) {
    if (key != kept[0].first) value_before = renders;
  }
  EXPECT_EQ(moved[0].second, value_before + 1);
  ws.Abort();
}

// The HTML without its handler ids (` data-quoma-<event>="<8 hex digits>"`).
// Plain string search: std::regex shares locale caches between threads.
std::string WithoutHandlerIds(std::string html) {
  const std::string marker = " data-quoma-";
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
    size_t quote = html.find("=\"", at);
    // The variable quote is the index of the equals sign: the opening quote is at +1, the eight
    // digits at +2 to +9 and the closing quote at +10. The size test comes first so that index +10
    // stays in range. Only the place of the closing quote is checked, not the digits.
    if (quote == std::string::npos || quote + 11 > html.size() || html[quote + 10] != '"') {
      // Something other than an id follows the marker. Without this step the next find would
      // return the same position forever.
      at += marker.size();
      continue;
    }
    // Removes the attribute with its leading space. The position stays where it is, since another
    // handler attribute may have moved up to exactly there.
    html.erase(at, quote + 11 - at);
  }
  return html;
}

// The id of the first `event` handler after `after` in the page.
std::string HandlerAfter(const std::string& html, std::string_view after, std::string_view event) {
  // The result is empty when the element or a handler behind it is missing, and can be shorter
  // than eight characters at the very end of the text; from_tab insists on eight. The search does
  // not stop where the element ends, so a handler of a later element can be found.
  size_t at = html.find(after);
  if (at == std::string::npos) return "";
  std::string marker = "data-quoma-" + std::string(event) + "=\"";
  at = html.find(marker, at);
  return at == std::string::npos ? "" : html.substr(at + marker.size(), 8);
}

// The mounted dashboard's HTML (what a tab that loads it now gets) and
// that of a dashboard drawn afresh from the same agent, read on the agent
// machine; handler ids are left out of both.
std::pair<std::string, std::string> LiveAndFresh(Mounted& pages) {
  std::string live, fresh;
  // Both versions are drawn within one function on the machine, so no transition can fall between
  // them and make them differ.
  EXPECT_TRUE(morvex::machine::testing::EvalPatiently(pages.Mach(), "test.html", [&] {
    live = weft::app::HTMLStringWithEvents(pages.dash);
    // The browser list and the chosen form backend are held by the dashboard object, not the
    // model, so they are copied over. A remaining difference then means that the mounted page kept
    // something outdated.
    auto drawn = std::make_shared<Dashboard>(pages.model, false, pages.dash->Browsers);
    drawn->FormBackend = pages.dash->FormBackend;
    fresh = weft::app::HTMLStringWithEvents(drawn);
  }));
  return {WithoutHandlerIds(live), WithoutHandlerIds(fresh)};
}

// Every input the dashboard shows, changed one after the other on a page
// with a connected tab: after each change the mounted page is what a fresh
// render draws, and shows the change.
TEST(AppPages, EveryChangeShowsOnTheMountedDashboard) {
  Mounted pages;
  pages.Mach().Add1(states::RimoStates.Start);
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(pages.server->Port()) + "/ws"));
  (void)MUST(ws.Read(base::Background()));  // the whole page
  // A change the agent makes on its machine (a reload of the
  // configuration, new actions, a splash), and the refresh that follows it.
  auto on_agent = [&](std::function<void()> change) {
    // The change and the refresh run in one function on the machine. A plain write to the
    // configuration is no state transition, so the refresh has to be requested here.
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(pages.Mach(), "test.change", [&] {
      change();
      pages.dash->Quoma()->HRefresh();
    }));
  };
  // A DOM event from the tab, and the patches it brings back until one
  // shows `shows`.
  auto from_tab = [&](const std::string& event, std::string_view element, const std::string& value,
                      const std::string& shows) {
    std::string page;
    // The handler ids are kept in this HTML because the message below must name the one now in
    // use.
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(
        pages.Mach(), "test.page", [&] { page = weft::app::HTMLStringWithEvents(pages.dash); }));
    std::string handler = HandlerAfter(page, element, event);
    ASSERT_EQ(handler.size(), 8u) << page;
    // The JSON is joined by hand without escaping, so event and value must not contain quotes or
    // backslashes. A message looks like
    // {"type":"change","handler":"0a1b2c3d","value":"openai-compat"}.
    MUST(ws.Write(base::Background(),
                  base::http::Message::Text(R"({"type":")" + event + R"(","handler":")" + handler +
                                            R"(","value":")" + value + "\"}")));
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
    // Cases that do not use from_tab leave their patches unread, so older ones may come first; the
    // loop passes over them until the wanted text arrives. The 20 seconds cover the whole loop,
    // not each read.
    while (true) {
      base::Result<base::http::Message> patch = ws.Read(ctx);
      ASSERT_TRUE(patch.ok()) << patch.error().Message();
      if (Has(patch->data, shows)) break;
    }
    cancel();
  };
  struct Case {
    std::string change;
    std::function<void()> apply;
    // Texts the mounted page must contain after the change, while hides lists those it must not.
    // Angle brackets, as in >Exception<, tie a match to the whole text of an element, so the word
    // inside a longer text does not count.
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  // The order of the cases matters. ConfigValid, for example, is added early and left active,
  // which is why AI Connected returns once the exception is removed near the end.
  for (const Case& c : std::vector<Case>{
           {"the AI configuration failed",
            [&] {
              // Both states go into one transition. Together they bring up the form with its API
              // Key field; the later case that adds Exception alone must not show that field.
              pages.Mach().Add({states::RimoStates.Exception, states::RimoStates.ErrAI});
            },
            {"AI Config Error", "Exception", "API Key"},
            {"AI Connected"}},
           {"the user picked another backend",
            [&] { from_tab("change", "<select", "openai-compat", "Base URL"); },
            {"Base URL", "Model name"},
            {}},
           // As the agent applies a configuration update, then validates it.
           {"a provider configured",
            [&] {
              // Clearing the errors does not yet make the provider count as connected: the page
              // says AI Connecting... until the next case adds ConfigValid.
              pages.Mach().Remove({states::RimoStates.ErrAI, states::RimoStates.Exception});
            },
            {"AI Connecting..."},
            {"AI Config Error", "API Key", ">Exception<"}},
           {"the provider answered",
            [&] { pages.Mach().Add1(states::RimoStates.ConfigValid); },
            {"AI Connected"},
            {"AI Connecting..."}},
           {"an exception",
            [&] { pages.Mach().Add1(states::RimoStates.Exception); },
            {">Exception<"},
            {"API Key"}},
           {"the label, introduction and footer",
            [&] {
              on_agent([&] {
                pages.model->cfg().Agent.Label = "Nova";
                pages.model->cfg().Agent.IntroDash = "Welcome back";
                pages.model->cfg().Agent.Footer = "Other footer";
              });
            },
            {">Nova<", "Welcome back", "Other footer"},
            {"Hello", ">Footer<"}},
           {"connecting",
            [&] { pages.Mach().Add1(states::RimoStates.Connecting); },
            {"Connecting..."},
            {}},
           {"connected",
            [&] { pages.Mach().Add1(states::RimoStates.Connected); },
            {"Browser Connected"},
            {"Connecting..."}},
           {"two AI requests",
            [&] {
              // Four adds take RequestingAI through ticks 1, 3, 5 and 7, and 7 halves to 3 started
              // with none answered. Twice 3 is above the floor of 5, so the caption reads 3 / 6.
              for (int i = 0; i < 4; ++i) pages.Mach().Add1(states::RimoStates.RequestingAI);
            },
            {"3 / 6"},
            {}},
           {"a workflow started",
            [&] { pages.Mach().Add1(states::RimoStates.HushpostStart); },
            {"1 / 1", "Hushpost runs"},
            {}},
           {"a post muted",
            [&] {
              // An add and a remove bring the tick to 2, which halves to one muted post. The label
              // is on the page with a count of 0 too, so the number itself is covered by the
              // comparison with the fresh page.
              pages.Mach().Add1(states::RimoStates.HushpostMutingPost);
              pages.Mach().Remove1(states::RimoStates.HushpostMutingPost);
            },
            {"Posts Muted"},
            {}},
           {"Ulvane's progress",
            [&] {
              on_agent([&] {
                pages.model->SetActions({{.Value = 3, .ValueEnd = 12, .Label = "Ulvane progress"}});
              });
            },
            {"Ulvane progress", "25%", "3 / 12"},
            {}},
           {"Ulvane's progress moved",
            [&] {
              on_agent([&] {
                pages.model->SetActions(
                    {{.Value = 15, .ValueEnd = 12, .Label = "Ulvane progress"}});
              });
            },
            {"100%", "15 / 12"},
            {"3 / 12"}},
           {"a splash",
            [&] {
              on_agent([&] { pages.model->SetSplash("Starting up\nsee http://example.com/"); });
            },
            {"Starting up", "mockup-code"},
            {}},
           {"the splash gone",
            [&] { on_agent([&] { pages.model->SetSplash(""); }); },
            {},
            {"Starting up", "mockup-code"}},
           {"the sidebar widened",
            [&] { pages.Mach().Toggle1(states::RimoStates.UiSidebarExpanded); },
            {"w-64"},
            {"w-16"}},
           {"the REPL turned on",
            [&] { on_agent([&] { pages.model->cfg().Debug.REPL = true; }); },
            {">REPL<"},
            {}},
           {"the exception handled",
            [&] { pages.Mach().Remove1(states::RimoStates.Exception); },
            {"AI Connected"},
            {">Exception<"}},
           {"the browser gone",
            [&] {
              // Connecting is removed together with Connected, so the badge falls back to
              // disconnected instead of to connecting.
              pages.Mach().Remove({states::RimoStates.Connected, states::RimoStates.Connecting});
            },
            {"Browser Disconnected"},
            {"Browser Connected"}},
       }) {
    SCOPED_TRACE(c.change);
    c.apply();
    // The handlers must have run before the page is read. The comparison with a fresh render then
    // catches outdated parts that the lists of texts do not mention.
    pages.Settle();
    auto [live, fresh] = LiveAndFresh(pages);
    EXPECT_EQ(live, fresh);
    for (const std::string& text : c.shows) EXPECT_TRUE(Has(live, text)) << text << "\n" << live;
    for (const std::string& text : c.hides) EXPECT_FALSE(Has(live, text)) << text << "\n" << live;
  }
  ws.Abort();
}

// Follows one server through three stages: before Start, after it, and after the pages have been
// disposed.
TEST(AppPages, RoutesShellsAndTheReadyGate) {
  Mounted pages;
  base::http::Client client;
  std::string url = pages.server->Url();

  // Before Start: the spinner alone, without the sidebar.
  base::http::Response spinner = MUST(client.Get(base::Background(), url + "/"));
  EXPECT_EQ(spinner.status, 200);
  EXPECT_TRUE(Has(spinner.body, "loading loading-spinner loading-lg"));
  EXPECT_FALSE(Has(spinner.body, "toggle sidebar"));
  EXPECT_TRUE(Has(spinner.body, "<body class=\"bg-base-300 \">"));

  pages.Mach().Add1(states::RimoStates.Start);
  base::http::Response dash = MUST(client.Get(base::Background(), url + "/"));
  EXPECT_TRUE(Has(dash.body, "toggle sidebar"));
  EXPECT_TRUE(Has(dash.body, "User Browser"));
  EXPECT_TRUE(Has(dash.body, "<div class=\"px-4\">Dashboard</div>"));
  base::http::Response agent = MUST(client.Get(base::Background(), url + "/agent/"));
  EXPECT_EQ(agent.status, 200);
  EXPECT_TRUE(Has(agent.body, "<body class=\"bg-base-300 h-screen w-screen overflow-hidden \">"));
  EXPECT_TRUE(Has(agent.body, "<div class=\"px-4\">Agent</div>"));
  EXPECT_TRUE(Has(agent.body, "Type your message here..."));
  // The client returns the redirect itself instead of following it, so both the status and the
  // target can be checked.
  base::http::Response bare = MUST(client.Get(base::Background(), url + "/agent"));
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.headers.Value("Location"), "/agent/");
  for (std::string path : {"/assets/quoma.js", "/agent/assets/quoma.js"}) {
    base::http::Response asset = MUST(client.Get(base::Background(), url + path));
    EXPECT_EQ(asset.status, 200) << path;
  }

  // Another site's name for this address is refused (DNS rebinding).
  base::http::Headers foreign;
  // The connection still goes to the local server and only the Host header differs, so a 403 shows
  // that the pages check the requested name.
  foreign.Set("Host", "evil.example");
  EXPECT_EQ(MUST(client.Get(base::Background(), url + "/", foreign)).status, 403);
  EXPECT_EQ(MUST(client.Get(base::Background(), url + "/agent/", foreign)).status, 403);

  // Both bindings go with the disposer.
  std::vector<std::string> bound = pages.Mach().Handlers();
  EXPECT_NE(std::find(bound.begin(), bound.end(), "browser.dash"), bound.end());
  EXPECT_NE(std::find(bound.begin(), bound.end(), "browser.agentui"), bound.end());
  pages.dispose();
  pages.dispose = nullptr;
  bound = pages.Mach().Handlers();
  EXPECT_EQ(std::find(bound.begin(), bound.end(), "browser.dash"), bound.end());
  EXPECT_EQ(std::find(bound.begin(), bound.end(), "browser.agentui"), bound.end());
}

// The port is dropped, so agent.lan:12854 becomes agent.lan. Without server mode the list is empty
// even though the address is still set.
TEST(AppPages, ServerModeAnswersTheConfiguredHost) {
  auto model = std::make_shared<AppModel>();
  model->cfg().ServerMode = true;
  model->cfg().Web.Addr = "agent.lan:12854";
  EXPECT_EQ(PageHosts(*model), std::vector<std::string>{"agent.lan"});
  model->cfg().ServerMode = false;
  EXPECT_TRUE(PageHosts(*model).empty());
}

// Mounting is all or nothing: when the agent's handlers cannot be bound, what was set up for the
// dashboard must go too. The pages are mounted by hand because Mounted expects success.
TEST(AppPages, AFailingAgentBindMountsNothing) {
  ApplyPageSettings();
  auto model = std::make_shared<AppModel>();
  model->Mach()->Add1(states::RimoStates.Start);
  auto dash = std::make_shared<Dashboard>(model, false, desktop::ListBrowser(false));
  auto agent = std::make_shared<UnboundAgent>();
  agent->mach = model->Mach();
  base::http::Router router;
  base::Result<std::function<void()>> mounted =
      MountComponents(base::Background(), model, router, dash, agent);
  ASSERT_FALSE(mounted.ok());
  EXPECT_TRUE(Has(mounted.error().Message(), "BindHandlers")) << mounted.error().Message();

  // The server runs on the router as the failed mount left it, so a 404 on all three paths shows
  // that no page route remained.
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  base::http::Client client;
  for (std::string path : {"/", "/agent/", "/agent"}) {
    EXPECT_EQ(MUST(client.Get(base::Background(), server.Url() + path)).status, 404) << path;
  }
  server.Close();
  // The dashboard's page and binding went again.
  std::vector<std::string> bound = model->Mach()->Handlers();
  EXPECT_EQ(std::find(bound.begin(), bound.end(), "browser.dash"), bound.end());
  std::shared_ptr<quoma::PageRef> page = dash->Quoma();
  // Two outcomes are accepted: no page reference at all, or one marked as disposed. The cast is
  // needed to reach the Disposed flag.
  EXPECT_TRUE(!page || std::static_pointer_cast<quoma::PageBase>(page)->Disposed.load());
}

// The browser work is done by a Python script in a separate process, which is given the address of
// the mounted server. The test is skipped when chromedriver is not at this fixed path.
TEST(AppPagesBrowser, DashboardAfterStartAndOneSidebarForEveryTab) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  Mounted pages;
  // A request for /web/assets/x.svg loses the /web prefix and is looked up as /assets/x.svg inside
  // the web folder, which matches the logo addresses on the browser tiles. This route and the next
  // are added while the server is already running.
  pages.router.Handle("GET /web/", base::http::StripPrefix(
                                       "/web", base::http::ServeFiles(AppWebFiles()->Sub("web"))));
  // Lets the script itself decide when Start is added, so it can look at the page before and
  // after.
  pages.router.Handle("POST /ctl/start", [&](base::http::Request&) {
    pages.Mach().Add1(states::RimoStates.Start);
    return base::http::Response::Text(200, "ok");
  });
  std::string peer = base::SourceFileDir(__FILE__, "bot") + "/pages_peer.py";
  // The variable is optional: getenv returns null when it is unset, and the script then receives a
  // dash in place of a path.
  const char* shot = std::getenv("LARIMO_SCREENSHOT");
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", peer, pages.server->Url(), shot ? shot : "-"},
                       {.stderr_to = base::StderrTo::kCapture});
  // Success means exactly ok and a line break on standard output, so any further output there
  // fails the test. The error output is captured so that a failure can show it.
  EXPECT_EQ(run.out, "ok\n") << run.err;
}

}  // namespace bot::web::pages_test
