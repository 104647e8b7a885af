// Text runs: shaping equals hb-shape on DejaVu Sans, runs drawn like
// hb-view's SVG through rsvg-convert except on edges, the run and glyph
// refusals as tables, glyph flattening's edge cases, and decorations.
#include "vela/v2azoraduva/r2avovur/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tests/frame_testing.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;
using frame_testing::OnEdge;
using frame_testing::PixelBytes;
using frame_testing::PixelDiff;

// Our renderer and the HarfBuzz tools read this same file, so glyph IDs and metrics can be
// compared directly.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty vector, not an error, so a missing font shows up
// only when a later check fails.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program and gives its standard output.
std::string Output(const std::vector<std::string>& args) { return base::RunProgram(args).out; }

// The pixels, off the edges of both frames (of one size), where a channel of
// ours differs from theirs by more than 6.
int InteriorDifferences(const Frame& ours, const Frame& theirs) {
  // Only the size of the first frame bounds the loops, so callers assert equal sizes beforehand.
  int interior = 0;
  for (int y = 0; y < ours.Height(); y++) {
    for (int x = 0; x < ours.Width(); x++) {
      int d = PixelDiff(PixelBytes(ours, x, y), PixelBytes(theirs, x, y));
      // Two rasterizers round antialiased borders differently, so a pixel counts only if neither
      // frame has an edge there. Checking one frame alone would let a slightly shifted border
      // count as a difference.
      if (d > 6 && !OnEdge(ours, x, y) && !OnEdge(theirs, x, y)) interior++;
    }
  }
  return interior;
}

// The pixels whose RGBA bytes `predicate` holds for.
template <typename Predicate>
int CountPixels(const Frame& f, Predicate predicate) {
  int count = 0;
  for (int y = 0; y < f.Height(); y++) {
    for (int x = 0; x < f.Width(); x++) count += predicate(PixelBytes(f, x, y)) ? 1 : 0;
  }
  return count;
}

// Clearing the background leaves unpainted pixels transparent. The hb-view test puts white back;
// the colour glyph test relies on the transparency when it counts pixels by alpha.
FrameOptions TextOptions() {
  FrameOptions o = VisualizerOptions(Document{});
  o.background.reset();
  return o;
}

// The document is returned non-const because the tests replace its root, view box and assets. Its
// font is always the asset "dv".
std::shared_ptr<Document> FontDocument() {
  auto doc = NewDocument({0, 0, 100, 100}, NewNode());
  doc->assets["dv"] = FontAsset{.mime_type = "font/ttf", .data = FileBytes(kDejaVu)};
  return doc;
}

// Shapes each text with both our preflight and hb-shape and compares them glyph by glyph, with the
// pen position summed up from hb-shape's advances.
TEST(TextRun, GlyphIdsAndAdvancesEqualHbShape) {
  auto doc = FontDocument();
  FrameOptions options = CompleteOptions(TextOptions());
  const base::Context ctx_preflight = base::Background();  // kept by the preflight
  Preflight preflight(ctx_preflight, *doc, options, {{0, 0}, {100, 100}});
  // The assets are prepared before any run is shaped; the other tests that use a preflight
  // directly keep the same order.
  ASSERT_TRUE(preflight.Assets().ok());
  // At 2048 pixels per em (DejaVu's units per em) pixels are font units.
  for (const std::string text : {"Hello, world", "AVAWAY To", "fi ffl office",
                                 "x\xCC\x83 e\xCC\x81", "12:30 \xE2\x80\x94 ok"}) {
    SCOPED_TRACE(text);
    TextRun run{.text = text, .font = {.size = 2048, .asset = "dv"}};
    base::Result<TextGlyphs> ours = preflight.TextRunGlyphs("t", run);
    ASSERT_TRUE(ours.ok()) << ours.error().Message();
    std::string hb = Output({"hb-shape", "--no-glyph-names", "--no-clusters", kDejaVu, text});
    // Matches one glyph as ID, optional offset and advance: "43+1540" has no offset, while
    // "72@-56,0+1260" is moved by -56 in x.
    std::regex glyph(R"re((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))re");
    std::vector<std::array<long, 4>> want;
    for (auto it = std::sregex_iterator(hb.begin(), hb.end(), glyph); it != std::sregex_iterator();
         ++it) {
      const std::smatch& m = *it;
      // An unmatched offset group is an empty string, on which std::stol would throw, so it is
      // read as 0.
      want.push_back({std::stol(m[1]), m[2].matched ? std::stol(m[2]) : 0,
                      m[3].matched ? std::stol(m[3]) : 0, std::stol(m[4])});
    }
    // This must stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(ours->glyphs.size(), want.size()) << hb;
    double pen = 0;
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ours->glyphs[i].id, want[i][0]);
      // An offset moves only its own glyph, not the pen. With advances 1540 and 1260 and an offset
      // of -56 on the second glyph, that glyph is at 1484 and the pen ends at 2800.
      EXPECT_DOUBLE_EQ(ours->glyphs[i].position.x, pen + want[i][1]);
      // hb-shape's y offsets point up, while document y points down.
      EXPECT_DOUBLE_EQ(ours->glyphs[i].position.y, -want[i][2]);
      pen += want[i][3];
    }
    EXPECT_DOUBLE_EQ(ours->advance, pen);
  }
}

// Takes the size and pen origin out of hb-view's SVG, has rsvg-convert draw that SVG, then renders
// the same text at the same origin and compares the pixels.
TEST(TextRun, RunsMatchHbViewExceptOnEdges) {
  base::TempDir dir("vela_text_hbview");
  for (const std::string text : {"Hag fi", "Quartz glyph jocks, 0.5%"}) {
    SCOPED_TRACE(text);
    std::string svg =
        Output({"hb-view", "--font-size=32", "--margin=4", "-O", "svg", kDejaVu, text});
    std::smatch size, use;
    const std::regex view_box(R"re(viewBox="0 0 ([0-9.]+) ([0-9.]+)")re");
    // The first glyph's placement serves as the origin of our run, so both pictures start at the
    // same point, margin included.
    const std::regex first_use(R"re(<use[^>]* x="([0-9.]+)" y="([0-9.]+)")re");
    ASSERT_TRUE(std::regex_search(svg, size, view_box));
    ASSERT_TRUE(std::regex_search(svg, use, first_use));
    // A frame has whole pixels, so a fractional view box is rounded up; the SVG and our document
    // then use the same numbers.
    double w = std::ceil(std::stod(size[1])), h = std::ceil(std::stod(size[2]));
    const Point origin{std::stod(use[1]), std::stod(use[2])};
    // Both drawn at whole pixels: the header's points become pixels.
    svg = std::regex_replace(svg, std::regex(R"re(width="[^"]*" height="[^"]*" viewBox="[^"]*")re"),
                             base::Sprintf("width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\"",
                                           int(w), int(h), int(w), int(h)));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before rsvg-convert opens it. A named stream would still be open there.
    std::ofstream((dir.path() / "hb.svg").string()) << svg;
    std::string theirs = (dir.path() / "hb.png").string();
    Output({"rsvg-convert", (dir.path() / "hb.svg").string(), "-o", theirs});
    base::Result<Frame> reference = tools::ReadPng(theirs);
    ASSERT_TRUE(reference.ok()) << reference.error().Message();

    auto doc = FontDocument();
    // View box and logical size are equal, so one document unit is one pixel, as in the rewritten
    // SVG.
    doc->view_box = {0, 0, w, h};
    doc->logical_width = w;
    doc->logical_height = h;
    doc->root = NewNode(TextRun{.text = text,
                                .origin = origin,
                                .font = {.size = 32, .asset = "dv"},
                                .fill = SolidPaint{{0, 0, 0, 255}}});
    FrameOptions o = TextOptions();
    o.background = Gray16(65535);
    base::Result<Frame> frame = Render(base::Background(), *doc, o);
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    ASSERT_EQ(frame->Width(), reference->Width());
    ASSERT_EQ(frame->Height(), reference->Height());
    EXPECT_EQ(InteriorDifferences(*frame, *reference), 0);
    // Inked pixels.
    EXPECT_GT(CountPixels(*frame, [](const uint8_t* p) { return p[0] < 128; }), 50);
  }
}

// Runs a table of bad text runs against one preflight and compares the full messages, then checks
// the last valid glyph ID and the limits on fallbacks and runes.
TEST(TextRun, RunAndGlyphRefusals) {
  auto doc = FontDocument();
  doc->assets["img"] = RasterAsset{.mime_type = "image/png"};
  doc->assets.erase("img");  // rasters fail their own checks; a vector asset stands in
  // This asset exists but is not a font, which gives another message than an ID that is absent.
  doc->assets["vec"] = VectorAsset{.view_box = {0, 0, 1, 1}, .root = NewNode()};
  FrameOptions options = CompleteOptions(TextOptions());
  const base::Context ctx_preflight = base::Background();  // kept by the preflight
  Preflight preflight(ctx_preflight, *doc, options, {{0, 0}, {100, 100}});
  ASSERT_TRUE(preflight.Assets().ok());
  auto glyph = [](uint32_t id, bool empty = false) {
    return Glyph{.empty = empty, .id = id, .advance = 10};
  };
  // One refused run: a label for the trace, the run itself and the exact message.
  struct Case {
    std::string name;
    TextRun run;
    std::string want;
  };
  const Font dv{.size = 16, .asset = "dv"};
  const std::string node = "r2avovur: node \"n\" text";
  // In the table, std::nextafter gives the first double above 33554431.984375, so that size is too
  // large by the smallest possible step. Face 0 is the run's own font and fallbacks follow from 1:
  // with one fallback a run has 2 faces, and face 2 is outside it. The glyph and fallback cases
  // name the index of the offender where there is one.
  for (const Case& c : std::vector<Case>{
           {"size 0",
            {.font = {.size = 0, .asset = "dv"}},
            node + " has invalid origin or font size"},
           {"size NaN",
            {.font = {.size = NAN, .asset = "dv"}},
            node + " has invalid origin or font size"},
           {"size too large",
            {.font = {.size = std::nextafter(33554431.984375, 1e9), .asset = "dv"}},
            node + " has invalid origin or font size"},
           {"origin",
            {.origin = {INFINITY, 0}, .font = dv},
            node + " has invalid origin or font size"},
           {"anchor", {.font = dv, .anchor = TextAnchor(3)}, node + " has invalid anchor 3"},
           {"ink", {.font = dv, .ink = {{0, 0}, {NAN, 1}, true}}, node + " has invalid ink bounds"},
           {"no font", {.font = {.size = 16}}, node + " has empty font asset ID"},
           {"not a font",
            {.font = {.size = 16, .asset = "vec"}},
            node + " asset \"vec\" is not a usable font"},
           {"missing",
            {.font = {.size = 16, .asset = "x"}},
            node + " references missing font asset \"x\""},
           {"empty with id",
            {.font = dv, .glyphs = {glyph(5, true)}},
            node + ": empty glyph at index 0 has non-zero glyph ID 5"},
           {"id 0",
            {.font = dv, .glyphs = {glyph(36), glyph(0)}},
            node + ": missing glyph at index 1: glyph ID 0"},
           {"id 70000",
            {.font = dv, .glyphs = {glyph(70000)}},
            node + ": glyph ID 70000 at index 0 is out of range"},
           {"glyph font",
            {.font = dv, .fallbacks = {"vec"}, .glyphs = {Glyph{.face = 1, .id = 3}}},
            node + ": glyph 0 references unusable font asset \"vec\""},
           {"glyph face outside the run",
            {.font = dv, .fallbacks = {"dv"}, .glyphs = {glyph(36), Glyph{.face = 2, .id = 3}}},
            node + ": glyph 1 references font face 2 of a run with 2 faces"},
           {"geometry",
            {.font = dv, .glyphs = {Glyph{.id = 3, .advance = NAN}}},
            node + ": glyph 0 has invalid geometry"},
           {"fallback",
            {.text = "a", .font = dv, .fallbacks = {""}},
            node + ": text references unusable font asset \"\""},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<TextGlyphs> r = preflight.TextRunGlyphs("n", c.run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The last glyph of the font passes, one past it fails.
  int count = preflight.Fonts().at("dv")->outline->NumGlyphs();
  // Glyph IDs start at 0, so a font with count glyphs ends at count - 1.
  EXPECT_TRUE(preflight.TextRunGlyphs("n", {.font = dv, .glyphs = {glyph(count - 1)}}).ok());
  EXPECT_EQ(preflight.TextRunGlyphs("n", {.font = dv, .glyphs = {glyph(count)}}).error().Message(),
            base::Sprintf("%s: glyph ID %d at index 0 is out of range", node, count));
  // Explicit glyphs whose pens all end left of 0 give advance 0.
  TextGlyphs left = *preflight.TextRunGlyphs(
      "n", {.font = dv, .glyphs = {Glyph{.id = 36, .position = {-30, 0}, .advance = 10}}});
  // The only pen ends at -30 + 10 = -20, and the advance does not go below 0.
  EXPECT_EQ(left.advance, 0);

  // Fallback and aggregate budgets.
  FrameOptions small = options;
  // The limits are tiny so that single letters reach them: 2 fallback references in a run and 3
  // runes over all runs of this preflight.
  small.max_assets = 2;
  small.max_path_commands = 3;
  const base::Context ctx_budget = base::Background();  // kept by the preflight
  // Runes add up over the life of a preflight, so the budget checks need a fresh one, and their
  // order below matters.
  Preflight budget(ctx_budget, *doc, small, {{0, 0}, {100, 100}});
  ASSERT_TRUE(budget.Assets().ok());
  // References are counted, not distinct fonts: "dv" three times is 3. The refused run uses up no
  // runes.
  EXPECT_EQ(budget.TextRunGlyphs("n", {.text = "a", .font = dv, .fallbacks = {"dv", "dv", "dv"}})
                .error()
                .Message(),
            node + ": fallback font reference count 3 exceeds asset limit 2");
  // Two references are exactly at the limit, and "ab" takes 2 of the 3 runes.
  EXPECT_TRUE(
      budget.TextRunGlyphs("n", {.text = "ab", .font = dv, .fallbacks = {"dv", "dv"}}).ok());
  EXPECT_EQ(budget.TextRunes(), 2);
  // Only 1 rune is left, so "cd" fails as a whole and takes nothing from the budget; the next call
  // can still spend that rune on "c".
  EXPECT_EQ(budget.TextRunGlyphs("n", {.text = "cd", .font = dv}).error().Message(),
            node + ": v2udura: text rune count exceeds per-run limit 1");
  EXPECT_TRUE(budget.TextRunGlyphs("n", {.text = "c", .font = dv}).ok());
  // Once all 3 runes are spent, even an empty text is refused.
  EXPECT_EQ(budget.TextRunGlyphs("n", {.text = "", .font = dv}).error().Message(),
            node + ": text rune count exceeds aggregate shaping-input limit 3");
}

TEST(TextRun, FlattenGlyphEdgeCases) {
  using S = fontface::OutlineSegment;
  // Arguments left out are zero, so a bare move or line goes to the origin.
  auto seg = [](S::Kind kind, std::array<int32_t, 6> args = {}) { return S{kind, args}; };
  int charged = 0;
  int budget = 1000;
  // Stands in for the path command limit: it refuses once charged reaches budget. The message is
  // fixed text and says 1000 even when a case below lowers the budget to 2.
  SegmentCallback charge = [&]() -> base::Result<void> {
    if (charged >= budget) return base::Error::New("path command count exceeds limit 1000");
    charged++;
    return base::Ok();
  };
  auto flat = [&](std::vector<S> s, double ox = 0) {
    return FlattenGlyph(base::Background(), s, charge, ox, 0, 0.25);
  };
  // An outline without segments is valid, gives no subpaths and is not charged.
  EXPECT_TRUE(flat({})->empty());
  EXPECT_EQ(charged, 0);
  EXPECT_EQ(flat({seg(S::kLine)}).error().Message(), "segment 0: line before move");
  EXPECT_EQ(flat({seg(S::kQuadratic)}).error().Message(), "segment 0: quadratic before move");
  // The error names the index of the bad segment; the three segments before it pass, including
  // lines that go nowhere.
  EXPECT_EQ(flat({seg(S::kMove), seg(S::kLine), seg(S::kLine), seg(S::Kind(7))}).error().Message(),
            "segment 3: unknown operation 7");
  // The outline itself is finite here; the NaN offset spoils its first point.
  EXPECT_EQ(flat({seg(S::kMove)}, NAN).error().Message(), "segment 0: non-finite point");
  // Two moves: a one-point subpath; a line to the current point adds no point but is charged.
  charged = 0;
  std::vector<Subpath> two = *flat({seg(S::kMove, {64, 64}), seg(S::kMove, {128, 0}),
                                    seg(S::kLine, {128, 0}), seg(S::kLine, {192, 64})});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].points.size(), 1u);
  EXPECT_TRUE(two[0].closed);
  EXPECT_EQ(two[1].points.size(), 2u);
  // Outline coordinates are in 64ths: 192 / 64 = 3.
  EXPECT_EQ(two[1].points[1].x, 3);
  // Two moves and two lines, among them the line that added no point.
  EXPECT_EQ(charged, 4);
  // The budget's last point passes; one more fails, even a duplicate.
  charged = 0;
  budget = 2;
  // The move and the first line use up the budget of 2. The second line repeats the point (64, 0)
  // but is charged before it is dropped, so it fails.
  EXPECT_EQ(flat({seg(S::kMove), seg(S::kLine, {64, 0}), seg(S::kLine, {64, 0})}).error().Message(),
            "segment 2: path command count exceeds limit 1000");
}

// Prepares runs with decorations but no visible glyph, so that the subpaths of the primitive are
// exactly the decoration rectangles, and checks their position and thickness.
TEST(TextRun, DecorationsFollowProgressAnchorAndAdvance) {
  auto doc = FontDocument();
  // One decorated run and the horizontal spans expected from it, in drawing order.
  struct Case {
    std::string name;
    TextAnchor anchor;
    std::optional<double> progress;
    bool underline, strike;
    std::vector<std::array<double, 2>> spans;  // x0, x1 of each rectangle
  };
  // One empty glyph of advance 10 at x 0: the run is its decorations only.
  for (const Case& c : std::vector<Case>{
           {"underline", TextAnchor::kAnchorStart, std::nullopt, true, false, {{20, 30}}},
           {"middle", TextAnchor::kAnchorMiddle, std::nullopt, true, false, {{15, 25}}},
           {"end strike", TextAnchor::kAnchorEnd, std::nullopt, false, true, {{10, 20}}},
           {"half", TextAnchor::kAnchorStart, 0.5, false, false, {{20, 25}}},
           {"over", TextAnchor::kAnchorStart, 2.0, false, true, {{20, 30}, {20, 30}}},
           {"negative", TextAnchor::kAnchorStart, -1.0, true, true, {{20, 30}}},
           {"nan", TextAnchor::kAnchorStart, NAN, true, false, {}},
       }) {
    SCOPED_TRACE(c.name);
    // The advance of 10 and the origin at 20 give the spans: start 20 to 30, middle 15 to 25, end
    // 10 to 20. A progress value takes the place of the underline flag and is clamped to 0 to 1:
    // 0.5 draws 20 to 25 without the flag, 2.0 draws the full width, and -1.0 draws no underline
    // even with the flag, leaving just the strike. NaN draws nothing.
    TextRun run{.origin = {20, 50},
                .font = {.size = 16, .asset = "dv"},
                .fill = SolidPaint{{0, 0, 0, 255}},
                .glyphs = {Glyph{.empty = true, .id = 0, .advance = 10}},
                .underline_progress = c.progress,
                .anchor = c.anchor,
                .underline = c.underline,
                .strike = c.strike};
    doc->root = NewNode(run);
    base::Result<PreparedDocument> p =
        PrepareDocument(base::Background(), doc.get(), TextOptions());
    ASSERT_TRUE(p.ok()) << p.error().Message();
    const PreparedPrimitive& prim = *p->root->primitive;
    // The count is asserted first because the loop indexes the subpaths by the expected spans.
    ASSERT_EQ(prim.subpaths.size(), c.spans.size());
    for (size_t i = 0; i < c.spans.size(); i++) {
      // Points 0 and 1 are the left and right ends of one horizontal side; point 2 lies on the
      // opposite side, so its y gives the thickness.
      EXPECT_DOUBLE_EQ(prim.subpaths[i].points[0].x, c.spans[i][0]);
      EXPECT_DOUBLE_EQ(prim.subpaths[i].points[1].x, c.spans[i][1]);
      EXPECT_DOUBLE_EQ(prim.subpaths[i].points[2].y - prim.subpaths[i].points[0].y, 1);  // 16/16
    }
  }
  // The underline sits max(size / 12, descent / 4) below the baseline.
  doc->root = NewNode(TextRun{.origin = {0, 50},
                              .font = {.size = 24, .asset = "dv"},
                              .fill = SolidPaint{{0, 0, 0, 255}},
                              .glyphs = {Glyph{.empty = true, .id = 0, .advance = 10}},
                              .underline = true});
  base::Result<PreparedDocument> p = PrepareDocument(base::Background(), doc.get(), TextOptions());
  ASSERT_TRUE(p.ok());
  // 24 / 12 = 2 is the larger term here, so the first side of the rectangle is at 50 + 2.
  EXPECT_DOUBLE_EQ(p->root->primitive->subpaths[0].points[0].y, 52);
}

// Text inside a vector asset: with no ink bounds, no drawn glyphs and no
// decoration, an object-bounding-box gradient fill meets the zero box.
TEST(TextRun, RetainedTextWithoutInkHasAZeroObjectBox) {
  auto doc = FontDocument();
  NodePtr text = NewNode(TextRun{.font = {.size = 16, .asset = "dv"},
                                 .fill = LinearGradient{.end = {1, 0}, .stops = {{0, {}}, {1, {}}}},
                                 .glyphs = {Glyph{.empty = true, .id = 0, .advance = 10}}});
  // The ID is needed only to recognise the node in the error message.
  text->id = "t";
  doc->assets["v"] = VectorAsset{.view_box = {0, 0, 10, 10}, .root = text};
  doc->root = NewNode(Image{.asset = "v", .box = {0, 0, 10, 10}});
  base::Result<Frame> r = Render(base::Background(), *doc, TextOptions());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "r2avovur: vector asset \"v\" retained validation: r2avovur: node \"t\" text fill: "
            "linear gradient: object bounding box has zero width or height");
  // With a drawn glyph the box is its render bounds, and the run passes.
  MutableTextRunOf(text->primitive).glyphs = {Glyph{.id = 36, .advance = 10}};
  // The change made through text reaches the document because the vector asset's root is the same
  // node.
  EXPECT_TRUE(Render(base::Background(), *doc, TextOptions()).ok());
}

// A COLRv1 font with solid layers (made by the font layer's test script and
// trusted as the emoji face here): a half-alpha box and a box moved by a
// chain of 31 translations, drawn like headless Chromium draws the same font
// in SVG text, except on edges.
TEST(TextRunSlow, ColourGlyphsMatchChromiumExceptOnEdges) {
  // Builds a colour font with a script, has both our renderer and headless Chromium draw "ab" with
  // it, and compares the two frames away from edges.
  base::TempDir dir("vela_colrv1_chromium");
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::filesystem::path script = std::filesystem::path(source ? source : ".") /
                                 "vela/v2azoraduva/internal/fontface/tests/make_color_font.py";
  std::string font_path = (dir.path() / "ct.ttf").string();
  Output({"/usr/bin/python3", script.string(), "colrv1", font_path,
          std::to_string(fontface::kColorEmojiFontSize)});
  std::vector<uint8_t> bytes = FileBytes(font_path);
  // The script was told to make a file of exactly this size; another size means that it failed or
  // that its output changed.
  ASSERT_EQ(bytes.size(), fontface::kColorEmojiFontSize);
  // Registers the digest of the generated file as that of the emoji face, which holds for the
  // whole process and not just for this test.
  fontface::SetBundledNotoColorEmojiDigestForTesting(fontface::Sha256(bytes));
  // Resets the digest on every way out of the test, including the early returns of the ASSERT
  // macros, so that later tests do not run with this one.
  struct Restore {
    ~Restore() { fontface::SetBundledNotoColorEmojiDigestForTesting(fontface::Digest{}); }
  } restore;

  // The page refers to ct.ttf by a relative URL, so it has to be written to the same directory as
  // the font.
  std::ofstream(dir.path() / "ct.html")
      << "<!doctype html><html><head><style>@font-face{font-family:ColourTest;src:url(ct.ttf)}"
         "html,body{margin:0;padding:0;background:transparent}</style></head><body>"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"180\" height=\"120\" "
         "style=\"display:block\"><text x=\"10\" y=\"90\" font-family=\"ColourTest\" "
         "font-size=\"100\">ab</text></svg></body></html>";
  std::string theirs = (dir.path() / "chromium.png").string();
  // The window has the size of the SVG, so the screenshot is 180 x 120 like our frame, and its
  // default background is transparent like ours.
  Output({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
          "--default-background-color=00000000", "--window-size=180,120", "--screenshot=" + theirs,
          "file://" + (dir.path() / "ct.html").string()});
  base::Result<Frame> reference = tools::ReadPng(theirs);
  ASSERT_TRUE(reference.ok()) << reference.error().Message();

  // Text, origin and size repeat those in the page; a change to one side has to be made on the
  // other too.
  auto doc = NewDocument({0, 0, 180, 120}, NewNode(TextRun{.text = "ab",
                                                           .origin = {10, 90},
                                                           .font = {.size = 100, .asset = "e"},
                                                           .fill = SolidPaint{{0, 0, 0, 255}}}));
  doc->assets["e"] = FontAsset{.mime_type = "font/ttf", .data = bytes};
  base::Result<Frame> frame = Render(base::Background(), *doc, TextOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  ASSERT_EQ(frame->Width(), reference->Width());
  ASSERT_EQ(frame->Height(), reference->Height());
  EXPECT_EQ(InteriorDifferences(*frame, *reference), 0);
  // Painted pixels: two 50 x 70 boxes.
  EXPECT_GT(CountPixels(*frame, [](const uint8_t* p) { return p[3] != 0; }), 5000);
}

}  // namespace
}  // namespace vela::r2avovur
