#pragma once
// A list that keeps its first N elements in place and goes to the heap
// only past them: for a list that is short nearly always and made by the
// thousand (a transition's called state numbers, the places a graph's
// object is named in), where a heap block a list costs more than the rest
// of its record, or than the shared block the record lies in.
//
//   base::SmallList<int64_t, 3> called = {2, 0};  // in place
//   called.push_back(9);
//   called.push_back(4);                           // now on the heap
//   for (int64_t n : called) ...;
//
// The interface is std::vector's for what such lists need: iteration, size,
// indexing, push_back, emplace_back, reserve, resize, clear, assign and
// equality (with a std::vector of the same values too). Copies are deep; a
// move takes the heap block along. Growing moves every element, as a
// vector's does; the list itself stays where it is.
//
// T is a plain value (trivially copyable), moved by memcpy and never
// destroyed: the hot paths (the telemetry hook's transitions) pay nothing
// for elements that own something. Any other T must be nothrow
// move-constructible and destructible: the list makes, moves and destroys
// those itself, and a copy that throws leaves nothing behind (the elements
// made are destroyed, a block taken freed, the list assigned to kept).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

template <typename T, size_t N>
class SmallList {
  static constexpr bool kPlain = std::is_trivially_copyable_v<T>;
  static_assert(kPlain ||
                    (std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>),
                "SmallList holds plain values, or values moved and destroyed without throwing");
  static_assert(N > 0);

 public:
  using value_type = T;
  using size_type = size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr size_t kInline = N;
  // Elements a list may hold.
  static constexpr size_t kMaxSize = std::numeric_limits<uint32_t>::max();

  SmallList() = default;
  SmallList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  SmallList(const SmallList& other) {
    if constexpr (kPlain) {
      assign(other.begin(), other.end());
    } else {
      reserve(other.size_);
      // A throwing copy leaves nothing behind: the elements made are
      // destroyed and a block of our own freed, as no destructor runs.
      try {
        std::uninitialized_copy_n(other.data(), other.size_, data());
      } catch (...) {
        if (OnHeap()) ::operator delete(heap_);
        throw;
      }
      size_ = other.size_;
    }
  }
  SmallList(SmallList&& other) noexcept { Take(other); }
  SmallList& operator=(const SmallList& other) {
    if constexpr (kPlain) {
      if (this != &other) assign(other.begin(), other.end());
    } else if (this != &other) {
      SmallList copy(other);  // a throwing copy leaves this list as it was
      *this = std::move(copy);
    }
    return *this;
  }
  SmallList& operator=(SmallList&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  SmallList& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  ~SmallList() { Release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return OnHeap() ? heap_ : InPlace(); }
  const T* data() const { return OnHeap() ? heap_ : InPlace(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  // Keeps the room, as a vector's clear does.
  void clear() {
    if constexpr (!kPlain) std::destroy_n(data(), size_);
    size_ = 0;
  }
  void reserve(size_t wanted) {
    if (wanted > capacity_) Grow(wanted);
  }
  void push_back(const T& value) {
    if constexpr (kPlain) {
      if (size_ == capacity_) {
        if (size_ == kMaxSize) throw std::length_error("SmallList: more than kMaxSize elements");
        T copy = value;  // `value` may be one of ours
        Grow(std::min<size_t>(size_t{capacity_} * 2, kMaxSize));
        data()[size_++] = copy;
        return;
      }
      data()[size_++] = value;
    } else {
      emplace_back(value);
    }
  }
  void push_back(T&& value) {
    if constexpr (kPlain) {
      push_back(static_cast<const T&>(value));
    } else {
      emplace_back(std::move(value));
    }
  }
  // `args` may name one of the list's own elements, also while it grows.
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if constexpr (kPlain) {
      push_back(T(std::forward<Args>(args)...));
      return back();
    } else {
      if (size_ < capacity_) {
        T* at = ::new (static_cast<void*>(data() + size_)) T(std::forward<Args>(args)...);
        ++size_;
        return *at;
      }
      if (size_ == kMaxSize) throw std::length_error("SmallList: more than kMaxSize elements");
      size_t grown = std::min<size_t>(size_t{capacity_} * 2, kMaxSize);
      T* fresh = static_cast<T*>(::operator new(grown * sizeof(T)));
      // The new element may be made from one of ours: made before they move.
      try {
        ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
      } catch (...) {
        ::operator delete(fresh);
        throw;
      }
      MoveInto(fresh, grown);
      ++size_;
      return fresh[size_ - 1];
    }
  }
  // New elements are zero (value-initialized), as a vector's.
  void resize(size_t count) {
    if constexpr (kPlain) {
      reserve(count);
      if (count > size_) std::fill(data() + size_, data() + count, T{});
      size_ = static_cast<uint32_t>(count);
    } else if (count < size_) {
      std::destroy_n(data() + count, size_ - count);
      size_ = static_cast<uint32_t>(count);
    } else if (count > size_) {
      reserve(count);
      // A throwing constructor destroys the elements it made.
      std::uninitialized_value_construct_n(data() + size_, count - size_);
      size_ = static_cast<uint32_t>(count);
    }
  }
  template <typename It>
  void assign(It first, It last) {
    size_t count = static_cast<size_t>(std::distance(first, last));
    if constexpr (kPlain) {
      size_ = 0;
      reserve(count);
      std::copy(first, last, data());
      size_ = static_cast<uint32_t>(count);
    } else {
      // Made apart, so that a throwing copy keeps this list as it was and
      // the range may be this list's own elements.
      SmallList made;
      made.reserve(count);
      for (; first != last; ++first) made.emplace_back(*first);
      *this = std::move(made);
    }
  }

  bool operator==(const SmallList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }
  friend bool operator==(const SmallList& list, const std::vector<T>& items) {
    return std::equal(list.begin(), list.end(), items.begin(), items.end());
  }

 private:
  // Room in place for N elements that are not plain values: bytes the list
  // makes them in, left unset until it does.
  struct alignas(T) Slots {
    Slots() noexcept {}
    unsigned char bytes[N * sizeof(T)];
  };
  using Room = std::conditional_t<kPlain, T[N], Slots>;

  // Only a grown list has more room than its own.
  bool OnHeap() const { return capacity_ > N; }
  T* InPlace() {
    if constexpr (kPlain) {
      return items_;
    } else {
      return std::launder(reinterpret_cast<T*>(items_.bytes));
    }
  }
  const T* InPlace() const {
    if constexpr (kPlain) {
      return items_;
    } else {
      return std::launder(reinterpret_cast<const T*>(items_.bytes));
    }
  }
  // Called only with wanted > capacity_ (> N).
  void Grow(size_t wanted) {
    if (wanted > kMaxSize) throw std::length_error("SmallList: more than kMaxSize elements");
    MoveInto(static_cast<T*>(::operator new(wanted * sizeof(T))), wanted);
  }
  // The elements moved to `grown`, room for `count`, which the list keeps.
  void MoveInto(T* grown, size_t count) noexcept {
    if constexpr (kPlain) {
      // The values are read before the new pointer overwrites them in place.
      if (size_ > 0) std::memcpy(grown, data(), size_ * sizeof(T));
    } else {
      T* from = data();
      std::uninitialized_move_n(from, size_, grown);
      std::destroy_n(from, size_);
    }
    if (OnHeap()) ::operator delete(heap_);
    heap_ = grown;
    capacity_ = static_cast<uint32_t>(count);
  }
  void Release() noexcept {
    if constexpr (!kPlain) std::destroy_n(data(), size_);
    if (OnHeap()) ::operator delete(heap_);
    capacity_ = N;
    size_ = 0;
  }
  // Leaves `other` empty, in place.
  void Take(SmallList& other) noexcept {
    if (other.OnHeap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = N;
    } else {
      if constexpr (kPlain) {
        std::memcpy(items_, other.items_, other.size_ * sizeof(T));
      } else {
        std::uninitialized_move_n(other.InPlace(), other.size_, InPlace());
        std::destroy_n(other.InPlace(), other.size_);
      }
      capacity_ = N;
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = N;  // N while the elements are in place
  // The elements in place, or once grown past N the heap block that holds
  // them, in the same bytes: a list is two words and its N elements, or
  // two words and the pointer when that is larger. Plain values start
  // zero; other elements' bytes are made into elements one by one.
  union {
    Room items_ = {};
    T* heap_;
  };
};

}  // namespace base
