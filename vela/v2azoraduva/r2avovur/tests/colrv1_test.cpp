// COLRv1 plans compiled into prepared nodes: placement of font units on
// the run, composites, clips, gradients and the refusals, on hand-made
// plans over DejaVu Sans outlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/r2avovur/colrv1_glyph.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace fontface;

std::shared_ptr<PreparedFont> DejaVu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return *ParsePreparedFont(bytes, 0);
}

COLRv1PaintPtr P(decltype(COLRv1Paint::node) node) {
  return std::make_shared<COLRv1Paint>(COLRv1Paint{std::move(node)});
}

COLRv1Plan Plan(COLRv1PaintPtr root, std::optional<COLRv1ClipBox> clip = std::nullopt,
                int nodes = 1) {
  return COLRv1Plan{.glyph_id = 7, .root = std::move(root), .clip = clip, .usage = {nodes}};
}

struct Fixture {
  base::Context ctx = base::Background();  // the preflight keeps a reference
  velaodara::Document doc;
  FrameOptions options;
  std::unique_ptr<Preflight> preflight;
  std::shared_ptr<PreparedFont> font = DejaVu();
  explicit Fixture(int64_t max_nodes = 1000) {
    options = CompleteOptions(VisualizerOptions(doc));
    options.max_nodes = max_nodes;
    preflight = std::make_unique<Preflight>(ctx, doc, options, PixelRect{{0, 0}, {100, 100}});
  }
  base::Result<Colrv1Glyph> Compile(const COLRv1Plan& plan, double ox = 10, double oy = 20) {
    return Colrv1TextGlyph(*preflight, "t", *font, &plan, 1024, ox, oy, velaodara::Identity());
  }
};

const COLRv1PaintPtr kRed = P(COLRv1Solid{{255, 0, 0, 255}});

TEST(Colrv1Glyph, FontUnitsLandOnTheRunAndClipBoxesFill) {
  Fixture f;
  // 16 px at 2048 units per em: s = 1/128; (1024, 1024) at origin (10, 20) is (18, 12).
  int64_t before = f.preflight->PathSegments();
  Colrv1Glyph g = *f.Compile(Plan(kRed, COLRv1ClipBox{0, 0, 1024, 1024}));
  ASSERT_TRUE(g.node);
  const PreparedPrimitive& prim = *g.node->primitive;
  velaodara::Point corner = prim.transform.Point(prim.subpaths[0].points[2]);
  EXPECT_DOUBLE_EQ(corner.x, 18);
  EXPECT_DOUBLE_EQ(corner.y, 12);
  EXPECT_EQ(f.preflight->PathSegments() - before, 8);  // the fill's 4 and the clip's 4
  ASSERT_TRUE(g.node->clip);
  EXPECT_EQ(g.node->bounds, (PixelRect{{9, 11}, {19, 21}}));  // a pixel beyond the corners
  ASSERT_TRUE(g.clip_bounds.valid);
  EXPECT_DOUBLE_EQ(g.clip_bounds.min.x, 10);
  EXPECT_DOUBLE_EQ(g.clip_bounds.min.y, 12);
  EXPECT_DOUBLE_EQ(g.clip_bounds.max.x, 18);
  EXPECT_DOUBLE_EQ(g.clip_bounds.max.y, 20);
  // A clip box away from the painted area: the root comes back with empty bounds.
  COLRv1PaintPtr glyph_a = P(COLRv1Glyph{36, kRed});
  Colrv1Glyph away = *f.Compile(Plan(glyph_a, COLRv1ClipBox{5000, 5000, 6000, 6000}));
  ASSERT_TRUE(away.node);
  EXPECT_TRUE(away.node->bounds.Empty());
  EXPECT_TRUE(away.clip_bounds.valid);
}

TEST(Colrv1Glyph, CompositesLayersAndGlyphs) {
  Fixture f;
  COLRv1PaintPtr a = P(COLRv1Glyph{36, kRed});     // "A"
  COLRv1PaintPtr space = P(COLRv1Glyph{3, kRed});  // no outline: nothing
  // Layers that paint nothing give no node; an empty layer is skipped.
  EXPECT_FALSE(f.Compile(Plan(P(COLRv1Layers{{space, space}})))->node);
  Colrv1Glyph layers = *f.Compile(Plan(P(COLRv1Layers{{space, a}})));
  ASSERT_TRUE(layers.node);
  EXPECT_EQ(layers.node->children.size(), 1u);
  // Source-in: a masked group; with no backdrop, nothing.
  Colrv1Glyph in = *f.Compile(Plan(P(COLRv1Composite{a, a, COLRv1CompositeMode::kSourceIn})));
  ASSERT_TRUE(in.node);
  ASSERT_TRUE(in.node->mask);
  EXPECT_EQ(in.node->mask->kind, velaodara::MaskType::kMaskAlpha);
  EXPECT_FALSE(in.node->isolated);
  EXPECT_FALSE(f.Compile(Plan(P(COLRv1Composite{a, space, COLRv1CompositeMode::kSourceIn})))->node);
  // Soft light: an isolated group whose second child blends; with no
  // backdrop the source comes back unchanged.
  Colrv1Glyph soft = *f.Compile(Plan(P(COLRv1Composite{a, a, COLRv1CompositeMode::kSoftLight})));
  ASSERT_TRUE(soft.node);
  EXPECT_TRUE(soft.node->isolated);
  ASSERT_EQ(soft.node->children.size(), 2u);
  EXPECT_EQ(soft.node->children[1]->blend, 255);
  Colrv1Glyph alone =
      *f.Compile(Plan(P(COLRv1Composite{a, space, COLRv1CompositeMode::kSoftLight})));
  ASSERT_TRUE(alone.node);
  EXPECT_EQ(alone.node->blend, 0);
  EXPECT_TRUE(alone.node->primitive);
}

TEST(Colrv1Glyph, RefusalsNest) {
  struct Case {
    std::string name;
    COLRv1Plan plan;
    std::string want;
  };
  COLRv1PaintPtr a_with = nullptr;
  auto glyph = [](uint32_t id, COLRv1PaintPtr fill) { return P(COLRv1Glyph{id, std::move(fill)}); };
  COLRv1PaintPtr flat = P(COLRv1LinearGradient{
      {{{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}}}, 0, 0, 100, 100, 200, 200});
  COLRv1PaintPtr no_rotation = P(COLRv1LinearGradient{{{{0, {0, 0, 0, 255}}}}, 5, 5, 100, 0, 5, 5});
  const std::string prefix = "r2avovur: node \"t\" COLRv1 glyph 7: ";
  for (const Case& c : std::vector<Case>{
           {"empty", COLRv1Plan{}, "r2avovur: node \"t\" has an empty COLRv1 plan"},
           {"unbounded", Plan(kRed),
            prefix + "unbounded fontface::COLRv1Solid paint has no static root clip"},
           {"glyph 0", Plan(glyph(0, kRed)), prefix + "glyph ID 0 is out of range"},
           {"glyph 70000", Plan(glyph(70000, kRed)), prefix + "glyph ID 70000 is out of range"},
           {"projection", Plan(P(COLRv1Layers{{kRed, glyph(36, flat)}}), COLRv1ClipBox{0, 0, 1, 1}),
            prefix + "layer 1: glyph 36 fill: ill-formed linear gradient projection"},
           {"rotation", Plan(glyph(36, no_rotation)),
            prefix + "glyph 36 fill: ill-formed linear gradient rotation vector"},
           {"backdrop",
            Plan(P(COLRv1Composite{kRed, glyph(0, kRed), COLRv1CompositeMode::kSourceIn})),
            prefix + "composite backdrop: glyph ID 0 is out of range"},
           {"transform",
            Plan(P(COLRv1Transform{{1e308, 0, 0, 1, 0, 0},
                                   P(COLRv1Transform{{10, 0, 0, 1, 0, 0}, kRed})})),
            prefix + "non-finite composed transform"},
       }) {
    SCOPED_TRACE(c.name);
    Fixture f;
    base::Result<Colrv1Glyph> r = f.Compile(c.plan);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The plan's paint nodes are charged before anything is compiled.
  Fixture small(3);
  EXPECT_EQ(small.Compile(Plan(glyph(0, kRed), std::nullopt, 4)).error().Message(),
            prefix + "r2avovur: node count exceeds limit 3");
}

TEST(Colrv1Glyph, ThreePointGradientsReduceToTwoPoints) {
  COLRv1LinearGradient g{{{{0, {0, 0, 0, 255}}, {1, {255, 0, 0, 255}}}}, 0, 0, 100, 100, 0, 100};
  PreparedPaintPtr paint = *PrepareCOLRv1LinearGradient(g, velaodara::Identity());
  ASSERT_NE(paint->kind, PreparedPaintKind::kSolid);
  EXPECT_TRUE(paint->gradient.colrv1_interpolation);
  // From (0, 0) to (100, 0): halfway along x is halfway between the stops.
  std::optional<velaodara::Color> mid = paint->ColorAt(50, 70);
  std::optional<velaodara::Color> start = paint->ColorAt(0, 30);
  ASSERT_TRUE(mid && start);
  EXPECT_EQ(start->r, 0);
  EXPECT_GT(mid->r, 100);
  EXPECT_LT(mid->r, 200);
  COLRv1RadialGradient r{{{{0, {0, 0, 0, 255}}, {1, {255, 0, 0, 255}}}}, 10, 10, 2, 10, 10, 50};
  PreparedPaintPtr radial = *PrepareCOLRv1RadialGradient(r, velaodara::Identity());
  EXPECT_TRUE(radial->gradient.colrv1_interpolation);
  EXPECT_EQ(radial->gradient.radial_focal_radius, 2);
}

// A COLRv1 font made by the font layer's test script, trusted as the
// built-in emoji face for this test: text runs draw its glyphs from their
// plans through the whole pipeline.
TEST(Colrv1Glyph, TrustedColourFontRunsDrawTheirPlans) {
  base::TempDir dir("vela_colrv1_run");
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::filesystem::path script = std::filesystem::path(source ? source : ".") /
                                 "vela/v2azoraduva/internal/fontface/tests/make_color_font.py";
  std::string out = (dir.path() / "colrv1.ttf").string();
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", script.string(), "colrv1", out, std::to_string(kColorEmojiFontSize)});
  ASSERT_EQ(run.status, 0) << run.error;
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  SetBundledNotoColorEmojiDigestForTesting(Sha256(bytes));
  struct Restore {
    ~Restore() { SetBundledNotoColorEmojiDigestForTesting(Digest{}); }
  } restore;
  auto render = [&](const std::string& text, velaodara::GlyphList glyphs = {}) {
    auto doc = velaodara::NewDocument(
        {0, 0, 120, 120},
        velaodara::NewNode(velaodara::TextRun{.text = text,
                                              .origin = {10, 90},
                                              .font = {.size = 100, .asset = "e"},
                                              .fill = velaodara::SolidPaint{{0, 0, 0, 255}},
                                              .glyphs = glyphs}));
    doc->assets["e"] = velaodara::FontAsset{.mime_type = "font/ttf", .data = bytes};
    FrameOptions o = VisualizerOptions(*doc);
    o.background.reset();
    return Render(base::Background(), *doc, o);
  };
  // "a": the box (500 x 700 units at 1000 per em: 50 x 70 px) in palette red
  // at half alpha.
  base::Result<Frame> a = render("a");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  const uint8_t* inside = a->pixels.pix.data() + 55 * a->pixels.stride + 35 * 4;
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[2], 0);
  EXPECT_EQ(inside[3], 128);
  const uint8_t* outside = a->pixels.pix.data() + 55 * a->pixels.stride + 70 * 4;
  EXPECT_EQ(outside[3], 0);
  // "f": gradients, transforms and both composites.
  base::Result<Frame> f = render("f");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  int painted = 0;
  for (size_t i = 3; i < f->pixels.pix.size(); i += 4) painted += f->pixels.pix[i] != 0;
  EXPECT_GT(painted, 1000);
  // "h" (glyph 10), given as an explicit glyph: a sweep gradient the plan
  // compiler refuses, named by its cluster and font asset.
  base::Result<Frame> h = render("", {velaodara::Glyph{.id = 10, .advance = 60}});
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message().rfind(
                "color glyph at cluster 0 in font asset \"e\" cannot be rasterized: ", 0),
            0u)
      << h.error().Message();
}

}  // namespace
}  // namespace vela::r2avovur
