// Layer compositing: integer source-over for normal blending, the five
// separable scene blend modes in double precision, and soft light in linear
// light for colour glyphs. The opaque fast forms give the same bytes as the
// general forms (the tests compare them on random layers).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/effects.h"

namespace vela::r2avovur {
namespace {

base::Result<void> CompositePoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Rounds to the nearest integer: 1 * 128 gives 255 / 255 = 1, while 1 * 127 gives 254 / 255 = 0.
// Multiplying by 255 returns the other factor unchanged, on which the copying fast forms rely.
inline uint32_t CompositeMul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

inline uint8_t CompositeClampRound(double v) {
  double r = std::round(v);  // halves away from zero
  // Written as a negation so that NaN also gives 0; converting NaN to an integer would be
  // undefined.
  if (!(r > 0)) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

// Visits the overlap of the two views row by row, with the polls of every
// compositing path; `row` gets target and layer row pointers and the width.
template <typename RowFn>
base::Result<void> CompositeRows(const base::Context& ctx, const LayerView& target,
                                 const LayerView& layer, RowFn&& row) {
  PixelRect area = target.rect.Intersect(layer.rect);
  // Returning here means that the row callbacks can rely on a width of at least one pixel.
  if (area.Empty()) return base::Ok();
  int64_t width = area.Width();
  for (int64_t y = area.min.y; y < area.max.y; y++) {
    // Counted from the top of the overlap, so the first row polls wherever the overlap lies.
    if ((y - area.min.y) % 32 == 0) TRY(CompositePoll(ctx));
    TRY(row(target.At(area.min.x, y), layer.At(area.min.x, y), width));
  }
  // Reports a cancellation that came after the last poll in the loop.
  return CompositePoll(ctx);
}

// Source-over on premultiplied bytes, so the colour is scaled by o and not by alpha again. At o
// 255, red 128 with alpha 128 over opaque blue 255 gives a 128 and inv 127, hence red 128, blue
// 127 and alpha 255. The minimum stops a wrap when a colour byte is larger than its alpha.
inline void OverPixel(uint8_t* d, const uint8_t* s, uint32_t o) {
  uint32_t a = CompositeMul255(o, s[3]);
  if (a == 0) return;
  uint32_t inv = 255 - a;
  for (int c = 0; c < 3; c++) {
    d[c] = static_cast<uint8_t>(
        std::min<uint32_t>(255, CompositeMul255(o, s[c]) + CompositeMul255(d[c], inv)));
  }
  d[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + CompositeMul255(d[3], inv)));
}

base::Result<void> OverPixels(const base::Context& ctx, uint8_t* d, const uint8_t* s, int64_t from,
                              int64_t to, uint32_t o) {
  for (int64_t i = from; i < to; i++) {
    // Counting from the row start and not from the first pixel handled here keeps the polls evenly
    // spaced after a fast prefix.
    if (i > 0 && i % 4096 == 0) TRY(CompositePoll(ctx));
    OverPixel(d + 4 * i, s + 4 * i, o);
  }
  return base::Ok();
}

// Blends straight colours but stores premultiplied ones. The blended colour is weighted by the
// overlap of the two alphas, and each side contributes its own colour where the other is absent.
// In mode 1 two opaque bytes of 128 give 64.25, stored as 64.
void BlendPixel(uint8_t* d, const uint8_t* s, uint8_t mode, double op) {
  double as = s[3] / 255.0 * op;
  // Also guarantees that s[3] is not zero in the division below.
  if (as == 0) return;
  double ab = d[3] / 255.0;
  uint8_t alpha = CompositeClampRound(((1 - as) * ab + as) * 255);
  for (int c = 0; c < 3; c++) {
    double cs = static_cast<double>(s[c]) / s[3];
    double cb = d[3] == 0 ? 0 : static_cast<double>(d[c]) / d[3];
    double value = as * ab * BlendComponent(mode, cb, cs) + s[c] / 255.0 * op * (1 - ab) +
                   d[c] / 255.0 * (1 - as);
    // Capping at alpha keeps the pixel validly premultiplied. The new alpha is stored after the
    // loop, because each channel still divides by the old one.
    d[c] = std::min(alpha, CompositeClampRound(value * 255));
  }
  d[3] = alpha;
}

base::Result<void> BlendPixels(const base::Context& ctx, uint8_t* d, const uint8_t* s, int64_t from,
                               int64_t to, uint8_t mode, double op) {
  for (int64_t i = from; i < to; i++) {
    if (i > 0 && i % 4096 == 0) TRY(CompositePoll(ctx));
    BlendPixel(d + 4 * i, s + 4 * i, mode, op);
  }
  return base::Ok();
}

// The integer blend of two opaque colour bytes (layer s, target d).
inline uint8_t OpaqueBlendByte(uint8_t mode, uint32_t s, uint32_t d) {
  switch (mode) {
    case 1:
      return static_cast<uint8_t>(CompositeMul255(s, d));
    case 2:
      return static_cast<uint8_t>(std::min(s, d));
    case 3:
      // This test comes before the one for s, so 255 over a zero layer byte stays 255. Together
      // the two tests keep the division away from zero. For s and d both 204 the result is 1 - 0.2
      // / 0.8 = 0.75, or byte 191.
      if (d == 255) return 255;
      if (s == 0) return 0;
      return CompositeClampRound((1 - std::min(1.0, (1 - d / 255.0) / (s / 255.0))) * 255);
    case 4:
      // The doubled product is rounded once: s 1 and d 64 give 255 / 255 = 1, whereas doubling a
      // rounded product would give 0. The limit of 128 matches cb <= 0.5, as 127 / 255 is just
      // below a half.
      if (d < 128) return static_cast<uint8_t>((2 * s * d + 127) / 255);
      return static_cast<uint8_t>(255 - (2 * (255 - s) * (255 - d) + 127) / 255);
    default:
      return static_cast<uint8_t>(std::max(s, d));
  }
}

// A cheap hint from a single pixel for choosing a fast form. Those forms test the alpha of the
// pixels they shortcut, so a misleading corner costs time and not correctness.
bool TopLeftOpaque(const LayerView& target, const LayerView& layer) {
  PixelRect area = target.rect.Intersect(layer.rect);
  if (area.Empty()) return false;
  return target.At(area.min.x, area.min.y)[3] == 255 && layer.At(area.min.x, area.min.y)[3] == 255;
}

}  // namespace

// Shares the pixels and keeps the parent's stride, so r must lie within the parent's rect.
LayerView LayerView::Sub(const PixelRect& r) const { return {At(r.min.x, r.min.y), stride, r}; }

LayerView ViewOf(RgbaBitmap& bitmap) { return {bitmap.pix.data(), bitmap.stride, bitmap.rect}; }

// Opacity 0.5 gives 127.5 and so 128; 0.001 gives 0, and 0.999 already gives 255.
uint8_t OpacityByte(double opacity) { return CompositeClampRound(opacity * 255); }

double BlendComponent(uint8_t mode, double cb, double cs) {
  switch (mode) {
    case 1:
      return cb * cs;
    case 2:
      return std::min(cb, cs);
    case 3:
      // The order decides the corner case: a full backdrop stays 1 even under a zero source, and
      // the second test prevents a division by zero.
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.0, (1 - cb) / cs);
    case 4:
      if (cb <= 0.5) return 2 * cb * cs;
      return 1 - 2 * (1 - cb) * (1 - cs);
    case 5:
      return std::max(cb, cs);
    case kBlendSoftLight: {
      // A source of 0.5 leaves the backdrop unchanged in either branch, so they join without a
      // step.
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The polynomial and the square root both give 0.5 at cb = 0.25, so the curve is continuous
      // there.
      double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (d - cb) * (2 * cs - 1);
    }
    default:
      // Returning the source colour reduces the formula in BlendPixel to plain source-over.
      return cs;
  }
}

base::Result<void> CompositeLayer(const base::Context& ctx, const LayerView& target,
                                  const LayerView& layer, uint8_t mode, double opacity) {
  uint8_t o = OpacityByte(opacity);
  if (mode == 0) {
    // Opacity bytes 0 and 255 go to CompositeLayerOver, which has its own shortcuts for them.
    if (o > 0 && o < 255 && TopLeftOpaque(target, layer))
      return CompositeLayerOverOpaquePartialPrefix(ctx, target, layer, o);
    return CompositeLayerOver(ctx, target, layer, opacity);
  }
  if (mode >= 1 && mode <= 5) {
    // The prefix form takes no opacity, so it may be chosen at opacity byte 255 and not below.
    if (opacity != 0 && o == 255 && TopLeftOpaque(target, layer))
      return CompositeBlendLayerOpaquePrefix(ctx, target, layer, mode);
    return CompositeBlendLayer(ctx, target, layer, mode, opacity);
  }
  if (mode == kBlendSoftLight) return CompositeSoftLightLayer(ctx, target, layer, opacity);
  return base::Errorf("r2avovur: invalid or unsupported blend mode %d", static_cast<int>(mode));
}

base::Result<void> CompositeLayerOverGeneral(const base::Context& ctx, const LayerView& target,
                                             const LayerView& layer, uint8_t o) {
  if (o == 0) return base::Ok();
  return CompositeRows(ctx, target, layer,
                       [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
                         return OverPixels(ctx, d, s, 0, w, o);
                       });
}

base::Result<void> CompositeLayerOver(const base::Context& ctx, const LayerView& target,
                                      const LayerView& layer, double opacity) {
  uint8_t o = OpacityByte(opacity);
  if (opacity == 0 || o == 0) return base::Ok();
  if (o != 255) return CompositeLayerOverGeneral(ctx, target, layer, o);
  // Full opacity: transparent runs are skipped and opaque runs copied.
  return CompositeRows(
      ctx, target, layer, [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
        // Small chunks pay off when whole runs can be skipped or copied; a row that starts half
        // transparent gets large ones. Both sizes divide 4096, so the poll test below works for
        // either.
        int64_t chunk = (s[3] == 0 || s[3] == 255) ? 64 : 4096;
        for (int64_t start = 0; start < w; start += chunk) {
          if (start > 0 && start % 4096 == 0) TRY(CompositePoll(ctx));
          int64_t end = std::min(w, start + chunk);
          int64_t i = start;
          uint8_t first = s[4 * start + 3];
          // Comparing the first and last alpha rules out many mixed chunks before the full scan. A
          // shorter chunk at the row's end goes straight to the pixel loop.
          if (end - start == 64 && (first == 0 || first == 255) && s[4 * (end - 1) + 3] == first) {
            int64_t k = start;
            while (k < end && s[4 * k + 3] == first) k++;
            if (k == end) {
              // The fixed length relies on the test above for exactly 64 pixels. The two views
              // must not share memory.
              if (first == 255) std::memcpy(d + 4 * start, s + 4 * start, 4 * 64);
              continue;
            }
            // In a mixed chunk the leading run is still used: transparent pixels are passed over
            // and an opaque run of at least 8 is copied at once. A shorter opaque run leaves i at
            // the start for the loop below.
            if (first == 0) {
              i = k;
            } else if (k - start > 7) {
              std::memcpy(d + 4 * start, s + 4 * start, static_cast<size_t>(4 * (k - start)));
              i = k;
            }
          }
          for (; i < end; i++) {
            const uint8_t* sp = s + 4 * i;
            uint8_t* dp = d + 4 * i;
            if (sp[3] == 0) continue;
            // Same bytes as OverPixel, since inv would be 0 and multiplying by 255 changes
            // nothing.
            if (sp[3] == 255) {
              std::memcpy(dp, sp, 4);
              continue;
            }
            OverPixel(dp, sp, 255);
          }
        }
        return base::Ok();
      });
}

base::Result<void> CompositeLayerOverOpaquePartialPrefix(const base::Context& ctx,
                                                         const LayerView& target,
                                                         const LayerView& layer, uint8_t o) {
  if (o == 0) return base::Ok();
  // For an opaque layer pixel the scaled alpha is o itself, so one inverse serves the whole
  // prefix. With o 128, layer 200 and target 100 the sum is 100 + 50 = 150.
  uint32_t inv = 255 - o;
  return CompositeRows(
      ctx, target, layer, [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
        int64_t i = 0;
        for (; i < w && s[4 * i + 3] == 255 && d[4 * i + 3] == 255; i++) {
          if (i > 0 && i % 4096 == 0) TRY(CompositePoll(ctx));
          uint8_t* dp = d + 4 * i;
          const uint8_t* sp = s + 4 * i;
          for (int c = 0; c < 3; c++) {
            dp[c] = static_cast<uint8_t>(
                std::min<uint32_t>(255, CompositeMul255(o, sp[c]) + CompositeMul255(dp[c], inv)));
          }
          dp[3] = 255;
        }
        // The first pixel that is not opaque on both sides ends the shortcut for the rest of the
        // row.
        return OverPixels(ctx, d, s, i, w, o);
      });
}

base::Result<void> CompositeBlendLayer(const base::Context& ctx, const LayerView& target,
                                       const LayerView& layer, uint8_t mode, double opacity) {
  if (opacity == 0) return base::Ok();
  // Opacity is rounded to a byte first, as in normal blending: 0.5 becomes 128 / 255, about 0.502.
  double op = OpacityByte(opacity) / 255.0;
  return CompositeRows(ctx, target, layer,
                       [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
                         return BlendPixels(ctx, d, s, 0, w, mode, op);
                       });
}

base::Result<void> CompositeBlendLayerOpaquePrefix(const base::Context& ctx,
                                                   const LayerView& target, const LayerView& layer,
                                                   uint8_t mode) {
  return CompositeRows(ctx, target, layer,
                       [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
                         int64_t i = 0;
                         while (i < w && s[4 * i + 3] == 0) i++;
                         // A row that starts with transparent pixels skips them and takes the
                         // general form for the rest; the integer loop runs for rows that are
                         // opaque from their first pixel.
                         if (i == 0) {
                           for (; i < w && s[4 * i + 3] == 255 && d[4 * i + 3] == 255; i++) {
                             if (i > 0 && i % 4096 == 0) TRY(CompositePoll(ctx));
                             uint8_t* dp = d + 4 * i;
                             const uint8_t* sp = s + 4 * i;
                             for (int c = 0; c < 3; c++)
                               dp[c] = OpaqueBlendByte(mode, sp[c], dp[c]);
                             dp[3] = 255;
                           }
                         }
                         return BlendPixels(ctx, d, s, i, w, mode, 1.0);
                       });
}

base::Result<void> CompositeSoftLightLayer(const base::Context& ctx, const LayerView& target,
                                           const LayerView& layer, double opacity) {
  if (opacity == 0) return base::Ok();
  double op = OpacityByte(opacity) / 255.0;
  const std::array<double, 256>& table = SrgbLinearTable();
  return CompositeRows(
      ctx, target, layer, [&](uint8_t* d, const uint8_t* s, int64_t w) -> base::Result<void> {
        int64_t i = 0;
        while (i < w && s[4 * i + 3] == 0) i++;
        for (; i < w; i++) {
          if (i > 0 && i % 4096 == 0) TRY(CompositePoll(ctx));
          uint8_t* dp = d + 4 * i;
          const uint8_t* sp = s + 4 * i;
          double as = sp[3] / 255.0 * op;
          if (as == 0) continue;
          double ab = dp[3] / 255.0;
          double ao = (1 - as) * ab + as;
          uint8_t alpha = CompositeClampRound(ao * 255);
          for (int c = 0; c < 3; c++) {
            // The table is indexed by bytes, which are straight colours at full alpha alone. Other
            // pixels are divided by their alpha first, which is not zero after the test above.
            double cs =
                sp[3] == 255 ? table[sp[c]] : SrgbToLinear(static_cast<double>(sp[c]) / sp[3]);
            // Stays 0 for a fully transparent target, where ab is 0 and cancels each term that
            // uses it.
            double cb = 0;
            if (dp[3] == 255) {
              cb = table[dp[c]];
            } else if (dp[3] != 0) {
              cb = SrgbToLinear(static_cast<double>(dp[c]) / dp[3]);
            }
            double value = 0;
            if (ao > 0) {
              // The weighted sum is premultiplied linear light. The sRGB curve applies to straight
              // colour, so the sum is divided by ao before encoding and multiplied by it again
              // when stored.
              value = LinearToSrgb((BlendComponent(kBlendSoftLight, cb, cs) * as * ab +
                                    cs * as * (1 - ab) + cb * ab * (1 - as)) /
                                   ao);
            }
            dp[c] = std::min(alpha, CompositeClampRound(value * ao * 255));
          }
          dp[3] = alpha;
        }
        return base::Ok();
      });
}

}  // namespace vela::r2avovur
