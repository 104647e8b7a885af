#pragma once
// The drawing scratch of one render: the one rasteriser shared by every
// fill and stroke, the offscreen byte budget and the scanline work budget.
// It belongs to one render on one thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/r2avovur/internal/scanline/rasterizer.h"
#include "vela/v2azoraduva/r2avovur/offscreen_budget.h"

namespace vela::r2avovur {

struct PreparedPatternTile;

// Work units a render may spend when no plan has set the budget.
constexpr int64_t kDefaultScanlineWork = 4000000000;

struct RasterScratch {
  // Region mode: layers shrink to what a band needs and shapes rasterise
  // relative to their reference bounds. The render entry leaves it false.
  bool region_filters = false;
  std::unique_ptr<scanline::Rasterizer> rasterizer;  // made on first Reset
  int rasterizer_edges = 0;                          // planned edge capacity
  bool rasterizer_bounded = false;  // a new rasteriser is limited to rasterizer_edges
  OffscreenBudget offscreen;
  std::vector<PreparedPatternTile*> pattern_tiles;  // rendered tiles, alive until frame end
  int64_t pattern_bytes = 0;                        // reserved in `offscreen`
  scanline::WorkBudget scanline_work{0};
  bool scanline_work_set = false;

  // The rasteriser, reset to the rectangle's size.
  scanline::Rasterizer& Reset(const PixelRect& rect);
  // The scratch's scanline budget, started at kDefaultScanlineWork when unset.
  scanline::WorkBudget& WorkBudget();
  // Drops every rendered tile image and its reservation.
  void ReleasePatternTiles();
};

}  // namespace vela::r2avovur
