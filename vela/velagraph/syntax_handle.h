#pragma once
// A record's one-word handle to a syntax node, counted or borrowed.
//
//   SyntaxHandle<velaast::Key> key = graph.KeepSyntax(node);  // borrowed
//   SyntaxHandle<velaast::Key> copy = key;                    // counted
//   velaast::Ptr<velaast::Key> held = key;                    // counted
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "vela/velaast/node.h"

namespace vela::velagraph {

// What moving a borrowed handle makes of the handle moved to.
enum class BorrowedMove : uint8_t {
  // Borrowed too: such handles are moved only within the records that
  // borrow (their lists grow by moves).
  kKeeps,
  // Counted, as a copy is: only the handle that borrowed goes without a
  // count, wherever its value is moved (DeclaringMap).
  kCounts,
};

// A record's handle to a syntax node: counted, or borrowed (no count) for a
// node that something else keeps alive as long as the record, such as the
// record's store by a hold on its parse's arena (Graph::KeepSyntax) or the
// record a copy was made from (DeclaringMap). A document's records point at
// some hundred thousand nodes of its parse: counting each would touch each
// node's line when the record is made and again, long out of the cache,
// when its store goes. A copy always counts, as it may be kept anywhere; a
// move does what `kMove` says. One word: the node's address, with kBorrowed
// in its low bit when no count is held.
template <typename T, BorrowedMove kMove = BorrowedMove::kKeeps>
class SyntaxHandle {
 public:
  SyntaxHandle() = default;
  SyntaxHandle(std::nullptr_t) {}     // NOLINT: implicit, as a null handle
  SyntaxHandle(velaast::Ptr<T> node)  // NOLINT: implicit, as handles convert
      : bits_(reinterpret_cast<uintptr_t>(node.release())) {}
  SyntaxHandle(const SyntaxHandle& other) : SyntaxHandle(other.Counted()) {}
  SyntaxHandle(SyntaxHandle&& other) noexcept : bits_(other.TakeBits()) {}
  SyntaxHandle& operator=(const SyntaxHandle& other) {
    if (this != &other) *this = SyntaxHandle(other);
    return *this;
  }
  SyntaxHandle& operator=(SyntaxHandle&& other) noexcept {
    if (this != &other) {
      uintptr_t bits = other.TakeBits();
      Release();
      bits_ = bits;
    }
    return *this;
  }
  ~SyntaxHandle() { Release(); }
  // Without a count: something else keeps `node` alive as long as the
  // record that holds the handle.
  static SyntaxHandle Borrowed(T* node) { return SyntaxHandle(BorrowedBits(node), kBits); }
  // Without a count: `record` must outlive this handle and keep its node.
  static SyntaxHandle Borrow(const SyntaxHandle& record) { return Borrowed(record.get()); }
  // Drops this handle's count and borrows the node from `record`, which
  // holds the same one.
  void BorrowFrom(const SyntaxHandle& record) {
    uintptr_t bits = BorrowedBits(record.get());
    Release();
    bits_ = bits;
  }

  T* get() const { return reinterpret_cast<T*>(bits_ & ~kBorrowed); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return bits_ != 0; }
  bool IsBorrowed() const { return (bits_ & kBorrowed) != 0; }
  // A counted handle to the node.
  velaast::Ptr<T> Counted() const { return velaast::ShareNode(get()); }
  template <typename U>
  requires std::convertible_to<T*, U*>
  operator velaast::Ptr<U>() const {  // NOLINT: implicit, as handles convert
    return velaast::ShareNode<U>(get());
  }

  friend bool operator==(const SyntaxHandle& a, std::nullptr_t) { return a.bits_ == 0; }
  template <typename U>
  friend bool operator==(const SyntaxHandle& a, const velaast::Ptr<U>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }
  template <typename U, BorrowedMove kOther>
  friend bool operator==(const SyntaxHandle& a, const SyntaxHandle<U, kOther>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }

 private:
  static constexpr uintptr_t kBorrowed = 1;
  static_assert(alignof(velaast::Node) >= 2,
                "the low bit of a node's address marks a borrowed one");
  enum BitsTag { kBits };
  SyntaxHandle(uintptr_t bits, BitsTag) : bits_(bits) {}
  static uintptr_t BorrowedBits(T* node) {
    return node == nullptr ? 0 : reinterpret_cast<uintptr_t>(node) | kBorrowed;
  }
  // The word a move hands on: this handle's, which it gives up, or for a
  // borrowed one whose moves count, a counted word for the same node (this
  // handle then stays as it was).
  uintptr_t TakeBits() {
    if constexpr (kMove == BorrowedMove::kCounts) {
      if (IsBorrowed()) return reinterpret_cast<uintptr_t>(Counted().release());
    }
    return std::exchange(bits_, 0);
  }
  void Release() {
    if (bits_ != 0 && !IsBorrowed()) {
      velaast::Ptr<T> held(velaast::internal::kAdopt, get());  // dropped here
    }
    bits_ = 0;
  }
  uintptr_t bits_ = 0;
};

}  // namespace vela::velagraph
