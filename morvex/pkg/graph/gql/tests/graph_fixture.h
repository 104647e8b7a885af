#pragma once
// Test and benchmark helper: small machine graphs and a runner that prints
// query results.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/pkg/graph/gql/limits.h"
#include "morvex/pkg/graph/graph.h"

namespace morvex::graph::gql {
struct SnapshotStore;
}  // namespace morvex::graph::gql

namespace morvex::graph::gql::testing {

struct StateSpec {
  std::string name;
  uint64_t tick = 0;
  std::vector<std::string> require, add, remove;
  bool auto_state = false;
  bool multi = false;
};

struct MachineSpec {
  std::string id;
  std::vector<StateSpec> states;
  std::vector<std::string> tags;
  std::string parent;
  uint64_t mtime_sum = 0;
  uint64_t queue_tick = 1;
  uint32_t mach_tick = 0;
};

// Seeded machines "mach-0" ... with `states` states each (about a third
// active, every fifth requiring the next), two tags, and a parent for all
// but the first: the large graph of the benchmarks and limit tests.
std::vector<MachineSpec> LargeSpecs(int machines, int states, uint64_t seed);

// A graph record as telemetry would give it.
types::Machine MakeMachine(const MachineSpec& spec);
std::shared_ptr<Graph> MakeGraph(const std::vector<MachineSpec>& machines);

// The rows of a query as "col=value, col=value; ..." (values in their text
// form, floats with "f:"), or "error: " and the message.
std::string RunQuery(const Graph* graph, std::string_view query, Limits limits = {});
// The same over a store made by hand (an empty one evaluates expressions).
std::string RunQueryOnStore(const SnapshotStore& store, std::string_view query, Limits limits = {});

}  // namespace morvex::graph::gql::testing
