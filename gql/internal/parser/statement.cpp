// Statements, projections, the cursor steps and literals.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/format/format.h"
#include "gql/internal/parser/parser.h"
#include "gql/internal/parser/parser_internal.h"

namespace gql::parser {

using ast::ExprPtr;

namespace statement_detail {  // this file's helpers; a unity batch keeps them apart

// The token buffer of this thread's parses, kept from one to the next.
// A parse started while one is running (none is now) gets one of its own.
struct KeptTokens {
  Tokens tokens;
  // Set while a TokenBuffer on this thread holds tokens.
  bool in_use = false;
};
// Each thread has its own buffer, so the flag and the tokens need no lock.
thread_local KeptTokens kept_tokens;

// A buffer grown past this many tokens by a long query is given back.
constexpr size_t kMaxKeptTokens = 4096;

// Lends out the thread's kept buffer for the length of one parse, or its own if the kept one is
// taken. The destructor gives it back on each way out of Parse, including the early returns of
// TRY.
class TokenBuffer {
 public:
  // kept_ has to read the flag before the body sets it; a nested TokenBuffer then finds it set and
  // uses own_.
  TokenBuffer() : kept_(!kept_tokens.in_use) {
    if (kept_) kept_tokens.in_use = true;
  }
  // A copy would have kept_ set as well, and its end would release the buffer while the first one
  // still uses it.
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;
  ~TokenBuffer() {
    if (!kept_) return;
    kept_tokens.in_use = false;
    kept_tokens.tokens.owned.clear();
    // A capacity of 4096 is kept and 4097 is given back. The swap with an empty vector frees the
    // memory at once, which clear() would not do.
    if (kept_tokens.tokens.list.capacity() > kMaxKeptTokens) {
      std::vector<Token>().swap(kept_tokens.tokens.list);
    }
  }
  Tokens& tokens() { return kept_ ? kept_tokens.tokens : own_; }

 private:
  bool kept_;
  Tokens own_;
};

}  // namespace statement_detail

base::Result<ast::Query> Parse(std::string_view text) {
  // A text of exactly kMaxQueryBytes passes. The error position is the limit itself, the offset of
  // the first byte too many.
  if (text.size() > kMaxQueryBytes) {
    return MakeError(static_cast<int64_t>(kMaxQueryBytes),
                     base::Sprintf("query of %d bytes is longer than the limit of %d bytes",
                                   text.size(), kMaxQueryBytes));
  }
  // The tree keeps views of the text: it is copied into the arena first.
  auto arena = std::make_unique<ast::Arena>();
  // Keep and LexClassified are given the same read-ahead, and the two must agree: the lexer is
  // told how far past the text it may read.
  std::string_view kept = arena->Keep(text, kLexReadAhead);
  statement_detail::TokenBuffer buffer;
  TRY(LexClassified(kept, buffer.tokens(), kLexReadAhead));
  // Opened before the parser runs, because MakeExpr and MakeRecord are called without naming an
  // arena.
  ast::ArenaScope scope(arena.get());
  Parser parser(buffer.tokens(), kept, *arena);
  // Declared after the arena, so when ParseQuery fails the half-built tree is destroyed before the
  // memory it points into.
  base::Result<ast::Query> query = ast::Query();
  TRY(parser.ParseQuery(*query));
  // The query takes over the arena, which keeps the views in its tree valid for as long as it
  // lives. Moving the pointer does not move the arena.
  query->arena = std::move(arena);
  return query;
}

// Cursor steps.

base::Result<void> Parser::ExpectKw(Kw keyword) {
  if (AcceptKw(keyword)) return base::Ok();
  return FailExpected(AsciiUpper(KeywordText(keyword)));
}

// Builds the error for a token already found unfit as a name. An identifier is taken to be a
// reserved word without a further check, so this must not be called for a usable name.
base::Error Parser::NotAName(std::string_view description) const {
  const Token& token = Cur();
  if (token.kind != TokIdent) return FailExpected(description);
  return Fail(token, base::Sprintf("reserved word %s cannot be used as %s", QuoteText(token.text),
                                   description));
}

base::Result<uint64_t> Parser::ParseCount(std::string_view label) {
  if (!Is(TokInt)) return FailExpected(std::string(label) + " count");
  const Token& token = Cur();
  Advance();
  uint64_t value = 0;
  // from_chars takes no sign and no blanks. A count above 18446744073709551615 sets ec, and text
  // that is not all digits ends early; both give the error, which points at the number and not at
  // the token after it.
  auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
  if (ec != std::errc() || end != token.text.data() + token.text.size()) {
    return Fail(token, base::Sprintf("bad %s count %s", label, QuoteText(token.text)));
  }
  return value;
}

// No WHERE is a success with a null expression, so callers can store the result without a test.
base::Result<ExprPtr> Parser::ParseOptionalWhere() {
  if (!AcceptKw(Kw::kWhere)) return ExprPtr();
  return ParseBP(0);
}

base::Result<ExprPtr> Parser::ParseLiteralTok() {
  // Copied and stepped over first, so the token is consumed on each way out and the errors still
  // point at it.
  Token token = Cur();
  Advance();
  ast::Lit record;  // moved once, into its expression record
  ast::Literal& lit = record.value;
  switch (token.kind) {
    case TokIdent:
      // Every identifier other than NULL and TRUE comes out as false here, so callers must pass
      // only NULL, TRUE or FALSE.
      if (token.kw == Kw::kNull) {
        lit.kind = ast::LitNull;
      } else {
        lit.kind = ast::LitBool;
        lit.b = token.kw == Kw::kTrue;
      }
      return ast::MakeExpr(std::move(record));
    case TokInt: {
      lit.kind = ast::LitInt;
      const char* first = token.text.data();
      const char* last = first + token.text.size();
      // The largest value that fits is 9223372036854775807. A larger one sets ec, and unread
      // characters leave end short of last; either way the text goes on to the checks below.
      auto [end, ec] = std::from_chars(first, last, lit.i);
      if (ec == std::errc() && end == last) return ast::MakeExpr(std::move(record));
      // One more than the largest value: the negated literal is exact.
      if (token.text == "9223372036854775808") {
        lit.i = INT64_MIN;
        return ast::MakeExpr(std::move(record));
      }
      return Fail(token, base::Sprintf("bad integer %s", QuoteText(token.text)));
    }
    case TokFloat: {
      lit.kind = ast::LitFloat;
      // strtod needs a terminating zero, which a view into the query text does not have.
      std::string digits(token.text);
      char* end = nullptr;
      lit.f = std::strtod(digits.c_str(), &end);
      // A literal too large for a double, such as 1e999, comes back as infinity and is refused, as
      // is text that was not read to its end.
      if (std::isinf(lit.f) || end != digits.c_str() + digits.size()) {
        return Fail(token, base::Sprintf("bad float %s", QuoteText(token.text)));
      }
      return ast::MakeExpr(
          std::move(record));  // an underflow reads as zero or a subnormal, as written
    }
    case TokString:
      lit.kind = ast::LitString;
      lit.s = Name(token.text);
      return ast::MakeExpr(std::move(record));
    // A parameter is an ast::Lit with a kind of its own. Code that tests only for ast::Lit takes
    // it for a literal, while ParseCost also looks at the kind and treats it as an expression.
    case TokParam:
      lit.kind = ast::LitParam;
      lit.s = Name(token.text);
      return ast::MakeExpr(std::move(record));
    default:
      return Fail(token, base::Sprintf("expected an expression, found %s", QuoteText(token.text)));
  }
}

base::Error Parser::Fail(const Token& at, std::string message) const {
  return MakeError(at.pos, std::move(message));
}

base::Error Parser::FailExpected(std::string_view description) const {
  return Fail(Cur(), base::Sprintf("expected %s, found %s", description, QuoteText(Cur().text)));
}

base::Error Parser::TooDeep() {
  // Tells ParseListLit to pass this error on instead of putting its pattern hint in its place.
  too_deep_ = true;
  return Fail(Cur(), base::Sprintf("nesting deeper than %d", kMaxDepth));
}

// Query: an optional prefix, then parts joined by set operators.
base::Result<void> Parser::ParseQuery(ast::Query& query) {
  if (AcceptKw(Kw::kExplain)) {
    query.mode = ast::ModeExplain;
  } else if (AcceptKw(Kw::kProfile)) {
    query.mode = ast::ModeProfile;
  }
  // The parts and operators are kept flat in source order, where unions[i] stands between parts[i]
  // and parts[i + 1]. A UNION ALL B EXCEPT C gives three parts and [UnionAll, UnionExcept]; no
  // precedence is applied here.
  TRY(ParsePart(query.parts.emplace_back()));
  while (true) {
    ast::UnionKind kind;
    if (AcceptKw(Kw::kUnion)) {
      kind = AcceptKw(Kw::kAll) ? ast::UnionAll : ast::UnionDistinct;
      // UNION alone already means distinct, so a written DISTINCT is just stepped over.
      if (kind == ast::UnionDistinct) AcceptKw(Kw::kDistinct);
    } else if (AcceptKw(Kw::kExcept)) {
      AcceptKw(Kw::kDistinct);
      kind = ast::UnionExcept;
    } else if (AcceptKw(Kw::kIntersect)) {
      AcceptKw(Kw::kDistinct);
      kind = ast::UnionIntersect;
    } else {
      break;
    }
    query.unions.push_back(kind);
    TRY(ParsePart(query.parts.emplace_back()));
  }
  // ParsePart stops after the final RETURN without looking further, so leftovers as in RETURN 1 2
  // are caught here.
  if (!Is(TokEOF)) {
    return Fail(Cur(), base::Sprintf("unexpected trailing input %s", QuoteText(Cur().text)));
  }
  return base::Ok();
}

// A part: statements up to and including the final RETURN.
base::Result<void> Parser::ParsePart(ast::QueryPart& part) {
  // The only successful way out is a RETURN with no NEXT after it, so a finished part has its ret
  // filled. Input that ends earlier fails as a missing statement.
  while (true) {
    const Token& token = Cur();
    if (token.kind != TokIdent) {
      return Fail(token, base::Sprintf("expected a statement, found %s", QuoteText(token.text)));
    }
    // Statement words are compared with only their ASCII letters lowered.
    const Kw word = token.ascii_kw;
    if (IsWriteKeyword(word)) {
      return Fail(token, base::Sprintf("%s is not supported: this is a read-only engine",
                                       AsciiUpper(token.text)));
    }
    if (word == Kw::kMatch || word == Kw::kOptional) {
      // ParseMatch fills the new clause in place. The reference stays valid because a nested
      // subquery adds to a part of its own, not to this list.
      TRY(ParseMatch(part.clauses.emplace_back()));
    } else if (word == Kw::kFilter) {
      Advance();
      ast::With with;
      // FILTER becomes a With that carries every column on and only adds a condition.
      with.proj.star = true;
      with.where = TRY(ParseBP(0));
      part.clauses.push_back(ast::Clause{std::move(with)});
    } else if (word == Kw::kLet) {
      part.clauses.push_back(ast::Clause{TRY(ParseLet())});
    } else if (word == Kw::kFor) {
      Advance();
      ast::Unwind unwind;
      unwind.var = TRY(IdentName("a FOR variable"));
      TRY(ExpectKw(Kw::kIn));
      unwind.expr = TRY(ParseBP(0));
      part.clauses.push_back(ast::Clause{std::move(unwind)});
    } else if (word == Kw::kCall) {
      part.clauses.push_back(TRY(ParseCall()));
    } else if (word == Kw::kOrder) {
      // ORDER is not stepped over here, since ParseProjectionTail reads it itself, along with a
      // following OFFSET and LIMIT.
      ast::With with;
      with.proj.star = true;
      TRY(ParseProjectionTail(with.proj));
      part.clauses.push_back(ast::Clause{std::move(with)});
    } else if (word == Kw::kReturn) {
      Advance();
      TRY(ParseProjection(part.ret));
      if (!AcceptKw(Kw::kNext)) return base::Ok();
      // RETURN a NEXT RETURN b gives one With clause holding a, and then ret holding b: NEXT turns
      // the projection just read into a step in the middle.
      part.clauses.push_back(ast::Clause{ast::With{std::move(part.ret), nullptr}});
      // The move above leaves ret in no defined state, so it is set anew before the next RETURN
      // fills it.
      part.ret = ast::Projection();
    } else if (word == Kw::kNext) {
      Advance();  // a NEXT after no RETURN changes nothing
    } else if (word == Kw::kWith) {
      return Fail(token,
                  "WITH is not GQL: use RETURN ... NEXT (projection boundary), LET (bindings), or "
                  "FILTER (predicate)");
    } else if (word == Kw::kUnwind) {
      return Fail(token, "UNWIND is not GQL: use FOR x IN <list>");
    } else {
      return Fail(token, base::Sprintf("expected a statement (MATCH, FILTER, LET, FOR, CALL, ORDER "
                                       "BY, RETURN), found %s",
                                       QuoteText(token.text)));
    }
  }
}

base::Result<ast::With> Parser::ParseLet() {
  Advance();
  ast::With with;
  // The star keeps the columns bound so far and the items add to them. LET a = 1, b = 2 gives one
  // With with two items, not two clauses.
  with.proj.star = true;
  while (true) {
    std::string_view name = TRY(IdentName("a LET binding name"));
    TRY(Expect(TokEq, "'='"));
    ExprPtr value = TRY(ParseBP(0));
    with.proj.items.push_back(ast::ReturnItem{std::move(value), name});
    if (!Is(TokComma)) break;
    Advance();
  }
  return with;
}

base::Result<void> Parser::ParseProjection(ast::Projection& proj) {
  proj.distinct = AcceptKw(Kw::kDistinct);
  while (true) {
    // The star is a flag, so RETURN *, a and RETURN a, * give the same projection: star set and
    // items [a].
    if (Is(TokStar)) {
      Advance();
      proj.star = true;
    } else {
      ast::ReturnItem item;
      item.expr = TRY(ParseBP(0));
      // Without AS the alias stays at its default, and no name is made up for it here.
      if (AcceptKw(Kw::kAs)) item.alias = TRY(IdentName("an alias"));
      proj.items.push_back(std::move(item));
    }
    if (!Is(TokComma)) break;
    Advance();
  }
  return ParseProjectionTail(proj);
}

// Reads ORDER BY, then OFFSET or SKIP, then LIMIT, each optional but in this order. After LIMIT 5
// an OFFSET stays unread, and at the end of a query ParseQuery reports it as trailing input. The
// counts must be integer tokens, so a parameter or 1 + 1 does not work.
base::Result<void> Parser::ParseProjectionTail(ast::Projection& proj) {
  if (AcceptKw(Kw::kOrder)) {
    TRY(ExpectKw(Kw::kBy));
    while (true) {
      ast::SortItem item;
      item.expr = TRY(ParseBP(0));
      if (AcceptKw(Kw::kDesc)) {
        item.desc = true;
      } else {
        // Ascending is what desc already says when unset, so ASC is read and leaves no mark.
        AcceptKw(Kw::kAsc);
      }
      proj.order_by.push_back(std::move(item));
      if (!Is(TokComma)) break;
      Advance();
    }
  }
  if (AcceptKw(Kw::kOffset) || AcceptKw(Kw::kSkip)) proj.skip = TRY(ParseCount("OFFSET"));
  if (AcceptKw(Kw::kLimit)) proj.limit = TRY(ParseCount("LIMIT"));
  return base::Ok();
}

// Path mode: TRAIL (the default) or ACYCLIC; answers whether it is acyclic.
base::Result<bool> Parser::ParsePathMode() {
  // When no mode word follows, the cursor does not move, so this can be called wherever a mode may
  // stand. A written TRAIL and no mode give the same answer.
  if (!Is(TokIdent)) return false;
  const Kw word = Cur().ascii_kw;
  if (word == Kw::kTrail) {
    Advance();
    return false;
  }
  if (word == Kw::kAcyclic) {
    Advance();
    return true;
  }
  if (word == Kw::kWalk) {
    return Fail(Cur(),
                "the WALK path mode is not supported: traversal is TRAIL (no repeated "
                "relationship)");
  }
  if (word == Kw::kSimple) {
    return Fail(Cur(), "the SIMPLE path mode is not supported (TRAIL and ACYCLIC are)");
  }
  return false;
}

base::Result<void> Parser::ParseMatch(ast::Clause& clause) {
  bool optional = AcceptKw(Kw::kOptional);
  TRY(ExpectKw(Kw::kMatch));
  bool repeatable = false;
  // Both words are needed before either is consumed, so a path variable named repeatable, as in
  // MATCH repeatable = (a), still gets through to the test below. The same goes for DIFFERENT
  // EDGES, which only spells out the default.
  if (AtKw(Kw::kRepeatable) && IsKw(Peek(1), Kw::kElements)) {
    Advance();
    Advance();
    repeatable = true;
  } else if (AtKw(Kw::kDifferent) && IsKw(Peek(1), Kw::kEdges)) {
    Advance();
    Advance();
  }

  // MATCH p = [mode] [ANY SHORTEST | ALL SHORTEST] pattern [COST expr] [WHERE ...]
  if (Is(TokIdent) && !IsReserved(Cur()) && Peek(1).kind == TokEq) {
    std::string_view path_var = TRY(IdentName("a path variable"));
    Advance();  // '='
    bool acyclic = TRY(ParsePathMode());
    bool search = false;
    bool all = false;
    if ((AtKw(Kw::kAny) || AtKw(Kw::kAll)) && IsKw(Peek(1), Kw::kShortest)) {
      all = AtKw(Kw::kAll);
      search = true;
      Advance();
      Advance();
    } else if (AtKw(Kw::kShortest)) {
      return Fail(Cur(), "bare SHORTEST is not supported: use ANY SHORTEST or ALL SHORTEST");
    } else if (AtKw(Kw::kShortestpath) || AtKw(Kw::kAllshortestpaths) ||
               AtKw(Kw::kWeightedshortestpath)) {
      return Fail(Cur(), base::Sprintf("%s(...) is not GQL: write MATCH p = ANY SHORTEST / ALL "
                                       "SHORTEST <pattern> [COST <expr>]",
                                       Cur().text));
    }
    if (search && acyclic) {
      return Fail(Cur(),
                  "a path mode does not combine with ANY/ALL SHORTEST (the search normalizes the "
                  "mode away)");
    }
    // Parsed into a local, because whether the clause becomes a ShortestPath or a PathBind is
    // settled only below.
    ast::Pattern pattern;
    TRY(ParsePattern(pattern));
    ast::Ptr<ast::CostSpec> weight;
    // Tested without consuming it, so that the error for a plain path points at the word COST.
    if (AtKw(Kw::kCost)) {
      if (!search) {
        return Fail(Cur(),
                    "COST applies only to a path search: MATCH p = ANY SHORTEST <pattern> COST "
                    "<expr>");
      }
      Advance();
      weight = ast::MakeRecord(TRY(ParseCost()));
    }
    ExprPtr where = TRY(ParseOptionalWhere());
    if (search) {
      auto& shortest = clause.node.emplace<ast::ShortestPath>();
      shortest.path_var = std::move(path_var);
      shortest.pattern = std::move(pattern);
      shortest.optional = optional;
      shortest.all = all;
      shortest.weight = std::move(weight);
      shortest.where = std::move(where);
      return base::Ok();
    }
    auto& bind = clause.node.emplace<ast::PathBind>();
    bind.path_var = std::move(path_var);
    bind.pattern = std::move(pattern);
    bind.optional = optional;
    bind.where = std::move(where);
    bind.acyclic = acyclic;
    return base::Ok();
  }

  auto& match = clause.node.emplace<ast::Match>();
  match.optional = optional;
  match.repeatable = repeatable;
  match.acyclic = TRY(ParsePathMode());
  while (true) {
    TRY(ParsePattern(match.patterns.emplace_back()));
    if (!Is(TokComma)) break;
    Advance();
  }
  // One WHERE covers all the patterns of the list; a WHERE of a single node or relationship is
  // read inside its brackets.
  match.where = TRY(ParseOptionalWhere());
  return base::Ok();
}

// Separates a fixed cost from one to be worked out: COST 2 gives constant 2.0 and leaves kind at
// its default, while COST r.w sets kind to CostExpr and keeps the expression.
base::Result<ast::CostSpec> Parser::ParseCost() {
  ExprPtr expr = TRY(ParseBP(0));
  ast::CostSpec cost;
  if (const auto* lit = std::get_if<ast::Lit>(&expr->node)) {
    if (lit->value.kind == ast::LitInt) {
      // A double holds integers exactly up to 2^53; beyond that the cost is rounded, so
      // 9007199254740993 becomes 9007199254740992.
      cost.constant = static_cast<double>(lit->value.i);
      return cost;
    }
    if (lit->value.kind == ast::LitFloat) {
      cost.constant = lit->value.f;
      return cost;
    }
  }
  cost.kind = ast::CostExpr;
  cost.expr = std::move(expr);
  return cost;
}

// CALL (imports) { ... }, CALL { ... } or CALL proc(args) YIELD ...
base::Result<ast::Clause> Parser::ParseCall() {
  // Read before CALL is stepped over; afterwards it is the kind of the current token. CALL () {
  // ... } and CALL { ... } both reach ParseSubquery with no imports.
  TokKind next = Peek(1).kind;
  Advance();  // CALL
  if (next == TokLParen) {
    Advance();
    ast::List<std::string_view> imports;
    while (!Is(TokRParen)) {
      imports.emplace_back(TRY(IdentName("an imported variable")));
      if (!Is(TokComma)) break;
      Advance();
    }
    TRY(Expect(TokRParen, "')'"));
    return ParseSubquery(std::move(imports));
  }
  if (next == TokLBrace) return ParseSubquery({});
  return ParseProcedure();
}

base::Result<ast::Clause> Parser::ParseSubquery(ast::List<std::string_view> imports) {
  TRY(Expect(TokLBrace, "'{'"));
  Level level(*this);
  // ParsePart can come back here through a nested CALL, so each subquery counts one level to bound
  // that recursion.
  if (!level.Add()) return TooDeep();
  ast::CallSubquery call;
  TRY(ParsePart(call.query.parts.emplace_back()));
  // Only UNION joins parts here; EXCEPT or INTERSECT runs into the '}' check below.
  while (AcceptKw(Kw::kUnion)) {
    call.query.unions.push_back(AcceptKw(Kw::kAll) ? ast::UnionAll : ast::UnionDistinct);
    TRY(ParsePart(call.query.parts.emplace_back()));
  }
  TRY(Expect(TokRBrace, "'}'"));
  if (!imports.empty()) {
    // Each part gets a With of its own in front of its clauses. For CALL (x) { A UNION B } both A
    // and B start with a With holding only x, and with no star nothing else passes through it. The
    // Var nodes are made anew for each part, so no part shares them.
    for (ast::QueryPart& part : call.query.parts) {
      ast::With with;
      for (std::string_view name : imports) {
        with.proj.items.push_back(ast::ReturnItem{ast::MakeExpr(ast::Var{name}), ""});
      }
      part.clauses.insert(part.clauses.begin(), ast::Clause{std::move(with)});
    }
  }
  // Moved only now, because the loop above still reads the names.
  call.imports = std::move(imports);
  return ast::Clause{std::move(call)};
}

base::Result<ast::Clause> Parser::ParseProcedure() {
  ast::CallProc call;
  std::string proc(TRY(IdentName("a procedure name")));
  while (Is(TokDot)) {
    Advance();
    proc += '.';
    proc += TRY(IdentName("a procedure name segment"));
  }
  // The dotted name is put together in a local string, as in a.b from three tokens, so it is
  // copied into the arena for the clause to keep.
  call.proc = arena_.Keep(proc);
  TRY(Expect(TokLParen, "'('"));
  while (!Is(TokRParen)) {
    call.args.push_back(TRY(ParseBP(0)));
    if (!Is(TokComma)) break;
    Advance();
  }
  TRY(Expect(TokRParen, "')'"));
  // YIELD is required and needs at least one field. Unlike the argument list above, this one
  // cannot end with a comma, since another field is read straight after it.
  TRY(ExpectKw(Kw::kYield));
  while (true) {
    ast::YieldItem item;
    item.field = TRY(IdentName("a YIELD field"));
    if (AcceptKw(Kw::kAs)) item.alias = TRY(IdentName("an alias"));
    call.yields.push_back(std::move(item));
    if (!Is(TokComma)) break;
    Advance();
  }
  return ast::Clause{std::move(call)};
}

}  // namespace gql::parser
