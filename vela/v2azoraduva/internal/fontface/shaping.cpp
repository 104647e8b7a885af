#include "vela/v2azoraduva/internal/fontface/shaping.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <utf8proc.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"

namespace vela::fontface {
namespace shaping_detail {  // the workspace's own types: its Impl holds them

// Cache of answers: `kept` survives while it has room, `spill` takes the
// rest for one call. Open addressing, as every glyph of a text looks its
// bounds up.
template <typename K, typename V, typename H>
struct SpillCache {
  boost::unordered_flat_map<K, V, H> kept, spill;
  const V* Find(const K& key) const {
    if (auto it = kept.find(key); it != kept.end()) return &it->second;
    if (auto it = spill.find(key); it != spill.end()) return &it->second;
    return nullptr;
  }
  void Insert(const K& key, V value, size_t hint) {
    auto& target = kept.size() < kKeptCacheEntries ? kept : spill;
    if (target.empty()) target.reserve(std::min<size_t>(256, hint));
    target.insert_or_assign(key, std::move(value));
  }
};

struct FaceRune {
  int face;
  char32_t value;
  friend bool operator==(const FaceRune&, const FaceRune&) = default;
};
struct FaceRuneHash {
  size_t operator()(const FaceRune& k) const {
    return size_t(k.face) * 0x9E3779B97F4A7C15ull ^ k.value;
  }
};

struct GlyphKey {
  const OutlineFace* face;
  uint32_t id;
  int32_t size;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    return std::hash<const void*>()(k.face) ^ (size_t(k.id) << 20) ^ size_t(uint32_t(k.size));
  }
};
struct GlyphBounds {
  std::weak_ptr<OutlineFace> owner;  // a new face at a reused address is a miss
  Rect26 bounds;
  bool has_ink = false;
};
struct Ink {
  Rect26 bounds;
  bool has_ink = false;
};

struct Input {
  int start = 0, end = 0;
  hb_direction_t direction = HB_DIRECTION_LTR;
  hb_script_t script = HB_SCRIPT_COMMON;
  hb_language_t language = nullptr;
  int face = 0;
};

// A shaped run's glyphs: the last run of a call reads them from the
// buffer itself, which stays untouched until the next call; earlier runs
// copy them out before the buffer is reused.
struct ShapedRun {
  std::vector<hb_glyph_info_t> info_copy;
  std::vector<hb_glyph_position_t> position_copy;
  const hb_glyph_info_t* infos = nullptr;
  const hb_glyph_position_t* positions = nullptr;
  unsigned length = 0;
  hb_direction_t direction = HB_DIRECTION_LTR;
  int face = 0;
};

// A HarfBuzz buffer, owned; it moves with the text state holding it.
class HbBuffer {
 public:
  HbBuffer() : buffer_(hb_buffer_create()) {}
  HbBuffer(HbBuffer&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  HbBuffer& operator=(HbBuffer&& other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~HbBuffer() { hb_buffer_destroy(buffer_); }
  operator hb_buffer_t*() const { return buffer_; }

 private:
  hb_buffer_t* buffer_;
};

// Everything one text's steps read and write between them; a batch keeps
// one of these a text and swaps it in for each step, so every field here
// is per text and everything else in the workspace is shared.
struct TextFields {
  std::vector<char32_t> runes;
  std::vector<int> face_assignments;
  std::vector<uint32_t> replacement_glyphs;
  std::vector<Input> inputs;
  std::vector<ShapedRun> runs;
  // Glyphs of the last call, the first `glyph_count`; the storage only
  // grows, and every glyph handed out is written whole by its call.
  std::vector<ShapedGlyph> glyphs;
  size_t glyph_count = 0;
  HbBuffer buffer;
  int coverage_checks = 0;
  // Of the text between the steps: its runes, and the glyphs its runs
  // shaped to.
  int rune_count = 0;
  int shaped_glyphs = 0;
};

}  // namespace shaping_detail

using namespace shaping_detail;

namespace {

// Whether `owner` was taken from `face`. The weak pointer keeps the control
// block of the face it was taken from alive, so a face made later at the
// same address has another one; unlike lock(), nothing is counted.
bool SameOwner(const std::weak_ptr<OutlineFace>& owner, const std::shared_ptr<OutlineFace>& face) {
  return !owner.owner_before(face) && !face.owner_before(owner);
}

base::Error Cancelled(const base::Context* ctx) { return ctx ? ctx->Err() : base::Error(); }

// Whether a grapheme cluster boundary lies between two ASCII runes: always,
// except inside CR LF.
bool AsciiGraphemeBreak(char32_t before, char32_t after) {
  return !(before == '\r' && after == '\n');
}

// Glyph ids below this have a place in the workspace's table of the first
// face's ink.
constexpr uint32_t kDirectInkGlyphs = 2048;

hb_language_t English() {
  static const hb_language_t english = hb_language_from_string("en", -1);
  return english;
}

std::string Format04X(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", v);
  return buffer;
}

// Decodes one UTF-8 sequence; length 1 with U+FFFD marks an invalid byte.
char32_t DecodeRune(std::string_view text, size_t i, int* length) {
  uint8_t c = uint8_t(text[i]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  *length = 1;
  if (n == 0 || i + n > text.size()) return 0xFFFD;
  if (n == 1) return c;
  char32_t rune = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < n; ++k) {
    uint8_t next = uint8_t(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    rune = rune << 6 | (next & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kMin[n] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0xFFFD;
  *length = n;
  return rune;
}

hb_script_t HarfBuzzScript(UScriptCode code) {
  const char* name = uscript_getShortName(code);
  return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

}  // namespace

struct ShapingWorkspace::Impl : TextFields {
  Input ascii_input;
  std::unordered_map<const ShapingFace*, int> face_indexes;
  SpillCache<FaceRune, bool, FaceRuneHash> coverage;
  SpillCache<GlyphKey, GlyphBounds, GlyphKeyHash> outlines;
  // A first face's ASCII answers (1 not drawable, 2 drawable) and the
  // generation of the call that last counted each. They are kept for the
  // last few first faces, as a board's texts go back and forth between a
  // handful (regular, bold, italic, code).
  struct AsciiAnswers {
    const ParsedFace* face = nullptr;
    // The outline view of `face` when its answers were stored: a new face
    // at the address of a destroyed one does not inherit them.
    std::weak_ptr<OutlineFace> outline;
    std::array<uint8_t, 128> values{};
    std::array<uint32_t, 128> seen{};
  };
  static constexpr size_t kAsciiAnswerFaces = 8;
  std::array<AsciiAnswers, kAsciiAnswerFaces> ascii_answers;
  size_t ascii_next = 0;  // the slot a first face not kept takes
  // This call's first face's answers; during a call, never null.
  AsciiAnswers* ascii = &ascii_answers[0];
  uint32_t coverage_generation = 0;
  // The first face's ink at the call's size by glyph id, in front of
  // `outlines`: an entry is known when its stamp is the generation, which
  // moves on with the face, its outline view or the size.
  const OutlineFace* direct_face = nullptr;
  std::weak_ptr<OutlineFace> direct_outline;
  int32_t direct_size = 0;
  uint32_t direct_generation = 0;
  std::vector<uint32_t> direct_stamps;
  std::vector<Ink> direct_inks;
  std::vector<UChar> utf16;
  std::vector<UBiDiLevel> levels;

  // Per call.
  std::span<const ShapeFace> faces;
  ShapingLimits limits;
  int32_t size = 0;

  // The state of one text of a batch, swapped in for each of its steps;
  // the caches above are shared by every text.
  struct TextState : TextFields {
    base::Error error;  // of the step that failed
  };
  std::vector<std::unique_ptr<TextState>> batch;

  void Swap(TextState& t) {
    std::swap(static_cast<TextFields&>(*this), static_cast<TextFields&>(t));
  }
  // 1. Reset; the kept glyph bounds and the first face's ASCII answers stay.
  void BeginText();

  base::Result<bool> Supports(int face, char32_t rune);
  base::Result<std::pair<int, uint32_t>> ResolveCluster(size_t begin, size_t end);
  base::Error SplitSemanticInputs(bool all_ascii, bool has_letter);
  base::Error SplitInputsByAssignedFace();
  base::Result<Ink> InkOf(int face, uint32_t glyph, char32_t rune, int index);
  base::Result<Ink> CachedInkOf(int face, uint32_t glyph, char32_t rune, int index);
  base::Result<ShapedText> Shape(const base::Context* ctx, std::string_view text);
  // The steps of Shape: everything before the shaper (a text of no runes
  // leaves rune_count 0), the shaper's calls, and the glyphs it placed.
  base::Error Prepare(const base::Context* ctx, std::string_view text);
  base::Error RunShaper(const base::Context* ctx);
  base::Result<ShapedText> Position(const base::Context* ctx);
};

ShapingWorkspace::ShapingWorkspace() : impl_(std::make_unique<Impl>()) {}
ShapingWorkspace::~ShapingWorkspace() = default;

base::Result<bool> ShapingWorkspace::Impl::Supports(int face, char32_t rune) {
  const ParsedFace& parsed = *faces[face].face;
  auto count = [&]() -> base::Error {
    if (coverage_checks >= limits.max_coverage_checks) {
      return base::Error::New(base::Sprintf("v2udura: text font coverage checks exceed limit %d",
                                            limits.max_coverage_checks));
    }
    ++coverage_checks;
    return {};
  };
  if (rune < 128 && &parsed == ascii->face) {
    if (ascii->seen[rune] == coverage_generation) return ascii->values[rune] == 2;
    if (base::Error err = count()) return err;
    if (ascii->values[rune] == 0) {
      bool covered = TRY(parsed.SupportsRenderableRune(rune));
      ascii->values[rune] = covered ? 2 : 1;
    }
    ascii->seen[rune] = coverage_generation;
    return ascii->values[rune] == 2;
  }
  FaceRune key{face, rune};
  if (const bool* known = coverage.Find(key)) return *known;
  if (base::Error err = count()) return err;
  bool covered = TRY(parsed.SupportsRenderableRune(rune));
  coverage.Insert(key, covered, runes.size());
  return covered;
}

base::Result<std::pair<int, uint32_t>> ShapingWorkspace::Impl::ResolveCluster(size_t begin,
                                                                              size_t end) {
  for (int f = 0; f < int(faces.size()); ++f) {
    bool all = true;
    for (size_t i = begin; i < end && all; ++i) {
      if (IsDefaultIgnorableRune(runes[i])) continue;
      all = TRY(Supports(f, runes[i]));
    }
    if (all) return std::pair{f, uint32_t(0)};
  }
  for (char32_t placeholder : {U'\uFFFD', U'\u25A1', U'\u2610', U'?'}) {
    for (int f = 0; f < int(faces.size()); ++f) {
      if (!TRY(Supports(f, placeholder))) continue;
      uint32_t glyph = faces[f].face->shaping->NominalGlyph(placeholder);
      if (glyph >= 1 && glyph <= 65535) return std::pair{f, glyph};
    }
  }
  return base::Error::New(base::Sprintf(
      "v2udura: no font face has a drawable missing-glyph placeholder for grapheme cluster "
      "beginning at rune %d",
      begin));
}

base::Error ShapingWorkspace::Impl::SplitSemanticInputs(bool all_ascii, bool has_letter) {
  int n = int(runes.size());
  if (all_ascii) {
    ascii_input = Input{
        0, n, HB_DIRECTION_LTR, has_letter ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON, English(), 0};
    inputs.push_back(ascii_input);
    return {};
  }
  // Bidirectional levels with a left-to-right paragraph (ICU works on UTF-16).
  utf16.clear();
  std::vector<int> first_unit(n);
  for (int i = 0; i < n; ++i) {
    first_unit[i] = int(utf16.size());
    char32_t r = runes[i];
    if (r >= 0x10000) {
      utf16.push_back(UChar(0xD800 + ((r - 0x10000) >> 10)));
      utf16.push_back(UChar(0xDC00 + ((r - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(UChar(r));
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(int32_t(utf16.size()), 0, &status);
  if (U_FAILURE(status)) return base::Error::New("v2udura: bidirectional analysis failed");
  ubidi_setPara(bidi, utf16.data(), int32_t(utf16.size()), UBIDI_LTR, nullptr, &status);
  const UBiDiLevel* unit_levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
  if (U_FAILURE(status) || unit_levels == nullptr) {
    ubidi_close(bidi);
    return base::Error::New("v2udura: bidirectional analysis failed");
  }
  levels.resize(n);
  for (int i = 0; i < n; ++i) levels[i] = unit_levels[first_unit[i]];
  ubidi_close(bidi);

  // Scripts: Common and Inherited runes join the script around them.
  std::vector<UScriptCode> scripts(n);
  UScriptCode last = USCRIPT_COMMON;
  for (int i = 0; i < n; ++i) {
    UErrorCode err = U_ZERO_ERROR;
    UScriptCode s = uscript_getScript(UChar32(runes[i]), &err);
    if (U_FAILURE(err)) s = USCRIPT_COMMON;
    if (s == USCRIPT_COMMON || s == USCRIPT_INHERITED) s = last;
    scripts[i] = s;
    last = s;
  }
  UScriptCode next = USCRIPT_COMMON;
  for (int i = n - 1; i >= 0; --i) {
    if (scripts[i] == USCRIPT_COMMON) {
      scripts[i] = next;
    } else {
      next = scripts[i];
    }
  }
  int start = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && (levels[i] & 1) == (levels[start] & 1) && scripts[i] == scripts[start]) continue;
    inputs.push_back(Input{start, i, (levels[start] & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR,
                           HarfBuzzScript(scripts[start]), nullptr, 0});
    start = i;
  }
  return {};
}

base::Error ShapingWorkspace::Impl::SplitInputsByAssignedFace() {
  std::vector<Input> out;
  out.reserve(std::min<size_t>(size_t(limits.max_runs), inputs.size()));
  for (const Input& run : inputs) {
    if (run.start < 0 || run.start >= run.end || run.end > int(face_assignments.size())) {
      return base::Error::New(base::Sprintf(
          "v2udura: shaper segment has invalid rune range [%d:%d]", run.start, run.end));
    }
    int piece_start = run.start;
    for (int i = run.start + 1; i <= run.end; ++i) {
      if (i < run.end && face_assignments[i] == face_assignments[piece_start]) continue;
      int face = face_assignments[piece_start];
      if (face < 0 || face >= int(faces.size())) {
        return base::Error::New(base::Sprintf("v2udura: invalid assigned font face %d", face));
      }
      if (int(out.size()) >= limits.max_runs) {
        return base::Error::New(
            base::Sprintf("v2udura: text shaping run count exceeds limit %d", limits.max_runs));
      }
      Input piece = run;
      piece.start = piece_start;
      piece.end = i;
      piece.face = face;
      out.push_back(piece);
      piece_start = i;
    }
  }
  inputs.swap(out);
  return {};
}

base::Result<Ink> ShapingWorkspace::Impl::InkOf(int face, uint32_t glyph, char32_t rune,
                                                int index) {
  if (face != 0 || glyph >= kDirectInkGlyphs) return CachedInkOf(face, glyph, rune, index);
  if (direct_stamps[glyph] == direct_generation) return direct_inks[glyph];
  Ink ink = TRY(CachedInkOf(face, glyph, rune, index));
  direct_stamps[glyph] = direct_generation;
  direct_inks[glyph] = ink;
  return ink;
}

base::Result<Ink> ShapingWorkspace::Impl::CachedInkOf(int face, uint32_t glyph, char32_t rune,
                                                      int index) {
  const ParsedFace& parsed = *faces[face].face;
  GlyphKey key{parsed.outline.get(), glyph, size};
  if (const GlyphBounds* known = outlines.Find(key)) {
    if (SameOwner(known->owner, parsed.outline)) return Ink{known->bounds, known->has_ink};
  }
  auto bounds = parsed.GlyphRenderBounds(glyph, size);
  if (!bounds.ok()) {
    std::string kind = GlyphDataKindName(parsed, glyph);
    std::string_view id = faces[face].id;
    if (index < 0) {
      return base::Errorf("v2udura: %s glyph at cluster %d in font %s cannot be rasterized: %w",
                          kind, index, base::Quote(id), bounds.error());
    }
    return base::Errorf("v2udura: %s glyph %s at rune %d in font %s cannot be rasterized: %w", kind,
                        Format04X(rune), index, base::Quote(id), bounds.error());
  }
  outlines.Insert(key, GlyphBounds{parsed.outline, bounds->bounds, bounds->has_ink}, runes.size());
  return Ink{bounds->bounds, bounds->has_ink};
}

base::Result<ShapedText> ShapingWorkspace::ShapeTextTransient(const base::Context* ctx,
                                                              std::string_view text, int32_t size,
                                                              std::span<const ShapeFace> faces,
                                                              const ShapingLimits& limits) {
  Impl& w = *impl_;
  if (!w.outlines.spill.empty()) w.outlines.spill = {};
  w.BeginText();
  w.faces = faces;
  w.limits = limits;
  w.size = size;
  auto result = w.Shape(ctx, text);
  w.faces = {};
  return result;
}

void ShapingWorkspace::ShapeTextsTransient(const base::Context* ctx,
                                           std::span<const std::string_view> texts, int32_t size,
                                           std::span<const ShapeFace> faces,
                                           const ShapingLimits& limits,
                                           std::vector<base::Result<ShapedText>>& results) {
  Impl& w = *impl_;
  results.clear();
  if (!w.outlines.spill.empty()) w.outlines.spill = {};
  w.faces = faces;
  w.limits = limits;
  w.size = size;
  const size_t n = std::min(texts.size(), kMaxBatchTexts);
  while (w.batch.size() < n) w.batch.push_back(std::make_unique<Impl::TextState>());
  // Step by step over all texts: the shaper's calls come one after another,
  // its code and tables staying in cache from one text to the next.
  for (size_t i = 0; i < n; ++i) {
    Impl::TextState& t = *w.batch[i];
    w.Swap(t);
    w.BeginText();
    base::Error err = w.Prepare(ctx, texts[i]);
    w.Swap(t);
    t.error = std::move(err);
  }
  for (size_t i = 0; i < n; ++i) {
    Impl::TextState& t = *w.batch[i];
    if (t.error || t.rune_count == 0) continue;
    w.Swap(t);
    base::Error err = w.RunShaper(ctx);
    w.Swap(t);
    t.error = std::move(err);
  }
  for (size_t i = 0; i < n; ++i) {
    Impl::TextState& t = *w.batch[i];
    if (t.error) {
      results.push_back(std::move(t.error));
      continue;
    }
    if (t.rune_count == 0) {
      t.glyph_count = 0;
      results.push_back(ShapedText{});
      continue;
    }
    w.Swap(t);
    results.push_back(w.Position(ctx));
    w.Swap(t);
  }
  w.faces = {};
}

void ShapingWorkspace::Impl::BeginText() {
  // Tables are cleared only when something is in them: most calls of a
  // board have one face and ASCII text, and never fill them.
  inputs.clear();
  if (!face_indexes.empty()) face_indexes.clear();
  ascii_input = Input{};
  if (!coverage.kept.empty()) coverage.kept.clear();
  if (!coverage.spill.empty()) coverage.spill = {};
  coverage_checks = 0;
  rune_count = 0;
  shaped_glyphs = 0;
}

base::Result<ShapedText> ShapingWorkspace::Impl::Shape(const base::Context* ctx,
                                                       std::string_view text) {
  if (base::Error err = Prepare(ctx, text)) return err;
  if (rune_count == 0) {
    glyph_count = 0;
    return ShapedText{};
  }
  if (base::Error err = RunShaper(ctx)) return err;
  return Position(ctx);
}

base::Error ShapingWorkspace::Impl::Prepare(const base::Context* ctx, std::string_view text) {
  // A context that can never be cancelled is not polled at all.
  if (ctx != nullptr && !ctx->CanBeDone()) ctx = nullptr;
  if (base::Error err = Cancelled(ctx)) [[unlikely]]
    return err;
  if (size < 1) return base::Error::New("v2udura: shaping size must be positive");
  if (limits.max_runes <= 0 || limits.max_faces <= 0 || limits.max_coverage_checks <= 0 ||
      limits.max_runs <= 0 || limits.max_glyphs <= 0) {
    return base::Error::New("v2udura: every shaping limit must be positive");
  }
  if (faces.empty()) return base::Error::New("v2udura: shaping requires at least one font face");
  if (int(faces.size()) > limits.max_faces) [[unlikely]] {
    return base::Error::New(base::Sprintf("v2udura: font face count %d exceeds limit %d",
                                          faces.size(), limits.max_faces));
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    const ParsedFace* face = faces[i].face;
    if (face == nullptr || !face->outline || !face->shaping) [[unlikely]] {
      return base::Error::New(base::Sprintf("v2udura: font face %d (%s) is nil or incomplete", i,
                                            base::Quote(faces[i].id)));
    }
    if (faces.size() >= 2) {
      if (!face_indexes.emplace(face->shaping.get(), int(i)).second) [[unlikely]] {
        return base::Error::New(
            base::Sprintf("v2udura: font face %d (%s) duplicates an earlier shaping face", i,
                          base::Quote(faces[i].id)));
      }
    }
  }

  // 7-8. Count and decode the runes in one pass: a text has at most as
  // many runes as bytes, and the runes past the limit are never stored.
  const size_t room = std::min(text.size(), size_t(limits.max_runes));
  if (runes.size() < room) runes.resize(room);
  int count = 0;
  bool all_ascii = true, has_letter = false;
  // A short ASCII text within the limits decodes byte by byte: it meets no
  // limit, invalid sequence or poll after the first (at rune 0).
  if (text.size() <= room && text.size() <= size_t(kCancelStride) && !text.empty()) {
    if (base::Error err = Cancelled(ctx)) [[unlikely]]
      return err;
    unsigned high = 0, letters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned c = uint8_t(text[i]);
      high |= c;
      letters |= unsigned((c | 0x20) - 'a' < 26);
      runes[i] = c;
    }
    if (high < 0x80) {
      count = int(text.size());
      has_letter = letters != 0;
    }
  }
  for (size_t i = count; i < text.size(); ++count) {
    if (count % kCancelStride == 0) {
      if (base::Error err = Cancelled(ctx)) [[unlikely]]
        return err;
    }
    int length = 1;
    char32_t r = DecodeRune(text, i, &length);
    if (r == 0xFFFD && length == 1) [[unlikely]] {
      return base::Error::New(base::Sprintf("v2udura: text is not valid UTF-8 at byte %d", i));
    }
    if (count >= limits.max_runes) [[unlikely]] {
      return base::Error::New(
          base::Sprintf("v2udura: text rune count exceeds per-run limit %d", limits.max_runes));
    }
    runes[count] = r;
    all_ascii = all_ascii && r < 128;
    has_letter = has_letter || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
    i += length;
  }
  if (base::Error err = Cancelled(ctx)) [[unlikely]]
    return err;
  if (count == 0) return {};
  runes.resize(count);

  // 9-10. Coverage generations and per-call buffers.
  if (++coverage_generation == 0) {
    for (AsciiAnswers& answers : ascii_answers) answers.seen.fill(0);
    coverage_generation = 1;
  }
  ascii = nullptr;
  for (AsciiAnswers& answers : ascii_answers) {
    if (answers.face == faces[0].face) ascii = &answers;
  }
  if (ascii == nullptr || !SameOwner(ascii->outline, faces[0].face->outline)) {
    if (ascii == nullptr) {
      ascii = &ascii_answers[ascii_next];
      ascii_next = (ascii_next + 1) % kAsciiAnswerFaces;
    }
    ascii->face = faces[0].face;
    ascii->outline = faces[0].face->outline;
    ascii->values.fill(0);
    ascii->seen.fill(0);
  }
  const std::shared_ptr<OutlineFace>& first_outline = faces[0].face->outline;
  if (first_outline.get() != direct_face || !SameOwner(direct_outline, first_outline) ||
      size != direct_size) {
    direct_face = first_outline.get();
    direct_outline = first_outline;
    direct_size = size;
    if (direct_stamps.empty()) {
      direct_stamps.assign(kDirectInkGlyphs, 0);
      direct_inks.resize(kDirectInkGlyphs);
    }
    if (++direct_generation == 0) {
      std::fill(direct_stamps.begin(), direct_stamps.end(), 0);
      direct_generation = 1;
    }
  }
  bool many = faces.size() >= 2;
  if (many) face_assignments.assign(count, 0);
  replacement_glyphs.clear();

  // 11. Grapheme clusters to faces.
  utf8proc_int32_t state = 0;
  for (int begin = 0; begin < count;) {
    int end = begin + 1;
    if (all_ascii) {
      // Only CR LF joins two ASCII runes.
      if (end < count && !AsciiGraphemeBreak(runes[begin], runes[end])) ++end;
    } else {
      while (end < count &&
             !utf8proc_grapheme_break_stateful(utf8proc_int32_t(runes[end - 1]),
                                               utf8proc_int32_t(runes[end]), &state)) {
        ++end;
      }
      state = 0;
    }
    if (base::Error err = Cancelled(ctx)) [[unlikely]]
      return err;
    // An ASCII rune the first face was found to draw earlier in this call
    // goes to it without a new check, as ResolveCluster would answer (no
    // ASCII rune is default-ignorable).
    if (all_ascii && end == begin + 1 && ascii->values[runes[begin]] == 2) {
      const char32_t rune = runes[begin];
      if (ascii->seen[rune] != coverage_generation) {
        // Known drawable from an earlier call: this call's first check of
        // it is counted as Supports would count it, without the search.
        if (coverage_checks >= limits.max_coverage_checks) [[unlikely]] {
          return base::Error::New(base::Sprintf(
              "v2udura: text font coverage checks exceed limit %d", limits.max_coverage_checks));
        }
        ++coverage_checks;
        ascii->seen[rune] = coverage_generation;
      }
      begin = end;
      continue;
    }
    auto [face, placeholder] = TRY(ResolveCluster(begin, end));
    if (many) std::fill(face_assignments.begin() + begin, face_assignments.begin() + end, face);
    if (placeholder != 0) {
      if (replacement_glyphs.empty()) replacement_glyphs.assign(count, 0);
      std::fill(replacement_glyphs.begin() + begin, replacement_glyphs.begin() + end, placeholder);
    }
    begin = end;
  }

  // 13-14. Runs.
  if (base::Error err = SplitSemanticInputs(all_ascii, has_letter)) [[unlikely]]
    return err;
  if (base::Error err = Cancelled(ctx)) [[unlikely]]
    return err;
  if (!many) {
    if (int(inputs.size()) > limits.max_runs) [[unlikely]] {
      return base::Error::New(
          base::Sprintf("v2udura: text shaping run count exceeds limit %d", limits.max_runs));
    }
  } else if (base::Error err = SplitInputsByAssignedFace()) {
    return err;
  }
  rune_count = count;
  return {};
}

base::Error ShapingWorkspace::Impl::RunShaper(const base::Context* ctx) {
  if (ctx != nullptr && !ctx->CanBeDone()) ctx = nullptr;
  const int count = rune_count;
  // 15. Shape every run.
  shaped_glyphs = 0;
  // Every run is written below; the runs of earlier calls keep their
  // buffers for it.
  runs.resize(inputs.size());
  for (size_t r = 0; r < inputs.size(); ++r) {
    if (base::Error err = Cancelled(ctx)) [[unlikely]]
      return err;
    const Input& input = inputs[r];
    if (input.face < 0 || input.face >= int(faces.size())) [[unlikely]] {
      return base::Error::New(
          base::Sprintf("v2udura: shaper run %d returned an unknown font face", r));
    }
    hb_font_t* font = faces[input.face].face->shaping->Raw();
    hb_font_set_scale(font, size, size);
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(runes.data()), count,
                        unsigned(input.start), input.end - input.start);
    hb_buffer_set_direction(buffer, input.direction);
    hb_buffer_set_script(buffer, input.script);
    if (input.language) hb_buffer_set_language(buffer, input.language);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    if (base::Error err = Cancelled(ctx)) [[unlikely]]
      return err;
    unsigned length = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &length);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &length);
    if (int(length) > limits.max_glyphs - shaped_glyphs) [[unlikely]] {
      return base::Error::New(
          base::Sprintf("v2udura: shaped glyph count exceeds limit %d", limits.max_glyphs));
    }
    shaped_glyphs += int(length);
    ShapedRun& run = runs[r];
    if (r + 1 < inputs.size()) {
      run.info_copy.assign(infos, infos + length);
      run.position_copy.assign(positions, positions + length);
      infos = run.info_copy.data();
      positions = run.position_copy.data();
    }
    run.infos = infos;
    run.positions = positions;
    run.length = length;
    run.direction = input.direction;
    run.face = input.face;
  }
  return {};
}

base::Result<ShapedText> ShapingWorkspace::Impl::Position(const base::Context* ctx) {
  if (ctx != nullptr && !ctx->CanBeDone()) ctx = nullptr;
  const int count = rune_count;
  // 16. Visual order: stretches of right-to-left runs are reversed.
  for (size_t i = 0; i < runs.size();) {
    if (runs[i].direction == HB_DIRECTION_LTR) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < runs.size() && runs[j].direction != HB_DIRECTION_LTR) ++j;
    std::reverse(runs.begin() + i, runs.begin() + j);
    i = j;
  }

  // 17-18. Positioned glyphs.
  if (glyphs.size() < size_t(shaped_glyphs)) glyphs.resize(size_t(shaped_glyphs));
  glyph_count = 0;
  double pen = 0;
  for (const ShapedRun& run : runs) {
    const ParsedFace& face = *faces[run.face].face;
    const unsigned num_glyphs = unsigned(face.outline->NumGlyphs());
    for (unsigned g = 0; g < run.length; ++g) {
      if (base::Error err = Cancelled(ctx)) [[unlikely]]
        return err;
      int c = int(run.infos[g].cluster);
      bool inside = c >= 0 && c < count;
      char32_t source = inside ? runes[c] : 0;
      uint32_t id = run.infos[g].codepoint;
      const hb_glyph_position_t& p = run.positions[g];
      // Filled in place and whole (the storage holds an earlier call's
      // glyphs); a failure returns no glyphs at all.
      ShapedGlyph& out = glyphs[glyph_count];
      out.face = run.face;
      out.source = source;
      out.source_index = c;
      // A space the face has no glyph for draws nothing.
      if (id == 0 && inside && u_charType(UChar32(source)) == U_SPACE_SEPARATOR) {
        out.id = 0;
        out.ink = Rect26{};
        out.has_ink = false;
        out.empty = true;
        out.position_x = pen + p.x_offset / 64.0;
        out.position_y = -p.y_offset / 64.0;
        out.advance = p.x_advance / 64.0;
        pen += out.advance;
        ++glyph_count;
        continue;
      }
      if (id == 0) {
        uint32_t placeholder =
            c >= 0 && c < int(replacement_glyphs.size()) ? replacement_glyphs[c] : 0;
        if (placeholder == 0) {
          if (inside) {
            return base::Error::New(
                base::Sprintf("v2udura: missing shaped glyph for %s at rune %d in font %s",
                              Format04X(source), c, base::Quote(faces[run.face].id)));
          }
          return base::Error::New(
              base::Sprintf("v2udura: missing shaped glyph at cluster %d in font %s", c,
                            base::Quote(faces[run.face].id)));
        }
        auto advance = face.outline->Advance(placeholder, size);
        if (!advance.ok()) [[unlikely]] {
          return base::Errorf("v2udura: measure missing-glyph placeholder %d in font %s: %w",
                              placeholder, base::Quote(faces[run.face].id), advance.error());
        }
        id = placeholder;
        out.position_x = pen;
        out.position_y = 0;
        out.advance = *advance / 64.0;
      } else {
        out.position_x = pen + p.x_offset / 64.0;
        out.position_y = -p.y_offset / 64.0;
        out.advance = p.x_advance / 64.0;
      }
      if (id > 65535 || id >= num_glyphs) [[unlikely]] {
        return base::Error::New(
            base::Sprintf("v2udura: shaped glyph ID %d at index %d is out of range for font %s", id,
                          g, base::Quote(faces[run.face].id)));
      }
      Ink ink = TRY(InkOf(run.face, id, source, c));
      out.empty = false;
      out.id = id;
      out.ink = ink.bounds;
      out.has_ink = ink.has_ink;
      pen += out.advance;
      ++glyph_count;
    }
  }
  return ShapedText{std::span<const ShapedGlyph>(glyphs.data(), glyph_count), pen, count,
                    coverage_checks, int(runs.size())};
}

}  // namespace vela::fontface
