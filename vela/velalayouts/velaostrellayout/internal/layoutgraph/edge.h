#pragma once
// `Edge`: the engine's record of one diagram connection while the graph is
// laid out: its ends, route, arrowheads and their labels, main label, table
// columns, the style entries that decide bundling, and layout flags.
//
//   layoutgraph::Edge* e = graph.Connect(a, b);
//   e->target_arrowhead = "triangle";
//   std::string name = e->DebugID();  // "a -> b"
//
// Edges live in their graph's arena; one task owns the graph at a time.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/errors/error.h"
#include "base/memory/copy_on_write.h"
#include "base/memory/known_name.h"
#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// A trial move that produced an invalid state, and one that did not improve;
// stages treat either (possibly wrapped) as a refusal, not a failure.
inline const base::Error& ErrInvalidLayoutCandidate =
    base::Error::Sentinel("invalid layout candidate");
inline const base::Error& ErrCandidateDidNotImprove =
    base::Error::Sentinel("layout candidate did not improve");
bool IsCandidateRejection(const base::Error& err);

// An arrowhead shape name; empty (none given) and "none" mean no arrowhead.
// A name translation gives is shared with a table made once beside the
// known names, so an edge holds and copies a pointer; another name is the
// edge's own copy.
class Arrowhead {
 public:
  Arrowhead() = default;  // none given
  explicit Arrowhead(std::string_view name);
  Arrowhead& operator=(std::string_view name) { return *this = Arrowhead(name); }

  const std::string& Name() const { return *name_; }
  bool empty() const { return name_.empty(); }
  friend bool operator==(const Arrowhead& a, const Arrowhead& b) { return a.name_ == b.name_; }
  friend bool operator==(const Arrowhead& a, std::string_view name) { return a.name_ == name; }
  friend void PrintTo(const Arrowhead& arrowhead, std::ostream* out);

 private:
  base::KnownName name_;
};
bool HasArrowhead(const Arrowhead& arrowhead);

struct StyleScalar {
  std::string value;
  friend bool operator==(const StyleScalar&, const StyleScalar&) = default;
};

// One style entry, present or absent. An entry never changes in place:
// assigning one gives it a text of its own, and a copy shares the text, so
// copying an edge (a clone per seed) copies pointers, not strings. The
// count is atomic: seed workers copy one shared input at once.
class StyleEntry {
 public:
  StyleEntry() = default;
  StyleEntry(std::nullopt_t) {}   // NOLINT: reads as std::optional does
  StyleEntry(StyleScalar scalar)  // NOLINT: reads as std::optional does
      : shared_(new Shared{{1}, std::move(scalar)}) {}
  StyleEntry(const StyleEntry& other) noexcept : shared_(other.shared_) {
    if (shared_ != nullptr) shared_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  StyleEntry(StyleEntry&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  // Copying an entry onto the same text (two absent ones, most often) does
  // nothing.
  [[gnu::always_inline]] StyleEntry& operator=(const StyleEntry& other) noexcept {
    if (shared_ != other.shared_) Assign(other);
    return *this;
  }
  StyleEntry& operator=(StyleEntry&& other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~StyleEntry() {
    if (shared_ != nullptr) Release();
  }

  bool has_value() const { return shared_ != nullptr; }
  explicit operator bool() const { return shared_ != nullptr; }
  // Only for a present entry.
  const StyleScalar& operator*() const { return shared_->scalar; }
  const StyleScalar* operator->() const { return &shared_->scalar; }
  void reset() {
    if (shared_ != nullptr) Release();
  }
  // Both absent, or both present with equal values.
  friend bool operator==(const StyleEntry& a, const StyleEntry& b) {
    if (a.shared_ == b.shared_) return true;
    return a.shared_ != nullptr && b.shared_ != nullptr && a.shared_->scalar == b.shared_->scalar;
  }

 private:
  struct Shared {
    std::atomic<int32_t> refs;
    StyleScalar scalar;
  };
  void Release() noexcept;                        // drops a present entry's text
  void Assign(const StyleEntry& other) noexcept;  // takes a different text

  Shared* shared_ = nullptr;
};

struct EdgeStyle {
  StyleEntry opacity;
  StyleEntry stroke;
  StyleEntry fill;
  StyleEntry fill_pattern;
  StyleEntry stroke_width;
  StyleEntry stroke_dash;
  StyleEntry border_radius;
  StyleEntry shadow;
  StyleEntry three_dee;
  StyleEntry multiple;
  StyleEntry font;
  StyleEntry font_size;
  StyleEntry font_color;
  StyleEntry animated;
  StyleEntry bold;
  StyleEntry italic;
  StyleEntry underline;
  StyleEntry filled;
  StyleEntry double_border;
  StyleEntry text_transform;

  friend bool operator==(const EdgeStyle&, const EdgeStyle&) = default;
};

// An edge's style entries, shared by the edge and its copies until one of
// them changes an entry (copy on write), so copying an edge copies one
// pointer. Most edges set no entry at all and hold no block. Reads go
// through `->`, changes through Mutable(). The count is atomic: seed
// workers copy one shared input at once, and a block is changed in place
// only while one edge holds it.
class SharedEdgeStyle {
 public:
  SharedEdgeStyle() = default;
  SharedEdgeStyle(EdgeStyle style);  // NOLINT: `edge->style = EdgeStyle{...}` reads as a value

  const EdgeStyle& operator*() const { return *style_; }
  const EdgeStyle* operator->() const { return &*style_; }
  // The entries for changing: this edge's own, copied first when shared.
  EdgeStyle& Mutable() { return style_.Mutable(); }

 private:
  base::CopyOnWrite<EdgeStyle> style_;  // no block while no entry is set
};

struct LabelMinimum {
  int64_t width = 0;
  int64_t height = 0;
  int64_t flat_height = 0;  // arrowhead labels lying along the route
};

struct RouteExtent {
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
};

struct FacingTablePorts {
  bool source_found = false;
  bool target_found = false;
  geo::Orientation orientation = geo::Orientation::kNone;
  double source_x = 0;
  double source_y = 0;
  double target_x = 0;
  double target_y = 0;
};

struct DirectedEnds {
  Node* tail = nullptr;
  Node* head = nullptr;
  bool ok = false;
};

struct alignas(64) Edge {
  Edge() = default;
  // An edge whose route list lives in `route_memory` (an arena's lists).
  explicit Edge(geo::RouteMemory* route_memory) : points(route_memory) {}

  // Fields, in the record's order, except for two: what every topology
  // walk reads fills the record's first cache line, and the style sits
  // beside the other members a destruction reads, so destroying an edge
  // reads its first two lines alone. The record fits four lines.
  int32_t preflight_slot = 0;
  // The edge's place among its arena's edges, set when the arena makes it.
  uint32_t arena_index = 0;
  int64_t id = 0;
  Node* from = nullptr;
  Node* to = nullptr;
  geo::Route points;  // first point at `from`; empty until routed
  ArenaText vela_id;  // the diagram edge's absolute ID, in the edge's arena
  bool reversed_for_layout = false;
  bool keep_explicit = false;
  Arrowhead source_arrowhead;
  Arrowhead target_arrowhead;
  SharedEdgeStyle style;
  Label* source_arrowhead_label = nullptr;
  Label* target_arrowhead_label = nullptr;
  int64_t min_width = 0;
  int64_t min_height = 0;
  Label* label = nullptr;
  double label_percentage = 0;
  bool is_curve = false;
  std::optional<int64_t> from_table_column_index;
  std::optional<int64_t> to_table_column_index;
  bool is_invisible = false;
  int64_t hierarchy_rank_weight = 0;
  bool hierarchy_rank_weight_set = false;

  LabelMinimum LabelMinDimensions(int64_t label_width, int64_t label_height) const;
  bool EquivalentStyles(const Edge& other) const;
  bool StylesMatchOneWay(const Edge& other) const;
  geo::PointRef SourcePort() const;
  geo::PointRef TargetPort() const;
  bool HasSourceArrow() const { return HasArrowhead(source_arrowhead); }
  bool HasTargetArrow() const { return HasArrowhead(target_arrowhead); }
  std::string DebugID() const;
  // Moves one end to the node, updating both nodes' incident lists.
  void Reconnect(Node* node, bool at_target);
  bool IsAxisAligned() const;
  bool HasTableColumn() const {
    return from_table_column_index.has_value() || to_table_column_index.has_value();
  }
  double Length() const { return points.Length(); }
  // None for a route of fewer than two points.
  geo::PointRef LabelTopLeft(label::Position position, double width, double height) const;
  geo::PointRef ArrowheadLabelTopLeft(const geo::Route& route, bool at_target,
                                      const Label& arrowhead_label) const;
  RouteExtent BoundingBoxValues() const;
  // The route extent as two new points.
  std::pair<geo::PointRef, geo::PointRef> BoundingBox() const;
  FacingTablePorts FacingTablePortValues(const Node* source, const Node* target) const;
  bool HasLargeArrowheadLabel() const;
  // Needs two or more points.
  bool IsStraight() const;
  // Needs a route; so do the other routes at both ends.
  bool HasOverlappingEnd() const;

  bool IsDirected() const { return HasSourceArrow() != HasTargetArrow(); }
  DirectedEnds DirectedEndpoints() const;
  bool IsTargetedTo(const Node* node) const;
  bool IsBetweenTableColumns() const {
    return from_table_column_index.has_value() && to_table_column_index.has_value();
  }
  int64_t HierarchyRankWeight() const {
    return hierarchy_rank_weight_set ? hierarchy_rank_weight : 1;
  }
  void SetHierarchyRankWeight(int64_t weight) {
    hierarchy_rank_weight = weight;
    hierarchy_rank_weight_set = true;
  }
  double EuclideanDistance() const;
};

bool IsLoop(const Edge* edge);
int64_t HierarchyRankWeight(const Edge* edge);
DirectedEnds DirectedEndpoints(const Edge* edge);
bool IsClusterEdge(const Edge* edge);

// One straight piece of a route and the edge it belongs to.
struct EdgeSegment {
  geo::Segment segment;
  Edge* edge = nullptr;
  Edge* Owner() const { return edge; }
};

}  // namespace vela::layoutgraph
