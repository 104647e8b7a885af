// IR nodes back to Vela syntax: the syntax tree that `String` prints, and edge
// identifiers as text.
#include <unordered_map>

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

bool InheritedWhenReadBack(AstCache& cache, const Edge* e) {
  const Map* m = ParentMap(e);
  std::vector<const Field*> path;  // from the board map down to `m`
  while (m != nullptr && !internal::IsBoard(m)) {
    const Field* owner = ParentField(m);
    if (owner == nullptr || m->parent != owner) return false;  // inside an edge
    path.insert(path.begin(), owner);
    m = ParentMap(owner);
  }
  if (m == nullptr || m->parent == nullptr || m->parent->kind != NodeKind::kField) return false;
  const auto* board = static_cast<const Field*>(m->parent);
  internal::BoardKind kind = internal::BoardKindOf(board);
  if (kind != internal::BoardKind::kStep && kind != internal::BoardKind::kScenario) return false;
  const Map* base = nullptr;
  const Map* group = ParentMap(board);
  if (kind == internal::BoardKind::kStep && group != nullptr) {
    for (size_t i = 0; i < group->fields.size() && group->fields[i] != board; ++i) {
      if (group->fields[i]->map() != nullptr) base = group->fields[i]->map();
    }
  }
  if (base == nullptr) {
    const Field* group_field = ParentField(group);
    if (path.empty() || group_field == nullptr || path[0]->name == nullptr) return false;
    base = ParentMap(group_field);
    if (base == nullptr) return false;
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

velaast::NodePtr Ast(const Node* node, AstCache& cache) {
  switch (node->kind) {
    case NodeKind::kScalar:
      return static_cast<const Scalar*>(node)->value;
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      auto key = velaast::MakeNode<velaast::Key>();
      key->key = velaast::MakeNode<velaast::KeyPath>();
      key->key->path.push_back(velaast::StringBox(velaast::NodePtr(f->name)));
      if (f->primary != nullptr) {
        key->primary = velaast::ScalarBox(velaast::NodePtr(f->primary->value));
      }
      if (f->composite != nullptr) {
        velaast::NodePtr value = Ast(f->composite, cache);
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
      if (e->id.index.has_value() && InheritedWhenReadBack(cache, e)) {
        auto index = velaast::MakeNode<velaast::EdgeIndex>();
        index->integer = std::make_shared<const int64_t>(*e->id.index);
        key->edge_index = index;
      }
      if (e->primary != nullptr) {
        key->primary = velaast::ScalarBox(velaast::NodePtr(e->primary->value));
      }
      // The edge's map keeps the range of a file's map: the edge printed on
      // its own writes the map's statements bare after "a -> b: ".
      if (e->map != nullptr) key->value = velaast::ValueBox(Ast(e->map, cache));
      return key;
    }
    case NodeKind::kArray: {
      const auto* a = static_cast<const Array*>(node);
      auto out = velaast::MakeNode<velaast::Array>();
      for (const Node* v : a->values) {
        velaast::NodePtr value = Ast(v, cache);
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
      if (m->parent != nullptr && m->parent->kind == NodeKind::kField && internal::IsBoard(m)) {
        const auto* f = static_cast<const Field*>(m->parent);
        if (f->name != nullptr) out->range.path = f->name->range.path;
      }
      for (const Field* f : m->fields) {
        out->nodes.push_back(velaast::MapNodeBox(Ast(f, cache)));
      }
      for (const Edge* e : m->edges) {
        auto key = velaast::PtrCast<velaast::Key>(Ast(e, cache));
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
  return syntax_detail::Ast(this, cache);
}

std::string Node::String() const {
  if (kind == NodeKind::kScalar) {
    const auto* s = static_cast<const Scalar*>(this);
    return s->value == nullptr ? "" : velaast::ScalarString(*s->value);
  }
  return velaformat::Format(AST());
}

}  // namespace vela::velair
