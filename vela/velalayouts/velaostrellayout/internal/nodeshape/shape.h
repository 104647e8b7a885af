#pragma once
// `Shape`: a node's outline for the layout engine. It binds the diagram
// library's outline of one of the 23 kinds to the node's own box and adds
// what the engine needs on top: snap points (candidate edge attachments as
// fractions of the box, per side top, left, bottom, right), port numbers
// across the sides, centre and mirrored ports, table column ports and the
// label position preferences of the kind.
//
//   geo::BoxRef box = geo::NewBox(geo::NewPoint(0, 0), 100, 66);
//   std::optional<nodeshape::Shape> shape = nodeshape::New("Parallelogram", box);
//   nodeshape::SnapPointTable table = shape->SnapPointPercentages();
//   std::vector<int32_t> ports = shape->PortIndices(geo::Orientation::kTopRight);
//
// Kinds whose points do not depend on the box answer from constant tables
// without allocating; the others compute them from the current box on every
// call. A shape reads its node's box and is used by the task that owns it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/spacing.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/snap_points.h"

namespace vela::nodeshape {

// The kind's name ("Square", ..., "Image"), the type name under which the
// diagram library registers it; empty for codes above 22.
std::string_view String(Kind kind);

// Sides in port order.
inline constexpr int kSideTop = 0;
inline constexpr int kSideLeft = 1;
inline constexpr int kSideBottom = 2;
inline constexpr int kSideRight = 3;

// Four side lists of snap points. A static table's lists point into
// constant data; a computed table's into its own storage, so the table is
// movable but not copyable.
struct SnapPointTable {
  std::array<std::span<const geo::RelativePoint>, 4> sides;
  std::vector<geo::RelativePoint> storage;

  SnapPointTable() = default;
  SnapPointTable(SnapPointTable&&) = default;
  SnapPointTable& operator=(SnapPointTable&&) = default;
  SnapPointTable(const SnapPointTable&) = delete;
  SnapPointTable& operator=(const SnapPointTable&) = delete;

  size_t PortCount() const {
    return sides[0].size() + sides[1].size() + sides[2].size() + sides[3].size();
  }
};

// A set of label position codes: bit p stands for position p.
struct LabelSet {
  uint64_t bits = 0;
  // False for codes outside 0..63.
  bool Has(int position) const {
    return position >= 0 && position < 64 && ((bits >> position) & 1) != 0;
  }
  friend bool operator==(const LabelSet&, const LabelSet&) = default;
};

// Tier 0 holds the most preferred positions.
using LabelTier = int;

// An absolute table column port.
struct PortValue {
  bool found = false;
  double x = 0;
  double y = 0;
};

class Shape {
 public:
  Kind kind() const { return kind_; }
  const shape::Shape& Outline() const { return outline_; }

  // Forwarded to the diagram library's outline.
  bool AspectRatio1() const { return outline_.AspectRatio1(); }
  const geo::BoxRef& GetBox() const { return outline_.GetBox(); }
  std::pair<double, double> GetDefaultPadding() const { return outline_.GetDefaultPadding(); }
  std::pair<double, double> GetDimensionsToFit(double width, double height, double padding_x,
                                               double padding_y) const {
    return outline_.GetDimensionsToFit(width, height, padding_x, padding_y);
  }
  geo::BoxRef GetInnerBox() const { return outline_.GetInnerBox(); }
  geo::BoxRef GetInnerBoxForContent(double width, double height) const {
    return outline_.GetInnerBoxForContent(width, height);
  }
  geo::Point GetInsidePlacement(double width, double height, double padding_x,
                                double padding_y) const {
    return outline_.GetInsidePlacement(width, height, padding_x, padding_y);
  }
  std::vector<std::string> GetSVGPathData() const { return outline_.GetSVGPathData(); }
  const std::string& GetType() const { return outline_.GetType(); }
  bool Is(std::string_view type) const { return outline_.Is(type); }
  bool IsRectangular() const { return outline_.IsRectangular(); }
  geo::Intersectables Perimeter() const { return outline_.Perimeter(); }
  void SetInnerBoxAspectRatio(double ratio) { outline_.SetInnerBoxAspectRatio(ratio); }

  // The kind's set for tiers 0 to 3; the empty set for any other tier.
  LabelSet LabelPositionPreferences(LabelTier tier) const;
  SnapPointTable SnapPointPercentages() const;
  // The ports of the sides the orientation selects (a corner selects two),
  // each side's ports ascending; empty above 7.
  std::vector<int32_t> PortIndices(geo::Orientation orientation) const;
  // The centre ports; the last four are those of top, left, bottom, right.
  // Empty for a table with columns.
  std::vector<int32_t> CenterPortIndices() const;
  // The centre port of Top, Right, Bottom or Left; -1 for corners, codes
  // above 7 and tables with columns.
  int32_t CenterPortIndex(geo::Orientation orientation) const;
  // Each mirror pair in both directions; absent for a table with columns.
  std::optional<std::map<int32_t, int32_t>> MirroredPortIndices() const;

  int64_t NumColumns() const { return num_columns_; }
  // Only a Table takes the count (negative counts are kept at 0).
  void SetNumColumns(int64_t n);

 private:
  friend std::optional<Shape> New(std::string_view kind_name, geo::BoxRef box);
  friend Shape NewSquare(geo::BoxRef box);
  Shape(shape::Shape outline, Kind kind) : outline_(std::move(outline)), kind_(kind) {}
  // A Square on the box, its outline made in place: every new node has one.
  explicit Shape(geo::BoxRef square_box)
      : outline_(shape::NewSquare(std::move(square_box))), kind_(Kind::kSquare) {}

  // Ports per side in side order, the table's columns included.
  std::array<int32_t, 4> SideCounts() const;

  shape::Shape outline_;
  Kind kind_;
  int64_t num_columns_ = 0;  // a table's column rows; 0 for every other kind
};

// The shape of the named kind bound to the box; the empty name is Square.
// Names are compared exactly ("square" is no kind): none for others.
std::optional<Shape> New(std::string_view kind_name, geo::BoxRef box);
// The Square on the box: what New gives for "" and "Square".
Shape NewSquare(geo::BoxRef box);

int64_t NumColumns(const Shape& shape);
void SetNumColumns(Shape& shape, int64_t n);

// The absolute port of a table column on the Left or Right side; not found
// for other kinds and sides. A column outside the table is a caller fault,
// raised as "table column port index out of range".
PortValue TableColumnPortValue(const Shape& shape, geo::Orientation orientation, int64_t column);
// That port's number; not found for other kinds and sides (same fault).
std::pair<int32_t, bool> TablePortIndex(const Shape& shape, geo::Orientation orientation,
                                        int64_t column);

}  // namespace vela::nodeshape
