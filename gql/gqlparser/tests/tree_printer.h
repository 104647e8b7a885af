#pragma once
// Test-only: a syntax tree as a compact S-expression, so that tables of
// queries can state the whole tree they expect.
//
//   Print(query)  // "(part (match (n:Machine)) (return (item n)))"
#include <string>

#include "gql/internal/ast/ast.h"

namespace gql::testing {

std::string Print(const ast::Query& query);
std::string Print(const ast::ExprPtr& expr);
std::string Print(const ast::Pattern& pattern);
std::string Print(const ast::LabelExprPtr& labels);

}  // namespace gql::testing
