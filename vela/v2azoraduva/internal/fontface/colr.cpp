/*
 * Reads colour glyph data from font faces and keeps the process's one parsed colour-emoji font.
 * COLR0GlyphLayers works on the face it is called on, while version 1 plans are compiled from the
 * face held in EmojiOwner. RegisteredBundledNotoColorEmoji recognises font bytes, registers them
 * on first sight and returns a pointer into the owner; until a registration succeeds, compiling a
 * plan fails. The mutex in EmojiState guards the digest and the choice of owner, the one in
 * EmojiOwner guards the owner's contents. COLRv1ClipBounds stands apart and scales a clip box to a
 * requested size.
 */
#include "vela/v2azoraduva/internal/fontface/colr.h"

#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <cstring>
#include <shared_mutex>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/fontface/colrv1_internal.h"
#include "vela/v2azoraduva/internal/fontface/face_internal.h"

namespace vela::fontface {
namespace {

// The colour-emoji owner: the first recognised emoji bytes fill it once.
// `once` guards registration; mu guards the rest.
struct EmojiOwner {
  std::once_flag once;
  std::shared_mutex mu;
  FontData bytes;                             // guarded by mu
  std::unique_ptr<ParsedFace> face;           // guarded by mu
  // Built on a raw pointer to face, so it is declared after it and destroyed first.
  std::unique_ptr<BundledFaceSource> source;  // guarded by mu
  base::Error err;                            // guarded by mu
};

struct EmojiState {
  std::mutex mu;
  Digest digest{};  // all zero: this program ships no colour-emoji font
  // Replaced only by the test hook. Callers hold their own reference while
  // they work, so a replaced owner is freed when its last caller is done.
  std::shared_ptr<EmojiOwner> owner = std::make_shared<EmojiOwner>();
};

// Lives as long as the process: handles into the owner are kept by callers
// that may run during exit.
EmojiState& Emoji() {
  static EmojiState* state = new EmojiState();
  return *state;
}

std::shared_ptr<EmojiOwner> Owner() {
  std::lock_guard lock(Emoji().mu);
  return Emoji().owner;
}

}  // namespace

Digest BundledNotoColorEmojiDigest() {
  std::lock_guard lock(Emoji().mu);
  return Emoji().digest;
}

void SetBundledNotoColorEmojiDigestForTesting(const Digest& digest) {
  std::lock_guard lock(Emoji().mu);
  Emoji().digest = digest;
  // A once_flag cannot be reset, so a fresh owner is what lets another font be registered.
  Emoji().owner = std::make_shared<EmojiOwner>();  // handles of the old owner are now invalid
}

// ---- COLR version 0 ----

base::Result<ParsedFace::ColorLayers> ParsedFace::COLR0GlyphLayers(uint32_t glyph) const {
  if (Incomplete()) return base::Error::New("nil parsed font face");
  if (glyph == 0 || glyph > 0xFFFF || glyph >= shaping->NumGlyphs()) {
    return base::Error::New(base::Sprintf("glyph ID %d is out of range", glyph));
  }
  hb_face_t* hb = shaping->Font()->Raw();
  bool has_paint = COLRTable(hb).FindBaseGlyphPaint(glyph).has_value();
  // A version 1 paint takes precedence: version 0 layers of the same glyph are not even counted.
  // With null buffers the call just returns the total.
  unsigned count = has_paint ? 0 : hb_ot_color_glyph_get_layers(hb, glyph, 0, nullptr, nullptr);
  if (count == 0) {
    // A version 1 paint graph is drawn only through the trusted plan; other
    // faces draw the glyph's plain outline when it has one.
    if (!has_paint) return ColorLayers{};
    // Loaded only to learn whether the glyph has an outline. If it has, the empty result lets the
    // caller draw that; if not, the glyph could not be drawn at all, which is an error.
    auto loaded = outline->LoadOutline(glyph, kPaintProbeSize);
    if (!loaded.ok()) {
      return base::Errorf("load fallback outline for color glyph %d: %w", glyph, loaded.error());
    }
    if (!loaded->segments.empty()) return ColorLayers{};
    return base::Error::New(base::Sprintf(
        "color glyph %d uses unsupported COLRv1 paint without an outline fallback", glyph));
  }
  if (hb_ot_color_palette_get_count(hb) == 0) {
    return base::Error::New(base::Sprintf("COLRv0 glyph %d has no CPAL palette", glyph));
  }
  // Checked before the vector is sized, so the font's own count cannot demand an arbitrary
  // allocation.
  if (count > kMaxCOLR0Layers) {
    return base::Errorf(
        "COLRv0 glyph %d: %w", glyph,
        base::Error::New(base::Sprintf("layer count %d exceeds limit %d", count, kMaxCOLR0Layers)));
  }
  std::vector<hb_ot_color_layer_t> raw(count);
  // Capacity on the way in, number written on the way out; the resize drops entries that were not
  // filled.
  unsigned got = count;
  hb_ot_color_glyph_get_layers(hb, glyph, 0, &got, raw.data());
  raw.resize(got);
  // Colours come from palette 0; the font's other palettes are not consulted.
  unsigned palette_size = hb_ot_color_palette_get_colors(hb, 0, 0, nullptr, nullptr);
  std::vector<hb_color_t> palette(palette_size);
  unsigned palette_got = palette_size;
  hb_ot_color_palette_get_colors(hb, 0, 0, &palette_got, palette.data());
  palette.resize(palette_got);
  ColorLayers out;
  out.is_color = true;
  for (size_t i = 0; i < raw.size(); ++i) {
    const hb_ot_color_layer_t& layer = raw[i];
    auto fail = [&](std::string message) {
      return base::Errorf("COLRv0 glyph %d: %w", glyph, base::Error::New(std::move(message)));
    };
    if (layer.glyph >= shaping->NumGlyphs()) {
      return fail(base::Sprintf("layer %d glyph ID %d is out of range", i, layer.glyph));
    }
    ColorGlyphLayer result{layer.glyph, {}, false};
    // 0xFFFF is the COLR format's mark for the text colour, not a palette index, so it must be
    // tested before the range check.
    if (layer.color_index == 0xFFFF) {
      result.foreground = true;
    } else if (layer.color_index >= palette.size()) {
      // One bad layer fails the whole glyph; no partial list is returned.
      return fail(base::Sprintf("layer %d palette index %d is out of range", i, layer.color_index));
    } else {
      hb_color_t c = palette[layer.color_index];
      result.color = RGBA{uint8_t(hb_color_get_red(c)), uint8_t(hb_color_get_green(c)),
                          uint8_t(hb_color_get_blue(c)), uint8_t(hb_color_get_alpha(c))};
    }
    out.layers.push_back(result);
  }
  return out;
}

// ---- Trusted colour-emoji plans ----

base::Result<std::shared_ptr<const COLRv1Plan>> TrustedCOLRv1Plan(const ParsedFace& face,
                                                                  uint32_t glyph) {
  // A null plan without an error tells the caller that this face has no such plan, whereas the
  // compile method below reports an error for the same face.
  if (!face.IsBundledNotoColorEmoji()) return std::shared_ptr<const COLRv1Plan>();
  return face.CompileBundledNotoColorEmojiCOLRv1Plan(glyph);
}

base::Result<std::shared_ptr<const COLRv1Plan>> ParsedFace::CompileBundledNotoColorEmojiCOLRv1Plan(
    uint32_t glyph) const {
  return CompileBundledNotoColorEmojiCOLRv1PlanWithLimits(*this, glyph, TrustedCOLRv1Limits{});
}

base::Result<std::shared_ptr<const COLRv1Plan>> CompileCOLRv1Plan(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits);

base::Result<std::shared_ptr<const COLRv1Plan>> CompileBundledNotoColorEmojiCOLRv1PlanWithLimits(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits) {
  if (limits.paint_nodes <= 0 || limits.depth <= 0 || limits.layers <= 0 ||
      limits.gradient_stops <= 0) {
    return base::Error::New("v2udura: every COLRv1 limit must be positive");
  }
  if (!face.outline || !face.shaping) return base::Error::New("v2udura: nil parsed font face");
  if (!face.IsBundledNotoColorEmoji()) {
    // The payload type lets callers tell this refusal from other errors without comparing
    // messages.
    return base::Error::WithPayload(
        "v2udura: COLRv1 font is not the parser-authenticated bundled resource",
        COLRv1UntrustedFontError{});
  }
  // Declared before the lock, so the lock is released before this reference can free the owner and
  // its mutex.
  std::shared_ptr<EmojiOwner> owner = Owner();
  std::shared_lock lock(owner->mu);
  if (owner->err) return owner->err;
  if (!owner->face) return base::Error::New("v2udura: bundled Noto Color Emoji is not registered");
  // The plan comes from the owner's face; the face passed in has served only for the checks above.
  // The shared lock is held throughout, so plans can be compiled side by side.
  return CompileCOLRv1Plan(*owner->face, glyph, limits);
}

// ---- The emoji owner ----

base::Error RegisterAuthenticatedBundledNotoColorEmojiOwnership(std::span<const uint8_t> bytes,
                                                                const Digest& digest) {
  std::shared_ptr<EmojiOwner> owner = Owner();
  // Only the first call on an owner parses. Later calls ignore their bytes and get the first
  // outcome, so a failed parse stays failed for that owner.
  std::call_once(owner->once, [&] {
    // The owner needs bytes of its own, since the span may end with the call.
    auto copy = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    base::Error err;
    std::unique_ptr<ParsedFace> face;
    auto collection =
        ParseFaceCollectionWithLimitUsingParserAndDigest(copy, 1, HarfBuzzShapingParser, digest);
    if (!collection.ok()) {
      err = base::Errorf("v2udura: parse bundled Noto Color Emoji: %w", collection.error());
    } else if (collection->NumFaces() != 1) {
      err = base::Error::New(base::Sprintf("v2udura: bundled Noto Color Emoji has %d faces, want 1",
                                           collection->NumFaces()));
    } else {
      auto parsed = collection->Face(0);
      if (!parsed.ok()) {
        err = base::Errorf("v2udura: load bundled Noto Color Emoji: %w", parsed.error());
      } else {
        face = std::make_unique<ParsedFace>(std::move(*parsed));
      }
    }
    // Taken after the parse, so readers do not wait while the font is read.
    std::unique_lock lock(owner->mu);
    if (face) {
      owner->bytes = copy;
      owner->face = std::move(face);
      owner->source = std::make_unique<BundledFaceSource>(owner->face.get());
    }
    owner->err = err;
  });
  std::shared_lock lock(owner->mu);
  return owner->err;
}

// There are three outcomes: an empty lookup for bytes that are not this font, a true flag with an
// error for the font when it cannot be used, and a true flag with the source. The cheap length
// test comes first, so most other fonts are never hashed.
BundledLookup RegisteredBundledNotoColorEmoji(std::span<const uint8_t> bytes, uint16_t face_index) {
  if (bytes.size() != kColorEmojiFontSize) return {};
  Digest stored = BundledNotoColorEmojiDigest();
  if (IsZero(stored)) return {};
  std::shared_ptr<EmojiOwner> owner = Owner();
  bool same = false;
  {
    // This lock must end with the block: registration below takes the same mutex exclusively, and
    // holding it here would deadlock the thread.
    std::shared_lock lock(owner->mu);
    if (owner->bytes) {
      // The owner's own buffer is known by its address; other bytes are compared in full. Either
      // match spares the hash below, and a mismatch ends the lookup.
      same = owner->bytes->data() == bytes.data() ||
             std::memcmp(owner->bytes->data(), bytes.data(), bytes.size()) == 0;
      if (!same) return {};
    }
  }
  if (!same && Sha256(bytes) != stored) return {};
  // Registration accepts a font with exactly one face, so a higher index is an error about a
  // recognised font, not an unknown one.
  if (face_index != 0) {
    return {
        nullptr, true,
        base::Error::New(base::Sprintf("load font face %d: collection has 1 faces", face_index))};
  }
  if (base::Error err = RegisterAuthenticatedBundledNotoColorEmojiOwnership(bytes, stored)) {
    return {nullptr, true, err};
  }
  std::shared_lock lock(owner->mu);
  if (owner->err) return {nullptr, true, owner->err};
  if (!owner->source) {
    return {nullptr, true, base::Error::New("v2udura: bundled Noto Color Emoji is not registered")};
  }
  return {owner->source.get(), true, {}};
}

std::optional<Digest> RegisteredBundledNotoColorEmojiBackingDigest(std::span<const uint8_t> bytes) {
  if (bytes.size() != kColorEmojiFontSize) return std::nullopt;
  std::shared_ptr<EmojiOwner> owner = Owner();
  std::shared_lock lock(owner->mu);
  // Compares addresses, not contents: an equal copy elsewhere, even the span that was registered,
  // gets no digest.
  if (!owner->bytes || owner->bytes->data() != bytes.data()) return std::nullopt;
  // Takes the state mutex while holding the owner's. Nothing here locks them in the opposite
  // order, and new code must not, or two threads could deadlock.
  return BundledNotoColorEmojiDigest();
}

// ---- Clip bounds ----

base::Result<Rect26> COLRv1ClipBounds(const std::optional<COLRv1ClipBox>& box, int units_per_em,
                                      int32_t size) {
  if (!box || units_per_em == 0 || !std::isfinite(box->x_min) || !std::isfinite(box->y_min) ||
      !std::isfinite(box->x_max) || !std::isfinite(box->y_max) || box->x_min >= box->x_max ||
      box->y_min >= box->y_max) {
    return base::Error::New("invalid COLRv1 clip bounds");
  }
  double scale = static_cast<double>(size) / units_per_em;
  int32_t values[4];
  // Font y points up and the result's y points down, so both y values are negated and change
  // places. With 1000 units per em and size 640, a box from (0, -200) to (1000, 800) becomes 0,
  // -512, 640, 128.
  const double inputs[4] = {box->x_min, -box->y_max, box->x_max, -box->y_min};
  for (int i = 0; i < 4; ++i) {
    double v = inputs[i] * scale;
    double rounded = std::round(v);  // halves away from zero
    // Must precede the cast, because converting an out-of-range double to int32_t is undefined.
    if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0 || rounded > 2147483647.0) {
      return base::Error::New("COLRv1 clip bounds exceed fixed-point range");
    }
    values[i] = static_cast<int32_t>(rounded);
  }
  Rect26 out{values[0], values[1], values[2], values[3]};
  // A valid box can round to nothing: at 1000 units per em and size 20, x from 0 to 10 gives 0 and
  // 0.2, both 0. A size of zero or less also ends here.
  if (out.min_x >= out.max_x || out.min_y >= out.max_y) {
    return base::Error::New("COLRv1 clip bounds collapse at requested size");
  }
  return out;
}

}  // namespace vela::fontface
