#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <functional>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"

namespace vela::velaodarabuild {
namespace shared_shaping_detail {

uint64_t Fingerprint(std::string_view key) { return std::hash<std::string_view>()(key); }

// Looks face names up by their text.
struct FaceNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>()(name);
  }
};

// Texts by the fingerprint of their key, each whole in its slot; an entry
// answers only the key it holds, so two keys of one fingerprint share a
// slot, never glyphs.
struct Generation {
  boost::unordered_flat_map<uint64_t, SharedShapedText> texts;
  size_t bytes = 0;
};

// Per entry beside its key and glyphs: the map slot with its share of the
// table's free room, and the glyph list's counted block.
constexpr size_t kEntryOverheadBytes = 176;

SharedShaping::Answer AnswerOf(const SharedShapedText& text) {
  return {text.glyphs, text.coverage_checks, text.runs, text.runes, text.width, text.height};
}

// The first byte of a short face name. A long one starts with its face
// count (at most kShapingMemoFaces), coverage keys with 0xff and measure
// keys with 0xfe.
constexpr char kShortFacesMark = '\xfd';
constexpr size_t kShortFacesBytes = 1 + sizeof(uint16_t);

bool IsShortFaces(std::string_view faces) {
  return faces.size() == kShortFacesBytes && faces[0] == kShortFacesMark;
}

// Writes the short form of `faces` over `key`.
void AssignShortFaces(std::string& key, std::string_view faces) {
  if (IsShortFaces(faces)) {
    key.assign(faces);
  } else {
    key.assign(ShortSharedFaces(faces));
  }
}

}  // namespace shared_shaping_detail

using namespace shared_shaping_detail;

struct SharedShaping::Impl {
  Generation current, previous;
  boost::unordered_flat_set<uint64_t> fingerprints;
  // Never forgotten, not even by Clear: keys of entries and of builds
  // running meanwhile keep naming faces by these numbers.
  boost::unordered_flat_map<std::string, uint16_t, FaceNameHash, std::equal_to<>> face_numbers;

  // Adds an entry of `bytes` to the current generation, turning a full one
  // into the previous one first. Returns the generation dropped, for the
  // caller to free once it has let go of the lock.
  Generation Insert(uint64_t fingerprint, SharedShapedText text) {
    const size_t bytes = SharedShapingEntryBytes(text.key.size(), text.glyphs.size());
    Generation dropped;
    if (current.texts.size() >= kSharedShapingTexts ||
        current.bytes + bytes > kSharedShapingBytes) {
      dropped = std::exchange(previous, std::exchange(current, Generation{}));
    }
    if (current.texts.emplace(fingerprint, std::move(text)).second) current.bytes += bytes;
    return dropped;
  }

  // Find of one key, given its slot in the current generation (null when
  // that holds no entry of its fingerprint). Returns whether the answer is
  // a hit in the current generation, the one look-up that changes nothing;
  // a generation dropped on the way is left in `dropped`.
  bool LookUp(uint64_t fingerprint, std::string_view key, const SharedShapedText* in_current,
              Found& found, Generation& dropped) {
    if (in_current != nullptr) {
      if (in_current->key != key) {
        found = {};
        return false;
      }
      found = {AnswerOf(*in_current), false};
      return true;
    }
    if (auto it = previous.texts.find(fingerprint); it != previous.texts.end()) {
      if (it->second.key != key) {
        found = {};
        return false;
      }
      // Still in use: a copy moves on to the current generation (the insert
      // may drop the previous one).
      SharedShapedText text = it->second;
      found = {AnswerOf(text), false};
      dropped = Insert(fingerprint, std::move(text));
      return false;
    }
    // One probe: a new fingerprint that overfills the set starts it afresh.
    if (!fingerprints.insert(fingerprint).second) {
      found = {std::nullopt, true};
    } else {
      found = {};
      if (fingerprints.size() > kSharedShapingFingerprints) {
        fingerprints.clear();
        fingerprints.insert(fingerprint);
      }
    }
    return false;
  }
};

std::string ShortSharedFaces(std::string_view faces) {
  if (faces.empty() || IsShortFaces(faces)) return std::string(faces);
  std::optional<uint16_t> number = SharedShaping::Process().FaceNumber(faces);
  if (!number) return std::string(faces);
  std::string out(1, kShortFacesMark);
  out.append(reinterpret_cast<const char*>(&*number), sizeof *number);
  return out;
}

void SharedShapingKey(std::string& key, std::string_view faces, int32_t size,
                      std::string_view text) {
  AssignShortFaces(key, faces);
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(text);
}

void SharedCoverageKey(std::string& key, std::string_view faces, std::string_view text) {
  // Shaping keys start with their face count, at most kShapingMemoFaces.
  AssignShortFaces(key, faces);
  key.insert(key.begin(), '\xff');
  key.append(text);
}

void SharedMeasureKey(std::string& key, int64_t font_size, std::string_view text) {
  key.assign(1, '\xfe');
  key.append(reinterpret_cast<const char*>(&font_size), sizeof font_size);
  key.append(text);
}

size_t SharedShapingEntryBytes(size_t key_bytes, size_t glyphs) {
  return key_bytes + glyphs * sizeof(velaodara::Glyph) + kEntryOverheadBytes;
}

SharedShaping::SharedShaping() : impl_(std::make_unique<Impl>()) {}
SharedShaping::~SharedShaping() = default;

SharedShaping& SharedShaping::Process() {
  // Never destroyed: a build still running at exit may use it.
  static SharedShaping* shared = new SharedShaping();
  return *shared;
}

SharedShaping::Key SharedShaping::KeyOf(std::string_view bytes) {
  return {bytes, Fingerprint(bytes)};
}

SharedShaping::Found SharedShaping::Find(std::string_view key) {
  const Key keys[] = {KeyOf(key)};
  Found found;
  FindBatch(keys, {&found, 1});
  return found;
}

size_t SharedShaping::FindBatch(std::span<const Key> keys, std::span<Found> found) {
  const size_t count = std::min({keys.size(), found.size(), kSharedLookupBatch});
  std::array<const SharedShapedText*, kSharedLookupBatch> slots;
  Generation dropped;  // freed after the lock is let go
  std::lock_guard lock(mu_);
  Impl& c = *impl_;
  // The slots first, up to the first key the current generation lacks:
  // each find asks for its slot's line as it reads the fingerprint there,
  // and the finds wait for their lines together. Then the rest of each
  // entry, its key's bytes and its glyph block, all asked for before any is
  // read.
  size_t slotted = 0;
  while (slotted < count) {
    auto it = c.current.texts.find(keys[slotted].fingerprint);
    const SharedShapedText* slot = it == c.current.texts.end() ? nullptr : &it->second;
    slots[slotted++] = slot;
    if (slot == nullptr) break;
    // Every line of the entry: from where its slot starts, none is more
    // than 40 bytes from the next asked for.
    const char* entry = reinterpret_cast<const char*>(slot);
    __builtin_prefetch(entry + sizeof(SharedShapedText) / 2);
    __builtin_prefetch(entry + sizeof(SharedShapedText) - 1);
  }
  for (size_t i = 0; i < slotted && slots[i] != nullptr; ++i) {
    __builtin_prefetch(slots[i]->key.data());
    slots[i]->glyphs.Prefetch();
  }
  for (size_t i = 0; i < slotted; ++i) {
    const Key& key = keys[i];
    if (!c.LookUp(key.fingerprint, key.bytes, slots[i], found[i], dropped)) return i + 1;
  }
  return slotted;
}

void SharedShaping::Store(SharedShapedText text) {
  if (SharedShapingEntryBytes(text.key.size(), text.glyphs.size()) > kSharedShapingBytes) return;
  const uint64_t fingerprint = Fingerprint(text.key);
  Generation dropped;  // freed after the lock is let go
  std::lock_guard lock(mu_);
  dropped = impl_->Insert(fingerprint, std::move(text));
}

SharedShaping::Usage SharedShaping::CurrentUsage() const {
  std::lock_guard lock(mu_);
  const Impl& c = *impl_;
  return {c.current.texts.size() + c.previous.texts.size(), c.current.bytes + c.previous.bytes,
          c.fingerprints.size()};
}

std::optional<uint16_t> SharedShaping::FaceNumber(std::string_view faces) {
  std::lock_guard lock(mu_);
  auto& numbers = impl_->face_numbers;
  if (auto it = numbers.find(faces); it != numbers.end()) return it->second;
  if (numbers.size() >= kSharedFaceNumbers) return std::nullopt;
  const auto number = static_cast<uint16_t>(numbers.size());
  numbers.emplace(std::string(faces), number);
  return number;
}

void SharedShaping::Clear() {
  auto fresh = std::make_unique<Impl>();
  {
    std::lock_guard lock(mu_);
    fresh->face_numbers = std::move(impl_->face_numbers);
    impl_.swap(fresh);
  }
  // The old entries are freed outside the lock.
}

}  // namespace vela::velaodarabuild
