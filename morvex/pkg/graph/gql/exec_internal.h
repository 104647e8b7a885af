#pragma once
// The executor of one query: binding rows, clause drivers, pattern
// matching, evaluation, functions and projection. Shared by the files of
// this package; not for other packages.
#include <boost/container/small_vector.hpp>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "gql/internal/ast/ast.h"
#include "morvex/pkg/graph/gql/limits.h"
#include "morvex/pkg/graph/gql/snapshot_store.h"
#include "morvex/pkg/graph/gql/value.h"

namespace morvex::graph::gql {

namespace ast = ::gql::ast;

// A variable's name is a view of the query's tree or of a name the
// executor keeps (Executor::Intern); both outlive every row.
struct Binding {
  std::string_view name;
  Value value;
};

// Rows are made once per match and copied into every extension, so the
// few bindings of an ordinary pattern sit inside the row: one allocation
// per row.
struct Row {
  boost::container::small_vector<Binding, 3> vals;
  boost::container::small_vector<int64_t, 2>
      used;  // relationship positions matched by the current MATCH clause

  const Value* Find(std::string_view name) const {
    for (const Binding& binding : vals) {
      if (SameName(binding.name, name)) return &binding.value;
    }
    return nullptr;
  }
  void Set(std::string_view name, Value value);
  bool Uses(int64_t idx) const;
};

using RowPtr = std::shared_ptr<const Row>;

// One projected row: the values by column, and the binding row it came
// from (for an aggregated row, the first row of its group).
struct OutRow {
  RowPtr src;
  std::vector<Value> out;
};

struct Projected {
  std::vector<OutRow> rows;
  std::vector<std::string> columns;
};

// A grouping projection as its rows come (project.cpp): one group per
// distinct key of the non-aggregate items, with the first row of each group
// and what each aggregate needs of the rows: a count, or its argument's
// values in row order.
struct Grouping {
  enum Need : uint8_t {
    kKey,      // not an aggregate: part of the group's key
    kRows,     // count(*): the number of rows
    kNonNull,  // count(x): the number of non-null values
    kValues,   // every other aggregate: the values
    kNothing,  // a call of the wrong arity: fails once there is a group
  };
  struct Group {
    RowPtr first;
    std::vector<int64_t> counts;             // by item
    std::vector<std::vector<Value>> values;  // by item
  };

  std::vector<ast::ExprPtr> exprs;  // by item
  std::vector<Need> needs;          // by item
  std::vector<std::string> marks;   // by item: an aggregate's constant part of the key
  std::vector<Group> groups;        // in the order of their first rows
  std::unordered_map<std::string, size_t> group_of;
  std::string key;  // one buffer for every row's key
  // The last row's key values (by item), which most rows repeat.
  std::vector<Value> last_values;
  std::vector<Value> holders;  // by item: a key value made by evaluation
  std::vector<const Value*> values;
  size_t last_group = 0;
  size_t rows = 0;  // rows taken
};

// Whether a variable is hidden from star projections and null filling.
inline bool IsHidden(std::string_view name) { return name.substr(0, 2) == "__"; }

// Rows come from the executor's own pool: what Query returns must be
// dropped before the executor.
class Executor {
 public:
  Executor(const SnapshotStore& store, const Limits& limits, const base::Context& ctx)
      : store_(store), limits_(limits), ctx_(ctx) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The rows and columns of a desugared query (match.cpp).
  base::Result<Projected> Query(const ast::Query& query);

  // Evaluation (eval.cpp, functions.cpp).
  base::Result<Value> Eval(const Row& row, const ast::ExprPtr& expr);
  // The same value, counting the same work, without a copy where the
  // expression is a variable or a property: a pointer into the row or the
  // snapshot, or else to `holder`, which then holds the value.
  base::Result<const Value*> EvalRef(const Row& row, const ast::ExprPtr& expr, Value& holder);

 private:
  // Clauses and matching (match.cpp).
  base::Result<Projected> RunPart(const ast::QueryPart& part, bool only_part);
  // With `into`, the rows of the clause go straight into that grouping
  // instead of the list returned, which is then empty.
  base::Result<std::vector<RowPtr>> Match(std::vector<RowPtr> rows, const ast::Match& clause,
                                          Grouping* into = nullptr);
  base::Result<std::vector<RowPtr>> With(std::vector<RowPtr> rows, const ast::With& clause);
  // `node_vars`: the variable of the start node and of each hop's end node.
  // A `where` (the clause's, when this is its last pattern) is applied to
  // the rows of the last step as they are made, as a filter after it would:
  // the rows it turns away still count against the row limit. With `into`
  // the last step's rows go into that grouping, tested against the row
  // limit as they come.
  base::Result<std::vector<RowPtr>> ExpandPattern(std::vector<RowPtr> rows,
                                                  const ast::Pattern& pattern,
                                                  const std::vector<std::string_view>& node_vars,
                                                  const ast::ExprPtr& where, Grouping* into);
  base::Result<std::vector<RowPtr>> MatchNode(std::vector<RowPtr> rows, const ast::NodePat& node,
                                              std::string_view var, const ast::ExprPtr& where,
                                              Grouping* into);
  base::Result<std::vector<RowPtr>> MatchHop(std::vector<RowPtr> rows, std::string_view from_var,
                                             const ast::RelPat& rel, const ast::NodePat& node,
                                             std::string_view node_var, const ast::ExprPtr& where,
                                             Grouping* into);
  // A row of the last step into the grouping, `kept` as AddToGroup takes it.
  base::Result<void> Group(Grouping& into, const Row& row, const RowPtr* kept) {
    TRY(AddToGroup(into, row, kept));
    return CheckRows(into.rows);
  }
  // The grouping a part's aggregating projection would make, with its
  // columns, when its rows may go into it as they are matched: not for a
  // star, nor for a projection that fails (it then fails after matching).
  struct GroupedColumns {
    std::vector<std::string> columns;
    Grouping grouping;
  };
  std::optional<GroupedColumns> GroupingFor(const ast::Projection& proj) const;
  // Whether a row made by a step is kept: true without a `where`.
  base::Result<bool> Passes(const Row& row, const ast::ExprPtr& where);
  base::Result<std::vector<RowPtr>> Filter(std::vector<RowPtr> rows, const ast::ExprPtr& where);
  bool NodeMatches(const Node& node, const ast::NodePat& pattern) const;
  // A copy of the row with one more binding, or with up to two more (a
  // relationship and a node) and one more used relationship.
  RowPtr Extended(const Row& row, Binding binding);
  // Either binding is left out when its pointer is null.
  RowPtr Extended(const Row& row, std::string_view rel_var, const Rel* rel,
                  std::string_view node_var, const Node* node, int64_t used);
  std::shared_ptr<Row> NewRow() {
    return std::allocate_shared<Row>(std::pmr::polymorphic_allocator<Row>(&row_pool_));
  }
  bool RelMatches(const Rel& rel, const ast::RelPat& pattern) const;

  // Projection (project.cpp).
  base::Result<Projected> Project(const std::vector<RowPtr>& rows, const ast::Projection& proj,
                                  bool order_and_page);
  base::Result<Projected> ProjectAggregate(const std::vector<RowPtr>& rows,
                                           std::vector<std::string> columns,
                                           const ast::Projection& proj, bool order_and_page,
                                           const std::vector<ast::ExprPtr>& exprs);
  Grouping StartGrouping(const std::vector<ast::ExprPtr>& exprs) const;
  // Takes one row into its group; `kept` is the row when it is already
  // shared, else the row is copied should it start a group.
  base::Result<void> AddToGroup(Grouping& grouping, const Row& row, const RowPtr* kept);
  base::Result<Projected> FinishGrouping(Grouping& grouping, std::vector<std::string> columns,
                                         const ast::Projection& proj, bool order_and_page);
  base::Result<Value> Aggregate(Grouping::Group& group, size_t item, const ast::Func& call,
                                Grouping::Need need);

 public:
  base::Result<void> OrderPage(Projected& projected, const ast::Projection& proj);
  static void DedupeOut(Projected& projected);

 private:
  // Evaluation helpers (eval.cpp, functions.cpp).
  base::Result<Value> EvalBinary(const Row& row, const ast::Expr& expr);
  base::Result<Value> EvalLogicChain(const Row& row, const ast::Expr& expr, ast::BinOp op);
  base::Result<Value> EvalIn(const Row& row, const ast::In& in);
  base::Result<Value> EvalCase(const Row& row, const ast::Case& c);
  base::Result<Value> EvalIndex(const Row& row, const ast::Index& index);
  base::Result<Value> EvalSlice(const Row& row, const ast::Slice& slice);
  base::Result<Value> EvalListPred(const Row& row, const ast::ListPred& pred);
  base::Result<Value> EvalFunc(const Row& row, const ast::Func& call);
  base::Result<const Value*> Lookup(const Row& row, std::string_view name) const {
    const Value* value = row.Find(name);
    if (value == nullptr) [[unlikely]]
      return UnknownVariable(name);
    return value;
  }
  static base::Error UnknownVariable(std::string_view name);

  // Limits: counted for every candidate and evaluation, so the checks
  // are inline and their errors made elsewhere.
  // Adds to the work counted; false once it is past the limit.
  bool AddWork(uint64_t units = 1) {
    work_ += units;
    return work_ <= limits_.max_work;
  }
  base::Result<void> CountWork(uint64_t units = 1) {
    if (!AddWork(units)) [[unlikely]]
      return WorkLimitError();
    return base::Ok();
  }
  base::Result<void> CountExtension() {
    if (!AddWork()) [[unlikely]]
      return WorkLimitError();
    if (++extensions_ % kCancelPollInterval == 0) [[unlikely]]
      return PollContext();
    return base::Ok();
  }
  base::Result<void> CheckRows(size_t rows) const {
    if (rows > limits_.max_rows) [[unlikely]]
      return RowLimitError();
    return base::Ok();
  }
  base::Error WorkLimitError() const;
  base::Result<void> PollContext() const;
  base::Error RowLimitError() const;
  // Whether joining `a` and `b` (two texts or two lists) stays within the
  // limits; other operands join to null and pass.
  base::Result<void> CheckJoined(const Value& a, const Value& b) const;
  // `made` (a list or map just built), or the list limit's error.
  base::Result<Value> CheckWeight(Value made) const;

  std::string_view Intern(std::string name) { return names_.emplace_back(std::move(name)); }

  // Rows are made and dropped by the thousand: a pool of the executor's own
  // recycles their memory (one thread, no locks). Declared first, so it
  // goes last.
  std::pmr::unsynchronized_pool_resource row_pool_;
  const SnapshotStore& store_;
  const Limits limits_;
  const base::Context ctx_;
  uint64_t work_ = 0;
  uint64_t extensions_ = 0;
  uint64_t match_clauses_ = 0;     // numbers the hidden names of each MATCH clause
  std::deque<std::string> names_;  // never moves its elements
};

// Binary operators on two values, without evaluation (eval.cpp).
Value Arith(ast::BinOp op, const Value& a, const Value& b);
bool TypeMatches(std::string_view type, const Value& value);
bool LabelMatches(const Node& node, const ast::LabelExprPtr& labels);
// Pre-order over the expressions the projection looks into for aggregates:
// list comprehensions and pattern subqueries are not entered.
void WalkExpr(const ast::ExprPtr& expr, const std::function<bool(const ast::Expr&)>& visit);
// A call of count, sum, avg, min, max or collect, in any case.
bool IsAggregate(const ast::Expr& expr);
bool IsAggregateName(std::string_view name);
// A subscript as an integer: truncated; NaN and out-of-range give INT64_MIN.
int64_t IndexOf(double value);
// The text read as a float or an integer, as tofloat and tointeger do.
bool ParseFloatText(std::string_view text, double& out);
bool ParseIntText(std::string_view text, int64_t& out);

}  // namespace morvex::graph::gql
