#include <gtest/gtest.h>

#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace patterns_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

NodePtr RectNode(std::string id) {
  velaodara::Rect rect;
  rect.box = {1, 2, 30, 40};
  rect.radius_x = 3;
  rect.fill = velaodara::SolidPaint{{1, 2, 3, 255}};
  rect.stroke = std::make_shared<velaodara::Stroke>();
  return PrimitiveNode(std::move(id), std::move(rect));
}

std::vector<std::string> IDs(const std::vector<NodePtr>& nodes) {
  std::vector<std::string> ids;
  for (const NodePtr& n : nodes) ids.push_back(n->id);
  return ids;
}

TEST(ScenePatterns, Names) {
  EXPECT_EQ(*CanonicalFillPattern("DOTS"), "dots");
  EXPECT_EQ(*CanonicalFillPattern("Dots"), "dots");
  EXPECT_EQ(*CanonicalFillPattern(""), "");
  EXPECT_EQ(CanonicalFillPattern("zigzag").error().Message(),
            "must be one of none, dots, lines, grain, or paper");
  EXPECT_EQ(ValidateFillPattern("shape \"a\"", "zigzag").Message(),
            "scene: shape \"a\" field \"fillPattern\" has invalid value zigzag: must be one of "
            "none, dots, lines, grain, or paper");
  BuilderFixture f;
  EXPECT_FALSE(*BuiltinFillPattern(f.builder, "None"));
  EXPECT_FALSE(*BuiltinFillPattern(f.builder, ""));
  EXPECT_TRUE(f.builder.Assets().empty());
}

TEST(ScenePatterns, Tiles) {
  BuilderFixture f;
  BuiltinPattern dots = **BuiltinFillPattern(f.builder, "Dots");
  EXPECT_EQ(dots.name, "dots");
  EXPECT_EQ(dots.paint.tile, (velaodara::Box{0, 0, 15, 15}));
  EXPECT_EQ(dots.paint.units, velaodara::PaintUnits::kUnitsUserSpaceOnUse);
  EXPECT_EQ(dots.paint.root->id, "builtin:fill-pattern:dots:tile");
  EXPECT_EQ(dots.paint.root->opacity, 0.1);
  EXPECT_EQ(dots.paint.root->blend, velaodara::BlendMode::kBlendMultiply);
  ASSERT_EQ(dots.paint.root->children.size(), 9u);
  EXPECT_EQ(dots.paint.root->children[4]->id, "builtin:fill-pattern:dots:2:7");
  const auto& dot = std::get<velaodara::Rect>(dots.paint.root->children[8]->primitive);
  EXPECT_EQ(dot.box, (velaodara::Box{7, 7, 1, 1}));
  EXPECT_EQ(std::get<velaodara::SolidPaint>(dot.fill).color, (velaodara::Color{10, 15, 37, 255}));
  BuiltinPattern lines = **BuiltinFillPattern(f.builder, "lines");
  EXPECT_EQ(lines.paint.root->opacity, 0.05);
  ASSERT_EQ(lines.paint.root->children.size(), 3u);
  EXPECT_EQ(lines.paint.root->children[2]->id, "builtin:fill-pattern:lines:12");
  EXPECT_EQ(std::get<velaodara::Rect>(lines.paint.root->children[1]->primitive).box,
            (velaodara::Box{0, 7, 15, 1}));
}

TEST(ScenePatterns, Overlays) {
  BuilderFixture f;
  std::optional<BuiltinPattern> dots = *BuiltinFillPattern(f.builder, "dots");
  NodePtr named = RectNode("x");
  named->opacity = 0.5;
  named->clip = BoxClip(0, 0, 5, 5);
  NodePtr overlay = *OverlayPatternNode(named, &*dots, "unused");
  EXPECT_EQ(overlay->id, "x:fill-pattern");
  EXPECT_EQ(overlay->classes, std::vector<std::string>{"dots-overlay"});
  EXPECT_EQ(overlay->opacity, 0.5);
  EXPECT_EQ(overlay->clip, named->clip);
  EXPECT_EQ(overlay->blend, velaodara::BlendMode::kBlendMultiply);
  const auto& rect = std::get<velaodara::Rect>(overlay->primitive);
  EXPECT_EQ(rect.stroke, nullptr);
  EXPECT_EQ(rect.radius_x, 3);
  EXPECT_EQ(std::get<velaodara::PatternPaint>(rect.fill).root, dots->paint.root);

  std::vector<NodePtr> nodes{RectNode("s:a"), RectNode(""), RectNode(""), RectNode("")};
  std::vector<NodePtr> out = *InterleavePattern(f.builder, nodes, dots, "s", nullptr);
  EXPECT_EQ(IDs(out), (std::vector<std::string>{"s:a", "s:a:fill-pattern", "", "s:fill-pattern:1",
                                                "", "s:fill-pattern:2", "", "s:fill-pattern:3"}));
  EXPECT_EQ(IDs(*InterleavePattern(f.builder, nodes, std::nullopt, "s", nullptr)).size(), 4u);

  struct Case {
    std::string name;
    NodePtr node;
    std::string want;
  };
  NodePtr group = velaodara::NewNode();
  group->id = "g";
  group->children.push_back(RectNode("child"));
  NodePtr animated = RectNode("m");
  animated->animations.emplace_back();
  velaodara::TextRun run;
  for (const Case& k : std::vector<Case>{
           {"group", group, "scene: cannot apply fill pattern to node \"g\" with children"},
           {"animated", animated, "scene: cannot apply fill pattern to animated node \"m\""},
           {"text", PrimitiveNode("t", run),
            "scene: node \"t\" primitive TextRun cannot carry a fill pattern"},
           {"image", PrimitiveNode("i", velaodara::Image{}),
            "scene: node \"i\" primitive Image cannot carry a fill pattern"},
           {"nil", nullptr, "scene: cannot pattern a nil node or pattern"},
       }) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(OverlayPatternNode(k.node, &*dots, "p").error().Message(), k.want);
  }
}

TEST(ScenePatterns, EffectNodesCovered) {
  struct Case {
    std::string type;
    bool three_dee, multiple, double_border;
    std::vector<std::string> covered;
  };
  const std::vector<std::string> ids = {"a:3d-main", "a:double-border:outer", "a:multiple:outer",
                                        "a:main",    "a:main:path:0",         "a:other"};
  for (const Case& k : std::vector<Case>{
           {"rectangle", true, false, false, {"a:3d-main"}},
           {"circle", false, true, true, {"a:double-border:outer"}},
           {"square", false, true, true, {"a:double-border:outer", "a:multiple:outer"}},
           {"oval", false, true, false, {"a:main", "a:main:path:0"}},
           {"oval", false, false, false, {}},
       }) {
    SCOPED_TRACE(k.type);
    v2irizoz::Shape s = Rectangle("a", 0, 0);
    s.type = k.type;
    s.three_dee = k.three_dee;
    s.multiple = k.multiple;
    s.double_border = k.double_border;
    std::vector<std::string> covered;
    for (const std::string& id : ids) {
      if (EffectPatternNode(s, RectNode(id))) covered.push_back(id);
    }
    EXPECT_EQ(covered, k.covered);
  }
  v2irizoz::Shape table = Rectangle("t", 0, 0);
  EXPECT_TRUE(StructuredPatternNode(table, RectNode("t:table-header")));
  EXPECT_FALSE(StructuredPatternNode(table, RectNode("t:row:0")));
}

TEST(ScenePatterns, InADocument) {
  v2irizoz::Shape dotted = Rectangle("d", 0, 0);
  dotted.fill_pattern = "dots";
  v2irizoz::Shape lined = Rectangle("l", 200, 0);
  lined.fill_pattern = "LINES";
  lined.three_dee = true;
  v2irizoz::Diagram board = Board({dotted, lined});
  board.root.fill_pattern = "dots";
  board.root.double_border = true;
  board.root.stroke = "B1";
  board.root.stroke_width = 2;
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::vector<std::string> top = IDs(doc->root->children);
  ASSERT_GE(top.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(top.begin(), top.begin() + 4),
      (std::vector<std::string>{"root:double-border:outer", "root:double-border:outer:fill-pattern",
                                "root:background", "root:background:fill-pattern"}));
  std::set<std::string> all;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& n) {
    all.insert(n->id);
    for (const NodePtr& c : n->children) walk(c);
  };
  walk(doc->root);
  EXPECT_TRUE(all.contains("d:fill-pattern:0"));
  EXPECT_TRUE(all.contains("l:3d-main:fill-pattern"));
  EXPECT_FALSE(all.contains("l:3d-sides:fill-pattern"));

  v2irizoz::Shape grainy = Rectangle("g", 0, 0);
  grainy.fill_pattern = "grain";
  board = Board({grainy});
  EXPECT_EQ(Build(nullptr, &board, {}).error().Message(),
            "scene: shape \"g\" fill pattern: fill pattern \"grain\" is not supported by the scene "
            "builder yet");
}

}  // namespace patterns_test
}  // namespace vela::velaodarabuild
