// Sequence diagrams: which of their objects are groups and which are notes,
// judged by where the source names objects and edges.
#include <algorithm>
#include <string_view>

#include "vela/velagraph/graph.h"

namespace vela::velagraph {

// The match is exact and case-sensitive, so a shape value of "Sequence_Diagram" is not one.
bool Object::IsSequenceDiagram() const {
  // As views: lengths are compared first, so most shapes need no byte compare.
  return std::string_view(attributes().shape.value) == "sequence_diagram";
}

// The walk starts at the parent, so a sequence diagram is not its own outer one; when they nest,
// the nearest is returned.
Object* Object::OuterSequenceDiagram() const {
  for (const Object* at = parent(); at != nullptr; at = at->parent()) {
    if (at->IsSequenceDiagram()) return const_cast<Object*>(at);
  }
  return nullptr;
}

// Judged by the scopes of the references, not by the parent: one reference scoped below `o` is
// enough, and null scopes are skipped.
bool Object::ContainedBy(const Object* o) const {
  for (size_t i = 0; i < references().size(); ++i) {
    const Object* scope = ReferenceScope(i);
    if (scope != nullptr && scope->IsDescendantOf(o)) return true;
  }
  return false;
}

bool Edge::ContainedBy(const Object* o) const {
  for (size_t i = 0; i < references().size(); ++i) {
    const Object* scope = ReferenceScope(i);
    if (scope != nullptr && scope->IsDescendantOf(o)) return true;
  }
  return false;
}

bool Object::ContainsAnyObject(const std::vector<Object*>& list) const {
  return std::any_of(list.begin(), list.end(),
                     [&](const Object* o) { return o->ContainedBy(this); });
}

bool Object::ContainsAnyEdge(const std::vector<Edge*>& list) const {
  return std::any_of(list.begin(), list.end(), [&](const Edge* e) { return e->ContainedBy(this); });
}

// An object that is an endpoint of an edge is never a group, whatever it contains.
bool Object::IsSequenceDiagramGroup() const {
  if (OuterSequenceDiagram() == nullptr) return false;
  const std::vector<Edge*>& edges = graph()->edges;
  if (std::any_of(edges.begin(), edges.end(),
                  [&](const Edge* e) { return e->src() == this || e->dst() == this; })) {
    return false;
  }
  // One child with neither an edge named inside it nor group status of its own rules out the whole
  // object.
  for (const Object* child : children_array()) {
    if (!child->ContainsAnyEdge(edges) && !child->IsSequenceDiagramGroup()) return false;
  }
  // Without children the loop above passes, so this test decides: something must be named inside.
  return ContainsAnyObject(graph()->objects) || ContainsAnyEdge(edges);
}

// Never true together with IsSequenceDiagramGroup, which needs an object or edge contained here,
// while a note needs none.
bool Object::IsSequenceDiagramNote() const {
  if (OuterSequenceDiagram() == nullptr) return false;
  for (const Reference& r : references()) {
    if (r.map_key != nullptr && !r.map_key->edges.empty()) return false;
  }
  return !ContainsAnyEdge(graph()->edges) && children_array().empty() &&
         !ContainsAnyObject(graph()->objects);
}

// Only the scopes themselves are tested, not their ancestors; the first group in reference order
// wins.
Object* Edge::GetGroup() const {
  for (size_t i = 0; i < references().size(); ++i) {
    Object* scope = ReferenceScope(i);
    if (scope != nullptr && scope->IsSequenceDiagramGroup()) return scope;
  }
  return nullptr;
}

}  // namespace vela::velagraph
