/*
 * Keeps a process-wide table of bundled font files and hands out stable handles to their parsed
 * faces. Registration stores only the bytes, their length and the claimed digest; hashing and
 * parsing wait for the first lookup that matches the entry. A lookup finds an entry by content or
 * by a digest the caller supplies, loads it once, then picks the handle for a face index. Handle
 * methods check the face's provenance before forwarding to it. The registry lock covers the
 * indexes, while each entry's own lock covers its load state.
 */
#include "vela/v2azoraduva/internal/fontface/registry.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <shared_mutex>

#include "base/format/format.h"
#include "vela/v2azoraduva/internal/fontface/face_internal.h"

namespace vela::fontface {
namespace {

// One registered font file. size, digest and registered never change after
// registration; the rest is guarded by mu.
struct BundledFaceEntry {
  size_t size = 0;
  Digest digest{};
  FontData registered;  // the registrant's array, held from registration for the process
  mutable std::shared_mutex mu;
  FontData data;  // empty until the first successful load
  // Faces and handles live as long as the process; deques keep addresses.
  std::deque<ParsedFace> faces;
  std::deque<BundledFaceSource> sources;
  base::Error err;  // sticky parse error of the first load

  // A sticky parse error counts as loaded, so a font that failed to parse is not parsed again.
  bool Loaded() const { return !sources.empty() || err; }
  // False until a load has set data. The address test comes first to spare a full comparison; with
  // compare_content false, an equal copy at another address does not match.
  bool SameBytes(std::span<const uint8_t> bytes, bool compare_content) const {
    if (!data || data->size() != bytes.size()) return false;
    if (data->data() == bytes.data()) return true;
    return compare_content && std::memcmp(data->data(), bytes.data(), bytes.size()) == 0;
  }
  base::Error Load(std::span<const uint8_t> bytes);
};

struct Registry {
  // Lock order: mu, then an entry's mu.
  std::shared_mutex mu;
  // Both maps borrow pointers owned by entries. A size can have several files, so its bucket is a
  // list.
  std::map<Digest, BundledFaceEntry*> by_digest;             // guarded by mu
  std::map<size_t, std::vector<BundledFaceEntry*>> by_size;  // guarded by mu
  std::vector<std::unique_ptr<BundledFaceEntry>> entries;    // guarded by mu; never shrinks
};

// Never destroyed: handles outlive exit. Replaced only by the test hook.
std::atomic<Registry*>& CurrentRegistry() {
  static std::atomic<Registry*> registry{new Registry()};
  return registry;
}

Registry& TheRegistry() { return *CurrentRegistry().load(std::memory_order_acquire); }

// Hashing runs without the exclusive lock, and the state is checked again once that lock is held,
// so threads racing on the first load parse the file once. The others wait, then return the stored
// outcome.
base::Error BundledFaceEntry::Load(std::span<const uint8_t> bytes) {
  {
    std::shared_lock lock(mu);
    if (Loaded()) return err;
  }
  // The registrant's array when these bytes are it or equal to it, so that
  // callers holding that array are known by address from now on; else a
  // copy of their own.
  const bool registered_bytes = registered && registered->size() == bytes.size() &&
                                (registered->data() == bytes.data() ||
                                 std::memcmp(registered->data(), bytes.data(), bytes.size()) == 0);
  FontData kept = registered_bytes
                      ? registered
                      : std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  // A mismatch is not stored in err, so wrong bytes fail only their own call and a later call with
  // the right bytes can still load the entry.
  if (kept->size() != size || Sha256(*kept) != digest) {
    return base::Error::New("bundled font resource is not authenticated");
  }
  std::unique_lock lock(mu);
  if (Loaded()) return err;
  auto collection = ParseFaceCollectionWithLimitUsingParserAndDigest(kept, kMaxFacesPerFile,
                                                                     HarfBuzzShapingParser, digest);
  if (!collection.ok()) {
    err = collection.error();
    return err;
  }
  // Faces collect in a local deque, so a failure at any index leaves the entry with an error and
  // no partial set of faces.
  std::deque<ParsedFace> parsed;
  for (int i = 0; i < collection->NumFaces(); ++i) {
    auto face = collection->Face(i);
    if (!face.ok()) {
      err = face.error();
      return err;
    }
    // Set only after the digest check above, and before other threads can see the face.
    FaceAccess::Source(*face).bundled_outline = true;
    parsed.push_back(std::move(*face));
  }
  faces = std::move(parsed);
  // Handles point into the member deque, so they are built after the move, from the faces' final
  // addresses.
  for (const ParsedFace& face : faces) sources.emplace_back(&face);
  data = std::move(kept);
  return {};
}

// Tries loaded entries of the same length first, which avoids hashing. Otherwise it hashes with no
// lock held and looks the digest up, which also finds entries that have not been loaded yet.
BundledFaceEntry* EntryByBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  Registry& r = TheRegistry();
  {
    std::shared_lock lock(r.mu);
    auto bucket = r.by_size.find(bytes.size());
    if (bucket == r.by_size.end()) return nullptr;
    for (BundledFaceEntry* entry : bucket->second) {
      std::shared_lock entry_lock(entry->mu);
      if (entry->SameBytes(bytes, true)) return entry;
    }
  }
  Digest digest = Sha256(bytes);
  std::shared_lock lock(r.mu);
  auto found = r.by_digest.find(digest);
  if (found == r.by_digest.end() || found->second->size != bytes.size()) return nullptr;
  BundledFaceEntry* entry = found->second;
  std::shared_lock entry_lock(entry->mu);
  // No loaded bytes to compare with yet; Load will check these against the digest.
  if (!entry->data) return entry;
  return entry->SameBytes(bytes, true) ? entry : nullptr;
}

// Nothing is hashed here and only the length is compared, so the digest must be that of these
// bytes.
BundledFaceEntry* EntryByDigest(std::span<const uint8_t> bytes, const Digest& digest) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto found = r.by_digest.find(digest);
  if (found == r.by_digest.end() || found->second->size != bytes.size()) return nullptr;
  return found->second;
}

BundledLookup SourceOf(BundledFaceEntry* entry, std::span<const uint8_t> bytes, uint16_t index) {
  if (entry == nullptr) return {};
  // Load takes the entry's lock exclusively, so no lock on this entry may be held here.
  if (base::Error err = entry->Load(bytes)) return {nullptr, true, err};
  std::shared_lock lock(entry->mu);
  // The handle's address stays valid after the lock is released because sources does not change
  // once loaded. With two faces, indexes 0 and 1 succeed and 2 gives the error below.
  if (index < entry->sources.size()) return {&entry->sources[index], true, {}};
  return {nullptr, true,
          base::Error::New(base::Sprintf("load font face %d: collection has %d faces", index,
                                         static_cast<int>(entry->sources.size())))};
}

}  // namespace

base::Result<void> RegisterBundledFace(FontData bytes, const Digest& digest) {
  if (!bytes || bytes->empty() || IsZero(digest)) {
    return base::Error::New("invalid bundled font registration");
  }
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  auto found = r.by_digest.find(digest);
  if (found != r.by_digest.end()) {
    if (found->second->size != bytes->size()) {
      return base::Error::New(base::Sprintf("duplicate bundled font digest has size %d, want %d",
                                            bytes->size(), found->second->size));
    }
    // Registering the same digest and size again succeeds and keeps the first array. This check
    // precedes the limit, so repeats also succeed when the registry is full.
    return base::Ok();
  }
  if (r.entries.size() >= kMaxBundledFiles) {
    return base::Error::New(
        base::Sprintf("bundled font registry exceeds limit %d", kMaxBundledFiles));
  }
  auto entry = std::make_unique<BundledFaceEntry>();
  entry->size = bytes->size();
  entry->digest = digest;
  entry->registered = std::move(bytes);
  r.by_digest[digest] = entry.get();
  r.by_size[entry->size].push_back(entry.get());
  r.entries.push_back(std::move(entry));
  return base::Ok();
}

BundledLookup RegisteredBundledFace(std::span<const uint8_t> bytes, uint16_t face_index) {
  return SourceOf(EntryByBytes(bytes), bytes, face_index);
}

BundledLookup RegisteredBundledFaceDigest(std::span<const uint8_t> bytes, uint16_t face_index,
                                          const Digest& digest) {
  return SourceOf(EntryByDigest(bytes, digest), bytes, face_index);
}

// Matches by address only, without hashing. It finds nothing before the entry's first successful
// load, nor for an equal copy held elsewhere.
std::optional<Digest> RegisteredBundledFaceBackingDigest(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto bucket = r.by_size.find(bytes.size());
  if (bucket == r.by_size.end()) return std::nullopt;
  for (BundledFaceEntry* entry : bucket->second) {
    std::shared_lock entry_lock(entry->mu);
    if (entry->SameBytes(bytes, false)) return entry->digest;
  }
  return std::nullopt;
}

// Scopes must end in reverse order of creation, since each restores the registry it replaced. No
// other thread may be using the private registry when it is deleted.
ScopedBundledRegistryForTesting::ScopedBundledRegistryForTesting()
    : saved_(CurrentRegistry().exchange(new Registry())) {}

ScopedBundledRegistryForTesting::~ScopedBundledRegistryForTesting() {
  // The scope owns its private registry: handles from it end with the scope.
  delete CurrentRegistry().exchange(static_cast<Registry*>(saved_));
}

// ---- BundledFaceSource ----

base::Result<const ParsedFace*> BundledFaceSource::Parsed() const {
  // Checked on every call, because the face's views are public members and the provenance test
  // fails if they were swapped after parsing.
  if (face_ == nullptr || !face_->HasParsedSource()) {
    return base::Error::New("bundled font clone source is unavailable");
  }
  return face_;
}

base::Result<std::shared_ptr<OutlineFace>> BundledFaceSource::Outline() const {
  const ParsedFace* face = TRY(Parsed());
  return face->outline;
}

base::Result<bool> BundledFaceSource::IsBundledNotoColorEmoji() const {
  const ParsedFace* face = TRY(Parsed());
  return face->IsBundledNotoColorEmoji();
}

base::Result<ParsedFace::ColorLayers> BundledFaceSource::COLR0GlyphLayers(uint32_t glyph) const {
  const ParsedFace* face = TRY(Parsed());
  return face->COLR0GlyphLayers(glyph);
}

base::Result<std::shared_ptr<const COLRv1Plan>>
BundledFaceSource::CompileBundledNotoColorEmojiCOLRv1Plan(uint32_t glyph) const {
  const ParsedFace* face = TRY(Parsed());
  return face->CompileBundledNotoColorEmojiCOLRv1Plan(glyph);
}

base::Result<ParsedFace::RenderBounds> BundledFaceSource::GlyphRenderBounds(uint32_t glyph,
                                                                            int32_t size) const {
  const ParsedFace* face = TRY(Parsed());
  return face->GlyphRenderBounds(glyph, size);
}

base::Result<std::string> BundledFaceSource::GlyphDataKind(uint32_t glyph) const {
  const ParsedFace* face = TRY(Parsed());
  return GlyphDataKindName(*face, glyph);
}

base::Result<ParsedFace> BundledFaceSource::CloneReadOnly() const {
  const ParsedFace* face = TRY(Parsed());
  return face->Clone();
}

base::Result<void> BundledFaceSource::CloneReadOnlyInto(ParsedFace* destination) const {
  const ParsedFace* face = TRY(Parsed());
  return face->CloneInto(destination);
}

base::Result<bool> BundledFaceSource::SupportsRenderableRune(char32_t rune) const {
  const ParsedFace* face = TRY(Parsed());
  // Uses the handle variant because this face is shared between threads, while its shaping view
  // allows only one at a time.
  return SupportsRenderableRuneOfHandle(*face, rune);
}

}  // namespace vela::fontface
