// The query and part drivers, MATCH and OPTIONAL MATCH, WITH, and the
// nested-loop matching of node and relationship patterns.
#include <algorithm>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"

namespace morvex::graph::gql {
namespace match_detail {  // this file's helpers; a unity batch keeps them apart

// Runs a parsed query over the in-memory store by nested loops. Query runs each part and joins the
// results of a UNION; RunPart passes a list of rows from clause to clause, and each MATCH extends
// those rows pattern by pattern, first the start node, then hop by hop. Rows are shared and are
// extended by copying, since several candidates may grow from the same one. WHERE and an optional
// grouping go to the last step of the last pattern, where a reused scratch row lets them see a
// candidate before a real row is made. Work, row and size limits are checked along the way and end
// the query with an error.
Value LiteralValue(const ast::Literal& lit) {
  switch (lit.kind) {
    case ast::LitInt:
      return Value::Int(lit.i);
    case ast::LitFloat:
      return Value::Float(lit.f);
    case ast::LitString:
      return Value::Str(std::string(lit.s));
    case ast::LitBool:
      return Value::Bool(lit.b);
    default:
      return Value::Null();
  }
}

// A missing property matches only a null literal, so {k: null} finds nodes without k. Values that
// cannot be compared do not match and raise no error.
template <typename Props>
bool PropMatches(const Props& props, const ast::PropEntry& entry) {
  Value want = LiteralValue(entry.val);
  const Value* have = props.Find(entry.key);
  if (have == nullptr) return want.IsNull();
  Comparison c = Compare(*have, want);
  return c.comparable && c.order == 0;
}

base::Error NotANode(std::string_view var) {
  return base::Errorf("variable %s is not a node", base::Quote(var));
}

// The visible variables of patterns, each once, in first-seen order.
std::vector<std::string_view> PatternVars(const ast::List<ast::Pattern>& patterns) {
  std::vector<std::string_view> vars;
  auto add = [&](std::string_view name) {
    if (name.empty() || IsHidden(name)) return;
    if (std::find(vars.begin(), vars.end(), name) == vars.end()) vars.push_back(name);
  };
  for (const ast::Pattern& pattern : patterns) {
    add(pattern.start.var);
    for (const ast::PatternHop& hop : pattern.hops) {
      add(hop.rel.var);
      add(hop.node.var);
    }
  }
  return vars;
}

// Stands for "no predicate" where a reference to an expression is required; Passes lets every row
// through on it.
const ast::ExprPtr kNoWhere;

}  // namespace match_detail

// One allocation for the row and its control block, and exactly the room
// the copied lists need.
RowPtr Executor::Extended(const Row& row, Binding binding) {
  std::shared_ptr<Row> extended = NewRow();
  extended->vals.reserve(row.vals.size() + 1);
  extended->vals.insert(extended->vals.end(), row.vals.begin(), row.vals.end());
  extended->vals.push_back(std::move(binding));
  // A node binding uses up no relationship, so the list is carried over unchanged.
  extended->used = row.used;
  return extended;
}

// A null `rel` or `node` means that the variable is unnamed or already bound, and no binding is
// added for it. `used` is recorded in either case, so unnamed relationships count for uniqueness
// too.
RowPtr Executor::Extended(const Row& row, std::string_view rel_var, const Rel* rel,
                          std::string_view node_var, const Node* node, int64_t used) {
  std::shared_ptr<Row> extended = NewRow();
  extended->vals.reserve(row.vals.size() + 2);
  extended->vals.insert(extended->vals.end(), row.vals.begin(), row.vals.end());
  if (rel != nullptr) extended->vals.push_back(Binding{rel_var, Value::OfRel(rel)});
  if (node != nullptr) extended->vals.push_back(Binding{node_var, Value::OfNode(node)});
  extended->used.reserve(row.used.size() + 1);
  extended->used.insert(extended->used.end(), row.used.begin(), row.used.end());
  extended->used.push_back(used);
  return extended;
}

base::Error Executor::WorkLimitError() const {
  return base::Errorf("%w: work limit %d exceeded", ErrQueryUnsupported, limits_.max_work);
}

// The context's error is wrapped, so a caller can still find the cause of the stop.
base::Result<void> Executor::PollContext() const {
  if (base::Error err = ctx_.Err()) return base::Errorf("gql: query stopped: %w", err);
  return base::Ok();
}

base::Error Executor::RowLimitError() const {
  return base::Errorf("%w: row limit %d exceeded", ErrQueryUnsupported, limits_.max_rows);
}

// Works from sizes alone, without building the joined value. Two lists of weight 3 and 4 join to
// weight 6, as one of the two list objects goes away. Other pairs of kinds pass unchecked.
base::Result<void> Executor::CheckJoined(const Value& a, const Value& b) const {
  if (a.kind == vString && b.kind == vString && a.s.size() + b.s.size() > limits_.max_text_bytes) {
    return base::Errorf("%w: text limit %d exceeded", ErrQueryUnsupported, limits_.max_text_bytes);
  }
  // The joined list weighs what the two hold, plus one for itself.
  if (a.kind == vList && b.kind == vList && a.Weight() + b.Weight() - 1 > limits_.max_list_items) {
    return base::Errorf("%w: list limit %d exceeded", ErrQueryUnsupported, limits_.max_list_items);
  }
  return base::Ok();
}

base::Result<Value> Executor::CheckWeight(Value made) const {
  if (made.Weight() > limits_.max_list_items) {
    return base::Errorf("%w: list limit %d exceeded", ErrQueryUnsupported, limits_.max_list_items);
  }
  return made;
}

// Parts are combined from left to right, and each must project the same columns as the first.
base::Result<Projected> Executor::Query(const ast::Query& query) {
  if (query.parts.empty()) return base::Errorf("%w: empty query", ErrQueryParse);
  // A single part orders and pages its own rows. In a union that has to wait until all parts are
  // joined.
  bool only = query.parts.size() == 1;
  Projected result = TRY(RunPart(query.parts[0], only));
  for (size_t k = 1; k < query.parts.size(); ++k) {
    Projected next = TRY(RunPart(query.parts[k], false));
    if (next.columns != result.columns) {
      return base::Errorf("%w: UNION parts project different columns: %v vs %v",
                          ErrQueryUnsupported, result.columns, next.columns);
    }
    // Entry k - 1 is the operator between part k - 1 and part k; a missing entry counts as
    // distinct.
    ast::UnionKind kind = k - 1 < query.unions.size() ? query.unions[k - 1] : ast::UnionDistinct;
    if (kind != ast::UnionDistinct && kind != ast::UnionAll) {
      return base::Errorf("%w: UNION kind %d", ErrQueryUnsupported, static_cast<int>(kind));
    }
    for (OutRow& row : next.rows) result.rows.push_back(std::move(row));
    // Checked before duplicates are dropped: under a limit of 500,000, two parts of 300,000 equal
    // rows fail even though few would remain.
    TRY(CheckRows(result.rows.size()));
    // Works on everything gathered so far, so in A UNION ALL B UNION C the duplicates within A and
    // B go as well, while a later UNION ALL adds its rows untouched.
    if (kind == ast::UnionDistinct) DedupeOut(result);
  }
  // The ordering and paging written on the last part's RETURN apply to the whole union.
  if (!only) TRY(OrderPage(result, query.parts.back().ret));
  return result;
}

base::Result<Projected> Executor::RunPart(const ast::QueryPart& part, bool only_part) {
  // One row without bindings gives the first clause something to extend; with an empty list no
  // MATCH could find anything.
  std::vector<RowPtr> rows{NewRow()};
  for (const ast::Clause& clause : part.clauses) {
    if (const auto* match = std::get_if<ast::Match>(&clause.node)) {
      // The rows of a last MATCH are grouped as they come rather than
      // kept for the projection.
      if (&clause == &part.clauses.back() && !match->optional) {
        // OPTIONAL is left out because grouped rows are not returned: Match would see an empty
        // list and add a null row even after a success.
        if (std::optional<GroupedColumns> grouped = GroupingFor(part.ret)) {
          // The returned list is empty here, as the rows have gone into the grouping.
          TRY(Match(std::move(rows), *match, &grouped->grouping));
          return FinishGrouping(grouped->grouping, std::move(grouped->columns), part.ret,
                                only_part);
        }
      }
      rows = TRY(Match(std::move(rows), *match));
    } else if (const auto* with = std::get_if<ast::With>(&clause.node)) {
      rows = TRY(With(std::move(rows), *with));
    } else {
      return base::Errorf("%w: clause %s", ErrQueryUnsupported, ast::TypeName(clause));
    }
  }
  return Project(rows, part.ret, only_part);
}

// Expands each input row through the patterns in turn; the rows found for one pattern are the
// input of the next. With `into` set, matches are grouped and not returned.
base::Result<std::vector<RowPtr>> Executor::Match(std::vector<RowPtr> rows,
                                                  const ast::Match& clause, Grouping* into) {
  // Hidden names for anonymous nodes: "__n<pattern>_<hop>`<clause>", with
  // a backtick no query can write, and fresh for every clause.
  uint64_t clause_number = match_clauses_++;
  std::vector<std::vector<std::string_view>> node_vars;
  for (size_t p = 0; p < clause.patterns.size(); ++p) {
    const ast::Pattern& pattern = clause.patterns[p];
    std::vector<std::string_view> vars;
    for (size_t k = 0; k <= pattern.hops.size(); ++k) {
      std::string_view given = k == 0 ? pattern.start.var : pattern.hops[k - 1].node.var;
      // In the second pattern, the third node without a name gets "__n1_2`5" when the clause
      // number is 5. The name is interned because bindings hold a view of it.
      vars.push_back(given.empty() ? Intern(base::Sprintf("__n%d_%d`%d", p, k, clause_number))
                                   : std::string_view(given));
    }
    node_vars.push_back(std::move(vars));
  }
  // Quantified relationships are refused before any row is looked at.
  for (const ast::Pattern& pattern : clause.patterns) {
    for (const ast::PatternHop& hop : pattern.hops) {
      if (hop.rel.length) {
        return base::Errorf("%w: variable-length relationships", ErrQueryUnsupported);
      }
    }
  }

  std::vector<RowPtr> output;
  for (const RowPtr& input : rows) {
    // `used` starts empty but then travels through all patterns of this clause, so two of its
    // patterns cannot share a relationship.
    std::shared_ptr<Row> start = NewRow();
    start->vals = input->vals;  // relationship uniqueness starts afresh
    std::vector<RowPtr> found{std::move(start)};
    for (size_t p = 0; p < clause.patterns.size(); ++p) {
      bool last = p + 1 == clause.patterns.size();
      // WHERE may name variables of any pattern, so it has to wait for the last one, when all are
      // bound.
      found =
          TRY(ExpandPattern(std::move(found), clause.patterns[p], node_vars[p],
                            last ? clause.where : match_detail::kNoWhere, last ? into : nullptr));
    }
    // WHERE has already been applied, so an input row whose candidates all fail it also gets the
    // null row.
    if (found.empty() && clause.optional) {
      std::shared_ptr<Row> filled = NewRow();
      filled->vals = input->vals;
      for (std::string_view var : match_detail::PatternVars(clause.patterns)) {
        // Variables bound earlier keep their values: with `a` known, a failed OPTIONAL MATCH
        // (a)-[r]->(b) adds null for `r` and `b` only.
        if (filled->Find(var) == nullptr) filled->vals.push_back(Binding{var, Value::Null()});
      }
      found.push_back(std::move(filled));
    }
    for (RowPtr& row : found) output.push_back(std::move(row));
    TRY(CheckRows(output.size()));
  }
  return output;
}

// node_vars holds one name more than there are hops, and hop k leads from name k - 1 to name k.
// With two hops, the start node and the first hop run without WHERE and the second applies it.
base::Result<std::vector<RowPtr>> Executor::ExpandPattern(
    std::vector<RowPtr> rows, const ast::Pattern& pattern,
    const std::vector<std::string_view>& node_vars, const ast::ExprPtr& where, Grouping* into) {
  bool single = pattern.hops.empty();
  rows = TRY(MatchNode(std::move(rows), pattern.start, node_vars[0],
                       single ? where : match_detail::kNoWhere, single ? into : nullptr));
  for (size_t k = 1; k <= pattern.hops.size(); ++k) {
    const ast::PatternHop& hop = pattern.hops[k - 1];
    bool last = k == pattern.hops.size();
    rows = TRY(MatchHop(std::move(rows), node_vars[k - 1], hop.rel, hop.node, node_vars[k],
                        last ? where : match_detail::kNoWhere, last ? into : nullptr));
  }
  return rows;
}

base::Result<bool> Executor::Passes(const Row& row, const ast::ExprPtr& where) {
  if (!where) return true;
  // Has to live until the answer is read, since the returned pointer may lead into it.
  Value holder;
  const Value* answer = TRY(EvalRef(row, where, holder));
  return answer->IsTrue();
}

base::Result<std::vector<RowPtr>> Executor::MatchNode(std::vector<RowPtr> rows,
                                                      const ast::NodePat& node,
                                                      std::string_view var,
                                                      const ast::ExprPtr& where, Grouping* into) {
  std::vector<RowPtr> output;
  size_t made = 0;  // the rows of this step, kept or not
  // A row as a candidate would make it, to test `where` on before making it.
  Row scratch;
  for (const RowPtr& row : rows) {
    // A variable that is already bound is only tested against the pattern, and the row goes on as
    // it is.
    if (const Value* bound = row->Find(var)) {
      // A null left by an earlier OPTIONAL MATCH ends the query with this error and does not count
      // as "no match".
      if (bound->kind != vNode) return match_detail::NotANode(var);
      if (NodeMatches(*bound->node, node)) {
        ++made;
        if (TRY(Passes(*row, where))) {
          if (into != nullptr) {
            // The row exists already, so its shared pointer goes along; a scratch row has none to
            // give and is overwritten by the next candidate.
            TRY(Group(*into, *row, &row));
          } else {
            output.push_back(row);
          }
        }
      }
      continue;
    }
    // The scratch row's last binding is the candidate: a node slot whose
    // pointer each candidate sets.
    Value* slot = nullptr;
    if (where || into != nullptr) {
      scratch.vals.assign(row->vals.begin(), row->vals.end());
      // The pointer stays good for all candidates of this row, because nothing is added to the
      // scratch row until the next one.
      slot = &scratch.vals.emplace_back(Binding{var, Value::OfNode(nullptr)}).value;
    }
    auto try_candidate = [&](const Node& candidate) -> base::Result<void> {
      // Counted before the pattern is tested, so a scan that matches nothing still uses up the
      // work limit.
      if (!AddWork()) return WorkLimitError();
      if (!NodeMatches(candidate, node)) return base::Ok();
      TRY(CountExtension());
      ++made;
      // Counts candidates before WHERE: under a limit of 500,000, the 500,001st matching node
      // fails the query even if WHERE would keep just one.
      TRY(CheckRows(made));
      if (slot != nullptr) {
        slot->node = &candidate;
        bool passes = TRY(Passes(scratch, where));
        if (passes && into != nullptr) TRY(Group(*into, scratch, nullptr));
        if (!passes || into != nullptr) return base::Ok();
      }
      // The row is copied only now, for a candidate that has passed.
      output.push_back(Extended(*row, Binding{var, Value::OfNode(&candidate)}));
      return base::Ok();
    };
    // The first label merely narrows the scan; NodeMatches still tests all of them.
    if (!node.labels.empty()) {
      for (int64_t index : store_.WithLabel(node.labels[0])) {
        TRY(try_candidate(store_.nodes[static_cast<size_t>(index)]));
      }
    } else {
      for (const Node& candidate : store_.nodes) TRY(try_candidate(candidate));
    }
  }
  return output;
}

// Follows one relationship from the node bound to from_var, which the step before has bound. The
// relationship and the end node may each be new or already bound; bound ones restrict the
// candidates and new ones are added to the row.
base::Result<std::vector<RowPtr>> Executor::MatchHop(std::vector<RowPtr> rows,
                                                     std::string_view from_var,
                                                     const ast::RelPat& rel,
                                                     const ast::NodePat& node,
                                                     std::string_view node_var,
                                                     const ast::ExprPtr& where, Grouping* into) {
  if (rel.length) return base::Errorf("%w: variable-length relationships", ErrQueryUnsupported);
  std::vector<RowPtr> output;
  size_t made = 0;  // the rows of this step, kept or not
  // A row as a candidate would make it, to test `where` on before making it.
  Row scratch;
  for (const RowPtr& row : rows) {
    const Value* from = row->Find(from_var);
    if (from == nullptr || from->kind != vNode) return match_detail::NotANode(from_var);
    // Nodes of values point into the store's node list.
    auto start = static_cast<int64_t>(from->node - store_.nodes.data());
    const Value* bound_rel = rel.var.empty() ? nullptr : row->Find(rel.var);
    const Value* bound_end = row->Find(node_var);
    const bool new_rel = !rel.var.empty() && bound_rel == nullptr;
    const bool new_end = bound_end == nullptr;
    // The scratch row's last bindings are the candidate's: relationship and
    // node slots whose pointers each candidate sets.
    Value* rel_slot = nullptr;
    Value* end_slot = nullptr;
    const bool scratched = where || into != nullptr;
    if (scratched) {
      scratch.vals.assign(row->vals.begin(), row->vals.end());
      if (new_rel) scratch.vals.push_back(Binding{rel.var, Value::OfRel(nullptr)});
      if (new_end) scratch.vals.push_back(Binding{node_var, Value::OfNode(nullptr)});
      // The slots are taken after both bindings are in place, because a push can move the vector's
      // storage and leave an earlier pointer dangling. With three values in the row, the
      // relationship sits at 3 and the node at 4, or the node at 3 if it alone is new.
      size_t at = row->vals.size();
      if (new_rel) rel_slot = &scratch.vals[at++].value;
      if (new_end) end_slot = &scratch.vals[at].value;
    }
    auto try_rel = [&](const Rel& candidate) -> base::Result<void> {
      if (!AddWork()) return WorkLimitError();
      // Uses keeps a path from going back over a relationship it has already taken in this clause.
      if (!RelMatches(candidate, rel) || row->Uses(candidate.idx)) return base::Ok();
      // A variable bound by an earlier clause has to meet the same relationship again. A null
      // there matches nothing and raises no error.
      if (bound_rel != nullptr &&
          (bound_rel->kind != vRel || bound_rel->rel->idx != candidate.idx)) {
        return base::Ok();
      }
      // Picks the end that is not the start. From node 4, both 4->7 and 7->4 give 7; a self-loop
      // 4->4 gives 4.
      int64_t other = candidate.from != start ? candidate.from : candidate.to;
      const Node& end = store_.nodes[static_cast<size_t>(other)];
      if (!NodeMatches(end, node)) return base::Ok();
      // A bound end that is null or another node just drops the candidate, whereas a start that is
      // not a node is an error.
      if (bound_end != nullptr && (bound_end->kind != vNode || bound_end->node->id != end.id)) {
        return base::Ok();
      }
      TRY(CountExtension());
      ++made;
      TRY(CheckRows(made));
      if (scratched) {
        if (rel_slot != nullptr) rel_slot->rel = &candidate;
        if (end_slot != nullptr) end_slot->node = &end;
        bool passes = TRY(Passes(scratch, where));
        if (passes && into != nullptr) TRY(Group(*into, scratch, nullptr));
        if (!passes || into != nullptr) return base::Ok();
      }
      // The index is passed even when the relationship was already bound, so that later hops
      // cannot take it again.
      output.push_back(Extended(*row, rel.var, new_rel ? &candidate : nullptr, node_var,
                                new_end ? &end : nullptr, candidate.idx));
      return base::Ok();
    };
    // The relationships in the pattern's direction; both directions list a
    // self-loop once.
    if (rel.dir != ast::DirIn) {
      for (int64_t idx : store_.Out(start)) TRY(try_rel(store_.rels[idx]));
    }
    if (rel.dir != ast::DirOut) {
      for (int64_t idx : store_.In(start)) {
        // In this list, `from` equal to the start means a self-loop, which the outgoing pass has
        // already tried. With DirIn that pass did not run, so the loop is kept.
        if (rel.dir == ast::DirBoth && store_.rels[idx].from == start) continue;
        TRY(try_rel(store_.rels[idx]));
      }
    }
  }
  return output;
}

// Keeps the order of the rows; one whose predicate is null is dropped like one that is false.
base::Result<std::vector<RowPtr>> Executor::Filter(std::vector<RowPtr> rows,
                                                   const ast::ExprPtr& where) {
  std::vector<RowPtr> kept;
  for (RowPtr& row : rows) {
    Value answer = TRY(Eval(*row, where));
    if (answer.IsTrue()) kept.push_back(std::move(row));
  }
  return kept;
}

// A node has a single label and every label of the pattern must match it; a pattern without labels
// and properties accepts all nodes.
bool Executor::NodeMatches(const Node& node, const ast::NodePat& pattern) const {
  for (std::string_view label : pattern.labels) {
    if (!SameName(label, node.label)) return false;
  }
  for (const ast::PropEntry& entry : pattern.props) {
    if (!match_detail::PropMatches(node.props, entry)) return false;
  }
  return true;
}

// The types are alternatives, one match is enough, while every property entry has to match.
bool Executor::RelMatches(const Rel& rel, const ast::RelPat& pattern) const {
  if (!pattern.types.empty() &&
      std::none_of(pattern.types.begin(), pattern.types.end(),
                   [&](std::string_view type) { return SameName(type, rel.typ); })) {
    return false;
  }
  for (const ast::PropEntry& entry : pattern.props) {
    if (!match_detail::PropMatches(*rel.props, entry)) return false;
  }
  return true;
}

// Starts a new scope: the rows made here hold just the projected columns, so other variables are
// gone, and their list of used relationships is empty.
base::Result<std::vector<RowPtr>> Executor::With(std::vector<RowPtr> rows,
                                                 const ast::With& clause) {
  Projected projected = TRY(Project(rows, clause.proj, true));
  std::vector<std::string_view> names;
  names.reserve(projected.columns.size());
  // Interned because the bindings hold views, and the column strings die with `projected` at the
  // end of this method.
  for (const std::string& column : projected.columns) names.push_back(Intern(column));
  std::vector<RowPtr> output;
  output.reserve(projected.rows.size());
  for (OutRow& out : projected.rows) {
    std::shared_ptr<Row> row = NewRow();
    row->vals.reserve(names.size());
    for (size_t c = 0; c < names.size(); ++c) {
      row->vals.push_back(Binding{names[c], std::move(out.out[c])});
    }
    output.push_back(std::move(row));
  }
  // Runs after the projection, so it sees the new names, and the rows it drops are not replaced by
  // others.
  if (clause.where) output = TRY(Filter(std::move(output), clause.where));
  return output;
}

}  // namespace morvex::graph::gql
