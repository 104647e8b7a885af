#pragma once
// The kind record behind every shape and the functions of the 23 kinds.
// Package-private.
#include <span>
#include <string_view>
#include <utility>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/intersectable.h"
#include "vela/lib/shape/border_tracer.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/svg/path_context.h"

namespace vela::shape {

// One kind's constants and optional functions; an empty function means the
// plain rectangle's behaviour in that respect.
struct ShapeKind {
  std::string_view type;
  bool aspect_ratio1 = false;
  bool rectangular = false;
  double padding_x = 0;
  double padding_y = 0;
  geo::BoxRef (*inner_box)(const Shape& shape) = nullptr;
  geo::BoxRef (*inner_box_for_content)(const Shape& shape, double width, double height) = nullptr;
  geo::Point (*inside_placement)(const Shape& shape, double width, double height, double padding_x,
                                 double padding_y) = nullptr;
  std::pair<double, double> (*dimensions_to_fit)(double width, double height, double padding_x,
                                                 double padding_y) = nullptr;
  svg::SvgPathContext (*path)(const geo::Box& box) = nullptr;
  svg::SvgPathContext (*extra_path)(const geo::Box& box) = nullptr;
  void (*trace)(const geo::Box& box, BorderTracer& tracer) = nullptr;
  geo::Intersectables (*perimeter)(const Shape& shape) = nullptr;
  // Traces the perimeter's pieces in order without allocating, exactly as
  // intersecting each piece of `perimeter` would; for kinds whose border is
  // found from their perimeter.
  void (*perimeter_trace)(const geo::Box& box, BorderTracer& tracer) = nullptr;
};

// The constant table, in lookup order.
std::span<const ShapeKind> Kinds();
const ShapeKind& SquareKind();
const ShapeKind& StepKind();

// Size-dependent parts shared by sizing and outlines.
double CalloutTipWidth(double width);
double CalloutTipHeight(double height);
double CylinderArcHeight(double height);
double QueueArcWidth(double width);
double PackageTabWidth(double width);
double PackageTabHeight(double height);
double C4PersonHeadHeight(double width);

// Inner boxes, placements and sizes (kinds.cpp).
namespace kinds {
geo::BoxRef CalloutInnerBox(const Shape& shape);
geo::BoxRef EllipseInnerBox(const Shape& shape);
geo::BoxRef CloudInnerBox(const Shape& shape);
geo::BoxRef CylinderInnerBox(const Shape& shape);
geo::BoxRef DiamondInnerBox(const Shape& shape);
geo::BoxRef DocumentInnerBox(const Shape& shape);
geo::BoxRef HexagonInnerBox(const Shape& shape);
geo::BoxRef PackageInnerBox(const Shape& shape);
geo::BoxRef PageInnerBox(const Shape& shape);
geo::BoxRef ParallelogramInnerBox(const Shape& shape);
geo::BoxRef PersonInnerBox(const Shape& shape);
geo::BoxRef C4PersonInnerBox(const Shape& shape);
geo::BoxRef QueueInnerBox(const Shape& shape);
geo::BoxRef StepInnerBox(const Shape& shape);
geo::BoxRef StoredDataInnerBox(const Shape& shape);
geo::BoxRef CloudInnerBoxForContent(const Shape& shape, double width, double height);

geo::Point CircleInsidePlacement(const Shape& shape, double w, double h, double px, double py);
geo::Point OvalInsidePlacement(const Shape& shape, double w, double h, double px, double py);
geo::Point CloudInsidePlacement(const Shape& shape, double w, double h, double px, double py);

std::pair<double, double> CalloutDimensions(double w, double h, double px, double py);
std::pair<double, double> CircleDimensions(double w, double h, double px, double py);
std::pair<double, double> CloudDimensions(double w, double h, double px, double py);
std::pair<double, double> CylinderDimensions(double w, double h, double px, double py);
std::pair<double, double> DiamondDimensions(double w, double h, double px, double py);
std::pair<double, double> DocumentDimensions(double w, double h, double px, double py);
std::pair<double, double> HexagonDimensions(double w, double h, double px, double py);
std::pair<double, double> OvalDimensions(double w, double h, double px, double py);
std::pair<double, double> PackageDimensions(double w, double h, double px, double py);
std::pair<double, double> PageDimensions(double w, double h, double px, double py);
std::pair<double, double> ParallelogramDimensions(double w, double h, double px, double py);
std::pair<double, double> PersonDimensions(double w, double h, double px, double py);
std::pair<double, double> C4PersonDimensions(double w, double h, double px, double py);
std::pair<double, double> QueueDimensions(double w, double h, double px, double py);
std::pair<double, double> RealSquareDimensions(double w, double h, double px, double py);
std::pair<double, double> StepDimensions(double w, double h, double px, double py);
std::pair<double, double> StoredDataDimensions(double w, double h, double px, double py);
}  // namespace kinds

// Outlines, second paths and perimeters (outlines.cpp). For each kind with an
// outline routine, its path and its trace run the same routine.
namespace outlines {
// Every kind with an outline of its own, for declaring and defining its
// path and trace functions in one place each.
#define VELA_FOR_EACH_OUTLINE_KIND(X) \
  X(Callout)                          \
  X(Cloud)                            \
  X(Cylinder)                         \
  X(Diamond)                          \
  X(Document)                         \
  X(Hexagon)                          \
  X(Package)                          \
  X(Page)                             \
  X(Parallelogram)                    \
  X(Person)                           \
  X(C4Person)                         \
  X(Queue)                            \
  X(Step)                             \
  X(StoredData)

#define VELA_SHAPE_OUTLINE(Kind)                       \
  svg::SvgPathContext Kind##Path(const geo::Box& box); \
  void Kind##Trace(const geo::Box& box, BorderTracer& tracer);
VELA_FOR_EACH_OUTLINE_KIND(VELA_SHAPE_OUTLINE)
#undef VELA_SHAPE_OUTLINE

svg::SvgPathContext CylinderRimPath(const geo::Box& box);
svg::SvgPathContext QueueRimPath(const geo::Box& box);
svg::SvgPathContext PageFoldPath(const geo::Box& box);
svg::SvgPathContext C4PersonHeadPath(const geo::Box& box);

geo::Intersectables EllipsePerimeter(const Shape& shape);
geo::Intersectables C4PersonPerimeter(const Shape& shape);
void EllipsePerimeterTrace(const geo::Box& box, BorderTracer& tracer);
void C4PersonPerimeterTrace(const geo::Box& box, BorderTracer& tracer);
}  // namespace outlines

}  // namespace vela::shape

namespace vela::shape {
// TraceToShapeBorderPoint by intersecting every piece of the shape's
// Perimeter(), allocating; the reference the allocation-free traces follow.
geo::Point TraceWithPerimeter(const Shape& shape, geo::Point& border_point,
                              const geo::Point& previous_point);
}  // namespace vela::shape
