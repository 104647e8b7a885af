// Text primitive assembly: the positioned glyphs of a run become flattened
// outlines filled with the run's paints, or, when the run holds colour
// glyphs, a group of parts in glyph order (stretches of plain glyphs,
// COLRv0 layers, COLRv1 emoji), with underline and strike last.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/colrv1_glyph.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {
namespace {

// One entry of a colour run's group, kept in drawing order. Either `vector` holds a ready node and
// the other fields are ignored, or `paths` takes one of three paints: `user_paint` means the run's
// fill and stroke, `foreground` the run's fill without its stroke, and neither flag a solid fill
// of `color`.
struct TextPart {
  std::vector<Subpath> paths;
  std::unique_ptr<PreparedNode> vector;
  bool user_paint = false;
  bool foreground = false;
  velaodara::Color color;
};

// Descent and x-height at a 26.6 size, unhinted: scaled from font units.
struct TextMetrics {
  double descent = 0;   // 26.6, downwards from the baseline
  double x_height = 0;  // 26.6
};

// Font units become 26.6 through size over units per em: with 2048 units, size 1024 (16 x 64) and
// descender -512, the scale is 0.5 and the descent 256, or 4 after dividing by 64. The descender
// is negated because it counts upwards from the baseline.
base::Result<TextMetrics> ReadTextMetrics(const fontface::OutlineFace& outline, int32_t size) {
  if (outline.UnitsPerEm() <= 0) return base::Error::New("font has no units per em");
  fontface::FaceMetrics m = outline.Metrics();
  double scale = static_cast<double>(size) / outline.UnitsPerEm();
  int x_height_units = outline.WithFace([](FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xffff. An x-height of 0 is a valid answer
    // here; the strike code then uses half the font size.
    return os2 != nullptr && os2->version != 0xffff ? static_cast<int>(os2->sxHeight) : 0;
  });
  return TextMetrics{-static_cast<double>(m.descender) * scale, x_height_units * scale};
}

// Upper-case hex with at least four digits: 0x41 gives "0041" and 0x1F600 gives "1F600". Shifting
// an unsigned copy brings in zeros, so the loop also ends for negative input.
std::string Hex4(int32_t v) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  uint32_t u = static_cast<uint32_t>(v);
  do {
    out.insert(out.begin(), kDigits[u & 15]);
    u >>= 4;
  } while (u != 0);
  while (out.size() < 4) out.insert(out.begin(), '0');
  return out;
}

// Code point 0 means there is no character to name, so the message gives the cluster index
// instead. Both forms keep `err` wrapped.
base::Error UnsupportedPositionedGlyphDataError(const PositionedGlyph& g, const base::Error& err) {
  std::string kind = GlyphDataKind(g.font, g.id);
  if (g.source != 0) {
    return base::Errorf("%s glyph U+%s at rune %d in font asset %s cannot be rasterized: %w", kind,
                        Hex4(g.source), g.source_at, base::Quote(g.asset), err);
  }
  return base::Errorf("%s glyph at cluster %d in font asset %s cannot be rasterized: %w", kind,
                      g.source_at, base::Quote(g.asset), err);
}

}  // namespace

// Gathers plain outlines in `pending` and, if no colour glyph turns up, returns them as one
// primitive. The first colour glyph switches the run to a list of parts for good. Paints are
// prepared only after the loop and the decorations, because their box depends on all the geometry.
base::Result<std::unique_ptr<PreparedPrimitive>> Preflight::TextPrimitive(
    std::string_view id, const velaodara::TextRun& run, const AnimatedOverrides& overrides,
    int64_t import_depth, const Matrix& m) {
  TextGlyphs text = TRY(TextRunGlyphs(id, run));
  const double shift = run.anchor == velaodara::TextAnchor::kAnchorMiddle ? -text.advance / 2
                       : run.anchor == velaodara::TextAnchor::kAnchorEnd  ? -text.advance
                                                                          : 0.0;
  const double tolerance = FlattenTolerance(m);
  auto charge = [this] { return AddPathSegment(); };
  auto glyph_error = [](const PositionedGlyph& g, const base::Error& err) {
    return UnsupportedPositionedGlyphDataError(g, err);
  };

  // `pending` holds plain outlines not yet turned into a part. `run_list` is filled only in colour
  // mode, where it keeps a copy of the outlines for the paint box after `pending` has been
  // flushed.
  std::vector<Subpath> pending, run_list, decorations;
  std::vector<TextPart> parts;
  bool color_mode = false;
  velaodara::Bounds color_bounds;
  auto enter_color = [&]() -> base::Result<void> {
    if (color_mode) return base::Ok();
    // Pays for the group node that a plain run does not have; the early return above keeps this to
    // one charge per run.
    base::Result<void> ok = AddPreparedNodes(1);
    if (!ok.ok()) {
      return base::Errorf("r2avovur: node %s color text root: %w", base::Quote(id), ok.error());
    }
    color_mode = true;
    run_list = pending;
    return base::Ok();
  };
  auto flush = [&]() -> base::Result<void> {
    if (pending.empty()) return base::Ok();
    base::Result<void> ok = AddPreparedNodes(1);
    if (!ok.ok()) {
      return base::Errorf("r2avovur: node %s color text: %w", base::Quote(id), ok.error());
    }
    TextPart part;
    part.paths = std::move(pending);
    part.user_paint = true;
    parts.push_back(std::move(part));
    // A moved-from vector has unspecified contents, so it is cleared before the next stretch of
    // plain glyphs is added.
    pending.clear();
    return base::Ok();
  };

  for (size_t i = 0; i < text.glyphs.size(); i++) {
    if (base::Error err = ctx_.Err()) return err;
    const PositionedGlyph& g = text.glyphs[i];
    if (g.empty) continue;
    // With origin 100, an advance of 40 and a middle anchor, the shift is -20, so a glyph at
    // position 10 lands at x 90.
    const double ox = (run.origin.x + shift) + g.position.x;
    const double oy = run.origin.y + g.position.y;
    base::Result<PreparedCOLRv1Plan> plan = BundledCOLRv1Plan(g.font, g.id);
    if (!plan.ok()) return glyph_error(g, plan.error());
    // The lookup succeeds even when compiling the plan failed; that failure travels in `err` and
    // has to be tested separately.
    if (plan->err) return glyph_error(g, plan->err);
    if (plan->found) {
      // This order matters: entering colour mode copies `pending` into `run_list`, and flushing
      // then empties it. Flushing before the colour part is added also keeps earlier plain glyphs
      // underneath.
      TRY(enter_color());
      TRY(flush());
      base::Result<Colrv1Glyph> colour =
          Colrv1TextGlyph(*this, id, *g.font, plan->plan.get(), text.size, ox, oy, m);
      if (!colour.ok()) return glyph_error(g, colour.error());
      // The clip bounds count towards the paint box even when the glyph gives no node and so adds
      // no part.
      if (colour->clip_bounds.valid) color_bounds = color_bounds.Union(colour->clip_bounds);
      TextPart part;
      part.vector = std::move(colour->node);
      if (part.vector) parts.push_back(std::move(part));
      continue;
    }
    base::Result<fontface::ParsedFace::ColorLayers> layers = Colr0GlyphLayers(g.font, g.id);
    if (!layers.ok()) return glyph_error(g, layers.error());
    // A colour glyph with an empty layer list falls through and is drawn from its plain outline.
    if (layers->is_color && !layers->layers.empty()) {
      TRY(enter_color());
      TRY(flush());
      for (size_t k = 0; k < layers->layers.size(); k++) {
        const fontface::ColorGlyphLayer& layer = layers->layers[k];
        base::Result<void> node = AddPreparedNodes(1);
        if (!node.ok()) {
          return base::Errorf("r2avovur: node %s glyph %d (ID %d) COLRv0 layer %d: %w",
                              base::Quote(id), i, g.id, k, node.error());
        }
        // Charged on top of the emitted points, so a layer with an empty outline still costs one
        // path segment.
        base::Result<void> seg = AddPathSegment();
        if (!seg.ok()) {
          return base::Errorf("glyph %d (ID %d) COLRv0 layer %d: %w", i, g.id, k, seg.error());
        }
        base::Result<fontface::GlyphOutline> outline =
            g.font->outline->LoadOutline(layer.glyph_id, text.size);
        if (!outline.ok()) {
          return glyph_error(
              g, base::Errorf("load COLRv0 layer glyph %d: %w", layer.glyph_id, outline.error()));
        }
        base::Result<std::vector<Subpath>> flat =
            FlattenGlyph(ctx_, outline->segments, charge, ox, oy, tolerance);
        if (!flat.ok()) {
          return base::Errorf("flatten glyph %d (ID %d) COLRv0 layer %d: %w", i, g.id, k,
                              flat.error());
        }
        // Copied into `run_list` first, because the outline is moved into the part just below.
        run_list.insert(run_list.end(), flat->begin(), flat->end());
        if (!flat->empty()) {
          TextPart part;
          part.paths = std::move(*flat);
          part.foreground = layer.foreground;
          part.color = {layer.color.r, layer.color.g, layer.color.b, layer.color.a};
          parts.push_back(std::move(part));
        }
      }
      continue;
    }
    base::Result<fontface::GlyphOutline> outline = g.font->outline->LoadOutline(g.id, text.size);
    if (!outline.ok()) return glyph_error(g, outline.error());
    base::Result<std::vector<Subpath>> flat =
        FlattenGlyph(ctx_, outline->segments, charge, ox, oy, tolerance);
    if (!flat.ok()) return base::Errorf("flatten glyph %d (ID %d): %w", i, g.id, flat.error());
    // Before colour mode no copy is needed: `pending` still holds everything, and `enter_color`
    // copies it at the switch.
    if (color_mode) run_list.insert(run_list.end(), flat->begin(), flat->end());
    pending.insert(pending.end(), std::make_move_iterator(flat->begin()),
                   std::make_move_iterator(flat->end()));
  }
  // Turns the last stretch of plain glyphs into a part, so that the decorations come after it.
  if (color_mode) TRY(flush());

  // Underline and strike.
  double progress = 0;
  // A progress value overrides the flag, so 0 hides the underline even when `underline` is set;
  // 1.5 is clamped to 1.
  if (run.underline_progress) {
    double v = *run.underline_progress;
    progress = v > 0 ? std::min(v, 1.0) : 0;  // NaN is not above 0
  } else if (run.underline) {
    progress = 1;
  }
  if ((progress > 0 || run.strike) && text.advance > 0) {
    base::Result<TextMetrics> metrics = ReadTextMetrics(*text.font->outline, text.size);
    if (!metrics.ok()) {
      return base::Errorf("r2avovur: node %s text metrics: %w", base::Quote(id), metrics.error());
    }
    const double scale = m.MaxScale();
    // `p` is the local length that becomes one unit under the largest scale of `m`. At scale 0.5
    // it is 2, so size 16 gets a bar 2 thick instead of 16 x 0.0625 = 1. A non-finite or near-zero
    // scale falls back to 1.
    const double p = std::isfinite(scale) && scale > 1e-12 ? 1 / scale : 1;
    const double size = run.font.size;
    const double t = std::max(size * 0.0625, p);
    const double x0 = run.origin.x + shift;
    std::vector<Subpath>& target = color_mode ? decorations : pending;
    auto rect = [&](double left, double right, double top, const char* what) -> base::Result<void> {
      for (int k = 0; k < 4; k++) {
        base::Result<void> ok = AddPathSegment();
        if (!ok.ok()) {
          return base::Errorf("r2avovur: node %s %s: %w", base::Quote(id), what, ok.error());
        }
      }
      Subpath s{{{left, top}, {right, top}, {right, top + t}, {left, top + t}}, true};
      // The copy has to come before `s` is moved into the target.
      if (color_mode) run_list.push_back(s);
      target.push_back(std::move(s));
      return base::Ok();
    };
    if (progress > 0) {
      // The offset is the larger of a twelfth of the size and a quarter of the descent: size 24
      // with a descent of 6 gives max(2, 1.5) = 2 below the baseline.
      TRY(rect(x0, x0 + progress * text.advance,
               run.origin.y + std::max(size / 12, metrics->descent / 64 * 0.25), "underline"));
    }
    if (run.strike) {
      double h = metrics->x_height / 64;
      if (!(h > 0)) h = size * 0.5;
      // Centres the bar on half the x-height: with h = 8 and t = 1 its top is 4.5 above the
      // baseline and its bottom 3.5 above.
      TRY(rect(x0, x0 + text.advance, run.origin.y - h * 0.5 - t * 0.5, "strike"));
    }
    if (color_mode && !decorations.empty()) {
      base::Result<void> ok = AddPreparedNodes(1);
      if (!ok.ok()) {
        return base::Errorf("r2avovur: node %s color text: %w", base::Quote(id), ok.error());
      }
      TextPart part;
      part.paths = std::move(decorations);
      part.user_paint = true;
      parts.push_back(std::move(part));
    }
  }

  // The box object-bounding-box paints resolve against.
  velaodara::Box box;
  if (run.ink.valid) {
    box = run.ink.Box();
  } else {
    // In colour mode `pending` has been flushed by now, so only `run_list` still covers the whole
    // run.
    const std::vector<Subpath>& all = color_mode ? run_list : pending;
    bool any = false;
    for (const Subpath& s : all) any = any || !s.points.empty();
    box = LocalObjectBounds(all);
    if (color_mode && color_bounds.valid) {
      // With no outline points, as in a run of emoji alone, the box of the empty list is left out
      // of the union and the colour bounds stand by themselves.
      if (!any) {
        box = color_bounds.Box();
      } else {
        box = color_bounds
                  .Union(velaodara::NewBounds(box.x, box.y, box.x + box.width, box.y + box.height))
                  .Box();
      }
    }
  }
  // Fill and stroke are prepared once against the whole run's box and shared by the parts, so a
  // gradient spans the text instead of restarting at each part.
  base::Result<PreparedPaintPtr> fill =
      PrepareAnimatedPaint(run.fill, overrides.fill_color, import_depth, box, m);
  if (!fill.ok())
    return base::Errorf("r2avovur: node %s text fill: %w", base::Quote(id), fill.error());
  base::Result<PreparedStrokePtr> stroke = PrepareAnimatedStroke(
      run.stroke, overrides.stroke_color, overrides.dash_offset, import_depth, box, m);
  if (!stroke.ok()) {
    return base::Errorf("r2avovur: node %s text stroke: %w", base::Quote(id), stroke.error());
  }
  if (!color_mode) return FinishPrimitive(id, std::move(pending), *fill, *stroke, m);

  auto group = std::make_unique<PreparedNode>();
  for (TextPart& part : parts) {
    if (part.vector) {
      AppendPreparedChild(group.get(), std::move(part.vector));
      continue;
    }
    PreparedPaintPtr part_fill = *fill;
    PreparedStrokePtr part_stroke;
    if (part.user_paint) {
      part_stroke = *stroke;
    } else if (!part.foreground) {
      auto solid = std::make_shared<PreparedPaint>();
      solid->kind = PreparedPaintKind::kSolid;
      solid->solid = part.color;
      part_fill = solid;
    }
    std::unique_ptr<PreparedPrimitive> primitive =
        TRY(FinishPrimitive(id, std::move(part.paths), part_fill, part_stroke, m));
    auto child = std::make_unique<PreparedNode>();
    // The bounds are read before the primitive is moved into the child.
    child->content_bounds = child->bounds = primitive->bounds;
    child->primitive = std::move(primitive);
    group->bounds = UnionRect(group->bounds, child->bounds);
    group->children.push_back(std::move(child));
  }
  group->content_bounds = group->bounds;
  auto out = std::make_unique<PreparedPrimitive>();
  out->bounds = group->bounds;
  out->transform = m;
  out->vector = std::move(group);
  return out;
}

}  // namespace vela::r2avovur
