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
#include "vela/velair/arena.h"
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

// One statement being compiled; shared by the references it makes. Lives in
// the arena and is never changed once a reference holds it (a changed
// context is a new one).
struct RefContext {
  [[no_unique_address]] FieldOrder order;
  // The place of `edge` among the statement's edges, set with it
  // (NameEdge), so that readers need not reach the statement's list of
  // edges, which lies elsewhere in memory; -1 without an edge. An edge
  // takes three bytes of text at least, so a statement's edges are far
  // fewer than velaparser::kMaxInputBytes, which 31 bits hold.
  int32_t edge_index = -1;
  SyntaxRef<velaast::Edge> edge;
  SyntaxRef<velaast::Key> key;
  SyntaxRef<velaast::Map> scope;
  Map* scope_map = nullptr;
  SyntaxRef<velaast::Map> scope_ast;

  // Names the statement's edge at `index` (key->edges[index]).
  void NameEdge(Arena& arena, size_t index) {
    assert(key != nullptr && index < key->edges.size());
    edge = arena.Keep(key->edges[index]);
    edge_index = static_cast<int32_t>(index);
  }
  // The place of `edge` among the statement's edges; -1 without one.
  int EdgeIndex() const {
    assert(edge_index == SearchedEdgeIndex());
    return edge_index;
  }

 private:
  int SearchedEdgeIndex() const {
    if (key == nullptr || edge == nullptr) return -1;
    for (size_t i = 0; i < key->edges.size(); ++i) {
      if (key->edges[i].get() == edge.get()) return static_cast<int>(i);
    }
    return -1;
  }
};
static_assert(sizeof(RefContext) == 56, "the edge's place sits in the order's tail");

// A reference's flags and the place of its key-path element lie in the
// tail of its order: fields and edges hold tens of thousands of references
// in a large document, and the element is reached through its key path.
struct FieldReference {
  // The largest place of a key-path element a reference names. An element
  // takes a byte of text at least and a dot parts two, so a path of a parse
  // holds at most half as many elements as the parse reads bytes
  // (velaparser::kMaxInputBytes), rounded up; every path a reference names
  // is one of a parse or made of the elements of one.
  static constexpr size_t kMaxKeyPart = (size_t{1} << 29) - 1;
  static_assert((velaparser::kMaxInputBytes + 1) / 2 <= kMaxKeyPart + 1);

  [[no_unique_address]] FieldOrder order;
  bool due_to_glob : 1 = false;
  bool due_to_lazy_glob : 1 = false;
  // Whether the statement's key ends at the element (Primary), read when
  // the key part is set, so that readers need not reach the key path,
  // which lies elsewhere in memory; false without a key path or context.
  bool is_primary : 1 = false;
  // The element's first place in `key_path` (a path made for an edge's
  // common scope may hold one node twice); zero without a key path.
  uint32_t key_part : 29 = 0;
  SyntaxRef<velaast::KeyPath> key_path;
  // Set with SetKeyPart once the reference has a key path; a context put
  // in its place afterwards holds the same key.
  const RefContext* context = nullptr;

  // The key-path element; null without a key path.
  SyntaxRef<velaast::Node> string() const;
  // Names the element at `place` in `path`, by its first place there, for
  // the statement `ctx`, and reads whether the reference is primary.
  void SetKeyPart(SyntaxRef<velaast::KeyPath> path, size_t place, const RefContext* ctx);
  // Whether the reference's statement declares the field: its key (or the
  // key after its only edge) ends at the element.
  bool Primary() const {
    assert(is_primary == PrimaryOf(key_path.get(), key_part, context));
    return is_primary;
  }

 private:
  // Whether the element at `first` ends `path` and `path` is the key of
  // the statement `ctx` as Primary says.
  static bool PrimaryOf(const velaast::KeyPath* path, size_t first, const RefContext* ctx) {
    if (ctx == nullptr || path == nullptr) return false;
    // Most references fail this test, so the statement's key is read only
    // after it: a container's references name it before their last part.
    if (first + 1 != path->path.size() || ctx->key == nullptr) return false;
    const velaast::Key& key = *ctx->key;
    if (path == key.key.get()) return key.edges.empty();
    return path == key.edge_key.get() && key.edges.size() == 1;
  }
};
static_assert(sizeof(FieldReference) == 32);

struct EdgeReference {
  [[no_unique_address]] FieldOrder order;
  bool due_to_glob = false;
  bool due_to_lazy_glob = false;
  const RefContext* context = nullptr;
  bool Primary() const;
};
static_assert(sizeof(EdgeReference) == 24);

// The flags lie in the tail of the source path: a large document holds tens
// of thousands of edges.
struct EdgeID {
  [[no_unique_address]] SyntaxPath src_path;
  bool src_arrow = false;
  bool dst_arrow = false;
  bool glob = false;
  SyntaxPath dst_path;
  std::optional<int64_t> index;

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
  // none, else its position in velaast::kReservedKeywordList plus one, with
  // kKeywordNameNotAscii when the name is not all ASCII.
  uint8_t name_keyword_ = 0;
  static constexpr uint8_t kKeywordNameNotAscii = 0x80;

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
  int NameKeywordIndex() const {
    return static_cast<int>(name_keyword_ & ~kKeywordNameNotAscii) - 1;
  }
  // That keyword as a view of the keyword table (which lives as long as the
  // program); empty when the name is no reserved keyword.
  std::string_view NameKeyword() const {
    int at = NameKeywordIndex();
    return at < 0 ? std::string_view() : velaast::kReservedKeywordList[static_cast<size_t>(at)];
  }
  // Whether a name that names a reserved keyword is all ASCII, as nearly
  // all are: two such names of one keyword fold alike, so a compare of
  // them need not read them.
  bool NameKeywordAscii() const { return (name_keyword_ & kKeywordNameNotAscii) == 0; }

  Map* map() const;  // the composite when it is a map
  const FieldReference* LastRef() const;
  const FieldReference* LastPrimaryRef() const;
  // A copy in `arena` under `new_parent` of everything but the composite.
  Field* CopyWithoutComposite(Arena& arena, Node* new_parent) const;
};
static_assert(sizeof(Field) == 80);
static_assert(velaast::kReservedKeywordList.size() < 127,
              "a keyword's position fits name_keyword_ beside its flag");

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
static_assert(sizeof(EdgeID) == 48);
static_assert(sizeof(Edge) == 96);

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

// A slot of a NodeIndex: an entry's hash and the entry.
template <typename T>
struct NodeIndexSlot : NodeIndexKey<T> {
  uint32_t hash = 0;
  T* node = nullptr;  // null in a free slot
  bool Free() const { return node == nullptr; }
};
// An edge's slot names the edge by its place in the map's list, in 8 bytes
// rather than 16: a large board's edge index is probed at random places two
// or three times for every edge made, and at half the size more of it stays
// in the caches. A place is always below `covered`, which never passes the
// list's size.
template <>
struct NodeIndexSlot<Edge> {
  uint32_t hash = 0;
  uint32_t entry = 0;  // the place in the map's list, plus one; zero in a free slot
  bool Free() const { return entry == 0; }
};

// A hash table from a key of a map's entries (a field's name, an edge's two
// ends) to the entries, over the first `covered` entries of the map's list.
// Open addressing with linear probing; the slots lie in the compilation's
// arena, so the table needs no destructor. The compiler builds and reads it
// (keys are compared by their nodes, so only their hashes are kept, and
// NodeIndexKey).
template <typename T>
struct NodeIndex {
  using Slot = NodeIndexSlot<T>;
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

inline SyntaxRef<velaast::Node> FieldReference::string() const {
  if (key_path == nullptr) return nullptr;
  return SyntaxRef<velaast::Node>::HeldBy(key_path, key_path->path[key_part].Unbox().get());
}

inline void FieldReference::SetKeyPart(SyntaxRef<velaast::KeyPath> path, size_t place,
                                       const RefContext* ctx) {
  const auto& parts = path->path;
  assert(place < parts.size() && place <= kMaxKeyPart);
  const velaast::Node* element = parts[place].Unbox().get();
  size_t first = 0;
  while (parts[first].Unbox().get() != element) ++first;
  key_path = path;
  key_part = static_cast<uint32_t>(first);
  context = ctx;
  is_primary = PrimaryOf(path.get(), first, ctx);
}

inline Map* Field::map() const {
  return composite != nullptr && composite->kind == NodeKind::kMap ? static_cast<Map*>(composite)
                                                                   : nullptr;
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
