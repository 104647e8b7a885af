#pragma once
// Node filters (Gaussian blur and drop shadow): validation in user units,
// device-space preparation into separable box passes with integer radii,
// the pixel rectangles each step touches (also for one region of a frame),
// the offscreen bytes a chain holds at its peak, and execution on pixels.
// A Gaussian of deviation s becomes three box passes per axis whose radii
// sum to ceil(3 s), so a pass costs the same per pixel whatever s is.
// Internal to the renderer.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

class OwnedLayer;
class OffscreenBudget;
struct RasterScratch;

enum class FilterKind : uint8_t { kBlur = 0, kDropShadow = 1 };
enum class BlurAxis : uint8_t { kHorizontal = 0, kVertical = 1 };

// One scene filter after validation, in user units.
struct NormalizedFilter {
  FilterKind kind = FilterKind::kBlur;
  bool linear_rgb = false;
  double sigma_x = 0, sigma_y = 0;
  double offset_x = 0, offset_y = 0;
  velaodara::Color shadow_color;
  int source_index = 0;
};

struct BlurPass {
  BlurAxis axis = BlurAxis::kHorizontal;
  int64_t radius = 0;  // >= 1; the box is 2 radius + 1 pixels long
  PixelRect bounds;    // what the pass writes
  bool operator==(const BlurPass&) const = default;
};

// One filter in device space.
struct PreparedFilter {
  FilterKind kind = FilterKind::kBlur;
  bool linear_rgb = false;
  std::vector<BlurPass> passes;  // at most six: H1 V1 H2 V2 H3 V3, zero radii left out
  PixelRect output;
  double offset_x = 0, offset_y = 0;  // shadow, device pixels
  velaodara::Color shadow_color;
};

// Support radii above this are refused: 2^30 keeps every widened rectangle
// and running sum far inside 64-bit arithmetic.
constexpr double kMaxBlurSupport = 1073741824.0;

base::Result<std::vector<NormalizedFilter>> NormalizeNodeFilters(
    const base::Context& ctx, std::string_view id, const std::vector<velaodara::Filter>& filters,
    const std::map<int64_t, velaodara::DropShadow>& shadows);
base::Result<void> ValidateNormalizedFilter(std::string_view id, int index,
                                            const NormalizedFilter& f);
// Device-space filters over content rectangle `*bounds`, which becomes the
// filtered rectangle.
base::Result<std::vector<PreparedFilter>> PrepareFilters(const base::Context& ctx,
                                                         std::string_view id,
                                                         const std::vector<NormalizedFilter>& f,
                                                         const velaodara::Matrix& m,
                                                         PixelRect* bounds);
base::Result<int64_t> BlurSupportRadius(double sigma);
base::Result<std::pair<std::vector<BlurPass>, PixelRect>> PrepareBlurPasses(const PixelRect& r,
                                                                            int64_t rx, int64_t ry);
base::Result<PixelRect> ExpandFilterBounds(const PixelRect& r, int64_t dx, int64_t dy);
base::Result<PixelRect> TranslatedFilterBoundsUnbounded(const PixelRect& r, double dx, double dy);
base::Result<PixelRect> UnionFilterBounds(const PixelRect& a, const PixelRect& b);
PixelRect ShadowSampleBounds(const PixelRect& out, const PixelRect& blurred, double dx, double dy);
// Filters cut to what `region` of the output needs, and the needed part of
// the unfiltered source.
base::Result<std::pair<std::vector<PreparedFilter>, PixelRect>> RegionalFilters(
    const std::vector<PreparedFilter>& filters, const PixelRect& source, const PixelRect& region);
// Peak offscreen bytes of running the chain over `input`, and the bytes of
// its final layer.
base::Result<std::pair<int64_t, int64_t>> PlanFilterResources(
    const std::vector<PreparedFilter>& filters, const PixelRect& input);

// ---- Execution ----

using FilterColorTable = std::array<std::array<uint8_t, 256>, 256>;
// The premultiplied sRGB <-> linear tables, built once per process.
const FilterColorTable& FilterToLinearTable();
const FilterColorTable& FilterToSrgbTable();

base::Result<OwnedLayer> ReserveFilterLayer(OffscreenBudget& budget, const PixelRect& rect,
                                            const char* label);
// Runs one filter; on success `layer` holds the filter's output.
base::Result<void> ApplyPreparedFilter(const base::Context& ctx, OwnedLayer& layer,
                                       RasterScratch& scratch, const PreparedFilter& f);
// One box pass of an RGBA layer; `general` forces the bounds-checked form.
base::Result<void> BoxBlurRGBA(const base::Context& ctx, RgbaBitmap& target,
                               const RgbaBitmap& source, BlurAxis axis, int64_t radius,
                               bool general = false);
// One box pass over channel `channel` of `bytes_per_pixel`-byte pixels.
base::Result<void> BoxBlurAlphaPixels(const base::Context& ctx, AlphaBitmap& target,
                                      const uint8_t* source, int64_t stride,
                                      int64_t bytes_per_pixel, int64_t channel,
                                      const PixelRect& source_rect, BlurAxis axis, int64_t radius,
                                      bool general = false);
uint8_t InterpolateShadowAlpha(uint8_t a00, uint8_t a10, uint8_t a01, uint8_t a11, double fx,
                               double fy);

}  // namespace vela::r2avovur
