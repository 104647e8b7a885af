/*
 * Feeds browser events to the mirror screen and checks the terminal events, grid sizes and HTML
 * that result. Many tests call HandleEvent directly with a JSON payload and read the queue back
 * with Drain, which needs no server and no waiting. The later ones serve the page through Served
 * and connect real WebSockets, so they wait for conditions with WaitFor or PollSome because
 * connections and pushes arrive on other threads. Drawing goes through SetContent and Show, and a
 * refresh turns the shown frame into HTML for the page and the connected clients. A screen's Fini
 * ends its event queue and its refreshes.
 */
#include "grille/term-quoma/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/json/escape.h"
#include "grille/term-quoma/grid_html.h"
#include "grille/term-quoma/term_script.h"

namespace grille::term_quoma {
namespace {

using screen::Event;
using screen::EventKey;
using screen::EventMouse;
using screen::EventResize;

// Events queued now, in order, read up to a marker posted behind them (so
// a test never waits on an empty queue).
std::vector<Event> Drain(Screen& s) {
  // Shares the queue with the real events, so it needs a free place there, and a test that itself
  // queues an end of paste would be cut short at that event.
  const Event marker = screen::EventPaste{.start = false};
  EXPECT_TRUE(s.Sim().InjectEvent(marker));
  std::vector<Event> events;
  for (;;) {
    std::optional<Event> event = s.PollEvent();
    // An empty result means the screen was finished, and what was read so far is returned.
    if (!event || *event == marker) return events;
    events.push_back(*event);
  }
}

// Without a client id a resize sets the grid directly; with one it is remembered as that client's
// size and joins the minimum.
quoma::DomEvent Input(std::string type, std::string data, std::string client = "") {
  quoma::DomEvent event;
  event.Type = std::move(type);
  event.Data = std::move(data);
  event.Client = std::move(client);
  return event;
}

std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) out += screen::DescribeEvent(e) + " ";
  return out;
}

struct InputCase {
  std::string name;
  std::string type;
  std::string data;
  // Left empty for payloads that must be dropped without an event.
  std::vector<Event> want;
};

void RunInputCases(Screen& s, const std::vector<InputCase>& cases) {
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.data);
    s.HandleEvent(Input(c.type, c.data));
    // The queue is emptied after each case, so a leftover event is reported under the case that
    // caused it. The screen itself is shared by all cases of a run.
    std::vector<Event> got = Drain(s);
    EXPECT_EQ(got, c.want) << Describe(got);
    // operator== of key events leaves out nothing that matters here but
    // the rune of control keys, so compare it too.
    if (got.size() == 1 && c.want.size() == 1) {
      if (auto* key = std::get_if<EventKey>(&got[0])) {
        EXPECT_EQ(key->rune, std::get<EventKey>(c.want[0]).rune);
      }
    }
  }
}

EventKey Key(screen::Key key, char32_t rune = 0, screen::ModMask mods = screen::kModNone) {
  return EventKey{.key = key, .rune = rune, .mods = mods};
}
EventMouse Mouse(int x, int y, screen::ButtonMask buttons, screen::ModMask mods = 0) {
  return EventMouse{.x = x, .y = y, .buttons = buttons, .mods = mods};
}

TEST(MirrorScreen, EmptyOptionsGiveTheDefaults) {
  auto screen = MUST(NewScreen(base::Background(), {}));
  EXPECT_EQ(screen->Size(), std::make_pair(80, 25));
  EXPECT_EQ(screen->FontSize(), 14);
  EXPECT_EQ(screen->FontFamily(), kDefaultFontFamily);
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Fg), "#D4D4D4");
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Bg), "#101014");
  EXPECT_EQ(ColorCss(screen->ScreenTheme().Cursor), "#56B6C2");
  EXPECT_EQ(screen->Title(), "quoma");
  EXPECT_EQ(screen->Debounce(), std::chrono::milliseconds(20));
  screen->Fini();
}

TEST(MirrorScreen, GivenOptionsAreKeptAndOversizedGridsClamped) {
  auto s =
      MUST(NewScreen(base::Background(), {.Cols = 120,
                                          .Rows = 5000,
                                          .FontSize = 18,
                                          .FontFamily = "Iosevka",
                                          .Theme = {.Fg = screen::PaletteColor(2)},
                                          .Title = "t",
                                          .Opts = {.Debounce = std::chrono::milliseconds(50)}}));
  EXPECT_EQ(s->Size(), std::make_pair(120, kMaxGridSide));
  EXPECT_EQ(s->FontSize(), 18);
  EXPECT_EQ(s->FontFamily(), "Iosevka");
  EXPECT_EQ(ColorCss(s->ScreenTheme().Fg), "#008000");
  EXPECT_EQ(ColorCss(s->ScreenTheme().Bg), "#101014");
  EXPECT_EQ(s->Title(), "t");
  EXPECT_EQ(s->Debounce(), std::chrono::milliseconds(50));
  s->Fini();
}

TEST(MirrorScreen, EveryNamedKeyHasItsTerminalKey) {
  auto s = MUST(NewScreen(base::Background(), {}));
  struct Named {
    std::string name;
    screen::Key key;
  };
  // The key numbers are written out and not taken from the screen constants, so a changed constant
  // shows up here. "Escape" and "Esc" are two names for one key.
  std::vector<Named> names{
      {"Enter", 13},       {"Tab", 9},    {"Backspace", 8}, {"Delete", 271},    {"Insert", 270},
      {"Escape", 27},      {"Esc", 27},   {"ArrowUp", 257}, {"ArrowDown", 258}, {"ArrowLeft", 260},
      {"ArrowRight", 259}, {"Home", 268}, {"End", 269},     {"PageUp", 266},    {"PageDown", 267}};
  // Adds F1 to F12 to the 15 names above, which makes the 27 checked next.
  for (int n = 1; n <= 12; ++n) names.push_back({"F" + std::to_string(n), screen::KeyF(n)});
  ASSERT_EQ(names.size(), 27u);
  for (const Named& named : names) {
    SCOPED_TRACE(named.name);
    s->HandleEvent(Input("term-key", R"({"key":")" + named.name + R"("})"));
    EXPECT_EQ(Drain(*s), std::vector<Event>{Key(named.key)});
  }
  s->Fini();
}

TEST(MirrorScreen, KeyNamesBecomeTerminalKeys) {
  auto s = MUST(NewScreen(base::Background(), {}));
  using namespace screen;
  // A letter with Ctrl gets a key code of its own while the rune stays as typed, so "q" gives 81
  // with U'q'. Shift+Tab turns into its own key and the Shift modifier disappears. Names longer
  // than one character that are not known keys, such as "Dead" or "ab", give no event, and neither
  // do control characters or payloads that fail to parse.
  std::vector<InputCase> cases{
      {"arrow", "term-key", R"({"key":"ArrowLeft","code":"ArrowLeft"})", {Key(kKeyLeft)}},
      {"Esc", "term-key", R"({"key":"Esc"})", {Key(kKeyEscape)}},
      {"Escape", "term-key", R"({"key":"Escape"})", {Key(kKeyEscape)}},
      {"Enter", "term-key", R"({"key":"Enter"})", {Key(kKeyEnter)}},
      {"PageDown", "term-key", R"({"key":"PageDown"})", {Key(kKeyPgDn)}},
      {"F5", "term-key", R"({"key":"F5"})", {Key(KeyF(5))}},
      {"F12 with Alt", "term-key", R"({"key":"F12","alt":true})", {Key(KeyF(12), 0, kModAlt)}},
      {"Spacebar", "term-key", R"({"key":"Spacebar"})", {Key(kKeyRune, U' ')}},
      {"space", "term-key", R"({"key":" "})", {Key(kKeyRune, U' ')}},
      {"letter", "term-key", R"({"key":"a"})", {Key(kKeyRune, U'a')}},
      {"accented", "term-key", R"({"key":"é"})", {Key(kKeyRune, U'é')}},
      {"bracket", "term-key", R"({"key":"["})", {Key(kKeyRune, U'[')}},
      {"Ctrl+q", "term-key", R"({"key":"q","ctrl":true})", {Key(81, U'q', kModCtrl)}},
      {"Ctrl+C upper",
       "term-key",
       R"({"key":"C","ctrl":true,"shift":true})",
       {Key(kKeyCtrlC, U'C', kModCtrl | kModShift)}},
      {"Shift+Tab", "term-key", R"({"key":"Tab","shift":true})", {Key(kKeyBacktab)}},
      {"every modifier",
       "term-key",
       R"({"key":"x","shift":true,"alt":true,"meta":true})",
       {Key(kKeyRune, U'x', kModShift | kModAlt | kModMeta)}},
      {"keys match in any case", "term-key", R"({"KEY":"b","Ctrl":false})", {Key(kKeyRune, U'b')}},
      {"Dead", "term-key", R"({"key":"Dead"})", {}},
      {"Shift", "term-key", R"({"key":"Shift","shift":true})", {}},
      {"Unidentified", "term-key", R"({"key":"Unidentified"})", {}},
      {"two characters", "term-key", R"({"key":"ab"})", {}},
      {"control character", "term-key", R"({"key":"\u0003"})", {}},
      {"no key", "term-key", "", {}},
      {"not JSON", "term-key", R"({"key":)", {}},
      {"wrong type", "term-key", R"({"key":5})", {}},
      {"other type", "keydown", R"({"key":"a"})", {}},
  };
  RunInputCases(*s, cases);
  s->Fini();
}

TEST(MirrorScreen, MouseAndWheelPayloadsBecomeMouseEventsInsideTheGrid) {
  auto s = MUST(NewScreen(base::Background(), {}));
  using namespace screen;
  // For "down" a nonzero buttons mask is used as it is, and only without one does the button
  // number choose: 0 primary, 1 middle, 2 secondary, others none. Only the low three mask bits
  // count, so 9 (8 + 1) leaves button 1 and 5 (4 + 1) gives buttons 1 and 3. Cells are clamped to
  // the 80x25 grid, so x -5 becomes 0 and y 999 becomes 24. The wheel looks at the sign of each
  // delta, which may be a fraction, whereas a fractional coordinate drops the event.
  std::vector<InputCase> cases{
      {"down with the secondary button",
       "term-mouse",
       R"({"action":"down","x":3,"y":4,"button":2,"buttons":0})",
       {Mouse(3, 4, kButtonSecondary)}},
      {"down with the middle button",
       "term-mouse",
       R"({"action":"down","x":3,"y":4,"button":1})",
       {Mouse(3, 4, kButtonMiddle)}},
      {"down with the main button",
       "term-mouse",
       R"({"action":"down","button":0})",
       {Mouse(0, 0, kButtonPrimary)}},
      {"down with an unknown button",
       "term-mouse",
       R"({"action":"down","button":7})",
       {Mouse(0, 0, kButtonNone)}},
      {"down with a mask wins over the number",
       "term-mouse",
       R"({"action":"down","button":0,"buttons":5,"ctrl":true})",
       {Mouse(0, 0, kButton1 | kButton3, kModCtrl)}},
      {"up releases",
       "term-mouse",
       R"({"action":"up","x":1,"y":1,"button":0,"buttons":0})",
       {Mouse(1, 1, kButtonNone)}},
      {"drag",
       "term-mouse",
       R"({"action":"move","x":2,"y":2,"buttons":1})",
       {Mouse(2, 2, kButton1)}},
      {"mask bits past 7 dropped",
       "term-mouse",
       R"({"action":"move","x":2,"y":2,"buttons":9})",
       {Mouse(2, 2, kButton1)}},
      {"hover off drops moves", "term-mouse", R"({"action":"move","x":2,"y":2,"buttons":0})", {}},
      {"other action", "term-mouse", R"({"action":"click","x":2,"y":2})", {}},
      {"clamped",
       "term-mouse",
       R"({"action":"down","x":-5,"y":999,"buttons":1})",
       {Mouse(0, 24, kButton1)}},
      {"huge coordinates clamped",
       "term-mouse",
       R"({"action":"down","x":9223372036854775807,"y":-9223372036854775808,"buttons":1})",
       {Mouse(79, 0, kButton1)}},
      {"wheel up and right",
       "term-wheel",
       R"({"x":-5,"y":999,"deltaX":2,"deltaY":-3})",
       {Mouse(0, 24, kWheelUp | kWheelRight)}},
      {"wheel down and left",
       "term-wheel",
       R"({"x":1,"y":2,"deltaX":-0.5,"deltaY":1,"alt":true})",
       {Mouse(1, 2, kWheelDown | kWheelLeft, kModAlt)}},
      {"wheel without a delta", "term-wheel", R"({"x":1,"y":2,"deltaX":0,"deltaY":0})", {}},
      {"float coordinates", "term-wheel", R"({"x":1.5,"y":2,"deltaY":1})", {}},
  };
  RunInputCases(*s, cases);
  s->Fini();

  // The same payload as in "hover off drops moves" above, now with hover switched on: a move
  // without a pressed button is forwarded with no buttons set.
  auto hover = MUST(NewScreen(base::Background(), {.MouseMove = {.Hover = true}}));
  RunInputCases(*hover, {{"hover on forwards moves",
                          "term-mouse",
                          R"({"action":"move","x":2,"y":2,"buttons":0})",
                          {Mouse(2, 2, kButtonNone)}}});
  hover->Fini();
}

TEST(MirrorScreen, RandomPayloadsAreDroppedOrClampedNeverFollowed) {
  // Seeded random payloads of every type: wrong kinds, huge and negative
  // numbers, nesting, nulls, unknown keys, cut-off text. Whatever comes in,
  // the grid stays within its limits and mouse cells inside it.
  auto s = MUST(NewScreen(base::Background(), {.Cols = 30, .Rows = 10}));
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(5);
  const char* const kKeys[] = {"key",    "KEY",    "action", "x",    "y",    "button", "buttons",
                               "deltaX", "deltaY", "cols",   "rows", "ctrl", "shift",  "other"};
  // Raw JSON fragments, pasted unquoted after the key, so the strings carry their own quotes. 4096
  // and 4097 lie on the two sides of the largest grid side.
  const char* const kValues[] = {"0",
                                 "1",
                                 "-1",
                                 "2",
                                 "7",
                                 "4096",
                                 "4097",
                                 "-9999999999999",
                                 "99999999999999999999999",
                                 "1.5",
                                 "1e400",
                                 "\"down\"",
                                 "\"move\"",
                                 "\"a\"",
                                 "\"Enter\"",
                                 "\"\"",
                                 "true",
                                 "null",
                                 "[1,[2,[3]]]",
                                 "{\"a\":{}}"};
  const char* const kTypes[] = {"term-key", "term-mouse", "term-wheel", "term-resize", "x"};
  for (int round = 0; round < 2000; ++round) {
    std::string data = "{";
    // Zero to five members, drawn independently, so a key can appear twice or belong to another
    // event type.
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
      if (data.size() > 1) data += ",";
      data += base::Sprintf("\"%s\":%s", kKeys[rng() % std::size(kKeys)],
                            kValues[rng() % std::size(kValues)]);
    }
    data += "}";
    // About one payload in ten is cut at a random length, from nothing at all to the full text.
    if (rng() % 10 == 0) data.resize(rng() % (data.size() + 1));
    // Half of the payloads carry a client id, so both ways of resizing are exercised.
    s->HandleEvent(Input(kTypes[rng() % std::size(kTypes)], data, rng() % 2 ? "c" : ""));
    // Read again in each round, since the payload just handled may have resized the grid.
    auto [cols, rows] = s->Size();
    ASSERT_GE(cols, 1);
    ASSERT_LE(cols, kMaxGridSide);
    ASSERT_GE(rows, 1);
    ASSERT_LE(rows, kMaxGridSide);
    // The queue keeps ten events, so draining after eight payloads leaves room for the marker that
    // Drain adds.
    if (round % 8 == 7) {
      for (const Event& event : Drain(*s)) {
        if (auto* mouse = std::get_if<EventMouse>(&event)) {
          ASSERT_GE(mouse->x, 0);
          ASSERT_LT(mouse->x, cols);
          ASSERT_GE(mouse->y, 0);
          ASSERT_LT(mouse->y, rows);
        }
      }
    }
  }
  // A payload past the size limit is not even parsed.
  s->HandleEvent(Input("term-key", R"({"key":"a","pad":")" + std::string(5000, 'x') + "\"}"));
  EXPECT_TRUE(Drain(*s).empty());
  s->Fini();
}

TEST(MirrorScreen, ElevenEventsBeforeAPollKeepTheFirstTen) {
  auto s = MUST(NewScreen(base::Background(), {}));
  for (int i = 0; i < 11; ++i) {
    // Sends 'a' to 'k' without a poll in between. HandleEvent must return even when the queue is
    // full, or this loop would hang on the eleventh.
    s->HandleEvent(
        Input("term-key", R"({"key":")" + std::string(1, static_cast<char>('a' + i)) + "\"}"));
  }
  // Ten are polled by hand first because Drain could not place its marker in a full queue.
  for (int i = 0; i < 10; ++i) {
    std::optional<Event> event = s->PollEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, Event(Key(screen::kKeyRune, U'a' + i)));
  }
  EXPECT_TRUE(Drain(*s).empty());  // the eleventh was lost
  s->Fini();
}

TEST(MirrorScreen, ClientSizesGiveTheSmallestGridAndTheLastOneStays) {
  auto s = MUST(NewScreen(base::Background(), {}));
  using screen::EventResize;
  s->HandleEvent(Input("term-resize", R"({"cols":120,"rows":40})", "1"));
  EXPECT_EQ(s->Size(), std::make_pair(120, 40));
  s->HandleEvent(Input("term-resize", R"({"cols":100,"rows":50})", "2"));
  EXPECT_EQ(s->Size(), std::make_pair(100, 40));
  // With client 1 gone only 100x50 is left, so the grid grows back to it. When client 2 leaves as
  // well there is no size to take, and the grid stays without a further resize event, hence three
  // events for four steps.
  s->HandleClient("1", false);
  EXPECT_EQ(s->Size(), std::make_pair(100, 50));
  s->HandleClient("2", false);
  EXPECT_EQ(s->Size(), std::make_pair(100, 50));
  std::vector<Event> want{EventResize{.width = 120, .height = 40},
                          EventResize{.width = 100, .height = 40},
                          EventResize{.width = 100, .height = 50}};
  EXPECT_EQ(Drain(*s), want);

  // Sizes outside 1..4096 change nothing, from a browser or not.
  for (std::string data : {R"({"cols":0,"rows":30})", R"({"cols":5000,"rows":30})",
                           R"({"cols":30,"rows":-1})", R"({"cols":"30","rows":30})"}) {
    SCOPED_TRACE(data);
    // Each bad size is sent both as a client's size and as a direct one, since the two take
    // different ways to the grid.
    s->HandleEvent(Input("term-resize", data, "3"));
    s->HandleEvent(Input("term-resize", data));
    EXPECT_EQ(s->Size(), std::make_pair(100, 50));
  }
  EXPECT_TRUE(Drain(*s).empty());
  EXPECT_FALSE(s->ResizeGrid(4097, 10));
  EXPECT_TRUE(s->ResizeGrid(4096, 1));
  EXPECT_EQ(s->Size(), std::make_pair(4096, 1));
  // Without a client id the size is set directly.
  s->HandleEvent(Input("term-resize", R"({"cols":30,"rows":10})"));
  EXPECT_EQ(s->Size(), std::make_pair(30, 10));
  s->Fini();
}

TEST(MirrorScreen, AResizeToTheCurrentSizeRendersWithoutAResizeEvent) {
  auto s = MUST(NewScreen(base::Background(), {.Cols = 4, .Rows = 1}));
  s->Show();
  // Writing to the simulation directly goes around the screen's own Show, so its HTML is out of
  // date and does not contain the 'z'. The resize to the same 4x1 must then render again, which
  // makes the 'z' appear, while the queue stays empty.
  s->Sim().SetContent(0, 0, U'z', {}, {});
  s->Sim().Show();
  EXPECT_EQ(s->GridHtml().find('z'), std::string::npos);
  s->HandleEvent(Input("term-resize", R"({"cols":4,"rows":1})", "7"));
  // The row is four columns wide, so the 'z' is followed by exactly three blanks.
  EXPECT_NE(s->GridHtml().find(">z   </div>"), std::string::npos) << s->GridHtml();
  EXPECT_TRUE(Drain(*s).empty());
  s->Fini();
}

TEST(MirrorScreen, PageCarriesTheStyleTheScriptTheTitleAndTheGrid) {
  auto s = MUST(NewScreen(base::Background(), {.Cols = 3, .Rows = 1, .Title = "<a&b>"}));
  s->SetContent(0, 0, U'<', {}, {});
  s->Show();
  // A failed page turns into an empty string, so the searches below fail with a message instead of
  // reading a missing value.
  std::string html = s->PageHtml().value_or("");
  EXPECT_NE(html.find("<title>&lt;a&amp;b&gt;</title>"), std::string::npos) << html;
  size_t style = html.find("<style>html,body{");
  size_t script = html.find("<script>");
  size_t head_end = html.find("</head>");
  // find gives npos, the largest size_t, for a missing text, so a lost style sheet or script fails
  // these comparisons too.
  EXPECT_LT(style, script);
  EXPECT_LT(script, head_end);
  EXPECT_NE(html.find(std::string(TermScript())), std::string::npos);
  EXPECT_NE(html.find("data-cols=\"3\""), std::string::npos);
  EXPECT_NE(html.find("data-mouse-hover=\"0\""), std::string::npos);
  EXPECT_NE(html.find("<div class=\"term-row\">&lt;  </div>"), std::string::npos) << html;
  EXPECT_NE(html.find("data-quoma-root"), std::string::npos);
  s->Fini();

  // A caller's page shell gets the style sheet without the full-page rule.
  quoma::Opts opts;
  opts.HtmlPage = [](std::string_view body) {
    // The upper case HEAD checks that the place for the style sheet is found whatever the case of
    // the tag. The caller's title must stay, with the style right behind it.
    return "<html><HEAD><title>mine</title></HEAD><body>" + std::string(body) + "</body></html>";
  };
  auto mine = MUST(NewScreen(base::Background(), {.Opts = opts}));
  std::string own = mine->PageHtml().value_or("");
  EXPECT_NE(own.find("<title>mine</title><style>.term-screen{"), std::string::npos) << own;
  mine->Fini();
}

TEST(MirrorScreen, FirstShowRefreshesAndLaterOnesOnlyWithAClient) {
  auto s = MUST(NewScreen(base::Background(), {}));
  EXPECT_EQ(s->RefreshCount(), 0);
  // The first Show refreshes though nobody is connected, so a page exists for the first visitor.
  // The next two are skipped for lack of a client, while Sync refreshes regardless, until Fini.
  s->Show();
  EXPECT_EQ(s->RefreshCount(), 1);
  s->Show();
  s->Show();
  EXPECT_EQ(s->RefreshCount(), 1);
  s->Sync();
  EXPECT_EQ(s->RefreshCount(), 2);
  s->Fini();
  s->Fini();
  s->Sync();  // after Fini refreshes stop
  EXPECT_EQ(s->RefreshCount(), 2);
  EXPECT_FALSE(s->PollEvent().has_value());
}

// Serves a screen's page and opens WebSockets to it like browsers.
struct Served {
  explicit Served(std::shared_ptr<Screen> screen_in) : screen(std::move(screen_in)) {
    router.Handle("/", screen->Handler());
    server.emplace(MUST(base::http::Server::Start(router.AsHandler())));
    ws_url = "ws://" + server->Url().substr(std::string("http://").size()) + "/ws";
  }
  base::http::WebSocket Connect() {
    base::http::WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), ws_url));
    // Takes the whole page off the socket, so that a test's next Read gets a later push.
    MUST(ws.Read(base::Background()));  // the first whole page
    return ws;
  }
  std::shared_ptr<Screen> screen;
  base::http::Router router;
  // Declared after the screen and the router, so it is destroyed before them: members go in
  // reverse order, and the server calls into the router's handler.
  std::optional<base::http::Server> server;
  std::string ws_url;
};

void WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The condition is checked once more, so one that came true right at the deadline still passes.
  // ASSERT_TRUE needs a function returning void and leaves only this helper, not the test that
  // called it.
  ASSERT_TRUE(done());
}

// The next `count` events; gives up after 20 s (finishing the screen, so
// the wait ends).
std::vector<Event> PollSome(Screen& s, size_t count) {
  base::Signal done;
  // PollEvent has no time limit of its own, so a second thread watches the clock. On timeout it
  // calls Fini, which makes the blocked PollEvent return empty. Otherwise Close wakes the thread
  // early, and it must be joined before the reference to the screen goes out of use.
  std::thread guard([&s, done] {
    base::WaitResult waited = base::WaitAny(
        base::Background(), std::chrono::steady_clock::now() + std::chrono::seconds(20), {done});
    if (waited.reason == base::WaitReason::kDeadline) s.Fini();
  });
  std::vector<Event> events;
  while (events.size() < count) {
    std::optional<Event> event = s.PollEvent();
    if (!event) break;
    events.push_back(*event);
  }
  done.Close();
  guard.join();
  return events;
}

TEST(MirrorScreen, ThrottledShowsWithAClientRefreshOnceNowAndOnceLater) {
  auto s = MUST(NewScreen(base::Background(), {.RefreshInterval = std::chrono::milliseconds(100)}));
  Served served(s);
  base::http::WebSocket ws = served.Connect();
  // The client has to be counted before the first Show, because later ones refresh only while
  // somebody is connected.
  WaitFor([&] { return s->Clients() == 1; });
  s->Show();  // the first: at once
  EXPECT_EQ(s->RefreshCount(), 1);
  for (int i = 0; i < 10; ++i) s->Show();
  // The ten calls fall into the 100 ms interval opened by the first one and share a single delayed
  // refresh. Two is allowed already here, since on a slow machine the timer may have fired during
  // the loop.
  EXPECT_LE(s->RefreshCount(), 2);
  WaitFor([&] { return s->RefreshCount() == 2; });
  // Sync refreshes even while a timer is pending.
  s->Show();
  int before = s->RefreshCount();
  s->Sync();
  EXPECT_EQ(s->RefreshCount(), before + 1);
  ws.Abort();
  s->Fini();
}

TEST(MirrorScreen, AShownFrameReachesAConnectedClient) {
  auto s = MUST(NewScreen(base::Background(), {.Cols = 10, .Rows = 2}));
  s->Show();
  Served served(s);
  base::http::WebSocket ws = served.Connect();
  WaitFor([&] { return s->Clients() == 1; });
  const std::u32string text = U"<shown>";
  for (size_t i = 0; i < text.size(); ++i) {
    s->SetContent(static_cast<int>(i), 1, text[i], {}, screen::Style{}.Bold(true));
  }
  // Puts the cursor in row 0, away from the text in row 1, which the search below needs as one
  // unbroken run.
  s->ShowCursor(0, 0);
  s->Show();
  // Pushes carry the page as JSON text, with "<", ">" and "&" escaped.
  const std::string want = R"(\u0026lt;shown\u0026gt;)";
  bool found = false;
  // Other pushes may come before the one with the text, so messages are read until it turns up.
  // Each Read has its own 20 second limit, and cancel gives that limit up as soon as the read is
  // over.
  while (!found) {
    base::CancellableContext limit =
        base::WithTimeout(base::Background(), std::chrono::seconds(20));
    base::Result<base::http::Message> message = ws.Read(limit.ctx);
    limit.cancel();
    ASSERT_TRUE(message.ok());
    found = message->data.find(want) != std::string::npos;
  }
  ws.Abort();
  s->Fini();
}

TEST(MirrorScreen, TwoWebSocketClientsShareTheSmallestSizeAndSendKeys) {
  // The caller's hooks see every event and connection after the screen.
  auto seen = std::make_shared<std::atomic<int>>(0);
  auto connected = std::make_shared<std::atomic<int>>(0);
  quoma::Opts opts;
  opts.OnEvent = [seen](const quoma::DomEvent&) { ++*seen; };
  opts.OnClient = [connected](const std::string&, bool up) { *connected += up ? 1 : -1; };
  auto s = MUST(NewScreen(base::Background(), {.Opts = opts}));
  Served served(s);
  base::http::WebSocket first = served.Connect();
  base::http::WebSocket second = served.Connect();
  auto send = [](base::http::WebSocket& ws, std::string type, std::string data) {
    std::string message =
        R"({"type":")" + type + R"(","data":)" + base::QuoteJsonString(data) + "}";
    MUST(ws.Write(base::Background(), base::http::Message::Text(message)));
  };
  send(first, "term-resize", R"({"cols":120,"rows":40})");
  // Each size is awaited before the next step, since the order between two separate sockets is
  // otherwise open and the expected events are listed in order.
  WaitFor([&] { return s->Size() == std::make_pair(120, 40); });
  send(second, "term-resize", R"({"cols":100,"rows":50})");
  WaitFor([&] { return s->Size() == std::make_pair(100, 40); });
  first.Abort();
  WaitFor([&] { return s->Size() == std::make_pair(100, 50); });
  send(second, "term-key", R"({"key":"q","ctrl":true})");
  // Gives no terminal event, and the key sent after it on the same socket must still get through.
  send(second, "term-key", "{bad json");
  send(second, "term-key", R"({"key":"x"})");
  // What the events say, not when they came: sizes and keys, in order.
  std::vector<std::string> want{"Resize(120x40)", "Resize(100x40)", "Resize(100x50)",
                                "Key(C+Ctrl-Q)", "Rune(x)"};
  std::vector<std::string> got;
  for (const Event& event : PollSome(*s, want.size())) got.push_back(screen::DescribeEvent(event));
  EXPECT_EQ(got, want);
  // The caller's hooks run after the screen's: the size may change before
  // the caller hears of the event or the client that left.
  WaitFor([&] { return seen->load() == 5; });
  // Two connections up and one down leave 1.
  WaitFor([&] { return connected->load() == 1; });
  EXPECT_EQ(connected->load(), 1);
  second.Abort();
  WaitFor([&] { return connected->load() == 0; });
  s->Fini();
}

TEST(MirrorScreen, FinishedScreenAnswersNoEventsAndItsPageIsGone) {
  auto s = MUST(NewScreen(base::Background(), {}));
  Served served(s);
  s->Fini();
  s->Fini();
  EXPECT_FALSE(s->PollEvent().has_value());
  // The simulation behind the screen is finished too and refuses new events, so nothing can be
  // queued after the end.
  EXPECT_FALSE(s->Sim().InjectKey(screen::kKeyRune, U'a'));
  // The HTTP server is still running at this point, so the refusal comes from the finished
  // screen's handler.
  base::Result<base::http::WebSocket> ws =
      base::http::DialWebSocket(base::Background(), served.ws_url);
  EXPECT_FALSE(ws.ok());
}

TEST(MirrorScreen, ACancelledContextFailsCreationAndLeavesNothingRunning) {
  base::CancellableContext ctx = base::WithCancel(base::Background());
  // Cancelled before NewScreen is called, so creation has to notice a context that is already over
  // and return an error in place of a screen.
  ctx.cancel();
  base::Result<std::shared_ptr<Screen>> s = NewScreen(ctx.ctx, {});
  EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace grille::term_quoma
