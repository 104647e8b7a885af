/*
 * Follows a fill pattern from its name to the drawn document: the name is brought to one spelling,
 * the builder makes or finds the tile for it, and an overlay node repeats the shape with that tile
 * as its paint. The textures also put an asset into the builder, which the tile's image refers to
 * by an id ending in a digest. Much of the checking is about sharing, so addresses and records are
 * compared as well as values: overlays, assets and the cached paper source use the same data until
 * one of them is written. Small helpers make the nodes and collect the overlays from a finished
 * tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace patterns_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

// Carries a corner radius and a stroke, so that an overlay made from it can show what is kept (the
// radius) and what is dropped (the stroke).
NodePtr RectNode(std::string id) {
  velaodara::Rect rect;
  rect.box = {1, 2, 30, 40};
  rect.radius_x = 3;
  rect.fill = velaodara::SolidPaint{{1, 2, 3, 255}};
  rect.stroke = std::make_shared<velaodara::Stroke>();
  return PrimitiveNode(std::move(id), std::move(rect));
}

// Empty ids keep their place, so unnamed nodes can be compared by position.
std::vector<std::string> IDs(std::span<const NodePtr> nodes) {
  std::vector<std::string> ids;
  for (const NodePtr& n : nodes) ids.push_back(n->id.str());
  return ids;
}

// Each pattern overlay under `root` with its pattern paint, in drawing order.
std::vector<std::pair<NodePtr, velaodara::PatternPaint>> Overlays(const NodePtr& root) {
  std::vector<std::pair<NodePtr, velaodara::PatternPaint>> out;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& n) {
    // An overlay is told by its first class, such as dots-overlay. The end of the id would not do,
    // as the overlays of unnamed nodes end in a number.
    if (!n->Classes().empty() && n->Classes()[0].ends_with("-overlay")) {
      // The fill is looked for in rectangles and ellipses. An overlay with another primitive fails
      // the test and is left out of the list, so the null pointer is not read.
      const velaodara::Paint* fill = nullptr;
      if (const auto* rect = std::get_if<velaodara::Rect>(&n->primitive)) fill = &rect->fill;
      if (const auto* ellipse = std::get_if<velaodara::Ellipse>(&n->primitive)) {
        fill = &ellipse->fill;
      }
      EXPECT_NE(fill, nullptr) << n->id;
      if (fill) out.emplace_back(n, velaodara::PaintAs<velaodara::PatternPaint>(*fill));
    }
    // Children come after their parent, which gives the drawing order. The tiles are not walked,
    // as they hang on the paint and not on the tree.
    for (const NodePtr& c : n->children) walk(c);
  };
  walk(root);
  return out;
}

TEST(ScenePatterns, Names) {
  // Upper and lower case are folded, and the empty name is accepted and stays empty.
  EXPECT_EQ(*CanonicalFillPattern("DOTS"), "dots");
  EXPECT_EQ(*CanonicalFillPattern("Dots"), "dots");
  EXPECT_EQ(*CanonicalFillPattern(""), "");
  EXPECT_EQ(CanonicalFillPattern("zigzag").error().Message(),
            "must be one of none, dots, lines, grain, or paper");
  // The same reason as above, now with the owner and the field put in front.
  EXPECT_EQ(ValidateFillPattern("shape \"a\"", "zigzag").Message(),
            "scene: shape \"a\" field \"fillPattern\" has invalid value zigzag: must be one of "
            "none, dots, lines, grain, or paper");
  BuilderFixture f;
  // The star opens the Result, so what is tested is the optional inside: "None" and the empty name
  // are no errors, they give no pattern and leave no asset behind.
  EXPECT_FALSE(*BuiltinFillPattern(f.builder, "None"));
  EXPECT_FALSE(*BuiltinFillPattern(f.builder, ""));
  EXPECT_TRUE(f.builder.Assets().empty());
}

TEST(ScenePatterns, Tiles) {
  BuilderFixture f;
  // The first star opens the Result, the second the optional.
  BuiltinPattern dots = **BuiltinFillPattern(f.builder, "Dots");
  EXPECT_EQ(dots.name, "dots");
  EXPECT_EQ(dots.paint.tile, (velaodara::Box{0, 0, 15, 15}));
  // User-space units keep the 15 by 15 tile at one size, whatever the size of the shape it fills.
  EXPECT_EQ(dots.paint.units, velaodara::PaintUnits::kUnitsUserSpaceOnUse);
  EXPECT_EQ(dots.paint.root->id, "builtin:fill-pattern:dots:tile");
  // Opacity and blend sit on the tile's root; the dot checked below has a fully opaque colour of
  // its own.
  EXPECT_EQ(dots.paint.root->opacity, 0.1);
  EXPECT_EQ(dots.paint.root->blend, velaodara::BlendMode::kBlendMultiply);
  ASSERT_EQ(dots.paint.root->children.size(), 9u);
  // Children are looked up by position, so their order is fixed as well: index 4 is named 2:7, and
  // index 8 is the dot at (7, 7).
  EXPECT_EQ(dots.paint.root->children[4]->id, "builtin:fill-pattern:dots:2:7");
  const auto& dot = std::get<velaodara::Rect>(dots.paint.root->children[8]->primitive);
  EXPECT_EQ(dot.box, (velaodara::Box{7, 7, 1, 1}));
  EXPECT_EQ(std::get<velaodara::SolidPaint>(dot.fill).color, (velaodara::Color{10, 15, 37, 255}));
  BuiltinPattern lines = **BuiltinFillPattern(f.builder, "lines");
  EXPECT_EQ(lines.paint.root->opacity, 0.05);
  ASSERT_EQ(lines.paint.root->children.size(), 3u);
  EXPECT_EQ(lines.paint.root->children[2]->id, "builtin:fill-pattern:lines:12");
  // A line is a rectangle one unit high and as wide as the tile, so it meets the line of the next
  // tile without a gap.
  EXPECT_EQ(std::get<velaodara::Rect>(lines.paint.root->children[1]->primitive).box,
            (velaodara::Box{0, 7, 15, 1}));
}

// Overlays whose node has no clip, mask or filter hold one record of rare
// fields per pattern and build; the others, and overlays of a pattern made
// by hand, hold their own with the node's fields; a write to one overlay's
// fields leaves the others as they were. Every overlay of a pattern the
// build made shares one record of its paint; those of a pattern made by
// hand have their own.
TEST(ScenePatterns, OverlaysShareTheirClassRecordOnlyWhenTheyHaveNoOtherRareField) {
  BuilderFixture f;
  const BuiltinPattern dots = **BuiltinFillPattern(f.builder, "dots");
  const BuiltinPattern again = **BuiltinFillPattern(f.builder, "DOTS");
  const BuiltinPattern lines = **BuiltinFillPattern(f.builder, "lines");
  // Has the name and paint of dots but no prepared record of rare fields, so there is none its
  // overlays could share.
  const BuiltinPattern by_hand{"dots", dots.paint, {}};
  NodePtr clipped = RectNode("c");
  clipped->SetClip(BoxClip(0, 0, 5, 5));
  NodePtr masked = RectNode("m");
  masked->SetMask(std::make_shared<velaodara::Mask>());
  NodePtr filtered = RectNode("f");
  filtered->SetFilters({velaodara::GaussianBlur{.sigma_x = 2, .sigma_y = 2}});
  // The overlay the others are measured against. It lives through the whole loop, so a write that
  // reached a shared record would show in it.
  const NodePtr plain = *OverlayPatternNode(RectNode("p"), &dots, "");

  struct Case {
    std::string name;
    NodePtr node;
    const BuiltinPattern* pattern;
    std::string want_class;
    // The two kinds of sharing are apart: a clipped node needs rare fields of its own and still
    // shares the paint's record.
    bool shares_with_plain;
    bool shares_fill_with_plain;  // the pattern paint's record
  };
  // Gives a handle to the paint's record and not the paint, so that SharesWith can compare the
  // records themselves.
  auto fill_of = [](const NodePtr& overlay) {
    return std::get<velaodara::SharedPaint<velaodara::PatternPaint>>(
        std::get<velaodara::Rect>(overlay->primitive).fill);
  };
  // The builder finds the same pattern for "DOTS" as for "dots", so the overlay of `again` shares
  // both records with `plain`. The one made by hand shares neither, though its paint was copied
  // from dots.
  for (const Case& k : std::vector<Case>{
           {"plain, same pattern", RectNode("q"), &dots, "dots-overlay", true, true},
           {"plain, pattern asked again", RectNode("r"), &again, "dots-overlay", true, true},
           {"plain, other pattern", RectNode("l"), &lines, "lines-overlay", false, false},
           {"plain, pattern made by hand", RectNode("h"), &by_hand, "dots-overlay", false, false},
           {"clipped", clipped, &dots, "dots-overlay", false, true},
           {"masked", masked, &dots, "dots-overlay", false, true},
           {"filtered", filtered, &dots, "dots-overlay", false, true},
       }) {
    SCOPED_TRACE(k.name);
    NodePtr overlay = *OverlayPatternNode(k.node, k.pattern, "");
    EXPECT_EQ(overlay->Classes(), std::vector<std::string>{k.want_class});
    EXPECT_EQ(overlay->Clip(), k.node->Clip());
    EXPECT_EQ(overlay->Mask(), k.node->Mask());
    EXPECT_EQ(overlay->Filters().size(), k.node->Filters().size());
    EXPECT_EQ(overlay->SharedExtras().SharesWith(plain->SharedExtras()), k.shares_with_plain);
    EXPECT_EQ(fill_of(overlay).SharesWith(fill_of(plain)), k.shares_fill_with_plain);
    // The tile is the pattern's own in each case; even the pattern made by hand points at the tile
    // of dots, as copying the paint copied the pointer.
    EXPECT_EQ(fill_of(overlay)->root, k.pattern->paint.root);
    // The write comes after the sharing checks, since it gives this overlay a record of its own.
    overlay->MutableClasses().push_back("written");
    EXPECT_EQ(plain->Classes(), std::vector<std::string>{"dots-overlay"});
  }
  // The record held by the builder is unwritten too, so overlays made later start with the right
  // class.
  EXPECT_EQ((**BuiltinFillPattern(f.builder, "dots")).overlay_extras->classes,
            std::vector<std::string>{"dots-overlay"});
}

TEST(ScenePatterns, Overlays) {
  BuilderFixture f;
  std::optional<BuiltinPattern> dots = *BuiltinFillPattern(f.builder, "dots");
  NodePtr named = RectNode("x");
  named->opacity = 0.5;
  named->SetClip(BoxClip(0, 0, 5, 5));
  // The node has an id, so the overlay's id is made from it: x gives x:fill-pattern, and the last
  // argument does not show.
  NodePtr overlay = *OverlayPatternNode(named, &*dots, "unused");
  EXPECT_EQ(overlay->id, "x:fill-pattern");
  EXPECT_EQ(overlay->Classes(), std::vector<std::string>{"dots-overlay"});
  EXPECT_EQ(overlay->opacity, 0.5);
  EXPECT_EQ(overlay->Clip(), named->Clip());
  EXPECT_EQ(overlay->blend, velaodara::BlendMode::kBlendMultiply);
  const auto& rect = std::get<velaodara::Rect>(overlay->primitive);
  // The shape's own node already draws the border; with a stroke here it would be drawn a second
  // time over the pattern.
  EXPECT_EQ(rect.stroke, nullptr);
  EXPECT_EQ(rect.radius_x, 3);
  EXPECT_EQ(velaodara::PaintAs<velaodara::PatternPaint>(rect.fill).root, dots->paint.root);

  std::vector<NodePtr> nodes{RectNode("s:a"), RectNode(""), RectNode(""), RectNode("")};
  std::vector<NodePtr> out = *InterleavePattern(f.builder, nodes, dots, "s", nullptr);
  // An overlay comes right after its node, so later nodes are still drawn over it. A named node
  // lends its id, while an unnamed one takes the prefix and its place in the list: the nodes at
  // places 1, 2 and 3 give s:fill-pattern:1 to s:fill-pattern:3.
  EXPECT_EQ(IDs(out), (std::vector<std::string>{"s:a", "s:a:fill-pattern", "", "s:fill-pattern:1",
                                                "", "s:fill-pattern:2", "", "s:fill-pattern:3"}));
  // With no pattern the list keeps its four nodes and gains no overlays.
  EXPECT_EQ(IDs(*InterleavePattern(f.builder, nodes, std::nullopt, "s", nullptr)).size(), 4u);

  struct Case {
    std::string name;
    NodePtr node;
    std::string want;
  };
  NodePtr group = velaodara::NewNode("g", {});
  // One child is enough for the node to be refused, as is the single default animation below.
  group->children.push_back(RectNode("child"));
  NodePtr animated = RectNode("m");
  animated->MutableAnimations().emplace_back();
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
    // The pattern is a good one in each case, so the error comes from the node.
    EXPECT_EQ(OverlayPatternNode(k.node, &*dots, "p").error().Message(), k.want);
  }
}

TEST(ScenePatterns, EffectNodesCovered) {
  struct Case {
    std::string type;
    bool three_dee, multiple, double_border;
    std::vector<std::string> covered;
  };
  // The order matters: covered is filled in this order, and the expected lists follow it.
  const std::vector<std::string> ids = {"a:3d-main", "a:double-border:outer", "a:multiple:outer",
                                        "a:main",    "a:main:path:0",         "a:other"};
  // What is covered depends on type and flags together. With multiple and double_border both set,
  // a circle takes the pattern on its double-border outer node alone, while a square takes it on
  // the outer nodes of both. An oval with multiple set takes it on a:main and on the path below
  // it, and one with no flag set takes it on none of these nodes. The id a:other is in no expected
  // list.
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
  // The shape is the same in both calls, so the node's id decides: the header takes the pattern
  // and a row does not.
  EXPECT_TRUE(StructuredPatternNode(table, RectNode("t:table-header")));
  EXPECT_FALSE(StructuredPatternNode(table, RectNode("t:row:0")));
}

TEST(ScenePatterns, InADocument) {
  // The two shapes take different ways to an overlay: a plain rectangle, and a three-dee one whose
  // pattern belongs on the main face.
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
  // The next check takes begin() + 4, which needs at least four nodes.
  ASSERT_GE(top.size(), 4u);
  // The outer border and the background come first, each with its overlay right behind it, so the
  // shapes are drawn on top of the board's pattern.
  EXPECT_EQ(
      std::vector<std::string>(top.begin(), top.begin() + 4),
      (std::vector<std::string>{"root:double-border:outer", "root:double-border:outer:fill-pattern",
                                "root:background", "root:background:fill-pattern"}));
  std::set<std::string> all;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& n) {
    all.insert(n->id.str());
    for (const NodePtr& c : n->children) walk(c);
  };
  walk(doc->root);
  // The number shows that the overlay was named by place, as for a node without an id. The main
  // face of the three-dee shape has an id and lends it, and its sides stay without a pattern.
  EXPECT_TRUE(all.contains("d:fill-pattern:0"));
  EXPECT_TRUE(all.contains("l:3d-main:fill-pattern"));
  EXPECT_FALSE(all.contains("l:3d-sides:fill-pattern"));
}

// The image node inside a grain or paper tile.
const velaodara::Image& TileImageOf(const BuiltinPattern& pattern) {
  // A grain tile is a group around its image, while a paper tile is the image itself, hence the
  // two ways to reach it. The reference is good as long as something holds the tile's root.
  const NodePtr& root = pattern.paint.root;
  const NodePtr& node = root->children.empty() ? root : root->children[0];
  return std::get<velaodara::Image>(node->primitive);
}

TEST(ScenePatterns, TextureTiles) {
  BuilderFixture f;
  const std::string grain_id =
      "builtin:fill-pattern:grain:" + std::string(patternassets::GrainPNGDigest());
  const std::string paper_id =
      "builtin:fill-pattern:paper:" + std::string(patternassets::PaperTextureDigest());
  // 27 characters of prefix and 64 of digest.
  EXPECT_EQ(grain_id.size(), 91u);

  BuiltinPattern grain = **BuiltinFillPattern(f.builder, "Grain");
  EXPECT_EQ(grain.name, "grain");
  EXPECT_EQ(grain.paint.tile, (velaodara::Box{0, 0, 300, 300}));
  EXPECT_EQ(grain.paint.units, velaodara::PaintUnits::kUnitsUserSpaceOnUse);
  EXPECT_EQ(grain.paint.root->id, "builtin:fill-pattern:grain:tile");
  EXPECT_EQ(grain.paint.root->opacity, 0.8);
  EXPECT_EQ(grain.paint.root->blend, velaodara::BlendMode::kBlendNormal);
  ASSERT_EQ(grain.paint.root->children.size(), 1u);
  EXPECT_EQ(grain.paint.root->children[0]->id, "builtin:fill-pattern:grain:image");
  EXPECT_EQ(grain.paint.root->children[0]->opacity, 0.9);
  EXPECT_EQ(TileImageOf(grain).asset, grain_id);
  EXPECT_EQ(TileImageOf(grain).box, (velaodara::Box{0, 0, 300, 300}));
  // The picture has 466 by 349 pixels and its box is square, so it fills the tile only when its
  // proportions are not kept.
  EXPECT_EQ(TileImageOf(grain).aspect.align, velaodara::AspectAlign::kAlignNone);
  // Asking for the tile is what registered the asset; the builder had none before.
  ASSERT_EQ(f.builder.Assets().size(), 1u);
  const auto& raster = std::get<velaodara::RasterAsset>(f.builder.Assets().at(grain_id));
  EXPECT_EQ(raster.mime_type, "image/png");
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(raster.data.data()), raster.data.size()),
            patternassets::GrainPNG());
  // Equal bytes at another address: the asset holds its own copy of the picture.
  EXPECT_NE(static_cast<const void*>(raster.data.data()),
            static_cast<const void*>(patternassets::GrainPNG().data()));
  EXPECT_EQ(raster.pixel_width, 466);
  EXPECT_EQ(raster.pixel_height, 349);
  EXPECT_EQ(raster.decoded_bytes, 650536);

  BuiltinPattern paper = **BuiltinFillPattern(f.builder, "paper");
  EXPECT_EQ(paper.paint.tile, (velaodara::Box{0, 0, 75, 75}));
  EXPECT_EQ(paper.paint.root->id, "builtin:fill-pattern:paper:image");
  // Paper has its opacity of 0.3 and its multiply blend on the root of the asset, so the tile
  // stays at 1. Setting them on both would apply them twice.
  EXPECT_EQ(paper.paint.root->opacity, 1);
  EXPECT_TRUE(paper.paint.root->children.empty());
  EXPECT_EQ(TileImageOf(paper).asset, paper_id);
  EXPECT_EQ(TileImageOf(paper).box, (velaodara::Box{0, 0, 75, 75}));
  ASSERT_EQ(f.builder.Assets().size(), 2u);
  const auto& vector = std::get<velaodara::VectorAsset>(f.builder.Assets().at(paper_id));
  EXPECT_EQ(vector.view_box, (velaodara::Box{0, 0, 75, 75}));
  EXPECT_EQ(vector.root->id, "builtin:fill-pattern:paper:content");
  EXPECT_EQ(vector.root->opacity, 0.3);
  EXPECT_EQ(vector.root->blend, velaodara::BlendMode::kBlendMultiply);
  // One node for each kept path, numbered from 0 to 1041, with the black square first.
  ASSERT_EQ(vector.root->children.size(), 1042u);
  const NodePtr& square = vector.root->children[0];
  EXPECT_EQ(square->id, "builtin:fill-pattern:paper:path:0");
  EXPECT_EQ(vector.root->children[1041]->id, "builtin:fill-pattern:paper:path:1041");
  const auto& path = std::get<velaodara::Path>(square->primitive);
  EXPECT_EQ(std::get<velaodara::SolidPaint>(path.fill).color, (velaodara::Color{0, 0, 0, 255}));
  EXPECT_EQ(path.fill_rule, velaodara::FillRule::kFillNonZero);
  EXPECT_EQ(path.stroke, nullptr);
  // The total over the nodes equals that of the parsed source, so no commands were lost or added
  // on the way into the asset.
  size_t commands = 0;
  for (const NodePtr& child : vector.root->children) {
    commands += std::get<velaodara::Path>(child->primitive).commands.size();
  }
  EXPECT_EQ(commands, 10926u);

  // Asked again: the same assets and, within one build, the same tile.
  BuiltinPattern again = **BuiltinFillPattern(f.builder, "GRAIN");
  EXPECT_EQ(again.name, "grain");
  EXPECT_EQ(f.builder.Assets().size(), 2u);
  // The same pointer, not an equal tile: "GRAIN" and "Grain" lead to the one the builder already
  // made.
  EXPECT_EQ(again.paint.root, grain.paint.root);
  EXPECT_EQ(again.paint.tile, grain.paint.tile);
}

// Every overlay of one pattern in a document draws one tile, the root's
// among them; each pattern has its own, and another build makes its own.
TEST(ScenePatterns, OverlaysOfOnePatternShareItsTile) {
  std::vector<v2irizoz::Shape> shapes;
  // Patterns are repeated, and one is spelled in two ways, so a tile made per shape or per
  // spelling would show as a second pointer.
  const char* const patterns[] = {"dots", "DOTS", "lines", "paper", "dots", "paper", "grain"};
  for (size_t i = 0; i < std::size(patterns); ++i) {
    shapes.push_back(Rectangle("s" + std::to_string(i), static_cast<int64_t>(i) * 200, 0));
    shapes.back().fill_pattern = patterns[i];
  }
  // Puts an ellipse among the overlays, to show that the outline has no say in which tile is used.
  shapes[1].type = "oval";
  v2irizoz::Diagram board = Board(shapes);
  board.root.fill_pattern = "lines";
  // Hands back the document together with raw pointers to its tiles. The first document has to
  // live until the last comparison: if it were freed, the second build could place a tile at the
  // same address and look as if it shared one.
  auto tiles = [&] {
    base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
    EXPECT_TRUE(doc.ok()) << doc.error().Message();
    std::map<std::string, std::set<const velaodara::Node*>> by_class;
    if (doc.ok()) {
      for (const auto& [node, paint] : Overlays(doc->root)) {
        by_class[node->Classes()[0]].insert(paint.root.get());
      }
    }
    return std::make_pair(std::move(doc), std::move(by_class));
  };
  auto [doc, first] = tiles();
  // Four classes for dots, lines, paper and grain; the board's own overlay falls under lines.
  ASSERT_EQ(first.size(), 4u);
  std::set<const velaodara::Node*> all;
  for (const auto& [name, roots] : first) {
    SCOPED_TRACE(name);
    EXPECT_EQ(roots.size(), 1u);
    all.insert(roots.begin(), roots.end());
  }
  // One tile per class could still be one tile for two classes; four different pointers rule that
  // out.
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ((*first["dots-overlay"].begin())->children.size(), 9u);
  EXPECT_EQ((*first["lines-overlay"].begin())->children.size(), 3u);
  auto [other, second] = tiles();
  EXPECT_NE(*second["dots-overlay"].begin(), *first["dots-overlay"].begin());
}

// Every field of each command.
std::string CommandsText(const velaodara::PathCommands& commands) {
  std::string out;
  for (const velaodara::PathCommand& c : commands) {
    // The kind is written as its number, followed by the two flags, the three points, the radii
    // and the rotation, so lists with the same text have the same commands in the same order.
    out += base::Sprintf("%d %t %t %v %v %v %v %v %v %v %v %v; ", static_cast<int>(c.kind),
                         c.large_arc, c.sweep, c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y,
                         c.radius_x, c.radius_y, c.rotation);
  }
  return out;
}

const velaodara::PathCommands& PaperPathOf(const velaodara::VectorAsset& asset, size_t i) {
  // Returned as const, so that a reader cannot split the list from the one it shares. An index
  // past the asset's paths throws from at().
  return std::get<velaodara::Path>(asset.root->children.at(i)->primitive).commands;
}

// Each paper path holds its source's commands, the shared list itself, made
// with or without a batch on the building thread, and the nodes of both
// assets read one lasting text of each id. A write to one asset's path gives
// that path its own commands: the source and another asset's path read as
// before.
TEST(ScenePatterns, PaperAssetHoldsItsSourcesCommandsUntilWritten) {
  base::Context ctx = base::Background();
  // The source belongs to the process and is used again in the second round and by other tests, so
  // a write that leaked into it would not stay in this test.
  const PaperPatternSource& shared = **SharedPaperPatternSource(ctx);
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    base::Result<velaodara::VectorAsset> asset = base::Error::New("not built");
    base::Result<velaodara::VectorAsset> other = base::Error::New("not built");
    {
      // The batch ends with this scope, before the checks, so the nodes and ids read below have to
      // outlive it.
      std::optional<velaodara::NodeBatch> batch;
      if (batched) batch.emplace();
      asset = NewPaperPatternAsset(ctx, &shared);
      other = NewPaperPatternAsset(ctx, &shared);
    }
    ASSERT_TRUE(asset.ok()) << asset.error().Message();
    ASSERT_TRUE(other.ok()) << other.error().Message();
    // Also keeps the index below within the asset's children.
    ASSERT_EQ(asset->root->children.size(), shared.paths.size());
    for (size_t i = 0; i < shared.paths.size(); ++i) {
      const velaodara::PathCommands& from = shared.paths[i].commands;
      ASSERT_TRUE(from.Shared()) << i;
      EXPECT_TRUE(PaperPathOf(*asset, i).SharesWith(from)) << i;
      EXPECT_EQ(CommandsText(PaperPathOf(*asset, i)), CommandsText(from)) << i;
      const velaodara::NodeId& id = asset->root->children[i]->id;
      EXPECT_EQ(id, "builtin:fill-pattern:paper:path:" + std::to_string(i));
      // Compares addresses: the two assets read one stored text, not two equal ones.
      EXPECT_EQ(id.data(), other->root->children[i]->id.data()) << i;
    }
    EXPECT_EQ(asset->root->id, "builtin:fill-pattern:paper:content");
    EXPECT_EQ(asset->root->id.data(), other->root->id.data());

    // Kept as text, which a write cannot reach; a reference to the list would follow a leaked
    // change and compare equal to itself.
    const std::string before = CommandsText(shared.paths[7].commands);
    velaodara::PathCommands& written =
        std::get<velaodara::Path>(asset->root->children[7]->primitive).commands;
    // Two kinds of write, changing a command in place and making the list longer. Afterwards the
    // path stands alone with one command more than its source.
    written[0].p1 = {-1, -2};
    written.push_back(velaodara::ClosePath());
    EXPECT_FALSE(written.Shared());
    EXPECT_EQ(written.size(), shared.paths[7].commands.size() + 1);
    EXPECT_EQ(written[0].p1, (velaodara::Point{-1, -2}));
    EXPECT_EQ(CommandsText(shared.paths[7].commands), before);
    // The write split off the written path alone: the other asset still shares the source's list.
    EXPECT_TRUE(PaperPathOf(*other, 7).SharesWith(shared.paths[7].commands));
    EXPECT_EQ(CommandsText(PaperPathOf(*other, 7)), before);
  }
}

TEST(ScenePatterns, PaperAssetChecksItsSource) {
  base::Context ctx = base::Background();
  const PaperPatternSource& shared = **SharedPaperPatternSource(ctx);
  EXPECT_EQ(NewPaperPatternAsset(ctx, nullptr).error().Message(),
            "invalid shared paper pattern source");
  struct Case {
    std::string name;
    std::function<void(PaperPatternSource&)> change;
    std::string want;
  };
  // A missing path gives the same message as a null source. The tone table is indexed from 0 to 6,
  // so 7 is just past its end. The last case leaves path 2 acceptable by itself and fails on the
  // sum, 10926 + 1.
  for (const Case& c : std::vector<Case>{
           {"a path short", [](auto& s) { s.paths.pop_back(); },
            "invalid shared paper pattern source"},
           {"tone", [](auto& s) { s.paths[300].color = 7; },
            "paper path 300 has invalid cached data"},
           {"no commands", [](auto& s) { s.paths[2].commands.clear(); },
            "paper path 2 has invalid cached data"},
           {"a command more",
            [](auto& s) { s.paths[2].commands.push_back(s.paths[2].commands.back()); },
            "paper command count 10927, want 10926"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy. Its lists are shared with the cached source until they are
    // written, so the cached one stays as it was for the next case.
    PaperPatternSource source = shared;
    c.change(source);
    EXPECT_EQ(NewPaperPatternAsset(ctx, &source).error().Message(), c.want);
  }
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  // The source is the good one here, so the cancelled context is the one thing left to report.
  EXPECT_TRUE(base::Is(NewPaperPatternAsset(cancelled, &shared).error(), base::ErrCanceled));
}

TEST(ScenePatterns, TexturesInADocument) {
  v2irizoz::Shape one = Rectangle("one", 0, 0);
  one.fill_pattern = "grain";
  v2irizoz::Shape two = Rectangle("two", 200, 0);
  two.fill_pattern = "grain";
  two.type = "oval";
  v2irizoz::Shape three = Rectangle("three", 400, 0);
  three.fill_pattern = "paper";
  v2irizoz::Diagram board = Board({one, two, three});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, std::string> drawn;  // overlay: asset
  for (const auto& [node, paint] : Overlays(doc->root)) {
    // TileImageOf looks at the paint alone, so the overlay's class can stand in the name's place.
    // The asset id is copied into the map before the temporary pattern is gone.
    drawn[node->id.str()] = TileImageOf(BuiltinPattern{node->Classes()[0], paint}).asset;
  }
  const std::string grain_id =
      "builtin:fill-pattern:grain:" + std::string(patternassets::GrainPNGDigest());
  const std::string paper_id =
      "builtin:fill-pattern:paper:" + std::string(patternassets::PaperTextureDigest());
  EXPECT_EQ(drawn, (std::map<std::string, std::string>{{"one:fill-pattern:0", grain_id},
                                                       {"two:fill-pattern:0", grain_id},
                                                       {"three:fill-pattern:0", paper_id}}));
  size_t builtin = 0;
  // The comparison counts as 0 or 1. Two grain shapes and one paper shape come to two assets,
  // because the grain id is entered once.
  for (const auto& [id, asset] : doc->assets) builtin += id.starts_with("builtin:fill-pattern:");
  EXPECT_EQ(builtin, 2u);
}

// Drawing a document, as a picture or as SVG, only reads its paper paths:
// each still holds the source's shared list.
TEST(ScenePatterns, DrawingADocumentKeepsItsPaperShared) {
  v2irizoz::Shape papery = Rectangle("p", 0, 0);
  papery.fill_pattern = "paper";
  v2irizoz::Diagram board = Board({papery});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // The scene gets a copy of the document, and the check at the end looks at this copy, since it
  // is the one that was drawn.
  r2avovur::tools::Scene scene{.document = std::make_shared<velaodara::Document>(*doc)};
  base::Result<r2avovur::Frame> frame =
      r2avovur::Render(base::Background(), *scene.document, r2avovur::tools::SceneOptions(scene));
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  // The text has to contain paths, so the check below does not pass on a drawing that wrote none.
  EXPECT_NE(r2avovur::tools::SceneToSvg(scene).find("<path"), std::string::npos);
  const PaperPatternSource& shared = **SharedPaperPatternSource(base::Background());
  const auto& asset = std::get<velaodara::VectorAsset>(scene.document->assets.at(
      "builtin:fill-pattern:paper:" + std::string(patternassets::PaperTextureDigest())));
  ASSERT_EQ(asset.root->children.size(), shared.paths.size());
  for (size_t i = 0; i < shared.paths.size(); ++i) {
    // A drawing step that asked for the commands in order to write them would have left the path
    // with a list of its own.
    EXPECT_TRUE(PaperPathOf(asset, i).SharesWith(shared.paths[i].commands)) << i;
  }
}

}  // namespace patterns_test
}  // namespace vela::velaodarabuild
