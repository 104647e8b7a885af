#pragma once
// The structural checks that follow a topology walk of an engine graph:
// every parent chain ends within 256 nodes without a cycle, the containment
// forest (children, cluster members, sequence steps) has no cycle and at
// most 256 levels, and the recognised trees form one consistent forest.
//
//   SlotFunction slot(nodes, nullptr);  // -1 off the list
//   TRY(ValidateNodeParentRelation(&guard, slot, nodes, "container parent",
//                                  ParentRelation::kContainer));
//
// Each check returns the first violation it meets and only reads the graph;
// every step that could repeat is charged to the caller's stepper. Walks use
// explicit stacks.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/flat_table.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::layoutgraph {

// A listed node's position in the node list; -1 for any other node and for
// no node. Without a map, a node's preflight_slot names its position and is
// trusted only when the list holds that very node there. With one, a list
// by arena index names it (trusted the same way), and the map holds the
// nodes whose index is past the list or taken by another node.
class SlotFunction {
 public:
  using SlotMap = FlatTable<const Node*, int32_t>;
  // Over the list as it is: made once the walk that fills it has ended.
  SlotFunction(std::span<Node* const> listed, const SlotMap* map,
               const std::vector<int32_t>* by_index = nullptr)
      : listed_(listed.data()), size_(listed.size()), map_(map), by_index_(by_index) {}

  [[gnu::always_inline]] int32_t operator()(const Node* n) const {
    if (n == nullptr) return -1;
    if (map_ == nullptr) return Trusted(n->preflight_slot, n);
    if (by_index_ != nullptr && n->arena_index < by_index_->size()) {
      int32_t slot = Trusted((*by_index_)[n->arena_index], n);
      if (slot >= 0) return slot;
    }
    if (map_->empty()) return -1;
    const int32_t* slot = map_->Find(n);
    return slot == nullptr ? -1 : *slot;
  }
  size_t listed() const { return size_; }

 private:
  int32_t Trusted(int32_t slot, const Node* n) const {
    bool trusted = static_cast<uint32_t>(slot) < size_ && listed_[static_cast<size_t>(slot)] == n;
    return trusted ? slot : -1;
  }

  Node* const* listed_;
  size_t size_;
  const SlotMap* map_;
  const std::vector<int32_t>* by_index_;
};

enum class ParentRelation {
  kContainer,           // Container
  kEffectiveContainer,  // OwningContainer
  kAncestry,            // AncestryParent
};

// The ancestry parent, none for no node.
Node* AncestryParentOf(const Node* node);

// Follows every listed node's chain under the relation; `label` names it in
// messages ("OSTREL engine %s cycle detected at node %d", "OSTREL engine %s
// depth exceeds limit %d").
// `known` may give, per listed node, its chain's length under the relation
// when the walk that listed the nodes saw it (0 where it did not), from a
// parent listed before the node: such a node is finished as the check would
// finish it, without reading it again.
base::Result<void> ValidateNodeParentRelation(limits::WorkGuard* stepper, const SlotFunction& slot,
                                              std::span<Node* const> nodes, std::string_view label,
                                              ParentRelation relation,
                                              std::span<const int32_t> known = {});

struct DescendantFrame {
  Node* node = nullptr;  // none for the root
  int32_t slot = 0;
  size_t begin = 0;  // the node's children sit at [begin, end) of the child buffer
  size_t end = 0;
  size_t index = 0;    // children visited so far
  int32_t height = 0;  // the largest height known so far: own, or a met child's plus own
};

// Working lists of the descendant walk, kept by the caller between runs.
struct DescendantScratch {
  std::vector<uint8_t> color;
  std::vector<int32_t> height;
  std::vector<Node*> child_buffer;
  std::vector<DescendantFrame> stack;

  size_t LargestCapacity() const;
  // Empties every list, keeping the storage.
  void Clear();
};

// The containment forest below the root and every listed node.
base::Result<void> ValidateDescendants(const Graph& graph, std::span<Node* const> nodes,
                                       const SlotFunction& slot, limits::WorkGuard* stepper,
                                       DescendantScratch& scratch);

// The five tree checks over the trees a walk met (no duplicates) and the graph's Trees and
// NodeToTree maps.
base::Result<void> ValidateTreeForest(const Graph& graph, std::span<Tree* const> trees,
                                      limits::WorkStepper* stepper);

}  // namespace vela::layoutgraph
