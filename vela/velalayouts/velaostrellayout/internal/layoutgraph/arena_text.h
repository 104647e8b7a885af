#pragma once
// `ArenaText`: an immutable text kept in an arena's memory, or none. A
// record holds it as one pointer; copies share the text, which goes with
// the arena's memory and never one by one, so a record needs no
// destruction for it.
//
//   layoutgraph::ArenaText id = arena.NewText("x.inner");
//   node->vela_id = id;
//   std::string_view shown = node->vela_id.value_or("");
//
// A text must not outlive its arena, nor be kept by a record of another
// arena (a copy into another arena makes its own text there).
#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace vela::layoutgraph {

class ArenaChunks;

class ArenaText {
 public:
  ArenaText() = default;  // none

  bool has_value() const { return stored_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The text, which must be present.
  std::string_view operator*() const {
    return {reinterpret_cast<const char*>(stored_ + 1), *stored_};
  }
  std::string_view value_or(std::string_view absent) const { return has_value() ? **this : absent; }
  // Present and equal to `text`.
  friend bool operator==(const ArenaText& a, std::string_view text) {
    return a.has_value() && *a == text;
  }
  // Both absent, or both present with equal texts.
  friend bool operator==(const ArenaText& a, const ArenaText& b) {
    return a.has_value() ? b == *a : !b.has_value();
  }
  friend void PrintTo(const ArenaText& text, std::ostream* out);

 private:
  friend class TextStore;
  explicit ArenaText(const size_t* stored) : stored_(stored) {}

  const size_t* stored_ = nullptr;  // the length, then that many bytes
};

// An arena's texts, packed one after another in blocks of its chunks.
class TextStore {
 public:
  explicit TextStore(ArenaChunks& memory) : memory_(memory) {}
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  ArenaText New(std::string_view text);

 private:
  // Texts longer than a quarter of a block get a chunk of their own, so a
  // block's unused tail stays short.
  static constexpr size_t kBlockBytes = 4096;

  ArenaChunks& memory_;
  std::byte* next_ = nullptr;  // the unused rest of the last block
  std::byte* end_ = nullptr;
};

}  // namespace vela::layoutgraph
