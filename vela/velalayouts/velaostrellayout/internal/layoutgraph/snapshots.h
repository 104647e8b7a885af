#pragma once
// The snapshot cells a geometry transaction restores a graph from: a
// referenced value (point or label) saved beside its reference, a list saved
// with its capacity, a map saved beside its object, and the node, edge and
// graph records built from them.
//
//   NodeSnapshot saved = CaptureNode(*node);
//   ...  // a tentative change moves, resizes and re-links the node
//   saved.Restore(*node);  // every field as it was; the same point object
//
// Restores are exact in place: a point gets its coordinates back through the
// same point object, a map is refilled into the same map object (an absent
// map becomes absent again), and a list is refilled into its own buffer when
// the old contents fit there. Our lists share no storage with one another,
// so nothing can be read past a list's length: "storage beyond the length"
// reduces to the contents and the capacity, which a capture saves and
// charges. Values held by value in a record (optional texts, numbers, icons)
// come back with the record copy and need no cell of their own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {

// A reference as the field held it and a copy of what it pointed to (the
// zero value for a null reference). Restore writes the value back through
// the saved reference; putting the reference itself back is the record
// copy's job.
template <typename Ref, typename T>
struct PointerSnapshot {
  Ref pointer{};
  T value{};

  void Capture(const Ref& ref) {
    pointer = ref;
    value = ref ? *ref : T{};
  }
  void Restore() const {
    if (pointer) *pointer = value;
  }
};
using PointSnapshot = PointerSnapshot<geo::PointRef, geo::Point>;
using LabelSnapshot = PointerSnapshot<Label*, Label>;

// A list's contents and capacity. Restore refills the list in its own
// buffer (grown back to the saved capacity if it shrank), so appends into
// spare room, element changes and wholesale replacements are all undone. A
// list that grew past the saved capacity during the change already lives
// in another buffer; it gets one of exactly the saved capacity again.
template <typename List>
struct ExactListSnapshot {
  List contents;
  size_t capacity = 0;

  void Capture(const List& list) {
    contents.assign(list.begin(), list.end());
    capacity = list.capacity();
  }
  void Restore(List& list) const {
    if (list.capacity() > capacity) {
      List exact(list.get_allocator());  // the list's own memory, as before
      exact.reserve(capacity);
      list = std::move(exact);
    } else if (list.capacity() < capacity) {
      list.reserve(capacity);
    }
    list.assign(contents.begin(), contents.end());
  }
};

// A map held by a shared reference: the map object and a clone of its
// entries. Restore refills that same object and points the field at it; a
// map absent at capture is absent again.
template <typename Map>
struct MapSnapshot {
  std::shared_ptr<Map> ref;
  Map entries;

  void Capture(const std::shared_ptr<Map>& field) {
    ref = field;
    entries.clear();
    if (field) entries = *field;
  }
  void Restore(std::shared_ptr<Map>& field) const {
    if (ref) {
      if (ref.get() != &entries) *ref = entries;
    }
    field = ref;
  }
};

// A shared map of lists: the map object and each key's list saved exactly,
// in the map's order. When the keys are still the same, in the same order,
// every list is refilled in its own buffer; otherwise the map is emptied and
// refilled in the saved order, so added keys vanish and removed ones return.
template <typename Map>
struct ListMapSnapshot {
  using List = typename Map::mapped_type;
  std::shared_ptr<Map> ref;
  std::vector<std::pair<typename Map::key_type, ExactListSnapshot<List>>> values;

  void Capture(const std::shared_ptr<Map>& field) {
    ref = field;
    values.clear();
    if (!field) return;
    values.resize(field->size());
    size_t i = 0;
    for (const auto& [key, list] : *field) {
      values[i].first = key;
      values[i].second.Capture(list);
      ++i;
    }
  }
  void Restore(std::shared_ptr<Map>& field) const {
    field = ref;
    if (!ref) return;
    Map& map = *ref;
    bool same_keys = map.size() == values.size();
    for (size_t i = 0; same_keys && i < values.size(); ++i) {
      same_keys = (map.begin() + static_cast<std::ptrdiff_t>(i))->first == values[i].first;
    }
    if (!same_keys) {
      map.clear();
      for (const auto& [key, saved] : values) map[key];
    }
    for (const auto& [key, saved] : values) saved.Restore(map.find(key).value());
  }
};

// A map a node owns outright (nears, long-distance requirements): its
// object and a clone. Restore refills the same object when the node still
// holds it, else gives the node a fresh one; absent becomes absent.
template <typename Map>
struct OwnedMapSnapshot {
  const Map* ref = nullptr;
  Map entries;

  void Capture(const std::unique_ptr<Map>& field) { Capture(field.get()); }
  void Capture(const Map* field) {
    ref = field;
    entries.clear();
    if (field) entries = *field;
  }
  void Restore(std::unique_ptr<Map>& field) const {
    Restore(field.get(), [&field](std::unique_ptr<Map> map) { field = std::move(map); });
  }
  // The same for a field whose value is `current` and which `set` writes.
  template <typename Set>
  void Restore(Map* current, Set&& set) const {
    if (!ref) {
      set(nullptr);
    } else if (current == ref) {
      *current = entries;
    } else {
      set(std::make_unique<Map>(entries));
    }
  }
};

// Every field of a node record, in the record's order, except those that
// the node snapshot keeps in cells of their own (edges, nears, long-distance
// requirements, the herd assignment). The shape, the step paint and the
// references to the graph, container, cluster, sequence and hierarchy come
// back as they were; the objects they name have snapshots of their own.
struct NodeRecord {
  ArenaText vela_id;
  int64_t id = 0;
  geo::Box box;
  nodeshape::Kind shape_type = nodeshape::Kind::kSquare;
  bool is_3d = false;
  bool is_multiple = false;
  Label* label = nullptr;
  std::optional<Icon> icon;
  std::map<geo::Orientation, double> loop_offsets;
  Graph* graph = nullptr;
  std::optional<int64_t> font_size;
  std::optional<nodeshape::Shape> shape;
  std::optional<StepPaint> step_paint;
  bool force_hierarchy = false;
  Node* container = nullptr;
  Cluster* cluster = nullptr;
  Sequence* sequence = nullptr;
  Hierarchy* hierarchy = nullptr;
  geo::PointRef fixed_top_left;
  std::optional<double> desired_width;
  std::optional<double> desired_height;
  bool separate_loop_corners = false;
  Spacing margin;
  Spacing padding;
  bool is_cluster_vessel = false;
  bool is_container = false;
  bool is_invisible = false;
  int32_t snap_slot = 0;
  int32_t overlap_slot = 0;
  int32_t image_slot = 0;
  int32_t memo_slot = 0;
  int32_t preflight_slot = 0;

  void CopyFrom(const Node& node);
  void CopyTo(Node& node) const;
};

using LongDistanceMap = Node::LongDistanceMap;

struct NodeSnapshot {
  NodeRecord value;
  PointSnapshot top_left;
  PointSnapshot fixed_top_left;
  LabelSnapshot label;
  ExactListSnapshot<EdgeList> edges;
  OwnedMapSnapshot<Node::NearSet> nears;
  OwnedMapSnapshot<LongDistanceMap> long_distance_neighbor_requirements;
  // The herd assignment object and a copy of it, restored like an owned map.
  const HerdAssignment* herd_ref = nullptr;
  std::unique_ptr<HerdAssignment> herd;

  // Pointed values first, then the record, then the lists and maps.
  void Restore(Node& node) const;
};
NodeSnapshot CaptureNode(const Node& node);

struct EdgeSnapshot {
  // The whole record, route aside: the route is `points`.
  Edge value;
  ExactListSnapshot<geo::Route> points;
  // One cell per route position, so a point moved during the change gets
  // its coordinates back even when the route list itself was replaced.
  std::vector<PointSnapshot> point_values;
  LabelSnapshot label;
  LabelSnapshot source_arrowhead_label;
  LabelSnapshot target_arrowhead_label;

  void Restore(Edge& edge) const;
};
EdgeSnapshot CaptureEdge(const Edge& edge);
// The same into an earlier snapshot, reusing its storage.
void CaptureEdgeInto(const Edge& edge, EdgeSnapshot& snapshot);

// Saved routes keyed by edge, in the order captured. Entries past size()
// are storage kept from an earlier capture, so a refill allocates nothing
// once warm.
class EdgeGeometryMap {
 public:
  using Entry = std::pair<Edge*, EdgeSnapshot>;
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // A slot for the edge's snapshot (the caller fills it).
  EdgeSnapshot& Add(Edge* edge) {
    if (size_ == entries_.size()) entries_.emplace_back();
    Entry& e = entries_[size_++];
    e.first = edge;
    return e.second;
  }
  size_t count(const Edge* edge) const { return Find(edge) != nullptr ? 1 : 0; }
  const EdgeSnapshot& at(const Edge* edge) const { return Find(edge)->second; }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + size_; }

 private:
  const Entry* Find(const Edge* edge) const {
    for (const Entry& e : *this) {
      if (e.first == edge) return &e;
    }
    return nullptr;
  }
  std::vector<Entry> entries_;
  size_t size_ = 0;
};

struct GraphSnapshot {
  bool is_root_hierarchy = false;
  ExactListSnapshot<Nodes> nodes;
  ExactListSnapshot<std::vector<Edge*>> edges;
  double cell_size = 0;
  ListMapSnapshot<ContainerMap> containers;
  MapSnapshot<ClusterMap> clusters;
  ListMapSnapshot<TreeMap> trees;
  MapSnapshot<NodeToTreeMap> node_to_tree;
  ListMapSnapshot<HubMap> hubs;
  MapSnapshot<SequenceMap> sequences;
  MapSnapshot<DirectionMap> directions;
  ListMapSnapshot<CommonUncleMap> common_siblings;

  void Restore(Graph& graph) const;
};
// Routing costs, the edge-length cache, spare lists, the prefilter and the
// shared-input flag are not part of it (the placement-cost snapshot covers
// the costs).
GraphSnapshot CaptureGraph(const Graph& graph);

}  // namespace vela::layoutgraph
