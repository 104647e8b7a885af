// Expressions: prefix operators, postfix suffixes and infix operators by
// binding power (a Pratt parser).
#include <utf8proc.h>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "gql/internal/parser/parser_internal.h"

namespace gql::parser {
namespace expression_detail {  // this file's helpers; a unity batch keeps them apart

// Equal to the power of AND, so NOT a AND b is (NOT a) AND b, while the stronger = stays inside:
// NOT a = b is NOT (a = b).
constexpr int kPowerNot = 3;    // the operand of prefix NOT
// Equal to the power of *, so -a * b is (-a) * b. Suffixes belong to the operand: -n.x negates the
// property.
constexpr int kPowerMinus = 7;  // the operand of unary minus

// The text lowered in full Unicode, for the type names of IS TYPED.
std::string UnicodeLower(std::string_view text) {
  std::string out;
  size_t at = 0;
  // Goes rune by rune, since lowering may change the byte length; the loop needs a width of at
  // least 1 to end.
  while (at < text.size()) {
    base::DecodedRune rune = base::DecodeRune(text.substr(at));
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(rune.rune)));
    at += rune.width;
  }
  return out;
}

// Expects a name already in lower case and gives an empty view for an unknown one. The result
// refers to the static table, not to the argument, so it stays valid when the argument is a
// temporary.
std::string_view CanonicalTypeName(std::string_view lowered) {
  struct Entry {
    std::string_view written, kind;
  };
  static constexpr Entry kTypes[] = {
      {"int", "integer"},    {"integer", "integer"},   {"bigint", "integer"},
      {"float", "float"},    {"double", "float"},      {"string", "string"},
      {"varchar", "string"}, {"bool", "boolean"},      {"boolean", "boolean"},
      {"list", "list"},      {"array", "list"},        {"node", "node"},
      {"vertex", "node"},    {"edge", "relationship"}, {"relationship", "relationship"},
  };
  for (const Entry& entry : kTypes) {
    if (entry.written == lowered) return entry.kind;
  }
  return {};
}

// `text` lives as long as the tree.
ast::ExprPtr StringLit(std::string_view text) {
  ast::Literal lit;
  lit.kind = ast::LitString;
  lit.s = text;
  return ast::MakeExpr(ast::Lit{std::move(lit)});
}

}  // namespace expression_detail

// Reads one operand, then folds in each operator stronger than min_power. For a - b * c, the call
// for the right side of - gets 6, and * with 7 stays in it, giving a - (b * c).
base::Result<ast::ExprPtr> Parser::ParseBP(int min_power) {
  // Every operand, suffix and operator link counts as one level, so the
  // depth bounds the tree's height and not only the recursion.
  Level level(*this);
  if (!level.Add()) return TooDeep();

  // Prefix.
  ast::ExprPtr left;
  // A prefix is accepted whatever min_power is, so a = NOT b = c reads as a = (NOT (b = c)).
  if (AtKw(Kw::kNot)) {
    Advance();
    ast::ExprPtr operand = TRY(ParseBP(expression_detail::kPowerNot));
    left = ast::MakeExpr(ast::Unary{ast::OpNot, std::move(operand)});
  } else if (Is(TokMinus)) {
    Advance();
    ast::ExprPtr operand = TRY(ParseBP(expression_detail::kPowerMinus));
    // A sign before a number goes into the literal, so -5 is one Lit and not a Unary over 5.
    const auto* lit = std::get_if<ast::Lit>(&operand->node);
    if (lit != nullptr && lit->value.kind == ast::LitInt) {
      // INT64_MIN has no positive counterpart in int64_t; negating it would overflow.
      if (lit->value.i == INT64_MIN) {
        left = std::move(operand);  // -9223372036854775808 is exact as it stands
      } else {
        ast::Literal negated = lit->value;
        negated.i = -negated.i;
        left = ast::MakeExpr(ast::Lit{std::move(negated)});
      }
    } else if (lit != nullptr && lit->value.kind == ast::LitFloat) {
      ast::Literal negated = lit->value;
      negated.f = -negated.f;
      left = ast::MakeExpr(ast::Lit{std::move(negated)});
    } else {
      left = ast::MakeExpr(ast::Unary{ast::OpNeg, std::move(operand)});
    }
  } else {
    left = TRY(ParsePrimary());
    left = TRY(ParsePostfix(std::move(left)));
  }

  // Infix operators that bind tighter than the minimum.
  while (true) {
    Infix infix = PeekInfix();
    // Width 0 means that no infix operator starts here. Equal power also stops, which makes
    // operators group to the left: in a - b - c the inner call returns b at the second -, and the
    // loop builds (a - b) - c.
    if (infix.width == 0 || infix.power <= min_power) break;
    if (!level.Add()) return TooDeep();
    for (int i = 0; i < infix.width; ++i) Advance();
    ast::ExprPtr right = TRY(ParseBP(infix.power));
    // The two flags are tested before op is used, because for IN and % the op field holds only a
    // filler.
    if (infix.is_in) {
      left = ast::MakeExpr(ast::In{std::move(left), std::move(right)});
    } else if (infix.is_mod) {
      // The tree has no operator for the remainder: a % b becomes the call mod(a, b).
      ast::Func mod;
      mod.name = "mod";
      mod.args = {std::move(left), std::move(right)};
      left = ast::MakeExpr(std::move(mod));
    } else {
      left = ast::MakeExpr(ast::Binary{infix.op, std::move(left), std::move(right)});
    }
  }
  return left;
}

// Looks without consuming; the caller advances by width. From weakest to strongest: OR 1, XOR 2,
// AND 3, comparisons, IN and the string tests 5, + - || 6, * / % 7.
Parser::Infix Parser::PeekInfix() const {
  const Token& token = Cur();
  auto make = [](ast::BinOp op, int power, int width = 1) {
    Infix infix;
    infix.op = op;
    infix.power = power;
    infix.width = width;
    return infix;
  };
  switch (token.kind) {
    case TokIdent:
      if (token.kw == Kw::kOr) return make(ast::OpOr, 1);
      if (token.kw == Kw::kXor) return make(ast::OpXor, 2);
      if (token.kw == Kw::kAnd) return make(ast::OpAnd, 3);
      if (token.kw == Kw::kIn) {
        Infix infix = make(ast::OpEq, 5);
        infix.is_in = true;
        return infix;
      }
      // STARTS counts only with WITH right after it; otherwise no operator is reported and the
      // word is left for the caller. ENDS works the same way.
      if (token.kw == Kw::kStarts && IsKw(Peek(1), Kw::kWith)) {
        return make(ast::OpStartsWith, 5, 2);
      }
      if (token.kw == Kw::kEnds && IsKw(Peek(1), Kw::kWith)) {
        return make(ast::OpEndsWith, 5, 2);
      }
      if (token.kw == Kw::kContains) return make(ast::OpContains, 5);
      return {};
    case TokEq:
      return make(ast::OpEq, 5);
    case TokNeq:
      return make(ast::OpNeq, 5);
    case TokLt:
      return make(ast::OpLt, 5);
    case TokLe:
      return make(ast::OpLe, 5);
    case TokGt:
      return make(ast::OpGt, 5);
    case TokGe:
      return make(ast::OpGe, 5);
    case TokPlus:
      return make(ast::OpAdd, 6);
    case TokMinus:
      return make(ast::OpSub, 6);
    case TokPipe:
      // Two pipes concatenate; a single one ends the expression and stays unread.
      if (Peek(1).kind == TokPipe) return make(ast::OpConcat, 6, 2);
      return {};
    case TokStar:
      return make(ast::OpMul, 7);
    case TokSlash:
      return make(ast::OpDiv, 7);
    case TokPercent: {
      Infix infix = make(ast::OpMul, 7);
      infix.is_mod = true;
      return infix;
    }
    default:
      return {};
  }
}

// Suffixes chain: n.items[0].name, n:Person IS NOT NULL. Each counts one
// level while the chain is read, which bounds its length.
base::Result<ast::ExprPtr> Parser::ParsePostfix(ast::ExprPtr expr) {
  Level level(*this);
  while (true) {
    // IS is read as a suffix, so it binds tighter than any infix operator or prefix: NOT n.x IS
    // NULL is NOT (n.x IS NULL).
    if (AtKw(Kw::kIs)) {
      if (!level.Add()) return TooDeep();
      expr = TRY(ParseIs(std::move(expr)));
      continue;
    }
    switch (Cur().kind) {
      case TokLBracket:
        if (!level.Add()) return TooDeep();
        expr = TRY(ParseIndexOrSlice(std::move(expr)));
        continue;
      case TokLBrace:
        return Fail(Cur(),
                    "map projections (var{.key}) are not in the GQL subset: project properties "
                    "explicitly");
      case TokDot: {
        if (!level.Add()) return TooDeep();
        Advance();
        std::string_view key = TRY(IdentName("a property key"));
        // Only a read directly from a variable becomes Prop. In n.a.b the first dot gives Prop{n,
        // a} and the second wraps it as PropOf{..., b}.
        if (auto* var = std::get_if<ast::Var>(&expr->node)) {
          // The tree being built is the parser's alone: the record becomes
          // the property read.
          std::string_view name = var->name;
          // emplace ends the Var that `var` points to, which is why the name was taken out first.
          expr->node.emplace<ast::Prop>(ast::Prop{name, key});
        } else {
          expr = ast::MakeExpr(ast::PropOf{std::move(expr), key});
        }
        continue;
      }
      case TokColon: {
        if (!level.Add()) return TooDeep();
        // Copied before advancing, so that the error below can point at the colon and not at what
        // follows the labels.
        Token colon = Cur();
        Advance();
        ast::LabelExprPtr labels = TRY(ParseLabelOr());
        const auto* var = std::get_if<ast::Var>(&expr->node);
        if (var == nullptr) {
          return Fail(colon, "label predicate ':' must apply to a variable (e.g. n:Label)");
        }
        expr = ast::MakeExpr(ast::HasLabelExpr{var->name, std::move(labels)});
        continue;
      }
      default:
        return expr;
    }
  }
}

// After a complete operand, at the word IS.
base::Result<ast::ExprPtr> Parser::ParseIs(ast::ExprPtr expr) {
  Token is = Cur();
  Advance();
  // NOT is taken once, ahead of the form. Records with a negated field store it there; label tests
  // and is_normalized calls have none, so negate_if wraps them in a NOT.
  bool negated = AcceptKw(Kw::kNot);
  auto negate_if = [&](ast::ExprPtr e) {
    return negated ? ast::MakeExpr(ast::Unary{ast::OpNot, std::move(e)}) : e;
  };
  if (AcceptKw(Kw::kLabeled)) {
    ast::LabelExprPtr labels = TRY(ParseLabelOr());
    const auto* var = std::get_if<ast::Var>(&expr->node);
    if (var == nullptr) {
      return Fail(is, "IS LABELED must apply to a variable (e.g. n IS LABELED Comment)");
    }
    return negate_if(ast::MakeExpr(ast::HasLabelExpr{var->name, std::move(labels)}));
  }
  // IS NOT TRUE keeps want = true with negated = true, distinct from IS FALSE, which has want =
  // false and no negation.
  if (AcceptKw(Kw::kTrue)) return ast::MakeExpr(ast::IsTruth{std::move(expr), true, negated});
  if (AcceptKw(Kw::kFalse)) return ast::MakeExpr(ast::IsTruth{std::move(expr), false, negated});
  // Gives the same record as IS NULL.
  if (AcceptKw(Kw::kUnknown)) return ast::MakeExpr(ast::IsNull{std::move(expr), negated});
  if (AcceptKw(Kw::kNormalized)) {
    ast::Func call;
    call.name = "is_normalized";
    // Without a named form the check is for NFC.
    call.args = {std::move(expr), expression_detail::StringLit("NFC")};
    return negate_if(ast::MakeExpr(std::move(call)));
  }
  if (std::string form = AcceptNormFormKw(); !form.empty()) {
    if (!AcceptKw(Kw::kNormalized)) {
      return Fail(Cur(), base::Sprintf("expected NORMALIZED after IS %s", form));
    }
    ast::Func call;
    call.name = "is_normalized";
    // `form` is a local string that ends with this if, so the tree needs a copy in the arena.
    call.args = {std::move(expr), expression_detail::StringLit(arena_.Keep(form))};
    return negate_if(ast::MakeExpr(std::move(call)));
  }
  if (AcceptKw(Kw::kTyped)) {
    std::string_view name = TRY(IdentName("a type name after IS TYPED"));
    // Vertex is lowered to vertex and found as node; the record holds the canonical kind, while
    // the error message shows the name as written.
    std::string_view kind =
        expression_detail::CanonicalTypeName(expression_detail::UnicodeLower(name));
    if (kind.empty()) {
      return Fail(Cur(), base::Sprintf("IS TYPED %s is not supported (INTEGER, FLOAT, STRING, "
                                       "BOOLEAN, LIST, NODE, RELATIONSHIP)",
                                       name));
    }
    return ast::MakeExpr(ast::IsTyped{std::move(expr), kind, negated});
  }
  if (AcceptKw(Kw::kNull)) return ast::MakeExpr(ast::IsNull{std::move(expr), negated});
  return Fail(Cur(),
              "expected NULL, TRUE, FALSE, UNKNOWN, TYPED, LABELED, or [form] NORMALIZED after IS");
}

// Takes at most one keyword and returns its upper-case text; an empty string means that none
// matched.
std::string Parser::AcceptNormFormKw() {
  for (Kw form : {Kw::kNfc, Kw::kNfd, Kw::kNfkc, Kw::kNfkd}) {
    if (AcceptKw(form)) return AsciiUpper(KeywordText(form));
  }
  return {};
}

// Called at '['. Covers xs[i], xs[i..j], xs[i..], xs[..j] and xs[..]; the first token after the
// bracket, or after the first expression, decides.
base::Result<ast::ExprPtr> Parser::ParseIndexOrSlice(ast::ExprPtr base) {
  Advance();  // '['
  if (Is(TokDotDot)) {
    Advance();
    return FinishSlice(std::move(base), nullptr);
  }
  // The brackets delimit the expression, so the minimum power starts again at 0. It stops at '..'
  // because that is no infix operator.
  ast::ExprPtr index = TRY(ParseBP(0));
  if (Is(TokDotDot)) {
    Advance();
    return FinishSlice(std::move(base), std::move(index));
  }
  TRY(Expect(TokRBracket, "']' closing an index"));
  return ast::MakeExpr(ast::Index{std::move(base), std::move(index)});
}

// Called just past '..'. A bound left out stays an empty pointer, so xs[..] yields a Slice with
// neither from nor to.
base::Result<ast::ExprPtr> Parser::FinishSlice(ast::ExprPtr base, ast::ExprPtr from) {
  ast::ExprPtr to;
  if (!Is(TokRBracket)) to = TRY(ParseBP(0));
  TRY(Expect(TokRBracket, "']' closing a slice"));
  return ast::MakeExpr(ast::Slice{std::move(base), std::move(from), std::move(to)});
}

}  // namespace gql::parser
