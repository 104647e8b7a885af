// The checks a single key cannot make by itself, run once a board's map is
// compiled: grid sizes, keys that do not fit their shape, labels, near
// targets, label positions and edges that would enter their own special
// container. They report and never change the graph.
#include <algorithm>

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
bool ShapeIs(const Object& o, std::initializer_list<std::string_view> names) {
  std::string_view shape = o.attributes().shape.value;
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

bool InSequenceDiagram(const Object& o) {
  for (const Object* p = o.parent; p != nullptr; p = p->parent) {
    if (p->attributes().shape.value == "sequence_diagram") return true;
  }
  return false;
}

bool IsGridCell(const Object& o) { return o.parent != nullptr && o.parent->IsGridDiagram(); }

const velaast::Node* KeyNode(const velagraph::OptionalScalar& s) {
  return s.has_value() ? s->map_key.get() : nullptr;
}

}  // namespace validate_detail

void Compiler::ValidateGridDimensions(Graph& graph) {
  auto check = [&](const Object& o) {
    const auto& rows = o.attributes().grid_rows;
    const auto& columns = o.attributes().grid_columns;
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
    if (at != nullptr) Errorf(*at, "%s", capacity.error().Message());
  };
  check(*graph.root);
  for (const Object* o : graph.objects) {
    if (Stopped()) return;
    check(*o);
  }
}

void Compiler::ValidateKeys(Object& object, velair::Map* map) {
  for (velair::Field* f : map->fields) {
    if (Stopped()) return;
    if (IsBoardKeyword(KeywordOf(*f))) continue;
    ValidateKey(object, f);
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
    std::string id = validate_detail::Lower(velaformat::FormatKeyPart(field->name.get()));
    auto child = object.children.find(id);
    if (child != object.children.end() && copied_tops_.count(child->second) == 0) {
      ValidateKeys(*child->second, m);
    }
    return;
  }
  // Looked for only here: an object's field holds every statement that
  // named an object below it. Found only for the keys that report at it,
  // since finding it reads the field's statements.
  const Attributes& a = object.attributes();
  if ((a.shape.value == "circle" || a.shape.value == "square") &&
      (keyword == "width" || keyword == "height") && a.width_attr.has_value() &&
      a.height_attr.has_value() && a.width_attr->value != a.height_attr->value) {
    if (const velaast::Node* key = PrimaryKey(*field)) {
      Errorf(*key, "width and height must be equal for %s shapes", a.shape.value);
    }
  }
  const velaast::Node* key = keyword == "shape" ? PrimaryKey(*field) : nullptr;
  if (key != nullptr) {
    if (ShapeIs(object, {"image"}) && !a.icon.has_value()) {
      Errorf(*key, "image shape must include an \"icon\" field");
    }
    static constexpr std::string_view kShapes[] = {
        "rectangle", "square",  "page",  "parallelogram", "document",    "cylinder",
        "queue",     "package", "step",  "callout",       "stored_data", "person",
        "c4-person", "diamond", "oval",  "circle",        "hexagon",     "cloud",
        "text",      "code",    "class", "sql_table",     "image",       "sequence_diagram",
        "hierarchy"};
    std::string lower = validate_detail::Lower(a.shape.value);
    if (std::find(std::begin(kShapes), std::end(kShapes), lower) == std::end(kShapes) &&
        !lower.empty()) {
      Errorf(*key, "invalid shape, can only set \"%s\" for arrowheads", a.shape.value);
    }
  }
  if (keyword == "style") {
    if (a.style.three_dee.has_value() && !ShapeIs(object, {"square", "rectangle", "hexagon"})) {
      if (const velaast::Node* at = validate_detail::KeyNode(a.style.three_dee)) {
        Errorf(*at, "key \"3d\" can only be applied to squares, rectangles, and hexagons");
      }
    }
    if (a.style.double_border.has_value() && !a.shape.value.empty() &&
        !ShapeIs(object, {"square", "rectangle", "circle", "oval"})) {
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

void Compiler::ValidateLabels(Graph& graph) {
  for (const Object* o : graph.objects) {
    if (Stopped()) return;
    const Attributes& a = o->attributes();
    const velaast::Node* at = a.label.map_key.get();
    if (at == nullptr) continue;
    // The label is read before the shape: most labels pass both checks.
    if (a.language.empty() && velaast::TrimSpace(a.label.value).empty() &&
        validate_detail::ShapeIs(*o, {"text"})) {
      Errorf(*at, "shape text must have a non-empty label");
    } else if (a.label.value.find('\n') != std::string::npos &&
               validate_detail::ShapeIs(*o, {"sql_table"})) {
      Errorf(*at, "shape sql_table cannot have newlines in label");
    }
  }
}

void Compiler::ValidateNear(Graph& graph) {
  for (const Object* o : graph.objects) {
    if (Stopped()) return;
    const velaast::Ptr<velaast::KeyPath>& near = o->attributes().near_key;
    if (near == nullptr) continue;
    bool constant = false;
    if (!near->path.empty()) {
      std::string first = velaast::ScalarString(near->path.front());
      constant = velaast::kNearConstants.count(first) != 0;
    }
    auto [target, found] = o->NearTarget();
    if (found && target != nullptr) {
      const char* message = nullptr;
      if (o->IsDescendantOf(target)) {
        message = "near keys cannot be set to an ancestor";
      } else if (target->IsDescendantOf(o)) {
        message = "near keys cannot be set to an descendant";
      } else if (validate_detail::InSequenceDiagram(*target)) {
        message = "near keys cannot be set to an object within sequence diagrams";
      } else if (target->IsConstantNear()) {
        message = "near keys cannot be set to an object with a constant near key";
      } else if (target->ClosestGridCell() != nullptr) {
        message = "near keys cannot be set to descendants of special objects, like grid cells";
      }
      if (message != nullptr) Errorf(*near, "%s", message);
      continue;
    }
    if (!constant) {
      std::string constants;
      for (std::string_view c : velaast::kNearConstantsArray) {
        if (!constants.empty()) constants += ", ";
        constants += c;
      }
      Errorf(*near,
             "near key %s must be the absolute path to a shape or one of the following "
             "constants: %s",
             base::Quote(velaformat::Format(near)), constants);
      continue;
    }
    if (o->parent != graph.root) {
      Errorf(*near, "constant near keys can only be set on root level shapes");
    }
  }
  for (const velagraph::Edge* e : graph.edges) {
    if (Stopped()) return;
    // An end entered from inside it first, as in ValidateEdges: finding
    // whether an end is placed near a constant reads its attributes.
    const Object* end = nullptr;
    if (e->dst->IsDescendantOf(e->src) && e->src->IsConstantNear()) {
      end = e->src;
    } else if (e->src->IsDescendantOf(e->dst) && e->dst->IsConstantNear()) {
      end = e->dst;
    }
    if (end == nullptr) continue;
    if (auto edge = e->GetAstEdge()) {
      Errorf(*edge, "edge from constant near %s cannot enter itself", base::Quote(end->AbsID()));
    }
  }
}

void Compiler::ValidatePositionsCompatibility(Graph& graph) {
  for (const Object* o : graph.objects) {
    if (Stopped()) return;
    if (o->parent == nullptr) continue;
    for (const auto* position : {&o->attributes().label_position, &o->attributes().icon_position}) {
      const velaast::Node* at = validate_detail::KeyNode(*position);
      if (at == nullptr) continue;
      if (validate_detail::ShapeIs(*o->parent, {"hierarchy"})) {
        Errorf(*at, "position keywords cannot be used with shape \"hierarchy\"");
      }
      if (validate_detail::InSequenceDiagram(*o)) {
        Errorf(*at, "position keywords cannot be used inside shape \"sequence_diagram\"");
      }
      if (o->parent->IsGridDiagram()) {
        Errorf(*at, "position keywords cannot be used with grids");
      }
    }
  }
}

void Compiler::ValidateEdges(Graph& graph) {
  for (const velagraph::Edge* e : graph.edges) {
    if (Stopped()) return;
    const Object* src = e->src;
    const Object* dst = e->dst;
    if (src == dst && src->attributes().shape.value != "sequence_diagram") continue;
    std::string message;
    auto enters = [](const char* what, const Object* end) {
      return base::Sprintf("edge from %s %s cannot enter itself", what, base::Quote(end->AbsID()));
    };
    // Each case is an end entered from inside it: most edges join objects
    // neither of which holds the other, and their ends' shapes go unread.
    bool dst_inside = dst->IsDescendantOf(src);
    bool src_inside = src->IsDescendantOf(dst);
    if (!dst_inside && !src_inside) continue;
    if (dst_inside && src->IsGridDiagram()) {
      message = enters("grid diagram", src);
    } else if (src_inside && dst->IsGridDiagram()) {
      message = enters("grid diagram", dst);
    } else if (dst_inside && validate_detail::IsGridCell(*src)) {
      message = enters("grid cell", src);
    } else if (src_inside && validate_detail::IsGridCell(*dst)) {
      message = enters("grid cell", dst);
    } else if (dst_inside && src->attributes().shape.value == "sequence_diagram") {
      message = enters("sequence diagram", src);
    } else if (src_inside && dst->attributes().shape.value == "sequence_diagram") {
      message = enters("sequence diagram", dst);
    }
    if (message.empty()) continue;
    if (auto edge = e->GetAstEdge()) Errorf(*edge, "%s", message);
  }
}

}  // namespace vela::velacompiler::internal
