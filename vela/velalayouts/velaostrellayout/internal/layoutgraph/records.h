#pragma once
// The small records that hang off the engine's nodes and edges: labels,
// icons, spacings, paint order, grouping records (clusters, sequences, trees,
// hierarchies, herds) and edge abductions.
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vela/lib/geo/orientation.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

namespace vela::layoutgraph {

// A node, edge or arrowhead label. Owned by the graph's arena, as is its
// text (a label copied into another arena needs a copy of its text there).
struct Label {
  ArenaText text;  // none reads as empty
  label::Position position = label::kUnset;
  double width = 0;
  double height = 0;
  bool position_fixed = false;  // given by the author: label placement keeps it

  std::string_view Text() const { return text.value_or(""); }
  bool PositionFixed() const { return position_fixed; }
  void FixPosition() { position_fixed = true; }
};

struct Icon {
  label::Position position = label::kUnset;
  bool position_fixed = false;

  bool PositionFixed() const { return position_fixed; }
  void FixPosition() { position_fixed = true; }
};

// Room on each side of a box: margins outside it, paddings inside.
struct Spacing {
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;

  double Top() const { return top; }
  double Bottom() const { return bottom; }
  double Left() const { return left; }
  double Right() const { return right; }
  // All four compare equal to 0 (either sign): past the sign bits no bit
  // is set.
  bool IsZero() const {
    uint64_t bits = std::bit_cast<uint64_t>(top) | std::bit_cast<uint64_t>(bottom) |
                    std::bit_cast<uint64_t>(left) | std::bit_cast<uint64_t>(right);
    return (bits << 1) == 0;
  }
  friend bool operator==(const Spacing&, const Spacing&) = default;
};

// Paint order of a Step node.
struct StepPaint {
  int64_t order = 0;
  int64_t z_index = 0;
  bool opaque = false;
  friend bool operator==(const StepPaint&, const StepPaint&) = default;
};

struct LongDistanceNeighborRequirements {
  int64_t edge_count = 0;
  int64_t max_width = 0;
  int64_t max_height = 0;
};

// One re-pointing of an edge's ends to a vessel; absent ends were not
// changed.
struct EdgeAbduction {
  Edge* edge = nullptr;
  Node* originally_from = nullptr;
  Node* originally_to = nullptr;
  Node* current_from = nullptr;
  Node* current_to = nullptr;
};

// "Row" (members side by side) or "Column" (stacked).
using ClusterArrangement = std::string;
inline constexpr const char* kRowArrangement = "Row";
inline constexpr const char* kColumnArrangement = "Column";

// A group of like nodes that a vessel node stands in for. Owned by the
// graph's arena; the graph's Clusters map holds it under its vessel.
struct Cluster {
  Node* vessel = nullptr;
  std::vector<Node*> nodes;
  ClusterArrangement arrangement;
  ClusterArrangement desired_arrangement;
  Graph* graph = nullptr;  // the graph the cluster was made in
  std::vector<EdgeAbduction> edge_abductions;
  double padding = 0;       // gap between neighbouring members
  bool fixed_size = false;  // members keep their sizes; else all take the largest
  Node* container = nullptr;

  // "[a, b]; Arrangement: Row".
  std::string DebugID() const;
};

// A chain of step nodes in a vessel. Owned by the graph's arena.
struct Sequence {
  Node* vessel = nullptr;
  std::vector<Node*> nodes;
  Graph* graph = nullptr;
  std::vector<EdgeAbduction> edge_abductions;
  Node* container = nullptr;

  // "[a, b]".
  std::string DebugID() const;
};

// A recognised tree. Owned by the graph's arena.
struct Tree {
  Node* node = nullptr;
  Tree* parent = nullptr;
  std::vector<Tree*> children;
  Edge* sentinel_edge = nullptr;
  geo::Orientation orientation = geo::Orientation::kNone;
};

// One layered hierarchy: the layer of each member.
struct Hierarchy {
  std::unique_ptr<OrderedMap<Node*, int64_t>> level;  // absent until asked for
  int64_t level_count = 0;

  // The level map, made empty first when there is none.
  OrderedMap<Node*, int64_t>& Levels();
  void ReplaceLevels(OrderedMap<Node*, int64_t> levels);
};

// Leaf nodes paired around a shared neighbour.
struct HerdAssignment {
  std::unique_ptr<OrderedSet<Node*>> opposite_side_paired;
  std::unique_ptr<OrderedSet<Node*>> same_side_paired;
  geo::Orientation orientation = geo::Orientation::kNone;
  double val = 0;

  // Copies of both sets (absent stays absent), the orientation and value.
  std::unique_ptr<HerdAssignment> Copy() const;
};

}  // namespace vela::layoutgraph
