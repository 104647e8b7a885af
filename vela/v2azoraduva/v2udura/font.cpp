/*
 * Builds the built-in font tables once, on first use, and hands out the shared registries.
 * TheFamilies triggers RunStartup, which loads each embedded face's bytes and data URI, adds the
 * hand-drawn aliases and then registers the faces with their digests. Both registries are keyed by
 * a font of size 0, so a lookup with a real size does not find these entries. A failure during
 * start-up ends the process, so callers never see half-filled tables.
 */
#include "vela/v2azoraduva/v2udura/font.h"

#include <cstdio>
#include <cstdlib>

#include "base/format/format.h"
#include "vela/internal/bundledfont/bundled_font.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/v2udura/embedded_fonts.h"
#include "vela/v2azoraduva/v2udura/families_internal.h"

namespace vela::v2udura {

// The size takes part in the hash, so the same face at two sizes makes two different keys.
size_t FontHash::operator()(const Font& font) const {
  size_t h = std::hash<std::string>()(font.family);
  h = h * 31 + std::hash<std::string>()(font.style);
  return h * 31 + std::hash<int64_t>()(font.size);
}

// Size is the second argument here but the last member of Font.
Font MakeFont(std::string_view family, int64_t size, std::string_view style) {
  return Font{std::string(family), std::string(style), size};
}

const std::vector<FontFamily>& BuiltinFontFamilies() {
  static const std::vector<FontFamily> families{
      std::string(kSourceSansPro), std::string(kSourceCodePro), std::string(kHandDrawn)};
  return families;
}

const std::vector<FontStyle>& AllFontStyles() {
  static const std::vector<FontStyle> styles{
      std::string(kFontStyleRegular), std::string(kFontStyleBold), std::string(kFontStyleSemibold),
      std::string(kFontStyleItalic)};
  return styles;
}

const std::map<std::string, FontFamily, std::less<>>& FontKeywords() {
  static const std::map<std::string, FontFamily, std::less<>> keywords{
      {"default", std::string(kSourceSansPro)}, {"mono", std::string(kSourceCodePro)}};
  return keywords;
}

const std::vector<EmbeddedFace>& EmbeddedFaces() {
  // This order is also the order of the digest rows and so of registration. The hand-drawn family
  // has files for two styles only; start-up fills in the other two.
  static const std::vector<EmbeddedFace> faces{
      {"SourceSansPro-Regular.ttf", std::string(kSourceSansPro), std::string(kFontStyleRegular)},
      {"SourceSansPro-Bold.ttf", std::string(kSourceSansPro), std::string(kFontStyleBold)},
      {"SourceSansPro-Semibold.ttf", std::string(kSourceSansPro), std::string(kFontStyleSemibold)},
      {"SourceSansPro-Italic.ttf", std::string(kSourceSansPro), std::string(kFontStyleItalic)},
      {"SourceCodePro-Regular.ttf", std::string(kSourceCodePro), std::string(kFontStyleRegular)},
      {"SourceCodePro-Bold.ttf", std::string(kSourceCodePro), std::string(kFontStyleBold)},
      {"SourceCodePro-Semibold.ttf", std::string(kSourceCodePro), std::string(kFontStyleSemibold)},
      {"SourceCodePro-Italic.ttf", std::string(kSourceCodePro), std::string(kFontStyleItalic)},
      {"CabinSketch-Regular.ttf", std::string(kHandDrawn), std::string(kFontStyleRegular)},
      {"CabinSketch-Bold.ttf", std::string(kHandDrawn), std::string(kFontStyleBold)},
  };
  return faces;
}

std::optional<std::string_view> ReadEmbeddedFont(std::string_view path) {
  constexpr std::string_view kDir = "ttf/";
  // Paths outside the directory are refused, and the rest must equal a file name exactly.
  if (path.substr(0, kDir.size()) != kDir) return std::nullopt;
  for (const EmbeddedFontFile& file : EmbeddedFontFiles()) {
    if (file.name == path.substr(kDir.size())) return file.bytes;
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void StartupFailed(const std::string& message) {
  std::fprintf(stderr, "v2udura: built-in fonts: %s\n", message.c_str());
  std::abort();
}

Families* RunStartup() {
  auto* families = new Families();  // lives for the whole process
  // Second stage: bytes and URIs of every embedded face, then the aliases.
  for (const EmbeddedFace& face : EmbeddedFaces()) {
    std::optional<std::string_view> bytes = ReadEmbeddedFont("ttf/" + face.file);
    if (!bytes) StartupFailed(base::Sprintf("open ttf/%s: file does not exist", face.file));
    auto array = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end());
    std::string uri;
    std::string_view stored;
    for (const EmbeddedFontFile& file : EmbeddedFontFiles()) {
      if (file.name == face.file) stored = file.stored_woff_uri;
    }
    if (!stored.empty()) {
      // The stored URI ends with a line feed, which must not become part of the data URI.
      if (stored.back() == '\n') stored.remove_suffix(1);
      uri = std::string(stored);
    } else {
      uri = std::string(kWoffDataURIPrefix) + Base64Encode(*array);
    }
    Font key = MakeFont(face.family, 0, face.style);
    families->bytes.Set(key, array);
    families->uris.Set(key, uri);
  }
  // Italic borrows the regular face and semibold the bold one. This runs after the loop above
  // because it copies entries already stored there.
  for (auto [alias, source] : {std::pair{kFontStyleItalic, kFontStyleRegular},
                               std::pair{kFontStyleSemibold, kFontStyleBold}}) {
    Font from = MakeFont(kHandDrawn, 0, source);
    Font to = MakeFont(kHandDrawn, 0, alias);
    families->bytes.Set(to, families->bytes.Get(from));
    families->uris.Set(to, families->uris.Get(from));
  }
  // The families are passed in because TheFamilies is still initialising its static at this point;
  // calling it from here would re-enter that initialisation, which is undefined.
  if (base::Error err = RegisterBundledFontFaces(*families)) StartupFailed(err.Message());
  return families;
}

}  // namespace

Families& TheFamilies() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait until start-up ends.
  static Families* families = RunStartup();
  return *families;
}

base::Error RegisterBundledFontFaces(Families& families) {
  // The rows come from the embedded faces, so the two hand-drawn aliases are not registered again
  // under their own names.
  for (const BuiltinDigest& row : BuiltinFontDigests()) {
    auto [bytes, found] = families.bytes.Lookup(row.font);
    // Missing and empty bytes are refused alike, before the digest is used. The first failing row
    // stops the loop, and start-up then aborts with its message.
    if (!found || !bytes || bytes->empty()) {
      return base::Error::New(
          base::Sprintf("bundled font %s/%s is not loaded", row.font.family, row.font.style));
    }
    // The digest goes with the bytes it was computed from: both belong to the embedded file with
    // this face's name.
    auto registered = fontface::RegisterBundledFace(bytes, row.digest);
    if (!registered.ok()) {
      return base::Errorf("register bundled font %s/%s: %w", row.font.family, row.font.style,
                          registered.error());
    }
    bundledfont::Register(*bytes);
    // Done during start-up because the conversion map is written only then.
    RegisterFullWoffEncoding(families, row.font);
  }
  return {};
}

const std::vector<BuiltinDigest>& BuiltinFontDigests() {
  static const std::vector<BuiltinDigest> digests = [] {
    std::vector<BuiltinDigest> out;
    for (const EmbeddedFace& face : EmbeddedFaces()) {
      for (const EmbeddedFontFile& file : EmbeddedFontFiles()) {
        // Matching by file name means the two tables need not share an order; the output follows
        // the face table.
        if (file.name == face.file)
          out.push_back({MakeFont(face.family, 0, face.style), file.digest});
      }
    }
    return out;
  }();
  return digests;
}

// Either accessor may be the first call, and then pays for the whole start-up. The reference stays
// valid because the families are never deleted.
FontByteRegistry& FontBytes() { return TheFamilies().bytes; }
FontURIRegistry& FontDataURIs() { return TheFamilies().uris; }

}  // namespace vela::v2udura
