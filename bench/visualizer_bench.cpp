// The machine visualizer against Graphviz, in one run: the map of 100
// machines joined by 300 links (220 pipes, 80 RPC connections; a quarter
// of the machines nested in a parent) as Vela text compiled with Dagre and
// rendered to SVG, beside `dot -Tsvg` (a child program) on the same graph's
// DumpGv file. Aim: the Vela path within 4x of dot.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/graph/dumps.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/restyle.h"
#include "morvex/tools/visualizer/vela_output.h"
#include "vela/v2irizoz/diagram.h"

namespace {

namespace mg = morvex::graph;
namespace vis = morvex::tools::visualizer;
using morvex::machine::S;
using morvex::machine::State;

constexpr int kMachines = 100;
constexpr int kPipes = 220;
constexpr int kConns = 80;

std::string MachId(int i) { return "mach-" + std::to_string(i); }

// Seeded, so every run draws the same map.
std::shared_ptr<mg::Graph> MapGraph() {
  std::shared_ptr<mg::Graph> g = mg::Graph::New(nullptr);
  std::mt19937 random(7);
  mg::Graph::LoopLock loop(*g);
  for (int i = 0; i < kMachines; ++i) {
    mg::types::Machine mach;
    morvex::machine::Serialized ser;
    ser.id = MachId(i);
    ser.state_names = S{"Exception", "Start", "Ready", "Working", "Idle"};
    ser.time = morvex::machine::Time(ser.state_names.size(), 1);
    if (i < kConns)
      ser.tags = {"src-id:" + MachId((i + 1 + static_cast<int>(random() % 40)) % kMachines)};
    mach.Serialized = ser;
    mach.Schema = {{"Exception", State{}},
                   {"Start", State{}},
                   {"Ready", State{.require = S{"Start"}}},
                   {"Working", State{.require = S{"Ready"}, .remove = S{"Idle"}}},
                   {"Idle", State{.remove = S{"Working"}}}};
    mach.SchemaHash = "abcdef";
    if (i % 4 == 3) mach.Parent = MachId(i - 1 - static_cast<int>(random() % 3));
    MUST(g->AddMachine(loop, std::move(mach)));
  }
  // Pipes between distinct pairs, laid over the store's snapshot.
  mg::StoreSnapshot snap = g->Snapshot();
  std::set<std::pair<int, int>> pairs;
  while (static_cast<int>(pairs.size()) < kPipes) {
    int from = static_cast<int>(random() % kMachines), to = static_cast<int>(random() % kMachines);
    if (from != to) pairs.insert({from, to});
  }
  for (auto [from, to] : pairs) {
    mg::types::EdgeData data;
    data.MachPipesTo.push_back({"Ready", "Working", mg::types::kMutAdd});
    snap.edges.push_back({MachId(from), MachId(to), {std::move(data)}});
  }
  mg::MachineTable machines = g->Machines(loop);
  MUST(g->Load(loop, std::move(machines), snap.vertices, snap.edges));
  return g;
}

const std::shared_ptr<mg::Graph>& SharedGraph() {
  static const std::shared_ptr<mg::Graph> graph = MapGraph();
  return graph;
}

// The Vela text the renderer writes for `graph` under `preset`, laid out by
// nothing.
std::string VelaText(std::shared_ptr<mg::Graph> graph,
                     const std::function<void(vis::Renderer&)>& preset) {
  base::TempDir dir("vis-bench");
  vis::Renderer r;
  r.Graph = std::move(graph);
  r.LogFn = [](std::string_view, morvex::machine::LogValues) {};
  preset(r);
  r.OutputD2 = true;
  r.OutputD2Layout = "none";
  r.OutputFilename = (dir.path() / "diagram").string();
  MUST(r.GenDiagrams(base::Background()));
  return r.Text();
}

// The map preset's Vela text of the graph.
const std::string& MapText() {
  static const std::string text = [] {
    return VelaText(SharedGraph(), [](vis::Renderer& r) { vis::PresetMap(r); });
  }();
  return text;
}

void BM_VisMapSvg100(benchmark::State& state) {
  const std::string& text = MapText();
  size_t svg_bytes = 0, edges = 0, objects = 0;
  for (auto _ : state) {
    base::Result<vis::CompiledDiagram> out = vis::CompileD2(base::Background(), text, "dagre");
    if (!out.ok()) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    base::Result<std::string> svg = vela::velasvg::Render(out->diagram.get(), &out->render);
    if (!svg.ok()) {
      state.SkipWithError(svg.error().Message().c_str());
      return;
    }
    svg_bytes = svg->size();
    edges = out->edge_count;
    objects = out->object_count;
  }
  state.counters["svg_bytes"] = static_cast<double>(svg_bytes);
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_DotTsvgMap100(benchmark::State& state) {
  base::TempDir dir("vis-bench");
  const std::string gv = (dir.path() / "map.gv").string();
  MUST(mg::DumpGv(*SharedGraph(), gv));
  base::ProgramResult run;
  for (auto _ : state) {
    run = base::RunProgram({"dot", "-Tsvg", gv});
    if (run.status != 0) {
      state.SkipWithError(("dot failed: " + run.error).c_str());
      return;
    }
  }
  state.counters["svg_bytes"] = static_cast<double>(run.out.size());
}

BENCHMARK(BM_VisMapSvg100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotTsvgMap100)->Unit(benchmark::kMillisecond);

// A cursor move in the debugger against drawing the machine again: one
// machine of 200 states (each requires the one before, adds the next and
// removes the one after that) restyled in place and written, beside its
// Vela text compiled with Dagre and rendered to SVG. Aim: the restyle
// under 2% of the compile and render.
constexpr int kStates = 200;

std::string StateName(int i) { return "State" + std::to_string(i); }

const std::string& MachineText() {
  static const std::string text = [] {
    S names;
    morvex::machine::Schema schema;
    for (int i = 0; i < kStates; ++i) names.push_back(StateName(i));
    for (int i = 0; i < kStates; ++i) {
      State state;
      if (i > 0) state.require = S{StateName(i - 1)};
      if (i + 1 < kStates) state.add = S{StateName(i + 1)};
      if (i + 2 < kStates) state.remove = S{StateName(i + 2)};
      schema[StateName(i)] = state;
    }
    std::shared_ptr<mg::Graph> g = mg::Graph::New(nullptr);
    {
      mg::Graph::LoopLock loop(*g);
      mg::types::Machine mach;
      morvex::machine::Serialized ser;
      ser.id = "mach-200";
      ser.state_names = names;
      ser.time = morvex::machine::Time(names.size(), 0);
      mach.Serialized = ser;
      mach.Schema = schema;
      mach.SchemaHash = "abcdef";
      MUST(g->AddMachine(loop, std::move(mach)));
    }
    return VelaText(g, [](vis::Renderer& r) {
      vis::PresetSingle(r);
      r.RenderMachs = {"mach-200"};
    });
  }();
  return text;
}

void BM_CompileRenderMachine200(benchmark::State& state) {
  const std::string& text = MachineText();
  for (auto _ : state) {
    base::Result<vis::CompiledDiagram> out = vis::CompileD2(base::Background(), text, "dagre");
    if (!out.ok()) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    base::Result<std::string> svg = vela::velasvg::Render(out->diagram.get(), &out->render);
    if (!svg.ok()) {
      state.SkipWithError(svg.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(svg->data());
  }
}

void BM_RestyleMachineSvg200(benchmark::State& state) {
  base::Result<vis::CompiledDiagram> out =
      vis::CompileD2(base::Background(), MachineText(), "dagre");
  if (!out.ok()) {
    state.SkipWithError(out.error().Message().c_str());
    return;
  }
  std::string svg = MUST(vela::velasvg::Render(out->diagram.get(), &out->render));
  std::unique_ptr<pugi::xml_document> doc = MUST(vis::ParseDiagram(svg));
  base::TempDir dir("vis-bench");
  const std::string path = (dir.path() / "mach.svg").string();
  vis::Filters filters{.MachId = "mach-200"};
  for (int i = 0; i < kStates; ++i) filters.Index.push_back(StateName(i));
  int cursor = 0;
  for (auto _ : state) {
    // Each move: two states active, one selected, its neighbours highlighted.
    cursor = (cursor + 1) % kStates;
    filters.Active = S{StateName(cursor), StateName((cursor + 7) % kStates)};
    filters.Selected = S{StateName(cursor)};
    filters.Highlighted = S{StateName(cursor), StateName((cursor + 1) % kStates)};
    base::Result<void> done = vis::UpdateCache(base::Background(), path, *doc, filters);
    if (!done.ok()) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
  }
  state.counters["svg_bytes"] = static_cast<double>(svg.size());
}

BENCHMARK(BM_CompileRenderMachine200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestyleMachineSvg200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
