// COLR version 1: a bounded reader of the paint graph and its compilation
// into a self-contained plan. Every offset is checked against the table
// before it is read; depth and node limits stop cycles and blow-ups.
#include <hb-ot.h>
#include <hb.h>

#include <cmath>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/internal/fontface/colrv1_internal.h"
#include "vela/v2azoraduva/internal/fontface/face_internal.h"

namespace vela::fontface {
namespace {

// The 14 bytes shared with version 0, followed by five 32-bit offsets: 14 + 5 * 4 = 34. A version
// 1 table shorter than this keeps its three list fields at 0 and so offers no paints.
constexpr size_t kCOLRv1HeaderSize = 34;

// Signed fixed point with 14 fraction bits: 0x4000 is 1.0, 0x2000 is 0.5 and 0xC000 is -1.0.
// Without the int16_t cast, negative values would read as 2.0 and above.
double F2Dot14(uint16_t v) { return int16_t(v) / 16384.0; }

// The format byte is the index, so the order of the names and the PaintFormat0 filler must stay.
// Formats above 32 get PaintUnknown.
const char* PaintFormatName(uint8_t format) {
  static const char* const kNames[] = {
      "PaintFormat0",
      "PaintColrLayers",
      "PaintSolid",
      "PaintVarSolid",
      "PaintLinearGradient",
      "PaintVarLinearGradient",
      "PaintRadialGradient",
      "PaintVarRadialGradient",
      "PaintSweepGradient",
      "PaintVarSweepGradient",
      "PaintGlyph",
      "PaintColrGlyph",
      "PaintTransform",
      "PaintVarTransform",
      "PaintTranslate",
      "PaintVarTranslate",
      "PaintScale",
      "PaintVarScale",
      "PaintScaleAroundCenter",
      "PaintVarScaleAroundCenter",
      "PaintScaleUniform",
      "PaintVarScaleUniform",
      "PaintScaleUniformAroundCenter",
      "PaintVarScaleUniformAroundCenter",
      "PaintRotate",
      "PaintVarRotate",
      "PaintRotateAroundCenter",
      "PaintVarRotateAroundCenter",
      "PaintSkew",
      "PaintVarSkew",
      "PaintSkewAroundCenter",
      "PaintVarSkewAroundCenter",
      "PaintComposite",
  };
  return format < std::size(kNames) ? kNames[format] : "PaintUnknown";
}

// State of one compilation. The table and palette are held by reference and must outlive the
// builder, while the paints it returns copy what they need. The usage field doubles as the running
// node counter, so a second root on the same builder would start with the first one's count.
struct Builder {
  const COLRTable& table;
  const std::vector<hb_color_t>& palette;
  bool has_palette;
  unsigned num_glyphs;
  TrustedCOLRv1Limits limits;
  COLRv1PlanUsage usage;

  base::Result<COLRv1PaintPtr> Paint(size_t at, int depth);
  base::Result<COLRv1ColorLine> ColorLine(size_t at);
  base::Result<RGBA> Color(uint16_t index, uint16_t alpha);
  base::Result<std::optional<COLRv1ClipBox>> Clip(uint32_t glyph);
};

base::Error LimitError(const std::string& name, int value, int maximum) {
  return base::Error::WithPayload(
      base::Sprintf("v2udura: COLRv1 %s %d exceeds limit %d", name, value, maximum),
      COLRv1LimitError{name, value, maximum});
}

base::Error OutOfBounds() {
  return base::Error::New("v2udura: COLRv1 table offset is out of bounds");
}

// Looks up a palette entry and folds the paint's own alpha into it. Index 0xFFFF, which the format
// reserves for the text colour, is refused like any index past the palette's end, so a plan holds
// fixed colours.
base::Result<RGBA> Builder::Color(uint16_t index, uint16_t alpha_bits) {
  if (!has_palette) return base::Error::New("v2udura: COLRv1 has no CPAL palette");
  if (index >= palette.size()) {
    return base::Error::New(
        base::Sprintf("v2udura: COLRv1 palette index %d is out of range", index));
  }
  double alpha = F2Dot14(alpha_bits);
  // F2Dot14 spans -2 to just under 2, so the range has to be checked before the product below is
  // narrowed to a byte.
  if (alpha < 0 || alpha > 1) {
    return base::Error::New(base::Sprintf("v2udura: COLRv1 alpha %g is outside [0,1]", alpha));
  }
  hb_color_t c = palette[index];
  // An entry alpha of 255 with alpha bits 0x2000 (0.5) gives 127.5, stored as 128.
  double a = std::round(uint8_t(hb_color_get_alpha(c)) * alpha);  // halves away from zero
  return RGBA{uint8_t(hb_color_get_red(c)), uint8_t(hb_color_get_green(c)),
              uint8_t(hb_color_get_blue(c)), uint8_t(a)};
}

base::Result<COLRv1ColorLine> Builder::ColorLine(size_t at) {
  if (!table.Has(at, 3)) return OutOfBounds();
  uint8_t extend = table.U8(at);
  uint16_t count = table.U16(at + 1);
  if (count == 0) return base::Error::New("v2udura: COLRv1 gradient has no stops");
  // Extend 0 is pad. COLRv1ColorLine has no field for repeat or reflect, so accepting them would
  // silently lose the mode.
  if (extend != 0) {
    return base::Error::WithPayload(
        base::Sprintf("v2udura: unsupported COLRv1 gradient extend %d", extend),
        COLRv1UnsupportedExtendError{extend});
  }
  if (count > limits.gradient_stops) {
    return LimitError("gradient stop count", count, limits.gradient_stops);
  }
  if (!table.Has(at + 3, size_t(count) * 6)) return OutOfBounds();
  usage.max_gradient_stops = std::max(usage.max_gradient_stops, int(count));
  COLRv1ColorLine line;
  for (uint16_t i = 0; i < count; ++i) {
    size_t stop = at + 3 + 6 * size_t(i);
    RGBA color = TRY(Color(table.U16(stop + 2), table.U16(stop + 4)));
    line.stops.push_back({F2Dot14(table.U16(stop)), color});
  }
  return line;
}

// Compiles the paint at a table offset and everything below it, depth first. The root has depth 1,
// so a limit of 32 admits 32 levels. Child offsets are unsigned distances from the parent and
// point forward; a cycle therefore needs a PaintColrLayers record, whose layers may lie anywhere,
// and it ends at the depth limit. An error at any level abandons the whole glyph.
base::Result<COLRv1PaintPtr> Builder::Paint(size_t at, int depth) {
  if (depth > limits.depth) return LimitError("paint depth", depth, limits.depth);
  // Counts visits, not distinct records: a subgraph shared by two parents is compiled and counted
  // twice. This bounds shallow graphs that fan out, which the depth limit alone would let grow
  // exponentially.
  if (++usage.paint_nodes > limits.paint_nodes) {
    return LimitError("paint node count", usage.paint_nodes, limits.paint_nodes);
  }
  usage.max_depth = std::max(usage.max_depth, depth);
  // Offset 0 is the table's own header, so it can stand for a missing paint. The child reader,
  // LayerRange and FindBaseGlyphPaint all hand a null offset on as 0 to be refused here.
  if (at == 0) return base::Error::New("v2udura: COLRv1 nil paint");
  if (!table.Has(at, 1)) return OutOfBounds();
  uint8_t format = table.U8(at);
  // A child at an Offset24 from this paint; 0 means no paint.
  auto child = [&](size_t field) -> base::Result<COLRv1PaintPtr> {
    if (!table.Has(at + field, 3)) return OutOfBounds();
    uint32_t offset = table.U24(at + field);
    // Offsets count from this paint, so a null one must become plain 0: at + 0 would compile this
    // same record again until the depth limit.
    return Paint(offset == 0 ? 0 : at + offset, depth + 1);
  };
  auto make = [](auto node) { return std::make_shared<const COLRv1Paint>(COLRv1Paint{node}); };
  switch (format) {
    case 2: {  // PaintSolid
      if (!table.Has(at, 5)) return OutOfBounds();
      return make(COLRv1Solid{TRY(Color(table.U16(at + 1), table.U16(at + 3)))});
    }
    case 4: {  // PaintLinearGradient
      if (!table.Has(at, 16)) return OutOfBounds();
      COLRv1LinearGradient g;
      // Like child offsets, the colour line's offset counts from the start of the paint record.
      g.color_line = TRY(ColorLine(at + table.U24(at + 1)));
      g.x0 = table.S16(at + 4);
      g.y0 = table.S16(at + 6);
      g.x1 = table.S16(at + 8);
      g.y1 = table.S16(at + 10);
      g.x2 = table.S16(at + 12);
      g.y2 = table.S16(at + 14);
      return make(std::move(g));
    }
    case 6: {  // PaintRadialGradient
      if (!table.Has(at, 16)) return OutOfBounds();
      COLRv1RadialGradient g;
      g.color_line = TRY(ColorLine(at + table.U24(at + 1)));
      g.x0 = table.S16(at + 4);
      g.y0 = table.S16(at + 6);
      // Radii are unsigned, unlike the coordinates around them; read with S16, a radius of 40000
      // would become -25536.
      g.radius0 = table.U16(at + 8);
      g.x1 = table.S16(at + 10);
      g.y1 = table.S16(at + 12);
      g.radius1 = table.U16(at + 14);
      return make(std::move(g));
    }
    case 12: {  // PaintTransform
      if (!table.Has(at, 7)) return OutOfBounds();
      size_t affine = at + table.U24(at + 4);
      if (!table.Has(affine, 24)) return OutOfBounds();
      // The matrix is six 16.16 numbers, so 0x00018000 reads as 1.5. They are stored as xx, yx,
      // xy, yy, dx, dy, the field order of COLRv1Affine, and the positional initialiser below
      // depends on that match.
      auto fixed = [&](size_t k) { return int32_t(table.U32(affine + 4 * k)) / 65536.0; };
      COLRv1Affine m{fixed(0), fixed(1), fixed(2), fixed(3), fixed(4), fixed(5)};
      return make(COLRv1Transform{m, TRY(child(1))});
    }
    case 14: {  // PaintTranslate
      if (!table.Has(at, 8)) return OutOfBounds();
      // Translations and scalings are reduced to COLRv1Transform as well, so users of the plan
      // have one matrix node to handle.
      COLRv1Affine m{1, 0, 0, 1, double(table.S16(at + 4)), double(table.S16(at + 6))};
      return make(COLRv1Transform{m, TRY(child(1))});
    }
    case 16: {  // PaintScale
      if (!table.Has(at, 8)) return OutOfBounds();
      double sx = F2Dot14(table.U16(at + 4)), sy = F2Dot14(table.U16(at + 6));
      return make(COLRv1Transform{COLRv1Affine{sx, 0, 0, sy, 0, 0}, TRY(child(1))});
    }
    case 18: {  // PaintScaleAroundCenter
      if (!table.Has(at, 12)) return OutOfBounds();
      double sx = F2Dot14(table.U16(at + 4)), sy = F2Dot14(table.U16(at + 6));
      double cx = table.S16(at + 8), cy = table.S16(at + 10);
      // The translation keeps the centre in place: with sx 0.5 and cx 100, dx is 50, and x = 100
      // maps to 0.5 * 100 + 50 = 100.
      COLRv1Affine m{sx, 0, 0, sy, (1 - sx) * cx, (1 - sy) * cy};
      return make(COLRv1Transform{m, TRY(child(1))});
    }
    case 32: {  // PaintComposite
      if (!table.Has(at, 8)) return OutOfBounds();
      uint8_t mode = table.U8(at + 4);
      COLRv1CompositeMode ours;
      // The table's mode numbers differ from the values of COLRv1CompositeMode, so they are mapped
      // and not cast.
      if (mode == 5) {
        ours = COLRv1CompositeMode::kSourceIn;
      } else if (mode == 20) {
        ours = COLRv1CompositeMode::kSoftLight;
      } else {
        return base::Error::WithPayload(
            base::Sprintf("v2udura: unsupported COLRv1 composite mode %d", mode),
            COLRv1UnsupportedCompositeError{mode});
      }
      // The backdrop is compiled first, so its error is the one reported when both children are
      // bad.
      COLRv1PaintPtr backdrop = TRY(child(5));
      COLRv1PaintPtr source = TRY(child(1));
      return make(COLRv1Composite{source, backdrop, ours});
    }
    case 1: {  // PaintColrLayers
      if (!table.Has(at, 6)) return OutOfBounds();
      uint8_t count = table.U8(at + 1);
      uint32_t first = table.U32(at + 2);
      // The count is a single byte, so at most 255; the default limit of 256 admits them all and
      // the check takes effect for callers with tighter limits.
      if (count > limits.layers) return LimitError("layer count", count, limits.layers);
      auto layers = table.LayerRange(first, count);
      if (!layers.ok()) return base::Errorf("v2udura: COLRv1 layer range: %w", layers.error());
      usage.max_layers = std::max(usage.max_layers, int(count));
      COLRv1Layers out;
      for (size_t layer : *layers) out.paints.push_back(TRY(Paint(layer, depth + 1)));
      return make(std::move(out));
    }
    case 10: {  // PaintGlyph
      if (!table.Has(at, 6)) return OutOfBounds();
      uint16_t glyph = table.U16(at + 4);
      // The outline is not loaded here; the plan stores the ID for later use, so this range check
      // is what it vouches for.
      if (glyph >= num_glyphs) {
        return base::Error::New(
            base::Sprintf("v2udura: COLRv1 paint glyph ID %d is out of range", glyph));
      }
      return make(COLRv1Glyph{glyph, TRY(child(1))});
    }
    // Variable, sweep, rotate, skew and uniform-scale paints and PaintColrGlyph end here. They
    // fail the whole glyph instead of leaving a gap in the plan.
    default:
      return base::Error::WithPayload(
          base::Sprintf("v2udura: unsupported COLRv1 paint %s", PaintFormatName(format)),
          COLRv1UnsupportedPaintError{PaintFormatName(format)});
  }
}

// Finds the clip box whose glyph range covers the glyph. An empty optional means the font gives
// none, which is no error here, although ParsedFace::GlyphRenderBounds refuses a plan without a
// box.
base::Result<std::optional<COLRv1ClipBox>> Builder::Clip(uint32_t glyph) {
  size_t list = table.clip_list;
  if (list == 0) return std::optional<COLRv1ClipBox>();
  if (!table.Has(list, 5)) return OutOfBounds();
  uint32_t count = table.U32(list + 1);
  if (!table.Has(list + 5, size_t(count) * 7)) return OutOfBounds();
  // Records are sorted by their first glyph.
  uint32_t lo = 0, hi = count;
  // Ranges include both ends. With records 10..20 and 30..30, glyph 25 first lowers hi to 1, then
  // raises lo to 1, and the loop ends with no box.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    size_t record = list + 5 + 7 * size_t(mid);
    uint16_t first = table.U16(record), last = table.U16(record + 2);
    if (glyph < first) {
      hi = mid;
    } else if (glyph > last) {
      lo = mid + 1;
    } else {
      // Box offsets count from the start of the clip list, not from the record that holds them.
      size_t box = list + table.U24(record + 4);
      if (!table.Has(box, 9)) return OutOfBounds();
      uint8_t format = table.U8(box);
      if (format != 1) {
        std::string type =
            format == 2 ? "ClipBoxFormat2" : base::Sprintf("ClipBoxFormat%d", format);
        return base::Error::WithPayload(
            base::Sprintf("v2udura: unsupported COLRv1 paint %s clip box", type),
            COLRv1UnsupportedPaintError{type + " clip box"});
      }
      COLRv1ClipBox out{double(table.S16(box + 1)), double(table.S16(box + 3)),
                        double(table.S16(box + 5)), double(table.S16(box + 7))};
      // Only reversed edges are refused. A box with equal edges passes and encloses nothing, which
      // Paintable in face.cpp reports as not renderable.
      if (out.x_max < out.x_min || out.y_max < out.y_min) {
        return base::Error::New("v2udura: COLRv1 invalid clip box");
      }
      return std::optional<COLRv1ClipBox>(out);
    }
  }
  return std::optional<COLRv1ClipBox>();
}

}  // namespace

// ---- COLRTable ----

COLRTable::COLRTable(hb_face_t* face)
    : blob_(hb_face_reference_table(face, HB_TAG('C', 'O', 'L', 'R'))) {
  // The bytes belong to the blob, so the view stays valid until the destructor drops the
  // reference. A font without the table yields an empty blob, and the fields keep their zero
  // defaults.
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob_, &length);
  bytes_ = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length);
  if (bytes_.size() < 14) return;
  version = U16(0);
  if (version >= 1 && bytes_.size() >= kCOLRv1HeaderSize) {
    base_glyph_list = U32(14);
    layer_list = U32(18);
    clip_list = U32(22);
  }
}

COLRTable::~COLRTable() { hb_blob_destroy(blob_); }

// Binary search over six-byte records, a glyph ID and a 32-bit offset, which relies on the font
// sorting them by ID. The returned offset has not been bounds-checked; Builder::Paint does that.
std::optional<size_t> COLRTable::FindBaseGlyphPaint(uint32_t glyph) const {
  if (base_glyph_list == 0 || !Has(base_glyph_list, 4)) return std::nullopt;
  uint32_t count = U32(base_glyph_list);
  // A list that runs past the table counts as having no record for the glyph, not as an error.
  if (!Has(base_glyph_list + 4, size_t(count) * 6)) return std::nullopt;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    size_t record = base_glyph_list + 4 + 6 * size_t(mid);
    uint16_t g = U16(record);
    if (glyph < g) {
      hi = mid;
    } else if (glyph > g) {
      lo = mid + 1;
    } else {
      uint32_t offset = U32(record + 2);
      return offset == 0 ? 0 : base_glyph_list + offset;
    }
  }
  return std::nullopt;
}

base::Result<std::vector<size_t>> COLRTable::LayerRange(uint32_t first, uint32_t count) const {
  if (layer_list == 0 || !Has(layer_list, 4)) return base::Error::New("no layer list");
  uint32_t total = U32(layer_list);
  // The sum is taken in 64 bits because 32 would wrap: first 0xFFFFFFFF with count 1 would give 0
  // and pass.
  if (uint64_t(first) + count > total || !Has(layer_list + 4, size_t(total) * 4)) {
    return base::Error::New(
        base::Sprintf("layers %d..%d outside a list of %d", first, uint64_t(first) + count, total));
  }
  std::vector<size_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = U32(layer_list + 4 + 4 * size_t(first + i));
    out.push_back(offset == 0 ? 0 : layer_list + offset);
  }
  return out;
}

// Returns a null plan without an error when the glyph has no version 1 record. A record that
// exists but cannot be compiled is an error, so callers can tell the two apart.
base::Result<std::shared_ptr<const COLRv1Plan>> CompileCOLRv1Plan(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits) {
  if (!face.outline || !face.shaping) {
    return base::Error::New("v2udura: nil private bundled font face");
  }
  unsigned num_glyphs = face.shaping->NumGlyphs();
  if (glyph == 0 || glyph > 0xFFFF || glyph >= num_glyphs) {
    return base::Error::New(base::Sprintf("v2udura: COLRv1 glyph ID %d is out of range", glyph));
  }
  hb_face_t* hb = face.shaping->Font()->Raw();
  COLRTable table(hb);
  std::optional<size_t> root = table.FindBaseGlyphPaint(glyph);
  if (!root) return std::shared_ptr<const COLRv1Plan>();
  std::vector<hb_color_t> palette;
  bool has_palette = hb_ot_color_palette_get_count(hb) > 0;
  if (has_palette) {
    // With a null buffer the call only returns the size of palette 0. The second call fills the
    // buffer and writes back how many colours it copied, hence the second resize.
    unsigned count = hb_ot_color_palette_get_colors(hb, 0, 0, nullptr, nullptr);
    palette.resize(count);
    hb_ot_color_palette_get_colors(hb, 0, 0, &count, palette.data());
    palette.resize(count);
  }
  Builder builder{table, palette, has_palette, num_glyphs, limits, {}};
  auto paint = builder.Paint(*root, 1);
  if (!paint.ok()) return base::Errorf("v2udura: COLRv1 glyph %d: %w", glyph, paint.error());
  auto clip = builder.Clip(glyph);
  if (!clip.ok()) return base::Errorf("v2udura: COLRv1 glyph %d: %w", glyph, clip.error());
  auto plan = std::make_shared<COLRv1Plan>();
  plan->glyph_id = glyph;
  plan->root = *paint;
  plan->clip = *clip;
  plan->usage = builder.usage;
  return std::shared_ptr<const COLRv1Plan>(std::move(plan));
}

}  // namespace vela::fontface
