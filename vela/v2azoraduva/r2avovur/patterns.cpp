// Pattern paints: preparation with shared tiles, collection in dependency
// order, tile rendering and sampling (see patterns.h).
#include "vela/v2azoraduva/r2avovur/patterns.h"

#include <cmath>
#include <map>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/velaodara/exact_matrix.h"

namespace vela::r2avovur {
namespace {

// Turns pattern paints into prepared paints with shared tiles, lists the tiles a frame needs,
// renders them and samples them. PreparePatternPaint works out the pattern-to-device matrix and
// its inverse, sizes the tile in pixels, and then finds the tile in the preflight's map or
// prepares the pattern's root into a new one. RenderPatternTile fills a tile's image once, and the
// samplers return nullopt until that image exists. Since a tile's content may itself use patterns,
// preparation, collection and rendering each mark a tile as in progress and return an error on
// meeting that mark again.
base::Result<void> PatternPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// |v| up to 2^52: whole doubles here convert to int64 exactly.
constexpr double kPatternDirectLimit = 4503599627370496.0;

// 4.0 passes, while 4.5, NaN and the infinities fail. DirectPatternPixelOffsets depends on this
// test before its integer casts.
bool PatternWhole(double v) {
  return std::isfinite(v) && std::floor(v) == v && std::fabs(v) <= kPatternDirectLimit;
}

class PatternCollector {
 public:
  explicit PatternCollector(const base::Context& ctx) : ctx_(ctx) {}

  // Walks the nodes that can show inside `r`; a null node, zero opacity or an empty intersection
  // ends the branch, so patterns used only there are not collected.
  base::Result<void> Node(const PreparedNode* node, const PixelRect& r) {
    if (node == nullptr || node->opacity == 0) return base::Ok();
    TRY(PatternPoll(ctx_));
    PixelRect visible = node->bounds.Intersect(r);
    if (visible.Empty()) return base::Ok();
    bool plain = node->opacity >= 1 && node->blend == 0 && !node->clip && !node->mask;
    // Chooses the area the content is tested against. A filter may draw on content outside the
    // visible part, so filtered nodes use their full content bounds. Plain nodes pass `r` on
    // unchanged, and the others are limited to what is visible.
    PixelRect c = !node->filters.empty() ? node->content_bounds : plain ? r : visible;
    if (node->primitive && node->primitive->bounds.Overlaps(c)) TRY(Primitive(*node->primitive, c));
    for (const auto& child : node->children) TRY(Node(child.get(), c));
    // A mask's own content can use patterns too. It is tested against the visible area, not the
    // wider content bounds a filter may have set.
    if (node->mask) TRY(Node(node->mask->root.get(), visible));
    return base::Ok();
  }

  base::Result<void> Primitive(const PreparedPrimitive& p, const PixelRect& c) {
    if (p.vector) return Node(p.vector.get(), c);
    // The paint is visited only if the shape touches a pixel of `c`, which keeps tiles of shapes
    // lying wholly outside it off the list.
    if (p.fill && !SubpathPixelBounds(p.subpaths, c, p.transform, 0).Empty()) TRY(Paint(*p.fill));
    if (p.stroke && !PaintedStrokePixelBounds(p.StrokeRuns(), *p.stroke, c, p.transform).Empty()) {
      TRY(Paint(*p.stroke->paint));
    }
    return base::Ok();
  }

  // Depth-first visit with three states per tile: 0 for unseen, 1 while its content is being
  // walked, 2 once listed. Meeting state 1 means the tile contains itself, and state 2 keeps a
  // shared tile from being listed twice.
  base::Result<void> Paint(const PreparedPaint& paint) {
    if (paint.kind != PreparedPaintKind::kPattern) return base::Ok();
    if (!paint.pattern || !paint.pattern->tile_resource)
      return base::Error::New("r2avovur: internal nil prepared pattern");
    PreparedPatternTile* tile = paint.pattern->tile_resource.get();
    int& state = state_[tile];
    if (state == 1) return base::Error::New("r2avovur: cyclic prepared pattern graph");
    if (state == 2) return base::Ok();
    state = 1;
    // The tile's content is walked against the tile's own bounds, not the area of the shape using
    // it, because repetition can bring any part of the tile into view.
    TRY(Node(tile->root.get(), tile->bounds));
    state_[tile] = 2;
    // Adding the tile after its content puts nested tiles first: if A draws with B, the list reads
    // B, A.
    tiles_.push_back(tile);
    return base::Ok();
  }

  std::vector<PreparedPatternTile*> Take() { return std::move(tiles_); }

 private:
  const base::Context& ctx_;
  std::map<const PreparedPatternTile*, int> state_;
  std::vector<PreparedPatternTile*> tiles_;
};

}  // namespace

PreparedPatternTile::PreparedPatternTile() = default;
PreparedPatternTile::~PreparedPatternTile() = default;

// Returns the pattern-to-device matrix first and its inverse second. The box is checked only for
// bounding-box units; in user space it is ignored.
base::Result<std::pair<Matrix, Matrix>> PreparePatternTransform(velaodara::PaintUnits units,
                                                                const Matrix& pattern,
                                                                const velaodara::Box& box,
                                                                const Matrix& object) {
  using velaodara::PaintUnits;
  if (units != PaintUnits::kUnitsObjectBoundingBox && units != PaintUnits::kUnitsUserSpaceOnUse)
    return base::Errorf("invalid paint units %d", static_cast<int>(units));
  if (!pattern.IsFinite()) return base::Error::New("non-finite pattern transform");
  if (!object.IsFinite()) return base::Error::New("non-finite object transform");
  Matrix unit = velaodara::Identity();
  if (units == PaintUnits::kUnitsObjectBoundingBox) {
    base::Result<void> valid = velaodara::ValidateBox(box);
    if (!valid.ok()) return base::Errorf("invalid object bounding box: %w", valid.error());
    if (box.width == 0 || box.height == 0)
      return base::Error::New("object bounding box has zero width or height");
    // Maps the unit square onto the box. For a box at (10, 20) sized 200 by 100, the point (0.5,
    // 0.5) lands on (110, 70).
    unit = {box.width, 0, 0, box.height, box.x, box.y};
  }
  Matrix p = object.Mul(unit).Mul(pattern);
  // Finite factors can still overflow when multiplied, so the product needs its own check.
  if (!p.IsFinite()) return base::Error::New("composed pattern transform is non-finite");
  base::Result<std::optional<Matrix>> q = velaodara::FiniteAffineInverse(p);
  if (!q.ok() || !q->has_value()) return base::Error::New("singular pattern transform");
  return std::make_pair(p, **q);
}

// Gives the pixel count for one tile edge from its device-space vector, rounding the length up.
// Using the length keeps the resolution right under rotation: (3, 4) gives 5 pixels, and (12.5, 0)
// gives 13.
base::Result<int64_t> PatternTilePixels(double vx, double vy) {
  double length = std::hypot(vx, vy);
  if (!std::isfinite(length) || length <= 0)
    return base::Error::New("maps outside the finite pixel domain");
  double n = std::ceil(length);
  // The limit is 2^63, the first double beyond int64. It has to be excluded as well, because
  // casting it would be undefined.
  if (!std::isfinite(n) || n <= 0 || n >= 9223372036854775808.0)
    return base::Error::New("exceeds the platform integer domain");
  return static_cast<int64_t>(n);
}

std::optional<std::pair<int64_t, int64_t>> DirectPatternPixelOffsets(int64_t tw, int64_t th,
                                                                     const velaodara::Box& tile,
                                                                     const Matrix& q) {
  if (tw < 1 || th < 1) return std::nullopt;
  // Whole-pixel sampling needs a tile whose size equals its pixel size and an inverse that is a
  // pure translation by whole numbers. If any of these tests fails, the paint falls back to
  // ColorAt.
  if (tile.width != static_cast<double>(tw) || tile.height != static_cast<double>(th))
    return std::nullopt;
  if (q.a != 1 || q.b != 0 || q.c != 0 || q.d != 1) return std::nullopt;
  if (!PatternWhole(tile.x) || !PatternWhole(tile.y) || !PatternWhole(q.e) || !PatternWhole(q.f))
    return std::nullopt;
  auto offset = [](double e, double x, int64_t n) {
    // Remainders are taken before subtracting, which keeps the difference small. With e = 2, x = 5
    // and n = 8 the result is -3, raised to 5. Device column 4 then reads tile column (4 + 5) - 8
    // = 1, the same as pattern position 6 less origin 5.
    int64_t o = (static_cast<int64_t>(e) % n - static_cast<int64_t>(x) % n) % n;
    return o < 0 ? o + n : o;
  };
  return std::make_pair(offset(q.e, tile.x, tw), offset(q.f, tile.y, th));
}

std::optional<double> WrappedPatternCoordinate(double value, double origin_mod, double period) {
  if (!std::isfinite(value) || !std::isfinite(origin_mod) || !std::isfinite(period) ||
      !(period > 0))
    return std::nullopt;
  // Both terms lie strictly between -period and period, so d is less than two periods from zero
  // and a few single corrections are enough. With value -8, origin 5 and period 10, d is -13, then
  // -3, then 7.
  double d = std::fmod(value, period) - origin_mod;
  if (!std::isfinite(d)) return std::nullopt;
  if (d >= period) d -= period;
  if (d < 0) {
    if (d == -period) {
      d = 0;
    } else {
      // Rounding can turn a tiny negative d into the period itself: -1e-20 + 10 is exactly 10. The
      // index step in ColorAt maps that result to the last pixel.
      d += period;
      if (d < 0) d += period;
    }
  }
  return d;
}

// Reads one tile pixel and undoes its premultiplication. The image must exist and the indices must
// be in range, as neither is checked here.
std::optional<velaodara::Color> PatternTileColor(const PreparedPatternTile& tile, int64_t column,
                                                 int64_t row) {
  const RgbaBitmap& img = *tile.image;
  const uint8_t* p = img.pix.data() + row * img.stride + 4 * column;
  uint32_t a = p[3];
  // Leaves the canvas pixel unchanged and also keeps a zero alpha out of the division below.
  if (a == 0) return std::nullopt;
  if (a == 255) return velaodara::Color{p[0], p[1], p[2], 255};
  // Divides at 16-bit scale and keeps the high byte. For c = 64 and a = 128, 64 * 65535 / 128 is
  // 32767, which gives 127; c equal to a gives 255.
  auto un = [a](uint32_t c) { return static_cast<uint8_t>((c * 65535 / a) / 256); };
  return velaodara::Color{un(p[0]), un(p[1]), un(p[2]), static_cast<uint8_t>(a)};
}

// Expects an offset from 0 to n - 1. C++ remainders keep the sign of v, so negative columns are
// lifted first: v = -1 with n = 8 and offset 5 gives r = 7, and then 7 + 5 - 8 = 4.
int64_t WrapPatternPixel(int64_t v, int64_t offset, int64_t n) {
  int64_t r = v % n;
  if (r < 0) r += n;
  return r < n - offset ? r + offset : r + offset - n;
}

std::optional<velaodara::Color> PreparedPattern::DirectColorAt(int64_t x, int64_t y) const {
  const PreparedPatternTile* t = tile_resource.get();
  if (t == nullptr || !t->image) return std::nullopt;
  return PatternTileColor(*t, WrapPatternPixel(x, pixel_offset_x, t->width),
                          WrapPatternPixel(y, pixel_offset_y, t->height));
}

std::optional<velaodara::Color> PreparedPattern::ColorAt(double x, double y) const {
  const PreparedPatternTile* t = tile_resource.get();
  if (t == nullptr || !t->image) return std::nullopt;
  velaodara::Point p = device_to_pattern.Point({x, y});
  std::optional<double> u = WrappedPatternCoordinate(p.x, origin_mod_x, tile.width);
  std::optional<double> v = WrappedPatternCoordinate(p.y, origin_mod_y, tile.height);
  if (!u || !v) return std::nullopt;
  auto index = [](double w, double period, int64_t size) {
    // Scales by the fraction of the period, because the tile's pixel count usually differs from
    // its size in pattern units. With period 10 and 20 pixels, w = 3.3 gives 6.6, so pixel 6. The
    // clamp catches a fraction that reaches 1.
    double f = std::floor(w / period * static_cast<double>(size));
    int64_t i = f < 0 ? 0 : f >= static_cast<double>(size) ? size - 1 : static_cast<int64_t>(f);
    return i;
  };
  return PatternTileColor(*t, index(*u, tile.width, t->width), index(*v, tile.height, t->height));
}

base::Result<PreparedPaintPtr> PreparePatternPaint(Preflight& preflight,
                                                   const velaodara::PatternPaint& pattern,
                                                   int64_t import_depth, const velaodara::Box& box,
                                                   const Matrix& object) {
  TRY(PatternPoll(preflight.Ctx()));
  const velaodara::Box& tile = pattern.tile;
  if (base::Result<void> ok = velaodara::ValidateBox(tile); !ok.ok())
    return base::Errorf("pattern tile: %w", ok.error());
  if (tile.width == 0 || tile.height == 0)
    return base::Error::New("pattern tile has zero width or height");
  // Position and size can each be finite while their sum overflows.
  if (!std::isfinite(tile.x + tile.width) || !std::isfinite(tile.y + tile.height))
    return base::Error::New("pattern tile endpoints are non-finite");
  if (!pattern.root) return base::Error::New("pattern has no root node");
  auto matrices = PreparePatternTransform(pattern.units, pattern.transform, box, object);
  if (!matrices.ok()) return base::Errorf("pattern: %w", matrices.error());
  const auto& [p, q] = *matrices;
  base::Result<int64_t> tw =
      PatternTilePixels(p.a * tile.width + p.c * 0, p.b * tile.width + p.d * 0);
  if (!tw.ok()) return base::Errorf("pattern tile width: %w", tw.error());
  base::Result<int64_t> th =
      PatternTilePixels(p.a * 0 + p.c * tile.height, p.b * 0 + p.d * tile.height);
  if (!th.ok()) return base::Errorf("pattern tile height: %w", th.error());
  PixelRect bounds{{0, 0}, {*tw, *th}};
  // The byte count at 4 bytes a pixel is stored in the tile and is what RenderPatternTile later
  // reserves.
  base::Result<int64_t> bytes = PixelStorageBytes(bounds, 4);
  if (!bytes.ok()) return base::Errorf("pattern tile: %w", bytes.error());
  // Recomputed from the rounded pixel counts so that the content fills the bitmap exactly. A width
  // of 10 under a scale of 1.25 needs 12.5 pixels, gets 13, and is drawn at 1.3.
  double sx = static_cast<double>(*tw) / tile.width, sy = static_cast<double>(*th) / tile.height;
  if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0)
    return base::Error::New("pattern tile cannot be represented in raster coordinates");
  // Paints share a tile when root, pixel size, scale and depth all agree. The paint's position is
  // not part of the key; it is kept in each PreparedPattern.
  PatternTileKey key{pattern.root.get(), *tw, *th, sx, sy, import_depth + 1};
  auto& tiles = preflight.PatternTiles();
  std::shared_ptr<PreparedPatternTile> shared;
  if (auto it = tiles.find(key); it != tiles.end()) {
    if (!it->second) return base::Error::New("pattern root: cyclic pattern resource");
    shared = it->second;
  } else {
    // A null entry marks the key as being prepared. It must be replaced on success and erased on
    // failure, or a later use of the key would be reported as a cycle.
    tiles.emplace(key, nullptr);
    PixelRect saved = preflight.FrameBounds();
    preflight.SetFrameBounds(bounds);
    base::Result<std::unique_ptr<PreparedNode>> root =
        preflight.Node(pattern.root.get(), 1, import_depth + 1, {sx, 0, 0, sy, 0, 0});
    // Restored before the result is examined, so that the caller's frame is back in place on the
    // error path too.
    preflight.SetFrameBounds(saved);
    if (!root.ok()) {
      preflight.PatternTiles().erase(key);
      return base::Errorf("pattern root: %w", root.error());
    }
    shared = std::make_shared<PreparedPatternTile>();
    shared->width = *tw;
    shared->height = *th;
    shared->bounds = bounds;
    shared->tile_bytes = *bytes;
    shared->root = std::move(*root);
    preflight.PatternTiles()[key] = shared;
  }
  auto prepared = std::make_shared<PreparedPattern>();
  prepared->tile = tile;
  // Reduced once here, as WrappedPatternCoordinate expects an origin already smaller than the
  // period.
  prepared->origin_mod_x = std::fmod(tile.x, tile.width);
  prepared->origin_mod_y = std::fmod(tile.y, tile.height);
  prepared->device_to_pattern = q;
  prepared->tile_resource = shared;
  if (auto direct = DirectPatternPixelOffsets(*tw, *th, tile, q)) {
    prepared->direct_pixels = true;
    prepared->pixel_offset_x = direct->first;
    prepared->pixel_offset_y = direct->second;
  }
  auto paint = std::make_shared<PreparedPaint>();
  paint->kind = PreparedPaintKind::kPattern;
  paint->pattern = std::move(prepared);
  return PreparedPaintPtr(std::move(paint));
}

base::Result<void> RenderPatternTile(const base::Context& ctx, PreparedPatternTile& tile,
                                     RasterScratch& scratch) {
  // A tile that already has its image costs only a poll, so this can be called before every draw.
  if (tile.image) return PatternPoll(ctx);
  if (tile.rendering) return base::Error::New("r2avovur: cyclic prepared pattern rendering");
  TRY(PatternPoll(ctx));
  int64_t reserved = TRY(scratch.offscreen.ReserveBytes(tile.tile_bytes, "pattern tile"));
  scratch.pattern_bytes += reserved;
  tile.rendering = true;
  // Clears the mark on every way out. A tile that failed is then not mistaken for a cycle on a
  // later attempt.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{tile.rendering};
  // Drawing goes to a local bitmap that is moved into the tile only on success, so the samplers
  // never see a half-drawn tile.
  RgbaBitmap image = NewRgbaBitmap(tile.bounds);
  base::Result<void> drawn = RenderNode(ctx, image, tile.root.get(), scratch);
  if (!drawn.ok()) {
    // A failed tile keeps no image, so its bytes go back to both counters. After success they stay
    // counted, since the image remains.
    scratch.offscreen.ReleaseBytes(reserved);
    scratch.pattern_bytes -= reserved;
    return drawn.error();
  }
  tile.image = std::move(image);
  // The recorded pointer does not keep the tile alive; the prepared paints own it.
  scratch.pattern_tiles.push_back(&tile);
  return PatternPoll(ctx);
}

// Paints of other kinds need no rendering and succeed at once. For a pattern, a missing pattern or
// tile is an internal error, not an empty paint.
base::Result<void> EnsureRendered(const base::Context& ctx, const PreparedPaint& paint,
                                  RasterScratch& scratch) {
  if (paint.kind != PreparedPaintKind::kPattern) return base::Ok();
  if (!paint.pattern) return base::Error::New("r2avovur: internal nil prepared pattern");
  if (!paint.pattern->tile_resource)
    return base::Error::New("r2avovur: internal nil prepared pattern tile");
  return RenderPatternTile(ctx, *paint.pattern->tile_resource, scratch);
}

// The result lists each tile once, nested tiles before those that use them. The pointers are not
// owning, so the prepared tree must outlive the list.
base::Result<std::vector<PreparedPatternTile*>> CollectPreparedPatterns(const base::Context& ctx,
                                                                        const PreparedNode* root,
                                                                        const PixelRect& frame) {
  PatternCollector collector(ctx);
  TRY(collector.Node(root, frame));
  return collector.Take();
}

}  // namespace vela::r2avovur
