// Questions about an object's place in its board's tree: descendants,
// levels, labels and icons, near targets; and the edge's own helpers.
#include "vela/velaast/keywords.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

void Object::IterDescendants(
    const std::function<void(Object* parent, Object* child)>& visit) const {
  // An explicit stack: containers nest as deep as the input does.
  std::vector<std::pair<const Object*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [parent_object, next] = stack.back();
    if (next == parent_object->children_array().size()) {
      stack.pop_back();
      continue;
    }
    Object* child = parent_object->children_array()[next++];
    visit(const_cast<Object*>(parent_object), child);
    stack.emplace_back(child, 0);
  }
}

bool Object::IsDescendantOf(const Object* o) const {
  for (const Object* at = this; at != nullptr; at = at->parent()) {
    if (at == o) return true;
  }
  return false;
}

int Object::Level() const {
  int level = 0;
  const Object* at = this;
  for (; at->parent() != nullptr; at = at->parent()) ++level;
  return level + at->graph()->root_level;
}

bool Object::HasLabel() const {
  // Compared as views: lengths first, so most shapes need no byte compare.
  std::string_view shape = attributes().shape.value;
  if (shape == "code" || shape == "text" || shape == "class" || shape == "sql_table") {
    return false;
  }
  return !attributes().label.value.empty();
}

bool Object::HasOutsideBottomLabel() const {
  const std::string& shape = attributes().shape.value;
  return shape == "image" || shape == "person";
}

Object* Object::OuterNearContainer() const {
  for (const Object* at = this; at != nullptr; at = at->parent()) {
    if (at->attributes().near_key != nullptr) return const_cast<Object*>(at);
  }
  return nullptr;
}

std::pair<Object*, bool> Object::NearTarget() const {
  if (attributes().near_key == nullptr) return {nullptr, false};
  return graph()->root->HasChild(GraphKey(*attributes().near_key, true), KeywordIds::kQuoted);
}

bool Object::IsConstantNear() const {
  if (attributes().near_key == nullptr || NearTarget().second) return false;
  std::vector<std::string> key = GraphKey(*attributes().near_key, true);
  return !key.empty() && velaast::kNearConstants.count(key[0]) != 0;
}

velaast::Ptr<velaast::Edge> Edge::GetAstEdge() const { return references().front().edge; }

void Edge::Move(double dx, double dy) {
  for (const geo::PointRef& p : route()) {
    p->x += dx;
    p->y += dy;
  }
}

}  // namespace vela::velagraph
