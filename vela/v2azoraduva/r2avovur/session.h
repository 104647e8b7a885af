#pragma once
// RenderSession: an asset cache shared by renders, possibly running at the
// same time, so that the rasters of scene documents are decoded once.
//
//   auto session = std::make_shared<r2avovur::RenderSession>(r2avovur::RenderSessionOptions{});
//   std::shared_ptr<const velaodara::Document> doc = ...;
//   base::Result<r2avovur::Frame> frame = r2avovur::RenderWithSession(ctx, doc, session.get(),
//                                                                      nullptr, options);
//
// Decoded assets are keyed by the SHA-256 of their bytes with the MIME type
// and declared shape, bounded by an entry count and a byte count, least
// recently used first out. Concurrent requests for one key load it once
// (single flight); at most MaxConcurrentLoads hashes and decodes run at once.
// A memo maps a document's asset to its key by the identity of the document
// (a weak reference: a freed document never matches again), so a document
// drawn frame after frame is hashed once.
//
// Lock order: a load slot, then `mu_`. Nothing waits for a slot or a flight
// while holding `mu_`; a flight's result is written under `mu_` before its
// signal is raised, and its waiters retry when it failed.
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

struct PreparedFont;

struct RenderSessionOptions {
  int64_t max_cache_entries = 0;     // cache entries, and memo entries on their own; 0: 1024
  int64_t max_cache_bytes = 0;       // charged bytes of cache and memo together; 0: 512 MiB
  int64_t max_concurrent_loads = 0;  // load slots; 0: 4
};

struct RenderSessionStats {
  uint64_t hits = 0, misses = 0, waits = 0, evictions = 0, skipped_oversize = 0;
  int64_t entries = 0, bytes = 0;
  uint64_t memo_hits = 0, memo_misses = 0, memo_waits = 0, hashes = 0, memo_evictions = 0,
           memo_skipped = 0;
  int64_t memo_entries = 0, memo_bytes = 0, retained_bytes = 0;
  int64_t active_loads = 0;
};

enum class CachedAssetKind : uint8_t { kFont = 1, kRaster = 2 };

using AssetDigest = std::array<uint8_t, 32>;

struct AssetCacheKey {
  CachedAssetKind kind = CachedAssetKind::kRaster;
  AssetDigest digest{};
  std::string mime_type;
  uint16_t font_face_index = 0;
  int64_t pixel_width = 0, pixel_height = 0;
  int64_t decoded_bytes = 0;
  auto operator<=>(const AssetCacheKey&) const = default;
};

struct CachedAssetValue {
  std::shared_ptr<const PreparedRasterAsset> raster;
  int64_t decoded_bytes = 0;
  // A font: a face parsed from the session's own copy of the bytes, or a
  // registered built-in face.
  std::shared_ptr<const fontface::ParsedFace> font_face;
  const fontface::BundledFaceSource* font_source = nullptr;
};

// A decoded raster a session holds for an asset of a document.
struct SettledRaster {
  std::shared_ptr<const PreparedRasterAsset> raster;  // null: not settled
  int64_t decoded_bytes = 0;
};

// The SHA-256 of the bytes, polling the context before each 32 KiB piece
// and after the last.
base::Result<AssetDigest> DigestAssetBytes(const base::Context& ctx, std::span<const uint8_t> data);

class RenderSession {
 public:
  explicit RenderSession(RenderSessionOptions options);
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // One slot per asset of `doc`, in the order of its asset map: the raster
  // when both its memo entry and its cache entry are present, else empty.
  // All are found under one lock, so a document drawn again resolves its
  // assets with one lock per render instead of one per asset; every raster
  // found counts as a memo hit and a cache hit.
  std::vector<SettledRaster> SettledRasters(const std::shared_ptr<const velaodara::Document>& doc);

  // The shared decoded raster of `asset` (an asset of `doc`, which stays
  // alive and unchanged while it is shared), and the decoded bytes it
  // charges against `remaining`. A raster `settled` already holds (from
  // SettledRasters) is taken from it without asking the cache again.
  base::Result<std::pair<std::shared_ptr<const PreparedRasterAsset>, int64_t>> Raster(
      const base::Context& ctx, const std::shared_ptr<const velaodara::Document>& doc,
      const velaodara::AssetID& id, int64_t remaining, const velaodara::RasterAsset& asset,
      SettledRaster* settled = nullptr);

  // A new prepared font for `data` (a font asset of `doc`): built-in faces
  // over the registry's shared face, other fonts as a clone of the one
  // parsed copy the session keeps.
  base::Result<std::shared_ptr<PreparedFont>> Font(
      const base::Context& ctx, const std::shared_ptr<const velaodara::Document>& doc,
      const velaodara::AssetID& id, const std::string& mime_type, std::span<const uint8_t> data,
      uint16_t face_index);

  // The cache key of a document's asset, through the memo.
  struct MemoRequest {
    std::shared_ptr<const velaodara::Document> doc;
    velaodara::AssetID asset_id;
    AssetCacheKey shape;  // everything but the digest
    std::span<const uint8_t> data;
    std::optional<AssetDigest> known_digest;  // skips hashing (built-in fonts)
  };
  base::Result<AssetCacheKey> MemoizedKey(const base::Context& ctx, const MemoRequest& request);
  // The cached value of `key`, or the loader's, run at most once for
  // concurrent callers; `charge` is what the value costs in the cache.
  using Loader = std::function<base::Result<CachedAssetValue>(const base::Context&)>;
  base::Result<CachedAssetValue> GetOrLoad(const base::Context& ctx, const AssetCacheKey& key,
                                           int64_t charge, const Loader& loader);

  RenderSessionStats Stats() const;
  const RenderSessionOptions& Options() const { return options_; }

 private:
  struct MemoIdentity {
    std::weak_ptr<const velaodara::Document> document;
    velaodara::AssetID asset_id;
    AssetCacheKey shape;
    const uint8_t* data = nullptr;
    int64_t data_length = 0;
  };
  // Identities are equal when they name the same live document (by its
  // control block, which the weak reference keeps from being reused) and
  // the same asset fields and buffer.
  // An identity looked up without copying its strings or taking a weak
  // reference.
  struct MemoView {
    const std::shared_ptr<const velaodara::Document>* document;
    std::string_view asset_id;
    CachedAssetKind kind;
    std::string_view mime_type;
    uint16_t font_face_index;
    int64_t pixel_width, pixel_height, decoded_bytes;
    const uint8_t* data;
    int64_t data_length;
  };
  static MemoView RasterView(const std::shared_ptr<const velaodara::Document>& doc,
                             std::string_view id, const velaodara::RasterAsset& asset);
  struct MemoEqual {
    using is_transparent = void;
    bool operator()(const MemoIdentity& x, const MemoIdentity& y) const;
    bool operator()(const MemoIdentity& x, const MemoView& y) const;
    bool operator()(const MemoView& x, const MemoIdentity& y) const { return (*this)(y, x); }
  };
  struct MemoHash {
    using is_transparent = void;
    size_t operator()(const MemoIdentity& x) const;
    size_t operator()(const MemoView& x) const;
  };
  struct KeyHash {
    size_t operator()(const AssetCacheKey& k) const;
  };
  struct MemoEntry;
  struct CacheEntry {
    AssetCacheKey key;
    CachedAssetValue value;
    int64_t charge = 0;
    std::vector<MemoEntry*> memos;  // memo entries linked to this one
  };
  struct MemoEntry {
    MemoIdentity identity;
    AssetCacheKey key;
    int64_t charge = 0;
    // The cache entry of `key`, once a lookup has found it; unlinked when
    // either entry goes, so a repeat hit skips the search by key.
    bool linked = false;
    std::list<CacheEntry>::iterator settled;
  };
  struct Flight {
    base::Signal done;
    CachedAssetValue value;
    AssetCacheKey key;
    base::Error err;
    bool failed = false;
  };

  // Memo hit and cache hit together (the common case of a document drawn
  // again); false with nothing counted otherwise. Called under `mu_`.
  bool LookupBothLocked(const MemoView& identity, SettledRaster* value);
  base::Result<void> AcquireLoad(const base::Context& ctx);
  void ReleaseLoad();
  // Waits for a flight; true when it ended well, false when it failed (the
  // caller retries), the context's error when that ends first.
  static base::Result<bool> WaitForFlight(const base::Context& ctx, const Flight& flight);
  // The counters a single flight keeps (of the cache or of the memo).
  struct FlightCounters {
    uint64_t* waits;
    uint64_t* misses;
  };
  template <typename Value, typename Flights, typename Key, typename Lookup, typename Compute,
            typename Store>
  base::Result<Value> SingleFlight(const base::Context& ctx, Flights& flights, const Key& key,
                                   Value Flight::*result, FlightCounters counters, Lookup lookup,
                                   Compute compute, Store store);
  void InsertLocked(const AssetCacheKey& key, const CachedAssetValue& value, int64_t charge);
  void InsertMemoLocked(const MemoIdentity& identity, const AssetCacheKey& key, int64_t charge);
  void EvictAssetLocked();
  void EvictMemoLocked();

  const RenderSessionOptions options_;
  base::BoundedQueue<int> load_slots_;  // one token per free slot

  mutable std::mutex mu_;  // guards everything below
  std::list<CacheEntry> lru_;
  std::unordered_map<AssetCacheKey, std::list<CacheEntry>::iterator, KeyHash> entries_;
  std::unordered_map<AssetCacheKey, std::shared_ptr<Flight>, KeyHash> flights_;
  int64_t bytes_ = 0;
  std::list<MemoEntry> memo_lru_;
  std::unordered_map<MemoIdentity, std::list<MemoEntry>::iterator, MemoHash, MemoEqual> memos_;
  std::unordered_map<MemoIdentity, std::shared_ptr<Flight>, MemoHash, MemoEqual> memo_flights_;
  int64_t memo_bytes_ = 0;
  RenderSessionStats stats_;
};

}  // namespace vela::r2avovur
