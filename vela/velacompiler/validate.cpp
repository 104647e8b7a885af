// The checks a single key cannot make by itself, run once a board's map is
// compiled: grid sizes, keys that do not fit their shape, labels, near
// targets, label positions and edges that would enter their own special
// container. They report and never change the graph.
#include <algorithm>
#include <cassert>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velaformat/format.h"
#include "vela/velair/config.h"

namespace vela::velacompiler::internal {

namespace validate_detail {

std::string Lower(std::string_view s) { return velaast::ToLower(s); }

// The shape, lower-cased, is one of `names` (lower-case ASCII). An ASCII
// shape is compared in place; one with other runes is lowered first, as a
// few of them lower-case to ASCII letters.
bool ShapeIs(std::string_view shape, std::initializer_list<std::string_view> names) {
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!std::all_of(shape.begin(), shape.end(), ascii)) {
    std::string lower = Lower(shape);
    return std::find(names.begin(), names.end(), lower) != names.end();
  }
  auto lower_equal = [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  };
  for (std::string_view n : names) {
    if (std::equal(shape.begin(), shape.end(), n.begin(), n.end(), lower_equal)) return true;
  }
  return false;
}

// The key by which an object holds the child a field of this name makes:
// the name as a key part prints, lower-cased. A plain part other than
// "null" prints as it is (a reserved word in lower case, which lowering
// gives too), so it is looked up as written when it has no capital, and
// only lowered into `lowered` otherwise.
std::string_view ChildKey(const velaast::Node& name, std::string& lowered) {
  std::string_view text = velaast::ScalarStringView(name);
  if (!velaformat::IsPlainKeyPart(text) || base::EqualFoldAscii(text, "null")) {
    return lowered = Lower(velaformat::FormatKeyPart(&name));
  }
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return text;
  return lowered = base::LowerAscii(text);
}

bool ShapeIs(const Object& o, std::initializer_list<std::string_view> names) {
  return ShapeIs(o.attributes().shape.value, names);
}

bool InSequenceDiagram(const Object& o) {
  for (const Object* p = o.parent(); p != nullptr; p = p->parent()) {
    if (p->attributes().shape.value == "sequence_diagram") return true;
  }
  return false;
}

bool IsGridCell(const Object& o) { return o.parent() != nullptr && o.parent()->IsGridDiagram(); }

const velaast::Node* KeyNode(const velagraph::OptionalScalar& s) {
  return s.has_value() ? s->map_key.get() : nullptr;
}

// One check's messages, in the order its walk found them.
using Messages = std::vector<velaast::Error>;

template <typename... Args>
void Note(Messages& out, const velaast::Node& node, std::string_view tmpl, const Args&... args) {
  out.push_back(velaparser::Errorf(node, tmpl, args...));
}

// Grid rows by columns past the capacity a grid can hold.
void CheckGridDimensions(const Attributes& a, Messages& out) {
  const auto& rows = a.grid_rows;
  const auto& columns = a.grid_columns;
  if (!rows.has_value() || !columns.has_value()) return;
  std::optional<int64_t> r = velair::ParseConfigInt(rows->value);
  std::optional<int64_t> c = velair::ParseConfigInt(columns->value);
  if (!r.has_value() || !c.has_value()) return;
  auto capacity = velagraph::GridCapacity(*r, *c);
  if (capacity.ok()) return;
  // At whichever of the two keys comes later in the source.
  const velaast::Node* at = columns->map_key.get();
  if (rows->map_key != nullptr && (at == nullptr || at->range.Before(rows->map_key->range))) {
    at = rows->map_key.get();
  }
  if (at != nullptr) Note(out, *at, "%s", capacity.error().Message());
}

// A text shape's empty label, a table's label over several lines.
void CheckLabel(const Object& o, const Attributes& a, Messages& out) {
  const velaast::Node* at = a.label.map_key.get();
  if (at == nullptr) return;
  // The label is read before the shape: most labels pass both checks.
  if (a.language().empty() && velaast::TrimSpace(a.label.value).empty() && ShapeIs(o, {"text"})) {
    Note(out, *at, "shape text must have a non-empty label");
  } else if (a.label.value.find('\n') != std::string::npos && ShapeIs(o, {"sql_table"})) {
    Note(out, *at, "shape sql_table cannot have newlines in label");
  }
}

// An object's near key: a shape it may be placed near, or a constant for a
// shape at the root.
void CheckNear(const Graph& graph, const Object& o, const Attributes& a, Messages& out) {
  const velagraph::SyntaxHandle<velaast::KeyPath>& near = a.near_key;
  if (near == nullptr) return;
  bool constant = false;
  if (!near->path.empty()) {
    std::string first = velaast::ScalarString(near->path.front());
    constant = velaast::kNearConstants.count(first) != 0;
  }
  auto [target, found] = o.NearTarget();
  if (found && target != nullptr) {
    const char* message = nullptr;
    if (o.IsDescendantOf(target)) {
      message = "near keys cannot be set to an ancestor";
    } else if (target->IsDescendantOf(&o)) {
      message = "near keys cannot be set to an descendant";
    } else if (InSequenceDiagram(*target)) {
      message = "near keys cannot be set to an object within sequence diagrams";
    } else if (target->IsConstantNear()) {
      message = "near keys cannot be set to an object with a constant near key";
    } else if (target->ClosestGridCell() != nullptr) {
      message = "near keys cannot be set to descendants of special objects, like grid cells";
    }
    if (message != nullptr) Note(out, *near, "%s", message);
    return;
  }
  if (!constant) {
    std::string constants;
    for (std::string_view c : velaast::kNearConstantsArray) {
      if (!constants.empty()) constants += ", ";
      constants += c;
    }
    Note(out, *near,
         "near key %s must be the absolute path to a shape or one of the following "
         "constants: %s",
         base::Quote(velaformat::Format(near)), constants);
    return;
  }
  if (o.parent() != graph.root) {
    Note(out, *near, "constant near keys can only be set on root level shapes");
  }
}

// Label and icon positions where the container places its children itself.
void CheckPositions(const Object& o, const Attributes& a, Messages& out) {
  if (o.parent() == nullptr) return;
  for (const auto* position : {&a.label_position, &a.icon_position}) {
    const velaast::Node* at = KeyNode(*position);
    if (at == nullptr) continue;
    if (ShapeIs(*o.parent(), {"hierarchy"})) {
      Note(out, *at, "position keywords cannot be used with shape \"hierarchy\"");
    }
    if (InSequenceDiagram(o)) {
      Note(out, *at, "position keywords cannot be used inside shape \"sequence_diagram\"");
    }
    if (o.parent()->IsGridDiagram()) {
      Note(out, *at, "position keywords cannot be used with grids");
    }
  }
}

// An edge that enters its end placed near a constant from inside it.
void CheckNearEdge(const velagraph::Edge& e, Messages& out) {
  // An end entered from inside it first, as in CheckEdge: finding whether
  // an end is placed near a constant reads its attributes.
  const Object* end = nullptr;
  if (e.dst()->IsDescendantOf(e.src()) && e.src()->IsConstantNear()) {
    end = e.src();
  } else if (e.src()->IsDescendantOf(e.dst()) && e.dst()->IsConstantNear()) {
    end = e.dst();
  }
  if (end == nullptr) return;
  if (auto edge = e.GetAstEdge()) {
    Note(out, *edge, "edge from constant near %s cannot enter itself", base::Quote(end->AbsID()));
  }
}

// An edge that enters its grid diagram, grid cell or sequence diagram end
// from inside it.
void CheckEdge(const velagraph::Edge& e, Messages& out) {
  const Object* src = e.src();
  const Object* dst = e.dst();
  if (src == dst && src->attributes().shape.value != "sequence_diagram") return;
  // Each case is an end entered from inside it: most edges join objects
  // neither of which holds the other, and their ends' shapes go unread.
  bool dst_inside = dst->IsDescendantOf(src);
  bool src_inside = src->IsDescendantOf(dst);
  if (!dst_inside && !src_inside) return;
  auto enters = [](const char* what, const Object* end) {
    return base::Sprintf("edge from %s %s cannot enter itself", what, base::Quote(end->AbsID()));
  };
  std::string message;
  if (dst_inside && src->IsGridDiagram()) {
    message = enters("grid diagram", src);
  } else if (src_inside && dst->IsGridDiagram()) {
    message = enters("grid diagram", dst);
  } else if (dst_inside && IsGridCell(*src)) {
    message = enters("grid cell", src);
  } else if (src_inside && IsGridCell(*dst)) {
    message = enters("grid cell", dst);
  } else if (dst_inside && src->attributes().shape.value == "sequence_diagram") {
    message = enters("sequence diagram", src);
  } else if (src_inside && dst->attributes().shape.value == "sequence_diagram") {
    message = enters("sequence diagram", dst);
  }
  if (message.empty()) return;
  if (auto edge = e.GetAstEdge()) Note(out, *edge, "%s", message);
}

// The lines of `a` the checks read.
void PrefetchChecked(const Attributes& a) {
  __builtin_prefetch(&a.label);
  __builtin_prefetch(&a.grid_rows);
  __builtin_prefetch(&a.icon_position);
  __builtin_prefetch(&a.near_key);
}

// The messages of a board's checks, one list a check, recorded in the order
// of the members.
struct BoardMessages {
  Messages grid;  // recorded before the key checks run, which a message stops
  Messages labels;
  Messages near;  // objects' near keys, then edges entering an end near a constant
  Messages edges;
  Messages positions;
};

}  // namespace validate_detail

bool ObjectChecksQuiet(const Attributes& a) {
  // CheckGridDimensions, CheckNear, CheckPositions, CheckLabel.
  if (a.grid_rows.has_value() && a.grid_columns.has_value()) return false;
  if (a.near_key != nullptr) return false;
  if (a.label_position.has_value() || a.icon_position.has_value()) return false;
  if (a.label.map_key == nullptr) return true;
  return !(a.language().empty() && velaast::TrimSpace(a.label.value).empty()) &&
         a.label.value.find('\n') == std::string::npos;
}

bool EdgeChecksQuiet(const velagraph::Edge& e) {
  // CheckNearEdge and CheckEdge look further only at an end inside the
  // other (an edge from an object to itself included).
  return !e.dst()->IsDescendantOf(e.src()) && !e.src()->IsDescendantOf(e.dst());
}

void Compiler::ValidateBoard(Graph& graph, velair::Map* map) {
  using namespace validate_detail;
  // Each object and each edge read once by every check that looks at it:
  // a board's records are many and far apart, a walk apiece would bring
  // each in again.
  BoardMessages found;
  CheckGridDimensions(graph.root->attributes(), found.grid);
  // Copies that no check can report on are passed over: a board built on
  // its base is mostly such copies.
  bool skip =
      !quiet_objects_.empty() && OutsideRuns(graph.objects, quiet_objects_, checked_objects_);
  const std::vector<Object*>& objects = skip ? checked_objects_ : graph.objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (Stopped()) return;
    if (i + kReadAhead < objects.size()) PrefetchObject(objects[i + kReadAhead]);
    if (i + kReadAhead / 2 < objects.size()) {
      PrefetchChecked(objects[i + kReadAhead / 2]->attributes());
    }
    const Object* o = objects[i];
    const Attributes& a = o->attributes();
    CheckGridDimensions(a, found.grid);
    CheckLabel(*o, a, found.labels);
    CheckNear(graph, *o, a, found.near);
    CheckPositions(*o, a, found.positions);
  }
  skip = !quiet_edges_.empty() && OutsideRuns(graph.edges, quiet_edges_, checked_edges_);
  const std::vector<velagraph::Edge*>& edges = skip ? checked_edges_ : graph.edges;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (Stopped()) return;
    // The edges' ends, as the objects are asked for above.
    if (i + kReadAhead < edges.size()) __builtin_prefetch(edges[i + kReadAhead]);
    if (i + kReadAhead / 2 < edges.size()) {
      __builtin_prefetch(edges[i + kReadAhead / 2]->src());
      __builtin_prefetch(edges[i + kReadAhead / 2]->dst());
    }
    const velagraph::Edge* e = edges[i];
    CheckNearEdge(*e, found.near);
    CheckEdge(*e, found.edges);
  }
  for (velaast::Error& e : found.grid) Record(std::move(e));
  // Key checks only while the document has no message yet: a key refused
  // earlier would be reported again in other words.
  if (errors_->Empty()) {
    if (KeepEarlyKeys(map)) {
#ifndef NDEBUG
      // The checks made early give what checking every key now gives.
      auto now = std::make_shared<velaparser::ParseError>();
      std::swap(errors_, now);
      ValidateKeys(*graph.root, map, copied_fields_);
      std::swap(errors_, now);
#endif
      ValidateTopKeys(*graph.root, map);
      assert(Stopped() || errors_->errors == now->errors);
    } else {
      ValidateKeys(*graph.root, map, copied_fields_);
    }
    if (Stopped()) return;
  }
  early_keys_map_ = nullptr;
  early_keys_.clear();
  early_key_errors_.reset();
  for (Messages* list : {&found.labels, &found.near, &found.edges, &found.positions}) {
    for (velaast::Error& e : *list) Record(std::move(e));
  }
}

void Compiler::ValidateKeys(Object& object, velair::Map* map,
                            std::span<const velair::Field* const> copied) {
  // A copied field names a copied top, whose keys are not checked again
  // (copied_tops_): only an image's refusal of children would read it.
  // Passed over, it is not read at all: a board built on its base is
  // mostly such fields, compiled long before.
  if (!copied.empty() && validate_detail::ShapeIs(object, {"image"})) copied = {};
  size_t next = 0;
  const auto& fields = map->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (Stopped()) return;
    velair::Field* f = fields[i];
    if (next < copied.size() && copied[next] == f) {
      ++next;
      continue;
    }
    // The fields were compiled long before: each is asked for a few
    // places ahead, and the composite it holds, which ValidateKey reads,
    // once the field is in.
    if (i + kReadAhead / 2 < fields.size()) __builtin_prefetch(fields[i + kReadAhead / 2]);
    if (i + kReadAhead / 4 < fields.size() && fields[i + kReadAhead / 4] != nullptr)
      __builtin_prefetch(fields[i + kReadAhead / 4]->composite);
    if (IsBoardKeyword(*f)) continue;
    ValidateKey(object, f);
  }
}

void Compiler::CheckTopFieldKeys(Object& root, velair::Field* field) {
  // Once the document has a message, no key is checked.
  if (!early_keys_hold_ || !errors_->Empty()) return;
  if (early_key_errors_ == nullptr) early_key_errors_ = std::make_shared<velaparser::ParseError>();
  std::swap(errors_, early_key_errors_);
  shapes_pending_ = true;
  ValidateKey(root, field);
  shapes_pending_ = false;
  std::swap(errors_, early_key_errors_);
  early_keys_.emplace_back(field, early_key_errors_->errors.size());
}

void Compiler::ValidateTopKeys(Object& root, velair::Map* map) {
  size_t next = 0;
  size_t from = 0;
  for (velair::Field* f : map->fields) {
    if (Stopped()) return;
    if (next < early_keys_.size() && early_keys_[next].first == f) {
      for (size_t end = early_keys_[next++].second; from < end; ++from) {
        Record(std::move(early_key_errors_->errors[from]));
      }
      continue;
    }
    if (IsBoardKeyword(*f)) continue;
    ValidateKey(root, f);
  }
}

void Compiler::ValidateKey(Object& object, velair::Field* field) {
  using validate_detail::ShapeIs;
  std::string_view keyword = KeywordOf(*field);
  if (keyword.empty()) {
    if (ShapeIs(object, {"image"}) && !validate_detail::InSequenceDiagram(object)) {
      if (const velaast::Node* at = ReferenceNode(*field)) {
        Errorf(*at, "image shapes cannot have children.");
      }
      return;
    }
    velair::Map* m = field->map();
    if (m == nullptr) return;
    std::string lowered;
    auto child = object.children().find(validate_detail::ChildKey(*field->name, lowered));
    if (child != object.children().end() && copied_tops_.count(child->second) == 0) {
      ValidateKeys(*child->second, m);
    }
    return;
  }
  // Looked for only here: an object's field holds every statement that
  // named an object below it. Found only for a key that reports at it,
  // once it is known to, since finding it reads the field's statements.
  const Attributes& a = object.attributes();
  if ((a.shape.value == "circle" || a.shape.value == "square") &&
      (keyword == "width" || keyword == "height") && a.width_attr.has_value() &&
      a.height_attr.has_value() && a.width_attr->value != a.height_attr->value) {
    if (const velaast::Node* key = PrimaryKey(*field)) {
      Errorf(*key, "width and height must be equal for %s shapes", a.shape.value);
    }
  }
  if (keyword == "shape") {
    static constexpr std::string_view kShapes[] = {
        "rectangle", "square",  "page",  "parallelogram", "document",    "cylinder",
        "queue",     "package", "step",  "callout",       "stored_data", "person",
        "c4-person", "diamond", "oval",  "circle",        "hexagon",     "cloud",
        "text",      "code",    "class", "sql_table",     "image",       "sequence_diagram",
        "hierarchy"};
    bool image_without_icon = ShapeIs(object, {"image"}) && !a.icon.has_value();
    std::string lower = validate_detail::Lower(a.shape.value);
    bool unknown = !lower.empty() &&
                   std::find(std::begin(kShapes), std::end(kShapes), lower) == std::end(kShapes);
    const velaast::Node* key = image_without_icon || unknown ? PrimaryKey(*field) : nullptr;
    if (key != nullptr && image_without_icon) {
      Errorf(*key, "image shape must include an \"icon\" field");
    }
    if (key != nullptr && unknown) {
      Errorf(*key, "invalid shape, can only set \"%s\" for arrowheads", a.shape.value);
    }
  }
  if (keyword == "style") {
    // Checked before the board's objects have their default shapes, the
    // shape this one will have.
    std::string_view shape = a.shape.value;
    if (shapes_pending_ && shape.empty() && object.parent() != nullptr) {
      shape = DefaultShape(object);
    }
    if (a.style.three_dee.has_value() && !ShapeIs(shape, {"square", "rectangle", "hexagon"})) {
      if (const velaast::Node* at = validate_detail::KeyNode(a.style.three_dee)) {
        Errorf(*at, "key \"3d\" can only be applied to squares, rectangles, and hexagons");
      }
    }
    if (a.style.double_border.has_value() && !shape.empty() &&
        !ShapeIs(shape, {"square", "rectangle", "circle", "oval"})) {
      if (const velaast::Node* at = validate_detail::KeyNode(a.style.double_border)) {
        Errorf(*at,
               "key \"double-border\" can only be applied to squares, rectangles, circles, "
               "ovals");
      }
    }
  }
  if (keyword == "constraint" && !ShapeIs(object, {"sql_table"})) {
    if (const velaast::Node* at = FieldErrorNode(*field)) {
      Errorf(*at, "\"constraint\" keyword can only be used in \"sql_table\" shapes");
    }
  }
}

}  // namespace vela::velacompiler::internal
