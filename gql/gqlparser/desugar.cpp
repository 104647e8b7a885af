/*
 * Rewrites a parsed query in place so that label expressions, inline WHERE predicates and the
 * entries of prop_exprs leave the patterns and become conditions of the enclosing WHERE.
 * DesugarParts sets the arena and walks parts, clauses and projections; patterns go to
 * LowerPatternProps, and expressions to DesugarExpr, which finds the patterns inside them. One
 * counter is passed by reference through the whole walk, so generated names stay distinct, in
 * subqueries too. The first error ends the walk and leaves the tree partly rewritten.
 */
#include "base/format/format.h"
#include "gql/gqlparser/gqlparser.h"

namespace gql::gqlparser {
namespace desugar_detail {  // this file's helpers; a unity batch keeps them apart

// Adds a condition to a WHERE slot: the chain leans left, in the order the
// conditions were added, after the predicate written in the query.
void AddCondition(ast::ExprPtr& where, ast::ExprPtr condition) {
  // Without a WHERE the first condition becomes the whole predicate. With w present, adding a and
  // then b gives (w AND a) AND b.
  if (!where) {
    where = std::move(condition);
    return;
  }
  where = ast::MakeExpr(ast::Binary{ast::OpAnd, std::move(where), std::move(condition)});
}

// A generated name is kept in the arena of the tree being rewritten.
template <typename PatternElement>
std::string_view EnsureVar(PatternElement& element, uint64_t& counter) {
  // The counter moves only when a name is made, and a second call for the same element returns the
  // name it already has. GeneratedName returns a temporary string, so the view must refer to the
  // arena's text.
  if (element.var.empty()) element.var = ast::current_arena->Keep(GeneratedName(counter++));
  return element.var;
}

// For var n, entries a: x and b: y add n.a = x and then n.b = y. The list is emptied afterwards so
// that the conditions exist only in the WHERE.
void AddPropConditions(std::string_view var, ast::List<ast::PropExprEntry>& entries,
                       ast::ExprPtr& where) {
  for (ast::PropExprEntry& entry : entries) {
    ast::ExprPtr prop = ast::MakeExpr(ast::Prop{var, entry.key});
    AddCondition(where, ast::MakeExpr(ast::Binary{ast::OpEq, std::move(prop), entry.val}));
  }
  entries.clear();
}

}  // namespace desugar_detail

// Counter 0 gives __ip0`, with the backtick as part of the name.
std::string GeneratedName(uint64_t counter) { return base::Sprintf("__ip%d`", counter); }

base::Result<void> DesugarParts(ast::Query& query, uint64_t& counter) {
  // EnsureVar keeps names in the current arena, so this scope must be open during the whole walk.
  // DesugarSubqueryParts opens none itself, and nested subqueries share this one.
  ast::ArenaScope scope(query.arena.get());
  return DesugarSubqueryParts(query.parts, counter);
}

base::Result<void> DesugarSubqueryParts(ast::List<ast::QueryPart>& parts, uint64_t& counter) {
  for (ast::QueryPart& part : parts) {
    for (ast::Clause& clause : part.clauses) TRY(DesugarClause(clause, counter));
    TRY(DesugarProjection(part.ret, counter));
  }
  return base::Ok();
}

base::Result<void> DesugarClause(ast::Clause& clause, uint64_t& counter) {
  return std::visit(
      [&](auto& c) -> base::Result<void> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ast::Match>) {
          for (ast::Pattern& pattern : c.patterns)
            TRY(LowerPatternProps(pattern, c.where, counter));
          // Runs after the patterns are lowered, because a predicate just moved into c.where may
          // itself hold an EXISTS or another subquery with a pattern. The path clauses keep the
          // same order.
          return DesugarExpr(c.where, counter);
        } else if constexpr (std::is_same_v<T, ast::PathBind>) {
          TRY(LowerPatternProps(c.pattern, c.where, counter));
          return DesugarExpr(c.where, counter);
        } else if constexpr (std::is_same_v<T, ast::ShortestPath>) {
          TRY(LowerPatternProps(c.pattern, c.where, counter));
          // The weight holds an expression to walk only when its kind is CostExpr.
          if (c.weight && c.weight->kind == ast::CostExpr)
            TRY(DesugarExpr(c.weight->expr, counter));
          return DesugarExpr(c.where, counter);
        } else if constexpr (std::is_same_v<T, ast::With>) {
          TRY(DesugarProjection(c.proj, counter));
          return DesugarExpr(c.where, counter);
        } else if constexpr (std::is_same_v<T, ast::Unwind>) {
          return DesugarExpr(c.expr, counter);
        } else if constexpr (std::is_same_v<T, ast::CallProc>) {
          for (const ast::ExprPtr& arg : c.args) TRY(DesugarExpr(arg, counter));
          return base::Ok();
        } else {
          // A new clause type without a branch above stops the build here instead of being skipped
          // silently.
          static_assert(std::is_same_v<T, ast::CallSubquery>);
          return DesugarSubqueryParts(c.query.parts, counter);
        }
      },
      clause.node);
}

base::Result<void> DesugarProjection(ast::Projection& proj, uint64_t& counter) {
  for (const ast::ReturnItem& item : proj.items) TRY(DesugarExpr(item.expr, counter));
  for (const ast::SortItem& item : proj.order_by) TRY(DesugarExpr(item.expr, counter));
  return base::Ok();
}

// Subqueries are lowered from the outside in: the visitor lowers one, then
// the walk goes on into its pattern and its extended WHERE.
base::Result<void> DesugarExpr(const ast::ExprPtr& expr, uint64_t& counter) {
  base::Error failed;
  ast::Walk(expr, [&](const ast::ExprPtr& e) {
    // The visitor can only return whether to go deeper, so the error is kept outside it, and later
    // visits return at once.
    if (failed) return false;
    base::Result<void> lowered = std::visit(
        [&](auto& record) -> base::Result<void> {
          using T = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<T, ast::Exists> || std::is_same_v<T, ast::CountSub> ||
                        std::is_same_v<T, ast::PatternComp>) {
            // A record without a pattern has nothing to lower at this level.
            if (record.pattern) return LowerPatternProps(*record.pattern, record.where, counter);
          }
          return base::Ok();
        },
        e->node);
    if (!lowered.ok()) {
      failed = lowered.error();
      return false;
    }
    return true;
  });
  if (failed) return failed;
  return base::Ok();
}

base::Result<void> LowerPatternProps(ast::Pattern& pattern, ast::ExprPtr& where,
                                     uint64_t& counter) {
  // Goes left to right, so conditions are added in the order of the pattern: start node, then each
  // relationship followed by its node.
  LowerNodeProps(pattern.start, where, counter);
  for (ast::PatternHop& hop : pattern.hops) {
    TRY(LowerRelProps(hop.rel, where, counter));
    LowerNodeProps(hop.node, where, counter);
  }
  return base::Ok();
}

void LowerNodeProps(ast::NodePat& node, ast::ExprPtr& where, uint64_t& counter) {
  using namespace desugar_detail;
  // An unnamed node gets a generated name here, and the property conditions below reuse it.
  if (node.label_expr) {
    std::string_view var = EnsureVar(node, counter);
    AddCondition(where, ast::MakeExpr(ast::HasLabelExpr{var, std::move(node.label_expr)}));
    node.label_expr = nullptr;
  }
  // An inline WHERE is already a complete expression, so it needs no variable. The slot is then
  // cleared, which leaves the condition in one place only.
  if (node.where) {
    AddCondition(where, std::move(node.where));
    node.where = nullptr;
  }
  if (!node.prop_exprs.empty()) {
    std::string_view var = EnsureVar(node, counter);
    AddPropConditions(var, node.prop_exprs, where);
  }
}

base::Result<void> LowerRelProps(ast::RelPat& rel, ast::ExprPtr& where, uint64_t& counter) {
  using namespace desugar_detail;
  if (rel.where) {
    // A relationship with a length is refused only if it has something to lower; without an inline
    // predicate or prop_exprs it passes unchanged.
    if (rel.length) {
      return base::Error::New(
          "an inline predicate on a variable-length relationship is not supported (Tier 1)");
    }
    AddCondition(where, std::move(rel.where));
    rel.where = nullptr;
  }
  if (!rel.prop_exprs.empty()) {
    if (rel.length) {
      return base::Error::New(
          "a non-literal inline property on a variable-length relationship is not supported "
          "(Tier 1)");
    }
    std::string_view var = EnsureVar(rel, counter);
    AddPropConditions(var, rel.prop_exprs, where);
  }
  return base::Ok();
}

}  // namespace gql::gqlparser
