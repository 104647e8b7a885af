#pragma once
// The key of a document asset: a text such as "font:SourceSansPro:regular",
// held as a handle to one shared, immutable copy of it. Copying an id only
// counts a reference (a glyph record copies its face's id, so copies must not
// allocate); ids behave as their texts do: equal, ordered (by bytes), hashed
// and printed as the text, and the empty id names no asset.
//
//   velaodara::AssetID id = "font:SourceSansPro:regular";
//   velaodara::AssetID same = id;        // no allocation
//   std::string_view text = id;          // valid while an id holds the text
//   if (id == "font:SourceSansPro:regular" && !id.empty()) { ... }
//
// Ids may be copied, compared and released on any thread; the count is atomic.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vela::velaodara {

class AssetID {
 public:
  AssetID() noexcept = default;
  // Implicit, as a std::string is made from its text; the empty text is the
  // empty id.
  AssetID(std::string_view text);
  AssetID(const std::string& text) : AssetID(std::string_view(text)) {}
  AssetID(const char* text) : AssetID(std::string_view(text)) {}
  AssetID(const AssetID& other) noexcept : bits_(other.bits_) { Retain(); }
  AssetID(AssetID&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  AssetID& operator=(const AssetID& other) noexcept {
    if (bits_ != other.bits_) {
      other.Retain();
      Release();
      bits_ = other.bits_;
    }
    return *this;
  }
  AssetID& operator=(AssetID&& other) noexcept {
    if (this != &other) {
      Release();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~AssetID() { Release(); }

  // The process's one copy of `text`, kept until the process ends; copies
  // of it count nothing. Only for texts from a fixed set (the built-in
  // fonts' ids), never for texts that input chooses.
  static AssetID Interned(std::string_view text);

  bool empty() const noexcept { return bits_ == 0; }
  size_t size() const noexcept { return bits_ == 0 ? 0 : rep()->size; }
  std::string_view View() const noexcept {
    return bits_ == 0 ? std::string_view() : std::string_view(rep()->Text(), rep()->size);
  }
  operator std::string_view() const noexcept { return View(); }
  std::string str() const { return std::string(View()); }
  bool starts_with(std::string_view prefix) const noexcept { return View().starts_with(prefix); }

  friend bool operator==(const AssetID& a, const AssetID& b) noexcept {
    return a.bits_ == b.bits_ || a.View() == b.View();
  }
  friend bool operator==(const AssetID& a, std::string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const AssetID& a, const char* b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend bool operator==(const AssetID& a, const std::string& b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const AssetID& a, const AssetID& b) noexcept {
    if (a.bits_ == b.bits_) return std::strong_ordering::equal;
    return a.View() <=> b.View();
  }
  friend std::string operator+(const AssetID& a, std::string_view b) {
    std::string out(a.View());
    out += b;
    return out;
  }
  friend size_t hash_value(const AssetID& id) noexcept {
    return std::hash<std::string_view>()(id.View());
  }

  // The system's formatter prints, spaces and names it as its text.
  using FormatsAsString = void;

 private:
  // One allocation holds the count and, right after it, the text.
  struct Rep {
    std::atomic<uint64_t> references;
    size_t size;
    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };
  // The Rep's address; its lowest bit (a Rep is aligned to 16) marks an
  // interned text, which is never counted.
  static constexpr uintptr_t kInterned = 1;

  Rep* rep() const noexcept { return reinterpret_cast<Rep*>(bits_ & ~kInterned); }
  // In line everywhere: a glyph record copies an id.
  [[gnu::always_inline]] bool Counted() const noexcept {
    return bits_ != 0 && (bits_ & kInterned) == 0;
  }
  [[gnu::always_inline]] void Retain() const noexcept {
    if (Counted()) rep()->references.fetch_add(1, std::memory_order_relaxed);
  }
  [[gnu::always_inline]] void Release() noexcept {
    // The last holder frees: acquire makes the other holders' reads happen
    // before it.
    if (Counted() && rep()->references.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(rep());
  }
  static void Free(Rep* rep) noexcept;

  friend class InternedTexts;
  uintptr_t bits_ = 0;
};

// A table of interned texts: each text it holds has one copy, and ids of it
// copy and drop without counting. It holds at most `max_texts` texts of at
// most `max_text_bytes` bytes each, so that texts input chooses cannot grow
// it without end; a text it cannot take is handed out as a counted copy,
// which is equal to an interned one in every way but its cost. A table frees
// its texts when destroyed, so its ids must not outlive it; the process's
// tables are never destroyed.
//
//   InternedTexts& names = ...;  // e.g. the process's font names
//   AssetID a = names.Intern("SourceSansPro"), b = names.Intern("SourceSansPro");
//   a.View().data() == b.View().data();  // one copy, unless the table was full
//
// Threads: Intern and size may be called on any thread; one lock, held only
// for the look-up and the insertion.
class InternedTexts {
 public:
  InternedTexts(size_t max_texts, size_t max_text_bytes);
  ~InternedTexts();
  InternedTexts(const InternedTexts&) = delete;
  InternedTexts& operator=(const InternedTexts&) = delete;

  // The table's copy of `text`, taken in while there is room; a counted copy
  // when `text` is too long or the table is full. The empty text is the
  // empty id.
  AssetID Intern(std::string_view text);
  size_t size() const;

 private:
  struct Table;
  const size_t max_texts_, max_text_bytes_;
  std::unique_ptr<Table> table_;
};

std::ostream& operator<<(std::ostream& out, const AssetID& id);

}  // namespace vela::velaodara

template <>
struct std::hash<vela::velaodara::AssetID> {
  size_t operator()(const vela::velaodara::AssetID& id) const noexcept {
    return std::hash<std::string_view>()(id.View());
  }
};
