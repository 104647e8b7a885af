/*
 * Creates the shared rasteriser and the scanline budget on first use and returns the same ones
 * afterwards, so work spent by one shape counts against the next, and drops the tile images
 * together with their reservation.
 */
#include "vela/v2azoraduva/r2avovur/scratch.h"

#include "vela/v2azoraduva/r2avovur/later_parts.h"

namespace vela::r2avovur {

scanline::Rasterizer& RasterScratch::Reset(const PixelRect& rect) {
  int width = static_cast<int>(rect.Width()), height = static_cast<int>(rect.Height());
  if (rasterizer) {
    rasterizer->Reset(width, height);
    return *rasterizer;
  }
  rasterizer = std::make_unique<scanline::Rasterizer>(scanline::Rasterizer::New(width, height));
  // Applied only on creation, so the edge limit must be set before the first Reset.
  if (rasterizer_bounded) rasterizer->ReserveEdges(std::max(0, rasterizer_edges));
  return *rasterizer;
}

scanline::WorkBudget& RasterScratch::WorkBudget() {
  if (!scanline_work_set) {
    scanline_work = scanline::WorkBudget(kDefaultScanlineWork);
    scanline_work_set = true;
  }
  return scanline_work;
}

void RasterScratch::ReleasePatternTiles() {
  for (PreparedPatternTile* tile : pattern_tiles) tile->image.reset();
  pattern_tiles.clear();
  pattern_tiles.shrink_to_fit();
  offscreen.ReleaseBytes(pattern_bytes);
  // Zeroed so that a second call releases nothing.
  pattern_bytes = 0;
}

}  // namespace vela::r2avovur
