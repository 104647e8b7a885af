// Building the retained scene of a large board: 500 labelled rectangles in a
// grid and 800 connections between neighbours. BM_SceneBuild500 builds the
// scene; BM_SceneRender500 renders that scene and encodes the PNG;
// BM_SceneBuildRender500 does both, beside rsvg-convert drawing the SVG
// renderer's document of the same board at the same size as a child process
// (BM_RsvgScene500). The build is held to at most 10% of its render plus
// PNG, and build, render and PNG together to at least twice rsvg-convert's
// speed. BM_SceneShapeText shapes 10,000 labels as the build does (faces,
// budgets, glyph records) beside bare hb_shape calls on the same strings and
// font (BM_HbShapeSceneText), held to at most 1.3 times their time.
// Connections are unlabelled, so that the board measures the outlines and
// routes alone.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <filesystem>
#include <fstream>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/peer_boards.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace {

using namespace vela;

constexpr int kColumns = 25;
constexpr int kShapes = 500;
constexpr size_t kConnections = 800;
constexpr int64_t kSpacing = 200;
constexpr int kLabels = 10000;

v2irizoz::Diagram MakeBoard() {
  v2irizoz::Diagram board;
  board.shapes.emplace();
  board.connections.emplace();
  board.root.opacity = 1;
  board.root.fill = "N7";
  for (int i = 0; i < kShapes; i++) {
    v2irizoz::Shape s;
    s.id = base::Sprintf("shape%d", i);
    s.type = "rectangle";
    s.pos = {(i % kColumns) * kSpacing, (i / kColumns) * kSpacing};
    s.width = 120;
    s.height = 60;
    s.opacity = 1;
    s.stroke_width = 2;
    s.fill = "B6";
    s.stroke = "B1";
    s.label = base::Sprintf("node %d", i);
    s.font_size = 16;
    s.label_width = 60;
    s.label_height = 21;
    s.label_position = "INSIDE_MIDDLE_CENTER";
    board.shapes->push_back(s);
  }
  auto connect = [&](int from, int to) {
    const v2irizoz::Shape& a = (*board.shapes)[from];
    const v2irizoz::Shape& b = (*board.shapes)[to];
    v2irizoz::Connection c;
    c.id = base::Sprintf("(%s -> %s)[0]", a.id, b.id);
    c.src = a.id;
    c.dst = b.id;
    c.opacity = 1;
    c.stroke = "B1";
    c.stroke_width = 2;
    c.src_arrow = "none";
    c.dst_arrow = "triangle";
    double ax = static_cast<double>(a.pos.x), ay = static_cast<double>(a.pos.y);
    double bx = static_cast<double>(b.pos.x), by = static_cast<double>(b.pos.y);
    if (a.pos.y == b.pos.y) {
      c.route = {geo::NewPoint(ax + 120, ay + 30), geo::NewPoint(bx, by + 30)};
    } else {
      c.route = {geo::NewPoint(ax + 60, ay + 60), geo::NewPoint(bx + 60, by)};
    }
    board.connections->push_back(c);
  };
  for (int i = 0; i < kShapes && board.connections->size() < kConnections; i++) {
    if (i % kColumns + 1 < kColumns) connect(i, i + 1);
    if (i + kColumns < kShapes && board.connections->size() < kConnections)
      connect(i, i + kColumns);
  }
  return board;
}

const v2irizoz::Diagram& Board() {
  static const v2irizoz::Diagram board = MakeBoard();
  return board;
}

velaodarabuild::Options BuildOptions() {
  velaodarabuild::Options options;
  options.max_nodes = 1000000;
  options.max_path_commands = 10000000;
  options.appendix = true;
  return options;
}

const velaodara::Document& SharedDocument() {
  static const velaodara::Document doc = *velaodarabuild::Build(nullptr, &Board(), BuildOptions());
  return doc;
}

base::Result<void> RenderToPng(const velaodara::Document& doc, const std::string& path) {
  r2avovur::FrameOptions options = r2avovur::VisualizerOptions(doc);
  options.scale = 1;
  r2avovur::Frame frame = TRY(r2avovur::Render(base::Background(), doc, options));
  return r2avovur::tools::WritePng(path, frame);
}

void BM_SceneBuild500(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<velaodara::Document> doc =
        velaodarabuild::Build(nullptr, &Board(), BuildOptions());
    if (!doc.ok()) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_SceneBuild500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneRender500(benchmark::State& state) {
  base::TempDir dir;
  std::string png = (dir.path() / "ours.png").string();
  const velaodara::Document& doc = SharedDocument();
  for (auto _ : state) {
    if (!RenderToPng(doc, png).ok()) state.SkipWithError("render or png failed");
  }
}
BENCHMARK(BM_SceneRender500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneBuildRender500(benchmark::State& state) {
  base::TempDir dir;
  std::string png = (dir.path() / "ours.png").string();
  for (auto _ : state) {
    base::Result<velaodara::Document> doc =
        velaodarabuild::Build(nullptr, &Board(), BuildOptions());
    if (!doc.ok() || !RenderToPng(*doc, png).ok()) state.SkipWithError("build or render failed");
  }
}
BENCHMARK(BM_SceneBuildRender500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgScene500(benchmark::State& state) {
  base::TempDir dir;
  std::string svg_path = (dir.path() / "board.svg").string();
  std::string png = (dir.path() / "rsvg.png").string();
  velasvg::RenderOpts opts;
  base::Result<std::string> svg = velasvg::Render(&Board(), &opts);
  if (!svg.ok()) {
    state.SkipWithError(svg.error().Message().c_str());
    return;
  }
  std::ofstream(svg_path) << *svg;
  const velaodara::Document& doc = SharedDocument();
  std::string width = base::Sprintf("%d", static_cast<int64_t>(doc.logical_width));
  std::string height = base::Sprintf("%d", static_cast<int64_t>(doc.logical_height));
  for (auto _ : state) {
    base::ProgramResult run =
        base::RunProgram({"rsvg-convert", "-w", width, "-h", height, svg_path, "-o", png});
    if (run.status != 0) {
      state.SkipWithError(run.error.empty() ? "rsvg-convert failed" : run.error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_RsvgScene500)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 shapes with Markdown labels (a heading, emphasis, code and a link
// each), each shape with a tooltip, a link and one of the four fill
// patterns in turn, built with the appendix on.
// BM_LayoutMarkdownSame500 lays the same labels out alone with one ruler,
// as the build does; the build is held to at most 1.5 times that. Both
// sides keep what the process learnt of the built-in fonts between calls:
// the rulers their glyph tables, the builds the texts they shaped.
v2irizoz::Diagram MakeMarkdownBoard() {
  v2irizoz::Diagram board = MakeBoard();
  board.connections->clear();
  const char* const patterns[] = {"dots", "lines", "grain", "paper"};
  size_t at = 0;
  for (v2irizoz::Shape& s : *board.shapes) {
    s.fill_pattern = patterns[at++ % 4];
    s.label = base::Sprintf("### %s\n\nsome *emphasis*, `code` and [a link](https://x.test/%s)",
                            s.id, s.id);
    s.language = "markdown";
    s.label_width = 110;
    s.label_height = 56;
    s.tooltip = "about " + s.id;
    s.link = "https://x.test/" + s.id;
  }
  return board;
}

const v2irizoz::Diagram& MarkdownBoard() {
  static const v2irizoz::Diagram board = MakeMarkdownBoard();
  return board;
}

void BM_SceneMarkdown500(benchmark::State& state) {
  velaodarabuild::Options options = BuildOptions();
  options.link_budget = {100000, 10000000};
  for (auto _ : state) {
    base::Result<velaodara::Document> doc =
        velaodarabuild::Build(nullptr, &MarkdownBoard(), options);
    if (!doc.ok()) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_SceneMarkdown500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayoutMarkdownSame500(benchmark::State& state) {
  for (auto _ : state) {
    auto ruler = textmeasure::Ruler::New();
    if (!ruler.ok()) state.SkipWithError(ruler.error().Message().c_str());
    for (const v2irizoz::Shape& s : *MarkdownBoard().shapes) {
      auto layout = textmeasure::LayoutMarkdown(s.label, **ruler, std::nullopt, std::nullopt, 16);
      if (!layout.ok()) state.SkipWithError(layout.error().Message().c_str());
      benchmark::DoNotOptimize(layout);
    }
  }
}
BENCHMARK(BM_LayoutMarkdownSame500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The boards of the pixel check (labels, Markdown, LaTeX, pictures,
// tooltips among them) built, rendered and written as PNG, beside
// rsvg-convert drawing the SVG renderer's documents of the same boards at
// the same sizes as child processes; ours is held to at least its speed.
struct CorpusBoard {
  velaodarabuild::testing::PeerBoard board;
  velaodarabuild::Options options;
};

const std::vector<CorpusBoard>& Corpus() {
  static const std::vector<CorpusBoard> corpus = [] {
    std::vector<CorpusBoard> out;
    for (velaodarabuild::testing::PeerBoard& peer : velaodarabuild::testing::PeerBoards()) {
      velaodarabuild::Options options;
      options.appendix = !peer.tooltips;
      if (peer.assets) options.assets = velaodarabuild::testing::PeerAssets();
      if (peer.tooltips) options.link_budget = {16, 4096};
      out.push_back({std::move(peer), std::move(options)});
    }
    return out;
  }();
  return corpus;
}

void BM_SceneCorpusPng(benchmark::State& state) {
  base::TempDir dir;
  std::string png = (dir.path() / "ours.png").string();
  for (auto _ : state) {
    for (const CorpusBoard& entry : Corpus()) {
      base::Result<velaodara::Document> doc =
          velaodarabuild::Build(nullptr, &entry.board.board, entry.options);
      if (!doc.ok() || !RenderToPng(*doc, png).ok()) {
        state.SkipWithError(("build or render failed: " + entry.board.name).c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_SceneCorpusPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgSceneCorpus(benchmark::State& state) {
  base::TempDir dir;
  struct Job {
    std::string svg, width, height;
  };
  std::vector<Job> jobs;
  for (const CorpusBoard& entry : Corpus()) {
    velasvg::RenderOpts opts;
    base::Result<std::string> svg = velasvg::Render(&entry.board.board, &opts);
    base::Result<velaodara::Document> doc =
        velaodarabuild::Build(nullptr, &entry.board.board, entry.options);
    if (!svg.ok() || !doc.ok()) {
      state.SkipWithError(("render failed: " + entry.board.name).c_str());
      return;
    }
    std::string path = (dir.path() / (entry.board.name + ".svg")).string();
    std::ofstream(path) << *svg;
    jobs.push_back({path, base::Sprintf("%d", static_cast<int64_t>(doc->logical_width)),
                    base::Sprintf("%d", static_cast<int64_t>(doc->logical_height))});
  }
  std::string png = (dir.path() / "rsvg.png").string();
  for (auto _ : state) {
    for (const Job& job : jobs) {
      base::ProgramResult run =
          base::RunProgram({"rsvg-convert", "-w", job.width, "-h", job.height, job.svg, "-o", png});
      if (run.status != 0) {
        state.SkipWithError(run.error.empty() ? "rsvg-convert failed" : run.error.c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_RsvgSceneCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  for (int i = 0; i < kLabels; i++) labels.push_back(base::Sprintf("Service %d: ready", i));
  return labels;
}

void BM_SceneShapeText(benchmark::State& state) {
  const std::vector<std::string> labels = Labels();
  base::Context ctx = base::Background();
  v2irizoz::Diagram board;
  for (auto _ : state) {
    state.PauseTiming();
    // Every pass shapes its labels as a first build does: nothing is kept
    // from the pass before.
    velaodarabuild::SharedShaping::Process().Clear();
    // The build makes its nodes under one batch.
    auto batch = std::make_unique<velaodara::NodeBatch>();
    auto builder = std::make_unique<velaodarabuild::Builder>(ctx, board, velaodarabuild::Options{},
                                                             z2udaduzudizeza::Find(0));
    v2irizoz::Text text;
    text.font_size = 16;
    velaodara::Font font = *builder->FontOf(text);
    std::vector<velaodarabuild::SceneTextReference> refs;
    refs.reserve(labels.size());
    for (const std::string& label : labels) {
      velaodara::TextRun run;
      run.text = label;
      run.font = font;
      // As the build's walk finds them: each with its run's address.
      velaodara::NodePtr node = velaodarabuild::PrimitiveNode("", std::move(run));
      const velaodara::TextRun* found = &velaodara::TextRunOf(node->primitive);
      refs.push_back({std::move(node), std::nullopt, found});
    }
    state.ResumeTiming();
    if (base::Error err = builder->ShapeTextRuns(refs)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(refs);
    // The nodes and runs were made outside the timing, and so are they freed:
    // the build hands its document to the caller, which frees it later.
    state.PauseTiming();
    refs = {};
    builder.reset();
    batch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_SceneShapeText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HbShapeSceneText(benchmark::State& state) {
  const std::vector<std::string> labels = Labels();
  auto [bytes, found] = v2udura::FontBytes().Lookup(
      v2udura::MakeFont(v2udura::kSourceSansPro, 0, v2udura::kFontStyleRegular));
  if (!found) {
    state.SkipWithError("no built-in font");
    return;
  }
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()),
                                   static_cast<unsigned>(bytes->size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 16 * 64, 16 * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    for (const std::string& label : labels) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, label.data(), static_cast<int>(label.size()), 0, -1);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeSceneText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
