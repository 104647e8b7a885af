// The IR node model: references, identifiers, parent walks, keywords and
// board kinds, id paths, and the exported lookups of fields and edges.
#include "vela/velair/velair.h"

#include <algorithm>

#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/internal.h"

namespace vela::velair {

// Primary means that the statement's key holds a single edge and no edge key. A key that chains
// two edges is primary for neither of them.
bool EdgeReference::Primary() const {
  if (context == nullptr || context->key == nullptr) return false;
  return context->key->edges.size() == 1 && context->key->edge_key == nullptr;
}

// An index counts only when both sides have one, so an id without an index matches edges of any
// index. The ends may also be swapped if the arrows swap with them: `a -> b` matches `b <- a`, but
// not `b -> a`, whose arrow points the other way.
bool EdgeID::Match(const EdgeID& other) const {
  if (index.has_value() && other.index.has_value() && *index != *other.index) return false;
  if (internal::FoldedPathEqual(src_path, other.src_path) && src_arrow == other.src_arrow &&
      internal::FoldedPathEqual(dst_path, other.dst_path) && dst_arrow == other.dst_arrow) {
    return true;
  }
  return internal::FoldedPathEqual(src_path, other.dst_path) && src_arrow == other.dst_arrow &&
         internal::FoldedPathEqual(dst_path, other.src_path) && dst_arrow == other.src_arrow;
}

namespace velair_detail {

int NameKeywordIndex(const velaast::Node* name) {
  return name != nullptr && velaast::IsUnquoted(*name)
             ? velaast::ReservedKeywordIndex(velaast::ScalarStringView(*name))
             : -1;
}

}  // namespace velair_detail

void Field::SetName(const SyntaxRef<velaast::Node>& n) {
  SetName(n, velair_detail::NameKeywordIndex(n.get()));
}

// A name is set once, and the caller may pass an index it has already looked up. It is stored plus
// one, so that 0 means no keyword. The flag for non-ASCII spellings shares the byte, so the index
// must stay clear of that bit.
void Field::SetName(const SyntaxRef<velaast::Node>& n, int keyword_index) {
  assert(name == nullptr);
  assert(keyword_index == velair_detail::NameKeywordIndex(n.get()));
  name.Set(n);
  name_keyword_ = static_cast<uint8_t>(keyword_index + 1);
  if (keyword_index >= 0 && !internal::IsAscii(velaast::ScalarStringView(*n))) {
    name_keyword_ |= kKeywordNameNotAscii;
  }
}

const FieldReference* Field::LastRef() const {
  return references.empty() ? nullptr : &references.back();
}

// Goes from the back, so the latest primary reference wins. The pointer leads into the list itself
// and holds only while the list is unchanged.
const FieldReference* Field::LastPrimaryRef() const {
  // Reads the references alone: each knows whether it is primary.
  for (size_t i = references.size(); i-- > 0;) {
    if (references[i].Primary()) return &references[i];
  }
  return nullptr;
}

const EdgeReference* Edge::LastRef() const {
  return references.empty() ? nullptr : &references.back();
}

// The search starts above `node`, so a map is not its own parent map: for the map of a field it
// passes the field and finds the map around it. ParentField and ParentEdge climb in the same way.
Map* ParentMap(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kMap) return static_cast<Map*>(p);
  }
  return nullptr;
}

Field* ParentField(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kField) return static_cast<Field*>(p);
  }
  return nullptr;
}

Edge* ParentEdge(const Node* node) {
  for (Node* p = node == nullptr ? nullptr : node->parent; p != nullptr; p = p->parent) {
    if (p->kind == NodeKind::kEdge) return static_cast<Edge*>(p);
  }
  return nullptr;
}

namespace velair_detail {

// The arena of `node` when it is a map or an array; null for other nodes.
Arena* ListArena(const Node* node) {
  switch (node->kind) {
    case NodeKind::kMap:
      return static_cast<const Map*>(node)->arena();
    case NodeKind::kArray:
      return static_cast<const Array*>(node)->arena();
    default:
      return nullptr;
  }
}

}  // namespace velair_detail

Arena* ArenaOf(const Node* node) {
  if (node == nullptr) return nullptr;
  const Node* top = node;
  Arena* found = velair_detail::ListArena(top);
  while (found == nullptr && top->parent != nullptr) {
    top = top->parent;
    found = velair_detail::ListArena(top);
  }
  // Nothing on the way up was a map or an array, so the topmost node is, for instance, a field
  // without a parent. Its own map or array can still tell the arena; without one the result is
  // null.
  if (found == nullptr) {
    const Node* below = nullptr;
    if (top->kind == NodeKind::kField) below = static_cast<const Field*>(top)->composite;
    if (top->kind == NodeKind::kEdge) below = static_cast<const Edge*>(top)->map;
    if (below != nullptr) found = velair_detail::ListArena(below);
  }
  assert((found == nullptr || found->Holds(node)) && "a node lies in its parent's arena");
  return found;
}

namespace internal {

bool ParentArenasHold(const Node* node) {
  if (node == nullptr) return true;
  // Asks the parent, because a map or array would answer with its own arena. When the parent's
  // arena cannot be found, the node passes and the check goes on below it.
  const Arena* arena = ArenaOf(node->parent);
  if (arena != nullptr && !arena->Holds(node)) return false;
  switch (node->kind) {
    case NodeKind::kMap: {
      const auto* m = static_cast<const Map*>(node);
      for (const Field* f : m->fields) {
        if (!ParentArenasHold(f)) return false;
      }
      for (const Edge* e : m->edges) {
        if (!ParentArenasHold(e)) return false;
      }
      for (const Map* frame : m->tween_frames()) {
        if (!ParentArenasHold(frame)) return false;
      }
      return true;
    }
    case NodeKind::kField: {
      const auto* f = static_cast<const Field*>(node);
      return ParentArenasHold(f->primary) && ParentArenasHold(f->composite);
    }
    case NodeKind::kEdge: {
      const auto* e = static_cast<const Edge*>(node);
      return ParentArenasHold(e->primary) && ParentArenasHold(e->map);
    }
    case NodeKind::kArray:
      for (const Node* v : static_cast<const Array*>(node)->values) {
        if (!ParentArenasHold(v)) return false;
      }
      return true;
    case NodeKind::kScalar:
      return true;
  }
  return true;
}

// Sorting by length leaves at most three comparisons. A keyword added here must go under its exact
// length or it will not be found. `vars` is not in the list, so KeyPartError makes its own
// exception for it.
bool IsCompositeKeyword(std::string_view kw) {
  switch (kw.size()) {
    case 4:
      return kw == "icon";
    case 5:
      return kw == "label" || kw == "style" || kw == "steps";
    case 6:
      return kw == "layers";
    case 7:
      return kw == "classes" || kw == "tooltip";
    case 9:
      return kw == "scenarios";
    case 10:
      return kw == "constraint";
    case 16:
      return kw == "source-arrowhead" || kw == "target-arrowhead";
    default:
      return false;
  }
}

std::string_view KeywordOf(const velaast::Node& string_node) {
  if (!velaast::IsUnquoted(string_node)) return {};
  return ReservedKeywordOf(velaast::ScalarStringView(string_node));
}

bool HasSubstitution(const velaast::Node& n) {
  if (n.kind() == velaast::Kind::kSubstitution) return true;
  if (n.kind() == velaast::Kind::kUnquotedString) {
    for (const auto& b : static_cast<const velaast::UnquotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  } else if (n.kind() == velaast::Kind::kDoubleQuotedString) {
    for (const auto& b : static_cast<const velaast::DoubleQuotedString&>(n).value) {
      if (b.substitution != nullptr) return true;
    }
  } else if (n.kind() == velaast::Kind::kBlockString) {
    // A block string is searched as text and not as parsed boxes, so a "${" anywhere in it counts,
    // even without a closing brace.
    return static_cast<const velaast::BlockString&>(n).value.find("${") != std::string::npos;
  }
  return false;
}

// Wraps a bare substitution in an unquoted string with a single box, so it has the same form as
// one written inside text. The range is carried over to keep its place in the source.
velaast::NodePtr SubstitutionString(const velaast::Ptr<velaast::Substitution>& sub) {
  auto str = velaast::MakeNode<velaast::UnquotedString>();
  str->range = sub->range;
  velaast::InterpolationBox box;
  box.substitution = sub;
  str->value.push_back(std::move(box));
  return str;
}

velaast::NodePtr WrittenValue(const SyntaxRef<velaast::Node>& value) {
  if (value == nullptr || value->kind() != velaast::Kind::kSubstitution) return value;
  return SubstitutionString(velaast::PtrCast<velaast::Substitution>(velaast::NodePtr(value)));
}

// Parts are compared by text with folding, so `A.b` equals `a.B`, and quoting makes no difference.
// The parts must not be null.
bool FoldedPathEqual(const SyntaxPath& a, const SyntaxPath& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!FoldEqual(velaast::ScalarStringView(*a[i]), velaast::ScalarStringView(*b[i]))) {
      return false;
    }
  }
  return true;
}

// A field is a board when the field around it is `layers`, `scenarios` or `steps`; a map is judged
// by the field that owns it. A field without a parent is the root and counts as a layer. In
// `steps.x.y`, x is a step, but y is no board, since the field around it is x.
BoardKind BoardKindOf(const Node* node) {
  if (node == nullptr) return BoardKind::kNone;
  const Field* g = nullptr;
  if (node->kind == NodeKind::kField) {
    if (node->parent == nullptr) return BoardKind::kLayer;
    g = ParentField(node);
  } else if (node->kind == NodeKind::kMap) {
    if (node->parent == nullptr || node->parent->kind != NodeKind::kField) return BoardKind::kNone;
    const Node* p = node->parent;
    if (p->parent == nullptr) return BoardKind::kLayer;
    g = ParentField(p);
  } else {
    return BoardKind::kNone;
  }
  if (g == nullptr || g->name == nullptr) return BoardKind::kNone;
  std::string_view k = g->NameKeyword();
  if (k == "steps") return BoardKind::kStep;
  if (k == "layers") return BoardKind::kLayer;
  if (k == "scenarios") return BoardKind::kScenario;
  return BoardKind::kNone;
}

}  // namespace internal

std::string NodeBoardKind(const Node* node) {
  switch (internal::BoardKindOf(node)) {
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

bool IsVar(const Node* node) {
  for (const Node* n = node; n != nullptr; n = n->parent) {
    // A board ends the climb, so a `vars` outside the node's own board does not count. A board's
    // own `vars` is met before the board itself.
    if (internal::IsBoard(n)) return false;
    if (n->kind == NodeKind::kField) {
      const auto* f = static_cast<const Field*>(n);
      if (f->name != nullptr && f->NameKeyword() == "vars") return true;
    }
  }
  return false;
}

namespace internal {

// `child` is the field directly below `vars` on the way up. The map of `vars.a` is variable data
// and so is the map of `vars` itself, but anything under `vars.vela-config` or `vars.vela-legend`
// is not, because keywords keep their meaning there.
bool InVariableData(const Map* m) {
  const Field* child = nullptr;
  for (const Field* cur = ParentField(m); cur != nullptr; cur = ParentField(cur)) {
    if (cur->name != nullptr && cur->NameKeyword() == "vars") {
      if (child == nullptr || child->name == nullptr) return true;
      std::string t = velaast::ToLower(velaast::ScalarString(*child->name));
      return t != "vela-config" && t != "vela-legend";
    }
    if (IsBoard(cur)) return false;
    child = cur;
  }
  return false;
}

}  // namespace internal

namespace velair_detail {

// Whether a key part names a reserved keyword where it stands in `m`, as a
// variable-aware lookup reads it: board keywords under a shape, and the
// board keywords and `classes` inside variable data, are ordinary names.
bool PartIsKeyword(const Map* m, const velaast::Node& part) {
  std::string_view kw = internal::KeywordOf(part);
  if (kw.empty()) return false;
  bool board_kw = internal::IsBoardKeyword(kw);
  // Other keywords are keywords wherever they stand; only board keywords and `classes` depend on
  // the place.
  if (!board_kw && kw != "classes") return true;
  if (internal::IsBoard(m)) return true;
  const Field* owner = ParentField(m);
  bool under_shape = board_kw && m->parent != nullptr && m->parent->kind == NodeKind::kField &&
                     owner != nullptr && owner->name != nullptr && owner->NameKeyword().empty();
  return !(under_shape || internal::InVariableData(m));
}

}  // namespace velair_detail

namespace internal {

KeyPartReading ReadKeyPart(const Map* m, const velaast::Node& part) {
  KeyPartReading r;
  if (velaast::IsUnquoted(part)) {
    r.name_keyword = velaast::ReservedKeywordIndex(
        velaast::ScalarStringView(static_cast<const velaast::UnquotedString&>(part)));
  }
  if (r.name_keyword < 0) return r;  // most parts: no keyword to weigh
  r.keyword = velaast::kReservedKeywordList[static_cast<size_t>(r.name_keyword)];
  // Only `keyword` is cleared, while `name_keyword` still tells that the name is spelled like one.
  // `vars` keeps its meaning even inside variable data.
  if (r.keyword != "vars" && InVariableData(m)) {
    r.keyword = {};
    return r;
  }
  r.board_keyword = IsBoardKeyword(r.keyword);
  if (r.board_keyword && !IsBoard(m) && m->parent != nullptr &&
      m->parent->kind == NodeKind::kField) {
    const auto* owner = static_cast<const Field*>(m->parent);
    if (owner->name != nullptr && owner->NameKeyword().empty()) {
      // Under a shape, a name such as `steps` is an ordinary child. The whole reading is reset,
      // `name_keyword` included, and `ordinary` records why.
      r = KeyPartReading{};
      r.ordinary = true;
    }
  }
  return r;
}

std::optional<velaast::Error> KeyPartError(const Map* m, const velaast::Node& part,
                                           const KeyPartReading& reading, bool last) {
  std::string_view kw = reading.keyword;
  // Nothing may follow a keyword that cannot hold a map: `style.opacity` passes because `style` is
  // composite, while `shape.x` is an error. Inside variable data ReadKeyPart has cleared the
  // keyword, so this check does not apply.
  if (!last && !kw.empty() && kw != "vars" && !IsCompositeKeyword(kw)) {
    return velaparser::Errorf(part, "\"%s\" must be the last part of the key", std::string(kw));
  }
  if (velaast::IsUnquoted(part) &&
      velaast::ScalarStringView(static_cast<const velaast::UnquotedString&>(part)) == "_") {
    return velaparser::Errorf(
        part, "parent \"_\" can only be used in the beginning of paths, e.g. \"_.x\"");
  }
  if ((kw == "classes" || reading.board_keyword) && !IsBoard(m)) {
    return velaparser::Errorf(part, "%s must be declared at a board root scope", std::string(kw));
  }
  return std::nullopt;
}

}  // namespace internal

namespace internal {

std::optional<std::string> ShapeOf(const Map* m) {
  if (m == nullptr) return std::nullopt;
  const Field* shape = m->GetFieldByName("shape");
  if (shape != nullptr && shape->primary != nullptr && shape->primary->value != nullptr) {
    return velaast::ScalarString(*shape->primary->value);
  }
  return std::nullopt;
}

}  // namespace internal

// The search begins at the node itself, and the innermost field that has a shape value wins. Edges
// on the way are passed over.
std::string ParentShape(const Node* node) {
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind != NodeKind::kField) continue;
    if (auto shape = internal::ShapeOf(static_cast<const Field*>(n)->map())) return *shape;
  }
  return "";
}

bool IsContainer(const Map* map) {
  if (map == nullptr) return false;
  // Written statements are read first, since an edge inside the braces makes a container even when
  // the map has no child field for it. The loop over `fields` then covers children that came about
  // in another way.
  if (map->parent != nullptr && map->parent->kind == NodeKind::kField) {
    const auto* f = static_cast<const Field*>(map->parent);
    for (const FieldReference& r : f->references) {
      if (!r.Primary()) continue;  // a primary reference has a statement with a key
      auto vm = r.context->key->value.As<velaast::Map>();
      if (vm == nullptr) continue;
      for (size_t i = 0; i < vm->nodes.size(); ++i) {
        auto k = vm->nodes[i].As<velaast::Key>();
        // A filter (`&`, `!&`) of a glob declares nothing.
        if (k == nullptr || k->ampersand || k->not_ampersand) continue;
        if (!k->edges.empty()) return true;
        // The first part decides: `style.opacity` starts with a keyword and declares no child,
        // while `a.style` declares a.
        if (k->key != nullptr && !k->key->path.empty() && k->key->path[0].Unbox() != nullptr &&
            !velair_detail::PartIsKeyword(map, *k->key->path[0].Unbox())) {
          return true;
        }
      }
    }
  }
  for (const Field* c : map->fields) {
    if (c->name != nullptr && c->NameKeyword().empty()) return true;
  }
  return false;
}

// Names are gathered from the node outwards and then reversed, so the path runs from the root to
// the node. The root field's own name is included, unlike in BoardIDA, which leaves the board's
// name out.
std::vector<velaast::NodePtr> IDA(const Node* node) {
  std::vector<velaast::NodePtr> out;
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kField) {
      out.push_back(static_cast<const Field*>(n)->name);
      if (n->parent == nullptr) break;
    } else if (n->kind == NodeKind::kEdge) {
      out.push_back(velaast::RawString(static_cast<const Edge*>(n)->IDString(), false));
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<velaast::NodePtr> RelIDA(const Node* base, const Node* node) {
  std::vector<velaast::NodePtr> out;
  internal::WalkRelIDA(
      base, node, [&](const Field* f) { out.push_back(f->name); },
      [&](const Edge* e) {
        out.push_back(velaast::RawString(e->String(), false));
        return true;
      });
  std::reverse(out.begin(), out.end());
  return out;
}

// `kind_bits` caches the text size, capped at the mask, and whether there is a substitution.
// Setting `value` in another way would leave the cache stale, which ValueFactsFresh detects. A
// null value has all bits 0.
void Scalar::SetValue(const SyntaxRef<velaast::Node>& v) {
  value.Set(v);
  kind_bits = 0;
  if (v == nullptr) return;
  kind_bits =
      static_cast<uint16_t>(std::min<size_t>(velaast::ScalarStringView(*v).size(), kValueSizeMask));
  if (internal::HasSubstitution(*v)) kind_bits |= kValueSubstitution;
}

size_t Scalar::LongValueTextSize() const { return velaast::ScalarStringView(*value).size(); }

bool Scalar::ValueFactsFresh() const {
  if (value == nullptr) return kind_bits == 0;
  size_t size = velaast::ScalarStringView(*value).size();
  return (kind_bits & kValueSizeMask) == std::min<size_t>(size, kValueSizeMask) &&
         ((kind_bits & kValueSubstitution) != 0) == internal::HasSubstitution(*value);
}

// Makes a fresh copy on every call, so scalars that share the same extras do not see each other's
// changes. A reference from an earlier call no longer belongs to the scalar after the next one.
ScalarExtra& Scalar::Extra(Arena& arena) {
  auto* own = arena.Make<ScalarExtra>(extra == nullptr ? ScalarExtra{} : *extra);
  extra = own;
  return *own;
}

Field* Map::GetField(const std::vector<velaast::NodePtr>& path) const {
  const Map* m = this;
  size_t i = 0;
  // Each leading unquoted `_` goes up one map. Going beyond the outermost map, or a path made up
  // of `_` alone, gives null.
  while (i < path.size() && velaast::IsUnquoted(*path[i]) &&
         velaast::ScalarStringView(*path[i]) == "_") {
    m = ParentMap(m);
    if (m == nullptr) return nullptr;
    ++i;
  }
  if (i >= path.size()) return nullptr;
  for (; m != nullptr;) {
    const velaast::Node& part = *path[i];
    std::string_view want = velaast::ScalarStringView(part);
    bool want_kw =
        velaast::kReservedKeywords.count(velaast::ToLower(velaast::ScalarString(part))) != 0;
    Field* found = nullptr;
    for (Field* f : m->fields) {
      if (f == nullptr || f->name == nullptr) continue;
      if (!internal::FoldEqual(velaast::ScalarStringView(*f->name), want)) continue;
      // Quoting matters for keywords alone: a quoted "style" and a plain style are different
      // fields, whereas a quoted "a" and a plain a are the same.
      if (want_kw && velaast::IsUnquoted(*f->name) != velaast::IsUnquoted(part)) continue;
      if (i + 1 == path.size()) return f;
      // A field without a map cannot lead further, so the search goes on to later fields of the
      // same name. The last part of the path needs no map.
      if (f->map() != nullptr) {
        found = f;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    m = found->map();
    ++i;
  }
  return nullptr;
}

Field* Map::GetFieldByName(std::string_view unquoted_name) const {
  return GetField({velaast::RawString(unquoted_name, true)});
}

std::vector<Edge*> Map::GetEdges(const EdgeID& id) const {
  std::vector<Edge*> out;
  for (Edge* e : edges) {
    if (e->id.Match(id)) out.push_back(e);
  }
  return out;
}

// Counts this map's fields and those in the maps of its fields and edges: a field a holding b and
// c gives 3. Arrays and tween frames are not entered.
int64_t Map::FieldCountRecursive() const {
  int64_t n = static_cast<int64_t>(fields.size());
  for (const Field* f : fields) {
    if (f->map() != nullptr) n += f->map()->FieldCountRecursive();
  }
  for (const Edge* e : edges) {
    if (e->map != nullptr) n += e->map->FieldCountRecursive();
  }
  return n;
}

int64_t Map::EdgeCountRecursive() const {
  int64_t n = static_cast<int64_t>(edges.size());
  for (const Field* f : fields) {
    if (f->map() != nullptr) n += f->map()->EdgeCountRecursive();
  }
  for (const Edge* e : edges) {
    if (e->map != nullptr) n += e->map->EdgeCountRecursive();
  }
  return n;
}

// Stops at the map of a field without a parent, or at the outermost map if there is no such field.
// A null map gives null.
Map* RootMap(const Map* map) {
  const Map* m = map;
  while (m != nullptr && !(m->parent != nullptr && m->parent->kind == NodeKind::kField &&
                           m->parent->parent == nullptr)) {
    Map* up = ParentMap(m);
    if (up == nullptr) break;
    m = up;
  }
  return const_cast<Map*>(m);
}

// Climbs to the nearest board and leaves out that board's own name: for a field b in a in
// `layers.x`, the result is a, b and `board` is x. If no board is met, `board` stays null and the
// path runs from the top.
std::vector<velaast::NodePtr> BoardIDA(const Node* node, Field** board) {
  std::vector<velaast::NodePtr> parts;
  if (board != nullptr) *board = nullptr;
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (n->kind == NodeKind::kEdge) {
      parts.push_back(velaast::RawString(static_cast<const Edge*>(n)->IDString(), false));
    } else if (n->kind == NodeKind::kField) {
      if (n->parent == nullptr || internal::IsBoard(n)) {
        if (board != nullptr) *board = const_cast<Field*>(static_cast<const Field*>(n));
        break;
      }
      parts.push_back(static_cast<const Field*>(n)->name);
    }
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

Map* FindBoardRoot(Map* map, const std::vector<std::string>& path) {
  if (map == nullptr) return nullptr;
  if (path.empty()) return map;
  for (const char* group : {"layers", "scenarios", "steps"}) {
    Field* g = map->GetFieldByName(group);
    if (g == nullptr || g->map() == nullptr) continue;
    for (Field* f : g->map()->fields) {
      // `path` holds board names without their groups, compared exactly. The first entry that
      // bears the name decides, so a layer x goes before a scenario x, and the result is null when
      // that entry has no map.
      if (f->name == nullptr || velaast::ScalarString(*f->name) != path[0]) continue;
      if (path.size() == 1) return f->map();
      return FindBoardRoot(f->map(), std::vector<std::string>(path.begin() + 1, path.end()));
    }
  }
  return nullptr;
}

}  // namespace vela::velair
