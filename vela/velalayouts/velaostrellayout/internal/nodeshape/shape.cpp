/*
 * Describes node outlines for the layout: where edges may attach, which label positions are
 * preferred, and how attachment points are numbered. Snap points are fractions of the box size,
 * either borrowed from fixed tables or computed by kind, mostly from the current width and height.
 * Port indices count through the sides in the order top, left, bottom, right, and the counts,
 * centre lists, mirror pairs and snap lists depend on that order. A table with a positive column
 * count has one left and one right port per column, and then reports no centre or mirror ports.
 */
#include "vela/velalayouts/velaostrellayout/internal/nodeshape/shape.h"

#include <algorithm>
#include <cmath>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/panic/panic.h"

namespace vela::nodeshape {
namespace shape_detail {

using geo::RelativePoint;

// Indexed by the numeric value of Kind, and New casts a position found here back to Kind, so the
// order must follow the enumerators; the rows of kPreferences are indexed the same way.
constexpr std::string_view kKindNames[kKindCount] = {
    "Square",  "RealSquare", "Parallelogram", "Document", "Cylinder", "Queue",   "Page", "Package",
    "Step",    "Callout",    "StoredData",    "Person",   "C4Person", "Diamond", "Oval", "Circle",
    "Hexagon", "Cloud",      "Table",         "Class",    "Text",     "Code",    "Image"};

// Per-kind ports: counts per side (top, left, bottom, right), the centre
// list and the mirror pairs. A table's left and right counts are its
// column count when that is positive.
struct PortTable {
  std::array<int32_t, 4> counts;
  std::span<const int32_t> centers;
  std::span<const std::pair<int32_t, int32_t>> mirrors;
};

// Three ports per side put the middle ones at 1, 4, 7 and 10.
constexpr int32_t kPlainCenters[] = {1, 4, 7, 10};
constexpr std::pair<int32_t, int32_t> kPlainMirrors[] = {{1, 7}, {4, 10}};
// The last four entries are the centres of the four sides in order; CenterPortIndex skips the
// extra leading 0.
constexpr int32_t kPackageCenters[] = {0, 1, 4, 7, 10};
constexpr std::pair<int32_t, int32_t> kPackageMirrors[] = {{4, 10}};
constexpr int32_t kStepCenters[] = {1, 4, 7, 9};
constexpr std::pair<int32_t, int32_t> kStepMirrors[] = {{1, 7}, {4, 9}};
// The bottom has four ports, 6 to 9, with its centre at 8; the right side therefore starts at 10.
constexpr int32_t kCalloutCenters[] = {1, 4, 8, 11};
constexpr std::pair<int32_t, int32_t> kCalloutMirrors[] = {{4, 11}};
constexpr int32_t kPersonCenters[] = {1, 3, 6, 8};
constexpr std::pair<int32_t, int32_t> kPersonMirrors[] = {{1, 6}, {3, 8}};
constexpr int32_t kC4PersonCenters[] = {0, 2, 5, 8};
constexpr std::pair<int32_t, int32_t> kC4PersonMirrors[] = {{0, 5}, {2, 8}};
constexpr int32_t kDiamondCenters[] = {0, 1, 2, 3};
constexpr std::pair<int32_t, int32_t> kDiamondMirrors[] = {{0, 2}, {1, 3}};
constexpr std::pair<int32_t, int32_t> kCloudMirrors[] = {{3, 8}};
constexpr int32_t kTableCenters[] = {1, 3, 5, 7};
constexpr std::pair<int32_t, int32_t> kTableMirrors[] = {{1, 5}, {3, 7}};

// Counts, centres and mirrors must agree: changing a count shifts the indices of the sides after
// it. Kinds without a case have three ports on each side.
PortTable PortsOf(Kind kind) {
  switch (kind) {
    case Kind::kPackage:
      return {{3, 3, 3, 3}, kPackageCenters, kPackageMirrors};
    case Kind::kStep:
      return {{3, 3, 3, 1}, kStepCenters, kStepMirrors};
    case Kind::kCallout:
      return {{3, 3, 4, 3}, kCalloutCenters, kCalloutMirrors};
    case Kind::kPerson:
      return {{3, 2, 3, 2}, kPersonCenters, kPersonMirrors};
    case Kind::kC4Person:
      return {{1, 3, 3, 3}, kC4PersonCenters, kC4PersonMirrors};
    case Kind::kDiamond:
      return {{1, 1, 1, 1}, kDiamondCenters, kDiamondMirrors};
    case Kind::kCloud:
      return {{3, 2, 3, 2}, kPersonCenters, kCloudMirrors};
    case Kind::kTable:
      return {{3, 1, 3, 1}, kTableCenters, kTableMirrors};
    default:
      return {{3, 3, 3, 3}, kPlainCenters, kPlainMirrors};
  }
}

// Label preference tiers per kind, as bit sets of position codes.
constexpr uint64_t kPreferences[kKindCount][4] = {
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // Square
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // RealSquare
    {0x0222408, 0x0104804, 0x00d81e0, 0x0001212},  // Parallelogram
    {0x002e000, 0x005000e, 0x03803f0, 0x0001c00},  // Document
    {0x0020804, 0x03df52a, 0x00002d0, 0x0000000},  // Cylinder
    {0x0124804, 0x00c2000, 0x0218120, 0x00016da},  // Queue
    {0x0120800, 0x02d3406, 0x0004378, 0x0008080},  // Page
    {0x01bec00, 0x0241002, 0x0000374, 0x0000088},  // Package
    {0x0020000, 0x035cc06, 0x0082150, 0x00012a8},  // Step
    {0x03fe000, 0x000080e, 0x00001b0, 0x0001640},  // Callout
    {0x0124804, 0x02cb008, 0x0010422, 0x00003d0},  // StoredData
    {0x0000800, 0x0001404, 0x03a4360, 0x005a09a},  // Person
    {0x0020000, 0x0104000, 0x02da000, 0x0001ffe},  // C4Person
    {0x0020000, 0x0154924, 0x028a000, 0x00016da},  // Diamond
    {0x0020804, 0x0154000, 0x0000120, 0x028b6da},  // Oval
    {0x0020804, 0x0154000, 0x028a120, 0x00016da},  // Circle
    {0x0020804, 0x0154000, 0x028a120, 0x00016da},  // Hexagon
    {0x0124800, 0x02db404, 0x0000360, 0x000009a},  // Cloud
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // Table
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // Class
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // Text
    {0x03ae804, 0x005140a, 0x00003f0, 0x0000000},  // Code
    {0x0000804, 0x0000120, 0x00016da, 0x0000000},  // Image
};

// Cut to thousandths toward zero.
double T(double v) { return std::trunc(1000 * v) / 1000; }
double R(double v) { return geo::RoundHalfAway(v); }

// The snap point of a cubic curve's point at t.
RelativePoint CurvePoint(double w, double h, std::array<geo::Point, 4> control, double t) {
  geo::Points points;
  for (const geo::Point& p : control) points.push_back(geo::NewPoint(p.x, p.y));
  geo::BezierCurve curve = geo::NewBezierCurve(std::move(points));
  geo::PointRef at = curve.At(t);
  return {T(at->x / w), T(at->y / h)};
}

// Builds a computed table from four side lists.
SnapPointTable Computed(std::initializer_list<RelativePoint> top,
                        std::initializer_list<RelativePoint> left,
                        std::initializer_list<RelativePoint> bottom,
                        std::initializer_list<RelativePoint> right) {
  SnapPointTable table;
  table.storage.reserve(top.size() + left.size() + bottom.size() + right.size());
  size_t offsets[5] = {0};
  size_t at = 0;
  int side = 0;
  // The order of this list fixes the side numbers. Sizes 3, 3, 3, 1 give the offsets 0, 3, 6, 9,
  // 10.
  for (const auto& list : {top, left, bottom, right}) {
    offsets[side++] = at;
    for (const RelativePoint& p : list) table.storage.push_back(p);
    at += list.size();
  }
  offsets[4] = at;
  // Spans are made only after the last push, because a push that moved the storage would leave
  // them dangling.
  for (int s = 0; s < 4; ++s) {
    table.sides[s] = std::span<const RelativePoint>(table.storage.data() + offsets[s],
                                                    offsets[s + 1] - offsets[s]);
  }
  return table;
}

SnapPointTable Parallelogram(double w) {
  double a = w < 26 ? w / 2 : 26;
  double r = a / w;
  double c = 0.5 * a;
  double m = (a + c) * 0.5;
  double b = (w - a) / w;
  return Computed({{T(0.25 * b + r), 0}, {T(0.5 * b + r), 0}, {T(r + 0.75 * b), 0}},
                  {{T(m / w), 0.25}, {T(c / w), 0.5}, {T(0.5 * c / w), 0.75}},
                  {{T(0.25 * b), 1}, {T(0.5 * b), 1}, {T(0.75 * b), 1}},
                  {{T(m / w + b), 0.25}, {T(c / w + b), 0.5}, {T(b + 0.5 * c / w), 0.75}});
}

// The left edge is a notch whose tip reaches a units in at half height, and the right side has its
// one port at half height. A width of 140 gives a = 35, r = 0.25 and b = 0.75, so the left x
// values are 0.125, 0.25 and 0.125.
SnapPointTable Step(double w) {
  double a = w <= 35 ? 0.5 * w : 35;
  double b = (w - a) / w;
  double r = a / w;
  return Computed({{T(0.25 * b), 0}, {T(0.5 * b), 0}, {T(0.75 * b), 0}},
                  {{T(0.5 * r), 0.25}, {T(r), 0.5}, {T(0.5 * r), 0.75}},
                  {{T(0.25 * b), 1}, {T(0.5 * b), 1}, {T(0.75 * b), 1}}, {{1, 0.5}});
}

// The body ends k units above the bottom, and only the third bottom point reaches y = 1. For 240
// by 180, b = 0.75, and the last bottom point is halfway between x = 0.5 * w + t = 150 and the
// right corner: 1 - (90 / 240) * 0.5, cut to 0.812.
SnapPointTable Callout(double w, double h) {
  double t = w < 60 ? 0.5 * w : 30;
  double k = h < 90 ? 0.5 * h : 45;
  double b = (h - k) / h;
  double y1 = T(0.25 * b), y2 = T(0.5 * b), y3 = T(0.75 * b);
  return Computed({{0.25, 0}, {0.5, 0}, {0.75, 0}}, {{0, y1}, {0, y2}, {0, y3}},
                  {{0.165, T(b)}, {0.33, T(b)}, {0.5, 1}, {T(1 - ((0.5 * w - t) / w) * 0.5), T(b)}},
                  {{1, y1}, {1, y2}, {1, y3}});
}

// The end caps are c units high, and the side points divide the straight part between them. A
// height of 96 gives c / h = 0.25 and span = 0.5, hence y values of 0.375, 0.5 and 0.625. The
// outer top and bottom points are the middles of the cap curves.
SnapPointTable Cylinder(double w, double h) {
  double c = h < 48 ? 0.5 * h : 24;
  double d = 0.45 * w;
  double e = 0.5 * w;
  double span = (h - (c + c)) / h;
  double y1 = T(0.25 * span + c / h), y2 = T(0.5 * span + c / h), y3 = T(0.75 * span + c / h);
  RelativePoint c1 = CurvePoint(w, h, {{{0, c}, {0, 0}, {d, 0}, {e, 0}}}, 0.5);
  RelativePoint c2 = CurvePoint(w, h, {{{e, 0}, {w - d, 0}, {w, 0}, {w, c}}}, 0.5);
  RelativePoint c3 = CurvePoint(w, h, {{{w, h - c}, {w, h}, {w - d, h}, {e, h}}}, 0.5);
  RelativePoint c4 = CurvePoint(w, h, {{{e, h}, {d, h}, {0, h}, {0, h - c}}}, 0.5);
  return Computed({c1, {0.5, 0}, c2}, {{0, y1}, {0, y2}, {0, y3}}, {c4, {0.5, 1}, c3},
                  {{1, y1}, {1, y2}, {1, y3}});
}

// The same construction as Cylinder turned on its side: the curved caps are left and right, and c
// depends on the width.
SnapPointTable Queue(double w, double h) {
  double c = w < 48 ? 0.5 * w : 24;
  double d = 0.45 * h;
  double e = 0.5 * h;
  double span = (w - (c + c)) / w;
  double x1 = T(0.25 * span + c / w), x2 = T(0.5 * span + c / w), x3 = T(0.75 * span + c / w);
  RelativePoint c1 = CurvePoint(w, h, {{{c, 0}, {0, 0}, {0, d}, {0, e}}}, 0.5);
  RelativePoint c2 = CurvePoint(w, h, {{{w - c, 0}, {w, 0}, {w, d}, {w, e}}}, 0.5);
  RelativePoint c3 = CurvePoint(w, h, {{{w, e}, {w, h - d}, {w, h}, {w - c, h}}}, 0.5);
  RelativePoint c4 = CurvePoint(w, h, {{{0, e}, {0, h - d}, {0, h}, {c, h}}}, 0.5);
  return Computed({{x1, 0}, {x2, 0}, {x3, 0}}, {c1, {0, 0.5}, c4}, {{x1, 1}, {x2, 1}, {x3, 1}},
                  {c2, {1, 0.5}, c3});
}

// The bottom edge is a wave of two curves that meet at half width. The first has its middle near
// the full height, the second at about 0.722 of it; t = 0 on the second yields the joint.
SnapPointTable Document(double w, double h) {
  double c = 0.8612945838837517 * h;
  double d = 1.046235138705416 * h;
  double g = 0.6763540290620872 * h;
  std::array<geo::Point, 4> first = {{{0, c}, {w / 6, d}, {w / 3, d}, {0.5 * w, c}}};
  std::array<geo::Point, 4> second = {{{0.5 * w, c}, {(w + w) / 3, g}, {5 * w / 6, g}, {w, c}}};
  return Computed(
      {{0.25, 0}, {0.5, 0}, {0.75, 0}}, {{0, 0.25}, {0, 0.5}, {0, 0.75}},
      {CurvePoint(w, h, first, 0.5), CurvePoint(w, h, second, 0), CurvePoint(w, h, second, 0.5)},
      {{1, 0.25}, {1, 0.5}, {1, 0.75}});
}

SnapPointTable Package(double w, double h) {
  double tab_width = w < 100 ? 0.5 * w : std::min(150.0, std::max(50.0, 0.5 * w));
  double tab_height = h < 68 ? 0.2 * h : std::min(55.0, std::max(34.0, 0.2 * h));
  double a = tab_width / w;
  double b = tab_height / h;
  double y1 = T(0.25 * (1 - b) + b), y2 = T(0.5 * (1 - b) + b), y3 = T(0.75 * (1 - b) + b);
  return Computed({{T(0.33 * a), 0}, {T(0.66 * a), 0}, {T(a + (1 - a) * 0.5), T(b)}},
                  {{0, y1}, {0, y2}, {0, y3}}, {{0.25, 1}, {0.5, 1}, {0.75, 1}},
                  {{1, y1}, {1, y2}, {1, y3}});
}

// The left edge bulges by c units and the right edge curves inwards by as much, so its middle
// point is at q instead of 1. A width of 60 gives c = 15 and q = 0.75, hence x values of 0.437,
// 0.625 and 0.812.
SnapPointTable StoredData(double w, double h) {
  double c = w < 15 ? 0.5 * w : 15;
  double d = 0.27 * c;
  double e = 0.27 * h;
  double f = 0.5 * h;
  double v = w - c;
  double q = v / w;
  double x1 = T(0.25 * q + (1 - q)), x2 = T(0.5 * q + (1 - q)), x3 = T(0.75 * q + (1 - q));
  RelativePoint c1 = CurvePoint(w, h, {{{c, 0}, {c - d, 0}, {0, e}, {0, f}}}, 0.5);
  RelativePoint c2 = CurvePoint(w, h, {{{c, h}, {c - d, h}, {0, h - e}, {0, f}}}, 0.5);
  RelativePoint c3 = CurvePoint(w, h, {{{w, 0}, {w - d, 0}, {v, e}, {v, f}}}, 0.5);
  RelativePoint c4 = CurvePoint(w, h, {{{v, f}, {v, h - e}, {w - d, h}, {w, h}}}, 0.5);
  return Computed({{x1, 0}, {x2, 0}, {x3, 0}}, {c1, {0, 0.5}, c2}, {{x1, 1}, {x2, 1}, {x3, 1}},
                  {c3, {T(q), 0.5}, c4});
}

// The height fraction of each column row below the header row.
std::vector<double> ColumnHeights(int64_t columns) {
  std::vector<double> heights;
  double u = 1.0 / static_cast<double>(columns + 1);
  // The header takes the first row, so centres start at 1.5 * u: three columns give 0.375, 0.625
  // and 0.875. The size test holds the count to columns whatever rounding gathers in y.
  for (double y = 0.5 * u + u; y < 1 && static_cast<int64_t>(heights.size()) < columns; y += u) {
    // Rounding to ten-thousandths first repairs sums such as 0.6999999, which a bare cut would
    // turn into 0.699.
    heights.push_back(T(R(10000 * y) / 10000));
  }
  return heights;
}

SnapPointTable Table(int64_t columns) {
  SnapPointTable table;
  std::vector<double> heights = columns > 0 ? ColumnHeights(columns) : std::vector<double>{0.5};
  table.storage.reserve(6 + 2 * heights.size());
  for (double x : {0.25, 0.5, 0.75}) table.storage.push_back({x, 0});
  for (double y : heights) table.storage.push_back({0, y});
  for (double x : {0.25, 0.5, 0.75}) table.storage.push_back({x, 1});
  for (double y : heights) table.storage.push_back({1, y});
  const RelativePoint* at = table.storage.data();
  size_t n = heights.size();
  // With n heights the right side starts at 6 + n, the same offset TablePortIndex adds.
  table.sides = {std::span(at, 3), std::span(at + 3, n), std::span(at + 3 + n, 3),
                 std::span(at + 6 + n, n)};
  return table;
}

// The sides an orientation selects, in order; count 0 for none.
struct Sides {
  int list[2];
  int count;
};

Sides SidesOf(geo::Orientation orientation) {
  switch (orientation) {
    case geo::Orientation::kTopLeft:
      return {{kSideTop, kSideLeft}, 2};
    case geo::Orientation::kTopRight:
      return {{kSideTop, kSideRight}, 2};
    case geo::Orientation::kBottomLeft:
      return {{kSideBottom, kSideLeft}, 2};
    case geo::Orientation::kBottomRight:
      return {{kSideBottom, kSideRight}, 2};
    case geo::Orientation::kTop:
      return {{kSideTop, 0}, 1};
    case geo::Orientation::kRight:
      return {{kSideRight, 0}, 1};
    case geo::Orientation::kBottom:
      return {{kSideBottom, 0}, 1};
    case geo::Orientation::kLeft:
      return {{kSideLeft, 0}, 1};
    default:
      return {{0, 0}, 0};
  }
}

[[noreturn]] void ColumnOutOfRange() { panic::Raise("table column port index out of range"); }

}  // namespace shape_detail

using shape_detail::R;
using shape_detail::T;

std::string_view String(Kind kind) {
  int code = static_cast<int>(kind);
  if (code < 0 || code >= kKindCount) return {};
  return shape_detail::kKindNames[code];
}

Shape NewSquare(geo::BoxRef box) { return Shape(std::move(box)); }

std::optional<Shape> New(std::string_view kind_name, geo::BoxRef box) {
  // Every new node is a Square first: no look-up for it.
  if (kind_name.empty() || kind_name == shape::kSquareType) return NewSquare(std::move(box));
  for (int code = 0; code < kKindCount; ++code) {
    if (shape_detail::kKindNames[code] == kind_name) {
      return Shape(shape::NewShape(kind_name, std::move(box)), static_cast<Kind>(code));
    }
  }
  return std::nullopt;
}

LabelSet Shape::LabelPositionPreferences(LabelTier tier) const {
  int code = static_cast<int>(kind_);
  // A tier outside 0 to 3 yields a default set instead of reading past the row.
  if (tier < 0 || tier > 3 || code >= kKindCount) return {};
  return {shape_detail::kPreferences[code][tier]};
}

SnapPointTable Shape::SnapPointPercentages() const {
  if (const SnapPoints* fixed = FixedSnapPoints(kind_)) {
    SnapPointTable table;
    table.sides = {fixed->top, fixed->left, fixed->bottom, fixed->right};
    return table;
  }
  const geo::Box& box = *GetBox();
  double w = box.width;
  double h = box.height;
  switch (kind_) {
    case Kind::kParallelogram:
      return shape_detail::Parallelogram(w);
    case Kind::kStep:
      return shape_detail::Step(w);
    case Kind::kCallout:
      return shape_detail::Callout(w, h);
    case Kind::kCylinder:
      return shape_detail::Cylinder(w, h);
    case Kind::kQueue:
      return shape_detail::Queue(w, h);
    case Kind::kDocument:
      return shape_detail::Document(w, h);
    case Kind::kPackage:
      return shape_detail::Package(w, h);
    case Kind::kStoredData:
      return shape_detail::StoredData(w, h);
    default:
      return shape_detail::Table(num_columns_);
  }
}

std::array<int32_t, 4> Shape::SideCounts() const {
  std::array<int32_t, 4> counts = shape_detail::PortsOf(kind_).counts;
  if (num_columns_ > 0) {
    counts[kSideLeft] = static_cast<int32_t>(num_columns_);
    counts[kSideRight] = static_cast<int32_t>(num_columns_);
  }
  return counts;
}

std::vector<int32_t> Shape::PortIndices(geo::Orientation orientation) const {
  shape_detail::Sides sides = shape_detail::SidesOf(orientation);
  std::vector<int32_t> ports;
  if (sides.count == 0) return ports;
  std::array<int32_t, 4> counts = SideCounts();
  for (int k = 0; k < sides.count; ++k) {
    int side = sides.list[k];
    int32_t first = 0;
    // Ports of earlier sides come first: with five columns the right side starts at 3 + 5 + 3 =
    // 11. The selected sides keep their order, so a plain kind at bottom left gives 6, 7, 8, 3, 4,
    // 5.
    for (int s = 0; s < side; ++s) first += counts[s];
    for (int32_t i = 0; i < counts[side]; ++i) ports.push_back(first + i);
  }
  return ports;
}

std::vector<int32_t> Shape::CenterPortIndices() const {
  if (num_columns_ > 0) return {};
  std::span<const int32_t> centers = shape_detail::PortsOf(kind_).centers;
  return std::vector<int32_t>(centers.begin(), centers.end());
}

int32_t Shape::CenterPortIndex(geo::Orientation orientation) const {
  if (num_columns_ > 0) return -1;
  int side;
  switch (orientation) {
    case geo::Orientation::kTop:
      side = kSideTop;
      break;
    case geo::Orientation::kLeft:
      side = kSideLeft;
      break;
    case geo::Orientation::kBottom:
      side = kSideBottom;
      break;
    case geo::Orientation::kRight:
      side = kSideRight;
      break;
    default:
      return -1;
  }
  std::span<const int32_t> centers = shape_detail::PortsOf(kind_).centers;
  // Reads from the last four entries: for Package, whose list has five, the top centre is entry 0
  // + 5 - 4 = 1.
  return centers[side + centers.size() - 4];
}

std::optional<std::map<int32_t, int32_t>> Shape::MirroredPortIndices() const {
  if (num_columns_ > 0) return std::nullopt;
  std::map<int32_t, int32_t> mirrored;
  for (const auto& [a, b] : shape_detail::PortsOf(kind_).mirrors) {
    mirrored[a] = b;
    mirrored[b] = a;
  }
  return mirrored;
}

void Shape::SetNumColumns(int64_t n) {
  // Other kinds ignore the call, and a negative n is stored as 0, which means a table without
  // columns.
  if (kind_ == Kind::kTable) num_columns_ = std::max<int64_t>(n, 0);
}

int64_t NumColumns(const Shape& shape) { return shape.NumColumns(); }

void SetNumColumns(Shape& shape, int64_t n) { shape.SetNumColumns(n); }

PortValue TableColumnPortValue(const Shape& shape, geo::Orientation orientation, int64_t column) {
  if (shape.kind() != Kind::kTable) return {};
  if (orientation != geo::Orientation::kLeft && orientation != geo::Orientation::kRight) return {};
  int64_t n = shape.NumColumns();
  // Without columns the table has one port per side, so only column 0 is accepted.
  if (n > 0 ? (column < 0 || column >= n) : column != 0) shape_detail::ColumnOutOfRange();
  double fraction = 0.5;
  if (n >= 1) {
    double u = 1.0 / static_cast<double>(n + 1);
    double e = 0.5 * u + u;
    // Added step by step like ColumnHeights, so both reach the same fraction; a product could
    // differ in the last bits. Column 2 of 3 gives 0.375 + 0.25 + 0.25 = 0.875.
    for (int64_t i = 0; i < column; ++i) e += u;
    fraction = T(R(e * 10000) / 10000);
  }
  const geo::Box& box = *shape.GetBox();
  double x_offset = orientation == geo::Orientation::kRight ? R(1 * box.width) : R(0 * box.width);
  // Only the offset is rounded, so a fractional box corner stays in the result; 0.875 of a height
  // of 100 is 87.5 and becomes 88.
  double y_offset = R(fraction * box.height);
  return {true, x_offset + box.top_left->x, y_offset + box.top_left->y};
}

std::pair<int32_t, bool> TablePortIndex(const Shape& shape, geo::Orientation orientation,
                                        int64_t column) {
  if (shape.kind() != Kind::kTable) return {0, false};
  int64_t c = shape.NumColumns() > 0 ? shape.NumColumns() : 1;
  // The column is checked before the orientation, so a bad one raises even for top or bottom,
  // where TableColumnPortValue returns early.
  if (column < 0 || column >= c) shape_detail::ColumnOutOfRange();
  // Skips three top, c left and three bottom ports: column 2 of 3 is port 11 on the right and 5 on
  // the left.
  if (orientation == geo::Orientation::kRight) return {static_cast<int32_t>(column + c + 6), true};
  if (orientation == geo::Orientation::kLeft) return {static_cast<int32_t>(column + 3), true};
  return {0, false};
}

}  // namespace vela::nodeshape
