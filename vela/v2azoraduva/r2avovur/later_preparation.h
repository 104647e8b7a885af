#pragma once
// Preparation entry points of the layers that are not built yet: images,
// text runs, pattern paints, fonts, raster decoding and retained vector
// assets. Preflight calls them at the points where those layers plug in;
// each refuses its input with an error naming what is missing, before any
// pixel is drawn.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {

struct PreparedFont;  // a parsed font face with its outline and shaping views

// A pattern paint and its shared tile.
base::Result<PreparedPaintPtr> PreparePatternPaint(Preflight& preflight,
                                                   const velaodara::PatternPaint& paint,
                                                   int64_t import_depth, const velaodara::Box& box,
                                                   const Matrix& m);
// Checks every retained vector asset (cycles, import depth, geometry), in
// the order of the sorted IDs.
base::Result<void> ValidateRetainedVectorAssets(Preflight& preflight,
                                                const std::vector<velaodara::AssetID>& sorted_ids);

}  // namespace vela::r2avovur
