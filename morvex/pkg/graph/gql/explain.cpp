#include "morvex/pkg/graph/gql/explain.h"

#include "base/format/format.h"

namespace morvex::graph::gql {

// The header, then for each part its number, a line per WITH and MATCH
// clause (others print none) and its RETURN. Predicates show as " WHERE
// <expr>", these very characters.
std::string ExplainQuery(const ::gql::ast::Query& query) {
  namespace ast = ::gql::ast;
  std::string plan = "native netgraph executor (in-memory, no planner)\n";
  for (size_t p = 0; p < query.parts.size(); ++p) {
    const ast::QueryPart& part = query.parts[p];
    plan += base::Sprintf("part %d:\n", p + 1);
    for (const ast::Clause& clause : part.clauses) {
      if (const auto* with = std::get_if<ast::With>(&clause.node)) {
        plan += base::Sprintf("  WITH %d item(s)\n", with->proj.items.size());
      } else if (const auto* match = std::get_if<ast::Match>(&clause.node)) {
        plan += base::Sprintf("  %sMATCH %d pattern(s)%s\n", match->optional ? "OPTIONAL " : "",
                              match->patterns.size(), match->where ? " WHERE <expr>" : "");
      }
    }
    plan += base::Sprintf("  RETURN %d item(s)\n", part.ret.items.size());
  }
  return plan;
}

}  // namespace morvex::graph::gql
