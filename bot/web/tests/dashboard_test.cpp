/*
 * Renders the dashboard without a server and checks the node tree and stat cards against exact
 * texts and class names. Page builds a new model, a Dashboard over four made-up browsers and a
 * recorder of commands, then activates Start. A test changes machine states or sets actions on the
 * model, then asks the dashboard for the part to inspect. The AI and Hushpost counts come from
 * state ticks, so how often a state was added matters as well as whether it is active. The last
 * test builds its own model because it needs the dashboard before Start.
 */
#include "bot/web/dashboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "bot/web/tests/ui_tree.h"
#include "bot/web/tests/web_fixture.h"

namespace bot::web::dashboard_test {

using testing::AppModel;
using testing::Node;

// Makes one entry per element of shared::BrowserTypes() in the same order, so one index means the
// same browser here, in the tiles and in the clickable lists. With all_available false, the
// browsers other than Chromium keep the default CmdPath.
std::vector<desktop::Browser> FourBrowsers(bool all_available) {
  std::vector<desktop::Browser> out;
  for (const shared::BrowserType& type : shared::BrowserTypes()) {
    desktop::Browser browser;
    browser.Type = type;
    browser.Name = type.Value;
    // The tile test expects this bare file name behind /web/assets/, so the dashboard adds the
    // directory and the name must not carry one.
    browser.LogoUrl = type.Value + ".svg";
    // Chromium is installed; the others only when asked.
    browser.Available = all_available || type == shared::BrowserTypeChromium;
    if (browser.Available) browser.CmdPath = "/usr/bin/" + type.Value;
    out.push_back(browser);
  }
  return out;
}

// One dashboard with a model of its own. The member initializer creates the model before the
// constructor body passes it on, and a new Page means a new model, so ticks from one case do not
// carry over to the next.
struct Page {
  std::shared_ptr<AppModel> model = std::make_shared<AppModel>();
  std::shared_ptr<Dashboard> dash;
  testing::Commands commands;

  explicit Page(bool all_available = false) {
    dash = std::make_shared<Dashboard>(model, false, FourBrowsers(all_available));
    // The recorder is bound before Start is added, and BrowserTilesAndBadge reads it back through
    // Seen(). It holds a pointer to this object's member, so a Page must stay in place while the
    // binding is in use.
    MUST(model->Mach()->HandlersBind(morvex::machine::HandlerRecord(&commands), {.id = "cmds"}));
    model->Mach()->Add1(states::RimoStates.Start);
  }
  morvex::machine::Machine& Mach() { return *model->Mach(); }
  // Repeats Add1 because each add to an already active multi state raises its tick by two: five
  // adds give 1, 3, 5, 7, 9. Half the tick, rounded down, is therefore one less than the number of
  // adds.
  void AddTimes(const std::string& state, int times) {
    for (int i = 0; i < times; ++i) Mach().Add1(state);
  }
};

// label, value, max, the bar's width and caption.
struct Card {
  std::string label;
  // A max of 0 marks a plain counter without an end; such a card has the width 0% and an empty
  // caption.
  uint64_t value, max;
  std::string width, caption;
  bool operator==(const Card&) const = default;
};
// Lets gtest print a failing card in readable form, for example: AI requests active 2/5 40% '2 /
// 5'.
std::ostream& operator<<(std::ostream& out, const Card& c) {
  return out << c.label << " " << c.value << "/" << c.max << " " << c.width << " '" << c.caption
             << "'";
}

// Keeps the order of Stats(), which the tests rely on: without actions, index 3 is the Hushpost
// runs card.
std::vector<Card> Cards(const Dashboard& dash) {
  std::vector<Card> out;
  for (const Stat& stat : dash.Stats()) {
    auto [width, caption] = stat.BarState();
    out.push_back({stat.label, stat.value, stat.max, width, caption});
  }
  return out;
}

// The whole list is compared, so a missing, extra or reordered card fails a case as well as a
// wrong number. Cards that a case leaves alone are the named constants.
TEST(Dashboard, StatsCards) {
  const Card total0{"AI requests total", 0, 0, "0%", ""};
  const Card idle{"Workflows running", 0, 1, "0%", "0 / 1"};
  const Card runs0{"Hushpost runs", 0, 0, "0%", ""};
  const Card muted0{"Posts Muted", 0, 0, "0%", ""};
  // Builds a progress action. The bar is capped but the caption is not: 15 of 12 would be 125%,
  // and the card is expected at 100% with the caption 15 / 12. An end of 0 or -1 yields no card.
  auto action = [](std::string label, int value, int end) {
    vantic::shared::ActionInfo info;
    info.Label = std::move(label);
    info.Value = value;
    info.ValueEnd = end;
    return info;
  };
  struct Case {
    std::string name;
    std::function<void(Page&)> set;
    std::vector<Card> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"before any request",
            [](Page&) {},
            {{"AI requests active", 0, 5, "0%", "0 / 5"}, total0, idle, runs0, muted0}},
           {"ticks 9 and 5",
            [](Page& p) {
              // Five adds bring RequestingAI to tick 9 and three bring RequestedAI to 5. Halved
              // and rounded down, that is 4 started and 2 answered, hence 2 active and 4 in total.
              // The bar's max is 5, and 2 of 5 fills 40%.
              p.AddTimes(states::RimoStates.RequestingAI, 5);
              p.AddTimes(states::RimoStates.RequestedAI, 3);
            },
            {{"AI requests active", 2, 5, "40%", "2 / 5"},
             {"AI requests total", 4, 0, "0%", ""},
             idle,
             runs0,
             muted0}},
           {"four active",
            [](Page& p) {
              // Started is 9 / 2 = 4 and answered is 1 / 2 = 0, so 4 are active. The max has grown
              // to 8, twice the value, which puts the bar at 50%. With 2 active, twice the value
              // was still below the floor of 5.
              p.AddTimes(states::RimoStates.RequestingAI, 5);
              p.AddTimes(states::RimoStates.RequestedAI, 1);
            },
            {{"AI requests active", 4, 8, "50%", "4 / 8"},
             {"AI requests total", 4, 0, "0%", ""},
             idle,
             runs0,
             muted0}},
           {"the end ahead of the start counts none",
            [](Page& p) {
              // Ticks 1 and 3 halve to 0 started and 1 answered. Card values are unsigned, so a
              // bare 0 - 1 would wrap to a huge number; the expected value is 0.
              p.AddTimes(states::RimoStates.RequestingAI, 1);
              p.AddTimes(states::RimoStates.RequestedAI, 2);
            },
            {{"AI requests active", 0, 5, "0%", "0 / 5"}, total0, idle, runs0, muted0}},
           {"a Hushpost run",
            [](Page& p) {
              // One add leaves HushpostStart active at tick 1. The workflow card goes to 1 / 1
              // while the runs card stays at 0, because 1 halves to 0 until the run has ended.
              p.Mach().Add1(states::RimoStates.Connected);
              p.Mach().Add1(states::RimoStates.HushpostStart);
            },
            {{"AI requests active", 0, 5, "0%", "0 / 5"},
             total0,
             {"Workflows running", 1, 1, "100%", "1 / 1"},
             runs0,
             muted0}},
           {"Ulvane progress 3 of 12",
            [&](Page& p) { p.model->SetActions({action("Ulvane progress", 3, 12)}); },
            {{"AI requests active", 0, 5, "0%", "0 / 5"},
             total0,
             idle,
             runs0,
             muted0,
             {"Ulvane progress", 3, 12, "25%", "3 / 12"}}},
           {"Ulvane progress past its end",
            [&](Page& p) { p.model->SetActions({action("Ulvane progress", 15, 12)}); },
            {{"AI requests active", 0, 5, "0%", "0 / 5"},
             total0,
             idle,
             runs0,
             muted0,
             {"Ulvane progress", 15, 12, "100%", "15 / 12"}}},
           {"an action without an end is passed over",
            [&](Page& p) {
              // Tests which action is chosen: the first has another label, 9 of 0 has no end, and
              // 1 of 4 is the first that fits, so the later 2 of 4 is ignored. One progress card
              // appears, at 25%.
              p.model->SetActions({action("other", 1, 2), action("Ulvane progress", 9, 0),
                                   action("Ulvane progress", 1, 4),
                                   action("Ulvane progress", 2, 4)});
            },
            {{"AI requests active", 0, 5, "0%", "0 / 5"},
             total0,
             idle,
             runs0,
             muted0,
             {"Ulvane progress", 1, 4, "25%", "1 / 4"}}},
           {"only actions without an end",
            [&](Page& p) { p.model->SetActions({action("Ulvane progress", 1, -1)}); },
            {{"AI requests active", 0, 5, "0%", "0 / 5"}, total0, idle, runs0, muted0}},
       }) {
    SCOPED_TRACE(c.name);
    Page page;
    c.set(page);
    EXPECT_EQ(Cards(*page.dash), c.want);
  }
}

// Adding and removing raise the tick by one each, so three finished runs give 6 and the run left
// open gives 7. Half of 7, rounded down, is 3: a run counts once it has ended.
TEST(Dashboard, HushpostCountersAreHalfTicks) {
  Page page;
  page.Mach().Add1(states::RimoStates.Connected);
  for (int run = 0; run < 3; ++run) {
    page.Mach().Add1(states::RimoStates.HushpostStart);
    page.Mach().Remove1(states::RimoStates.HushpostStart);
  }
  page.Mach().Add1(states::RimoStates.HushpostStart);
  std::vector<Card> cards = Cards(*page.dash);
  // This check ties the card to the live tick and the next one pins the number, so a change in how
  // ticks grow cannot pass unnoticed.
  EXPECT_EQ(cards[3], (Card{"Hushpost runs", page.Mach().Tick(states::RimoStates.HushpostStart) / 2,
                            0, "0%", ""}));
  EXPECT_EQ(cards[3].value, 3u);
}

// MetricCard chooses its form by max: 0 gives a label above a badge with the value, while 5 gives
// a progress bar with a caption beside it.
TEST(Dashboard, CardsAreBadgesOrBars) {
  Page page;
  Node badge(page.dash->MetricCard({"AI requests total", 12, 0}));
  EXPECT_EQ(badge.Class(), "card card-border bg-base-100 p-3 text-center");
  EXPECT_EQ(badge.Children()[0].Class(), "text-xs text-base-content/70");
  EXPECT_EQ(badge.Children()[0].Text(), "AI requests total");
  EXPECT_EQ(badge.Children()[1].Class(), "badge badge-soft badge-info mx-auto");
  EXPECT_EQ(badge.Children()[1].Text(), "12");

  Node bar(page.dash->MetricCard({"AI requests active", 2, 5}));
  Node row = bar.Children()[1];
  EXPECT_EQ(row.Class(), "flex items-center justify-center gap-2");
  EXPECT_EQ(row.Children()[0].Class(), "progress w-20");
  EXPECT_EQ(row.Children()[0].Attr("role"), "progressbar");
  EXPECT_EQ(row.Children()[0].Children()[0].Attr("style"), "width:40%");
  EXPECT_EQ(row.Text(), "2 / 5");

  Node metrics(page.dash->Metrics());
  EXPECT_EQ(metrics.Class(), "mb-5");
  EXPECT_EQ(metrics.Find("h2", "Stats").Class(), "text-xl mb-3");
  // Five is the count without actions; a progress action with an end would add a sixth card.
  EXPECT_EQ(metrics.ByClass("grid grid-cols-2 gap-4")[0].Children().size(), 5u);
}

// A tile is clickable when its browser is available and none is connected yet. Connecting still
// allows clicks, while Connected turns off all four tiles although every browser is available.
TEST(Dashboard, BrowserTilesAndBadge) {
  struct Case {
    std::string name;
    std::vector<std::string> add;
    bool all_available;
    std::string badge_class, badge;
    // chrome, chromium, edge, brave
    std::vector<bool> clickable;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"disconnected",
            {},
            false,
            "badge badge-soft badge-error",
            "Browser Disconnected",
            {false, true, false, false}},
           {"connecting",
            {states::RimoStates.Connecting},
            true,
            "badge badge-soft badge-primary",
            "Connecting...",
            {true, true, true, true}},
           {"connected",
            {states::RimoStates.Connected},
            true,
            "badge badge-soft badge-success",
            "Browser Connected",
            {false, false, false, false}},
       }) {
    SCOPED_TRACE(c.name);
    Page page(c.all_available);
    for (const std::string& state : c.add) page.Mach().Add1(state);
    Node section(page.dash->Browser());
    Node badge = section.ByClass("text-right pb-3 pr-3")[0].Children()[0];
    EXPECT_EQ(badge.Class(), c.badge_class);
    EXPECT_EQ(badge.Text(), c.badge);
    std::vector<Node> tiles = section.ByClass("flex justify-center gap-5")[0].Children();
    ASSERT_EQ(tiles.size(), 4u);
    for (size_t i = 0; i < tiles.size(); ++i) {
      const shared::BrowserType& type = shared::BrowserTypes()[i];
      SCOPED_TRACE(type.Value);
      Node ring = tiles[i].Children()[0];
      Node logo = ring.Children()[0];
      EXPECT_EQ(tiles[i].Tag(), "li");
      EXPECT_EQ(tiles[i].Class(), c.clickable[i] ? "avatar" : "avatar opacity-30");
      EXPECT_EQ(ring.Class(),
                "ring-primary ring-offset-base-100 w-24 rounded-full ring-2 ring-offset-2");
      EXPECT_EQ(logo.Tag(), "img");
      EXPECT_EQ(logo.Attr("src"), "/web/assets/" + type.Value + ".svg");
      EXPECT_EQ(ring.Handles("click"), c.clickable[i]);
      EXPECT_EQ(logo.Class(), c.clickable[i] ? "hover:p-1 active:p-3" : "");
      if (!c.clickable[i]) continue;
      // Commands from earlier tiles stay in the recorder, so the last one is the one this click
      // sent.
      ASSERT_TRUE(ring.Fire("click"));
      std::vector<shared::AExecCommand> seen = page.commands.Seen();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().Command.Value, "browser");
      EXPECT_EQ(seen.back().Browser, type);
    }
  }
}

TEST(Dashboard, UserBrowserSection) {
  Page page;
  Node section(page.dash->Browser());
  EXPECT_EQ(section.Find("h2", "User Browser").Class(), "text-xl mb-5");
  Node card = section.ByClass("card card-border bg-base-100 mb-5")[0];
  std::vector<Node> parts = card.Children();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Class(), "card-body");
  std::string intro = parts[0].TextAndMarkup();
  // Searching the text together with its markup lets the check cover the bold element around the
  // name and the words after it.
  EXPECT_NE(intro.find("dedicated profile for <b>Larimo</b>. Alternatively"), std::string::npos);
  EXPECT_EQ(parts[1].Tag(), "details");
  // A details element is shown closed unless it has the open attribute, so the advanced steps
  // start folded.
  EXPECT_FALSE(parts[1].HasAttr("open"));
  EXPECT_EQ(parts[1].Find("summary", "Advanced Mode").Class(),
            "cursor-pointer select-none p-4 font-semibold");
  std::vector<Node> steps = parts[1].FindAll("li");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].Text(), "Go to about://version");
  EXPECT_EQ(steps[0].FindAll("a")[0].Attr("href"), "about://version");
  EXPECT_EQ(steps[1].Text(), "Copy Executable Path");
  EXPECT_EQ(steps[2].Text(), "Copy Profile Path");
  EXPECT_EQ(steps[3].Text(), "Fully close the browser");
  Node article = steps[4].FindAll("a")[0];
  EXPECT_EQ(article.Text(), "Chrome Debugging Protocol");
  EXPECT_EQ(article.Class(), "text-info hover:underline");
  EXPECT_NE(article.Attr("href").find("/blog/remote-debugging-port"), std::string::npos);
  // The backslash before each line break continues a shell command, so the three lines can be
  // pasted as one. The spacing is part of the comparison.
  EXPECT_EQ(steps[4].FindAll("pre")[0].Text(),
            "[Executable Path] \\\n  --user-data-dir [Profile Path] \\\n  "
            "--remote-debugging-port=9222");
}

// Does not use Page, whose constructor adds Start. The same Dashboard object is rendered twice, so
// the switch from spinner to page must follow the model's state at render time, not at
// construction.
TEST(Dashboard, SpinnerUntilStartThenThePageInTheSidebar) {
  auto model = std::make_shared<AppModel>();
  Dashboard dash(model, false, FourBrowsers(false));
  Node spinner(dash.Render());
  EXPECT_EQ(spinner.Tag(), "span");
  EXPECT_EQ(spinner.Class(), "loading loading-spinner loading-lg");

  model->Mach()->Add1(states::RimoStates.Start);
  // An empty splash draws no section, so this text is what brings the content to five parts.
  model->SetSplash("line one\nline two");
  Node page(dash.Render());
  EXPECT_EQ(page.Class(), "flex h-full overflow-hidden");
  EXPECT_EQ(page.Find("div", "Dashboard").Class(), "px-4");
  std::vector<Node> content = page.ByClass("p-4 h-full overflow-y-auto")[0].Children();
  // Header, the browsers, the stats, the splash and the footer; the form
  // only after a configuration error.
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content[0].FindAll("h2")[0].Text(), "Rimo");
  EXPECT_EQ(content[1].FindAll("h2")[0].Text(), "User Browser");
  EXPECT_EQ(content[2].FindAll("h2")[0].Text(), "Stats");
  EXPECT_NE(content[3].TextAndMarkup().find("line one"), std::string::npos);
  EXPECT_EQ(content[4].Tag(), "footer");
  // The framework's own request metrics are replaced.
  EXPECT_TRUE(page.FindAll("h2", "Active Requests").empty());
}

}  // namespace bot::web::dashboard_test
