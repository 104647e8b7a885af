/*
 * Checks that the nesting of nodes and the forest of layout trees have no cycles and stay within a
 * depth limit, and returns the first problem found as an error. One check follows parent links
 * upwards, one follows child lists downwards, and the tree check compares parent links, child
 * lists and the node-to-tree map with each other. The walks use explicit stacks or paths instead
 * of recursion, so a deep or broken structure cannot exhaust the call stack. They charge their
 * steps to the caller's stepper, whose refusal ends the check. Scratch lists indexed by slot hold
 * what is known of each listed node.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/topology_checks.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace topology_checks_detail {

// Must stay 0: the tree checks read new map entries, which start at zero, as unseen. A node goes
// from unseen to on path to done, and meeting one that is still on path means a cycle.
constexpr uint8_t kUnseen = 0;
constexpr uint8_t kOnPath = 1;
constexpr uint8_t kDone = 2;

struct PathEntry {
  Node* node = nullptr;
  // -1 means that the node's state and depth are kept in the maps, not in the lists.
  int32_t slot = -1;
};

// Per-node state of one relation check: lists for listed nodes, maps for
// nodes a chain passes through that have no slot.
struct RelationScratch {
  std::vector<uint8_t> state;
  std::vector<int32_t> depths;
  std::vector<PathEntry> path;
  std::unordered_map<const Node*, uint8_t> extra_state;
  std::unordered_map<const Node*, int32_t> extra_depth;

  // The depths list needs no mention because Reset gives it the same length as state.
  size_t LargestEntries() const {
    return std::max({state.size(), path.capacity(), extra_state.size(), extra_depth.size()});
  }
  // Leaves state and depths as they are; Reset assigns both anew before the next check.
  void Clear() {
    std::fill(path.begin(), path.end(), PathEntry{});
    path.clear();
    extra_state.clear();
    extra_depth.clear();
  }
  void Reset(size_t n) {
    state.assign(n, kUnseen);
    depths.assign(n, 0);
    Clear();
  }
  uint8_t StateOf(const Node* n, int32_t slot) const {
    if (slot >= 0) return state[static_cast<size_t>(slot)];
    // Uses find instead of the index operator, so asking about an unknown node adds no entry.
    auto it = extra_state.find(n);
    return it == extra_state.end() ? kUnseen : it->second;
  }
  void SetState(const Node* n, int32_t slot, uint8_t value) {
    if (slot >= 0) {
      state[static_cast<size_t>(slot)] = value;
    } else {
      extra_state[n] = value;
    }
  }
  // An unknown depth reads as 0, but the walk asks for a depth only once the node is done.
  int32_t DepthOf(const Node* n, int32_t slot) const {
    if (slot >= 0) return depths[static_cast<size_t>(slot)];
    auto it = extra_depth.find(n);
    return it == extra_depth.end() ? 0 : it->second;
  }
  void SetDepth(const Node* n, int32_t slot, int32_t depth) {
    if (slot >= 0) {
      depths[static_cast<size_t>(slot)] = depth;
    } else {
      extra_depth[n] = depth;
    }
  }
};

typedpool::Pool<RelationScratch>& RelationPool() {
  // Built on the first call and then shared by later ones, so a check can reuse lists that are
  // already grown.
  static typedpool::Pool<RelationScratch> pool([] { return std::make_unique<RelationScratch>(); });
  return pool;
}

inline Node* ParentOf(const Node* n, ParentRelation relation) {
  switch (relation) {
    case ParentRelation::kContainer:
      return n->container;
    case ParentRelation::kEffectiveContainer:
      return n->OwningContainer();
    case ParentRelation::kAncestry:
      return AncestryParentOf(n);
  }
  return nullptr;
}

// A slot the lists can address: within the listed nodes, else -1.
[[gnu::always_inline]] inline int32_t CheckedSlot(const SlotFunction& slot, const Node* n,
                                                  size_t listed) {
  // With 5 listed nodes, slot 4 is kept while 5 and -2 both become -1, which sends the node to the
  // maps instead of past the end of the lists.
  int32_t s = slot(n);
  return s >= 0 && static_cast<size_t>(s) < listed ? s : -1;
}

}  // namespace topology_checks_detail

// The container wins over the cluster, and the cluster over the sequence. The first link that is
// set decides: a cluster whose vessel is null gives null, and the sequence is not tried.
Node* AncestryParentOf(const Node* node) {
  using namespace topology_checks_detail;
  if (node == nullptr) return nullptr;
  if (node->container != nullptr) return node->container;
  if (node->cluster != nullptr) return node->cluster->vessel;
  if (node->sequence != nullptr) return node->sequence->vessel;
  return nullptr;
}

namespace topology_checks_detail {

// Gives each listed node a depth, 1 for a node without a parent and otherwise its parent's depth
// plus one. The scratch must have been reset to the length of the list, and the slot function must
// agree with list positions, since results are written by index here and looked up by slot for
// parents. Entries of the list must not be null. The relation is a template argument, so the
// choice of parent can be settled at compile time instead of once per node.
template <ParentRelation kRelation>
base::Result<void> ValidateRelation(limits::WorkGuard* stepper, const SlotFunction& slot,
                                    std::span<Node* const> nodes, std::string_view label,
                                    std::span<const int32_t> known, RelationScratch& s) {
  auto cycle = [&](const Node* at) {
    return base::Error::New(
        base::Sprintf("OSTREL engine %s cycle detected at node %d", label, at->id));
  };
  auto too_deep = [&] {
    return base::Error::New(
        base::Sprintf("OSTREL engine %s depth exceeds limit %d", label, kMaxNestingDepth));
  };
  uint8_t* state = s.state.data();
  int32_t* depths = s.depths.data();
  DeferredSteps steps(stepper);
  // Siblings follow each other in the list, so the same parent is asked
  // for again and again; its slot (a map look-up in map mode) is kept.
  const Node* last_parent = nullptr;
  int32_t last_parent_slot = -1;
  // The known list may be shorter or longer than the node list. Nodes past its end, or with a
  // value of 0 or less, take the paths below.
  const size_t known_count = std::min(known.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (state[i] == kDone) continue;
    // A length the walk saw came from a parent listed before this node,
    // which this loop finished first with that length less one: the step
    // and the depth the short path below would give.
    if (i < known_count && known[i] > 0) [[likely]] {
      TRY(steps.Step());
      depths[i] = known[i];
      state[i] = kDone;
      continue;
    }
    Node* current = nodes[i];
    int32_t current_slot = static_cast<int32_t>(i);
    // Most chains end at once: at no parent, or at a listed parent whose
    // depth is known. They take the same step and give the same result as
    // the general walk below.
    Node* parent = ParentOf(current, kRelation);
    // A node without a parent leaves the remembered one in place, so a top-level node between two
    // siblings costs no second look-up.
    if (parent != nullptr && parent != last_parent) {
      last_parent = parent;
      last_parent_slot = CheckedSlot(slot, parent, nodes.size());
    }
    // A node that is its own parent finds its own slot not yet done, so it goes to the general
    // walk, which reports the cycle.
    int32_t parent_slot = parent == nullptr ? -1 : last_parent_slot;
    if (parent == nullptr ||
        (parent_slot >= 0 && state[static_cast<size_t>(parent_slot)] == kDone)) {
      TRY(steps.Step());
      int32_t depth = parent == nullptr ? 1 : depths[static_cast<size_t>(parent_slot)] + 1;
      // A depth equal to the limit passes; one more is refused.
      if (depth > kMaxNestingDepth) return too_deep();
      depths[i] = depth;
      state[i] = kDone;
      continue;
    }
    // The general walk steps the guard directly, so the deferred steps are settled first and a
    // fresh DeferredSteps is taken after it.
    steps.Settle();
    s.path.clear();
    // Follow the chain until it ends or meets a node already seen.
    while (current != nullptr && s.StateOf(current, current_slot) == kUnseen) {
      TRY(stepper->Step());
      // Marked before moving up, so a chain that comes back to this node stops there.
      s.SetState(current, current_slot, kOnPath);
      s.path.push_back({current, current_slot});
      current = ParentOf(current, kRelation);
      current_slot = current == nullptr ? -1 : CheckedSlot(slot, current, nodes.size());
    }
    steps = DeferredSteps(stepper);
    int32_t depth = 0;
    // The chain can end in three ways. Without a further parent, counting starts at 0. At a
    // finished node, it starts from that node's depth. A node on the path must belong to this very
    // chain, because earlier chains were marked done to their end, so it closes a cycle.
    if (current != nullptr) {
      if (s.StateOf(current, current_slot) == kOnPath) return cycle(current);
      depth = s.DepthOf(current, current_slot);
    }
    // Depths from the top of the chain down.
    for (auto it = s.path.rbegin(); it != s.path.rend(); ++it) {
      // For a path c, b that stopped at a finished node of depth 2, b gets 3 and then c gets 4.
      // Marking them done lets later nodes of the list take the short path.
      ++depth;
      if (depth > kMaxNestingDepth) return too_deep();
      s.SetDepth(it->node, it->slot, depth);
      s.SetState(it->node, it->slot, kDone);
    }
  }
  steps.Settle();
  return base::Ok();
}

}  // namespace topology_checks_detail

// Entry point for the parent relations: it leases a scratch, and the lease spans the whole check,
// including an early error return.
base::Result<void> ValidateNodeParentRelation(limits::WorkGuard* stepper, const SlotFunction& slot,
                                              std::span<Node* const> nodes, std::string_view label,
                                              ParentRelation relation,
                                              std::span<const int32_t> known) {
  using namespace topology_checks_detail;
  typedpool::Lease<RelationScratch> scratch(RelationPool());
  // A leased scratch may still hold the results of an earlier check, so it must be reset before
  // any state is read.
  scratch->Reset(nodes.size());
  switch (relation) {
    case ParentRelation::kContainer:
      return ValidateRelation<ParentRelation::kContainer>(stepper, slot, nodes, label, known,
                                                          *scratch);
    case ParentRelation::kEffectiveContainer:
      return ValidateRelation<ParentRelation::kEffectiveContainer>(stepper, slot, nodes, label,
                                                                   known, *scratch);
    case ParentRelation::kAncestry:
      return ValidateRelation<ParentRelation::kAncestry>(stepper, slot, nodes, label, known,
                                                         *scratch);
  }
  return base::Ok();
}

// Takes capacities and not sizes, so storage kept after Clear still counts.
size_t DescendantScratch::LargestCapacity() const {
  using namespace topology_checks_detail;
  return std::max({color.capacity(), height.capacity(), child_buffer.capacity(), stack.capacity()});
}

void DescendantScratch::Clear() {
  using namespace topology_checks_detail;
  color.clear();
  height.clear();
  // After a successful check these two lists are empty already, but an error return leaves entries
  // in them. Clearing keeps the storage, so pointers still listed are overwritten first.
  std::fill(child_buffer.begin(), child_buffer.end(), nullptr);
  child_buffer.clear();
  std::fill(stack.begin(), stack.end(), DescendantFrame{});
  stack.clear();
}

namespace topology_checks_detail {

[[gnu::cold, gnu::noinline]] base::Error NoClusterRecord(const Node* vessel) {
  return base::Error::New(
      base::Sprintf("OSTREL engine cluster vessel %d has no cluster record", vessel->id));
}

// Appends the children of n (none: the root) to the buffer.
base::Result<void> GatherChildren(const Graph& graph, const Node* n, std::vector<Node*>& buffer) {
  // The top level is stored under the null key. A container without an entry simply adds no
  // children, whereas a cluster vessel without a record is an error. One node can add children
  // from containers, clusters and sequences, in that order.
  if (n == nullptr || n->is_container) {
    auto it = graph.containers->find(const_cast<Node*>(n));
    if (it != graph.containers->end()) {
      buffer.insert(buffer.end(), it->second.begin(), it->second.end());
    }
  }
  if (n != nullptr && n->is_cluster_vessel) {
    auto it = graph.clusters->find(const_cast<Node*>(n));
    if (it == graph.clusters->end() || it->second == nullptr) return NoClusterRecord(n);
    buffer.insert(buffer.end(), it->second->nodes.begin(), it->second->nodes.end());
  }
  if (graph.sequences->empty()) return base::Ok();
  // Asked for whatever kind of node n is, so with sequences present even a plain node may turn out
  // to have children.
  auto seq = graph.sequences->find(const_cast<Node*>(n));
  if (seq != graph.sequences->end()) {
    if (seq->second == nullptr) {
      return base::Error::New("OSTREL engine topology contains nil sequence record");
    }
    buffer.insert(buffer.end(), seq->second->nodes.begin(), seq->second->nodes.end());
  }
  return base::Ok();
}

[[gnu::cold, gnu::noinline]] base::Error DescendantsTooDeep() {
  return base::Error::New(
      base::Sprintf("OSTREL engine descendant depth exceeds limit %d", kMaxNestingDepth));
}

[[gnu::cold, gnu::noinline]] base::Error DescendantCycle(const Node* at) {
  return base::Error::New(
      base::Sprintf("OSTREL engine descendant cycle detected at node %d", at->id));
}

}  // namespace topology_checks_detail

// A level's height is the largest of its own (1 for a node, 0 for the root)
// and each listed child's height plus its own. Each child's height is final
// once the walk has met it (finished before, a leaf, or its frame popped),
// so the frame keeps the running largest instead of reading its children
// again at the end.
base::Result<void> ValidateDescendants(const Graph& graph, std::span<Node* const> nodes,
                                       const SlotFunction& slot, limits::WorkGuard* stepper,
                                       DescendantScratch& s) {
  using namespace topology_checks_detail;
  const size_t listed = nodes.size();
  // The root has no place in the node list, so it gets one extra slot just past the end; the lists
  // are one longer for it.
  const int32_t root_slot = static_cast<int32_t>(listed);
  s.color.assign(listed + 1, kUnseen);
  s.height.assign(listed + 1, 0);
  s.child_buffer.clear();
  s.stack.clear();
  const bool has_root = graph.containers->contains(nullptr);
  const bool no_sequences = graph.sequences->empty();
  DeferredSteps steps(stepper);
  uint8_t* colors = s.color.data();
  int32_t* heights = s.height.data();
  // The starts: the root when the top level has an entry, then every listed
  // node in list order.
  for (size_t k = has_root ? 0 : 1; k <= listed; ++k) {
    Node* start = k == 0 ? nullptr : nodes[k - 1];
    int32_t start_slot = k == 0 ? root_slot : static_cast<int32_t>(k - 1);
    // Already finished as a descendant of an earlier start, so its height stands.
    if (colors[start_slot] != kUnseen) continue;
    s.child_buffer.clear();
    TRY(GatherChildren(graph, start, s.child_buffer));
    colors[start_slot] = kOnPath;
    int32_t start_own = start == nullptr ? 0 : 1;
    // The frame owns the range of the buffer that holds its children, and its running height
    // starts at its own level: 0 for the root, 1 for a node.
    s.stack.push_back({start, start_slot, 0, s.child_buffer.size(), 0, start_own});
    while (!s.stack.empty()) {
      DescendantFrame& top = s.stack.back();
      // The frame's children up to the next one with children of its own.
      Node* const* buffer = s.child_buffer.data();
      const int32_t own = top.node == nullptr ? 0 : 1;
      int32_t best = top.height;
      size_t at = top.begin + top.index;
      Node* next = nullptr;
      int32_t next_slot = -1;
      for (; at < top.end; ++at) {
        TRY(steps.Step());
        Node* child = buffer[at];
        // Children off the list (or missing) were refused by the walk
        // before; here they have no level of their own.
        if (child == nullptr) continue;
        int32_t child_slot = CheckedSlot(slot, child, listed);
        if (child_slot < 0) continue;
        uint8_t color = colors[child_slot];
        // A child still on the path is an ancestor of this level, or the level itself.
        if (color == kOnPath) return DescendantCycle(child);
        // A child reached by a second route is not walked again; its final height is used.
        if (color == kDone) {
          best = std::max(best, heights[child_slot] + own);
          continue;
        }
        // A leaf has no children to gather: its level ends at once with
        // height 1.
        if (!child->is_container && !child->is_cluster_vessel && no_sequences) {
          heights[child_slot] = 1;
          colors[child_slot] = kDone;
          best = std::max(best, 1 + own);
          continue;
        }
        next = child;
        next_slot = child_slot;
        // Steps past the child now, so the scan resumes after it. Its height arrives later, when
        // its frame is popped.
        ++at;
        break;
      }
      // Saved before the push below, which may move the stack and leave the reference top invalid.
      top.index = at - top.begin;
      top.height = best;
      if (next != nullptr) {
        // Deeper ranges are stacked behind their parents' ranges. If the root holds entries 0 to 2
        // and its second child adds two more, those are entries 3 and 4, and finishing that child
        // cuts the buffer back to three.
        size_t begin = s.child_buffer.size();
        TRY(GatherChildren(graph, next, s.child_buffer));
        colors[next_slot] = kOnPath;
        s.stack.push_back({next, next_slot, begin, s.child_buffer.size(), 0, 1});
        continue;
      }
      // All children met: the height of this level is final.
      if (best > kMaxNestingDepth) return DescendantsTooDeep();
      // A container with one leaf gets 1 + 1 = 2. The root above it adds nothing of its own and
      // also gets 2, so the limit counts nodes and not the top level. The frame is read here and
      // in the next two lines, so the pop has to come last.
      heights[top.slot] = best;
      colors[top.slot] = kDone;
      s.child_buffer.resize(top.begin);
      s.stack.pop_back();
      if (!s.stack.empty()) {
        DescendantFrame& parent = s.stack.back();
        int32_t parent_own = parent.node == nullptr ? 0 : 1;
        parent.height = std::max(parent.height, best + parent_own);
      }
    }
  }
  steps.Settle();
  return base::Ok();
}

namespace topology_checks_detail {

// Finds height by the children lists, going down first and settling a tree once its children are
// done. Entries of the given list must not be null, while null children are skipped.
base::Result<void> TreeHeights(std::span<Tree* const> trees, limits::WorkStepper* stepper) {
  struct Frame {
    const Tree* tree;
    size_t index;
  };
  std::unordered_map<const Tree*, uint8_t> color;
  std::unordered_map<const Tree*, int32_t> height;
  std::vector<Frame> stack;
  for (const Tree* start : trees) {
    if (color[start] != kUnseen) continue;
    color[start] = kOnPath;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.index == top.tree->children.size()) {
        // A leaf keeps 1. The children's heights are final by now, because the index reaches the
        // end only after each has been walked or found done.
        int32_t h = 1;
        for (const Tree* child : top.tree->children) {
          if (child != nullptr) h = std::max(h, height[child] + 1);
        }
        if (h > kMaxNestingDepth) {
          return base::Error::New(
              base::Sprintf("OSTREL engine tree depth exceeds limit %d", kMaxNestingDepth));
        }
        height[top.tree] = h;
        color[top.tree] = kDone;
        stack.pop_back();
        continue;
      }
      // The index moves on before the walk goes down, so returning to this frame continues with
      // the next child.
      const Tree* child = top.tree->children[top.index++];
      TRY(stepper->Step());
      if (child == nullptr) continue;
      uint8_t& c = color[child];
      if (c == kOnPath) return base::Error::New("OSTREL engine tree child cycle detected");
      // Reached before by another way. Sharing is not refused here; InstallForest checks for it
      // later.
      if (c == kDone) continue;
      c = kOnPath;
      stack.push_back({child, 0});
    }
  }
  return base::Ok();
}

// Follows the parent pointers, which are stored apart from the children lists and may disagree
// with them, so passing the height check proves nothing about these chains. Parents outside the
// given list are followed and measured too.
base::Result<void> TreeParentChains(std::span<Tree* const> trees, limits::WorkStepper* stepper) {
  std::unordered_map<const Tree*, uint8_t> color;
  std::unordered_map<const Tree*, int32_t> depth;
  std::vector<const Tree*> path;
  for (const Tree* start : trees) {
    if (color[start] == kDone) continue;
    path.clear();
    const Tree* t = start;
    while (t != nullptr && color[t] == kUnseen) {
      TRY(stepper->Step());
      color[t] = kOnPath;
      path.push_back(t);
      t = t->parent;
    }
    // Earlier chains were marked done to their end, so a tree still on the path was met in this
    // same chain.
    if (t != nullptr && color[t] == kOnPath) {
      return base::Error::New("OSTREL engine tree parent cycle detected");
    }
    int32_t d = t == nullptr ? 0 : depth[t];
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      // Counts down from the top: above a chain of three unseen trees with no further parent, the
      // depths are 1, 2 and 3.
      if (++d > kMaxNestingDepth) {
        return base::Error::New(
            base::Sprintf("OSTREL engine tree depth exceeds limit %d", kMaxNestingDepth));
      }
      depth[*it] = d;
      color[*it] = kDone;
    }
  }
  return base::Ok();
}

struct Forest {
  // Has a key for each installed tree, roots included, so later checks use contains to ask whether
  // a tree is installed.
  std::unordered_map<const Tree*, const Tree*> parent;  // a root maps to none
  std::unordered_map<const Node*, const Tree*> owner;
};

// Walks down from the roots listed in the graph and enters each tree once. Meeting a tree again is
// an error, which also keeps the walk from running round a cycle.
base::Result<void> InstallForest(const Graph& graph, limits::WorkStepper* stepper, Forest& f) {
  struct Frame {
    const Tree* tree;
    const Tree* parent;
  };
  std::vector<Frame> stack;
  for (const auto& [key, roots] : *graph.trees) {
    for (const Tree* root : roots) {
      if (root == nullptr) continue;
      stack.push_back({root, nullptr});
      while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        TRY(stepper->Step());
        auto installed = f.parent.find(frame.tree);
        if (installed != f.parent.end()) {
          // The frame tells which message fits: no parent means the tree came from a root list,
          // the same parent means it stands twice in one children list, and another parent means
          // it is shared.
          if (frame.parent == nullptr) {
            return base::Error::New("OSTREL engine tree is listed as more than one root");
          }
          return base::Error::New(installed->second == frame.parent
                                      ? "OSTREL engine tree is repeated under one parent"
                                      : "OSTREL engine tree is shared by multiple parents");
        }
        f.parent[frame.tree] = frame.parent;
        // Keeps the first owner of a node. This tree has just been entered for the first time, so
        // an owner found here is another tree.
        auto [owned, fresh] = f.owner.try_emplace(frame.tree->node, frame.tree);
        if (!fresh && owned->second != frame.tree) {
          return base::Error::New(base::Sprintf("OSTREL engine node %d is owned by multiple trees",
                                                frame.tree->node ? frame.tree->node->id : 0));
        }
        const std::vector<Tree*>& children = frame.tree->children;
        // Pushed from last to first, so the stack gives the children back in list order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
          if (*it == nullptr) continue;
          // Both directions of the link must agree before the child is entered.
          if ((*it)->parent != frame.tree) {
            return base::Error::New("OSTREL engine tree child has an inconsistent parent");
          }
          stack.push_back({*it, frame.tree});
        }
      }
    }
  }
  return base::Ok();
}

// A listed root may still have a parent pointer, but only to a tree outside the installed forest
// that lists this root exactly once. The parent map must be complete first, so this runs after
// InstallForest.
base::Result<void> RootPlacementParents(const Graph& graph, limits::WorkStepper* stepper,
                                        const Forest& f) {
  for (const auto& [key, roots] : *graph.trees) {
    for (const Tree* root : roots) {
      if (root == nullptr || root->parent == nullptr) continue;
      if (f.parent.contains(root->parent)) {
        return base::Error::New("OSTREL engine tree root also has an installed parent");
      }
      int64_t listed = 0;
      for (const Tree* child : root->parent->children) {
        TRY(stepper->Step());
        if (child == root) ++listed;
      }
      // Both 0, a parent that does not list the root, and 2, a parent that lists it twice, are
      // refused.
      if (listed != 1) {
        return base::Error::New("OSTREL engine tree root has an inconsistent placement parent");
      }
    }
  }
  return base::Ok();
}

// A graph without the map, or with an empty one, passes.
base::Result<void> TreeAliases(const Graph& graph, const Forest& f) {
  if (!graph.node_to_tree) return base::Ok();
  for (const auto& [n, t] : *graph.node_to_tree) {
    if (t == nullptr || t->node != n) {
      return base::Error::New("OSTREL engine node-to-tree alias does not match the tree node");
    }
    // With no trees installed there is nothing to compare against, so an alias then only has to
    // match its own tree's node.
    if (!f.parent.empty() && !f.parent.contains(t)) {
      return base::Error::New(
          "OSTREL engine node-to-tree alias references a tree outside the installed forest");
    }
  }
  if (graph.node_to_tree->empty() || f.parent.empty()) return base::Ok();
  // Equal sizes matter for the loop below: once each owned node is found with its own tree, no
  // extra alias can be left over.
  if (graph.node_to_tree->size() != f.owner.size()) {
    return base::Error::New("OSTREL engine node-to-tree aliases do not cover the installed forest");
  }
  for (const auto& [n, t] : f.owner) {
    auto it = graph.node_to_tree->find(const_cast<Node*>(n));
    if (it == graph.node_to_tree->end() || it->second != t) {
      return base::Error::New(
          "OSTREL engine node-to-tree aliases do not match the installed forest");
    }
  }
  return base::Ok();
}

}  // namespace topology_checks_detail

base::Result<void> ValidateTreeForest(const Graph& graph, std::span<Tree* const> trees,
                                      limits::WorkStepper* stepper) {
  using namespace topology_checks_detail;
  // Cycles and excess depth are ruled out before the links are compared in detail. InstallForest
  // then fills the forest that the last two checks read, so it must come before them.
  TRY(TreeHeights(trees, stepper));
  TRY(TreeParentChains(trees, stepper));
  Forest forest;
  TRY(InstallForest(graph, stepper, forest));
  TRY(RootPlacementParents(graph, stepper, forest));
  return TreeAliases(graph, forest);
}

}  // namespace vela::layoutgraph
