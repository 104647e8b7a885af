#pragma once
// `Shape`: a diagram node's outline, one of 23 kinds placed on a box (see
// vela/lib/geo/geo.h for the shared conventions). Layouts ask it how large
// its box must be for some content and where that content goes; renderers
// ask for its outline as SVG path data or typed commands; edge routers ask
// where an edge that reaches the box really meets the outline.
//
// A shape holds a reference to the caller's box and reads it at every call:
// moving or resizing the box moves the shape. Shapes are values owned by the
// caller; the kind table behind them is constant. A box must not change while
// another thread asks its shape.
//
//   geo::BoxRef box = geo::NewBox(geo::NewPoint(0, 0), 200, 120);
//   shape::Shape hexagon = shape::NewShape(shape::kHexagonType, box);
//   std::vector<std::string> outline = hexagon.GetSVGPathData();
//   geo::PointRef end = shape::TraceToShapeBorder(hexagon, border_point, previous);
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/known_name.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/spacing.h"
#include "vela/lib/svg/path_context.h"

namespace vela::shape {

// The type names of the kind table, in lookup order.
inline constexpr std::string_view kCalloutType = "Callout";
inline constexpr std::string_view kCircleType = "Circle";
inline constexpr std::string_view kClassType = "Class";
inline constexpr std::string_view kCloudType = "Cloud";
inline constexpr std::string_view kCodeType = "Code";
inline constexpr std::string_view kCylinderType = "Cylinder";
inline constexpr std::string_view kDiamondType = "Diamond";
inline constexpr std::string_view kDocumentType = "Document";
inline constexpr std::string_view kHexagonType = "Hexagon";
inline constexpr std::string_view kImageType = "Image";
inline constexpr std::string_view kOvalType = "Oval";
inline constexpr std::string_view kPackageType = "Package";
inline constexpr std::string_view kPageType = "Page";
inline constexpr std::string_view kParallelogramType = "Parallelogram";
inline constexpr std::string_view kPersonType = "Person";
inline constexpr std::string_view kC4PersonType = "C4Person";
inline constexpr std::string_view kQueueType = "Queue";
inline constexpr std::string_view kRealSquareType = "RealSquare";
inline constexpr std::string_view kStepType = "Step";
inline constexpr std::string_view kStoredDataType = "StoredData";
inline constexpr std::string_view kSquareType = "Square";
inline constexpr std::string_view kTableType = "Table";
inline constexpr std::string_view kTextType = "Text";

struct ShapeKind;
class BorderTracer;

using PathCommandLists = std::vector<std::vector<svg::PathCommand>>;

class Shape {
 public:
  Shape(const Shape&) = default;
  Shape(Shape&&) noexcept = default;
  Shape& operator=(const Shape&) = default;
  Shape& operator=(Shape&&) noexcept = default;

  // Whether the kind keeps width and height equal.
  bool AspectRatio1() const;
  // The box the shape was made on (the caller's reference).
  const geo::BoxRef& GetBox() const { return box_; }
  // (paddingX, paddingY).
  std::pair<double, double> GetDefaultPadding() const;
  // The box size that holds content of that size with that padding.
  std::pair<double, double> GetDimensionsToFit(double width, double height, double padding_x,
                                               double padding_y) const;
  // The area for content; for kinds without their own rule the shape's box
  // itself (the same reference).
  geo::BoxRef GetInnerBox() const;
  // The inner area for content of that size; null for most kinds.
  geo::BoxRef GetInnerBoxForContent(double width, double height) const;
  // The top-left position of content of that size.
  geo::Point GetInsidePlacement(double width, double height, double padding_x,
                                double padding_y) const;
  // One path-data text per outline path (outline, then the second path);
  // empty for kinds without an outline routine.
  std::vector<std::string> GetSVGPathData() const;
  const std::string& GetType() const { return *type_; }
  bool Is(std::string_view type) const { return GetType() == type; }
  bool IsRectangular() const;
  // The outline's pieces (never the second path).
  geo::Intersectables Perimeter() const;
  // Used by clouds whose content has a known aspect ratio; 0 means unset.
  void SetInnerBoxAspectRatio(double ratio) { inner_box_aspect_ratio_ = ratio; }
  double InnerBoxAspectRatio() const { return inner_box_aspect_ratio_; }

  // Whether the shape offers typed path commands (kinds with an outline).
  bool IsPathShape() const;
  // For each outline path, a copy of its typed commands (path shapes only;
  // empty otherwise).
  PathCommandLists GetPathCommands() const;

  // Runs the kind's border-tracing routine; false (and nothing done) for
  // kinds without one.
  bool TraceBorder(BorderTracer& tracer) const;

 private:
  friend Shape NewShape(std::string_view type, geo::BoxRef box);
  friend Shape NewStep(geo::BoxRef box);
  friend Shape NewSquare(geo::BoxRef box);
  friend geo::Point TraceToShapeBorderPoint(const Shape& shape, geo::Point& border_point,
                                            const geo::Point& previous_point);
  // Named as its kind.
  Shape(const ShapeKind* kind, geo::BoxRef box);
  // The Square kind under a name no kind has, copied into the shape.
  Shape(std::string_view type, geo::BoxRef box);

  const ShapeKind* kind_;  // an entry of the constant kind table
  // The kind's name, made once beside the table and shared by every shape
  // of the kind; a shape of a name no kind has holds its own copy.
  base::KnownName type_;
  geo::BoxRef box_;
  double inner_box_aspect_ratio_ = 0;
};

// The shape of the kind named exactly `type` (letter case counts). Unknown
// names give the Square kind's behaviour under the given name.
Shape NewShape(std::string_view type, geo::BoxRef box);
// The Step kind, without the lookup.
Shape NewStep(geo::BoxRef box);
// The Square kind, without the lookup: what NewShape(kSquareType, box) gives.
Shape NewSquare(geo::BoxRef box);

// The shape's typed commands when it offers them, else none.
std::optional<PathCommandLists> GetPathCommands(const Shape& shape);

// Grows the shorter side so that neither side exceeds max_ratio times the
// other; the new side is rounded to a whole number, halves away from zero.
std::pair<double, double> LimitAR(double width, double height, double max_ratio);
// The inner box; a Person's starts lower, below its head.
geo::BoxRef GridContentBox(const Shape& shape);
// GetDimensionsToFit, with a Person's head added to the content height.
std::pair<double, double> GridDimensionsToFit(const Shape& shape, double width, double height,
                                              double padding_x, double padding_y);
// Paddings a grid layout reserves: room for a Page's folded corner, at
// least 2 on every side of a Cloud.
geo::Spacing ReserveGridPadding(std::string_view type, double content_height,
                                const geo::Spacing& padding);
// Box size of a C4 person that holds a grid; the content height includes
// its vertical padding.
std::pair<double, double> FitC4PersonBody(double width, double height, double content_height);
// The Step kind's wedge: width / 2 up to a width of 35, else 35.
double StepWedgeWidth(double width);

// Where an edge arriving from `previous_point` and meeting the shape's box
// at `border_point` meets the real outline, nearest to the border point,
// rounded to whole numbers (a new point). Rectangular shapes and shapes
// named "" give `border_point` itself, unchanged. When the border point is
// the answer, its coordinates are first rounded to single precision in place.
geo::PointRef TraceToShapeBorder(const Shape& shape, const geo::PointRef& border_point,
                                 const geo::Point& previous_point);
// The same on values; allocates nothing. Rectangular shapes give a copy of
// the unchanged border point.
geo::Point TraceToShapeBorderPoint(const Shape& shape, geo::Point& border_point,
                                   const geo::Point& previous_point);

}  // namespace vela::shape
