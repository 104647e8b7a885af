// Projection: columns, grouping and aggregates, DISTINCT, ORDER BY, SKIP
// and LIMIT.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"

namespace morvex::graph::gql {
namespace project_detail {  // this file's helpers; a unity batch keeps them apart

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

struct Columns {
  std::vector<std::string> names;
  std::vector<ast::ExprPtr> exprs;
};

base::Result<Columns> ProjectionItems(const std::vector<RowPtr>& rows,
                                      const ast::Projection& proj) {
  Columns columns;
  if (proj.star && !rows.empty()) {
    std::vector<std::string_view> scope;
    for (const Binding& binding : rows.front()->vals) {
      if (!IsHidden(binding.name)) scope.push_back(binding.name);
    }
    std::sort(scope.begin(), scope.end());
    for (std::string_view name : scope) {
      columns.names.emplace_back(name);
      columns.exprs.push_back(ast::MakeExpr(ast::Var{std::string(name)}));
    }
  }
  for (size_t k = 0; k < proj.items.size(); ++k) {
    const ast::ReturnItem& item = proj.items[k];
    std::string name = item.alias;
    if (name.empty()) {
      const auto* var = std::get_if<ast::Var>(&item.expr->node);
      name = var != nullptr ? var->name : base::Sprintf("expr_%d", k + 1);
    }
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

base::Result<Projected> Executor::Project(const std::vector<RowPtr>& rows,
                                          const ast::Projection& proj, bool order_and_page) {
  using namespace project_detail;
  Columns columns = TRY(ProjectionItems(rows, proj));
  bool aggregating = false;
  for (const ast::ExprPtr& expr : columns.exprs) {
    if (IsAggregate(*expr)) {
      aggregating = true;
    } else if (ContainsAggregate(expr)) {
      return base::Errorf("%w: aggregate nested in an expression", ErrQueryUnsupported);
    }
  }
  if (aggregating) {
    return ProjectAggregate(rows, std::move(columns.names), proj, order_and_page, columns.exprs);
  }
  Projected projected;
  projected.columns = std::move(columns.names);
  projected.rows.reserve(rows.size());
  for (const RowPtr& row : rows) {
    OutRow out;
    out.src = row;
    out.out.reserve(columns.exprs.size());
    for (const ast::ExprPtr& expr : columns.exprs) out.out.push_back(TRY(Eval(*row, expr)));
    projected.rows.push_back(std::move(out));
  }
  if (proj.distinct) DedupeOut(projected);
  if (order_and_page) TRY(OrderPage(projected, proj));
  return projected;
}

base::Result<Projected> Executor::ProjectAggregate(const std::vector<RowPtr>& rows,
                                                   std::vector<std::string> columns,
                                                   const ast::Projection& proj, bool order_and_page,
                                                   const std::vector<ast::ExprPtr>& exprs) {
  // Group the rows by the keys of their non-aggregate items.
  // The input rows outlive the grouping, so the groups hold plain pointers.
  std::vector<std::vector<const RowPtr*>> groups;
  std::unordered_map<std::string, size_t> group_of;
  std::string key;  // one buffer for every row's key
  std::string last_key;
  size_t last_group = 0;
  std::vector<bool> aggregate(exprs.size());
  for (size_t k = 0; k < exprs.size(); ++k) aggregate[k] = IsAggregate(*exprs[k]);
  // An aggregate item's place in the key is the same for every row.
  std::vector<std::string> aggregate_marks(exprs.size());
  for (size_t k = 0; k < exprs.size(); ++k) {
    if (aggregate[k]) aggregate_marks[k] = "\x01" + std::to_string(k) + "\x01";
  }
  Value holder;
  for (const RowPtr& row : rows) {
    key.clear();
    for (size_t k = 0; k < exprs.size(); ++k) {
      if (aggregate[k]) {
        key += aggregate_marks[k];
        continue;
      }
      const Value* value = TRY(EvalRef(*row, exprs[k], holder));
      value->AppendKey(key);
      key += '\0';
    }
    // Rows of one group tend to come together (the matches of one node):
    // a key equal to the last row's needs no lookup.
    if (groups.empty() || key != last_key) {
      auto it = group_of.find(key);
      if (it == group_of.end()) {
        it = group_of.emplace(key, groups.size()).first;
        groups.emplace_back();
      }
      last_group = it->second;
      last_key = key;
    }
    groups[last_group].push_back(&row);
  }

  // One row per group, in the order of the groups' first rows.
  Projected projected;
  projected.columns = std::move(columns);
  projected.rows.reserve(groups.size());
  for (const std::vector<const RowPtr*>& group : groups) {
    OutRow out;
    out.src = *group.front();
    out.out.reserve(exprs.size());
    for (size_t k = 0; k < exprs.size(); ++k) {
      if (aggregate[k]) {
        out.out.push_back(TRY(EvalAggregate(group, std::get<ast::Func>(exprs[k]->node))));
      } else {
        out.out.push_back(TRY(Eval(**group.front(), exprs[k])));
      }
    }
    projected.rows.push_back(std::move(out));
  }
  if (proj.distinct) DedupeOut(projected);
  if (order_and_page) TRY(OrderPage(projected, proj));
  return projected;
}

base::Result<Value> Executor::EvalAggregate(const std::vector<const RowPtr*>& group,
                                            const ast::Func& call) {
  std::string name = ::gql::gqlparser::AsciiLower(call.name);
  if (name == "count" && call.star) return Value::Int(static_cast<int64_t>(group.size()));
  if (call.args.size() != 1) {
    if (name == "count" || name == "collect") {
      return base::Errorf("%w: %s() arity", ErrQueryUnsupported, name);
    }
    return base::Errorf("%w: %s() arity", ErrQueryUnsupported, name);
  }
  if (name == "count" && !call.distinct) {
    // Nothing to keep: the values are counted as they come.
    int64_t count = 0;
    Value holder;
    for (const RowPtr* row : group) {
      const Value* value = TRY(EvalRef(**row, call.args[0], holder));
      if (!value->IsNull()) ++count;
    }
    return Value::Int(count);
  }
  std::vector<Value> values;
  values.reserve(group.size());
  for (const RowPtr* row : group) values.push_back(TRY(Eval(**row, call.args[0])));

  if (name == "count" || name == "collect") {
    std::unordered_set<std::string> seen;
    ValueList taken;
    int64_t count = 0;
    for (Value& value : values) {
      if (value.IsNull()) continue;
      if (call.distinct && !seen.insert(value.Key()).second) continue;
      ++count;
      if (name == "collect") taken.push_back(std::move(value));
    }
    return name == "count" ? Value::Int(count) : Value::List(std::move(taken));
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
      int_sum =
          static_cast<int64_t>(static_cast<uint64_t>(int_sum) + static_cast<uint64_t>(value.i));
    } else {
      all_ints = false;
    }
    if (best == nullptr) {
      best = &value;
    } else {
      Comparison c = Compare(value, *best);
      if (c.comparable && ((name == "min" && c.order < 0) || (name == "max" && c.order > 0))) {
        best = &value;
      }
    }
  }
  if (name == "sum") return all_ints ? Value::Int(int_sum) : Value::Float(float_sum);
  if (name == "avg") {
    return taken == 0 ? Value::Null() : Value::Float(float_sum / static_cast<double>(taken));
  }
  return best == nullptr ? Value::Null() : *best;  // min and max
}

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
        if (c != 0) return proj.order_by[i].desc ? c > 0 : c < 0;
      }
      return false;
    });
    std::vector<OutRow> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(projected.rows[k.index]));
    projected.rows = std::move(sorted);
  }
  if (proj.skip) {
    uint64_t skip = *proj.skip;
    if (skip < projected.rows.size()) {
      projected.rows.erase(projected.rows.begin(),
                           projected.rows.begin() + static_cast<ptrdiff_t>(skip));
    } else {
      projected.rows.clear();
    }
  }
  if (proj.limit && *proj.limit < projected.rows.size()) {
    projected.rows.resize(static_cast<size_t>(*proj.limit));
  }
  return base::Ok();
}

}  // namespace morvex::graph::gql
