#pragma once
// The values of a queue, oldest first, in one block of slots that
// grows by doubling: a queue that fills and drains again allocates
// nothing, where a deque allocates and frees a node every few values (and
// a producer and a consumer on two threads then trade freshly freed, cold
// memory). Private to base/queue.
#include <cstddef>
#include <new>
#include <utility>

namespace base::internal {

// Bytes of slots a ring keeps whatever it holds. Past them it gives room
// back as it drains (half of it once it is down to a quarter, all of it
// once empty), so a burst into a big queue does not hold its memory for
// good.
inline constexpr size_t kQueueRingKeptBytes = 256 * 1024;

template <typename T>
class QueueRing {
 public:
  QueueRing() = default;
  QueueRing(const QueueRing&) = delete;
  QueueRing& operator=(const QueueRing&) = delete;
  ~QueueRing() {
    // In place: giving room back on the way would move the values again.
    for (size_t i = 0; i < size_; ++i) slots_[Wrap(head_ + i)].~T();
    Release();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& front() { return slots_[head_]; }
  void push_back(T&& value) {
    if (size_ == room_) Resize(room_ == 0 ? kFirstRoom : room_ * 2);
    ::new (static_cast<void*>(slots_ + Wrap(head_ + size_))) T(std::move(value));
    ++size_;
  }
  void pop_front() {
    slots_[head_].~T();
    head_ = Wrap(head_ + 1);
    if (--size_ == 0) head_ = 0;
    if (room_ * sizeof(T) > kQueueRingKeptBytes) {
      if (size_ == 0) {
        Release();
      } else if (size_ <= room_ / 4) {
        Shrink(room_ / 2);
      }
    }
  }

 private:
  static constexpr size_t kFirstRoom = 16;  // a power of two, as every room after it

  size_t Wrap(size_t index) const { return index & (room_ - 1); }
  // Moves the values, in order, to the front of a new block of `room`
  // slots (a power of two, at least size_). T's move does not throw (the
  // queue picks a ring only then). Throws std::bad_alloc before anything
  // has changed.
  void Resize(size_t room) {
    MoveTo(static_cast<T*>(::operator new (room * sizeof(T), std::align_val_t{alignof(T)})), room);
  }
  // Gives room back when memory allows; a value popped is never lost to a
  // failed allocation, the ring then keeps its block.
  void Shrink(size_t room) noexcept {
    void* block = ::operator new (room * sizeof(T), std::align_val_t{alignof(T)}, std::nothrow);
    if (block != nullptr) MoveTo(static_cast<T*>(block), room);
  }
  void MoveTo(T* block, size_t room) noexcept {
    for (size_t i = 0; i < size_; ++i) {
      T& old = slots_[Wrap(head_ + i)];
      ::new (static_cast<void*>(block + i)) T(std::move(old));
      old.~T();
    }
    Release();
    slots_ = block;
    room_ = room;
    head_ = 0;
  }
  // Frees the block; the ring must be empty of live values.
  void Release() {
    if (slots_ != nullptr) ::operator delete (slots_, std::align_val_t{alignof(T)});
    slots_ = nullptr;
    room_ = 0;
  }

  T* slots_ = nullptr;
  size_t room_ = 0;  // slots in the block
  size_t head_ = 0;  // the oldest value's slot
  size_t size_ = 0;
};

}  // namespace base::internal
