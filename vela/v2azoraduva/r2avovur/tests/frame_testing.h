#pragma once
// What the renderer's tests share when they compare frames with another
// renderer's: pixel access, the difference of two pixels, and edge pixels
// (where two anti-aliasers may differ).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur::frame_testing {

// The RGBA bytes of a pixel.
inline const uint8_t* PixelBytes(const Frame& f, int x, int y) {
  return f.pixels.pix.data() + static_cast<size_t>(y) * f.pixels.stride + 4 * x;
}

// The largest difference of one channel of two RGBA pixels.
inline int PixelDiff(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 4; c++) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

// A pixel on an edge of `f`: some pixel of its 3x3 neighbourhood differs.
inline bool OnEdge(const Frame& f, int x, int y) {
  for (int dy = -1; dy <= 1; dy++) {
    for (int dx = -1; dx <= 1; dx++) {
      int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= f.Width() || ny >= f.Height()) continue;
      if (PixelDiff(PixelBytes(f, x, y), PixelBytes(f, nx, ny)) != 0) return true;
    }
  }
  return false;
}

}  // namespace vela::r2avovur::frame_testing
