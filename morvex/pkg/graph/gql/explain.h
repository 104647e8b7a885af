#pragma once
// The plan text of EXPLAIN and PROFILE: one line per part and clause.
#include <string>

#include "gql/internal/ast/ast.h"

namespace morvex::graph::gql {

std::string ExplainQuery(const ::gql::ast::Query& query);

}  // namespace morvex::graph::gql
