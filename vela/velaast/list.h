#pragma once
// Compact storage for the lists and texts inside syntax nodes.
//
// A parsed tree has millions of lists and texts, most of them of one
// element or a few bytes, so both are kept small:
//
//  - CompactList<T> is a vector of 16 bytes (pointer, size, capacity) with
//    the usual vector operations; ThinList<T> the same in 8 bytes, for
//    lists that are most often empty. Their memory comes from operator new, or,
//    while a parser builds a tree on this thread, from the parse's arena
//    (see ListMemoryScope); arena memory is never freed by the list and
//    lives as long as the parse's nodes.
//  - OptionalText is a text that may be absent, read like an
//    optional<string> whose value is a string_view. Assigned while a parser
//    builds a tree, its bytes go to the parse's arena; otherwise it owns a
//    heap copy.
//
// Copies always allocate from the heap and own what they hold, so a copy
// of a parsed node lives on its own. A list or text moved out of a parsed
// node keeps pointing into the parse's arena: copy instead when it may
// outlive the tree.
//
//   velaast::CompactList<int> list;
//   list.push_back(1);
//   velaast::OptionalText text = std::string("a");
//   if (text) std::puts(std::string(*text).c_str());
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vela::velaast {

using ListMemory = std::pmr::memory_resource*;
inline ListMemory DefaultListMemory() { return std::pmr::get_default_resource(); }

namespace internal {
// The memory of the tree a parser builds on this thread, or null.
inline thread_local ListMemory parse_memory = nullptr;
}  // namespace internal

// Sets the memory that lists and texts on this thread draw from for its
// life (a parser, around the building of its tree). Nothing but that tree
// may be built on the thread meanwhile.
class ListMemoryScope {
 public:
  explicit ListMemoryScope(ListMemory memory) : saved_(internal::parse_memory) {
    internal::parse_memory = memory;
  }
  ~ListMemoryScope() { internal::parse_memory = saved_; }
  ListMemoryScope(const ListMemoryScope&) = delete;
  ListMemoryScope& operator=(const ListMemoryScope&) = delete;

 private:
  const ListMemory saved_;
};

namespace internal {

// Where a list's elements live. A layout holds the elements' address, size
// and capacity, and allocates and frees element storage; the list does the
// rest. The top bit of a capacity word marks storage in a parse's arena,
// which the list never frees.
inline constexpr uint32_t kListArenaBit = uint32_t{1} << 31;
inline constexpr uint32_t kListCapacityMask = kListArenaBit - 1;

// Raw storage for n elements of `bytes` each after `header` bytes: from the
// parse's arena while a parser builds on this thread (unless `heap`), else
// from operator new.
inline void* AllocateListStorage(size_t header, size_t n, size_t bytes, size_t align,
                                 bool& in_arena, bool heap) {
  in_arena = parse_memory != nullptr && !heap;
  if (in_arena) return parse_memory->allocate(header + n * bytes, align);
  return ::operator new(header + n * bytes);
}

// Storage of bare elements, with no header before them.
template <typename T>
struct PlainListStorage {
  static T* Allocate(size_t n, bool& in_arena, bool heap) {
    return static_cast<T*>(AllocateListStorage(0, n, sizeof(T), alignof(T), in_arena, heap));
  }
  static void Deallocate(T* elements, bool in_arena) {
    if (!in_arena) ::operator delete(elements);
  }
};

// Pointer, size and capacity in the list itself: 16 bytes.
template <typename T>
class WideListLayout : public PlainListStorage<T> {
 public:
  using PlainListStorage<T>::Deallocate;

  static constexpr size_t kMaxSize = (size_t{1} << 31) - 1;

  T* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_ & kListCapacityMask; }
  void set_size(size_t n) { size_ = static_cast<uint32_t>(n); }
  // Takes `fresh` (room for n, from Allocate) as the storage, freeing the
  // old; the size stays.
  void Adopt(T* fresh, size_t n, bool in_arena) {
    FreeStorage();
    data_ = fresh;
    cap_ = static_cast<uint32_t>(n) | (in_arena ? kListArenaBit : 0);
  }
  void FreeStorage() {
    if (data_ != nullptr) Deallocate(data_, (cap_ & kListArenaBit) != 0);
    data_ = nullptr;
    cap_ = 0;
  }
  void swap(WideListLayout& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

// One pointer in the list, null when it never held an element; size and
// capacity head the storage: 8 bytes for the lists that are most often
// empty.
template <typename T>
class ThinListLayout {
 public:
  static constexpr size_t kMaxSize = (size_t{1} << 31) - 1;

  T* data() const { return header_ != nullptr ? ElementsOf(header_) : nullptr; }
  size_t size() const { return header_ != nullptr ? header_->size : 0; }
  size_t capacity() const { return header_ != nullptr ? header_->cap & kListCapacityMask : 0; }
  void set_size(size_t n) {
    assert(header_ != nullptr || n == 0);
    if (header_ != nullptr) header_->size = static_cast<uint32_t>(n);
  }
  static T* Allocate(size_t n, bool& in_arena, bool heap) {
    void* at = AllocateListStorage(kOffset, n, sizeof(T),
                                   alignof(Header) > alignof(T) ? alignof(Header) : alignof(T),
                                   in_arena, heap);
    auto* header = static_cast<Header*>(at);
    header->size = 0;
    header->cap = static_cast<uint32_t>(n) | (in_arena ? kListArenaBit : 0);
    return ElementsOf(header);
  }
  static void Deallocate(T* elements, bool in_arena) {
    if (!in_arena) ::operator delete(HeaderOf(elements));
  }
  void Adopt(T* fresh, size_t, bool) {
    uint32_t size = static_cast<uint32_t>(this->size());
    FreeStorage();
    header_ = HeaderOf(fresh);
    header_->size = size;
  }
  void FreeStorage() {
    if (header_ != nullptr && (header_->cap & kListArenaBit) == 0) ::operator delete(header_);
    header_ = nullptr;
  }
  void swap(ThinListLayout& other) noexcept { std::swap(header_, other.header_); }

 private:
  struct Header {
    uint32_t size;
    uint32_t cap;
  };
  static constexpr size_t kOffset = alignof(T) > sizeof(Header) ? alignof(T) : sizeof(Header);
  static T* ElementsOf(Header* header) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(header) + kOffset);
  }
  static Header* HeaderOf(T* elements) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(elements) - kOffset);
  }

  Header* header_ = nullptr;
};

// Room for one element in the list itself, the pointer to larger storage
// sharing it: a list of one element needs no storage of its own, and the
// list takes 8 bytes more than its element or pointer.
template <typename T>
class InlineListLayout : public PlainListStorage<T> {
 public:
  using PlainListStorage<T>::Deallocate;

  static constexpr size_t kMaxSize = (size_t{1} << 30) - 1;

  InlineListLayout() noexcept {}
  ~InlineListLayout() {}
  InlineListLayout(const InlineListLayout&) = delete;
  InlineListLayout& operator=(const InlineListLayout&) = delete;

  T* data() const { return is_inline() ? Slot() : pointer_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_ & kCapacityMask; }
  void set_size(size_t n) { size_ = static_cast<uint32_t>(n); }
  void Adopt(T* fresh, size_t n, bool in_arena) {
    FreeStorage();
    pointer_ = fresh;
    cap_ = static_cast<uint32_t>(n) | (in_arena ? kListArenaBit : 0);
  }
  // Frees outside storage (the elements are gone); back to the inline slot.
  void FreeStorage() {
    if (!is_inline() && pointer_ != nullptr) Deallocate(pointer_, (cap_ & kListArenaBit) != 0);
    cap_ = kInlineCapacity;
  }
  void swap(InlineListLayout& other) noexcept {
    if (!is_inline() && !other.is_inline()) {
      std::swap(pointer_, other.pointer_);
      std::swap(size_, other.size_);
      std::swap(cap_, other.cap_);
      return;
    }
    InlineListLayout held;
    held.TakeFrom(*this);
    TakeFrom(other);
    other.TakeFrom(held);
  }

 private:
  static constexpr uint32_t kInlineBit = uint32_t{1} << 30;
  static constexpr uint32_t kCapacityMask = kInlineBit - 1;
  static constexpr uint32_t kInlineCapacity = kInlineBit | 1;
  static_assert(std::is_nothrow_move_constructible_v<T>);

  bool is_inline() const { return (cap_ & kInlineBit) != 0; }
  T* Slot() const { return std::launder(reinterpret_cast<T*>(const_cast<unsigned char*>(slot_))); }
  // Takes what `from` holds; this holds nothing (inline, empty), and so
  // does `from` after.
  void TakeFrom(InlineListLayout& from) noexcept {
    if (from.is_inline()) {
      if (from.size_ != 0) {
        ::new (static_cast<void*>(slot_)) T(std::move(*from.Slot()));
        std::destroy_at(from.Slot());
      }
    } else {
      pointer_ = from.pointer_;
    }
    size_ = std::exchange(from.size_, 0);
    cap_ = std::exchange(from.cap_, kInlineCapacity);
  }

  union {
    T* pointer_;
    alignas(T) unsigned char slot_[sizeof(T)];
  };
  uint32_t size_ = 0;
  uint32_t cap_ = kInlineCapacity;
};

}  // namespace internal

template <typename T, typename Layout>
class BasicList {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // The size is kept in 30 or 31 bits; lists of a parse stay far below
  // (the parser's input is capped at 1 GiB).
  static constexpr size_t kMaxSize = Layout::kMaxSize;

  BasicList() noexcept = default;
  // The memory argument is accepted for the vector form of nodes' lists;
  // where memory comes from is decided as described above.
  explicit BasicList(ListMemory) noexcept {}
  explicit BasicList(size_t n) { resize(n); }
  BasicList(size_t n, const T& value) { resize(n, value); }
  BasicList(std::initializer_list<T> items) { CopyFrom(items.begin(), items.size()); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  BasicList(It first, It last) {
    assign(first, last);
  }
  BasicList(const BasicList& other) { CopyFrom(other.data(), other.size(), /*heap=*/true); }
  BasicList(BasicList&& other) noexcept { s_.swap(other.s_); }
  BasicList& operator=(const BasicList& other) {
    if (this != &other) {
      BasicList copy(other);
      swap(copy);
    }
    return *this;
  }
  BasicList& operator=(BasicList&& other) noexcept {
    if (this != &other) {
      BasicList moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  BasicList& operator=(std::initializer_list<T> items) {
    BasicList copy(items);
    swap(copy);
    return *this;
  }
  ~BasicList() { Release(); }

  void swap(BasicList& other) noexcept { s_.swap(other.s_); }

  size_t size() const { return s_.size(); }
  bool empty() const { return s_.size() == 0; }
  size_t capacity() const { return s_.capacity(); }
  size_t max_size() const { return kMaxSize; }
  T* data() { return s_.data(); }
  const T* data() const { return s_.data(); }

  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  T& operator[](size_t i) {
    assert(i < size());
    return data()[i];
  }
  const T& operator[](size_t i) const {
    assert(i < size());
    return data()[i];
  }
  T& at(size_t i) {
    if (i >= size()) throw std::out_of_range("CompactList::at");
    return data()[i];
  }
  const T& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("CompactList::at");
    return data()[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  void reserve(size_t n) {
    if (n > capacity()) Reallocate(n);
  }
  void shrink_to_fit() {}
  void clear() {
    std::destroy_n(data(), size());
    s_.set_size(0);
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    size_t n = size();
    if (n == capacity()) {
      // The new element may be one of ours: make it before moving the rest.
      size_t grown = Grown(n + 1);
      bool in_arena;
      T* fresh = Layout::Allocate(grown, in_arena, false);
      try {
        ::new (static_cast<void*>(fresh + n)) T(std::forward<Args>(args)...);
      } catch (...) {
        Layout::Deallocate(fresh, in_arena);
        throw;
      }
      MoveInto(fresh);
      s_.Adopt(fresh, grown, in_arena);
    } else {
      ::new (static_cast<void*>(data() + n)) T(std::forward<Args>(args)...);
    }
    s_.set_size(n + 1);
    return data()[n];
  }
  void pop_back() {
    assert(size() > 0);
    std::destroy_at(data() + size() - 1);
    s_.set_size(size() - 1);
  }
  void resize(size_t n) {
    size_t old = size();
    if (n < old) {
      std::destroy(data() + n, data() + old);
    } else {
      reserve(n);
      std::uninitialized_value_construct(data() + old, data() + n);
    }
    s_.set_size(n);
  }
  void resize(size_t n, const T& value) {
    size_t old = size();
    if (n < old) {
      std::destroy(data() + n, data() + old);
    } else {
      if (n > capacity()) {
        T copy(value);  // `value` may be one of ours
        Reallocate(n);
        std::uninitialized_fill(data() + old, data() + n, copy);
      } else {
        std::uninitialized_fill(data() + old, data() + n, value);
      }
    }
    s_.set_size(n);
  }
  template <typename It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                    typename std::iterator_traits<It>::iterator_category>) {
      reserve(static_cast<size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) emplace_back(*first);
  }
  void assign(std::initializer_list<T> items) { assign(items.begin(), items.end()); }

  template <typename... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    size_t at = static_cast<size_t>(pos - data());
    emplace_back(std::forward<Args>(args)...);
    std::rotate(data() + at, data() + size() - 1, data() + size());
    return data() + at;
  }
  iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
  iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator pos, It first, It last) {
    size_t at = static_cast<size_t>(pos - data());
    size_t old = size();
    for (; first != last; ++first) emplace_back(*first);
    std::rotate(data() + at, data() + old, data() + size());
    return data() + at;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> items) {
    return insert(pos, items.begin(), items.end());
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = data() + (first - data());
    T* to = data() + (last - data());
    if (from != to) {
      T* new_end = std::move(to, data() + size(), from);
      std::destroy(new_end, data() + size());
      s_.set_size(static_cast<size_t>(new_end - data()));
    }
    return from;
  }

  friend bool operator==(const BasicList& a, const BasicList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  size_t Grown(size_t need) const {
    if (need > kMaxSize) throw std::length_error("CompactList too long");
    return std::min(kMaxSize, std::max(need, capacity() * 2));
  }
  void MoveInto(T* fresh) {
    std::uninitialized_move(data(), data() + size(), fresh);
    std::destroy_n(data(), size());
  }
  void Reallocate(size_t n) {
    if (n > kMaxSize) throw std::length_error("CompactList too long");
    bool in_arena;
    T* fresh = Layout::Allocate(n, in_arena, false);
    MoveInto(fresh);
    s_.Adopt(fresh, n, in_arena);
  }
  void Release() {
    std::destroy_n(data(), size());
    s_.set_size(0);
    s_.FreeStorage();
  }
  template <typename U>
  void CopyFrom(const U* from, size_t n, bool heap = false) {
    if (n == 0) return;
    if (n > kMaxSize) throw std::length_error("CompactList too long");
    if (n <= capacity()) {  // room in the list itself
      std::uninitialized_copy_n(from, n, data());
      s_.set_size(n);
      return;
    }
    bool in_arena;
    T* fresh = Layout::Allocate(n, in_arena, heap);
    try {
      std::uninitialized_copy_n(from, n, fresh);
    } catch (...) {
      Layout::Deallocate(fresh, in_arena);
      throw;
    }
    s_.Adopt(fresh, n, in_arena);
    s_.set_size(n);
  }

  Layout s_;
};

// A vector of 16 bytes (pointer, size, capacity).
template <typename T>
using CompactList = BasicList<T, internal::WideListLayout<T>>;
// A vector with room for one element inside: 8 bytes more than the larger
// of its element and a pointer. Unlike a vector's, an element held inside
// moves with the list, so pointers to it do not follow a moved list.
template <typename T>
using SmallList = BasicList<T, internal::InlineListLayout<T>>;
// A vector of 8 bytes, for lists that are most often empty: a null pointer
// until the first element, then size and capacity ahead of the elements.
template <typename T>
using ThinList = BasicList<T, internal::ThinListLayout<T>>;

// A text that may be absent. Reads as a string_view; assignment copies the
// bytes (see the header comment for where to).
class OptionalText {
 public:
  // Longer texts are refused (std::length_error); parsed input is shorter
  // still.
  static constexpr size_t kMaxBytes = (size_t{1} << 30) - 1;

  OptionalText() noexcept = default;
  OptionalText(std::string_view text) { Set(text); }    // NOLINT: implicit
  OptionalText(const std::string& text) { Set(text); }  // NOLINT: implicit
  OptionalText(const char* text) { Set(text); }         // NOLINT: implicit
  OptionalText(std::nullopt_t) noexcept {}              // NOLINT: implicit
  OptionalText(const OptionalText& other) { CopyFrom(other); }
  OptionalText(OptionalText&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) {
      OptionalText copy(other);
      swap(copy);
    }
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      OptionalText moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  OptionalText& operator=(std::string_view text) {
    OptionalText copy(text);
    swap(copy);
    return *this;
  }
  OptionalText& operator=(const std::string& text) { return *this = std::string_view(text); }
  OptionalText& operator=(const char* text) { return *this = std::string_view(text); }
  OptionalText& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  ~OptionalText() { reset(); }

  void swap(OptionalText& other) noexcept { std::swap(bits_, other.bits_); }

  bool has_value() const { return bits_ != 0; }
  explicit operator bool() const { return has_value(); }
  // The text; empty when absent.
  std::string_view operator*() const {
    const char* at = Address();
    if ((bits_ & kLong) == 0) return std::string_view(at == nullptr ? "" : at, ShortSize());
    uint64_t size;
    std::memcpy(&size, at, sizeof(size));
    return std::string_view(at + sizeof(size), size);
  }
  std::string_view value() const { return **this; }
  std::string_view value_or(std::string_view other) const { return has_value() ? **this : other; }

  std::string_view emplace(std::string_view text) {
    *this = text;
    return **this;
  }
  void reset() {
    if ((bits_ & kOwned) != 0) delete[] Address();
    bits_ = 0;
  }
  // Points at `bytes` without copying them, as a text assigned while a
  // parser builds a tree points into the parse's memory: the caller keeps
  // the bytes unchanged for the life of this text and its moved-to
  // successors. False, with the text left absent, for bytes it cannot point
  // at so (empty, or longer than a short text).
  bool PointAt(std::string_view bytes) {
    reset();
    return !bytes.empty() && bytes.size() <= kMaxShortBytes &&
           Store(bytes.data(), bytes.size(), /*owned=*/false, /*is_long=*/false);
  }
  // Shares the bytes of `owner` without copying them: `owner`'s bytes must
  // stay unchanged for the life of this text and its moved-to successors
  // (a parser's own arena bytes).
  void BorrowFrom(const OptionalText& owner) {
    reset();
    bits_ = owner.bits_ & ~kOwned;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && *a == *b;
  }

 private:
  // One word: the present, owned and long flags in the top bits; a short
  // text's size in the 13 bits below them, and its address in the low 48
  // bits (the span of user addresses). A long text, or one at an address
  // above them, is kept after an 8-byte size.
  static constexpr uint64_t kPresent = uint64_t{1} << 63;
  static constexpr uint64_t kOwned = uint64_t{1} << 62;
  static constexpr uint64_t kLong = uint64_t{1} << 61;
  static constexpr int kSizeShift = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kSizeShift) - 1;
  static constexpr size_t kMaxShortBytes = (size_t{1} << 13) - 1;

  const char* Address() const { return reinterpret_cast<const char*>(bits_ & kAddressMask); }
  size_t ShortSize() const { return (bits_ >> kSizeShift) & kMaxShortBytes; }
  bool Store(const char* at, size_t size, bool owned, bool is_long) {
    auto address = reinterpret_cast<uint64_t>(at);
    if ((address & ~kAddressMask) != 0) return false;
    bits_ = kPresent | (owned ? kOwned : 0) | (is_long ? kLong : uint64_t{size} << kSizeShift) |
            address;
    return true;
  }
  void Set(std::string_view text, bool heap = false) {
    if (text.size() > kMaxBytes) throw std::length_error("OptionalText too long");
    size_t size = text.size();
    if (size == 0) {
      bits_ = kPresent;  // nothing to hold
      return;
    }
    bool arena = internal::parse_memory != nullptr && !heap;
    if (size <= kMaxShortBytes) {
      char* bytes =
          arena ? static_cast<char*>(internal::parse_memory->allocate(size, 1)) : new char[size];
      std::memcpy(bytes, text.data(), size);
      if (Store(bytes, size, !arena, false)) return;
      if (!arena) delete[] bytes;
    }
    uint64_t size_word = size;
    char* block = arena ? static_cast<char*>(internal::parse_memory->allocate(
                              sizeof(size_word) + size, alignof(uint64_t)))
                        : new char[sizeof(size_word) + size];
    std::memcpy(block, &size_word, sizeof(size_word));
    std::memcpy(block + sizeof(size_word), text.data(), size);
    if (!Store(block, size, !arena, true)) {
      if (!arena) delete[] block;
      throw std::bad_alloc();  // no address of this process lies above 2^48
    }
  }
  void CopyFrom(const OptionalText& other) {
    if (other.has_value()) Set(*other, /*heap=*/true);
  }

  uint64_t bits_ = 0;
};

static_assert(sizeof(OptionalText) == 8);

}  // namespace vela::velaast
