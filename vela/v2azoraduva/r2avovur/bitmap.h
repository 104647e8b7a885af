#pragma once
// Integer pixel rectangles and the 8-bit bitmaps of the raster core: the
// canvas, offscreen layers and pattern tiles are premultiplied RGBA, masks
// are alpha. Rows are stored top to bottom, each exactly bytes-per-pixel x
// width long.
#include <cstdint>
#include <vector>

#include "vela/v2azoraduva/r2avovur/internal/scanline/rasterizer.h"

namespace vela::r2avovur {

struct PixelPoint {
  int64_t x = 0, y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// Min inclusive, max exclusive; empty when min >= max on either axis. Device
// pixel (x, y) covers [x, x + 1) x [y, y + 1), y growing downward.
struct PixelRect {
  PixelPoint min, max;
  bool operator==(const PixelRect&) const = default;
  bool Empty() const { return min.x >= max.x || min.y >= max.y; }
  int64_t Width() const { return max.x - min.x; }
  int64_t Height() const { return max.y - min.y; }
  // The overlap; the zero rectangle when there is none.
  PixelRect Intersect(const PixelRect& o) const;
  bool Overlaps(const PixelRect& o) const { return !Intersect(o).Empty(); }
};

struct RgbaBitmap {
  std::vector<uint8_t> pix;
  int64_t stride = 0;
  PixelRect rect;
  scanline::RgbaPixels Pixels() { return {pix.data(), stride}; }
};

struct AlphaBitmap {
  std::vector<uint8_t> pix;
  int64_t stride = 0;
  PixelRect rect;
};

// A zeroed bitmap over `rect` (ordered corners).
RgbaBitmap NewRgbaBitmap(const PixelRect& rect);
AlphaBitmap NewAlphaBitmap(const PixelRect& rect);

}  // namespace vela::r2avovur
