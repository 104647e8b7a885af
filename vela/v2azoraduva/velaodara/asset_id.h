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
#include <string>
#include <string_view>
#include <utility>

namespace base {
struct FormatSpec;
}

namespace vela::velaodara {

class AssetID {
 public:
  AssetID() noexcept = default;
  // Implicit, as a std::string is made from its text; the empty text is the
  // empty id.
  AssetID(std::string_view text);
  AssetID(const std::string& text) : AssetID(std::string_view(text)) {}
  AssetID(const char* text) : AssetID(std::string_view(text)) {}
  AssetID(const AssetID& other) noexcept : rep_(other.rep_) { Retain(); }
  AssetID(AssetID&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  AssetID& operator=(const AssetID& other) noexcept {
    if (rep_ != other.rep_) {
      other.Retain();
      Release();
      rep_ = other.rep_;
    }
    return *this;
  }
  AssetID& operator=(AssetID&& other) noexcept {
    if (this != &other) {
      Release();
      rep_ = std::exchange(other.rep_, nullptr);
    }
    return *this;
  }
  ~AssetID() { Release(); }

  bool empty() const noexcept { return rep_ == nullptr; }
  size_t size() const noexcept { return rep_ == nullptr ? 0 : rep_->size; }
  std::string_view View() const noexcept {
    return rep_ == nullptr ? std::string_view() : std::string_view(rep_->Text(), rep_->size);
  }
  operator std::string_view() const noexcept { return View(); }
  std::string str() const { return std::string(View()); }
  bool starts_with(std::string_view prefix) const noexcept { return View().starts_with(prefix); }

  friend bool operator==(const AssetID& a, const AssetID& b) noexcept {
    return a.rep_ == b.rep_ || a.View() == b.View();
  }
  friend bool operator==(const AssetID& a, std::string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const AssetID& a, const char* b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend bool operator==(const AssetID& a, const std::string& b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const AssetID& a, const AssetID& b) noexcept {
    if (a.rep_ == b.rep_) return std::strong_ordering::equal;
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

  // For the system's formatter: the text, named "string" in its markers.
  void FormatTo(std::string& out, base::FormatSpec spec) const;
  static std::string FormatName() { return "string"; }

 private:
  // One allocation holds the count and, right after it, the text.
  struct Rep {
    std::atomic<uint64_t> references;
    size_t size;
    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };

  void Retain() const noexcept {
    if (rep_ != nullptr) rep_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    // The last holder frees: acquire makes the other holders' reads happen
    // before it.
    if (rep_ != nullptr && rep_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
      Free(rep_);
  }
  static void Free(Rep* rep) noexcept;

  Rep* rep_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const AssetID& id);

}  // namespace vela::velaodara

template <>
struct std::hash<vela::velaodara::AssetID> {
  size_t operator()(const vela::velaodara::AssetID& id) const noexcept {
    return std::hash<std::string_view>()(id.View());
  }
};
