/*
 * Computes a primitive's transformed bounds by dispatching on its kind to one helper each. A
 * helper checks its geometry, returns empty bounds if nothing is painted, transforms the outline,
 * then lets ExpandStroke add the stroke margin. Images carry no paint or stroke, so they skip
 * those two steps. Bad geometry comes back as an error, not as empty bounds.
 */
#include "vela/v2azoraduva/velaodara/primitive.h"

#include <cmath>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodara/path.h"

namespace vela::velaodara {
namespace {

bool HasPaint(const Paint& paint) { return !std::holds_alternative<std::monostate>(paint); }

template <typename P>
bool Painted(const P& p) {
  return HasPaint(p.fill) || Visible(p.stroke);
}

// Multiplier on half the width that covers the farthest cap or join: a square cap's corner lies
// sqrt(2) half-widths out, a miter tip up to the miter limit. The larger wins, so a limit of 1
// with a square cap still gives 1.414.
double StrokeFactor(const Stroke& stroke) {
  double factor = stroke.cap == LineCap::kCapSquare ? 1.4142135623730951 : 1;
  if (stroke.join == LineJoin::kJoinMiter) {
    double limit = stroke.miter_limit <= 0 ? 4 : stroke.miter_limit;
    if (limit > factor) factor = limit;
  }
  return factor;
}

base::Result<Bounds> RectBounds(const Rect& rect, const Matrix& m) {
  base::Result<void> box = ValidateBox(rect.box);
  if (!box.ok()) return base::Errorf("velaodara: rectangle: %w", box.error());
  // The negated comparisons also refuse NaN, which a plain `< 0` would let through.
  if (!(rect.radius_x >= 0) || !(rect.radius_y >= 0) || !Finite(rect.radius_x) ||
      !Finite(rect.radius_y)) {
    return base::Error::New("velaodara: rectangle: invalid corner radius");
  }
  if (!Painted(rect)) return Bounds();
  return ExpandStroke(rect.box.Bounds().Transform(m), rect.stroke, m);
}

base::Result<Bounds> EllipseBounds(const Ellipse& ellipse, const Matrix& m) {
  if (!FinitePoint(ellipse.center) || !Finite(ellipse.radius_x) || !Finite(ellipse.radius_y) ||
      ellipse.radius_x < 0 || ellipse.radius_y < 0) {
    return base::Error::New("velaodara: ellipse: invalid geometry");
  }
  if (!Painted(ellipse)) return Bounds();
  Point c = m.Point(ellipse.center);
  // Half-extents of the transformed ellipse itself, tighter than transforming its box. Under a
  // quarter turn (a = d = 0, b = 1, c = -1), radii 3 and 4 give hx = 4, hy = 3.
  double hx = std::hypot(m.a * ellipse.radius_x, m.c * ellipse.radius_y);
  double hy = std::hypot(m.b * ellipse.radius_x, m.d * ellipse.radius_y);
  return ExpandStroke(NewBounds(c.x - hx, c.y - hy, c.x + hx, c.y + hy), ellipse.stroke, m);
}

base::Result<Bounds> PathBounds(const Path& path, const Matrix& m) {
  if (!Painted(path)) return Bounds();
  Bounds b = TRY(TransformedGeometryBounds(path, m));
  return ExpandStroke(b, path.stroke, m);
}

base::Result<Bounds> TextBounds(const TextRun& run, const Matrix& m) {
  if (!Painted(run)) return Bounds();
  if (!(run.font.size > 0) || !Finite(run.font.size) || !FinitePoint(run.origin)) {
    return base::Error::New("velaodara: text: invalid font size or origin");
  }
  Bounds ink = run.ink;
  // A run's own ink is taken as is, already in user space, and its glyphs go unchecked; otherwise
  // glyph inks are joined, each offset by the run's origin and its own position.
  if (!ink.valid) {
    for (const Glyph& glyph : run.glyphs) {
      if (!FinitePoint(glyph.position) || !Finite(glyph.advance) || !glyph.ink.IsFinite()) {
        return base::Error::New("velaodara: text: invalid glyph geometry");
      }
      if (!glyph.ink.valid) continue;
      ink = ink.Union(
          glyph.ink.Translate(run.origin.x + glyph.position.x, run.origin.y + glyph.position.y));
    }
  }
  if (!ink.IsFinite()) return base::Error::New("velaodara: text: invalid ink bounds");
  // A painted run without any ink is an error, so a caller can't mistake unmeasured text for
  // nothing to draw.
  if (!ink.valid) return base::Error::New("velaodara: text: missing ink or glyph bounds");
  return ExpandStroke(ink.Transform(m), run.stroke, m);
}

base::Result<Bounds> ImageBounds(const Image& image, const Matrix& m) {
  if (image.asset.empty()) return base::Error::New("velaodara: image: empty asset ID");
  base::Result<void> box = ValidateBox(image.box);
  if (!box.ok()) return base::Errorf("velaodara: image: %w", box.error());
  return image.box.Bounds().Transform(m);
}

}  // namespace

bool Visible(const StrokePtr& stroke) {
  return stroke != nullptr && HasPaint(stroke->paint) && stroke->width > 0;
}

double Expansion(const Stroke& stroke) { return 0.5 * stroke.width * StrokeFactor(stroke); }

Bounds ExpandStroke(const Bounds& b, const StrokePtr& stroke, const Matrix& m) {
  if (!b.valid || !Visible(stroke)) return b;
  // Width 2 with miter limit 4 under a scale of 3 widens each side by 4 * 0.5 * 2 * 3 = 12.
  double r = (StrokeFactor(*stroke) * 0.5 * stroke->width) * m.MaxScale();
  return b.Expand(r, r);
}

base::Result<Bounds> PrimitiveBounds(const Primitive& primitive, const Matrix& m) {
  // Tested before the matrix, so an empty primitive succeeds even under a non-finite transform.
  if (std::holds_alternative<std::monostate>(primitive)) return Bounds();
  if (!m.IsFinite()) return base::Error::New("velaodara: non-finite primitive transform");
  if (const TextRun* text = TextRunIf(primitive)) return TextBounds(*text, m);
  if (const auto* path = std::get_if<Path>(&primitive)) return PathBounds(*path, m);
  if (const auto* ellipse = std::get_if<Ellipse>(&primitive)) return EllipseBounds(*ellipse, m);
  if (const auto* image = std::get_if<Image>(&primitive)) return ImageBounds(*image, m);
  return RectBounds(std::get<Rect>(primitive), m);
}

}  // namespace vela::velaodara
