#pragma once
// Compact storage for the lists and texts inside syntax nodes.
//
// A parsed tree has millions of lists and texts, most of them of one
// element or a few bytes, so both are kept small:
//
//  - CompactList<T> is a vector of 16 bytes (pointer, size, capacity) with
//    the usual vector operations. Its memory comes from operator new, or,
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

template <typename T>
class CompactList {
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

  // The size is kept in 31 bits; lists of a parse stay far below (the
  // parser's input is capped at 1 GiB).
  static constexpr size_t kMaxSize = (size_t{1} << 31) - 1;

  CompactList() noexcept = default;
  // The memory argument is accepted for the vector form of nodes' lists;
  // where memory comes from is decided as described above.
  explicit CompactList(ListMemory) noexcept {}
  explicit CompactList(size_t n) { resize(n); }
  CompactList(size_t n, const T& value) { resize(n, value); }
  CompactList(std::initializer_list<T> items) { CopyFrom(items.begin(), items.size()); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  CompactList(It first, It last) {
    assign(first, last);
  }
  CompactList(const CompactList& other) { CopyFrom(other.data_, other.size_, /*heap=*/true); }
  CompactList(CompactList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  CompactList& operator=(const CompactList& other) {
    if (this != &other) {
      CompactList copy(other);
      swap(copy);
    }
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    if (this != &other) {
      CompactList moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  CompactList& operator=(std::initializer_list<T> items) {
    CompactList copy(items);
    swap(copy);
    return *this;
  }
  ~CompactList() { Release(); }

  void swap(CompactList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_ & kCapacityMask; }
  size_t max_size() const { return kMaxSize; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  const_iterator cbegin() const { return data_; }
  const_iterator cend() const { return data_ + size_; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  T& operator[](size_t i) {
    assert(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    assert(i < size_);
    return data_[i];
  }
  T& at(size_t i) {
    if (i >= size_) throw std::out_of_range("CompactList::at");
    return data_[i];
  }
  const T& at(size_t i) const {
    if (i >= size_) throw std::out_of_range("CompactList::at");
    return data_[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void reserve(size_t n) {
    if (n > capacity()) Reallocate(n);
  }
  void shrink_to_fit() {}
  void clear() {
    std::destroy_n(data_, size_);
    size_ = 0;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) {
      // The new element may be one of ours: make it before moving the rest.
      size_t n = Grown(size_ + 1);
      bool in_arena;
      T* fresh = Allocate(n, in_arena);
      ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
      MoveInto(fresh);
      Adopt(fresh, n, in_arena);
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    }
    return data_[size_++];
  }
  void pop_back() {
    assert(size_ > 0);
    std::destroy_at(data_ + --size_);
  }
  void resize(size_t n) {
    if (n < size_) {
      std::destroy(data_ + n, data_ + size_);
    } else {
      reserve(n);
      std::uninitialized_value_construct(data_ + size_, data_ + n);
    }
    size_ = static_cast<uint32_t>(n);
  }
  void resize(size_t n, const T& value) {
    if (n < size_) {
      std::destroy(data_ + n, data_ + size_);
    } else {
      if (n > capacity()) {
        T copy(value);  // `value` may be one of ours
        Reallocate(n);
        std::uninitialized_fill(data_ + size_, data_ + n, copy);
      } else {
        std::uninitialized_fill(data_ + size_, data_ + n, value);
      }
    }
    size_ = static_cast<uint32_t>(n);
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
    size_t at = static_cast<size_t>(pos - data_);
    emplace_back(std::forward<Args>(args)...);
    std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
    return data_ + at;
  }
  iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
  iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator pos, It first, It last) {
    size_t at = static_cast<size_t>(pos - data_);
    size_t old = size_;
    for (; first != last; ++first) emplace_back(*first);
    std::rotate(data_ + at, data_ + old, data_ + size_);
    return data_ + at;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> items) {
    return insert(pos, items.begin(), items.end());
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = data_ + (first - data_);
    T* to = data_ + (last - data_);
    if (from != to) {
      T* new_end = std::move(to, data_ + size_, from);
      std::destroy(new_end, data_ + size_);
      size_ = static_cast<uint32_t>(new_end - data_);
    }
    return from;
  }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  // The top bit of cap_: the memory belongs to a parse's arena.
  static constexpr uint32_t kArenaBit = uint32_t{1} << 31;
  static constexpr uint32_t kCapacityMask = kArenaBit - 1;

  size_t Grown(size_t need) const {
    if (need > kMaxSize) throw std::length_error("CompactList too long");
    return std::min(kMaxSize, std::max(need, capacity() * 2));
  }
  // Memory for n elements; `in_arena` tells whether it is the parse's.
  static T* Allocate(size_t n, bool& in_arena, bool heap = false) {
    in_arena = internal::parse_memory != nullptr && !heap;
    if (in_arena) {
      return static_cast<T*>(internal::parse_memory->allocate(n * sizeof(T), alignof(T)));
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void MoveInto(T* fresh) {
    std::uninitialized_move(data_, data_ + size_, fresh);
    std::destroy_n(data_, size_);
  }
  // Takes `fresh` (from Allocate) as the storage, freeing the old.
  void Adopt(T* fresh, size_t n, bool in_arena) {
    FreeStorage();
    data_ = fresh;
    cap_ = static_cast<uint32_t>(n) | (in_arena ? kArenaBit : 0);
  }
  void Reallocate(size_t n) {
    if (n > kMaxSize) throw std::length_error("CompactList too long");
    bool in_arena;
    T* fresh = Allocate(n, in_arena);
    MoveInto(fresh);
    Adopt(fresh, n, in_arena);
  }
  void FreeStorage() {
    if (data_ != nullptr && (cap_ & kArenaBit) == 0) ::operator delete(data_);
  }
  void Release() {
    std::destroy_n(data_, size_);
    FreeStorage();
    data_ = nullptr;
    size_ = cap_ = 0;
  }
  template <typename U>
  void CopyFrom(const U* from, size_t n, bool heap = false) {
    if (n == 0) return;
    if (n > kMaxSize) throw std::length_error("CompactList too long");
    bool in_arena;
    T* fresh = Allocate(n, in_arena, heap);
    try {
      std::uninitialized_copy_n(from, n, fresh);
    } catch (...) {
      if (!in_arena) ::operator delete(fresh);
      throw;
    }
    data_ = fresh;
    size_ = static_cast<uint32_t>(n);
    cap_ = static_cast<uint32_t>(n) | (in_arena ? kArenaBit : 0);
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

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
  OptionalText(OptionalText&& other) noexcept
      : data_low_(other.data_low_), data_high_(other.data_high_), bits_(other.bits_) {
    other.data_low_ = other.data_high_ = other.bits_ = 0;
  }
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

  void swap(OptionalText& other) noexcept {
    std::swap(data_low_, other.data_low_);
    std::swap(data_high_, other.data_high_);
    std::swap(bits_, other.bits_);
  }

  bool has_value() const { return state() != kAbsent; }
  explicit operator bool() const { return has_value(); }
  // The text; empty when absent.
  std::string_view operator*() const { return std::string_view(data(), bits_ & kSizeMask); }
  std::string_view value() const { return **this; }
  std::string_view value_or(std::string_view other) const { return has_value() ? **this : other; }

  std::string_view emplace(std::string_view text) {
    *this = text;
    return **this;
  }
  void reset() {
    if (state() == kOwned) delete[] data();
    data_low_ = data_high_ = bits_ = 0;
  }
  // Points at `text` without copying it: the bytes must stay unchanged for
  // the life of this text and its moved-to successors (a parser's own arena
  // bytes).
  void Borrow(std::string_view text) {
    reset();
    if (text.size() > kMaxBytes) throw std::length_error("OptionalText too long");
    Store(text.data(), text.size(), kBorrowed);
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && *a == *b;
  }

 private:
  // The pointer is kept as two halves and the size and state share a word,
  // so that the text takes 12 bytes aligned to 4 and two of them sit beside
  // a substitution reference in 40 bytes.
  enum State : uint32_t { kAbsent, kBorrowed, kOwned };
  static constexpr uint32_t kSizeMask = (uint32_t{1} << 30) - 1;

  State state() const { return static_cast<State>(bits_ >> 30); }
  const char* data() const {
    return reinterpret_cast<const char*>((uint64_t{data_high_} << 32) | data_low_);
  }
  void Store(const char* at, size_t size, State state) {
    auto bits = reinterpret_cast<uint64_t>(at);
    data_low_ = static_cast<uint32_t>(bits);
    data_high_ = static_cast<uint32_t>(bits >> 32);
    bits_ = static_cast<uint32_t>(size) | (static_cast<uint32_t>(state) << 30);
  }
  void Set(std::string_view text, bool heap = false) {
    if (text.size() > kMaxBytes) throw std::length_error("OptionalText too long");
    size_t size = text.size();
    if (size == 0) {
      Store("", 0, kBorrowed);  // nothing to own
    } else if (internal::parse_memory != nullptr && !heap) {
      char* bytes = static_cast<char*>(internal::parse_memory->allocate(size, 1));
      std::memcpy(bytes, text.data(), size);
      Store(bytes, size, kBorrowed);
    } else {
      char* bytes = new char[size];
      std::memcpy(bytes, text.data(), size);
      Store(bytes, size, kOwned);
    }
  }
  void CopyFrom(const OptionalText& other) {
    if (other.has_value()) Set(*other, /*heap=*/true);
  }

  uint32_t data_low_ = 0;
  uint32_t data_high_ = 0;
  uint32_t bits_ = 0;  // size, then the state in the top two bits
};

}  // namespace vela::velaast
