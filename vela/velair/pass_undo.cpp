// The substitution pass's record of in-place changes (pass_undo.h).
#include "vela/velair/pass_undo.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vela::velair::internal {

namespace pass_undo_detail {

// Appends a map's or an array's lists to `pool`: fields then edges, or an
// array's values.
void AppendLists(const Node* n, std::vector<Node*>& pool, uint32_t& first, uint32_t& second) {
  // The lists' sizes fit 32 bits (ArenaVector).
  if (n->kind == NodeKind::kArray) {
    const auto* a = static_cast<const Array*>(n);
    pool.insert(pool.end(), a->values.begin(), a->values.end());
    first = static_cast<uint32_t>(a->values.size());
    second = 0;
    return;
  }
  const auto* m = static_cast<const Map*>(n);
  pool.insert(pool.end(), m->fields.begin(), m->fields.end());
  pool.insert(pool.end(), m->edges.begin(), m->edges.end());
  first = static_cast<uint32_t>(m->fields.size());
  second = static_cast<uint32_t>(m->edges.size());
}

// Two orders are the same when their `outer` chains give the same sequences link by link. A link
// both chains share settles it at once, since everything outward from there is the same too.
bool SameOrder(const FieldOrder& a, const FieldOrder& b) {
  const FieldOrder* x = &a;
  const FieldOrder* y = &b;
  for (; x != nullptr && y != nullptr; x = x->outer, y = y->outer) {
    if (x == y) return true;
    if (x->sequence != y->sequence) return false;
  }
  // Here at least one chain has run out: the answer is true only when both have. Sequences 5, 2
  // against 5, 2, 1 end with x null and y not, so they differ.
  return x == y;
}

bool SamePath(const SyntaxPath& a, const SyntaxPath& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool SameReference(const FieldReference& a, const FieldReference& b) {
  return SameOrder(a.order, b.order) && a.key_path == b.key_path && a.key_part == b.key_part &&
         a.context == b.context && a.due_to_glob == b.due_to_glob &&
         a.due_to_lazy_glob == b.due_to_lazy_glob;
}

bool SameReference(const EdgeReference& a, const EdgeReference& b) {
  return SameOrder(a.order, b.order) && a.context == b.context && a.due_to_glob == b.due_to_glob &&
         a.due_to_lazy_glob == b.due_to_lazy_glob;
}

template <typename T>
bool SameReferences(const RefList<T>& a, const RefList<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameReference(a[i], b[i])) return false;
  }
  return true;
}

// Null stands for an absent primary, composite or map and is the same only as null. Two nodes go
// back to SameCopyState, so the comparison recurses through the whole subtree.
bool SameNode(const Node* a, const Node* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return SameCopyState(*a, *b);
}

}  // namespace pass_undo_detail

// Parent links and compile marks are not compared, so a node and its copy under another parent can
// be the same.
bool SameCopyState(const Node& a, const Node& b) {
  // A subtree a board shares with its base is the same nodes in both.
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NodeKind::kScalar: {
      const auto& x = static_cast<const Scalar&>(a);
      const auto& y = static_cast<const Scalar&>(b);
      return x.value == y.value && pass_undo_detail::SameOrder(x.order, y.order) &&
             x.extra == y.extra;
    }
    case NodeKind::kField: {
      const auto& x = static_cast<const Field&>(a);
      const auto& y = static_cast<const Field&>(b);
      return x.name == y.name && x.suspended == y.suspended &&
             pass_undo_detail::SameOrder(x.declaration, y.declaration) &&
             pass_undo_detail::SameOrder(x.composite_order, y.composite_order) &&
             pass_undo_detail::SameReferences(x.references, y.references) &&
             pass_undo_detail::SameNode(x.primary, y.primary) &&
             pass_undo_detail::SameNode(x.composite, y.composite);
    }
    case NodeKind::kEdge: {
      const auto& x = static_cast<const Edge&>(a);
      const auto& y = static_cast<const Edge&>(b);
      return pass_undo_detail::SamePath(x.id.src_path, y.id.src_path) &&
             pass_undo_detail::SamePath(x.id.dst_path, y.id.dst_path) && x.id.index == y.id.index &&
             x.id.src_arrow == y.id.src_arrow && x.id.dst_arrow == y.id.dst_arrow &&
             x.id.glob == y.id.glob && x.suspended == y.suspended &&
             pass_undo_detail::SameReferences(x.references, y.references) &&
             pass_undo_detail::SameNode(x.primary, y.primary) &&
             pass_undo_detail::SameNode(x.map, y.map);
    }
    case NodeKind::kArray: {
      const auto& x = static_cast<const Array&>(a);
      const auto& y = static_cast<const Array&>(b);
      return std::equal(x.values.begin(), x.values.end(), y.values.begin(), y.values.end(),
                        pass_undo_detail::SameNode);
    }
    case NodeKind::kMap: {
      const auto& x = static_cast<const Map&>(a);
      const auto& y = static_cast<const Map&>(b);
      // Fields and edges are compared in list order: the same fields in another order make a
      // different state.
      return std::equal(x.fields.begin(), x.fields.end(), y.fields.begin(), y.fields.end(),
                        pass_undo_detail::SameNode) &&
             std::equal(x.edges.begin(), x.edges.end(), y.edges.begin(), y.edges.end(),
                        pass_undo_detail::SameNode);
    }
  }
  return false;
}

PassUndo::Room& PassUndo::ThreadRoom() {
  thread_local Room room;
  return room;
}

size_t PassUndo::Room::Bytes() const {
  // Capacity is counted, not size: the lists are emptied before they are kept, yet go on holding
  // their memory.
  return scalars.capacity() * sizeof(ScalarState) + fields.capacity() * sizeof(FieldState) +
         edges.capacity() * sizeof(EdgeState) + lists.capacity() * sizeof(ListState) +
         (nodes.capacity() + swapped.capacity()) * sizeof(Node*);
}

void PassUndo::Exchange(Room& room) {
  scalars_.swap(room.scalars);
  fields_.swap(room.fields);
  edges_.swap(room.edges);
  lists_.swap(room.lists);
  nodes_.swap(room.nodes);
  swapped_.swap(room.swapped);
}

// A record made while another lives on the thread (a compilation within a
// compilation) starts with no room.
PassUndo::PassUndo() { Exchange(ThreadRoom()); }

PassUndo::~PassUndo() {
  // Only empty lists may go into the kept room, since the next record on this thread takes them as
  // its own starting lists. Clear leaves `swapped_` alone, so it is emptied here.
  Clear();
  swapped_.clear();
  Room& room = ThreadRoom();
  Exchange(room);
  // The room taken back is what this record grew: dropped when too large
  // to keep, or when another record's was kept meanwhile (now in this one).
  if (room.Bytes() > kKeptRoomBytes) room = Room();
}

void PassUndo::RecordNew(Node* n) {
  // Only a record made in place of none, or after the last Swap went
  // forward again, can be added.
  assert(back_);
  if (n->compile_mark_owner != owner_) {
    // Marks of another compiler say nothing to this one.
    n->compile_mark_owner = owner_;
    n->compile_mark = 0;
  }
  // The bit is added beside the compiler's own marks: 0x03 becomes 0x83, and CompilerMark masks it
  // back to 0x03. Record tests it to pass over a node it already holds.
  n->compile_mark |= kRecordedMark;
#ifndef NDEBUG
  bool first = recorded_.insert(n).second;
  assert(first);
#endif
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
      // `at` is read before AppendLists grows `nodes_`. With 10 entries there already, a map of 3
      // fields and 2 edges gets at 10, first 3 and second 2; its edges start at entry 13.
      ListState s{n, nodes_.size(), 0, 0};
      pass_undo_detail::AppendLists(n, nodes_, s.first, s.second);
      lists_.push_back(s);
      break;
    }
  }
}

void PassUndo::SwapList(ListState& s, std::vector<Node*>& other) {
  // The lists as they stand now go to the end of `other` before they are overwritten. They cannot
  // take the place of the saved ones, as the pass may have changed their length.
  size_t at = other.size();
  uint32_t first = 0;
  uint32_t second = 0;
  pass_undo_detail::AppendLists(s.node, other, first, second);
  // This pointer stays valid because `nodes_` does not grow during a Swap; only `other` does.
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
  // The new position counts within `other`, so it holds only once Swap has made that list
  // `nodes_`.
  s.at = at;
  s.first = first;
  s.second = second;
}

void PassUndo::SwapScalar(ScalarState& s) {
  SyntaxRef<velaast::Node> value = s.node->value;
  FieldOrder order = s.node->order;
  const ScalarExtra* extra = s.node->extra;
  // SetValue is used instead of a plain swap so that the facts the scalar keeps about its value
  // follow it. The node's state was read into locals first, as this line begins to overwrite it.
  s.node->SetValue(s.value);
  s.node->order = s.order;
  s.node->extra = s.extra;
  s.value = value;
  s.order = order;
  s.extra = extra;
}

void PassUndo::SwapField(FieldState& s) {
  // Only the pointers to the primary and composite change hands; what is inside those nodes comes
  // back through their own records. The name is not in the record and stays as it is.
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
    // The test reads the index before lowering it, so 3 states are visited as 2, 1, 0 and an empty
    // list gives no visit.
    for (size_t i = states.size(); i-- > 0;) swap(states[i]);
  } else {
    for (State& s : states) swap(s);
  }
}

void PassUndo::Swap() {
  SwapAll(scalars_, back_, &PassUndo::SwapScalar);
  SwapAll(fields_, back_, &PassUndo::SwapField);
  SwapAll(edges_, back_, &PassUndo::SwapEdge);
  swapped_.clear();
  swapped_.reserve(nodes_.size());
  if (back_) {
    for (size_t i = lists_.size(); i-- > 0;) SwapList(lists_[i], swapped_);
  } else {
    for (ListState& s : lists_) SwapList(s, swapped_);
  }
  // Each ListState now points into the lists just gathered, so these become `nodes_`. The old ones
  // stay in `swapped_`, whose room the next Swap reuses.
  nodes_.swap(swapped_);
  back_ = !back_;
}

// Nodes are not touched: their recorded marks stay, and after an odd number of swaps they keep the
// older state, with no record left to go forward from.
void PassUndo::Clear() {
  scalars_.clear();
  fields_.clear();
  edges_.clear();
  lists_.clear();
  nodes_.clear();
#ifndef NDEBUG
  recorded_.clear();
#endif
  back_ = true;
}

}  // namespace vela::velair::internal
