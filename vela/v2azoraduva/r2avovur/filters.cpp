// Filter preparation, regions, planning and execution (see filters.h).
// Every reservation the execution makes is counted by PlanFilterResources
// in the same order and size.
#include "vela/v2azoraduva/r2avovur/filters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/offscreen_budget.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/r2avovur/scratch.h"

namespace vela::r2avovur {
namespace {

using Wide = __int128;
// The two int64 limits are compared with 128-bit values below, so the check itself cannot
// overflow. PlanFilterResources uses the upper one as the cap for byte totals.
constexpr int64_t kFilterMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kFilterMinInt = std::numeric_limits<int64_t>::min();
// 2^53. Up to this magnitude every integer has an exact double, so pixel coordinates and whole
// offsets can be subtracted in floating point without rounding.
constexpr double kFilterTwo53 = 9007199254740992.0;
// 2^63 is one past the largest int64, while its negative is exactly the smallest one. The lower
// range check can therefore use it directly, but the upper check needs a smaller bound.
constexpr double kFilterTwo63 = 9223372036854775808.0;

// Turns the context's error state into a result. Loops call it at intervals so that cancelling
// stops long work, and many functions return it last so that a cancel during the final stretch is
// still reported.
base::Result<void> FilterPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

const base::Error& FilterDomainError() {
  static const base::Error e = base::Error::New("filter bounds exceed the platform integer domain");
  return e;
}

// Checks that hi - lo is non-negative and is itself an int64. Two valid edges can still fail: lo =
// -2^62 and hi = 2^62 give a width of 2^63, one more than the maximum.
bool SpanFitsInt64(int64_t lo, int64_t hi) {
  Wide w = static_cast<Wide>(hi) - static_cast<Wide>(lo);
  return w >= 0 && w <= kFilterMaxInt;
}

// Orders the edges on each axis, so min never exceeds max in the result whichever way round they
// were passed.
PixelRect Canonical(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
}

// True for finite values with no fractional part. Shadow offsets that pass can be sampled by
// direct indexing instead of interpolation.
bool Whole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// The three box radii of a support radius; the first (s mod 3) get one more.
std::array<int64_t, 3> SplitSupport(int64_t s) {
  // The three radii add up to s exactly, so three box passes widen the image by the full support.
  // For s = 4 the base is 1 and one unit remains, giving {2, 1, 1}; for s = 2 the result is {1, 1,
  // 0}, and the zero entry yields no pass.
  std::array<int64_t, 3> r{s / 3, s / 3, s / 3};
  for (int64_t k = 0; k < s % 3; k++) r[static_cast<size_t>(k)]++;
  return r;
}

// ---- Box passes ----

// A pixel array with its rectangle, `bpp` bytes a pixel.
struct FilterPlane {
  // Borrowed pixels: neither this struct nor FilterTarget owns its memory, so the bitmap behind it
  // must outlive the call. `pix` points at the pixel at rect.min, not at coordinate (0, 0).
  const uint8_t* pix;
  int64_t stride;
  int64_t bpp;
  PixelRect rect;
};

// The writable counterpart. BoxPass writes channel k at byte k of a pixel, so bpp must be at least
// the channel count.
struct FilterTarget {
  uint8_t* pix;
  int64_t stride;
  int64_t bpp;
  PixelRect rect;
};

// One pass over `channels` channels; source channel k is at byte offset
// offsets[k], target channel k at byte k.
template <int kChannels>
base::Result<void> BoxPass(const base::Context& ctx, const FilterTarget& t, const FilterPlane& s,
                           const std::array<int64_t, kChannels>& offsets, BlurAxis axis, int64_t r,
                           bool general) {
  // The pass is written once for both directions: "along" is the axis being blurred and "across"
  // counts the independent lines. The two step sizes chosen below swap the roles of stride and
  // bpp.
  bool horizontal = axis == BlurAxis::kHorizontal;
  // Along-axis and across-axis ranges.
  int64_t t_lo = horizontal ? t.rect.min.x : t.rect.min.y;
  int64_t t_hi = horizontal ? t.rect.max.x : t.rect.max.y;
  int64_t t_across_lo = horizontal ? t.rect.min.y : t.rect.min.x;
  int64_t t_across_hi = horizontal ? t.rect.max.y : t.rect.max.x;
  int64_t s_lo = horizontal ? s.rect.min.x : s.rect.min.y;
  int64_t s_hi = horizontal ? s.rect.max.x : s.rect.max.y;
  int64_t s_across_lo = horizontal ? s.rect.min.y : s.rect.min.x;
  int64_t s_across_hi = horizontal ? s.rect.max.y : s.rect.max.x;
  if (t.rect.Empty()) return FilterPoll(ctx);
  // Detects a target that is the source grown by exactly r at both ends with the same lines
  // across, which is what PrepareBlurPasses plans. The sliding window then needs no clipping at
  // the start. Bounds cropped by RegionalFilters usually fail this test and take the second loop;
  // `general` forces that loop, and both give the same bytes. The sums are 128-bit because s_lo -
  // r may leave int64.
  bool expanded = !general && r > 0 && !s.rect.Empty() && t_across_lo == s_across_lo &&
                  t_across_hi == s_across_hi && static_cast<Wide>(t_lo) == Wide{s_lo} - r &&
                  static_cast<Wide>(t_hi) == Wide{s_hi} + r;
  // The window holds 2r + 1 samples. Adding r before dividing rounds to the nearest value, with no
  // ties because the divisor is odd. A lone 255 with r = 1 gives (255 + 1) / 3 = 85 at three
  // positions. The quotient cannot exceed 255, so the cast to a byte loses nothing.
  int64_t divisor = 2 * r + 1;
  for (int64_t a = t_across_lo; a < t_across_hi; a++) {
    int64_t line = a - t_across_lo;
    if (general && ((horizontal && line % 16 == 0) || (!horizontal && line % 32 == 0)))
      TRY(FilterPoll(ctx));
    // Lines with no source are left untouched, which makes a zeroed target a precondition of the
    // pass.
    if (a < s_across_lo || a >= s_across_hi) continue;  // the target is already clear
    TRY(FilterPoll(ctx));
    const uint8_t* src_line;
    int64_t src_step;
    if (horizontal) {
      src_line = s.pix + (a - s.rect.min.y) * s.stride;
      src_step = s.bpp;
    } else {
      src_line = s.pix + (a - s.rect.min.x) * s.bpp;
      src_step = s.stride;
    }
    uint8_t* dst_line;
    int64_t dst_step;
    if (horizontal) {
      dst_line = t.pix + (a - t.rect.min.y) * t.stride;
      dst_step = t.bpp;
    } else {
      dst_line = t.pix + (a - t.rect.min.x) * t.bpp;
      dst_step = t.stride;
    }
    // There is no bounds check here: callers must keep pos within [s_lo, s_hi). Samples beyond the
    // source count as zero simply by never being added to the sum, while the divisor stays the
    // same, so edges fade out.
    auto sample = [&](int64_t pos, int k) -> int64_t {
      return src_line[(pos - s_lo) * src_step + offsets[static_cast<size_t>(k)]];
    };
    std::array<int64_t, kChannels> sum{};
    int64_t length = t_hi - t_lo;
    // Output j sits at s_lo - r + j and its window is [s_lo + j - 2r, s_lo + j]. The first window
    // therefore touches just the first source sample. With n = 1 and r = 1 there are three
    // outputs: the sample is present for j = 0, 1 and 2 and is removed after the last.
    if (expanded) {
      int64_t n = s_hi - s_lo;
      for (int k = 0; k < kChannels; k++) sum[k] = sample(s_lo, k);
      for (int64_t j = 0; j < length; j++) {
        if (j > 0 && j % 256 == 0) TRY(FilterPoll(ctx));
        uint8_t* out = dst_line + j * dst_step;
        for (int k = 0; k < kChannels; k++) out[k] = static_cast<uint8_t>((sum[k] + r) / divisor);
        // Until j reaches 2r the window's trailing end lies before the source, so there is nothing
        // to subtract. The last j is n + 2r - 1, which removes sample n - 1, so the index stays
        // inside the source.
        if (j >= 2 * r) {
          for (int k = 0; k < kChannels; k++) sum[k] -= sample(s_lo + j - 2 * r, k);
        }
        if (j + 1 < n) {
          for (int k = 0; k < kChannels; k++) sum[k] += sample(s_lo + j + 1, k);
        }
      }
      continue;
    }
    // The first window is clipped to the source. If they do not meet, first exceeds last, the loop
    // adds nothing and the sum starts at zero.
    int64_t first = std::max(t_lo - r, s_lo);
    int64_t last = std::min(s_hi - 1, t_lo + r);
    for (int64_t p = first; p <= last; p++) {
      for (int k = 0; k < kChannels; k++) sum[k] += sample(p, k);
    }
    for (int64_t x = t_lo; x < t_hi; x++) {
      int64_t j = x - t_lo;
      if (j > 0 && j % 256 == 0) TRY(FilterPoll(ctx));
      uint8_t* out = dst_line + j * dst_step;
      for (int k = 0; k < kChannels; k++) out[k] = static_cast<uint8_t>((sum[k] + r) / divisor);
      // The sum now describes the window around x; these are the samples that drop out and come in
      // for x + 1. They are tested separately because either end may be outside the source while
      // the other is inside. A sample must be subtracted only if it was added, or the sum would
      // drift for the rest of the line.
      int64_t leaving = x - r, entering = x + r + 1;
      if (leaving >= s_lo && leaving < s_hi) {
        for (int k = 0; k < kChannels; k++) sum[k] -= sample(leaving, k);
      }
      if (entering >= s_lo && entering < s_hi) {
        for (int k = 0; k < kChannels; k++) sum[k] += sample(entering, k);
      }
    }
  }
  return FilterPoll(ctx);
}

// Rewrites the colour channels in place through a lookup chosen by the pixel's alpha. Alpha itself
// is left as it is, so the same pixel can later be mapped back with the opposite table. No layer
// is reserved, which is why the resource plan has no entry for this step.
base::Result<void> ConvertFilterColorSpace(const base::Context& ctx, RgbaBitmap& layer,
                                           const FilterColorTable& table) {
  int64_t width = layer.rect.Width(), height = layer.rect.Height();
  // The empty test matters when just one dimension is zero: a rectangle with no width could still
  // have rows to walk.
  for (int64_t y = 0; y < height && !layer.rect.Empty(); y++) {
    uint8_t* row = layer.pix.data() + y * layer.stride;
    for (int64_t x = 0; x < width; x++) {
      if (x % 1024 == 0) TRY(FilterPoll(ctx));
      uint8_t* p = row + 4 * x;
      const auto& t = table[p[3]];
      p[0] = t[p[0]];
      p[1] = t[p[1]];
      p[2] = t[p[2]];
    }
  }
  return FilterPoll(ctx);
}

// Rounds to a byte with halves going up. The negated comparison also sends NaN to 0, and both
// limits are handled before the cast, which would be undefined for values out of range.
uint8_t FilterQuantize(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::round(v));
}

// Both tables are indexed by alpha first and then by the premultiplied channel.
struct FilterTables {
  FilterColorTable to_linear{};
  FilterColorTable to_srgb{};
};

// Builds the tables on first use; call_once lets concurrent renders share one build. The object is
// never deleted, so references handed out stay valid until the process ends.
const FilterTables& BuiltFilterTables() {
  static std::once_flag once;
  static FilterTables* tables = nullptr;
  std::call_once(once, [] {
    auto* t = new FilterTables();
    for (int a = 1; a < 256; a++) {
      // A premultiplied channel cannot exceed its alpha, so larger entries stay zero, as does the
      // whole row for alpha 0. For a = 128 and c = 64 the straight value is 0.5; the curve is
      // applied to that and the result is multiplied by 128 again.
      for (int c = 0; c <= a; c++) {
        double v = static_cast<double>(c) / a;
        t->to_linear[a][c] = FilterQuantize(SrgbToLinear(v) * a);
        t->to_srgb[a][c] = FilterQuantize(LinearToSrgb(v) * a);
      }
    }
    tables = t;
  });
  return *tables;
}

// ---- Shadow sampling ----

uint8_t SampleShadowAlpha(const FilterPlane& m, int64_t channel, double x, double y) {
  // Reads the shadow source at a fractional position, where whole coordinates hit a pixel's value
  // exactly. Positions outside the source give 0.
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  const PixelRect& r = m.rect;
  if (r.Empty()) return 0;
  // The lower limit is one pixel before the rectangle because such a position still blends in the
  // first row or column. Rejecting everything else here also keeps the later casts to int64 within
  // range.
  if (x < static_cast<double>(r.min.x) - 1 || x >= static_cast<double>(r.max.x) ||
      y < static_cast<double>(r.min.y) - 1 || y >= static_cast<double>(r.max.y)) {
    return 0;
  }
  double fx0 = std::floor(x), fy0 = std::floor(y);
  int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
  double fx = x - fx0, fy = y - fy0;
  // Neighbours are checked one by one, since at a border some of the four lie outside and must
  // count as transparent.
  auto at = [&](int64_t i, int64_t j) -> uint8_t {
    if (i < r.min.x || i >= r.max.x || j < r.min.y || j >= r.max.y) return 0;
    return m.pix[(j - r.min.y) * m.stride + (i - r.min.x) * m.bpp + channel];
  };
  if (fx == 0 && fy == 0) return at(x0, y0);
  return InterpolateShadowAlpha(at(x0, y0), at(x0 + 1, y0), at(x0, y0 + 1), at(x0 + 1, y0 + 1), fx,
                                fy);
}

// Walks the target and looks up the source at the position minus the offset. Pixels are
// overwritten, not blended, and zero samples are skipped, so the target must be clear on entry.
base::Result<void> PaintDropShadow(const base::Context& ctx, RgbaBitmap& target,
                                   const FilterPlane& source, int64_t channel, Color color,
                                   double dx, double dy) {
  if (target.rect.Empty()) return FilterPoll(ctx);
  // With whole offsets this small the subtractions below give whole results, so a pixel maps to
  // exactly one source pixel and interpolation can be skipped.
  bool whole =
      Whole(dx) && Whole(dy) && std::fabs(dx) <= kFilterTwo53 && std::fabs(dy) <= kFilterTwo53;
  const PixelRect& m = source.rect;
  for (int64_t y = target.rect.min.y; y < target.rect.max.y; y++) {
    if ((y - target.rect.min.y) % 32 == 0) TRY(FilterPoll(ctx));
    uint8_t* row = target.pix.data() + (y - target.rect.min.y) * target.stride;
    double sy = static_cast<double>(y) - dy;
    if (whole && (sy < static_cast<double>(m.min.y) || sy >= static_cast<double>(m.max.y))) {
      continue;  // the whole row samples outside the source
    }
    for (int64_t x = target.rect.min.x; x < target.rect.max.x; x++) {
      int64_t i = x - target.rect.min.x;
      if (i % 1024 == 0) TRY(FilterPoll(ctx));
      double sx = static_cast<double>(x) - dx;
      uint8_t s;
      if (whole) {
        if (m.Empty() || sx < static_cast<double>(m.min.x) || sx >= static_cast<double>(m.max.x))
          continue;
        // sx and sy are whole and inside the source rectangle.
        int64_t ix = static_cast<int64_t>(sx), iy = static_cast<int64_t>(sy);
        s = source.pix[(iy - m.min.y) * source.stride + (ix - m.min.x) * source.bpp + channel];
      } else {
        s = SampleShadowAlpha(source, channel, sx, sy);
      }
      if (s == 0) continue;
      // The sample is scaled by the colour's alpha, and the colour is then premultiplied by the
      // result. A sample of 128 with colour alpha 128 gives (16384 + 127) / 255 = 64, and a
      // channel of 255 then becomes 64, never more than alpha.
      uint32_t a = (s * uint32_t{color.a} + 127) / 255;
      uint8_t* p = row + 4 * i;
      p[0] = static_cast<uint8_t>((a * color.r + 127) / 255);
      p[1] = static_cast<uint8_t>((a * color.g + 127) / 255);
      p[2] = static_cast<uint8_t>((a * color.b + 127) / 255);
      p[3] = static_cast<uint8_t>(a);
    }
  }
  return FilterPoll(ctx);
}

base::Result<void> ApplyGaussianFilter(const base::Context& ctx, OwnedLayer& layer,
                                       RasterScratch& scratch, const PreparedFilter& f) {
  // The blur averages whatever values the layer holds, so conversion to linear has to come before
  // the first pass and conversion back after the last.
  if (f.linear_rgb) TRY(ConvertFilterColorSpace(ctx, layer.Bitmap(), FilterToLinearTable()));
  for (size_t i = 0; i < f.passes.size(); i++) {
    const BlurPass& pass = f.passes[i];
    // The new layer is reserved while the old one is still held, because the pass reads one and
    // writes the other. PlanFilterResources counts this overlap as live + p.
    OwnedLayer next = TRY(OwnedLayer::New(scratch.offscreen, pass.bounds, "Gaussian blur pass"));
    base::Result<void> blurred =
        BoxBlurRGBA(ctx, next.Bitmap(), layer.Bitmap(), pass.axis, pass.radius);
    if (!blurred.ok())
      return base::Errorf("r2avovur: Gaussian blur pass %d: %w", i, blurred.error());
    // Moving into `layer` gives back the previous reservation. If a later pass fails, the caller's
    // layer is left holding an intermediate result.
    layer = std::move(next);
  }
  if (f.linear_rgb) TRY(ConvertFilterColorSpace(ctx, layer.Bitmap(), FilterToSrgbTable()));
  return base::Ok();
}

base::Result<void> ApplyDropShadowFilter(const base::Context& ctx, OwnedLayer& layer,
                                         RasterScratch& scratch, const PreparedFilter& f) {
  // Holds the latest blurred alpha. It stays empty when there are no passes, and the shadow is
  // then painted straight from the layer's own alpha.
  std::optional<OwnedMask> blurred;
  for (size_t i = 0; i < f.passes.size(); i++) {
    const BlurPass& pass = f.passes[i];
    OwnedMask next = TRY(OwnedMask::New(scratch.offscreen, pass.bounds, "drop-shadow blur pass"));
    base::Result<void> ok;
    // The first pass reads byte 3 of the layer's 4-byte pixels; later ones read the 1-byte mask
    // left by the pass before. The layer itself is not modified, since it is still needed for
    // compositing on top.
    if (blurred) {
      AlphaBitmap& b = blurred->Bitmap();
      ok = BoxBlurAlphaPixels(ctx, next.Bitmap(), b.pix.data(), b.stride, 1, 0, b.rect, pass.axis,
                              pass.radius);
    } else {
      RgbaBitmap& l = layer.Bitmap();
      ok = BoxBlurAlphaPixels(ctx, next.Bitmap(), l.pix.data(), l.stride, 4, 3, l.rect, pass.axis,
                              pass.radius);
    }
    if (!ok.ok()) return base::Errorf("r2avovur: drop-shadow blur pass %d: %w", i, ok.error());
    // The old mask is released only after the next has been filled from it, so two masks and the
    // layer coexist for a while. OwnedMask has no move assignment, hence reset and emplace.
    blurred.reset();
    blurred.emplace(std::move(next));
  }
  // The output is reserved while both the source layer and the last mask are alive, which is the
  // third sum in the planner's shadow branch.
  OwnedLayer out = TRY(OwnedLayer::New(scratch.offscreen, f.output, "drop-shadow output layer"));
  if (blurred) {
    AlphaBitmap& b = blurred->Bitmap();
    TRY(PaintDropShadow(ctx, out.Bitmap(), {b.pix.data(), b.stride, 1, b.rect}, 0, f.shadow_color,
                        f.offset_x, f.offset_y));
  } else {
    RgbaBitmap& l = layer.Bitmap();
    TRY(PaintDropShadow(ctx, out.Bitmap(), {l.pix.data(), l.stride, 4, l.rect}, 3, f.shadow_color,
                        f.offset_x, f.offset_y));
  }
  // The shadow is already in the output, so drawing the source over it puts the shadow behind. The
  // layer must stay alive until this is done and is replaced just after.
  TRY(CompositeLayerOver(ctx, out.View(), layer.View(), 1));
  blurred.reset();
  layer = std::move(out);
  return base::Ok();
}

}  // namespace

// ---- Normalisation and validation ----

base::Result<std::vector<NormalizedFilter>> NormalizeNodeFilters(
    const base::Context& ctx, std::string_view id, const std::vector<velaodara::Filter>& filters,
    const std::map<int64_t, velaodara::DropShadow>& shadows) {
  int64_t n = static_cast<int64_t>(filters.size());
  // Override indices are checked before any filter is read, so a bad index is reported first, and
  // the lowest one if there are several. The filter count n itself is already out of range.
  for (const auto& [k, shadow] : shadows) {  // keys ascending
    if (k < 0 || k >= n) {
      return base::Errorf(
          "r2avovur: node %s drop-shadow animation target index %d is outside %d filters",
          base::Quote(id), k, n);
    }
  }
  std::vector<NormalizedFilter> out;
  out.reserve(filters.size());
  for (int64_t i = 0; i < n; i++) {
    if (i % 256 == 0) TRY(FilterPoll(ctx));
    NormalizedFilter f;
    f.source_index = static_cast<int>(i);
    // Flattens the two filter kinds into one record. Fields that do not apply to a kind keep their
    // defaults.
    if (const auto* blur = std::get_if<velaodara::GaussianBlur>(&filters[i])) {
      f.kind = FilterKind::kBlur;
      f.linear_rgb = blur->linear_rgb;
      f.sigma_x = blur->sigma_x;
      f.sigma_y = blur->sigma_y;
    } else {
      const auto& shadow = std::get<velaodara::DropShadow>(filters[i]);
      f.kind = FilterKind::kDropShadow;
      f.sigma_x = shadow.sigma_x;
      f.sigma_y = shadow.sigma_y;
      f.offset_x = shadow.offset_x;
      f.offset_y = shadow.offset_y;
      f.shadow_color = shadow.color;
    }
    // The static values are validated even when an override is about to replace them, so an
    // animated shadow with an invalid base still fails.
    TRY(ValidateNormalizedFilter(id, f.source_index, f));
    if (auto it = shadows.find(i); it != shadows.end()) {
      if (f.kind != FilterKind::kDropShadow) {
        return base::Errorf(
            "r2avovur: node %s drop-shadow animation target index %d does not identify a drop "
            "shadow",
            base::Quote(id), i);
      }
      // An override replaces the deviations, offset and colour as a whole, so the record is
      // validated a second time.
      f.sigma_x = it->second.sigma_x;
      f.sigma_y = it->second.sigma_y;
      f.offset_x = it->second.offset_x;
      f.offset_y = it->second.offset_y;
      f.shadow_color = it->second.color;
      TRY(ValidateNormalizedFilter(id, f.source_index, f));
    }
    out.push_back(f);
  }
  TRY(FilterPoll(ctx));
  return out;
}

base::Result<void> ValidateNormalizedFilter(std::string_view id, int index,
                                            const NormalizedFilter& f) {
  // Zero is allowed and means no blur on that axis. NaN and infinities are caught by isfinite,
  // negatives by the comparison.
  auto bad_sigma = [](double s) { return !std::isfinite(s) || s < 0; };
  if (bad_sigma(f.sigma_x) || bad_sigma(f.sigma_y)) {
    return base::Errorf("r2avovur: node %s filter %d has invalid Gaussian deviation",
                        base::Quote(id), index);
  }
  if (f.kind == FilterKind::kDropShadow &&
      (!std::isfinite(f.offset_x) || !std::isfinite(f.offset_y))) {
    return base::Errorf("r2avovur: node %s filter %d has an invalid drop-shadow offset",
                        base::Quote(id), index);
  }
  return base::Ok();
}

// ---- Device-space preparation ----

base::Result<int64_t> BlurSupportRadius(double sigma) {
  // A positive deviation never rounds down to nothing: 0.01 gives a radius of 1, and 1.2 gives
  // ceil(3.6) = 4. Only exactly zero means no blur.
  if (sigma == 0) return 0;
  double s = std::ceil(3 * sigma);
  // The finiteness test catches NaN, which would pass the size comparison. Both tests must precede
  // the cast.
  if (!std::isfinite(s) || s > kMaxBlurSupport)
    return base::Error::New("three-sigma support exceeds the bounded raster domain");
  return static_cast<int64_t>(s);
}

// Grows a rectangle by dx and dy on both sides: [10, 20) grown by 3 becomes [7, 23). An empty
// input stays empty rather than growing into a visible area.
base::Result<PixelRect> ExpandFilterBounds(const PixelRect& r, int64_t dx, int64_t dy) {
  if (r.Empty()) return PixelRect{};
  Wide x0 = Wide{r.min.x} - dx, y0 = Wide{r.min.y} - dy;
  Wide x1 = Wide{r.max.x} + dx, y1 = Wide{r.max.y} + dy;
  // The order matters: the edges are first shown to fit int64, and only then are they cast for the
  // width and height tests.
  if (x0 < kFilterMinInt || y0 < kFilterMinInt || x1 > kFilterMaxInt || y1 > kFilterMaxInt ||
      !SpanFitsInt64(static_cast<int64_t>(std::min(x0, x1)),
                     static_cast<int64_t>(std::max(x0, x1))) ||
      !SpanFitsInt64(static_cast<int64_t>(std::min(y0, y1)),
                     static_cast<int64_t>(std::max(y0, y1)))) {
    return FilterDomainError();
  }
  return Canonical(static_cast<int64_t>(x0), static_cast<int64_t>(y0), static_cast<int64_t>(x1),
                   static_cast<int64_t>(y1));
}

base::Result<PixelRect> TranslatedFilterBoundsUnbounded(const PixelRect& r, double dx, double dy) {
  if (r.Empty()) return PixelRect{};
  // Edges are rounded outwards, since a fractional shift spreads a pixel over two. [0, 10) moved
  // by 0.25 becomes [0, 11): target pixel 10 samples position 9.75, which still touches source
  // pixel 9.
  double x0 = std::floor(static_cast<double>(r.min.x) + dx);
  double y0 = std::floor(static_cast<double>(r.min.y) + dy);
  double x1 = std::ceil(static_cast<double>(r.max.x) + dx);
  double y1 = std::ceil(static_cast<double>(r.max.y) + dy);
  constexpr double kTop = 9223372036854774784.0;  // largest double below 2^63
  static const base::Error err =
      base::Error::New("translated filter bounds exceed the platform integer domain");
  // Casting a double of 2^63 or more to int64 is undefined, so the upper limit is the next double
  // below it. At large magnitudes rounding can make both edges equal, and the negated comparisons
  // turn that into an error instead of an empty rectangle.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
      x0 < -kFilterTwo63 || y0 < -kFilterTwo63 || x1 > kTop || y1 > kTop || !(x0 < x1) ||
      !(y0 < y1)) {
    return err;
  }
  int64_t ix0 = static_cast<int64_t>(x0), iy0 = static_cast<int64_t>(y0);
  int64_t ix1 = static_cast<int64_t>(x1), iy1 = static_cast<int64_t>(y1);
  if (!SpanFitsInt64(ix0, ix1) || !SpanFitsInt64(iy0, iy1)) return err;
  return Canonical(ix0, iy0, ix1, iy1);
}

base::Result<PixelRect> UnionFilterBounds(const PixelRect& a, const PixelRect& b) {
  PixelRect u = UnionRect(a, b);
  // Two rectangles that each fit can be so far apart that the span of their union does not, so the
  // union needs its own check.
  if (!u.Empty() && (!SpanFitsInt64(u.min.x, u.max.x) || !SpanFitsInt64(u.min.y, u.max.y)))
    return FilterDomainError();
  return u;
}

base::Result<std::pair<std::vector<BlurPass>, PixelRect>> PrepareBlurPasses(const PixelRect& r,
                                                                            int64_t rx,
                                                                            int64_t ry) {
  // Plans alternating horizontal and vertical passes, dropping those of radius zero. For rx = 4
  // and ry = 1 the passes are H2, V1, H1, H1. Each pass records bounds grown from the one before,
  // and the second value returned is the area after the last pass.
  std::array<int64_t, 3> h = SplitSupport(rx), v = SplitSupport(ry);
  std::vector<BlurPass> passes;
  PixelRect cur = r;
  for (size_t k = 0; k < 3; k++) {
    if (h[k] != 0) {
      cur = TRY(ExpandFilterBounds(cur, h[k], 0));
      passes.push_back({BlurAxis::kHorizontal, h[k], cur});
    }
    if (v[k] != 0) {
      cur = TRY(ExpandFilterBounds(cur, 0, v[k]));
      passes.push_back({BlurAxis::kVertical, v[k], cur});
    }
  }
  return std::make_pair(std::move(passes), cur);
}

base::Result<std::vector<PreparedFilter>> PrepareFilters(const base::Context& ctx,
                                                         std::string_view id,
                                                         const std::vector<NormalizedFilter>& list,
                                                         const velaodara::Matrix& m,
                                                         PixelRect* bounds) {
  std::vector<PreparedFilter> out;
  // The running rectangle is local and is stored back at the end, so an error leaves the caller's
  // bounds unchanged. Each filter starts from the output of the one before it.
  PixelRect r = *bounds;
  if (r.Empty()) {
    TRY(FilterPoll(ctx));
    return out;
  }
  std::string q = base::Quote(id);
  for (const NormalizedFilter& f : list) {
    TRY(FilterPoll(ctx));
    int i = f.source_index;
    // A fully transparent shadow would leave just the source, so the filter is dropped and adds
    // neither bounds nor storage.
    if (f.kind == FilterKind::kDropShadow && f.shadow_color.a == 0) continue;
    // Independent deviations along the two user axes combine as a root of summed squares on each
    // device axis. For a quarter turn with a = d = 0, b = 1 and c = -1, h becomes sigma_y and v
    // becomes sigma_x. The box passes run along device axes, so just these two spreads are kept.
    double h = std::hypot(m.a * f.sigma_x, m.c * f.sigma_y);
    double v = std::hypot(m.b * f.sigma_x, m.d * f.sigma_y);
    if (!std::isfinite(h) || !std::isfinite(v)) {
      return base::Errorf("r2avovur: node %s filter %d has non-finite transformed deviation", q, i);
    }
    base::Result<int64_t> rx = BlurSupportRadius(h);
    if (!rx.ok())
      return base::Errorf("r2avovur: node %s filter %d horizontal deviation: %w", q, i, rx.error());
    base::Result<int64_t> ry = BlurSupportRadius(v);
    if (!ry.ok())
      return base::Errorf("r2avovur: node %s filter %d vertical deviation: %w", q, i, ry.error());
    auto wrap = [&](const base::Error& e) {
      return base::Errorf("r2avovur: node %s filter %d: %w", q, i, e);
    };
    PreparedFilter p;
    p.kind = f.kind;
    if (f.kind == FilterKind::kBlur) {
      // A blur with no radius is dropped entirely, which also avoids a pointless trip through the
      // colour tables.
      if (*rx == 0 && *ry == 0) continue;
      auto planned = PrepareBlurPasses(r, *rx, *ry);
      if (!planned.ok()) return wrap(planned.error());
      p.linear_rgb = f.linear_rgb;
      p.passes = std::move(planned->first);
      p.output = planned->second;
      r = p.output;
    } else {
      // The offset is a direction, not a point, so just the four linear entries of the matrix are
      // applied.
      double ox = m.a * f.offset_x + m.c * f.offset_y;
      double oy = m.b * f.offset_x + m.d * f.offset_y;
      if (!std::isfinite(ox) || !std::isfinite(oy)) {
        return base::Errorf(
            "r2avovur: node %s filter %d has a non-finite transformed shadow offset", q, i);
      }
      // w is the area of the blurred shadow before it is moved; without blur it equals the input
      // area. The output is then the union of the moved shadow and the unmoved source, because
      // both are drawn.
      PixelRect w = r;
      if (*rx != 0 || *ry != 0) {
        auto planned = PrepareBlurPasses(r, *rx, *ry);
        if (!planned.ok()) return wrap(planned.error());
        p.passes = std::move(planned->first);
        w = planned->second;
      }
      base::Result<PixelRect> t = TranslatedFilterBoundsUnbounded(w, ox, oy);
      if (!t.ok()) return wrap(t.error());
      base::Result<PixelRect> u = UnionFilterBounds(r, *t);
      if (!u.ok()) return wrap(u.error());
      p.output = *u;
      p.offset_x = ox;
      p.offset_y = oy;
      p.shadow_color = f.shadow_color;
      r = p.output;
    }
    out.push_back(std::move(p));
  }
  *bounds = r;
  return out;
}

// ---- Regions ----

PixelRect ShadowSampleBounds(const PixelRect& o, const PixelRect& w, double dx, double dy) {
  // Gives the part of the shadow source w that painting output o can read.
  if (o.Empty() || w.Empty()) return {};
  // Converting to double before taking the absolute value avoids negating the smallest int64.
  // Beyond 2^53 the arithmetic would no longer be exact, so all of w is returned, which is larger
  // but never too small.
  auto big = [](int64_t v) { return std::fabs(static_cast<double>(v)) > kFilterTwo53; };
  if (big(o.min.x) || big(o.min.y) || big(o.max.x) || big(o.max.y) || big(w.min.x) ||
      big(w.min.y) || big(w.max.x) || big(w.max.y) || !std::isfinite(dx) || !std::isfinite(dy) ||
      std::fabs(dx) > kFilterTwo53 || std::fabs(dy) > kFilterTwo53) {
    return w;
  }
  // A whole offset reads one pixel per axis, a fractional one reads two neighbours. For o = [10,
  // 20) and dx = 2.5 the last pixel, 19, samples 16.5 and so reads 16 and 17; the range is [7,
  // 18). With dx = 3 it is [7, 17).
  double e = Whole(dx) && Whole(dy) ? 1 : 2;
  double x0 = std::max(std::floor(static_cast<double>(o.min.x) - dx), static_cast<double>(w.min.x));
  double y0 = std::max(std::floor(static_cast<double>(o.min.y) - dy), static_cast<double>(w.min.y));
  double x1 =
      std::min(std::floor(static_cast<double>(o.max.x) - 1 - dx) + e, static_cast<double>(w.max.x));
  double y1 =
      std::min(std::floor(static_cast<double>(o.max.y) - 1 - dy) + e, static_cast<double>(w.max.y));
  if (x0 >= x1 || y0 >= y1) return {};
  return Canonical(static_cast<int64_t>(x0), static_cast<int64_t>(y0), static_cast<int64_t>(x1),
                   static_cast<int64_t>(y1));
}

base::Result<std::pair<std::vector<PreparedFilter>, PixelRect>> RegionalFilters(
    const std::vector<PreparedFilter>& filters, const PixelRect& source, const PixelRect& region) {
  // Crops the plan to what `region` needs by walking from the last filter to the first. Limits are
  // read from the uncropped `filters`, and just the copies are changed, so clipping one step does
  // not distort the limits of the next.
  std::vector<PreparedFilter> copies = filters;
  PixelRect need = region;
  for (size_t n = filters.size(); n-- > 0;) {
    const PreparedFilter& f = filters[n];
    // The full input area of this filter: the output of the filter before it, or the source for
    // the first.
    PixelRect in = n == 0 ? source : filters[n - 1].output;
    PixelRect o = need.Intersect(f.output);
    copies[n].output = o;
    if (f.kind == FilterKind::kBlur) {
      need = o;
    } else {
      // The shadow samples the last blur pass, or the filter's input when there is no blur. What
      // it reads is shifted by the offset, so `need` can lie well away from the region.
      PixelRect w = f.passes.empty() ? in : f.passes.back().bounds;
      need = ShadowSampleBounds(o, w, f.offset_x, f.offset_y);
    }
    for (size_t j = f.passes.size(); j-- > 0;) {
      const BlurPass& pass = f.passes[j];
      PixelRect clipped = need.Intersect(pass.bounds);
      copies[n].passes[j].bounds = clipped;
      PixelRect prev = j == 0 ? in : f.passes[j - 1].bounds;
      bool h = pass.axis == BlurAxis::kHorizontal;
      // To produce the cropped area, a pass reads its radius further along its own axis. An output
      // of [100, 110) with a horizontal radius of 2 reads [98, 112), limited to what the previous
      // step holds. If growing overflows, the whole previous area is used.
      base::Result<PixelRect> widened =
          ExpandFilterBounds(clipped, h ? pass.radius : 0, h ? 0 : pass.radius);
      need = widened.ok() ? widened->Intersect(prev) : prev;
    }
    need = need.Intersect(in);
    // The source is also drawn over the shadow, so the part of the input under the output is
    // needed in addition to what the shadow samples. Without it the source would be cut off.
    if (f.kind == FilterKind::kDropShadow) need = UnionRect(need, o.Intersect(in));
  }
  // Returns the cropped filters and the part of the source that has to be rendered for them.
  return std::make_pair(std::move(copies), need.Intersect(source));
}

// ---- Planning ----

base::Result<std::pair<int64_t, int64_t>> PlanFilterResources(
    const std::vector<PreparedFilter>& filters, const PixelRect& input) {
  // Replays the execution's reservations without allocating and returns the peak and the final
  // live byte count. Any change to the order or size of reservations in the Apply functions must
  // be repeated here.
  static const base::Error overflow =
      base::Error::New("r2avovur: peak offscreen pixel storage exceeds the int64 domain");
  auto add = [&](int64_t a, int64_t b) -> base::Result<int64_t> {
    // Negative values are rejected first, so the subtraction cannot overflow; the comparison then
    // detects a sum that would not fit before it is formed.
    if (a < 0 || b < 0 || a > kFilterMaxInt - b) return overflow;
    return a + b;
  };
  auto bytes = [](const PixelRect& r, int64_t k, const char* label) -> base::Result<int64_t> {
    base::Result<int64_t> b = PixelStorageBytes(r, k);
    if (!b.ok()) return base::Errorf("r2avovur: %s: %w", label, b.error());
    return *b;
  };
  int64_t live = TRY(bytes(input, 4, "filter input layer"));
  int64_t peak = live;
  for (const PreparedFilter& f : filters) {
    if (f.kind == FilterKind::kBlur) {
      for (const BlurPass& pass : f.passes) {
        int64_t p = TRY(bytes(pass.bounds, 4, "Gaussian blur pass"));
        // Source and target of a pass are alive together, after which just the target remains. A
        // 40000-byte layer with a 44000-byte pass raises the peak to 84000 and leaves 44000 live.
        peak = std::max(peak, TRY(add(live, p)));
        live = p;
      }
    } else {
      // a is the mask currently held, zero before the first pass. Throughout the filter the source
      // layer stays live, so `live` changes only once the output replaces it.
      int64_t a = 0;
      for (const BlurPass& pass : f.passes) {
        int64_t p = TRY(bytes(pass.bounds, 1, "drop-shadow blur pass"));
        peak = std::max(peak, TRY(add(TRY(add(live, a)), p)));
        a = p;
      }
      int64_t q = TRY(bytes(f.output, 4, "drop-shadow output layer"));
      peak = std::max(peak, TRY(add(TRY(add(live, a)), q)));
      live = q;
    }
  }
  return std::make_pair(peak, live);
}

// ---- Execution ----

const FilterColorTable& FilterToLinearTable() { return BuiltFilterTables().to_linear; }
// Both accessors share one lazily built object, so calling either builds both tables.
const FilterColorTable& FilterToSrgbTable() { return BuiltFilterTables().to_srgb; }

// Interpolates along x in the upper and lower pair and then along y between them. For 255, 0, 0, 0
// at fx = fy = 0.5 the top is 127.5, the bottom 0 and the result 63.75, which rounds to 64. The
// clamps keep the cast within a byte.
uint8_t InterpolateShadowAlpha(uint8_t a00, uint8_t a10, uint8_t a01, uint8_t a11, double fx,
                               double fy) {
  double top = a00 + (a10 - a00) * fx;
  double bottom = a01 + (a11 - a01) * fx;
  double v = top + (bottom - top) * fy;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::round(v));
}

base::Result<OwnedLayer> ReserveFilterLayer(OffscreenBudget& budget, const PixelRect& rect,
                                            const char* label) {
  return OwnedLayer::New(budget, rect, label);
}

// Blurs the four channels alike, alpha included. On premultiplied pixels this keeps transparent
// neighbours from bleeding colour into the result.
base::Result<void> BoxBlurRGBA(const base::Context& ctx, RgbaBitmap& target,
                               const RgbaBitmap& source, BlurAxis axis, int64_t radius,
                               bool general) {
  return BoxPass<4>(ctx, {target.pix.data(), target.stride, 4, target.rect},
                    {source.pix.data(), source.stride, 4, source.rect}, {0, 1, 2, 3}, axis, radius,
                    general);
}

// Blurs one channel of any pixel layout into a 1-byte mask. Passing 4 and 3 reads alpha out of
// RGBA pixels, while 1 and 0 read another mask.
base::Result<void> BoxBlurAlphaPixels(const base::Context& ctx, AlphaBitmap& target,
                                      const uint8_t* source, int64_t stride,
                                      int64_t bytes_per_pixel, int64_t channel,
                                      const PixelRect& source_rect, BlurAxis axis, int64_t radius,
                                      bool general) {
  return BoxPass<1>(ctx, {target.pix.data(), target.stride, 1, target.rect},
                    {source, stride, bytes_per_pixel, source_rect}, {channel}, axis, radius,
                    general);
}

// Runs one prepared filter and replaces `layer` with its result. Filters must be applied in list
// order, because their bounds were planned from the output of the one before.
base::Result<void> ApplyPreparedFilter(const base::Context& ctx, OwnedLayer& layer,
                                       RasterScratch& scratch, const PreparedFilter& f) {
  if (f.kind == FilterKind::kBlur) return ApplyGaussianFilter(ctx, layer, scratch, f);
  return ApplyDropShadowFilter(ctx, layer, scratch, f);
}

}  // namespace vela::r2avovur
