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
// A tree belongs to the thread that runs its query. Expressions, label
// expressions and subquery patterns are shared pointers, so that Reversed can
// make shallow copies; nothing in a tree refers back to the query text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
using ExprPtr = std::shared_ptr<Expr>;  // empty means absent
struct LabelExpr;
using LabelExprPtr = std::shared_ptr<LabelExpr>;
struct Pattern;
using PatternPtr = std::shared_ptr<Pattern>;

// An absent count differs from 0.
using Count = std::optional<uint64_t>;

struct Literal {
  LitKind kind = LitNull;
  int64_t i = 0;
  double f = 0;
  std::string s;  // the string, or a parameter's name without '$'
  bool b = false;
};

struct LabelExpr {
  LabelKind kind = LabelName;
  std::string name;  // for LabelName
  LabelExprPtr l;    // LabelAnd, LabelOr; the operand of LabelNot
  LabelExprPtr r;    // LabelAnd, LabelOr
};

struct PropEntry {
  std::string key;
  Literal val;
};

struct PropExprEntry {
  std::string key;
  ExprPtr val;
};

struct VarLength {
  Count min;
  Count max;  // absent: unbounded
};

struct NodePat {
  std::string var;  // empty when anonymous
  // Set when the label expression is one name or a plain conjunction;
  // otherwise label_expr holds it. Never both.
  std::vector<std::string> labels;
  LabelExprPtr label_expr;
  std::vector<PropEntry> props;
  std::vector<PropExprEntry> prop_exprs;
  ExprPtr where;
};

struct RelPat {
  std::string var;
  Dir dir = DirOut;
  std::vector<std::string> types;  // alternatives; empty for any type
  std::vector<PropEntry> props;
  std::vector<PropExprEntry> prop_exprs;
  std::shared_ptr<VarLength> length;  // absent for a single hop
  ExprPtr where;
};

struct PatternHop {
  RelPat rel;
  NodePat node;
};

struct Pattern {
  NodePat start;
  std::vector<PatternHop> hops;
};

// Expression records.
struct Var {
  std::string name;
};
struct Lit {
  Literal value;
};
struct Prop {
  std::string var;
  std::string key;
};
struct PropOf {
  ExprPtr base;
  std::string key;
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
  std::string kind;  // "integer", "float", "string", "boolean", "list", "node", "relationship"
  bool negated = false;
};
struct HasLabelExpr {
  std::string var;
  LabelExprPtr expr;
};
struct Func {
  std::string name;  // as written, or the lower-case name of an operator form
  bool distinct = false;
  bool star = false;
  std::vector<ExprPtr> args;
};
struct CaseWhen {
  ExprPtr cond;
  ExprPtr result;
};
struct Case {
  ExprPtr operand;  // optional: simple CASE when present
  std::vector<CaseWhen> whens;
  ExprPtr else_expr;  // optional
};
struct ListExpr {
  std::vector<ExprPtr> elems;
};
struct ListComp {
  std::string var;
  ExprPtr list;
  ExprPtr filter;  // optional
  ExprPtr map;     // optional
};
struct ListPred {
  Quant quant = QuantAll;
  std::string var;
  ExprPtr list;
  ExprPtr pred;
};
struct MapField {
  std::string key;
  ExprPtr val;
};
struct MapLit {
  std::vector<MapField> fields;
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
  // Frees a left-leaning chain of Binary records (the desugaring builds
  // long AND chains) one link at a time rather than by recursion.
  ~Expr();

  ExprNode node;
};

// Expression records are made and dropped by the dozen for every query: the
// blocks that hold one with its shared count come from a small cache of the
// thread's own (ast.cpp), which skips the general allocator's slower paths.
// A block may go back on any thread.
void* TakeExprBlock(size_t bytes);
void GiveExprBlock(void* block, size_t bytes) noexcept;

template <typename T>
struct ExprAllocator {
  using value_type = T;
  ExprAllocator() = default;
  template <typename U>
  ExprAllocator(const ExprAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(size_t n) { return static_cast<T*>(TakeExprBlock(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { GiveExprBlock(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const ExprAllocator<U>&) const {
    return true;
  }
};

template <typename Record>
ExprPtr MakeExpr(Record record) {
  return std::allocate_shared<Expr>(ExprAllocator<Expr>(), std::in_place_type<Record>,
                                    std::move(record));
}

// Projections.
struct ReturnItem {
  ExprPtr expr;
  std::string alias;  // empty when none
};
struct SortItem {
  ExprPtr expr;
  bool desc = false;
};
struct YieldItem {
  std::string field;
  std::string alias;
};
struct Projection {
  bool star = false;
  bool distinct = false;
  std::vector<ReturnItem> items;
  std::vector<SortItem> order_by;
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
  std::vector<Clause> clauses;
  Projection ret;
};

struct Query {
  QueryMode mode = ModeNormal;
  std::vector<QueryPart> parts;
  std::vector<UnionKind> unions;  // entry i joins part i and part i+1
};

struct Match {
  std::vector<Pattern> patterns;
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
  std::string var;
};
struct CallProc {
  std::string proc;  // dotted segments joined with "."
  std::vector<ExprPtr> args;
  std::vector<YieldItem> yields;
};
struct CallSubquery {
  Query query;
  std::vector<std::string> imports;
};
struct PathBind {
  std::string path_var;
  Pattern pattern;
  bool optional = false;
  ExprPtr where;
  bool acyclic = false;
};
struct ShortestPath {
  std::string path_var;
  Pattern pattern;
  bool optional = false;
  bool all = false;
  std::shared_ptr<CostSpec> weight;  // absent without COST
  ExprPtr where;
};

using ClauseNode =
    std::variant<Match, With, Unwind, CallProc, CallSubquery, PathBind, ShortestPath>;

struct Clause {
  ClauseNode node;
};

// The printed record names: "*ast.Var", "*ast.Match", ...
std::string_view TypeName(const Expr& expr);
std::string_view TypeName(const Clause& clause);

// The last node pattern of a path; points into the pattern.
NodePat& EndNode(Pattern& pattern);
const NodePat& EndNode(const Pattern& pattern);

// The same path read from its end: (a)-[r]->(b) gives (b)<-[r]-(a). The
// copy is shallow: expressions, label expressions and quantifiers are shared.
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
