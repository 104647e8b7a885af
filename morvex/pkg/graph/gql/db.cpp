/*
 * Takes a query from text to plain rows. The text is measured, parsed and desugared in that order,
 * and a failure at any of these steps comes back wrapped in a sentinel. A query in normal mode
 * then runs in an executor over a fresh snapshot, while the other modes answer with their plan as
 * a single row. The two counts build a snapshot as well, for its sizes alone.
 */
#include "morvex/pkg/graph/gql/db.h"

#include "base/format/format.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/exec_internal.h"
#include "morvex/pkg/graph/gql/explain.h"
#include "morvex/pkg/graph/gql/snapshot_store.h"
#include "morvex/pkg/graph/graph.h"

namespace morvex::graph::gql {

base::Result<base::Any> Db::Exec(std::string_view query) {
  return base::Any(TRY(ExecContext(base::Background(), query)));
}

base::Result<ResultRows> Db::ExecContext(const base::Context& ctx, std::string_view text) {
  // Parse and lower; the size limit comes first, before any token is made.
  if (text.size() > limits_.max_query_bytes) {
    base::Error too_long = ::gql::parser::MakeError(
        static_cast<int64_t>(limits_.max_query_bytes),
        base::Sprintf("query of %d bytes is longer than the limit of %d bytes", text.size(),
                      limits_.max_query_bytes));
    return base::Errorf("%w: %w", ErrQueryParse, too_long);
  }
  base::Result<ast::Query> parsed = ::gql::gqlparser::Parse(text);
  if (!parsed.ok()) return base::Errorf("%w: %w", ErrQueryParse, parsed.error());
  ast::Query query = std::move(*parsed);
  uint64_t counter = 0;
  base::Result<void> lowered = ::gql::gqlparser::DesugarParts(query, counter);
  if (!lowered.ok()) return base::Errorf("%w: %w", ErrQueryUnsupported, lowered.error());

  // Snapshot, then run.
  if (!graph_) return base::Error::New("gql: nil graph");
  // Tested before the mode, so an empty query is an error even when only its plan is asked for.
  if (query.parts.empty()) return base::Errorf("%w: empty query", ErrQueryParse);
  if (query.mode != ast::ModeNormal) {
    PlainMap row;
    row["plan"] = ExplainQuery(query);
    return ResultRows{std::move(row)};
  }
  std::unique_ptr<SnapshotStore> store = TRY(NewStore(graph_.get()));
  // These locals must stay in this order: the projected rows live in the executor's pool and the
  // executor refers to the store, so each has to be destroyed before the one it uses.
  Executor executor(*store, limits_, ctx);
  Projected projected = TRY(executor.Query(query));

  ResultRows rows;
  rows.reserve(projected.rows.size());
  for (const OutRow& out : projected.rows) {
    PlainMap row;
    for (size_t c = 0; c < projected.columns.size(); ++c) {
      row[projected.columns[c]] = out.out[c].ToAny();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t Db::NodeCount() {
  base::Result<std::unique_ptr<SnapshotStore>> store = NewStore(graph_.get());
  return store.ok() ? static_cast<int64_t>((*store)->nodes.size()) : 0;
}

int64_t Db::EdgeCount() {
  base::Result<std::unique_ptr<SnapshotStore>> store = NewStore(graph_.get());
  return store.ok() ? static_cast<int64_t>((*store)->rels.size()) : 0;
}

}  // namespace morvex::graph::gql
