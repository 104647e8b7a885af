#pragma once
// The ELK adapter's working records, shared by its files and its tests.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vela/lib/geo/spacing.h"
#include "vela/velalayouts/velaeverirare/bends.h"
#include "vela/velalayouts/velaeverirare/options.h"
#include "vela/velalayouts/velaeverirare/request.h"

namespace vela::velagraph {
struct Graph;
struct Object;
struct Edge;
}  // namespace vela::velagraph

namespace vela::velaeverirare::internal {

// A state map bigger than this after a layout is dropped rather than kept.
inline constexpr size_t kMaxRetainedMapEntries = 4096;
// A scratch record that keeps more than this between layouts is dropped.
inline constexpr size_t kMaxRetainedScratchBytes = size_t{2} << 20;
// The estimated cost of one entry of a state map.
inline constexpr size_t kMapEntryBytes = 48;

struct SelfLoopSize {
  int width = 0;
  int height = 0;
};

// The node state of one object.
struct ElkObject {
  bool visited = false;
  ElkNode* node = nullptr;
  geo::Spacing margin;
  std::string abs_id;
  double incoming = 0;
  double outgoing = 0;
  SelfLoopSize self_loop;
  std::vector<velagraph::Edge*> incident;
  int count = 0;
  int start = 0;  // pre-order number; the subtree is [start, end)
  int end = 0;
  uint64_t bend_stamp = 0;
  int bend_slot = 0;
};

struct ElkEdgeState {
  ElkEdge* elk = nullptr;
  int index = 0;
  uint64_t seen = 0;
  int first = 0;
};

struct ElkVisit {
  velagraph::Object* obj = nullptr;
  velagraph::Object* parent = nullptr;
  ElkObject* state = nullptr;
};

// Hands out records of one kind, reused from layout to layout.
template <typename T>
struct Slab {
  std::deque<T> block;
  size_t used = 0;
  size_t need = 0;
  T& Take() {
    if (used == block.size()) block.emplace_back();
    T& t = block[used++];
    t = T{};
    return t;
  }
  void Reserve(size_t n) {
    n = std::max(n, need);
    while (block.size() < n) block.emplace_back();
  }
  void Release() {
    need = used;
    used = 0;
  }
};

struct OptionValues {
  double root_edge_node = 0;
  double container_edge_node = 0;
  int64_t root_edge_edge = 0;
  int64_t container_edge_edge = 0;
};

struct ElkScratch {
  Slab<ElkObject> objects;
  Slab<ElkNode> nodes;
  Slab<ElkOpts> opts;
  Slab<ElkLabel> labels;
  Slab<ElkEdge> edges;
  Slab<ElkPort> ports;
  Slab<ElkEdgeState> edge_state_values;
  std::vector<ElkVisit> visits;
  std::vector<ElkEdgeState*> edge_at;
  std::vector<velagraph::Object*> node_objects;
  SelfLoopSize root_self_loop;
  ElkEngineRequest request;
  BendGrids bend_grids;
  ElkGraph graph;
  ElkOpts root_opts;
  ElkOpts container_template;
  OptionValues option_values;
  GraphOptionsMemo graph_options;
  ConfigurableOpts fresh_options;
  PaddingTexts padding_texts;
  std::unordered_map<const velagraph::Object*, ElkObject*> object_states;
  std::unordered_map<const velagraph::Edge*, ElkEdgeState*> edge_states;
  size_t object_states_size = 0;
  size_t edge_states_size = 0;

  ElkObject* StateOf(const velagraph::Object* o) const {
    auto it = object_states.find(o);
    return it == object_states.end() ? nullptr : it->second;
  }
};

// Takes an idle scratch record (the last one returned, else one from the
// pool, else a new one) sized for `g`.
ElkScratch* AcquireScratch(const velagraph::Graph& g);
// Returns a scratch record: kept when small enough, else dropped.
void ReleaseScratch(ElkScratch* scratch);
size_t RetainedBytes(const ElkScratch& scratch);
// The idle records (for tests): the last one returned and the pool's.
struct IdleScratch {
  const ElkScratch* last;
  const ElkScratch* pooled;
};
IdleScratch PeekIdleScratch();
// Drops every idle record (for tests).
void DropIdleScratch();

// Steps of a layout, exposed for tests.
struct SubtreeRange {
  int start = 0;
  int end = 0;
};
SubtreeRange WalkObjects(ElkScratch& s, velagraph::Graph& g);
void CollectEdgeStats(ElkScratch& s, velagraph::Graph& g);
void CollectIncidentEdges(ElkScratch& s, velagraph::Graph& g);

// The root and container option templates.
ElkOpts RootLayoutOptions(const ConfigurableOpts& o, double& edge_node_slot,
                          int64_t& edge_edge_slot);
ElkOpts ContainerLayoutOptions(const ConfigurableOpts& o, double& edge_node_slot,
                               int64_t& edge_edge_slot);

// Container padding grown to fit the label, the icon and the shape's inset.
ShapePadding AdjustPadding(const velagraph::Object& o, double width, double height,
                           const ShapePadding& padding);
// Default label and icon positions for the ELK layout.
void PositionLabelsIcons(velagraph::Object& o);

// Moves the descendants of objects and the routes of their edges.
class DescendantShifter {
 public:
  DescendantShifter(const velagraph::Object* root, SubtreeRange root_range, ElkScratch& scratch)
      : root_(root), root_range_(root_range), scratch_(scratch) {}
  void Shift(velagraph::Object& o, double dx, double dy);
  bool InSubtree(const velagraph::Object* top, const velagraph::Object* other) const;

 private:
  const velagraph::Object* root_;
  SubtreeRange root_range_;
  ElkScratch& scratch_;
  std::vector<velagraph::Edge*> pending_;
  uint64_t stamp_ = 0;
};
void ShiftEdgeStart(velagraph::Edge& e, double dx, double dy);
void ShiftEdgeEnd(velagraph::Edge& e, double dx, double dy);
// Takes each object's margin off again after the read-back.
void RemoveMargins(ElkScratch& s, velagraph::Graph& g, SubtreeRange root_range);

}  // namespace vela::velaeverirare::internal
