#pragma once
// `CopyOnWrite<T>`: a value whose copies share one counted block until one
// of them is written, for records copied by the thousand and changed in few
// of the copies (a board's objects copied into the boards built on it).
//
//   base::CopyOnWrite<Attributes> a;
//   a.Mutable().label = "x";          // a owns its block
//   base::CopyOnWrite<Attributes> b = a;  // shares a's block: one count taken
//   b.Mutable().label = "y";          // b copies the value first; a unchanged
//   const Attributes& read = *a;      // reading never copies
//
// A value never written reads as T's default and holds no block. Writing
// (Mutable) copies the value when another copy shares the block, so a
// reference taken through Mutable stays this copy's own only until the
// copy is copied: take references after copying, not before. Copies that
// share a block may be read and dropped from several threads at once; each
// copy is written by one thread at a time.
#include <atomic>
#include <cstdint>
#include <utility>

namespace base {

template <typename T>
class CopyOnWrite {
 public:
  CopyOnWrite() = default;
  explicit CopyOnWrite(T value) : block_(new Block{std::move(value)}) {}
  CopyOnWrite(const CopyOnWrite& other) noexcept : block_(other.block_) { Retain(); }
  CopyOnWrite(CopyOnWrite&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CopyOnWrite& operator=(const CopyOnWrite& other) noexcept {
    if (block_ != other.block_) {
      Release();
      block_ = other.block_;
      Retain();
    }
    return *this;
  }
  CopyOnWrite& operator=(CopyOnWrite&& other) noexcept {
    if (this != &other) {
      Release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~CopyOnWrite() { Release(); }

  const T& operator*() const { return block_ == nullptr ? Empty() : block_->value; }
  const T* operator->() const { return &**this; }

  // The value to write, copied first when another copy shares it.
  T& Mutable() {
    if (block_ == nullptr) {
      block_ = new Block{};
    } else if (block_->count.load(std::memory_order_acquire) != 1) {
      // The acquire pairs with the release of copies dropped elsewhere: their
      // reads of the value happen before this copy writes it.
      Block* own = new Block{block_->value};
      Release();
      block_ = own;
    }
    return block_->value;
  }

  // Both read the one block (two copies never written share nothing).
  bool SharesWith(const CopyOnWrite& other) const {
    return block_ != nullptr && block_ == other.block_;
  }

 private:
  struct Block {
    T value;
    // Copies holding the block. Taking a count needs no order (the taker
    // already reads the block through the copy it copies); dropping one is
    // acq_rel so the last holder sees every other holder's reads done.
    std::atomic<uint32_t> count{1};
  };
  static const T& Empty() {
    static const T* const empty = new T();  // never destroyed: read at exit too
    return *empty;
  }
  void Retain() {
    if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (block_ != nullptr && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete block_;
    }
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace base
