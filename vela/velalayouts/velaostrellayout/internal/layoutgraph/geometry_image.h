#pragma once
// `GeometryImage`: the placement state of one graph at one moment (the node
// list, every reachable node's box, every cluster's arrangement and padding,
// every tree's orientation), compared exactly: point identity and bit
// patterns, no tolerance. A pass whose start and end images are equal
// changed nothing, so a NaN coordinate that did not move compares equal.
//
//   GeometryImage before, after;
//   before.Capture(graph);
//   RunPass(graph);
//   after.Capture(graph);
//   if (before.Equal(after)) break;  // nothing moved
//
// Capturing writes the nodes' image slots, so only the task that owns the
// graph captures and compares. Storage is reused across captures.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {

struct GeometryImageEntry {
  const Node* node = nullptr;
  const geo::Point* top_left = nullptr;  // identity, never dereferenced
  uint64_t x = 0;                        // bit patterns; 0 without a top-left
  uint64_t y = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  friend bool operator==(const GeometryImageEntry&, const GeometryImageEntry&) = default;
};

struct ClusterImageEntry {
  const Cluster* cluster = nullptr;
  ClusterArrangement arrangement;
  ClusterArrangement desired;
  uint64_t padding = 0;
};

class GeometryImage {
 public:
  void Capture(const Graph& graph);
  bool Equal(const GeometryImage& other) const;
  // The entry recorded for the node, if any.
  const GeometryImageEntry* Lookup(const Node* node) const;
  size_t EntryCount() const { return entries_.size(); }

 private:
  void Record(Node* node, const Graph& graph);
  bool Recorded(const Node* node) const;

  std::vector<const Node*> order_;
  std::vector<GeometryImageEntry> entries_;
  mutable std::unique_ptr<std::unordered_map<const Node*, int32_t>> index_;
  std::vector<Node*> stack_;
  std::vector<ClusterImageEntry> clusters_;
  std::unique_ptr<std::unordered_map<const Tree*, geo::Orientation>> trees_;
};

}  // namespace vela::layoutgraph
