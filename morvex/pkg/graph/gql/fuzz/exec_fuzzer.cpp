// Runs any bytes as a query on a small fixed graph under small limits: the
// call answers rows or an error, and every row holds every column.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/helpers/schema_hash.h"

namespace {

// Drives the query executor with fuzzer input and aborts when an answer breaks a rule: an error
// without a message, more rows than the limit, or rows whose column sets differ. FixedDb builds
// the graph on first use and shares it between all inputs of the process. Its three machines come
// from Mach, have the same schema and form a parent chain, m3 under m2 under m1.
morvex::graph::types::Machine Mach(std::string id, std::string parent,
                                   std::vector<std::string> tags) {
  morvex::machine::Schema schema;
  schema["A"] = morvex::machine::State{.require = morvex::machine::S{"B"}};
  schema["B"] = morvex::machine::State{.auto_ = true, .add = morvex::machine::S{"C"}};
  schema["C"] = morvex::machine::State{.multi = true, .remove = morvex::machine::S{"A"}};
  morvex::graph::types::Machine m;
  m.Serialized = morvex::machine::Serialized{.id = id,
                                             .state_names = {"A", "B", "C"},
                                             .time = {1, 2, (uint64_t{1} << 63) + 1},
                                             .queue_tick = 3,
                                             .machine_tick = 4,
                                             .tags = std::move(tags)};
  // The hash has to be taken before the next line moves the schema away.
  m.SchemaHash = morvex::helpers::SchemaHash(&schema);
  m.Schema = std::move(schema);
  m.Parent = std::move(parent);
  m.MTimeSum = 5;
  return m;
}

morvex::graph::gql::Db& FixedDb() {
  // Built once, on the first call, and not deleted, so later inputs skip the setup.
  static morvex::graph::gql::Db* db = [] {
    std::shared_ptr<morvex::graph::Graph> graph = morvex::graph::Graph::New(nullptr);
    // Handed to each AddMachine call, and still in scope while the Db is constructed.
    morvex::graph::Graph::LoopLock loop(*graph);
    (void)graph->AddMachine(loop, Mach("m1", "", {"env:prod", "solo"}));
    (void)graph->AddMachine(loop, Mach("m2", "m1", {"src-id:m1"}));
    (void)graph->AddMachine(loop, Mach("m3", "m2", {"src-id:m9", "k:"}));
    return new morvex::graph::gql::Db(
        graph, morvex::graph::gql::Limits{.max_query_bytes = 4096, .max_rows = 2000,
                                          .max_work = 100'000});
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<morvex::graph::gql::ResultRows> rows =
      FixedDb().ExecContext(base::Background(), text);
  if (!rows.ok()) {
    if (rows.error().Message().empty()) std::abort();
    return 0;
  }
  // The number repeats max_rows in FixedDb; the two have to change together.
  if (rows->size() > 2000) {
    std::fprintf(stderr, "more rows than the limit: %zu\n", rows->size());
    std::abort();
  }
  std::set<std::string> columns;
  for (size_t r = 0; r < rows->size(); ++r) {
    std::set<std::string> keys;
    // A set ignores order, so rows may list the same columns differently and still pass.
    for (const auto& [key, value] : (*rows)[r]) keys.insert(key);
    // The first row sets the columns that later rows are held to; an empty answer passes.
    if (r == 0) columns = keys;
    if (keys != columns) {
      std::fprintf(stderr, "row %zu has other columns than row 0\n", r);
      std::abort();
    }
  }
  return 0;
}
