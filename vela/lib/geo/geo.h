#pragma once
// Plane geometry of the diagram pipeline: points, vectors, segments, boxes,
// routes, ellipses, spacings, relative points, orientations and cubic Bezier
// curves, with their measuring and intersection operations.
//
// Conventions for all of vela/:
// - Namespaces are short and follow the package folder: vela/lib/geo is
//   `vela::geo`, vela/lib/shape `vela::shape`, vela/lib/svg `vela::svg`,
//   vela/internal/geomath `vela::geomath`.
// - Points and boxes are shared by reference: `PointRef` and `BoxRef` are
//   `std::shared_ptr`s, and lists, segments, boxes, routes, ellipses and
//   shapes hold such references. Code relies on this aliasing (a shape reads
//   the caller's box at every call; a route and its segments see the same
//   points), so never copy a point or box where a reference is held. An
//   absent point or box is a null reference. Everything else (`Point` itself
//   when used as a plain coordinate pair, `Vector`, `Segment`, `Ellipse`,
//   `Spacing`, `RelativePoint`, `Orientation`, `BezierCurve`) is a value.
// - Coordinates are doubles in diagram units, x to the right, y downward; a
//   box is given by its top-left corner. Results are reproducible bit for
//   bit: this code is built with -ffp-contract=off and never with fast-math,
//   and keeps its arithmetic in .cpp files so callers' flags cannot change it.
// - Geometry operations are total functions with stated preconditions and
//   report no errors.
//
//   geo::BoxRef box = geo::NewBox(geo::NewPoint(0, 0), 100, 50);
//   geo::Segment approach(geo::NewPoint(-10, 25), geo::NewPoint(50, 25));
//   geo::Points crossings = box->Intersections(approach);  // (0, 25)
#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/ellipse.h"
#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/geo/spacing.h"
#include "vela/lib/geo/vector.h"
