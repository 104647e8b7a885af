#pragma once
// The board graph: one board of a Vela document compiled into a tree of
// objects (shapes and containers) under an unnamed root object, the flat
// lists of its objects and edges, what the source set on each, and the
// boards nested below it (layers, scenarios, steps, tween frames).
//
//   std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();
//   velagraph::Object* a = g->NewObject(g->root, "a");  // normally EnsureChild
//   auto [found, ok] = g->root->HasChild({"A"});       // names ignore case
//   std::string id = a->AbsID();                       // "a"
//
// Every graph, object and edge of one document lives in the document's
// store, which the root graph's handle keeps alive: links between them are
// plain pointers and nothing is copied when one is handed out. A document's
// graphs are used by one thread at a time.
//
// The edge record lies in edge.h, and the one-byte position codes both
// records keep in position_code.h.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/memory/copy_on_write.h"
#include "base/memory/heap_optional.h"
#include "base/memory/small_list.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/geo/spacing.h"
#include "vela/lib/label/position.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/node.h"
#include "vela/velagraph/attributes.h"
#include "vela/velagraph/child_map.h"
#include "vela/velagraph/edge.h"
#include "vela/velagraph/position_code.h"
#include "vela/velagraph/syntax_handle.h"
#include "vela/velair/velair.h"

namespace vela::textmeasure {
class Ruler;
}  // namespace vela::textmeasure
namespace vela::shape {
class Shape;
}  // namespace vela::shape

namespace vela::velagraph {

class MeasuredTexts;  // dimensions.h
using FontFamilyOpt = std::optional<v2udura::FontFamily>;

struct Graph;
struct Object;
struct Edge;
class CopyLinks;

struct Legend {
  std::string label;
  std::vector<Object*> objects;
  std::vector<Edge*> edges;
};

// Whether the layout of `graph` continues that of `previous`, decided once
// both were laid out; an error ends the compile.
using LayoutContinuation = std::function<base::Result<bool>(
    const base::Context& ctx, const Graph& previous, const Graph& graph)>;

// What few objects have, held apart from Object and made when first set:
// a board copied from its base copies every object, and sizing and the
// layouts walk them all. Empty fields read as absent.
struct ObjectRareFields {
  base::HeapOptional<v2irizoz::Class> class_members;  // of a "class" shape
  base::HeapOptional<v2irizoz::SQLTable> sql_table;   // of a "sql_table" shape
  std::optional<std::string> label_position;          // a position that is no position name
  std::optional<std::string> icon_position;
  std::optional<double> content_aspect_ratio;
  std::string elk_layer_constraint;
  // The font-size value a layout last marked, and its text then.
  const Scalar* layout_font = nullptr;
  std::string layout_font_value;
};

// An object's declaring map: a counted handle, or in a copy that borrows
// its record's shares (Object's BorrowShares constructor) a borrowed one,
// which the record copied keeps alive: a board's store keeps the stores it
// borrows from until after its own records (Graph::BorrowFrom). Copying or
// moving a copy takes a count again, so only the borrowing copy itself goes
// without one: no miss on the syntax node's count line when a board's
// objects are copied from kept ones, nor when they are dropped.
using DeclaringMap = SyntaxHandle<velaast::Map, BorrowedMove::kCounts>;

// One shape or container. What sizing reads of every object comes first:
// the block of what few objects have (on the heap: a board copied from its
// base copies every object), the links, the box and the children; then the
// attributes, which begin with what sizing reads of them.
struct Object {
 private:
  base::HeapOptional<ObjectRareFields> rare_;

  // The board's links: the board that holds the object, its container
  // (null for the root), and its direct children in creation order and by
  // lower-cased id. Each board has its own; they are written only through
  // the setters and the Mutable calls below.
 private:
  Graph* graph_ = nullptr;
  Object* parent_ = nullptr;
  geo::BoxRef box_;  // this board's geometry; null until measured
  std::vector<Object*> children_array_;

  // Shared with the copies of this object in boards built on its board until
  // one of them writes it.
  base::CopyOnWrite<Attributes> attributes_;

  std::string id_;    // the key part in canonical form (ObjectID); case as written
  DeclaringMap map_;  // the body of the declaring statement

 public:
  const std::string& id() const { return id_; }
  void SetId(std::string id) {
    MayOwn();
    id_ = std::move(id);
  }
  const DeclaringMap& map() const { return map_; }
  void SetMap(velaast::Ptr<velaast::Map> map) {
    MayOwn();
    map_ = std::move(map);
  }
  // The rows of a "class" or "sql_table" shape; absent for the others.
  const base::HeapOptional<v2irizoz::Class>& class_members() const {
    return rare_.has_value() ? rare_->class_members : NoRareFields().class_members;
  }
  base::HeapOptional<v2irizoz::Class>& MutableClassMembers() { return Rare().class_members; }
  const base::HeapOptional<v2irizoz::SQLTable>& sql_table() const {
    return rare_.has_value() ? rare_->sql_table : NoRareFields().sql_table;
  }
  base::HeapOptional<v2irizoz::SQLTable>& MutableSqlTable() { return Rare().sql_table; }

  // The plain value of `id`, quotes removed: for most ids the id itself,
  // which the object then does not hold twice; another value is held in a
  // block shared with the object's copies, which copying does not allocate.
  const std::string& id_val() const { return id_val_is_id_ ? id_ : *id_val_; }
  // Sets the plain value of `id`, which is set already.
  void SetIdVal(std::string_view value) {
    MayOwn();
    id_val_is_id_ = value == id_;
    id_val_ = id_val_is_id_ || value.empty() ? base::CopyOnWrite<std::string>()
                                             : base::CopyOnWrite<std::string>(std::string(value));
  }

 private:
  base::CopyOnWrite<References> references_;  // shared as the attributes
  ObjectReferenceScopes reference_scopes_;    // this board's, one a reference
  // The children by lower-cased id. In a copy of a record of a store this
  // board borrows from, it may stand for the record's (ChildMap::Deferred)
  // until first read or written, and is made then (TakeChildren): most
  // boards copied from their base never look a child up by id. Made by a
  // read too, which the rule that a document's graphs are used by one
  // thread at a time allows.
  mutable ChildMap children_;

 public:
  int z_index = 0;

 private:
  uint8_t label_position_code_ = kNoPositionCode;  // other texts in rare_
  uint8_t icon_position_code_ = kNoPositionCode;
  bool id_val_is_id_ = false;  // else id_val_ holds it (never written: empty)
  // IsLentCopy, and OwnsNothing: set only by CopyObjects on a borrowing
  // copy, and cleared for good by the first call that may give the object
  // something of its own, which then tells its store (LentCopyWritten). A
  // copy made otherwise counts what it shares: copying leaves it clear.
  struct LentBits {
    bool lent : 1 = false;
    bool owns_nothing : 1 = false;
    LentBits() = default;
    LentBits(const LentBits& other) : lent(other.lent) {}
    LentBits& operator=(const LentBits& other) {
      lent = other.lent;
      owns_nothing = false;
      return *this;
    }
  };
  mutable LentBits lent_;
  base::CopyOnWrite<std::string> id_val_;

  static const ObjectRareFields& NoRareFields();  // every field empty
  ObjectRareFields& Rare() {
    MayOwn();
    if (!rare_.has_value()) rare_.emplace();
    return *rare_;
  }
  // Called before any write that may leave the object holding something:
  // a block, a count, a list or table of its own.
  void MayOwn() const {
    if (lent_.owns_nothing) LentCopyWritten();
  }
  void LentCopyWritten() const;  // clears the bit; tells the store

  // Only CopyObjects names it: a copy of a record of a store that graph's
  // store borrows from (Graph::BorrowFrom).
  friend void CopyObjects(Graph& graph, const CopyLinks& links, std::span<Object* const> objects,
                          std::span<Edge* const> edges, std::vector<Object*>& copies);
  struct BorrowShares {};
  // The blocks `keeper` shares with this object (a copy of it, in a store
  // this one's borrows from) borrowed from it, the counts dropped; then
  // marked in its store when it holds nothing (OwnsNothing). Only
  // KeepObjects names it.
  void BorrowSharesOf(const Object& keeper);
  friend void KeepObjects(Graph& keeper, const CopyLinks& links, std::span<Object* const> objects,
                          std::span<Edge* const> edges, std::vector<Object*>& copies);

  // A deferred map made the object's own: the record's entries, slot for
  // slot, each bound to the child at the same place of this object's
  // children_array_ as it holds in the record's. Every child the record
  // holds by id is in its array (CopyObjects defers no other map), and
  // neither array has changed since (the record's is a lender's, never
  // written; this one's is written only through MutableChildrenArray,
  // which makes the map first).
  void OwnChildren() const {
    if (children_.IsDeferred()) TakeChildren();
  }
  void TakeChildren() const;
  // children().size(), without making a deferred map.
  size_t ChildCount() const {
    return children_.IsDeferred() ? children_.DeferredSource()->children_.size() : children_.size();
  }

 public:
  Object() = default;
  Object(const Object&) = default;
  Object(Object&&) = default;
  // Records stay where they were made (a board links them by address):
  // an object is copied into a new record, never over another.
  Object& operator=(const Object&) = delete;
  Object& operator=(Object&&) = delete;
  // A copy that borrows what it shares with `other` (attributes,
  // references, plain id) instead of counting it, on `graph`; with
  // `defer_children`, its children by id stand for those of `other`'s
  // record.
  Object(const Object& other, BorrowShares, bool defer_children, Graph* graph);

  Graph* graph() const { return graph_; }
  // An object moved to another board is taken to hold something: its
  // store's free no longer passes it by (OwnsNothing).
  void SetGraph(Graph* graph) {
    if (graph != graph_) MayOwn();
    graph_ = graph;
  }
  // A lent copy, or a record kept whole in a store its own borrows from
  // (KeepObjects), that holds nothing of its own (no list, table, block or
  // count; everything it shares borrowed) and has not been written since:
  // its store drops such records without reading them, unless one of its
  // lent copies was written (GraphStore). Every call below that may give an
  // object something of its own clears it first. A kept record is no lent
  // copy (IsLentCopy).
  bool OwnsNothing() const { return lent_.owns_nothing; }
  // What the object holds now, read from every member that can hold
  // something: true when destroying it would release nothing.
  bool HoldsNothing() const;
  // A borrowing copy of this object (CopyObjects; its children by id
  // standing for these with `defer_children`) would hold nothing: what it
  // shares is borrowed, and it takes no list, table or block of this one's.
  bool CopyHoldsNothing(bool defer_children) const;
  // Made by CopyObjects from a record of a store that its board's store
  // borrows from (Graph::BorrowFrom), or copied from such a copy; the
  // board's edge numbering may count the edges between two of them apart
  // (Graph::CountLentCopiesApart).
  bool IsLentCopy() const { return lent_.lent; }
  Object* parent() const { return parent_; }
  void SetParent(Object* parent) { parent_ = parent; }
  // The box is written in place through the handle (its point, its size)
  // or replaced whole.
  const geo::BoxRef& box() const { return box_; }
  void SetBox(geo::BoxRef box) {
    MayOwn();
    box_ = std::move(box);
  }
  const std::vector<Object*>& children_array() const { return children_array_; }
  std::vector<Object*>& MutableChildrenArray() {
    MayOwn();
    OwnChildren();
    return children_array_;
  }
  const ChildMap& children() const {
    OwnChildren();
    return children_;
  }
  ChildMap& MutableChildren() {
    MayOwn();
    OwnChildren();
    return children_;
  }

  // Where the layout put the label and the icon: label-position names,
  // absent until placed.
  const std::optional<std::string>& label_position() const {
    return PositionOfCode(label_position_code_,
                          rare_.has_value() ? &rare_->label_position : nullptr);
  }
  void SetLabelPosition(std::optional<std::string_view> position);
  const std::optional<std::string>& icon_position() const {
    return PositionOfCode(icon_position_code_, rare_.has_value() ? &rare_->icon_position : nullptr);
  }
  void SetIconPosition(std::optional<std::string_view> position);
  // The same as values, without reading the names: kUnset when absent, for
  // the empty name and for any text that is no position name.
  label::Position LabelPositionValue() const { return PositionValueOfCode(label_position_code_); }
  label::Position IconPositionValue() const { return PositionValueOfCode(icon_position_code_); }
  // Sets the name of `position` (the empty name for kUnset); never
  // allocates.
  void SetLabelPosition(label::Position position) noexcept;
  void SetIconPosition(label::Position position) noexcept;
  // Makes the block of rarely set fields now, so that a later set of one
  // (a layout font mark, say) cannot allocate: for code that must not fail
  // once it starts writing.
  void ReserveRare() { Rare(); }
  // Width over height that the content keeps when the shape is resized.
  std::optional<double> content_aspect_ratio() const {
    return rare_.has_value() ? rare_->content_aspect_ratio : std::nullopt;
  }
  void SetContentAspectRatio(std::optional<double> ratio) {
    if (ratio.has_value() || rare_.has_value()) Rare().content_aspect_ratio = ratio;
  }
  // "elk-layer-constraint" in upper case; empty when not given.
  const std::string& elk_layer_constraint() const {
    return rare_.has_value() ? rare_->elk_layer_constraint : NoRareFields().elk_layer_constraint;
  }
  void SetElkLayerConstraint(std::string constraint) {
    if (!constraint.empty() || rare_.has_value())
      Rare().elk_layer_constraint = std::move(constraint);
  }
  // The font-size value a layout last marked (null: none), and its text then.
  const Scalar* layout_font() const { return rare_.has_value() ? rare_->layout_font : nullptr; }
  const std::string& layout_font_value() const {
    return rare_.has_value() ? rare_->layout_font_value : NoRareFields().layout_font_value;
  }
  void SetLayoutFont(const Scalar* font, std::string value) {
    if (font == nullptr && value.empty() && !rare_.has_value()) return;
    ObjectRareFields& rare = Rare();
    rare.layout_font = font;
    rare.layout_font_value = std::move(value);
  }

  // What the source set on the object, and where it names it. A write may
  // copy the attributes first (they are shared with the object's copies),
  // so a reference read before it does not see it.
  const Attributes& attributes() const { return *attributes_; }
  Attributes& MutableAttributes() {
    MayOwn();
    return attributes_.Mutable();
  }
  // The attributes are borrowed from a record of a lender store
  // (Graph::BorrowFrom), which is never written and outlives this one.
  bool BorrowsAttributes() const { return attributes_.Borrowed(); }
  // The attributes as a counted handle, and the object made to share the
  // ones such a handle holds (equal in value to what it should hold): a
  // write by either sharer copies them first.
  const base::CopyOnWrite<Attributes>& AttributesHandle() const { return attributes_; }
  void ShareAttributes(const base::CopyOnWrite<Attributes>& attributes) {
    MayOwn();
    attributes_ = attributes;
  }
  const References& references() const { return *references_; }
  // The object in this board whose map holds references()[i]; null when
  // the reference has none.
  Object* ReferenceScope(size_t i) const { return reference_scopes_[i]; }
  void SetReferenceScope(size_t i, Object* scope) { reference_scopes_[i] = scope; }
  // references().size(), read from the record alone (the list is shared).
  size_t ReferenceCount() const { return reference_scopes_.size(); }
  void AddReference(Reference reference, Object* scope) {
    MayOwn();
    references_.Mutable().push_back(std::move(reference));
    reference_scopes_.push_back(scope);
  }
  // Room for the first `count` references, for a caller about to add them;
  // an object that has some already grows as it goes.
  void ReserveReferences(size_t count) {
    if (count == 0 || !references().empty()) return;
    MayOwn();
    references_.Mutable().reserve(count);
    reference_scopes_.reserve(count);
  }

  // The object at `ids` below this one, ids compared without case; a
  // reserved keyword given alone names this object itself. With kQuoted, a
  // board keyword given alone names a child held under exactly that text
  // when there is one, and a double-quoted keyword id (GraphKey) names the
  // child held under the keyword.
  enum class KeywordIds : uint8_t { kPlain, kQuoted };
  std::pair<Object*, bool> HasChild(const std::vector<std::string>& ids,
                                    KeywordIds keywords = KeywordIds::kPlain) const;
  // Every descendant, depth first, each child before its own children.
  void IterDescendants(const std::function<void(Object* parent, Object* child)>& visit) const;
  // This object is `o` or lies below it.
  bool IsDescendantOf(const Object* o) const;
  int Level() const;
  bool IsContainer() const { return !children_array_.empty(); }
  bool HasLabel() const;
  bool HasOutsideBottomLabel() const;
  bool HasIcon() const {
    return attributes().icon.has_value() && std::string_view(attributes().shape.value) != "image";
  }
  // The nearest of this object and its ancestors that has a near key.
  Object* OuterNearContainer() const;
  std::pair<Object*, bool> NearTarget() const;
  bool IsConstantNear() const;

  std::string AbsID() const;
  std::vector<std::string> AbsIDArray() const;

  // Building the tree. A new child named `id` (a key part as written;
  // IDVal is its first part unquoted), held under its lower-cased id.
  Object* NewObject(std::string id);
  // The object that the key parts name below this one, made when missing.
  // A lone keyword names this object; "_" moves to the parent.
  Object* EnsureChild(std::span<const velaast::NodePtr> parts);
  // Adds a copy of `reference` to every object named along `ids` below this
  // one (leading "_" skipped), with its part index and `scope`.
  void AppendReferences(const std::vector<std::string>& ids, const Reference& reference,
                        Object* scope);
  // A new edge of the board between the objects the parts name (made when
  // missing); nothing is made when it is refused.
  base::Result<Edge*> Connect(std::span<const velaast::NodePtr> src_parts,
                              std::span<const velaast::NodePtr> dst_parts, bool src_arrow,
                              bool dst_arrow, std::string label);
  // The board's edges that a statement with one edge and an integer index
  // names, from this object's scope; false for any other statement.
  std::pair<std::vector<Edge*>, bool> FindEdges(const velaast::Key& statement) const;
  // The one of those with the statement's index.
  std::pair<Edge*, bool> HasEdge(const velaast::Key& statement) const;

  // Theme colour codes of the default fill and stroke; `dash` is the
  // stroke dash length, none for a value that is not a number.
  std::string GetFill() const;
  std::string GetStroke(std::optional<double> dash) const;
  // "multiple" and "3d" as their values read: any boolean text.
  bool IsMultiple() const;
  bool Is3D() const;

  // Grids and sequence diagrams.
  bool IsGridDiagram() const {
    return attributes().grid_rows.has_value() || attributes().grid_columns.has_value();
  }
  Object* ClosestGridDiagram() const;
  Object* ClosestGridCell() const;
  Object* TopGridDiagram() const;
  bool IsSequenceDiagram() const;
  Object* OuterSequenceDiagram() const;
  // Some reference of this object has a scope object at or below `o`.
  bool ContainedBy(const Object* o) const;
  bool ContainsAnyObject(const std::vector<Object*>& objects) const;
  bool ContainsAnyEdge(const std::vector<Edge*>& edges) const;
  bool IsSequenceDiagramGroup() const;
  bool IsSequenceDiagramNote() const;

  // Measuring (dimensions.cpp, object_size.cpp). The label as a text to
  // measure: its font size, weight and slant as the shape and level give them.
  v2irizoz::MText Text() const;
  // Remembers the font-size style scalar and its text, so that a later
  // layout can tell whether it set the value itself.
  void MarkLayoutFontSize();
  bool HasLayoutFontSize() const;
  // The label's size from the pre-measured texts, else the ruler (may be
  // null); the LaTeX and Markdown measurers for those languages.
  base::Result<v2irizoz::TextDimensions> GetLabelSize(const MeasuredTexts& texts,
                                                      textmeasure::Ruler* ruler,
                                                      const FontFamilyOpt& family,
                                                      const FontFamilyOpt& mono_family) const;
  // The content size the shape starts from, given the label's size: code
  // and padded labels grow, images are 128 square, classes and tables are
  // sized by their rows (whose measured sizes a table keeps).
  base::Result<v2irizoz::TextDimensions> GetDefaultSize(const MeasuredTexts& texts,
                                                        textmeasure::Ruler* ruler,
                                                        const FontFamilyOpt& family,
                                                        const FontFamilyOpt& mono_family,
                                                        v2irizoz::TextDimensions label_size,
                                                        bool with_label_padding);
  // Sets the box size that holds content of that size with that padding,
  // within the source's width and height.
  void SizeToContent(double content_width, double content_height, double padding_x,
                     double padding_y);
  // The room that the label, the icon and the 3d or multiple decoration
  // take: (margin outside the box, padding inside it).
  std::pair<geo::Spacing, geo::Spacing> SpacingOpt(double label_padding, double icon_padding,
                                                   bool max_icon_size) const;
  std::pair<geo::Spacing, geo::Spacing> Spacing() const { return SpacingOpt(10, 10, true); }

  // Layout helpers (layout.cpp). Moves the object and everything inside it;
  // edges stay.
  void MoveWithDescendants(double dx, double dy);
  void MoveWithDescendantsTo(double x, double y);
  // Moves everything inside the object (not the object) and keeps the
  // edges attached: routes inside move, routes leaving move their end.
  void ShiftDescendants(double dx, double dy);
  // Drops `child` from the children; the child's parent link stays.
  void RemoveChild(const Object* child);
  // (across, down): room for the 3d or multiple decoration, added on the
  // right and on top.
  std::pair<double, double> GetModifierElementAdjustments() const;
  // Room around the box for decorations, outside labels and outside icons.
  geo::Spacing GetMargin() const;
  // The outline over a new box at the object's place and size.
  shape::Shape ToShape() const;
  // The content area: a grid's content box, else the inner box.
  geo::BoxRef LayoutInnerBox() const;
  // Where the label and the 64-wide icon go; null without a position.
  geo::PointRef GetLabelTopLeft() const;
  geo::PointRef GetIconTopLeft() const;
  // `p` on the bounding box moved onto the outline along the direction from
  // `q`, for shapes that are not rectangles; `p` itself otherwise.
  geo::PointRef TraceToBorder(const geo::PointRef& p, const geo::PointRef& q) const;
};

// The label text and the measured label size of an object's or an edge's
// attributes, written only when they change: attributes shared with the
// record's copies in other boards stay shared when a pass writes back what
// they already hold.
template <typename Record>
void SetLabelText(Record& record, std::string text) {
  if (record.attributes().label.value != text)
    record.MutableAttributes().label.value = std::move(text);
}
template <typename Record>
void SetLabelDimensions(Record& record, LabelDimensions size) {
  if (record.attributes().label_dimensions != size)
    record.MutableAttributes().label_dimensions = size;
}

class GraphStore;

// One board.
struct Graph {
  std::shared_ptr<const velair::ImportFS> fs;  // the root board's only
  Graph* parent = nullptr;                     // null for the root board
  std::string name;  // in the parent's layers, scenarios or steps; empty for the root
  bool is_folder_only = false;
  // The board's full content (Ast). A compile leaves the builder of a
  // nested board's content from the IR (which it keeps alive) and builds it
  // when first asked; read from one thread at a time, as the rest.
  velaast::Ptr<velaast::Map> ast;
  std::function<velaast::Ptr<velaast::Map>()> ast_source;
  const velaast::Ptr<velaast::Map>& Ast() {
    if (ast == nullptr && ast_source) {
      ast = ast_source();
      ast_source = nullptr;
    }
    return ast;
  }
  velaast::Ptr<velaast::Map> base_ast;  // the board as written in its parent's source
  Object* root = nullptr;
  std::unique_ptr<Legend> legend;
  std::vector<Edge*> edges;
  std::vector<Object*> objects;  // every object but the root
  std::vector<Graph*> layers;
  std::vector<Graph*> scenarios;
  std::vector<Graph*> steps;
  std::vector<Graph*> tween_frames;
  int64_t tween_duration_ms = 0;
  std::optional<r2ezeziv::Theme> theme;
  int root_level = 0;
  bool is_partial_layout = false;
  std::map<std::string, base::Any> data;  // layout-engine settings

  bool IsWholeLayout() const { return root_level == 0 && !is_partial_layout; }
  // The outermost board, following `parent`.
  const Graph* RootBoard() const;
  // The board's path: "root", the kind of its list, then the names.
  std::vector<std::string> IDA() const;
  // The first nested board named exactly `name`: layers, then scenarios,
  // then steps.
  Graph* GetBoard(std::string_view name) const;
  // "Objects: [a, a.b, ]", for debug logs.
  std::string PrintString() const;
  // The theme of that id (light catalogue first) becomes the board's;
  // overrides are not applied here. An unknown id changes nothing.
  base::Error ApplyTheme(int64_t theme_id);

  // Measuring (sizing_pass.cpp): checks that the ruler has the families'
  // four styles, then sizes every label and box and measures edge and
  // arrowhead labels. Texts are looked up in `texts` first; the ruler may be
  // null. The first error stops it; what was sized before stays.
  base::Error SetDimensions(const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                            const FontFamilyOpt& family, const FontFamilyOpt& mono_family);
  // Every distinct text that SetDimensions would measure, this board's and
  // its nested boards'. Applies text transforms to the labels as it goes.
  std::vector<v2irizoz::MText> Texts();

  // Layout helpers (layout.cpp). Cuts `container` (which has a parent) out
  // with everything inside it and the edges between those objects, as a
  // partial-layout graph whose root holds only the container.
  Graph* ExtractAsNestedGraph(Object* container);
  // Puts a graph made by ExtractAsNestedGraph back under `parent`, its
  // container moved to the origin with its routes.
  void InjectNestedGraph(Graph* nested, Object* parent);

  // Puts `objects` and `edges` in source order: by the start of the key
  // part (the syntax edge) of each one's first reference; those without a
  // position keep their order relative to the others.
  void SortObjectsByAST();
  void SortEdgesByAST();

  // A new board in this document's store, with its root object.
  Graph* NewGraph();
  // A bare object or edge in the store, in no tree or list: objects are
  // made by Object::NewObject, edges by Object::Connect.
  Object* MakeObject();
  Edge* MakeEdge();

  GraphStore* store = nullptr;  // owned through the root graph's handle

  // A handle to `node` for this board's records: borrowed when the node
  // lies in a parse's arena, which the store then holds (one hold an arena)
  // until after its records, counted otherwise. Stores whose records share
  // with this one's (Graph::BorrowFrom, KeepObjects, CopyObjects, CopyEdge)
  // take the same holds, so a borrowed handle's node outlives every record
  // that holds the handle, in whichever store.
  // Compiles ask for it, one thread at a time for a document.
  template <typename T>
  SyntaxHandle<T> KeepSyntax(T* node) {
    if (node == nullptr) return nullptr;
    velaast::internal::NodeArena* arena = velaast::internal::ArenaOf(node);
    if (arena == nullptr) return SyntaxHandle<T>(velaast::ShareNode(node));
    if (arena != held_syntax_) HoldSyntax(arena);
    return SyntaxHandle<T>::Borrowed(node);
  }

  // This board's store keeps `lender`'s store alive, and copies made here
  // (CopyObjects, CopyEdge) of that store's objects and edges borrow what
  // copies share with their sources instead of counting it: copying and
  // dropping them touch none of it. The lender's records must never be
  // written once copied from (a store of records kept only to be copied).
  void BorrowFrom(std::shared_ptr<const Graph> lender);
  // Copies made here of records of `from` borrow from them.
  bool BorrowsFrom(const GraphStore* from) const;

  // How many edges of `edges` join the same two objects with the same
  // arrows, either way round, as Object::Connect numbers a new one. Counts
  // are kept by the ends (objects and arrowheads) while `edges` grows at its
  // end, and made afresh when the list was changed otherwise; code that
  // changes an edge's ends in place drops `edge_counts`.
  int EquivalentEdgeCount(const Object* src, bool src_arrow, const Object* dst, bool dst_arrow);
  // Appends `edge` to `edges` numbered (Edge::index) as EquivalentEdgeCount
  // of its ends would number it just before, reading and raising one count.
  void AppendNumberedEdge(Edge* edge);
  // Makes room in those counts for about `count` edges, so that counting a
  // board whose edges are known in number does not grow its table step by
  // step. Only a hint: the counts stay what they would be without it.
  void ExpectEdges(size_t count);
  // For a board about to copy many edges between lent copies
  // (Object::IsLentCopy) whose numbers its caller knows: from now on, the
  // edges joining two lent copies are left out of the counts, and
  // AppendLentCopyEdge appends such an edge numbered by the caller, without
  // the table. Ends when an edge joining two lent copies is numbered or
  // counted through the table (AppendNumberedEdge, EquivalentEdgeCount),
  // or the counts are made afresh or dropped; from then on every edge is
  // counted as before.
  void CountLentCopiesApart();
  // Appends `edge`, which must join two lent copies, numbered `count`
  // (raised by one), while its board counts them apart: `count` must then
  // be how many edges joining the same two copies with the same arrows,
  // either way round, the board holds. Otherwise as AppendNumberedEdge,
  // `count` left as it was.
  void AppendLentCopyEdge(Edge* edge, int& count);
  struct EdgeCounts;
  std::shared_ptr<EdgeCounts> edge_counts;

 private:
  // The store holds `arena` (KeepSyntax), which is held_syntax_ from now
  // on: the one held last, which this board's records most often point
  // into.
  void HoldSyntax(velaast::internal::NodeArena* arena);
  velaast::internal::NodeArena* held_syntax_ = nullptr;
  EdgeCounts& CountedEdges();  // the counts, made current for `edges`
  // edges[first, end) join two lent copies each, and were just appended
  // (by CopyObjects): while they are counted apart and the counts covered
  // every edge before them, they are taken as counted, unread.
  void CountedLentCopyEdges(size_t first);
  friend void CopyObjects(Graph& graph, const CopyLinks& links, std::span<Object* const> objects,
                          std::span<Edge* const> edges, std::vector<Object*>& copies);
};

// Moves the top-left of every listed object and every point of the listed
// edges' routes by (dx, dy), each point record once however many boxes and
// routes hold it. Objects without a placed box are passed over.
void Translate(std::span<Object* const> objects, std::span<Edge* const> edges, double dx,
               double dy);

// A new root board in a store of its own, kept alive by the handle.
std::shared_ptr<Graph> NewGraph();

// The id of one key part: its canonical form, except that a quoted
// reserved keyword keeps its case.
std::string ObjectID(const velaast::NodePtr& part);
// ObjectID of every part; with `quote_keywords`, a part written quoted
// whose id is its text and a reserved keyword becomes a double-quoted id,
// so that it names an object rather than the keyword.
std::vector<std::string> GraphKey(const velaast::KeyPath& key, bool quote_keywords);
// Appends `object`'s AbsIDArray to `ids`.
void AppendAbsIDArray(std::vector<std::string>& ids, const Object* object);

// Follows the leading "_" of `ids` up from `scope` (inside a sequence
// diagram, from the diagram when it has a child named by the first id):
// the object reached and the ids left. Errors carry no position.
base::Result<std::pair<Object*, std::vector<std::string>>> ResolveUnderscoreKey(
    const std::vector<std::string>& ids, Object* scope);

// A style flag ("3d", "multiple", "shadow", ...) as validation reads it:
// true for any true boolean text, false when absent or not a boolean.
bool StyleFlag(const OptionalScalar& value);

// The cells of a grid of `rows` by `columns`, within the grid limits.
base::Result<int64_t> GridCapacity(int64_t rows, int64_t columns);

// Grid limits: beyond them a grid would lay out millions of cells.
inline constexpr int64_t kMaxGridRows = 10000;
inline constexpr int64_t kMaxGridColumns = 10000;
inline constexpr int64_t kMaxGridCells = 1000000;

}  // namespace vela::velagraph
