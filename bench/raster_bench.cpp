// Rasterising a typical diagram-sized scene: a 2048 x 2048 frame with
// 10,000 filled and stroked paths, reported as frames/s and Mpixel/s, beside
// a memset of the canvas (the bandwidth floor) and rsvg-convert rendering
// the same scene written as SVG (process start, parsing and PNG encoding
// included, so our render is also measured with its PNG encoding).
//
// The effect scenes (2048 x 2048) pair BM_Render* (render plus PNG) with
// BM_Rsvg* (rsvg-convert on the same SVG, as a child): 2,000 gradient
// shapes; 300 blurred groups (sigma 2-20) and 100 shadows; 1,000 clipped
// groups (half even-odd), 300 masked groups and opacity and blend groups.
// Each reports the peak resident set of one run as a child process
// ("maxrss_MB": ours is this program run again for one render, started
// like rsvg-convert through RunProgram's peak probe, so the figure is the
// child's own and not this process's size) and ours also the planned
// offscreen peak.
// BM_RenderImages / BM_RsvgImages: 200 rotated and scaled PNGs (render
// plus PNG against rsvg-convert on the same SVG with data-URL images, peak
// memory of each as a child). BM_DrawImageNative draws an opaque 4096^2
// RGBA bitmap pixel for pixel beside BM_MemcpyImage copying its bytes.
// BM_RenderGlyphs / BM_RsvgGlyphs: 20,000 DejaVu Sans glyphs in underlined
// runs, rsvg-convert drawing the same text through a private fontconfig
// file that knows only DejaVu. BM_SessionRepeatRender renders a 100-asset
// document again through a session; beside an uncontended mutex lock and
// unlock it reports the session's cost per asset in that render
// ("session_over_mutex", the ratio the session is held to) and the whole
// render's cost per asset ("render_over_mutex": drawing included).
// BM_BlurSigma/N reports the cost per output pixel of the box passes of a
// blur of deviation N.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/v2azoraduva/r2avovur/image_primitive.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/session.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

namespace {

using namespace vela;
using namespace vela::velaodara;

// Benchmarks here render generated scenes and set the cost beside rsvg-convert and plain memory
// operations. Shared scenes are built on first use and kept in function-local statics, so a render
// benchmark and its rsvg-convert counterpart work from one document: ours takes it directly, the
// other takes it as SVG written to the temp directory. The effect benchmarks run through
// RenderEffects and RsvgEffects, and the name given to them serves as file stem and as the key a
// child process uses to find the scene. That child is this same program, so main must recognise
// its arguments before the benchmark library parses them, and a name missing from EffectSceneNamed
// makes the memory figure -1.
constexpr int kSide = 2048;
constexpr int kPaths = 10000;

// The fixed seed gives the same paths in each run of one build. The standard fixes the numbers
// mt19937 yields but not how the distributions use them, so another standard library may give
// another scene. Adding or reordering a draw changes the shapes that follow it, and with them the
// figures.
r2avovur::tools::Scene MakeScene() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(0, kSide), size(12, 60), unit(0, 1);
  // The channels are drawn as int and narrowed afterwards, because uniform_int_distribution is not
  // defined for 8-bit types. The range 0 to 255 makes the narrowing lossless.
  std::uniform_int_distribution<int> channel(0, 255);
  NodePtr root = NewNode();
  for (int i = 0; i < kPaths; i++) {
    // Positions cover the full frame and sizes go up to 60, so shapes near the right and bottom
    // edges run past it. With x = 2040 and w = 60 the first curve control point lies at x = 2112,
    // beyond 2048, so the scene also exercises clipping to the canvas.
    double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    Path path;
    // With x = y = 100, w = 40 and h = 20 the outline starts at (100, 100), runs to (140, 102),
    // curves to (120, 120), goes on to (96, 114) and closes. Each path thus has straight edges,
    // one cubic and corners for the joins.
    path.commands = {
        MoveTo({x, y}), LineTo({x + w, y + h * 0.1}),
        CubicTo({x + w * 1.2, y + h * 0.5}, {x + w * 0.8, y + h}, {x + w * 0.5, y + h}),
        LineTo({x - w * 0.1, y + h * 0.7}), ClosePath()};
    path.fill = SolidPaint{{static_cast<uint8_t>(channel(rng)), static_cast<uint8_t>(channel(rng)),
                            static_cast<uint8_t>(channel(rng)), 255}};
    auto stroke = std::make_shared<Stroke>();
    stroke->paint = SolidPaint{{20, 20, 20, 255}};
    // Widths fall between 1 and 3 units, and the join cycles through the enum values 0, 1 and 2,
    // so path 4 gets value 1. The cast on the next line relies on LineJoin having those three
    // values.
    stroke->width = 1 + 2 * unit(rng);
    stroke->join = static_cast<LineJoin>(i % 3);
    path.stroke = stroke;
    root->children.push_back(NewNode(std::move(path)));
  }
  r2avovur::tools::Scene scene;
  scene.document = NewDocument({0, 0, kSide, kSide}, root);
  scene.background = Color{255, 255, 255, 255};
  return scene;
}

// The scene is built on the first call and lives until the program exits, so references to it stay
// valid. Callers fetch it before their timed loop, which keeps the cost of building 10,000 paths
// out of the figures.
const r2avovur::tools::Scene& SharedScene() {
  static const r2avovur::tools::Scene scene = MakeScene();
  return scene;
}

// Report counts kSide x kSide pixels for each frame, which holds only at one pixel per document
// unit. Changing the scale here without changing Report would make Mpixel/s wrong.
r2avovur::FrameOptions Options() {
  r2avovur::FrameOptions o = r2avovur::VisualizerOptions(*SharedScene().document);
  o.scale = 1;
  return o;
}

// Call this after the timed loop, when iterations() holds the final count. kIsRate divides the
// value by the elapsed time: a frame is 4.194304 Mpixel, so 10 frames in one second read as 10
// frames/s and about 41.9 Mpixel/s.
void Report(benchmark::State& state) {
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

void BM_RenderFrame(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::Render(base::Background(), *scene.document, options);
    if (!frame.ok()) state.SkipWithError(frame.error().Message().c_str());
    benchmark::DoNotOptimize(frame);
  }
  Report(state);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The workspace is declared outside the loop and handed to each render, so it carries over from
// frame to frame. That is the one difference from BM_RenderFrame, and the gap between the two
// results is what the reuse is worth.
void BM_RenderFrameWithWorkspace(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  r2avovur::RenderWorkspace workspace;
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::RenderWith(base::Background(), *scene.document, &workspace, options);
    if (!frame.ok()) state.SkipWithError(frame.error().Message().c_str());
    benchmark::DoNotOptimize(frame);
  }
  Report(state);
}
BENCHMARK(BM_RenderFrameWithWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFrameToPng(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  std::string path = (std::filesystem::temp_directory_path() / "raster_bench_ours.png").string();
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::Render(base::Background(), *scene.document, options);
    // The order of the test matters: the frame is dereferenced only once it is known to be ok.
    // Encoding and writing the file are inside the timed loop, and each iteration overwrites the
    // same path.
    if (!frame.ok() || !r2avovur::tools::WritePng(path, *frame).ok()) {
      state.SkipWithError("render or png failed");
    }
  }
  Report(state);
}
BENCHMARK(BM_RenderFrameToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemsetCanvas(benchmark::State& state) {
  // 2048 x 2048 x 4 bytes is 16,777,216, one RGBA frame. Filling exactly that much per iteration
  // lets Report's Mpixel/s be read directly against the render benchmarks.
  std::vector<uint8_t> canvas(static_cast<size_t>(kSide) * kSide * 4);
  for (auto _ : state) {
    std::memset(canvas.data(), 0xff, canvas.size());
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_MemsetCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgConvert(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string svg = (dir / "raster_bench.svg").string();
  std::string png = (dir / "raster_bench_rsvg.png").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Naming it
  // would leave it open during the loop, and rsvg-convert could then read a file whose tail is
  // still in the buffer.
  std::ofstream(svg) << r2avovur::tools::SceneToSvg(SharedScene());
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({"rsvg-convert", svg, "-o", png});
    // The error text can be empty on a failed run, hence the fallback message. Leaving the loop at
    // once avoids starting a failing program again for each remaining iteration.
    if (run.status != 0) {
      state.SkipWithError(run.error.empty() ? "rsvg-convert failed" : run.error.c_str());
      break;
    }
  }
  Report(state);
}
// Real time is essential for this comparison: the work happens in a child process, and the CPU
// time of the benchmark's own thread would show little more than the wait for it.
BENCHMARK(BM_RsvgConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Effect scenes ----

Color RandomColor(std::mt19937& rng, uint8_t alpha = 255) {
  // Items in a braced list are evaluated left to right, so red, green and blue take their draws in
  // a fixed order. Alpha is a parameter and uses no draw, so changing it leaves the later random
  // values alone.
  std::uniform_int_distribution<int> c(0, 255);
  return {static_cast<uint8_t>(c(rng)), static_cast<uint8_t>(c(rng)), static_cast<uint8_t>(c(rng)),
          alpha};
}

// Three opaque stops use nine draws from the generator. The offsets rise from 0 to 1, so the
// colours beyond either end come from the gradient's spread method.
std::vector<GradientStop> RandomStops(std::mt19937& rng) {
  return {{0, RandomColor(rng)}, {0.5, RandomColor(rng)}, {1, RandomColor(rng)}};
}

// The angle advances by 4 pi / 5, or 144 degrees, so the outline visits every second tip and
// crosses itself. For radius 10 around the origin the first points are (0, -10) and about (5.88,
// 8.09). The centre is wound twice: a nonzero rule fills it and an even-odd rule leaves a hole,
// which is what makes the fill rule matter in ClipMaskScene.
Path Star(double x, double y, double r) {
  Path p;
  for (int i = 0; i < 5; i++) {
    double a = -kPi / 2 + i * 4 * kPi / 5;
    Point q{x + r * std::cos(a), y + r * std::sin(a)};
    p.commands.push_back(i == 0 ? MoveTo(q) : LineTo(q));
  }
  p.commands.push_back(ClosePath());
  return p;
}

// ImageScene and GlyphScene call this with an empty root and add children to that root afterwards.
// They depend on NodePtr being a shared handle, so that nodes added through their copy also appear
// in the document.
r2avovur::tools::Scene EffectScene(NodePtr root) {
  r2avovur::tools::Scene scene;
  scene.document = NewDocument({0, 0, kSide, kSide}, std::move(root));
  scene.background = Color{255, 255, 255, 255};
  return scene;
}

// The index picks each variant: odd shapes are linear and even ones radial, while i % 3 sets both
// the spread and the outline. Shape 5 is a horizontal linear gradient with spread value 2 on a
// rectangle; shape 6 is a radial one with spread value 0 on an ellipse. Since i % 3 == 0 selects
// the ellipses, they all have spread value 0, and the other two values occur on rectangles.
const r2avovur::tools::Scene& GradientScene() {
  static const r2avovur::tools::Scene scene = [] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(0, kSide), size(20, 120);
    NodePtr root = NewNode();
    for (int i = 0; i < 2000; i++) {
      double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
      auto spread = static_cast<SpreadMethod>(i % 3);
      Paint fill;
      if (i % 2) {
        // The gradient vector spans only half the box, so the rest of the shape is painted by the
        // spread method. It is horizontal when i % 4 is 1 and diagonal when it is 3. Units are
        // user space because x and y are document coordinates, not fractions of the shape's box.
        fill = LinearGradient{.start = {x, y},
                              .end = {x + w / 2, y + (i % 4 == 1 ? 0 : h / 2)},
                              .stops = RandomStops(rng),
                              .units = PaintUnits::kUnitsUserSpaceOnUse,
                              .spread = spread};
      } else {
        fill = RadialGradient{.center = {x + w / 2, y + h / 2},
                              .radius = w / 3,
                              .focal = {x + w / 2, y + h / 2},
                              .stops = RandomStops(rng),
                              .units = PaintUnits::kUnitsUserSpaceOnUse,
                              .spread = spread};
      }
      if (i % 3 == 0) {
        root->children.push_back(
            NewNode(Ellipse{.center = {x, y}, .radius_x = w / 2, .radius_y = h / 2, .fill = fill}));
      } else {
        root->children.push_back(NewNode(Rect{.box = {x, y, w, h}, .fill = fill}));
      }
    }
    return EffectScene(root);
  }();
  return scene;
}

// Each group holds a rectangle and an ellipse that overlaps its right edge, so the filter has to
// act on the two composited together. Groups 0 to 299 are blurred and 300 to 399 get a shadow.
// Positions stop at 1948 and sizes at 80, which keeps the rectangles within 2028, though ellipses
// and blurs can still reach past the frame.
const r2avovur::tools::Scene& BlurScene() {
  static const r2avovur::tools::Scene scene = [] {
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> pos(0, kSide - 100), size(20, 80), sigma(2, 20);
    NodePtr root = NewNode();
    for (int i = 0; i < 400; i++) {
      double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
      NodePtr group = NewNode();
      group->children.push_back(
          NewNode(Rect{.box = {x, y, w, h}, .fill = SolidPaint{RandomColor(rng)}}));
      group->children.push_back(NewNode(Ellipse{.center = {x + w, y + h / 2},
                                                .radius_x = w / 3,
                                                .radius_y = h / 3,
                                                .fill = SolidPaint{RandomColor(rng)}}));
      if (i < 300) {
        // The deviation is drawn only for blurred groups, so moving the limit of 300 also shifts
        // the random values of the groups after it. Both axes share one value, and odd groups blur
        // in linear RGB.
        double s = sigma(rng);
        group->SetFilters({GaussianBlur{.linear_rgb = i % 2 == 1, .sigma_x = s, .sigma_y = s}});
      } else {
        group->SetFilters({DropShadow{
            .offset_x = 4, .offset_y = 4, .sigma_x = 3, .sigma_y = 3, .color = {0, 0, 0, 140}}});
      }
      root->children.push_back(group);
    }
    return EffectScene(root);
  }();
  return scene;
}

// Three index ranges select the effect: 0 to 999 clip, 1000 to 1299 mask, and the last 200 use
// opacity with blending. Group 1001 gets a luminance mask, and group 1304 gets blend value 1304 %
// 6 = 2.
const r2avovur::tools::Scene& ClipMaskScene() {
  static const r2avovur::tools::Scene scene = [] {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> pos(0, kSide - 100), size(30, 90);
    NodePtr root = NewNode();
    for (int i = 0; i < 1500; i++) {
      double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
      NodePtr group = NewNode();
      group->children.push_back(
          NewNode(Rect{.box = {x, y, w, h},
                       .fill = LinearGradient{.start = {x, y},
                                              .end = {x + w, y},
                                              .stops = RandomStops(rng),
                                              .units = PaintUnits::kUnitsUserSpaceOnUse}}));
      group->children.push_back(NewNode(Ellipse{.center = {x + w / 2, y + h / 2},
                                                .radius_x = w / 2,
                                                .radius_y = h / 3,
                                                .fill = SolidPaint{RandomColor(rng)}}));
      if (i < 1000) {
        auto clip = std::make_shared<Clip>();
        // The radius is 0.6 of the shorter side, slightly more than half. For a 30 x 90 box it is
        // 18, so the side tips reach about 17 from the centre while the box ends at 15, and the
        // clip and the content cut each other.
        clip->path = Star(x + w / 2, y + h / 2, std::min(w, h) * 0.6);
        if (i % 2) clip->path.fill_rule = FillRule::kFillEvenOdd;
        group->SetClip(clip);
      } else if (i < 1300) {
        auto mask = std::make_shared<Mask>();
        // The mask shape is white with alpha 200. By SVG's definitions white has full luminance,
        // so both mask types come to the same coverage, about 78 percent, and differ in the way it
        // is worked out.
        mask->type = i % 2 ? MaskType::kMaskLuminance : MaskType::kMaskAlpha;
        mask->root = NewNode(Ellipse{.center = {x + w / 2, y + h / 2},
                                     .radius_x = w / 2,
                                     .radius_y = h / 2,
                                     .fill = SolidPaint{{255, 255, 255, 200}}});
        group->SetMask(mask);
      } else {
        // These groups have neither clip nor mask, so their cost comes from compositing the group
        // as a whole. The cast below relies on BlendMode having the values 0 to 5.
        group->opacity = 0.6;
        group->blend = static_cast<BlendMode>(i % 6);
      }
      root->children.push_back(group);
    }
    return EffectScene(root);
  }();
  return scene;
}

r2avovur::FrameOptions EffectOptions(const r2avovur::tools::Scene& scene) {
  r2avovur::FrameOptions o = r2avovur::tools::SceneOptions(scene);
  // The limit is 4 GiB. The int64_t is needed because shifting a plain int by 32 is undefined. The
  // planned peak, the timed renders and the child's render all take their options from here, so
  // their figures describe the same settings.
  o.max_offscreen_bytes = int64_t{1} << 32;
  return o;
}

// Renders the scene and writes its PNG; false on failure.
bool RenderToPng(const r2avovur::tools::Scene& scene, const std::string& png) {
  base::Result<r2avovur::Frame> frame =
      r2avovur::Render(base::Background(), *scene.document, EffectOptions(scene));
  return frame.ok() && r2avovur::tools::WritePng(png, *frame).ok();
}

// Runs this program again as "kRenderChild NAME PNG" (see main): one render
// plus PNG of the scene its benchmark names NAME, in a fresh process, so the
// peak resident set is that of building the scene and rendering it, not
// the benchmark process's heap. Max RSS in MB, or -1.
constexpr std::string_view kRenderChild = "--render-child";
double OurChildMaxRss(const char* name, const std::string& png) {
  // Resolved here: the measuring probe in between has its own /proc/self/exe.
  std::error_code failed;
  // The overload with an error code reports a failed lookup through it instead of throwing, and
  // the function then returns -1 like any other failed measurement.
  std::string self = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  if (failed) return -1;
  // The list has four entries, the argument count main tests for, with the flag second. Adding an
  // argument here means changing that test too, or the child would go on to run benchmarks.
  base::ProgramResult run =
      base::RunProgram({self, std::string(kRenderChild), name, png}, {.measure_peak_rss = true});
  // The probe reports KiB, so 204,800 becomes 200. A failed child yields -1 rather than 0, which
  // keeps it apart from a real figure.
  return run.status == 0 ? static_cast<double>(run.max_rss_kib) / 1024 : -1;
}

// The document is prepared once before the loop, to stop early on a scene that cannot be prepared
// and to read the planned peak. The loop does not use that result: RenderToPng starts from the
// document each time, so preparation is part of the measured cost. The name must be one that
// EffectSceneNamed knows.
void RenderEffects(benchmark::State& state, const r2avovur::tools::Scene& scene, const char* name) {
  std::string png =
      (std::filesystem::temp_directory_path() / (std::string(name) + ".png")).string();
  base::Result<r2avovur::PreparedDocument> prepared =
      r2avovur::PrepareDocument(base::Background(), scene.document.get(), EffectOptions(scene));
  if (!prepared.ok()) {
    state.SkipWithError(prepared.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    if (!RenderToPng(scene, png)) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.counters["planned_offscreen_MB"] =
      static_cast<double>(prepared->resources.peak_offscreen_bytes) / (1 << 20);
  // The child runs after the loop, so its start and its scene building do not enter the timings.
  // It writes to the same PNG path as the loop did.
  state.counters["maxrss_MB"] = OurChildMaxRss(name, png);
  Report(state);
}

// Blurs go to rsvg-convert as feGaussianBlur, its fast path: written as
// the renderer's box passes (feConvolveMatrix over frame-sized filter
// regions) the blur scene takes rsvg-convert many minutes.
// `env` holds "KEY=value" entries for rsvg-convert's environment.
void RsvgEffects(benchmark::State& state, const r2avovur::tools::Scene& scene, const char* name,
                 const std::vector<std::string>& env = {}) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string svg = (dir / (std::string(name) + ".svg")).string();
  std::string png = (dir / (std::string(name) + "_rsvg.png")).string();
  std::ofstream(svg) << r2avovur::tools::SceneToSvg(scene, r2avovur::tools::SvgBlur::kGaussian);
  double maxrss = 0;
  for (auto _ : state) {
    // The memory probe is part of each timed run here, whereas our side measures memory in a
    // separate run after its loop. BM_RsvgConvert starts the program without the probe.
    base::ProgramResult run =
        base::RunProgram({"rsvg-convert", svg, "-o", png}, {.env = env, .measure_peak_rss = true});
    // The counter keeps the largest peak of the runs, in MiB.
    maxrss = std::max(maxrss, static_cast<double>(run.max_rss_kib) / 1024);
    if (run.status != 0) {
      state.SkipWithError(run.error.empty() ? "rsvg-convert failed" : run.error.c_str());
      break;
    }
  }
  state.counters["maxrss_MB"] = maxrss;
  Report(state);
}

void BM_RenderGradients(benchmark::State& state) {
  RenderEffects(state, GradientScene(), "raster_gradients");
}
BENCHMARK(BM_RenderGradients)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RsvgGradients(benchmark::State& state) {
  RsvgEffects(state, GradientScene(), "raster_gradients");
}
BENCHMARK(BM_RsvgGradients)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RenderBlurs(benchmark::State& state) { RenderEffects(state, BlurScene(), "raster_blurs"); }
BENCHMARK(BM_RenderBlurs)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RsvgBlurs(benchmark::State& state) { RsvgEffects(state, BlurScene(), "raster_blurs"); }
BENCHMARK(BM_RsvgBlurs)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RenderClipsMasks(benchmark::State& state) {
  RenderEffects(state, ClipMaskScene(), "raster_clips");
}
BENCHMARK(BM_RenderClipsMasks)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RsvgClipsMasks(benchmark::State& state) {
  RsvgEffects(state, ClipMaskScene(), "raster_clips");
}
BENCHMARK(BM_RsvgClipsMasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 512 x 512 blurred square: the time per output pixel of all passes.
// ---- Images, glyphs and the session ----

// A w x h PNG of a smooth pattern that depends on `seed`.
RasterAsset BenchPng(int w, int h, int seed, bool opaque) {
  rasterimage::Bitmap bm =
      *rasterimage::Bitmap::Make(rasterimage::PixelFormat::kNRGBA, rasterimage::Rect{0, 0, w, h});
  for (int y = 0; y < h; y++) {
    uint8_t* row = bm.Row(y);
    for (int x = 0; x < w; x++) {
      // The sine keeps the value between 28 and 228, so the narrowing cannot wrap; the next line
      // does the same with a cosine. The third channel is a ramp that wraps at 256 on purpose of
      // its modulo, which gives the PNG some sharp edges.
      row[4 * x] = static_cast<uint8_t>(128 + 100 * std::sin((x + seed) / 9.0));
      row[4 * x + 1] = static_cast<uint8_t>(128 + 100 * std::cos((y + 3 * seed) / 7.0));
      row[4 * x + 2] = static_cast<uint8_t>((x + y + seed * 13) % 256);
      // Without the opaque flag alpha runs from 160 to 255, since 160 + 95 is the highest sum. For
      // x = 10, y = 20 and seed 1 it is 160 + 201 % 96 = 169.
      row[4 * x + 3] = opaque ? 255 : static_cast<uint8_t>(160 + (x * y + seed) % 96);
    }
  }
  std::string png = *rasterimage::EncodePng(bm);
  return RasterAsset{.mime_type = "image/png",
                     .data = {png.begin(), png.end()},
                     .pixel_width = w,
                     .pixel_height = h};
}

// The index seeds each PNG, so the 200 assets differ in content, and the even ones are opaque. The
// id is the only link between an image node and its asset, so both must use the same string.
const r2avovur::tools::Scene& ImageScene() {
  static const r2avovur::tools::Scene scene = [] {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> pos(100, kSide - 100), angle(0, 2 * kPi), scale(0.5, 2);
    NodePtr root = NewNode();
    r2avovur::tools::Scene out = EffectScene(root);
    for (int i = 0; i < 200; i++) {
      std::string id = "img" + std::to_string(i);
      out.document->assets[id] = BenchPng(96, 72, i, i % 2 == 0);
      // The image box is centred on the origin, so the matrix turns and scales the image about its
      // own middle before moving it. A corner is 60 units from the centre and up to 120 at scale
      // 2, while centres lie at least 100 from the edges, so only the larger images can cross the
      // frame.
      double a = angle(rng), k = scale(rng);
      NodePtr n = NewNode(Image{.asset = id, .box = {-48, -36, 96, 72}});
      n->SetTransform(Matrix{k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a),
                             pos(rng), pos(rng)});
      root->children.push_back(n);
    }
    return out;
  }();
  return scene;
}

void BM_RenderImages(benchmark::State& state) {
  RenderEffects(state, ImageScene(), "raster_images");
}
BENCHMARK(BM_RenderImages)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RsvgImages(benchmark::State& state) { RsvgEffects(state, ImageScene(), "raster_images"); }
BENCHMARK(BM_RsvgImages)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kNativeSide = 4096;

// One iteration handles 4096 x 4096 x 4 = 67,108,864 bytes, and a GB here is 1e9 bytes, so 100
// iterations per second read as about 6.7 GB/s. The draw and the memcpy both report through this,
// which makes their figures comparable.
void ReportBytes(benchmark::State& state) {
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kNativeSide * kNativeSide * 4 / 1e9,
      benchmark::Counter::kIsRate);
}

void BM_DrawImageNative(benchmark::State& state) {
  rasterimage::Bitmap bm = *rasterimage::Bitmap::Make(
      rasterimage::PixelFormat::kNRGBA, rasterimage::Rect{0, 0, kNativeSide, kNativeSide});
  for (int64_t y = 0; y < kNativeSide; y++) {
    uint8_t* row = bm.Row(y);
    // Every fourth byte is alpha and is set to 255, so the bitmap is opaque. The other bytes vary
    // with row and column, so the source is not one flat colour.
    for (int64_t i = 0; i < kNativeSide * 4; i++) row[i] = (i % 4 == 3) ? 255 : uint8_t(i + y);
  }
  r2avovur::PreparedImage image;
  image.asset = r2avovur::NewPreparedRasterAsset(
      rasterimage::Image::Plain(std::move(bm), rasterimage::ColorModel::kNRGBA));
  // Box, placement, bounds and canvas all describe the same square, and the transform is the
  // identity, so each source pixel lands on exactly one canvas pixel. Changing one of them alone
  // would take the image off the pixel-for-pixel case.
  image.box = image.placement = {0, 0, kNativeSide, kNativeSide};
  (void)*r2avovur::MakeInverseAffine(Identity(), &image.inverse);
  image.bounds = {{0, 0}, {kNativeSide, kNativeSide}};
  r2avovur::RgbaBitmap canvas = r2avovur::NewRgbaBitmap(image.bounds);
  int64_t ox, oy;
  // This asks whether the image qualifies for native drawing, so that a figure for resampling is
  // not reported under this name. The origin it returns is not used further.
  if (!r2avovur::NativeRasterImageOrigin(image, &ox, &oy)) state.SkipWithError("not native");
  for (auto _ : state) {
    base::Result<void> drawn = r2avovur::DrawPreparedImage(base::Background(), canvas, &image);
    if (!drawn.ok()) state.SkipWithError(drawn.error().Message().c_str());
    benchmark::ClobberMemory();
  }
  ReportBytes(state);
}
BENCHMARK(BM_DrawImageNative)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyImage(benchmark::State& state) {
  std::vector<uint8_t> from(static_cast<size_t>(kNativeSide) * kNativeSide * 4, 7);
  // Both buffers are filled before the loop, so their pages are already mapped and the timing
  // covers the copy rather than first-touch page faults.
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  ReportBytes(state);
}
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kBenchFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const r2avovur::tools::Scene& GlyphScene() {
  static const r2avovur::tools::Scene scene = [] {
    std::ifstream in(kBenchFont, std::ios::binary);
    std::vector<uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    NodePtr root = NewNode();
    r2avovur::tools::Scene out = EffectScene(root);
    out.document->assets["dv"] = FontAsset{.mime_type = "font/ttf", .data = std::move(font)};
    // 400 runs of 50 letters (no spaces): 20,000 glyphs.
    const std::string line = "Sphinx of black quartz judgeMyVowThequickbrownfoxes";
    for (int i = 0; i < 400; i++) {
      // Runs form 4 columns, 510 units apart, and 100 rows, 20.4 apart; i / 4 is an integer
      // division and gives the row. The last run, i = 399, starts at (1538, 2039.6), so its
      // baseline is still inside the frame.
      double x = 8 + (i % 4) * 510, y = 20 + (i / 4) * 20.4;
      root->children.push_back(
          NewNode(TextRun{.text = line.substr(0, 50),
                          .origin = {x, y},
                          .font = {.family = "DejaVu Sans", .size = 14, .asset = "dv"},
                          .fill = SolidPaint{{20, 20, 60, 255}},
                          .underline = true}));
    }
    return out;
  }();
  return scene;
}

void BM_RenderGlyphs(benchmark::State& state) {
  RenderEffects(state, GlyphScene(), "raster_glyphs");
}
BENCHMARK(BM_RenderGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgGlyphs(benchmark::State& state) {
  // rsvg-convert finds the font through a private fontconfig file that
  // lists only DejaVu's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "raster_bench_fonts";
  // An existing directory is not an error here, so repeated runs reuse it. The configuration has
  // to be complete on disk before RsvgEffects starts the child that reads it.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "fonts.conf")
      << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
         "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>"
      << (dir / "cache").string() << "</cachedir></fontconfig>";
  // The variable goes into the child's environment only, so this process's own font setup is
  // untouched.
  RsvgEffects(state, GlyphScene(), "raster_glyphs",
              {"FONTCONFIG_FILE=" + (dir / "fonts.conf").string()});
}
BENCHMARK(BM_RsvgGlyphs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three costs are measured in one run: a repeat render per asset, an uncontended lock and unlock,
// and the session's own calls per asset. A first render before the clock starts lets the session
// take in the assets, so the loop sees repeats only. The same shared document, session and
// workspace must be passed throughout for that to hold.
void BM_SessionRepeatRender(benchmark::State& state) {
  constexpr int kAssets = 100;
  NodePtr root = NewNode();
  auto doc = NewDocument({0, 0, 16, 16}, root);
  for (int i = 0; i < kAssets; i++) {
    std::string id = "a" + std::to_string(i);
    // The assets are tiny, 4 x 4 pixels each, and are all drawn into the same unit square. That
    // keeps pixel work small beside the work done per asset.
    doc->assets[id] = BenchPng(4, 4, i, true);
    root->children.push_back(NewNode(Image{.asset = id, .box = {0, 0, 1, 1}}));
  }
  std::shared_ptr<const Document> shared = doc;
  r2avovur::FrameOptions options = r2avovur::VisualizerOptions(*doc);
  r2avovur::RenderSession session(r2avovur::RenderSessionOptions{});
  r2avovur::RenderWorkspace workspace;
  (void)r2avovur::RenderWithSession(base::Background(), shared, &session, &workspace, options);
  // The ratios below need the elapsed nanoseconds as a number inside this function, so the loop is
  // timed with a separate clock around all iterations.
  auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::RenderWithSession(base::Background(), shared, &session, &workspace, options);
    if (!frame.ok()) state.SkipWithError(frame.error().Message().c_str());
  }
  double render_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
  // The uncontended mutex peer, timed in the same run.
  std::mutex mu;
  // Averaging over 4,194,304 lock and unlock pairs makes the clock's resolution irrelevant to the
  // result of a few nanoseconds.
  constexpr int kLocks = 1 << 22;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLocks; i++) {
    mu.lock();
    benchmark::ClobberMemory();
    mu.unlock();
  }
  double mutex_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      kLocks;
  // The session's own share, asked as a repeat render asks it: the settled
  // rasters of the document under one lock, then each asset's raster from
  // its slot (the budget check).
  constexpr int kRounds = 2000;
  auto session_began = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; round++) {
    std::vector<r2avovur::SettledRaster> settled = session.SettledRasters(shared);
    // Slots are matched to assets by position, so SettledRasters has to return one entry per asset
    // in the iteration order of doc->assets. The count restarts in each round because the list is
    // fetched anew.
    size_t slot = 0;
    for (const auto& [id, asset] : doc->assets) {
      // The budget of 1 TiB is far above what 4 x 4 images need, so it does not limit them.
      // std::get throws for another asset type, so this loop requires a document made up of raster
      // assets alone.
      auto got = session.Raster(base::Background(), shared, id, int64_t{1} << 40,
                                std::get<RasterAsset>(asset), &settled[slot++]);
      if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
      benchmark::DoNotOptimize(got);
    }
  }
  double session_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - session_began)
          .count() /
      (double(kRounds) * kAssets);
  // If 1,000 iterations took 50,000,000 ns, this gives 500 ns per asset; with a mutex pair at 20
  // ns the ratio reported is 25.
  double per_asset = render_ns / (static_cast<double>(state.iterations()) * kAssets);
  // The statistics are read once, after the first render, the timed loop and the direct rounds, so
  // the hashes and misses reported are not figures per iteration.
  r2avovur::RenderSessionStats stats = session.Stats();
  state.counters["render_ns_per_asset"] = per_asset;
  state.counters["render_over_mutex"] = per_asset / mutex_ns;
  state.counters["session_ns_per_asset"] = session_ns;
  state.counters["session_over_mutex"] = session_ns / mutex_ns;
  state.counters["mutex_ns"] = mutex_ns;
  state.counters["hashes"] = static_cast<double>(stats.hashes);
  state.counters["misses"] = static_cast<double>(stats.misses);
}
BENCHMARK(BM_SessionRepeatRender)->UseRealTime();

void BM_BlurSigma(benchmark::State& state) {
  double sigma = static_cast<double>(state.range(0));
  NodePtr group = NewNode();
  // The square spans 768 to 1280 and is centred in the frame. At the largest deviation used, 50,
  // three deviations are 150 pixels, well inside the 768 pixel margin, so the frame edge does not
  // cut the blur.
  group->children.push_back(
      NewNode(Rect{.box = {768, 768, 512, 512}, .fill = SolidPaint{{30, 90, 200, 255}}}));
  group->SetFilters({GaussianBlur{.sigma_x = sigma, .sigma_y = sigma}});
  r2avovur::tools::Scene scene = EffectScene(group);
  r2avovur::FrameOptions options = EffectOptions(scene);
  base::Result<r2avovur::PreparedDocument> prepared =
      r2avovur::PrepareDocument(base::Background(), scene.document.get(), options);
  if (!prepared.ok()) {
    state.SkipWithError(prepared.error().Message().c_str());
    return;
  }
  // The output areas of all passes are added up, so a pixel written by several passes counts once
  // for each. Two passes of 600 x 600 would give 720,000. Dividing by this sum gives a cost per
  // pass and pixel, comparable between deviations.
  int64_t pixels = 0;
  for (const auto& f : prepared->root->filters) {
    for (const auto& pass : f.passes) pixels += pass.bounds.Width() * pass.bounds.Height();
  }
  // Scratch and canvas outlive the iterations, so allocating them is not part of the loop. The
  // offscreen limit has to be set before the first RenderNode call, and it equals the one the
  // document was prepared with.
  r2avovur::RasterScratch scratch;
  scratch.offscreen.SetLimit(options.max_offscreen_bytes);
  r2avovur::RgbaBitmap canvas = r2avovur::NewRgbaBitmap({{0, 0}, {kSide, kSide}});
  for (auto _ : state) {
    base::Result<void> drawn =
        r2avovur::RenderNode(base::Background(), canvas, prepared->root.get(), scratch);
    if (!drawn.ok()) {
      state.SkipWithError(drawn.error().Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * pixels);
  // A rate that is inverted becomes elapsed seconds per pixel: 2 ms for 1,000,000 pixels is 2e-9,
  // which the console prints with a nano prefix.
  state.counters["ns/output_pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pixels),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/output_pixel"].value *= 1;
}
BENCHMARK(BM_BlurSigma)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The effect scenes by the names their benchmarks give them.
const r2avovur::tools::Scene* EffectSceneNamed(std::string_view name) {
  // The table holds functions rather than scenes, so only the scene asked for is built. The
  // child's peak memory depends on this: building all five would inflate each figure. The returned
  // pointer refers to a static scene and stays valid after the table is gone.
  struct Named {
    std::string_view name;
    const r2avovur::tools::Scene& (*scene)();
  };
  for (const Named& named : std::initializer_list<Named>{{"raster_gradients", GradientScene},
                                                         {"raster_blurs", BlurScene},
                                                         {"raster_clips", ClipMaskScene},
                                                         {"raster_images", ImageScene},
                                                         {"raster_glyphs", GlyphScene}}) {
    if (named.name == name) return &named.scene();
  }
  return nullptr;
}

}  // namespace

// The exit status is the child's whole answer to OurChildMaxRss: 0 for a written PNG, 1 for an
// unknown name or a failed render. The name is checked first, since the pointer is null when
// nothing matches.
int main(int argc, char** argv) {
  // The child of OurChildMaxRss: one render, then exit.
  if (argc == 4 && argv[1] == kRenderChild) {
    const r2avovur::tools::Scene* scene = EffectSceneNamed(argv[2]);
    return scene != nullptr && RenderToPng(*scene, argv[3]) ? 0 : 1;
  }
  // Initialize removes the flags it knows from argv, so whatever remains is a mistyped or foreign
  // argument, and the program then stops with 1 before running a benchmark.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
