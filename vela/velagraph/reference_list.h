#pragma once
// The list an object or an edge keeps the places that name it in
// (Object::references, Edge::references): the part of std::vector's
// interface that readers use (iteration, size, indexing, front, back,
// data) and that building writes (push_back, reserve), with room for its
// first N elements in the list itself.
//
//   ReferenceList<Reference, 3> references;
//   references.push_back(reference);  // in place
//   for (const Reference& r : references) ...
//
// An object is most often named where it is declared and in an edge or
// two, an edge once, and the list lies in the block its record shares with
// its copies: a list within its room is that one heap block, made and
// freed with it, where a vector would be a second block beside it. Past
// its room the elements move to a block of their own. Copies are deep; a
// move takes that block along. Growing moves every element, as a vector's
// does; the list itself stays where it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vela::velagraph {

template <typename T, size_t N>
class ReferenceList {
  static_assert(N > 0);
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

 public:
  using value_type = T;
  using size_type = size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr size_t kInline = N;
  static constexpr size_t kMaxSize = std::numeric_limits<uint32_t>::max();

  ReferenceList() noexcept {}
  ReferenceList(const ReferenceList& other) {
    Reserve(other.size_);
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
  ReferenceList(ReferenceList&& other) noexcept { Take(other); }
  ReferenceList& operator=(const ReferenceList& other) {
    if (this != &other) {
      ReferenceList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ReferenceList& operator=(ReferenceList&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~ReferenceList() { Release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return OnHeap() ? heap_ : Slots(); }
  const T* data() const { return OnHeap() ? heap_ : Slots(); }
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

  void reserve(size_t wanted) {
    if (wanted > capacity_) Reserve(wanted);
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ < capacity_) {
      T* at = ::new (static_cast<void*>(data() + size_)) T(std::forward<Args>(args)...);
      ++size_;
      return *at;
    }
    if (size_ == kMaxSize) throw std::length_error("ReferenceList: more than kMaxSize elements");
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

 private:
  // Only a grown list has more room than its own.
  bool OnHeap() const { return capacity_ > N; }
  T* Slots() { return std::launder(reinterpret_cast<T*>(slots_)); }
  const T* Slots() const { return std::launder(reinterpret_cast<const T*>(slots_)); }
  // Room for `wanted` (> capacity_) elements, the ones held moved there.
  void Reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    if (wanted > kMaxSize) throw std::length_error("ReferenceList: more than kMaxSize elements");
    MoveInto(static_cast<T*>(::operator new(wanted * sizeof(T))), wanted);
  }
  // The elements moved to `fresh`, room for `count`, which the list keeps.
  void MoveInto(T* fresh, size_t count) noexcept {
    T* from = data();
    std::uninitialized_move_n(from, size_, fresh);
    std::destroy_n(from, size_);
    if (OnHeap()) ::operator delete(heap_);
    heap_ = fresh;
    capacity_ = static_cast<uint32_t>(count);
  }
  void Release() noexcept {
    std::destroy_n(data(), size_);
    if (OnHeap()) ::operator delete(heap_);
    size_ = 0;
    capacity_ = N;
  }
  // Takes what `other` holds; `other` is left empty, its room its own.
  void Take(ReferenceList& other) noexcept {
    if (other.OnHeap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = N;
    } else {
      std::uninitialized_move_n(other.Slots(), other.size_, Slots());
      std::destroy_n(other.Slots(), other.size_);
      capacity_ = N;
    }
    size_ = std::exchange(other.size_, 0);
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = N;  // N while the elements are in place
  // The elements in place, or once grown past N the block holding them.
  union {
    alignas(T) unsigned char slots_[N * sizeof(T)];
    T* heap_;
  };
};

}  // namespace vela::velagraph
