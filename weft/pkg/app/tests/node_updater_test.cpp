/*
 * Compares mounted trees with fresh renders and checks the operations that come out as JSON. Where
 * a DiffState is used, it is attached before Mount, SetRoot then fixes the node that paths are
 * counted from, and a sink collects the operations. A test changes a component's fields and
 * updates; Flush afterwards sends the elements that must go whole, with PatchHTML producing their
 * html. A path lists child indexes below the root's element, and an operation on that element
 * itself carries no path.
 */
#include "weft/pkg/app/node_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

// Renders `children` texts as a list, and `count` in a paragraph.
struct Counter : Component<Counter> {
  int count = 0;
  std::vector<std::string> items;
  std::string css = "c";
  UIPtr Render() override {
    // The paragraph is child 0 of the div, the list child 1 and the button child 2. The count's
    // text therefore has path [0,0], and the text of the third item has [1,2,0].
    return Div().Class(css).Body(
        P().Text(count), Ul().Body(Range(items).Slice([&](int i) { return Li().Text(items[i]); })),
        Button().OnClick([](Context&, Event&) {}).Text("+"));
  }
};

class NodeUpdaterTest : public ::testing::Test {
 protected:
  // The bridge has to be set before the mount, which calls it for the button. The sink comes last,
  // so ops starts with the first update.
  NodeUpdaterTest() {
    ctx = engine.BaseContext();
    nodes.diff = std::make_shared<DiffState>();
    // Each call takes a new number, so handler_ids tells whether an update bridged a handler
    // again.
    nodes.handler_bridge = [this](HtmlElement&, std::string_view, const EventHandler&) {
      return HandlerAttribute{"data-h", std::to_string(++handler_ids)};
    };
    nodes.handler_release = [this](std::string_view, std::string_view value) {
      released.emplace_back(value);
    };
    counter = std::make_shared<Counter>();
    counter->items = {"a", "b", "c"};
    MUST(nodes.Mount(1, counter, ctx));
    nodes.diff->SetRoot(counter);
    // The default Error reports no failure, so the emitter carries on after each operation.
    nodes.diff->sink = [this](const DiffOp& op) {
      ops.push_back(op.ToJson());
      return base::Error();
    };
  }
  // Starts from an empty ops, so a test sees just the operations of this one update. Without the
  // Flush, elements marked to be sent whole would not show up.
  void Rerender() {
    ops.clear();
    MUST(UpdateComponentRoot(nodes, counter, ctx));
    nodes.diff->Flush([&](const UIPtr& node) { return PatchHTML(nodes, node, ctx); });
  }

  testing::FakeEngine engine;
  Context ctx;
  NodeManager nodes;
  std::shared_ptr<Counter> counter;
  std::vector<std::string> ops;
  std::vector<std::string> released;
  int handler_ids = 0;
};

TEST_F(NodeUpdaterTest, IdenticalRenderEmitsNothingAndKeepsHandlers) {
  Rerender();
  EXPECT_TRUE(ops.empty());
  EXPECT_TRUE(released.empty());
  // The 1 dates from the mount. Render makes a new click lambda each time, yet the update keeps
  // the mounted handler: nothing is bridged and nothing released.
  EXPECT_EQ(handler_ids, 1);
}

TEST_F(NodeUpdaterTest, TextAndAttributeChangesCarryTheirPaths) {
  counter->count = 5;
  counter->css = "d";
  Rerender();
  // The class belongs to the root's own div, hence no path, and it goes out before the changes in
  // the children.
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"attr","name":"class","value":"d"})",
                                           R"({"op":"text","path":[0,0],"value":"5"})"}));
}

TEST_F(NodeUpdaterTest, ShrinkingRemovesFromTheEndAndGrowingAppendsInOrder) {
  counter->items = {"a"};
  Rerender();
  // Removing from the end keeps the remaining indexes valid. If [1,1] went first, the third item
  // would move to index 1 and [1,2] would point at nothing.
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"remove","path":[1,2]})",
                                           R"({"op":"remove","path":[1,1]})"}));
  counter->items = {"x", "y", "z"};
  Rerender();
  EXPECT_EQ(ops, (std::vector<std::string>{
                     R"({"op":"text","path":[1,0,0],"value":"x"})",
                     R"({"op":"append","path":[1],"html":"\u003cli\u003ey\u003c/li\u003e"})",
                     R"({"op":"append","path":[1],"html":"\u003cli\u003ez\u003c/li\u003e"})"}));
}

TEST_F(NodeUpdaterTest, AnElementThatParsesApartIsReplacedWhole) {
  auto root = Div().Body(Text("a"), Text("b"));  // the parser merges the two texts
  UIPtr mounted = MUST(nodes.Mount(1, root, ctx));
  // Moves the diff root from the fixture's counter to this div; otherwise the update below would
  // lie outside the root.
  nodes.diff->SetRoot(mounted);
  // Two neighbouring texts become one node once the html is parsed, so a child index could not
  // reach the second. The change from b to c therefore sends the whole div.
  EXPECT_TRUE(nodes.diff->Unaddressable(*mounted));
  MUST(UpdateNode(nodes, mounted, Div().Body(Text("a"), Text("c")), ctx));
  nodes.diff->Flush([&](const UIPtr& node) { return PatchHTML(nodes, node, ctx); });
  EXPECT_EQ(ops, (std::vector<std::string>{
                     R"({"op":"replace","html":"\u003cdiv\u003e\n  a\n  c\n\u003c/div\u003e"})"}));
}

// A paragraph with one text child, inside a div.
struct LoneText : Component<LoneText> {
  std::string text;
  UIPtr Render() override { return Div().Body(P().Text(text)); }
};

// A switch whose flags follow `on`.
struct Switch : Component<Switch> {
  bool on = true;
  // The two flags are opposites, so one flip of the field turns one off and the other on within
  // the same update.
  UIPtr Render() override { return Div().Body(Input().Type("checkbox").Checked(on).Disabled(!on)); }
};

TEST(NodeUpdaterBooleans, AFlagTurningOffIsRemovedAndTurningOnIsSet) {
  testing::FakeEngine engine;
  Context ctx = engine.BaseContext();
  NodeManager nodes;
  nodes.diff = std::make_shared<DiffState>();
  auto sw = std::make_shared<Switch>();
  MUST(nodes.Mount(1, sw, ctx));
  nodes.diff->SetRoot(sw);
  std::vector<std::string> ops;
  nodes.diff->sink = [&](const DiffOp& op) {
    ops.push_back(op.ToJson());
    return base::Error();
  };
  std::string html;
  MUST(nodes.Encode(html, sw, ctx));
  // A flag that is false is left out of the html altogether, and one that is true is written as a
  // bare name.
  EXPECT_EQ(html, "<div>\n  <input checked type=\"checkbox\">\n</div>");

  sw->on = false;
  MUST(UpdateComponentRoot(nodes, sw, ctx));
  // These operations reach the sink during the update, without a Flush. Turning a flag off is a
  // removal, because in html the mere presence of the attribute switches it on, whatever its
  // value.
  EXPECT_EQ(ops, (std::vector<std::string>{
                     R"({"op":"rmattr","path":[0],"name":"checked"})",
                     R"({"op":"attr","path":[0],"name":"disabled","value":"true"})"}));
  // Encoding once more shows that the mounted component changed too, not just the stream of
  // operations.
  html.clear();
  MUST(nodes.Encode(html, sw, ctx));
  EXPECT_EQ(html, "<div>\n  <input disabled type=\"checkbox\">\n</div>");

  ops.clear();
  sw->on = true;
  MUST(UpdateComponentRoot(nodes, sw, ctx));
  EXPECT_EQ(ops,
            (std::vector<std::string>{R"({"op":"attr","path":[0],"name":"checked","value":"true"})",
                                      R"({"op":"rmattr","path":[0],"name":"disabled"})"}));
}

TEST(NodeUpdaterLoneText, AParagraphWhoseLoneTextIsOrTurnsBlankIsSentWhole) {
  // A client that skips blank text nodes has no child to follow in such a
  // paragraph, so the paragraph goes whole instead of a path into it.
  struct Case {
    std::string before, after;
    std::vector<std::string> want;
  };
  const std::string replace_blank =
      R"({"op":"replace","path":[0],"html":"\u003cp\u003e \u003c/p\u003e"})";
  // From "a" to a blank, the text first goes out by its path and then the whole paragraph follows.
  // From a blank to "a", only the paragraph is sent, since a path into it could lead nowhere. The
  // last three rows settle which characters count as blank.
  for (const Case& c : std::vector<Case>{
           {"a", "b", {R"({"op":"text","path":[0,0],"value":"b"})"}},
           {"a", " ", {R"({"op":"text","path":[0,0],"value":" "})", replace_blank}},
           {" ", "a", {R"({"op":"replace","path":[0],"html":"\u003cp\u003ea\u003c/p\u003e"})"}},
           {"\xC2\xA0", " ", {replace_blank}},                                    // U+00A0 is blank
           {"\xE3\x80\x80", " ", {replace_blank}},                                // U+3000 too
           {"\xEF\xBB\xBF", "b", {R"({"op":"text","path":[0,0],"value":"b"})"}},  // U+FEFF is not
       }) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    // Engine, manager and page are rebuilt for each case, so no mounted tree or diff state carries
    // over from the one before.
    testing::FakeEngine engine;
    Context ctx = engine.BaseContext();
    NodeManager nodes;
    nodes.diff = std::make_shared<DiffState>();
    auto page = std::make_shared<LoneText>();
    page->text = c.before;
    MUST(nodes.Mount(1, page, ctx));
    nodes.diff->SetRoot(page);
    std::vector<std::string> ops;
    nodes.diff->sink = [&](const DiffOp& op) {
      ops.push_back(op.ToJson());
      return base::Error();
    };
    page->text = c.after;
    MUST(UpdateComponentRoot(nodes, page, ctx));
    nodes.diff->Flush([&](const UIPtr& node) { return PatchHTML(nodes, node, ctx); });
    EXPECT_EQ(ops, c.want);
  }
}

TEST_F(NodeUpdaterTest, OperationOutsideTheRootStopsTheEmitterUntilReset) {
  auto outside = Div().Text("x");
  UIPtr mounted = MUST(nodes.Mount(1, outside, ctx));
  // This div is mounted but does not lie under the counter, so no path can be given for its
  // change. The update itself still succeeds, and the failure is kept in diff->err.
  MUST(UpdateNode(nodes, mounted, Div().Text("y"), ctx));
  ASSERT_TRUE(nodes.diff->err);
  counter->count = 1;
  Rerender();
  EXPECT_TRUE(ops.empty());
  // Reset lets operations flow again but does not replay the missed ones: the change to 1 is never
  // sent, and the change to 2 is the first to go out.
  nodes.diff->Reset();
  Rerender();
  EXPECT_TRUE(ops.empty());  // the text already changed while the emitter was stopped
  counter->count = 2;
  Rerender();
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"text","path":[0,0],"value":"2"})"}));
}

// A component whose second render puts an already mounted text under its
// paragraph, and whose third render is fine again.
struct Misplacing : Compo {
  UIPtr stray = Text("stray");
  int renders = 0;
  UIPtr Render() override {
    ++renders;
    auto p = P().Body(Span());
    // This second call replaces the paragraph's earlier children, so the stray text sits at index
    // 1, one more child than the first render had.
    if (renders == 2) p.Body(Span(), stray);
    return Div().Body(p);
  }
};

TEST(NodeUpdaterFailures, AFailureComesBackWrappedByEveryLevelAboveIt) {
  testing::FakeEngine engine;
  NodeManager nodes;
  auto component = std::make_shared<Misplacing>();
  MUST(nodes.Mount(0, component, engine.BaseContext()));
  // Mounts the text on its own, which makes the second render fail when it tries to mount it
  // again.
  MUST(nodes.Mount(0, component->stray, engine.BaseContext()));
  base::Result<UIPtr> updated = UpdateComponentRoot(nodes, component, engine.BaseContext());
  ASSERT_FALSE(updated.ok());
  std::vector<std::string> chain;
  std::vector<int64_t> indexes;
  for (const errors::Error* e = errors::As(updated.error()); e; e = e->UnwrapStructured()) {
    chain.push_back(e->Message());
    // Levels without an index tag are recorded as -1. The expected list reads from the outside in:
    // the component, child 0 of the div, child 1 of the paragraph, and the text itself.
    const int64_t* index = e->Tag("index").Get<int64_t>();
    indexes.push_back(index ? *index : -1);
  }
  EXPECT_EQ(chain,
            (std::vector<std::string>{"updating component root failed", "updating child failed",
                                      "mounting child failed", "text is already mounted"}));
  EXPECT_EQ(indexes, (std::vector<int64_t>{-1, 0, 1, -1}));
  // The third render drops the stray text and succeeds, so a failed update leaves the component
  // fit for another one.
  MUST(UpdateComponentRoot(nodes, component, engine.BaseContext()));

  // An update needs a mounted node to start from; a fresh element is refused.
  base::Result<UIPtr> unmounted = UpdateNode(nodes, Div(), Div(), engine.BaseContext());
  ASSERT_FALSE(unmounted.ok());
  EXPECT_EQ(errors::As(unmounted.error())->Message(), "element not mounted");
}

namespace kept_rows {

// Shared by all rows and set back to zero before each update, so it counts the renders of that
// update.
int row_renders = 0;

struct Row : Component<Row> {
  std::string text;
  LARIMO_RECORD(Row, "tests.KeptRow", LARIMO_FIELD(text))
  UIPtr Render() override {
    ++row_renders;
    return Li().Text(text);
  }
};

// A list that hands back each row mounted where the row goes, when it shows
// the same text, and a fresh row otherwise.
struct Rows : Compo {
  std::vector<std::string> texts;
  // Null during the first render, when there is nothing to hand back and each row is made new. The
  // test fills it in after mounting.
  UIPtr list;  // the mounted list
  UIPtr Render() override {
    std::vector<UIPtr> rows;
    for (const std::string& text : texts) {
      // The number of rows gathered so far is also the index the next one will take, so a row is
      // handed back only at the position where it is already mounted.
      const UIPtr* mounted = MountedChildAt(list.get(), rows.size());
      // The unchecked cast holds because Render puts nothing but Row components in this list.
      if (mounted != nullptr && static_cast<const Row&>(**mounted).text == text) {
        rows.push_back(*mounted);
        continue;
      }
      auto row = std::make_shared<Row>();
      row->text = text;
      rows.push_back(row);
    }
    return Ul().Body(rows);
  }
};

}  // namespace kept_rows

TEST(NodeUpdaterKeptComponents, AComponentHandedBackWhereItIsMountedIsNeitherRenderedNorDiffed) {
  using kept_rows::Row;
  testing::FakeEngine engine;
  Context ctx = engine.BaseContext();
  NodeManager nodes;
  nodes.diff = std::make_shared<DiffState>();
  std::vector<std::string> ops;
  auto rows = std::make_shared<kept_rows::Rows>();
  rows->texts = {"a", "b", "c"};
  MUST(nodes.Mount(1, rows, ctx));
  // The root exists only once the component is mounted. Without this link, Render would find no
  // mounted rows and make new ones each time.
  rows->list = rows->Root();
  nodes.diff->SetRoot(rows);
  nodes.diff->sink = [&](const DiffOp& op) {
    ops.push_back(op.ToJson());
    return base::Error();
  };
  auto rerender = [&] {
    ops.clear();
    kept_rows::row_renders = 0;
    MUST(UpdateComponentRoot(nodes, rows, ctx));
    nodes.diff->Flush([&](const UIPtr& node) { return PatchHTML(nodes, node, ctx); });
  };
  // The lambda returns the children by value, so a list taken before an update keeps the old
  // pointers for comparison afterwards.
  auto mounted_rows = [&] { return static_cast<const HtmlElement&>(*rows->Root()).Children(); };
  std::vector<UIPtr> before = mounted_rows();
  std::vector<uint64_t> counts;
  for (const UIPtr& row : before) counts.push_back(static_cast<Row&>(*row).RenderCount());

  // All handed back: nothing rendered, nothing sent, the same instances.
  rerender();
  EXPECT_EQ(kept_rows::row_renders, 0);
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(mounted_rows(), before);
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(static_cast<Row&>(*before[i]).RenderCount(), counts[i]);

  // One row more and one changed: only those render, the rest stay.
  rows->texts = {"a", "B", "c", "d"};
  rerender();
  // Row 1 no longer matches its text and row 3 has no mounted counterpart, so these two are new
  // and rendered. Rows 0 and 2 are handed back as they are.
  EXPECT_EQ(kept_rows::row_renders, 2);
  // Components add no step to a path: [1,0] is the text inside the li of row 1. The append has no
  // path because the list is itself the root element.
  EXPECT_EQ(ops, (std::vector<std::string>{
                     R"({"op":"text","path":[1,0],"value":"B"})",
                     R"({"op":"append","html":"\u003cli\u003ed\u003c/li\u003e"})"}));
  std::vector<UIPtr> after = mounted_rows();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);

  // Out of range, not mounted or not an element: none.
  EXPECT_EQ(MountedChildAt(rows->Root().get(), 4), nullptr);
  UIPtr loose = Ul().Body(Li());
  EXPECT_EQ(MountedChildAt(loose.get(), 0), nullptr);
  EXPECT_EQ(MountedChildAt(after[0].get(), 0), nullptr);
  EXPECT_EQ(MountedChildAt(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace weft::app
