/*
 * Copies a graph's placement state into flat lists and compares two such copies bit for bit.
 * Capture starts from the node list, the containers, the clusters and the sequences, and Record
 * follows container children from each of them. A recorded node carries the index of its entry in
 * image_slot, but there is one slot per node, shared by all images. A later capture by another
 * image can take the slot over, so Lookup verifies it and otherwise searches a pointer index. This
 * lets Equal work on an older image after a newer one has been captured.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_image.h"

#include <bit>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::layoutgraph {

bool GeometryImage::Recorded(const Node* node) const {
  // The slot may have been written by another image and still be in range here, so slot 3 counts
  // only if entries_[3] names this very node.
  int32_t slot = node->image_slot;
  return slot >= 0 && static_cast<size_t>(slot) < entries_.size() &&
         entries_[static_cast<size_t>(slot)].node == node;
}

// Walks the container tree with an explicit stack, so nesting depth costs no call stack. A node is
// given its slot and entry before its children are pushed, which makes a second visit stop at the
// Recorded check, even if containers form a cycle.
void GeometryImage::Record(Node* node, const Graph& graph) {
  stack_.push_back(node);
  while (!stack_.empty()) {
    Node* p = stack_.back();
    stack_.pop_back();
    if (p == nullptr || Recorded(p)) continue;
    p->image_slot = static_cast<int32_t>(entries_.size());
    // Without a top-left the coordinates stay 0; the null pointer in the entry still tells that
    // node from one placed at (0, 0).
    GeometryImageEntry entry{p, p->box.top_left.get()};
    if (p->box.top_left) {
      entry.x = std::bit_cast<uint64_t>(p->box.top_left->x);
      entry.y = std::bit_cast<uint64_t>(p->box.top_left->y);
    }
    entry.width = std::bit_cast<uint64_t>(p->box.width);
    entry.height = std::bit_cast<uint64_t>(p->box.height);
    entries_.push_back(entry);
    auto children = graph.containers->find(p);
    if (children != graph.containers->end()) {
      stack_.insert(stack_.end(), children->second.begin(), children->second.end());
    }
  }
}

void GeometryImage::Capture(const Graph& graph) {
  // The list is kept as it stands, so a reordering counts as a difference even when no box moved.
  order_.assign(graph.nodes.begin(), graph.nodes.end());
  entries_.clear();
  clusters_.clear();
  // The index holds positions in the entries just cleared, so it must go with them.
  index_.reset();
  if (trees_) trees_->clear();
  for (Node* n : graph.nodes) Record(n, graph);
  for (const auto& [container, children] : *graph.containers) {
    Record(container, graph);
    for (Node* child : children) Record(child, graph);
  }
  for (const auto& [vessel, cluster] : *graph.clusters) {
    if (cluster == nullptr) continue;
    // One entry per map key: a cluster filed under two keys is listed twice.
    clusters_.push_back({cluster, cluster->arrangement, cluster->desired_arrangement,
                         std::bit_cast<uint64_t>(cluster->padding)});
    Record(cluster->vessel, graph);
    Record(cluster->container, graph);
    for (Node* m : cluster->nodes) Record(m, graph);
  }
  for (const auto& [vessel, sequence] : *graph.sequences) {
    if (sequence == nullptr) continue;
    Record(sequence->vessel, graph);
    Record(sequence->container, graph);
    for (Node* m : sequence->nodes) Record(m, graph);
  }
  if (graph.node_to_tree) {
    for (const auto& [node, tree] : *graph.node_to_tree) {
      if (tree == nullptr) continue;
      if (!trees_) trees_ = std::make_unique<std::unordered_map<const Tree*, geo::Orientation>>();
      (*trees_)[tree] = tree->orientation;
    }
  }
}

const GeometryImageEntry* GeometryImage::Lookup(const Node* node) const {
  if (node == nullptr) return nullptr;
  if (Recorded(node)) return &entries_[static_cast<size_t>(node->image_slot)];
  // Built at most once per capture, and only when some node's slot no longer leads to its entry
  // here.
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<const Node*, int32_t>>();
    index_->reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      index_->emplace(entries_[i].node, static_cast<int32_t>(i));
    }
  }
  auto it = index_->find(node);
  return it == index_->end() ? nullptr : &entries_[static_cast<size_t>(it->second)];
}

namespace geometry_image_detail {

// The first entry of `in` for the cluster matches `entry`.
bool HasCluster(const std::vector<ClusterImageEntry>& in, const ClusterImageEntry& entry) {
  for (const ClusterImageEntry& e : in) {
    if (e.cluster != entry.cluster) continue;
    return e.arrangement == entry.arrangement && e.desired == entry.desired &&
           e.padding == entry.padding;
  }
  return false;
}

// A map emptied by Capture and one never allocated both count as 0, so reuse of an image does not
// affect equality.
size_t TreeCount(const std::unique_ptr<std::unordered_map<const Tree*, geo::Orientation>>& t) {
  return t ? t->size() : 0;
}

}  // namespace geometry_image_detail

bool GeometryImage::Equal(const GeometryImage& other) const {
  using namespace geometry_image_detail;
  if (order_.size() != other.order_.size() || entries_.size() != other.entries_.size() ||
      TreeCount(trees_) != TreeCount(other.trees_)) {
    return false;
  }
  if (order_ != other.order_) return false;
  // Entries are unique per node and the counts already match, so checking one direction is enough.
  // Comparing bits also makes 0.0 and -0.0 differ.
  for (const GeometryImageEntry& entry : entries_) {
    const GeometryImageEntry* theirs = other.Lookup(entry.node);
    if (theirs == nullptr || !(*theirs == entry)) return false;
  }
  for (const ClusterImageEntry& c : clusters_) {
    if (!HasCluster(other.clusters_, c)) return false;
  }
  // Cluster counts are not compared, so the reverse pass is what finds a cluster present only in
  // the other image.
  for (const ClusterImageEntry& c : other.clusters_) {
    if (!HasCluster(clusters_, c)) return false;
  }
  // If this map has entries, the equal counts guarantee that other.trees_ is not null; if it is
  // empty, the loop never dereferences it.
  if (trees_) {
    for (const auto& [tree, orientation] : *trees_) {
      auto it = other.trees_->find(tree);
      if (it == other.trees_->end() || it->second != orientation) return false;
    }
  }
  return true;
}

}  // namespace vela::layoutgraph
