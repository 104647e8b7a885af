#pragma once
// Reading a board of the IR through the path walked down to a node, never
// through the node's parent link.
//
// A board's map may hold subtrees that it shares with its base board (a
// scenario or a step that changed nothing below a field): such a node's
// parent link leads into the base board, so asking the link where the node
// stands (which board, which classes, which shape above it) would answer
// for the base. A reader that walks a board from its map carries the nodes
// it went through and asks the questions of that path instead:
//
//   velair::NodePath path(board_map);      // the board's map, as a root
//   for (velair::Field* f : board_map->fields) {
//     velair::NodePath::Step step(path, f);
//     if (velair::IsVar(path)) continue;    // asked of the path, not of f
//     ...
//   }
//
// The path's first node stands as the root map of its own tree, as a copy
// of the board's map made with no parent would: RootMap is that map, it is
// a "layer", and nothing lies above it. Only ParentField differs from what
// such a copy answers: a copy has a new field named "root" above its map,
// which the path does not make, so ParentField answers none at the top of
// any board other than the document's own root (whose root field is real).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velaast/node.h"
#include "vela/velair/velair.h"

namespace vela::velair {

class NodePath {
 public:
  // A path holding only `board`, a board's map (the document's root map or
  // the map of a field under "layers", "scenarios" or "steps").
  explicit NodePath(Map* board) { nodes_.push_back(board); }
  // The path that the parent links of `node` give, up to the map of the
  // document's root field: for a tree whose nodes are its own, the answers
  // equal those of the parent walks in velair.h.
  static NodePath OfParents(const Node* node);

  // `node` is a child of Back(): a field or an edge of a map, the map or an
  // array of a field, the map of an edge, a value of an array, a field's
  // primary scalar.
  void Push(Node* node) { nodes_.push_back(node); }
  void Pop() { nodes_.pop_back(); }
  Node* Back() const { return nodes_.back(); }
  size_t size() const { return nodes_.size(); }
  Node* operator[](size_t i) const { return nodes_[i]; }

  // Pushes a node for the length of a scope.
  class Step {
   public:
    Step(NodePath& path, Node* node) : path_(path) { path_.Push(node); }
    ~Step() { path_.Pop(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    NodePath& path_;
  };

 private:
  NodePath() = default;
  std::vector<Node*> nodes_;  // the board's map first, never empty
};

// The questions of velair.h, asked of the path's last node.
//
// The board's map the path starts from.
Map* RootMap(const NodePath& path);
// The nearest map, field or edge above the node; none at the top.
Map* ParentMap(const NodePath& path);
Field* ParentField(const NodePath& path);
Edge* ParentEdge(const NodePath& path);
// "layer", "scenario", "step" or empty: the path's first map counts as a
// layer, as does a field or a map directly under "layers".
std::string NodeBoardKind(const NodePath& path);
// The node's names inside its board (field names, and edge ids printed),
// the board's own name left out.
std::vector<velaast::NodePtr> BoardIDA(const NodePath& path);
// Whether the node lies under a "vars" field of its board.
bool IsVar(const NodePath& path);
// Whether the node is the map of a field under its board's "classes" map.
bool IsClass(const NodePath& path);
// The value of the nearest "shape" in the node's map (when it is a field)
// or in the map of a field above; empty when none.
std::string ParentShape(const NodePath& path);

// Map::QueryAll and Map::Query from the map the path ends at: a leading
// `_` steps up the maps of the path (none above its first).
base::Result<std::vector<Node*>> QueryAll(const NodePath& path, std::string_view text);
base::Result<Node*> Query(const NodePath& path, std::string_view text);

}  // namespace vela::velair
