#pragma once
// `Node`: one object of the engine graph: a shape, a container of other
// nodes, or a vessel that stands in for a cluster or a sequence. It holds its
// box (the shape outline is bound to it), its incident edges, caption, icon,
// pinned position, author sizes, spacing, flags and index hints, and answers
// the geometric questions every stage asks: footprint, required spacing,
// relative side, ports, overlap and distance tests, container wrapping.
//
//   layoutgraph::Arena arena;
//   layoutgraph::Node* a = arena.NewNode(1, 100, 40);
//   a->SetTopLeft(arena.NewPoint(0, 0));
//   layoutgraph::Node* b = arena.NewNode(2, 100, 40);
//   b->SetTopLeft(arena.NewPoint(130, 0));
//   int64_t gap = a->DeltaTo(*b, *a->box.top_left);  // 20: unconnected
//
// Nodes live in their graph's arena and never move; every pointer to one is
// a plain reference into it. A node belongs to one graph, and a graph is
// used by one task at a time. Coordinates are diagram units, y downward.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/list_storage.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/shape.h"

namespace vela::layoutgraph {

using WorkStepper = limits::WorkStepper;

// Points compared by value, x first: the key order of port maps and sets.
// NaN sorts before every number, so the order stays strict and weak.
struct PointLess {
  static int Compare(double a, double b) {
    bool a_nan = a != a;
    bool b_nan = b != b;
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? -1 : 1);
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  bool operator()(const geo::Point& a, const geo::Point& b) const {
    int x = Compare(a.x, b.x);
    return x != 0 ? x < 0 : Compare(a.y, b.y) < 0;
  }
};
using PointMap = std::map<geo::Point, geo::Point, PointLess>;
using PointSet = std::set<geo::Point, PointLess>;

// Left, top, right and bottom of a box or footprint.
struct Extent {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// A top-left and bottom-right pair; both absent when some node is unplaced.
struct Corners {
  geo::PointRef top_left;
  geo::PointRef bottom_right;
};

// The spacing DeltaToCounted requires, the edges it scanned, and the broken
// invariant it met, if any.
struct Delta {
  int64_t spacing = 0;
  int64_t counted = 0;
  base::Error error;
};

// What a node's edges can ask of the spacing to any partner: whether every
// edge is complete (else DeltaToCounted fails for every partner) and the
// largest spacing a joining edge can ask (0 without edges).
struct EdgeSpacing {
  bool complete = true;
  int64_t largest = 0;
};

using PortValue = nodeshape::PortValue;

// A node's self-loop room outside each side it has loops on, sides in
// ascending order. Most nodes have none and hold no map, which keeps the
// node a cache line shorter; copies are deep.
class LoopOffsets {
 public:
  using Map = std::map<geo::Orientation, double>;
  using const_iterator = Map::const_iterator;

  LoopOffsets() = default;
  LoopOffsets(const Map& offsets) { *this = offsets; }  // NOLINT: reads as the map it holds
  LoopOffsets(std::initializer_list<Map::value_type> offsets) : LoopOffsets(Map(offsets)) {}
  LoopOffsets(const LoopOffsets& other) : LoopOffsets(other.map()) {}
  LoopOffsets(LoopOffsets&&) noexcept = default;
  LoopOffsets& operator=(const LoopOffsets& other) { return *this = other.map(); }
  LoopOffsets& operator=(LoopOffsets&&) noexcept = default;
  LoopOffsets& operator=(std::initializer_list<Map::value_type> offsets) {
    return *this = Map(offsets);
  }
  LoopOffsets& operator=(const Map& offsets) {
    if (offsets.empty()) {
      map_.reset();
    } else if (map_) {
      *map_ = offsets;
    } else {
      map_ = std::make_unique<Map>(offsets);
    }
    return *this;
  }

  bool empty() const { return map_ == nullptr || map_->empty(); }
  size_t size() const { return map_ == nullptr ? 0 : map_->size(); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const_iterator find(geo::Orientation side) const { return map().find(side); }
  double& operator[](geo::Orientation side) {
    if (map_ == nullptr) map_ = std::make_unique<Map>();
    return (*map_)[side];
  }
  size_t erase(geo::Orientation side) { return map_ == nullptr ? 0 : map_->erase(side); }
  void clear() { map_.reset(); }
  const Map& map() const { return map_ != nullptr ? *map_ : Empty(); }
  friend bool operator==(const LoopOffsets& a, const LoopOffsets& b) { return a.map() == b.map(); }

 private:
  static const Map& Empty();

  std::unique_ptr<Map> map_;
};

// The nodes the author wants placed near a node; symmetric. A list in
// insertion order, searched through while short and through an index of
// its own once longer; removing an entry keeps the others' order. A node
// holds no set until its first near (most never have one), and an empty
// set holds no memory. A set made by New lives with its list in an arena's
// list storage and goes back to it when deleted; any other set, and every
// copy, lives on the heap.
class NearSet {
 public:
  using value_type = Node*;
  using const_iterator = Node* const*;
  using iterator = const_iterator;  // entries are not changed in place

  NearSet() = default;
  NearSet(const NearSet& other);
  NearSet(NearSet&& other) noexcept
      : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {}
  NearSet& operator=(const NearSet& other);
  NearSet& operator=(NearSet&& other) noexcept;
  ~NearSet();

  // An empty set in `storage`, or on the heap when it is null.
  static std::unique_ptr<NearSet> New(ListStorage* storage);
  // The object goes back where it was made.
  static void operator delete(NearSet* set, std::destroying_delete_t);

  // The entry and true when it is new (appended), else false.
  std::pair<iterator, bool> insert(Node* n);
  size_t erase(Node* n);
  bool contains(Node* n) const;
  size_t count(Node* n) const { return contains(n) ? 1 : 0; }
  void clear();
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  iterator begin() const { return entries_.data(); }
  iterator end() const { return entries_.data() + entries_.size(); }
  ListAllocator<Node*> get_allocator() const { return entries_.get_allocator(); }

 private:
  // Lists up to this long are searched entry by entry.
  static constexpr size_t kUnindexed = 16;

  explicit NearSet(ListStorage* storage)
      : entries_(ListAllocator<Node*>(storage)), home_(storage) {}

  std::vector<Node*, ListAllocator<Node*>> entries_;
  std::unique_ptr<OrderedSet<Node*>> index_;  // the same entries, when past kUnindexed
  ListStorage* home_ = nullptr;               // where the object lives; null: the heap
};

// A link of a node that every stage reads as the pointer it holds and only
// the node's setters write, so the node's flag of rarely set links stays
// true of it.
template <typename T>
class NodeLink {
 public:
  NodeLink(const NodeLink&) = default;
  operator T*() const { return ptr_; }  // NOLINT: reads as the pointer it holds
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

 private:
  friend struct Node;
  NodeLink() = default;
  NodeLink& operator=(const NodeLink&) = default;

  T* ptr_ = nullptr;
};

// The same for an object the node owns. It is neither copied nor moved:
// a move from one node's link to another's would pass by the setters.
template <typename T>
class OwnedNodeLink {
 public:
  OwnedNodeLink(const OwnedNodeLink&) = delete;
  OwnedNodeLink& operator=(const OwnedNodeLink&) = delete;
  T* get() const { return ptr_.get(); }
  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  friend bool operator==(const OwnedNodeLink& link, std::nullptr_t) { return link.ptr_ == nullptr; }

 private:
  friend struct Node;
  OwnedNodeLink() = default;

  std::unique_ptr<T> ptr_;
};

struct alignas(64) Node {
  static constexpr uint16_t kNoArenaIndex = 0xffff;

  using LongDistanceMap = OrderedMap<Node*, LongDistanceNeighborRequirements>;

  using NearSet = layoutgraph::NearSet;

  // The edge list and the near set, once AddNear makes it, take their
  // memory from `lists` (the heap when null).
  Node(int64_t node_id, double width, double height, ListStorage* lists = nullptr);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Fields, in the record's order, except for three groups. The links every
  // topology walk follows (preflight, reachability, parent chains) fill the
  // record's first cache line, the rest of the walk state its second; those
  // every footprint reads sit beside the box, after the pinned point that a
  // commit reads of every node with it; the flags a copy reads and the
  // members a destruction reads come before the spacings, so copying or
  // destroying a node leaves its last lines alone. A walk over many nodes
  // then touches one or two lines of each.
  int32_t preflight_slot = 0;
  bool is_container : 1 = false;
  bool is_cluster_vessel : 1 = false;

 private:
  // Whether any of the four rarely set links below is set (sequence,
  // hierarchy, herd assignment, long-distance requirements), so a walk
  // over every node finds them without reading the line they live in.
  // Their setters keep it.
  bool has_rare_links_ : 1 = false;

 public:
  // The node's place among its arena's nodes, set when the arena makes it
  // and never changed; kNoArenaIndex past the first 65535. Walks that may
  // not write into the graph keep their per-node state in lists by it.
  uint16_t arena_index = kNoArenaIndex;
  Node* container = nullptr;
  Cluster* cluster = nullptr;
  EdgeList edges;                  // in the arena's list storage when the arena made the node
  std::unique_ptr<NearSet> nears;  // null until the first near
  // Written through SetSequence, SetHierarchy, SetHerdAssignment and
  // SetLongDistanceNeighborRequirements.
  NodeLink<Sequence> sequence;
  NodeLink<Hierarchy> hierarchy;  // shared by the hierarchy's members; owned by the arena
  OwnedNodeLink<HerdAssignment> herd_assignment;
  OwnedNodeLink<LongDistanceMap> long_distance_neighbor_requirements;
  Graph* graph = nullptr;
  int64_t id = 0;
  ArenaText vela_id;             // the diagram object's absolute ID, in the node's arena
  geo::Box box;                  // top_left is null until the node is placed
  geo::PointRef fixed_top_left;  // pinned by the author, relative to the container's origin
  nodeshape::Kind shape_type = nodeshape::Kind::kSquare;
  bool is_3d = false;
  bool is_multiple = false;
  bool is_invisible = false;
  bool force_hierarchy = false;

 private:
  // The author's font size, kept in the record (in room the flags leave)
  // when it fits 16 bits, as every size a diagram gives does; another one
  // goes to the rare block. Most translated nodes carry one.
  bool has_font_size_ = false;
  int16_t font_size_ = 0;

 public:
  Label* label = nullptr;
  std::optional<Icon> icon;
  LoopOffsets loop_offsets;  // self-loop room outside a side

 private:
  struct RareFields;
  std::unique_ptr<RareFields> rare_;  // null while all its fields are absent

  void NoteRareLinks() {
    has_rare_links_ = sequence.ptr_ != nullptr || hierarchy.ptr_ != nullptr ||
                      herd_assignment.ptr_ != nullptr ||
                      long_distance_neighbor_requirements.ptr_ != nullptr;
  }

 public:
  nodeshape::Shape shape;  // bound to `box`
  Spacing margin;
  Spacing padding;
  bool separate_loop_corners = false;
  // Index hints of the tables that last numbered the node; verified before use.
  int32_t snap_slot = 0;
  int32_t overlap_slot = 0;
  int32_t image_slot = 0;
  int32_t memo_slot = 0;
  // The graph's geometry-mark generation when the box was last written
  // (see geometry_marks.h); never copied with the record.
  uint64_t geometry_mark = 0;

  // Construction and accessors.
  void InitIcon() { icon = Icon{}; }
  void SetSequence(Sequence* s) {
    sequence.ptr_ = s;
    NoteRareLinks();
  }
  void SetHierarchy(Hierarchy* h) {
    hierarchy.ptr_ = h;
    NoteRareLinks();
  }
  void SetHerdAssignment(std::unique_ptr<HerdAssignment> herd) {
    herd_assignment.ptr_ = std::move(herd);
    NoteRareLinks();
  }
  void SetLongDistanceNeighborRequirements(std::unique_ptr<LongDistanceMap> requirements) {
    long_distance_neighbor_requirements.ptr_ = std::move(requirements);
    NoteRareLinks();
  }
  // Whether the sequence, hierarchy, herd assignment or long-distance
  // requirements are set; reads only the record's first cache line.
  bool HasRareLinks() const { return has_rare_links_; }
  // The author's font size (see has_font_size_), a Step node's paint order
  // and the author's width and height: the last three absent on most nodes,
  // which then hold no memory for them (setting an absent value makes none).
  // The rarely set values are read as copies: clearing one may free the
  // block the others live in.
  std::optional<int64_t> FontSize() const {
    if (has_font_size_) return font_size_;
    return Rare().font_size;
  }
  void SetFontSize(std::optional<int64_t> size) {
    const bool fits = size && *size >= std::numeric_limits<int16_t>::min() &&
                      *size <= std::numeric_limits<int16_t>::max();
    has_font_size_ = fits;
    font_size_ = fits ? static_cast<int16_t>(*size) : 0;
    SetRare(&RareFields::font_size, fits ? std::nullopt : size);
  }
  std::optional<StepPaint> Paint() const { return Rare().step_paint; }
  void SetPaint(std::optional<StepPaint> paint) { SetRare(&RareFields::step_paint, paint); }
  std::optional<double> DesiredWidth() const { return Rare().desired_width; }
  void SetDesiredWidth(std::optional<double> width) { SetRare(&RareFields::desired_width, width); }
  std::optional<double> DesiredHeight() const { return Rare().desired_height; }
  void SetDesiredHeight(std::optional<double> height) {
    SetRare(&RareFields::desired_height, height);
  }
  // Takes all four of `source`'s values.
  void CopyRareFields(const Node& source) {
    has_font_size_ = source.has_font_size_;
    font_size_ = source.font_size_;
    if (source.rare_) {
      MutableRare() = *source.rare_;
    } else {
      rare_.reset();
    }
  }
  // Whether the rarely set values hold memory: only while one is set.
  bool HoldsRareBlock() const { return rare_ != nullptr; }
  // A known kind name rebinds the shape to this node's box; others change nothing.
  void SetShape(std::string_view kind_name);
  const std::string& ShapeType() const { return shape.GetType(); }
  int64_t NumColumns() const { return shape.NumColumns(); }
  void SetNumColumns(int64_t n) { shape.SetNumColumns(n); }
  void AddNear(Node* other);
  bool IsTable() const { return shape_type == nodeshape::Kind::kTable; }
  void SetClusterVessel(bool vessel) { is_cluster_vessel = vessel; }
  // The edge's other end.
  Node* Adjacent(const Edge& edge) const;
  bool IsPlaced() const { return box.top_left != nullptr; }
  // The top-left corner. Geometry of an unplaced node has no meaning: asking
  // for it is an internal fault ("geometry of an unplaced node").
  const geo::Point& Corner() const {
    if (!box.top_left) RaiseUnplaced();
    return *box.top_left;
  }
  // Marks the node's box as written (the point is written through the
  // reference it returns).
  geo::Point& MutableCorner() {
    if (!box.top_left) RaiseUnplaced();
    MarkGeometryChanged();
    return *box.top_left;
  }
  [[noreturn]] static void RaiseUnplaced();
  double LoopOffset(geo::Orientation side) const;

  // Identity and nesting.
  std::string DebugID() const;
  int64_t Level() const;
  // Container, else the cluster's vessel, else the sequence's vessel.
  Node* AncestryParent() const;
  // The container of an active cluster's or sequence's vessel, else the own.
  Node* OwningContainer() const;
  // top_left - fixed_top_left when both are set, else null.
  geo::PointRef FixedOrigin() const;
  // Whether (x, y) lies left of or above the fixed origin of the owning
  // container; with `absolute` false, (x, y) are grid cells and the origin
  // is divided by the graph's CellSize and rounded. False without an origin.
  bool PointPastFixedOrigin(bool absolute, double x, double y) const;

  // Caption and icon geometry.
  geo::Box InnerBox() const;
  geo::PointRef LabelTopLeft(label::Position position, double width, double height) const;
  double IconSize(label::Position position) const;
  double OutsideIconReserve() const;
  bool HasWideCaptionWithFixedIcon() const;
  bool NeedsAutomaticCaptionRoom(std::span<Node* const> children) const;

  // Spacing and footprint.
  void UpdateSpacing();
  // The box grown by decorations, loop room and, when `others` is given,
  // outside caption and icon.
  Extent BoundingBoxValues(const Nodes* others, bool rounded) const;
  Corners BoundingBox(const Nodes* others) const;
  void ExpandForLabels(geo::Point& top_left, geo::Point& bottom_right) const;

  // Sizing.
  std::pair<double, double> FittedDimensions(double width, double height, double top, double bottom,
                                             double left, double right) const;
  void FitToGraph(const Graph& g, double top, double bottom, double left, double right);
  void FitToBoundingBox(const geo::Point& top_left, const geo::Point& bottom_right, double top,
                        double bottom, double left, double right);

  // Relative position and required spacing.
  geo::Orientation Orientation(const Node& other) const;
  geo::Orientation OrientationAtPoint(const Node& other, const geo::Point* at) const;
  Delta DeltaToCounted(const Node* other, const geo::Point* at) const;
  // Of this node's edges, for SpacingBound.
  EdgeSpacing EdgeSpacingBound() const;
  // The most DeltaToCounted(other, at) answers at any point, given this
  // node's EdgeSpacingBound with complete edges, when neither node has
  // self-loop room or a margin; -1 otherwise (no cheap bound).
  int64_t SpacingBound(const Node& other, const EdgeSpacing& edges) const;
  base::Result<int64_t> DeltaToGuarded(const Node* other, const geo::Point* at,
                                       WorkStepper* stepper) const;
  // Raises a broken invariant as an internal fault.
  int64_t DeltaTo(const Node& other, const geo::Point& at) const;

  // Box writes. Every write of `box` (the top-left point's value, even
  // through a reference that shares it, the reference itself, width,
  // height) goes through these or the moves below, which mark the node in
  // its graph's geometry marks; transactions rely on the marks to know
  // which boxes left their baseline.
  void MarkGeometryChanged();
  // Replaces the top-left reference (null unplaces the node).
  void SetTopLeft(geo::PointRef top_left);
  // Writes the top-left point's coordinates in place; the node must be placed.
  void MoveTo(double x, double y);
  void SetSize(double width, double height);
  void SetWidth(double width);
  void SetHeight(double height);

  // Moves.
  void MoveWithChildren(double dx, double dy);
  void MoveAbsWithChildren(double x, double y);
  void Translate(double dx, double dy);
  void Mirror(bool flip_x, bool flip_y);
  void Transpose();
  void PadLabelCandidate(int64_t pad);
  // A new point at the box's centre.
  geo::PointRef Center() const;

  // Ports.
  std::vector<geo::Point> Ports() const;
  PortValue NthPortValue(int64_t i) const;
  PortValue NthPortOnSideValue(geo::Orientation side, int64_t k) const;
  PortValue TableColumnPortValue(geo::Orientation side, int64_t column) const;
  std::vector<geo::Point> CenterPorts() const;
  std::vector<geo::Point> PortsByOrientation(geo::Orientation side) const;
  PointMap MirroredPorts() const;
  geo::Orientation PortOrientation(const geo::Point* point) const;
  PointSet OverlappingPorts(const Node& other) const;

  // Containers and predicates.
  void WrapChildren();
  void PositionContainerChildren(bool with_padding);
  std::pair<double, double> InsidePlacement(double width, double height, double top, double bottom,
                                            double left, double right) const;
  bool NeedsCenteredLabelWidth(bool force) const;
  bool CanContain() const;
  bool IsMajorityTarget() const;

  // Overlap and containment, on the plain boxes.
  bool DoesOverlapCalc(const Node& other, double gap) const;
  bool DoesOverlapExact(const Node& other) const { return DoesOverlapCalc(other, 0); }
  bool DoesOverlap(const Node& other) const;
  bool DoesOverlapAt(const Node& other, const geo::Point& at) const;
  int64_t NodeOverlapCount(std::span<Node* const> nodes, double gap) const;
  double OverlapArea(const Node& other) const;
  bool LabelBoxesOverlap(const Node& other, double gap) const {
    return DoesOverlapCalc(other, gap);
  }
  double LabelOverlapArea(const Node& other) const { return OverlapArea(other); }
  bool Covers(const Node& other) const;
  bool SpillsOutOf(const Node& other) const;

  // Distances.
  double DistanceTo(const Node& other, bool with_sizes) const;
  double DistanceBetweenCenters(const Node& other, bool with_sizes) const;
  double Distance(const Node& other, bool with_sizes) const;
  bool IsAdjacentTo(const Node& other, bool with_sizes) const;
  std::pair<double, double> OrthogonalDistanceTo(const Node& other) const;

  // Axis and visibility tests.
  bool OverlapsAlongDimension(const Node& other, bool along_y, bool with_sizes) const;
  bool VisibilityGraphCandidate(bool horizontal, bool ordered, bool with_sizes, const Node& other,
                                double margin) const;
  bool IsBlocked(const Node& a, const Node& b, bool with_sizes, bool horizontal) const;

  // Lines.
  bool OverlapsLine(const geo::Point& p, const geo::Point& q, double margin) const;
  bool PassesThrough(const geo::Point* p, const geo::Point* q) const;

 private:
  struct RareFields {
    std::optional<int64_t> font_size;  // one that does not fit the record
    std::optional<StepPaint> step_paint;
    std::optional<double> desired_width;
    std::optional<double> desired_height;

    bool Empty() const { return !font_size && !step_paint && !desired_width && !desired_height; }
  };
  static const RareFields kNoRareFields;

  const RareFields& Rare() const { return rare_ ? *rare_ : kNoRareFields; }
  RareFields& MutableRare() {
    if (!rare_) rare_ = std::make_unique<RareFields>();
    return *rare_;
  }
  template <typename T>
  void SetRare(std::optional<T> RareFields::*field, std::optional<T> value) {
    if (value) {
      MutableRare().*field = value;
    } else if (rare_) {
      rare_.get()->*field = std::nullopt;
      if (rare_->Empty()) rare_.reset();
    }
  }
};

inline constexpr Node::RareFields Node::kNoRareFields{};

// "nil" for an absent node, else its DebugID.
std::string DebugID(const Node* node);
// 0 for an absent node.
int64_t Level(const Node* node);
// OwningContainer, accepting an absent node.
Node* EffectiveContainer(const Node* node);
// False for an absent node.
bool IsContainer(const Node* node);
// Strict containment with a margin; true when `node` is absent.
bool Surrounds(const Node* node, const Node& other, double margin);
// Sorts by ascending ID, an absent entry counting as 0.
void SortNodesByID(std::span<Node*> nodes);
// Whether `ancestor` is on the ancestry chain above `node` (or is it).
bool IsAncestryAncestorOrSelf(const Node* ancestor, const Node* node);

// Tests on plain geometry.
double DistanceBetweenBoxes(const geo::Point& p1, const geo::Point& p2, double w1, double h1,
                            double w2, double h2);
bool ClosedIntervalsOverlap(double a1, double a2, double b1, double b2);
// Whether segment a1-a2 meets segment b1-b2; touching counts.
bool Intersects(const geo::Point& a1, const geo::Point& a2, const geo::Point& b1,
                const geo::Point& b2);
// Whether segment p-q passes through the box: an end inside the closed box,
// or a stretch of positive length inside it.
bool SegmentIntersectsBox(const geo::Point* p, const geo::Point* q, const geo::Box* box);

}  // namespace vela::layoutgraph
