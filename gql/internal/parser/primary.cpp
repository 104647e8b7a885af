// Operands: literals, variables, calls, parentheses, lists, maps, CASE,
// CAST, temporal literals, subqueries and list predicates, and the refusals
// of other dialects' forms.
#include "base/format/format.h"
#include "gql/internal/parser/parser_internal.h"

namespace gql::parser {
namespace primary_detail {  // this file's helpers; a unity batch keeps them apart

constexpr std::string_view kPatternComprehension =
    "pattern comprehensions are not in the GQL subset: rewrite size([pat | x]) as COUNT { MATCH "
    "pat } and value collection as MATCH pat + collect(...)";

// The one %s takes the function word as the query spelled it.
constexpr std::string_view kShortestPathFunction =
    "%s(...) is not GQL: write MATCH p = ANY SHORTEST / ALL SHORTEST <pattern> [COST <expr>]";

// Maps a CAST target to the function that does the conversion, so "bigint" gives "tointeger". The
// argument must be in lower case already, as the comparison is exact. An unknown target gives an
// empty view, which the caller tests for.
std::string_view CastFunction(std::string_view lowered) {
  struct Entry {
    std::string_view target, function;
  };
  static constexpr Entry kTargets[] = {
      {"int", "tointeger"},
      {"bigint", "tointeger"},
      {"integer", "tointeger"},
      {"bool", "toboolean"},
      {"boolean", "toboolean"},
      {"float", "tofloat"},
      {"double", "tofloat"},
      {"string", "tostring"},
      {"varchar", "tostring"},
      {"date", "date"},
      {"datetime", "zoned_datetime"},
      {"timestamp", "zoned_datetime"},
      {"zoned_datetime", "zoned_datetime"},
      {"duration", "duration"},
      {"localdatetime", "localdatetime"},
  };
  for (const Entry& entry : kTargets) {
    if (entry.target == lowered) return entry.function;
  }
  return {};
}

}  // namespace primary_detail

base::Result<ast::ExprPtr> Parser::ParsePrimary() {
  // Checked before the switch, because VALUE is an identifier token and would go to
  // ParseIdentPrimary. Without a '{' after it the word takes that normal way.
  if (AtKw(Kw::kValue) && Peek(1).kind == TokLBrace) {
    return Fail(Cur(), "VALUE { ... } scalar subqueries are not supported");
  }
  switch (Cur().kind) {
    case TokIdent:
      return ParseIdentPrimary();
    case TokInt:
    case TokFloat:
    case TokString:
    case TokParam:
      return ParseLiteralTok();
    case TokLParen: {
      Advance();
      // Binding power 0 starts a whole new expression inside the parentheses. The inner node is
      // returned as it is, so (5) and 5 give the same tree and code that tests for ast::Lit sees
      // no difference.
      ast::ExprPtr inner = TRY(ParseBP(0));
      TRY(Expect(TokRParen, "')'"));
      return inner;
    }
    case TokLBracket:
      return ParseListLit();
    case TokLBrace:
      return ParseMapLit();
    default:
      return Fail(Cur(), base::Sprintf("expected an expression, found %s", QuoteText(Cur().text)));
  }
}

// Tries the special forms by word and lookahead, then refuses reserved words, then falls back to a
// variable or a call. Nothing is consumed until a form has been chosen, so the error positions and
// the fallback still see the word itself.
base::Result<ast::ExprPtr> Parser::ParseIdentPrimary() {
  const Token& word_token = Cur();
  const Kw word = word_token.ascii_kw;  // compared with only ASCII letters lowered
  const Token& next = Peek(1);
  // Most words are variables and function names: none of the forms below.
  if (word == Kw::kNoKeyword) return FinishIdentPrimary();
  // Four tokens are needed to tell any(x IN xs WHERE x > 1) from a call: the word, '(', a name and
  // IN. If one of them differs, the word goes on to the checks below.
  if ((word == Kw::kAll || word == Kw::kAny || word == Kw::kNone || word == Kw::kSingle) &&
      next.kind == TokLParen && Peek(2).kind == TokIdent && IsKw(Peek(3), Kw::kIn)) {
    return ParseListPred(word);
  }
  if (word == Kw::kCase) return ParseCase();
  if (word == Kw::kCast && next.kind == TokLParen) return ParseCast();
  if (word == Kw::kCost && next.kind == TokLParen) {
    return Fail(word_token,
                "cost(shortestPath(...)) is not in the GQL subset: write MATCH p = ANY SHORTEST "
                "<pattern> COST <expr>");
  }
  // Only '{' makes COUNT a subquery; count(x) passes on towards the function call. COLLECT below
  // works the same way.
  if (word == Kw::kCount && next.kind == TokLBrace) {
    Advance();
    Braced braced = TRY(ParseBracedMatch("COUNT"));
    return ast::MakeExpr(ast::CountSub{std::move(braced.pattern), std::move(braced.where)});
  }
  // EXISTS is taken without looking at the next token, so a missing '{' is reported by
  // ParseBracedMatch.
  if (word == Kw::kExists) {
    Advance();
    Braced braced = TRY(ParseBracedMatch("EXISTS"));
    return ast::MakeExpr(ast::Exists{std::move(braced.pattern), std::move(braced.where)});
  }
  if (word == Kw::kCollect && next.kind == TokLBrace) {
    Advance();
    Braced braced = TRY(ParseBracedCollect());
    return ast::MakeExpr(ast::PatternComp{std::move(braced.pattern), std::move(braced.where),
                                          std::move(braced.proj)});
  }
  if (word == Kw::kNull || word == Kw::kTrue || word == Kw::kFalse) {
    return ParseLiteralTok();
  }
  if (word == Kw::kReduce) return Fail(word_token, "reduce(...) is not in the GQL subset");
  // DATE followed by a string becomes a call of date with that string as its one argument; the
  // text inside is not checked here. DATETIME and TIMESTAMP both become zoned_datetime, the same
  // name that CastFunction gives them. With no string after it, the word can still be a function
  // or a variable.
  if ((word == Kw::kDate || word == Kw::kDatetime || word == Kw::kDuration ||
       word == Kw::kTimestamp || word == Kw::kLocaldatetime || word == Kw::kZonedDatetime) &&
      next.kind == TokString) {
    Advance();
    ast::Func call;
    call.name =
        word == Kw::kDatetime || word == Kw::kTimestamp ? "zoned_datetime" : KeywordText(word);
    call.args.push_back(TRY(ParseLiteralTok()));
    return ast::MakeExpr(std::move(call));
  }
  if (word == Kw::kShortestpath || word == Kw::kAllshortestpaths ||
      word == Kw::kWeightedshortestpath) {
    return Fail(word_token, base::Sprintf(primary_detail::kShortestPathFunction, word_token.text));
  }

  // This check has to stay below the forms: a reserved word that also begins one of them would be
  // refused if it ran first.
  if (IsReservedWord(word)) {
    return Fail(word_token, base::Sprintf("reserved word %s cannot start an expression",
                                          QuoteText(word_token.text)));
  }
  return FinishIdentPrimary();
}

base::Result<ast::ExprPtr> Parser::FinishIdentPrimary() {
  if (Peek(1).kind == TokLParen) return ParseFuncCall();
  std::string_view name = Name(Cur().text);
  Advance();
  return ast::MakeExpr(ast::Var{name});
}

base::Result<ast::ExprPtr> Parser::ParseFuncCall() {
  ast::Func call;
  call.name = Name(Cur().text);
  // Saved before the cursor moves, as Cur() will no longer be the function name when the arguments
  // have been read.
  const Kw name_kw = Cur().kw;
  Advance();
  Advance();  // '('
  call.distinct = AcceptKw(Kw::kDistinct);
  if (Is(TokStar)) {
    Advance();
    call.star = true;
  } else {
    // f() gives no arguments, and f(a,) is accepted because the loop tests for ')' again after a
    // comma.
    while (!Is(TokRParen)) {
      call.args.push_back(TRY(ParseBP(0)));
      if (!Is(TokComma)) break;
      Advance();
    }
  }
  TRY(Expect(TokRParen, "')' closing the call"));
  // normalize(s, NFKC): the form is a word, passed on as its text.
  if ((name_kw == Kw::kNormalize || name_kw == Kw::kIsNormalized) && call.args.size() == 2) {
    // A bare NFKC has been parsed as a variable, so it is turned into a string literal here, in
    // upper case: normalize(s, nfkc) passes 'NFKC'. Other names stay variables, and a quoted form
    // is already a literal.
    if (const auto* var = std::get_if<ast::Var>(&call.args[1]->node)) {
      std::string form = AsciiUpper(var->name);
      if (form == "NFC" || form == "NFD" || form == "NFKC" || form == "NFKD") {
        ast::Literal lit;
        lit.kind = ast::LitString;
        // form is a local string that ends with this block, so the literal needs a copy in the
        // arena to point at.
        lit.s = arena_.Keep(form);
        call.args[1] = ast::MakeExpr(ast::Lit{std::move(lit)});
      }
    }
  }
  return ast::MakeExpr(std::move(call));
}

base::Result<ast::ExprPtr> Parser::ParseCast() {
  Advance();  // CAST
  Advance();  // '('
  ast::ExprPtr operand = TRY(ParseBP(0));
  TRY(ExpectKw(Kw::kAs));
  // Copied, so that the error below can point at the type name after the cursor has moved past it.
  Token target = *TRY(Expect(TokIdent, "a CAST target type"));
  // The result points into the static table, not into the lowered text, so the call can keep it as
  // its name.
  std::string_view function = primary_detail::CastFunction(AsciiLower(target.text));
  if (function.empty()) {
    return Fail(target, base::Sprintf("CAST target %s is not supported (FLOAT, INTEGER, STRING, "
                                      "BOOLEAN, DATE, DATETIME, DURATION)",
                                      QuoteText(target.text)));
  }
  TRY(Expect(TokRParen, "')' closing the CAST"));
  ast::Func call;
  call.name = function;
  call.args.push_back(std::move(operand));
  return ast::MakeExpr(std::move(call));
}

base::Result<ast::ExprPtr> Parser::ParseListLit() {
  Advance();  // '['
  // A plain name followed by IN makes this a comprehension, so [x IN xs] is not read as a list
  // holding one membership test. [(x IN xs)] starts with '(' and is read as a list.
  if (Is(TokIdent) && !IsReserved(Cur()) && IsKw(Peek(1), Kw::kIn)) return ParseListComp();
  bool starts_with_paren = Is(TokLParen);
  ast::ListExpr list;
  while (!Is(TokRBracket)) {
    base::Result<ast::ExprPtr> element = ParseBP(0);
    if (!element.ok()) {
      // A pattern comprehension such as [(a)-[:T]->(b) | x] starts with '(' and mostly fails as an
      // expression, so the hint replaces the raw error. too_deep_ keeps the nesting error from
      // being replaced in the same way.
      if (starts_with_paren && !too_deep_) {
        return Fail(Cur(), std::string(primary_detail::kPatternComprehension));
      }
      return element.error();
    }
    // The minus signs of a pattern can read as arithmetic, so an element may parse without error;
    // the '|' or WHERE after it then gives it away.
    if (AtKw(Kw::kWhere) || Is(TokPipe)) {
      return Fail(Cur(), std::string(primary_detail::kPatternComprehension));
    }
    list.elems.push_back(std::move(*element));
    if (!Is(TokComma)) break;
    Advance();
  }
  TRY(Expect(TokRBracket, "']' closing a list"));
  return ast::MakeExpr(std::move(list));
}

// Called with the cursor just past '['. The filter comes before the map, as in [x IN xs WHERE x >
// 1 | x * 2]. Either may be missing, and its field then stays null.
base::Result<ast::ExprPtr> Parser::ParseListComp() {
  ast::ListComp comp;
  comp.var = TRY(IdentName("a comprehension variable"));
  TRY(ExpectKw(Kw::kIn));
  comp.list = TRY(ParseBP(0));
  if (AcceptKw(Kw::kWhere)) comp.filter = TRY(ParseBP(0));
  if (Is(TokPipe)) {
    Advance();
    comp.map = TRY(ParseBP(0));
  }
  TRY(Expect(TokRBracket, "']' closing a comprehension"));
  return ast::MakeExpr(std::move(comp));
}

// Fields keep source order and repeated keys are kept. Unlike ParsePropMap, this does not separate
// literals from other values.
base::Result<ast::ExprPtr> Parser::ParseMapLit() {
  Advance();  // '{'
  ast::MapLit map;
  while (!Is(TokRBrace)) {
    ast::MapField field;
    field.key = TRY(IdentName("a map key"));
    TRY(Expect(TokColon, "':'"));
    field.val = TRY(ParseBP(0));
    map.fields.push_back(std::move(field));
    if (!Is(TokComma)) break;
    Advance();
  }
  TRY(Expect(TokRBrace, "'}' closing a map"));
  return ast::MakeExpr(std::move(map));
}

base::Result<ast::ExprPtr> Parser::ParseCase() {
  Advance();  // CASE
  ast::Case c;
  // CASE x WHEN 1 sets operand to x, and cond is a value to match; CASE WHEN x = 1 leaves operand
  // null, and cond is a test. Only operand tells the two apart. A missing ELSE likewise leaves
  // else_expr null.
  if (!AtKw(Kw::kWhen)) c.operand = TRY(ParseBP(0));
  while (AcceptKw(Kw::kWhen)) {
    ast::CaseWhen when;
    when.cond = TRY(ParseBP(0));
    TRY(ExpectKw(Kw::kThen));
    when.result = TRY(ParseBP(0));
    c.whens.push_back(std::move(when));
  }
  if (c.whens.empty()) return Fail(Cur(), "CASE needs at least one WHEN");
  if (AcceptKw(Kw::kElse)) c.else_expr = TRY(ParseBP(0));
  TRY(ExpectKw(Kw::kEnd));
  return ast::MakeExpr(std::move(c));
}

base::Result<ast::ExprPtr> Parser::ParseListPred(Kw word) {
  ast::ListPred pred;
  // The last branch takes whatever is left for SINGLE, so the caller must pass one of the four
  // words. It has also checked the '(' that is skipped below.
  pred.quant = word == Kw::kAll    ? ast::QuantAll
               : word == Kw::kAny  ? ast::QuantAny
               : word == Kw::kNone ? ast::QuantNone
                                   : ast::QuantSingle;
  Advance();  // the word
  Advance();  // '('
  pred.var = TRY(IdentName("a quantifier variable"));
  TRY(ExpectKw(Kw::kIn));
  pred.list = TRY(ParseBP(0));
  TRY(ExpectKw(Kw::kWhere));
  pred.pred = TRY(ParseBP(0));
  TRY(Expect(TokRParen, "')' closing the quantifier"));
  return ast::MakeExpr(std::move(pred));
}

// Reads the body of COUNT or EXISTS, with word used in the messages only. MATCH may be left out,
// and just one pattern is read, so a comma after it fails at the '}' check. proj stays unset. The
// level is needed because a WHERE in here can hold another subquery.
base::Result<Parser::Braced> Parser::ParseBracedMatch(std::string_view word) {
  Level level(*this);
  if (!level.Add()) return TooDeep();
  if (!Is(TokLBrace)) return FailExpected("'{' after " + std::string(word));
  Advance();
  AcceptKw(Kw::kMatch);
  Braced braced;
  braced.pattern = ast::MakeRecord(ast::Pattern());
  TRY(ParsePattern(*braced.pattern));
  braced.where = TRY(ParseOptionalWhere());
  if (!Is(TokRBrace)) return FailExpected("'}' closing " + std::string(word));
  Advance();
  return braced;
}

base::Result<Parser::Braced> Parser::ParseBracedCollect() {
  Level level(*this);
  if (!level.Add()) return TooDeep();
  TRY(Expect(TokLBrace, "'{' after COLLECT"));
  AcceptKw(Kw::kMatch);
  Braced braced;
  braced.pattern = ast::MakeRecord(ast::Pattern());
  TRY(ParsePattern(*braced.pattern));
  braced.where = TRY(ParseOptionalWhere());
  // Unlike COUNT and EXISTS, COLLECT needs a RETURN with exactly one expression, which becomes
  // proj.
  TRY(ExpectKw(Kw::kReturn));
  braced.proj = TRY(ParseBP(0));
  if (AcceptKw(Kw::kAs)) TRY(IdentName("a COLLECT alias"));  // read and dropped
  TRY(Expect(TokRBrace, "'}' closing COLLECT"));
  return braced;
}

}  // namespace gql::parser
