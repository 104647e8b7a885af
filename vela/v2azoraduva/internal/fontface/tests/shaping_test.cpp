/*
 * Checks text shaping in two ways. The ShapingPeer tests use ExpectRunsMatchHbShape, which shapes
 * a whole text once, asks the hb-shape program for each expected run, and walks one glyph cursor
 * and one pen across all the runs. The Shaping tests call the workspace directly for errors,
 * limits, coverage counts and the choice of face; those about reuse and batches take a fresh
 * workspace's answer as the reference. The fonts come from system directories and node_modules,
 * and the tests also start hb-shape and woff2_decompress, so all of these must be installed.
 */
#include "vela/v2azoraduva/internal/fontface/shaping.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::fontface {
namespace {

// Without the variable, the root is the parent of the directory holding the test binary:
// /src/build/shaping_test gives /src. kSans calls this while statics are initialised, so the
// variable has to be in the environment before the process starts.
std::string ShapingSourceDir() {
  if (const char* dir = std::getenv("LARIMO_SOURCE_DIR")) return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

const std::string kSans = ShapingSourceDir() +
                          "/vela/v2azoraduva/v2udura/ttf/node_modules/source-sans-pro/TTF/"
                          "SourceSansPro-Regular.ttf";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kAmiri = "/usr/share/fonts/opentype/fonts-hosny-amiri/Amiri-Regular.ttf";
// A font collection. HbShape passes no face index, so hb-shape uses the first face in it, and Load
// must parse that same face for the glyph ids to agree.
const std::string kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const std::string kSketch = "/usr/share/fonts/truetype/cabinsketch/CabinSketch-Regular.ttf";

// A file that cannot be opened reads as zero bytes here, so a missing font is reported through
// ParseFace, with the path in the failure message.
ParsedFace Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto face = ParseFace(bytes, 0);
  EXPECT_TRUE(face.ok()) << path << ": " << (face.ok() ? "" : face.error().Message());
  return *std::move(face);
}

// High enough that none of the texts here reach a limit. Tests about a limit copy this and lower
// just the fields they are about, so the error can be traced to those fields.
ShapingLimits Generous() { return ShapingLimits{10000, 8, 100000, 1000, 100000}; }

// hb-shape of one run, with its neighbours as context.
nlohmann::json HbShape(const std::string& font, const std::string& text, const std::string& before,
                       const std::string& after, const std::string& direction,
                       const std::string& script, int size) {
  // The context lets letters at the edge of a run take the same joined forms as in the whole text.
  // Without glyph names, "g" holds a numeric id that can be compared with ShapedGlyph::id. The
  // clusters in "cl" count characters, not UTF-8 bytes, which is hb-shape's default.
  base::ProgramResult run = base::RunProgram(
      {"hb-shape", "--output-format=json", "--no-glyph-names",
       "--font-size=" + std::to_string(size), "--direction=" + direction, "--script=" + script,
       "--text-before=" + before, "--text-after=" + after, font, text});
  EXPECT_EQ(run.status, 0) << run.error;
  return nlohmann::json::parse(run.out);
}

// Byte offset of a rune index in UTF-8 text.
size_t ByteOf(const std::string& text, int rune) {
  // Each step passes one lead byte and the continuation bytes (10xxxxxx) after it. In "Hello עולם"
  // rune 7 is at byte 8: six ASCII bytes and one two-byte letter. An index at or past the rune
  // count gives text.size(), so a run's end can be passed as it is.
  size_t i = 0;
  for (int k = 0; k < rune && i < text.size(); ++k) {
    ++i;
    while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// One expected run. The range is half open and counts runes in text order, whereas a list of runs
// is in visual order. `face` is an index into the font list given with it, and the two strings go
// to hb-shape unchanged.
struct Run {
  int start, end;  // runes
  int face;
  std::string direction, script;
};

// Our glyphs, in visual order, must be hb-shape's glyphs of each run.
void ExpectRunsMatchHbShape(const std::string& text, const std::vector<std::string>& fonts,
                            const std::vector<Run>& visual_runs) {
  std::vector<ParsedFace> faces;
  for (const std::string& f : fonts) faces.push_back(Load(f));
  std::vector<std::string> names;
  for (size_t i = 0; i < faces.size(); ++i) names.push_back("font" + std::to_string(i));
  // Filled only once `faces` is complete: the list keeps addresses of its elements, and another
  // push_back could move them.
  std::vector<ShapeFace> list;
  for (size_t i = 0; i < faces.size(); ++i) list.push_back({names[i], &faces[i]});
  ShapingWorkspace workspace;
  // Sizes are in 64ths of a pixel, so this is 16 pixels. hb-shape gets the same number as its
  // scale and therefore answers in 64ths too.
  const int size = 1024;
  auto shaped = workspace.ShapeTextTransient(nullptr, text, size, list, Generous());
  ASSERT_TRUE(shaped.ok()) << shaped.error().Message();
  // Checked apart from the glyphs, since a text split into other runs could still give the same
  // glyphs.
  EXPECT_EQ(shaped->runs, int(visual_runs.size()));
  size_t at = 0;
  double pen = 0;
  for (const Run& run : visual_runs) {
    SCOPED_TRACE(run.script);
    size_t a = ByteOf(text, run.start), b = ByteOf(text, run.end);
    // The context is everything before and after the run in text order, even though the runs are
    // visited in visual order.
    nlohmann::json want = HbShape(fonts[run.face], text.substr(a, b - a), text.substr(0, a),
                                  text.substr(b), run.direction, run.script, size);
    // An empty answer would let the run pass with nothing compared.
    ASSERT_FALSE(want.empty());
    for (const auto& g : want) {
      ASSERT_LT(at, shaped->glyphs.size());
      const ShapedGlyph& got = shaped->glyphs[at++];
      EXPECT_EQ(got.face, run.face);
      EXPECT_EQ(got.id, g["g"].get<uint32_t>());
      // hb-shape counts clusters from the start of the run and leaves the context out. For the run
      // {6, 10}, cluster 3 is rune 9 of the text.
      EXPECT_EQ(got.source_index, run.start + g["cl"].get<int>());
      // An "ax" of 640 stands for an advance of 10 pixels. Exact comparison works because
      // multiples of 1/64 have an exact double value, and so do their sums at these sizes.
      EXPECT_EQ(got.advance * 64, g["ax"].get<double>());
      // Our position is absolute, while "dx" is an offset from the pen, so the advances summed so
      // far are taken off first.
      EXPECT_EQ((got.position_x - pen) * 64, g["dx"].get<double>());
      // The sign is turned because hb-shape's y grows upward and ours grows downward.
      EXPECT_EQ(-got.position_y * 64, g["dy"].get<double>());
      pen += got.advance;
    }
  }
  // Glyphs left over after the last run would otherwise go unnoticed.
  EXPECT_EQ(at, shaped->glyphs.size());
  EXPECT_DOUBLE_EQ(shaped->advance, pen);
}

// The Latin face comes first in the list but draws none of these characters, so a single run on
// face 1 is expected.
TEST(ShapingPeer, CjkFromACollectionAfterALatinFace) {
  ExpectRunsMatchHbShape("中文字体", {kSans, kWqy}, {{0, 4, 1, "ltr", "Hani"}});
}

// The twelve runes are eight letters, one space and three combining points; the points count in
// the range although they share a cluster with their letter.
TEST(ShapingPeer, HebrewIsRightToLeft) {
  ExpectRunsMatchHbShape("שָׁלוֹם עולם", {kDejaVu}, {{0, 12, 0, "rtl", "Hebr"}});
}

// Thirteen runes, five and seven letters with a space between them. The space does not split the
// run.
TEST(ShapingPeer, ArabicJoins) {
  ExpectRunsMatchHbShape("مرحبا بالعالم", {kAmiri}, {{0, 13, 0, "rtl", "Arab"}});
}

// The space at rune 5 stays in the Latin run, so the Hebrew run starts at rune 6, on the second
// face.
TEST(ShapingPeer, MixedLatinAndHebrewTakeTwoFaces) {
  ExpectRunsMatchHbShape("Hello עולם", {kSans, kDejaVu},
                         {{0, 6, 0, "ltr", "Latn"}, {6, 10, 1, "rtl", "Hebr"}});
}

// Rune 7 forms a run of its own for two reasons: it runs left to right with the paragraph, which
// parts it from the Hebrew letters, and its script is still Hebr, which parts it from "def".
TEST(ShapingPeer, HebrewBetweenLatinWordsStaysBetweenThem) {
  ExpectRunsMatchHbShape("abc אבג def", {kDejaVu},
                         {{0, 4, 0, "ltr", "Latn"},
                          {4, 7, 0, "rtl", "Hebr"},
                          {7, 8, 0, "ltr", "Hebr"},  // the space keeps the script before it
                          {8, 11, 0, "ltr", "Latn"}});
}

// Both runs go right to left, so the Arabic, which comes later in the text, stands to the left and
// is listed first.
TEST(ShapingPeer, ConsecutiveRightToLeftRunsSwapPlaces) {
  ExpectRunsMatchHbShape("שלוםمرحبا", {kDejaVu},
                         {{4, 9, 0, "rtl", "Arab"}, {0, 4, 0, "rtl", "Hebr"}});
}

// The Twemoji COLR font from npm, as TrueType (woff2_decompress).
std::string Twemoji() {
  // Both statics are set up on the first call, so the font is converted once per process. The
  // directory has to be declared first, because the initialiser of `path` writes into it.
  static base::TempDir dir("twemoji");  // removed at exit
  static const std::string path = [] {
    std::string woff2 = ShapingSourceDir() +
                        "/vela/v2azoraduva/internal/fontface/tests/js/node_modules/"
                        "twemoji-colr-font/twemoji.woff2";
    // woff2_decompress writes its .ttf beside its input. Working on a copy keeps node_modules
    // unchanged.
    std::filesystem::copy_file(woff2, dir.path() / "twemoji.woff2",
                               std::filesystem::copy_options::overwrite_existing);
    base::ProgramResult run =
        base::RunProgram({"woff2_decompress", (dir.path() / "twemoji.woff2").string()});
    EXPECT_EQ(run.status, 0) << run.error;
    return (dir.path() / "twemoji.ttf").string();
  }();
  return path;
}

// Emoji have no script of their own and take the one before them, so the second run is Latn as
// well; the change of face is what starts it. Its three runes are the grin, the thumb and the skin
// tone.
TEST(ShapingPeer, EmojiFromAColourFontAfterALatinFace) {
  // 👍🏽 is one grapheme cluster: the colour font draws it whole.
  ExpectRunsMatchHbShape("Hi \U0001F600\U0001F44D\U0001F3FD", {kSans, Twemoji()},
                         {{0, 3, 0, "ltr", "Latn"}, {3, 6, 1, "ltr", "Latn"}});
  ParsedFace emoji = Load(Twemoji());
  EXPECT_TRUE(*emoji.SupportsRenderableRune(U'\U0001F600'));
  uint32_t grin = emoji.shaping->NominalGlyph(U'\U0001F600');
  // From here on the face is asked directly, without shaping: the grin must be a colour glyph of
  // several layers and have ink at 16 pixels.
  auto layers = emoji.COLR0GlyphLayers(grin);
  ASSERT_TRUE(layers.ok()) << layers.error().Message();
  EXPECT_TRUE(layers->is_color);
  EXPECT_GT(layers->layers.size(), 1u);
  auto ink = emoji.GlyphRenderBounds(grin, 16 * 64);
  ASSERT_TRUE(ink.ok());
  EXPECT_TRUE(ink->has_ink);
}

// googletest builds a new fixture for each test, so every test starts with an unused workspace.
// Within one test the calls share it, which the tests on repeated calls rely on.
class Shaping : public ::testing::Test {
 protected:
  ParsedFace sans_ = Load(kSans);
  ParsedFace sketch_ = Load(kSketch);
  ShapingWorkspace workspace_;
};

TEST_F(Shaping, CallErrorsNameTheirLimits) {
  std::vector<ShapeFace> one{{"sans", &sans_}};
  // Each row is valid but for one thing, so its message can come from that check alone. The
  // messages are compared whole, which makes their wording part of what is tested.
  struct Case {
    std::string text;
    int32_t size;
    std::vector<ShapeFace> faces;
    ShapingLimits limits;
    std::string want;
  };
  // Never parsed, so its address is not null but its contents are missing.
  ParsedFace incomplete;
  ShapingLimits zero = Generous();
  zero.max_runs = 0;
  ShapingLimits one_face = Generous();
  one_face.max_faces = 1;
  ShapingLimits two_runes = Generous();
  two_runes.max_runes = 2;
  ShapingLimits one_check = Generous();
  one_check.max_coverage_checks = 1;
  ShapingLimits one_glyph = Generous();
  one_glyph.max_glyphs = 1;
  for (const Case& c : std::vector<Case>{
           {"a", 0, one, Generous(), "v2udura: shaping size must be positive"},
           {"a", 64, one, zero, "v2udura: every shaping limit must be positive"},
           {"a", 64, {}, Generous(), "v2udura: shaping requires at least one font face"},
           {"a",
            64,
            {{"a", &sans_}, {"b", &sketch_}},
            one_face,
            "v2udura: font face count 2 exceeds limit 1"},
           {"a",
            64,
            {{"x", &incomplete}},
            Generous(),
            "v2udura: font face 0 (\"x\") is nil or incomplete"},
           {"a",
            64,
            {{"a", &sans_}, {"b", &sans_}},
            Generous(),
            "v2udura: font face 1 (\"b\") duplicates an earlier shaping face"},
           {"abc", 64, one, two_runes, "v2udura: text rune count exceeds per-run limit 2"},
           {"abc\xff", 64, one, Generous(), "v2udura: text is not valid UTF-8 at byte 3"},
           {"ab", 64, one, one_check, "v2udura: text font coverage checks exceed limit 1"},
           {"ab", 64, one, one_glyph, "v2udura: shaped glyph count exceeds limit 1"},
       }) {
    SCOPED_TRACE(c.want);
    auto shaped = workspace_.ShapeTextTransient(nullptr, c.text, c.size, c.faces, c.limits);
    ASSERT_FALSE(shaped.ok());
    EXPECT_EQ(shaped.error().Message(), c.want);
  }
  // A properly encoded U+FFFD is text, and a repeated ASCII rune counts once.
  EXPECT_TRUE(workspace_.ShapeTextTransient(nullptr, "\xEF\xBF\xBD", 64, one, Generous()).ok());
  // Four runes but one distinct one, so a limit of one check is enough here, where "ab" exceeded
  // it. The call also shows that the workspace still works after the ten refusals above.
  auto repeated = workspace_.ShapeTextTransient(nullptr, "aaaa", 64, one, one_check);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->coverage_checks, 1);
}

// Runes a workspace found drawable in earlier calls are counted again in
// each call, within that call's limit.
TEST_F(Shaping, KnownAsciiRunesCountInEveryCall) {
  std::vector<ShapeFace> one{{"sans", &sans_}};
  auto first = workspace_.ShapeTextTransient(nullptr, "abba", 64, one, Generous());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // "abba" has two distinct runes, so two checks for four runes.
  EXPECT_EQ(first->coverage_checks, 2);
  auto again = workspace_.ShapeTextTransient(nullptr, "abba", 64, one, Generous());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->coverage_checks, 2);
  ShapingLimits one_check = Generous();
  one_check.max_coverage_checks = 1;
  // Both runes are already known to be drawable by now. If known runes were left out of the count,
  // this call would pass its limit of 1.
  auto limited = workspace_.ShapeTextTransient(nullptr, "abba", 64, one, one_check);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().Message(), "v2udura: text font coverage checks exceed limit 1");
  auto single = workspace_.ShapeTextTransient(nullptr, "aaaa", 64, one, one_check);
  ASSERT_TRUE(single.ok()) << single.error().Message();
  EXPECT_EQ(single->coverage_checks, 1);
}

// Shaping finds the clusters of an all-ASCII text without asking the
// grapheme segmenter: a boundary between any two ASCII runes except inside
// CR LF. This is the segmenter's own answer for every pair.
TEST(ShapingClusters, AsciiRunesBreakEverywhereButInsideCrLf) {
  // Shaping is not called here. The loop puts all 16384 pairs to utf8proc itself, so a library
  // whose rules differ from the shortcut fails this test.
  for (int before = 0; before < 128; ++before) {
    for (int after = 0; after < 128; ++after) {
      // Reset for each pair, since the segmenter carries state from one call to the next and an
      // earlier pair could sway the answer.
      utf8proc_int32_t state = 0;
      bool boundary = utf8proc_grapheme_break_stateful(before, after, &state);
      EXPECT_EQ(boundary, !(before == '\r' && after == '\n')) << before << ", " << after;
    }
  }
}

TEST_F(Shaping, EmptyTextAndCancellation) {
  std::vector<ShapeFace> one{{"sans", &sans_}};
  auto empty = workspace_.ShapeTextTransient(nullptr, "", 64, one, Generous());
  // Empty text is a success with zero counts, not an error.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->glyphs.empty());
  EXPECT_EQ(empty->advance, 0);
  EXPECT_EQ(empty->runes, 0);
  // Cancelled before the call, so the refusal does not depend on timing.
  auto cancelled = base::WithCancel(base::Background());
  cancelled.cancel();
  auto refused = workspace_.ShapeTextTransient(&cancelled.ctx, "abc", 64, one, Generous());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), base::ErrCanceled));
  // The workspace stays usable.
  EXPECT_TRUE(workspace_.ShapeTextTransient(nullptr, "abc", 64, one, Generous()).ok());
}

TEST_F(Shaping, ClustersGoWholeToTheFirstFaceThatDrawsThem) {
  // CabinSketch lacks the combining acute: the letter goes with its mark.
  ASSERT_FALSE(*sketch_.SupportsRenderableRune(U'\u0301'));
  // "x" goes to the first face. That face cannot draw the accent, so the whole cluster "e" and
  // U+0301 moves to the second, where splitting it would take letter and mark from different
  // fonts.
  std::vector<ShapeFace> faces{{"sketch", &sketch_}, {"sans", &sans_}};
  auto shaped = workspace_.ShapeTextTransient(nullptr, "xe\u0301", 16 * 64, faces, Generous());
  ASSERT_TRUE(shaped.ok()) << shaped.error().Message();
  // At least two, because the second face may draw letter and accent as one composed glyph or as
  // two.
  ASSERT_GE(shaped->glyphs.size(), 2u);
  EXPECT_EQ(shaped->glyphs[0].face, 0);
  for (size_t i = 1; i < shaped->glyphs.size(); ++i) EXPECT_EQ(shaped->glyphs[i].face, 1);
  // The source is the first rune of the cluster, whichever glyph was chosen for it.
  EXPECT_EQ(shaped->glyphs[1].source, U'e');

  // Zero-width joiners alone go to the first face without coverage checks.
  auto joiners = workspace_.ShapeTextTransient(nullptr, "\u200d\u200d", 16 * 64, faces, Generous());
  ASSERT_TRUE(joiners.ok()) << joiners.error().Message();
  EXPECT_EQ(joiners->coverage_checks, 0);
  for (const ShapedGlyph& g : joiners->glyphs) EXPECT_EQ(g.face, 0);
}

TEST_F(Shaping, UncoveredRunesDrawTheFirstFacesPlaceholder) {
  std::vector<ShapeFace> one{{"sans", &sans_}};
  // The first of U+FFFD, U+25A1, U+2610 and "?" that the face draws.
  uint32_t replacement = 0;
  for (char32_t r : {U'\uFFFD', U'\u25A1', U'\u2610', U'?'}) {
    if (*sans_.SupportsRenderableRune(r)) {
      replacement = sans_.shaping->NominalGlyph(r);
      break;
    }
  }
  // Glyph 0 is the font's own missing-glyph shape. Getting it here would mean that no candidate
  // was found and the comparison below would prove little.
  ASSERT_NE(replacement, 0u);
  auto shaped = workspace_.ShapeTextTransient(nullptr, "a\u4e2d", 16 * 64, one, Generous());
  ASSERT_TRUE(shaped.ok()) << shaped.error().Message();
  ASSERT_EQ(shaped->glyphs.size(), 2u);
  const ShapedGlyph& g = shaped->glyphs[1];
  EXPECT_EQ(g.id, replacement);
  EXPECT_EQ(g.position_x, shaped->glyphs[0].advance);
  EXPECT_EQ(g.position_y, 0);
  // The placeholder has the plain advance of its outline, given in 64ths and divided into pixels.
  EXPECT_EQ(g.advance, *sans_.outline->Advance(replacement, 16 * 64) / 64.0);
  // The source still names the rune in the text, not the placeholder drawn for it.
  EXPECT_EQ(g.source, U'\u4e2d');
  EXPECT_TRUE(g.has_ink);
}

TEST_F(Shaping, AsciiGlyphsCarryInkAndPenPositions) {
  std::vector<ShapeFace> one{{"sans", &sans_}};
  auto shaped = workspace_.ShapeTextTransient(nullptr, "A b", 16 * 64, one, Generous());
  ASSERT_TRUE(shaped.ok());
  ASSERT_EQ(shaped->glyphs.size(), 3u);
  EXPECT_TRUE(shaped->glyphs[0].has_ink);
  EXPECT_FALSE(shaped->glyphs[1].has_ink);  // the space
  // The space has no ink but still moves the pen, so "b" starts after both advances.
  EXPECT_EQ(shaped->glyphs[2].position_x, shaped->glyphs[0].advance + shaped->glyphs[1].advance);
  EXPECT_EQ(shaped->runs, 1);
  EXPECT_EQ(shaped->runes, 3);
}

// Every field of every glyph, as a caller reads them.
void ExpectSameGlyphs(std::span<const ShapedGlyph> got, std::span<const ShapedGlyph> want) {
  // Stops the helper when the counts differ, since the loop uses the indexes of `got` for `want`
  // too. The fields are compared without tolerance: kept answers must equal computed ones exactly.
  ASSERT_EQ(got.size(), want.size());
  for (size_t g = 0; g < got.size(); ++g) {
    const ShapedGlyph& a = got[g];
    const ShapedGlyph& b = want[g];
    EXPECT_EQ(a.id, b.id) << g;
    EXPECT_EQ(a.face, b.face) << g;
    EXPECT_EQ(a.position_x, b.position_x) << g;
    EXPECT_EQ(a.position_y, b.position_y) << g;
    EXPECT_EQ(a.advance, b.advance) << g;
    EXPECT_EQ(a.ink, b.ink) << g;
    EXPECT_EQ(a.has_ink, b.has_ink) << g;
    EXPECT_EQ(a.empty, b.empty) << g;
    EXPECT_EQ(a.source, b.source) << g;
    EXPECT_EQ(a.source_index, b.source_index) << g;
  }
}

// A workspace that shaped other texts, sizes and faces before answers as a
// fresh one: kept ink and coverage answers never leak into another face,
// outline view or size, and coverage checks count the same.
TEST_F(Shaping, AReusedWorkspaceAnswersAsAFreshOne) {
  // The same font file as sans_ parsed into a second object. It is held by pointer so that the
  // loop below can destroy it and put another face in its place.
  auto replacement = std::make_unique<ParsedFace>(Load(kSans));
  ParsedFace dejavu = Load(kDejaVu);
  struct Call {
    std::string text;
    int32_t size;
    std::vector<const ParsedFace*> faces;
  };
  // The order matters, because each row runs on what the rows before it left in the workspace. The
  // first row is repeated at once, and later ones change the size, the text or the faces. The face
  // in the last row is overwritten during the loop.
  std::vector<Call> calls{
      {"Service 12: ready", 16 * 64, {&sans_}},
      {"Service 12: ready", 16 * 64, {&sans_}},
      {"Service 13: ready", 24 * 64, {&sans_}},
      {"aaa bbb aaa", 24 * 64, {&sans_}},
      {"Service 12: ready", 16 * 64, {&sketch_}},
      {"x\u00e9 Service", 16 * 64, {&sketch_, &sans_}},
      {"Service 12: ready", 16 * 64, {&sans_, &sketch_}},
      {"Service 12: ready", 16 * 64, {replacement.get()}},
      {"ready\r\nset", 12 * 64, {&sans_}},
      // Several runs (the last read from the shaper's buffer, the others
      // copied out), then shorter texts over the glyphs they left: a space
      // the shaper stands in for, a placeholder, a rune past ASCII, digits
      // alone.
      {"abc \u05e9\u05dc\u05d5\u05dd def \u05e2\u05d5\u05dc\u05dd ghi", 16 * 64, {&sans_, &dejavu}},
      {"a\u3000b", 16 * 64, {&sans_}},
      {"a\u4e2d", 16 * 64, {&sans_}},
      {"caf\u00e9 12", 16 * 64, {&sans_}},
      {"2024", 16 * 64, {&sans_}},
      // Back and forth between first faces, whose answers are each kept.
      {"Service 12: ready", 16 * 64, {&sketch_}},
      {"Service 12: ready", 16 * 64, {&sans_}},
      {"Service 14: ready", 16 * 64, {&sketch_, &sans_}},
      {"Service 15: ready", 16 * 64, {replacement.get()}},
      {"Service 16: ready", 16 * 64, {&sans_}},
  };
  int max_runs = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(i);
    std::vector<ShapeFace> faces;
    // Every face gets the same name. Names may repeat; only the same face given twice is refused.
    for (const ParsedFace* f : c.faces) faces.push_back({"face", f});
    auto reused = workspace_.ShapeTextTransient(nullptr, c.text, c.size, faces, Generous());
    ASSERT_TRUE(reused.ok()) << reused.error().Message();
    std::vector<ShapedGlyph> kept(reused->glyphs.begin(), reused->glyphs.end());
    ShapingWorkspace fresh;
    auto want = fresh.ShapeTextTransient(nullptr, c.text, c.size, faces, Generous());
    ASSERT_TRUE(want.ok()) << want.error().Message();
    // A kept coverage answer may save work but must still be counted, or a limit would depend on
    // what was shaped earlier.
    EXPECT_EQ(reused->coverage_checks, want->coverage_checks);
    EXPECT_EQ(reused->runs, want->runs);
    EXPECT_EQ(reused->advance, want->advance);
    max_runs = std::max(max_runs, want->runs);
    ExpectSameGlyphs(kept, want->glyphs);
    // True at index 17 of 19, just after the last row that uses `replacement`. The old face is
    // destroyed before the new one is made, so the new one may get its address. It holds another
    // font, so answers kept by address alone would differ from the fresh workspace's.
    if (i + 2 == calls.size()) {
      // A new face, possibly at the address of the one before.
      replacement.reset();
      replacement = std::make_unique<ParsedFace>(Load(kSketch));
      calls.back().faces = {replacement.get()};
    }
  }
  // The table reaches what it is there for.
  EXPECT_GE(max_runs, 3);
}

// Texts shaped together are answered as each alone: glyphs, counts and
// errors, every text's glyphs still there once the batch is done.
TEST_F(Shaping, TextsShapedTogetherAnswerAsEachAlone) {
  ParsedFace dejavu = Load(kDejaVu);
  std::vector<ShapeFace> faces{{"sans", &sans_}, {"dejavu", &dejavu}};
  ShapingLimits limits = Generous();
  // These limits pick out one text each. "far too many glyphs for the limit" has 33 runes, within
  // 40, but needs more than 20 glyphs; the 41 letters exceed the rune limit. "between the
  // answers", with 19 runes, still fits both.
  limits.max_glyphs = 20;
  limits.max_runes = 40;
  const std::vector<std::string> texts{
      "Service 12: ready",
      "",
      "abc \u05e9\u05dc\u05d5\u05dd def",
      "bad \xff byte",
      "ready\r\nset",
      "far too many glyphs for the limit",
      "a\u4e2d",
      std::string(41, 'x'),
      "2024",
      "caf\u00e9",
  };
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::vector<base::Result<ShapedText>> together;
  // Each text is answered at its own index. One that fails leaves its error there and does not
  // stop the texts after it.
  workspace_.ShapeTextsTransient(nullptr, views, 16 * 64, faces, limits, together);
  ASSERT_EQ(together.size(), texts.size());
  int failed = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    ShapingWorkspace alone;
    auto want = alone.ShapeTextTransient(nullptr, texts[i], 16 * 64, faces, limits);
    // Another text shaped alone on the same workspace leaves the batch's
    // glyphs where they were.
    auto between =
        workspace_.ShapeTextTransient(nullptr, "between the answers", 16 * 64, faces, limits);
    ASSERT_TRUE(between.ok());
    ASSERT_EQ(together[i].ok(), want.ok());
    if (!want.ok()) {
      EXPECT_EQ(together[i].error().Message(), want.error().Message());
      ++failed;
      continue;
    }
    const ShapedText& got = *together[i];
    EXPECT_EQ(got.coverage_checks, want->coverage_checks);
    EXPECT_EQ(got.runs, want->runs);
    EXPECT_EQ(got.runes, want->runes);
    EXPECT_EQ(got.advance, want->advance);
    ExpectSameGlyphs(got.glyphs, want->glyphs);
  }
  EXPECT_EQ(failed, 3);  // the bad byte, the glyph limit, the rune limit
  // Past kMaxBatchTexts texts, the first ones are answered.
  std::vector<std::string_view> many(kMaxBatchTexts + 3, "x");
  // The three texts past the maximum get no entry, not even an error, so a caller has to go by the
  // size of the list. The ten results from the first batch must be gone as well.
  workspace_.ShapeTextsTransient(nullptr, many, 16 * 64, faces, limits, together);
  EXPECT_EQ(together.size(), kMaxBatchTexts);
  // A text alone after a batch is answered as by a fresh workspace.
  auto after = workspace_.ShapeTextTransient(nullptr, "Service 12: ready", 16 * 64, faces, limits);
  ASSERT_TRUE(after.ok());
  // One glyph for each of the 17 runes, spaces included.
  EXPECT_EQ(after->glyphs.size(), 17u);
}

}  // namespace
}  // namespace vela::fontface
