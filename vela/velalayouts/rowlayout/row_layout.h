#pragma once
// A small layout of our own for tests, fuzzing and benchmarks of the
// dispatcher and the exporter: every container's children stand in a row
// inside it, the top-level objects in a row, and edges run straight between
// box centres (a loop on the right for an edge to itself), traced to the
// shapes' borders. A traced route never repeats a point; one that would
// collapse to a single point keeps the untraced centres.
//
//   TRY(velalayouts::LayoutNested(ctx, g, info, rowlayout::Layout,
//                                 velalayouts::DefaultRouter));
#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/velagraph/graph.h"

namespace vela::rowlayout {

inline constexpr double kGap = 40;      // between neighbours in a row
inline constexpr double kPadding = 20;  // inside a container

base::Error Layout(const base::Context& ctx, velagraph::Graph& g);

}  // namespace vela::rowlayout
