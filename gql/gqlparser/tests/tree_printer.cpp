/*
 * Turns a parsed query into one line of text by walking the tree recursively and joining strings.
 * The public Print overloads at the end are both the entry points and the way back in: the helpers
 * in tree_printer_detail call them for child expressions, patterns and labels, which works because
 * the header declares them first. Optional parts bring their own leading space and yield an empty
 * string when absent, so callers append them without testing. No state is kept between calls.
 * Tests compare the exact text, so changing a space or a marker here changes what they must
 * expect.
 */
#include "gql/gqlparser/tests/tree_printer.h"

#include "base/format/format.h"
#include "base/text/quote.h"

namespace gql::testing {
namespace tree_printer_detail {

using namespace gql::ast;

// Each kind gets its own spelling so that values of different types cannot look alike in a test:
// integer 1 prints as 1, a float carries the f: prefix, and the string 1 comes out quoted. A
// parameter prints its name, held in lit.s, after a dollar sign.
std::string PrintLiteral(const Literal& lit) {
  switch (lit.kind) {
    case LitInt:
      return std::to_string(lit.i);
    case LitFloat:
      return "f:" + base::FormatFloat(lit.f);
    case LitString:
      return base::Quote(lit.s);
    case LitBool:
      return lit.b ? "true" : "false";
    case LitNull:
      return "null";
    case LitParam:
      return "$" + std::string(lit.s);
  }
  // Reached only if kind holds a value outside the cases above.
  return "?";
}

std::string_view BinOpName(BinOp op) {
  // Indexed by the numeric value of BinOp, so the order here must follow the enum: value 0 prints
  // or, value 2 prints =. An operator inserted in the middle of the enum needs its name at the
  // same position.
  static constexpr std::string_view kNames[] = {
      "or", "and", "=", "<>",          "<",         "<=",       ">",   ">=", "+",
      "-",  "*",   "/", "starts-with", "ends-with", "contains", "xor", "||"};
  return op < std::size(kNames) ? kNames[op] : "?";
}

// Declared early because the two recurse into each other: PrintClause prints the query inside a
// subquery call, and PrintQuery prints clauses.
std::string PrintQuery(const Query& query);

// Works on any container with size() and indexing whose elements append to a string. The separator
// goes before each element but the first, so an empty container gives an empty string.
template <typename Words>
std::string Join(const Words& words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  return out;
}

std::string Count(const char* name, const ast::Count& count) {
  return count ? base::Sprintf(" (%s %d)", name, *count) : std::string();
}

// Literal values and expression values live in separate lists and stay apart in the output, each
// in its own braces and with its own mark after the key. A literal a of 1 and an expression b
// reading n.x print as {a: 1} {b= n.x}, so a test can tell which list the parser filled.
std::string Props(const List<PropEntry>& props, const List<PropExprEntry>& exprs) {
  std::string out;
  if (!props.empty()) {
    std::vector<std::string> entries;
    for (const PropEntry& p : props)
      entries.push_back(std::string(p.key) + ": " + PrintLiteral(p.val));
    out += " {" + Join(entries, ", ") + "}";
  }
  if (!exprs.empty()) {
    std::vector<std::string> entries;
    for (const PropExprEntry& p : exprs)
      entries.push_back(std::string(p.key) + "= " + Print(p.val));
    out += " {" + Join(entries, ", ") + "}";
  }
  return out;
}

// Plain labels each get a colon, and a label expression gets one more, followed by its prefix
// form. A node with nothing set prints as ().
std::string Node(const NodePat& node) {
  std::string out = "(" + std::string(node.var);
  for (std::string_view label : node.labels) out += ":" + std::string(label);
  if (node.label_expr) out += ":" + Print(node.label_expr);
  out += Props(node.props, node.prop_exprs);
  if (node.where) out += " WHERE " + Print(node.where);
  return out + ")";
}

std::string Rel(const RelPat& rel) {
  std::string inner = std::string(rel.var);
  if (!rel.types.empty()) inner += ":" + Join(rel.types, "|");
  inner += Props(rel.props, rel.prop_exprs);
  if (rel.where) inner += " WHERE " + Print(rel.where);
  // The two ends of the arrow are chosen separately: DirIn changes only the left end and DirOut
  // only the right. Any other direction leaves both plain, as in -[r:A|B]-.
  std::string out = rel.dir == DirIn ? "<-[" : "-[";
  out += inner;
  out += rel.dir == DirOut ? "]->" : "]-";
  // A missing bound leaves its side of the comma empty: a minimum of 2 with no maximum prints
  // {2,}, and a length with neither prints {,}. A relationship with no length gets no braces, so
  // the cases stay distinct.
  if (rel.length) {
    out += "{";
    if (rel.length->min) out += std::to_string(*rel.length->min);
    out += ",";
    if (rel.length->max) out += std::to_string(*rel.length->max);
    out += "}";
  }
  return out;
}

std::string Where(const ExprPtr& where) { return where ? " (where " + Print(where) + ")" : ""; }

// Shared by WITH and RETURN, which differ only in head. Parts come out in a fixed order whatever
// the query text looked like: distinct, star, items, sort keys, skip, limit. Only a descending
// sort key is marked.
std::string PrintProjection(std::string_view head, const Projection& proj) {
  std::string out = "(" + std::string(head);
  if (proj.distinct) out += " distinct";
  if (proj.star) out += " *";
  for (const ReturnItem& item : proj.items) {
    out += " (item " + Print(item.expr);
    if (!item.alias.empty()) out += " AS " + std::string(item.alias);
    out += ")";
  }
  for (const SortItem& item : proj.order_by) {
    out += " (order " + Print(item.expr) + (item.desc ? " desc)" : ")");
  }
  out += Count("skip", proj.skip) + Count("limit", proj.limit);
  return out + ")";
}

// The lambda is compiled for every alternative of the variant, and the last branch takes whatever
// the tests before it did not match. A new clause type therefore needs its own branch, or it must
// have the members that the shortest-path branch reads.
std::string PrintClause(const Clause& clause) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Match>) {
          std::string out = "(match";
          if (c.optional) out += " optional";
          if (c.acyclic) out += " acyclic";
          if (c.repeatable) out += " repeatable";
          for (const Pattern& p : c.patterns) out += " " + Print(p);
          // The condition follows the closing parenthesis of the match, as it does for WITH below,
          // giving (match (n)) (where ...). The path and shortest branches put it inside their own
          // parentheses instead.
          return out + ")" + Where(c.where);
        } else if constexpr (std::is_same_v<T, With>) {
          return PrintProjection("with", c.proj) + Where(c.where);
        } else if constexpr (std::is_same_v<T, Unwind>) {
          return "(for " + std::string(c.var) + " " + Print(c.expr) + ")";
        } else if constexpr (std::is_same_v<T, CallProc>) {
          std::string out = "(call " + std::string(c.proc);
          for (const ExprPtr& arg : c.args) out += " " + Print(arg);
          for (const YieldItem& y : c.yields) {
            out += " (yield " + std::string(y.field) +
                   (y.alias.empty() ? "" : " AS " + std::string(y.alias)) + ")";
          }
          return out + ")";
        } else if constexpr (std::is_same_v<T, CallSubquery>) {
          std::string out = "(call-subquery";
          if (!c.imports.empty()) out += " (imports " + Join(c.imports, " ") + ")";
          return out + " " + PrintQuery(c.query) + ")";
        } else if constexpr (std::is_same_v<T, PathBind>) {
          std::string out = "(path " + std::string(c.path_var);
          if (c.optional) out += " optional";
          if (c.acyclic) out += " acyclic";
          return out + " " + Print(c.pattern) + Where(c.where) + ")";
        } else {
          std::string out = "(shortest " + std::string(c.path_var) + (c.all ? " all" : " any");
          if (c.optional) out += " optional";
          out += " " + Print(c.pattern);
          // A constant cost is read from constant and printed as a float; any other kind is read
          // from expr. Without a weight, no cost is printed.
          if (c.weight) {
            out += c.weight->kind == CostConst
                       ? " (cost f:" + base::FormatFloat(c.weight->constant) + ")"
                       : " (cost " + Print(c.weight->expr) + ")";
          }
          return out + Where(c.where) + ")";
        }
      },
      clause.node);
}

std::string PrintQuery(const Query& query) {
  std::string out;
  if (query.mode == ModeExplain) out += "explain ";
  if (query.mode == ModeProfile) out += "profile ";
  static constexpr std::string_view kUnions[] = {"union", "union-all", "except", "intersect"};
  for (size_t i = 0; i < query.parts.size(); ++i) {
    if (i > 0) {
      // Entry i - 1 of unions joins part i - 1 to part i. If the list is too short, the join reads
      // as UnionDistinct: with three parts and one entry, the second join uses that default.
      UnionKind kind = i - 1 < query.unions.size() ? query.unions[i - 1] : UnionDistinct;
      out += " " + std::string(kind < 4 ? kUnions[kind] : "?") + " ";
    }
    out += "(part";
    for (const Clause& clause : query.parts[i].clauses) out += " " + PrintClause(clause);
    // The return projection is printed for each part, even an empty one, which gives (return).
    out += " " + PrintProjection("return", query.parts[i].ret) + ")";
  }
  return out;
}

// Children go through Print rather than straight back here, since Print accepts a null pointer and
// this function needs a real record. A missing required child thus shows up as <absent> in the
// text.
std::string PrintExpr(const Expr& expr) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Var>) {
          return std::string(e.name);
        } else if constexpr (std::is_same_v<T, Lit>) {
          return PrintLiteral(e.value);
        } else if constexpr (std::is_same_v<T, Prop>) {
          return std::string(e.var) + "." + std::string(e.key);
        } else if constexpr (std::is_same_v<T, PropOf>) {
          return "(. " + Print(e.base) + " " + std::string(e.key) + ")";
        } else if constexpr (std::is_same_v<T, Index>) {
          return "(index " + Print(e.base) + " " + Print(e.idx) + ")";
        } else if constexpr (std::is_same_v<T, Slice>) {
          // An open bound prints as an underscore to hold its position: a slice of xs with no
          // start and an end of 3 prints (slice xs _ 3).
          return "(slice " + Print(e.base) + " " + (e.from ? Print(e.from) : "_") + " " +
                 (e.to ? Print(e.to) : "_") + ")";
        } else if constexpr (std::is_same_v<T, Unary>) {
          return std::string(e.op == OpNot ? "(not " : "(neg ") + Print(e.expr) + ")";
        } else if constexpr (std::is_same_v<T, Binary>) {
          return "(" + std::string(BinOpName(e.op)) + " " + Print(e.lhs) + " " + Print(e.rhs) + ")";
        } else if constexpr (std::is_same_v<T, In>) {
          return "(in " + Print(e.expr) + " " + Print(e.list) + ")";
        } else if constexpr (std::is_same_v<T, IsNull>) {
          return std::string(e.negated ? "(is-not-null " : "(is-null ") + Print(e.expr) + ")";
        } else if constexpr (std::is_same_v<T, IsTruth>) {
          // Two flags give four heads: negated with want false prints (is-not-false, and neither
          // negated nor want false prints (is-true.
          return std::string(e.negated ? "(is-not-" : "(is-") + (e.want ? "true " : "false ") +
                 Print(e.expr) + ")";
        } else if constexpr (std::is_same_v<T, IsTyped>) {
          return std::string(e.negated ? "(is-not-typed " : "(is-typed ") + Print(e.expr) + " " +
                 std::string(e.kind) + ")";
        } else if constexpr (std::is_same_v<T, HasLabelExpr>) {
          return "(label " + std::string(e.var) + " " + Print(e.expr) + ")";
        } else if constexpr (std::is_same_v<T, Func>) {
          std::string out = "(call " + std::string(e.name);
          if (e.distinct) out += " distinct";
          if (e.star) out += " *";
          for (const ExprPtr& arg : e.args) out += " " + Print(arg);
          return out + ")";
        } else if constexpr (std::is_same_v<T, Case>) {
          std::string out = "(case";
          // The operand has no label of its own; it is recognised by standing before the first
          // when.
          if (e.operand) out += " " + Print(e.operand);
          for (const CaseWhen& w : e.whens) {
            out += " (when " + Print(w.cond) + " " + Print(w.result) + ")";
          }
          if (e.else_expr) out += " (else " + Print(e.else_expr) + ")";
          return out + ")";
        } else if constexpr (std::is_same_v<T, ListExpr>) {
          std::string out = "(list";
          for (const ExprPtr& elem : e.elems) out += " " + Print(elem);
          return out + ")";
        } else if constexpr (std::is_same_v<T, ListComp>) {
          std::string out = "(comp " + std::string(e.var) + " " + Print(e.list);
          // Filter and map are labelled because either can be missing, and a bare expression would
          // not show which one it was.
          if (e.filter) out += " (where " + Print(e.filter) + ")";
          if (e.map) out += " (map " + Print(e.map) + ")";
          return out + ")";
        } else if constexpr (std::is_same_v<T, ListPred>) {
          static constexpr std::string_view kQuants[] = {"all", "any", "none", "single"};
          // The remainder keeps the index inside the four names, so a value past the end wraps
          // round instead of printing a question mark.
          return "(" + std::string(kQuants[e.quant % 4]) + " " + std::string(e.var) + " " +
                 Print(e.list) + " " + Print(e.pred) + ")";
        } else if constexpr (std::is_same_v<T, MapLit>) {
          std::string out = "(map";
          for (const MapField& f : e.fields)
            out += " (" + std::string(f.key) + " " + Print(f.val) + ")";
          return out + ")";
        } else if constexpr (std::is_same_v<T, Exists>) {
          // The pattern is dereferenced without a test, so it must be set; only the condition may
          // be null.
          return "(exists " + Print(*e.pattern) + Where(e.where) + ")";
        } else if constexpr (std::is_same_v<T, CountSub>) {
          return "(count " + Print(*e.pattern) + Where(e.where) + ")";
        } else {
          // Takes the remaining alternative, a pattern with a projection. The projection comes
          // last, after the optional condition.
          return "(collect " + Print(*e.pattern) + Where(e.where) + " " + Print(e.proj) + ")";
        }
      },
      expr.node);
}

}  // namespace tree_printer_detail

std::string Print(const ast::Query& query) { return tree_printer_detail::PrintQuery(query); }

std::string Print(const ast::ExprPtr& expr) {
  return expr ? tree_printer_detail::PrintExpr(*expr) : "<absent>";
}

// Hops are appended without spaces, so the result reads like query syntax: (a)-[r:KNOWS]->(b). A
// pattern with no hops is just its start node.
std::string Print(const ast::Pattern& pattern) {
  std::string out = tree_printer_detail::Node(pattern.start);
  for (const ast::PatternHop& hop : pattern.hops) {
    out += tree_printer_detail::Rel(hop.rel) + tree_printer_detail::Node(hop.node);
  }
  return out;
}

// Prefix form with parentheses makes the grouping explicit: A and (B or not C) prints (& A (| B (!
// C))). Negation uses only the left child.
std::string Print(const ast::LabelExprPtr& labels) {
  if (!labels) return "<absent>";
  switch (labels->kind) {
    case ast::LabelName:
      return std::string(labels->name);
    case ast::LabelAnd:
      return "(& " + Print(labels->l) + " " + Print(labels->r) + ")";
    case ast::LabelOr:
      return "(| " + Print(labels->l) + " " + Print(labels->r) + ")";
    case ast::LabelNot:
      return "(! " + Print(labels->l) + ")";
    case ast::LabelAny:
      return "%";
  }
  return "?";
}

}  // namespace gql::testing
