/*
 * Checks a graph description, hands it to a JavaScript function as one JSON text and turns the
 * JSON reply into boxes and point lists. RunEngine drives the steps in order: the input check, the
 * calling thread's engine, the request text, the timed call, then the reading of the reply. Nodes
 * and edges are matched between request and reply by position alone, so the input must keep its
 * order and size until the reply is read. The check has to come first because the reading step
 * uses edge ends as node indexes without testing them again.
 */
#include "vela/velalayouts/veladagrelayout/engine.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/format/format.h"
#include "base/js/js_engine.h"
#include "base/text/quote.h"

namespace vela::veladagrelayout {
namespace engine_detail {  // this file's helpers; a unity batch keeps them apart

// The name of the function the bundle defines (js/bundle_entry.js).
constexpr std::string_view kLayoutFunction = "velaDagreLayout";

std::string_view RankDirName(RankDir dir) {
  switch (dir) {
    case RankDir::kTopBottom:
      return "TB";
    case RankDir::kBottomTop:
      return "BT";
    case RankDir::kLeftRight:
      return "LR";
    case RankDir::kRightLeft:
      return "RL";
  }
  return "TB";
}

bool AllFinite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

struct EdgeKey {
  int source;
  int target;
  std::string_view name;
  bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
  size_t operator()(const EdgeKey& key) const {
    size_t h = std::hash<std::string_view>()(key.name);
    // Both positions are packed into one 64-bit value, source in the high half: source 1 and
    // target 2 give 0x100000002. The cast of the target to uint32_t keeps the sign bits of a
    // negative one from spilling over the source.
    h ^= std::hash<int64_t>()((int64_t{key.source} << 32) ^ uint32_t(key.target)) +
         0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
    return h;
  }
};

// Stops at the first fault found. The per-node loop must finish before the chain walk, which uses
// parents as indexes and relies on their range having been tested. The map's keys are views into
// the ids of `in`, so no id is copied.
base::Result<void> CheckNodes(const EngineInput& in) {
  const int count = static_cast<int>(in.nodes.size());
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(in.nodes.size());
  for (int i = 0; i < count; ++i) {
    const EngineNode& node = in.nodes[i];
    if (node.id.empty()) return base::Errorf("dagre layout node %d has an empty id", i);
    // On a repeat, emplace keeps the first entry, so at->second is the earlier position and the
    // message can name both nodes.
    auto [at, added] = ids.emplace(node.id, i);
    if (!added) {
      return base::Errorf("dagre layout node id %s is repeated (nodes %d and %d)",
                          base::Quote(node.id), at->second, i);
    }
    if (node.parent < -1 || node.parent >= count) {
      return base::Errorf("dagre layout node %s has parent %d outside the %d nodes",
                          base::Quote(node.id), node.parent, count);
    }
    if (!AllFinite({node.width, node.height})) {
      return base::Errorf("dagre layout node %s has a non-finite size", base::Quote(node.id));
    }
  }
  // Parent chains, each node walked once: 0 unvisited, 1 on the chain, 2 done.
  std::vector<uint8_t> state(in.nodes.size(), 0);
  for (int start = 0; start < count; ++start) {
    int at = start;
    while (at >= 0 && state[at] == 0) {
      state[at] = 1;
      at = in.nodes[at].parent;
    }
    // Stopping on a 1 means the walk met its own chain: if node 0 has parent 1 and node 1 has
    // parent 0, start 0 marks both and comes back to 0. Stopping on a 2 only means it joined a
    // chain already found to end.
    if (at >= 0 && state[at] == 1) {
      return base::Errorf("dagre layout node %s is its own ancestor", base::Quote(in.nodes[at].id));
    }
    // Turns this chain's 1s into 2s before the next start. Left at 1, they would make a later
    // child of the chain look like part of a cycle.
    for (at = start; at >= 0 && state[at] == 1; at = in.nodes[at].parent) state[at] = 2;
  }
  return {};
}

base::Result<void> CheckEdges(const EngineInput& in) {
  const int count = static_cast<int>(in.nodes.size());
  std::unordered_map<EdgeKey, int, EdgeKeyHash> seen;
  seen.reserve(in.edges.size());
  for (int i = 0; i < static_cast<int>(in.edges.size()); ++i) {
    const EngineEdge& edge = in.edges[i];
    // Tested before the repeat check below, whose message looks up the ids of both ends.
    if (edge.source < 0 || edge.source >= count || edge.target < 0 || edge.target >= count) {
      return base::Errorf("dagre layout edge %d has an end outside the %d nodes", i, count);
    }
    // nlohmann::json writes NaN and infinity as null, so a non-finite value would reach the layout
    // function as null instead of a number.
    if (!AllFinite({edge.min_length, edge.weight, edge.label_width, edge.label_height,
                    edge.label_offset})) {
      return base::Errorf("dagre layout edge %d has a non-finite option", i);
    }
    // Direction and name both count: unnamed edges 0 -> 1 and 1 -> 0 may stand together, but a
    // second unnamed 0 -> 1 is refused.
    auto [at, added] = seen.emplace(EdgeKey{edge.source, edge.target, edge.name}, i);
    if (!added) {
      return base::Errorf("dagre layout edges %d and %d repeat %s -> %s named %s", at->second, i,
                          base::Quote(in.nodes[edge.source].id),
                          base::Quote(in.nodes[edge.target].id), base::Quote(edge.name));
    }
  }
  return {};
}

// Whether `value` is a finite number, stored in `out` (the entry answers NaN
// and infinities as null).
bool ReadNumber(const nlohmann::json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return std::isfinite(out);
}

base::Result<base::JsEngine*> ThreadDagre() {
  return base::ThreadEngine("dagre", [](base::JsEngine& engine) -> base::Result<void> {
    TRY(engine.Evaluate(internal::DagreBundle(), "dagre_bundle.js"));
    return {};
  });
}

}  // namespace engine_detail

namespace internal {

base::Result<void> CheckEngineInput(const EngineInput& in) {
  using namespace engine_detail;
  if (!AllFinite({in.rank_sep, in.edge_sep, in.node_sep, in.margin_x, in.margin_y})) {
    return base::Error::New("dagre layout options must be finite numbers");
  }
  TRY(CheckNodes(in));
  TRY(CheckEdges(in));
  return {};
}

std::string EngineInputJson(const EngineInput& in) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const EngineNode& node : in.nodes) {
    // A brace list of mixed values becomes a JSON array, such as ["0",-1,100.0,40.0], while the
    // list of string-keyed pairs for `root` becomes an object. Fields are told apart by position,
    // so their order cannot change on this side alone.
    nodes.push_back({node.id, node.parent, node.width, node.height});
  }
  nlohmann::json edges = nlohmann::json::array();
  for (const EngineEdge& edge : in.edges) {
    edges.push_back({edge.source, edge.target, edge.name, edge.min_length, edge.weight,
                     edge.label_width, edge.label_height, edge.label_offset, edge.label_position});
  }
  nlohmann::json root = {
      {"rankdir", engine_detail::RankDirName(in.rank_dir)},
      {"ranksep", in.rank_sep},
      {"edgesep", in.edge_sep},
      {"nodesep", in.node_sep},
      {"marginx", in.margin_x},
      {"marginy", in.margin_y},
      {"nodes", std::move(nodes)},
      {"edges", std::move(edges)},
  };
  // Ids come from our own graphs, but a broken UTF-8 one must not stop the
  // call: it is replaced, and the engine only compares ids.
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<void> ReadEngineOutput(std::string_view reply, const EngineInput& in,
                                    EngineOutput& out) {
  using engine_detail::ReadNumber;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // the next test covers it too.
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return base::Error::New("the dagre engine answered no layout");
  if (auto error = parsed.find("error"); error != parsed.end()) {
    if (error->is_string()) return base::Error::New(error->get<std::string>());
    return base::Error::New("the dagre engine failed");
  }
  auto nodes = parsed.find("nodes");
  auto edges = parsed.find("edges");
  // The counts must match because entry i of the reply is taken as the answer for input i; no ids
  // come back to compare.
  if (nodes == parsed.end() || !nodes->is_array() || nodes->size() != in.nodes.size() ||
      edges == parsed.end() || !edges->is_array() || edges->size() != in.edges.size()) {
    return base::Error::New("the dagre engine answered a layout of another graph");
  }
  out.nodes.resize(in.nodes.size());
  for (size_t i = 0; i < in.nodes.size(); ++i) {
    const nlohmann::json& node = (*nodes)[i];
    EngineBox& box = out.nodes[i];
    if (!node.is_array() || node.size() != 4 || !ReadNumber(node[0], box.x) ||
        !ReadNumber(node[1], box.y) || !ReadNumber(node[2], box.width) ||
        !ReadNumber(node[3], box.height)) {
      return base::Errorf("dagre layout node %s came back without a finite centre and size",
                          base::Quote(in.nodes[i].id));
    }
  }
  out.edges.resize(in.edges.size());
  for (size_t i = 0; i < in.edges.size(); ++i) {
    const nlohmann::json& flat = (*edges)[i];
    std::vector<EnginePoint>& points = out.edges[i];
    points.clear();
    // Points arrive flat: [10,20,30,40] is two points, (10,20) and (30,40). The even length
    // guarantees that flat[j + 1] exists. An empty array passes and leaves the edge with no
    // points, which the caller has to handle.
    bool usable = flat.is_array() && flat.size() % 2 == 0;
    for (size_t j = 0; usable && j < flat.size(); j += 2) {
      EnginePoint& p = points.emplace_back();
      usable = ReadNumber(flat[j], p.x) && ReadNumber(flat[j + 1], p.y);
    }
    if (!usable) {
      const EngineEdge& edge = in.edges[i];
      return base::Errorf(
          "dagre layout edge %d (%s -> %s) came back with a point that is not finite", i,
          base::Quote(in.nodes[edge.source].id), base::Quote(in.nodes[edge.target].id));
    }
  }
  return {};
}

}  // namespace internal

base::Result<void> RunEngine(const base::Context& ctx, const EngineInput& in, EngineOutput& out) {
  // Cleared before the first step that can fail, so an early return through TRY leaves `out`
  // empty. The second clearing below is needed because ReadEngineOutput fills `out` as it goes and
  // can fail halfway.
  out.nodes.clear();
  out.edges.clear();
  TRY(internal::CheckEngineInput(in));
  base::JsEngine* engine = TRY(engine_detail::ThreadDagre());
  std::string request = internal::EngineInputJson(in);
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kEngineTimeLimit);
  std::string reply =
      TRY(engine->CallWithString(call_ctx, engine_detail::kLayoutFunction, request));
  base::Result<void> read = internal::ReadEngineOutput(reply, in, out);
  if (!read.ok()) {
    out.nodes.clear();
    out.edges.clear();
  }
  return read;
}

}  // namespace vela::veladagrelayout
