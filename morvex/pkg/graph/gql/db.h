#pragma once
// `Db`: read-only GQL queries over a machine graph, the graph's DbGraph.
//
//   gql::Db db(graph);
//   base::Result<base::Any> rows = db.Exec(
//       "MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN m.id AS id, count(s) AS n");
//   const gql::ResultRows* list = rows->Get<gql::ResultRows>();  // [{id: ..., n: ...}, ...]
//
// Every call parses, desugars, copies the graph into a snapshot of its own
// and runs there, on the caller's task: the engine starts no tasks, keeps no
// state between calls and takes no lock but the graph's own while copying,
// so any number of calls may run at once. Failures link to ErrQueryParse,
// ErrQueryUnsupported or ErrQueryGraph (errors.h); Limits bound the work of
// one call, and ExecContext stops when its context ends.
#include <memory>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/limits.h"
#include "morvex/pkg/graph/gql/value.h"
#include "morvex/pkg/graph/types/types.h"

namespace morvex::graph {
class Graph;
}  // namespace morvex::graph

namespace morvex::graph::gql {

// One map per result row, from every column name to its plain value (an
// empty Any for null, bool, int64_t, double, std::string, PlainList,
// PlainMap; a node is the map of its properties plus "label", a
// relationship its properties plus "type", "start" and "end").
using ResultRows = std::vector<PlainMap>;

class Db : public types::DbGraph {
 public:
  // A null graph answers parse and desugaring errors, and "gql: nil graph"
  // to every valid query.
  explicit Db(std::shared_ptr<const Graph> graph, Limits limits = {})
      : graph_(std::move(graph)), limits_(limits) {}

  // The rows as ResultRows in an Any.
  base::Result<base::Any> Exec(std::string_view query) override;
  base::Result<ResultRows> ExecContext(const base::Context& ctx, std::string_view query);
  // Of a fresh snapshot; 0 when none can be made.
  int64_t NodeCount() override;
  int64_t EdgeCount() override;
  // The engine reads the live graph on every call: nothing to update.
  base::Result<void> UpsertMachine(const types::Machine&) override { return base::Ok(); }
  base::Result<void> SyncMachine(const types::Machine&) override { return base::Ok(); }
  base::Result<void> Close() override { return base::Ok(); }

 private:
  std::shared_ptr<const Graph> graph_;
  const Limits limits_;
};

}  // namespace morvex::graph::gql
