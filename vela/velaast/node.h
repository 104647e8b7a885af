#pragma once
// The Vela syntax tree: eighteen node kinds, the one-of boxes that hold a
// node of several possible kinds, and the per-node operations (kind name,
// children, depth-first walk, string operations).
//
// Nodes are shared by reference (counted handles, Ptr) and copied
// shallowly: two trees may share sub-nodes, and a node lives as long as
// anything refers to it. The tree has no parent links and no cycles.
//
//   auto key = velaast::MakeNode<velaast::Key>();
//   key->value = velaast::ValueBox(velaast::MakeNode<velaast::Null>());
//   velaast::Walk(map, [](const velaast::NodePtr& n) {
//     std::puts(velaast::Type(*n).c_str());
//     return true;  // descend
//   });
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vela/velaast/list.h"
#include "vela/velaast/position.h"

namespace vela::velaast {

class Rational;

enum class Kind : uint8_t {
  kComment,
  kBlockComment,
  kNull,
  kSuspension,
  kBoolean,
  kNumber,
  kUnquotedString,
  kDoubleQuotedString,
  kSingleQuotedString,
  kBlockString,
  kSubstitution,
  kImport,
  kArray,
  kMap,
  kKey,
  kKeyPath,
  kEdge,
  kEdgeIndex,
};

constexpr uint32_t KindBit(Kind kind) { return 1u << static_cast<uint32_t>(kind); }

// The node roles: which kinds may stand where.
inline constexpr uint32_t kScalarKinds =
    KindBit(Kind::kNull) | KindBit(Kind::kSuspension) | KindBit(Kind::kBoolean) |
    KindBit(Kind::kNumber) | KindBit(Kind::kUnquotedString) | KindBit(Kind::kDoubleQuotedString) |
    KindBit(Kind::kSingleQuotedString) | KindBit(Kind::kBlockString);
inline constexpr uint32_t kStringKinds =
    KindBit(Kind::kUnquotedString) | KindBit(Kind::kDoubleQuotedString) |
    KindBit(Kind::kSingleQuotedString) | KindBit(Kind::kBlockString);
inline constexpr uint32_t kValueKinds =
    kScalarKinds | KindBit(Kind::kArray) | KindBit(Kind::kMap) | KindBit(Kind::kImport);
inline constexpr uint32_t kMapNodeKinds = KindBit(Kind::kComment) | KindBit(Kind::kBlockComment) |
                                          KindBit(Kind::kSubstitution) | KindBit(Kind::kImport) |
                                          KindBit(Kind::kKey);
inline constexpr uint32_t kArrayNodeKinds = KindBit(Kind::kComment) | KindBit(Kind::kBlockComment) |
                                            KindBit(Kind::kSubstitution) | kValueKinds;

inline bool IsScalarKind(Kind k) { return (kScalarKinds & KindBit(k)) != 0; }
inline bool IsStringKind(Kind k) { return (kStringKinds & KindBit(k)) != 0; }
inline bool IsValueKind(Kind k) { return (kValueKinds & KindBit(k)) != 0; }
inline bool IsMapNodeKind(Kind k) { return (kMapNodeKinds & KindBit(k)) != 0; }
inline bool IsArrayNodeKind(Kind k) { return (kArrayNodeKinds & KindBit(k)) != 0; }

class Node;

namespace internal {
struct AdoptTag {};
// Takes the node's first reference: a Ptr made with it does not count one
// more.
inline constexpr AdoptTag kAdopt{};
void RetainNode(const Node* node);
void ReleaseNode(const Node* node);
// Marks a node as placed in a parse's arena (velaast/arena.h) rather than
// allocated on its own.
void MarkArenaNode(Node& node);
class NodeArena;
// The size of an arena's pages (NodeArena::kPageBytes), each beginning with
// its arena's address.
inline constexpr size_t kNodeArenaPageBytes = 16 * 1024;
// The parse's arena that holds the node, or null for a node allocated on
// its own.
NodeArena* ArenaOf(const Node* node);
// A hold on a parse's arena keeps every node of it alive, however many
// handles it has: a node of a held arena whose last handle goes waits, with
// everything it refers to, until the last hold ends. Code that points at
// many nodes of one parse without counting them (the IR compiler) takes one
// hold instead of a reference per node. Any thread.
void HoldArena(NodeArena* arena);
void ReleaseArenaHold(NodeArena* arena);
// The last handle of a node goes: destroys the node, or leaves it waiting
// while its arena is held. `word` is the node's word as last read, with the
// going handle still counted in it when `counted`, already taken off when
// not.
void LastHandleGone(const Node* node, uint32_t word, bool counted);
// LastHandleGone's case of a held arena or a waiting node (node.cpp).
[[gnu::noinline]] void SettleHeldNode(const Node* node, NodeArena* arena, bool counted);
}  // namespace internal

// The base of every node kind. Not polymorphic: `kind()` names the concrete
// type, and a node is only ever destroyed as its own type.
//
// Every node counts the handles (Ptr) that refer to it, in one word with
// its kind: the last handle gone destroys the node (or, while the node's
// arena is held, leaves it waiting for the last hold to end). A node made by a parse
// lies in the parse's arena and holds the arena while it lives; any other
// node is allocated on its own.
class Node {
 public:
  Kind kind() const { return static_cast<Kind>(word_.load(std::memory_order_relaxed) & kKindMask); }

  NodeRange range;

 protected:
  explicit Node(Kind kind) : word_(static_cast<uint32_t>(kind) | kOne) {}
  // A copy is a new node: one reference, its own allocation.
  Node(const Node& other)
      : range(other.range),
        word_((other.word_.load(std::memory_order_relaxed) & kKindMask) | kOne) {}
  Node& operator=(const Node& other) {
    range = other.range;
    return *this;
  }
  ~Node() = default;

 private:
  friend void internal::RetainNode(const Node* node);
  friend void internal::ReleaseNode(const Node* node);
  friend void internal::MarkArenaNode(Node& node);
  friend internal::NodeArena* internal::ArenaOf(const Node* node);
  friend void internal::LastHandleGone(const Node* node, uint32_t word, bool counted);
  friend void internal::SettleHeldNode(const Node* node, internal::NodeArena* arena, bool counted);
  friend void internal::ReleaseArenaHold(internal::NodeArena* arena);
  friend void DestroyNode(const Node* node);

  static constexpr uint32_t kKindMask = 0x1f;
  static constexpr uint32_t kArenaBit = 0x20;
  // A node of a held arena whose handles are all gone, or were all gone
  // once while the hold lasted: it is on its arena's list of waiting nodes,
  // which destroys it when the last hold ends unless a handle took it back.
  static constexpr uint32_t kWaitingBit = 0x40;
  // The count of references, in the top 24 bits.
  static constexpr uint32_t kOne = uint32_t{1} << 8;
  // From 2^23 references on, a node is kept for good: the count stays put
  // and can never wrap (only a program that holds millions of handles to
  // one node gets there, and it loses only that node's memory).
  static constexpr uint32_t kSticky = uint32_t{1} << 31;

  // After the range, so that a node kind's first members of 4 bytes or
  // less fill the 4 bytes after it (a node's common part takes 12 bytes).
  mutable std::atomic<uint32_t> word_;
};
static_assert(sizeof(Node) == 16);

// Destroys a node whose last reference is gone and frees its memory.
void DestroyNode(const Node* node);

namespace internal {
inline void RetainNode(const Node* node) {
  uint32_t old = node->word_.fetch_add(Node::kOne, std::memory_order_relaxed);
  if (old >= Node::kSticky) [[unlikely]] {
    node->word_.fetch_sub(Node::kOne, std::memory_order_relaxed);
  }
}
inline void ReleaseNode(const Node* node) {
  // The only reference: no other thread can take or drop one meanwhile,
  // unless the node's arena is held (LastHandleGone sees to that).
  uint32_t word = node->word_.load(std::memory_order_acquire);
  if (word < 2 * Node::kOne) {
    LastHandleGone(node, word, true);
    return;
  }
  uint32_t old = node->word_.fetch_sub(Node::kOne, std::memory_order_acq_rel);
  if (old < 2 * Node::kOne) {
    LastHandleGone(node, old - Node::kOne, false);
  } else if (old >= Node::kSticky) [[unlikely]] {
    node->word_.fetch_add(Node::kOne, std::memory_order_relaxed);
  }
}
inline NodeArena* ArenaOf(const Node* node) {
  if ((node->word_.load(std::memory_order_relaxed) & Node::kArenaBit) == 0) return nullptr;
  auto page = reinterpret_cast<uintptr_t>(node) & ~(uintptr_t{kNodeArenaPageBytes} - 1);
  return *reinterpret_cast<NodeArena* const*>(page);
}
// A node just made, not yet shared: no other thread reads its word.
inline void MarkArenaNode(Node& node) {
  node.word_.store(node.word_.load(std::memory_order_relaxed) | Node::kArenaBit,
                   std::memory_order_relaxed);
}
}  // namespace internal

// A handle to a node: one pointer, counted in the node. Code outside this
// package names handles, makes nodes and converts handles only through
// Ptr, MakeNode and PtrCast. Handles may be copied and released on any
// thread.
template <typename T>
class Ptr {
 public:
  using element_type = T;

  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}  // NOLINT: implicit, as a null handle
  Ptr(internal::AdoptTag, T* node) noexcept : node_(node) {}
  Ptr(const Ptr& other) noexcept : node_(other.node_) { Retain(); }
  Ptr(Ptr&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(const Ptr<U>& other) noexcept : node_(other.get()) {  // NOLINT: implicit upcast
    Retain();
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& other) noexcept : node_(other.release()) {}  // NOLINT: implicit upcast
  ~Ptr() { Release(); }

  Ptr& operator=(const Ptr& other) noexcept {
    Ptr(other).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    Ptr(std::move(other)).swap(*this);
    return *this;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr& operator=(const Ptr<U>& other) noexcept {
    Ptr(other).swap(*this);
    return *this;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr& operator=(Ptr<U>&& other) noexcept {
    Ptr(std::move(other)).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return node_; }
  T& operator*() const noexcept { return *node_; }
  T* operator->() const noexcept { return node_; }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  void reset() noexcept {
    Release();
    node_ = nullptr;
  }
  void swap(Ptr& other) noexcept { std::swap(node_, other.node_); }
  // Gives up the reference without releasing it (for the handle taking it).
  T* release() noexcept { return std::exchange(node_, nullptr); }

  template <typename U>
  friend bool operator==(const Ptr& a, const Ptr<U>& b) noexcept {
    return static_cast<const Node*>(a.get()) == static_cast<const Node*>(b.get());
  }
  friend bool operator==(const Ptr& a, std::nullptr_t) noexcept { return a.node_ == nullptr; }
  template <typename U>
  friend std::strong_ordering operator<=>(const Ptr& a, const Ptr<U>& b) noexcept {
    return std::compare_three_way()(static_cast<const Node*>(a.get()),
                                    static_cast<const Node*>(b.get()));
  }

 private:
  void Retain() const {
    if (node_ != nullptr) internal::RetainNode(node_);
  }
  void Release() const {
    if (node_ != nullptr) internal::ReleaseNode(node_);
  }

  T* node_ = nullptr;
};

// A node allocated on its own.
template <typename T, typename... Args>
Ptr<T> MakeNode(Args&&... args) {
  return Ptr<T>(internal::kAdopt, new T(std::forward<Args>(args)...));
}

// A new counted handle to a node that something else keeps alive meanwhile
// (code that holds nodes by plain pointer beside a handle that keeps them).
template <typename T>
Ptr<T> ShareNode(T* node) {
  if (node != nullptr) internal::RetainNode(node);
  return Ptr<T>(internal::kAdopt, node);
}

// The handle as a T, which the caller knows the node to be.
template <typename T, typename U>
Ptr<T> PtrCast(const Ptr<U>& node) {
  Ptr<U> copy(node);
  return Ptr<T>(internal::kAdopt, static_cast<T*>(copy.release()));
}
template <typename T, typename U>
Ptr<T> PtrCast(Ptr<U>&& node) {
  return Ptr<T>(internal::kAdopt, static_cast<T*>(node.release()));
}

using NodePtr = Ptr<Node>;

// The node as T when it is of T's kind, else null.
template <typename T>
Ptr<T> NodeAs(const NodePtr& node) {
  if (node == nullptr || node->kind() != T::kKind) return nullptr;
  return PtrCast<T>(node);
}

// A one-of box: holds at most one node, of a kind in kMask. Assigning a node
// of another kind leaves the box empty.
template <uint32_t kMask>
class Box {
 public:
  static constexpr uint32_t kAdmitted = kMask;

  Box() = default;
  template <typename T>
  Box(Ptr<T> node) {  // NOLINT: implicit, as a box stands for its node
    Set(std::move(node));
  }

  template <typename T>
  void Set(Ptr<T> node) {
    if (node != nullptr && (kMask & KindBit(node->kind())) != 0) {
      node_ = std::move(node);
    } else {
      node_ = nullptr;
    }
  }
  // The held node, or null.
  const NodePtr& Unbox() const { return node_; }
  bool Empty() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  // The member of T's kind, or null.
  template <typename T>
  Ptr<T> As() const {
    return NodeAs<T>(node_);
  }

 private:
  NodePtr node_;
};

// The list fields of nodes: compact lists (see list.h), whose memory comes
// from the parse's arena for a parsed node and from the heap for a node made
// by code; copies always allocate from the heap. Most lists hold their
// first element inside; those most often empty (glob pieces, a statement's
// connections) take 8 bytes.
struct Edge;
template <typename T>
struct ListOf {
  using type = SmallList<T>;
};
template <>
struct ListOf<std::string> {
  using type = ThinList<std::string>;
};
template <>
struct ListOf<Ptr<Edge>> {
  using type = ThinList<Ptr<Edge>>;
};
template <typename T>
using List = typename ListOf<T>::type;

using MapNodeBox = Box<kMapNodeKinds>;
using ArrayNodeBox = Box<kArrayNodeKinds>;
using ValueBox = Box<kValueKinds>;
using ScalarBox = Box<kScalarKinds>;
using StringBox = Box<kStringKinds>;

struct Substitution;

struct Comment : Node {
  static constexpr Kind kKind = Kind::kComment;
  Comment() : Node(kKind) {}
  std::string value;
};

struct BlockComment : Node {
  static constexpr Kind kKind = Kind::kBlockComment;
  BlockComment() : Node(kKind) {}
  std::string value;
};

struct Null : Node {
  static constexpr Kind kKind = Kind::kNull;
  Null() : Node(kKind) {}
};

struct Suspension : Node {
  static constexpr Kind kKind = Kind::kSuspension;
  Suspension() : Node(kKind) {}
  bool value = false;  // true for suspend, false for unsuspend
};

struct Boolean : Node {
  static constexpr Kind kKind = Kind::kBoolean;
  Boolean() : Node(kKind) {}
  bool value = false;
};

struct Number : Node {
  static constexpr Kind kKind = Kind::kNumber;
  Number() : Node(kKind) {}
  std::string raw;                        // as written
  std::shared_ptr<const Rational> value;  // exact
};

// One part of the text of an unquoted or double-quoted string: a literal
// (`string`, and `string_raw` as written when the parser kept it) or a
// substitution.
struct InterpolationBox {
  OptionalText string;
  OptionalText string_raw;
  Ptr<Substitution> substitution;
};
static_assert(sizeof(InterpolationBox) == 24);

struct UnquotedString : Node {
  static constexpr Kind kKind = Kind::kUnquotedString;
  explicit UnquotedString(ListMemory memory = DefaultListMemory())
      : Node(kKind), value(memory), pattern(memory) {}
  List<InterpolationBox> value;
  // Glob pieces: literal pieces and "*" pieces, an empty literal between two
  // adjacent stars; empty when the text holds no glob.
  List<std::string> pattern;
};

struct DoubleQuotedString : Node {
  static constexpr Kind kKind = Kind::kDoubleQuotedString;
  explicit DoubleQuotedString(ListMemory memory = DefaultListMemory())
      : Node(kKind), value(memory) {}
  List<InterpolationBox> value;
};

struct SingleQuotedString : Node {
  static constexpr Kind kKind = Kind::kSingleQuotedString;
  SingleQuotedString() : Node(kKind) {}
  std::string raw;  // left empty by the parser; filled by the printer
  std::string value;
};

struct BlockString : Node {
  static constexpr Kind kKind = Kind::kBlockString;
  BlockString() : Node(kKind) {}
  std::string quote;  // delimiter characters after the opening bar
  std::string tag;    // language tag, "md" by default
  std::string value;
};

struct Substitution : Node {
  static constexpr Kind kKind = Kind::kSubstitution;
  explicit Substitution(ListMemory memory = DefaultListMemory()) : Node(kKind), path(memory) {}
  bool spread = false;
  List<StringBox> path;
};

struct Import : Node {
  static constexpr Kind kKind = Kind::kImport;
  explicit Import(ListMemory memory = DefaultListMemory()) : Node(kKind), path(memory) {}
  bool spread = false;
  std::string pre;  // the run of dots and slashes right after '@'
  // The file (relative to `pre`), then the key inside it.
  List<StringBox> path;
};

struct Array : Node {
  static constexpr Kind kKind = Kind::kArray;
  explicit Array(ListMemory memory = DefaultListMemory()) : Node(kKind), nodes(memory) {}
  List<ArrayNodeBox> nodes;
};

struct Map : Node {
  static constexpr Kind kKind = Kind::kMap;
  explicit Map(ListMemory memory = DefaultListMemory()) : Node(kKind), nodes(memory) {}
  List<MapNodeBox> nodes;
};

struct KeyPath : Node {
  static constexpr Kind kKind = Kind::kKeyPath;
  explicit KeyPath(ListMemory memory = DefaultListMemory()) : Node(kKind), path(memory) {}
  List<StringBox> path;
};

// Declared from the destination back, as Key is.
struct Edge : Node {
  static constexpr Kind kKind = Kind::kEdge;
  Edge() : Node(kKind) {}
  std::string dst_arrow;  // ">", "*" or empty
  Ptr<KeyPath> dst;
  std::string src_arrow;  // "<", "*" or empty
  Ptr<KeyPath> src;
};

struct EdgeIndex : Node {
  static constexpr Kind kKind = Kind::kEdgeIndex;
  EdgeIndex() : Node(kKind) {}
  // Held by reference: two indexes are equal only when they share it.
  std::shared_ptr<const int64_t> integer;
  bool glob = false;  // written [*]; `integer` is then absent
};

// One statement of a map. The parts are declared from the last to the
// first: members are destroyed in the reverse order, so a parsed statement
// is released in the order it was read, forward through its parse's memory.
struct Key : Node {
  static constexpr Kind kKind = Kind::kKey;
  explicit Key(ListMemory memory = DefaultListMemory()) : Node(kKind), edges(memory) {}
  bool ampersand = false;      // begins with & (glob filter)
  bool not_ampersand = false;  // begins with !& (inverted filter)
  ValueBox value;
  ScalarBox primary;
  Ptr<KeyPath> edge_key;
  Ptr<EdgeIndex> edge_index;
  List<Ptr<Edge>> edges;
  Ptr<KeyPath> key;
};

static_assert(sizeof(Key) == 64, "a statement's flags sit beside the node's common part");

using MapPtr = Ptr<Map>;

// The kind name: "map key", "double quoted string", the tag followed by
// " block string", ...
std::string Type(const Node& node);
// The direct children in order; absent references and empty boxes skipped.
std::vector<NodePtr> Children(const Node& node);
// Depth-first pre-order; a false answer skips the node's children.
void Walk(const NodePtr& node, const std::function<bool(const NodePtr&)>& visit);

// Scalar and string operations; the node must be of a scalar (string) kind
// where noted, and answers empty text otherwise.
std::string ScalarString(const Node& node);
namespace internal {
// ScalarStringView for a node of any kind, out of line.
std::string_view ScalarStringViewAnyKind(const Node& node);
}  // namespace internal
inline bool IsUnquoted(const Node& node) { return node.kind() == Kind::kUnquotedString; }
// The same text without a copy; valid while the node is alive and unchanged.
// Inline for the unquoted names every IR walk reads.
inline std::string_view ScalarStringView(const UnquotedString& node) {
  if (node.value.empty() || !node.value.front().string.has_value()) return {};
  return *node.value.front().string;
}
inline std::string_view ScalarStringView(const Node& node) {
  if (!IsUnquoted(node)) return internal::ScalarStringViewAnyKind(node);
  return ScalarStringView(static_cast<const UnquotedString&>(node));
}
void SetString(Node& node, std::string text);  // string kinds
NodePtr CopyString(const Node& node);          // string kinds
void Coalesce(Node& node);                     // unquoted and double-quoted strings

// The unboxed node's ScalarString; the box must hold a node.
template <uint32_t kMask>
std::string ScalarString(const Box<kMask>& box) {
  return ScalarString(*box.Unbox());
}
// The value box's scalar (string) members; composite values give an empty box.
ScalarBox ScalarBoxOf(const ValueBox& value);
StringBox StringBoxOf(const ValueBox& value);
inline ArrayNodeBox MakeArrayNodeBox(const NodePtr& node) { return ArrayNodeBox(node); }

}  // namespace vela::velaast

template <typename T>
struct std::hash<vela::velaast::Ptr<T>> {
  size_t operator()(const vela::velaast::Ptr<T>& node) const noexcept {
    return std::hash<const T*>()(node.get());
  }
};
