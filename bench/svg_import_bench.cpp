// The SVG importer on a generated editor-style file of about 5 MB (5.2
// million bytes, reported as file_bytes: 50,000 paths with ids and classes
// in Inkscape layers, class rules, a few gradient fills and rotations),
// each benchmark beside its peer in the same run:
//   BM_SvgRead, strict XML reading, vs BM_XmllintStream (xmllint --stream
//     --noout, a child process);
//   BM_PathData, path-data parsing, vs BM_FromCharsFloor (a plain from_chars
//     loop over the same numbers);
//   BM_SvgImportRender, import and raster render, vs BM_RsvgSameFile
//     (rsvg-convert, a child process).
// The two render benchmarks also report the peak RSS of one run as a child
// process (max_rss_kb), so memory is compared alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace {

namespace vo = vela::velaodara;
using vela::velasvgimport::Limits;

constexpr int kPaths = 50000;
constexpr int kClasses = 40;

// Coordinates with two decimals, as editors write them.
std::string Coordinate(std::mt19937& rng, int range) {
  std::uniform_int_distribution<int> d(0, range * 100);
  int v = d(rng);
  return std::to_string(v / 100) + "." + std::to_string(v % 100 / 10) + std::to_string(v % 10);
}

// A small closed shape as an editor saves it: an absolute start, a
// relative curve and a line back.
std::string PathData(std::mt19937& rng) {
  std::string d = "m " + Coordinate(rng, 990) + "," + Coordinate(rng, 990);
  d += " c " + Coordinate(rng, 4) + "," + Coordinate(rng, 4) + " " + Coordinate(rng, 8) + ",-" +
       Coordinate(rng, 4) + " " + Coordinate(rng, 9) + "," + Coordinate(rng, 3);
  d += " l -" + Coordinate(rng, 9) + "," + Coordinate(rng, 6) + " z";
  return d;
}

constexpr int kGradients = 4;
constexpr int kPathsPerLayer = 1000;

const std::string& Document() {
  static const std::string* doc = [] {
    std::mt19937 rng(7);
    auto* s = new std::string;
    s->reserve(6 << 20);
    *s += R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
   xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="1000" height="1000"
   viewBox="0 0 1000 1000" version="1.1" sodipodi:docname="bench.svg" inkscape:version="1.2">
  <sodipodi:namedview id="base" pagecolor="#ffffff" inkscape:zoom="1"/>
  <defs id="defs1">
)";
    for (int g = 0; g < kGradients; ++g) {
      std::string hue = std::to_string(g * 90);
      *s += "    <linearGradient id=\"grad" + std::to_string(g) +
            "\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">\n"
            "      <stop offset=\"0\" stop-color=\"hsl(" +
            hue +
            " 70% 40%)\"/>\n"
            "      <stop offset=\"1\" stop-color=\"#fff\" stop-opacity=\"0.5\"/>\n"
            "    </linearGradient>\n";
    }
    *s += "  </defs>\n  <style type=\"text/css\">\n";
    for (int c = 0; c < kClasses; ++c) {
      *s += "    .c" + std::to_string(c) + " { fill: hsl(" + std::to_string(c * 9) +
            " 60% 50%); stroke: #222; stroke-width: 0.5; fill-opacity: 0.8 }\n";
    }
    *s += "  </style>\n";
    for (int i = 0; i < kPaths; ++i) {
      if (i % kPathsPerLayer == 0) {
        if (i > 0) *s += "  </g>\n";
        int layer = i / kPathsPerLayer;
        *s += "  <g id=\"layer" + std::to_string(layer) +
              "\" inkscape:groupmode=\"layer\" inkscape:label=\"Layer " + std::to_string(layer) +
              "\" transform=\"translate(0.5 0.5)\">\n";
      }
      *s += "<path id=\"path" + std::to_string(i) + "\" class=\"c" + std::to_string(i % kClasses) +
            "\"";
      if (i % 50 == 0) *s += " fill=\"url(#grad" + std::to_string(i / 50 % kGradients) + ")\"";
      if (i % 20 == 0) *s += " transform=\"rotate(" + std::to_string(i / 20 % 7 - 3) + ")\"";
      *s += " d=\"" + PathData(rng) + "\"/>\n";
    }
    *s += "  </g>\n</svg>\n";
    return s;
  }();
  return *doc;
}

// The document on disk, for the child-process peers.
const std::string& DocumentPath() {
  static const std::string* path = [] {
    std::string dir =
        std::filesystem::temp_directory_path() / ("svg_import_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto* p = new std::string(dir + "/bench.svg");
    std::ofstream(*p, std::ios::binary) << Document();
    std::atexit(
        [] { std::filesystem::remove_all(std::filesystem::path(DocumentPath()).parent_path()); });
    return p;
  }();
  return *path;
}

Limits BenchLimits() {
  return Limits{.max_bytes = 16 << 20,
                .max_decoded_raster_bytes = 0,
                .max_depth = 64,
                .max_elements = 200000,
                .max_attributes = 1000000,
                .max_attribute_bytes = 16 << 20,
                .max_path_commands = 2000000,
                .max_transform_functions = 100000,
                .max_use_depth = 8,
                .max_resources = 100000};
}

// Runs a program; true if it exited with status 0.
bool RunChild(const std::vector<std::string>& args) {
  return base::RunProgram(args, {.stderr_to = base::StderrTo::kNull}).status == 0;
}

// Runs a program through the measuring probe: its own peak RSS in
// kilobytes, or -1 if it failed.
long RunChildRss(const std::vector<std::string>& args) {
  base::ProgramResult run =
      base::RunProgram(args, {.stderr_to = base::StderrTo::kNull, .measure_peak_rss = true});
  return run.status == 0 ? run.max_rss_kib : -1;
}

// The imported document placed in a scene document; null on failure.
std::shared_ptr<vo::Document> Import(std::string_view document) {
  auto imported = vela::velasvgimport::ImportNodeWithOptions(base::Background(), "bench.svg",
                                                             document, std::nullopt, BenchLimits());
  if (!imported.ok()) return nullptr;
  auto wrapper = vo::NewNode();
  wrapper->SetTransform(imported->viewport_transform);
  wrapper->children.push_back(imported->root);
  auto doc = vo::NewDocument({0, 0, imported->width, imported->height}, wrapper);
  doc->assets = std::move(imported->assets);
  return doc;
}

// With `pixels_out`, the frame's pixels are written there (raw RGBA rows),
// so that two builds can be compared byte for byte.
bool Render(const vo::Document& doc, const char* pixels_out = nullptr) {
  vela::r2avovur::FrameOptions options = vela::r2avovur::VisualizerOptions(doc);
  options.scale = 1;
  options.background.reset();
  auto frame = vela::r2avovur::Render(base::Background(), doc, options);
  if (!frame.ok()) return false;
  if (pixels_out == nullptr) return true;
  std::ofstream out(pixels_out, std::ios::binary);
  out.write(reinterpret_cast<const char*>(frame->pixels.pix.data()),
            static_cast<std::streamsize>(frame->pixels.pix.size()));
  return static_cast<bool>(out);
}

bool ImportAndRender(std::string_view document) {
  std::shared_ptr<vo::Document> doc = Import(document);
  return doc != nullptr && Render(*doc);
}

// Runs this program again as "kImportRenderChild PATH" (see main): one
// import and render of the file at PATH in a fresh process, read from disk
// as rsvg-convert reads it, so the peak resident set is that of the import
// and render, not the benchmark process's heap. Its peak RSS in kilobytes,
// or -1.
constexpr std::string_view kImportRenderChild = "--import-render-child";
long ImportAndRenderChildRss() {
  // Resolved here: the measuring probe in between has its own /proc/self/exe.
  std::error_code failed;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  if (failed) return -1;
  return RunChildRss({self, std::string(kImportRenderChild), DocumentPath()});
}

void BM_SvgRead(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto metrics =
        vela::velasvgimport::ReadDocument(base::Background(), "bench.svg", doc, BenchLimits());
    if (!metrics.ok()) state.SkipWithError(metrics.error().Message().c_str());
    benchmark::DoNotOptimize(metrics);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
  state.counters["file_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_SvgRead)->Unit(benchmark::kMillisecond);

void BM_XmllintStream(benchmark::State& state) {
  const std::string& path = DocumentPath();
  for (auto _ : state) {
    if (!RunChild({"xmllint", "--stream", "--noout", path})) {
      state.SkipWithError("xmllint failed (scripts/deps)");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// All path data of the document joined: about 50,000 x 12 commands.
const std::string& AllPathData() {
  static const std::string* data = [] {
    std::mt19937 rng(7);
    auto* s = new std::string;
    for (int i = 0; i < kPaths; ++i) *s += PathData(rng) + " ";
    return s;
  }();
  return *data;
}

void BM_PathData(benchmark::State& state) {
  const std::string& data = AllPathData();
  for (auto _ : state) {
    auto parsed = vela::velasvgimport::ParsePathWithCount(
        base::Background(), "bench", data, static_cast<int64_t>(data.size()), 10000000);
    if (!parsed.ok()) state.SkipWithError(parsed.error().Message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PathData)->Unit(benchmark::kMillisecond);

// The floor: every number of the same text read with std::from_chars,
// skipping the letters and separators between them, and nothing else.
void BM_FromCharsFloor(benchmark::State& state) {
  const std::string& data = AllPathData();
  for (auto _ : state) {
    double sum = 0;
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
      char c = *p;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        double v = 0;
        std::from_chars_result r = std::from_chars(p, end, v);
        sum += v;
        p = r.ptr == p ? p + 1 : r.ptr;
      } else {
        ++p;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_FromCharsFloor)->Unit(benchmark::kMillisecond);

void BM_SvgImportRender(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    if (!ImportAndRender(document)) {
      state.SkipWithError("import or render failed");
      break;
    }
  }
  state.counters["max_rss_kb"] = static_cast<double>(ImportAndRenderChildRss());
}
BENCHMARK(BM_SvgImportRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgSameFile(benchmark::State& state) {
  const std::string& path = DocumentPath();
  std::string out = path + ".png";
  for (auto _ : state) {
    if (!RunChild({"rsvg-convert", path, "-o", out})) {
      state.SkipWithError("rsvg-convert failed (scripts/deps)");
      break;
    }
  }
  state.counters["max_rss_kb"] =
      static_cast<double>(RunChildRss({"rsvg-convert", path, "-o", out}));
}
BENCHMARK(BM_RsvgSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The child of ImportAndRenderChildRss: one import and render, then exit.
  // A fourth argument names a file for the frame's pixels.
  if ((argc == 3 || argc == 4) && argv[1] == kImportRenderChild) {
    // Read at the file's exact size: a growing string would leave up to
    // half its capacity unused in the measured peak.
    std::error_code failed;
    uintmax_t size = std::filesystem::file_size(argv[2], failed);
    if (failed || size > static_cast<uintmax_t>(BenchLimits().max_bytes)) return 1;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 1;
    std::string document(static_cast<size_t>(size), '\0');
    if (!in.read(document.data(), static_cast<std::streamsize>(size))) return 1;
    std::shared_ptr<vo::Document> doc = Import(document);
    if (doc == nullptr) return 1;
    // The scene does not refer to the text: like a program that reads a
    // file, imports and renders it, the child frees it before rendering.
    std::string().swap(document);
    return Render(*doc, argc == 4 ? argv[3] : nullptr) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
