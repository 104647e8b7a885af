/*
 * Runs the colour glyph code on small fonts generated by a Python script, covering COLRv0 layers,
 * COLRv1 paint plans, clip boxes as render bounds, and the registry entry behind the bundled emoji
 * font. MakeFont supplies the bytes, and a plain parse of them shows what an unrecognised font may
 * do. The TrustedEmoji fixture first sets the bundled digest to that of its own generated font and
 * then parses it, which opens the COLRv1 path. That digest and the registry entry are shared by
 * the process, so a test that replaces them must leave a usable entry behind for the tests that
 * follow.
 */
#include "vela/v2azoraduva/internal/fontface/colr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::fontface {
namespace {

// Glyph ids of the generated fonts (tests/make_color_font.py).
enum : uint32_t { kBox = 2, kA = 3, kB, kC, kD, kE, kF, kG, kH, kI, kO = 17 };

// Runs the generator for one kind of font and reads the result back while the temporary directory
// is still in scope. A pad_to of 0 passes no padding argument. A failed run is recorded with
// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
// function that returns one.
std::vector<uint8_t> MakeFont(const std::string& kind, size_t pad_to = 0) {
  base::TempDir dir("colr");
  std::filesystem::path out = dir.path() / (kind + ".ttf");
  // The environment variable wins. Without it the root is the directory above the one holding the
  // test binary: /x/out/colr_test gives /x. The canonical call resolves the /proc link to the real
  // path first.
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::filesystem::path root =
      source ? std::filesystem::path(source)
             : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  std::filesystem::path script =
      root / "vela/v2azoraduva/internal/fontface/tests/make_color_font.py";
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), kind, out.string()};
  if (pad_to) argv.push_back(std::to_string(pad_to));
  base::ProgramResult run = base::RunProgram(argv);
  EXPECT_EQ(run.status, 0) << script.string() << " " << kind << ": " << run.error;
  std::ifstream in(out, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Expected layers are compared whole: glyph, colour, and the flag that asks for the text's
// foreground colour. A foreground layer carries a default RGBA, so a caller has to look at the
// flag before using the colour.
TEST(ColorGlyphs, COLR0LayersWithPaletteColoursAndForeground) {
  ParsedFace face = *ParseFace(MakeFont("colrv0"), 0);
  auto a = face.COLR0GlyphLayers(kA);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_TRUE(a->is_color);
  ASSERT_EQ(a->layers.size(), 2u);
  EXPECT_EQ(a->layers[0], (ColorGlyphLayer{kBox, RGBA{255, 0, 0, 255}, false}));
  EXPECT_EQ(a->layers[1], (ColorGlyphLayer{kB, RGBA{0, 0, 255, 255}, false}));
  auto b = face.COLR0GlyphLayers(kB);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->layers[0], (ColorGlyphLayer{kBox, RGBA{}, true}));
  auto c = face.COLR0GlyphLayers(kC);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "COLRv0 glyph 5: layer 0 palette index 3 is out of range");
  // A glyph without colour layers is a success with is_color false, whereas a damaged record such
  // as glyph 5 above is an error. Callers can therefore fall back to the outline only where that
  // is right.
  auto plain = face.COLR0GlyphLayers(kBox);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->is_color);
  EXPECT_EQ(face.COLR0GlyphLayers(0).error().Message(), "glyph ID 0 is out of range");
  EXPECT_EQ(face.COLR0GlyphLayers(500).error().Message(), "glyph ID 500 is out of range");
  // Bounds are the union of the layers; a glyph of empty layers has no ink.
  auto bounds = face.GlyphRenderBounds(kA, 1000 * 64);
  ASSERT_TRUE(bounds.ok());
  EXPECT_TRUE(bounds->has_ink);
  // At 1000 pixels per em the expected edges are whole pixels, 64 units each in 26.6. The top is
  // negative because y grows downwards: -700 * 64 lies 700 pixels above the baseline.
  EXPECT_EQ(bounds->bounds, (Rect26{0, -700 * 64, 500 * 64, 0}));
  auto empty = face.GlyphRenderBounds(kD, 16 * 64);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_ink);
  EXPECT_TRUE(*face.SupportsRenderableRune(U'a'));
  EXPECT_EQ(GlyphDataKindName(face, kA), "color");
}

// Without the registered digest COLRv1 paint is not used. Glyph kA is reported as an ordinary
// glyph with no layers, so its outline can be drawn, while kO has no outline to fall back on and
// must fail instead of vanishing silently. The data kind of kA is still "color", since that
// describes what the font holds and not what may be drawn.
TEST(ColorGlyphs, UntrustedCOLRv1FallsBackToOutlines) {
  ParsedFace face = *ParseFace(MakeFont("colrv1"), 0);
  EXPECT_FALSE(face.IsBundledNotoColorEmoji());
  auto a = face.COLR0GlyphLayers(kA);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->is_color);
  EXPECT_TRUE(a->layers.empty());
  auto o = face.COLR0GlyphLayers(kO);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Message(),
            "color glyph 17 uses unsupported COLRv1 paint without an outline fallback");
  auto plan = face.CompileBundledNotoColorEmojiCOLRv1Plan(kA);
  ASSERT_FALSE(plan.ok());
  EXPECT_NE(base::As<COLRv1UntrustedFontError>(plan.error()), nullptr);
  EXPECT_EQ(plan.error().Message(),
            "v2udura: COLRv1 font is not the parser-authenticated bundled resource");
  EXPECT_EQ(GlyphDataKindName(face, kA), "color");
}

// Shares one generated font and one parsed face among the tests of the suite, since running the
// generator for each would be slow. The digest is set before the parse, so the face is parsed
// while its own bytes count as the bundled font.
class TrustedEmoji : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytes_ = new std::vector<uint8_t>(MakeFont("colrv1", kColorEmojiFontSize));
    ASSERT_EQ(bytes_->size(), kColorEmojiFontSize);
    SetBundledNotoColorEmojiDigestForTesting(Sha256(*bytes_));
    face_ = new ParsedFace(*ParseFace(*bytes_, 0));
  }
  static void TearDownTestSuite() {
    // The digest setting outlives the fixture, so it is replaced before the font it describes is
    // deleted.
    SetBundledNotoColorEmojiDigestForTesting(Digest{});
    delete face_;
    delete bytes_;
  }
  // The tests treat both objects as read-only; one that needs changed bytes or its own views makes
  // a copy or a clone.
  static std::vector<uint8_t>* bytes_;
  static ParsedFace* face_;
};
std::vector<uint8_t>* TrustedEmoji::bytes_ = nullptr;
ParsedFace* TrustedEmoji::face_ = nullptr;

TEST_F(TrustedEmoji, PlansCarryColoursTransformsAndUsage) {
  ASSERT_TRUE(face_->IsBundledNotoColorEmoji());
  auto a = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kA);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  // The result holds a pointer that is null for a glyph without a COLRv1 paint, as kBox shows at
  // the end of this test, so ok() alone does not prove there is a plan.
  ASSERT_TRUE(*a);
  const auto& glyph = std::get<COLRv1Glyph>((*a)->root->node);
  EXPECT_EQ(glyph.glyph_id, kBox);
  // Half alpha on an opaque palette colour: 127.5 rounds to 128.
  EXPECT_EQ(std::get<COLRv1Solid>(glyph.paint->node).color, (RGBA{255, 0, 0, 128}));
  // One glyph node with one solid node below it gives two nodes and a depth of two, so the root
  // counts as depth 1.
  EXPECT_EQ((*a)->usage.paint_nodes, 2);
  EXPECT_EQ((*a)->usage.max_depth, 2);
  ASSERT_TRUE((*a)->clip);
  EXPECT_EQ((*a)->clip->x_max, 500);

  auto f = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kF);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  // Each of the seven layers exercises a different paint or mode. A node of the wrong type makes
  // std::get throw, which fails the test at that layer.
  const auto& layers = std::get<COLRv1Layers>((*f)->root->node).paints;
  ASSERT_EQ(layers.size(), 7u);
  const auto& linear =
      std::get<COLRv1LinearGradient>(std::get<COLRv1Glyph>(layers[0]->node).paint->node);
  EXPECT_EQ(linear.x1, 300);
  EXPECT_EQ(linear.y2, -6);
  ASSERT_EQ(linear.color_line.stops.size(), 2u);
  EXPECT_EQ(linear.color_line.stops[1].offset, 1.0);
  EXPECT_EQ(linear.color_line.stops[1].color, (RGBA{0, 0, 255, 255}));
  const auto& radial =
      std::get<COLRv1RadialGradient>(std::get<COLRv1Glyph>(layers[1]->node).paint->node);
  EXPECT_EQ(radial.radius1, 50);
  const auto& transform = std::get<COLRv1Transform>(layers[2]->node);
  // The two off-diagonal entries have opposite signs, so swapping them would be noticed.
  EXPECT_EQ(transform.matrix.yx, 0.5);
  EXPECT_EQ(transform.matrix.xy, -0.5);
  EXPECT_EQ(transform.matrix.dy, -20);
  const auto& scale = std::get<COLRv1Transform>(layers[3]->node);
  EXPECT_EQ(scale.matrix.xx, 1.5);
  EXPECT_EQ(scale.matrix.yy, 0.5);
  // Scaling about a centre is folded into a single matrix that leaves the centre (100, 200) in
  // place: 0.5 * 100 + 50 = 100 and 1.5 * 200 - 100 = 200.
  const auto& around = std::get<COLRv1Transform>(layers[4]->node);
  EXPECT_EQ(around.matrix.dx, 50);    // (1 - 0.5) * 100
  EXPECT_EQ(around.matrix.dy, -100);  // (1 - 1.5) * 200
  EXPECT_EQ(std::get<COLRv1Composite>(layers[5]->node).mode, COLRv1CompositeMode::kSourceIn);
  EXPECT_EQ(std::get<COLRv1Composite>(layers[6]->node).mode, COLRv1CompositeMode::kSoftLight);
  EXPECT_EQ((*f)->usage.max_layers, 7);
  EXPECT_EQ((*f)->usage.max_gradient_stops, 2);

  auto i = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kI);
  ASSERT_TRUE(i.ok()) << i.error().Message();
  // COLRv1 stores the layer count of a PaintColrLayers record in one byte, so the default limits
  // have to admit 255.
  EXPECT_EQ((*i)->usage.max_layers, 255);
  auto none = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kBox);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST_F(TrustedEmoji, ReplacingTheDigestFreesTheOldOwnerAndANewParseRegistersAgain) {
  BundledLookup found = RegisteredBundledNotoColorEmoji(*bytes_, 0);
  ASSERT_TRUE(found.source) << found.error.Message();
  // A weak pointer watches the outline without owning it; a shared one would keep it alive and
  // defeat the expiry check below.
  std::weak_ptr<OutlineFace> outline = *found.source->Outline();
  EXPECT_FALSE(outline.expired());
  // Setting the digest drops the old owner even though the value is the same. The source in found
  // belonged to that owner and is not used past this point.
  SetBundledNotoColorEmojiDigestForTesting(Sha256(*bytes_));
  EXPECT_TRUE(outline.expired());

  ASSERT_TRUE(ParseFace(*bytes_, 0).ok());
  BundledLookup again = RegisteredBundledNotoColorEmoji(*bytes_, 0);
  ASSERT_TRUE(again.source) << again.error.Message();
  // This face was parsed under an earlier owner and must still compile, so it may not depend on
  // the one just freed.
  auto plan = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kA);
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_TRUE(*plan);
}

TEST_F(TrustedEmoji, LimitsAndUnsupportedPaintsAreTypedErrors) {
  // Glyph kB sits exactly on the depth limit of 32 and passes, and kC in the table below goes one
  // deeper and fails, which pins the limit as inclusive.
  auto deep = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kB);
  ASSERT_TRUE(deep.ok()) << deep.error().Message();
  EXPECT_EQ((*deep)->usage.max_depth, 32);

  struct Case {
    uint32_t glyph;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {kC, "v2udura: COLRv1 glyph 5: v2udura: COLRv1 paint depth 33 exceeds limit 32"},
           {kD, "v2udura: COLRv1 glyph 6: v2udura: unsupported COLRv1 composite mode 3"},
           {kE, "v2udura: COLRv1 glyph 7: v2udura: unsupported COLRv1 gradient extend 1"},
           {kH, "v2udura: COLRv1 glyph 10: v2udura: unsupported COLRv1 paint PaintSweepGradient"},
       }) {
    auto plan = face_->CompileBundledNotoColorEmojiCOLRv1Plan(c.glyph);
    ASSERT_FALSE(plan.ok()) << c.glyph;
    EXPECT_EQ(plan.error().Message(), c.want);
  }
  auto depth = face_->CompileBundledNotoColorEmojiCOLRv1Plan(kC);
  // The typed error is found through the glyph prefix wrapped around it, so callers can read the
  // numbers without parsing the message.
  const COLRv1LimitError* limit = base::As<COLRv1LimitError>(depth.error());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->limit, "paint depth");
  EXPECT_EQ(limit->value, 33);
  EXPECT_EQ(limit->maximum, 32);
  EXPECT_EQ(base::As<COLRv1UnsupportedCompositeError>(
                face_->CompileBundledNotoColorEmojiCOLRv1Plan(kD).error())
                ->mode,
            3);
  EXPECT_EQ(base::As<COLRv1UnsupportedExtendError>(
                face_->CompileBundledNotoColorEmojiCOLRv1Plan(kE).error())
                ->extend,
            1);
  EXPECT_EQ(base::As<COLRv1UnsupportedPaintError>(
                face_->CompileBundledNotoColorEmojiCOLRv1Plan(kH).error())
                ->type,
            "PaintSweepGradient");

  TrustedCOLRv1Limits four;
  four.layers = 4;
  auto five = CompileBundledNotoColorEmojiCOLRv1PlanWithLimits(*face_, kG, four);
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error().Message(),
            "v2udura: COLRv1 glyph 9: v2udura: COLRv1 layer count 5 exceeds limit 4");
  TrustedCOLRv1Limits zero;
  zero.depth = 0;
  // A limit of zero is refused and does not mean unlimited. The message has no glyph prefix,
  // unlike the errors raised while a glyph is compiled.
  EXPECT_EQ(CompileBundledNotoColorEmojiCOLRv1PlanWithLimits(*face_, kA, zero).error().Message(),
            "v2udura: every COLRv1 limit must be positive");
}

TEST_F(TrustedEmoji, ClipBoxesBecomePixelBoundsAndCoverage) {
  auto bounds = face_->GlyphRenderBounds(kA, 16 * 64);
  ASSERT_TRUE(bounds.ok()) << bounds.error().Message();
  EXPECT_TRUE(bounds->has_ink);
  // 500 × 1.024 = 512; −700 × 1.024 = −716.8 → −717.
  EXPECT_EQ(bounds->bounds, (Rect26{0, -717, 512, 0}));
  auto collapsed = face_->GlyphRenderBounds(kG, 64);
  ASSERT_FALSE(collapsed.ok());
  EXPECT_EQ(collapsed.error().Message(), "COLRv1 clip bounds collapse at requested size");
  EXPECT_EQ(COLRv1ClipBounds(std::nullopt, 1000, 64).error().Message(),
            "invalid COLRv1 clip bounds");
  // With one unit per em, 1e12 units scale to 6.4e16 in 26.6, which has to be reported and not
  // wrapped.
  EXPECT_EQ(COLRv1ClipBounds(COLRv1ClipBox{0, 0, 1e12, 1}, 1, 64 * 1000).error().Message(),
            "COLRv1 clip bounds exceed fixed-point range");
  EXPECT_TRUE(*face_->SupportsRenderableRune(U'a'));
  // A glyph whose plan fails makes coverage fail with that error.
  EXPECT_FALSE(face_->SupportsRenderableRune(U'c').ok());
}

TEST_F(TrustedEmoji, OwnerRecognisesTheBytesOnce) {
  BundledLookup found = RegisteredBundledNotoColorEmoji(*bytes_, 0);
  ASSERT_FALSE(found.error) << found.error.Message();
  ASSERT_TRUE(found.source);
  EXPECT_TRUE(found.matched);
  EXPECT_TRUE(*found.source->IsBundledNotoColorEmoji());
  BundledLookup index1 = RegisteredBundledNotoColorEmoji(*bytes_, 1);
  // Here matched is true although the lookup fails: the bytes are the bundled font, only the face
  // index is wrong. For foreign bytes both matched and error stay unset.
  EXPECT_TRUE(index1.matched);
  EXPECT_EQ(index1.error.Message(), "load font face 1: collection has 1 faces");
  std::vector<uint8_t> other = *bytes_;
  // Flipping one bit keeps the length, so only the digest can tell the two arrays apart.
  other[other.size() - 1] ^= 1;
  BundledLookup miss = RegisteredBundledNotoColorEmoji(other, 0);
  EXPECT_FALSE(miss.matched);
  EXPECT_FALSE(miss.error);
  // The backing digest goes by the array's address, so equal bytes in another vector are not
  // recognised.
  EXPECT_EQ(RegisteredBundledNotoColorEmojiBackingDigest(*bytes_), std::nullopt);
  std::shared_ptr<OutlineFace> owner_outline = *found.source->Outline();
  EXPECT_EQ(RegisteredBundledNotoColorEmojiBackingDigest(*owner_outline->Data()),
            std::optional(Sha256(*bytes_)));
  // A clone keeps the trust; swapping its shaping view drops it.
  ParsedFace clone = *face_->Clone();
  EXPECT_TRUE(clone.IsBundledNotoColorEmoji());
  // The new view wraps the same font but is a different object, and that alone is enough to lose
  // the trust.
  clone.shaping = std::make_shared<ShapingFace>(clone.shaping->Font());
  EXPECT_FALSE(clone.IsBundledNotoColorEmoji());
}

TEST_F(TrustedEmoji, ConcurrentLookupsShareOneOwner) {
  std::vector<const BundledFaceSource*> seen(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::vector<uint8_t> mine = *bytes_;
      BundledLookup found = RegisteredBundledNotoColorEmoji(mine, 0);
      // Each thread writes only its own element and the vector is read after the joins, so no lock
      // is needed.
      seen[i] = found.source;
      ParsedFace clone = *face_->Clone();
      (void)clone.CompileBundledNotoColorEmojiCOLRv1Plan(kF);
      (void)clone.GlyphRenderBounds(kA, 16 * 64);
    });
  }
  for (auto& t : threads) t.join();
  for (const BundledFaceSource* s : seen) EXPECT_EQ(s, seen[0]);
  // Six null pointers would also pass the equality loop, hence this separate check.
  EXPECT_NE(seen[0], nullptr);
}

}  // namespace
}  // namespace vela::fontface
