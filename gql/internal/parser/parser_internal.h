#pragma once
// The parser's cursor and the parsing steps, shared by the files of this
// package (statements, expressions, patterns, primaries). Not for other
// packages.
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "gql/internal/ast/ast.h"
#include "gql/internal/parser/parser.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {

class Parser {
 public:
  // The tokens are LexClassified's of `text`, which lies in `arena` as the
  // tree will; they stay where they are while the parser lives.
  Parser(const Tokens& tokens, std::string_view text, ast::Arena& arena)
      : cur_(tokens.list.data()),
        last_(tokens.list.data() + tokens.list.size() - 1),
        text_(text),
        arena_(arena) {}

  // Statements (statement.cpp).
  // Fills in a new query.
  base::Result<void> ParseQuery(ast::Query& query);

  // Expressions (expression.cpp).
  base::Result<ast::ExprPtr> ParseBP(int min_power);

 private:
  struct Infix {
    ast::BinOp op = ast::OpOr;
    int power = 0;
    int width = 0;  // tokens: 1 or 2; 0 when there is no operator
    bool is_in = false;
    bool is_mod = false;
  };

  // Cursor (statement.cpp).
  const Token& Cur() const { return *cur_; }
  // The token `ahead` places on; the final TokEOF past the end.
  const Token& Peek(size_t ahead) const {
    return ahead <= static_cast<size_t>(last_ - cur_) ? cur_[ahead] : *last_;
  }
  void Advance() {
    if (cur_ != last_) ++cur_;
  }
  bool Is(TokKind kind) const { return Cur().kind == kind; }
  bool AtKw(Kw keyword) const { return IsKw(Cur(), keyword); }
  static bool IsKw(const Token& token, Kw keyword) {
    return token.kind == TokIdent && token.kw == keyword;
  }
  static bool IsReserved(const Token& token) {
    return token.kind == TokIdent && IsReservedWord(token.ascii_kw);
  }
  bool AcceptKw(Kw keyword) {
    if (!AtKw(keyword)) return false;
    Advance();
    return true;
  }
  base::Result<void> ExpectKw(Kw keyword);
  // The token, which stays where it is while the parser lives.
  base::Result<const Token*> Expect(TokKind kind, std::string_view description) {
    if (!Is(kind)) return FailExpected(description);
    const Token* token = &Cur();
    Advance();
    return token;
  }
  // The identifier's text, as Name gives it.
  base::Result<std::string_view> IdentName(std::string_view description) {
    const Token& token = Cur();
    if (token.kind != TokIdent || IsReservedWord(token.ascii_kw)) return NotAName(description);
    std::string_view name = Name(token.text);
    Advance();
    return name;
  }
  // IdentName's error at a token that is no name.
  base::Error NotAName(std::string_view description) const;
  // A token's text as the tree keeps it: a view of the query text, or a
  // copy in the arena of a text the lexer made.
  std::string_view Name(std::string_view token_text) {
    return InText(token_text) ? token_text : arena_.Keep(token_text);
  }
  bool InText(std::string_view token_text) const {
    std::less<const char*> before;
    return !before(token_text.data(), text_.data()) &&
           !before(text_.data() + text_.size(), token_text.data() + token_text.size());
  }
  base::Result<uint64_t> ParseCount(std::string_view label);
  base::Result<ast::ExprPtr> ParseOptionalWhere();
  // A literal token as a Lit record.
  base::Result<ast::ExprPtr> ParseLiteralTok();
  base::Error Fail(const Token& at, std::string message) const;
  base::Error FailExpected(std::string_view description) const;

  // Depth: a Level counts the levels its step adds (Add answers false past
  // kMaxDepth, when the step fails with TooDeep) and gives them back when
  // it goes.
  base::Error TooDeep();
  struct Level {
    explicit Level(Parser& parser) : parser(parser) {}
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level() { parser.depth_ -= levels; }
    bool Add() {
      if (parser.depth_ >= kMaxDepth) return false;
      ++parser.depth_;
      ++levels;
      return true;
    }
    Parser& parser;
    int levels = 0;
  };

  // Statements (statement.cpp). The steps that take a record fill it in;
  // after a failure it is left partly filled, and the whole parse fails.
  base::Result<void> ParsePart(ast::QueryPart& part);
  base::Result<void> ParseMatch(ast::Clause& clause);
  base::Result<bool> ParsePathMode();
  base::Result<ast::CostSpec> ParseCost();
  base::Result<ast::Clause> ParseCall();
  base::Result<ast::Clause> ParseSubquery(ast::List<std::string_view> imports);
  base::Result<ast::Clause> ParseProcedure();
  base::Result<void> ParseProjection(ast::Projection& proj);
  base::Result<void> ParseProjectionTail(ast::Projection& proj);
  base::Result<ast::With> ParseLet();

  // Expressions (expression.cpp).
  Infix PeekInfix() const;
  base::Result<ast::ExprPtr> ParsePostfix(ast::ExprPtr expr);
  base::Result<ast::ExprPtr> ParseIs(ast::ExprPtr expr);
  base::Result<ast::ExprPtr> ParseIndexOrSlice(ast::ExprPtr base);
  base::Result<ast::ExprPtr> FinishSlice(ast::ExprPtr base, ast::ExprPtr from);
  std::string AcceptNormFormKw();

  // Patterns (pattern.cpp).
  base::Result<void> ParsePattern(ast::Pattern& pattern);
  base::Result<void> ParseNodePat(ast::NodePat& node);
  base::Result<void> ParseRelPat(ast::RelPat& rel);
  base::Result<void> ParseRelDetail(ast::RelPat& rel);
  base::Result<void> ParseQuantifier(ast::RelPat& rel);
  base::Result<void> ParsePropMap(ast::List<ast::PropEntry>& props,
                                  ast::List<ast::PropExprEntry>& prop_exprs);
  base::Result<ast::LabelExprPtr> ParseLabelOr();
  base::Result<ast::LabelExprPtr> ParseLabelAnd();
  base::Result<ast::LabelExprPtr> ParseLabelNot();

  // Primaries (primary.cpp).
  base::Result<ast::ExprPtr> ParsePrimary();
  base::Result<ast::ExprPtr> ParseIdentPrimary();
  // A word that is no keyword form: a function call or a variable.
  base::Result<ast::ExprPtr> FinishIdentPrimary();
  base::Result<ast::ExprPtr> ParseListLit();
  base::Result<ast::ExprPtr> ParseListComp();
  base::Result<ast::ExprPtr> ParseMapLit();
  base::Result<ast::ExprPtr> ParseCase();
  base::Result<ast::ExprPtr> ParseCast();
  base::Result<ast::ExprPtr> ParseListPred(Kw word);
  base::Result<ast::ExprPtr> ParseFuncCall();
  struct Braced {
    ast::PatternPtr pattern;
    ast::ExprPtr where;
    ast::ExprPtr proj;
  };
  base::Result<Braced> ParseBracedMatch(std::string_view word);
  base::Result<Braced> ParseBracedCollect();

  const Token* cur_;   // only moves forward
  const Token* last_;  // the final TokEOF
  std::string_view text_;
  ast::Arena& arena_;
  int depth_ = 0;
  // Set by a failed Enter, so that no step rewrites that error into another.
  bool too_deep_ = false;
};

// Whether a flattened label expression is a plain conjunction of names;
// appends them in order (pattern.cpp).
bool FlattenConjunction(const ast::LabelExpr& expr, ast::List<std::string_view>& names);

}  // namespace gql::parser
