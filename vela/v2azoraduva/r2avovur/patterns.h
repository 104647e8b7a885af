#pragma once
// Pattern paints: a tile of scene content repeated without gaps, rendered
// once per frame into an offscreen bitmap of its device-pixel footprint and
// sampled per pixel with wrap-around and nearest-pixel lookup. Tiles are
// shared by every paint that needs the same content at the same pixel size
// and scale; every route that could loop refuses cycles. Internal to the
// renderer.
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

struct PreparedNode;
struct RasterScratch;
struct PreparedPaint;

// One distinct tile; owned jointly by the paints that use it.
struct PreparedPatternTile {
  int64_t width = 0, height = 0;
  PixelRect bounds;  // (0, 0)-(width, height)
  int64_t tile_bytes = 0;
  std::unique_ptr<PreparedNode> root;  // tile content in tile pixels; may be null
  std::optional<RgbaBitmap> image;     // set while rendered in the current frame
  bool rendering = false;              // cycle guard

  PreparedPatternTile();
  ~PreparedPatternTile();
};

struct PreparedPattern {
  velaodara::Box tile;
  double origin_mod_x = 0, origin_mod_y = 0;
  velaodara::Matrix device_to_pattern;
  std::shared_ptr<PreparedPatternTile> tile_resource;  // never null
  bool direct_pixels = false;
  int64_t pixel_offset_x = 0, pixel_offset_y = 0;

  // The colour at device point (x, y); nullopt leaves the pixel alone.
  std::optional<velaodara::Color> ColorAt(double x, double y) const;
  // With direct_pixels: the colour of device pixel (x, y) by the wrapped
  // tile index alone; the same as ColorAt at the pixel's centre.
  std::optional<velaodara::Color> DirectColorAt(int64_t x, int64_t y) const;
};

// Key of a shared tile: content node, pixel size, scale and import depth.
using PatternTileKey =
    std::tuple<const velaodara::Node*, int64_t, int64_t, double, double, int64_t>;

// Pattern-to-device and device-to-pattern matrices.
base::Result<std::pair<velaodara::Matrix, velaodara::Matrix>> PreparePatternTransform(
    velaodara::PaintUnits units, const velaodara::Matrix& pattern, const velaodara::Box& box,
    const velaodara::Matrix& object);
base::Result<int64_t> PatternTilePixels(double vx, double vy);
// (ox, oy) when tile pixels map one to one onto device pixels.
std::optional<std::pair<int64_t, int64_t>> DirectPatternPixelOffsets(int64_t tw, int64_t th,
                                                                     const velaodara::Box& tile,
                                                                     const velaodara::Matrix& q);
std::optional<double> WrappedPatternCoordinate(double value, double origin_mod, double period);
// The nearest tile pixel made non-premultiplied; nullopt for alpha 0.
std::optional<velaodara::Color> PatternTileColor(const PreparedPatternTile& tile, int64_t column,
                                                 int64_t row);
// The wrapped tile index of device coordinate v: (v mod n + o) mod n.
int64_t WrapPatternPixel(int64_t v, int64_t offset, int64_t n);
// Renders a kind-7 paint's tile if this frame has not yet.
base::Result<void> EnsureRendered(const base::Context& ctx, const PreparedPaint& paint,
                                  RasterScratch& scratch);

}  // namespace vela::r2avovur
