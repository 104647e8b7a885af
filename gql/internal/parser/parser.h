#pragma once
// The GQL parser: query text in, syntax tree out.
//
//   base::Result<gql::ast::Query> query = gql::parser::Parse("MATCH (n) RETURN n");
//   if (!query.ok()) {
//     const gql::parser::Error* e = base::As<gql::parser::Error>(query.error());
//     // e->pos, e->msg; query.error().Message() is "at offset %d: %s"
//   }
//
// Recursive descent over the lexer's tokens, with a Pratt parser for
// expressions. Read-only GQL only: write statements and the habits of other
// query languages are refused with messages naming the GQL form. Parsing
// stops at the first problem; no partial tree is returned.
#include <cstddef>
#include <string_view>

#include "base/errors/result.h"
#include "gql/internal/ast/ast.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {

// Nesting deeper than this (parentheses, operands, operator chains,
// suffixes, subqueries, label expressions) fails with "nesting deeper than
// %d": it bounds the parser's recursion and the height of every tree later
// walked by recursion.
inline constexpr int kMaxDepth = 256;

base::Result<ast::Query> Parse(std::string_view text);

}  // namespace gql::parser
