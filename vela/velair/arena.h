#pragma once
// The arena of one IR compilation and what lies in it: the handles to the
// syntax nodes it keeps alive (SyntaxRef, SyntaxPath), the vectors and the
// shared reference lists whose storage it holds (ArenaVector, RefList).
// Reached through velair.h, which its users include.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vela/velaast/node.h"

namespace vela::velair {

class Arena;
struct Map;

// A handle to a syntax node that counts no reference: the arena of the IR
// node that holds it keeps the syntax node alive (Arena::Keep), so copying
// a node copies its syntax handles for nothing. Made only by an arena, or
// from another such handle.
template <typename T>
class SyntaxRef {
 public:
  constexpr SyntaxRef() = default;
  constexpr SyntaxRef(std::nullptr_t) {}  // NOLINT: implicit, as a null handle
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SyntaxRef(const SyntaxRef<U>& other) : node_(other.get()) {}  // NOLINT: implicit upcast

  // A handle to `node`, which the node `holder` handles holds (an element
  // of a key path): the arena that keeps the holder keeps it too.
  template <typename U>
  static SyntaxRef HeldBy(const SyntaxRef<U>& holder, T* node) {
    assert(holder != nullptr || node == nullptr);
    return SyntaxRef(node);
  }

  T* get() const { return node_; }
  T& operator*() const { return *node_; }
  T* operator->() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  // A counted handle, for code that keeps the node past the arena.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<T*, U*>>>
  operator velaast::Ptr<U>() const {  // NOLINT: implicit, as handles convert
    return velaast::ShareNode<U>(node_);
  }

  template <typename U>
  friend bool operator==(const SyntaxRef& a, const SyntaxRef<U>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }
  template <typename U>
  friend bool operator==(const SyntaxRef& a, const velaast::Ptr<U>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }
  friend bool operator==(const SyntaxRef& a, std::nullptr_t) { return a.node_ == nullptr; }

 private:
  friend class Arena;
  explicit SyntaxRef(T* node) : node_(node) {}

  T* node_ = nullptr;
};

// An identifier path of syntax elements, its array in the arena: a copy
// shares the array, which never changes.
class SyntaxPath {
 public:
  SyntaxPath() = default;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const SyntaxRef<velaast::Node>* begin() const { return data_; }
  const SyntaxRef<velaast::Node>* end() const { return data_ + size_; }
  const SyntaxRef<velaast::Node>& operator[](size_t i) const { return data_[i]; }
  const SyntaxRef<velaast::Node>& front() const { return data_[0]; }
  const SyntaxRef<velaast::Node>& back() const { return data_[size_ - 1]; }
  // The path without its first element.
  void DropFront() {
    ++data_;
    --size_;
  }
  // The elements as counted handles.
  std::vector<velaast::NodePtr> Counted() const { return {begin(), end()}; }

 private:
  friend class Arena;
  const SyntaxRef<velaast::Node>* data_ = nullptr;
  uint32_t size_ = 0;
};

// A vector of plain values whose storage lies in the arena it was made for
// (the arena of the node holding it): nothing to free, no destructor. Grows
// by doubling; the storage it leaves behind is reclaimed with the arena.
template <typename T>
class ArenaVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  explicit ArenaVector(Arena* arena) : arena_(arena) {}
  ArenaVector(const ArenaVector&) = delete;
  ArenaVector& operator=(const ArenaVector&) = delete;

  // The arena the storage lies in.
  Arena* arena() const { return arena_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) Grow(capacity);
  }
  void push_back(T value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
  void assign(const T* first, const T* last) {
    size_t n = static_cast<size_t>(last - first);
    if (n > capacity_) Grow(n);
    if (n != 0) std::memmove(data_, first, n * sizeof(T));
    size_ = static_cast<uint32_t>(n);
  }
  void clear() { size_ = 0; }
  T* insert(const T* at, T value) {
    size_t i = static_cast<size_t>(at - data_);
    if (size_ == capacity_) Grow(size_ + 1);
    std::memmove(data_ + i + 1, data_ + i, (size_ - i) * sizeof(T));
    data_[i] = value;
    ++size_;
    return data_ + i;
  }
  T* erase(const T* at) { return erase(at, at + 1); }
  T* erase(const T* first, const T* last) {
    size_t i = static_cast<size_t>(first - data_);
    size_t n = static_cast<size_t>(last - first);
    std::memmove(data_ + i, data_ + i + n, (size_ - i - n) * sizeof(T));
    size_ -= static_cast<uint32_t>(n);
    return data_ + i;
  }
  // Removes the values `pred` holds for, keeping the order of the rest;
  // returns how many went.
  template <typename Pred>
  size_t EraseIf(Pred pred) {
    T* kept = std::remove_if(begin(), end(), pred);
    size_t n = static_cast<size_t>(end() - kept);
    erase(kept, end());
    return n;
  }

 private:
  void Grow(size_t at_least);

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  Arena* arena_;
};

// Every block of an arena lies below this address: a reference list keeps
// its size in the bits of its address above it (RefList).
inline constexpr uintptr_t kListAddressLimit = uintptr_t{1} << 48;

// The references of a field or an edge (or another short list of plain
// values), in the arena. A copy shares the list with its source; the first
// write to a shared list gives the writer a list of its own in the arena it
// names, so copying a board does not copy every field's statements.
// Reading is as from a vector.
template <typename T>
class RefList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= 8, "lists lie in blocks aligned to 8 (Arena::AllocateList)");

 public:
  RefList() = default;
  RefList(const RefList& other) noexcept : word_(other.Share()) {}
  RefList(RefList&& other) noexcept : word_(other.word_.exchange(0, std::memory_order_relaxed)) {}
  RefList& operator=(const RefList& other) noexcept {
    word_.store(other.Share(), std::memory_order_relaxed);
    return *this;
  }
  RefList& operator=(RefList&& other) noexcept {
    word_.store(other.word_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // Kept in the holder's word (see word_): counting a field's references
  // reads the field alone, not its list too.
  size_t size() const {
    uintptr_t word = word_.load(std::memory_order_relaxed);
    size_t size = word >> kSizeShift;
    if (size == kSizeInList) [[unlikely]]
      return ListOf(word)->size;
    assert(ListOf(word) == nullptr || ListOf(word)->size == size);
    return size;
  }
  bool empty() const { return size() == 0; }
  const T* data() const { return list() == nullptr ? nullptr : list()->items(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return list()->items()[i]; }
  const T& front() const { return list()->items()[0]; }
  const T& back() const { return list()->items()[size() - 1]; }

  // Writes; a shared list is first copied into `arena` (an empty one never
  // is: there is nothing to write).
  std::span<T> Mutable(Arena& arena) {
    if (empty()) return {};
    List* l = Own(arena, 0, nullptr);
    HoldAlone(l);
    return {l->items(), l->size};
  }
  void push_back(Arena& arena, T item) {
    List* left = nullptr;
    List* l = word_.load(std::memory_order_relaxed) == 0 ? First(arena) : Own(arena, 1, &left);
    l->items()[l->size++] = item;
    HoldAlone(l);
    Recycle(arena, left);
  }
  // Appends an empty item and gives it to be filled in place: an item made
  // aside and then copied in is written in parts and read back whole,
  // which the processor cannot forward from its pending writes.
  T& emplace_back(Arena& arena) {
    List* left = nullptr;
    List* l = word_.load(std::memory_order_relaxed) == 0 ? First(arena) : Own(arena, 1, &left);
    Recycle(arena, left);
    T* item = new (l->items() + l->size++) T();
    HoldAlone(l);
    return *item;
  }
  // Appends [first, last), which may be items of this very list.
  template <typename It>
  void Append(Arena& arena, It first, It last) {
    if (first == last) return;
    List* left = nullptr;
    List* l = Own(arena, static_cast<size_t>(std::distance(first, last)), &left);
    for (; first != last; ++first) l->items()[l->size++] = *first;
    HoldAlone(l);
    Recycle(arena, left);
  }
  // Removes item `i`, keeping the order of the rest.
  void Erase(Arena& arena, size_t i) {
    List* l = Own(arena, 0, nullptr);
    std::memmove(static_cast<void*>(l->items() + i), l->items() + i + 1,
                 (l->size - i - 1) * sizeof(T));
    --l->size;
    HoldAlone(l);
  }
  // Lets go of the list (a list once written stays in the arena).
  void Clear() { word_.store(0, std::memory_order_relaxed); }

 private:
  // A list's header, its items right after it in the same block: reading a
  // list reaches one place, and the header shares a cache line with the
  // first items.
  struct alignas(std::max(alignof(T), alignof(uint32_t))) List {
    uint32_t size = 0;
    uint32_t capacity = 0;
    T* items() { return reinterpret_cast<T*>(this + 1); }
    const T* items() const { return reinterpret_cast<const T*>(this + 1); }
  };
  // The holder's word: the list's address, in its lowest bit (free, as
  // blocks are aligned to 8) kSole, and in its top kSizeBits the list's
  // size, or kSizeInList for a list too long for them, whose size is read
  // from its header. User addresses of x86-64 take 47 bits (with
  // five-level paging Linux gives out higher ones only to a program that
  // asks for them), so the top bits are free; the arena checks that each of
  // its blocks lies below kListAddressLimit and stops the program if one
  // does not.
  static_assert(sizeof(uintptr_t) == 8, "the size lies in the top bits of a 64-bit word");
  static constexpr uintptr_t kSole = 1;
  static constexpr unsigned kSizeBits = 16;
  static constexpr unsigned kSizeShift = 64 - kSizeBits;
  static_assert(uintptr_t{1} << kSizeShift == kListAddressLimit);
  static constexpr uintptr_t kAddressBits = (uintptr_t{1} << kSizeShift) - 1;
  static constexpr size_t kSizeInList = (size_t{1} << kSizeBits) - 1;

  static List* ListOf(uintptr_t word) {
    return reinterpret_cast<List*>(word & kAddressBits & ~kSole);
  }
  List* list() const { return ListOf(word_.load(std::memory_order_relaxed)); }
  // The word of a holder of `l` (without kSole).
  static uintptr_t WordOf(const List* l) {
    auto address = reinterpret_cast<uintptr_t>(l);
    assert((address & ~kAddressBits) == 0 && (address & kSole) == 0);
    return address | uintptr_t{std::min<size_t>(l->size, kSizeInList)} << kSizeShift;
  }
  // Makes `l`, written by this holder, its own, with its size as it is now.
  void HoldAlone(const List* l) { word_.store(WordOf(l) | kSole, std::memory_order_relaxed); }
  // The word for a copy: the list without the right to write it, which the
  // source gives up too. Copies of one source on several threads may clear
  // its bit at once.
  uintptr_t Share() const {
    uintptr_t word = word_.load(std::memory_order_relaxed);
    if ((word & kSole) != 0) word_.store(word & ~kSole, std::memory_order_relaxed);
    return word & ~kSole;
  }
  // Bytes of a list's block with room for `capacity` items.
  static size_t BlockBytes(size_t capacity) {
    return (sizeof(List) + capacity * sizeof(T) + sizeof(List) - 1) / sizeof(List) * sizeof(List);
  }
  // The first list of a holder that had none, with room for the one item
  // most fields and edges keep (the reference that made them), for the
  // caller to write and hold as Own's.
  List* First(Arena& arena);
  // A list of this holder's own with room for `more` items, for the
  // caller to write and then hold (HoldAlone, which keeps its size in the
  // word). A list of its own that it outgrew is given to `left` (only when
  // `more` is not zero: a list of its own always has room for none).
  List* Own(Arena& arena, size_t more, List** left);
  // Gives the list a holder outgrew back to `arena`, once nothing of it is
  // read any more (Arena::RecycleList).
  static void Recycle(Arena& arena, List* left);

  // The list in the arena, its size, and in the lowest bit whether this
  // holder is its only one and may write it in place; a list once shared is
  // never written, so the size a holder keeps stays the list's. Zero for
  // no list.
  mutable std::atomic<uintptr_t> word_{0};
};

// The arena of one compilation: owns every IR node made by it and by copies
// made with it, the records the nodes point to (reference lists, statement
// contexts, order links, budgets) and keeps alive every syntax node they
// point at (Keep): a hold on each parse arena that parsed nodes come from,
// a counted handle to each other node. Held by a shared_ptr when nodes of it are copied
// into another arena, which then keeps it alive.
class Arena : public std::enable_shared_from_this<Arena> {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  template <typename T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>, "the arena frees nodes unvisited");
    T* raw;
    if constexpr (std::is_constructible_v<T, Arena*>) {
      raw = Make<T>(this);  // a map or an array, whose lists lie here
    } else {
      raw = Make<T>();
    }
    ++node_count_;
    node_bytes_ += sizeof(T);
    return raw;
  }
  // A record of the arena, destroyed with it (a trivially destructible one
  // is never visited again).
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    T* raw = new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      destructors_.push_back({raw, [](void* at) { static_cast<T*>(at)->~T(); }});
    }
    return raw;
  }
  // The node, kept alive as long as the arena, as a handle that counts
  // nothing. Every syntax node an IR node of the arena points at is kept
  // here (or by an arena this one keeps alive). A node of a parse is kept
  // by one hold on the parse's arena (velaast::internal::HoldArena), taken
  // once per arena; any other node by a counted handle.
  template <typename T>
  SyntaxRef<T> Keep(const velaast::Ptr<T>& node) {
    T* raw = node.get();
    if (raw == nullptr) return nullptr;
    if (velaast::internal::NodeArena* owner = velaast::internal::ArenaOf(raw)) {
      if (owner != last_held_) Hold(owner);
    } else {
      KeepCounted(raw);
    }
    return SyntaxRef<T>(raw);
  }
  // Keeps the node by a counted handle as well, so that the tree under it
  // stays whole while the arena lives: a file's root, whose tree would
  // otherwise, dropped by its owner, wait node by node for the arena's end.
  void KeepTree(const velaast::NodePtr& root);
  // A path of nodes kept like those of Keep, its array in the arena.
  SyntaxPath KeepPath(std::span<const velaast::NodePtr> nodes);
  // A path of handles to nodes this arena keeps already (or an arena it
  // keeps alive does), its array in the arena; nothing more is kept.
  SyntaxPath KeptPath(std::span<const SyntaxRef<velaast::Node>> refs);
  // Room for `count` values of T, constructed by the caller.
  template <typename T>
  T* AllocateArray(size_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
  }
  // Room for the block of a reference list (RefList) of `bytes`, a
  // multiple of 8, aligned to 8: a block of that size given back
  // (RecycleList) when there is one.
  void* AllocateList(size_t bytes) {
    if (bytes <= kLargestRecycledListBytes && recycled_lists_[bytes / 8] != nullptr) [[unlikely]]
      return TakeRecycledList(bytes);
    return Allocate(bytes, 8);
  }
  // Takes back the block of `bytes` of a list that one holder alone wrote
  // and has outgrown, for the next list of that size: nothing reads it
  // after. A block of another arena, or one larger than
  // kLargestRecycledListBytes, stays as it is. Debug builds fill the block
  // with kRecycledListFill and check, when it is given out again, that
  // nothing wrote it in between; AddressSanitizer reports any use of it.
  void RecycleList(void* block, size_t bytes);
  static constexpr size_t kLargestRecycledListBytes = 2048;
  static constexpr std::byte kRecycledListFill{0xdb};
  // Whether `at` lies in a block of this arena.
  bool Holds(const void* at) const;
  // Keeps `other` alive as long as this arena (nodes copied from it point
  // into it). Two arenas that each copy nodes of the other keep each other
  // and are never freed.
  void KeepAlive(std::shared_ptr<const Arena> other);

  size_t NodeCount() const { return node_count_; }
  // The entries of the pending-spread lists of this arena's maps: with
  // none, no map here holds a spread still to expand, and none need be read
  // to tell.
  size_t PendingSpreadCount() const { return pending_spreads_; }
  // Bytes of the node records themselves (not their lists and texts).
  size_t NodeBytes() const { return node_bytes_; }
  // Bytes of the arena's blocks placed so far (the unused tail of each
  // full block counted as placed).
  size_t PlacedBytes() const;

 private:
  // Records are placed one after another in blocks that double in size
  // from kFirstBlockBytes up to kLargestHeapBlockBytes, then are all of
  // kLargestBlockBytes (base's large blocks, backed by huge pages where the
  // system has them, so that walks over a large document's records miss
  // the address translation caches less), so a copy of a board costs no
  // allocation per node.
  static constexpr size_t kFirstBlockBytes = size_t{16} << 10;
  static constexpr size_t kLargestHeapBlockBytes = size_t{512} << 10;
  static constexpr size_t kLargestBlockBytes = size_t{4} << 20;
  // `align` is a power of two up to alignof(std::max_align_t); blocks start
  // aligned to that.
  // Always inline: copies of boards place many records in a row.
  [[gnu::always_inline]] void* Allocate(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(next_)) & (align - 1);
    if (size + pad > left_) {
      NewBlock(size);
      pad = 0;
    }
    void* out = next_ + pad;
    next_ += size + pad;
    left_ -= size + pad;
    return out;
  }
  // Starts a block with room for `size` bytes.
  void NewBlock(size_t size);
  // The last list block of `bytes` given back.
  void* TakeRecycledList(size_t bytes);
  // The blocks given back (RecycleList), by size in steps of 8, each
  // linking to the next in its first bytes.
  std::array<void*, kLargestRecycledListBytes / 8 + 1> recycled_lists_{};

  struct Destructor {
    void* at;
    void (*destroy)(void*);
  };
  std::vector<Destructor> destructors_;  // in the order made
  std::vector<std::shared_ptr<const Arena>> kept_;
  std::vector<velaast::NodePtr> kept_nodes_;
  // The parse arenas held (Keep), each once; the last one asked for first.
  void Hold(velaast::internal::NodeArena* owner);
  void KeepCounted(velaast::Node* node);
  std::vector<velaast::internal::NodeArena*> held_;
  // Past this many, the held arenas are found through a set (a compilation
  // that imports many files).
  static constexpr size_t kHeldScanned = 8;
  std::unordered_set<const velaast::internal::NodeArena*> held_set_;
  velaast::internal::NodeArena* last_held_ = nullptr;
  // Frees a block the way NewBlock got it (by its size).
  struct BlockFree {
    size_t size = 0;
    void operator()(std::byte* block) const;
  };
  using Block = std::unique_ptr<std::byte[], BlockFree>;
  friend struct ArenaBlockPool;
  static Block AllocateBlock(size_t size);

  std::vector<Block> blocks_;
  size_t largest_blocks_ = 0;  // how many of `blocks_`, from the end, are of the largest size
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t block_bytes_ = kFirstBlockBytes;
  size_t node_count_ = 0;
  size_t node_bytes_ = 0;
  size_t pending_spreads_ = 0;  // kept by Map's pending-spread setters
  friend struct Map;

 public:
  // While a compilation runs: where a copy into this arena that gives a map
  // spread placeholders notes the map (the compilation's final sweep of
  // placeholders starts from the maps that hold some). Null otherwise.
  std::vector<Map*>* placeholder_maps = nullptr;
};

template <typename T>
void ArenaVector<T>::Grow(size_t at_least) {
  size_t capacity = std::max<size_t>({at_least, size_t{capacity_} * 2, 4});
  T* data = arena_->AllocateArray<T>(capacity);
  if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(T));
  data_ = data;
  capacity_ = static_cast<uint32_t>(capacity);
}

template <typename T>
typename RefList<T>::List* RefList<T>::Own(Arena& arena, size_t more, List** left) {
  uintptr_t word = word_.load(std::memory_order_relaxed);
  List* old = ListOf(word);
  bool sole = (word & kSole) != 0;
  if (sole && old->size + more <= old->capacity) return old;
  size_t size = old == nullptr ? 0 : old->size;
  // A first list is made to measure: most fields and edges keep the one
  // reference that made them. One written again takes room for four at
  // least, and doubles as it grows. A shared list taken only to be written
  // in place is made to measure too: its holder rewrites the items it has
  // (a spread's copies nest their orders), and seldom adds any.
  size_t capacity = size + more;
  if (old != nullptr && more != 0) capacity = std::max<size_t>(capacity, 4);
  if (sole) capacity = std::max(capacity, size_t{old->capacity} * 2);
  auto* target = new (arena.AllocateList(BlockBytes(capacity))) List;
  target->size = static_cast<uint32_t>(size);
  target->capacity = static_cast<uint32_t>(capacity);
  if (size != 0) std::memcpy(static_cast<void*>(target->items()), old->items(), size * sizeof(T));
  // No other holder reads a list this one held alone: what is left of it
  // is free once the caller has read the items it still needs.
  if (sole) {
    assert(left != nullptr);
    *left = old;
  }
  return target;
}

// Declared inline as if defined in the class: a new field's or edge's first
// reference is written through it.
template <typename T>
inline typename RefList<T>::List* RefList<T>::First(Arena& arena) {
  auto* l = new (arena.AllocateList(BlockBytes(1))) List;
  l->capacity = 1;
  return l;
}

template <typename T>
void RefList<T>::Recycle(Arena& arena, List* left) {
  if (left != nullptr) arena.RecycleList(left, BlockBytes(left->capacity));
}

}  // namespace vela::velair
