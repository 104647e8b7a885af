// The graph query engine on 1,000 machines of 50 states each: active states
// counted per machine on a built snapshot, beside the same query on an
// in-memory SQLite database with indexes; the snapshot itself beside the
// graph store's own clone of the same graph (the floor of any copy); and
// parsing 1,000 realistic queries beside lexing them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/sqlite/sqlite.h"
#include "gql/gqlparser/gqlparser.h"
#include "gql/internal/parser/token.h"
#include "morvex/pkg/graph/gql/exec_internal.h"
#include "morvex/pkg/graph/gql/snapshot_store.h"
#include "morvex/pkg/graph/gql/tests/graph_fixture.h"
#include "morvex/pkg/graph/store.h"

namespace {

namespace gq = morvex::graph::gql;

// Both sides use these sizes through Specs(), the SQLite tables and the graph alike, so changing
// one here keeps the two aggregate benchmarks on the same data. 1,000 machines of 50 states make
// 50,000 states to match.
constexpr int kMachines = 1000;
constexpr int kStates = 50;

// Seeded, so every run measures the same graph.
std::vector<gq::testing::MachineSpec> Specs() {
  return gq::testing::LargeSpecs(kMachines, kStates, 20261219);
}

// The graph is built on the first call and kept for the life of the process, so the benchmarks
// that use it share one instance. Callers fetch it before their timed loop, which keeps the cost
// of building out of the figures. They must not change it, or later benchmarks would measure
// another graph.
const std::shared_ptr<morvex::graph::Graph>& BenchGraph() {
  static const std::shared_ptr<morvex::graph::Graph> graph = gq::testing::MakeGraph(Specs());
  return graph;
}

constexpr std::string_view kActivePerMachine =
    "MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN m.id AS id, count(s) AS n";

void BM_GqlMatchAggregate(benchmark::State& state) {
  // The store is built once, ahead of the loop, because BM_GqlSnapshot measures that cost on its
  // own.
  std::unique_ptr<gq::SnapshotStore> store = MUST(gq::NewStore(BenchGraph().get()));
  gq::ast::Query query = MUST(gql::gqlparser::Parse(kActivePerMachine));
  uint64_t counter = 0;
  // Desugaring takes the parsed query by name and runs once before timing, so the loop below
  // measures execution without parsing.
  MUST(gql::gqlparser::DesugarParts(query, counter));
  size_t rows = 0;
  for (auto _ : state) {
    // A new executor per iteration keeps state held in one run's executor from helping the next;
    // its construction is part of the time.
    gq::Executor executor(*store, gq::Limits{}, base::Background());
    gq::Projected result = MUST(executor.Query(query));
    rows = result.rows.size();
    benchmark::DoNotOptimize(result);
  }
  // The number of groups from the last iteration. A machine without an active state forms no group
  // in either query, so this counter should match the one of BM_SqliteMatchAggregate; a difference
  // means the two no longer do the same work.
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_GqlMatchAggregate)->Unit(benchmark::kMillisecond);

void BM_SqliteMatchAggregate(benchmark::State& state) {
  // An in-memory database starts empty, so each call of this function creates and loads the tables
  // again, outside the timed loop.
  base::SqlDb db = MUST(base::SqlDb::Open(":memory:"));
  base::Context ctx = base::Background();
  MUST(db.Exec(ctx, "CREATE TABLE machines (id TEXT PRIMARY KEY)"));
  MUST(db.Exec(ctx,
               "CREATE TABLE states (mach TEXT NOT NULL, name TEXT NOT NULL, tick INTEGER NOT "
               "NULL, active INTEGER NOT NULL)"));
  MUST(db.Exec(ctx, "CREATE INDEX states_mach ON states (mach)"));
  // The query needs only active and mach from states, and this index holds both, so SQLite can
  // filter, join and count without reading the table's rows.
  MUST(db.Exec(ctx, "CREATE INDEX states_active ON states (active, mach)"));
  {
    // One transaction around the whole load avoids a commit per row. The block ends it before the
    // first timed query.
    base::SqlTx tx = MUST(db.Begin(ctx));
    for (const gq::testing::MachineSpec& spec : Specs()) {
      MUST(tx.Exec(ctx, "INSERT INTO machines (id) VALUES (?)", {spec.id}));
      for (const gq::testing::StateSpec& s : spec.states) {
        // An odd tick means active: tick 3 stores 1, tick 4 stores 0. This has to agree with
        // s.active in the graph, or the two queries count different states.
        MUST(tx.Exec(ctx, "INSERT INTO states (mach, name, tick, active) VALUES (?, ?, ?, ?)",
                     {spec.id, s.name, static_cast<int64_t>(s.tick), (s.tick & 1) == 1}));
      }
    }
    MUST(tx.Commit());
  }
  size_t rows = 0;
  for (auto _ : state) {
    // The SQL goes in as text on each iteration, so the figure includes whatever Query does to it
    // before running.
    std::vector<base::SqlRow> result = MUST(db.Query(
        ctx,
        "SELECT m.id, count(*) FROM machines m JOIN states s ON s.mach = m.id WHERE s.active = 1 "
        "GROUP BY m.id"));
    rows = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SqliteMatchAggregate)->Unit(benchmark::kMillisecond);

void BM_GqlSnapshot(benchmark::State& state) {
  const morvex::graph::Graph* graph = BenchGraph().get();
  for (auto _ : state) {
    // The store is destroyed at the end of each iteration, so the time covers freeing a snapshot
    // as well as building it.
    std::unique_ptr<gq::SnapshotStore> store = MUST(gq::NewStore(graph));
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_GqlSnapshot)->Unit(benchmark::kMillisecond);

void BM_GqlStoreCloneFloor(benchmark::State& state) {
  // The graph's contents are loaded into a bare Store first, so that the loop times Clone, and the
  // release of the clone, without the graph around it.
  morvex::graph::StoreSnapshot snapshot = BenchGraph()->Snapshot();
  morvex::graph::Store store;
  MUST(store.AddBatch(snapshot.vertices, snapshot.edges));
  for (auto _ : state) {
    std::unique_ptr<morvex::graph::Store> clone = store.Clone();
    benchmark::DoNotOptimize(clone);
  }
}
BENCHMARK(BM_GqlStoreCloneFloor)->Unit(benchmark::kMillisecond);

// 1,000 queries of the forms the debugger and the graph server send.
std::vector<std::string> Queries() {
  // Each '%' is a placeholder that the loop below replaces with the query's number, so a form must
  // not use '%' for anything else.
  const std::vector<std::string> forms = {
      "MATCH (m:Machine {id: 'mach-%'})-[:HAS]->(s:State) WHERE s.active RETURN s.name AS name, "
      "s.tick AS tick ORDER BY tick DESC LIMIT 10",
      "MATCH (m:Machine)-[:CHILD_OF]->(p:Machine {id: 'mach-%'}) RETURN m.id AS child, "
      "p.schema_hash AS hash",
      "MATCH (a:State)-[r:REQUIRE|ADD|AFTER]->(b:State) WHERE a.mach = 'mach-%' RETURN a.name, "
      "type(r) AS kind, b.name",
      "MATCH (m:Machine)-[:HAS_TAG]->(t:Tag) WHERE t.value STARTS WITH 'group:%' OR t.name = "
      "'env:prod' RETURN DISTINCT m.id AS id ORDER BY id SKIP 5 LIMIT 20",
      "MATCH (m:Machine)-[:HAS]->(s:State) LET on = CASE WHEN s.active THEN 1 ELSE 0 END RETURN "
      "m.id AS id, sum(on) AS active, count(*) AS states, max(s.tick) AS top",
      "MATCH (m:Machine WHERE m.mtime_sum > %)-[:HAS]->(s:State {active: true}) OPTIONAL MATCH "
      "(m)-[:CONNECTED_TO]->(peer) RETURN m.id, collect(s.name) AS active, peer.id AS peer",
      "MATCH (s:State) WHERE s.name IN ['State%', 'Ready', 'Start'] AND NOT s.active RETURN "
      "s.mach AS mach, s.name AS name UNION ALL MATCH (t:Tag {name: 'env:prod'}) RETURN t.mach "
      "AS mach, t.name AS name",
      "MATCH (m:Machine) WHERE EXISTS { (m)-[:HAS]->(:State {name: 'State%'}) } RETURN "
      "count(m) AS n",
  };
  std::vector<std::string> queries;
  for (int i = 0; i < 1000; ++i) {
    // The eight forms take turns, giving 125 queries each. Query 9 uses the second form and asks
    // for 'mach-9'. The form with LET has no placeholder, so its 125 copies are identical.
    std::string text = forms[static_cast<size_t>(i) % forms.size()];
    // The search resumes at the digits just written; they hold no '%', so the loop ends once the
    // last placeholder is gone.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
      text.replace(at, 1, std::to_string(i));
    }
    queries.push_back(std::move(text));
  }
  return queries;
}

// One iteration parses all 1,000 texts, so a result in milliseconds reads directly as microseconds
// per query.
void BM_GqlParse1000(benchmark::State& state) {
  std::vector<std::string> queries = Queries();
  for (auto _ : state) {
    for (const std::string& text : queries) {
      base::Result<gq::ast::Query> query = gql::gqlparser::Parse(text);
      if (!query.ok()) {
        // A query that fails to parse marks the run as an error instead of giving a time for
        // partial work. SkipWithError does not leave the loop by itself, hence the return.
        state.SkipWithError(query.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(query);
    }
  }
}
BENCHMARK(BM_GqlParse1000)->Unit(benchmark::kMillisecond);

// Works on the same texts as BM_GqlParse1000, with the same loop and error handling, so the two
// figures can be compared directly.
void BM_GqlLex1000(benchmark::State& state) {
  std::vector<std::string> queries = Queries();
  for (auto _ : state) {
    for (const std::string& text : queries) {
      base::Result<gql::parser::Tokens> tokens = gql::parser::Lex(text);
      if (!tokens.ok()) {
        state.SkipWithError(tokens.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(tokens);
    }
  }
}
BENCHMARK(BM_GqlLex1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
