#pragma once
// The syntax tree of one query of the GQL subset.
//
// The parser (gql/internal/parser) builds it, the desugaring
// (gql/gqlparser) rewrites its patterns in place, and the query engine
// (morvex/pkg/graph/gql) reads it. Clauses and expressions are closed sets of
// records held in variants; every record has a printed type name such as
// "*ast.Unwind", which the engine's messages show.
//
//   ast::ExprPtr e = ast::MakeExpr(ast::Binary{ast::OpAnd, lhs, rhs});
//   if (const auto* b = std::get_if<ast::Binary>(&e->node)) { ... }
//   ast::Walk(e, [](const ast::ExprPtr& x) { return true; });
//
// A tree belongs to the thread that runs its query, and lives in its
// query's Arena: the names are views of the query's copy of the text or of
// names kept in the arena, the lists' buffers and the records are the
// arena's. Whatever keeps a part of a tree (an expression, a name, a list)
// must keep its Query alive. Records refer to each other by plain pointers
// into the arena (Ptr), and nothing in a tree owns other memory, so a tree
// goes with its arena without being walked: the lists of a tree neither end
// their elements nor give back their buffers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace gql::ast {

// Enumerations; their numeric values are fixed (the engine prints some).
enum QueryMode : uint8_t { ModeNormal = 0, ModeExplain = 1, ModeProfile = 2 };
enum UnionKind : uint8_t { UnionDistinct = 0, UnionAll = 1, UnionExcept = 2, UnionIntersect = 3 };
enum Dir : uint8_t { DirOut = 0, DirIn = 1, DirBoth = 2 };
enum LabelKind : uint8_t { LabelName = 0, LabelAnd = 1, LabelOr = 2, LabelNot = 3, LabelAny = 4 };
enum UnOp : uint8_t { OpNot = 0, OpNeg = 1 };
enum BinOp : uint8_t {
  OpOr = 0,
  OpAnd = 1,
  OpEq = 2,
  OpNeq = 3,
  OpLt = 4,
  OpLe = 5,
  OpGt = 6,
  OpGe = 7,
  OpAdd = 8,
  OpSub = 9,
  OpMul = 10,
  OpDiv = 11,
  OpStartsWith = 12,
  OpEndsWith = 13,
  OpContains = 14,
  OpXor = 15,
  OpConcat = 16,
};
enum Quant : uint8_t { QuantAll = 0, QuantAny = 1, QuantNone = 2, QuantSingle = 3 };
enum LitKind : uint8_t {
  LitInt = 0,
  LitFloat = 1,
  LitString = 2,
  LitBool = 3,
  LitNull = 4,
  LitParam = 6,  // 5 is not assigned
};
enum CostKind : uint8_t { CostConst = 1, CostExpr = 2 };  // 0 is not assigned

struct Expr;

// The memory of one query's tree: the copy of its text, names made for it,
// list buffers and records. Memory is handed out in order from blocks of
// growing size and only given back, all at once, when the arena goes; the
// records are not ended. Blocks follow from the text's size, which the
// parser bounds (kMaxQueryBytes).
class Arena final {
 public:
  // Defined in ast.cpp, so that `new Arena()` leaves the first block as
  // it is rather than zeroing it.
  Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // A query makes one arena and drops it: each thread keeps the memory of
  // the last one it dropped for the next (ast.cpp).
  static void* operator new(size_t bytes);
  static void operator delete(void* arena) noexcept;

  void* Allocate(size_t bytes, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + bytes > size_) return AllocateInNewBlock(bytes, align);
    used_ = at + bytes;
    return block_ + at;
  }
  // A copy of the text that lives as long as the arena, followed by
  // `padding` zero bytes (which are no part of the view).
  std::string_view Keep(std::string_view text, size_t padding = 0);
  // A record moved into the arena; it is never ended (see List).
  template <typename Record>
  Record* New(Record&& record) {
    using Kind = std::decay_t<Record>;
    return new (Allocate(sizeof(Kind), alignof(Kind))) Kind(std::move(record));
  }
  template <typename Record>
  Expr* NewExpr(Record&& record);

 private:
  void* AllocateInNewBlock(size_t bytes, size_t align);

  // The first block lies inside the arena: most queries need no other.
  static constexpr size_t kFirstBlockBytes = 4096;
  alignas(std::max_align_t) std::byte first_[kFirstBlockBytes];
  std::byte* block_ = first_;
  size_t used_ = 0;
  size_t size_ = kFirstBlockBytes;
  void* more_blocks_ = nullptr;  // linked through their first word
};

// The arena new lists and expression records of this thread go into while
// a tree is built or rewritten; ArenaScope sets it for its own lifetime.
inline thread_local Arena* current_arena = nullptr;
class ArenaScope {
 public:
  explicit ArenaScope(Arena* arena) : saved_(std::exchange(current_arena, arena)) {}
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;
  ~ArenaScope() { current_arena = saved_; }

 private:
  Arena* saved_;
};

// The allocator of a tree's lists: a list made while an arena is current
// takes its buffers from that arena, gives nothing back and does not end
// its elements (which own nothing: they are the tree's records); any other
// list uses the general allocator and ends its elements. A copy is made for
// the arena current at the time of copying, so a copy made outside a tree
// owns its own memory.
template <typename T>
struct ListAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using is_always_equal = std::false_type;

  ListAllocator() : arena(current_arena) {}
  template <typename U>
  ListAllocator(const ListAllocator<U>& other) : arena(other.arena) {}  // NOLINT: rebinding
  ListAllocator select_on_container_copy_construction() const { return ListAllocator(); }

  T* allocate(size_t n) {
    if (arena == nullptr) return std::allocator<T>().allocate(n);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, size_t n) noexcept {
    if (arena == nullptr) std::allocator<T>().deallocate(block, n);
  }
  template <typename U>
  void destroy(U* element) noexcept {
    if (arena == nullptr) element->~U();
  }
  // A record added with no value (emplace_back()) is built by its own
  // member initializers, which every record's members have, rather than
  // zeroed in full first; any other element is built as usual.
  template <typename U, typename... Args>
  void construct(U* element, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && std::is_class_v<U>) {
      ::new (static_cast<void*>(element)) U;
    } else {
      std::construct_at(element, std::forward<Args>(args)...);
    }
  }
  template <typename U>
  bool operator==(const ListAllocator<U>& other) const {
    return arena == other.arena;
  }

  Arena* arena;
};

template <typename T>
using List = std::vector<T, ListAllocator<T>>;

// A record in its query's arena; empty means absent. It does not own the
// record. Moving one leaves the source empty, as a std::shared_ptr would.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}  // NOLINT: as for pointers
  explicit Ptr(T* record) : record_(record) {}
  Ptr(const Ptr&) = default;
  Ptr& operator=(const Ptr&) = default;
  Ptr(Ptr&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  Ptr& operator=(Ptr&& other) noexcept {
    record_ = std::exchange(other.record_, nullptr);
    return *this;
  }
  ~Ptr() = default;

  T* get() const { return record_; }
  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }
  friend bool operator==(const Ptr& a, const Ptr& b) { return a.record_ == b.record_; }
  friend bool operator==(const Ptr& a, std::nullptr_t) { return a.record_ == nullptr; }

 private:
  T* record_ = nullptr;
};

using ExprPtr = Ptr<Expr>;
struct LabelExpr;
using LabelExprPtr = Ptr<LabelExpr>;
struct Pattern;
using PatternPtr = Ptr<Pattern>;

// An absent count differs from 0.
using Count = std::optional<uint64_t>;

struct Literal {
  LitKind kind = LitNull;
  int64_t i = 0;
  double f = 0;
  std::string_view s;  // the string, or a parameter's name without '$'
  bool b = false;
};

struct LabelExpr {
  LabelKind kind = LabelName;
  std::string_view name;  // for LabelName
  LabelExprPtr l;         // LabelAnd, LabelOr; the operand of LabelNot
  LabelExprPtr r;         // LabelAnd, LabelOr
};

struct PropEntry {
  std::string_view key;
  Literal val;
};

struct PropExprEntry {
  std::string_view key;
  ExprPtr val;
};

struct VarLength {
  Count min;
  Count max;  // absent: unbounded
};

struct NodePat {
  std::string_view var;  // empty when anonymous
  // Set when the label expression is one name or a plain conjunction;
  // otherwise label_expr holds it. Never both.
  List<std::string_view> labels;
  LabelExprPtr label_expr;
  List<PropEntry> props;
  List<PropExprEntry> prop_exprs;
  ExprPtr where;
};

struct RelPat {
  std::string_view var;
  Dir dir = DirOut;
  List<std::string_view> types;  // alternatives; empty for any type
  List<PropEntry> props;
  List<PropExprEntry> prop_exprs;
  Ptr<VarLength> length;  // absent for a single hop
  ExprPtr where;
};

struct PatternHop {
  RelPat rel;
  NodePat node;
};

struct Pattern {
  NodePat start;
  List<PatternHop> hops;
};

// Expression records.
struct Var {
  std::string_view name;
};
struct Lit {
  Literal value;
};
struct Prop {
  std::string_view var;
  std::string_view key;
};
struct PropOf {
  ExprPtr base;
  std::string_view key;
};
struct Index {
  ExprPtr base;
  ExprPtr idx;
};
struct Slice {
  ExprPtr base;
  ExprPtr from;  // optional
  ExprPtr to;    // optional
};
struct Unary {
  UnOp op = OpNot;
  ExprPtr expr;
};
struct Binary {
  BinOp op = OpOr;
  ExprPtr lhs;
  ExprPtr rhs;
};
struct In {
  ExprPtr expr;
  ExprPtr list;
};
struct IsNull {
  ExprPtr expr;
  bool negated = false;
};
struct IsTruth {
  ExprPtr expr;
  bool want = false;
  bool negated = false;
};
struct IsTyped {
  ExprPtr expr;
  std::string_view kind;  // "integer", "float", "string", "boolean", "list", "node", "relationship"
  bool negated = false;
};
struct HasLabelExpr {
  std::string_view var;
  LabelExprPtr expr;
};
struct Func {
  std::string_view name;  // as written, or the lower-case name of an operator form
  bool distinct = false;
  bool star = false;
  List<ExprPtr> args;
};
struct CaseWhen {
  ExprPtr cond;
  ExprPtr result;
};
struct Case {
  ExprPtr operand;  // optional: simple CASE when present
  List<CaseWhen> whens;
  ExprPtr else_expr;  // optional
};
struct ListExpr {
  List<ExprPtr> elems;
};
struct ListComp {
  std::string_view var;
  ExprPtr list;
  ExprPtr filter;  // optional
  ExprPtr map;     // optional
};
struct ListPred {
  Quant quant = QuantAll;
  std::string_view var;
  ExprPtr list;
  ExprPtr pred;
};
struct MapField {
  std::string_view key;
  ExprPtr val;
};
struct MapLit {
  List<MapField> fields;
};
struct Exists {
  PatternPtr pattern;
  ExprPtr where;
};
struct CountSub {
  PatternPtr pattern;
  ExprPtr where;
};
struct PatternComp {
  PatternPtr pattern;
  ExprPtr where;
  ExprPtr proj;
};

using ExprNode = std::variant<Var, Lit, Prop, PropOf, Index, Slice, Unary, Binary, In, IsNull,
                              IsTruth, IsTyped, HasLabelExpr, Func, Case, ListExpr, ListComp,
                              ListPred, MapLit, Exists, CountSub, PatternComp>;

struct Expr {
  explicit Expr(ExprNode n) : node(std::move(n)) {}
  template <typename Record>
  Expr(std::in_place_type_t<Record> kind, Record&& record) : node(kind, std::move(record)) {}
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  ExprNode node;
};

template <typename Record>
Expr* Arena::NewExpr(Record&& record) {
  using Kind = std::decay_t<Record>;
  void* at = Allocate(sizeof(Expr), alignof(Expr));
  return new (at) Expr(std::in_place_type<Kind>, std::move(record));
}

// Fails the program when no arena is current: a tree is only built inside
// an ArenaScope.
[[noreturn]] void NoCurrentArena();

// A new expression record in the current arena.
template <typename Record>
ExprPtr MakeExpr(Record record) {
  if (current_arena == nullptr) NoCurrentArena();
  return ExprPtr(current_arena->NewExpr(std::move(record)));
}

// A new record of any other kind (a pattern, a label expression, a
// quantifier, a COST) in the current arena.
template <typename Record>
Ptr<Record> MakeRecord(Record record) {
  if (current_arena == nullptr) NoCurrentArena();
  return Ptr<Record>(current_arena->New(std::move(record)));
}

// Projections.
struct ReturnItem {
  ExprPtr expr;
  std::string_view alias;  // empty when none
};
struct SortItem {
  ExprPtr expr;
  bool desc = false;
};
struct YieldItem {
  std::string_view field;
  std::string_view alias;
};
struct Projection {
  bool star = false;
  bool distinct = false;
  List<ReturnItem> items;
  List<SortItem> order_by;
  Count skip;
  Count limit;
};

struct CostSpec {
  CostKind kind = CostConst;
  double constant = 0;  // for CostConst
  ExprPtr expr;         // for CostExpr
};

// Clauses.
struct Clause;

struct QueryPart {
  List<Clause> clauses;
  Projection ret;
};

struct Query {
  Query() = default;
  Query(Query&&) noexcept = default;
  // The tree goes before the arena it lies in.
  Query& operator=(Query&& other) noexcept;
  ~Query();

  // Where the tree lies; empty for a subquery's, which lies in its query's.
  // Declared first, so it goes last.
  std::unique_ptr<Arena> arena;
  QueryMode mode = ModeNormal;
  List<QueryPart> parts;
  List<UnionKind> unions;  // entry i joins part i and part i+1
};

struct Match {
  List<Pattern> patterns;
  ExprPtr where;
  bool optional = false;
  bool acyclic = false;
  bool repeatable = false;
};
struct With {
  Projection proj;
  ExprPtr where;
};
struct Unwind {
  ExprPtr expr;
  std::string_view var;
};
struct CallProc {
  std::string_view proc;  // dotted segments joined with "."
  List<ExprPtr> args;
  List<YieldItem> yields;
};
struct CallSubquery {
  Query query;
  List<std::string_view> imports;
};
struct PathBind {
  std::string_view path_var;
  Pattern pattern;
  bool optional = false;
  ExprPtr where;
  bool acyclic = false;
};
struct ShortestPath {
  std::string_view path_var;
  Pattern pattern;
  bool optional = false;
  bool all = false;
  Ptr<CostSpec> weight;  // absent without COST
  ExprPtr where;
};

using ClauseNode =
    std::variant<Match, With, Unwind, CallProc, CallSubquery, PathBind, ShortestPath>;

struct Clause {
  ClauseNode node;
};

inline Query& Query::operator=(Query&& other) noexcept {
  mode = other.mode;
  parts = std::move(other.parts);
  unions = std::move(other.unions);
  arena = std::move(other.arena);
  return *this;
}
inline Query::~Query() = default;

// The printed record names: "*ast.Var", "*ast.Match", ...
std::string_view TypeName(const Expr& expr);
std::string_view TypeName(const Clause& clause);

// The last node pattern of a path; points into the pattern.
NodePat& EndNode(Pattern& pattern);
const NodePat& EndNode(const Pattern& pattern);

// The same path read from its end: (a)-[r]->(b) gives (b)<-[r]-(a). The
// copy is shallow: expressions, label expressions and quantifiers are
// the pattern's own.
Pattern Reversed(const Pattern& pattern);

// DirOut and DirIn swapped; every other value gives DirBoth.
Dir Flipped(Dir dir);

// Visits an expression tree in pre-order. The visitor answers true to
// descend into a record's children, false to skip them. An absent
// expression visits nothing. Inside EXISTS, COUNT and COLLECT only the
// non-literal inline property values of the pattern are visited.
using Visitor = std::function<bool(const ExprPtr&)>;
void Walk(const ExprPtr& expr, const Visitor& visit);

}  // namespace gql::ast
