#pragma once
// Shaped texts of the built-in fonts, kept for the whole process: a board
// exported again shapes the same headings, numbers and link texts with the
// same faces, and every build after the second shares their glyphs instead
// of shaping them again (the text ruler keeps its built-in glyph tables
// between rulers the same way).
//
//   SharedShaping& shared = SharedShaping::Process();
//   SharedShaping::Found found = shared.Find(key);
//   if (found.text) { run.glyphs = found.text->glyphs; }  // shared, not copied
//   else if (found.seen_before) shared.Store(std::move(shaped));  // shaped.key == key
//   keys[i] = SharedShaping::KeyOf(key_bytes[i]);
//   size_t answered = shared.FindBatch(keys, founds);  // the first keys, at once
//
// A key names the faces by the SHA-256 digest of their font file and their
// face index, so equal keys mean equal bytes, size and text, and equal
// shaping. The fallback pass keeps the texts its faces draw whole the same
// way, and the appendix the sizes its rows measured with the text ruler's
// built-in faces. Only texts seen by an earlier build are kept: a text is first
// remembered by a fingerprint, and its glyphs are stored when it is shaped
// again. Entries are never written once stored, and each lies whole in its
// table slot, so a look-up reads the slot and the key's bytes and hands back
// a copy of what it found (the glyph list by a count).
//
// Threads: any number of builds use the one cache at once. One lock, mu_,
// held only for look-ups and stores. An entry's glyph list is shared with
// the runs of every document that draws the text: a document keeps the
// glyphs after the entry is dropped, and a run that writes its glyphs copies
// them first, so stored glyphs never change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodarabuild {

// One shaped text and the work its shaping charged to the build's budgets.
struct SharedShapedText {
  std::string key;
  velaodara::GlyphList glyphs;
  int64_t coverage_checks = 0;
  int64_t runs = 0;
  int64_t runes = 0;  // code points of the text, for the per-text rune limit
  // The ruler's whole-pixel extent of a measured text (SharedMeasureKey).
  int64_t width = 0, height = 0;
};

// Each of the two generations holds at most this many texts and bytes (keys
// and glyphs); when the current one is full it becomes the previous one and
// the older previous one is dropped. Fingerprints of texts seen once: at
// most this many, all forgotten when full.
inline constexpr size_t kSharedShapingTexts = 8192;
inline constexpr size_t kSharedShapingBytes = size_t{4} << 20;
inline constexpr size_t kSharedShapingFingerprints = 65536;
// The most keys FindBatch answers at once.
inline constexpr size_t kSharedLookupBatch = 32;

class SharedShaping {
 public:
  SharedShaping();
  ~SharedShaping();
  SharedShaping(const SharedShaping&) = delete;
  SharedShaping& operator=(const SharedShaping&) = delete;

  // The process's cache; never destroyed.
  static SharedShaping& Process();

  // A kept text's glyphs (shared with the entry) and charges.
  struct Answer {
    velaodara::GlyphList glyphs;
    int64_t coverage_checks = 0;
    int64_t runs = 0;
    int64_t runes = 0;
    int64_t width = 0, height = 0;
  };
  struct Found {
    std::optional<Answer> text;  // none on a miss
    bool seen_before = false;    // on a miss: the text was met before, Store it
  };
  // The text of `key`, or a miss; a miss remembers the key's fingerprint.
  Found Find(std::string_view key);
  // A key with its fingerprint, made once however often it is asked for.
  struct Key {
    std::string_view bytes;
    uint64_t fingerprint = 0;
  };
  static Key KeyOf(std::string_view bytes);
  // The texts of several keys (at most kSharedLookupBatch), each answered
  // as Find answers it, in order, under one lock: their slots, keys and
  // glyph blocks are asked for together, so their cache misses overlap. It
  // answers keys while they are found in the current generation, which
  // leaves the cache as it was, and stops after the first that is not (a
  // miss, or a text moved on from the previous generation): the caller acts
  // on that answer (a Store) before it asks for the next. Returns how many
  // keys it answered, the first of `found` (at least one, given a key).
  size_t FindBatch(std::span<const Key> keys, std::span<Found> found);
  // Keeps a shaped text under its key (dropped when larger than a
  // generation).
  void Store(SharedShapedText text);

  struct Usage {
    size_t texts = 0;  // both generations
    size_t bytes = 0;
    size_t fingerprints = 0;
  };
  Usage CurrentUsage() const;
  // The number of a face name, given the first time it is asked for;
  // none once kSharedFaceNumbers names have one.
  std::optional<uint16_t> FaceNumber(std::string_view faces);
  // Forgets every text (tests and benchmarks that measure a first build);
  // face names keep their numbers.
  void Clear();

  struct Impl;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Impl> impl_;  // guarded by mu_
};

// Face names (Builder::SharedShapingFaces) given a short number each, for
// the life of the process: a key that starts with the short form of its
// faces keeps most texts within a string's own bytes, so a look-up compares
// keys without reading another line. At most this many names get one;
// keys with others keep the whole name.
inline constexpr size_t kSharedFaceNumbers = 1024;

// The short form of a face name: a mark no long name starts with, then the
// name's number. A name without a number (the table is full, or the name
// is already short or empty) is given back as it is.
std::string ShortSharedFaces(std::string_view faces);

// The key of a text at a size (26.6) shaped with the faces `faces` names,
// written over `key` (whose storage is reused). The faces are written in
// their short form.
void SharedShapingKey(std::string& key, std::string_view faces, int32_t size,
                      std::string_view text);

// The key under which the fallback pass keeps a text every cluster of which
// one of the faces `faces` names draws (no glyphs; `coverage_checks` and
// `runes` are what its scan was charged), the faces in their short form.
// It never equals a shaping key.
void SharedCoverageKey(std::string& key, std::string_view faces, std::string_view text);

// The key under which a text measured by the text ruler (Ruler::Measure of
// the built-in regular body face at `font_size` pixels) keeps its size (no
// glyphs). It never equals a shaping or coverage key.
void SharedMeasureKey(std::string& key, int64_t font_size, std::string_view text);

// The bytes a stored text is charged: its key, its glyphs and a fixed
// overhead for the entry.
size_t SharedShapingEntryBytes(size_t key_bytes, size_t glyphs);

}  // namespace vela::velaodarabuild
