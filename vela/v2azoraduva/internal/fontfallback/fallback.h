#pragma once
// Font fallback: the records of a fallback query, the hook through which a
// scene's options may resolve ready-made scene fonts, and the asset id of a
// fallback font, derived from its content.
//
//   velaodara::AssetID id = TRY(fontfallback::AssetID(ctx, font));  // "font:fallback:<sha256>"
//   auto resolved = TRY(fontfallback::ResolveForScene(ctx, options, runes, family, style, weight));
//
// Fallback fonts are untrusted input: they are parsed like any outside font
// and never subset.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::fontfallback {

// Fonts are hashed in chunks of this size, with a cancellation check
// before each.
inline constexpr size_t kHashChunkSize = 32768;

struct Request {
  std::vector<char32_t> runes;  // runes the current faces do not cover
  std::string family;
  std::string style;
  int weight = 0;
};

struct Font {
  std::string name;
  std::string mime_type;
  std::vector<uint8_t> data;
  uint16_t face_index = 0;
};

struct SceneFont : Font {
  velaodara::AssetID id;
  fontface::ParsedFace face;
  bool shared = false;  // arrives complete with id and face; used without copying
};

using SceneResolveFunc =
    std::function<base::Result<std::vector<SceneFont>>(const base::Context&, const Request&)>;

struct CacheStats {
  int assets = 0;
  uint64_t hashes = 0;
  uint64_t copies = 0;
  int64_t copied_bytes = 0;
};

struct SceneCache {
  SceneResolveFunc resolve;
  std::mutex mu;
  std::shared_ptr<SceneFont> trusted;  // guarded by mu
  CacheStats stats;                    // guarded by mu
};

// Implemented by a scene's options value that offers fallback resolution.
class SceneCacheProvider {
 public:
  virtual ~SceneCacheProvider() = default;
  virtual SceneCache* SceneFallbackCache() const = 0;
};

struct Resolved {
  std::vector<SceneFont> fonts;
  bool resolver_present = false;
};

// Asks the options' resolver, when it has one. `options` is the scene's
// options seen as a provider: null when they do not implement it
// (`dynamic_cast<const SceneCacheProvider*>(&options)`).
base::Result<Resolved> ResolveForScene(const base::Context& ctx, const SceneCacheProvider* options,
                                       std::vector<char32_t> runes, std::string family,
                                       std::string style, int weight);

// "font:fallback:" and the hex SHA-256 of the MIME type, a zero byte, the
// face index (two bytes, big-endian) and the data. The name is not part of
// the identity.
base::Result<velaodara::AssetID> AssetID(const base::Context& ctx, const Font& font);
// The same, copying the data into `destination` (when given; it must have
// the data's length) and hashing the copy.
base::Result<velaodara::AssetID> HashFont(const base::Context& ctx, std::span<uint8_t>* destination,
                                          const Font& font);

}  // namespace vela::fontfallback
