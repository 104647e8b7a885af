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

SharedShaping::Found SharedShaping::Find(std::string_view key) {
  const uint64_t fingerprint = Fingerprint(key);
  Generation dropped;  // freed after the lock is let go
  std::lock_guard lock(mu_);
  Impl& c = *impl_;
  if (auto it = c.current.texts.find(fingerprint); it != c.current.texts.end()) {
    if (it->second.key == key) return {AnswerOf(it->second), false};
    return {std::nullopt, false};
  }
  if (auto it = c.previous.texts.find(fingerprint); it != c.previous.texts.end()) {
    if (it->second.key != key) return {std::nullopt, false};
    // Still in use: a copy moves on to the current generation (the insert
    // may drop the previous one).
    SharedShapedText text = it->second;
    Answer answer = AnswerOf(text);
    dropped = c.Insert(fingerprint, std::move(text));
    return {std::move(answer), false};
  }
  // One probe: a new fingerprint that overfills the set starts it afresh.
  if (!c.fingerprints.insert(fingerprint).second) return {std::nullopt, true};
  if (c.fingerprints.size() > kSharedShapingFingerprints) {
    c.fingerprints.clear();
    c.fingerprints.insert(fingerprint);
  }
  return {std::nullopt, false};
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
