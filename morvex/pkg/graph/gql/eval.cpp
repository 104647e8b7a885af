// The expression evaluator: records, operators with their null rules, IN,
// the IS tests, CASE, subscripts, slices and list quantifiers.
#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"

namespace morvex::graph::gql {
namespace eval_detail {  // this file's helpers; a unity batch keeps them apart

// 2^63, the first double above the int64_t range. INT64_MAX has no exact double and would round up
// to this value, so range tests compare with it using >=.
constexpr double kTwo63 = 9223372036854775808.0;

// Two's-complement wrap-around, written through unsigned arithmetic.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }

// The property of a map, node or relationship; null when it has none.
const Value* FindProperty(const Value& base, std::string_view key) {
  if (base.kind == vMap) {
    auto it = base.mp->find(key);
    return it != base.mp->end() ? &it->second : nullptr;
  }
  if (base.kind == vNode) return base.node->props.Find(key);
  if (base.kind == vRel) return base.rel->props->Find(key);
  return nullptr;
}

// Returns a copy, so the result may outlive `base`; the evaluator relies on this when the base is
// a temporary. A missing property reads as null, not as an error.
Value ReadProperty(const Value& base, std::string_view key) {
  const Value* found = FindProperty(base, key);
  return found == nullptr ? Value::Null() : *found;
}

// EvalRef must return a pointer even for a missing property; this constant gives it one that
// outlives every row.
const Value kNullValue;

// Maps the three-way order of Compare to one operator. Values that cannot be compared give null
// for every operator, <> included. The default case stands for >=, the one comparison without a
// label of its own.
Value Compared(ast::BinOp op, const Value& a, const Value& b) {
  Comparison c = Compare(a, b);
  if (!c.comparable) return Value::Null();
  switch (op) {
    case ast::OpEq:
      return Value::Bool(c.order == 0);
    case ast::OpNeq:
      return Value::Bool(c.order != 0);
    case ast::OpLt:
      return Value::Bool(c.order < 0);
    case ast::OpLe:
      return Value::Bool(c.order <= 0);
    case ast::OpGt:
      return Value::Bool(c.order > 0);
    default:
      return Value::Bool(c.order >= 0);
  }
}

// Joins two strings or two lists, left operand first; any other pairing, such as a string with a
// list, is null. It checks no size itself: EvalBinary calls CheckJoined beforehand.
Value Concat(const Value& a, const Value& b) {
  if (a.kind == vString && b.kind == vString) return Value::Str(a.s + b.s);
  if (a.kind == vList && b.kind == vList) {
    ValueList joined = *a.list;
    joined.insert(joined.end(), b.list->begin(), b.list->end());
    return Value::List(std::move(joined));
  }
  return Value::Null();
}

// The code points of a string, each invalid byte one U+FFFD.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  size_t at = 0;
  while (at < text.size()) {
    base::DecodedRune rune = base::DecodeRune(text.substr(at));
    characters.push_back(rune.valid ? text.substr(at, rune.width) : std::string_view());
    at += rune.width;
  }
  return characters;
}

}  // namespace eval_detail

// Rebinding a name replaces its value in place, so a row holds one binding per name and Find has a
// single answer. The name is kept as a view, so its text must outlive the row.
void Row::Set(std::string_view name, Value value) {
  for (Binding& binding : vals) {
    if (SameName(binding.name, name)) {
      binding.value = std::move(value);
      return;
    }
  }
  vals.push_back(Binding{name, std::move(value)});
}

// A linear scan, fit for the few relationships one MATCH clause uses.
bool Row::Uses(int64_t idx) const {
  for (int64_t u : used) {
    if (u == idx) return true;
  }
  return false;
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. The range is tested first because casting
// a double that does not fit is undefined, and NaN needs its own test because every ordered
// comparison with it is false.
int64_t IndexOf(double value) {
  if (std::isnan(value) || value >= eval_detail::kTwo63 || value < -eval_detail::kTwo63) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(std::trunc(value));
}

// Works in three steps: joins for + on two strings or two lists, then wrapping integer arithmetic
// when both sides are integers, then doubles for any mix. So 1 + 2 stays the integer 3, while 1 +
// 0.5 gives 1.5. An operand that is not a number gives null.
Value Arith(ast::BinOp op, const Value& a, const Value& b) {
  using namespace eval_detail;
  if (op == ast::OpAdd) {
    if ((a.kind == vString && b.kind == vString) || (a.kind == vList && b.kind == vList)) {
      return Concat(a, b);
    }
  }
  if (!a.IsNum() || !b.IsNum()) return Value::Null();
  // Tested before the integer and float paths part, so both answer null and the integer division
  // below never sees a zero divisor.
  if (op == ast::OpDiv) {
    double divisor = 0;
    b.Float64(divisor);
    if (divisor == 0) return Value::Null();  // 0, 0.0 and -0.0 alike
  }
  if (a.kind == vInt && b.kind == vInt) {
    switch (op) {
      case ast::OpAdd:
        return Value::Int(WrapAdd(a.i, b.i));
      case ast::OpSub:
        return Value::Int(WrapSub(a.i, b.i));
      case ast::OpMul:
        return Value::Int(WrapMul(a.i, b.i));
      case ast::OpDiv:
        // The smallest integer divided by -1 does not fit: it wraps to itself.
        if (b.i == -1) return Value::Int(WrapNeg(a.i));
        // Integer division truncates toward zero: 7 / 2 is 3 and -7 / 2 is -3.
        return Value::Int(a.i / b.i);
      default:
        return Value::Null();
    }
  }
  double x = 0, y = 0;
  a.Float64(x);
  b.Float64(y);
  switch (op) {
    case ast::OpAdd:
      return Value::Float(x + y);
    case ast::OpSub:
      return Value::Float(x - y);
    case ast::OpMul:
      return Value::Float(x * y);
    case ast::OpDiv:
      return Value::Float(x / y);
    default:
      return Value::Null();
  }
}

// The type name is matched in any ASCII case. Null has no type here, so it matches no name, and an
// unknown name matches no value.
bool TypeMatches(std::string_view type, const Value& value) {
  std::string lowered = ::gql::gqlparser::AsciiLower(type);
  switch (value.kind) {
    case vInt:
      return lowered == "integer";
    case vFloat:
      return lowered == "float";
    case vString:
      return lowered == "string";
    case vBool:
      return lowered == "boolean";
    case vList:
      return lowered == "list";
    case vMap:
      return lowered == "map";
    case vNode:
      return lowered == "node";
    case vRel:
      return lowered == "relationship";
    default:
      return false;
  }
}

// Walks the label expression recursively; a missing expression accepts every node. A node carries
// a single label, so an AND of two different names cannot hold: for a node labelled State, State
// alone is true, State AND Machine false, State OR Machine true.
bool LabelMatches(const Node& node, const ast::LabelExprPtr& labels) {
  if (!labels) return true;
  switch (labels->kind) {
    case ast::LabelName:
      return node.label == labels->name;
    case ast::LabelAnd:
      return LabelMatches(node, labels->l) && LabelMatches(node, labels->r);
    case ast::LabelOr:
      return LabelMatches(node, labels->l) || LabelMatches(node, labels->r);
    case ast::LabelNot:
      return !LabelMatches(node, labels->l);
    case ast::LabelAny:
      return !node.label.empty();
    default:
      return false;
  }
}

base::Error Executor::UnknownVariable(std::string_view name) {
  return base::Errorf("%w: unknown variable %s", ErrQueryParse, base::Quote(name));
}

// Only variables and plain properties can be returned by pointer, since their storage is the row
// or the snapshot. Everything else is evaluated into `holder`, so the caller must keep `holder`
// alive and unchanged while it uses the result.
base::Result<const Value*> Executor::EvalRef(const Row& row, const ast::ExprPtr& expr,
                                             Value& holder) {
  using namespace eval_detail;
  if (expr) {
    if (const auto* var = std::get_if<ast::Var>(&expr->node)) {
      // Counted inside each shortcut and not ahead of them, because the fallback goes through
      // Eval, which counts for itself; counting up front would charge that path twice.
      TRY(CountWork());
      return Lookup(row, var->name);
    }
    if (const auto* prop = std::get_if<ast::Prop>(&expr->node)) {
      TRY(CountWork());
      const Value* base = TRY(Lookup(row, prop->var));
      const Value* found = FindProperty(*base, prop->key);
      return found != nullptr ? found : &kNullValue;
    }
  }
  holder = TRY(Eval(row, expr));
  return &holder;
}

// Dispatches on the node's type and recurses into its operands; the first failure ends the whole
// evaluation. A missing expression is null and costs no work, which lets callers pass optional
// parts, such as an absent ELSE, without a test.
base::Result<Value> Executor::Eval(const Row& row, const ast::ExprPtr& expr) {
  using namespace eval_detail;
  if (!expr) return Value::Null();
  TRY(CountWork());
  return std::visit(
      [&](const auto& e) -> base::Result<Value> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ast::Lit>) {
          switch (e.value.kind) {
            case ast::LitInt:
              return Value::Int(e.value.i);
            case ast::LitFloat:
              return Value::Float(e.value.f);
            case ast::LitString:
              return Value::Str(std::string(e.value.s));
            case ast::LitBool:
              return Value::Bool(e.value.b);
            default:
              return Value::Null();  // null, and parameters: the engine takes none
          }
        } else if constexpr (std::is_same_v<T, ast::Var>) {
          return *TRY(Lookup(row, e.name));
        } else if constexpr (std::is_same_v<T, ast::Prop>) {
          const Value* base = TRY(Lookup(row, e.var));
          return ReadProperty(*base, e.key);
        } else if constexpr (std::is_same_v<T, ast::PropOf>) {
          // The base is a temporary of this branch, so the property has to be copied out before it
          // goes.
          Value base = TRY(Eval(row, e.base));
          return ReadProperty(base, e.key);
        } else if constexpr (std::is_same_v<T, ast::ListExpr>) {
          ValueList list;
          list.reserve(e.elems.size());
          for (const ast::ExprPtr& element : e.elems) list.push_back(TRY(Eval(row, element)));
          // The limit is checked on the finished list, so nested literals are each checked as they
          // are completed.
          return CheckWeight(Value::List(std::move(list)));
        } else if constexpr (std::is_same_v<T, ast::MapLit>) {
          ValueMap map;
          for (const ast::MapField& field : e.fields) {
            // A repeated key keeps its last value: {a: 1, a: 2} becomes {a: 2}. Both values are
            // still evaluated, and either may fail.
            map.insert_or_assign(std::string(field.key), TRY(Eval(row, field.val)));
          }
          return CheckWeight(Value::Map(std::move(map)));
        } else if constexpr (std::is_same_v<T, ast::Unary>) {
          Value operand = TRY(Eval(row, e.expr));
          if (e.op == ast::OpNot) {
            // NOT of anything but a boolean is null, so NOT null stays null.
            return operand.kind == vBool ? Value::Bool(!operand.b) : Value::Null();
          }
          if (e.op == ast::OpNeg) {
            // Negating the smallest integer wraps to itself instead of overflowing.
            if (operand.kind == vInt) return Value::Int(WrapNeg(operand.i));
            if (operand.kind == vFloat) return Value::Float(-operand.f);
            return Value::Null();
          }
          return base::Errorf("%w: unary op %d", ErrQueryUnsupported, static_cast<int>(e.op));
        } else if constexpr (std::is_same_v<T, ast::Binary>) {
          // Passes the whole expression and not just the binary node, because a logical chain is
          // walked from link to link as expressions.
          return EvalBinary(row, *expr);
        } else if constexpr (std::is_same_v<T, ast::In>) {
          return EvalIn(row, e);
        } else if constexpr (std::is_same_v<T, ast::IsNull>) {
          Value operand = TRY(Eval(row, e.expr));
          // The inequality acts as an exclusive or with the negation: for a null operand, IS NULL
          // gives true != false, which is true, and IS NOT NULL gives true != true, which is
          // false.
          return Value::Bool(operand.IsNull() != e.negated);
        } else if constexpr (std::is_same_v<T, ast::IsTruth>) {
          Value operand = TRY(Eval(row, e.expr));
          // The answer is always a boolean. A null operand is neither true nor false, so null IS
          // TRUE is false and null IS NOT TRUE is true.
          bool answer = e.want ? operand.IsTrue() : operand.IsFalse();
          return Value::Bool(answer != e.negated);
        } else if constexpr (std::is_same_v<T, ast::IsTyped>) {
          Value operand = TRY(Eval(row, e.expr));
          return Value::Bool(TypeMatches(e.kind, operand) != e.negated);
        } else if constexpr (std::is_same_v<T, ast::HasLabelExpr>) {
          const Value* value = TRY(Lookup(row, e.var));
          // The kind is tested first because only a node value has a node to look at; any other
          // value, null included, answers false and not null.
          return Value::Bool(value->kind == vNode && LabelMatches(*value->node, e.expr));
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          return EvalCase(row, e);
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          return EvalIndex(row, e);
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          return EvalSlice(row, e);
        } else if constexpr (std::is_same_v<T, ast::ListPred>) {
          return EvalListPred(row, e);
        } else if constexpr (std::is_same_v<T, ast::Func>) {
          return EvalFunc(row, e);
        } else {
          return base::Errorf("%w: expression %s", ErrQueryUnsupported, ast::TypeName(*expr));
        }
      },
      expr->node);
}

// Expects a binary node. AND and OR leave before the operands are evaluated, since the chain
// evaluates its own and would otherwise run them twice.
base::Result<Value> Executor::EvalBinary(const Row& row, const ast::Expr& expr) {
  using namespace eval_detail;
  const auto& binary = std::get<ast::Binary>(expr.node);
  if (binary.op == ast::OpAnd || binary.op == ast::OpOr) {
    return EvalLogicChain(row, expr, binary.op);
  }
  // Both operands, left first: there is no short-circuit.
  Value a = TRY(Eval(row, binary.lhs));
  Value b = TRY(Eval(row, binary.rhs));
  // Checked before the join is built, so a result over the limit fails without its memory being
  // allocated.
  if (binary.op == ast::OpAdd || binary.op == ast::OpConcat) TRY(CheckJoined(a, b));
  switch (binary.op) {
    case ast::OpXor:
      // Unlike AND and OR, exclusive or can never be settled by one side, so a single null makes
      // the result null.
      if (a.IsNull() || b.IsNull()) return Value::Null();
      return Value::Bool(a.IsTrue() != b.IsTrue());
    case ast::OpEq:
    case ast::OpNeq:
    case ast::OpLt:
    case ast::OpLe:
    case ast::OpGt:
    case ast::OpGe:
      return Compared(binary.op, a, b);
    case ast::OpAdd:
      return Arith(binary.op, a, b);
    case ast::OpSub:
    case ast::OpMul:
    case ast::OpDiv:
      if (!a.IsNum() && !b.IsNum()) return Value::Null();
      return Arith(binary.op, a, b);
    case ast::OpStartsWith:
      if (a.kind != vString || b.kind != vString) return Value::Null();
      return Value::Bool(a.s.starts_with(b.s));
    case ast::OpEndsWith:
      if (a.kind != vString || b.kind != vString) return Value::Null();
      return Value::Bool(a.s.ends_with(b.s));
    case ast::OpContains:
      if (a.kind != vString || b.kind != vString) return Value::Null();
      return Value::Bool(a.s.find(b.s) != std::string::npos);
    case ast::OpConcat:
      return Concat(a, b);
    default:
      return base::Errorf("%w: binary op %d", ErrQueryUnsupported, static_cast<int>(binary.op));
  }
}

// A left-leaning chain of one logical operator, as desugaring builds long
// ones, folded from the left without recursion. Every operand is evaluated,
// left to right.
base::Result<Value> Executor::EvalLogicChain(const Row& row, const ast::Expr& expr, ast::BinOp op) {
  std::vector<const ast::ExprPtr*> rights;
  const ast::Expr* leftmost = &expr;
  const ast::ExprPtr* leftmost_ptr = nullptr;
  // Collects right operands from the outermost link inward. For ((a AND b) AND c) it gathers c,
  // then b, and stops with a as the leftmost; the fold below reads them in reverse to restore the
  // order a, b, c. The first pass always succeeds because `expr` itself has this operator, so
  // `leftmost_ptr` is set.
  while (const auto* link = std::get_if<ast::Binary>(&leftmost->node)) {
    // A different operator ends the chain and becomes its first operand: in (a OR b) AND c the OR
    // is evaluated as a whole by Eval.
    if (link->op != op) break;
    rights.push_back(&link->rhs);
    leftmost_ptr = &link->lhs;
    leftmost = link->lhs.get();
    // A missing left operand must stop the walk before the loop condition dereferences it; Eval
    // then reads it as null.
    if (leftmost == nullptr) break;
  }
  Value acc = TRY(Eval(row, *leftmost_ptr));
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
    Value next = TRY(Eval(row, **it));
    if (op == ast::OpOr) {
      // Three-valued OR: one true operand decides even beside a null, so null OR true is true,
      // while null OR false stays null.
      if (acc.IsTrue() || next.IsTrue()) {
        acc = Value::Bool(true);
      } else if (!acc.IsNull() && !next.IsNull()) {
        acc = Value::Bool(false);
      } else {
        acc = Value::Null();
      }
    } else {
      // The mirror image for AND: one false operand decides, so null AND false is false, while
      // null AND true stays null.
      if (acc.IsFalse() || next.IsFalse()) {
        acc = Value::Bool(false);
      } else if (!acc.IsNull() && !next.IsNull()) {
        // Neither side is false or null here, but a side may still be something other than a
        // boolean, so both are asked to be true.
        acc = Value::Bool(acc.IsTrue() && next.IsTrue());
      } else {
        acc = Value::Null();
      }
    }
  }
  return acc;
}

// A null on either side leaves the answer open unless a match turns up: 3 IN [1, null] is null, 3
// IN [null, 3] is true, and 3 IN [1, 2] is false. With an empty list nothing is compared, so even
// null IN [] is false.
base::Result<Value> Executor::EvalIn(const Row& row, const ast::In& in) {
  Value left = TRY(Eval(row, in.expr));
  Value list = TRY(Eval(row, in.list));
  if (list.kind != vList) return Value::Null();
  bool saw_null = false;
  for (const Value& element : *list.list) {
    if (element.IsNull() || left.IsNull()) {
      saw_null = true;
      continue;
    }
    Comparison c = Compare(left, element);
    // An element that cannot be compared with the left side counts as unequal, not as unknown.
    if (c.comparable && c.order == 0) return Value::Bool(true);
  }
  return saw_null ? Value::Null() : Value::Bool(false);
}

// With an operand, it is evaluated once and compared with each WHEN in turn; without one, each
// WHEN is a condition that must be true, so a null condition is passed over. The first match wins,
// and only its result is evaluated.
base::Result<Value> Executor::EvalCase(const Row& row, const ast::Case& c) {
  if (c.operand) {
    Value operand = TRY(Eval(row, c.operand));
    for (const ast::CaseWhen& when : c.whens) {
      Value cond = TRY(Eval(row, when.cond));
      Comparison cmp = Compare(operand, cond);
      if (cmp.comparable && cmp.order == 0) return Eval(row, when.result);
    }
  } else {
    for (const ast::CaseWhen& when : c.whens) {
      Value cond = TRY(Eval(row, when.cond));
      if (cond.IsTrue()) return Eval(row, when.result);
    }
  }
  // Without an ELSE this expression is missing, and Eval makes it null.
  return Eval(row, c.else_expr);
}

// Picks one character of a string or one element of a list. A fractional subscript is truncated,
// so 1.9 reads position 1; a subscript that is not a number gives null.
base::Result<Value> Executor::EvalIndex(const Row& row, const ast::Index& index) {
  Value base = TRY(Eval(row, index.base));
  Value idx = TRY(Eval(row, index.idx));
  double position_f = 0;
  if (!idx.Float64(position_f)) return Value::Null();
  int64_t position = IndexOf(position_f);
  if (base.kind == vString) {
    // Positions count code points, not bytes, so a two-byte character takes one position. The
    // whole string is split on each call.
    std::vector<std::string_view> characters = eval_detail::Characters(base.s);
    auto length = static_cast<int64_t>(characters.size());
    if (position < 0 && position != INT64_MIN) position += length;
    if (position < 0 || position >= length) return Value::Null();
    std::string_view character = characters[static_cast<size_t>(position)];
    return Value::Str(character.empty() ? base::EncodeRune(base::kRuneError)
                                        : std::string(character));
  }
  if (base.kind == vList) {
    auto length = static_cast<int64_t>(base.list->size());
    // Negative positions count from the end: with length 3, -1 becomes 2, the last element, while
    // -4 becomes -1 and so answers null.
    if (position < 0 && position != INT64_MIN) position += length;
    if (position < 0 || position >= length) return Value::Null();
    return (*base.list)[static_cast<size_t>(position)];
  }
  return Value::Null();
}

// Cuts the half-open range from start to end out of a list; strings and other values give null.
// For [10, 20, 30, 40] with bounds 1 and -1, the end becomes -1 + 4 = 3 and the result is [20,
// 30].
base::Result<Value> Executor::EvalSlice(const Row& row, const ast::Slice& slice) {
  Value base = TRY(Eval(row, slice.base));
  if (base.kind != vList) return Value::Null();
  auto length = static_cast<int64_t>(base.list->size());
  auto bound = [&](const ast::ExprPtr& expr, int64_t fallback) -> base::Result<int64_t> {
    // An omitted bound and one that is not a number both take the fallback, so a null start means
    // the beginning and a null end means the length.
    if (!expr) return fallback;
    Value value = TRY(Eval(row, expr));
    double d = 0;
    if (!value.Float64(d)) return fallback;
    int64_t at = IndexOf(d);
    if (at < 0 && at != INT64_MIN) at += length;
    // Clamping keeps both bounds inside the list, which the iterator arithmetic below depends on.
    return std::clamp<int64_t>(at, 0, length);
  };
  int64_t start = TRY(bound(slice.from, 0));
  int64_t end = TRY(bound(slice.to, length));
  // Crossed bounds must be caught here, since a range whose end lies before its start is not valid
  // for building the list.
  if (end <= start) return Value::List({});
  return Value::List(ValueList(base.list->begin() + start, base.list->begin() + end));
}

// Counts the elements whose predicate is true, then judges the quantifier by that count; null and
// false count alike. Every element is visited, even once the answer is settled, so a failure on a
// later one still surfaces.
base::Result<Value> Executor::EvalListPred(const Row& row, const ast::ListPred& pred) {
  Value list = TRY(Eval(row, pred.list));
  if (list.kind != vList) return Value::Null();
  size_t counted = 0;
  // One copy serves all elements: each pass overwrites the variable, hiding an outer one of the
  // same name, and the caller's row stays as it was.
  Row scope = row;
  for (const Value& element : *list.list) {
    scope.Set(pred.var, element);
    Value answer = TRY(Eval(scope, pred.pred));
    if (answer.IsTrue()) ++counted;
  }
  size_t n = list.list->size();
  switch (pred.quant) {
    case ast::QuantAll:
      // On an empty list both numbers are 0, so ALL is true, as is NONE, while ANY and SINGLE are
      // false.
      return Value::Bool(counted == n);
    case ast::QuantAny:
      return Value::Bool(counted > 0);
    case ast::QuantNone:
      return Value::Bool(counted == 0);
    case ast::QuantSingle:
      return Value::Bool(counted == 1);
    default:
      return Value::Null();
  }
}

// Returning false from `visit` keeps the walk out of that expression's children but does not stop
// it elsewhere. Types without a branch below are visited and not entered, so a new expression type
// with operands needs a branch here for them to be seen.
void WalkExpr(const ast::ExprPtr& expr, const std::function<bool(const ast::Expr&)>& visit) {
  if (!expr || !visit(*expr)) return;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ast::Unary> || std::is_same_v<T, ast::IsNull> ||
                      std::is_same_v<T, ast::IsTruth> || std::is_same_v<T, ast::IsTyped>) {
          WalkExpr(e.expr, visit);
        } else if constexpr (std::is_same_v<T, ast::PropOf>) {
          WalkExpr(e.base, visit);
        } else if constexpr (std::is_same_v<T, ast::Binary>) {
          WalkExpr(e.lhs, visit);
          WalkExpr(e.rhs, visit);
        } else if constexpr (std::is_same_v<T, ast::In>) {
          WalkExpr(e.expr, visit);
          WalkExpr(e.list, visit);
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          WalkExpr(e.base, visit);
          WalkExpr(e.idx, visit);
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          // The bounds of a slice may be missing, as may a CASE operand or ELSE; the null test at
          // the top of WalkExpr covers them.
          WalkExpr(e.base, visit);
          WalkExpr(e.from, visit);
          WalkExpr(e.to, visit);
        } else if constexpr (std::is_same_v<T, ast::ListPred>) {
          WalkExpr(e.list, visit);
          WalkExpr(e.pred, visit);
        } else if constexpr (std::is_same_v<T, ast::Func>) {
          for (const ast::ExprPtr& arg : e.args) WalkExpr(arg, visit);
        } else if constexpr (std::is_same_v<T, ast::ListExpr>) {
          for (const ast::ExprPtr& element : e.elems) WalkExpr(element, visit);
        } else if constexpr (std::is_same_v<T, ast::MapLit>) {
          for (const ast::MapField& field : e.fields) WalkExpr(field.val, visit);
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          WalkExpr(e.operand, visit);
          for (const ast::CaseWhen& when : e.whens) {
            WalkExpr(when.cond, visit);
            WalkExpr(when.result, visit);
          }
          WalkExpr(e.else_expr, visit);
        }
      },
      expr->node);
}

}  // namespace morvex::graph::gql
