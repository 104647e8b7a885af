// Drawing prepared paints: through the rasteriser's coverage rows (nonzero
// gradient fills and strokes) or through an alpha mask (even-odd fills).
// The gradient kinds with an axis-aligned parameter have painters that hoist
// the per-row part of the mapping; they give exactly the bytes of the
// general painter, which asks the paint for every pixel's colour.
#include <cmath>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/patterns.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

// Blends a prepared paint into an RGBA canvas one row at a time, taking coverage either from a
// rasteriser walk or from an alpha mask. The two entry points that take a scratch return early on
// an empty rectangle, call EnsureRendered so that a pattern's tile can be sampled, and then hand
// over to a pixel loop. Both loops share RowPainter, which picks its mode when built and needs
// StartRow before the At calls of that row. The context is polled throughout, so an error can end
// drawing midway and leave the rows already blended in the canvas.
base::Result<void> PaintPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

Color PaintStopColor(const PreparedGradient& g, double t) {
  double u = SpreadParameter(g.spread, t);
  return g.colrv1_interpolation ? InterpolateCOLRv1GradientStops(g.stops, u)
                                : InterpolateGradientStops(g.stops, u);
}

// Colours a device row: per-row setup once, then the colour of column x.
// The axis kinds precompute the row term; kind 5 computes one colour a row.
class RowPainter {
 public:
  // With `general` set, the mode stays kGeneral and At asks the paint for every pixel; solid
  // paints end up there as well. The paint is kept by reference and must outlive the painter.
  RowPainter(const PreparedPaint& paint, bool general) : paint_(paint) {
    const PreparedGradient& g = paint.gradient;
    const Matrix& m = g.device_to_gradient;
    if (general) return;
    switch (paint.kind) {
      case PreparedPaintKind::kAxisLinearX:
        mode_ = Mode::kAxis;
        // Gradient x is a*cx + c*cy + e, and with d.y = 0 the projection needs nothing else. With
        // a = 0.5, c = e = 0, start 0, delta 10 and denominator 100, column 9 has its centre at
        // 9.5, which maps to 4.75 and gives t = 0.475.
        cx_ = m.a, cy_ = m.c, k_ = m.e, start_ = g.linear_start.x, delta_ = g.linear_delta.x;
        break;
      case PreparedPaintKind::kAxisLinearY:
        mode_ = Mode::kAxis;
        cx_ = m.b, cy_ = m.d, k_ = m.f, start_ = g.linear_start.y, delta_ = g.linear_delta.y;
        break;
      case PreparedPaintKind::kLinearXOnly:
        mode_ = Mode::kAxis;
        // A zero cy_ makes the row term vanish, so the kAxis formula in At serves this kind
        // unchanged.
        cx_ = m.a, cy_ = 0, k_ = m.e, start_ = g.linear_start.x, delta_ = g.linear_delta.x;
        break;
      case PreparedPaintKind::kLinearYOnly:
        mode_ = Mode::kRowColor;
        break;
      case PreparedPaintKind::kLinear:
        mode_ = Mode::kLinear;
        break;
      case PreparedPaintKind::kRadial:
        mode_ = Mode::kRadial;
        break;
      case PreparedPaintKind::kPattern:
        // A pattern without direct pixels keeps the general mode and is sampled through its
        // inverse matrix.
        if (paint.pattern && paint.pattern->direct_pixels) mode_ = Mode::kDirect;
        break;
      default:
        break;
    }
  }

  // Stores the terms that depend on the row alone. At reads them without a check, so skipping this
  // call would paint with the previous row's values.
  void StartRow(int64_t y) {
    double cy = static_cast<double>(y) + 0.5;
    const PreparedGradient& g = paint_.gradient;
    if (mode_ == Mode::kAxis) {
      row_term_ = cy * cy_;
    } else if (mode_ == Mode::kRadial || mode_ == Mode::kLinear) {
      const Matrix& m = g.device_to_gradient;
      row_term_ = m.c * cy;
      row_term_y_ = m.d * cy;
    } else if (mode_ == Mode::kRowColor) {
      const Matrix& m = g.device_to_gradient;
      // With b = 0 the column drops out of gradient y, so one parameter serves the whole row. Row
      // 1 has cy = 1.5; with d = 1, f = 0, start 0, delta 4 and denominator 16, t is 1.5 * 4 / 16
      // = 0.375.
      double t = (cy * m.d + m.f - g.linear_start.y) * g.linear_delta.y / g.linear_denominator;
      // The colour outlives the row. Without the reset, a row whose t is not finite would repeat
      // the colour of the row before instead of staying unpainted.
      row_color_.reset();
      if (std::isfinite(t)) row_color_ = PaintStopColor(g, t);
    } else {
      cy_center_ = cy;
      row_ = y;
    }
  }

  std::optional<Color> At(int64_t x) const {
    double cx = static_cast<double>(x) + 0.5;
    if (mode_ == Mode::kAxis) {
      const PreparedGradient& g = paint_.gradient;
      // The sum runs in a fixed order: column term, row term, translation, start. Regrouping it
      // can change the rounding of t, and with it the bytes that have to match the general
      // painter.
      double t = (cx * cx_ + row_term_ + k_ - start_) * delta_ / g.linear_denominator;
      if (!std::isfinite(t)) return std::nullopt;
      return PaintStopColor(g, t);
    }
    if (mode_ == Mode::kRadial) return RadialAt(cx);
    if (mode_ == Mode::kLinear) return LinearAt(cx);
    if (mode_ == Mode::kRowColor) return row_color_;
    // Direct patterns take the whole column and row numbers, not the pixel centre.
    if (mode_ == Mode::kDirect) return paint_.pattern->DirectColorAt(x, row_);
    return paint_.ColorAt(cx, cy_center_);
  }

 private:
  enum class Mode { kGeneral, kAxis, kLinear, kRadial, kRowColor, kDirect };

  // As RadialAt, for the projection onto a slanted linear gradient's axis.
  std::optional<Color> LinearAt(double cx) const {
    const PreparedGradient& g = paint_.gradient;
    const Matrix& m = g.device_to_gradient;
    double px = m.a * cx + row_term_ + m.e, py = m.b * cx + row_term_y_ + m.f;
    const velaodara::Point s = g.linear_start, d = g.linear_delta;
    double t = ((px - s.x) * d.x + (py - s.y) * d.y) / g.linear_denominator;
    if (!std::isfinite(t)) return std::nullopt;
    return PaintStopColor(g, t);
  }

  // The device-to-gradient mapping with the row's terms hoisted, in the
  // order of Matrix::Point, then the colour of the radial parameter.
  std::optional<Color> RadialAt(double cx) const {
    const PreparedGradient& g = paint_.gradient;
    const Matrix& m = g.device_to_gradient;
    std::optional<double> t =
        g.RadialParameter(m.a * cx + row_term_ + m.e, m.b * cx + row_term_y_ + m.f);
    if (t) {
      if (!std::isfinite(*t)) return std::nullopt;
      return PaintStopColor(g, *t);
    }
    // No parameter exists for this point. Only a repeating tangent gradient with a visible average
    // colour still paints here; in other cases the pixel is left alone.
    if (g.spread == velaodara::SpreadMethod::kSpreadRepeat && g.radial_tangent &&
        g.radial_average.a != 0) {
      return g.radial_average;
    }
    return std::nullopt;
  }

  const PreparedPaint& paint_;
  Mode mode_ = Mode::kGeneral;
  double cx_ = 0, cy_ = 0, k_ = 0, start_ = 0, delta_ = 0;
  double row_term_ = 0, row_term_y_ = 0, cy_center_ = 0;
  int64_t row_ = 0;
  std::optional<Color> row_color_;
};

inline void PaintBlend(uint8_t* dst, const std::optional<Color>& c, uint8_t coverage) {
  if (c && c->a != 0) CompositeNRGBAOverRGBA(dst, *c, coverage);
}

}  // namespace

base::Result<void> DrawPaintCoverage(const base::Context& ctx, RgbaBitmap& canvas,
                                     const PixelRect& rect, scanline::Rasterizer& r,
                                     scanline::WorkBudget& budget, const PreparedPaint& paint,
                                     bool general) {
  RowPainter painter(paint, general);
  LayerView view = ViewOf(canvas);
  return r.WalkCoverage(ctx, &budget,
                        [&](int row, int x0, std::span<const float> partial,
                            std::span<const float> difference) -> base::Result<void> {
                          TRY(PaintPoll(ctx));
                          // Rows and x0 count from the corner of `rect`, so its minimum is added
                          // to reach canvas coordinates. With rect.min.x = 100, x0 = 3 and i = 2,
                          // the painter is asked for column 105.
                          int64_t y = rect.min.y + row;
                          painter.StartRow(y);
                          uint8_t* px = view.At(rect.min.x + x0, y);
                          float s = 0;
                          for (size_t i = 0; i < partial.size(); i++, px += 4) {
                            if (i > 0 && i % 4096 == 0) TRY(PaintPoll(ctx));
                            // Coverage is the running sum of the differences plus the pixel's own
                            // partial value. Differences 0, 1, 0, -1 with partials 0.5, 0, 0, 0.25
                            // give 0.5, 1, 1, 0.25. The sum has to advance before the
                            // zero-coverage skip, or all later pixels of the row would be wrong.
                            s += difference[i];
                            uint8_t coverage = scanline::QuantizeCoverage(partial[i] + s);
                            if (coverage == 0) continue;
                            PaintBlend(px, painter.At(rect.min.x + x0 + static_cast<int64_t>(i)),
                                       coverage);
                          }
                          return base::Ok();
                        });
}

base::Result<void> DrawPaintMaskPixels(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PixelRect& rect, const AlphaBitmap& mask,
                                       const PreparedPaint& paint, bool general) {
  RowPainter painter(paint, general);
  LayerView view = ViewOf(canvas);
  int64_t w = rect.Width(), h = rect.Height();
  for (int64_t i = 0; i < h; i++) {
    if (i % 32 == 0) TRY(PaintPoll(ctx));
    int64_t y = rect.min.y + i;
    painter.StartRow(y);
    // The mask is indexed from its own top-left corner, so m[0] belongs to canvas column
    // rect.min.x.
    const uint8_t* m = mask.pix.data() + i * mask.stride;
    uint8_t* px = view.At(rect.min.x, y);
    for (int64_t j = 0; j < w; j++) {
      if (j % 4096 == 0) TRY(PaintPoll(ctx));
      if (m[j] == 0) continue;
      PaintBlend(px + 4 * j, painter.At(rect.min.x + j), m[j]);
    }
  }
  return PaintPoll(ctx);
}

base::Result<void> DrawRasterizedPaint(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PixelRect& rect, const PreparedPaint& paint,
                                       RasterScratch& scratch, std::string_view label,
                                       const EdgeFeeder& feed) {
  if (rect.Empty()) return base::Ok();
  // Rendering a tile uses the same scratch, so it has to finish before the rasteriser is reset and
  // fed with this shape.
  TRY(EnsureRendered(ctx, paint, scratch));
  scanline::Rasterizer& r = scratch.Reset(PixelRect{{0, 0}, {rect.Width(), rect.Height()}});
  TRY(feed(r));
  base::Result<void> drawn =
      DrawPaintCoverage(ctx, canvas, rect, r, scratch.WorkBudget(), paint, false);
  // Only errors of the coverage walk get the label here; those from tile rendering and from `feed`
  // are passed on as they are.
  if (!drawn.ok()) return base::Errorf("r2avovur: %s: %w", label, drawn.error());
  return PaintPoll(ctx);
}

base::Result<void> DrawPaintMask(const base::Context& ctx, RgbaBitmap& canvas,
                                 const PixelRect& rect, const PreparedPaint& paint,
                                 RasterScratch& scratch, std::string_view label,
                                 const MaskFiller& fill) {
  if (rect.Empty()) return base::Ok();
  TRY(EnsureRendered(ctx, paint, scratch));
  OwnedMask mask = TRY(
      OwnedMask::New(scratch.offscreen, PixelRect{{0, 0}, {rect.Width(), rect.Height()}}, label));
  // An error from the filler returns before the pixel loop has started on the canvas.
  TRY(fill(mask.Bitmap()));
  return DrawPaintMaskPixels(ctx, canvas, rect, mask.Bitmap(), paint, false);
}

}  // namespace vela::r2avovur
