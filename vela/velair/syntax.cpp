// IR nodes back to Vela syntax: the syntax tree that `String` prints, and edge
// identifiers as text.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velair/internal.h"
#include "vela/velair/velair.h"

namespace vela::velair {

namespace syntax_detail {

velaast::Range FixedRange(int64_t start_line) {
  velaast::Range r;
  r.start = velaast::Position{start_line, 0, 0};
  r.end = velaast::Position{start_line + 1, 0, 0};
  return r;
}

velaast::Ptr<velaast::KeyPath> EdgeEndpointAST(const SyntaxPath& path) {
  auto kp = velaast::MakeNode<velaast::KeyPath>();
  for (const auto& element : path) {
    std::string text = velaast::ScalarString(*element);
    bool keep = false;
    if (!velaast::IsUnquoted(*element)) {
      std::string lower = velaast::ToLower(text);
      keep = velaast::kReservedKeywords.count(lower) != 0 || text == "_";
    }
    if (keep) {
      kp->path.push_back(velaast::StringBox(velaast::NodePtr(element)));
    } else {
      kp->path.push_back(velaast::RawStringBox(text, true));
    }
  }
  return kp;
}

velaast::Ptr<velaast::Key> EdgeKeyAST(const Edge& edge) {
  auto e = velaast::MakeNode<velaast::Edge>();
  e->src = EdgeEndpointAST(edge.id.src_path);
  e->src_arrow = edge.id.src_arrow ? "<" : "";
  e->dst = EdgeEndpointAST(edge.id.dst_path);
  e->dst_arrow = edge.id.dst_arrow ? ">" : "";
  auto key = velaast::MakeNode<velaast::Key>();
  key->edges.push_back(e);
  return key;
}

}  // namespace syntax_detail

std::string Edge::IDString() const {
  auto key = syntax_detail::EdgeKeyAST(*this);
  if (id.index.has_value()) {
    auto index = velaast::MakeNode<velaast::EdgeIndex>();
    index->integer = std::make_shared<const int64_t>(*id.index);
    key->edge_index = index;
  }
  return velaformat::Format(key);
}

namespace syntax_detail {

// A step or scenario prints everything it holds, also what it inherited
// from its base. Read back, an inherited edge written as `a -> b` would make
// a second edge, so it is written by its index: `(a -> b)[0]`. Whether the
// printed base already holds the edge at the point where the board is read
// decides: a previous step is printed whole before the step; the parent
// board's own edges are printed after its boards, but edges inside its
// fields come before them when those fields are printed before the group.

// What one syntax tree build keeps: the edges of each base map looked at,
// by their ends, so that a board's edges are each looked up, not scanned
// for.
struct AstCache {
  std::unordered_map<const Map*, std::unordered_multimap<uint64_t, const Edge*>> edges;
  // Fields of base maps found by the name node of a board's field, and the
  // places of base fields in their maps.
  struct NameInMap {
    const Map* map;
    const velaast::Node* name;
    bool operator==(const NameInMap&) const = default;
  };
  struct NameInMapHash {
    size_t operator()(const NameInMap& k) const {
      return std::hash<const void*>()(k.map) * 31 + std::hash<const void*>()(k.name);
    }
  };
  std::unordered_map<NameInMap, const Field*, NameInMapHash> fields;
  std::unordered_map<const Map*, std::unordered_map<const Field*, size_t>> places;
};

const Field* FieldOf(AstCache& cache, const Map* map, const velaast::NodePtr& name) {
  auto [it, fresh] = cache.fields.try_emplace(AstCache::NameInMap{map, name.get()}, nullptr);
  if (fresh) it->second = map->GetField({name});
  return it->second;
}

size_t PlaceOf(AstCache& cache, const Map* map, const Field* f) {
  auto [it, fresh] = cache.places.try_emplace(map);
  if (fresh) {
    for (size_t i = 0; i < map->fields.size(); ++i) it->second.try_emplace(map->fields[i], i);
  }
  auto at = it->second.find(f);
  return at == it->second.end() ? map->fields.size() : at->second;
}

uint64_t EndsKey(const SyntaxPath& src, bool src_arrow, const SyntaxPath& dst, bool dst_arrow) {
  uint64_t h = internal::kFoldHashSeed;
  for (const SyntaxPath* end : {&src, &dst}) {
    h = (h ^ end->size()) * 0x100000001b3ULL;
    for (const auto& part : *end) {
      h = internal::FoldHash(velaast::ScalarStringView(*part), h);
      h = (h ^ 0xff) * 0x100000001b3ULL;  // no UTF-8 text holds this byte
    }
    h = (h ^ ((end == &src ? src_arrow : dst_arrow) ? 1 : 2)) * 0x100000001b3ULL;
  }
  return h;
}

// An edge of `base` with `e`'s ends (either way round) and index.
bool BaseHasEdge(AstCache& cache, const Map* base, const Edge* e) {
  auto [it, fresh] = cache.edges.try_emplace(base);
  auto& by_ends = it->second;
  if (fresh) {
    by_ends.reserve(base->edges.size());
    for (const Edge* x : base->edges) {
      by_ends.emplace(EndsKey(x->id.src_path, x->id.src_arrow, x->id.dst_path, x->id.dst_arrow), x);
    }
  }
  const EdgeID& id = e->id;
  for (uint64_t key : {EndsKey(id.src_path, id.src_arrow, id.dst_path, id.dst_arrow),
                       EndsKey(id.dst_path, id.dst_arrow, id.src_path, id.src_arrow)}) {
    auto [first, last] = by_ends.equal_range(key);
    for (auto x = first; x != last; ++x) {
      if (x->second->id.index == id.index && x->second->id.Match(id)) return true;
    }
  }
  return false;
}

// The nodes above the one being rebuilt, the document's root field first.
// A board may hold subtrees it shares with its base, whose parent links
// lead into the base: below the node AST was asked of, where a node stands
// is read from this path, never from its parent link.
using AstPath = std::vector<const Node*>;

// The board kind of the node at `up[i]` (BoardKindOf, read through `up`).
internal::BoardKind KindIn(const AstPath& up, size_t i) {
  const Node* n = up[i];
  size_t field_at;  // the field whose keyword names the group
  if (n->kind == NodeKind::kField) {
    if (i == 0) return internal::BoardKind::kLayer;
    field_at = i;
  } else if (n->kind == NodeKind::kMap) {
    if (i == 0 || up[i - 1]->kind != NodeKind::kField) return internal::BoardKind::kNone;
    if (i == 1) return internal::BoardKind::kLayer;
    field_at = i - 1;
  } else {
    return internal::BoardKind::kNone;
  }
  for (size_t j = field_at; j-- > 0;) {
    if (up[j]->kind != NodeKind::kField) continue;
    const auto* g = static_cast<const Field*>(up[j]);
    if (g->name == nullptr) return internal::BoardKind::kNone;
    std::string_view k = g->NameKeyword();
    if (k == "steps") return internal::BoardKind::kStep;
    if (k == "layers") return internal::BoardKind::kLayer;
    if (k == "scenarios") return internal::BoardKind::kScenario;
    return internal::BoardKind::kNone;
  }
  return internal::BoardKind::kNone;
}

// The nearest node of `kind` strictly above position `i`, or -1.
ptrdiff_t Above(const AstPath& up, size_t i, NodeKind kind) {
  for (size_t j = i; j-- > 0;) {
    if (up[j]->kind == kind) return static_cast<ptrdiff_t>(j);
  }
  return -1;
}

// Whether edge `e`, whose ancestors are `up`, is in the board's base when
// the printed text is read back.
bool InheritedWhenReadBack(AstCache& cache, const AstPath& up, const Edge* e) {
  ptrdiff_t mi = Above(up, up.size(), NodeKind::kMap);
  std::vector<const Field*> path;  // from the board map down to `m`
  while (mi >= 0 && KindIn(up, static_cast<size_t>(mi)) == internal::BoardKind::kNone) {
    // The map of a field, not of an edge.
    if (mi == 0 || up[static_cast<size_t>(mi) - 1]->kind != NodeKind::kField) return false;
    path.insert(path.begin(), static_cast<const Field*>(up[static_cast<size_t>(mi) - 1]));
    mi = Above(up, static_cast<size_t>(mi) - 1, NodeKind::kMap);
  }
  if (mi <= 0 || up[static_cast<size_t>(mi) - 1]->kind != NodeKind::kField) return false;
  size_t bi = static_cast<size_t>(mi) - 1;
  const auto* board = static_cast<const Field*>(up[bi]);
  internal::BoardKind kind = KindIn(up, bi);
  if (kind != internal::BoardKind::kStep && kind != internal::BoardKind::kScenario) return false;
  const Map* base = nullptr;
  ptrdiff_t gi = Above(up, bi, NodeKind::kMap);
  const Map* group = gi < 0 ? nullptr : static_cast<const Map*>(up[static_cast<size_t>(gi)]);
  if (kind == internal::BoardKind::kStep && group != nullptr) {
    for (size_t i = 0; i < group->fields.size() && group->fields[i] != board; ++i) {
      if (group->fields[i]->map() != nullptr) base = group->fields[i]->map();
    }
  }
  if (base == nullptr) {
    ptrdiff_t gfi = gi < 0 ? -1 : Above(up, static_cast<size_t>(gi), NodeKind::kField);
    if (path.empty() || gfi < 0 || path[0]->name == nullptr) return false;
    const auto* group_field = static_cast<const Field*>(up[static_cast<size_t>(gfi)]);
    ptrdiff_t bmi = Above(up, static_cast<size_t>(gfi), NodeKind::kMap);
    if (bmi < 0) return false;
    base = static_cast<const Map*>(up[static_cast<size_t>(bmi)]);
    // The field the edge lies under must be printed before the group.
    const Field* top = FieldOf(cache, base, path[0]->name);
    if (top == nullptr || PlaceOf(cache, base, top) > PlaceOf(cache, base, group_field)) {
      return false;
    }
  }
  for (const Field* step : path) {
    const Field* f = step->name == nullptr ? nullptr : FieldOf(cache, base, step->name);
    if (f == nullptr || f->map() == nullptr) return false;
    base = f->map();
  }
  return BaseHasEdge(cache, base, e);
}

// Pushes a node on the path for the length of a scope.
class Down {
 public:
  Down(AstPath& up, const Node* node) : up_(up) { up_.push_back(node); }
  ~Down() { up_.pop_back(); }
  Down(const Down&) = delete;
  Down& operator=(const Down&) = delete;

 private:
  AstPath& up_;
};

// `up`: the nodes above `node`.
velaast::NodePtr Ast(const Node* node, AstCache& cache, AstPath& up) {
  switch (node->kind) {
    case NodeKind::kScalar:
      return static_cast<const Scalar*>(node)->value;
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      auto key = velaast::MakeNode<velaast::Key>();
      key->key = velaast::MakeNode<velaast::KeyPath>();
      key->key->path.push_back(velaast::StringBox(velaast::NodePtr(f->name)));
      if (f->primary != nullptr) {
        key->primary = velaast::ScalarBox(internal::WrittenValue(f->primary->value));
      }
      if (f->composite != nullptr) {
        Down down(up, f);
        velaast::NodePtr value = Ast(f->composite, cache, up);
        if (value != nullptr && value->kind() == velaast::Kind::kMap) {
          velaast::SourcePath path = value->range.path;
          value->range = FixedRange(1);
          value->range.path = path;
        }
        key->value = velaast::ValueBox(value);
      }
      return key;
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(node);
      auto key = EdgeKeyAST(*e);
      if (e->id.index.has_value() && InheritedWhenReadBack(cache, up, e)) {
        auto index = velaast::MakeNode<velaast::EdgeIndex>();
        index->integer = std::make_shared<const int64_t>(*e->id.index);
        key->edge_index = index;
      }
      if (e->primary != nullptr) {
        key->primary = velaast::ScalarBox(velaast::NodePtr(e->primary->value));
      }
      // The edge's map keeps the range of a file's map: the edge printed on
      // its own writes the map's statements bare after "a -> b: ".
      if (e->map != nullptr) {
        Down down(up, e);
        key->value = velaast::ValueBox(Ast(e->map, cache, up));
      }
      return key;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(node);
      auto out = velaast::MakeNode<velaast::Array>();
      Down down(up, a);
      for (const Node* v : a->values) {
        velaast::NodePtr value = Ast(v, cache, up);
        // A map element prints braced on its line, as it was written.
        if (value != nullptr && value->kind() == velaast::Kind::kMap) {
          value->range.start = velaast::Position{0, 1, 1};
          value->range.end = velaast::Position{0, 2, 2};
        }
        out->nodes.push_back(velaast::MakeArrayNodeBox(value));
      }
      return out;
    }
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(node);
      auto out = velaast::MakeNode<velaast::Map>();
      out->range = FixedRange(0);
      Down down(up, m);
      size_t at = up.size() - 1;
      if (at > 0 && up[at - 1]->kind == NodeKind::kField &&
          KindIn(up, at) != internal::BoardKind::kNone) {
        const auto* f = static_cast<const Field*>(up[at - 1]);
        if (f->name != nullptr) out->range.path = f->name->range.path;
      }
      for (const Field* f : m->fields) {
        out->nodes.push_back(velaast::MapNodeBox(Ast(f, cache, up)));
      }
      for (const Edge* e : m->edges) {
        auto key = velaast::PtrCast<velaast::Key>(Ast(e, cache, up));
        // Among a map's statements an edge's map is a braced block, as a
        // field's is: written bare after "a -> b:" its statements would
        // read back as statements of the map.
        if (auto value = key->value.As<velaast::Map>(); value != nullptr) {
          value->range = FixedRange(1);
        }
        out->nodes.push_back(velaast::MapNodeBox(key));
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace syntax_detail

velaast::NodePtr Node::AST() const {
  syntax_detail::AstCache cache;
  // Above the node its parent links, which lead where it stands when the
  // node is a board's map (or the document's root) or lies in no shared
  // subtree; below it the path walked down.
  syntax_detail::AstPath up;
  for (const Node* p = parent; p != nullptr; p = p->parent) up.push_back(p);
  std::reverse(up.begin(), up.end());
  return syntax_detail::Ast(this, cache, up);
}

std::string Node::String() const {
  if (kind == NodeKind::kScalar) {
    const auto* s = static_cast<const Scalar*>(this);
    return s->value == nullptr ? "" : velaast::ScalarString(*s->value);
  }
  return velaformat::Format(AST());
}

}  // namespace vela::velair
