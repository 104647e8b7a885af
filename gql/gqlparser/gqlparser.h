#pragma once
// The GQL parser's public face: parse a query and lower its pattern sugar.
//
//   base::Result<gql::ast::Query> query = gql::gqlparser::Parse(text);
//   uint64_t counter = 0;
//   base::Result<void> lowered = gql::gqlparser::DesugarParts(query->parts, counter);
//
// Desugaring rewrites the tree in place so that the executor matches only
// plain patterns: label expressions, inline WHERE predicates and
// non-literal inline properties of node and relationship patterns become
// conditions of the WHERE predicate that belongs to the pattern. Anonymous
// patterns that need such a condition get a generated variable whose name
// begins with "__" (hidden from star projections) and holds a backtick, which
// no identifier of a query can hold, so it never meets a name of the query.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "gql/internal/ast/ast.h"
#include "gql/internal/parser/parser.h"

namespace gql::gqlparser {

using parser::AsciiLower;  // the case folding of keyword and function names
using parser::Error;
using parser::kMaxDepth;
using parser::kMaxQueryBytes;

// Query text to syntax tree; the error carries a parser::Error.
inline base::Result<ast::Query> Parse(std::string_view text) { return parser::Parse(text); }

// The generated name for a counter value: "__ip%d`".
std::string GeneratedName(uint64_t counter);

// Lowers every part's patterns, in order. `counter` numbers the generated
// names; one counter serves a whole query, subqueries and unions included.
// The error is a plain one with the message as its text; after it the tree
// may be partly rewritten and must not be run. The new records and names
// go into the query's arena.
base::Result<void> DesugarParts(ast::Query& query, uint64_t& counter);
// The steps below make records in the current arena (ast::ArenaScope), which
// must be the tree's.
base::Result<void> DesugarSubqueryParts(ast::List<ast::QueryPart>& parts, uint64_t& counter);
base::Result<void> DesugarClause(ast::Clause& clause, uint64_t& counter);
base::Result<void> DesugarProjection(ast::Projection& proj, uint64_t& counter);
base::Result<void> DesugarExpr(const ast::ExprPtr& expr, uint64_t& counter);

// Moves the sugar of one pattern into `where`.
base::Result<void> LowerPatternProps(ast::Pattern& pattern, ast::ExprPtr& where, uint64_t& counter);
void LowerNodeProps(ast::NodePat& node, ast::ExprPtr& where, uint64_t& counter);
base::Result<void> LowerRelProps(ast::RelPat& rel, ast::ExprPtr& where, uint64_t& counter);

}  // namespace gql::gqlparser
