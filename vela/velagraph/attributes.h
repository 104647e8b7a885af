#pragma once
// What the source set on objects and edges: attribute values as given, the
// style fields, label sizes, and the references that name a record.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/heap_optional.h"
#include "base/memory/small_list.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/node.h"
#include "vela/velagraph/syntax_handle.h"

namespace vela::velagraph {

struct Object;

// One attribute value as the source gave it.
struct Scalar {
  std::string value;  // quotes removed
  // The statement that set the value; positions in messages come from it.
  // Null for a value that the program set itself (a layout, say).
  SyntaxHandle<velaast::Key> map_key;
  // For a value sampled from an animated transition: the exact sampled
  // number minus the number `value` spells; 0 otherwise.
  double tween_offset = 0;
};

// An attribute value the source may leave out. Held on the heap: records
// have some thirty of them, mostly absent, and are made by the thousand.
using OptionalScalar = base::HeapOptional<Scalar>;

// Style values, each absent unless the source set it. The ones that sizing
// reads for every object come first, so that they share a few cache lines.
struct Style {
  OptionalScalar font;
  OptionalScalar font_size;
  OptionalScalar bold;
  OptionalScalar italic;
  OptionalScalar text_transform;
  OptionalScalar opacity;
  OptionalScalar stroke;
  OptionalScalar fill;
  OptionalScalar fill_pattern;
  OptionalScalar stroke_width;
  OptionalScalar stroke_dash;
  OptionalScalar border_radius;
  OptionalScalar shadow;
  OptionalScalar three_dee;
  OptionalScalar multiple;
  OptionalScalar font_color;
  OptionalScalar animated;
  OptionalScalar underline;
  OptionalScalar filled;
  OptionalScalar double_border;

  // Checks a style value and stores it in the field of `keyword`, which
  // the compiler makes (with its statement) first: an absent field takes
  // nothing and reports nothing. A refused value leaves the field as it was
  // and gives a message without position.
  base::Error Apply(std::string_view keyword, std::string_view value);
  // text-transform is exactly "none".
  bool NoneTextTransform() const;
};

// A Style held apart and made when first written, for styles that most
// attributes leave empty (an icon's): an attributes record is read for
// every object, so it stays small. Reading an absent one reads an empty
// Style; a copy copies the style.
class SparseStyle {
 public:
  SparseStyle() = default;
  SparseStyle(const SparseStyle& other)
      : style_(other.style_ == nullptr ? nullptr : std::make_unique<Style>(*other.style_)) {}
  SparseStyle& operator=(const SparseStyle& other) {
    if (this != &other) {
      style_ = other.style_ == nullptr ? nullptr : std::make_unique<Style>(*other.style_);
    }
    return *this;
  }
  SparseStyle(SparseStyle&&) noexcept = default;
  SparseStyle& operator=(SparseStyle&&) noexcept = default;

  const Style& operator*() const { return style_ == nullptr ? Empty() : *style_; }
  const Style* operator->() const { return &**this; }
  // The style to write, made empty when absent.
  Style& Mutable() {
    if (style_ == nullptr) style_ = std::make_unique<Style>();
    return *style_;
  }

 private:
  static const Style& Empty();
  std::unique_ptr<Style> style_;
};

struct LabelDimensions {
  int width = 0;  // diagram units, measured
  int height = 0;
  bool operator==(const LabelDimensions&) const = default;
};

// The attribute values that few objects and edges set: a layout direction,
// a code block's language, SQL constraints, classes and which of a grid's
// rows and columns came first. Held apart so that every other record stays
// small.
struct AttributesRareFields {
  Scalar direction;
  std::string language;
  std::vector<std::string> constraint;
  std::vector<std::string> classes;
  std::optional<bool> grid_rows_first;  // rows were given before columns
};

// What the source set on an object, an edge or an arrowhead. What sizing
// reads for every object lies together from `icon` to the first style
// values: a board of many objects is sized at the pace its memory comes in.
struct Attributes {
  base::HeapOptional<v2irizoz::URL> icon;
  Scalar label;  // for a new object, its IDVal
  LabelDimensions label_dimensions;
  Scalar shape;

 private:
  // The rarely set values; here, as sizing reads the language of every
  // object.
  base::HeapOptional<AttributesRareFields> rare_;

 public:
  OptionalScalar width_attr;
  OptionalScalar height_attr;
  OptionalScalar grid_rows;
  OptionalScalar grid_columns;
  OptionalScalar link;
  OptionalScalar label_position;
  Style style;
  SparseStyle icon_style;
  OptionalScalar tooltip;        // sizing reads it only with a link
  OptionalScalar icon_position;  // and this only with an icon
  OptionalScalar top;
  OptionalScalar left;
  // Another object's key or a near constant; null when not given.
  SyntaxHandle<velaast::KeyPath> near_key;
  OptionalScalar grid_gap;
  OptionalScalar vertical_gap;
  OptionalScalar horizontal_gap;
  OptionalScalar tooltip_position;

  // The rarely set values, read empty while none was written; the
  // Mutable accessors make the block.
  const Scalar& direction() const { return Rare().direction; }
  const std::string& language() const { return Rare().language; }
  const std::vector<std::string>& constraint() const { return Rare().constraint; }
  const std::vector<std::string>& classes() const { return Rare().classes; }
  std::optional<bool> grid_rows_first() const { return Rare().grid_rows_first; }
  Scalar& MutableDirection() { return MutableRare().direction; }
  std::string& MutableLanguage() { return MutableRare().language; }
  std::vector<std::string>& MutableConstraint() { return MutableRare().constraint; }
  std::vector<std::string>& MutableClasses() { return MutableRare().classes; }
  std::optional<bool>& MutableGridRowsFirst() { return MutableRare().grid_rows_first; }

  // The label rewritten by text-transform: upper, lower or title case
  // (values compared exactly).
  void ApplyTextTransform();
  // `text` as text-transform would rewrite the label.
  std::string TextTransformed(std::string text) const;
  // The arrowhead kind of an arrowhead's shape and "filled".
  std::string ToArrowhead() const;

 private:
  const AttributesRareFields& Rare() const { return rare_.has_value() ? *rare_ : kNoRareFields; }
  AttributesRareFields& MutableRare() {
    if (!rare_.has_value()) rare_.emplace();
    return *rare_;
  }
  // Every field empty. Constant-initialized by g++, so a read waits on no
  // guard; not declared constinit, since clang cannot evaluate libstdc++'s
  // empty strings at compile time and initializes the block at startup.
  static const AttributesRareFields kNoRareFields;
};

// One place where the source names an object. Shared by the copies of the
// object in boards built on its board; the object whose map `scope` is
// differs between those boards, so each object keeps it beside the list
// (Object::ReferenceScope).
struct Reference {
  SyntaxHandle<velaast::KeyPath> key;
  SyntaxHandle<velaast::Key> map_key;
  SyntaxHandle<velaast::Map> scope;
  SyntaxHandle<velaast::Map> scope_ast;
  int key_path_index = 0;       // which part of `key` names the object
  int map_key_edge_index = -1;  // the edge of map_key holding `key`; -1: none
  bool is_var = false;

  // `key` is the destination of the edge of map_key at map_key_edge_index;
  // only for references that stand in an edge.
  bool MapKeyEdgeDest() const;
  // `key` stands in an edge of the statement rather than being its key.
  bool InEdge() const;
};

// One place where the source names an edge; shared as an object's are
// (Edge::ReferenceScope).
struct EdgeReference {
  SyntaxHandle<velaast::Edge> edge;
  SyntaxHandle<velaast::Key> map_key;
  int map_key_edge_index = -1;
  SyntaxHandle<velaast::Map> scope;
  SyntaxHandle<velaast::Map> scope_ast;
};

// A record's references, in the block its copies share: room in place for
// an object's declaration and two edges, and for an edge's one place.
using References = base::SmallList<Reference, 3>;
using EdgeReferences = base::SmallList<EdgeReference, 1>;

// The objects whose maps hold each reference of a record, in its board. An
// object is most often named where it is declared and in an edge or two, an
// edge once or twice; past that the list goes to the heap, once for the
// record and once for every copy of it.
using ObjectReferenceScopes = base::SmallList<Object*, 3>;
using ReferenceScopes = base::SmallList<Object*, 2>;

// A board's legend: its title and the sample objects and edges shown.

}  // namespace vela::velagraph
