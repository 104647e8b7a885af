// Trees as deep as the limits allow, and deeper: every walk keeps its own
// stack, so they also run on a thread with a small stack (sanitizer builds
// included), and what is too deep fails with one short error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/testing/small_stack.h"
#include "weft/pkg/app/engine.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/node_updater.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

constexpr size_t kSmallStackBytes = 1 << 20;

// Runs `body` on a new thread whose stack holds kSmallStackBytes.
void OnSmallStack(const std::function<void()>& body) {
  ASSERT_TRUE(base::RunOnStack(kSmallStackBytes, body));
}

// A component level: the component and its div add two mount levels and
// one encoded level.
struct Level : Compo {
  UIPtr child;
  UIPtr Render() override { return Div().Body(child); }
};

// A chain whose deepest node, a span, lies `depth` mount levels below the
// root (a component chain needs an even depth).
UIPtr Chain(uint64_t depth, bool components, std::weak_ptr<UI>* leaf = nullptr) {
  UIPtr node = Span();
  if (leaf) *leaf = node;
  for (uint64_t level = 0; level < depth; level += components ? 2 : 1) {
    if (components) {
      auto wrapper = std::make_shared<Level>();
      wrapper->child = node;
      node = wrapper;
    } else {
      node = Div().Body(node);
    }
  }
  return node;
}

// The deepest node below `node` along first children and component roots.
UIPtr Deepest(UIPtr node) {
  while (true) {
    if (node->Kind() == NodeKind::kComponent) {
      node = static_cast<Composer&>(*node).Root();
    } else if (node->Kind() == NodeKind::kElement &&
               !static_cast<HtmlElement&>(*node).Children().empty()) {
      node = static_cast<HtmlElement&>(*node).Children().front();
    } else {
      return node;
    }
  }
}

TEST(DeepTrees, TreesAtTheLimitMountUpdateNotifyAndDismountOnASmallStack) {
  for (bool components : {false, true}) {
    SCOPED_TRACE(components ? "components" : "elements");
    OnSmallStack([components] {
      testing::FakeEngine engine;
      NodeManager nodes;
      UIPtr root = Chain(kMaxTreeDepth, components);
      base::Result<UIPtr> mounted = nodes.Mount(0, root, engine.BaseContext());
      ASSERT_TRUE(mounted.ok()) << mounted.error().Message();
      UIPtr leaf = Deepest(root);
      ASSERT_TRUE(leaf->Mounted());
      EXPECT_EQ(static_cast<HtmlElement&>(*leaf).Depth(), kMaxTreeDepth);
      EXPECT_NE(leaf->Parent(), nullptr);

      if (components) {
        // Re-rendering the top component reconciles the whole chain.
        MUST(UpdateComponentRoot(nodes, root, engine.BaseContext()));
        EXPECT_EQ(Deepest(root), leaf);
        nodes.NotifyComponentEvent(root, ComponentEvent::kNav, engine.BaseContext());
      }
      std::string html;
      ASSERT_TRUE(nodes.Encode(html, root, engine.BaseContext()).ok());
      EXPECT_NE(html.find("<span></span>"), std::string::npos);

      nodes.Dismount(root);
      EXPECT_FALSE(leaf->Mounted());
      EXPECT_FALSE(root->Mounted());
    });
  }
}

// A chain that renders fresh components each time: a new generation at the
// top reaches every level through the update of its fields.
struct Generation : Component<Generation> {
  int64_t levels_below = 0;
  int64_t generation = 0;
  LARIMO_RECORD(Generation, "tests.Generation", LARIMO_FIELD(levels_below),
                LARIMO_FIELD(generation))
  UIPtr Render() override {
    if (levels_below == 0) return Span().Text(generation);
    auto child = std::make_shared<Generation>();
    child->levels_below = levels_below - 2;
    child->generation = generation;
    return Div().Body(child);
  }
};

TEST(DeepTrees, UpdatesReachTheLimitOnASmallStack) {
  OnSmallStack([] {
    testing::FakeEngine engine;
    NodeManager nodes;
    auto root = std::make_shared<Generation>();
    root->levels_below = kMaxTreeDepth - 2;  // the last span's text sits at the limit
    ASSERT_TRUE(nodes.Mount(0, root, engine.BaseContext()).ok());
    UIPtr leaf = Deepest(root);
    ASSERT_EQ(leaf->Kind(), NodeKind::kText);
    EXPECT_EQ(static_cast<TextNode&>(*leaf).Text(), "0");
    root->generation = 1;
    MUST(UpdateComponentRoot(nodes, root, engine.BaseContext()));
    EXPECT_EQ(Deepest(root), leaf) << "updated in place";
    EXPECT_EQ(static_cast<TextNode&>(*leaf).Text(), "1");
    nodes.Dismount(root);
  });
}

TEST(DeepTrees, TooDeepMountsFailWithOneShortError) {
  for (bool components : {false, true}) {
    SCOPED_TRACE(components ? "components" : "elements");
    OnSmallStack([components] {
      testing::FakeEngine engine;
      NodeManager nodes;
      UIPtr root = Chain(kMaxTreeDepth + 2, components);
      base::Result<UIPtr> mounted = nodes.Mount(0, root, engine.BaseContext());
      ASSERT_FALSE(mounted.ok());
      const errors::Error* error = errors::As(mounted.error());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->Message(), "tree is too deep");
      EXPECT_FALSE(error->HasCause()) << "not wrapped once per level";
      EXPECT_EQ(*error->Tag("depth").Get<uint64_t>(), kMaxTreeDepth + 1);
      EXPECT_LT(mounted.error().Message().size(), 512u) << mounted.error().Message();
      // What was mounted stays mounted, as with any failure, and comes down.
      EXPECT_TRUE(root->Mounted());
      nodes.Dismount(root);
      EXPECT_FALSE(root->Mounted());
    });
  }
}

TEST(DeepTrees, AFailureAtTheLimitComesBackWrappedByEveryLevelOnASmallStack) {
  OnSmallStack([] {
    testing::FakeEngine engine;
    NodeManager nodes;
    UIPtr stray = Text("stray");
    ASSERT_TRUE(nodes.Mount(0, stray, engine.BaseContext()).ok());
    UIPtr root = stray;
    for (uint64_t level = 0; level < kMaxTreeDepth; ++level) root = Div().Body(root);
    base::Result<UIPtr> mounted = nodes.Mount(0, root, engine.BaseContext());
    ASSERT_FALSE(mounted.ok());
    size_t levels = 0;
    const errors::Error* innermost = nullptr;
    for (const errors::Error* e = errors::As(mounted.error()); e; e = e->UnwrapStructured()) {
      innermost = e;
      ++levels;
    }
    EXPECT_EQ(levels, kMaxTreeDepth + 1);
    EXPECT_EQ(innermost->Message(), "text is already mounted");
    nodes.Dismount(root);
  });
}

TEST(DeepTrees, TheEncoderReportsWhatItCuts) {
  OnSmallStack([] {
    NodeManager nodes;
    std::string html;
    ASSERT_TRUE(nodes.Encode(html, Chain(kMaxEncodeDepth, false), Context()).ok());
    EXPECT_NE(html.find("<span></span>"), std::string::npos);

    for (bool components : {false, true}) {
      SCOPED_TRACE(components ? "components" : "elements");
      // Components add no encoded level: twice the mount depth reaches as deep.
      UIPtr root = Chain((kMaxEncodeDepth + 1) * (components ? 2 : 1), components);
      html = "kept|";
      base::Result<void> encoded = nodes.Encode(html, root, Context());
      ASSERT_FALSE(encoded.ok());
      const errors::Error* error = errors::As(encoded.error());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->Message(), "tree is too deep to encode");
      EXPECT_EQ(*error->Tag("depth").Get<uint64_t>(), kMaxEncodeDepth + 1);
      EXPECT_TRUE(html.starts_with("kept|<div>\n  <div>"));
      EXPECT_EQ(html.find("<span>"), std::string::npos);
      EXPECT_TRUE(html.ends_with("</div>")) << "the levels above the cut are closed";
    }
  });
}

TEST(DeepTrees, TheEngineAppendsNoCutDocument) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  MUST(engine->Load(Div().Text("page")));
  UIPtr deep = Chain(kMaxEncodeDepth, false);
  auto document = Div().Body(Body().PrivateBody(deep));
  std::string html = "kept";
  base::Result<void> encoded = engine->Encode(html, document);
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(errors::As(encoded.error())->Message(), "encoding document failed");
  EXPECT_EQ(html, "kept");
}

TEST(DeepTreesSlow, DroppingAMillionLevelTreeFreesEveryNode) {
  for (bool components : {false, true}) {
    SCOPED_TRACE(components ? "components" : "elements");
    std::weak_ptr<UI> leaf;
    OnSmallStack([&] {
      UIPtr root = Chain(1'000'000, false, &leaf);
      if (components) {
        // Mounted components own their roots: a mounted chain goes the same way.
        testing::FakeEngine engine;
        auto top = std::make_shared<Level>();
        top->child = root;
        root = top;
        ASSERT_FALSE(NodeManager().Mount(0, root, engine.BaseContext()).ok());
      }
      ASSERT_FALSE(leaf.expired());
      root.reset();
    });
    EXPECT_TRUE(leaf.expired());
  }
}

}  // namespace
}  // namespace weft::app
