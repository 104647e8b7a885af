#pragma once
// Package-private state of the built-in font families.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/text/base64.h"
#include "vela/v2azoraduva/v2udura/font.h"

namespace vela::v2udura {

inline constexpr std::string_view kWoffDataURIPrefix = "data:application/font-woff;base64,";

// One row of the embedded face table.
struct EmbeddedFace {
  std::string file;
  FontFamily family;
  FontStyle style;
};
const std::vector<EmbeddedFace>& EmbeddedFaces();

struct BuiltinDigest {
  Font font;  // size 0
  std::array<uint8_t, 32> digest;
};
// Ten rows: SourceSansPro, SourceCodePro, HandDrawn, styles in order.
const std::vector<BuiltinDigest>& BuiltinFontDigests();

// "ttf/" + file name to the embedded bytes.
std::optional<std::string_view> ReadEmbeddedFont(std::string_view path);

// A full-WOFF conversion computed at most once; later callers wait for it.
struct OnceURI {
  std::once_flag once;
  std::string result;
};

struct Families {
  FontByteRegistry bytes = syncmap::New<Font, FontByteArray, FontHash>();
  FontURIRegistry uris = syncmap::New<Font, std::string, FontHash>();
  // Data URI text to its conversion; written only during start-up.
  std::map<std::string, std::shared_ptr<OnceURI>, std::less<>> full_woff;
};

Families& TheFamilies();
base::Error RegisterBundledFontFaces(Families& families);
void RegisterFullWoffEncoding(Families& families, const Font& font);

// The subset cache's budget in bytes (characters of each key plus the URI).
inline constexpr int64_t kSubsetCacheBudget = 8 * 1024 * 1024;
struct SubsetCacheStats {
  size_t entries = 0;
  int64_t bytes = 0;
};
SubsetCacheStats SubsetCacheStatsForTesting();
// Replaces the budget (tests only); returns the old one.
int64_t SetSubsetCacheBudgetForTesting(int64_t budget);
void ClearSubsetCacheForTesting();

inline std::string Base64Encode(std::span<const uint8_t> bytes) {
  return base::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vela::v2udura
