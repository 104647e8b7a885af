// Copies of IR nodes (boards, spreads, imports and classes rest on them), base
// copies of boards, and structural comparison.
#include <algorithm>

#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace copy_detail {

// Copies IR subtrees into an arena and compares them. Node::Copy and Field::CopyWithoutComposite
// first tie the source's arena to the target, then hand over to the recursive CopyNode or its
// field helper, which give every copied child its new parent. CopyBase uses the same path for a
// board without its nested boards, taking them out of the source map while it is copied. The Map
// methods in between keep the side records that copying relies on: variable budgets and the list
// of pending spreads.
Node* CopyNode(const Node* node, Arena& arena, Node* new_parent);

// Everything else comes along, even `composite_order`, so a caller can attach a composite
// afterwards as CopyNode does. The name's hash fields travel with the name and need no
// recomputing.
Field* CopyFieldWithoutComposite(const Field* f, Arena& arena, Node* new_parent) {
  auto* c = arena.New<Field>();
  c->parent = new_parent;
  c->SetNameOf(*f);
  c->name_hashed = f->name_hashed;
  c->name_ascii = f->name_ascii;
  c->name_hash = f->name_hash;
  c->references = f->references;
  c->declaration = f->declaration;
  c->composite_order = f->composite_order;
  c->suspended = f->suspended;
  if (f->primary != nullptr) {
    c->primary = static_cast<Scalar*>(CopyNode(f->primary, arena, c));
  }
  return c;
}

// A copy that gave map `m` placeholders tells the compilation running, if
// any. Kept out of line: the copy is the compiler's hottest loop.
[[gnu::noinline, gnu::cold]] void NotePlaceholders(Arena& arena, Map* m) {
  // The list is null when nobody collects such maps. CopyNode calls this once for a map, however
  // many placeholders it has.
  if (arena.placeholder_maps != nullptr) arena.placeholder_maps->push_back(m);
}

// A copy into another arena than the source's keeps the source's alive.
void KeepSource(const Node* node, Arena& arena, const Node* new_parent) {
  assert(new_parent == nullptr || arena.Holds(new_parent));
  Arena* source = ArenaOf(node);
  assert(source != nullptr || arena.Holds(node));
  // The copy goes on using scalar values shared with the source, so the source's arena has to
  // outlive it. weak_from_this().lock() gives null for an arena no shared_ptr owns, where
  // shared_from_this() would throw.
  if (source != nullptr && source != &arena) arena.KeepAlive(source->weak_from_this().lock());
}

}  // namespace copy_detail

// Made on first use in the map's own arena, so maps that never need the record do not pay for it.
MapExtra& Map::Extra() {
  if (extra_ == nullptr) extra_ = arena()->Make<MapExtra>(arena());
  return *extra_;
}

void Map::SetVariableExpansion(VariableExpansionBudget* budget) {
  // CopyNode calls this for every map, mostly to pass on what the source has; storing null must
  // not create an extra record. Where a record exists, null does overwrite the budget.
  if (budget == nullptr && extra_ == nullptr) return;
  Extra().variable_expansion = budget;
}

// Creates a budget only where the map has none. One received through SetVariableExpansion is
// returned as it is, so spending from it is seen by every map that points to it.
VariableExpansionBudget& Map::OwnVariableExpansion() {
  MapExtra& extra = Extra();
  if (extra.variable_expansion == nullptr) {
    extra.variable_expansion = arena()->Make<VariableExpansionBudget>();
  }
  return *extra.variable_expansion;
}

// The map's list and the arena's total have to change together; the three methods here keep them
// in step.
void Map::AddPendingSpread(Field* p) {
  pending_spreads_.push_back(*arena(), p);
  ++arena()->pending_spreads_;
}

void Map::ErasePendingSpread(Field* p) {
  auto it = std::find(pending_spreads_.begin(), pending_spreads_.end(), p);
  // An unlisted field leaves the total alone; lowering it here would make the count drift.
  if (it == pending_spreads_.end()) return;
  pending_spreads_.Erase(*arena(), static_cast<size_t>(it - pending_spreads_.begin()));
  --arena()->pending_spreads_;
}

void Map::ClearPendingSpreads() {
  // Subtracted before the list is cleared, while its size is still known.
  arena()->pending_spreads_ -= pending_spreads_.size();
  pending_spreads_.Clear();
}

Field* Field::CopyWithoutComposite(Arena& arena, Node* new_parent) const {
  copy_detail::KeepSource(this, arena, new_parent);
  return copy_detail::CopyFieldWithoutComposite(this, arena, new_parent);
}

Node* Node::Copy(Arena& arena, Node* new_parent) const {
  // Done once for the top node; the recursion below does not repeat it.
  copy_detail::KeepSource(this, arena, new_parent);
  return copy_detail::CopyNode(this, arena, new_parent);
}

namespace copy_detail {

Node* CopyNode(const Node* node, Arena& arena, Node* new_parent) {
  switch (node->kind) {
    case NodeKind::kScalar: {
      const auto* s = static_cast<const Scalar*>(node);
      auto* c = arena.New<Scalar>();
      c->order = s->order;
      c->parent = new_parent;
      // Shared: substitution never edits a value in place, it replaces the
      // scalar's value with a rewritten copy.
      c->SetValueOf(*s);
      c->extra = s->extra;
      return c;
    }
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      Field* c = CopyFieldWithoutComposite(f, arena, new_parent);
      if (f->composite != nullptr) c->composite = CopyNode(f->composite, arena, c);
      return c;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(node);
      auto* c = arena.New<Edge>();
      c->parent = new_parent;
      c->id = e->id;
      // The hash of the ends stays valid because the id is carried over unchanged.
      c->ends_hashed = e->ends_hashed;
      c->ends_hash = e->ends_hash;
      c->references = e->references;
      c->suspended = e->suspended;
      if (e->primary != nullptr) c->primary = static_cast<Scalar*>(CopyNode(e->primary, arena, c));
      if (e->map != nullptr) c->map = static_cast<Map*>(CopyNode(e->map, arena, c));
      return c;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(node);
      auto* c = arena.New<Array>();
      c->parent = new_parent;
      for (size_t i = 0; i < a->values.size(); ++i)
        c->values.push_back(CopyNode(a->values[i], arena, c));
      return c;
    }
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(node);
      auto* c = arena.New<Map>();
      c->parent = new_parent;
      c->SetVariableExpansion(m->variable_expansion());
      c->fields.reserve(m->fields.size());
      c->edges.reserve(m->edges.size());
      for (size_t i = 0; i < m->fields.size(); ++i) {
        auto* f = static_cast<Field*>(CopyNode(m->fields[i], arena, c));
        // A field without a name is a placeholder for a pending spread. The source's list points
        // at the source's fields, so the copy builds its own list from the new ones.
        if (f->name == nullptr) c->AddPendingSpread(f);
        c->fields.push_back(f);
      }
      if (!c->PendingSpreads().empty()) [[unlikely]]
        NotePlaceholders(arena, c);
      for (size_t i = 0; i < m->edges.size(); ++i) {
        c->edges.push_back(static_cast<Edge*>(CopyNode(m->edges[i], arena, c)));
      }
      // A map copied without a parent becomes a root: it gets a new "root" field whose single
      // reference has the copy as its scope.
      if (new_parent == nullptr) {
        auto* root = arena.New<Field>();
        root->SetName(arena.Keep(velaast::RawString("root", true)));
        auto* ctx = arena.Make<RefContext>();
        ctx->scope_map = c;
        FieldReference ref;
        ref.context = ctx;
        root->references.push_back(arena, ref);
        c->parent = root;
        // The budget comes from the topmost map above the source, replacing the one set at the
        // start of this case. A copy taken from deep inside a tree thus draws on the budget of the
        // whole tree.
        const Map* top = m;
        while (ParentMap(top) != nullptr) top = ParentMap(top);
        c->SetVariableExpansion(top->variable_expansion());
      }
      return c;
    }
  }
  return nullptr;
}

}  // namespace copy_detail

bool Node::Equal(const Node& other) const {
  // A subtree a board shares with its base is the same nodes in both.
  if (this == &other) return true;
  // Only content counts from here on: references, `suspended` and a scalar's `order` are not
  // compared.
  if (kind != other.kind) return false;
  auto eq = [](const Node* a, const Node* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equal(*b);
  };
  switch (kind) {
    case NodeKind::kScalar: {
      const auto& a = static_cast<const Scalar&>(*this);
      const auto& b = static_cast<const Scalar&>(other);
      if (a.value == nullptr || b.value == nullptr) return a.value == b.value;
      // Two strings match by text even if their kinds differ. With anything else in the pair, the
      // types must agree as well as the text.
      bool as = velaast::IsStringKind(a.value->kind());
      bool bs = velaast::IsStringKind(b.value->kind());
      if (as && bs) return velaast::ScalarString(*a.value) == velaast::ScalarString(*b.value);
      return velaast::Type(*a.value) == velaast::Type(*b.value) &&
             velaast::ScalarString(*a.value) == velaast::ScalarString(*b.value);
    }
    case NodeKind::kField: {
      const auto& a = static_cast<const Field&>(*this);
      const auto& b = static_cast<const Field&>(other);
      // Names are compared by their pointers, not through ScalarString as scalar values are.
      return a.name == b.name && eq(a.primary, b.primary) && eq(a.composite, b.composite);
    }
    case NodeKind::kEdge: {
      const auto& a = static_cast<const Edge&>(*this);
      const auto& b = static_cast<const Edge&>(other);
      return a.id.Match(b.id) && eq(a.primary, b.primary) && eq(a.map, b.map);
    }
    case NodeKind::kArray: {
      const auto& a = static_cast<const Array&>(*this);
      const auto& b = static_cast<const Array&>(other);
      if (a.values.size() != b.values.size()) return false;
      for (size_t i = 0; i < a.values.size(); ++i) {
        if (!eq(a.values[i], b.values[i])) return false;
      }
      return true;
    }
    case NodeKind::kMap: {
      const auto& a = static_cast<const Map&>(*this);
      const auto& b = static_cast<const Map&>(other);
      // Equal sizes make the shared index valid below. Members are compared by position, so the
      // same fields in another order make the maps unequal.
      if (a.fields.size() != b.fields.size() || a.edges.size() != b.edges.size()) return false;
      for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!eq(a.fields[i], b.fields[i])) return false;
      }
      for (size_t i = 0; i < a.edges.size(); ++i) {
        if (!eq(a.edges[i], b.edges[i])) return false;
      }
      return true;
    }
  }
  return false;
}

Map* CopyBase(Arena& arena, Map* map, Node* new_parent) {
  if (map == nullptr) {
    // The empty map lives on the stack; only its copy, made in the arena, leaves this function.
    Map empty(&arena);
    return static_cast<Map*>(empty.Copy(arena, new_parent));
  }
  Field* found[3] = {nullptr, nullptr, nullptr};
  static const char* kGroups[3] = {"layers", "scenarios", "steps"};
  std::vector<Field*> base;
  for (Field* f : map->fields) {
    bool board = false;
    for (int g = 0; g < 3 && !board && f->name != nullptr; ++g) {
      // Letter case is ignored and only the first field for each keyword is taken out. A second
      // `Layers` after `layers` stays in the base and is copied.
      if (found[g] == nullptr &&
          velaast::EqualFold(velaast::ScalarStringView(*f->name), kGroups[g])) {
        found[g] = f;
        board = true;
      }
    }
    if (!board) base.push_back(f);
  }
  // The source is stripped during the copy so that nested boards are not walked, and is incomplete
  // until the second assign. Fields a, layers, b, steps are copied as a, b; the source ends as a,
  // b, layers, steps.
  map->fields.assign(base.data(), base.data() + base.size());
  auto* copy = static_cast<Map*>(map->Copy(arena, new_parent));
  for (Field* f : found) {
    if (f != nullptr) base.push_back(f);
  }
  map->fields.assign(base.data(), base.data() + base.size());
  // Putting the boards back at the end can move fields, so an index built on the old order is
  // dropped.
  if (map->indexes != nullptr) map->indexes->fields.Drop();
  return copy;
}

}  // namespace vela::velair
