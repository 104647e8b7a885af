#pragma once
// A scene node's id: a text such as "a.b:label:primitive:3", read as a
// std::string_view. An id owns its text on the heap, except one placed in
// memory its holder keeps alive (NewNode places the ids of nodes made under
// a NodeBatch in the batch's blocks, which the node itself holds), and one
// borrowed from an id that lasts longer than its node (ids the process keeps
// for good, such as the built-in textures'): such an id frees nothing.
// Copies, and moves out of placed or borrowed ids, take the heap, so no id
// outlives the memory it reads; a moved-from id is always empty.
//
// Moving may therefore allocate and is not noexcept: keep ids, and the
// nodes that hold them, behind pointers (as NodePtr does) rather than by
// value in a growing vector, which would copy them on every growth.
//
//   velaodara::NodeId id = "shape:label";   // on the heap
//   std::string_view text = id;             // valid while the id is
//   if (id == "shape:label" && id.ends_with(":label")) { ... }
//   std::string child = id + ":fill";
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vela::velaodara {

struct Node;

class NodeId {
 public:
  NodeId() noexcept = default;
  // Implicit, as a std::string is made from its text; the empty text
  // allocates nothing.
  NodeId(std::string_view text);
  NodeId(const std::string& text) : NodeId(std::string_view(text)) {}
  NodeId(const char* text) : NodeId(std::string_view(text)) {}
  NodeId(const NodeId& other) : NodeId(other.View()) {}
  // Leaves `other` empty, also when its text was placed (then copied here).
  NodeId(NodeId&& other) : bits_(other.Placed() ? NodeId(other.View()).Take() : other.bits_) {
    other.bits_ = 0;
  }
  NodeId& operator=(const NodeId& other) {
    if (this != &other) Reset(NodeId(other.View()).Take());
    return *this;
  }
  NodeId& operator=(NodeId&& other) {
    if (this != &other) Reset(NodeId(std::move(other)).Take());
    return *this;
  }
  ~NodeId() { Reset(0); }
  void clear() noexcept { Reset(0); }

  // How many bytes a placed id of a `size`-byte text takes.
  static constexpr size_t PlacedBytes(size_t size) noexcept { return sizeof(Rep) + size; }

  bool empty() const noexcept { return bits_ == 0; }
  size_t size() const noexcept { return bits_ == 0 ? 0 : rep()->size; }
  // Not NUL-terminated (unlike std::string's) unless empty: read size() bytes.
  const char* data() const noexcept { return bits_ == 0 ? "" : rep()->Text(); }
  std::string_view View() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return View(); }
  std::string str() const { return std::string(View()); }
  bool starts_with(std::string_view prefix) const noexcept { return View().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return View().ends_with(suffix); }

  friend bool operator==(const NodeId& a, const NodeId& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const NodeId& a, std::string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const NodeId& a, const char* b) noexcept {
    return a.View() == std::string_view(b);
  }
  friend bool operator==(const NodeId& a, const std::string& b) noexcept {
    return a.View() == std::string_view(b);
  }
  // Ordered against texts directly, so comparing with one makes no id.
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
    return a.View() <=> b.View();
  }
  friend std::strong_ordering operator<=>(const NodeId& a, std::string_view b) noexcept {
    return a.View() <=> b;
  }
  friend std::strong_ordering operator<=>(const NodeId& a, const char* b) noexcept {
    return a.View() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const NodeId& a, const std::string& b) noexcept {
    return a.View() <=> std::string_view(b);
  }
  friend std::string operator+(const NodeId& a, std::string_view b) {
    std::string out(a.View());
    out += b;
    return out;
  }
  friend std::string operator+(std::string_view a, const NodeId& b) {
    std::string out(a);
    out += b.View();
    return out;
  }

  // The system's formatter prints, spaces and names it as its text.
  using FormatsAsString = void;

 private:
  // Only a node places its id: NewNode hands it memory the node keeps alive.
  friend struct Node;
  // The id of `text` written at `memory` (PlacedBytes(text.size()) bytes,
  // aligned to 8), which must outlive the id; the id never frees it.
  static NodeId Place(std::string_view text, void* memory) noexcept;
  // An id reading `lasting`'s text where it lies, which must outlive it; the
  // id never frees it.
  static NodeId Borrow(const NodeId& lasting) noexcept {
    NodeId out;
    if (lasting.bits_ != 0) out.bits_ = lasting.bits_ | kPlaced;
    return out;
  }

  // The text follows its size in one allocation.
  struct Rep {
    size_t size;
    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };
  // The Rep's address; its lowest bit (a Rep is aligned to 8) marks a
  // placed or borrowed id, whose memory is another's.
  static constexpr uintptr_t kPlaced = 1;

  Rep* rep() const noexcept { return reinterpret_cast<Rep*>(bits_ & ~kPlaced); }
  bool Placed() const noexcept { return (bits_ & kPlaced) != 0; }
  uintptr_t Take() noexcept { return std::exchange(bits_, 0); }
  void Reset(uintptr_t bits) noexcept {
    if (bits_ != 0 && !Placed()) Free(rep());
    bits_ = bits;
  }
  // Writes `text` (not empty) at `memory` and gives its Rep's address.
  static uintptr_t Write(std::string_view text, void* memory) noexcept;
  static void Free(Rep* rep) noexcept;

  uintptr_t bits_ = 0;
};

std::ostream& operator<<(std::ostream& out, const NodeId& id);

}  // namespace vela::velaodara

template <>
struct std::hash<vela::velaodara::NodeId> {
  size_t operator()(const vela::velaodara::NodeId& id) const noexcept {
    return std::hash<std::string_view>()(id.View());
  }
};
