#include "vela/v2azoraduva/velaodarabuild/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace build_test {

using testing::Board;
using testing::Line;
using testing::Rectangle;

std::string ErrorOf(const v2irizoz::Diagram& board, const Options& options = {}) {
  base::Result<velaodara::Document> doc = Build(nullptr, &board, options);
  return doc.ok() ? std::string("ok") : doc.error().Message();
}

TEST(SceneBuild, NilDiagramAndCancelledContext) {
  EXPECT_EQ(Build(nullptr, nullptr, {}).error().Message(), "scene: nil diagram");
  base::CancellableContext ctx = base::WithCancel(base::Background());
  ctx.cancel();
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0)});
  base::Result<velaodara::Document> doc = Build(&ctx.ctx, &board, {});
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(base::Is(doc.error(), base::ErrCanceled));
}

TEST(SceneBuild, OptionChecks) {
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0)});
  struct Case {
    Options options;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({Options{.scale = 0.0},
                   "scene: options field \"scale\" has invalid value 0: must be finite and "
                   "greater than zero"});
  cases.push_back({Options{.scale = std::nan("")},
                   "scene: options field \"scale\" has invalid value NaN: must be finite and "
                   "greater than zero"});
  cases.push_back({Options{.max_nodes = -1},
                   "scene: options field \"maxNodes\" has invalid value -1: must be non-negative"});
  cases.push_back({Options{.max_path_commands = -2},
                   "scene: options field \"maxPathCommands\" has invalid value -2: must be "
                   "non-negative"});
  cases.push_back({Options{.sketch = true},
                   "scene: options field \"sketchBudget\" has invalid value {0 0 0}: must "
                   "provide positive MaxOperationSets, MaxOperations, and MaxPathCommands"});
  cases.push_back({Options{.theme_id = 2}, "scene: unknown theme 2"});
  cases.push_back({Options{.theme_id = 201}, "ok"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrorOf(board, c.options), c.want);
  }
}

TEST(SceneBuild, NestedBoardsAreRefused) {
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0)});
  board.layers.push_back(std::make_shared<v2irizoz::Diagram>());
  EXPECT_EQ(ErrorOf(board), "scene: diagram uses unsupported nested boards in a single scene");
}

TEST(SceneBuild, NodeAdmission) {
  auto connection = Line("c", {{0, 0}, {50, 0}});
  struct Case {
    int shapes;
    int64_t max_nodes;
    std::string want;
  };
  for (const Case& c : {Case{1, 5, "ok"}, Case{2, 5, "scene: node count exceeds limit 5"},
                        Case{2, 0, "ok"}, Case{1, 4, "scene: node count exceeds limit 4"}}) {
    std::vector<v2irizoz::Shape> shapes;
    for (int i = 0; i < c.shapes; ++i) shapes.push_back(Rectangle("s" + std::to_string(i), 0, 0));
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrorOf(Board(shapes, {connection}), Options{.max_nodes = c.max_nodes}), c.want);
  }
}

TEST(SceneBuild, PathCommandAdmission) {
  std::vector<std::pair<double, double>> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({i * 10.0, (i % 2) * 10.0});
  auto straight = Line("s", seven);
  auto curved = Line("c", seven);
  curved.is_curve = true;
  struct Case {
    v2irizoz::Connection connection;
    int64_t budget;
    std::string want;
  };
  for (const Case& c :
       {Case{curved, 3, "ok"}, Case{curved, 2, "scene: path command count exceeds limit 2"},
        Case{straight, 7, "ok"}, Case{straight, 6, "scene: path command count exceeds limit 6"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrorOf(Board({Rectangle("a", 0, 0)}, {c.connection}),
                      Options{.max_path_commands = c.budget}),
              c.want);
  }
}

TEST(SceneBuild, ViewBoxPadsAndGrowsByHalfStroke) {
  v2irizoz::Shape shape = Rectangle("a", 0, 0, 300, 150);
  shape.stroke_width = 0;
  v2irizoz::Diagram board = Board({shape});
  board.root.stroke = "N1";
  board.root.stroke_width = 3;  // half stroke 2
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->view_box, (velaodara::Box{-104, -104, 508, 358}));
  EXPECT_EQ(doc->logical_width, 508);
  ASSERT_GE(doc->root->children.size(), 1u);
  const auto& background = std::get<velaodara::Rect>(doc->root->children[0]->primitive);
  EXPECT_EQ(doc->root->children[0]->id, "root:background");
  EXPECT_EQ(background.box, (velaodara::Box{-102, -102, 504, 354}));

  board.root.double_border = true;
  doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // Twice the half stroke plus 5 more on every side.
  EXPECT_EQ(doc->view_box, (velaodara::Box{-113, -113, 526, 376}));
  EXPECT_EQ(doc->root->children[0]->id, "root:double-border:outer");
  EXPECT_EQ(doc->root->children[1]->id, "root:background");
}

TEST(SceneBuild, NegativePaddingAndScaleOverflow) {
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0, 100, 50)});
  EXPECT_EQ(ErrorOf(board, Options{.pad = -30}), "padding -30 produces invalid scene dimensions");
  EXPECT_EQ(ErrorOf(board, Options{.scale = 1e307}),
            "scene: options field \"scale\" has invalid value 1e+307: produces non-finite or "
            "non-positive logical dimensions");
  base::Result<velaodara::Document> doc =
      Build(nullptr, &board, Options{.scale = 0.5, .center = true});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->logical_width, 151);  // (102 + 200) / 2
  EXPECT_EQ(doc->viewport_align, velaodara::ViewportAlign::kViewportAlignCenter);
  EXPECT_EQ(doc->viewport_fit, velaodara::ViewportFit::kViewportMeet);
}

TEST(SceneBuild, DrawingOrder) {
  auto low = Rectangle("low", 0, 0);
  low.level = 1;
  auto high = Rectangle("high", 0, 0);
  high.level = 2;
  auto top = Rectangle("top", 0, 0);
  top.z_index = 1;
  auto under = Line("under", {{0, 0}, {10, 0}});
  under.z_index = -1;
  auto same = Line("same", {{0, 0}, {10, 0}});
  v2irizoz::Diagram board = Board({top, high, low}, {same, under});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::vector<std::string> ids;
  for (size_t i = 1; i < doc->root->children.size(); ++i)
    ids.push_back(doc->root->children[i]->id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"under", "low", "high", "same", "top"}));
}

// The text passes take a board's texts from the last drawn down, so of two
// texts over a budget the error names the one drawn above the other,
// whatever the order the board lists them in.
TEST(SceneBuild, TextBudgetErrorsNameTheTopmostTextFirst) {
  struct Case {
    int64_t a_z, b_z;
    std::string want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{0, 0, "b"}, {1, 0, "a"}, {0, -1, "a"}, {-1, 0, "b"}}) {
    SCOPED_TRACE(base::Sprintf("z %d %d", c.a_z, c.b_z));
    auto a = Rectangle("a", 0, 0, 200, 100);
    auto b = Rectangle("b", 0, 200, 200, 100);
    auto short_label = Rectangle("c", 300, 0, 200, 100);
    for (auto [shape, label] : {std::pair{&a, "aaaaaa"}, {&b, "bbbbbb"}, {&short_label, "cc"}}) {
      shape->label = label;
      shape->font_size = 16;
      shape->label_width = 60;
      shape->label_height = 20;
      shape->label_position = "INSIDE_MIDDLE_CENTER";
    }
    a.z_index = c.a_z;
    b.z_index = c.b_z;
    Options options;
    options.font_fallback = FontFallbackOptions{
        .max_retained_fonts = 8, .max_retained_font_bytes = 64 << 20, .max_text_runes_per_run = 4};
    EXPECT_EQ(ErrorOf(Board({a, b, short_label}), options),
              "scene: text node \"" + c.want + ":label:0\" rune count exceeds per-text limit 4");
  }
}

TEST(SceneBuild, RootEffectsAreRefused) {
  struct Case {
    void (*set)(v2irizoz::Shape&);
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {[](v2irizoz::Shape& r) { r.three_dee = true; },
            "scene: root uses unsupported 3d effect"},
           {[](v2irizoz::Shape& r) { r.multiple = true; },
            "scene: root uses unsupported multiple effect"},
           {[](v2irizoz::Shape& r) { r.blend = true; }, "scene: root uses unsupported effect"},
           {[](v2irizoz::Shape& r) { r.link = "https://x"; },
            "scene: root uses unsupported link/tooltip metadata"}}) {
    v2irizoz::Diagram board = Board({Rectangle("a", 0, 0)});
    c.set(board.root);
    EXPECT_EQ(ErrorOf(board), c.want);
  }
}

}  // namespace build_test
}  // namespace vela::velaodarabuild

namespace vela::velaodarabuild {
namespace {

TEST(SceneBuild, LabelsAreShapedInTheDocument) {
  v2irizoz::Shape shape = testing::Rectangle("a", 0, 0, 200, 100);
  shape.label = "Hello";
  shape.font_size = 16;
  shape.label_width = 40;
  shape.label_height = 20;
  shape.label_position = "INSIDE_MIDDLE_CENTER";
  v2irizoz::Diagram board = testing::Board({shape});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_TRUE(doc->assets.contains("font:SourceSansPro:regular"));
  const velaodara::Node& node = *doc->root->children[1];
  ASSERT_EQ(node.id, "a");
  const auto& run = velaodara::TextRunOf(node.children.back()->primitive);
  EXPECT_EQ(run.glyphs.size(), 5u);
  EXPECT_EQ(run.FaceOf(run.glyphs[0]), "font:SourceSansPro:regular");

  // Every document embeds the process's own array of a built-in face, the
  // one the face registry knows by address.
  base::Result<velaodara::Document> again = Build(nullptr, &board, {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const auto& embedded =
      std::get<velaodara::FontAsset>(doc->assets.at("font:SourceSansPro:regular"));
  const auto& other =
      std::get<velaodara::FontAsset>(again->assets.at("font:SourceSansPro:regular"));
  const v2udura::FontByteArray builtin =
      v2udura::FontBytes().Get(v2udura::MakeFont(v2udura::kSourceSansPro, 0, "regular"));
  EXPECT_EQ(embedded.data.Shared(), builtin);
  EXPECT_EQ(other.data.Shared(), builtin);
  EXPECT_TRUE(fontface::RegisteredBundledFaceBackingDigest(embedded.data).has_value());
}

}  // namespace
}  // namespace vela::velaodarabuild

namespace vela::velaodarabuild {
namespace {

TEST(SceneBuild, CodeShapesAndHighlightedLabels) {
  v2irizoz::Shape code = testing::Rectangle("code", 0, 0, 260, 90);
  code.type = "code";
  code.language = "go";
  code.label = "x := 1";
  code.font_size = 16;
  v2irizoz::Shape python = testing::Rectangle("py", 300, 0, 200, 60);
  python.language = "python";
  python.label = "print(1)";
  python.font_size = 14;
  python.label_width = 70;
  python.label_height = 20;
  v2irizoz::Diagram board = testing::Board({code, python});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_TRUE(doc->assets.contains("font:SourceCodePro:regular"));
  for (size_t i : {1u, 2u}) {
    const velaodara::Node& shape = *doc->root->children[i];
    bool found_background = false, found_token = false;
    for (const NodePtr& child : shape.children) {
      found_background |= child->id == shape.id + ":code-background";
      if (const auto* run = velaodara::TextRunIf(child->primitive)) {
        found_token = true;
        EXPECT_FALSE(run->glyphs.empty()) << child->id;
        EXPECT_EQ(run->font.family, "SourceCodePro");
      }
    }
    EXPECT_TRUE(found_background) << shape.id;
    EXPECT_TRUE(found_token) << shape.id;
  }
}

}  // namespace
}  // namespace vela::velaodarabuild
