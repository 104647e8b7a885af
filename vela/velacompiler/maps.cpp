// A board's maps, fields and edges compiled into objects, labels, child
// objects, edges and their references; classes applied before the fields
// of the map that names them.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cassert>
#include <functional>

#include "base/text/quote.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"

namespace vela::velacompiler::internal {

namespace maps_detail {

const velaast::Node* ReferenceAST(const velair::FieldReference& r) {
  if (r.key_path != nullptr) return r.string().get();
  return r.context == nullptr ? nullptr : r.context->scope.get();
}

// Where a message about a node without a position goes: nowhere in the
// source, but still recorded.
velaast::Error Unplaced(std::string message) { return velaast::Error{{}, std::move(message)}; }

int EdgeIndexIn(const velair::RefContext* context) {
  return context == nullptr ? -1 : context->EdgeIndex();
}

// An edge end's path as counted handles, in place for the few parts most
// paths have: a board compiles its edges by the thousand.
using EndPath = boost::container::small_vector<velaast::NodePtr, 4>;
EndPath PathNodes(const velair::SyntaxPath& path) { return EndPath(path.begin(), path.end()); }

// The node at the top of `node`'s tree: the document's root field, or that
// of an imported file compiled on its own.
const velair::Node* TopOf(const velair::Node* node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// The object whose map holds the statement of `r`, a reference made in an
// imported file: its statement's map stands in that file's tree, so the
// object is found from the field's own: up one object for each name of
// the key path that leads down to the field, then down by the names of the
// maps its leading `_` parts climbed. Null when the path cannot be counted
// (a part that matches any depth) or climbs above the board.
Object* ImportedScope(Object& child, const velair::FieldReference& r,
                      const velair::Map& scope_map) {
  if (r.key_path == nullptr) return nullptr;
  int index = static_cast<int>(r.key_part);
  size_t climbed = 0;
  Object* scope = &child;
  for (int i = 0; i <= index; ++i) {
    const velaast::StringBox& element = r.key_path->path[static_cast<size_t>(i)];
    const velaast::NodePtr& part = element.Unbox();
    if (part == nullptr || velaast::IsMultiGlobElement(element)) return nullptr;
    if (velaast::IsUnquoted(*part) && velaast::ScalarStringView(*part) == "_") {
      ++climbed;
    } else if ((scope = scope->parent()) == nullptr) {
      return nullptr;
    }
  }
  if (climbed == 0) return scope;
  std::vector<velaast::NodePtr> place = velair::BoardIDA(&scope_map, nullptr);
  if (climbed > place.size()) return nullptr;
  return scope->EnsureChild(std::span(place).last(climbed));
}

}  // namespace maps_detail

std::string NameOf(const velair::Field& field) {
  return field.name == nullptr ? std::string() : velaast::ScalarString(*field.name);
}

std::string_view KeywordOf(const velair::Field& field) {
  return field.NameKeyword();  // read when the name was set
}

velair::Field* KeywordField(const velair::Map& map, std::string_view keyword) {
  velair::Field* found = nullptr;
  KeywordFields(map, std::span(&keyword, 1), std::span(&found, 1));
  return found;
}

void KeywordFields(const velair::Map& map, std::span<const std::string_view> keywords,
                   std::span<velair::Field*> found) {
  // Only a reserved name is matched unquoted alone.
  for (std::string_view keyword : keywords) {
    assert(velaast::kReservedKeywords.count(keyword) != 0);
    (void)keyword;
  }
  std::fill(found.begin(), found.end(), nullptr);
  size_t left = keywords.size();
  for (velair::Field* f : map.fields) {
    if (left == 0) return;
    if (f == nullptr || f->name == nullptr) continue;
    // Names are compared folded; one beyond ASCII may fold to a keyword
    // (a long s to "s"), so the IR's own lookup answers for those not
    // found before it. Whether a name is ASCII is mostly known from its
    // hash, without reading the name.
    bool ascii = f->name_hashed;
    if (!ascii || !f->name_ascii) {
      std::string_view name = velaast::ScalarStringView(*f->name);
      ascii = std::none_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
    }
    if (!ascii) {
      for (size_t k = 0; k < keywords.size(); ++k) {
        if (found[k] == nullptr) found[k] = map.GetFieldByName(keywords[k]);
      }
      return;
    }
    // An ASCII name names the keyword it lower-cases to when unquoted.
    std::string_view named = f->NameKeyword();
    if (named.empty()) continue;
    for (size_t k = 0; k < keywords.size(); ++k) {
      if (found[k] == nullptr && named == keywords[k]) {
        found[k] = f;
        --left;
      }
    }
  }
}

const velaast::Node* ReferenceNode(const velair::Field& field) {
  const velair::FieldReference* r = field.LastRef();
  return r == nullptr ? nullptr : maps_detail::ReferenceAST(*r);
}

const velaast::Node* FirstReferenceNode(const velair::Field& field) {
  if (field.references.empty()) return nullptr;
  return maps_detail::ReferenceAST(field.references.front());
}

const velaast::Node* PrimaryKey(const velair::Field& field) {
  const velair::FieldReference* r = field.LastPrimaryRef();
  if (r == nullptr || r->context == nullptr) return nullptr;
  return r->context->key.get();
}

const velaast::Node* PrimaryKey(const velair::Edge& edge) {
  for (size_t i = edge.references.size(); i-- > 0;) {
    const velair::EdgeReference& r = edge.references[i];
    if (r.context == nullptr || r.context->key == nullptr || r.due_to_lazy_glob) continue;
    if (r.context->key->edge_key != nullptr) continue;
    return r.context->key.get();
  }
  return nullptr;
}

const velaast::Node* FieldErrorNode(const velair::Field& field) {
  const velaast::Node* key = PrimaryKey(field);
  return key != nullptr ? key : ReferenceNode(field);
}

std::string FoldClassName(std::string_view name) { return velair::FoldString(name); }

velagraph::SyntaxHandle<velaast::Key> Compiler::KeyOf(const velaast::Node* node) {
  if (node == nullptr || node->kind() != velaast::Kind::kKey) return nullptr;
  return Kept(const_cast<velaast::Key*>(static_cast<const velaast::Key*>(node)));
}

void Compiler::CompileMap(Object& object, NodePath& path) {
  if (Stopped()) return;
  auto* map = static_cast<velair::Map*>(path.Back());
  if (!ApplyClasses(&object, nullptr, path)) return;
  // The shape first: what the other keys mean depends on it.
  if (velair::Field* shape = KeywordField(*map, "shape")) {
    if (shape->composite != nullptr) {
      if (const velaast::Node* at = PrimaryKey(*shape)) {
        Errorf(*at, "reserved field shape does not accept composite");
      }
    } else {
      NodePath::Step step(path, shape);
      CompileField(object, path);
    }
  }
  // A board's own top fields and edges may be copied from a board that
  // shares them.
  bool board_top = path.size() == 1 && object.parent() == nullptr;
  // Its shape is set by now: a root with one may hold its children as rows
  // or name them from deeper fields, so its keys wait for the board's
  // checks.
  bool early_keys = board_top && early_keys_map_ == map;
  if (early_keys && !object.attributes().shape.value.empty()) early_keys_hold_ = false;
  for (velair::Field* f : map->fields) {
    if (Stopped()) return;
    std::string_view keyword = KeywordOf(*f);
    if (keyword == "shape" || IsBoardKeyword(*f)) continue;
    NodePath::Step step(path, f);
    if (board_top) {
      CompileTopField(object, path);
      if (counted_board_ == map) velair::CountVariableExpansionCopyContent(map, f);
      if (early_keys && keyword.empty()) CheckTopFieldKeys(object, f);
    } else {
      CompileField(object, path);
    }
  }
  if (velair::IsClass(path)) return;
  if (object.attributes().shape.value == "class") {
    CompileClass(object);
  } else if (object.attributes().shape.value == "sql_table") {
    CompileSQLTable(object);
  }
  for (velair::Edge* e : map->edges) {
    if (Stopped()) return;
    NodePath::Step step(path, e);
    if (board_top) {
      CompileTopEdge(object, e, path);
    } else {
      CompileEdge(object, e, path);
    }
  }
}

void Compiler::CompileField(Object& object, NodePath& path) {
  if (Stopped()) return;
  auto* field = static_cast<velair::Field*>(path.Back());
  std::string_view keyword = KeywordOf(*field);
  auto report = [&](const velaast::Node* at, const std::string& message) {
    if (at != nullptr) {
      Errorf(*at, "%s", message);
    } else {
      Record(maps_detail::Unplaced(message));
    }
  };
  if (IsStyleKeyword(*field)) {
    std::string name = NameOf(*field);
    report(ReferenceNode(*field), base::Sprintf("%v must be style.%v", name, name));
    return;
  }
  if (keyword == "classes") {
    velair::Map* classes = field->map();
    if (classes == nullptr) return;
    if (!classes->edges.empty()) {
      const velair::EdgeReference* r = classes->edges.front()->LastRef();
      if (r != nullptr && r->context != nullptr && r->context->edge != nullptr) {
        Errorf(*r->context->edge, "classes cannot contain an edge");
      }
    }
    for (velair::Field* class_field : classes->fields) {
      if (Stopped()) return;
      if (class_field->map() == nullptr) continue;
      for (velair::Field* f : class_field->map()->fields) {
        std::string_view k = KeywordOf(*f);
        if (k.empty()) {
          report(ReferenceNode(*f), base::Sprintf("%s is an invalid class field, must be reserved "
                                                  "keyword",
                                                  NameOf(*f)));
        } else if (k == "class") {
          report(ReferenceNode(*f), "\"class\" cannot appear within \"classes\"");
        }
      }
    }
    return;
  }
  if (keyword == "vars") return;
  if (keyword == "source-arrowhead" || keyword == "target-arrowhead") {
    report(ReferenceNode(*field), base::Quote(NameOf(*field)) + " can only be used on connections");
    return;
  }
  if (keyword == "elk-layer-constraint") {
    if (object.parent() == nullptr) {
      report(ReferenceNode(*field), "elk-layer-constraint can only be set on shapes");
      return;
    }
    if (field->primary == nullptr || field->primary->value == nullptr ||
        field->composite != nullptr) {
      report(ReferenceNode(*field), "elk-layer-constraint expects first, last or none");
      return;
    }
    std::string value = velaast::ScalarString(*field->primary->value);
    std::string upper = value;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "FIRST" || upper == "LAST" || upper == "NONE") {
      object.SetElkLayerConstraint(upper);
    } else {
      Errorf(*field->primary->value, "elk-layer-constraint expects first, last or none, got %s",
             base::Quote(value));
    }
    return;
  }
  if (IsSimpleKeyword(*field)) {
    CompileReserved(object.MutableAttributes(), field, &object);
    return;
  }
  if (keyword == "style") {
    velair::Map* style = field->map();
    if (style == nullptr || style->fields.empty()) {
      report(ReferenceNode(*field),
             "\"style\" expected to be set to a map of key-values, or contain an additional "
             "keyword like \"style.opacity: 0.4\"");
      return;
    }
    CompileStyle(object.MutableAttributes().style, style);
    return;
  }
  // Anything else names a child object.
  if (object.parent() != nullptr) {
    std::string parent_shape = velaast::ToLower(object.parent()->attributes().shape.value);
    if (parent_shape == "sql_table") {
      report(ReferenceNode(*field), "sql_table columns cannot have children");
      return;
    }
    if (parent_shape == "class") {
      report(ReferenceNode(*field), "class fields cannot have children");
      return;
    }
  }
  velaast::NodePtr part = field->name;
  std::vector<Object*>& objects = object.graph()->objects;
  size_t objects_before = objects.size();
  Object* child = object.EnsureChild(std::span<const velaast::NodePtr>(&part, 1));
  // A top field naming an object made before it (by another field of the
  // same id, or an edge) changes what that one's key checks read.
  if (object.parent() == nullptr && early_keys_hold_ &&
      (objects.size() != objects_before + 1 || objects.back() != child)) {
    early_keys_hold_ = false;
  }
  const velaast::Node* primary_key = PrimaryKey(*field);
  if (field->primary != nullptr)
    CompileLabel(child->MutableAttributes(), field->primary, primary_key, child);
  if (velair::Map* m = field->map()) {
    NodePath::Step step(path, m);
    CompileMap(*child, path);
    if (Stopped()) return;
  }
  if (child->attributes().label.map_key == nullptr) {
    child->MutableAttributes().label.map_key = KeyOf(primary_key);
  }
  Object* root = object.graph()->root;
  // The document's top, and the last statement maps found inside it and
  // outside it (in an imported file).
  const velair::Node* top = nullptr;
  const velair::Map* local = nullptr;
  const velair::Map* foreign = nullptr;
  child->ReserveReferences(field->references.size());
  for (const velair::FieldReference& r : field->references) {
    if (Stopped()) return;
    const velair::RefContext* context = r.context;
    if (context == nullptr) continue;
    if (r.Primary() && context->key != nullptr) {
      if (auto body = context->key->value.As<velaast::Map>()) child->SetMap(body);
    }
    velagraph::Reference ref;
    ref.key = Kept(r.key_path.get());
    ref.key_path_index = static_cast<int>(r.key_part);
    ref.map_key = Kept(context->key.get());
    ref.map_key_edge_index = maps_detail::EdgeIndexIn(context);
    ref.scope = Kept(context->scope.get());
    ref.scope_ast = Kept(context->scope_ast.get());
    ref.is_var = context->scope_map != nullptr && velair::IsVar(context->scope_map);
    Object* scope = &object;
    if (context->scope_map != nullptr && !ref.is_var) {
      if (context->scope_map != local && context->scope_map != foreign) {
        if (top == nullptr) top = maps_detail::TopOf(field);
        (maps_detail::TopOf(context->scope_map) == top ? local : foreign) = context->scope_map;
      }
      if (context->scope_map == foreign) {
        // A statement of an imported file: its place there says nothing of
        // where the file was imported.
        if (Object* found = maps_detail::ImportedScope(*child, r, *foreign)) scope = found;
      } else if (context->scope_map == top_scope_map_) {
        scope = root;
      } else {
        // The object whose map holds the statement, found from the board's
        // root by the statement's place inside its board.
        std::vector<velaast::NodePtr> place = velair::BoardIDA(context->scope_map, nullptr);
        if (place.empty()) top_scope_map_ = context->scope_map;
        scope = root->EnsureChild(place);
      }
    }
    child->AddReference(std::move(ref), scope);
  }
}

bool Compiler::HasExplicitLabel(const Object* object) {
  size_t sorted = explicit_sorted_.size();
  if (sorted < explicit_labels_.size()) {
    explicit_sorted_.insert(explicit_sorted_.end(),
                            explicit_labels_.begin() + static_cast<ptrdiff_t>(sorted),
                            explicit_labels_.end());
    auto middle = explicit_sorted_.begin() + static_cast<ptrdiff_t>(sorted);
    std::sort(middle, explicit_sorted_.end(), std::less<>());
    std::inplace_merge(explicit_sorted_.begin(), middle, explicit_sorted_.end(), std::less<>());
  }
  return std::binary_search(explicit_sorted_.begin(), explicit_sorted_.end(), object,
                            std::less<>());
}

void Compiler::CompileLabel(Attributes& attributes, const velair::Scalar* primary,
                            const velaast::Node* primary_key, const Object* labelled) {
  if (primary == nullptr || primary->value == nullptr) return;
  const velaast::Node& value = *primary->value;
  if (value.kind() == velaast::Kind::kBlockString) {
    const auto& block = static_cast<const velaast::BlockString&>(value);
    if (velaast::TrimSpace(block.value).empty() && primary_key != nullptr) {
      Errorf(*primary_key, "block string cannot be empty");
    }
    attributes.MutableLanguage() = LanguageOfTag(block.tag);
    if (attributes.language() == "markdown") CheckMarkdown(block.value, primary_key);
    attributes.label.value = block.value;
  } else {
    attributes.label.value = velaast::ScalarString(value);
  }
  attributes.label.map_key = KeyOf(primary_key);
  if (labelled != nullptr) MarkExplicitLabel(labelled);
}

void Compiler::CompileEdge(Object& object, velair::Edge* edge, NodePath& path) {
  if (Stopped()) return;
  maps_detail::EndPath src = maps_detail::PathNodes(edge->id.src_path);
  maps_detail::EndPath dst = maps_detail::PathNodes(edge->id.dst_path);
  auto connected = object.Connect(std::span<const velaast::NodePtr>(src.data(), src.size()),
                                  std::span<const velaast::NodePtr>(dst.data(), dst.size()),
                                  edge->id.src_arrow, edge->id.dst_arrow, "");
  if (!connected.ok()) {
    const velair::EdgeReference* first = edge->references.empty() ? nullptr : &edge->references[0];
    if (first != nullptr && first->context != nullptr && first->context->edge != nullptr) {
      Errorf(*first->context->edge, "%s", connected.error().Message());
    } else {
      Record(maps_detail::Unplaced(connected.error().Message()));
    }
    return;
  }
  velagraph::Edge& e = **connected;
  if (edge->primary != nullptr)
    CompileLabel(e.MutableAttributes(), edge->primary, PrimaryKey(*edge), nullptr);
  if (edge->map != nullptr) {
    NodePath::Step step(path, edge->map);
    CompileEdgeMap(e, path);
  }
  if (e.attributes().link.has_value() && e.attributes().label.value.empty() &&
      e.attributes().label.map_key == nullptr) {
    e.MutableAttributes().label.value = e.attributes().link->value;
  }
  e.MutableAttributes().label.map_key = KeyOf(PrimaryKey(*edge));
  for (const velair::EdgeReference& r : edge->references) {
    if (Stopped()) return;
    if (r.context == nullptr) continue;
    velagraph::EdgeReference ref;
    ref.edge = Kept(r.context->edge.get());
    ref.map_key = Kept(r.context->key.get());
    ref.map_key_edge_index = maps_detail::EdgeIndexIn(r.context);
    ref.scope = Kept(r.context->scope.get());
    ref.scope_ast = Kept(r.context->scope_ast.get());
    e.AddReference(std::move(ref), &object);
  }
}

void Compiler::CompileEdgeMap(velagraph::Edge& edge, NodePath& path) {
  if (Stopped()) return;
  auto* map = static_cast<velair::Map*>(path.Back());
  if (!ApplyClasses(nullptr, &edge, path)) return;
  for (velair::Field* f : map->fields) {
    if (Stopped()) return;
    if (KeywordOf(*f).empty()) {
      if (const velaast::Node* at = FirstReferenceNode(*f)) {
        Errorf(*at, "edge map keys must be reserved keywords");
      }
      continue;
    }
    CompileEdgeField(edge, f);
  }
}

void Compiler::CompileEdgeField(velagraph::Edge& edge, velair::Field* field) {
  std::string_view keyword = KeywordOf(*field);
  if (IsStyleKeyword(*field)) {
    std::string name = NameOf(*field);
    if (const velaast::Node* at = ReferenceNode(*field)) {
      Errorf(*at, "%v must be style.%v", name, name);
    }
  } else if (IsSimpleKeyword(*field)) {
    CompileReserved(edge.MutableAttributes(), field, nullptr);
  } else if (keyword == "style") {
    // An empty style map is fine on an edge; a style without one is
    // ignored.
    if (velair::Map* m = field->map()) CompileStyle(edge.MutableAttributes().style, m);
  } else if (keyword == "source-arrowhead" || keyword == "target-arrowhead") {
    CompileArrowheads(edge, field);
  }
}

}  // namespace vela::velacompiler::internal
