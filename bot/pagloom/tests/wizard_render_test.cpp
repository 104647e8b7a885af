/*
 * Renders the wizard's header, main form, preview cards and HTML document from plain values and
 * inspects the resulting trees and strings. Node wraps a rendered tree, so a test can look up
 * elements, read their attributes and fire their events. The handlers passed in only count their
 * calls, which shows which control is wired to which handler. No page machine or server takes
 * part.
 */
#include "bot/pagloom/wizard_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/pagloom/pagloom.h"
#include "bot/web/tests/ui_tree.h"

namespace bot::pagloom {
namespace {

using web::testing::Node;

// The handler keeps a reference to the counter, so the counter must outlive each tree the handler
// is put in.
weft::app::EventHandler Count(int& n) {
  return [&n](weft::app::Context&, weft::app::Event&) { ++n; };
}

TEST(WizardRender, Header) {
  // The metrics are given as AI requests 3, tool requests 2, active AI 1 and active tools 0,
  // followed by the three token counts.
  Node header(RenderWizardHeader({3, 2, 1, 0}, {1234567, 12345, 999}, "https://news.test/a"));
  // Find matches the heading's whole text, in which the two parts run together. The first child
  // alone holds the brand part.
  EXPECT_EQ(header.Find("h1", "ULVANEwizard").Children().at(0).Text(), "ULVANE");
  EXPECT_EQ(header.Find("p", "https://news.test/a").Attr("title"), "https://news.test/a");
  std::vector<std::string> values, descs;
  for (const Node& stat : header.ByClass("stat")) {
    values.push_back(stat.ByClass("stat-value").at(0).Text());
    descs.push_back(stat.ByClass("stat-desc").at(0).Text());
  }
  // Totals come before the tokens, with the active counts in the descriptions. Commas group by
  // thousands, so 999 stays bare while 12345 becomes 12,345.
  EXPECT_EQ(values, (std::vector<std::string>{"3", "2", "1,234,567", "12,345", "999"}));
  EXPECT_EQ(descs, (std::vector<std::string>{"Active: 1", "Active: 0", "Prompt input",
                                             "Prompt input", "Generated output"}));
}

TEST(WizardRender, FormAtEachStage) {
  struct Case {
    std::string name;
    int step;
    bool has_feeds;
    WizardButtons buttons;
    std::vector<std::string> classes;  // d(one), c(urrent), p(ending) per step
    std::vector<bool> enabled;         // start, RSS only, show, cancel
  };
  // The fields are start, feed-only, cancel and show, then the start button's label. The enabled
  // column of the table uses another order, with show before cancel.
  const WizardButtons idle{true, true, false, false, "ULVANE"};
  const WizardButtons busy{false, false, true, false, "⚡⚡⚡ ULVANEING ⚡⚡⚡"};
  const WizardButtons done{false, false, false, true, "ULVANE"};
  const WizardButtons feed_done{false, false, false, false, "ULVANE"};
  // Completed at step 7 still shows the last step as current. With a feed present, step 3 is shown
  // as done, so that row has no current step.
  for (const Case& c : std::vector<Case>{
           {"idle",
            0,
            false,
            idle,
            {"c", "p", "p", "p", "p", "p", "p", "p"},
            {true, true, false, false}},
           {"processing",
            2,
            false,
            busy,
            {"d", "d", "c", "p", "p", "p", "p", "p"},
            {false, false, false, true}},
           {"completed",
            7,
            false,
            done,
            {"d", "d", "d", "d", "d", "d", "d", "c"},
            {false, false, true, false}},
           {"feed-only completed with a feed",
            3,
            true,
            feed_done,
            {"d", "d", "d", "d", "p", "p", "p", "p"},
            {false, false, false, false}},
       }) {
    SCOPED_TRACE(c.name);
    int clicks = 0;
    // All six handlers share one counter that is not compared. What matters here is whether Fire
    // reports that a click got through.
    Node form(RenderMainForm({"", false, c.step, c.has_feeds, c.buttons}, {},
                             {Count(clicks), Count(clicks), Count(clicks), Count(clicks),
                              Count(clicks), Count(clicks)}));
    // The preview list is empty, so the eight progress steps are the only list items.
    std::vector<Node> steps = form.FindAll("li");
    ASSERT_EQ(steps.size(), 8u);
    for (size_t i = 0; i < steps.size(); ++i) {
      std::string want = c.classes[i] == "d"   ? "step step-success font-medium"
                         : c.classes[i] == "c" ? "step step-warning font-medium"
                                               : "step font-medium";
      EXPECT_EQ(steps[i].Class(), want) << i;
    }
    // Text joins title and description without a space between them.
    EXPECT_EQ(steps[0].Text(), "Template FormChoose a target layout");
    // This order has to match the enabled column. The start button is looked up by its current
    // label, which changes while processing.
    std::vector<Node> buttons = {
        form.Find("button", c.buttons.start_text), form.Find("button", "RSS only"),
        form.Find("button", "Show Ulvaneed Page"), form.Find("button", "⏹ Cancel")};
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(!buttons[i].HasAttr("disabled"), c.enabled[i]) << buttons[i].Text();
      // Besides carrying the attribute, a disabled button must not react to a click.
      EXPECT_EQ(buttons[i].Fire("click"), c.enabled[i]) << buttons[i].Text();
    }
    // No previews: "Delete All" is disabled.
    EXPECT_TRUE(form.Find("button", "Delete All").HasAttr("disabled"));
  }
}

TEST(WizardRender, TemplateFieldAndPreviewCards) {
  // Each counter stands for one kind of action. The four handlers this test has no use for share
  // none, which has to stay at 0, so a control wired to the wrong slot is noticed.
  int typed = 0, chosen = 0, removed = 0, deleted_all = 0, none = 0;
  std::vector<weft::app::UIPtr> cards = {
      RenderPreviewCard("news.test", "https://t.test/a", 5, true, "http://x/preview/5",
                        {Count(chosen), Count(removed)}),
      RenderPreviewCard("other.test", "https://t.test/b", 6, false, "http://x/preview/6",
                        {Count(chosen), Count(removed)})};
  // The first handler belongs to the template field and the second to Delete All.
  Node form(RenderMainForm(
      {"https://t.test/a", true, 0, false, {}}, cards,
      {Count(typed), Count(deleted_all), Count(none), Count(none), Count(none), Count(none)}));
  Node field = form.FindAll("input").at(0);
  EXPECT_EQ(field.Attr("name"), "templUrl");
  EXPECT_EQ(field.Attr("type"), "url");
  EXPECT_EQ(field.Attr("value"), "https://t.test/a");
  EXPECT_TRUE(field.Fire("change", {{"value", "x"}}));
  EXPECT_EQ(typed, 1);
  Node all = form.Find("button", "Delete All");
  EXPECT_TRUE(all.Fire("click"));
  EXPECT_EQ(deleted_all, 1);
  // The cards are found by their exact class string and come in the order they were passed in, so
  // changing that styling means changing this lookup.
  std::vector<Node> shown = form.ByClass("block border border-orange-200 rounded-xl");
  ASSERT_EQ(shown.size(), 2u);
  Node first = shown[0];
  EXPECT_EQ(first.ByClass("bg-orange-100").at(0).Text(), "news.test");
  Node radio = first.FindAll("input").at(0);
  EXPECT_EQ(radio.Attr("value"), "5");
  EXPECT_EQ(radio.Attr("checked"), "true");
  // Only the selected card's radio is checked. The test accepts a missing attribute as well as
  // another value.
  EXPECT_NE(shown[1].FindAll("input").at(0).Attr("checked"), "true");
  Node frame = first.FindAll("iframe").at(0);
  EXPECT_EQ(frame.Attr("src"), "http://x/preview/5");
  EXPECT_EQ(frame.Attr("title"), "https://t.test/a");
  // A click anywhere on the card and a change of its radio both choose the preview, so chosen
  // reaches 2.
  EXPECT_TRUE(first.Fire("click"));
  EXPECT_TRUE(radio.Fire("change", {{"value", "5"}}));
  EXPECT_EQ(chosen, 2);
  EXPECT_TRUE(first.Find("button", "Delete").Fire("click"));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(none, 0);
}

TEST(WizardRender, DocumentTitleAndSheets) {
  // Without a Pagloom the page falls back to the plain daisyui sheet and the coffee theme, and it
  // must not claim that the theme was synced.
  std::string ready = WizardHtmlPage(nullptr, true, "<div>b</div>");
  EXPECT_NE(ready.find("<title>Ulvane READY</title>"), std::string::npos);
  EXPECT_NE(ready.find("href=\"/deps/daisyui@5.css\""), std::string::npos);
  EXPECT_NE(ready.find("data-theme=\"coffee\""), std::string::npos);
  EXPECT_EQ(ready.find("data-theme-synced=\"1\""), std::string::npos);
  EXPECT_NE(ready.find("<div>b</div>"), std::string::npos);
  Pagloom lg;
  // The theme has to be synced before rendering, since the document takes its theme from the
  // Pagloom at that moment.
  lg.ThemeSync("light");
  std::string wizard = WizardHtmlPage(&lg, false, "");
  EXPECT_NE(wizard.find("<title>Ulvane Wizard</title>"), std::string::npos);
  // The expected address is built with the same GenUrl call, so the check does not depend on how
  // the server forms its addresses.
  EXPECT_NE(wizard.find("href=\"" + lg.GenUrl(kRouteDeps, "ulvane-daisyui.css") + "\""),
            std::string::npos);
  EXPECT_NE(wizard.find("data-theme=\"light\" data-theme-synced=\"1\""), std::string::npos);
}

}  // namespace
}  // namespace bot::pagloom
