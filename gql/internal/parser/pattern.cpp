// Path patterns: node and relationship patterns, quantifiers, inline
// property maps and label expressions.
#include "base/format/format.h"
#include "gql/internal/parser/parser.h"
#include "gql/internal/parser/parser_internal.h"

namespace gql::parser {

// Appends the names of a tree made only of names and '&' from left to right and returns true:
// And(And(A, B), C) gives A, B, C. Another kind of node, such as '|' or '!', returns false, and
// names may then hold part of the result: A&!B leaves A behind. The caller must drop the list on
// false.
bool FlattenConjunction(const ast::LabelExpr& expr, ast::List<std::string_view>& names) {
  if (expr.kind == ast::LabelName) {
    names.push_back(expr.name);
    return true;
  }
  if (expr.kind != ast::LabelAnd || !expr.l || !expr.r) return false;
  return FlattenConjunction(*expr.l, names) && FlattenConjunction(*expr.r, names);
}

base::Result<void> Parser::ParsePattern(ast::Pattern& pattern) {
  TRY(ParseNodePat(pattern.start));
  // A hop starts with '-' or '<', so another token ends the pattern and is left for the caller,
  // such as a comma, WHERE, COST or '}'.
  while (Is(TokMinus) || Is(TokLt)) {
    ast::PatternHop& hop = pattern.hops.emplace_back();
    TRY(ParseRelPat(hop.rel));
    TRY(ParseNodePat(hop.node));
  }
  return base::Ok();
}

base::Result<void> Parser::ParseNodePat(ast::NodePat& node) {
  TRY(Expect(TokLParen, "'(' starting a node pattern"));
  if (Is(TokIdent)) {
    if (IsReserved(Cur())) {
      return Fail(Cur(), base::Sprintf("reserved word %s cannot be a node variable",
                                       QuoteText(Cur().text)));
    }
    node.var = Name(Cur().text);
    Advance();
  }
  if (Is(TokColon)) {
    Advance();
    // One plain label, the common case, goes straight to the list; it
    // reads and fails as the label expression would.
    TokKind after = Peek(1).kind;
    // Peek(1) is the token after the name: '|', '&' or ':' there means a longer expression. At the
    // depth limit the long way is taken too, so that ParseLabelOr's own level count decides
    // whether to refuse.
    if (Is(TokIdent) && after != TokPipe && after != TokAmp && after != TokColon &&
        depth_ < kMaxDepth) {
      node.labels.emplace_back(TRY(IdentName("a label")));
    } else {
      ast::LabelExprPtr labels = TRY(ParseLabelOr());
      ast::List<std::string_view> names;
      // (:A:B) and (:A&B) both end as labels [A, B], while (:A|B) keeps its tree in label_expr.
      // One of the two fields is filled, not both, and a half-filled names list is dropped with
      // this block.
      if (FlattenConjunction(*labels, names)) {
        node.labels = std::move(names);
      } else {
        node.label_expr = std::move(labels);
      }
    }
  }
  if (Is(TokLBrace)) TRY(ParsePropMap(node.props, node.prop_exprs));
  if (AcceptKw(Kw::kWhere)) node.where = TRY(ParseBP(0));
  TRY(Expect(TokRParen, "')' closing a node pattern"));
  return base::Ok();
}

base::Result<void> Parser::ParseRelPat(ast::RelPat& rel) {
  bool left_arrow = false;
  bool right_arrow = false;
  if (Is(TokLt)) {
    Advance();
    left_arrow = true;
  }
  TRY(Expect(TokMinus, "'-' in a relationship pattern"));
  if (Is(TokLBracket)) TRY(ParseRelDetail(rel));
  TRY(Expect(TokMinus, "'-' closing a relationship pattern"));
  // '>' is read only when there was no '<'. In <-[r]-> it stays unread, and ParseNodePat rejects
  // it where it expects '('.
  if (!left_arrow && Is(TokGt)) {
    Advance();
    right_arrow = true;
  }
  rel.dir = left_arrow ? ast::DirIn : right_arrow ? ast::DirOut : ast::DirBoth;
  TRY(ParseQuantifier(rel));
  return base::Ok();
}

base::Result<void> Parser::ParseRelDetail(ast::RelPat& rel) {
  Advance();  // '['
  if (Is(TokIdent)) {
    if (IsReserved(Cur())) {
      return Fail(Cur(), base::Sprintf("reserved word %s cannot be a relationship variable",
                                       QuoteText(Cur().text)));
    }
    rel.var = Name(Cur().text);
    Advance();
  }
  if (Is(TokColon)) {
    Advance();
    while (true) {
      rel.types.emplace_back(TRY(IdentName("a relationship type")));
      if (!Is(TokPipe)) break;
      Advance();
    }
  }
  // The star is looked for after the variable and the types, so [*], [r*] and [:T*2] get this hint
  // instead of a plain "expected ']'".
  if (Is(TokStar)) {
    return Fail(Cur(),
                "in-bracket var-length (*m..n) is not GQL: quantify after the arrow, e.g. "
                "-[:T]->{1,3}");
  }
  if (Is(TokLBrace)) TRY(ParsePropMap(rel.props, rel.prop_exprs));
  if (AcceptKw(Kw::kWhere)) rel.where = TRY(ParseBP(0));
  TRY(Expect(TokRBracket, "']' closing a relationship pattern"));
  return base::Ok();
}

// '*' sets neither bound, '+' sets min 1, '?' sets 0 to 1, {2} sets both to 2, {2,} only min and
// {,5} only max. Without a quantifier rel.length is left untouched, which tells a single hop from
// a quantified one. A '{' here cannot be a property map, since that is read inside the brackets.
base::Result<void> Parser::ParseQuantifier(ast::RelPat& rel) {
  switch (Cur().kind) {
    case TokStar:
    case TokPlus:
    case TokQuestion:
    case TokLBrace:
      break;
    default:
      return base::Ok();  // a single hop
  }
  ast::VarLength length;
  switch (Cur().kind) {
    case TokStar:
      Advance();
      break;
    case TokPlus:
      Advance();
      length.min = 1;
      break;
    case TokQuestion:
      Advance();
      length.min = 0;
      length.max = 1;
      break;
    case TokLBrace:
      Advance();
      if (Is(TokInt)) length.min = TRY(ParseCount("quantifier"));
      if (Is(TokComma)) {
        Advance();
        if (Is(TokInt)) length.max = TRY(ParseCount("quantifier"));
      } else if (!length.min) {
        return Fail(Cur(), "empty quantifier: use {m,n}, {m,}, {,n}, or {m}");
      } else {
        length.max = length.min;
      }
      TRY(Expect(TokRBrace, "'}' closing a quantifier"));
      break;
    default:
      break;
  }
  rel.length = ast::MakeRecord(length);
  return base::Ok();
}

// Splits the entries by value: {a: 1, b: n.x, c: 2} gives props [a, c] and prop_exprs [b]. Each
// list keeps source order, and a repeated key is kept twice. The loop tests for '}' first, so an
// empty map and a comma before '}' both pass.
base::Result<void> Parser::ParsePropMap(ast::List<ast::PropEntry>& props,
                                        ast::List<ast::PropExprEntry>& prop_exprs) {
  Advance();  // '{'
  while (!Is(TokRBrace)) {
    std::string_view key = TRY(IdentName("a property key"));
    TRY(Expect(TokColon, "':'"));
    ast::ExprPtr value = TRY(ParseBP(0));
    // A parameter counts as a literal here too, because ParseLiteralTok wraps it in ast::Lit.
    if (auto* lit = std::get_if<ast::Lit>(&value->node)) {
      ast::PropEntry& entry = props.emplace_back();
      entry.key = key;
      entry.val = std::move(lit->value);
    } else {
      prop_exprs.push_back(ast::PropExprEntry{key, std::move(value)});
    }
    if (!Is(TokComma)) break;
    Advance();
  }
  TRY(Expect(TokRBrace, "'}' closing a property map"));
  return base::Ok();
}

// Label expressions: '|' binds loosest, then '&' and ':' (the same
// operator), then '!'. Every link of a chain counts one level of depth.
base::Result<ast::LabelExprPtr> Parser::ParseLabelOr() {
  Level level(*this);
  // This level bounds nesting through parentheses, since ParseLabelNot calls back here for each
  // '('. ParseLabelAnd counts only its links, as the call that led to it has been counted here.
  if (!level.Add()) return TooDeep();
  ast::LabelExprPtr left = TRY(ParseLabelAnd());
  while (Is(TokPipe)) {
    if (!level.Add()) return TooDeep();
    Advance();
    ast::LabelExprPtr right = TRY(ParseLabelAnd());
    // Folds to the left: A|B|C becomes Or(Or(A, B), C). The tree gets one deeper with each link,
    // and a recursive walk over it goes as deep, hence the count per link.
    left = ast::MakeRecord(ast::LabelExpr{ast::LabelOr, "", std::move(left), std::move(right)});
  }
  return left;
}

base::Result<ast::LabelExprPtr> Parser::ParseLabelAnd() {
  Level level(*this);
  ast::LabelExprPtr left = TRY(ParseLabelNot());
  while (Is(TokAmp) || Is(TokColon)) {
    if (!level.Add()) return TooDeep();
    Advance();
    ast::LabelExprPtr right = TRY(ParseLabelNot());
    left = ast::MakeRecord(ast::LabelExpr{ast::LabelAnd, "", std::move(left), std::move(right)});
  }
  return left;
}

base::Result<ast::LabelExprPtr> Parser::ParseLabelNot() {
  Level level(*this);
  int negations = 0;
  // The '!' signs are counted in a loop, not by recursion, and then wrapped around a single
  // primary. So !A&B is And(Not(A), B), and !!A keeps both Not nodes.
  while (Is(TokBang)) {
    if (!level.Add()) return TooDeep();
    Advance();
    ++negations;
  }
  ast::LabelExprPtr primary;
  if (Is(TokPercent)) {
    Advance();
    primary = ast::MakeRecord(ast::LabelExpr{ast::LabelAny, "", {}, {}});
  } else if (Is(TokLParen)) {
    Advance();
    primary = TRY(ParseLabelOr());
    TRY(Expect(TokRParen, "')' closing a label expression"));
  } else {
    std::string_view name = TRY(IdentName("a label"));
    primary = ast::MakeRecord(ast::LabelExpr{ast::LabelName, name, {}, {}});
  }
  for (int i = 0; i < negations; ++i) {
    primary = ast::MakeRecord(ast::LabelExpr{ast::LabelNot, "", std::move(primary), {}});
  }
  return primary;
}

}  // namespace gql::parser
