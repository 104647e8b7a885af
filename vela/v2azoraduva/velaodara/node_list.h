#pragma once
// A scene node's children: the calls of a std::vector<NodePtr> with a
// BatchAllocator that the scene's users make, held in one word, so that a
// node without children (most of them) pays 8 bytes for the list instead
// of 32. Reached through scene.h, which its users include.
//
//   NodeList children = BatchNodes();  // carves from this thread's batch
//   children.push_back(NewNode(Rect{}));
//   for (const NodePtr& child : children) Draw(*child);
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

#include "vela/v2azoraduva/velaodara/batch_memory.h"

namespace vela::velaodara {

struct Node;
using NodePtr = std::shared_ptr<Node>;

// The word is null for an empty list on the heap, the blocks it carves from
// (tagged in the low bit) for an empty list of a batch, else the list's
// cell: a header (its blocks, size and capacity) with the entries after it.
// As with a vector with a BatchAllocator, a list made with blocks keeps
// them alive (one reference) and grows from them on any thread; copies take
// the heap; moves and swaps carry the blocks along, and a list moved from
// is left empty, still with its blocks.
class NodeList {
 public:
  using value_type = NodePtr;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = NodePtr&;
  using const_reference = const NodePtr&;
  using iterator = NodePtr*;
  using const_iterator = const NodePtr*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using allocator_type = BatchAllocator<NodePtr>;

  // The entries one list can hold: its counts are 32 bits.
  static constexpr size_t kMaxSize = UINT32_MAX;

  NodeList() noexcept = default;
  // Empty, carving from `blocks` (the heap when null).
  explicit NodeList(scene_detail::BlocksCount* blocks) noexcept : word_(EmptyWord(blocks)) {}
  explicit NodeList(const allocator_type& allocator) noexcept : NodeList(allocator.Source()) {}
  NodeList(std::initializer_list<NodePtr> nodes) { assign(nodes.begin(), nodes.end()); }
  NodeList(const NodeList& other) { assign(other.begin(), other.end()); }
  NodeList(NodeList&& other) noexcept : word_(other.word_) { other.word_ = EmptyWord(Source()); }
  // Keeps this list's blocks.
  NodeList& operator=(const NodeList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  NodeList& operator=(std::initializer_list<NodePtr> nodes) {
    assign(nodes.begin(), nodes.end());
    return *this;
  }
  // Takes the other list's blocks; what this list held goes after, so
  // `other` may lie in it.
  NodeList& operator=(NodeList&& other) noexcept {
    if (this != &other) {
      NodeList old;
      old.word_ = std::exchange(word_, other.word_);
      other.word_ = EmptyWord(Source());
    }
    return *this;
  }
  ~NodeList() { Free(); }

  size_t size() const noexcept {
    const Cell* cell = CellOf(word_);
    return cell != nullptr ? cell->size : 0;
  }
  bool empty() const noexcept { return size() == 0; }
  size_t capacity() const noexcept {
    const Cell* cell = CellOf(word_);
    return cell != nullptr ? cell->capacity : 0;
  }
  static constexpr size_t max_size() noexcept { return kMaxSize; }

  NodePtr* data() noexcept {
    Cell* cell = CellOf(word_);
    return cell != nullptr ? cell->Entries() : nullptr;
  }
  const NodePtr* data() const noexcept { return const_cast<NodeList*>(this)->data(); }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  // The entries, found with one read of the list: for a walk over many
  // lists that asks each for its size, its entries and its end.
  std::span<NodePtr> Entries() noexcept {
    Cell* cell = CellOf(word_);
    return cell != nullptr ? std::span<NodePtr>(cell->Entries(), cell->size) : std::span<NodePtr>();
  }
  std::span<const NodePtr> Entries() const noexcept {
    return const_cast<NodeList*>(this)->Entries();
  }

  NodePtr& operator[](size_t i) noexcept { return data()[i]; }
  const NodePtr& operator[](size_t i) const noexcept { return data()[i]; }
  // Throws std::out_of_range past the end.
  NodePtr& at(size_t i);
  const NodePtr& at(size_t i) const { return const_cast<NodeList*>(this)->at(i); }
  NodePtr& front() noexcept { return data()[0]; }
  const NodePtr& front() const noexcept { return data()[0]; }
  NodePtr& back() noexcept { return data()[size() - 1]; }
  const NodePtr& back() const noexcept { return data()[size() - 1]; }

  // A node of the list itself may be passed: a list that grows takes it
  // first.
  [[gnu::always_inline]] void push_back(const NodePtr& node) { emplace_back(node); }
  [[gnu::always_inline]] void push_back(NodePtr&& node) { emplace_back(std::move(node)); }
  template <typename... Args>
  [[gnu::always_inline]] NodePtr& emplace_back(Args&&... args) {
    Cell* cell = CellOf(word_);
    if (cell == nullptr || cell->size == cell->capacity) [[unlikely]] {
      return GrowAndAppend(NodePtr(std::forward<Args>(args)...));
    }
    NodePtr* entry = new (cell->Entries() + cell->size) NodePtr(std::forward<Args>(args)...);
    ++cell->size;
    return *entry;
  }
  void pop_back() noexcept;
  // Before `at`; returns the inserted entry.
  iterator insert(const_iterator at, NodePtr node);
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last);
  void clear() noexcept;
  // Room for `count` entries; throws std::length_error past kMaxSize.
  void reserve(size_t count);
  // The entries [first, last), which may not lie in this list; keeps the
  // blocks.
  template <std::input_iterator It, std::sentinel_for<It> End>
  void assign(It first, End last) {
    NodeList fresh(Source());
    if constexpr (std::sized_sentinel_for<End, It>)
      fresh.reserve(static_cast<size_t>(last - first));
    for (; first != last; ++first) fresh.push_back(*first);
    swap(fresh);
  }
  void assign(std::initializer_list<NodePtr> nodes) { assign(nodes.begin(), nodes.end()); }

  void swap(NodeList& other) noexcept { std::swap(word_, other.word_); }
  friend void swap(NodeList& a, NodeList& b) noexcept { a.swap(b); }

  // An allocator of the blocks this list carves from (null for the heap).
  allocator_type get_allocator() const noexcept { return allocator_type(Source()); }
  // The blocks themselves, without a reference taken.
  scene_detail::BlocksCount* Source() const noexcept {
    if ((word_ & kEmptyTag) != 0) {
      return reinterpret_cast<scene_detail::BlocksCount*>(word_ & ~kEmptyTag);
    }
    const Cell* cell = CellOf(word_);
    return cell != nullptr ? cell->blocks : nullptr;
  }

  friend bool operator==(const NodeList& a, const NodeList& b) noexcept;

 private:
  struct Cell {
    scene_detail::BlocksCount* blocks;  // carved from, counted; null for the heap
    uint32_t size;
    uint32_t capacity;
    NodePtr* Entries() noexcept { return reinterpret_cast<NodePtr*>(this + 1); }
  };
  static_assert(sizeof(Cell) == 16);
  static constexpr uintptr_t kEmptyTag = 1;

  // The word of an empty list carving from `blocks`, taking its reference.
  static uintptr_t EmptyWord(scene_detail::BlocksCount* blocks) noexcept {
    if (blocks == nullptr) return 0;
    scene_detail::RetainBlocks(blocks);
    return reinterpret_cast<uintptr_t>(blocks) | kEmptyTag;
  }
  static Cell* CellOf(uintptr_t word) noexcept {
    return (word & kEmptyTag) != 0 ? nullptr : reinterpret_cast<Cell*>(word);
  }
  // Appends `node` to a cell of twice the room (one entry at first).
  NodePtr& GrowAndAppend(NodePtr node);
  // A cell of `capacity` entries carved from the list's blocks (or the
  // heap), the entries moved over; the reference to the blocks goes with
  // them.
  Cell* Reallocate(size_t capacity);
  // Leaves the list null, its entries and reference gone.
  void Free() noexcept {
    const uintptr_t word = std::exchange(word_, 0);
    if ((word & kEmptyTag) != 0) {
      scene_detail::ReleaseBlocks(reinterpret_cast<scene_detail::BlocksCount*>(word & ~kEmptyTag));
    } else if (word != 0) {
      FreeCell(reinterpret_cast<Cell*>(word));
    }
  }
  static void FreeCell(Cell* cell) noexcept;

  uintptr_t word_ = 0;
};
static_assert(sizeof(NodeList) == 8);

// An empty list carving from this thread's innermost batch (the heap
// without one); a list made so and moved into a node's children keeps its
// memory.
inline NodeList BatchNodes() { return NodeList(scene_detail::CurrentBlocks()); }

}  // namespace vela::velaodara
