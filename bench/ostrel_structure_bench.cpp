// The layout engine's graph structure: cloning 2,000 nodes against copying
// the same records into preallocated storage with index fix-ups (aim:
// within 4x), the preflight of 10,000 nodes against a plain iterative walk
// of the same references (aim: within 3x), and the preflight's map mode
// (shared input) against its slot mode (aim: within 2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace {

using namespace vela;
using layoutgraph::Edge;
using layoutgraph::Graph;
using layoutgraph::Node;

// The diagram ID a translated node of the graph below has: its container's
// and its own name, as "c12" or "c12.n3".
std::string NodeID(int64_t i) {
  std::string container = "c" + std::to_string(i / 10);
  return i % 10 == 0 ? container : container + ".n" + std::to_string(i % 10);
}

// A diagram-like graph: containers of ten nodes each, a chain of edges
// with two-point routes, and a few nears. Nodes and edges carry diagram IDs
// as translated graphs do ("c3.n4", "(c3.n4 -> c3.n5)[0]"), and what a
// translated graph gives them besides: every node its caption (its own
// name), every edge its two arrowheads ("none" and "triangle" for an
// arrow), and every fifth edge a label.
std::unique_ptr<Graph> MakeGraph(int64_t count) {
  auto arena = std::make_shared<layoutgraph::Arena>();
  auto graph = std::make_unique<Graph>(arena);
  Node* container = nullptr;
  Node* previous = nullptr;
  for (int64_t i = 0; i < count; ++i) {
    Node* n = arena->NewNode(i + 1, 40, 30);
    n->box.top_left = arena->NewPoint(static_cast<double>(i % 100) * 50, (i / 100) * 40.0);
    n->vela_id = arena->NewText(NodeID(i));
    // The last part of the ID: "n4" of "c3.n4".
    std::string_view name = *n->vela_id;
    std::string_view caption = name.substr(name.rfind('.') + 1);
    n->label = arena->NewLabel(caption);
    n->label->width = 8.0 * static_cast<double>(caption.size());
    n->label->height = 16;
    if (i % 10 == 0) {
      graph->AddNewNodeToContainer(nullptr, n);
      container = n;
    } else {
      graph->AddNewNodeToContainer(container, n);
    }
    if (previous != nullptr) {
      Edge* e = graph->Connect(previous, n);
      e->id = i;
      e->vela_id = arena->NewText("(" + NodeID(i - 1) + " -> " + NodeID(i) + ")[0]");
      e->points.push_back(arena->NewPoint(0, 0));
      e->points.push_back(arena->NewPoint(1, 1));
      e->source_arrowhead = "none";
      e->target_arrowhead = "triangle";
      if (i % 5 == 0) {
        std::string text = std::to_string(i);
        e->label = arena->NewLabel(text.insert(0, "link "));
        e->label->width = 48;
        e->label->height = 16;
      }
    }
    if (i % 7 == 0 && previous != nullptr) n->AddNear(previous);
    previous = n;
  }
  return graph;
}

void BM_OstrelClone(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGraph(state.range(0));
  base::Context ctx = base::Background();
  for (auto _ : state) {
    base::Result<std::unique_ptr<Graph>> copy = layoutgraph::Clone(&ctx, graph.get());
    if (!copy.ok()) {
      state.SkipWithError("clone failed");
      break;
    }
    benchmark::DoNotOptimize(copy->get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OstrelClone)->Arg(2000);

// The same records as flat values: what a copy costs without registration,
// preflight or new records. IDs and label texts are copied into strings
// kept from the last round, so their bytes are copied without an
// allocation; arrowheads are copied as the engine's own values, as a clone
// copies them (a known name is a pointer).
struct PlainLabel {
  bool present = false;
  std::string text;
  label::Position position = label::kUnset;
  double width = 0, height = 0;

  void Assign(const layoutgraph::Label* label) {
    present = label != nullptr;
    if (label == nullptr) return;
    text.assign(label->Text());
    position = label->position;
    width = label->width;
    height = label->height;
  }
};
struct PlainNode {
  int64_t id;
  std::string vela_id;
  double x, y, width, height;
  int32_t container;
  PlainLabel label;
};
struct PlainEdge {
  int64_t id;
  std::string vela_id;
  int32_t from, to;
  std::vector<std::pair<double, double>> points;
  layoutgraph::Arrowhead source_arrowhead, target_arrowhead;
  PlainLabel label;
};

void BM_OstrelCopyRecordsFloor(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGraph(state.range(0));
  std::vector<PlainNode> nodes(graph->nodes.size());
  std::vector<PlainEdge> edges(graph->edges.size());
  std::unordered_map<const Node*, int32_t> index;
  index.reserve(graph->nodes.size());
  for (auto _ : state) {
    index.clear();
    for (size_t i = 0; i < graph->nodes.size(); ++i) {
      const Node* n = graph->nodes[i];
      index.emplace(n, static_cast<int32_t>(i));
      PlainNode& p = nodes[i];
      p.id = n->id;
      p.vela_id.assign(n->vela_id.value_or(""));
      p.x = n->box.top_left->x;
      p.y = n->box.top_left->y;
      p.width = n->box.width;
      p.height = n->box.height;
      p.container = -1;
      p.label.Assign(n->label);
    }
    for (size_t i = 0; i < graph->nodes.size(); ++i) {
      const Node* c = graph->nodes[i]->container;
      nodes[i].container = c == nullptr ? -1 : index.at(c);
    }
    for (size_t i = 0; i < graph->edges.size(); ++i) {
      const Edge* e = graph->edges[i];
      PlainEdge& p = edges[i];
      p.id = e->id;
      p.vela_id.assign(e->vela_id.value_or(""));
      p.from = index.at(e->from);
      p.to = index.at(e->to);
      p.points.clear();
      for (const geo::PointRef& point : e->points) p.points.emplace_back(point->x, point->y);
      p.source_arrowhead = e->source_arrowhead;
      p.target_arrowhead = e->target_arrowhead;
      p.label.Assign(e->label);
    }
    benchmark::DoNotOptimize(nodes.data());
    benchmark::DoNotOptimize(edges.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OstrelCopyRecordsFloor)->Arg(2000);

void RunPreflight(benchmark::State& state, bool shared) {
  std::unique_ptr<Graph> graph = MakeGraph(state.range(0));
  if (shared) graph->MarkSharedInput();
  base::Context ctx = base::Background();
  for (auto _ : state) {
    if (!layoutgraph::Validate(&ctx, "Bench", graph.get()).ok()) {
      state.SkipWithError("preflight failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OstrelPreflight(benchmark::State& state) { RunPreflight(state, false); }
BENCHMARK(BM_OstrelPreflight)->Arg(10000);

void BM_OstrelPreflightShared(benchmark::State& state) { RunPreflight(state, true); }
BENCHMARK(BM_OstrelPreflightShared)->Arg(10000);

// The references the preflight follows (nodes, container children, nears,
// edges with both ends and their route points, parent chains), walked once
// each with a plain visited flag and without budgets.
void BM_OstrelTopologyWalkFloor(benchmark::State& state) {
  std::unique_ptr<Graph> graph = MakeGraph(state.range(0));
  std::vector<Node*> queue;
  queue.reserve(graph->nodes.size());
  std::vector<const Edge*> edge_queue;
  edge_queue.reserve(graph->edges.size());
  for (auto _ : state) {
    queue.clear();
    edge_queue.clear();
    int64_t visited = 0;
    for (Node* n : graph->nodes) {
      n->preflight_slot = static_cast<int32_t>(queue.size());
      queue.push_back(n);
    }
    // Each container's children, read one by one as the preflight checks them.
    for (const auto& [key, children] : *graph->containers) {
      for (const Node* child : children) visited += child->container == key ? 1 : 0;
    }
    for (Node* n : queue) {
      visited += n->nears ? n->nears->size() : 0;
      for (const Edge* e : n->edges) {
        if (e->preflight_slot >= 0 && static_cast<size_t>(e->preflight_slot) < edge_queue.size() &&
            edge_queue[e->preflight_slot] == e) {
          continue;
        }
        const_cast<Edge*>(e)->preflight_slot = static_cast<int32_t>(edge_queue.size());
        edge_queue.push_back(e);
        // Both ends and every route point.
        visited += (e->from->preflight_slot >= 0 ? 1 : 0) + (e->to->preflight_slot >= 0 ? 1 : 0);
        for (const auto& p : e->points) visited += p ? 1 : 0;
      }
      int64_t depth = 0;
      for (const Node* p = n; p != nullptr; p = p->container) ++depth;
      visited += depth;
    }
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OstrelTopologyWalkFloor)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
