#pragma once
// The ELK graph that the adapter builds, its option records, and the
// request that hands it to the engine and reads the result back into it.
//
//   ElkGraph graph{.options = &root_opts};
//   graph.children.push_back(&node);          // nodes, ports and labels point at
//   graph.edges.push_back(&edge);             // option records, often the static sets
//   TRY(RunElk(ctx, graph, request));         // node boxes, sections, containers
//
// The request encodes every option record into its JSON object once and
// keeps the encoded forms: the seven static sets for the process, the four
// most recent records for a layout, and the root record's last eight
// encodings from layout to layout.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaeverirare/engine.h"
#include "vela/velalayouts/velaeverirare/options.h"

namespace vela::velaeverirare {

// Nodes nested deeper than this below the root are refused: the engine
// walks the hierarchy recursively.
inline constexpr int kMaxNodeDepth = 1000;

// One option record of an ELK graph element; its fields are passed to the
// engine under the ids of OptionPairs (empty texts, zero numbers and false
// flags mostly not at all).
struct ElkOpts {
  std::string fixed_alignment;
  int64_t thoroughness = 0;
  std::string direction;  // "UP", "DOWN", "LEFT", "RIGHT" or empty; always passed
  std::string hierarchy_handling;
  bool inline_edge_labels = false;
  // The engine leaves some edges without a route under some algorithms; the
  // adapter routes those itself when these are set.
  bool route_self_loops = false;
  bool route_cross_container_edges = false;
  std::string consider_model_order;
  std::string cycle_breaking_strategy;
  std::string self_loop_distribution;
  std::string layer_constraint;
  std::string node_size_constraints;
  std::string content_alignment;
  std::string node_size_minimum;
  std::string port_side;  // "EAST", "WEST", "SOUTH", "NORTH" or empty
  std::string port_constraints;
  ConfigurableOpts configurable;

  bool operator==(const ElkOpts&) const = default;
};

struct ElkLabel {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  const ElkOpts* options = nullptr;
};

struct ElkPort {
  std::string id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  const ElkOpts* options = nullptr;
};

struct ElkNode {
  std::string id;
  double x = 0;  // relative to the parent node's top-left once laid out
  double y = 0;
  double width = 0;
  double height = 0;
  std::vector<ElkNode*> children;
  std::vector<ElkPort*> ports;
  std::vector<ElkLabel*> labels;
  const ElkOpts* options = nullptr;
};

struct ElkPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ElkPoint&) const = default;
};

struct ElkEdgeSection {
  ElkPoint start;
  ElkPoint end;
  std::vector<ElkPoint> bends;
};

struct ElkEdge {
  std::string id;
  std::vector<std::string> sources;  // one node or port id each
  std::vector<std::string> targets;
  std::vector<ElkEdgeSection> sections;  // filled from the engine's result
  std::vector<ElkLabel*> labels;
  std::string container;  // the id of the node whose coordinates the sections use
};

struct ElkGraph {
  std::string id;
  const ElkOpts* options = nullptr;
  std::vector<ElkNode*> children;
  std::vector<ElkEdge*> edges;  // every edge, all declared at the root
};

// One option as the engine takes it.
struct OptionPair {
  std::string_view key;
  std::variant<std::string, double, bool> value;
  bool operator==(const OptionPair& o) const;
};

// Appends the passed options of `opts` to `pairs` in the engine's order;
// false when a float was not finite (and so left out).
bool AppendOptionPairs(std::vector<OptionPair>& pairs, const ElkOpts& opts);

// The seven static option sets: 0 leaves, 1 edge labels, 2 east ports,
// 3 west ports, 4 south ports, 5 north ports, 6 table leaves.
inline constexpr int kStaticSets = 7;
const std::array<ElkOpts, kStaticSets>& StaticOptionSets();

// `text` when it is valid UTF-8, else with every invalid byte replaced by
// U+FFFD.
std::string JsonText(std::string_view text);

// What identifies the root record from layout to layout.
struct RootOptionsKey {
  uint64_t generation = 0;  // of the options memo; 0 when the options came fresh
  int64_t self_loop = 0;
  std::string direction;
  int64_t edge_edge = 0;
  bool operator==(const RootOptionsKey&) const = default;
};

// How often option records were encoded and found again; tests read them.
struct RequestCounters {
  int64_t encoded_root = 0;    // root records encoded into the root cache
  int64_t encoded_other = 0;   // other records encoded for one layout
  int64_t static_hits = 0;     // records that equal a static set
  int64_t recent_hits = 0;     // records found among the recent ones
  int64_t root_key_hits = 0;   // root records found by their key or root key
  int64_t root_slot_hits = 0;  // root records found among the cache's slots
};

// Builds one engine request from an ElkGraph and reads its result back;
// reused from layout to layout with its caches.
class ElkEngineRequest {
 public:
  ElkEngineRequest();
  ~ElkEngineRequest();
  ElkEngineRequest(const ElkEngineRequest&) = delete;
  ElkEngineRequest& operator=(const ElkEngineRequest&) = delete;

  // The shared copies of the static sets: elements pointing at them use
  // the static sets' encodings.
  const ElkOpts* Shared(int set) const { return &shared_[set]; }
  void set_root_key(RootOptionsKey key) { root_key_ = std::move(key); }

  // Lays out `graph`: encodes it, runs the engine, reads boxes, sections
  // and containers back into its records.
  base::Result<void> Run(const base::Context& ctx, ElkGraph& graph);
  // The container reference of every edge of the last run: the number of
  // the node its sections are relative to (0 the root, -1 none).
  const std::vector<int>& container_refs() const { return container_refs_; }
  // The graph's JSON text of the last run (for tests and the differential
  // test against node).
  const std::string& last_json() const { return json_; }
  // What the engine answered in the last run, kept until the next one.
  const EngineResult& last_result() const { return result_; }
  const RequestCounters& counters() const { return counters_; }
  // Forgets the layout's records (not the caches).
  void Release();
  // An estimate of the memory kept between layouts.
  size_t RetainedBytes() const;

 private:
  struct Encoded;
  struct Recent {
    ElkOpts source;
    std::shared_ptr<const std::string> text;
  };
  struct Slot {
    std::vector<OptionPair> pairs;
    std::shared_ptr<const std::string> text;
  };
  struct RootCache {
    std::array<Slot, 8> slots;
    int next = 0;
    std::optional<ElkOpts> key;
    std::shared_ptr<const std::string> keyed;
    RootOptionsKey by_root;
  };

  // The encoded JSON object of a record; null for none.
  std::shared_ptr<const std::string> Prepared(const ElkOpts* opts, bool root);
  void AppendNode(const ElkNode& node, int depth);
  void AppendEdge(const ElkEdge& edge);
  base::Result<void> CheckWritable(const ElkGraph& graph) const;
  void ReadBack(ElkGraph& graph);

  std::array<ElkOpts, kStaticSets> shared_;
  bool marshal_may_fail_ = false;
  std::vector<ElkNode*> node_list_;  // by handle; entry 0 the root
  std::vector<ElkEdge*> edge_list_;
  std::vector<Recent> recent_;
  std::vector<OptionPair> pairs_;
  RootCache root_sets_;
  RootOptionsKey root_key_;
  std::string root_id_;
  std::string json_;
  EngineResult result_;
  std::vector<int> container_refs_;
  RequestCounters counters_;
};

// Builds, lays out and reads back `graph` with `request`, then releases
// the request's per-layout records.
base::Result<void> RunElk(const base::Context& ctx, ElkGraph& graph, ElkEngineRequest& request);

namespace internal {
// The JSON object text of a list of pairs.
std::string EncodePairs(const std::vector<OptionPair>& pairs);
}  // namespace internal

}  // namespace vela::velaeverirare
