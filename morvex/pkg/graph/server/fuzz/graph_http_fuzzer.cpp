// The graph database server's inputs: the first byte picks one, the rest
// is the input. History parameters (a query string), WebSocket messages
// (string maps in both encodings, MessagePack strings), and query bodies
// and machine ids run against a small graph through the query engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/message.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/graph/server/encode_internal.h"
#include "morvex/pkg/graph/server/server.h"
#include "morvex/pkg/helpers/schema_hash.h"

namespace graph_http_fuzzer {

namespace mg = morvex::graph;

const std::shared_ptr<mg::gql::Db>& TheDb() {
  static const std::shared_ptr<mg::gql::Db> db = [] {
    std::shared_ptr<mg::Graph> graph = mg::Graph::New(nullptr);
    for (const char* id : {"m1", "it's \"q\"", "a\\b"}) {
      mg::types::Machine m;
      m.Schema = {{"A", {}}, {"B", morvex::machine::State{.require = morvex::machine::S{"A"}}}};
      m.Serialized = morvex::machine::Serialized{
          .id = id, .state_names = {"A", "B"}, .time = {1, 2}, .queue_tick = 3, .tags = {"t"}};
      m.SchemaHash = morvex::helpers::SchemaHash(&m.Schema);
      mg::Graph::LoopLock loop(*graph);
      (void)graph->AddMachine(loop, m);
    }
    return std::make_shared<mg::gql::Db>(graph,
                                         mg::gql::Limits{.max_rows = 10000, .max_work = 200000});
  }();
  return db;
}

}  // namespace graph_http_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graph_http_fuzzer;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      mg::types::HistoryAction action;
      (void)mg::server::ParseHistParams(base::http::ParseQuery(input), &action);
      break;
    }
    case 1:
      (void)mg::server::DecodeStringMap(input, false);
      break;
    case 2:
      (void)mg::server::DecodeStringMap(input, true);
      (void)mg::server::DecodeMsgpackString(input);
      break;
    case 3:
      if (input.size() <= mg::server::kMaxQueryBytes) {
        if (auto rows = TheDb()->Exec(input); rows.ok()) {
          (void)mg::server::EncodeValue(*rows, false);
          (void)mg::server::EncodeValue(*rows, true);
        }
      }
      break;
    case 4: {
      // Any id is one literal: the machine query always parses and runs.
      auto rows = TheDb()->Exec(mg::server::Server::MachineQuery(input));
      if (!rows.ok()) std::abort();
      break;
    }
  }
  return 0;
}
