// Bytes become an engine graph with cycles, shared trees, missing
// references and huge capacities; the preflight, the clone and the split
// must refuse what is unsound with one of their own messages, and never
// crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"

namespace {

using namespace vela::layoutgraph;

constexpr size_t kMaxInput = 4096;  // bytes; larger inputs are cut

// Every refusal starts with one of these.
bool KnownRefusal(const std::string& message) {
  for (const char* prefix :
       {"OSTREL ", "graph node ", "graph edge ", "cannot clone ", "layout invariant violated: "}) {
    if (message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void Expect(const base::Result<void>& r) {
  if (r.ok() || KnownRefusal(r.error().Message())) return;
  std::fprintf(stderr, "unexpected refusal: %s\n", r.error().Message().c_str());
  std::abort();
}

constexpr const char* kArrowheads[] = {"", "none", "triangle", "cf-many",
                                       "an arrowhead of no kind, past a short string"};

// An edge's names and label text, kept as plain strings.
struct EdgeTexts {
  std::string source, target, label;
  bool labelled = false;
  friend bool operator==(const EdgeTexts&, const EdgeTexts&) = default;
};

std::vector<EdgeTexts> Texts(const Graph& g) {
  std::vector<EdgeTexts> texts;
  for (const Edge* e : g.edges) {
    EdgeTexts t;
    if (e != nullptr) {
      t.source = e->source_arrowhead.Name();
      t.target = e->target_arrowhead.Name();
      t.labelled = e->label != nullptr;
      if (t.labelled) t.label = std::string(e->label->Text());
    }
    texts.push_back(std::move(t));
  }
  return texts;
}

// Ops of three bytes over up to 64 nodes; 255 stands for no node.
void Build(const uint8_t* data, size_t size, Graph& g, Arena& arena) {
  size_t count = 1 + data[0] % 64;
  std::vector<Node*> nodes;
  for (size_t i = 0; i < count; ++i) {
    Node* n = arena.NewNode(static_cast<int64_t>(i + 1), 10, 10);
    n->SetTopLeft(arena.NewPoint(static_cast<double>(i) * 20, 0));
    g.AddNewNodeToContainer(nullptr, n);
    nodes.push_back(n);
  }
  size_t reserved = 0;  // route capacity handed out, kept under 4 million points
  auto node = [&](uint8_t b) { return b == 255 ? nullptr : nodes[b % count]; };
  for (size_t at = 1; at + 3 <= size; at += 3) {
    uint8_t a = data[at + 1], b = data[at + 2];
    Node* x = node(a);
    Node* y = node(b);
    switch (data[at] % 9) {
      case 0: {
        Edge* e = arena.NewEdge();
        e->id = static_cast<int64_t>(at);
        e->from = x;
        e->to = y;
        g.edges.push_back(e);
        if (x != nullptr) x->edges.push_back(e);
        if (y != nullptr && y != x) y->edges.push_back(e);
        // Names of known kinds, of none and of no kind, and now and then a
        // label, so a copy carries names and texts of its own.
        e->source_arrowhead = kArrowheads[a % std::size(kArrowheads)];
        e->target_arrowhead = kArrowheads[b % std::size(kArrowheads)];
        if ((a ^ b) % 3 == 0) e->label = arena.NewLabel(std::string(b % 40, 'l'));
        break;
      }
      case 1:
        if (x != nullptr) {
          x->container = y;
          (*g.containers)[y].push_back(x);
          if (y != nullptr) y->is_container = true;
        }
        break;
      case 2:
        if (x != nullptr) {
          Cluster*& c = (*g.clusters)[x];
          if (c == nullptr && b % 7 != 0) {
            c = arena.NewCluster();
            c->vessel = x;
          }
          x->is_cluster_vessel = true;
          if (c != nullptr && y != nullptr) {
            c->nodes.push_back(y);
            y->cluster = c;
          }
        }
        break;
      case 3: {
        Tree* t = arena.NewTree();
        t->node = x;
        if (!g.edges.empty()) t->sentinel_edge = g.edges[b % g.edges.size()];
        if (!g.node_to_tree) g.node_to_tree = std::make_shared<NodeToTreeMap>();
        if (y != nullptr && g.node_to_tree->contains(y)) {
          Tree* parent = g.node_to_tree->at(y);
          t->parent = parent;
          parent->children.push_back(t);
        } else {
          (*g.trees)[y].push_back(t);
        }
        if (x != nullptr && a % 3 != 0) (*g.node_to_tree)[x] = t;
        break;
      }
      case 4:
        if (!g.edges.empty()) {
          Edge* e = g.edges[a % g.edges.size()];
          size_t want = static_cast<size_t>(b) * 8000;
          if (e->points.capacity() == 0 && reserved + want <= 4000000) {
            e->points.reserve(want);
            reserved += want;
          }
          e->points.push_back(b % 5 == 0 ? nullptr : arena.NewPoint(a, b));
        }
        break;
      case 5:
        if (x != nullptr && y != nullptr) x->AddNear(y);
        break;
      case 6:
        if (x != nullptr) {
          Sequence*& s = (*g.sequences)[x];
          if (s == nullptr) {
            s = arena.NewSequence();
            s->vessel = x;
          }
          if (y != nullptr) {
            s->nodes.push_back(y);
            y->SetSequence(s);
          }
        }
        break;
      case 7:
        if (x != nullptr) x->id = b % 4 == 0 ? 0 : b;
        break;
      case 8:
        if (x != nullptr) x->fixed_top_left = arena.NewPoint(0, 0);
        if (a % 11 == 0) g.nodes.push_back(y);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size > kMaxInput) size = kMaxInput;
  base::Context ctx = base::Background();
  auto arena = std::make_shared<Arena>();
  auto graph = std::make_unique<Graph>(arena);
  Build(data, size, *graph, *arena);
  Expect(Validate(&ctx, "Fuzz", graph.get()));
  base::Result<std::unique_ptr<Graph>> copy = Clone(&ctx, graph.get());
  if (copy.ok()) {
    Expect(Validate(&ctx, "Fuzz", copy->get()));
  } else {
    Expect(copy.error());
  }
  {
    base::Result<std::vector<std::unique_ptr<Graph>>> parts =
        SplitSubgraphs(*graph, &ctx, {true, true, true});
    if (!parts.ok()) Expect(parts.error());
  }
  if (!copy.ok()) return 0;
  // The copy reads the same once the source and its arena are gone.
  std::vector<EdgeTexts> want = Texts(*graph);
  graph.reset();
  arena.reset();
  if (Texts(**copy) != want) {
    std::fprintf(stderr, "a copy's arrowheads or labels differ from the source's\n");
    std::abort();
  }
  return 0;
}
