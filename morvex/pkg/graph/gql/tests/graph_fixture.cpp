/*
 * Builds graphs from short machine specs and turns query results into one line of text for tests
 * to compare. Specs, written by hand or made by LargeSpecs, pass through MakeMachine into a Graph.
 * RunQuery takes a store from that graph and hands it to RunQueryOnStore, which parses, desugars
 * and executes the text in that order.
 */
#include "morvex/pkg/graph/gql/tests/graph_fixture.h"

#include <random>

#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/exec_internal.h"
#include "morvex/pkg/helpers/schema_hash.h"

namespace morvex::graph::gql::testing {

types::Machine MakeMachine(const MachineSpec& spec) {
  machine::Schema schema;
  for (const StateSpec& state : spec.states) {
    machine::State s;
    s.auto_ = state.auto_state;
    s.multi = state.multi;
    if (!state.require.empty()) s.require = state.require;
    if (!state.add.empty()) s.add = state.add;
    if (!state.remove.empty()) s.remove = state.remove;
    schema[state.name] = s;
  }
  // The two lists run in parallel: time[i] is the tick of names[i].
  machine::S names;
  machine::Time time;
  for (const StateSpec& state : spec.states) {
    names.push_back(state.name);
    time.push_back(state.tick);
  }
  types::Machine m;
  m.Serialized = machine::Serialized{.id = spec.id,
                                     .state_names = names,
                                     .time = time,
                                     .queue_tick = spec.queue_tick,
                                     .machine_tick = spec.mach_tick,
                                     .tags = spec.tags};
  // The hash has to be taken before the schema is moved into the record on the next line.
  m.SchemaHash = helpers::SchemaHash(&schema);
  m.Schema = std::move(schema);
  m.Parent = spec.parent;
  m.MTimeSum = spec.mtime_sum;
  return m;
}

std::vector<MachineSpec> LargeSpecs(int machines, int states, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<MachineSpec> specs;
  for (int m = 0; m < machines; ++m) {
    MachineSpec spec;
    spec.id = "mach-" + std::to_string(m);
    for (int s = 0; s < states; ++s) {
      StateSpec state;
      state.name = "State" + std::to_string(s);
      // An odd tick marks an active state: a draw of 7 gives 15 one time in three, otherwise 14.
      state.tick = random() % 3 == 0 ? 2 * (random() % 100) + 1 : 2 * (random() % 100);
      // The bound keeps the last state from requiring one that does not exist.
      if (s % 5 == 0 && s + 1 < states) state.require = {"State" + std::to_string(s + 1)};
      spec.states.push_back(std::move(state));
    }
    spec.tags = {"env:prod", "group:" + std::to_string(m % 10)};
    // Halving points to an earlier machine, so the parents form a tree: mach-5 hangs under mach-2,
    // and that under mach-1.
    if (m > 0) spec.parent = "mach-" + std::to_string(m / 2);
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::shared_ptr<Graph> MakeGraph(const std::vector<MachineSpec>& machines) {
  std::shared_ptr<Graph> graph = Graph::New(nullptr);
  Graph::LoopLock loop(*graph);
  for (const MachineSpec& spec : machines) {
    MUST(graph->AddMachine(loop, MakeMachine(spec)));
  }
  return graph;
}

std::string RunQuery(const Graph* graph, std::string_view text, Limits limits) {
  base::Result<std::unique_ptr<SnapshotStore>> store = NewStore(graph);
  if (!store.ok()) return "error: " + store.error().Message();
  return RunQueryOnStore(**store, text, limits);
}

std::string RunQueryOnStore(const SnapshotStore& store, std::string_view text, Limits limits) {
  base::Result<ast::Query> query = ::gql::gqlparser::Parse(text);
  if (!query.ok()) return "parse error: " + query.error().Message();
  uint64_t counter = 0;
  // Rewrites the parsed query in place, so it must come before the executor sees it.
  if (base::Result<void> lowered = ::gql::gqlparser::DesugarParts(*query, counter); !lowered.ok()) {
    return "desugar error: " + lowered.error().Message();
  }
  Executor executor(store, limits, base::Background());
  base::Result<Projected> result = executor.Query(*query);
  if (!result.ok()) return "error: " + result.error().Message();
  std::string out;
  for (const OutRow& row : result->rows) {
    if (!out.empty()) out += "; ";
    for (size_t c = 0; c < result->columns.size(); ++c) {
      if (c > 0) out += ", ";
      const Value& v = row.out[c];
      // The "f:" is needed because a float with a whole value prints like an integer: 2 * 1.5
      // gives "f:3", not "3".
      out += result->columns[c] + "=" + (v.kind == vFloat ? "f:" : "") + v.String();
    }
  }
  return out;
}

}  // namespace morvex::graph::gql::testing
