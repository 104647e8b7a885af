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
//
// A borrowed copy (Borrow) shares a block without counting it, so that
// copying touches nothing of the block: for records copied from a set that
// outlives its copies and is never written again. Writing a borrowed copy
// copies the value first; copying one counts, as any copy.
#include <atomic>
#include <cstdint>
#include <utility>

namespace base {

template <typename T>
class CopyOnWrite {
 public:
  CopyOnWrite() = default;
  explicit CopyOnWrite(T value) : bits_(Bits(new Block{std::move(value)})) {}
  CopyOnWrite(const CopyOnWrite& other) noexcept : bits_(Bits(other.block())) { Retain(); }
  CopyOnWrite(CopyOnWrite&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  CopyOnWrite& operator=(const CopyOnWrite& other) noexcept {
    if (bits_ != Bits(other.block())) {  // a borrowed copy of the same block counts it now
      Block* shared = other.block();
      Release();
      bits_ = Bits(shared);
      Retain();
    }
    return *this;
  }
  CopyOnWrite& operator=(CopyOnWrite&& other) noexcept {
    if (this != &other) {
      Release();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~CopyOnWrite() { Release(); }

  // A copy of `owner` that shares its block without counting it. The caller
  // answers for the block: it must outlive the copy (its holders must), and
  // no holder may write it while the copy lives.
  static CopyOnWrite Borrow(const CopyOnWrite& owner) noexcept {
    CopyOnWrite copy;
    if (owner.block() != nullptr) copy.bits_ = Bits(owner.block()) | kBorrowed;
    return copy;
  }

  const T& operator*() const { return block() == nullptr ? Empty() : block()->value; }
  const T* operator->() const { return &**this; }

  // The value to write, copied first when another copy shares it (always
  // for a borrowed copy).
  T& Mutable() {
    if (bits_ == 0) {
      bits_ = Bits(new Block{});
    } else if (Borrowed() || block()->count.load(std::memory_order_acquire) != 1) {
      // The acquire pairs with the release of copies dropped elsewhere: their
      // reads of the value happen before this copy writes it.
      Block* own = new Block{block()->value};
      Release();
      bits_ = Bits(own);
    }
    return block()->value;
  }

  // Whether a block is held: a value was given or written, or copied from
  // a copy that holds one.
  bool Holds() const noexcept { return bits_ != 0; }
  // Both read the one block (two copies never written share nothing).
  bool SharesWith(const CopyOnWrite& other) const {
    return block() != nullptr && block() == other.block();
  }
  // The block is borrowed (Borrow), not counted by this copy.
  bool Borrowed() const { return (bits_ & kBorrowed) != 0; }
  // Asks for the block (its count to write) ahead of a copy taken soon, so
  // that copies of many blocks not in cache wait for their lines together,
  // not one after another.
  void Prefetch() const noexcept {
    if (bits_ == 0) return;
    __builtin_prefetch(&block()->count, 1);
    __builtin_prefetch(&block()->value);
  }

 private:
  struct Block {
    T value;
    // Copies holding the block. Taking a count needs no order (the taker
    // already reads the block through the copy it copies); dropping one is
    // acq_rel so the last holder sees every other holder's reads done.
    std::atomic<uint32_t> count{1};
  };
  static_assert(alignof(Block) >= 2, "the low bit of a block's address marks a borrowed one");
  static constexpr uintptr_t kBorrowed = 1;
  static uintptr_t Bits(Block* block) { return reinterpret_cast<uintptr_t>(block); }
  Block* block() const { return reinterpret_cast<Block*>(bits_ & ~kBorrowed); }

  static const T& Empty() {
    static const T* const empty = new T();  // never destroyed: read at exit too
    return *empty;
  }
  void Retain() {
    if (bits_ != 0) block()->count.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (bits_ != 0 && !Borrowed() && block()->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete block();
    }
    bits_ = 0;
  }

  // The block's address, its low bit set for a borrowed one; 0 for none.
  uintptr_t bits_ = 0;
};

}  // namespace base
