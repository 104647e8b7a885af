// Projection: columns, grouping and aggregates, DISTINCT, ORDER BY, SKIP
// and LIMIT.
#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"

namespace morvex::graph::gql {
namespace project_detail {  // this file's helpers; a unity batch keeps them apart

// True once a walk of the expression meets an aggregate. Callers test IsAggregate on the
// expression itself first, so for them a true result means the aggregate sits inside a larger
// expression.
bool ContainsAggregate(const ast::ExprPtr& expr) {
  bool found = false;
  WalkExpr(expr, [&](const ast::Expr& e) {
    if (found) return false;
    if (IsAggregate(e)) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

// Whether two values surely have the same key (Value::AppendKey): the same
// null, boolean, number of one kind, string, node or relationship.
bool SurelySameKey(const Value& a, const Value& b) {
  // False only means "not sure": AddToGroup then builds the full key and looks it up, so a missed
  // match costs time but never splits a group. Int 1 against Float 1.0 stops here and is left to
  // the keys.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case vNull:
      return true;
    case vBool:
      return a.b == b.b;
    case vInt:
      return a.i == b.i;
    case vFloat:
      // Comparing bits lets a NaN match the same NaN, which == would not, and keeps 0.0 and -0.0
      // apart until their keys decide.
      return std::bit_cast<uint64_t>(a.f) == std::bit_cast<uint64_t>(b.f);
    case vString:
      return a.s == b.s;
    case vNode:
      return a.node == b.node;
    case vRel:
      return a.rel == b.rel;
    default:
      return false;  // lists and maps: by their keys
  }
}

// Names and exprs run in parallel, one entry per output column. Entries of exprs can point into
// star_vars, so a Columns must outlive the use of its star expressions.
struct Columns {
  std::vector<std::string> names;
  std::vector<ast::ExprPtr> exprs;
  // The variables a star projection reads: records of the engine's own,
  // outside any query's arena.
  std::vector<std::unique_ptr<ast::Expr>> star_vars;
};

base::Result<Columns> ProjectionItems(const std::vector<RowPtr>& rows,
                                      const ast::Projection& proj) {
  Columns columns;
  if (proj.star && !rows.empty()) {
    std::vector<std::string_view> scope;
    for (const Binding& binding : rows.front()->vals) {
      if (!IsHidden(binding.name)) scope.push_back(binding.name);
    }
    // Sorting makes the column order of a star independent of the order in which the variables
    // were bound.
    std::sort(scope.begin(), scope.end());
    for (std::string_view name : scope) {
      columns.names.emplace_back(name);
      columns.star_vars.push_back(
          std::make_unique<ast::Expr>(std::in_place_type<ast::Var>, ast::Var{name}));
      columns.exprs.emplace_back(columns.star_vars.back().get());
    }
  }
  for (size_t k = 0; k < proj.items.size(); ++k) {
    const ast::ReturnItem& item = proj.items[k];
    std::string name(item.alias);
    if (name.empty()) {
      const auto* var = std::get_if<ast::Var>(&item.expr->node);
      // The number is the item's position in the list, counting named items but not star columns:
      // for the items a, b.x the names are "a" and "expr_2".
      name = var != nullptr ? std::string(var->name) : base::Sprintf("expr_%d", k + 1);
    }
    // Names must be unique because OrderPage finds a column by its name. Star columns count too,
    // so a star followed by a variable already in scope is refused.
    if (std::find(columns.names.begin(), columns.names.end(), name) != columns.names.end()) {
      return base::Errorf("%w: duplicate output column %s", ErrQueryUnsupported, base::Quote(name));
    }
    columns.names.push_back(std::move(name));
    columns.exprs.push_back(item.expr);
  }
  if (columns.names.empty()) return base::Errorf("%w: empty projection", ErrQueryUnsupported);
  return columns;
}

}  // namespace project_detail

// Plain projections are evaluated here row by row; one aggregate column is enough to send the
// whole projection to ProjectAggregate. With order_and_page false, the ORDER BY, SKIP and LIMIT
// parts of proj are left unapplied.
base::Result<Projected> Executor::Project(const std::vector<RowPtr>& rows,
                                          const ast::Projection& proj, bool order_and_page) {
  using namespace project_detail;
  Columns columns = TRY(ProjectionItems(rows, proj));
  bool aggregating = false;
  for (const ast::ExprPtr& expr : columns.exprs) {
    if (IsAggregate(*expr)) {
      // An aggregate must be the whole item: count(n) passes, while count(n) + 1 fails in the
      // branch below. The loop goes on after the first hit so that a later nested aggregate is
      // still refused.
      aggregating = true;
    } else if (ContainsAggregate(expr)) {
      return base::Errorf("%w: aggregate nested in an expression", ErrQueryUnsupported);
    }
  }
  if (aggregating) {
    // Only the names are moved out. The expressions go by reference while the local columns keeps
    // the star variables they may point to alive.
    return ProjectAggregate(rows, std::move(columns.names), proj, order_and_page, columns.exprs);
  }
  Projected projected;
  projected.columns = std::move(columns.names);
  projected.rows.reserve(rows.size());
  for (const RowPtr& row : rows) {
    OutRow out;
    // The source row stays with the output because ORDER BY may need an expression that is not
    // among the columns.
    out.src = row;
    out.out.reserve(columns.exprs.size());
    for (const ast::ExprPtr& expr : columns.exprs) out.out.push_back(TRY(Eval(*row, expr)));
    projected.rows.push_back(std::move(out));
  }
  // Duplicates go before paging, so SKIP and LIMIT count distinct rows.
  if (proj.distinct) DedupeOut(projected);
  if (order_and_page) TRY(OrderPage(projected, proj));
  return projected;
}

// Prepares a grouping that can be fed row by row: AddToGroup for the rows, then FinishGrouping
// with the returned names, the same sequence ProjectAggregate runs. Projections that are invalid
// or have no aggregate give nullopt, without telling which it was.
std::optional<Executor::GroupedColumns> Executor::GroupingFor(const ast::Projection& proj) const {
  using namespace project_detail;
  // Star columns come from the bindings of a first row, and there is no row yet.
  if (proj.star) return std::nullopt;
  base::Result<Columns> columns = ProjectionItems({}, proj);
  if (!columns.ok()) return std::nullopt;
  bool aggregating = false;
  for (const ast::ExprPtr& expr : columns->exprs) {
    if (IsAggregate(*expr)) {
      aggregating = true;
    } else if (ContainsAggregate(expr)) {
      return std::nullopt;
    }
  }
  if (!aggregating) return std::nullopt;
  return GroupedColumns{std::move(columns->names), StartGrouping(columns->exprs)};
}

base::Result<Projected> Executor::ProjectAggregate(const std::vector<RowPtr>& rows,
                                                   std::vector<std::string> columns,
                                                   const ast::Projection& proj, bool order_and_page,
                                                   const std::vector<ast::ExprPtr>& exprs) {
  Grouping grouping = StartGrouping(exprs);
  // Passing the shared pointer lets a new group hold on to the row instead of copying it.
  for (const RowPtr& row : rows) TRY(AddToGroup(grouping, *row, &row));
  return FinishGrouping(grouping, std::move(columns), proj, order_and_page);
}

// Decides what AddToGroup must gather for each item. Items that are not aggregates keep the
// default kKey and together form the group key.
Grouping Executor::StartGrouping(const std::vector<ast::ExprPtr>& exprs) const {
  Grouping grouping;
  grouping.exprs = exprs;
  grouping.needs.resize(exprs.size(), Grouping::kKey);
  grouping.marks.resize(exprs.size());
  for (size_t k = 0; k < exprs.size(); ++k) {
    if (!IsAggregate(*exprs[k])) continue;
    const auto& call = std::get<ast::Func>(exprs[k]->node);
    std::string name = ::gql::gqlparser::AsciiLower(call.name);
    if (name == "count" && call.star) {
      grouping.needs[k] = Grouping::kRows;
    } else if (call.args.size() != 1) {
      // A wrong argument count is not reported here; nothing is gathered for the item, and
      // Aggregate returns the arity error.
      grouping.needs[k] = Grouping::kNothing;
    } else if (name == "count" && !call.distinct) {
      // A plain count(x) needs just a counter, whereas count(DISTINCT x), collect, sum and the
      // like must keep their values until the group is complete.
      grouping.needs[k] = Grouping::kNonNull;
    } else {
      grouping.needs[k] = Grouping::kValues;
    }
    // The mark stands in the group key where an aggregate's value would be. It depends only on the
    // position, so aggregates never split a group; item 1 gives "\x01" "1" "\x01".
    grouping.marks[k] = "\x01" + std::to_string(k) + "\x01";
  }
  return grouping;
}

base::Result<void> Executor::AddToGroup(Grouping& grouping, const Row& row, const RowPtr* kept) {
  using namespace project_detail;
  ++grouping.rows;
  const size_t items = grouping.exprs.size();
  if (grouping.values.size() != items) {
    grouping.values.resize(items);
    grouping.holders.resize(items);
  }
  // Rows of one group tend to come together (the matches of one node):
  // key values equal to the last row's need no key and no lookup.
  bool same = !grouping.groups.empty();
  // Evaluation continues even after a difference is found, since the key built below needs the
  // values of all key items. Before the first group exists, same is false and the short circuit
  // keeps last_values, still empty, from being indexed.
  for (size_t k = 0; k < items; ++k) {
    if (grouping.needs[k] != Grouping::kKey) continue;
    grouping.values[k] = TRY(EvalRef(row, grouping.exprs[k], grouping.holders[k]));
    same = same && SurelySameKey(*grouping.values[k], grouping.last_values[k]);
  }
  if (!same) {
    std::string& key = grouping.key;
    // The buffer is reused from row to row; the map stores its own copy when a group is new.
    key.clear();
    for (size_t k = 0; k < items; ++k) {
      if (grouping.needs[k] != Grouping::kKey) {
        key += grouping.marks[k];
        continue;
      }
      grouping.values[k]->AppendKey(key);
      key += '\0';
    }
    auto it = grouping.group_of.find(key);
    if (it == grouping.group_of.end()) {
      // The index is taken before the group is appended, so group_of and groups must grow
      // together, in this order.
      it = grouping.group_of.emplace(key, grouping.groups.size()).first;
      Grouping::Group& group = grouping.groups.emplace_back();
      if (kept != nullptr) {
        group.first = *kept;
      } else {
        // Without a shared pointer the caller's row cannot be retained, so the group takes a copy.
        // FinishGrouping evaluates the key columns on it later.
        std::shared_ptr<Row> copy = NewRow();
        *copy = row;
        group.first = std::move(copy);
      }
      group.counts.resize(items);
      group.values.resize(items);
    }
    grouping.last_group = it->second;
    grouping.last_values.resize(items);
    for (size_t k = 0; k < items; ++k) {
      // These are copies because the pointers in values serve the current row only, while the next
      // row is compared with last_values.
      if (grouping.needs[k] == Grouping::kKey) grouping.last_values[k] = *grouping.values[k];
    }
  }
  Grouping::Group& group = grouping.groups[grouping.last_group];
  for (size_t k = 0; k < grouping.exprs.size(); ++k) {
    switch (grouping.needs[k]) {
      case Grouping::kRows:
        ++group.counts[k];
        break;
      case Grouping::kNonNull: {
        const auto& call = std::get<ast::Func>(grouping.exprs[k]->node);
        // Reusing holders[k] cannot disturb a key value, as slot k belongs to an aggregate here.
        const Value* value = TRY(EvalRef(row, call.args[0], grouping.holders[k]));
        if (!value->IsNull()) ++group.counts[k];
        break;
      }
      case Grouping::kValues: {
        const auto& call = std::get<ast::Func>(grouping.exprs[k]->node);
        // Nulls are stored as well; Aggregate filters them out.
        group.values[k].push_back(TRY(Eval(row, call.args[0])));
        break;
      }
      default:
        break;
    }
  }
  return base::Ok();
}

// Key columns are evaluated again on the group's first row, and the others come from Aggregate.
// Call it once per grouping, because collect moves the gathered values out.
base::Result<Projected> Executor::FinishGrouping(Grouping& grouping,
                                                 std::vector<std::string> columns,
                                                 const ast::Projection& proj, bool order_and_page) {
  // One row per group, in the order of the groups' first rows.
  Projected projected;
  projected.columns = std::move(columns);
  projected.rows.reserve(grouping.groups.size());
  for (Grouping::Group& group : grouping.groups) {
    OutRow out;
    // An ORDER BY expression that is not a column is therefore evaluated on the group's first row.
    out.src = group.first;
    out.out.reserve(grouping.exprs.size());
    for (size_t k = 0; k < grouping.exprs.size(); ++k) {
      const ast::ExprPtr& expr = grouping.exprs[k];
      if (grouping.needs[k] == Grouping::kKey) {
        out.out.push_back(TRY(Eval(*group.first, expr)));
      } else {
        out.out.push_back(
            TRY(Aggregate(group, k, std::get<ast::Func>(expr->node), grouping.needs[k])));
      }
    }
    projected.rows.push_back(std::move(out));
  }
  if (proj.distinct) DedupeOut(projected);
  if (order_and_page) TRY(OrderPage(projected, proj));
  return projected;
}

base::Result<Value> Executor::Aggregate(Grouping::Group& group, size_t item, const ast::Func& call,
                                        Grouping::Need need) {
  std::string name = ::gql::gqlparser::AsciiLower(call.name);
  if (need == Grouping::kRows || need == Grouping::kNonNull) return Value::Int(group.counts[item]);
  if (need == Grouping::kNothing) return base::Errorf("%w: %s() arity", ErrQueryUnsupported, name);
  std::vector<Value>& values = group.values[item];

  if (name == "count" || name == "collect") {
    std::unordered_set<std::string> seen;
    ValueList taken;
    int64_t count = 0;
    for (Value& value : values) {
      // Nulls drop out before DISTINCT is considered: for 1, null, 1, 2 a distinct count is 2 and
      // a distinct collect is [1, 2].
      if (value.IsNull()) continue;
      if (call.distinct && !seen.insert(value.Key()).second) continue;
      ++count;
      if (name == "collect") taken.push_back(std::move(value));
    }
    if (name == "count") return Value::Int(count);
    return CheckWeight(Value::List(std::move(taken)));
  }
  // sum, avg, min and max take numbers only; DISTINCT does not apply.
  bool all_ints = true;
  int64_t int_sum = 0;
  double float_sum = 0;
  int64_t taken = 0;
  const Value* best = nullptr;
  for (const Value& value : values) {
    if (!value.IsNum()) continue;
    ++taken;
    double d = 0;
    value.Float64(d);
    float_sum += d;
    if (value.kind == vInt) {
      // Adding as unsigned makes an overflowing sum wrap, where signed overflow would be
      // undefined. avg divides float_sum and is not affected by the wrap.
      int_sum =
          static_cast<int64_t>(static_cast<uint64_t>(int_sum) + static_cast<uint64_t>(value.i));
    } else {
      all_ints = false;
    }
    if (best == nullptr) {
      best = &value;
    } else {
      Comparison c = Compare(value, *best);
      // The comparisons are strict, so the earlier value stays on a tie, as it does when two
      // values are not comparable.
      if (c.comparable && ((name == "min" && c.order < 0) || (name == "max" && c.order > 0))) {
        best = &value;
      }
    }
  }
  // One float makes the sum a float: 2 and 0.5 give 2.5. Without numbers the sum is the integer 0,
  // while avg, min and max give null.
  if (name == "sum") return all_ints ? Value::Int(int_sum) : Value::Float(float_sum);
  if (name == "avg") {
    return taken == 0 ? Value::Null() : Value::Float(float_sum / static_cast<double>(taken));
  }
  return best == nullptr ? Value::Null() : *best;  // min and max
}

// Keeps the first row of those with equal keys, in their present order. A row's key joins column
// names and value keys, each closed by a NUL.
void Executor::DedupeOut(Projected& projected) {
  std::vector<size_t> order(projected.columns.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return projected.columns[a] < projected.columns[b]; });
  std::unordered_set<std::string> seen;
  std::vector<OutRow> kept;
  for (OutRow& row : projected.rows) {
    std::string key;
    for (size_t c : order) {
      key += projected.columns[c];
      key += '\0';
      row.out[c].AppendKey(key);
      key += '\0';
    }
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(row));
  }
  projected.rows = std::move(kept);
}

base::Result<void> Executor::OrderPage(Projected& projected, const ast::Projection& proj) {
  if (!proj.order_by.empty()) {
    // Sort keys are evaluated once per row before sorting, since an evaluation can fail and the
    // comparator has no way to return an error.
    struct Keyed {
      std::vector<Value> keys;
      size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(projected.rows.size());
    for (size_t r = 0; r < projected.rows.size(); ++r) {
      const OutRow& row = projected.rows[r];
      Keyed k{{}, r};
      for (const ast::SortItem& item : proj.order_by) {
        // A bare variable that names a column sorts by that column.
        const auto* var = std::get_if<ast::Var>(&item.expr->node);
        auto column = var == nullptr ? projected.columns.end()
                                     : std::find(projected.columns.begin(), projected.columns.end(),
                                                 var->name);
        if (column != projected.columns.end()) {
          // The column wins even if the source row binds a variable of the same name.
          k.keys.push_back(row.out[static_cast<size_t>(column - projected.columns.begin())]);
        } else {
          k.keys.push_back(TRY(Eval(*row.src, item.expr)));
        }
      }
      keyed.push_back(std::move(k));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      for (size_t i = 0; i < proj.order_by.size(); ++i) {
        int c = OrderCompare(a.keys[i], b.keys[i]);
        // DESC flips only the sign of a difference. Rows equal in all sort items keep their
        // incoming order, in either direction.
        if (c != 0) return proj.order_by[i].desc ? c > 0 : c < 0;
      }
      return false;
    });
    std::vector<OutRow> sorted;
    sorted.reserve(keyed.size());
    // Each index occurs once in keyed, so no row is moved from twice.
    for (const Keyed& k : keyed) sorted.push_back(std::move(projected.rows[k.index]));
    projected.rows = std::move(sorted);
  }
  if (proj.skip) {
    uint64_t skip = *proj.skip;
    // Checking the range before the cast keeps the iterator within the rows; a skip at or past the
    // end leaves none.
    if (skip < projected.rows.size()) {
      projected.rows.erase(projected.rows.begin(),
                           projected.rows.begin() + static_cast<ptrdiff_t>(skip));
    } else {
      projected.rows.clear();
    }
  }
  // The limit applies to what SKIP left: of five rows, skip 2 and limit 2 keep the third and
  // fourth. A limit of 0 keeps none, and the test ensures that resize only shrinks.
  if (proj.limit && *proj.limit < projected.rows.size()) {
    projected.rows.resize(static_cast<size_t>(*proj.limit));
  }
  return base::Ok();
}

}  // namespace morvex::graph::gql
