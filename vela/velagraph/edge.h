#pragma once
// One connection of a board graph (graph.h): its ends, arrows and route,
// what the source set on it, and how a board's copy borrows from the edge
// it was copied from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/copy_on_write.h"
#include "base/memory/heap_optional.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/label/position.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/node.h"
#include "vela/velagraph/attributes.h"
#include "vela/velagraph/position_code.h"

namespace vela::velagraph {

struct Graph;
struct Object;
class CopyLinks;

// What few edges have, held apart from Edge and made when first set: a
// board copied from its base copies every edge. Copies are deep.
struct EdgeRareFields {
  // A label position that is no position name; optional, as
  // label_position() hands it out.
  std::optional<std::string> other_position;
  base::HeapOptional<Attributes> src_arrowhead;  // absent when not given
  base::HeapOptional<Attributes> dst_arrowhead;
};

// One connection. The ends, their arrows and the number, which connecting
// and the equivalence counts read, come first; the small fields lie
// together, so that a board copied from its base copies fewer bytes.
struct Edge {
 private:
  Object* src_ = nullptr;  // the ends, objects of this edge's board
  Object* dst_ = nullptr;

 public:
  Object* src() const { return src_; }
  Object* dst() const { return dst_; }
  // A lent copy that holds nothing finds its store through its source:
  // changing an end ends that (OwnsNothing).
  void SetSrc(Object* src) {
    MayOwn();
    src_ = src;
  }
  void SetDst(Object* dst) {
    MayOwn();
    dst_ = dst;
  }

  int index = 0;  // equivalent edges the board held when this one was connected
  int z_index = 0;
  std::optional<int> src_table_column_index;
  std::optional<int> dst_table_column_index;
  bool src_arrow = false;
  bool dst_arrow = false;
  bool is_curve = false;

 private:
  uint8_t label_position_code_ = kNoPositionCode;  // other texts in rare_
  // OwnsNothing: set only by EdgeCopier on a borrowing copy, and cleared for
  // good by the first call that may give the edge something of its own,
  // which then tells the store (LentCopyWritten). Copying leaves it clear.
  struct NothingOwned {
    bool set = false;
    NothingOwned() = default;
    NothingOwned(const NothingOwned&) {}
    NothingOwned& operator=(const NothingOwned&) {
      set = false;
      return *this;
    }
  };
  mutable NothingOwned owns_nothing_;
  base::HeapOptional<EdgeRareFields> rare_;

 public:
  std::optional<double> label_percentage;

 private:
  // First point at the source; made when first written: a board's edges
  // are routed only once it is laid out, and copied before.
  base::HeapOptional<geo::Route> route_;
  base::CopyOnWrite<EdgeReferences> references_;  // shared as the attributes
  ReferenceScopes reference_scopes_;              // this board's
  base::CopyOnWrite<Attributes> attributes_;      // shared with the edge's copies
  friend Edge* CopyEdge(Graph& graph, const Edge& edge, Object* src, Object* dst);
  friend struct EdgeCopier;
  // As Object::BorrowSharesOf.
  void BorrowSharesOf(const Edge& keeper);
  friend void KeepObjects(Graph& keeper, const CopyLinks& links, std::span<Object* const> objects,
                          std::span<Edge* const> edges, std::vector<Object*>& copies);
  friend Edge* KeepEdge(Graph& keeper, Edge& edge, Object* src, Object* dst);
  struct CopyOf {};  // only EdgeCopier names it
  static Attributes& EnsureArrowhead(base::HeapOptional<Attributes>& arrowhead);
  static const geo::Route& NoRoute();  // empty
  EdgeRareFields& Rare() {
    if (!rare_.has_value()) rare_.emplace();
    return *rare_;
  }
  // Called before any write that may leave the edge holding something.
  void MayOwn() const {
    if (owns_nothing_.set) LentCopyWritten();
  }
  void LentCopyWritten() const;  // clears the mark; tells the store

 public:
  Edge() = default;
  // Records stay where they were made (a board links them by address), and
  // a copy is made for a board, joining its ends (the constructor below).
  Edge(const Edge&) = delete;
  Edge& operator=(const Edge&) = delete;
  Edge(Edge&&) = default;
  Edge& operator=(Edge&&) = default;
  // A copy of `edge` joining `src` and `dst`, made in place (EdgeCopier):
  // what it shares borrowed when `borrow`, counted otherwise.
  Edge(const Edge& edge, Object* src, Object* dst, bool borrow, CopyOf);

  // Where the layout put the label: a label-position name, absent until
  // placed.
  const std::optional<std::string>& label_position() const {
    return PositionOfCode(label_position_code_,
                          rare_.has_value() ? &rare_->other_position : nullptr);
  }
  void SetLabelPosition(std::optional<std::string_view> position);
  // As an object's.
  label::Position LabelPositionValue() const { return PositionValueOfCode(label_position_code_); }
  void SetLabelPosition(label::Position position) noexcept;

  // The path the layout gave the edge, first point at the source; empty
  // until routed. The list is written only through MutableRoute.
  const geo::Route& route() const { return route_.has_value() ? *route_ : NoRoute(); }
  geo::Route& MutableRoute() {
    MayOwn();
    if (!route_.has_value()) route_.emplace();
    return *route_;
  }

  // The arrowheads the source gave the ends; null when not given.
  const Attributes* src_arrowhead() const {
    return rare_.has_value() && rare_->src_arrowhead.has_value() ? &*rare_->src_arrowhead : nullptr;
  }
  const Attributes* dst_arrowhead() const {
    return rare_.has_value() && rare_->dst_arrowhead.has_value() ? &*rare_->dst_arrowhead : nullptr;
  }
  // The arrowhead to write, made empty first when not given.
  Attributes& MutableSrcArrowhead() {
    MayOwn();
    return EnsureArrowhead(Rare().src_arrowhead);
  }
  Attributes& MutableDstArrowhead() {
    MayOwn();
    return EnsureArrowhead(Rare().dst_arrowhead);
  }

  // A lent copy (made by CopyObjects or CopyEdge from an edge of a store
  // its board borrows from), or an edge kept whole in such a store
  // (KeepObjects, KeepEdge), that holds nothing of its own: no route, no
  // arrowhead, no label position text, its scopes inline and everything it
  // shares borrowed. Its store drops such records without reading them,
  // unless one of its lent edge copies was written (GraphStore). Every call
  // that may give an edge something of its own clears it first.
  bool OwnsNothing() const { return owns_nothing_.set; }
  // What the edge holds now, read from every member that can hold
  // something: true when destroying it would release nothing.
  bool HoldsNothing() const;
  // A borrowing copy of this edge would hold nothing of its own.
  bool CopyHoldsNothing() const;

  // What the source set on the edge, and where it names it; a write may
  // copy the attributes first, as an object's.
  const Attributes& attributes() const { return *attributes_; }
  Attributes& MutableAttributes() {
    MayOwn();
    return attributes_.Mutable();
  }
  const EdgeReferences& references() const { return *references_; }
  Object* ReferenceScope(size_t i) const { return reference_scopes_[i]; }
  void SetReferenceScope(size_t i, Object* scope) { reference_scopes_[i] = scope; }
  // As an object's.
  size_t ReferenceCount() const { return reference_scopes_.size(); }
  void AddReference(EdgeReference reference, Object* scope) {
    MayOwn();
    references_.Mutable().push_back(std::move(reference));
    reference_scopes_.push_back(scope);
  }

  // "(a -> b)[0]"; a shared prefix of both ends stands before it ("x.(y -> z)[0]").
  std::string AbsID() const;
  // "<->", "<-", "->" or "--".
  std::string_view ArrowString() const;
  // The syntax edge of the first reference; the edge has at least one.
  velaast::Ptr<velaast::Edge> GetAstEdge() const;
  // The edge joins the same two objects with the same arrows, either way.
  bool IsEquivalent(const Object* src_object, bool src_arrowhead, const Object* dst_object,
                    bool dst_arrowhead) const;
  // Moves every point of the route by (dx, dy).
  void Move(double dx, double dy);
  bool ContainedBy(const Object* o) const;
  std::string GetStroke(std::optional<double> dash) const;
  // The scope object of the first reference that is a sequence-diagram
  // group.
  Object* GetGroup() const;

  // The label as a text to measure (italic, 16 unless a font size is set).
  v2irizoz::MText Text() const;
  // Moves the first (last) route point by `distance` along one axis; bends
  // that the moved end passes on the same line are dropped. The route has
  // two or more points.
  enum class Axis : uint8_t { kVertical, kHorizontal };
  void ShiftStart(double distance, Axis axis);
  void ShiftEnd(double distance, Axis axis);
  // Clips points[start..end] so that the route begins and ends on what the
  // eye sees of its end objects: an outside label box, else an outside
  // icon, else the box, moved onto the outline for shapes that are not
  // rectangles. Entries are replaced, never the points they held; the new
  // (start, end) are returned, start < end on entry.
  std::pair<size_t, size_t> TraceToShape(std::span<geo::PointRef> points, size_t start,
                                         size_t end) const;
};

}  // namespace vela::velagraph
