// The render session's asset cache: memo of document assets to keys,
// single-flight loads under a bounded number of load slots, and LRU
// eviction of cache and memo under one byte budget.
#include "vela/v2azoraduva/r2avovur/session.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {
namespace {

constexpr int64_t kSessionMaxInt64 = std::numeric_limits<int64_t>::max();
// Hashing runs in pieces of this size so cancellation is noticed within one.
constexpr size_t kDigestPiece = 32768;
// Every cache and memo entry is charged this much beyond its bytes, for the
// bookkeeping it carries.
constexpr int64_t kEntryOverhead = 256;
// Defaults for options left at zero or below.
constexpr int64_t kDefaultCacheEntries = 1024;
constexpr int64_t kDefaultCacheBytes = int64_t{512} << 20;
constexpr int64_t kDefaultConcurrentLoads = 4;

// Meant for charges and totals that are not negative. A sum that would overflow stays at the
// maximum and so exceeds any smaller byte limit it is compared with.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > kSessionMaxInt64 - b) return kSessionMaxInt64;
  return a + b;
}

// The limits come out positive, which the constructor depends on: with no load slot AcquireLoad
// could never obtain a token.
RenderSessionOptions CompleteSessionOptions(RenderSessionOptions o) {
  if (o.max_cache_entries <= 0) o.max_cache_entries = kDefaultCacheEntries;
  if (o.max_cache_bytes <= 0) o.max_cache_bytes = kDefaultCacheBytes;
  if (o.max_concurrent_loads <= 0) o.max_concurrent_loads = kDefaultConcurrentLoads;
  return o;
}

// Ties the digest context to a scope, so that the early returns of DigestAssetBytes free it too. A
// copy would free the same context twice, so keep it a plain local.
struct EvpContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~EvpContext() { EVP_MD_CTX_free(ctx); }
};

// The bytes copied in pieces, polling the context before each and after
// the last.
base::Result<fontface::FontData> CopyAssetBytes(const base::Context& ctx,
                                                std::span<const uint8_t> data) {
  // Checked ahead of the allocation, so a cancelled call does not reserve a buffer of the asset's
  // full size.
  if (base::Error err = ctx.Err()) return err;
  auto copy = std::make_shared<std::vector<uint8_t>>(data.size());
  for (size_t at = 0; at < data.size(); at += kDigestPiece) {
    if (base::Error err = ctx.Err()) return err;
    size_t n = std::min(kDigestPiece, data.size() - at);
    std::memcpy(copy->data() + at, data.data() + at, n);
  }
  if (base::Error err = ctx.Err()) return err;
  return fontface::FontData(std::move(copy));
}

}  // namespace

// Feeds SHA-256 piece by piece: 70000 bytes go in as 32768, 32768 and 4464. Empty input skips the
// loop and yields the digest of the empty message.
base::Result<AssetDigest> DigestAssetBytes(const base::Context& ctx,
                                           std::span<const uint8_t> data) {
  EvpContext evp;
  if (evp.ctx == nullptr || EVP_DigestInit_ex(evp.ctx, EVP_sha256(), nullptr) != 1) {
    return base::Error::New("r2avovur: internal SHA-256 setup failed");
  }
  for (size_t at = 0; at < data.size(); at += kDigestPiece) {
    if (base::Error err = ctx.Err()) return err;
    size_t n = std::min(kDigestPiece, data.size() - at);
    if (EVP_DigestUpdate(evp.ctx, data.data() + at, n) != 1) {
      return base::Error::New("r2avovur: internal SHA-256 update failed");
    }
  }
  if (base::Error err = ctx.Err()) return err;
  AssetDigest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(evp.ctx, digest.data(), &len) != 1 || len != digest.size()) {
    return base::Error::New("r2avovur: internal SHA-256 final failed");
  }
  return digest;
}

// Documents match when neither handle orders before the other, which compares ownership and not
// the stored pointer. The shape comparison takes in the digest, which is why MemoizedKey clears it
// in identities.
bool RenderSession::MemoEqual::operator()(const MemoIdentity& x, const MemoIdentity& y) const {
  return !x.document.owner_before(y.document) && !y.document.owner_before(x.document) &&
         x.data == y.data && x.data_length == y.data_length && x.asset_id == y.asset_id &&
         x.shape == y.shape;
}

// Compares a stored identity with a borrowed view, so a lookup need not build an identity first.
// It must accept the same pairs as the overload above; the digest is left out because stored
// identities carry a cleared one.
bool RenderSession::MemoEqual::operator()(const MemoIdentity& x, const MemoView& y) const {
  return x.data == y.data && x.data_length == y.data_length &&
         !x.document.owner_before(*y.document) && !y.document->owner_before(x.document) &&
         x.asset_id == y.asset_id && x.shape.kind == y.kind && x.shape.mime_type == y.mime_type &&
         x.shape.font_face_index == y.font_face_index && x.shape.pixel_width == y.pixel_width &&
         x.shape.pixel_height == y.pixel_height && x.shape.decoded_bytes == y.decoded_bytes;
}

namespace {

// The buffer's address and length tell the identities of live documents
// apart (each asset owns its buffer); equal identities share both. Empty
// buffers may all have no address, so those hash their asset ID.
size_t MemoIdentityHash(const uint8_t* data, int64_t length, std::string_view asset_id) {
  if (data == nullptr) return std::hash<std::string_view>()(asset_id);
  uint64_t h = (reinterpret_cast<uintptr_t>(data) ^ (static_cast<uint64_t>(length) << 32)) *
               0x9E3779B97F4A7C15ull;
  // Folds the high bits into the low ones, as buffer addresses tend to agree in their lowest bits
  // and a bucket may be chosen by those.
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

size_t RenderSession::MemoHash::operator()(const MemoIdentity& x) const {
  return MemoIdentityHash(x.data, x.data_length, x.asset_id);
}

// Goes through the same function as the overload for identities, because a view has to hash like
// the identity it stands for or the lookup would miss it.
size_t RenderSession::MemoHash::operator()(const MemoView& x) const {
  return MemoIdentityHash(x.data, x.data_length, x.asset_id);
}

// Keys that differ just in MIME type or pixel size hash alike and are told apart by equality. The
// face index is shifted so that it does not overlap the low byte that holds a small kind.
size_t RenderSession::KeyHash::operator()(const AssetCacheKey& k) const {
  uint64_t head;
  std::memcpy(&head, k.digest.data(), sizeof head);  // a uniform hash already
  return static_cast<size_t>(head ^ static_cast<uint64_t>(k.kind) ^
                             (static_cast<uint64_t>(k.font_face_index) << 8));
}

// The view borrows the document handle and the asset's bytes, so it may be used only while both
// are alive.
RenderSession::MemoView RenderSession::RasterView(
    const std::shared_ptr<const velaodara::Document>& doc, std::string_view id,
    const velaodara::RasterAsset& asset) {
  return MemoView{&doc,
                  id,
                  CachedAssetKind::kRaster,
                  asset.mime_type,
                  0,
                  asset.pixel_width,
                  asset.pixel_height,
                  asset.decoded_bytes,
                  asset.data.data(),
                  static_cast<int64_t>(asset.data.size())};
}

// Goes from a document's asset to its decoded image without hashing any bytes. The caller must
// hold mu_. On a miss value is left untouched and no counter moves.
bool RenderSession::LookupBothLocked(const MemoView& identity, SettledRaster* value) {
  auto memo = memos_.find(identity);
  if (memo == memos_.end()) return false;
  MemoEntry& m = *memo->second;
  // The first hit finds the cache entry by key and links the two in both directions, so later hits
  // skip the second search and eviction on either side can undo the link.
  if (!m.linked) {
    auto entry = entries_.find(m.key);
    // The memo can outlive its cache entry. That is a miss here, yet the memo still spares the
    // hashing when the asset is loaded again.
    if (entry == entries_.end()) return false;
    m.settled = entry->second;
    m.settled->memos.push_back(&m);
    m.linked = true;
  }
  // Memo and entry move to the front together. Splicing keeps list iterators valid, so those
  // stored in the maps and in the link still hold.
  memo_lru_.splice(memo_lru_.begin(), memo_lru_, memo->second);
  lru_.splice(lru_.begin(), lru_, m.settled);
  stats_.memo_hits++;
  stats_.hits++;
  value->raster = m.settled->value.raster;
  value->decoded_bytes = m.settled->value.decoded_bytes;
  return true;
}

// Returns one slot per asset in the iteration order of doc->assets, so results are matched by
// position; fonts and misses leave their slot empty. A single lock covers the whole batch.
std::vector<SettledRaster> RenderSession::SettledRasters(
    const std::shared_ptr<const velaodara::Document>& doc) {
  std::vector<SettledRaster> settled(doc->assets.size());
  auto slot = settled.begin();
  std::lock_guard lock(mu_);
  for (const auto& [id, asset] : doc->assets) {
    if (const auto* raster = std::get_if<velaodara::RasterAsset>(&asset)) {
      (void)LookupBothLocked(RasterView(doc, id, *raster), &*slot);
    }
    // Advances for assets of any kind, or later rasters would land in the wrong slots.
    ++slot;
  }
  return settled;
}

RenderSession::RenderSession(RenderSessionOptions options)
    : options_(CompleteSessionOptions(options)),
      load_slots_(static_cast<size_t>(options_.max_concurrent_loads)) {
  // Each token in the queue permits one load, so the default options allow four at a time.
  for (int64_t i = 0; i < options_.max_concurrent_loads; i++) (void)load_slots_.TryPush(0);
}

// Waits for a token, so it must be called without mu_, which it takes itself afterwards. When the
// wait ends through cancellation, the context's error is preferred to the queue's.
base::Result<void> RenderSession::AcquireLoad(const base::Context& ctx) {
  base::Result<int> token = load_slots_.Pop(ctx);
  if (!token.ok()) {
    if (base::Error err = ctx.Err()) return err;
    return token.error();
  }
  std::lock_guard lock(mu_);
  stats_.active_loads++;
  return base::Ok();
}

// The count drops before the token goes back, and AcquireLoad raises it after taking one, so
// active_loads does not exceed the number of slots.
void RenderSession::ReleaseLoad() {
  {
    std::lock_guard lock(mu_);
    stats_.active_loads--;
  }
  (void)load_slots_.TryPush(0);
}

// True means the flight's result can be read, false that the flight failed and the caller should
// start over. An error is the waiter's own cancellation or a failed wait, not the flight's error.
base::Result<bool> RenderSession::WaitForFlight(const base::Context& ctx, const Flight& flight) {
  base::WaitResult r = base::WaitAny(ctx, base::kNoDeadline, {flight.done});
  if (r.reason != base::WaitReason::kSignal) {
    if (base::Error err = ctx.Err()) return err;
  }
  // Checked even after the signal, so a cancelled waiter gets its error although a result is
  // ready.
  if (base::Error err = ctx.Err()) return err;
  // The result was written before the signal was raised.
  return !flight.failed;
}

// A value found by `lookup`, or computed by `compute` at most once at a time
// for one key: a caller that finds a flight for the key waits for it, and
// one that finds neither takes a load slot and starts a flight of its own,
// whose value `store` keeps. `lookup` and `store` run under the lock; a
// failed flight makes its waiters start over.
template <typename Value, typename Flights, typename Key, typename Lookup, typename Compute,
          typename Store>
base::Result<Value> RenderSession::SingleFlight(const base::Context& ctx, Flights& flights,
                                                const Key& key, Value Flight::*result,
                                                FlightCounters counters, Lookup lookup,
                                                Compute compute, Store store) {
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    std::shared_ptr<Flight> flight;
    bool have_slot = false;
    // The first pass looks without a slot and, finding nothing, waits for one outside the lock.
    // Another caller may have stored the value or started a flight meanwhile, so the second pass
    // looks again before it starts its own.
    for (int attempt = 0; attempt < 2; attempt++) {
      std::unique_lock lock(mu_);
      if (std::optional<Value> found = lookup()) {
        lock.unlock();
        // Comes after the unlock because ReleaseLoad takes mu_ itself.
        if (have_slot) ReleaseLoad();
        return *std::move(found);
      }
      if (auto it = flights.find(key); it != flights.end()) {
        (*counters.waits)++;
        // Holds its own reference, since the flight is erased from the map before its waiters
        // wake.
        std::shared_ptr<Flight> waiting = it->second;
        lock.unlock();
        // Given back before the wait, so a waiting caller does not occupy a slot that another load
        // could use.
        if (have_slot) ReleaseLoad();
        have_slot = false;
        bool ok = TRY(WaitForFlight(ctx, *waiting));
        if (ok) return (*waiting).*result;
        break;  // the flight failed: start over
      }
      // Lookup, search and registration happen under one lock, so two flights for the same key
      // cannot start.
      if (have_slot) {
        flight = std::make_shared<Flight>();
        flights[key] = flight;
        (*counters.misses)++;
        break;
      }
      lock.unlock();
      TRY(AcquireLoad(ctx));
      have_slot = true;
    }
    // No flight of its own means that the awaited one failed. The caller tries again under its own
    // context, because the failure may have been just the other caller's cancellation.
    if (!flight) continue;

    // Runs without the lock, so cache hits and loads of other keys go on meanwhile.
    base::Result<Value> value = compute();
    {
      std::lock_guard lock(mu_);
      // A value that arrives after the context has ended counts as a failure and is not stored.
      base::Error err = value.ok() ? ctx.Err() : value.error();
      // Removing the flight and storing the value share one lock, so no caller can slip between
      // them and load a value that has just been stored.
      flights.erase(key);
      if (!err) {
        (*flight).*result = *value;
        store(*value);
      } else {
        flight->failed = true;
        flight->err = err;
      }
      // Signals last: waiters read the result and the failed flag without the lock and rely on
      // both being written.
      flight->done.Close();
    }
    ReleaseLoad();
    if (flight->failed) return flight->err;
    // Read from the flight and not from the cache, because store may have declined to keep the
    // value.
    return (*flight).*result;
  }
}

// Builds the cache key from the shape and the digest of the bytes, and remembers it for this
// document's asset, so the bytes are not hashed again while the memo lasts.
base::Result<AssetCacheKey> RenderSession::MemoizedKey(const base::Context& ctx,
                                                       const MemoRequest& request) {
  MemoIdentity identity{request.doc, request.asset_id, request.shape, request.data.data(),
                        static_cast<int64_t>(request.data.size())};
  // The digest is not known at lookup time, so it must not take part in the identity.
  identity.shape.digest = {};
  auto lookup = [&]() -> std::optional<AssetCacheKey> {
    auto it = memos_.find(identity);
    if (it == memos_.end()) return std::nullopt;
    memo_lru_.splice(memo_lru_.begin(), memo_lru_, it->second);
    stats_.memo_hits++;
    return it->second->key;
  };
  auto compute = [&]() -> base::Result<AssetCacheKey> {
    AssetCacheKey key = request.shape;
    key.digest =
        request.known_digest ? *request.known_digest : TRY(DigestAssetBytes(ctx, request.data));
    return key;
  };
  auto store = [&](const AssetCacheKey& key) {
    // Counts real hashing only; a digest supplied with the request costs none.
    if (!request.known_digest) stats_.hashes++;
    // The charge includes the length of the data as well as the strings: an ID of 5, a MIME type
    // of 9 and 1000 bytes of data come to 1270 with the overhead.
    int64_t charge = SaturatingAdd(SaturatingAdd(static_cast<int64_t>(identity.asset_id.size()),
                                                 static_cast<int64_t>(key.mime_type.size())),
                                   SaturatingAdd(identity.data_length, kEntryOverhead));
    InsertMemoLocked(identity, key, charge);
  };
  return SingleFlight(ctx, memo_flights_, identity, &Flight::key,
                      FlightCounters{&stats_.memo_waits, &stats_.memo_misses}, lookup, compute,
                      store);
}

// The caller fixes the charge before loading, and the loader runs only if the value is neither
// cached nor already in flight.
base::Result<CachedAssetValue> RenderSession::GetOrLoad(const base::Context& ctx,
                                                        const AssetCacheKey& key, int64_t charge,
                                                        const Loader& loader) {
  auto lookup = [&]() -> std::optional<CachedAssetValue> {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, it->second);
    stats_.hits++;
    return it->second->value;
  };
  auto store = [&](const CachedAssetValue& value) { InsertLocked(key, value, charge); };
  return SingleFlight(
      ctx, flights_, key, &Flight::value, FlightCounters{&stats_.waits, &stats_.misses}, lookup,
      [&] { return loader(ctx); }, store);
}

void RenderSession::InsertLocked(const AssetCacheKey& key, const CachedAssetValue& value,
                                 int64_t charge) {
  // A value larger than the whole limit is not kept, and nothing is evicted for it; the callers of
  // its flight still receive it.
  if (charge > options_.max_cache_bytes) {
    stats_.skipped_oversize++;
    return;
  }
  while (static_cast<int64_t>(entries_.size()) >= options_.max_cache_entries) EvictAssetLocked();
  // Memos go first and assets only when no memo is left. With a limit of 1000, 600 bytes of
  // assets, 300 of memos and a charge of 250, just 100 are free, so evicting 150 or more of memos
  // is enough and no asset goes.
  while (options_.max_cache_bytes - bytes_ - memo_bytes_ < charge) {
    if (!memo_lru_.empty()) {
      EvictMemoLocked();
    } else if (!lru_.empty()) {
      EvictAssetLocked();
    } else {
      break;
    }
  }
  // The key cannot be present yet: values are stored only by a flight, which starts after a lookup
  // has missed.
  lru_.push_front(CacheEntry{key, value, charge});
  entries_[lru_.front().key] = lru_.begin();
  bytes_ += charge;
}

// A memo never pushes out an asset. With a limit of 1000, 900 bytes of assets and a charge of 200,
// the memos are evicted in vain and the new one is skipped.
void RenderSession::InsertMemoLocked(const MemoIdentity& identity, const AssetCacheKey& key,
                                     int64_t charge) {
  if (charge > options_.max_cache_bytes) {
    stats_.memo_skipped++;
    return;
  }
  while (static_cast<int64_t>(memos_.size()) >= options_.max_cache_entries) EvictMemoLocked();
  while (options_.max_cache_bytes - bytes_ - memo_bytes_ < charge) {
    if (memo_lru_.empty()) {
      stats_.memo_skipped++;
      return;
    }
    EvictMemoLocked();
  }
  memo_lru_.push_front(MemoEntry{identity, key, charge});
  memos_[memo_lru_.front().identity] = memo_lru_.begin();
  memo_bytes_ += charge;
}

// Drops the least recently used asset. Its memos stay, because their keys remain right for a later
// load.
void RenderSession::EvictAssetLocked() {
  if (lru_.empty()) return;
  auto last = std::prev(lru_.end());
  // Unlinked before the entry goes, or these memos would keep an iterator to an erased element.
  for (MemoEntry* memo : last->memos) memo->linked = false;
  // The map goes first because the key it is erased by lives in the list element.
  entries_.erase(last->key);
  bytes_ -= last->charge;
  lru_.erase(last);
  stats_.evictions++;
}

void RenderSession::EvictMemoLocked() {
  if (memo_lru_.empty()) return;
  auto last = std::prev(memo_lru_.end());
  // Takes the memo out of its entry's list, which would otherwise point at a destroyed memo. The
  // search finds it because LookupBothLocked sets the flag and the pointer together.
  if (last->linked) {
    std::vector<MemoEntry*>& linked = last->settled->memos;
    linked.erase(std::find(linked.begin(), linked.end(), &*last));
  }
  memos_.erase(last->identity);
  memo_bytes_ -= last->charge;
  memo_lru_.erase(last);
  stats_.memo_evictions++;
}

// Copies the counters and derives the sizes under one lock, so the figures belong to the same
// moment.
RenderSessionStats RenderSession::Stats() const {
  std::lock_guard lock(mu_);
  RenderSessionStats s = stats_;
  s.entries = static_cast<int64_t>(entries_.size());
  s.bytes = bytes_;
  s.memo_entries = static_cast<int64_t>(memos_.size());
  s.memo_bytes = memo_bytes_;
  s.retained_bytes = SaturatingAdd(bytes_, memo_bytes_);
  return s;
}

// Tries the cheapest source first: the caller's settled value, the linked memo, the cache by
// digest key, and at last validation and decoding. Each path checks the decoded size against
// remaining, so a cached image still counts towards the caller's budget. A settled value is moved
// from and cannot be used again.
base::Result<std::pair<std::shared_ptr<const PreparedRasterAsset>, int64_t>> RenderSession::Raster(
    const base::Context& ctx, const std::shared_ptr<const velaodara::Document>& doc,
    const velaodara::AssetID& id, int64_t remaining, const velaodara::RasterAsset& asset,
    SettledRaster* settled) {
  if (base::Error err = ctx.Err()) return err;
  SettledRaster hit;
  if (settled != nullptr && settled->raster) {
    hit = std::move(*settled);
  } else {
    std::lock_guard lock(mu_);
    (void)LookupBothLocked(RasterView(doc, id, asset), &hit);
  }
  if (hit.raster) {
    TRY(ValidateDecodedAssetBudget(id, hit.decoded_bytes, remaining));
    return std::pair(std::move(hit.raster), hit.decoded_bytes);
  }
  AssetCacheKey shape;
  shape.kind = CachedAssetKind::kRaster;
  shape.mime_type = asset.mime_type;
  shape.pixel_width = asset.pixel_width;
  shape.pixel_height = asset.pixel_height;
  shape.decoded_bytes = asset.decoded_bytes;
  MemoRequest request{doc, id, std::move(shape), asset.data};
  AssetCacheKey key = TRY(MemoizedKey(ctx, request));
  {
    // Finds images that another document with the same bytes and shape has loaded; such a hit
    // needs neither validation nor decoding. The value is copied before the unlock because the
    // entry may be evicted afterwards.
    std::unique_lock lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      stats_.hits++;
      CachedAssetValue value = it->second->value;
      lock.unlock();
      TRY(ValidateDecodedAssetBudget(id, value.decoded_bytes, remaining));
      return std::pair(value.raster, value.decoded_bytes);
    }
  }
  // Not a structured binding: clang cannot capture one in the loader.
  std::pair<std::string, int64_t> validated = TRY(ValidateRasterAsset(ctx, id, remaining, asset));
  const std::string& format = validated.first;
  const int64_t footprint = validated.second;
  // Charged by the validated footprint and not by the encoded size: a MIME type of 9 bytes and a
  // footprint of 4000000 come to 4000265.
  int64_t charge = SaturatingAdd(static_cast<int64_t>(asset.mime_type.size()),
                                 SaturatingAdd(footprint, kEntryOverhead));
  CachedAssetValue value = TRY(
      GetOrLoad(ctx, key, charge, [&](const base::Context& c) -> base::Result<CachedAssetValue> {
        std::shared_ptr<const PreparedRasterAsset> raster =
            TRY(DecodeRasterAsset(c, id, format, asset));
        return CachedAssetValue{std::move(raster), footprint};
      }));
  // The value may come from another caller's flight, so its size is checked against this caller's
  // budget.
  TRY(ValidateDecodedAssetBudget(id, value.decoded_bytes, remaining));
  return std::pair(value.raster, value.decoded_bytes);
}

// Finds or loads a font through the same two caches as rasters. An entry holds either a bundled
// source or a parsed face, and a prepared font is made from it for each call.
base::Result<std::shared_ptr<PreparedFont>> RenderSession::Font(
    const base::Context& ctx, const std::shared_ptr<const velaodara::Document>& doc,
    const velaodara::AssetID& id, const std::string& mime_type, std::span<const uint8_t> data,
    uint16_t face_index) {
  MemoRequest request{doc, id, {}, data, std::nullopt};
  request.shape.kind = CachedAssetKind::kFont;
  request.shape.mime_type = mime_type;
  request.shape.font_face_index = face_index;
  // Bytes that belong to a registered bundled font bring their digest along, so hashing is
  // skipped; the emoji font is asked for only if the first search finds nothing.
  request.known_digest = fontface::RegisteredBundledFaceBackingDigest(data);
  if (!request.known_digest) {
    request.known_digest = fontface::RegisteredBundledNotoColorEmojiBackingDigest(data);
  }
  AssetCacheKey key = TRY(MemoizedKey(ctx, request));
  int64_t charge = SaturatingAdd(static_cast<int64_t>(mime_type.size()),
                                 SaturatingAdd(static_cast<int64_t>(data.size()), kEntryOverhead));
  CachedAssetValue value = TRY(
      GetOrLoad(ctx, key, charge, [&](const base::Context& c) -> base::Result<CachedAssetValue> {
        if (base::Error err = c.Err()) return err;
        // Bundled faces are tried before parsing. A lookup that reports an error ends the load,
        // while one that finds nothing passes on to the next step.
        fontface::BundledLookup bundled =
            fontface::RegisteredBundledFaceDigest(data, face_index, key.digest);
        if (bundled.error) return bundled.error;
        if (bundled.source) return CachedAssetValue{.font_source = bundled.source};
        fontface::BundledLookup emoji = fontface::RegisteredBundledNotoColorEmoji(data, face_index);
        if (emoji.error) return emoji.error;
        if (emoji.source) return CachedAssetValue{.font_source = emoji.source};
        // data is a span that owns nothing, and the cache entry can outlive its document, so the
        // face is parsed from a copy.
        fontface::FontData copy = TRY(CopyAssetBytes(c, data));
        auto face = std::make_shared<fontface::ParsedFace>(
            TRY(fontface::ParseFace(copy, static_cast<int>(face_index))));
        return CachedAssetValue{.font_face = std::move(face)};
      }));
  if (value.font_source != nullptr) return NewPreparedBundledFont(value.font_source);
  if (!value.font_face) return base::Error::New("r2avovur: internal font cache entry is empty");
  return NewPreparedClonedFont(*value.font_face);
}

}  // namespace vela::r2avovur
