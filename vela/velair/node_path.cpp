// The questions of a board's IR asked of the path walked down to a node.
// Each answers what the parent walk of velair.cpp answers on a copy of the
// board's map made with no parent: the path's first map is that copy's
// root map, and the walk ends there.
#include "vela/velair/node_path.h"

#include <algorithm>
#include <cassert>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/internal.h"

namespace vela::velair {

namespace node_path_detail {

using internal::BoardKind;

// The nearest field strictly above position `i`, or -1.
ptrdiff_t FieldAbove(const NodePath& path, size_t i) {
  for (size_t j = i; j-- > 0;) {
    if (path[j]->kind == NodeKind::kField) return static_cast<ptrdiff_t>(j);
  }
  return -1;
}

BoardKind KindOfGroup(const NodePath& path, ptrdiff_t group) {
  // Above the board's map stands a field named "root", never a group.
  if (group < 0) return BoardKind::kNone;
  const auto* g = static_cast<const Field*>(path[static_cast<size_t>(group)]);
  if (g->name == nullptr) return BoardKind::kNone;
  std::string_view k = g->NameKeyword();
  if (k == "steps") return BoardKind::kStep;
  if (k == "layers") return BoardKind::kLayer;
  if (k == "scenarios") return BoardKind::kScenario;
  return BoardKind::kNone;
}

// The board kind of the node at position `i` (BoardKindOf through the path).
BoardKind KindAt(const NodePath& path, size_t i) {
  if (i == 0) return BoardKind::kLayer;  // the board's map, a root map
  const Node* n = path[i];
  if (n->kind == NodeKind::kField) return KindOfGroup(path, FieldAbove(path, i));
  if (n->kind != NodeKind::kMap || path[i - 1]->kind != NodeKind::kField) return BoardKind::kNone;
  return KindOfGroup(path, FieldAbove(path, i - 1));
}

template <typename T>
T* Above(const NodePath& path, NodeKind kind) {
  for (size_t j = path.size() - 1; j-- > 0;) {
    if (path[j]->kind == kind) return static_cast<T*>(path[j]);
  }
  return nullptr;
}

}  // namespace node_path_detail

NodePath NodePath::OfParents(const Node* node) {
  assert(node != nullptr);
  NodePath path;
  for (Node* n = const_cast<Node*>(node); n != nullptr; n = n->parent) {
    path.nodes_.push_back(n);
    if (n->kind != NodeKind::kMap) continue;
    const Node* up = n->parent;
    if (up == nullptr || (up->kind == NodeKind::kField && up->parent == nullptr)) break;
  }
  assert(path.nodes_.back()->kind == NodeKind::kMap);
  std::reverse(path.nodes_.begin(), path.nodes_.end());
  return path;
}

Map* RootMap(const NodePath& path) { return static_cast<Map*>(path[0]); }

Map* ParentMap(const NodePath& path) { return node_path_detail::Above<Map>(path, NodeKind::kMap); }

Field* ParentField(const NodePath& path) {
  if (auto* f = node_path_detail::Above<Field>(path, NodeKind::kField)) return f;
  // The document's root field is real; a nested board has none above it.
  Node* up = path[0]->parent;
  if (up != nullptr && up->kind == NodeKind::kField && up->parent == nullptr) {
    return static_cast<Field*>(up);
  }
  return nullptr;
}

Edge* ParentEdge(const NodePath& path) {
  return node_path_detail::Above<Edge>(path, NodeKind::kEdge);
}

std::string NodeBoardKind(const NodePath& path) {
  switch (node_path_detail::KindAt(path, path.size() - 1)) {
    case internal::BoardKind::kLayer:
      return "layer";
    case internal::BoardKind::kScenario:
      return "scenario";
    case internal::BoardKind::kStep:
      return "step";
    case internal::BoardKind::kNone:
      break;
  }
  return "";
}

std::vector<velaast::NodePtr> BoardIDA(const NodePath& path) {
  std::vector<velaast::NodePtr> parts;
  for (size_t i = path.size(); i-- > 0;) {
    const Node* n = path[i];
    if (n->kind == NodeKind::kEdge) {
      parts.push_back(velaast::RawString(static_cast<const Edge*>(n)->IDString(), false));
    } else if (n->kind == NodeKind::kField) {
      if (node_path_detail::KindAt(path, i) != internal::BoardKind::kNone) break;
      parts.push_back(static_cast<const Field*>(n)->name);
    }
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

bool IsVar(const NodePath& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (node_path_detail::KindAt(path, i) != internal::BoardKind::kNone) return false;
    const Node* n = path[i];
    if (n->kind != NodeKind::kField) continue;
    const auto* f = static_cast<const Field*>(n);
    if (f->name != nullptr && f->NameKeyword() == "vars") return true;
  }
  return false;
}

bool IsClass(const NodePath& path) {
  // board map, "classes" field, its map, the class's field, the class's map
  size_t n = path.size();
  if (n < 5 || path[n - 1]->kind != NodeKind::kMap) return false;
  const Node* field = path[n - 2];
  const Node* classes_map = path[n - 3];
  const Node* classes = path[n - 4];
  if (field->kind != NodeKind::kField || classes_map->kind != NodeKind::kMap ||
      classes->kind != NodeKind::kField || path[n - 5]->kind != NodeKind::kMap) {
    return false;
  }
  const auto* c = static_cast<const Field*>(classes);
  if (c->name == nullptr || c->NameKeyword() != "classes") return false;
  return node_path_detail::KindAt(path, n - 5) != internal::BoardKind::kNone;
}

std::string ParentShape(const NodePath& path) {
  // The root field above the board's map holds no map of its own: a shape
  // at the board's top is no node's parent shape.
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i]->kind != NodeKind::kField) continue;
    if (auto shape = internal::ShapeOf(static_cast<const Field*>(path[i])->map())) return *shape;
  }
  return "";
}

}  // namespace vela::velair
