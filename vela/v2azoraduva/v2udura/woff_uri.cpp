// Full and subset WOFF data URIs of the built-in faces.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/format/format.h"
#include "vela/internal/bundledfont/bundled_font.h"
#include "vela/lib/font/font.h"
#include "vela/v2azoraduva/v2udura/families_internal.h"

namespace vela::v2udura {
namespace {

// A subset is keyed by the identity of a built-in array (its first byte's
// address, which stays bound to the same content for the whole process)
// and the sorted distinct characters of the corpus.
struct SubsetKey {
  const uint8_t* face;
  std::string chars;
  friend auto operator<=>(const SubsetKey&, const SubsetKey&) = default;
};

struct SubsetCache {
  // Held for the whole of GetEncodedSubset, so subsets are made one at a time.
  std::mutex mu;
  std::map<SubsetKey, std::string> entries;  // guarded by mu
  int64_t bytes = 0;                         // guarded by mu
  int64_t budget = kSubsetCacheBudget;       // guarded by mu
};

SubsetCache& TheSubsetCache() {
  // Never destroyed, so it stays usable while other static objects are torn down at exit.
  static SubsetCache* cache = new SubsetCache();
  return *cache;
}

// Does not check its input: the caller passes no surrogates and nothing above U+10FFFF. For
// example, U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The distinct code points of a corpus, ascending, as UTF-8; each byte of
// an invalid sequence counts as U+FFFD.
std::string SortedDistinctChars(std::string_view corpus) {
  std::vector<char32_t> runes;
  size_t i = 0;
  while (i < corpus.size()) {
    uint8_t c = uint8_t(corpus[i]);
    // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A stray
    // continuation byte gives 0 and is invalid.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t rune = 0xFFFD;
    bool valid = length > 0 && i + length <= corpus.size();
    if (valid) {
      rune = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
      for (int k = 1; k < length; ++k) {
        uint8_t next = uint8_t(corpus[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        rune = rune << 6 | (next & 0x3F);
      }
      // Indexed by length, this is the least code point that needs that many bytes. It rejects
      // overlong forms: C0 80 decodes to 0, below 0x80.
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && (rune < kMin[length] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)))
        valid = false;
    }
    if (!valid) {
      runes.push_back(0xFFFD);
      // Moves on by one byte, not by the claimed length, so a valid character after a broken
      // sequence is kept: E2 82 41 gives U+FFFD twice and then "A".
      ++i;
      continue;
    }
    runes.push_back(rune);
    i += length;
  }
  std::sort(runes.begin(), runes.end());
  runes.erase(std::unique(runes.begin(), runes.end()), runes.end());
  std::string out;
  for (char32_t r : runes) AppendUtf8(out, r);
  return out;
}

// Expects a URI that starts with the prefix. If decoding or conversion fails, the stored URI is
// returned unchanged, so a face still has a text.
std::string FullWoffOf(const std::string& uri) {
  std::string_view payload = std::string_view(uri).substr(kWoffDataURIPrefix.size());
  auto bytes = base::DecodeBase64(payload);
  if (!bytes.ok()) return uri;
  auto woff = font::FullWOFF(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  if (!woff.ok()) return uri;
  return std::string(kWoffDataURIPrefix) + Base64Encode(*woff);
}

}  // namespace

// Only reserves a slot; the conversion waits for the first GetEncodedFull. The font's URI must be
// stored beforehand, or no slot is made. Slots are keyed by the URI text, so aliases with equal
// texts share one conversion.
void RegisterFullWoffEncoding(Families& families, const Font& font) {
  std::string uri = families.uris.Get(font);
  // The base64 of a TrueType 1.0 sfnt header follows the prefix.
  constexpr std::string_view kTrueTypeURI = "data:application/font-woff;base64,AAEA";
  if (uri.size() > 37 && std::string_view(uri).substr(0, kTrueTypeURI.size()) == kTrueTypeURI) {
    families.full_woff.try_emplace(uri, std::make_shared<OnceURI>());
  }
}

std::string Font::GetEncodedFull() const {
  Families& families = TheFamilies();
  std::string uri = families.uris.Get(*this);
  auto found = families.full_woff.find(uri);
  if (found == families.full_woff.end()) return uri;
  OnceURI& once = *found->second;
  // Concurrent first callers wait here for a single conversion. The result does not change
  // afterwards, so it can be returned without a lock.
  std::call_once(once.once, [&] { once.result = FullWoffOf(uri); });
  return once.result;
}

std::string Font::GetEncodedSubset(std::string_view corpus) const {
  std::string chars = SortedDistinctChars(corpus);
  SubsetCache& cache = TheSubsetCache();
  std::lock_guard lock(cache.mu);
  FontByteArray bytes = TheFamilies().bytes.Get(*this);
  // An address is a sound key only while its array lives, so bytes that are not a bundled font
  // bypass the cache.
  bool cacheable = bytes && !bytes->empty() && bundledfont::Is(*bytes);
  SubsetKey key{cacheable ? bytes->data() : nullptr, chars};
  if (cacheable) {
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) return found->second;
  }
  std::span<const uint8_t> data;
  if (bytes) data = *bytes;
  auto woff = font::SubsetWOFF(data, chars);
  // GetEncodedFull does not take the cache's mutex, so calling it under the lock cannot deadlock.
  // The fallback is not cached, and the next call tries again.
  if (!woff.ok()) return GetEncodedFull();
  std::string uri = base::Sprintf("data:application/font-woff;base64,%v", Base64Encode(*woff));
  if (cacheable) {
    int64_t cost = int64_t(chars.size() + uri.size());
    // Tested before the clearing below, so a subset larger than the whole budget does not throw
    // out the entries that fit.
    if (cost > cache.budget) return uri;
    if (cache.bytes + cost > cache.budget) {
      // There is no eviction by age: the whole cache is dropped, and the byte count must be reset
      // with it.
      cache.entries.clear();
      cache.bytes = 0;
    }
    cache.entries.emplace(std::move(key), uri);
    cache.bytes += cost;
  }
  return uri;
}

SubsetCacheStats SubsetCacheStatsForTesting() {
  SubsetCache& cache = TheSubsetCache();
  std::lock_guard lock(cache.mu);
  return {cache.entries.size(), cache.bytes};
}

int64_t SetSubsetCacheBudgetForTesting(int64_t budget) {
  SubsetCache& cache = TheSubsetCache();
  std::lock_guard lock(cache.mu);
  // Returns the previous budget. A lower one drops nothing by itself; it takes effect at the next
  // insertion.
  return std::exchange(cache.budget, budget);
}

void ClearSubsetCacheForTesting() {
  SubsetCache& cache = TheSubsetCache();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
  cache.bytes = 0;
}

}  // namespace vela::v2udura
