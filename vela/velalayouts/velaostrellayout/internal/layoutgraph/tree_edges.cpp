/*
 * Collects the links between recognised trees and their parents, and finds a tree's root.
 * TreeEdgeMap runs RecordInternalTreeEdges from the root trees, whose own links stay out because
 * they have no parent; AddIsolatedTreeEdges adds those links for sentinels that hold nothing but
 * trees. The downward walk skips trees it has seen, and the upward one is bounded by a step count.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tree_edges.h"

#include <unordered_set>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"

namespace vela::layoutgraph {
namespace tree_edges_detail {

bool IsIsolatedTree(const Node* sentinel, const std::vector<Tree*>& roots) {
  if (sentinel == nullptr || sentinel->is_container) return false;
  // A sentinel with no edges at all passes.
  for (const Edge* e : sentinel->edges) {
    bool a_root_link = false;
    for (const Tree* root : roots) {
      if (root != nullptr && root->sentinel_edge == e) {
        a_root_link = true;
        break;
      }
    }
    if (!a_root_link) return false;
  }
  return true;
}

}  // namespace tree_edges_detail

void RecordInternalTreeEdges(const Tree& tree, EdgeSet& edges) {
  // Explicit stack: recognised trees can be as deep as the graph is large.
  std::vector<const Tree*> stack{&tree};
  std::unordered_set<const Tree*> seen;  // a broken forest never loops the walk
  while (!stack.empty()) {
    const Tree* t = stack.back();
    stack.pop_back();
    if (t == nullptr || !seen.insert(t).second) continue;
    if (t->parent != nullptr && t->sentinel_edge != nullptr) edges.insert(t->sentinel_edge);
    // Pushed in reverse so the first child is popped first: with children A and B, A's subtree is
    // recorded before B.
    for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) stack.push_back(*it);
  }
}

EdgeSet TreeEdgeMap(const Graph& graph) {
  EdgeSet edges;
  if (!graph.trees || graph.trees->empty()) return edges;
  for (Node* sentinel : graph.TreeOrder()) {
    for (const Tree* root : graph.trees->at(sentinel)) {
      if (root != nullptr) RecordInternalTreeEdges(*root, edges);
    }
  }
  return edges;
}

void AddIsolatedTreeEdges(const Graph& graph, EdgeSet& edges) {
  if (!graph.trees || graph.trees->empty()) return;
  for (Node* sentinel : graph.TreeOrder()) {
    const std::vector<Tree*>& roots = graph.trees->at(sentinel);
    if (!tree_edges_detail::IsIsolatedTree(sentinel, roots)) continue;
    for (const Tree* root : roots) {
      if (root != nullptr && root->sentinel_edge != nullptr) edges.insert(root->sentinel_edge);
    }
  }
}

const Tree& Root(const Tree& tree) {
  const Tree* t = &tree;
  for (int64_t steps = 0; t->parent != nullptr; ++steps) {
    // Up to 10,001 parent links are followed; a tree that still has a parent after that raises.
    if (steps >= kMaxAncestrySteps) invariant::Raise("cycle in tree ancestry");
    t = t->parent;
  }
  return *t;
}

}  // namespace vela::layoutgraph
