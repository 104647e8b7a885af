// Prepared fonts and the per-glyph lookups of text: shaping faces, COLR
// layers and plans, render bounds, data kinds, and outline flattening.
#include <cmath>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {

// 12.5 gives 800, and 10.0078125 (640.5 before rounding) gives 641. Casting a double outside the
// int32 range is undefined, so such values return 0; NaN fails both comparisons and returns 0 too.
int32_t FontSize26(double size) {
  double v = std::round(size * 64);  // std::round rounds halves away from zero
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 0;
  return static_cast<int32_t>(v);
}

// Only the outline is taken from the source's parsed face. `face` and `shaping` stay null until
// `FaceForShaping` makes a clone, so text that is never shaped does not pay for one.
base::Result<std::shared_ptr<PreparedFont>> NewPreparedBundledFont(
    const fontface::BundledFaceSource* source) {
  if (source == nullptr) return base::Error::New("bundled font clone source is unavailable");
  const fontface::ParsedFace* parsed = TRY(source->Parsed());
  auto font = std::make_shared<PreparedFont>();
  font->source = source;
  font->outline = parsed->outline;
  return font;
}

base::Result<std::shared_ptr<PreparedFont>> NewPreparedClonedFont(
    const fontface::ParsedFace& cached) {
  auto font = std::make_shared<PreparedFont>();
  TRY(cached.CloneInto(&font->lazy_face));
  // `face` points into the same object, which is why `PreparedFont` cannot be copied and is built
  // in place on the heap.
  font->face = &font->lazy_face;
  font->outline = font->lazy_face.outline;
  font->shaping = font->lazy_face.shaping;
  return font;
}

// Built-in faces are tried before parsing, so matching bytes use the registered source. A lookup
// error ends the search; only a lookup without a source moves on to the next step.
base::Result<std::shared_ptr<PreparedFont>> ParsePreparedFont(std::span<const uint8_t> bytes,
                                                              uint16_t face_index) {
  fontface::BundledLookup bundled = fontface::RegisteredBundledFace(bytes, face_index);
  if (bundled.error) return bundled.error;
  if (bundled.source) return NewPreparedBundledFont(bundled.source);
  fontface::BundledLookup emoji = fontface::RegisteredBundledNotoColorEmoji(bytes, face_index);
  if (emoji.error) return emoji.error;
  if (emoji.source) return NewPreparedBundledFont(emoji.source);
  auto font = std::make_shared<PreparedFont>();
  font->lazy_face = TRY(fontface::ParseFace(bytes, face_index));
  font->face = &font->lazy_face;
  font->outline = font->lazy_face.outline;
  font->shaping = font->lazy_face.shaping;
  return font;
}

// The first call for a built-in font fills `lazy_face` and sets `face`, and later calls return
// that pointer. If cloning fails, `face` stays null and the next call tries again. The pointer is
// valid only as long as `font` lives.
base::Result<const fontface::ParsedFace*> FaceForShaping(PreparedFont* font) {
  if (font == nullptr) return base::Error::New("r2avovur: nil prepared font");
  if (font->face != nullptr) return font->face;
  if (font->source != nullptr) {
    TRY(font->source->CloneReadOnlyInto(&font->lazy_face));
    font->face = &font->lazy_face;
    font->shaping = font->lazy_face.shaping;
    return font->face;
  }
  return base::Error::New("r2avovur: prepared font has no face source");
}

base::Result<fontface::ParsedFace::ColorLayers> Colr0GlyphLayers(const PreparedFont* font,
                                                                 uint32_t glyph) {
  if (font == nullptr) return base::Error::New("r2avovur: nil prepared font");
  // After shaping, a built-in font has both `source` and `face` set. Testing `source` first keeps
  // its answers the same before and after the clone.
  if (font->source != nullptr) return font->source->COLR0GlyphLayers(glyph);
  if (font->face != nullptr) return font->face->COLR0GlyphLayers(glyph);
  return base::Error::New("r2avovur: prepared font has no parsed face");
}

base::Result<PreparedCOLRv1Plan> BundledCOLRv1Plan(PreparedFont* font, uint32_t glyph) {
  if (font == nullptr) return base::Error::New("r2avovur: nil prepared font");
  bool emoji = false;
  if (font->source != nullptr) {
    base::Result<bool> is = font->source->IsBundledNotoColorEmoji();
    // A failed check counts as not being the emoji face, so the glyph goes on to the other lookups
    // instead of failing the run.
    emoji = is.ok() && *is;
  } else if (font->face != nullptr) {
    emoji = font->face->IsBundledNotoColorEmoji();
  }
  if (!emoji) return PreparedCOLRv1Plan{};
  if (auto it = font->colrv1_plans.find(glyph); it != font->colrv1_plans.end()) return it->second;
  // One of the two pointers is set here, since `emoji` can only become true through one of them.
  base::Result<std::shared_ptr<const fontface::COLRv1Plan>> compiled =
      font->source != nullptr ? font->source->CompileBundledNotoColorEmojiCOLRv1Plan(glyph)
                              : font->face->CompileBundledNotoColorEmojiCOLRv1Plan(glyph);
  PreparedCOLRv1Plan entry;
  if (compiled.ok()) {
    entry.plan = *compiled;
    // A successful compile may still give a null plan. It is stored as not found, and the caller
    // then tries COLRv0 layers and the plain outline.
    entry.found = *compiled != nullptr;
  } else {
    entry.err = compiled.error();
  }
  // Failures are stored as well, so a repeated glyph gets the same error without compiling again.
  font->colrv1_plans[glyph] = entry;
  return entry;
}

base::Result<fontface::ParsedFace::RenderBounds> GlyphRenderBounds(const PreparedFont* font,
                                                                   uint32_t glyph, int32_t size) {
  if (font == nullptr) return base::Error::New("r2avovur: nil prepared font");
  if (font->source != nullptr) return font->source->GlyphRenderBounds(glyph, size);
  if (font->face != nullptr) return font->face->GlyphRenderBounds(glyph, size);
  return base::Error::New("r2avovur: prepared font has no parsed face");
}

// Used to word error messages, so it has no error result of its own: a null font or a failed
// lookup becomes "non-outline".
std::string GlyphDataKind(const PreparedFont* font, uint16_t glyph) {
  if (font == nullptr) return "non-outline";
  if (font->source != nullptr) {
    base::Result<std::string> kind = font->source->GlyphDataKind(glyph);
    return kind.ok() ? *kind : "non-outline";
  }
  if (font->face != nullptr && font->shaping)
    return fontface::GlyphDataKindName(*font->face, glyph);
  return "non-outline";
}

// Collects the points of all contours in one array and notes where each contour starts, then cuts
// the array into closed subpaths at the end. An error or a cancelled context returns no partial
// outline.
base::Result<std::vector<Subpath>> FlattenGlyph(const base::Context& ctx,
                                                std::span<const fontface::OutlineSegment> segments,
                                                const SegmentCallback& charge, double origin_x,
                                                double origin_y, double tolerance) {
  size_t moves = 0, curves = 0;
  for (const fontface::OutlineSegment& s : segments) {
    if (s.kind == fontface::OutlineSegment::kMove) moves++;
    if (s.kind == fontface::OutlineSegment::kQuadratic ||
        s.kind == fontface::OutlineSegment::kCubic)
      curves++;
  }
  std::vector<Point> points;
  std::vector<size_t> starts;  // where each closed subpath begins in `points`
  if (!segments.empty()) {
    // Only a capacity guess: 10 segments with 3 curves reserve 16 points, and curves that need
    // more simply grow the vector.
    points.reserve(segments.size() + (curves > 1 ? 2 * curves : 0));
    starts.reserve(moves);
  }
  size_t start = 0;
  bool moved = false;
  Point current{0, 0};
  // A contour without points records no start, so the recorded ranges stay adjacent and none is
  // empty.
  auto close = [&] {
    if (points.size() > start) starts.push_back(start);
    start = points.size();
  };
  PointEmitter emit = [&](double x, double y) -> base::Result<void> {
    if (!std::isfinite(x) || !std::isfinite(y)) return base::Error::New("non-finite point");
    TRY(charge());
    // The charge comes first, so dropped duplicates still count against the budget. Comparing
    // sizes with `start` keeps a new contour's first point even when it equals the last point of
    // the contour before it.
    if (points.size() > start && points.back().x == x && points.back().y == y) return base::Ok();
    points.push_back({x, y});
    return base::Ok();
  };
  // Arguments are x, y pairs in 26.6, and `k` picks the pair: 640 with origin 5 gives 15.
  auto at = [&](const fontface::OutlineSegment& s, int k) {
    return Point{s.args[2 * k] / 64.0 + origin_x, s.args[2 * k + 1] / 64.0 + origin_y};
  };
  for (size_t j = 0; j < segments.size(); j++) {
    if (base::Error err = ctx.Err()) return err;
    const fontface::OutlineSegment& s = segments[j];
    base::Result<void> step = base::Ok();
    Point end;
    switch (s.kind) {
      case fontface::OutlineSegment::kMove:
        // The previous contour must be closed before the move's own point is added, or that point
        // would join the wrong subpath.
        close();
        end = at(s, 0);
        step = emit(end.x, end.y);
        moved = true;
        break;
      case fontface::OutlineSegment::kLine:
        // Without a move, `current` would still be (0, 0), which ignores the glyph's origin.
        if (!moved) return base::Errorf("segment %d: line before move", j);
        end = at(s, 0);
        step = emit(end.x, end.y);
        break;
      case fontface::OutlineSegment::kQuadratic:
        if (!moved) return base::Errorf("segment %d: quadratic before move", j);
        end = at(s, 1);
        step = FlattenQuadratic(ctx, 0, emit, current, at(s, 0), end, tolerance);
        break;
      case fontface::OutlineSegment::kCubic:
        if (!moved) return base::Errorf("segment %d: cubic before move", j);
        end = at(s, 2);
        step = FlattenCubic(ctx, 0, emit, current, at(s, 0), at(s, 1), end, tolerance);
        break;
      default:
        return base::Errorf("segment %d: unknown operation %d", j, static_cast<int>(s.kind));
    }
    if (!step.ok()) return base::Errorf("segment %d: %w", j, step.error());
    // Set from the segment's exact end point, so the next curve starts there even if `emit`
    // dropped that point as a duplicate.
    current = end;
  }
  // No move follows the last contour, so it is closed here.
  close();
  std::vector<Subpath> out;
  out.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); i++) {
    // With starts {0, 4} and 10 points, the subpaths take points 0 to 3 and 4 to 9.
    size_t stop = i + 1 < starts.size() ? starts[i + 1] : points.size();
    out.push_back(Subpath{{points.begin() + starts[i], points.begin() + stop}, true});
  }
  return out;
}

}  // namespace vela::r2avovur
