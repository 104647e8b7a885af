// Clips and scene masks over an effect layer, and the owners that give
// layer and mask bytes back to the budget. A nonzero clip multiplies the
// layer by the rasteriser's analytic coverage row by row; an even-odd clip
// samples 4 x 4 points a pixel into an alpha mask first. Scene masks render
// a second layer and multiply by its alpha or its luminance.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

base::Result<void> ClipPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Centres of four equal cells across a pixel, used on both axes.
constexpr std::array<double, 4> kClipSampleOffsets = {0.125, 0.375, 0.625, 0.875};

// Maps 0 to 16 covered samples to a byte, rounded: 8 gives 2048 / 16 = 128, and 16 gives 4088 / 16
// = 255.
inline uint8_t ClipSampleByte(int inside) { return static_cast<uint8_t>((inside * 255 + 8) / 16); }

// Visits every edge of the closed polygons (last point to first, then
// consecutive points), polling every 256 points.
template <typename EdgeFn>
base::Result<void> ForEachClipEdge(const base::Context& ctx, const std::vector<Subpath>& subpaths,
                                   EdgeFn&& edge) {
  for (const Subpath& s : subpaths) {
    size_t n = s.points.size();
    if (n < 2) continue;
    for (size_t i = 0; i < n; i++) {
      if (i > 0 && i % 256 == 0) TRY(ClipPoll(ctx));
      // The first step joins the last point to the first, which closes the polygon without a
      // repeated point.
      const Point& a = i == 0 ? s.points[n - 1] : s.points[i - 1];
      const Point& b = s.points[i];
      edge(a.x, a.y, b.x, b.y);
    }
  }
  return base::Ok();
}

// The x where the edge (x1, y1)-(x2, y2) crosses row y, when it does.
inline bool ClipCrossing(double x1, double y1, double x2, double y2, double y, double* x) {
  // An end exactly on y counts as not above it, so a vertex where a path passes through the row is
  // counted once: of edges 0 to 1 and 1 to 2, only the second crosses y = 1. Horizontal edges fail
  // the test too, which keeps the division below from dividing by zero.
  if ((y1 > y) == (y2 > y)) return false;
  *x = (y - y2) * (x1 - x2) / (y1 - y2) + x2;
  return true;
}

// Takes pixel indices, four bytes each; an empty or reversed range does nothing.
void ClearPixels(uint8_t* row, int64_t from, int64_t to) {
  if (to > from) std::memset(row + 4 * from, 0, static_cast<size_t>(4 * (to - from)));
}

base::Result<void> ScaleSpan(const base::Context& ctx, uint8_t* row, int64_t from, int64_t to,
                             uint8_t coverage) {
  // Full coverage leaves the pixels alone and zero coverage clears them in one go, so only partial
  // coverage pays for the loop.
  if (coverage == 255 || to <= from) return base::Ok();
  if (coverage == 0) {
    ClearPixels(row, from, to);
    return base::Ok();
  }
  for (int64_t i = from; i < to; i++) {
    if (i > from && (i - from) % 4096 == 0) TRY(ClipPoll(ctx));
    ScalePixel(row + 4 * i, coverage);
  }
  return base::Ok();
}

// Rows count from the top of the layer, and end is exclusive.
base::Result<void> ClearLayerRows(const base::Context& ctx, const LayerView& layer, int64_t first,
                                  int64_t end) {
  if (first >= end) return base::Ok();
  for (int64_t r = first; r < end; r++) {
    if ((r - first) % 32 == 0) TRY(ClipPoll(ctx));
    ClearPixels(layer.pix + r * layer.stride, 0, layer.rect.Width());
  }
  return ClipPoll(ctx);
}

base::Result<void> ApplyNonZeroClip(const base::Context& ctx, const LayerView& layer,
                                    const PreparedClip& clip, RasterScratch& scratch) {
  int64_t width = layer.rect.Width(), height = layer.rect.Height();
  if (layer.rect.Empty()) return ClipPoll(ctx);
  // Nothing of the clip reaches the layer, so its coverage is zero everywhere.
  if (!clip.bounds.Overlaps(layer.rect)) return ClearLayerRows(ctx, layer, 0, height);
  scanline::Rasterizer& r = scratch.Reset(PixelRect{{0, 0}, {width, height}});
  PixelPoint origin = layer.rect.min;
  if (scratch.region_filters) {
    // Paths are shifted by the whole-frame origin, and the offset carries them on to this layer,
    // so the shifted coordinates do not vary with the band. For reference y 0 and a layer starting
    // at 64, a point at 70 stays 70, and the offset of -64 puts it on row 6.
    origin = clip.reference_bounds.min;
    r.SetOriginOffset(static_cast<double>(origin.x - layer.rect.min.x),
                      static_cast<double>(origin.y - layer.rect.min.y));
  }
  Matrix shift =
      velaodara::Translate(-static_cast<double>(origin.x), -static_cast<double>(origin.y));
  for (size_t i = 0; i < clip.subpaths.size(); i++) {
    if (i % 256 == 0) TRY(ClipPoll(ctx));
    AddFillSubpath(r, clip.subpaths[i].points, shift);
  }
  int64_t next_row = 0;
  bool row_failed = false;
  // Scales each reported row in place. Rows between two calls are cleared, which relies on rows
  // arriving in increasing order: if only rows 3 and 4 of 10 are reported, 0 to 2 are cleared
  // first and 5 to 9 after the walk.
  base::Result<void> walked = r.WalkCoverage(
      ctx, &scratch.WorkBudget(),
      [&](int y, int x0, std::span<const float> partial,
          std::span<const float> difference) -> base::Result<void> {
        auto fail = [&](base::Error e) -> base::Result<void> {
          // Marks an error raised in this callback, so that it is returned unchanged below; the
          // rasteriser's own errors get the clip prefix.
          row_failed = true;
          return e;
        };
        if (base::Error e = ctx.Err()) return fail(e);
        if (base::Result<void> cleared = ClearLayerRows(ctx, layer, next_row, y); !cleared.ok())
          return fail(cleared.error());
        uint8_t* row = layer.pix + static_cast<int64_t>(y) * layer.stride;
        // Pixels left of the reported span have no coverage; those to its right are cleared after
        // the loop.
        ClearPixels(row, 0, std::min<int64_t>(x0, width));
        // Running sum of the differences; a pixel's coverage is this sum plus its own partial
        // value. With all partials 0 and differences 0.5, 0, 0, -0.5, the first three pixels get
        // 0.5 and the fourth gets 0.
        float s = 0;
        size_t n = partial.size();
        size_t i = 0;
        while (i < n) {
          if (i > 0 && i % 4096 == 0) {
            if (base::Error e = ctx.Err()) return fail(e);
          }
          // Where both arrays are zero the sum cannot change, so the run shares one coverage and
          // is scaled as a span.
          if (partial[i] == 0 && difference[i] == 0) {
            size_t j = i;
            while (j < n && partial[j] == 0 && difference[j] == 0) j++;
            base::Result<void> scaled =
                ScaleSpan(ctx, row, x0 + static_cast<int64_t>(i), x0 + static_cast<int64_t>(j),
                          scanline::QuantizeCoverage(s));
            if (!scaled.ok()) return fail(scaled.error());
            i = j;
            continue;
          }
          s += difference[i];
          ScalePixel(row + 4 * (x0 + static_cast<int64_t>(i)),
                     scanline::QuantizeCoverage(partial[i] + s));
          i++;
        }
        ClearPixels(row, std::min<int64_t>(x0 + static_cast<int64_t>(n), width), width);
        next_row = y + 1;
        return base::Ok();
      });
  if (!walked.ok()) {
    if (row_failed) return walked.error();
    return base::Errorf("r2avovur: clip: %w", walked.error());
  }
  return ClearLayerRows(ctx, layer, next_row, height);
}

// Partial mask values scale pixel by pixel; uniform runs are cleared or
// skipped in bulk. Gives the per-pixel result exactly.
void MultiplyRowByAlpha(uint8_t* row, const uint8_t* m, int64_t from, int64_t to) {
  int64_t i = from;
  while (i < to) {
    uint8_t v = m[i];
    if (v == 0 || v == 255) {
      int64_t j = i;
      while (j < to && m[j] == v) j++;
      if (v == 0) ClearPixels(row, i, j);
      i = j;
      continue;
    }
    ScalePixel(row + 4 * i, v);
    i++;
  }
}

}  // namespace

// ---- Budget owners ----

base::Result<OwnedLayer> OwnedLayer::New(OffscreenBudget& budget, const PixelRect& rect,
                                         std::string_view label) {
  // If the budget refuses, TRY returns before an owner exists, so there is nothing to give back.
  // The owner keeps a pointer to the budget, which must outlive it.
  OffscreenBudget::Layer layer = TRY(budget.NewRGBA(rect, label));
  return OwnedLayer(&budget, std::move(layer));
}

// Nulling the source's budget pointer leaves one owner, so the bytes are given back once.
OwnedLayer::OwnedLayer(OwnedLayer&& o) noexcept
    : budget_(std::exchange(o.budget_, nullptr)), layer_(std::move(o.layer_)) {}

OwnedLayer& OwnedLayer::operator=(OwnedLayer&& o) noexcept {
  // Without this test, a self-move would give away the layer it is meant to keep.
  if (this != &o) {
    // The layer held so far goes back to its budget before the new one overwrites it.
    Release();
    budget_ = std::exchange(o.budget_, nullptr);
    layer_ = std::move(o.layer_);
  }
  return *this;
}

void OwnedLayer::Release() {
  // A null budget means nothing is owned, so a second call or a moved-from owner does nothing.
  if (budget_ == nullptr) return;
  budget_->RecycleRGBA(std::move(layer_.rgba), layer_.bytes);
  budget_ = nullptr;
}

base::Result<OwnedMask> OwnedMask::New(OffscreenBudget& budget, const PixelRect& rect,
                                       std::string_view label) {
  OffscreenBudget::Mask mask = TRY(budget.NewAlpha(rect, label));
  return OwnedMask(&budget, std::move(mask));
}

OwnedMask::OwnedMask(OwnedMask&& o) noexcept
    : budget_(std::exchange(o.budget_, nullptr)), mask_(std::move(o.mask_)) {}

// Gives the mask back on every way out of a scope, early error returns included.
OwnedMask::~OwnedMask() {
  if (budget_ != nullptr) budget_->RecycleAlpha(std::move(mask_.alpha), mask_.bytes);
}

// ---- Pixel rules ----

void ScalePixel(uint8_t* p, uint8_t coverage) {
  // Both shortcuts match the formula below: 255 gives p back and 0 gives 0.
  if (coverage == 255) return;
  if (coverage == 0) {
    std::memset(p, 0, 4);
    return;
  }
  // Rounds to the nearest value: 200 at coverage 128 is (25600 + 127) / 255 = 100. Alpha is scaled
  // with the colours, which keeps the pixel premultiplied.
  for (int k = 0; k < 4; k++) p[k] = static_cast<uint8_t>((p[k] * coverage + 127) / 255);
}

// ---- Even-odd coverage ----

base::Result<void> RasterizeEvenOddMask(const base::Context& ctx, AlphaBitmap& mask,
                                        PixelPoint origin, const std::vector<Subpath>& subpaths) {
  int64_t width = mask.rect.Width(), height = mask.rect.Height();
  if (mask.rect.Empty()) return ClipPoll(ctx);
  // Runs on across pixels, so a path with few edges still polls regularly.
  int64_t edge_counter = 0;
  for (int64_t y = 0; y < height; y++) {
    if (y % 32 == 0) TRY(ClipPoll(ctx));
    for (int64_t x = 0; x < width; x++) {
      if (x > 0 && x % 256 == 0) TRY(ClipPoll(ctx));
      double base_x = static_cast<double>(origin.x + x);
      double base_y = static_cast<double>(origin.y + y);
      // One entry for each sample row; bit j says whether an odd number of crossings lies to the
      // right of sample j.
      std::array<uint8_t, 4> bits{};
      bool cancelled = false;
      TRY(ForEachClipEdge(ctx, subpaths, [&](double x1, double y1, double x2, double y2) {
        // The visitor has no way to return an error, so cancellation is noted here and acted on
        // after the edge pass.
        if (++edge_counter % 64 == 0 && ctx.Err()) cancelled = true;
        for (int k = 0; k < 4; k++) {
          double cx;
          if (!ClipCrossing(x1, y1, x2, y2, base_y + kClipSampleOffsets[k], &cx)) continue;
          // Toggle the samples left of the crossing.
          int left = 0;
          for (int j = 3; j >= 0; j--) {
            if (base_x + kClipSampleOffsets[j] < cx) {
              left = j + 1;
              break;
            }
          }
          // A crossing halfway through the pixel has the samples at 0.125 and 0.375 on its left,
          // so left is 2 and the two low bits flip.
          bits[k] ^= static_cast<uint8_t>((1u << left) - 1);
        }
      }));
      if (cancelled) return ClipPoll(ctx);
      int inside = 0;
      for (uint8_t b : bits) inside += __builtin_popcount(b);
      mask.pix[static_cast<size_t>(y * mask.stride + x)] = ClipSampleByte(inside);
    }
  }
  return ClipPoll(ctx);
}

// Takes the same samples as RasterizeEvenOddMask, but visits the edges once per sample row of a
// 128-pixel strip instead of once per pixel. Each crossing flips a single bit, and a sweep from
// right to left then spreads it over all samples to its left.
base::Result<void> RasterizeEvenOddCoverage(const base::Context& ctx, AlphaBitmap& mask,
                                            PixelPoint origin, const std::vector<Subpath>& subpaths,
                                            int64_t edges) {
  constexpr int64_t kStrip = 128;
  int64_t width = mask.rect.Width(), height = mask.rect.Height();
  // Small masks and simple paths take the direct method, which also deals with an empty width.
  if (width < 16 || edges < 32) return RasterizeEvenOddMask(ctx, mask, origin, subpaths);
  std::array<uint16_t, kStrip> words;
  for (int64_t y = 0; y < height; y++) {
    for (int64_t start = 0; start < width; start += kStrip) {
      TRY(ClipPoll(ctx));
      int64_t w = std::min(kStrip, width - start);
      int64_t columns = 4 * w;
      std::fill(words.begin(), words.begin() + w, uint16_t{0});
      // Adds the pixel and the offset just as the direct method does, so rounding is the same.
      // Positions grow with c, as the search below needs.
      auto sample_x = [&](int64_t c) {
        return static_cast<double>(origin.x + start + c / 4) + kClipSampleOffsets[c % 4];
      };
      for (int k = 0; k < 4; k++) {
        double sy = static_cast<double>(origin.y + y) + kClipSampleOffsets[k];
        TRY(ForEachClipEdge(ctx, subpaths, [&](double x1, double y1, double x2, double y2) {
          double cx;
          if (!ClipCrossing(x1, y1, x2, y2, sy, &cx)) return;
          // n = number of sample columns strictly left of the crossing.
          int64_t lo = 0, hi = columns;
          while (lo < hi) {
            int64_t mid = (lo + hi) / 2;
            if (sample_x(mid) < cx) {
              lo = mid + 1;
            } else {
              hi = mid;
            }
          }
          // The crossing is left of every sample in this strip and flips none. One beyond the
          // right edge gives lo = columns and so marks the last column, which flips the whole
          // strip.
          if (lo == 0) return;
          int64_t c = lo - 1;
          // Each word holds a pixel's 16 samples, four bits to a row. With lo = 10, column 9 is
          // marked, which is bit 4 * k + 1 of pixel 2.
          words[static_cast<size_t>(c / 4)] ^= static_cast<uint16_t>(1u << (4 * k + c % 4));
        }));
      }
      // Starts at zero for each strip, because crossings further right were already marked in its
      // last column.
      std::array<int, 4> parity{};
      uint8_t* out = mask.pix.data() + y * mask.stride + start;
      for (int64_t px = w - 1; px >= 0; px--) {
        uint16_t word = words[static_cast<size_t>(px)];
        int inside = 0;
        for (int j = 3; j >= 0; j--) {
          for (int k = 0; k < 4; k++) {
            parity[k] ^= (word >> (4 * k + j)) & 1;
            inside += parity[k];
          }
        }
        out[px] = ClipSampleByte(inside);
      }
    }
  }
  return ClipPoll(ctx);
}

// ---- Clips ----

base::Result<void> ApplyClip(const base::Context& ctx, const LayerView& layer,
                             const PreparedClip& clip, RasterScratch& scratch) {
  // Any rule other than even-odd takes the analytic path, which needs no mask storage.
  if (clip.fill_rule != velaodara::FillRule::kFillEvenOdd)
    return ApplyNonZeroClip(ctx, layer, clip, scratch);
  // The mask starts at (0, 0) and matches the layer's size; the layer's real position is passed
  // separately as the sampling origin.
  OwnedMask mask = TRY(OwnedMask::New(scratch.offscreen,
                                      PixelRect{{0, 0}, {layer.rect.Width(), layer.rect.Height()}},
                                      "clip Alpha mask"));
  // A clip that misses the layer skips rasterising, so clearing the layer then relies on the
  // budget handing out a zeroed mask.
  if (clip.bounds.Overlaps(layer.rect)) {
    TRY(RasterizeEvenOddCoverage(ctx, mask.Bitmap(), layer.rect.min, clip.subpaths, clip.edges));
  }
  return MultiplyLayerByAlpha(ctx, layer, mask.Bitmap());
}

// Pairs pixels by row and column from the top left and ignores the mask's own rectangle, so the
// mask must be at least as large as the layer.
base::Result<void> MultiplyLayerByAlpha(const base::Context& ctx, const LayerView& layer,
                                        const AlphaBitmap& mask) {
  int64_t width = layer.rect.Width(), height = layer.rect.Height();
  if (layer.rect.Empty()) return ClipPoll(ctx);
  for (int64_t y = 0; y < height; y++) {
    if (y % 32 == 0) TRY(ClipPoll(ctx));
    uint8_t* row = layer.pix + y * layer.stride;
    const uint8_t* m = mask.pix.data() + y * mask.stride;
    // Split into chunks so that a very wide row can still be cancelled part way.
    for (int64_t start = 0; start < width; start += 4096) {
      if (start > 0) TRY(ClipPoll(ctx));
      MultiplyRowByAlpha(row, m, start, std::min(width, start + 4096));
    }
  }
  return ClipPoll(ctx);
}

// ---- Scene masks ----

template <typename ValueFn>
base::Result<void> MultiplyLayerByMaskLayer(const base::Context& ctx, const LayerView& layer,
                                            const LayerView& mask, ValueFn&& value) {
  // Both layers are addressed in device coordinates, so only the overlap is touched; layer pixels
  // outside it keep their values.
  PixelRect area = layer.rect.Intersect(mask.rect);
  if (area.Empty()) return ClipPoll(ctx);
  int64_t width = area.Width();
  for (int64_t y = area.min.y; y < area.max.y; y++) {
    if ((y - area.min.y) % 32 == 0) TRY(ClipPoll(ctx));
    uint8_t* row = layer.At(area.min.x, y);
    const uint8_t* m = mask.At(area.min.x, y);
    int64_t i = 0;
    while (i < width) {
      if (i > 0 && i % 4096 == 0) TRY(ClipPoll(ctx));
      uint8_t v = value(m + 4 * i);
      if (v == 255) {
        i++;
        continue;
      }
      ScalePixel(row + 4 * i, v);
      i++;
    }
  }
  return ClipPoll(ctx);
}

// The weights add up to 10000, and 5000 rounds to the nearest byte. Mask colours are
// premultiplied, so transparency already counts: white at half opacity is stored as 128 in each
// channel and gives 128.
uint8_t MaskLuminance(const uint8_t* p) {
  return static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
}

base::Result<void> MultiplyLayerByRGBALuminance(const base::Context& ctx, const LayerView& layer,
                                                const LayerView& mask) {
  return MultiplyLayerByMaskLayer(ctx, layer, mask, MaskLuminance);
}

base::Result<void> MultiplyLayerByRGBAAlpha(const base::Context& ctx, const LayerView& layer,
                                            const LayerView& mask) {
  return MultiplyLayerByMaskLayer(ctx, layer, mask, [](const uint8_t* p) { return p[3]; });
}

base::Result<void> ApplyMask(const base::Context& ctx, const LayerView& layer,
                             const PreparedMask& mask, RasterScratch& scratch) {
  // Limits the mask layer to the part that has to be rendered, which saves budget when it is
  // smaller than the layer.
  PixelRect m = TRY(MaskRenderBounds(ctx, mask, layer.rect, scratch.region_filters));
  if (m.Empty()) return ClipPoll(ctx);
  // Narrowed to the same rectangle as the mask layer, so the multiply covers just that area.
  LayerView target = m == layer.rect ? layer : layer.Sub(m);
  OwnedLayer mask_layer = TRY(OwnedLayer::New(scratch.offscreen, m, "scene mask RGBA layer"));
  // The mask's tree is drawn completely into its own layer before any pixel of the target changes,
  // so a failure here leaves the target as it was.
  TRY(RenderNode(ctx, mask_layer.Bitmap(), mask.root.get(), scratch));
  // Every kind other than alpha is treated as luminance.
  if (mask.kind != velaodara::MaskType::kMaskAlpha)
    return MultiplyLayerByRGBALuminance(ctx, target, mask_layer.View());
  return MultiplyLayerByRGBAAlpha(ctx, target, mask_layer.View());
}

}  // namespace vela::r2avovur
