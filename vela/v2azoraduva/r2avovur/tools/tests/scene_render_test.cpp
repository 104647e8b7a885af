// Renders the JSON scenes of testdata/ and compares them with rsvg-convert's
// rendering of the same scenes written as SVG: the two anti-aliasers may
// differ on edge pixels, never inside shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/tests/frame_testing.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

namespace vela::r2avovur::tools {
namespace {
using frame_testing::OnEdge;
using frame_testing::PixelBytes;
using frame_testing::PixelDiff;

std::filesystem::path TestData() {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "vela/v2azoraduva/r2avovur/tools/testdata";
}

struct Comparison {
  int differing = 0;  // by more than 5 levels
  int interior = 0;   // of those, off every edge
  int close_by = 0;   // differing by less than 64
  int worst = 0, worst_x = 0, worst_y = 0;
};

// Renders `scene` ourselves and through rsvg-convert, writing both PNGs and
// a diff image into `out` under `name`.
Comparison CompareWithRsvg(const Scene& scene, const std::filesystem::path& out,
                           const std::string& name, SvgBlur blur, int tolerance) {
  Comparison c;
  base::Result<Frame> frame = Render(base::Background(), *scene.document, SceneOptions(scene));
  EXPECT_TRUE(frame.ok()) << frame.error().Message();
  if (!frame.ok()) return c;
  std::string svg = (out / (name + ".svg")).string();
  std::string ours = (out / (name + ".png")).string();
  std::string theirs = (out / (name + "_rsvg.png")).string();
  std::ofstream(svg) << SceneToSvg(scene, blur);
  EXPECT_TRUE(WritePng(ours, *frame).ok());
  EXPECT_EQ(base::RunProgram({"rsvg-convert", svg, "-o", theirs}).status, 0);
  base::Result<Frame> reference = ReadPng(theirs);
  EXPECT_TRUE(reference.ok()) << reference.error().Message();
  if (!reference.ok()) return c;
  EXPECT_EQ(reference->Width(), frame->Width());
  EXPECT_EQ(reference->Height(), frame->Height());
  if (reference->Width() != frame->Width() || reference->Height() != frame->Height()) return c;
  Frame diff = *frame;  // differing pixels marked, for a look when this fails
  for (int y = 0; y < frame->Height(); y++) {
    for (int x = 0; x < frame->Width(); x++) {
      int d = PixelDiff(PixelBytes(*frame, x, y), PixelBytes(*reference, x, y));
      uint8_t* mark = diff.pixels.pix.data() + static_cast<size_t>(y) * diff.pixels.stride + 4 * x;
      if (d <= tolerance) {
        mark[3] = 40;
        continue;
      }
      mark[0] = 255;
      mark[1] = mark[2] = 0;
      mark[3] = 255;
      c.differing++;
      if (d < 64) c.close_by++;
      if (d > c.worst) {
        c.worst = d;
        c.worst_x = x;
        c.worst_y = y;
      }
      if (!OnEdge(*frame, x, y) && !OnEdge(*reference, x, y)) c.interior++;
    }
  }
  EXPECT_TRUE(WritePng((out / (name + "_diff.png")).string(), diff).ok());
  return c;
}

TEST(SceneRender, MatchesRsvgExceptOnEdgePixels) {
  // Kept when the comparison fails, so the diff images can be looked at.
  base::TempDir dir("vela_scene_render");
  std::filesystem::path out = dir.path();
  for (const char* name : {"shapes", "joins", "curves"}) {
    SCOPED_TRACE(name);
    base::Result<Scene> scene = LoadScene((TestData() / (std::string(name) + ".json")).string());
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    // The ImageMagick "-fuzz 2%" threshold: differences up to 5 levels count
    // as equal.
    Comparison c = CompareWithRsvg(*scene, out, name, SvgBlur::kBoxPasses, 5);
    const Frame size_of = *Render(base::Background(), *scene->document, SceneOptions(*scene));
    RecordProperty(std::string(name) + "_differing", c.differing);
    EXPECT_EQ(c.interior, 0) << c.differing << " differing pixels, worst " << c.worst << " at "
                             << c.worst_x << "," << c.worst_y << "; see " << out;
    // Both anti-alias analytically but flatten curves differently (a quarter
    // pixel here, finer in rsvg), so curved edges differ by up to ~64 levels;
    // dash ends on curves may move by part of a pixel. Straight edges agree.
    EXPECT_LE(c.differing, size_of.Width() * size_of.Height() * 3 / 100)
        << "worst " << c.worst << " at " << c.worst_x << "," << c.worst_y << "; see " << out;
    EXPECT_GE(c.close_by * 10, c.differing * 9) << "see " << out;
  }
  if (HasFailure()) dir.Keep();
}

// The effects corpus: gradients of every spread, patterns, both clip rules,
// alpha and luminance masks, opacity, blend modes, blurs in both colour
// spaces, integer-offset shadows, nested effects and animation at a time.
// Pixels differing by more than 5 levels lie only on edges and cover under
// 3% of the frame. Blurs are written as the same box passes; written as
// feGaussianBlur they agree within 16 levels (our boxes are a little wider).
TEST(SceneRender, EffectsCorpusMatchesRsvg) {
  base::TempDir dir("vela_scene_effects");
  std::filesystem::path out = dir.path();
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(TestData() / "effects"))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);
  for (const std::filesystem::path& file : files) {
    std::string name = file.stem().string();
    SCOPED_TRACE(name);
    base::Result<Scene> scene = LoadScene(file.string());
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    Comparison c = CompareWithRsvg(*scene, out, name, SvgBlur::kBoxPasses, 5);
    int area = static_cast<int>(std::ceil(scene->document->logical_width * scene->scale) *
                                std::ceil(scene->document->logical_height * scene->scale));
    EXPECT_EQ(c.interior, 0) << c.differing << " differing, worst " << c.worst << " at "
                             << c.worst_x << "," << c.worst_y << "; see " << out;
    EXPECT_LE(c.differing, area * 3 / 100)
        << "worst " << c.worst << " at " << c.worst_x << "," << c.worst_y << "; see " << out;
    if (name.rfind("blur", 0) == 0 || name.rfind("shadow", 0) == 0) {
      Comparison g = CompareWithRsvg(*scene, out, name + "_gaussian", SvgBlur::kGaussian, 16);
      EXPECT_EQ(g.interior, 0) << "gaussian: worst " << g.worst << " at " << g.worst_x << ","
                               << g.worst_y << "; see " << out;
    }
  }
  if (HasFailure()) dir.Keep();
}

// Each band of a corpus scene, drawn by itself in region mode, equals the
// whole frame's rows and stays within the band plan's offscreen peak.
TEST(SceneRender, EffectsCorpusDrawsAlikeBandByBand) {
  for (const auto& e : std::filesystem::directory_iterator(TestData() / "effects")) {
    std::string name = e.path().stem().string();
    SCOPED_TRACE(name);
    base::Result<Scene> scene = LoadScene(e.path().string());
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    FrameOptions options = SceneOptions(*scene);
    auto draw = [&](const PreparedDocument& doc, const PixelRect& rect, bool region,
                    int64_t* peak) {
      RasterScratch scratch;
      scratch.region_filters = region;
      scratch.offscreen.SetLimit(options.max_offscreen_bytes);
      RgbaBitmap canvas = NewRgbaBitmap(rect);
      for (PreparedPatternTile* tile : doc.patterns)
        EXPECT_TRUE(RenderPatternTile(base::Background(), *tile, scratch).ok());
      base::Result<void> drawn = RenderNode(base::Background(), canvas, doc.root.get(), scratch);
      EXPECT_TRUE(drawn.ok()) << drawn.error().Message();
      scratch.ReleasePatternTiles();
      EXPECT_EQ(scratch.offscreen.Live(), 0);
      *peak = scratch.offscreen.Peak();
      return canvas;
    };
    base::Result<PreparedDocument> whole =
        PrepareDocument(base::Background(), scene->document.get(), options);
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    PixelRect frame{{0, 0}, {whole->width, whole->height}};
    int64_t peak = 0;
    RgbaBitmap reference = draw(*whole, frame, false, &peak);
    base::Result<PreparedDocument> banded =
        PrepareDocument(base::Background(), scene->document.get(), options, 16);
    ASSERT_TRUE(banded.ok()) << banded.error().Message();
    int64_t layers = banded->resources.peak_offscreen_bytes - banded->resources.rasterizer_bytes;
    for (const PixelRect& band : FrameBands(frame, 16)) {
      RgbaBitmap got = draw(*banded, band, true, &peak);
      EXPECT_LE(peak, layers) << "band at " << band.min.y;
      for (int64_t y = band.min.y; y < band.max.y; y++) {
        const uint8_t* row = got.pix.data() + (y - band.min.y) * got.stride;
        ASSERT_TRUE(std::equal(row, row + got.stride, reference.pix.data() + y * reference.stride))
            << "row " << y;
      }
    }
  }
}

// Raster images rotated, scaled, mirrored and placed by aspect ratio, and a
// vector asset at every alignment with both fits in wide and tall boxes:
// rsvg-convert draws the same images (an <image> with a data URL, a nested
// <svg> cut to its box) within 6 levels everywhere but on edges.
TEST(SceneRender, ImageScenesMatchRsvgExceptOnEdges) {
  base::TempDir dir("vela_scene_images");
  std::filesystem::path out = dir.path();
  for (const char* name : {"raster_transforms", "vector_aligns"}) {
    SCOPED_TRACE(name);
    base::Result<Scene> scene =
        LoadScene((TestData() / "images" / (std::string(name) + ".json")).string());
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    Comparison c = CompareWithRsvg(*scene, out, name, SvgBlur::kBoxPasses, 6);
    EXPECT_EQ(c.interior, 0) << c.differing << " differing, worst " << c.worst << " at "
                             << c.worst_x << "," << c.worst_y << "; see " << out;
  }
  if (HasFailure()) dir.Keep();
}

// A fill animation colours every primitive that has a fill, text included,
// as it stands at the scene's time (step-end: the first keyframe's colour).
TEST(SceneRender, SvgWritesAnimatedFillsOfEveryFilledKind) {
  const std::string animation =
      R"("animations": [{"property": "fill", "duration": 2,
                          "keyframes": [[0, [10, 20, 30, 255], "step-end"], [1, [0, 0, 0, 255]]]}])";
  base::Result<Scene> scene = ParseScene(
      R"({"viewBox": [0, 0, 100, 100], "time": 0.5, "root": {"children": [
          {"rect": {"box": [0, 0, 10, 10], "fill": [200, 0, 0, 255]}, )" +
      animation + R"(},
          {"text": {"text": "label", "family": "sans", "fill": [0, 200, 0, 255]}, )" +
      animation + R"(},
          {"text": {"text": "still", "family": "sans", "fill": [0, 0, 200, 255]}}]}})");
  ASSERT_TRUE(scene.ok()) << scene.error().Message();
  const std::string svg = SceneToSvg(*scene);
  const std::string animated = R"x(fill="rgb(10,20,30)")x";
  size_t count = 0;
  for (size_t at = svg.find(animated); at != std::string::npos; at = svg.find(animated, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << svg;
  EXPECT_NE(svg.find(R"x(fill="rgb(10,20,30)" fill-opacity="1" stroke="none">label</text>)x"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(R"x(fill="rgb(0,0,200)" fill-opacity="1" stroke="none">still</text>)x"),
            std::string::npos)
      << svg;
}

TEST(SceneRender, ParseRefusesMalformedScenes) {
  struct Case {
    std::string text;
    std::string want;  // the start of the message
  };
  std::string deep_nodes = "{\"viewBox\": [0,0,1,1], \"root\": ";
  for (int i = 0; i < kMaxSceneDepth; ++i) deep_nodes += "{\"children\": [";
  deep_nodes += "{}";
  for (int i = 0; i < kMaxSceneDepth; ++i) deep_nodes += "]}";
  deep_nodes += "}";
  // Far deeper than the reader's limit: refused before anything is built.
  std::string deep_text = std::string(100000, '[') + std::string(100000, ']');
  for (const Case& c : std::initializer_list<Case>{
           {"[]", "scene json: the scene must be a JSON object"},
           {"{\"viewBox\": [0, 0, 1]}", "scene json: viewBox must be a list of 4 numbers"},
           {"{\"viewBox\": [0,0,1,1], \"root\": {\"path\": {\"d\": [[\"X\"]]}}}",
            "scene json: unknown path command \"X\""},
           {"{\"viewBox\": [0,0,1,1], \"root\": {\"rect\": {\"box\": [0,0,1,1], "
            "\"fill\": [0,0,0,300]}}}",
            "scene json: colour channels must lie in [0, 255]"},
           {"{\"viewBox\": [0,0,1,1], \"root\": {\"children\": 3}}",
            "scene json: children must be a list"},
           {"{\"viewBox\": [0,0,1,1],\n \"root\": {]}",
            "scene json: parse error at line 2, column 11: "},
           {deep_nodes, "scene json: nodes nest too deeply"},
           {deep_text, "scene json: nesting deeper than 520 levels at byte 520"},
       }) {
    SCOPED_TRACE(c.text.substr(0, 80));
    base::Result<Scene> scene = ParseScene(c.text);
    ASSERT_FALSE(scene.ok());
    EXPECT_EQ(scene.error().Message().substr(0, c.want.size()), c.want) << scene.error().Message();
  }
  // Brackets inside strings do not count toward the depth.
  std::string quoted =
      "{\"viewBox\": [0,0,1,1], \"root\": {\"id\": \"" + std::string(1000, '[') + "\\\"\"}}";
  EXPECT_TRUE(ParseScene(quoted).ok());
}

}  // namespace
}  // namespace vela::r2avovur::tools
