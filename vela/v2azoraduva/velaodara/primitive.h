#pragma once
// Where a primitive can put ink: exact bounds of its outline under a matrix,
// widened by one conservative stroke margin (width, cap, join and the
// matrix's largest stretch).
//
//   Bounds b = TRY(PrimitiveBounds(Rect{.box = {0, 0, 10, 5}, .fill = SolidPaint{}}, Identity()));
#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {

// Empty bounds for no primitive, or one with neither fill nor visible stroke.
base::Result<Bounds> PrimitiveBounds(const Primitive& primitive, const Matrix& m);

// A stroke is visible when it exists, has a paint and a width above 0.
bool Visible(const StrokePtr& stroke);
// The outline margin in user units before the transform.
double Expansion(const Stroke& stroke);
// `b` widened on every side by the stroke's margin times m's largest stretch.
Bounds ExpandStroke(const Bounds& b, const StrokePtr& stroke, const Matrix& m);

}  // namespace vela::velaodara
