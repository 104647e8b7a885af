#pragma once
// The container padding pass's steps, for its file and its tests.
#include <cstdint>

#include "base/context/context.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {

// Fits one container and, first, the containers inside it.
// Each side shrunk is logged at the debug level ("dagre container padding"
// with the container's id, the side and the distance).
void FitPadding(const base::Context& ctx, ObjectIndex& ix, int32_t i);
// How far a side at `side` (x when horizontal, else y) may move by `delta`
// (positive toward higher coordinates) without passing within 30 of an
// edge end on a side across the axis.
double AdjustDeltaForEdges(const Object& o, bool horizontal, double side, double delta);
// Moves the container's edge ends for a side moving from `side` by `delta`.
void AdjustEdges(const Object& o, bool horizontal, double side, double delta);

}  // namespace vela::veladagrelayout::internal
