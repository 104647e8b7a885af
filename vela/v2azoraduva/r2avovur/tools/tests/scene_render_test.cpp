// Renders the JSON scenes of testdata/ and compares them with rsvg-convert's
// rendering of the same scenes written as SVG: the two anti-aliasers may
// differ on edge pixels, never inside shapes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context/context.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

extern char** environ;

namespace vela::r2avovur::tools {
namespace {

std::filesystem::path TestData() {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "vela/v2azoraduva/r2avovur/tools/testdata";
}

base::Result<Frame> RenderScene(const Scene& scene) {
  FrameOptions options = VisualizerOptions(*scene.document);
  options.scale = scene.scale;
  options.background.reset();
  if (scene.background) options.background = FromNRGBA(*scene.background);
  return Render(base::Background(), *scene.document, options);
}

int RunCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const uint8_t* At(const Frame& f, int x, int y) {
  return f.pixels.pix.data() + static_cast<size_t>(y) * f.pixels.stride + 4 * x;
}

int PixelDiff(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 4; c++) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

// A pixel on an edge of `f`: some pixel of its 3x3 neighbourhood differs.
bool EdgeIn(const Frame& f, int x, int y) {
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= f.Width() || ny >= f.Height()) continue;
      if (PixelDiff(At(f, x, y), At(f, nx, ny)) != 0) return true;
    }
  }
  return false;
}

TEST(SceneRender, MatchesRsvgExceptOnEdgePixels) {
  // Kept when the comparison fails, so the diff images can be looked at.
  base::TempDir dir("vela_scene_render");
  std::filesystem::path out = dir.path();
  for (const char* name : {"shapes", "joins", "curves"}) {
    SCOPED_TRACE(name);
    base::Result<Scene> scene = LoadScene((TestData() / (std::string(name) + ".json")).string());
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    base::Result<Frame> frame = RenderScene(*scene);
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    std::string svg = (out / (std::string(name) + ".svg")).string();
    std::string ours = (out / (std::string(name) + ".png")).string();
    std::string theirs = (out / (std::string(name) + "_rsvg.png")).string();
    std::ofstream(svg) << SceneToSvg(*scene);
    ASSERT_TRUE(WritePng(ours, *frame).ok());
    ASSERT_EQ(RunCommand({"rsvg-convert", svg, "-o", theirs}), 0);
    base::Result<Frame> reference = ReadPng(theirs);
    ASSERT_TRUE(reference.ok()) << reference.error().Message();
    ASSERT_EQ(reference->Width(), frame->Width());
    ASSERT_EQ(reference->Height(), frame->Height());
    // The ImageMagick "-fuzz 2%" threshold: differences up to 5 levels count
    // as equal.
    int differing = 0, interior = 0, worst = 0, worst_x = 0, worst_y = 0;
    int close_by = 0;     // differing by less than a quarter of the range
    Frame diff = *frame;  // differing pixels marked, for a look when this fails
    for (int y = 0; y < frame->Height(); y++) {
      for (int x = 0; x < frame->Width(); x++) {
        int d = PixelDiff(At(*frame, x, y), At(*reference, x, y));
        uint8_t* mark =
            diff.pixels.pix.data() + static_cast<size_t>(y) * diff.pixels.stride + 4 * x;
        if (d <= 5) {
          mark[3] = 40;
          continue;
        }
        mark[0] = 255;
        mark[1] = mark[2] = 0;
        mark[3] = 255;
        differing++;
        if (d < 64) close_by++;
        if (d > worst) {
          worst = d;
          worst_x = x;
          worst_y = y;
        }
        if (!EdgeIn(*frame, x, y) && !EdgeIn(*reference, x, y)) interior++;
      }
    }
    ASSERT_TRUE(WritePng((out / (std::string(name) + "_diff.png")).string(), diff).ok());
    RecordProperty(std::string(name) + "_differing", differing);
    EXPECT_EQ(interior, 0) << differing << " differing pixels, worst " << worst << " at " << worst_x
                           << "," << worst_y << "; see " << out;
    // Both anti-alias analytically but flatten curves differently (a quarter
    // pixel here, finer in rsvg), so curved edges differ by up to ~64 levels;
    // dash ends on curves may move by part of a pixel. Straight edges agree.
    EXPECT_LE(differing, frame->Width() * frame->Height() * 3 / 100)
        << "worst " << worst << " at " << worst_x << "," << worst_y << "; see " << out;
    EXPECT_GE(close_by * 10, differing * 9) << "see " << out;
  }
  if (HasFailure()) dir.Keep();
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
