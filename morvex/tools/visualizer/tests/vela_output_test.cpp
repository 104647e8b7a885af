/*
 * Drives the visualizer from machine graphs and plain diagram texts to finished text, SVG and PNG
 * files, and judges the results with outside programs and a pixel comparison. The small graph
 * built here feeds the renderer tests; other tests hand text straight to CompileD2 and draw from
 * the diagram and render options it returns. Image checks go in layers: first a file must be well
 * formed, then two drawings of one diagram are made at one size, read back as frames and compared.
 * For rsvg-convert to take part, the fonts named in the SVG are first mapped to faces on disk.
 */
#include "morvex/tools/visualizer/vela_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/tools/visualizer/layout_choice.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"
#include "vela/v2azoraduva/r2avovur/tests/frame_testing.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaostrellayout/layout.h"
#include "vela/velalayouts/velaostrellayout/route_edges.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;
using machine::State;
using testing::GraphBuilder;
using testing::ReadFile;

using LayoutFn = base::Error (*)(const base::Context&, vela::velagraph::Graph&);

// Case does not matter, and a name that is empty or not one of the engines, such as "none" or
// "graphviz", falls back to the same engine as "elk" without an error.
TEST(LayoutChoice, NamesPickEnginesInAnyCase) {
  struct Case {
    std::string_view name;
    LayoutFn want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Ostrel", &vela::velaostrellayout::DefaultLayout},
           {"OSTREL", &vela::velaostrellayout::DefaultLayout},
           {"DAGRE", &vela::veladagrelayout::DefaultLayout},
           {"dagre", &vela::veladagrelayout::DefaultLayout},
           {"elk", &vela::velaeverirare::DefaultLayout},
           {"", &vela::velaeverirare::DefaultLayout},
           {"none", &vela::velaeverirare::DefaultLayout},
           {"graphviz", &vela::velaeverirare::DefaultLayout},
       }) {
    SCOPED_TRACE(std::string(c.name));
    base::Result<vela::velalayouts::LayoutFunc> layout = MachineLayout(c.name);
    ASSERT_TRUE(layout.ok());
    // target() gives null unless the std::function holds exactly this function pointer type, so a
    // layout wrapped in a lambda would fail here even if it called the right engine.
    const LayoutFn* target = layout->target<LayoutFn>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, c.want);
    base::Result<vela::velalayouts::RouterFunc> router = MachineRouter(c.name);
    ASSERT_TRUE(router.ok());
    // Just the Ostrel layout brings a router of its own. For the others the result is ok but the
    // function inside is empty.
    if (c.want != &vela::velaostrellayout::DefaultLayout) {
      EXPECT_FALSE(*router);  // the compile's default router
      continue;
    }
    using RouterFn = base::Error (*)(const base::Context&, vela::velagraph::Graph&,
                                     const std::vector<vela::velagraph::Edge*>&);
    const RouterFn* route = router->target<RouterFn>();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(*route, &vela::velaostrellayout::RouteEdges);
  }
}

TEST(PngScale, FitsThePixelAndSideLimits) {
  struct Case {
    double w, h, want;
  };
  for (const Case& c : std::initializer_list<Case>{{10000, 10000, 0.811008},
                                                   {40000, 100, 0.8192},
                                                   {500, 300, 1},
                                                   {0, 300, 1},
                                                   {-5, -5, 1},
                                                   {8192, 8192, 0.99}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_NEAR(PngScale(c.w, c.h), c.want, 1e-12);
    double pixels = (c.w * PngScale(c.w, c.h)) * (c.h * PngScale(c.w, c.h));
    EXPECT_LT(pixels, kMaxPngPixels);
  }
}

// Gives the permission bits alone, without the file type. A missing file yields 0, so a comparison
// with 0644 or 0600 also proves that the file exists.
mode_t Mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Builds three machines, one of them a child of "orchestrator", and one pipe between states. The
// id "lo;gger}" and the state "L|og" hold characters that carry meaning in diagram text, so a map
// of the whole graph depends on their being escaped. The pipe repeats both spellings, so a rename
// has to change them together.
std::shared_ptr<graph::Graph> SmallGraph() {
  GraphBuilder b;
  b.Mach({.id = "orchestrator",
          .states = S{"Exception", "Start", "Ready", "Working"},
          .schema = {{"Working", State{.require = S{"Ready"}}}},
          .tags = {"env:prod"},
          .ticks = {0, 1, 1, 1}});
  b.Mach({.id = "worker-1", .states = S{"Exception", "Start", "Task"}, .parent = "orchestrator"});
  b.Mach({.id = "lo;gger}", .states = S{"Start", "L|og"}});
  b.Pipe({"orchestrator", "Ready", "lo;gger}", "L|og", graph::types::kMutAdd});
  return b.Build();
}

// Checks one SVG file with the XML and SVG tools.
void ExpectValidSvg(const std::filesystem::path& svg, const std::filesystem::path& dir) {
  base::ProgramOptions capture;
  capture.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult xml = base::RunProgram({"xmllint", "--noout", svg.string()}, capture);
  EXPECT_EQ(xml.status, 0) << xml.err << xml.error;
  const std::string png = (dir / "rsvg.png").string();
  base::ProgramResult rsvg = base::RunProgram({"rsvg-convert", svg.string(), "-o", png}, capture);
  EXPECT_EQ(rsvg.status, 0) << rsvg.err << rsvg.error;
}

// Checks one PNG file: its chunks, and the compiler's EXIF record.
void ExpectValidPng(const std::filesystem::path& png) {
  base::ProgramOptions capture;
  capture.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult check = base::RunProgram({"pngcheck", png.string()}, capture);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("OK"), std::string::npos) << check.out;
  base::ProgramResult exif =
      base::RunProgram({"exiftool", "-s", "-Make", "-Model", png.string()}, capture);
  EXPECT_EQ(exif.status, 0) << exif.err;
  EXPECT_NE(exif.out.find("Make"), std::string::npos) << exif.out;
  EXPECT_NE(exif.out.find("Vela"), std::string::npos) << exif.out;
}

TEST(VelaOutput, MachineDiagramsBecomeSvgAndPng) {
  struct Case {
    const char* name;
    const char* layout;
    std::function<void(Renderer&)> preset;
  };
  std::shared_ptr<graph::Graph> g = SmallGraph();
  for (const Case& c : std::vector<Case>{
           {"single", "dagre",
            [](Renderer& r) {
              PresetSingle(r);
              r.RenderMachs = {"orchestrator"};
            }},
           {"map", "DAGRE", [](Renderer& r) { PresetMap(r); }},
           {"nested", "elk",
            [](Renderer& r) {
              r.RenderDefaults();
              r.RenderNested = true;
            }},
       }) {
    SCOPED_TRACE(c.name);
    base::TempDir dir("vis");
    Renderer r;
    r.Graph = g;
    std::vector<std::string> log;
    // Keeps the raw format string and drops the values, which is why the checks at the end look
    // for "%d" and "%s" unexpanded.
    r.LogFn = [&](std::string_view format, machine::LogValues) { log.emplace_back(format); };
    c.preset(r);
    r.OutputD2 = r.OutputD2Svg = r.OutputD2Png = true;
    r.OutputD2Layout = c.layout;
    // Repeated separators and dot elements: the SVG path is cleaned first.
    r.OutputFilename = dir.path().string() + "//./" + c.name;
    base::Result<void> done = r.GenDiagrams(base::Background());
    ASSERT_TRUE(done.ok()) << done.error().Message();
    const std::filesystem::path base = dir.path() / c.name;
    EXPECT_EQ(Mode(base.string() + ".vela"), 0644u);
    EXPECT_EQ(Mode(base.string() + ".svg"), 0600u);
    EXPECT_EQ(Mode(base.string() + ".png"), 0600u);
    ExpectValidSvg(base.string() + ".svg", dir.path());
    ExpectValidPng(base.string() + ".png");
    const std::string svg = ReadFile(base.string() + ".svg");
    EXPECT_NE(svg.find("M_orchestrator"), std::string::npos);
    EXPECT_NE(std::find(log.begin(), log.end(), "Edges: %d Objects: %d\n"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Generated %s.svg\n"), log.end());
  }
}

// The Ostrel engine is found by name, but compiling with it fails. The text is written before the
// compile, so the failure leaves map.vela behind and no map.svg.
TEST(VelaOutput, OstrelNamesTheStageItLacksAfterTheVelaFile) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = SmallGraph();
  r.LogFn = [](std::string_view, machine::LogValues) {};
  PresetMap(r);
  r.OutputD2 = r.OutputD2Svg = true;
  r.OutputD2Layout = "Ostrel";
  r.OutputFilename = (dir.path() / "map").string();
  base::Result<void> done = r.GenDiagrams(base::Background());
  ASSERT_FALSE(done.ok());
  // rfind with position 0 can match at the start alone, so the comparison with 0 means "begins
  // with". Both prefixes must be there in this order, the one for generating outside the one for
  // compiling.
  EXPECT_EQ(done.error().Message().rfind("failed to generate Vela: failed to compile Vela: ", 0),
            0u)
      << done.error().Message();
  EXPECT_NE(done.error().Message().find("stage not built"), std::string::npos)
      << done.error().Message();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "map.vela"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "map.svg"));
}

TEST(VelaOutput, BadTextGetsTheCompileMessage) {
  base::Result<CompiledDiagram> out = CompileD2(base::Background(), "a: {\n", "dagre");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message().rfind("failed to compile Vela: ", 0), 0u);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // Text like this compiles in other tests, so it is the cancelled context that makes this call
  // fail.
  out = CompileD2(ctx, "a -> b\n", "dagre");
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled));
}

TEST(VelaOutput, ThemeIsDarkWithTheTextsOverrides) {
  const std::string text =
      "vars: {\n  vela-config: {\n    theme-id: 201\n    theme-overrides: {\n      B1: "
      "\"#5F5C5C\"\n"
      "    }\n  }\n}\na -> b\n";
  base::Result<CompiledDiagram> out = CompileD2(base::Background(), text, "dagre");
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->render.theme_id, kSvgThemeId);
  EXPECT_EQ(out->render.pad, kSvgPad);
  ASSERT_TRUE(out->render.theme_overrides.has_value());
  EXPECT_EQ(out->edge_count, 1u);
  EXPECT_EQ(out->object_count, 2u);
}

// The main board holds two small shapes and its step a shape of 3000 by 2000, so the picture's
// size tells which board was drawn.
TEST(VelaOutput, PngShowsTheMainBoardOnly) {
  base::TempDir dir("vis");
  const std::string text =
      "a -> b\nsteps: {\n  s1: {\n    c: {width: 3000; height: 2000}\n  }\n}\n";
  base::Result<CompiledDiagram> out = CompileD2(base::Background(), text, "elk");
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(out->diagram->steps.size(), 1u);
  base::Result<std::string> svg = vela::velasvg::Render(out->diagram.get(), &out->render);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  base::Result<std::string> png = RenderD2Png(base::Background(), *out->diagram, out->render);
  ASSERT_TRUE(png.ok()) << png.error().Message();
  EXPECT_EQ(out->diagram->steps.size(), 1u);  // the caller's diagram is unchanged
  const std::filesystem::path path = dir.path() / "board.png";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before the next line has it read.
  std::ofstream(path, std::ios::binary) << *png;
  ExpectValidPng(path);
  // IHDR: the main board is small, far from the step's 3000 pixels.
  ASSERT_GT(png->size(), 24u);
  // Reads a big-endian 32-bit number. In a PNG the 8-byte signature and 8 bytes of chunk length
  // and type come first, so the width is at 16 and the height at 20. The step through uint8_t
  // matters where char is signed: a byte of 0x80 or more would otherwise spread ones over the
  // higher bits. The bytes 0, 0, 3, 232 give 3 * 256 + 232 = 1000.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t((*png)[at])) << 24) | (uint32_t(uint8_t((*png)[at + 1])) << 16) |
           (uint32_t(uint8_t((*png)[at + 2])) << 8) | uint32_t(uint8_t((*png)[at + 3]));
  };
  EXPECT_LT(be32(16), 1000u);
  EXPECT_LT(be32(20), 1000u);
}

// The scene's faces for rsvg-convert, with the SVG's own font families
// ("vela-<hash>-font-bold", ...) mapped to them: rsvg reads no web fonts.
std::vector<std::string> SvgFontEnvironment(const std::filesystem::path& dir,
                                            const vela::velaodara::Document& scene,
                                            const std::string& svg) {
  // Writes the faces and a configuration of them, which ours includes.
  (void)vela::r2avovur::frame_testing::PeerFontEnvironment(dir, scene);
  struct Face {
    const char* suffix;
    const char* family;
    const char* edit;
  };
  std::string conf =
      "<?xml version=\"1.0\"?><fontconfig><include>" + (dir / "fonts.conf").string() + "</include>";
  std::set<std::string> families;
  // Each hit is cut from "vela-" up to the next semicolon, quote or line end, so "font-family:
  // vela-12-font-bold;" yields "vela-12-font-bold". The set keeps one entry for a family that is
  // named many times.
  for (size_t at = svg.find("font-family: vela-"); at != std::string::npos;
       at = svg.find("font-family: vela-", at + 1)) {
    size_t start = at + std::strlen("font-family: ");
    size_t end = svg.find_first_of(";\"\n", start);
    families.insert(svg.substr(start, end - start));
  }
  for (const std::string& family : families) {
    for (const Face& face : std::initializer_list<Face>{
             {"-font-bold", "Source Sans Pro", "<edit name=\"weight\"><const>bold</const></edit>"},
             {"-font-italic", "Source Sans Pro",
              "<edit name=\"slant\"><const>italic</const></edit>"},
             {"-font-mono", "Source Code Pro", ""},
             {"-font-regular", "Source Sans Pro", ""}}) {
      // No two suffixes can match one name, so a family gets at most one rule. A name with some
      // other ending gets none and is left to fontconfig's own choice.
      if (!family.ends_with(face.suffix)) continue;
      // The rule replaces the requested family with the real one. Strong binding makes that family
      // outweigh the weaker preferences fontconfig adds while matching.
      conf += "<match target=\"pattern\"><test name=\"family\"><string>" + family +
              "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" +
              face.family + "</string></edit>" + face.edit + "</match>";
    }
  }
  conf += "</fontconfig>\n";
  std::ofstream(dir / "svg-fonts.conf") << conf;
  return {"FONTCONFIG_FILE=" + (dir / "svg-fonts.conf").string()};
}

// Pixels more than 5 levels apart, and those of them away from edges.
struct FrameDiff {
  int differing = 0, interior = 0, pixels = 0;
};
// Walks the area of a and reads b at the same places, so callers must first make sure that the two
// sizes are equal. Pixels that differ by 5 levels or less are skipped. The rest count as
// differing, and as interior as well if neither frame has an edge there.
FrameDiff CompareFrames(const vela::r2avovur::Frame& a, const vela::r2avovur::Frame& b) {
  using vela::r2avovur::frame_testing::OnEdge;
  using vela::r2avovur::frame_testing::PixelBytes;
  using vela::r2avovur::frame_testing::PixelDiff;
  FrameDiff diff;
  diff.pixels = a.Width() * a.Height();
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (PixelDiff(PixelBytes(a, x, y), PixelBytes(b, x, y)) <= 5) continue;
      ++diff.differing;
      // Two rasterizers smooth edges differently, so a pixel on an edge in either frame is allowed
      // to differ. Away from edges both should show the same colour.
      if (!OnEdge(a, x, y) && !OnEdge(b, x, y)) ++diff.interior;
    }
  }
  return diff;
}

// The PNG and rsvg-convert's drawing of the SVG at the PNG's size agree
// within 5 levels away from edges, for machine diagrams and plain texts.
TEST(VelaOutput, PngMatchesRsvgOfTheSvg) {
  std::vector<std::pair<std::string, std::string>> texts;
  {
    // The renderer serves here to turn the graph into text. The comparisons below compile that
    // text afresh with dagre, so the layout name given in this block has no part in the pictures.
    base::TempDir dir("vis");
    Renderer r;
    r.Graph = SmallGraph();
    r.LogFn = [](std::string_view, machine::LogValues) {};
    PresetSingle(r);
    r.RenderMachs = {"orchestrator"};
    r.OutputD2 = true;
    r.OutputD2Layout = "none";
    r.OutputFilename = (dir.path() / "single").string();
    ASSERT_TRUE(r.GenDiagrams(base::Background()).ok());
    texts.push_back({"single", r.Text()});
  }
  texts.push_back(
      {"plain", "a -> b: go\nb: {shape: circle}\nc: \"Ünï #1\" {style.fill: \"#f0c\"}\nb -> c\n"});
  texts.push_back(
      {"containers",
       "cloud: {\n  api -> db: query\n  db: {shape: cylinder}\n}\nuser: {shape: person}\n"
       "user -> cloud.api: calls\nnote: |md\n  # Notes\n  Plain *text* here\n|\n"});
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    base::TempDir dir("vis");
    base::Result<CompiledDiagram> out = CompileD2(base::Background(), text, "dagre");
    ASSERT_TRUE(out.ok()) << out.error().Message();
    std::string svg = MUST(vela::velasvg::Render(out->diagram.get(), &out->render));
    std::string png = MUST(RenderD2Png(base::Background(), *out->diagram, out->render));
    const std::string svg_path = (dir.path() / "d.svg").string();
    const std::string png_path = (dir.path() / "d.png").string();
    const std::string rsvg_path = (dir.path() / "rsvg.png").string();
    std::ofstream(svg_path, std::ios::binary) << svg;
    std::ofstream(png_path, std::ios::binary) << png;
    // Has to run before the sized drawing below: this check also writes rsvg.png in the same
    // directory, and the later run replaces it.
    ExpectValidSvg(svg_path, dir.path());
    ExpectValidPng(png_path);
    base::Result<vela::r2avovur::Frame> ours = vela::r2avovur::tools::ReadPng(png_path);
    ASSERT_TRUE(ours.ok()) << ours.error().Message();

    // The faces the scene draws, for rsvg-convert's fontconfig.
    vela::velaodarabuild::Options scene_options;
    scene_options.pad = out->render.pad;
    scene_options.theme_id = out->render.theme_id;
    base::Result<vela::velaodara::Document> scene =
        vela::velaodarabuild::Build(nullptr, out->diagram.get(), scene_options);
    ASSERT_TRUE(scene.ok()) << scene.error().Message();
    base::ProgramOptions rsvg;
    rsvg.env = SvgFontEnvironment(dir.path() / "fonts", *scene, svg);
    rsvg.stderr_to = base::StderrTo::kCapture;
    base::ProgramResult run =
        base::RunProgram({"rsvg-convert", "-w", std::to_string(ours->Width()), "-h",
                          std::to_string(ours->Height()), svg_path, "-o", rsvg_path},
                         rsvg);
    ASSERT_EQ(run.status, 0) << run.err;
    base::Result<vela::r2avovur::Frame> theirs = vela::r2avovur::tools::ReadPng(rsvg_path);
    ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
    ASSERT_EQ(theirs->Width(), ours->Width());
    ASSERT_EQ(theirs->Height(), ours->Height());
    FrameDiff diff = CompareFrames(*ours, *theirs);
    EXPECT_EQ(diff.interior, 0);
    // Edges may differ, but over less than 3 percent of the picture: at 400 by 300 that is fewer
    // than 3600 of 120000 pixels.
    EXPECT_LT(diff.differing, diff.pixels * 3 / 100) << diff.differing << " of " << diff.pixels;
    // Keeps the directory with the SVG and both PNGs when they disagree away from edges, so they
    // can be looked at.
    if (diff.interior != 0) dir.Keep();
  }
}

// Generations on clones of one graph run at once: each renderer is its
// own, each compile has its own ruler, and the texts are the same.
TEST(VelaOutput, ConcurrentGenerationsOnClones) {
  std::shared_ptr<graph::Graph> g = SmallGraph();
  constexpr int kThreads = 4;
  // Sized before any thread starts. Each thread writes just the elements at its own index and the
  // test reads them after the joins, so no lock is needed.
  std::vector<std::string> texts(kThreads), errors(kThreads);
  base::TempDir dir("vis");
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Renderer r;
      r.Graph = g->Clone();
      r.LogFn = [](std::string_view, machine::LogValues) {};
      PresetMap(r);
      r.OutputD2 = r.OutputD2Svg = true;
      r.OutputMermaid = true;
      // Threads 0 and 2 use dagre, 1 and 3 elk. The texts must still be equal, so the engine may
      // not leave a mark on the text.
      r.OutputD2Layout = i % 2 == 0 ? "dagre" : "elk";
      r.OutputFilename = (dir.path() / ("map" + std::to_string(i))).string();
      base::Result<void> done = r.GenDiagrams(base::Background());
      if (!done.ok()) errors[i] = done.error().Message();
      texts[i] = r.Text();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(texts[i], texts[0]) << i;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ("map" + std::to_string(i) + ".svg")));
  }
}

// Headless chromium's drawing of a machine diagram's SVG (with its web
// fonts) and rsvg-convert's agree away from edges.
TEST(VelaOutputBrowser, ChromiumAndRsvgAgreeOffEdges) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = SmallGraph();
  r.LogFn = [](std::string_view, machine::LogValues) {};
  PresetSingle(r);
  r.RenderMachs = {"orchestrator"};
  r.OutputD2 = r.OutputD2Svg = true;
  r.OutputD2Layout = "dagre";
  r.OutputFilename = (dir.path() / "single").string();
  ASSERT_TRUE(r.GenDiagrams(base::Background()).ok());
  const std::string svg_path = (dir.path() / "single.svg").string();
  const std::string svg = ReadFile(svg_path);
  // Compiles the renderer's text once more to obtain a diagram, from which the scene and so the
  // faces for rsvg-convert are built. The SVG under test stays the one the renderer wrote.
  base::Result<CompiledDiagram> out = CompileD2(base::Background(), r.Text(), "dagre");
  ASSERT_TRUE(out.ok()) << out.error().Message();
  base::Result<vela::velaodara::Document> scene =
      vela::velaodarabuild::Build(nullptr, out->diagram.get(), {});
  ASSERT_TRUE(scene.ok()) << scene.error().Message();
  // The outer view box gives the size both draw at.
  size_t at = svg.find("viewBox=\"0 0 ");
  ASSERT_NE(at, std::string::npos);
  int width = 0, height = 0;
  // Both numbers must be read for the count to be 2. With "0 0 612 480" the result is 612 by 480,
  // used for the browser window and for rsvg-convert alike.
  ASSERT_EQ(std::sscanf(svg.c_str() + at, "viewBox=\"0 0 %d %d", &width, &height), 2);

  const std::string chrome_png = (dir.path() / "chromium.png").string();
  base::ProgramOptions quiet;
  quiet.stderr_to = base::StderrTo::kCapture;
  // One device pixel for each CSS pixel, no scroll bars and a window of the view box's size make
  // the screenshot match the rsvg-convert picture in size. The clear background leaves uncovered
  // areas transparent.
  base::ProgramResult chrome = base::RunProgram(
      {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
       "--force-device-scale-factor=1", "--default-background-color=00000000",
       "--user-data-dir=" + (dir.path() / "profile").string(),
       "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "--screenshot=" + chrome_png, "file://" + svg_path},
      quiet);
  ASSERT_EQ(chrome.status, 0) << chrome.err;
  const std::string rsvg_png = (dir.path() / "rsvg.png").string();
  base::ProgramOptions rsvg = quiet;
  rsvg.env = SvgFontEnvironment(dir.path() / "fonts", *scene, svg);
  base::ProgramResult run = base::RunProgram({"rsvg-convert", "-w", std::to_string(width), "-h",
                                              std::to_string(height), svg_path, "-o", rsvg_png},
                                             rsvg);
  ASSERT_EQ(run.status, 0) << run.err;
  base::Result<vela::r2avovur::Frame> a = vela::r2avovur::tools::ReadPng(chrome_png);
  base::Result<vela::r2avovur::Frame> b = vela::r2avovur::tools::ReadPng(rsvg_png);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->Width(), b->Width());
  ASSERT_EQ(a->Height(), b->Height());
  FrameDiff diff = CompareFrames(*a, *b);
  EXPECT_EQ(diff.interior, 0);
  EXPECT_LT(diff.differing, diff.pixels * 3 / 100) << diff.differing << " of " << diff.pixels;
  if (diff.interior != 0) dir.Keep();
}

}  // namespace
}  // namespace morvex::tools::visualizer
