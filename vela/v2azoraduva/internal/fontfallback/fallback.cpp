/*
 * Derives a fallback font's asset id from its content and passes queries for uncovered runes to a
 * scene's resolver. AssetID is HashFont without a copy; HashFont hashes the MIME type, face index
 * and data in that order, and CopyAndHash takes the data in chunks so that cancellation can stop
 * it. Changing the order or the separator changes the ids.
 */
#include "vela/v2azoraduva/internal/fontfallback/fallback.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "base/format/format.h"

namespace vela::fontfallback {
namespace {

// Feeds `source` to the hash in chunks, copying each chunk first when a
// destination is given, so the digest describes exactly the copied bytes.
base::Error CopyAndHash(const base::Context& ctx, std::span<uint8_t>* destination,
                        std::span<const uint8_t> source, EVP_MD_CTX* hash) {
  // 70000 bytes are taken as 32768, 32768 and 4464, with a cancellation check before each.
  for (size_t at = 0; at < source.size(); at += kHashChunkSize) {
    if (base::Error err = ctx.Err()) return err;
    size_t n = std::min(kHashChunkSize, source.size() - at);
    if (destination != nullptr) {
      std::memcpy(destination->data() + at, source.data() + at, n);
      EVP_DigestUpdate(hash, destination->data() + at, n);
    } else {
      EVP_DigestUpdate(hash, source.data() + at, n);
    }
  }
  // Also catches a cancellation during the last chunk, or with an empty source.
  return ctx.Err();
}

}  // namespace

base::Result<Resolved> ResolveForScene(const base::Context& ctx, const SceneCacheProvider* options,
                                       std::vector<char32_t> runes, std::string family,
                                       std::string style, int weight) {
  // No resolver is a success with resolver_present false; a resolver that finds nothing gives true
  // and no fonts.
  if (options == nullptr) return Resolved{};
  SceneCache* cache = options->SceneFallbackCache();
  if (cache == nullptr || !cache->resolve) return Resolved{};
  Request request{std::move(runes), std::move(family), std::move(style), weight};
  std::vector<SceneFont> fonts = TRY(cache->resolve(ctx, request));
  return Resolved{std::move(fonts), true};
}

base::Result<velaodara::AssetID> HashFont(const base::Context& ctx, std::span<uint8_t>* destination,
                                          const Font& font) {
  // CopyAndHash writes at the source's offsets without checking bounds, so the lengths must agree
  // first.
  if (destination != nullptr && destination->size() != font.data.size()) {
    return base::Error::New(
        base::Sprintf("font fallback: copy destination length %d differs from source %d",
                      destination->size(), font.data.size()));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> owner(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_MD_CTX* hash = owner.get();
  EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
  EVP_DigestUpdate(hash, font.mime_type.data(), font.mime_type.size());
  // The zero byte marks the end of the MIME type. Face index 258 gives the bytes 0, 1, 2.
  const uint8_t separator_and_index[3] = {0, uint8_t(font.face_index >> 8),
                                          uint8_t(font.face_index)};
  EVP_DigestUpdate(hash, separator_and_index, sizeof separator_and_index);
  // After a cancellation the destination may be partly filled.
  if (base::Error err = CopyAndHash(ctx, destination, font.data, hash)) return err;
  uint8_t digest[32];
  EVP_DigestFinal_ex(hash, digest, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "font:fallback:";
  for (uint8_t b : digest) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

base::Result<velaodara::AssetID> AssetID(const base::Context& ctx, const Font& font) {
  return HashFont(ctx, nullptr, font);
}

}  // namespace vela::fontfallback
