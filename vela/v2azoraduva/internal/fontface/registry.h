#pragma once
// The process-wide registry of built-in font files: registered by SHA-256
// digest and length, authenticated and parsed lazily exactly once, and
// reached through read-only `BundledFaceSource` handles.
//
//   TRY(fontface::RegisterBundledFace(bytes, digest));          // start-up, shared bytes
//   auto found = TRY(fontface::RegisteredBundledFace(bytes, 0));
//   if (found.source) { ParsedFace mine = TRY(found.source->CloneReadOnly()); }
//
// Lock order: the registry's reader/writer lock, then an entry's lock. `load`
// takes only the entry lock (read, then write with a re-check).
#include <cstdint>
#include <optional>
#include <span>

#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/face.h"

namespace vela::fontface {

inline constexpr int kMaxBundledFiles = 16;  // the built-in families need ten

// A read-only handle to a registry-owned face; never hands it out for
// mutation.
class BundledFaceSource {
 public:
  explicit BundledFaceSource(const ParsedFace* face) : face_(face) {}

  base::Result<std::shared_ptr<OutlineFace>> Outline() const;
  base::Result<bool> IsBundledNotoColorEmoji() const;
  base::Result<ParsedFace::ColorLayers> COLR0GlyphLayers(uint32_t glyph) const;
  base::Result<std::shared_ptr<const COLRv1Plan>> CompileBundledNotoColorEmojiCOLRv1Plan(
      uint32_t glyph) const;
  base::Result<ParsedFace::RenderBounds> GlyphRenderBounds(uint32_t glyph, int32_t size) const;
  base::Result<std::string> GlyphDataKind(uint32_t glyph) const;
  base::Result<ParsedFace> CloneReadOnly() const;
  base::Result<void> CloneReadOnlyInto(ParsedFace* destination) const;
  base::Result<bool> SupportsRenderableRune(char32_t rune) const;
  // The registry-owned face after the provenance check.
  base::Result<const ParsedFace*> Parsed() const;

 private:
  const ParsedFace* face_;
};

// The answer of a lookup by bytes. `matched` is set when the bytes belong
// to a registered entry (even when loading it failed); no source and no
// match mean "not a registered font".
struct BundledLookup {
  const BundledFaceSource* source = nullptr;  // owned by the registry, lives forever
  bool matched = false;
  base::Error error;
};

// Registers the file `bytes` under its digest. The array itself becomes the
// entry's bytes at its first load if it authenticates then, so lookups with
// that very array are answered by address, without comparing content: its
// bytes must never change (no owner may write them) for the process's life.
base::Result<void> RegisterBundledFace(FontData bytes, const Digest& digest);
BundledLookup RegisteredBundledFace(std::span<const uint8_t> bytes, uint16_t face_index);
BundledLookup RegisteredBundledFaceDigest(std::span<const uint8_t> bytes, uint16_t face_index,
                                          const Digest& digest);
// The digest of the entry whose loaded bytes are this very array (same
// start and length; content is not compared).
std::optional<Digest> RegisteredBundledFaceBackingDigest(std::span<const uint8_t> bytes);

// Tests only: runs the scope against a private, empty registry and puts
// the process registry back afterwards. The private registry and every
// handle it gave out end with the scope.
class ScopedBundledRegistryForTesting {
 public:
  ScopedBundledRegistryForTesting();
  ~ScopedBundledRegistryForTesting();
  ScopedBundledRegistryForTesting(const ScopedBundledRegistryForTesting&) = delete;
  ScopedBundledRegistryForTesting& operator=(const ScopedBundledRegistryForTesting&) = delete;

 private:
  void* saved_;
};

}  // namespace vela::fontface
