#pragma once
// The Vela IR: a parsed Vela file compiled into a tree of maps, fields,
// edges, arrays and scalars, with variables, substitutions and spreads
// expanded and the boards (layers, scenarios, steps) made into maps of their
// own. Every field and edge keeps the statements that declared it.
//
//   velair::CompileResult out = velair::Compile(parsed.map, {});
//   if (out.err) { ... velaparser::CollectorOf(out.err) ... }
//   std::puts(out.root->String().c_str());  // canonical Vela text
//
// Nodes live in the compilation's arena (`CompileResult::arena`); parent
// links are plain pointers. A step or scenario keeps its base's own nodes
// for the fields it left as they were: their parent links lead into the
// base. Where a node of a board stands is asked of the path walked down to
// it from the board's map (node_path.h); the parent walks below answer for
// trees whose nodes are their own. A result is used by one thread at a
// time.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/node.h"
#include "vela/velair/import_fs.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {

// Default limits of the budgets (a zero option means the default).
inline constexpr int64_t kDefaultMaxVariableExpansion = 65536;
inline constexpr int64_t kDefaultMaxGlobExpansion = 65536;
inline constexpr int64_t kDefaultMaxEdgeExpansion = 1024;
inline constexpr int64_t kDefaultMaxEdgeExpansionWork = 65536;
// Largest animate-duration override in milliseconds (ten minutes).
inline constexpr int64_t kMaxAnimateDurationMS = 600000;
// Maps nested inside one another within one compilation, counted over
// boards, values and variable resolution chains. The parser already bounds a
// file to 128 levels; this bounds what copies and variable chains add on
// top, so the recursive passes stay well inside a normal thread stack.
inline constexpr int kMaxCompileNesting = 512;

class Arena;
struct Map;
struct Field;
struct Edge;
struct Array;
struct Scalar;

enum class NodeKind : uint8_t { kMap, kField, kEdge, kArray, kScalar };

// Positions one compiler may hand out in declaration order (a sequence
// fits 32 bits, zero meaning none); past them the compilation halts.
inline constexpr uint32_t kMaxDeclarationOrders = UINT32_MAX;

// A position in declaration order; a zero sequence means no order.
// A declaration brought in by a construct (a spread, an import) is nested
// within that construct's order: `outer` links to it. Links live in the
// arena of the compilation (or copy) that made them and never change.
// The sequence comes last, so that a record holding an order as
// [[no_unique_address]] keeps small members in the four bytes after it.
struct FieldOrder {
  constexpr FieldOrder() = default;
  constexpr FieldOrder(uint32_t seq, const FieldOrder* out) : outer(out), sequence(seq) {}

  const FieldOrder* outer = nullptr;
  uint32_t sequence = 0;

  // The same declaration, placed where `outer` is (its own chain is copied
  // into `arena`, `outer` attached at the far end; nothing of this order
  // changes).
  FieldOrder Within(Arena& arena, const FieldOrder* outer) const;
  // Strictly before `other`: the outermost differing level decides, and a
  // construct comes before what is nested in it.
  bool Before(const FieldOrder& other) const;
};

// Nodes own nothing: their lists and records lie in the arena, and their
// syntax handles count nothing, so the arena frees them without visiting
// them. A node lies in the arena of its parent (ArenaOf).
struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind;
  // Kept by the compiler while it runs: which of its passes has seen the
  // node, for the compiler numbered `compile_mark_owner` (a copy starts
  // unmarked).
  uint8_t compile_mark = 0;
  // Bits kept by the node's kind, here because they fit in the padding
  // before `compile_mark_owner`: a scalar's facts about its value (written
  // only by Scalar's setters, Scalar::kValue*); on a map, the compiler's
  // mark for its final sweep of spread placeholders; on a field or an edge,
  // the compiler's note that a glob may wait for it to change.
  uint16_t kind_bits = 0;
  uint32_t compile_mark_owner = 0;
  Node* parent = nullptr;

  // Canonical Vela text of the node (a scalar prints its text).
  std::string String() const;
  // The node rebuilt as syntax.
  velaast::NodePtr AST() const;
  // Deep copy into `arena`; the copy's parent is `new_parent`. A copy into
  // another arena than the node's keeps the node's arena alive with it.
  Node* Copy(Arena& arena, Node* new_parent) const;
  bool Equal(const Node& other) const;
};

// A handle to a syntax node that counts no reference: the arena of the IR
// node that holds it keeps the syntax node alive (Arena::Keep), so copying
// a node copies its syntax handles for nothing. Made only by an arena, or
// from another such handle.
template <typename T>
class SyntaxRef {
 public:
  constexpr SyntaxRef() = default;
  constexpr SyntaxRef(std::nullptr_t) {}  // NOLINT: implicit, as a null handle
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SyntaxRef(const SyntaxRef<U>& other) : node_(other.get()) {}  // NOLINT: implicit upcast

  T* get() const { return node_; }
  T& operator*() const { return *node_; }
  T* operator->() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  // A counted handle, for code that keeps the node past the arena.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<T*, U*>>>
  operator velaast::Ptr<U>() const {  // NOLINT: implicit, as handles convert
    return velaast::ShareNode<U>(node_);
  }

  template <typename U>
  friend bool operator==(const SyntaxRef& a, const SyntaxRef<U>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }
  template <typename U>
  friend bool operator==(const SyntaxRef& a, const velaast::Ptr<U>& b) {
    return static_cast<const velaast::Node*>(a.get()) == static_cast<const velaast::Node*>(b.get());
  }
  friend bool operator==(const SyntaxRef& a, std::nullptr_t) { return a.node_ == nullptr; }

 private:
  friend class Arena;
  explicit SyntaxRef(T* node) : node_(node) {}

  T* node_ = nullptr;
};

// An identifier path of syntax elements, its array in the arena: a copy
// shares the array, which never changes.
class SyntaxPath {
 public:
  SyntaxPath() = default;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const SyntaxRef<velaast::Node>* begin() const { return data_; }
  const SyntaxRef<velaast::Node>* end() const { return data_ + size_; }
  const SyntaxRef<velaast::Node>& operator[](size_t i) const { return data_[i]; }
  const SyntaxRef<velaast::Node>& front() const { return data_[0]; }
  const SyntaxRef<velaast::Node>& back() const { return data_[size_ - 1]; }
  // The path without its first element.
  void DropFront() {
    ++data_;
    --size_;
  }
  // The elements as counted handles.
  std::vector<velaast::NodePtr> Counted() const { return {begin(), end()}; }

 private:
  friend class Arena;
  const SyntaxRef<velaast::Node>* data_ = nullptr;
  uint32_t size_ = 0;
};

// A vector of plain values whose storage lies in the arena it was made for
// (the arena of the node holding it): nothing to free, no destructor. Grows
// by doubling; the storage it leaves behind is reclaimed with the arena.
template <typename T>
class ArenaVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  explicit ArenaVector(Arena* arena) : arena_(arena) {}
  ArenaVector(const ArenaVector&) = delete;
  ArenaVector& operator=(const ArenaVector&) = delete;

  // The arena the storage lies in.
  Arena* arena() const { return arena_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) Grow(capacity);
  }
  void push_back(T value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
  void assign(const T* first, const T* last) {
    size_t n = static_cast<size_t>(last - first);
    if (n > capacity_) Grow(n);
    if (n != 0) std::memmove(data_, first, n * sizeof(T));
    size_ = static_cast<uint32_t>(n);
  }
  void clear() { size_ = 0; }
  T* insert(const T* at, T value) {
    size_t i = static_cast<size_t>(at - data_);
    if (size_ == capacity_) Grow(size_ + 1);
    std::memmove(data_ + i + 1, data_ + i, (size_ - i) * sizeof(T));
    data_[i] = value;
    ++size_;
    return data_ + i;
  }
  T* erase(const T* at) { return erase(at, at + 1); }
  T* erase(const T* first, const T* last) {
    size_t i = static_cast<size_t>(first - data_);
    size_t n = static_cast<size_t>(last - first);
    std::memmove(data_ + i, data_ + i + n, (size_ - i - n) * sizeof(T));
    size_ -= static_cast<uint32_t>(n);
    return data_ + i;
  }
  // Removes the values `pred` holds for, keeping the order of the rest;
  // returns how many went.
  template <typename Pred>
  size_t EraseIf(Pred pred) {
    T* kept = std::remove_if(begin(), end(), pred);
    size_t n = static_cast<size_t>(end() - kept);
    erase(kept, end());
    return n;
  }

 private:
  void Grow(size_t at_least);

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  Arena* arena_;
};

// The references of a field or an edge (or another short list of plain
// values), in the arena. A copy shares the list with its source; the first
// write to a shared list gives the writer a list of its own in the arena it
// names, so copying a board does not copy every field's statements.
// Reading is as from a vector.
template <typename T>
class RefList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= 8, "lists lie in blocks aligned to 8 (Arena::AllocateList)");

 public:
  RefList() = default;
  RefList(const RefList& other) noexcept : word_(other.Share()) {}
  RefList(RefList&& other) noexcept : word_(other.word_.exchange(0, std::memory_order_relaxed)) {}
  RefList& operator=(const RefList& other) noexcept {
    word_.store(other.Share(), std::memory_order_relaxed);
    return *this;
  }
  RefList& operator=(RefList&& other) noexcept {
    word_.store(other.word_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  size_t size() const { return list() == nullptr ? 0 : list()->size; }
  bool empty() const { return size() == 0; }
  const T* data() const { return list() == nullptr ? nullptr : list()->items(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return list()->items()[i]; }
  const T& front() const { return list()->items()[0]; }
  const T& back() const { return list()->items()[list()->size - 1]; }

  // Writes; a shared list is first copied into `arena` (an empty one never
  // is: there is nothing to write).
  std::span<T> Mutable(Arena& arena) {
    if (empty()) return {};
    List* l = Own(arena, 0, nullptr);
    return {l->items(), l->size};
  }
  void push_back(Arena& arena, T item) {
    List* left = nullptr;
    List* l = Own(arena, 1, &left);
    l->items()[l->size++] = item;
    Recycle(arena, left);
  }
  // Appends an empty item and gives it to be filled in place: an item made
  // aside and then copied in is written in parts and read back whole,
  // which the processor cannot forward from its pending writes.
  T& emplace_back(Arena& arena) {
    List* left = nullptr;
    List* l = Own(arena, 1, &left);
    Recycle(arena, left);
    return *new (l->items() + l->size++) T();
  }
  // Appends [first, last), which may be items of this very list.
  template <typename It>
  void Append(Arena& arena, It first, It last) {
    if (first == last) return;
    List* left = nullptr;
    List* l = Own(arena, static_cast<size_t>(std::distance(first, last)), &left);
    for (; first != last; ++first) l->items()[l->size++] = *first;
    Recycle(arena, left);
  }
  // Removes item `i`, keeping the order of the rest.
  void Erase(Arena& arena, size_t i) {
    List* l = Own(arena, 0, nullptr);
    std::memmove(static_cast<void*>(l->items() + i), l->items() + i + 1,
                 (l->size - i - 1) * sizeof(T));
    --l->size;
  }
  // Lets go of the list (a list once written stays in the arena).
  void Clear() { word_.store(0, std::memory_order_relaxed); }

 private:
  // A list's header, its items right after it in the same block: reading a
  // list reaches one place, and the header shares a cache line with the
  // first items.
  struct alignas(std::max(alignof(T), alignof(uint32_t))) List {
    uint32_t size = 0;
    uint32_t capacity = 0;
    T* items() { return reinterpret_cast<T*>(this + 1); }
    const T* items() const { return reinterpret_cast<const T*>(this + 1); }
  };
  static constexpr uintptr_t kSole = 1;

  List* list() const {
    return reinterpret_cast<List*>(word_.load(std::memory_order_relaxed) & ~kSole);
  }
  // The word for a copy: the list without the right to write it, which the
  // source gives up too. Copies of one source on several threads may clear
  // its bit at once.
  uintptr_t Share() const {
    uintptr_t word = word_.load(std::memory_order_relaxed);
    if ((word & kSole) != 0) word_.store(word & ~kSole, std::memory_order_relaxed);
    return word & ~kSole;
  }
  // Bytes of a list's block with room for `capacity` items.
  static size_t BlockBytes(size_t capacity) {
    return (sizeof(List) + capacity * sizeof(T) + sizeof(List) - 1) / sizeof(List) * sizeof(List);
  }
  // Makes the list this holder's own, with room for `more` items. A list
  // of its own that it outgrew is given to `left` (only when `more` is not
  // zero: a list of its own always has room for none).
  List* Own(Arena& arena, size_t more, List** left);
  // Gives the list a holder outgrew back to `arena`, once nothing of it is
  // read any more (Arena::RecycleList).
  static void Recycle(Arena& arena, List* left);

  // The list in the arena, and in the lowest bit whether this holder is its
  // only one and may write it in place; a list once shared is never written.
  mutable std::atomic<uintptr_t> word_{0};
};

// One statement being compiled; shared by the references it makes. Lives in
// the arena and is never changed once a reference holds it (a changed
// context is a new one).
struct RefContext {
  FieldOrder order;
  SyntaxRef<velaast::Edge> edge;
  SyntaxRef<velaast::Key> key;
  SyntaxRef<velaast::Map> scope;
  Map* scope_map = nullptr;
  SyntaxRef<velaast::Map> scope_ast;
};

// A reference's flags lie in the tail of its order: fields and edges hold
// tens of thousands of references in a large document.
struct FieldReference {
  [[no_unique_address]] FieldOrder order;
  bool due_to_glob = false;
  bool due_to_lazy_glob = false;
  SyntaxRef<velaast::Node> string;  // the key-path element
  SyntaxRef<velaast::KeyPath> key_path;
  const RefContext* context = nullptr;
  bool Primary() const;
};
static_assert(sizeof(FieldReference) == 40);

struct EdgeReference {
  [[no_unique_address]] FieldOrder order;
  bool due_to_glob = false;
  bool due_to_lazy_glob = false;
  const RefContext* context = nullptr;
  bool Primary() const;
};
static_assert(sizeof(EdgeReference) == 24);

struct EdgeID {
  SyntaxPath src_path;
  SyntaxPath dst_path;
  std::optional<int64_t> index;
  bool src_arrow = false;
  bool dst_arrow = false;
  bool glob = false;

  // Whether this stored identifier answers the query `other`.
  bool Match(const EdgeID& other) const;
};

// A Markdown text resolved inside an imported file with names left over:
// the text as written and the values fixed there, so that the importing
// file resolves the rest from the source (an inserted value is never read
// again as a reference).
struct MarkdownBinding {
  std::string source;
  std::map<std::string, std::string> bound;
};

// What only some scalars carry: those in steps that may be tweened, tween
// frames' numbers and Markdown texts of imports. In the arena; copies of a
// scalar share it, and it never changes once made (Scalar::Extra makes a
// scalar its own).
struct ScalarExtra {
  // In a tween frame: what printing the interpolated number rounded away.
  double tween_offset = 0;
  // A value inside a step computed from the step's variables, as written
  // before substitution, so that tween frames compute it again.
  SyntaxRef<velaast::Node> tween_source;
  // For a Markdown text inside an imported step: the values of the names
  // found outside the step when it was first resolved; tween frames keep
  // them while they compute the rest again. Shared by the scalar's copies,
  // which fill it together.
  std::map<std::string, std::string>* tween_markdown_outer = nullptr;
  const MarkdownBinding* markdown = nullptr;
};

// A syntax reference read as a SyntaxRef and written only through the
// setters of `Owner`, which keep what the owner knows of it.
template <typename Owner>
class OwnedSyntaxRef : public SyntaxRef<velaast::Node> {
 public:
  OwnedSyntaxRef() = default;
  OwnedSyntaxRef(const OwnedSyntaxRef&) = delete;
  OwnedSyntaxRef& operator=(const OwnedSyntaxRef&) = delete;

 private:
  friend Owner;
  void Set(const SyntaxRef<velaast::Node>& ref) { SyntaxRef<velaast::Node>::operator=(ref); }
};

// A scalar's value, set with the scalar's setters.
using ScalarValue = OwnedSyntaxRef<Scalar>;

struct Scalar : Node {
  Scalar() : Node(NodeKind::kScalar) {}
  FieldOrder order;
  ScalarValue value;                   // set with SetValue or SetValueOf
  const ScalarExtra* extra = nullptr;  // null while all of it is unset

  // Sets the value and reads once what the walks over copies ask of it
  // (its text's length, whether it holds a substitution), so that they
  // need not reach the syntax node, which lies elsewhere in memory. A
  // value's syntax node is never changed once a scalar holds it.
  void SetValue(const SyntaxRef<velaast::Node>& v);
  // The value of `other`, with what `other` knows of it.
  void SetValueOf(const Scalar& other) {
    value.Set(other.value);
    kind_bits = other.kind_bits;
  }
  // Bytes of the value's text (velaast::ScalarStringView); zero without a
  // value.
  size_t ValueTextSize() const {
    assert(ValueFactsFresh());
    size_t n = kind_bits & kValueSizeMask;
    return n != kValueSizeMask ? n : LongValueTextSize();
  }
  // Whether the value holds a substitution (`${...}`, in a block string
  // its text); false without a value.
  bool ValueHasSubstitution() const {
    assert(ValueFactsFresh());
    return (kind_bits & kValueSubstitution) != 0;
  }

  double tween_offset() const { return extra == nullptr ? 0 : extra->tween_offset; }
  SyntaxRef<velaast::Node> tween_source() const {
    return extra == nullptr ? nullptr : extra->tween_source;
  }
  std::map<std::string, std::string>* tween_markdown_outer() const {
    return extra == nullptr ? nullptr : extra->tween_markdown_outer;
  }
  const MarkdownBinding* markdown() const { return extra == nullptr ? nullptr : extra->markdown; }
  // A record of this scalar's own in `arena`, to change.
  ScalarExtra& Extra(Arena& arena);

  // kind_bits: the text's length below kValueSizeMask (a longer text is
  // measured on the node), and whether the value holds a substitution.
  static constexpr uint16_t kValueSizeMask = 0x7fff;
  static constexpr uint16_t kValueSubstitution = 0x8000;

 private:
  size_t LongValueTextSize() const;
  // Whether kind_bits still say what the value's node does (checked in
  // debug builds).
  bool ValueFactsFresh() const;
};

struct Array : Node {
  explicit Array(Arena* a) : Node(NodeKind::kArray), values(a) {}
  ArenaVector<Node*> values;  // Scalar, Array or Map

  // The arena that holds the array.
  Arena* arena() const { return values.arena(); }
};

// A field's name, set with the field's setters, which keep the keyword the
// name names.
using FieldName = OwnedSyntaxRef<Field>;

// The members the compiler's walks read of every node they pass come
// first in Field, Edge and Map, right after the node's own, so that a walk
// reads as few cache lines of each record as it can (in Field after its
// declaration's order, whose tail they fill).
struct Field : Node {
  Field() : Node(NodeKind::kField) {}
  // The two orders keep the small members in their tails (a large document
  // holds tens of thousands of fields).
  [[no_unique_address]] FieldOrder declaration;
  bool suspended = false;

 private:
  // The reserved keyword the name names, read when the name is set: 0 for
  // none, else its position in velaast::kReservedKeywordList plus one.
  uint8_t name_keyword_ = 0;

 public:
  // The hash of the name's folded text and whether that text is all ASCII,
  // once asked (kept by the compiler's readers; a field's name is set when
  // it is made and never changes).
  mutable bool name_hashed = false;
  mutable bool name_ascii = false;
  FieldName name;  // absent for a spread placeholder; set with SetName
  Scalar* primary = nullptr;
  Node* composite = nullptr;  // Map or Array
  RefList<FieldReference> references;
  [[no_unique_address]] FieldOrder composite_order;
  mutable uint32_t name_hash = 0;

  // Sets the name of a field that has none yet and reads which reserved
  // keyword it names, so that readers never look the text up again.
  void SetName(const SyntaxRef<velaast::Node>& n);
  // The same for a name whose keyword the caller has read already: its
  // position in velaast::kReservedKeywordList, -1 for none.
  void SetName(const SyntaxRef<velaast::Node>& n, int keyword_index);
  // The name of `other`, with its keyword.
  void SetNameOf(const Field& other) {
    assert(name == nullptr);
    name.Set(other.name);
    name_keyword_ = other.name_keyword_;
  }
  // The position in velaast::kReservedKeywordList of the reserved keyword
  // the name names (an unquoted name that lower-cases to it, as
  // velaast::KeywordView reads it); -1 for other names and a nameless
  // field.
  int NameKeywordIndex() const { return static_cast<int>(name_keyword_) - 1; }
  // That keyword as a view of the keyword table (which lives as long as the
  // program); empty when the name is no reserved keyword.
  std::string_view NameKeyword() const {
    return name_keyword_ == 0 ? std::string_view()
                              : velaast::kReservedKeywordList[name_keyword_ - 1u];
  }

  Map* map() const;  // the composite when it is a map
  const FieldReference* LastRef() const;
  const FieldReference* LastPrimaryRef() const;
  // A copy in `arena` under `new_parent` of everything but the composite.
  Field* CopyWithoutComposite(Arena& arena, Node* new_parent) const;
};
static_assert(sizeof(Field) == 80);
static_assert(velaast::kReservedKeywordList.size() < 255,
              "a keyword's position fits name_keyword_");

struct Edge : Node {
  Edge() : Node(NodeKind::kEdge) {}
  bool suspended = false;
  // The hash of the folded ends of `id`, once the compiler's index asked
  // (an edge's identifier never changes once it is made).
  mutable bool ends_hashed = false;
  mutable uint32_t ends_hash = 0;
  Scalar* primary = nullptr;
  Map* map = nullptr;
  RefList<EdgeReference> references;
  EdgeID id;

  // The printed identifier: "(a -> b)[0]", or "a -> b" without an index.
  std::string IDString() const;
  const EdgeReference* LastRef() const;
};

// What a slot of a NodeIndex keeps of its entry's key besides the hash:
// nothing for an edge; for a field its name's node (set once), so that a
// probe compares names without first reading the field, which in a large
// map is seldom in the caches.
template <typename T>
struct NodeIndexKey {};
template <>
struct NodeIndexKey<Field> {
  const velaast::Node* name = nullptr;
};

// A hash table from a key of a map's entries (a field's name, an edge's two
// ends) to the entries, over the first `covered` entries of the map's list.
// Open addressing with linear probing; the slots lie in the compilation's
// arena, so the table needs no destructor. The compiler builds and reads it
// (keys are compared by their nodes, so only their hashes are kept, and
// NodeIndexKey).
template <typename T>
struct NodeIndex {
  struct Slot : NodeIndexKey<T> {
    uint32_t hash = 0;
    T* node = nullptr;  // null in a free slot
  };
  Slot* slots = nullptr;
  uint32_t capacity = 0;  // zero or a power of two, at least twice `count`
  uint32_t count = 0;
  // Leading entries of the list held; zero with entries still in the slots
  // means the list changed and the slots are cleared before the next use.
  size_t covered = 0;

  void Drop() { covered = 0; }
};

// The name and edge-end indexes of a map (NodeIndex): only maps looked up
// often enough to need one have them, so they lie apart from the map, in
// the arena of the compilation that built them.
struct MapIndexes {
  NodeIndex<Field> fields;
  NodeIndex<Edge> edges;
};

struct VariableExpansionBudget {
  int64_t limit = kDefaultMaxVariableExpansion;
  int64_t used = 0;
  // The nodes that stand for a variable's value reached once more: a map
  // or an array a field received whole, an element an array spread
  // brought, a scalar whose value is a variable's own. Each is a copy here;
  // the compilation paid for each when it was made, and
  // ReserveVariableExpansionAliases pays for those in a tree again. In the
  // arena of the compilation; null until the first one.
  ArenaVector<const Node*>* aliases = nullptr;
  // What a whole copy of each subtree that a board shares with its base
  // costs (keyed by the subtree's top node), counted once for every board
  // charged for a copy of itself (ReserveVariableExpansionCopy), and what
  // each map charged whole costs, counted once however often it is
  // charged: a compiled result does not change. In the arena; null until
  // the first.
  std::unordered_map<const Node*, int64_t>* shared_copy_units = nullptr;
};

// What few maps carry, apart from the map in its arena, made when one of
// them is first set: a root map's budget and an animated step's frames.
struct MapExtra {
  explicit MapExtra(Arena* a) : tween_frames(a) {}
  VariableExpansionBudget* variable_expansion = nullptr;
  ArenaVector<Map*> tween_frames;
  std::optional<int64_t> tween_duration_ms;
};

struct Map : Node {
  explicit Map(Arena* a) : Node(NodeKind::kMap), fields(a), edges(a) {}
  ArenaVector<Field*> fields;
  ArenaVector<Edge*> edges;
  uint64_t structure_version = 0;
  // Lazily built name and edge-end indexes over the leading entries of
  // `fields` and `edges`; kept by the compiler, null until it builds one.
  MapIndexes* indexes = nullptr;

  // The arena that holds the map.
  Arena* arena() const { return fields.arena(); }

  // A root map's budget, in the arena; null elsewhere.
  VariableExpansionBudget* variable_expansion() const {
    return extra_ == nullptr ? nullptr : extra_->variable_expansion;
  }
  void SetVariableExpansion(VariableExpansionBudget* budget);
  // The budget, made empty in the arena when the map has none.
  VariableExpansionBudget& OwnVariableExpansion();
  // On an animated step's map: the frames in time order (each a root map of
  // its own) and, once all were made, the duration they span.
  std::span<Map* const> tween_frames() const {
    if (extra_ == nullptr) return {};
    return {extra_->tween_frames.data(), extra_->tween_frames.size()};
  }
  void AddTweenFrame(Map* frame) { Extra().tween_frames.push_back(frame); }
  std::optional<int64_t> tween_duration_ms() const {
    return extra_ == nullptr ? std::nullopt : extra_->tween_duration_ms;
  }
  void SetTweenDuration(int64_t ms) { Extra().tween_duration_ms = ms; }

  // The nameless placeholder fields of spreads still to expand: a list in
  // the map's arena, made to measure for the first (most maps that hold
  // any hold one).
  std::span<Field* const> PendingSpreads() const {
    return {pending_spreads_.data(), pending_spreads_.size()};
  }
  // Each keeps the count of its arena's pending spreads
  // (Arena::PendingSpreadCount).
  void AddPendingSpread(Field* p);
  void ErasePendingSpread(Field* p);
  void ClearPendingSpreads();

  // Lookups by key-path text parts; a leading unquoted `_` steps up.
  Field* GetField(const std::vector<velaast::NodePtr>& path) const;
  Field* GetFieldByName(std::string_view unquoted_name) const;
  std::vector<Edge*> GetEdges(const EdgeID& id) const;
  int64_t FieldCountRecursive() const;
  int64_t EdgeCountRecursive() const;
  // Fields and edges named by a key written as Vela text ("a.b",
  // "x.(a -> b)[0]", "(a -> b)[0].style.fill", globs allowed); parse errors
  // come back as they are. Query wants at most one result.
  base::Result<std::vector<Node*>> QueryAll(std::string_view text);
  base::Result<Node*> Query(std::string_view text);

 private:
  MapExtra& Extra();

  MapExtra* extra_ = nullptr;
  RefList<Field*> pending_spreads_;
};
static_assert(sizeof(Map) == 96);

inline Map* Field::map() const {
  return composite != nullptr && composite->kind == NodeKind::kMap ? static_cast<Map*>(composite)
                                                                   : nullptr;
}

// The arena of one compilation: owns every IR node made by it and by copies
// made with it, the records the nodes point to (reference lists, statement
// contexts, order links, budgets) and keeps alive every syntax node they
// point at (Keep): a hold on each parse arena that parsed nodes come from,
// a counted handle to each other node. Held by a shared_ptr when nodes of it are copied
// into another arena, which then keeps it alive.
class Arena : public std::enable_shared_from_this<Arena> {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  template <typename T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>, "the arena frees nodes unvisited");
    T* raw;
    if constexpr (std::is_constructible_v<T, Arena*>) {
      raw = Make<T>(this);  // a map or an array, whose lists lie here
    } else {
      raw = Make<T>();
    }
    ++node_count_;
    node_bytes_ += sizeof(T);
    return raw;
  }
  // A record of the arena, destroyed with it (a trivially destructible one
  // is never visited again).
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    T* raw = new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      destructors_.push_back({raw, [](void* at) { static_cast<T*>(at)->~T(); }});
    }
    return raw;
  }
  // The node, kept alive as long as the arena, as a handle that counts
  // nothing. Every syntax node an IR node of the arena points at is kept
  // here (or by an arena this one keeps alive). A node of a parse is kept
  // by one hold on the parse's arena (velaast::internal::HoldArena), taken
  // once per arena; any other node by a counted handle.
  template <typename T>
  SyntaxRef<T> Keep(const velaast::Ptr<T>& node) {
    T* raw = node.get();
    if (raw == nullptr) return nullptr;
    if (velaast::internal::NodeArena* owner = velaast::internal::ArenaOf(raw)) {
      if (owner != last_held_) Hold(owner);
    } else {
      KeepCounted(raw);
    }
    return SyntaxRef<T>(raw);
  }
  // Keeps the node by a counted handle as well, so that the tree under it
  // stays whole while the arena lives: a file's root, whose tree would
  // otherwise, dropped by its owner, wait node by node for the arena's end.
  void KeepTree(const velaast::NodePtr& root);
  // A path of nodes kept like those of Keep, its array in the arena.
  SyntaxPath KeepPath(std::span<const velaast::NodePtr> nodes);
  // A path of handles to nodes this arena keeps already (or an arena it
  // keeps alive does), its array in the arena; nothing more is kept.
  SyntaxPath KeptPath(std::span<const SyntaxRef<velaast::Node>> refs);
  // Room for `count` values of T, constructed by the caller.
  template <typename T>
  T* AllocateArray(size_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
  }
  // Room for the block of a reference list (RefList) of `bytes`, a
  // multiple of 8, aligned to 8: a block of that size given back
  // (RecycleList) when there is one.
  void* AllocateList(size_t bytes) {
    if (bytes <= kLargestRecycledListBytes && recycled_lists_[bytes / 8] != nullptr) [[unlikely]]
      return TakeRecycledList(bytes);
    return Allocate(bytes, 8);
  }
  // Takes back the block of `bytes` of a list that one holder alone wrote
  // and has outgrown, for the next list of that size: nothing reads it
  // after. A block of another arena, or one larger than
  // kLargestRecycledListBytes, stays as it is. Debug builds fill the block
  // with kRecycledListFill and check, when it is given out again, that
  // nothing wrote it in between; AddressSanitizer reports any use of it.
  void RecycleList(void* block, size_t bytes);
  static constexpr size_t kLargestRecycledListBytes = 2048;
  static constexpr std::byte kRecycledListFill{0xdb};
  // Whether `at` lies in a block of this arena.
  bool Holds(const void* at) const;
  // Keeps `other` alive as long as this arena (nodes copied from it point
  // into it). Two arenas that each copy nodes of the other keep each other
  // and are never freed.
  void KeepAlive(std::shared_ptr<const Arena> other);

  size_t NodeCount() const { return node_count_; }
  // The entries of the pending-spread lists of this arena's maps: with
  // none, no map here holds a spread still to expand, and none need be read
  // to tell.
  size_t PendingSpreadCount() const { return pending_spreads_; }
  // Bytes of the node records themselves (not their lists and texts).
  size_t NodeBytes() const { return node_bytes_; }
  // Bytes of the arena's blocks placed so far (the unused tail of each
  // full block counted as placed).
  size_t PlacedBytes() const;

 private:
  // Records are placed one after another in blocks that double in size
  // from kFirstBlockBytes up to kLargestHeapBlockBytes, then are all of
  // kLargestBlockBytes (base's large blocks, backed by huge pages where the
  // system has them, so that walks over a large document's records miss
  // the address translation caches less), so a copy of a board costs no
  // allocation per node.
  static constexpr size_t kFirstBlockBytes = size_t{16} << 10;
  static constexpr size_t kLargestHeapBlockBytes = size_t{512} << 10;
  static constexpr size_t kLargestBlockBytes = size_t{4} << 20;
  // `align` is a power of two up to alignof(std::max_align_t); blocks start
  // aligned to that.
  // Always inline: copies of boards place many records in a row.
  [[gnu::always_inline]] void* Allocate(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(next_)) & (align - 1);
    if (size + pad > left_) {
      NewBlock(size);
      pad = 0;
    }
    void* out = next_ + pad;
    next_ += size + pad;
    left_ -= size + pad;
    return out;
  }
  // Starts a block with room for `size` bytes.
  void NewBlock(size_t size);
  // The last list block of `bytes` given back.
  void* TakeRecycledList(size_t bytes);
  // The blocks given back (RecycleList), by size in steps of 8, each
  // linking to the next in its first bytes.
  std::array<void*, kLargestRecycledListBytes / 8 + 1> recycled_lists_{};

  struct Destructor {
    void* at;
    void (*destroy)(void*);
  };
  std::vector<Destructor> destructors_;  // in the order made
  std::vector<std::shared_ptr<const Arena>> kept_;
  std::vector<velaast::NodePtr> kept_nodes_;
  // The parse arenas held (Keep), each once; the last one asked for first.
  void Hold(velaast::internal::NodeArena* owner);
  void KeepCounted(velaast::Node* node);
  std::vector<velaast::internal::NodeArena*> held_;
  // Past this many, the held arenas are found through a set (a compilation
  // that imports many files).
  static constexpr size_t kHeldScanned = 8;
  std::unordered_set<const velaast::internal::NodeArena*> held_set_;
  velaast::internal::NodeArena* last_held_ = nullptr;
  // Frees a block the way NewBlock got it (by its size).
  struct BlockFree {
    size_t size = 0;
    void operator()(std::byte* block) const;
  };
  using Block = std::unique_ptr<std::byte[], BlockFree>;
  friend struct ArenaBlockPool;
  static Block AllocateBlock(size_t size);

  std::vector<Block> blocks_;
  size_t largest_blocks_ = 0;  // how many of `blocks_`, from the end, are of the largest size
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t block_bytes_ = kFirstBlockBytes;
  size_t node_count_ = 0;
  size_t node_bytes_ = 0;
  size_t pending_spreads_ = 0;  // kept by Map's pending-spread setters
  friend struct Map;

 public:
  // While a compilation runs: where a copy into this arena that gives a map
  // spread placeholders notes the map (the compilation's final sweep of
  // placeholders starts from the maps that hold some). Null otherwise.
  std::vector<Map*>* placeholder_maps = nullptr;
};

template <typename T>
void ArenaVector<T>::Grow(size_t at_least) {
  size_t capacity = std::max<size_t>({at_least, size_t{capacity_} * 2, 4});
  T* data = arena_->AllocateArray<T>(capacity);
  if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(T));
  data_ = data;
  capacity_ = static_cast<uint32_t>(capacity);
}

template <typename T>
typename RefList<T>::List* RefList<T>::Own(Arena& arena, size_t more, List** left) {
  uintptr_t word = word_.load(std::memory_order_relaxed);
  auto* old = reinterpret_cast<List*>(word & ~kSole);
  bool sole = (word & kSole) != 0;
  if (sole && old->size + more <= old->capacity) return old;
  size_t size = old == nullptr ? 0 : old->size;
  // A first list is made to measure: most fields and edges keep the one
  // reference that made them. One written again takes room for four at
  // least, and doubles as it grows. A shared list taken only to be written
  // in place is made to measure too: its holder rewrites the items it has
  // (a spread's copies nest their orders), and seldom adds any.
  size_t capacity = size + more;
  if (old != nullptr && more != 0) capacity = std::max<size_t>(capacity, 4);
  if (sole) capacity = std::max(capacity, size_t{old->capacity} * 2);
  auto* target = new (arena.AllocateList(BlockBytes(capacity))) List;
  target->size = static_cast<uint32_t>(size);
  target->capacity = static_cast<uint32_t>(capacity);
  if (size != 0) std::memcpy(static_cast<void*>(target->items()), old->items(), size * sizeof(T));
  word_.store(reinterpret_cast<uintptr_t>(target) | kSole, std::memory_order_relaxed);
  // No other holder reads a list this one held alone: what is left of it
  // is free once the caller has read the items it still needs.
  if (sole) {
    assert(left != nullptr);
    *left = old;
  }
  return target;
}

template <typename T>
void RefList<T>::Recycle(Arena& arena, List* left) {
  if (left != nullptr) arena.RecycleList(left, BlockBytes(left->capacity));
}

struct CompileOptions {
  bool return_ir_on_errors = false;
  std::optional<int64_t> animate_duration;
  std::optional<bool> animate_transitions;
  base::Context ctx;
  bool utf16_pos = false;
  int64_t max_variable_expansion = 0;
  int64_t max_glob_expansion = 0;
  int64_t max_edge_expansion = 0;
  int64_t max_edge_expansion_work = 0;
  // Where imports read; without one every import fails with a located error.
  std::shared_ptr<const ImportFS> fs;
};

struct CompileResult {
  std::shared_ptr<Arena> arena;
  Map* root = nullptr;  // absent after errors unless asked for
  std::vector<std::string> imports;
  base::Error err;
  // Every located error, in the order found (also when `root` is kept).
  std::shared_ptr<velaparser::ParseError> errors;
};

CompileResult Compile(const velaast::Ptr<velaast::Map>& ast, const CompileOptions& options);

// The arena that holds `node`: that of the nearest map or array at or
// above it (a node lies in its parent's arena), or, above a node without
// one, below it (the composite, an edge's map). Null for a node none of
// whose nodes is a map or an array.
Arena* ArenaOf(const Node* node);

// Board kinds: "layer", "scenario", "step" or empty.
std::string NodeBoardKind(const Node* node);
Map* ParentMap(const Node* node);
Field* ParentField(const Node* node);
Edge* ParentEdge(const Node* node);
bool IsVar(const Node* node);
// The value of the nearest `shape` declared at or above the node (looked up
// in the map of the node, when it is a field, and of each field above);
// empty when there is none.
std::string ParentShape(const Node* node);
// Whether a field's map holds a shape or an edge: judged from the statements
// that gave the field its map (a statement with an edge, or whose first key
// part is not a reserved keyword) and from the fields compiled so far. An
// import among those statements counts through the fields it brought.
bool IsContainer(const Map* map);
// Nest every order held by a subtree (declarations, references, values,
// composites; maps recursively) within `outer`, in place; new order links
// and lists go to `arena`.
void NestDeclarationOrder(Arena& arena, Field* field, const FieldOrder* outer);
void NestDeclarationOrder(Arena& arena, Edge* edge, const FieldOrder* outer);
void NestDeclarationOrder(Arena& arena, Map* map, const FieldOrder* outer);
// Copies of references with their orders nested within `outer`.
std::vector<FieldReference> FieldRefsWithin(Arena& arena, std::span<const FieldReference> refs,
                                            const FieldOrder* outer);
std::vector<EdgeReference> EdgeRefsWithin(Arena& arena, std::span<const EdgeReference> refs,
                                          const FieldOrder* outer);

// Absolute and relative id paths.
std::vector<velaast::NodePtr> IDA(const Node* node);
std::vector<velaast::NodePtr> RelIDA(const Node* base, const Node* node);

// The top map of the tree that holds `map` (the map of the root field).
Map* RootMap(const Map* map);
// The path of a node inside its board (names and edge ids, the board's own
// name left out) and the board field; no board when the walk ends first.
std::vector<velaast::NodePtr> BoardIDA(const Node* node, Field** board);
// The map of the nested board named by `path` (layers first, then
// scenarios, then steps at each level; names compare exactly).
Map* FindBoardRoot(Map* map, const std::vector<std::string>& path);
// A copy of `map` without its layers, scenarios and steps fields (a board's
// base). The source's fields are reordered so those three come last.
Map* CopyBase(Arena& arena, Map* map, Node* new_parent);

// Charges a whole copy of `map` to the variable-expansion budget of its
// root (a root without one gets the default limit); the error names the
// limit when the copy does not fit, or is the context's when it ended.
// For a compiled result, which is read and not changed: what a board
// shares with its base is counted once (VariableExpansionBudget::
// shared_copy_units) and charged to each board as it would be for a copy.
base::Error ReserveVariableExpansionCopy(const base::Context& ctx, Map* map);
// For a reader that charges a whole copy of `board` once it has read the
// board's fields: counts a copy of the content of `field`, one of them,
// just read and still in the cache, and keeps the count with those above,
// so that the charge takes it from there rather than reading the content
// again long after. Charges nothing; the charge and its answers stay what
// they would be without it.
void CountVariableExpansionCopyContent(Map* board, const Field* field);
// Charges, to the same budget, every node inside `map` that stands for a
// variable's value reached once more (VariableExpansionBudget::aliases):
// what walking each of them again costs. Copies of a tree hold none.
base::Error ReserveVariableExpansionAliases(const base::Context& ctx, Map* map);

// A millisecond setting ("250", "250ms", "1.5s"): a whole, non-negative
// number of milliseconds, or nothing when the text is not one.
std::optional<int64_t> ParseAnimateInterval(std::string_view text);

// The IR as JSON: the root map's fields and edges with their references.
std::string ToJson(const Map& map);

// Unicode simple case folding of a name, used for name comparison; bytes
// that are not UTF-8 are kept as they are.
std::string FoldString(std::string_view text);
char32_t FoldRune(char32_t c);

}  // namespace vela::velair
