/*
 * Turns font bytes into faces read by two libraries: FreeType for outlines and metrics, HarfBuzz
 * for shaping and colour tables. Parsing accepts a file when both count the same number of faces;
 * Collection::Face then pairs a newly opened FreeType face with the stored shaping view. A source
 * record ties that pair to the file digest and counts only while the pointers still match.
 * Renderability and bounds queries try a version 1 plan first, then version 0 layers, then the
 * plain outline. FreeType faces hold a current size and glyph, so each OutlineFace serialises its
 * queries with its own mutex.
 */
#include "vela/v2azoraduva/internal/fontface/face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_COLOR_H
#include <hb-ot.h>
#include <hb.h>
#include <openssl/sha.h>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/internal/fontface/colrv1_internal.h"
#include "vela/v2azoraduva/internal/fontface/face_internal.h"

namespace vela::fontface {
namespace {

// FreeType's library object: faces are created and destroyed under this
// mutex (FreeType requires it); queries on distinct faces run in parallel.
std::mutex& LibraryMutex() {
  static std::mutex mu;
  return mu;
}

// Created on first use and kept for the life of the process. A failed start aborts, since no face
// could be opened without the library.
FT_Library Library() {  // call with LibraryMutex held
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
      std::fprintf(stderr, "fontface: FreeType cannot start\n");
      std::abort();
    }
    return lib;
  }();
  return library;
}

// FT_Error_String returns null unless FreeType was built with its error texts, hence the numeric
// fallback.
base::Error FreeTypeError(FT_Error code) {
  const char* text = FT_Error_String(code);
  if (text != nullptr) return base::Error::New(text);
  return base::Error::New(base::Sprintf("FreeType error 0x%x", code));
}

// Opens a FreeType face; index -1 only counts the faces.
base::Result<FT_Face> OpenFreeTypeFace(const FontData& data, long index) {
  std::lock_guard lock(LibraryMutex());
  FT_Face face = nullptr;
  // FreeType reads the caller's memory in place, so the data must outlive the face; OutlineFace
  // keeps a FontData beside its face for this.
  FT_Error err =
      FT_New_Memory_Face(Library(), data->data(), static_cast<FT_Long>(data->size()), index, &face);
  if (err != 0) return FreeTypeError(err);
  return face;
}

// Takes LibraryMutex itself, and std::mutex is not recursive, so neither this call nor the last
// release of an OutlineFace may happen while that mutex is held.
void CloseFreeTypeFace(FT_Face face) {
  if (face == nullptr) return;
  std::lock_guard lock(LibraryMutex());
  FT_Done_Face(face);
}

struct DecomposeState {
  std::vector<OutlineSegment>* out;
};

// The four callbacks negate y because FreeType's y axis points up and OutlineSegment's points
// down. Returning 0 lets the decomposition go on; any other value would stop it.
int MoveTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->out->push_back({OutlineSegment::kMove, {int32_t(to->x), int32_t(-to->y)}});
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->out->push_back({OutlineSegment::kLine, {int32_t(to->x), int32_t(-to->y)}});
  return 0;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->out->push_back({OutlineSegment::kQuadratic,
                     {int32_t(c->x), int32_t(-c->y), int32_t(to->x), int32_t(-to->y)}});
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeState*>(user);
  s->out->push_back({OutlineSegment::kCubic,
                     {int32_t(c1->x), int32_t(-c1->y), int32_t(c2->x), int32_t(-c2->y),
                      int32_t(to->x), int32_t(-to->y)}});
  return 0;
}

// At 72 dpi a point is a pixel, so the 26.6 size is the pixel size directly: 1024 means 16 pixels
// per em. The width of 0 means the same as the height. The size stays set on the face, so a scaled
// query must set its own under the same lock.
base::Error SetSize(FT_Face face, int32_t size) {
  FT_Error err = FT_Set_Char_Size(face, 0, size, 72, 72);
  if (err != 0) return FreeTypeError(err);
  return {};
}

// Deletes the heap-allocated FontData handle, which drops one share of the bytes, not necessarily
// the bytes themselves.
void ReleaseFontData(void* user) { delete static_cast<FontData*>(user); }

}  // namespace

bool IsZero(const Digest& digest) {
  for (uint8_t b : digest)
    if (b != 0) return false;
  return true;
}

Digest Sha256(std::span<const uint8_t> bytes) {
  Digest out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// ---- OutlineFace ----

OutlineFace::~OutlineFace() { CloseFreeTypeFace(face_); }

// Opens one face of the file and takes a share of its bytes. The glyph count and units per em are
// copied out of the FreeType face here.
base::Result<std::shared_ptr<OutlineFace>> OutlineFace::Open(FontData data, int index) {
  if (!data || data->empty()) return base::Error::New("empty font data");
  FT_Face face = TRY(OpenFreeTypeFace(data, index));
  std::shared_ptr<OutlineFace> out(new OutlineFace());
  out->data_ = std::move(data);
  out->index_ = index;
  out->face_ = face;
  out->num_glyphs_ = static_cast<int>(face->num_glyphs);
  out->units_per_em_ = face->units_per_EM;
  // Tested after the new object has taken the face, so that its destructor closes the face on this
  // error path.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    return base::Error::New("font has no scalable outlines");
  }
  return out;
}

// Shares the font bytes but opens a separate FreeType face, with its own size, glyph slot and
// mutex.
base::Result<std::shared_ptr<OutlineFace>> OutlineFace::Reopen() const {
  return Open(data_, index_);
}

FaceMetrics OutlineFace::Metrics() const {
  std::lock_guard lock(mu_);
  return FaceMetrics{face_->units_per_EM, face_->ascender, face_->descender, face_->height};
}

uint16_t OutlineFace::GlyphIndex(char32_t rune) const {
  std::lock_guard lock(mu_);
  FT_UInt glyph = FT_Get_Char_Index(face_, rune);
  // Glyph 0 is the missing glyph, so an ID beyond 16 bits counts as unmapped. A plain cast would
  // turn 0x10005 into glyph 5.
  return glyph > 0xFFFF ? 0 : static_cast<uint16_t>(glyph);
}

// Gives the outline in 26.6 pixels, y down, at a 26.6 size. The lock is held from setting the size
// until the segments are copied, because the outline lives in the face's single glyph slot and the
// next load overwrites it.
base::Result<GlyphOutline> OutlineFace::LoadOutline(uint32_t glyph, int32_t size) const {
  if (size <= 0) return base::Error::New("glyph size must be positive");
  std::lock_guard lock(mu_);
  if (glyph >= static_cast<uint32_t>(num_glyphs_))
    return base::Error::New("glyph index out of range");
  if (base::Error err = SetSize(face_, size)) return err;
  // Without hinting the outline is scaled but not fitted to the pixel grid, and ignoring bitmaps
  // keeps an embedded strike from being returned in place of the outline.
  FT_Error err = FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (err != 0) return FreeTypeError(err);
  if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return base::Error::New("glyph has no outline");
  GlyphOutline out;
  FT_Outline* outline = &face_->glyph->outline;
  // A blank glyph such as a space is a success with no segments. Callers test the segments, not
  // the bounds, to learn whether there is ink.
  if (outline->n_points == 0) return out;
  FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  DecomposeState state{&out.segments};
  err = FT_Outline_Decompose(outline, &funcs, &state);
  if (err != 0) return FreeTypeError(err);
  FT_BBox box;
  // The control box covers off-curve control points too, so it encloses the ink but can be larger
  // than it.
  FT_Outline_Get_CBox(outline, &box);
  // Negating y swaps the vertical limits: yMin -128 and yMax 640 become min_y -640 and max_y 128.
  out.bounds = Rect26{int32_t(box.xMin), int32_t(-box.yMax), int32_t(box.xMax), int32_t(-box.yMin)};
  return out;
}

base::Result<int32_t> OutlineFace::Advance(uint32_t glyph, int32_t size) const {
  if (size <= 0) return base::Error::New("glyph size must be positive");
  std::lock_guard lock(mu_);
  if (glyph >= static_cast<uint32_t>(num_glyphs_))
    return base::Error::New("glyph index out of range");
  if (base::Error err = SetSize(face_, size)) return err;
  FT_Fixed advance = 0;
  // The result is in 16.16 pixels, which has ten more fraction bits than 26.6. Adding 512, half of
  // 1024, before the shift rounds: 1536 is 1.5 units and becomes 2048 >> 10 = 2.
  FT_Error err = FT_Get_Advance(face_, glyph, FT_LOAD_NO_HINTING, &advance);
  if (err != 0) return FreeTypeError(err);
  // 16.16 pixels to 26.6, rounded.
  return static_cast<int32_t>((advance + 512) >> 10);
}

// The advance in font units. FT_LOAD_NO_SCALE makes it independent of whatever size an earlier
// query left on the face, so no size is set.
base::Result<int32_t> OutlineFace::AdvanceUnits(uint32_t glyph) const {
  std::lock_guard lock(mu_);
  if (glyph >= static_cast<uint32_t>(num_glyphs_))
    return base::Error::New("glyph index out of range");
  FT_Fixed advance = 0;
  FT_Error err = FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance);
  if (err != 0) return FreeTypeError(err);
  return static_cast<int32_t>(advance);
}

// Horizontal kerning in font units. 0 stands for no kerning data, no entry for the pair and a
// failed lookup alike.
int32_t OutlineFace::KerningUnits(uint32_t left, uint32_t right) const {
  std::lock_guard lock(mu_);
  if (!FT_HAS_KERNING(face_)) return 0;
  FT_Vector kern{0, 0};
  if (FT_Get_Kerning(face_, left, right, FT_KERNING_UNSCALED, &kern) != 0) return 0;
  return static_cast<int32_t>(kern.x);
}

// ---- Shaping views ----

ShapingFont::ShapingFont(hb_face_t* face, FontData data)
    : face_(face), lookup_(nullptr), data_(std::move(data)) {
  // Takes over the caller's reference to the face, which the destructor releases. Making the face
  // and the lookup font immutable lets several ShapingFace objects and threads share them.
  hb_face_make_immutable(face_);
  lookup_ = hb_font_create(face_);
  hb_font_make_immutable(lookup_);
}
ShapingFont::~ShapingFont() {
  hb_font_destroy(lookup_);
  hb_face_destroy(face_);
}

uint32_t ShapingFont::NominalGlyph(char32_t rune) const {
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(lookup_, rune, &glyph)) return 0;
  return glyph;
}

// Each view makes its own hb_font over the shared face. The initialiser of font_hb_ reads font_,
// so font_ must be declared first in the class.
ShapingFace::ShapingFace(std::shared_ptr<const ShapingFont> font)
    : font_(std::move(font)), font_hb_(hb_font_create(font_->Raw())) {}
ShapingFace::~ShapingFace() { hb_font_destroy(font_hb_); }

uint32_t ShapingFace::NominalGlyph(char32_t rune) const {
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(font_hb_, rune, &glyph)) return 0;
  return glyph;
}

unsigned ShapingFace::NumGlyphs() const { return hb_face_get_glyph_count(font_->Raw()); }

// Builds one shaping view per face when the file holds the expected number of faces. On a
// different count it returns the count with no views, and the caller reports the mismatch.
base::Result<ShapingFaces> HarfBuzzShapingParser(const FontData& data, int expected) {
  // The blob reads the font bytes in place, so it carries its own share of them. HarfBuzz calls
  // ReleaseFontData when the last reference to the blob goes.
  auto* holder = new FontData(data);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data->data()),
                                   static_cast<unsigned>(data->size()), HB_MEMORY_MODE_READONLY,
                                   holder, ReleaseFontData);
  unsigned count = hb_face_count(blob);
  if (count == 0) {
    hb_blob_destroy(blob);
    return base::Error::New("font has no faces");
  }
  ShapingFaces out;
  // Clamped so that a huge count cannot turn negative in the cast to int.
  out.count = count > unsigned(INT32_MAX) ? INT32_MAX : int(count);
  if (out.count == expected) {
    out.faces.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      auto font = std::make_shared<const ShapingFont>(hb_face_create(blob, i), data);
      out.faces.push_back(std::make_shared<ShapingFace>(std::move(font)));
    }
  }
  // Drops this function's reference only; the faces created above hold their own.
  hb_blob_destroy(blob);
  return out;
}

// ---- Collections ----

base::Result<Collection> ParseFaceCollectionWithLimitUsingParserAndDigest(
    FontData data, int limit, const ShapingParser& parser, const Digest& digest) {
  if (!data || data->empty()) return base::Error::New("empty font data");
  if (limit <= 0) return base::Error::New("font face limit must be positive");
  // Index -1 asks FreeType for the face count alone. Counting first means a file over the limit is
  // refused before the shaping parser creates anything.
  auto counted = OpenFreeTypeFace(data, -1);
  if (!counted.ok()) {
    return base::Errorf("parse TrueType/OpenType font: %w", counted.error());
  }
  // The count has to be read before the next line frees the face.
  int outline_faces = static_cast<int>((*counted)->num_faces);
  CloseFreeTypeFace(*counted);
  if (outline_faces > limit) {
    return base::Error::WithPayload(
        base::Sprintf("font collection face count %d exceeds limit %d", outline_faces, limit),
        FaceCountLimitError{outline_faces, limit});
  }
  if (!parser) return base::Error::New("nil shaping font parser");
  base::Result<ShapingFaces> shaping = base::Error::New("shaping font parser panicked");
  // The parser is supplied by the caller and may throw; an exception becomes an ordinary error
  // here and does not leave the function.
  try {
    shaping = parser(data, outline_faces);
  } catch (...) {
    return base::Error::New("shaping font parser panicked");
  }
  if (!shaping.ok()) return base::Errorf("parse shaping font: %w", shaping.error());
  // Both the reported count and the number of views must match, because Collection::Face uses one
  // index for the FreeType face and the shaping view.
  if (shaping->count != outline_faces || int(shaping->faces.size()) != outline_faces) {
    return base::Error::New(base::Sprintf("font parser face-count mismatch: outline=%d shaping=%d",
                                          outline_faces, shaping->count));
  }
  Collection out;
  FaceAccess::Fill(out, std::move(data), outline_faces, std::move(shaping->faces), digest);
  return out;
}

base::Result<Collection> ParseFaceCollectionWithLimitUsingParser(FontData data, int limit,
                                                                 const ShapingParser& parser) {
  FontData keep = data;
  Collection out = TRY(
      ParseFaceCollectionWithLimitUsingParserAndDigest(std::move(data), limit, parser, Digest{}));
  // Hashing is limited to files of exactly the emoji font's length; the others keep the zero
  // digest they were created with and avoid the cost. The extra handle is needed because the data
  // has been moved away by now.
  if (keep->size() == kColorEmojiFontSize) FaceAccess::Digest(out) = Sha256(*keep);
  return out;
}

base::Result<Collection> ParseFaceCollectionWithLimit(FontData data, int limit) {
  return ParseFaceCollectionWithLimitUsingParser(std::move(data), limit, HarfBuzzShapingParser);
}

// Each call opens a new FreeType face, while the shaping view is shared between calls for the same
// index.
base::Result<ParsedFace> Collection::Face(int index) const {
  if (index < 0 || index >= NumFaces()) {
    return base::Error::New(
        base::Sprintf("load font face %d: collection has %d faces", index, NumFaces()));
  }
  auto outline = OutlineFace::Open(data_, index);
  if (!outline.ok()) return base::Errorf("load outline font face %d: %w", index, outline.error());
  ParsedFace face;
  face.outline = *outline;
  face.shaping = shaping_[index];
  // Remembers which pair came from this file and its digest. Without a complete pair the record
  // stays empty, and HasParsedSource then returns false.
  if (face.outline && face.shaping && face.shaping->Font()) {
    face.source_ =
        ParsedFaceSource{digest_, face.outline, face.shaping, face.shaping->Font(), false};
  }
  return face;
}

base::Result<ParsedFace> ParseFace(FontData data, int index) {
  FontData keep = data;
  Collection collection = TRY(ParseFaceCollectionWithLimit(std::move(data), kMaxFacesPerFile));
  ParsedFace face = TRY(collection.Face(index));
  // The emoji font also has its ownership registered before the face is returned, and a failed
  // registration fails the parse.
  if (face.IsBundledNotoColorEmoji()) {
    if (base::Error err =
            RegisterAuthenticatedBundledNotoColorEmojiOwnership(*keep, collection.FileDigest())) {
      return err;
    }
  }
  return face;
}

// Copies the bytes, so the caller's buffer may go away after the call.
base::Result<ParsedFace> ParseFace(std::span<const uint8_t> bytes, int index) {
  return ParseFace(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()), index);
}

// ---- ParsedFace ----

bool ParsedFace::Incomplete() const { return !outline || !shaping; }

// Compares pointers, not contents. If outline or shaping is replaced after parsing, the record no
// longer describes the face, and the digest in it must not be used for the new parts.
bool ParsedFace::HasParsedSource() const {
  return source_.outline && source_.outline == outline && source_.shaping &&
         source_.shaping == shaping && shaping && source_.shaping_font == shaping->Font();
}

bool ParsedFace::IsBundledNotoColorEmoji() const {
  Digest stored = BundledNotoColorEmojiDigest();
  // The zero test is needed because files that were not hashed carry a zero digest, which would
  // equal a stored digest that is unset.
  if (IsZero(stored) || Incomplete() || !HasParsedSource()) return false;
  return source_.digest == stored;
}

base::Result<ParsedFace> ParsedFace::Clone() const {
  if (Incomplete() || !shaping->Font()) return base::Error::New("nil parsed font face");
  ParsedFace out;
  TRY(CloneInto(&out));
  return out;
}

// Shares the HarfBuzz font but makes a new outline and a new shaping view. The steps that return
// errors come before the first write to the destination, so a failed clone leaves it as it was.
base::Result<void> ParsedFace::CloneInto(ParsedFace* destination) const {
  if (Incomplete() || !shaping->Font()) return base::Error::New("nil parsed font face");
  if (destination == nullptr) return base::Error::New("nil parsed font face clone destination");
  // Each clone gets its own FreeType face: FreeType faces keep per-call state.
  std::shared_ptr<OutlineFace> new_outline = TRY(outline->Reopen());
  auto new_shaping = std::make_shared<ShapingFace>(shaping->Font());
  ParsedFaceSource new_source;
  // The record is rebuilt around the new pointers, since a plain copy would fail the pointer
  // comparison in HasParsedSource. A face without a valid record yields a clone without one.
  if (HasParsedSource()) {
    new_source = ParsedFaceSource{source_.digest, new_outline, new_shaping, shaping->Font(),
                                  source_.bundled_outline};
  }
  destination->outline = std::move(new_outline);
  destination->shaping = std::move(new_shaping);
  destination->source_ = std::move(new_source);
  return base::Ok();
}

namespace {

// The glyph of a rune when the given lookup and the outline view agree; 0
// otherwise.
template <typename Lookup>
uint32_t AgreedGlyph(const ParsedFace& face, char32_t rune, Lookup lookup) {
  // The two libraries may pick different character maps. A rune counts as supported only if both
  // give the same nonzero glyph, so shaping and drawing cannot disagree about it.
  uint32_t glyph = lookup(rune);
  if (glyph == 0) return 0;
  uint16_t outline_glyph = face.outline->GlyphIndex(rune);
  if (glyph > 0xFFFF || outline_glyph != glyph) return 0;
  return glyph;
}

uint32_t ParsedFontGlyph(const ShapingFont& font, char32_t rune) { return font.NominalGlyph(rune); }

// Tries the three glyph forms in the order that GlyphRenderBounds uses. Errors from the plan or
// the layers are passed on and not reported as an unsupported glyph.
base::Result<bool> Paintable(const ParsedFace& face, uint32_t glyph) {
  std::shared_ptr<const COLRv1Plan> plan = TRY(TrustedCOLRv1Plan(face, glyph));
  if (plan) {
    // A plan needs a clip box with positive width and height; a missing or empty one makes the
    // glyph not renderable.
    return plan->clip && plan->clip->x_min < plan->clip->x_max &&
           plan->clip->y_min < plan->clip->y_max;
  }
  ParsedFace::ColorLayers layers = TRY(face.COLR0GlyphLayers(glyph));
  if (layers.layers.empty()) {
    // For a plain glyph a failed load means false, not an error. A blank glyph loads and so counts
    // as paintable.
    auto loaded = face.outline->LoadOutline(glyph, kPaintProbeSize);
    return loaded.ok();
  }
  for (const ColorGlyphLayer& layer : layers.layers) {
    auto loaded = face.outline->LoadOutline(layer.glyph_id, kPaintProbeSize);
    if (!loaded.ok()) {
      return base::Errorf("load COLRv0 layer glyph %d: %w", layer.glyph_id, loaded.error());
    }
  }
  return true;
}

}  // namespace

base::Result<bool> ParsedFace::SupportsRenderableRune(char32_t rune) const {
  if (Incomplete()) return base::Error::New("nil parsed font face");
  // With bundled_outline set, agreement on the glyph settles the answer and no outline or plan is
  // loaded. The lookup goes through the shared parsed font instead of this face's own view.
  if (HasParsedSource() && source_.bundled_outline) {
    return AgreedGlyph(*this, rune,
                       [&](char32_t r) { return ParsedFontGlyph(*source_.shaping_font, r); }) != 0;
  }
  uint32_t glyph = AgreedGlyph(*this, rune, [&](char32_t r) { return shaping->NominalGlyph(r); });
  if (glyph == 0) return false;
  return Paintable(*this, glyph);
}

// The face must carry a filled source record, because its shaping_font is dereferenced without a
// test.
base::Result<bool> SupportsRenderableRuneOfHandle(const ParsedFace& face, char32_t rune) {
  const ShapingFont& font = *FaceAccess::Source(face).shaping_font;
  uint32_t glyph = AgreedGlyph(face, rune, [&](char32_t r) { return ParsedFontGlyph(font, r); });
  if (glyph == 0) return false;
  // Other fonts pass on glyph agreement alone; the emoji font also has its glyph checked for
  // something to paint.
  if (face.IsBundledNotoColorEmoji()) return Paintable(face, glyph);
  return true;
}

// Bounds in 26.6 pixels, y down, with a flag for ink. A version 1 plan uses its scaled clip box
// and always reports ink; the other two forms take both from the loaded outlines.
base::Result<ParsedFace::RenderBounds> ParsedFace::GlyphRenderBounds(uint32_t glyph,
                                                                     int32_t size) const {
  if (Incomplete()) return base::Error::New("nil parsed font face");
  if (size <= 0) return base::Error::New("glyph size must be positive");
  std::shared_ptr<const COLRv1Plan> plan = TRY(TrustedCOLRv1Plan(*this, glyph));
  if (plan) {
    if (!plan->clip) {
      return base::Error::New(
          base::Sprintf("trusted COLRv1 glyph %d has no static clip box", glyph));
    }
    Rect26 bounds = TRY(COLRv1ClipBounds(plan->clip, outline->UnitsPerEm(), size));
    return RenderBounds{bounds, true};
  }
  ColorLayers layers = TRY(COLR0GlyphLayers(glyph));
  if (!layers.layers.empty()) {
    RenderBounds out;
    for (const ColorGlyphLayer& layer : layers.layers) {
      auto loaded = outline->LoadOutline(layer.glyph_id, size);
      if (!loaded.ok()) {
        return base::Errorf("load COLRv0 layer glyph %d: %w", layer.glyph_id, loaded.error());
      }
      // A blank layer is skipped because its bounds describe no ink and would stretch the union
      // towards the origin.
      if (loaded->segments.empty()) continue;
      // The first layer with ink replaces the default bounds instead of being merged with them.
      // Layers at x 100..200 and 150..300 then give 100..300, not 0..300.
      if (!out.has_ink) {
        out.bounds = loaded->bounds;
      } else {
        out.bounds.min_x = std::min(out.bounds.min_x, loaded->bounds.min_x);
        out.bounds.min_y = std::min(out.bounds.min_y, loaded->bounds.min_y);
        out.bounds.max_x = std::max(out.bounds.max_x, loaded->bounds.max_x);
        out.bounds.max_y = std::max(out.bounds.max_y, loaded->bounds.max_y);
      }
      out.has_ink = true;
    }
    return out;
  }
  auto loaded = outline->LoadOutline(glyph, size);
  if (!loaded.ok()) return base::Errorf("load outline glyph %d: %w", glyph, loaded.error());
  return RenderBounds{loaded->bounds, !loaded->segments.empty()};
}

// Names the first kind of data found, testing colour layers, version 1 paints, SVG, PNG and
// outlines in that order. A glyph with both colour layers and an outline is therefore reported as
// color.
std::string GlyphDataKindName(const ParsedFace& face, uint32_t glyph) {
  if (!face.outline || !face.shaping || glyph >= face.shaping->NumGlyphs()) return "missing";
  hb_face_t* hb = face.shaping->Font()->Raw();
  if (hb_ot_color_glyph_get_layers(hb, glyph, 0, nullptr, nullptr) > 0) return "color";
  // This tests whether the optional holds a value, so a record with a null paint offset, returned
  // as 0, still counts as color.
  if (COLRTable(hb).FindBaseGlyphPaint(glyph)) return "color";
  hb_blob_t* svg = hb_ot_color_glyph_reference_svg(hb, glyph);
  bool has_svg = hb_blob_get_length(svg) > 0;
  hb_blob_destroy(svg);
  if (has_svg) return "SVG";
  // Takes the hb_font and not the face, because HarfBuzz chooses the bitmap strike by the font's
  // size settings.
  hb_blob_t* png = hb_ot_color_glyph_reference_png(face.shaping->Raw(), glyph);
  bool has_png = hb_blob_get_length(png) > 0;
  hb_blob_destroy(png);
  if (has_png) return "bitmap";
  bool outlines = face.outline->WithFace([](FT_Face ft) { return FT_IS_SCALABLE(ft) != 0; });
  return outlines ? "outline" : "non-outline";
}

// The ranges include both ends. They take in the soft hyphen, the zero-width joiner U+200D and the
// variation selectors U+FE00 to U+FE0F; an ordinary space gives false.
bool IsDefaultIgnorableRune(char32_t r) {
  return r == 0x00AD || r == 0x034F || r == 0x061C || r == 0x17B4 || r == 0x17B5 ||
         (r >= 0x180B && r <= 0x180E) || (r >= 0x200B && r <= 0x200F) ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F) ||
         (r >= 0xFE00 && r <= 0xFE0F) || r == 0xFEFF || (r >= 0xFFF0 && r <= 0xFFF8) ||
         (r >= 0x1D173 && r <= 0x1D17A) || (r >= 0xE0000 && r <= 0xE0FFF);
}

// Converts an outline to a path in pixels, shifted to the given origin. LoadOutline has already
// turned y downwards, so the axes need no further change here.
base::Result<velaodara::Path> GlyphPath(const ParsedFace& face, uint32_t glyph, int32_t size,
                                        double origin_x, double origin_y) {
  if (!face.outline || glyph == 0 || glyph > 0xFFFF ||
      glyph >= static_cast<uint32_t>(face.outline->NumGlyphs())) {
    return base::Error::New(base::Sprintf("native SVG has invalid glyph ID %d", glyph));
  }
  auto loaded = face.outline->LoadOutline(glyph, size);
  if (!loaded.ok()) return base::Errorf("native SVG glyph %d outline: %w", glyph, loaded.error());
  velaodara::Path path;
  auto point = [&](int32_t x, int32_t y) {
    // 26.6 units become pixels: x 96 with origin 10 gives 96 / 64 + 10 = 11.5.
    return velaodara::Point{x / 64.0 + origin_x, y / 64.0 + origin_y};
  };
  bool open = false;
  for (const OutlineSegment& s : loaded->segments) {
    const auto& a = s.args;
    switch (s.kind) {
      case OutlineSegment::kMove:
        // FreeType has no close command and starts each contour with a move, so the previous
        // contour is closed here and the last one after the loop. A blank glyph never sets the
        // flag and gives an empty path.
        if (open) path.commands.push_back(velaodara::ClosePath());
        path.commands.push_back(velaodara::MoveTo(point(a[0], a[1])));
        open = true;
        break;
      case OutlineSegment::kLine:
        path.commands.push_back(velaodara::LineTo(point(a[0], a[1])));
        break;
      case OutlineSegment::kQuadratic:
        path.commands.push_back(velaodara::QuadraticTo(point(a[0], a[1]), point(a[2], a[3])));
        break;
      case OutlineSegment::kCubic:
        path.commands.push_back(
            velaodara::CubicTo(point(a[0], a[1]), point(a[2], a[3]), point(a[4], a[5])));
        break;
    }
  }
  if (open) path.commands.push_back(velaodara::ClosePath());
  return path;
}

}  // namespace vela::fontface
