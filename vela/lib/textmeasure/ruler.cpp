// The text ruler over FreeType. Each Ruler owns its own FT_Library, so the
// faces it opens are touched by its one thread only.
//
// Glyph tables ("atlases") hold the placement of every rune of AtlasRunes()
// for one font file and size. The packing of a drawn atlas is not needed:
// only the net effect (each glyph's whole-pixel box relative to its pen
// position, and its advance) enters any measurement. Tables of the built-in
// fonts are shared by every Ruler of the process through a concurrency-safe
// map that stops growing at kMaxSharedAtlases entries; a stored table is
// never written again.
#include "vela/lib/textmeasure/ruler.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "vela/internal/bundledfont/bundled_font.h"
#include "vela/lib/syncmap/sync_map.h"

namespace vela::textmeasure {
namespace ruler_detail {

// Reads big-endian, as sfnt files store numbers: bytes 01 02 give 0x0102. There is no bounds
// check, so the caller must have checked that at + 1 lies inside b.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) << 16 | U16(b, at + 2);
}

// Atlas slots: U+0000-U+00FF, U+25A0-U+25FF, then U+FFFD.
constexpr size_t kAtlasSlots = 256 + 96 + 1;
// The last slot, 352, is set apart for U+FFFD, which is not part of AtlasRunes().
constexpr size_t kReplacementSlot = kAtlasSlots - 1;

// Maps a rune to its place in the glyph table: U+25A0 goes to 256, U+25FF to 351 and U+FFFD to
// 352. Runes outside the table give -1, which callers must test before indexing.
int AtlasSlot(char32_t rune) {
  if (rune < 256) return static_cast<int>(rune);
  if (rune >= 0x25A0 && rune <= 0x25FF) return static_cast<int>(256 + (rune - 0x25A0));
  if (rune == base::kRuneError) return static_cast<int>(kReplacementSlot);
  return -1;
}

// present tells a glyph that failed to load from one whose box and advance are really zero.
struct AtlasMapping {
  std::array<AtlasGlyph, kAtlasSlots> glyphs{};
  std::array<bool, kAtlasSlots> present{};
};

// Copies share one immutable mapping, so passing an Atlas by value does not copy the glyph table.
struct Atlas {
  std::shared_ptr<const AtlasMapping> mapping;
  double ascent = 0;
  double descent = 0;
  double line_height = 0;
};

// Pointers are compared by address, not by content. This works only while the bytes and the rune
// list stay at the same place, which SharedAtlasValue and the static rune list ensure.
struct SharedAtlasKey {
  const void* src = nullptr;
  int64_t size = 0;
  const void* runes = nullptr;
  size_t count = 0;
  bool operator==(const SharedAtlasKey&) const = default;
};
struct SharedAtlasKeyHash {
  size_t operator()(const SharedAtlasKey& k) const {
    size_t h = std::hash<const void*>()(k.src);
    h = h * 31 + std::hash<int64_t>()(k.size);
    h = h * 31 + std::hash<const void*>()(k.runes);
    return h * 31 + k.count;
  }
};
struct SharedAtlasValue {
  Atlas atlas;
  // Keeps the font bytes alive so that their address is never reused by
  // other bytes while the key names it.
  v2udura::FontByteArray src;
};

syncmap::SyncMap<SharedAtlasKey, std::shared_ptr<const SharedAtlasValue>, SharedAtlasKeyHash>&
SharedAtlases() {
  static auto map =
      syncmap::New<SharedAtlasKey, std::shared_ptr<const SharedAtlasValue>, SharedAtlasKeyHash>();
  return map;
}
// Entries stored; read and incremented atomically, so concurrent builders
// may overshoot the cap by their number (each stores at most one entry).
std::atomic<int32_t> shared_atlas_count{0};

// Rounds a non-negative a * b / c up: 1024 * 950 / 1000 is 972.8 and gives 973. The product is
// formed in 64 bits because two 32-bit factors can overflow 32.
int32_t CeilScale(int64_t a, int64_t b, int64_t c) {
  return static_cast<int32_t>((a * b + c - 1) / c);
}
// Half away from zero, as the font parser scales font units.
int64_t RoundScale(int64_t x, int64_t units) {
  // Integer division truncates toward zero, so each sign needs its own half added: 3 / 2 gives 2
  // and -3 / 2 gives -2.
  if (x >= 0) return (x + units / 2) / units;
  return (x - units / 2) / units;
}
int64_t RoundHalfAway(double v) { return static_cast<int64_t>(std::round(v)); }
double I2f(int64_t v) { return static_cast<double>(v) / 64.0; }
// Whole pixels at or below a 26.6 value. Plain division would round negatives toward zero, so -1
// has to be handled apart to give -1, while -64 also gives -1.
int64_t Floor26(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
// Rounds up by flooring the negated value: 65 gives 2.
int64_t Ceil26(int64_t v) { return -Floor26(-v); }

}  // namespace ruler_detail

using namespace ruler_detail;

// Orders the corners so that tl holds the smaller coordinates. Union() relies on that order in
// both of its inputs.
RulerRect RulerRect::Norm() const {
  return {{std::min(tl.x, br.x), std::min(tl.y, br.y)},
          {std::max(tl.x, br.x), std::max(tl.y, br.y)}};
}
// An empty rect is not neutral here: a zero rect at the origin pulls the origin into the result.
// DrawBuf() therefore replaces empty bounds instead of joining them.
RulerRect RulerRect::Union(const RulerRect& o) const {
  return {{std::min(tl.x, o.tl.x), std::min(tl.y, o.tl.y)},
          {std::max(br.x, o.br.x), std::max(br.y, o.br.y)}};
}

// units_per_em is 64 times the font's own value, as in ParsedFont, so value is multiplied by 64 to
// match. With value -50, scale 1024 and 1000 units per em, p is -3276800; taking off 32000 and
// dividing by 64000 gives -51, in 26.6 pixels. Halves round away from zero.
int32_t KernScale(int16_t value, int32_t scale, int32_t units_per_em) {
  int64_t p = static_cast<int64_t>(scale) * (static_cast<int64_t>(value) * 64);
  if (p >= 0) {
    p += units_per_em / 2;
  } else {
    p -= units_per_em / 2;
  }
  return static_cast<int32_t>(p / units_per_em);
}

// Returns a view into font, valid as long as those bytes are. A table that is absent gives an
// empty view and no error; errors are kept for a malformed file.
base::Result<std::string_view> SfntTable(std::string_view font, std::string_view tag) {
  if (font.size() < 12) return base::Errorf("invalid sfnt: too short");
  size_t directory = 0;
  // In a collection the offset of the first font stands at byte 12, and that font is the one read,
  // matching face index 0 passed to FreeType.
  if (font.substr(0, 4) == "ttcf") {
    if (font.size() < 16 || U32(font, 8) == 0) return base::Errorf("invalid font collection");
    directory = U32(font, 12);
    if (font.size() < directory + 12) return base::Errorf("invalid font collection offset");
  }
  size_t table_count = U16(font, directory + 4);
  // A 12-byte header is followed by 16-byte records. Dividing the remaining size avoids reading a
  // record past the end, and the subtraction cannot wrap because directory + 12 is already known
  // to fit.
  if ((font.size() - directory - 12) / 16 < table_count) {
    return base::Errorf("invalid sfnt table directory");
  }
  for (size_t i = 0; i < table_count; ++i) {
    size_t record = directory + 12 + 16 * i;
    if (font.substr(record, 4) != tag) continue;
    // Held in 64 bits so that the sum of two 32-bit values cannot wrap and slip past the bounds
    // check.
    uint64_t offset = U32(font, record + 8);
    uint64_t length = U32(font, record + 12);
    if (offset + length > font.size()) return base::Errorf("invalid %s table bounds", tag);
    return font.substr(offset, length);
  }
  return std::string_view();
}

// A font without a kern table yields no pairs and no error. One whose table has another version,
// coverage or length is refused, and that error passes up through Parse() to Ruler::New().
base::Result<std::vector<KernPair>> ParseLegacyKern(std::string_view font) {
  std::string_view table = TRY(SfntTable(font, "kern"));
  std::vector<KernPair> pairs;
  if (table.empty()) return pairs;
  if (table.size() < 18) return base::Errorf("invalid kern table: too short");
  if (U16(table, 0) != 0) return base::Errorf("unsupported kern table version");
  if (U16(table, 2) == 0) return base::Errorf("invalid kern table: no subtables");
  uint16_t coverage = U16(table, 8);
  // Coverage 1 means horizontal kerning in format 0, a plain list of glyph pairs. The reads below
  // assume that layout.
  if (coverage != 0x0001) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", coverage);
    return base::Errorf("unsupported kern table coverage 0x%s", std::string(hex));
  }
  size_t length = U16(table, 6);
  size_t count = U16(table, 10);
  // The subtable has 14 bytes of header and 6 per pair, and starts at byte 4. Two pairs need a
  // length of 26 and a table of at least 30 bytes, which covers the last value at bytes 28 and 29.
  if (length <= 13 || length != 6 * count + 14 || length + 4 > table.size()) {
    return base::Errorf("invalid kern table length");
  }
  pairs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The key packs the left glyph index into the high half and the right one into the low half.
    // File order is kept, and Face::Kern() needs the keys to ascend.
    pairs.push_back({U32(table, 18 + 6 * i), static_cast<int16_t>(U16(table, 22 + 6 * i))});
  }
  return pairs;
}

// The list must be built once and never moved or changed, because its address and size are part of
// SharedAtlasKey. U+FFFD is missing from it and is placed separately by BuildAtlas().
const std::vector<char32_t>& AtlasRunes() {
  static const std::vector<char32_t> runes = [] {
    std::vector<char32_t> r;
    for (char32_t c = 0; c < 0x100; ++c) r.push_back(c);
    for (char32_t c = 0x25A0; c <= 0x25FF; ++c) r.push_back(c);
    return r;
  }();
  return runes;
}

int SharedAtlasCount() { return shared_atlas_count.load(std::memory_order_relaxed); }

// One face of a font file at one pixel size.
struct Face {
  // Owned by this struct and released in the destructor, which must run before the FT_Library is
  // closed.
  FT_Face ft = nullptr;
  int32_t scale = 0;  // 26.6 pixels per em
  // This and the two fields below hold 64 times the font's own units, copied from ParsedFont. The
  // factor cancels out when they are divided by each other.
  int32_t units_per_em = 0;
  int32_t ascent_units = 0;
  int32_t descent_units = 0;
  // Borrowed from the ParsedFont, which must outlive this face.
  const std::vector<KernPair>* kern = nullptr;
  struct GlyphInfo {
    FT_UInt index = 0;
    bool ok = false;  // the glyph loaded
    int64_t advance = 0;
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // 26.6, y down
  };
  static constexpr char32_t kDirectGlyphs = 256;
  std::array<GlyphInfo, kDirectGlyphs> direct{};
  std::array<bool, kDirectGlyphs> direct_loaded{};
  // Runes past Latin-1 that were measured; text can name any rune, so the
  // map stops growing here and further runes are loaded on every use.
  static constexpr size_t kMaxCachedGlyphs = 4096;
  std::unordered_map<char32_t, GlyphInfo> glyphs;

  ~Face() {
    if (ft) FT_Done_Face(ft);
  }
  // Rounded up to the next 1/64 pixel, so the box never cuts into the font's ascent.
  int32_t Ascent() const { return CeilScale(scale, ascent_units, units_per_em); }
  int32_t Descent() const { return CeilScale(scale, descent_units, units_per_em); }

  // Failed loads are cached as well, with ok false, so they are not tried again on every use.
  GlyphInfo Glyph(char32_t rune) {
    // Latin-1 is looked up by index: nearly every label is made of it.
    if (rune < kDirectGlyphs) {
      if (!direct_loaded[rune]) {
        direct[rune] = Load(rune);
        direct_loaded[rune] = true;
      }
      return direct[rune];
    }
    auto found = glyphs.find(rune);
    if (found != glyphs.end()) return found->second;
    GlyphInfo info = Load(rune);
    // Once the map is full the glyph is still returned, just not remembered.
    if (glyphs.size() < kMaxCachedGlyphs) glyphs.emplace(rune, info);
    return info;
  }

  // A rune the font lacks maps to glyph 0, which usually loads without error. ok alone therefore
  // does not show that the font covers the rune; CoveringFace() looks at the index too.
  GlyphInfo Load(char32_t rune) const {
    GlyphInfo info;
    info.index = FT_Get_Char_Index(ft, rune);
    FT_Fixed advance = 0;
    // Hinting is switched off so that outlines scale evenly with size, and bitmaps are skipped
    // because they would bring metrics of their own.
    if (FT_Load_Glyph(ft, info.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        FT_Get_Advance(ft, info.index, FT_LOAD_NO_HINTING, &advance) == 0) {
      const FT_Glyph_Metrics& m = ft->glyph->metrics;
      info.ok = true;
      // FreeType gives the advance in 16.16 pixels; this rounds it to 26.6. An advance of 9.5
      // pixels is 622592 and becomes 608, which is 9.5 * 64.
      info.advance = (advance + (1 << 9)) >> 10;
      info.min_x = m.horiBearingX;
      info.max_x = m.horiBearingX + m.width;
      // FreeType measures the bearing upward from the baseline while this box runs downward. A
      // bearing of 700 and a height of 900 give min_y -700 and max_y 200.
      info.min_y = -m.horiBearingY;
      info.max_y = -m.horiBearingY + m.height;
    }
    return info;
  }

  // Returns the adjustment between two runes in 26.6 pixels, or 0 if the font lists no such pair.
  // Glyph indices fit in 16 bits, so the key is unique to the pair.
  int32_t Kern(char32_t left, char32_t right) {
    if (kern == nullptr || kern->empty()) return 0;
    uint32_t key = Glyph(left).index << 16 | Glyph(right).index;
    // lower_bound gives the first key not below the wanted one, so the key must still be compared
    // for equality.
    auto found = std::lower_bound(kern->begin(), kern->end(), key,
                                  [](const KernPair& p, uint32_t k) { return p.key < k; });
    if (found == kern->end() || found->key != key) return 0;
    return KernScale(found->value, scale, units_per_em);
  }
};

// FT_New_Memory_Face does not copy the font data, so src must stay alive as long as ft. The
// destructor body runs before the members are destroyed, hence the face is closed while its bytes
// still exist.
struct ParsedFont {
  v2udura::FontByteArray src;
  FT_Face ft = nullptr;  // size-less handle for glyph indices and metrics
  int32_t units_per_em = 0;
  int32_t ascent_units = 0;
  int32_t descent_units = 0;
  int32_t line_gap_units = 0;
  std::vector<KernPair> kern;
  ~ParsedFont() {
    if (ft) FT_Done_Face(ft);
  }
};

// Everything needed to measure at one font and size. The entry owns its face, while the glyph
// table inside the atlas may be shared with other rulers.
struct FontEntry {
  Atlas atlas;
  std::unique_ptr<Face> face;
  double line_height = 0;
  double tab_width = 0;
};

struct Ruler::Impl {
  FT_Library library = nullptr;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<ParsedFont>> ttfs;
  // Pointers to elements of an unordered_map survive rehashing, and nothing is erased before
  // destruction. That keeps last_font, last_entry and the pointers returned by AddFontSize()
  // valid.
  std::unordered_map<Font, FontEntry, v2udura::FontHash> fonts;
  // The last font looked up, so runs of one font skip the hash.
  const Font* last_font = nullptr;
  FontEntry* last_entry = nullptr;

  // The order matters: the sized faces borrow bytes and kerning pairs from ttfs, and both hold
  // FreeType faces that must be closed before their library.
  ~Impl() {
    fonts.clear();
    ttfs.clear();
    if (library) FT_Done_FreeType(library);
  }

  ParsedFont* Parsed(const Font& font) {
    // A dozen faces: a scan without building a key beats the map.
    for (const auto& [key, parsed] : ttfs) {
      if (key.first == font.family && key.second == font.style) return parsed.get();
    }
    return nullptr;
  }

  base::Result<std::unique_ptr<ParsedFont>> Parse(v2udura::FontByteArray bytes) {
    auto parsed = std::make_unique<ParsedFont>();
    parsed->src = bytes;
    std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    FT_Error err = FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()),
                                      0, &parsed->ft);
    // The handle is reset so that the destructor does not try to close a face that was never
    // opened.
    if (err != 0) {
      parsed->ft = nullptr;
      return base::Errorf("invalid font: FreeType error %d", err);
    }
    // Later scaling divides by this value, so zero has to be refused here.
    if (parsed->ft->units_per_EM == 0) return base::Errorf("invalid font: no units per em");
    // The vertical metrics are kept at 64 times font units. The descent is negated because the
    // file stores it as a negative number below the baseline.
    parsed->units_per_em = parsed->ft->units_per_EM * 64;
    parsed->ascent_units = parsed->ft->ascender * 64;
    parsed->descent_units = -parsed->ft->descender * 64;
    // The gap is what the recommended line height adds beyond ascent and descent. With height
    // 1200, ascender 900 and descender -200 it is 100 units, before the factor of 64.
    parsed->line_gap_units =
        (parsed->ft->height - parsed->ft->ascender + parsed->ft->descender) * 64;
    parsed->kern = TRY(ParseLegacyKern(view));
    return parsed;
  }

  // Opens a separate FreeType face for each size, because the active size is state held on the
  // face. The ParsedFont must outlive the result, which points into its bytes and kerning pairs.
  base::Result<std::unique_ptr<Face>> NewFace(const ParsedFont& parsed, int64_t size) {
    auto face = std::make_unique<Face>();
    const auto& bytes = *parsed.src;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                           &face->ft) != 0) {
      face->ft = nullptr;
      return base::Errorf("invalid font");
    }
    double s = static_cast<double>(size);
    // At 72 dpi one point equals one pixel, so the size passed is simply pixels times 64: 16
    // becomes 1024.
    FT_F26Dot6 char_size = static_cast<FT_F26Dot6>(std::trunc(s * 72 * 64 / 72 + 0.5));
    if (FT_Set_Char_Size(face->ft, 0, char_size, 72, 72) != 0)
      return base::Errorf("invalid font size");
    face->scale = static_cast<int32_t>(std::trunc(64 * s + 0.5));
    face->units_per_em = parsed.units_per_em;
    face->ascent_units = parsed.ascent_units;
    face->descent_units = parsed.descent_units;
    face->kern = &parsed.kern;
    return face;
  }

  // Glyphs that fail to load leave their slot marked absent, and DrawRune() then uses the
  // replacement glyph for them.
  static Atlas BuildAtlas(Face& face) {
    auto mapping = std::make_shared<AtlasMapping>();
    auto place = [&](char32_t rune) {
      int slot = AtlasSlot(rune);
      Face::GlyphInfo g = face.Glyph(rune);
      if (!g.ok) return;
      // Rounds the box outward to whole pixels. In 26.6 units, min_y -700 and max_y 200 span rows
      // -11 to 4 downward, so after the flip the frame reaches from y -4 to y 11.
      AtlasGlyph glyph;
      // Whole-pixel box, y turned to point up.
      glyph.frame = RulerRect{{I2f(Floor26(g.min_x) * 64), I2f(-Ceil26(g.max_y) * 64)},
                              {I2f(Ceil26(g.max_x) * 64), I2f(-Floor26(g.min_y) * 64)}}
                        .Norm();
      // The advance keeps its 1/64 pixel precision; rounding applies to the box alone.
      glyph.advance = I2f(g.advance);
      mapping->glyphs[slot] = glyph;
      mapping->present[slot] = true;
    };
    place(base::kRuneError);
    for (char32_t rune : AtlasRunes()) place(rune);
    Atlas atlas;
    atlas.mapping = std::move(mapping);
    atlas.ascent = I2f(face.Ascent());
    atlas.descent = I2f(face.Descent());
    // The line height is the em size itself, not ascent plus descent: a 16 pixel font has a line
    // height of 16.
    atlas.line_height = I2f(face.scale);
    return atlas;
  }

  // The face is used only when the table has to be built. Fonts that are not built in get a table
  // of their own, as do those first seen after the shared map is full.
  static Atlas SharedAtlas(const ParsedFont& parsed, Face& face, int64_t size) {
    // Only the built-in arrays are keyed by address: they live for the
    // process and are never copies.
    if (!bundledfont::Is(*parsed.src) || AtlasRunes().empty()) return BuildAtlas(face);
    SharedAtlasKey key{parsed.src->data(), size, AtlasRunes().data(), AtlasRunes().size()};
    auto [cached, found] = SharedAtlases().Lookup(key);
    if (found) return cached->atlas;
    Atlas atlas = BuildAtlas(face);
    if (shared_atlas_count.load() < kMaxSharedAtlases) {
      // Another ruler may have stored the same table while this one was building. Looking again
      // avoids replacing and counting it twice in that case, and either copy holds the same
      // measurements.
      auto [again, present] = SharedAtlases().Lookup(key);
      if (!present) {
        SharedAtlases().Set(
            key, std::make_shared<const SharedAtlasValue>(SharedAtlasValue{atlas, parsed.src}));
        shared_atlas_count.fetch_add(1);
      }
    }
    return atlas;
  }

  // Returns null for a font and size not yet added, and leaves the remembered entry as it was.
  FontEntry* Entry(const Font& font) {
    if (last_font != nullptr && *last_font == font) return last_entry;
    auto found = fonts.find(font);
    if (found == fonts.end()) return nullptr;
    last_font = &found->first;
    last_entry = &found->second;
    return last_entry;
  }

  // Creates the face and atlas of a font size; nullptr for a face that was
  // not parsed or cannot be sized.
  FontEntry* AddFontSize(const Font& font) {
    // Repeated calls are cheap, so the measuring methods call this on every use instead of
    // requiring a prior setup call.
    if (FontEntry* entry = Entry(font)) return entry;
    ParsedFont* parsed = Parsed(font);
    if (parsed == nullptr || font.size <= 0 || font.size > kMaxFontSize) return nullptr;
    auto face = NewFace(*parsed, font.size);
    if (!face.ok()) return nullptr;
    FontEntry entry;
    entry.face = std::move(*face);
    entry.atlas = SharedAtlas(*parsed, *entry.face, font.size);
    entry.line_height = entry.atlas.line_height;
    double space = 0;
    // Without a space glyph the tab width stays 0, which ControlRune() takes to mean that there
    // are no tab stops.
    if (entry.atlas.mapping->present[' ']) space = entry.atlas.mapping->glyphs[' '].advance;
    entry.tab_width = 4 * space;
    auto [it, inserted] = fonts.emplace(font, std::move(entry));
    // Points at the key stored in the map, not at the argument, which may be gone before the next
    // lookup.
    last_font = &it->first;
    last_entry = &it->second;
    return last_entry;
  }

  // Largest pixel size a face is made at; FreeType's 26.6 sizes overflow
  // soon after, and no label is drawn larger.
  static constexpr int64_t kMaxFontSize = 1 << 16;
};

Ruler::Ruler() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl type to destroy it.
Ruler::~Ruler() = default;

// Parses the built-in fonts up front but opens no sized faces; those are made on first use. On an
// error the half-built ruler is destroyed on return.
base::Result<std::unique_ptr<Ruler>> Ruler::New() {
  std::unique_ptr<Ruler> ruler(new Ruler());
  if (FT_Init_FreeType(&ruler->impl_->library) != 0) {
    // Cleared so that the destructor does not shut down a library that never started.
    ruler->impl_->library = nullptr;
    return base::Errorf("font parser: cannot start FreeType");
  }
  for (const auto& family : v2udura::BuiltinFontFamilies()) {
    for (const auto& style : v2udura::AllFontStyles()) {
      auto [bytes, found] = v2udura::FontBytes().Lookup(v2udura::MakeFont(family, 0, style));
      // A style without bytes is skipped and not an error, which is why callers can ask HasFace().
      // A font that is present but fails to parse makes the whole call fail.
      if (!found || !bytes || ruler->impl_->ttfs.count({family, style}) != 0) continue;
      auto parsed = ruler->impl_->Parse(bytes);
      if (!parsed.ok()) return parsed.error();
      ruler->impl_->ttfs.emplace(std::make_pair(family, style), std::move(*parsed));
    }
  }
  ruler->Clear();
  return ruler;
}

// True only if every known style of the family was parsed; HasFace() asks about a single one.
bool Ruler::HasFontFamilyLoaded(std::string_view family) const {
  for (const auto& style : v2udura::AllFontStyles()) {
    if (impl_->ttfs.count({std::string(family), style}) == 0) return false;
  }
  return true;
}

bool Ruler::HasFace(std::string_view family, std::string_view style) const {
  return impl_->ttfs.count({std::string(family), std::string(style)}) != 0;
}

// Resets the pen, the bounds and the previous rune but keeps faces and atlases. The value -1 has
// no atlas slot, so DrawRune() treats the start of a text as following U+FFFD.
void Ruler::Clear() {
  previous_rune_ = -1;
  bounds_ = RulerRect{};
  dot = orig;
}

void Ruler::AddFontSize(const Font& font) { impl_->AddFontSize(font); }

// Gives zeros when the font is not loaded or the size is out of range, as the three methods below
// do.
Ruler::AtlasInfo Ruler::AtlasMetrics(const Font& font) {
  FontEntry* entry = impl_->AddFontSize(font);
  if (entry == nullptr) return {};
  return {entry->atlas.ascent, entry->atlas.descent, entry->atlas.line_height};
}

double Ruler::LineHeight(const Font& font) {
  FontEntry* entry = impl_->AddFontSize(font);
  return entry == nullptr ? 0 : entry->line_height;
}

double Ruler::TabWidth(const Font& font) {
  FontEntry* entry = impl_->AddFontSize(font);
  return entry == nullptr ? 0 : entry->tab_width;
}

double Ruler::SpaceWidth(const Font& font) {
  FontEntry* entry = impl_->AddFontSize(font);
  if (entry == nullptr || !entry->atlas.mapping->present[' ']) return 0;
  return entry->atlas.mapping->glyphs[' '].advance;
}

// Returns true when the rune merely moves the pen. Nothing is drawn for it then, and DrawBuf()
// leaves the bounds and the previous rune unchanged.
bool Ruler::ControlRune(char32_t rune, RulerPoint& pen, const Font& font) {
  switch (rune) {
    case '\t': {
      double tab = TabWidth(font);
      // A face without a space glyph (or no face) has no tab stops.
      if (!(tab > 0)) return true;
      double rem = std::fmod(pen.x - orig.x, tab);
      rem = std::fmod(rem, tab + rem);
      if (rem == 0) rem = tab;
      pen.x += rem;
      return true;
    }
    case '\n':
      pen.x = orig.x;
      // The y axis points up, so a new line lowers y: a line height of 16 with a factor of 1.5
      // moves the pen by -24.
      pen.y -= line_height_factor * LineHeight(font);
      return true;
    case '\r':
      pen.x = orig.x;
      return true;
    default:
      return false;
  }
}

// Moves the pen past the rune and returns the box it occupies. A font that cannot be used, or one
// without a replacement glyph, gives an empty box and leaves the pen where it was.
RulerRect Ruler::DrawRune(const Font& font, char32_t previous, char32_t rune, RulerPoint& pen) {
  FontEntry* entry = impl_->AddFontSize(font);
  if (entry == nullptr) return {};
  const AtlasMapping& mapping = *entry->atlas.mapping;
  if (!mapping.present[kReplacementSlot]) return {};
  int slot = AtlasSlot(rune);
  if (slot < 0 || !mapping.present[slot]) {
    slot = kReplacementSlot;
    // The rune is replaced along with the slot so that kerning matches the glyph that is really
    // measured.
    rune = base::kRuneError;
  }
  int previous_slot = AtlasSlot(previous);
  if (previous_slot < 0 || !mapping.present[previous_slot]) previous = base::kRuneError;
  // Kerning moves the pen before the glyph is placed, so it shifts the glyph's own box as well as
  // what follows.
  pen.x += I2f(entry->face->Kern(previous, rune));
  const AtlasGlyph& glyph = mapping.glyphs[slot];
  RulerRect rect{{glyph.frame.tl.x + pen.x, glyph.frame.tl.y + pen.y},
                 {glyph.frame.br.x + pen.x, glyph.frame.br.y + pen.y}};
  RulerRect bounds = rect;
  // A visible glyph takes the full ascent and descent of the font, so a line has the same height
  // whichever letters it holds. A space keeps its empty box.
  if (rect.W() * rect.H() != 0) {
    bounds = {{rect.tl.x, pen.y - entry->atlas.descent}, {rect.br.x, pen.y + entry->atlas.ascent}};
  }
  pen.x += glyph.advance;
  return bounds;
}

namespace {
// Whether `text` starts with a whole UTF-8 sequence, or with bytes that can
// never become one (they decode as U+FFFD).
bool FullRune(std::string_view text) {
  if (text.empty()) return false;
  auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = b(0);
  // The length follows from the lead byte. Stray continuation bytes, C0, C1 and anything from F5
  // up can never start a sequence and count as complete after one byte.
  size_t need = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (text.size() >= need) return true;
  // Too short: complete only when a present byte already breaks the sequence.
  uint8_t lo = 0x80, hi = 0xBF;
  // The second byte has a narrower range after these leads, which rules out overlong forms,
  // surrogates and values past U+10FFFF. E2 96 is still waiting for a byte, while E2 41 is already
  // broken and can be decoded.
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
  if (text.size() > 1 && (b(1) < lo || b(1) > hi)) return true;
  if (text.size() > 2 && (b(2) < 0x80 || b(2) > 0xBF)) return true;
  return false;
}
}  // namespace

// Consumes the buffered text and widens bounds_ as it goes. A sequence cut off at the end stays in
// buf_.
void Ruler::DrawBuf(const Font& font) {
  std::string_view rest = buf_;
  while (FullRune(rest)) {
    base::DecodedRune decoded = base::DecodeRune(rest);
    rest.remove_prefix(decoded.width);
    char32_t rune = decoded.rune;
    if (ControlRune(rune, dot, font)) continue;
    RulerRect b = DrawRune(font, static_cast<char32_t>(previous_rune_), rune, dot);
    previous_rune_ = static_cast<int32_t>(rune);
    // Including the pen counts advances that leave no ink, such as trailing spaces.
    if (bounds_with_dot) {
      bounds_ = bounds_.Union(RulerRect{dot, dot}).Union(b);
    } else if (bounds_.W() * bounds_.H() == 0) {
      bounds_ = b;
    } else {
      bounds_ = bounds_.Union(b);
    }
  }
  buf_.erase(0, buf_.size() - rest.size());
}

// Measures the union of the drawn boxes after control characters have moved the pen. Clear() must
// run before the text is fed, or the bounds and pen of the previous call would carry over.
std::pair<double, double> Ruler::MeasurePrecise(const Font& font, std::string_view text) {
  impl_->AddFontSize(font);
  Clear();
  Feed(text);
  DrawBuf(font);
  return {bounds_.W(), bounds_.H()};
}

namespace {
// The face of `font` when every rune of the text has a glyph, else nullptr.
Face* CoveringFace(Ruler::Impl& impl, const Font& font, std::string_view text,
                   FontEntry*& entry_out);
}  // namespace

// Sums exact 26.6 advances and kerning with no pixel rounding and no replacement glyphs; nullopt
// means the font does not cover the text. Advances of 600 and 580 with kerning -51 give 1129, or
// 17.640625 pixels.
std::optional<double> Ruler::MeasureFontAdvance(const Font& font, std::string_view text) {
  FontEntry* entry = nullptr;
  Face* face = CoveringFace(*impl_, font, text, entry);
  if (face == nullptr) return std::nullopt;
  int64_t advance = 0;
  int32_t previous = -1;
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    // The first rune has no neighbor to its left, so nothing is kerned against it.
    if (previous >= 0) advance += face->Kern(static_cast<char32_t>(previous), d.rune);
    advance += face->Glyph(d.rune).advance;
    previous = static_cast<int32_t>(d.rune);
  }
  return I2f(advance);
}

// Like MeasureFontAdvance(), but also counts ink that reaches left of the start or right of the
// final pen position.
std::optional<double> Ruler::MeasureFontWidth(const Font& font, std::string_view text) {
  FontEntry* entry = nullptr;
  Face* face = CoveringFace(*impl_, font, text, entry);
  if (face == nullptr) return std::nullopt;
  int64_t dot_x = 0;
  bool any = false;
  int64_t min_x = 0, max_x = 0;
  int32_t previous = -1;
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (previous >= 0) dot_x += face->Kern(static_cast<char32_t>(previous), d.rune);
    Face::GlyphInfo g = face->Glyph(d.rune);
    // Empty boxes (spaces) do not enter the union.
    if (g.max_x > g.min_x && g.max_y > g.min_y) {
      if (!any) {
        min_x = g.min_x + dot_x;
        max_x = g.max_x + dot_x;
        any = true;
      } else {
        min_x = std::min(min_x, g.min_x + dot_x);
        max_x = std::max(max_x, g.max_x + dot_x);
      }
    }
    dot_x += g.advance;
    previous = static_cast<int32_t>(d.rune);
  }
  // Spans from the start, or from ink to its left, to the farther of ink and pen. With min_x -20,
  // max_x 1150 and dot_x 1129 the result is 1170 / 64 = 18.28125. Text without ink measures its
  // advance.
  return I2f(std::max(max_x, dot_x) - std::min(min_x, int64_t{0}));
}

namespace {
// Checks coverage by loading the glyphs, so the caller's own pass over the text mostly finds them
// cached.
Face* CoveringFace(Ruler::Impl& impl, const Font& font, std::string_view text,
                   FontEntry*& entry_out) {
  if (impl.Parsed(font) == nullptr) return nullptr;
  FontEntry* entry = impl.AddFontSize(font);
  if (entry == nullptr) return nullptr;
  entry_out = entry;
  Face* face = entry->face.get();
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    Face::GlyphInfo g = face->Glyph(d.rune);
    // Index 0 is the missing-glyph box, so it means the rune is not covered. U+0000 is exempt from
    // the index test but must still load.
    if ((g.index == 0 && d.rune != 0) || !g.ok) return nullptr;
  }
  return face;
}
}  // namespace

// Works from the parsed font units, so fractional sizes are possible and no sized face is created.
// At 16 px with 1000 units per em, an ascent of 950 gives 973 in 26.6 units, or 15.2, and is
// returned as 15. Ascent and descent are rounded separately.
std::optional<std::pair<double, double>> Ruler::CssFontBoxMetrics(const Font& font, double px) {
  ParsedFont* parsed = impl_->Parsed(font);
  if (parsed == nullptr || !std::isfinite(px) || px <= 0 || px > Impl::kMaxFontSize) {
    return std::nullopt;
  }
  int64_t ppem = RoundHalfAway(64 * px);
  int64_t ascent = RoundScale(int64_t{parsed->ascent_units} / 64 * ppem, parsed->units_per_em / 64);
  int64_t descent =
      RoundScale(int64_t{parsed->descent_units} / 64 * ppem, parsed->units_per_em / 64);
  return std::make_pair(static_cast<double>(RoundHalfAway(I2f(ascent))),
                        static_cast<double>(RoundHalfAway(I2f(descent))));
}

// Adds ascent, descent and line gap before rounding, so the result can differ from the sum of
// CssFontBoxMetrics(). At 16 px with 1000 units per em, ascent 970, descent 220 and no gap give 19
// here, while the separately rounded parts are 16 and 4.
std::optional<double> Ruler::CssNormalLineHeight(const Font& font, double px) {
  ParsedFont* parsed = impl_->Parsed(font);
  if (parsed == nullptr || !std::isfinite(px) || px <= 0 || px > Impl::kMaxFontSize) {
    return std::nullopt;
  }
  int64_t ppem = RoundHalfAway(64 * px);
  int64_t units =
      (int64_t{parsed->ascent_units} + parsed->descent_units + parsed->line_gap_units) / 64;
  int64_t height = RoundScale(units * ppem, parsed->units_per_em / 64);
  return static_cast<double>(RoundHalfAway(I2f(height)));
}

}  // namespace vela::textmeasure
