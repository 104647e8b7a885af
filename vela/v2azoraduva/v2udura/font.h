#pragma once
// Font value types shared by the text ruler, the Markdown layout, the target
// diagram, the graph compiler and the renderers, and the read-only registry
// of built-in font bytes.
//
//   v2udura::Font key = v2udura::MakeFont(v2udura::kSourceSansPro, 0, v2udura::kFontStyleBold);
//   auto [bytes, found] = v2udura::FontBytes().Lookup(key);
//
// Registries hold Fonts of size 0 only; the ruler uses real sizes as keys of
// its own per-size caches.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vela/lib/syncmap/sync_map.h"

namespace vela::v2udura {

// A family name ("SourceSansPro", "SourceCodePro", "HandDrawn", ...).
using FontFamily = std::string;
// "regular", "bold", "semibold" or "italic".
using FontStyle = std::string;

inline constexpr std::string_view kSourceSansPro = "SourceSansPro";
inline constexpr std::string_view kSourceCodePro = "SourceCodePro";
inline constexpr std::string_view kHandDrawn = "HandDrawn";

inline constexpr std::string_view kFontStyleRegular = "regular";
inline constexpr std::string_view kFontStyleBold = "bold";
inline constexpr std::string_view kFontStyleSemibold = "semibold";
inline constexpr std::string_view kFontStyleItalic = "italic";

// The key of a face: a plain comparable value.
struct Font {
  FontFamily family;
  FontStyle style;
  int64_t size = 0;  // pixels; 0 in the registries

  // The face's full WOFF data URI; the empty text when the Font is not
  // registered (any size but 0).
  std::string GetEncodedFull() const;
  // A WOFF data URI of just the glyphs the corpus's characters need; the
  // full face when no subset can be made. Subsets are cached per built-in
  // byte array and character set (8 MiB budget) and made one at a time.
  std::string GetEncodedSubset(std::string_view corpus) const;

  friend bool operator==(const Font&, const Font&) = default;
  friend auto operator<=>(const Font&, const Font&) = default;
};

struct FontHash {
  size_t operator()(const Font& font) const;
};

// The Font of `family` with that size and style.
Font MakeFont(std::string_view family, int64_t size, std::string_view style);

// SourceSansPro, SourceCodePro, HandDrawn, in this order.
const std::vector<FontFamily>& BuiltinFontFamilies();
// "regular", "bold", "semibold", "italic", in this order.
const std::vector<FontStyle>& AllFontStyles();
// Font keyword of Vela source (lower case) to family: "default" and "mono".
const std::map<std::string, FontFamily, std::less<>>& FontKeywords();

// Shared, read-only TrueType bytes of one face.
using FontByteArray = std::shared_ptr<const std::vector<uint8_t>>;
using FontByteRegistry = syncmap::SyncMap<Font, FontByteArray, FontHash>;

// The registry from a size-0 Font to its TrueType bytes. Filled once at
// start-up by the built-in font families (the first call runs the start-up;
// a failure there stops the process); read from any thread afterwards.
// Twelve keys: the ten embedded faces, and HandDrawn "italic" and
// "semibold" sharing the arrays of "regular" and "bold".
FontByteRegistry& FontBytes();

using FontURIRegistry = syncmap::SyncMap<Font, std::string, FontHash>;
// The same twelve keys to each face's full data URI text.
FontURIRegistry& FontDataURIs();

// The characters that the built-in faces lack, collected by the scene
// builder before it asks for fallback faces.
struct FallbackRequest {
  std::vector<char32_t> runes;
  std::string family;
  std::string style;
  int weight = 0;
};

}  // namespace vela::v2udura
