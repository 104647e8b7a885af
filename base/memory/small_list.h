#pragma once
// A list of plain values that keeps its first N in place and goes to the
// heap only past them: for a list that is short nearly always and made by
// the thousand (a transition's called state numbers), where a heap block a
// list costs more than the rest of its record.
//
//   base::SmallList<int64_t, 3> called = {2, 0};  // in place
//   called.push_back(9);
//   called.push_back(4);                           // now on the heap
//   for (int64_t n : called) ...;
//
// The interface is std::vector's for what such lists need: iteration, size,
// indexing, push_back, reserve, resize, clear, assign and equality (with a
// std::vector of the same values too). Copies are deep; a move takes the
// heap block along. T must be trivially copyable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace base {

template <typename T, size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>, "SmallList holds plain values");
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
  SmallList(const SmallList& other) { assign(other.begin(), other.end()); }
  SmallList(SmallList&& other) noexcept { Take(other); }
  SmallList& operator=(const SmallList& other) {
    if (this != &other) assign(other.begin(), other.end());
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
  T* data() { return OnHeap() ? heap_ : items_; }
  const T* data() const { return OnHeap() ? heap_ : items_; }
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

  void clear() { size_ = 0; }
  void reserve(size_t wanted) {
    if (wanted > capacity_) Grow(wanted);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) {
      if (size_ == kMaxSize) throw std::length_error("SmallList: more than kMaxSize elements");
      T copy = value;  // `value` may be one of ours
      Grow(std::min<size_t>(size_t{capacity_} * 2, kMaxSize));
      data()[size_++] = copy;
      return;
    }
    data()[size_++] = value;
  }
  // New elements are zero, as a vector's.
  void resize(size_t count) {
    reserve(count);
    if (count > size_) std::fill(data() + size_, data() + count, T{});
    size_ = static_cast<uint32_t>(count);
  }
  template <typename It>
  void assign(It first, It last) {
    size_t count = static_cast<size_t>(std::distance(first, last));
    size_ = 0;
    reserve(count);
    std::copy(first, last, data());
    size_ = static_cast<uint32_t>(count);
  }

  bool operator==(const SmallList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }
  friend bool operator==(const SmallList& list, const std::vector<T>& items) {
    return std::equal(list.begin(), list.end(), items.begin(), items.end());
  }

 private:
  // Only a grown list has more room than its own.
  bool OnHeap() const { return capacity_ > N; }
  // Called only with wanted > capacity_ (> N).
  void Grow(size_t wanted) {
    if (wanted > kMaxSize) throw std::length_error("SmallList: more than kMaxSize elements");
    T* grown = static_cast<T*>(::operator new(wanted * sizeof(T)));
    // The values are read before the new pointer overwrites them in place.
    if (size_ > 0) std::memcpy(grown, data(), size_ * sizeof(T));
    if (OnHeap()) ::operator delete(heap_);
    heap_ = grown;
    capacity_ = static_cast<uint32_t>(wanted);
  }
  void Release() {
    if (OnHeap()) ::operator delete(heap_);
    capacity_ = N;
    size_ = 0;
  }
  // Leaves `other` empty, in place.
  void Take(SmallList& other) {
    if (other.OnHeap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = N;
    } else {
      std::memcpy(items_, other.items_, other.size_ * sizeof(T));
      capacity_ = N;
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = N;  // N while the values are in place
  // The values in place, or once grown past N the heap block that holds
  // them, in the same bytes: a list is two words and its N values, or two
  // words and the pointer when that is larger.
  union {
    T items_[N] = {};
    T* heap_;
  };
};

}  // namespace base
