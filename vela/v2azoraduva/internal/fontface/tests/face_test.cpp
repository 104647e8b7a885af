/*
 * Exercises the registry of bundled fonts and the parsed face built on it. Registry tests open a
 * private registry scope, register an array under a digest, and then look it up; the lookup is
 * what authenticates the bytes and loads the face. The remaining tests parse real fonts from the
 * source tree and the system, and check size limits, error values, provenance, render bounds,
 * glyph paths and metrics. Identity matters throughout: registered arrays are recognised by
 * address, and a parsed face keeps its provenance only with the views it was parsed with.
 */
#include "vela/v2azoraduva/internal/fontface/face.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/internal/fontface/face_internal.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"

namespace vela::fontface {
namespace {

// Throws when the file cannot be opened, so a missing font fails the test
// that reads it instead of handing the test an empty font to index into.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The environment variable wins. Otherwise the binary's own path is resolved and two levels are
// dropped, so /x/out/face_test gives /x.
std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("LARIMO_SOURCE_DIR")) return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

// Tests lean on properties of this font: a single face, 1000 units per em, no legacy kern table
// and no glyph for U+4E2D. Another font in its place would have to share them.
std::vector<uint8_t> Sans() {
  return ReadFile(SourceDir() /
                  "vela/v2azoraduva/v2udura/ttf/node_modules/source-sans-pro/TTF/"
                  "SourceSansPro-Regular.ttf");
}
// A second font whose character map differs from that of Sans, which the swapped view test needs.
// It is read from the system font directory.
std::vector<uint8_t> DejaVu() {
  return ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// Puts the bytes into a new shared array on each call. Two calls with equal bytes give arrays at
// different addresses, a difference the registry tests depend on.
FontData Shared(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Fills a digest with one byte value, unrelated to any font bytes. That is enough where nothing is
// loaded, because registration does not compare the bytes with the digest.
Digest DigestOf(uint8_t seed) {
  Digest d{};
  d.fill(seed);
  return d;
}

// Walks one registry through repeats, conflicts and bad input up to its limit. The order matters:
// the count at the end proves that none of the earlier calls took an extra slot.
TEST(FontRegistry, RegistrationIsIdempotentRefusesZeroAndIsLimited) {
  ScopedBundledRegistryForTesting scope;
  FontData bytes = Shared(std::vector<uint8_t>(100, 1));
  EXPECT_TRUE(RegisterBundledFace(bytes, DigestOf(1)).ok());
  EXPECT_TRUE(RegisterBundledFace(bytes, DigestOf(1)).ok());
  // The same digest with an array of another length is a conflict, and the message gives the new
  // size first and the registered one second.
  auto refused = RegisterBundledFace(Shared(std::vector<uint8_t>(101, 1)), DigestOf(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "duplicate bundled font digest has size 101, want 100");
  EXPECT_EQ(RegisterBundledFace(bytes, Digest{}).error().Message(),
            "invalid bundled font registration");
  EXPECT_EQ(RegisterBundledFace({}, DigestOf(2)).error().Message(),
            "invalid bundled font registration");
  // A null array and an empty one are refused alike. Digest 2 is still free afterwards, as the
  // loop below registers it.
  EXPECT_EQ(RegisterBundledFace(Shared({}), DigestOf(2)).error().Message(),
            "invalid bundled font registration");
  // Digest 1 already holds one slot, so digests 2 to 16 fill the remaining fifteen. Had the
  // repeated registration above counted twice, the last of these would fail.
  for (uint8_t i = 2; i <= kMaxBundledFiles; ++i) {
    EXPECT_TRUE(RegisterBundledFace(bytes, DigestOf(i)).ok()) << int(i);
  }
  auto seventeenth = RegisterBundledFace(bytes, DigestOf(17));
  ASSERT_FALSE(seventeenth.ok());
  EXPECT_EQ(seventeenth.error().Message(), "bundled font registry exceeds limit 16");
}

TEST(FontRegistry, LookupsAuthenticateLoadOnceAndHandOutReadOnlyFaces) {
  ScopedBundledRegistryForTesting scope;
  std::vector<uint8_t> font = Sans();
  Digest digest = Sha256(font);
  ASSERT_TRUE(RegisterBundledFace(Shared(font), digest).ok());

  // Same length, other content, unregistered digest: not a registered font.
  std::vector<uint8_t> other = font;
  // Changing one byte keeps the length, so a lookup that compared sizes alone would wrongly match.
  other[100] ^= 0xFF;
  // A miss leaves all three fields unset. It is not an error, since the caller may simply have a
  // font that was never registered.
  BundledLookup miss = RegisteredBundledFace(other, 0);
  EXPECT_FALSE(miss.source);
  EXPECT_FALSE(miss.matched);
  EXPECT_FALSE(miss.error);

  // Wrong bytes under the known digest fail to authenticate, without
  // spoiling a later load with the right bytes.
  BundledLookup wrong = RegisteredBundledFaceDigest(other, 0, digest);
  EXPECT_TRUE(wrong.matched);
  EXPECT_EQ(wrong.error.Message(), "bundled font resource is not authenticated");
  BundledLookup right = RegisteredBundledFace(font, 0);
  ASSERT_FALSE(right.error) << right.error.Message();
  ASSERT_TRUE(right.source);
  EXPECT_TRUE(right.matched);

  BundledLookup beyond = RegisteredBundledFace(font, 1);
  // The bytes are recognised and only the index is bad, so matched stays true beside the error.
  EXPECT_TRUE(beyond.matched);
  EXPECT_EQ(beyond.error.Message(), "load font face 1: collection has 1 faces");

  // The registry's own array is known by identity; an equal copy is not.
  std::shared_ptr<OutlineFace> outline = *right.source->Outline();
  EXPECT_EQ(RegisteredBundledFaceBackingDigest(*outline->Data()), std::optional(digest));
  EXPECT_EQ(RegisteredBundledFaceBackingDigest(font), std::nullopt);
  // Looking up the registry's own array leads to the same source as looking up an equal copy.
  EXPECT_EQ(RegisteredBundledFace(*outline->Data(), 0).source, right.source);

  // Clones keep provenance and registry status, with views of their own.
  ParsedFace clone = *right.source->CloneReadOnly();
  EXPECT_TRUE(clone.HasParsedSource());
  // A clone needs its own shaping view and outline so that it can be used apart from the shared
  // face, while its digest still names the registered font.
  EXPECT_NE(clone.shaping, (*right.source->Parsed())->shaping);
  EXPECT_NE(clone.outline, outline);
  EXPECT_EQ(clone.SourceDigest(), digest);
  EXPECT_TRUE(*clone.SupportsRenderableRune(U'A'));
  EXPECT_TRUE(*right.source->SupportsRenderableRune(U'A'));
  EXPECT_FALSE(*right.source->SupportsRenderableRune(U'\u4e2d'));
  EXPECT_EQ(*right.source->GlyphDataKind(outline->GlyphIndex(U'A')), "outline");
  // A glyph id beyond the font is answered with the kind "missing" and is not an error.
  EXPECT_EQ(*right.source->GlyphDataKind(60000), "missing");
}

// Covers who supplies the array and who loads first. If the registrant's array authenticates, the
// loaded entry uses that very array, whichever buffer triggered the load; if it does not, the
// entry ends up with a different array that does.
TEST(FontRegistry, TheRegisteredArrayIsKeptAndKnownByAddressWhoeverLoadsFirst) {
  const std::vector<uint8_t> font = Sans();
  const Digest digest = Sha256(font);
  std::vector<uint8_t> spoiled = font;
  spoiled[100] ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> registered;  // the registrant's array
    bool load_by_copy;                // first load through an equal copy, not the array
    bool kept;                        // the registrant's array becomes the entry's
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the array itself", font, false, true},
           {"an equal copy", font, true, true},
           {"a registrant's array that does not authenticate", spoiled, true, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh registry, or an entry loaded by one case would answer the lookups of
    // the next.
    ScopedBundledRegistryForTesting scope;
    FontData registered = Shared(c.registered);
    ASSERT_TRUE(RegisterBundledFace(registered, digest).ok());
    // Nothing is known by address before a load.
    EXPECT_EQ(RegisteredBundledFaceBackingDigest(*registered), std::nullopt);
    BundledLookup first =
        c.load_by_copy ? RegisteredBundledFace(font, 0) : RegisteredBundledFace(*registered, 0);
    ASSERT_FALSE(first.error) << first.error.Message();
    ASSERT_TRUE(first.source);
    std::shared_ptr<OutlineFace> outline = *first.source->Outline();
    // Compares pointers and not contents, so an equal copy held by the entry would fail the first
    // two cases.
    EXPECT_EQ(outline->Data() == registered, c.kept);
    EXPECT_EQ(RegisteredBundledFaceBackingDigest(*registered),
              c.kept ? std::optional(digest) : std::nullopt);
    EXPECT_EQ(RegisteredBundledFaceBackingDigest(*outline->Data()), std::optional(digest));
    BundledLookup again = RegisteredBundledFace(*registered, 0);
    // A spoiled array stays unknown even after the entry has loaded from good bytes. For that case
    // the next check leaves matched open and asks only that no source is handed out.
    EXPECT_EQ(again.source, c.kept ? first.source : nullptr);
    EXPECT_TRUE(again.matched || !c.kept);
  }
}

TEST(FontRegistry, PrivateRegistryFreesItsFacesWhenTheScopeEnds) {
  // Declared outside the block so that it can be asked after the registry is gone, and weak so
  // that it does not keep the outline alive itself.
  std::weak_ptr<OutlineFace> outline;
  {
    ScopedBundledRegistryForTesting scope;
    std::vector<uint8_t> font = Sans();
    ASSERT_TRUE(RegisterBundledFace(Shared(font), Sha256(font)).ok());
    BundledLookup found = RegisteredBundledFace(font, 0);
    ASSERT_TRUE(found.source) << found.error.Message();
    outline = *found.source->Outline();
    EXPECT_FALSE(outline.expired());
  }
  EXPECT_TRUE(outline.expired());
}

// Eight threads race for the first load of one entry and must all receive the same source.
TEST(FontRegistry, ConcurrentLookupsLoadOneEntry) {
  ScopedBundledRegistryForTesting scope;
  std::vector<uint8_t> font = Sans();
  ASSERT_TRUE(RegisterBundledFace(Shared(font), Sha256(font)).ok());
  std::vector<const BundledFaceSource*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop moves on while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, i] {
      std::vector<uint8_t> mine = font;  // each caller its own buffer
      BundledLookup found = RegisteredBundledFace(mine, 0);
      seen[i] = found.source;
      if (found.source) {
        // Each thread queries a clone of its own and not the shared face, whose views are common
        // to all lookups.
        ParsedFace clone = *found.source->CloneReadOnly();
        (void)clone.SupportsRenderableRune(U'a');
        (void)clone.GlyphRenderBounds(clone.outline->GlyphIndex(U'a'), 16 * 64);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const BundledFaceSource* s : seen) EXPECT_EQ(s, seen[0]);
  // The loop above would also pass if every lookup had failed, so the shared pointer must be shown
  // to be set.
  EXPECT_NE(seen[0], nullptr);
}

// The collection lists one font 257 times, one more than the default limit allows. The second
// parse takes the same bytes with a limit of 300 and succeeds, which shows that the limit caused
// the refusal and not the file.
TEST(FontFace, CollectionsOverTheFaceLimitAreRefused) {
  base::TempDir dir("ttc");
  std::filesystem::path path = dir.path() / "many.ttc";
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys; from fontTools.ttLib import TTFont; "
       "from fontTools.ttLib.ttCollection import TTCollection; c = TTCollection(); "
       "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf'); "
       "c.fonts = [f] * 257; c.save(sys.argv[1])",
       path.string()});
  ASSERT_EQ(run.status, 0) << run.error;
  std::vector<uint8_t> bytes = ReadFile(path);
  auto face = ParseFace(bytes, 0);
  ASSERT_FALSE(face.ok());
  EXPECT_EQ(face.error().Message(), "font collection face count 257 exceeds limit 256");
  // The count and the limit can be read from the typed error, without parsing the message.
  const FaceCountLimitError* limit = base::As<FaceCountLimitError>(face.error());
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->count, 257);
  EXPECT_EQ(limit->limit, 256);
  auto collection =
      ParseFaceCollectionWithLimit(std::make_shared<const std::vector<uint8_t>>(bytes), 300);
  ASSERT_TRUE(collection.ok());
  EXPECT_EQ(collection->NumFaces(), 257);
}

TEST(FontFace, ParseErrorsAreValuesNotCrashes) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string prefix;
  };
  std::vector<uint8_t> truncated = Sans();
  // Forty bytes cover the 12-byte header and less than two 16-byte table records, so the signature
  // looks right but the table directory is cut off.
  truncated.resize(40);
  for (const Case& c : std::vector<Case>{{{}, "empty font data"},
                                         {{1, 2, 3, 4}, "parse TrueType/OpenType font: "},
                                         {truncated, "parse TrueType/OpenType font: "}}) {
    auto face = ParseFace(c.bytes, 0);
    ASSERT_FALSE(face.ok());
    // Only the prefix is compared; the text after it is left open.
    EXPECT_EQ(face.error().Message().substr(0, c.prefix.size()), c.prefix);
  }
  EXPECT_EQ(ParseFaceCollectionWithLimit(std::make_shared<const std::vector<uint8_t>>(Sans()), 0)
                .error()
                .Message(),
            "font face limit must be positive");
  EXPECT_EQ(ParseFace(Sans(), 1).error().Message(), "load font face 1: collection has 1 faces");
}

// Replaces the shaping parser with ones that fail in different ways. The font itself is good and
// has one face, so each error stems from the injected parser.
TEST(FontFace, ShapingParserFailuresAreErrors) {
  auto data = std::make_shared<const std::vector<uint8_t>>(Sans());
  struct Case {
    ShapingParser parser;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, "nil shaping font parser"},
           {[](const FontData&, int) -> base::Result<ShapingFaces> {
              // A thrown exception must be caught and turned into an error value, and its text
              // does not appear in the message.
              throw std::runtime_error("x");
            },
            "shaping font parser panicked"},
           {[](const FontData&, int) -> base::Result<ShapingFaces> {
              return base::Error::New("boom");
            },
            "parse shaping font: boom"},
           {[](const FontData&, int) -> base::Result<ShapingFaces> {
              // Claims two faces where the outline side finds one. The two views are paired by
              // index, so differing counts cannot be accepted.
              return ShapingFaces{2, {}};
            },
            "font parser face-count mismatch: outline=1 shaping=2"},
       }) {
    auto parsed = ParseFaceCollectionWithLimitUsingParser(data, 4, c.parser);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().Message(), c.want);
  }
}

TEST(FontFace, SwappedViewsLoseProvenance) {
  ParsedFace face = *ParseFace(Sans(), 0);
  EXPECT_TRUE(face.HasParsedSource());
  ParsedFace other = *ParseFace(DejaVu(), 0);
  // The copy shares its views with the original, so replacing one of them below changes only the
  // copy's pointer and the original keeps its provenance.
  ParsedFace swapped = face;
  swapped.shaping = other.shaping;
  EXPECT_FALSE(swapped.HasParsedSource());
  EXPECT_FALSE(swapped.IsBundledNotoColorEmoji());
  // Cloning does not restore provenance: a clone of mixed views is as unproven as its source.
  ParsedFace clone = *swapped.Clone();
  EXPECT_FALSE(clone.HasParsedSource());
  // The two character maps disagree on 'A': not covered.
  EXPECT_FALSE(*swapped.SupportsRenderableRune(U'A'));
  EXPECT_TRUE(*face.SupportsRenderableRune(U'A'));
  // A face without views gives an error from each call and is never dereferenced.
  ParsedFace incomplete;
  EXPECT_EQ(incomplete.SupportsRenderableRune(U'A').error().Message(), "nil parsed font face");
  EXPECT_EQ(incomplete.Clone().error().Message(), "nil parsed font face");
  EXPECT_EQ(face.CloneInto(nullptr).error().Message(), "nil parsed font face clone destination");
}

TEST(FontFace, RenderBoundsAndGlyphPaths) {
  ParsedFace face = *ParseFace(Sans(), 0);
  uint32_t space = face.outline->GlyphIndex(U' ');
  uint32_t o = face.outline->GlyphIndex(U'o');
  EXPECT_EQ(face.GlyphRenderBounds(o, 0).error().Message(), "glyph size must be positive");
  auto blank = face.GlyphRenderBounds(space, 16 * 64);
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->has_ink);
  auto ink = face.GlyphRenderBounds(o, 16 * 64);
  ASSERT_TRUE(ink.ok());
  EXPECT_TRUE(ink->has_ink);
  EXPECT_LT(ink->bounds.min_y, 0);  // above the baseline: y grows downwards
  EXPECT_LT(ink->bounds.min_x, ink->bounds.max_x);

  // Glyph 0 is the missing-glyph slot and has no place in a path; 70000 is above 65535, the
  // largest 16-bit glyph id.
  EXPECT_EQ(GlyphPath(face, 0, 64 * 16, 0, 0).error().Message(),
            "native SVG has invalid glyph ID 0");
  EXPECT_EQ(GlyphPath(face, 70000, 64 * 16, 0, 0).error().Message(),
            "native SVG has invalid glyph ID 70000");
  auto path = GlyphPath(face, o, 64 * 16, 10, 20);
  ASSERT_TRUE(path.ok());
  // Two contours: move, drawing, close, move, drawing, close.
  std::string kinds;
  // Writes each command kind as one digit so that the order can be checked as a string. The checks
  // below read '0' as a move and '5' as a close.
  for (const auto& c : path->commands) kinds += char('0' + int(c.kind));
  ASSERT_GE(kinds.size(), 6u);
  EXPECT_EQ(kinds.front(), '0');
  EXPECT_EQ(kinds.back(), '5');
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), '0'), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), '5'), 2);
  // The search starts at 1 to skip the opening move. The command just before the second move must
  // be a close, so the first contour is finished before the next begins.
  size_t second = kinds.find('0', 1);
  EXPECT_EQ(kinds[second - 1], '5');
  // Points are pixels from the origin, inside the glyph's ink box.
  for (const auto& c : path->commands) {
    // Only the starting points are compared, because the control points of a curve may lie outside
    // the ink box.
    if (c.kind != velaodara::PathCommandKind::kPathMove) continue;
    // The bounds are in 26.6, so dividing by 64 gives pixels, and 10 and 20 are the origin passed
    // to GlyphPath.
    EXPECT_GE(c.p1.x, 10 + ink->bounds.min_x / 64.0);
    EXPECT_LE(c.p1.y, 20 + ink->bounds.max_y / 64.0);
    EXPECT_GE(c.p1.y, 20 + ink->bounds.min_y / 64.0);
  }
}

TEST(FontFace, DefaultIgnorableRunes) {
  for (char32_t r : {0x00AD, 0x034F, 0x061C, 0x17B4, 0x180B, 0x200B, 0x200D, 0x202E, 0x2060, 0x206F,
                     0xFE00, 0xFE0F, 0xFEFF, 0xFFF0, 0xFFF8, 0x1D173, 0x1D17A, 0xE0000, 0xE0FFF}) {
    EXPECT_TRUE(IsDefaultIgnorableRune(r)) << std::hex << uint32_t(r);
  }
  // Some of these are just past a range, such as U+FFF9 and U+E1000. Others, such as the Hangul
  // fillers U+115F, U+1160, U+3164 and U+FFA0, are default ignorable in Unicode's own data yet
  // must be answered with false here, so that property table cannot simply replace the function.
  for (char32_t r : {0x0041, 0x115F, 0x1160, 0x3164, 0xFFA0, 0x180F, 0x1BCA0, 0x1BCA3, 0x2010,
                     0xFFF9, 0xE1000}) {
    EXPECT_FALSE(IsDefaultIgnorableRune(r)) << std::hex << uint32_t(r);
  }
}

TEST(FontFace, OutlineViewAnswersMetricsAdvancesAndKerning) {
  ParsedFace face = *ParseFace(Sans(), 0);
  FaceMetrics m = face.outline->Metrics();
  EXPECT_EQ(m.units_per_em, 1000);
  EXPECT_GT(m.ascender, 0);
  EXPECT_LT(m.descender, 0);
  uint32_t a = face.outline->GlyphIndex(U'a');
  int32_t units = *face.outline->AdvanceUnits(a);
  EXPECT_GT(units, 0);
  // 16 px: units × 16 / 1000 in 26.6, rounded.
  EXPECT_NEAR(*face.outline->Advance(a, 16 * 64), units * 16 * 64 / 1000.0, 1.0);
  EXPECT_EQ(face.outline->KerningUnits(a, a), 0);  // no legacy kern table
  ParsedFace sketch =
      *ParseFace(ReadFile("/usr/share/fonts/truetype/cabinsketch/CabinSketch-Bold.ttf"), 0);
  int32_t kerned = 0;
  for (char32_t left : std::u32string(U"AVTWYLP")) {
    for (char32_t right : std::u32string(U"AVTWYaeo")) {
      // Counts the pairs with any kerning, out of 7 * 8 = 56, instead of adding the values, so
      // positive and negative kerning cannot cancel out.
      kerned += sketch.outline->KerningUnits(sketch.outline->GlyphIndex(left),
                                             sketch.outline->GlyphIndex(right)) != 0;
    }
  }
  EXPECT_GT(kerned, 0);  // CabinSketch Bold has a kern table
}

}  // namespace
}  // namespace vela::fontface
