// Image primitives: asset lookup, placement in the box, the inverse mapping
// and pixel bounds of raster images, and vector images prepared as a nested
// tree under the view-box mapping, clipped to the box.
#include "vela/v2azoraduva/r2avovur/image_primitive.h"

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/velaodara/exact_matrix.h"

namespace vela::r2avovur {
namespace {

// The clamps come before the cast because converting a double outside the int64 range is
// undefined. The upper literal rounds to 2^63 as a double, so values from there on give max and
// smaller ones still fit.
int64_t ImageFloorInt(double v) {
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::floor(v));
}

int64_t ImageCeilInt(double v) {
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::ceil(v));
}

// The four corners of the box, in order, as x' = (A x + C y) + E.
std::array<Point, 4> ImageBoxCorners(const Box& b, const Matrix& m) {
  // TransformedImagePixelBounds and ImageBoxClip both take their corners from here, so pixel
  // bounds and clip outline agree to the last bit. The order runs around the box, which lets the
  // clip use the result directly as a polygon.
  const Point local[4] = {
      {b.x, b.y}, {b.x + b.width, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
  std::array<Point, 4> out;
  for (int i = 0; i < 4; i++) {
    const Point& p = local[i];
    out[i] = {(m.a * p.x + m.c * p.y) + m.e, (m.b * p.x + m.d * p.y) + m.f};
  }
  return out;
}

// The case numbers are the positions reported by asset.index(), so they must follow the order of
// the alternatives in velaodara::Asset. The text is used in the error of Preflight::ImageAsset.
const char* AssetTypeName(const velaodara::Asset& asset) {
  switch (asset.index()) {
    case 1:
      return "velaodara::RasterAsset";
    case 2:
      return "velaodara::FontAsset";
    case 3:
      return "velaodara::VectorAsset";
  }
  return "<nil>";
}

}  // namespace

bool InverseAffine::Point(double x, double y, double* u, double* v) const {
  // The translation is taken off before the linear part is applied, so e and f hold the forward
  // matrix's own translation and not an inverted one.
  double dx = x - e, dy = y - f;
  *u = std::fma(a, dx, c * dy);
  *v = std::fma(b, dx, d * dy);
  return std::isfinite(*u) && std::isfinite(*v);
}

// Repeats the origin formula at the end of ImagePlacement, so the two must change together. Finite
// inputs can still overflow in the sum or product, which is what this catches.
base::Result<void> ValidateImagePlacement(const Box& box, double pw, double ph, double fx,
                                          double fy) {
  double x = box.x + (box.width - pw) * fx, y = box.y + (box.height - ph) * fy;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return base::Error::New("placement origin is outside the finite numeric domain");
  }
  return base::Ok();
}

base::Result<Box> ImagePlacement(int64_t w, int64_t h, velaodara::AspectAlign align,
                                 velaodara::AspectFit fit, const Box& box) {
  int al = static_cast<int>(align);
  // An empty box returns before the scales are computed, so a zero width or height is not reported
  // as a bad scale below.
  if (al == 0 || box.width == 0 || box.height == 0) return box;
  double sx = box.width / static_cast<double>(w), sy = box.height / static_cast<double>(h);
  // Meet takes the smaller scale and slice the larger. A 200x200 bitmap in a 100x50 box has scales
  // 0.5 and 0.25: meet places it as 50x50, slice as 100x100, which overhangs the box.
  double s = fit == velaodara::AspectFit::kFitMeet ? std::min(sx, sy) : std::max(sx, sy);
  double pw = static_cast<double>(w) * s, ph = static_cast<double>(h) * s;
  // This also catches a bitmap with a zero side: the division gives infinity, and the scale or the
  // placed size stops being finite.
  if (!std::isfinite(s) || !std::isfinite(pw) || !std::isfinite(ph) || s <= 0) {
    return base::Error::New("placement is outside the finite positive domain");
  }
  if (al < 1 || al > 9) return base::Errorf("unsupported alignment %d", al);
  static constexpr double kFractions[3] = {0, 0.5, 1};
  // Alignments 1 to 9 run row by row through a 3x3 grid. Alignment 5 gives (5-1)%3 = 1 and (5-1)/3
  // = 1, so half the spare room goes before the image on both axes; in a 100x50 box at the origin
  // a 50x50 placement lands at (25, 0).
  double fx = kFractions[(al - 1) % 3], fy = kFractions[(al - 1) / 3];
  TRY(ValidateImagePlacement(box, pw, ph, fx, fy));
  return Box{box.x + (box.width - pw) * fx, box.y + (box.height - ph) * fy, pw, ph};
}

base::Result<bool> MakeInverseAffine(const Matrix& m, InverseAffine* out) {
  *out = {};
  double g = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
  // NaN needs its own test because std::max compares with less-than, and a NaN can drop out of
  // such a comparison and leave g finite.
  if (std::isnan(m.a) || std::isnan(m.b) || std::isnan(m.c) || std::isnan(m.d) ||
      !std::isfinite(g)) {
    return base::Error::New("linear coefficients are non-finite");
  }
  if (g == 0) return false;
  // Dividing by the largest coefficient brings the values into -1 to 1, so the determinant cannot
  // overflow even for huge coefficients.
  double a = m.a / g, b = m.b / g, c = m.c / g, d = m.d / g;
  double det = d * a - c * b;
  if (det == 0) return false;
  // The adjugate over det inverts the scaled matrix, and the further division by g undoes the
  // scaling. For a = d = 2 and b = c = 0, g is 2, det is 1 and the inverse a is 1 / 1 / 2 = 0.5.
  InverseAffine inv{d / det / g, -b / det / g, -c / det / g, a / det / g, m.e, m.f};
  if (!std::isfinite(inv.a) || !std::isfinite(inv.b) || !std::isfinite(inv.c) ||
      !std::isfinite(inv.d)) {
    return base::Error::New("inverse is outside the finite numeric domain");
  }
  *out = inv;
  return true;
}

base::Result<PixelRect> TransformedImagePixelBounds(const PixelRect& limit, const Box& box,
                                                    const Matrix& m) {
  std::array<Point, 4> corners = ImageBoxCorners(box, m);
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (int i = 0; i < 4; i++) {
    // One rejected corner fails the whole call, before its coordinates enter the minimum and
    // maximum.
    TRY(ValidateRasterPoint(corners[i].x, corners[i].y));
    if (i == 0 || corners[i].x < min_x) min_x = corners[i].x;
    if (i == 0 || corners[i].y < min_y) min_y = corners[i].y;
    if (i == 0 || corners[i].x > max_x) max_x = corners[i].x;
    if (i == 0 || corners[i].y > max_y) max_y = corners[i].y;
  }
  double lx0 = static_cast<double>(limit.min.x), ly0 = static_cast<double>(limit.min.y);
  double lx1 = static_cast<double>(limit.max.x), ly1 = static_cast<double>(limit.max.y);
  // A box that merely touches the limit's border covers no pixel, hence the comparisons that
  // include equality.
  if (lx0 >= max_x || ly0 >= max_y || min_x >= lx1 || min_y >= ly1) return PixelRect{};
  // Cutting to the limit while still in doubles keeps the integer conversion below within the
  // limit's range, however far the box reaches.
  min_x = std::max(min_x, lx0);
  min_y = std::max(min_y, ly0);
  max_x = std::min(max_x, lx1);
  max_y = std::min(max_y, ly1);
  // Rounding goes outward so that partly covered pixels count: 1.2 to 3.5 becomes 1 to 4, which is
  // pixels 1, 2 and 3.
  int64_t x0 = ImageFloorInt(min_x), y0 = ImageFloorInt(min_y);
  int64_t x1 = ImageCeilInt(max_x), y1 = ImageCeilInt(max_y);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  return PixelRect{{x0, y0}, {x1, y1}}.Intersect(limit);
}

// Checks the node first and looks the asset up last. On success exactly one side of the result is
// filled in: the raster, or a pointer to the entry inside vectors_, which must stay in place while
// the pointer is used.
base::Result<Preflight::ImageAssetRef> Preflight::ImageAsset(std::string_view id,
                                                             const velaodara::Image& image,
                                                             const AnimatedOverrides& overrides) {
  if (overrides.fill_color || overrides.stroke_color || overrides.dash_offset) {
    return base::Errorf("r2avovur: node %s image cannot be targeted by paint or stroke animation",
                        base::Quote(id));
  }
  if (image.asset.empty()) {
    return base::Errorf("r2avovur: node %s image has an empty asset ID", base::Quote(id));
  }
  base::Result<void> box = velaodara::ValidateBox(image.box);
  if (!box.ok()) return base::Errorf("r2avovur: node %s image: %w", base::Quote(id), box.error());
  int align = static_cast<int>(image.aspect.align), fit = static_cast<int>(image.aspect.fit);
  if (align > 9 || fit > 1) {
    return base::Errorf("r2avovur: node %s image has invalid aspect-ratio policy align=%d fit=%d",
                        base::Quote(id), align, fit);
  }
  if (auto it = rasters_.find(image.asset); it != rasters_.end()) {
    return ImageAssetRef{it->second, nullptr};
  }
  if (auto it = vectors_.find(image.asset); it != vectors_.end()) {
    return ImageAssetRef{nullptr, &it->second};
  }
  // This lookup serves the error text alone: it separates an asset of an unsuitable kind from an
  // ID that is not in the document.
  if (auto it = doc_.assets.find(image.asset); it != doc_.assets.end()) {
    return base::Errorf("r2avovur: node %s image asset %s is not a raster or vector asset (got %s)",
                        base::Quote(id), base::Quote(image.asset), AssetTypeName(it->second));
  }
  return base::Errorf("r2avovur: node %s image references missing asset %s", base::Quote(id),
                      base::Quote(image.asset));
}

base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::ImagePrimitive(
    std::string_view id, const velaodara::Image& image, const Matrix& m, int64_t depth,
    int64_t import_depth, const AnimatedOverrides& overrides) {
  ImageAssetRef ref = TRY(ImageAsset(id, image, overrides));
  if (ref.raster) return RasterImage(id, image, m, std::move(ref.raster));
  return VectorImage(id, image, m, *ref.vector, depth, import_depth);
}

// Placement, transform and geometry are checked even when nothing will be drawn, so a bad image is
// reported although its box is empty or its matrix singular.
base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::RasterImage(
    std::string_view id, const velaodara::Image& image, const Matrix& m,
    std::shared_ptr<const PreparedRasterAsset> asset) {
  base::Result<Box> placement = ImagePlacement(asset->width, asset->bounds.Height(),
                                               image.aspect.align, image.aspect.fit, image.box);
  if (!placement.ok()) {
    return base::Errorf("r2avovur: node %s image aspect ratio: %w", base::Quote(id),
                        placement.error());
  }
  InverseAffine inverse;
  base::Result<bool> invertible = MakeInverseAffine(m, &inverse);
  if (!invertible.ok()) {
    return base::Errorf("r2avovur: node %s image transform: %w", base::Quote(id),
                        invertible.error());
  }
  // The bounds come from the box and not from the placement. A slice placement may overhang the
  // box, and that overhang adds no pixels here.
  base::Result<PixelRect> bounds = TransformedImagePixelBounds(PreparationBounds(), image.box, m);
  if (!bounds.ok()) {
    return base::Errorf("r2avovur: node %s image geometry: %w", base::Quote(id), bounds.error());
  }
  PixelRect r = *bounds;
  // Outward rounding would give a flat box some pixels: a zero-width box at x = 2.5 would span 2
  // to 3. A singular matrix has an all-zero inverse to sample through. Both cases get empty
  // bounds.
  if (!*invertible || image.box.width == 0 || image.box.height == 0) r = PixelRect{};
  auto prepared = std::make_shared<PreparedImage>();
  prepared->asset = std::move(asset);
  prepared->box = image.box;
  prepared->placement = *placement;
  prepared->inverse = inverse;
  prepared->bounds = r;
  auto primitive = std::make_unique<PreparedPrimitive>();
  primitive->image = std::move(prepared);
  primitive->transform = m;
  primitive->bounds = r;
  return primitive;
}

// The outline is built in the space of m, the matrix of the image node, without the view-box
// mapping that the nested content also goes through.
base::Result<std::unique_ptr<PreparedClip>> Preflight::ImageBoxClip(std::string_view id,
                                                                    std::string_view asset_id,
                                                                    const Box& box,
                                                                    const Matrix& m) {
  auto fail = [&](const base::Error& cause) {
    return base::Errorf("r2avovur: node %s vector asset %s viewport geometry: %w", base::Quote(id),
                        base::Quote(asset_id), cause);
  };
  std::array<Point, 4> corners = ImageBoxCorners(box, m);
  for (const Point& p : corners) {
    base::Result<void> ok = ValidateRasterPoint(p.x, p.y);
    if (!ok.ok()) return fail(ok.error());
  }
  base::Result<PixelRect> bounds = TransformedImagePixelBounds(PreparationBounds(), box, m);
  if (!bounds.ok()) return fail(bounds.error());
  auto clip = std::make_unique<PreparedClip>();
  clip->subpaths.push_back(Subpath{{corners.begin(), corners.end()}, true});
  clip->fill_rule = velaodara::FillRule::kFillNonZero;
  clip->bounds = *bounds;
  // The outline is kept for a collapsed box and its bounds are emptied, because rounding outward
  // could have left a sliver of pixels.
  if (!velaodara::FiniteLinearTransformInvertible(m) || box.width == 0 || box.height == 0) {
    clip->bounds = PixelRect{};
  }
  clip->edges = 4;
  return clip;
}

base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::VectorImage(
    std::string_view id, const velaodara::Image& image, const Matrix& t,
    const velaodara::VectorAsset& asset, int64_t depth, int64_t import_depth) {
  const velaodara::AssetID& asset_id = image.asset;
  // The check looks one level ahead: with a limit of 2, images met at import depth 0 and 1 may
  // open an asset and one at depth 2 may not.
  if (import_depth + 1 > options_.max_import_depth) {
    return base::Errorf("r2avovur: node %s vector asset %s import depth %d exceeds limit %d",
                        base::Quote(id), base::Quote(asset_id), import_depth + 1,
                        options_.max_import_depth);
  }
  // The set holds the assets now being expanded, not those seen before, so two sibling images may
  // share one asset while an asset that reaches itself is refused.
  if (active_assets_.count(asset_id)) {
    return base::Errorf("r2avovur: node %s has cyclic vector asset reference at %s",
                        base::Quote(id), base::Quote(asset_id));
  }
  const Box& box = image.box;
  const Box& vb = asset.view_box;
  bool degenerate =
      box.width == 0 || box.height == 0 || !velaodara::FiniteLinearTransformInvertible(t);
  // A degenerate image has no usable mapping, yet its tree is still prepared so that errors inside
  // it surface. It is mapped into a stand-alone box of at most 1x1 with alignment 0.
  base::Result<Matrix> n =
      degenerate ? velaodara::AspectRatioMatrix(
                       vb, Box{0, 0, std::min(vb.width, 1.0), std::min(vb.height, 1.0)},
                       velaodara::AspectAlign{0}, velaodara::AspectFit::kFitMeet)
                 : velaodara::AspectRatioMatrix(vb, box, image.aspect.align, image.aspect.fit);
  if (!n.ok()) {
    return base::Errorf("r2avovur: node %s vector asset %s aspect ratio: %w", base::Quote(id),
                        base::Quote(asset_id), n.error());
  }
  if (!degenerate && !velaodara::FiniteLinearTransformInvertible(*n)) {
    return base::Errorf(
        "r2avovur: node %s vector asset %s aspect ratio: mapping is singular in the finite numeric "
        "domain",
        base::Quote(id), base::Quote(asset_id));
  }
  Matrix k = *n;
  if (!degenerate) {
    // k applies the view-box mapping first and t second. If n doubles x and t adds 5, k.a is 2 and
    // k.e is 5, so x = 3 goes to 11. In the degenerate case t is left out.
    const Matrix& nn = *n;
    k = {t.a * nn.a + t.c * nn.b, t.b * nn.a + t.d * nn.b,         t.a * nn.c + t.c * nn.d,
         t.b * nn.c + t.d * nn.d, (t.a * nn.e + t.c * nn.f) + t.e, (t.b * nn.e + t.d * nn.f) + t.f};
  }
  if (!k.IsFinite()) {
    return base::Errorf("r2avovur: node %s vector asset %s has a non-finite composed transform",
                        base::Quote(id), base::Quote(asset_id));
  }
  active_assets_.insert(asset_id);
  // The destructor takes the asset out of the active set on each return below, errors included.
  // Without it a later sibling using the same asset would look like a cycle.
  struct Leave {
    std::set<velaodara::AssetID>& active;
    const velaodara::AssetID& id;
    ~Leave() { active.erase(id); }
  } leave{active_assets_, asset_id};
  // The child receives the composed matrix k, so the nested tree already includes the view-box
  // mapping. Both depths grow by one, which is what the import limit above counts.
  base::Result<std::unique_ptr<PreparedNode>> child =
      Node(asset.root.get(), depth + 1, import_depth + 1, k);
  if (!child.ok()) {
    return base::Errorf("r2avovur: node %s vector asset %s: %w", base::Quote(id),
                        base::Quote(asset_id), child.error());
  }
  std::unique_ptr<PreparedClip> clip;
  if (degenerate) {
    clip = std::make_unique<PreparedClip>();
  } else {
    clip = TRY(ImageBoxClip(id, asset_id, box, t));
  }
  auto wrapper = std::make_unique<PreparedNode>();
  // A successful child may still be null, which leaves the wrapper with empty bounds and no
  // children. The bounds are read here because the next steps move the child and the clip away.
  wrapper->bounds = *child ? (*child)->bounds.Intersect(clip->bounds) : PixelRect{};
  if (*child) wrapper->children.push_back(std::move(*child));
  wrapper->clip = std::move(clip);
  auto primitive = std::make_unique<PreparedPrimitive>();
  primitive->transform = t;
  // Copied before the wrapper is moved into the primitive on the next line.
  primitive->bounds = wrapper->bounds;
  primitive->vector = std::move(wrapper);
  return primitive;
}

}  // namespace vela::r2avovur
