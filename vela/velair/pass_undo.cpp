// The substitution pass's record of in-place changes (pass_undo.h).
#include "vela/velair/pass_undo.h"

#include <cassert>
#include <utility>

namespace vela::velair::internal {

namespace pass_undo_detail {

// Appends a map's or an array's lists to `pool`: fields then edges, or an
// array's values.
void AppendLists(const Node* n, std::vector<Node*>& pool, size_t& first, size_t& second) {
  if (n->kind == NodeKind::kArray) {
    const auto* a = static_cast<const Array*>(n);
    pool.insert(pool.end(), a->values.begin(), a->values.end());
    first = a->values.size();
    second = 0;
    return;
  }
  const auto* m = static_cast<const Map*>(n);
  pool.insert(pool.end(), m->fields.begin(), m->fields.end());
  pool.insert(pool.end(), m->edges.begin(), m->edges.end());
  first = m->fields.size();
  second = m->edges.size();
}

}  // namespace pass_undo_detail

void PassUndo::Record(Node* n) {
  // Only a record made in place of none, or after the last Swap went
  // forward again, can be added.
  assert(back_);
  if (!recorded_.insert(n).second) return;
  switch (n->kind) {
    case NodeKind::kScalar: {
      auto* s = static_cast<Scalar*>(n);
      scalars_.push_back({s, s->value, s->order, s->extra});
      break;
    }
    case NodeKind::kField: {
      auto* f = static_cast<Field*>(n);
      fields_.push_back({f, f->primary, f->composite, f->references, f->declaration,
                         f->composite_order, f->suspended});
      break;
    }
    case NodeKind::kEdge: {
      auto* e = static_cast<Edge*>(n);
      edges_.push_back({e, e->primary, e->map, e->references, e->suspended});
      break;
    }
    case NodeKind::kMap:
    case NodeKind::kArray: {
      ListState s{n, nodes_.size(), 0, 0};
      pass_undo_detail::AppendLists(n, nodes_, s.first, s.second);
      lists_.push_back(s);
      break;
    }
  }
}

void PassUndo::SwapList(ListState& s, std::vector<Node*>& other) {
  size_t at = other.size();
  size_t first = 0;
  size_t second = 0;
  pass_undo_detail::AppendLists(s.node, other, first, second);
  Node* const* saved = nodes_.data() + s.at;
  if (s.node->kind == NodeKind::kArray) {
    auto* a = static_cast<Array*>(s.node);
    a->values.assign(saved, saved + s.first);
  } else {
    auto* m = static_cast<Map*>(s.node);
    m->fields.clear();
    m->fields.reserve(s.first);
    for (size_t i = 0; i < s.first; ++i) m->fields.push_back(static_cast<Field*>(saved[i]));
    m->edges.clear();
    m->edges.reserve(s.second);
    for (size_t i = 0; i < s.second; ++i) {
      m->edges.push_back(static_cast<Edge*>(saved[s.first + i]));
    }
    // Lookups index the fields as they stand.
    if (m->indexes != nullptr) {
      m->indexes->fields.Drop();
      m->indexes->edges.Drop();
    }
  }
  s.at = at;
  s.first = first;
  s.second = second;
}

void PassUndo::SwapScalar(ScalarState& s) {
  SyntaxRef<velaast::Node> value = s.node->value;
  FieldOrder order = s.node->order;
  const ScalarExtra* extra = s.node->extra;
  s.node->SetValue(s.value);
  s.node->order = s.order;
  s.node->extra = s.extra;
  s.value = value;
  s.order = order;
  s.extra = extra;
}

void PassUndo::SwapField(FieldState& s) {
  Field* f = s.node;
  std::swap(f->primary, s.primary);
  std::swap(f->composite, s.composite);
  std::swap(f->references, s.references);
  std::swap(f->declaration, s.declaration);
  std::swap(f->composite_order, s.composite_order);
  std::swap(f->suspended, s.suspended);
}

void PassUndo::SwapEdge(EdgeState& s) {
  Edge* e = s.node;
  std::swap(e->primary, s.primary);
  std::swap(e->map, s.map);
  std::swap(e->references, s.references);
  std::swap(e->suspended, s.suspended);
}

template <typename State>
void PassUndo::SwapAll(std::vector<State>& states, bool back, void (*swap)(State&)) {
  if (back) {
    for (size_t i = states.size(); i-- > 0;) swap(states[i]);
  } else {
    for (State& s : states) swap(s);
  }
}

void PassUndo::Swap() {
  SwapAll(scalars_, back_, &PassUndo::SwapScalar);
  SwapAll(fields_, back_, &PassUndo::SwapField);
  SwapAll(edges_, back_, &PassUndo::SwapEdge);
  std::vector<Node*> other;
  other.reserve(nodes_.size());
  if (back_) {
    for (size_t i = lists_.size(); i-- > 0;) SwapList(lists_[i], other);
  } else {
    for (ListState& s : lists_) SwapList(s, other);
  }
  nodes_.swap(other);
  back_ = !back_;
}

void PassUndo::Clear() {
  scalars_.clear();
  fields_.clear();
  edges_.clear();
  lists_.clear();
  nodes_.clear();
  recorded_.clear();
  back_ = true;
}

}  // namespace vela::velair::internal
