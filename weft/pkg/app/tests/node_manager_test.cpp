/*
 * Mounts, encodes, notifies and dismounts small trees of texts, raw html, elements and components,
 * and compares the outcome with fixed expectations. The fixture pairs a NodeManager with a
 * FakeEngine whose queue waits for RunDispatches, so a test can tell what happens inside a call
 * from what is put off until later. Components write their hooks through the shared journal
 * pointer, which the fixture aims at its own vector for the length of one test. Failures are read
 * through MessageOf and Chain, which look at the outermost message and at the messages of the
 * nested causes.
 */
#include "weft/pkg/app/node_manager.h"

#include <gtest/gtest.h>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/not_found.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

// Falls back to the plain message when the error is not a structured one, so a failed comparison
// shows text instead of dereferencing null.
std::string MessageOf(const base::Error& err) {
  const errors::Error* structured = errors::As(err);
  return structured ? structured->Message() : err.Message();
}

// The chain of messages from the outermost error down.
std::vector<std::string> Chain(const base::Error& err) {
  // Stays empty when the error itself is not structured, which no expected chain matches.
  std::vector<std::string> messages;
  for (const errors::Error* e = errors::As(err); e != nullptr; e = e->UnwrapStructured()) {
    messages.push_back(e->Message());
  }
  return messages;
}

std::vector<std::string>* journal = nullptr;  // hook order, set by each test

// Writes one entry per hook, such as "first.mount", so a single vector shows how the hooks of
// several components interleave. The hooks use journal without a null check, so it must point at a
// vector before a Leaf is mounted or dismounted.
struct Leaf : Compo, Initializer, PreRenderer, Mounter, Dismounter {
  std::string name;
  explicit Leaf(std::string n) : name(std::move(n)) {}
  UIPtr Render() override { return Span().Text(name); }
  void OnInit() override { journal->push_back(name + ".init"); }
  void OnPreRender(Context&) override { journal->push_back(name + ".prerender"); }
  void OnMount(Context&) override { journal->push_back(name + ".mount"); }
  void OnDismount() override { journal->push_back(name + ".dismount"); }
};

// Holds one leaf directly in the div and the other a level deeper in a paragraph, to show order
// across levels. Both leaves are made with the Parent and handed back by Render, so a test can
// reach them through the members.
struct Parent : Compo, Initializer, PreRenderer, Mounter, Dismounter {
  std::shared_ptr<Leaf> first = std::make_shared<Leaf>("first");
  std::shared_ptr<Leaf> second = std::make_shared<Leaf>("second");
  UIPtr Render() override { return Div().Body(first, P().Body(second)); }
  void OnInit() override { journal->push_back("parent.init"); }
  void OnPreRender(Context&) override { journal->push_back("parent.prerender"); }
  void OnMount(Context&) override { journal->push_back("parent.mount"); }
  void OnDismount() override { journal->push_back("parent.dismount"); }
};

// GoogleTest builds a new fixture object for each test, so hooks, engine and nodes start fresh.
// Journal is cleared in TearDown, before the vector it points at goes away.
class NodeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { journal = &hooks; }
  void TearDown() override { journal = nullptr; }
  std::vector<std::string> hooks;
  testing::FakeEngine engine;
  NodeManager nodes;
};

TEST_F(NodeManagerTest, MountLinksParentsDepthsAndHandles) {
  auto text = Text("t");
  auto raw = Raw("<b>r</b>");
  // Mounting by position would give this node 2 + 2 = 4, so a 7 afterwards can only be the value
  // set here.
  raw->SetDepth(7);
  auto inner = Span().Body(text, raw);
  auto root = Div().Body(inner);
  base::Result<UIPtr> mounted = nodes.Mount(2, root, engine.BaseContext());
  ASSERT_TRUE(mounted.ok());
  EXPECT_EQ(*mounted, UIPtr(root));
  EXPECT_TRUE(root.Mounted());
  // The depth passed to Mount belongs to the root, and each element level below adds one: 2 for
  // the div, 3 for the span.
  EXPECT_EQ(root.Node()->Depth(), 2u);
  EXPECT_EQ(inner.Node()->Depth(), 3u);
  EXPECT_EQ(inner.Node()->Parent(), root.Node().get());
  EXPECT_EQ(text->Parent(), inner.Node().get());
  EXPECT_TRUE(text->Mounted());
  EXPECT_TRUE(raw->Mounted());
  EXPECT_EQ(raw->Depth(), 7u) << "a raw node keeps its depth";
}

TEST_F(NodeManagerTest, MountingTwiceFailsUntilDismounted) {
  auto div = Div();
  ASSERT_TRUE(nodes.Mount(0, div, engine.BaseContext()).ok());
  base::Result<UIPtr> again = nodes.Mount(0, div, engine.BaseContext());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(MessageOf(again.error()), "html element is already mounted");
  EXPECT_EQ(*errors::As(again.error())->Tag("tag").Get<std::string>(), "div");
  // Dismounting clears the mark on the element, which lets the same handle be mounted a second
  // time.
  nodes.Dismount(div);
  EXPECT_FALSE(div.Mounted());
  EXPECT_TRUE(nodes.Mount(0, div, engine.BaseContext()).ok());

  // A text node differs from an element here: its mark outlives Dismount, so it can be mounted
  // just once and a later tree needs a new node.
  auto text = Text("x");
  ASSERT_TRUE(nodes.Mount(0, text, engine.BaseContext()).ok());
  nodes.Dismount(text);
  EXPECT_TRUE(text->Mounted()) << "text nodes stay marked as mounted";
  base::Result<UIPtr> text_again = nodes.Mount(0, text, engine.BaseContext());
  ASSERT_FALSE(text_again.ok());
  EXPECT_EQ(MessageOf(text_again.error()), "text is already mounted");

  // Raw html follows the element's rule, not the text's: refused while mounted, accepted again
  // after Dismount.
  auto raw = Raw("<i></i>");
  ASSERT_TRUE(nodes.Mount(0, raw, engine.BaseContext()).ok());
  EXPECT_EQ(MessageOf(nodes.Mount(0, raw, engine.BaseContext()).error()),
            "raw html is already mounted");
  nodes.Dismount(raw);
  EXPECT_TRUE(nodes.Mount(0, raw, engine.BaseContext()).ok());

  // A null node is reported as an error, like a node of an unknown kind.
  EXPECT_EQ(MessageOf(nodes.Mount(0, nullptr, engine.BaseContext()).error()),
            "unsupported element");
}

TEST_F(NodeManagerTest, LongTextPreviewIsCut) {
  // The preview is 77 characters plus three dots, 80 in all, so a text of 100 has to be cut. The
  // second mount below is there to fail, because the preview travels as a tag on that error.
  auto text = Text(std::string(100, 'x'));
  ASSERT_TRUE(nodes.Mount(0, text, engine.BaseContext()).ok());
  base::Result<UIPtr> again = nodes.Mount(0, text, engine.BaseContext());
  EXPECT_EQ(*errors::As(again.error())->Tag("preview-value").Get<std::string>(),
            std::string(77, 'x') + "...");
}

TEST_F(NodeManagerTest, HooksRunInOrderAndDismountCallsOnDismount) {
  auto parent = std::make_shared<Parent>();
  ASSERT_TRUE(nodes.Mount(1, parent, engine.BaseContext()).ok());
  // OnInit runs inside Mount, parent first and then the leaves in document order. The prerender
  // and mount hooks are absent because they are still queued.
  EXPECT_EQ(hooks, (std::vector<std::string>{"parent.init", "first.init", "second.init"}));
  // Counting from 1, the parent has depth 1, its div 2, and both the first leaf and the paragraph
  // 3.
  EXPECT_EQ(parent->Depth(), 1u);
  EXPECT_EQ(parent->first->Depth(), 3u) << "component root one below, then the div's child";
  EXPECT_EQ(parent->Root()->Parent(), parent.get());

  hooks.clear();
  engine.RunDispatches();
  // The queue keeps each component's prerender next to its mount, rather than running all
  // prerenders before the first mount.
  EXPECT_EQ(hooks, (std::vector<std::string>{"parent.prerender", "parent.mount", "first.prerender",
                                             "first.mount", "second.prerender", "second.mount"}));
  // The parent is marked by two hooks of its own and two from each leaf, 2 + 2 + 2 = 6, while the
  // second leaf has no component below it and keeps 2.
  EXPECT_EQ(engine.pending[parent.get()], 6) << "each queued hook marks the chain";
  EXPECT_EQ(engine.pending[parent->second.get()], 2);

  hooks.clear();
  nodes.Dismount(parent);
  // Dismount hooks run inside the call, without draining the queue, and in the opposite direction
  // to OnInit: the leaves before their parent, which can still rely on its own state.
  EXPECT_EQ(hooks,
            (std::vector<std::string>{"first.dismount", "second.dismount", "parent.dismount"}));
  EXPECT_FALSE(parent->Mounted());
  EXPECT_NE(parent->Root(), nullptr) << "the root link stays";
}

TEST_F(NodeManagerTest, QueuedHooksOfDismountedComponentsDoNotRun) {
  auto leaf = std::make_shared<Leaf>("leaf");
  ASSERT_TRUE(nodes.Mount(0, leaf, engine.BaseContext()).ok());
  nodes.Dismount(leaf);
  // Drops the init and dismount entries, which have already run, so that the drain below accounts
  // for whatever the journal holds.
  hooks.clear();
  engine.RunDispatches();
  EXPECT_TRUE(hooks.empty());
  EXPECT_TRUE(engine.pending.empty());
}

// Renders null, which mounting refuses, to produce a cause wrapped by the component that rendered
// it.
struct Nothing : Compo {
  UIPtr Render() override { return nullptr; }
};

TEST_F(NodeManagerTest, FailuresWrapTheirCauseAndKeepWhatWasMounted) {
  base::Result<UIPtr> empty = nodes.Mount(0, std::make_shared<Nothing>(), engine.BaseContext());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(Chain(empty.error()),
            (std::vector<std::string>{"rendering component failed",
                                      "render method does not returns a text, html element, or "
                                      "component"}));

  auto before = Span();
  auto mounted_text = Text("already");
  // Mounting this text ahead of time makes it the one node in the tree below that cannot be
  // mounted, so the failure falls at a known place two levels down.
  ASSERT_TRUE(nodes.Mount(0, mounted_text, engine.BaseContext()).ok());
  auto failing = P().Body(B(), mounted_text);
  auto after = Span();
  auto root = Div().Body(before, failing, after);
  base::Result<UIPtr> result = nodes.Mount(0, root, engine.BaseContext());
  ASSERT_FALSE(result.ok());
  // Each element on the way up adds one wrapper: the paragraph for its text, then the div for its
  // paragraph.
  EXPECT_EQ(Chain(result.error()),
            (std::vector<std::string>{"mounting child failed", "mounting child failed",
                                      "text is already mounted"}));
  // The outermost error carries the index within the div, where the failing paragraph is child 1.
  EXPECT_EQ(*errors::As(result.error())->Tag("index").Get<int64_t>(), 1);
  // A failed mount does not roll back. The sibling before the failure, the failing paragraph and
  // its first child stay mounted, while the sibling after it is not reached.
  EXPECT_TRUE(before.Mounted());
  EXPECT_TRUE(failing.Mounted());
  EXPECT_TRUE(static_cast<HtmlElement&>(*failing.Node()->Children()[0]).Mounted());
  EXPECT_FALSE(after.Mounted());

  // Hands back whatever node it is given, here the text that is already mounted, so the failure
  // comes from the component's root and not from a child of an element.
  struct Outer : Compo {
    UIPtr inner;
    UIPtr Render() override { return inner; }
  };
  auto outer = std::make_shared<Outer>();
  outer->inner = mounted_text;
  EXPECT_EQ(
      Chain(nodes.Mount(0, outer, engine.BaseContext()).error()),
      (std::vector<std::string>{"mounting component root failed", "text is already mounted"}));
  EXPECT_TRUE(outer->Mounted()) << "a failed component stays marked mounted";
}

// The handler is not called in these tests; the elements just need one to register.
void Click(Context&, Event&) {}

TEST_F(NodeManagerTest, HandlerBridgeAndReleaseHook) {
  int next = 0;
  // Numbers the attributes in the order the bridge hands them out, so the html shows that the div
  // got its handler before the button inside it. For input it returns an empty attribute, the case
  // of a handler that leaves no trace in the html.
  nodes.handler_bridge = [&](HtmlElement& element, std::string_view event, const EventHandler&) {
    if (event == "input") return HandlerAttribute{};
    return HandlerAttribute{
        "data-h", element.Tag() + "-" + std::string(event) + "-" + std::to_string(next++)};
  };
  std::vector<std::string> released;
  nodes.handler_release = [&](std::string_view name, std::string_view value) {
    released.push_back(std::string(name) + "=" + std::string(value));
  };
  auto button = Button().OnClick(Click).OnInput(Click);
  auto root = Div().OnClickCapture(Click).Body(button);
  ASSERT_TRUE(nodes.Mount(0, root, engine.BaseContext()).ok());

  const auto& records = button.Node()->Events()->Entries();
  EXPECT_EQ(records.at("click").attr_name, "data-h");
  EXPECT_TRUE(records.at("click").js_handler.IsFunction());
  EXPECT_TRUE(records.at("click").close);
  EXPECT_EQ(records.at("input").attr_name, "");
  // A capture handler is filed under its own key, apart from a plain click on the same element,
  // yet it listens to the same DOM event.
  EXPECT_EQ(root.Node()->Events()->Entries().at("clickcapture").dom_event, "click");

  std::string html;
  ASSERT_TRUE(nodes.Encode(html, root, engine.BaseContext()).ok());
  EXPECT_EQ(html,
            "<div data-h=\"div-clickcapture-0\">\n"
            "  <button data-h=\"button-click-1\"></button>\n"
            "</div>");

  nodes.Dismount(root);
  EXPECT_EQ(released,
            (std::vector<std::string>{"data-h=button-click-1", "data-h=div-clickcapture-0"}))
      << "children before their parent; handlers without an attribute are not released";
}

// The child may stay null, as it does for the inner component below: Body accepts that, although
// mounting a null node directly is an error.
struct Navigating : Compo, Navigator, Resizer {
  std::string name;
  UIPtr child;
  UIPtr Render() override { return Div().Body(child); }
  void OnNav(Context&) override { journal->push_back(name + ".nav"); }
  void OnResize(Context&) override { journal->push_back(name + ".resize"); }
};

TEST_F(NodeManagerTest, ComponentEventsQueueHooksParentsFirst) {
  auto inner = std::make_shared<Navigating>();
  inner->name = "inner";
  auto outer = std::make_shared<Navigating>();
  outer->name = "outer";
  outer->child = inner;
  ASSERT_TRUE(nodes.Mount(0, outer, engine.BaseContext()).ok());
  // Empties the queue of anything mounting put there, so the next drain holds the notification
  // alone.
  engine.RunDispatches();
  nodes.NotifyComponentEvent(outer, ComponentEvent::kNav, engine.BaseContext());
  EXPECT_TRUE(hooks.empty()) << "nothing runs before the queue is drained";
  engine.RunDispatches();
  EXPECT_EQ(hooks, (std::vector<std::string>{"outer.nav", "inner.nav"}));
  hooks.clear();
  // Neither component has a hook for this event, so the notification leaves no entry.
  nodes.NotifyComponentEvent(outer, ComponentEvent::kAppUpdate, engine.BaseContext());
  engine.RunDispatches();
  EXPECT_TRUE(hooks.empty());
}

TEST_F(NodeManagerTest, NotFoundPageMountsAndKeepsItsEmptySource) {
  auto page = std::make_shared<NotFound>();
  ASSERT_TRUE(nodes.Mount(0, page, engine.BaseContext()).ok());
  EXPECT_EQ(engine.RunDispatches(), 1) << "OnMount is queued and does nothing";
  auto& root = static_cast<HtmlElement&>(*page->Root());
  auto& title = static_cast<HtmlElement&>(*root.Children()[0]);
  // Guards the index used next. The casts around it are unchecked and rely on the page's shape: an
  // element whose first child is an element with the image in the middle.
  ASSERT_EQ(title.Children().size(), 3u);
  auto& img = static_cast<HtmlElement&>(*title.Children()[1]);
  EXPECT_EQ(*img.Attrs()->Find("src"), "");
  EXPECT_EQ(*img.Attrs()->Find("alt"), "0");
  EXPECT_EQ(*img.Attrs()->Find("class"), "weftui-logo");
}

TEST_F(NodeManagerTest, FindComponentWalksUp) {
  auto leaf = std::make_shared<Leaf>("x");
  auto root = Div().Body(leaf);
  ASSERT_TRUE(nodes.Mount(0, root, engine.BaseContext()).ok());
  // The search starts at the leaf's own span and climbs to the leaf. The outer div has no
  // component above it, so the search from there ends in null.
  UI* span = leaf->Root().get();
  EXPECT_EQ(NodeManager::FindComponent(span), leaf.get());
  EXPECT_EQ(NodeManager::FindComponent(root.Node().get()), nullptr);
}

}  // namespace
}  // namespace weft::app
