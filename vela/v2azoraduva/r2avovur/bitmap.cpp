/*
 * Intersects pixel rectangles and allocates zeroed bitmaps with tightly packed rows; an empty
 * rectangle gives a bitmap without pixels and with stride 0.
 */
#include "vela/v2azoraduva/r2avovur/bitmap.h"

#include <algorithm>

namespace vela::r2avovur {

PixelRect PixelRect::Intersect(const PixelRect& o) const {
  PixelRect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
              {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  // Disjoint inputs would leave crossed corners, so every empty result becomes the same zero
  // rectangle.
  if (r.Empty()) return {};
  return r;
}

RgbaBitmap NewRgbaBitmap(const PixelRect& rect) {
  RgbaBitmap b;
  b.rect = rect;
  if (!rect.Empty()) {
    b.stride = 4 * rect.Width();
    b.pix.assign(static_cast<size_t>(b.stride * rect.Height()), 0);
  }
  return b;
}

AlphaBitmap NewAlphaBitmap(const PixelRect& rect) {
  AlphaBitmap b;
  b.rect = rect;
  if (!rect.Empty()) {
    b.stride = rect.Width();
    b.pix.assign(static_cast<size_t>(b.stride * rect.Height()), 0);
  }
  return b;
}

}  // namespace vela::r2avovur
