#pragma once
// Font faces: one face of a TrueType/OpenType file or collection, parsed
// twice over the same bytes: an outline view (FreeType) for outlines,
// advances, metrics and the character map, and a shaping view (HarfBuzz) for
// shaping, glyph-data kinds and the COLR/CPAL tables.
//
//   auto face = TRY(fontface::ParseFace(bytes, 0));
//   bool covered = TRY(face.SupportsRenderableRune(U'A'));
//   auto bounds = TRY(face.GlyphRenderBounds(glyph, 16 * 64));  // 26.6 ppem
//
// A ParsedFace is not safe for concurrent use through its shaping view: each
// thread works on its own clone (`Clone`, `CloneInto`), which shares the
// immutable parsed tables. Outline queries lock the outline view's own
// mutex, so they may run on a shared face from several threads.
//
// Lock order (registry.h): registry lock, then entry lock, then an outline
// view's mutex; FreeType's library mutex is innermost.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"

struct FT_FaceRec_;
struct hb_face_t;
struct hb_font_t;

namespace vela::fontface {

// Font file bytes shared by every face parsed from them.
using FontData = std::shared_ptr<const std::vector<uint8_t>>;
using Digest = std::array<uint8_t, 32>;

inline constexpr int kMaxFacesPerFile = 256;  // collections larger than this are refused
// 1000 pixels per em in 26.6: the size at which paint tests load outlines.
inline constexpr int32_t kPaintProbeSize = 64000;
// Byte length of the colour-emoji font; only parses of this length hash.
inline constexpr size_t kColorEmojiFontSize = 4991984;

// A 26.6 fixed-point rectangle in pixels, y growing downwards.
struct Rect26 {
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const Rect26&, const Rect26&) = default;
};

// One drawing step of a glyph outline, 26.6 pixels, y down.
struct OutlineSegment {
  enum Kind : uint8_t { kMove, kLine, kQuadratic, kCubic };
  Kind kind = kMove;
  std::array<int32_t, 6> args{};  // x, y pairs: end; control, end; c1, c2, end
};

struct GlyphOutline {
  std::vector<OutlineSegment> segments;
  Rect26 bounds;  // control box of every point; zero when empty
};

// Face-wide metrics in font units (hhea, as FreeType reports them).
struct FaceMetrics {
  int units_per_em = 0;
  int ascender = 0;   // positive, up
  int descender = 0;  // negative, down
  int height = 0;     // ascender - descender + line gap
};

// The outline view: a FreeType face of one face index. Every query takes
// the view's own mutex (FreeType faces keep per-call state).
class OutlineFace {
 public:
  ~OutlineFace();
  OutlineFace(const OutlineFace&) = delete;
  OutlineFace& operator=(const OutlineFace&) = delete;

  // Opens face `index` of `data`; FreeType's own error text is wrapped.
  static base::Result<std::shared_ptr<OutlineFace>> Open(FontData data, int index);
  // A new FreeType face over the same bytes and index.
  base::Result<std::shared_ptr<OutlineFace>> Reopen() const;

  const FontData& Data() const { return data_; }
  int Index() const { return index_; }
  int NumGlyphs() const { return num_glyphs_; }
  int UnitsPerEm() const { return units_per_em_; }
  FaceMetrics Metrics() const;

  // Glyph of a rune in the character map; 0 when it has none.
  uint16_t GlyphIndex(char32_t rune) const;
  // The glyph's outline at `size` (26.6 pixels per em), unhinted.
  base::Result<GlyphOutline> LoadOutline(uint32_t glyph, int32_t size) const;
  // The glyph's unhinted advance at `size`, 26.6 pixels.
  base::Result<int32_t> Advance(uint32_t glyph, int32_t size) const;
  // The glyph's advance in font units.
  base::Result<int32_t> AdvanceUnits(uint32_t glyph) const;
  // Legacy `kern` kerning of two glyphs in font units (0 when none).
  int32_t KerningUnits(uint32_t left, uint32_t right) const;

  // Runs `fn(FT_Face)` under the view's mutex, for callers in this package
  // that need FreeType directly (colour glyphs).
  template <typename Fn>
  auto WithFace(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return fn(face_);
  }

 private:
  OutlineFace() = default;
  FontData data_;
  int index_ = 0;
  int num_glyphs_ = 0;
  int units_per_em_ = 0;
  mutable std::mutex mu_;
  FT_FaceRec_* face_ = nullptr;  // guarded by mu_
};

// The immutable parsed font behind shaping views (a HarfBuzz face).
class ShapingFont {
 public:
  ~ShapingFont();
  ShapingFont(const ShapingFont&) = delete;
  ShapingFont& operator=(const ShapingFont&) = delete;
  explicit ShapingFont(hb_face_t* face, FontData data);
  hb_face_t* Raw() const { return face_; }
  const FontData& Data() const { return data_; }
  // The font's own character map, without a per-face cache; safe from any
  // thread (HarfBuzz fonts are read-only once made).
  uint32_t NominalGlyph(char32_t rune) const;

 private:
  hb_face_t* face_;
  hb_font_t* lookup_;
  FontData data_;
};

// A shaping view: a HarfBuzz font with its own caches over a shared
// ShapingFont. One thread at a time.
class ShapingFace {
 public:
  ~ShapingFace();
  ShapingFace(const ShapingFace&) = delete;
  ShapingFace& operator=(const ShapingFace&) = delete;
  explicit ShapingFace(std::shared_ptr<const ShapingFont> font);

  const std::shared_ptr<const ShapingFont>& Font() const { return font_; }
  hb_font_t* Raw() const { return font_hb_; }
  // Glyph of a rune in the shaping view's character map; 0 when none.
  uint32_t NominalGlyph(char32_t rune) const;
  unsigned NumGlyphs() const;

 private:
  std::shared_ptr<const ShapingFont> font_;
  hb_font_t* font_hb_;
};

class BundledFaceSource;
struct COLRv1Plan;

// One COLR version 0 layer: an outline glyph filled with one palette colour
// or, when `foreground`, with the text colour (`color` is then zero).
struct RGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};
struct ColorGlyphLayer {
  uint32_t glyph_id = 0;
  RGBA color;
  bool foreground = false;
  friend bool operator==(const ColorGlyphLayer&, const ColorGlyphLayer&) = default;
};

// Where a face came from; set only by parsing and copied only by cloning a
// face that passes the provenance test.
struct ParsedFaceSource {
  Digest digest{};
  std::shared_ptr<OutlineFace> outline;
  std::shared_ptr<ShapingFace> shaping;
  std::shared_ptr<const ShapingFont> shaping_font;
  bool bundled_outline = false;
};

// One face of a font file. `outline` and `shaping` are public; a face whose
// views were assembled by hand or swapped after parsing fails the provenance
// test and is untrusted.
class ParsedFace {
 public:
  std::shared_ptr<OutlineFace> outline;
  std::shared_ptr<ShapingFace> shaping;

  base::Result<ParsedFace> Clone() const;
  base::Result<void> CloneInto(ParsedFace* destination) const;
  // Whether the rune maps to the same glyph in both views and that glyph can
  // be drawn.
  base::Result<bool> SupportsRenderableRune(char32_t rune) const;
  struct RenderBounds {
    Rect26 bounds;
    bool has_ink = false;
  };
  base::Result<RenderBounds> GlyphRenderBounds(uint32_t glyph, int32_t size) const;
  bool IsBundledNotoColorEmoji() const;
  struct ColorLayers {
    std::vector<ColorGlyphLayer> layers;
    bool is_color = false;
  };
  base::Result<ColorLayers> COLR0GlyphLayers(uint32_t glyph) const;
  base::Result<std::shared_ptr<const COLRv1Plan>> CompileBundledNotoColorEmojiCOLRv1Plan(
      uint32_t glyph) const;  // null when the glyph has no plan

  // The provenance test.
  bool HasParsedSource() const;
  const Digest& SourceDigest() const { return source_.digest; }

 private:
  friend class Collection;
  friend class BundledFaceSource;
  friend struct FaceAccess;
  bool Incomplete() const;
  ParsedFaceSource source_;
};

class Collection {
 public:
  int NumFaces() const { return static_cast<int>(shaping_.size()); }
  base::Result<ParsedFace> Face(int index) const;
  const Digest& FileDigest() const { return digest_; }

 private:
  friend struct FaceAccess;
  FontData data_;
  int outline_faces_ = 0;
  std::vector<std::shared_ptr<ShapingFace>> shaping_;
  Digest digest_{};
};

// Collection parse with the face limit. `FaceCountLimitError` is the
// payload of the error when the file has more faces.
struct FaceCountLimitError {
  int count = 0;
  int limit = 0;
};
base::Result<Collection> ParseFaceCollectionWithLimit(FontData data, int limit);
// Parses face `index` with the limit 256; the colour-emoji face becomes the
// emoji owner. The span is copied.
base::Result<ParsedFace> ParseFace(std::span<const uint8_t> bytes, int index);
base::Result<ParsedFace> ParseFace(FontData data, int index);

// The runes that shaping skips in coverage tests.
bool IsDefaultIgnorableRune(char32_t rune);

// The glyph outline as a scene path at an origin, for native SVG text.
base::Result<velaodara::Path> GlyphPath(const ParsedFace& face, uint32_t glyph, int32_t size,
                                        double origin_x, double origin_y);

// The name of a glyph's data kind in the shaping view: "missing",
// "bitmap", "SVG", "outline", "color" or "non-outline".
std::string GlyphDataKindName(const ParsedFace& face, uint32_t glyph);

// SHA-256 of bytes.
Digest Sha256(std::span<const uint8_t> bytes);

}  // namespace vela::fontface
