// Drawing a prepared raster image source-over onto a premultiplied canvas:
// a pixel-for-pixel path per pixel format when one bitmap pixel lands on one
// device pixel, and 4x4 sub-samples with one bilinear read otherwise.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/image_primitive.h"

namespace vela::r2avovur {
namespace {

using Rgba16 = RasterSampleQuad::Rgba;

// Pixels between two polls of the context within a row.
constexpr int64_t kImageRun = 256;
// 2^47: the largest whole-number offset the native path accepts.
constexpr double kNativeOffsetLimit = 140737488355328.0;

// Wraps the context's error as a result so that callers can leave through TRY.
base::Result<void> ImagePoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Rounds 16 bits to the nearest 8-bit value and undoes the widening by 257 exactly: 32896 gives
// 128 and 65535 gives 255. Values up to 128 round to 0.
uint32_t To8(uint32_t v) { return (v + 128) / 257; }

// Source-over for premultiplied 8-bit colour. Clamping each channel to a keeps the sum within 255
// even if the source has a colour above its alpha. With r = 100, a = 128 over 200, the canvas
// keeps (200 * 127 + 127) / 255 = 100 and the result is 200.
inline void CompositeRGBA8(uint8_t* dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  uint32_t inv = 255 - a;
  dst[0] = static_cast<uint8_t>(std::min(r, a) + (dst[0] * inv + 127) / 255);
  dst[1] = static_cast<uint8_t>(std::min(g, a) + (dst[1] * inv + 127) / 255);
  dst[2] = static_cast<uint8_t>(std::min(b, a) + (dst[2] * inv + 127) / 255);
  dst[3] = static_cast<uint8_t>(a + (dst[3] * inv + 127) / 255);
}

// Narrows the colour to 8 bits before blending, so the rounding happens on the source and not on
// the blended sum.
inline void CompositeRGBA64(uint8_t* dst, const Rgba16& c) {
  uint32_t r = To8(c[0]), g = To8(c[1]), b = To8(c[2]);
  if (c[3] == 65535) {
    dst[0] = static_cast<uint8_t>(r);
    dst[1] = static_cast<uint8_t>(g);
    dst[2] = static_cast<uint8_t>(b);
    dst[3] = 255;
    return;
  }
  uint32_t a8 = To8(c[3]);
  // A 16-bit alpha of 128 or less rounds to nothing, and the canvas pixel stays as it is.
  if (a8 == 0) return;
  uint32_t inv = 255 - a8;
  dst[0] =
      static_cast<uint8_t>(std::min<uint32_t>(255, (dst[0] * inv + 127) / 255 + std::min(a8, r)));
  dst[1] =
      static_cast<uint8_t>(std::min<uint32_t>(255, (dst[1] * inv + 127) / 255 + std::min(a8, g)));
  dst[2] =
      static_cast<uint8_t>(std::min<uint32_t>(255, (dst[2] * inv + 127) / 255 + std::min(a8, b)));
  dst[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a8 + (dst[3] * inv + 127) / 255));
}

// The canvas may begin away from the origin: with rect.min (10,5) and stride 256, pixel (12,6) is
// at 256 + 8 = 264. There is no range check, so callers pass only positions inside canvas.rect,
// which the intersection in DrawPreparedImage provides.
uint8_t* CanvasPixel(RgbaBitmap& canvas, int64_t x, int64_t y) {
  return canvas.pix.data() + (y - canvas.rect.min.y) * canvas.stride + (x - canvas.rect.min.x) * 4;
}

// Copies the opaque 8-bit pixels from i on (pixel i is opaque) and returns
// the index past them. One pass: groups of four pixels are tested and
// stored together while all four are opaque.
int64_t CopyOpaqueRun(uint8_t* dst, const uint8_t* src, int64_t i, int64_t n) {
#if defined(__x86_64__)
  // On little-endian x86 the top byte of each 32-bit lane is the pixel's fourth byte, its alpha.
  const __m128i alphas = _mm_set1_epi32(static_cast<int>(0xff000000u));
  auto opaque = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphas), alphas)) == 0xffff;
  };
  while (i + 8 <= n) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4 + 16));
    // A byte of the AND is 255 only if it is 255 in both inputs, so one test covers eight pixels.
    if (!opaque(_mm_and_si128(v0, v1))) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4 + 16), v1);
    i += 8;
  }
  // Takes a last group of four when fewer than eight pixels remain or when the group of eight
  // failed.
  while (i + 4 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    if (!opaque(v)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), v);
    i += 4;
  }
#endif
  // Finishes the run pixel by pixel. As pixel i is opaque on entry, the function advances by at
  // least one, which the loop in CompositeNative8 needs to terminate.
  while (i < n && src[i * 4 + 3] == 255) {
    std::memcpy(dst + i * 4, src + i * 4, 4);
    i++;
  }
  return i;
}

// Walks R in rows and runs of up to 256 pixels, polling before each; `run`
// gets the canvas pixel, the bitmap position of the run's first pixel and
// its length.
template <typename Run>
base::Result<void> NativeRows(const base::Context& ctx, RgbaBitmap& canvas, const PixelRect& r,
                              const PreparedRasterAsset& asset, int64_t ox, int64_t oy, Run run) {
  for (int64_t y = r.min.y; y < r.max.y; y++) {
    TRY(ImagePoll(ctx));
    // Device row oy shows the bitmap's first row: with oy = 10 and bounds.min.y = 0, row 12 reads
    // bitmap row 2. Columns work the same way with ox.
    int64_t by = asset.bounds.min.y + y - oy;
    for (int64_t x = r.min.x; x < r.max.x; x += kImageRun) {
      TRY(ImagePoll(ctx));
      // The last run may be shorter: a width of 600 is handled as 256, 256 and 88.
      int64_t n = std::min(kImageRun, r.max.x - x);
      run(CanvasPixel(canvas, x, y), asset.bounds.min.x + x - ox, by, n);
    }
  }
  // Reports a cancellation that arrived during the last run, which would otherwise look like a
  // completed draw.
  return ImagePoll(ctx);
}

// One run of 8-bit pixels onto the canvas, premultiplied or (`kStraight`)
// not.
template <bool kStraight>
void CompositeNative8(uint8_t* dst, const uint8_t* src, int64_t n) {
  int64_t i = 0;
  while (i < n) {
    uint32_t a = src[i * 4 + 3];
    // At full alpha, straight and premultiplied bytes are the same, so both variants can copy the
    // run unchanged.
    if (a == 255) {
      i = CopyOpaqueRun(dst, src, i, n);
      continue;
    }
    if (a != 0) {
      const uint8_t* s = src + i * 4;
      if constexpr (kStraight) {
        // Premultiplies in 8 bits with rounding before blending: 200 at alpha 128 gives (25600 +
        // 127) / 255 = 100.
        CompositeRGBA8(dst + i * 4, (s[0] * a + 127) / 255, (s[1] * a + 127) / 255,
                       (s[2] * a + 127) / 255, a);
      } else {
        CompositeRGBA8(dst + i * 4, s[0], s[1], s[2], a);
      }
    }
    i++;
  }
}

// Reads the high byte first: bytes 0x12, 0x34 give 0x1234.
uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Replaces the canvas pixel without reading it, which equals source-over when the source is fully
// opaque.
void WriteOpaque(uint8_t* dst, uint32_t r, uint32_t g, uint32_t b) {
  dst[0] = static_cast<uint8_t>(r);
  dst[1] = static_cast<uint8_t>(g);
  dst[2] = static_cast<uint8_t>(b);
  dst[3] = 255;
}

// The native loop of a one-plane format: `pixel` composites the source
// bytes at `src` onto `dst`.
template <size_t kBytes, typename Pixel>
base::Result<void> NativePixels(const base::Context& ctx, RgbaBitmap& canvas,
                                const PreparedRasterAsset& asset, const PixelRect& r, int64_t ox,
                                int64_t oy, Pixel pixel) {
  const rasterimage::Bitmap& bm = asset.image.Source();
  const uint8_t* pix = bm.Pixels().data();
  return NativeRows(ctx, canvas, r, asset, ox, oy,
                    [&](uint8_t* dst, int64_t bx, int64_t by, int64_t n) {
                      // The offset is looked up once per run, then src advances by kBytes per
                      // pixel, so kBytes must equal the format's pixel size.
                      const uint8_t* src = pix + bm.PixOffset(bx, by);
                      for (int64_t i = 0; i < n; i++) pixel(dst + i * 4, src + i * kBytes);
                    });
}

// The Y'CbCr loop: `pixel` gets the canvas pixel, the colour and the
// bitmap position.
template <typename Pixel>
base::Result<void> NativeYCbCr(const base::Context& ctx, RgbaBitmap& canvas,
                               const PreparedRasterAsset& asset, const PixelRect& r, int64_t ox,
                               int64_t oy, Pixel pixel) {
  const rasterimage::Bitmap& bm = asset.image.Source();
  const uint8_t* pix = bm.Pixels().data();
  // Without subsampling each pixel has its own chroma sample, so the loop can use i directly and
  // skip the offset lookup.
  const bool full = bm.Subsampling() == rasterimage::ChromaSubsampling::k444;
  return NativeRows(
      ctx, canvas, r, asset, ox, oy, [&](uint8_t* dst, int64_t bx, int64_t by, int64_t n) {
        const uint8_t* luma = pix + bm.PixOffset(bx, by);
        const uint8_t* cb = pix + bm.CbOffset(bx, by);
        const uint8_t* cr = pix + bm.CrOffset(bx, by);
        for (int64_t i = 0; i < n; i++) {
          // The chroma index is counted from the run's first sample. With chroma halved
          // horizontally, a run starting at x = 5 uses indices 0, 1, 1, 2, because pixel 5 is the
          // second of its pair. The same index serves both chroma planes.
          size_t k = full ? static_cast<size_t>(i) : bm.CbOffset(bx + i, by) - bm.CbOffset(bx, by);
          pixel(dst + i * 4, rasterimage::YCbCrToRGBA64(luma[i], cb[k], cr[k]), bx + i, by);
        }
      });
}

// 8-bit RGBA pixels, premultiplied or (`kStraight`) not.
template <bool kStraight>
base::Result<void> DrawNativeSize8(const base::Context& ctx, RgbaBitmap& canvas,
                                   const PreparedRasterAsset& asset, const PixelRect& r, int64_t ox,
                                   int64_t oy) {
  const rasterimage::Bitmap& bm = asset.image.Source();
  return NativeRows(
      ctx, canvas, r, asset, ox, oy, [&](uint8_t* dst, int64_t bx, int64_t by, int64_t n) {
        CompositeNative8<kStraight>(dst, bm.Pixels().data() + bm.PixOffset(bx, by), n);
      });
}

// The format carries no alpha, so each pixel overwrites the canvas.
base::Result<void> DrawNativeSizeYCbCr(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PreparedRasterAsset& asset, const PixelRect& r,
                                       int64_t ox, int64_t oy) {
  return NativeYCbCr(ctx, canvas, asset, r, ox, oy,
                     [](uint8_t* dst, const Rgba16& c, int64_t, int64_t) {
                       WriteOpaque(dst, To8(c[0]), To8(c[1]), To8(c[2]));
                     });
}

base::Result<void> DrawNativeSizeNYCbCrA(const base::Context& ctx, RgbaBitmap& canvas,
                                         const PreparedRasterAsset& asset, const PixelRect& r,
                                         int64_t ox, int64_t oy) {
  const rasterimage::Bitmap& bm = asset.image.Source();
  const uint8_t* pix = bm.Pixels().data();
  return NativeYCbCr(
      ctx, canvas, asset, r, ox, oy, [&](uint8_t* dst, const Rgba16& c, int64_t x, int64_t y) {
        // Alpha comes from its own plane and the converted colour is still straight, so it is
        // premultiplied below. Even 65535 * 65535 fits in an unsigned 32-bit product.
        uint32_t a = pix[bm.AlphaOffset(x, y)] * 257u;
        if (a == 0) return;
        CompositeRGBA64(dst, {c[0] * a / 65535, c[1] * a / 65535, c[2] * a / 65535, a});
      });
}

base::Result<void> DrawNativeSizePaletted(const base::Context& ctx, RgbaBitmap& canvas,
                                          const PreparedRasterAsset& asset, const PixelRect& r,
                                          int64_t ox, int64_t oy) {
  // Each palette entry's generic 16-bit value, once; an index past the
  // palette reads as transparent.
  const rasterimage::Bitmap& bm = asset.image.Source();
  // Sized for every value of an index byte and zero-filled, so the lookup needs no range test.
  std::array<Rgba16, 256> colours{};
  for (size_t i = 0; i < bm.Palette().size() && i < colours.size(); i++) {
    const auto& c = bm.Palette()[i];
    uint32_t a = c[3];
    // Uses the same widening and premultiplying arithmetic as NrgbaPixel, so equal colours come
    // out equal by either route.
    colours[i] = {c[0] * 257u * a / 255, c[1] * 257u * a / 255, c[2] * 257u * a / 255, a * 257};
  }
  return NativePixels<1>(ctx, canvas, asset, r, ox, oy, [&](uint8_t* dst, const uint8_t* s) {
    const Rgba16& c = colours[s[0]];
    if (c[3] != 0) CompositeRGBA64(dst, c);
  });
}

base::Result<void> DrawNativeSizeGray(const base::Context& ctx, RgbaBitmap& canvas,
                                      const PreparedRasterAsset& asset, const PixelRect& r,
                                      int64_t ox, int64_t oy) {
  return NativePixels<1>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    // The 8-bit value is used directly, since widening it by 257 and rounding back would return
    // the same number.
    WriteOpaque(dst, s[0], s[0], s[0]);
  });
}

base::Result<void> DrawNativeSizeGray16(const base::Context& ctx, RgbaBitmap& canvas,
                                        const PreparedRasterAsset& asset, const PixelRect& r,
                                        int64_t ox, int64_t oy) {
  return NativePixels<2>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    // Rounds instead of dropping the low byte: 0x01ff becomes 2, not 1.
    uint32_t g = To8(Load16(s));
    WriteOpaque(dst, g, g, g);
  });
}

// An alpha-only pixel is drawn as white with that alpha, whose premultiplied form has all four
// channels equal to a. The two early exits match what the blend would give, at less cost.
void CompositeWhite(uint8_t* dst, uint32_t a) {
  if (a == 0) return;
  if (a == 255) {
    WriteOpaque(dst, 255, 255, 255);
    return;
  }
  CompositeRGBA8(dst, a, a, a, a);
}

base::Result<void> DrawNativeSizeAlpha(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PreparedRasterAsset& asset, const PixelRect& r,
                                       int64_t ox, int64_t oy) {
  return NativePixels<1>(ctx, canvas, asset, r, ox, oy,
                         [](uint8_t* dst, const uint8_t* s) { CompositeWhite(dst, s[0]); });
}

base::Result<void> DrawNativeSizeAlpha16(const base::Context& ctx, RgbaBitmap& canvas,
                                         const PreparedRasterAsset& asset, const PixelRect& r,
                                         int64_t ox, int64_t oy) {
  return NativePixels<2>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    // Alpha is rounded to 8 bits first, so a value too small to reach 1 leaves the canvas alone.
    CompositeWhite(dst, To8(Load16(s)));
  });
}

base::Result<void> DrawNativeSizeRGBA64(const base::Context& ctx, RgbaBitmap& canvas,
                                        const PreparedRasterAsset& asset, const PixelRect& r,
                                        int64_t ox, int64_t oy) {
  return NativePixels<8>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    // Each pixel is four big-endian 16-bit channels, with alpha in bytes 6 and 7.
    uint32_t a = Load16(s + 6);
    if (a == 0) return;
    CompositeRGBA64(dst, {Load16(s), Load16(s + 2), Load16(s + 4), a});
  });
}

base::Result<void> DrawNativeSizeNRGBA64(const base::Context& ctx, RgbaBitmap& canvas,
                                         const PreparedRasterAsset& asset, const PixelRect& r,
                                         int64_t ox, int64_t oy) {
  return NativePixels<8>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    uint32_t a = Load16(s + 6);
    if (a == 0) return;
    // Straight channels are multiplied by alpha here because CompositeRGBA64 expects premultiplied
    // input. The products fit in unsigned 32 bits, as both factors are at most 65535.
    CompositeRGBA64(
        dst, {Load16(s) * a / 65535, Load16(s + 2) * a / 65535, Load16(s + 4) * a / 65535, a});
  });
}

base::Result<void> DrawNativeSizeCMYK(const base::Context& ctx, RgbaBitmap& canvas,
                                      const PreparedRasterAsset& asset, const PixelRect& r,
                                      int64_t ox, int64_t oy) {
  return NativePixels<4>(ctx, canvas, asset, r, ox, oy, [](uint8_t* dst, const uint8_t* s) {
    // The share of light left by the black channel, which scales each of the other inks. With no
    // black, an ink of 55 leaves 65535 - 14135 = 51400, stored as 200; with full black, w is 0 and
    // the pixel is black.
    uint32_t w = 65535 - s[3] * 257u;
    auto one = [w](uint32_t ink) { return To8((65535 - ink * 257) * w / 65535); };
    WriteOpaque(dst, one(s[0]), one(s[1]), one(s[2]));
  });
}

base::Result<void> DrawNativeSizeGeneric(const base::Context& ctx, RgbaBitmap& canvas,
                                         const PreparedRasterAsset& asset, const PixelRect& r,
                                         int64_t ox, int64_t oy) {
  return NativeRows(
      ctx, canvas, r, asset, ox, oy, [&](uint8_t* dst, int64_t bx, int64_t by, int64_t n) {
        for (int64_t i = 0; i < n; i++) {
          // Passing the same coordinate twice makes the quad sampler read a single pixel, so c00
          // is all that is needed.
          Rgba16 c = asset.sample_quad ? asset.sample_quad(asset, bx + i, bx + i, by, by).c00
                                       : asset.At(bx + i, by);
          if (c[3] == 0) continue;
          CompositeRGBA64(dst + i * 4, c);
        }
      });
}

// The end of one sampled pixel: k counted sub-samples with these sums of
// bitmap positions.
inline void FinishSampledPixel(RgbaBitmap& canvas, const PreparedRasterAsset& asset, int64_t x,
                               int64_t y, double sum_x, double sum_y, int k) {
  // Also guards the divisions by k below.
  if (k == 0) return;
  // Each counted position lies inside the bitmap, so their average does too. One read at the
  // average replaces up to sixteen.
  Rgba16 c = BilinearPremultiplied(asset, sum_x / k, sum_y / k);
  // Scales colour and alpha alike by the covered share k/16, rounded, so the result stays
  // premultiplied. With k = 4, 65535 becomes 16384; with k = 16 the value is unchanged.
  for (uint32_t& v : c) v = static_cast<uint32_t>((static_cast<uint64_t>(v) * k + 8) / 16);
  if (c[3] == 0) return;
  CompositeRGBA64(CanvasPixel(canvas, x, y), c);
}

// One row of the sampled path. Each sub-sample maps exactly as
// InverseAffine::Point does (the products of the sub-sample row are the
// same for the whole row, so they are taken once).
void SampledImageRowPlain(RgbaBitmap& canvas, const PreparedImage& image, int64_t y, int64_t x0,
                          int64_t x1) {
  const PreparedRasterAsset& asset = *image.asset;
  const double w = static_cast<double>(asset.width);
  const double h = static_cast<double>(asset.bounds.Height());
  const Box& box = image.box;
  const Box& pl = image.placement;
  const InverseAffine& inv = image.inverse;
  const double box_x1 = box.x + box.width, box_y1 = box.y + box.height;
  double cdy[4], ddy[4];
  for (int l = 0; l < 4; l++) {
    // Sub-sample centres sit at 0.125, 0.375, 0.625 and 0.875 of the pixel.
    double dy = (static_cast<double>(y) + (l + 0.5) * 0.25) - inv.f;
    cdy[l] = inv.c * dy;
    ddy[l] = inv.d * dy;
  }
  for (int64_t x = x0; x < x1; x++) {
    double dx[4];
    for (int m = 0; m < 4; m++) dx[m] = (static_cast<double>(x) + (m + 0.5) * 0.25) - inv.e;
    double sum_x = 0, sum_y = 0;
    int k = 0;
    for (int l = 0; l < 4; l++) {
      for (int m = 0; m < 4; m++) {
        // The fused multiply-add rounds once. A separate multiply and add could differ in the last
        // bit and move a sample across the box edge.
        double u = std::fma(inv.a, dx[m], cdy[l]);
        double v = std::fma(inv.b, dx[m], ddy[l]);
        // Left and top edges count, right and bottom do not, so boxes sharing an edge do not both
        // claim a sample that falls on it.
        if (!(box.x <= u && u < box_x1 && box.y <= v && v < box_y1)) continue;  // NaN fails too
        // Maps the placement onto the bitmap, zero-based: with u = 15, pl.x = 10, pl.width = 20
        // and w = 100, px is 25.
        double px = (u - pl.x) / pl.width * w, py = (v - pl.y) / pl.height * h;
        // The placement can differ from the box, so a point in the box may miss the bitmap and add
        // no coverage. A zero placement size gives infinity or NaN and is dropped here too.
        if (!std::isfinite(px) || !std::isfinite(py) || px < 0 || px >= w || py < 0 || py >= h) {
          continue;
        }
        sum_x += px;
        sum_y += py;
        k++;
      }
    }
    FinishSampledPixel(canvas, asset, x, y, sum_x, sum_y, k);
  }
}

#if defined(__x86_64__)
// The same row on AVX and FMA hardware: the four sub-samples of a
// sub-sample row are mapped, tested and divided together, lane by lane the
// same operations as above (so the same values), and the counted ones are
// summed in the same order. 0 <= px < w with w finite leaves out the
// infinities and NaN as the finiteness test does. Chosen at run time, not
// by an ifunc, whose resolver would run before a sanitizer's runtime.
__attribute__((target("avx,fma"))) void SampledImageRowAvx(RgbaBitmap& canvas,
                                                           const PreparedImage& image, int64_t y,
                                                           int64_t x0, int64_t x1) {
  const PreparedRasterAsset& asset = *image.asset;
  const double w = static_cast<double>(asset.width);
  const double h = static_cast<double>(asset.bounds.Height());
  const Box& box = image.box;
  const Box& pl = image.placement;
  const InverseAffine& inv = image.inverse;
  __m256d cdy[4], ddy[4];
  for (int l = 0; l < 4; l++) {
    // Computed in scalar code exactly as in SampledImageRowPlain, then copied to all lanes. Keep
    // the two in step, or the row would depend on the processor.
    double dy = (static_cast<double>(y) + (l + 0.5) * 0.25) - inv.f;
    cdy[l] = _mm256_set1_pd(inv.c * dy);
    ddy[l] = _mm256_set1_pd(inv.d * dy);
  }
  // (m + 0.5) * 0.25 for m = 0..3, exactly.
  const __m256d offsets = _mm256_setr_pd(0.125, 0.375, 0.625, 0.875);
  const __m256d a = _mm256_set1_pd(inv.a), b = _mm256_set1_pd(inv.b), e = _mm256_set1_pd(inv.e);
  const __m256d bx0 = _mm256_set1_pd(box.x), bx1 = _mm256_set1_pd(box.x + box.width);
  const __m256d by0 = _mm256_set1_pd(box.y), by1 = _mm256_set1_pd(box.y + box.height);
  const __m256d plx = _mm256_set1_pd(pl.x), ply = _mm256_set1_pd(pl.y);
  const __m256d plw = _mm256_set1_pd(pl.width), plh = _mm256_set1_pd(pl.height);
  const __m256d vw = _mm256_set1_pd(w), vh = _mm256_set1_pd(h), zero = _mm256_setzero_pd();
  for (int64_t x = x0; x < x1; x++) {
    // The offset is added before e is subtracted, as in the scalar row; regrouping could change
    // the rounding.
    const __m256d dx =
        _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(x)), offsets), e);
    double sum_x = 0, sum_y = 0;
    int k = 0;
    for (int l = 0; l < 4; l++) {
      __m256d u = _mm256_fmadd_pd(a, dx, cdy[l]);
      __m256d v = _mm256_fmadd_pd(b, dx, ddy[l]);
      // The ordered comparisons are false for NaN, so such lanes drop out just as in the scalar
      // test.
      __m256d in = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(bx0, u, _CMP_LE_OQ), _mm256_cmp_pd(u, bx1, _CMP_LT_OQ)),
          _mm256_and_pd(_mm256_cmp_pd(by0, v, _CMP_LE_OQ), _mm256_cmp_pd(v, by1, _CMP_LT_OQ)));
      // Skips the two divisions when no lane falls inside the box.
      if (_mm256_movemask_pd(in) == 0) continue;
      __m256d px = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(u, plx), plw), vw);
      __m256d py = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(v, ply), plh), vh);
      in = _mm256_and_pd(in, _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(px, zero, _CMP_GE_OQ),
                                                         _mm256_cmp_pd(px, vw, _CMP_LT_OQ)),
                                           _mm256_and_pd(_mm256_cmp_pd(py, zero, _CMP_GE_OQ),
                                                         _mm256_cmp_pd(py, vh, _CMP_LT_OQ))));
      int mask = _mm256_movemask_pd(in);
      if (mask == 0) continue;
      // The aligned store below requires 32-byte alignment.
      alignas(32) double pxs[4], pys[4];
      _mm256_store_pd(pxs, px);
      _mm256_store_pd(pys, py);
      // Bit m of the mask belongs to sub-sample m. Adding lanes one by one keeps the scalar order
      // of additions; a horizontal add would group them differently and might round differently.
      for (int m = 0; m < 4; m++) {
        if (mask & (1 << m)) {
          sum_x += pxs[m];
          sum_y += pys[m];
          k++;
        }
      }
    }
    FinishSampledPixel(canvas, asset, x, y, sum_x, sum_y, k);
  }
}
#endif

void SampledImageRow(RgbaBitmap& canvas, const PreparedImage& image, int64_t y, int64_t x0,
                     int64_t x1, bool allow_vector = true) {
#if defined(__x86_64__)
  // The processor is queried once, on first use, and the answer is kept for later rows.
  static const bool avx = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
  if (avx && allow_vector) {
    SampledImageRowAvx(canvas, image, y, x0, x1);
    return;
  }
#endif
  SampledImageRowPlain(canvas, image, y, x0, x1);
}

// Fallback for any placement that is not pixel-for-pixel. Rows are cut into runs so that a wide
// image can still be cancelled partway; each pixel is computed independently, so the cuts do not
// show.
base::Result<void> DrawSampledPreparedImage(const base::Context& ctx, RgbaBitmap& canvas,
                                            const PreparedImage& image, const PixelRect& r) {
  for (int64_t y = r.min.y; y < r.max.y; y++) {
    TRY(ImagePoll(ctx));
    for (int64_t x = r.min.x; x < r.max.x; x += kImageRun) {
      TRY(ImagePoll(ctx));
      SampledImageRow(canvas, image, y, x, std::min(r.max.x, x + kImageRun));
    }
  }
  return ImagePoll(ctx);
}

// Needs n of at least 1, as std::clamp is undefined when the upper bound is below the lower.
int64_t ClampIndex(int64_t v, int64_t n) { return std::clamp<int64_t>(v, 0, n - 1); }

}  // namespace

// Gives code outside this namespace access to one row; with allow_vector false the scalar version
// runs even on AVX hardware, so the two can be compared.
void DrawSampledImageRow(RgbaBitmap& canvas, const PreparedImage& image, int64_t y, int64_t x0,
                         int64_t x1, bool allow_vector) {
  SampledImageRow(canvas, image, y, x0, x1, allow_vector);
}

bool PowerOfTwo(double v) {
  if (v == 0 || !std::isfinite(v)) return false;
  int exp;
  // frexp returns a magnitude in [0.5, 1), and it is exactly 0.5 just for powers of two: 8 and
  // 0.25 pass, 3 gives 0.75 and fails. The sign is ignored.
  return std::fabs(std::frexp(v, &exp)) == 0.5;
}

// Decides whether bitmap and device pixels coincide exactly, and if so gives the device position
// of the bitmap's first pixel. The outputs are written only on success.
bool NativeRasterImageOrigin(const PreparedImage& image, int64_t* ox, int64_t* oy) {
  const InverseAffine& inv = image.inverse;
  const Box& box = image.box;
  // Rules out flips, rotation and skew; the negated form also rejects NaN.
  if (!(inv.a > 0 && inv.d > 0 && inv.b == 0 && inv.c == 0)) return false;
  const Box& p = image.placement;
  // The bitmap has to fill its box exactly, because the native loops do not clip to a box
  // separately.
  if (!(p.x == box.x && p.y == box.y && p.width == box.width && p.height == box.height)) {
    return false;
  }
  double w = static_cast<double>(image.asset->width);
  double h = static_cast<double>(image.asset->bounds.Height());
  // inv.a is the box length covered by one device pixel. A bitmap 100 wide in a box 50 wide
  // matches at inv.a = 0.5.
  if (w * inv.a != box.width || h * inv.d != box.height) return false;
  // Dividing by a power of two changes only the exponent, so the quotients below are exact apart
  // from extreme magnitudes.
  if (!PowerOfTwo(inv.a) || !PowerOfTwo(inv.d)) return false;
  // Inverts the mapping for the box corner: with box.x = 8, inv.a = 0.5 and inv.e = 3, the origin
  // is 16 + 3 = 19.
  double qx = box.x / inv.a, qy = box.y / inv.d;
  for (double v : {qx, qy, inv.e, inv.f}) {
    // Fractional offsets would need interpolation. The limit keeps the sums exact in a double and
    // well inside int64, and NaN fails the comparison.
    if (!(std::fabs(v) <= kNativeOffsetLimit) || std::floor(v) != v) return false;
  }
  *ox = static_cast<int64_t>(qx + inv.e);
  *oy = static_cast<int64_t>(qy + inv.f);
  return true;
}

// Takes zero-based positions in which pixel i has its centre at i + 0.5. Position 2.5 returns
// pixel 2 alone, and 3.0 mixes pixels 2 and 3 equally. Blending premultiplied values keeps the
// colour of transparent pixels from leaking in.
RasterSampleQuad::Rgba BilinearPremultiplied(const PreparedRasterAsset& asset, double fx,
                                             double fy) {
  const int64_t w = asset.width, h = asset.bounds.Height();
  double x0f = std::floor(fx - 0.5), y0f = std::floor(fy - 0.5);
  double tx = (fx - 0.5) - x0f, ty = (fy - 0.5) - y0f;
  int64_t xi = static_cast<int64_t>(x0f), yi = static_cast<int64_t>(y0f);
  // Clamping repeats the edge pixels: at fx = 0.2 the neighbours are -1 and 0, both become 0, and
  // no blend is done on that axis.
  int64_t x0 = ClampIndex(xi, w), x1 = ClampIndex(xi + 1, w);
  int64_t y0 = ClampIndex(yi, h), y1 = ClampIndex(yi + 1, h);
  // A neighbour with zero weight is collapsed onto the first pixel, which saves its read and
  // selects the simpler branches below.
  if (tx == 0) x1 = x0;
  if (ty == 0) y1 = y0;
  const int64_t mx = asset.bounds.min.x, my = asset.bounds.min.y;
  RasterSampleQuad q;
  if (asset.sample_quad) {
    q = asset.sample_quad(asset, mx + x0, mx + x1, my + y0, my + y1);
  } else {
    q.c00 = asset.At(mx + x0, my + y0);
    q.c10 = x1 != x0 ? asset.At(mx + x1, my + y0) : q.c00;
    q.c01 = y1 != y0 ? asset.At(mx + x0, my + y1) : q.c00;
    q.c11 = (x1 != x0 && y1 != y0) ? asset.At(mx + x1, my + y1) : (x1 != x0 ? q.c10 : q.c01);
  }
  // Returns the stored value untouched, without a trip through floating point.
  if (x1 == x0 && y1 == y0) return q.c00;
  Rgba16 out;
  for (int i = 0; i < 4; i++) {
    double c00 = q.c00[i], c10 = q.c10[i], c01 = q.c01[i], c11 = q.c11[i];
    double v;
    if (y1 == y0) {
      v = c00 + (c10 - c00) * tx;
    } else if (x1 == x0) {
      v = c00 + (c01 - c00) * ty;
    } else {
      double top = c00 + (c10 - c00) * tx, bottom = c01 + (c11 - c01) * tx;
      v = top + (bottom - top) * ty;
    }
    // Keeps the conversion to an integer in range if rounding pushes the blend slightly past
    // either end.
    v = std::clamp(v, 0.0, 65535.0);
    // Halves away from zero; v is not negative, so truncation is floor and
    // v - floor(v) is exact.
    uint32_t whole = static_cast<uint32_t>(v);
    out[i] = whole + (v - whole >= 0.5 ? 1 : 0);
  }
  return out;
}

// Entry point for drawing one image: clips it to the canvas, then selects the native loop for the
// format or the sampled path.
base::Result<void> DrawPreparedImage(const base::Context& ctx, RgbaBitmap& canvas,
                                     const PreparedImage* image) {
  // The message starts with the prefix that the fuzz target treats as a broken invariant, so it is
  // meant for caller mistakes, not for bad image data.
  if (image == nullptr || !image->asset) {
    return base::Error::New("r2avovur: internal image primitive is missing its decoded asset");
  }
  // The loops below write without checking the canvas edges and depend on this intersection. The
  // native ones do not clamp bitmap positions either, so image->bounds must not reach past the
  // drawn bitmap.
  PixelRect r = image->bounds.Intersect(canvas.rect);
  // An image wholly off the canvas is not an error, but cancellation is still reported.
  if (r.Empty()) return ImagePoll(ctx);
  int64_t ox, oy;
  if (!NativeRasterImageOrigin(*image, &ox, &oy)) {
    return DrawSampledPreparedImage(ctx, canvas, *image, r);
  }
  const PreparedRasterAsset& asset = *image->asset;
  using rasterimage::PixelFormat;
  switch (asset.format) {
    case PixelFormat::kRGBA:
      return DrawNativeSize8<false>(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kNRGBA:
      return DrawNativeSize8<true>(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kYCbCr:
      return DrawNativeSizeYCbCr(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kNYCbCrA:
      return DrawNativeSizeNYCbCrA(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kPaletted:
      return DrawNativeSizePaletted(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kGray:
      return DrawNativeSizeGray(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kGray16:
      return DrawNativeSizeGray16(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kAlpha:
      return DrawNativeSizeAlpha(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kAlpha16:
      return DrawNativeSizeAlpha16(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kRGBA64:
      return DrawNativeSizeRGBA64(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kNRGBA64:
      return DrawNativeSizeNRGBA64(ctx, canvas, asset, r, ox, oy);
    case PixelFormat::kCMYK:
      return DrawNativeSizeCMYK(ctx, canvas, asset, r, ox, oy);
    // Has no fixed byte layout to read directly, so it goes to the generic loop after the switch.
    case PixelFormat::kOther:
      break;
  }
  return DrawNativeSizeGeneric(ctx, canvas, asset, r, ox, oy);
}

}  // namespace vela::r2avovur
